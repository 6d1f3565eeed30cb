// A job image uploaded from curl through the web server of the real qelns on
// loopback (multipart form, as a browser sends it), against the same bytes
// copied with socat over loopback to the same disk. Prints both rates and
// their ratio. No Google Benchmark: one run each, the figures printed.
// Usage: web_upload_bench [MiB] (default 1024).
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

pid_t Spawn(std::vector<std::string> args, const std::string& output = "") {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!output.empty()) posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

}  // namespace

int main(int argc, char** argv) {
  const long mib = argc > 1 ? std::atol(argv[1]) : 1024;
  char folderTemplate[] = "/tmp/qelweb-bench-XXXXXX";
  const std::string root = mkdtemp(folderTemplate);
  const std::string server = root + "/server";
  std::filesystem::create_directories(server);
  setenv("QEL_REGISTRY_DIR", (root + "/registry").c_str(), 1);
  setenv("QEL_SERVER_DIR", server.c_str(), 1);
  setenv("QEL_OBJECT_NAMESPACE", ("qelweb-bench-" + std::to_string(getpid()) + "-").c_str(), 1);
  setenv("QEL_DISCOVERY_PORT", "0", 1);
  // Logins off: the upload needs no session.
  HKEY key = nullptr;
  RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Software\\Tamix\\MasteringServer", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                 nullptr);
  DWORD off = 0;
  RegSetValueEx(key, "identification", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&off), sizeof off);
  RegCloseKey(key);

  // The image: pseudo-random bytes, so that nothing on the way compresses.
  // It is no disc image: the server receives it whole and then refuses it
  // (the refusal comes after the last byte is stored).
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
  const unsigned short webPort = FreePort(SOCK_STREAM);
  pid_t qelns = Spawn({std::string(QEL_OUT_DIR) + "/qelns", "-alone", "-webservice",
                       "-webport:" + std::to_string(webPort), "-serviceport:" + std::to_string(FreePort(SOCK_STREAM)),
                       "-webroot:" + std::string(QEL_OUT_DIR) + "/web"});
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (ReadText(server + "/qelns.log").find("Service ready") == std::string::npos && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

  const std::string answer = root + "/answer.txt";
  auto begin = Clock::now();
  pid_t curl = Spawn({"curl", "-s", "-i", "-F", "WEBCopies=1", "-F", "data=@" + image, "-F", "last=1",
                      "http://127.0.0.1:" + std::to_string(webPort) + "/protect/SendJob"},
                     answer);
  waitpid(curl, nullptr, 0);
  const double ours = Seconds(begin);
  const bool answered = ReadText(answer).rfind("HTTP/1.0 302 OK", 0) == 0;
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
  const bool complete =
      std::filesystem::exists(copy) && std::filesystem::file_size(copy) == std::filesystem::file_size(image);

  std::printf("%ld MiB image\n", mib);
  std::printf("%-44s %8.2f s %8.1f MiB/s%s\n", "curl -F -> qelns web upload", ours, mib / ours,
              answered ? "" : " (no answer)");
  std::printf("%-44s %8.2f s %8.1f MiB/s%s\n", "socat over loopback", socat, mib / socat,
              complete ? "" : " (incomplete)");
  std::printf("ratio (ours / socat rate): %.2f\n", socat / ours);
  std::filesystem::remove_all(root);
  return answered && complete ? 0 : 1;
}
