// Write preparation of layouts with tracks from files: audio, two-session
// and mixed layouts filled by adding paths become the sessions of the
// target TOC (tracks after a session's first give up their pre-gap unless
// gaps are kept); a track file that cannot be read keeps its row, shown
// red, and holds the write back; rows read once are not opened again
// unless asked to. A mixed layout written onto an emulated CD-R reads back
// with cd-info, its audio equal to sox's samples and its data track
// extracted equal by osirrox.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/tests/capture_log.h"
#include "core/log.h"
#include "core/startup.h"
#include "devices/device_mgr.h"
#include "devices/reader.h"
#include "emulated_rig.h"
#include "layout/index_edit.h"
#include "layout/layout_add.h"
#include "layout/layout_preparation.h"
#include "layout/layout_write_prep.h"
#include "layout_test_support.h"
#include "qeltest/peer_tool.h"
#include "qeltest/temp_folder.h"
#include "shell/mivo_doc.h"

using namespace layouttest;
using qeltest::Shell;
using qeltest::ShellQuote;

namespace {

constexpr DWORD kSamplesPerBlock = 588;

using coretest::CaptureLog;

// A pane whose capacity refresh prepares the write again when asked to.
class PreparingHost : public ILayoutHost {
 public:
  void UpdateCapacityStatus(int, BOOL rebuild) override {
    if (rebuild && prep != nullptr) prep->PrepareWrite(FALSE);
  }
  void DeleteItem(LayoutRowId, int) override {}
  void DeleteSelectedItems() override {}
  void SetPendingDelete(LayoutRowId, int) override {}
  CString ResolveShortcut(const CString& path, CCdxLog*) override { return path; }
  void ClearLayoutLoaded() override { ++loadedCleared; }
  CLayoutWritePrep* prep = nullptr;
  int loadedCleared = 0;
};

// A CD-quality WAV of `blocks` blocks of a sine tone made by sox.
void MakeWav(const std::string& path, DWORD blocks, int frequency) {
  const std::string command = "sox -r 44100 -c 2 -n -b 16 " + ShellQuote(path) + " synth " +
                              std::to_string(blocks * kSamplesPerBlock) + "s sine " + std::to_string(frequency) +
                              " vol 0.5";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct WavSpec {
  const char* name;
  DWORD blocks;
};

class TrackLayoutTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { UseResources(); }
  void SetUp() override {
    if (!qeltest::ToolInstalled("sox")) GTEST_SKIP() << "sox not installed";
    const std::string database = std::string(QEL_OUT_DIR) + "/qel.inf";
    if (!std::ifstream(database)) GTEST_SKIP() << "device database not built";
    setenv("QEL_OBJECT_NAMESPACE", ("qeltest-trackprep-" + std::to_string(getpid()) + "-").c_str(), 1);
    CdxSetDatabasePath(database.c_str());
    BOOL ok = FALSE;
    ownDevices = std::make_unique<CCdxDeviceMgr>(ok, 5000, &log, 0, 0);
    ASSERT_TRUE(ok);
    Bind(ownDevices.get());
    list.Reset();
    model.InitLayout();
    src = dir / "src";
    ::mkdir(src.c_str(), 0755);
    ::mkdir((src + "/files").c_str(), 0755);
    std::ofstream(src + "/files/readme.txt") << "tracks and files\n";
    std::ofstream(src + "/files/data.bin", std::ios::binary) << std::string(70000, '\x5A');
  }
  void TearDown() override {
    doc.m_log = nullptr;  // the test's own
    source.ReleaseTempFile();
    model.FreeRecords(model.FirstChild(0));
    list.Reset();
    ownDevices.reset();
  }
  void Bind(CCdxDeviceMgr* devices) {
    doc.m_log = &log;
    doc.m_targetReady = TRUE;
    doc.m_cdCapacity = 359847;
    source.Attach(&model, &doc);
    prep.devices = devices;
    prep.host = &host;
    host.prep = &prep;
    adder.host = &host;
    adder.log = &log;
    adder.ask = [](UINT, UINT, const CString&) { return 6; };
  }
  // A blank CD-R in the writer.
  void BlankMedium(BOOL closeCD) {
    CCdxTOC toc;
    toc.m_capacity = 359847;
    CCdxSession open;
    open.m_type = 4;
    toc.m_sessions.Add(open);
    doc.m_targetTOC = toc;
    doc.m_closeCD = closeCD;
    prep.AttachToDocument(&doc);
    doc.m_tocList[1] = toc;
    prep.imageRecord.m_flags |= CDP_FLAG_ISO9660 | CDP_FLAG_JOLIET;
  }
  // Adds the files folder (when asked) and the WAVs to an empty layout of
  // the disc kind, the way a drop on the disc row adds them.
  void Fill(DWORD discKind, const std::vector<WavSpec>& wavs, bool withFiles) {
    adder.discKind = discKind;
    std::vector<CString> paths;
    if (withFiles) paths.emplace_back((src + "/files").c_str());
    int frequency = 330;
    for (const WavSpec& w : wavs) {
      const std::string path = src + "/" + w.name;
      MakeWav(path, w.blocks, frequency);
      frequency += 110;
      paths.emplace_back(path.c_str());
    }
    adder.AddPaths(paths, model.nodeSlots[0]);
  }
  // An empty layout again.
  void StartOver() {
    model.FreeRecords(model.FirstChild(0));
    model.DeleteAllRows();
    list.Reset();
    model.nodeSlots = {};
    model.totals = SLayoutTotals{};
    model.layoutMode = 0;
    model.InitLayout();
    adder.structureBuilt = 0;
  }
  // The audio rows below the track session, in order.
  std::vector<LayoutRowId> AudioRows() const {
    std::vector<LayoutRowId> rows;
    for (LayoutRowId r = model.FirstChild(model.nodeSlots[1]); r != 0; r = model.NextSibling(r)) {
      if (model.Record(r) != nullptr && model.Record(r)->Audio != nullptr) rows.push_back(r);
    }
    return rows;
  }

  qeltest::TempFolder dir{"track-prep"};
  std::string src;
  CaptureLog log;
  std::unique_ptr<CCdxDeviceMgr> ownDevices;
  CMivoDoc doc;
  CLayoutModel model;
  CPriorityListModel list;
  CLayoutScan scan{model};
  CLayoutAdder adder{model, scan, &list};
  CFSDataBase source;
  CLayoutWritePrep prep{model, source};
  PreparingHost host;
};

// One expected track of a new session: mode, blocks on the disc, index 0.
struct TrackSpec {
  DWORD mode, length, index0;
};

TEST_F(TrackLayoutTest, TracksOfEachLayoutFollowTheRows) {
  struct Case {
    const char* name;
    DWORD discKind;
    BOOL keepGaps, closeCD;
    bool withFiles;
    std::vector<WavSpec> wavs;
    DWORD layoutMode;
    std::vector<std::vector<TrackSpec>> sessions;  // the new sessions, data tracks with length 0 (laid out)
  };
  const std::vector<Case> cases = {
      {"audio, later tracks without pre-gap",
       3,
       FALSE,
       TRUE,
       false,
       {{"a.wav", 100}, {"b.wav", 200}, {"c.wav", 50}},
       LayoutMode::kAudio,
       {{{0, 250, 150}, {0, 200, 0}, {0, 50, 0}}}},
      {"audio, gaps kept, left open",
       3,
       TRUE,
       FALSE,
       false,
       {{"a.wav", 100}, {"b.wav", 200}, {"c.wav", 50}},
       LayoutMode::kAudio,
       {{{0, 250, 150}, {0, 350, 150}, {0, 200, 150}}}},
      {"two sessions: the tracks, then the data",
       1,
       FALSE,
       TRUE,
       true,
       {{"a.wav", 100}, {"b.wav", 200}},
       LayoutMode::kTwoSessions,
       {{{0, 250, 150}, {0, 200, 0}}, {{2, 0, 150}}}},
      {"mixed: the data track, its first audio track keeps the gap",
       5,
       FALSE,
       TRUE,
       true,
       {{"a.wav", 100}, {"b.wav", 200}},
       LayoutMode::kMixed,
       {{{2, 0, 150}, {0, 250, 150}, {0, 200, 0}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartOver();
    prep.keepGaps = c.keepGaps;
    BlankMedium(c.closeCD);
    Fill(c.discKind, c.wavs, c.withFiles);
    ASSERT_EQ(model.layoutMode, c.layoutMode);
    ASSERT_TRUE(prep.PrepareWrite(TRUE));
    EXPECT_EQ(prep.unreadableRows, 0u);
    const CCdxTOC& target = doc.m_targetTOC;
    ASSERT_EQ(target.SessionTot(), c.sessions.size() + (c.closeCD ? 0 : 1));
    std::map<std::string, std::string> wavOfTrack;
    for (size_t s = 0; s < c.sessions.size(); ++s) {
      const CCdxSession& session = target.SessionGet(static_cast<DWORD>(s));
      ASSERT_EQ(session.TrackTot(), c.sessions[s].size()) << "session " << s;
      for (size_t t = 0; t < c.sessions[s].size(); ++t) {
        const TrackSpec& want = c.sessions[s][t];
        const CCdxTrack& track = session.TrackGet(static_cast<DWORD>(t));
        SCOPED_TRACE("track " + std::to_string(t));
        EXPECT_EQ(track.m_mode, want.mode);
        EXPECT_TRUE(track.NeedProcessing());
        ASSERT_GT(track.m_indexes.GetSize(), 0);
        EXPECT_EQ(track.m_indexes[0], want.index0);
        if (want.mode == 0) {
          EXPECT_EQ(track.m_length, want.length);
          EXPECT_EQ(track.m_size, want.length);
          EXPECT_TRUE(track.m_medium.IsFile());
        } else {
          // The layout's own track: laid out by the image engine from the
          // image record, at the address where its session starts.
          EXPECT_GT(track.m_length, 150u + 35u);
          EXPECT_EQ(track.m_medium.GetDataBase(), &prep.imageRecord);
          EXPECT_EQ(prep.imageRecord.m_startAddress,
                    target.SessionAddress(static_cast<DWORD>(s)) + session.TrackOffset(static_cast<DWORD>(t)));
        }
      }
    }
    if (!c.closeCD) {
      EXPECT_EQ(target.SessionGet(target.SessionTot() - 1).TrackTot(), 0u);
    }
    EXPECT_EQ(doc.m_tocList[2].TrackTot(), target.TrackTot());
    // Each audio row shows its track: start, length and index rows.
    const std::vector<LayoutRowId> rows = AudioRows();
    ASSERT_EQ(rows.size(), c.wavs.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      EXPECT_STREQ(model.Record(rows[i])->SourceFolder, (src + "/" + c.wavs[i].name).c_str());
      EXPECT_FALSE(model.Text(rows[i], 6).IsEmpty());
      EXPECT_FALSE(model.Text(rows[i], 7).IsEmpty());
      EXPECT_EQ(model.ChildCount(rows[i]), 2u);
    }
    EXPECT_EQ(model.Image(model.nodeSlots[0]) - model.iconBase, c.layoutMode == LayoutMode::kMixed ? 29 : 28);
  }
}

TEST_F(TrackLayoutTest, UnreadableTrackFilesKeepTheirRowsAndHoldTheWriteBack) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> spoil;
  };
  const std::vector<Case> cases = {
      {"file gone", [](const std::string& path) { ::unlink(path.c_str()); }},
      {"no audio in it", [](const std::string& path) { std::ofstream(path, std::ios::trunc) << "not a sound\n"; }},
  };
  auto preparation = std::make_shared<CLayoutPreparation>(model, source, prep);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartOver();
    BlankMedium(TRUE);
    Fill(3, {{"a.wav", 100}, {"b.wav", 80}, {"c.wav", 60}}, false);
    std::vector<LayoutRowId> rows = AudioRows();
    ASSERT_EQ(rows.size(), 3u);
    // What was typed for the track stays with its row.
    model.Record(rows[1])->Audio->Title = "Typed title";
    model.Record(rows[1])->Audio->Isrc = "USXXX0000001";
    const std::string b = src + "/b.wav";
    c.spoil(b);
    log.ids.clear();
    doc.m_targetReady = TRUE;

    ASSERT_TRUE(prep.PrepareWrite(TRUE));
    EXPECT_EQ(prep.unreadableRows, 1u);
    EXPECT_EQ(log.Count(kMsgTrackUnreadable), 1u);
    EXPECT_FALSE(doc.m_targetReady);
    EXPECT_EQ(AudioRows(), rows);
    EXPECT_EQ(model.TextColor(rows[1], 0), kUnreadableRowColor);
    EXPECT_EQ(model.TextColor(rows[0], 0), 0xFFFFFFFFu);
    EXPECT_STREQ(model.Record(rows[1])->Audio->Title, "Typed title");
    EXPECT_STREQ(model.Record(rows[1])->Audio->Isrc, "USXXX0000001");
    // Its track is left out; the others follow one another.
    ASSERT_EQ(doc.m_targetTOC.SessionTot(), 1u);
    const CCdxSession& session = doc.m_targetTOC.SessionGet(0);
    ASSERT_EQ(session.TrackTot(), 2u);
    EXPECT_EQ(session.TrackGet(0).m_length, 250u);
    EXPECT_EQ(session.TrackGet(1).m_length, 60u);
    // The job's preparation refuses while the file cannot be read.
    EXPECT_FALSE(preparation->PrepareWrite(TRUE));

    MakeWav(b, 80, 500);
    doc.m_targetReady = TRUE;
    EXPECT_TRUE(preparation->PrepareWrite(TRUE));
    EXPECT_EQ(prep.unreadableRows, 0u);
    EXPECT_EQ(model.TextColor(rows[1], 0), 0xFFFFFFFFu);
    EXPECT_EQ(doc.m_targetTOC.SessionGet(0).TrackTot(), 3u);
    EXPECT_EQ(doc.m_targetTOC.SessionGet(0).TrackGet(1).m_length, 80u);
  }
}

TEST_F(TrackLayoutTest, RowsReadOnceAreNotOpenedAgainUnlessAskedTo) {
  BlankMedium(TRUE);
  Fill(3, {{"a.wav", 100}, {"b.wav", 40}}, false);
  ASSERT_TRUE(prep.PrepareWrite(FALSE));
  ASSERT_EQ(doc.m_targetTOC.TrackTot(), 2u);
  ::unlink((src + "/b.wav").c_str());
  log.ids.clear();
  // A refresh while editing takes the tracks it knows.
  ASSERT_TRUE(prep.PrepareWrite(FALSE));
  EXPECT_EQ(doc.m_targetTOC.TrackTot(), 2u);
  EXPECT_EQ(log.Count(kMsgTrackUnreadable), 0u);
  EXPECT_GE(host.loadedCleared, 1);
  // The job's reading opens every file.
  ASSERT_TRUE(prep.PrepareWrite(TRUE));
  EXPECT_EQ(doc.m_targetTOC.TrackTot(), 1u);
  EXPECT_EQ(log.Count(kMsgTrackUnreadable), 1u);
}

// What a track row's audio record holds (typed in its property dialog,
// saved with the layout) reaches its track at every preparation, the job's
// reading of the files included: ISRC, the two flags, the CD-Text texts.
TEST_F(TrackLayoutTest, AudioRecordsReachTheirTracksAtEveryPreparation) {
  BlankMedium(TRUE);
  Fill(3, {{"a.wav", 100}, {"b.wav", 200}}, false);
  ASSERT_TRUE(prep.PrepareWrite(TRUE));
  const std::vector<LayoutRowId> rows = AudioRows();
  ASSERT_EQ(rows.size(), 2u);
  FSAudioInfo& audio = *model.Record(rows[1])->Audio;
  audio.Isrc = "USABC2600001";
  audio.AudioFlags = 0x01;  // pre-emphasis, copying not permitted
  audio.Title = "Second";
  audio.Performer = "Someone";
  for (const BOOL reread : {FALSE, TRUE}) {
    SCOPED_TRACE(reread);
    ASSERT_TRUE(prep.PrepareWrite(reread));
    const CCdxTrack& typed = doc.m_targetTOC.SessionGet(0).TrackGet(1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(typed.m_isrc), 12), "USABC2600001");
    EXPECT_EQ(typed.m_isrcValid, 1u);
    EXPECT_EQ(typed.m_control & 3, 0x01);
    ASSERT_EQ(typed.m_cdText.GetSize(), 1);
    EXPECT_STREQ(typed.m_cdText[0].m_texts[CCdxTextTrack::kTitle], "Second");
    EXPECT_STREQ(typed.m_cdText[0].m_texts[CCdxTextTrack::kPerformer], "Someone");
    // The other row typed nothing: no CD-Text block, no ISRC.
    const CCdxTrack& plain = doc.m_targetTOC.SessionGet(0).TrackGet(0);
    EXPECT_EQ(plain.m_cdText.GetSize(), 0);
    EXPECT_EQ(plain.m_isrcValid, 0u);
  }
}

