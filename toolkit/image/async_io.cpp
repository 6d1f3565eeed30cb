// The byte ring between the image producer thread and its consumer.
#include "image/async_io.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

// Passes bytes from one producer to one consumer through a ring, with each side taking a
// contiguous block by a Get call and handing it over by the matching Release. Two atomic counters,
// filled and free, decide who may go on; a side that lacks bytes or room sleeps on its own event,
// the other thread's handle and the abort event. CCdxFileSink offers the same write calls but
// collects the bytes in a buffer and writes them to a file descriptor, without using the ring.
CCdxAsyncIO::CCdxAsyncIO(HANDLE consumerThread, HANDLE producerThread, DWORD ringBytes, DWORD maxRequest)
    : m_ringBytes(ringBytes < maxRequest ? maxRequest : ringBytes),
      m_maxRequest(maxRequest == 0 ? 1 : maxRequest),
      m_abortEvent(CreateEvent(nullptr, TRUE, FALSE, nullptr)),
      m_waitCount(m_abortEvent != nullptr ? 3 : 2),
      m_consumerWait{nullptr, producerThread, m_abortEvent},
      m_producerWait{nullptr, consumerThread, m_abortEvent},
      m_buffer(nullptr),
      m_ringEnd(nullptr),
      m_writePos(nullptr),
      m_readPos(nullptr),
      m_filled(0),
      m_free(m_ringBytes),
      m_pendingWrite(0),
      m_pendingRead(0),
      m_producerWaiting(false),
      m_consumerWaiting(false),
      m_producerWants(0),
      m_consumerWants(0),
      m_aborted(false) {
  // Happens only when both sizes are zero; the ring then holds one byte, matching the smallest
  // m_maxRequest.
  if (m_ringBytes == 0) m_ringBytes = m_maxRequest;
}

CCdxAsyncIO::~CCdxAsyncIO() {
  Close();
  if (m_abortEvent != nullptr) CloseHandle(m_abortEvent);
}

BOOL CCdxAsyncIO::Open() {
  Close();
  // Close has just set this manual-reset event, so it must be reset or the first wait would end as
  // an abort.
  if (m_abortEvent != nullptr) ResetEvent(m_abortEvent);
  m_consumerWait[0] = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  m_producerWait[0] = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  // The extra space lets a request that begins at the last ring byte stay contiguous: with a ring
  // of 100 and requests up to 10, the buffer is 109 bytes and a block at 99 ends exactly there.
  size_t bytes = static_cast<size_t>(m_ringBytes) + m_maxRequest - 1;
  m_buffer = new (std::nothrow) BYTE[bytes];
  if (m_consumerWait[0] == nullptr || m_producerWait[0] == nullptr || m_buffer == nullptr) {
    Close();
    return FALSE;
  }
  std::memset(m_buffer, 0, bytes);
  m_ringEnd = m_buffer + m_ringBytes;
  m_writePos = m_readPos = m_buffer;
  m_filled.store(0);
  m_free.store(m_ringBytes);
  m_pendingWrite = m_pendingRead = 0;
  m_producerWaiting.store(false);
  m_consumerWaiting.store(false);
  m_aborted.store(false);
  return TRUE;
}

void CCdxAsyncIO::WakeProducer(DWORD free, DWORD atLeast) {
  // The exchange lets just one caller claim the wait, so one announcement leads to one SetEvent.
  if (m_producerWaiting.load() && free >= std::max(m_producerWants.load(), atLeast) &&
      m_producerWaiting.exchange(false))
    SetEvent(m_producerWait[0]);
}

BYTE* CCdxAsyncIO::WriteBufferGet(DWORD bytes) {
  if (m_buffer == nullptr || bytes > m_maxRequest) return nullptr;
  while (m_free.load() < bytes) {
    // Announce the wait, then look again: either this side sees the room
    // the consumer made, or the consumer sees the announcement.
    ResetEvent(m_producerWait[0]);
    m_producerWants.store(bytes);
    m_producerWaiting.store(true);
    if (m_free.load() >= bytes) {
      m_producerWaiting.store(false);
      break;
    }
    const DWORD r = WaitForMultipleObjects(m_waitCount, m_producerWait, FALSE, INFINITE);
    // Any other result means that the consumer thread ended, an abort came or the wait failed, so
    // no room is to be expected.
    if (r != WAIT_OBJECT_0) {
      m_producerWaiting.store(false);
      return nullptr;
    }
  }
  // An abort that came while no wait was needed still ends the producer.
  if (m_aborted.load()) return nullptr;
  m_pendingWrite = bytes;
  return m_writePos;
}

BOOL CCdxAsyncIO::WriteBufferRelease() {
  const DWORD pending = m_pendingWrite;
  m_writePos += pending;
  if (m_writePos >= m_ringEnd) {
    size_t over = static_cast<size_t>(m_writePos - m_ringEnd);
    // Bytes written past the ring's end move to the front before m_filled grows, as the consumer
    // may read them right after that. With a ring of 100, ten bytes at 95 leave five to copy, and
    // the next write starts at 5.
    std::memcpy(m_buffer, m_ringEnd, over);
    m_writePos = m_buffer + over;
  }
  m_pendingWrite = 0;
  m_free.fetch_sub(pending);
  const DWORD filled = m_filled.fetch_add(pending) + pending;
  if (m_consumerWaiting.load() && filled >= m_consumerWants.load() && m_consumerWaiting.exchange(false))
    SetEvent(m_consumerWait[0]);
  return TRUE;
}

