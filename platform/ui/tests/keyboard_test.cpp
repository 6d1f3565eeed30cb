// A dialog driven from the keyboard as a user does: Tab order, radio
// groups and their arrows, Enter on a focused push button and on the
// default one (which moves with the focus), label and group mnemonics, and a
// property sheet's pages before its buttons with Ctrl+Tab and Ctrl+PgDn.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QWidget>
#include <functional>
#include <thread>

#include "ui/afxwin.h"
#include "ui/testkit/uitest.h"
#include "qeltest/display.h"
#include "win32/sysinfo.h"
#include "qeltest/ready.h"

namespace {

const char kScript[] = R"rc(
950 DIALOGEX 0, 0, 260, 170
STYLE DS_SETFONT | WS_POPUP | WS_CAPTION
CAPTION "Keys"
FONT 8, "MS Shell Dlg"
BEGIN
    LTEXT           "&Name:", -1, 10, 10, 40, 8
    EDITTEXT        100, 55, 8, 80, 14, ES_AUTOHSCROLL
    LTEXT           "&Cache size (MB):", 99, 10, 30, 60, 8
    EDITTEXT        101, 75, 28, 40, 14, ES_NUMBER
    CONTROL         "", 102, "msctls_updown32", UDS_SETBUDDYINT | UDS_ALIGNRIGHT | UDS_AUTOBUDDY | UDS_ARROWKEYS, 115, 28, 10, 14
    GROUPBOX        "&Write mode", -1, 10, 48, 120, 50
    AUTORADIOBUTTON "Track at once", 110, 18, 60, 100, 10, WS_GROUP | WS_TABSTOP
    AUTORADIOBUTTON "Disc at once", 111, 18, 72, 100, 10
    AUTORADIOBUTTON "Raw", 112, 18, 84, 100, 10
    AUTOCHECKBOX    "&Verify", 120, 140, 60, 60, 10, WS_GROUP | WS_TABSTOP
    PUSHBUTTON      "&Browse...", 130, 140, 80, 60, 14
    PUSHBUTTON      "Off", 131, 140, 100, 60, 14, WS_DISABLED
    DEFPUSHBUTTON   "OK", IDOK, 140, 150, 50, 14, WS_GROUP
    PUSHBUTTON      "Cancel", IDCANCEL, 200, 150, 50, 14
END

960 DIALOGEX 0, 0, 200, 100
STYLE DS_SETFONT | WS_CHILD | WS_CAPTION | WS_DISABLED
CAPTION "Folders"
FONT 8, "MS Shell Dlg"
BEGIN
    EDITTEXT        200, 5, 5, 100, 14, ES_AUTOHSCROLL
    PUSHBUTTON      "&Browse...", 201, 110, 5, 50, 14
    AUTOCHECKBOX    "Keep", 202, 5, 25, 80, 10
END

961 DIALOGEX 0, 0, 200, 100
STYLE DS_SETFONT | WS_CHILD | WS_CAPTION | WS_DISABLED
CAPTION "Speeds"
FONT 8, "MS Shell Dlg"
BEGIN
    EDITTEXT        300, 5, 5, 100, 14, ES_AUTOHSCROLL
END

962 DIALOGEX 0, 0, 120, 40
STYLE DS_SETFONT | WS_CHILD | WS_VISIBLE
FONT 8, "MS Shell Dlg"
BEGIN
    EDITTEXT        400, 5, 5, 100, 14, ES_AUTOHSCROLL | WS_TABSTOP
    PUSHBUTTON      "Go", 401, 5, 22, 50, 14, WS_TABSTOP
END

963 DIALOGEX 0, 0, 120, 40
STYLE DS_SETFONT | WS_CHILD | WS_VISIBLE
FONT 8, "MS Shell Dlg"
BEGIN
    EDITTEXT        500, 5, 5, 100, 14, ES_AUTOHSCROLL | WS_TABSTOP
    AUTOCHECKBOX    "&Keep", 501, 5, 22, 50, 10, WS_TABSTOP
END
)rc";

int FocusId() {
  CWnd* f = CWnd::GetFocus();
  return f ? f->GetDlgCtrlID() : 0;
}

void Press(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
  QWidget* w = QApplication::focusWidget();
  ASSERT_NE(w, nullptr) << "nothing has the focus";
  QTest::keyClick(w, key, mods);
}

