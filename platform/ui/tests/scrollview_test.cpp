// The scrolling view: bars only along edges that do not show the whole
// size, positions clamped to the range, the user's scrolling followed, and
// drawing shifted by the position.
#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QImage>
#include <QScrollBar>
#include <QTest>
#include <QWidget>
#include <functional>
#include <string>

#include "qeltest/display.h"
#include "qeltest/ready.h"
#include "ui/afxwin.h"
#include "ui/ctrls.h"
#include "ui/scrollview.h"
#include "ui/testkit/uitest.h"

namespace {

class Canvas : public CScrollView {
 public:
  void OnDraw(CDC* dc) override {
    dc->FillSolidRect(0, 0, 400, 400, RGB(255, 255, 255));
    dc->FillSolidRect(0, 0, 10, 10, RGB(255, 0, 0));
    dc->FillSolidRect(300, 300, 10, 10, RGB(0, 0, 255));
  }
};

class ScrollView : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { qeluitest::Init(); }
  void SetUp() override {
    RECT r{0, 0, 240, 180};
    ASSERT_TRUE(frame.Create(nullptr, "Scroll", WS_OVERLAPPEDWINDOW, &r));
    frame.ShowWindow(SW_SHOW);
    ASSERT_TRUE(view.Create(&frame, &doc));
    view.MoveWindow(0, 0, 200, 150);
    qeluitest::Pump();
  }
  void TearDown() override { frame.DestroyWindow(); }
  QRgb PixelAt(int x, int y) { return view.GetWidget()->grab().toImage().pixel(x, y); }
  CDocument doc;
  CFrameWnd frame;
  Canvas view;
};

TEST_F(ScrollView, BarsOnlyWhereTheSizeDoesNotFit) {
  view.SetScrollSizes(MM_TEXT, SIZE{150, 100});
  EXPECT_FALSE(view.HorizontalBar()->isVisibleTo(view.GetWidget()));
  EXPECT_FALSE(view.VerticalBar()->isVisibleTo(view.GetWidget()));
  view.SetScrollSizes(MM_TEXT, SIZE{150, 400});
  EXPECT_FALSE(view.HorizontalBar()->isVisibleTo(view.GetWidget()));
  EXPECT_TRUE(view.VerticalBar()->isVisibleTo(view.GetWidget()));
  view.SetScrollSizes(MM_TEXT, SIZE{400, 400}, SIZE{100, 50}, SIZE{10, 5});
  EXPECT_TRUE(view.HorizontalBar()->isVisibleTo(view.GetWidget()));
  EXPECT_EQ(view.VerticalBar()->pageStep(), 50);
  EXPECT_EQ(view.VerticalBar()->singleStep(), 5);
  int barW = view.VerticalBar()->width();
  EXPECT_EQ(view.HorizontalBar()->maximum(), 400 - (200 - barW));
  EXPECT_EQ(view.GetTotalSize().cx, 400);
}

TEST_F(ScrollView, PositionsAreClampedAndUserScrollingIsFollowed) {
  view.SetScrollSizes(MM_TEXT, SIZE{400, 400}, SIZE{100, 50}, SIZE{10, 5});
  view.ScrollToPosition(POINT{-20, 9999});
  EXPECT_EQ(view.GetScrollPosition().x, 0);
  EXPECT_EQ(view.GetScrollPosition().y, view.VerticalBar()->maximum());
  view.ScrollToPosition(POINT{0, 0});
  view.VerticalBar()->triggerAction(QAbstractSlider::SliderPageStepAdd);
  EXPECT_EQ(view.GetScrollPosition().y, 50);
  view.HorizontalBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  EXPECT_EQ(view.GetScrollPosition().x, 10);
  // A smaller size pulls the position back into range.
  view.ScrollToPosition(POINT{200, 200});
  view.SetScrollSizes(MM_TEXT, SIZE{220, 160});
  EXPECT_LE(view.GetScrollPosition().x, view.HorizontalBar()->maximum());
  EXPECT_LE(view.GetScrollPosition().y, view.VerticalBar()->maximum());
}

TEST_F(ScrollView, DrawingIsShiftedByThePosition) {
  view.SetScrollSizes(MM_TEXT, SIZE{400, 400});
  EXPECT_EQ(qRed(PixelAt(2, 2)), 255);
  view.ScrollToPosition(POINT{9999, 9999});
  POINT pos = view.GetScrollPosition();
  ASSERT_GT(pos.x, 10);
  ASSERT_GT(pos.y, 10);
  QRgb p = PixelAt(300 - pos.x + 5, 300 - pos.y + 5);
  EXPECT_EQ(qBlue(p), 255);
  EXPECT_EQ(qRed(p), 0);
  EXPECT_EQ(qRed(PixelAt(2, 2)), 255) << "white background, not the red square";
  EXPECT_EQ(qGreen(PixelAt(2, 2)), 255);
}

