/*
 * Finds and runs outside programs for tests through the shell. RunTool is the core: it wraps a
 * command line, reads the pipe to its end and turns the wait status into a ToolRun, which Shell
 * and MakeIsoImage build on. A path or other free text has to pass through ShellQuote before it is
 * joined into a command line, since RunTool hands its text to the shell as it stands.
 */
#include "qeltest/peer_tool.h"

#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

namespace qeltest {

namespace {

// A regular file with an execute bit that this process may execute.
bool IsProgram(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0 &&
         access(path.c_str(), X_OK) == 0;
}

}  // namespace

bool ToolInstalled(const std::string& program) {
  if (program.empty()) return false;
  if (program.find('/') != std::string::npos) return IsProgram(program);
  const char* path = std::getenv("PATH");
  std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    // An empty PATH entry, as in "/bin::/usr/bin", means the current folder.
    if (folder.empty()) folder = ".";
    if (IsProgram(folder + "/" + program)) return true;
  }
  return false;
}

ToolRun RunTool(const std::string& commandLine) {
  ToolRun run;
  // The braces make 2>&1 cover every command in the line, not just the last. The newline keeps a
  // trailing "# comment" from swallowing the closing brace.
  FILE* pipe = popen(("{ " + commandLine + "\n} 2>&1").c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
  const int status = pclose(pipe);
  run.status = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

std::string Shell(const std::string& commandLine, int* status) {
  ToolRun run = RunTool(commandLine);
  if (status != nullptr) *status = run.status;
  return run.output;
}

std::string ShellQuote(const std::string& argument) {
  std::string quoted = "'";
  for (char c : argument) {
    // The quoting closes, adds an escaped quote and opens again: it's becomes 'it'\''s'.
    if (c == '\'') quoted += "'\\''";
    else quoted += c;
  }
  return quoted + "'";
}

std::string MakeIsoImage(const std::string& folder, const std::string& name, size_t bytes) {
  const std::string tree = folder + "/" + name + "-tree";
  const std::string iso = folder + "/" + name + ".iso";
  RunTool("mkdir -p " + ShellQuote(tree) + " && head -c " + std::to_string(bytes) + " /dev/zero | tr '\\0' d > " +
          ShellQuote(tree + "/data.bin"));
  const ToolRun run = RunTool("xorriso -as mkisofs -quiet -V " + ShellQuote(name.substr(0, 16)) + " -o " +
                              ShellQuote(iso) + " " + ShellQuote(tree));
  return run.Ok() ? iso : std::string();
}

}  // namespace qeltest
