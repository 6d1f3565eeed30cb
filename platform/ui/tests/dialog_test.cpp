// Dialogs from templates: data exchange both ways with the range message,
// modal loops answered by the dialog hook, property sheets with pages made
// on first show and a page that refuses to be left, and snapshots.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QWidget>
#include <atomic>
#include <filesystem>
#include <cstdlib>
#include <thread>

#include "ui/afxwin.h"
#include "ui/testkit/uitest.h"

namespace {

const char kScript[] = R"rc(
200 DIALOGEX 0, 0, 180, 90
STYLE DS_SETFONT | DS_MODALFRAME | WS_POPUP | WS_CAPTION
CAPTION "Exchange"
FONT 8, "MS Shell Dlg"
BEGIN
    EDITTEXT        201, 5, 5, 60, 14, ES_AUTOHSCROLL
    EDITTEXT        202, 5, 22, 60, 14, ES_AUTOHSCROLL
    AUTOCHECKBOX    "Flag", 203, 5, 40, 60, 10
    AUTORADIOBUTTON "R0", 204, 80, 5, 40, 10, WS_GROUP | WS_TABSTOP
    AUTORADIOBUTTON "R1", 205, 80, 17, 40, 10
    AUTORADIOBUTTON "R2", 206, 80, 29, 40, 10
    COMBOBOX        207, 80, 45, 60, 60, CBS_DROPDOWNLIST | WS_TABSTOP
    DEFPUSHBUTTON   "OK", IDOK, 70, 70, 50, 14, WS_GROUP
    PUSHBUTTON      "Cancel", IDCANCEL, 125, 70, 50, 14
END

300 DIALOGEX 0, 0, 150, 80
STYLE DS_SETFONT | WS_CHILD | WS_CAPTION | WS_DISABLED
CAPTION "First"
FONT 8, "MS Shell Dlg"
BEGIN
    EDITTEXT        301, 5, 5, 60, 14, ES_AUTOHSCROLL
END

301 DIALOGEX 0, 0, 170, 100
STYLE DS_SETFONT | WS_CHILD | WS_CAPTION | WS_DISABLED
CAPTION "Second"
FONT 8, "MS Shell Dlg"
BEGIN
    AUTOCHECKBOX    "Second flag", 311, 5, 5, 80, 10
END

302 DIALOGEX 0, 0, 150, 80
STYLE DS_SETFONT | WS_CHILD | WS_CAPTION | WS_DISABLED
CAPTION "Third"
FONT 8, "MS Shell Dlg"
BEGIN
    LTEXT           "never shown", -1, 5, 5, 80, 10
END

STRINGTABLE
BEGIN
    900 "Sheet"
END
)rc";

class Exchange : public CDialog {
 public:
  Exchange() : CDialog(200) {}
  CString text = "start";
  int number = 50;
  int flag = 1;
  int radio = 2;
  int combo = 1;
  void DoDataExchange(CDataExchange* dx) override {
    DDX_Text(dx, 201, text);
    DDX_Text(dx, 202, number);
    DDV_MinMaxInt(dx, number, 10, 100);
    DDX_Check(dx, 203, flag);
    DDX_Radio(dx, 204, radio);
    DDX_CBIndex(dx, 207, combo);
  }
  BOOL OnInitDialog() override {
    auto* c = static_cast<CComboBox*>(GetDlgItem(207));
    for (const char* s : {"a", "b", "c"}) c->AddString(s);
    return CDialog::OnInitDialog();
  }
};

class Dialogs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    qeluitest::Init();
    qeluitest::UseScript(kScript);
  }
  void SetUp() override { qeluitest::TakeMessageBoxes(); }
  void TearDown() override { qelui::SetDialogHook(nullptr); }
};