BYTE* CCdxAsyncIO::ReadBufferGet(DWORD bytes) {
  if (m_buffer == nullptr || bytes > m_maxRequest) return nullptr;
  while (m_filled.load() < bytes) {
    ResetEvent(m_consumerWait[0]);
    m_consumerWants.store(bytes);
    m_consumerWaiting.store(true);
    if (m_filled.load() >= bytes) {
      m_consumerWaiting.store(false);
      break;
    }
    // Before sleeping, let a producer that waits for less than a batch of
    // room go on: it may be what this side waits for.
    WakeProducer(m_free.load(), 0);
    const DWORD r = WaitForMultipleObjects(m_waitCount, m_consumerWait, FALSE, INFINITE);
    // The count is looked at before the wait result, so data delivered just before the producer
    // ended or an abort came is still handed out.
    if (m_filled.load() >= bytes) {
      m_consumerWaiting.store(false);
      break;
    }
    if (r != WAIT_OBJECT_0) {
      m_consumerWaiting.store(false);
      return nullptr;
    }
  }
  m_pendingRead = bytes;
  size_t toEnd = static_cast<size_t>(m_ringEnd - m_readPos);
  // The wrapped part is copied behind the ring's end to make the block contiguous. For ten bytes
  // at 95 in a ring of 100, the first five bytes of the buffer go there.
  if (bytes > toEnd) std::memcpy(m_ringEnd, m_buffer, bytes - toEnd);
  return m_readPos;
}

BOOL CCdxAsyncIO::ReadBufferRelease() {
  const DWORD pending = m_pendingRead;
  m_readPos += pending;
  if (m_readPos >= m_ringEnd) m_readPos = m_buffer + (m_readPos - m_ringEnd);
  m_pendingRead = 0;
  m_filled.fetch_sub(pending);
  const DWORD free = m_free.fetch_add(pending) + pending;
  // The producer goes on once half the ring is free, so it fills a batch at
  // a time instead of waking for every block it may write.
  WakeProducer(free, m_ringBytes / 2);
  return TRUE;
}

BOOL CCdxAsyncIO::Abort() {
  m_aborted.store(true);
  if (m_abortEvent != nullptr) SetEvent(m_abortEvent);
  return TRUE;
}

// Frees the buffer, so both sides must have stopped using pointers from the Get calls. Repeated
// calls do no harm, because the pointers and event handles are nulled.
BOOL CCdxAsyncIO::Close() {
  m_aborted.store(true);
  if (m_abortEvent != nullptr) SetEvent(m_abortEvent);
  delete[] m_buffer;
  m_buffer = nullptr;
  m_ringEnd = m_writePos = m_readPos = nullptr;
  for (HANDLE* h : {&m_consumerWait[0], &m_producerWait[0]}) {
    if (*h != nullptr) CloseHandle(*h);
    *h = nullptr;
  }
  return TRUE;
}

CCdxFileSink::CCdxFileSink(int fd, DWORD bufferBytes, DWORD maxRequest)
    : CCdxAsyncIO(nullptr, nullptr, bufferBytes, maxRequest), m_fd(fd), m_bufferBytes(bufferBytes) {}

CCdxFileSink::~CCdxFileSink() = default;

// Replaces the base Open, so neither ring nor events are created. The buffer holds at least one
// request of the largest size.
BOOL CCdxFileSink::Open() {
  m_fill = m_pending = 0;
  m_failed = m_fd < 0;
  try {
    m_sink.assign(std::max(MaxRequest(), m_bufferBytes), 0);
  } catch (const std::bad_alloc&) {
    return FALSE;
  }
  return m_failed ? FALSE : TRUE;
}

BOOL CCdxFileSink::Abort() {
  m_failed = true;
  return TRUE;
}

// Bytes not yet flushed are dropped, and the descriptor stays open for its owner.
BOOL CCdxFileSink::Close() {
  m_sink.clear();
  m_sink.shrink_to_fit();
  m_fill = m_pending = 0;
  return TRUE;
}

// write may take only part of the data, so the loop goes on from done, and an interrupted call is
// repeated. Any other error sets m_failed, which blocks further writes until Open.
BOOL CCdxFileSink::Flush() {
  if (m_failed) return FALSE;
  DWORD done = 0;
  while (done < m_fill) {
    const ssize_t n = ::write(m_fd, m_sink.data() + done, m_fill - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      m_failed = true;
      return FALSE;
    }
    done += static_cast<DWORD>(n);
  }
  m_fill = 0;
  return TRUE;
}

BYTE* CCdxFileSink::WriteBufferGet(DWORD bytes) {
  if (m_failed || bytes > m_sink.size()) return nullptr;
  // Flushes only when the request no longer fits: with 95 of 100 bytes filled, asking for 10
  // writes out the 95 and starts again at offset 0.
  if (m_fill + bytes > m_sink.size() && !Flush()) return nullptr;
  m_pending = bytes;
  return m_sink.data() + m_fill;
}

BOOL CCdxFileSink::WriteBufferRelease() {
  m_fill += m_pending;
  m_pending = 0;
  return TRUE;
}

// The buffer is flushed first, so that bytes the caller writes straight to the descriptor land
// after the buffered ones. A failed flush gives -1.
int CCdxFileSink::DirectFile() { return Flush() ? m_fd : -1; }
