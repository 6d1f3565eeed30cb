// Running the built qelnet program from tests.
#pragma once

#include <string>
#include <vector>

#include "batch_errors.h"
#include "qeltest/peer_tool.h"

namespace qelnet_test {

// The status a shell sees for a batch error code (280-309 arrive as
// 210-239).
inline int ExitStatus(int code) { return qelnet_script::ExitStatusOf(code); }

// Runs qelnet with the arguments in `folder` (when given), standard input
// from `input` (when given), and returns its exit status and output.
inline qeltest::ToolRun RunQelnet(const std::vector<std::string>& args, const std::string& folder = "",
                                  const std::string& input = "") {
  std::string command;
  if (!folder.empty()) command += "cd " + qeltest::ShellQuote(folder) + " && ";
  if (!input.empty()) command += "printf '%s' " + qeltest::ShellQuote(input) + " | ";
  command += qeltest::ShellQuote(QELNET_PROGRAM);
  for (const std::string& a : args) command += " " + qeltest::ShellQuote(a);
  if (input.empty()) command += " </dev/null";
  return qeltest::RunTool(command);
}

}  // namespace qelnet_test
