// CConfig: numeric and text settings, registry access, message log and job
// history.
#include "config.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>

#include "core/event.h"
#include "process_settings.h"
#include "server_strings.h"
#include "text_convert.h"
#include "win32/byte_order.h"

std::atomic<LONG> ImageCheckState{0};

namespace {

// Limit of the in-memory list only. AppendLogEntry drops the oldest entry from memory beyond it,
// while the log file keeps every line it was given.
constexpr size_t kMaxLogEntries = 100;
// Entries reserved at a time. With 1000 entries held and the vector full, the next one makes room
// for 2000.
constexpr size_t kHistoryBlock = 1000;
constexpr size_t kTextBuffer = 10000;

// One row per setting: its number, which is also its index in m_values, its registry value name,
// and the default used when the registry gives none. The numbers have gaps, so a row is found by
// searching for its number, not by its position.
constexpr ConfigValueInfo kValues[] = {
    {1, "audioSpeed", 0},
    {2, "dataSpeed", 0},
    {3, "acceptJob", 1},
    {4, "enableMastering", 1},
    {5, "maxCD", 0},
    {6, "maxDVD", 0},
    {7, "maxConn", 128},
    {8, "maxFailPerJob", 0},
    {9, "maxFailPerRecorder", 0},
    {10, "maxQueue", 0},
    {11, "printFlags", 0},
    {12, "testMode", 0},
    {13, "timeoutWEB", 0},
    {14, "cacheDisk", 2},
    {15, "eraseRewritable", 1},
    {16, "eraseQuickMode", 1},
    {17, "burnProof", 1},
    {18, "diskArray", 0},
    // Logins are required unless an operator switches them off: a server
    // nobody configured must not make every client an operator.
    {19, "identification", 1},
    {20, "DVDSpeed", 0},
    {21, "writeCapability", 0},
    {22, "resolveIPAddress", 0},
    {23, "ignoreVerify", 0},
    {30, "userAcceptMaxCopies", 1},
    {31, "userMaxRecorders", 1},
    {32, "userCDAccept", 1},
    {33, "userDVDAccept", 0},
    {34, "userSpeedAccept", 0},
    {35, "userMaxJobInQueue", 3},
    {36, "userAcceptCDDA", 1},
    {40, "superAcceptMaxCopies", 0},
    {41, "superMaxRecorders", 0},
    {42, "superCDAccept", 1},
    {43, "superDVDAccept", 1},
    {44, "superSpeedAccept", 1},
    {45, "superMaxJobInQueue", 0},
    {46, "superAcceptCDDA", 1},
};

// Load order of the values after maxQueue and maxConn.
constexpr int kLoadOrder[] = {5,  6,  22, 1,  2,  20, 3, 4,  23, 40, 41, 42, 43, 44, 45, 46, 30, 31,
                              32, 33, 34, 35, 36, 8,  9, 12, 17, 21, 19, 15, 16, 13, 14, 11, 18};

// Simple changes: accepted range and the texts.
struct SimpleRule {
  int number;
  // When set, a negative value is refused with the refusal text and nothing is stored. Such a row
  // therefore needs a refusal text other than 0.
  bool nonNegative;
  UINT success;
  UINT successForZero;  // 0: none
  UINT refusal;         // 0: never refused
};

// Settings that need no more than a sign check. Row {1, true, 35, 133, 36} means that SetValue(1,
// 8) stores 8 and logs text 35, SetValue(1, 0) stores 0 and logs text 133, and SetValue(1, -1)
// logs text 36 and stores nothing. A setting listed here never reaches the switch in SetValue, so
// a special case added there for the same number would have no effect.
constexpr SimpleRule kSimpleRules[] = {
    {1, true, 35, 133, 36}, {2, true, 37, 134, 38}, {3, false, 39, 0, 0},  {4, false, 40, 0, 0},
    {5, true, 31, 0, 32},   {6, true, 33, 0, 34},   {8, true, 59, 0, 60},  {9, true, 61, 0, 62},
    {12, false, 63, 0, 0},  {15, false, 65, 0, 0},  {16, false, 66, 0, 0}, {17, false, 64, 0, 0},
    {19, false, 85, 0, 0},  {23, false, 174, 0, 0}, {30, true, 51, 0, 50}, {31, true, 53, 0, 52},
    {32, false, 54, 0, 0},  {33, false, 55, 0, 0},  {34, false, 56, 0, 0}, {35, true, 57, 0, 58},
    {36, false, 183, 0, 0}, {40, true, 42, 0, 41},  {41, true, 44, 0, 43}, {42, false, 45, 0, 0},
    {43, false, 46, 0, 0},  {44, false, 47, 0, 0},  {45, true, 48, 0, 49}, {46, false, 184, 0, 0},
};

// Guards the two hooks below and nothing else. It is held only to replace or copy a hook, never
// while one runs: the mutex is not recursive, so a hook that set a new hook under it would
// deadlock.
std::mutex g_hooksLock;
std::function<bool(const char*, std::string*)> g_hostLookup;
std::function<std::vector<std::string>()> g_printerEnumerator;

// Copies at most `max` bytes and never half a UTF-8 sequence.
void CopyCut(char* out, size_t outSize, const char* text, size_t max) { CopyTextCut(out, outSize, text, max); }

// Number of characters of a UTF-8 text (continuation bytes not counted).
size_t CharacterCount(const char* text) {
  size_t count = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
    // Continuation bytes have the form 10xxxxxx. The two bytes C3 A9 of "é" count once: C3 masks
    // to C0 and is counted, A9 masks to 80 and is not.
    if ((*p & 0xC0) != 0x80) ++count;
  }
  return count;
}

