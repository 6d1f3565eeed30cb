// The compilation view as the program makes it (its workers and preview
// pane installed), offscreen, over an emulated CD-ROM holding three sine
// tracks: the disc dragged onto the WAV row and the new-disc row, written by
// the start button's signal, and the tracks played into the wave file sink.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <thread>

#include "compilation/compilation_view.h"
#include "compilation/page_commands.h"
#include "compilation/wave_view.h"
#include "page_fixture.h"
#include "masteringviews/properties/compilation_dialogs.h"
#include "win32/sysinfo.h"
#include "core/async_log.h"
#include "core/startup.h"
#include "devices/device_mgr.h"
#include "devices/image_recorder.h"
#include "emudrive.h"
#include "qeltest/peer_tool.h"
#include "qeltest/scoped_env.h"
#include "qeltest/temp_folder.h"
#include "shell/mivo_doc.h"
#include "shell/project_types.h"
#include "ui/menu.h"
#include "ui/testkit/input.h"
#include "ui/testkit/uitest.h"

using namespace compilation;
using qeltest::ScopedEnv;

namespace {

constexpr DWORD kToneBlocks[3] = {75, 150, 225};  // 1, 2 and 3 seconds
constexpr DWORD kGapBlocks = 150;                 // silence before tracks 2 and 3
// The tracks as the drive's table of contents has them.
constexpr DWORD kTocBlocks[3] = {75 + kGapBlocks, 150 + kGapBlocks, 225};

bool PumpUntil(const std::function<bool()>& done, int seconds = 60) {
  for (int i = 0; i < seconds * 200 && !done(); ++i) {
    qeluitest::Pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

// The middle of the row, scrolled into view (the tree's client
// co-ordinates).
POINT Centre(COXTreeCtrl& tree, HTREEITEM row) {
  tree.EnsureVisible(row);
  RECT r{};
  tree.GetItemRect(row, &r);
  return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

// A user's drag of a source row onto a row of the target tree. The page
// holds the capture while it drags: the moves and the release go to it.
void DragRow(CDoc6SD& page, HTREEITEM from, HTREEITEM onto) {
  COXTreeCtrl& src = page.SourceTree();
  src.SelectItem(from);
  const POINT start = Centre(src, from);
  qeluitest::MousePress(src.m_hWnd, start);
  qeluitest::MouseMove(src.m_hWnd, POINT{start.x + 30, start.y}, qeluitest::kLeftButton);
  ASSERT_TRUE(page.Dragging());
  const POINT end = Centre(page.TargetTree(), onto);
  qeluitest::MouseMove(page.TargetTree().m_hWnd, end, qeluitest::kLeftButton);
  EXPECT_TRUE(page.DropAllowedNow());
  qeluitest::MouseRelease(page.TargetTree().m_hWnd, end);
}

HTREEITEM NthRoot(COXTreeCtrl& tree, int n) {
  HTREEITEM i = tree.GetRootItem();
  while (i && n-- > 0) i = tree.GetNextSiblingItem(i);
  return i;
}

class PageFlow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    qeluitest::Init();
    qeluitest::UseProgramModule();
  }
  void SetUp() override {
    if (!qeltest::ToolInstalled("sox") || !qeltest::ToolInstalled("bchunk") || !qeltest::ToolInstalled("soxi"))
      GTEST_SKIP() << "sox, soxi or bchunk is not installed";
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    env.emplace_back(new ScopedEnv("QEL_REGISTRY_DIR", tmp / "registry"));
    env.emplace_back(new ScopedEnv("HOME", tmp.Path()));
    env.emplace_back(new ScopedEnv("XDG_CONFIG_HOME", tmp / "config"));
    env.emplace_back(
        new ScopedEnv("QEL_OBJECT_NAMESPACE", "qelpageflow-" + name + "-" + std::to_string(getpid()) + "-"));
    if (const char* keep = std::getenv("QEL_TEST_OUTPUT_DIR")) {
      out = std::string(keep) + "/" + name;
      std::filesystem::remove_all(out);
    } else {
      out = tmp / "out";
    }
    std::filesystem::create_directories(out);
    for (int i = 0; i < kProjectTypeRows - 1; ++i)
      if (ViewTypeTable[i].nCode == 154) typeIndex = ViewTypeTable[i].nTypeIndex;
    InstallCompilationRun();
    MakeDisc();
  }
  void TearDown() override {
    Close();
    PreviewPane() = nullptr;
    Workers() = WorkerSeam{};
    CompilationDevices() = nullptr;
    manager.reset();
    unsetenv("QEL_EMULATED_DRIVES");
    CdxSetDatabasePath(nullptr);
  }
  void Close() {
    if (view) view->DestroyWindow();
    view.reset();
    if (host.GetSafeHwnd()) host.DestroyWindow();
    if (doc) {
      delete doc->m_log;
      doc->m_log = nullptr;
      if (doc->m_abortEvent) ::CloseHandle(doc->m_abortEvent);
      doc->m_abortEvent = nullptr;
    }
    doc.reset();
  }

  // Three tones in one BIN; tracks 2 and 3 have two seconds of silence
  // before them (their index 0), as a pressed disc has.
  void MakeDisc() {
    std::string cat = "cat";
    const std::string gap = tmp / "gap.raw";
    std::ofstream(gap, std::ios::binary) << std::string(kGapBlocks * 2352, '\0');
    for (int i = 0; i < 3; ++i) {
      const std::string raw = tmp / ("t" + std::to_string(i) + ".raw");
      ASSERT_TRUE(qeltest::RunTool("sox -n -r 44100 -c 2 -b 16 -e signed -L -t raw " + raw + " synth " +
                                   std::to_string(kToneBlocks[i] / 75.0) + " sine " + std::to_string(440 + 220 * i) +
                                   " vol 0.5")
                      .Ok());
      cat += (i > 0 ? " " + gap : "") + " " + raw;
    }
    ASSERT_TRUE(qeltest::RunTool(cat + " > " + tmp / "audio.bin").Ok());
    cue = tmp / "audio.cue";
    std::ofstream(cue) << "FILE \"audio.bin\" BINARY\n"
                          "  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                          "  TRACK 02 AUDIO\n    INDEX 00 00:01:00\n    INDEX 01 00:03:00\n"
                          "  TRACK 03 AUDIO\n    INDEX 00 00:05:00\n    INDEX 01 00:07:00\n";
    // A drive's table of contents gives where each track's index 1
    // starts: read without index points, a track runs up to the next
    // one's index 1 (the silence before a track ends the one before it).
    std::ofstream(tmp / "toc.cue") << "FILE \"audio.bin\" BINARY\n"
                                      "  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                                      "  TRACK 02 AUDIO\n    INDEX 01 00:03:00\n"
                                      "  TRACK 03 AUDIO\n    INDEX 01 00:07:00\n";
    ASSERT_TRUE(qeltest::RunTool("cd " + tmp.Path() + " && bchunk -w audio.bin toc.cue ref").Ok());
  }

  void Drives(const std::string& medium = {}) {
    CdxSetDatabasePath((std::string(QEL_OUT_DIR) + "/qel.inf").c_str());
    const std::string description = tmp / "drives.ini";
    std::ofstream(description) << "[R]\nVendor=QELEMU\nProduct=CDROM-F\nKind=CD-ROM\nMedium=" +
                                      (medium.empty() ? cue : medium) + "\n";
    setenv("QEL_EMULATED_DRIVES", description.c_str(), 1);
    bus = qelemu::Bus::Open(description);
    BOOL ok = FALSE;
    manager = std::make_unique<CCdxDeviceMgr>(ok, 10000, &managerLog, 0, 0);
    ASSERT_TRUE(ok);
    CompilationDevices() = [this] { return manager.get(); };
  }

  // The view on a new document; `before` fills the document first, as a
  // project opened from a file comes.
  CDoc6View* Open(const std::function<void(CMivoDoc&)>& before = nullptr) {
    EXPECT_TRUE(host.CreateEx(0, "QelWindow", "", WS_POPUP | WS_VISIBLE, RECT{0, 0, 900, 800}, nullptr, 0));
    doc = std::make_unique<CMivoDoc>();
    doc->m_typeIndex = typeIndex;
    doc->m_cdCapacity = 449700;
    doc->m_workFolder = out.c_str();
    doc->m_abortEvent = ::CreateEvent(nullptr, TRUE, FALSE, nullptr);
    if (before) before(*doc);
    view = std::make_unique<CDoc6View>();
    EXPECT_TRUE(view->CreateEx(0, "QelWindow", "", WS_CHILD | WS_VISIBLE, RECT{0, 0, 900, 800}, &host, 0xE900));
    view->StatPane().SetSettingsSource([] {
      CStatPane::LogSettings s;
      s.logFilter = 0;
      return s;
    });
    doc->AddView(view.get());
    doc->m_log = new CCdxAsyncLog(view->GetSafeHwnd(), GetCurrentThreadId(), AfxGetResourceHandle());
    view->OnInitialUpdate();
    qeluitest::Pump();
    return view.get();
  }

  // The page scans the drive (the first look meets its power-on attention)
  // and shows the disc below the drive's row.
  HTREEITEM ScannedDisc(CDoc6SD& page) {
    HTREEITEM disc = nullptr;
    PumpUntil(
        [&] {
          page.ScanDrives();
          HTREEITEM drive = NthRoot(page.SourceTree(), 1);
          disc = drive ? page.SourceTree().GetChildItem(drive) : nullptr;
          return disc != nullptr;
        },
        10);
    return disc;
  }

  // The project opened over the emulated disc, which the user dragged onto
  // fixed row `fixedRow` (0 = a new disc, 2 = the WAV row); null when the
  // disc did not show or did not make `targets` targets.
  CDoc6SD* WithDiscDraggedOnto(size_t fixedRow, size_t targets) {
    Drives();
    if (HasFatalFailure()) return nullptr;
    CDoc6SD& page = *Open()->Sheet().Page();
    HTREEITEM disc = ScannedDisc(page);
    EXPECT_NE(disc, nullptr);
    if (disc == nullptr) return nullptr;
    DragRow(page, disc, page.FixedRows()[fixedRow]);
    EXPECT_EQ(doc->m_tocList.size(), targets);
    return doc->m_tocList.size() == targets ? &page : nullptr;
  }

  bool Has(DWORD id) const {
    for (const SCdxEvent& e : doc->m_events)
      if (e.dwMessageId == id) return true;
    return false;
  }
  std::string EventList() const {
    std::string s;
    for (const SCdxEvent& e : doc->m_events) s += std::to_string(e.dwMessageId) + "/" + std::to_string(e.dwType) + " ";
    return s;
  }
  static std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::string Raw(const std::string& wav) {
    return qeltest::Shell("sox " + qeltest::ShellQuote(wav) + " -t raw - | md5sum");
  }

  qeltest::TempFolder tmp{"qel-pageflow"};
  std::vector<std::unique_ptr<ScopedEnv>> env;
  std::string out, cue;
  int typeIndex = -1;
  qelemu::Bus* bus = nullptr;
  CCdxLog managerLog;
  std::unique_ptr<CCdxDeviceMgr> manager;
  CWnd host;
  std::unique_ptr<CMivoDoc> doc;
  std::unique_ptr<CDoc6View> view;
};

}  // namespace

TEST_F(PageFlow, DiscDraggedToWavFilesAndANewDiscIsWrittenByTheStartButton) {
  Drives();
  CDoc6View* v = Open();
  CDoc6SD& page = *v->Sheet().Page();
  // The program's preview pane is the wave dialog.
  ASSERT_NE(dynamic_cast<CWave*>(v->Preview()), nullptr);
  HTREEITEM disc = ScannedDisc(page);
  ASSERT_NE(disc, nullptr);
  DragRow(page, disc, page.FixedRows()[2]);               // the WAV row
  DragRow(page, ScannedDisc(page), page.FixedRows()[0]);  // a new disc
  ASSERT_EQ(doc->m_tocList.size(), 4u);

  page.RefreshSources();  // the working folder from the advanced page
  view->SendMessage(WM_CDXLOG_SIGNAL, CdxSignalStartJob, 0);
  ASSERT_TRUE(PumpUntil([&] { return doc->m_jobRunning == 0 && !page.Run()->Busy(); }, 60))
      << EventList() << " state " << page.State();
  EXPECT_EQ(page.State(), kStateIdleAfterWrite);
  EXPECT_FALSE(Has(kTextTargetFailed)) << EventList();
  // Every target was written: none is marked any more, and the rows show it.
  for (DWORD n = 0; n < doc->m_tocList.size(); ++n)
    EXPECT_EQ(TargetFlags(doc->m_tocList[n]) & kFlagMarked, 0u) << "target " << n;

  std::vector<std::string> wavs, images;
  for (const auto& e : std::filesystem::directory_iterator(out)) {
    if (e.path().extension() == ".wav") wavs.push_back(e.path());
    else images.push_back(e.path());
  }
  std::sort(wavs.begin(), wavs.end());
  ASSERT_EQ(wavs.size(), 3u);
  for (size_t n = 0; n < 3; ++n) {
    const std::string q = qeltest::ShellQuote(wavs[n]);
    EXPECT_EQ(qeltest::Shell("soxi -r " + q), "44100\n");
    EXPECT_EQ(qeltest::Shell("soxi -c " + q), "2\n");
    EXPECT_EQ(qeltest::Shell("soxi -b " + q), "16\n");
    EXPECT_EQ(qeltest::Shell("soxi -s " + q), std::to_string(kTocBlocks[n] * 588) + "\n");
    const std::string ref = tmp / ("ref0" + std::to_string(n + 1) + ".wav");
    const qeltest::ToolRun same = qeltest::RunTool(
        "bash -c " + qeltest::ShellQuote("cmp <(sox " + q + " -t raw -) <(sox " + ref + " -t raw -)") + " 2>&1");
    EXPECT_TRUE(same.Ok()) << wavs[n] << ": " << same.output;
  }

  // The image target read back holds the disc's three audio tracks.
  ASSERT_FALSE(images.empty());
  const std::string image = out + "/" + static_cast<LPCSTR>(doc->m_tocList[0].m_title);
  ASSERT_TRUE(std::filesystem::exists(image)) << image;
  CCdxLog log;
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
    EXPECT_EQ(back.SessionGet(0).TrackGet(t).m_size, doc->m_tocList[0].SessionGet(0).TrackGet(t).m_size) << t;
  }
  static_cast<CCdxCDReader&>(reader).MediumRelease(static_cast<LONG>(0));
}

