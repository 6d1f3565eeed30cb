// The information texts of the settings store and the version record of
// the real program.
#include <fstream>

#include "shell/file_version.h"
#include "shell/options.h"
#include "shell_fixture.h"

namespace {

using Info = ShellTest;

TEST_F(Info, TheProgramsVersionRecordCarriesTheProjectVersion) {
  // The nines are neither zero nor the expected numbers by design of the check: an output that
  // FileVersion leaves untouched shows up as a 9 in the text compared below.
  DWORD major = 9, minor = 9, build = 9;
  ASSERT_TRUE(FileVersion((std::string(QEL_OUT_DIR) + "/rkw").c_str(), major, minor, build));
  std::string version = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(build);
  EXPECT_EQ(version, QEL_PROJECT_VERSION);
}

TEST_F(Info, AFileWithoutAVersionRecord) {
  std::ofstream(tmp + "/plain") << "x";
  DWORD major = 9, minor = 9, build = 9;
  EXPECT_FALSE(FileVersion((tmp + "/plain").c_str(), major, minor, build));
  // On failure the three outputs are set to zero rather than left alone; untouched values would
  // add up to 27.
  EXPECT_EQ(major + minor + build, 0u);
  // The test program has none: the version number text is "-".
  CMemoryProfile p;
  COptions o(&p);
  CString text;
  o.GetVersionNumberText(text);
  EXPECT_STREQ(text, "-");
  o.GetVersionText(text);
  EXPECT_EQ(std::string(static_cast<LPCTSTR>(text)), "Spinvault version -");
}

TEST_F(Info, OperatorTextReplacesEmptyPartsAndIsEmptyWhenAllAre) {
  CMemoryProfile p;
  COptions o(&p);
  // Cleared by hand because the name part has a default: the sheet tests find "user / host" stored
  // from an empty profile.
  o.OperatorInfo = "";
  CString text;
  o.GetOperatorText(text);
  EXPECT_TRUE(text.IsEmpty());
  o.OperatorID = "42";
  // With one part set, each empty one is shown as "-", so the ID "42" gives "-, 42, -".
  o.GetOperatorText(text);
  EXPECT_STREQ(text, "Operator: -, 42, -");
}

TEST_F(Info, ProcessorAndSystemTexts) {
  CMemoryProfile p;
  COptions o(&p);
  CString text;
  o.GetProcessorText(text);
  std::string processor = static_cast<LPCTSTR>(text);
  // Neither 386, 486 nor 586: the kind text is 342.
  EXPECT_NE(processor.find(qelui::RcString(342)), std::string::npos) << processor;
  EXPECT_NE(processor.find("KB memory"), std::string::npos);
  o.GetSystemVersionText(text);
  std::string system = static_cast<LPCTSTR>(text);
  // Searching backwards from position 0 can match at the start alone, which makes this a prefix
  // test.
  EXPECT_EQ(system.rfind("Linux ", 0), 0u) << system;
  std::ifstream release("/etc/os-release");
  for (std::string line; std::getline(release, line);)
    if (line.rfind("PRETTY_NAME=", 0) == 0) {
      // 12 is the length of "PRETTY_NAME=".
      std::string name = line.substr(12);
      // Drops the first and last character of a quoted value: "Ab" with its quotes has 4
      // characters, and substr(1, 2) leaves Ab.
      if (name.size() >= 2 && name.front() == '"') name = name.substr(1, name.size() - 2);
      EXPECT_NE(system.find(name), std::string::npos) << system;
    }
}

}  // namespace