std::string FolderJoin(const std::string& folder, const char* name) {
  if (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) return folder + name;
  return folder + "/" + name;
}

// Opens the server key, or the key of one writer below its Recorders subkey when writer is not
// null. With create false a key that does not exist gives null. The caller closes the handle it
// gets.
HKEY OpenServerKey(const char* writer, bool create) {
  std::string path = kServerKey;
  if (writer != nullptr) {
    path += "\\Recorders\\";
    path += writer;
  }
  HKEY key = nullptr;
  LSTATUS status = create ? RegCreateKeyEx(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                           KEY_ALL_ACCESS, nullptr, &key, nullptr)
                          : RegOpenKeyEx(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_ALL_ACCESS, &key);
  return status == ERROR_SUCCESS ? key : nullptr;
}

// Reads a text value of the server key with the 10,000-byte buffer; missing
// or longer values read as empty.
std::string ReadText(const char* valueName) {
  HKEY key = OpenServerKey(nullptr, true);
  if (key == nullptr) return std::string();
  std::string buffer(kTextBuffer, '\0');
  DWORD size = static_cast<DWORD>(buffer.size());
  DWORD type = 0;
  LSTATUS status = RegQueryValueEx(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return std::string();
  // The size now holds the stored byte count, which includes the terminator WriteSettingText
  // stores: "abc" comes back as 4 bytes. The cut at the first NUL below removes it, and also copes
  // with text stored without one.
  buffer.resize(std::min<size_t>(size, buffer.size()));
  size_t end = buffer.find('\0');
  if (end != std::string::npos) buffer.resize(end);
  return buffer;
}

// Opens a log file for appending; a new file is made with the server's file
// mode whatever the umask.
FILE* OpenForAppend(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kServerFileMode);
  if (fd < 0) return nullptr;
  FILE* file = fdopen(fd, "a");
  // fdopen takes over the descriptor only when it succeeds, so on failure it has to be closed here
  // or it would leak.
  if (file == nullptr) close(fd);
  return file;
}

bool IsPrivateAddress(const char* address) {
  unsigned a = 0, b = 0;
  if (std::sscanf(address, "%u.%u", &a, &b) != 2) return false;
  return a == 10 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168);
}

bool ReverseLookup(const char* address, std::string* name) {
  sockaddr_in in{};
  in.sin_family = AF_INET;
  if (inet_pton(AF_INET, address, &in.sin_addr) != 1) return false;
  char host[NI_MAXHOST];
  // NI_NAMEREQD makes the call fail when the address has no name. Without it the numeric address
  // would come back as the name, and the log would show the address twice.
  if (getnameinfo(reinterpret_cast<sockaddr*>(&in), sizeof in, host, sizeof host, nullptr, 0, NI_NAMEREQD) != 0) {
    return false;
  }
  *name = host;
  return true;
}

// Reads one decimal number and moves p behind its last digit, so that calls can be chained along a
// line. What follows the digits is not looked at. On failure p may already have moved and the
// value is left untouched.
bool ParseUnsigned32(const char*& p, DWORD* value) {
  while (*p == ' ' || *p == '\t') ++p;
  if (*p < '0' || *p > '9') return false;
  unsigned long long v = 0;
  while (*p >= '0' && *p <= '9') {
    v = v * 10 + static_cast<unsigned>(*p - '0');
    // Checked after each digit, so v never exceeds 32 bits before the next multiplication and the
    // 64-bit sum cannot wrap. 4294967295 passes; 4294967296 fails at its last digit.
    if (v > 0xFFFFFFFFull) return false;
    ++p;
  }
  *value = static_cast<DWORD>(v);
  return true;
}

