// Browser sessions: the session table with its random identifiers, the
// session cookie lines, login, logout and the two redirects of the forms.
#include <cstdio>

#include "access.h"
#include "config.h"
#include "login_guard.h"
#include "server_strings.h"
#include "text_convert.h"
#include "web_connection.h"
#include "win32/crypto_imports.h"

namespace {

// The cookie lines carry HttpOnly (page scripts never see the identifier)
// and SameSite=Strict (another site's page never sends it).
constexpr char kClearOtherPaths[] = "Set-Cookie: AccessTime=\"\"; Expires=\"Tuesday, 01-Jan-80 00:00:00 GMT\"\r\n";
// Expires the cookie under Path=/protect, the path WriteSessionCookie sets it with. A browser
// replaces a cookie only when name and path both match, so the two paths must change together.
constexpr char kClearSession[] =
    "Set-Cookie: AccessTime=\"\"; Expires=\"Tuesday, 01-Jan-80 00:00:00 GMT\"; Path=/protect; HttpOnly; "
    "SameSite=Strict\r\n";

// Accepts exactly the form NewSessionId writes, 32 lowercase hex digits, so other cookie text is
// never looked up in the table.
bool IsSessionId(const std::string& text) {
  if (text.size() != 32) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

// Reads m_sessions without locking: the caller must hold m_sessionLock, as WriteSessionCookie
// does. An empty result means the random source failed and no session can be made.
std::string CWeb::NewSessionId() {
  for (;;) {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return "";
    char text[33];
    // Each call writes two digits and a terminator that the next call overwrites: byte 0x0a at i =
    // 1 puts "0a" at offsets 2 and 3. The last terminator lands in text[32].
    for (int i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02x", bytes[i]);
    if (m_sessions.count(text) == 0) return text;
  }
}

// A session past its timeout still counts until its cookie is presented again or it is evicted or
// logged out.
size_t CWeb::SessionCount() {
  std::lock_guard<std::mutex> guard(m_sessionLock);
  return m_sessions.size();
}

// Turns a cookie value into the visitor's rights. It does not renew lastUse; that happens in
// WriteSessionCookie.
WebVisitor CWeb::ReadSessionCookie(const std::string& identifier) {
  WebVisitor visitor;
  visitor.sessionId = identifier;
  bool logins = m_config->GetValue(CFG_IDENTIFICATION) == 1;
  std::lock_guard<std::mutex> guard(m_sessionLock);
  auto found = IsSessionId(identifier) ? m_sessions.find(identifier) : m_sessions.end();
  // Without logins everyone is an operator and the timeout is not applied. An unknown identifier
  // stays in the visitor here, whereas with logins it is cleared.
  if (!logins) {
    visitor.accessClass = AccessOperator;
    if (found != m_sessions.end()) {
      visitor.user = found->second.user;
      visitor.session = true;
    }
    return visitor;
  }
  if (found == m_sessions.end()) {
    visitor.sessionId.clear();
    return visitor;
  }
  DWORD timeout = m_config->GetValue(CFG_TIMEOUT_WEB);
  // The timeout is in minutes and 0 turns it off. With 10, a session idle for 599 seconds goes on
  // and one idle for 600 ends. The cast comes before the multiplication so that a large value
  // cannot wrap in 32 bits.
  if (timeout != 0 && Now() - found->second.lastUse >= static_cast<time_t>(timeout) * 60) {
    m_sessions.erase(found);
    visitor.sessionId.clear();
    return visitor;
  }
  visitor.accessClass = found->second.accessClass;
  visitor.user = found->second.user;
  visitor.session = true;
  return visitor;
}

// Returns complete header lines for a response head, or "" if no identifier could be drawn. For a
// known identifier only lastUse changes; the class and user passed in are ignored.
std::string CWeb::WriteSessionCookie(DWORD accessClass, const std::string& user, const std::string& identifier) {
  std::lock_guard<std::mutex> guard(m_sessionLock);
  std::string id = identifier;
  auto found = IsSessionId(id) ? m_sessions.find(id) : m_sessions.end();
  if (found != m_sessions.end()) {
    found->second.lastUse = Now();
  } else {
    // A login, or a refresh of an unknown identifier (possible only
    // without logins): a new session.
    if (!identifier.empty() && m_config->GetValue(CFG_IDENTIFICATION) != 1) accessClass = AccessOperator;
    id = NewSessionId();
    if (id.empty()) return "";
    // The table is bounded: the session unused longest goes first.
    while (m_sessions.size() >= kMaxWebSessions) {
      // A linear search; among equal times the first one in table order goes. The loop leaves room
      // for one entry, so the insertion below ends at the limit at most.
      auto oldest = m_sessions.begin();
      for (auto it = m_sessions.begin(); it != m_sessions.end(); ++it) {
        if (it->second.lastUse < oldest->second.lastUse) oldest = it;
      }
      m_sessions.erase(oldest);
    }
    Session session;
    session.accessClass = accessClass;
    session.user = user.substr(0, 15);
    session.lastUse = Now();
    m_sessions[id] = session;
  }
  // The clearing line must come first: browsers apply the lines in order, and if the default path
  // of the request is /protect too, the reverse order would delete the new cookie.
  return std::string(kClearOtherPaths) + "Set-Cookie: AccessTime=\"" + id +
         "\"; Path=/protect; HttpOnly; SameSite=Strict\r\n";
}

void CWeb::RemoveSession(const std::string& identifier) {
  std::lock_guard<std::mutex> guard(m_sessionLock);
  m_sessions.erase(identifier);
}

// Only the number goes through the fixed buffer, which has room for any int; the location has no
// length limit here and is appended as a string.
void SendErrorRedirect(WebConnection& connection, int number, const std::string& location) {
  char head[128];
  std::snprintf(head, sizeof head, "HTTP/1.0 302 OK\r\nConnection: close\r\nSet-Cookie: WEBTamixError=\"%d\";\r\n",
                number);
  connection.Send(std::string(head) + "Location: " + SafeLocation(location) + "\r\n\r\n");
}

void SendRelogin(WebConnection& connection) {
  connection.Send(std::string("HTTP/1.0 303 OK\r\nConnection: close\r\n") + kClearSession +
                  "Location: /RELOGIN\r\n\r\n");
}

// Gives a session either by name and password or, for any other AccessMode, by the host's address.
// The class stays 0 unless the checks of the chosen way pass.
void HandleLogin(WebConnection& connection, const std::vector<std::string>& tokens) {
  CConfig& config = *connection.web.Config();
  const char* address = connection.address.c_str();
  DWORD accessClass = 0;
  std::string user;
  if (FindFormValue("AccessMode", tokens) == "UserAuth") {
    std::string name = FindFormValue("Username", tokens);
    std::string password = FindFormValue("Password", tokens);
    // The order matters: the password check runs even for a denied host, and the host is asked
    // about only after the password was right.
    if (name != "<EOF>" && password != "<EOF>" &&
        GuardedPasswordCheck(config, name, password, address, ServerString(IDS_PORT_KIND_WEB)) &&
        config.IsHostNotDenied(address)) {
      accessClass = config.ClassOfUser(name.c_str());
      user = name;
    }
  } else if (config.IsHostAllowed(address)) {
    accessClass = config.ClassOfHost(address);
  }
  std::string answer = "HTTP/1.0 302 OK\r\nConnection: close\r\n";
  if (accessClass >= AccessUser && accessClass <= AccessOperator) {
    // The empty identifier forces a new session, so a login does not take over an identifier the
    // browser already had.
    answer += connection.web.WriteSessionCookie(accessClass, user, "");
    const char* page = accessClass == AccessOperator    ? "OperatorPage"
                       : accessClass == AccessSuperUser ? "SuperuserPage"
                                                        : "UserPage";
    // The form itself names the target for each class: an operator is sent to the value of its
    // "OperatorPage" field.
    answer += "Location: " + SafeLocation(FindFormValue(page, tokens)) + "\r\n\r\n";
  } else {
    answer += "Location: " + SafeLocation(FindFormValue("ErrorPage", tokens)) + "\r\n\r\n";
  }
  connection.Send(answer);
}

void HandleLogout(WebConnection& connection) {
  // The identifier is empty when ReadSessionCookie cleared it; the browser's cookie is still
  // expired by the redirect.
  if (!connection.visitor.sessionId.empty()) connection.web.RemoveSession(connection.visitor.sessionId);
  SendRelogin(connection);
}
