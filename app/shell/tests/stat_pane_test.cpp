// The status pane on template 149 with its message box (template 152),
// driven through its windows (headless): status groups, the event list's
// trimming and edit commands, the start/abort button and the box's answers.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "shell/mivo_doc.h"
#include "shell/stat_pane.h"
#include "shell_fixture.h"
#include "ui/clipboard.h"
#include "ui/testkit/frame_driver.h"
#include "ui/testkit/input.h"
#include "ui/testkit/uitest.h"

namespace {

using qeluitest::Snap;

// A click on the middle of a button, as the user's mouse gives it.
void ClickMiddle(CWnd* button) { qeluitest::MouseClick(button->m_hWnd, qeluitest::Middle(button->m_hWnd)); }

// A log that records its sent.
class RecordingLog : public CCdxLog {
 public:
  void Signal(ECdxSignal kind, DWORD value) override { sent.push_back({kind, value}); }
  std::vector<std::pair<int, DWORD>> sent;
};

SCdxEvent MakeEvent(DWORD id, const char* source, const char* text, int hoursAgo = 0) {
  SCdxEvent e{};
  e.dwMessageId = id;
  GetLocalTime(&e.stTime);
  if (hoursAgo) {
    std::time_t t = std::time(nullptr) - hoursAgo * 3600;
    std::tm tm{};
    localtime_r(&t, &tm);
    e.stTime.wYear = static_cast<WORD>(tm.tm_year + 1900);
    e.stTime.wMonth = static_cast<WORD>(tm.tm_mon + 1);
    e.stTime.wDay = static_cast<WORD>(tm.tm_mday);
    e.stTime.wHour = static_cast<WORD>(tm.tm_hour);
  }
  std::snprintf(e.szSource, sizeof e.szSource, "%s", source);
  std::snprintf(e.szText, sizeof e.szText, "%s", text);
  return e;
}

class StatPaneTest : public ShellTest {
 protected:
  void Open(DWORD flags, std::vector<SCdxEvent> stored = {}) {
    ASSERT_TRUE(host.CreateEx(0, "QelWindow", "", WS_POPUP | WS_VISIBLE, RECT{0, 0, 700, 400}, nullptr, 0));
    pane = std::make_unique<CStatPane>(flags, &host);
    pane->SetSettingsSource([this] { return settings; });
    pane->SetStartupSource([this] { return startup; });
    ASSERT_TRUE(pane->Create(CStatPane::IDD, &host));
    pane->ShowWindow(SW_SHOW);
    events = std::move(stored);
    modified = 0;
    ASSERT_TRUE(pane->Init(&events, &modified, nullptr));
    pane->AttachLog(&log);
  }
  void TearDown() override {
    if (pane) pane->DestroyWindow();
    pane.reset();
    host.DestroyWindow();
    ShellTest::TearDown();
  }
  std::string Text(int id, CWnd* dlg = nullptr) {
    CString s;
    (dlg ? dlg : pane.get())->GetDlgItemText(id, s);
    return static_cast<LPCTSTR>(s);
  }
  bool Visible(int id, CWnd* dlg = nullptr) {
    CWnd* w = (dlg ? dlg : pane.get())->GetDlgItem(id);
    return w && w->m_hWnd && qeluitest::ShowingWithin(w->m_hWnd, host.m_hWnd);
  }
  std::vector<DWORD> Ids() {
    std::vector<DWORD> ids;
    for (const SCdxEvent& e : events) ids.push_back(e.dwMessageId);
    return ids;
  }
  CWnd host;
  std::unique_ptr<CStatPane> pane;
  CStatPane::LogSettings settings;
  CStatPane::StartupInfo startup;
  std::vector<SCdxEvent> events;
  BOOL modified = 0;
  RecordingLog log;
};

TEST_F(StatPaneTest, StatusGroupsShowTheirValues) {
  Open(0xF);
  struct {
    const char* what;
    std::function<void()> act;
    int id;
    const char* shown;
  } cases[] = {
      {"speed 0", [&] { pane->SetSpeed(0); }, 1106, "0X"},
      {"speed 15", [&] { pane->SetSpeed(15); }, 1106, "1.5X"},
      {"speed 40", [&] { pane->SetSpeed(40); }, 1106, "4X"},
      {"speed 480", [&] { pane->SetSpeed(480); }, 1106, "48X"},
      {"progress 42% 125 s", [&] { pane->SetProgress(42, 125); }, 1030, "42% (2:05 min)"},
      {"progress 181 minutes", [&] { pane->SetProgress(50, 181 * 60); }, 1030, "50% (0:00 min)"},
      {"progress above 100 ignored", [&] { pane->SetProgress(101, 5); }, 1030, "50% (0:00 min)"},
      {"cache 77", [&] { pane->SetCacheLevel(77); }, 1031, "77%"},
      {"cache above 100 ignored", [&] { pane->SetCacheLevel(200); }, 1031, "77%"},
      {"copies", [&] { pane->SetCopies(2, 5); }, 1023, "2 of 5"},
      {"copies cleared", [&] { pane->SetCopies(0, 0); }, 1023, "0 of 0"},
  };
  for (auto& c : cases) {
    c.act();
    EXPECT_EQ(Text(c.id), c.shown) << c.what;
  }
}

TEST_F(StatPaneTest, OnlyTheFlaggedGroupsAreShownAndUpdated) {
  Open(0x5);  // progress and copies
  EXPECT_TRUE(Visible(1030));
  EXPECT_TRUE(Visible(1023));
  EXPECT_FALSE(Visible(1031));
  EXPECT_FALSE(Visible(1106));
  EXPECT_FALSE(Visible(7541));
  pane->SetSpeed(40);
  EXPECT_EQ(Text(1106), "");
}

TEST_F(StatPaneTest, ButtonSignalsStartAndAbortThroughTheLog) {
  Open(0xF);
  EXPECT_EQ(pane->GetActionButton(), 2);
  EXPECT_EQ(Text(1039), "&Start");
  pane->SendMessage(WM_COMMAND, MAKEWPARAM(1039, BN_CLICKED));  // disabled: nothing
  EXPECT_TRUE(log.sent.empty());
  pane->SetActionButton(0);
  pane->SendMessage(WM_COMMAND, MAKEWPARAM(1039, BN_CLICKED));
  pane->SetActionButton(1);
  EXPECT_EQ(Text(1039), "&Abort");
  pane->SendMessage(WM_COMMAND, MAKEWPARAM(IDOK, 0));      // Enter acts as a click
  pane->SendMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, 0));  // Escape is swallowed
  const std::vector<std::pair<int, DWORD>> want{{3, 0}, {5, 0}};
  EXPECT_EQ(log.sent, want);
  EXPECT_TRUE(pane->IsWindowVisible());
}

