// Switches, process-wide settings and the text log of the server.
#include "process_settings.h"

#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>

#include "server_strings.h"
#include "service/service.h"
#include "text_convert.h"
#include "win32/byte_order.h"
#include "win32/path_parts.h"
#include "win32/registry.h"
#include "win32/registry_batch.h"
#include "win32/sysinfo.h"

namespace {

// Builds the server's settings in layers and keeps its text log. ParseSwitches takes the registry
// values first and lets the command tokens override them; DeriveFolders then turns the result and
// the program's path into folders, so it has to run after ParseSwitches to see the final web root.
// WriteServerLog opens the file at the derived log path when called with Header, and the other
// modes write nothing until that has succeeded. The settings live in one shared object without a
// lock, while the log file has its own mutex.
bool EqualsIgnoringCase(const std::string& token, const char* word) {
  size_t length = std::strlen(word);
  if (token.size() != length) return false;
  for (size_t i = 0; i < length; ++i) {
    // Only the token is lowered, so the word must be given in lower case. The cast keeps bytes
    // above 127 from reaching tolower as negative values.
    if (std::tolower(static_cast<unsigned char>(token[i])) != word[i]) return false;
  }
  return true;
}

// A token that is just the prefix also matches, so "-webport:" alone goes on to ParsePort with an
// empty value and is refused there.
bool StartsWithIgnoringCase(const std::string& token, const char* prefix) {
  size_t length = std::strlen(prefix);
  if (token.size() < length) return false;
  for (size_t i = 0; i < length; ++i) {
    if (std::tolower(static_cast<unsigned char>(token[i])) != prefix[i]) return false;
  }
  return true;
}

// A port: decimal digits only, 1..65535.
bool ParsePort(const std::string& text, WORD* port) {
  // Five digits hold the sum to 99999, so it cannot overflow before the range check. "00080" gives
  // 80, but "000080" is refused for its length.
  if (text.empty() || text.size() > 5) return false;
  unsigned long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned long>(c - '0');
  }
  if (value < 1 || value > 65535) return false;
  *port = static_cast<WORD>(value);
  // The port is written only on success; callers count on a refused text leaving the old value in
  // place.
  return true;
}

WORD StoredPort(ProcessSettings& settings, const char* valueName, const char* what, WORD defaultPort) {
  DWORD value = ReadServerDword(valueName, defaultPort);
  if (value >= 1 && value <= 65535) return static_cast<WORD>(value);
  // A stored 0 or 70000 ends here: the default is used for this run and the registry keeps its
  // value.
  settings.startupWarnings.push_back(
      FormatServerString(IDS_BAD_STORED_PORT, what, static_cast<unsigned long>(value), unsigned{defaultPort}));
  return defaultPort;
}

std::mutex g_logLock;
// Guarded by g_logLock; null means that no log is open.
FILE* g_logFile = nullptr;

}  // namespace

ProcessSettings& Process() {
  static ProcessSettings settings;
  return settings;
}

DWORD ReadOrSeedDword(HKEY key, const char* valueName, DWORD defaultValue) {
  BYTE data[4] = {0, 0, 0, 0};
  DWORD size = sizeof data;
  DWORD type = 0;
  LSTATUS status = RegQueryValueEx(key, valueName, nullptr, &type, data, &size);
  DWORD value = defaultValue;
  if (status == ERROR_SUCCESS) {
    // The buffer starts as zeros, so a value stored in fewer than four bytes reads with its upper
    // bytes zero: a single byte 5 gives 5.
    value = win32::GetLe32(data);
  } else if (status == ERROR_FILE_NOT_FOUND) {
    BYTE bytes[4];
    win32::PutLe32(bytes, defaultValue);
    // The result is not looked at: when the default cannot be stored, it is still what the caller
    // gets.
    RegSetValueEx(key, valueName, 0, REG_DWORD, bytes, sizeof bytes);
  }
  return value;
}

DWORD ReadServerDword(const char* valueName, DWORD defaultValue) {
  HKEY key = nullptr;
  if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, kServerKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key,
                     nullptr) != ERROR_SUCCESS) {
    // A registry that cannot be read gives the defaults, never all ones.
    return defaultValue;
  }
  DWORD value = ReadOrSeedDword(key, valueName, defaultValue);
  RegCloseKey(key);
  return value;
}

