// The real qelsrvc program from the output folder, offscreen: it hosts the
// client library's broker for the other processes of the user, later
// starts hand over to it, and "-k" closes it only when the toolkit started
// it and nothing is being sent.
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "devices/device_mgr.h"
#include "local_server.h"
#include "qeltest/peer_tool.h"
#include "service/service.h"
#include "program_fixture.h"
#include "qeltest/ready.h"
#include "tests/client_api.h"
#include "win32/named.h"

extern char** environ;

namespace {

constexpr const char* kPassword = "Console-7";

class ConsoleProgramTest : public program_test::ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    ASSERT_TRUE(api_.Load());
  }
  void TearDown() override {
    for (pid_t pid : consoles_) {
      if (pid > 0 && kill(pid, 0) == 0) kill(pid, SIGKILL);
      if (pid > 0) waitpid(pid, nullptr, 0);
    }
    api_.Unload();
    if (server_pid_ > 0) {
      Run({"-stop"}, BaseEnvironment());
      Finish(server_pid_);
    }
    ProgramTest::TearDown();
  }

  std::map<std::string, std::string> ConsoleEnvironment() {
    auto environment = BaseEnvironment();
    environment["QT_QPA_PLATFORM"] = "offscreen";
    return environment;
  }

  // Starts the console with the arguments, as the desktop or the toolkit
  // would: by its absolute path, without a shell.
  pid_t StartConsole(const std::vector<std::string>& arguments) {
    std::string program = std::string(QEL_OUT_DIR) + "/qelsrvc";
    std::vector<std::string> all{program};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<std::string> env;
    auto environment = ConsoleEnvironment();
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry = *e;
      if (environment.count(entry.substr(0, entry.find('='))) == 0) env.push_back(entry);
    }
    for (const auto& [name, value] : environment)
      if (!value.empty()) env.push_back(name + "=" + value);
    std::vector<char*> argv, envp;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
    consoles_.push_back(pid);
    return pid;
  }

  static bool WaitUntil(const std::function<bool()>& condition) {
    auto deadline = std::chrono::steady_clock::now() + qeltest::kReadyLimit;
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  static bool Alive(pid_t pid) {
    int status = 0;
    return waitpid(pid, &status, WNOHANG) == 0;
  }

  // The console's shared values: instance, started by the toolkit, jobs in
  // transfer.
  static int SharedValue(int index) {
    HANDLE mapping = OpenFileMapping(FILE_MAP_ALL_ACCESS, FALSE, "QELSRVC-Shared");
    if (!mapping) return -1;
    auto* view = static_cast<int32_t*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 16));
    int value = view ? view[index] : -1;
    if (view) UnmapViewOfFile(view);
    CloseHandle(mapping);
    return value;
  }

  ClientApi api_;
  std::vector<pid_t> consoles_;
  pid_t server_pid_ = -1;
};

TEST_F(ConsoleProgramTest, HostsTheBrokerAndHandsLaterStartsOver) {
  UseFreeServicePort();
  SetText("InitialOperatorPassword", kPassword);
  server_pid_ = Start({"-alone"}, BaseEnvironment());
  ASSERT_TRUE(WaitForText(server_ + "/qelns.log", "Service ready"));

  pid_t console = StartConsole({"-b", "-i"});
  ASSERT_TRUE(WaitUntil([&] { return api_.GetIdProcessService() == console; }));
  EXPECT_EQ(SharedValue(0), 1);
  EXPECT_EQ(SharedValue(1), 1);
  // This process is not the host: its requests go through the console.
  EXPECT_EQ(api_.StartService(), -101);
  void* channel = api_.OpenChannel();
  ASSERT_NE(channel, nullptr);
  QEL_REQUIRE_TOOL("xorriso");
  const std::string image = qeltest::MakeIsoImage(root_, "job", 32 * 2048);
  ASSERT_FALSE(image.empty());
  EXPECT_GT(api_.SendJob(channel, "127.0.0.1", servicePort_, "System", kPassword, image.c_str(), "", "Via console", 1,
                         0, 0, 0, 0, 0, 0, 0),
            0);
  api_.CloseChannel(channel);

  // A later start without "-b" hands over and clears the toolkit's flag, so
  // that "-k" leaves the console running.
  pid_t second = StartConsole({"-i"});
  EXPECT_EQ(Finish(second), 0);
  EXPECT_EQ(SharedValue(1), 0);
  EXPECT_EQ(Finish(StartConsole({"-k"})), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(Alive(console));
  EXPECT_EQ(api_.GetIdProcessService(), console);
  kill(console, SIGTERM);
  EXPECT_EQ(Finish(console), 0);
  EXPECT_EQ(api_.GetIdProcessService(), 0);
}

TEST_F(ConsoleProgramTest, TheToolkitStartsAndEndsTheConsoleByItsCommandLines) {
  // The toolkit's command lines name the console beside the library.
  const struct {
    BOOL start, background;
    const char* tail;
  } lines[] = {{TRUE, TRUE, " -b -i"}, {FALSE, FALSE, " -k"}};
  std::vector<std::vector<std::string>> arguments;
  for (const auto& l : lines) {
    std::string line = static_cast<LPCSTR>(CCdxDeviceMgr::NetServiceCommandLine(l.start, l.background));
    std::string quoted = "\"" + std::string(QEL_OUT_DIR) + "/qelsrvc\"";
    ASSERT_EQ(line, quoted + l.tail);
    std::vector<std::string> args;
    std::string tail = l.tail;
    for (size_t at = 1; at < tail.size();) {
      size_t next = tail.find(' ', at);
      args.push_back(tail.substr(at, next == std::string::npos ? std::string::npos : next - at));
      at = next == std::string::npos ? tail.size() : next + 1;
    }
    arguments.push_back(args);
  }
  pid_t console = StartConsole(arguments[0]);
  ASSERT_TRUE(WaitUntil([&] { return api_.GetIdProcessService() == console; }));
  EXPECT_EQ(Finish(StartConsole(arguments[1])), 0);
  EXPECT_EQ(Finish(console), 0);
  EXPECT_EQ(api_.GetIdProcessService(), 0);
  // A start without a running console, with "-k", does nothing and ends.
  EXPECT_EQ(Finish(StartConsole({"-k"})), 0);
}

}  // namespace

