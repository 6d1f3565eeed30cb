// Discovery: qelnet --bc sends its query to a peer on loopback and lists
// each valid server once.
#include <gtest/gtest.h>

#include "qelnet_run.h"

namespace {

TEST(QelnetBroadcast, ListsEachServerOnce) {
  QEL_REQUIRE_TOOL("python3");
  // The program's path is handed to the Python script as its argument, and both paths are
  // shell-quoted so that a space in either does not split the command.
  qeltest::ToolRun run = qeltest::RunTool("python3 " +
                                          qeltest::ShellQuote(std::string(QELNET_FIXTURES) + "/discovery_fake.py") +
                                          " " + qeltest::ShellQuote(QELNET_PROGRAM));
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("\n  SERVER           VERSION   PORT  NAME/LOCATION\n\n"), std::string::npos);
  const std::string alpha =
      "  10.1.1.1         4.60      3700  Alpha server                            \n"
      "  alpha                            Room 1\n\n";
  const std::string beta =
      "  0.1.1.1          4.61      3801  Beta                                    \n"
      "  beta                             Room 2\n\n";
  size_t first = run.output.find(alpha);
  EXPECT_NE(first, std::string::npos) << run.output;
  // Searching again from first + 1 would find a second copy. If the entry is missing, npos + 1
  // wraps to 0 and this search finds nothing either, so the check above reports the failure.
  EXPECT_EQ(run.output.find(alpha, first + 1), std::string::npos) << run.output;
  EXPECT_NE(run.output.find(beta), std::string::npos) << run.output;
  // 300 does not fit in an address byte, so this text must not be listed.
  EXPECT_EQ(run.output.find("10.1.1.300"), std::string::npos);
  EXPECT_NE(run.output.find("QUERIES 6 ok"), std::string::npos) << run.output;
}

}  // namespace
