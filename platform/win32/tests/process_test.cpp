// Starting programs, command-line splitting, exit codes, process handles.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kernel_test_support.h"
#include "win32/windows.h"

namespace {

using kerneltest::PeerPath;
using kerneltest::ReadLines;
using kerneltest::Start;
using kerneltest::TempDir;

TEST(CommandLine, SplitsByWindowsRules) {
  struct Case {
    const char* line;
    std::vector<std::string> arguments;
  } cases[] = {
      {"prog a b", {"prog", "a", "b"}},
      {"  prog   a\t b  ", {"prog", "a", "b"}},
      {"\"C:\\Program Files\\qelup.exe\" /s", {"C:\\Program Files\\qelup.exe", "/s"}},
      {"prog \"a b\" c", {"prog", "a b", "c"}},
      {"prog a\\\\b \\d", {"prog", "a\\\\b", "\\d"}},  // backslashes alone are plain
      {"prog a\\\"b", {"prog", "a\"b"}},               // \" is a quote
      {"prog a\\\\\"b c\"", {"prog", "a\\b c"}},       // \\" is \ and a quote mark
      {"prog \"a\"\"b\"", {"prog", "a\"b"}},           // "" inside quotes
      {"prog \"\"", {"prog", ""}},                     // an empty argument
      {"\"C:\\dir\\\" x", {"C:\\dir\\", "x"}},         // no escapes in the program name
      {"prog \"unterminated arg", {"prog", "unterminated arg"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(win32::SplitCommandLine(c.line), c.arguments) << c.line;
  }
}

TEST(CommandLine, QuotedArgumentsSplitBackUnchanged) {
  std::vector<std::string> arguments = {"plain",      "with space", "quote\"inside",
                                        "trailing\\", "tab\there",  "\\\\server\\share",
                                        "",           "end\\\\\""};
  // The line needs a program name in front, because the first word is split by other rules,
  // without backslash escapes.
  std::string line = "prog";
  for (const std::string& argument : arguments) line += " " + win32::QuoteArgument(argument);
  std::vector<std::string> expected = {"prog"};
  expected.insert(expected.end(), arguments.begin(), arguments.end());
  // The hard cases are the empty argument, which would vanish without quotes, and backslashes
  // before a quote, as in end\\", which must not be taken for escapes of it.
  EXPECT_EQ(win32::SplitCommandLine(line), expected);
}

TEST(Processes, QuotedProgramPathWithASpace) {
  TempDir dir;
  std::string folder = dir.Path() + "/Program Files";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  std::string program = folder + "/sync peer";
  ASSERT_EQ(symlink(PeerPath().c_str(), program.c_str()), 0);
  std::string out = dir.Path() + "/args.txt";
  // The helper inherits this variable, so it has to be set before the start. It is removed right
  // afterwards so that later helpers do not write to the same file.
  setenv("QEL_PEER_OUT", out.c_str(), 1);
  HANDLE process = Start("\"" + program + "\" args \"two words\" x\\\"y \"\"");
  unsetenv("QEL_PEER_OUT");
  ASSERT_NE(process, nullptr);
  ASSERT_EQ(WaitForSingleObject(process, 60000), WAIT_OBJECT_0);
  DWORD code = 1;
  EXPECT_TRUE(GetExitCodeProcess(process, &code));
  EXPECT_EQ(code, 0u);
  // The escaped quote arrives as a plain one and the empty pair of quotes as an empty argument.
  // The link's path contains spaces and is not split.
  EXPECT_EQ(ReadLines(out), (std::vector<std::string>{"args", "two words", "x\"y", ""}));
  CloseHandle(process);
}

TEST(Processes, ApplicationNameWithUnquotedSpacesAndExeSuffix) {
  TempDir dir;
  std::string folder = dir.Path() + "/My Programs";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(symlink(PeerPath().c_str(), (folder + "/qelup").c_str()), 0);
  // A Windows program name "X.exe" runs the deliverable "X".
  std::string line = "qelup.exe exit 9";
  STARTUPINFO startup{};
  PROCESS_INFORMATION info{};
  // The path uses a backslash and ".exe", while the link on disk is plain "qelup" below a folder
  // with a space, so both have to be translated.
  std::string application = folder + "\\qelup.exe";
  ASSERT_TRUE(
      CreateProcess(application.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
  EXPECT_NE(info.dwProcessId, 0u);
  EXPECT_EQ(GetProcessId(info.hProcess), info.dwProcessId);
  ASSERT_EQ(WaitForSingleObject(info.hThread, 60000), WAIT_OBJECT_0);  // the thread handle ends with it
  DWORD code = 0;
  GetExitCodeProcess(info.hProcess, &code);
  EXPECT_EQ(code, 9u);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  // Unquoted: the longer names are tried, as Windows does.
  HANDLE process = Start(folder + "/qelup exit 4");
  // The folder is "My Programs", so the first candidate, cut at the space, ends in "My" and does
  // not exist. The next one, ending in "/qelup", does, and "exit 4" is left as its arguments.
  ASSERT_NE(process, nullptr);
  ASSERT_EQ(WaitForSingleObject(process, 60000), WAIT_OBJECT_0);
  GetExitCodeProcess(process, &code);
  EXPECT_EQ(code, 4u);
  CloseHandle(process);
}

TEST(Processes, MissingProgramFails) {
  std::string line = "\"/nonexistent/folder/prog.exe\" a";
  STARTUPINFO startup{};
  PROCESS_INFORMATION info{};
  EXPECT_FALSE(CreateProcess(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(Processes, ExitCodesStillActiveAndTerminate) {
  kerneltest::UseOwnNamespace();
  // The event has to exist before the helpers start, since they only open it and would otherwise
  // end with code 90. Being manual-reset, it stays set for a helper that begins to wait late.
  HANDLE release = CreateEvent(nullptr, TRUE, FALSE, "Release");
  HANDLE first = Start("\"" + PeerPath() + "\" wait-event Release 23");
  HANDLE second = Start("\"" + PeerPath() + "\" wait-event Release 0");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(first, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(TerminateProcess(second, 0xE1));
  ASSERT_EQ(WaitForSingleObject(second, 60000), WAIT_OBJECT_0);
  GetExitCodeProcess(second, &code);
  // On its own this helper would return 0, so 0xE1 can only come from the TerminateProcess call.
  EXPECT_EQ(code, 0xE1u);
  EXPECT_FALSE(TerminateProcess(second, 1));  // already ended
  SetEvent(release);
  HANDLE both[2] = {CreateEvent(nullptr, TRUE, FALSE, nullptr), first};
  // The unnamed event in slot 0 stays unsignalled, so a wait for either one has to report index 1,
  // the process.
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 60000), WAIT_OBJECT_0 + 1);
  GetExitCodeProcess(first, &code);
  EXPECT_EQ(code, 23u);
  CloseHandle(both[0]);
  CloseHandle(first);
  CloseHandle(second);
  CloseHandle(release);
}

TEST(Processes, NoHandlesAreInherited) {
  TempDir dir;
  int leaky = open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
  // Descriptors 0 to 2 are the standard streams, which the check below allows. A lower number here
  // would let a leak go unnoticed.
  ASSERT_GE(leaky, 3);
  std::string out = dir.Path() + "/fds.txt";
  setenv("QEL_PEER_OUT", out.c_str(), 1);
  long code = kerneltest::RunPeer("fds");
  unsetenv("QEL_PEER_OUT");
  close(leaky);
  EXPECT_EQ(code, 0);
  for (const std::string& fd : ReadLines(out)) EXPECT_LE(std::stoi(fd), 2) << "descriptor " << fd << " leaked";
}

TEST(Processes, CurrentDirectoryAndEnvironment) {
  TempDir dir;
  std::string out = dir.Path() + "/cwd.txt";
  std::string environment = "QEL_PEER_OUT=" + out;
  // The block is a row of NAME=value strings, each closed by a null, with one more null at the
  // end. The nulls are pushed one by one because appending a C string stops at its first null.
  environment.push_back('\0');
  environment += "PATH=/usr/bin:/bin";
  environment.push_back('\0');
  environment.push_back('\0');
  std::string line = "\"" + PeerPath() + "\" cwd";
  STARTUPINFO startup{};
  PROCESS_INFORMATION info{};
  // QEL_PEER_OUT is only in the block and not in this process's environment, so an output file
  // shows that the block was used.
  ASSERT_TRUE(CreateProcess(nullptr, line.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, environment.data(),
                            dir.Path().c_str(), &startup, &info));
  ASSERT_EQ(WaitForSingleObject(info.hProcess, 60000), WAIT_OBJECT_0);
  char resolved[4096];
  // getcwd() in the helper gives a path free of symbolic links, so the folder's name is resolved
  // the same way before the comparison.
  ASSERT_NE(realpath(dir.Path().c_str(), resolved), nullptr);
  EXPECT_EQ(ReadLines(out), std::vector<std::string>{resolved});
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
}

TEST(Processes, OpenProcessByIdTellsLivingFromEnded) {
  HANDLE self = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, GetCurrentProcessId());
  ASSERT_NE(self, nullptr);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(self, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  CloseHandle(self);
  // Id 0 cannot be opened as a process, so the call has to return null.
  EXPECT_EQ(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, 0), nullptr);

  // A process that this layer did not start.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The child stays in this loop until it is killed, so it does not run on into the rest of the
    // tests.
    for (;;) pause();
  }
  HANDLE other = OpenProcess(PROCESS_QUERY_INFORMATION | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  ASSERT_NE(other, nullptr);
  EXPECT_TRUE(GetExitCodeProcess(other, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(other, 0), WAIT_TIMEOUT);
  kill(pid, SIGKILL);
  // The killed child is not reaped yet and its id still exists, so the wait has to recognise an
  // ended process that is still in the process table.
  EXPECT_EQ(WaitForSingleObject(other, 60000), WAIT_OBJECT_0);
  EXPECT_TRUE(GetExitCodeProcess(other, &code));
  EXPECT_NE(code, STILL_ACTIVE);
  CloseHandle(other);
  // Reaping frees the id, and only then can opening it fail.
  waitpid(pid, nullptr, 0);
  // Once reaped, the id names no process.
  EXPECT_EQ(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, static_cast<DWORD>(pid)), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(Processes, OpenProcessOfAChildSharesItsExitCode) {
  PROCESS_INFORMATION info{};
  HANDLE process = Start("\"" + PeerPath() + "\" exit 31", &info);
  ASSERT_NE(process, nullptr);
  // The helper may have ended already. Its id is opened while the first handle is still held.
  HANDLE opened = OpenProcess(PROCESS_QUERY_INFORMATION | SYNCHRONIZE, FALSE, info.dwProcessId);
  CloseHandle(info.hThread);
  CloseHandle(process);
  ASSERT_NE(opened, nullptr);
  ASSERT_EQ(WaitForSingleObject(opened, 60000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeProcess(opened, &code);
  // Both original handles are closed by now, so the exit code has to be reachable through the
  // opened handle alone.
  EXPECT_EQ(code, 31u);
  CloseHandle(opened);
}

}  // namespace
