// The service-port listener and the dispatch of a connection by its
// greeting. One thread accepts the connections and waits for the greetings
// of all of them in one epoll set; a greeting is read until its zero byte
// (it may arrive in pieces) and must be whole within the greeting time. A
// query is answered from that thread; a dialogue gets a thread of its own,
// whose reads wait at most the dialogue idle time for a byte. So an idle
// client costs a descriptor and a few bytes, never a thread. The greeting
// parser (ClassifyGreeting) is separate from the threads so that it can be
// tested on byte strings.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "config.h"
#include "jobqueue.h"
#include "process_settings.h"
#include "server_strings.h"
#include "service/service.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kQuery[] = "QELNS-Query";     // 11 characters and the zero: 12 bytes
constexpr char kAction[] = "QELNET-Action";  // 13 characters and the zero: 14 bytes

DWORD WINAPI ServiceListenerThread(LPVOID parameter) { return static_cast<CTransfer*>(parameter)->ServiceListener(); }

struct DialogueStart {
  ConnectionContext* context;
  DialogueHandler handler;
};

// One dialogue on its own thread; the socket is shut down and closed and the
// context freed when the dialogue returns.
DWORD WINAPI DialogueThread(LPVOID parameter) {
  auto* start = static_cast<DialogueStart*>(parameter);
  ConnectionContext* context = start->context;
  if (start->handler) start->handler(context);
  delete start;
  int socket = context->socket;
  CTransfer* transfer = context->transfer;
  delete context;
  transfer->ConnectionEnded(socket);
  return 0;
}

void SetBlocking(int fd, bool blocking) {
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return;
  fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}

// Ends a connection that is not handed to a dialogue: nothing more is sent,
// what the client still sends is read away (closing with unread bytes would
// reset the connection and could destroy an answer still in flight), then
// the socket is closed.
void CloseQuietly(int fd) {
  shutdown(fd, SHUT_WR);
  char sink[512];
  for (int i = 0; i < 8; ++i) {
    ssize_t n = recv(fd, sink, sizeof sink, MSG_DONTWAIT);
    if (n <= 0) break;
  }
  close(fd);
}

int MillisecondsUntil(Clock::time_point when, Clock::time_point now) {
  if (when <= now) return 0;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when - now).count() + 1;
  return ms > 60000 ? 60000 : static_cast<int>(ms);
}

}  // namespace

Greeting ClassifyGreeting(const BYTE* data, size_t size) {
  if (data == nullptr) return Greeting::JobDialogue;
  if (size >= sizeof kQuery && std::memcmp(data, kQuery, sizeof kQuery) == 0) return Greeting::Query;
  if (size >= sizeof kAction && std::memcmp(data, kAction, sizeof kAction) == 0) return Greeting::Action;
  return Greeting::JobDialogue;
}

bool GreetingComplete(const BYTE* data, size_t size) {
  if (data == nullptr) return false;
  return size >= kGreetingBytes || std::memchr(data, 0, size) != nullptr;
}

bool IsDiscoveryQuery(const BYTE* data, size_t size) {
  return data != nullptr && size >= sizeof kQuery && std::memcmp(data, kQuery, sizeof kQuery) == 0;
}

// A connection waiting for its greeting.
struct CTransfer::PendingConnection {
  int fd = -1;
  uint64_t serial = 0;  // tells a reused descriptor from the connection that had it
  char address[16] = {};
  BYTE greeting[kGreetingBytes] = {};
  size_t size = 0;
};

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
    m_discoveryListening = false;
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

bool CTransfer::DiscoveryListening() {
  std::lock_guard<std::mutex> guard(m_threadsLock);
  return m_discoveryListening;
}

int CTransfer::OpenServiceSocket() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
  if (fd < 0) return -1;
  // A restarted server binds again at once although the old connections
  // linger; on this system the option never lets two listeners share a port.
  int yes = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  return fd;
}

