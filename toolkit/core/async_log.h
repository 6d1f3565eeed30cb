// The cross-thread log: forwards every event, question, signal and copy count
// to one window as window messages, so that a job on a worker thread reports
// to the window's thread and waits there for answers.
#pragma once

#include "core/log.h"

// Window messages of CCdxAsyncLog (WM_APP = 0x8000).
constexpr UINT WM_CDXLOG_EVENT = 0x8000 + 0x45;       // wParam 1 (receiver frees), lParam SCdxEvent*
constexpr UINT WM_CDXLOG_MSGBOX = 0x8000 + 0x46;      // wParam 0, lParam SCdxMsgBox*
constexpr UINT WM_CDXLOG_SIGNAL = 0x8000 + 0x47;      // wParam kind, lParam value
constexpr UINT WM_CDXLOG_COPIES = 0x8000 + 0x48;      // wParam first, lParam (third << 16) | (second & 0xFFFF)
constexpr UINT WM_CDXLOG_MSGBOXKILL = 0x8000 + 0x49;  // wParam 0, lParam code

// What the receiving window does:
//  - WM_CDXLOG_EVENT: frees the record (delete) when wParam is 1;
//  - WM_CDXLOG_MSGBOX: shows the text with the flags, stores the answer in
//    nResult and, when hCompletion is not null, sets that event; it never
//    frees the request.
class QEL_EXPORT CCdxAsyncLog : public CCdxLog {
 public:
  CCdxAsyncLog(HWND window, DWORD ownerThreadId, HINSTANCE messageModule);
  ~CCdxAsyncLog() override;

  using CCdxLog::Event;
  using CCdxLog::MessageBoxA;

  void Event(SCdxEvent* event) override;
  void MessageBoxA(SCdxMsgBox& request) override;
  void MessageBoxKill(int code) override;
  void Signal(ECdxSignal kind, DWORD value) override;
  void Copies(DWORD first, DWORD second, DWORD third) override;

  // The window that receives the messages.
  HWND Window() const { return m_hWnd; }

 protected:
  bool OnOwnerThread() const;
  // Sends on the owner thread, posts from others; false when the window is gone.
  bool Deliver(UINT message, WPARAM wParam, LPARAM lParam);

  HWND m_hWnd;
  DWORD m_dwOwnerThread;
  LONG m_nLastSignalValue;
  LONG m_nLastSignalKind;
  LONG m_nLastCache;
  HANDLE m_hAnswer;            // auto-reset: set by the window when an answer is stored
  CRITICAL_SECTION m_AskLock;  // one question from a worker thread at a time
};
