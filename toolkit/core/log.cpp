// The base event log: record building, default message boxes, log lines.
#include "core/log.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/log_line.h"
#include "core/startup.h"
#include "win32/modules.h"
#include "win32/path_parts.h"
#include "win32/sysinfo.h"

namespace {

// Icon of the default message box of an event type.
UINT EventIcon(DWORD type) {
  switch (type) {
    case CdxEventInformation:
    case CdxEventSuccess: return MB_ICONINFORMATION;
    case CdxEventWarning: return MB_ICONWARNING;
    default: return MB_ICONERROR;
  }
}

// Copies `text` into a fixed buffer of `size` bytes, NUL-terminated and not
// ending inside a UTF-8 sequence.
void CopyCut(char* dest, size_t size, const char* text) {
  std::string s = text != nullptr ? text : "";
  if (s.size() >= size) s.resize(size);  // one byte more than fits, cut below
  std::memcpy(dest, s.c_str(), s.size() < size ? s.size() + 1 : size);
  dest[size - 1] = '\0';
  CdxCutUtf8(dest, size - 1);
}

}  // namespace

CCdxLog::CCdxLog(HINSTANCE messageModule) : m_hMessageModule(messageModule), m_dwFilterLevel(kCdxDefaultFilterLevel) {
  InitializeCriticalSection(&m_Lock);
}

CCdxLog::~CCdxLog() { DeleteCriticalSection(&m_Lock); }

DWORD CCdxLog::MaskSet(DWORD level) {
  EnterCriticalSection(&m_Lock);
  DWORD previous = m_dwFilterLevel;
  m_dwFilterLevel = level;
  LeaveCriticalSection(&m_Lock);
  return previous;
}

DWORD CCdxLog::LockedFilterLevel() {
  EnterCriticalSection(&m_Lock);
  DWORD level = m_dwFilterLevel;
  LeaveCriticalSection(&m_Lock);
  return level;
}

BOOL CCdxLog::EventType(DWORD type, CString& text) { return CdxLoadString(text, CdxEventCaptionId(type)); }

BOOL CCdxLog::BuildString(HINSTANCE module, CString& text, DWORD formatId, va_list args) {
  CString format;
  if (!CdxLoadString(format, formatId, module)) {
    text.Empty();
    return FALSE;
  }
  char buffer[kCdxEventTextSize];
  va_list copy;
  va_copy(copy, args);
  std::vsnprintf(buffer, sizeof(buffer), static_cast<LPCSTR>(format), copy);
  va_end(copy);
  CdxCutUtf8(buffer, kCdxEventTextSize - 1);
  text = buffer;
  return TRUE;
}

void CCdxLog::BuildEvent(HINSTANCE module, SCdxEvent& event, LPCSTR source, DWORD type, DWORD level, DWORD messageId,
                         DWORD formatId, va_list args) {
  std::memset(&event, 0, sizeof(event));
  event.dwMessageId = messageId;
  GetLocalTime(&event.stTime);
  event.dwType = type;
  event.dwLevel = level;
  CopyCut(event.szSource, kCdxEventSourceSize, source);

  CString text;
  if (type == CdxEventSystemError) {
    char buffer[kCdxEventTextSize] = {};
    DWORD n = FormatMessage(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, messageId, 0, buffer,
                            sizeof(buffer), nullptr);
    if (n > 0) {
      buffer[sizeof(buffer) - 1] = '\0';
      for (char* p = buffer; *p != '\0'; ++p) {
        if (*p == '\r' || *p == '\n') *p = ' ';
      }
      text = buffer;
    } else {
      CdxLoadString(text, kCdxMsgEventTextMissing);
    }
  } else {
    DWORD id = formatId == 0xFFFFFFFFu ? messageId : formatId;
    if (!BuildString(module, text, id, args)) CdxLoadString(text, kCdxMsgEventTextMissing);
  }
  CopyCut(event.szText, kCdxEventTextSize, text);
}

void CCdxLog::Event(HINSTANCE module, SCdxEvent& event, LPCSTR source, DWORD type, DWORD level, DWORD messageId,
                    DWORD formatId, ...) {
  va_list args;
  va_start(args, formatId);
  BuildEvent(module, event, source, type, level, messageId, formatId, args);
  va_end(args);
}