// An index edited in a track row stays through the refreshes and the
// job's reading of the files, until the file gives another track.
TEST_F(TrackLayoutTest, EditedIndexesStayThroughLaterPreparations) {
  BlankMedium(TRUE);
  Fill(3, {{"a.wav", 100}, {"b.wav", 200}}, false);
  ASSERT_TRUE(prep.PrepareWrite(TRUE));
  const std::vector<LayoutRowId> rows = AudioRows();
  ASSERT_EQ(rows.size(), 2u);
  ASSERT_EQ(model.ChildCount(rows[1]), 2u);
  const LayoutRowId index1 = model.LastChild(rows[1]);
  LayoutRowId added = 0;
  auto indexes = [&] {
    std::vector<DWORD> v;
    const CCdxTrack& t = doc.m_targetTOC.SessionGet(0).TrackGet(1);
    for (INT_PTR i = 0; i < t.m_indexes.GetSize(); ++i) v.push_back(t.m_indexes[i]);
    return v;
  };
  ASSERT_EQ(CommitIndexTime(model, doc, index1, "00:01:00", added, &host, &prep), EIndexCommit::kChanged);
  EXPECT_EQ(indexes(), (std::vector<DWORD>{0, 75, 125}));
  EXPECT_EQ(model.ChildCount(rows[1]), 3u);
  ASSERT_TRUE(prep.PrepareWrite(FALSE));
  EXPECT_EQ(indexes(), (std::vector<DWORD>{0, 75, 125}));
  ASSERT_TRUE(prep.PrepareWrite(TRUE));
  EXPECT_EQ(indexes(), (std::vector<DWORD>{0, 75, 125}));
  // Another file under the same name gives its own track.
  MakeWav(src + "/b.wav", 150, 500);
  ASSERT_TRUE(prep.PrepareWrite(TRUE));
  EXPECT_EQ(indexes(), (std::vector<DWORD>{0, 150}));
}

