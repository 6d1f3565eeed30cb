// Service manager on systemd units and systemctl; see service.h.
#include "service/service.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "win32/errors.h"
#include "win32/process.h"
#include "win32/registry.h"

// Implements the Win32 service manager calls on top of systemd, with the unit file as the only
// store of a service's settings. A handle carries no more than a type tag and a service name, so
// calls that need the settings read the unit again through ReadUnit. CreateService and the two
// ChangeServiceConfig calls fill a UnitConfig, refresh its environment from this process and write
// the whole file anew with WriteUnit. Starting, stopping and state queries go through
// RunSystemctl, which runs the systemctl program and collects its output. OpenSCManager comes
// first, since opening or creating a service needs its handle.
extern char** environ;

namespace {

// The two tags tell manager handles from service handles, so that a call given the wrong kind
// fails with ERROR_INVALID_HANDLE.
constexpr uint32_t kManagerMagic = 0x5153434Du;  // "QSCM"
constexpr uint32_t kServiceMagic = 0x51535643u;  // "QSVC"

// The heap record behind an SC_HANDLE. The caller owns it from the opening call until
// CloseServiceHandle deletes it.
struct ServiceHandle {
  uint32_t magic;
  std::string name;  // service name (for a manager handle: empty)
};

// Returns the record without passing on ownership. A null handle or one with the other tag sets
// ERROR_INVALID_HANDLE, so callers just return on null.
ServiceHandle* FromHandle(SC_HANDLE handle, uint32_t magic) {
  auto* h = reinterpret_cast<ServiceHandle*>(handle);
  if (h == nullptr || h->magic != magic) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return h;
}

// A variable set to the empty text counts as unset, so an empty folder setting falls back to the
// default instead of yielding paths such as "/x.service".
std::string EnvOr(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0' ? std::string(value) : std::string(fallback);
}

bool IsFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates each missing level from the top down. For "/a/b" the loop skips the slash at 0, makes
// "/a" at i = 2 and "/a/b" at i = 4, the end of the text. On failure errno is still that of mkdir,
// which callers turn into the last error.
bool MakeFolders(const std::string& path) {
  std::string partial;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || (path[i] == '/' && i > 0)) {
      partial = path.substr(0, i);
      // EEXIST is accepted because another process may create the folder between the check and
      // mkdir.
      if (!IsFolder(partial) && mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
  }
  return true;
}

std::string UnitPath(const std::string& serviceName) {
  return win32::ServiceUnitFolder() + "/" + win32::ServiceUnitName(serviceName);
}

// systemd merges the *.conf files of a folder named after the unit plus ".d" into that unit.
// StartService puts the arguments of a start there, leaving the unit file itself alone.
std::string DropInFolder(const std::string& serviceName) {
  return win32::ServiceRuntimeFolder() + "/" + win32::ServiceUnitName(serviceName) + ".d";
}

// The settings of one service as kept in its unit.
struct UnitConfig {
  std::string serviceName;
  std::string displayName;
  std::string binaryPath;
  std::string description;
  // These defaults remain in force when a unit being read lacks the matching X-Qel key.
  DWORD startType = SERVICE_DEMAND_START;
  DWORD serviceType = SERVICE_WIN32_OWN_PROCESS;
  DWORD errorControl = SERVICE_ERROR_NORMAL;
  // ReadUnit leaves this map empty; CarryEnvironment has to fill it before each WriteUnit, or the
  // rewritten unit would lose these variables.
  std::map<std::string, std::string> environment;  // carried from the installer
};

// systemd specifiers start with "%"; unit values escape it as "%%".
std::string EscapePercent(const std::string& text) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '%') out += '%';
  }
  return out;
}

// Reverses EscapePercent: "50%%" becomes "50%". A single "%" without a partner is kept as it is.
std::string UnescapePercent(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == '%') ++i;
  }
  return out;
}

// A value kept on one line: line breaks would end the key.
std::string OneLine(const std::string& text) {
  std::string out;
  // Each break character becomes one blank, so "a\r\nb" is stored, and later read back, as "a",
  // two blanks and "b".
  for (char c : text) out += (c == '\n' || c == '\r') ? ' ' : c;
  return out;
}