// A target track loaded into the preview (command 1974) plays at once
// through the wave dialog into the file sink; the page is back in the
// loaded state when it ends.
TEST_F(PageFlow, TargetTrackLoadedIntoThePreviewPlaysItsSamples) {
  const std::string sink = tmp / "played.raw";
  ScopedEnv file("QEL_WAVEOUT_FILE", sink);
  // The sink takes the samples at a sound device's speed: the player ends a
  // track once it has played what was read, so a sink that took them at
  // once could overtake a slow reader.
  ScopedEnv paced("QEL_WAVEOUT_FILE_PACED", "1");
  CDoc6SD* opened = WithDiscDraggedOnto(0, 1);
  ASSERT_NE(opened, nullptr);
  CDoc6SD& page = *opened;
  COXTreeCtrl& tree = page.TargetTree();
  HTREEITEM session = tree.GetChildItem(tree.GetRootItem());
  HTREEITEM second = tree.GetNextSiblingItem(tree.GetChildItem(session));
  ASSERT_NE(second, nullptr);
  tree.SelectItem(second);
  bool ran = false;
  page.SendMessage(WM_COMMAND, kCmdLoadTargetPreview, 0);
  EXPECT_EQ(page.State(), kStateTrackLoaded);
  ASSERT_TRUE(PumpUntil([&] {
    ran = ran || page.Run()->Busy();
    return ran && !page.Run()->Busy();
  }));
  EXPECT_EQ(page.State(), kStateTrackLoaded);
  // The run's end reaches the view as a posted job-done signal, which clears
  // the job-running word when the view takes it.
  EXPECT_TRUE(PumpUntil([&] { return doc->m_jobRunning == 0; }));
  EXPECT_EQ(qeltest::Shell("md5sum < " + sink), Raw(tmp / "ref02.wav"));
}

