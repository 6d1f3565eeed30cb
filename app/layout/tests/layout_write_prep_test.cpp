// Write preparation: a data layout measured through the image recorder
// becomes the new session of the target TOC, following the disc it is
// appended to; empty layouts leave the medium's TOC, and a preparation
// that cannot measure the layout refuses.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <fstream>
#include <memory>
#include <string>

#include "core/tests/capture_log.h"
#include "core/log.h"
#include "core/startup.h"
#include "core/utilities.h"
#include "devices/device_mgr.h"
#include "emulated_rig.h"
#include "layout/layout_preparation.h"
#include "layout/layout_write_prep.h"
#include "layout_test_support.h"
#include "qeltest/peer_tool.h"
#include "qeltest/temp_folder.h"
#include "shell/mivo_doc.h"
#include "win32/files.h"

using namespace layouttest;

namespace {

using coretest::CaptureLog;

// Stands in for the layout window. It counts the capacity refreshes, ignores the delete requests
// and hands shortcut paths back unresolved.
class CountingHost : public ILayoutHost {
 public:
  void UpdateCapacityStatus(int, BOOL) override { ++refreshes; }
  void DeleteItem(LayoutRowId, int) override {}
  void DeleteSelectedItems() override {}
  void SetPendingDelete(LayoutRowId, int) override {}
  CString ResolveShortcut(const CString& path, CCdxLog*) override { return path; }
  int refreshes = 0;
};

// Session(1, 1, 3000) is a Mode 1 session with one track of 3,000 blocks, Session(2, 1, 3000) the
// same in Mode 2. Session(4, 0, 0) has no track and serves the tests as the part of a medium that
// is still to be written.
CCdxSession Session(DWORD type, DWORD tracks, DWORD length) {
  CCdxSession s;
  s.m_type = type;
  for (DWORD t = 0; t < tracks; ++t) {
    CCdxTrack track;
    track.m_mode = type == 0 ? 0 : type;
    track.m_length = length;
    track.m_size = length;
    s.m_tracks.Add(track);
  }
  return s;
}

// Sets up a whole preparation without a window: device manager, document, model, file-system
// source and a data layout of two files, a.txt with 100,000 bytes and b.txt with one. The
// preparation and the source hold on to the model and the document, so a test changes those in
// place and never swaps the objects.
class WritePrepTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { UseResources(); }
  void SetUp() override {
    const std::string database = std::string(QEL_OUT_DIR) + "/qel.inf";
    // GTEST_SKIP leaves SetUp here, but TearDown still runs, so TearDown has to manage with a null
    // device manager and an empty model.
    if (!std::ifstream(database)) GTEST_SKIP() << "device database not built";
    // The process id in the prefix keeps test processes that run at the same time from sharing
    // named objects. It is set before the device manager is made.
    setenv("QEL_OBJECT_NAMESPACE", ("qeltest-writeprep-" + std::to_string(getpid()) + "-").c_str(), 1);
    CdxSetDatabasePath(database.c_str());
    BOOL ok = FALSE;
    devices = std::make_unique<CCdxDeviceMgr>(ok, 5000, &log, 0, 0);
    ASSERT_TRUE(ok);
    doc.m_log = &log;
    doc.m_targetReady = TRUE;
    doc.m_cdCapacity = 500000;
    doc.m_dvdCapacity = 2295104;
    source.Attach(&model, &doc);
    prep.devices = devices.get();
    prep.host = &host;
    const std::string src = dir / "src";
    ::mkdir(src.c_str(), 0755);
    std::ofstream(src + "/a.txt") << std::string(100000, 'a');
    std::ofstream(src + "/b.txt") << "b";
    data = MakeDataLayout(model);
    AddFolder(model, data, src);
  }
  // The records are freed by hand while the rows still lead to them. The document's log pointer is
  // cleared because the log is a member of this fixture and not the document's to keep.
  void TearDown() override {
    doc.m_log = nullptr;  // the test's own
    source.ReleaseTempFile();
    model.FreeRecords(model.FirstChild(0));
    devices.reset();
  }
  // A medium in the writer: its sessions, entry 1 of the TOC list too.
  void Medium(const std::vector<CCdxSession>& sessions) {
    CCdxTOC toc;
    toc.m_capacity = 359847;
    for (const CCdxSession& s : sessions) toc.m_sessions.Add(s);
    doc.m_targetTOC = toc;
    // Attaching brings the TOC list to its three entries, so entry 1 can be filled only after it.
    // The file-system flags are likewise added on top of what the attach has left in the image
    // record.
    prep.AttachToDocument(&doc);
    doc.m_tocList[1] = toc;
    prep.imageRecord.m_flags |= CDP_FLAG_ISO9660 | CDP_FLAG_JOLIET;
  }

