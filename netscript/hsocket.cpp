/*
 * Wraps one socket whose steps print their own errors and return batch error codes. A server
 * conversation runs open, connect, send and receive, close; `opened_` and `connected_` let a step
 * refuse to run out of order. Discovery instead sends a datagram query without connecting and
 * lists the servers that answer, with ReadServerReply checking and formatting each reply.
 */
#include "hsocket.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "batch_errors.h"
#include "net/net.h"
#include "win32/byte_order.h"

namespace qelnet_script {
namespace {

constexpr size_t kServerInfoSize = 1476;

// A UTF-16LE text field narrowed to bytes, up to its first NUL.
std::string Narrow(const uint8_t* field, size_t units) {
  std::string text;
  for (size_t i = 0; i < units; ++i) {
    // The low byte comes first, so 41 00 gives "A". The high byte counts in the end test but is
    // then dropped.
    uint16_t unit = static_cast<uint16_t>(field[2 * i] | (field[2 * i + 1] << 8));
    if (unit == 0) break;
    text += static_cast<char>(unit & 0xFF);
  }
  return text;
}

}  // namespace

// The exact size test keeps the fixed offsets in bounds: the last field starts at 1314 and its 81
// units of two bytes end at 1476. When the address is malformed the result is false, but `address`
// keeps the text for the caller's debug message.
bool ReadServerReply(const uint8_t* reply, size_t size, std::string* address, std::string* line) {
  address->clear();
  line->clear();
  if (size != kServerInfoSize) return false;
  *address = Narrow(reply + 1066, 15);
  if (!qelnet::IsDottedAddress(*address)) return false;
  // The port is little-endian in the first two bytes: 74 0E reads as 0x0E74, which is 3700.
  const unsigned port = win32::GetLe16(reply);
  char text[512];
  // The precisions and field sizes limit the line to 194 characters, well within the buffer.
  std::snprintf(text, sizeof text, "  %-15.15s  %-5.5s    %5u  %-40.40s\n  %-33.33s%s\n\n", address->c_str(),
                Narrow(reply + 1200, 6).c_str(), port, Narrow(reply + 1212, 51).c_str(),
                Narrow(reply + 1098, 51).c_str(), Narrow(reply + 1314, 81).c_str());
  *line = text;
  return true;
}

// Prepares discovery: broadcast to port 3700, unless the environment names another target. An
// empty variable counts as unset.
HSocket::HSocket() {
  remote_.sin_family = AF_INET;
  remote_.sin_addr.s_addr = INADDR_BROADCAST;
  remote_.sin_port = htons(3700);
  if (const char* a = std::getenv("QEL_DISCOVERY_ADDRESS"); a != nullptr && *a != '\0')
    inet_pton(AF_INET, a, &remote_.sin_addr);
  if (const char* p = std::getenv("QEL_DISCOVERY_PORT"); p != nullptr && *p != '\0')
    remote_.sin_port = htons(static_cast<uint16_t>(std::atoi(p)));
  local_.sin_family = AF_INET;
}

// `address` is stored as it comes and must be in network order, while `port` is in host order and
// converted here.
HSocket::HSocket(uint16_t port, uint32_t address) {
  remote_.sin_family = AF_INET;
  remote_.sin_addr.s_addr = address;
  remote_.sin_port = htons(port);
  local_.sin_family = AF_INET;
}

int HSocket::SocketOpen(int family, int type, int protocol) {
  fd_ = ::socket(family, type | SOCK_CLOEXEC, protocol);
  if (fd_ < 0) {
    std::printf("**Error: Failed to open socket, errno=%d.\n", errno);
    return kSocketOpen;
  }
  opened_ = true;
  return kOk;
}

// `value` must point to a valid number even on failure, since the message prints it.
int HSocket::SocketSetOpt(int option, const uint32_t* value, socklen_t length) {
  if (!opened_) {
    std::printf("**Error: Unable to set socket options, because socket is not opened.\n");
    return kSocketOptions;
  }
  if (::setsockopt(fd_, SOL_SOCKET, option, value, length) != 0) {
    std::printf("**Error: Failed to set socket option %d to %u (length %u), errno=%d.\n", option, *value,
                static_cast<unsigned>(length), errno);
    return kSocketOptions;
  }
  return kOk;
}

int HSocket::SocketBind() {
  if (!opened_) {
    std::printf("**Error: Unable to bind socket, because socket is not opened.\n");
    return kSocketBind;
  }
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&local_), sizeof local_) != 0) {
    std::printf("**Error: Failed to bind socket, sd=%d, errno=%d.\n", fd_, errno);
    return kSocketBind;
  }
  return kOk;
}

