// The client library against servers that misbehave (a python3 stand-in):
// refusal codes, unknown prompts, replies of the wrong size, a server that
// never answers, slot reuse of asynchronous requests, and the version query.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "client_api.h"
#include "qeltest/peer_tool.h"
#include "qeltest/ready.h"
#include "qeltest/temp_folder.h"
#include "win32/registry.h"

namespace {

// A python3 script of this folder run in the background; its ports are
// read from the file it writes.
struct Script {
  pid_t pid = -1;
  std::vector<int> ports;

  bool Start(const std::string& script, const std::string& folder, std::vector<std::string> arguments) {
    const std::string portFile = folder + "/" + script + ".ports";
    std::vector<std::string> all{"python3", std::string(QEL_SOURCE_DIR) + "/netclient/tests/" + script, portFile};
    all.insert(all.end(), arguments.begin(), arguments.end());
    const pid_t parent = getpid();
    pid = fork();
    if (pid == 0) {
      // The stand-in ends with the test, also one cut short (a sanitizer
      // report ends the process at once): left running it would keep the
      // test runner waiting on the output it shares.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(127);
      std::vector<char*> argv;
      for (std::string& a : all) argv.push_back(a.data());
      argv.push_back(nullptr);
      execvp("python3", argv.data());
      _exit(127);
    }
    // The script writes the file (renamed into place) once it listens.
    qeltest::WaitUntil([&] { return std::filesystem::exists(portFile); }, pid);
    std::ifstream in(portFile);
    int port;
    while (in >> port) ports.push_back(port);
    return !ports.empty();
  }
  ~Script() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

class FakeServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!qeltest::ToolInstalled("python3")) GTEST_SKIP() << "python3 is not installed";
    folder_ = std::make_unique<qeltest::TempFolder>("fakeserver");
    setenv("QEL_OBJECT_NAMESPACE", ("qelnc-fake-" + std::to_string(getpid()) + "-").c_str(), 1);
    setenv("QEL_REGISTRY_DIR", (folder_->Path() + "/registry").c_str(), 1);
    BeforeService();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(api_.Load()) << dlerror();
    ASSERT_EQ(api_.StartService(), 0);
    channel_ = api_.OpenChannel();
    ASSERT_NE(channel_, nullptr);
  }
  void TearDown() override {
    if (api_.library != nullptr) {
      if (channel_ != nullptr) api_.CloseChannel(channel_);
      EXPECT_EQ(api_.StopService(), 0);
      api_.Unload();
    }
  }
  // Runs before the client library and its threads start: the place for
  // anything that changes the environment the library reads.
  virtual void BeforeService() {}
  bool StartServer(const std::string& queryMode = "good") {
    return server_.Start("fake_server.py", folder_->Path(), {queryMode});
  }
  unsigned short Tcp() const { return static_cast<unsigned short>(server_.ports.at(0)); }
  std::string MakeFile(const std::string& name, size_t bytes) {
    const std::string path = folder_->Path() + "/" + name;
    std::ofstream(path, std::ios::binary) << std::string(bytes, 'i');
    return path;
  }

  ClientApi api_;
  void* channel_ = nullptr;
  std::unique_ptr<qeltest::TempFolder> folder_;
  Script server_;
};

TEST_F(FakeServerTest, ServerMessagesBecomeResults) {
  ASSERT_TRUE(StartServer());
  const struct {
    const char* user;
    int result;
  } cases[] = {{"refuse-31", -6},   {"refuse-39", -14}, {"refuse-3A", -15},  {"refuse-3O", -29},
               {"refuse-3P", -2},   {"refuse-3Q", -32}, {"refuse-3Z", -100}, {"refuse-3R", 0},
               {"prompt-0Z", -100}, {"garbage", -5},    {"refuse-12", 0}};
  for (const auto& c : cases)
    EXPECT_EQ(api_.DeleteJob(channel_, "127.0.0.1", Tcp(), c.user, "pw", 7, 1, 0), c.result) << c.user;
  // A number that arrives apart from its "11".
  EXPECT_EQ(api_.GetLastError(channel_, "127.0.0.1", Tcp(), "number-4711", "pw"), 4711);
  EXPECT_EQ(api_.GetUsermode(channel_, "127.0.0.1", Tcp(), "refuse-31", "pw"), 0);
  // Texts longer than their fields are refused before anything is sent.
  EXPECT_EQ(api_.DeleteJob(channel_, "127.0.0.1", Tcp(), "a-user-name-of-16", "pw", 7, 0, 0), -100);
  EXPECT_EQ(api_.DeleteJob(channel_, "1234567890.123456", Tcp(), "u", "pw", 7, 0, 0), -4);
}