// A dialog that records the buttons it hears and stays open on OK and
// Cancel, so that a test sees what Enter pressed.
class Keys : public CDialog {
 public:
  Keys() : CDialog(950) {}
  std::vector<int> clicked;
  BOOL OnInitDialog() override {
    CheckRadioButton(110, 112, 111);
    return CDialog::OnInitDialog();
  }
  BOOL OnCommand(WPARAM wp, LPARAM lp) override {
    if (HIWORD(wp) == BN_CLICKED) clicked.push_back(LOWORD(wp));
    return TRUE;
  }
  int Kind(int id) { return static_cast<int>(GetDlgItem(id)->GetStyle() & BS_TYPEMASK); }
};

class Keyboard : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    qeluitest::Init();
    qeluitest::UseScript(kScript);
  }
  void TearDown() override { qelui::SetDialogHook(nullptr); }

  // Runs the dialog with `act`, then closes it.
  static void Run(Keys& dlg, const std::function<void()>& act) {
    qelui::SetDialogHook([&](CWnd*) {
      EXPECT_TRUE(QTest::qWaitForWindowActive(dlg.GetWidget(), qeltest::kReadyLimitMs));
      act();
      dlg.EndDialog(IDCANCEL);
    });
    dlg.DoModal();
  }
};

TEST_F(Keyboard, TabWalksTheTabStopsInTemplateOrder) {
  Keys dlg;
  struct Step {
    Qt::Key key;
    Qt::KeyboardModifiers mods;
    int focus;
  };
  // The radio group is one stop, entered at its checked button; the
  // up-down's arrows, the labels, the group box and the disabled button are
  // no stops; the last stop wraps to the first.
  const Step steps[] = {
      {Qt::Key_Tab, Qt::NoModifier, 101},         {Qt::Key_Tab, Qt::NoModifier, 111},
      {Qt::Key_Tab, Qt::NoModifier, 120},         {Qt::Key_Tab, Qt::NoModifier, 130},
      {Qt::Key_Tab, Qt::NoModifier, IDOK},        {Qt::Key_Tab, Qt::NoModifier, IDCANCEL},
      {Qt::Key_Tab, Qt::NoModifier, 100},         {Qt::Key_Backtab, Qt::ShiftModifier, IDCANCEL},
      {Qt::Key_Backtab, Qt::ShiftModifier, IDOK}, {Qt::Key_Backtab, Qt::ShiftModifier, 130},
      {Qt::Key_Backtab, Qt::ShiftModifier, 120},  {Qt::Key_Backtab, Qt::ShiftModifier, 111},
      {Qt::Key_Backtab, Qt::ShiftModifier, 101},
  };
  std::vector<int> start, seen, want;
  Run(dlg, [&] {
    start.push_back(FocusId());  // the first tab stop has the focus when the dialog shows
    for (const Step& s : steps) {
      Press(s.key, s.mods);
      seen.push_back(FocusId());
    }
  });
  for (const Step& s : steps) want.push_back(s.focus);
  EXPECT_EQ(start, std::vector<int>{100});
  EXPECT_EQ(seen, want);
}

TEST_F(Keyboard, ArrowsMoveAndSelectWithinARadioGroup) {
  Keys dlg;
  struct Step {
    Qt::Key key;
    int focus;
  };
  const Step steps[] = {
      {Qt::Key_Down, 112}, {Qt::Key_Down, 110}, {Qt::Key_Right, 111}, {Qt::Key_Up, 110}, {Qt::Key_Left, 112}};
  std::vector<int> focus, checked, want;
  Run(dlg, [&] {
    Press(Qt::Key_Tab);
    Press(Qt::Key_Tab);
    ASSERT_EQ(FocusId(), 111);
    dlg.clicked.clear();
    for (const Step& s : steps) {
      Press(s.key);
      focus.push_back(FocusId());
      checked.push_back(dlg.GetCheckedRadioButton(110, 112));
    }
  });
  for (const Step& s : steps) want.push_back(s.focus);
  EXPECT_EQ(focus, want);
  EXPECT_EQ(checked, want) << "the arrows select as they move";
  EXPECT_EQ(dlg.clicked, want) << "each move is a click for the dialog";
}