int HSocket::SocketConnect() {
  if (!opened_) {
    std::printf("**Error: Unable to connect socket, because socket is not opened.\n");
    return kSocketConnect;
  }
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&remote_), sizeof remote_) != 0) {
    std::printf("**Error: Failed to connect socket, sd=%d, errno=%d.\n", fd_, errno);
    return kSocketConnect;
  }
  connected_ = true;
  return kOk;
}

// The conditions are tested in order, so the message names the first one that fails.
int HSocket::SocketSend(const void* buffer, size_t size) {
  const char* problem = !opened_            ? "socket is not opened"
                        : !connected_       ? "socket is not connected"
                        : buffer == nullptr ? "buffer pointer is NULL"
                        : size == 0         ? "buffer size is zero"
                                            : nullptr;
  if (problem != nullptr) {
    std::printf("**Error: Unable to send buffer to socket, because %s.\n", problem);
    return kSocketSend;
  }
  if (!qelnet::SendAll(fd_, buffer, size)) {
    std::printf("**Error: Failed to send buffer to socket, bufSize=%zu, errno=%d.\n", size, errno);
    return kSocketSend;
  }
  return kOk;
}

// `*received` is written just on success. A count of 0 also returns kOk, so the caller has to
// check for it.
int HSocket::SocketReceive(void* buffer, size_t capacity, size_t* received, int timeoutMs) {
  const char* problem = !opened_              ? "socket is not opened"
                        : !connected_         ? "socket is not connected"
                        : buffer == nullptr   ? "buffer pointer is NULL"
                        : capacity == 0       ? "buffer size is zero"
                        : received == nullptr ? "nByteRecv pointer is NULL"
                                              : nullptr;
  if (problem != nullptr) {
    std::printf("**Error: Unable to receive buffer from socket, because %s.\n", problem);
    return kSocketReceive;
  }
  long n = qelnet::ReceiveSome(fd_, buffer, capacity, timeoutMs);
  if (n == qelnet::kReceiveTimeout) {
    std::printf("**Error: No data from the server for %d seconds.\n", timeoutMs / 1000);
    return kSocketReceive;
  }
  if (n < 0) {
    std::printf("**Error: Failed to receive buffer from socket, errno=%d.\n", errno);
    return kSocketReceive;
  }
  *received = static_cast<size_t>(n);
  return kOk;
}

// Closing an unopened socket is only a warning, so clean-up may call this after a failed open.
// Resetting the state keeps a second call from closing a descriptor number that has been reused.
int HSocket::SocketClose() {
  if (!opened_) {
    std::printf("*Warning: Unable to close socket, because socket is not opened.\n");
    return kOk;
  }
  if (::close(fd_) != 0) {
    std::printf("**Error: Failed to close socket, sd=%d, errno=%d.\n", fd_, errno);
    return kSocketClose;
  }
  fd_ = -1;
  opened_ = connected_ = false;
  return kOk;
}

// Needs an open datagram socket, with SO_BROADCAST set if the target is a broadcast address. The
// query goes out six times, each followed by listening until 500 ms pass in silence: 3 seconds if
// nobody answers, longer otherwise, as each datagram restarts the wait. Finding no server still
// returns kOk.
int HSocket::SocketBroadcast() {
  static const char kQuery[] = "QELNS-Query";
  std::string seen = "|";
  std::printf("\nWaiting for server to reply (max %d seconds)... Use Ctrl-C to stop listening\n", 3);
  std::printf("\n  SERVER           VERSION   PORT  NAME/LOCATION\n\n");
  std::fflush(stdout);
  // Larger than a valid reply, so that an oversized datagram is not cut to 1476 bytes and
  // accepted.
  uint8_t reply[2952];
  for (int pass = 0; pass < 6; ++pass) {
    // `sizeof` counts the closing NUL, so 12 bytes are sent.
    ssize_t sent = ::sendto(fd_, kQuery, sizeof kQuery, 0, reinterpret_cast<sockaddr*>(&remote_), sizeof remote_);
    if (sent < static_cast<ssize_t>(sizeof kQuery)) {
      std::printf("**Error: Failed to sendto server, bufSize=%zu.\n", sizeof kQuery);
      return kSocketSend;
    }
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 500) <= 0) break;
      ssize_t n = ::recv(fd_, reply, sizeof reply, 0);
      std::string address, line;
      // A failed recv is passed on as size 0, which the size test refuses.
      if (!ReadServerReply(reply, n < 0 ? 0 : static_cast<size_t>(n), &address, &line)) {
        if (debug_ && n == static_cast<ssize_t>(kServerInfoSize))
          std::printf("_Debug_:%s: Ignore this invalid server %s.\n", "SocketBroadcast", address.c_str());
        continue;
      }
      if (seen.find("|" + address + "|") != std::string::npos) continue;
      seen += address + "|";
      std::fputs(line.c_str(), stdout);
      std::fflush(stdout);
    }
  }
  return kOk;
}

}  // namespace qelnet_script