void CCdxLog::Event(LPCSTR source, DWORD type, DWORD level, DWORD messageId, DWORD formatId, ...) {
  SCdxEvent* event = new SCdxEvent;
  va_list args;
  va_start(args, formatId);
  BuildEvent(m_hMessageModule, *event, source, type, level, messageId, formatId, args);
  va_end(args);
  Event(event);
}

void CCdxLog::EventQEL(LPCSTR source, DWORD type, DWORD level, DWORD messageId, DWORD formatId, ...) {
  va_list args;
  va_start(args, formatId);
  EventQELV(source, type, level, messageId, formatId, args);
  va_end(args);
}

void CCdxLog::EventQELV(LPCSTR source, DWORD type, DWORD level, DWORD messageId, DWORD formatId, va_list args) {
  SCdxEvent* event = new SCdxEvent;
  BuildEvent(CdxGetResource(), *event, source, type, level, messageId, formatId, args);
  Event(event);
}

int CCdxLog::AskV(HINSTANCE module, UINT flags, DWORD messageId, va_list args) {
  CString format;
  if (!CdxLoadString(format, messageId, module)) CdxLoadString(format, kCdxMsgQuestionMissing);
  char buffer[512];
  va_list copy;
  va_copy(copy, args);
  std::vsnprintf(buffer, sizeof(buffer), static_cast<LPCSTR>(format), copy);
  va_end(copy);
  CdxCutUtf8(buffer, sizeof(buffer) - 1);
  SCdxMsgBox request{buffer, flags, nullptr, IDCANCEL};
  MessageBoxA(request);
  return static_cast<int>(request.nResult);
}

int CCdxLog::MessageBoxA(UINT flags, DWORD messageId, ...) {
  va_list args;
  va_start(args, messageId);
  int result = AskV(m_hMessageModule, flags, messageId, args);
  va_end(args);
  return result;
}

int CCdxLog::MessageBoxQEL(UINT flags, DWORD messageId, ...) {
  va_list args;
  va_start(args, messageId);
  int result = AskV(CdxGetResource(), flags, messageId, args);
  va_end(args);
  return result;
}

void CCdxLog::Event(SCdxEvent* event) {
  if (event == nullptr) return;
  if (event->dwLevel >= LockedFilterLevel()) {
    CString caption;
    EventType(event->dwType, caption);
    CString text;
    text.Format("%s: (%lu) %s", static_cast<LPCSTR>(caption), static_cast<unsigned long>(event->dwMessageId),
                event->szText);
    ::MessageBox(nullptr, text, event->szSource, MB_OK | EventIcon(event->dwType));
  }
  delete event;
}

void CCdxLog::MessageBoxA(SCdxMsgBox& request) {
  // An application message box: titled with the program's name.
  std::string program = win32::ProgramPath();
  std::string title = win32::PathName(program, win32::Separators::kSlash);
  request.nResult = static_cast<UINT>(
      ::MessageBox(nullptr, request.lpszText != nullptr ? request.lpszText : "", title.c_str(), request.nFlags));
}

void CCdxLog::MessageBoxKill(int) {}
void CCdxLog::Signal(ECdxSignal, DWORD) {}
void CCdxLog::Copies(DWORD, DWORD, DWORD) {}

BOOL CCdxLog::EventToString(DWORD width, const SCdxEvent& event, CString& text) {
  // Date and time of the record in the user's short date and time formats.
  char date[64] = {};
  char time[64] = {};
  if (GetDateFormat(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &event.stTime, nullptr, date, sizeof(date)) == 0) {
    date[0] = '\0';
  }
  if (GetTimeFormat(LOCALE_USER_DEFAULT, 0, &event.stTime, nullptr, time, sizeof(time)) == 0) {
    time[0] = '\0';
  }
  // Source and text are read within their fields even from a forged record.
  char source[kCdxEventSourceSize + 1] = {};
  std::memcpy(source, event.szSource, kCdxEventSourceSize);
  char body[kCdxEventTextSize + 1] = {};
  std::memcpy(body, event.szText, kCdxEventTextSize);

  CString line;
  line.Format("%c-%-5lu %8s %11s - %s: %s", CdxEventLetter(event.dwType), static_cast<unsigned long>(event.dwMessageId),
              date, time, source, body);
  std::string wrapped = cdx::WrapLogLine(std::string(static_cast<LPCSTR>(line)), width);
  text = wrapped.c_str();
  return TRUE;
}