// What the service port's listener does with its connections: they are
// accepted in bounded batches, each held (without a thread) until its
// greeting is whole or its time is up, then answered (a query) or handed to
// a dialogue thread.
struct CTransfer::GreetingLoop {
  GreetingLoop(CTransfer& owner, int listening, int watch)
      : transfer(owner),
        fd(listening),
        epoll(watch),
        greetingTime(std::chrono::milliseconds(owner.m_listen.greetingTimeoutMs)) {}

  CTransfer& transfer;
  const int fd;     // the listening socket
  const int epoll;  // watches it, the wake event and the held connections
  std::unordered_map<int, PendingConnection> pending;
  // Greeting deadlines in accept order: every connection gets the same time,
  // so the oldest is always at the front.
  struct Deadline {
    Clock::time_point when;
    int fd;
    uint64_t serial;
  };
  std::deque<Deadline> deadlines;
  uint64_t serial = 0;
  const std::chrono::milliseconds greetingTime;
  bool accepting = true;
  Clock::time_point acceptAgainAt{};
  bool refusalLogged = false;  // one log line per run of failed accepts
  bool boundLogged = false;    // one log line per run of refused connections
  // The information record, built at most once per round however many
  // queries the round answers.
  std::vector<BYTE> record = std::vector<BYTE>(kDatagramBytes);
  DWORD recordSize = 0;

  void Run();
  // Accepts one waiting connection; false when none is left to accept now.
  bool AcceptOne();
  void PauseAccepting();
  void ReadGreeting(int ready);
  void EndLateGreetings(Clock::time_point now);
  void Drop(int connection);
  void Answer(PendingConnection& connection);
  // The connections still waiting for a greeting end with the listener.
  void End();
};

DWORD CTransfer::ServiceListener() {
  int fd = OpenServiceSocket();
  if (fd < 0) {
    DWORD code = static_cast<DWORD>(errno);
    SignalListening();
    return code;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(m_listen.address);
  address.sin_port = htons(m_listen.ephemeralService ? 0 : m_servicePort.load());
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    DWORD code = static_cast<DWORD>(errno);
    close(fd);
    if (!Process().standAlone) ReportSystemEvent(EVENTLOG_ERROR_TYPE, "Service port already in use.");
    SignalListening();
    return code;
  }
  int epoll = listen(fd, SOMAXCONN) == 0 ? epoll_create1(EPOLL_CLOEXEC) : -1;
  if (epoll < 0) {
    DWORD code = static_cast<DWORD>(errno);
    close(fd);
    SignalListening();
    return code;
  }
  socklen_t length = sizeof address;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) m_servicePort = ntohs(address.sin_port);
  m_serviceSocket = fd;
  // The listening socket and the wake event carry their descriptors as their
  // keys; a connection carries its descriptor too (never equal to these).
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = fd;
  epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event);
  event.data.fd = m_serviceWake;
  epoll_ctl(epoll, EPOLL_CTL_ADD, m_serviceWake, &event);
  {
    std::lock_guard<std::mutex> guard(m_threadsLock);
    m_serviceListening = true;
  }
  SignalListening();

  GreetingLoop loop(*this, fd, epoll);
  loop.Run();
  loop.End();
  uint64_t value = 0;
  ssize_t ignored = read(m_serviceWake, &value, sizeof value);
  (void)ignored;
  m_serviceSocket = -1;
  close(epoll);
  close(fd);
  return 0;
}

