// CWeb: the server's own small HTTP server. It serves the files of the web
// root, generates the XML pages of the server's live state, keeps the
// browser sessions and takes the login, job submission and administration
// form posts. The byte-level request parsing (web_request.cpp) is separate
// from the connection handling (web.cpp), the sessions (web_session.cpp),
// the job upload (web_upload.cpp) and the forms (web_forms.cpp), so that it
// can be tested on byte strings.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "win32/windows.h"

class CConfig;
class CMaster;
class CTransfer;

// ---- Request parsing --------------------------------------------------------------------

// Largest request head (and, for URL-encoded posts, head and body together).
inline constexpr size_t kWebRequestLimit = 10000;
// A connection that sends nothing for this long is closed.
inline constexpr DWORD kWebIdleMs = 60000;

struct WebRequestHead {
  std::string method;  // "GET" or "POST"
  std::string path;    // without a query string
  bool keepAlive = false;
  bool sessionCookie = false;  // "AccessTime" with a value in double quotes
  std::string sessionId;
  bool hasLength = false;
  uint64_t contentLength = 0;
  bool multipart = false;
  std::string boundary;
  std::string host, origin, referer;
  bool expectContinue = false;  // "Expect: 100-continue"
  size_t headBytes = 0;         // up to and with the empty line
};

enum class HeadParse {
  Incomplete,  // no empty line yet: receive more
  Complete,
  TooLarge,  // no empty line within kWebRequestLimit bytes
  Bad,       // malformed: no path, a line not ended by CR LF, a bad length ...
};

// Parses the head at the start of `data`. Never reads past `size`.
HeadParse ParseRequestHead(const char* data, size_t size, WebRequestHead* head);

// Whether the discovery greeting ("QELNS-Query" and its zero) starts the bytes.
bool IsQueryGreeting(const char* data, size_t size);

// The URL-encoded form body: its first run without white space split at
// "&", each token decoded ("%00" ends a token's text) and the values of
// "serverName=", "serverLocation=", "username=", "password=" and "ip="
// cut to 50, 80, 15, 15 and 15 bytes.
std::vector<std::string> SplitFormTokens(const std::string& body);

// The text after the first "=" of the first token that begins with the name
// and "="; "<EOF>" when none does.
std::string FindFormValue(const char* name, const std::vector<std::string>& tokens);

// First position of `pattern` in `buffer` (any bytes), or -1.
long FindBytes(const char* buffer, const char* pattern, size_t bufferLength, size_t patternLength);

// A redirect target taken from a form: only a site-relative path (one
// leading "/", not "//", no control character, blank or backslash) is kept;
// anything else becomes "/".
std::string SafeLocation(const std::string& value);

// Whether a post comes from a page of this server: its Origin header (else
// its Referer) names the Host header's host, or neither is given.
bool SameOriginPost(const WebRequestHead& head);

// The content type line of a file name by its extension ("" for none).
const char* ContentTypeLine(const std::string& name);

// Maps a request path below the web root: percent escapes decoded, "/"
// becomes the folder separator, a ".." segment, a zero byte or a backslash
// refuses the path; the name is looked up without regard to case, and a
// path whose real location leaves the web root is refused. Empty when
// refused or not found.
std::string MapWebPath(const std::string& webRoot, const std::string& requestPath);

// ---- Multipart bodies ----------------------------------------------------------------------

// Reads a multipart/form-data body piece by piece. Simple fields are kept
// whole (their first kFieldLimit bytes); file parts are streamed. The
// delimiter is found across receive boundaries.
class MultipartReader {
 public:
  static constexpr size_t kFieldLimit = 4096;
  static constexpr size_t kHeaderLimit = 8192;

  struct Events {
    // A simple field's whole value (up to its line end).
    std::function<bool(const std::string& name, const std::string& value)> field;
    // A part with a file name begins.
    std::function<bool(const std::string& name)> fileStart;
    std::function<bool(const char* data, size_t size)> fileData;
    std::function<bool(const std::string& name)> fileEnd;
    // A part of any kind begins (its header is whole).
    std::function<bool(const std::string& name, bool isFile)> partStart;
  };

  MultipartReader(const std::string& boundary, Events events);
  // False when the body is malformed or a handler said stop.
  bool Feed(const char* data, size_t size);
  bool Finished() const { return m_state == State::Done; }
  bool Failed() const { return m_state == State::Failed; }

 private:
  enum class State { Preamble, AfterDelimiter, Headers, Body, Done, Failed };
  bool Step();
  bool Fail() {
    m_state = State::Failed;
    return false;
  }

  std::string m_delimiter;
  Events m_events;
  State m_state = State::Preamble;
  std::string m_pending;  // bytes not yet consumed
  std::string m_name;
  bool m_isFile = false;
  std::string m_value;
};

// ---- Sessions --------------------------------------------------------------------------------

