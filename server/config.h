// CConfig: the server's settings object. Numeric settings by number, the
// text settings, the user and host lists, the message log ("qelns_jobs.log")
// and the job history ("qelns_jobshistory.txt"). One instance lives from
// start-up to shutdown; every server object holds a pointer to it.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "mfc/cstring.h"
#include "win32/windows.h"

// Message-log entry types.
enum MessageLogType : DWORD { LogInformation = 0, LogWarning = 1, LogError = 2 };

// One entry of the in-memory message log (the newest 100).
struct MessageLogEntry {
  DWORD type = 0;
  char user[16] = {};
  char address[16] = {};
  DWORD time = 0;
  char text[151] = {};
  char hostName[81] = {};
  MessageLogEntry* previous = nullptr;  // older
  MessageLogEntry* next = nullptr;      // newer
};

struct JobHistoryEntry {
  DWORD jobNumber;
  DWORD copies;
  DWORD written;
  DWORD failed;
  LONG result;
  DWORD endTime;
};

// Numbers of the numeric settings (GetValue/SetValue).
enum ConfigValue : int {
  CFG_AUDIO_SPEED = 1,
  CFG_DATA_SPEED = 2,
  CFG_ACCEPT_JOB = 3,
  CFG_ENABLE_MASTERING = 4,
  CFG_MAX_CD = 5,
  CFG_MAX_DVD = 6,
  CFG_MAX_CONN = 7,
  CFG_MAX_FAIL_PER_JOB = 8,
  CFG_MAX_FAIL_PER_RECORDER = 9,
  CFG_MAX_QUEUE = 10,
  CFG_PRINT_FLAGS = 11,
  CFG_TEST_MODE = 12,
  CFG_TIMEOUT_WEB = 13,
  CFG_CACHE_DISK = 14,
  CFG_ERASE_REWRITABLE = 15,
  CFG_ERASE_QUICK_MODE = 16,
  CFG_BURN_PROOF = 17,
  CFG_DISK_ARRAY = 18,
  CFG_IDENTIFICATION = 19,
  CFG_DVD_SPEED = 20,
  CFG_WRITE_CAPABILITY = 21,
  CFG_RESOLVE_IP_ADDRESS = 22,
  CFG_IGNORE_VERIFY = 23,
  CFG_USER_ACCEPT_MAX_COPIES = 30,
  CFG_USER_MAX_RECORDERS = 31,
  CFG_USER_CD_ACCEPT = 32,
  CFG_USER_DVD_ACCEPT = 33,
  CFG_USER_SPEED_ACCEPT = 34,
  CFG_USER_MAX_JOB_IN_QUEUE = 35,
  CFG_USER_ACCEPT_CDDA = 36,
  CFG_SUPER_ACCEPT_MAX_COPIES = 40,
  CFG_SUPER_MAX_RECORDERS = 41,
  CFG_SUPER_CD_ACCEPT = 42,
  CFG_SUPER_DVD_ACCEPT = 43,
  CFG_SUPER_SPEED_ACCEPT = 44,
  CFG_SUPER_MAX_JOB_IN_QUEUE = 45,
  CFG_SUPER_ACCEPT_CDDA = 46,
};

// Registry value name and default of a numeric setting; null for a number
// that is not a setting.
struct ConfigValueInfo {
  int number;
  const char* name;
  DWORD defaultValue;
};
const ConfigValueInfo* FindConfigValue(int number);

// Set while a received image is checked: 0 idle, 1 under test, 2 the
// engine reported an event during the check. Shared with the scheduler.
extern std::atomic<LONG> ImageCheckState;

// Replaces the first character of a non-empty path by the drive letter
// 'A' + index; returns the path.
char* SetDriveLetter(char* path, int driveIndex);

// While one lives on a thread, the log lines of the changes that thread makes
// to the settings, users and hosts name this operator and address instead
// of "<OPERATOR>".
class ActingOperator {
 public:
  ActingOperator(const std::string& user, const std::string& address);
  ~ActingOperator();
  ActingOperator(const ActingOperator&) = delete;
  ActingOperator& operator=(const ActingOperator&) = delete;
  // The acting operator of this thread (empty user and address when none).
  static const std::string& User();
  static const std::string& Address();
  static bool Active();
};

class CConfig {
 public:
  explicit CConfig(const char* serverFolder);

  // --- virtual operations, in this order: the login checks of the user and
  // host lists, then the destructor ---
  virtual DWORD ClassOfUser(const char* userName);
  virtual DWORD ClassOfHost(const char* address);
  virtual BOOL IsHostAllowed(const char* address);
  virtual BOOL IsHostNotDenied(const char* address);
  virtual BOOL CheckPassword(const char* userName, const char* password);
  virtual ~CConfig();

  CConfig(const CConfig&) = delete;
  CConfig& operator=(const CConfig&) = delete;

