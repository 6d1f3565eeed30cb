// The compilation view in a window of its own: where its windows go, the
// bar between the sheet and the status pane, and a start travelling from
// the status pane's signal through the view and the page to a worker.
#include "compilation/compilation_view.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <thread>

#include "core/async_log.h"
#include "core/startup.h"
#include "devices/device_mgr.h"
#include "devices/shared_table.h"
#include "emudrive.h"
#include "page_fixture.h"
#include "qeltest/peer_tool.h"
#include "shell/mivo_doc.h"
#include "shell/project_types.h"
#include "compilation/target_rules.h"
#include "compilation/track_tree.h"
#include "shell/stat_pane.h"
#include "ui/menu.h"
#include "ui/rcscript.h"
#include "ui/testkit/input.h"
#include "ui/testkit/uitest.h"

using namespace compilation;

namespace {

// The window's rectangle in its parent's client co-ordinates.
RECT Geometry(CWnd* w) {
  RECT r{};
  w->GetWindowRect(&r);
  CWnd::FromHandle(::GetParent(w->m_hWnd))->ScreenToClient(&r);
  return r;
}

// The function a thread timer of the test runs.
std::function<void()>* g_timerWork = nullptr;
void CALLBACK RunTimerWork(HWND, UINT, UINT_PTR, DWORD) {
  if (g_timerWork) (*g_timerWork)();
}

bool PumpUntil(const std::function<bool()>& done, int seconds = 60) {
  for (int i = 0; i < seconds * 100 && !done(); ++i) {
    qeluitest::Pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// A preview pane of a fixed height, as the preview dialog takes its place.
class FakePreview : public CDialog {
 public:
  explicit FakePreview(CWnd* parent) { CreateEx(0, "QelWindow", "", WS_CHILD, RECT{0, 0, 600, 90}, parent, 7272); }
};

class View : public comptest::PageTest {
 protected:
  void SetUp() override {
    PageTest::SetUp();
    for (int i = 0; i < kProjectTypeRows - 1; ++i)
      if (ViewTypeTable[i].nCode == 154) typeIndex = ViewTypeTable[i].nTypeIndex;
    CompilationDevices() = [] { return static_cast<CCdxDeviceMgr*>(nullptr); };
  }
  // The device manager over the drives of `ini`, in a namespace of named
  // objects of its own; the sheet takes it.
  void Drives(const std::string& ini) {
    setenv("QEL_OBJECT_NAMESPACE", ("qelcompview-" + std::to_string(getpid()) + "-").c_str(), 1);
    CdxSetDatabasePath((std::string(QEL_OUT_DIR) + "/qel.inf").c_str());
    const std::string description = dir / "drives.ini";
    std::ofstream(description) << ini;
    setenv("QEL_EMULATED_DRIVES", description.c_str(), 1);
    bus = qelemu::Bus::Open(description);
    BOOL ok = FALSE;
    manager = std::make_unique<CCdxDeviceMgr>(ok, 10000, &managerLog, 0, 0);
    ASSERT_TRUE(ok);
    CompilationDevices() = [this] { return manager.get(); };
  }
  void TearDown() override {
    if (view) view->DestroyWindow();
    view.reset();
    host.DestroyWindow();
    if (doc) {
      delete doc->m_log;
      doc->m_log = nullptr;
      if (doc->m_abortEvent) ::CloseHandle(doc->m_abortEvent);
      doc->m_abortEvent = nullptr;
    }
    doc.reset();
    PreviewPane() = nullptr;
    Workers() = WorkerSeam{};
    manager.reset();
    if (bus) {
      unsetenv("QEL_EMULATED_DRIVES");
      CdxSetDatabasePath(nullptr);
    }
    PageTest::TearDown();
  }
  // `before` fills the document first, as a project opened from a file
  // comes.
  CDoc6View* Open(int width = 820, int height = 760, const std::function<void(CMivoDoc&)>& before = nullptr) {
    EXPECT_TRUE(host.CreateEx(0, "QelWindow", "", WS_POPUP | WS_VISIBLE, RECT{0, 0, width, height}, nullptr, 0));
    doc = std::make_unique<CMivoDoc>();
    doc->m_typeIndex = typeIndex;
    doc->m_cdCapacity = 449700;
    doc->m_workFolder = (dir / "work").c_str();
    doc->m_abortEvent = ::CreateEvent(nullptr, TRUE, FALSE, nullptr);
    if (before) before(*doc);
    view = std::make_unique<CDoc6View>();
    EXPECT_TRUE(view->CreateEx(0, "QelWindow", "", WS_CHILD | WS_VISIBLE, RECT{0, 0, width, height}, &host, 0xE900));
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
  std::vector<DWORD> Events() {
    std::vector<DWORD> ids;
    for (const SCdxEvent& e : doc->m_events) ids.push_back(e.dwMessageId);
    return ids;
  }

  int typeIndex = -1;
  qelemu::Bus* bus = nullptr;
  CCdxLog managerLog;
  std::unique_ptr<CCdxDeviceMgr> manager;
  CWnd host;
  std::unique_ptr<CMivoDoc> doc;
  std::unique_ptr<CDoc6View> view;
};

}  // namespace

TEST(ViewLayout, SheetPreviewBarAndPaneShareTheHeight) {
  struct Case {
    const char* what;
    SIZE client;
    bool preview;
    RECT sheet, preview_, bar, pane;
  } cases[] = {
      // 600 - 150 - 7 = 443 above the status pane.
      {"preview hidden", {800, 600}, false, {0, 2, 795, 443}, {}, {7, 447, 797, 451}, {5, 450, 795, 600}},
      // Two thirds of 443 for the sheet, the rest 4 pixels below it.
      {"preview shown", {800, 600}, true, {0, 2, 795, 295}, {0, 299, 795, 443}, {7, 447, 797, 451}, {5, 450, 795, 600}},
      // 300 + 100 + 8 = 408 > 343: first heights, the pane takes the rest.
      {"too small", {800, 500}, true, {0, 2, 795, 302}, {0, 306, 795, 406}, {7, 410, 797, 414}, {5, 414, 795, 500}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ViewLayout l = LayoutOfView(c.client, 150, c.preview, 300, 100);
    auto same = [](const RECT& a, const RECT& b) {
      return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
    };
    EXPECT_TRUE(same(l.sheet, c.sheet)) << l.sheet.left << "," << l.sheet.top << "," << l.sheet.right << ","
                                        << l.sheet.bottom;
    if (c.preview) {
      EXPECT_TRUE(same(l.preview, c.preview_)) << l.preview.top << "," << l.preview.bottom;
    }
    EXPECT_TRUE(same(l.bar, c.bar)) << l.bar.top;
    EXPECT_TRUE(same(l.pane, c.pane)) << l.pane.top << "," << l.pane.bottom;
  }
}

TEST_F(View, IsTheProjectViewOfTheCompilationType) {
  compilation::RegisterCompilationProjectView();
  ASSERT_GE(typeIndex, 0);
  bool found = false;
  for (int i = 0; i < kProjectTypeRows - 1; ++i)
    if (ViewTypeTable[i].nCode == 154) found = ViewTypeTable[i].pViewClass == RUNTIME_CLASS(CDoc6View);
  EXPECT_TRUE(found);
}

TEST_F(View, ShowsTheCompilationPageAboveTheStatusPane) {
  CDoc6View* v = Open();
  CDoc6Sheet& sheet = v->Sheet();
  ASSERT_NE(sheet.GetSafeHwnd(), nullptr);
  ASSERT_NE(sheet.Page(), nullptr);
  EXPECT_EQ(sheet.GetPageCount(), 2);
  EXPECT_EQ(sheet.GetActivePage(), sheet.Page());
  EXPECT_EQ(sheet.Page()->State(), kStateInitial);
  // Both pages were made: the advanced page holds the document's folder.
  ASSERT_NE(sheet.Advanced().GetSafeHwnd(), nullptr);
  EXPECT_EQ(sheet.Page()->WorkFolder(), dir / "work");
  // Sheet, bar and status pane one below the other, filling the height.
  const RECT s = Geometry(&sheet), b = Geometry(&v->Splitter()), p = Geometry(&v->StatPane());
  EXPECT_EQ(s.top, 2);
  EXPECT_LT(s.bottom, b.top);
  EXPECT_EQ(p.top, b.bottom - 1);
  EXPECT_EQ(p.bottom, 760);
  // The bar is filled with the button face colour.
  const qeluitest::Picture bar = qeluitest::Grab(v->Splitter().m_hWnd);
  ASSERT_FALSE(bar.Empty());
  const COLORREF face = GetSysColor(COLOR_BTNFACE);
  for (int y = 0; y < bar.height; ++y)
    for (int x = 0; x < bar.width; ++x) {
      const uint32_t px = bar.At(x, y);
      ASSERT_EQ(RGB(qeluitest::Red(px), qeluitest::Green(px), qeluitest::Blue(px)), face) << "at " << x << ", " << y;
    }
  // The page's trees follow the sheet's size.
  const RECT target = Geometry(&sheet.Page()->TargetTree());
  EXPECT_GT(target.right - target.left, 400);
  // No target disc yet: nothing could be written.
  EXPECT_FALSE(v->UpdateControls());
  qeluitest::Snap(v, "compilation-view");
}

TEST_F(View, PreviewPaneTakesAThirdWhenShown) {
  PreviewPane() = [](CDoc6View& v) { return std::make_unique<FakePreview>(&v); };
  // Tall enough for the sheet's and the preview's first heights.
  CDoc6View* v = Open(820, 1000);
  ASSERT_NE(v->Preview(), nullptr);
  const RECT hidden = Geometry(&v->Sheet());
  EXPECT_FALSE(v->Preview()->IsWindowVisible());
  v->OnCmdMsg(kCmdTogglePreview);
  EXPECT_TRUE(v->Preview()->IsWindowVisible());
  const RECT shown = Geometry(&v->Sheet()), preview = Geometry(v->Preview());
  const int h = hidden.bottom;  // the room above the status pane
  EXPECT_EQ(shown.bottom, 2 * h / 3);
  EXPECT_EQ(preview.top, shown.bottom + 4);
  EXPECT_EQ(preview.bottom, h);
  v->OnCmdMsg(kCmdTogglePreview);
  EXPECT_FALSE(v->Preview()->IsWindowVisible());
  EXPECT_EQ(Geometry(&v->Sheet()).bottom, hidden.bottom);
}

TEST_F(View, BarDragsShareTheHeightBetweenSheetAndStatusPane) {
  PreviewPane() = [](CDoc6View& v) { return std::make_unique<FakePreview>(&v); };
  CDoc6View* v = Open();
  CyDoc6SplitWnd& bar = v->Splitter();
  struct Case {
    const char* what;
    bool preview;
    int move;
    bool escape;
    int delta;  // expected move of the bar
  } cases[] = {
      {"up 40", false, -40, false, -40},
      {"down again by 40", false, 40, false, 40},
      {"escape keeps the offset", false, -30, true, -30},
      {"back down", false, 30, false, 30},
      {"not below the status pane's first height", false, 200, false, 0},
      {"up with the preview shown", true, -60, false, -60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.preview != (v->PreviewShown() != FALSE)) v->OnCmdMsg(kCmdTogglePreview);
    const RECT before = Geometry(&bar);
    const int paneBefore = v->PaneHeight();
    qeluitest::MousePress(bar.m_hWnd, POINT{20, 2});
    qeluitest::MouseMove(bar.m_hWnd, POINT{20, 2 + c.move}, qeluitest::kLeftButton);
    // Escape where the keys go: the window with the focus (the bar's, while it drags).
    if (c.escape) qeluitest::KeyClick(nullptr, VK_ESCAPE);
    else qeluitest::MouseRelease(bar.m_hWnd, POINT{20, 2 + c.move});
    EXPECT_FALSE(bar.Dragging());
    const RECT after = Geometry(&bar);
    EXPECT_EQ(after.top - before.top, c.delta);
    EXPECT_EQ(Geometry(&v->StatPane()).top, after.bottom - 1);
    EXPECT_EQ(v->PaneHeight(), paneBefore - c.delta);
    if (c.preview && c.delta) {
      // Two thirds above the bar for the sheet, the rest for the preview.
      const int top = after.top;
      EXPECT_EQ(Geometry(&v->Sheet()).bottom, top - (top / 3 + 2));
      EXPECT_EQ(Geometry(v->Preview()).top, top - top / 3 + 1);
    } else if (c.delta) {
      EXPECT_EQ(Geometry(&v->Sheet()).bottom, after.top - 1);
    }
  }
}

TEST_F(View, StartSignalRunsTheWriterThroughThePage) {
  std::atomic<int> writes{0};
  Workers().runWrite = [&](CAudioSession& s) {
    EXPECT_TRUE(s.write);
    EXPECT_FALSE(s.workFolder.empty());
    ++writes;
  };
  CDoc6View* v = Open();
  CDoc6SD& page = *v->Sheet().Page();
  view->SendMessage(WM_CDXLOG_SIGNAL, CdxSignalStartJob, 0);
  EXPECT_EQ(doc->m_jobRunning, 1);
  EXPECT_EQ(v->StatPane().GetActionButton(), 1);
  ASSERT_TRUE(PumpUntil([&] { return writes == 1 && !page.Run()->Busy() && doc->m_jobRunning == 0; }));
  // No row selected: every target was written.
  EXPECT_EQ(page.State(), kStateIdleAfterWrite);
  EXPECT_EQ(v->StatPane().GetActionButton(), 2);
  EXPECT_TRUE(page.TargetTree().IsWindowEnabled());
  EXPECT_EQ(doc->m_writerIndexes, (std::vector<DWORD>{0}));
}

TEST_F(View, StartWhileRunningOnlyArmsTheButtonAndAbortStopsTheWorker) {
  std::atomic<int> started{0};
  Workers().runWrite = [&](CAudioSession& s) {
    ++started;
    while (s.run->load() == 1) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  };
  CDoc6View* v = Open();
  CDoc6SD& page = *v->Sheet().Page();
  view->SendMessage(WM_CDXLOG_SIGNAL, CdxSignalStartJob, 0);
  ASSERT_TRUE(PumpUntil([&] { return started == 1; }));
  EXPECT_FALSE(page.TargetTree().IsWindowEnabled());
  EXPECT_FALSE(page.SourceTree().IsWindowEnabled());
  ::SetEvent(doc->m_abortEvent);
  view->SendMessage(WM_CDXLOG_SIGNAL, CdxSignalJobResumed, 0);
  EXPECT_EQ(v->StatPane().GetActionButton(), 1);
  EXPECT_EQ(::WaitForSingleObject(doc->m_abortEvent, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  qeluitest::Pump();
  EXPECT_EQ(started, 1);
  view->SendMessage(WM_CDXLOG_SIGNAL, CdxSignalAbort, 0);
  ASSERT_TRUE(PumpUntil([&] { return doc->m_jobRunning == 0; }));
  EXPECT_EQ(started, 1);
  EXPECT_FALSE(page.Run()->Busy());
  EXPECT_TRUE(page.TargetTree().IsWindowEnabled());
  const std::vector<DWORD> ids = Events();
  EXPECT_NE(std::find(ids.begin(), ids.end(), 210u), ids.end());
}

TEST_F(View, CloseCommandStopsAWorkerOrAnswersAtOnce) {
  Workers().runWrite = [](CAudioSession& s) {
    while (s.run->load() == 1) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  };
  CDoc6View* v = Open();
  CDoc6SD& page = *v->Sheet().Page();
  // Nothing runs: the closing document is told at once.
  doc->m_stopEvent = ::CreateEvent(nullptr, TRUE, FALSE, nullptr);
  view->SendMessage(WM_COMMAND, kCmdCloseProject, 0);
  EXPECT_EQ(::WaitForSingleObject(doc->m_stopEvent, 0), static_cast<DWORD>(WAIT_OBJECT_0));
  ::ResetEvent(doc->m_stopEvent);
  view->SendMessage(WM_CDXLOG_SIGNAL, CdxSignalStartJob, 0);
  ASSERT_TRUE(PumpUntil([&] { return page.Run()->Busy(); }));
  view->SendMessage(WM_COMMAND, kCmdCloseProject, 0);
  // The worker sees its run flag at 0; the page tells the document once it
  // has ended.
  ASSERT_TRUE(PumpUntil([&] { return !page.Run()->Busy() && doc->m_jobRunning == 0; }));
  EXPECT_EQ(::WaitForSingleObject(doc->m_stopEvent, 0), static_cast<DWORD>(WAIT_OBJECT_0));
  ::CloseHandle(doc->m_stopEvent);
  doc->m_stopEvent = nullptr;
}

TEST_F(View, WriteRequestWithoutWorkingFolderStartsNothing) {
  std::atomic<int> writes{0};
  Workers().runWrite = [&](CAudioSession&) { ++writes; };
  CDoc6View* v = Open();
  // The page's refresh takes an empty folder from the advanced page.
  v->Sheet().Advanced().m_workFolder = "";
  CDoc6SD& page = *v->Sheet().Page();
  page.RefreshSources();
  ASSERT_TRUE(page.WorkFolder().empty());
  view->SendMessage(WM_CDXLOG_SIGNAL, CdxSignalStartJob, 0);
  ASSERT_TRUE(PumpUntil([&] { return doc->m_jobRunning == 0; }));
  EXPECT_EQ(writes, 0);
  EXPECT_EQ(v->StatPane().GetActionButton(), 2);
  EXPECT_EQ(page.State(), kStateInitial);
}

TEST_F(View, AWriterAskingForADiscGoesOnWhenTheDiscArrives) {
  Drives("[R]\nVendor=QELEMU\nProduct=READER\nKind=CD-ROM\nMedium=\n");
  std::atomic<int> answer{-1};
  std::atomic<LONG> stateWhileAsking{0};
  CDoc6View* v = Open();
  CDoc6SD& page = *v->Sheet().Page();
  Workers().runWrite = [&](CAudioSession& s) {
    // As the writer does: name the disc, ask, wait for the answer.
    s.askIdentity = 0x42;
    s.send(kCmdAskSourceDisc);
    stateWhileAsking = page.State();
    if (::WaitForSingleObject(s.question, 30000) == WAIT_OBJECT_0 && s.request)
      answer = static_cast<int>(s.request->nResult);
  };
  view->SendMessage(WM_CDXLOG_SIGNAL, CdxSignalStartJob, 0);
  ASSERT_TRUE(PumpUntil([&] { return stateWhileAsking != 0; }));
  EXPECT_EQ(stateWhileAsking, kStateAskWriting);
  EXPECT_TRUE(v->StatPane().MessageBox().IsUp());
  // Nothing in the drive yet: the question stays.
  PumpUntil([] { return false; }, 1);
  EXPECT_EQ(answer, -1);
  // A disc goes in: the next look answers "look again".
  QEL_REQUIRE_TOOL("sox");
  const std::string raw = dir / "tone.bin";
  ASSERT_TRUE(qeltest::RunTool("sox -n -r 44100 -c 2 -b 16 -e signed-integer -t raw " + qeltest::ShellQuote(raw) +
                               " synth 4 sine 440")
                  .Ok());
  std::ofstream(dir / "tone.cue") << "FILE \"tone.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n";
  std::shared_ptr<qelemu::Disc> disc = qelemu::Disc::Load(dir / "tone.cue", false);
  ASSERT_NE(disc, nullptr);
  bus->DriveNamed("R")->Load(disc);
  ASSERT_TRUE(PumpUntil([&] { return answer != -1; }));
  EXPECT_EQ(answer, 1);
  EXPECT_FALSE(v->StatPane().MessageBox().IsUp());
  ASSERT_TRUE(PumpUntil([&] { return doc->m_jobRunning == 0; }));
  EXPECT_EQ(page.State(), kStateIdleAfterWrite);
  // The source tree shows the disc that came.
  EXPECT_GT(page.SourceTree().GetCount(), 2u);
}

// A disc in an emulated drive, seen through the real view: the refresh shows
// it, the user drags it onto "New disc" and clicks the new target, whose
// size goes to the status bar; a file of the working folder keeps the new
// target's name from taking its name; "read again with indexes" from the
// source menu reads the disc again.
namespace {

// Whether the project menu of the main frame (menu 129) offers the command.
bool ProjectMenuHolds(UINT id) {
  HMENU menu = qelui::LoadMenuResource(129);
  if (menu == nullptr) return false;
  std::function<bool(HMENU)> holds = [&](HMENU m) {
    for (int i = 0; i < ::GetMenuItemCount(m); ++i) {
      if (HMENU sub = ::GetSubMenu(m, i); sub != nullptr && holds(sub)) return true;
      if (::GetMenuItemID(m, i) == id) return true;
    }
    return false;
  };
  const bool found = holds(menu);
  ::DestroyMenu(menu);
  return found;
}

}  // namespace

TEST_F(View, ADiscDraggedOntoNewDiscShowsItsSizeAndSkipsTheFolderNames) {
  QEL_REQUIRE_TOOL("sox");
  const std::string raw = dir / "tone.bin";
  ASSERT_TRUE(qeltest::RunTool("sox -n -r 44100 -c 2 -b 16 -e signed-integer -t raw " + qeltest::ShellQuote(raw) +
                               " synth 4 sine 440")
                  .Ok());
  std::ofstream(dir / "tone.cue") << "FILE \"tone.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n";
  std::filesystem::create_directories(dir / "work");
  std::ofstream(dir / "work/Disc 01.cdi") << "an earlier image";
  Drives("[R]\nVendor=QELEMU\nProduct=READER\nKind=CD-ROM\nMedium=" + std::string(dir / "tone.cue") + "\n");
  CDoc6View* v = Open();
  CDoc6SD& page = *v->Sheet().Page();
  std::vector<std::string> sizes;
  page.m_statusText = [&](const std::string& t) { sizes.push_back(t); };
  // The first look meets the drive's power-on attention; the refresh looks
  // again.
  COXTreeCtrl& src = page.SourceTree();
  ASSERT_TRUE(PumpUntil([&] {
    page.RefreshSources();
    HTREEITEM drive = src.GetRootItem() ? src.GetNextSiblingItem(src.GetRootItem()) : nullptr;
    return drive && src.GetChildItem(drive);
  }));
  HTREEITEM disc = src.GetChildItem(src.GetNextSiblingItem(src.GetRootItem()));
  // The note under the source tree names the working folder.
  CString note;
  page.GetDlgItemText(7143, note);
  EXPECT_EQ(std::string(static_cast<LPCTSTR>(note)).rfind(std::string(dir / "work") + ": ", 0), 0u)
      << static_cast<LPCTSTR>(note);

  EXPECT_TRUE(comptest::DragRow(page, disc, page.FixedRows()[0]).allowedOver);
  COXTreeCtrl& targets = page.TargetTree();
  HTREEITEM target = targets.GetRootItem();
  EXPECT_EQ(targets.GetItemText(target), CString("Disc 02.cdi"));
  comptest::ClickRow(targets, target);
  ASSERT_FALSE(sizes.empty());
  // Four seconds of audio (300 blocks), the first track's pause (150), the
  // disc's lead-in (6,750) and lead-out (4,500).
  EXPECT_EQ(sizes.back().substr(0, sizes.back().find(" - ")), "26.2 MB used (02:36.00, 11,700 blocks)");
  qeluitest::Snap(v, "compilation-view-filled");

  UINT chosen = 0;
  std::vector<UINT> offered;
  qelui::SetMenuTrackHook([&](HMENU menu) {
    for (int i = 0; i < ::GetMenuItemCount(menu); ++i) {
      const UINT id = ::GetMenuItemID(menu, i);
      if (id && id != static_cast<UINT>(-1) && !(::GetMenuState(menu, id, MF_BYCOMMAND) & MF_GRAYED))
        offered.push_back(id);
    }
    return chosen = 3026;
  });
  disc = src.GetChildItem(src.GetNextSiblingItem(src.GetRootItem()));
  comptest::ClickRow(src, disc);
  comptest::ClickRow(src, disc, qeluitest::kRightButton);
  qelui::SetMenuTrackHook(nullptr);
  EXPECT_EQ(chosen, 3026u);
  EXPECT_EQ(offered, (std::vector<UINT>{3028, 3032, 3024, 3025, 3026, 3033}));
  // Forgotten, then read again: the disc row is back.
  ASSERT_TRUE(PumpUntil([&] {
    HTREEITEM drive = src.GetNextSiblingItem(src.GetRootItem());
    return drive && src.GetChildItem(drive);
  }));
  // "Refresh" of the project menu (the frame hands it to the view) reads
  // the selected disc again too: forgotten at once, then back.
  EXPECT_TRUE(ProjectMenuHolds(kCmdRereadSource));
  HTREEITEM drive = src.GetNextSiblingItem(src.GetRootItem());
  comptest::ClickRow(src, src.GetChildItem(drive));
  EXPECT_TRUE(v->OnCmdMsg(kCmdRereadSource));
  drive = src.GetNextSiblingItem(src.GetRootItem());
  EXPECT_EQ(src.GetChildItem(drive), nullptr);
  ASSERT_TRUE(PumpUntil([&] {
    HTREEITEM d = src.GetNextSiblingItem(src.GetRootItem());
    return d && src.GetChildItem(d);
  }));
}

namespace {

// The source tree's rows, depth first: depth, row code and text.
struct SourceRow {
  int depth;
  SourceRowCode code;
  std::string text;
  HTREEITEM item;
};
std::vector<SourceRow> SourceRows(COXTreeCtrl& tree) {
  std::vector<SourceRow> out;
  std::function<void(HTREEITEM, int)> walk = [&](HTREEITEM parent, int depth) {
    for (HTREEITEM r = parent ? tree.GetChildItem(parent) : tree.GetRootItem(); r; r = tree.GetNextSiblingItem(r)) {
      out.push_back({depth, SourceRowCode{static_cast<DWORD>(tree.GetItemData(r))},
                     static_cast<LPCTSTR>(tree.GetItemText(r)), r});
      walk(r, depth + 1);
    }
  };
  walk(nullptr, 0);
  return out;
}
// Drive and group rows only: "<depth> <kind>[ g][ <high>]" (the high part:
// a group's changer index, a drive's presence marker).
std::vector<std::string> DriveShape(COXTreeCtrl& tree) {
  std::vector<std::string> shape;
  for (const SourceRow& r : SourceRows(tree)) {
    if (r.code.Kind() > 2) continue;
    shape.push_back(std::to_string(r.depth) + " " + std::to_string(r.code.Kind()) + (r.code.Grouped() ? " g" : "") +
                    " " + std::to_string(r.code.High()));
  }
  return shape;
}
HTREEITEM DriveRow(COXTreeCtrl& tree, const std::string& product) {
  for (const SourceRow& r : SourceRows(tree))
    if (r.code.Kind() == 2 && r.text.find(product) != std::string::npos) return r.item;
  return nullptr;
}

std::string ToneCue(const qeltest::TempFolder& dir, const std::string& name, int seconds) {
  const std::string raw = dir / (name + ".bin");
  EXPECT_TRUE(qeltest::RunTool("sox -n -r 44100 -c 2 -b 16 -e signed-integer -t raw " + qeltest::ShellQuote(raw) +
                               " synth " + std::to_string(seconds) + " sine 440")
                  .Ok());
  std::ofstream(dir / (name + ".cue")) << "FILE \"" << name
                                       << ".bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n";
  return dir / (name + ".cue");
}

}  // namespace

// Two like drives that the device table places in a changer: the source
// tree shows the changer's own name with its index on a group row, the two
// drives under it with the group bit, and the single drive at the top. A
// disc in a drive of the changer is dragged onto "New disc"; the refresh
// follows the disc from one slot drive to the other and keeps the group;
// that drive's row dragged onto "New disc" makes a second target.
TEST_F(View, AChangersDrivesSitUnderItsGroupRow) {
  QEL_REQUIRE_TOOL("sox");
  const std::string cue = ToneCue(dir, "tone", 4);
  Drives("[A]\nVendor=QELEMU\nProduct=SLOT\nKind=CD-ROM\nMedium=" + cue +
         "\n"
         "[B]\nVendor=QELEMU\nProduct=SLOT\nKind=CD-ROM\nMedium=\n"
         "[C]\nVendor=QELEMU\nProduct=SINGLE\nKind=CD-ROM\nMedium=\n");
  {
    // The changer records and the units' changer word, as a changer's
    // driver enters them into the machine's device table.
    CCdxLog log;
    CCdxSharedDeviceTable table;
    ASSERT_TRUE(table.Open("test", &log, kCdxDeviceTableName, 5000));
    CCdxDeviceInfo other, jukebox;
    CCdxDeviceInfo::SetText(other.m_Vendor, "QELEMU");
    CCdxDeviceInfo::SetText(other.m_Product, "SHELF");
    CCdxDeviceInfo::SetText(jukebox.m_Vendor, "QELEMU");
    CCdxDeviceInfo::SetText(jukebox.m_Product, "JUKEBOX");
    jukebox.m_MediumMax = 5;
    jukebox.m_Reject = 1;
    other.m_Index = 0;
    jukebox.m_Index = 1;
    table.SetRecord(TRUE, 0, other);
    table.SetRecord(TRUE, 1, jukebox);
    table.SetCount(TRUE, 2);
    int inChanger = 0;
    for (DWORD i = 0; i < table.Count(FALSE); ++i) {
      CCdxDeviceInfo unit;
      ASSERT_TRUE(table.GetRecord(FALSE, i, unit));
      CString name;
      unit.Name(name, FALSE, FALSE);
      if (std::string(static_cast<LPCTSTR>(name)).find("SLOT") == std::string::npos) continue;
      unit.m_Changer = 1;
      table.SetRecord(FALSE, i, unit);
      ++inChanger;
    }
    ASSERT_EQ(inChanger, 2);
    table.Unlock(&log);
  }
  CDoc6View* v = Open();
  CDoc6SD& page = *v->Sheet().Page();
  COXTreeCtrl& src = page.SourceTree();
  // The first look meets the drive's power-on attention; the refresh looks
  // again.
  ASSERT_TRUE(PumpUntil([&] {
    page.RefreshSources();
    HTREEITEM a = DriveRow(src, "SLOT");
    return a && src.GetChildItem(a);
  }));
  // The image recorder, the changer's group (index 1) with both slot
  // drives (the first one holding a disc), the single drive.
  EXPECT_EQ(DriveShape(src), (std::vector<std::string>{"0 2 0", "0 1 g 1", "1 2 g 1", "1 2 g 0", "0 2 0"}));
  std::vector<SourceRow> rows = SourceRows(src);
  ASSERT_GE(rows.size(), 3u);
  EXPECT_NE(rows[1].text.find("JUKEBOX"), std::string::npos) << rows[1].text;
  EXPECT_EQ(rows[1].text.find("(group)"), std::string::npos) << rows[1].text;
  // The disc's rows carry the group bit too.
  for (const SourceRow& r : rows) {
    if (r.depth > 1) {
      EXPECT_TRUE(r.code.Grouped()) << r.text;
    }
  }
  qeluitest::Snap(v, "compilation-view-changer");

  // The disc of the first slot drive onto "New disc": a target of its one
  // track.
  HTREEITEM disc = src.GetChildItem(DriveRow(src, "SLOT"));
  ASSERT_NE(disc, nullptr);
  EXPECT_TRUE(comptest::DragRow(page, disc, page.FixedRows()[0]).allowedOver);
  ASSERT_EQ(doc->m_tocList.size(), 1u);
  ASSERT_GE(doc->m_tocList[0].SessionTot(), 1u);
  ASSERT_EQ(doc->m_tocList[0].SessionGet(0).TrackTot(), 1u);
  // Four seconds and the first track's pause.
  EXPECT_EQ(doc->m_tocList[0].SessionGet(0).TrackGet(0).m_size, 450u);

  // The disc moves to the other slot drive: the refresh shows it there,
  // under the same group row.
  bus->DriveNamed("A")->Eject();
  bus->DriveNamed("B")->Load(qelemu::Disc::Load(cue, false));
  ASSERT_TRUE(PumpUntil([&] {
    page.RefreshSources();
    return DriveShape(src) == std::vector<std::string>{"0 2 0", "0 1 g 1", "1 2 g 0", "1 2 g 1", "0 2 0"};
  })) << ::testing::PrintToString(DriveShape(src));
  rows = SourceRows(src);
  HTREEITEM second = nullptr;
  for (const SourceRow& r : rows)
    if (r.code.Kind() == 2 && r.code.High() == 1) second = r.item;
  ASSERT_NE(second, nullptr);
  EXPECT_NE(src.GetChildItem(second), nullptr);
  // That drive's own row dragged onto "New disc" brings its disc: a second
  // target of the same track.
  EXPECT_TRUE(comptest::DragRow(page, second, page.FixedRows()[0]).allowedOver);
  ASSERT_EQ(doc->m_tocList.size(), 2u);
  ASSERT_GE(doc->m_tocList[1].SessionTot(), 1u);
  ASSERT_EQ(doc->m_tocList[1].SessionGet(0).TrackTot(), 1u);
  EXPECT_EQ(doc->m_tocList[1].SessionGet(0).TrackGet(0).m_size, 450u);
}

// The attribute letters (column 4) of a project saved and opened from its
// file: the target's flag word (catalogue number, copy protection), each
// track's own word, a WAV file target's; the same once the tree is built
// again.
TEST_F(View, AttributeLettersShowOnTheBuiltRows) {
  auto track = [](DWORD flags) {
    CCdxTrack t;
    t.m_mode = 0;
    t.m_size = t.m_length = 3000;
    t.m_indexes.Add(3000);
    t.m_flags = flags;
    return t;
  };
  CCdxTOC disc, wav;
  CCdxSession session;
  session.m_tracks.Add(track(0x40000000));               // E
  session.m_tracks.Add(track(0x1000000 | 0x80000000u));  // T K
  session.m_tracks.Add(track(0));
  disc.m_sessions.Add(session);
  TargetFlags(disc) = kFlagCatalog | 0x2000000;  // B D
  CCdxSession one;
  one.m_tracks.Add(track(0));
  wav.m_sessions.Add(one);
  TargetFlags(wav) = kFlagWav | 0x4000000;  // L
  // Saved as a project file, then opened from it.
  const std::string project = dir / "letters.rkw";
  {
    CMivoDoc saved;
    saved.m_typeIndex = typeIndex;
    saved.m_cdCapacity = 449700;
    saved.m_workFolder = (dir / "work").c_str();
    saved.m_tocList = {disc, wav};
    ASSERT_TRUE(saved.OnSaveDocument(project.c_str()));
  }
  // A file that cannot be read complains in a message box. (The open's
  // answer also asks whether the first view types of the program are
  // there, which this test program does not register.)
  std::string complaint;
  MessageBoxHandler before = SetMessageBoxHandler([&](HWND, const std::string& text, const std::string&, UINT) {
    complaint = text;
    return IDOK;
  });
  CDoc6View* v = Open(820, 760, [&](CMivoDoc& d) { d.OnOpenDocument(project.c_str()); });
  SetMessageBoxHandler(before);
  EXPECT_EQ(complaint, "");
  ASSERT_EQ(doc->m_tocList.size(), 2u);
  CDoc6SD& page = *v->Sheet().Page();
  COXTreeCtrl& tree = page.TargetTree();
  auto letters = [&] {
    std::vector<std::string> out;
    std::function<void(HTREEITEM)> walk = [&](HTREEITEM parent) {
      for (HTREEITEM r = parent ? tree.GetChildItem(parent) : tree.GetRootItem(); r; r = tree.GetNextSiblingItem(r)) {
        if (page.RowRef(r)) out.push_back(static_cast<LPCTSTR>(tree.GetItemText(r, 4)));
        walk(r);
      }
    };
    walk(nullptr);
    return out;
  };
  // Target, session, three tracks (each with its index row), WAV file.
  const std::vector<std::string> expected{"B D", "", "E", "", "T K", "", "", "", "L"};
  EXPECT_EQ(letters(), expected);
  qeluitest::Snap(v, "compilation-view-attributes");
  // An edit ends: the tree is built again from the list.
  page.SendMessage(WM_COMMAND, kCmdEditDone, 0);
  EXPECT_EQ(letters(), expected);
}

// A name the target tree refuses: the information box in the status pane
// gives the reason while the page is disabled; once it is answered the
// name of the same row is edited again, with its old text.
TEST_F(View, ARefusedNameIsExplainedAndEditedAgain) {
  auto wavTarget = [](const char* name) {
    CCdxTOC toc;
    CCdxTrack t;
    t.m_size = t.m_length = 2000;
    t.m_indexes.Add(2000);
    CCdxSession s;
    s.m_tracks.Add(t);
    toc.m_sessions.Add(s);
    TargetFlags(toc) = kFlagWav;
    toc.m_text2 = name;
    return toc;
  };
  CDoc6View* v = Open(820, 760, [&](CMivoDoc& d) { d.m_tocList = {wavTarget("First.wav"), wavTarget("Second.wav")}; });
  CDoc6SD& page = *v->Sheet().Page();
  COXTreeCtrl& tree = page.TargetTree();
  HTREEITEM second = tree.GetNextSiblingItem(tree.GetRootItem());
  ASSERT_NE(second, nullptr);
  const std::string before = static_cast<LPCTSTR>(tree.GetItemText(second));
  ASSERT_EQ(before, "Second.wav");

  struct Case {
    const char* typed;
    const char* reason;
  } cases[] = {
      {"FIRST", "Another target already has this name."},
      {"", "A name cannot be empty."},
      {"a|b", nullptr},  // string 6605: the characters a name cannot hold
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    tree.SelectItem(second);
    qeluitest::Key(&page, 7105, VK_F2);
    CEdit* edit = tree.GetEditControl();
    ASSERT_NE(edit, nullptr);
    const HWND w = edit->m_hWnd;
    qeluitest::KeyClick(w, 'A', qeluitest::kControl);
    if (*c.typed) qeluitest::TypeText(w, c.typed);
    else qeluitest::KeyClick(w, VK_DELETE);
    // The box is answered as a user does, with its button.
    std::string shown;
    bool pageEnabledMeanwhile = true;
    UINT_PTR answer = 0;
    std::function<void()> work = [&] {
      CStatMessageBox& box = v->StatPane().MessageBox();
      if (!box.IsUp()) return;
      CString text;
      box.GetDlgItemText(1054, text);
      shown = static_cast<LPCTSTR>(text);
      pageEnabledMeanwhile = page.IsWindowEnabled() != FALSE;
      ::KillTimer(nullptr, answer);
      answer = 0;
      if (std::string(c.typed) == "FIRST") qeluitest::Snap(v, "compilation-view-name-refused");
      for (int id : {1005, 1033, 1008, 1009, 1010})
        if (CWnd* button = box.GetDlgItem(id); button && button->IsWindowVisible()) {
          qeluitest::Click(&box, id);
          break;
        }
    };
    g_timerWork = &work;
    answer = ::SetTimer(nullptr, 0, 10, RunTimerWork);
    qeluitest::KeyClick(w, VK_RETURN);
    const bool answered = PumpUntil([&] { return !shown.empty() && tree.GetEditControl() != nullptr; });
    if (answer) ::KillTimer(nullptr, answer);
    g_timerWork = nullptr;
    ASSERT_TRUE(answered);
    EXPECT_EQ(shown, c.reason ? std::string(c.reason) : qelui::RcString(6605));
    EXPECT_FALSE(pageEnabledMeanwhile);
    EXPECT_FALSE(v->StatPane().MessageBox().IsUp());
    EXPECT_TRUE(page.IsWindowEnabled());
    // The same row's name is edited again, from its old text; Escape ends
    // that edit and nothing changed.
    EXPECT_EQ(tree.GetSelectedItem(), second);
    CString again;
    tree.GetEditControl()->GetWindowText(again);
    EXPECT_EQ(std::string(static_cast<LPCTSTR>(again)), before);
    if (std::string(c.typed) == "FIRST") qeluitest::Snap(v, "compilation-view-name-again");
    qeluitest::KeyClick(tree.GetEditControl()->m_hWnd, VK_ESCAPE);
    qeluitest::Pump();
    EXPECT_EQ(tree.GetEditControl(), nullptr);
    EXPECT_EQ(std::string(static_cast<LPCTSTR>(doc->m_tocList[1].m_text2)), before);
  }
}
