/*
 * Polls for signs that a helper is ready: a port in a file, an accepting port, a finished picture.
 * WaitUntil is the loop; it asks the given condition first and then ChildRunning, which looks at
 * the child without reaping it. WaitForPortFile joins that loop to PortInFile.
 */
#include "qeltest/ready.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "qeltest/temp_folder.h"

namespace qeltest {

bool ChildRunning(pid_t child) {
  if (child <= 0) return false;
  siginfo_t info{};
  // WNOWAIT leaves the child to be reaped by its owner.
  if (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
  // With WNOHANG, waitid also succeeds while the child still runs and then leaves si_pid at 0,
  // hence the zeroed info.
  return info.si_pid == 0;
}

bool WaitUntil(const std::function<bool()>& ready, pid_t helper, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto pause = std::chrono::milliseconds(2);
  for (;;) {
    if (ready()) return true;
    // One last poll: the helper may have given its signal and ended since the check above.
    if (helper > 0 && !ChildRunning(helper)) return ready();
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(pause);
    // The pauses run 2, 4, 8, 16, 32 and then stay at 64 ms.
    if (pause < std::chrono::milliseconds(50)) pause *= 2;
  }
}

int PortInFile(const std::string& path) {
  const std::string text = ReadFileText(path);
  if (text.empty()) return 0;
  char* end = nullptr;
  const long port = std::strtol(text.c_str(), &end, 10);
  return end != text.c_str() && port > 0 && port < 65536 ? static_cast<int>(port) : 0;
}

int WaitForPortFile(const std::string& path, pid_t helper, std::chrono::milliseconds limit) {
  int port = 0;
  // The lambda stores each reading in port, so a wait that fails leaves 0 there.
  WaitUntil([&] { return (port = PortInFile(path)) != 0; }, helper, limit);
  return port;
}

bool PortAccepting(int port) {
  if (port <= 0 || port >= 65536) return false;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

bool CompletePng(const std::string& path) {
  static const char kSignature[] = "\x89PNG\r\n\x1a\n";
  static const char kEnd[] = "IEND\xae\x42\x60\x82";
  const std::string bytes = ReadFileText(path);
  // The length check comes first, as size() - 8 would wrap round on a shorter file.
  return bytes.size() >= 8 + 12 && bytes.compare(0, 8, kSignature, 8) == 0 &&
         bytes.compare(bytes.size() - 8, 8, kEnd, 8) == 0;
}

}  // namespace qeltest
