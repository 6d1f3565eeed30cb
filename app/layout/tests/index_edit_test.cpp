// Edits of an index row's time: the track's index list in the target TOC
// follows the typed time within the rules (no index grows, a shorter one
// gives the rest to a new index after it, the pre-gap changes around the
// audio), and edits that break them leave the list and drop a just-added
// row.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log.h"
#include "core/toc.h"
#include "layout/destination_rows.h"
#include "layout/disc_layout.h"
#include "layout/index_edit.h"
#include "layout_test_support.h"
#include "shell/mivo_doc.h"

namespace {

// A host that counts just the capacity updates asking for a rebuild; the other calls do nothing,
// and a shortcut comes back as the path it was.
class RefreshCount : public ILayoutHost {
 public:
  void UpdateCapacityStatus(int, BOOL rebuild) override { refreshes += rebuild ? 1 : 0; }
  void DeleteItem(LayoutRowId, int) override {}
  void DeleteSelectedItems() override {}
  void SetPendingDelete(LayoutRowId, int) override {}
  CString ResolveShortcut(const CString& path, CCdxLog*) override { return path; }
  int refreshes = 0;
};

// The first index is the pre-gap and is part of the length: {150, 1000} gives a pre-gap of 150 and
// a length and size of 1,150.
CCdxTrack Track(DWORD start, std::vector<DWORD> indexes) {
  CCdxTrack t;
  t.m_start = start;
  t.m_preGap = indexes[0];
  for (DWORD i : indexes) {
    t.m_indexes.Add(i);
    t.m_length += i;
  }
  t.m_size = t.m_length;
  return t;
}

std::vector<DWORD> Indexes(const CCdxTrack& t) {
  std::vector<DWORD> v;
  for (INT_PTR i = 0; i < t.m_indexes.GetSize(); ++i) v.push_back(t.m_indexes[i]);
  return v;
}

// A time is minutes:seconds:frames with 75 frames to the second, so 01:00:01 is 60 * 75 + 1 =
// 4,501. Seconds from 60, frames from 75, a missing part and trailing text all give -1.
TEST(IndexText, TimesConvertToBlocks) {
  struct Case {
    const char* text;
    LONG blocks;
  };
  for (const Case& c :
       {Case{"00:00:00", 0}, Case{"00:02:00", 150}, Case{"01:00:01", 4501}, Case{"99:59:74", 449999},
        Case{"00:60:00", -1}, Case{"00:00:75", -1}, Case{"abc", -1}, Case{"1:2", -1}, Case{"00:01:00x", -1}}) {
    EXPECT_EQ(IndexTextToBlocks(c.text), c.blocks) << c.text;
  }
}

// Two audio tracks stand both in the target TOC and as rows; SourceTrack in a row's record ties
// the two together, and CommitIndexTime must keep them in step.
class IndexEditTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { layouttest::UseResources(); }
  void SetUp() override {
    model.InitLayout();
    model.InsertFirstSession();
    model.layoutMode = LayoutMode::kAudio;
    CCdxSession session;
    session.m_tracks.Add(Track(0, {150, 1000}));
    session.m_tracks.Add(Track(0, {150, 500}));
    doc.m_targetTOC.m_sessions.Add(session);
    for (LONG t = 0; t < 2; ++t) {
      auto* rec = new FSItemInfo;
      rec->Audio = new FSAudioInfo;
      rec->Audio->SourceTrack = t;
      // The row takes the record created here, and TearDown releases it through FreeRecords.
      rows[t] = model.InsertRow(model.nodeSlots[1], kInsertLast, "Track", 14, 14, rec);
      RebuildIndexRowsAt(model, doc.m_targetTOC, rows[t], 0, static_cast<DWORD>(t), TRUE);
    }
    dest.document = &doc;
  }
  void TearDown() override { model.FreeRecords(model.FirstChild(0)); }
  // The index rows are the children of a track row in list order; 0 comes back when the track has
  // fewer.
  LayoutRowId IndexRow(int track, int index) const {
    LayoutRowId r = model.FirstChild(rows[track]);
    for (int i = 0; i < index && r != 0; ++i) r = model.NextSibling(r);
    return r;
  }

  CMivoDoc doc;
  CLayoutModel model;
  CLayoutDestinations dest{model, nullptr};
  RefreshCount host;
  LayoutRowId rows[2] = {0, 0};
};

