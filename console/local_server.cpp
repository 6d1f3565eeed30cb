#include "local_server.h"

#include <dirent.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <vector>

#include "service/service.h"

extern char** environ;

namespace console {

namespace {

bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Starts the program with one switch, without a shell and without waiting.
bool RunWith(const std::string& program, const char* argument) {
  if (program.empty() || program[0] != '/') return false;
  std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>(argument), nullptr};
  pid_t pid = -1;
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The child is nobody's to wait for: a process of its own session.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  int rc = posix_spawn(&pid, program.c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  return rc == 0;
}

bool ProcessRuns(const std::string& program) {
  DIR* d = opendir("/proc");
  if (!d) return false;
  char want[PATH_MAX];
  std::string target = realpath(program.c_str(), want) ? std::string(want) : program;
  bool found = false;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    char link[PATH_MAX];
    std::string exe = std::string("/proc/") + e->d_name + "/exe";
    ssize_t n = readlink(exe.c_str(), link, sizeof link - 1);
    if (n <= 0) continue;
    link[n] = '\0';
    if (target == link) {
      found = true;
      break;
    }
  }
  closedir(d);
  return found;
}

}  // namespace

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
  return ProcessRuns(program) ? SERVICE_RUNNING : SERVICE_STOPPED;
}

bool RunServerProgram(const std::string& program) { return RunWith(program, "-install"); }

bool StopServer(const std::string& program, int mode) {
  if (!win32::ServiceManagerAvailable()) return RunWith(program, mode == 1 ? "-remove" : "-stop");
  SC_HANDLE manager = OpenSCManager(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (!manager) return false;
  SC_HANDLE service = OpenService(manager, kServerServiceName, SERVICE_STOP | SERVICE_CHANGE_CONFIG);
  if (!service) {
    CloseServiceHandle(manager);
    return false;
  }
  SERVICE_STATUS status{};
  bool ok = ControlService(service, SERVICE_CONTROL_STOP, &status) != FALSE;
  if (ok && mode == 1) ok = RunWith(program, "-remove");
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return ok;
}

}  // namespace console