// The program and its arguments from a binary path: a path that starts
// with a quote is a command line split by the Windows rules; otherwise the
// whole text is the program (Windows takes an unquoted path with blanks as
// one program when that file exists; the service's own path is given so).
std::vector<std::string> CommandOfBinaryPath(const std::string& binaryPath) {
  if (!binaryPath.empty() && binaryPath[0] == '"') return win32::SplitCommandLine(binaryPath);
  return {binaryPath};
}

// systemd runs only programs whose path holds no quotes, backslashes or
// control characters; a unit naming another would never start.
bool ProgramPathUsable(const std::string& binaryPath) {
  std::vector<std::string> command = CommandOfBinaryPath(binaryPath);
  // Relative names are refused too, so the program is not looked up in a search path. Only the
  // program is checked; the arguments after it may hold quotes and backslashes, which
  // QuoteUnitArgument escapes.
  if (command.empty() || command[0].empty() || command[0][0] != '/') return false;
  // The unsigned type matters: bytes of UTF-8 letters are above 0x7F and pass, whereas as negative
  // signed values they would fall under the test for control characters.
  for (unsigned char c : command[0]) {
    if (c < 0x20 || c == 0x7F || c == '"' || c == '\\' || c == '\'') return false;
  }
  return true;
}

// Environment values that tell the service where the installer's settings,
// named objects and server folder are, so that the service sees what the
// installing process saw.
const char* const kCarriedEnvironment[] = {"QEL_REGISTRY_DIR", "QEL_SERVER_DIR",       "QEL_OBJECT_NAMESPACE",
                                           "QEL_SHM_DIR",      "QEL_SYSTEMD_UNIT_DIR", "QEL_SYSTEMD_RUNTIME_DIR",
                                           "QEL_EVENTLOG_FILE"};

// Quotes the whole assignment, since systemd would otherwise split it at blanks into several
// assignments. The name X with the value a"b 5% gives Environment="X=a\"b 5%%".
std::string EnvironmentLine(const std::string& name, const std::string& value) {
  std::string assignment = name + "=" + OneLine(value);
  std::string quoted = "\"";
  for (char c : EscapePercent(assignment)) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return "Environment=" + quoted + "\"\n";
}

// Produces the complete file from the config, so anything edited by hand is gone after the next
// rewrite. The X-Qel keys must keep the names that ReadUnit looks for.
std::string UnitText(const UnitConfig& config) {
  std::ostringstream out;
  out << "# Service unit written by the service layer of the program below; it is\n"
         "# rewritten when the service is reconfigured and removed with it.\n";
  out << "[Unit]\n";
  // systemd shows the display name as its description; the Win32 description text is kept only in
  // X-Qel-Description.
  out << "Description=" << EscapePercent(OneLine(config.displayName)) << "\n";
  out << "After=network.target\n";
  out << "X-Qel-ServiceName=" << EscapePercent(OneLine(config.serviceName)) << "\n";
  out << "X-Qel-DisplayName=" << EscapePercent(OneLine(config.displayName)) << "\n";
  out << "X-Qel-BinaryPath=" << EscapePercent(OneLine(config.binaryPath)) << "\n";
  out << "X-Qel-StartType=" << config.startType << "\n";
  out << "X-Qel-ServiceType=" << config.serviceType << "\n";
  out << "X-Qel-ErrorControl=" << config.errorControl << "\n";
  out << "X-Qel-Description=" << EscapePercent(OneLine(config.description)) << "\n";
  out << "\n[Service]\n";
  // With this type systemd regards the start as finished only once the main process reports
  // READY=1, and until then the unit is "activating", which ActiveState maps to
  // SERVICE_START_PENDING.
  out << "Type=notify\n";
  out << "NotifyAccess=main\n";
  out << "ExecStart=";
  bool first = true;
  for (const std::string& argument : CommandOfBinaryPath(config.binaryPath)) {
    if (!first) out << ' ';
    out << win32::QuoteUnitArgument(argument);
    first = false;
  }
  out << "\n";
  // This variable is what StartedAsService tests in the new process.
  out << EnvironmentLine("QEL_SERVICE_NAME", config.serviceName);
  for (const auto& [name, value] : config.environment) out << EnvironmentLine(name, value);
  // After a stop request the service has 60 seconds to end before systemd kills it.
  out << "TimeoutStopSec=60\n";
  // A network service holds a descriptor per connection; the manager's
  // usual soft limit of 1,024 would let a thousand idle clients shut every
  // other out.
  out << "LimitNOFILE=65536\n";
  out << "\n[Install]\n";
  out << "WantedBy=multi-user.target\n";
  return out.str();
}