struct WebVisitor {
  DWORD accessClass = 0;  // 0 none, 1 user, 2 superuser, 3 operator
  std::string user;
  std::string sessionId;  // the request's identifier, when it sent one
  bool session = false;   // the identifier names a live session
};

inline constexpr size_t kMaxWebSessions = 1000;

// ---- The web server ------------------------------------------------------------------------

class CWeb {
 public:
  // `port` 0 keeps the web service off. `ephemeral` binds a port the
  // system picks (tests) and `address` is the listening address in host
  // order (0 = every address).
  CWeb(const std::string& webRoot, CConfig* config, CMaster* master, CTransfer* transfer, WORD port,
       bool ephemeral = false, uint32_t address = 0);
  ~CWeb();
  CWeb(const CWeb&) = delete;
  CWeb& operator=(const CWeb&) = delete;

  // Starts the listener; its handle (owned by this object), or none when the
  // port is 0 or the thread could not be made. The thread ends when the
  // port cannot be bound.
  HANDLE Start();
  // Waits until the listener has bound (or failed); true when it listens.
  bool WaitListening(DWORD milliseconds);
  // Closes the listening socket, shuts every open connection down and waits
  // for their threads; true when a listening socket was open.
  BOOL Stop();
  WORD Port() const { return m_port.load(); }
  const std::string& WebRoot() const { return m_webRoot; }

  // The clock of the sessions (tests move it).
  void SetClock(std::function<time_t()> clock) { m_clock = std::move(clock); }
  // How long a connection may send nothing before it is closed (tests
  // shorten it).
  void SetIdleMs(DWORD milliseconds) { m_idleMs = milliseconds; }
  DWORD IdleMs() const { return m_idleMs; }
  size_t SessionCount();

  // Thread bodies.
  DWORD Listener();
  void Serve(int socket, const std::string& address);
  // How many connections were shut down to make room for new ones.
  uint64_t ShedCount() const { return m_shedCount.load(); }

  // ---- Sessions (web_session.cpp) ----
  WebVisitor ReadSessionCookie(const std::string& identifier);
  // The two cookie lines: a new session, or the refresh of a known one.
  std::string WriteSessionCookie(DWORD accessClass, const std::string& user, const std::string& identifier);
  void RemoveSession(const std::string& identifier);

  CConfig* Config() { return m_config; }
  CMaster* Master() { return m_master; }
  CTransfer* Transfer() { return m_transfer; }
  time_t Now() const { return m_clock ? m_clock() : time(nullptr); }

 private:
  friend struct WebConnection;
  struct Session {
    DWORD accessClass = 0;
    std::string user;
    time_t lastUse = 0;
  };
  std::string NewSessionId();
  // Under m_threadsLock: shuts down waiting connections as kWebShedFrom
  // describes.
  void MakeRoom();
  // Marks the connection as waiting for a request head, or busy with one.
  void SetWaiting(int socket, bool waiting);
  // A request without a session takes one of the places left to such
  // requests; false when they are all taken.
  bool TakeAnonymousPlace();
  void ReleaseAnonymousPlace();

  std::string m_webRoot;
  CConfig* m_config;
  CMaster* m_master;
  CTransfer* m_transfer;
  std::atomic<WORD> m_port;
  bool m_ephemeral;
  uint32_t m_address;
  std::function<time_t()> m_clock;
  DWORD m_idleMs = kWebIdleMs;

  std::mutex m_sessionLock;  // WebSessionLock
  std::map<std::string, Session> m_sessions;

  HANDLE m_listener = nullptr;
  std::atomic<int> m_listenSocket{-1};
  int m_wake = -1;
  std::mutex m_threadsLock;
  std::condition_variable m_threadsChanged;
  std::set<int> m_sockets;
  // Connections waiting for a request head, with the time (steady clock,
  // ms) they began to wait; the ones shut down to make room.
  std::map<int, uint64_t> m_waiting;
  std::set<int> m_shed;
  int m_active = 0;
  int m_anonymousBusy = 0;  // requests without a session being served
  std::atomic<uint64_t> m_shedCount{0};
  bool m_stopping = false;
  bool m_bound = false;
  bool m_bindDone = false;
};

// Most connections served at once. From three quarters of it on,
// connections that have waited longer than kWebShedGraceMs for a request
// head are shut down; at the limit the one that has waited longest makes
// room for the new one. Only when every connection is busy with a request
// is a new one closed. Requests without a session are served on at most
// kMaxWebConnections - kWebSessionPlaces connections at once (the others are
// answered "503 Service Unavailable"), so that visitors who have logged in
// still get in while the rest are held by others.
inline constexpr int kMaxWebConnections = 512;
inline constexpr int kWebSessionPlaces = kMaxWebConnections / 8;
inline constexpr int kWebShedFrom = kMaxWebConnections * 3 / 4;
inline constexpr uint64_t kWebShedGraceMs = 3000;
