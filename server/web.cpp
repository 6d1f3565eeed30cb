// The web server's listener, its connection threads and the answers to
// GET requests: files of the web root and the seven generated XML pages.
// Each connection is one thread from accept to close; a connection that
// sends nothing for the idle time is closed, a head beyond 10,000 bytes
// is answered "400 Bad Request".
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdarg>
#include <cstring>
#include <memory>

#include "access.h"
#include "config.h"
#include "jobqueue.h"
#include "master.h"
#include "process_settings.h"
#include "server_strings.h"
#include "service/service.h"
#include "text_convert.h"
#include "web_connection.h"

namespace {

// One listener thread accepts connections and gives each its own thread, which runs Serve: collect
// a request head, work out the visitor, then send a page or pass a post to its handler. Start,
// WaitListening and Stop control the listener from outside, with an eventfd as the wake signal.
// m_threadsLock guards the bookkeeping that the threads share: the open sockets, those waiting for
// a head, those shut down to make room, and the counts. Stop ends the listener first and then the
// connections, so nothing new can appear while it waits for the count to reach zero.
constexpr char kServerLine[] = "Server: Tamix CD/DVD Mastering Server\r\n\r\n";
constexpr size_t kReceiveBytes = 1000;

// Works byte by byte. The cast to unsigned char is needed because tolower is undefined for
// negative values, which bytes above 0x7F would be where char is signed.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// The steady clock does not jump when the system time is set, so differences between two of these
// values are reliable; a single value means nothing as a time of day.
uint64_t SteadyMs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// What a new connection thread needs, allocated by the listener. Ownership passes to the thread
// once CreateThread succeeds; before that the listener must delete it.
struct ConnectionStart {
  CWeb* web;
  int socket;
  char address[16];
};

DWORD WINAPI ConnectionThread(LPVOID parameter) {
  // Frees the start block when the thread ends, whichever way Serve leaves its loop.
  std::unique_ptr<ConnectionStart> start(static_cast<ConnectionStart*>(parameter));
  start->web->Serve(start->socket, start->address);
  return 0;
}

}  // namespace

// ---- Connection helpers ----------------------------------------------------------------------

