/*
 * Checks URL splitting and the HTTP session classes against a fake server on the loopback
 * interface, so that no outside host is needed. Most of the request tests start a Fake with its
 * routes, open a session and let Get send one request; they then check the reply read from the
 * file or the requests that the fake recorded. The tests of header merging and of an unreachable
 * server build the connection and file themselves, because they look at a file before it is sent
 * or at a send that fails.
 */
#include "net/inet.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "qeltest/http_fake.h"
#include "qeltest/temp_folder.h"

namespace {

// The folder must stay declared before the server: members are built in this order, and the
// server's constructor takes the folder's path. Destruction runs the other way, so the folder
// outlasts the server.
struct Fake {
  qeltest::TempFolder folder{"inet"};
  qeltest::HttpFake server;
  explicit Fake(const std::vector<qeltest::HttpRoute>& routes) : server(folder.Path(), routes) {}
};

// Sends one GET and answers the file (the caller reads it).
std::unique_ptr<CHttpFile> Get(CInternetSession& session, const char* host, int port, const char* object,
                               const char* user = nullptr, const char* password = nullptr) {
  // The connection is deleted when this function returns while the file lives on. That works
  // because the file has its own server, port and credentials and shares ownership of the session
  // state.
  std::unique_ptr<CHttpConnection> connection(
      session.GetHttpConnection(host, static_cast<INTERNET_PORT>(port), user, password));
  // Without the no-redirect flag a 302 reply could be followed, and the test of status codes would
  // not see it.
  std::unique_ptr<CHttpFile> file(
      connection->OpenRequest(CHttpConnection::HTTP_VERB_GET, object, nullptr, 1, nullptr, nullptr,
                              INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_AUTO_REDIRECT | INTERNET_FLAG_EXISTING_CONNECT));
  EXPECT_TRUE(file->AddRequestHeaders("Accept: text/*\r\n"));
  EXPECT_TRUE(file->SendRequest());
  return file;
}

TEST(ParseUrl, SplitsServiceServerObjectAndPort) {
  struct Case {
    const char* url;
    BOOL ok;
    DWORD service;
    const char* server;
    const char* object;
    INTERNET_PORT port;
  };
  // The rows cover default ports, a colon inside the path, an upper-case scheme, and a user and
  // password that are dropped from the server name. 99999 does not fit a 16-bit port, yet the
  // service is still reported as HTTP.
  const Case cases[] = {
      {"http://cddb.example/~cddb/cddb.cgi", TRUE, AFX_INET_SERVICE_HTTP, "cddb.example", "/~cddb/cddb.cgi", 80},
      {"http://cddb.example:8880/a:b?x=1", TRUE, AFX_INET_SERVICE_HTTP, "cddb.example", "/a:b?x=1", 8880},
      {"HTTP://Host", TRUE, AFX_INET_SERVICE_HTTP, "Host", "/", 80},
      {"https://secure.example/", TRUE, AFX_INET_SERVICE_HTTPS, "secure.example", "/", 443},
      {"http://user:pw@host.example:81/p", TRUE, AFX_INET_SERVICE_HTTP, "host.example", "/p", 81},
      {"cddb.example/~cddb", FALSE, AFX_INET_SERVICE_UNK, "", "", 0},
      {"http://host:99999/", FALSE, AFX_INET_SERVICE_HTTP, "", "", 0},
      {"http:///path", FALSE, AFX_INET_SERVICE_HTTP, "", "", 80},
      {"gopher://host/", FALSE, AFX_INET_SERVICE_UNK, "", "", 0},
  };
  for (const Case& c : cases) {
    // Start values that no row expects, so an output left unset shows up as a mismatch.
    DWORD service = 99;
    CString server, object;
    INTERNET_PORT port = 7;
    EXPECT_EQ(AfxParseURL(c.url, service, server, object, port), c.ok) << c.url;
    EXPECT_EQ(service, c.service) << c.url;
    // After a failure only the service is compared; the other columns of those rows are not
    // checked.
    if (c.ok) {
      EXPECT_STREQ(server, c.server) << c.url;
      EXPECT_STREQ(object, c.object) << c.url;
      EXPECT_EQ(port, c.port) << c.url;
    }
  }
}

TEST(HttpFile, SendsTheRequestAndReadsTheReplyLineByLine) {
  // Longer than one read, to force a split.
  std::string longLine(1500, 'x');
  Fake fake({{"/cgi?cmd=hello", 200, "210 OK\r\nsecond line\n" + longLine + "\nlast"}});
  CInternetSession session("QEL Test", 1, INTERNET_OPEN_TYPE_DIRECT);
  auto file = Get(session, "127.0.0.1", fake.server.Port(), "/cgi?cmd=hello");
  DWORD status = 0;
  ASSERT_TRUE(file->QueryInfoStatusCode(status));
  EXPECT_EQ(status, 200u);
  // Reads of 1,023 bytes keep their line ends and split a longer line.
  char buffer[1024];
  std::vector<std::string> pieces;
  while (file->ReadString(buffer, 1023)) pieces.push_back(buffer);
  // A size of 1023 leaves room for 1022 bytes and the terminator, so the 1500 x's arrive as 1022
  // and then 478 with the line end. The last piece has no line end and is still returned.
  ASSERT_EQ(pieces.size(), 5u);
  EXPECT_EQ(pieces[0], "210 OK\r\n");
  EXPECT_EQ(pieces[1], "second line\n");
  EXPECT_EQ(pieces[2], std::string(1022, 'x'));
  EXPECT_EQ(pieces[3], std::string(478, 'x') + "\n");
  EXPECT_EQ(pieces[4], "last");

  const auto requests = fake.server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].line, "GET /cgi?cmd=hello HTTP/1.1");
  EXPECT_EQ(requests[0].Header("Accept"), "text/*");
  EXPECT_EQ(requests[0].Header("User-Agent"), "QEL Test");
}