// A child window scrolls with the view, as a scrolled window's children do,
// and stays under the bars that lie over the view's edges.
TEST_F(ScrollView, ChildWindowsMoveWithThePositionUnderTheBars) {
  CWnd child;
  ASSERT_TRUE(child.CreateEx(0, "QelWindow", "", WS_CHILD | WS_VISIBLE, RECT{20, 30, 420, 430}, &view, 3));
  view.SetScrollSizes(MM_TEXT, SIZE{400, 400});
  auto at = [&] {
    RECT r{};
    child.GetWindowRect(&r);
    view.ScreenToClient(&r);
    return QPoint(r.left, r.top);
  };
  view.ScrollToPosition(POINT{15, 40});
  EXPECT_EQ(at(), QPoint(5, -10));
  view.VerticalBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
  EXPECT_EQ(at(), QPoint(5, -10 + view.VerticalBar()->singleStep()));
  view.ScrollToPosition(POINT{0, 0});
  EXPECT_EQ(at(), QPoint(20, 30));
  // The bars are drawn over the child, which was made after them.
  QWidget* w = view.GetWidget();
  EXPECT_EQ(w->childAt(view.VerticalBar()->geometry().center()), view.VerticalBar());
  EXPECT_EQ(w->childAt(view.HorizontalBar()->geometry().center()), view.HorizontalBar());
}

// A turn of the wheel over a part of the view that does not scroll itself
// (a plain child window) scrolls the view; over a list with rows out of
// sight it scrolls the list and leaves the view where it is. The turns are
// the X server's, sent where the pointer is, as a user's wheel sends them.
TEST_F(ScrollView, TheWheelScrollsTheViewWhereNothingInsideTakesIt) {
  if (!qeltest::OnXDisplay()) GTEST_SKIP() << "the wheel's turns come from the X server";
  CWnd plain;
  ASSERT_TRUE(plain.CreateEx(0, "QelWindow", "", WS_CHILD | WS_VISIBLE, RECT{10, 10, 110, 60}, &view, 3));
  CListBox list;
  ASSERT_TRUE(list.CreateEx(0, "LISTBOX", "", WS_CHILD | WS_VISIBLE | WS_VSCROLL, RECT{10, 70, 150, 130}, &view, 4));
  for (int i = 0; i < 40; ++i) list.AddString(("row " + std::to_string(i)).c_str());
  view.SetScrollSizes(MM_TEXT, SIZE{200, 600});
  QWidget* top = view.GetWidget()->window();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(top, qeltest::kReadyLimitMs));
  auto* area = qobject_cast<QAbstractScrollArea*>(list.GetWidget());
  ASSERT_NE(area, nullptr);
  QScrollBar* own = area->verticalScrollBar();
  // One notch down with the pointer over the middle of `child`; then the
  // program takes the X server's events until `moved` holds.
  auto wheelOver = [&](CWnd& child, const std::function<bool()>& moved) {
    const QPoint at = child.GetWidget()->mapTo(top, child.GetWidget()->rect().center());
    EXPECT_TRUE(qeltest::RunTool("xdotool mousemove --window " + std::to_string(top->winId()) + " " +
                                 std::to_string(at.x()) + " " + std::to_string(at.y()) + " click 5")
                    .Ok());
    return qeltest::WaitUntil([&] {
      qeluitest::Pump();
      return moved();
    });
  };
  EXPECT_TRUE(wheelOver(list, [&] { return own->value() > 0; })) << "the list scrolled";
  EXPECT_EQ(view.GetScrollPosition().y, 0) << "the list took the turn";
  EXPECT_TRUE(wheelOver(plain, [&] { return view.GetScrollPosition().y > 0; })) << "the view scrolled";
  const LONG once = view.GetScrollPosition().y;
  EXPECT_TRUE(wheelOver(plain, [&] { return view.GetScrollPosition().y > once; })) << "and again";
}

// A view that fills its window and needs a bar in one direction only gets
// that bar: the bar's room comes off the other direction.
TEST_F(ScrollView, AFillingSizeLeavesTheBarsRoom) {
  view.SetScrollSizes(MM_TEXT, SIZE{100, 100});
  const int bar = view.VerticalBar()->sizeHint().width();
  const struct {
    SIZE least;
    SIZE total;
    bool h, v;
  } cases[] = {
      {{100, 100}, {200, 150}, false, false},                    // fits: the window's size
      {{100, 300}, {200 - bar, 300}, false, true},               // taller only
      {{300, 100}, {300, 150 - bar}, true, false},               // wider only
      {{300, 300}, {300, 300}, true, true},                      // both
      {{200 - bar + 1, 300}, {200 - bar + 1, 300}, true, true},  // too wide once the vertical bar shows
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.least.cx) + "x" + std::to_string(c.least.cy));
    const SIZE total = view.FillingSize(c.least, 200, 150);
    EXPECT_EQ(total.cx, c.total.cx);
    EXPECT_EQ(total.cy, c.total.cy);
    view.SetScrollSizes(MM_TEXT, total);
    EXPECT_EQ(view.HorizontalBar()->isVisibleTo(view.GetWidget()), c.h);
    EXPECT_EQ(view.VerticalBar()->isVisibleTo(view.GetWidget()), c.v);
  }
}

}  // namespace
