// Mouse capture: who holds it, WM_CAPTURECHANGED to the window that loses
// it, mouse events reaching the holder as its messages, and a destroyed
// holder losing it. ClipCursor is accepted.
#include <gtest/gtest.h>

#include <QTest>
#include <QWidget>
#include <vector>

#include "ui/afxwin.h"
#include "ui/capture.h"
#include "ui/testkit/input.h"
#include "ui/testkit/uitest.h"

namespace {

// An empty dialog: it serves only as the parent of the two panes.
const char kScript[] = R"rc(
800 DIALOGEX 0, 0, 200, 120
STYLE DS_SETFONT | WS_POPUP | WS_CAPTION
CAPTION "Capture"
FONT 8, "MS Shell Dlg"
BEGIN
END
)rc";

struct Got {
  UINT msg;
  WPARAM wp;
  LPARAM lp;
};

// Notes the capture change and three mouse messages, then passes every message on, so the base
// class still handles them.
class Pane : public CWnd {
 public:
  std::vector<Got> got;
  LRESULT WindowProc(UINT msg, WPARAM wp, LPARAM lp) override {
    if (msg == WM_CAPTURECHANGED || msg == WM_MOUSEMOVE || msg == WM_LBUTTONDOWN || msg == WM_LBUTTONUP)
      got.push_back({msg, wp, lp});
    return CWnd::WindowProc(msg, wp, lp);
  }
  // 0 stands for all messages; it cannot clash with a recorded one, as 0 is not among the four
  // noted.
  std::vector<UINT> Messages(UINT only = 0) {
    std::vector<UINT> out;
    for (const Got& g : got)
      if (!only || g.msg == only) out.push_back(g.msg);
    return out;
  }
};

class Capture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    qeluitest::Init();
    qeluitest::UseScript(kScript);
  }
  // Each test gets a new host with two panes side by side: left covers x from 0 to 99, right from
  // 100 to 199, both in the host's coordinates.
  void SetUp() override {
    ASSERT_TRUE(host.Create(800));
    host.ShowWindow(SW_SHOW);
    ASSERT_TRUE(left.CreateEx(0, "QelWindow", "", WS_CHILD | WS_VISIBLE, RECT{0, 0, 100, 100}, &host, 1));
    ASSERT_TRUE(right.CreateEx(0, "QelWindow", "", WS_CHILD | WS_VISIBLE, RECT{100, 0, 200, 100}, &host, 2));
  }
  void TearDown() override {
    // The capture belongs to no single test, so it is given back before the windows go, or the
    // next test could start with a holder.
    ReleaseCapture();
    host.DestroyWindow();
  }
  CDialog host{800};
  Pane left, right;
};

TEST_F(Capture, HolderChangesAndTheLoserIsTold) {
  EXPECT_EQ(GetCapture(), nullptr);
  EXPECT_EQ(left.SetCapture(), nullptr);
  EXPECT_EQ(GetCapture(), left.m_hWnd);
  EXPECT_EQ(CWnd::GetCapture(), &left);
  // Returns the holder so far, here the same window, which must not be told that it lost anything.
  EXPECT_EQ(SetCapture(left.m_hWnd), left.m_hWnd) << "taking it again changes nothing";
  EXPECT_TRUE(left.Messages(WM_CAPTURECHANGED).empty());
  EXPECT_EQ(SetCapture(right.m_hWnd), left.m_hWnd);
  ASSERT_EQ(left.Messages(WM_CAPTURECHANGED).size(), 1u);
  // The message names the window that takes over in its lParam.
  EXPECT_EQ(reinterpret_cast<HWND>(left.got.back().lp), right.m_hWnd);
  EXPECT_TRUE(ReleaseCapture());
  EXPECT_EQ(right.Messages(WM_CAPTURECHANGED).size(), 1u);
  EXPECT_EQ(GetCapture(), nullptr);
  EXPECT_TRUE(ReleaseCapture()) << "releasing with no capture is harmless";
  // Still one message: the second release had no holder to tell.
  EXPECT_EQ(right.Messages(WM_CAPTURECHANGED).size(), 1u);
}

TEST_F(Capture, MouseEventsReachTheHolderAsItsMessages) {
  left.SetCapture();
  QWidget* w = left.GetWidget();
  QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, QPoint(10, 20));
  // Made by hand so that no button changes while the left one is held; the message's MK_LBUTTON,
  // checked below, comes from that.
  QMouseEvent move(QEvent::MouseMove, QPointF(30, 40), w->mapToGlobal(QPointF(30, 40)), Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
  QApplication::sendEvent(w, &move);
  QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, QPoint(30, 40));
  ASSERT_EQ(left.Messages(), (std::vector<UINT>{WM_LBUTTONDOWN, WM_MOUSEMOVE, WM_LBUTTONUP}));
  EXPECT_EQ(GET_X_LPARAM(left.got[1].lp), 30);
  EXPECT_EQ(GET_Y_LPARAM(left.got[1].lp), 40);
  EXPECT_TRUE(left.got[1].wp & MK_LBUTTON);
  // After release, the window gets nothing from the capture.
  ReleaseCapture();
  // Drops the messages of the first half, including the WM_CAPTURECHANGED that the release has
  // just caused.
  left.got.clear();
  QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, QPoint(10, 20));
  QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, QPoint(10, 20));
  EXPECT_TRUE(left.Messages(WM_LBUTTONDOWN).empty());
}

// The test kit's moves and release reach the window holding the capture,
// though the pointer is over another window, as on a screen.
TEST_F(Capture, TestKitMouseGoesToTheHolder) {
  left.SetCapture();
  // The point is in the host's coordinates and lies over the right pane. The left pane starts at
  // the host's origin, so the numbers stay the same in its own coordinates, though 150 is beyond
  // its width of 100.
  qeluitest::MouseMove(host.m_hWnd, POINT{150, 50}, qeluitest::kLeftButton);
  qeluitest::MouseRelease(host.m_hWnd, POINT{160, 60});
  ASSERT_EQ(left.Messages(), (std::vector<UINT>{WM_MOUSEMOVE, WM_LBUTTONUP}));
  EXPECT_EQ(GET_X_LPARAM(left.got[0].lp), 150);
  EXPECT_EQ(GET_Y_LPARAM(left.got[0].lp), 50);
  EXPECT_TRUE(left.got[0].wp & MK_LBUTTON);
  EXPECT_EQ(GET_X_LPARAM(left.got[1].lp), 160);
  EXPECT_EQ(GET_Y_LPARAM(left.got[1].lp), 60);
  EXPECT_TRUE(right.got.empty());
}

TEST_F(Capture, DestroyedHolderLosesIt) {
  right.SetCapture();
  // Only the pane is destroyed and the host lives on, so the capture has to end with the holder
  // itself.
  right.DestroyWindow();
  EXPECT_EQ(GetCapture(), nullptr);
  EXPECT_EQ(SetCapture(nullptr), nullptr) << "no window, no capture";
}

TEST_F(Capture, ClipCursorIsAcceptedWithoutConfining) {
  RECT r{1, 2, 3, 4};
  EXPECT_TRUE(ClipCursor(&r));
  EXPECT_TRUE(ClipCursor(nullptr));
  RECT now{};
  EXPECT_TRUE(GetClipCursor(&now));
  // `r` is only 2 pixels wide (1 to 3) and has been lifted by the null call, so a wider area is
  // expected here.
  EXPECT_GT(now.right - now.left, 3);
  EXPECT_FALSE(GetClipCursor(nullptr));
}

}  // namespace
