// The server process's switches, ports, folders and flags, read from the
// registry and the command line at start and read-only once other threads
// run.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "win32/types.h"

// Service name, display name, event-log source, Run value name and the name
// of the stand-alone stop event. Not translated.
inline constexpr const char ServerTitle[] = "Tamix Foundation Class - Network Server";

// Registry key of every server setting (machine hive).
inline constexpr const char kServerKey[] = "Software\\Tamix\\MasteringServer";

inline constexpr WORD kDefaultServicePort = 3700;
inline constexpr WORD kDefaultWebPort = 80;
inline constexpr WORD kBroadcastPort = 3700;
// Longest web root kept (the fixed text fields that carry it hold 259
// characters and a terminator).
inline constexpr size_t kMaxWebRoot = 259;
// Mode of the files the server creates (logs, queue file): the owner reads
// and writes, the group reads.
inline constexpr unsigned kServerFileMode = 0640;

struct ProcessSettings {
  bool install = false;
  bool remove = false;
  bool stop = false;
  bool standAlone = false;
  bool debug = false;
  bool webService = false;
  WORD webPort = kDefaultWebPort;
  WORD servicePort = kDefaultServicePort;
  std::string webRootSetting;
  bool autoStartup = false;
  std::string serverFolder;
  std::string backgroundsFolder;
  std::string webFolder;
  std::string logPath;
  bool hasServiceManager = false;
  bool isWindows95 = false;
  HANDLE standAloneStopEvent = nullptr;
  HANDLE serviceStopEvent = nullptr;
  DWORD currentServiceState = 0;
  DWORD lastControl = 0;
  std::vector<std::string> commandTokens;
  // Lines about refused values (ports, web root), written to the server log
  // after its header.
  std::vector<std::string> startupWarnings;
};

// The one instance of the process.
ProcessSettings& Process();

// Registry readers of the server key: a missing DWORD is written back with
// its default; when the key can be neither opened nor created a DWORD reads
// as its default and a text as empty. A text longer than 10,000 bytes reads as
// empty.
DWORD ReadServerDword(const char* valueName, DWORD defaultValue);
std::string ReadServerString(const char* valueName);

// A four-byte little-endian value of an open key. A missing value is
// written with `defaultValue` and reads as it; any other failure (a value too
// long for four bytes included) reads as the default and changes nothing.
DWORD ReadOrSeedDword(HKEY key, const char* valueName, DWORD defaultValue);

// Fills the settings from the registry values and then from the tokens.
// A token is a switch when it equals the switch (ASCII case ignored) or, for
// the switches with a value ("-webroot:", "-webport:", "-serviceport:"),
// starts with it; the value keeps its case. A port must be a decimal number
// 1..65535: a refused stored value gives the default port, a refused switch
// keeps the stored value; each refusal adds a line to startupWarnings.
void ParseSwitches(ProcessSettings& settings, const std::vector<std::string>& tokens);

// serverFolder ($QEL_SERVER_DIR, else the program's folder), the log path
// (the program's name with ".log" in the server folder) and the backgrounds
// and web folders.
void DeriveFolders(ProcessSettings& settings, const std::string& programPath);

// ---- The text log "qelns.log" ---------------------------------------------------
enum class ServerLogMode { Header, Line, Continuation };

// Header: creates the file anew (mode 0640) and writes the header; Line: a
// time-stamped line; Continuation: a line indented like the text of a
// time-stamped one. The text is never used as a format; its control
// characters are shown escaped so that one call stays one line (the line
// breaks of a text made of several lines become continuation lines). The
// file is flushed after every line. Safe from any thread. False when the
// file could not be created (Header) or is not open.
bool WriteServerLog(const char* text, ServerLogMode mode);
void CloseServerLog();

// The header text for the settings (without opening any file).
std::string ServerLogHeader(const ProcessSettings& settings);

// The operating system as one line for the log header; false when unknown.
bool DescribeOS(std::string* text);

// Writes `text` to the system event log under the server's title (where a
// service that cannot start says why: it has no terminal).
void ReportSystemEvent(WORD type, const char* text);
