// The framework's HTTP client session: an internet session (agent name,
// direct, system-configured or named proxy), connections to one server, and
// request files that send a GET and read the reply. Built on libcurl; every
// request is synchronous and its reply is held in memory, which suits the
// short text replies the suite asks for.
//
// Name resolution can be redirected for tests: QEL_HTTP_RESOLVE holds
// "host:port:address" items separated by commas (libcurl's resolve list), so
// that a fake server on the loopback interface answers any host name.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "mfc/cstring.h"
#include "mfc/exceptions.h"
#include "win32/windows.h"

using INTERNET_PORT = WORD;

constexpr INTERNET_PORT INTERNET_INVALID_PORT_NUMBER = 0;
constexpr INTERNET_PORT INTERNET_DEFAULT_HTTP_PORT = 80;
constexpr INTERNET_PORT INTERNET_DEFAULT_HTTPS_PORT = 443;

// Access types of a session.
constexpr DWORD INTERNET_OPEN_TYPE_PRECONFIG = 0;  // the system's configuration (proxy environment)
constexpr DWORD INTERNET_OPEN_TYPE_DIRECT = 1;     // no proxy
constexpr DWORD INTERNET_OPEN_TYPE_PROXY = 3;      // the named proxy

// Request flags.
constexpr DWORD INTERNET_FLAG_RELOAD = 0x80000000;
constexpr DWORD INTERNET_FLAG_DONT_CACHE = 0x04000000;
constexpr DWORD INTERNET_FLAG_EXISTING_CONNECT = 0x20000000;
constexpr DWORD INTERNET_FLAG_NO_AUTO_REDIRECT = 0x00200000;

// Header flags.
constexpr DWORD HTTP_ADDREQ_FLAG_ADD_IF_NEW = 0x10000000;
constexpr DWORD HTTP_ADDREQ_FLAG_ADD = 0x20000000;
constexpr DWORD HTTP_ADDREQ_FLAG_REPLACE = 0x80000000;

// Services that AfxParseURL tells apart.
constexpr DWORD AFX_INET_SERVICE_FTP = 1;
constexpr DWORD AFX_INET_SERVICE_HTTP = 3;
constexpr DWORD AFX_INET_SERVICE_HTTPS = 0x1005;
constexpr DWORD AFX_INET_SERVICE_FILE = 5;
constexpr DWORD AFX_INET_SERVICE_UNK = 0x1000;

// HTTP status codes the callers test.
constexpr DWORD HTTP_STATUS_OK = 200;
constexpr DWORD HTTP_STATUS_DENIED = 401;
constexpr DWORD HTTP_STATUS_PROXY_AUTH_REQ = 407;

// Error numbers of an internet exception.
constexpr DWORD ERROR_INTERNET_TIMEOUT = 12002;
constexpr DWORD ERROR_INTERNET_INTERNAL_ERROR = 12004;
constexpr DWORD ERROR_INTERNET_INVALID_URL = 12005;
constexpr DWORD ERROR_INTERNET_NAME_NOT_RESOLVED = 12007;
constexpr DWORD ERROR_INTERNET_INCORRECT_HANDLE_STATE = 12019;
constexpr DWORD ERROR_INTERNET_CANNOT_CONNECT = 12029;
constexpr DWORD ERROR_INTERNET_CONNECTION_RESET = 12031;
constexpr DWORD ERROR_HTTP_INVALID_SERVER_RESPONSE = 12152;

class QEL_EXPORT CInternetException : public CException {
  DECLARE_DYNAMIC(CInternetException)
 public:
  explicit CInternetException(DWORD error) : m_dwError(error) {}
  BOOL GetErrorMessage(LPTSTR lpszError, UINT nMaxError, UINT* pnHelpContext = nullptr) const override;

  DWORD m_dwError;
  DWORD_PTR m_dwContext = 1;
};

// Throws a new CInternetException (the catcher deletes it).
[[noreturn]] QEL_EXPORT void AfxThrowInternetException(DWORD_PTR context, DWORD error = 0);

class CHttpConnection;
class CHttpFile;

namespace qel_net {
struct SessionState;
}

class QEL_EXPORT CInternetSession {
 public:
  // `agent` is sent as the User-Agent. With INTERNET_OPEN_TYPE_PROXY,
  // `proxyName` is "host:port" (or "host", port 80).
  explicit CInternetSession(LPCSTR agent = nullptr, DWORD_PTR context = 1,
                            DWORD accessType = INTERNET_OPEN_TYPE_PRECONFIG, LPCSTR proxyName = nullptr,
                            LPCSTR proxyBypass = nullptr, DWORD flags = 0);
  virtual ~CInternetSession();
  CInternetSession(const CInternetSession&) = delete;
  CInternetSession& operator=(const CInternetSession&) = delete;