TEST_F(StatPaneTest, AddEventTrimsByCountAndDropsRepeats) {
  settings.maxEvents = 5;
  std::vector<SCdxEvent> stored;
  for (DWORD i = 1; i <= 4; ++i) stored.push_back(MakeEvent(i, "src", ("text " + std::to_string(i)).c_str()));
  Open(0xF, stored);  // the opening event makes 5
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(modified, 0) << "start-up events do not mark the project modified";
  SCdxEvent fresh = MakeEvent(50, "src", "new");
  pane->AddEvent(&fresh);
  EXPECT_EQ(Ids(), (std::vector<DWORD>{2, 3, 4, 219, 50}));
  EXPECT_EQ(pane->EventList().GetItemCount(), 5);
  EXPECT_EQ(std::string(pane->EventList().GetItemText(0, 1)), "new");
  EXPECT_EQ(modified, 1);
  // A repeat of the newest event is dropped and costs no stored event.
  modified = 0;
  SCdxEvent again = MakeEvent(51, "src", "new");
  pane->AddEvent(&again);
  EXPECT_EQ(Ids(), (std::vector<DWORD>{2, 3, 4, 219, 50}));
  EXPECT_EQ(modified, 0);
  // Same text from another source is not a repeat.
  SCdxEvent other = MakeEvent(52, "elsewhere", "new");
  pane->AddEvent(&other);
  EXPECT_EQ(Ids(), (std::vector<DWORD>{3, 4, 219, 50, 52}));
}

TEST_F(StatPaneTest, OpeningTrimsStoredEventsAndMarksModified) {
  struct {
    int maxEvents, maxDays;
    std::vector<int> hoursAgo;
    size_t left;
    BOOL marked;
  } cases[] = {
      {3, 0, {0, 0, 0, 0, 0}, 3, 1},  // over the count: trimmed, marked
      {10, 0, {0, 0}, 3, 0},          // within limits: only the opening event added
      {0, 1, {30, 2, 48, 1}, 3, 1},   // older than a day goes
      {0, 0, {3000, 30}, 3, 0},       // no age limit
  };
  for (auto& c : cases) {
    settings.maxEvents = c.maxEvents;
    settings.maxDays = c.maxDays;
    std::vector<SCdxEvent> stored;
    DWORD id = 1;
    for (int h : c.hoursAgo) {
      stored.push_back(MakeEvent(id, "src", ("t" + std::to_string(id)).c_str(), h));
      ++id;
    }
    Open(0x1, stored);
    EXPECT_EQ(events.size(), c.left) << c.maxEvents << "/" << c.maxDays;
    EXPECT_EQ(modified, c.marked) << c.maxEvents << "/" << c.maxDays;
    EXPECT_EQ(pane->EventList().GetItemCount(), static_cast<int>(events.size()));
    pane->DestroyWindow();
    pane.reset();
    host.DestroyWindow();
  }
}