bool ParseSigned32(const char*& p, LONG* value) {
  while (*p == ' ' || *p == '\t') ++p;
  bool negative = *p == '-';
  if (negative) ++p;
  DWORD magnitude = 0;
  if (!ParseUnsigned32(p, &magnitude)) return false;
  // The sign is applied in 64 bits, because the magnitude 2147483648 is valid only when negative.
  // The range check that follows lets -2147483648 through and refuses 2147483648.
  long long v = negative ? -static_cast<long long>(magnitude) : static_cast<long long>(magnitude);
  if (v < INT32_MIN || v > INT32_MAX) return false;
  *value = static_cast<LONG>(v);
  return true;
}

}  // namespace

// Returns the row of a setting, or null for a number that is not in the table. GetValue and
// SetValue rely on the null to keep unknown numbers from being used as an index into m_values.
const ConfigValueInfo* FindConfigValue(int number) {
  for (const ConfigValueInfo& info : kValues) {
    if (info.number == number) return &info;
  }
  return nullptr;
}

// Replaces the first character of the path in place, so "C:\x" with index 3 becomes "D:\x". A null
// or empty path is returned unchanged. The index is not checked here; the caller keeps it within 0
// to 25.
char* SetDriveLetter(char* path, int driveIndex) {
  if (path != nullptr && path[0] != '\0') path[0] = static_cast<char>('A' + driveIndex);
  return path;
}

// ---- Construction ----------------------------------------------------------------------

CConfig::CConfig(const char* serverFolder) : m_serverFolder(serverFolder != nullptr ? serverFolder : "") {
  // Until a setting is loaded its slot reads as all ones, the same answer GetValue gives for an
  // unknown number.
  for (auto& value : m_values) value.store(0xFFFFFFFFu);
  m_backgroundsFolder = FolderJoin(m_serverFolder, "backgrounds");
  m_jobLogPath = FolderJoin(m_serverFolder, "qelns_jobs.log");
  m_historyPath = FolderJoin(m_serverFolder, "qelns_jobshistory.txt");
  // Needs m_historyPath, which is set just above.
  LoadHistory();

  m_allowHosts = ReadText("allowHosts");
  m_allowSHosts = ReadText("allowSHosts");
  m_allowOHosts = ReadText("allowOHosts");
  m_denyHosts = ReadText("denyHosts");
  m_allowUsers = ReadText("allowUsers");
  m_allowSUsers = ReadText("allowSUsers");
  m_allowOUsers = ReadText("allowOUsers");
  // The built-in operator account for an empty operator list is created
  // here by the user management (with m_seeding set).
  m_backgroundImage = ReadText("backgroundImage");
  m_printer = ReadText("printer");
  m_serverName = ReadText("serverName");
  m_serverLocation = ReadText("serverLocation");

  DWORD maxQueue = ReadSetting(nullptr, "maxQueue", 0);
  // A stored 0 means no limit and is held in memory as the largest DWORD. SetValue makes the same
  // translation, so the setting reads the same after a restart.
  m_values[CFG_MAX_QUEUE].store(maxQueue == 0 ? 0xFFFFFFFFu : maxQueue);
  DWORD maxConn = ReadSetting(nullptr, "maxConn", 128);
  // A limit outside 1 to 128 is replaced by 128 and written back, so the registry agrees with the
  // value in use. A stored 0 or 500 both become 128.
  if (maxConn == 0 || maxConn > 128) {
    maxConn = 128;
    WriteSetting(nullptr, "maxConn", maxConn);
  }
  m_values[CFG_MAX_CONN].store(maxConn);
  // Has to come before the check of the background image below. That check can log, and logging
  // reads the resolveIPAddress setting; a slot still holding all ones would count as switched on
  // and choose the wider log columns.
  for (int number : kLoadOrder) LoadValue(number);
  // The stored name passes the check of the setter too: a name edited into
  // the registry must not lead the label printing out of its folder.
  if (!IsBackgroundImageName(m_backgroundImage)) {
    LogFormatted(LogWarning, 77, m_backgroundImage.c_str());
    m_backgroundImage.clear();
  }
}

void CConfig::LoadValue(int number) {
  const ConfigValueInfo* info = FindConfigValue(number);
  // The row is used without a null check, so each number in kLoadOrder must also be in kValues.
  m_values[number].store(ReadSetting(nullptr, info->name, info->defaultValue));
}

// Frees the log entries, which the list owns. No lock is taken, so no other thread may still be
// using the object.
CConfig::~CConfig() {
  MessageLogEntry* entry = m_logHead;
  while (entry != nullptr) {
    MessageLogEntry* next = entry->next;
    delete entry;
    entry = next;
  }
  m_logHead = m_logTail = nullptr;
}

// ---- Registry --------------------------------------------------------------------------

DWORD CConfig::ReadSetting(const char* writer, const char* valueName, DWORD defaultValue) {
  // Reading opens the key with create set, so asking for a setting of a writer without a key makes
  // that key. WriteSetting does not create keys and returns ERROR_FILE_NOT_FOUND in that case.
  HKEY key = OpenServerKey(writer, true);
  // A registry that cannot be read gives the defaults, never all ones.
  if (key == nullptr) return defaultValue;
  // A value too long for four bytes is not a number of ours: it reads as
  // the default and is left as it is.
  DWORD value = ReadOrSeedDword(key, valueName, defaultValue);
  RegCloseKey(key);
  return value;
}