std::string ReadServerString(const char* valueName) {
  HKEY key = nullptr;
  if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, kServerKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key,
                     nullptr) != ERROR_SUCCESS) {
    return std::string();
  }
  std::string buffer(10000, '\0');
  DWORD size = static_cast<DWORD>(buffer.size());
  DWORD type = 0;
  LSTATUS status = RegQueryValueEx(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return std::string();
  // The size now holds the bytes stored, with a terminator if there was one. Cutting at the first
  // zero byte gives the same text with or without it.
  buffer.resize(std::min<size_t>(size, buffer.size()));
  size_t end = buffer.find('\0');
  if (end != std::string::npos) buffer.resize(end);
  return buffer;
}

void ParseSwitches(ProcessSettings& settings, const std::vector<std::string>& tokens) {
  settings.startupWarnings.clear();
  {
    // The defaults a new registry is given here are written in one go.
    win32::RegistryBatch seeding;
    settings.servicePort = StoredPort(settings, "LocalServicePort", ServerString(IDS_SERVICE_PORT_NAME),
                                      kDefaultServicePort);
    settings.webPort = StoredPort(settings, "LocalWebPort", ServerString(IDS_WEB_PORT_NAME), kDefaultWebPort);
    DWORD webService = ReadServerDword("WebService", 0);
    // All ones counts as off, like 0; any other stored value turns the web service on.
    settings.webService = webService != 0 && webService != 0xFFFFFFFFu;
    settings.autoStartup = ReadServerDword("LocalServiceAutoStartup", 0) == 1;
    settings.webRootSetting = ReadServerString("LocalWebRoot");
  }

  // Tokens are taken in order, so the last of two equal switches wins. A token that matches no
  // switch is passed over without a warning.
  for (const std::string& token : tokens) {
    if (EqualsIgnoringCase(token, "-install")) settings.install = true;
    else if (EqualsIgnoringCase(token, "-remove")) settings.remove = true;
    else if (EqualsIgnoringCase(token, "-stop")) settings.stop = true;
    else if (EqualsIgnoringCase(token, "-alone")) settings.standAlone = true;
    else if (EqualsIgnoringCase(token, "-debug")) settings.debug = true;
    else if (EqualsIgnoringCase(token, "-webservice")) settings.webService = true;
    else if (StartsWithIgnoringCase(token, "-webroot:")) settings.webRootSetting = token.substr(9);
    else if (StartsWithIgnoringCase(token, "-webport:") || StartsWithIgnoringCase(token, "-serviceport:")) {
      bool web = StartsWithIgnoringCase(token, "-webport:");
      WORD& port = web ? settings.webPort : settings.servicePort;
      // The offsets are the prefix lengths: "-webport:" has 9 characters and "-serviceport:" 13,
      // so "-webport:8080" yields "8080". After a refusal the warning names the port that stays in
      // force.
      if (!ParsePort(token.substr(web ? 9 : 13), &port)) {
        settings.startupWarnings.push_back(FormatServerString(IDS_BAD_SWITCH_PORT, token.c_str(), unsigned{port}));
      }
    }
  }
  // Checked after the tokens so that it covers a root from either source. 259 characters pass; 260
  // clear the setting, and DeriveFolders then falls back to its own web folder.
  if (settings.webRootSetting.size() > kMaxWebRoot) {
    settings.webRootSetting.clear();
    settings.startupWarnings.push_back(ServerString(IDS_WEB_ROOT_TOO_LONG));
  }
}

void DeriveFolders(ProcessSettings& settings, const std::string& programPath) {
  const char* override = std::getenv("QEL_SERVER_DIR");
  std::string programFolder = win32::PathParent(programPath, win32::Separators::kSlash);
  std::string programName = win32::PathName(programPath, win32::Separators::kSlash);
  // An override that is set but empty counts as unset. Trailing separators are dropped,
  // "/srv/qel//" becoming "/srv/qel", but a lone "/" is kept.
  std::string folder = override != nullptr && override[0] != '\0' ? std::string(override) : programFolder;
  while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
  settings.serverFolder = folder;
  size_t dot = programName.find_last_of('.');
  // Only the last extension goes: "server.exe" becomes "server", while a name whose only dot comes
  // first stays whole.
  if (dot != std::string::npos && dot > 0) programName.resize(dot);
  settings.logPath = folder + "/" + programName + ".log";
  settings.backgroundsFolder = folder + "/backgrounds";
  settings.webFolder = settings.webRootSetting.empty() ? folder + "/web" : settings.webRootSetting;
}

// ---- Text log ----------------------------------------------------------------------

