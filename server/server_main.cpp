// Program start-up, service and shutdown of the server; see server_main.h.
#include "server_main.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "access.h"
#include "config.h"
#include "action_protocol.h"
#include "job_dialogue.h"
#include "label_print.h"
#include "jobqueue.h"
#include "master.h"
#include "process_settings.h"
#include "server_strings.h"
#include "web.h"
#include "service/service.h"
#include "win32/program_language.h"
#include "win32/registry_batch.h"
#include "win32/sysinfo.h"

namespace {

const char kRunKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const char kServiceDescription[] = "Network CD/DVD mastering server by Tamix Corporation.";

SERVICE_STATUS_HANDLE g_statusHandle = nullptr;
// The control handler runs on the dispatcher's thread while the service's
// thread makes and closes the stop event: both reach the event and the last
// control under this lock.
std::mutex g_serviceStopLock;
bool g_serviceFailed = false;
// Longest wait of "-stop" for the running server to end.
constexpr unsigned kStopWaitSeconds = 60;

bool IsFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void MakeFolders(const std::string& path) {
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
  }
}

void LogLine(const char* text) { WriteServerLog(text, ServerLogMode::Line); }

// The clients broadcast to the fixed discovery port. A test environment
// moves it (QEL_DISCOVERY_PORT; 0 lets the system pick one) so that servers
// running side by side on one machine do not compete for it.
ListenerSettings DiscoverySettings() {
  ListenerSettings settings;
  const char* text = std::getenv("QEL_DISCOVERY_PORT");
  if (text == nullptr || *text == '\0') return settings;
  char* end = nullptr;
  unsigned long port = std::strtoul(text, &end, 10);
  if (*end != '\0' || port > 65535) return settings;
  if (port == 0) settings.ephemeralDiscovery = true;
  else settings.discoveryPort = static_cast<WORD>(port);
  return settings;
}

// Message boxes of the server (the toolkit's included) are never shown: the
// text goes to the text log and the standard error stream and the default
// button answers.
int ServerMessageBox(HWND, const std::string& text, const std::string& caption, UINT type) {
  std::string line = caption.empty() ? text : caption + ": " + text;
  LogLine(line.c_str());
  std::fprintf(stderr, "%s\n", line.c_str());
  return win32::MessageBoxDefaultAnswer(type);
}

void WriteRunEntry(bool add) {
  HKEY key = nullptr;
  if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, kRunKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key,
                     nullptr) != ERROR_SUCCESS) {
    return;
  }
  if (add) {
    std::string command = win32::ProgramPath() + " -install";
    RegSetValueEx(key, ServerTitle, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                  static_cast<DWORD>(command.size() + 1));
  } else {
    RegDeleteValue(key, ServerTitle);
  }
  RegCloseKey(key);
}

void SignalStandAloneStop() {
  HANDLE event = OpenEvent(EVENT_MODIFY_STATE, FALSE, StopEventName(Process().serverFolder).c_str());
  if (event == nullptr) return;
  SetEvent(event);
  CloseHandle(event);
}

// Whether another process held the stand-alone stop event when this one
// created it at start: a running server always holds it.
bool g_stopEventShared = false;

// The warning of a server whose operator account still has the password of
// a fresh installation.
void WarnOfInitialOperatorPassword(CAccessConfig& config) {
  if (config.HoldsInitialOperatorPassword())
    LogLine(FormatServerString(IDS_INITIAL_OPERATOR_PASSWORD, ServerString(121)).c_str());
}

}  // namespace

// ---- Single instance ------------------------------------------------------------------

int LockServerFolder(const std::string& folder) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

std::string StopEventName(const std::string& folder) {
  // One event per server folder: the folder's real path, hashed (FNV-1a),
  // names it, so that "-stop" reaches the server of its own folder only.
  char* real = realpath(folder.c_str(), nullptr);
  std::string path = real != nullptr ? real : folder;
  std::free(real);
  uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : path) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  char suffix[24];
  std::snprintf(suffix, sizeof suffix, " %016llx", static_cast<unsigned long long>(hash));
  return std::string(ServerTitle) + suffix;
}

std::string ServiceMarkerName(const std::string& folder) { return StopEventName(folder) + " service"; }

bool ServerFolderInUse(const std::string& folder) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool held = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(fd);
  return held;
}

// ---- Start-up failures ------------------------------------------------------------------