// Row properties, chosen from the row's context menu: the dialog edits a
// copy of the target's TOC, which replaces the document's only when the
// dialog ends with OK.
TEST_F(PageFlow, RowPropertiesChangeTheTrackOnlyOnOk) {
  CDoc6SD* opened = WithDiscDraggedOnto(0, 1);
  ASSERT_NE(opened, nullptr);
  CDoc6SD& page = *opened;
  for (const bool ok : {false, true}) {
    SCOPED_TRACE(ok ? "OK" : "Cancel");
    COXTreeCtrl& tree = page.TargetTree();
    HTREEITEM second = tree.GetNextSiblingItem(tree.GetChildItem(tree.GetChildItem(tree.GetRootItem())));
    ASSERT_NE(second, nullptr);
    tree.SelectItem(second);
    int shown = 0;
    qelui::SetDialogHook([&](CWnd* w) {
      auto* d = dynamic_cast<CPropAudio*>(w);
      if (!d) return;
      ++shown;
      qeluitest::Type(&d->m_propSheet.m_title, 7174, "USABC1234567");
      qeluitest::Click(d, ok ? IDOK : IDCANCEL);
    });
    int menus = 0;
    qelui::SetMenuTrackHook([&](HMENU) {
      ++menus;
      return kCmdRowProperties;
    });
    comptest::ClickRow(tree, second, qeluitest::kRightButton);
    qelui::SetMenuTrackHook(nullptr);
    qelui::SetDialogHook(nullptr);
    EXPECT_EQ(menus, 1);
    EXPECT_EQ(shown, 1);
    const CCdxTrack& t = doc->m_tocList[0].SessionGet(0).TrackGet(1);
    EXPECT_EQ(t.m_isrcValid, ok ? 1u : 0u);
    EXPECT_EQ(std::memcmp(t.m_isrc, "USABC1234567", 12) == 0, ok);
  }
}