TEST_F(Keyboard, EnterPressesTheFocusedPushButtonElseTheDefaultOne) {
  struct Row {
    const char* what;
    int focus;       // control given the focus first
    int setDefault;  // DM_SETDEFID first (0: none)
    int pressed;     // the button Enter presses
    int defLook;     // the button that looks the default meanwhile
  } rows[] = {
      {"a focused push button", 130, 0, 130, 130},
      {"an edit: the template's default", 100, 0, IDOK, IDOK},
      {"a check box: the template's default", 120, 0, IDOK, IDOK},
      {"Cancel itself", IDCANCEL, 0, IDCANCEL, IDCANCEL},
      {"an edit after DM_SETDEFID", 100, IDCANCEL, IDCANCEL, IDCANCEL},
  };
  for (const Row& r : rows) {
    Keys dlg;
    LRESULT defId = 0;
    int look = 0, okKind = -1;
    Run(dlg, [&] {
      if (r.setDefault) dlg.SendMessage(DM_SETDEFID, static_cast<WPARAM>(r.setDefault));
      dlg.GetDlgItem(r.focus)->SetFocus();
      defId = dlg.SendMessage(DM_GETDEFID);
      for (int id : {130, IDOK, IDCANCEL})
        if (dlg.Kind(id) == BS_DEFPUSHBUTTON) look = id;
      okKind = dlg.Kind(IDOK);
      dlg.clicked.clear();
      Press(Qt::Key_Return);
    });
    EXPECT_EQ(dlg.clicked, std::vector<int>{r.pressed}) << r.what;
    EXPECT_EQ(look, r.defLook) << r.what;
    EXPECT_EQ(okKind, r.defLook == IDOK ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON) << r.what << ": one default at a time";
    EXPECT_EQ(defId, MAKELONG(r.setDefault ? r.setDefault : IDOK, DC_HASDEFID)) << r.what;
  }
  // A disabled default does nothing.
  Keys dlg;
  Run(dlg, [&] {
    dlg.SendMessage(DM_SETDEFID, 131);
    dlg.GetDlgItem(100)->SetFocus();
    dlg.clicked.clear();
    Press(Qt::Key_Return);
  });
  EXPECT_TRUE(dlg.clicked.empty());
}

// A control that keeps keys from the dialog through WM_GETDLGCODE: its
// answer (given the key and the message) and the keys it heard.
class Wants : public CWnd {
 public:
  std::function<LRESULT(WPARAM key, const MSG* msg)> answer;
  std::vector<UINT> heard;
  LRESULT WindowProc(UINT msg, WPARAM wp, LPARAM lp) override {
    if (msg == WM_GETDLGCODE) return answer(wp, reinterpret_cast<const MSG*>(lp));
    if (msg == WM_KEYDOWN) {
      heard.push_back(static_cast<UINT>(wp));
      return 0;
    }
    return CWnd::WindowProc(msg, wp, lp);
  }
};

TEST_F(Keyboard, AControlAskingForKeysGetsThemInsteadOfTheDialog) {
  struct Row {
    const char* what;
    int control;  // subclassed and focused
    Qt::Key key;
    std::function<LRESULT(WPARAM, const MSG*)> answer;
    bool heard;   // the control hears the key as WM_KEYDOWN
    int focus;    // where the focus is afterwards
    int pressed;  // the button the dialog pressed (0: none)
  };
  auto none = [](WPARAM, const MSG*) -> LRESULT { return 0; };
  auto all = [](WPARAM, const MSG*) -> LRESULT { return DLGC_WANTALLKEYS; };
  auto tab = [](WPARAM, const MSG*) -> LRESULT { return DLGC_WANTTAB; };
  auto arrows = [](WPARAM, const MSG*) -> LRESULT { return DLGC_WANTARROWS; };
  // Only the Enter it is shown (the message in lParam, its key in wParam).
  auto enter = [](WPARAM key, const MSG* m) -> LRESULT {
    return m && m->message == WM_KEYDOWN && m->wParam == VK_RETURN && key == VK_RETURN ? DLGC_WANTMESSAGE : 0;
  };
  const Row rows[] = {
      {"nothing asked: Tab walks", 100, Qt::Key_Tab, none, false, 101, 0},
      {"nothing asked: Enter presses OK", 100, Qt::Key_Return, none, false, 100, IDOK},
      {"all keys: Tab stays", 100, Qt::Key_Tab, all, true, 100, 0},
      {"all keys: Enter stays", 100, Qt::Key_Return, all, true, 100, 0},
      {"Tab asked: Tab stays", 100, Qt::Key_Tab, tab, true, 100, 0},
      {"Tab asked: Enter presses OK", 100, Qt::Key_Return, tab, false, 100, IDOK},
      {"this Enter asked: Enter stays", 100, Qt::Key_Return, enter, true, 100, 0},
      {"this Enter asked: Tab walks", 100, Qt::Key_Tab, enter, false, 101, 0},
      {"arrows asked: the radio keeps Down", 111, Qt::Key_Down, arrows, true, 111, 0},
      {"nothing asked: Down moves the radio", 111, Qt::Key_Down, none, false, 112, 112},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Keys dlg;
    Wants control;
    control.answer = r.answer;
    Run(dlg, [&] {
      ASSERT_TRUE(control.SubclassDlgItem(static_cast<UINT>(r.control), &dlg));
      control.SetFocus();
      qeluitest::Pump();
      ASSERT_EQ(FocusId(), r.control);
      dlg.clicked.clear();
      Press(r.key);
      EXPECT_EQ(FocusId(), r.focus);
      control.UnsubclassWindow();
    });
    EXPECT_EQ(!control.heard.empty(), r.heard);
    EXPECT_EQ(dlg.clicked, r.pressed ? std::vector<int>{r.pressed} : std::vector<int>{});
  }
}

