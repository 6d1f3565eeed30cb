// Timing edits of a target track: new starts and ends, index lengths and the
// pause, with the edits that would leave a length of 0 or below refused.
#include "compilation/track_timing.h"

#include <gtest/gtest.h>

#include <vector>

using namespace compilation;

namespace {

// The start may be negative for a track that begins before its source. It is stored in an unsigned
// field, where -20 wraps, and the tests cast it back to LONG to compare.
CCdxTrack Make(LONG start, DWORD size, DWORD extent, DWORD pause, std::vector<DWORD> indexes) {
  CCdxTrack t;
  t.m_start = static_cast<DWORD>(start);
  t.m_size = size;
  t.m_length = extent;
  t.m_preGap = pause;
  for (DWORD v : indexes) t.m_indexes.Add(v);
  return t;
}

// Copies the list into a vector, so one comparison covers both the number of indexes and their
// lengths.
std::vector<DWORD> Indexes(const CCdxTrack& t) {
  std::vector<DWORD> v;
  for (DWORD i = 0; i < t.IndexTot(); ++i) v.push_back(t.m_indexes[i]);
  return v;
}

// Type 2 sets a new start and keeps the end: moving 100 to 300 shrinks 500 blocks to 300. Type 3
// sets a new end and keeps the start, so an end of 400 gives 300 blocks. The indexes are not
// refitted to the new size, except for a start before the source, where the last one takes the
// growth of 120 and goes from 450 to 570.
TEST(TrackTiming, StartAndEndEdits) {
  struct Case {
    const char* what;
    CCdxTrack track;
    int type;
    LONG a;
    // Lack of room is handled differently by type. An earlier start that does not fit is refused
    // as a whole, while a longer end is cut to what is left: 100 more blocks wanted with 30 free
    // gives 430, with result 1 and full set.
    DWORD free;
    // With 0 the track must be exactly as before, also when the new value equals the old one.
    int result;
    // The reset flag marks refusals where the displayed value has to be restored. One of them is
    // the start of 250 on a track that ends at 200: its length of -50 would wrap to a huge
    // unsigned number.
    bool full, reset;
    LONG start;
    DWORD size, pause;
    std::vector<DWORD> indexes;
  } cases[] = {
      {"start not below the length",
       Make(100, 500, 450, 50, {150, 350}),
       2,
       500,
       0,
       0,
       false,
       false,
       100,
       500,
       50,
       {150, 350}},
      {"same start", Make(100, 500, 450, 50, {150, 350}), 2, 100, 0, 0, false, false, 100, 500, 50, {150, 350}},
      {"later start", Make(100, 500, 450, 50, {150, 350}), 2, 300, 0, 1, false, false, 300, 300, 50, {150, 350}},
      {"earlier start that fits",
       Make(100, 500, 450, 50, {150, 350}),
       2,
       50,
       100,
       1,
       false,
       false,
       50,
       550,
       50,
       {150, 350}},
      {"earlier start without room",
       Make(100, 500, 450, 50, {150, 350}),
       2,
       50,
       10,
       0,
       false,
       false,
       100,
       500,
       50,
       {150, 350}},
      {"before the source without room",
       Make(100, 500, 450, 50, {150, 350}),
       2,
       -20,
       10,
       0,
       true,
       true,
       100,
       500,
       50,
       {150, 350}},
      {"before the source", Make(100, 500, 450, 50, {50, 450}), 2, -20, 100, 1, false, false, -20, 620, 50, {50, 570}},
      // The pause rule would leave a pause of -30 blocks.
      {"before the source, pause below 0",
       Make(100, 500, 450, 50, {150, 350}),
       2,
       -20,
       100,
       0,
       false,
       true,
       100,
       500,
       50,
       {150, 350}},
      // A start moved past the end of a track that begins before its source.
      {"later start wrapping the length",
       Make(-100, 300, 450, 0, {0, 300}),
       2,
       250,
       0,
       0,
       false,
       true,
       -100,
       300,
       0,
       {0, 300}},
      {"end past the source", Make(100, 500, 450, 50, {150, 350}), 3, 700, 0, 0, false, true, 100, 500, 50, {150, 350}},
      {"shorter end", Make(100, 500, 450, 50, {150, 350}), 3, 400, 0, 1, false, false, 100, 300, 50, {150, 350}},
      {"end at the start", Make(100, 500, 450, 50, {150, 350}), 3, 100, 0, 0, false, true, 100, 500, 50, {150, 350}},
      {"end before the start", Make(100, 500, 450, 50, {150, 350}), 3, 50, 0, 0, false, true, 100, 500, 50, {150, 350}},
      {"longer end that fits",
       Make(100, 400, 450, 50, {150, 250}),
       3,
       600,
       200,
       1,
       false,
       false,
       100,
       500,
       50,
       {150, 250}},
      {"longer end cut to the room",
       Make(100, 400, 450, 50, {150, 250}),
       3,
       600,
       30,
       1,
       true,
       false,
       100,
       430,
       50,
       {150, 250}},
      {"other type", Make(100, 500, 450, 50, {150, 350}), 7, 300, 0, 0, false, false, 100, 500, 50, {150, 350}},
  };
  // The loop variable is a plain reference because the edit changes the track of the case in
  // place.
  for (Case& c : cases) {
    const TimingEdit e = EditTrackTiming(c.track, c.type, c.a, c.free);
    EXPECT_EQ(e.result, c.result) << c.what;
    EXPECT_EQ(e.full, c.full) << c.what;
    EXPECT_EQ(e.resetDisplay, c.reset) << c.what;
    EXPECT_EQ(static_cast<LONG>(c.track.m_start), c.start) << c.what;
    EXPECT_EQ(c.track.m_size, c.size) << c.what;
    EXPECT_EQ(c.track.m_preGap, c.pause) << c.what;
    EXPECT_EQ(Indexes(c.track), c.indexes) << c.what;
  }
}

// Edits behind index 0 keep the track size, so a changed length must be balanced by the indexes
// after it. Cutting index 1 from 450 to 200 leaves 250 as a new last index. Raising it from 200 to
// 400 with 100 and 150 behind it uses up the 150, removes that index and leaves 50 of the 100. If
// the following indexes cannot cover the excess, 260 against 250, nothing changes.
TEST(TrackTiming, IndexEdits) {
  struct Case {
    const char* what;
    CCdxTrack track;
    DWORD n, e;
    // An added index has the number just past the last one and takes its length from the index
    // before it: 450 splits into 350 and 100. That index must keep at least one block, so adding
    // 450 is refused.
    bool added, first;
    // Only a longer pause needs this room, as it makes the track grow at its front. Going from 150
    // to 300 with 100 free yields 250: the start falls to 900, the size rises to 700 and the pause
    // becomes 100. Shortening it back to 150 reverses all three.
    DWORD free;
    bool changed;
    LONG start;
    DWORD size, pause;
    std::vector<DWORD> indexes;
  } cases[] = {
      {"shorter index gives a new last one",
       Make(1000, 600, 600, 0, {150, 450}),
       1,
       200,
       false,
       false,
       0,
       true,
       1000,
       600,
       0,
       {150, 200, 250}},
      {"index filling the track",
       Make(1000, 600, 600, 0, {150, 450}),
       1,
       450,
       false,
       false,
       0,
       false,
       1000,
       600,
       0,
       {150, 450}},
      {"longer last index",
       Make(1000, 600, 600, 0, {150, 450}),
       1,
       500,
       false,
       false,
       0,
       false,
       1000,
       600,
       0,
       {150, 450}},
      {"excess from the last index",
       Make(1000, 600, 600, 0, {150, 200, 250}),
       1,
       300,
       false,
       false,
       0,
       true,
       1000,
       600,
       0,
       {150, 300, 150}},
      {"excess removes an index",
       Make(1000, 600, 600, 0, {150, 200, 100, 150}),
       1,
       400,
       false,
       false,
       0,
       true,
       1000,
       600,
       0,
       {150, 400, 50}},
      {"excess that nothing absorbs",
       Make(1000, 600, 600, 0, {150, 200, 250}),
       1,
       460,
       false,
       false,
       0,
       false,
       1000,
       600,
       0,
       {150, 200, 250}},
      {"added index splits the one before",
       Make(1000, 600, 600, 0, {150, 450}),
       2,
       100,
       true,
       false,
       0,
       true,
       1000,
       600,
       0,
       {150, 350, 100}},
      {"added index as long as the one before",
       Make(1000, 600, 600, 0, {150, 450}),
       2,
       450,
       true,
       false,
       0,
       false,
       1000,
       600,
       0,
       {150, 450}},
      {"zero only refreshes",
       Make(1000, 600, 600, 0, {150, 450}),
       1,
       0,
       false,
       false,
       0,
       false,
       1000,
       600,
       0,
       {150, 450}},
      {"first pause keeps its minimum",
       Make(1000, 600, 600, 0, {150, 450}),
       0,
       100,
       false,
       true,
       0,
       false,
       1000,
       600,
       0,
       {150, 450}},
      {"longer pause within the room",
       Make(1000, 600, 600, 0, {150, 450}),
       0,
       300,
       false,
       true,
       100,
       true,
       900,
       700,
       100,
       {250, 450}},
      {"pause removed", Make(900, 700, 600, 100, {250, 450}), 0, 150, false, false, 0, true, 1000, 600, 0, {150, 450}},
      {"longer pause without room",
       Make(1000, 600, 600, 0, {150, 450}),
       0,
       300,
       false,
       true,
       0,
       false,
       1000,
       600,
       0,
       {150, 450}},
      // A generated pause longer than index 0 says that the layout is forged.
      {"pause longer than index 0",
       Make(1000, 600, 600, 200, {150, 450}),
       0,
       300,
       false,
       false,
       100,
       false,
       1000,
       600,
       200,
       {150, 450}},
      {"index past the last",
       Make(1000, 600, 600, 0, {150, 450}),
       5,
       100,
       false,
       false,
       0,
       false,
       1000,
       600,
       0,
       {150, 450}},
  };
  for (Case& c : cases) {
    // False covers both refused edits and those without effect; in either case the track must be
    // unchanged, which the checks below confirm.
    EXPECT_EQ(EndIndexEdit(c.track, c.n, c.e, c.added, c.first, c.free), c.changed) << c.what;
    EXPECT_EQ(static_cast<LONG>(c.track.m_start), c.start) << c.what;
    EXPECT_EQ(c.track.m_size, c.size) << c.what;
    EXPECT_EQ(c.track.m_preGap, c.pause) << c.what;
    EXPECT_EQ(Indexes(c.track), c.indexes) << c.what;
  }
}

}  // namespace
