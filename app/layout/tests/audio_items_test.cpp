// Audio tracks from files: display names, the track limits of the adders,
// and turning a file row into a track.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "core/tests/capture_log.h"
#include "core/log.h"
#include "core/startup.h"
#include "core/toc.h"
#include "core/utilities.h"
#include "devices/device_mgr.h"
#include "layout/audio_items.h"
#include "layout/layout_add.h"
#include "layout/layout_scan.h"
#include "layout/priority_list.h"
#include "layout_test_support.h"
#include "qeltest/peer_tool.h"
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
  } cases[] = {
      {"Song.Mp3", "Song"}, {"Song.flac", "Song.flac"}, {"a.wav.mp3", "a"}, {"clip.MPEG", "clip"}, {"noext", "noext"}};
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
  EXPECT_EQ(std::string(rec->SourceFolder.GetString()), dir.Path() + "/Song.Mp3");
}

namespace {

using QuietLog = coretest::CaptureLog;

// The device manager with its image recorder, in a namespace of this test
// run.
class ImageTracksTest : public AudioItemsTest {
 protected:
  void SetUp() override {
    AudioItemsTest::SetUp();
    const std::string database = std::string(QEL_OUT_DIR) + "/qel.inf";
    if (!std::ifstream(database)) GTEST_SKIP() << "device database not built";
    setenv("QEL_OBJECT_NAMESPACE", ("qeltest-layoutimage-" + std::to_string(getpid()) + "-").c_str(), 1);
    CdxSetDatabasePath(database.c_str());
    BOOL ok = FALSE;
    devices = std::make_unique<CCdxDeviceMgr>(ok, 5000, &log, 0, 0);
    ASSERT_TRUE(ok);
  }
  void TearDown() override {
    devices.reset();
    AudioItemsTest::TearDown();
  }
  const std::string data = std::string(QEL_TESTDATA_DIR) + "/libcdio/";
  QuietLog log;
  std::unique_ptr<CCdxDeviceMgr> devices;
};

}  // namespace

TEST_F(ImageTracksTest, AudioTracksOfAnImageBecomeRowsAndDataTracksAreSkipped) {
  QEL_REQUIRE_TOOL("cd-info");
  struct Case {
    const char* image;
    const char* option;
    BOOL singleAudioSession;  // one session of type 0
  } cases[] = {{"cdda.cue", "--cue-file", TRUE}, {"p1.nrg", "--nrg-file", TRUE}, {"isofs-m1.cue", "--cue-file", FALSE}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image);
    // cd-info's track list: the audio tracks and their lengths up to the
    // next start.
    const qeltest::ToolRun listed = qeltest::RunTool("cd-info --no-device-info --no-header " + std::string(c.option) +
                                                     " " + qeltest::ShellQuote(data + c.image) +
                                                     " | awk '/^ *[0-9]+: [0-9:]+ +[0-9]+ /{print $3, $4}'");
    ASSERT_TRUE(listed.Ok());
    std::vector<std::pair<long, std::string>> tracks;
    std::istringstream lines(listed.output);
    for (long lsn; lines >> lsn;) {
      std::string type;
      lines >> type;
      tracks.emplace_back(lsn, type);
    }
    ASSERT_GE(tracks.size(), 2u);  // tracks and the lead-out
    std::vector<ULONGLONG> expected;
    for (size_t i = 0; i + 1 < tracks.size(); ++i) {
      if (tracks[i].second == "audio") expected.push_back((tracks[i + 1].first - tracks[i].first) * 2352ull);
    }

    CCdxTOC toc;
    EXPECT_EQ(IsSingleSessionImage(devices.get(), &log, toc, (data + c.image).c_str()), c.singleAudioSession);
    ASSERT_EQ(toc.SessionTot(), 1u);
    CLayoutModel image;
    image.InitLayout();
    log.ids.clear();
    SAudioAdding state;
    const std::string path = data + c.image;
    const int added = AddImageAudioTracks(image, state, devices.get(), &log, {CString(path.c_str())},
                                          image.nodeSlots[0], FALSE);
    ASSERT_EQ(added, static_cast<int>(expected.size()));
    EXPECT_EQ(image.totals.fileCount, expected.size());
    EXPECT_EQ(image.totals.audioTracks, 2 + expected.size());
    LayoutRowId row = image.FirstChild(image.nodeSlots[0]);
    for (size_t i = 0; i < expected.size(); ++i, row = image.NextSibling(row)) {
      ASSERT_NE(row, 0u);
      const FSItemInfo* rec = image.Record(row);
      ASSERT_NE(rec->Audio, nullptr);
      EXPECT_EQ(rec->Audio->SourceTrack, static_cast<LONG>(i));
      EXPECT_EQ(rec->Audio->FromDisc, 1);
      // The size counts the track's blocks with its pause before index 1.
      EXPECT_EQ(rec->Audio->ByteSize, static_cast<ULONGLONG>(toc.SessionGet(0).TrackGet(i).m_length) * 2352) << i;
      EXPECT_GE(rec->Audio->ByteSize, expected[i]) << i;
      EXPECT_STREQ(rec->SourceFolder, path.c_str());
      EXPECT_STREQ(rec->GetAltName(), "");
      EXPECT_STREQ(image.Text(row, 5), path.c_str());
      EXPECT_STREQ(image.Text(row, 1), CdxGetSizeDescription(rec->Audio->ByteSize, TRUE));
    }
    EXPECT_EQ(row, 0u);
    EXPECT_EQ(log.ids, expected.empty() ? std::vector<DWORD>{7451} : std::vector<DWORD>{});
    image.FreeRecords(image.FirstChild(0));
  }
}