// Fills config from the X-Qel keys of the unit and returns false when the file cannot be opened or
// holds none of them. It sets no last error; each caller chooses the code that suits its call.
bool ReadUnit(const std::string& serviceName, UnitConfig* config) {
  std::ifstream in(UnitPath(serviceName));
  if (!in) return false;
  std::string line;
  bool seen = false;
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    if (eq == std::string::npos || line.compare(0, 6, "X-Qel-") != 0) continue;
    // The first "=" ends the key, so a value may contain more of them. In "X-Qel-StartType=2" it
    // stands at 15, which leaves the 9 characters "StartType" as the key and "2" as the value.
    std::string key = line.substr(6, eq - 6);
    std::string value = UnescapePercent(line.substr(eq + 1));
    seen = true;
    if (key == "ServiceName") config->serviceName = value;
    else if (key == "DisplayName") config->displayName = value;
    else if (key == "BinaryPath") config->binaryPath = value;
    else if (key == "Description") config->description = value;
    else if (key == "StartType") config->startType = static_cast<DWORD>(std::strtoul(value.c_str(), nullptr, 10));
    else if (key == "ServiceType") config->serviceType = static_cast<DWORD>(std::strtoul(value.c_str(), nullptr, 10));
    else if (key == "ErrorControl") config->errorControl = static_cast<DWORD>(std::strtoul(value.c_str(), nullptr, 10));
  }
  // A unit without any X-Qel key was not written by this layer and counts as no service here.
  if (!seen) return false;
  // The environment lines are rewritten from the current process when the
  // unit is written again.
  return true;
}

void CarryEnvironment(UnitConfig* config) {
  // Starting from an empty map means a variable no longer set in this process also disappears from
  // the unit at the next rewrite.
  config->environment.clear();
  for (const char* name : kCarriedEnvironment) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') config->environment[name] = value;
  }
}

// Sets the last error itself on failure, so callers only pass the result on. It does not reload
// systemd; ApplyStartType does that.
bool WriteUnit(const UnitConfig& config) {
  if (!MakeFolders(win32::ServiceUnitFolder())) {
    SetLastErrorFromErrno();
    return false;
  }
  DWORD result = win32::WriteFileAtomically(UnitPath(config.serviceName), UnitText(config), 0644);
  if (result != ERROR_SUCCESS) {
    SetLastError(result);
    return false;
  }
  return true;
}

// Enables or disables the unit for the start type; reloads first so the
// manager knows the current file.
void ApplyStartType(const UnitConfig& config) {
  std::string unit = win32::ServiceUnitName(config.serviceName);
  win32::RunSystemctl({"daemon-reload"});
  // Boot, system and auto start (0 to 2) all enable the unit, as systemd makes no such distinction
  // here. Demand and disabled (3 and 4) both disable it, while the stored number still tells them
  // apart in QueryServiceConfig.
  if (config.startType == SERVICE_AUTO_START || config.startType == SERVICE_BOOT_START ||
      config.startType == SERVICE_SYSTEM_START) {
    win32::RunSystemctl({"enable", unit});
  } else {
    win32::RunSystemctl({"disable", unit});
  }
}

// The unit's state from "systemctl is-active".
DWORD ActiveState(const std::string& serviceName) {
  std::string output;
  // The exit status is ignored because is-active also returns nonzero for a unit that is merely
  // inactive; the printed word decides. If systemctl cannot be run, the output stays empty and the
  // state is SERVICE_STOPPED.
  win32::RunSystemctl({"is-active", win32::ServiceUnitName(serviceName)}, &output);
  while (!output.empty() && (output.back() == '\n' || output.back() == '\r' || output.back() == ' ')) output.pop_back();
  if (output == "active" || output == "reloading") return SERVICE_RUNNING;
  if (output == "activating") return SERVICE_START_PENDING;
  if (output == "deactivating") return SERVICE_STOP_PENDING;
  // Every other word, such as "inactive" or "failed", counts as stopped, so a service that failed
  // can be started again.
  return SERVICE_STOPPED;
}

