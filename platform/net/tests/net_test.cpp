#include "net/net.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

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

}  // namespace