  // A connection to one server. The user and password authenticate at the
  // session's named proxy when it has one, else at the server (basic
  // authentication). Never null; the caller deletes it.
  CHttpConnection* GetHttpConnection(LPCSTR server, INTERNET_PORT port = INTERNET_INVALID_PORT_NUMBER,
                                     LPCSTR userName = nullptr, LPCSTR password = nullptr);
  virtual void Close();

  const CString& GetAgent() const;
  DWORD GetAccessType() const;
  const CString& GetProxyName() const;

 private:
  friend class CHttpFile;
  std::shared_ptr<qel_net::SessionState> m_state;
};

class QEL_EXPORT CHttpConnection {
 public:
  enum { HTTP_VERB_POST = 0, HTTP_VERB_GET = 1, HTTP_VERB_HEAD = 2 };

  virtual ~CHttpConnection();
  CHttpConnection(const CHttpConnection&) = delete;
  CHttpConnection& operator=(const CHttpConnection&) = delete;

  // A request for `object` (the path and query on the server). Null when
  // the verb is not one of the above. The caller deletes the file.
  CHttpFile* OpenRequest(int verb, LPCSTR object, LPCSTR referer = nullptr, DWORD_PTR context = 1,
                         LPCSTR* acceptTypes = nullptr, LPCSTR version = nullptr,
                         DWORD flags = INTERNET_FLAG_EXISTING_CONNECT);
  CHttpFile* OpenRequest(LPCSTR verb, LPCSTR object, LPCSTR referer = nullptr, DWORD_PTR context = 1,
                         LPCSTR* acceptTypes = nullptr, LPCSTR version = nullptr,
                         DWORD flags = INTERNET_FLAG_EXISTING_CONNECT);
  virtual void Close();

  const CString& GetServerName() const { return m_server; }
  INTERNET_PORT GetPort() const { return m_port; }

 private:
  friend class CInternetSession;
  friend class CHttpFile;
  CHttpConnection(std::shared_ptr<qel_net::SessionState> session, LPCSTR server, INTERNET_PORT port, LPCSTR user,
                  LPCSTR password);

  std::shared_ptr<qel_net::SessionState> m_session;
  CString m_server;
  INTERNET_PORT m_port;
  std::string m_user;
  std::string m_password;
};

class QEL_EXPORT CHttpFile {
 public:
  virtual ~CHttpFile();
  CHttpFile(const CHttpFile&) = delete;
  CHttpFile& operator=(const CHttpFile&) = delete;

  // Adds header lines ("Name: value", several separated by CR LF). With
  // HTTP_ADDREQ_FLAG_ADD_IF_NEW a header whose name is present already is
  // refused (FALSE); with HTTP_ADDREQ_FLAG_REPLACE it replaces the old one.
  BOOL AddRequestHeaders(LPCSTR headers, DWORD flags = HTTP_ADDREQ_FLAG_ADD_IF_NEW, int length = -1);
  // Sends the request and receives the whole reply. A failure to resolve,
  // connect, send or receive throws a CInternetException. Answers TRUE when
  // a reply (of any status) arrived.
  BOOL SendRequest(LPCSTR headers = nullptr, DWORD headersLength = 0, LPVOID optional = nullptr,
                   DWORD optionalLength = 0);
  // The status code of the reply; FALSE before a reply arrived.
  BOOL QueryInfoStatusCode(DWORD& status) const;

  // Reads up to nMax - 1 bytes of the reply, ending after a line end;
  // terminates the text. Null at the end of the reply.
  LPTSTR ReadString(LPTSTR buffer, UINT nMax);
  // Reads one line without its line end; FALSE at the end of the reply.
  BOOL ReadString(CString& line);
  UINT Read(void* buffer, UINT count);
  virtual void Close();

  const CString& GetObject() const { return m_object; }
  const CString& GetVerb() const { return m_verb; }
  // The headers added so far, one "Name: value" a line.
  CString GetRequestHeaders() const;

 private:
  friend class CHttpConnection;
  CHttpFile(std::shared_ptr<qel_net::SessionState> session, const CHttpConnection& connection, LPCSTR verb,
            LPCSTR object, DWORD flags);

  std::shared_ptr<qel_net::SessionState> m_session;
  CString m_server;
  INTERNET_PORT m_port;
  std::string m_user;
  std::string m_password;
  CString m_verb;
  CString m_object;
  DWORD m_flags;
  std::vector<std::string> m_headers;
  bool m_sent = false;
  DWORD m_status = 0;
  std::string m_reply;
  size_t m_position = 0;
};

// Splits a URL into its service, server, object (path with query, "/" when
// empty) and port (the service's default when none is given). FALSE for a
// text that is not a URL.
QEL_EXPORT BOOL AfxParseURL(LPCSTR url, DWORD& serviceType, CString& server, CString& object, INTERNET_PORT& port);
