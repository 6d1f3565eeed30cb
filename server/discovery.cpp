// Discovery: the UDP listener on port 3700 and its replies. A datagram
// whose first 12 bytes are "QELNS-Query" and a zero is answered by an empty
// datagram and then the 1,476-byte server information record, both from the
// listener's port.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "jobqueue.h"
#include "process_settings.h"
#include "server_main.h"
#include "service/service.h"

namespace {

struct ReplyContext {
  CTransfer* transfer;
  int socket;  // a duplicate of the listener's socket, owned by the reply
  sockaddr_in client;
};

DWORD WINAPI BroadcastReplyThread(LPVOID parameter) {
  auto* reply = static_cast<ReplyContext*>(parameter);
  CTransfer* transfer = reply->transfer;
  transfer->SendDiscoveryReply(reply->socket, &reply->client, sizeof reply->client);
  close(reply->socket);
  delete reply;
  transfer->ConnectionEnded(-1);
  return 0;
}

}  // namespace

int CTransfer::OpenDiscoverySocket() {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (fd < 0) return -1;
  int yes = 1;
  if (setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &yes, sizeof yes) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

DWORD CTransfer::BroadcastListener() {
  bool first = true;
  for (;;) {
    int fd = OpenDiscoverySocket();
    if (fd < 0) {
      if (first) SignalListening();
      return 0;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(m_listen.address);
    // The port stays fixed; the service port setting does not move it.
    address.sin_port = htons(m_listen.ephemeralDiscovery && first ? 0 : m_listen.discoveryPort);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      DWORD code = static_cast<DWORD>(errno);
      close(fd);
      if (!Process().standAlone) ReportSystemEvent(EVENTLOG_ERROR_TYPE, "Broadcast port already in use.");
      if (first) SignalListening();
      return code;
    }
    socklen_t length = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      m_discoveryPort = ntohs(address.sin_port);
      if (m_listen.ephemeralDiscovery) m_listen.discoveryPort = m_discoveryPort;
    }
    m_discoverySocket = fd;
    if (first) {
      SignalListening();
      first = false;
    }
    std::vector<BYTE> datagram(kDatagramBytes);
    for (;;) {
      pollfd fds[2] = {{fd, POLLIN, 0}, {m_discoveryWake, POLLIN, 0}};
      int n = poll(fds, 2, -1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      if (fds[1].revents != 0) {
        uint64_t value = 0;
        ssize_t ignored = read(m_discoveryWake, &value, sizeof value);
        (void)ignored;
        break;
      }
      sockaddr_in client{};
      socklen_t clientLength = sizeof client;
      // MSG_TRUNC reports the datagram's real length: one longer than the
      // buffer is not a query of this protocol and is dropped.
      ssize_t received = recvfrom(fd, datagram.data(), datagram.size(), MSG_TRUNC,
                                  reinterpret_cast<sockaddr*>(&client), &clientLength);
      if (received < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        break;
      }
      if (static_cast<size_t>(received) > datagram.size()) continue;
      if (!IsDiscoveryQuery(datagram.data(), static_cast<size_t>(received))) continue;
      if (clientLength != sizeof client || client.sin_family != AF_INET) continue;
      auto* reply = new (std::nothrow) ReplyContext{this, -1, client};
      if (reply == nullptr) continue;
      reply->socket = fcntl(fd, F_DUPFD_CLOEXEC, 0);
      if (reply->socket < 0 || !ConnectionStarted(-1)) {
        if (reply->socket >= 0) close(reply->socket);
        delete reply;
        continue;
      }
      HANDLE thread = CreateThread(nullptr, 0, BroadcastReplyThread, reply, 0, nullptr);
      if (thread == nullptr) {
        close(reply->socket);
        delete reply;
        ConnectionEnded(-1);
        continue;
      }
      CloseHandle(thread);
    }
    m_discoverySocket = -1;
    close(fd);
    if (m_stopping) return 0;
    if (WaitForSingleObject(m_stopEvent, 500) == WAIT_OBJECT_0) return 0;
  }
}

void CTransfer::SendDiscoveryReply(int socket, const void* address, size_t addressSize) {
  std::vector<BYTE> record(kDatagramBytes);
  DWORD size = BuildServerInfo(record.data());
  const auto* to = static_cast<const sockaddr*>(address);
  socklen_t toSize = static_cast<socklen_t>(addressSize);
  // Send failures are not examined: the client asks again.
  sendto(socket, record.data(), 0, MSG_DONTROUTE, to, toSize);
  WaitForSingleObject(m_stopEvent, 50);
  sendto(socket, record.data(), size, MSG_DONTROUTE, to, toSize);
  WaitForSingleObject(m_stopEvent, 50);
}