TEST_F(StatPaneTest, CopyPutsSelectedEventsOlderFirstAndCutDeletesThem) {
  std::vector<SCdxEvent> stored;
  for (DWORD i = 1; i <= 4; ++i) stored.push_back(MakeEvent(i, "src", ("event " + std::to_string(i)).c_str()));
  Open(0xF, stored);  // five events; row 0 is the opening event
  CListCtrlEx& list = pane->EventList();
  EXPECT_FALSE(pane->CopySelectedEvents()) << "nothing selected";
  list.SetItemState(1, LVIS_SELECTED, LVIS_SELECTED);  // event 4
  list.SetItemState(3, LVIS_SELECTED, LVIS_SELECTED);  // event 2
  ASSERT_TRUE(pane->CopySelectedEvents());
  ASSERT_TRUE(OpenClipboard(nullptr));
  HANDLE h = GetClipboardData(CF_TEXT);
  ASSERT_NE(h, nullptr);
  std::string got(static_cast<const char*>(GlobalLock(h)));
  GlobalUnlock(h);
  CloseClipboard();
  CString a, b;
  CCdxLog::EventToString(0xFFFFFFFF, events[1], a);
  CCdxLog::EventToString(0xFFFFFFFF, events[3], b);
  EXPECT_EQ(got, std::string(static_cast<LPCTSTR>(a)) + static_cast<LPCTSTR>(b));
  modified = 0;
  pane->CutSelectedEvents();
  EXPECT_EQ(Ids(), (std::vector<DWORD>{1, 3, 219}));
  EXPECT_EQ(list.GetItemCount(), 3);
  EXPECT_EQ(modified, 1);
  pane->SelectAllEvents();
  pane->DeleteSelectedEvents();
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(Text(1003), "");
}

TEST_F(StatPaneTest, PaneWithoutWindowPassesEditCommandsToTheLayoutTree) {
  // A view whose pane window was never made: delete, copy and cut reach the
  // project's layout tree as key presses.
  CMivoDoc doc;
  CView view;
  doc.AddView(&view);
  std::vector<std::array<UINT, 3>> keys;
  doc.m_layoutKeys = [&](UINT key, UINT repeat, UINT flags) { keys.push_back({key, repeat, flags}); };
  CStatPane unmade(0xF, &view);
  EXPECT_TRUE(unmade.HasSelectedEvents());
  EXPECT_TRUE(unmade.DeleteSelectedEvents());
  EXPECT_TRUE(unmade.CopySelectedEvents());
  EXPECT_TRUE(unmade.CutSelectedEvents());
  EXPECT_EQ(keys, (std::vector<std::array<UINT, 3>>{{0x2E, 0, 0}, {0x43, 0, 0x33}, {0x58, 0, 0x32}}));
  // A project without a layout tree: the commands do nothing and still end.
  doc.m_layoutKeys = nullptr;
  EXPECT_TRUE(unmade.CopySelectedEvents());
  doc.RemoveView(&view);
}

TEST_F(StatPaneTest, ClearOnWriteEmptiesTheListBeforeAJob) {
  Open(0xF, {MakeEvent(1, "src", "old", 50), MakeEvent(2, "src", "new")});
  settings.clearOnWrite = 1;
  pane->PrepareForJob();
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(pane->EventList().GetItemCount(), 0);
}