  // The value of a numeric setting; 4294967295 for a number that is none.
  DWORD GetValue(int number) const;
  // Checks, stores, writes and logs one value; false when refused.
  BOOL SetValue(int number, LONG value);

  // Accepts an empty name (no picture) or the name of a regular file in the
  // backgrounds folder (no folder part); refuses anything else with a
  // warning. The stored name is checked the same way at start.
  void SetBackgroundImage(const char* fileName);
  bool IsBackgroundImageName(const std::string& name) const;
  void SetPrinter(const char* name);
  void SetServerName(const char* text);
  void SetServerLocation(const char* text);
  // Copies of the current texts (taken under SettingsLock). An empty name or
  // location reads as the default text.
  CString GetBackgroundImage();
  CString GetPrinter();
  CString GetServerName();
  CString GetServerLocation();

  // Registry access to the server key, or with a writer name to
  // "Recorders\<writer>" below it. ReadSetting creates the key and writes a
  // missing value back with `defaultValue`; it answers `defaultValue` when the
  // key can be neither opened nor created. The writers do not create the
  // key and return the registry's error code.
  DWORD ReadSetting(const char* writer, const char* valueName, DWORD defaultValue = 0);
  LONG WriteSetting(const char* writer, const char* valueName, DWORD value);
  LONG WriteSettingText(const char* valueName, const char* text);
  // A text value of the server key; empty when it is missing or no text.
  std::string ReadSettingText(const char* valueName);

  // ---- Message log -------------------------------------------------------------
  // One entry: the first 150 bytes of the text, the address (15 characters)
  // and the user (15 characters; "<OPERATOR>" becomes the operator text).
  void AddLogEntry(const char* text, DWORD type, const char* user = nullptr, const char* address = nullptr);
  // The oldest entry; walk the links while holding SettingsLock.
  MessageLogEntry* GetLogHead() { return m_logHead; }
  // Fills `output` (81 bytes) with the host name of a private address when
  // the reverse lookup finds one; nothing for other addresses.
  static void ResolveHostName(const char* address, char* output);
  // Replaces the reverse lookup (tests); an empty function restores it.
  static void SetHostNameLookup(std::function<bool(const char* address, std::string* name)> lookup);

  // ---- Job history ---------------------------------------------------------------
  void AddHistory(DWORD jobNumber, DWORD copies, DWORD written, DWORD failed, LONG result, DWORD endTime);
  BOOL FindHistory(DWORD jobNumber, DWORD* copies, DWORD* written, DWORD* failed, LONG* result, DWORD* endTime);
  size_t HistoryCount();

  // ---- List fragments of the web pages -------------------------------------------
  // One <user> element of list 0 (users), 1 (superusers) or 2 (operators)
  // from the entry starting at or after `position`; the position after the
  // entry's closing quote, or -1 (output unchanged) when no entry follows.
  LONG UserEntryXml(CString& output, int id, LONG position, int list);
  // One <host> element of list 0 (users), 1 (superusers), 2 (operators) or
  // 3 (denied); the position after the entry's "#", or -1.
  LONG HostEntryXml(CString& output, int id, LONG position, int list);

  // The stored text of a user or host list (copy under SettingsLock).
  std::string ListText(const char* valueName);

  const std::string& ServerFolder() const { return m_serverFolder; }
  const std::string& BackgroundsFolder() const { return m_backgroundsFolder; }
  const std::string& JobLogPath() const { return m_jobLogPath; }
  const std::string& HistoryPath() const { return m_historyPath; }

  // Whether drive 'A' + index is a fixed disk that can hold the work folders.
  static bool IsFixedDrive(int driveIndex);
  // The names of the local printers; replaceable (tests, printing layer).
  static void SetPrinterEnumerator(std::function<std::vector<std::string>()> enumerate);
  // The names the enumerator gives; none without one.
  static std::vector<std::string> EnumeratePrinters();

  // Re-entrant; held through std::lock_guard or std::unique_lock.
  std::recursive_mutex SettingsLock;

 protected:
  void AppendLogEntry(MessageLogEntry* entry);
  void LoadHistory();
  void LoadValue(int number);
  void LogFormatted(DWORD type, UINT stringId, ...);
  std::string* ListByName(const char* valueName);

  std::string m_serverFolder;
  std::string m_backgroundsFolder;
  std::string m_jobLogPath;
  std::string m_historyPath;

  std::atomic<DWORD> m_values[47];

  std::string m_allowHosts, m_allowSHosts, m_allowOHosts, m_denyHosts;
  std::string m_allowUsers, m_allowSUsers, m_allowOUsers;
  std::string m_backgroundImage, m_printer, m_serverName, m_serverLocation;

  MessageLogEntry* m_logHead = nullptr;
  MessageLogEntry* m_logTail = nullptr;
  size_t m_logCount = 0;
  std::vector<JobHistoryEntry> m_history;
  // No message-log entry while the built-in operator account is created.
  bool m_seeding = false;
};
