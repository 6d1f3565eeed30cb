/*
 * Pins the values that the row rules return for the compilation page's lists: image numbers,
 * context menu states, track references, the default audio kind, usage, ruler marks and size
 * texts. The first four tests loop over a local table of inputs and expected results, so a new
 * case there is a new table row. The last two call the functions directly with worked block
 * counts, at 75 blocks a second. No fixture is used and each test builds its own inputs, so the
 * tests can run in any order.
 */
#include "compilation/row_rules.h"

#include <gtest/gtest.h>

using namespace compilation;

// Each sub-kind is looked up twice, as a target row and as a session row. Sub-kind 0 gives 28 and
// 26, 7 gives 28 but -1 as a session, 13 gives 13 both ways, and 10 and 3 give -1 for both.
TEST(RowRules, Images) {
  struct Case {
    DWORD subKind;
    int target, session;
  } cases[] = {{0, 28, 26}, {4, 28, 26}, {7, 28, -1}, {1, 27, 25},  {5, 27, 25},  {8, 27, 25},
               {2, 29, 30}, {6, 29, 30}, {9, 29, 30}, {13, 13, 13}, {10, -1, -1}, {3, -1, -1}};
  for (const Case& c : cases) {
    EXPECT_EQ(RowKindImage(c.subKind, true), c.target) << c.subKind;
    EXPECT_EQ(RowKindImage(c.subKind, false), c.session) << c.subKind;
  }
  // The WAV flag wins when MP3 is set too. In the WAV and MPEG cases the image is the sub-kind
  // plus 4, so 11 gives 15. With no format flag the third argument, 7 here, comes back.
  struct Track {
    DWORD flags, subKind;
    int image;
  } tracks[] = {{kFlagWav, 11, 15},  {kFlagWav, 12, 16}, {kFlagWav, 10, 14}, {kFlagWav | kFlagMp3, 10, 14},
                {kFlagMpeg, 12, 16}, {kFlagMp3, 10, 32}, {kFlagWma, 10, 33}, {0, 10, 7}};
  for (const Track& t : tracks) EXPECT_EQ(TrackRowImage(t.flags, t.subKind, 7), t.image) << t.flags;
}

// For kind 6, delete depends on the position: index 1 and the pause (index 0) of track 0 can be
// deleted, index 2 and the pause of track 2 cannot.
TEST(RowRules, ContextMenu) {
  auto ref = [](DWORD kind, DWORD sub, DWORD track = 0, DWORD index = 0) {
    LayoutItemRef r;
    r.kind = kind;
    r.subKind = sub;
    r.SetTrack(track);
    r.SetIndex(index);
    return r;
  };
  // shown, preview, delete (1975), properties (1982), length (1981), index (1980), rename (1976)
  struct Case {
    const char* what;
    int rows;
    bool withRef;
    LayoutItemRef r;
    MenuState m;
  } cases[] = {
      {"target", 1, true, ref(2, 4), {true, true, true, true, false, false, true}},
      {"session", 1, true, ref(4, 4), {true, false, true, false, false, false, false}},
      {"audio track", 1, true, ref(5, 4), {true, true, true, true, true, false, true}},
      {"audio file", 1, true, ref(5, 10), {true, true, true, true, true, false, true}},
      {"data track", 1, true, ref(5, 8), {true, false, true, true, true, true, true}},
      {"index 1", 1, true, ref(6, 4, 3, 1), {true, false, true, false, true, false, false}},
      {"index 2", 1, true, ref(6, 4, 3, 2), {true, false, false, false, true, false, false}},
      {"pause of the first track", 1, true, ref(6, 4, 0, 0), {true, false, true, false, true, false, false}},
      {"pause of a later track", 1, true, ref(6, 4, 2, 0), {true, false, false, false, true, false, false}},
      {"fixed row", 1, false, {}, {}},
      {"several rows", 3, false, {}, {true, false, true, false, false, false, false}},
  };
  for (const Case& c : cases) {
    // Without a reference the row count decides: one row expects a default MenuState, three rows
    // expect the menu with delete alone.
    MenuState m = TargetMenu(c.rows, c.withRef ? &c.r : nullptr);
    EXPECT_EQ(m.shown, c.m.shown) << c.what;
    EXPECT_EQ(m.preview, c.m.preview) << c.what;
    EXPECT_EQ(m.remove, c.m.remove) << c.what;
    EXPECT_EQ(m.properties, c.m.properties) << c.what;
    EXPECT_EQ(m.length, c.m.length) << c.what;
    EXPECT_EQ(m.index, c.m.index) << c.what;
    EXPECT_EQ(m.rename, c.m.rename) << c.what;
  }
}

