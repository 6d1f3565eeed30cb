// Shared controls drawn on the real widgets (headless) and read back as
// pictures: the gradient progress bar, the note area, the shortening static,
// the off-screen surface and the view frame.
#include <gtest/gtest.h>

#include <cstdlib>

#include "shell/shared_controls.h"
#include "shell_fixture.h"
#include "ui/dc.h"
#include "ui/gdi.h"
#include "ui/testkit/frame_driver.h"
#include "ui/testkit/input.h"

namespace {

using qeluitest::Picture;

COLORREF At(const Picture& img, int x, int y) { return qeluitest::ColourAt(img, x, y); }

// What the window shows.
Picture PictureOf(CWnd& w) { return qeluitest::Grab(w.m_hWnd); }

class SharedControlsTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    ASSERT_TRUE(host.CreateEx(0, "QelWindow", "", WS_POPUP | WS_VISIBLE, RECT{0, 0, 400, 200}, nullptr, 0));
  }
  void TearDown() override {
    host.DestroyWindow();
    ShellTest::TearDown();
  }
  CWnd host;
};

TEST_F(SharedControlsTest, GradientStartsAtNinetyFivePercentOfItsValue) {
  CGradientProgressCtrl bar;
  ASSERT_TRUE(bar.CreateEx(0, "msctls_progress32", "", WS_CHILD | WS_VISIBLE, RECT{0, 0, 200, 20}, &host, 5));
  bar.SetRange(0, 100);
  bar.SetGradientStart(80);
  const COLORREF solid = GetSysColor(COLOR_HIGHLIGHT);
  const COLORREF back = GetSysColor(COLOR_BTNFACE);
  bar.SetPos(50);
  Picture img = PictureOf(bar);
  EXPECT_EQ(At(img, 0, 10), solid);
  EXPECT_EQ(At(img, 99, 10), solid) << "solid up to 50 percent";
  EXPECT_EQ(At(img, 100, 10), back);
  EXPECT_EQ(At(img, 199, 10), back);

  bar.SetPos(90);
  img = PictureOf(bar);
  EXPECT_EQ(At(img, 151, 10), solid) << "solid below 76 percent";
  // From the start colour towards the end colour RGB(250, 250, 0).
  auto distance = [](COLORREF a, COLORREF b) {
    return std::abs(int(a & 0xFF) - int(b & 0xFF)) + std::abs(int((a >> 8) & 0xFF) - int((b >> 8) & 0xFF)) +
           std::abs(int((a >> 16) & 0xFF) - int((b >> 16) & 0xFF));
  };
  const COLORREF start = GetSysColor(COLOR_ACTIVECAPTION), end = RGB(250, 250, 0);
  EXPECT_NE(At(img, 152, 10), solid);
  EXPECT_LT(distance(At(img, 152, 10), start), distance(At(img, 179, 10), start));
  EXPECT_LT(distance(At(img, 179, 10), end), distance(At(img, 152, 10), end));
  EXPECT_NE(At(img, 179, 10), back);
  EXPECT_EQ(At(img, 180, 10), back) << "the gradient ends at 90 percent";

  bar.SetPos(0);  // not above the lower bound: background only
  img = PictureOf(bar);
  EXPECT_EQ(At(img, 0, 10), back);
  bar.SetPos(150);  // above the upper bound: held just below it
  EXPECT_EQ(bar.GetPos(), 99);
}

TEST_F(SharedControlsTest, PostItFillsInsideItsFrameWhenFilled) {
  const COLORREF note = RGB(255, 255, 160);
  CPostIt postIt(note);
  ASSERT_TRUE(postIt.CreateEx(0, "Static", "", WS_CHILD | WS_VISIBLE, RECT{10, 10, 110, 60}, &host, 6));
  Picture img = PictureOf(postIt);
  EXPECT_EQ(At(img, 50, 25), GetSysColor(COLOR_BTNFACE));
  EXPECT_EQ(postIt.CurrentBrush()->m_hObject != nullptr, true);
  postIt.SetFilled(TRUE);
  img = PictureOf(postIt);
  EXPECT_EQ(At(img, 50, 25), note);
  EXPECT_EQ(At(img, 2, 2), note) << "two pixels in from the edge";
  EXPECT_NE(At(img, 0, 0), note) << "the frame stays";
  EXPECT_NE(At(img, 1, 25), note);
  postIt.SetFilled(FALSE);
  EXPECT_EQ(At(PictureOf(postIt), 50, 25), GetSysColor(COLOR_BTNFACE));
}

