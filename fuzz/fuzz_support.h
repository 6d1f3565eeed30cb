// Helpers shared by the fuzz harnesses.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mfc/exceptions.h"

namespace qelfuzz {

// A folder of this process for the files a harness hands to a parser; made
// on first use and removed when the process ends. Harnesses write (and the
// server's state syncs) files for every input: without a TMPDIR of the
// caller's the folder lies in memory (/dev/shm) where there is one, so that
// the disk does not set the pace (the dialogue harness runs ten times as
// many inputs there).
inline const std::string& WorkFolder() {
  struct Folder {
    std::string path;
    Folder() {
      std::filesystem::path base = std::filesystem::temp_directory_path();
      if (std::getenv("TMPDIR") == nullptr && access("/dev/shm", W_OK | X_OK) == 0) base = "/dev/shm";
      std::string pattern = (base / "qelfuzz-XXXXXX").string();
      if (mkdtemp(pattern.data()) == nullptr) std::abort();
      path = pattern;
    }
    ~Folder() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  };
  static Folder folder;
  return folder.path;
}

// Writes the input to a file of the work folder and answers its path.
inline std::string WriteInput(const char* name, const uint8_t* data, size_t size) {
  std::string path = WorkFolder() + "/" + name;
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) std::abort();
  if (size != 0 && std::fwrite(data, 1, size, file) != size) std::abort();
  std::fclose(file);
  return path;
}

// The seed writers' output: <out>/<harness>/<name> holding `bytes`.
inline void SaveSeed(const std::string& out, const std::string& harness, const std::string& name,
                     const std::vector<uint8_t>& bytes) {
  std::filesystem::create_directories(out + "/" + harness);
  std::ofstream(out + "/" + harness + "/" + name, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A file's bytes (none when it cannot be read).
inline std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs `body`; the framework's exceptions are the parsers' way of refusing
// bad input and are deleted, anything else escapes (and fails the run).
template <class Body>
void Refusable(Body body) {
  try {
    body();
  } catch (CException* e) {
    e->Delete();
  }
}

// A peer on loopback for the harnesses of network clients: it listens on a
// port of its own and serves on a thread of its own, both made once (a
// thread made for every input cost more than most exchanges). Serve runs
// `side` on each connection the client makes while the client runs
// `client`; the connection is closed behind `side`. Everything the client
// sends beyond what `side` reads is read away, so that the client is never
// held by a full buffer.
class LoopbackPeer {
 public:
  LoopbackPeer() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 16) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        pipe(wake_) != 0) {
      std::abort();
    }
    port_ = ntohs(address.sin_port);
    // The thread lives as long as the process, and so does the peer (see
    // Peer()): its state is never destroyed under the waiting thread.
    std::thread([this] { Run(); }).detach();
  }
  uint16_t port() const { return port_; }

  // `connections`: how many the client makes at most; the client's end of
  // the run tells the peer to stop waiting for more.
  void Serve(const std::function<void(int)>& side, const std::function<void()>& client, int connections = 1) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      side_ = &side;
      connections_ = connections;
      done_ = false;
    }
    changed_.notify_all();
    client();
    if (write(wake_[1], "x", 1) != 1) std::abort();
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait(guard, [this] { return done_; });
    // The wake byte of a peer that had served all its connections already.
    pollfd p{wake_[0], POLLIN, 0};
    char byte;
    while (poll(&p, 1, 0) > 0 && read(wake_[0], &byte, 1) == 1) {
    }
  }

  // Reads exactly `n` bytes (fewer when the client closes first).
  static size_t Take(int fd, size_t n) {
    char buffer[4096];
    size_t got = 0;
    while (got < n) {
      const ssize_t r = recv(fd, buffer, std::min(sizeof buffer, n - got), 0);
      if (r <= 0) break;
      got += static_cast<size_t>(r);
    }
    return got;
  }
  static void Give(int fd, const void* data, size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n != 0) {
      const ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
      if (w <= 0) return;
      p += w;
      n -= static_cast<size_t>(w);
    }
  }

 private:
  void Run() {
    for (;;) {
      const std::function<void(int)>* side;
      int connections;
      {
        std::unique_lock<std::mutex> guard(lock_);
        changed_.wait(guard, [this] { return side_ != nullptr; });
        side = side_;
        connections = connections_;
      }
      for (int i = 0; i < connections; ++i) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) <= 0 || fds[0].revents == 0) break;
        const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        (*side)(fd);
        shutdown(fd, SHUT_WR);
        char away[16384];
        while (recv(fd, away, sizeof away, 0) > 0) {
        }
        close(fd);
      }
      std::lock_guard<std::mutex> guard(lock_);
      side_ = nullptr;
      done_ = true;
      changed_.notify_all();
    }
  }

  int listener_ = -1;
  int wake_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::mutex lock_;
  std::condition_variable changed_;
  const std::function<void(int)>* side_ = nullptr;
  int connections_ = 0;
  bool done_ = true;
};

// The harness's peer, made on first use and never destroyed.
inline LoopbackPeer& Peer() {
  static LoopbackPeer* const peer = new LoopbackPeer;
  return *peer;
}

}  // namespace qelfuzz
