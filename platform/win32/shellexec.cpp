/*
 * Hands a file or an address to the desktop's opener and turns the outcome into the numeric codes
 * ShellExecute callers expect. A target is first classed as address or path; paths get forward
 * slashes, are joined to the given directory and must exist, while addresses go through unchanged.
 * The opener is then looked up on PATH and spawned without waiting for it, so success means only
 * that it started.
 */
#include "win32/shellexec.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "win32/path_parts.h"

extern char** environ;

namespace {

constexpr const char* kOpener = "xdg-open";

HINSTANCE Result(uintptr_t code) { return reinterpret_cast<HINSTANCE>(code); }

// The opener's full path from PATH; empty when none is executable.
std::string FindOpener() {
  const char* path = std::getenv("PATH");
  std::string all = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  // The <= lets an empty last element be seen: after "/bin:" start equals the size, and the empty
  // entry means the current directory.
  while (start <= all.size()) {
    size_t end = all.find(':', start);
    if (end == std::string::npos) end = all.size();
    std::string dir = all.substr(start, end - start);
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + kOpener;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

bool IsAddress(const std::string& target) {
  size_t colon = target.find("://");
  return (colon != std::string::npos && colon > 1) || target.rfind("mailto:", 0) == 0;
}

}  // namespace

HINSTANCE ShellExecute(HWND, LPCSTR operation, LPCSTR file, LPCSTR, LPCSTR directory, int) {
  if (!file || !*file) return Result(SE_ERR_FNF);
  std::string op = operation ? operation : "open";
  if (op != "open" && !op.empty()) return Result(SE_ERR_NOASSOC);
  std::string target = file;
  for (char& c : target)
    if (c == '\\' && !IsAddress(file)) c = '/';
  if (!IsAddress(target)) {
    if (directory && *directory && target[0] != '/') target = std::string(directory) + "/" + target;
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0) {
      // A missing folder on the way is "path not found", as on Windows.
      std::string parent = win32::PathParent(target);
      struct stat pst {};
      return Result(!parent.empty() && ::stat(parent.c_str(), &pst) != 0 ? SE_ERR_PNF : SE_ERR_FNF);
    }
  }
  std::string opener = FindOpener();
  if (opener.empty()) return Result(SE_ERR_NOASSOC);
  char* argv[] = {const_cast<char*>(opener.c_str()), const_cast<char*>(target.c_str()), nullptr};
  pid_t pid = 0;
  if (::posix_spawn(&pid, opener.c_str(), nullptr, nullptr, argv, environ) != 0) return Result(SE_ERR_NOASSOC);
  // The opener is not waited for; a thread of its own reaps it.
  std::thread([pid] {
    // pid is captured by value, because ShellExecute has usually returned by the time the child
    // ends.
    int status = 0;
    ::waitpid(pid, &status, 0);
  }).detach();
  return Result(42);
}