TEST_F(SharedControlsTest, StaticShortensButReadsBackTheFullText) {
  const std::string longText = "A rather long name of a disc image that does not fit";
  struct Case {
    const char* text;
    bool shortened;
  } cases[] = {{"Short", false}, {longText.c_str(), true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CStaticEx label;
    ASSERT_TRUE(label.CreateEx(0, "Static", "", WS_CHILD | WS_VISIBLE, RECT{0, 100, 60, 120}, &host, 7));
    label.SetShortenToFit(TRUE);
    label.SetWindowText(c.text);
    CString back;
    label.GetWindowText(back);
    EXPECT_EQ(std::string(back), c.text);
    EXPECT_EQ(qeluitest::DrawnText(label.m_hWnd), label.ShownText()) << "what the label draws";
    if (!c.shortened) {
      EXPECT_EQ(label.ShownText(), c.text);
      EXPECT_EQ(label.GetToolTipText(), "");
      continue;
    }
    const std::string& shown = label.ShownText();
    ASSERT_GT(shown.size(), 3u);
    EXPECT_EQ(shown.substr(shown.size() - 3), "...");
    EXPECT_EQ(longText.compare(0, shown.size() - 3, shown, 0, shown.size() - 3), 0) << shown;
    EXPECT_LT(3 * qeluitest::TextWidth(label.m_hWnd, shown), 4 * 60);
    EXPECT_EQ(label.GetToolTipText(), longText);
  }
}

TEST_F(SharedControlsTest, MemDCCopiesItsPictureToTheTarget) {
  qeluitest::Canvas target(50, 40);
  CDC dc;
  dc.Attach(target.Dc());
  {
    CMemDC mem(&dc);
    mem->FillSolidRect(10, 10, 20, 20, RGB(0, 0, 255));
    EXPECT_EQ(At(target.Read(), 15, 15), RGB(255, 255, 255)) << "nothing reaches the target before the end";
  }
  dc.DeleteDC();
  target.End();
  Picture img = target.Read();
  EXPECT_EQ(At(img, 15, 15), RGB(0, 0, 255));
  EXPECT_EQ(At(img, 5, 5), RGB(0, 0, 0)) << "the rest of the surface is copied too";
}

TEST_F(SharedControlsTest, ViewFrameCoversTheLargerOfClientAndExtent) {
  qeluitest::Canvas target(120, 90);
  CDC dc;
  dc.Attach(target.Dc());
  CWnd view;
  ASSERT_TRUE(view.CreateEx(0, "QelWindow", "", WS_CHILD | WS_VISIBLE, RECT{0, 0, 80, 60}, &host, 8));
  DrawViewFrame(&dc, &view, SIZE{100, 50});
  dc.DeleteDC();
  target.End();
  Picture img = target.Read();
  EXPECT_EQ(At(img, 99, 30), GetSysColor(COLOR_3DDKSHADOW)) << "right edge at the extent's width";
  EXPECT_EQ(At(img, 50, 59), GetSysColor(COLOR_3DDKSHADOW)) << "bottom edge at the client's height";
  EXPECT_EQ(At(img, 0, 30), GetSysColor(COLOR_BTNHIGHLIGHT));
  EXPECT_EQ(At(img, 98, 30), GetSysColor(COLOR_BTNSHADOW));
  EXPECT_EQ(At(img, 1, 30), GetSysColor(COLOR_3DLIGHT));
  EXPECT_EQ(At(img, 110, 30), RGB(255, 255, 255));
}

}  // namespace
