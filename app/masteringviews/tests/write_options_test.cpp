/*
 * Checks the rules of the write page as plain functions over tables of cases, with no window
 * involved. OptionWords turns the cluster's capabilities and the document's choices into a value
 * and a mask, and the page functions turn such a pair into box states, looked up here by control
 * id. The later tests cover the boot rule, the write modes and the names of image files.
 */
#include "masteringviews/write_options.h"

#include <gtest/gtest.h>

#include <map>

#include "layout/layout_model.h"

namespace {

using namespace writeopts;

// Indexes the boxes by control id, so the expectations don't depend on list order. Two boxes with
// one id would fold into the later one, and the size checks below would come out short.
std::map<int, SBox> ById(const std::vector<SBox>& boxes) {
  std::map<int, SBox> out;
  for (const SBox& b : boxes) out[b.id] = b;
  return out;
}

// A choice stays in the value word even when the cluster can't do it: the third case expects four
// chosen bits in value and none of them in mask. The last case shows that data type is compared
// with 1, so a type of 2 leaves kDataMode1 clear.
TEST(WriteOptions, OptionWordsFollowDocumentAndCluster) {
  struct SCase {
    const char* name;
    SClusterCaps caps;
    SDocChoices doc;
    DWORD value, mask;
  } cases[] = {
      // Data mode, close disc and the overburn bits are always supported.
      {"nothing", {}, {}, 0, kDataMode1 | kCloseDisc | kOverburn | kOverburnLocked},
      {"everything", {TRUE, TRUE, TRUE, TRUE}, {TRUE, TRUE, TRUE, TRUE, TRUE, TRUE, TRUE, 1}, 0xF036, 0xF036},
      {"choice without support",
       {},
       {TRUE, TRUE, TRUE, TRUE, FALSE, FALSE, FALSE, 0},
       kWriteRW | kWriteRawSAO | kWriteCDText | kWriteTAO,
       kDataMode1 | kCloseDisc | kOverburn | kOverburnLocked},
      {"data type 2 is not mode 1",
       {},
       {FALSE, FALSE, FALSE, FALSE, FALSE, FALSE, FALSE, 2},
       0,
       kDataMode1 | kCloseDisc | kOverburn | kOverburnLocked},
  };
  for (const SCase& c : cases) {
    const SOptionWords w = OptionWords(c.caps, c.doc);
    EXPECT_EQ(w.value, c.value) << c.name;
    EXPECT_EQ(w.mask, c.mask) << c.name;
  }
}

TEST(WriteOptions, CDPageShowsWordsAndLocks) {
  struct SExpect {
    int id;
    BOOL checked;
    // 1 enables the box, 0 disables it and -1 leaves its state as it is.
    int enabled;
  };
  // The words are value first, then mask. kOverburnLocked beats kOverburn: the first case sets
  // both and expects the box unticked and disabled. Without the lock the box is enabled although
  // the mask is 0. A clear kDataMode1 selects the mode 2 radio button.
  struct SCase {
    const char* name;
    SOptionWords words;
    BOOL boot, cav;
    std::vector<SExpect> expect;
  } cases[] = {
      {"overburn locked: unchecked and disabled",
       {kOverburn | kOverburnLocked, 0},
       FALSE,
       FALSE,
       {{kBoxOverburn, FALSE, 0}, {kRadioMode2, TRUE, -1}, {kRadioMode1, FALSE, -1}}},
      {"overburn free",
       {kOverburn | kCloseDisc | kDataMode1, 0},
       TRUE,
       TRUE,
       {{kBoxOverburn, TRUE, 1},
        {kBoxCloseDisc, TRUE, -1},
        {kBoxBoot, TRUE, -1},
        {kBoxCAV, TRUE, -1},
        {kRadioMode1, TRUE, -1},
        {kRadioMode2, FALSE, -1}}},
      // Track-at-once and raw session-at-once: each is offered only while
      // the cluster has the other and the other is not chosen.
      {"TAO chosen", {kWriteTAO, kWriteTAO | kWriteRawSAO}, FALSE, FALSE, {{kBoxTAO, TRUE, 1}, {kBoxRawSAO, FALSE, 0}}},
      {"raw SAO chosen",
       {kWriteRawSAO, kWriteTAO | kWriteRawSAO},
       FALSE,
       FALSE,
       {{kBoxTAO, FALSE, 0}, {kBoxRawSAO, TRUE, 1}}},
      {"cluster without RW and CD-Text",
       {kWriteRW | kWriteCDText, 0},
       FALSE,
       FALSE,
       {{kBoxWriteRW, TRUE, 0}, {kBoxCDText, TRUE, 0}}},
      {"cluster with RW and CD-Text",
       {0, kWriteRW | kWriteCDText},
       FALSE,
       FALSE,
       {{kBoxWriteRW, FALSE, 1}, {kBoxCDText, FALSE, 1}}},
  };
  for (const SCase& c : cases) {
    const auto boxes = ById(CDPageState(c.words, c.boot, c.cav));
    EXPECT_EQ(boxes.size(), 10u) << c.name;
    for (const SExpect& e : c.expect) {
      ASSERT_TRUE(boxes.count(e.id)) << c.name << " " << e.id;
      EXPECT_EQ(boxes.at(e.id).checked, e.checked) << c.name << " " << e.id;
      EXPECT_EQ(boxes.at(e.id).enabled, e.enabled) << c.name << " " << e.id;
    }
  }
  // The DVD page has four boxes and never changes their enabled state.
  const auto dvd = ById(DVDPageState({kCloseDisc | kOverburnLocked, 0}, TRUE, FALSE));
  ASSERT_EQ(dvd.size(), 4u);
  EXPECT_TRUE(dvd.at(kBoxCloseDisc).checked);
  EXPECT_TRUE(dvd.at(kBoxBoot).checked);
  EXPECT_FALSE(dvd.at(kBoxCAV).checked);
  EXPECT_FALSE(dvd.at(kBoxOverburn).checked);
  for (const auto& [id, box] : dvd) EXPECT_EQ(box.enabled, -1) << id;
}

// On a refresh the exclusion goes by the ticks: the mask is 0 here, yet both boxes are offered
// while neither is ticked. The ticked one stays enabled so that it can be unticked again.
TEST(WriteOptions, RefreshKeepsTAOAndRawSAOApart) {
  struct SCase {
    SCDChecks checks;
    BOOL taoEnabled, rawEnabled;
  } cases[] = {{{FALSE, FALSE}, TRUE, TRUE}, {{TRUE, FALSE}, TRUE, FALSE}, {{FALSE, TRUE}, FALSE, TRUE}};
  for (const SCase& c : cases) {
    const auto boxes = ById(CDPageEnables(c.checks, 0, FALSE));
    EXPECT_EQ(boxes.at(kBoxTAO).enabled, c.taoEnabled);
    EXPECT_EQ(boxes.at(kBoxRawSAO).enabled, c.rawEnabled);
  }
  auto boxes = ById(CDPageEnables({}, kWriteRW, TRUE));
  EXPECT_EQ(boxes.at(kBoxWriteRW).enabled, 1);
  EXPECT_EQ(boxes.at(kBoxCDText).enabled, 0);
  EXPECT_EQ(boxes.at(kBoxOverburn).enabled, 0);
}

// CountedSessions drops a final 4 before BootBoxAvailable decides: {1, 4} counts one session and
// passes, {1, 1, 4} counts two and fails. In {4, 1} the open session isn't last, so both count.
// Two-session and audio layouts are refused even with no session.
TEST(WriteOptions, BootRule) {
  struct SCase {
    DWORD mode;
    std::vector<int> sessions;
    BOOL available;
  } cases[] = {
      {LayoutMode::kNone, {}, TRUE},         {LayoutMode::kData, {1}, TRUE},
      {LayoutMode::kData, {1, 4}, TRUE},  // the open next session does not count
      {LayoutMode::kData, {1, 1}, FALSE},    {LayoutMode::kData, {1, 1, 4}, FALSE},
      {LayoutMode::kMixed, {0}, TRUE},       {LayoutMode::kDataOther, {4}, TRUE},
      {LayoutMode::kTwoSessions, {}, FALSE}, {LayoutMode::kAudio, {}, FALSE},
      {LayoutMode::kData, {4, 1}, FALSE},  // only a last open session is left out
  };
  for (const SCase& c : cases)
    EXPECT_EQ(BootBoxAvailable(c.mode, CountedSessions(c.sessions)), c.available)
        << c.mode << " with " << c.sessions.size() << " sessions";
}

// The lowest mask bit is set even with no flags. Four flags give 31, one more bit for each. The
// last case also sets two of those four but gets 3, because its first flag takes away the test
// write along with the copies.
TEST(WriteOptions, WriteModesOfTheCluster) {
  struct SCase {
    SClusterModes cluster;
    DWORD mask;
    BOOL copies;
  } cases[] = {
      {{}, 1, TRUE},
      {{FALSE, TRUE, TRUE, TRUE, TRUE}, 31, TRUE},
      {{TRUE, TRUE, TRUE, FALSE, FALSE}, 3, FALSE},  // the image recorder: no test write, no copies
  };
  for (const SCase& c : cases) {
    const SWriteModes m = WriteModes(c.cluster);
    EXPECT_EQ(m.mask, c.mask);
    EXPECT_EQ(m.copies, c.copies);
  }
}

TEST(WriteOptions, ImageFileNames) {
  struct SCase {
    const char* chosen;
    int filter;
    const char* file;
    BOOL iso;
  } cases[] = {
      {"/home/u/Disc.ISO", 2, "/home/u/Disc.ISO", TRUE},  // keeps its case, still an ISO image
      {"/home/u/disc.iso", 1, "/home/u/disc.iso", TRUE},
      {"/home/u/disc", 2, "/home/u/disc.iso", FALSE},  // "iso" appended, flag stays clear
      {"/home/u/disc", 1, "/home/u/disc.qmi", FALSE},  // the own extension with filter 1
      {"/home/u/disc.QMI", 1, "/home/u/disc.QMI", FALSE},
      {"/home/u/disc.iso.bak", 2, "/home/u/disc.iso.bak.iso", FALSE},  // ".iso" is not its extension
      {"/home/u/my.iso.d/disc", 1, "/home/u/my.iso.d/disc.qmi", FALSE},
      // A cue sheet with its BIN: the third filter, or the name's own.
      {"/home/u/disc", 3, "/home/u/disc.cue", FALSE},
      {"/home/u/disc.CUE", 2, "/home/u/disc.CUE", FALSE},
  };
  for (const SCase& c : cases) {
    // A known extension in the chosen name wins over the filter, whatever its case; otherwise the
    // filter's extension is appended. isoName is judged from the name as chosen, so "disc" with
    // filter 2 becomes disc.iso while isoName stays FALSE.
    const SImageChoice got = ChooseImageFile(c.chosen, c.filter, "qmi");
    EXPECT_STREQ(got.file.GetString(), c.file) << c.chosen;
    EXPECT_EQ(got.isoName, c.iso) << c.chosen;
  }
  EXPECT_TRUE(IsImageName("/w/Image.ISO", "qmi"));
  EXPECT_TRUE(IsImageName("/w/image.qmi", "qmi"));
  EXPECT_TRUE(IsImageName("/w/Image1.cue", "qmi"));
  EXPECT_FALSE(IsImageName("WRITER 1 (sr0)", "qmi"));
  EXPECT_FALSE(IsImageName("", "qmi"));
}

}  // namespace
