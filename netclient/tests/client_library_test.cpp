// The client library loaded from the output folder: its exports, the broker
// across two processes, and the requests against the real qelns started on
// loopback with its own folders, registry and named-object namespace.
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "client_api.h"
#include "program_fixture.h"
#include "qeltest/peer_tool.h"
#include "win32/named.h"
#include "qeltest/ready.h"

namespace {

using namespace program_test;

constexpr const char* kPassword = "Netclient-1";

// A second process that runs the peer program; its standard input is a pipe
// whose end asks a host to stop.
struct Peer {
  pid_t pid = -1;
  int input = -1;
  FILE* output = nullptr;

  bool Start(const std::string& role) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return false;
    pid = fork();
    if (pid == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[1]);
      close(out[0]);
      execl(QEL_PEER, QEL_PEER, QEL_OUT_DIR, role.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    input = in[1];
    output = fdopen(out[0], "r");
    return pid > 0;
  }
  std::string Line() {
    char buffer[128] = {};
    if (output == nullptr || std::fgets(buffer, sizeof buffer, output) == nullptr) return std::string();
    std::string line = buffer;
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
  }
  void CloseInput() {
    if (input >= 0) close(input);
    input = -1;
  }
  int Wait() {
    CloseInput();
    int status = 0;
    waitpid(pid, &status, 0);
    if (output != nullptr) fclose(output);
    output = nullptr;
    return status;
  }
};

int ChannelNumber(void* channel) { return *static_cast<int*>(channel); }

class ClientLibraryTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    ASSERT_TRUE(api_.Load()) << dlerror();
  }
  void TearDown() override {
    api_.Unload();
    ProgramTest::TearDown();
  }
  ClientApi api_;
};

TEST_F(ClientLibraryTest, ExportsTheTwentyEightFunctionsAndNothingElse) {
  QEL_REQUIRE_TOOL("nm");
  qeltest::ToolRun run = qeltest::RunTool("nm -D --defined-only " +
                                          qeltest::ShellQuote(std::string(QEL_OUT_DIR) + "/libqelnc.so"));
  ASSERT_EQ(run.status, 0) << run.output;
  std::set<std::string> names;
  for (const std::string& line : Lines(run.output)) {
    const size_t space = line.rfind(' ');
    if (space != std::string::npos && line[space - 1] != 'A') names.insert(line.substr(space + 1));
  }
  // clang-format off
  const std::set<std::string> expected = {
      "QELNetStartService",     "QELNetStopService",      "QELNetGetIdProcessService", "QELNetGetJobsInTransferring",
      "QELNetOpenChannel",      "QELNetCloseChannel",     "QELNetGetStatus",           "QELNetSendJob",
      "QELNetSendStreamJob",    "QELNetSendStreamData",   "QELNetAbortStreamData",     "QELNetDeleteJob",
      "QELNetPriorityJob",      "QELNetServerSetup",      "QELNetEnumServers",         "QELNetGetServer",
      "QELNetEnumServersRegistry", "QELNetEnumJobs",      "QELNetEnumWriters",         "QELNetEnumUsersHosts",
      "QELNetEnumLogs",         "QELNetEnableWriter",     "QELNetUserManagement",      "QELNetGetUsermode",
      "QELNetGetLastError",     "QELNetSetLoginInfo",     "QELNetGetLoginInfo",        "QELNetCheckVersion"};
  // clang-format on
  EXPECT_EQ(expected.size(), 28u);
  EXPECT_EQ(names, expected);
}

TEST_F(ClientLibraryTest, WithoutABrokerNoChannelOpensAndRequestsFail) {
  EXPECT_EQ(api_.OpenChannel(), nullptr);
  EXPECT_EQ(api_.GetIdProcessService(), 0);
  EXPECT_EQ(api_.StopService(), -102);
  char buffer[480];
  int needed = -1, count = -1;
  EXPECT_EQ(api_.EnumJobs(nullptr, "127.0.0.1", 1, "", "", buffer, sizeof buffer, &needed, &count), -98);
  EXPECT_EQ(api_.GetStatus(nullptr, 256), -1000);
  EXPECT_EQ(api_.CloseChannel(nullptr), -109);
}

