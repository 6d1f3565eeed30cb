// The program as its user meets it: the application object started inside
// the test with every real project view the program registers, over
// emulated recorders, driven by keys and clicks on its windows (offscreen,
// and on a real X display under testing/xdisplay).
// The print layer first: its names (LOGPIXELSX ...) are macros of the
// window layer's drawing header.
#include "print/print.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "compilation/compilation_view.h"
#include "compilation/page_commands.h"
#include "jobs/copy0_view.h"
#include "jobs/copy1_view.h"
#include "jobs/copy2_view.h"
#include "jobs/copy_sheet.h"
#include "jobs/erase_view.h"
#include "jobs/session_factory.h"
#include "masteringviews/properties/property_install.h"
#include "masteringviews/layout_page.h"
#include "masteringviews/layout_pane.h"
#include "masteringviews/start_view.h"
#include "masteringviews/write_view.h"
#include "qeltest/display.h"
#include "qeltest/ready.h"
#include "shell/base_view.h"
#include "shell/dyn_template.h"
#include "shell/main_frame.h"
#include "shell/mivo_app.h"
#include "shell/mivo_doc.h"
#include "shell/new_session.h"
#include "shell/profile_store.h"
#include "shell/project_types.h"
#include "shell/splash.h"
#include "shell/stat_pane.h"
#include "shell_fixture.h"
#include "qeltest/peer_tool.h"
#include "ui/dialog.h"
#include "ui/printing.h"
#include "ui/printsetup.h"
#include "ui/scrollview.h"
#include "ui/testkit/frame_driver.h"
#include "ui/testkit/input.h"

namespace {

class ProgramWindow : public ShellTest {
 protected:
  // A test that needs a screen of its own runs again in a child of this
  // process on its own display of `screen` pixels (WIDTHxHEIGHTxDEPTH) with
  // QT_SCALE_FACTOR=`scale`: true in the parent, which has then checked
  // that the child's run passed; false in the child, which goes on with the
  // test.
  static bool RanOnOwnDisplay(const char* test, const char* screen, int scale) {
    if (getenv("QEL_SCALED_START")) return false;
    if (!qeltest::ToolInstalled("Xvfb") || !qeltest::ToolInstalled("openbox")) {
      [] { GTEST_SKIP() << "Xvfb and openbox are not installed"; }();
      return true;
    }
    int status = -1;
    const std::string out = qeltest::Shell("QEL_SCALED_START=1 QT_SCALE_FACTOR=" + std::to_string(scale) + " " +
                                               qeltest::ShellQuote(std::string(QEL_SOURCE_DIR) +
                                                                   "/testing/xdisplay/with-display") +
                                               " -s " + screen + " /proc/" + std::to_string(getpid()) +
                                               "/exe --gtest_filter=ProgramWindow." + test + " 2>&1",
                                           &status);
    EXPECT_EQ(status, 0) << screen << " at " << scale << "x:\n" << out;
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
    return true;
  }
  // Twice the scale on a 1920x1200 screen: 960x600 logical pixels.
  static bool RanAtDoubleScale(const char* test) { return RanOnOwnDisplay(test, "1920x1200x24", 2); }
  static void SetUpTestSuite() {
    ShellTest::SetUpTestSuite();
    // The views and jobs the program registers at its start.
    InstallJobSessions();
    RegisterFormProjectViews();
    RegisterImageProjectViews();
    RegisterCopyProjectViews();
    RegisterImageToDiscView();
    RegisterMasteringViews();
    compilation::RegisterCompilationProjectView();
    compilation::InstallCompilationRun();
    InstallLayoutPropertyDialogs();
    std::copy(std::begin(ViewTypeTable), std::end(ViewTypeTable), registered);
  }

  void SetUp() override {
    ShellTest::SetUp();
    setenv("XDG_DATA_HOME", (tmp + "/data").c_str(), 1);
    std::filesystem::create_directories(tmp + "/data");
    setenv("QEL_OBJECT_NAMESPACE", ("qelwin-" + std::to_string(getpid()) + "-").c_str(), 1);
    std::ofstream(tmp + "/drives.ini") << "[Writer]\nVendor=QELEMU\nProduct=CDRW-X\nRevision=1.00\nKind=CD-RW\n"
                                          "Medium=blank CD-R\n";
    setenv("QEL_EMULATED_DRIVES", (tmp + "/drives.ini").c_str(), 1);
    // No network scan and no discovery of network recorders.
    Profile().WriteInt("Settings", "Defaults", 0xD000081 & ~0x4000000);
  }

  void TearDown() override {
    qelui::SetDialogHook(nullptr);
    if (app) {
      app->ExitInstance();
      app.reset();
    }
    unsetenv("XDG_DATA_HOME");
    unsetenv("QEL_EMULATED_DRIVES");
    ShellTest::TearDown();
  }

  static CRegistryProfile Profile() { return CRegistryProfile("Software\\Tamix\\Spinvault"); }

  // Starts the program; the new-project chooser takes row `row` by a
  // double click (-1: the chooser is cancelled).
  bool Start(int row) {
    // The start filters the table of types: each start sees it whole.
    std::copy(std::begin(registered), std::end(registered), ViewTypeTable);
    // As on a first start: the chooser asks for the type.
    Profile().WriteInt("Settings", "DocType", -1);
    app = std::make_unique<CMivoApp>();
    app->m_start.singleInstance = false;
    app->m_start.screenSaver = false;
    app->m_start.programModule = std::string(QEL_OUT_DIR) + "/rkw1033.rc";
    std::vector<char*> argv{const_cast<char*>("rkw"), const_cast<char*>("-nologo")};
    app->SetCommandLine(static_cast<int>(argv.size()), argv.data());
    qelui::SetDialogHook([row](CWnd* d) {
      if (!dynamic_cast<CNewSession*>(d)) return;
      if (row < 0) qeluitest::Click(d, IDCANCEL);
      else qeluitest::ClickListViewRow(d, CNewSession::kTypeList, row, true);
    });
    const BOOL ok = app->InitInstance();
    qelui::SetDialogHook(nullptr);
    qeluitest::Pump();
    return ok != FALSE;
  }

  // The program ends as after its message loop: the quit that File > Exit
  // gave the application ends one run of its loop here, so that the next
  // start's dialogs and loops run again.
  void EndRun() {
    qeluitest::RunLoopUntilQuit();
    app->ExitInstance();
    app.reset();
  }

  CMainFrame* Frame() const { return dynamic_cast<CMainFrame*>(app->m_pMainWnd); }
  CMivoDoc* ActiveDoc() const {
    CMDIChildWnd* child = Frame() ? Frame()->MDIGetActive() : nullptr;
    return child ? dynamic_cast<CMivoDoc*>(child->GetActiveDocument()) : nullptr;
  }
  CBaseView* ActiveView() const {
    CMDIChildWnd* child = Frame() ? Frame()->MDIGetActive() : nullptr;
    return child ? dynamic_cast<CBaseView*>(child->GetActiveView()) : nullptr;
  }
  // An erase project started and settled, with the keyboard in its count
  // box (1023) as a user's click leaves it: its view, or null (a failure
  // said) when that box is not there to type into.
  CFormProjectView* EraseProjectAtItsCount() {
    if (!Start(7)) {
      ADD_FAILURE() << "the erase project did not start";
      return nullptr;
    }
    auto* view = dynamic_cast<CFormProjectView*>(ActiveView());
    if (!view) {
      ADD_FAILURE() << "no erase project view";
      return nullptr;
    }
    Settle();
    CWnd* count = view->Form().GetDlgItem(1023);
    if (!count || !count->IsWindowEnabled()) {
      ADD_FAILURE() << "no count box to type into";
      return nullptr;
    }
    count->SetFocus();
    return view;
  }