// Accepts null because ControlService hands on its caller's pointer unchecked. Exit codes, check
// point and wait hint stay zero, and a stop is shown as accepted only while the service runs.
void FillStatus(LPSERVICE_STATUS status, DWORD state) {
  if (status == nullptr) return;
  std::memset(status, 0, sizeof *status);
  status->dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status->dwCurrentState = state;
  status->dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
}

}  // namespace

// ---- Paths and names --------------------------------------------------------------

namespace win32 {

bool ServiceManagerAvailable() {
  const char* systemctl = std::getenv("QEL_SYSTEMCTL");
  if (systemctl != nullptr && systemctl[0] != '\0') return true;
  return IsFolder("/run/systemd/system");
}

bool StartedAsService() {
  const char* name = std::getenv("QEL_SERVICE_NAME");
  return name != nullptr && name[0] != '\0';
}

// Separators are only remembered in dash and written before the next letter or digit, so none
// appears at either end: " My  Svc!" gives "my-svc.service". Names that differ only in case or
// punctuation therefore share one unit, and CreateService reports the second as existing. Bytes
// outside ASCII count as separators.
std::string ServiceUnitName(const std::string& serviceName) {
  std::string out;
  bool dash = false;
  for (unsigned char c : serviceName) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      if (dash && !out.empty()) out += '-';
      out += static_cast<char>(c);
      dash = false;
    } else if (c >= 'A' && c <= 'Z') {
      if (dash && !out.empty()) out += '-';
      out += static_cast<char>(c - 'A' + 'a');
      dash = false;
    } else {
      dash = true;
    }
  }
  // A name without any ASCII letter or digit still needs a file name, so it becomes
  // "service.service".
  if (out.empty()) out = "service";
  return out + ".service";
}

std::string ServiceUnitFolder() { return EnvOr("QEL_SYSTEMD_UNIT_DIR", "/etc/systemd/system"); }

std::string ServiceRuntimeFolder() { return EnvOr("QEL_SYSTEMD_RUNTIME_DIR", "/run/systemd/system"); }

// Line breaks turn into blanks because they would end the ExecStart line, and "%" is doubled
// against specifier expansion. The argument a"5% becomes "a\"5%%", with the outer quotes included.
std::string QuoteUnitArgument(const std::string& argument) {
  std::string out = "\"";
  for (char c : argument) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n' || c == '\r') c = ' ';
    out += c;
    if (c == '%') out += '%';
  }
  return out + "\"";
}