  qeltest::TempFolder dir{"write-prep"};
  CaptureLog log;
  std::unique_ptr<CCdxDeviceMgr> devices;
  CMivoDoc doc;
  CLayoutModel model;
  CFSDataBase source;
  CLayoutWritePrep prep{model, source};
  CountingHost host;
  LayoutRowId data = 0;
};

}  // namespace

TEST_F(WritePrepTest, AttachingSetsCapacityAndTheTocList) {
  struct Case {
    BOOL dvd;
    DWORD cdLimit, dvdLimit;
    DWORD capacity, limit;
  };
  // The image capacity depends on the kind of medium alone, 449,700 or 5,000,000 blocks, and
  // blockLimit is the smaller of that and the document's own limit. A CD limit of 333,000 wins
  // over 449,700, while a DVD limit of 9,000,000 is cut to 5,000,000.
  for (const Case& c : {Case{FALSE, 500000, 0, 449700, 449700}, Case{FALSE, 333000, 0, 449700, 333000},
                        Case{TRUE, 0, 2295104, 5000000, 2295104}, Case{TRUE, 0, 9000000, 5000000, 5000000}}) {
    doc.m_dvdFlag = c.dvd;
    doc.m_cdCapacity = c.cdLimit;
    doc.m_dvdCapacity = c.dvdLimit;
    // Starts each case with a single entry, so the three entries found afterwards are the work of
    // the attach.
    doc.m_tocList.assign(1, CCdxTOC());
    prep.AttachToDocument(&doc);
    EXPECT_EQ(prep.imageRecord.m_capacity, c.capacity);
    EXPECT_EQ(prep.blockLimit, c.limit);
    EXPECT_EQ(doc.m_tocList.size(), 3u);
    EXPECT_EQ(prep.imageRecord.GetFileSystemInterface(), &source);
  }
}

