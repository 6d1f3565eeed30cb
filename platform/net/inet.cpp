// The HTTP client session on libcurl. A session keeps a shared connection
// cache, so that requests flagged INTERNET_FLAG_EXISTING_CONNECT reuse an
// open connection to the same server. Credentials are handed to libcurl
// only and never written anywhere.
#include "net/inet.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "net/curl_imports.h"

IMPLEMENT_DYNAMIC(CInternetException, CException)

namespace qel_net {

namespace {

std::once_flag g_curlInit;

void InitCurl() {
  std::call_once(g_curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool StartsWithNoCase(const std::string& text, const char* prefix) {
  const size_t n = std::strlen(prefix);
  if (text.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

std::string HeaderName(const std::string& line) {
  const size_t colon = line.find(':');
  std::string name = line.substr(0, colon == std::string::npos ? line.size() : colon);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name + ":";
}

DWORD ErrorFromCurl(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return ERROR_INTERNET_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT: return ERROR_INTERNET_CANNOT_CONNECT;
    case CURLE_OPERATION_TIMEDOUT: return ERROR_INTERNET_TIMEOUT;
    case CURLE_URL_MALFORMAT: return ERROR_INTERNET_INVALID_URL;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING: return ERROR_INTERNET_CONNECTION_RESET;
    case CURLE_WEIRD_SERVER_REPLY: return ERROR_HTTP_INVALID_SERVER_RESPONSE;
    default: return ERROR_INTERNET_INTERNAL_ERROR;
  }
}

size_t Collect(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

}  // namespace

struct SessionState {
  CString agent;
  DWORD accessType = INTERNET_OPEN_TYPE_PRECONFIG;
  CString proxy;
  CString bypass;
  CURLSH* share = nullptr;
  // The share's locks, one per kind of shared data (libcurl may hold two
  // kinds at once), for requests from several threads.
  std::mutex locks[CURL_LOCK_DATA_LAST];

  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<SessionState*>(user)->locks[data].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* user) { static_cast<SessionState*>(user)->locks[data].unlock(); }

  ~SessionState() {
    if (share) curl_share_cleanup(share);
  }
};

}  // namespace qel_net

using qel_net::SessionState;

BOOL CInternetException::GetErrorMessage(LPTSTR lpszError, UINT nMaxError, UINT* pnHelpContext) const {
  if (pnHelpContext) *pnHelpContext = 0;
  const char* text = "An internet request failed.";
  switch (m_dwError) {
    case ERROR_INTERNET_TIMEOUT: text = "The internet request timed out."; break;
    case ERROR_INTERNET_INVALID_URL: text = "The URL is invalid."; break;
    case ERROR_INTERNET_NAME_NOT_RESOLVED: text = "The server name could not be resolved."; break;
    case ERROR_INTERNET_CANNOT_CONNECT: text = "The connection to the server could not be made."; break;
    case ERROR_INTERNET_CONNECTION_RESET: text = "The connection to the server was reset."; break;
    case ERROR_HTTP_INVALID_SERVER_RESPONSE: text = "The server answered with an invalid reply."; break;
    case ERROR_INTERNET_INCORRECT_HANDLE_STATE: text = "The request is in the wrong state for this operation."; break;
    default: break;
  }
  return CopyMessage(text, lpszError, nMaxError);
}

void AfxThrowInternetException(DWORD_PTR context, DWORD error) {
  auto* e = new CInternetException(error);
  e->m_dwContext = context;
  throw e;
}

// ---- session --------------------------------------------------------------------

CInternetSession::CInternetSession(LPCSTR agent, DWORD_PTR, DWORD accessType, LPCSTR proxyName, LPCSTR proxyBypass,
                                   DWORD)
    : m_state(std::make_shared<SessionState>()) {
  qel_net::InitCurl();
  m_state->agent = agent ? agent : "";
  m_state->accessType = accessType;
  m_state->proxy = proxyName ? proxyName : "";
  m_state->bypass = proxyBypass ? proxyBypass : "";
  m_state->share = curl_share_init();
  if (m_state->share) {
    curl_share_setopt(m_state->share, CURLSHOPT_LOCKFUNC, &SessionState::Lock);
    curl_share_setopt(m_state->share, CURLSHOPT_UNLOCKFUNC, &SessionState::Unlock);
    curl_share_setopt(m_state->share, CURLSHOPT_USERDATA, m_state.get());
    curl_share_setopt(m_state->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(m_state->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  }
}

CInternetSession::~CInternetSession() { Close(); }

void CInternetSession::Close() {}

const CString& CInternetSession::GetAgent() const { return m_state->agent; }
DWORD CInternetSession::GetAccessType() const { return m_state->accessType; }
const CString& CInternetSession::GetProxyName() const { return m_state->proxy; }

CHttpConnection* CInternetSession::GetHttpConnection(LPCSTR server, INTERNET_PORT port, LPCSTR userName,
                                                     LPCSTR password) {
  return new CHttpConnection(m_state, server, port, userName, password);
}

// ---- connection -----------------------------------------------------------------

CHttpConnection::CHttpConnection(std::shared_ptr<SessionState> session, LPCSTR server, INTERNET_PORT port, LPCSTR user,
                                 LPCSTR password)
    : m_session(std::move(session)),
      m_server(server ? server : ""),
      m_port(port == INTERNET_INVALID_PORT_NUMBER ? INTERNET_DEFAULT_HTTP_PORT : port),
      m_user(user ? user : ""),
      m_password(password ? password : "") {}

CHttpConnection::~CHttpConnection() { Close(); }

void CHttpConnection::Close() {}

CHttpFile* CHttpConnection::OpenRequest(int verb, LPCSTR object, LPCSTR referer, DWORD_PTR context, LPCSTR* acceptTypes,
                                        LPCSTR version, DWORD flags) {
  const char* name = nullptr;
  switch (verb) {
    case HTTP_VERB_GET: name = "GET"; break;
    case HTTP_VERB_HEAD: name = "HEAD"; break;
    case HTTP_VERB_POST: name = "POST"; break;
    default: return nullptr;
  }
  return OpenRequest(name, object, referer, context, acceptTypes, version, flags);
}

CHttpFile* CHttpConnection::OpenRequest(LPCSTR verb, LPCSTR object, LPCSTR referer, DWORD_PTR, LPCSTR* acceptTypes,
                                        LPCSTR, DWORD flags) {
  if (verb == nullptr ||
      (std::strcmp(verb, "GET") != 0 && std::strcmp(verb, "HEAD") != 0 && std::strcmp(verb, "POST") != 0))
    return nullptr;
  auto* file = new CHttpFile(m_session, *this, verb, object, flags);
  if (referer && *referer) file->AddRequestHeaders(CString("Referer: ") + referer, HTTP_ADDREQ_FLAG_ADD);
  if (acceptTypes) {
    std::string accept;
    for (LPCSTR* t = acceptTypes; *t; ++t) accept += (accept.empty() ? "" : ", ") + std::string(*t);
    if (!accept.empty()) file->AddRequestHeaders(("Accept: " + accept).c_str(), HTTP_ADDREQ_FLAG_ADD);
  }
  return file;
}

// ---- request file ---------------------------------------------------------------

CHttpFile::CHttpFile(std::shared_ptr<SessionState> session, const CHttpConnection& connection, LPCSTR verb,
                     LPCSTR object, DWORD flags)
    : m_session(std::move(session)),
      m_server(connection.m_server),
      m_port(connection.m_port),
      m_user(connection.m_user),
      m_password(connection.m_password),
      m_verb(verb),
      m_object(object && *object ? object : "/"),
      m_flags(flags) {}

CHttpFile::~CHttpFile() { Close(); }

void CHttpFile::Close() {
  // The password leaves memory with the request.
  std::fill(m_password.begin(), m_password.end(), '\0');
  m_password.clear();
}

BOOL CHttpFile::AddRequestHeaders(LPCSTR headers, DWORD flags, int length) {
  if (headers == nullptr || m_sent) return FALSE;
  std::string text = length < 0 ? std::string(headers) : std::string(headers, static_cast<size_t>(length));
  BOOL ok = TRUE;
  size_t begin = 0;
  while (begin < text.size()) {
    size_t end = text.find_first_of("\r\n", begin);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(begin, end - begin);
    begin = text.find_first_not_of("\r\n", end);
    if (begin == std::string::npos) begin = text.size();
    if (line.empty()) continue;
    if (line.find(':') == std::string::npos) {
      ok = FALSE;
      continue;
    }
    const std::string name = qel_net::HeaderName(line);
    auto present = m_headers.end();
    for (auto it = m_headers.begin(); it != m_headers.end(); ++it)
      if (qel_net::StartsWithNoCase(*it, name.c_str())) present = it;
    if (flags & HTTP_ADDREQ_FLAG_REPLACE) {
      if (present != m_headers.end()) *present = line;
      else m_headers.push_back(line);
    } else if ((flags & HTTP_ADDREQ_FLAG_ADD_IF_NEW) && present != m_headers.end()) {
      ok = FALSE;
    } else {
      m_headers.push_back(line);
    }
  }
  return ok;
}

CString CHttpFile::GetRequestHeaders() const {
  CString all;
  for (const std::string& h : m_headers) all += (h + "\r\n").c_str();
  return all;
}

BOOL CHttpFile::SendRequest(LPCSTR headers, DWORD headersLength, LPVOID optional, DWORD optionalLength) {
  if (headers && *headers)
    AddRequestHeaders(headers, HTTP_ADDREQ_FLAG_ADD, headersLength ? static_cast<int>(headersLength) : -1);
  CURL* curl = curl_easy_init();
  if (curl == nullptr) AfxThrowInternetException(1, ERROR_INTERNET_INTERNAL_ERROR);

  std::string host = (LPCSTR)m_server;
  // A numeric IPv6 address goes into brackets.
  if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
  std::string object = (LPCSTR)m_object;
  if (object.empty() || object.front() != '/') object = "/" + object;
  const std::string url = "http://" + host + ":" + std::to_string(m_port) + object;

  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 120L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, (m_flags & INTERNET_FLAG_NO_AUTO_REDIRECT) ? 0L : 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  if (m_session->share && (m_flags & INTERNET_FLAG_EXISTING_CONNECT))
    curl_easy_setopt(curl, CURLOPT_SHARE, m_session->share);
  else curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
  if (!m_session->agent.IsEmpty()) curl_easy_setopt(curl, CURLOPT_USERAGENT, (LPCSTR)m_session->agent);
  if (m_verb == "HEAD") curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  if (m_verb == "POST") {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(optional ? optionalLength : 0));
    curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, optional ? static_cast<const char*>(optional) : "");
  }

  const bool namedProxy = m_session->accessType == INTERNET_OPEN_TYPE_PROXY && !m_session->proxy.IsEmpty();
  std::string proxy;
  if (namedProxy) {
    proxy = "http://" + std::string((LPCSTR)m_session->proxy);
    curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
    if (!m_session->bypass.IsEmpty()) curl_easy_setopt(curl, CURLOPT_NOPROXY, (LPCSTR)m_session->bypass);
  } else if (m_session->accessType == INTERNET_OPEN_TYPE_DIRECT) {
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
  }  // else libcurl reads the proxy environment (http_proxy, no_proxy ...)
  if (!m_user.empty() || !m_password.empty()) {
    if (namedProxy) {
      curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, m_user.c_str());
      curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, m_password.c_str());
      curl_easy_setopt(curl, CURLOPT_PROXYAUTH, CURLAUTH_BASIC);
    } else {
      curl_easy_setopt(curl, CURLOPT_USERNAME, m_user.c_str());
      curl_easy_setopt(curl, CURLOPT_PASSWORD, m_password.c_str());
      curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
    }
  }

