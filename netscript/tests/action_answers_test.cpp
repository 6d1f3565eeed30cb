// The answer tables of the action protocol client against a python peer
// that gives one scenario's answers: refusals, mismatched answers, every
// listed operStat, resend requests (followed at most ten times), the status
// listing with its end mark, and the bytes of the requests.
#include <gtest/gtest.h>

#include <fstream>

#include "qelnet_run.h"
#include "qeltest/temp_folder.h"

namespace {

// The code is a batch error code, not an exit status: it can exceed one byte, and Check converts
// it, as with 285, which leaves the process as 215. The args must not be empty, since Check reads
// the first one.
struct Case {
  const char* scenario;
  std::vector<std::string> args;  // operation word first
  int code;
  std::vector<std::string> texts;  // each must be in the output
};

// Gives each test a temporary folder with an image and a job order naming it, and runs the client
// through the python peer. The captured output mixes what the client prints with the peer's
// "FAKE:" lines, so one search covers both the messages and the bytes that were sent.
class QelnetAnswers : public ::testing::Test {
 protected:
  void SetUp() override {
    QEL_REQUIRE_TOOL("python3");
    image_ = folder_ / "disc.iso";
    // One repeated letter makes the contents easy to recognize in the peer's report, as in the
    // iiii that SubmitAnswers expects after the byte 1.
    std::ofstream(image_) << std::string(4096, 'i');
    order_ = folder_ / "image.job";
    std::ofstream(order_) << "[ORDER]\nSourceType = \"iso\"\nDiscType = \"CD-ROM\"\n[SOURCES]\n<Src: \"" << image_
                          << "\">\n";
  }

  // Starts the script with the client's path, the scenario and the client's arguments. The
  // environment text goes unquoted in front of python3 so that the shell takes it as an
  // assignment; a caller therefore quotes the value itself, as the vanish test does.
  qeltest::ToolRun Run(const std::string& scenario, const std::vector<std::string>& args,
                       const std::string& environment = "") {
    std::string command = environment + " python3 " +
                          qeltest::ShellQuote(std::string(QELNET_FIXTURES) + "/action_fake.py") + " " +
                          qeltest::ShellQuote(QELNET_PROGRAM) + " " + qeltest::ShellQuote(scenario);
    // The word ORDER is replaced by the path of the job order, which lies in a folder made for the
    // test.
    for (const std::string& a : args) command += " " + qeltest::ShellQuote(a == "ORDER" ? order_ : a);
    // Runs inside the temporary folder, so that files made under relative names land there, and
    // with an empty input, so that nothing can wait for a key.
    return qeltest::RunTool("cd " + qeltest::ShellQuote(folder_.Path()) + " && " + command + " </dev/null");
  }

  void Check(const std::vector<Case>& cases) {
    // EXPECT rather than ASSERT lets the remaining cases run after a failure. The texts are
    // searched for one by one, so their order in the list says nothing about their order in the
    // output.
    for (const Case& c : cases) {
      // Scenario names such as "refuse" recur with other operations, so the operation word is part
      // of the trace.
      SCOPED_TRACE(std::string(c.scenario) + " " + c.args[0]);
      qeltest::ToolRun run = Run(c.scenario, c.args);
      EXPECT_EQ(run.status, qelnet_test::ExitStatus(c.code)) << run.output;
      for (const std::string& text : c.texts)
        EXPECT_NE(run.output.find(text), std::string::npos) << text << "\n" << run.output;
    }
  }

