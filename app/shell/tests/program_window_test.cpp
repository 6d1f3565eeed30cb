// The program as its user meets it: the application object started inside
// the test with every real project view the program registers, over
// emulated recorders, driven by keys and clicks on its windows (offscreen,
// and on a real X display under testing/xdisplay).
// The print layer first: its names (LOGPIXELSX ...) are macros of the
// window layer's drawing header.
#include "print/print.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QScreen>
#include <QScrollBar>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <algorithm>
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
    QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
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
  // controls read).
  void Settle() {
    std::string last;
    int same = 0;
    qeltest::WaitUntil([&] {
      qeluitest::Pump();
      app->OnIdle(0);
      qeluitest::Pump();
      CMivoDoc* doc = ActiveDoc();
      const std::string now = doc ? doc->ProjectState() : std::string();
      same = now == last ? same + 1 : 0;
      last = now;
      QTest::qWait(50);
      return same >= 10;
    });
  }

  std::unique_ptr<CMivoApp> app;
  static inline ProjectTypeEntry registered[kProjectTypeRows];

  // The widget that has the keyboard in the program's active window.
  QWidget* KeyboardWidget() {
    Frame()->GetWidget()->activateWindow();
    qeluitest::Pump();
    QWidget* focus = QApplication::focusWidget();
    return focus ? focus : Frame()->GetWidget();
  }

  // The user clicks a bar's trough next to its far arrow until the bar
  // stops moving (each click moves it by a page).
  static void ScrollToTheEnd(QScrollBar* bar) {
    if (!bar || !bar->isVisible()) return;
    const QPoint near = bar->orientation() == Qt::Vertical
                            ? QPoint(bar->width() / 2, bar->height() - bar->width() - 2)
                            : QPoint(bar->width() - bar->height() - 2, bar->height() / 2);
    for (int i = 0; i < 100 && bar->value() < bar->maximum(); ++i) {
      QTest::mouseClick(bar, Qt::LeftButton, {}, near);
      qeluitest::Pump();
    }
  }

  // File > Exit by its keys: Alt+F opens the File menu, X chooses Exit.
  // `where` is the widget that has the keyboard.
  static void ExitByKeys(QWidget* where) { FileMenuItemByKeys(where, Qt::Key_X); }

  // Alt+F opens the File menu (on a real display through the display's own
  // keyboard), then the item's key chooses it.
  static void FileMenuItemByKeys(QWidget* where, int itemKey) { MenuItemByKeys(where, 'f', itemKey); }
  // Alt and the menu's letter (lower case) open a menu of the menu bar,
  // then the item's key chooses it.
  static void MenuItemByKeys(QWidget* where, char menuLetter, int itemKey) {
    QWidget* menu = MenuByKeys(where, menuLetter);
    ASSERT_NE(menu, nullptr) << "the menu of Alt+" << menuLetter << " is open";
    QTest::keyClick(menu, static_cast<Qt::Key>(itemKey));
    qeluitest::Pump();
  }
  // Alt and the menu's letter (lower case) open a menu of the menu bar: the
  // menu that opened, or null.
  static QMenu* MenuByKeys(QWidget* where, char letter) {
    if (qeltest::OnXDisplay()) {
      qeltest::WaitUntil([&] {
        qeluitest::Pump();
        return QGuiApplication::focusWindow() != nullptr;
      });
      if (!qeltest::RunTool(std::string("xdotool key alt+") + letter).Ok()) return nullptr;
    } else {
      QTest::keyClick(where, static_cast<Qt::Key>(Qt::Key_A + (letter - 'a')), Qt::AltModifier);
    }
    QWidget* menu = nullptr;
    qeltest::WaitUntil([&] {
      qeluitest::Pump();
      return (menu = QApplication::activePopupWidget()) != nullptr;
    });
    return qobject_cast<QMenu*>(menu);
  }
  // The entries of an open menu: "text+" when enabled, "text-" when greyed.
  static std::vector<std::string> Entries(QMenu* menu) {
    std::vector<std::string> out;
    if (menu)
      for (QAction* a : menu->actions())
        if (!a->isSeparator() && !a->menu()) out.push_back(a->text().toStdString() + (a->isEnabled() ? "+" : "-"));
    return out;
  }
  static void CloseMenu() {
    if (QWidget* menu = QApplication::activePopupWidget()) QTest::keyClick(menu, Qt::Key_Escape);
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
    ExitByKeys(KeyboardWidget());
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
  ExitByKeys(KeyboardWidget());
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
  QWidget* w = list.GetWidget();
  ASSERT_NE(w, nullptr);
  auto focusList = [&] {
    Frame()->GetWidget()->activateWindow();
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
    QTest::keyClick(w, Qt::Key_N, Qt::ControlModifier);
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
      return QGuiApplication::focusWindow() != nullptr;
    });
    // The display's own keyboard: the menu bar hears Alt there.
    ASSERT_TRUE(qeltest::RunTool("xdotool key alt+f").Ok());
  } else {
    QTest::keyClick(w, Qt::Key_F, Qt::AltModifier);
  }
  QWidget* menu = nullptr;
  qeltest::WaitUntil([&] {
    qeluitest::Pump();
    return (menu = QApplication::activePopupWidget()) != nullptr;
  });
  ASSERT_NE(menu, nullptr) << "Alt+F opens the File menu";
  QTest::keyClick(menu, Qt::Key_Escape);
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
  QTabBar* tabs = Frame()->GetWidget()->findChild<QTabBar*>();
  ASSERT_NE(tabs, nullptr);
  QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(1).center());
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
  FileMenuItemByKeys(KeyboardWidget(), Qt::Key_C);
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
  EXPECT_EQ(Entries(MenuByKeys(KeyboardWidget(), 'p')), none) << "erase project";
  CloseMenu();
  EndRun();

  ASSERT_TRUE(Start(0));  // a CD mastering project
  Settle();
  QTabBar* tabs = Frame()->GetWidget()->findChild<QTabBar*>();
  ASSERT_NE(tabs, nullptr);
  QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(1).center());
  Settle();
  EXPECT_EQ(Entries(MenuByKeys(KeyboardWidget(), 'p')), none) << "write settings in front";
  CloseMenu();
  QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(0).center());
  Settle();
  QMenu* menu = MenuByKeys(KeyboardWidget(), 'p');
  const std::vector<std::string> entries = Entries(menu);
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
  QTabBar* tabs = Frame()->GetWidget()->findChild<QTabBar*>();
  ASSERT_NE(tabs, nullptr);
  // The user looks at the write settings and comes back to the empty
  // layout: its first look names what decides the kind of disc.
  ASSERT_EQ(tabs->count(), 2);
  QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(1).center());
  Settle();
  QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(0).center());
  Settle();
  CStatusBar& bar = Frame()->m_wndStatusBar;
  QWidget* widget = bar.GetWidget();
  ASSERT_NE(widget, nullptr);
  int wide = 0;
  for (int i = 0; i < bar.GetCount(); ++i) {
    const std::string text = static_cast<LPCTSTR>(bar.GetPaneText(i));
    RECT r{};
    ASSERT_TRUE(bar.SendMessage(SB_GETRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&r)));
    QLabel* label = nullptr;
    for (QLabel* l : widget->findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
      if (l->geometry() == QRect(r.left, r.top, r.right - r.left, r.bottom - r.top)) label = l;
    ASSERT_NE(label, nullptr) << "pane " << i;
    if (text.empty()) continue;
    // What the user sees: the label's room inside its frame and indent.
    // (A label with a frame indents its text by half an "x" unless told.)
    const int indent = label->indent() >= 0      ? label->indent()
                       : label->frameWidth() > 0 ? label->fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2
                                                 : 0;
    const int room = label->contentsRect().width() - indent - 2 * label->margin();
    EXPECT_GE(room, label->fontMetrics().horizontalAdvance(label->text())) << "pane " << i << ": " << text;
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
  QTabBar* tabs = Frame()->GetWidget()->findChild<QTabBar*>();
  ASSERT_NE(tabs, nullptr);
  QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(1).center());
  Settle();
  QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(0).center());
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
    QTest::keyClick(KeyboardWidget(), Qt::Key_N, Qt::ControlModifier);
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
  auto activeSub = [&] {
    CMDIChildWnd* child = Frame()->MDIGetActive();
    return child ? qobject_cast<QMdiSubWindow*>(child->GetWidget()->parentWidget()) : nullptr;
  };
  QMdiSubWindow* first = activeSub();
  ASSERT_NE(first, nullptr);
  QMdiArea* area = first->mdiArea();
  ASSERT_NE(area, nullptr);
  // (On a real display the window manager may still adjust the frame by a
  // few pixels after the project window was placed.)
  auto fills = [&](const QRect& g) {
    const QRect room = area->viewport()->rect();
    return room.contains(g) && g.width() * 10 >= room.width() * 9 && g.height() * 10 >= room.height() * 9;
  };
  EXPECT_EQ(first->geometry().topLeft(), QPoint(0, 0));
  EXPECT_TRUE(fills(first->geometry())) << "window " << first->geometry().width() << "x" << first->geometry().height()
                                        << ", area " << area->viewport()->width() << "x" << area->viewport()->height();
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
    const QPoint middle((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    QWidget* under = bar.GetWidget()->childAt(middle);
    ASSERT_NE(under, nullptr);
    QTest::mouseClick(under, Qt::LeftButton, {}, under->mapFrom(bar.GetWidget(), middle));
  }
  // (The second window is looked for among the area's windows: on a real
  // display the active one follows the window manager's activation.)
  auto newer = [&]() -> QMdiSubWindow* {
    for (QMdiSubWindow* w : area->subWindowList())
      if (w != first) return w;
    return nullptr;
  };
  qeltest::WaitUntil([&] {
    qeluitest::Pump();
    return newer() != nullptr;
  });
  qelui::SetDialogHook(nullptr);
  EXPECT_EQ(choosers, 1);
  QMdiSubWindow* second = newer();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->geometry().topLeft(), QPoint(24, 24));
  EXPECT_TRUE(fills(second->geometry().adjusted(-24, -24, 0, 0)));
  // The new window stays in front and active when the frame gets the
  // keyboard back from the chooser (as the window system gives it back).
  QApplication::setActiveWindow(Frame()->GetWidget()->window());
  qeluitest::Pump();
  EXPECT_EQ(area->activeSubWindow(), second);
  EXPECT_EQ(area->subWindowList(QMdiArea::StackingOrder).back(), second);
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
  QRect tip, frame, screen;
  qelui::SetDialogHook([&](CWnd* d) {
    auto* dialog = dynamic_cast<CDialog*>(d);
    if (!dialog || dialog->m_nIDTemplate != 145) return;
    qeltest::WaitUntil([&] {
      qeluitest::Pump();
      return d->GetWidget()->isVisible();
    });
    tip = d->GetWidget()->geometry();
    frame = Frame()->GetWidget()->frameGeometry();
    screen = d->GetWidget()->screen()->availableGeometry();
    qeluitest::Snap(d, "tip-of-the-day");
  });  // left open: the hook's end cancels it
  const QPoint middle((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  QWidget* under = bar.GetWidget()->childAt(middle);
  ASSERT_NE(under, nullptr);
  QTest::mouseClick(under, Qt::LeftButton, {}, under->mapFrom(bar.GetWidget(), middle));
  qeltest::WaitUntil([&] {
    qeluitest::Pump();
    return tip.isValid();
  });
  ASSERT_TRUE(tip.isValid()) << "the tip of the day opened";
  EXPECT_TRUE(screen.contains(tip)) << "tip at " << tip.x() << "," << tip.y();
  // Centred within the few pixels a window manager's frame takes.
  EXPECT_LE(std::abs(tip.center().x() - frame.center().x()), 16);
  EXPECT_LE(std::abs(tip.center().y() - frame.center().y()), 32);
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
  QWidget* frame = Frame()->GetWidget();
  const QRect screen = frame->screen()->availableGeometry();
  EXPECT_EQ(screen.size(), QSize(960, 600)) << "logical pixels of the scaled screen";
  // The window manager has framed the window: it lies whole on the screen
  // and takes the screen.
  qeltest::WaitUntil([&] {
    qeluitest::Pump();
    return frame->frameGeometry() != frame->geometry();
  });
  const QRect outer = frame->frameGeometry();
  // (The frame's logical rectangle may round up by a pixel.)
  EXPECT_TRUE(screen.adjusted(0, 0, 1, 1).contains(outer))
      << outer.x() << "," << outer.y() << " " << outer.width() << "x" << outer.height();
  EXPECT_GE(outer.width() * 10, screen.width() * 9);
  EXPECT_GE(outer.height() * 10, screen.height() * 9);
  // Each control is drawn whole: nothing of it is clipped by the windows
  // it lies in.
  auto whole = [](QWidget* w) {
    return w && w->isVisible() && w->visibleRegion() == QRegion(w->rect()) && !w->rect().isEmpty();
  };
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
    EXPECT_TRUE(whole(item->GetWidget())) << name;
  }
  // The event list shows its heading and first rows (the layout page's
  // least height leaves the list's lower edge below 600 logical pixels).
  {
    QWidget* list = pane.EventList().GetWidget();
    ASSERT_TRUE(list && list->isVisible());
    const QRect shown = list->visibleRegion().boundingRect();
    EXPECT_EQ(shown.topLeft(), QPoint(0, 0));
    EXPECT_EQ(shown.width(), list->width());
    EXPECT_GE(shown.height(), 100) << "of " << list->height();
  }
  // The explorer's file list (its four columns: name, size, type, date)
  // shows its columns without scrolling sideways.
  bool explorerList = false;
  for (QHeaderView* header : frame->findChildren<QHeaderView*>()) {
    if (!header->isVisible() || header->orientation() != Qt::Horizontal || header->count() != 4) continue;
    explorerList = true;
    EXPECT_LE(header->length(), header->viewport()->width());
  }
  EXPECT_TRUE(explorerList);
  // The status bar's texts fit their panes, the used and free room of the
  // empty layout and its first hint among them (after a look at the write
  // settings, as in the status bar test).
  QTabBar* tabs = frame->findChild<QTabBar*>();
  ASSERT_TRUE(tabs && tabs->count() == 2);
  QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(1).center());
  Settle();
  QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(0).center());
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
  EXPECT_TRUE(whole(bar.GetWidget()));
  for (QLabel* label : bar.GetWidget()->findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
    if (label->text().isEmpty()) continue;
    ++texts;
    EXPECT_TRUE(whole(label)) << label->text().toStdString();
    const int room = label->contentsRect().width() - label->fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2;
    EXPECT_GE(room, label->fontMetrics().horizontalAdvance(label->text())) << label->text().toStdString();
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
  auto* sub = qobject_cast<QMdiSubWindow*>(Frame()->MDIGetActive()->GetWidget()->parentWidget());
  ASSERT_NE(sub, nullptr);
  CStatPane& pane = start->WritePage()->StatPane();
  QWidget* list = pane.EventList().GetWidget();
  ASSERT_NE(pane.GetDlgItem(1039), nullptr);
  QWidget* button = pane.GetDlgItem(1039)->GetWidget();
  ASSERT_TRUE(list && button);
  const struct {
    const char* what;
    QSize window;  // logical pixels; empty: as the program opened it
  } cases[] = {{"as the program opened it", {}}, {"made smaller by the user", {640, 420}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.window.isEmpty()) {
      page->ScrollToPosition(POINT{0, 0});
      sub->resize(c.window);
      Settle();
    }
    // The event list's lower edge lies below the window until the page is
    // scrolled.
    const QRect before = list->visibleRegion().boundingRect();
    ASSERT_LT(before.bottom(), list->height() - 1) << "of " << list->height();
    auto shown = [&] {
      const QRect r = list->visibleRegion().boundingRect();
      return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
             std::to_string(r.height()) + " of " + std::to_string(list->width()) + "x" + std::to_string(list->height());
    };
    // Down: the list's lower edge and the start button beside it.
    ScrollToTheEnd(page->VerticalBar());
    EXPECT_EQ(list->visibleRegion().boundingRect().bottom(), list->height() - 1) << shown();
    EXPECT_EQ(button->visibleRegion(), QRegion(button->rect())) << "the start button shows whole";
    // Then right: the list's lower right corner.
    ScrollToTheEnd(page->HorizontalBar());
    EXPECT_EQ(list->visibleRegion().boundingRect().bottomRight(), list->rect().bottomRight()) << shown();
    qeluitest::Snap(Frame(),
                    c.window.isEmpty() ? "double-scale-layout-scrolled" : "double-scale-small-layout-scrolled");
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
        QTest::qWait(200);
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
    FileMenuItemByKeys(KeyboardWidget(), Qt::Key_R);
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
  FileMenuItemByKeys(KeyboardWidget(), Qt::Key_P);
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
    EXPECT_EQ(Frame()->GetWidget()->size(), QSize(1200, 750)) << "the first start's window";
    CBaseView* view = ActiveView();
    ASSERT_NE(view, nullptr);
    QWidget* area = view->GetWidget();
    const SIZE total = view->GetTotalSize();
    const POINT pos = view->GetScrollPosition();
    // The view's windows and theirs (a window that scrolls itself holds its
    // own): each ends within the view's scroll range.
    int windows = 0;
    std::function<void(QWidget*)> walk = [&](QWidget* parent) {
      for (QWidget* c : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        HWND h = qelui::FromWidget(c);
        if (!h || c->isWindow() || !c->isVisible()) continue;
        ++windows;
        const QRect r(c->mapTo(area, QPoint(0, 0)) + QPoint(pos.x, pos.y), c->size());
        char cls[64] = {0};
        ::GetClassNameA(h, cls, sizeof cls);
        EXPECT_LE(r.right() + 1, total.cx) << cls << " " << ::GetDlgCtrlID(h) << " ends at x " << r.right() + 1;
        EXPECT_LE(r.bottom() + 1, total.cy) << cls << " " << ::GetDlgCtrlID(h) << " ends at y " << r.bottom() + 1;
        if (!dynamic_cast<CScrollView*>(CWnd::FromHandle(h))) walk(c);
      }
    };
    walk(area);
    EXPECT_GT(windows, 10);
    if (auto* copy = dynamic_cast<CWritePaneView*>(view)) {
      ++writePanes;
      CWnd* group = copy->m_writePane.GetDlgItem(1043);
      CWnd* mode = copy->m_writePane.GetDlgItem(1019);
      ASSERT_TRUE(group && mode);
      ScrollToTheEnd(view->HorizontalBar());
      QWidget* g = group->GetWidget();
      EXPECT_EQ(g->visibleRegion().boundingRect().right(), g->width() - 1)
          << "the Writing group's right edge shows (" << g->visibleRegion().boundingRect().width() << " of "
          << g->width() << " pixels)";
      EXPECT_EQ(mode->GetWidget()->visibleRegion(), QRegion(mode->GetWidget()->rect())) << "the Mode list shows";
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
  QRect splash, frame;
  bool frameShown = false;
  QImage screen;
  // Looked at while the start goes on: the start waits at least a second
  // with the splash up, and keeps its timers running.
  QTimer look;
  QObject::connect(&look, &QTimer::timeout, [&] {
    CSplashWnd* s = CSplashWnd::Current();
    if (!splash.isNull() || !s || !s->GetWidget() || !s->GetWidget()->isVisible()) return;
    QWindow* w = s->GetWidget()->windowHandle();
    if (!w || !w->isExposed()) return;
    splash = s->GetWidget()->geometry();
    QWidget* f = app && app->m_pMainWnd ? app->m_pMainWnd->GetWidget() : nullptr;
    frameShown = f && f->isVisible() && f->windowHandle() && f->windowHandle()->isExposed();
    if (f) frame = f->geometry();
    screen = s->GetWidget()->screen()->grabWindow(0).toImage();
  });
  look.start(20);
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
  ASSERT_TRUE(app->InitInstance());
  look.stop();
  ASSERT_FALSE(splash.isNull()) << "the splash showed";
  ASSERT_TRUE(frameShown) << "the main window showed under the splash";
  // Centred within the few pixels a window manager's frame takes.
  EXPECT_LE(std::abs(splash.center().x() - frame.center().x()), 16)
      << "splash at " << splash.x() << "," << splash.y() << ", window at " << frame.x() << "," << frame.y();
  EXPECT_LE(std::abs(splash.center().y() - frame.center().y()), 32);
  // The strip of menu bar and toolbar at the window's top, beside the
  // splash, is painted: light, with text and pictures on it.
  ASSERT_FALSE(screen.isNull());
  const QRect strip = QRect(frame.x(), frame.y(), frame.width(), 40).intersected(screen.rect());
  ASSERT_FALSE(strip.isEmpty());
  double sum = 0;
  int dark = 0, n = 0;
  for (int y = strip.top(); y <= strip.bottom(); y += 2)
    for (int x = strip.left(); x <= strip.right(); x += 2) {
      if (splash.contains(x, y)) continue;
      const int g = qGray(screen.pixel(x, y));
      sum += g;
      dark += g < 32;
      ++n;
    }
  ASSERT_GT(n, 0);
  EXPECT_GT(sum / n, 160.0) << "mean grey of the window's top strip";
  EXPECT_LT(dark * 4, n) << dark << " of " << n << " points black";
  screen.copy(frame.united(splash)).save(QString::fromStdString(tmp + "/splash.png"));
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
    Qt::Key item;
  } cases[] = {{"Help > About", 'h', Qt::Key_A}, {"Tools > Options", 't', Qt::Key_O}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QRect dialog, owner;
    qelui::SetDialogHook([&](CWnd* d) {
      qeltest::WaitUntil([&] {
        qeluitest::Pump();
        return d->GetWidget()->isVisible();
      });
      dialog = d->GetWidget()->geometry();
      owner = Frame()->GetWidget()->geometry();
      qeluitest::Snap(Frame(), std::string("dialog-over-frame-") + c.menu);
    });  // left open: the hook's end cancels it
    MenuItemByKeys(KeyboardWidget(), c.menu, c.item);
    qeltest::WaitUntil([&] {
      qeluitest::Pump();
      return !dialog.isNull();
    });
    qelui::SetDialogHook(nullptr);
    ASSERT_FALSE(dialog.isNull()) << "the dialog opened";
    EXPECT_LE(std::abs(dialog.center().x() - owner.center().x()), 16)
        << "dialog at " << dialog.x() << "," << dialog.y() << " " << dialog.width() << "x" << dialog.height()
        << ", window at " << owner.x() << "," << owner.y() << " " << owner.width() << "x" << owner.height();
    EXPECT_LE(std::abs(dialog.center().y() - owner.center().y()), 32);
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
  MenuItemByKeys(KeyboardWidget(), 'h', Qt::Key_M);
  const std::string manual = std::string(QEL_OUT_DIR) + "/rkw1033.pdf";
  std::vector<std::string> seen = opened(1);
  ASSERT_EQ(seen.size(), 1u) << ::testing::PrintToString(qeluitest::TakeMessageBoxes());
  EXPECT_EQ(std::filesystem::weakly_canonical(seen[0]), std::filesystem::weakly_canonical(manual));
  const std::string info = qeltest::Shell("pdfinfo " + qeltest::ShellQuote(seen[0]) + " 2>&1");
  EXPECT_NE(info.find("Title:           Spinvault manual"), std::string::npos) << info;
  EXPECT_EQ(info.find("Pages:           1\n"), std::string::npos) << info;
  MenuItemByKeys(KeyboardWidget(), 'h', Qt::Key_H);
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
  MenuItemByKeys(KeyboardWidget(), 'h', Qt::Key_F);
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
