// The service-port listener, one thread per connection, and the dispatch
// of a connection by its first bytes. The greeting parser
// (ClassifyGreeting) is separate from the threads so that it can be tested
// on byte strings.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "config.h"
#include "jobqueue.h"
#include "process_settings.h"
#include "server_main.h"
#include "service/service.h"

namespace {

constexpr char kQuery[] = "QELNS-Query";     // 11 characters and the zero: 12 bytes
constexpr char kAction[] = "QELNET-Action";  // 13 characters and the zero: 14 bytes

DWORD WINAPI ServiceListenerThread(LPVOID parameter) { return static_cast<CTransfer*>(parameter)->ServiceListener(); }

DWORD WINAPI ConnectionThread(LPVOID parameter) {
  auto* context = static_cast<ConnectionContext*>(parameter);
  context->transfer->RunConnection(context);
  return 0;
}

struct ActionStart {
  ConnectionContext* context;
  DialogueHandler handler;
};

DWORD WINAPI ActionThread(LPVOID parameter) {
  auto* start = static_cast<ActionStart*>(parameter);
  ConnectionContext* context = start->context;
  if (start->handler) start->handler(context);
  delete start;
  int socket = context->socket;
  CTransfer* transfer = context->transfer;
  delete context;
  transfer->ConnectionEnded(socket);
  return 0;
}

// Waits until the socket is readable or the wake descriptor fires; false on
// a wake (the wake is consumed) or an error.
bool WaitReadable(int socket, int wake) {
  pollfd fds[2] = {{socket, POLLIN, 0}, {wake, POLLIN, 0}};
  for (;;) {
    int n = poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (fds[1].revents != 0) {
      uint64_t value = 0;
      ssize_t ignored = read(wake, &value, sizeof value);
      (void)ignored;
      return false;
    }
    return true;
  }
}

bool SendAll(int socket, const BYTE* data, size_t size) {
  while (size > 0) {
    ssize_t n = send(socket, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

Greeting ClassifyGreeting(const BYTE* data, size_t size) {
  if (data == nullptr) return Greeting::JobDialogue;
  if (size >= sizeof kQuery && std::memcmp(data, kQuery, sizeof kQuery) == 0) return Greeting::Query;
  if (size >= sizeof kAction && std::memcmp(data, kAction, sizeof kAction) == 0) return Greeting::Action;
  return Greeting::JobDialogue;
}

bool IsDiscoveryQuery(const BYTE* data, size_t size) {
  return data != nullptr && size >= sizeof kQuery && std::memcmp(data, kQuery, sizeof kQuery) == 0;
}

// ---- Threads ----------------------------------------------------------------------------

HANDLE CTransfer::StartThreads() {
  if (m_servicePort == 0 && !m_listen.ephemeralService) return nullptr;
  m_stopping = false;
  ResetEvent(m_stopEvent);
  if (m_serviceWake < 0) m_serviceWake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (m_discoveryWake < 0) m_discoveryWake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  {
    std::lock_guard<std::mutex> guard(m_threadsLock);
    m_listenersPending = 2;
    m_serviceListening = false;
  }
  m_serviceThread = CreateThread(nullptr, 0, ServiceListenerThread, this, 0, nullptr);
  if (m_serviceThread == nullptr) return nullptr;
  m_discoveryThread = CreateThread(
      nullptr, 0, [](LPVOID parameter) -> DWORD { return static_cast<CTransfer*>(parameter)->BroadcastListener(); },
      this, 0, nullptr);
  if (m_discoveryThread == nullptr) {
    StopThreads();
    return nullptr;
  }
  return m_serviceThread;
}

void CTransfer::SignalListening() {
  std::lock_guard<std::mutex> guard(m_threadsLock);
  if (m_listenersPending > 0) --m_listenersPending;
  m_threadsChanged.notify_all();
}

bool CTransfer::WaitListening(DWORD milliseconds) {
  std::unique_lock<std::mutex> guard(m_threadsLock);
  m_threadsChanged.wait_for(guard, std::chrono::milliseconds(milliseconds), [this] { return m_listenersPending == 0; });
  return m_serviceListening;
}

int CTransfer::OpenServiceSocket() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) return -1;
  // A restarted server binds again at once although the old connections
  // linger; on this system the option never lets two listeners share a port.
  int yes = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  return fd;
}

DWORD CTransfer::ServiceListener() {
  bool first = true;
  for (;;) {
    int fd = OpenServiceSocket();
    if (fd < 0) {
      if (first) SignalListening();
      return static_cast<DWORD>(errno);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(m_listen.address);
    address.sin_port = htons(m_listen.ephemeralService && first ? 0 : m_servicePort.load());
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      DWORD code = static_cast<DWORD>(errno);
      close(fd);
      if (!Process().standAlone) ReportSystemEvent(EVENTLOG_ERROR_TYPE, "Service port already in use.");
      if (first) SignalListening();
      return code;
    }
    if (listen(fd, SOMAXCONN) != 0) {
      DWORD code = static_cast<DWORD>(errno);
      close(fd);
      if (first) SignalListening();
      return code;
    }
    socklen_t length = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) m_servicePort = ntohs(address.sin_port);
    m_serviceSocket = fd;
    if (first) {
      {
        std::lock_guard<std::mutex> guard(m_threadsLock);
        m_serviceListening = true;
      }
      SignalListening();
      first = false;
    }
    // Accept until the socket fails or is closed.
    for (;;) {
      if (!WaitReadable(fd, m_serviceWake)) break;
      sockaddr_in peer{};
      socklen_t peerLength = sizeof peer;
      int connection = accept4(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC);
      if (connection < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
        break;
      }
      auto* context = new (std::nothrow) ConnectionContext;
      if (context == nullptr || !ConnectionStarted(connection)) {
        delete context;
        close(connection);
        continue;
      }
      context->transfer = this;
      context->socket = connection;
      context->config = m_config;
      inet_ntop(AF_INET, &peer.sin_addr, context->address, sizeof context->address);
      HANDLE thread = CreateThread(nullptr, 0, ConnectionThread, context, 0, nullptr);
      if (thread == nullptr) {
        delete context;
        ConnectionEnded(connection);
        continue;
      }
      SetThreadPriority(thread, THREAD_PRIORITY_LOWEST);
      CloseHandle(thread);
    }
    m_serviceSocket = -1;
    close(fd);
    if (m_stopping) return 0;
    // Accept failed (or the socket was closed): a new socket after 500 ms.
    if (WaitForSingleObject(m_stopEvent, 500) == WAIT_OBJECT_0) return 0;
  }
}

bool CTransfer::ConnectionStarted(int socket) {
  std::lock_guard<std::mutex> guard(m_threadsLock);
  if (m_stopping) return false;
  if (socket >= 0) m_connectionSockets.insert(socket);
  ++m_activeThreads;
  return true;
}

void CTransfer::ConnectionEnded(int socket) {
  std::lock_guard<std::mutex> guard(m_threadsLock);
  if (socket >= 0) {
    m_connectionSockets.erase(socket);
    // Send side first, then receive, then the socket itself.
    shutdown(socket, SHUT_WR);
    shutdown(socket, SHUT_RD);
    close(socket);
  }
  --m_activeThreads;
  m_threadsChanged.notify_all();
}

int CTransfer::ActiveConnections() {
  std::lock_guard<std::mutex> guard(m_threadsLock);
  return m_activeThreads;
}

void CTransfer::RunConnection(ConnectionContext* context) {
  int socket = context->socket;
  // One receive of at most 50 bytes decides the dialogue; nothing beyond
  // what arrived is ever looked at.
  BYTE greeting[kGreetingBytes];
  ssize_t received;
  do {
    received = recv(socket, greeting, sizeof greeting, 0);
  } while (received < 0 && errno == EINTR);
  if (received <= 0) {
    delete context;
    ConnectionEnded(socket);
    return;
  }
  switch (ClassifyGreeting(greeting, static_cast<size_t>(received))) {
    case Greeting::Query: {
      std::vector<BYTE> record(kDatagramBytes);
      DWORD size = BuildServerInfo(record.data());
      SendAll(socket, record.data(), size);
      break;
    }
    case Greeting::Action: {
      if (!m_actionDialogue) break;
      auto* start = new (std::nothrow) ActionStart{context, m_actionDialogue};
      HANDLE thread = start != nullptr ? CreateThread(nullptr, 0, ActionThread, start, 0, nullptr) : nullptr;
      if (thread == nullptr) {
        delete start;
        break;
      }
      // The action thread owns the socket and the context from now on.
      CloseHandle(thread);
      return;
    }
    case Greeting::JobDialogue:
      // The greeting's bytes are not part of the dialogue.
      if (m_jobDialogue) m_jobDialogue(context);
      break;
  }
  delete context;
  ConnectionEnded(socket);
}

BOOL CTransfer::CloseListeners() {
  bool open = m_serviceSocket.load() >= 0 || m_discoverySocket.load() >= 0;
  // The listener threads close their own sockets when woken, so no thread
  // ever waits on a descriptor that was closed under it.
  uint64_t one = 1;
  if (m_serviceWake >= 0 && write(m_serviceWake, &one, sizeof one) < 0) {
  }
  if (m_discoveryWake >= 0 && write(m_discoveryWake, &one, sizeof one) < 0) {
  }
  return open ? TRUE : FALSE;
}

void CTransfer::StopThreads() {
  m_stopping = true;
  if (m_stopEvent != nullptr) SetEvent(m_stopEvent);
  CloseListeners();
  for (HANDLE* thread : {&m_serviceThread, &m_discoveryThread}) {
    if (*thread != nullptr) {
      WaitForSingleObject(*thread, INFINITE);
      CloseHandle(*thread);
      *thread = nullptr;
    }
  }
  std::unique_lock<std::mutex> guard(m_threadsLock);
  // Open connections end their dialogues when their sockets shut down.
  for (int socket : m_connectionSockets) shutdown(socket, SHUT_RDWR);
  m_threadsChanged.wait(guard, [this] { return m_activeThreads == 0; });
  guard.unlock();
  for (int* wake : {&m_serviceWake, &m_discoveryWake}) {
    if (*wake >= 0) close(*wake);
    *wake = -1;
  }
}