// Runs the program directly, without a shell, so arguments need no shell quoting. It blocks until
// the child has closed its output and ended. When the child cannot be started, *output is left
// unchanged.
int RunSystemctl(const std::vector<std::string>& arguments, std::string* output) {
  std::string program = EnvOr("QEL_SYSTEMCTL", "systemctl");
  std::vector<std::string> all;
  all.push_back(program);
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // The pointers refer into the strings of all, so they are taken only after that vector is
  // complete; growing it later could move the strings.
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);

  int pipeFds[2] = {-1, -1};
  // Close-on-exec keeps the original pipe ends out of the child; only the copy made by dup2 as
  // descriptor 1 stays open there.
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
  int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (devNull >= 0) posix_spawn_file_actions_adddup2(&actions, devNull, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  if (devNull >= 0) posix_spawn_file_actions_adddup2(&actions, devNull, 2);
  pid_t pid = 0;
  // A program given with a slash is run from that path, while a bare name such as "systemctl" is
  // searched in PATH.
  int rc = program.find('/') != std::string::npos
               ? posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ)
               : posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must give up its write end before reading, or read would never report the end of
  // the output and the loop would hang.
  close(pipeFds[1]);
  if (devNull >= 0) close(devNull);
  if (rc != 0) {
    close(pipeFds[0]);
    return -1;
  }
  std::string collected;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
    if (n > 0) {
      // Beyond about 1 MiB the output is dropped but still read, so the child does not block on a
      // full pipe.
      if (collected.size() < (1u << 20)) collected.append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  close(pipeFds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (output != nullptr) *output = collected;
  // An exit status of 0 to 255 is passed on; a child ended by a signal gives -1, the same as one
  // that could not be started.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace win32

// ---- Manager calls ----------------------------------------------------------------

SC_HANDLE OpenSCManager(LPCSTR machineName, LPCSTR, DWORD) {
  if (machineName != nullptr && machineName[0] != '\0') {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  if (!win32::ServiceManagerAvailable()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return reinterpret_cast<SC_HANDLE>(new ServiceHandle{kManagerMagic, std::string()});
}

SC_HANDLE OpenService(SC_HANDLE manager, LPCSTR serviceName, DWORD) {
  if (FromHandle(manager, kManagerMagic) == nullptr) return nullptr;
  if (serviceName == nullptr || serviceName[0] == '\0') {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Read only to prove that the service exists; the settings are dropped and the handle keeps just
  // the name.
  UnitConfig config;
  if (!ReadUnit(serviceName, &config)) {
    SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    return nullptr;
  }
  return reinterpret_cast<SC_HANDLE>(new ServiceHandle{kServiceMagic, serviceName});
}

// All checks come before the first write, so a refused call leaves no unit behind. Load order
// group, tag, dependencies, account and password are accepted but not used.
SC_HANDLE CreateService(SC_HANDLE manager, LPCSTR serviceName, LPCSTR displayName, DWORD, DWORD serviceType,
                        DWORD startType, DWORD errorControl, LPCSTR binaryPathName, LPCSTR, LPDWORD, LPCSTR, LPCSTR,
                        LPCSTR) {
  if (FromHandle(manager, kManagerMagic) == nullptr) return nullptr;
  if (serviceName == nullptr || serviceName[0] == '\0' || binaryPathName == nullptr ||
      !ProgramPathUsable(binaryPathName) || startType > SERVICE_DISABLED) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  UnitConfig existing;
  if (ReadUnit(serviceName, &existing)) {
    SetLastError(ERROR_SERVICE_EXISTS);
    return nullptr;
  }
  UnitConfig config;
  config.serviceName = serviceName;
  config.displayName = displayName != nullptr && displayName[0] != '\0' ? displayName : serviceName;
  config.binaryPath = binaryPathName;
  config.startType = startType;
  config.serviceType = serviceType;
  config.errorControl = errorControl;
  CarryEnvironment(&config);
  if (!WriteUnit(config)) return nullptr;
  // Must follow WriteUnit, as systemctl can enable only a unit whose file is in place.
  ApplyStartType(config);
  return reinterpret_cast<SC_HANDLE>(new ServiceHandle{kServiceMagic, serviceName});
}

// Reads the current settings, replaces those the caller gave and writes everything back. A refused
// value returns before WriteUnit, so the unit keeps its old settings as a whole.
BOOL ChangeServiceConfig(SC_HANDLE service, DWORD serviceType, DWORD startType, DWORD errorControl,
                         LPCSTR binaryPathName, LPCSTR, LPDWORD, LPCSTR, LPCSTR, LPCSTR, LPCSTR displayName) {
  ServiceHandle* h = FromHandle(service, kServiceMagic);
  if (h == nullptr) return FALSE;
  UnitConfig config;
  // An open handle does not keep the service alive. When the unit has gone since, the call answers
  // as Windows does for a service being deleted.
  if (!ReadUnit(h->name, &config)) {
    SetLastError(ERROR_SERVICE_MARKED_FOR_DELETE);
    return FALSE;
  }
  if (serviceType != SERVICE_NO_CHANGE) config.serviceType = serviceType;
  // SERVICE_NO_CHANGE is 0xFFFFFFFF and would fail the range check below, so it has to be singled
  // out first.
  if (startType != SERVICE_NO_CHANGE) {
    if (startType > SERVICE_DISABLED) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    config.startType = startType;
  }
  if (errorControl != SERVICE_NO_CHANGE) config.errorControl = errorControl;
  if (binaryPathName != nullptr) {
    if (!ProgramPathUsable(binaryPathName)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    config.binaryPath = binaryPathName;
  }
  if (displayName != nullptr) config.displayName = displayName;
  CarryEnvironment(&config);
  if (!WriteUnit(config)) return FALSE;
  ApplyStartType(config);
  return TRUE;
}

BOOL ChangeServiceConfig2(SC_HANDLE service, DWORD infoLevel, LPVOID info) {
  ServiceHandle* h = FromHandle(service, kServiceMagic);
  if (h == nullptr) return FALSE;
  if (infoLevel != SERVICE_CONFIG_DESCRIPTION || info == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  UnitConfig config;
  if (!ReadUnit(h->name, &config)) {
    SetLastError(ERROR_SERVICE_MARKED_FOR_DELETE);
    return FALSE;
  }
  const char* text = static_cast<LPSERVICE_DESCRIPTIONA>(info)->lpDescription;
  config.description = text != nullptr ? text : "";
  CarryEnvironment(&config);
  // The description is kept in a key that systemd ignores, so the start type is not applied again.
  return WriteUnit(config) ? TRUE : FALSE;
}

// Meant to be called twice: first with a null or short buffer, which fails with
// ERROR_INSUFFICIENT_BUFFER but sets *bytesNeeded, then with a buffer of that size.
BOOL QueryServiceConfig(SC_HANDLE service, LPQUERY_SERVICE_CONFIGA config, DWORD bufferSize, LPDWORD bytesNeeded) {
  ServiceHandle* h = FromHandle(service, kServiceMagic);
  if (h == nullptr) return FALSE;
  UnitConfig unit;
  if (!ReadUnit(h->name, &unit)) {
    SetLastError(ERROR_SERVICE_MARKED_FOR_DELETE);
    return FALSE;
  }
  // Texts follow the record: binary path, group, dependencies (double
  // terminated), account, display name.
  const std::string account = "LocalSystem";
  // This sum must match the put calls below byte for byte. For the path "/opt/a" and the display
  // name "A" the texts take 7 + 1 + 2 + 12 + 2 = 24 bytes behind the record.
  size_t need = sizeof(QUERY_SERVICE_CONFIGA) + unit.binaryPath.size() + 1 + 1 + 2 + account.size() + 1 +
                unit.displayName.size() + 1;
  if (bytesNeeded != nullptr) *bytesNeeded = static_cast<DWORD>(need);
  if (config == nullptr || bufferSize < need) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  char* p = reinterpret_cast<char*>(config) + sizeof(QUERY_SERVICE_CONFIGA);
  // Appends a text with its terminators at p and returns where it starts. As p is captured by
  // reference, each call continues behind the one before.
  auto put = [&p](const std::string& text, size_t terminators) {
    char* start = p;
    std::memcpy(p, text.data(), text.size());
    p += text.size();
    for (size_t i = 0; i < terminators; ++i) *p++ = '\0';
    return start;
  };
  config->dwServiceType = unit.serviceType;
  config->dwStartType = unit.startType;
  config->dwErrorControl = unit.errorControl;
  config->dwTagId = 0;
  config->lpBinaryPathName = put(unit.binaryPath, 1);
  config->lpLoadOrderGroup = put("", 1);
  // The dependencies are a list ended by an extra zero, so the empty list takes two.
  config->lpDependencies = put("", 2);
  config->lpServiceStartName = put(account, 1);
  config->lpDisplayName = put(unit.displayName, 1);
  return TRUE;
}

// Removes the files but does not stop a running service. The handle stays allocated and must still
// be closed.
BOOL DeleteService(SC_HANDLE service) {
  ServiceHandle* h = FromHandle(service, kServiceMagic);
  if (h == nullptr) return FALSE;
  std::string path = UnitPath(h->name);
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    SetLastError(ERROR_SERVICE_MARKED_FOR_DELETE);
    return FALSE;
  }
  std::string unit = win32::ServiceUnitName(h->name);
  // Done while the unit file still exists, because systemctl refuses to disable a unit it cannot
  // find.
  win32::RunSystemctl({"disable", unit});
  if (unlink(path.c_str()) != 0) {
    SetLastErrorFromErrno();
    return FALSE;
  }
  std::string dropIn = DropInFolder(h->name);
  // Results are ignored since the drop-in exists only after a start with arguments. rmdir removes
  // only an empty folder, so other drop-ins in it survive.
  unlink((dropIn + "/start-arguments.conf").c_str());
  rmdir(dropIn.c_str());
  win32::RunSystemctl({"daemon-reload"});
  return TRUE;
}

// Success means that systemd accepted the start job, not that the service is running; callers
// learn the outcome from QueryServiceStatus.
BOOL StartService(SC_HANDLE service, DWORD argc, LPCSTR* argv) {
  ServiceHandle* h = FromHandle(service, kServiceMagic);
  if (h == nullptr) return FALSE;
  // Starting and stopping count as not stopped too, so a start during a pending stop is refused.
  if (ActiveState(h->name) != SERVICE_STOPPED) {
    SetLastError(ERROR_SERVICE_ALREADY_RUNNING);
    return FALSE;
  }
  // The arguments of this start, as one Windows-style command line.
  std::string dropIn = DropInFolder(h->name);
  std::string file = dropIn + "/start-arguments.conf";
  if (argc > 0 && argv != nullptr) {
    std::string line;
    for (DWORD i = 0; i < argc; ++i) {
      if (argv[i] == nullptr) continue;
      if (!line.empty()) line += ' ';
      line += win32::QuoteArgument(argv[i]);
    }
    if (!MakeFolders(dropIn)) {
      SetLastErrorFromErrno();
      return FALSE;
    }
    std::string text = "# Arguments of the current start of the service; forgotten at the next boot.\n[Service]\n" +
                       EnvironmentLine("QEL_SERVICE_ARGUMENTS", line);
    DWORD result = win32::WriteFileAtomically(file, text, 0644);
    if (result != ERROR_SUCCESS) {
      SetLastError(result);
      return FALSE;
    }
  } else {
    // A start without arguments removes the file of an earlier start, or the service would receive
    // the old arguments again.
    unlink(file.c_str());
  }
  // Without a reload systemd would start the unit with the drop-in settings it had loaded before.
  win32::RunSystemctl({"daemon-reload"});
  if (win32::RunSystemctl({"--no-block", "start", win32::ServiceUnitName(h->name)}) != 0) {
    SetLastError(ERROR_SERVICE_REQUEST_TIMEOUT);
    return FALSE;
  }
  return TRUE;
}

BOOL ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status) {
  ServiceHandle* h = FromHandle(service, kServiceMagic);
  if (h == nullptr) return FALSE;
  // The state is read once, before the control is examined, and serves both the interrogate answer
  // and the check before a stop.
  DWORD state = ActiveState(h->name);
  if (control == SERVICE_CONTROL_INTERROGATE) {
    FillStatus(status, state);
    return TRUE;
  }
  if (control != SERVICE_CONTROL_STOP) {
    SetLastError(ERROR_INVALID_SERVICE_CONTROL);
    return FALSE;
  }
  if (state == SERVICE_STOPPED) {
    FillStatus(status, state);
    SetLastError(ERROR_SERVICE_NOT_ACTIVE);
    return FALSE;
  }
  // A unit that is still starting can be stopped as well, since only SERVICE_STOPPED is turned
  // away above.
  if (win32::RunSystemctl({"--no-block", "stop", win32::ServiceUnitName(h->name)}) != 0) {
    SetLastError(ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
    return FALSE;
  }
  // With --no-block the service may still be shutting down, so the pending state is reported;
  // callers poll QueryServiceStatus until it becomes SERVICE_STOPPED.
  FillStatus(status, SERVICE_STOP_PENDING);
  return TRUE;
}

BOOL QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status) {
  ServiceHandle* h = FromHandle(service, kServiceMagic);
  if (h == nullptr || status == nullptr) return FALSE;
  // Each query runs systemctl anew and nothing is cached, so a polling loop should pause between
  // calls.
  FillStatus(status, ActiveState(h->name));
  return TRUE;
}

// Takes both kinds of handle, which is why it tests the tags itself instead of using FromHandle. A
// service handle holds no reference to its manager handle, so the two may be closed in either
// order, and closing does not affect the service.
BOOL CloseServiceHandle(SC_HANDLE handle) {
  auto* h = reinterpret_cast<ServiceHandle*>(handle);
  if (h == nullptr || (h->magic != kManagerMagic && h->magic != kServiceMagic)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  h->magic = 0;
  delete h;
  return TRUE;
}
