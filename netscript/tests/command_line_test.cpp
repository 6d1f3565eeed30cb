// The command line of qelnet: the program's refusals with their exit codes
// and messages, the values the options leave, and the error list.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "batch_errors.h"
#include "cmdline.h"
#include "qelnet_run.h"
#include "qeltest/temp_folder.h"

namespace {

using qelnet_script::CmdLineOptions;
using qelnet_script::ParseCommandLine;
using qelnet_test::RunQelnet;

// One refused command line. The code is the program's own number, which can be larger than the
// eight bits a process's exit status carries, so it is compared through ExitStatus and not
// directly.
struct Refusal {
  std::vector<std::string> args;
  int code;
  const char* message;
};

TEST(QelnetCommandLine, RefusalsGiveTheirCodeAndMessage) {
  qeltest::TempFolder folder("qelnet-cmd");
  // The order file has to exist, so that the rows naming it get past the file check (9) and reach
  // the host and writing flag refusals.
  ASSERT_TRUE(qeltest::WriteFileText(folder / "order.job", "[ORDER]\n"));
  const std::string order = folder / "order.job";
  // The rows also fix which refusal wins. An unknown option gives 8 even though server and order
  // file are missing too, and "--stat" alone lacks both job number and server but gives 7, so the
  // job number is asked for first. Operation names may be shortened ("--stat", "--sub", "--del")
  // but not written in capitals. A job number that is not a number reads as 0, so "first" is
  // refused with the same text as "0".
  const Refusal cases[] = {
      {{"--bogus"}, 2, "\n**Error: Invalid operation."},
      {{"--STATUS", "-s", "127.0.0.1", "-j", "4"}, 2, "Invalid operation."},
      {{"--status", "-s", "127.0.0.1"}, 7, "\n**Error: Missing job order number."},
      {{"--status", "-j", "5"}, 5, "\n**Error: Missing server IP address."},
      {{"--stat"}, 7, "Please type \"qelnet --help\" for command usage."},
      {{"--edit", "-j", "5"}, 5, "Missing server IP address."},
      {{"--sub", "-s", "127.0.0.1"}, 6, "\n**Error: Missing job order file."},
      {{"--delete", "-s", "127.0.0.1", "-j", "all"},
       15,
       "\n**Error: Job Id 'all' cannot be specified with DELETE operation.\n"},
      {{"--status", "-s", "127.0.0.1", "-j", "0"}, 15, "\n**Error: Invalid job number 0.\n"},
      {{"--status", "-s", "127.0.0.1", "-j", "first"}, 15, "Invalid job number 0."},
      {{"--del", "-s", "127.0.0.1", "-jx", "5"},
       8,
       "\n**Error: Invalid option \"-jx\" for DELETE operation.\n         Must specify either -j or -jt."},
      {{"--edit", "-s", "127.0.0.1", "-j", "3", "-wx", "2"},
       8,
       "\n**Error: Invalid option \"-wx\" for EDIT job order.\n         Must specify either -ws or -wf."},
      {{"--submit", "-x"}, 8, "\n**Error: Invalid option \"-x\" for submitting job order.\n"},
      {{"--submit", "-e", "1"}, 8, "Invalid option \"-e\""},
      {{"--submit", "-A"}, 8, "Invalid option \"-A\""},
      {{"--submit", "-s", "127.0.0.1", "-o", folder / "missing.job"}, 9, "\n**Error: Unable to access file "},
      {{"--submit", "-s", "300.1.2.3", "-o", order}, 20, "\n**Error: Unknown host 300.1.2.3\n"},
      {{"--submit", "-s", "127.0.0.1", "-o", order, "-wf", "ob"},
       125,
       "\n**Error: Can specify only one recorder capability flag (b, o, or q#)."},
      {{"--edit", "-s", "127.0.0.1", "-j", "3", "-wf", "rt"},
       125,
       "\n**Error: Can specify either RAW mode or TAO write (r or t)."},
  };
  for (const Refusal& c : cases) {
    std::string line;
    // The joined arguments name the failing row in the test output.
    for (const auto& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    qeltest::ToolRun run = RunQelnet(c.args);
    EXPECT_EQ(run.status, qelnet_test::ExitStatus(c.code));
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    // The closing line is expected after every refusal in the table, whatever its code.
    EXPECT_NE(run.output.find("\nqelnet application terminated!\n\n"), std::string::npos) << run.output;
  }
}

TEST(QelnetCommandLine, NoArgumentsPrintsTheUsageAndSucceeds) {
  qeltest::ToolRun run = RunQelnet({});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output,
            "qelnet: Provides a command line interface for sending jobs to servers\n"
            "running the Tamix Network Server.\nFor help, type: qelnet --help\n");
}

TEST(QelnetCommandLine, HelpAndDebugListsSucceed) {
  for (const char* word : {"--help", "-h", "-?"}) {
    // The debug option after the help word must neither turn help into a refusal nor change the
    // exit status.
    qeltest::ToolRun run = RunQelnet({word, "-d", "ff"});
    EXPECT_EQ(run.status, 0) << word;
    EXPECT_NE(run.output.find("qelnet - Tamix Network Server Command Line Interface"), std::string::npos);
    EXPECT_NE(run.output.find("qelnet --<Operation> -s <Server> {-o <JobOrderFile> | -j[t] <JobNumber>}\n"),
              std::string::npos);
  }
  qeltest::ToolRun run = RunQelnet({"--dbg"});
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.output.find("DEVELOPER DEBUGGING OPTIONS: -d [DebugLevel]\n  DebugLevel: \n"), std::string::npos);
  EXPECT_NE(run.output.find("    0x1        -- debug QELNET object\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("    0x1000     -- debug HSOCKET object\n\n    0x1000000  -- debug Warnings\n"),
            std::string::npos)
      << run.output;
}

// The list printed by --errors holds every documented code with its
// description, in order, after the three heading lines.
TEST(QelnetCommandLine, ErrorListHoldsEveryCode) {
  // The fixture holds one error per line as code, bar, description. The expected output is built
  // from it, so a new error code has to be added to the fixture and to the count below.
  std::ifstream fixture(std::string(QELNET_FIXTURES) + "/error_codes.txt");
  std::string expected =
      "\n  The following is a list of errors that can be experienced while using qelnet\n"
      "  in batch mode.\n\n  Numbers omitted in the list are for future additions to qelnet.\n\n";
  int count = 0;
  for (std::string line; std::getline(fixture, line);) {
    size_t bar = line.find('|');
    // An empty line has no bar either and ends the test here, before substr is called with a
    // position that was not found.
    ASSERT_NE(bar, std::string::npos);
    std::string code = line.substr(0, bar);
    // Codes are right-aligned in seven columns: "9" gets six spaces before it and "304" gets four.
    // The subtraction is unsigned, so a code must not be longer than seven characters.
    expected += std::string(7 - code.size(), ' ') + code + "  " + line.substr(bar + 1) + "\n";
    ++count;
  }
  expected += "\n";
  // The count catches a fixture that is missing or cut short. Without it, the loop would run zero
  // times and the only sign would be a long difference in the output below.
  EXPECT_EQ(count, 75);
  // The shortened name gives the same list, and so does an unknown option after "--errors", which
  // is not refused here as it is for a submit.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--errors"}, {"--err"}, {"--errors", "-x", "whatever"}}) {
    qeltest::ToolRun run = RunQelnet(args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, expected);
  }
}

