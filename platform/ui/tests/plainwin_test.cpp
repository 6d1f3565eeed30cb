// Programs written with window and dialog procedures: a top-level window
// of the program's own class with the menu its class names, a dialog run by
// a dialog procedure, the notification-area icon, and the status bar's
// owner-drawn parts and tips.
#include "ui/plainwin.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QTest>
#include <QWidget>

#include "ui/afxwin.h"
#include "ui/commctrl.h"
#include "ui/dc.h"
#include "ui/testkit/uitest.h"
#include "qeltest/display.h"
#include "qeltest/ready.h"

namespace {

const char kScript[] = R"rc(
300 MENU
BEGIN
    POPUP "&Work"
    BEGIN
        MENUITEM "&Start", 401
        MENUITEM "S&top", 402
    END
END

310 DIALOGEX 0, 0, 160, 60
STYLE DS_SETFONT | DS_MODALFRAME | WS_POPUP | WS_CAPTION
CAPTION "Plain"
FONT 8, "MS Shell Dlg", 400, 0, 0x1
BEGIN
    EDITTEXT        501, 7, 7, 146, 12
    DEFPUSHBUTTON   "Go", 502, 50, 40, 50, 14
    PUSHBUTTON      "Cancel", IDCANCEL, 104, 40, 50, 14
END
)rc";

struct Heard {
  std::vector<UINT> commands;
  std::vector<std::pair<UINT, LPARAM>> mouse;
  int paints = 0, popups = 0;
  std::vector<UINT> drawnParts;
  std::vector<std::pair<WPARAM, LPARAM>> tray;
} g_heard;

LRESULT CALLBACK MainProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_COMMAND: g_heard.commands.push_back(LOWORD(wp)); return 0;
    case WM_USER: g_heard.tray.push_back({wp, lp}); return 0;
    case WM_INITMENUPOPUP:
      ++g_heard.popups;
      // The program greys a command before the pop-up shows.
      EnableMenuItem(reinterpret_cast<HMENU>(wp), 402, MF_GRAYED);
      return 0;
    case WM_LBUTTONDOWN:
    case WM_MOUSEMOVE: g_heard.mouse.push_back({msg, lp}); return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC hdc = BeginPaint(h, &ps);
      CDC dc;
      dc.Attach(hdc);
      dc.FillSolidRect(0, 0, 40, 20, RGB(10, 200, 30));
      dc.Detach();
      EndPaint(h, &ps);
      ++g_heard.paints;
      return 0;
    }
    case WM_DRAWITEM: {
      auto* d = reinterpret_cast<const DRAWITEMSTRUCT*>(lp);
      g_heard.drawnParts.push_back(d->itemID);
      CDC dc;
      dc.Attach(d->hDC);
      dc.FillSolidRect(d->rcItem.left + 2, d->rcItem.top + 2, 8, 8, RGB(250, 0, 0));
      dc.Detach();
      return TRUE;
    }
    default: return DefWindowProcA(h, msg, wp, lp);
  }
}

class PlainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qeluitest::Init();
    qeluitest::UseScript(kScript);
    g_heard = Heard{};
    WNDCLASSA c{};
    c.lpfnWndProc = MainProc;
    c.lpszMenuName = MAKEINTRESOURCEA(300);
    c.lpszClassName = "PlainTestMain";
    RegisterClassA(&c);
    window_ = CreateWindowExA(0, "PlainTestMain", "Plain", WS_OVERLAPPEDWINDOW, 0, 0, 320, 200, nullptr, nullptr,
                              nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
    ShowWindow(window_, SW_SHOW);
    qeluitest::Pump();
  }
  void TearDown() override {
    DestroyWindow(window_);
    UnregisterClassA("PlainTestMain", nullptr);
  }
  HWND window_ = nullptr;
};

