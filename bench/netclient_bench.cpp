// A job sent through the client library's broker and the job dialogue to
// the real qelns on loopback, against the same bytes copied with socat over
// loopback to the same disk. Prints both rates and their ratio (the goal is
// at least 0.8). No Google Benchmark: one run each, the figures printed.
// Usage: netclient_bench [MiB] (default 1024).
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "win32/registry.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

unsigned short FreePort(int type) {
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

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

pid_t Spawn(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

template <class F>
F Symbol(void* library, const char* name) {
  void* address = dlsym(library, name);
  F f;
  std::memcpy(&f, &address, sizeof f);
  return f;
}

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

}  // namespace

int main(int argc, char** argv) {
  const long mib = argc > 1 ? std::atol(argv[1]) : 1024;
  char folderTemplate[] = "/tmp/qelnc-bench-XXXXXX";
  const std::string root = mkdtemp(folderTemplate);
  const std::string server = root + "/server";
  std::filesystem::create_directories(server);
  setenv("QEL_REGISTRY_DIR", (root + "/registry").c_str(), 1);
  setenv("QEL_SERVER_DIR", server.c_str(), 1);
  setenv("QEL_OBJECT_NAMESPACE", ("qelnc-bench-" + std::to_string(getpid()) + "-").c_str(), 1);
  setenv("QEL_DISCOVERY_PORT", std::to_string(FreePort(SOCK_DGRAM)).c_str(), 1);
  const unsigned short port = FreePort(SOCK_STREAM);
  HKEY key = nullptr;
  RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Software\\Tamix\\MasteringServer", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                 nullptr);
  const char password[] = "Bench-Pass-1";
  RegSetValueEx(key, "InitialOperatorPassword", 0, REG_SZ, reinterpret_cast<const BYTE*>(password), sizeof password);
  RegCloseKey(key);

  // The image: pseudo-random bytes, so that nothing on the way compresses.
  const std::string image = root + "/image.iso";
  {
    std::ofstream out(image, std::ios::binary);
    std::vector<unsigned> block(1 << 18);
    unsigned x = 12345;
    for (long m = 0; m < mib; ++m) {
      for (unsigned& v : block) v = x = x * 1664525u + 1013904223u;
      out.write(reinterpret_cast<const char*>(block.data()), 1 << 20);
    }
  }
  pid_t qelns = Spawn({std::string(QEL_OUT_DIR) + "/qelns", "-alone", "-serviceport:" + std::to_string(port)});
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (ReadText(server + "/qelns.log").find("Service ready") == std::string::npos && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

  void* library = dlopen((std::string(QEL_OUT_DIR) + "/libqelnc.so").c_str(), RTLD_NOW);
  if (library == nullptr) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 1;
  }
  auto start = Symbol<int (*)()>(library, "QELNetStartService");
  auto stop = Symbol<int (*)()>(library, "QELNetStopService");
  auto open = Symbol<void* (*)()>(library, "QELNetOpenChannel");
  auto close = Symbol<int (*)(void*)>(library, "QELNetCloseChannel");
  auto sendJob = Symbol<int (*)(void*, const char*, unsigned short, const char*, const char*, const char*, const char*,
                                const char*, int, int, int, int, int, int, int, int)>(library, "QELNetSendJob");
  start();
  void* channel = open();
  auto begin = Clock::now();
  const int job = sendJob(channel, "127.0.0.1", port, "System", password, image.c_str(), "", "bench", 1, 0, 1, 0, 0, 0,
                          0, 0);
  const double ours = Seconds(begin);
  close(channel);
  stop();
  kill(qelns, SIGTERM);
  waitpid(qelns, nullptr, 0);
  std::filesystem::remove_all(server + "/Tamix Work");

  // The same bytes with socat over loopback into a file on the same disk.
  const unsigned short copyPort = FreePort(SOCK_STREAM);
  const std::string copy = root + "/copy.iso";
  pid_t listener = Spawn(
      {"socat", "-u", "TCP-LISTEN:" + std::to_string(copyPort) + ",bind=127.0.0.1,reuseaddr", "CREATE:" + copy});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  begin = Clock::now();
  pid_t sender = Spawn({"socat", "-u", "OPEN:" + image, "TCP:127.0.0.1:" + std::to_string(copyPort)});
  waitpid(sender, nullptr, 0);
  waitpid(listener, nullptr, 0);
  const double socat = Seconds(begin);
  const bool complete = std::filesystem::exists(copy) &&
                        std::filesystem::file_size(copy) == std::filesystem::file_size(image);

  std::printf("%ld MiB image\n", mib);
  std::printf("%-44s %8.2f s %8.1f MiB/s (job %d)\n", "client library -> qelns job dialogue", ours, mib / ours, job);
  std::printf("%-44s %8.2f s %8.1f MiB/s%s\n", "socat over loopback", socat, mib / socat,
              complete ? "" : " (incomplete)");
  std::printf("ratio (ours / socat rate): %.2f\n", socat / ours);
  std::filesystem::remove_all(root);
  dlclose(library);
  return job > 0 && complete ? 0 : 1;
}
