/*
 * Checks the rules for compilation targets: packed row codes, drag kinds, target names,
 * capacities, track index lengths and read options. Small builders put discs together in memory,
 * bottom up from tracks to sessions to a table of contents, and the rule functions then run over
 * tables of inputs and expected results. The drag tests build on one another: first the single
 * combining step, then whole discs, then selections that apply this step row by row. Two of the
 * name tests also work in a temporary folder on disk. The text streamed into an expectation names
 * the failing case.
 */
#include "compilation/target_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "qeltest/temp_folder.h"

using namespace compilation;

namespace {

// Sets m_size and m_length to the same value, so a test that needs them to differ must change
// m_length afterwards. The index lengths are taken as given and not checked against size. Without
// a codec argument, m_codec has all bits set.
CCdxTrack Track(DWORD mode, DWORD size, std::vector<DWORD> indexes = {}, DWORD codec = static_cast<DWORD>(-1)) {
  CCdxTrack t;
  t.m_mode = mode;
  t.m_size = size;
  t.m_length = size;
  t.m_codec = codec;
  for (DWORD i : indexes) t.m_indexes.Add(i);
  return t;
}

// An empty track list is allowed and gives a session without tracks, which the "open session only"
// case relies on.
CCdxSession Session(DWORD type, std::vector<CCdxTrack> tracks) {
  CCdxSession s;
  s.m_type = type;
  for (CCdxTrack& t : tracks) s.m_tracks.Add(t);
  return s;
}

CCdxTOC Disc(std::vector<CCdxSession> sessions) {
  CCdxTOC toc;
  for (CCdxSession& s : sessions) toc.m_sessions.Add(s);
  return toc;
}

// Default values only: the names and extensions expected below, such as "Disc" and ".cdi", come
// from this object, so changing a default text breaks the name tests.
const TargetTexts kTexts;

}  // namespace

// The target takes bits 0 to 6, the session bits 7 to 12, the track bits 13 to 19, and the index
// starts at bit 20. The values 127 and 63 fill their fields completely, so a setter with too wide
// a shift or mask would spill into its neighbour.
TEST(TargetRecords, PackedFieldsStayApart) {
  LayoutItemRef r;
  r.SetTarget(127);
  r.SetSession(63);
  r.SetTrack(99);
  r.SetIndex(98);
  // Writing a smaller value over 63 shows that the setter clears the old bits first; a plain OR
  // would leave 63 here.
  r.SetSession(5);
  EXPECT_EQ(r.Target(), 127u);
  EXPECT_EQ(r.Session(), 5u);
  EXPECT_EQ(r.Track(), 99u);
  EXPECT_EQ(r.Index(), 98u);
  EXPECT_EQ(r.position, 127u | (5u << 7) | (99u << 13) | (98u << 20));
}

// Bit 0 holds the group flag, bits 1 to 4 the kind, 5 to 11 the device, 12 to 17 the session, 18
// to 24 the track and 25 to 31 the high part. A high value of 127 therefore reaches the top bit,
// which is why the expected codes are unsigned.
TEST(TargetRecords, SourceRowCodeBits) {
  struct Case {
    DWORD kind, device, session, track, high;
    bool grouped;
    DWORD code;
  } cases[] = {
      {2, 3, 0, 0, 1, true, 1u | (2u << 1) | (3u << 5) | (1u << 25)},  // drive in a group, disc seen
      {3, 127, 2, 0, 0, false, (3u << 1) | (127u << 5) | (2u << 12)},  // disc with two sessions
      {5, 1, 63, 127, 0, false, (5u << 1) | (1u << 5) | (63u << 12) | (127u << 18)},
      {6, 0, 1, 4, 127, false, (6u << 1) | (1u << 12) | (4u << 18) | (127u << 25)},
  };
  for (const Case& c : cases) {
    SourceRowCode code = SourceRowCode::Make(c.kind, c.device, c.session, c.track, c.high, c.grouped);
    EXPECT_EQ(code.code, c.code) << c.kind;
    EXPECT_EQ(code.Kind(), c.kind);
    EXPECT_EQ(code.Device(), c.device);
    EXPECT_EQ(code.Session(), c.session);
    EXPECT_EQ(code.Track(), c.track);
    EXPECT_EQ(code.High(), c.high);
    // The mask 0x1E picks the kind where it stands, without shifting it down, so the group flag in
    // bit 0 has no influence and the result is twice the kind.
    EXPECT_EQ(code.code & 0x1E, c.kind * 2);
  }
}