TEST_F(Dialogs, DataExchangeRoundTripsAndRefusesOutOfRangeValues) {
  Exchange dlg;
  std::vector<std::string> seen;
  bool firstOkRefused = false;
  qelui::SetDialogHook([&](CWnd* w) {
    // The dialog on the screen is a visible window, told so by
    // WM_SHOWWINDOW's style as every shown window is.
    EXPECT_TRUE(w->IsWindowVisible());
    EXPECT_TRUE(w->GetStyle() & WS_VISIBLE);
    // The members reached the controls.
    CString s;
    w->GetDlgItemText(201, s);
    seen.push_back(static_cast<LPCTSTR>(s));
    w->GetDlgItemText(202, s);
    seen.push_back(static_cast<LPCTSTR>(s));
    EXPECT_EQ(w->IsDlgButtonChecked(203), 1u);
    EXPECT_EQ(w->GetCheckedRadioButton(204, 206), 206);
    EXPECT_EQ(w->SendDlgItemMessage(207, CB_GETCURSEL), 1);
    // A user enters new values; 5 is below the range.
    qeluitest::Type(w, 201, "changed");
    qeluitest::Type(w, 202, "5");
    qeluitest::Click(w, 203);
    qeluitest::Click(w, 204);
    qeluitest::ChooseCombo(w, 207, 2);
    qeluitest::Click(w, IDOK);
    firstOkRefused = static_cast<CDialog*>(w)->IsModalRunning() && ::IsWindow(w->m_hWnd);
    auto boxes = qeluitest::TakeMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], qelui::RangeMessageInt(10, 100));
    EXPECT_TRUE(::IsWindow(w->m_hWnd)) << "the dialog stays open";
    EXPECT_EQ(CWnd::GetFocus(), w->GetDlgItem(202)) << "focus goes back to the refused control";
    qeluitest::Type(w, 202, "75");
    qeluitest::Click(w, IDOK);
  });
  EXPECT_EQ(dlg.DoModal(), IDOK);
  EXPECT_TRUE(firstOkRefused);
  EXPECT_EQ(seen, (std::vector<std::string>{"start", "50"}));
  EXPECT_STREQ(static_cast<LPCTSTR>(dlg.text), "changed");
  EXPECT_EQ(dlg.number, 75);
  EXPECT_EQ(dlg.flag, 0);
  EXPECT_EQ(dlg.radio, 0);
  EXPECT_EQ(dlg.combo, 2);
  EXPECT_EQ(dlg.m_hWnd, nullptr) << "the window is gone after the modal loop";
}

TEST_F(Dialogs, NonNumbersAreRefusedWithTheParseMessage) {
  Exchange dlg;
  qelui::SetDialogHook([&](CWnd* w) {
    qeluitest::Type(w, 202, "12x");
    EXPECT_FALSE(w->UpdateData(TRUE));
    auto boxes = qeluitest::TakeMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], qelui::ParseIntMessage());
    qeluitest::Click(w, IDCANCEL);
  });
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  EXPECT_EQ(dlg.number, 50) << "Cancel keeps the members";
}

TEST_F(Dialogs, AHookThatDoesNotAnswerCancelsAndAMissingTemplateFails) {
  Exchange dlg;
  qelui::SetDialogHook([](CWnd*) {});
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  CDialog missing(4242);
  EXPECT_EQ(missing.DoModal(), -1);
}

class Page : public CPropertyPage {
 public:
  Page(UINT id) : CPropertyPage(id) {}
  int inits = 0, applies = 0, resets = 0;
  bool refuseLeave = false;
  BOOL OnInitDialog() override {
    ++inits;
    return CPropertyPage::OnInitDialog();
  }
  BOOL OnKillActive() override { return refuseLeave ? FALSE : CPropertyPage::OnKillActive(); }
  void OnOK() override { ++applies; }
  void OnReset() override { ++resets; }
};

