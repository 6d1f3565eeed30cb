/*
 * Checks the rule functions behind the filter dialog without opening a window. The summary
 * functions turn the fields of a FltAtt into the number of a message, with 5014 standing for no
 * criterion. Other functions tidy what was entered: sizes are put in order, days are limited and
 * folder names are checked. Most tests run through tables of cases, the date text is compared with
 * the output of date, and the last test loads real texts from the resource module.
 */
#include "masteringviews/filter_rules.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "qeltest/peer_tool.h"
#include "ui/testkit/uitest.h"
#include "win32/resources.h"

namespace {

using namespace filterrules;

// Starts from a default FltAtt, so a case names only the fields that matter to it. The cases rely
// on those defaults: a date rule that sets no timeSelector is expected to give the "written" text.
FltAtt Rule(const std::function<void(FltAtt&)>& edit) {
  FltAtt r;
  edit(r);
  return r;
}

TEST(FilterRules, Summaries) {
  struct SCase {
    const char* name;
    UINT (*summary)(const FltAtt&);
    FltAtt rule;
    UINT text;
  } cases[] = {
      {"empty pattern", NameSummary, Rule([](FltAtt&) {}), 5014},
      {"pattern", NameSummary, Rule([](FltAtt& r) { r.namePattern = "*.txt"; }), 5020},
      {"pattern excluded", NameSummary, Rule([](FltAtt& r) {
         r.namePattern = "*.txt";
         r.nameInvert = 1;
       }),
       5040},
      {"no date rule", DateSummary, Rule([](FltAtt& r) { r.timeSelector = 2; }), 5014},
      {"on or before, written", DateSummary, Rule([](FltAtt& r) { r.dateTest = 1; }), 5022},
      {"on or after, accessed", DateSummary, Rule([](FltAtt& r) {
         r.dateTest = 2;
         r.timeSelector = 1;
       }),
       5027},
      {"between, created, excluded", DateSummary, Rule([](FltAtt& r) {
         // The date cases for tests 1 to 4 fit one pattern: from 5022, add 1 for each further
         // test, 4 for each timeSelector step and 20 when excluded. Here that is 5022 + 2 + 8 + 20
         // = 5052.
         r.dateTest = 3;
         r.timeSelector = 2;
         r.dateReverse = 1;
       }),
       5052},
      {"exactly, written", DateSummary, Rule([](FltAtt& r) { r.dateTest = 4; }), 5025},
      {"within days, accessed", DateSummary, Rule([](FltAtt& r) {
         r.dateTest = 5;
         r.timeSelector = 1;
         r.firstDate = 7;
       }),
       7607},
      {"within days, excluded", DateSummary, Rule([](FltAtt& r) {
         r.dateTest = 5;
         r.firstDate = 7;
         r.dateReverse = 1;
       }),
       7606},
      {"within 0 days, created, excluded", DateSummary, Rule([](FltAtt& r) {
         // firstDate keeps its default here, which makes this the case of 0 days.
         r.dateTest = 5;
         r.timeSelector = 2;
         r.dateReverse = 1;
       }),
       7616},
      {"no attributes", AttributeSummary, Rule([](FltAtt& r) { r.attributeSense = 1; }), 5014},
      {"attributes", AttributeSummary, Rule([](FltAtt& r) { r.attributeMask = 0x21; }), 5021},
      {"attributes excluded", AttributeSummary, Rule([](FltAtt& r) {
         r.attributeMask = 2;
         r.attributeSense = 1;
       }),
       5041},
      {"unknown attribute bit only", AttributeSummary, Rule([](FltAtt& r) { r.attributeMask = 0x10; }), 5014},
      {"no size rule", SizeSummary, Rule([](FltAtt& r) { r.firstSize = 5; }), 5014},
      {"at most", SizeSummary, Rule([](FltAtt& r) { r.sizeTest = 1; }), 5034},
      {"between", SizeSummary, Rule([](FltAtt& r) {
         r.sizeTest = 3;
         r.secondSize = 9;
       }),
       5036},
      {"between equal sizes", SizeSummary, Rule([](FltAtt& r) {
         // A range between equal sizes counts as no size rule, in line with TidySizes, which sets
         // such a rule to 0.
         r.sizeTest = 3;
         r.firstSize = r.secondSize = 9;
       }),
       5014},
      {"exactly, excluded", SizeSummary, Rule([](FltAtt& r) {
         // Sizes follow the same steps: 5034 for test 1, plus 3 for test 4, plus 20 for excluded,
         // gives 5057.
         r.sizeTest = 4;
         r.sizeReverse = 1;
       }),
       5057},
      {"size rule out of range", SizeSummary, Rule([](FltAtt& r) { r.sizeTest = 5; }), 5014},
  };
  for (const SCase& c : cases) EXPECT_EQ(c.summary(c.rule), c.text) << c.name;

  // Text: (text option, text exclude, text option 2) -> message.
  const struct {
    // Without option2 the number is 5038 + option + 20 * exclude. With it, the number is 5060 +
    // option + 2 * exclude, so {1, 1, 1} gives 5063.
    DWORD option, exclude, option2;
    UINT text;
  } texts[] = {{0, 0, 0, 5038}, {0, 0, 1, 5060}, {0, 1, 0, 5058}, {0, 1, 1, 5062},
               {1, 0, 0, 5039}, {1, 0, 1, 5061}, {1, 1, 0, 5059}, {1, 1, 1, 5063}};
  for (const auto& t : texts) {
    FltAtt r;
    r.content = "foo";
    r.contentCase = t.option;
    // Despite its name, this field carries the table's exclude switch.
    r.contentOptional = t.exclude;
    r.wideText = t.option2;
    EXPECT_EQ(TextSummary(r), t.text) << t.option << t.exclude << t.option2;
    // With no text to look for, the three switches no longer matter and each combination gives
    // 5014.
    r.content.Empty();
    EXPECT_EQ(TextSummary(r), 5014u);
  }
}

TEST(FilterRules, AttributeLettersInTheirOrder) {
  // 0x827 is 0x20 A, 0x02 H, 0x01 R, 0x04 S and 0x800 C. The letters keep this fixed order, which
  // is not the order of the bits.
  EXPECT_STREQ(AttributeLetters(0x827).GetString(), "AHRSC");
  EXPECT_STREQ(AttributeLetters(0x801).GetString(), "RC");
  // A bit without a letter gives an empty text, which fits the summary table, where a mask of 0x10
  // alone is no criterion.
  EXPECT_STREQ(AttributeLetters(0x10).GetString(), "");
}

TEST(FilterRules, PagesAreTidiedWhenRead) {
  struct SCase {
    DWORD rule, first, second;
    DWORD ruleAfter, firstAfter, secondAfter;
  } cases[] = {
      {3, 100, 100, 0, 100, 100},  // equal sizes: no size rule
      {3, 500, 100, 3, 100, 500},  // swapped
      {3, 100, 500, 3, 100, 500},
      {1, 500, 100, 1, 500, 100},  // only rule 3 has two sizes
  };
  for (const SCase& c : cases) {
    FltAtt r;
    r.sizeTest = c.rule;
    r.firstSize = c.first;
    r.secondSize = c.second;
    // Changes the rule in place. For {3, 500, 100} the sizes become 100 and 500 and the rule stays
    // 3; for {3, 100, 100} only the rule changes, to 0.
    TidySizes(r);
    EXPECT_EQ(r.sizeTest, c.ruleAfter);
    EXPECT_EQ(r.firstSize, c.firstAfter);
    EXPECT_EQ(r.secondSize, c.secondAfter);
  }
  // Works on the text of the field: 365 is the highest value kept, and an empty field stays empty
  // instead of becoming 0.
  EXPECT_STREQ(ClampDays("500").GetString(), "365");
  EXPECT_STREQ(ClampDays("365").GetString(), "365");
  EXPECT_STREQ(ClampDays("12").GetString(), "12");
  EXPECT_STREQ(ClampDays("").GetString(), "");
}

TEST(FilterRules, FolderNames) {
  // An empty name is accepted here, so a caller that needs a name has to check for that itself.
  EXPECT_TRUE(IsValidFolderName(""));
  EXPECT_TRUE(IsValidFolderName("Texts 2026"));
  for (const char* bad : {"a:b", "*", "what?", "\"q\"", "<x", "y>", "p|q"}) EXPECT_FALSE(IsValidFolderName(bad)) << bad;
}

// The date of a summary is what date(1) prints for "%c" in the same locale
// and time zone.
TEST(FilterRules, SummaryDateInTheUsersLocale) {
  for (LONGLONG t : {0LL, 1700000000LL, 1234567890LL}) {
    // The "@" makes date read the number as seconds since the epoch. Its output ends in a newline,
    // which is removed before comparing.
    std::string theirs = qeltest::Shell("date -d @" + std::to_string(t) + " +%c");
    while (!theirs.empty() && theirs.back() == '\n') theirs.pop_back();
    EXPECT_EQ(std::string(SummaryDate(t).GetString()), theirs) << t;
  }
}

// The dialog tells "nothing chosen" by comparing every summary with "-".
TEST(FilterRules, NoCriterionTextReadsDash) {
  qeluitest::UseProgramModule();
  AfxSetResourceHandle(win32::LoadResourceModule(QEL_OUT_DIR "/rkw1033.rc"));
  CString text;
  ASSERT_TRUE(text.LoadString(kNoCriterion));
  EXPECT_STREQ(text.GetString(), "-");
  // 5058 is the excluded text with both options off in the table above. Its %s must survive
  // loading, since the text searched for is put there.
  ASSERT_TRUE(text.LoadString(5058));
  EXPECT_STREQ(text.GetString(), "Not containing \"%s\"");
}

}  // namespace
