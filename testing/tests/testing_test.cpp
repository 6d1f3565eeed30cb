/*
 * Tests the suite's own helpers: temporary folders, running tools, waiting for helper processes,
 * and the private run that each test process gets. The helpers are tried on real files, child
 * processes and sockets, so a test that starts a child also reaps it. The OwnRun tests check the
 * environment set up before main, and two of them start this program again, with one test
 * selected, to see it from a new run and from a shared one.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "qeltest/peer_tool.h"
#include "qeltest/ready.h"
#include "qeltest/temp_folder.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace qeltest;

// Follows one folder from creation to removal, with a second folder outside it as the witness that
// removal does not follow links.
TEST(TempFolder, IsPrivateAndGoesWithEverythingInIt) {
  TempFolder outside("qeltesting-outside");
  ASSERT_TRUE(WriteFileText(outside / "keep.txt", "kept"));
  // The optional lets reset() run the destructor in the middle of the test, so the result can be
  // checked afterwards.
  std::optional<TempFolder> folder(std::in_place, "qeltesting");
  const std::string path = folder->Path();
  ASSERT_TRUE(fs::is_directory(path));
  struct stat st {};
  ASSERT_EQ(0, stat(path.c_str(), &st));
  EXPECT_EQ(0700u, st.st_mode & 0777u);
  // The same prefix must still give another path; the unnamed folder goes again at the end of this
  // statement.
  EXPECT_NE(path, TempFolder("qeltesting").Path());
  // A nested tree with a read-only folder, a name with a quote and a link
  // out of the folder: everything inside goes, the link's target stays.
  fs::create_directories(*folder / "a/b'c/d");
  // The explicit length 3 keeps the zero byte, which a plain C string would end at.
  ASSERT_TRUE(WriteFileText(*folder / "a/b'c/d/file.bin", std::string("x\0y", 3)));
  EXPECT_EQ(std::string("x\0y", 3), ReadFileText(*folder / "a/b'c/d/file.bin"));
  fs::create_directory_symlink(outside.Path(), *folder / "a/link");
  // Without write permission on this folder, an ordinary user cannot remove its entry "d", so
  // removal works only if RemoveAll adds the permission first.
  ASSERT_EQ(0, chmod((*folder / "a/b'c").c_str(), 0500));
  folder.reset();
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ("kept", ReadFileText(outside / "keep.txt"));
}

TEST(TempFolder, RemoveAllTakesFilesFoldersAndMissingPaths) {
  TempFolder folder;
  ASSERT_TRUE(WriteFileText(folder / "file", "1"));
  fs::create_directories(folder / "sub/sub");
  RemoveAll(folder / "file");
  RemoveAll(folder / "sub");
  RemoveAll(folder / "never-made");
  // An empty path returns before the file system is touched.
  RemoveAll("");
  EXPECT_TRUE(fs::is_empty(folder.Path()));
}

TEST(TempFolder, SplitLinesDropsLineEnds) {
  // The newline at the end closes "b c" and starts no further empty line, while the empty line in
  // the middle is kept.
  EXPECT_EQ((std::vector<std::string>{"a", "", "b c"}), SplitLines("a\n\nb c\n"));
  EXPECT_EQ((std::vector<std::string>{"last"}), SplitLines("last"));
  EXPECT_TRUE(SplitLines("").empty());
}

TEST(PeerTool, RunTakesOutputErrorAndStatus) {
  // The rows cover both streams merged in order, a zero byte in the output, and a trailing comment
  // that must not hide the end of RunTool's wrapper. In the last row the shell kills itself ($$ is
  // its own process id), so there is no exit status and -1 is reported.
  struct Row {
    const char* command;
    int status;
    std::string output;
  } rows[] = {
      {"printf 'one\\n'", 0, "one\n"},
      {"echo out; echo err >&2; exit 3", 3, "out\nerr\n"},
      {"printf 'a\\0b'", 0, std::string("a\0b", 3)},
      {"exit 0 # a comment at the end", 0, ""},
      {"kill -9 $$", -1, ""},
  };
  for (const Row& r : rows) {
    ToolRun run = RunTool(r.command);
    EXPECT_EQ(r.status, run.status) << r.command;
    EXPECT_EQ(r.status == 0, run.Ok()) << r.command;
    EXPECT_EQ(r.output, run.output) << r.command;
  }
  // The shell itself starts and reports 127 for a command it cannot find, so this is an ordinary
  // exit status and not the -1 of a failed start.
  EXPECT_EQ(127, RunTool("/nonexistent/program-that-is-not-there").status);
  int status = 0;
  EXPECT_EQ("x\n", Shell("echo x; exit 4", &status));
  EXPECT_EQ(4, status);
}

TEST(PeerTool, QuotedArgumentsReachTheToolUnchanged) {
  // The texts hold what the shell would otherwise act on: spaces, quotes, substitutions,
  // operators, a newline and backslashes. printf gets each one as an argument of %s, not as its
  // format, and adds no newline, so the output must equal the text exactly.
  for (std::string text : {"plain", "two words", "it's", "'", "$(id) `id` ; | & > *", "", "a\nb", "\\'\\"}) {
    ToolRun run = RunTool("printf %s " + ShellQuote(text));
    EXPECT_TRUE(run.Ok()) << text;
    EXPECT_EQ(text, run.output);
  }
}

TEST(PeerTool, InstalledLooksOnThePath) {
  EXPECT_TRUE(ToolInstalled("sh"));
  EXPECT_TRUE(ToolInstalled("/bin/sh"));
  EXPECT_FALSE(ToolInstalled("qel-no-such-tool"));
  EXPECT_FALSE(ToolInstalled(""));
  TempFolder folder;
  ASSERT_TRUE(WriteFileText(folder / "plain", "#!/bin/sh\nexit 0\n"));
  EXPECT_FALSE(ToolInstalled(folder / "plain"));  // a file, but not executable
  // A folder has execute bits too; the test for a regular file is what turns it down.
  EXPECT_FALSE(ToolInstalled(folder.Path()));     // a folder
  ASSERT_TRUE(WriteFileText(folder / "qel-own-tool", "#!/bin/sh\nexit 0\n"));
  ASSERT_EQ(0, chmod((folder / "qel-own-tool").c_str(), 0755));
  // ToolInstalled reads PATH afresh on each call, so the tool is found while its folder stands in
  // front and is lost once the saved value is back. The earlier folders stay in the list
  // meanwhile.
  const std::string saved = std::getenv("PATH");
  setenv("PATH", (folder.Path() + ":" + saved).c_str(), 1);
  EXPECT_TRUE(ToolInstalled("qel-own-tool"));
  setenv("PATH", saved.c_str(), 1);
  EXPECT_FALSE(ToolInstalled("qel-own-tool"));
}

// A child process running a shell command line.
pid_t Spawn(const std::string& commandLine) {
  // The shell gets its own copy of these strings, so commandLine need only live through the call.
  // A caller that gets a process id must reap that child.
  const char* argv[] = {"sh", "-c", commandLine.c_str(), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return -1;
  return pid;
}

TEST(Ready, WaitUntilReturnsOnceTheConditionHolds) {
  // The setter holds the condition back until five polls have been counted, which proves that
  // WaitUntil keeps asking. The count goes up before the flag is read, so the fifth poll may
  // already see it set; five is therefore the lowest count possible.
  std::atomic<int> polls{0};
  std::atomic<bool> set{false};
  std::thread setter([&] {
    while (polls.load() < 5) std::this_thread::yield();
    set = true;
  });
  EXPECT_TRUE(qeltest::WaitUntil([&] {
    ++polls;
    return set.load();
  }));
  // The thread uses the two atomics by reference and has to end before they do.
  setter.join();
  EXPECT_GE(polls.load(), 5);
  // A condition that never holds ends with the limit.
  EXPECT_FALSE(qeltest::WaitUntil([] { return false; }, -1, std::chrono::milliseconds(20)));
}

TEST(Ready, AHelperThatEndsEndsTheWaitAndStaysToBeReaped) {
  const pid_t helper = Spawn("exit 3");
  ASSERT_GT(helper, 0);
  // Only the helper's end can end this wait: its limit is an hour.
  EXPECT_FALSE(qeltest::WaitUntil([] { return false; }, helper, std::chrono::hours(1)));
  EXPECT_FALSE(qeltest::ChildRunning(helper));
  int status = 0;
  // This waitpid can still fetch the exit code 3 only because the checks above left the child
  // unreaped.
  ASSERT_EQ(waitpid(helper, &status, 0), helper);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_FALSE(qeltest::ChildRunning(helper));  // reaped: no child of that number
}

TEST(Ready, ChildRunningWhileTheChildLives) {
  // exec puts sleep in the shell's place under the same process id, so the kill below ends the
  // sleep itself and leaves no process behind.
  const pid_t helper = Spawn("exec sleep 600");
  ASSERT_GT(helper, 0);
  EXPECT_TRUE(qeltest::ChildRunning(helper));
  kill(helper, SIGKILL);
  // kill() may return before the child has ended, hence the wait. No helper is passed, as the
  // helper's end is the condition itself.
  EXPECT_TRUE(qeltest::WaitUntil([&] { return !qeltest::ChildRunning(helper); }));
  int status = 0;
  ASSERT_EQ(waitpid(helper, &status, 0), helper);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_FALSE(qeltest::ChildRunning(-1));
}

TEST(Ready, PortInFileTakesOnlyAPortNumber) {
  TempFolder folder;
  // The rows sit on both edges of the range: 1 and 65535 are taken, 0 and 65536 are not. A line
  // end after the number is accepted, as a helper using echo writes one.
  const struct {
    const char* text;
    int port;
  } rows[] = {{"8080", 8080}, {"8080\n", 8080}, {"1", 1},  {"65535", 65535}, {"", 0},
              {"0", 0},       {"65536", 0},     {"-5", 0}, {"port", 0},      {"\n", 0}};
  for (const auto& r : rows) {
    ASSERT_TRUE(WriteFileText(folder / "port", r.text));
    EXPECT_EQ(qeltest::PortInFile(folder / "port"), r.port) << r.text;
  }
  EXPECT_EQ(qeltest::PortInFile(folder / "missing"), 0);
}

TEST(Ready, WaitForPortFileWaitsForTheHelperOrItsEnd) {
  TempFolder folder;
  const std::string file = folder / "port";
  // The helper writes its port only after the wait began.
  const pid_t writer = Spawn("while [ ! -e " + ShellQuote(folder / "go") + " ]; do sleep 0.01; done; echo 4711 > " +
                             ShellQuote(file + ".new") + " && mv " + ShellQuote(file + ".new") + " " +
                             ShellQuote(file) + "; exec sleep 600");
  ASSERT_GT(writer, 0);
  // Creating "go" from a second thread lets this one enter the wait meanwhile. The helper writes
  // to "port.new" and renames it, so a poll never meets a half-written "port"; its long sleep
  // keeps it alive, so only the port can end the wait.
  std::thread go([&] { WriteFileText(folder / "go", ""); });
  EXPECT_EQ(qeltest::WaitForPortFile(file, writer), 4711);
  go.join();
  kill(writer, SIGKILL);
  waitpid(writer, nullptr, 0);
  // A helper that ends without writing one: 0, long before the hour.
  const pid_t quitter = Spawn("exit 1");
  ASSERT_GT(quitter, 0);
  // The quitter's end must stop the wait; the file is never made, so the last poll still gives 0.
  EXPECT_EQ(qeltest::WaitForPortFile(folder / "never", quitter, std::chrono::hours(1)), 0);
  waitpid(quitter, nullptr, 0);
}

TEST(Ready, PortAcceptingOnlyWhileSomethingListens) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  // The port stays 0, which asks the system for a free one; getsockname below tells which it
  // chose.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size), 0);
  const int port = ntohs(address.sin_port);
  EXPECT_FALSE(qeltest::PortAccepting(port));  // bound, not listening
  ASSERT_EQ(listen(fd, 4), 0);
  EXPECT_TRUE(qeltest::PortAccepting(port));
  close(fd);
  EXPECT_FALSE(qeltest::PortAccepting(port));
  EXPECT_FALSE(qeltest::PortAccepting(0));
  // 70000 must be turned down before it is cut to 16 bits, where it would become port 4464.
  EXPECT_FALSE(qeltest::PortAccepting(70000));
}

TEST(Ready, CompletePngNeedsTheSignatureAndTheEndChunk) {
  TempFolder folder;
  const std::string signature("\x89PNG\r\n\x1a\n", 8);
  // Explicit lengths keep the zero bytes. The 25 here are 4 for the length, 4 for the type, 13 of
  // data and 4 for the checksum.
  const std::string header("\0\0\0\x0dIHDR\0\0\0\x01\0\0\0\x01\x08\x02\0\0\0\x90\x77\x53\xde", 25);
  const std::string end("\0\0\0\0IEND\xae\x42\x60\x82", 12);
  const struct {
    std::string bytes;
    bool complete;
  } rows[] = {
      {signature + header + end, true},
      {signature + header, false},                      // still being written
      {signature + header + end.substr(0, 11), false},  // cut in the end chunk
      {"GIF89a" + header + end, false},                 // not a PNG
      {"", false},
  };
  // Signature and header alone make 33 bytes, well over the minimum of 20, so the second row fails
  // on its ending and not on its length. The GIF row has the right ending and fails on its start.
  for (const auto& r : rows) {
    ASSERT_TRUE(WriteFileText(folder / "shot.png", r.bytes));
    EXPECT_EQ(qeltest::CompletePng(folder / "shot.png"), r.complete) << r.bytes.size();
  }
  EXPECT_FALSE(qeltest::CompletePng(folder / "missing.png"));
}

// Every test process has a run of its own (testing/test_run.cpp), which a
// copy of the program started by a test (QELTEST_PARENT_TMPDIR names the
// starter's folder) shares.
TEST(OwnRun, NamespaceTemporaryFolderAndRegistryAreTheRuns) {
  const char* owner = std::getenv("QEL_TEST_RUN");
  ASSERT_NE(owner, nullptr);
  const std::string run = owner;
  const std::string tmp = std::getenv("TMPDIR");
  // The variable is set only for a copy started as a second process: the run then carries the
  // starter's process id and folder. Otherwise this process must own the run.
  if (const char* parent = std::getenv("QELTEST_PARENT_TMPDIR")) {
    EXPECT_NE(run, std::to_string(getpid()));
    EXPECT_EQ(tmp, parent);
  } else {
    EXPECT_EQ(run, std::to_string(getpid()));
  }
  const std::string space = std::getenv("QEL_OBJECT_NAMESPACE");
  // Makes sure that the subtraction below cannot wrap round.
  ASSERT_GT(space.size(), run.size() + 1);
  // For run 1234 the namespace "qeltest-1234-" has 13 characters; the last 4 + 2 of them, from
  // position 7, are "-1234-".
  EXPECT_EQ(space.substr(space.size() - run.size() - 2), "-" + run + "-");
  const std::string name = fs::path(tmp).filename().string();
  // rfind with position 0 can match only at the start, so this tests the prefix; the random part
  // after it is left open.
  EXPECT_EQ(name.rfind("qelrun-" + run + "-", 0), 0u) << tmp;
  struct stat st {};
  ASSERT_EQ(stat(tmp.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777u, 0700u);
  EXPECT_EQ(std::string(std::getenv("QEL_REGISTRY_DIR")), tmp + "/registry");
  const char* userFile = std::getenv("QEL_USER_FILE");
  ASSERT_NE(userFile, nullptr) << "the toolkit's user settings file is the one every run shares";
  EXPECT_EQ(std::string(userFile), tmp + "/qeluser.dat");
  // Temporary folders are made inside it.
  TempFolder folder;
  EXPECT_EQ(fs::path(folder.Path()).parent_path(), fs::path(tmp));
}

TEST(OwnRun, TheFolderGoesWithTheProgramButNotWithAForkedChild) {
  const std::string tmp = std::getenv("TMPDIR");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // std::exit is needed here, as _exit would skip the handlers and the owner check in
  // RemoveRunFolder would go untested.
  if (child == 0) std::exit(0);  // runs the exit handlers of the copy
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(fs::is_directory(tmp)) << "a forked child removed its parent's folder";

  // Another run of this program, inside a folder of this test: its own
  // namespace and folder, gone when it ends.
  TempFolder outer;
  const std::string self = std::string(QEL_TESTS_BIN_DIR) + "/test_testing";
  // Without QEL_TEST_RUN the copy sets up a run of its own, in the TMPDIR given here. The filter
  // picks one test that starts no further copy, so the program does not start itself without end.
  const ToolRun run = RunTool("env -u QEL_TEST_RUN TMPDIR=" + ShellQuote(outer.Path()) +
                              " QEL_OBJECT_NAMESPACE=qelouter- " + ShellQuote(self) +
                              " --gtest_filter=OwnRun.NamespaceTemporaryFolderAndRegistryAreTheRuns");
  EXPECT_TRUE(run.Ok()) << run.output;
  // gtest can also exit with 0 when a filter matches no test, so the line for one passed test is
  // checked as well.
  EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
  // The copy's folder was made in here, so an empty folder shows that its exit handler removed it.
  EXPECT_TRUE(fs::is_empty(outer.Path()));
}

TEST(OwnRun, ASecondProcessOfTheRunSharesIt) {
  // A copy of the program that a test starts as its second process keeps
  // the run's namespace, folder and hives, and leaves the folder in place.
  const std::string self = std::string(QEL_TESTS_BIN_DIR) + "/test_testing";
  // QEL_TEST_RUN is inherited, so the copy returns early from its setup and registers no removal.
  // The added variable sends the selected test down its second-process branch.
  const ToolRun run = RunTool("QELTEST_PARENT_TMPDIR=" + ShellQuote(std::getenv("TMPDIR")) + " " + ShellQuote(self) +
                              " --gtest_filter=OwnRun.NamespaceTemporaryFolderAndRegistryAreTheRuns");
  EXPECT_TRUE(run.Ok()) << run.output;
  EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
  // The copy has ended by now, and the folder must still be there for this process.
  EXPECT_TRUE(fs::is_directory(std::getenv("TMPDIR")));
}

}  // namespace