// Each row gives the type that is added first and the kind so far second, the reverse of the
// argument order in the calls. Type 0 added to kind 8 gives 5, for example. In this table the two
// rules part only for type 4 on kind 8: rule A keeps 8, rule B falls back to 3.
TEST(DragKinds, RulesAAndB) {
  struct Case {
    DWORD type, before, ruleA, ruleB;
  } cases[] = {
      {0, 8, 5, 5}, {0, 9, 6, 6}, {0, 3, 4, 4}, {0, 5, 4, 4}, {1, 4, 5, 5}, {1, 3, 8, 8},
      {1, 9, 8, 8}, {2, 4, 6, 6}, {2, 8, 9, 9}, {4, 8, 8, 3}, {4, 3, 3, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CombineSessionKind(c.before, c.type), c.ruleA) << c.type << "/" << c.before;
    EXPECT_EQ(CombineTrackKind(c.before, c.type), c.ruleB) << c.type << "/" << c.before;
  }
}

// Audio and data in separate sessions give 7 in either order, while the same mixture inside one
// session gives 5 or 6, depending on the data mode. A disc whose only session is empty stays at 3.
TEST(DragKinds, WholeDiscs) {
  struct Case {
    const char* what;
    CCdxTOC disc;
    DWORD kind;
  } cases[] = {
      {"audio", Disc({Session(0, {Track(0, 100), Track(0, 200)})}), 4},
      {"audio then data session", Disc({Session(0, {Track(0, 100)}), Session(2, {Track(2, 900)})}), 7},
      {"data then audio session", Disc({Session(1, {Track(1, 900)}), Session(0, {Track(0, 100)})}), 7},
      {"mode 1 data", Disc({Session(1, {Track(1, 900)})}), 8},
      {"mixed mode 1", Disc({Session(1, {Track(1, 900), Track(0, 100)})}), 5},
      {"mixed mode 2", Disc({Session(2, {Track(2, 900), Track(0, 100)})}), 6},
      {"open session only", Disc({Session(4, {})}), 3},
  };
  for (Case& c : cases) EXPECT_EQ(DiscDragKind(c.disc), c.kind) << c.what;
}

// The kind depends on the order and number of rows. For the second case it runs 3, 8, 5, 4: the
// mode 1 track gives 8, the first audio track 5 and the second audio track 4. The whole disc adds
// 11250 blocks between its two sessions, whereas separately selected rows add up only their own
// sizes, as in 3000 + 500. The MPEG mark is lost once something else precedes the MPEG track.
TEST(DragKinds, SourceSelections) {
  CCdxTOC disc = Disc({Session(0, {Track(0, 1000), Track(0, 2000)}), Session(2, {Track(2, 500, {}, kTrackFileMpeg)})});
  CCdxTOC data = Disc({Session(1, {Track(1, 700)})});
  struct Case {
    const char* what;
    // The rows point at the discs above, which must therefore live as long as the table.
    std::vector<SourceSelectionRow> rows;
    DWORD kind, size;
    bool mpeg;
  } cases[] = {
      {"mode 1 track then audio track", {{5, &data, 0, 0}, {5, &disc, 0, 0}}, 5, 1700, false},
      {"mode 1 track then two audio tracks", {{5, &data, 0, 0}, {5, &disc, 0, 0}, {5, &disc, 0, 1}}, 4, 3700, false},
      {"MPEG track", {{5, &disc, 1, 0}}, 9, 500, true},
      {"audio session then MPEG track", {{4, &disc, 0, 0}, {5, &disc, 1, 0}}, 6, 3500, false},
      {"whole disc, sessions by rule A", {{3, &disc}}, 6, 3000 + 11250 + 500, false},
  };
  for (const Case& c : cases) {
    DragAnalysis a = AnalyseSourceSelection(c.rows);
    EXPECT_EQ(a.kind, c.kind) << c.what;
    EXPECT_EQ(a.size, c.size) << c.what;
    EXPECT_EQ(a.mpeg, c.mpeg) << c.what;
  }
}

