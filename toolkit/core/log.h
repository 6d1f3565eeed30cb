// The toolkit's event sink. Every toolkit operation that can fail or reports
// progress takes a CCdxLog: events by message number with type and filter
// level, questions as message boxes by message number, and progress, cache,
// speed, copy counts and other signals. The base class shows events and
// questions as plain message boxes; programs derive their own logs.
#pragma once

#include <cstdarg>

#include "core/event.h"
#include "mfc/cstring.h"
#include "win32/windows.h"

// Kind of a signal; the meaning of the value depends on the kind.
enum ECdxSignal : DWORD {
  CdxSignalProgress = 0,    // percent done
  CdxSignalScan = 1,        // percent of a scan
  CdxSignalCache = 2,       // write-cache fill in percent
  CdxSignalStartJob = 3,    // start request (main program)
  CdxSignalJobDone = 4,     // job finished (main program)
  CdxSignalAbort = 5,       // abort request (main program)
  CdxSignalJobResumed = 6,  // job resumed (main program)
  CdxSignalTray = 7,        // tray request (main program)
  CdxSignalTrayDone = 8,    // tray thread ended (main program)
  CdxSignalSpeed = 9,       // current speed
};

// One message-box request, owned by the asking code for the whole call.
struct SCdxMsgBox {
  LPCSTR lpszText;     // the finished message text
  UINT nFlags;         // message-box flags (buttons, icon, default button)
  HANDLE hCompletion;  // set by the answering window once the result is stored
  UINT nResult;        // button code of the answer; preset to IDCANCEL (2)
};

// Message numbers of the toolkit's resource module used by the log.
constexpr DWORD kCdxMsgEventCaption = 16424;  // + event type
constexpr DWORD kCdxMsgEventTextMissing = 16429;
constexpr DWORD kCdxMsgQuestionMissing = 16430;

// A derived log that overrides one of the overloaded names (Event,
// MessageBoxA) brings the others back with `using CCdxLog::Event;`. The win32
// layer defines MessageBoxA as MessageBox, so both spellings name the same
// members here.
class QEL_EXPORT CCdxLog {
 public:
  explicit CCdxLog(HINSTANCE messageModule = nullptr);
  virtual ~CCdxLog();
  CCdxLog(const CCdxLog&) = delete;
  CCdxLog& operator=(const CCdxLog&) = delete;

  // --- virtual operations, in this order ---
  // A question whose text comes from the toolkit's resource module.
  virtual int MessageBoxQEL(UINT flags, DWORD messageId, ...);
  // Consumes one event record (takes ownership; frees it with delete).
  virtual void Event(SCdxEvent* event);
  // Answers one message-box request; the result is stored in the request.
  virtual void MessageBoxA(SCdxMsgBox& request);
  // Closes an open message box.
  virtual void MessageBoxKill(int code);
  virtual void Signal(ECdxSignal kind, DWORD value);
  // Copy counters of a multi-copy job.
  virtual void Copies(DWORD total, DWORD done, DWORD failed);

  // --- logging: builds a new record and passes it to Event(SCdxEvent*) ---
  // Text from the log's message module (the caller's own messages).
  void Event(LPCSTR source, DWORD type, DWORD level, DWORD messageId, DWORD formatId, ...);
  // Text from the toolkit's resource module. All toolkit code logs this way.
  void EventQEL(LPCSTR source, DWORD type, DWORD level, DWORD messageId, DWORD formatId, ...);
  // The same with an argument list.
  void EventQELV(LPCSTR source, DWORD type, DWORD level, DWORD messageId, DWORD formatId, va_list args);
  // Fills a caller-owned record from the given module; dispatches nothing.
  static void Event(HINSTANCE module, SCdxEvent& event, LPCSTR source, DWORD type, DWORD level, DWORD messageId,
                    DWORD formatId, ...);

  // A question whose text comes from the log's message module; returns the
  // button code (IDCANCEL when nobody answers).
  int MessageBoxA(UINT flags, DWORD messageId, ...);

  // Notifications: Signal with kinds 0, 1, 2 and 9.
  void Progress(DWORD value) { Signal(CdxSignalProgress, value); }
  void Scan(DWORD value) { Signal(CdxSignalScan, value); }
  void Cache(DWORD value) { Signal(CdxSignalCache, value); }
  void Speed(DWORD value) { Signal(CdxSignalSpeed, value); }

  // Sets the filter level and returns the previous one.
  DWORD MaskSet(DWORD level);
  DWORD MaskGet() const { return m_dwFilterLevel; }

  // Caption of an event type (toolkit message 16424 + type).
  static BOOL EventType(DWORD type, CString& text);

  // One log line "%c-%-5lu %8s %11s - %s: %s" of an event, wrapped at
  // `width` characters with continuation lines indented by 31 blanks; every
  // line ends in CR LF. Width 0xFFFFFFFF means no wrapping. Returns 1.
  static BOOL EventToString(DWORD width, const SCdxEvent& event, CString& text);

 protected:
  // Fills a whole record: id, local time, type, level, source and text.
  static void BuildEvent(HINSTANCE module, SCdxEvent& event, LPCSTR source, DWORD type, DWORD level, DWORD messageId,
                         DWORD formatId, va_list args);
  // Loads the format text `formatId` from `module` (the toolkit's resource
  // module when none) and expands it; FALSE with an empty text when missing.
  static BOOL BuildString(HINSTANCE module, CString& text, DWORD formatId, va_list args);
  // The filter level read under the lock.
  DWORD LockedFilterLevel();
  // Builds the text of a question (falls back to message 16430) and asks.
  int AskV(HINSTANCE module, UINT flags, DWORD messageId, va_list args);

  HINSTANCE m_hMessageModule;  // texts of Event/MessageBoxA; none = toolkit's
  DWORD m_dwFilterLevel;
  CRITICAL_SECTION m_Lock;  // guards the filter level
};
