// Harness: what a client sends on the server's service port after its
// greeting: the job dialogue (logins, job descriptions and their files, the
// list requests, the setup block, user management, deletions and priority
// changes) and the scripting clients' action protocol (the request head,
// job description records and the job's data). The first byte picks the
// dialogue; the rest is the client's side of the connection, which ends
// with it. Each input meets a new server state in a folder of its own
// (registry hives, server folder, queue), so inputs do not depend on each
// other.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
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

// The client's side of each input's connection, on one thread made once (a
// thread made for every input cost more than most dialogues): it sends the
// input, ends its sending, and reads what the server says until the server
// closes, sending and reading as the socket allows so that neither side
// waits for the other.
class ClientSide {
 public:
  ClientSide() : thread_([this] { Run(); }) {}
  // Runs the client's side on `fd` while `dialogue` runs; returns when both
  // have ended.
  template <class Dialogue>
  void Serve(int fd, const uint8_t* data, size_t size, Dialogue dialogue) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      fd_ = fd;
      data_ = data;
      size_ = size;
      done_ = false;
    }
    changed_.notify_all();
    dialogue();
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait(guard, [this] { return done_; });
  }

 private:
  void Run() {
    for (;;) {
      int fd;
      const uint8_t* data;
      size_t left;
      {
        std::unique_lock<std::mutex> guard(lock_);
        changed_.wait(guard, [this] { return fd_ >= 0; });
        fd = fd_;
        data = data_;
        left = size_;
      }
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
      if (left == 0) shutdown(fd, SHUT_WR);
      for (bool open = true; open;) {
        pollfd p{fd, static_cast<short>(POLLIN | (left != 0 ? POLLOUT : 0)), 0};
        if (poll(&p, 1, -1) < 0) break;
        if (left != 0 && (p.revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
          const ssize_t n = send(fd, data, left, MSG_NOSIGNAL);
          if (n > 0) {
            data += n;
            left -= static_cast<size_t>(n);
          } else if (n < 0 && errno != EAGAIN) {
            left = 0;
          }
          if (left == 0) shutdown(fd, SHUT_WR);
        }
        if ((p.revents & (POLLIN | POLLERR | POLLHUP)) != 0) {
          char buffer[65536];
          for (;;) {
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n > 0) continue;
            if (n == 0 || errno != EAGAIN) open = false;
            break;
          }
        }
      }
      std::lock_guard<std::mutex> guard(lock_);
      fd_ = -1;
      done_ = true;
      changed_.notify_all();
    }
  }

  std::mutex lock_;
  std::condition_variable changed_;
  int fd_ = -1;
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  bool done_ = true;
  std::thread thread_;
};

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
  static ClientSide* const client = new ClientSide;  // lives as long as the process
  client->Serve(pair[1], data + 1, size - 1, [&] {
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
  });
  close(pair[1]);
  return 0;
}
