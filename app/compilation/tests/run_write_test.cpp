// The writing worker over the real device manager: three sine tracks of
// whole sectors in a BIN with a hand-written CUE, read through the image
// recorder or an emulated CD-ROM, written as WAV, MP3 and image targets and
// checked by sox, bchunk, ffprobe and mpg123; the disc question, failed
// targets, names from outside text and the bounded source search.
#include "compilation/run_write.h"

#include "compilation/run_preview.h"
#include "compilation/wave_view.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "compilation/target_list.h"
#include "core/startup.h"
#include "devices/image_recorder.h"
#include "emudrive.h"
#include "shell/mivo_doc.h"
#include "qeltest/peer_tool.h"
#include "qeltest/scoped_env.h"
#include "qeltest/temp_folder.h"
#include "win32/sync.h"
#include "qeltest/ready.h"

using namespace compilation;
using qeltest::ScopedEnv;

namespace {

// A log that keeps the numbers of events, their types and the signals.
class RecordingLog : public CCdxLog {
 public:
  using CCdxLog::Event;
  using CCdxLog::MessageBoxA;
  void Event(SCdxEvent* e) override {
    std::lock_guard<std::mutex> hold(lock);
    events.push_back({e->dwMessageId, e->dwType});
    delete e;
  }
  void Signal(ECdxSignal kind, DWORD value) override {
    std::lock_guard<std::mutex> hold(lock);
    signals.push_back(kind);
    if (kind == CdxSignalProgress) progress.push_back(value);
  }
  void MessageBoxA(SCdxMsgBox& request) override { request.nResult = IDCANCEL; }
  std::string Dump() {
    std::lock_guard<std::mutex> hold(lock);
    std::string text;
    for (auto& e : events) text += std::to_string(e.first) + "/" + std::to_string(e.second) + " ";
    return text;
  }
  bool Has(DWORD id, DWORD type = 0xFFFFFFFFu) {
    std::lock_guard<std::mutex> hold(lock);
    for (auto& e : events)
      if (e.first == id && (type == 0xFFFFFFFFu || e.second == type)) return true;
    return false;
  }
  std::mutex lock;
  std::vector<std::pair<DWORD, DWORD>> events;
  std::vector<ECdxSignal> signals;
  std::vector<DWORD> progress;
};

constexpr DWORD kTrackBlocks[3] = {75, 150, 225};  // 1, 2 and 3 seconds

// What a preview of one track came to.
struct PreviewResult {
  bool done = false;  // the worker ended by itself
  DWORD received = 0;
  bool playerOpen = true, capturing = true;
};

class RunWriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QEL_REQUIRE_TOOL_OK = qeltest::ToolInstalled("sox") && qeltest::ToolInstalled("bchunk");
    if (!QEL_REQUIRE_TOOL_OK) GTEST_SKIP() << "sox or bchunk is not installed";
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    env_.emplace_back(new ScopedEnv("QEL_REGISTRY_DIR", tmp / "registry"));
    env_.emplace_back(new ScopedEnv("HOME", tmp.Path()));
    env_.emplace_back(new ScopedEnv("XDG_CONFIG_HOME", tmp / "config"));
    env_.emplace_back(
        new ScopedEnv("QEL_OBJECT_NAMESPACE", "qelcomprun-" + name + "-" + std::to_string(getpid()) + "-"));
    // Writing tests keep what they wrote where the test run asks for it.
    if (const char* keep = std::getenv("QEL_TEST_OUTPUT_DIR")) {
      out = std::string(keep) + "/" + name;
      std::filesystem::remove_all(out);
    } else {
      out = tmp / "out";
    }
    std::filesystem::create_directories(out);
    MakeSource();
  }
  void TearDown() override {
    manager.reset();
    unsetenv("QEL_EMULATED_DRIVES");
    CdxSetDatabasePath(nullptr);
  }

  // Three sine tracks in one BIN, the CUE written by hand, and bchunk's WAV
  // files of it as the reference.
  void MakeSource() {
    bin = tmp / "audio.bin";
    cue = tmp / "audio.cue";
    std::string cat = "cat";
    const int freq[3] = {440, 660, 880};
    for (int i = 0; i < 3; ++i) {
      const std::string raw = tmp / ("t" + std::to_string(i) + ".raw");
      const double seconds = kTrackBlocks[i] / 75.0;
      ASSERT_TRUE(qeltest::RunTool("sox -n -r 44100 -c 2 -b 16 -e signed -L -t raw " + raw + " synth " +
                                   std::to_string(seconds) + " sine " + std::to_string(freq[i]) + " vol 0.5")
                      .Ok());
      ASSERT_EQ(std::filesystem::file_size(raw), kTrackBlocks[i] * 2352u);
      cat += " " + raw;
    }
    ASSERT_TRUE(qeltest::RunTool(cat + " > " + bin).Ok());
    std::ofstream(cue) << "FILE \"audio.bin\" BINARY\n"
                          "  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                          "  TRACK 02 AUDIO\n    INDEX 01 00:01:00\n"
                          "  TRACK 03 AUDIO\n    INDEX 01 00:03:00\n";
    ASSERT_TRUE(qeltest::RunTool("cd " + tmp.Path() + " && bchunk -w audio.bin audio.cue ref").Ok());
  }

  // The device manager over emulated drives described by `ini`.
  void OpenDevices(const std::string& ini) {
    CdxSetDatabasePath((std::string(QEL_OUT_DIR) + "/qel.inf").c_str());
    const std::string description = tmp / "drives.ini";
    std::ofstream(description) << ini;
    setenv("QEL_EMULATED_DRIVES", description.c_str(), 1);
    drives = qelemu::Bus::Open(description);
    BOOL ok = FALSE;
    manager = std::make_unique<CCdxDeviceMgr>(ok, 10000, &managerLog, 0, 0);
    ASSERT_TRUE(ok);
    page.devices = manager.get();
    page.log = &log;
    page.pauseMs = 10;
  }
  // An emulated CD-ROM drive "R" of the product name, holding the disc of
  // the source CUE: its device index (0xFFFFFFFF: none).
  DWORD OpenCdrom(const std::string& product) {
    OpenDevices("[R]\nVendor=QELEMU\nProduct=" + product + "\nKind=CD-ROM\nMedium=" + cue + "\n");
    return Index(product);
  }
  DWORD Index(const std::string& product) {
    for (DWORD i = 0; i < manager->DeviceTot(FALSE, nullptr); ++i) {
      CCdxDeviceInfo info;
      if (manager->DeviceGet(i, info, FALSE, nullptr) && product == info.m_Product) return i;
    }
    return 0xFFFFFFFFu;
  }

  // The layout of a source as the source tree reads it: the CUE through the
  // image recorder, or the disc in device `d`.
  CCdxTOC ReadSource(DWORD d) {
    CCdxTOC toc;
    CCdxCDChangerRange range;
    CCdxCDReader* reader = manager->CDReaderOpen(d, 26, range, &log, nullptr);
    EXPECT_NE(reader, nullptr);
    if (reader == nullptr) return toc;
    CCdxMedium medium;
    if (d == 0) medium.SetName(cue.c_str(), TRUE);
    else medium.SetIndex(0, TRUE);
    EXPECT_TRUE(reader->MediumMount(medium, d == 0 ? 0x80 : 0));
    // A drive's disc is scanned for its index points, as the source tree
    // does with the read option "indexes": without the scan a reader takes
    // a two-second gap before every track, which gapless tones do not have.
    EXPECT_TRUE(reader->TOCRead(toc, d == 0 ? 0 : 1));
    reader->MediumRelease(static_cast<LONG>(d == 0 ? 1 : 0));
    manager->CDReaderClose(reader, &log);
    return toc;
  }

  // Drops tracks of `source` on a place of the target tree.
  void Drop(TargetArrangement& a, PlaceKind place, const CCdxTOC& source, std::vector<DWORD> tracks) {
    std::vector<DroppedTrack> dropped;
    DWORD size = 0;
    for (DWORD t : tracks) {
      dropped.push_back({source.SessionGet(0).TrackGet(t), 0, &source});
      size += source.SessionGet(0).TrackGet(t).m_size;
    }
    SourceDrag drag{static_cast<DWORD>(kSubAudioDisc), size, false, tracks.size() == 1};
    DropPlace at;
    at.kind = place;
    ASSERT_EQ(a.DropFromSource(at, drag, dropped), static_cast<int>(tracks.size()));
  }

  // What the start command does before the worker runs: every target gets
  // its file name.
  void NameTargets(std::vector<CCdxTOC>& tocs) {
    const TargetTexts texts = LoadTargetTexts();
    for (CCdxTOC& toc : tocs)
      toc.m_title = CompleteTargetName(static_cast<LPCSTR>(toc.m_text2), TargetArrangement::TargetKind(toc),
                                       TargetFlags(toc), false, false, texts)
                        .c_str();
  }

  // Runs the worker on the targets the way the page's start does.
  void Run(std::vector<CCdxTOC>& tocs, TargetArrangement& a) {
    page.isMarked = [&a](DWORD n, DWORD& flags) { return a.IsTargetMarked(n, flags); };
    page.markWritten = [&a](DWORD n) { a.MarkTarget(n, 2); };
    session.targets = tocs;
    session.workFolder = out;
    session.write = true;
    session.run = &run;
    run = 1;
    question = ::CreateEvent(nullptr, TRUE, FALSE, nullptr);
    session.question = question;
    RunWrite(session, page);
    ::CloseHandle(question);
  }

  std::string Pcm(const std::string& wav) {
    return qeltest::Shell("sox " + qeltest::ShellQuote(wav) + " -t raw - | md5sum");
  }

  qeltest::TempFolder tmp{"qel-comprun"};
  std::vector<std::unique_ptr<ScopedEnv>> env_;
  bool QEL_REQUIRE_TOOL_OK = false;
  std::string out, bin, cue;
  qelemu::Bus* drives = nullptr;  // opened once per description file
  CCdxLog managerLog;
  std::unique_ptr<CCdxDeviceMgr> manager;
  RecordingLog log;
  WritePage page;
  CAudioSession session;
  std::atomic<LONG> run{0};
  HANDLE question = nullptr;

  // `identities` gives the source discs' identities per drive (a track of a
  // disc in a drive is looked for by its disc's identity).
  PreviewResult PlayOneTrack(const CCdxTrack& track, const std::string& sink,
                             std::function<std::vector<DWORD>()> identities = {});
};