TEST_F(FakeServerTest, ARefusedUploadStillDeletesTheImageWhenAsked) {
  ASSERT_TRUE(StartServer());
  for (int remove : {0, 1}) {
    const std::string image = MakeFile("refused.iso", 100000);
    EXPECT_EQ(api_.SendJob(channel_, "127.0.0.1", Tcp(), "upload-3P", "pw", image.c_str(), "", "job", 1, 0, 0, 0, 0, 0,
                           0, remove),
              -2);
    EXPECT_EQ(std::filesystem::exists(image), remove == 0);
  }
  EXPECT_EQ(api_.SendJob(channel_, "127.0.0.1", Tcp(), "upload-3P", "pw", (folder_->Path() + "/none.iso").c_str(), "",
                         "job", 1, 0, 0, 0, 0, 0, 0, 0),
            -1);
  const std::string image = MakeFile("kept.iso", 10);
  EXPECT_EQ(api_.SendJob(channel_, "127.0.0.1", Tcp(), "upload-3P", "pw", image.c_str(),
                         (folder_->Path() + "/none.lbl").c_str(), "job", 1, 0, 0, 0, 0, 0, 0, 0),
            -3);
  EXPECT_EQ(api_.SendJob(channel_, "", Tcp(), "upload-3P", "pw", image.c_str(), "", "job", 1, 0, 0, 0, 0, 0, 0, 0), -5);
}

TEST_F(FakeServerTest, SlotsAreReusedAfter256AsynchronousRequests) {
  ASSERT_TRUE(StartServer());
  const std::string image = MakeFile("async.iso", 10);
  std::vector<int> ids;
  for (int i = 0; i < 300; ++i) {
    const int id = api_.SendJob(channel_, "127.0.0.1", Tcp(), "refuse-31", "pw", image.c_str(), "", "job", 1, 0, 0, 0,
                                1, 0, 0, 0);
    ASSERT_GT(id, 0);
    EXPECT_EQ(id & 0xFF, i % 256);
    ids.push_back(id);
  }
  EXPECT_NE(ids[0], ids[256]);
  EXPECT_EQ(api_.GetStatus(channel_, ids[0]), -1000);
  EXPECT_EQ(api_.GetStatus(channel_, ids[0] + (1 << 20)), -1000);
  // Every live request ends with the refusal's code.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (size_t i = 256; i < ids.size(); ++i) {
    int status;
    while ((status = api_.GetStatus(channel_, ids[i])) == -112 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(status, -6) << i;
  }
}

TEST_F(FakeServerTest, OneHostRepliesOfTheWrongSizeAreNoReplies) {
  for (const char* mode : {"short", "long", "silent"}) {
    Script server;
    ASSERT_TRUE(server.Start("fake_server.py", folder_->Path(), {mode}));
    std::vector<uint8_t> record(1272);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(api_.GetServer(channel_, "127.0.0.1", static_cast<unsigned short>(server.ports[0]), record.data(), 1272),
              -100)
        << mode;
    // Ten times the five seconds a host is given to reply.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(50)) << mode;
    kill(server.pid, SIGKILL);
    waitpid(server.pid, nullptr, 0);
    server.pid = -1;
    std::filesystem::remove(folder_->Path() + "/fake_server.py.ports");
  }
  ASSERT_TRUE(StartServer("good"));
  std::vector<uint8_t> record(1272);
  ASSERT_EQ(api_.GetServer(channel_, "127.0.0.1", Tcp(), record.data(), 1272), 0);
  // The address as the client sees it replaces the one the server reports.
  EXPECT_STREQ(reinterpret_cast<char*>(record.data() + 1066), "127.0.0.1");
  EXPECT_STREQ(reinterpret_cast<char*>(record.data() + 1139), "Fake");
}

