// Splitter bars dragged with mouse events on the real windows (headless):
// limits, Escape, a drag that ends where it began, the fixed upper panes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <vector>

#include "shell/splitters.h"
#include "shell_fixture.h"
#include "ui/gdi.h"
#include "ui/capture.h"
#include "qeltest/ready.h"

namespace {

class Host : public CWnd {
 public:
  std::vector<std::pair<int, int>> moved;  // (distance, bar id)
  std::vector<UINT> keys;                  // key presses offered to the host's accelerators
  LRESULT WindowProc(UINT msg, WPARAM wp, LPARAM lp) override {
    if (msg == WM_SPLITTER_MOVED) moved.emplace_back(static_cast<int>(wp), static_cast<int>(lp));
    return CWnd::WindowProc(msg, wp, lp);
  }
  BOOL PreTranslateMessage(MSG* msg) override {
    if (msg->message == WM_KEYDOWN) keys.push_back(static_cast<UINT>(msg->wParam));
    return CWnd::PreTranslateMessage(msg);
  }
};

// A key pressed where the user's keys go: the window that has the focus.
void Press(CWnd& top, Qt::Key key) {
  QWidget* focus = top.GetWidget()->focusWidget();
  QTest::keyClick(focus ? focus : top.GetWidget(), key);
}

void Mouse(CWnd& w, QEvent::Type type, QPoint at, Qt::MouseButton button = Qt::LeftButton) {
  QWidget* widget = w.GetWidget();
  Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
  Qt::MouseButton which = type == QEvent::MouseMove ? Qt::NoButton : button;
  QMouseEvent e(type, QPointF(at), widget->mapToGlobal(QPointF(at)), which, held, Qt::NoModifier);
  QApplication::sendEvent(widget, &e);
}

RECT Geometry(CWnd& w) {
  QWidget* q = w.GetWidget();
  return RECT{q->x(), q->y(), q->x() + q->width(), q->y() + q->height()};
}

class SplitterTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    ASSERT_TRUE(host.CreateEx(0, "QelWindow", "", WS_POPUP | WS_VISIBLE, RECT{0, 0, 400, 300}, nullptr, 0));
  }
  void TearDown() override {
    ReleaseCapture();
    host.DestroyWindow();
    ShellTest::TearDown();
  }
  void Child(CWnd& w, const RECT& r, int id, const char* cls = "QelWindow") {
    ASSERT_TRUE(w.CreateEx(0, cls, "", WS_CHILD | WS_VISIBLE, r, &host, static_cast<UINT>(id)));
  }
  // A static of the host, as a dialog template would make it.
  CWnd* Static(const RECT& r, int id) {
    HWND h = qelui::CreateWindowIn("Static", "", WS_CHILD | WS_VISIBLE, 0, r.left, r.top, r.right - r.left,
                                   r.bottom - r.top, host.m_hWnd, id);
    return CWnd::FromHandle(h);
  }
  Host host;
};

// Left pane [0,149), bar [150,156), right pane [157,400).
class XSplitter : public SplitterTest {
 protected:
  void SetUp() override {
    SplitterTest::SetUp();
    Child(left, RECT{0, 0, 149, 300}, 1);
    Child(right, RECT{157, 0, 400, 300}, 2);
    ASSERT_TRUE(bar.Attach(&host, Static(RECT{150, 0, 156, 300}, 90)));
    bar.AddLeftPane(&left);
    bar.AddRightPane(&right);
  }
  CWnd left, right;
  CxSplitterWnd bar;
};

