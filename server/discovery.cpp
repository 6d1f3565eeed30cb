// Discovery: the UDP listener on port 3700 and its replies. A datagram
// whose first 12 bytes are "QELNS-Query" and a zero is answered by an empty
// datagram and, a short delay later, by the 1,476-byte server information
// record, both from the listener's port. One thread does all of it: it sends
// the empty datagram at once and keeps the record answers in a queue ordered
// by their due time (every answer has the same delay, so arrival order is
// due order), sending each when it is due. A burst of queries therefore
// costs no thread and no descriptor, and the socket's receive buffer is made
// large so that a burst is not dropped before the thread reads it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <vector>

#include "jobqueue.h"
#include "process_settings.h"
#include "service/service.h"

namespace {

using Clock = std::chrono::steady_clock;

// Receive buffer asked for; the system caps it at its own maximum.
constexpr int kDiscoveryReceiveBuffer = 4 << 20;

struct DueRecord {
  Clock::time_point due;
  sockaddr_in client;
};

}  // namespace

int CTransfer::OpenDiscoverySocket() {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_UDP);
  if (fd < 0) return -1;
  int yes = 1;
  if (setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &yes, sizeof yes) != 0) {
    close(fd);
    return -1;
  }
  int size = kDiscoveryReceiveBuffer;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  return fd;
}

DWORD CTransfer::BroadcastListener() {
  int fd = OpenDiscoverySocket();
  if (fd < 0) {
    m_discoveryError = static_cast<DWORD>(errno);
    SignalListening();
    return 0;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(m_listen.address);
  // The port stays fixed; the service port setting does not move it.
  address.sin_port = htons(m_listen.ephemeralDiscovery ? 0 : m_listen.discoveryPort);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    DWORD code = static_cast<DWORD>(errno);
    m_discoveryError = code;
    close(fd);
    if (!Process().standAlone) ReportSystemEvent(EVENTLOG_ERROR_TYPE, "Broadcast port already in use.");
    SignalListening();
    return code;
  }
  socklen_t length = sizeof address;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    m_discoveryPort = ntohs(address.sin_port);
    if (m_listen.ephemeralDiscovery) m_listen.discoveryPort = m_discoveryPort;
  }
  m_discoverySocket = fd;
  {
    std::lock_guard<std::mutex> guard(m_threadsLock);
    m_discoveryListening = true;
  }
  SignalListening();

  const auto delay = std::chrono::milliseconds(m_listen.discoveryReplyDelayMs);
  std::deque<DueRecord> due;
  std::vector<BYTE> datagram(kDatagramBytes);
  std::vector<BYTE> record(kDatagramBytes);
  bool running = true;
  while (running) {
    int timeout = -1;
    if (!due.empty()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due.front().due - Clock::now()).count();
      timeout = left <= 0 ? 0 : static_cast<int>(left) + 1;
    }
    pollfd fds[2] = {{fd, POLLIN, 0}, {m_discoveryWake, POLLIN, 0}};
    int n = poll(fds, 2, timeout);
    if (n < 0 && errno != EINTR) break;
    if (n > 0 && fds[1].revents != 0) {
      running = false;
      break;
    }
    // Read what has arrived (a bounded batch, so that due records are not
    // held back by a flood).
    for (int batch = 0; n > 0 && batch < 256; ++batch) {
      sockaddr_in client{};
      socklen_t clientLength = sizeof client;
      // MSG_TRUNC reports the datagram's real length: one longer than the
      // buffer is not a query of this protocol and is dropped.
      ssize_t received = recvfrom(fd, datagram.data(), datagram.size(), MSG_TRUNC, reinterpret_cast<sockaddr*>(&client),
                                  &clientLength);
      if (received < 0) {
        // Nothing more to read, or a failure of one datagram: the socket
        // is kept either way.
        break;
      }
      if (static_cast<size_t>(received) > datagram.size()) continue;
      if (!IsDiscoveryQuery(datagram.data(), static_cast<size_t>(received))) continue;
      if (clientLength != sizeof client || client.sin_family != AF_INET) continue;
      if (due.size() >= m_listen.maxDiscoveryReplies) continue;
      // Send failures are not examined: the client asks again.
      ssize_t ignored = sendto(fd, record.data(), 0, MSG_DONTROUTE, reinterpret_cast<sockaddr*>(&client),
                               sizeof client);
      (void)ignored;
      due.push_back(DueRecord{Clock::now() + delay, client});
    }
    // The records that are due, built once for all of them.
    Clock::time_point now = Clock::now();
    if (!due.empty() && due.front().due <= now) {
      DWORD size = BuildServerInfo(record.data());
      while (!due.empty() && due.front().due <= now) {
        const sockaddr_in& client = due.front().client;
        ssize_t ignored = sendto(fd, record.data(), size, MSG_DONTROUTE, reinterpret_cast<const sockaddr*>(&client),
                                 sizeof client);
        (void)ignored;
        due.pop_front();
      }
    }
  }
  uint64_t value = 0;
  ssize_t ignored = read(m_discoveryWake, &value, sizeof value);
  (void)ignored;
  m_discoverySocket = -1;
  close(fd);
  return 0;
}