namespace {

// A start-up failure: a line of the text log (when it is open), an error
// entry of the system event log for a service, and a line on the standard
// error stream in the foreground.
void ReportStartupFailure(const std::string& text) {
  LogLine(text.c_str());
  if (!Process().standAlone) ReportSystemEvent(EVENTLOG_ERROR_TYPE, text.c_str());
  else std::fprintf(stderr, "qelns: %s\n", text.c_str());
}

std::string ErrorText(int error) { return std::generic_category().message(error); }

// A folder the server writes into: it exists (it is made when missing) and
// a file can be created in it. Empty when so, else the reason.
std::string UnusableFolder(const std::string& folder) {
  if (!IsFolder(folder)) return ErrorText(ENOENT);
  if (access(folder.c_str(), W_OK | X_OK) != 0) return ErrorText(errno);
  return std::string();
}

// The server key can be opened and a value of it written (the job counter
// is written back as it is).
std::string UnusableRegistry() {
  HKEY key = nullptr;
  LSTATUS status = RegCreateKeyEx(HKEY_LOCAL_MACHINE, kServerKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr);
  if (status == ERROR_SUCCESS) {
    DWORD jobs = ReadOrSeedDword(key, "Jobs", 0);
    BYTE bytes[4] = {static_cast<BYTE>(jobs), static_cast<BYTE>(jobs >> 8), static_cast<BYTE>(jobs >> 16),
                     static_cast<BYTE>(jobs >> 24)};
    status = RegSetValueEx(key, "Jobs", 0, REG_DWORD, bytes, sizeof bytes);
    RegCloseKey(key);
  }
  if (status == ERROR_SUCCESS) return std::string();
  std::string text = win32::SystemErrorText(static_cast<DWORD>(status));
  return text.empty() ? "error " + std::to_string(status) : text;
}

// The soft limit of open descriptors is raised to the hard limit: every
// connection holds one, and the usual soft limit of 1,024 would let a
// thousand idle clients refuse every other.
void RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  rlimit raised = limit;
  raised.rlim_cur = limit.rlim_max;
  if (setrlimit(RLIMIT_NOFILE, &raised) == 0) return;
  // An unlimited hard limit is capped by the system's largest table.
  unsigned long largest = 0;
  if (FILE* file = std::fopen("/proc/sys/fs/nr_open", "r")) {
    if (std::fscanf(file, "%lu", &largest) != 1) largest = 0;
    std::fclose(file);
  }
  if (largest > limit.rlim_cur) {
    raised.rlim_cur = largest;
    setrlimit(RLIMIT_NOFILE, &raised);
  }
}

// The server objects, each given the ones before it: the settings with the
// user and host lists and their login checks, the job queue, the scheduler
// with the writers and the label renderer.
void BuildServerObjects(ServerObjects& objects) {
  {
    // A new server folder gives every setting its default: written in one
    // go rather than one durable write per setting.
    win32::RegistryBatch seeding;
    objects.config = std::make_unique<CAccessConfig>(Process().serverFolder.c_str());
  }
  WarnOfInitialOperatorPassword(*static_cast<CAccessConfig*>(objects.config.get()));
  objects.transfer = std::make_unique<CTransfer>(objects.config.get());
  // Files a crash left behind without a queued job are kept aside, not lost
  // among the queue's files.
  objects.transfer->FinishCompletedJobs();
  objects.transfer->SetAsideUnqueuedFiles();
  objects.transfer->SetListenerSettings(DiscoverySettings());
  objects.transfer->SetCueSheetRewriter([](const std::string& image, const std::string& bin,
                                           const std::string& cdText) { RewriteCueSheet(image, bin, cdText); });
  objects.transfer->SetJobDialogue(JobDialogue);
  objects.transfer->SetActionDialogue(ActionThread);
  objects.master = std::make_unique<CMaster>(objects.transfer.get(), objects.config.get(), &RunningServerThreads());
  // Labels: rendered on the label printer's page, the disc area from the
  // device database.
  AddVirtualPrintersFromEnvironment();
  CConfig::SetPrinterEnumerator(LocalLabelPrinters);
  CMaster* master = objects.master.get();
  objects.transfer->SetLabelRenderer(MakeLabelRenderer(objects.config.get(), [master] {
    LabelGeometry geometry;
    double values[6];
    if (master->PrinterGeometry(values)) {
      geometry = {values[0], values[1], values[2], values[3], values[4], values[5]};
    }
    return geometry;
  }));
}

