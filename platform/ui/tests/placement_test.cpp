// Window placement: a top-level window's and a multiple-document child's
// placement read and set (restored rectangle and show state), the work
// area and screen metrics, the cascade that keeps children usable, and a
// captionless popup without a frame.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QScreen>
#include <QWidget>

#include "qeltest/ready.h"
#include "ui/afxwin.h"
#include "ui/mdi.h"
#include "ui/placement.h"
#include "ui/testkit/uitest.h"

namespace {

// The menu and the string share the number 980 because LoadFrame takes a single id for a frame's
// resources. SetUp passes the same number, so the three must change together.
const char kScript[] = R"rc(
STRINGTABLE
BEGIN
    980 "Placement"
END
980 MENU
BEGIN
    POPUP "&File"
    BEGIN
        MENUITEM "&New", 57600
    END
END
)rc";

// Gives each test a frame of its own, loaded but not shown by the fixture. A test that needs it on
// the screen shows it itself, by SetWindowPlacement or ShowWindow.
class Placement : public ::testing::Test {
 protected:
  // Runs once, before the first SetUp, since LoadFrame there needs the script's resources to be
  // registered.
  static void SetUpTestSuite() {
    qeluitest::Init();
    qeluitest::UseScript(kScript);
  }
  void SetUp() override { ASSERT_TRUE(frame.LoadFrame(980)); }
  void TearDown() override { frame.DestroyWindow(); }

  // A placement of `show` with the restored rectangle r.
  static WINDOWPLACEMENT Of(UINT show, RECT r) {
    // The fields are filled by position: length, flags, show state, minimised point, maximised
    // point, restored rectangle. The points of -1, -1 leave the minimised and maximised positions
    // unset.
    return WINDOWPLACEMENT{sizeof(WINDOWPLACEMENT), 0, show, POINT{-1, -1}, POINT{-1, -1}, r};
  }
  static WINDOWPLACEMENT Get(HWND h) {
    WINDOWPLACEMENT wp{};
    wp.length = sizeof wp;
    // An EXPECT, because ASSERT cannot be used in a function that returns a value. After a failure
    // the caller goes on with whatever wp holds.
    EXPECT_TRUE(::GetWindowPlacement(h, &wp));
    return wp;
  }
  // RECT holds edges with right and bottom exclusive, QRect takes a width and a height: {20, 30,
  // 620, 450} becomes 600 x 420 at 20, 30.
  static QRect Q(const RECT& r) { return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top); }

  CMDIFrameWnd frame;
};

TEST_F(Placement, WorkAreaAndScreenAreThePrimaryScreensInLogicalPixels) {
  RECT area{};
  ASSERT_TRUE(::SystemParametersInfo(SPI_GETWORKAREA, 0, &area, 0));
  QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  // Qt gives screen geometry in device-independent pixels, so on a scaled display this holds only
  // if the call answers in the same units.
  EXPECT_EQ(Q(area), screen->availableGeometry());
  EXPECT_EQ(::GetSystemMetrics(SM_CXSCREEN), screen->geometry().width());
  EXPECT_EQ(::GetSystemMetrics(SM_CYSCREEN), screen->geometry().height());
  EXPECT_GT(::GetSystemMetrics(SM_CYCAPTION), 0);
  EXPECT_FALSE(::SystemParametersInfo(0x0031, 0, &area, 0)) << "another action";
  MONITORINFO info{};
  info.cbSize = sizeof info;
  // The flag makes the primary screen the answer for a window that lies on no screen; cbSize has
  // to be set before the call.
  ASSERT_TRUE(::GetMonitorInfo(::MonitorFromWindow(frame.m_hWnd, MONITOR_DEFAULTTOPRIMARY), &info));
  EXPECT_EQ(Q(info.rcWork), screen->availableGeometry());
  EXPECT_EQ(info.dwFlags & MONITORINFOF_PRIMARY, static_cast<DWORD>(MONITORINFOF_PRIMARY));
  EXPECT_FALSE(::GetMonitorInfo(nullptr, &info));
}