// Values the options leave behind, read in the program's own parser.
TEST(QelnetCommandLine, OptionValues) {
  qeltest::TempFolder folder("qelnet-opt");
  ASSERT_TRUE(qeltest::WriteFileText(folder / "o.job", "[ORDER]\n"));
  const std::string order = folder / "o.job";
  struct Case {
    std::vector<std::string> args;
    // A plain function pointer is enough because the lambdas below capture nothing; they see the
    // parsed options through the parameter alone.
    void (*check)(const CmdLineOptions&);
  };
  // These rows run in this process and must all parse with 0, so the order file they submit has to
  // exist. In the last row the debug level is read as hexadecimal, so "1000" gives 0x1000, and the
  // later "-d 2" does not replace it.
  const Case cases[] = {
      {{"--submit", "-o", order},
       [](const CmdLineOptions& o) {
         EXPECT_EQ(o.port, 3700u);
         EXPECT_EQ(o.quantity, 1u);
         EXPECT_TRUE(o.deleteTemporaryFolders);
         EXPECT_EQ(o.ignoreLevel, 0);
         EXPECT_FALSE(o.given.port);
       }},
      {{"--submit", "-o", order, "-q", "many", "-n", "port", "-ws", "fast"},
       [](const CmdLineOptions& o) {
         EXPECT_EQ(o.quantity, 1u);
         // An unreadable quantity leaves the default and does not count as given, so a value in
         // the job order file can still apply.
         EXPECT_FALSE(o.given.quantity);
         EXPECT_EQ(o.port, 3700u);
         // The port differs from the quantity: "port" is no number and leaves 3700, yet the option
         // counts as given.
         EXPECT_TRUE(o.given.port);
         EXPECT_EQ(o.writingSpeed, 0u);
         EXPECT_FALSE(o.given.writingSpeed);
       }},
      {{"--submit", "-o", order, "-q", "3", "-n", " 4100 ", "-ws", "16", "-u", "ann", "-p", "pw", "-K"},
       [](const CmdLineOptions& o) {
         EXPECT_EQ(o.quantity, 3u);
         EXPECT_TRUE(o.given.quantity);
         // Spaces around the number are accepted, so " 4100 " reads as 4100.
         EXPECT_EQ(o.port, 4100u);
         EXPECT_EQ(o.writingSpeed, 16u);
         EXPECT_EQ(o.userName, "ann");
         EXPECT_EQ(o.password, "pw");
         EXPECT_TRUE(o.given.userName && o.given.password);
         EXPECT_FALSE(o.deleteTemporaryFolders);
       }},
      {{"--submit", "-o", order, "-j", "5", "-i"},
       [](const CmdLineOptions& o) {
         // A submit has no job number to act on; "-j 5" is accepted but leaves 0.
         EXPECT_EQ(o.jobNumber, 0);
         // "-i" without a digit gives the highest level, 255, while "-i1" in the next row gives 1.
         EXPECT_EQ(o.ignoreLevel, 255);
         EXPECT_TRUE(o.ignoreGiven);
       }},
      {{"--submit", "-o", order, "-i1", "-V1"},
       [](const CmdLineOptions& o) {
         EXPECT_EQ(o.ignoreLevel, 1);
         EXPECT_EQ(o.verboseLevel, 1);
       }},
      {{"--submit", "-o", order, "-i0", "-Vx", "ignored"},
       [](const CmdLineOptions& o) {
         EXPECT_EQ(o.ignoreLevel, 0);
         // "-i0" is the same as leaving the option out: the level stays 0 and it does not count as
         // given.
         EXPECT_FALSE(o.ignoreGiven);
         // A letter in place of the digit after "-V" gives level 2, and the loose word after it is
         // not refused.
         EXPECT_EQ(o.verboseLevel, 2);
       }},
      {{"--status", "-s", "127.0.0.1", "-j", "All"},
       [](const CmdLineOptions& o) {
         // The word is matched without regard to case: "All" here and "all" in the refused delete
         // above are both recognised.
         EXPECT_EQ(o.jobNumber, qelnet_script::kAllJobs);
         EXPECT_TRUE(o.allJobs);
         EXPECT_TRUE(o.serverIsLocal);
         EXPECT_EQ(o.serverAddress, 0x0100007fu);
       }},
      {{"--edit", "-s", "127.0.0.1", "-jt", "17", "-P", "1", "-wf", "q0t", "-F"},
       [](const CmdLineOptions& o) {
         EXPECT_EQ(o.jobNumber, 17);
         EXPECT_TRUE(o.temporaryJobNumber);
         EXPECT_EQ(o.priority, 1u);
         EXPECT_TRUE(o.given.priority);
         // "q0t" sets bits in both words, so both have to be compared.
         EXPECT_EQ(o.writingFlags.word[0], 0x200000FEu);
         EXPECT_EQ(o.writingFlags.word[1], 0x2u);
         EXPECT_TRUE(o.forced);
       }},
      {{"--delete", "-s", "127.0.0.1", "-j", "9", "-P", "high", "-wf", "ob", "-o", "nowhere"},
       [](const CmdLineOptions& o) {
         // "high" is no number, so the priority stays 0 and does not count as given.
         EXPECT_EQ(o.priority, 0u);
         EXPECT_FALSE(o.given.priority);
         // A delete does not use writing flags, so "ob" is passed over here although the same text
         // is refused with 125 for a submit. The file name "nowhere" is dropped in the same way
         // and not looked up.
         EXPECT_FALSE(o.given.writingFlags);
         EXPECT_TRUE(o.jobOrderFile.empty());
       }},
      {{"--template", "-o", "a.job", "-U", "-I", "-F", "-z", "b.job"},
       [](const CmdLineOptions& o) {
         // The later name replaces the earlier one. Neither file exists, which a template accepts
         // and a submit would not.
         EXPECT_EQ(o.jobOrderFile, "b.job");
         EXPECT_TRUE(o.excludeComments && o.interactive && o.forced);
       }},
      {{"--broadcast", "-d", "1000", "-d", "2"}, [](const CmdLineOptions& o) { EXPECT_EQ(o.debugLevel, 0x1000u); }},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    // Fresh options for each row keep values of an earlier command line from satisfying a later
    // check.
    CmdLineOptions options;
    EXPECT_EQ(ParseCommandLine(c.args, &options), 0);
    c.check(options);
  }
}

