// Harness: what a client sends on the server's service port after its
// greeting: the job dialogue (logins, job descriptions and their files, the
// list requests, the setup block, user management, deletions and priority
// changes) and the scripting clients' action protocol (the request head,
// job description records and the job's data). The first byte picks the
// dialogue; the rest is the client's side of the connection, which ends
// with it. Each input meets a new server state in a folder of its own
// (registry hives, server folder, queue), so inputs do not depend on each
// other.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "action_protocol.h"
#include "access.h"
#include "fuzz_support.h"
#include "job_dialogue.h"
#include "jobqueue.h"
#include "process_settings.h"
#include "win32/registry.h"

namespace {

void WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size != 0) {
    const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) break;
    data += n;
    size -= static_cast<size_t>(n);
  }
  shutdown(fd, SHUT_WR);
}

void ReadAway(int fd) {
  char buffer[65536];
  while (recv(fd, buffer, sizeof buffer, 0) > 0) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace fs = std::filesystem;
  static const std::string root = [] {
    const std::string folder = qelfuzz::WorkFolder() + "/qelns";
    setenv("QEL_REGISTRY_DIR", (folder + "/registry").c_str(), 1);
    setenv("QEL_SERVER_DIR", (folder + "/server").c_str(), 1);
    setenv("QEL_OBJECT_NAMESPACE", ("qelfuzz" + std::to_string(getpid()) + "-").c_str(), 1);
    Process().standAlone = true;
    Process().webService = false;
    // Each input makes the operator's stored password and logs in against
    // it: with the server's count of derivation rounds that is about a
    // second an input. One round keeps the dialogue the same.
    SetPasswordDigestIterations(1);
    return folder;
  }();
  if (size == 0) return 0;
  std::error_code ignored;
  fs::remove_all(root, ignored);
  fs::create_directories(root + "/server/backgrounds");
  // The operator's password of the seeds' logins.
  HKEY key = nullptr;
  if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Software\\Tamix\\MasteringServer", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                     &key, nullptr) == ERROR_SUCCESS) {
    static const char kPassword[] = "client-check-1";
    RegSetValueEx(key, "InitialOperatorPassword", 0, REG_SZ, reinterpret_cast<const BYTE*>(kPassword),
                  sizeof kPassword);
    RegCloseKey(key);
  }

  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) std::abort();
  // A dialogue that waits for more than the input gives ends at once.
  timeval idle{0, 200000};
  setsockopt(pair[0], SOL_SOCKET, SO_RCVTIMEO, &idle, sizeof idle);
  std::thread writer(WriteAll, pair[1], data + 1, size - 1);
  std::thread reader(ReadAway, pair[1]);
  {
    CAccessConfig config((root + "/server").c_str());
    CTransfer transfer(&config);
    ConnectionContext context;
    context.transfer = &transfer;
    context.socket = pair[0];
    context.config = &config;
    std::snprintf(context.address, sizeof context.address, "127.0.0.1");
    if (data[0] & 1) ActionThread(&context);
    else JobDialogue(&context);
    shutdown(pair[0], SHUT_RDWR);
    close(pair[0]);
  }
  writer.join();
  reader.join();
  close(pair[1]);
  return 0;
}
