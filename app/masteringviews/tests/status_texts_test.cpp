/*
 * Checks the texts and the used block count that capacity::StatusTexts works out from one
 * SStatusInput. No window is opened: a test fills the input, mostly through CDData, changes a few
 * fields and compares the returned panes. Fixed wording is compared with strings loaded from the
 * program's resources, which the suite setup must have put in place first.
 */
#include "masteringviews/status_texts.h"

#include <gtest/gtest.h>

#include <string>

#include "core/utilities.h"
#include "layout/layout_model.h"
#include "ui/testkit/uitest.h"
#include "win32/resources.h"

namespace {

using namespace capacity;

// The fixture has the same name as the function under test. Inside a TEST_F body the plain name
// means this class, so the calls need the capacity:: prefix despite the using directive.
class StatusTexts : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    qeluitest::UseProgramModule();
    AfxSetResourceHandle(win32::LoadResourceModule(QEL_OUT_DIR "/rkw1033.rc"));
  }
  static CString Text(UINT id) {
    CString s;
    s.LoadString(id);
    return s;
  }
};

SStatusInput CDData(DWORD used, DWORD freeBlocks) {
  SStatusInput in;
  // The two limits differ by 151 blocks, so a text shows which one it was counted from.
  in.target.cdBlockLimit = 359849;
  in.target.capacityWord = 360000;
  in.layoutMode = LayoutMode::kData;
  in.userRows = TRUE;
  in.files = 3;
  in.folders = 1;
  in.used = used;
  in.kb = 0;
  in.freeBlocks = freeBlocks;
  in.discKind = 2;
  return in;
}

bool Has(const CString& text, const std::string& part) {
  return std::string(text.GetString()).find(part) != std::string::npos;
}

TEST_F(StatusTexts, CountsAndFreeSpaceOfACD) {
  const SStatusTexts s = capacity::StatusTexts(CDData(300000, 60000));
  EXPECT_STREQ(s.pane[0].GetString(), "3 files, 1 folders");
  // At 75 blocks a second, 300,000 blocks are 4,000 seconds, or 66:40.00.
  EXPECT_TRUE(Has(s.pane[1], "66:40.00")) << s.pane[1].GetString();
  EXPECT_TRUE(Has(s.pane[1], "300,000 blocks")) << s.pane[1].GetString();
  // A block is 2 KB, so 60,000 free blocks are described as 120,000 KB.
  EXPECT_TRUE(
      Has(s.pane[1], "free " + std::string(CdxGetSizeSmartDescription(120000).GetString()) + " (60,000 blocks)"))
      << s.pane[1].GetString();
  EXPECT_EQ(s.pane[2], Text(4418));
  EXPECT_EQ(s.used, 300000u);
}

TEST_F(StatusTexts, ExcessOverTheCapacityShowsWithAMinus) {
  const SStatusTexts s = capacity::StatusTexts(CDData(380000, 0));
  // 380,000 blocks are 5,066 seconds and 50 blocks over, hence 84:26.50. The excess is counted
  // from the capacity word: 360,000 less 380,000 gives -20,000, where the block limit would give
  // -20,151.
  EXPECT_TRUE(Has(s.pane[1], "84:26.50")) << s.pane[1].GetString();
  EXPECT_TRUE(
      Has(s.pane[1], "free -" + std::string(CdxGetSizeSmartDescription(40000).GetString()) + " (-20,000 blocks)"))
      << s.pane[1].GetString();
}

TEST_F(StatusTexts, UsedCountTakenFromTheLayoutWhenGivenAsZero) {
  struct SCase {
    const char* name;
    DWORD mode;
    DWORD expected;
  } cases[] = {
      {"two sessions: the byte total", LayoutMode::kTwoSessions, 5000},
      {"mixed: the byte total", LayoutMode::kMixed, 5000},
      {"data: the source, never below the TOC", LayoutMode::kData, 7000},
      {"DVD data", LayoutMode::kDataOther, 7000},
      {"audio: unchanged", LayoutMode::kAudio, 0},
  };
  for (const SCase& c : cases) {
    SStatusInput in = CDData(0, 0);
    in.layoutMode = c.mode;
    // The 100 bytes over do not count as a further block: 10,240,100 bytes still give 5,000.
    in.byteTotal = 5000ull * 2048 + 100;
    in.sourceSize = 6000;
    in.tocSize = 7000;
    EXPECT_EQ(capacity::StatusTexts(in).used, c.expected) << c.name;
  }
}

TEST_F(StatusTexts, PaneZeroByLayoutMode) {
  SStatusInput in = CDData(1000, 0);
  in.audioTracks = 4;
  in.layoutMode = LayoutMode::kMixed;
  EXPECT_STREQ(capacity::StatusTexts(in).pane[0].GetString(), "3 files, 1 folders, 4 audio tracks");
  in.layoutMode = LayoutMode::kAudio;
  EXPECT_STREQ(capacity::StatusTexts(in).pane[0].GetString(), "4 audio tracks");
  in.userRows = FALSE;
  EXPECT_TRUE(capacity::StatusTexts(in).pane[0].IsEmpty());
  in.layoutMode = 0x10000001u;
  // Rows are switched on again, so the empty capacity pane below comes from the image mode and not
  // from the missing rows.
  in.userRows = TRUE;
  const SStatusTexts image = capacity::StatusTexts(in);
  EXPECT_EQ(image.pane[0], Text(4476));
  EXPECT_TRUE(image.pane[1].IsEmpty());  // no capacity summary for an image
}

TEST_F(StatusTexts, SummaryOfAnEmptyLayout) {
  SStatusInput in;
  in.summary = TRUE;
  in.target.dvd = TRUE;
  in.target.hasDevice = FALSE;
  in.target.dvdBlockLimit = 4000000;
  in.discKind = 1;  // the first look at the layout shows its hint, the status texts none
  SStatusTexts s = capacity::StatusTexts(in);
  EXPECT_TRUE(Has(s.pane[1], "(4,000,000 blocks)")) << s.pane[1].GetString();
  EXPECT_TRUE(s.pane[0].IsEmpty());
  EXPECT_TRUE(s.pane[2].IsEmpty());
  EXPECT_EQ(s.used, 0u);
  in.target.hasDevice = TRUE;  // single layer: capped
  s = capacity::StatusTexts(in);
  EXPECT_TRUE(Has(s.pane[1], "(2,304,000 blocks)")) << s.pane[1].GetString();
  // A fresh input, so none of the DVD settings above carry over. The limit of 500,000 is cut to
  // 449,700 blocks, which is 99:56.00 and so stays below 100 minutes.
  SStatusInput cd;
  cd.summary = TRUE;
  cd.target.cdBlockLimit = 500000;
  s = capacity::StatusTexts(cd);
  EXPECT_TRUE(Has(s.pane[1], "00:00.00")) << s.pane[1].GetString();
  EXPECT_TRUE(Has(s.pane[1], "(449,700 blocks)")) << s.pane[1].GetString();
}

}  // namespace