TEST_F(TrackLayoutTest, AnEmptiedLayoutFallsBack) {
  // A two-session layout whose track session lost its rows is a data
  // layout; an audio layout without rows has no structure left.
  struct Case {
    DWORD discKind;
    bool withFiles;
    DWORD after;
    DWORD sessions;
  };
  for (const Case& c : {Case{1, true, LayoutMode::kData, 1}, Case{3, false, LayoutMode::kNone, 1}}) {
    SCOPED_TRACE(c.discKind);
    StartOver();
    BlankMedium(TRUE);
    Fill(c.discKind, {{"a.wav", 30}}, c.withFiles);
    for (LayoutRowId r : AudioRows()) {
      model.DeleteItemTree(r, TRUE);
      model.DeleteRow(r);
    }
    doc.m_targetTOC = doc.m_tocList[1];
    ASSERT_TRUE(prep.PrepareWrite(FALSE));
    EXPECT_EQ(model.layoutMode, c.after);
    ASSERT_EQ(doc.m_targetTOC.SessionTot(), c.sessions);
    EXPECT_EQ(doc.m_targetTOC.SessionGet(0).TrackTot(), c.withFiles ? 1u : 0u);
  }
}

TEST(TrackTitleLabel, TitlesLoseWhatComesBeforeTheirFirstLetterOrDigit) {
  struct Case {
    const char* title;
    const char* label;
  };
  for (const Case& c : {Case{"Song", "Song"}, Case{"  - 01 Song", "01 Song"}, Case{"\"(Live)\"", "Live)\""},
                        Case{"", ""}, Case{" -- ... ", ""}, Case{"\xC3\xA9t\xC3\xA9", "t\xC3\xA9"}}) {
    EXPECT_STREQ(TrackTitleLabel(c.title), c.label) << c.title;
  }
}

