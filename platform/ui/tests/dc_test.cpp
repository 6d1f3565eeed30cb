// Painting: a window's WM_PAINT draws through CPaintDC into what the
// window shows; memory contexts draw into bitmaps that BitBlt copies.
#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>
#include <QWidget>

#include "ui/afxwin.h"
#include "ui/testkit/uitest.h"

namespace {

class Painted : public CWnd {
 public:
  int paints = 0;
  void OnPaint() override {
    ++paints;
    CPaintDC dc(this);
    RECT all;
    GetClientRect(&all);
    dc.FillSolidRect(&all, RGB(255, 255, 255));
    dc.FillSolidRect(10, 10, 20, 20, RGB(255, 0, 0));
    CPen pen(PS_SOLID, 1, RGB(0, 0, 255));
    CGdiObject* old = dc.SelectObject(&pen);
    dc.MoveTo(0, 50);
    dc.LineTo(80, 50);
    dc.SelectObject(old);
    // An off-screen picture copied in.
    CDC mem;
    mem.CreateCompatibleDC(&dc);
    CBitmap bmp;
    bmp.CreateCompatibleBitmap(&dc, 8, 8);
    mem.SelectObject(&bmp);
    mem.FillSolidRect(0, 0, 8, 8, RGB(0, 255, 0));
    dc.BitBlt(60, 10, 8, 8, &mem, 0, 0, SRCCOPY);
  }
};

QRgb At(const QImage& img, int x, int y) { return img.pixel(x, y) & 0xFFFFFF; }

TEST(Painting, WmPaintDrawsWhatTheWindowShows) {
  qeluitest::Init();
  Painted w;
  RECT r{0, 0, 100, 80};
  ASSERT_TRUE(w.CreateEx(0, "QelWindow", "paint", WS_POPUP, r, nullptr, 0));
  w.ShowWindow(SW_SHOW);
  QImage img = w.GetWidget()->grab().toImage();
  EXPECT_GE(w.paints, 1);
  EXPECT_EQ(At(img, 15, 15), 0xFF0000u);
  EXPECT_EQ(At(img, 5, 5), 0xFFFFFFu);
  EXPECT_EQ(At(img, 40, 50), 0x0000FFu);
  EXPECT_EQ(At(img, 62, 12), 0x00FF00u);
  w.DestroyWindow();
}

TEST(Painting, MemoryContextTextExtentsAndPixels) {
  qeluitest::Init();
  CDC mem;
  mem.CreateCompatibleDC(nullptr);
  CBitmap bmp;
  ASSERT_TRUE(bmp.CreateCompatibleBitmap(&mem, 40, 20));
  EXPECT_FALSE(CBitmap().CreateCompatibleBitmap(&mem, 0, 5));
  EXPECT_EQ(bmp.GetSize().cx, 40);
  mem.SelectObject(&bmp);
  mem.FillSolidRect(0, 0, 40, 20, RGB(1, 2, 3));
  EXPECT_EQ(mem.GetPixel(3, 3), RGB(1, 2, 3));
  EXPECT_EQ(mem.GetPixel(99, 3), 0xFFFFFFFFu);
  SIZE narrow = mem.GetTextExtent("i");
  SIZE wide = mem.GetTextExtent("WWWW");
  EXPECT_GT(wide.cx, narrow.cx);
  RECT calc{0, 0, 30, 0};
  EXPECT_GT(mem.DrawText("word word word word", &calc, DT_WORDBREAK | DT_CALCRECT), wide.cy);
}

}  // namespace
