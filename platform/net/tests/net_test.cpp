#include "net/net.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

namespace {

TEST(NetTest, DottedAddressesAreToldFromOtherTexts) {
  const struct {
    const char* text;
    bool dotted;
  } cases[] = {{"10.0.0.1", true}, {"110.0.0.1", true},  {"255.255.255.255", true}, {"256.0.0.1", false},
               {"1.2.3", false},   {"1.2.3.4.5", false}, {"1..2.3", false},         {"1.2.3.", false},
               {"", false},        {"a.b.c.d", false},   {"1234.1.1.1", false},     {"127.0.0.1 ", false}};
  for (const auto& c : cases) EXPECT_EQ(qelnet::IsDottedAddress(c.text), c.dotted) << c.text;
}

TEST(NetTest, HostsResolveAsAddressTextOrName) {
  in_addr address{};
  std::string dotted;
  EXPECT_TRUE(qelnet::ResolveHost("127.0.0.1", &address, &dotted));
  EXPECT_EQ(dotted, "127.0.0.1");
  EXPECT_TRUE(qelnet::ResolveHost("localhost", &address, &dotted));
  EXPECT_EQ(dotted.substr(0, 4), "127.");
  EXPECT_FALSE(qelnet::ResolveHost("1234567890123456", &address, &dotted));
  EXPECT_FALSE(qelnet::ResolveHost("9.x", &address, &dotted));
  EXPECT_FALSE(qelnet::ResolveHost("no-such-host.invalid", &address, &dotted));
  EXPECT_FALSE(qelnet::ResolveHost("", &address, &dotted));
}

TEST(NetTest, ConnectSendAndBoundedReceiveOnLoopback) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof at;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  getsockname(listener, reinterpret_cast<sockaddr*>(&at), &length);
  std::string received;
  std::thread peer([&] {
    int c = accept(listener, nullptr, nullptr);
    char buffer[100000];
    ssize_t n;
    while ((n = recv(c, buffer, sizeof buffer, 0)) > 0) received.append(buffer, static_cast<size_t>(n));
    send(c, "ok", 2, 0);
    close(c);
  });
  int fd = qelnet::ConnectWithTimeout(at.sin_addr, ntohs(at.sin_port), 3000);
  ASSERT_GE(fd, 0);
  std::string big(300000, 'x');
  EXPECT_TRUE(qelnet::SendAll(fd, big.data(), big.size()));
  char buffer[8];
  EXPECT_EQ(qelnet::ReceiveSome(fd, buffer, sizeof buffer, 200), qelnet::kReceiveTimeout);
  shutdown(fd, SHUT_WR);
  EXPECT_EQ(qelnet::ReceiveSome(fd, buffer, sizeof buffer, 10000), 2);
  EXPECT_EQ(qelnet::ReceiveSome(fd, buffer, sizeof buffer, 10000), qelnet::kReceiveClosed);
  peer.join();
  EXPECT_EQ(received, big);
  qelnet::CloseSocket(fd);
  // Nobody listens on the port any more: the connect fails at once.
  close(listener);
  EXPECT_EQ(qelnet::ConnectWithTimeout(at.sin_addr, ntohs(at.sin_port), 3000), -1);
}

// A connected loopback pair with small buffers: the accepted end is the
// peer, which reads only when a test lets it.
struct QuietPeer {
  int listener = -1, fd = -1, peer = -1;
  explicit QuietPeer(int buffers = 4096) {
    listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at);
    listen(listener, 1);
    getsockname(listener, reinterpret_cast<sockaddr*>(&at), &length);
    fd = qelnet::ConnectWithTimeout(at.sin_addr, ntohs(at.sin_port), 30000);
    peer = accept(listener, nullptr, nullptr);
    qelnet::SetSocketBuffers(fd, buffers);
    qelnet::SetSocketBuffers(peer, buffers);
  }
  ~QuietPeer() {
    qelnet::CloseSocket(fd);
    qelnet::CloseSocket(peer);
    qelnet::CloseSocket(listener);
  }
};

// A peer that stops reading (or never answers) no longer holds the caller:
// the time limit ends a send, and a stop test ends a send or a receive that
// has no time limit. Each call runs on a thread of its own; a call that
// hung would keep its future waiting past the generous bound.
TEST(NetTest, APeerThatStopsReadingOrAnsweringDoesNotHoldTheCaller) {
  enum Call { kSend, kReceive };
  const struct {
    const char* name;
    Call call;
    int timeoutMs;
    bool stopped;  // the stop test turns true once the call waits
  } cases[] = {{"send with a time limit", kSend, 500, false},
               {"send without one, stopped", kSend, -1, true},
               {"receive without one, stopped", kReceive, -1, true}};
  for (const auto& c : cases) {
    QuietPeer pair;
    ASSERT_GE(pair.fd, 0) << c.name;
    ASSERT_GE(pair.peer, 0) << c.name;
    std::atomic<bool> stop{false};
    const qelnet::StopTest test = [&] { return stop.load(); };
    const std::string big(16 << 20, 'x');
    auto call = std::async(std::launch::async, [&]() -> long {
      if (c.call == kSend) return qelnet::SendAll(pair.fd, big.data(), big.size(), c.timeoutMs, test) ? 1 : 0;
      char buffer[16];
      return qelnet::ReceiveSome(pair.fd, buffer, sizeof buffer, c.timeoutMs, test);
    });
    if (c.stopped) {
      // The call is waiting once the peer's side is full (a send) or at
      // once (a receive); either way it must not have finished by itself.
      EXPECT_EQ(call.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout) << c.name;
      stop = true;
    }
    ASSERT_EQ(call.wait_for(std::chrono::seconds(30)), std::future_status::ready) << c.name;
    EXPECT_EQ(call.get(), c.call == kSend ? 0L : static_cast<long>(qelnet::kReceiveStopped)) << c.name;
  }
}

// A slow reader is not a stopped one: the time limit counts from the last
// byte the peer took, so a transfer with pauses that add up to more than the
// limit still completes.
TEST(NetTest, ASendOutlastsItsLimitWhileThePeerKeepsReading) {
  QuietPeer pair(65536);
  ASSERT_GE(pair.peer, 0);
  const std::string big(8 << 20, 'y');
  size_t received = 0;
  std::thread reader([&] {
    char buffer[65536];
    ssize_t n;
    size_t sincePause = 0;
    while ((n = recv(pair.peer, buffer, sizeof buffer, 0)) > 0) {
      received += static_cast<size_t>(n);
      sincePause += static_cast<size_t>(n);
      if (sincePause >= big.size() / 4) {
        sincePause = 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
      }
    }
  });
  EXPECT_TRUE(qelnet::SendAll(pair.fd, big.data(), big.size(), 2000));
  shutdown(pair.fd, SHUT_WR);
  reader.join();
  EXPECT_EQ(received, big.size());
}

}  // namespace
