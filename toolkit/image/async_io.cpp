// The byte ring between the image producer thread and its consumer.
#include "image/async_io.h"

#include <cstring>
#include <new>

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
      m_producerWaiting(FALSE),
      m_consumerWaiting(TRUE) {
  if (m_ringBytes == 0) m_ringBytes = m_maxRequest;
  InitializeCriticalSection(&m_lock);
}

CCdxAsyncIO::~CCdxAsyncIO() {
  Close();
  if (m_abortEvent != nullptr) CloseHandle(m_abortEvent);
  DeleteCriticalSection(&m_lock);
}

BOOL CCdxAsyncIO::Open() {
  Close();
  if (m_abortEvent != nullptr) ResetEvent(m_abortEvent);
  m_consumerWait[0] = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  m_producerWait[0] = CreateEvent(nullptr, TRUE, TRUE, nullptr);
  size_t bytes = static_cast<size_t>(m_ringBytes) + m_maxRequest - 1;
  m_buffer = new (std::nothrow) BYTE[bytes];
  if (m_consumerWait[0] == nullptr || m_producerWait[0] == nullptr || m_buffer == nullptr) {
    Close();
    return FALSE;
  }
  std::memset(m_buffer, 0, bytes);
  m_ringEnd = m_buffer + m_ringBytes;
  m_writePos = m_readPos = m_buffer;
  m_filled = 0;
  m_free = m_ringBytes;
  m_pendingWrite = m_pendingRead = 0;
  m_producerWaiting = FALSE;
  m_consumerWaiting = TRUE;
  return TRUE;
}

BYTE* CCdxAsyncIO::WriteBufferGet(DWORD bytes) {
  if (m_buffer == nullptr || bytes > m_maxRequest) return nullptr;
  EnterCriticalSection(&m_lock);
  bool wait = m_free < bytes;
  if (wait) {
    m_producerWaiting = TRUE;
    ResetEvent(m_producerWait[0]);
  }
  LeaveCriticalSection(&m_lock);
  while (wait) {
    DWORD r = WaitForMultipleObjects(m_waitCount, m_producerWait, FALSE, INFINITE);
    if (r != WAIT_OBJECT_0) return nullptr;
    EnterCriticalSection(&m_lock);
    wait = m_free < bytes;
    if (wait) {
      m_producerWaiting = TRUE;
      ResetEvent(m_producerWait[0]);
    }
    LeaveCriticalSection(&m_lock);
  }
  // An abort that came while no wait was needed still ends the producer.
  if (m_abortEvent != nullptr && WaitForSingleObject(m_abortEvent, 0) == WAIT_OBJECT_0) return nullptr;
  m_pendingWrite = bytes;
  return m_writePos;
}

BOOL CCdxAsyncIO::WriteBufferRelease() {
  DWORD pending = m_pendingWrite;
  m_writePos += pending;
  if (m_writePos >= m_ringEnd) {
    size_t over = static_cast<size_t>(m_writePos - m_ringEnd);
    std::memcpy(m_buffer, m_ringEnd, over);
    m_writePos = m_buffer + over;
  }
  EnterCriticalSection(&m_lock);
  if (m_consumerWaiting && m_filled + pending >= m_maxRequest) {
    m_consumerWaiting = FALSE;
    SetEvent(m_consumerWait[0]);
  }
  m_filled += pending;
  m_free -= pending;
  m_pendingWrite = 0;
  LeaveCriticalSection(&m_lock);
  return TRUE;
}

BYTE* CCdxAsyncIO::ReadBufferGet(DWORD bytes) {
  if (m_buffer == nullptr || bytes > m_maxRequest) return nullptr;
  EnterCriticalSection(&m_lock);
  bool wait = m_filled < bytes;
  if (wait) {
    ResetEvent(m_consumerWait[0]);
    m_consumerWaiting = TRUE;
  }
  LeaveCriticalSection(&m_lock);
  while (wait) {
    DWORD r = WaitForMultipleObjects(m_waitCount, m_consumerWait, FALSE, INFINITE);
    EnterCriticalSection(&m_lock);
    bool enough = m_filled >= bytes;
    if (r == WAIT_OBJECT_0 && !enough) {
      // Woken by a threshold below this request: wait again.
      ResetEvent(m_consumerWait[0]);
      m_consumerWaiting = TRUE;
    }
    LeaveCriticalSection(&m_lock);
    if (enough) break;
    if (r != WAIT_OBJECT_0) return nullptr;
  }
  m_pendingRead = bytes;
  size_t toEnd = static_cast<size_t>(m_ringEnd - m_readPos);
  if (bytes > toEnd) std::memcpy(m_ringEnd, m_buffer, bytes - toEnd);
  return m_readPos;
}

BOOL CCdxAsyncIO::ReadBufferRelease() {
  DWORD pending = m_pendingRead;
  m_readPos += pending;
  if (m_readPos >= m_ringEnd) m_readPos = m_buffer + (m_readPos - m_ringEnd);
  EnterCriticalSection(&m_lock);
  if (m_producerWaiting && m_free + pending >= m_maxRequest) {
    m_producerWaiting = FALSE;
    SetEvent(m_producerWait[0]);
  }
  m_filled -= pending;
  m_free += pending;
  m_pendingRead = 0;
  LeaveCriticalSection(&m_lock);
  return TRUE;
}

BOOL CCdxAsyncIO::Abort() {
  if (m_abortEvent != nullptr) SetEvent(m_abortEvent);
  return TRUE;
}

BOOL CCdxAsyncIO::Close() {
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