  qeltest::TempFolder folder_{"qelnet-answers"};
  std::string image_, order_;
};

// Follows a submission through its answers: submit-stat scenarios answer the request, header-stat
// the data header and data-stat the data. The stat number is not a fixed distance from the code: 1
// gives 21, 19 gives 41 and header stat 15 gives 26, so a new one needs its own row. The unlisted
// values tried here end in 280 for the request and in 285 for the header and the data.
TEST_F(QelnetAnswers, SubmitAnswers) {
  const std::vector<std::string> submit = {"--submit", "-o", "ORDER"};
  // Second line of the messages for codes 41 to 46, where the server is suspended or full.
  const std::string later = "\n         Please try again later.\n";
  // The round counts include the first sending: ten resends after it make the 11 rounds of
  // resend-forever.
  Check({
      {"refuse", submit, 280, {"\n**Error: Server does not recognize SUBMIT operation.\n"}},
      {"wrong-tag", submit, 280, {"\n**Error: Received invalid submit response from server.\n"}},
      {"wrong-type", submit, 280, {"\n**Error: Received invalid submit response from server.\n"}},
      {"submit-stat-1", submit, 21, {"\n**Error: Denied access to server 127.0.0.1\n"}},
      {"submit-stat-2", submit, 22, {"\n**Error: Server does not support the specified disc type 0\n"}},
      {"submit-stat-3", submit, 23, {"\n**Error: Server does not support the specified image type iso\n"}},
      {"submit-stat-19", submit, 41, {"\n**Error: Server has suspended its service." + later}},
      {"submit-stat-20", submit, 42, {"Server has reached its maximum connections." + later}},
      {"submit-stat-21", submit, 43, {"Server has reached its maximum number of jobs in the queue." + later}},
      {"submit-stat-22", submit, 44, {"Server has reached its max number of user in the queue." + later}},
      {"submit-stat-23", submit, 45, {"Server has reached its number of superusers/operators in the queue." + later}},
      {"submit-stat-99", submit, 280, {"Encountered invalid job submit operational status (99) response"}},
      {"header-stat-4", submit, 28, {"\n**Error: Specified labeling type is not supported.\n"}},
      {"header-stat-5", submit, 29, {"Specified result-report type is not supported."}},
      {"header-stat-6", submit, 30, {"Specified encrypted algorithm type 0 is not supported."}},
      {"header-stat-7", submit, 15, {"Specified job id 99 is not valid."}},
      {"header-stat-8", submit, 31, {"Server is expecting operation type 5."}},
      {"header-stat-15", submit, 26, {"Specified quantity is out-of-range."}},
      {"header-stat-16", submit, 27, {"Specified writing speed is out-of-range."}},
      {"header-stat-24", submit, 46, {"Server has reached its max number of copies in the queue." + later}},
      {"header-stat-40", submit, 285, {"Encountered invalid submit data header stat 40 response"}},
      {"data-stat-40", submit, 285, {"Encountered invalid job submit stat 40 response"}},
      {"data-stat-0",
       submit,
       0,
       {"\nTemporary Job Id: 31\nJob Status: Transferring\n", "\nJob Id: 31\nJob Status: Pending\n",
        "FAKE: data=b'\\x01iiii", "FAKE: headers=1 rounds=1"}},
      // The server asks for the header again (everything is sent twice), or
      // for the data again; without end, the eleventh request fails.
      {"resend-header", submit, 0, {"FAKE: headers=2 rounds=2", "Job Status: Pending"}},
      {"resend-data", submit, 0, {"FAKE: headers=1 rounds=2", "Job Status: Pending"}},
      {"resend-forever", submit, 285, {"FAKE: headers=1 rounds=11\n", "Batch error code 285 (exit status 215)."}},
  });
}

// The same refusal yields 281 for delete, 282 for status and 283 for edit, while a mismatched
// delete answer shares 282 with status. Delete answers that describe the job, even Unauthorized or
// Not Existed, still exit with 0, and so does a status request that lists no job.
TEST_F(QelnetAnswers, DeleteStatusAndEditAnswers) {
  // The edit data is expected in hexadecimal with the low byte first, so the quantity 3 shows as
  // 03000000. The 32 zeros after it are 16 bytes, and the line end in that text makes sure that no
  // further data follows.
  const std::vector<std::string> del = {"--delete", "-j", "12"}, stat = {"--status", "-j", "12"},
                                 edit = {"--edit", "-j", "12", "-q", "3"};
  // In status-none the peer's next line must come straight after the column heads, which proves
  // that no row was printed.
  Check({
      {"refuse", del, 281, {"\n**Error: Server does not recognize DELETE operation.\n"}},
      {"wrong-tag", del, 282, {"Received invalid job delete response from server."}},
      {"delete-stat-0", del, 0, {"\nJob Id: 12\nJob Status: Recording\n", "FAKE: complete=b'QELNET-Complete'"}},
      {"delete-stat-1", del, 0, {"\nJob Id: 12\nJob Status: Unauthorized\n"}},
      {"delete-stat-7", del, 0, {"\nJob Id: 12\nJob Status: Not Existed\n"}},
      {"delete-stat-18",
       del,
       0,
       {"\n**Error: Job is currently recording cannot delete normally.\n"
        "         Please use option -F for forced deletion.\n",
        "Job Status: Recording\n"}},
      {"delete-stat-5", del, 281, {"\n*Warning: Received invalid job delete stat 5\n"}},
      {"refuse", stat, 282, {"Server does not recognize STATUS operation."}},
      {"wrong-type", stat, 282, {"Received invalid job status response from server."}},
      // The detail lines come with the error-details bit of the debug level.
      {"wrong-tag",
       {"--status", "-j", "12", "-d", "2000000"},
       282,
       {"\n         Received mismatched operType or ctag.\n         Expecting: operType=10, cTag="}},
      // Only the end mark, in place of the answer.
      {"marker-alone", stat, 282, {"Received invalid job status response from server."}},
      {"status-stat-5", stat, 282, {"*Warning: Received invalid job status stat 5"}},
      {"status-none",
       {"--status", "-j", "all"},
       0,
       {"\nJob Id     Job Status    Quantity   Copied     Failed     Date\nFAKE: greeting",
        "FAKE: head op=3 forced=0 disc=0 image=0 temporary=0 all=1 number=-2"}},
      {"status-list",
       {"--status", "-j", "all"},
       0,
       {"\n41         Recording     3          1          0          ", "\n42         ?             3  "}},
      {"status-list",
       {"--status", "-jt", "5", "-V"},
       0,
       {"Job #41        Status:     Recording     Username:  bob\n"
        "               Quantity:   3             IP:        10.0.0.9\n",
        "               DiscType:   DVD           Speed:     2.4X\n"
        "               SourceType: CD-ROM        DiscSize:  1,234,567\n"
        "               PicSize:    0\n"
        "               Label:      Label\n",
        "Job #42        Status:     ?  ", "temporary=1 all=0 number=5"}},
      {"refuse", edit, 283, {"Server does not recognize EDIT operation."}},
      {"wrong-tag", edit, 283, {"\n**Error: Failed to edit job 7.\n"}},
      {"edit-stat-18",
       edit,
       0,
       {"Job is currently recording cannot edit normally.\n         Please use option -F for forced editing.\n",
        "Job Status: Updated"}},
      {"edit-stat-3", edit, 283, {"\n**Error: Failed to edit job 12.\n"}},
      {"editdata-stat-0",
       edit,
       0,
       {"\nJob Id: 12\nJob Status: Updated\n", "FAKE: edit rounds=1",
        // quantity 3 given: its flag and value, nothing else
        "FAKE: edit data=07000000280000", "010000000300000000000000" + std::string(32, '0') + "\n"}},
      {"editdata-stat-1", edit, 0, {"Specified userName/userPswd is not authorized to edit job #12."}},
      {"editdata-stat-14", edit, 25, {"Specified priority is out-of-range."}},
      {"editdata-stat-15", edit, 26, {"Specified quantity is out-of-range."}},
      {"editdata-stat-16", edit, 27, {"Specified writing speed is out-of-range."}},
      {"editdata-stat-17", edit, 37, {"Specified invalid writing flags."}},
      {"editdata-stat-50", edit, 283, {"\n**Error: Failed to edit job 12.\n"}},
      {"editdata-resend", edit, 0, {"FAKE: edit rounds=2", "Job Status: Updated"}},
      {"editdata-forever", edit, 285, {"FAKE: edit rounds=11\n"}},
  });
}

// The login follows the 52-byte head as user name, one byte, password, so the password starts at
// 52 plus the length of the name plus 1: for "ann" that is 56. The client version is spelled out
// in the expected head, so a new version means editing that row.
TEST_F(QelnetAnswers, RequestsCarryTheirFieldsAndTheLoginAfterTheHead) {
  Check({
      {"delete-stat-0",
       {"--delete", "-jt", "9", "-F", "-u", "ann", "-p", "pw"},
       0,
       {"FAKE: greeting=b'QELNET-Action\\x00'",
        "FAKE: head op=2 forced=1 disc=0 image=0 temporary=1 all=0 number=9 user=b'ann'@52 password=b'pw'@56 "
        "version=b'4.60.00.1214'"}},
      // An empty user name puts the password at 53.
      {"status-none", {"--status", "-j", "4", "-p", "secret"}, 0, {"number=4 user=b''@52 password=b'secret'@53"}},
      {"data-stat-0", {"--submit", "-o", "ORDER", "-F"}, 0, {"FAKE: head op=1 forced=1 disc=0 image=2 temporary=0"}},
  });
  // The debug trace shows the request, but never the password.
  qeltest::ToolRun run = Run("status-none", {"--status", "-j", "4", "-p", "secret", "-d", "1"});
  EXPECT_EQ(run.status, 0) << run.output;
  // Without a trace in the output, the password check below would prove nothing about it.
  EXPECT_NE(run.output.find("_Debug_:SendStatusRequest:"), std::string::npos) << run.output;
  // The first place where the password occurs must be the peer's own report: the text before the
  // value there has 11 characters. If the peer's line were missing, npos plus 11 would wrap round
  // to 10, so two failed searches could not pass as equal.
  EXPECT_EQ(run.output.find("secret"), run.output.find("password=b'secret'") + 11) << run.output;
}

// The second source exists when the client starts and is gone when its turn in the stream comes.
// The byte before each source tells the server what to expect: 1 when contents follow, 0 when
// there are none.
TEST_F(QelnetAnswers, ASourceThatCannotBeOpenedSendsTheMarkerZero) {
  std::ofstream(folder_ / "a.txt") << "aaaa";
  std::ofstream(folder_ / "gone.txt") << "gone";
  for (const char* ignore : {"Y", "N"}) {
    SCOPED_TRACE(ignore);
    // Written again in each pass, because the peer removes it during the run.
    std::ofstream(folder_ / "gone.txt") << "gone";
    std::string order = folder_ / "data.job";
    // The unnamed stream closes at the end of the statement, so the whole order is on disk before
    // Run starts the client. The second pass overwrites the file of the first.
    std::ofstream(order) << "[ORDER]\nSourceType = \"*\"\nIgnoreInaccessibleFiles = \"" << ignore
                         << "\"\n[SOURCES]\n<Src: \"" << (folder_ / "a.txt") << "\">\n<Src: \""
                         << (folder_ / "gone.txt") << "\">\n";
    // The peer removes the second file once the data header has arrived.
    qeltest::ToolRun run = Run("vanish", {"--submit", "-o", order},
                               "QELNET_FAKE_VANISH=" + qeltest::ShellQuote(folder_ / "gone.txt"));
    // With Y the zero byte replaces the lost file and the stream still goes on to its normal end
    // mark, so the job succeeds.
    if (ignore[0] == 'Y') {
      EXPECT_EQ(run.status, 0) << run.output;
      EXPECT_NE(run.output.find("FAKE: data=b'\\x01aaaa\\x00QELNET-Complete'"), std::string::npos) << run.output;
      EXPECT_NE(run.output.find("Ignore this file because IgnoreInaccessibleFiles option is selected."),
                std::string::npos)
          << run.output;
    } else {
      EXPECT_EQ(run.status, 38) << run.output;
      EXPECT_NE(run.output.find("\n**Error: Cannot open file "), std::string::npos) << run.output;
      // The closing quote right after the zero byte shows that nothing was sent behind it, not
      // even the end mark.
      EXPECT_NE(run.output.find("FAKE: data=b'\\x01aaaa\\x00'"), std::string::npos) << run.output;
    }
  }
}

}  // namespace
