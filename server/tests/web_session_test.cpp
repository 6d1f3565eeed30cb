// The web server in this process with a clock the test moves: session
// time-out and refresh, the bound of the session table, and connections
// that send nothing.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "access.h"
#include "config.h"
#include "jobqueue.h"
#include "server_fixture.h"
#include "web.h"

namespace {

// Runs a real server on the loopback address and talks to it over plain sockets, one connection
// per request. Login yields a session id from the reply's cookie, and later requests send that id
// back. Session age follows a fake clock that the tests advance between requests, so long spans
// cost no waiting. The table test skips the sockets and calls the server's cookie methods
// directly.
class WebSessionTest : public ServerFolderTest {
 protected:
  void SetUp() override {
    ServerFolderTest::SetUp();
    std::filesystem::create_directories(root_ + "/web/protect");
    std::ofstream(root_ + "/web/index.htm") << "index";
    config_ = std::make_unique<CAccessConfig>(server_.c_str());
    transfer_ = std::make_unique<CTransfer>(config_.get());
    web_ = std::make_unique<CWeb>(root_ + "/web", config_.get(), nullptr, transfer_.get(), 0, true, INADDR_LOOPBACK);
    // Set before the start, so no request is timed by another clock.
    web_->SetClock([this] { return now_; });
    ASSERT_NE(web_->Start(), nullptr);
    ASSERT_TRUE(web_->WaitListening(10000));
  }
  void TearDown() override {
    // Reverse order of creation: the server was handed raw pointers to the other two objects, and
    // the transfer one to the configuration.
    web_.reset();
    transfer_.reset();
    config_.reset();
    ServerFolderTest::TearDown();
  }

  int Connect() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(web_->Port());
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return fd;
  }

  // Reads until the server closes; false when it did not within `ms`.
  static bool ReadToClose(int fd, std::string* reply, int ms) {
    // One deadline covers the whole reply, so data trickling in cannot extend the wait.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
      pollfd p{fd, POLLIN, 0};
      // A negative timeout would make poll wait forever, hence the check of `left` first.
      if (left <= 0 || poll(&p, 1, left) <= 0) return false;
      char buffer[4096];
      ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      // An error such as a reset counts as closed too, not just an orderly end.
      if (n <= 0) return true;
      reply->append(buffer, static_cast<size_t>(n));
    }
  }

  std::string Exchange(const std::string& request) {
    int fd = Connect();
    // Without MSG_NOSIGNAL, sending to a connection already closed could kill the test process
    // with SIGPIPE.
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string reply;
    EXPECT_TRUE(ReadToClose(fd, &reply, 30000));
    close(fd);
    return reply;
  }

  std::string LoginAsOperator() {
    std::string body = "AccessMode=UserAuth&Username=System&Password=quartzy&OperatorPage=/protect/o.htm";
    std::string reply = Exchange("POST /login HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                                 body);
    std::smatch id;
    EXPECT_TRUE(std::regex_search(reply, id, std::regex("AccessTime=\"([0-9a-f]{32})\"; Path"))) << reply;
    // The match refers into `reply`, so the id is copied out; a failed login gives an empty
    // string.
    return id.size() > 1 ? id[1].str() : "";
  }

  std::string Protected(const std::string& id) {
    return Exchange("GET /protect/jobs.xml HTTP/1.1\r\nCookie: AccessTime=\"" + id + "\"\r\n\r\n");
  }

  time_t now_ = 1700000000;
  std::unique_ptr<CAccessConfig> config_;
  std::unique_ptr<CTransfer> transfer_;
  std::unique_ptr<CWeb> web_;
};

// Searched for as one string, so both header lines must be adjacent and in this order.
const char kRelogin[] = "Set-Cookie: WEBTamixError=\"5\";\r\nLocation: /RELOGIN\r\n";

TEST_F(WebSessionTest, TimeOutCountsFromTheLastProtectedPage) {
  ASSERT_TRUE(config_->SetValue(CFG_TIMEOUT_WEB, 10));
  std::string id = LoginAsOperator();
  ASSERT_FALSE(id.empty());
  // A page every 5 minutes keeps the session.
  for (int i = 0; i < 4; ++i) {
    // Four steps make 20 minutes, twice the time-out; counted from the login, the session would
    // already end at i = 1.
    now_ += 5 * 60;
    std::string reply = Protected(id);
    EXPECT_NE(reply.find("200 OK"), std::string::npos) << i << reply;
    EXPECT_NE(reply.find("AccessTime=\"" + id + "\""), std::string::npos);
  }
  // Ten minutes without one end it.
  now_ += 10 * 60;
  // Exactly ten minutes already counts as expired.
  EXPECT_NE(Protected(id).find(kRelogin), std::string::npos);
  EXPECT_EQ(web_->SessionCount(), 0u);

  // With no time-out the session lasts.
  ASSERT_TRUE(config_->SetValue(CFG_TIMEOUT_WEB, 0));
  // The earlier id is gone, so a new login is needed.
  id = LoginAsOperator();
  now_ += 365 * 24 * 3600;
  EXPECT_NE(Protected(id).find("200 OK"), std::string::npos);
}

TEST_F(WebSessionTest, TheSessionTableDropsTheOldestUnused) {
  std::regex pattern("AccessTime=\"([0-9a-f]{32})\"; Path");
  std::smatch found;
  std::vector<std::string> ids;
  // Runs once more than the table holds: with a limit of 1000, "u0" to "u1000" make 1001 sessions,
  // and the last one forces one out.
  for (size_t i = 0; i <= kMaxWebSessions; ++i) {
    // A second per session gives each its own age. "u0" is renewed at i = 998, which leaves "u1"
    // as the oldest.
    ++now_;
    std::string lines = web_->WriteSessionCookie(AccessUser, "u" + std::to_string(i), "");
    ASSERT_TRUE(std::regex_search(lines, found, pattern)) << lines;
    ids.push_back(found[1].str());
    // The first session is used again just before the table fills.
    if (i + 2 == kMaxWebSessions) web_->WriteSessionCookie(AccessUser, "u0", ids[0]);
  }
  EXPECT_EQ(web_->SessionCount(), kMaxWebSessions);
  EXPECT_EQ(web_->ReadSessionCookie(ids[0]).user, "u0");
  // The session of "u1" was the one unused longest.
  EXPECT_EQ(web_->ReadSessionCookie(ids[1]).accessClass, 0u);
  EXPECT_EQ(web_->ReadSessionCookie(ids[2]).user, "u2");
  EXPECT_EQ(web_->ReadSessionCookie(ids.back()).user, "u1000");
}

TEST_F(WebSessionTest, SilentConnectionsAreClosed) {
  web_->SetIdleMs(300);
  // The first client sends nothing at all, the second stops in the middle of its request line.
  for (const std::string& start : {std::string(), std::string("GET /index.htm HT")}) {
    SCOPED_TRACE(start);
    int fd = Connect();
    if (!start.empty()) send(fd, start.data(), start.size(), MSG_NOSIGNAL);
    std::string reply;
    EXPECT_TRUE(ReadToClose(fd, &reply, 10000));
    EXPECT_EQ(reply, "");
    close(fd);
  }
  // The discovery greeting is closed without an answer as well.
  EXPECT_EQ(Exchange(std::string("QELNS-Query\0", 12)), "");
  // Normal requests are still answered after these closes; "index" is the file content written in
  // SetUp.
  EXPECT_NE(Exchange("GET / HTTP/1.0\r\n\r\n").find("\r\n\r\nindex"), std::string::npos);
}

}  // namespace
