// The web interface of the real qelns from the output folder, driven over
// loopback with curl and raw sockets: files and their types, the index
// fallbacks, keep-alive, the relogin of protected pages, malformed and
// oversized requests, logins with a cookie jar, the seven generated pages
// (xmllint, xsltproc), job upload and the admission question, the
// administration forms, and a headless browser drawing the pages.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "program_fixture.h"
#include "qeltest/peer_tool.h"
#include "web.h"

namespace {

using namespace program_test;
using qeltest::ShellQuote;

// Runs the server as a process of its own and judges it from outside: by its replies, the files in
// its queue folder and its two logs. The fixture gives each test a private copy of the web folder;
// a test adds its pages or stored values, calls StartServer, and then sends exact bytes with Raw
// or forms with Curl. Login writes the session cookie into a jar file, and later requests hand
// that file back to act as the same visitor. Job numbers follow the order of accepted uploads, so
// moving an upload changes the numbers that later checks look for.
std::string Slurp(const std::string& path) { return qeltest::ReadFileText(path); }

// The search moves on by one character, so overlapping matches count too: "aa" is found twice in
// "aaa". An empty part would match at each position.
int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Owns at most one running server at a time. Tests that change pages or stored values at the start
// do so before StartServer.
class WebProgramTest : public ProgramTest {
 protected:
  // The base class goes first, because root_ is used right after it. Working on a copy lets a test
  // add, rename or remove pages without touching the output folder that other tests copy from.
  void SetUp() override {
    ProgramTest::SetUp();
    web_ = root_ + "/site.d/web";
    std::filesystem::create_directories(web_);
    std::filesystem::copy(std::string(QEL_OUT_DIR) + "/web", web_, std::filesystem::copy_options::recursive);
  }
  // The server is ended by a second process started with "-stop" and then waited for, so a server
  // that hangs or exits with an error fails the test. This has to be over before the base class
  // tears down. A test that started no server skips it.
  void TearDown() override {
    if (server_pid_ > 0) {
      Run({"-stop"}, BaseEnvironment());
      EXPECT_EQ(Finish(server_pid_), 0);
    }
    ProgramTest::TearDown();
  }

  // Starts qelns with its web service on free loopback ports.
  void StartServer(const std::map<std::string, std::string>& extra = {}) {
    // Ports are picked anew on each call, so after a restart the server listens elsewhere. Url
    // reads webPort_ at the time of the call; an address kept from before the restart would be
    // stale.
    webPort_ = FreeTcpPort();
    servicePort_ = FreeTcpPort();
    ASSERT_NE(webPort_, 0);
    std::map<std::string, std::string> environment = BaseEnvironment();
    // Entries in extra replace those of the same name in the base environment.
    for (const auto& [name, value] : extra) environment[name] = value;
    server_pid_ = Start({"-alone", "-webservice", "-webport:" + std::to_string(webPort_),
                         "-serviceport:" + std::to_string(servicePort_), "-webroot:" + web_},
                        environment);
    // The wait looks for text in the log file, so a log left by an earlier run would satisfy it at
    // once; a test that restarts the server removes the log first. A failed ASSERT leaves only
    // this helper, and the calling test goes on.
    ASSERT_TRUE(WaitForText(server_ + "/qelns.log", "Service ready")) << Slurp(server_ + "/qelns.log");
  }

  std::string Url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(webPort_) + path; }

  // Raw bytes to the web port; what came back until the server closed.
  std::string Raw(const std::string& request) {
    std::string reply;
    // Returns once the server closes, so it suits requests that do not ask for keep-alive; with
    // keep-alive the connection would stay open.
    EXPECT_TRUE(ExchangeOnLoopback(webPort_, request, &reply));
    return reply;
  }

  // curl with the arguments; head and body of the answer.
  std::string Curl(const std::string& arguments, int* status = nullptr) {
    // The option -i puts the head in front of the body, and since redirects are not followed, a
    // 302 stays visible with its Location. If the server closes without an answer, the result is
    // empty. The arguments pass through a shell, so paths and addresses need ShellQuote.
    return qeltest::Shell("curl -s -i --max-time 60 " + arguments, status);
  }

  // The form names one page for each outcome and the server picks among them, so the Location in
  // the reply tells a caller which role was granted or that the login failed. The option -c writes
  // the cookies into jar; later calls read them with -b, which leaves the file unchanged.
  std::string Login(const std::string& user, const std::string& password, const std::string& jar) {
    return Curl("-c " + ShellQuote(jar) + " --data-urlencode AccessMode=UserAuth --data-urlencode Username=" +
                ShellQuote(user) + " --data-urlencode Password=" + ShellQuote(password) +
                " -d OperatorPage=/protect/operator.htm -d SuperuserPage=/protect/superuser.htm"
                " -d UserPage=/protect/user.htm -d ErrorPage=/loginerror.htm " +
                ShellQuote(Url("/login")));
  }

  // Builds a real ISO image with xorriso from a folder holding one file. The size given is that of
  // the file; the image comes out somewhat larger. The name keeps the folders and images of one
  // test apart, and callers check for xorriso first.
  std::string MakeIso(const std::string& name, int kilobytes) {
    std::string tree = root_ + "/tree-" + name;
    std::filesystem::create_directories(tree);
    std::ofstream(tree + "/data.bin") << std::string(static_cast<size_t>(kilobytes) * 1024, 'd');
    std::string iso = root_ + "/" + name + ".iso";
    int status = -1;
    std::string output = qeltest::Shell("xorriso -as mkisofs -quiet -o " + ShellQuote(iso) + " " + ShellQuote(tree) +
                                            " 2>&1",
                                        &status);
    EXPECT_EQ(status, 0) << output;
    return iso;
  }