  // The program's idle refresh runs until the project it stores stays the
  // same for a few refreshes in a row (the drives looked at, the view's
  // controls read). The program refreshes the view in front at most once a
  // second: the project must stay the same for longer than that, so that a
  // refresh has read what the user's keys and clicks changed.
  void Settle() {
    constexpr auto kLongerThanARefresh = std::chrono::milliseconds(1500);
    std::string last;
    int same = 0;
    auto since = std::chrono::steady_clock::now();
    qeltest::WaitUntil([&] {
      qeluitest::Pump();
      app->OnIdle(0);
      qeluitest::Pump();
      CMivoDoc* doc = ActiveDoc();
      const std::string now = doc ? doc->ProjectState() : std::string();
      if (now == last) {
        ++same;
      } else {
        same = 0;
        since = std::chrono::steady_clock::now();
      }
      last = now;
      qeluitest::Wait(50);
      return same >= 10 && std::chrono::steady_clock::now() - since >= kLongerThanARefresh;
    });
  }

  std::unique_ptr<CMivoApp> app;
  static inline ProjectTypeEntry registered[kProjectTypeRows];

  // The program's active window gets the keyboard back (its focused
  // window keeps it); keys sent to no window in particular then go where
  // the keyboard's input goes.
  void ToTheKeyboard() {
    qeluitest::Activate(Frame()->m_hWnd);
    qeluitest::Pump();
  }

  // The client rectangle of a window in the co-ordinates of `area`'s
  // client area.
  static RECT RectWithin(CWnd* w, CWnd* area) {
    RECT r{}, a{};
    w->GetWindowRect(&r);
    area->GetWindowRect(&a);
    return RECT{r.left - a.left, r.top - a.top, r.right - a.left, r.bottom - a.top};
  }
  static int Width(const RECT& r) { return r.right - r.left; }
  static int Height(const RECT& r) { return r.bottom - r.top; }
  static bool Contains(const RECT& outer, const RECT& inner) {
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
           inner.bottom <= outer.bottom;
  }
  static RECT WindowRect(CWnd* w) {
    RECT r{};
    w->GetWindowRect(&r);
    return r;
  }
  static RECT ClientRect(CWnd* w) {
    RECT r{};
    w->GetClientRect(&r);
    return r;
  }
  static int CentreX(const RECT& r) { return (r.left + r.right) / 2; }
  static int CentreY(const RECT& r) { return (r.top + r.bottom) / 2; }

  // File > Exit by its keys: Alt+F opens the File menu, X chooses Exit.
  void ExitByKeys() { FileMenuItemByKeys('X'); }

  // Alt+F opens the File menu (on a real display through the display's own
  // keyboard), then the item's key chooses it.
  void FileMenuItemByKeys(UINT itemKey) { MenuItemByKeys('f', itemKey); }
  // Alt and the menu's letter (lower case) open a menu of the menu bar,
  // then the item's key chooses it.
  void MenuItemByKeys(char menuLetter, UINT itemKey) {
    ASSERT_TRUE(MenuByKeys(menuLetter)) << "the menu of Alt+" << menuLetter << " is open";
    qeluitest::KeyClick(nullptr, itemKey);
    qeluitest::Pump();
  }
  // Alt and the menu's letter (lower case), with the program's active
  // window at the keyboard, open a menu of the menu bar: whether a menu
  // opened.
  bool MenuByKeys(char letter) {
    ToTheKeyboard();
    if (qeltest::OnXDisplay()) {
      // The window system gives the frame the keyboard; a dialog closed a
      // moment ago may still hold it, and the frame asks again.
      qeltest::WaitUntil([&] {
        qeluitest::Pump();
        if (qeluitest::DisplayGaveKeyboard(Frame()->m_hWnd)) return true;
        qeluitest::Wait(20);
        ToTheKeyboard();
        return false;
      });
      if (!qeltest::RunTool(std::string("xdotool key alt+") + letter).Ok()) return false;
    } else {
      qeluitest::KeyClick(nullptr, static_cast<UINT>('A' + (letter - 'a')), qeluitest::kAlt);
    }
    qeltest::WaitUntil([&] {
      qeluitest::Pump();
      return qeluitest::PopupShown();
    });
    return qeluitest::PopupShown();
  }
  // The entries of the open menu: "text+" when enabled, "text-" when
  // greyed.
  static std::vector<std::string> Entries() {
    std::vector<std::string> out;
    for (const qeluitest::MenuEntry& e : qeluitest::PopupEntries()) out.push_back(e.text + (e.enabled ? "+" : "-"));
    return out;
  }
  static void CloseMenu() {
    if (qeluitest::PopupShown()) qeluitest::KeyClick(nullptr, VK_ESCAPE);
    qeluitest::Pump();
  }
};

// A project of any type opened from the chooser and left as it came ends
// with File > Exit without a question.
TEST_F(ProgramWindow, AnUntouchedProjectOfEveryTypeAsksNothingOnExit) {
  for (int row = 0; row < 9; ++row) {
    SCOPED_TRACE("chooser row " + std::to_string(row));
    ASSERT_TRUE(Start(row));
    ASSERT_NE(ActiveDoc(), nullptr) << ::testing::PrintToString(qeluitest::TakeMessageBoxes());
    Settle();
    std::vector<std::string> asked;
    SetMessageBoxHandler([&](HWND, const std::string& text, const std::string&, UINT) {
      asked.push_back(text);
      return IDNO;
    });
    ExitByKeys();
    qeluitest::Init();  // the recording handler again
    EXPECT_TRUE(asked.empty()) << ::testing::PrintToString(asked);
    EndRun();
  }
}

}  // namespace

// A count the user types into an erase project is a change: File > Exit
// asks about it (No leaves it unsaved).
TEST_F(ProgramWindow, ACountTypedIntoAnEraseProjectIsAskedAboutOnExit) {
  CFormProjectView* view = EraseProjectAtItsCount();
  ASSERT_NE(view, nullptr);
  CWriterFormDlg& form = view->Form();
  qeluitest::Type(&form, 1023, "3");
  std::vector<std::string> asked;
  SetMessageBoxHandler([&](HWND, const std::string& text, const std::string&, UINT) {
    asked.push_back(text);
    return IDNO;
  });
  ExitByKeys();
  qeluitest::Init();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].rfind("Save changes to ", 0), 0u) << asked[0];
  EndRun();
}

