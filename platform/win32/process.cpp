// Processes started with posix_spawn and watched through pidfds.
#include "win32/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "win32/errors.h"
#include "win32/path_parts.h"
#include "win32/procinfo.h"
#include "win32/threads.h"

#ifndef P_PIDFD
// Starts, opens, watches and ends processes behind Win32 handles. The handles made for one started
// process share a ProcessCore, which holds its pidfd, exit code and wait cell. A detached watcher
// thread keeps the core alive and calls Ended, which records the code and releases the waiters;
// for children it starts at once, since it also reaps them, for opened processes only at the first
// wait. The Children map, behind g_childrenLock, lets OpenProcess find the core of a running
// child, whose real exit code only the parent can read. Command lines are split and quoted here as
// well.
#define P_PIDFD 3
#endif

extern char** environ;

namespace win32 {
namespace {

// A pidfd stays with the process it was opened for, so a reused id cannot misdirect a later wait
// or signal. Returns -1 with errno set on failure.
int PidfdOpen(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

int PidfdSignal(int pidfd, int signal) {
  return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

// What every handle to one process shares. A watcher thread blocks until
// the process ends, records its exit code and signals the cell.
struct ProcessCore {
  SyncCell cell;
  pid_t pid = 0;
  int pidfd = -1;
  int cancelFd = -1;  // wakes the watcher of a process that is not our child
  bool child = false;
  std::atomic<DWORD> exitCode{STILL_ACTIVE};
  std::atomic<bool> terminated{false};
  std::atomic<UINT> terminateCode{0};
  std::atomic<bool> watching{false};
  // Counts the ProcessObjects. The shared_ptr count cannot tell when the last handle is gone,
  // because a watcher holds the core too.
  std::atomic<int> handles{0};

  ProcessCore() { InitSyncCell(&cell, kLatch, 0, 0, false); }
  // Runs once the handles and the watcher have let go, so no thread is still polling the
  // descriptors closed here.
  ~ProcessCore() {
    if (pidfd >= 0) close(pidfd);
    if (cancelFd >= 0) close(cancelFd);
    pthread_mutex_destroy(&cell.lock);
  }

  // The watcher and GetExitCodeProcess may both report the end; the exchange keeps the first code.
  // It is stored before the cell is signalled, so a thread that wakes finds it in place.
  void Ended(DWORD code) {
    DWORD expected = STILL_ACTIVE;
    exitCode.compare_exchange_strong(expected, code);
    SignalLatch(&cell);
  }

  // True when the process has ended (the pidfd is readable).
  bool HasEnded() const {
    pollfd entry{pidfd, POLLIN, 0};
    return poll(&entry, 1, 0) == 1 && (entry.revents & (POLLIN | POLLHUP)) != 0;
  }
};

// An exit status is passed on as it is. SIGKILL after TerminateProcess gives the code asked for
// there, as a signal carries none; other deaths give 128 plus the signal, so SIGSEGV (11) gives
// 139.
DWORD CodeFromStatus(const siginfo_t& info, const ProcessCore& core) {
  if (info.si_code == CLD_EXITED) return static_cast<DWORD>(info.si_status);
  if (core.terminated.load() && info.si_status == SIGKILL) return core.terminateCode.load();
  return 128u + static_cast<DWORD>(info.si_status);
}

void WatchChild(std::shared_ptr<ProcessCore> core) {
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  int rc;
  do {
    rc = waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(core->pidfd), &info, WEXITED);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) {
    core->Ended(CodeFromStatus(info, *core));
    return;
  }
  // Someone else reaped it (SIGCHLD ignored): the code is lost.
  pollfd entry{core->pidfd, POLLIN, 0};
  while (poll(&entry, 1, -1) < 0 && errno == EINTR) {
  }
  core->Ended(core->terminated.load() ? core->terminateCode.load() : 0);
}

// waitid works on children alone, so the code of another process is unknown: 0 is recorded, or the
// TerminateProcess code if that was used through this core.
void WatchOther(std::shared_ptr<ProcessCore> core) {
  pollfd entries[2] = {{core->pidfd, POLLIN, 0}, {core->cancelFd, POLLIN, 0}};
  for (;;) {
    int rc = poll(entries, 2, -1);
    if (rc < 0 && errno == EINTR) continue;
    // A write to cancelFd means that the last handle is closed; returning drops the core and lets
    // its descriptors close.
    if (rc < 0 || (entries[1].revents & POLLIN) != 0) return;
    if (entries[0].revents != 0) {
      core->Ended(core->terminated.load() ? core->terminateCode.load() : 0);
      return;
    }
  }
}

void StartWatcher(const std::shared_ptr<ProcessCore>& core) {
  // The exchange lets one caller through, so a core has at most one watcher at a time.
  if (core->watching.exchange(true)) return;
  try {
    if (core->child) {
      std::thread(WatchChild, core).detach();
    } else {
      std::thread(WatchOther, core).detach();
    }
  } catch (...) {
    // No thread could be started; clearing the flag lets the next wait try again.
    core->watching.store(false);
  }
}

// Children started here, so that OpenProcess of a child's id shares its
// exit code.
std::mutex g_childrenLock;
// Callers hold g_childrenLock. The weak pointers keep no core alive: while a child runs its
// watcher does that, so the child is found here even with its handles closed.
std::map<pid_t, std::weak_ptr<ProcessCore>>& Children() {
  static auto* children = new std::map<pid_t, std::weak_ptr<ProcessCore>>();
  return *children;
}

// A process handle, or the handle to a process's main thread (waitable the
// same way: it ends with the process).
class ProcessObject : public Waitable {
 public:
  // The base is initialised before core_, so core is still filled when its cell is taken. Holding
  // core_ then keeps that cell valid for the life of the handle.
  ProcessObject(std::shared_ptr<ProcessCore> core, bool threadHandle)
      : Waitable(&core->cell), core_(std::move(core)), threadHandle_(threadHandle) {
    core_->handles.fetch_add(1);
  }
  ~ProcessObject() override {
    // fetch_sub returns the count before the step, so 1 means the last handle. Children have no
    // cancelFd: their watcher must stay to reap them.
    if (core_->handles.fetch_sub(1) == 1 && core_->cancelFd >= 0) {
      uint64_t one = 1;
      ssize_t ignored = write(core_->cancelFd, &one, sizeof one);
      (void)ignored;
    }
  }
  const char* Kind() const override { return threadHandle_ ? "thread" : "process"; }
  void BeforeWait() override { StartWatcher(core_); }
  const std::shared_ptr<ProcessCore>& Core() const { return core_; }

 private:
  std::shared_ptr<ProcessCore> core_;
  bool threadHandle_;
};

ProcessObject* ProcessFrom(HANDLE handle) { return HandleAs<ProcessObject>(handle); }

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  // The type test keeps out folders, whose execute bit means something else.
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

bool EndsWithExe(const std::string& name) {
  return name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".exe") == 0;
}

std::string ForwardSlashes(std::string path) {
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

std::string OwnFolder() {
  char buffer[PATH_MAX];
  ssize_t got = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (got <= 0) return {};
  std::string path(buffer, static_cast<size_t>(got));
  return PathParent(path, Separators::kSlash);
}

// The file to run for a program name, or "" when there is none.
std::string ResolveProgram(const std::string& given) {
  std::string name = ForwardSlashes(given);
  if (name.empty()) return {};
  std::vector<std::string> candidates{name};
  // The name as given is tried everywhere first: "tool.exe" is sought in each folder before "tool"
  // is.
  if (EndsWithExe(name)) candidates.push_back(name.substr(0, name.size() - 4));
  for (const std::string& candidate : candidates) {
    if (candidate.find('/') != std::string::npos) {
      if (IsExecutableFile(candidate)) return candidate;
      continue;
    }
    // The folder of the running program comes before PATH, as on Windows.
    std::string own = OwnFolder();
    if (!own.empty()) {
      std::string inOwn = own;
      inOwn += '/';
      inOwn += candidate;
      if (IsExecutableFile(inOwn)) return inOwn;
    }
    const char* path = std::getenv("PATH");
    std::string folders = path == nullptr ? "/usr/local/bin:/usr/bin:/bin" : path;
    size_t begin = 0;
    while (begin <= folders.size()) {
      size_t end = folders.find(':', begin);
      if (end == std::string::npos) end = folders.size();
      // An empty PATH entry ("a::b", or a colon at the end) means the current folder; <= in the
      // loop lets the last one be seen.
      std::string folder = end > begin ? folders.substr(begin, end - begin) : std::string(1, '.');
      folder += '/';
      folder += candidate;
      if (IsExecutableFile(folder)) return folder;
      begin = end + 1;
    }
  }
  return {};
}

}  // namespace

// Splits by the usual Windows rules, which differ between the program name and the arguments after
// it. A blank line gives no arguments; an unclosed quote takes in the rest of the line.
std::vector<std::string> SplitCommandLine(const std::string& line) {
  std::vector<std::string> arguments;
  size_t i = 0;
  const size_t n = line.size();
  auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (i < n && isSpace(line[i])) ++i;
  if (i >= n) return arguments;
  // The program name: quotes group, backslashes are plain.
  {
    std::string argument;
    bool quoted = false;
    for (; i < n; ++i) {
      char c = line[i];
      if (c == '"') {
        quoted = !quoted;
      } else if (!quoted && isSpace(c)) {
        break;
      } else {
        argument += c;
      }
    }
    arguments.push_back(argument);
  }
  for (;;) {
    while (i < n && isSpace(line[i])) ++i;
    if (i >= n) break;
    std::string argument;
    bool quoted = false;
    while (i < n) {
      char c = line[i];
      if (c == '\\') {
        size_t slashes = 0;
        while (i < n && line[i] == '\\') {
          ++slashes;
          ++i;
        }
        // Backslashes are special only before a quote, where each pair gives one: 2 and a quote
        // give one backslash and let the quote group, 3 and a quote give one backslash and a plain
        // quote. C:\dir keeps its single one.
        if (i < n && line[i] == '"') {
          argument.append(slashes / 2, '\\');
          if (slashes % 2 == 1) {
            argument += '"';
            ++i;
          }
        } else {
          argument.append(slashes, '\\');
        }
        continue;
      }
      if (c == '"') {
        // Inside quotes a doubled quote stands for one, and the group stays open.
        if (quoted && i + 1 < n && line[i + 1] == '"') {
          argument += '"';
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      if (!quoted && isSpace(c)) break;
      argument += c;
      ++i;
    }
    arguments.push_back(argument);
  }
  return arguments;
}

// Undoes the splitting of arguments after the first; in the program name SplitCommandLine takes
// backslashes as plain. An empty argument needs quotes, or it would vanish from the line.
std::string QuoteArgument(const std::string& argument) {
  if (!argument.empty() && argument.find_first_of(" \t\n\r\"") == std::string::npos) return argument;
  std::string quoted = "\"";
  size_t slashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++slashes;
      continue;
    }
    if (c == '"') {
      // Doubles the backslashes waiting before the quote and adds one for the quote itself: 1
      // becomes 3, which SplitCommandLine reads as one backslash and a plain quote.
      quoted.append(slashes * 2 + 1, '\\');
    } else {
      quoted.append(slashes, '\\');
    }
    slashes = 0;
    quoted += c;
  }
  // Trailing backslashes meet the closing quote, so they are doubled or they would escape it.
  quoted.append(slashes * 2, '\\');
  quoted += '"';
  return quoted;
}

HANDLE OpenSelfProcess() {
  auto core = std::make_shared<ProcessCore>();
  core->pid = getpid();
  core->pidfd = PidfdOpen(core->pid);
  if (core->pidfd < 0) {
    SetLastErrorFromErrno();
    return nullptr;
  }
  core->cancelFd = eventfd(0, EFD_CLOEXEC);
  return ToHandle(new ProcessObject(std::move(core), false));
}

}  // namespace win32

using win32::ProcessCore;
using win32::ProcessObject;

// Finds the program, builds argv and the environment, spawns, then ties the new process to a core
// and a watcher. The security attributes are ignored.
BOOL CreateProcess(LPCSTR applicationName, LPSTR commandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES,
                   BOOL inheritHandles, DWORD creationFlags, LPVOID environment, LPCSTR currentDirectory,
                   LPSTARTUPINFO startupInfo, LPPROCESS_INFORMATION processInformation) {
  std::string line = commandLine == nullptr ? std::string() : std::string(commandLine);
  std::vector<std::string> arguments = win32::SplitCommandLine(line);
  std::string program;
  if (applicationName != nullptr && applicationName[0] != '\0') {
    program = win32::ResolveProgram(applicationName);
    if (arguments.empty()) arguments.push_back(applicationName);
  } else {
    if (arguments.empty()) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    program = win32::ResolveProgram(arguments[0]);
    // An unquoted path with spaces: try the longer names, as Windows does.
    size_t taken = 1;
    // For /opt/My Tool/run -v the words are /opt/My, Tool/run and -v. The first alone fails, then
    // "/opt/My Tool/run" is found with taken at 2, the second word is erased and -v stays. Words
    // are joined by one blank, and a quote anywhere on the line turns this off.
    while (program.empty() && taken < arguments.size() && line.find('"') == std::string::npos) {
      std::string longer = arguments[0];
      for (size_t k = 1; k <= taken; ++k) {
        longer += ' ';
        longer += arguments[k];
      }
      ++taken;
      program = win32::ResolveProgram(longer);
      if (!program.empty()) {
        arguments.erase(arguments.begin() + 1, arguments.begin() + static_cast<long>(taken));
        arguments[0] = longer;
      }
    }
  }
  if (program.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  if ((creationFlags & CREATE_SUSPENDED) != 0) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }

  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv[0] = program.data();
  argv.push_back(nullptr);

  std::vector<std::string> environmentStrings;
  std::vector<char*> envp;
  if (environment != nullptr) {
    for (const char* entry = static_cast<const char*>(environment); *entry != '\0'; entry += std::strlen(entry) + 1) {
      environmentStrings.emplace_back(entry);
    }
    // A second pass, because growing the vector may move the strings and leave earlier pointers
    // dangling.
    for (std::string& entry : environmentStrings) envp.push_back(entry.data());
    envp.push_back(nullptr);
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (inheritHandles && startupInfo != nullptr && (startupInfo->dwFlags & STARTF_USESTDHANDLES) != 0) {
    HANDLE standard[3] = {startupInfo->hStdInput, startupInfo->hStdOutput, startupInfo->hStdError};
    for (int target = 0; target < 3; ++target) {
      win32::KernelObject* object = win32::FromHandle(standard[target]);
      int fd = object == nullptr ? -1 : object->NativeDescriptor();
      // A handle without a descriptor is passed over, so the child keeps the parent's stream
      // there.
      if (fd >= 0) posix_spawn_file_actions_adddup2(&actions, fd, target);
    }
  }
  // Nothing but the standard streams reaches the new program.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  std::string folder;
  if (currentDirectory != nullptr && currentDirectory[0] != '\0') {
    folder = win32::ForwardSlashes(currentDirectory);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Blocked and ignored signals outlive an exec, so the child would start with this thread's mask
  // and, say, an ignored SIGPIPE; both are reset.
  short spawnFlags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGCHLD);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  if (creationFlags & DETACHED_PROCESS) {
    // Comes first when both flags are given, as a new session brings a new process group with it.
    spawnFlags |= POSIX_SPAWN_SETSID;
  } else if (creationFlags & CREATE_NEW_PROCESS_GROUP) {
    spawnFlags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  posix_spawnattr_setflags(&attributes, spawnFlags);

  pid_t pid = 0;
  int rc = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(),
                       environment != nullptr ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) {
    SetLastError(rc == ENOENT ? ERROR_FILE_NOT_FOUND : Win32ErrorFromErrno(rc));
    return FALSE;
  }

  auto core = std::make_shared<ProcessCore>();
  core->pid = pid;
  core->child = true;
  core->pidfd = win32::PidfdOpen(pid);
  if (core->pidfd < 0) {
    // Cannot happen for an unreaped child; keep going without a handle.
    SetLastErrorFromErrno();
    return FALSE;
  }
  {
    std::lock_guard<std::mutex> guard(win32::g_childrenLock);
    auto& children = win32::Children();
    // The one place where entries of vanished cores are dropped, so the map does not grow with
    // each child ever started.
    for (auto it = children.begin(); it != children.end();) {
      it = it->second.expired() ? children.erase(it) : std::next(it);
    }
    children[pid] = core;
  }
  // Watch at once, so that the child is reaped when it ends.
  win32::StartWatcher(core);
  if (processInformation != nullptr) {
    // Two objects on one core: the caller closes both, and either can be waited on for the end.
    processInformation->hProcess = win32::ToHandle(new ProcessObject(core, false));
    processInformation->hThread = win32::ToHandle(new ProcessObject(core, true));
    processInformation->dwProcessId = static_cast<DWORD>(pid);
    processInformation->dwThreadId = static_cast<DWORD>(pid);
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// A child still running shares its core, so the handle gives its real exit code; otherwise a new
// core is made, without a watcher until the first wait. Access rights and inheritance are ignored.
HANDLE OpenProcess(DWORD, BOOL, DWORD processId) {
  pid_t pid = static_cast<pid_t>(processId);
  if (processId == 0 || pid < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> guard(win32::g_childrenLock);
    auto& children = win32::Children();
    auto it = children.find(pid);
    if (it != children.end()) {
      // A child that has ended no longer owns the id, which may now be reused.
      auto core = it->second.lock();
      if (core && core->exitCode.load() == STILL_ACTIVE) return win32::ToHandle(new ProcessObject(core, false));
    }
  }
  auto core = std::make_shared<ProcessCore>();
  core->pid = pid;
  core->pidfd = win32::PidfdOpen(pid);
  if (core->pidfd < 0) {
    SetLastError(errno == ESRCH ? ERROR_INVALID_PARAMETER : Win32ErrorFromErrno(errno));
    return nullptr;
  }
  core->cancelFd = eventfd(0, EFD_CLOEXEC);
  SetLastError(ERROR_SUCCESS);
  return win32::ToHandle(new ProcessObject(std::move(core), false));
}

BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode) {
  if (exitCode == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (process == QEL_PSEUDO_PROCESS_HANDLE) {
    *exitCode = STILL_ACTIVE;
    return TRUE;
  }
  ProcessObject* object = win32::ProcessFrom(process);
  if (object == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  const auto& core = object->Core();
  DWORD code = core->exitCode.load();
  // An opened process may have no watcher yet, so its pidfd is asked directly. A child's end is
  // left to its watcher, which alone learns the real code.
  if (code == STILL_ACTIVE && !core->child && core->HasEnded()) {
    core->Ended(core->terminated.load() ? core->terminateCode.load() : 0);
    code = core->exitCode.load();
  }
  *exitCode = code;
  return TRUE;
}

BOOL TerminateProcess(HANDLE process, UINT exitCode) {
  if (process == QEL_PSEUDO_PROCESS_HANDLE) ExitProcess(exitCode);
  ProcessObject* object = win32::ProcessFrom(process);
  if (object == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  const auto& core = object->Core();
  if (core->exitCode.load() != STILL_ACTIVE) {
    SetLastError(ERROR_ACCESS_DENIED);  // as Windows answers for an ended process
    return FALSE;
  }
  // Set before the signal goes out, as the watcher may wake at once and needs both values. The
  // flag comes second, because readers test it before they take the code.
  core->terminateCode.store(exitCode);
  core->terminated.store(true);
  if (win32::PidfdSignal(core->pidfd, SIGKILL) != 0) {
    SetLastErrorFromErrno();
    return FALSE;
  }
  // The process may still be ending at this point; a wait on the handle tells when it is gone.
  return TRUE;
}

// 0 means failure. The id is kept in the core, so it is still given after the process has ended.
DWORD GetProcessId(HANDLE process) {
  if (process == QEL_PSEUDO_PROCESS_HANDLE) return GetCurrentProcessId();
  ProcessObject* object = win32::ProcessFrom(process);
  if (object == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return static_cast<DWORD>(object->Core()->pid);
}

// std::exit runs the atexit handlers and static destructors, and the parent gets the low 8 bits
// alone: 256 arrives as 0.
void ExitProcess(UINT exitCode) { std::exit(static_cast<int>(exitCode)); }

BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, LPHANDLE target, DWORD, BOOL,
                     DWORD options) {
  auto isSelf = [](HANDLE process) {
    if (process == QEL_PSEUDO_PROCESS_HANDLE) return true;
    ProcessObject* object = win32::ProcessFrom(process);
    return object != nullptr && object->Core()->pid == getpid();
  };
  if (!isSelf(sourceProcess) || !isSelf(targetProcess)) {
    // Handles are process-local here; another process cannot receive one.
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  HANDLE result = nullptr;
  // Pseudo handles name whoever uses them, so a duplicate has to be a real object bound to the
  // present thread or process.
  if (source == QEL_PSEUDO_THREAD_HANDLE) {
    result = win32::DuplicateCurrentThread();
  } else if (source == QEL_PSEUDO_PROCESS_HANDLE) {
    result = win32::OpenSelfProcess();
    if (result == nullptr) return FALSE;
  } else {
    win32::KernelObject* object = win32::FromHandle(source);
    if (object == nullptr) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    // A duplicate is one more reference to the same object; closing the
    // source hands its reference over.
    if ((options & DUPLICATE_CLOSE_SOURCE) == 0) object->AddRef();
    // The duplicate has the same value as the source; each CloseHandle gives up one reference.
    result = source;
  }
  if (target != nullptr) {
    *target = result;
  } else if (result != nullptr) {
    // Nobody receives the result, so its reference is dropped; with DUPLICATE_CLOSE_SOURCE that
    // closes the source.
    CloseHandle(result);
  }
  return TRUE;
}
