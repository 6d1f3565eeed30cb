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

namespace {

// The operator's password of the seeds' logins.
constexpr char kPassword[] = "client-check-1";

// The state every input meets: made once (the server's settings seeded into
// the registry, the operator's account made), then copied into place for
// each input. Made afresh for each input it took a hive write for every
// setting the server seeds, most of each input's time.
struct Pristine {
  std::string root, copy;
  Pristine() {
    namespace fs = std::filesystem;
    root = qelfuzz::WorkFolder() + "/qelns";
    copy = qelfuzz::WorkFolder() + "/qelns.pristine";
    setenv("QEL_REGISTRY_DIR", (root + "/registry").c_str(), 1);
    setenv("QEL_SERVER_DIR", (root + "/server").c_str(), 1);
    setenv("QEL_OBJECT_NAMESPACE", ("qelfuzz" + std::to_string(getpid()) + "-").c_str(), 1);
    Process().standAlone = true;
    Process().webService = false;
    // Each input logs in against the operator's stored password: with the
    // server's count of derivation rounds that is about a second an input.
    // One round keeps the dialogue the same.
    SetPasswordDigestIterations(1);
    fs::create_directories(root + "/server/backgrounds");
    HKEY key = nullptr;
    if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Software\\Tamix\\MasteringServer", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                       &key, nullptr) != ERROR_SUCCESS) {
      std::abort();
    }
    RegSetValueEx(key, "InitialOperatorPassword", 0, REG_SZ, reinterpret_cast<const BYTE*>(kPassword),
                  sizeof kPassword);
    RegCloseKey(key);
    { CAccessConfig seeded((root + "/server").c_str()); }
    fs::copy(root, copy, fs::copy_options::recursive);
  }
  // Puts the made state in place of what the last input left.
  void Restore() const {
    namespace fs = std::filesystem;
    std::error_code ignored;
    fs::remove_all(root, ignored);
    fs::copy(copy, root, fs::copy_options::recursive, ignored);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Pristine pristine;
  if (size == 0) return 0;
  pristine.Restore();
  const std::string& root = pristine.root;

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