TEST_F(RunWriteTest, CueTracksBecomeWavMp3AndImageTargets) {
  QEL_REQUIRE_TOOL("soxi");
  OpenDevices("");
  const CCdxTOC source = ReadSource(0);
  ASSERT_EQ(source.SessionTot(), 1u);
  ASSERT_EQ(source.SessionGet(0).TrackTot(), 3u);

  std::vector<CCdxTOC> tocs(1);
  TargetArrangement a(tocs);
  Drop(a, PlaceKind::NewDisc, source, {0, 1, 2});
  Drop(a, PlaceKind::WavFiles, source, {0, 1, 2});
  Drop(a, PlaceKind::Mp3Files, source, {1});
  ASSERT_EQ(tocs.size(), 5u);
  NameTargets(tocs);
  Run(tocs, a);

  EXPECT_TRUE(log.Has(kTextRunStart));
  EXPECT_TRUE(log.Has(kTextRunEnd));
  EXPECT_FALSE(log.Has(kTextTargetFailed)) << log.Dump();
  ASSERT_FALSE(log.signals.empty());
  EXPECT_EQ(log.signals.back(), CdxSignalJobDone);
  for (DWORD n = 0; n < tocs.size(); ++n) {
    DWORD flags = 0;
    EXPECT_FALSE(a.IsTargetMarked(n, flags)) << "target " << n << " still marked";
  }

  // Each WAV target: 44,100 Hz, 2 channels, 16 bits, the track's length,
  // and the same samples as bchunk's WAV of the track.
  for (DWORD n = 1; n <= 3; ++n) {
    const std::string wav = out + "/" + static_cast<LPCSTR>(tocs[n].m_title);
    ASSERT_TRUE(std::filesystem::exists(wav)) << wav;
    EXPECT_EQ(qeltest::Shell("soxi -r " + qeltest::ShellQuote(wav)), "44100\n");
    EXPECT_EQ(qeltest::Shell("soxi -c " + qeltest::ShellQuote(wav)), "2\n");
    EXPECT_EQ(qeltest::Shell("soxi -b " + qeltest::ShellQuote(wav)), "16\n");
    EXPECT_EQ(qeltest::Shell("soxi -s " + qeltest::ShellQuote(wav)), std::to_string(kTrackBlocks[n - 1] * 588) + "\n");
    const std::string ref = tmp / ("ref0" + std::to_string(n) + ".wav");
    const qeltest::ToolRun same = qeltest::RunTool(
        "bash -c " +
        qeltest::ShellQuote("cmp <(sox " + qeltest::ShellQuote(wav) + " -t raw -) <(sox " + ref + " -t raw -)") +
        " 2>&1");
    EXPECT_TRUE(same.Ok()) << wav << ": " << same.output;
  }

  // The MP3 target of track 2.
  const std::string mp3 = out + "/" + static_cast<LPCSTR>(tocs[4].m_title);
  ASSERT_TRUE(std::filesystem::exists(mp3)) << mp3;
  if (qeltest::ToolInstalled("ffprobe")) {
    const std::string streams = qeltest::Shell("ffprobe -v error -show_streams " + qeltest::ShellQuote(mp3));
    EXPECT_NE(streams.find("codec_name=mp3"), std::string::npos) << streams;
    EXPECT_NE(streams.find("sample_rate=44100"), std::string::npos) << streams;
    EXPECT_NE(streams.find("channels=2"), std::string::npos) << streams;
    EXPECT_NE(streams.find("bit_rate="), std::string::npos) << streams;
  }
  if (qeltest::ToolInstalled("mpg123")) {
    const qeltest::ToolRun check = qeltest::RunTool("mpg123 -t " + qeltest::ShellQuote(mp3) + " 2>&1");
    EXPECT_TRUE(check.Ok()) << check.output;
  }

  // The image target read back gives the source's layout.
  const std::string image = out + "/" + static_cast<LPCSTR>(tocs[0].m_title);
  ASSERT_TRUE(std::filesystem::exists(image)) << image;
  CCDImage reader(nullptr, FALSE, 0xFFFFFFFFu, 26, &log, nullptr);
  CCdxMedium medium;
  medium.SetName(image.c_str(), TRUE);
  ASSERT_TRUE(reader.MediumMount(medium, 0));
  CCdxTOC back;
  ASSERT_TRUE(reader.TOCRead(back, 0));
  ASSERT_EQ(back.SessionTot(), 1u);
  ASSERT_EQ(back.SessionGet(0).TrackTot(), 3u);
  for (DWORD t = 0; t < 3; ++t) {
    EXPECT_EQ(back.SessionGet(0).TrackGet(t).m_mode, 0u);
    EXPECT_EQ(back.SessionGet(0).TrackGet(t).m_size, tocs[0].SessionGet(0).TrackGet(t).m_size) << t;
  }
  static_cast<CCdxCDReader&>(reader).MediumRelease(static_cast<LONG>(0));
}

