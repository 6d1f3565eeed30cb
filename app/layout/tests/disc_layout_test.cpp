// An existing disc's sessions and tracks in the layout, and the boot
// settings command.
#include <gtest/gtest.h>

#include <thread>

#include "layout/disc_layout.h"
#include "layout_test_support.h"
#include "win32/sync.h"

namespace {

// Session 0 holds a data track of 3000 blocks at 0 and audio tracks of 1000 blocks at 3000 and
// 4000. The second session, of type 4, has no tracks and is there to be skipped by the import.
CCdxTOC MixedDisc() {
  CCdxTOC toc;
  CCdxSession first;
  first.m_type = 0;
  CCdxTrack data;
  data.m_mode = 1;
  data.m_start = 0;
  data.m_length = data.m_size = 3000;
  first.m_tracks.Add(data);
  for (int i = 0; i < 2; ++i) {
    CCdxTrack audio;
    audio.m_mode = 0;
    audio.m_start = 3000 + i * 1000;
    audio.m_length = audio.m_size = 1000;
    first.m_tracks.Add(audio);
  }
  toc.m_sessions.Add(first);
  CCdxSession none;
  none.m_type = 4;
  toc.m_sessions.Add(none);
  return toc;
}

class DiscLayoutTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { layouttest::UseResources(); }
  // Frees the records of the fixture's model only. A test that fills a further model has to free
  // that one itself.
  void TearDown() override { model.FreeRecords(model.FirstChild(0)); }
  CLayoutModel model;
};

}  // namespace

TEST_F(DiscLayoutTest, SessionsAndTracksBecomeGeneratedRows) {
  model.InitLayout();
  const CCdxTOC toc = MixedDisc();
  // The last argument is TRUE for a DVD project. The result is the last row added, compared below
  // with the second audio track.
  LayoutRowId last = ImportDiscLayout(model, toc, FALSE);
  LayoutRowId root = model.nodeSlots[0];
  ASSERT_EQ(model.ChildCount(root), 1u);  // the session of type 4 has no row
  LayoutRowId session = model.FirstChild(root);
  const FSItemInfo* s = model.Record(session);
  EXPECT_STREQ(s->NameField, FSNodeTag::kSession);
  EXPECT_EQ(s->Kind, FSItemKind::kSessionOther);
  EXPECT_TRUE(s->IsGenerated());
  EXPECT_TRUE(model.State(session) & kRowDisabled);
  ASSERT_EQ(model.ChildCount(session), 3u);
  LayoutRowId data = model.FirstChild(session);
  EXPECT_EQ(model.Record(data)->Kind, FSItemKind::kImportedDataTrack);
  // An imported track has no file behind it; its source folder field holds a position on the disc
  // instead of a path.
  EXPECT_STREQ(model.Record(data)->SourceFolder, "0:0");
  EXPECT_EQ(model.ChildCount(data), 1u);  // the placeholder
  // Placeholder rows have no record, so code that walks the rows must be ready for a null one.
  EXPECT_EQ(model.Record(model.FirstChild(data)), nullptr);
  EXPECT_EQ(model.TextColor(data, 6), 0x808080u);
  LayoutRowId audio = model.NextSibling(data);
  EXPECT_EQ(model.Record(audio)->Kind, FSItemKind::kImportedAudioTrack);
  EXPECT_NE(model.Record(audio)->Audio, nullptr);
  EXPECT_TRUE(model.State(audio) & kRowDisabled);
  EXPECT_FALSE(model.Text(audio, 6).IsEmpty());
  EXPECT_EQ(last, model.NextSibling(audio));
  // Never saved.
  int saved = 0;
  // A generated record would add 100 and any other adds 1, so a sum of 1 proves both that one
  // record was handed out and that it was not a generated one.
  model.SaveItemObjects(model.FirstChild(0), [&saved](FSItemInfo* r) { saved += r->IsGenerated() ? 100 : 1; });
  EXPECT_EQ(saved, 1);  // the ROOT record only

  // A DVD project shows sizes in column 7 and no addresses.
  CLayoutModel dvd;
  dvd.InitLayout();
  ImportDiscLayout(dvd, toc, TRUE);
  LayoutRowId dvdData = dvd.FirstChild(dvd.FirstChild(dvd.nodeSlots[0]));
  EXPECT_TRUE(dvd.Text(dvdData, 6).IsEmpty());
  EXPECT_FALSE(dvd.Text(dvdData, 7).IsEmpty());
  dvd.FreeRecords(dvd.FirstChild(0));
  // An empty tree gets nothing.
  CLayoutModel empty;
  // Without InitLayout there is no disc row to hang the sessions on, so the import returns 0 and
  // adds no rows.
  EXPECT_EQ(ImportDiscLayout(empty, toc, FALSE), 0u);
  EXPECT_EQ(empty.RowCount(), 0u);
}