TEST_F(Placement, ATopLevelWindowKeepsItsRestoredRectangleWhileMaximised) {
  const WINDOWPLACEMENT normal = Of(SW_SHOWNORMAL, RECT{20, 30, 620, 450});
  ASSERT_TRUE(::SetWindowPlacement(frame.m_hWnd, &normal));
  QWidget* w = frame.GetWidget();
  // A window manager may place the window some time after the call, so events are pumped until it
  // has moved. The wait's result is not looked at: the expectations below report a timeout.
  qeltest::WaitUntil([&] {
    qeluitest::Pump();
    return w->isVisible() && w->frameGeometry().topLeft() == QPoint(20, 30);
  });
  EXPECT_TRUE(w->isVisible());
  // The position is compared by the outer frame's corner, the size without the frame, so a title
  // bar added by the window manager does not count in the 600 x 420.
  EXPECT_EQ(w->size(), QSize(600, 420));
  WINDOWPLACEMENT wp = Get(frame.m_hWnd);
  EXPECT_EQ(wp.showCmd, static_cast<UINT>(SW_SHOWNORMAL));
  EXPECT_EQ(Q(wp.rcNormalPosition), QRect(20, 30, 600, 420));
  const WINDOWPLACEMENT big = Of(SW_SHOWMAXIMIZED, RECT{20, 30, 620, 450});
  ASSERT_TRUE(::SetWindowPlacement(frame.m_hWnd, &big));
  qeltest::WaitUntil([&] {
    qeluitest::Pump();
    return w->isMaximized();
  });
  wp = Get(frame.m_hWnd);
  EXPECT_EQ(wp.showCmd, static_cast<UINT>(SW_SHOWMAXIMIZED));
  // Only the size is compared, so the test does not depend on the position reported while
  // maximised.
  EXPECT_EQ(Q(wp.rcNormalPosition).size(), QSize(600, 420)) << "the rectangle it goes back to";
  EXPECT_FALSE(::GetWindowPlacement(nullptr, &wp));
}

// The placement first sets 600 x 420, then MoveWindow makes it 500 x 380, and the window is
// maximised through Qt rather than a placement call. An answer that merely repeated the last
// placement set would give 600 x 420 and fail.
TEST_F(Placement, AResizeInTheNormalStateIsTheRectangleAMaximisedWindowGoesBackTo) {
  const WINDOWPLACEMENT normal = Of(SW_SHOWNORMAL, RECT{20, 30, 620, 450});
  ASSERT_TRUE(::SetWindowPlacement(frame.m_hWnd, &normal));
  QWidget* w = frame.GetWidget();
  frame.MoveWindow(40, 50, 500, 380);
  // The new size must have arrived before the window is maximised, or the resize could be
  // overtaken and the earlier size be the one kept.
  qeltest::WaitUntil([&] {
    qeluitest::Pump();
    return w->isVisible() && w->size() == QSize(500, 380);
  });
  w->showMaximized();  // as the title bar's maximise button does
  qeltest::WaitUntil([&] {
    qeluitest::Pump();
    return w->isMaximized();
  });
  const WINDOWPLACEMENT wp = Get(frame.m_hWnd);
  EXPECT_EQ(wp.showCmd, static_cast<UINT>(SW_SHOWMAXIMIZED));
  EXPECT_EQ(Q(wp.rcNormalPosition).size(), QSize(500, 380));
}