TEST_F(RunWriteTest, TrackFromAnEmulatedCdromAndTheDiscQuestion) {
  const DWORD d = OpenCdrom("CDROM-A");
  ASSERT_NE(d, 0xFFFFFFFFu);
  const CCdxTOC source = ReadSource(d);
  ASSERT_EQ(source.SessionTot(), 1u);
  ASSERT_EQ(source.SessionGet(0).TrackTot(), 3u);
  const DWORD identity = static_cast<DWORD>(source.SessionGet(0).TrackGet(0).m_medium.GetState());
  qelemu::Drive* drive = drives->DriveNamed("R");
  ASSERT_NE(drive, nullptr);
  std::shared_ptr<qelemu::Disc> disc = drive->Medium();

  std::vector<CCdxTOC> tocs(1);
  TargetArrangement a(tocs);
  Drop(a, PlaceKind::WavFiles, source, {0});
  NameTargets(tocs);
  // The disc is out of the drive: the page is asked for it; the user puts
  // it in and answers "look again".
  session.readOptions = 1;  // index points
  drive->Eject();
  bool inserted = false;
  std::atomic<LONG> state{kStateWriting};
  page.state = &state;
  page.driveIdentities = [&] {
    std::vector<DWORD> ids(d + 1, 0);
    if (inserted) ids[d] = identity;
    return ids;
  };
  int asked = 0;
  session.send = [&](UINT command) {
    ASSERT_EQ(command, kCmdAskSourceDisc);
    ++asked;
    EXPECT_EQ(page.askedIdentity.load(), identity);
    EXPECT_EQ(state.load(), kStateAskWriting);
    drive->Load(disc);
    inserted = true;
    page.answer = 1;
    ::SetEvent(session.question);
  };
  Run(tocs, a);
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(log.Has(kTextReadSourceLayout));
  EXPECT_FALSE(log.Has(kTextTargetFailed)) << log.Dump();
  const std::string wav = out + "/" + static_cast<LPCSTR>(tocs[0].m_title);
  ASSERT_TRUE(std::filesystem::exists(wav));
  EXPECT_EQ(Pcm(wav), Pcm(tmp / "ref01.wav"));
  DWORD flags = 0;
  EXPECT_FALSE(a.IsTargetMarked(0, flags));
}

