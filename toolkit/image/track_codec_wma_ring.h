// The Windows Media reader's side of the track codec: the ring through
// which the reader's thread hands decoded PCM to the codec's caller, and the
// reader callback that fills it. Both live on two threads: the reader's
// delivery thread produces, the codec's caller consumes.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "media/wmvcore.h"
#include "win32/sync.h"

constexpr DWORD kRingLength = 262144;
constexpr DWORD kRingThreshold = 131072;
// How long the codec waits for the reader (an open or stop answer, or the
// next data) before it takes the reader for hung.
constexpr DWORD kWmaStallMs = 60000;

// ---- the ring ---------------------------------------------------------------------

// One producer (the reader's thread), one consumer (the codec's caller).
// Only counters and flags change under the lock; copies happen outside it.
class CWmaAsyncIO {
 public:
  // `stallMs`: how long the consumer waits for the producer without being
  // woken before it gives the read up.
  CWmaAsyncIO(DWORD size1, DWORD size2, DWORD threshold, HANDLE endOfStream, HANDLE abort, DWORD stallMs = kWmaStallMs)
      : m_length(std::max(size1, size2)),
        m_threshold(threshold),
        m_stallMs(stallMs),
        m_endEvent(endOfStream),
        m_abort(abort) {
    InitializeCriticalSection(&m_lock);
  }
  virtual ~CWmaAsyncIO() {
    Close();
    DeleteCriticalSection(&m_lock);
  }

  virtual BYTE* WriteBufferGet(DWORD n) {
    EnterCriticalSection(&m_lock);
    const bool wait = m_free < n;
    if (wait) {
      m_writerWaiting = TRUE;
      ResetEvent(m_space);
    }
    LeaveCriticalSection(&m_lock);
    if (wait) {
      // Woken by space, or by the abort of a stop or of the codec's close:
      // then nothing is written. No time limit: a consumer may pause for as
      // long as its job does, and a sample dropped on a timer would be
      // audio lost.
      for (;;) {
        const HANDLE set[2] = {m_space, m_abort};
        const DWORD r = WaitForMultipleObjects(2, set, FALSE, INFINITE);
        if (r != WAIT_OBJECT_0) return nullptr;
        EnterCriticalSection(&m_lock);
        const bool room = m_free >= n;
        if (!room) {
          m_writerWaiting = TRUE;
          ResetEvent(m_space);
        }
        LeaveCriticalSection(&m_lock);
        if (room) break;
      }
    }
    m_writeSize = n;
    return m_ring.data() + m_write;
  }
  virtual void WriteBufferRelease() {
    const DWORD n = m_writeSize;
    // Bytes written into the margin go to the ring's start.
    if (m_write + n > m_length) std::memcpy(m_ring.data(), m_ring.data() + m_length, m_write + n - m_length);
    m_write = (m_write + n) % m_length;
    EnterCriticalSection(&m_lock);
    if (m_readerWaiting && m_available + n >= m_threshold) {
      m_readerWaiting = FALSE;
      SetEvent(m_ready);
    }
    m_available += n;
    m_free -= n;
    LeaveCriticalSection(&m_lock);
  }
  virtual BYTE* ReadBufferGet(DWORD n) {
    if (n > m_threshold) return nullptr;
    for (;;) {
      EnterCriticalSection(&m_lock);
      if (m_available >= n || m_ended) {
        LeaveCriticalSection(&m_lock);
        break;
      }
      ResetEvent(m_ready);
      m_readerWaiting = TRUE;
      LeaveCriticalSection(&m_lock);
      // A producer that delivers nothing for the stall time (its decoder
      // hangs) fails the read rather than holding the caller for ever; one
      // whose thread ended without the end of the stream has set the abort.
      const HANDLE set[3] = {m_ready, m_endEvent, m_abort};
      const DWORD r = WaitForMultipleObjects(3, set, FALSE, m_stallMs);
      if (r == WAIT_OBJECT_0 + 1) {
        EnterCriticalSection(&m_lock);
        m_ended = TRUE;
        LeaveCriticalSection(&m_lock);
      } else if (r != WAIT_OBJECT_0) {
        return nullptr;
      }
    }
    EnterCriticalSection(&m_lock);
    const DWORD have = std::min(m_available, n);
    LeaveCriticalSection(&m_lock);
    // The part behind the ring's end is copied into the margin so that the
    // block is contiguous; missing bytes at the end of the stream are zero.
    if (m_read + have > m_length) std::memcpy(m_ring.data() + m_length, m_ring.data(), m_read + have - m_length);
    if (have < n) std::memset(m_ring.data() + m_read + have, 0, n - have);
    m_readSize = have;
    return m_ring.data() + m_read;
  }
  virtual void ReadBufferRelease() {
    m_read = (m_read + m_readSize) % m_length;
    EnterCriticalSection(&m_lock);
    if (m_writerWaiting && m_free + m_readSize >= m_threshold) {
      m_writerWaiting = FALSE;
      SetEvent(m_space);
    }
    m_available -= std::min(m_available, m_readSize);
    m_free += m_readSize;
    LeaveCriticalSection(&m_lock);
  }
  virtual BOOL Open() {
    m_ended = FALSE;
    m_ready = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    m_space = CreateEvent(nullptr, TRUE, TRUE, nullptr);
    if (m_ready == nullptr || m_space == nullptr) {
      Close();
      return FALSE;
    }
    // A margin behind the ring keeps every block contiguous.
    m_ring.assign(m_length + m_threshold + m_threshold, 0);
    m_read = m_write = 0;
    m_available = 0;
    m_free = m_length;
    m_readerWaiting = TRUE;
    m_writerWaiting = FALSE;
    return TRUE;
  }
  virtual void Close() {
    m_ring.clear();
    m_ring.shrink_to_fit();
    if (m_ready != nullptr) CloseHandle(m_ready);
    if (m_space != nullptr) CloseHandle(m_space);
    m_ready = m_space = nullptr;
  }