// On a blank medium m_dataType decides: 0 gives Mode 2 with XA, 1 gives Mode 1 without it. Where
// the disc already has a data session, the new one takes that session's mode instead, whatever the
// project asked for.
TEST_F(WritePrepTest, DataLayoutBecomesTheNewSessionOfTheTarget) {
  struct Case {
    const char* name;
    DWORD dataType;
    BOOL closeCD;
    std::vector<CCdxSession> medium;
    DWORD mode;
    BOOL xa;
    DWORD sessions;
  };
  const std::vector<Case> cases = {
      {"blank, Mode 2, left open", 0, FALSE, {Session(4, 0, 0)}, 2, TRUE, 2},
      {"blank, Mode 1, closed", 1, TRUE, {Session(4, 0, 0)}, 1, FALSE, 1},
      {"blank without any session", 0, TRUE, {}, 2, TRUE, 1},
      {"Mode 1 disc makes Mode 2 follow it", 0, TRUE, {Session(1, 1, 3000), Session(4, 0, 0)}, 1, FALSE, 2},
      {"Mode 2 disc makes Mode 1 follow it", 1, TRUE, {Session(2, 1, 3000), Session(4, 0, 0)}, 2, TRUE, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    doc.m_dataType = c.dataType;
    doc.m_closeCD = c.closeCD;
    Medium(c.medium);
    ASSERT_TRUE(prep.PrepareWrite(FALSE));
    const CCdxTOC& target = doc.m_targetTOC;
    ASSERT_EQ(target.SessionTot(), c.sessions);
    // Index of the session just built. A disc left open ends in an empty session, so the new one
    // is last but one: 2 sessions give index 0. On a closed disc it is the last: 2 sessions give
    // index 1.
    const DWORD built = c.closeCD ? c.sessions - 1 : c.sessions - 2;
    const CCdxSession& session = target.SessionGet(built);
    ASSERT_EQ(session.TrackTot(), 1u);
    const CCdxTrack& track = session.TrackGet(0);
    EXPECT_EQ(track.m_mode, c.mode);
    EXPECT_TRUE(track.NeedProcessing());
    EXPECT_TRUE(track.m_medium.IsDataBase());
    // The track does not carry the files itself; it refers to the preparation's image record,
    // which reads them through the file-system source. The record must therefore live as long as
    // the target TOC is used.
    EXPECT_EQ(track.m_medium.GetDataBase(), &prep.imageRecord);
    // 100,001 bytes of files need at least 49 blocks beyond the file system.
    EXPECT_GT(track.m_length, 49u);
    EXPECT_EQ((prep.imageRecord.m_flags & CDP_FLAG_XA) != 0, c.xa != FALSE);
    if (!c.closeCD) {
      EXPECT_EQ(target.SessionGet(c.sessions - 1).TrackTot(), 0u);
    }
    // Earlier sessions of the disc stay.
    if (c.medium.size() > 1) {
      EXPECT_EQ(target.SessionGet(0).TrackGet(0).m_length, 3000u);
    }
    // Entry 2 of the TOC list takes the prepared result, while entry 1 holds the medium as it was
    // read.
    EXPECT_EQ(doc.m_tocList[2].SessionTot(), target.SessionTot());
    // The row's image number includes the model's icon base; without it the offset shows which
    // mode the data track's icon stands for.
    const int icon = model.Image(data) - model.iconBase;
    EXPECT_EQ(icon, c.mode == 2 ? 16 : 15);
    EXPECT_FALSE(model.Text(data, 6).IsEmpty());
  }
}

TEST_F(WritePrepTest, CatalogueAndAlbumOfTheTargetAreKept) {
  doc.m_closeCD = TRUE;
  Medium({Session(4, 0, 0)});
  // Written after Medium, which replaces the whole target TOC. Just the 13 digits are copied,
  // without a terminator, and compared in the same way. The valid flag is not set here, so finding
  // it at 1 shows that the preparation sets it.
  std::memcpy(doc.m_targetTOC.m_catalog, "1234567890123", 13);
  ASSERT_TRUE(prep.PrepareWrite(FALSE));
  EXPECT_EQ(std::memcmp(doc.m_targetTOC.m_catalog, "1234567890123", 13), 0);
  EXPECT_EQ(doc.m_targetTOC.m_catalogValid, 1u);
}

TEST_F(WritePrepTest, EmptyLayoutLeavesTheMediumAndNoStructureTakesItAsItIs) {
  Medium({Session(1, 1, 3000), Session(4, 0, 0)});
  // Records first, while the rows can still be walked, then the rows. The totals are not corrected
  // by either step here and are reset by hand, otherwise the layout would still count two files.
  model.FreeRecords(model.FirstChild(data));
  while (model.FirstChild(data) != 0) model.DeleteRow(model.FirstChild(data));
  model.totals = SLayoutTotals{};
  ASSERT_TRUE(prep.PrepareWrite(FALSE));
  EXPECT_EQ(doc.m_targetTOC.SessionTot(), 2u);
  EXPECT_EQ(doc.m_tocList[2].SessionTot(), 2u);
  // Without any layout structure the medium's TOC is taken over as it is. The two sessions are the
  // same count as for the empty data layout, so neither way may add one.
  model.layoutMode = LayoutMode::kNone;
  ASSERT_TRUE(prep.PrepareWrite(FALSE));
  EXPECT_EQ(doc.m_targetTOC.SessionTot(), 2u);
  EXPECT_EQ(doc.m_tocList[1].SessionTot(), 2u);
  EXPECT_GE(host.refreshes, 2);
}

TEST_F(WritePrepTest, RefusesWhatItCannotPrepare) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
  };
  const std::vector<Case> cases = {
      {"no recorder",
       [&] {
         Medium({Session(4, 0, 0)});
         prep.devices = nullptr;
       }},
      {"target not ready and no session",
       [&] {
         Medium({});
         doc.m_targetReady = FALSE;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts back what an earlier case has taken away, so each case fails for its own reason alone.
    prep.devices = devices.get();
    doc.m_targetReady = TRUE;
    c.arrange();
    // A copy, since a refused preparation must leave the number of sessions in the document's
    // target as it found it.
    const CCdxTOC before = doc.m_targetTOC;
    EXPECT_FALSE(prep.PrepareWrite(TRUE));
    EXPECT_EQ(doc.m_targetTOC.SessionTot(), before.SessionTot());
  }
  // The log is shared by both cases, so a count of 1 means that the missing recorder is reported
  // once and the other refusal does not use this message.
  EXPECT_EQ(std::count(log.ids.begin(), log.ids.end(), kMsgPrepareNoRecorder), 1);
}

TEST_F(WritePrepTest, SourceCheckBeforeTheWriteFollowsTheAnswers) {
  const std::string src = dir / "src";
  // A manual-reset event: once set it stays set, so the check after the call can still see it, and
  // every case has to reset it first.
  doc.m_abortEvent = ::CreateEvent(nullptr, TRUE, FALSE, nullptr);
  prep.AttachToDocument(&doc);
  struct Case {
    const char* name;
    int changedAnswer, missingAnswer;
    DWORD filesLeft;
    ULONGLONG aSize;  // the size a.txt's row holds afterwards
    bool aborted;
  };
  // Case 1 accepts the new a.txt with 5 bytes and drops b.txt, leaving one file. Case 2 drops
  // a.txt, so its size reads as 0, and keeps b.txt. Case 3 leaves both rows alone, with a.txt
  // still at 100,000 bytes, and sets the abort event.
  const std::vector<Case> cases = {
      {"take the changed file, remove the missing one", 6, 7, 1, 5, false},
      {"remove the changed file, keep the missing one", 7, 6, 1, 0, false},
      {"keep the changed file as it was, stop at the missing one", 1, 2, 2, 100000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::ResetEvent(doc.m_abortEvent);
    // Rebuilds the layout from nothing, because the case before may have removed rows or changed
    // sizes. The node slots are cleared too, as they would name rows that no longer exist.
    model.FreeRecords(model.FirstChild(0));
    model.DeleteAllRows();
    model.nodeSlots = {};
    model.totals = SLayoutTotals{};
    std::ofstream(src + "/a.txt") << std::string(100000, 'a');
    std::ofstream(src + "/b.txt") << "b";
    data = MakeDataLayout(model);
    AddFolder(model, data, src);
    // AddFolder records the modification time in seconds; the check
    // compares the file's own.
    for (LayoutRowId r = model.FirstChild(data); r != 0; r = model.NextSibling(r)) {
      WIN32_FIND_DATA find{};
      HANDLE h = ::FindFirstFile(model.Record(r)->SourcePath(), &find);
      ASSERT_NE(h, INVALID_HANDLE_VALUE);
      ::FindClose(h);
      model.Record(r)->Data->LastWriteTime = find.ftLastWriteTime;
    }
    // Changed only after the rows have been recorded, so a.txt differs in size from its row and
    // b.txt is gone from the disk.
    std::ofstream(src + "/a.txt") << "aaaaa";
    ::unlink((src + "/b.txt").c_str());
    std::vector<UINT> asked;
    // Set anew in every round because it refers to this round's case and list of questions, which
    // end with the loop body.
    prep.askQuestion = [&](UINT, UINT id, const CString&) {
      asked.push_back(id);
      return id == kMsgSourceChangedQuestion ? c.changedAnswer : c.missingAnswer;
    };
    EXPECT_EQ(prep.VerifySourceFiles(), c.filesLeft);
    // The order follows the rows, a.txt before b.txt, and no file may be asked about twice.
    EXPECT_EQ(asked, (std::vector<UINT>{kMsgSourceChangedQuestion, kMsgSourceMissingQuestion}));
    // A timeout of 0 makes this a plain look at the event without waiting.
    EXPECT_EQ(::WaitForSingleObject(doc.m_abortEvent, 0) == WAIT_OBJECT_0, c.aborted);
    const LayoutRowId a = FindByName(model, data, "a.txt");
    EXPECT_EQ(a != 0 ? model.Record(a)->Data->ByteSize : 0, c.aSize);
  }
}

TEST_F(WritePrepTest, TheJobFindsTheLayoutOfItsDocument) {
  doc.m_closeCD = TRUE;
  Medium({Session(4, 0, 0)});
  auto preparation = std::make_shared<CLayoutPreparation>(model, source, prep);
  int carried = 0;
  // Runs the change at once on the calling thread and counts it. One PrepareWrite must hand over
  // exactly one change.
  prep.onUiThread = [&](const std::function<void()>& change) {
    ++carried;
    change();
  };
  // The document owns a layout that hands its job this preparation.
  struct Layout : CProjectLayout {
    std::shared_ptr<CWritePreparation> preparation;
    std::shared_ptr<CWritePreparation> WritePreparation() override { return preparation; }
  };
  auto owned = std::make_unique<Layout>();
  owned->preparation = preparation;
  // The document now owns the layout, while the preparation is shared: the test's pointer keeps it
  // alive after the layout is reset at the end.
  doc.m_layout = std::move(owned);
  std::shared_ptr<CWritePreparation> found = doc.WritePreparation();
  ASSERT_EQ(found.get(), preparation.get());
  EXPECT_EQ(found->Layout(), &model);
  EXPECT_EQ(found->ImageRecord()->GetFileSystemInterface(), &source);
  EXPECT_TRUE(found->PrepareWrite(TRUE));
  EXPECT_EQ(carried, 1);
  EXPECT_EQ(doc.m_targetTOC.SessionTot(), 1u);
  // Without a pane a rebuild request prepares the write again.
  doc.m_targetTOC = doc.m_tocList[1];
  // The TOC put back above is the blank medium, whose session has no track. A track found
  // afterwards can come only from a new preparation.
  found->UpdateCapacityStatus(90, TRUE);
  EXPECT_EQ(doc.m_targetTOC.SessionGet(0).TrackTot(), 1u);
  EXPECT_FALSE(found->EraseTargetMedium());
  // A document without a layout answers null, just as this one does once its layout has been
  // reset.
  CMivoDoc other;
  EXPECT_EQ(other.WritePreparation(), nullptr);
  doc.m_layout.reset();
  EXPECT_EQ(doc.WritePreparation(), nullptr);
}

// A layout of many tiny files: the data track is as long as the image the
// engine lays out (every file takes a whole block, directories and path
// tables count), within a few blocks of genisoimage's figure for the same
// tree and file systems; the target keeps the medium's capacity.
TEST_F(WritePrepTest, ManySmallFilesAreMeasuredAsTheImageLaysThemOut) {
  QEL_REQUIRE_TOOL("genisoimage");
  const std::string tree = dir / "tree";
  ::mkdir(tree.c_str(), 0755);
  // A folder must come before those inside it, since mkdir makes one level at a time. The counts
  // add up to 1,250 files, and the empty folder is there because directories take up space as
  // well.
  const std::vector<std::pair<std::string, int>> folders = {{"letters", 700},
                                                            {"letters/old", 300},
                                                            {"numbers", 250},
                                                            {"empty", 0}};
  for (const auto& [folder, files] : folders) {
    ::mkdir((tree + "/" + folder).c_str(), 0755);
    for (int i = 0; i < files; ++i) {
      // Mostly one-byte files; every 50th crosses a block boundary.
      std::ofstream(tree + "/" + folder + "/note_number_" + std::to_string(i) + ".text")
          << (i % 50 == 0 ? std::string(2049, 'x') : std::string(1, 'x'));
    }
  }
  model.FreeRecords(model.FirstChild(data));
  while (model.FirstChild(data) != 0) model.DeleteRow(model.FirstChild(data));
  model.totals = SLayoutTotals{};
  AddFolder(model, data, tree);
  doc.m_closeCD = TRUE;
  doc.m_dataType = 1;                  // Mode 1: directory records without XA bytes
  doc.m_fileSystem = 0x200 | 0x20000;  // ISO 9660 and Joliet
  // The writer's medium has not been read into the TOC list yet: only the
  // target TOC says what is in the writer.
  CCdxTOC blank;
  blank.m_sessions.Add(Session(4, 0, 0));
  blank.m_capacity = 359847;
  // Set directly instead of through Medium, which would also fill entry 1 of the TOC list and so
  // hide what is tested here.
  doc.m_targetTOC = blank;
  prep.AttachToDocument(&doc);
  ASSERT_TRUE(prep.PrepareWrite(FALSE));
  const CCdxTOC& target = doc.m_targetTOC;
  ASSERT_EQ(target.SessionTot(), 1u);
  // The track is 150 blocks longer than the image, so these come off before the comparison with
  // the tool's figure.
  const DWORD measured = target.SessionGet(0).TrackGet(0).m_length - 150;
  int status = -1;
  // With -print-size the tool writes no image and prints the number of 2,048-byte sectors; -no-pad
  // leaves out the padding it would otherwise add to the end.
  const std::string printed = qeltest::Shell("genisoimage -print-size -quiet -no-pad -J " + qeltest::ShellQuote(tree) +
                                                 " 2>/dev/null",
                                             &status);
  ASSERT_EQ(status, 0) << printed;
  const long expected = std::stol(printed);
  // 1,250 files: the totals alone would give 300 blocks.
  EXPECT_GT(measured, 1250u);
  EXPECT_LE(std::labs(static_cast<long>(measured) - expected), 4) << measured << " vs " << expected;
  DWORD freeBlocks = 0;
  target.TOCSize(&freeBlocks);
  // A loose lower bound: it leaves room for twice the measured size but fails if the medium's
  // capacity of 359,847 blocks was lost on the way. With 1,400 blocks measured, more than 357,047
  // must be free.
  EXPECT_GT(freeBlocks, 359847u - 2 * measured);

  // A deleted file is measured again; an unchanged layout keeps its figure.
  const LayoutRowId letters = FindByName(model, data, "letters");
  // Rows are sorted by name, so the first child is note_number_0.text, one of the two-block files.
  const LayoutRowId gone = model.FirstChild(letters);
  const DWORD before = source.Size();
  // A second call with no change in between must give the same figure.
  EXPECT_EQ(source.Size(), before);
  model.DeleteItemTree(gone, TRUE);
  model.DeleteRow(gone);
  // "note_number_0.text" held 2,049 bytes; its directory records may free
  // a block more.
  const DWORD after = source.Size();
  EXPECT_GE(before - after, 2u);
  EXPECT_LE(before - after, 4u);
}

// A DVD-Video folder whose title set grew after its IFO files were made:
// before the write the IFO files are repaired into copies in the project's
// work folder, the rows keep their disc names and read the copies (no
// question about the changed files), and the written disc's IFO files fit
// its files.
TEST_F(WritePrepTest, DvdVideoFolderIsWrittenWithRepairedIfoFiles) {
  // The test makes a real DVD folder, writes it and reads it back with these tools, so it needs
  // all four.
  for (const char* tool : {"ffmpeg", "dvdauthor", "xorriso", "lsdvd"}) QEL_REQUIRE_TOOL(tool);
  const std::string clip = dir / "clip.mpg";
  int status = -1;
  std::string out = qeltest::Shell(
      "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=720x576:rate=25 "
      "-f lavfi -i sine=sample_rate=48000 -t 1 -target pal-dvd " +
          qeltest::ShellQuote(clip) + " 2>&1",
      &status);
  ASSERT_EQ(status, 0) << out;
  const std::string xml = dir / "dvd.xml";
  std::ofstream(xml) << "<dvdauthor><vmgm/><titleset><titles><pgc><vob file=\"" << clip
                     << "\"/></pgc></titles></titleset></dvdauthor>";
  const std::string dvd = dir / "dvd";
  out = qeltest::Shell("VIDEO_FORMAT=PAL dvdauthor -o " + qeltest::ShellQuote(dvd) + " -x " + qeltest::ShellQuote(xml) +
                           " 2>&1",
                       &status);
  ASSERT_EQ(status, 0) << out;
  const std::string videoTs = dvd + "/VIDEO_TS";
  // The title set's video grows by ten sectors after authoring.
  std::ofstream(videoTs + "/VTS_01_1.VOB", std::ios::app | std::ios::binary) << std::string(10 * 2048, '\0');
  auto fileBytes = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // Reads four bytes with the highest first, as IFO files store their numbers: 00 00 01 2C gives
  // 300. The cast to BYTE comes first because a char of 0x80 or more may be negative and would
  // fill the upper bits.
  auto be32 = [](const std::string& b, size_t at) {
    return (static_cast<DWORD>(static_cast<BYTE>(b[at])) << 24) |
           (static_cast<DWORD>(static_cast<BYTE>(b[at + 1])) << 16) |
           (static_cast<DWORD>(static_cast<BYTE>(b[at + 2])) << 8) | static_cast<BYTE>(b[at + 3]);
  };
  const std::string originalIfo = fileBytes(videoTs + "/VTS_01_0.IFO");
  // Sectors of the whole title set: the IFO file, its BUP copy of the same size, hence the factor
  // 2, and the grown VOB file.
  const DWORD setSectors = static_cast<DWORD>(2 * originalIfo.size() / 2048 +
                                              fileBytes(videoTs + "/VTS_01_1.VOB").size() / 2048);
  // Offset 12 holds the number of the set's last sector, counted from 0, so it should be one less
  // than the sector count. The test needs a stale value to start with; otherwise a repair that
  // does nothing would pass.
  ASSERT_NE(be32(originalIfo, 12), setSectors - 1);

  model.FreeRecords(model.FirstChild(data));
  while (model.FirstChild(data) != 0) model.DeleteRow(model.FirstChild(data));
  model.totals = SLayoutTotals{};
  AddFolder(model, data, dvd);
  // The rows take the files' times as the system gives them.
  for (LayoutRowId r = model.FirstChild(data); r != 0; r = model.NextInOrder(r)) {
    FSItemInfo* rec = model.Record(r);
    if (rec == nullptr || rec->Data == nullptr || rec->IsFolder()) continue;
    WIN32_FIND_DATA find{};
    HANDLE h = ::FindFirstFile(rec->SourcePath(), &find);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ::FindClose(h);
    // AddFolder stores whole seconds. Without the exact time the source check would take untouched
    // files for changed ones and ask about them.
    rec->Data->LastWriteTime = find.ftLastWriteTime;
  }
  const std::string work = dir / "work";
  ::mkdir(work.c_str(), 0755);
  doc.m_fixVideoTS = TRUE;
  doc.m_workFolder = work.c_str();
  Medium({Session(4, 0, 0)});
  std::vector<UINT> asked;
  // The answer would let the check go on, but every question is noted, and the list has to stay
  // empty.
  prep.askQuestion = [&](UINT, UINT id, const CString&) {
    asked.push_back(id);
    return kVerifyKeep;
  };
  // Taken before the check, which must neither drop a file nor add one for the repaired copies.
  const DWORD files = model.totals.fileCount;
  EXPECT_EQ(prep.VerifySourceFiles(), files);
  EXPECT_EQ(asked, std::vector<UINT>{});
  EXPECT_EQ(std::count(log.ids.begin(), log.ids.end(), kMsgVideoFolderRepaired), 1);
  const LayoutRowId videoRow = FindByName(model, data, "VIDEO_TS");
  ASSERT_NE(videoRow, 0u);
  for (const char* name : {"VTS_01_0.IFO", "VTS_01_0.BUP"}) {
    SCOPED_TRACE(name);
    LayoutRowId row = 0;
    // Looks for the name shown on the disc and not the source name that FindByName compares,
    // because a repaired row reads from a copy in the work folder.
    for (LayoutRowId r = model.FirstChild(videoRow); r != 0; r = model.NextSibling(r)) {
      if (model.Record(r)->DisplayName() == name) row = r;
    }
    ASSERT_NE(row, 0u);
    const FSItemInfo* rec = model.Record(row);
    EXPECT_EQ(rec->Repaired, 1u);
    EXPECT_EQ(rec->SourceFolder, CString(work.c_str()));
  }
  // The folder on disk is left as it was.
  EXPECT_EQ(fileBytes(videoTs + "/VTS_01_0.IFO"), originalIfo);

  // Uses image settings of its own, while the source is the one whose rows now point to the
  // copies. The image therefore shows what a write would really read.
  CCdpImageData settings = IsoSettings();
  const std::string iso = dir / "dvd.iso";
  SCdpFailure failure;
  ASSERT_EQ(WriteImage(source, settings, iso, &failure), 0) << CdpFailureText(failure);
  const std::string extracted = dir / "extracted";
  out = qeltest::Shell("xorriso -osirrox on -indev " + qeltest::ShellQuote(iso) + " -extract / " +
                           qeltest::ShellQuote(extracted) + " 2>&1",
                       &status);
  ASSERT_EQ(status, 0) << out;
  const std::string written = fileBytes(extracted + "/VIDEO_TS/VTS_01_0.IFO");
  // The repair corrects numbers inside the file and must not change its length; a longer IFO file
  // would itself shift the sector count worked out above.
  ASSERT_EQ(written.size(), originalIfo.size());
  EXPECT_EQ(be32(written, 12), setSectors - 1);
  // The BUP file is the backup of the IFO file, so both have to be repaired to the same bytes.
  EXPECT_EQ(fileBytes(extracted + "/VIDEO_TS/VTS_01_0.BUP"), written);
  out = qeltest::Shell("lsdvd " + qeltest::ShellQuote(extracted) + " 2>&1", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("Title: 01"), std::string::npos) << out;
}

// Before a mastering write the preparation hides the drives that hold no
// source of the layout and the drives of the project's writers; the drives
// are emulated, the one holding the sources standing for the device the
// source folder is mounted from. Showing them again releases every one.
TEST(WritePrepSourceDrives, HidesDrivesWithoutSourcesAndTheWritersDrives) {
  UseResources();
  qeltest::TempFolder dir{"write-prep-drives"};
  const std::string src = dir / "src";
  ::mkdir(src.c_str(), 0755);
  std::ofstream(src + "/a.txt") << "a";
  const std::string device = win32::MountSourceOf(src);
  if (device.empty()) GTEST_SKIP() << "no mount table";
  // The drive called Source gets the device that the test folder is mounted from as its node. That
  // is how a.txt comes to count as lying on this emulated drive.
  devtest::EmulatedRig rig("prep-drives",
                           "[Other]\nProduct=OTHER-1\nKind=CD-RW\nNode=/dev/sr0\n"
                           "[Source]\nProduct=SOURCE-1\nKind=CD-ROM\nNode=" +
                               device + "\n");
  rig.Start();
  ASSERT_TRUE(rig.ok);
  CCdxDeviceInfo source;
  const auto sourceIndex = rig.Indexes("SOURCE-1");
  ASSERT_EQ(sourceIndex.size(), 1u);
  ASSERT_TRUE(rig.manager->DeviceGet(sourceIndex[0], source, FALSE, &rig.log));
  // Checked before the cast below, where a negative letter would turn into a huge index.
  ASSERT_GE(source.m_DriveLetter, 0);
  const size_t letter = static_cast<size_t>(source.m_DriveLetter);

  CLayoutModel model;
  CFSDataBase database;
  CMivoDoc doc;
  doc.m_log = &rig.log;
  database.Attach(&model, &doc);
  CLayoutWritePrep prep{model, database};
  prep.devices = rig.manager.get();
  const LayoutRowId data = MakeDataLayout(model);
  AddFolder(model, data, src);
  // The filter goes by these counts per drive letter, so the one source file must have been
  // counted on this drive before the cases mean anything.
  ASSERT_EQ(model.totals.driveCounts[letter], 1u);
  prep.AttachToDocument(&doc);
  // One entry per drive letter, all 0, meaning that no drive belongs to a writer until a case says
  // so.
  doc.m_driveProps.assign(27, 0);

  struct Case {
    const char* name;
    DWORD sourceProps;
    BOOL hide;
    bool otherHeld, sourceHeld;
  };
  // The cases form pairs on the same drives: one hides, the next shows again and must release
  // whatever was held. Other has no sources and is held on every hide; Source is held just when
  // its entry marks it as a writer's drive, which outweighs the file on it.
  const Case cases[] = {
      {"sources on a drive keep it visible", 0, TRUE, true, false},
      {"shown again", 0, FALSE, false, false},
      {"a writer's drive is hidden even with sources", 1, TRUE, true, true},
      {"shown again after the writer's", 1, FALSE, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    doc.m_driveProps[letter] = c.sourceProps;
    EXPECT_TRUE(prep.FilterSourceDrives(c.hide));
    EXPECT_EQ(rig.Drive("Other")->Held(), c.otherHeld);
    EXPECT_EQ(rig.Drive("Source")->Held(), c.sourceHeld);
  }
  // The log belongs to the rig, so the document gives it up first. The preparation is then
  // detached from the document, and the records are freed last, once the source has released its
  // temporary file.
  doc.m_log = nullptr;
  prep.AttachToDocument(nullptr);
  database.ReleaseTempFile();
  model.FreeRecords(model.FirstChild(0));
}