TEST_F(Placement, ChildrenArePlacedInTheClientAndCascadedAtAUsableSize) {
  frame.ShowWindow(SW_SHOW);
  frame.MoveWindow(0, 0, 800, 600);
  qeluitest::Pump();
  RECT client{};
  ASSERT_TRUE(qelui::GetMDIClientRect(frame.m_hWnd, &client));
  EXPECT_EQ(client.left, 0);
  EXPECT_GT(client.right, 600);
  EXPECT_GT(client.bottom, 400);
  EXPECT_FALSE(qelui::GetMDIClientRect(nullptr, &client));
  CMDIChildWnd children[3];
  // Smaller than the 320 x 240 expected after the cascade, so the cascade has to enlarge children
  // that still have this size.
  RECT r{0, 0, 200, 150};
  for (auto& c : children)
    ASSERT_TRUE(c.Create(nullptr, "Disc", WS_CHILD | WS_VISIBLE | WS_OVERLAPPEDWINDOW, &r, &frame));
  // Creation order keeps sub(i) the window of children[i]; stacking order would change with the
  // activation and raising further down.
  auto sub = [&](int i) { return frame.MDIClient()->subWindowList(QMdiArea::CreationOrder).at(i); };
  // In the client's co-ordinates, by the child's own frame.
  const WINDOWPLACEMENT placed = Of(SW_SHOWNORMAL, RECT{10, 20, 410, 320});
  ASSERT_TRUE(::SetWindowPlacement(children[0].m_hWnd, &placed));
  EXPECT_EQ(sub(0)->geometry(), QRect(10, 20, 400, 300));
  EXPECT_EQ(Q(Get(children[0].m_hWnd).rcNormalPosition), QRect(10, 20, 400, 300));
  // A minimised child says so, and a cascade brings it back.
  sub(1)->showMinimized();
  EXPECT_EQ(Get(children[1].m_hWnd).showCmd, static_cast<UINT>(SW_SHOWMINIMIZED));
  // Makes the last child active before the cascade, so that the check after the loop can tell
  // whether the cascade changed the active child.
  children[2].MDIActivate();
  frame.MDICascade();
  // The step is measured from the first two children instead of being fixed here, as it may vary
  // with the style. The three corners must then lie at 0, step and 2 * step on both axes.
  const int step = sub(1)->geometry().left() - sub(0)->geometry().left();
  EXPECT_GT(step, 0);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Get(children[i].m_hWnd).showCmd, static_cast<UINT>(SW_SHOWNORMAL));
    EXPECT_EQ(sub(i)->geometry().topLeft(), QPoint(i * step, i * step));
    EXPECT_GE(sub(i)->width(), 320) << "never a title bar alone";
    EXPECT_GE(sub(i)->height(), 240);
    // QRect::right() is left + width - 1, so 1 is added to get the exclusive edge that RECT uses:
    // a child 400 wide at 0 has right() 399 and its edge at 400.
    EXPECT_LE(sub(i)->geometry().right() + 1, client.right);
    EXPECT_LE(sub(i)->geometry().bottom() + 1, client.bottom);
  }
  EXPECT_EQ(frame.MDIGetActive(), &children[2]) << "the active child stays active";
  ASSERT_TRUE(::BringWindowToTop(children[0].m_hWnd));
  // Qt lists the stacking order from the bottom up, so the last entry is the topmost child.
  EXPECT_EQ(frame.MDIClient()->subWindowList(QMdiArea::StackingOrder).back(), sub(0));
  // The child windows go while their objects in this scope still exist and before TearDown
  // destroys the frame around them.
  for (auto& c : children) c.MDIDestroy();
}

TEST_F(Placement, ACaptionlessPopupHasNoFrame) {
  // Each row pairs styles with the Qt flags expected of them. WS_OVERLAPPEDWINDOW contains
  // WS_CAPTION, so the last two rows both have a caption and keep their frame.
  const struct {
    DWORD style, exStyle;
    bool frameless, tool, top;
  } cases[] = {
      {WS_POPUP, 0, true, false, false},
      {WS_POPUP, WS_EX_TOOLWINDOW | WS_EX_TOPMOST, true, true, true},
      {WS_POPUP | WS_CAPTION, 0, false, false, false},
      {WS_OVERLAPPEDWINDOW, 0, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.style);
    CWnd popup;
    ASSERT_TRUE(popup.CreateEx(c.exStyle, "QelWindow", "", c.style, RECT{0, 0, 120, 80}, nullptr, 0));
    const Qt::WindowFlags f = popup.GetWidget()->windowFlags();
    EXPECT_EQ(f.testFlag(Qt::FramelessWindowHint), c.frameless);
    // Qt's window types share bits with one another, so the masked type is compared as a whole
    // rather than tested as a flag.
    EXPECT_EQ((f & Qt::WindowType_Mask) == Qt::Tool, c.tool);
    EXPECT_EQ(f.testFlag(Qt::WindowStaysOnTopHint), c.top);
    EXPECT_EQ(popup.GetWidget()->size(), QSize(120, 80));
    popup.DestroyWindow();
  }
}

}  // namespace
