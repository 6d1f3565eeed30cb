// An existing disc's sessions and tracks in the layout, and the boot
// settings command.
#include <gtest/gtest.h>

#include <thread>

#include "layout/disc_layout.h"
#include "layout_test_support.h"
#include "win32/sync.h"

namespace {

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
  void TearDown() override { model.FreeRecords(model.FirstChild(0)); }
  CLayoutModel model;
};

}  // namespace

TEST_F(DiscLayoutTest, SessionsAndTracksBecomeGeneratedRows) {
  model.InitLayout();
  const CCdxTOC toc = MixedDisc();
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
  EXPECT_STREQ(model.Record(data)->SourceFolder, "0:0");
  EXPECT_EQ(model.ChildCount(data), 1u);  // the placeholder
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
  EXPECT_EQ(ImportDiscLayout(empty, toc, FALSE), 0u);
  EXPECT_EQ(empty.RowCount(), 0u);
}

TEST_F(DiscLayoutTest, BootCommandReleasesOnlyItsOwnJob) {
  CLayoutModel other;
  bool shown = false;
  std::thread job([&] { EXPECT_EQ(::WaitForSingleObject(model.BootEvent(), 10000), WAIT_OBJECT_0); });
  HandleBootCommand(model, [&shown] { shown = true; });
  job.join();
  EXPECT_TRUE(shown);
  EXPECT_EQ(model.bootConfirmed, 1u);
  EXPECT_EQ(model.bootDialogDone, 1u);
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
  EXPECT_EQ(model.Record(first), nullptr);
  EXPECT_FALSE(model.Text(first, 6).IsEmpty());
  EXPECT_EQ(model.EditMode(first, 0), 1);
  // Again: the rows are kept, not doubled.
  RebuildIndexRows(model, toc, row);
  EXPECT_EQ(model.ChildCount(row), 3u);
  // A track position outside the session adds nothing.
  rec->Audio->SourceTrack = 5;
  LayoutRowId other = model.InsertRow(model.nodeSlots[0], kInsertLast, "u", 0, 0, nullptr);
  auto* rec2 = new FSItemInfo;
  rec2->Audio = new FSAudioInfo;
  rec2->Audio->SourceTrack = 9;
  model.SetRecord(other, rec2);
  RebuildIndexRows(model, toc, other);
  EXPECT_EQ(model.ChildCount(other), 0u);
}