bool WebConnection::Send(const char* data, size_t size) {
  // send may take only part of the data, so the loop moves on by what was accepted until nothing
  // is left. A size of 0 succeeds without a call.
  while (size > 0) {
    // MSG_NOSIGNAL turns a write to a connection the client has closed into an error return;
    // without it SIGPIPE would by default end the whole process.
    ssize_t sent = send(socket, data, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<size_t>(sent);
  }
  return true;
}

// Appends up to `most` bytes to the buffer. False means timeout, end of the connection or an
// error, and the buffer then holds just what it held before. The idle time starts anew with each
// call.
bool WebConnection::Receive(std::string& buffer, size_t most) {
  for (;;) {
    pollfd p{socket, POLLIN, 0};
    int ready = poll(&p, 1, static_cast<int>(web.IdleMs()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    size_t old = buffer.size();
    // The buffer grows first so that recv can write straight into it; each way out below must then
    // cut it back to the bytes really received.
    buffer.resize(old + most);
    ssize_t got = recv(socket, &buffer[old], most, 0);
    if (got < 0 && errno == EINTR) {
      buffer.resize(old);
      continue;
    }
    if (got <= 0) {
      buffer.resize(old);
      return false;
    }
    buffer.resize(old + static_cast<size_t>(got));
    return true;
  }
}

// The string behind `id` is the printf format, so the arguments must match its conversions in
// number and type. Text beyond 511 bytes is cut.
void WebConnection::Log(DWORD type, UINT id, ...) {
  va_list args;
  va_start(args, id);
  char text[512];
  std::vsnprintf(text, sizeof text, ServerString(id), args);
  va_end(args);
  web.Config()->AddLogEntry(text, type, visitor.user.c_str(), address.c_str());
}

// ---- The web server object ----------------------------------------------------------------------

CWeb::CWeb(const std::string& webRoot, CConfig* config, CMaster* master, CTransfer* transfer, WORD port, bool ephemeral,
           uint32_t address)
    : m_webRoot(webRoot),
      m_config(config),
      m_master(master),
      m_transfer(transfer),
      m_port(port),
      m_ephemeral(ephemeral),
      m_address(address) {
  // The root ends in a slash from here on, whether or not the caller gave one.
  if (m_webRoot.empty() || m_webRoot.back() != '/') m_webRoot += '/';
}

CWeb::~CWeb() {
  Stop();
  if (m_listener != nullptr) {
    WaitForSingleObject(m_listener, INFINITE);
    CloseHandle(m_listener);
  }
  // Closed only after the listener has ended, because its poll uses this descriptor.
  if (m_wake >= 0) close(m_wake);
}

HANDLE CWeb::Start() {
  // Port 0 without the ephemeral flag means that no web server is wanted; the caller gets a null
  // handle and no thread starts.
  if (m_port == 0 && !m_ephemeral) return nullptr;
  if (m_wake < 0) m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  {
    // Reset before the thread exists, so that WaitListening cannot take the result of an earlier
    // run for this one.
    std::lock_guard<std::mutex> guard(m_threadsLock);
    m_stopping = false;
    m_bound = false;
    m_bindDone = false;
  }
  m_listener = CreateThread(
      nullptr, 0, [](LPVOID parameter) -> DWORD { return static_cast<CWeb*>(parameter)->Listener(); }, this, 0,
      nullptr);
  // The handle still belongs to this object and is closed by Stop, so the caller may wait on it
  // but must not close it.
  return m_listener;
}

bool CWeb::WaitListening(DWORD milliseconds) {
  std::unique_lock<std::mutex> guard(m_threadsLock);
  // Waits for the outcome of the bind, good or bad. On a timeout m_bound is still false, so a
  // false result covers both a failed bind and one not finished in time.
  m_threadsChanged.wait_for(guard, std::chrono::milliseconds(milliseconds), [this] { return m_bindDone; });
  return m_bound;
}

BOOL CWeb::Stop() {
  // Read before the listener is told to end, since the listener sets the socket to -1 on its way
  // out; the return value says whether the server was listening when Stop was called.
  bool open = m_listenSocket.load() >= 0;
  {
    std::lock_guard<std::mutex> guard(m_threadsLock);
    m_stopping = true;
  }
  // An eventfd stays readable until it is read, so the wake is not lost when the listener is busy
  // or in its pause after a failed accept: its next poll finds it.
  uint64_t one = 1;
  if (m_wake >= 0 && write(m_wake, &one, sizeof one) < 0) {
  }
  if (m_listener != nullptr) {
    // Joined without holding m_threadsLock, because the listener takes that lock itself before it
    // can finish.
    WaitForSingleObject(m_listener, INFINITE);
    CloseHandle(m_listener);
    m_listener = nullptr;
  }
  std::unique_lock<std::mutex> guard(m_threadsLock);
  // Shutdown makes blocked poll, recv and send calls return, but leaves the descriptors open; each
  // connection thread closes its own. The listener is gone by now, so the set cannot gain a
  // socket.
  for (int socket : m_sockets) shutdown(socket, SHUT_RDWR);
  // The wait gives up the lock while it sleeps, which lets each Serve take it to sign off and
  // lower m_active.
  m_threadsChanged.wait(guard, [this] { return m_active == 0; });
  return open ? TRUE : FALSE;
}

DWORD CWeb::Listener() {
  // Publishes the result of the bind under the lock and wakes WaitListening. Each path out of the
  // setup must call it, or that caller would sit out its full timeout.
  auto bindDone = [this](bool bound) {
    std::lock_guard<std::mutex> guard(m_threadsLock);
    m_bound = bound;
    m_bindDone = true;
    m_threadsChanged.notify_all();
  };
  for (;;) {
    // Non-blocking because a connection can vanish between poll and accept4; a blocking accept
    // would then hang and miss the wake signal.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
    if (fd < 0) {
      DWORD code = static_cast<DWORD>(errno);
      bindDone(false);
      return code;
    }
    int yes = 1;
    // Lets the server bind its port again soon after a restart, while old connections on it are
    // still in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(m_address);
    address.sin_port = htons(m_ephemeral ? 0 : m_port.load());
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      DWORD code = static_cast<DWORD>(errno);
      close(fd);
      if (!Process().standAlone) ReportSystemEvent(EVENTLOG_ERROR_TYPE, "Web port already in use.");
      bindDone(false);
      // Never 0 here, since 0 is what the thread returns after an ordinary stop.
      return code == 0 ? 1 : code;
    }
    if (listen(fd, SOMAXCONN) != 0) {
      DWORD code = static_cast<DWORD>(errno);
      close(fd);
      bindDone(false);
      return code;
    }
    socklen_t length = sizeof address;
    // Stores the port really bound, which matters when port 0 was asked for and the system picked
    // one.
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) m_port = ntohs(address.sin_port);
    m_listenSocket = fd;
    bindDone(true);

    bool failed = false;
    for (;;) {
      pollfd p[2] = {{fd, POLLIN, 0}, {m_wake, POLLIN, 0}};
      if (poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        failed = true;
        break;
      }
      if (p[1].revents != 0) break;
      sockaddr_in peer{};
      socklen_t peerLength = sizeof peer;
      // The accepted socket is blocking: on Linux it does not inherit the listener's non-blocking
      // flag, and only close-on-exec is requested. Send relies on this to wait for a slow client.
      int connection = accept4(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC);
      if (connection < 0) {
        // These errors concern one connection attempt or an interrupted call, so the listening
        // socket stays in use. Other errors lead to a new socket after the pause.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) continue;
        failed = true;
        break;
      }
      auto* start = new (std::nothrow) ConnectionStart{this, connection, {}};
      bool admitted = false;
      {
        std::lock_guard<std::mutex> guard(m_threadsLock);
        // MakeRoom comes before the limit check, so that a place it frees can go to this very
        // connection.
        if (!m_stopping && start != nullptr) MakeRoom();
        // Connections already shut down no longer count, although their threads may still be
        // ending. With 10 active and 2 of them shed, 8 are compared with the limit.
        if (!m_stopping && m_active - static_cast<int>(m_shed.size()) < kMaxWebConnections && start != nullptr) {
          admitted = true;
          // Counted and registered before the thread exists, so that a Stop from this moment on
          // shuts the socket down and waits for it.
          ++m_active;
          m_sockets.insert(connection);
          // Waiting for its first head from now on.
          m_waiting[connection] = SteadyMs();
        }
      }
      if (!admitted) {
        delete start;
        close(connection);
        continue;
      }
      inet_ntop(AF_INET, &peer.sin_addr, start->address, sizeof start->address);
      HANDLE thread = CreateThread(nullptr, 0, ConnectionThread, start, 0, nullptr);
      if (thread == nullptr) {
        delete start;
        std::lock_guard<std::mutex> guard(m_threadsLock);
        m_sockets.erase(connection);
        close(connection);
        --m_active;
        m_threadsChanged.notify_all();
        continue;
      }
      SetThreadPriority(thread, THREAD_PRIORITY_BELOW_NORMAL);
      // Closing the handle does not end the thread. Nobody joins connection threads by handle;
      // m_active takes that role for Stop.
      CloseHandle(thread);
    }
    m_listenSocket = -1;
    close(fd);
    bool stopping;
    {
      std::lock_guard<std::mutex> guard(m_threadsLock);
      stopping = m_stopping;
    }
    if (!failed || stopping) {
      uint64_t value = 0;
      // Reading resets the eventfd to 0. Left set, it would make the listener of a later Start
      // leave at its first poll.
      ssize_t ignored = read(m_wake, &value, sizeof value);
      (void)ignored;
      return 0;
    }
    // Accept failed while the server runs: listen again after a pause.
    Sleep(500);
  }
}

// The caller must hold m_threadsLock. Only connections waiting for a request head are candidates;
// one whose request is being answered is never cut off here.
void CWeb::MakeRoom() {
  int live = m_active - static_cast<int>(m_shed.size());
  if (live < kWebShedFrom || m_waiting.empty()) return;
  const uint64_t now = SteadyMs();
  auto shed = [this](std::map<int, uint64_t>::iterator at) {
    // Shut down, not closed: the thread in Serve still uses the descriptor, and a closed number
    // could be handed to a new connection under its feet. The entry in m_shed stays until that
    // thread signs off.
    shutdown(at->first, SHUT_RDWR);
    m_shed.insert(at->first);
    ++m_shedCount;
    return m_waiting.erase(at);
  };
  // Those that have sent no request head for a while.
  for (auto at = m_waiting.begin(); at != m_waiting.end();) {
    // The start times are taken under this same lock and so are never later than `now`; the
    // unsigned difference cannot wrap.
    if (now - at->second >= kWebShedGraceMs) {
      at = shed(at);
      --live;
    } else {
      ++at;
    }
  }
  // At the limit: the one that has waited longest.
  if (live >= kMaxWebConnections && !m_waiting.empty()) {
    auto oldest = std::min_element(m_waiting.begin(), m_waiting.end(),
                                   [](const auto& a, const auto& b) { return a.second < b.second; });
    shed(oldest);
  }
}

bool CWeb::TakeAnonymousPlace() {
  std::lock_guard<std::mutex> guard(m_threadsLock);
  // Requests without a session may hold all places but kWebSessionPlaces. Each true result must be
  // matched by one ReleaseAnonymousPlace; Serve keeps track of that with its `anonymous` flag.
  if (m_anonymousBusy >= kMaxWebConnections - kWebSessionPlaces) return false;
  ++m_anonymousBusy;
  return true;
}

void CWeb::ReleaseAnonymousPlace() {
  std::lock_guard<std::mutex> guard(m_threadsLock);
  --m_anonymousBusy;
}

void CWeb::SetWaiting(int socket, bool waiting) {
  std::lock_guard<std::mutex> guard(m_threadsLock);
  // A shed connection must not return to m_waiting, where MakeRoom would pick it again and count
  // it out twice.
  if (m_shed.count(socket) != 0) return;
  if (waiting) m_waiting[socket] = SteadyMs();
  else m_waiting.erase(socket);
}

// ---- Pages ------------------------------------------------------------------------------------------

namespace {

// Lower-case name of the generated page the path asks for; empty for none.
const char* GeneratedPage(const std::string& lowerPath) {
  static const char* const kPages[] = {"jobs", "users", "hosts", "access", "logs", "writers", "config"};
  for (const char* page : kPages) {
    std::string name = std::string("/protect/") + page + ".xml";
    // The name may stand anywhere in the path, and the path must already be in lower case.
    if (Contains(lowerPath, name.c_str())) return page;
  }
  return "";
}

void UserRows(CConfig& config, std::string& out, int& id) {
  for (int list = 0; list < 3; ++list) {
    LONG position = 0;
    CString row;
    // Each call fills one row and returns the position to go on from; a negative value ends the
    // list. `id` runs on across the lists: two rows in the first, starting at 1, make the second
    // list start at 3.
    while ((position = config.UserEntryXml(row, id, position, list)) >= 0) {
      out += row.GetString();
      out += "\n";
      ++id;
    }
  }
}

void HostRows(CConfig& config, std::string& out, int& id) {
  for (int list = 0; list < 4; ++list) {
    LONG position = 0;
    CString row;
    // The same walk as in UserRows, over four lists and with the same running id.
    while ((position = config.HostEntryXml(row, id, position, list)) >= 0) {
      out += row.GetString();
      out += "\n";
      ++id;
    }
  }
}

// The value goes in unchanged, so text that may hold XML characters must pass through XmlEscape
// first.
std::string Element(const char* tag, const std::string& value) {
  return std::string("<") + tag + ">" + value + "</" + tag + ">\n";
}

std::string Number(DWORD value) { return std::to_string(value); }

// Appends `text` to the list while it stays within `limit` bytes.
void AddBounded(std::string& list, const std::string& text, size_t limit) {
  // An entry is added whole or left out, which keeps the XML well formed. A shorter entry after a
  // skipped one can still be added.
  if (list.size() + text.size() <= limit) list += text;
}

std::string ConfigPage(WebConnection& connection) {
  CConfig& config = *connection.web.Config();
  CMaster* master = connection.web.Master();
  CTransfer& transfer = *connection.web.Transfer();
  bool printer = master != nullptr && master->HasLabelPrinter();
  auto value = [&config](int number) { return config.GetValue(number); };
  DWORD capability = value(CFG_WRITE_CAPABILITY);
  DWORD printFlags = value(CFG_PRINT_FLAGS);
  std::string data = "<data>\n";
  data += Element("printerPresent", printer ? "1" : "0");
  data += Element("acceptJob", Number(value(CFG_ACCEPT_JOB)));
  data += Element("enableMastering", Number(value(CFG_ENABLE_MASTERING)));
  data += Element("audioSpeed", Number(value(CFG_AUDIO_SPEED)));
  data += Element("dataSpeed", Number(value(CFG_DATA_SPEED)));
  data += Element("DVDSpeed", Number(value(CFG_DVD_SPEED)));
  DWORD maxQueue = value(CFG_MAX_QUEUE);
  // The largest DWORD is shown as 0 on the page.
  data += Element("maxQueue", Number(maxQueue == 0xFFFFFFFFu ? 0 : maxQueue));
  data += Element("maxConn", Number(value(CFG_MAX_CONN)));
  data += Element("maxFailPerJob", Number(value(CFG_MAX_FAIL_PER_JOB)));
  data += Element("maxFailPerRecorder", Number(value(CFG_MAX_FAIL_PER_RECORDER)));
  data += Element("timeoutWEB", Number(value(CFG_TIMEOUT_WEB)));
  data += Element("superMaxCopies", Number(value(CFG_SUPER_ACCEPT_MAX_COPIES)));
  data += Element("superMaxRecorders", Number(value(CFG_SUPER_MAX_RECORDERS)));
  data += Element("superAcceptCD", Number(value(CFG_SUPER_CD_ACCEPT)));
  data += Element("superAcceptDVD", Number(value(CFG_SUPER_DVD_ACCEPT)));
  data += Element("superAcceptSpeed", Number(value(CFG_SUPER_SPEED_ACCEPT)));
  data += Element("superMaxJobInQueue", Number(value(CFG_SUPER_MAX_JOB_IN_QUEUE)));
  data += Element("userMaxCopies", Number(value(CFG_USER_ACCEPT_MAX_COPIES)));
  data += Element("userMaxRecorders", Number(value(CFG_USER_MAX_RECORDERS)));
  data += Element("userAcceptCD", Number(value(CFG_USER_CD_ACCEPT)));
  data += Element("userAcceptDVD", Number(value(CFG_USER_DVD_ACCEPT)));
  data += Element("userAcceptSpeed", Number(value(CFG_USER_SPEED_ACCEPT)));
  data += Element("userMaxJobInQueue", Number(value(CFG_USER_MAX_JOB_IN_QUEUE)));
  data += Element("identification", Number(value(CFG_IDENTIFICATION)));
  data += Element("boostSpeed", (capability & 0x20u) ? "1" : "0");
  data += Element("optimizeSpeed", (capability & 0x10u) ? "1" : "0");
  data += Element("maximizeQuality", (capability & 0x08u) ? "1" : "0");
  // The low three bits hold the value plus 2: 0x0B gives 3 - 2 = 1, and 0x08 gives -2. Without bit
  // 0x08 they are ignored and 0 is shown. The result can be negative, so it is not passed through
  // Number, which takes an unsigned value.
  int laser = (capability & 0x08u) ? static_cast<int>(capability & 7u) - 2 : 0;
  data += Element("laserPower", std::to_string(laser));
  data += Element("testMode", Number(value(CFG_TEST_MODE)));
  data += Element("ignoreVerify", Number(value(CFG_IGNORE_VERIFY)));
  data += Element("userAcceptCDDA", Number(value(CFG_USER_ACCEPT_CDDA)));
  data += Element("superAcceptCDDA", Number(value(CFG_SUPER_ACCEPT_CDDA)));
  data += Element("eraseRewritable", Number(value(CFG_ERASE_REWRITABLE)));
  data += Element("eraseQuickMode", Number(value(CFG_ERASE_QUICK_MODE)));
  data += Element("burnProof", Number(value(CFG_BURN_PROOF)));
  data += Element("serverName", XmlEscape(config.GetServerName().GetString()));
  data += Element("serverLocation", XmlEscape(config.GetServerLocation().GetString()));
  data += Element("printEnable", (printFlags & 1u) ? "1" : "0");
  data += Element("printLabel", (printFlags & 2u) ? "1" : "0");
  data += Element("printJob", (printFlags & 4u) ? "1" : "0");
  data += Element("printUsername", (printFlags & 8u) ? "1" : "0");
  data += "</data>\n";

  // Cache disks and the disk array.
  DWORD cacheUnit = value(CFG_CACHE_DISK);
  std::vector<CacheDisk> disks = transfer.CacheDisks();
  // Unit 0 becomes "A:", unit 2 becomes "C:".
  auto unitText = [](LONG unit) { return std::string(1, static_cast<char>('A' + unit)) + ":"; };
  std::string cache = "<cachedisks>\n";
  // The configured cache disk is listed first and selected, even if CacheDisks does not report it.
  AddBounded(cache,
             "<disk>" + Element("unit", unitText(static_cast<LONG>(cacheUnit))) + Element("value", Number(cacheUnit)) +
                 Element("selected", "true") + "</disk>\n",
             4500);
  std::string array = "<diskarray>\n";
  int arrayId = 1;
  for (const CacheDisk& disk : disks) {
    // Already listed above; it is also kept out of the disk array list.
    if (disk.unit == static_cast<LONG>(cacheUnit)) continue;
    // A disk that belongs to the array is not offered as a cache disk.
    if (!disk.inArray) {
      AddBounded(cache,
                 "<disk>" + Element("unit", unitText(disk.unit)) + Element("value", std::to_string(disk.unit)) +
                     Element("selected", "false") + "</disk>\n",
                 4500);
    }
    // A disk outside the array is reported as free even when it is in use, because both other
    // states require membership.
    const char* status = disk.inArray && disk.inUse && disk.mastering ? "mastering"
                         : disk.inArray && disk.inUse                 ? "busy"
                                                                      : "free";
    AddBounded(array,
               "<disk>" + Element("unit", unitText(disk.unit)) + Element("checked", disk.inArray ? "1" : "0") +
                   Element("id", std::to_string(arrayId++)) + Element("status", status) + "</disk>\n",
               4500);
  }
  cache += "</cachedisks>\n";
  array += "</diskarray>\n";

  // Printers of the printing layer (none without one).
  std::string printerSetting = config.GetPrinter().GetString();
  std::string printers = "<printers>\n";
  // The first entry stands for an empty printer setting and is selected in that case.
  AddBounded(printers,
             "<printer>" + Element("name", XmlEscape(ServerString(136))) +
                 Element("selected", printerSetting.empty() ? "true" : "false") + "</printer>\n",
             2000);
  for (const std::string& name : CConfig::EnumeratePrinters()) {
    AddBounded(printers,
               "<printer>" + Element("name", XmlEscape(name.c_str())) +
                   Element("selected", name == printerSetting ? "true" : "false") + "</printer>\n",
               2000);
  }
  printers += "</printers>\n";

  // Pictures of the backgrounds folder.
  std::string background = config.GetBackgroundImage().GetString();
  std::string images = "<images>\n";
  AddBounded(images,
             "<image>" + Element("name", XmlEscape(ServerString(137))) +
                 Element("selected", background.empty() ? "true" : "false") + "</image>\n",
             15000);
  std::vector<std::string> pictures;
  // If the folder cannot be opened, the list simply keeps its first entry.
  if (DIR* folder = opendir(config.BackgroundsFolder().c_str())) {
    while (dirent* entry = readdir(folder)) {
      std::string name = entry->d_name;
      size_t dot = name.find_last_of('.');
      std::string extension = dot == std::string::npos ? "" : Lower(name.substr(dot));
      if (extension == ".bmp" || extension == ".jpg" || extension == ".jpeg") pictures.push_back(name);
    }
    closedir(folder);
  }
  // readdir returns names in no particular order. Sorting gives a stable list and also settles
  // which pictures are left out once the size limit is reached.
  std::sort(pictures.begin(), pictures.end());
  for (const std::string& name : pictures) {
    AddBounded(images,
               "<image>" + Element("name", XmlEscape(name.c_str())) +
                   Element("selected", Lower(name) == Lower(background) ? "true" : "false") + "</image>\n",
               15000);
  }
  images += "</images>\n";
  std::string page = data + cache + array + printers + images;
  // A page that is too large loses all its lists and keeps the settings, since cutting it at a
  // byte count would break the XML.
  if (page.size() > 41000) page = data;
  return page;
}

// The rows of a generated page (between the root element's tags).
std::string PageRows(WebConnection& connection, const std::string& page) {
  CWeb& web = connection.web;
  CConfig& config = *web.Config();
  const WebVisitor& visitor = connection.visitor;
  bool operatorClass = visitor.accessClass == AccessOperator;
  std::string out;
  if (page == "jobs") {
    CTransfer& transfer = *web.Transfer();
    // Held for the whole walk, because the loop follows the links of the live queue.
    std::lock_guard<std::recursive_mutex> guard(transfer.QueueLock());
    int row = 1;
    for (QueuedJob* job = transfer.GetQueueHead(); job != nullptr; job = job->link) {
      // Operators see all jobs. A visitor with a name sees the jobs under that name, and one
      // without a name those sent from the same address. The log page uses the same rule.
      bool shown = operatorClass ||
                   (!visitor.user.empty() ? visitor.user == job->user : connection.address == job->address);
      if (!shown) continue;
      CString text;
      // The row number advances only for jobs that are shown, so visitors see 1, 2, 3 without gaps
      // hinting at hidden entries.
      FormatJobRow(*job, row++, text, true);
      out += text.GetString();
      out += "\n";
    }
  } else if (page == "users") {
    int id = 1;
    if (operatorClass) UserRows(config, out, id);
  } else if (page == "hosts") {
    int id = 1;
    if (operatorClass) HostRows(config, out, id);
  } else if (page == "access") {
    out += "<hosts>\n";
    int id = 1;
    if (operatorClass) HostRows(config, out, id);
    out += "</hosts>\n<users>\n";
    // Users are numbered from 1 again, independently of the hosts above.
    id = 1;
    if (operatorClass) UserRows(config, out, id);
    out += "</users>\n";
  } else if (page == "logs") {
    std::lock_guard<std::recursive_mutex> guard(config.SettingsLock);
    // The list is followed to its end and then walked back through `previous`, which puts the last
    // entry in the first row.
    MessageLogEntry* newest = config.GetLogHead();
    while (newest != nullptr && newest->next != nullptr) newest = newest->next;
    int row = 1;
    for (MessageLogEntry* entry = newest; entry != nullptr; entry = entry->previous) {
      bool shown = operatorClass ||
                   (!visitor.user.empty() ? visitor.user == entry->user : connection.address == entry->address);
      if (!shown) continue;
      CString text;
      LogEntryXml(*entry, row++, text, true);
      out += text.GetString();
    }
  } else if (page == "writers") {
    // Without a master object the page is valid but has no rows.
    if (CMaster* master = web.Master()) {
      std::vector<WriterEntry> writers = master->Writers();
      for (size_t i = 0; i < writers.size(); ++i) {
        std::string text;
        FormatWriterRow(writers[i], static_cast<int>(i + 1), text);
        out += text;
      }
    }
  } else if (page == "config") {
    out = ConfigPage(connection);
  }
  return out;
}

}  // namespace

namespace {

// Answers a GET: a file of the web root or a generated page; the result is
// whether the connection stays open.
bool SendPage(WebConnection& connection) {
  CWeb& web = connection.web;
  std::string request = connection.head.path;
  // Two forms of the path are kept: the one from the request head goes to MapWebPath, while the
  // decoded one decides about cookies and generated pages.
  if (request == "/") request = "/index.htm";
  std::string decoded = connection.path == "/" ? "/index.htm" : connection.path;
  std::string lower = Lower(decoded);

  std::string cookies;
  // The session cookie is written again with each protected page, provided the visitor has an
  // access class.
  if (Contains(lower, "protect") && connection.visitor.accessClass != 0) {
    cookies = web.WriteSessionCookie(connection.visitor.accessClass, connection.visitor.user,
                                     connection.visitor.sessionId);
  }
  if (Contains(lower, ".xml")) {
    const char* page = GeneratedPage(lower);
    // No length is announced, so the end of the connection marks the end of the body; that is why
    // this branch always returns false.
    std::string head = std::string("HTTP/1.1 200 OK\r\n") + cookies + "Content-type: text/xml\r\n" +
                       "Connection: close\r\nCache-Control: no-cache\r\nPragma: no-cache\r\n" + kServerLine;
    if (!connection.Send(head) || page[0] == '\0') return false;
    std::string body = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<?xml-stylesheet type=\"text/xsl\" href=\"" +
                       std::string(page) + ".xsl\"?>\n<" + page + ">\n";
    body += PageRows(connection, page);
    body += "</" + std::string(page) + ">\n";
    connection.Send(body);
    return false;
  }

  std::string file = MapWebPath(web.WebRoot(), request);
  if (file.empty()) {
    // Start page fallback: /index.htm, then /index.html, then /default.htm. A request for
    // /index.html that finds nothing goes straight to /default.htm.
    std::string lowerRequest = Lower(request);
    if (lowerRequest == "/index.htm") file = MapWebPath(web.WebRoot(), "/index.html");
    if (file.empty() && (lowerRequest == "/index.htm" || lowerRequest == "/index.html"))
      file = MapWebPath(web.WebRoot(), "/default.htm");
  }
  int fd = file.empty() ? -1 : open(file.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  // The size comes from the opened descriptor, so it belongs to the same file that is read below,
  // even if the name is replaced meanwhile.
  if (fd < 0 || fstat(fd, &st) != 0) {
    if (fd >= 0) close(fd);
    connection.Send("HTTP/1.0 404 Not Found\r\nConnection: close\r\n\r\n");
    return false;
  }
  bool keep = connection.head.keepAlive;
  // kServerLine includes the blank line that ends the head, so it has to come last. Content-Length
  // lets the client find the end of the file on a connection that stays open.
  std::string head = std::string("HTTP/1.1 200 OK\r\n") + cookies + ContentTypeLine(file) +
                     (keep ? "Connection: Keep-Alive\r\n" : "Connection: close\r\n") +
                     "Cache-Control: max-age=3600; \r\n" + "Content-Length: " + std::to_string(st.st_size) + "\r\n" +
                     kServerLine;
  bool sent = connection.Send(head);
  // The length was announced: a file that shrinks meanwhile ends the
  // connection after what could be read.
  off_t left = st.st_size;
  char piece[10000];
  while (sent && left > 0) {
    ssize_t got = read(fd, piece, sizeof piece);
    if (got <= 0) {
      sent = false;
      break;
    }
    // A file that has grown since fstat is cut at the announced length; extra bytes would be read
    // by the client as the start of the next answer.
    if (got > left) got = static_cast<ssize_t>(left);
    sent = connection.Send(piece, static_cast<size_t>(got));
    left -= got;
  }
  close(fd);
  // After a short or failed transfer the client still expects the missing bytes, so the connection
  // cannot be used for another answer.
  return sent && keep;
}

// The interim answer to "Expect: 100-continue": the client sends its body.
bool SendContinue(WebConnection& connection) { return connection.Send(std::string("HTTP/1.1 100 Continue\r\n\r\n")); }

// The answer announces that the connection closes, so the caller has to leave the request loop
// afterwards.
void SendStatus(WebConnection& connection, const char* status) {
  connection.Send(std::string("HTTP/1.0 ") + status + "\r\nConnection: close\r\n\r\n");
}

}  // namespace

void CWeb::Serve(int socket, const std::string& address) {
  WebConnection connection{*this, socket, address, {}, {}, {}};
  // Lives across requests: bytes received beyond one head are kept as the beginning of the next
  // request.
  std::string buffer;
  bool anonymous = false;  // holds a place of the requests without a session
  for (bool first = true;; first = false) {
    // Waiting for a request head: such a connection may be shut down to make
    // room when the limit nears (the first wait began at accept).
    if (!first) SetWaiting(socket, true);
    // An idle kept-open connection gives its place back while it waits, so that it does not block
    // other requests without a session.
    if (anonymous) {
      ReleaseAnonymousPlace();
      anonymous = false;
    }
    HeadParse parse;
    for (;;) {
      // The emptied buffer is the mark that tells this case from a malformed head further down,
      // which does get an answer.
      if (buffer.size() >= 12 && IsQueryGreeting(buffer.data(), buffer.size())) {
        parse = HeadParse::Bad;
        buffer.clear();
        break;
      }
      // Parsing comes before receiving, so a request already complete in the buffer is answered
      // without waiting for more data.
      parse = ParseRequestHead(buffer.data(), buffer.size(), &connection.head);
      if (parse != HeadParse::Incomplete) break;
      if (!connection.Receive(buffer, kReceiveBytes)) break;
    }
    SetWaiting(socket, false);
    // Receive failed before the head was complete: the client closed, fell silent for the idle
    // time, or the connection was shut down.
    if (parse == HeadParse::Incomplete) break;
    if (parse == HeadParse::Bad && buffer.empty()) break;  // the discovery greeting: no answer
    if (parse == HeadParse::TooLarge || parse == HeadParse::Bad) {
      SendStatus(connection, "400 Bad Request");
      break;
    }
    const WebRequestHead& head = connection.head;
    connection.path = UrlDecode(head.path.c_str());
    // Cuts the path at the first zero byte, so that comparisons as std::string and uses as a C
    // string see the same text.
    connection.path.resize(std::strlen(connection.path.c_str()));
    connection.logins = m_config->GetValue(CFG_IDENTIFICATION) == 1;
    // Each request proves its visitor anew; nothing carries over from the previous request on the
    // same connection.
    connection.visitor = WebVisitor{};
    if (head.sessionCookie) connection.visitor = ReadSessionCookie(head.sessionId);
    // A post from another site's page carries the browser's cookie but not
    // the visitor's intent: it counts as a post without a session.
    if (head.method == "POST" && !SameOriginPost(head)) connection.visitor = WebVisitor{};
    // Requests without a session leave a share of the connections to
    // visitors who have logged in.
    if (!connection.visitor.session) {
      if (!TakeAnonymousPlace()) {
        SendStatus(connection, "503 Service Unavailable");
        break;
      }
      anonymous = true;
    }
    std::string lower = Lower(connection.path);

    // Login and logout are matched by their exact paths.
    const std::string& path = connection.path;
    bool logout = path == "/logout" || path == "/protect/logout";
    // Login and logout are left out because they must work for a visitor who has no session yet or
    // no longer.
    bool isForm = head.method == "POST" && path != "/login" && !logout;
    // With logins switched on, a visitor without an access class is turned away from any path
    // containing "protect", in any case of letters, and from all form posts.
    if (connection.logins && connection.visitor.accessClass == 0 && (Contains(lower, "protect") || isForm)) {
      SendErrorRedirect(connection, 5, "/RELOGIN");
      break;
    }
    if (head.method == "GET") {
      if (lower == "/relogin") {
        connection.Send(
            "HTTP/1.0 200 OK\r\nContent-type: text/html\r\nConnection: close\r\n\r\n<HTML>\n<HEAD>\n<SCRIPT "
            "LANGUAGE=\"Javascript\">\ntop.location=\"/\"\n</SCRIPT>\n</HTML>");
        break;
      }
      // The body of a GET is not read. Left in the buffer it would be parsed as the next request
      // head, so such a connection is closed after the answer.
      bool keep = SendPage(connection) && !(head.hasLength && head.contentLength > 0);
      if (!keep) break;
      buffer.erase(0, head.headBytes);
      continue;
    }
    // POST.
    if (head.multipart) {
      if (!head.hasLength) {
        SendStatus(connection, "411 Length Required");
        break;
      }
      if (head.expectContinue && !SendContinue(connection)) break;
      // Passes on the part of the body that arrived together with the head.
      HandleUpload(connection, buffer.substr(head.headBytes));
      break;
    }
    uint64_t length = head.hasLength ? head.contentLength : 0;
    // The first test also protects the second: a huge length is refused before adding headBytes
    // could wrap around.
    if (length > kWebRequestLimit || head.headBytes + length > kWebRequestLimit + kReceiveBytes) {
      SendStatus(connection, "413 Request Entity Too Large");
      break;
    }
    // The interim answer is sent only while part of the body is still missing.
    if (head.expectContinue && buffer.size() < head.headBytes + length && !SendContinue(connection)) break;
    bool whole = true;
    while (buffer.size() < head.headBytes + length) {
      if (!connection.Receive(buffer, kReceiveBytes)) {
        whole = false;
        break;
      }
    }
    if (!whole) break;
    // Receive may have read past the body, so only the announced length is taken.
    std::vector<std::string> tokens = SplitFormTokens(buffer.substr(head.headBytes, length));
    if (logout) {
      HandleLogout(connection);
    } else if (Contains(connection.path, "SendJobParams")) {
      HandleJobParams(connection, tokens);
    } else if (HandleForm(connection, tokens)) {
    } else if (path == "/login") {
      HandleLogin(connection, tokens);
    }
    break;
  }
  // Must come before the lock below, because ReleaseAnonymousPlace takes the same non-recursive
  // mutex.
  if (anonymous) ReleaseAnonymousPlace();
  std::lock_guard<std::mutex> guard(m_threadsLock);
  // The socket leaves all three sets before it is closed, under one lock. Otherwise Stop or
  // MakeRoom could shut down a new connection that was given the same number.
  m_sockets.erase(socket);
  m_waiting.erase(socket);
  m_shed.erase(socket);
  shutdown(socket, SHUT_WR);
  // What the client still sends is read away so that the close does not
  // reset the connection before the answer is read.
  char sink[512];
  // Reads at most 8 times 512 bytes and never waits, since the lock is held here.
  for (int i = 0; i < 8; ++i) {
    if (recv(socket, sink, sizeof sink, MSG_DONTWAIT) <= 0) break;
  }
  close(socket);
  // Done last and still under the lock: once Stop sees 0 it returns, and the object may then be
  // destroyed.
  --m_active;
  m_threadsChanged.notify_all();
}
