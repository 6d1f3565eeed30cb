// The real qelns program from the output folder, started by the process
// tests with their own registry, server folder, named-object namespace and
// free loopback ports.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <netinet/in.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "server_fixture.h"
#include "win32/types.h"

extern char** environ;

namespace program_test {

inline constexpr int kTimeoutMs = 60000;

// A count of a test's repetitions that the environment variable `name` may
// raise beyond the `fallback` the suite runs with (bench/server_counts.sh
// runs the long form); -1 when the variable holds no positive number.
inline int CountFromEnvironment(const char* name, int fallback) {
  const char* text = getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  return *end == '\0' && value > 0 && value <= 1000000 ? static_cast<int>(value) : -1;
}

// A TCP port that no socket of this machine holds now: the system picks it
// for a socket bound to port 0, which is then closed for the server to take.
inline WORD FreePort(int type) {
  int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  socklen_t length = sizeof address;
  WORD port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}
inline WORD FreeTcpPort() { return FreePort(SOCK_STREAM); }

// Sends one datagram to the loopback port and waits for the first reply
// that is not empty.
inline bool QueryDatagram(WORD port, const std::string& request, std::string* reply) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  bool ok = sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&address), sizeof address) ==
            static_cast<ssize_t>(request.size());
  // The server sends an empty datagram before the record.
  reply->clear();
  while (ok && reply->empty()) {
    pollfd p{fd, POLLIN, 0};
    ok = poll(&p, 1, kTimeoutMs) > 0;
    if (!ok) break;
    std::vector<char> buffer(4096);
    ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
    ok = n >= 0;
    if (ok) reply->assign(buffer.data(), static_cast<size_t>(n));
  }
  close(fd);
  return ok;
}

// Connects to the loopback port, sends the bytes and reads until the server
// closes the connection (or 60 s pass without data).
inline bool ExchangeOnLoopback(WORD port, const std::string& request, std::string* reply) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
  reply->clear();
  while (ok) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, kTimeoutMs) <= 0) {
      ok = false;
      break;
    }
    char buffer[4096];
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    reply->append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return ok;
}

// One connection of the job dialogue on loopback, driven prompt by prompt.
class DialogueClient {
 public:
  explicit DialogueClient(WORD port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (fd_ >= 0 &&
        (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || !Bytes("QELNS-Action", 13))) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~DialogueClient() {
    if (fd_ >= 0) close(fd_);
  }
  DialogueClient(const DialogueClient&) = delete;
  DialogueClient& operator=(const DialogueClient&) = delete;

  // The server's next two-character code; empty when the connection ended.
  std::string Code() {
    char text[2];
    size_t have = 0;
    while (fd_ >= 0 && have < 2) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, kTimeoutMs) <= 0) return std::string();
      ssize_t n = recv(fd_, text + have, 2 - have, 0);
      if (n <= 0) return std::string();
      have += static_cast<size_t>(n);
    }
    return have == 2 ? std::string(text, 2) : std::string();
  }
  bool Line(const std::string& text) { return Bytes((text + "\r\n").data(), text.size() + 2); }
  bool Bytes(const void* data, size_t size) {
    return fd_ >= 0 && send(fd_, data, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size);
  }
  // A user login (the server asks for logins): the code that follows the
  // password, "09" (logged in, the command prompt) or "31" (refused).
  std::string Login(const std::string& user, const std::string& password) {
    if (Code() != "01" || !Line("1") || Code() != "02" || !Line(user) || Code() != "03" || !Line(password)) return "";
    return Code();
  }
  // Adds a user of the class (1 user, 2 superuser, 3 operator) through the
  // user management of an operator's login; true when the server took it.
  bool AddUser(const std::string& operatorPassword, const std::string& name, const std::string& password,
               int accessClass) {
    if (Login("System", operatorPassword) != "09" || !Line("9") || Code() != "0L") return false;
    unsigned char record[128] = {};
    record[0] = 1;  // a user entry; operation 0 adds
    record[8] = static_cast<unsigned char>(accessClass);
    for (size_t i = 0; i < name.size() && i < 16; ++i) record[64 + 2 * i] = static_cast<unsigned char>(name[i]);
    for (size_t i = 0; i < password.size() && i < 16; ++i) record[96 + 2 * i] = static_cast<unsigned char>(password[i]);
    return Bytes(record, sizeof record) && Code() == "11";
  }

 private:
  int fd_ = -1;
};

// How the program is started beyond its arguments: a limit of open
// descriptors (soft and hard, as "ulimit -n" sets them) and a umask.
struct Limits {
  int openFiles = 0;  // 0: inherited
  int umask = -1;     // -1: inherited
  // A folder that the program sees as a file system of this many kilobytes
  // of its own (a tmpfs in a private mount namespace: the disk it fills is
  // this one only); empty: none.
  std::string smallDisk;
  int smallDiskKb = 0;
};