TEST_F(RunWriteTest, DeclinedDiscFailsTheTrackAndTheTargetStaysMarked) {
  const DWORD d = OpenCdrom("CDROM-B");
  ASSERT_NE(d, 0xFFFFFFFFu);
  const CCdxTOC source = ReadSource(d);
  ASSERT_EQ(source.SessionTot(), 1u);
  std::vector<CCdxTOC> tocs(1);
  TargetArrangement a(tocs);
  Drop(a, PlaceKind::WavFiles, source, {0});
  NameTargets(tocs);
  drives->DriveNamed("R")->Eject();
  page.driveIdentities = [&] { return std::vector<DWORD>(d + 1, 0); };
  session.send = [&](UINT) {
    page.answer = 2;  // Cancel
    ::SetEvent(session.question);
  };
  Run(tocs, a);
  EXPECT_EQ(page.continueFlag.load(), 0);
  EXPECT_TRUE(log.Has(kTextTargetFailed, 2));
  DWORD flags = 0;
  EXPECT_TRUE(a.IsTargetMarked(0, flags));
  EXPECT_EQ(log.signals.back(), CdxSignalJobDone);
}

TEST_F(RunWriteTest, FailedTargetStaysMarkedAndTheNextIsWritten) {
  OpenDevices("");
  const CCdxTOC source = ReadSource(0);
  ASSERT_EQ(source.SessionTot(), 1u);
  std::vector<CCdxTOC> tocs(1);
  TargetArrangement a(tocs);
  Drop(a, PlaceKind::WavFiles, source, {0, 2});
  NameTargets(tocs);
  // The first target's source file is gone: its track fails without a
  // question; the second target is written all the same.
  tocs[0].SessionGet(0).TrackGet(0).m_medium.SetName((tmp / "gone.cue").c_str(), FALSE);
  // A target without tracks, as a forged project could hold, fails with its
  // own error.
  CCdxTOC empty;
  empty.m_title = "empty.wav";
  TargetFlags(empty) = kFlagMarked | kFlagWav;
  tocs.push_back(empty);
  int asked = 0;
  session.send = [&](UINT) { ++asked; };
  Run(tocs, a);
  EXPECT_EQ(asked, 0);
  DWORD flags = 0;
  EXPECT_TRUE(a.IsTargetMarked(0, flags));
  EXPECT_FALSE(a.IsTargetMarked(1, flags));
  EXPECT_TRUE(a.IsTargetMarked(2, flags));
  EXPECT_TRUE(log.Has(kTextTargetFailed, 2));
  EXPECT_TRUE(log.Has(kTextTargetUnreadable, 2));
  EXPECT_EQ(Pcm(out + "/" + static_cast<LPCSTR>(tocs[1].m_title)), Pcm(tmp / "ref03.wav"));
}

// A run the user ends while the writer asks for a missing disc (an abort, or
// the page clearing its run flag) fails the target under way and writes no
// further target: the later ones stay marked for the next start and are
// neither asked for nor reported as failed.
TEST_F(RunWriteTest, AnAbortOrStopEndsTheRunAtTheTargetUnderWay) {
  const DWORD d = OpenCdrom("CDROM-B");
  ASSERT_NE(d, 0xFFFFFFFFu);
  const CCdxTOC source = ReadSource(d);
  ASSERT_EQ(source.SessionTot(), 1u);
  drives->DriveNamed("R")->Eject();
  page.driveIdentities = [&] { return std::vector<DWORD>(d + 1, 0); };
  page.pauseMs = 1;
  struct Case {
    const char* what;
    bool abort;  // else the run flag is cleared
  } cases[] = {{"abort", true}, {"run flag cleared", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    log.events.clear();
    log.signals.clear();
    out = tmp / (c.abort ? "aborted" : "stopped");  // no file of the other run in the way
    std::vector<CCdxTOC> tocs(1);
    TargetArrangement a(tocs);
    Drop(a, PlaceKind::WavFiles, source, {0, 1, 2});
    NameTargets(tocs);
    ASSERT_EQ(tocs.size(), 3u);
    HANDLE abortEvent = ::CreateEvent(nullptr, TRUE, FALSE, nullptr);
    page.abort = abortEvent;
    int asked = 0;
    session.send = [&](UINT) {
      ++asked;
      if (c.abort) {
        ::SetEvent(abortEvent);
      } else {
        run = 0;
        page.answer = 1;
        ::SetEvent(session.question);
      }
    };
    Run(tocs, a);
    EXPECT_EQ(asked, 1);
    DWORD flags = 0;
    for (DWORD n = 0; n < 3; ++n) EXPECT_TRUE(a.IsTargetMarked(n, flags)) << n;
    EXPECT_EQ(std::count(log.events.begin(), log.events.end(), std::make_pair(DWORD{kTextTargetFailed}, DWORD{2})), 1)
        << log.Dump();
    ASSERT_FALSE(log.signals.empty());
    EXPECT_EQ(log.signals.back(), CdxSignalJobDone);
    page.abort = nullptr;
    ::CloseHandle(abortEvent);
  }
}

TEST_F(RunWriteTest, NamesFromOutsideTextStayInTheWorkingFolder) {
  OpenDevices("");
  const CCdxTOC source = ReadSource(0);
  ASSERT_EQ(source.SessionTot(), 1u);
  // The working folder is two levels below the temporary folder, so that a
  // name climbing out of it would land inside the temporary folder.
  out = tmp / "a/b/work";
  std::vector<CCdxTOC> tocs(1);
  TargetArrangement a(tocs);
  Drop(a, PlaceKind::WavFiles, source, {1, 1});
  tocs[0].m_title = "../../evil.wav";
  tocs[1].m_title = "sub\\..\\..\\evil2.wav";
  Run(tocs, a);
  EXPECT_FALSE(std::filesystem::exists(tmp / "evil.wav"));
  EXPECT_FALSE(std::filesystem::exists(tmp / "a/evil.wav"));
  EXPECT_FALSE(std::filesystem::exists(tmp / "a/b/evil2.wav"));
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::recursive_directory_iterator(tmp / "a"))
    if (e.is_regular_file()) names.push_back(e.path().string());
  ASSERT_EQ(names.size(), 2u);
  for (const std::string& n : names) {
    EXPECT_EQ(std::filesystem::path(n).parent_path(), std::filesystem::path(out)) << n;
    EXPECT_EQ(Pcm(n), Pcm(tmp / "ref02.wav"));
  }
}