  // Returns full paths whose file names begin with prefix. A folder is listed in no fixed order,
  // hence the sort. The names carry priority and job number, as in "JobImage-P1J000001", so a
  // prefix can select one job at one priority, or all images with "JobImage".
  std::vector<std::string> QueueFiles(const std::string& prefix) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(server_ + "/Tamix Work/Queue")) {
      std::string name = entry.path().filename().string();
      if (name.rfind(prefix, 0) == 0) names.push_back(entry.path().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string web_;
  WORD webPort_ = 0;
  // A value of -1 means that no server is running; TearDown relies on it, so code that stops the
  // server itself has to set it back.
  pid_t server_pid_ = -1;
};

TEST_F(WebProgramTest, FilesTypesFallbacksAndKeepAlive) {
  // The capitals in these names matter: the requests below ask for "/shout.css" and "/page.xsl" in
  // small letters and must still find the files and their types.
  std::ofstream(web_ + "/Shout.CSS") << "body{}";
  std::ofstream(web_ + "/logo.png") << "\x89PNG";
  std::ofstream(web_ + "/README") << "read me";
  std::ofstream(web_ + "/page.XSL") << "<x/>";
  StartServer();
  std::string index = Slurp(web_ + "/index.htm");

  struct {
    const char* path;
    const char* type;  // "" for none
    std::string body;
  } files[] = {
      {"/", "Content-type: text/html\r\n", index},
      {"/INDEX.HTM", "Content-type: text/html\r\n", index},
      {"/shout.css", "Content-type: text/css\r\n", "body{}"},
      {"/logo.png", "", "\x89PNG"},
      {"/README", "Content-type: text/plain\r\n", "read me"},
      {"/page.xsl", "Content-type: text/xml\r\n", "<x/>"},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.path);
    // HTTP/1.1 without a Connection header is answered with "Connection: close", which is also
    // what lets Raw return.
    std::string reply = Raw(std::string("GET ") + f.path + " HTTP/1.1\r\nHost: x\r\n\r\n");
    // The head keeps its closing blank line, so its size is where the body starts. If a reply has
    // no blank line, npos + 4 wraps round to 3 and the checks below fail on a three-character head
    // instead of throwing.
    std::string head = reply.substr(0, reply.find("\r\n\r\n") + 4);
    EXPECT_EQ(head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << head;
    // A type that is not known gives no Content-type line at all, as for the PNG; the other files
    // must carry exactly one.
    EXPECT_EQ(Count(head, "Content-type: "), f.type[0] == '\0' ? 0 : 1) << head;
    if (f.type[0] != '\0') {
      EXPECT_NE(head.find(f.type), std::string::npos) << head;
    }
    EXPECT_NE(head.find("Connection: close\r\n"), std::string::npos);
    EXPECT_NE(head.find("Content-Length: " + std::to_string(f.body.size()) + "\r\n"), std::string::npos) << head;
    EXPECT_EQ(reply.substr(head.size()), f.body);
  }

  // The index fallbacks, looked up at each request.
  std::ofstream(web_ + "/index.html") << "html page";
  std::ofstream(web_ + "/default.htm") << "default page";
  // Both other fallbacks exist at this moment, so the next answer also shows that index.html is
  // preferred to default.htm. The removals keep to the order of preference and end with none left,
  // which gives 404.
  std::filesystem::remove(web_ + "/index.htm");
  EXPECT_NE(Raw("GET / HTTP/1.0\r\n\r\n").find("\r\n\r\nhtml page"), std::string::npos);
  std::filesystem::remove(web_ + "/index.html");
  EXPECT_NE(Raw("GET / HTTP/1.0\r\n\r\n").find("\r\n\r\ndefault page"), std::string::npos);
  std::filesystem::remove(web_ + "/default.htm");
  EXPECT_EQ(Raw("GET / HTTP/1.0\r\n\r\n"), "HTTP/1.0 404 Not Found\r\nConnection: close\r\n\r\n");

  // Keep-alive: two files on one connection; a generated page closes it.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(webPort_);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // On a connection that stays open the end of a reply cannot be seen from a close, so reading
  // stops at the text of the style sheet. As that is the last part of the reply, nothing is left
  // over to be mistaken for the next one. The poll limit ends the wait if the text never comes.
  auto exchange = [&](const std::string& request, size_t until) {
    EXPECT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    std::string reply;
    while (reply.find("body{}") == std::string::npos || reply.size() < until) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, kTimeoutMs) <= 0) break;
      char buffer[4096];
      ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      reply.append(buffer, static_cast<size_t>(n));
    }
    return reply;
  };
  std::string keep = "GET /shout.css HTTP/1.1\r\nConnection: Keep-Alive\r\n\r\n";
  std::string first = exchange(keep, 0);
  EXPECT_NE(first.find("Connection: Keep-Alive\r\n"), std::string::npos) << first;
  std::string second = exchange(keep, 0);
  EXPECT_NE(second.find("\r\n\r\nbody{}"), std::string::npos) << second;
  close(fd);
}

TEST_F(WebProgramTest, MalformedOversizedAndForbiddenRequests) {
  // Lies one level above the web root, which is "site.d/web". If "/../secret.txt" were followed,
  // the reply would hold the file and could not equal the 404 text.
  std::ofstream(root_ + "/site.d/secret.txt") << "secret";
  StartServer();
  const std::string bad = "HTTP/1.0 400 Bad Request\r\nConnection: close\r\n\r\n";
  // Each protected request without a valid session gets this same reply, whether the path is
  // written in capitals, escaped or posted to.
  const std::string relogin =
      "HTTP/1.0 302 OK\r\nConnection: close\r\nSet-Cookie: WEBTamixError=\"5\";\r\n"
      "Location: /RELOGIN\r\n\r\n";
  const std::string notFound = "HTTP/1.0 404 Not Found\r\nConnection: close\r\n\r\n";
  // An empty reply means that the server closes without a word. The discovery greeting is built
  // with an explicit length of 12 so that its closing zero byte is sent as well.
  struct {
    const char* what;
    std::string request;
    std::string reply;
  } cases[] = {
      {"discovery greeting", std::string("QELNS-Query\0", 12), ""},
      {"no path", "GET\r\n\r\n", bad},
      {"line feeds only", "GET / HTTP/1.0\n\n", bad},
      {"head over 10,000 bytes", "GET / HTTP/1.1\r\nX: " + std::string(12000, 'a') + "\r\n\r\n", bad},
      {"negative length", "POST /login HTTP/1.1\r\nContent-Length: -1\r\n\r\n", bad},
      {"form body over the limit", "POST /login HTTP/1.1\r\nContent-Length: 20000\r\n\r\n",
       "HTTP/1.0 413 Request Entity Too Large\r\nConnection: close\r\n\r\n"},
      {"multipart without length",
       "POST /protect/x HTTP/1.1\r\nCookie: AccessTime=\"x\"\r\nContent-Type: multipart/form-data; boundary=b\r\n\r\n",
       relogin},
      {"protected page", "GET /protect/jobs.xml HTTP/1.1\r\n\r\n", relogin},
      {"protected page in capitals", "GET /Protect/Jobs.XML HTTP/1.1\r\n\r\n", relogin},
      {"protected page escaped", "GET /%70rotect/operator.htm HTTP/1.1\r\n\r\n", relogin},
      {"unknown cookie",
       "GET /protect/jobs.xml HTTP/1.1\r\nCookie: AccessTime=\"0123456789abcdef0123456789abcdef\"\r\n\r\n", relogin},
      {"form without session", "POST /protect/SaveConfig HTTP/1.1\r\nContent-Length: 0\r\n\r\n", relogin},
      {"traversal", "GET /../secret.txt HTTP/1.1\r\n\r\n", notFound},
      {"escaped traversal", "GET /%2e%2e/secret.txt HTTP/1.1\r\n\r\n", notFound},
      {"escaped slashes", "GET /..%2fsecret.txt HTTP/1.1\r\n\r\n", notFound},
      {"relogin page", "GET /relogin HTTP/1.1\r\n\r\n",
       "HTTP/1.0 200 OK\r\nContent-type: text/html\r\nConnection: close\r\n\r\n<HTML>\n<HEAD>\n<SCRIPT "
       "LANGUAGE=\"Javascript\">\ntop.location=\"/\"\n</SCRIPT>\n</HTML>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Whole replies are compared, so one extra header or a stray body would fail. All cases run
    // against the same server, which means that each one also shows that the malformed requests
    // before it did no lasting harm.
    EXPECT_EQ(Raw(c.request), c.reply);
  }
  // A short body: the server waits for the rest; a client that ends its
  // side ends the connection without an answer, and the server goes on.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(webPort_);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Ten bytes are announced and three are sent. Closing only the sending side leaves the socket
  // readable, so the recv below can tell a plain close, which returns 0, from an answer.
  std::string shortBody = "POST /login HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc";
  send(fd, shortBody.data(), shortBody.size(), MSG_NOSIGNAL);
  shutdown(fd, SHUT_WR);
  pollfd p{fd, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, kTimeoutMs), 1);
  char byte;
  EXPECT_EQ(recv(fd, &byte, 1, 0), 0);
  close(fd);
  EXPECT_NE(Raw("GET / HTTP/1.0\r\n\r\n").find("200 OK"), std::string::npos);
}