TEST(HttpFile, HeadersAddedIfNewAreNotRepeated) {
  CInternetSession session("QEL Test", 1, INTERNET_OPEN_TYPE_DIRECT);
  // Nothing has to listen on this port, as the request is never sent.
  std::unique_ptr<CHttpConnection> connection(session.GetHttpConnection("127.0.0.1", 9));
  std::unique_ptr<CHttpFile> file(connection->OpenRequest(CHttpConnection::HTTP_VERB_GET, "/"));
  EXPECT_TRUE(file->AddRequestHeaders("Accept: text/*", HTTP_ADDREQ_FLAG_ADD_IF_NEW));
  // Header names compare without regard to case, so "accept" counts as present and the first value
  // stays.
  EXPECT_FALSE(file->AddRequestHeaders("accept: text/html", HTTP_ADDREQ_FLAG_ADD_IF_NEW));
  EXPECT_TRUE(file->AddRequestHeaders("Accept: text/plain", HTTP_ADDREQ_FLAG_REPLACE));
  EXPECT_FALSE(file->AddRequestHeaders("no colon here"));
  // One line is left, which shows that the replacement removed the old header and the refused
  // texts added nothing. The CR LF is supplied by the file.
  EXPECT_STREQ(file->GetRequestHeaders(), "Accept: text/plain\r\n");
  DWORD status = 0;
  EXPECT_FALSE(file->QueryInfoStatusCode(status));  // nothing sent yet
}

TEST(HttpFile, StatusCodesOtherThanOkAreAnswersNotFailures) {
  Fake fake({{"/denied", 401, "no"}, {"/moved", 302, ""}});
  CInternetSession session("QEL Test", 1, INTERNET_OPEN_TYPE_DIRECT);
  // "/missing" has no route, and the fake answers it with 404.
  for (auto [object, expected] : {std::pair{"/denied", 401u}, {"/moved", 302u}, {"/missing", 404u}}) {
    auto file = Get(session, "127.0.0.1", fake.server.Port(), object);
    DWORD status = 0;
    ASSERT_TRUE(file->QueryInfoStatusCode(status));
    EXPECT_EQ(status, expected) << object;
  }
}

TEST(HttpFile, ResolveListMapsHostNamesToTheLoopbackServer) {
  Fake fake({{"/", 200, "hi"}});
  const std::string port = std::to_string(fake.server.Port());
  const std::string map = "www.cddb.example:" + port + ":127.0.0.1,cddb.example:" + port + ":127.0.0.1";
  // Set before the session opens and removed only after both requests, so the list is in force
  // whenever it is read.
  setenv("QEL_HTTP_RESOLVE", map.c_str(), 1);
  CInternetSession session("QEL Test", 1, INTERNET_OPEN_TYPE_DIRECT);
  Get(session, "www.cddb.example", fake.server.Port(), "/a");
  Get(session, "cddb.example", fake.server.Port(), "/b");
  unsetenv("QEL_HTTP_RESOLVE");
  const auto requests = fake.server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  // The Host header keeps the name asked for, not the address it was mapped to, and carries the
  // port because it is not 80.
  EXPECT_EQ(requests[0].Header("Host"), "www.cddb.example:" + port);
  EXPECT_EQ(requests[1].Header("Host"), "cddb.example:" + port);
}

TEST(HttpFile, NamedProxyGetsTheAbsoluteUrlAndTheCredentials) {
  Fake fake({{"cddb.cgi", 200, "ok"}});
  const std::string proxy = "127.0.0.1:" + std::to_string(fake.server.Port());
  // The fake plays the proxy here. Port 8880 belongs to the target and appears only in the request
  // line; nothing listens there.
  CInternetSession session("QEL Test", 1, INTERNET_OPEN_TYPE_PROXY, proxy.c_str());
  auto file = Get(session, "cddb.example", 8880, "/~cddb/cddb.cgi?cmd=x", "alice", "s3cret");
  const auto requests = fake.server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].line, "GET http://cddb.example:8880/~cddb/cddb.cgi?cmd=x HTTP/1.1");
  EXPECT_EQ(requests[0].Header("Proxy-Authorization"), "Basic YWxpY2U6czNjcmV0");  // alice:s3cret
  // The credentials are meant for the proxy alone and must not be passed to the target server.
  EXPECT_EQ(requests[0].Header("Authorization"), "");
}

TEST(HttpFile, UnreachableServerThrowsAnInternetException) {
  // A port that was just free: bind and close a fake to find one.
  int port = 0;
  {
    Fake fake({});
    port = fake.server.Port();
  }
  CInternetSession session("QEL Test", 1, INTERNET_OPEN_TYPE_DIRECT);
  std::unique_ptr<CHttpConnection> connection(session.GetHttpConnection("127.0.0.1", static_cast<INTERNET_PORT>(port)));
  std::unique_ptr<CHttpFile> file(connection->OpenRequest(CHttpConnection::HTTP_VERB_GET, "/"));
  // Stays 0 if nothing is thrown, which makes the final comparison fail.
  DWORD error = 0;
  try {
    file->SendRequest();
  } catch (CInternetException* e) {
    // The exception arrives as a pointer that the catcher owns, so its number and text are read
    // before Delete.
    error = e->m_dwError;
    EXPECT_FALSE(e->GetErrorText().IsEmpty());
    e->Delete();
  }
  EXPECT_EQ(error, ERROR_INTERNET_CANNOT_CONNECT);
  char buffer[16];
  // A failed send leaves no reply, so the first read is already at the end.
  EXPECT_EQ(file->ReadString(buffer, sizeof(buffer)), nullptr);
}

}  // namespace