// A server that goes quiet in the middle of an exchange (it stops answering,
// or stops reading an upload or a stream) does not hold the caller until
// the exchange's time limit: an abort on the channel, or the broker's stop,
// ends the waiting request at once with -114. The stand-in says when it has
// gone quiet; the request must then return well within a bound that is
// generous but shorter than the dialogue's 60-s limits.
TEST_F(FakeServerTest, AnAbortEndsARequestWaitingForAQuietServer) {
  ASSERT_TRUE(StartServer());
  const std::string image = MakeFile("stalled.iso", 8 << 20);
  const std::string stalled = folder_->Path() + "/fake_server.py.ports.stalled";
  enum Request { kDelete, kUpload, kStream };
  enum Abort { kAbortOnChannel, kStopBroker };
  const struct {
    const char* name;
    const char* user;
    Request request;
    Abort abort;
  } cases[] = {{"no answer, aborted", "stall", kDelete, kAbortOnChannel},
               {"upload not read, aborted", "upload-stall", kUpload, kAbortOnChannel},
               {"stream not read, aborted", "stream-stall", kStream, kAbortOnChannel},
               {"no answer, broker stopped", "stall", kDelete, kStopBroker}};
  const std::vector<char> chunk(1000000, 'c');
  for (const auto& c : cases) {
    std::filesystem::remove(stalled);
    if (c.request == kStream) {
      ASSERT_EQ(api_.SendStreamJob(channel_, "127.0.0.1", Tcp(), c.user, "pw", "stream", "", "job", 1, 0, 0, 0, 0, 0),
                -31)
          << c.name;
    }
    auto request = std::async(std::launch::async, [&]() -> int {
      switch (c.request) {
        case kDelete: return api_.DeleteJob(channel_, "127.0.0.1", Tcp(), c.user, "pw", 7, 0, 0);
        case kUpload:
          return api_.SendJob(channel_, "127.0.0.1", Tcp(), c.user, "pw", image.c_str(), "", "job", 1, 0, 0, 0, 0, 0, 0,
                              0);
        default:
          // Chunks until one cannot be sent.
          for (;;) {
            const int result = api_.SendStreamData(channel_, chunk.data(), static_cast<int>(chunk.size()));
            if (result != -31) return result;
          }
      }
    });
    ASSERT_TRUE(qeltest::WaitUntil([&] { return std::filesystem::exists(stalled); }, server_.pid)) << c.name;
    if (c.abort == kAbortOnChannel) {
      // Nothing is left to close on the channel afterwards: the request's
      // own end closed its connection.
      EXPECT_EQ(api_.AbortStreamData(channel_), -5) << c.name;
    } else {
      EXPECT_EQ(api_.StopService(), 0) << c.name;
    }
    ASSERT_EQ(request.wait_for(std::chrono::seconds(30)), std::future_status::ready) << c.name;
    EXPECT_EQ(request.get(), -114) << c.name;
    EXPECT_EQ(api_.GetJobsInTransferring(), 0) << c.name;
    if (c.abort == kStopBroker) {
      api_.CloseChannel(channel_);
      ASSERT_EQ(api_.StartService(), 0);
      channel_ = api_.OpenChannel();
      ASSERT_NE(channel_, nullptr);
    }
  }
  // The channel serves the next request as before.
  EXPECT_EQ(api_.DeleteJob(channel_, "127.0.0.1", Tcp(), "refuse-31", "pw", 7, 1, 0), -6);
}