  curl_slist* headerList = nullptr;
  for (const std::string& h : m_headers) headerList = curl_slist_append(headerList, h.c_str());
  if (headerList) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headerList);

  curl_slist* resolve = nullptr;
  if (const char* map = std::getenv("QEL_HTTP_RESOLVE")) {
    std::string all = map;
    size_t begin = 0;
    while (begin <= all.size()) {
      size_t end = all.find(',', begin);
      if (end == std::string::npos) end = all.size();
      std::string item = all.substr(begin, end - begin);
      begin = end + 1;
      if (!item.empty()) resolve = curl_slist_append(resolve, item.c_str());
    }
    if (resolve) curl_easy_setopt(curl, CURLOPT_RESOLVE, resolve);
  }

  m_reply.clear();
  m_position = 0;
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &qel_net::Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &m_reply);
  const CURLcode code = curl_easy_perform(curl);
  long status = 0;
  if (code == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headerList);
  curl_slist_free_all(resolve);
  curl_easy_cleanup(curl);
  if (code != CURLE_OK) AfxThrowInternetException(1, qel_net::ErrorFromCurl(code));
  m_sent = true;
  m_status = static_cast<DWORD>(status);
  return TRUE;
}

BOOL CHttpFile::QueryInfoStatusCode(DWORD& status) const {
  if (!m_sent) return FALSE;
  status = m_status;
  return TRUE;
}