LONG CConfig::WriteSetting(const char* writer, const char* valueName, DWORD value) {
  HKEY key = OpenServerKey(writer, false);
  if (key == nullptr) return ERROR_FILE_NOT_FOUND;
  BYTE bytes[4];
  // REG_DWORD data is little-endian, so the bytes are laid out explicitly instead of copying the
  // value in the byte order of the host.
  win32::PutLe32(bytes, value);
  LONG status = RegSetValueEx(key, valueName, 0, REG_DWORD, bytes, sizeof bytes);
  RegCloseKey(key);
  return status;
}

LONG CConfig::WriteSettingText(const char* valueName, const char* text) {
  HKEY key = OpenServerKey(nullptr, false);
  if (key == nullptr) return ERROR_FILE_NOT_FOUND;
  const char* value = text != nullptr ? text : "";
  // The length includes the terminating NUL, as REG_SZ data should. A null text is stored as an
  // empty one.
  LONG status = RegSetValueEx(key, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                              static_cast<DWORD>(std::strlen(value) + 1));
  RegCloseKey(key);
  return status;
}

std::string CConfig::ReadSettingText(const char* valueName) { return ReadText(valueName); }

// ---- Numeric settings ------------------------------------------------------------------

DWORD CConfig::GetValue(int number) const {
  if (FindConfigValue(number) == nullptr) return 0xFFFFFFFFu;
  return m_values[number].load(std::memory_order_relaxed);
}

namespace {
// Kept per thread, so that a request handled on one thread does not put its operator's name on log
// entries made by another.
thread_local bool t_acting = false;
thread_local std::string t_actingUser, t_actingAddress;
}  // namespace

// Marks the current thread as acting for an operator for as long as the object lives; LogFormatted
// picks up the user and address from it. Scopes on one thread must not be nested, because the
// destructor clears the state instead of restoring an outer one.
ActingOperator::ActingOperator(const std::string& user, const std::string& address) {
  t_acting = true;
  t_actingUser = user;
  t_actingAddress = address;
}

ActingOperator::~ActingOperator() {
  t_acting = false;
  t_actingUser.clear();
  t_actingAddress.clear();
}

const std::string& ActingOperator::User() { return t_actingUser; }
const std::string& ActingOperator::Address() { return t_actingAddress; }
bool ActingOperator::Active() { return t_acting; }

// Formats a server string with the arguments and logs the result. The arguments must match the
// placeholders of that string in type and order, since the compiler cannot check them against a
// text looked up at run time. Text beyond 511 bytes is cut here, and AddLogEntry then keeps at
// most 150.
void CConfig::LogFormatted(DWORD type, UINT stringId, ...) {
  const char* format = ServerString(stringId);
  char text[512];
  va_list args;
  va_start(args, stringId);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // A change made on an operator's request names who asked and from where.
  if (ActingOperator::Active()) {
    std::string user = ActingOperator::User().empty() ? ServerString(IDS_OPERATOR_USER) : ActingOperator::User();
    AddLogEntry(text, type, user.c_str(), ActingOperator::Address().c_str());
    return;
  }
  AddLogEntry(text, type, "<OPERATOR>", "");
}

bool CConfig::IsFixedDrive(int driveIndex) {
  if (driveIndex < 0 || driveIndex > 25) return false;
  // The server's own disk is drive C: on this system: the work folders live
  // below the server folder, on whatever file system holds it.
  if (driveIndex == 2) return true;
  // Builds a drive root such as "D:\" for index 3.
  char root[4] = {static_cast<char>('A' + driveIndex), ':', '\\', '\0'};
  return GetDriveType(root) == DRIVE_FIXED;
}