TEST_F(IndexEditTest, TypedTimesFollowTheRules) {
  struct Case {
    const char* name;
    int track, index;  // index -1: the row that the add-index command makes
    const char* typed;
    EIndexCommit result;
    std::vector<DWORD> indexes;
    DWORD start, length;
    DWORD rows;
  };
  // 00:05:00 is 375 blocks, so an index of 1,000 leaves 625 for a new one. A pre-gap cut from 150
  // to 75 moves the start to 75 and the length from 650 to 575, so the 500 blocks of audio stay in
  // place. 00:03:00 would need 225 blocks of pre-gap where the source has 150.
  const std::vector<Case> cases = {
      {"a shorter index gives the rest to a new one",
       0,
       1,
       "00:05:00",
       EIndexCommit::kChanged,
       {150, 375, 625},
       0,
       1150,
       3},
      {"an index cannot grow", 0, 1, "00:20:00", EIndexCommit::kDropped, {150, 1000}, 0, 1150, 2},
      {"0 removes nothing", 0, 1, "00:00:00", EIndexCommit::kDropped, {150, 1000}, 0, 1150, 2},
      {"a new index row splits the last index", 0, -1, "00:04:00", EIndexCommit::kChanged, {150, 300, 700}, 0, 1150, 3},
      {"a new index row at 0 goes again", 0, -1, "00:00:00", EIndexCommit::kDropped, {150, 1000}, 0, 1150, 2},
      {"the disc's first track keeps its pre-gap", 0, 0, "00:00:00", EIndexCommit::kDropped, {150, 1000}, 0, 1150, 2},
      {"a shorter pre-gap keeps the audio whole", 1, 0, "00:01:00", EIndexCommit::kChanged, {75, 500}, 75, 575, 2},
      {"no pre-gap after the first track", 1, 0, "00:00:00", EIndexCommit::kChanged, {0, 500}, 150, 500, 2},
      {"a pre-gap the source cannot give", 1, 0, "00:03:00", EIndexCommit::kDropped, {150, 500}, 0, 650, 2},
      {"not a time", 0, 1, "five", EIndexCommit::kDropped, {150, 1000}, 0, 1150, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh layout. The records are freed while the rows still lead to
    // them; then the old row ids, TOC and TOC list are cleared before SetUp builds them again.
    TearDown();
    model.DeleteAllRows();
    model.nodeSlots = {};
    doc.m_targetTOC.Clear();
    doc.m_tocList.clear();
    SetUp();
    LayoutRowId added = 0;
    // With index -1 the row comes from the add-index command, run on the track's last index row.
    LayoutRowId row = c.index >= 0 ? IndexRow(c.track, c.index) : dest.AddTrackIndexItem(IndexRow(c.track, 1));
    ASSERT_NE(row, 0u);
    if (c.index < 0) added = row;
    const int before = host.refreshes;
    EXPECT_EQ(CommitIndexTime(model, doc, row, c.typed, added, &host), c.result);
    // The id of a just-added row is cleared on success and on refusal alike, so a later edit
    // cannot drop a row that was already settled.
    EXPECT_EQ(added, 0u);
    const CCdxTrack& t = doc.m_targetTOC.SessionGet(0).TrackGet(static_cast<DWORD>(c.track));
    EXPECT_EQ(Indexes(t), c.indexes);
    EXPECT_EQ(t.m_start, c.start);
    EXPECT_EQ(t.m_length, c.length);
    EXPECT_EQ(t.m_size, c.length);
    EXPECT_EQ(model.ChildCount(rows[c.track]), c.rows);
    // A change causes exactly one rebuild and a dropped edit none.
    EXPECT_EQ(host.refreshes - before, c.result == EIndexCommit::kChanged ? 1 : 0);
    if (c.result == EIndexCommit::kChanged) {
      ASSERT_EQ(doc.m_tocList.size(), 3u);
      // After a change the third entry of the TOC list must hold the same indexes as the target
      // TOC.
      EXPECT_EQ(Indexes(doc.m_tocList[2].SessionGet(0).TrackGet(static_cast<DWORD>(c.track))), c.indexes);
      EXPECT_FALSE(model.Text(row, 7).IsEmpty());
    }
  }
}

TEST_F(IndexEditTest, RowsWithoutATrackOfTheTargetAreLeftAlone) {
  LayoutRowId added = 0;
  // An index row of a track the target TOC does not hold.
  model.Record(rows[1])->Audio->SourceTrack = 7;
  // The target has tracks 0 and 1, so 7 must be refused before the track list is read with it.
  EXPECT_EQ(CommitIndexTime(model, doc, IndexRow(1, 1), "00:01:00", added, &host), EIndexCommit::kDropped);
  // A track row itself is no index row.
  EXPECT_EQ(CommitIndexTime(model, doc, rows[0], "00:01:00", added, &host), EIndexCommit::kDropped);
  EXPECT_EQ(host.refreshes, 0);
}

}  // namespace
