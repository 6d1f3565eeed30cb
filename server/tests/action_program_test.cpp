// The action protocol of the real program, driven by a python3 client
// written from the wire description: data, image and audio jobs submitted
// and their stored files compared with what was sent, status of one, all and
// finished jobs, delete and edit, and the refusal tables of requests and job
// description records.
#include <filesystem>

#include "program_fixture.h"
#include "qeltest/peer_tool.h"

namespace {

using namespace program_test;

TEST_F(ProgramTest, ActionProtocolAnswersAClientWrittenFromTheProtocol) {
  QEL_REQUIRE_TOOL("python3");
  UseFreeServicePort();
  SetText("InitialOperatorPassword", "action-check-1");
  SetDword("userAcceptCDDA", 0);
  // Labels are printed on a virtual disc printer (no print scheduler here).
  SetDword("printFlags", 1);
  SetText("printer", "disc-printer");
  std::string printed = root_ + "/printed";
  std::filesystem::create_directories(printed);
  std::map<std::string, std::string> environment = BaseEnvironment();
  environment["QEL_VIRTUAL_PRINTERS"] = "disc-printer,300,300,120,120," + printed;
  pid_t server = Start({"-alone"}, environment);
  ASSERT_TRUE(WaitForText(server_ + "/qelns.log", "Service ready"));
  std::string work = root_ + "/client";
  std::filesystem::create_directories(work);
  std::string script = std::string(QEL_SOURCE_DIR) + "/server/tests/action_client.py";
  qeltest::ToolRun run = qeltest::RunTool("timeout 300 python3 " + qeltest::ShellQuote(script) + " " +
                                          std::to_string(servicePort_) + " action-check-1 " +
                                          qeltest::ShellQuote(server_) + " " + qeltest::ShellQuote(work));
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(waitpid(server, nullptr, WNOHANG), 0) << "the server ended during the requests";
  EXPECT_EQ(Run({"-stop"}, environment), 0);
  EXPECT_EQ(Finish(server), 0);
}

}  // namespace