void CTransfer::GreetingLoop::Run() {
  std::vector<epoll_event> events(256);
  bool running = true;
  while (running) {
    recordSize = 0;
    Clock::time_point now = Clock::now();
    int timeout = -1;
    if (!deadlines.empty()) timeout = MillisecondsUntil(deadlines.front().when, now);
    if (!accepting) {
      int retry = MillisecondsUntil(acceptAgainAt, now);
      if (timeout < 0 || retry < timeout) timeout = retry;
    }
    int n = epoll_wait(epoll, events.data(), static_cast<int>(events.size()), timeout);
    if (n < 0 && errno != EINTR) break;
    for (int i = 0; i < n && running; ++i) {
      int ready = events[i].data.fd;
      if (ready == transfer.m_serviceWake) {
        running = false;
      } else if (ready == fd) {
        // Accept what is waiting, a bounded batch per round so that the
        // greetings of connections already held are read in between.
        for (int batch = 0; batch < 256 && AcceptOne(); ++batch) {
        }
      } else {
        ReadGreeting(ready);
      }
    }
    now = Clock::now();
    EndLateGreetings(now);
    if (!accepting && now >= acceptAgainAt) {
      accepting = true;
      epoll_event on{};
      on.events = EPOLLIN;
      on.data.fd = fd;
      epoll_ctl(epoll, EPOLL_CTL_MOD, fd, &on);
    }
  }
}

bool CTransfer::GreetingLoop::AcceptOne() {
  sockaddr_in peer{};
  socklen_t peerLength = sizeof peer;
  int connection = accept4(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (connection < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
    if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) return true;
    PauseAccepting();
    return false;
  }
  refusalLogged = false;
  char text[16] = {};
  inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
  if (pending.size() + static_cast<size_t>(transfer.HeldConnections()) >= transfer.m_listen.maxConnections) {
    if (!boundLogged) {
      WriteServerLog(FormatServerString(IDS_CONNECTION_BOUND, text,
                                        static_cast<unsigned long>(transfer.m_listen.maxConnections))
                         .c_str(),
                     ServerLogMode::Line);
      boundLogged = true;
    }
    close(connection);
    return true;
  }
  boundLogged = false;
  // A client sends its greeting right after connecting: it is often
  // here already, and then the connection never waits in the set.
  PendingConnection fresh;
  fresh.fd = connection;
  std::memcpy(fresh.address, text, sizeof fresh.address);
  ssize_t got = recv(connection, fresh.greeting, kGreetingBytes, 0);
  if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
    close(connection);
    return true;
  }
  if (got > 0) fresh.size = static_cast<size_t>(got);
  if (GreetingComplete(fresh.greeting, fresh.size)) {
    Answer(fresh);
    return true;
  }
  epoll_event watch{};
  watch.events = EPOLLIN | EPOLLRDHUP;
  watch.data.fd = connection;
  if (epoll_ctl(epoll, EPOLL_CTL_ADD, connection, &watch) != 0) {
    close(connection);
    return true;
  }
  PendingConnection& held = pending[connection];
  held = fresh;
  held.serial = ++serial;
  deadlines.push_back(Deadline{Clock::now() + greetingTime, connection, held.serial});
  transfer.m_pendingGreetings = pending.size();
  return true;
}

// Out of descriptors or memory (or any other failure): the listening socket
// is kept, the failure logged once, and accepting resumes after a short
// pause, during which the held connections go on and may free descriptors.
void CTransfer::GreetingLoop::PauseAccepting() {
  if (!refusalLogged) {
    std::string reason = std::generic_category().message(errno);
    WriteServerLog(FormatServerString(IDS_ACCEPT_FAILED, reason.c_str()).c_str(), ServerLogMode::Line);
    refusalLogged = true;
  }
  accepting = false;
  acceptAgainAt = Clock::now() + std::chrono::milliseconds(transfer.m_listen.acceptRetryMs);
  epoll_event off{};
  off.data.fd = fd;
  epoll_ctl(epoll, EPOLL_CTL_MOD, fd, &off);
}

void CTransfer::GreetingLoop::ReadGreeting(int ready) {
  auto found = pending.find(ready);
  if (found == pending.end()) return;
  PendingConnection& held = found->second;
  ssize_t got = recv(held.fd, held.greeting + held.size, kGreetingBytes - held.size, 0);
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  if (got <= 0) {
    // The client left (or failed) before its greeting was whole.
    int connection = held.fd;
    Drop(connection);
    close(connection);
    return;
  }
  held.size += static_cast<size_t>(got);
  if (!GreetingComplete(held.greeting, held.size)) return;
  PendingConnection connection = held;
  Drop(connection.fd);
  Answer(connection);
}