LPTSTR CHttpFile::ReadString(LPTSTR buffer, UINT nMax) {
  if (buffer == nullptr || nMax == 0) return nullptr;
  if (m_position >= m_reply.size()) {
    buffer[0] = '\0';
    return nullptr;
  }
  UINT n = 0;
  while (n + 1 < nMax && m_position < m_reply.size()) {
    const char c = m_reply[m_position++];
    buffer[n++] = c;
    if (c == '\n') break;
  }
  buffer[n] = '\0';
  return buffer;
}

BOOL CHttpFile::ReadString(CString& line) {
  line.Empty();
  if (m_position >= m_reply.size()) return FALSE;
  const size_t end = m_reply.find('\n', m_position);
  const size_t stop = end == std::string::npos ? m_reply.size() : end;
  std::string text = m_reply.substr(m_position, stop - m_position);
  if (!text.empty() && text.back() == '\r') text.pop_back();
  m_position = end == std::string::npos ? m_reply.size() : end + 1;
  line = text.c_str();
  return TRUE;
}

UINT CHttpFile::Read(void* buffer, UINT count) {
  const size_t n = std::min<size_t>(count, m_reply.size() - std::min(m_position, m_reply.size()));
  if (n) std::memcpy(buffer, m_reply.data() + m_position, n);
  m_position += n;
  return static_cast<UINT>(n);
}