TEST_F(WebProgramTest, LoginsSessionsPagesAndForms) {
  QEL_REQUIRE_TOOL("curl");
  QEL_REQUIRE_TOOL("xmllint");
  QEL_REQUIRE_TOOL("xsltproc");
  StartServer();
  const std::string jar = root_ + "/operator.jar";

  // A wrong password: the error page and no cookie.
  std::string failed = Login("System", "wrong", root_ + "/failed.jar");
  EXPECT_NE(failed.find("Location: /loginerror.htm\r\n"), std::string::npos) << failed;
  EXPECT_EQ(failed.find("Set-Cookie"), std::string::npos);
  // A location that would add a header or leave the site becomes "/".
  std::string injected = Curl(
      "-d AccessMode=UserAuth -d Username=System -d Password=quartzy "
      "-d 'OperatorPage=/x%0D%0ASet-Cookie:%20a=b' " +
      ShellQuote(Url("/login")));
  EXPECT_EQ(Count(injected, "Location: "), 1) << injected;
  EXPECT_NE(injected.find("Location: /\r\n"), std::string::npos) << injected;
  EXPECT_EQ(injected.find("a=b"), std::string::npos);

  std::string login = Login("System", "quartzy", jar);
  EXPECT_EQ(login.rfind("HTTP/1.0 302 OK\r\nConnection: close\r\n", 0), 0u) << login;
  EXPECT_EQ(Count(login, "Location: "), 1);
  EXPECT_NE(login.find("Location: /protect/operator.htm\r\n"), std::string::npos);
  // The login first expires an AccessTime cookie set without a path and then sets the new one for
  // "/protect", so both lines are expected in one reply.
  EXPECT_NE(login.find("Set-Cookie: AccessTime=\"\"; Expires=\"Tuesday, 01-Jan-80 00:00:00 GMT\"\r\n"),
            std::string::npos);
  std::smatch id;
  // An ASSERT, because the captured session id is compared with the cookie of each page further
  // down.
  ASSERT_TRUE(std::regex_search(login, id,
                                std::regex("Set-Cookie: AccessTime=\"([0-9a-f]{32})\"; Path=/protect; HttpOnly; "
                                           "SameSite=Strict\r\n")))
      << login;

  // The seven pages as an operator: well formed, drawn by their XSL files.
  const std::string b = "-b " + ShellQuote(jar) + " ";
  // Adding a user and a host gives the lists something to show. It also puts "alice" into the
  // message log, which the logs page is searched for.
  Curl(b + "-d username=alice -d password=secret1 -d usermode=user -d URL=/protect/operator.htm " +
       ShellQuote(Url("/protect/AddUser")));
  Curl(b + "-d ip=10.1.2.3 -d usermode=superuser " + ShellQuote(Url("/protect/AddHost")));
  for (const char* page : {"jobs", "users", "hosts", "access", "logs", "writers", "config"}) {
    SCOPED_TRACE(page);
    std::string file = root_ + "/" + page + ".xml";
    // The body goes to the file and the head to the output. With both in one stream, as Curl
    // delivers them, xmllint would meet the HTTP head before the XML.
    std::string head = qeltest::Shell("curl -s --max-time 60 " + b + "-o " + ShellQuote(file) + " -D - " +
                                      ShellQuote(Url(std::string("/protect/") + page + ".xml")));
    EXPECT_NE(head.find("Content-type: text/xml\r\nConnection: close\r\nCache-Control: no-cache\r\n"),
              std::string::npos)
        << head;
    // Each page sends the cookie again with the same id, so the jar written at login stays usable
    // although later calls do not update it.
    EXPECT_NE(head.find("Set-Cookie: AccessTime=\"" + id[1].str() + "\""), std::string::npos) << head;
    int status = -1;
    std::string lint = qeltest::Shell("xmllint --noout " + ShellQuote(file) + " 2>&1", &status);
    EXPECT_EQ(status, 0) << lint << Slurp(file);
    // Applies the style sheet of the same name from the web folder, so a page whose elements no
    // longer match its sheet shows up here even if its XML is well formed.
    std::string html = qeltest::Shell("xsltproc " + ShellQuote(web_ + "/protect/" + page + ".xsl") + " " +
                                          ShellQuote(file) + " 2>&1",
                                      &status);
    EXPECT_EQ(status, 0) << html;
    EXPECT_NE(html.find("<table>"), std::string::npos) << html;
    if (std::string(page) == "users") {
      EXPECT_EQ(Count(html, "<tr class=\"user\">"), 2) << html;  // alice and System
      EXPECT_NE(html.find("alice"), std::string::npos);
    }
    if (std::string(page) == "hosts") {
      EXPECT_NE(html.find("10.1.2.3"), std::string::npos) << html;
    }
    if (std::string(page) == "logs") {
      EXPECT_NE(html.find("alice"), std::string::npos) << html;
    }
  }

  // A user sees no user list and only the jobs sent under its name.
  const std::string userJar = root_ + "/alice.jar";
  EXPECT_NE(Login("alice", "secret1", userJar).find("Location: /protect/user.htm\r\n"), std::string::npos);
  // The user gets a page with an empty list and not an error, so the style sheet has something to
  // draw in either case.
  std::string users = Curl("-b " + ShellQuote(userJar) + " " + ShellQuote(Url("/protect/users.xml")));
  EXPECT_NE(users.find("<users>\n</users>"), std::string::npos) << users;

  // Administration forms: the answer, and what config.xml then shows.
  std::string saved = Curl(b +
                           "-d acceptJob=on -d enableMastering=1 -d boostSpeed=on -d maximizeQuality=on "
                           "-d laserPower=1 -d timeoutWEB=7 -d serverName=Lab%20server -d identification=1 " +
                           ShellQuote(Url("/protect/SaveConfig")));
  EXPECT_EQ(saved, "HTTP/1.0 204 No Content\r\nConnection: close\r\n\r\n");
  std::string config = Curl(b + ShellQuote(Url("/protect/config.xml")));
  for (const char* element :
       {"<testMode>0</testMode>", "<boostSpeed>0</boostSpeed>", "<maximizeQuality>1</maximizeQuality>",
        "<laserPower>1</laserPower>", "<timeoutWEB>7</timeoutWEB>", "<serverName>Lab server</serverName>",
        "<identification>1</identification>"}) {
    EXPECT_NE(config.find(element), std::string::npos) << element << config;
  }
  // The user may not change settings: refused and logged.
  std::string refused = Curl("-b " + ShellQuote(userJar) + " -d timeoutWEB=1 -d URL=/protect/user.htm " +
                             ShellQuote(Url("/protect/SaveConfig")));
  EXPECT_NE(refused.find("Location: /protect/user.htm\r\n"), std::string::npos) << refused;
  EXPECT_NE(Curl(b + ShellQuote(Url("/protect/config.xml"))).find("<timeoutWEB>7</timeoutWEB>"), std::string::npos);
  EXPECT_NE(Slurp(server_ + "/qelns_jobs.log").find("No privilege to change server parameters."), std::string::npos);

  // A post from another site's page carries the cookie but counts as none.
  std::string forged = Curl(b + "-H 'Origin: http://evil.example' -d timeoutWEB=2 " +
                            ShellQuote(Url("/protect/SaveConfig")));
  EXPECT_NE(forged.find("Location: /RELOGIN\r\n"), std::string::npos) << forged;
  EXPECT_NE(Curl(b + ShellQuote(Url("/protect/config.xml"))).find("<timeoutWEB>7</timeoutWEB>"), std::string::npos);

  // Logout ends the session on the server.
  std::string logout = Curl(b + "-X POST " + ShellQuote(Url("/protect/logout")));
  EXPECT_EQ(logout.rfind("HTTP/1.0 303 OK\r\n", 0), 0u) << logout;
  EXPECT_NE(logout.find("Location: /RELOGIN\r\n"), std::string::npos);
  // The jar still holds the old cookie, because -b only reads it. Being sent to relogin therefore
  // shows that the server itself has dropped the session, not merely told the browser to forget
  // it.
  EXPECT_NE(Curl(b + ShellQuote(Url("/protect/jobs.xml"))).find("Location: /RELOGIN\r\n"), std::string::npos);
}