TEST_F(ImageTracksTest, TrackLimitAndUnreadableImages) {
  SAudioAdding state;
  int warnings = 0;
  state.tooManyTracks = [&warnings] { ++warnings; };
  const CString nrg = (data + "p1.nrg").c_str();
  // 100 on the counter leaves room for one of the image's two tracks.
  model.totals.audioTracks = 100;
  EXPECT_EQ(AddImageAudioTracks(model, state, devices.get(), &log, {nrg}, 0, FALSE), 1);
  EXPECT_EQ(warnings, 1);
  EXPECT_EQ(AddImageAudioTracks(model, state, devices.get(), &log, {nrg}, 0, FALSE), 0);
  EXPECT_EQ(warnings, 1);  // once per layout
  // The track went under the session node of the layout's mode.
  EXPECT_EQ(model.Parent(layouttest::FindByName(model, model.nodeSlots[0], "p1.nrg")), model.nodeSlots[1]);

  const std::string missing = dir / "missing.cue";
  model.totals.audioTracks = 2;
  EXPECT_EQ(AddImageAudioTracks(model, state, devices.get(), &log, {missing.c_str()}, 0, FALSE), 0);
  EXPECT_EQ(AddImageAudioTracks(model, state, nullptr, &log, {nrg}, 0, FALSE), 0);
  CCdxTOC toc;
  EXPECT_FALSE(IsSingleSessionImage(devices.get(), &log, toc, missing.c_str()));
  EXPECT_FALSE(IsSingleSessionImage(nullptr, &log, toc, nrg));
  EXPECT_TRUE(IsSingleSessionImage(devices.get(), &log, toc, nrg));
  EXPECT_EQ(toc.TrackTot(), 2u);
}

// A native image or a playlist added to a layout that holds audio brings its
// audio tracks: dropped on the audio session or one of its tracks, or on a
// mixed layout's disc or session row. A data layout keeps it as a file.
TEST_F(ImageTracksTest, ImagesAddedToALayoutWithAudioBringTheirTracks) {
  // A Nero image under the native image's name (the recorder reads it by
  // its contents).
  const std::string image = dir / "tones.cdi";
  ASSERT_EQ(::symlink((data + "p1.nrg").c_str(), image.c_str()), 0);
  const std::string notes = dir / "notes.txt";
  std::ofstream(notes) << "notes";
  CLayoutModel counted;
  counted.InitLayout();
  SAudioAdding counting;
  const int inImage = AddImageAudioTracks(counted, counting, devices.get(), &log, {CString(image.c_str())},
                                          counted.nodeSlots[0], FALSE);
  counted.FreeRecords(counted.FirstChild(0));
  ASSERT_GT(inImage, 0);
  enum class Onto { AudioSession, AudioTrack, MixedDisc, MixedSession, DataSession };
  struct Case {
    const char* what;
    std::vector<std::string> first;  // the additions before, onto the disc row
    Onto onto;
    DWORD mode;  // the layout's after
    int tracks;  // audio tracks after
  } cases[] = {
      {"audio session", {song}, Onto::AudioSession, LayoutMode::kAudio, 1 + inImage},
      {"audio track", {song}, Onto::AudioTrack, LayoutMode::kAudio, 1 + inImage},
      {"mixed disc row", {song, notes}, Onto::MixedDisc, LayoutMode::kMixed, 1 + inImage},
      {"mixed session", {song, notes}, Onto::MixedSession, LayoutMode::kMixed, 1 + inImage},
      {"data session", {notes}, Onto::DataSession, LayoutMode::kData, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CLayoutModel layout;
    layout.InitLayout();
    CPriorityListModel list;
    list.Reset();  // the writer and disc rows the list's files go below
    CLayoutScan scan(layout);
    CLayoutAdder adder(layout, scan, &list);
    adder.log = &log;
    adder.devices = devices.get();
    adder.discKind = 7;
    adder.ask = [](UINT, UINT, const CString&) { return kAnswerYes; };
    adder.AddPaths({CString(c.first[0].c_str())}, layout.nodeSlots[0]);
    // A second file goes onto the session: audio then data is mixed.
    if (c.first.size() > 1) adder.AddPaths({CString(c.first[1].c_str())}, layout.nodeSlots[1]);
    LayoutRowId onto = layout.nodeSlots[0];
    if (c.onto == Onto::AudioSession || c.onto == Onto::MixedSession || c.onto == Onto::DataSession)
      onto = layout.nodeSlots[1];
    if (c.onto == Onto::AudioTrack) onto = layout.FirstChild(layout.nodeSlots[1]);
    ASSERT_NE(onto, 0u);
    adder.AddPaths({CString(image.c_str())}, onto);
    EXPECT_EQ(layout.layoutMode, c.mode);
    int tracks = 0;
    for (LayoutRowId r = layout.FirstChild(layout.nodeSlots[1]); r != 0; r = layout.NextSibling(r))
      if (layout.Record(r) != nullptr && layout.Record(r)->Audio != nullptr) ++tracks;
    EXPECT_EQ(tracks, c.tracks);
    // The image's tracks, or the image as one data file.
    EXPECT_EQ(layout.totals.fileCount, c.first.size() + (c.tracks != 0 ? static_cast<DWORD>(inImage) : 1u));
    layout.FreeRecords(layout.FirstChild(0));
    list.Reset();
  }
}
