// What the benches against the real qelns share: a temporary root with the
// server's own registry and folders, free loopback ports, starting the
// server and waiting for it, a file of pseudo-random bytes, and the socat
// copy over loopback that the transfer rates are measured against.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "win32/registry.h"

extern char** environ;

namespace qelbench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// A loopback port nobody listens on now (SOCK_STREAM or SOCK_DGRAM).
inline unsigned short FreePort(int type) {
  int fd = socket(AF_INET, type, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  unsigned short port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  close(fd);
  return port;
}

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Starts a program found on PATH (or by its path) with this environment;
// its standard output goes to `output` when one is given. -1 when it
// cannot start.
inline pid_t Spawn(std::vector<std::string> args, const std::string& output = "") {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!output.empty())
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// `mib` MiB of pseudo-random bytes, so that nothing on the way compresses.
inline void WriteRandomFile(const std::string& path, long mib) {
  std::ofstream out(path, std::ios::binary);
  std::vector<unsigned> block(1 << 18);
  unsigned x = 12345;
  for (long m = 0; m < mib; ++m) {
    for (unsigned& v : block) v = x = x * 1664525u + 1013904223u;
    out.write(reinterpret_cast<const char*>(block.data()), 1 << 20);
  }
}

// A qelns of the bench's own: a temporary root holding its registry and
// server folder, its own named objects and discovery port. The environment
// is set in the constructor, so that registry writes before Start() reach
// the server's hive.
class ServerRig {
 public:
  explicit ServerRig(const std::string& prefix, bool discovery = true) {
    std::string folderTemplate = "/tmp/" + prefix + "-XXXXXX";
    root = mkdtemp(folderTemplate.data());
    server = root + "/server";
    std::filesystem::create_directories(server);
    setenv("QEL_REGISTRY_DIR", (root + "/registry").c_str(), 1);
    setenv("QEL_SERVER_DIR", server.c_str(), 1);
    setenv("QEL_OBJECT_NAMESPACE", (prefix + "-" + std::to_string(getpid()) + "-").c_str(), 1);
    setenv("QEL_DISCOVERY_PORT", discovery ? std::to_string(FreePort(SOCK_DGRAM)).c_str() : "0", 1);
  }
  ~ServerRig() {
    Stop();
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  ServerRig(const ServerRig&) = delete;
  ServerRig& operator=(const ServerRig&) = delete;

  // The first operator password the server creates its System login with.
  static void SetOperatorPassword(const std::string& password) { SetValue("InitialOperatorPassword", password); }
  // Logins on (1) or off (0).
  static void SetIdentification(DWORD on) { SetValue("identification", on); }

  // Starts `program` (qelns of the build by default) with these arguments
  // and waits up to 30 s for its log to say it is ready.
  bool Start(std::vector<std::string> args, std::string program = "") {
    if (program.empty()) program = std::string(QEL_OUT_DIR) + "/qelns";
    args.insert(args.begin(), program);
    pid_ = Spawn(args);
    if (pid_ < 0) return false;
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < deadline) {
      if (ReadText(server + "/qelns.log").find("Service ready") != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // Ends the server and drops the jobs it stored, so that the disk holds
  // only what the comparison copy writes next.
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    std::error_code ignored;
    std::filesystem::remove_all(server + "/Tamix Work", ignored);
  }

  std::string root, server;

 private:
  static HKEY OpenSettings() {
    HKEY key = nullptr;
    RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Software\\Tamix\\MasteringServer", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                   nullptr);
    return key;
  }
  static void SetValue(const char* name, const std::string& text) {
    HKEY key = OpenSettings();
    RegSetValueEx(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                  static_cast<DWORD>(text.size() + 1));
    RegCloseKey(key);
  }
  static void SetValue(const char* name, DWORD value) {
    HKEY key = OpenSettings();
    RegSetValueEx(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
  }

  pid_t pid_ = -1;
};

struct CopyResult {
  double seconds = 0;
  bool complete = false;
};

// `source` copied with socat over loopback into `target` on the same disk.
// `durable`: the copy is also flushed to the disk (the file and its folder
// synced, inside the time) as the server does before it confirms a job.
inline CopyResult SocatCopy(const std::string& source, const std::string& target, bool durable = false) {
  const unsigned short port = FreePort(SOCK_STREAM);
  pid_t listener = Spawn(
      {"socat", "-u", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr", "CREATE:" + target});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto begin = Clock::now();
  pid_t sender = Spawn({"socat", "-u", "OPEN:" + source, "TCP:127.0.0.1:" + std::to_string(port)});
  waitpid(sender, nullptr, 0);
  waitpid(listener, nullptr, 0);
  bool synced = true;
  if (durable) {
    const std::string folder = std::filesystem::path(target).parent_path().string();
    for (const std::string& path : {target, folder}) {
      const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      synced = fd >= 0 && fsync(fd) == 0 && synced;
      if (fd >= 0) close(fd);
    }
  }
  CopyResult r;
  r.seconds = Seconds(begin);
  std::error_code ignored;
  r.complete = synced && std::filesystem::exists(target) &&
               std::filesystem::file_size(target, ignored) == std::filesystem::file_size(source, ignored);
  return r;
}

}  // namespace qelbench