TEST_F(Keyboard, LabelAndGroupMnemonicsFocusTheControlAfterThem) {
  Keys dlg;
  struct Row {
    Qt::Key key;
    int focus;
  } rows[] = {
      {Qt::Key_C, 101},  // "&Cache size (MB):" then its edit
      {Qt::Key_N, 100},  // "&Name:"
      {Qt::Key_W, 111},  // "&Write mode": its group's checked button
      {Qt::Key_V, 120},  // a check box's own mnemonic
      {Qt::Key_B, 120},  // a push button's: pressed where the focus is
  };
  std::vector<int> seen, want;
  QString labelText;
  UINT verify = 0;
  Run(dlg, [&] {
    labelText = qobject_cast<QLabel*>(dlg.GetDlgItem(99)->GetWidget())->text();
    dlg.GetDlgItem(130)->SetFocus();
    dlg.clicked.clear();
    for (const Row& r : rows) {
      Press(r.key, Qt::AltModifier);
      seen.push_back(FocusId());
    }
    verify = dlg.IsDlgButtonChecked(120);
  });
  for (const Row& r : rows) want.push_back(r.focus);
  EXPECT_EQ(seen, want);
  EXPECT_TRUE(labelText.contains("<u>C</u>")) << "the mnemonic is underlined: " << labelText.toStdString();
  EXPECT_FALSE(labelText.contains("&C"));
  EXPECT_EQ(verify, static_cast<UINT>(BST_CHECKED)) << "a check box's mnemonic clicks it";
  EXPECT_EQ(dlg.clicked, (std::vector<int>{120, 130})) << "a group's entry is no click; the buttons' mnemonics are";
}

// A sheet with a page that records its buttons.
class Folders : public CPropertyPage {
 public:
  Folders() : CPropertyPage(960) {}
  std::vector<int> clicked;
  BOOL OnCommand(WPARAM wp, LPARAM lp) override {
    if (HIWORD(wp) == BN_CLICKED && lp) clicked.push_back(LOWORD(wp));
    return CPropertyPage::OnCommand(wp, lp);
  }
};

TEST_F(Keyboard, SheetPageControlsComeFirstAndCtrlKeysChangePages) {
  CPropertySheet sheet("Options");
  Folders folders;
  CPropertyPage speeds(961);
  sheet.AddPage(&folders);
  sheet.AddPage(&speeds);
  std::vector<int> order;
  std::vector<std::pair<int, int>> pages;  // active page, focus
  bool stillOpen = false;
  qelui::SetDialogHook([&](CWnd*) {
    EXPECT_TRUE(QTest::qWaitForWindowActive(sheet.GetWidget(), qeltest::kReadyLimitMs));
    order.push_back(FocusId());
    for (int i = 0; i < 5; ++i) {
      Press(Qt::Key_Tab);
      order.push_back(FocusId());
    }
    // Enter on the page's focused push button presses it, not OK.
    folders.GetDlgItem(201)->SetFocus();
    Press(Qt::Key_Return);
    stillOpen = sheet.IsModalRunning();
    struct Step {
      Qt::Key key;
      Qt::KeyboardModifiers mods;
    } steps[] = {{Qt::Key_Tab, Qt::ControlModifier},
                 {Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier},
                 {Qt::Key_PageDown, Qt::ControlModifier},
                 {Qt::Key_PageDown, Qt::ControlModifier},
                 {Qt::Key_PageUp, Qt::ControlModifier}};
    for (const Step& s : steps) {
      Press(s.key, s.mods);
      pages.push_back({sheet.GetActiveIndex(), FocusId()});
    }
    sheet.EndDialog(IDCANCEL);
  });
  sheet.DoModal();
  qelui::SetDialogHook(nullptr);
  // The page's stops, then OK and Cancel (Apply is disabled), then round.
  EXPECT_EQ(order, (std::vector<int>{200, 201, 202, IDOK, IDCANCEL, 200}));
  EXPECT_EQ(folders.clicked, std::vector<int>{201});
  EXPECT_TRUE(stillOpen) << "Enter on Browse... must not close the sheet";
  EXPECT_EQ(pages, (std::vector<std::pair<int, int>>{{1, 300}, {0, 200}, {1, 300}, {0, 200}, {1, 300}}));
}

