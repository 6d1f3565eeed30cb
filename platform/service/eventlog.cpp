// The event log on syslog (or a file named by QEL_EVENTLOG_FILE); see
// service.h.
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "service/service.h"
#include "win32/errors.h"

namespace {

// Sends each report to the first destination available: an installed sink, the file named in the
// environment, or syslog. RegisterEventSource allocates the handle, ReportEvent uses it, and
// DeregisterEventSource frees it, after which it must not be used again. Both later calls compare
// the magic number before they go on.
constexpr uint32_t kEventSourceMagic = 0x51455654u;  // "QEVT"

struct EventSource {
  uint32_t magic;
  std::string name;
};

std::mutex g_sinkLock;
win32::EventLogSink g_sink;

const char* TypeWord(WORD type) {
  switch (type) {
    case EVENTLOG_ERROR_TYPE: return "error";
    case EVENTLOG_WARNING_TYPE: return "warning";
    case EVENTLOG_AUDIT_FAILURE: return "audit-failure";
    case EVENTLOG_AUDIT_SUCCESS: return "audit-success";
    default: return "information";
  }
}

// Failed audits rank as errors; successful ones and unknown types are informational.
int Priority(WORD type) {
  switch (type) {
    case EVENTLOG_ERROR_TYPE:
    case EVENTLOG_AUDIT_FAILURE: return LOG_ERR;
    case EVENTLOG_WARNING_TYPE: return LOG_WARNING;
    default: return LOG_INFO;
  }
}

// Control characters would let an entry forge further log lines.
std::string Printable(const std::string& text) {
  std::string out;
  // The unsigned type matters: as signed char, the bytes of UTF-8 letters would be negative, fall
  // below 0x20 and turn into blanks.
  for (unsigned char c : text) out += (c < 0x20 || c == 0x7F) ? ' ' : static_cast<char>(c);
  return out;
}

}  // namespace

namespace win32 {

// Hands back the previous sink so that a caller can restore it later.
EventLogSink SetEventLogSink(EventLogSink sink) {
  std::lock_guard<std::mutex> lock(g_sinkLock);
  EventLogSink previous = std::move(g_sink);
  g_sink = std::move(sink);
  return previous;
}

}  // namespace win32

HANDLE RegisterEventSource(LPCSTR serverName, LPCSTR sourceName) {
  // Only the local log is supported, so a server name is refused unless it is null or empty.
  if ((serverName != nullptr && serverName[0] != '\0') || sourceName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return new EventSource{kEventSourceMagic, sourceName};
}

BOOL DeregisterEventSource(HANDLE eventLog) {
  auto* source = static_cast<EventSource*>(eventLog);
  if (source == nullptr || source->magic != kEventSourceMagic) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  source->magic = 0;
  delete source;
  return TRUE;
}

BOOL ReportEvent(HANDLE eventLog, WORD type, WORD, DWORD, void*, WORD numStrings, DWORD, LPCSTR* strings, LPVOID) {
  auto* source = static_cast<EventSource*>(eventLog);
  if (source == nullptr || source->magic != kEventSourceMagic) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::string text;
  for (WORD i = 0; i < numStrings && strings != nullptr; ++i) {
    // Null strings are skipped without leaving a double space: "a", null, "b" gives "a b".
    if (strings[i] == nullptr) continue;
    if (!text.empty()) text += ' ';
    text += strings[i];
  }
  {
    std::lock_guard<std::mutex> lock(g_sinkLock);
    if (g_sink) {
      // Runs with the lock held, so a sink must not call ReportEvent or SetEventLogSink itself, or
      // it would deadlock. It receives the text before Printable has replaced anything.
      g_sink(type, source->name, text);
      return TRUE;
    }
  }
  std::string line = Printable(source->name) + ": " + Printable(text);
  const char* file = std::getenv("QEL_EVENTLOG_FILE");
  if (file != nullptr && file[0] != '\0') {
    int fd = open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return FALSE;
    // Built as one string and written by one call in append mode, so that records from several
    // processes do not overwrite each other.
    std::string record = std::string(TypeWord(type)) + " " + line + "\n";
    ssize_t written = write(fd, record.data(), record.size());
    close(fd);
    return written == static_cast<ssize_t>(record.size()) ? TRUE : FALSE;
  }
  // The fixed "%s" keeps percent signs in the text from being read as format directives.
  syslog(LOG_DAEMON | Priority(type), "%s", line.c_str());
  return TRUE;
}