TEST_F(RunWriteTest, SourceSearchEndsOnAbortStopOrAfterItsRounds) {
  OpenDevices("");
  struct Case {
    const char* what;
    bool abort, stop;
    int rounds;  // searches made
  } cases[] = {
      {"abort set", true, false, 0},
      {"run flag clear", false, true, 0},
      {"a drive that cannot be opened", false, false, 4},
  };
  for (const Case& c : cases) {
    HANDLE abortEvent = ::CreateEvent(nullptr, TRUE, c.abort ? TRUE : FALSE, nullptr);
    page.abort = abortEvent;
    page.sourceRounds = 4;
    page.pauseMs = 1;
    int searches = 0;
    // The disc is reported in a drive the manager does not have.
    page.driveIdentities = [&] {
      ++searches;
      std::vector<DWORD> ids(40, 0);
      ids[39] = 1234;
      return ids;
    };
    run = c.stop ? 0 : 1;
    session.run = &run;
    CAudioWriter writer(session, page);
    CCdxTrack entry;
    entry.m_medium.SetIndex(3, TRUE);
    entry.m_medium.SetState(1234);
    CCdxDeviceInfo device;
    int changed = 0;
    EXPECT_FALSE(writer.OpenSourceForTrack(&entry, device, &changed)) << c.what;
    EXPECT_EQ(searches, c.rounds) << c.what;
    EXPECT_EQ(writer.Reader(), nullptr) << c.what;
    ::CloseHandle(abortEvent);
  }
  page.abort = nullptr;
}

TEST_F(RunWriteTest, QuestionWaitEndsOnAbort) {
  OpenDevices("");
  HANDLE abortEvent = ::CreateEvent(nullptr, TRUE, FALSE, nullptr);
  page.abort = abortEvent;
  page.driveIdentities = [] { return std::vector<DWORD>{0}; };
  question = ::CreateEvent(nullptr, TRUE, FALSE, nullptr);
  session.question = question;
  run = 1;
  session.run = &run;
  // The page never answers; the close of the view sets the abort event.
  session.send = [&](UINT) { ::SetEvent(abortEvent); };
  CAudioWriter writer(session, page);
  CCdxTrack entry;
  entry.m_medium.SetIndex(0, TRUE);
  entry.m_medium.SetState(777);
  CCdxDeviceInfo device;
  int changed = 0;
  EXPECT_FALSE(writer.OpenSourceForTrack(&entry, device, &changed));
  EXPECT_EQ(changed, 1);
  ::CloseHandle(question);
  ::CloseHandle(abortEvent);
  page.abort = nullptr;
}

TEST(RunWritePaths, TargetPathKeepsEveryNameInTheFolder) {
  struct Case {
    const char* folder;
    const char* name;
    const char* path;
  } cases[] = {
      {"/out", "a.wav", "/out/a.wav"},
      {"/out/", "a.wav", "/out/a.wav"},
      {"/out", "../../evil.wav", "/out/_._.._evil.wav"},
      {"/out", "C:\\x\\evil.wav", "/out/C__x_evil.wav"},
      {"/out", "..", "/out/_."},
      {"/out", "", "/out/_"},
      {"/out", "a/b.mp3", "/out/a_b.mp3"},
  };
  for (const Case& c : cases) EXPECT_EQ(CAudioWriter::TargetPath(c.folder, c.name), c.path) << c.name;
}