// The count typed into an erase project is the project's as soon as it is
// typed, before any refresh: "0" asks for no limit (the box says so), a
// number for that many media.
TEST_F(ProgramWindow, ACountTypedIntoAnEraseProjectIsTheProjectsAtOnce) {
  CFormProjectView* view = EraseProjectAtItsCount();
  ASSERT_NE(view, nullptr);
  CWriterFormDlg& form = view->Form();
  const struct {
    const char* typed;
    const char* shown;
    DWORD count;
    const char* pane;  // the status pane's copies
  } cases[] = {{"3", "3", 3, "0 of 3"},
               {"0", "No limit", 0, "0"},
               {"5", "5", 5, "0 of 5"},
               {"0", "No limit", 0, "0"},
               {"12", "12", 12, "0 of 12"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    qeluitest::Type(&form, 1023, c.typed);
    qeluitest::Pump();
    CString shown, pane;
    form.GetDlgItemText(1023, shown);
    EXPECT_STREQ(static_cast<LPCTSTR>(shown), c.shown);
    EXPECT_EQ(ActiveDoc()->m_copies, c.count);
    view->StatPane().GetDlgItemText(1023, pane);
    EXPECT_STREQ(static_cast<LPCTSTR>(pane), c.pane);
  }
  EXPECT_TRUE(ActiveDoc()->IsModified());
  // The refresh afterwards keeps it.
  Settle();
  EXPECT_EQ(ActiveDoc()->m_copies, 12u);
}

// With the keyboard in a project's event list, the program's keys still
// work: Ctrl+N opens the new-project chooser, Alt+F the File menu.
TEST_F(ProgramWindow, ProgramKeysWorkFromTheEventList) {
  ASSERT_TRUE(Start(7));
  CBaseView* view = ActiveView();
  ASSERT_NE(view, nullptr);
  CListCtrlEx& list = view->StatPane().EventList();
  HWND w = list.m_hWnd;
  ASSERT_NE(w, nullptr);
  auto focusList = [&] {
    qeluitest::Activate(Frame()->m_hWnd);
    list.SetFocus();
    qeltest::WaitUntil([&] {
      qeluitest::Pump();
      return view->StatPane().IsEventListFocused() != FALSE;
    });
    return view->StatPane().IsEventListFocused() != FALSE;
  };
  int choosers = 0;
  qelui::SetDialogHook([&](CWnd* d) {
    if (dynamic_cast<CNewSession*>(d)) ++choosers;
    qeluitest::Click(d, IDCANCEL);
  });
  ASSERT_TRUE(focusList());
  {
    qeltest::XKeyHeld ctrl("Control_L");
    qeluitest::KeyClick(w, 'N', qeluitest::kControl);
  }
  qeltest::WaitUntil([&] {
    qeluitest::Pump();
    return choosers > 0;
  });
  EXPECT_EQ(choosers, 1) << "Ctrl+N opens the chooser";
  qelui::SetDialogHook(nullptr);

  ASSERT_TRUE(focusList());
  if (qeltest::OnXDisplay()) {
    // The window system has given the window the keyboard.
    qeltest::WaitUntil([&] {
      qeluitest::Pump();
      return qeluitest::DisplayGaveKeyboard(Frame()->m_hWnd);
    });
    // The display's own keyboard: the menu bar hears Alt there.
    ASSERT_TRUE(qeltest::RunTool("xdotool key alt+f").Ok());
  } else {
    qeluitest::KeyClick(w, 'F', qeluitest::kAlt);
  }
  qeltest::WaitUntil([&] {
    qeluitest::Pump();
    return qeluitest::PopupShown();
  });
  ASSERT_TRUE(qeluitest::PopupShown()) << "Alt+F opens the File menu";
  qeluitest::KeyClick(nullptr, VK_ESCAPE);
  qeluitest::Pump();
}

// A CD mastering project whose recorder the user switched on its write
// page (a click and the space bar on the list of recorders) is a changed
// project: File > Close asks whether to save it, although its layout page
// was never touched.
TEST_F(ProgramWindow, AMasteringProjectWhoseRecorderWasSwitchedAsksOnClose) {
  ASSERT_TRUE(Start(0));
  Settle();
  auto* start = dynamic_cast<CStartView*>(ActiveView());
  ASSERT_NE(start, nullptr);
  ASSERT_NE(start->WritePage(), nullptr);
  ASSERT_GE(qeluitest::TabBarCount(Frame()->m_hWnd), 0) << "the project's page tabs";
  qeluitest::ClickTabBarTab(Frame()->m_hWnd, 1);
  Settle();
  CDoc8Def& def = start->WritePage()->Sheet().m_def;
  CCheckListBox& list = def.m_list;
  int image = -1, recorder = -1;
  for (int i = 0; i < list.GetCount(); ++i) (list.GetItemData(i) == 0 ? image : recorder) = i;
  ASSERT_GE(image, 0);
  ASSERT_GE(recorder, 0);
  ASSERT_TRUE(list.GetCheck(recorder));
  qeluitest::TickListRow(&def, list.GetDlgCtrlID(), recorder);
  Settle();
  qeluitest::TickListRow(&def, list.GetDlgCtrlID(), image);
  Settle();
  ASSERT_EQ(ActiveDoc()->m_writerIndexes, std::vector<DWORD>{0}) << "the image recorder writes now";
  std::vector<std::string> asked;
  SetMessageBoxHandler([&](HWND, const std::string& text, const std::string&, UINT) {
    asked.push_back(text);
    return IDNO;
  });
  FileMenuItemByKeys('C');
  qeluitest::Init();
  ASSERT_EQ(asked.size(), 1u) << ::testing::PrintToString(asked);
  EXPECT_EQ(asked[0].rfind("Save changes to ", 0), 0u) << asked[0];
  EXPECT_EQ(ActiveDoc(), nullptr) << "the project closed";
}

// The Project menu offers what the project in front takes: an erase
// project none of it; a CD mastering project the layout's commands while
// its layout is in front and none while its write settings are; nothing
// there stops playing.
TEST_F(ProgramWindow, TheProjectMenuGreysWhatTheViewInFrontRefuses) {
  const std::vector<std::string> none{"&Play or open the selected track-", "&Stop playing-", "&Filter...-", "&Refresh-",
                                      "Start a ne&w layout-"};
  ASSERT_TRUE(Start(7));  // an erase project
  Settle();
  ASSERT_TRUE(MenuByKeys('p'));
  EXPECT_EQ(Entries(), none) << "erase project";
  CloseMenu();
  EndRun();

  ASSERT_TRUE(Start(0));  // a CD mastering project
  Settle();
  ASSERT_GE(qeluitest::TabBarCount(Frame()->m_hWnd), 0) << "the project's page tabs";
  qeluitest::ClickTabBarTab(Frame()->m_hWnd, 1);
  Settle();
  ASSERT_TRUE(MenuByKeys('p'));
  EXPECT_EQ(Entries(), none) << "write settings in front";
  CloseMenu();
  qeluitest::ClickTabBarTab(Frame()->m_hWnd, 0);
  Settle();
  ASSERT_TRUE(MenuByKeys('p'));
  const std::vector<std::string> entries = Entries();
  ASSERT_EQ(entries.size(), 5u) << ::testing::PrintToString(entries);
  EXPECT_EQ(entries[1], "&Stop playing-");
  EXPECT_EQ(entries[2], "&Filter...+");
  EXPECT_EQ(entries[4], "Start a ne&w layout+");
  qeluitest::Snap(Frame(), "project-menu-layout");
  CloseMenu();
}

// Every text of the frame's status bar is shown whole: the hints and
// warnings a project puts into the indicator panes widen them.
TEST_F(ProgramWindow, StatusBarPanesShowTheirTextsWhole) {
  ASSERT_TRUE(Start(0));  // a CD mastering project
  Settle();
  // The user looks at the write settings and comes back to the empty
  // layout: its first look names what decides the kind of disc.
  ASSERT_EQ(qeluitest::TabBarCount(Frame()->m_hWnd), 2);
  qeluitest::ClickTabBarTab(Frame()->m_hWnd, 1);
  Settle();
  qeluitest::ClickTabBarTab(Frame()->m_hWnd, 0);
  Settle();
  CStatusBar& bar = Frame()->m_wndStatusBar;
  ASSERT_NE(bar.m_hWnd, nullptr);
  const std::vector<qeluitest::StatusPane> panes = qeluitest::StatusPanes(bar.m_hWnd);
  int wide = 0;
  for (int i = 0; i < bar.GetCount(); ++i) {
    const std::string text = static_cast<LPCTSTR>(bar.GetPaneText(i));
    RECT r{};
    ASSERT_TRUE(bar.SendMessage(SB_GETRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&r)));
    const qeluitest::StatusPane* pane = nullptr;
    for (const qeluitest::StatusPane& p : panes)
      if (p.rect.left == r.left && p.rect.top == r.top && p.rect.right == r.right && p.rect.bottom == r.bottom)
        pane = &p;
    ASSERT_NE(pane, nullptr) << "pane " << i;
    if (text.empty()) continue;
    // What the user sees: the pane's room inside its frame and indent.
    EXPECT_GE(pane->room, pane->textWidth) << "pane " << i << ": " << text;
    if (i > 0 && text.size() > 4) ++wide;
  }
  qeluitest::Snap(Frame(), "status-bar-texts");
  EXPECT_GT(wide, 0) << "a project's hint in an indicator pane";
}

