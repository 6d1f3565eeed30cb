/*
 * Opens IPv4 TCP connections and moves bytes over them under time limits, using BSD socket calls
 * and poll. A caller turns a host into an address with ResolveHost, passes it to
 * ConnectWithTimeout, hands the descriptor to SendAll and ReceiveSome, and ends with CloseSocket.
 * Both transfer functions wait through WaitFor, which keeps the time limit and the stop test in
 * one place. No state is kept between calls: the descriptor belongs to the caller, and a failed
 * transfer leaves it open.
 */
#include "net/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace qelnet {

bool IsDottedAddress(const std::string& text) {
  int parts = 0;
  size_t i = 0;
  while (i < text.size()) {
    int value = 0, digits = 0;
    // The limit of four digits keeps value at 9999 or less, so it cannot overflow; a fourth digit
    // then fails the length test below.
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 4) {
      value = value * 10 + (text[i] - '0');
      ++digits;
      ++i;
    }
    if (digits == 0 || digits > 3 || value > 255) return false;
    ++parts;
    if (i == text.size()) break;
    // A dot after the fourth number is refused here ("1.2.3.4.5"), and a trailing dot ("1.2.3.")
    // two lines below.
    if (text[i] != '.' || parts == 4) return false;
    ++i;
    if (i == text.size()) return false;
  }
  return parts == 4;
}

std::string DottedText(const in_addr& address) {
  const auto* b = reinterpret_cast<const unsigned char*>(&address.s_addr);
  char text[16];
  std::snprintf(text, sizeof text, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
  return text;
}

bool ResolveHost(const std::string& host, in_addr* address, std::string* dotted) {
  if (host.empty()) return false;
  // The first digit decides for good: "1host.example" fails here and is never looked up.
  if (host[0] >= '0' && host[0] <= '9') {
    if (host.size() > 15 || !IsDottedAddress(host) || inet_pton(AF_INET, host.c_str(), address) != 1) return false;
  } else {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return false;
    *address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
  }
  if (dotted != nullptr) *dotted = DottedText(*address);
  return true;
}

int ConnectWithTimeout(const in_addr& address, uint16_t port, int timeoutMs) {
  // Non-blocking, so that connect returns at once with EINPROGRESS and poll can keep the time
  // limit.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_addr = address;
  peer.sin_port = htons(port);
  int rc = connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer);
  if (rc != 0 && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    int error = 0;
    socklen_t length = sizeof error;
    do rc = poll(&p, 1, timeoutMs);
    while (rc < 0 && errno == EINTR);
    // A refused connect makes the socket writable too, so SO_ERROR has to tell success from
    // failure. A time-out leaves rc at 0 and becomes -1 here.
    rc = (rc == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0) ? 0 : -1;
  }
  if (rc != 0) {
    close(fd);
    return -1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

namespace {

enum WaitResult { kReady, kTimedOut, kFailed, kStopped };

// Waits until the socket has `events`, for at most `timeoutMs` (-1: no
// limit), asking `stop` between slices of kStopSliceMs.
WaitResult WaitFor(int fd, short events, int timeoutMs, const StopTest& stop) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  for (;;) {
    if (stop && stop()) return kStopped;
    int slice = -1;
    if (timeoutMs >= 0) {
      const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
      if (spent >= timeoutMs) return kTimedOut;
      slice = static_cast<int>(timeoutMs - spent);
    }
    // With a stop test and a limit of 250 ms the waits are about 100, 100 and 50 ms; without one,
    // a single wait covers all the time left.
    if (stop) slice = slice < 0 ? kStopSliceMs : std::min(slice, kStopSliceMs);
    pollfd p{fd, events, 0};
    const int rc = poll(&p, 1, slice);
    // An error or hang-up on the socket also counts as ready; the send or recv that follows
    // reports it.
    if (rc > 0) return kReady;
    if (rc < 0 && errno != EINTR) return kFailed;
    // A slice or an interrupted wait ended: the time and `stop` decide.
  }
}

}  // namespace

bool SendAll(int fd, const void* data, size_t size, int timeoutMs, const StopTest& stop) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    // Never blocks in the call itself: a full send buffer is waited for
    // below, where the time limit and `stop` hold.
    const ssize_t n = send(fd, p, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Each wait gets the full limit again, so it bounds the peer's silence and not the whole
      // transfer.
      if (WaitFor(fd, POLLOUT, timeoutMs, stop) != kReady) return false;
      continue;
    }
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

long ReceiveSome(int fd, void* data, size_t size, int timeoutMs, const StopTest& stop) {
  switch (WaitFor(fd, POLLIN, timeoutMs, stop)) {
    case kReady: break;
    case kTimedOut: return kReceiveTimeout;
    case kStopped: return kReceiveStopped;
    default: return kReceiveError;
  }
  ssize_t n;
  do n = recv(fd, data, size, 0);
  while (n < 0 && errno == EINTR);
  if (n < 0) return kReceiveError;
  // Zero means that the peer closed its side, and equals kReceiveClosed.
  return static_cast<long>(n);
}

void SetSocketBuffers(int fd, int bytes) {
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

void CloseSocket(int fd) {
  if (fd >= 0) close(fd);
}

}  // namespace qelnet
