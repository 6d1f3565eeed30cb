// The network server under query load, measured against the real qelns on
// loopback (no Google Benchmark: one run per load, the figures printed as a
// table):
//  - discovery: queries paced at 1,000 to 20,000 per second for one second
//    each, from several client sockets; the answers per second and the share
//    of queries answered with their record;
//  - service port: 5,000 information queries over TCP started at once; the
//    time from the start of each connection to its whole record, p50 and p99.
// Each load runs in the same run against a bare responder in the bench (the
// least a server does: the record at once, one thread for each protocol);
// its figures and the ratios are printed beside.
// Usage: server_bench [path of qelns] (default: the build's output folder).
// The server runs with folders of its own in a temporary folder and stops
// when the bench ends.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "server_rig.h"

namespace {

using namespace qelbench;

constexpr char kQuery[] = "QELNS-Query";  // 12 bytes with the zero
constexpr size_t kRecordSize = 1476;

sockaddr_in Loopback(unsigned short port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

struct PacedResult {
  int rate;
  int sent;
  int answered;
  double seconds;
};

// Sends `rate` queries in one second, evenly paced over the client sockets,
// and counts the records that come back within a second after the last.
PacedResult Paced(unsigned short port, int rate) {
  constexpr int kSockets = 8;
  std::vector<int> fds;
  for (int i = 0; i < kSockets; ++i) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    int size = 8 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    fds.push_back(fd);
  }
  std::atomic<bool> sending{true};
  std::atomic<int> answered{0};
  std::thread receiver([&] {
    std::vector<char> buffer(4096);
    Clock::time_point quietUntil = Clock::time_point::max();
    for (;;) {
      std::vector<pollfd> polls;
      for (int fd : fds) polls.push_back({fd, POLLIN, 0});
      poll(polls.data(), polls.size(), 50);
      for (int fd : fds) {
        for (ssize_t n; (n = recv(fd, buffer.data(), buffer.size(), 0)) >= 0;) {
          if (static_cast<size_t>(n) == kRecordSize) ++answered;
        }
      }
      if (!sending && quietUntil == Clock::time_point::max()) quietUntil = Clock::now() + std::chrono::seconds(1);
      if (Clock::now() >= quietUntil) break;
    }
  });
  sockaddr_in to = Loopback(port);
  Clock::time_point start = Clock::now();
  for (int i = 0; i < rate; ++i) {
    Clock::time_point due = start + std::chrono::nanoseconds(static_cast<long long>(i) * 1000000000LL / rate);
    while (Clock::now() < due) {
    }
    sendto(fds[i % kSockets], kQuery, 12, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  sending = false;
  receiver.join();
  for (int fd : fds) close(fd);
  return PacedResult{rate, rate, answered.load(), seconds};
}

struct Connection {
  int fd = -1;
  Clock::time_point started;
  size_t received = 0;
  bool sent = false;
  double ms = -1;
};

// 5,000 TCP queries started at once (as fast as one thread opens the
// connections, answers being read in between so that the opening does not
// delay them); the time of each from its connect to its whole record.
std::vector<double> ConcurrentQueries(unsigned short port, int count, int* failed) {
  int epoll = epoll_create1(0);
  std::vector<Connection> connections(count);
  sockaddr_in to = Loopback(port);
  int open = 0;
  *failed = 0;
  std::vector<epoll_event> events(1024);
  char buffer[4096];
  auto finish = [&](Connection& c, bool answered) {
    if (!answered) ++*failed;
    close(c.fd);
    c.fd = -1;
    --open;
  };
  auto pump = [&](int timeout) {
    int n = epoll_wait(epoll, events.data(), static_cast<int>(events.size()), timeout);
    for (int k = 0; k < n; ++k) {
      Connection& c = connections[events[k].data.u32];
      if (c.fd < 0) continue;
      if (!c.sent && (events[k].events & EPOLLOUT)) {
        c.sent = send(c.fd, kQuery, 12, MSG_NOSIGNAL) == 12;
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u32 = events[k].data.u32;
        epoll_ctl(epoll, EPOLL_CTL_MOD, c.fd, &event);
        if (!c.sent) finish(c, false);
        continue;
      }
      for (ssize_t got; (got = recv(c.fd, buffer, sizeof buffer, 0)) > 0;) c.received += static_cast<size_t>(got);
      if (c.received >= kRecordSize) {
        c.ms = std::chrono::duration<double, std::milli>(Clock::now() - c.started).count();
        finish(c, true);
      } else if (events[k].events & (EPOLLHUP | EPOLLERR | EPOLLRDHUP)) {
        finish(c, false);
      }
    }
  };
  for (int i = 0; i < count; ++i) {
    Connection& c = connections[i];
    c.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    c.started = Clock::now();
    connect(c.fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
    epoll_event event{};
    event.events = EPOLLOUT | EPOLLIN;
    event.data.u32 = static_cast<uint32_t>(i);
    epoll_ctl(epoll, EPOLL_CTL_ADD, c.fd, &event);
    ++open;
    if (i % 16 == 15) pump(0);
  }
  Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
  while (open > 0 && Clock::now() < deadline) pump(1000);
  std::vector<double> times;
  for (Connection& c : connections) {
    if (c.fd >= 0) finish(c, false);
    if (c.ms >= 0) times.push_back(c.ms);
  }
  close(epoll);
  std::sort(times.begin(), times.end());
  return times;
}

// The peer the server is measured against: the least a responder does, in
// this process on two threads of its own. Each discovery query is answered
// with a record of the server's size at once; each TCP connection gets the
// record after its 12-byte query and is closed (one epoll loop).
class PeerResponder {
 public:
  PeerResponder() {
    udp_ = socket(AF_INET, SOCK_DGRAM, 0);
    tcp_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    const int on = 1;
    setsockopt(tcp_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    int size = 8 << 20;
    setsockopt(udp_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sockaddr_in address = Loopback(0);
    bind(udp_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    bind(tcp_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(tcp_, 8192);
    udpPort = PortOf(udp_);
    tcpPort = PortOf(tcp_);
    timeval wake{0, 100000};
    setsockopt(udp_, SOL_SOCKET, SO_RCVTIMEO, &wake, sizeof wake);
    udpThread_ = std::thread([this] { AnswerDatagrams(); });
    tcpThread_ = std::thread([this] { AnswerConnections(); });
  }
  ~PeerResponder() {
    stop_ = true;
    udpThread_.join();
    tcpThread_.join();
    close(udp_);
    close(tcp_);
  }
  unsigned short udpPort = 0, tcpPort = 0;

 private:
  static unsigned short PortOf(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
  }
  void AnswerDatagrams() {
    char query[64];
    while (!stop_) {
      sockaddr_in from{};
      socklen_t length = sizeof from;
      const ssize_t n = recvfrom(udp_, query, sizeof query, 0, reinterpret_cast<sockaddr*>(&from), &length);
      if (n == 12 && std::memcmp(query, kQuery, 12) == 0)
        sendto(udp_, record_.data(), record_.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
    }
  }
  void AnswerConnections() {
    const int epoll = epoll_create1(0);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = tcp_;
    epoll_ctl(epoll, EPOLL_CTL_ADD, tcp_, &event);
    std::vector<epoll_event> events(1024);
    std::vector<int> received(1 << 16, 0);
    char buffer[64];
    while (!stop_) {
      const int n = epoll_wait(epoll, events.data(), static_cast<int>(events.size()), 100);
      for (int k = 0; k < n; ++k) {
        const int fd = events[k].data.fd;
        if (fd == tcp_) {
          for (int client; (client = accept4(tcp_, nullptr, nullptr, SOCK_NONBLOCK)) >= 0;) {
            if (static_cast<size_t>(client) >= received.size()) {
              close(client);
              continue;
            }
            received[client] = 0;
            epoll_event added{};
            added.events = EPOLLIN;
            added.data.fd = client;
            epoll_ctl(epoll, EPOLL_CTL_ADD, client, &added);
          }
          continue;
        }
        const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got > 0) received[fd] += static_cast<int>(got);
        if (got > 0 && received[fd] < 12) continue;
        if (got > 0) send(fd, record_.data(), record_.size(), MSG_NOSIGNAL);
        epoll_ctl(epoll, EPOLL_CTL_DEL, fd, nullptr);
        close(fd);
      }
    }
    close(epoll);
  }

  int udp_ = -1, tcp_ = -1;
  std::atomic<bool> stop_{false};
  std::string record_ = std::string(kRecordSize, '\0');
  std::thread udpThread_, tcpThread_;
};

double Percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return -1;
  size_t index = static_cast<size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
  return sorted[std::min(index, sorted.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
  std::string program = argc > 1 ? argv[1] : std::string(QEL_OUT_DIR) + "/qelns";
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);

  ServerRig rig("qelns-bench");
  const unsigned short servicePort = FreePort(SOCK_STREAM);
  const unsigned short discoveryPort = static_cast<unsigned short>(std::atoi(getenv("QEL_DISCOVERY_PORT")));
  if (!rig.Start({"-alone", "-serviceport:" + std::to_string(servicePort)}, program)) {
    std::fprintf(stderr, "%s did not start\n", program.c_str());
    return 1;
  }

  PeerResponder peer;
  const std::vector<int> rates = {1000, 2000, 5000, 10000, 15000, 20000};
  std::printf("discovery, paced for one second; the peer: a bare responder in the bench answering at once\n");
  std::printf("%10s %10s %10s %12s %8s %12s %8s %8s\n", "queries/s", "sent", "answered", "answers/s", "share",
              "peer ans/s", "share", "ratio");
  bool measured = false;
  for (int rate : rates) {
    const PacedResult r = Paced(discoveryPort, rate);
    const PacedResult p = Paced(peer.udpPort, rate);
    const double ours = r.answered / r.seconds, theirs = p.answered / p.seconds;
    measured = measured || (r.answered > 0 && p.answered > 0);
    std::printf("%10d %10d %10d %12.0f %7.1f%% %12.0f %7.1f%% %8.2f\n", r.rate, r.sent, r.answered, ours,
                100.0 * r.answered / r.sent, theirs, 100.0 * p.answered / p.sent, theirs > 0 ? ours / theirs : 0.0);
  }
  std::fflush(stdout);

  struct Load {
    std::vector<double> times;
    int failed = 0;
    double total = 0;
  };
  auto load = [](unsigned short port) {
    Load l;
    Clock::time_point start = Clock::now();
    l.times = ConcurrentQueries(port, 5000, &l.failed);
    l.total = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    return l;
  };
  const Load ours = load(servicePort), theirs = load(peer.tcpPort);
  std::printf("\nservice port, 5,000 information queries at once\n");
  std::printf("%-6s %9s %7s %12s %9s %9s %9s\n", "", "answered", "failed", "all within", "p50 ms", "p99 ms", "max ms");
  for (const auto& [name, l] : {std::pair<const char*, const Load&>{"qelns", ours}, {"peer", theirs}}) {
    std::printf("%-6s %9zu %7d %9.0f ms %9.1f %9.1f %9.1f\n", name, l.times.size(), l.failed, l.total,
                Percentile(l.times, 0.5), Percentile(l.times, 0.99), l.times.empty() ? -1.0 : l.times.back());
  }
  const double p50 = Percentile(theirs.times, 0.5), p99 = Percentile(theirs.times, 0.99);
  std::printf("ratio (qelns / peer): p50 %.2f, p99 %.2f, all within %.2f\n",
              p50 > 0 ? Percentile(ours.times, 0.5) / p50 : 0.0, p99 > 0 ? Percentile(ours.times, 0.99) / p99 : 0.0,
              theirs.total > 0 ? ours.total / theirs.total : 0.0);
  measured = measured && !ours.times.empty() && !theirs.times.empty();
  return measured ? 0 : 1;
}