TEST_F(StatPaneTest, MessageBoxAnswersTable) {
  struct {
    UINT flags;
    int button;
    bool tick;
    UINT result;
  } cases[] = {
      {MB_YESNO | 0x80000000u, 1033, true, 0x80000007u},
      {MB_YESNO | 0x80000000u, 1005, false, 6},
      {MB_OKCANCEL, 1033, false, 2},
      {MB_ABORTRETRYIGNORE, 1008, false, 5},
      {0x40000004, 1010, false, 2},
      {0x40000004, 1005, false, 5},
      {0x0, 1005, false, 1},
  };
  Open(0xF);
  for (auto& c : cases) {
    SCdxMsgBox request{"Insert a blank disc.", c.flags, CreateEvent(nullptr, TRUE, FALSE, nullptr), 2};
    pane->ShowMessageBox(&request);
    CStatMessageBox& box = pane->MessageBox();
    ASSERT_TRUE(box.IsUp());
    EXPECT_EQ(Visible(1242, &box), (c.flags & 0x80000000u) != 0);
    EXPECT_FALSE(Visible(1039)) << "the button is hidden while a box is up";
    if (c.flags == (MB_YESNO | 0x80000000u) && c.tick) Snap(pane.get(), "stat_pane_box");
    if (c.tick) ClickMiddle(box.GetDlgItem(1242));
    ClickMiddle(box.GetDlgItem(c.button));
    EXPECT_EQ(request.nResult, c.result) << std::hex << c.flags;
    EXPECT_EQ(WaitForSingleObject(request.hCompletion, 0), WAIT_OBJECT_0);
    EXPECT_FALSE(box.IsUp());
    EXPECT_TRUE(Visible(1039));
    CloseHandle(request.hCompletion);
  }
  Snap(pane.get(), "stat_pane");
}

TEST_F(StatPaneTest, EscapeDoesNotAnswerAndCloseRequestEndsTheBox) {
  Open(0xF);
  SCdxMsgBox request{"Go on?", MB_YESNO, CreateEvent(nullptr, TRUE, FALSE, nullptr), 2};
  pane->ShowMessageBox(&request);
  CStatMessageBox& box = pane->MessageBox();
  qeluitest::KeyClick(box.GetDlgItem(1005)->m_hWnd, VK_ESCAPE);
  EXPECT_TRUE(box.IsUp());
  EXPECT_EQ(request.nResult, 2u);
  box.EndBox(7);  // the close request carries the answer
  EXPECT_EQ(request.nResult, 7u);
  EXPECT_FALSE(box.IsUp());
  box.EndBox(6);  // none up: ignored
  EXPECT_EQ(request.nResult, 7u);
  CloseHandle(request.hCompletion);
}

TEST_F(StatPaneTest, ButtonTablesCoverEveryKind) {
  EXPECT_EQ(StatBoxButtonsFor(0x30).value[0], 1u);  // unlisted kinds: OK only
  EXPECT_EQ(StatBoxButtonsFor(7).caption[1], 0u);
  const StatBoxButtons c = StatBoxButtonsFor(MB_CANCELTRYCONTINUE);
  EXPECT_EQ(std::vector<UINT>(c.value, c.value + 3), (std::vector<UINT>{2, 4, 11}));
}

TEST_F(StatPaneTest, StartupEventsFollowTheOpeningEventWithoutMarkingModified) {
  struct {
    const char* what;
    std::vector<std::string> lines;
    BOOL cdPlayer, autoInsert, disconnect;
    std::vector<DWORD> ids;
  } cases[] = {
      {"system lines, no operator",
       {"2 processors", "Linux 6.1", "Program 1.0", ""},
       FALSE,
       FALSE,
       TRUE,
       {219, 246, 246, 246}},
      {"every drive-stress finding", {"2 processors"}, TRUE, TRUE, FALSE, {219, 246, 593, 594, 574}},
      {"nothing found", {}, FALSE, FALSE, TRUE, {219}},
  };
  for (auto& c : cases) {
    startup.systemLines = c.lines;
    startup.cdPlayer = c.cdPlayer;
    startup.autoInsert = c.autoInsert;
    startup.disconnect = c.disconnect;
    Open(0xF);
    EXPECT_EQ(Ids(), c.ids) << c.what;
    EXPECT_EQ(modified, 0) << c.what;
    if (c.ids.size() > 1 && c.ids[1] == 246) {
      EXPECT_STREQ(events[1].szText, c.lines[0].c_str()) << c.what;
    }
    for (const SCdxEvent& e : events)
      EXPECT_EQ(e.dwType, (e.dwMessageId == 593 || e.dwMessageId == 594 || e.dwMessageId == 574) ? 1u : 0u)
          << e.dwMessageId;
    pane->DestroyWindow();
    pane.reset();
    host.DestroyWindow();
  }
}

TEST_F(StatPaneTest, EventListShowsTheEventTypeImages) {
  Open(0xF);
  auto images = reinterpret_cast<HIMAGELIST>(pane->EventList().SendMessage(LVM_GETIMAGELIST, LVSIL_SMALL));
  ASSERT_NE(images, nullptr);
  EXPECT_EQ(ImageList_GetImageCount(images), 5);
}

