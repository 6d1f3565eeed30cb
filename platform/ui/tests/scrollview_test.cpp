// The scrolling view: bars only along edges that do not show the whole
// size, positions clamped to the range, the user's scrolling followed, and
// drawing shifted by the position.
#include <gtest/gtest.h>

#include <QImage>
#include <QScrollBar>
#include <QWidget>

#include "ui/afxwin.h"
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

}  // namespace
