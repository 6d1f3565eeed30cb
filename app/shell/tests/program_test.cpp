// The real program from the output folder: one instance per user, and a
// first instance that was killed does not keep the next one from starting.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qeltest/ready.h"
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
  // Exit status of a process that ends within the readiness limit, else -1.
  static int WaitExit(pid_t pid) {
    int status = 0;
    bool ended = qeltest::WaitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; });
    return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  static bool Running(pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) == 0; }

  std::string tmp, ns;
  std::vector<std::string> env;
  std::vector<pid_t> started;
};

TEST_F(Program, ASecondStartEndsAtOnceAndAKilledFirstDoesNotBlock) {
  pid_t first = Launch();
  ASSERT_GT(first, 0);
  ASSERT_TRUE(qeltest::WaitUntil(InstanceRunning, first)) << "the first instance did not come up";

  // A second start ends by itself, and the first keeps running (it waits
  // for the user at the new-project chooser).
  pid_t second = Launch();
  ASSERT_GT(second, 0);
  EXPECT_EQ(WaitExit(second), 0);
  EXPECT_TRUE(Running(first)) << "the first instance must keep running";

  // The object of a killed instance goes with it.
  ::kill(first, SIGKILL);
  ::waitpid(first, nullptr, 0);
  EXPECT_FALSE(InstanceRunning());

  // So the next start is the instance: the object it holds appears while it
  // runs (no other process of this namespace lives), and a fourth start is
  // turned away by it.
  pid_t third = Launch();
  ASSERT_GT(third, 0);
  ASSERT_TRUE(qeltest::WaitUntil(InstanceRunning, third)) << "the third start did not become the instance";
  EXPECT_TRUE(Running(third));
  pid_t fourth = Launch();
  ASSERT_GT(fourth, 0);
  EXPECT_EQ(WaitExit(fourth), 0);
  EXPECT_TRUE(Running(third)) << "the third instance must keep running";
}

}  // namespace