// A password given on the command line never shows in the argument trace.
TEST(QelnetCommandLine, TraceMasksThePassword) {
  qeltest::TempFolder folder("qelnet-trace");
  ASSERT_TRUE(qeltest::WriteFileText(folder / "o.job", "[ORDER]\n"));
  // Debug level 2 turns the argument trace on. Job number 0 ends the run with 15 after the
  // arguments are read, so no server is needed.
  qeltest::ToolRun run = RunQelnet({"--status", "-d", "2", "-s", "127.0.0.1", "-p", "Secret99", "-j", "0"});
  EXPECT_EQ(run.status, 15);
  // This shows that the trace was printed at all; without it the password check below would pass
  // on empty output. The index counts the program name as 0, "--status" as 1 and "-d 2" as 2 and
  // 3, which puts "-s" at 4.
  EXPECT_NE(run.output.find("_Debug_:ParseCommandLine: argv[4] = -s\n"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("Secret99"), std::string::npos) << run.output;
}

}  // namespace

namespace {

// A submit reads its job order file first; a bad order ends the run with
// the order's code before any connection is made.
TEST(QelnetCommandLine, SubmitReadsTheJobOrderFirst) {
  qeltest::TempFolder folder("qelnet-submit");
  struct Case {
    const char* text;
    std::vector<std::string> extra;
    int code;
    const char* message;
  };
  // Rows 1 and 2 share one text whose Quantity line lacks its "=". Read from the file it ends the
  // run with 106; with "-q 2" the line is ignored with a warning and the run gets as far as the
  // connection. Bad writing flags in the file print their error but do not end the run, so row 3
  // also gives 304, unlike the 125 for the same flags on the command line.
  const Case cases[] = {
      {"[ORDER]\nSourceType = \"*\"\nQuantity 2\n",
       {},
       106,
       "\n**Error: Unable to parse Quantity specified in JobOrderFile on line 3.\n"},
      {"[ORDER]\nSourceType = \"*\"\nQuantity 2\n",
       {"-q", "2"},
       304,
       "\n*Warning: Ignored Quantity specified in JobOrderFile,\n"
       "          because Quantity was specified on command line.\n\n"},
      {"[ORDER]\nSourceType = \"*\"\nWritingFlags = \"ob\"\n",
       {},
       304,
       "\n**Error: Can specify only one recorder capability flag (b, o, or q#)."},
      {"[ORDER]\nDiscType = \"CD-ROM\"\n", {}, 23, "but the specified image type is not \"CDI\", \"ISO\", or \"*\"."},
  };
  // An order that is read goes on to the connection; the port is held by a
  // socket that does not listen, so the connection is refused (304).
  int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port in the address is 0, so the system picks a free one. Holding it bound keeps another
  // program from taking it and answering the run.
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The chosen port is known only after the bind and is read back here, in network byte order.
  ASSERT_EQ(getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string port = std::to_string(ntohs(address.sin_port));
  int n = 0;
  for (const Case& c : cases) {
    std::string name = folder / ("o" + std::to_string(++n) + ".job");
    ASSERT_TRUE(qeltest::WriteFileText(name, c.text));
    std::vector<std::string> args = {"--submit", "-s", "127.0.0.1", "-n", port, "-o", name};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    SCOPED_TRACE(c.text);
    qeltest::ToolRun run = RunQelnet(args);
    EXPECT_EQ(run.status, qelnet_test::ExitStatus(c.code));
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
  }
  // The socket has to stay open until the last run is over, or its port could be reused in
  // between.
  close(holder);
}

}  // namespace

namespace {

// The debug levels of the job order's lists: each prints its own traces
// and none of the others'.
TEST(QelnetCommandLine, ListDebugLevelsTraceTheirRecords) {
  qeltest::TempFolder folder("qelnet-lists");
  ASSERT_TRUE(qeltest::WriteFileText(folder / "t.txt", "t"));
  std::string order = folder / "o.job";
  // One label and one source are the least that fills both lists, so the trace counts below stay
  // small and exact.
  ASSERT_TRUE(qeltest::WriteFileText(order,
                                     "[ORDER]\nSourceType = \"*\"\nLabel = \"Y\"\n[LABEL]\n"
                                     "Text = <Data: \"Disc\">\n[SOURCES]\n<Src: \"" +
                                         folder / "t.txt" + "\">\n"));
  // The order is read, then the connection is refused (a bound port that
  // does not listen).
  int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string port = std::to_string(ntohs(address.sin_port));
  // The order matters: the counts of each row below are matched to these texts by index.
  const std::vector<std::string> traces = {
      "_Debug_:~LabelData: delete label data.\n",
      "_Debug_:~SourceData: delete src.\n",
      "_Debug_:~Node: delete Node.\n",
      "_Debug_:AppendNode: append new node to the end of the list, counter=1.\n",
      "_Debug_:DelFirstNode: delete the first node in the list.\n",
  };
  // Times each trace is printed for one label and one source.
  const struct {
    const char* level;
    // One count per trace, in the order of the traces. At level 400 two nodes are deleted, one for
    // the label and one for the source. At level 800 both appends print counter=1, because each
    // list starts empty, and each list then deletes its first node once.
    std::vector<int> counts;
  } cases[] = {
      {"80", {1, 0, 0, 0, 0}},  {"100", {0, 1, 0, 0, 0}}, {"400", {0, 0, 2, 0, 0}},
      {"800", {0, 0, 0, 2, 2}}, {"0", {0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    qeltest::ToolRun run = RunQelnet({"--submit", "-s", "127.0.0.1", "-n", port, "-o", order, "-d", c.level});
    // Tracing must not change the outcome, so every level still ends with the refused connection.
    EXPECT_EQ(run.status, qelnet_test::ExitStatus(304)) << run.output;
    for (size_t t = 0; t < traces.size(); ++t) {
      int n = 0;
      // Each search starts one past the last hit, so the loop counts every occurrence and stops at
      // npos.
      for (size_t at = run.output.find(traces[t]); at != std::string::npos; at = run.output.find(traces[t], at + 1))
        ++n;
      EXPECT_EQ(n, c.counts[t]) << traces[t] << run.output;
    }
  }
  close(holder);
}

}  // namespace
