// Splitter bars dragged with mouse events on the real windows (headless):
// limits, Escape, a drag that ends where it began, the fixed upper panes.
#include <gtest/gtest.h>

#include <vector>

#include "shell/splitters.h"
#include "shell_fixture.h"
#include "ui/gdi.h"
#include "ui/capture.h"
#include "qeltest/ready.h"
#include "ui/testkit/frame_driver.h"
#include "ui/testkit/input.h"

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

// A key pressed where the user's keys go: the window of `top` that has the
// focus (`top` itself when none of its windows has it).
void Press(CWnd& top, UINT vk) {
  HWND focus = qeluitest::FocusWithin(top.m_hWnd);
  qeluitest::KeyClick(focus ? focus : top.m_hWnd, vk);
}

// The left button pressed, the pointer moved with it held, the button
// released, at a point of the window's client area.
void Press(CWnd& w, POINT at) { qeluitest::MousePress(w.m_hWnd, at); }
void Move(CWnd& w, POINT at) { qeluitest::MouseMove(w.m_hWnd, at, qeluitest::kLeftButton); }
void Release(CWnd& w, POINT at) { qeluitest::MouseRelease(w.m_hWnd, at); }

// The window's rectangle in its parent's client co-ordinates.
RECT Geometry(CWnd& w) {
  RECT r{};
  w.GetWindowRect(&r);
  CWnd::FromHandle(::GetParent(w.m_hWnd))->ScreenToClient(&r);
  return r;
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
    int end;  // the button whose press or release ends the drag
    int delta;
  } cases[] = {
      {"right 50", 53, false, qeluitest::kLeftButton, 50},
      {"back where it began", 3, false, qeluitest::kLeftButton, 0},
      {"past the right limit", 1003, false, qeluitest::kLeftButton, 235},  // left edge at most 390 - 6 + 1
      {"past the left limit", -997, false, qeluitest::kLeftButton, -140},  // left edge at least 10
      {"Escape keeps the distance", 33, true, qeluitest::kLeftButton, 30},
      {"right button ends it", 23, false, qeluitest::kRightButton, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bar.MoveWindow(150, 0, 6, 300);
    left.MoveWindow(0, 0, 149, 300);
    right.MoveWindow(157, 0, 243, 300);
    host.moved.clear();
    Press(bar, POINT{3, 100});
    ASSERT_TRUE(bar.Dragging());
    Move(bar, POINT{c.move, 120});
    if (c.escape) Press(host, VK_ESCAPE);
    else if (c.end == qeluitest::kRightButton) qeluitest::MousePress(bar.m_hWnd, POINT{c.move, 120}, c.end);
    else Release(bar, POINT{c.move, 120});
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
  qeluitest::Activate(host.m_hWnd);
  qeltest::WaitUntil([&] {
    qeluitest::Pump();
    return qeluitest::ActiveWindow() == host.m_hWnd;
  });
  ASSERT_EQ(qeluitest::ActiveWindow(), host.m_hWnd);
  right.SetFocus();
  ASSERT_NE(CWnd::GetFocus(), nullptr);
  ASSERT_EQ(CWnd::GetFocus()->m_hWnd, right.m_hWnd);
  Press(bar, POINT{3, 100});
  ASSERT_TRUE(bar.Dragging());
  Move(bar, POINT{23, 100});
  host.keys.clear();
  for (UINT k : {UINT('A'), UINT(VK_RETURN), UINT(VK_TAB)}) Press(host, k);
  EXPECT_TRUE(bar.Dragging());
  EXPECT_TRUE(host.keys.empty());
  Press(host, VK_ESCAPE);
  EXPECT_FALSE(bar.Dragging());
  EXPECT_TRUE(host.keys.empty());
  EXPECT_EQ(host.moved, (std::vector<std::pair<int, int>>{{20, 90}}));
  ASSERT_NE(CWnd::GetFocus(), nullptr);
  EXPECT_EQ(CWnd::GetFocus()->m_hWnd, right.m_hWnd);
  // Once it is over, the host hears keys again.
  Press(host, 'A');
  EXPECT_EQ(host.keys, std::vector<UINT>{'A'});
}

// While it moves, an outline of the bar follows the pointer over the
// parent; it goes with the drag.
TEST_F(XSplitter, AnOutlineFollowsTheDrag) {
  const size_t before = qelui::Children(host.m_hWnd).size();
  Press(bar, POINT{3, 100});
  Move(bar, POINT{43, 100});
  std::vector<HWND> now = qelui::Children(host.m_hWnd);
  ASSERT_EQ(now.size(), before + 1);
  CWnd* outline = CWnd::FromHandle(now.back());
  RECT r{};
  outline->GetWindowRect(&r);
  host.ScreenToClient(&r);
  EXPECT_EQ(r.left, 190);
  EXPECT_EQ(r.right, 196);
  EXPECT_EQ(Geometry(bar).left, 150) << "the bar moves when the drag ends";
  Release(bar, POINT{43, 100});
  EXPECT_EQ(qelui::Children(host.m_hWnd).size(), before);
}

TEST_F(XSplitter, NoRoomMeansNoDrag) {
  bar.SetMinSizes(200, 200);
  Press(bar, POINT{3, 100});
  EXPECT_FALSE(bar.Dragging());
  Move(bar, POINT{40, 100});
  Release(bar, POINT{40, 100});
  EXPECT_TRUE(host.moved.empty());
  EXPECT_EQ(Geometry(bar).left, 150);
}

TEST_F(XSplitter, APaneThatStartsFurtherInLimitsTheDrag) {
  left.MoveWindow(60, 0, 89, 300);  // its left edge plus the minimum is the limit
  Press(bar, POINT{3, 100});
  Move(bar, POINT{-500, 100});
  Release(bar, POINT{-500, 100});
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
  EXPECT_TRUE(qeluitest::ShowsCursor(bar.m_hWnd, qelui::LoadCursorResource(30981)));
  bar.AddTopPane(&top);
  bar.AddBottomPane(&bottom);
  Press(bar, POINT{200, 2});
  Move(bar, POINT{220, 42});
  Release(bar, POINT{220, 42});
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
  Press(bar, POINT{5, 3});
  Move(bar, POINT{5, -400});
  Release(bar, POINT{5, -400});
  ASSERT_EQ(host.moved.size(), 1u);
  EXPECT_EQ(Geometry(bar).top, 10);
}

TEST_F(SplitterTest, MultiBarWithoutUpperPanesStartsNoDrag) {
  CMultiYSplitterWnd bar;
  ASSERT_TRUE(bar.Attach(&host, Static(RECT{0, 150, 400, 156}, 93)));
  Press(bar, POINT{5, 3});
  EXPECT_FALSE(bar.Dragging());
  EXPECT_EQ(GetCapture(), nullptr);
}

}  // namespace