TEST_F(Dialogs, PropertySheetMakesPagesWhenFirstShownAndAppliesOnlyThose) {
  Page first(300), second(301), third(302);
  CPropertySheet sheet(900);
  sheet.AddPage(&first);
  sheet.AddPage(&second);
  sheet.AddPage(&third);
  sheet.SetActivePage(1);
  sheet.m_psh.dwFlags |= PSH_NOAPPLYNOW;
  qelui::SetDialogHook([&](CWnd* w) {
    EXPECT_EQ(w, &sheet);
    CString caption;
    sheet.GetWindowText(caption);
    EXPECT_STREQ(static_cast<LPCTSTR>(caption), "Sheet");
    EXPECT_EQ(sheet.GetActiveIndex(), 1);
    EXPECT_EQ(first.m_hWnd, nullptr) << "not shown yet";
    EXPECT_NE(second.m_hWnd, nullptr);
    EXPECT_FALSE(::IsWindowVisible(sheet.GetDlgItem(ID_APPLY_NOW)->m_hWnd)) << "apply button off";
    qeluitest::ClickTab(&sheet, 0);
    EXPECT_EQ(sheet.GetActiveIndex(), 0);
    EXPECT_NE(first.m_hWnd, nullptr);
    EXPECT_FALSE(second.IsWindowVisible());
    // A page may refuse to be left: the tab stays.
    first.refuseLeave = true;
    qeluitest::ClickTab(&sheet, 1);
    EXPECT_EQ(sheet.GetActiveIndex(), 0);
    first.refuseLeave = false;
    qeluitest::ClickTab(&sheet, 1);
    EXPECT_EQ(sheet.GetActiveIndex(), 1);
    qeluitest::Click(&sheet, IDOK);
  });
  EXPECT_EQ(sheet.DoModal(), IDOK);
  EXPECT_EQ(first.inits, 1);
  EXPECT_EQ(second.inits, 1);
  EXPECT_EQ(third.inits, 0);
  EXPECT_EQ(first.applies, 1);
  EXPECT_EQ(second.applies, 1);
  EXPECT_EQ(third.applies, 0) << "a page never shown is not applied";
  EXPECT_EQ(first.m_hWnd, nullptr);

  // The next run makes the windows anew; Cancel resets the shown pages.
  qelui::SetDialogHook([&](CWnd*) { qeluitest::Click(&sheet, IDCANCEL); });
  EXPECT_EQ(sheet.DoModal(), IDCANCEL);
  EXPECT_EQ(second.inits, 2);
  EXPECT_EQ(second.resets, 1);
  EXPECT_EQ(second.applies, 1);
}

TEST_F(Dialogs, SheetOkIsRefusedWhileTheActivePageIsInvalid) {
  Page first(300), second(301);
  CPropertySheet sheet(900);
  sheet.AddPage(&first);
  sheet.AddPage(&second);
  qelui::SetDialogHook([&](CWnd*) {
    first.refuseLeave = true;
    qeluitest::Click(&sheet, IDOK);
    EXPECT_TRUE(sheet.IsModalRunning());
    EXPECT_EQ(first.applies, 0);
    first.refuseLeave = false;
    qeluitest::Click(&sheet, IDOK);
  });
  EXPECT_EQ(sheet.DoModal(), IDOK);
  EXPECT_EQ(first.applies, 1);
}

TEST_F(Dialogs, PropertySheetAsAChildWindowOfAnotherWindow) {
  Exchange host;
  ASSERT_TRUE(host.Create(200));
  Page first(300), second(301);
  CPropertySheet sheet(900);
  sheet.AddPage(&first);
  sheet.AddPage(&second);
  ASSERT_TRUE(sheet.Create(&host, WS_CHILD | WS_VISIBLE, WS_EX_CONTROLPARENT));
  EXPECT_EQ(::GetParent(sheet.m_hWnd), host.m_hWnd);
  EXPECT_EQ(sheet.GetDlgItem(IDOK), nullptr) << "no buttons on a child sheet";
  EXPECT_NE(first.m_hWnd, nullptr);
  EXPECT_EQ(second.m_hWnd, nullptr);
  // Every page activated once, as a view does to make all page windows.
  EXPECT_TRUE(sheet.SetActivePage(1));
  EXPECT_TRUE(sheet.SetActivePage(0));
  EXPECT_NE(second.m_hWnd, nullptr);
  EXPECT_FALSE(second.IsWindowVisible());
  host.DestroyWindow();
  EXPECT_EQ(sheet.m_hWnd, nullptr) << "destroyed with its parent";
  EXPECT_EQ(first.m_hWnd, nullptr);
}