 private:
  DWORD m_length;
  DWORD m_threshold;
  DWORD m_stallMs;
  CRITICAL_SECTION m_lock;
  HANDLE m_ready = nullptr;
  HANDLE m_endEvent;
  HANDLE m_abort;
  HANDLE m_space = nullptr;
  std::vector<BYTE> m_ring;
  DWORD m_read = 0, m_write = 0;
  DWORD m_available = 0, m_free = 0, m_readSize = 0, m_writeSize = 0;
  BOOL m_writerWaiting = FALSE, m_readerWaiting = FALSE, m_ended = FALSE;
};

// ---- the reader callback ---------------------------------------------------------

class CRCallback : public IWMReaderCallback, public IWMReaderCallbackAdvanced {
 public:
  CRCallback() {
    m_endEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    m_abort = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    m_openStop = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  }
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IUnknown || riid == IID_IWMReaderCallback || riid == IID_IWMStatusCallback) {
      *object = static_cast<IWMReaderCallback*>(this);
    } else if (riid == IID_IWMReaderCallbackAdvanced) {
      *object = static_cast<IWMReaderCallbackAdvanced*>(this);
    } else {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++m_refs; }
  ULONG Release() override {
    const ULONG left = --m_refs;
    if (left == 0) delete this;
    return left;
  }

  HRESULT OnStatus(WMT_STATUS status, HRESULT hr, WMT_ATTR_DATATYPE, BYTE*, void*) override {
    switch (status) {
      case WMT_OPENED:
        m_openResult = hr;
        SetEvent(m_openStop);
        break;
      case WMT_STARTED:
        WatchDeliveryThread();
        m_clock = m_start;
        m_started = TRUE;
        m_stopping = FALSE;
        if (m_advanced != nullptr) m_advanced->DeliverTime(m_clock);
        break;
      case WMT_EOF:
        m_stopping = TRUE;
        m_clock = 0;
        SetEvent(m_endEvent);
        break;
      case WMT_STOPPED:
        m_stopping = TRUE;
        SetEvent(m_openStop);
        m_clock = 0;
        break;
      default: break;
    }
    return S_OK;
  }
  HRESULT OnSample(DWORD, QWORD, QWORD, DWORD, INSSBuffer* sample, void*) override {
    BYTE* data = nullptr;
    DWORD length = 0;
    WatchDeliveryThread();
    if (sample == nullptr || FAILED(sample->GetBufferAndLength(&data, &length))) return E_UNEXPECTED;
    if (m_ring == nullptr) return S_OK;
    // Samples larger than the ring's threshold go in pieces.
    for (DWORD at = 0; at < length;) {
      const DWORD n = std::min(length - at, kRingThreshold);
      BYTE* space = m_ring->WriteBufferGet(n);
      if (space == nullptr) return S_OK;  // aborted: the sample is dropped
      std::memcpy(space, data + at, n);
      m_ring->WriteBufferRelease();
      at += n;
    }
    return S_OK;
  }
  HRESULT OnStreamSample(WORD, QWORD, QWORD, DWORD, INSSBuffer*, void*) override { return S_OK; }
  HRESULT OnTime(QWORD, void*) override {
    if (!m_stopping) {
      m_clock += 1000000;  // 0.1 s
      if (m_advanced != nullptr) m_advanced->DeliverTime(m_clock);
    }
    return S_OK;
  }
  HRESULT OnStreamSelection(WORD, WORD*, DWORD*, void*) override { return S_OK; }
  HRESULT OnOutputPropsChanged(DWORD, WM_MEDIA_TYPE*, void*) override { return S_OK; }
  HRESULT AllocateForStream(WORD, DWORD, INSSBuffer**, void*) override { return E_NOTIMPL; }
  HRESULT AllocateForOutput(DWORD, DWORD, INSSBuffer**, void*) override { return E_NOTIMPL; }

  // Set by the reader's open and stop answers (manual reset; reset before
  // each open or stop is waited for). Owned: it outlives any late answer.
  HANDLE m_openStop = nullptr;
  QWORD m_start = 0;
  std::atomic<QWORD> m_clock{0};
  std::atomic<BOOL> m_started{FALSE};
  IWMReaderAdvanced* m_advanced = nullptr;
  std::atomic<BOOL> m_stopping{FALSE};
  CWmaAsyncIO* m_ring = nullptr;
  BOOL m_ringStatus = FALSE;
  HANDLE m_endEvent = nullptr;
  HANDLE m_abort = nullptr;
  HRESULT m_openResult = S_OK;
  // Set when the delivery thread ended without the end of the stream or a
  // stop.
  std::atomic<BOOL> m_deliveryLost{FALSE};

 private:
  // Ties the callback to the thread that delivers to it: when that thread
  // ends, the callback learns of it (the reference held keeps it alive until
  // then).
  struct DeliveryThreadWatch {
    CRCallback* callback = nullptr;
    ~DeliveryThreadWatch() {
      if (callback != nullptr) {
        callback->DeliveryThreadEnded();
        callback->Release();
      }
    }
  };
  void WatchDeliveryThread() {
    static thread_local DeliveryThreadWatch watch;
    if (watch.callback == this) return;
    AddRef();
    if (watch.callback != nullptr) watch.callback->Release();
    watch.callback = this;
  }
  // A delivery thread that ends while the stream is neither at its end nor
  // stopped has died (its decoder failed): the codec's caller waiting in
  // the ring is released with a failed read instead of waiting for ever.
  void DeliveryThreadEnded() {
    if (m_stopping) return;
    m_deliveryLost = TRUE;
    SetEvent(m_abort);
  }

  ~CRCallback() {
    delete m_ring;
    if (m_endEvent != nullptr) CloseHandle(m_endEvent);
    if (m_abort != nullptr) CloseHandle(m_abort);
    if (m_openStop != nullptr) CloseHandle(m_openStop);
  }
  std::atomic<ULONG> m_refs{1};
};