TEST(RunWritePaths, CreateOutputFoldersMakesMissingPrefixesOnly) {
  qeltest::TempFolder tmp("qel-comprun-folders");
  const std::string file = tmp / "plain";
  std::ofstream(file) << "x";
  struct Case {
    std::string path;
    BOOL result;
    std::string made;  // a folder that exists afterwards
  } cases[] = {
      {tmp / "one/a.wav", TRUE, tmp / "one"},
      {tmp / "two/three/four/a.wav", TRUE, tmp / "two/three/four"},
      {tmp / "plain/a.wav", FALSE, ""},  // a file stands where a folder should be
      {tmp / "b.wav", TRUE, tmp.Path()},
  };
  const std::string cwd = std::filesystem::current_path().string();
  for (const Case& c : cases) {
    EXPECT_EQ(CAudioWriter::CreateOutputFolders(c.path), c.result) << c.path;
    if (!c.made.empty()) {
      EXPECT_TRUE(std::filesystem::is_directory(c.made)) << c.path;
    }
    // The file name itself is never made, and the current folder stays.
    EXPECT_FALSE(std::filesystem::is_directory(c.path)) << c.path;
    EXPECT_EQ(std::filesystem::current_path().string(), cwd);
  }
}

}  // namespace

namespace {

compilation::CWave* g_wave = nullptr;

LRESULT CALLBACK WaveProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message >= MM_WOM_OPEN && message <= MM_WOM_DONE && g_wave != nullptr &&
      !g_wave->OnWaveOut(message, reinterpret_cast<WAVEHDR*>(lParam)))
    return 0;
  return DefWindowProc(hwnd, message, wParam, lParam);
}

// Plays one track as the page's preview of a single track does, through the
// file sink `sink` of the wave-out layer and with the waveform's capture on,
// dispatching the player's messages as the page's thread does.
PreviewResult RunWriteTest::PlayOneTrack(const CCdxTrack& track, const std::string& sink,
                                         std::function<std::vector<DWORD>()> identities) {
  PreviewResult result;
  ScopedEnv file("QEL_WAVEOUT_FILE", sink);
  static const char* cls = [] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = WaveProc;
    wc.lpszClassName = "QelCompilationWave";
    RegisterClassA(&wc);
    return "QelCompilationWave";
  }();
  HWND window = CreateWindowExA(0, cls, "", 0, 0, 0, 1, 1, HWND_MESSAGE, nullptr, nullptr, nullptr);
  EXPECT_NE(window, nullptr);
  if (window == nullptr) return result;
  {
    CWave wave(window);
    g_wave = &wave;
    EXPECT_TRUE(wave.Player().SetFormatPreset(0));
    wave.Player().UseDefaultDevice();
    wave.SetCaptureSize(CaptureBufferBytes(track.m_size));

    std::array<std::vector<BYTE>, kRingBuffers> buffers;
    for (auto& b : buffers) b.assign(static_cast<size_t>(kBlocksPerBuffer) * kBlockBytes, 0);
    std::array<DWORD, kRingBuffers> fills{};
    std::mutex ring;
    session.buffers = &buffers;
    session.fills = &fills;
    session.ring = &ring;
    session.pageState = kStateTrackPreview;
    session.run = &run;
    session.preview = ::CreateEvent(nullptr, TRUE, FALSE, nullptr);
    session.viewWave = ::CreateEvent(nullptr, TRUE, FALSE, nullptr);
    session.viewSemaphore = ::CreateSemaphore(nullptr, kRingBuffers, kRingBuffers, nullptr);
    wave.Attach(&session);
    EXPECT_TRUE(wave.Player().OpenDevice());
    wave.m_playerOpen = TRUE;
    // The device's open message comes before the worker starts, as the
    // page's start command comes after it.
    for (MSG m; PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE);) DispatchMessageA(&m);

    PreviewPage preview;
    preview.source.devices = manager.get();
    preview.source.log = &log;
    preview.source.driveIdentities = std::move(identities);
    preview.wave = &wave;
    CCdxSession one;
    one.m_tracks.Add(track);
    preview.previewToc.m_sessions.Add(one);
    run = 1;
    std::atomic<bool> done{false};
    std::thread worker([&] {
      RunPreview(session, preview);
      done = true;
    });
    const auto end = std::chrono::steady_clock::now() + qeltest::kReadyLimit;
    MSG msg;
    while (!done && std::chrono::steady_clock::now() < end) {
      while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
      Sleep(1);
    }
    result.done = done.load();
    if (!done) {
      run = 0;
      ::SetEvent(session.preview);
    }
    worker.join();
    result.received = wave.m_received.load();
    result.playerOpen = wave.m_playerOpen != FALSE;
    result.capturing = wave.Capturing();
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    g_wave = nullptr;
    ::CloseHandle(session.preview);
    ::CloseHandle(session.viewWave);
    ::CloseHandle(session.viewSemaphore);
  }
  DestroyWindow(window);
  return result;
}

// The preview of one track through the file sink of the wave-out layer: the
// bytes played are the track's samples, and the capture buffer holds them.
TEST_F(RunWriteTest, PreviewOfTrackTwoPlaysItsSamples) {
  OpenDevices("");
  const CCdxTOC source = ReadSource(0);
  ASSERT_EQ(source.SessionTot(), 1u);
  const CCdxTrack& track = source.SessionGet(0).TrackGet(1);
  const std::string sink = tmp / "played.raw";
  const PreviewResult played = PlayOneTrack(track, sink);
  ASSERT_TRUE(played.done);
  EXPECT_EQ(played.received, track.m_size);
  // The player closed itself at the end of the track (its capture view
  // went with it).
  EXPECT_FALSE(played.playerOpen);
  EXPECT_FALSE(played.capturing);
  const std::string want = qeltest::Shell("sox " + tmp / "ref02.wav" + " -t raw - | md5sum");
  EXPECT_EQ(qeltest::Shell("md5sum < " + sink), want);
}