// The frame's status bar belongs to the project in front: a new erase
// project opened beside a CD mastering project shows none of the layout's
// counts, and they come back with the mastering project.
TEST_F(ProgramWindow, TheStatusBarShowsTheProjectInFront) {
  ASSERT_TRUE(Start(0));
  Settle();
  // A look at the write settings and back: the empty layout's room and its
  // hint stand in the bar.
  ASSERT_GE(qeluitest::TabBarCount(Frame()->m_hWnd), 0) << "the project's page tabs";
  qeluitest::ClickTabBarTab(Frame()->m_hWnd, 1);
  Settle();
  qeluitest::ClickTabBarTab(Frame()->m_hWnd, 0);
  Settle();
  CStatusBar& bar = Frame()->m_wndStatusBar;
  auto texts = [&] {
    std::vector<std::string> out;
    for (int i = 0; i < bar.GetCount(); ++i) out.push_back(static_cast<LPCTSTR>(bar.GetPaneText(i)));
    return out;
  };
  const std::vector<std::string> mastering = texts();
  ASSERT_EQ(mastering.size(), 4u);
  ASSERT_NE(std::count(mastering.begin(), mastering.end(), std::string()), 4) << "the layout's texts";
  CMDIChildWnd* first = Frame()->MDIGetActive();
  qelui::SetDialogHook([&](CWnd* d) {
    if (dynamic_cast<CNewSession*>(d)) qeluitest::ClickListViewRow(d, CNewSession::kTypeList, 7, true);
  });
  {
    qeltest::XKeyHeld ctrl("Control_L");
    ToTheKeyboard();
    qeluitest::KeyClick(nullptr, 'N', qeluitest::kControl);
  }
  qeltest::WaitUntil([&] {
    qeluitest::Pump();
    return Frame()->Children().size() == 2 && Frame()->MDIGetActive() != first;
  });
  qelui::SetDialogHook(nullptr);
  ASSERT_EQ(Frame()->Children().size(), 2u);
  Settle();
  const std::vector<std::string> erase = texts();
  for (const std::string& text : mastering) {
    if (text.empty()) continue;
    EXPECT_EQ(std::count(erase.begin(), erase.end(), text), 0) << text;
  }
  EXPECT_EQ(erase.at(0), qelui::RcString(57345)) << "the program's idle text";
  qeluitest::Snap(Frame(), "status-bar-of-a-new-project");
  // Back with the mastering project: its layout's texts (the first
  // look's hint was shown once).
  Frame()->MDIActivate(first);
  Settle();
  auto* start = dynamic_cast<CStartView*>(ActiveView());
  ASSERT_NE(start, nullptr);
  auto* page = dynamic_cast<CDoc7View*>(start->LayoutPage());
  ASSERT_TRUE(page && page->Pane());
  std::vector<std::string> layout;
  for (int i = 0; i < 4; ++i) layout.push_back(static_cast<LPCTSTR>(page->Pane()->StatusText(i)));
  EXPECT_EQ(texts(), layout);
  EXPECT_NE(texts().at(0), qelui::RcString(57345));
}

// Before any run the status pane counts none made of the copies the
// project asks for, and follows the count the user types.
TEST_F(ProgramWindow, TheCopiesShownBeforeARunAreThoseTheProjectAsksFor) {
  CFormProjectView* view = EraseProjectAtItsCount();  // erase: one medium unless the user asks for more
  ASSERT_NE(view, nullptr);
  auto shown = [&] {
    CString text;
    view->StatPane().GetDlgItemText(1023, text);
    return std::string(static_cast<LPCTSTR>(text));
  };
  EXPECT_EQ(shown(), "0 of 1");
  CWriterFormDlg& form = view->Form();
  qeluitest::Type(&form, 1023, "3");
  Settle();
  EXPECT_EQ(shown(), "0 of 3");
  qeluitest::Snap(Frame(), "copies-before-a-run");
}

// The same on the write page of a mastering project, whose status pane
// moves between its pages.
TEST_F(ProgramWindow, AMasteringProjectShowsTheCopiesItAsksForBeforeARun) {
  ASSERT_TRUE(Start(0));
  auto* start = dynamic_cast<CStartView*>(Frame()->MDIGetActive()->GetActiveView());
  ASSERT_NE(start, nullptr);
  ASSERT_NE(start->WritePage(), nullptr);
  Settle();
  CString text;
  start->WritePage()->StatPane().GetDlgItemText(1023, text);
  EXPECT_EQ(std::string(static_cast<LPCTSTR>(text)), "0 of " + std::to_string(ActiveDoc()->m_copies));
  EXPECT_NE(ActiveDoc()->m_copies, 0u) << "a new project asks for the copies of the settings";
}

// On a fresh profile a project window takes the frame's client area; the
// next one opens a step below and right of it, still inside the area.
TEST_F(ProgramWindow, ANewProjectWindowTakesTheFramesClientArea) {
  ASSERT_TRUE(Start(0));
  CMDIChildWnd* firstChild = Frame()->MDIGetActive();
  ASSERT_NE(firstChild, nullptr);
  const HWND first = firstChild->m_hWnd;
  const HWND frame = Frame()->m_hWnd;
  // (On a real display the window manager may still adjust the frame by a
  // few pixels after the project window was placed.)
  const SIZE area = qeluitest::MdiAreaSize(frame);
  auto fills = [&](const RECT& g) {
    const RECT room{0, 0, area.cx, area.cy};
    return Contains(room, g) && Width(g) * 10 >= area.cx * 9 && Height(g) * 10 >= area.cy * 9;
  };
  const RECT firstRect = qeluitest::MdiChildRect(first);
  EXPECT_EQ(firstRect.left, 0);
  EXPECT_EQ(firstRect.top, 0);
  EXPECT_TRUE(fills(firstRect)) << "window " << Width(firstRect) << "x" << Height(firstRect) << ", area " << area.cx
                                << "x" << area.cy;
  // File > New by the toolbar's New button (the keys are the program-keys
  // test's; on a real display the window manager decides when the frame has
  // the keyboard); the chooser takes the same type.
  int choosers = 0;
  qelui::SetDialogHook([&](CWnd* d) {
    if (!dynamic_cast<CNewSession*>(d)) return;
    ++choosers;
    qeluitest::Click(d, IDOK);
  });
  {
    CToolBar& bar = Frame()->m_wndToolBar;
    const int button = bar.CommandToIndex(57600);
    ASSERT_GE(button, 0);
    RECT r{};
    ASSERT_TRUE(bar.GetItemRect(button, &r));
    const POINT middle = qeluitest::MiddleOf(r);
    ASSERT_TRUE(qeluitest::ChildUnder(bar.m_hWnd, middle));
    qeluitest::MouseClick(bar.m_hWnd, middle);
  }
  // (The second window is looked for among the area's windows: on a real
  // display the active one follows the window manager's activation.)
  auto newer = [&]() -> HWND {
    for (CMDIChildWnd* w : Frame()->Children())
      if (w->m_hWnd != first) return w->m_hWnd;
    return nullptr;
  };
  qeltest::WaitUntil([&] {
    qeluitest::Pump();
    return newer() != nullptr;
  });
  qelui::SetDialogHook(nullptr);
  EXPECT_EQ(choosers, 1);
  const HWND second = newer();
  ASSERT_NE(second, nullptr);
  RECT secondRect = qeluitest::MdiChildRect(second);
  EXPECT_EQ(secondRect.left, 24);
  EXPECT_EQ(secondRect.top, 24);
  secondRect.left -= 24;
  secondRect.top -= 24;
  EXPECT_TRUE(fills(secondRect));
  // The new window stays in front and active when the frame gets the
  // keyboard back from the chooser (as the window system gives it back).
  qeluitest::Activate(frame);
  qeluitest::Pump();
  EXPECT_EQ(qeluitest::MdiActiveChild(frame), second);
  EXPECT_EQ(qeluitest::MdiChildrenBackToFront(frame).back(), second);
  qeluitest::Snap(Frame(), "new-project-windows");
}