// Starts the service-port and discovery listeners and waits until both have
// bound; the service-port listener's end becomes a cause that ends the
// server. 1 when the service port cannot be used (reported), else 0.
int StartServicePort(ServerObjects& objects, std::vector<StopCause>& causes) {
  ProcessSettings& process = Process();
  // The service-port listener's handle stays owned by the transfer object,
  // which closes it when its threads end.
  HANDLE listener = objects.transfer->StartThreads();
  if (listener != nullptr) {
    causes.push_back(StopCause{listener, IDS_STOPPED_SERVICE_PORT});
    // Both ports are bound (or failed) before the server calls itself ready.
    bool serviceListening = objects.transfer->WaitListening(30000);
    if (!serviceListening) {
      DWORD code = 0;
      if (WaitForSingleObject(listener, 30000) == WAIT_OBJECT_0) GetExitCodeThread(listener, &code);
      ReportStartupFailure(FormatServerString(IDS_PORT_UNUSABLE, ServerString(IDS_PORT_KIND_SERVICE),
                                              unsigned{process.servicePort},
                                              ErrorText(static_cast<int>(code)).c_str()));
      return 1;
    } else if (!objects.transfer->DiscoveryListening()) {
      // The discovery port is one per machine: a second server (or any
      // other program) holding it leaves this one without discovery, not
      // without service. Clients still reach it by its address.
      LogLine(FormatServerString(IDS_DISCOVERY_OFF, unsigned{DiscoverySettings().discoveryPort},
                                 ErrorText(static_cast<int>(objects.transfer->DiscoveryError())).c_str(),
                                 unsigned{objects.transfer->ServicePort()})
                  .c_str());
    }
  } else {
    ReportStartupFailure(FormatServerString(IDS_PORT_UNUSABLE, ServerString(IDS_PORT_KIND_SERVICE),
                                            unsigned{process.servicePort}, ErrorText(errno).c_str()));
    return 1;
  }
  return 0;
}

// The web server, after the scheduler: a web root without pages is said
// once; its listener's end (the port is taken) becomes a cause that ends the
// server. 1 when its port cannot be used (reported), else 0.
int StartWebServer(ServerObjects& objects, std::vector<StopCause>& causes) {
  ProcessSettings& process = Process();
  // A web root without pages answers every page "not found": said once.
  struct stat st;
  std::string root = process.webFolder;
  if (!root.empty() && root.back() != '/') root += '/';
  if (stat((root + "index.htm").c_str(), &st) != 0 && stat((root + "index.html").c_str(), &st) != 0) {
    LogLine(FormatServerString(IDS_WEB_ROOT_EMPTY, process.webFolder.c_str()).c_str());
  }
  objects.web = std::make_unique<CWeb>(process.webFolder, objects.config.get(), objects.master.get(),
                                       objects.transfer.get(), process.webPort);
  HANDLE web = objects.web->Start();
  if (web != nullptr) {
    causes.push_back(StopCause{web, IDS_STOPPED_WEB_PORT});
    if (!objects.web->WaitListening(30000)) {
      ReportStartupFailure(FormatServerString(IDS_PORT_UNUSABLE, ServerString(IDS_PORT_KIND_WEB),
                                              unsigned{process.webPort}, ErrorText(EADDRINUSE).c_str()));
      LogLine(ServerString(IDS_STOPPED_WEB_PORT));
      return 1;
    }
  }
  return 0;
}

}  // namespace

// ---- Running server ----------------------------------------------------------------

