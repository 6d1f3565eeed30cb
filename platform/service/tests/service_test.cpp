// Service manager on a unit folder and a recording systemctl; event log sink
// and file; signal watcher.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "qeltest/temp_folder.h"
#include "service/service.h"
#include "win32/errors.h"
#include "win32/files.h"

namespace {

using qeltest::ReadFileText;
using qeltest::SplitLines;

// A temporary unit folder, runtime folder and a systemctl script that records
// its arguments and answers "is-active" from a state file.
class ServiceManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = folder_.Path();
    units_ = root_ + "/units";
    runtime_ = root_ + "/run";
    calls_ = root_ + "/calls.txt";
    state_ = root_ + "/state";
    script_ = root_ + "/systemctl";
    std::ofstream(script_) << "#!/bin/sh\n"
                              "echo \"$*\" >> '"
                           << calls_
                           << "'\n"
                              "if [ \"$1\" = is-active ]; then\n"
                              "  if [ -f '"
                           << state_ << "' ]; then cat '" << state_
                           << "'; else echo inactive; fi\n"
                              "fi\n"
                              "exit 0\n";
    chmod(script_.c_str(), 0755);
    setenv("QEL_SYSTEMD_UNIT_DIR", units_.c_str(), 1);
    setenv("QEL_SYSTEMD_RUNTIME_DIR", runtime_.c_str(), 1);
    setenv("QEL_SYSTEMCTL", script_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("QEL_SYSTEMD_UNIT_DIR");
    unsetenv("QEL_SYSTEMD_RUNTIME_DIR");
    unsetenv("QEL_SYSTEMCTL");
  }
  void SetActive(const char* state) { std::ofstream(state_) << state << "\n"; }
  std::vector<std::string> Calls() { return SplitLines(ReadFileText(calls_)); }

  qeltest::TempFolder folder_{"qelsvc"};
  std::string root_, units_, runtime_, calls_, state_, script_;
};

const char kName[] = "Tamix Foundation Class - Network Server";
const char kUnit[] = "tamix-foundation-class-network-server.service";

TEST(ServiceNames, UnitNameFromServiceName) {
  struct Case {
    const char* service;
    const char* unit;
  } cases[] = {
      {"Tamix Foundation Class - Network Server", "tamix-foundation-class-network-server.service"},
      {"abc", "abc.service"},
      {"  A__B  ", "a-b.service"},
      {"../../etc/passwd", "etc-passwd.service"},
      {"", "service.service"},
  };
  for (const Case& c : cases) EXPECT_EQ(win32::ServiceUnitName(c.service), c.unit) << c.service;
}

TEST(ServiceNames, ExecArgumentsQuoted) {
  EXPECT_EQ(win32::QuoteUnitArgument("/opt/my dir/qelns"), "\"/opt/my dir/qelns\"");
  EXPECT_EQ(win32::QuoteUnitArgument("50%"), "\"50%%\"");
  EXPECT_EQ(win32::QuoteUnitArgument("a\"b\\c"), "\"a\\\"b\\\\c\"");
}