// The mode picks sub-kind 4, 8 or 9 for a disc, and 10 plus the mode otherwise. Track 7 is passed
// every time, but without a disc the reference must hold track 0.
TEST(RowRules, NewTrackReferences) {
  struct Case {
    DWORD mode;
    bool disc;
    DWORD subKind, track;
  } cases[] = {{0, true, 4, 7},   {1, true, 8, 7},   {2, true, 9, 7},
               {0, false, 10, 0}, {1, false, 11, 0}, {2, false, 12, 0}};
  for (const Case& c : cases) {
    LayoutItemRef r = InitTrackReference(c.mode, 0xABC, 7, 3, c.disc);
    EXPECT_EQ(r.kind, kRowTrack);
    EXPECT_EQ(r.subKind, c.subKind) << c.mode << c.disc;
    EXPECT_EQ(r.Track(), c.track);
    EXPECT_EQ(r.Target(), 3u);
    EXPECT_EQ(r.Session(), 0u);
    EXPECT_EQ(r.identity, 0xABCu);
    EXPECT_EQ(r.mark, 0u);
  }
}

// Rows 0, 1 and 2 pick kinds 2, 1 and 0. The current kind stays for row 1 without MP3, row 2
// without WMA, and row 4.
TEST(RowRules, DefaultAudioKind) {
  struct Case {
    int row;
    DWORD current;
    bool mp3, wma;
    DWORD kind;
    int group;
  } cases[] = {{0, 1, true, true, 2, 19},  {1, 2, true, true, 1, 34},  {2, 2, true, true, 0, 35},
               {1, 2, false, true, 2, 19}, {2, 1, true, false, 1, 34}, {4, 0, true, true, 0, 35}};
  for (const Case& c : cases) {
    DWORD k = ClickKindRow(c.row, c.current, c.mp3, c.wma);
    EXPECT_EQ(k, c.kind) << c.row;
    EXPECT_EQ(FilesGroupImage(k), c.group) << c.row;
  }
}

TEST(RowRules, UsageAndRuler) {
  EXPECT_EQ(UsagePercent(0), 0u);
  EXPECT_EQ(UsagePercent(224850), 50u);
  EXPECT_EQ(UsagePercent(449700), 100u);
  EXPECT_EQ(UsagePercent(500000), 100u);

  // 400 pixels: 20 pixels per five minutes.
  Ruler r = RulerLayout(10, 410, 333000);
  EXPECT_EQ(r.pixelsPer5Minutes, 20);
  // 22,500 blocks are five minutes, so 20 * 333000 / 22500 = 296 pixels and the mark lies at 306.
  EXPECT_EQ(r.overFrom, 10 + 20 * 333000 / 22500);
  // An assert, because the lines below index the first three marks.
  ASSERT_EQ(r.marks.size(), 20u);  // 0 to 95 minutes; 100 minutes is the end mark
  EXPECT_EQ(r.marks[0].x, 10);
  EXPECT_EQ(r.marks[0].bottom, 12);
  EXPECT_EQ(r.marks[1].bottom, 4);
  EXPECT_EQ(r.marks[2].bottom, 6);
  std::vector<DWORD> labels;
  for (const RulerMark& m : r.marks)
    if (m.label) labels.push_back(m.minutes);
  EXPECT_EQ(labels, (std::vector<DWORD>{0, 20, 40, 60, 80}));
  // At full capacity the formula above would still give 409, one pixel before the end, but -1 is
  // expected.
  EXPECT_EQ(RulerLayout(10, 410, 449700).overFrom, -1);
}

TEST(RowRules, SizeText) {
  const std::string format = "%s|%u:%02u:%02u|%s|%s|%s";
  CCdxTOC disc;
  CCdxSession s;
  CCdxTrack t;
  t.m_size = 270000;  // 60 minutes
  s.m_tracks.Add(t);
  disc.m_sessions.Add(s);
  std::string text = TargetSizeText(&disc, 333000, format);
  EXPECT_NE(text.find("|60:00:00|"), std::string::npos) << text;
  EXPECT_NE(text.find("63"), std::string::npos) << text;  // 63,000 free blocks
  // A file target shows no free space; a disc above its capacity shows 0.
  TargetFlags(disc) = kFlagWav;
  // This text was made before the flag was set; the check ties the 63 to the last field.
  EXPECT_EQ(text.substr(text.rfind('|') + 1).find("63"), 0u);
  std::string file = TargetSizeText(&disc, 333000, format);
  EXPECT_EQ(file.substr(file.rfind('|') + 1), "0") << file;
  // The flag must go again, or the 0 expected next would come from the file rule and not from the
  // capacity.
  TargetFlags(disc) = 0;
  std::string full = TargetSizeText(&disc, 4500, format);
  EXPECT_EQ(full.substr(full.rfind('|') + 1), "0") << full;
  // A null disc must still give a text, with zero time.
  std::string none = TargetSizeText(nullptr, 333000, format);
  EXPECT_NE(none.find("|0:00:00|0|"), std::string::npos) << none;
}