// ---------------------------------------------------------------------------
// A mixed layout written onto an emulated CD-R.

// cd-info's track list: number -> (start LSN, kind).
std::map<int, std::pair<long, std::string>> CdInfoTracks(const std::string& output) {
  std::map<int, std::pair<long, std::string>> tracks;
  std::regex line(R"(^\s*(\d+): \d\d:\d\d:\d\d\s+(\d+) (\w+))");
  std::istringstream in(output);
  std::string l;
  while (std::getline(in, l)) {
    std::smatch m;
    if (std::regex_search(l, m, line)) tracks[std::stoi(m[1])] = {std::stol(m[2]), m[3]};
  }
  return tracks;
}

// Writes the target TOC the way the mastering job does: the layout's data
// track laid out in full first (the preparation measured it), then each
// track read through the image recorder from its medium (the layout's
// image record or a track file) and written session at once.
bool WriteTarget(CCdxDeviceMgr& devices, DWORD writerIndex, CCdxTOC& toc, CCdxLog* log,
                 const std::string& imageFile = std::string()) {
  CCdxDeviceInfo recorder;
  if (!devices.DeviceGet(0, recorder, FALSE, log)) return false;
  CCdxCDChangerRange readRange, writeRange;
  CCdxCDReader* reader = devices.CDReaderOpen(0, recorder.m_BlocksMax, readRange, log, nullptr);
  CArray<DWORD, DWORD> units;
  units.Add(writerIndex);
  CCdxCDWriter* writer = devices.CDWriterOpen(units, 1, 1, 32, writeRange, log, nullptr);
  if (reader == nullptr || writer == nullptr) return false;
  bool ok = true;
  for (DWORD s = 0; s < toc.SessionTot(); ++s) {
    for (DWORD t = 0; t < toc.SessionGet(s).TrackTot(); ++t) {
      CCdxTrack& track = toc.SessionGet(s).TrackGet(t);
      if (!track.m_medium.IsDataBase()) continue;
      CCdxMedium layout = track.m_medium;
      CCdxTOC laid;
      if (!reader->MediumMount(layout, 0) || !reader->TOCRead(laid, 0) || laid.TrackTot() == 0) return false;
      CCdxTrack whole = laid.SessionGet(0).TrackGet(0);
      whole.m_medium = track.m_medium;
      whole.m_mode = track.m_mode;
      whole.m_processing = 1;
      track = whole;
      reader->MediumRelease(1);
    }
  }
  // The image recorder writes a native image file; a recorder its disc.
  CCdxMedium target;
  if (imageFile.empty()) {
    target.SetIndex(0, 0);
  } else {
    std::ofstream(imageFile).close();
    target.SetName(imageFile.c_str(), TRUE);
  }
  const DWORD method = imageFile.empty() ? CdxWriteDAO : CdxWriteTAO;
  ok = writer->MediumMount(target, 0) != FALSE;
  CCdxActiveCluster done(1);
  ok = ok && writer->DiscWrite(TRUE, toc, method, nullptr, 0, done);
  for (DWORD s = 0; ok && s < toc.SessionTot(); ++s) {
    CCdxSession& session = toc.SessionGet(s);
    if (session.m_type == 4 || !session.NeedProcessing()) continue;
    ok = writer->SessionWrite(TRUE, s) != FALSE;
    for (DWORD t = 0; ok && t < session.TrackTot(); ++t) {
      CCdxTrack& track = session.TrackGet(t);
      ECdxCDBlock block = static_cast<ECdxCDBlock>(track.m_blockType);
      ok = writer->TrackWrite(TRUE, t, &block) &&
           reader->MediumMount(track.m_medium, track.m_medium.IsFile() ? 128 : 0) &&
           reader->TrackRead(TRUE, track, block, 0);
      DWORD left = ok ? track.m_size : 0;
      while (ok && left > 0) {
        DWORD n = std::min<DWORD>(left, 26);
        BYTE* buffer = writer->BufferGet(n);
        if (buffer == reinterpret_cast<BYTE*>(-1)) {
          ::Sleep(5);
          continue;
        }
        BYTE* filled = buffer;
        ok = buffer != nullptr && n != 0 && reader->BlocksRead(filled, n) && writer->BlocksWrite(filled, n);
        writer->BufferRelease();
        left -= std::min(n, left);
      }
      reader->TrackRead(FALSE, track, block, 0);
      reader->MediumRelease(1);
      ok = writer->TrackWrite(FALSE, t, &block) && ok;
    }
    ok = writer->SessionWrite(FALSE, s) && ok;
  }
  ok = writer->DiscWrite(FALSE, toc, method, nullptr, 0, done) && ok;
  writer->MediumRelease(static_cast<CCdxActiveCluster*>(nullptr));
  devices.CDReaderClose(reader, log);
  devices.CDWriterClose(writer, log);
  return ok;
}