// Each row holds a row kind, a sub-kind and a size. A mixed session followed by another session
// ends at kind 3, and the second size is not added: 100 instead of 150. Sub-kinds 10 and 11 act as
// audio and mode 1 data, so 10 then 11 gives 5. A single mode 2 session reports MPEG although its
// row does not set that flag.
TEST(DragKinds, TargetMoves) {
  struct Case {
    const char* what;
    std::vector<TargetSelectionRow> rows;
    DWORD kind, size;
    bool mpeg;
  } cases[] = {
      {"mixed session with data session", {{4, 5, 100}, {4, 8, 50}}, 3, 100, false},
      {"audio session then mode 2 session", {{4, 4, 100}, {4, 9, 50}}, 6, 150, false},
      {"mode 2 session first", {{4, 9, 50}}, 9, 50, true},
      {"target rows count nothing", {{2, 4, 999}, {5, 4, 10}}, 4, 10, false},
      {"audio file then mode 1 file", {{5, 10, 10}, {5, 11, 20}}, 5, 30, false},
      {"MPEG track file", {{5, 12, 40, true}}, 9, 40, true},
      {"mode 2 track then audio", {{5, 9, 40}, {5, 4, 5}}, 6, 45, false},
  };
  for (const Case& c : cases) {
    DragAnalysis a = AnalyseTargetSelection(c.rows);
    EXPECT_EQ(a.kind, c.kind) << c.what;
    EXPECT_EQ(a.size, c.size) << c.what;
    EXPECT_EQ(a.mpeg, c.mpeg) << c.what;
  }
}