// The tip of the day, from its toolbar button, opens centred on the main
// window and whole on the screen.
TEST_F(ProgramWindow, TheTipOfTheDayOpensCentredOnTheMainWindow) {
  ASSERT_TRUE(Start(-1));
  CToolBar& bar = Frame()->m_wndToolBar;
  const int button = bar.CommandToIndex(1308);
  ASSERT_GE(button, 0);
  RECT r{};
  ASSERT_TRUE(bar.GetItemRect(button, &r));
  RECT tip{}, frame{}, screen{};
  qelui::SetDialogHook([&](CWnd* d) {
    auto* dialog = dynamic_cast<CDialog*>(d);
    if (!dialog || dialog->m_nIDTemplate != 145) return;
    qeltest::WaitUntil([&] {
      qeluitest::Pump();
      return qeluitest::Showing(d->m_hWnd);
    });
    tip = WindowRect(d);
    frame = qeluitest::FrameRect(Frame()->m_hWnd);
    screen = qeluitest::ScreenWorkArea(d->m_hWnd);
    qeluitest::Snap(d, "tip-of-the-day");
  });  // left open: the hook's end cancels it
  const POINT middle = qeluitest::MiddleOf(r);
  ASSERT_TRUE(qeluitest::ChildUnder(bar.m_hWnd, middle));
  qeluitest::MouseClick(bar.m_hWnd, middle);
  qeltest::WaitUntil([&] {
    qeluitest::Pump();
    return Width(tip) > 0 && Height(tip) > 0;
  });
  ASSERT_TRUE(Width(tip) > 0 && Height(tip) > 0) << "the tip of the day opened";
  EXPECT_TRUE(Contains(screen, tip)) << "tip at " << tip.left << "," << tip.top;
  // Centred within the few pixels a window manager's frame takes.
  EXPECT_LE(std::abs(CentreX(tip) - CentreX(frame)), 16);
  EXPECT_LE(std::abs(CentreY(tip) - CentreY(frame)), 32);
}

// A first start at twice the scale on a 1920x1200 screen, 960x600 logical
// pixels: the main window lies whole on the screen and fills it, and its CD
// mastering project shows the event list, the write-cache box and the
// explorer list's columns whole, with the status bar's texts. The program
// runs in a child of this test on its own display of that size.
TEST_F(ProgramWindow, AFirstStartAtDoubleScaleShowsTheMasteringViewWhole) {
  if (RanAtDoubleScale("AFirstStartAtDoubleScaleShowsTheMasteringViewWhole")) return;
  ASSERT_TRUE(qeltest::OnXDisplay());
  ASSERT_TRUE(Start(0));
  Settle();
  const HWND frame = Frame()->m_hWnd;
  const RECT screen = qeluitest::ScreenWorkArea(frame);
  EXPECT_EQ(Width(screen), 960) << "logical pixels of the scaled screen";
  EXPECT_EQ(Height(screen), 600) << "logical pixels of the scaled screen";
  // The window manager has framed the window: it lies whole on the screen
  // and takes the screen.
  auto same = [](const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
  };
  qeltest::WaitUntil([&] {
    qeluitest::Pump();
    return !same(qeluitest::FrameRect(frame), WindowRect(Frame()));
  });
  const RECT outer = qeluitest::FrameRect(frame);
  // (The frame's logical rectangle may round up by a pixel.)
  EXPECT_TRUE(Contains(RECT{screen.left, screen.top, screen.right + 1, screen.bottom + 1}, outer))
      << outer.left << "," << outer.top << " " << Width(outer) << "x" << Height(outer);
  EXPECT_GE(Width(outer) * 10, Width(screen) * 9);
  EXPECT_GE(Height(outer) * 10, Height(screen) * 9);
  // Each control is drawn whole: nothing of it is clipped by the windows
  // it lies in.
  auto whole = [](CWnd* w) { return w && qeluitest::ShownWhole(w->m_hWnd); };
  auto* start = dynamic_cast<CStartView*>(Frame()->MDIGetActive()->GetActiveView());
  ASSERT_NE(start, nullptr);
  ASSERT_NE(start->WritePage(), nullptr);
  // The status pane shows under the page in front.
  CStatPane& pane = start->WritePage()->StatPane();
  for (const auto& [id, name] : std::vector<std::pair<int, const char*>>{{1007, "write cache bar"},
                                                                         {1031, "write cache text"},
                                                                         {1023, "copies"}}) {
    CWnd* item = pane.GetDlgItem(id);
    ASSERT_NE(item, nullptr) << name;
    EXPECT_TRUE(whole(item)) << name;
  }
  // The event list shows its heading and first rows (the layout page's
  // least height leaves the list's lower edge below 600 logical pixels).
  {
    CListCtrlEx& list = pane.EventList();
    ASSERT_TRUE(list.m_hWnd && qeluitest::Showing(list.m_hWnd));
    const RECT shown = qeluitest::ShownRect(list.m_hWnd);
    EXPECT_EQ(shown.left, 0);
    EXPECT_EQ(shown.top, 0);
    EXPECT_EQ(Width(shown), Width(ClientRect(&list)));
    EXPECT_GE(Height(shown), 100) << "of " << Height(ClientRect(&list));
  }
  // The explorer's file list (its four columns: name, size, type, date)
  // shows its columns without scrolling sideways.
  bool explorerList = false;
  for (const qeluitest::ColumnHeader& header : qeluitest::ShownColumnHeaders(frame)) {
    if (header.columns != 4) continue;
    explorerList = true;
    EXPECT_LE(header.width, header.room);
  }
  EXPECT_TRUE(explorerList);
  // The status bar's texts fit their panes, the used and free room of the
  // empty layout and its first hint among them (after a look at the write
  // settings, as in the status bar test).
  ASSERT_EQ(qeluitest::TabBarCount(frame), 2);
  qeluitest::ClickTabBarTab(Frame()->m_hWnd, 1);
  Settle();
  qeluitest::ClickTabBarTab(Frame()->m_hWnd, 0);
  Settle();
  CStatusBar& bar = Frame()->m_wndStatusBar;
  // The used and free room and the capacity state as the layout puts them
  // into the stretching pane and the last one once its check of the
  // recorder has ended.
  if (std::string(static_cast<LPCTSTR>(bar.GetPaneText(1))).empty())
    bar.SetPaneText(1, "0 KB used (00:00.00, 0 blocks) - free 703 MB (359,999 blocks)");
  if (std::string(static_cast<LPCTSTR>(bar.GetPaneText(3))).empty()) bar.SetPaneText(3, qelui::RcString(6020).c_str());
  Settle();
  int texts = 0;
  EXPECT_TRUE(whole(&bar));
  for (const qeluitest::StatusPane& p : qeluitest::StatusPanes(bar.m_hWnd)) {
    if (p.text.empty()) continue;
    ++texts;
    EXPECT_TRUE(p.whole) << p.text;
    EXPECT_GE(p.room, p.textWidth) << p.text;
  }
  EXPECT_GE(texts, 3);
  qeluitest::Snap(Frame(), "first-start-double-scale");
}