bool DescribeOS(std::string* text) {
  struct utsname names;
  if (uname(&names) != 0) return false;
  std::string pretty;
  std::ifstream release("/etc/os-release");
  std::string line;
  while (std::getline(release, line)) {
    if (line.compare(0, 12, "PRETTY_NAME=") == 0) {
      pretty = line.substr(12);
      // The value may be quoted: "PRETTY_NAME=" is 12 characters, and the rest loses its first and
      // last character when it opens with a quote. Without the file or the entry the text holds
      // only what uname gives.
      if (pretty.size() >= 2 && (pretty.front() == '"' || pretty.front() == '\''))
        pretty = pretty.substr(1, pretty.size() - 2);
    }
  }
  std::string out;
  if (!pretty.empty()) out = pretty + " ";
  out += std::string(names.sysname) + " " + names.release + " (" + names.machine + ")";
  *text = out;
  return true;
}

std::string ServerLogHeader(const ProcessSettings& settings) {
  std::string out;
  char line[512];
  out += "Tamix Foundation Class - Network Server\n";
  std::snprintf(line, sizeof line, "Version: %s\n", "4.60.00.1214");
  out += line;
  std::string os;
  if (DescribeOS(&os)) out += "O.S.:\n    " + OneLogLine(os.c_str()) + "\n";
  MEMORYSTATUSEX memory{};
  // The call requires the structure's size to be filled in beforehand.
  memory.dwLength = sizeof memory;
  GlobalMemoryStatusEx(&memory);
  std::snprintf(line, sizeof line, "    %ld total Kbytes of physical memory\n",
                static_cast<long>(memory.ullTotalPhys / 1024));
  out += line;
  out += "Parameters:\n";
  auto parameter = [&out, &line](const char* name, const std::string& value) {
    // The name is padded or cut to 30 characters, so the values line up. They are appended
    // separately and so are not bound by the 512-byte buffer.
    std::snprintf(line, sizeof line, "    %-30.30s", name);
    out += line;
    // A value (the web root comes from the command line) stays on its line.
    out += OneLogLine(value.c_str());
    out += "\n";
  };
  parameter("web port:", std::to_string(settings.webPort));
  parameter("service port:", std::to_string(settings.servicePort));
  parameter("broadcast port:", std::to_string(kBroadcastPort) + " (UDP)");
  // This is the setting, not the derived folder, so it is blank when the default web folder is in
  // use.
  parameter("web root:", settings.webRootSetting);
  parameter("Automatic startup:", settings.autoStartup ? "true" : "false");
  out += "\n\nLog messages:\n=============\n\n";
  return out;
}

bool WriteServerLog(const char* text, ServerLogMode mode) {
  // Held for the whole call, so that a time stamp and its text are not split by another thread's
  // line.
  std::lock_guard<std::mutex> lock(g_logLock);
  if (mode == ServerLogMode::Header) {
    // A second Header call starts over: the open file is closed and the one at logPath is emptied.
    if (g_logFile != nullptr) std::fclose(g_logFile);
    g_logFile = nullptr;
    // Readable by the owner's group, by nobody else, whatever the umask.
    int fd = open(Process().logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kServerFileMode);
    if (fd < 0) return false;
    g_logFile = fdopen(fd, "w");
    if (g_logFile == nullptr) {
      // fdopen takes over the descriptor only when it succeeds; after a failure it still has to be
      // closed here.
      close(fd);
      return false;
    }
    std::string header = ServerLogHeader(Process());
    std::fputs(header.c_str(), g_logFile);
    std::fflush(g_logFile);
    return true;
  }
  if (g_logFile == nullptr || text == nullptr) return false;
  if (mode == ServerLogMode::Line) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // tm_mon counts from 0 and tm_year from 1900, hence the additions.
    std::fprintf(g_logFile, "%02d/%02d/%04d %02d:%02d:%02d  ", local.tm_mon + 1, local.tm_mday, local.tm_year + 1900,
                 local.tm_hour, local.tm_min, local.tm_sec);
  } else {
    std::fputs("                       ", g_logFile);
  }
  std::fputs(OneLogLine(text).c_str(), g_logFile);
  std::fputc('\n', g_logFile);
  std::fflush(g_logFile);
  return true;
}

// Later lines are refused with false until a Header call opens the log again.
void CloseServerLog() {
  std::lock_guard<std::mutex> lock(g_logLock);
  if (g_logFile != nullptr) std::fclose(g_logFile);
  g_logFile = nullptr;
}

void ReportSystemEvent(WORD type, const char* text) {
  HANDLE source = RegisterEventSource(nullptr, ServerTitle);
  // Without an event source the text is dropped, and the caller is not told.
  if (source == nullptr) return;
  LPCSTR strings[] = {text};
  ReportEvent(source, type, 0, 0, nullptr, 1, 0, strings, nullptr);
  DeregisterEventSource(source);
}