// ---- URL parsing ----------------------------------------------------------------

BOOL AfxParseURL(LPCSTR url, DWORD& serviceType, CString& server, CString& object, INTERNET_PORT& port) {
  serviceType = AFX_INET_SERVICE_UNK;
  server.Empty();
  object.Empty();
  port = INTERNET_INVALID_PORT_NUMBER;
  if (url == nullptr) return FALSE;
  std::string text = url;
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.erase(0, 1);
  const size_t scheme = text.find("://");
  if (scheme == std::string::npos || scheme == 0) return FALSE;
  std::string name = text.substr(0, scheme);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  INTERNET_PORT defaultPort = 0;
  if (name == "http") {
    serviceType = AFX_INET_SERVICE_HTTP;
    defaultPort = INTERNET_DEFAULT_HTTP_PORT;
  } else if (name == "https") {
    serviceType = AFX_INET_SERVICE_HTTPS;
    defaultPort = INTERNET_DEFAULT_HTTPS_PORT;
  } else if (name == "ftp") {
    serviceType = AFX_INET_SERVICE_FTP;
    defaultPort = 21;
  } else if (name == "file") {
    serviceType = AFX_INET_SERVICE_FILE;
  } else {
    return FALSE;
  }
  std::string rest = text.substr(scheme + 3);
  const size_t slash = rest.find('/');
  std::string authority = rest.substr(0, slash);
  std::string path = slash == std::string::npos ? "/" : rest.substr(slash);
  // Credentials in the URL are not part of the server name.
  const size_t at = authority.rfind('@');
  if (at != std::string::npos) authority.erase(0, at + 1);
  std::string host = authority;
  port = defaultPort;
  const size_t bracket = authority.find(']');
  const size_t colon = authority.find(':', bracket == std::string::npos ? 0 : bracket);
  if (colon != std::string::npos) {
    host = authority.substr(0, colon);
    const std::string digits = authority.substr(colon + 1);
    if (!digits.empty()) {
      if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 5) return FALSE;
      const unsigned long value = std::strtoul(digits.c_str(), nullptr, 10);
      if (value == 0 || value > 65535) return FALSE;
      port = static_cast<INTERNET_PORT>(value);
    }
  }
  if (host.empty() && serviceType != AFX_INET_SERVICE_FILE) return FALSE;
  server = host.c_str();
  object = path.c_str();
  return TRUE;
}