// Disc and track properties opened as a user opens them: a right click on
// the row, Properties in its menu. The dialog stands centred over the
// program's window (not at the screen's corner) and is the clicked row's.
TEST_F(PageFlow, RowPropertiesOpenOverTheWindowForTheClickedRow) {
  CDoc6SD* opened = WithDiscDraggedOnto(0, 1);
  ASSERT_NE(opened, nullptr);
  CDoc6SD& page = *opened;
  COXTreeCtrl& tree = page.TargetTree();
  // The rows as the tree shows them at the click (a closed dialog has the
  // page fill the tree again).
  auto disc = [&] { return tree.GetRootItem(); };
  auto second = [&] { return tree.GetNextSiblingItem(tree.GetChildItem(tree.GetChildItem(disc()))); };
  ASSERT_NE(second(), nullptr);
  const struct {
    const char* what;
    std::function<HTREEITEM()> row;
    int kind;
    DWORD track;
  } cases[] = {{"track", second, CPropAudio::kTrackRow, 1}, {"disc", disc, CPropAudio::kTargetRow, 0}};
  CWnd* window = CWnd::FromHandle(::GetAncestor(page.m_hWnd, GA_ROOT));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int shown = 0;
    RECT at{}, over{};
    int kind = -1;
    DWORD track = 99;
    qelui::SetDialogHook([&](CWnd* w) {
      auto* d = dynamic_cast<CPropAudio*>(w);
      if (!d) return;
      ++shown;
      d->GetWindowRect(&at);
      window->GetWindowRect(&over);
      kind = d->m_rowKind;
      track = d->m_track;
      qeluitest::Click(d, IDCANCEL);
    });
    int menus = 0;
    qelui::SetMenuTrackHook([&](HMENU) {
      ++menus;
      return kCmdRowProperties;
    });
    comptest::ClickRow(tree, c.row(), qeluitest::kRightButton);
    qelui::SetMenuTrackHook(nullptr);
    qelui::SetDialogHook(nullptr);
    EXPECT_EQ(menus, 1) << "no menu on the row";
    ASSERT_EQ(shown, 1);
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(track, c.track);
    const POINT a = qeluitest::MiddleOf(at), o = qeluitest::MiddleOf(over);
    EXPECT_LE(std::abs(a.x - o.x) + std::abs(a.y - o.y), 4)
        << "the dialog at " << at.left << ", " << at.top << " (" << at.right - at.left << " x " << at.bottom - at.top
        << "), the window at " << over.left << ", " << over.top << " (" << over.right - over.left << " x "
        << over.bottom - over.top << ")";
  }
}