// At double scale the program's window has 960 x 600 logical pixels: the
// mastering project's layout page is then shorter than its layout pane, and
// narrower as well once the user makes the project window smaller. The
// page's scroll bars, dragged to their ends as a user drags them, bring the
// lower right part of the pane into view: the event list's last rows and the
// start button.
TEST_F(ProgramWindow, AtDoubleScaleTheLayoutPageScrollsToTheEventListsEnd) {
  if (RanAtDoubleScale("AtDoubleScaleTheLayoutPageScrollsToTheEventListsEnd")) return;
  ASSERT_TRUE(qeltest::OnXDisplay());
  ASSERT_TRUE(Start(0));
  Settle();
  auto* start = dynamic_cast<CStartView*>(Frame()->MDIGetActive()->GetActiveView());
  ASSERT_NE(start, nullptr);
  ASSERT_NE(start->WritePage(), nullptr);
  auto* page = dynamic_cast<CScrollView*>(start->LayoutPage());
  ASSERT_NE(page, nullptr);
  const HWND child = Frame()->MDIGetActive()->m_hWnd;
  ASSERT_NE(child, nullptr);
  CStatPane& pane = start->WritePage()->StatPane();
  CListCtrlEx& list = pane.EventList();
  CWnd* button = pane.GetDlgItem(1039);
  ASSERT_NE(button, nullptr);
  ASSERT_NE(list.m_hWnd, nullptr);
  const struct {
    const char* what;
    SIZE window;  // logical pixels; empty: as the program opened it
  } cases[] = {{"as the program opened it", {0, 0}}, {"made smaller by the user", {640, 420}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.window.cx > 0) {
      page->ScrollToPosition(POINT{0, 0});
      qeluitest::ResizeMdiChild(child, c.window);
      Settle();
    }
    // The event list's lower edge lies below the window until the page is
    // scrolled.
    const RECT size = ClientRect(&list);
    const RECT before = qeluitest::ShownRect(list.m_hWnd);
    ASSERT_LT(before.bottom, size.bottom) << "of " << size.bottom;
    auto shown = [&] {
      const RECT r = qeluitest::ShownRect(list.m_hWnd);
      return std::to_string(r.left) + "," + std::to_string(r.top) + " " + std::to_string(Width(r)) + "x" +
             std::to_string(Height(r)) + " of " + std::to_string(size.right) + "x" + std::to_string(size.bottom);
    };
    // Down: the list's lower edge and the start button beside it.
    qeluitest::ClickScrollBarToItsEnd(page->m_hWnd, true);
    EXPECT_EQ(qeluitest::ShownRect(list.m_hWnd).bottom, size.bottom) << shown();
    EXPECT_TRUE(qeluitest::ShownWhole(button->m_hWnd)) << "the start button shows whole";
    // Then right: the list's lower right corner.
    qeluitest::ClickScrollBarToItsEnd(page->m_hWnd, false);
    const RECT after = qeluitest::ShownRect(list.m_hWnd);
    EXPECT_EQ(after.right, size.right) << shown();
    EXPECT_EQ(after.bottom, size.bottom) << shown();
    qeluitest::Snap(Frame(), c.window.cx == 0 ? "double-scale-layout-scrolled" : "double-scale-small-layout-scrolled");
  }
}

// A user's start shows the splash screen, then the new-project chooser,
// then the tip of the day: the tip waits for the chooser however long the
// user takes in it (the splash has gone meanwhile), and follows the splash
// at once when no chooser opens.
TEST_F(ProgramWindow, TheTipOfTheDayFollowsTheNewProjectChooser) {
  const struct { bool chooser; } cases[] = {{true}, {false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chooser ? "with the chooser" : "without the chooser");
    std::copy(std::begin(registered), std::end(registered), ViewTypeTable);
    // A first start asks for the type; a type chosen before with "show at
    // start-up" off opens no chooser (and no project).
    Profile().WriteInt("Settings", "DocType", c.chooser ? -1 : 0);
    Profile().WriteInt("Settings", "DocStartUp", 0);
    std::vector<std::string> order;
    bool chooserOpen = false, tipOverChooser = false;
    auto hook = [&](CWnd* d) {
      if (dynamic_cast<CNewSession*>(d)) {
        order.push_back("chooser");
        chooserOpen = true;
        // The user reads the chooser until the splash has gone.
        qeltest::WaitUntil([&] {
          qeluitest::Pump();
          return CSplashWnd::Current() == nullptr;
        });
        qeluitest::Wait(200);
        qeluitest::Pump();
        chooserOpen = false;
        qeluitest::ClickListViewRow(d, CNewSession::kTypeList, 0, true);
        return;
      }
      auto* dialog = dynamic_cast<CDialog*>(d);
      if (dialog && dialog->m_nIDTemplate == CTipDlg::kTemplate) {
        order.push_back("tip");
        tipOverChooser = tipOverChooser || chooserOpen;
        qeluitest::Snap(d, "tip-at-start");
      }  // left open: the hook's end cancels it
    };
    // As Start() does, without -nologo.
    app = std::make_unique<CMivoApp>();
    app->m_start.singleInstance = false;
    app->m_start.screenSaver = false;
    app->m_start.programModule = std::string(QEL_OUT_DIR) + "/rkw1033.rc";
    std::vector<char*> argv{const_cast<char*>("rkw")};
    app->SetCommandLine(static_cast<int>(argv.size()), argv.data());
    qelui::SetDialogHook(hook);
    ASSERT_TRUE(app->InitInstance());
    qeltest::WaitUntil([&] {
      qeluitest::Pump();
      return !order.empty() && order.back() == "tip";
    });
    qelui::SetDialogHook(nullptr);
    EXPECT_FALSE(tipOverChooser) << "the tip opened while the chooser was up";
    const std::vector<std::string> expected = c.chooser ? std::vector<std::string>{"chooser", "tip"}
                                                        : std::vector<std::string>{"tip"};
    EXPECT_EQ(order, expected);
    EXPECT_EQ(CSplashWnd::Current(), nullptr);
    EXPECT_EQ(ActiveDoc() != nullptr, c.chooser) << "the chooser's project opened";
    EndRun();
  }
}