// Greetings that did not come in time.
void CTransfer::GreetingLoop::EndLateGreetings(Clock::time_point now) {
  while (!deadlines.empty() && deadlines.front().when <= now) {
    Deadline due = deadlines.front();
    deadlines.pop_front();
    auto found = pending.find(due.fd);
    if (found == pending.end() || found->second.serial != due.serial) continue;
    Drop(due.fd);
    close(due.fd);
  }
}

void CTransfer::GreetingLoop::Drop(int connection) {
  epoll_ctl(epoll, EPOLL_CTL_DEL, connection, nullptr);
  pending.erase(connection);
  transfer.m_pendingGreetings = pending.size();
}

void CTransfer::GreetingLoop::Answer(PendingConnection& connection) {
  if (ClassifyGreeting(connection.greeting, connection.size) == Greeting::Query) {
    if (recordSize == 0) recordSize = transfer.BuildServerInfo(record.data());
    transfer.AnswerQuery(connection.fd, record.data(), recordSize);
  } else {
    transfer.StartDialogue(connection, ClassifyGreeting(connection.greeting, connection.size));
  }
}

void CTransfer::GreetingLoop::End() {
  for (auto& [connection, held] : pending) close(connection);
  pending.clear();
  transfer.m_pendingGreetings = 0;
}

void CTransfer::AnswerQuery(int socket, const BYTE* record, DWORD size) {
  // The record fits the socket's send buffer of a fresh connection, so the
  // send does not wait; bytes after the greeting are ignored.
  ssize_t ignored = send(socket, record, size, MSG_NOSIGNAL | MSG_DONTWAIT);
  (void)ignored;
  CloseQuietly(socket);
}

void CTransfer::StartDialogue(PendingConnection& connection, Greeting greeting) {
  // The greeting's bytes are not part of the dialogue.
  DialogueHandler handler = greeting == Greeting::Action ? m_actionDialogue : m_jobDialogue;
  if (!handler) {
    CloseQuietly(connection.fd);
    return;
  }
  auto* context = new (std::nothrow) ConnectionContext;
  if (context == nullptr || !ConnectionStarted(connection.fd)) {
    delete context;
    CloseQuietly(connection.fd);
    return;
  }
  context->transfer = this;
  context->socket = connection.fd;
  context->config = m_config;
  std::memcpy(context->address, connection.address, sizeof context->address);
  // The dialogue reads with blocking calls, each waiting at most the idle
  // time for its client's next byte.
  SetBlocking(connection.fd, true);
  timeval idle{};
  idle.tv_sec = static_cast<time_t>(m_listen.dialogueIdleMs / 1000);
  idle.tv_usec = static_cast<suseconds_t>((m_listen.dialogueIdleMs % 1000) * 1000);
  setsockopt(connection.fd, SOL_SOCKET, SO_RCVTIMEO, &idle, sizeof idle);
  auto* start = new (std::nothrow) DialogueStart{context, handler};
  HANDLE thread = start != nullptr ? CreateThread(nullptr, 0, DialogueThread, start, 0, nullptr) : nullptr;
  if (thread == nullptr) {
    delete start;
    delete context;
    ConnectionEnded(connection.fd);
    return;
  }
  // The job dialogue runs at the lowest priority, the action protocol at
  // normal priority.
  if (greeting == Greeting::JobDialogue) SetThreadPriority(thread, THREAD_PRIORITY_LOWEST);
  CloseHandle(thread);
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

int CTransfer::HeldConnections() { return ActiveConnections(); }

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
  // Open dialogues end when their sockets shut down.
  for (int socket : m_connectionSockets) shutdown(socket, SHUT_RDWR);
  m_threadsChanged.wait(guard, [this] { return m_activeThreads == 0; });
  guard.unlock();
  for (int* wake : {&m_serviceWake, &m_discoveryWake}) {
    if (*wake >= 0) close(*wake);
    *wake = -1;
  }
}