TEST_F(PlainWindowTest, ClassMenuBecomesTheMenuBarAndTheClientIsUnderIt) {
  ASSERT_NE(GetMenu(window_), nullptr);
  qelui::ChooseMenuCommand(window_, 401);
  qelui::ChooseMenuCommand(window_, 402);  // greyed when the pop-up opened
  EXPECT_EQ(g_heard.commands, std::vector<UINT>{401});
  EXPECT_GE(g_heard.popups, 1);
  // The client area starts under the menu bar: its picture is drawn there
  // and its rectangle is smaller than the window.
  RECT client;
  CWnd::FromHandle(window_)->GetClientRect(&client);
  QWidget* w = qelui::Widget(window_);
  EXPECT_LT(client.bottom, w->height());
  QImage shot = w->grab().toImage();
  int top = w->height() - client.bottom;
  EXPECT_EQ(shot.pixelColor(5, top + 5), QColor(10, 200, 30));
  EXPECT_NE(shot.pixelColor(5, top - 5), QColor(10, 200, 30));
  // The program's window hears the mouse in client coordinates.
  QWidget* clientWidget = nullptr;
  for (QWidget* child : w->findChildren<QWidget*>())
    if (child->height() == client.bottom && child->width() == client.right) clientWidget = child;
  ASSERT_NE(clientWidget, nullptr);
  QTest::mouseClick(clientWidget, Qt::LeftButton, {}, QPoint(12, 7));
  ASSERT_FALSE(g_heard.mouse.empty());
  auto press = std::find_if(g_heard.mouse.begin(), g_heard.mouse.end(),
                            [](const auto& m) { return m.first == WM_LBUTTONDOWN; });
  ASSERT_NE(press, g_heard.mouse.end());
  EXPECT_EQ(LOWORD(press->second), 12);
  EXPECT_EQ(HIWORD(press->second), 7);
}

// The menu bar's rectangle spans the window's width above the client area;
// its entry's rectangle lies in it, as GetMenuItemRect gives it. Another
// object, an entry past the last and a window without a bar answer FALSE.
TEST_F(PlainWindowTest, MenuBarInfoGivesTheBarAndItsEntries) {
  RECT window, client;
  CWnd::FromHandle(window_)->GetWindowRect(&window);
  CWnd::FromHandle(window_)->GetClientRect(&client);
  MENUBARINFO bar{};
  bar.cbSize = sizeof bar;
  ASSERT_TRUE(GetMenuBarInfo(window_, OBJID_MENU, 0, &bar));
  EXPECT_EQ(bar.hMenu, GetMenu(window_));
  EXPECT_EQ(bar.rcBar.left, window.left);
  EXPECT_EQ(bar.rcBar.right, window.right);
  EXPECT_EQ(bar.rcBar.top, window.top);
  EXPECT_EQ(bar.rcBar.bottom - bar.rcBar.top, (window.bottom - window.top) - client.bottom);
  MENUBARINFO entry{};
  entry.cbSize = sizeof entry;
  ASSERT_TRUE(GetMenuBarInfo(window_, OBJID_MENU, 1, &entry));
  RECT item;
  ASSERT_TRUE(GetMenuItemRect(window_, GetMenu(window_), 0, &item));
  EXPECT_EQ(entry.rcBar.left, item.left);
  EXPECT_EQ(entry.rcBar.top, item.top);
  EXPECT_EQ(entry.rcBar.right, item.right);
  EXPECT_EQ(entry.rcBar.bottom, item.bottom);
  EXPECT_GE(item.left, bar.rcBar.left);
  EXPECT_LE(item.right, bar.rcBar.right);
  EXPECT_GT(item.right, item.left);
  EXPECT_FALSE(GetMenuBarInfo(window_, OBJID_MENU, 2, &entry));
  EXPECT_FALSE(GetMenuBarInfo(window_, 0, 0, &entry));
  HWND plain = CreateWindowExA(0, "Static", "", WS_OVERLAPPEDWINDOW, 0, 0, 100, 80, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(plain, nullptr);
  EXPECT_FALSE(GetMenuBarInfo(plain, OBJID_MENU, 0, &entry));
  DestroyWindow(plain);
}

INT_PTR CALLBACK PlainDialogProc(HWND d, UINT msg, WPARAM wp, LPARAM lp) {
  static std::string* typed = nullptr;
  switch (msg) {
    case WM_INITDIALOG:
      typed = reinterpret_cast<std::string*>(lp);
      SetWindowTextA(GetDlgItem(d, 501), "start");
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wp) == 502) {
        char buf[64] = {0};
        GetWindowTextA(GetDlgItem(d, 501), buf, sizeof buf);
        *typed = buf;
        if (*typed == "stay") return TRUE;  // the dialog stays open
        EndDialog(d, 77);
        return TRUE;
      }
      return FALSE;
    default: return FALSE;
  }
}

