// Writing job order templates: the fixed text, the choice of the file, and
// the interactive answers.
#include <gtest/gtest.h>

#include "qelnet_run.h"
#include "qeltest/temp_folder.h"

namespace {

using qelnet_test::RunQelnet;

// QELNET_FIXTURES is joined to a string here, so it must be a folder path set by the build.
std::string Fixture(const std::string& name) {
  return qeltest::ReadFileText(std::string(QELNET_FIXTURES) + "/" + name);
}

TEST(QelnetTemplate, WritesTheDocumentedText) {
  qeltest::TempFolder folder("qelnet-tpl");
  struct Case {
    std::vector<std::string> args;
    const char* file;
    const char* fixture;
  };
  // The same command with and without -U, which selects the text without comments. Both names are
  // new in the folder, so neither run needs -F.
  const Case cases[] = {
      {{"--template", "-o", "full.job"}, "full.job", "template_full.job"},
      {{"--template", "-U", "-o", "short.job"}, "short.job", "template_no_comments.job"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    qeltest::ToolRun run = RunQelnet(c.args, folder.Path());
    EXPECT_EQ(run.status, 0) << run.output;
    // The whole output is compared, so one extra line printed by the tool fails the case.
    EXPECT_EQ(run.output,
              std::string("\nJob Order File template \"") + c.file + "\" has been created successfully.\n\n");
    EXPECT_EQ(qeltest::ReadFileText(folder / c.file), Fixture(c.fixture));
  }
  // A reverse search limited to position 0 tests for a prefix: the short form must open with the
  // section line, with nothing before it.
  EXPECT_EQ(qeltest::ReadFileText(folder / "short.job").rfind("[ORDER]\n", 0), 0u);
}

// Runs the same command twice on one file, first refused and then forced; the second half relies
// on the file still being there.
TEST(QelnetTemplate, ExistingFileNeedsForce) {
  qeltest::TempFolder folder("qelnet-tpl");
  ASSERT_TRUE(qeltest::WriteFileText(folder / "mine.job", "keep me\n"));
  qeltest::ToolRun run = RunQelnet({"--template", "-o", "mine.job"}, folder.Path());
  EXPECT_EQ(run.status, 49);
  EXPECT_NE(run.output.find("\n**Error: The specified Job Order File \"mine.job\" exists.\n"
                            "         Please use -F option to overwrite this Job Order File.\n\n"),
            std::string::npos)
      << run.output;
  // The refusal must come before the file is opened for writing, or the old text would already be
  // lost.
  EXPECT_EQ(qeltest::ReadFileText(folder / "mine.job"), "keep me\n");

  run = RunQelnet({"--template", "-F", "-o", "mine.job"}, folder.Path());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(qeltest::ReadFileText(folder / "mine.job"), Fixture("template_full.job"));
}

// Numbers 001 and 003 are taken, so the gap at 002 must be filled; a search that went on from the
// highest number would give 004 and fail here.
TEST(QelnetTemplate, DefaultNameIsTheFirstFreeNumber) {
  qeltest::TempFolder folder("qelnet-tpl");
  ASSERT_TRUE(qeltest::WriteFileText(folder / "JobOrder001.job", "x"));
  ASSERT_TRUE(qeltest::WriteFileText(folder / "JobOrder003.job", "x"));
  qeltest::ToolRun run = RunQelnet({"--template", "-U"}, folder.Path());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(qeltest::ReadFileText(folder / "JobOrder002.job"), Fixture("template_no_comments.job"));
  EXPECT_EQ(qeltest::ReadFileText(folder / "JobOrder001.job"), "x");
}

TEST(QelnetTemplate, AllDefaultNamesTakenNeedsForce) {
  qeltest::TempFolder folder("qelnet-tpl");
  // Taking 001 to 998 is enough to exhaust the default names, so 999 is not tried as a free one.
  // Leaving out a single number here would let the first run succeed.
  for (int n = 1; n <= 998; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "JobOrder%03d.job", n);
    ASSERT_TRUE(qeltest::WriteFileText(folder / name, "x"));
  }
  qeltest::ToolRun run = RunQelnet({"--template"}, folder.Path());
  EXPECT_EQ(run.status, 49);
  EXPECT_NE(run.output.find("\n**Error: Maximum number of default Job Order Files exist.\n"), std::string::npos);
  // With -F the tool must still settle on a default name although none is free. The test does not
  // fix which one: it takes the name from the success message.
  run = RunQelnet({"--template", "-F", "-U"}, folder.Path());
  EXPECT_EQ(run.status, 0);
  size_t start = run.output.find("\"JobOrder");
  ASSERT_NE(start, std::string::npos) << run.output;
  // Skips the opening quote and takes 15 characters, the length shared by all names with a
  // three-digit number.
  std::string name = run.output.substr(start + 1, std::string("JobOrder000.job").size());
  EXPECT_EQ(qeltest::ReadFileText(folder / name), Fixture("template_no_comments.job"));
}

TEST(QelnetTemplate, UncreatableFileGives289) {
  qeltest::TempFolder folder("qelnet-tpl");
  // The parent folders do not exist, so creating the file fails. The path is given in full because
  // this call passes no working folder.
  qeltest::ToolRun run = RunQelnet({"--template", "-o", folder / "no/such/folder.job"});
  // A process hands back only the low eight bits of its exit status, so 289 would arrive as 289 -
  // 256 = 33; the expected value therefore goes through ExitStatus.
  EXPECT_EQ(run.status, qelnet_test::ExitStatus(289));
  EXPECT_NE(run.output.find("\n**Error: Failed to open file \""), std::string::npos);
}

// Each input line answers one question, in the order in which the keys appear in the expected
// text: 14 answers for the order, then the label if wanted, then the sources. One line too many or
// too few shifts all later answers.
TEST(QelnetTemplate, InteractiveAnswers) {
  qeltest::TempFolder folder("qelnet-tpl");
  struct Case {
    const char* input;
    const char* expected;
  };
  // In the second case cd-da is written in capitals, and the empty answers after a.wav leave out
  // both destination tags but still give a pause of 2. Numbers are written without quotes.
  const Case cases[] = {
      // Empty answers: SourceType and DiscType take their defaults, the
      // others write nothing; label N asks no label question.
      {"\n\nserver1\n\n\n\n\n\n\n\n\nN\n\n\n",
       "[ORDER]\n"
       "Server                 = \"server1\"\n"
       "SourceType             = \"*\"\n"
       "DiscType               = \"CD-ROM\"\n"
       "Label                  = \"N\"\n"
       "\n\n[LABEL]\n"
       "\n\n[SOURCES]\n"
       "\n\n\n"},
      // A full audio order with a label and two sources; the input ends
      // before the third source.
      {"ann\npw\n10.0.0.1\n3700\n*\ncd-da\nTracks\n360000\nv\n4\n2\ny\nN\nN\n"
       "/tmp/logo.bmp\nRelease 2\n"
       "/music/a.wav\n\n\n\n\n"
       "/music/b.mp3\n\\Audio\n\\AUD\n5\n",
       "[ORDER]\n"
       "Username               = \"ann\"\n"
       "Password               = \"pw\"\n"
       "Server                 = \"10.0.0.1\"\n"
       "Port                   = 3700\n"
       "SourceType             = \"*\"\n"
       "DiscType               = \"CD-DA\"\n"
       "VolumeName             = \"Tracks\"\n"
       "DiscSize               = 360000\n"
       "WritingFlags           = \"v\"\n"
       "WritingSpeed           = 4\n"
       "Quantity               = 2\n"
       "Label                  = \"y\"\n"
       "IgnoreInaccessibleFiles = \"N\"\n"
       "LocalServerLink        = \"N\"\n"
       "\n\n[LABEL]\n"
       "Image              = <Data: \"/tmp/logo.bmp\">\n"
       "Text               = <Data: \"Release 2\">\n"
       "\n\n[SOURCES]\n"
       "<Src: \"/music/a.wav\"><PauseLength: 2>\n"
       "<Src: \"/music/b.mp3\"><DestDir: \"\\Audio\"><DestISOName: \"\\AUD\"><PauseLength: 5>\n"
       "\n\n\n"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each case gets its own file, i1.job and then i2.job, since a second run on the same name
    // would be refused without -F.
    std::string name = "i" + std::to_string(++n) + ".job";
    SCOPED_TRACE(name);
    qeltest::ToolRun run = RunQelnet({"--template", "-U", "-I", "-o", name}, folder.Path(), c.input);
    // The input ending in the middle of the questions is a normal finish, not an error.
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(qeltest::ReadFileText(folder / name), c.expected);
  }
}

}  // namespace

#include "job_order.h"

namespace {

// A template written from valid interactive answers is read back by the job
// order reader without errors and with the answered values.
TEST(QelnetTemplate, InteractiveTemplateReadsBack) {
  qeltest::TempFolder folder("qelnet-tpl");
  ASSERT_TRUE(qeltest::WriteFileText(folder / "a.txt", "alpha"));
  // The third N declines the local link and the first one the label, so the source path follows
  // directly after the 14 order answers.
  const std::string input = "ann\npw\n127.0.0.1\n3800\n*\ncd-rom\nBackup\n360000\nv\n8\n2\nN\nN\nN\n" +
                            folder / "a.txt" + "\n\\Docs\n\\DOCS\n\n";
  // Without -U the comments stay in the file, so the reader also has to get past them.
  qeltest::ToolRun run = RunQelnet({"--template", "-I", "-o", "back.job"}, folder.Path(), input);
  ASSERT_EQ(run.status, 0) << run.output;
  qelnet_script::CmdLineOptions options;
  options.jobOrderFile = folder / "back.job";
  qelnet_script::JobOrderOptions order;
  ASSERT_EQ(qelnet_script::ParseJobOrderFile(options, &order), 0);
  EXPECT_EQ(order.userName, "ann");
  EXPECT_EQ(order.port, 3800u);
  EXPECT_EQ(order.volumeName, "Backup");
  EXPECT_EQ(order.quantity, 2u);
  // This is the bit that the answered letter v sets in the first word.
  EXPECT_EQ(order.writingFlags.word[0], 0x8000000u);
  // Asserted because the checks below index the first source.
  ASSERT_EQ(order.sources.size(), 1u);
  EXPECT_EQ(order.sources[0].destination, "\\Docs");
  EXPECT_EQ(order.sources[0].isoName, "\\DOCS");
  // No answer gave a size: 5 is the length of alpha, so the reader must have taken it from the
  // file itself.
  EXPECT_EQ(order.sources[0].size, 5u);
}

}  // namespace