// A setup write reports success only once the server has taken the block
// and ended the exchange (it applies the block and then closes the
// connection without a word; a refusal would come as a code): a caller that reads the setup back after the
// write then finds what it wrote. The stand-in holds the connection open
// after it has the block until the test releases it.
TEST_F(FakeServerTest, ASetupWriteEndsWhenTheServerClosesAfterTheBlock) {
  ASSERT_TRUE(StartServer());
  const std::string received = folder_->Path() + "/fake_server.py.ports.setup";
  const std::string release = folder_->Path() + "/fake_server.py.ports.release";
  std::vector<uint8_t> setup(5752, 0);
  setup[12] = 12;
  auto request = std::async(std::launch::async, [&] {
    return api_.ServerSetup(channel_, "127.0.0.1", Tcp(), "setup-hold", "pw", setup.data(), 1);
  });
  ASSERT_TRUE(qeltest::WaitUntil([&] { return std::filesystem::exists(received); }, server_.pid));
  // The server has the whole block but has not closed yet: no answer so far.
  EXPECT_EQ(request.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  std::ofstream(release) << "go\n";
  ASSERT_EQ(request.wait_for(qeltest::kReadyLimit), std::future_status::ready);
  EXPECT_EQ(request.get(), 0);
}

// Discovery goes to the stand-in's port on loopback; the environment that
// says so is set before the library's threads exist and cleared after.
class FakeServerDiscoveryTest : public FakeServerTest {
 protected:
  void BeforeService() override {
    ASSERT_TRUE(StartServer());
    setenv("QEL_DISCOVERY_ADDRESS", "127.0.0.1", 1);
    setenv("QEL_DISCOVERY_PORT", std::to_string(server_.ports.at(1)).c_str(), 1);
  }
  void TearDown() override {
    FakeServerTest::TearDown();
    unsetenv("QEL_DISCOVERY_ADDRESS");
    unsetenv("QEL_DISCOVERY_PORT");
  }
};

TEST_F(FakeServerDiscoveryTest, BroadcastTakesEachDottedAddressOnce) {
  int needed = -1, count = -1;
  std::vector<uint8_t> servers(10 * 1272);
  EXPECT_EQ(api_.EnumServers(channel_, servers.data(), static_cast<int>(servers.size()), &needed, &count, 1), 0);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(needed, 2544);
  EXPECT_STREQ(reinterpret_cast<char*>(servers.data() + 1066), "10.0.0.1");
  EXPECT_STREQ(reinterpret_cast<char*>(servers.data() + 1272 + 1066), "110.0.0.1");
  std::fill(servers.begin(), servers.end(), 0);
  EXPECT_EQ(api_.EnumServers(channel_, servers.data(), 1272, &needed, &count, 1), -99);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(needed, 2544);
  EXPECT_STREQ(reinterpret_cast<char*>(servers.data() + 1066), "10.0.0.1");
}

void SetServiceHost(const std::string& host) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Software\\Tamix\\Updater", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                           nullptr),
            ERROR_SUCCESS);
  RegSetValueEx(key, "ServiceHost", 0, REG_SZ, reinterpret_cast<const BYTE*>(host.c_str()),
                static_cast<DWORD>(host.size() + 1));
  RegCloseKey(key);
}

TEST_F(FakeServerTest, TheVersionQueryReadsTheServicesAnswer) {
  const struct {
    const char* page;
    int urlSize;
    int result;
    const char* url;
  } cases[] = {
      {"<meta name=\"Result\" content=\"1\"><meta name=\"URL\" content=\"http://example.invalid/new\">", 64, 0,
       "http://example.invalid/new"},
      {"<meta name=\"Result\" content=\"1\"><meta name=\"URL\" content=\"http://example.invalid/new\">", 8, 0,
       "http://"},
      {"<meta name=\"Result\" content=\"1\">", 64, 4, ""},
      {"<meta name=\"Result\" content=\"0\">", 64, 1, ""},
      {"<meta name=\"Result\" content=\"-4\">", 64, 5, ""},
      {"<meta name=\"Result\" content=\"-5\">", 64, 7, ""},
      {"<meta name=\"Result\" content=\"9\">", 64, 4, ""},
      {"no tags", 64, 4, ""},
  };
  const std::string bodyFile = folder_->Path() + "/body.txt";
  for (const auto& c : cases) {
    std::filesystem::remove(folder_->Path() + "/version_service.py.ports");
    Script service;
    ASSERT_TRUE(service.Start("version_service.py", folder_->Path(), {c.page, bodyFile}));
    SetServiceHost("127.0.0.1:" + std::to_string(service.ports[0]));
    char url[64] = {};
    EXPECT_EQ(api_.CheckVersion("04.60.1214", url, c.urlSize), c.result) << c.page;
    EXPECT_STREQ(url, c.url) << c.page;
  }
  // The fields go scrambled, never as they are.
  const std::string body = qeltest::ReadFileText(bodyFile);
  EXPECT_EQ(body.rfind("/cgi-cnv/cnv.exe\nCversion=", 0), 0u) << body;
  EXPECT_NE(body.find("&Cusername="), std::string::npos);
  EXPECT_NE(body.find("&Cpassword="), std::string::npos);
  EXPECT_EQ(body.find("04.60"), std::string::npos);
  EXPECT_EQ(body.find("VerifyStamp"), std::string::npos);
  // Nobody listens: a network failure.
  SetServiceHost("127.0.0.1:1");
  char url[16];
  EXPECT_EQ(api_.CheckVersion("04.60.1214", url, sizeof url), 3);
  SetServiceHost("");
  EXPECT_EQ(api_.CheckVersion("04.60.1214", url, sizeof url), 3);
}

}  // namespace
