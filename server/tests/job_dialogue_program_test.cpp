// The job dialogue of the real program, driven by a python3 client written
// from the protocol's description: jobs sent sized and streamed, the list
// records decoded with struct, the setup block read, changed and read back,
// user management, and the refusal table with the input behind each code.
#include <filesystem>

#include "program_fixture.h"
#include "qeltest/peer_tool.h"

namespace {

using namespace program_test;

TEST_F(ProgramTest, JobDialogueAnswersAClientWrittenFromTheProtocol) {
  QEL_REQUIRE_TOOL("python3");
  QEL_REQUIRE_TOOL("xorriso");
  UseFreeServicePort();
  SetText("InitialOperatorPassword", "client-check-1");
  pid_t server = Start({"-alone"}, BaseEnvironment());
  ASSERT_TRUE(WaitForText(server_ + "/qelns.log", "Service ready"));
  std::string work = root_ + "/client";
  std::filesystem::create_directories(work);
  std::string script = std::string(QEL_SOURCE_DIR) + "/server/tests/job_dialogue_client.py";
  qeltest::ToolRun run = qeltest::RunTool("timeout 300 python3 " + qeltest::ShellQuote(script) + " " +
                                          std::to_string(servicePort_) + " client-check-1 " +
                                          qeltest::ShellQuote(server_) + " " + qeltest::ShellQuote(work));
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(waitpid(server, nullptr, WNOHANG), 0) << "the server ended during the dialogues";
  EXPECT_EQ(Run({"-stop"}, BaseEnvironment()), 0);
  EXPECT_EQ(Finish(server), 0);
}

}  // namespace