// With label printing off, only a job that brings a label picture is told
// that printing is disabled; a job that merely has a name is not.
TEST_F(WebProgramTest, PrintingDisabledIsLoggedOnlyForJobsWithALabelPicture) {
  QEL_REQUIRE_TOOL("curl");
  QEL_REQUIRE_TOOL("xorriso");
  // Stored before StartServer, so the setting is in place when the server process begins.
  SetDword("printFlags", 0);
  StartServer();
  const std::string jar = root_ + "/print.jar";
  Login("System", "quartzy", jar);
  std::string iso = MakeIso("p", 100);
  std::string logo = root_ + "/logo.jpg";
  // Four bytes of JPEG start and eight of text make 12. The length is given because the picture
  // only has to arrive as a file; nothing in this test draws it.
  std::ofstream(logo) << std::string("\xFF\xD8\xFF\xE0 picture", 12);
  struct {
    std::string fields;
    bool warned;
  } jobs[] = {
      {"-F 'WEBOverlay=Named only'", false},
      {"", false},
      {"-F 'WEBOverlay=Named with picture' -F pic=@" + ShellQuote(logo), true},
  };
  for (size_t i = 0; i < std::size(jobs); ++i) {
    SCOPED_TRACE(jobs[i].fields);
    std::string reply = Curl("-b " + ShellQuote(jar) + " -F UrlSent=/ok.htm -F WEBCopies=1 " + jobs[i].fields +
                             " -F data=@" + ShellQuote(iso) + " -F last=1 " + ShellQuote(Url("/protect/SendJob")));
    ASSERT_NE(reply.find("Location: /ok.htm"), std::string::npos) << reply;
    // The queue starts empty and each of the three uploads is accepted, so the job number is the
    // index plus one.
    std::string number = std::to_string(i + 1);
    std::string messages = Slurp(server_ + "/qelns_jobs.log");
    ASSERT_NE(messages.find("Job received successfully [Job #" + number + "]."), std::string::npos) << messages;
    // Compares two truth values, so a warning that appears for a job without a picture fails just
    // like one that is absent for the job with a picture.
    EXPECT_EQ(messages.find("Warning. Printing is disabled [Job #" + number + "].") != std::string::npos,
              jobs[i].warned)
        << messages;
  }
}

