// Shared pieces of the profile and registry tests: whole-file reads and
// writes, and a second copy of the test program run as a child process.
#pragma once

#include <errno.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace childtest {

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Starts this test program again, running only `filter`, with extra
// environment variables (the current environment is passed on).
inline pid_t SpawnSelf(const char* filter, const std::vector<std::string>& extraEnv) {
  std::string exe = "/proc/self/exe";
  std::string filterArg = std::string("--gtest_filter=") + filter;
  std::vector<char*> argv = {exe.data(), filterArg.data(), nullptr};
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    // The second process must not write over this one's test report.
    if (strncmp(*e, "GTEST_OUTPUT=", 13) == 0 || strncmp(*e, "XML_OUTPUT_FILE=", 16) == 0) continue;
    env.emplace_back(*e);
  }
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  return pid;
}

// Waits for a child started by SpawnSelf; its exit code, or -1.
inline int WaitExit(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace childtest
