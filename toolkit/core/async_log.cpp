// The cross-thread log over the win32 layer's message queues.
#include "core/async_log.h"

CCdxAsyncLog::CCdxAsyncLog(HWND window, DWORD ownerThreadId, HINSTANCE messageModule)
    : CCdxLog(messageModule),
      m_hWnd(window),
      m_dwOwnerThread(ownerThreadId),
      m_nLastSignalValue(-1),
      m_nLastSignalKind(-1),
      m_nLastCache(-1),
      m_hAnswer(CreateEvent(nullptr, FALSE, FALSE, nullptr)) {
  InitializeCriticalSection(&m_AskLock);
}

CCdxAsyncLog::~CCdxAsyncLog() {
  if (m_hAnswer != nullptr) CloseHandle(m_hAnswer);
  DeleteCriticalSection(&m_AskLock);
}

bool CCdxAsyncLog::OnOwnerThread() const { return GetCurrentThreadId() == m_dwOwnerThread; }

bool CCdxAsyncLog::Deliver(UINT message, WPARAM wParam, LPARAM lParam) {
  if (OnOwnerThread()) {
    if (!IsWindow(m_hWnd)) return false;
    SendMessage(m_hWnd, message, wParam, lParam);
    return true;
  }
  return PostMessage(m_hWnd, message, wParam, lParam) != FALSE;
}

void CCdxAsyncLog::Event(SCdxEvent* event) {
  if (event == nullptr) return;
  if (event->dwLevel < LockedFilterLevel()) {
    delete event;
    return;
  }
  // The window frees a delivered record; one that cannot be delivered (the
  // window is gone) is freed here instead of leaking.
  if (!Deliver(WM_CDXLOG_EVENT, 1, reinterpret_cast<LPARAM>(event))) delete event;
}

void CCdxAsyncLog::MessageBoxA(SCdxMsgBox& request) {
  if (m_hAnswer == nullptr) return;  // result stays cancel
  if (OnOwnerThread()) {
    // Answered within the send. The owner thread never waits for a pending
    // request of a worker: only it can answer that one.
    request.hCompletion = nullptr;
    if (IsWindow(m_hWnd)) {
      SendMessage(m_hWnd, WM_CDXLOG_MSGBOX, 0, reinterpret_cast<LPARAM>(&request));
    }
    return;
  }
  EnterCriticalSection(&m_AskLock);
  request.hCompletion = m_hAnswer;
  if (PostMessage(m_hWnd, WM_CDXLOG_MSGBOX, 0, reinterpret_cast<LPARAM>(&request))) {
    WaitForSingleObject(m_hAnswer, INFINITE);
  }
  // A request that could not be posted (the window is gone) reads as cancel.
  LeaveCriticalSection(&m_AskLock);
}

void CCdxAsyncLog::MessageBoxKill(int code) { PostMessage(m_hWnd, WM_CDXLOG_MSGBOXKILL, 0, static_cast<LPARAM>(code)); }

void CCdxAsyncLog::Signal(ECdxSignal kind, DWORD value) {
  const LONG v = static_cast<LONG>(value);
  const LONG k = static_cast<LONG>(kind);
  EnterCriticalSection(&m_Lock);
  bool repeated;
  if (kind == CdxSignalCache) {
    repeated = v == m_nLastCache;
    m_nLastCache = v;
  } else {
    repeated = k == m_nLastSignalKind && v == m_nLastSignalValue;
    m_nLastSignalKind = k;
    m_nLastSignalValue = v;
  }
  LeaveCriticalSection(&m_Lock);
  if (!repeated) {
    Deliver(WM_CDXLOG_SIGNAL, static_cast<WPARAM>(kind), static_cast<LPARAM>(value));
  }
}

void CCdxAsyncLog::Copies(DWORD first, DWORD second, DWORD third) {
  LPARAM packed = static_cast<LPARAM>((static_cast<DWORD>(third) << 16) | (second & 0xFFFFu));
  PostMessage(m_hWnd, WM_CDXLOG_COPIES, static_cast<WPARAM>(first), packed);
}