// Two dialogs side by side in one window: with WS_EX_CONTROLPARENT on the
// window Tab and Shift+Tab walk both as one (the first dialog's stops, then
// the second's, then round) and mnemonics reach across; without it each
// dialog keeps its keys to itself.
TEST_F(Keyboard, TabWalksTheChildDialogsOfAControlParentAsOne) {
  struct Case {
    bool controlParent;
    std::vector<int> forward, backward;
  };
  const Case cases[] = {
      {true, {401, 500, 501, 400}, {501, 500, 401, 400}},
      {false, {401, 400, 401, 400}, {401, 400, 401, 400}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.controlParent);
    CWnd host;
    ASSERT_TRUE(host.CreateEx(c.controlParent ? WS_EX_CONTROLPARENT : 0, "QelWindow", "", WS_POPUP | WS_VISIBLE,
                              RECT{0, 0, 400, 200}, nullptr, 0));
    CDialog first(962), second(963);
    ASSERT_TRUE(first.Create(962, &host));
    ASSERT_TRUE(second.Create(963, &host));
    second.MoveWindow(0, 80, 200, 70);
    host.GetWidget()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(host.GetWidget(), qeltest::kReadyLimitMs));
    first.GetDlgItem(400)->SetFocus();
    qeluitest::Pump();
    ASSERT_EQ(FocusId(), 400);
    std::vector<int> forward, backward;
    for (size_t i = 0; i < c.forward.size(); ++i) {
      Press(Qt::Key_Tab);
      forward.push_back(FocusId());
    }
    for (size_t i = 0; i < c.backward.size(); ++i) {
      Press(Qt::Key_Backtab, Qt::ShiftModifier);
      backward.push_back(FocusId());
    }
    EXPECT_EQ(forward, c.forward);
    EXPECT_EQ(backward, c.backward);
    // A mnemonic of the second dialog answers from the first one only when
    // the two are one window to the keyboard.
    first.GetDlgItem(400)->SetFocus();
    qeluitest::Pump();
    Press(Qt::Key_K, Qt::AltModifier);
    EXPECT_EQ(second.IsDlgButtonChecked(501) == BST_CHECKED, c.controlParent);
    second.DestroyWindow();
    first.DestroyWindow();
    host.DestroyWindow();
  }
}

TEST(AsyncKeyState, ModifiersAreAnsweredOnTheUiThreadOnly) {
  qeluitest::Init();
  QWidget w;
  w.show();
  EXPECT_EQ(GetAsyncKeyState(0x11), 0);
  // On an X display the keyboard is the server's: Ctrl goes down there too.
  qeltest::XKeyHeld ctrl("Control_L");
  ASSERT_TRUE(ctrl.Ok());
  QTest::keyPress(&w, Qt::Key_Control, Qt::ControlModifier);
  EXPECT_LT(GetAsyncKeyState(0x11), 0) << "Ctrl is down";
  EXPECT_EQ(GetAsyncKeyState(0x10), 0) << "Shift is not";
  EXPECT_EQ(GetAsyncKeyState('A'), 0) << "only the modifier keys are known";
  SHORT elsewhere = -1;
  std::thread([&] { elsewhere = GetAsyncKeyState(0x11); }).join();
  EXPECT_EQ(elsewhere, 0) << "another thread does not see the UI's keyboard";
  ctrl.Release();
  QTest::keyRelease(&w, Qt::Key_Control, Qt::NoModifier);
  EXPECT_EQ(GetAsyncKeyState(0x11), 0);
}

}  // namespace