// A source slower than playback: one read of the disc takes half a second
// after playback has begun, the sink plays out every buffer read so far
// meanwhile and both of the player's headers wait for data. Both take up
// the track again when the read comes, and the player closes at its end.
TEST_F(RunWriteTest, PreviewOfASourceSlowerThanPlaybackPlaysToTheEnd) {
  const DWORD d = OpenCdrom("CDROM-S");
  ASSERT_NE(d, 0xFFFFFFFFu);
  const CCdxTOC source = ReadSource(d);
  ASSERT_EQ(source.SessionTot(), 1u);
  ASSERT_EQ(source.SessionGet(0).TrackTot(), 3u);
  // Track three (225 blocks) is read 16 blocks at a time and playback
  // begins once five buffers of two reads are filled: the twelfth read
  // comes after it.
  qelemu::Drive* drive = drives->DriveNamed("R");
  ASSERT_NE(drive, nullptr);
  qelemu::Fault slow;
  slow.opcode = 0xBE;
  slow.nth = 12;
  slow.delayMs = 500;
  drive->AddFault(slow);
  const CCdxTrack& track = source.SessionGet(0).TrackGet(2);
  const DWORD identity = static_cast<DWORD>(track.m_medium.GetState());
  const std::string sink = tmp / "played.raw";
  const PreviewResult played = PlayOneTrack(track, sink, [&] {
    std::vector<DWORD> ids(d + 1, 0);
    ids[d] = identity;
    return ids;
  });
  ASSERT_TRUE(played.done);
  EXPECT_EQ(played.received, track.m_size);
  EXPECT_FALSE(played.playerOpen);
  EXPECT_FALSE(played.capturing);
  // Every block was played once and in its place: the samples are the
  // disc's (away from the track's edges, which a track read on its own does
  // not read from the disc).
  std::ifstream in(sink, std::ios::binary), disc(tmp / "t2.raw", std::ios::binary);
  const std::string got{std::istreambuf_iterator<char>(in), {}}, want{std::istreambuf_iterator<char>(disc), {}};
  ASSERT_EQ(got.size(), static_cast<size_t>(track.m_size) * kBlockBytes);
  ASSERT_EQ(want.size(), got.size());
  constexpr size_t kEdge = 16 * kBlockBytes;
  EXPECT_TRUE(got.compare(kEdge, got.size() - 2 * kEdge, want, kEdge, got.size() - 2 * kEdge) == 0);
}

// Several tracks in a row (page state 1229): each is played to its end and
// the page's highlighted row follows.
TEST_F(RunWriteTest, PreviewOfSeveralTracksPlaysThemInTurn) {
  OpenDevices("");
  const CCdxTOC source = ReadSource(0);
  ASSERT_EQ(source.SessionTot(), 1u);
  const std::string sink = tmp / "played.raw";
  ScopedEnv file("QEL_WAVEOUT_FILE", sink);
  // The sink plays at the speed of a sound device: the player takes a track
  // as ended once it has played every block read so far, so a sink that
  // takes its buffers at once could overtake the reading worker.
  ScopedEnv paced("QEL_WAVEOUT_FILE_PACED", "1");
  static const char* cls = [] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = WaveProc;
    wc.lpszClassName = "QelCompilationWaves";
    RegisterClassA(&wc);
    return "QelCompilationWaves";
  }();
  HWND window = CreateWindowExA(0, cls, "", 0, 0, 0, 1, 1, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  int highlighted = 0;
  {
    CWave wave(window);
    g_wave = &wave;
    wave.m_captureFlag = 0;  // several tracks: no waveform
    ASSERT_TRUE(wave.Player().SetFormatPreset(0));
    std::array<std::vector<BYTE>, kRingBuffers> buffers;
    for (auto& b : buffers) b.assign(static_cast<size_t>(kBlocksPerBuffer) * kBlockBytes, 0);
    std::array<DWORD, kRingBuffers> fills{};
    std::mutex ring;
    session.buffers = &buffers;
    session.fills = &fills;
    session.ring = &ring;
    session.pageState = kStateDiscPreview;
    session.run = &run;
    session.preview = ::CreateEvent(nullptr, TRUE, FALSE, nullptr);
    session.viewSemaphore = ::CreateSemaphore(nullptr, kRingBuffers, kRingBuffers, nullptr);
    wave.Attach(&session);
    ASSERT_TRUE(wave.Player().OpenDevice());
    wave.m_playerOpen = TRUE;
    // The device's open message comes before the worker starts, as the
    // page's start command comes after it.
    for (MSG m; PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE);) DispatchMessageA(&m);

    PreviewPage preview;
    preview.source.devices = manager.get();
    preview.source.log = &log;
    preview.wave = &wave;
    preview.highlightNext = [&] { ++highlighted; };
    CCdxSession two;
    two.m_tracks.Add(source.SessionGet(0).TrackGet(0));
    two.m_tracks.Add(source.SessionGet(0).TrackGet(1));
    preview.previewToc.m_sessions.Add(two);
    run = 1;
    std::atomic<bool> done{false};
    std::thread worker([&] {
      RunPreview(session, preview);
      done = true;
    });
    const auto end = std::chrono::steady_clock::now() + qeltest::kReadyLimit;
    MSG msg;
    while (!done && std::chrono::steady_clock::now() < end) {
      while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
      Sleep(1);
    }
    if (!done) {
      run = 0;
      ::SetEvent(session.preview);
    }
    worker.join();
    ASSERT_TRUE(done.load());
    EXPECT_EQ(preview.position.load(), 1u);
    wave.Player().Close();
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    g_wave = nullptr;
    ::CloseHandle(session.preview);
    ::CloseHandle(session.viewSemaphore);
  }
  DestroyWindow(window);
  EXPECT_EQ(highlighted, 1);
  // The first track of the source brings its pause of silence before its
  // samples.
  const DWORD pause = source.SessionGet(0).TrackGet(0).m_size - kTrackBlocks[0];
  EXPECT_EQ(pause, 150u);
  const std::string want = qeltest::Shell("(head -c " + std::to_string(pause * kBlockBytes) + " /dev/zero; sox " +
                                          tmp / "ref01.wav" + " -t raw -; sox " + tmp / "ref02.wav" +
                                          " -t raw -) | md5sum");
  EXPECT_EQ(qeltest::Shell("md5sum < " + sink), want) << qeltest::Shell("stat -c %s " + sink);
}