// The tray command ejects the selected drive's disc; with Ctrl held it
// closes the tray again.
SHORT CtrlHeld(int key) { return key == VK_CONTROL ? static_cast<SHORT>(0x8000) : 0; }

TEST_F(PageFlow, TrayCommandEjectsAndWithCtrlLoads) {
  Drives();
  CDoc6View* v = Open();
  CDoc6SD& page = *v->Sheet().Page();
  ASSERT_NE(ScannedDisc(page), nullptr);
  qelemu::Drive* drive = bus->DriveNamed("R");
  ASSERT_NE(drive->Medium(), nullptr);
  page.SourceTree().SelectItem(NthRoot(page.SourceTree(), 1));
  page.SendMessage(WM_COMMAND, kCmdTray, 0);
  EXPECT_EQ(drive->Medium(), nullptr);
  const win32::AsyncKeyStateSource before = win32::SetAsyncKeyStateSource(&CtrlHeld);
  page.SendMessage(WM_COMMAND, kCmdTray, 0);
  win32::SetAsyncKeyStateSource(before);
  EXPECT_NE(drive->Medium(), nullptr);
}

// A double click on a drive row with nothing below it reads its disc.
TEST_F(PageFlow, DoubleClickOnAnEmptyDriveRowReadsItsDisc) {
  Drives();
  qelemu::Drive* drive = bus->DriveNamed("R");
  std::shared_ptr<qelemu::Disc> disc = drive->Medium();
  drive->Load(nullptr);
  CDoc6View* v = Open();
  CDoc6SD& page = *v->Sheet().Page();
  page.ScanDrives();
  COXTreeCtrl& src = page.SourceTree();
  ASSERT_NE(NthRoot(src, 1), nullptr);
  ASSERT_EQ(src.GetChildItem(NthRoot(src, 1)), nullptr);
  drive->Load(disc);
  // The first look may meet the drive's attention after the new disc.
  EXPECT_TRUE(PumpUntil(
      [&] {
        HTREEITEM row = NthRoot(src, 1);
        src.SelectItem(row);
        NMHDR hdr{src.GetSafeHwnd(), 7104, static_cast<UINT>(NM_DBLCLK)};
        page.SendMessage(WM_NOTIFY, 7104, reinterpret_cast<LPARAM>(&hdr));
        return src.GetChildItem(NthRoot(src, 1)) != nullptr;
      },
      10));
}

