// Disc-label texts: how the five label texts become the two label jobs and
// how running numbers are stamped into them.
#include "job_fixture.h"
#include "jobs/job_text.h"

namespace jobtest {
namespace {

// a and b are the two counters handed to LabelMedium. A null stamped marks the long text, whose
// expected result is put together in the loop.
struct LabelCase {
  const char* text;
  bool parses;
  DWORD a, b;
  const char* stamped;
};

// The cases show which counter feeds which field: %m takes its number plus a, %M and %d take
// theirs plus b. With a = 2 and b = 4, "Disc %m of %d|1|10|" gives 1 + 2 = 3 in the text and 10 +
// 4 = 14 between the bars, because %d stays a field while %m and %M are replaced. Four numbers are
// kept at most, so the 9 of the fifth is dropped. An unknown field, a second %m or fewer numbers
// than fields makes the label fail.
TEST_F(JobTest, SerialFieldsAreParsedAndStamped) {
  const std::string longText(700, 'x');
  const std::string longLabel = longText + " %d|1|";
  const LabelCase cases[] = {
      {"Serial %d|100|", true, 0, 1, "Serial %d|101|"},
      {"Disc %M of %d|1|10|", true, 0, 4, "Disc 5 of %d|14|"},
      {"Disc %m of %d|1|10|", true, 2, 4, "Disc 3 of %d|14|"},
      {"Plain text", true, 0, 3, "Plain text"},
      {"cmd>arg|5|", true, 0, 1, "cmd>arg|5|"},
      {"A %d %d|1|2|3|4|9|", true, 0, 1, "A %d %d|2|3|4|5|"},
      {"100%% %d|7|", true, 0, 1, "100%% %d|8|"},
      {"Bad %x|1|", false, 0, 0, ""},
      {"Two %m %m|1|2|", false, 0, 0, ""},
      {"Too many %d %d|1|", false, 0, 0, ""},
      {longLabel.c_str(), true, 0, 2, nullptr},
  };
  for (const auto& c : cases) {
    doc->m_label = {CString(""), CString(c.text), CString(""), CString(""), CString("")};
    Arrange a;
    auto session = Build(a);
    ASSERT_EQ(session->PrepareLabel() != 0, c.parses) << c.text;
    // E252 has to appear exactly when the label is refused, so a good label must not log it
    // either.
    EXPECT_EQ(devices->trace.Has("E252"), !c.parses) << c.text;
    if (!c.parses) continue;
    CCdxMedium medium;
    session->LabelMedium(medium, c.a, c.b, 0);
    const std::string expected = c.stamped ? std::string("//") + c.stamped : "//" + longText + " %d|3|";
    EXPECT_EQ(std::string(static_cast<LPCSTR>(medium.m_label.m_goodJob)), expected) << c.text;
  }
}

// The program is trimmed and the label text replaces %l or %L in its parameter; without such a
// field the text is appended directly, as in "-pGOOD". An empty program gives the prefix "//", %%l
// is left as it stands, and five empty texts give no job at all.
TEST_F(JobTest, LabelTextsAreBuiltFromProgramParameterAndCommand) {
  struct Case {
    std::array<const char*, 5> texts;
    const char* good;
    const char* bad;
  } cases[] = {
      {{"  printer  ", "-q %l -x", "GOOD", "", "BAD"}, "printer -q GOOD -x", "printer BAD"},
      {{"", "-p", "GOOD", "%%l %L", "B"}, "//-pGOOD", "//%%l B"},
      {{"", "", "", "", ""}, "", ""},
  };
  for (const auto& c : cases) {
    for (size_t i = 0; i < 5; ++i) doc->m_label[i] = c.texts[i];
    Arrange a;
    auto session = Build(a);
    ASSERT_TRUE(session->PrepareLabel());
    EXPECT_STREQ(static_cast<LPCSTR>(session->m_label.m_goodJob), c.good);
    EXPECT_STREQ(static_cast<LPCSTR>(session->m_label.m_badJob), c.bad);
  }
}

// In simplified form the parameter is left out, the numbers between the bars are missing from the
// good job, and the bad text stands alone without a program.
TEST_F(JobTest, SimplifiedLabelJoinsCommandAndProgram) {
  doc->m_label = {CString("app"), CString("ignored"), CString("cmd %d|5|"), CString(""), CString("bad")};
  Arrange a;
  a.settings["SimplifyLabel"] = 1;
  auto session = Build(a);
  ASSERT_TRUE(session->PrepareLabel());
  EXPECT_STREQ(static_cast<LPCSTR>(session->m_label.m_goodJob), "?//cmd %d>app");
  EXPECT_STREQ(static_cast<LPCSTR>(session->m_label.m_badJob), "bad");
}

// The label is checked early enough that a bad one closes the reader and ends the job with no
// medium mounted.
TEST_F(JobTest, BadLabelEndsTheCopyBeforeAnyMedium) {
  doc->m_label = {CString(""), CString("%x|1|"), CString(""), CString(""), CString("")};
  doc->m_writeMode = 9;
  Arrange a;
  Run(a);
  EXPECT_EQ(InOrder(devices->trace, {"E252", "D.ReaderClose(1)", "E276", "S4=0"}), "");
  EXPECT_LT(devices->trace.Find("R.MediumMount"), 0);
}

// Question 315 comes between the two writes. No answer is arranged for it, so it gets the fallback
// IDOK, seen as "=1" in the trace.
TEST_F(JobTest, CopiesAreLabelledWithTheirNumbers) {
  doc->m_label = {CString(""), CString("Copy %d|1|"), CString(""), CString(""), CString("")};
  doc->m_writeMode = 9;
  doc->m_copies = 2;
  Arrange a;
  Run(a);
  EXPECT_EQ(InOrder(devices->trace, {"W.DiscWrite(1,3)", "Q315=1", "W.DiscWrite(1,3)", "C2/2/0"}), "");
}

}  // namespace
}  // namespace jobtest