// Checks a new value, stores it in memory and in the registry, and logs the outcome. Settings with
// a row in kSimpleRules are finished in the loop; the others have a case in the switch. FALSE
// means that nothing was changed: the number is unknown, the value was refused, or it is the
// resolveIPAddress setting, which cannot be changed through this method.
BOOL CConfig::SetValue(int number, LONG value) {
  const ConfigValueInfo* info = FindConfigValue(number);
  if (info == nullptr || number == CFG_RESOLVE_IP_ADDRESS) return FALSE;
  // Takes two values because memory and registry can differ: maxQueue 0 is kept as all ones in
  // memory and as 0 in the registry.
  auto store = [this, info, number](DWORD memory, DWORD stored) {
    m_values[number].store(memory);
    WriteSetting(nullptr, info->name, stored);
  };
  for (const SimpleRule& rule : kSimpleRules) {
    if (rule.number != number) continue;
    if (rule.nonNegative && value < 0) {
      LogFormatted(LogWarning, rule.refusal, static_cast<int>(value));
      return FALSE;
    }
    store(static_cast<DWORD>(value), static_cast<DWORD>(value));
    if (value == 0 && rule.successForZero != 0) LogFormatted(LogInformation, rule.successForZero);
    else LogFormatted(LogInformation, rule.success, static_cast<int>(value));
    return TRUE;
  }
  switch (number) {
    case CFG_MAX_CONN:
      if (value < 1 || value > 128) {
        LogFormatted(LogWarning, 28, static_cast<int>(value));
        return FALSE;
      }
      store(static_cast<DWORD>(value), static_cast<DWORD>(value));
      LogFormatted(LogInformation, 27, static_cast<int>(value));
      return TRUE;
    case CFG_MAX_QUEUE:
      store(value == 0 ? 0xFFFFFFFFu : static_cast<DWORD>(value), static_cast<DWORD>(value));
      LogFormatted(LogInformation, value == 0 ? 163 : 29, static_cast<int>(value));
      return TRUE;
    case CFG_PRINT_FLAGS: {
      DWORD before = m_values[number].load();
      store(static_cast<DWORD>(value), static_cast<DWORD>(value));
      // The XOR leaves the bits that differ from the old value. Only the lowest changed one among
      // bits 0 to 3 is logged, with its new state: going from 1 to 3 gives changed = 2, so text 73
      // is logged with 1. All bits are stored, whether logged or not.
      DWORD changed = before ^ static_cast<DWORD>(value);
      for (int bit = 0; bit < 4; ++bit) {
        if (changed & (1u << bit)) {
          LogFormatted(LogInformation, 72 + bit, static_cast<int>((static_cast<DWORD>(value) >> bit) & 1u));
          break;
        }
      }
      return TRUE;
    }
    case CFG_TIMEOUT_WEB: {
      // A negative timeout is not refused but stored as 0, and the log shows the 0.
      LONG stored = value < 0 ? 0 : value;
      store(static_cast<DWORD>(stored), static_cast<DWORD>(stored));
      LogFormatted(LogInformation, 67, static_cast<int>(stored));
      return TRUE;
    }
    case CFG_CACHE_DISK: {
      // The letter is needed by both log texts. An index outside 0 to 25 has no letter, so 'A'
      // stands in for it here and is replaced by '?' before the refusal is logged.
      char letter = static_cast<char>('A' + (value >= 0 && value <= 25 ? value : 0));
      if (value < 0 || value > 25 || !IsFixedDrive(value)) {
        if (value < 0 || value > 25) letter = '?';
        LogFormatted(LogWarning, 69, letter);
        return FALSE;
      }
      store(static_cast<DWORD>(value), static_cast<DWORD>(value));
      LogFormatted(LogInformation, 68, letter);
      return TRUE;
    }
    case CFG_DISK_ARRAY: {
      store(static_cast<DWORD>(value), static_cast<DWORD>(value));
      std::string letters;
      // Each bit stands for one drive letter: the value 5 has bits 0 and 2 set and is logged as
      // "A: C: ".
      for (int bit = 0; bit < 26; ++bit) {
        if (static_cast<DWORD>(value) & (1u << bit)) {
          letters += static_cast<char>('A' + bit);
          letters += ": ";
        }
      }
      LogFormatted(LogInformation, 84, letters.c_str());
      return TRUE;
    }
    case CFG_DVD_SPEED: {
      char text[16];
      // Formed before the range check because the refusal shows it too. The value 3 is shown by a
      // server string instead of its number.
      if (value == 3) std::snprintf(text, sizeof text, "%s", ServerString(151));
      else std::snprintf(text, sizeof text, "%d", static_cast<int>(value));
      if (value < 0) {
        LogFormatted(LogWarning, 126, text);
        return FALSE;
      }
      store(static_cast<DWORD>(value), static_cast<DWORD>(value));
      if (value == 0) LogFormatted(LogInformation, 135);
      else LogFormatted(LogInformation, 125, text);
      return TRUE;
    }
    case CFG_WRITE_CAPABILITY:
      store(static_cast<DWORD>(value), static_cast<DWORD>(value));
      LogFormatted(LogInformation, 161);
      return TRUE;
    default: return FALSE;
  }
}

// ---- Text settings ---------------------------------------------------------------------