int RunServer(const std::vector<HANDLE>& stopEvents, const std::function<void()>& onRunning,
              const std::function<void()>& beforeDestroy) {
  ProcessSettings& process = Process();
  RaiseDescriptorLimit();

  // Nothing is touched before this server knows that it is the only one on
  // its folder: a second server would truncate the first one's log and
  // empty its Temp folder.
  if (!IsFolder(process.serverFolder)) {
    ReportStartupFailure(
        FormatServerString(IDS_FOLDER_UNUSABLE, process.serverFolder.c_str(), ErrorText(ENOENT).c_str()));
    return 1;
  }
  int instance = LockServerFolder(process.serverFolder);
  if (instance < 0) {
    if (errno == EWOULDBLOCK)
      ReportStartupFailure(FormatServerString(IDS_ALREADY_RUNNING, process.serverFolder.c_str()));
    else
      ReportStartupFailure(
          FormatServerString(IDS_FOLDER_UNUSABLE, process.serverFolder.c_str(), ErrorText(errno).c_str()));
    return 1;
  }
  // Held until the process ends (the descriptor is closed with it).
  struct InstanceLock {
    int fd;
    ~InstanceLock() { close(fd); }
  } instanceLock{instance};

  std::string reason = UnusableFolder(process.serverFolder);
  if (!reason.empty()) {
    ReportStartupFailure(FormatServerString(IDS_FOLDER_UNUSABLE, process.serverFolder.c_str(), reason.c_str()));
    return 1;
  }
  if (!WriteServerLog(nullptr, ServerLogMode::Header)) {
    ReportStartupFailure(FormatServerString(IDS_FOLDER_UNUSABLE, process.logPath.c_str(), ErrorText(errno).c_str()));
    return 1;
  }
  for (const std::string& warning : process.startupWarnings) LogLine(warning.c_str());
  reason = UnusableRegistry();
  if (!reason.empty()) {
    ReportStartupFailure(FormatServerString(IDS_REGISTRY_UNUSABLE, reason.c_str()));
    return 1;
  }

  MakeFolders(process.backgroundsFolder);
  MakeFolders(process.webFolder);
  LogLine(ServerString(IDS_INITIALIZATION));
  if (!IsFolder(process.webFolder)) {
    LogLine(FormatServerString(IDS_NO_ACCESS_TO_FOLDER, process.webFolder.c_str()).c_str());
    process.webService = false;
  }

  ServerObjects objects;
  BuildServerObjects(objects);
  int failed = 0;
  std::string workFolder = objects.transfer->QueueFolder(static_cast<int>(objects.config->GetValue(CFG_CACHE_DISK)));
  reason = workFolder.empty() ? ErrorText(ENOENT) : UnusableFolder(workFolder);
  if (reason.empty()) {
    workFolder = objects.transfer->TempFolder(static_cast<int>(objects.config->GetValue(CFG_CACHE_DISK)));
    reason = UnusableFolder(workFolder);
  }
  if (!reason.empty()) {
    ReportStartupFailure(FormatServerString(IDS_FOLDER_UNUSABLE, workFolder.c_str(), reason.c_str()));
    failed = 1;
  }

  // Causes that end the server: the stop events, and each listener thread
  // (service port: string 146; web port: string 147).
  std::vector<StopCause> causes;
  for (HANDLE event : stopEvents) {
    if (event != nullptr) causes.push_back(StopCause{event, IDS_STOPPED_MANUAL});
  }
  if (failed == 0) failed = StartServicePort(objects, causes);

  // The web server, after the scheduler, when the web service is on. Its
  // listener's end (the port is taken) stops the server.
  if (failed == 0 && process.webService) failed = StartWebServer(objects, causes);

  if (failed == 0) {
    objects.master->Start();
    LogLine(ServerString(IDS_SERVICE_READY));
    if (onRunning) onRunning();

    std::vector<HANDLE> handles;
    for (const StopCause& cause : causes) handles.push_back(cause.handle);
    DWORD result = handles.empty()
                       ? WAIT_FAILED
                       : WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, INFINITE);
    if (result < WAIT_OBJECT_0 + handles.size()) {
      LogLine(ServerString(causes[result - WAIT_OBJECT_0].messageId));
      // A listener that ends on its own is a failure of the server.
      if (causes[result - WAIT_OBJECT_0].messageId != IDS_STOPPED_MANUAL) failed = 1;
    }
  } else {
    LogLine(ServerString(IDS_NOT_STARTED));
  }

  // Shutdown: the listening sockets are closed first (so no new connection
  // starts a thread) and the listeners and their connections end, then every
  // other server thread is asked to end and joined, and only then are the
  // objects destroyed, newest first.
  if (objects.web) objects.web->Stop();
  objects.transfer->StopThreads();
  // The scheduler and the writer threads are among them: running writes
  // are aborted and their jobs go back to the queue.
  RunningServerThreads().StopAndJoinAll();
  objects.master->Stop();
  if (beforeDestroy) beforeDestroy();
  objects.web.reset();
  objects.master.reset();
  objects.transfer.reset();
  objects.config.reset();
  return failed;
}

// ---- Service installation and control -------------------------------------------------