TEST_F(Dialogs, AChildSheetsPageAreaTakesANewSize) {
  Exchange host;
  ASSERT_TRUE(host.Create(200));
  Page first(300), second(301);
  CPropertySheet sheet(900);
  sheet.AddPage(&first);
  sheet.AddPage(&second);
  ASSERT_TRUE(sheet.Create(&host, WS_CHILD | WS_VISIBLE, WS_EX_CONTROLPARENT));
  RECT tab0{}, tab1{};
  ASSERT_TRUE(qelui::SheetTabRect(&sheet, 0, &tab0));
  ASSERT_TRUE(qelui::SheetTabRect(&sheet, 1, &tab1));
  const int bothTabs = tab1.right - tab0.left;
  struct Case {
    const char* what;
    int width, height;
    int rows;
  } cases[] = {
      {"wider and taller", 400, 300, 1},
      {"too narrow for the tabs side by side", bothTabs - 10, 120, 2},
      {"back to wide", 300, 150, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sheet.SetPageAreaSize(c.width, c.height);
    EXPECT_EQ(qelui::SheetTabRows(&sheet), c.rows);
    RECT page{};
    first.GetWindowRect(&page);
    EXPECT_EQ(page.right - page.left, c.width);
    EXPECT_EQ(page.bottom - page.top, c.height);
    RECT r{};
    ASSERT_TRUE(qelui::SheetTabRect(&sheet, 1, &r));
    sheet.ScreenToClient(&page);
    EXPECT_LE(r.right, page.right + 3) << "the tabs stay within the frame";
    EXPECT_LE(r.bottom, page.top) << "the tabs stay above the page";
    // A page made later takes the size too.
    qeluitest::ClickTab(&sheet, 1);
    EXPECT_EQ(sheet.GetActiveIndex(), 1);
    second.GetWindowRect(&page);
    EXPECT_EQ(page.right - page.left, c.width);
    EXPECT_EQ(page.bottom - page.top, c.height);
    qeluitest::ClickTab(&sheet, 0);
    EXPECT_EQ(sheet.GetActiveIndex(), 0);
  }
  host.DestroyWindow();
}

TEST_F(Dialogs, SheetTabsAsATabControlForAProgramClass) {
  Exchange host;
  ASSERT_TRUE(host.Create(200));
  Page first(300), second(301);
  CPropertySheet sheet(900);
  sheet.AddPage(&first);
  sheet.AddPage(&second);
  ASSERT_TRUE(sheet.Create(&host, WS_CHILD | WS_VISIBLE, WS_EX_CONTROLPARENT));
  HWND tabs = reinterpret_cast<HWND>(sheet.SendMessage(PSM_GETTABCONTROL));
  ASSERT_NE(tabs, nullptr);
  EXPECT_EQ(reinterpret_cast<HWND>(sheet.SendMessage(PSM_GETTABCONTROL)), tabs) << "the same control again";
  EXPECT_EQ(qelui::ClassName(tabs), "SysTabControl32");
  EXPECT_EQ(::GetParent(tabs), sheet.m_hWnd);
  EXPECT_EQ(qelui::Send(tabs, TCM_GETITEMCOUNT), 2);
  char text[64] = {};
  TCITEM item{};
  item.mask = TCIF_TEXT;
  item.pszText = text;
  item.cchTextMax = sizeof text;
  qelui::Send(tabs, TCM_GETITEMA, 1, reinterpret_cast<LPARAM>(&item));
  EXPECT_STREQ(text, second.TabText().c_str());
  EXPECT_EQ(qelui::Send(tabs, TCM_GETCURSEL), 0);
  // A click on the control's tab activates the page; the page may refuse.
  qeluitest::ClickTab(&sheet, 1);
  EXPECT_EQ(sheet.GetActiveIndex(), 1);
  EXPECT_NE(second.m_hWnd, nullptr);
  second.refuseLeave = true;
  qeluitest::ClickTab(&sheet, 0);
  EXPECT_EQ(sheet.GetActiveIndex(), 1);
  EXPECT_EQ(qelui::Send(tabs, TCM_GETCURSEL), 1) << "the tab follows the refusal";
  second.refuseLeave = false;
  // The program's page change moves the tab.
  EXPECT_TRUE(sheet.SetActivePage(0));
  EXPECT_EQ(qelui::Send(tabs, TCM_GETCURSEL), 0);
  host.DestroyWindow();
}

TEST_F(Dialogs, MessagesPostedFromAWorkerArriveThroughTheQtEventLoop) {
  // As the toolkit's cross-thread log posts its events to a view's window.
  class Receiver : public CDialog {
   public:
    Receiver() : CDialog(200) {}
    std::vector<std::pair<WPARAM, LPARAM>> got;
    LRESULT WindowProc(UINT msg, WPARAM wp, LPARAM lp) override {
      if (msg == WM_APP + 0x45) {
        got.emplace_back(wp, lp);
        return 0;
      }
      return CDialog::WindowProc(msg, wp, lp);
    }
  } r;
  ASSERT_TRUE(r.Create(200));
  HWND h = r.m_hWnd;
  std::thread worker([h] {
    for (int i = 1; i <= 3; ++i) ::PostMessageA(h, WM_APP + 0x45, static_cast<WPARAM>(i), i * 10);
  });
  worker.join();
  QElapsedTimer clock;
  clock.start();
  while (r.got.size() < 3 && clock.elapsed() < 10000)
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  ASSERT_EQ(r.got.size(), 3u);
  EXPECT_EQ(r.got[0], (std::pair<WPARAM, LPARAM>{1, 10}));
  EXPECT_EQ(r.got[2], (std::pair<WPARAM, LPARAM>{3, 30})) << "in posted order";
  r.DestroyWindow();
}

TEST_F(Dialogs, SnapshotsAreWrittenWhenAFolderIsNamed) {
  char dir[] = "/tmp/qelsnap-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  setenv("QEL_UI_SNAPSHOT_DIR", dir, 1);
  Exchange dlg;
  qelui::SetDialogHook([](CWnd* w) { qeluitest::Click(w, IDCANCEL); });
  dlg.DoModal();
  unsetenv("QEL_UI_SNAPSHOT_DIR");
  struct stat st {};
  std::string png = std::string(dir) + "/dialog-200.png";
  ASSERT_EQ(stat(png.c_str(), &st), 0) << png;
  EXPECT_GT(st.st_size, 100);
  EXPECT_EQ(qelui::SnapshotIfAsked(nullptr, "x"), "") << "nothing without the variable";
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

TEST_F(Dialogs, MessagesFromAnotherThreadAreAnsweredOnTheUiThread) {
  Exchange dlg;
  ASSERT_TRUE(dlg.Create(200));
  HWND edit = dlg.GetDlgItem(201)->m_hWnd;
  std::atomic<LRESULT> got{-1};
  std::thread worker([&] {
    // The send waits while the UI thread answers it.
    got = ::SendMessageA(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("from worker"));
  });
  while (got == -1) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  worker.join();
  EXPECT_EQ(got.load(), TRUE);
  CString s;
  dlg.GetDlgItemText(201, s);
  EXPECT_STREQ(static_cast<LPCTSTR>(s), "from worker");
  dlg.DestroyWindow();
}

}  // namespace