bool CConfig::IsBackgroundImageName(const std::string& name) const {
  // An empty name is valid and means that no image is set; this is how the setting is cleared.
  if (name.empty()) return true;
  // Only a plain file name inside the backgrounds folder: a name with a
  // folder part would reach files elsewhere.
  if (name.find_first_of("/\\") != std::string::npos || name == "." || name == "..") return false;
  struct stat st;
  std::string path = m_backgroundsFolder + "/" + name;
  // A name that does not exist, or that belongs to a folder, is refused. The answer holds only for
  // the moment of the call, since the file can be removed later.
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void CConfig::SetBackgroundImage(const char* fileName) {
  std::string name = fileName != nullptr ? fileName : "";
  bool accepted = IsBackgroundImageName(name);
  if (!accepted) {
    LogFormatted(LogWarning, 77, name.c_str());
    return;
  }
  {
    // The lock covers only the member that the getter reads. The registry write and the log entry
    // follow after it is released.
    std::lock_guard<std::recursive_mutex> guard(SettingsLock);
    m_backgroundImage = name;
  }
  WriteSettingText("backgroundImage", name.c_str());
  LogFormatted(LogInformation, 76, name.c_str());
}

void CConfig::SetPrinterEnumerator(std::function<std::vector<std::string>()> enumerate) {
  std::lock_guard<std::mutex> lock(g_hooksLock);
  g_printerEnumerator = std::move(enumerate);
}

std::vector<std::string> CConfig::EnumeratePrinters() {
  // The hook is copied under the lock and called after its release, so a slow enumeration does not
  // block other users of the hooks. Without a hook the list is empty.
  std::function<std::vector<std::string>()> enumerate;
  {
    std::lock_guard<std::mutex> lock(g_hooksLock);
    enumerate = g_printerEnumerator;
  }
  return enumerate ? enumerate() : std::vector<std::string>{};
}

void CConfig::SetPrinter(const char* printerName) {
  std::string name = printerName != nullptr ? printerName : "";
  // An empty name clears the printer and needs no check. Any other name must match an enumerated
  // printer exactly, including case, so without an enumerator each of them is refused.
  bool accepted = name.empty();
  if (!accepted) {
    std::function<std::vector<std::string>()> enumerate;
    {
      std::lock_guard<std::mutex> lock(g_hooksLock);
      enumerate = g_printerEnumerator;
    }
    if (enumerate) {
      for (const std::string& printer : enumerate()) {
        if (printer == name) accepted = true;
      }
    }
  }
  if (!accepted) {
    LogFormatted(LogWarning, 79, name.c_str());
    return;
  }
  {
    std::lock_guard<std::recursive_mutex> guard(SettingsLock);
    m_printer = name;
  }
  WriteSettingText("printer", name.c_str());
  LogFormatted(LogInformation, 78, name.c_str());
}

void CConfig::SetServerName(const char* text) {
  const char* name = text != nullptr ? text : "";
  // The limit counts characters, not bytes: 50 letters "é" take 100 bytes and are still accepted.
  if (CharacterCount(name) > 50) {
    LogFormatted(LogWarning, 81, name);
    return;
  }
  {
    std::lock_guard<std::recursive_mutex> guard(SettingsLock);
    m_serverName = name;
  }
  WriteSettingText("serverName", name);
  LogFormatted(LogInformation, 80, name);
}

void CConfig::SetServerLocation(const char* text) {
  const char* location = text != nullptr ? text : "";
  if (CharacterCount(location) > 80) {
    LogFormatted(LogWarning, 132, location);
    return;
  }
  {
    std::lock_guard<std::recursive_mutex> guard(SettingsLock);
    m_serverLocation = location;
  }
  WriteSettingText("serverLocation", location);
  LogFormatted(LogInformation, 131, location);
}

CString CConfig::GetBackgroundImage() {
  std::lock_guard<std::recursive_mutex> guard(SettingsLock);
  CString text(m_backgroundImage.c_str());
  return text;
}

CString CConfig::GetPrinter() {
  std::lock_guard<std::recursive_mutex> guard(SettingsLock);
  CString text(m_printer.c_str());
  return text;
}

CString CConfig::GetServerName() {
  std::lock_guard<std::recursive_mutex> guard(SettingsLock);
  // The default is supplied on reading and never stored, so an unset name stays empty in the
  // member and in the registry.
  CString text(m_serverName.empty() ? ServerString(IDS_DEFAULT_SERVER_NAME) : m_serverName.c_str());
  return text;
}

CString CConfig::GetServerLocation() {
  std::lock_guard<std::recursive_mutex> guard(SettingsLock);
  CString text(m_serverLocation.empty() ? ServerString(IDS_UNKNOWN_LOCATION) : m_serverLocation.c_str());
  return text;
}

// Returns a pointer to the member itself, not a copy. The caller must hold SettingsLock for as
// long as it uses the pointer. A null or unknown name gives null.
std::string* CConfig::ListByName(const char* valueName) {
  struct Named {
    const char* name;
    std::string CConfig::*member;
  };
  static const Named kLists[] = {
      {"allowHosts", &CConfig::m_allowHosts},   {"allowSHosts", &CConfig::m_allowSHosts},
      {"allowOHosts", &CConfig::m_allowOHosts}, {"denyHosts", &CConfig::m_denyHosts},
      {"allowUsers", &CConfig::m_allowUsers},   {"allowSUsers", &CConfig::m_allowSUsers},
      {"allowOUsers", &CConfig::m_allowOUsers},
  };
  for (const Named& list : kLists) {
    if (valueName != nullptr && std::strcmp(list.name, valueName) == 0) return &(this->*list.member);
  }
  return nullptr;
}

std::string CConfig::ListText(const char* valueName) {
  std::lock_guard<std::recursive_mutex> guard(SettingsLock);
  std::string* list = ListByName(valueName);
  // The copy is made while the lock is held, so the caller may use it freely afterwards. An
  // unknown list name reads as an empty list.
  return list != nullptr ? *list : std::string();
}

// ---- Login checks ----------------------------------------------------------------------
// With logins switched off every client is an operator. The list checks
// come with the user and host management; until then a server that asks
// for logins admits nobody.

DWORD CConfig::ClassOfUser(const char*) { return GetValue(CFG_IDENTIFICATION) == 0 ? 3 : 0; }
DWORD CConfig::ClassOfHost(const char*) { return GetValue(CFG_IDENTIFICATION) == 0 ? 3 : 0; }
BOOL CConfig::IsHostAllowed(const char*) { return GetValue(CFG_IDENTIFICATION) == 0 ? TRUE : FALSE; }
BOOL CConfig::IsHostNotDenied(const char*) { return GetValue(CFG_IDENTIFICATION) == 0 ? TRUE : FALSE; }
BOOL CConfig::CheckPassword(const char*, const char*) { return GetValue(CFG_IDENTIFICATION) == 0 ? TRUE : FALSE; }

// ---- Message log -----------------------------------------------------------------------

void CConfig::SetHostNameLookup(std::function<bool(const char*, std::string*)> lookup) {
  std::lock_guard<std::mutex> lock(g_hooksLock);
  g_hostLookup = std::move(lookup);
}

// Writes a name for a private address to the output, which must have room for 81 bytes. For other
// addresses, or when no name is found, the output is left as it was. The lookup set by
// SetHostNameLookup replaces the system's reverse lookup completely: if it finds nothing, the
// system is not asked.
void CConfig::ResolveHostName(const char* address, char* output) {
  if (address == nullptr || output == nullptr || !IsPrivateAddress(address)) return;
  std::function<bool(const char*, std::string*)> lookup;
  {
    std::lock_guard<std::mutex> lock(g_hooksLock);
    lookup = g_hostLookup;
  }
  std::string name;
  bool found = lookup ? lookup(address, &name) : ReverseLookup(address, &name);
  if (found) CopyCut(output, 81, name.c_str(), 80);
}

// Builds an entry and hands it to AppendLogEntry, which takes ownership. Texts are cut to the
// sizes of the entry: 150 bytes of text, 15 of user and 15 of address, which is the length of the
// longest dotted IPv4 address. When memory runs out the message is dropped. The name lookup can be
// slow and is done here, before AppendLogEntry takes SettingsLock.
void CConfig::AddLogEntry(const char* text, DWORD type, const char* user, const char* address) {
  auto* entry = new (std::nothrow) MessageLogEntry;
  if (entry == nullptr) return;
  entry->time = static_cast<DWORD>(std::time(nullptr));
  CopyCut(entry->text, sizeof entry->text, text, 150);
  entry->type = type;
  if (address != nullptr) {
    CopyCut(entry->address, sizeof entry->address, address, 15);
    if (GetValue(CFG_RESOLVE_IP_ADDRESS) != 0 && entry->address[0] != '\0') {
      ResolveHostName(entry->address, entry->hostName);
    }
  }
  if (user != nullptr) {
    // "<OPERATOR>" is a marker used by LogFormatted, not a user name; the entry gets the server's
    // own text for it.
    const char* name = std::strcmp(user, "<OPERATOR>") == 0 ? ServerString(IDS_OPERATOR_USER) : user;
    CopyCut(entry->user, sizeof entry->user, name, 15);
  }
  AppendLogEntry(entry);
}

void CConfig::AppendLogEntry(MessageLogEntry* entry) {
  // Held through the file write as well, so the lines in the file have the same order as the
  // entries in the list.
  std::lock_guard<std::recursive_mutex> guard(SettingsLock);
  entry->previous = m_logTail;
  entry->next = nullptr;
  if (m_logTail != nullptr) m_logTail->next = entry;
  else m_logHead = entry;
  m_logTail = entry;
  // The new entry is already linked when the oldest is removed. With 100 entries held, the list
  // briefly has 101 and the count stays at 100. The deletion means that a pointer into the list is
  // good only while SettingsLock is held.
  if (m_logCount >= kMaxLogEntries) {
    MessageLogEntry* oldest = m_logHead;
    m_logHead = oldest->next;
    if (m_logHead != nullptr) m_logHead->previous = nullptr;
    delete oldest;
  } else {
    ++m_logCount;
  }

  if (FILE* file = OpenForAppend(m_jobLogPath)) {
    std::time_t when = static_cast<std::time_t>(entry->time);
    std::tm local{};
    localtime_r(&when, &local);
    // Each entry is one line whatever its texts hold.
    std::string user = OneLogLine(entry->user);
    std::string address = OneLogLine(entry->address);
    std::string text = OneLogLine(entry->text);
    if (GetValue(CFG_RESOLVE_IP_ADDRESS) != 0) {
      std::string column = address;
      if (entry->hostName[0] != '\0') column += " (" + OneLogLine(entry->hostName) + ")";
      // Width and precision are equal, so each column is padded and also cut to its size, which
      // keeps the columns aligned. The address column is wider here because it may carry the host
      // name in parentheses.
      std::fprintf(file, "%02d/%02d/%04d %02d:%02d:%02d - %02d - %-45.45s - %-20.20s -> %s\n", local.tm_mon + 1,
                   local.tm_mday, local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec,
                   static_cast<int>(entry->type), column.c_str(), user.c_str(), text.c_str());
    } else {
      std::fprintf(file, "%02d/%02d/%04d %02d:%02d:%02d - %02d - %-15.15s - %-20.20s -> %s\n", local.tm_mon + 1,
                   local.tm_mday, local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec,
                   static_cast<int>(entry->type), address.c_str(), user.c_str(), text.c_str());
    }
    std::fclose(file);
  }
}

// ---- Job history -----------------------------------------------------------------------

void CConfig::LoadHistory() {
  std::ifstream in(m_historyPath);
  std::string line;
  while (std::getline(in, line)) {
    // The longest line AddHistory writes has 66 characters: five unsigned numbers of up to 10
    // digits, a signed one of up to 11 and five spaces. Anything over 79 is not a history line.
    if (line.size() > 79) continue;
    const char* p = line.c_str();
    JobHistoryEntry entry{};
    // The fields are read in the order AddHistory writes them. A line with a missing or
    // out-of-range number is skipped as a whole, and loading goes on with the next one.
    if (!ParseUnsigned32(p, &entry.jobNumber) || !ParseUnsigned32(p, &entry.copies) ||
        !ParseUnsigned32(p, &entry.written) || !ParseUnsigned32(p, &entry.failed) || !ParseSigned32(p, &entry.result) ||
        !ParseUnsigned32(p, &entry.endTime)) {
      continue;
    }
    if (m_history.size() == m_history.capacity()) m_history.reserve(m_history.size() + kHistoryBlock);
    m_history.push_back(entry);
  }
}

// Adds a finished job to memory and appends it to the history file, from which LoadHistory reads
// it at the next start. A change to the fields or their order has to be made in both methods. If
// the file cannot be opened, the entry exists in memory only.
void CConfig::AddHistory(DWORD jobNumber, DWORD copies, DWORD written, DWORD failed, LONG result, DWORD endTime) {
  std::lock_guard<std::recursive_mutex> guard(SettingsLock);
  if (m_history.size() == m_history.capacity()) m_history.reserve(m_history.size() + kHistoryBlock);
  m_history.push_back(JobHistoryEntry{jobNumber, copies, written, failed, result, endTime});
  if (FILE* file = OpenForAppend(m_historyPath)) {
    std::fprintf(file, "%lu %lu %lu %lu %ld %lu\n", static_cast<unsigned long>(jobNumber),
                 static_cast<unsigned long>(copies), static_cast<unsigned long>(written),
                 static_cast<unsigned long>(failed), static_cast<long>(result), static_cast<unsigned long>(endTime));
    std::fclose(file);
  }
}

// Searches from the oldest entry on, so if a job number occurs twice the earlier entry is
// returned. Each output pointer may be null when its value is not wanted, and none is written when
// the job is not found.
BOOL CConfig::FindHistory(DWORD jobNumber, DWORD* copies, DWORD* written, DWORD* failed, LONG* result, DWORD* endTime) {
  std::lock_guard<std::recursive_mutex> guard(SettingsLock);
  BOOL found = FALSE;
  for (const JobHistoryEntry& entry : m_history) {
    if (entry.jobNumber != jobNumber) continue;
    if (copies != nullptr) *copies = entry.copies;
    if (written != nullptr) *written = entry.written;
    if (failed != nullptr) *failed = entry.failed;
    if (result != nullptr) *result = entry.result;
    if (endTime != nullptr) *endTime = entry.endTime;
    found = TRUE;
    break;
  }
  return found;
}

size_t CConfig::HistoryCount() {
  std::lock_guard<std::recursive_mutex> guard(SettingsLock);
  return m_history.size();
}