// Only the first k - 1 targets count as taken, so k = 1 looks at the files alone. A known
// extension is set aside, a trailing two-digit number is split from the base, and the result is
// one above the highest number in use: 11 and 2 give 12, and the gap between them is not filled.
TEST(TargetNames, UniqueNames) {
  struct Case {
    const char* what;
    std::string proposed;
    std::vector<std::string> targets;
    int k;
    std::vector<std::string> files;
    std::string expected;
  } cases[] = {
      {"numbered name, nothing else", "Disc 03.cdi", {}, 1, {}, "Disc 03.cdi"},
      {"numbered name beside that very file", "Disc 03.cdi", {}, 1, {"Disc 03.cdi"}, "Disc 04.cdi"},
      {"suffix 25 is no number", "Disc 25.cdi", {}, 1, {}, "Disc 25.cdi"},
      {"suffix 25 kept in the base", "Disc 25.cdi", {}, 1, {"Disc 25.cdi"}, "Disc 25 01.cdi"},
      {"suffix dropped without extension", "Mix 05", {}, 1, {}, "Mix"},
      {"earlier target of the same name", "Party.cdi", {"Party.cdi", "Other.cdi"}, 3, {}, "Party 01.cdi"},
      {"later targets do not count", "Party.cdi", {"Other.cdi", "Party.cdi"}, 2, {}, "Party.cdi"},
      {"k -1: all targets but the last", "Party", {"Party 07.cdi", "Party 09.cdi"}, -1, {}, "Party 08"},
      {"unknown extension belongs to the base", "Song.ogg", {}, 1, {"Song.ogg.wav"}, "Song.ogg 01"},
      {"highest number wins", "Disc.cdi", {}, 1, {"Disc.cdi", "Disc 11.cdi", "Disc 02.cdi"}, "Disc 12.cdi"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MakeUniqueTargetName(c.proposed, c.targets, c.k, c.files, kTexts), c.expected) << c.what;
}

// The flags choose among wav, mp3 and wma for sub-kind 10 only. Sub-kind 11 stays at ".bin" even
// with kFlagWav set, and sub-kind 12 becomes ".mpg" only through kFlagMpeg.
TEST(TargetNames, ExtensionsAndBases) {
  struct Case {
    DWORD flags, subKind;
    std::string ext, base;
  } cases[] = {
      {0, 4, ".cdi", "Disc"},        {kFlagCdText, 7, ".cdi", "Disc"}, {kFlagWav, 10, ".wav", "Audio"},
      {kFlagMp3, 10, ".mp3", "MP3"}, {kFlagWma, 10, ".wma", "WMA"},    {kFlagWav, 11, ".bin", "Data"},
      {kFlagMpeg, 12, ".mpg", "XA"}, {kFlagWav, 12, ".bin", "XA"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TargetExtension(c.flags, c.subKind, kTexts), c.ext) << c.subKind;
    EXPECT_EQ(TargetBaseName(c.flags, c.subKind, kTexts), c.base) << c.subKind;
  }
  EXPECT_FALSE(HasKnownExtension("noextension", kTexts));
  // Extensions are compared with regard to case, so the upper-case form counts as unknown.
  EXPECT_FALSE(HasKnownExtension("name.CDI", kTexts));
  EXPECT_TRUE(HasKnownExtension("a.b.mpg", kTexts));
}

// For sub-kind 4 an unknown ending is treated as part of the name, so "Live.old" still gets
// ".cdi", while for sub-kind 10 "Song.xyz" is left as typed. With both flags set, wav goes before
// mp3. The two "Clip" rows differ only in pageMpeg, which alone turns ".mpg" into ".bin".
TEST(TargetNames, CompletedFileNames) {
  struct Case {
    std::string name;
    DWORD subKind, flags;
    bool firstMpeg, pageMpeg;
    std::string expected;
  } cases[] = {
      {"Disc 01", 4, 0, false, false, "Disc 01.cdi"},   {"Disc 01.cdi", 7, 0, false, false, "Disc 01.cdi"},
      {"Live.old", 4, 0, false, false, "Live.old.cdi"}, {"Song.xyz", 10, kFlagMp3, false, false, "Song.xyz"},
      {"Song", 10, kFlagMp3, false, false, "Song.mp3"}, {"Song", 10, kFlagWav | kFlagMp3, false, false, "Song.wav"},
      {"Clip", 12, kFlagMpeg, true, true, "Clip.mpg"},  {"Clip", 12, kFlagMpeg, true, false, "Clip.bin"},
      {"abc", 4, 0, false, false, "abc.cdi"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CompleteTargetName(c.name, c.subKind, c.flags, c.firstMpeg, c.pageMpeg, kTexts), c.expected) << c.name;
}

TEST(TargetNames, ExistingFilesOfTheWorkingFolder) {
  qeltest::TempFolder dir("compilation");
  for (const char* name : {"Disc 01.cdi", "song.wav", "notes.txt", "clip.mpg"}) qeltest::WriteFileText(dir / name, "x");
  // A directory with a known extension must be left out of the list, as only files count.
  std::filesystem::create_directory(dir / "folder.cdi");
  std::vector<std::string> names = ReadExistingFileNames(dir.Path(), kTexts);
  // Directory iteration has no specified order, so the names are sorted before comparing. The
  // upper-case "D" sorts before the lower-case letters.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Disc 01.cdi", "clip.mpg", "song.wav"}));
  EXPECT_TRUE(ReadExistingFileNames(dir / "missing", kTexts).empty());
}

// Without repair the text is judged as a path: a colon is accepted only after a single drive
// letter and before a backslash, a doubled backslash is refused, and a bare root such as "C:\"
// names nothing.
TEST(TargetNames, CheckFileNameAsPath) {
  struct Case {
    const char* text;
    BOOL valid;
  } cases[] = {
      {"C:\\music\\disc.cdi", TRUE},
      {"disc.cdi", TRUE},
      {"c:\\music\\", TRUE},
      {"\\music\\x", TRUE},
      {"C:\\", FALSE},
      {"C:\\a:b\\c", FALSE},
      {"C:\\a\\\\b", FALSE},
      {"1:\\a", FALSE},
      {"a|b", FALSE},
      {"ab:\\c", FALSE},
      {"c:d", FALSE},
      {"a/b", FALSE},
  };
  for (const Case& c : cases) {
    std::string s = c.text;
    EXPECT_EQ(CheckFileName(s, FALSE), c.valid) << c.text;
    // With FALSE as second argument the text must come back untouched, even when it is refused.
    EXPECT_EQ(s, c.text);
  }
  // In repair mode the text is a plain name, so the backslash and the colon are replaced too. The
  // result is still FALSE, which tells the caller that something had to be changed.
  std::string repaired = "a/b|c*d?e\"f<g>h\\i:j";
  EXPECT_FALSE(CheckFileName(repaired, TRUE));
  EXPECT_EQ(repaired, "a_b_c_d_e_f_g_h_i_j");
  std::string clean = "Best of";
  EXPECT_TRUE(CheckFileName(clean, TRUE));
}

// A text that is empty or begins with a dot gives way to the fallback name, while separators and
// colons elsewhere become underscores.
TEST(TargetNames, NamesFromDiscTextStayInsideTheWorkingFolder) {
  struct Case {
    const char* text;
    const char* name;
  } cases[] = {
      {"../../x", "Disc"}, {"/x", "_x"},        {"a\\b", "a_b"},
      {".", "Disc"},       {"..", "Disc"},      {"c:d", "c_d"},
      {"", "Disc"},        {".hidden", "Disc"}, {"Greatest Hits", "Greatest Hits"},
  };
  qeltest::TempFolder dir("compilation");
  // The folder path is resolved first, since a temporary folder may be reached through a symbolic
  // link and the comparison of parents below would then fail.
  std::filesystem::path work = std::filesystem::canonical(dir.Path());
  for (const Case& c : cases) {
    std::string name = DerivedTargetName(c.text, "Disc");
    EXPECT_EQ(name, c.name) << c.text;
    std::string file = CompleteTargetName(name, 4, 0, false, false, kTexts);
    // The file does not exist, so canonical would fail here; weakly_canonical resolves the
    // existing part and removes any ".." from the rest.
    std::filesystem::path full = std::filesystem::weakly_canonical(work / file);
    EXPECT_EQ(full.parent_path(), work) << c.text;
  }
}

// A minute counts 60 * 75 = 4500 blocks, so 74 minutes give 333000. From the 100 minute row on,
// the result is capped at 449700 instead of 450000, which also keeps 0xFFFFFFFF from overflowing
// the product.
TEST(Capacity, MinutesAndFreeBlocks) {
  struct Minutes {
    DWORD minutes, blocks;
  } minutes[] = {{0, 0}, {74, 333000}, {99, 445500}, {100, 449700}, {0xFFFFFFFF, 449700}};
  for (const Minutes& m : minutes) EXPECT_EQ(CapacityBlocks(m.minutes), m.blocks) << m.minutes;

  CCdxTOC audio = Disc({Session(0, {Track(0, 300000)})});
  struct Case {
    const char* what;
    DWORD flags;
    DWORD size;
    DWORD capacity;
    DWORD free;
  } cases[] = {
      {"room left", 0, 300000, 333000, 33000},
      {"exactly full", 0, 333000, 333000, 0},
      {"above its capacity", 0, 340000, 333000, 0},
      {"CD maximum ignores the minutes", kFlagCdMaximum, 300000, 333000, 104999},
      {"CD maximum, full", kFlagCdMaximum, 405000, 449700, 0},
  };
  for (const Case& c : cases) {
    CCdxTOC t = Disc({Session(0, {Track(0, c.size)})});
    TargetFlags(t) = c.flags;
    EXPECT_EQ(FreeBlocks(t, c.capacity), c.free) << c.what;
  }
  // For a file target the room is what the track has lost against its full length, 1000 - 800 =
  // 200, and the capacity passed in plays no part.
  CCdxTOC file = Disc({Session(1, {Track(1, 800)})});
  file.SessionGet(0).TrackGet(0).m_length = 1000;
  TargetFlags(file) = kFlagWav;
  EXPECT_EQ(FreeBlocks(file, 333000), 200u);
  EXPECT_EQ(FreeBlocks(CCdxTOC(), 4500), 4500u);
}

// When both 0x8000 and 0x4000 are set, 0x8000 wins and only kFlagCdMaximum results, so the two
// capacity flags do not appear together.
TEST(Capacity, NewTargetFlags) {
  struct Case {
    NewTargetInputs in;
    DWORD flags;
  } cases[] = {
      {{0, false, false, false}, 0},
      {{0x8000 | 0x4000, false, false, false}, kFlagCdMaximum},
      {{0x4000, true, false, false}, kFlagCutToCapacity | kFlagCdText},
      {{0, false, true, true}, kFlagJobOption | kFlagNoPlaceholder},
  };
  for (const Case& c : cases) EXPECT_EQ(NewTargetFlags(c.in), c.flags);
}

// Index 0 is raised to at least 150 blocks, two seconds. The missing part is added to the pre-gap
// and the size and taken from the start: an index 0 of 75 grows by 75, the pre-gap goes from 75 to
// 150 and the start from 1000 to 925.
TEST(TrackRules, FirstTrackPause) {
  struct Case {
    const char* what;
    std::vector<DWORD> indexes;
    DWORD preGap;
    DWORD index0, preGapAfter, sizeGrowth;
  } cases[] = {
      {"pause read with the track", {75, 1000}, 75, 150, 150, 75},
      {"short pause, nothing generated", {100, 1000}, 0, 150, 50, 50},
      {"two seconds already", {150, 1000}, 0, 150, 0, 0},
      {"longer pause kept", {300, 1000}, 7, 300, 7, 0},
  };
  for (const Case& c : cases) {
    DWORD size = 0;
    for (DWORD i : c.indexes) size += i;
    CCdxTrack t = Track(0, size, c.indexes);
    t.m_preGap = c.preGap;
    t.m_start = 1000;
    ApplyFirstPause(t);
    EXPECT_EQ(t.IndexGet(0), c.index0) << c.what;
    EXPECT_EQ(t.m_preGap, c.preGapAfter) << c.what;
    EXPECT_EQ(t.m_size, size + c.sizeGrowth) << c.what;
    EXPECT_EQ(t.m_start, 1000 - c.sizeGrowth) << c.what;
    // The offset behind the last index is the sum of all index lengths and must stay equal to the
    // track size.
    EXPECT_EQ(t.IndexOffset(t.IndexTot()), t.m_size) << c.what;
  }
  // A track without indexes has no pause to lengthen and must be left alone.
  CCdxTrack none = Track(0, 500);
  ApplyFirstPause(none);
  EXPECT_EQ(none.m_size, 500u);
}

// The size becomes capacity minus before, or 0 if before is already larger. The excess is taken
// from the last index backwards: 1650 blocks cut to 900 take 500 from the last index and 250 from
// the one before. Emptied indexes stay in the list with length 0, and index 0 keeps its 150 even
// if the size falls below that.
TEST(TrackRules, CutToCapacity) {
  struct Case {
    const char* what;
    std::vector<DWORD> indexes;
    DWORD before, capacity;
    DWORD size;
    std::vector<DWORD> after;
  } cases[] = {
      {"last index absorbs", {150, 1000, 2000}, 1000, 3650, 2650, {150, 1000, 1500}},
      {"overflow spans indexes", {150, 1000, 500}, 1000, 1900, 900, {150, 750, 0}},
      {"pause never shortened", {150, 100, 100}, 1000, 1100, 100, {150, 0, 0}},
      {"fits, unchanged", {150, 100}, 0, 1000, 250, {150, 100}},
      {"nothing left", {150, 100}, 2000, 1000, 0, {150, 0}},
  };
  for (const Case& c : cases) {
    DWORD size = 0;
    for (DWORD i : c.indexes) size += i;
    CCdxTrack t = Track(0, size, c.indexes);
    CutTrackToCapacity(t, c.before, c.capacity);
    EXPECT_EQ(t.m_size, c.size) << c.what;
    std::vector<DWORD> got;
    for (DWORD i = 0; i < t.IndexTot(); ++i) got.push_back(t.IndexGet(i));
    EXPECT_EQ(got, c.after) << c.what;
  }
}

// Here the size is given and the indexes follow it. A size of 1000 leaves 850 for index 1 and
// removes the last one; a size of 2000 lengthens the last index by 350. Unlike in the capacity
// cut, index 0 can shrink as well.
TEST(TrackRules, FitIndexes) {
  struct Case {
    std::vector<DWORD> indexes;
    DWORD size;
    std::vector<DWORD> after;
  } cases[] = {
      {{150, 1000, 500}, 1650, {150, 1000, 500}},
      {{150, 1000, 500}, 1200, {150, 1000, 50}},
      {{150, 1000, 500}, 1000, {150, 850}},
      {{150, 1000, 500}, 2000, {150, 1000, 850}},
      {{150, 1000}, 100, {100}},
  };
  for (const Case& c : cases) {
    CCdxTrack t = Track(0, c.size, c.indexes);
    FitTrackIndexes(t);
    std::vector<DWORD> got;
    for (DWORD i = 0; i < t.IndexTot(); ++i) got.push_back(t.IndexGet(i));
    EXPECT_EQ(got, c.after) << c.size;
  }
}

// Speeds are rounded up to the next power of two, so 3 gives the index of 4, and everything from 9
// on shares index 4. Of the mode flags only the bits 0x300 count; 0 is read as index 0 and
// therefore comes back as 0x100.
TEST(ReadOptions, SpeedsAndModes) {
  struct Speed {
    DWORD factor, index;
  } speeds[] = {{0, 0}, {1, 0}, {2, 1}, {3, 2}, {4, 2}, {6, 3}, {8, 3}, {9, 4}, {0xFFFFFFFF, 4}};
  for (const Speed& s : speeds) EXPECT_EQ(SpeedToIndex(s.factor), s.index) << s.factor;
  struct Mode {
    DWORD flags, index, back;
  } modes[] = {{0x100, 0, 0x100}, {0x200, 1, 0x200}, {0x300, 2, 0x300}, {0, 0, 0x100}, {0x1234, 1, 0x200}};
  for (const Mode& m : modes) {
    EXPECT_EQ(SpeedModeFromFlags(m.flags), m.index) << m.flags;
    EXPECT_EQ(SpeedModeToFlags(m.index), m.back) << m.flags;
  }
}

// Until the options have been shown, the earlier word is passed through and the other choices are
// ignored, but the speed is written in either case. Once they have been shown, the word is built
// afresh, so 0x77 disappears.
TEST(ReadOptions, OptionWord) {
  struct Case {
    ReadOptionInputs in;
    DWORD word, speedHigh;
  } cases[] = {
      {{false, 0, true, true, true, 2, 0}, 0, 1},  // not shown yet: the passed-through word
      {{false, 0x77, false, false, false, 0, 4}, 0x77, 0xFFFF},
      {{true, 0x77, true, false, false, 0, 1}, 0x101, 2},
      {{true, 0, true, true, true, 2, 3}, 0x1 | 0x1000 | 0x8 | 0x300, 8},
      {{true, 0, false, true, false, 1, 2}, 0x1000 | 0x200, 4},
  };
  for (const Case& c : cases) {
    DWORD speed = 0xABCD1234;
    EXPECT_EQ(ReadOptions(c.in, speed), c.word);
    // Only the upper half receives the speed, 1 shifted by the index or 0xFFFF for index 4. Index
    // 3 turns 0xABCD1234 into 0x00081234.
    EXPECT_EQ(speed, (c.speedHigh << 16) | 0x1234u);
  }
}