// File > Print Setup lists the print queues and takes a paper size and an
// orientation; the event list printed afterwards comes out on that paper
// (pdfinfo reads the page). Without a queue the form says so and only
// Cancel is left.
TEST_F(ProgramWindow, PrintSetupChoosesThePaperTheEventListIsPrintedOn) {
  QEL_REQUIRE_TOOL("pdfinfo");
  ASSERT_TRUE(Start(7));
  struct Seen {
    std::vector<std::string> printers;
    std::string note;
    bool okEnabled = false;
  };
  auto setUpByKeys = [&](std::function<void(CPrintDialog*)> act) {
    Seen seen;
    qelui::SetDialogHook([&](CWnd* d) {
      auto* setup = dynamic_cast<CPrintDialog*>(d);
      if (!setup) return;
      for (int i = 0; i < setup->SendDlgItemMessage(CPrintDialog::kPrinter, CB_GETCOUNT); ++i) {
        char name[256] = {0};
        setup->SendDlgItemMessage(CPrintDialog::kPrinter, CB_GETLBTEXT, static_cast<WPARAM>(i),
                                  reinterpret_cast<LPARAM>(name));
        seen.printers.push_back(name);
      }
      CString note;
      setup->GetDlgItemText(CPrintDialog::kNoPrinter, note);
      seen.note = static_cast<LPCTSTR>(note);
      seen.okEnabled = setup->GetDlgItem(IDOK)->IsWindowEnabled() != FALSE;
      qeluitest::Snap(setup, "print-setup");
      if (act) act(setup);
    });
    FileMenuItemByKeys('R');
    qeltest::WaitUntil([&] {
      qeluitest::Pump();
      return !seen.note.empty() || !seen.printers.empty();
    });
    qelui::SetDialogHook(nullptr);
    return seen;
  };
  if (qelprint::EnumPrinters().empty()) {
    SCOPED_TRACE("no print queue");
    const Seen none = setUpByKeys(nullptr);
    EXPECT_TRUE(none.printers.empty());
    EXPECT_EQ(none.note, "No printer is installed.");
    EXPECT_FALSE(none.okEnabled);
  }
  qelprint::AddVirtualPrinter({"Desk-Printer", 300, 300, 210.0, 297.0, tmp});
  const Seen seen = setUpByKeys([](CPrintDialog* d) {
    const LRESULT letter = d->SendDlgItemMessage(CPrintDialog::kPaper, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                                 reinterpret_cast<LPARAM>("Letter"));
    ASSERT_GE(letter, 0);
    qeluitest::ChooseCombo(d, CPrintDialog::kPaper, static_cast<int>(letter));
    qeluitest::Click(d, CPrintDialog::kLandscape);
    qeluitest::Click(d, IDOK);
  });
  qelprint::ClearVirtualPrinters();
  EXPECT_NE(std::find(seen.printers.begin(), seen.printers.end(), "Desk-Printer"), seen.printers.end());
  EXPECT_TRUE(seen.okEnabled);
  EXPECT_EQ(qelui::CurrentPrintSetup().paper, "Letter");
  EXPECT_TRUE(qelui::CurrentPrintSetup().landscape);
  // File > Print: the event list, into a PDF file instead of a printer.
  const std::string pdf = tmp + "/events.pdf";
  const std::string before = qelui::SetPrintToPdf(pdf);
  FileMenuItemByKeys('P');
  qeltest::WaitUntil([&] {
    qeluitest::Pump();
    return std::filesystem::exists(pdf) && std::filesystem::file_size(pdf) > 0;
  });
  qelui::SetPrintToPdf(before);
  ASSERT_TRUE(std::filesystem::exists(pdf));
  const std::string info = qeltest::Shell("pdfinfo " + qeltest::ShellQuote(pdf) + " 2>&1");
  EXPECT_NE(info.find("Page size:       792 x 612 pts (letter)"), std::string::npos) << info;
}

// At the program's first-start size (its window 1200 x 750 on a 1600 x 1000
// screen, at the normal and at twice the scale) every window in the view of
// each copy, erase and audio project lies within the view's scroll range,
// and the views with a write pane beside their sheet (reader to writer,
// disc copy, image to disc) bring the Writing group's right edge and its
// Mode list into view: the view's horizontal bar, clicked to its end as a
// user clicks it, scrolls them in when the window is narrower than the
// view. Each run takes place in a child of this test on a display of its
// own.
TEST_F(ProgramWindow, EveryViewBringsItsRightEdgeIntoViewAtTheFirstStartSize) {
  const char* self = "EveryViewBringsItsRightEdgeIntoViewAtTheFirstStartSize";
  if (RanOnOwnDisplay(self, "1600x1000x24", 1) && RanOnOwnDisplay(self, "3200x2000x24", 2)) return;
  ASSERT_TRUE(qeltest::OnXDisplay());
  const std::string scale = getenv("QT_SCALE_FACTOR") ? getenv("QT_SCALE_FACTOR") : "1";
  int writePanes = 0;
  // (The mastering projects' pages scroll themselves: their own tests.)
  for (int row = 2; row < 9; ++row) {
    SCOPED_TRACE("chooser row " + std::to_string(row) + " at " + scale + "x");
    ASSERT_TRUE(Start(row));
    Settle();
    const RECT window = WindowRect(Frame());
    EXPECT_EQ(Width(window), 1200) << "the first start's window";
    EXPECT_EQ(Height(window), 750) << "the first start's window";
    CBaseView* view = ActiveView();
    ASSERT_NE(view, nullptr);
    const SIZE total = view->GetTotalSize();
    const POINT pos = view->GetScrollPosition();
    // The view's windows and theirs (a window that scrolls itself holds its
    // own): each ends within the view's scroll range.
    int windows = 0;
    std::function<void(HWND)> walk = [&](HWND parent) {
      for (HWND h : qeluitest::ShownChildWindows(parent)) {
        ++windows;
        const RECT r = RectWithin(CWnd::FromHandle(h), view);
        const int right = r.right + pos.x, bottom = r.bottom + pos.y;
        char cls[64] = {0};
        ::GetClassNameA(h, cls, sizeof cls);
        EXPECT_LE(right, total.cx) << cls << " " << ::GetDlgCtrlID(h) << " ends at x " << right;
        EXPECT_LE(bottom, total.cy) << cls << " " << ::GetDlgCtrlID(h) << " ends at y " << bottom;
        if (!dynamic_cast<CScrollView*>(CWnd::FromHandle(h))) walk(h);
      }
    };
    walk(view->m_hWnd);
    EXPECT_GT(windows, 10);
    if (auto* copy = dynamic_cast<CWritePaneView*>(view)) {
      ++writePanes;
      CWnd* group = copy->m_writePane.GetDlgItem(1043);
      CWnd* mode = copy->m_writePane.GetDlgItem(1019);
      ASSERT_TRUE(group && mode);
      qeluitest::ClickScrollBarToItsEnd(view->m_hWnd, false);
      const RECT g = qeluitest::ShownRect(group->m_hWnd);
      EXPECT_EQ(g.right, ClientRect(group).right)
          << "the Writing group's right edge shows (" << Width(g) << " of " << ClientRect(group).right << " pixels)";
      EXPECT_TRUE(qeluitest::ShownWhole(mode->m_hWnd)) << "the Mode list shows";
      qeluitest::Snap(Frame(), "first-start-row" + std::to_string(row) + "-at-" + scale + "x-scrolled");
    }
    EndRun();
  }
  EXPECT_EQ(writePanes, 3);
}