// A project opened from a file: its TOC list is shown as it is, and what
// the page cannot address (more targets, sessions, tracks or indexes than
// its row records hold) is left out with an error event instead of rows
// that would name the wrong tracks.
TEST_F(PageFlow, OpenedProjectsShowTheirTargetsAndForgedListsAreCut) {
  auto track = [](DWORD mode, DWORD size, DWORD indexes = 1) {
    CCdxTrack t;
    t.m_mode = mode;
    t.m_size = t.m_length = size;
    for (DWORD i = 0; i < indexes; ++i) t.m_indexes.Add(size / indexes);
    return t;
  };
  auto disc = [&](std::vector<DWORD> tracksPerSession, DWORD flags) {
    CCdxTOC toc;
    for (DWORD count : tracksPerSession) {
      CCdxSession s;
      for (DWORD i = 0; i < count; ++i) s.m_tracks.Add(track(0, 300));
      toc.m_sessions.Add(s);
    }
    TargetFlags(toc) = flags;
    return toc;
  };
  struct Case {
    const char* what;
    std::function<std::vector<CCdxTOC>()> list;
    size_t targets;  // TOCs kept
    int rootRows;    // rows above the fixed rows
    bool cut;        // the error event
  } cases[] = {
      {"one TOC without sessions", [&] { return std::vector<CCdxTOC>(1); }, 1, 0, false},
      {"a disc and a WAV file",
       [&] {
         return std::vector<CCdxTOC>{disc({3}, kFlagMarked), disc({1}, kFlagWav)};
       },
       2, 2, false},
      // Kept (the list is never empty) but not a target the tree shows.
      {"a file target without sessions", [&] { return std::vector<CCdxTOC>{disc({}, kFlagWav)}; }, 1, 0, false},
      {"140 targets", [&] { return std::vector<CCdxTOC>(140, disc({1}, 0)); }, 127, 127, true},
      {"70 sessions", [&] { return std::vector<CCdxTOC>{disc(std::vector<DWORD>(70, 1), 0)}; }, 1, 1, true},
      {"a session of 130 tracks", [&] { return std::vector<CCdxTOC>{disc({130}, 0)}; }, 1, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<CCdxTOC> list = c.list();
    CDoc6View* v = Open([&](CMivoDoc& d) { d.m_tocList = list; });
    CDoc6SD& page = *v->Sheet().Page();
    ASSERT_EQ(doc->m_tocList.size(), c.targets);
    int roots = 0;
    for (HTREEITEM r = page.TargetTree().GetRootItem(); r; r = page.TargetTree().GetNextSiblingItem(r)) ++roots;
    EXPECT_EQ(roots - 2, c.rootRows);  // the new-disc row and the files group follow
    for (const CCdxTOC& toc : doc->m_tocList) {
      EXPECT_LE(toc.SessionTot(), 63u);
      for (DWORD s = 0; s < toc.SessionTot(); ++s) EXPECT_LE(toc.SessionGet(s).TrackTot(), 99u);
    }
    PumpUntil([&] { return Has(kTextProjectCut); }, c.cut ? 60 : 0);
    EXPECT_EQ(Has(kTextProjectCut), c.cut);
    Close();
  }
}
// Next and previous during a disc preview, pressed as the user does (the
// view's commands) into the paced file sink. Presses within the delay step
// the position at once and the worker reads only the track they settle on;
// next at the last track and previous at the first do nothing; presses made
// right after the start, before the worker has read anything, count too.
TEST_F(PageFlow, NextAndPreviousDuringADiscPreviewPlayOnlyTheTrackReached) {
  struct Case {
    const char* name;
    bool beforeFirstRead;   // pressed at once after the start command
    const char* presses;    // n = next, p = previous
    DWORD position;         // where the presses settle
    std::vector<int> then;  // target tracks played after the first one's start
  };
  const Case cases[] = {
      {"three nexts", false, "nnn", 3, {3}},
      {"three nexts and a previous", false, "nnnp", 2, {2, 3}},
      {"before the first read, past the last", true, "pnnnnn", 3, {3}},
  };
  const std::string sink = tmp / "played.raw";
  ScopedEnv file("QEL_WAVEOUT_FILE", sink);
  ScopedEnv paced("QEL_WAVEOUT_FILE_PACED", "1");
  CDoc6SD* opened = WithDiscDraggedOnto(0, 1);
  ASSERT_NE(opened, nullptr);
  CDoc6SD& page = *opened;
  CDoc6View* v = view.get();
  // The target plays tracks 1, 2, 2 and 3 of the disc.
  CCdxSession& tracks = doc->m_tocList[0].SessionGet(0);
  ASSERT_EQ(tracks.TrackTot(), 3u);
  CCdxTrack again = tracks.TrackGet(1);
  tracks.m_tracks.InsertAt(2, again);
  page.RebuildTargetTree();
  COXTreeCtrl& tree = page.TargetTree();
  std::vector<HTREEITEM> rows;
  for (HTREEITEM r = tree.GetChildItem(tree.GetChildItem(tree.GetRootItem())); r; r = tree.GetNextSiblingItem(r))
    rows.push_back(r);
  ASSERT_EQ(rows.size(), 4u);
  std::string pcm[4];
  for (int t = 0; t < 4; ++t) {
    const std::string raw = tmp / ("played" + std::to_string(t) + ".raw");
    ASSERT_TRUE(
        qeltest::RunTool("sox " + tmp / ("ref0" + std::to_string(t < 2 ? t + 1 : t) + ".wav") + " -t raw " + raw).Ok());
    pcm[t] = Bytes(raw);
  }
  PageLinks& links = page.Links();
  std::vector<CCdxCDReader*> held;  // the drives' readers, open as another job holds them

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(sink);
    tree.SelectItem(tree.GetRootItem());
    page.SendMessage(WM_COMMAND, kCmdLoadTargetPreview, 0);
    if (c.beforeFirstRead) {
      // Another job holds the drive: the worker waits for it before it
      // sets up its first track, and the presses come meanwhile.
      for (DWORD d = 0; d < manager->DeviceTot(FALSE, nullptr); ++d) {
        CCdxCDChangerRange range;
        if (CCdxCDReader* reader = manager->CDReaderOpen(d, 26, range, &managerLog, nullptr)) held.push_back(reader);
      }
      ASSERT_FALSE(held.empty());
      ASSERT_TRUE(PumpUntil([&] { return page.Run()->Busy(); }));
      PumpUntil([] { return false; }, 1);
      EXPECT_EQ(links.preview.playbackStarted.load(), 0);
    } else {
      ASSERT_TRUE(PumpUntil([&] {
        return page.Run()->Busy() && links.preview.playbackStarted.load() == 1 && std::filesystem::exists(sink) &&
               std::filesystem::file_size(sink) > 0;
      }));
    }
    EXPECT_EQ(page.State(), kStateDiscPreview);
    for (const char* k = c.presses; *k; ++k)
      v->SendMessage(WM_COMMAND, *k == 'n' ? kCmdNextTrack : kCmdPreviousTrack, 0);
    for (int i = 0; i < 3; ++i) qeluitest::Pump();
    EXPECT_EQ(links.preview.position.load(), c.position);
    EXPECT_EQ(links.highlighted, rows[c.position]);
    // Nothing goes on until the presses have settled.
    EXPECT_EQ(::WaitForSingleObject(links.preview.step, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    for (CCdxCDReader* reader : held) manager->CDReaderClose(reader, &managerLog);
    held.clear();
    ASSERT_TRUE(PumpUntil([&] { return !page.Run()->Busy(); }));
    EXPECT_EQ(page.State(), kStateDiscLoaded);
    // The view clears the job-running word when it takes the run's posted
    // job-done signal.
    EXPECT_TRUE(PumpUntil([&] { return doc->m_jobRunning == 0; }));

    // What played: a start of track 1 (none when pressed before the first
    // read; the disc's first track brings the two seconds of silence before
    // it), then the tracks reached, whole; a track stepped over never.
    const std::string first = std::string(150 * 2352, '\0') + pcm[0];
    std::string then;
    for (int t : c.then) then += pcm[t];
    const std::string played = Bytes(sink);
    ASSERT_GE(played.size(), then.size());
    const size_t head = played.size() - then.size();
    EXPECT_TRUE(played.compare(head, then.size(), then) == 0) << "played " << played.size() << " bytes";
    EXPECT_LT(head, first.size());
    EXPECT_TRUE(played.compare(0, head, first, 0, head) == 0);
    if (c.beforeFirstRead) {
      EXPECT_EQ(head, 0u);
    }
  }
}

// The view closed while a write waits for its missing source disc: the
// worker wakes, ends its run and reads nothing of the page after it went
// (the address sanitizer build sees it), and the close does not hang.
TEST_F(PageFlow, ClosingTheViewDuringAWriteEndsTheWorkerFirst) {
  CDoc6SD* opened = WithDiscDraggedOnto(2, 3);  // the WAV row: three targets
  ASSERT_NE(opened, nullptr);
  CDoc6SD& page = *opened;
  bus->DriveNamed("R")->Load(nullptr);
  page.RefreshSources();
  view->SendMessage(WM_CDXLOG_SIGNAL, CdxSignalStartJob, 0);
  ASSERT_TRUE(PumpUntil([&] { return page.State() >= kStateAskOther && page.State() <= kStateAskRequested; }))
      << "state " << page.State();
  ASSERT_TRUE(page.Run()->Busy());
  Close();
  EXPECT_EQ(view, nullptr);
}

// Rows chosen in the target tree with the mouse and the keyboard are loaded
// for a preview without playing: a track into the dialog (its length shown),
// a target or session as a disc preview; index rows, several rows and fixed
// rows leave nothing loaded, a click on a row's state image (its mark) loads
// nothing, nor does any choice while a preview plays. A row chosen in the
// source tree ends what the target tree loaded. Play then plays the track.
TEST_F(PageFlow, RowsChosenInTheTreesAreLoadedForAPreview) {
  const std::string sink = tmp / "played.raw";
  ScopedEnv file("QEL_WAVEOUT_FILE", sink);
  ScopedEnv paced("QEL_WAVEOUT_FILE_PACED", "1");
  Drives();
  CDoc6View* v = Open();
  CDoc6SD& page = *v->Sheet().Page();
  HTREEITEM disc = ScannedDisc(page);
  ASSERT_NE(disc, nullptr);
  DragRow(page, disc, page.FixedRows()[0]);  // a disc target of three tracks
  DragRow(page, disc, page.FixedRows()[2]);  // three WAV file targets
  ASSERT_EQ(doc->m_tocList.size(), 4u);
  auto& tree = static_cast<CPTree&>(page.TargetTree());
  CWave* wave = page.Wave();
  ASSERT_NE(wave, nullptr);
  // The disc target, and the file of the second track (longer than the
  // first, so that the dialog tells them apart).
  HTREEITEM target = nullptr, wav = nullptr;
  int files = 0;
  for (HTREEITEM i = tree.GetRootItem(); i; i = tree.GetNextSiblingItem(i)) {
    const LayoutItemRef* ref = page.RowRef(i);
    if (ref && ref->kind == kRowTarget && !target) target = i;
    if (ref && ref->kind == kRowTrack && ++files == 2) wav = i;
  }
  ASSERT_NE(target, nullptr);
  ASSERT_NE(wav, nullptr);
  tree.Expand(target, TVE_EXPAND);
  HTREEITEM session = tree.GetChildItem(target);
  tree.Expand(session, TVE_EXPAND);
  HTREEITEM first = tree.GetChildItem(session);
  HTREEITEM second = tree.GetNextSiblingItem(first);
  tree.Expand(second, TVE_EXPAND);
  HTREEITEM index = tree.GetChildItem(second);
  ASSERT_NE(index, nullptr);
  ASSERT_EQ(page.RowRef(index)->kind, static_cast<DWORD>(kRowIndex));
  HTREEITEM fixed = page.FixedRows()[0];
  HTREEITEM drive = page.SourceTree().GetParentItem(disc);  // the disc row is selected there
  ASSERT_NE(drive, nullptr);

  // What the dialog shows of a track: where it ends (0 for none).
  auto shown = [&](HTREEITEM row) -> DWORD {
    if (!row) return 0;
    const LayoutItemRef* ref = page.RowRef(row);
    const bool top = tree.GetParentItem(row) == nullptr;
    const CCdxTrack& t =
        doc->m_tocList[ref->Target()].SessionGet(top ? 0 : ref->Session()).TrackGet(top ? 0 : ref->Track());
    return std::max(t.m_length, t.m_start + t.m_size);
  };
  ASSERT_NE(shown(first), shown(wav));
  auto loadedTracks = [&] {
    const CCdxTOC& loaded = page.Links().loaded;
    return loaded.SessionTot() ? loaded.SessionGet(0).TrackTot() : 0u;
  };
  auto at = [&](HTREEITEM row, UINT part) {
    tree.EnsureVisible(row);
    const POINT p = comptest::PartOf(tree, row, part);
    EXPECT_GE(p.x, 0);
    return p;
  };
  enum Act { kClick, kAlsoSelected, kStateImage, kDown, kUp, kSourceClick, kPlaying };
  struct Step {
    const char* what;
    Act act;
    HTREEITEM row;
    LONG state;
    DWORD mode;
    HTREEITEM track;  // the track the dialog shows (null: none)
    DWORD tracks;     // tracks loaded for the preview
  } steps[] = {
      {"a track clicked", kClick, first, kStateTrackLoaded, 4, first, 1},
      {"Down to the next track", kDown, second, kStateTrackLoaded, 4, second, 1},
      {"Down to its index", kDown, index, kStateIdleAfterWrite, 2, nullptr, 1},
      {"the session clicked", kClick, session, kStateDiscLoaded, 4, nullptr, 3},
      {"Up to the disc target", kUp, target, kStateDiscLoaded, 4, nullptr, 3},
      {"a file target clicked", kClick, wav, kStateTrackLoaded, 4, wav, 1},
      {"a track selected as well", kAlsoSelected, first, kStateIdleAfterWrite, 2, nullptr, 1},
      {"the first track alone", kClick, first, kStateTrackLoaded, 4, first, 1},
      {"a mark clicked", kStateImage, wav, kStateTrackLoaded, 4, first, 1},
      {"a fixed row", kClick, fixed, kStateIdleAfterWrite, 4, nullptr, 1},
      {"the track again", kClick, first, kStateTrackLoaded, 4, first, 1},
      {"while a preview plays", kPlaying, second, kStateTrackPreview, 4, first, 1},
      {"a source row", kSourceClick, drive, kStateIdleAfterWrite, 4, nullptr, 1},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    switch (s.act) {
      case kClick:
      case kPlaying:
        if (s.act == kPlaying) page.Run()->SetState(kStateTrackPreview);
        qeluitest::MouseClick(tree.m_hWnd, at(s.row, TVHT_ONITEMLABEL));
        break;
      case kAlsoSelected:
        // The tree takes one row at a time from the mouse; the program
        // selects a second one.
        tree.SetItemState(s.row, TVIS_SELECTED, TVIS_SELECTED);
        EXPECT_TRUE(tree.GetItemState(wav, TVIS_SELECTED) & TVIS_SELECTED);
        break;
      case kStateImage: {
        DWORD flags = 0;
        const bool marked = page.Targets().IsTargetMarked(page.RowRef(s.row)->Target(), flags);
        qeluitest::MouseClick(tree.m_hWnd, at(s.row, TVHT_ONITEMSTATEICON));
        EXPECT_NE(page.Targets().IsTargetMarked(page.RowRef(s.row)->Target(), flags), marked) << "the mark toggles";
        break;
      }
      case kDown:
      case kUp:
        tree.SetFocus();
        qeluitest::KeyClick(tree.m_hWnd, s.act == kDown ? VK_DOWN : VK_UP);
        break;
      case kSourceClick:
        page.SourceTree().SetFocus();
        qeluitest::MouseClick(page.SourceTree().m_hWnd, Centre(page.SourceTree(), s.row));
        break;
    }
    qeluitest::Pump();
    if (s.act != kSourceClick) {
      EXPECT_TRUE(tree.GetItemState(s.row, TVIS_SELECTED) & TVIS_SELECTED);
    }
    EXPECT_EQ(page.State(), s.state);
    EXPECT_EQ(page.m_previewMode, s.mode);
    EXPECT_EQ(wave->Editor().Maximum(), shown(s.track));
    EXPECT_EQ(loadedTracks(), s.tracks);
    EXPECT_FALSE(page.Run()->Busy()) << "nothing plays before the play command";
    if (s.act == kPlaying) page.Run()->SetState(kStateTrackLoaded);
  }
  EXPECT_EQ(doc->m_jobRunning, 0);
  EXPECT_FALSE(std::filesystem::exists(sink) && std::filesystem::file_size(sink) > 0);

  // The second track chosen with the keyboard plays when play is pressed.
  qeluitest::MouseClick(tree.m_hWnd, at(first, TVHT_ONITEMLABEL));
  tree.SetFocus();
  qeluitest::KeyClick(tree.m_hWnd, VK_DOWN);
  qeluitest::Pump();
  ASSERT_EQ(page.State(), kStateTrackLoaded);
  ASSERT_EQ(wave->Editor().Maximum(), shown(second));
  bool ran = false;
  wave->SendMessage(WM_COMMAND, 7156, 0);  // the dialog's play button
  ASSERT_TRUE(PumpUntil([&] {
    ran = ran || page.Run()->Busy();
    return ran && !page.Run()->Busy();
  }));
  EXPECT_EQ(qeltest::Shell("md5sum < " + sink), Raw(tmp / "ref02.wav"));
}