TEST_F(XSplitter, DragsMoveTheBarWithinItsLimits) {
  struct Case {
    const char* what;
    int move;  // x of the pointer after the press at x 3
    bool escape;
    Qt::MouseButton end;
    int delta;
  } cases[] = {
      {"right 50", 53, false, Qt::LeftButton, 50},
      {"back where it began", 3, false, Qt::LeftButton, 0},
      {"past the right limit", 1003, false, Qt::LeftButton, 235},  // left edge at most 390 - 6 + 1
      {"past the left limit", -997, false, Qt::LeftButton, -140},  // left edge at least 10
      {"Escape keeps the distance", 33, true, Qt::LeftButton, 30},
      {"right button ends it", 23, false, Qt::RightButton, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bar.MoveWindow(150, 0, 6, 300);
    left.MoveWindow(0, 0, 149, 300);
    right.MoveWindow(157, 0, 243, 300);
    host.moved.clear();
    Mouse(bar, QEvent::MouseButtonPress, QPoint(3, 100));
    ASSERT_TRUE(bar.Dragging());
    Mouse(bar, QEvent::MouseMove, QPoint(c.move, 120));
    if (c.escape) Press(host, Qt::Key_Escape);
    else if (c.end == Qt::RightButton) Mouse(bar, QEvent::MouseButtonPress, QPoint(c.move, 120), Qt::RightButton);
    else Mouse(bar, QEvent::MouseButtonRelease, QPoint(c.move, 120));
    EXPECT_FALSE(bar.Dragging());
    EXPECT_EQ(GetCapture(), nullptr);
    if (c.delta == 0) {
      EXPECT_TRUE(host.moved.empty());
      EXPECT_EQ(Geometry(bar).left, 150);
      continue;
    }
    ASSERT_EQ(host.moved.size(), 1u);
    EXPECT_EQ(host.moved[0], std::make_pair(c.delta, 90));
    EXPECT_EQ(Geometry(bar).left, 150 + c.delta);
    EXPECT_EQ(Geometry(bar).right, 156 + c.delta);
    EXPECT_EQ(Geometry(left).right, 149 + c.delta) << "ends one pixel left of the bar";
    EXPECT_EQ(Geometry(left).left, 0);
    EXPECT_EQ(Geometry(right).left, 157 + c.delta);
    EXPECT_EQ(Geometry(right).right, 400);
  }
}

// During a drag the keys are the bar's: Escape ends it, other keys reach
// no window's accelerators and leave it running; the focus goes back to
// where it was.
TEST_F(XSplitter, KeysDuringADragAreTheBars) {
  host.GetWidget()->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(host.GetWidget(), qeltest::kReadyLimitMs));
  right.SetFocus();
  ASSERT_NE(CWnd::GetFocus(), nullptr);
  ASSERT_EQ(CWnd::GetFocus()->m_hWnd, right.m_hWnd);
  Mouse(bar, QEvent::MouseButtonPress, QPoint(3, 100));
  ASSERT_TRUE(bar.Dragging());
  Mouse(bar, QEvent::MouseMove, QPoint(23, 100));
  host.keys.clear();
  for (Qt::Key k : {Qt::Key_A, Qt::Key_Return, Qt::Key_Tab}) Press(host, k);
  EXPECT_TRUE(bar.Dragging());
  EXPECT_TRUE(host.keys.empty());
  Press(host, Qt::Key_Escape);
  EXPECT_FALSE(bar.Dragging());
  EXPECT_TRUE(host.keys.empty());
  EXPECT_EQ(host.moved, (std::vector<std::pair<int, int>>{{20, 90}}));
  ASSERT_NE(CWnd::GetFocus(), nullptr);
  EXPECT_EQ(CWnd::GetFocus()->m_hWnd, right.m_hWnd);
  // Once it is over, the host hears keys again.
  Press(host, Qt::Key_A);
  EXPECT_EQ(host.keys, std::vector<UINT>{'A'});
}

// While it moves, an outline of the bar follows the pointer over the
// parent; it goes with the drag.
TEST_F(XSplitter, AnOutlineFollowsTheDrag) {
  const size_t before = qelui::Children(host.m_hWnd).size();
  Mouse(bar, QEvent::MouseButtonPress, QPoint(3, 100));
  Mouse(bar, QEvent::MouseMove, QPoint(43, 100));
  std::vector<HWND> now = qelui::Children(host.m_hWnd);
  ASSERT_EQ(now.size(), before + 1);
  CWnd* outline = CWnd::FromHandle(now.back());
  RECT r{};
  outline->GetWindowRect(&r);
  host.ScreenToClient(&r);
  EXPECT_EQ(r.left, 190);
  EXPECT_EQ(r.right, 196);
  EXPECT_EQ(Geometry(bar).left, 150) << "the bar moves when the drag ends";
  Mouse(bar, QEvent::MouseButtonRelease, QPoint(43, 100));
  EXPECT_EQ(qelui::Children(host.m_hWnd).size(), before);
}

TEST_F(XSplitter, NoRoomMeansNoDrag) {
  bar.SetMinSizes(200, 200);
  Mouse(bar, QEvent::MouseButtonPress, QPoint(3, 100));
  EXPECT_FALSE(bar.Dragging());
  Mouse(bar, QEvent::MouseMove, QPoint(40, 100));
  Mouse(bar, QEvent::MouseButtonRelease, QPoint(40, 100));
  EXPECT_TRUE(host.moved.empty());
  EXPECT_EQ(Geometry(bar).left, 150);
}