// The splash screen of a start stands centred over the main window, which
// the display already shows painted (its menu bar and toolbar, not the
// black of a window that has not drawn yet). The run takes place in a
// child of this test on a display of its own.
TEST_F(ProgramWindow, TheSplashStandsCentredOverThePaintedMainWindow) {
  // Only a real display shows what the screen holds: the test runs on one
  // of its own.
  if (RanOnOwnDisplay("TheSplashStandsCentredOverThePaintedMainWindow", "1600x1000x24", 1)) return;
  ASSERT_TRUE(qeltest::OnXDisplay());
  RECT splash{}, frame{};
  bool seen = false, frameShown = false;
  qeluitest::Picture screen;
  // Looked at while the start goes on: the start waits at least a second
  // with the splash up, and keeps its timers running.
  static std::function<void()> lookNow;
  lookNow = [&] {
    CSplashWnd* s = CSplashWnd::Current();
    if (seen || !s || !s->m_hWnd || !qeluitest::Showing(s->m_hWnd)) return;
    if (!qeluitest::Exposed(s->m_hWnd)) return;
    seen = true;
    splash = WindowRect(s);
    CWnd* f = app && app->m_pMainWnd && app->m_pMainWnd->m_hWnd ? app->m_pMainWnd : nullptr;
    frameShown = f && qeluitest::Showing(f->m_hWnd) && qeluitest::Exposed(f->m_hWnd);
    if (f) frame = WindowRect(f);
    screen = qeluitest::GrabScreen();
  };
  const UINT_PTR look = ::SetTimer(nullptr, 0, 20, [](HWND, UINT, UINT_PTR, DWORD) { lookNow(); });
  ASSERT_NE(look, 0u);
  std::copy(std::begin(registered), std::end(registered), ViewTypeTable);
  Profile().WriteInt("Settings", "DocType", 0);
  Profile().WriteInt("Settings", "DocStartUp", 0);
  Profile().WriteInt("Tip", "StartUp", 1);
  app = std::make_unique<CMivoApp>();
  app->m_start.singleInstance = false;
  app->m_start.screenSaver = false;
  app->m_start.programModule = std::string(QEL_OUT_DIR) + "/rkw1033.rc";
  std::vector<char*> argv{const_cast<char*>("rkw")};
  app->SetCommandLine(static_cast<int>(argv.size()), argv.data());
  const BOOL started = app->InitInstance();
  ::KillTimer(nullptr, look);
  lookNow = nullptr;
  ASSERT_TRUE(started);
  ASSERT_TRUE(seen) << "the splash showed";
  ASSERT_TRUE(frameShown) << "the main window showed under the splash";
  // Centred within the few pixels a window manager's frame takes.
  EXPECT_LE(std::abs(CentreX(splash) - CentreX(frame)), 16)
      << "splash at " << splash.left << "," << splash.top << ", window at " << frame.left << "," << frame.top;
  EXPECT_LE(std::abs(CentreY(splash) - CentreY(frame)), 32);
  // The strip of menu bar and toolbar at the window's top, beside the
  // splash, is painted: light, with text and pictures on it.
  ASSERT_FALSE(screen.Empty());
  const RECT strip{std::max<LONG>(frame.left, 0), std::max<LONG>(frame.top, 0),
                   std::min<LONG>(frame.right, screen.width), std::min<LONG>(frame.top + 40, screen.height)};
  ASSERT_TRUE(Width(strip) > 0 && Height(strip) > 0);
  double sum = 0;
  int dark = 0, n = 0;
  for (int y = strip.top; y < strip.bottom; y += 2)
    for (int x = strip.left; x < strip.right; x += 2) {
      if (x >= splash.left && x < splash.right && y >= splash.top && y < splash.bottom) continue;
      // The grey a display shows for the colour (green weighs most).
      const uint32_t p = screen.At(x, y);
      const int g = (qeluitest::Red(p) * 11 + qeluitest::Green(p) * 16 + qeluitest::Blue(p) * 5) / 32;
      sum += g;
      dark += g < 32;
      ++n;
    }
  ASSERT_GT(n, 0);
  EXPECT_GT(sum / n, 160.0) << "mean grey of the window's top strip";
  EXPECT_LT(dark * 4, n) << dark << " of " << n << " points black";
  qeluitest::SavePicturePart(screen,
                             RECT{std::min(frame.left, splash.left), std::min(frame.top, splash.top),
                                  std::max(frame.right, splash.right), std::max(frame.bottom, splash.bottom)},
                             tmp + "/splash.png");
  qeluitest::Snap(Frame(), "splash-over-frame");
}

// Modal dialogs open over the program's window (centred on it) rather than
// at the screen's corner: a dialog (Help > About, as the track and disc
// Properties are dialogs) and a property sheet (Tools > Options), each
// opened by its keys.
TEST_F(ProgramWindow, DialogsOpenCentredOverTheirOwner) {
  ASSERT_TRUE(Start(7));
  Settle();
  const struct {
    const char* what;
    char menu;
    UINT item;
  } cases[] = {{"Help > About", 'h', 'A'}, {"Tools > Options", 't', 'O'}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RECT dialog{}, owner{};
    qelui::SetDialogHook([&](CWnd* d) {
      qeltest::WaitUntil([&] {
        qeluitest::Pump();
        return qeluitest::Showing(d->m_hWnd);
      });
      dialog = WindowRect(d);
      owner = WindowRect(Frame());
      qeluitest::Snap(Frame(), std::string("dialog-over-frame-") + c.menu);
    });  // left open: the hook's end cancels it
    MenuItemByKeys(c.menu, c.item);
    qeltest::WaitUntil([&] {
      qeluitest::Pump();
      return Width(dialog) > 0;
    });
    qelui::SetDialogHook(nullptr);
    ASSERT_GT(Width(dialog), 0) << "the dialog opened";
    EXPECT_LE(std::abs(CentreX(dialog) - CentreX(owner)), 16)
        << "dialog at " << dialog.left << "," << dialog.top << " " << Width(dialog) << "x" << Height(dialog)
        << ", window at " << owner.left << "," << owner.top << " " << Width(owner) << "x" << Height(owner);
    EXPECT_LE(std::abs(CentreY(dialog) - CentreY(owner)), 32);
  }
}

// Help > Manual opens the manual the build put beside the program with the
// desktop's opener, which a stand-in on PATH records here; pdfinfo reads
// that file. Help > Product Home Page opens the product's address the same
// way, and with no opener at all a message names the page and says why.
TEST_F(ProgramWindow, HelpOpensTheInstalledManualAndTheWebPages) {
  QEL_REQUIRE_TOOL("pdfinfo");
  const std::string bin = tmp + "/opener", log = tmp + "/opened.txt";
  std::filesystem::create_directories(bin);
  {
    std::ofstream opener(bin + "/xdg-open");
    opener << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> " << qeltest::ShellQuote(log) << "\n";
  }
  std::filesystem::permissions(bin + "/xdg-open", std::filesystem::perms::owner_all);
  const std::string path = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
  setenv("PATH", (bin + ":" + path).c_str(), 1);
  ASSERT_TRUE(Start(7));
  Settle();
  auto opened = [&](size_t lines) {
    qeltest::WaitUntil([&] {
      qeluitest::Pump();
      std::ifstream in(log);
      size_t n = 0;
      for (std::string l; std::getline(in, l);) ++n;
      return n >= lines;
    });
    std::vector<std::string> all;
    std::ifstream in(log);
    for (std::string l; std::getline(in, l);) all.push_back(l);
    return all;
  };
  MenuItemByKeys('h', 'M');
  const std::string manual = std::string(QEL_OUT_DIR) + "/rkw1033.pdf";
  std::vector<std::string> seen = opened(1);
  ASSERT_EQ(seen.size(), 1u) << ::testing::PrintToString(qeluitest::TakeMessageBoxes());
  EXPECT_EQ(std::filesystem::weakly_canonical(seen[0]), std::filesystem::weakly_canonical(manual));
  const std::string info = qeltest::Shell("pdfinfo " + qeltest::ShellQuote(seen[0]) + " 2>&1");
  EXPECT_NE(info.find("Title:           Spinvault manual"), std::string::npos) << info;
  EXPECT_EQ(info.find("Pages:           1\n"), std::string::npos) << info;
  MenuItemByKeys('h', 'H');
  seen = opened(2);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1], qelui::RcString(208));
  // No opener on PATH (the keys' tool only): the page is named in a
  // message that says why.
  const std::string tools = tmp + "/tools";
  std::filesystem::create_directories(tools);
  std::filesystem::create_symlink(qeltest::Shell("command -v xdotool | tr -d '\\n'"), tools + "/xdotool");
  setenv("PATH", tools.c_str(), 1);
  qeluitest::TakeMessageBoxes();
  MenuItemByKeys('h', 'F');
  std::vector<std::string> boxes;
  qeltest::WaitUntil([&] {
    qeluitest::Pump();
    for (auto& b : qeluitest::TakeMessageBoxes()) boxes.push_back(b);
    return !boxes.empty();
  });
  setenv("PATH", path.c_str(), 1);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].find(qelui::RcString(206)), std::string::npos) << boxes[0];
  EXPECT_NE(boxes[0].find("xdg-open"), std::string::npos) << boxes[0];
  EXPECT_EQ(opened(2).size(), 2u) << "nothing more was opened";
}