// An audio layout written by the image recorder into a native image; the
// image dropped on a new project becomes an audio layout of its tracks (or
// a file, or nothing, as question 4425 is answered), and that layout
// prepares the same tracks again.
TEST_F(TrackLayoutTest, DroppedDiscImageBecomesTheLayoutOfItsAudioTracks) {
  BlankMedium(TRUE);
  Fill(3, {{"a.wav", 100}, {"b.wav", 200}, {"c.wav", 50}}, false);
  ASSERT_TRUE(prep.PrepareWrite(TRUE));
  const std::string image = dir / "album.cdi";
  CCdxTOC written = doc.m_targetTOC;
  ASSERT_TRUE(WriteTarget(*ownDevices, 0, written, &log, image));
  struct Case {
    int answer;
    DWORD layoutMode;
    size_t audioRows;
  };
  adder.devices = ownDevices.get();
  adder.confirmations = 0x20;
  for (const Case& c : {Case{kAnswerYes, LayoutMode::kAudio, 3}, Case{kAnswerNo, LayoutMode::kData, 0},
                        Case{kAnswerCancel, LayoutMode::kNone, 0}}) {
    SCOPED_TRACE(c.answer);
    StartOver();
    BlankMedium(TRUE);
    adder.discKind = 7;
    adder.imagePath.Empty();
    std::vector<UINT> asked;
    adder.ask = [&](UINT, UINT id, const CString&) {
      asked.push_back(id);
      return c.answer;
    };
    adder.AddPaths({CString(image.c_str())}, model.nodeSlots[0]);
    EXPECT_EQ(asked, std::vector<UINT>{LayoutAddMsg::kImageQuestion});
    EXPECT_EQ(model.layoutMode, c.layoutMode);
    ASSERT_EQ(AudioRows().size(), c.audioRows);
    if (c.answer != kAnswerYes) {
      EXPECT_TRUE(adder.imagePath.IsEmpty());
      continue;
    }
    EXPECT_STREQ(adder.imagePath, image.c_str());
    ASSERT_TRUE(prep.PrepareWrite(TRUE));
    EXPECT_EQ(prep.unreadableRows, 0u);
    const CCdxSession& again = doc.m_targetTOC.SessionGet(0);
    const CCdxSession& before = written.SessionGet(0);
    ASSERT_EQ(again.TrackTot(), before.TrackTot());
    for (DWORD t = 0; t < again.TrackTot(); ++t) {
      EXPECT_EQ(again.TrackGet(t).m_length, before.TrackGet(t).m_length) << t;
      EXPECT_EQ(again.TrackGet(t).m_indexes[0], before.TrackGet(t).m_indexes[0]) << t;
      EXPECT_STREQ(again.TrackGet(t).m_medium.GetName(), image.c_str());
    }
  }
}