bool StopServiceViaManager() {
  if (!Process().hasServiceManager) return false;
  SC_HANDLE manager = OpenSCManager(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (manager == nullptr) return false;
  SC_HANDLE service = OpenService(manager, ServerTitle, SERVICE_STOP);
  bool stopping = false;
  if (service != nullptr) {
    SERVICE_STATUS status{};
    stopping = ControlService(service, SERVICE_CONTROL_STOP, &status) != FALSE;
    CloseServiceHandle(service);
  }
  CloseServiceHandle(manager);
  return stopping;
}

int StopRunningServer() {
  const std::string& folder = Process().serverFolder;
  if (!ServerFolderInUse(folder)) {
    std::fprintf(stderr, "qelns: %s\n", FormatServerString(IDS_NO_RUNNING_SERVER, folder.c_str()).c_str());
    return 1;
  }
  // The installed service is told by its manager only when it is the
  // server of this folder (it holds the folder's service marker).
  bool viaManager = false;
  if (HANDLE marker = OpenEvent(EVENT_MODIFY_STATE, FALSE, ServiceMarkerName(folder).c_str())) {
    CloseHandle(marker);
    viaManager = StopServiceViaManager();
  }
  SignalStandAloneStop();
  // A running server holds the stop event; when only this process held one
  // of that name, the event of the running server is gone and the signal
  // reached nobody (unless the service manager stops it).
  if (!g_stopEventShared && !viaManager) {
    std::fprintf(stderr, "qelns: %s\n", FormatServerString(IDS_STOP_NOT_REACHED, folder.c_str()).c_str());
    return 1;
  }
  // The server ends once its threads are joined.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kStopWaitSeconds);
  while (ServerFolderInUse(folder)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      std::fprintf(stderr, "qelns: %s\n",
                   FormatServerString(IDS_SERVER_DID_NOT_STOP, folder.c_str(), kStopWaitSeconds).c_str());
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return 0;
}

void RemoveServer(bool deleteFiles) {
  ProcessSettings& process = Process();
  StopServiceViaManager();
  if (process.hasServiceManager) {
    if (SC_HANDLE manager = OpenSCManager(nullptr, nullptr, SC_MANAGER_CONNECT)) {
      if (SC_HANDLE service = OpenService(manager, ServerTitle, DELETE)) {
        DeleteService(service);
        CloseServiceHandle(service);
      }
      CloseServiceHandle(manager);
    }
  } else if (deleteFiles) {
    WriteRunEntry(false);
  }
  // A stand-alone server ends on its stop event whichever manager runs.
  SignalStandAloneStop();
  if (deleteFiles) {
    unlink((process.serverFolder + "/qelns_jobs.log").c_str());
    unlink((process.serverFolder + "/qelns_jobshistory.txt").c_str());
  }
}

// A failed installation ends the program as the switch says, but not
// silently: whoever ran it learns why on the standard error stream.
void ReportInstallFailure() {
  DWORD code = GetLastError();
  std::fprintf(stderr, "%s: the service could not be installed: %s (%lu)\n", ServerTitle,
               win32::SystemErrorText(code).c_str(), static_cast<unsigned long>(code));
}

void InstallService(const std::string& programPath, const std::vector<std::string>& tokens) {
  ProcessSettings& process = Process();
  SC_HANDLE manager = OpenSCManager(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE);
  if (manager == nullptr) {
    ReportInstallFailure();
    return;
  }
  DWORD startType = process.autoStartup ? SERVICE_AUTO_START : SERVICE_DEMAND_START;
  auto create = [&] {
    return CreateService(manager, ServerTitle, ServerTitle, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, startType,
                         SERVICE_ERROR_NORMAL, programPath.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
  };
  SC_HANDLE service = create();
  if (service == nullptr) {
    if (GetLastError() != static_cast<DWORD>(ERROR_SERVICE_EXISTS)) {
      ReportInstallFailure();
      CloseServiceHandle(manager);
      return;
    }
    service = OpenService(manager, ServerTitle, SERVICE_QUERY_CONFIG | SERVICE_CHANGE_CONFIG | SERVICE_START);
    if (service == nullptr) {
      CloseServiceHandle(manager);
      return;
    }
    std::vector<char> buffer(4096);
    auto* config = reinterpret_cast<LPQUERY_SERVICE_CONFIGA>(buffer.data());
    DWORD needed = 0;
    if (QueryServiceConfig(service, config, static_cast<DWORD>(buffer.size()), &needed) &&
        programPath != config->lpBinaryPathName) {
      CloseServiceHandle(service);
      RemoveServer(true);
      service = create();
      if (service == nullptr) {
        WriteServerLog(nullptr, ServerLogMode::Header);
        // One message of three lines: the log's continuation lines carry
        // the second and third.
        LogLine("The registry has been cleaned from a previous different-path version");
        WriteServerLog("of 'Tamix Foundation Class - Network Server' service.", ServerLogMode::Continuation);
        WriteServerLog("Please, start service again!", ServerLogMode::Continuation);
        CloseServerLog();
        CloseServiceHandle(manager);
        return;
      }
    }
  }
  ChangeServiceConfig(service, SERVICE_NO_CHANGE, startType, SERVICE_NO_CHANGE, nullptr, nullptr, nullptr, nullptr,
                      nullptr, nullptr, nullptr);
  std::vector<LPCSTR> arguments;
  for (const std::string& token : tokens) arguments.push_back(token.c_str());
  StartService(service, static_cast<DWORD>(arguments.size()), arguments.data());
  SERVICE_DESCRIPTIONA description{const_cast<char*>(kServiceDescription)};
  ChangeServiceConfig2(service, SERVICE_CONFIG_DESCRIPTION, &description);
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
}

void ReportServiceStatus(DWORD state, DWORD checkPoint, DWORD waitHint, DWORD controlsAccepted, DWORD exitCode) {
  SERVICE_STATUS status{};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted = controlsAccepted;
  status.dwWin32ExitCode = exitCode;
  status.dwServiceSpecificExitCode = exitCode;
  status.dwCheckPoint = checkPoint;
  status.dwWaitHint = waitHint;
  Process().currentServiceState = state;
  if (g_statusHandle != nullptr) SetServiceStatus(g_statusHandle, &status);
}

void ServiceCtrlHandler(DWORD control) {
  ProcessSettings& process = Process();
  std::lock_guard<std::mutex> lock(g_serviceStopLock);
  if (control == process.lastControl) return;
  if (control == SERVICE_CONTROL_STOP) {
    process.lastControl = SERVICE_CONTROL_STOP;
    if (process.serviceStopEvent != nullptr) SetEvent(process.serviceStopEvent);
    return;
  }
  ReportServiceStatus(process.currentServiceState, 0, 0, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE, 0);
}

void ServiceMain(DWORD argc, LPSTR* argv) {
  ProcessSettings& process = Process();
  g_statusHandle = RegisterServiceCtrlHandler(ServerTitle, ServiceCtrlHandler);
  if (g_statusHandle == nullptr) return;
  std::vector<std::string> tokens;
  for (DWORD i = 0; i < argc; ++i) {
    if (argv[i] != nullptr) tokens.emplace_back(argv[i]);
  }
  ParseSwitches(process, tokens);
  ReportSystemEvent(EVENTLOG_INFORMATION_TYPE, "QEL - Network Server starting...");
  ReportServiceStatus(SERVICE_START_PENDING, 1, 5000, 0, 0);
  {
    std::lock_guard<std::mutex> lock(g_serviceStopLock);
    process.serviceStopEvent = CreateEvent(nullptr, FALSE, FALSE, "StopEvent");
    // A stop that came before the event is not lost.
    if (process.lastControl == SERVICE_CONTROL_STOP) SetEvent(process.serviceStopEvent);
  }

  // The server folder is the folder of the program the service runs.
  std::string programPath = win32::ProgramPath();
  if (SC_HANDLE manager = OpenSCManager(nullptr, nullptr, SC_MANAGER_CONNECT)) {
    if (SC_HANDLE service = OpenService(manager, ServerTitle, SERVICE_QUERY_CONFIG)) {
      std::vector<char> buffer(4096);
      auto* config = reinterpret_cast<LPQUERY_SERVICE_CONFIGA>(buffer.data());
      DWORD needed = 0;
      if (QueryServiceConfig(service, config, static_cast<DWORD>(buffer.size()), &needed)) {
        programPath = config->lpBinaryPathName;
      }
      CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
  }
  DeriveFolders(process, programPath);
  // The stop event of the folder the service serves, and the marker that
  // tells "-stop" on that folder to go through the manager.
  if (process.standAloneStopEvent != nullptr) CloseHandle(process.standAloneStopEvent);
  process.standAloneStopEvent = CreateEvent(nullptr, TRUE, FALSE, StopEventName(process.serverFolder).c_str());
  HANDLE serviceMarker = CreateEvent(nullptr, TRUE, FALSE, ServiceMarkerName(process.serverFolder).c_str());

  // The service also ends on the stand-alone stop event, so "-stop" stops
  // a server of either kind.
  int result = RunServer(
      {process.serviceStopEvent, process.standAloneStopEvent},
      [] {
        ReportServiceStatus(SERVICE_RUNNING, 0, 0, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE, 0);
        ReportSystemEvent(EVENTLOG_INFORMATION_TYPE, "QEL - Network Server started");
      },
      [] {
        ReportServiceStatus(SERVICE_STOP_PENDING, 1, 2000, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE, 0);
      });
  {
    std::lock_guard<std::mutex> lock(g_serviceStopLock);
    CloseHandle(process.serviceStopEvent);
    process.serviceStopEvent = nullptr;
  }
  if (serviceMarker != nullptr) CloseHandle(serviceMarker);
  ReportSystemEvent(EVENTLOG_INFORMATION_TYPE, "QEL - Network Server stopped");
  CloseServerLog();
  g_serviceFailed = result != 0;
  // A server that could not start (or whose listener ended) stops with an
  // exit code the manager shows.
  ReportServiceStatus(SERVICE_STOPPED, 0, 0, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE,
                      result != 0 ? ERROR_SERVICE_SPECIFIC_ERROR : 0);
}

// ---- Process entry ---------------------------------------------------------------------

int QelnsMain(int argc, char** argv) {
  // Every text from here on, the warnings of the switches included, is in
  // the user's language.
  SetServerLanguage(win32::ProgramLanguage());
  ProcessSettings& process = Process();
  process.hasServiceManager = win32::ServiceManagerAvailable();
  for (int i = 1; i < argc; ++i) process.commandTokens.emplace_back(argv[i]);
  SetMessageBoxHandler(ServerMessageBox);

  ParseSwitches(process, process.commandTokens);
  std::string programPath = win32::ProgramPath();
  DeriveFolders(process, programPath);
  // The stop event belongs to the server folder.
  process.standAloneStopEvent = CreateEvent(nullptr, TRUE, FALSE, StopEventName(process.serverFolder).c_str());
  g_stopEventShared = process.standAloneStopEvent != nullptr && GetLastError() == ERROR_ALREADY_EXISTS;
  // Started by the service manager the program has no window to show.
  int showCommand = win32::StartedAsService() ? 0 : 1;

  int exitCode = 0;
  if (process.install && !process.hasServiceManager) {
    // Nothing on this host would start an installed server: say so rather
    // than leave an entry that no init system reads.
    std::fprintf(stderr, "qelns: %s\n", ServerString(IDS_NO_SERVICE_MANAGER));
    exitCode = 1;
  } else if (process.install) {
    InstallService(programPath, process.commandTokens);
  } else if (process.remove) {
    RemoveServer(true);
  } else if (process.stop) {
    exitCode = StopRunningServer();
  } else if (!process.standAlone &&
             ((!process.hasServiceManager && !process.install) || (process.hasServiceManager && showCommand == 1))) {
    MessageBox(nullptr, ServerString(IDS_SERVER_TITLE), ServerString(IDS_WARNING_CAPTION), MB_ICONWARNING);
  } else if (!process.standAlone && process.hasServiceManager) {
    SERVICE_TABLE_ENTRYA table[] = {{const_cast<char*>(ServerTitle), ServiceMain}, {nullptr, nullptr}};
    StartServiceCtrlDispatcher(table);
    if (g_serviceFailed) exitCode = 1;
  } else {
    process.standAlone = true;
    // Stopped by its stop event, or by SIGTERM/SIGINT as a foreground
    // program is on this system.
    win32::SignalWatcher signals([](int) { SetEvent(Process().standAloneStopEvent); });
    exitCode = RunServer({process.standAloneStopEvent}, nullptr, nullptr);
    CloseServerLog();
  }

  SetMessageBoxHandler(nullptr);
  if (process.standAloneStopEvent != nullptr) CloseHandle(process.standAloneStopEvent);
  process.standAloneStopEvent = nullptr;
  CloseServerLog();
  return exitCode;
}
