// The mastering job over the fake devices and a test layout: the order of
// its calls and events, the ends of a run before anything is written, the
// volume numbering and what a run gives back to the layout when it ends.
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <fstream>

#include "job_fixture.h"
#include "jobs/job_text.h"
#include "layout_preparation.h"
#include "win32/registry.h"

namespace jobtest {
namespace {

TEST(VolumeNumbering, TemplatesTakeTheNumberInPlaceOfTheirFirstPercentD) {
  struct Case {
    const char* name;
    BOOL numbered;
    const char* templ;
    LONG start;
    LONG number;
    const char* result;
  } cases[] = {
      {"DISC%d|5|", TRUE, "DISC%d", 5, 5, "DISC5"},
      {"DISC%d|5|X", TRUE, "DISC%dX", 5, 7, "DISC7X"},
      {"VOL_%d", TRUE, "VOL_%d", 1, 12, "VOL_12"},
      {"A%d|", TRUE, "A%d|", 1, 2, "A2|"},
      // Other percent signs are text, also a second "%d".
      {"%s%n%d|3|", TRUE, "%s%n%d", 3, 3, "%s%n3"},
      {"%d%d", TRUE, "%d%d", 1, 4, "4%d"},
      // Text between "%d" and the bars goes with the number.
      {"%d-X|9|", TRUE, "%d", 9, 9, "9"},
      {"100%", FALSE, "100%", 1, 4, "100%"},
      {"%s%n", FALSE, "%s%n", 1, 4, "%s%n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CString templ;
    LONG start = 0;
    EXPECT_EQ(SplitVolumeTemplate(c.name, templ, start), c.numbered);
    EXPECT_STREQ(static_cast<LPCSTR>(templ), c.templ);
    EXPECT_EQ(start, c.start);
    EXPECT_STREQ(static_cast<LPCSTR>(NumberVolumeName(templ, c.number)), c.result);
  }
}

class DiscCopyTest : public JobTest {
 protected:
  void SetUp() override {
    JobTest::SetUp();
    MakeDoc(153);
    trace_ = std::make_unique<Trace>();
    prep = std::make_shared<TestPreparation>(*trace_);
    prep->model.iconBase = 0;
    LayoutRowId data = 0;
    {
      prep->model.InitLayout();
      auto* session = new FSItemInfo;
      session->Assign(FSNodeTag::kSession, FSItemKind::kSession, "", 0, "");
      prep->model.nodeSlots[1] = prep->model.InsertRow(prep->model.nodeSlots[0], kInsertLast, "Session", 0, 0, session);
      auto* track = new FSItemInfo;
      track->Assign(FSNodeTag::kTrackData, FSItemKind::kDataTrack, "", 0, "");
      data = prep->model.InsertRow(prep->model.nodeSlots[1], kInsertLast, "Data", 0, 0, track);
      prep->model.nodeSlots[2] = data;
      prep->model.layoutMode = LayoutMode::kData;
    }
    prep->model.totals.fileCount = 3;
    prep->model.boot.ImageSize = 0;
    SetLayoutToc(*doc, prep->record);
  }
  void TearDown() override {
    if (tree_ != nullptr) DestroyWindow(tree_);
    tree_ = nullptr;
    prep.reset();
    JobTest::TearDown();
  }
  // Gives the layout a tree window, as the pane does: the user sees it
  // disabled while the job holds the layout and enabled again after.
  void GiveTree() {
    WNDCLASSA wc{};
    wc.lpfnWndProc = &DiscCopyTest::TreeProc;
    wc.lpszClassName = "QelJobsLayoutTree";
    RegisterClassA(&wc);
    treeTaken_ = false;
    tree_ = CreateWindowExA(0, "QelJobsLayoutTree", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(tree_, nullptr);
    prep->tree = tree_;
  }
  static LRESULT CALLBACK TreeProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_ENABLE && !wParam) treeTaken_ = true;
    return DefWindowProcA(hwnd, message, wParam, lParam);
  }
  // Runs the mastering job; the preparation's calls join the devices' trace.
  BOOL Master(Arrange& a, const std::function<void(CMivoSession&)>& before = nullptr) {
    a.preparation = prep;
    auto session = Build(a);
    if (before) before(*session);
    session->RunJob();
    return session->m_result;
  }
  const SCdxEvent* EventOf(DWORD id) const {
    for (const SCdxEvent& e : log->events)
      if (e.dwMessageId == id) return &e;
    return nullptr;
  }
  std::unique_ptr<Trace> trace_;
  std::shared_ptr<TestPreparation> prep;
  HWND tree_ = nullptr;
  static inline bool treeTaken_ = false;  // the tree was disabled since GiveTree
};

TEST_F(DiscCopyTest, LayoutOntoOneRecorderWritesOneWholeCopy) {
  GiveTree();
  Arrange a;
  EXPECT_TRUE(Master(a)) << devices->trace.Dump();
  EXPECT_EQ(InOrder(devices->trace, {"E6119",
                                     "D.ReaderOpen(0)",
                                     "D.WriterOpen(2)",
                                     "W.WaitReady",
                                     "E6092",
                                     "R.MediumMount(0)",
                                     "R.TOCRead*",
                                     "R.MediumRelease(-1)",
                                     "W.MediumMount(0)",
                                     "W.TOCRead(0)",
                                     "W.DiscWrite(1,3)",
                                     "W.Tracks(3000)",
                                     "E279",
                                     "E280",
                                     "R.MediumMount(ffffffff)",
                                     "R.TrackRead*",
                                     "E363",
                                     "R.MediumRelease(1)",
                                     "W.DiscWrite(0,3)",
                                     "E326",
                                     "C1/1/0",
                                     "D.ReaderClose(0)",
                                     "D.WriterClose",
                                     "S4=0"}),
            "")
      << devices->trace.Dump();
  EXPECT_TRUE(trace_->Has("P.Verify"));
  EXPECT_EQ(InOrder(*trace_, {"P.Verify", "P.Filter(1)", "P.Filter(0)"}), "");
  // The layout and its record are given back as they were.
  EXPECT_TRUE(treeTaken_);
  EXPECT_TRUE(IsWindowEnabled(tree_));
  EXPECT_STREQ(prep->record.m_volumeId, "LAYOUT");
  // Events carry the layout's source text.
  const SCdxEvent* e = EventOf(kEvtLayoutReady);
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->szSource, static_cast<LPCSTR>(JobText(kTextLayoutSource)));
}

TEST_F(DiscCopyTest, ThroughATemporaryImageThenOntoTheRecorder) {
  const std::string work = tmp + "/work";
  std::filesystem::create_directories(work);
  doc->m_throughImage = TRUE;
  Arrange a;
  a.textSettings["WorkFolder"] = work;
  EXPECT_TRUE(Master(a)) << devices->trace.Dump();
  // First the layout into the temporary image through the image recorder,
  // then the copy from that image onto the recorder.
  EXPECT_EQ(InOrder(devices->trace, {"D.ReaderOpen(0)", "D.WriterOpen(0)", "E318", "E283", "E284", "D.WriterClose",
                                     "E6642", "D.WriterOpen(2)", "R.MediumMount*", "R.TOCRead*", "W.DiscWrite(1,3)",
                                     "E279", "E326", "C1/1/0", "S4=0"}),
            "")
      << devices->trace.Dump();
  EXPECT_TRUE(std::filesystem::is_empty(work));
}

// The recorders opened after the temporary image get the same wait for a
// ready target as the devices opened first: not ready, the user is asked.
TEST_F(DiscCopyTest, RecordersOpenedAfterTheTemporaryImageAreWaitedFor) {
  const std::string work = tmp + "/work";
  std::filesystem::create_directories(work);
  doc->m_throughImage = TRUE;
  Arrange a;
  a.textSettings["WorkFolder"] = work;
  a.config.failing["W.WaitReady"] = 1;
  EXPECT_TRUE(Master(a)) << devices->trace.Dump();
  EXPECT_EQ(InOrder(devices->trace, {"E6642", "D.WriterOpen(2)", "W.WaitReady", "Q6093=1", "W.WaitReady",
                                     "W.DiscWrite(1,3)", "C1/1/0"}),
            "")
      << devices->trace.Dump();
  EXPECT_FALSE(devices->trace.Has("Q6580=1")) << devices->trace.Dump();
}

TEST_F(DiscCopyTest, PassesOfOneCopy) {
  struct Case {
    const char* name;
    DWORD writeMode;
    int verifyEvery;
    std::vector<std::string> passes;  // DiscWrite(1,...) of the recorder, in order
  } cases[] = {
      {"write", 1, 1, {"W.DiscWrite(1,3)"}},
      {"write and verify", 3, 1, {"W.DiscWrite(1,3)", "W.DiscWrite(1,6)"}},
      {"verify never", 3, 0, {"W.DiscWrite(1,3)"}},
      {"test write first", 5, 1, {"W.DiscWrite(1,3,sim)", "W.DiscWrite(1,3)"}},
      {"test write, write, verify", 7, 1, {"W.DiscWrite(1,3,sim)", "W.DiscWrite(1,3)", "W.DiscWrite(1,6)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    doc->m_writeMode = c.writeMode;
    Arrange a;
    a.settings["VerifyEvery"] = c.verifyEvery;
    EXPECT_TRUE(Master(a)) << devices->trace.Dump();
    EXPECT_EQ(devices->trace.All("W.DiscWrite(1,"), c.passes) << devices->trace.Dump();
    // One copy counted, after its last pass.
    // The run's count starts at none, then its copy.
    EXPECT_EQ(devices->trace.All("C"), (std::vector<std::string>{"C1/0/0", "C1/1/0"})) << devices->trace.Dump();
    TearDown();
  }
  SetUp();
}

TEST_F(DiscCopyTest, LayoutOfAudioTracksOnlyIsWrittenInRawBlocks) {
  struct Case {
    const char* name;
    ULONGLONG bytes;
    DWORD files, audioCounter;
    DWORD mode;           // layout mode of the run
    const char* written;  // track sizes handed to the recorder
  } cases[] = {
      {"two audio tracks", 0, 2, 4, LayoutMode::kAudio, "W.Tracks(1200)"},
      {"data files", 5000, 2, 2, LayoutMode::kData, "W.Tracks(3000)"},
      {"empty data file beside a track", 0, 2, 3, LayoutMode::kData, "W.Tracks(3000)"},
      {"no file at all", 0, 0, 2, LayoutMode::kData, "W.Tracks(3000)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    prep->model.totals.totalBytes = c.bytes;
    prep->model.totals.fileCount = c.files;
    prep->model.totals.audioTracks = c.audioCounter;
    // The layout side builds the layout anew in the mode it finds.
    prep->onPrepare = [this] {
      CCdxTOC audio = doc->m_targetTOC;
      CCdxTrack& track = audio.SessionGet(0).TrackGet(0);
      track.m_mode = 0;
      track.m_blockType = CDX_BLOCK_2352;
      track.m_size = track.m_length = 1200;
      // A track taken as it is (no medium to read it from).
      track.m_processing = 0;
      doc->m_tocList[2] = audio;
    };
    Arrange a;
    EXPECT_TRUE(Master(a)) << devices->trace.Dump();
    EXPECT_EQ(prep->model.layoutMode, c.mode);
    EXPECT_TRUE(devices->trace.Has(c.written)) << devices->trace.Dump();
    const bool audio = c.mode == LayoutMode::kAudio;
    EXPECT_EQ(trace_->Has("P.Locate"), audio);
    EXPECT_EQ(InOrder(*trace_, {"P.Locate", "P.Prepare(1)", "P.Filter(1)"}) == "", audio) << trace_->Dump();
    // The target takes the layout as rebuilt.
    if (audio) {
      EXPECT_EQ(doc->m_targetTOC.SessionGet(0).TrackGet(0).m_size, 1200u);
    }
    TearDown();
  }
  SetUp();
}

// An audio row stands for one track of its medium (the n-th track of an
// image): the job reads the medium again and writes that track, with the
// extent and index points the layout gave it when they lie inside it.
TEST_F(DiscCopyTest, AudioTracksReadAgainKeepTheirTrackOfTheMediumAndTheLayoutsEdits) {
  struct Case {
    const char* name;
    DWORD position;             // track of the medium the row stands for
    DWORD start, size;          // the layout's extent of it
    DWORD wantStart, wantSize;  // what is written
    std::vector<DWORD> wantIndexes;
  } cases[] = {
      {"third track, pre-gap given up, index moved", 2, 2150, 850, 2150, 850, {0, 400, 450}},
      {"second track as the medium has it", 1, 1000, 1000, 1000, 1000, {0, 400, 600}},
      {"a track the medium no longer has: its first", 7, 2150, 850, 0, 1000, {150, 850}},
      {"an extent past the medium's track: the medium's", 1, 1500, 900, 1000, 1000, {150, 850}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    prep->model.totals.totalBytes = 0;
    prep->model.totals.fileCount = 1;
    prep->model.totals.audioTracks = 3;
    prep->onPrepare = [this, &c] {
      CCdxTOC audio = doc->m_targetTOC;
      audio.SessionGet(0).m_type = 0;
      CCdxTrack& track = audio.SessionGet(0).TrackGet(0);
      track.m_mode = 0;
      track.m_control = 0;
      track.m_blockType = CDX_BLOCK_2352;
      track.m_medium.SetName("album.cdi", TRUE);
      track.m_sourcePosition = c.position;
      track.m_start = c.start;
      track.m_size = track.m_length = c.size;
      track.m_preGap = 0;
      track.m_indexes.RemoveAll();
      for (DWORD length : {0u, 400u, c.size - 400}) track.m_indexes.Add(length);
      CCdxTextTrack title;
      track.m_cdText.Add(title);
      doc->m_tocList[2] = audio;
    };
    Arrange a;
    a.config.source.audioTracks = 3;
    a.config.source.dataBlocks = 1000;
    EXPECT_TRUE(Master(a)) << devices->trace.Dump();
    ASSERT_EQ(devices->writtenToc.SessionTot(), 1u);
    CCdxTrack& written = devices->writtenToc.SessionGet(0).TrackGet(0);
    EXPECT_EQ(written.m_start, c.wantStart);
    EXPECT_EQ(written.m_size, c.wantSize);
    std::vector<DWORD> indexes;
    for (DWORD i = 0; i < written.IndexTot(); ++i) indexes.push_back(written.IndexGet(i));
    EXPECT_EQ(indexes, c.wantIndexes);
    // The medium gave no CD-Text: the row's stays.
    EXPECT_EQ(written.m_cdText.GetSize(), 1);
    TearDown();
  }
  SetUp();
}

TEST_F(DiscCopyTest, CdTextOptionWritesTheAlbumOfTheLayout) {
  struct Case {
    const char* name;
    BOOL option;
    const char* albumTitle;  // nullptr: the layout has no album
    const char* writtenTitle;
    DWORD characterCode;
  } cases[] = {
      {"album of the disc page", TRUE, "MY DISC", "MY DISC", CDX_CHARCODE_ISO8859_1},
      {"no album: the volume name", TRUE, nullptr, "LAYOUT", CDX_CHARCODE_ASCII},
      {"option off", FALSE, "MY DISC", nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    doc->m_option[static_cast<size_t>(CopyOptionFlagIndex(0x1000))] = c.option;
    if (c.albumTitle != nullptr) {
      CCdxTextAlbum album;
      album.m_texts[CCdxTextAlbum::kTitle] = c.albumTitle;
      album.m_characterCode = CDX_CHARCODE_ISO8859_1;
      album.m_languageCode = 9;
      album.m_genreCode = 0;
      doc->m_targetTOC.m_albums.Add(album);
    }
    Arrange a;
    EXPECT_TRUE(Master(a)) << devices->trace.Dump();
    const CCdxTOC& written = devices->writtenToc;
    ASSERT_FALSE(devices->jobFlags.empty());
    EXPECT_EQ((devices->jobFlags.front() & 0x2000) != 0, c.option != FALSE);
    EXPECT_EQ((written.m_discStatus & kTocCdTextFlag) != 0, c.option != FALSE);
    if (c.writtenTitle == nullptr) {
      EXPECT_FALSE(written.CDTextIsAvailable());
    } else {
      ASSERT_TRUE(written.CDTextIsAvailable());
      // The packs read back give the album that was written.
      CCdxTOC back = written;
      back.m_albums.RemoveAll();
      back.CDTextDecode();
      ASSERT_GT(back.m_albums.GetSize(), 0);
      EXPECT_STREQ(static_cast<LPCSTR>(back.m_albums[0].m_texts[CCdxTextAlbum::kTitle]), c.writtenTitle);
      EXPECT_EQ(back.m_albums[0].m_characterCode, c.characterCode);
      EXPECT_EQ(back.m_albums[0].m_languageCode, 9u);
    }
    TearDown();
  }
  SetUp();
}

TEST(TextAlbum, CodesNeverChosenTakeTheDefaults) {
  CCdpImageData record;
  std::strcpy(record.m_volumeId, "VOLUME_NAME_OF_THIRTY_TWO_CHARS!");
  CCdxTOC none;
  BuildTextAlbum(none, record);
  ASSERT_EQ(none.m_albums.GetSize(), 1);
  EXPECT_STREQ(static_cast<LPCSTR>(none.m_albums[0].m_texts[CCdxTextAlbum::kTitle]),
               "VOLUME_NAME_OF_THIRTY_TWO_CHARS!");
  CCdxTOC unset;
  CCdxTextAlbum album;
  album.m_texts[CCdxTextAlbum::kPerformer] = "Someone";
  album.m_characterCode = album.m_languageCode = album.m_genreCode = 0xFFFFFFFFu;
  unset.m_albums.Add(album);
  BuildTextAlbum(unset, record);
  ASSERT_EQ(unset.m_albums.GetSize(), 1);
  const CCdxTextAlbum& built = unset.m_albums[0];
  EXPECT_EQ(built.m_characterCode, CDX_CHARCODE_ASCII);
  EXPECT_EQ(built.m_languageCode, 9u);
  EXPECT_EQ(built.m_genreCode, 0u);
  // Texts the user chose stay; no title is made up for an existing album.
  EXPECT_STREQ(static_cast<LPCSTR>(built.m_texts[CCdxTextAlbum::kPerformer]), "Someone");
  EXPECT_STREQ(static_cast<LPCSTR>(built.m_texts[CCdxTextAlbum::kTitle]), "");
}

TEST_F(DiscCopyTest, DvdOptionWordMarksTheJobOfADvdProject) {
  struct Case {
    BOOL optionWord, dvdProject;
    bool flag;
  } cases[] = {{TRUE, TRUE, true}, {TRUE, FALSE, false}, {FALSE, TRUE, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.optionWord) + "/" + std::to_string(c.dvdProject));
    SetUp();
    doc->m_dvdJob = c.optionWord;
    doc->m_dvdFlag = c.dvdProject;
    Arrange a;
    EXPECT_TRUE(Master(a)) << devices->trace.Dump();
    ASSERT_FALSE(devices->jobFlags.empty());
    EXPECT_EQ((devices->jobFlags.front() & 0x2000000) != 0, c.flag);
    TearDown();
  }
  SetUp();
}

TEST_F(DiscCopyTest, NetworkRecorderTakesTheCopyCountAndLogsItsName) {
  doc->m_copies = 3;
  doc->m_writerIndexes = {2};
  Arrange a;
  a.config.writerAffinity = 0x000E0000;
  EXPECT_TRUE(Master(a)) << devices->trace.Dump();
  EXPECT_EQ(InOrder(devices->trace, {"D.WriterOpen(2)", "D.NetGet*", "W.MediumMount(0)", "W.DiscWrite(1,3)", "E599"}),
            "")
      << devices->trace.Dump();
  // One job of three copies on the recorder, no units selected.
  EXPECT_EQ(devices->trace.All("W.DiscWrite(1,").size(), 1u);
  EXPECT_EQ(devices->trace.Find("W.ActiveUnits(0)"), -1);
  EXPECT_EQ(devices->trace.Find("Q6579"), -1);
}

TEST_F(DiscCopyTest, FurtherCopiesAskForNewMedia) {
  struct Case {
    int answer;
    BOOL result;
    std::vector<std::string> counts;
  } cases[] = {{IDOK, TRUE, {"C2/0/0", "C2/1/0", "C2/2/0"}}, {IDCANCEL, FALSE, {"C2/0/0", "C2/1/0"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    SetUp();
    doc->m_copies = 2;
    Arrange a;
    a.answers[kAskNextMedia] = {c.answer};
    EXPECT_EQ(Master(a), c.result) << devices->trace.Dump();
    EXPECT_EQ(devices->trace.All("C"), c.counts) << devices->trace.Dump();
    EXPECT_EQ(devices->trace.All("Q6579=").size(), 1u) << devices->trace.Dump();
    TearDown();
  }
  SetUp();
}

TEST_F(DiscCopyTest, RunsThatEndBeforeWritingLeaveTheLayoutAsItWas) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    DWORD event;  // 0: none expected
    bool treeTaken;
  } cases[] = {
      {"no layout mode", [this] { prep->model.layoutMode = LayoutMode::kNone; }, 0, false},
      {"iso file of two sessions",
       [this] {
         SetLayoutToc(*doc, prep->record, 3000, 2);
         doc->m_writerIndexes = {0};
         doc->m_targetNames = {CString((tmp + "/out.ISO").c_str())};
       },
       kEvtIsoOneTrack, false},
      {"target medium changed",
       [this] {
         CCdxTOC other = doc->m_targetTOC;
         other.SessionGet(0).TrackGet(0).m_medium.SetState(2);
         doc->m_tocList[1] = other;
       },
       kEvtMediumChanged, true},
      {"boot image missing",
       [this] {
         doc->m_boot = TRUE;
         prep->model.bootConfirmed = 1;
         prep->model.boot.BootSource = (tmp + "/none.img").c_str();
       },
       kEvtBootImageMissing, true},
      {"no file left", [this] { prep->filesLeft = [] { return DWORD{0}; }; }, kEvtNoFilesLeft, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    c.arrange();
    GiveTree();
    Arrange a;
    EXPECT_FALSE(Master(a));
    if (c.event != 0) {
      EXPECT_TRUE(devices->trace.Has("E" + std::to_string(c.event))) << devices->trace.Dump();
    }
    EXPECT_EQ(devices->trace.Find("W."), -1) << devices->trace.Dump();
    EXPECT_EQ(devices->trace.Find("D.WriterOpen"), -1);
    EXPECT_EQ(treeTaken_, c.treeTaken);
    EXPECT_TRUE(IsWindowEnabled(tree_));
    EXPECT_STREQ(prep->record.m_volumeId, "LAYOUT");
    EXPECT_EQ(prep->model.boot.ImageSize, 0u);
    // A run that never reached the devices sends no end signal of its own.
    EXPECT_EQ(devices->trace.All("S4=").size(), 1u) << devices->trace.Dump();
    TearDown();
  }
  SetUp();
}

TEST_F(DiscCopyTest, BootImageSizeAgainstTheOverburnLimit) {
  struct Case {
    DWORD blocks;
    bool tooBig;
  } cases[] = {{449700, false}, {449701, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.blocks);
    SetUp();
    const std::string boot = tmp + "/boot.img";
    std::ofstream(boot) << std::string(2048, 'b');
    doc->m_boot = TRUE;
    doc->m_option[static_cast<size_t>(CopyOptionFlagIndex(0x2000))] = TRUE;
    prep->model.bootConfirmed = 1;
    prep->model.boot.BootSource = boot.c_str();
    // The pane lays the layout out again with the boot image.
    BOOL imageSizeSeen = FALSE;
    prep->onCapacity = [this, c, &imageSizeSeen] {
      imageSizeSeen = prep->model.boot.ImageSize == 2048;
      SetLayoutToc(*doc, prep->record, c.blocks - 150, 1, 500000);
    };
    Arrange a;
    Master(a);
    EXPECT_TRUE(imageSizeSeen);
    EXPECT_EQ(devices->trace.Has("E4400"), c.tooBig) << devices->trace.Dump();
    EXPECT_EQ(devices->trace.Has("W.DiscWrite(1,3)"), !c.tooBig) << devices->trace.Dump();
    EXPECT_TRUE(trace_->Has("P.Capacity(90,1)"));
    EXPECT_EQ(prep->model.boot.ImageSize, 0u);
    TearDown();
  }
  SetUp();
}

// The layout against the medium in the recorder, before the first block:
// too large without overburning is refused; with overburning the user is
// asked (when confirmations ask) and decides; a layout that fits is written.
TEST_F(DiscCopyTest, ALayoutLargerThanTheMediumIsRefusedOrOverburnedBeforeWriting) {
  struct Case {
    const char* what;
    DWORD free;
    bool overburn;
    int confirmations;
    int answer;
    bool asked, written, refused;
  } cases[] = {
      {"fits", 360000, false, 0x8, IDOK, false, true, false},
      {"too large", 2000, false, 0x8, IDOK, false, false, true},
      {"overburn, agreed", 2000, true, 0x8, IDOK, true, true, false},
      {"overburn, declined", 2000, true, 0x8, IDCANCEL, true, false, false},
      {"overburn, not asked", 2000, true, 0, IDCANCEL, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    doc->m_option[static_cast<size_t>(CopyOptionFlagIndex(0x2000))] = c.overburn;
    Arrange a;
    a.config.targetFree = c.free;
    a.settings["Confirmations"] = c.confirmations;
    a.answers[kAskOverburn] = {c.answer};
    const BOOL result = Master(a);
    EXPECT_EQ(devices->trace.Find("Q568") >= 0, c.asked) << devices->trace.Dump();
    EXPECT_EQ(devices->trace.Has("W.DiscWrite(1,3)"), c.written) << devices->trace.Dump();
    EXPECT_EQ(devices->trace.Has("E4400"), c.refused) << devices->trace.Dump();
    EXPECT_EQ(result != FALSE, c.written);
    TearDown();
  }
  SetUp();
}

TEST_F(DiscCopyTest, BufferFileFailureRestoresTheBootSourceAndDeletesTheFloppyImage) {
  // A floppy image as drive A:.
  const std::string floppy = tmp + "/a.img";
  std::ofstream(floppy) << std::string(1474560, '\0');
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKey(HKEY_CURRENT_USER, "Software\\Tamix\\Spinvault", &key), ERROR_SUCCESS);
  RegSetValueEx(key, "FloppyA", 0, REG_SZ, reinterpret_cast<const BYTE*>(floppy.c_str()),
                static_cast<DWORD>(floppy.size() + 1));
  RegCloseKey(key);
  const std::string temp = tmp + "/temp";
  std::filesystem::create_directories(temp);
  doc->m_boot = TRUE;
  prep->model.bootConfirmed = 1;
  prep->model.boot.BootSource = "A:";
  prep->model.boot.CatalogName = "BOOT.CAT";
  // The layout's source is not bound to the layout: its buffer file fails.
  prep->model.totals.bufferBytes = 4096;
  prep->model.totals.bufferFiles = 1;
  CString bootSeen;
  prep->onCapacity = [this, &bootSeen] { bootSeen = prep->model.boot.BootSource; };
  GiveTree();
  Arrange a;
  a.textSettings["TempFolder"] = temp;
  EXPECT_FALSE(Master(a));
  EXPECT_EQ(InOrder(devices->trace, {"Q7464=1", "E6578"}), "") << devices->trace.Dump();
  EXPECT_EQ(devices->trace.Find("D."), -1) << devices->trace.Dump();
  // The floppy became the boot image while the job ran, in the temporary folder.
  EXPECT_EQ(std::string(static_cast<LPCSTR>(bootSeen)).rfind(temp, 0), 0u) << static_cast<LPCSTR>(bootSeen);
  // Now the layout boots from the floppy again and no image is left behind.
  EXPECT_STREQ(static_cast<LPCSTR>(prep->model.boot.BootSource), "A:");
  EXPECT_EQ(prep->model.boot.ImageSize, 0u);
  EXPECT_TRUE(std::filesystem::is_empty(temp));
  EXPECT_TRUE(treeTaken_);
  EXPECT_TRUE(IsWindowEnabled(tree_));
}

TEST_F(DiscCopyTest, UnreadableSourcesAreLoggedAsErrorsAndFailTheRun) {
  prep->source.failedPaths = {"/gone/a.txt", "/gone/b.txt"};
  Arrange a;
  EXPECT_FALSE(Master(a));
  std::vector<const SCdxEvent*> failed;
  for (const SCdxEvent& e : log->events)
    if (e.dwMessageId == kEvtSourceFailed) failed.push_back(&e);
  ASSERT_EQ(failed.size(), 2u) << devices->trace.Dump();
  EXPECT_EQ(failed[0]->dwType, 2u);
  EXPECT_NE(std::string(failed[0]->szText).find("/gone/a.txt"), std::string::npos) << failed[0]->szText;
  EXPECT_TRUE(prep->source.failedPaths.empty());
  // The copy did not count: no good copy, one failed unit.
  EXPECT_TRUE(devices->trace.Has("C1/0/1")) << devices->trace.Dump();
  // The error sound.
  ASSERT_EQ(beeps.size(), 1u);
  EXPECT_EQ(beeps[0], 16u);
}

TEST_F(DiscCopyTest, FewerCopiesThanWriters) {
  struct Case {
    int answer;
    const char* written;
  } cases[] = {{IDYES, "C2/2/0"}, {IDNO, "C1/1/0"}, {IDCANCEL, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    SetUp();
    doc->m_writerIndexes = {2, 3};
    Arrange a;
    a.config.writerUnits = 2;
    a.answers[kAskFewCopies] = {c.answer};
    Master(a);
    EXPECT_TRUE(devices->trace.Has("Q577=" + std::to_string(c.answer))) << devices->trace.Dump();
    if (c.written) EXPECT_TRUE(devices->trace.Has(c.written)) << devices->trace.Dump();
    else EXPECT_EQ(devices->trace.Find("D."), -1) << devices->trace.Dump();
    TearDown();
  }
  SetUp();
}

// The layout tree's window, on the test's thread: it shows the boot
// settings when sent 6026 and notes the commands it receives.
struct TreeWindow {
  static TreeWindow* current;
  HWND hwnd = nullptr;
  HANDLE bootEvent = nullptr;
  std::vector<WPARAM> commands;
  BOOL enabledDuringBoot = TRUE;
  DWORD bootThread = 0;
  static LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COMMAND && current != nullptr) {
      current->commands.push_back(wParam);
      if (wParam == kCmdBootSettings) {
        current->enabledDuringBoot = IsWindowEnabled(hwnd);
        current->bootThread = GetCurrentThreadId();
        SetEvent(current->bootEvent);
      }
      return 0;
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
  }
};
TreeWindow* TreeWindow::current = nullptr;

TEST_F(DiscCopyTest, BootSettingsAreShownOnTheTreesThreadWhileTheJobWaits) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = &TreeWindow::Proc;
  wc.lpszClassName = "QelJobsTreeWindow";
  RegisterClassA(&wc);
  TreeWindow tree;
  TreeWindow::current = &tree;
  tree.hwnd = CreateWindowExA(0, "QelJobsTreeWindow", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(tree.hwnd, nullptr);
  tree.bootEvent = prep->model.BootEvent();
  prep->tree = tree.hwnd;
  const std::string boot = tmp + "/boot.img";
  std::ofstream(boot) << std::string(4096, 'b');
  doc->m_boot = TRUE;
  prep->model.bootConfirmed = 0;
  prep->model.boot.BootSource = boot.c_str();
  Arrange a;
  a.answers[kAskBootSettings] = {IDYES};
  a.preparation = prep;
  auto session = Build(a);
  std::atomic<bool> done{false};
  std::thread job([&] {
    session->RunJob();
    done = true;
  });
  // The tree's thread keeps taking its messages while the job runs.
  MSG msg;
  while (!done) {
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    Sleep(1);
  }
  job.join();
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  EXPECT_TRUE(session->m_result) << devices->trace.Dump();
  EXPECT_EQ(tree.commands, (std::vector<WPARAM>{kCmdBootSettings, kCmdFailedPaths}));
  EXPECT_EQ(tree.bootThread, GetCurrentThreadId());
  EXPECT_FALSE(tree.enabledDuringBoot);
  EXPECT_TRUE(IsWindowEnabled(tree.hwnd));
  // The settings count as confirmed; the event is ready for the next time.
  EXPECT_EQ(prep->model.bootConfirmed, 1u);
  EXPECT_EQ(WaitForSingleObject(prep->model.BootEvent(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
  TreeWindow::current = nullptr;
  DestroyWindow(tree.hwnd);
}

// The user asked for the boot settings, but the tree's window is gone and
// never answers: the job waits for the settings or for the Abort, and the
// Abort pressed meanwhile ends it without writing.
TEST_F(DiscCopyTest, AbortEndsTheWaitForBootSettingsNoWindowShows) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = &TreeWindow::Proc;
  wc.lpszClassName = "QelJobsTreeWindow";
  RegisterClassA(&wc);
  HWND gone = CreateWindowExA(0, "QelJobsTreeWindow", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(gone, nullptr);
  DestroyWindow(gone);
  prep->tree = gone;
  const std::string boot = tmp + "/boot.img";
  std::ofstream(boot) << std::string(4096, 'b');
  doc->m_boot = TRUE;
  prep->model.bootConfirmed = 0;
  prep->model.boot.BootSource = boot.c_str();
  Arrange a;
  a.answers[kAskBootSettings] = {IDYES};
  a.onQuestion = [](DWORD id, HANDLE abort) {
    if (id == kAskBootSettings) SetEvent(abort);
  };
  a.preparation = prep;
  auto session = Build(a);
  HANDLE finished = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  std::thread job([&] {
    session->RunJob();
    SetEvent(finished);
  });
  const DWORD waited = WaitForSingleObject(finished, 60000);
  // A job still waiting is let go so that the test ends.
  if (waited != WAIT_OBJECT_0) SetEvent(prep->model.BootEvent());
  job.join();
  CloseHandle(finished);
  ASSERT_EQ(waited, static_cast<DWORD>(WAIT_OBJECT_0)) << "the job did not end on Abort";
  EXPECT_FALSE(session->m_result);
  EXPECT_EQ(devices->trace.Find("W.DiscWrite"), -1) << devices->trace.Dump();
  // Nothing was confirmed: the next run asks again.
  EXPECT_EQ(prep->model.bootConfirmed, 0u);
}

}  // namespace
}  // namespace jobtest