TEST_F(ClientLibraryTest, OneProcessHostsTheBrokerAndAnotherOpensItsChannels) {
  Peer host;
  ASSERT_TRUE(host.Start("host"));
  ASSERT_EQ(host.Line(), "start 0");
  EXPECT_EQ(api_.GetIdProcessService(), host.pid);
  EXPECT_EQ(api_.StartService(), -101);
  EXPECT_EQ(api_.StopService(), -103);
  void* channels[3];
  for (int i = 0; i < 3; ++i) {
    channels[i] = api_.OpenChannel();
    ASSERT_NE(channels[i], nullptr);
    EXPECT_EQ(ChannelNumber(channels[i]), i + 1);
  }
  // The blocks and events are private to the user.
  for (const char* name :
       {"QELNet-MClientComm-1", "QELNet-MClientComm-3", "QELNet-EClientRequest-2", "QELNet-Shared"}) {
    struct stat st {};
    ASSERT_EQ(stat(win32::NamedObjectPath(name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
  EXPECT_EQ(api_.GetStatus(channels[0], 12345), -1000);
  // A request of an unknown kind never reaches a server.
  EXPECT_EQ(api_.GetServer(channels[1], "", 0, nullptr, 0), -4);
  for (void* c : channels) EXPECT_EQ(api_.CloseChannel(c), 0);
  void* late = api_.OpenChannel();
  ASSERT_NE(late, nullptr);
  host.CloseInput();
  EXPECT_EQ(host.Line(), "stop 0");
  host.Wait();
  // Once stopped, every request answers -98 and the channel's objects are gone.
  char record[1272];
  EXPECT_EQ(api_.GetServer(late, "127.0.0.1", 1, record, sizeof record), -98);
  EXPECT_EQ(api_.CloseChannel(late), -98);
  struct stat st {};
  EXPECT_NE(stat(win32::NamedObjectPath("QELNet-MClientComm-4").c_str(), &st), 0);
  EXPECT_NE(stat(win32::NamedObjectPath("QELNet-EServerReady-0").c_str(), &st), 0);
}

// An opener the broker refuses takes the broker's answer as a granted opener
// does, so the broker serves the next opener at once instead of first waiting
// out its 5 s for the refused one. The broker is refused its next channel by
// an event that holds the name of that channel's block.
TEST_F(ClientLibraryTest, AfterARefusedOpenerTheNextIsServedWithoutTheBrokersWait) {
  // The broker's wait for an opener to take its answer.
  constexpr auto kBrokerWait = std::chrono::milliseconds(5000);
  Peer host;
  ASSERT_TRUE(host.Start("host"));
  ASSERT_EQ(host.Line(), "start 0");
  void* first = api_.OpenChannel();
  ASSERT_NE(first, nullptr);
  const int next = ChannelNumber(first) + 1;
  HANDLE held = CreateEvent(nullptr, TRUE, FALSE, ("QELNet-MClientComm-" + std::to_string(next)).c_str());
  ASSERT_NE(held, nullptr);
  const auto start = std::chrono::steady_clock::now();
  // Refused twice in a row while the name is held, then served once it is
  // free: all three before one wait of the broker could have run out.
  EXPECT_EQ(api_.OpenChannel(), nullptr);
  EXPECT_EQ(api_.OpenChannel(), nullptr);
  CloseHandle(held);
  void* second = api_.OpenChannel();
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(ChannelNumber(second), next);
  EXPECT_LT(elapsed, kBrokerWait);
  // The channel made after the refusals carries requests.
  EXPECT_EQ(api_.GetServer(second, "", 0, nullptr, 0), -4);
  EXPECT_EQ(api_.CloseChannel(second), 0);
  EXPECT_EQ(api_.CloseChannel(first), 0);
  host.CloseInput();
  EXPECT_EQ(host.Line(), "stop 0");
  host.Wait();
}

// A host is named in the shared state a moment before its broker has made
// its events; a process that opens a channel the moment it sees the host
// (as the desktop does once it has started the console) is served all the
// same.
TEST_F(ClientLibraryTest, AChannelOpenedTheMomentTheHostIsNamedIsServed) {
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Peer host;
    ASSERT_TRUE(host.Start("host"));
    // Spun, not slept: the moment between the naming and the events is
    // short, and the opening must come within it.
    const auto deadline = std::chrono::steady_clock::now() + qeltest::kReadyLimit;
    while (api_.GetIdProcessService() != host.pid && std::chrono::steady_clock::now() < deadline) {
    }
    ASSERT_EQ(api_.GetIdProcessService(), host.pid);
    void* channel = api_.OpenChannel();
    EXPECT_NE(channel, nullptr);
    if (channel != nullptr) {
      EXPECT_EQ(api_.CloseChannel(channel), 0);
    }
    EXPECT_EQ(host.Line(), "start 0");
    host.CloseInput();
    EXPECT_EQ(host.Line(), "stop 0");
    host.Wait();
  }
}

TEST_F(ClientLibraryTest, AKilledHostCountsAsNone) {
  Peer host;
  ASSERT_TRUE(host.Start("start"));
  ASSERT_EQ(host.Line(), "start 0");
  EXPECT_EQ(api_.StartService(), -101);
  kill(host.pid, SIGKILL);
  host.Wait();
  EXPECT_EQ(api_.GetIdProcessService(), 0);
  EXPECT_EQ(api_.StartService(), 0);
  EXPECT_EQ(api_.GetIdProcessService(), getpid());
  Peer other;
  ASSERT_TRUE(other.Start("stop"));
  EXPECT_EQ(other.Line(), "stop -103");
  other.Wait();
  EXPECT_EQ(api_.StopService(), 0);
  EXPECT_EQ(api_.StopService(), -102);
}

// ---- against the real server ---------------------------------------------------------

class ClientServerTest : public ClientLibraryTest {
 protected:
  void SetUp() override {
    ClientLibraryTest::SetUp();
    UseFreeServicePort();
    discoveryPort_ = FreePort(SOCK_DGRAM);
    SetText("InitialOperatorPassword", kPassword);
    auto environment = BaseEnvironment();
    environment["QEL_DISCOVERY_PORT"] = std::to_string(discoveryPort_);
    ServerEnvironment(environment);
    server_pid_ = Start({"-alone"}, environment, "", ServerLimits());
    ASSERT_TRUE(WaitForText(server_ + "/qelns.log", "Service ready"));
    setenv("QEL_DISCOVERY_ADDRESS", "127.0.0.1", 1);
    setenv("QEL_DISCOVERY_PORT", std::to_string(discoveryPort_).c_str(), 1);
    ASSERT_EQ(api_.StartService(), 0);
    channel_ = api_.OpenChannel();
    ASSERT_NE(channel_, nullptr);
  }
  void TearDown() override {
    if (channel_ != nullptr) {
      EXPECT_EQ(api_.CloseChannel(channel_), 0);
    }
    EXPECT_EQ(api_.StopService(), 0);
    unsetenv("QEL_DISCOVERY_ADDRESS");
    unsetenv("QEL_DISCOVERY_PORT");
    if (server_pid_ > 0) {
      auto environment = BaseEnvironment();
      EXPECT_EQ(Run({"-stop"}, environment), 0);
      EXPECT_EQ(Finish(server_pid_), 0);
    }
    ClientLibraryTest::TearDown();
  }

  // What a fixture adds to the server's environment before it starts.
  virtual void ServerEnvironment(std::map<std::string, std::string>& environment) { (void)environment; }
  // How the server is started beyond its environment.
  virtual Limits ServerLimits() { return {}; }

  std::string MakeIso(const std::string& name, size_t bytes) {
    std::string tree = root_ + "/tree-" + name;
    std::filesystem::create_directories(tree + "/docs");
    std::ofstream(tree + "/docs/readme.txt") << std::string(bytes, 'r');
    std::string iso = root_ + "/" + name + ".iso";
    qeltest::ToolRun run = qeltest::RunTool("xorriso -as mkisofs -quiet -V NETJOB -o " + qeltest::ShellQuote(iso) +
                                            " " + qeltest::ShellQuote(tree));
    EXPECT_EQ(run.status, 0) << run.output;
    return iso;
  }
  std::string JobFile(int number) {
    char name[64];
    std::snprintf(name, sizeof name, "/Tamix Work/Queue/JobImage-P1J%06d.cdi", number);
    return server_ + name;
  }
  static bool SameFile(const std::string& a, const std::string& b) {
    return qeltest::RunTool("cmp " + qeltest::ShellQuote(a) + " " + qeltest::ShellQuote(b)).status == 0;
  }
  int Send(const std::string& image, const char* name, int async) {
    return api_.SendJob(channel_, "127.0.0.1", servicePort_, "System", kPassword, image.c_str(), "", name, 1, 0, 0, 0,
                        async, 0, 0, 0);
  }

  WORD discoveryPort_ = 0;
  pid_t server_pid_ = -1;
  void* channel_ = nullptr;
};

TEST_F(ClientServerTest, SynchronousAndAsynchronousJobsArriveWhole) {
  QEL_REQUIRE_TOOL("xorriso");
  const std::string iso = MakeIso("job", 3 << 20);
  const int first = Send(iso, "First job", 0);
  ASSERT_GT(first, 0);
  EXPECT_TRUE(SameFile(iso, JobFile(first)));

  const int id = Send(iso, "Second job", 1);
  ASSERT_GT(id, 0);
  std::vector<int> statuses;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int status = api_.GetStatus(channel_, id);
  statuses.push_back(status);
  while ((status == -112 || (status >= 0 && status <= 100)) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    status = api_.GetStatus(channel_, id);
    if (status != statuses.back()) statuses.push_back(status);
  }
  EXPECT_EQ(statuses.front(), -112);
  EXPECT_EQ(status, first + 1 + 100);
  for (size_t i = 1; i + 1 < statuses.size(); ++i) {
    EXPECT_GE(statuses[i], 0);
    EXPECT_LE(statuses[i], 100);
  }
  EXPECT_TRUE(SameFile(iso, JobFile(first + 1)));

  // The job list: both jobs, decoded at the record's offsets.
  std::vector<uint8_t> records(2 * 240);
  int needed = 0, count = 0;
  EXPECT_EQ(api_.EnumJobs(channel_, "127.0.0.1", servicePort_, "System", kPassword, records.data(), 240, &needed,
                          &count),
            -99);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(needed, 480);
  ASSERT_EQ(api_.EnumJobs(channel_, "127.0.0.1", servicePort_, "System", kPassword, records.data(),
                          static_cast<int>(records.size()), &needed, &count),
            0);
  ASSERT_EQ(count, 2);
  uint32_t number = 0;
  uint64_t size = 0;
  std::memcpy(&number, records.data(), 4);
  std::memcpy(&size, records.data() + 24, 8);
  EXPECT_EQ(static_cast<int>(number), first);
  EXPECT_EQ(size, std::filesystem::file_size(iso));
  EXPECT_STREQ(reinterpret_cast<char*>(records.data() + 106), "First job");
  EXPECT_STREQ(reinterpret_cast<char*>(records.data() + 240 + 106), "Second job");
  EXPECT_STREQ(reinterpret_cast<char*>(records.data() + 207), "System");
  EXPECT_STREQ(reinterpret_cast<char*>(records.data() + 223), "127.0.0.1");
}

// Each request carries its own fields only: a forced delete followed by a
// priority change on the same channel sends the change of the job number
// alone, which the server carries out.
TEST_F(ClientServerTest, APriorityChangeAfterAForcedDeleteIsNotForced) {
  QEL_REQUIRE_TOOL("xorriso");
  const std::string iso = MakeIso("pair", 64 << 10);
  const int kept = Send(iso, "Kept", 0);
  const int gone = Send(iso, "Gone", 0);
  ASSERT_GT(kept, 0);
  ASSERT_GT(gone, 0);
  EXPECT_EQ(api_.DeleteJob(channel_, "127.0.0.1", servicePort_, "System", kPassword, gone, 1, 0), 0);
  EXPECT_EQ(api_.PriorityJob(channel_, "127.0.0.1", servicePort_, "System", kPassword, kept, 0), 0);
  std::vector<uint8_t> records(240);
  int needed = 0, count = 0;
  ASSERT_EQ(api_.EnumJobs(channel_, "127.0.0.1", servicePort_, "System", kPassword, records.data(),
                          static_cast<int>(records.size()), &needed, &count),
            0);
  ASSERT_EQ(count, 1);
  uint32_t number = 0;
  std::memcpy(&number, records.data(), 4);
  EXPECT_EQ(static_cast<int>(number), kept);
  char name[64];
  std::snprintf(name, sizeof name, "/Tamix Work/Queue/JobImage-P0J%06d.cdi", kept);
  EXPECT_TRUE(std::filesystem::exists(server_ + name)) << "the job's files carry its new priority";
}

TEST_F(ClientServerTest, AStreamedJobEndsWithTheServersVerdict) {
  QEL_REQUIRE_TOOL("xorriso");
  const std::string iso = MakeIso("stream", 1 << 20);
  std::ifstream in(iso, std::ios::binary);
  std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(api_.SendStreamJob(channel_, "127.0.0.1", servicePort_, "System", kPassword, "", "", "Streamed", 2, 0, 0, 0,
                               0, 0),
            -31);
  EXPECT_EQ(api_.GetJobsInTransferring(), 1);
  std::string tooLarge(1499997, 'x');
  EXPECT_EQ(api_.SendStreamData(channel_, tooLarge.data(), static_cast<int>(tooLarge.size())), -30);
  for (size_t at = 0; at < image.size(); at += 100000) {
    const size_t n = std::min<size_t>(100000, image.size() - at);
    ASSERT_EQ(api_.SendStreamData(channel_, image.data() + at, static_cast<int>(n)), -31);
  }
  EXPECT_EQ(api_.SendStreamData(channel_, nullptr, -1), 0);
  EXPECT_EQ(api_.SendStreamData(channel_, nullptr, -1), -5);
  EXPECT_EQ(api_.GetJobsInTransferring(), 0);
  EXPECT_TRUE(SameFile(iso, JobFile(1)));
}

TEST_F(ClientServerTest, LoginsAreCheckedByTheServer) {
  EXPECT_GT(api_.GetUsermode(channel_, "127.0.0.1", servicePort_, "System", kPassword), 0);
  EXPECT_EQ(api_.GetUsermode(channel_, "127.0.0.1", servicePort_, "System", "wrong"), 0);
  EXPECT_EQ(api_.SetLoginInfo("127.0.0.1", servicePort_, "System", "wrong"), -35);
  EXPECT_EQ(api_.SetLoginInfo("127.0.0.1", servicePort_, "", kPassword), -35);
  EXPECT_EQ(api_.SetLoginInfo("1234567890123456", servicePort_, "System", kPassword), -4);
  char user[16] = {}, password[16] = {};
  EXPECT_EQ(api_.GetLoginInfo("127.0.0.1", servicePort_, user, password), -35);
  EXPECT_EQ(api_.SetLoginInfo("localhost", servicePort_, "System", kPassword), 0);
  EXPECT_EQ(api_.GetLoginInfo("127.0.0.1", servicePort_, user, password), 0);
  EXPECT_STREQ(user, "System");
  EXPECT_STREQ(password, kPassword);
  // An unreachable server gives class 0.
  EXPECT_EQ(api_.GetUsermode(channel_, "127.0.0.1", FreeTcpPort(), "System", kPassword), 0);
}

// Only an operator changes the server's setup: the write of a user or a
// superuser comes back as the server's refusal (-100) and the setup read
// afterwards is the one from before; the operator's write of the same record
// goes through.
TEST_F(ClientServerTest, ASetupWriteOfANonOperatorFailsAndChangesNothing) {
  constexpr size_t kRecord = 5752, kMaxConn = 12, kServerName = 2207;
  auto read = [&] {
    std::vector<uint8_t> setup(kRecord);
    EXPECT_EQ(api_.ServerSetup(channel_, "127.0.0.1", servicePort_, "System", kPassword, setup.data(), 0), 0);
    return setup;
  };
  const std::vector<uint8_t> before = read();
  std::vector<uint8_t> changed = before;
  const uint32_t maxConn = 7;
  std::memcpy(changed.data() + kMaxConn, &maxConn, 4);
  std::memset(changed.data() + kServerName, 0, 51);
  std::strcpy(reinterpret_cast<char*>(changed.data() + kServerName), "Changed by a write");
  ASSERT_NE(changed, before);

  struct Account {
    const char* name;
    uint32_t accessClass;
  };
  for (const Account& account : {Account{"plainuser", 1}, Account{"superuser", 2}}) {
    SCOPED_TRACE(account.name);
    // A user record: kind 1 (user), operation 0 (add), the class, name, password.
    std::vector<uint8_t> user(96);
    const uint32_t head[3] = {1, 0, account.accessClass};
    std::memcpy(user.data(), head, sizeof head);
    std::strcpy(reinterpret_cast<char*>(user.data() + 64), account.name);
    std::strcpy(reinterpret_cast<char*>(user.data() + 80), "pw-account");
    ASSERT_EQ(api_.UserManagement(channel_, "127.0.0.1", servicePort_, "System", kPassword, user.data()), 0);
    ASSERT_EQ(api_.GetUsermode(channel_, "127.0.0.1", servicePort_, account.name, "pw-account"),
              static_cast<int>(account.accessClass));

    std::vector<uint8_t> attempt = changed;
    EXPECT_EQ(api_.ServerSetup(channel_, "127.0.0.1", servicePort_, account.name, "pw-account", attempt.data(), 1),
              -100);
    EXPECT_EQ(read(), before);
  }

  ASSERT_EQ(api_.ServerSetup(channel_, "127.0.0.1", servicePort_, "System", kPassword, changed.data(), 1), 0);
  const std::vector<uint8_t> after = read();
  uint32_t stored = 0;
  std::memcpy(&stored, after.data() + kMaxConn, 4);
  EXPECT_EQ(stored, maxConn);
  EXPECT_STREQ(reinterpret_cast<const char*>(after.data() + kServerName), "Changed by a write");
}

// The server with two emulated writers of one model.
class ClientWritersTest : public ClientServerTest {
 protected:
  void ServerEnvironment(std::map<std::string, std::string>& environment) override {
    const std::string drives = root_ + "/drives.ini";
    std::ofstream(drives) << "[A]\nVendor=QELEMU\nProduct=TWIN\nKind=CD-RW\n"
                             "[B]\nVendor=QELEMU\nProduct=TWIN\nKind=CD-RW\n";
    environment["QEL_EMULATED_DRIVES"] = drives;
  }
  // The enabled flag of each writer, in the server's order.
  std::vector<bool> Enabled() {
    constexpr size_t kWriterRecord = 196, kEnabled = 4;
    std::vector<uint8_t> buffer(8 * kWriterRecord);
    int needed = 0, count = 0;
    EXPECT_EQ(api_.EnumWriters(channel_, "127.0.0.1", servicePort_, "System", kPassword, buffer.data(),
                               static_cast<int>(buffer.size()), &needed, &count),
              0);
    std::vector<bool> enabled;
    for (int i = 0; i < count; ++i) {
      int32_t flag = 0;
      std::memcpy(&flag, buffer.data() + static_cast<size_t>(i) * kWriterRecord + kEnabled, 4);
      enabled.push_back(flag != 0);
    }
    return enabled;
  }
  // Adds a user of the given access class with the password "pw-account".
  void AddAccount(const char* name, uint32_t accessClass) {
    // A user record: kind 1 (user), operation 0 (add), the class, name, password.
    std::vector<uint8_t> user(96);
    const uint32_t head[3] = {1, 0, accessClass};
    std::memcpy(user.data(), head, sizeof head);
    std::strcpy(reinterpret_cast<char*>(user.data() + 64), name);
    std::strcpy(reinterpret_cast<char*>(user.data() + 80), "pw-account");
    ASSERT_EQ(api_.UserManagement(channel_, "127.0.0.1", servicePort_, "System", kPassword, user.data()), 0);
    ASSERT_EQ(api_.GetUsermode(channel_, "127.0.0.1", servicePort_, name, "pw-account"), static_cast<int>(accessClass));
  }
};

// Only an operator switches a writer: a user's or a superuser's request,
// to disable an enabled writer or to enable a disabled one, comes back as the
// server's refusal (-100) and the writers read afterwards are as before; the
// operator's requests switch the chosen writer and no other.
TEST_F(ClientWritersTest, ASwitchOfAWriterByANonOperatorFailsAndChangesNothing) {
  const char* const accounts[] = {"plainuser", "superuser"};
  AddAccount(accounts[0], 1);
  AddAccount(accounts[1], 2);
  ASSERT_EQ(Enabled(), (std::vector<bool>{true, true}));

  auto refused = [&](int enable, const std::vector<bool>& expected) {
    for (const char* account : accounts) {
      SCOPED_TRACE(std::string(account) + (enable != 0 ? " enables" : " disables"));
      EXPECT_EQ(api_.EnableWriter(channel_, "127.0.0.1", servicePort_, account, "pw-account", 1, enable), -100);
      EXPECT_EQ(Enabled(), expected);
    }
  };
  refused(0, {true, true});
  ASSERT_EQ(api_.EnableWriter(channel_, "127.0.0.1", servicePort_, "System", kPassword, 1, 0), 0);
  EXPECT_EQ(Enabled(), (std::vector<bool>{true, false}));
  refused(1, {true, false});
  ASSERT_EQ(api_.EnableWriter(channel_, "127.0.0.1", servicePort_, "System", kPassword, 1, 1), 0);
  EXPECT_EQ(Enabled(), (std::vector<bool>{true, true}));
}

TEST_F(ClientServerTest, DiscoveryFindsTheServerByBroadcastAndByAddress) {
  std::vector<uint8_t> record(1272);
  ASSERT_EQ(api_.GetServer(channel_, "127.0.0.1", servicePort_, record.data(), static_cast<int>(record.size())), 0);
  uint16_t port = 0;
  std::memcpy(&port, record.data(), 2);
  EXPECT_EQ(port, servicePort_);
  EXPECT_STREQ(reinterpret_cast<char*>(record.data() + 1066), "127.0.0.1");
  EXPECT_EQ(api_.GetServer(channel_, "127.0.0.1", servicePort_, record.data(), 1271), -99);
  EXPECT_EQ(api_.GetServer(channel_, "no-such-host.invalid", servicePort_, record.data(), 1272), -4);
  EXPECT_EQ(api_.GetServer(channel_, "127.0.0.1", FreeTcpPort(), record.data(), 1272), -5);

  int needed = -1, count = -1;
  std::vector<uint8_t> servers(10 * 1272);
  const auto before = std::chrono::steady_clock::now();
  int result = api_.EnumServers(channel_, servers.data(), static_cast<int>(servers.size()), &needed, &count, 1);
  EXPECT_EQ(result, 0);
  // Ten times the two half-second passes of the broadcast.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10));
  ASSERT_EQ(count, 1);
  EXPECT_EQ(needed, 1272);
  std::memcpy(&port, servers.data(), 2);
  EXPECT_EQ(port, servicePort_);
  EXPECT_EQ(api_.EnumServers(channel_, servers.data(), 100, &needed, &count, 1), -99);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(api_.EnumServers(channel_, servers.data(), static_cast<int>(servers.size()), &needed, &count, 0), -5);
}

}  // namespace

namespace {

// The server's work folder is a disk of 1 MB of its own.
class ClientFullDiskTest : public ClientServerTest {
 protected:
  void SetUp() override {
    if (!CanMountSmallDisk()) GTEST_SKIP() << "no private mount namespace for a small disk";
    ClientServerTest::SetUp();
  }
  Limits ServerLimits() override {
    Limits limits;
    limits.smallDisk = server_ + "/Tamix Work";
    limits.smallDiskKb = 1024;
    return limits;
  }
};

size_t Occurrences(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
  return count;
}

// An upload that fills the server's disk, sized and streamed: the server
// reads the rest of it, logs the full disk and refuses the job ("3Z"), so
// that the client learns that the job failed instead of failing to send
// into a closed connection. The space is given back: a small job goes
// through afterwards.
TEST_F(ClientFullDiskTest, AnUploadThatFillsTheServersDiskIsRefused) {
  QEL_REQUIRE_TOOL("xorriso");
  const std::string big = root_ + "/big.bin";
  std::ofstream(big, std::ios::binary) << std::string(3 << 20, 'b');
  const std::string messages = server_ + "/qelns_jobs.log";
  EXPECT_EQ(Send(big, "Too big", 0), -100);
  ASSERT_EQ(api_.SendStreamJob(channel_, "127.0.0.1", servicePort_, "System", kPassword, "", "", "Too big, streamed", 2,
                               0, 0, 0, 0, 0),
            -31);
  const std::string chunk(100000, 's');
  for (int i = 0; i < 30; ++i) {
    ASSERT_EQ(api_.SendStreamData(channel_, chunk.data(), static_cast<int>(chunk.size())), -31) << i;
  }
  EXPECT_EQ(api_.SendStreamData(channel_, nullptr, -1), -100);
  std::string text = qeltest::ReadFileText(messages);
  EXPECT_EQ(Occurrences(text, "Error receiving job: disk full [Job socket #"), 2u) << text;
  EXPECT_EQ(text.find("Connection interrupted"), std::string::npos) << text;
  EXPECT_EQ(text.find("Job received successfully"), std::string::npos) << text;

  const std::string small = MakeIso("small", 16 << 10);
  // (The disk is the server's own: its files are not seen from here.)
  const int number = Send(small, "Small", 0);
  EXPECT_GT(number, 0);
  EXPECT_NE(qeltest::ReadFileText(messages).find("Job received successfully [Job #" + std::to_string(number) + "]."),
            std::string::npos);
}

}  // namespace
