// The real program from the output folder: one instance per user, and a
// first instance that was killed does not keep the next one from starting.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "shell/profile_store.h"
#include "win32/named.h"
#include "win32/sync.h"

extern char** environ;

namespace {

class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/qelrkw-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    tmp = dir;
    std::ofstream(tmp + "/drives.ini") << "[CDRW]\nVendor=QELEMU\nProduct=CDRW-1\nKind=CD-RW\n";
    // The program and this test meet in one namespace of named objects.
    ns = "qelrkw-" + std::to_string(getpid()) + "-";
    env = {"QT_QPA_PLATFORM=offscreen",
           "QEL_REGISTRY_DIR=" + tmp + "/registry",
           "XDG_DATA_HOME=" + tmp + "/data",
           "XDG_RUNTIME_DIR=" + tmp,
           "HOME=" + tmp,
           "QEL_OBJECT_NAMESPACE=" + ns,
           "QEL_EMULATED_DRIVES=" + tmp + "/drives.ini"};
    if (const char* path = getenv("PATH")) env.push_back(std::string("PATH=") + path);
    // A sanitizer build's program reports, and stops, as the tests do.
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"})
      if (const char* value = getenv(name)) env.push_back(std::string(name) + "=" + value);
    setenv("QEL_OBJECT_NAMESPACE", ns.c_str(), 1);
    // The program's profile leaves out the network scan and the broadcast
    // discovery of recorders, so that it stays off the machine's network
    // (other tests run servers there at the same time).
    std::string before = getenv("QEL_REGISTRY_DIR") ? getenv("QEL_REGISTRY_DIR") : "";
    setenv("QEL_REGISTRY_DIR", (tmp + "/registry").c_str(), 1);
    CRegistryProfile("Software\\Tamix\\Spinvault").WriteInt("Settings", "Defaults", 0xD000081 & ~0x4000000);
    if (before.empty()) unsetenv("QEL_REGISTRY_DIR");
    else setenv("QEL_REGISTRY_DIR", before.c_str(), 1);
  }
  void TearDown() override {
    for (pid_t p : started)
      if (p > 0 && ::kill(p, 0) == 0) {
        ::kill(p, SIGKILL);
        ::waitpid(p, nullptr, 0);
      }
    std::error_code ec;
    std::filesystem::remove_all(tmp, ec);
  }

  pid_t Launch() {
    std::string program = std::string(QEL_OUT_DIR) + "/rkw";
    std::vector<char*> argv{program.data(), const_cast<char*>("-nologo"), nullptr};
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
    started.push_back(pid);
    return pid;
  }

  // Whether the program's single-instance object exists now.
  static bool InstanceRunning() {
    HANDLE h = OpenMutex(SYNCHRONIZE, FALSE, "OnlyOneSpinvaultInstance");
    if (!h) return false;
    CloseHandle(h);
    return true;
  }
  static bool WaitFor(const std::function<bool()>& cond, int seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
      if (cond()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return cond();
  }
  // Exit status of a process that ends within the time, else -1.
  static int WaitExit(pid_t pid, int seconds) {
    int status = 0;
    bool ended = WaitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, seconds);
    return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string tmp, ns;
  std::vector<std::string> env;
  std::vector<pid_t> started;
};

TEST_F(Program, ASecondStartEndsAtOnceAndAKilledFirstDoesNotBlock) {
  pid_t first = Launch();
  ASSERT_GT(first, 0);
  ASSERT_TRUE(WaitFor(InstanceRunning, 30)) << "the first instance did not come up";
  // It stays up (it waits for the user at the new-project chooser).
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(::waitpid(first, nullptr, WNOHANG), 0);

  pid_t second = Launch();
  EXPECT_EQ(WaitExit(second, 20), 0);
  EXPECT_EQ(::waitpid(first, nullptr, WNOHANG), 0) << "the first instance must keep running";

  ::kill(first, SIGKILL);
  ::waitpid(first, nullptr, 0);
  pid_t third = Launch();
  ASSERT_GT(third, 0);
  // The third one is not turned away: it is still running after the time
  // the second one needed to end.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_EQ(::waitpid(third, nullptr, WNOHANG), 0);
  EXPECT_TRUE(InstanceRunning());
}

}  // namespace
