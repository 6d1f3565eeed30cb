// Running the tools of other projects that check what the suite writes
// (xorriso, isoinfo, udfinfo, 7z...): is a tool installed, run a command line
// and take what it printed.
#pragma once

#include <string>

namespace qeltest {

// What a command printed on its standard output and error (merged, in
// order) and its exit status; status -1 when it could not be started or did
// not exit normally.
struct ToolRun {
  int status = -1;
  std::string output;
  bool Ok() const { return status == 0; }
};

// True when `program` is an executable file in one of the folders of $PATH
// (or, for a name with a '/', that file).
bool ToolInstalled(const std::string& program);

// Runs a command line through /bin/sh and waits for it.
ToolRun RunTool(const std::string& commandLine);

// RunTool for a test that wants the output as a value: what the command
// printed, with its exit status in *status when asked.
std::string Shell(const std::string& commandLine, int* status = nullptr);

// One argument quoted for /bin/sh: in single quotes, a quote inside written
// as '\''.
std::string ShellQuote(const std::string& argument);

// A small ISO 9660 image that xorriso writes into `folder`: "<name>.iso"
// holding one file of `bytes` bytes, for tests that need an image a reader
// recognises. Answers the image's path, "" when xorriso failed.
std::string MakeIsoImage(const std::string& folder, const std::string& name, size_t bytes);

}  // namespace qeltest

// Skips the current test when a tool is missing (the suite's package list
// installs every tool the tests use; a machine without one still runs the
// rest).
#define QEL_REQUIRE_TOOL(program)                       \
  do {                                                  \
    if (!::qeltest::ToolInstalled(program)) {           \
      GTEST_SKIP() << (program) << " is not installed"; \
    }                                                   \
  } while (0)
