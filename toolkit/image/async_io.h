// The byte ring between the image producer thread and its consumer.
//
// The producer asks for n contiguous bytes (WriteBufferGet), fills them and
// hands them over (WriteBufferRelease); the consumer does the same on the
// read side. The buffer extends past the ring end by the maximum request
// minus one byte, so every request is contiguous; only the wrapped part is
// copied. The fill level is kept in atomic counters, so a hand-over takes no
// lock: a side only touches an event when it has to wait, and the other
// side wakes it once its whole request is there (the consumer) or half the
// ring is free (the producer), so they meet once per batch, not per block.
// Each side waits on its own event, the other side's thread handle and the
// ring's abort event, so the end of either thread or an abort wakes the
// waiting side, which then answers null.
#pragma once

#include <atomic>
#include <cstddef>
#include <vector>

#include "win32/windows.h"

class QEL_EXPORT CCdxAsyncIO {
 public:
  CCdxAsyncIO(HANDLE consumerThread, HANDLE producerThread, DWORD ringBytes, DWORD maxRequest);
  virtual ~CCdxAsyncIO();
  CCdxAsyncIO(const CCdxAsyncIO&) = delete;
  CCdxAsyncIO& operator=(const CCdxAsyncIO&) = delete;

  // Producer side.
  virtual BYTE* WriteBufferGet(DWORD bytes);
  virtual BOOL WriteBufferRelease();
  // Consumer side.
  virtual BYTE* ReadBufferGet(DWORD bytes);
  virtual BOOL ReadBufferRelease();
  // Allocates the buffer and the events; 0 on failure (then closed).
  virtual BOOL Open();
  // Wakes both sides for good (until the next Open).
  virtual BOOL Abort();
  virtual BOOL Close();
  // The largest request either side may make, in bytes.
  DWORD MaxRequest() const { return m_maxRequest; }
  // When the consumer is a file that the producer's thread writes itself:
  // its descriptor, with everything requested so far written to it, so the
  // producer may put bytes there directly (a copy in the kernel); -1 for a
  // ring.
  virtual int DirectFile() { return -1; }

 private:
  // Wakes the producer when it waits and `free` bytes let it go on.
  void WakeProducer(DWORD free, DWORD atLeast);

  DWORD m_ringBytes;
  DWORD m_maxRequest;
  HANDLE m_abortEvent;
  DWORD m_waitCount;
  HANDLE m_consumerWait[3];  // data ready, producer thread, abort
  HANDLE m_producerWait[3];  // space free, consumer thread, abort
  BYTE* m_buffer;
  BYTE* m_ringEnd;
  BYTE* m_writePos;
  BYTE* m_readPos;
  std::atomic<DWORD> m_filled;
  std::atomic<DWORD> m_free;
  DWORD m_pendingWrite;
  DWORD m_pendingRead;
  // A side that waits says so and how many bytes it waits for.
  std::atomic<bool> m_producerWaiting;
  std::atomic<bool> m_consumerWaiting;
  std::atomic<DWORD> m_producerWants;
  std::atomic<DWORD> m_consumerWants;
  std::atomic<bool> m_aborted;
};

// The consumer as a file, filled and drained by the producer's own thread in
// large pieces: no second thread and no ring between them, so the bytes are
// copied once into the buffer (while still in the cache) and once by the
// kernel into the file. Requests of any size up to the buffer's are served;
// the buffer is written out when a request no longer fits and by Flush.
class QEL_EXPORT CCdxFileSink : public CCdxAsyncIO {
 public:
  // `fd` stays the caller's; the sink writes at its file position.
  CCdxFileSink(int fd, DWORD bufferBytes, DWORD maxRequest);
  ~CCdxFileSink() override;

  BYTE* WriteBufferGet(DWORD bytes) override;
  BOOL WriteBufferRelease() override;
  // Nothing is read back from a file sink.
  BYTE* ReadBufferGet(DWORD bytes) override { return nullptr; }
  BOOL ReadBufferRelease() override { return FALSE; }
  BOOL Open() override;
  // Every later request fails.
  BOOL Abort() override;
  BOOL Close() override;
  int DirectFile() override;

  // Writes what the buffer holds; FALSE when a write failed (then every
  // later request fails too).
  BOOL Flush();

 private:
  int m_fd;
  DWORD m_bufferBytes;
  std::vector<BYTE> m_sink;
  DWORD m_fill = 0;
  DWORD m_pending = 0;
  bool m_failed = false;
};