// Whether this machine lets a test mount a small file system in a private
// user and mount namespace (Limits::smallDisk).
inline bool CanMountSmallDisk() {
  return std::system("unshare -Urm sh -c 'mount -t tmpfs -o size=64k qeltest /mnt' >/dev/null 2>&1") == 0;
}

class ProgramTest : public ServerFolderTest {
 protected:
  void SetUp() override {
    ServerFolderTest::SetUp();
    units_ = root_ + "/units";
    calls_ = root_ + "/systemctl-calls.txt";
    systemctl_ = root_ + "/systemctl";
    std::ofstream(systemctl_) << "#!/bin/sh\necho \"$*\" >> '" << calls_
                              << "'\nif [ \"$1\" = is-active ]; then echo inactive; fi\nexit 0\n";
    chmod(systemctl_.c_str(), 0755);
  }

  // Every running server of these tests listens on a port of its own.
  void UseFreeServicePort() {
    servicePort_ = FreeTcpPort();
    ASSERT_NE(servicePort_, 0);
    SetDword("LocalServicePort", servicePort_);
  }

  std::map<std::string, std::string> BaseEnvironment() {
    return {{"QEL_REGISTRY_DIR", root_ + "/registry"},
            {"QEL_SERVER_DIR", server_},
            {"QEL_OBJECT_NAMESPACE", getenv("QEL_OBJECT_NAMESPACE")},
            {"QEL_SYSTEMCTL", systemctl_},
            // Discovery on a port the system picks, not the shared fixed one.
            {"QEL_DISCOVERY_PORT", "0"},
            {"QEL_SYSTEMD_UNIT_DIR", units_},
            {"QEL_SYSTEMD_RUNTIME_DIR", root_ + "/run"},
            {"QEL_SERVICE_NAME", ""},
            {"NOTIFY_SOCKET", ""}};
  }

  // Starts the program with the arguments; its standard error goes to
  // `stderrPath` when given.
  pid_t Start(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment,
              const std::string& stderrPath = "", const Limits& limits = Limits{}) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry = *e;
      std::string name = entry.substr(0, entry.find('='));
      if (environment.count(name) == 0) env.push_back(entry);
    }
    for (const auto& [name, value] : environment) {
      if (!value.empty()) env.push_back(name + "=" + value);
    }
    std::string program = std::string(QEL_OUT_DIR) + "/qelns";
    std::vector<std::string> all{program};
    if (limits.openFiles > 0 || limits.umask >= 0 || !limits.smallDisk.empty()) {
      // The shell sets the limits and then becomes the program.
      std::string script;
      if (!limits.smallDisk.empty()) {
        script += "mkdir -p '" + limits.smallDisk +
                  "' && mount -t tmpfs -o size=" + std::to_string(limits.smallDiskKb) + "k qeltest '" +
                  limits.smallDisk + "' && ";
      }
      if (limits.openFiles > 0) script += "ulimit -n " + std::to_string(limits.openFiles) + " && ";
      if (limits.umask >= 0) {
        char mask[16];
        std::snprintf(mask, sizeof mask, "%03o", static_cast<unsigned>(limits.umask));
        script += std::string("umask ") + mask + " && ";
      }
      script += "exec \"$0\" \"$@\"";
      all = {"/bin/sh", "-c", script, program};
      program = "/bin/sh";
      if (!limits.smallDisk.empty()) {
        // unshare becomes the shell, which becomes the program: one process.
        all.insert(all.begin(), {"/usr/bin/unshare", "-Urm"});
        program = "/usr/bin/unshare";
      }
    }
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv, envp;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!stderrPath.empty()) {
      posix_spawn_file_actions_addopen(&actions, 2, stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    pid_t pid = -1;
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(rc, 0) << program;
    return rc == 0 ? pid : -1;
  }

  // Waits for the process to end; its exit code, or -1 when it did not end
  // in time (it is then killed).
  static int Finish(pid_t pid) {
    if (pid <= 0) return -1;
    int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (fd >= 0) {
      pollfd p{fd, POLLIN, 0};
      int n = poll(&p, 1, kTimeoutMs);
      close(fd);
      if (n <= 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return -1;
      }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  int Run(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment,
          const std::string& stderrPath = "", const Limits& limits = Limits{}) {
    return Finish(Start(arguments, environment, stderrPath, limits));
  }

  // Waits until the file holds `text` (at `from` or behind it), woken by
  // changes in its folder.
  static bool WaitForText(const std::string& path, const std::string& text, size_t from = 0) {
    int fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    std::string folder = path.substr(0, path.find_last_of('/'));
    inotify_add_watch(fd, folder.c_str(), IN_MODIFY | IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
    bool found = false;
    while (!(found = ReadText(path).find(text, from) != std::string::npos)) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) > 0) {
        char buffer[4096];
        while (read(fd, buffer, sizeof buffer) > 0) {
        }
      }
    }
    close(fd);
    return found;
  }

  std::string units_, calls_, systemctl_;
  WORD servicePort_ = 0;
};

}  // namespace program_test