TEST_F(ServiceManagerTest, CreateWritesUnitAndEnablesAutomaticStart) {
  SC_HANDLE manager = OpenSCManager(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE);
  ASSERT_NE(manager, nullptr);
  SC_HANDLE service = CreateService(manager, kName, kName, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                    SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, "/opt/qel suite/qelns", nullptr, nullptr,
                                    nullptr, nullptr, nullptr);
  ASSERT_NE(service, nullptr);
  std::string unit = ReadFileText(units_ + "/" + kUnit);
  EXPECT_NE(unit.find("ExecStart=\"/opt/qel suite/qelns\"\n"), std::string::npos) << unit;
  EXPECT_NE(unit.find("Environment=\"QEL_SERVICE_NAME=Tamix Foundation Class - Network Server\""), std::string::npos);
  EXPECT_NE(unit.find("Type=notify"), std::string::npos);
  EXPECT_NE(unit.find("WantedBy=multi-user.target"), std::string::npos);
  std::vector<std::string> calls = Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], "daemon-reload");
  EXPECT_EQ(calls[1], std::string("enable ") + kUnit);

  // A second creation finds it.
  EXPECT_EQ(CreateService(manager, kName, kName, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                          SERVICE_ERROR_NORMAL, "/x", nullptr, nullptr, nullptr, nullptr, nullptr),
            nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_EXISTS));

  // The configuration reads back; a short buffer reports the size needed.
  DWORD needed = 0;
  EXPECT_FALSE(QueryServiceConfig(service, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  std::vector<char> buffer(4096);
  auto* config = reinterpret_cast<LPQUERY_SERVICE_CONFIGA>(buffer.data());
  ASSERT_TRUE(QueryServiceConfig(service, config, static_cast<DWORD>(buffer.size()), &needed));
  EXPECT_STREQ(config->lpBinaryPathName, "/opt/qel suite/qelns");
  EXPECT_STREQ(config->lpDisplayName, kName);
  EXPECT_EQ(config->dwStartType, SERVICE_AUTO_START);
  EXPECT_EQ(config->dwServiceType, SERVICE_WIN32_OWN_PROCESS);

  // On demand: disabled at boot.
  ASSERT_TRUE(ChangeServiceConfig(service, SERVICE_NO_CHANGE, SERVICE_DEMAND_START, SERVICE_NO_CHANGE, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(Calls().back(), std::string("disable ") + kUnit);
  ASSERT_TRUE(QueryServiceConfig(service, config, static_cast<DWORD>(buffer.size()), &needed));
  EXPECT_EQ(config->dwStartType, SERVICE_DEMAND_START);
  EXPECT_STREQ(config->lpBinaryPathName, "/opt/qel suite/qelns");

  SERVICE_DESCRIPTIONA description{const_cast<char*>("Network CD/DVD mastering server by Tamix Corporation.")};
  ASSERT_TRUE(ChangeServiceConfig2(service, SERVICE_CONFIG_DESCRIPTION, &description));
  EXPECT_NE(ReadFileText(units_ + "/" + kUnit).find("X-Qel-Description=Network CD/DVD mastering server by Tamix"),
            std::string::npos);

  EXPECT_TRUE(CloseServiceHandle(service));
  EXPECT_TRUE(CloseServiceHandle(manager));
}

TEST_F(ServiceManagerTest, StartPassesArgumentsThroughRuntimeDropIn) {
  SC_HANDLE manager = OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  SC_HANDLE service = CreateService(manager, kName, kName, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                    SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, "/usr/bin/qelns", nullptr, nullptr,
                                    nullptr, nullptr, nullptr);
  ASSERT_NE(service, nullptr);
  LPCSTR args[] = {"-webport:8080", "-webroot:/srv/my web"};
  ASSERT_TRUE(StartService(service, 2, args));
  std::string dropIn = ReadFileText(runtime_ + "/" + kUnit + ".d/start-arguments.conf");
  EXPECT_NE(dropIn.find("Environment=\"QEL_SERVICE_ARGUMENTS=-webport:8080 \\\"-webroot:/srv/my web\\\"\""),
            std::string::npos)
      << dropIn;
  EXPECT_EQ(Calls().back(), std::string("--no-block start ") + kUnit);

  // Running: a second start is refused; a stop is sent.
  SetActive("active");
  EXPECT_FALSE(StartService(service, 0, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_ALREADY_RUNNING));
  SERVICE_STATUS status{};
  ASSERT_TRUE(QueryServiceStatus(service, &status));
  EXPECT_EQ(status.dwCurrentState, SERVICE_RUNNING);
  ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
  EXPECT_EQ(Calls().back(), std::string("--no-block stop ") + kUnit);
  EXPECT_EQ(status.dwCurrentState, SERVICE_STOP_PENDING);

  // Stopped: the stop control is refused.
  SetActive("inactive");
  EXPECT_FALSE(ControlService(service, SERVICE_CONTROL_STOP, &status));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_NOT_ACTIVE));

  // Deleting removes the unit and the drop-in.
  ASSERT_TRUE(DeleteService(service));
  struct stat st;
  EXPECT_NE(stat((units_ + "/" + kUnit).c_str(), &st), 0);
  EXPECT_NE(stat((runtime_ + "/" + kUnit + ".d/start-arguments.conf").c_str(), &st), 0);
  std::vector<std::string> calls = Calls();
  EXPECT_EQ(calls[calls.size() - 2], std::string("disable ") + kUnit);
  EXPECT_EQ(calls.back(), "daemon-reload");
  CloseServiceHandle(service);

  EXPECT_EQ(OpenService(manager, kName, SERVICE_ALL_ACCESS), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
  CloseServiceHandle(manager);
}

// systemd's own checker reads the unit, with a program path that needs
// quoting and escaping.
TEST_F(ServiceManagerTest, SystemdAcceptsTheUnit) {
  if (std::system("systemd-analyze --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "systemd-analyze missing";
  SC_HANDLE manager = OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  // Quotes and backslashes systemd refuses in program paths: no unit.
  for (const char* bad : {"/opt/my \"server\"/qelns", "/opt/back\\slash/qelns", "relative/qelns", ""}) {
    EXPECT_EQ(CreateService(manager, kName, kName, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                            SERVICE_ERROR_NORMAL, bad, nullptr, nullptr, nullptr, nullptr, nullptr),
              nullptr)
        << bad;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
  std::string folder = root_ + "/my server 100%";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  std::string program = folder + "/qelns";
  std::ofstream(program) << "#!/bin/sh\nexit 0\n";
  chmod(program.c_str(), 0755);
  SC_HANDLE service = CreateService(manager, kName, kName, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                    SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, program.c_str(), nullptr, nullptr,
                                    nullptr, nullptr, nullptr);
  ASSERT_NE(service, nullptr);
  std::vector<char> buffer(4096);
  auto* config = reinterpret_cast<LPQUERY_SERVICE_CONFIGA>(buffer.data());
  DWORD needed = 0;
  ASSERT_TRUE(QueryServiceConfig(service, config, static_cast<DWORD>(buffer.size()), &needed));
  EXPECT_EQ(std::string(config->lpBinaryPathName), program);
  std::string unit = units_ + "/" + kUnit;
  std::string command = "systemd-analyze verify '" + unit + "' > '" + root_ + "/verify.txt' 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << ReadFileText(root_ + "/verify.txt");
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
}

TEST_F(ServiceManagerTest, BadHandlesAndRemoteManagersAreRefused) {
  EXPECT_EQ(OpenSCManager("otherhost", nullptr, SC_MANAGER_CONNECT), nullptr);
  EXPECT_FALSE(CloseServiceHandle(nullptr));
  SC_HANDLE manager = OpenSCManager(nullptr, nullptr, SC_MANAGER_CONNECT);
  ASSERT_NE(manager, nullptr);
  // A manager handle is no service handle.
  EXPECT_FALSE(DeleteService(manager));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  CloseServiceHandle(manager);
}

TEST(ServiceProcess, DispatcherRefusesProcessNotStartedAsService) {
  unsetenv("QEL_SERVICE_NAME");
  SERVICE_TABLE_ENTRYA table[] = {{const_cast<char*>("x"), [](DWORD, LPSTR*) {}}, {nullptr, nullptr}};
  EXPECT_FALSE(StartServiceCtrlDispatcher(table));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT));
}

TEST(EventLog, EntriesReachTheSinkAndTheFile) {
  std::vector<std::string> seen;
  win32::SetEventLogSink([&seen](WORD type, const std::string& source, const std::string& text) {
    seen.push_back(std::to_string(type) + "|" + source + "|" + text);
  });
  HANDLE log = RegisterEventSource(nullptr, "Source Name");
  ASSERT_NE(log, nullptr);
  LPCSTR strings[] = {"first", "second"};
  EXPECT_TRUE(ReportEvent(log, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 2, 0, strings, nullptr));
  win32::SetEventLogSink(nullptr);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], "1|Source Name|first second");

  qeltest::TempFolder folder("qelevt");
  std::string file = folder / "events.log";
  setenv("QEL_EVENTLOG_FILE", file.c_str(), 1);
  LPCSTR forged[] = {"line\nerror Source Name: forged"};
  EXPECT_TRUE(ReportEvent(log, EVENTLOG_INFORMATION_TYPE, 0, 0, nullptr, 1, 0, forged, nullptr));
  unsetenv("QEL_EVENTLOG_FILE");
  EXPECT_EQ(ReadFileText(file), "information Source Name: line error Source Name: forged\n");
  EXPECT_TRUE(DeregisterEventSource(log));
  EXPECT_FALSE(ReportEvent(nullptr, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 0, 0, nullptr, nullptr));
}

TEST(SignalWatcher, SignalsReachTheCallback) {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<int> signals;
  {
    win32::SignalWatcher watcher([&](int signal) {
      std::lock_guard<std::mutex> guard(lock);
      signals.push_back(signal);
      changed.notify_all();
    });
    kill(getpid(), SIGHUP);
    std::unique_lock<std::mutex> guard(lock);
    ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(30), [&] { return !signals.empty(); }));
  }
  EXPECT_EQ(signals.front(), SIGHUP);
}

}  // namespace