namespace {

// The local server's state: the systemd unit's, read through a recording
// systemctl that answers "is-active" with what the test wrote; without a
// service manager, a qelns process found in /proc.
class LocalServerTest : public program_test::ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    program_ = std::string(QEL_OUT_DIR) + "/qelns";
    stateFile_ = root_ + "/unit-state";
    fake_ = root_ + "/fake-systemctl";
    std::ofstream(fake_) << "#!/bin/sh\necho \"$*\" >> '" << calls_ << "'\nif [ \"$1\" = is-active ]; then cat '"
                         << stateFile_ << "'; fi\nexit 0\n";
    chmod(fake_.c_str(), 0755);
  }
  void TearDown() override {
    unsetenv("QEL_SYSTEMCTL");
    unsetenv("QEL_SYSTEMD_UNIT_DIR");
    unsetenv("QEL_SYSTEMD_RUNTIME_DIR");
    ProgramTest::TearDown();
  }
  void UseFakeSystemd() {
    setenv("QEL_SYSTEMCTL", fake_.c_str(), 1);
    setenv("QEL_SYSTEMD_UNIT_DIR", units_.c_str(), 1);
    setenv("QEL_SYSTEMD_RUNTIME_DIR", (root_ + "/run").c_str(), 1);
  }
  std::string program_, stateFile_, fake_;
};

TEST_F(LocalServerTest, StateIsTheUnitsWithAServiceManager) {
  UseFakeSystemd();
  std::ofstream(stateFile_) << "inactive\n";
  // No unit yet: stopped.
  EXPECT_EQ(console::LocalServerState(program_), 1);
  SC_HANDLE manager = OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(manager, nullptr);
  SC_HANDLE service = CreateService(manager, console::kServerServiceName, console::kServerServiceName,
                                    SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                                    SERVICE_ERROR_NORMAL, program_.c_str(), nullptr, nullptr, nullptr, nullptr,
                                    nullptr);
  ASSERT_NE(service, nullptr);
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  const struct {
    const char* unit;
    int state;
  } cases[] = {{"active", 4}, {"inactive", 1}, {"failed", 1}, {"activating", 2}, {"deactivating", 3}};
  for (const auto& c : cases) {
    std::ofstream(stateFile_) << c.unit << "\n";
    EXPECT_EQ(console::LocalServerState(program_), c.state) << c.unit;
  }
  // The server program missing: stopped, whatever the unit says.
  std::ofstream(stateFile_) << "active\n";
  EXPECT_EQ(console::LocalServerState(root_ + "/no-such-qelns"), 1);
  // Stop only: the unit is stopped, nothing is removed.
  EXPECT_EQ(console::StopServer(program_, 0), "");
  EXPECT_NE(ReadText(calls_).find("stop tamix-foundation-class-network-server.service"), std::string::npos)
      << ReadText(calls_);
}

TEST_F(LocalServerTest, WithoutAServiceManagerARunningQelnsIsFoundByItsPath) {
  if (win32::ServiceManagerAvailable()) GTEST_SKIP() << "this machine runs systemd";
  UseFreeServicePort();
  pid_t server = Start({"-alone"}, BaseEnvironment());
  ASSERT_TRUE(WaitForText(server_ + "/qelns.log", "Service ready"));
  EXPECT_EQ(console::LocalServerState(program_), 4);
  // A program file of the same name elsewhere, which no process runs, is
  // not the server. (Other tests may run the output folder's qelns at the
  // same time, so its stopped state is not checked here.)
  std::string other = root_ + "/qelns";
  std::ofstream(other) << "#!/bin/sh\n";
  chmod(other.c_str(), 0755);
  EXPECT_EQ(console::LocalServerState(other), 1);
  ASSERT_EQ(Run({"-stop"}, BaseEnvironment()), 0);
  ASSERT_EQ(Finish(server), 0);
}

}  // namespace