TEST(WaveCapture, BlocksPastTheMappingAreNotCopied) {
  struct Case {
    size_t captureBlocks;
    DWORD blocks, at;
    size_t copied;  // bytes that reach the buffer
  } cases[] = {
      {4, 2, 0, 2 * kBlockBytes},
      {4, 2, 3, 1 * kBlockBytes},  // the last block fits, the next does not
      {4, 2, 4, 0},
      {4, 16, 1000, 0},
  };
  for (const Case& c : cases) {
    CWave wave(nullptr);
    wave.SetCaptureSize(c.captureBlocks * kBlockBytes);
    ASSERT_TRUE(wave.OnWaveOut(MM_WOM_OPEN, nullptr));
    ASSERT_TRUE(wave.Capturing());
    std::vector<BYTE> data(static_cast<size_t>(c.blocks) * kBlockBytes, 0x5A);
    wave.CaptureBlocks(data.data(), c.blocks, c.at);
    const size_t set = static_cast<size_t>(std::count(wave.Capture(), wave.Capture() + wave.CaptureBytes(), 0x5A));
    EXPECT_EQ(set, c.copied) << c.at;
    wave.OnWaveOut(MM_WOM_CLOSE, nullptr);
  }
}

}  // namespace

namespace {

// A start of the page runs the writing worker through the seam: the worker
// writes the marked target on its own thread and the page learns of its end
// by command 1725.
TEST_F(RunWriteTest, PageStartRunsTheWorkerThroughTheSeam) {
  OpenDevices("");
  const CCdxTOC source = ReadSource(0);
  ASSERT_EQ(source.SessionTot(), 1u);
  CMivoDoc doc;
  doc.m_tocList.resize(1);
  TargetArrangement a(doc.m_tocList);
  Drop(a, PlaceKind::WavFiles, source, {2});
  NameTargets(doc.m_tocList);
  page.isMarked = [&a](DWORD n, DWORD& flags) { return a.IsTargetMarked(n, flags); };
  page.markWritten = [&a](DWORD n) { a.MarkTarget(n, 2); };
  Workers() = {};
  Workers().runWrite = WriteWorker(page);

  std::mutex lock;
  std::condition_variable posted;
  std::vector<UINT> commands;
  int jobDone = 0;
  PageRun run(
      doc,
      [&](UINT c) {
        std::lock_guard<std::mutex> hold(lock);
        commands.push_back(c);
        posted.notify_all();
      },
      [](UINT) {}, [&] { ++jobDone; });
  ASSERT_TRUE(run.RequestWrite(out));
  ASSERT_TRUE(run.Start(0, out));
  {
    std::unique_lock<std::mutex> hold(lock);
    ASSERT_TRUE(posted.wait_for(hold, std::chrono::seconds(30), [&] {
      return std::find(commands.begin(), commands.end(), kCmdThreadEnded) != commands.end();
    }));
  }
  run.ThreadEnded();
  Workers() = {};
  EXPECT_EQ(jobDone, 1);
  EXPECT_EQ(run.State(), kStateIdleAfterWrite);
  DWORD flags = 0;
  EXPECT_FALSE(a.IsTargetMarked(0, flags));
  EXPECT_EQ(Pcm(out + "/" + static_cast<LPCSTR>(doc.m_tocList[0].m_title)), Pcm(tmp / "ref03.wav"));
}

}  // namespace

// A track of 3:58 (17,850 blocks) read in the worker's steps of 16 blocks
// into the buffer that whole minutes plus one give it (4 x 10 MiB, 40,160
// bytes short of the track): the buffer takes the track's first bytes up to
// its end and nothing is written past it.
TEST(WaveCapture, ALongTrackFillsItsBufferAndNoMore) {
  constexpr DWORD kTrack = (3 * 60 + 58) * 75;
  constexpr size_t kBuffer = 4u * 10485760u;
  ASSERT_LT(kBuffer, static_cast<size_t>(kTrack) * kBlockBytes);
  CWave wave(nullptr);
  wave.SetCaptureSize(kBuffer);
  ASSERT_TRUE(wave.OnWaveOut(MM_WOM_OPEN, nullptr));
  ASSERT_TRUE(wave.Capturing());
  std::vector<BYTE> read(16 * kBlockBytes);
  for (DWORD at = 0; at < kTrack; at += 16) {
    const DWORD n = std::min<DWORD>(16, kTrack - at);
    for (DWORD b = 0; b < n; ++b)
      std::fill_n(read.data() + b * kBlockBytes, kBlockBytes, static_cast<BYTE>((at + b) % 251));
    wave.CaptureBlocks(read.data(), n, at);
  }
  ASSERT_EQ(wave.CaptureBytes(), kBuffer);
  size_t wrong = 0;
  for (size_t i = 0; i < kBuffer; ++i) wrong += wave.Capture()[i] != static_cast<BYTE>((i / kBlockBytes) % 251);
  EXPECT_EQ(wrong, 0u);
  wave.OnWaveOut(MM_WOM_CLOSE, nullptr);
}