TEST_F(PlainWindowTest, DialogProcedureRunsAModalDialog) {
  const struct {
    const char* text;
    bool clickCancel;
    INT_PTR result;
  } cases[] = {{"done", false, 77}, {"stay", true, IDCANCEL}};
  for (const auto& c : cases) {
    std::string typed;
    qelui::SetDialogHook([&](CWnd* dialog) {
      EXPECT_EQ(qeluitest::Item(dialog, 501) != nullptr, true);
      qeluitest::Type(dialog, 501, c.text);
      qeluitest::Click(dialog, 502);
      if (c.clickCancel) qeluitest::Click(dialog, IDCANCEL);
    });
    INT_PTR r = DialogBoxParamA(nullptr, MAKEINTRESOURCEA(310), window_, PlainDialogProc,
                                reinterpret_cast<LPARAM>(&typed));
    qelui::SetDialogHook(nullptr);
    EXPECT_EQ(r, c.result) << c.text;
    EXPECT_EQ(typed, c.text);
  }
  EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(999), window_, PlainDialogProc, 0), -1);
}

TEST_F(PlainWindowTest, TrayIconKeepsTipAndBalloon) {
  NOTIFYICONDATAA d{};
  d.cbSize = sizeof d;
  d.hWnd = window_;
  d.uID = 7;
  d.uFlags = NIF_MESSAGE | NIF_TIP;
  d.uCallbackMessage = WM_USER;
  std::snprintf(d.szTip, sizeof d.szTip, "%s", "Tip text");
  ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &d));
  EXPECT_FALSE(Shell_NotifyIconA(NIM_ADD, &d));  // one icon per owner and id
  d.uFlags = NIF_INFO;
  std::snprintf(d.szInfo, sizeof d.szInfo, "%s", "Out of media.");
  std::snprintf(d.szInfoTitle, sizeof d.szInfoTitle, "%s", "Warning");
  d.dwInfoFlags = NIIF_WARNING;
  ASSERT_TRUE(Shell_NotifyIconA(NIM_MODIFY, &d));
  auto icons = qelui::TrayIcons();
  ASSERT_EQ(icons.size(), 1u);
  EXPECT_EQ(icons[0].tip, "Tip text");
  EXPECT_EQ(icons[0].balloonText, "Out of media.");
  EXPECT_EQ(icons[0].balloonTitle, "Warning");
  EXPECT_EQ(icons[0].balloonIcon, static_cast<DWORD>(NIIF_WARNING));
  EXPECT_EQ(icons[0].callback, static_cast<UINT>(WM_USER));
  // Clicks reach the owner as its callback message: the id, then the mouse
  // message (a left press, the right button's release).
  EXPECT_TRUE(qelui::ClickTrayIcon(window_, 7, false));
  EXPECT_TRUE(qelui::ClickTrayIcon(window_, 7, true));
  EXPECT_FALSE(qelui::ClickTrayIcon(window_, 8, true));
  qeluitest::Pump();
  const std::vector<std::pair<WPARAM, LPARAM>> clicks = {{7, WM_LBUTTONDOWN}, {7, WM_RBUTTONUP}};
  EXPECT_EQ(g_heard.tray, clicks);
  ASSERT_TRUE(Shell_NotifyIconA(NIM_DELETE, &d));
  EXPECT_TRUE(qelui::TrayIcons().empty());
  EXPECT_FALSE(Shell_NotifyIconA(NIM_MODIFY, &d));
}

TEST_F(PlainWindowTest, StatusBarPartsDrawnByTheParentAndTips) {
  HWND bar = CreateWindowExA(0, "msctls_statusbar32", "", WS_CHILD | WS_VISIBLE, 0, 100, 300, 22, window_,
                             reinterpret_cast<HMENU>(static_cast<intptr_t>(9)), nullptr, nullptr);
  int edges[3] = {30, 120, -1};
  SendMessageA(bar, SB_SETPARTS, 3, reinterpret_cast<LPARAM>(edges));
  SendMessageA(bar, SB_SETTEXTA, 0 | SBT_OWNERDRAW, 5);
  SendMessageA(bar, SB_SETTEXTA, 1, reinterpret_cast<LPARAM>("plain text"));
  SendMessageA(bar, SB_SETTIPTEXTA, 0, reinterpret_cast<LPARAM>("Online"));
  char buf[64] = {0};
  SendMessageA(bar, SB_GETTEXTA, 1, reinterpret_cast<LPARAM>(buf));
  EXPECT_STREQ(buf, "plain text");
  ASSERT_TRUE(SendMessageA(bar, SB_GETTIPTEXTA, MAKEWPARAM(0, sizeof buf), reinterpret_cast<LPARAM>(buf)));
  EXPECT_STREQ(buf, "Online");
  RECT part{};
  ASSERT_TRUE(SendMessageA(bar, SB_GETRECT, 1, reinterpret_cast<LPARAM>(&part)));
  EXPECT_EQ(part.left, 30);
  EXPECT_EQ(part.right, 120);
  // A new layout keeps the owner drawing.
  int wider[3] = {40, 120, -1};
  SendMessageA(bar, SB_SETPARTS, 3, reinterpret_cast<LPARAM>(wider));
  QWidget* w = qelui::Widget(bar);
  QImage shot = w->grab().toImage();
  EXPECT_NE(std::find(g_heard.drawnParts.begin(), g_heard.drawnParts.end(), 0u), g_heard.drawnParts.end());
  EXPECT_EQ(shot.pixelColor(5, 5), QColor(250, 0, 0));
  EXPECT_EQ(std::find(g_heard.drawnParts.begin(), g_heard.drawnParts.end(), 1u), g_heard.drawnParts.end());
}

