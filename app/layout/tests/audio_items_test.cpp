// Audio tracks from files: display names, the track limits of the adders,
// and turning a file row into a track.
#include <gtest/gtest.h>

#include <fstream>

#include "layout/audio_items.h"
#include "layout_test_support.h"
#include "qeltest/temp_folder.h"

namespace {

class AudioItemsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { layouttest::UseResources(); }
  void SetUp() override {
    layouttest::MakeDataLayout(model);
    std::ofstream(song) << std::string(44100, 's');
  }
  void TearDown() override { model.FreeRecords(model.FirstChild(0)); }
  qeltest::TempFolder dir;
  std::string song = dir / "Song.Mp3";
  CLayoutModel model;
};

}  // namespace

TEST(AudioNames, DisplayNames) {
  struct Case {
    const char* file;
    const char* shown;
  } cases[] = {{"Song.Mp3", "Song"}, {"Song.flac", "Song.flac"}, {"a.wav.mp3", "a"}, {"clip.MPEG", "clip"},
               {"noext", "noext"}};
  for (const Case& c : cases) EXPECT_STREQ(AudioDisplayName(c.file), c.shown) << c.file;
}

TEST_F(AudioItemsTest, TrackLimitsPerAdder) {
  SAudioAdding state;
  int warnings = 0;
  state.tooManyTracks = [&warnings] { ++warnings; };
  LayoutRowId row = AddAudioFile(model, state, EAudioAdder::kFirst, song.c_str());
  ASSERT_NE(row, 0u);
  EXPECT_STREQ(model.Text(row, 0), "Song");
  EXPECT_EQ(model.Record(row)->Audio->ByteSize, 44100u);
  EXPECT_STREQ(model.Record(row)->GetAltName(), "Song.Mp3");
  EXPECT_EQ(model.FirstChild(model.nodeSlots[1]), row);
  EXPECT_EQ(state.addedFiles, 1u);
  EXPECT_EQ(model.EditMode(row, 1), 1);
  // At a track counter of 100 the first two adders refuse, the unnamed one
  // still adds one track; 4404 is shown once.
  model.totals.audioTracks = 100;
  EXPECT_EQ(AddAudioFile(model, state, EAudioAdder::kFirst, song.c_str()), 0u);
  EXPECT_EQ(AddAudioFile(model, state, EAudioAdder::kAfterData, song.c_str()), 0u);
  LayoutRowId unnamed = AddAudioFile(model, state, EAudioAdder::kUnnamed, song.c_str());
  ASSERT_NE(unnamed, 0u);
  EXPECT_TRUE(model.Record(unnamed)->GetAltName().IsEmpty());
  EXPECT_EQ(AddAudioFile(model, state, EAudioAdder::kUnnamed, song.c_str()), 0u);
  EXPECT_EQ(warnings, 1);
  // After the data node.
  model.totals.audioTracks = 2;
  LayoutRowId after = AddAudioFile(model, state, EAudioAdder::kAfterData, song.c_str());
  EXPECT_EQ(model.PrevSibling(after), model.nodeSlots[2]);
}

TEST_F(AudioItemsTest, FileRowBecomesATrack) {
  CPriorityListModel list;
  list.Reset();
  auto* rec = new FSItemInfo;
  rec->Assign("Song.Mp3", 0x20, "\\", 0, dir.Path().c_str());
  rec->Data = new FSDataInfo;
  rec->Data->ByteSize = 44100;
  rec->Data->BufferContent = 1;
  LayoutRowId row = model.InsertRow(model.nodeSlots[2], kInsertLast, "Song.Mp3", 0, 0, rec);
  model.CountAddedRow(rec);
  list.AddFile(rec, "x");
  EXPECT_EQ(model.totals.totalBytes, 44100u);
  ConvertToAudioItem(model, &list, row);
  EXPECT_EQ(rec->Data, nullptr);
  ASSERT_NE(rec->Audio, nullptr);
  EXPECT_EQ(rec->Audio->ByteSize, 44100u);
  EXPECT_EQ(model.totals.totalBytes, 0u);
  EXPECT_EQ(model.totals.bufferBytes, 0u);
  EXPECT_EQ(model.totals.bufferFiles, 0u);
  EXPECT_EQ(list.Rows().ChildCount(list.Root()), 0u);
  EXPECT_EQ(model.totals.audioTracks, 3u);
  EXPECT_EQ(std::string(rec->SourceFolder.GetString()), dir.Path() + "\\Song.Mp3");
}