TEST_F(DiscLayoutTest, BootCommandReleasesOnlyItsOwnJob) {
  CLayoutModel other;
  bool shown = false;
  // The thread plays the job that waits for the boot settings. The limit of ten seconds turns a
  // missing signal into a failed check instead of a hang. It does not matter whether the wait or
  // the command comes first, as an event that has been set satisfies a later wait too.
  std::thread job([&] { EXPECT_EQ(::WaitForSingleObject(model.BootEvent(), 10000), WAIT_OBJECT_0); });
  HandleBootCommand(model, [&shown] { shown = true; });
  job.join();
  EXPECT_TRUE(shown);
  EXPECT_EQ(model.bootConfirmed, 1u);
  EXPECT_EQ(model.bootDialogDone, 1u);
  // Each model has its own boot event, so the other one must still be unset. The timeout of 0 only
  // polls it.
  EXPECT_EQ(::WaitForSingleObject(other.BootEvent(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST_F(DiscLayoutTest, IndexRowsFollowTheSourceTrack) {
  model.InitLayout();
  CCdxTOC toc;
  CCdxSession session;
  session.m_type = 0;
  CCdxTrack track;
  track.m_mode = 0;
  track.m_length = track.m_size = 3000;
  // The entries are lengths, not start positions: 150 + 2000 + 850 is the track's 3000 blocks.
  track.m_indexes.Add(150);
  track.m_indexes.Add(2000);
  track.m_indexes.Add(850);
  session.m_tracks.Add(track);
  toc.m_sessions.Add(session);
  auto* rec = new FSItemInfo;
  rec->Assign("t.wav", 0x20, "\\", 0, "C:\\t.wav");
  rec->Audio = new FSAudioInfo;
  LayoutRowId row = model.InsertRow(model.nodeSlots[0], kInsertLast, "t", 0, 0, rec);
  RebuildIndexRows(model, toc, row);
  ASSERT_EQ(model.ChildCount(row), 3u);
  LayoutRowId first = model.FirstChild(row);
  // Index rows carry no record of their own; they belong to the track through their parent row.
  EXPECT_EQ(model.Record(first), nullptr);
  EXPECT_FALSE(model.Text(first, 6).IsEmpty());
  EXPECT_EQ(model.EditMode(first, 0), 1);
  // Again: the rows are kept, not doubled.
  RebuildIndexRows(model, toc, row);
  EXPECT_EQ(model.ChildCount(row), 3u);
  // A track position outside the session adds nothing.
  rec->Audio->SourceTrack = 5;
  // A fresh row is used because the first one keeps its three index rows, which would hide whether
  // any had been added.
  LayoutRowId other = model.InsertRow(model.nodeSlots[0], kInsertLast, "u", 0, 0, nullptr);
  auto* rec2 = new FSItemInfo;
  rec2->Audio = new FSAudioInfo;
  rec2->Audio->SourceTrack = 9;
  model.SetRecord(other, rec2);
  RebuildIndexRows(model, toc, other);
  EXPECT_EQ(model.ChildCount(other), 0u);
}

namespace {

// A TOC of `sessions` sessions of two audio tracks each (lengths 1000 and
// 2000 blocks, starts one after the other).
CCdxTOC AudioToc(DWORD sessions) {
  CCdxTOC toc;
  DWORD start = 0;
  // The starts run on over the sessions: tracks begin at 0 and 1000 in session 0, then at 3000 and
  // 4000 in session 1. The same track therefore has a different address in each session.
  for (DWORD s = 0; s < sessions; ++s) {
    CCdxSession session;
    session.m_type = 0;
    for (DWORD length : {1000u, 2000u}) {
      CCdxTrack track;
      track.m_mode = 0;
      track.m_start = start;
      track.m_length = track.m_size = length;
      track.m_indexes.Add(150);
      track.m_indexes.Add(length - 150);
      session.m_tracks.Add(track);
      start += length;
    }
    toc.m_sessions.Add(session);
  }
  return toc;
}

}  // namespace

TEST_F(DiscLayoutTest, TrackColumnsComeFromTheSessionOfTheLayoutMode) {
  model.InitLayout();
  const CCdxTOC toc = AudioToc(4);
  auto* rec = new FSItemInfo;
  rec->Assign("t.wav", 0x20, "\\", 0, "/music/t.wav");
  rec->Audio = new FSAudioInfo;
  rec->Audio->SourceTrack = 1;
  LayoutRowId row = model.InsertRow(model.nodeSlots[0], kInsertLast, "t", 0, 0, rec);
  // The index argument of -1 asks for the track as a whole rather than one of its indexes.
  auto description = [&toc](DWORD session, DWORD track) {
    CString name, kind, address, length;
    toc.Description(name, kind, address, length, session, track, static_cast<DWORD>(-1), FALSE);
    return std::make_pair(address, length);
  };
  // The table below tells sessions 1 and 2 apart by these texts alone, so it would prove nothing
  // if they were equal.
  ASSERT_NE(description(1, 1), description(2, 1));
  struct Case {
    DWORD mode;
    LONG session;  // -1: both columns empty
  } cases[] = {{LayoutMode::kTwoSessions, 1},
               {LayoutMode::kAudio, 2},
               {LayoutMode::kMixed, 2},
               {LayoutMode::kData, -1},
               {LayoutMode::kNone, -1}};
  for (const Case& c : cases) {
    model.layoutMode = c.mode;
    // Both columns are filled first, so a mode without a session must really clear them; leaving
    // them untouched would fail.
    model.SetText(row, 6, "x");
    model.SetText(row, 7, "x");
    FillSessionColumns(model, toc, row);
    const auto expected = c.session < 0 ? std::make_pair(CString(), CString()) : description(c.session, 1);
    EXPECT_EQ(model.Text(row, 6), expected.first) << c.mode;
    EXPECT_EQ(model.Text(row, 7), expected.second) << c.mode;
  }
  // Too few sessions or a track beyond the session: empty, no fault.
  model.layoutMode = LayoutMode::kTwoSessions;
  // This mode reads session 1, which a TOC of two sessions does have, yet the columns stay empty:
  // one more session is needed than the one read.
  FillSessionColumns(model, AudioToc(2), row);
  EXPECT_TRUE(model.Text(row, 6).IsEmpty());
  rec->Audio->SourceTrack = 7;
  FillSessionColumns(model, toc, row);
  EXPECT_TRUE(model.Text(row, 7).IsEmpty());

  // The target variants: the track row from the target's track, the index
  // rows with their edit modes left as they are.
  EXPECT_TRUE(SetTargetTrackColumns(model, toc, row, 0));
  EXPECT_EQ(model.Text(row, 6), description(0, 0).first);
  EXPECT_FALSE(SetTargetTrackColumns(model, toc, row, 2));
  rec->Audio->SourceTrack = 1;
  // With TRUE the new index rows keep edit mode 0, where the plain call sets column 0 to 1.
  RebuildIndexRows(model, toc, row, TRUE);
  ASSERT_EQ(model.ChildCount(row), 2u);
  EXPECT_EQ(model.EditMode(model.FirstChild(row), 0), 0);
  EXPECT_EQ(model.EditMode(model.FirstChild(row), 6), 0);
  CString name, kind, address, length;
  // This describes index 1 of track 1 in session 0, the part of 2000 - 150 = 1850 blocks.
  toc.Description(name, kind, address, length, 0, 1, 1, FALSE);
  EXPECT_EQ(model.Text(model.LastChild(row), 7), length);
}

TEST_F(DiscLayoutTest, RefreshingTrackColumnsCoversEveryAudioRowOfTheSession) {
  model.InitLayout();
  const CCdxTOC toc = AudioToc(1);
  std::vector<LayoutRowId> rows;
  // A position of -1 means that no track has been chosen; such a row is shown with the values of
  // track 0, as the expected texts below require.
  for (LONG position : {1, -1}) {
    auto* rec = new FSItemInfo;
    rec->Audio = new FSAudioInfo;
    rec->Audio->SourceTrack = position;
    rows.push_back(model.InsertRow(model.nodeSlots[0], kInsertLast, "t", 0, 0, rec));
  }
  // A row without a record lies among the audio rows, and the refresh has to pass over it without
  // filling columns or adding index rows.
  LayoutRowId plain = model.InsertRow(model.nodeSlots[0], kInsertLast, "folder", 0, 0, nullptr);
  RefreshTrackColumns(model, toc, model.nodeSlots[0]);
  for (size_t i = 0; i < rows.size(); ++i) {
    CString name, kind, address, length;
    toc.Description(name, kind, address, length, 0, i == 0 ? 1 : 0, static_cast<DWORD>(-1), FALSE);
    EXPECT_EQ(model.Text(rows[i], 6), address) << i;
    EXPECT_EQ(model.Text(rows[i], 7), length) << i;
    EXPECT_EQ(model.ChildCount(rows[i]), 2u);
    // The refresh leaves column 6 of the index rows editable, unlike the target variant, where its
    // edit mode stays 0.
    EXPECT_EQ(model.EditMode(model.FirstChild(rows[i]), 6), 1);
  }
  EXPECT_TRUE(model.Text(plain, 6).IsEmpty());
  EXPECT_EQ(model.ChildCount(plain), 0u);
}