TEST_F(StatPaneTest, ABoxAskedOnTheUiThreadWaitsForItsAnswer) {
  std::vector<UINT> beeps;
  MessageBeepHandler old = SetMessageBeepHandler([&](UINT type) { beeps.push_back(type); });
  struct {
    int sound;
    std::vector<UINT> beeps;
  } cases[] = {{49, {48}}, {-1, {}}, {0, {0xFFFFFFFFu}}};
  Open(0xF);
  for (auto& c : cases) {
    settings.notifyOnInputReq = c.sound;
    beeps.clear();
    SCdxMsgBox request{"Overwrite the disc?", MB_YESNO, nullptr, IDCANCEL};
    SCdxMsgBox second{"Another?", MB_OK, CreateEvent(nullptr, TRUE, FALSE, nullptr), IDCANCEL};
    bool upWhileWaiting = false;
    // The user answers once the box is up, as the pane's wait lets
    // messages run.
    static std::function<void()> answer;
    answer = [&] {
      upWhileWaiting = pane->MessageBox().IsUp();
      // One box per pane: a second request keeps its preset answer.
      pane->ShowMessageBox(&second);
      ClickMiddle(pane->MessageBox().GetDlgItem(1033));
    };
    ASSERT_NE(::SetTimer(nullptr, 0, 0,
                         [](HWND, UINT, UINT_PTR id, DWORD) {
                           ::KillTimer(nullptr, id);
                           if (answer) std::exchange(answer, nullptr)();
                         }),
              0u);
    pane->ShowMessageBox(&request);  // returns once answered
    EXPECT_TRUE(upWhileWaiting) << c.sound;
    EXPECT_EQ(request.nResult, static_cast<UINT>(IDNO)) << c.sound;
    EXPECT_FALSE(pane->MessageBox().IsUp());
    EXPECT_EQ(WaitForSingleObject(second.hCompletion, 0), WAIT_OBJECT_0);
    EXPECT_EQ(second.nResult, static_cast<UINT>(IDCANCEL));
    EXPECT_EQ(beeps, c.beeps) << c.sound;
    CloseHandle(second.hCompletion);
  }
  SetMessageBeepHandler(old);
}

TEST_F(StatPaneTest, SizeKeepsTheListMarginsAndWidensTheDetails) {
  Open(0xF);
  // A control's rectangle in its parent's client co-ordinates.
  auto rect = [&](int id) {
    CWnd* item = pane->GetDlgItem(id);
    RECT r{};
    item->GetWindowRect(&r);
    CWnd::FromHandle(::GetParent(item->m_hWnd))->ScreenToClient(&r);
    return r;
  };
  auto width = [](const RECT& r) { return static_cast<int>(r.right - r.left); };
  auto height = [](const RECT& r) { return static_cast<int>(r.bottom - r.top); };
  RECT whole{};
  pane->GetWindowRect(&whole);
  const SIZE start{width(whole), height(whole)};
  const RECT list0 = rect(1009), frame0 = rect(1041), source0 = rect(1003);
  const int margin = start.cx - list0.right;
  const int text0 = pane->EventList().GetColumnWidth(1);
  struct {
    int dx, dy;
    int width, height;  // the pane's size the layout keeps to
  } cases[] = {{120, 60, 120, 60}, {-200, -200, 0, 0}, {30, 0, 30, 0}};
  for (auto& c : cases) {
    pane->MoveWindow(0, 0, start.cx + c.dx, start.cy + c.dy);
    qeluitest::Pump();
    const RECT list = rect(1009);
    const int grow = width(list) - width(list0);
    EXPECT_EQ(start.cx + c.width - list.right, margin) << c.dx;
    EXPECT_EQ(start.cy + c.height - list.bottom, margin) << c.dy;
    EXPECT_EQ(list.left, list0.left);
    EXPECT_EQ(list.top, list0.top);
    EXPECT_EQ(grow, c.width) << c.dx;
    EXPECT_EQ(width(rect(1041)), width(frame0) + grow) << c.dx;
    EXPECT_EQ(width(rect(1003)), width(source0) + grow) << c.dx;
    EXPECT_EQ(height(rect(1041)), height(frame0));
  }
  EXPECT_GT(pane->EventList().GetColumnWidth(1), text0) << "the text column takes the room";
  Snap(pane.get(), "stat_pane_wide");
}

}  // namespace