TEST_F(WebProgramTest, JobUploadAdmissionAndJobForms) {
  QEL_REQUIRE_TOOL("curl");
  QEL_REQUIRE_TOOL("xorriso");
  StartServer();
  const std::string jar = root_ + "/operator.jar";
  Login("System", "quartzy", jar);
  const std::string b = "-b " + ShellQuote(jar) + " ";
  std::string iso = MakeIso("t", 300);
  std::string logo = root_ + "/logo.jpg";
  std::ofstream(logo) << std::string("\xFF\xD8\xFF\xE0 picture", 12);

  // The admission question: the page of the error and its number.
  struct {
    const char* fields;
    int error;
  } questions[] = {
      {"SJPCopies=2&SJPSupport=0", 0},     {"SJPCopies=0&SJPSupport=0", 5}, {"SJPCopies=-1&SJPSupport=0", 5},
      {"SJPCopies=10001&SJPSupport=1", 5}, {"SJPCopies=1&SJPSupport=2", 6}, {"SJPCopies=1", 6},
  };
  for (const auto& q : questions) {
    SCOPED_TRACE(q.fields);
    std::string reply = Curl(b + "-d '" + std::string(q.fields) + "&success=/ok.htm&error5=/e5.htm&error6=/e6.htm' " +
                             ShellQuote(Url("/protect/SendJobParams")));
    EXPECT_NE(reply.find("Set-Cookie: WEBTamixError=\"" + std::to_string(q.error) + "\";\r\n"), std::string::npos)
        << reply;
    const char* page = q.error == 0 ? "/ok.htm" : q.error == 5 ? "/e5.htm" : "/e6.htm";
    EXPECT_NE(reply.find(std::string("Location: ") + page + "\r\n"), std::string::npos) << reply;
  }

  // An upload with a label picture and the quality mode.
  std::string upload = Curl(b +
                            "-F UrlSent=/protect/operator.htm -F WEBCopies=2 -F WEBSpeed=8 -F WEBSupport=0 "
                            "-F WEBMaximize=Y -F WEBLaser=0 -F WEBTao=Y -F WEBCdtext=Y -F 'WEBOverlay=Disc one' "
                            "-F data=@" +
                            ShellQuote(iso) + " -F pic=@" + ShellQuote(logo) + " -F last=1 " +
                            ShellQuote(Url("/protect/SendJob")));
  EXPECT_EQ(upload, "HTTP/1.0 302 OK\r\nConnection: Close\r\nLocation: /protect/operator.htm\r\n\r\n");
  // Two copies still mean a single image file. The count is asserted because its path is used in
  // the next line.
  std::vector<std::string> images = QueueFiles("JobImage-P1J000001");
  ASSERT_EQ(images.size(), 1u);
  // The command cmp prints nothing when both files are equal, so the output is exactly "same" if
  // the image arrived byte for byte.
  EXPECT_TRUE(qeltest::Shell("cmp " + ShellQuote(iso) + " " + ShellQuote(images[0]) + " && echo same") == "same\n");
  EXPECT_EQ(Slurp(QueueFiles("JobLabel-J000001")[0]), Slurp(logo));
  std::string jobs = Curl(b + ShellQuote(Url("/protect/jobs.xml")));
  // Bit 29 and the laser power offset -2 in the low byte; CD-Text bit 13;
  // flag2: track at once (bit 1) and the speed given (bit 2).
  EXPECT_NE(jobs.find("<flag>" + std::to_string(0x20000000 | 0x2000 | 0xFE) + "</flag>"), std::string::npos) << jobs;
  EXPECT_NE(jobs.find("<flag2>6</flag2>"), std::string::npos) << jobs;
  EXPECT_NE(jobs.find("<label>Disc one</label>"), std::string::npos);
  EXPECT_NE(jobs.find("<sizepic>12</sizepic>"), std::string::npos);

  // Without a picture: no label file. Refused uploads leave nothing behind
  // and get no answer.
  Curl(b + "-F UrlSent=/ -F WEBCopies=1 -F data=@" + ShellQuote(iso) + " -F last=1 " +
       ShellQuote(Url("/protect/SendJob")));
  EXPECT_EQ(QueueFiles("JobImage-P1J000002").size(), 1u);
  EXPECT_TRUE(QueueFiles("JobLabel-J000002").empty());
  for (const char* fields : {"-F WEBCopies=0", "-F WEBCopies=1 -F WEBSpeed=256", "-F WEBCopies=1 -F WEBLaser=5",
                             "-F WEBCopies=1 -F WEBSupport=3"}) {
    SCOPED_TRACE(fields);
    std::string reply = Curl(b + fields + " -F data=@" + ShellQuote(iso) + " -F last=1 " +
                             ShellQuote(Url("/protect/SendJob")));
    // Curl puts the head first, so any answer would contain "HTTP/". The copies, the speed, the
    // laser value and the support are each wrong in one upload, with the other fields valid or
    // left out.
    EXPECT_EQ(reply.find("HTTP/"), std::string::npos) << reply;
  }
  // An upload cut off before its "last" part: abandoned.
  Curl(b + "-F WEBCopies=1 -F data=@" + ShellQuote(iso) + " " + ShellQuote(Url("/protect/SendJob")));
  // The two images are those of jobs 1 and 2. Four refused uploads and the one cut short must have
  // added none.
  EXPECT_EQ(QueueFiles("JobImage").size(), 2u);
  // A job that cannot be stored (jobs.xml cannot be rewritten) is logged
  // and leaves no file behind.
  const std::string blocker = server_ + "/Tamix Work/Queue/jobs.xml.new";
  // A folder with the name of the new file makes opening it for writing fail, which is where "Is a
  // directory" in the log comes from. It has to go again before the job forms below, as those need
  // the job list to be stored.
  std::filesystem::create_directories(blocker);
  Curl(b + "-F WEBCopies=1 -F data=@" + ShellQuote(iso) + " -F last=1 " + ShellQuote(Url("/protect/SendJob")));
  std::filesystem::remove(blocker);
  EXPECT_EQ(QueueFiles("JobImage").size(), 2u);
  std::string stored = Slurp(server_ + "/qelns_jobs.log");
  EXPECT_NE(stored.find("could not be stored (Is a directory)"), std::string::npos) << stored;
  // Still two: the failed job must not be reported as received before it is stored. The empty Temp
  // folder shows that no partly received upload stays behind.
  EXPECT_EQ(Count(stored, "Job received successfully"), 2) << stored;
  EXPECT_TRUE(std::filesystem::is_empty(server_ + "/Tamix Work/Temp"));
  // Something that is no image: warning 164, no job.
  std::string junk = root_ + "/junk.iso";
  std::ofstream(junk) << std::string(70000, 'j');
  Curl(b + "-F WEBCopies=1 -F data=@" + ShellQuote(junk) + " -F last=1 " + ShellQuote(Url("/protect/SendJob")));
  EXPECT_EQ(QueueFiles("JobImage").size(), 2u);
  EXPECT_NE(Slurp(server_ + "/qelns_jobs.log").find("Warning. Invalid image received."), std::string::npos);

  // Job forms: priority 0 for job 1 renames its files; job 2 deleted; no
  // "URL" gives 204.
  std::string changed = Curl(b + "-d priority=0 -d id=1 -d priority=1 -d id=2 -d URL=/protect/operator.htm " +
                             ShellQuote(Url("/protect/JobChange")));
  EXPECT_NE(changed.find("Location: /protect/operator.htm\r\n"), std::string::npos) << changed;
  EXPECT_EQ(QueueFiles("JobImage-P0J000001").size(), 1u);
  // The same pairing as with priorities: "checked" comes before the id it belongs to.
  std::string deleted = Curl(b + "-d checked=on -d id=2 " + ShellQuote(Url("/protect/JobDelete")));
  EXPECT_EQ(deleted, "HTTP/1.0 204 No Content\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(QueueFiles("JobImage-P1J000002").empty());
  std::string logs = Curl(b + ShellQuote(Url("/protect/logs.xml")));
  EXPECT_NE(logs.find("Priority changed to &apos;0&apos;. [Job #1]."), std::string::npos) << logs;
  EXPECT_NE(logs.find("Job deleted [Job #2]."), std::string::npos);

  // With jobs taken off: acceptJob 0 answers error 1.
  Curl(b + "-d acceptJob=0 -d enableMastering=1 " + ShellQuote(Url("/protect/SaveConfig")));
  std::string closed = Curl(b + "-d SJPCopies=1 -d SJPSupport=0 -d error1=/closed.htm " +
                            ShellQuote(Url("/protect/SendJobParams")));
  EXPECT_NE(closed.find("WEBTamixError=\"1\""), std::string::npos) << closed;
  EXPECT_NE(closed.find("Location: /closed.htm\r\n"), std::string::npos);
}

TEST_F(WebProgramTest, WhoSeesWhatAndWhoMayChangeWhat) {
  QEL_REQUIRE_TOOL("curl");
  QEL_REQUIRE_TOOL("xorriso");
  StartServer();
  // One jar for each visitor keeps three sessions apart, so the test can switch between roles from
  // one request to the next without a new login.
  const std::string operatorJar = root_ + "/operator.jar", aliceJar = root_ + "/alice.jar", bobJar = root_ + "/bob.jar";
  Login("System", "quartzy", operatorJar);
  const std::string op = "-b " + ShellQuote(operatorJar) + " ";
  Curl(op + "-d username=alice -d password=secret1 -d usermode=user " + ShellQuote(Url("/protect/AddUser")));
  Curl(op + "-d username=bob -d password=secret2 -d usermode=SuperUser " + ShellQuote(Url("/protect/AddUser")));
  ASSERT_NE(Login("alice", "secret1", aliceJar).find("Location: /protect/user.htm\r\n"), std::string::npos);
  ASSERT_NE(Login("bob", "secret2", bobJar).find("Location: /protect/superuser.htm\r\n"), std::string::npos);
  const std::string alice = "-b " + ShellQuote(aliceJar) + " ", bob = "-b " + ShellQuote(bobJar) + " ";
  std::string iso = MakeIso("w", 100);
  // This order fixes the numbers used below: alice sends job 1 and the operator job 2. The
  // superuser's own upload later becomes job 3.
  for (const std::string& who : {alice, op}) {
    Curl(who + "-F WEBCopies=1 -F data=@" + ShellQuote(iso) + " -F last=1 " + ShellQuote(Url("/protect/SendJob")));
  }
  ASSERT_EQ(QueueFiles("JobImage").size(), 2u);

  // Jobs: the user sees its own job only, the operator both.
  std::string aliceJobs = Curl(alice + ShellQuote(Url("/protect/jobs.xml")));
  EXPECT_EQ(Count(aliceJobs, "<job>"), 1) << aliceJobs;
  EXPECT_NE(aliceJobs.find("<user>alice</user>"), std::string::npos);
  EXPECT_EQ(Count(Curl(op + ShellQuote(Url("/protect/jobs.xml"))), "<job>"), 2);
  // Lists of users and hosts: only the operator.
  for (const std::string& who : {alice, bob}) {
    // The page keeps its full frame with both lists empty, so neither names nor addresses reach a
    // visitor who is not an operator.
    EXPECT_NE(Curl(who + ShellQuote(Url("/protect/access.xml")))
                  .find("<access>\n<hosts>\n</hosts>\n<users>\n</users>\n</access>"),
              std::string::npos);
  }

  // Priorities, by the job dialogue's rule: the superuser may not change
  // the operator's job, its own yes; the user not even its own; deleting:
  // the user only its own.
  Curl(bob + "-d priority=0 -d id=2 " + ShellQuote(Url("/protect/JobChange")));
  EXPECT_EQ(QueueFiles("JobImage-P1J000002").size(), 1u);
  Curl(bob + "-F WEBCopies=1 -F data=@" + ShellQuote(iso) + " -F last=1 " + ShellQuote(Url("/protect/SendJob")));
  Curl(bob + "-d priority=0 -d id=3 " + ShellQuote(Url("/protect/JobChange")));
  EXPECT_EQ(QueueFiles("JobImage-P0J000003").size(), 1u);
  // The same job and the same priority that the superuser was refused: the operator's success
  // shows that the refusal came from the rank and not from the state of the job.
  Curl(op + "-d priority=0 -d id=2 " + ShellQuote(Url("/protect/JobChange")));
  EXPECT_EQ(QueueFiles("JobImage-P0J000002").size(), 1u);
  Curl(alice + "-d priority=0 -d id=1 " + ShellQuote(Url("/protect/JobChange")));
  EXPECT_EQ(QueueFiles("JobImage-P1J000001").size(), 1u);
  // Aimed at the operator's job first, whose file must survive, then at her own, whose file must
  // vanish.
  Curl(alice + "-d checked=on -d id=2 " + ShellQuote(Url("/protect/JobDelete")));
  EXPECT_EQ(QueueFiles("JobImage-P0J000002").size(), 1u);
  Curl(alice + "-d checked=on -d id=1 " + ShellQuote(Url("/protect/JobDelete")));
  EXPECT_TRUE(QueueFiles("JobImage-P1J000001").empty());

  // The message log: the user sees its own entries, the operator all.
  std::string aliceLogs = Curl(alice + ShellQuote(Url("/protect/logs.xml")));
  // A refusal is entered under the name of the visitor who tried, so alice finds both of hers here
  // together with her one successful deletion, but no entry of bob or System.
  EXPECT_NE(aliceLogs.find("Warning. Priority not changed [Job #1]. User unauthorized."), std::string::npos)
      << aliceLogs;
  EXPECT_NE(aliceLogs.find("Warning. Job not deleted [Job #2]. User unauthorized."), std::string::npos);
  EXPECT_NE(aliceLogs.find("Job deleted [Job #1]."), std::string::npos);
  EXPECT_EQ(aliceLogs.find("<user>bob</user>"), std::string::npos);
  EXPECT_EQ(aliceLogs.find("<user>System</user>"), std::string::npos);
  std::string allLogs = Curl(op + ShellQuote(Url("/protect/logs.xml")));
  EXPECT_NE(allLogs.find("Priority changed to &apos;0&apos;. [Job #2]."), std::string::npos) << allLogs;
}

// A settings post changes only the fields it carries; logins are switched
// off only when the post says so on purpose; the changes' log lines name
// the operator and the address.
TEST_F(WebProgramTest, SettingsPostChangesOnlyWhatItCarries) {
  QEL_REQUIRE_TOOL("curl");
  StartServer();
  std::string jar = root_ + "/settings.jar";
  Login("System", "quartzy", jar);
  std::string b = "-b " + ShellQuote(jar) + " ";
  // Fetches the page anew at each call, so every check sees the state after the latest post.
  auto config = [&] { return Curl(b + ShellQuote(Url("/protect/config.xml"))); };
  // Jobs have to be accepted at the start, or the check that a post of one number leaves this box
  // alone would prove nothing.
  ASSERT_NE(config().find("<acceptJob>1</acceptJob>"), std::string::npos) << config();
  // A post of one number leaves every box alone.
  EXPECT_EQ(Curl(b + "-d timeoutWEB=9 " + ShellQuote(Url("/protect/SaveConfig"))),
            "HTTP/1.0 204 No Content\r\nConnection: close\r\n\r\n");
  std::string after = config();
  for (const char* element : {"<timeoutWEB>9</timeoutWEB>", "<acceptJob>1</acceptJob>",
                              "<enableMastering>1</enableMastering>", "<identification>1</identification>"}) {
    EXPECT_NE(after.find(element), std::string::npos) << element << after;
  }
  // A box sent as the page sends it: "0" then, when ticked, "1".
  Curl(b + "-d acceptJob=0 " + ShellQuote(Url("/protect/SaveConfig")));
  EXPECT_NE(config().find("<acceptJob>0</acceptJob>"), std::string::npos);
  // With the field sent twice the later value counts, so "0" followed by "1" switches the box on.
  // Sending the "0" is what lets an unticked box be told from one that the post does not mention.
  Curl(b + "-d acceptJob=0 -d acceptJob=1 " + ShellQuote(Url("/protect/SaveConfig")));
  EXPECT_NE(config().find("<acceptJob>1</acceptJob>"), std::string::npos);
  // Logins off without saying so: refused and logged; said so: done.
  Curl(b + "-d identification=0 " + ShellQuote(Url("/protect/SaveConfig")));
  EXPECT_NE(config().find("<identification>1</identification>"), std::string::npos);
  std::string messages = Slurp(server_ + "/qelns_jobs.log");
  EXPECT_NE(messages.find("Logins stay required"), std::string::npos) << messages;
  // The timeout change was logged with who made it and from where.
  bool named = false;
  for (const std::string& line : Lines(messages)) {
    if (line.find("Web timeout set to '9'.") == std::string::npos) continue;
    // All three conditions have to hold for the same line. Searching the whole log would pass even
    // if the address and the name stood in entries of other actions. The name must be the real one
    // and not a role in angle brackets.
    named = line.find(" 127.0.0.1 ") != std::string::npos && line.find(" System ") != std::string::npos &&
            line.find("<OPERATOR>") == std::string::npos;
  }
  EXPECT_TRUE(named) << messages;
  // The second field is the explicit consent; identification=0 alone was refused just above.
  Curl(b + "-d identification=0 -d identificationOff=1 " + ShellQuote(Url("/protect/SaveConfig")));
  EXPECT_NE(config().find("<identification>0</identification>"), std::string::npos);
}

// Hundreds of connections that send nothing hold the web port: a browser
// still logs in, since connections waiting for a request head make room
// for new ones once the limit nears.
TEST_F(WebProgramTest, IdleSocketsDoNotLockALoginOut) {
  QEL_REQUIRE_TOOL("curl");
  StartServer();
  // Beyond the 512 connections served at once (600, or QEL_IDLE_SOCKETS).
  const int kIdle = CountFromEnvironment("QEL_IDLE_SOCKETS", 600);
  ASSERT_GT(kIdle, 0) << "QEL_IDLE_SOCKETS is no positive number";
  std::vector<int> idle;
  for (int i = 0; i < kIdle; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Each idle connection costs this process a descriptor too, so a large QEL_IDLE_SOCKETS can
    // end the test here if the limit on open files is low.
    ASSERT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(webPort_);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << i;
    idle.push_back(fd);
  }
  std::string jar = root_ + "/idle.jar";
  // The idle sockets are still open during this login and the page request after it; closing them
  // earlier would take away the pressure the test is about.
  std::string login = Login("System", "quartzy", jar);
  EXPECT_NE(login.find("Location: /protect/operator.htm"), std::string::npos) << login;
  std::string page = Curl("-b " + ShellQuote(jar) + " " + ShellQuote(Url("/protect/jobs.xml")));
  EXPECT_TRUE(std::regex_search(page, std::regex("^HTTP/1\\.[01] 200 "))) << page.substr(0, 200);
  for (int fd : idle) close(fd);
}

// Every connection the server serves at once is busy with a form of a
// visitor without a session whose body never comes: a visitor who has
// logged in still gets its page, since such requests are served on all but
// a share of the connections and the ones beyond are answered 503.
TEST_F(WebProgramTest, LoggedInVisitorGetsInWhileRequestsWithoutSessionHoldTheConnections) {
  QEL_REQUIRE_TOOL("curl");
  StartServer();
  std::string jar = root_ + "/held.jar";
  // The login has to come first. It is itself a request without a session and would be among those
  // turned away once the connections are held.
  ASSERT_NE(Login("System", "quartzy", jar).find("Location: /protect/operator.htm"), std::string::npos);
  // Announces 100 bytes of body of which none is sent, so the server has a complete head and goes
  // on waiting for the rest, unlike with an idle connection.
  const std::string head = "POST /login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n";
  std::vector<int> held;
  for (int i = 0; i < kMaxWebConnections; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(webPort_);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << i;
    ASSERT_EQ(send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
    held.push_back(fd);
  }
  // The server's answers to the requests beyond the share: each such
  // connection gets "503" and is closed.
  const size_t kept = static_cast<size_t>(kMaxWebConnections - kWebSessionPlaces);
  std::vector<std::string> replies(held.size());
  std::vector<bool> ended(held.size(), false);
  size_t open = held.size();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
  while (open > kept && std::chrono::steady_clock::now() < deadline) {
    // The list is built again in each round from the connections still open, and which maps a
    // place in it back to the index in held, since the two drift apart as connections end.
    std::vector<pollfd> watched;
    std::vector<size_t> which;
    for (size_t i = 0; i < held.size(); ++i) {
      if (ended[i]) continue;
      watched.push_back(pollfd{held[i], POLLIN, 0});
      which.push_back(i);
    }
    if (poll(watched.data(), watched.size(), 1000) <= 0) continue;
    for (size_t k = 0; k < watched.size(); ++k) {
      if (watched[k].revents == 0) continue;
      char buffer[512];
      ssize_t n = recv(watched[k].fd, buffer, sizeof buffer, 0);
      // Data is collected and the connection stays on the list, as the 503 may arrive before the
      // close or in pieces. It counts as ended once recv returns 0 or an error.
      if (n > 0) {
        replies[which[k]].append(buffer, static_cast<size_t>(n));
        continue;
      }
      ended[which[k]] = true;
      --open;
    }
  }
  size_t refused = 0;
  for (size_t i = 0; i < held.size(); ++i) {
    // Counts connections that ended with a 503. One that was merely dropped lowers open but does
    // not count as refused.
    if (ended[i] && replies[i].rfind("HTTP/1.0 503 Service Unavailable\r\n", 0) == 0) ++refused;
  }
  EXPECT_EQ(open, kept);
  EXPECT_GT(refused, 0u);
  // The visitor with a session gets its page; one without is turned away.
  std::string page = Curl("-b " + ShellQuote(jar) + " " + ShellQuote(Url("/protect/jobs.xml")));
  EXPECT_TRUE(std::regex_search(page, std::regex("^HTTP/1\\.[01] 200 "))) << page.substr(0, 200);
  // Asked while the places are still held, with no cookie: the same moment in which the visitor
  // with a session was served.
  std::string stranger = Curl(ShellQuote(Url("/")));
  EXPECT_EQ(stranger.rfind("HTTP/1.0 503 ", 0), 0u) << stranger.substr(0, 200);
  for (int fd : held) close(fd);
}

// Wrong passwords from one host for one user: each is logged with the
// address, and after five the user is locked out from that host for a time,
// the right password included; the lockout is logged.
TEST_F(WebProgramTest, RepeatedWrongPasswordsLockTheUserOutAndAreLogged) {
  QEL_REQUIRE_TOOL("curl");
  StartServer();
  // Five wrong passwords, each a different one, so the count rests on failures and not on a
  // repeated value. They are answered like any failed login.
  for (int i = 0; i < 5; ++i) {
    std::string failed = Login("System", "wrong-" + std::to_string(i), root_ + "/failed.jar");
    EXPECT_NE(failed.find("Location: /loginerror.htm"), std::string::npos) << failed;
  }
  // The password is right this time, so the error page and the absent cookie can only come from
  // the lockout. The reply looks the same as for a wrong password; the reason stands in the log
  // alone.
  std::string locked = Login("System", "quartzy", root_ + "/locked.jar");
  EXPECT_NE(locked.find("Location: /loginerror.htm"), std::string::npos) << locked;
  EXPECT_EQ(locked.find("AccessTime="), std::string::npos) << locked;
  std::string messages = Slurp(server_ + "/qelns_jobs.log");
  // Five and not six: the attempt during the lockout is not logged as another failed login, and
  // the lockout itself is logged once.
  EXPECT_EQ(Count(messages, "Warning. Failed login of user 'System' from 127.0.0.1 (web)."), 5) << messages;
  EXPECT_EQ(Count(messages,
                  "Warning. Logins of user 'System' from 127.0.0.1 refused for 30 s after repeated failures."),
            1)
      << messages;
}

// A form sent with "Expect: 100-continue" gets the interim answer before
// its body, then the form's answer.
TEST_F(WebProgramTest, ExpectContinueIsAnsweredBeforeTheBody) {
  StartServer();
  // Built before the head, because Content-Length has to state its exact size.
  std::string body =
      "AccessMode=UserAuth&Username=System&Password=quartzy&OperatorPage=/protect/operator.htm&"
      "SuperuserPage=/s.htm&UserPage=/u.htm&ErrorPage=/loginerror.htm";
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(webPort_);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  std::string head =
      "POST /login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
      "Expect: 100-continue\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\n\r\n";
  ASSERT_EQ(send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
  std::string interim;
  // Nothing of the body has been sent yet. A server that waited for it first would leave both
  // sides waiting, and the poll limit turns that into a failure.
  while (interim.find("\r\n\r\n") == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    ASSERT_GT(poll(&p, 1, kTimeoutMs), 0) << "no interim answer";
    char buffer[256];
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    ASSERT_GT(n, 0);
    interim.append(buffer, static_cast<size_t>(n));
  }
  // An exact match: no part of the final answer may come before the body has been sent.
  EXPECT_EQ(interim, "HTTP/1.1 100 Continue\r\n\r\n");
  ASSERT_EQ(send(fd, body.data(), body.size(), MSG_NOSIGNAL), static_cast<ssize_t>(body.size()));
  std::string answer;
  // Reads until the server closes, as the final answer ends the connection. The first reply is
  // already used up, so answer starts with the 302.
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    ASSERT_GT(poll(&p, 1, kTimeoutMs), 0);
    char buffer[1024];
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    answer.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  EXPECT_EQ(answer.rfind("HTTP/1.0 302", 0), 0u) << answer;
  EXPECT_NE(answer.find("Location: /protect/operator.htm"), std::string::npos) << answer;
}

TEST_F(WebProgramTest, TakenWebPortStopsTheServer) {
  // Another program listens on the web port.
  int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Port 0 lets the system choose a free port, which getsockname then reads back. The holder also
  // listens, so the port is really in use when the server tries it.
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(holder, 1), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);
  WORD taken = ntohs(address.sin_port);
  // Run waits for the exit code. server_pid_ stays at -1, so TearDown has no server to stop.
  int code = Run({"-alone", "-webservice", "-webport:" + std::to_string(taken),
                  "-serviceport:" + std::to_string(FreeTcpPort()), "-webroot:" + web_},
                 BaseEnvironment());
  close(holder);
  EXPECT_EQ(code, 1);
  std::string log = Slurp(server_ + "/qelns.log");
  EXPECT_NE(log.find("Service stopped: web port already in use."), std::string::npos) << log;
  EXPECT_EQ(log.find("Service ready"), std::string::npos) << log;
}

TEST_F(WebProgramTest, BrowserDrawsThePagesWithoutXslt) {
  QEL_REQUIRE_TOOL("chromium");
  QEL_REQUIRE_TOOL("curl");
  QEL_REQUIRE_TOOL("xorriso");
  // With logins switched off the upload needs no cookie, and the browser can open the protected
  // page directly.
  SetDword("identification", 0);
  // One emulated writer without a disc, so the job stays queued.
  std::string drives = root_ + "/drives.ini";
  std::ofstream(drives) << "[Writer]\nVendor=QELEMU\nProduct=WEBDRIVE\nKind=CD-RW\nMedium=\n";
  StartServer({{"QEL_EMULATED_DRIVES", drives}});
  std::string iso = MakeIso("b", 100);
  Curl("-F UrlSent=/ -F WEBCopies=1 -F 'WEBOverlay=Browser job' -F data=@" + ShellQuote(iso) + " -F last=1 " +
       ShellQuote(Url("/protect/SendJob")));

  // The browser gets a profile of its own below root_, so it shares nothing with other runs. The
  // time budget gives the page's scripts time to fetch and draw the lists, and the outer timeout
  // ends a browser that hangs.
  const std::string chromium =
      "timeout 120 chromium --headless --no-sandbox --disable-gpu --hide-scrollbars "
      "--user-data-dir=" +
      ShellQuote(root_ + "/chromium") + " --virtual-time-budget=8000 ";
  // Prints the page as it stands after its scripts have run, so rows of jobs and writers are found
  // only if they were really drawn. The writer's name is the vendor and product given in the
  // drives file.
  std::string dom = qeltest::Shell(chromium + "--dump-dom " + ShellQuote(Url("/protect/operator.htm")) +
                                   " 2>/dev/null");
  EXPECT_NE(dom.find("<tr class=\"job\">"), std::string::npos) << dom;
  EXPECT_NE(dom.find("Browser job"), std::string::npos);
  EXPECT_NE(dom.find("<tr class=\"writer\">"), std::string::npos) << dom;
  EXPECT_NE(dom.find("QELEMU WEBDRIVE"), std::string::npos);

  std::string shot = root_ + "/operator.png";
  qeltest::Shell(chromium + "--window-size=1024,768 --screenshot=" + ShellQuote(shot) + " " +
                 ShellQuote(Url("/protect/operator.htm")) + " 2>/dev/null");
  int status = -1;
  // The script judges the picture and reports through its exit status: 0 for a page with its table
  // drawn.
  std::string check =
      qeltest::Shell("python3 " + ShellQuote(std::string(QEL_SOURCE_DIR) + "/server/tests/web_screenshot_check.py") +
                         " " + ShellQuote(shot) + " 2>&1",
                     &status);
  EXPECT_EQ(status, 0) << check;
  // The check can fail: the login page draws no table.
  std::string login = root_ + "/login.png";
  qeltest::Shell(chromium + "--window-size=1024,768 --screenshot=" + ShellQuote(login) + " " + ShellQuote(Url("/")) +
                 " 2>/dev/null");
  qeltest::Shell("python3 " + ShellQuote(std::string(QEL_SOURCE_DIR) + "/server/tests/web_screenshot_check.py") + " " +
                     ShellQuote(login) + " 2>&1",
                 &status);
  // Exactly 1 and not just a failure, so that a script ending with some other status is not taken
  // for its verdict.
  EXPECT_EQ(status, 1);
}

// The start-up warning of the operator's initial password stands while
// "System" has it, ends with a change on the web pages or through the job
// dialogue's user records (the console's way) and comes back when the
// default password is given again.
TEST_F(WebProgramTest, InitialPasswordWarningFollowsEachWayOfChangingIt) {
  QEL_REQUIRE_TOOL("curl");
  QEL_REQUIRE_TOOL("python3");
  const std::string warning = "Warning. The operator 'System' still has the initial password";
  const std::string log = server_ + "/qelns.log";
  // Returns whether the warning appears in a fresh start. The old log is removed because it still
  // holds both the "Service ready" that StartServer waits for and perhaps an earlier warning.
  // Setting the pid to -1 keeps TearDown from waiting twice for the same process if the new start
  // fails.
  auto warnedAfterRestart = [&] {
    Run({"-stop"}, BaseEnvironment());
    EXPECT_EQ(Finish(server_pid_), 0);
    server_pid_ = -1;
    std::filesystem::remove(log);
    StartServer();
    return Slurp(log).find(warning) != std::string::npos;
  };
  // Logs in on the service port as "keeper" and gives "System" the password passed in. The second
  // operator therefore has to exist before the first call. The port is read at each call, since
  // every restart changes it.
  auto throughTheDialogue = [&](const std::string& password) {
    qeltest::ToolRun run = qeltest::RunTool(
        "timeout 300 python3 " + ShellQuote(std::string(QEL_SOURCE_DIR) + "/server/tests/operator_password_client.py") +
        " " + std::to_string(servicePort_) + " keeper Keeper-pw1 " + ShellQuote(password));
    EXPECT_EQ(run.status, 0) << run.output;
  };
  StartServer();
  EXPECT_NE(Slurp(log).find(warning), std::string::npos);

  // On the web pages: a second operator removes System and adds it again.
  const std::string systemJar = root_ + "/system.jar", keeperJar = root_ + "/keeper.jar";
  Login("System", "quartzy", systemJar);
  // A second operator is needed because the next steps remove "System" itself while someone with
  // the same rights stays logged in.
  Curl("-b " + ShellQuote(systemJar) + " -d username=keeper -d password=Keeper-pw1 -d usermode=operator " +
       ShellQuote(Url("/protect/AddUser")));
  ASSERT_NE(Login("keeper", "Keeper-pw1", keeperJar).find("Location: /protect/operator.htm\r\n"), std::string::npos);
  const std::string keeper = "-b " + ShellQuote(keeperJar) + " ";
  Curl(keeper + "-d checked=on -d username=System -d id=1 " + ShellQuote(Url("/protect/DeleteUsers")));
  Curl(keeper + "-d username=System -d password=Web-pass1 -d usermode=operator " + ShellQuote(Url("/protect/AddUser")));
  // Shows that the account was really made again with the new password, so the absent warning
  // after the restart cannot be due to an absent operator.
  EXPECT_NE(Login("System", "Web-pass1", root_ + "/new.jar").find("Location: /protect/operator.htm\r\n"),
            std::string::npos);
  EXPECT_FALSE(warnedAfterRestart());

  // Through the job dialogue: back to the default, then another password.
  throughTheDialogue("quartzy");
  EXPECT_TRUE(warnedAfterRestart());
  throughTheDialogue("Dialogue-pw1");
  EXPECT_FALSE(warnedAfterRestart());
}

}  // namespace