TEST_F(TrackLayoutTest, MixedLayoutWrittenOntoACdRReadsBackWithDebianTools) {
  QEL_REQUIRE_TOOL("cd-info");
  QEL_REQUIRE_TOOL("osirrox");
  const std::string dump = dir / "disc";
  ownDevices.reset();
  devtest::EmulatedRig rig("trackprep",
                           "[W]\nVendor=QELEMU\nProduct=CDR-W\nKind=CD-RW\nMedium=blank CD-R\nDump=" + dump + "\n");
  rig.Start();
  ASSERT_TRUE(rig.ok);
  const std::vector<DWORD> writers = rig.Indexes("CDR-W");
  ASSERT_EQ(writers.size(), 1u);
  Bind(rig.manager.get());
  doc.m_dataType = 1;  // Mode 1 data: its user blocks are what the file system wrote
  BlankMedium(TRUE);
  Fill(5, {{"one.wav", 120}, {"two.wav", 90}}, true);
  ASSERT_EQ(model.layoutMode, LayoutMode::kMixed);
  ASSERT_TRUE(prep.PrepareWrite(TRUE));
  ASSERT_EQ(doc.m_targetTOC.SessionTot(), 1u);
  ASSERT_EQ(doc.m_targetTOC.SessionGet(0).TrackTot(), 3u);
  CCdxTOC written = doc.m_targetTOC;
  ASSERT_TRUE(WriteTarget(*rig.manager, writers[0], written, &log));

  // cd-info reads the disc as the TOC laid it out: the data track, then
  // the two audio tracks where their first index begins.
  const auto tracks = CdInfoTracks(
      Shell("cd-info --no-header --no-device-info --no-analyze --cue-file " + ShellQuote(dump + ".cue") + " 2>&1"));
  ASSERT_GE(tracks.size(), 4u);
  const CCdxSession& session = written.SessionGet(0);
  for (DWORD t = 0; t < 3; ++t) {
    SCOPED_TRACE(t);
    const CCdxTrack& track = session.TrackGet(t);
    const long lsn = static_cast<long>(written.TrackAddress(0, t) + track.m_indexes[0]) - 150;
    ASSERT_EQ(tracks.count(static_cast<int>(t + 1)), 1u);
    EXPECT_EQ(tracks.at(static_cast<int>(t + 1)).first, lsn);
    EXPECT_EQ(tracks.at(static_cast<int>(t + 1)).second, t == 0 ? "data" : "audio");
  }
  // The audio of each track is sox's own samples of its file.
  const std::string bin = ReadAll(dump + ".bin");
  for (DWORD t = 1; t < 3; ++t) {
    const std::string wav = src + (t == 1 ? "/one.wav" : "/two.wav");
    const std::string samples = Shell("sox " + ShellQuote(wav) + " -t raw - 2>/dev/null");
    ASSERT_EQ(samples.size(), (t == 1 ? 120u : 90u) * 2352u);
    const size_t at = static_cast<size_t>(tracks.at(static_cast<int>(t + 1)).first) * 2352;
    ASSERT_LE(at + samples.size(), bin.size());
    EXPECT_TRUE(bin.compare(at, samples.size(), samples) == 0) << "track " << t + 1;
  }
  // The data track's user blocks are an ISO 9660 image of the files.
  const std::string iso = dir / "data.iso";
  {
    std::ofstream out(iso, std::ios::binary);
    const CCdxTrack& data = session.TrackGet(0);
    for (DWORD b = data.m_indexes[0]; b < data.m_length; ++b) {
      const size_t raw = static_cast<size_t>(b - 150) * 2352 + 16;
      ASSERT_LE(raw + 2048, bin.size());
      out.write(bin.data() + raw, 2048);
    }
  }
  const std::string extracted = dir / "x";
  EXPECT_EQ(Shell("osirrox -indev " + ShellQuote(iso) + " -extract / " + ShellQuote(extracted) +
                  " >/dev/null 2>&1; echo $?"),
            "0\n");
  EXPECT_EQ(Shell("diff -r " + ShellQuote(src + "/files") + " " + ShellQuote(extracted + "/files") + " && echo same"),
            "same\n");
}

}  // namespace
