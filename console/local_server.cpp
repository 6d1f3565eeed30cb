#include "local_server.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "service/service.h"
#include "ui/eventloop.h"
#include "win32/errors.h"
#include "win32/sysinfo.h"

extern char** environ;

namespace console {

namespace {

// What is read of a command's error stream at most.
constexpr size_t kMostOutput = 16 << 10;

bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string RealPath(const std::string& path) {
  char real[PATH_MAX];
  std::string text = realpath(path.c_str(), real) != nullptr ? std::string(real) : path;
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

std::string ParentOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
}

// A file without a name in the temporary folder, for a command's output:
// it lives as long as a descriptor of it, so nothing is left behind, and a
// writer never fails on it as it would on a pipe whose reader is gone.
int UnnamedFile() {
  const char* tmp = std::getenv("TMPDIR");
  std::string folder = tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp";
  int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string pattern = folder + "/qelsrvc-XXXXXX";
  fd = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd >= 0) unlink(pattern.c_str());
  return fd;
}

std::string ReadFromStart(int fd) {
  std::string text(kMostOutput, '\0');
  ssize_t n = pread(fd, text.data(), text.size(), 0);
  text.resize(n > 0 ? static_cast<size_t>(n) : 0);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

// Once the command has ended: reaps it, and tells `failed` of a failure. A
// command that is the server itself fails by its exit code only (it may
// have written warnings while it ran); any other command also by what it
// wrote on its error stream.
void WatchCommand(pid_t pid, int output, bool server, const LocalServerFailure& failed) {
  int process = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (process < 0) {
    close(output);
    return;
  }
  auto ended = [=](qelui::ReadWatch* watch) {
    qelui::StopWatching(watch);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    std::string text = ReadFromStart(output);
    close(output);
    close(process);
    const bool succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!failed || (succeeded && (server || text.empty()))) return;
    if (text.empty()) {
      text = WIFEXITED(status) ? "qelns: exit code " + std::to_string(WEXITSTATUS(status))
                               : "qelns: " + std::string(strsignal(WTERMSIG(status)));
    }
    failed(text);
  };
  if (!qelui::WatchReadable(process, ended)) {
    close(process);
    close(output);
  }
}

// Starts the program with one switch, without a shell and without waiting,
// in a session of its own (so that nothing of the console's terminal
// reaches it); its output goes to a file the console reads once it ends.
// Empty when it started, else why not.
std::string RunWith(const std::string& program, const char* argument, bool server, const LocalServerFailure& failed) {
  if (program.empty() || program[0] != '/') return std::strerror(ENOENT);
  int output = UnnamedFile();
  int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (input >= 0) posix_spawn_file_actions_adddup2(&actions, input, 0);
  if (output >= 0) {
    posix_spawn_file_actions_adddup2(&actions, output, 1);
    posix_spawn_file_actions_adddup2(&actions, output, 2);
  }
  std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>(argument), nullptr};
  pid_t pid = -1;
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (input >= 0) close(input);
  if (rc != 0) {
    if (output >= 0) close(output);
    return std::strerror(rc);
  }
  if (output >= 0) WatchCommand(pid, output, server, failed);
  return std::string();
}

// The server folder of a running process of the server program: its
// QEL_SERVER_DIR when it was started with one, else the program's folder.
std::string FolderOfProcess(const std::string& pid, const std::string& programFolder) {
  std::ifstream in("/proc/" + pid + "/environ", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string name = "QEL_SERVER_DIR=";
  for (size_t at = 0; at < all.size();) {
    size_t end = all.find('\0', at);
    if (end == std::string::npos) end = all.size();
    if (all.compare(at, name.size(), name) == 0 && end > at + name.size()) {
      return all.substr(at + name.size(), end - at - name.size());
    }
    at = end + 1;
  }
  return programFolder;
}

// Whether a process runs the server program on the folder.
bool ServerRunsOn(const std::string& program, const std::string& folder) {
  DIR* d = opendir("/proc");
  if (!d) return false;
  const std::string target = RealPath(program);
  const std::string wanted = RealPath(folder);
  bool found = false;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    char link[PATH_MAX];
    std::string exe = std::string("/proc/") + e->d_name + "/exe";
    ssize_t n = readlink(exe.c_str(), link, sizeof link - 1);
    if (n <= 0) continue;
    link[n] = '\0';
    if (target != link) continue;
    if (RealPath(FolderOfProcess(e->d_name, ParentOf(target))) == wanted) {
      found = true;
      break;
    }
  }
  closedir(d);
  return found;
}

// The system's text of the last error of a service manager call.
std::string LastErrorText() {
  DWORD code = GetLastError();
  std::string text = win32::SystemErrorText(code);
  return text.empty() ? "error " + std::to_string(code) : text;
}

}  // namespace

std::string ServerFolderOf(const std::string& program) {
  const char* folder = std::getenv("QEL_SERVER_DIR");
  return folder != nullptr && folder[0] != '\0' ? std::string(folder) : ParentOf(program);
}

int LocalServerState(const std::string& program) {
  if (!Exists(program)) return SERVICE_STOPPED;
  if (win32::ServiceManagerAvailable()) {
    SC_HANDLE manager = OpenSCManager(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!manager) return SERVICE_STOPPED;
    SC_HANDLE service = OpenService(manager, kServerServiceName, SERVICE_QUERY_STATUS);
    int state = SERVICE_STOPPED;
    if (service) {
      SERVICE_STATUS status{};
      state = QueryServiceStatus(service, &status) ? static_cast<int>(status.dwCurrentState) : SERVICE_PAUSE_PENDING;
      CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
    return state;
  }
  if (access("/proc/self", R_OK) != 0) return 0;
  // The console's server is the one on its server folder: another folder's
  // server of the same program is not reached by its stop.
  return ServerRunsOn(program, ServerFolderOf(program)) ? SERVICE_RUNNING : SERVICE_STOPPED;
}

std::string RunServerProgram(const std::string& program, const LocalServerFailure& failed) {
  // No service manager would start an installed server: the console runs it.
  if (!win32::ServiceManagerAvailable()) return RunWith(program, "-alone", true, failed);
  return RunWith(program, "-install", false, failed);
}

std::string StopServer(const std::string& program, int mode, const LocalServerFailure& failed) {
  if (!win32::ServiceManagerAvailable()) return RunWith(program, mode == 1 ? "-remove" : "-stop", false, failed);
  SC_HANDLE manager = OpenSCManager(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (!manager) return LastErrorText();
  SC_HANDLE service = OpenService(manager, kServerServiceName, SERVICE_STOP | SERVICE_CHANGE_CONFIG);
  if (!service) {
    std::string reason = LastErrorText();
    CloseServiceHandle(manager);
    return reason;
  }
  SERVICE_STATUS status{};
  std::string reason;
  if (ControlService(service, SERVICE_CONTROL_STOP, &status) == FALSE) reason = LastErrorText();
  else if (mode == 1) reason = RunWith(program, "-remove", false, failed);
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return reason;
}

}  // namespace console
