// Discovery. The query "QELNS-Query" and its zero go by UDP broadcast to port
// 3700 (QEL_DISCOVERY_ADDRESS and QEL_DISCOVERY_PORT move it, for tests on
// loopback), or over a TCP connection to one server; each 1,476-byte reply
// becomes a 1,272-byte server record.
#include "discovery.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "block.h"
#include "broker.h"
#include "dialogue.h"
#include "net/net.h"

namespace netclient {

namespace {

constexpr char kQuery[] = "QELNS-Query";  // sent with its zero: 12 bytes
constexpr int kPassMs = 500;
constexpr int kConnectMs = 3000;
constexpr int kOneHostReplyMs = 5000;
constexpr size_t kMaxServers = 100;

sockaddr_in BroadcastTarget() {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
  to.sin_port = htons(kDefaultPort);
  if (const char* a = std::getenv("QEL_DISCOVERY_ADDRESS"); a != nullptr && *a != '\0')
    inet_pton(AF_INET, a, &to.sin_addr);
  if (const char* p = std::getenv("QEL_DISCOVERY_PORT"); p != nullptr && *p != '\0') {
    const long port = std::strtol(p, nullptr, 10);
    if (port > 0 && port < 65536) to.sin_port = htons(static_cast<uint16_t>(port));
  }
  return to;
}

// The address text a reply carries: the low bytes of the first 15 UTF-16
// units of its IP field.
std::string ReplyAddress(const uint8_t* reply) {
  std::string text;
  for (size_t i = 0; i < 15; ++i) {
    const char c = static_cast<char>(reply[1066 + 2 * i]);
    if (c == '\0') break;
    text += c;
  }
  return text;
}

int32_t Broadcast(uint8_t* b) {
  const int32_t seconds = GetI32(b, blk::kSeconds);
  const size_t size = std::min<size_t>(static_cast<uint32_t>(GetI32(b, blk::kDataLength)), blk::kDataSize);
  uint8_t* out = b + blk::kData;
  PutI32(b, blk::kBytesNeeded, 0);
  PutI32(b, blk::kCount, 0);
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return kNetConnection;
  const int on = 1;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  if (setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0 ||
      bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 || seconds <= 0) {
    close(fd);
    return kNetConnection;
  }
  const sockaddr_in to = BroadcastTarget();
  std::set<std::string> seen;
  int32_t result = kNetOk, count = 0;
  std::vector<uint8_t> datagram(2048);
  for (int pass = 0; pass < seconds * 2; ++pass) {
    if (sendto(fd, kQuery, sizeof kQuery, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) != sizeof kQuery) {
      close(fd);
      return kNetConnection;
    }
    for (;;) {
      const long n = qelnet::ReceiveSome(fd, datagram.data(), datagram.size(), kPassMs);
      if (n == qelnet::kReceiveTimeout || n < 0) break;
      if (static_cast<size_t>(n) != kServerInfoWire) continue;
      const std::string address = ReplyAddress(datagram.data());
      if (seen.count(address) != 0 || seen.size() >= kMaxServers || !qelnet::IsDottedAddress(address)) continue;
      seen.insert(address);
      ++count;
      PutI32(b, blk::kCount, count);
      PutI32(b, blk::kBytesNeeded, static_cast<int32_t>(count * kServerInfoSize));
      if (size >= count * kServerInfoSize) ServerInfoFromWire(datagram.data(), out + (count - 1) * kServerInfoSize);
      else result = kNetBufferTooSmall;
    }
  }
  close(fd);
  return result;
}

int32_t OneHost(uint8_t* b) {
  in_addr address{};
  std::string dotted;
  if (!qelnet::ResolveHost(GetText(b, blk::kHost, blk::kHostWidth), &address, &dotted)) return kNetHostNotFound;
  const uint16_t port = GetU16(b, blk::kPort);
  const int fd = qelnet::ConnectWithTimeout(address, port == 0 ? kDefaultPort : port, kConnectMs);
  if (fd < 0) return kNetConnection;
  RegisterExchangeSocket(fd);
  std::vector<uint8_t> reply;
  if (qelnet::SendAll(fd, kQuery, sizeof kQuery)) {
    // The record may arrive in several segments; a server that accepts and
    // never answers costs at most the reply limit.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kOneHostReplyMs);
    uint8_t buffer[2048];
    while (reply.size() < 2048) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                              std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      const long n = qelnet::ReceiveSome(fd, buffer, sizeof buffer, static_cast<int>(left.count()));
      if (n <= 0) break;
      reply.insert(reply.end(), buffer, buffer + n);
      if (reply.size() == kServerInfoWire) break;
    }
  }
  UnregisterExchangeSocket(fd);
  close(fd);
  if (reply.size() != kServerInfoWire || !qelnet::IsDottedAddress(ReplyAddress(reply.data()))) return kNetFailed;
  // The address as this connection sees it replaces the one the server reports.
  FieldToUtf16(qelnet::DottedText(address).c_str(), 16, reply.data() + 1066, 16);
  const size_t size = std::min<size_t>(static_cast<uint32_t>(GetI32(b, blk::kDataLength)), blk::kDataSize);
  if (size < kServerInfoSize) return kNetBufferTooSmall;
  ServerInfoFromWire(reply.data(), b + blk::kData);
  return kNetOk;
}

}  // namespace

int32_t NetServerQuery(uint8_t* block, bool broadcast) { return broadcast ? Broadcast(block) : OneHost(block); }

}  // namespace netclient