// A program that subclasses the bar hears the mouse over it, parts included,
// in the bar's co-ordinates.
std::vector<std::pair<UINT, LPARAM>> g_barMouse;
WNDPROC g_barProc = nullptr;
LRESULT CALLBACK BarProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_LBUTTONDOWN || msg == WM_LBUTTONUP || msg == WM_MOUSEMOVE) g_barMouse.push_back({msg, lp});
  return CallWindowProcA(g_barProc, h, msg, wp, lp);
}

TEST_F(PlainWindowTest, StatusBarHearsTheMouseThroughItsProcedure) {
  HWND bar = CreateWindowExA(0, "msctls_statusbar32", "", WS_CHILD | WS_VISIBLE, 0, 100, 300, 22, window_,
                             reinterpret_cast<HMENU>(static_cast<intptr_t>(9)), nullptr, nullptr);
  int edges[3] = {30, 120, -1};
  SendMessageA(bar, SB_SETPARTS, 3, reinterpret_cast<LPARAM>(edges));
  SendMessageA(bar, SB_SETTEXTA, 1, reinterpret_cast<LPARAM>("plain text"));
  QWidget* w = qelui::Widget(bar);
  QWidget* top = w->window();
  // Moves the pointer to a spot of a widget. On an X display the pointer is
  // the server's: it is placed by the X server relative to the window
  // itself (wherever the window manager put it), once the window is on the
  // screen, and its motion event comes back later.
  if (qeltest::OnXDisplay()) {
    ASSERT_TRUE(QTest::qWaitForWindowExposed(top, qeltest::kReadyLimitMs));
  }
  auto pointTo = [&](QWidget* widget, QPoint at) {
    if (!qeltest::OnXDisplay()) {
      QTest::mouseMove(widget, at);
      return true;
    }
    at = widget->mapTo(top, at);
    return qeltest::RunTool("xdotool mousemove --window " + std::to_string(top->winId()) + " " +
                            std::to_string(at.x()) + " " + std::to_string(at.y()))
        .Ok();
  };
  // Qt passes on no motion to the spot where it last heard the pointer, and
  // an earlier run of this test in the process left it over the bar, where
  // this one moves it again. So the main window first hears the pointer
  // over its own client area, off the bar: at one spot and then another,
  // so that the second is heard whichever of the two was heard last.
  QWidget* client = w->parentWidget();
  ASSERT_TRUE(pointTo(client, QPoint(10, 30)));
  ASSERT_TRUE(pointTo(client, QPoint(20, 40)));
  const std::pair<UINT, LPARAM> heard{WM_MOUSEMOVE, MAKELPARAM(20, 40)};
  ASSERT_TRUE(qeltest::WaitUntil([&] {
    QCoreApplication::processEvents();
    return std::find(g_heard.mouse.begin(), g_heard.mouse.end(), heard) != g_heard.mouse.end();
  }));
  g_barMouse.clear();
  g_barProc = reinterpret_cast<WNDPROC>(SetWindowLongPtrA(bar, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&BarProc)));
  QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(50, 8));
  ASSERT_TRUE(pointTo(w, QPoint(200, 9)));
  qeltest::WaitUntil([&] {
    QCoreApplication::processEvents();
    return g_barMouse.size() >= 3;
  });
  SetWindowLongPtrA(bar, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_barProc));
  const std::vector<std::pair<UINT, LPARAM>> expected = {{WM_LBUTTONDOWN, MAKELPARAM(50, 8)},
                                                         {WM_LBUTTONUP, MAKELPARAM(50, 8)},
                                                         {WM_MOUSEMOVE, MAKELPARAM(200, 9)}};
  EXPECT_EQ(g_barMouse, expected);
}

}  // namespace