TEST_F(XSplitter, APaneThatStartsFurtherInLimitsTheDrag) {
  left.MoveWindow(60, 0, 89, 300);  // its left edge plus the minimum is the limit
  Mouse(bar, QEvent::MouseButtonPress, QPoint(3, 100));
  Mouse(bar, QEvent::MouseMove, QPoint(-500, 100));
  Mouse(bar, QEvent::MouseButtonRelease, QPoint(-500, 100));
  ASSERT_EQ(host.moved.size(), 1u);
  EXPECT_EQ(Geometry(bar).left, 70);
}

TEST_F(SplitterTest, VerticalBarMovesPanesAboveAndBelow) {
  CWnd top, bottom;
  Child(top, RECT{0, 0, 400, 99}, 1);
  Child(bottom, RECT{0, 106, 400, 300}, 2);
  CWnd* control = Static(RECT{0, 100, 400, 105}, 91);
  HWND barHandle = control->m_hWnd;
  CySplitterWnd bar;
  ASSERT_TRUE(bar.Attach(&host, control));
  // The program's up-and-down cursor shows over the bar.
  ASSERT_NE(qelui::LoadCursorResource(30981), nullptr);
  EXPECT_EQ(bar.GetWidget()->cursor().hotSpot(), qelui::CursorOf(qelui::LoadCursorResource(30981)).hotSpot());
  EXPECT_EQ(bar.GetWidget()->cursor().pixmap().toImage(),
            qelui::CursorOf(qelui::LoadCursorResource(30981)).pixmap().toImage());
  bar.AddTopPane(&top);
  bar.AddBottomPane(&bottom);
  Mouse(bar, QEvent::MouseButtonPress, QPoint(200, 2));
  Mouse(bar, QEvent::MouseMove, QPoint(220, 42));
  Mouse(bar, QEvent::MouseButtonRelease, QPoint(220, 42));
  ASSERT_EQ(host.moved.size(), 1u);
  EXPECT_EQ(host.moved[0], std::make_pair(40, 91));
  EXPECT_EQ(Geometry(bar).top, 140);
  EXPECT_EQ(Geometry(bar).left, 0) << "a vertical bar keeps its x";
  EXPECT_EQ(Geometry(top).bottom, 139);
  EXPECT_EQ(Geometry(bottom).top, 146);
  EXPECT_EQ(Geometry(bottom).bottom, 300);
  bar.Reset();
  EXPECT_EQ(CWnd::FromHandlePermanent(barHandle), nullptr) << "the control is given back";
  EXPECT_TRUE(::IsWindow(barHandle));
}

TEST_F(SplitterTest, FixedUpperPanesStackAboveTheBarWithTheGap) {
  CWnd fixed, free, lower;
  Child(free, RECT{0, 0, 400, 60}, 1);
  Child(fixed, RECT{0, 70, 400, 100}, 2);  // 30 high
  Child(lower, RECT{0, 200, 400, 300}, 3);
  CMultiYSplitterWnd bar;
  ASSERT_TRUE(bar.Attach(&host, Static(RECT{0, 150, 400, 156}, 92)));
  bar.SetMinSizes(10, 10);
  bar.SetGap(20);
  bar.AddTopPane(&fixed, TRUE);
  bar.AddTopPane(&free, FALSE);
  bar.AddBottomPane(&lower, FALSE);
  bar.LayoutPanes();
  EXPECT_EQ(Geometry(fixed).bottom, 130) << "20 above the bar";
  EXPECT_EQ(Geometry(fixed).top, 100);
  EXPECT_EQ(Geometry(free).top, 0);
  EXPECT_EQ(Geometry(free).bottom, 99) << "one pixel above the stack";
  EXPECT_EQ(Geometry(lower).top, 157);
  EXPECT_EQ(Geometry(lower).bottom, 300);
  // The top limit: the last upper pane's top plus the minimum.
  Mouse(bar, QEvent::MouseButtonPress, QPoint(5, 3));
  Mouse(bar, QEvent::MouseMove, QPoint(5, -400));
  Mouse(bar, QEvent::MouseButtonRelease, QPoint(5, -400));
  ASSERT_EQ(host.moved.size(), 1u);
  EXPECT_EQ(Geometry(bar).top, 10);
}

TEST_F(SplitterTest, MultiBarWithoutUpperPanesStartsNoDrag) {
  CMultiYSplitterWnd bar;
  ASSERT_TRUE(bar.Attach(&host, Static(RECT{0, 150, 400, 156}, 93)));
  Mouse(bar, QEvent::MouseButtonPress, QPoint(5, 3));
  EXPECT_FALSE(bar.Dragging());
  EXPECT_EQ(GetCapture(), nullptr);
}

}  // namespace
