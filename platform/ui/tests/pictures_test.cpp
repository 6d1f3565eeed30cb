// Pictures programs make themselves: pixels of picture files into bitmaps
// and image lists, bitmaps drawn into a window's context, and headings in a
// larger form of the context's font.
#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>
#include <QWidget>
#include <string>

#include "qeltest/temp_folder.h"
#include "ui/afxwin.h"
#include "ui/pictures.h"
#include "ui/testkit/uitest.h"

namespace {

// A 3 x 2 picture: opaque red, half-transparent green, fully transparent in
// the first row; blue, white, black in the second.
QImage Sample(bool alpha) {
  QImage image(3, 2, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
  image.setPixel(0, 0, 0xFFFF0000);
  image.setPixel(1, 0, alpha ? 0x8000FF00 : 0xFF00FF00);
  image.setPixel(2, 0, alpha ? 0x00000000 : 0xFF000000);
  image.setPixel(0, 1, 0xFF0000FF);
  image.setPixel(1, 1, 0xFFFFFFFF);
  image.setPixel(2, 1, 0xFF000000);
  return image;
}

TEST(Pictures, PictureFilesGiveTheirPixelsAndBitmapsShowThem) {
  qeluitest::Init();
  qeltest::TempFolder folder("qelpictures");
  struct Case {
    const char* name;
    bool alpha;
  };
  for (const Case& c : {Case{"plain.png", false}, Case{"alpha.png", true}}) {
    SCOPED_TRACE(c.name);
    const QImage sample = Sample(c.alpha);
    ASSERT_TRUE(sample.save(QString::fromStdString(folder / c.name)));
    const qelui::Pixels p = qelui::LoadPictureFile(folder / c.name);
    ASSERT_EQ(p.width, 3);
    ASSERT_EQ(p.height, 2);
    EXPECT_EQ(p.alpha, c.alpha);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) EXPECT_EQ(p.At(x, y), sample.pixel(x, y)) << x << "," << y;
    HBITMAP bitmap = qelui::BitmapFromPixels(p);
    ASSERT_NE(bitmap, nullptr);
    const SIZE size = qelui::BitmapSize(bitmap);
    EXPECT_EQ(size.cx, 3);
    EXPECT_EQ(size.cy, 2);
    const QImage shown = qelui::PixmapOf(bitmap).toImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(shown.pixel(0, 0), 0xFFFF0000u);
    EXPECT_EQ(shown.pixel(0, 1), 0xFF0000FFu);
    EXPECT_EQ(qAlpha(shown.pixel(2, 0)), c.alpha ? 0 : 255);
    qelui::DeleteBitmap(bitmap);
  }
  // What cannot be read is no picture, and no bitmap comes of it.
  ASSERT_TRUE(qeltest::WriteFileText(folder / "broken.png", "not a picture"));
  for (const std::string& path : {folder / "broken.png", folder / "missing.png"}) {
    const qelui::Pixels none = qelui::LoadPictureFile(path);
    EXPECT_TRUE(none.Empty()) << path;
    EXPECT_EQ(qelui::BitmapFromPixels(none), nullptr) << path;
  }
}

TEST(Pictures, PixelsGoIntoImageListsAsTheyAre) {
  qeluitest::Init();
  HIMAGELIST list = ImageList_Create(2, 1, ILC_COLOR32 | ILC_MASK, 1, 1);
  qelui::Pixels p;
  p.width = 2;
  p.height = 1;
  p.argb = {0xFF123456, 0x00000000};
  EXPECT_EQ(qelui::AddPixels(list, p), 0);
  EXPECT_EQ(qelui::AddPixels(list, qelui::Pixels{}), -1);
  EXPECT_EQ(ImageList_GetImageCount(list), 1);
  const QImage image = qelui::ImageOf(list, 0).toImage().convertToFormat(QImage::Format_ARGB32);
  EXPECT_EQ(image.pixel(0, 0), 0xFF123456u);
  EXPECT_EQ(qAlpha(image.pixel(1, 0)), 0);
  ImageList_Destroy(list);
}

// Paints red, then a bitmap whose middle pixel is transparent, then a
// heading and a plain text line, measuring both fonts.
class Painter : public CWnd {
 public:
  HBITMAP picture = nullptr;
  BOOL drawn = FALSE;
  SIZE plainText{}, headingText{}, sameText{};
  void OnPaint() override {
    CPaintDC dc(this);
    dc.FillSolidRect(0, 0, 60, 40, RGB(255, 0, 0));
    drawn = qelui::DrawBitmap(&dc, 10, 10, picture);
    plainText = dc.GetTextExtent("Heading");
    CFont heading, same;
    qelui::CreateScaledFont(&heading, &dc, 1.5, FW_BOLD);
    qelui::CreateScaledFont(&same, &dc, 1.0, FW_DONTCARE);
    dc.SelectObject(&heading);
    headingText = dc.GetTextExtent("Heading");
    dc.SelectObject(&same);
    sameText = dc.GetTextExtent("Heading");
  }
};

TEST(Pictures, BitmapsDrawOverWhatIsThereAndHeadingsAreLarger) {
  qeluitest::Init();
  qelui::Pixels p;
  p.width = 3;
  p.height = 1;
  p.argb = {0xFF0000FF, 0x00000000, 0xFF00FF00};
  Painter w;
  w.picture = qelui::BitmapFromPixels(p);
  ASSERT_TRUE(w.CreateEx(0, "QelWindow", "pictures", WS_POPUP, RECT{0, 0, 60, 40}, nullptr, 0));
  w.ShowWindow(SW_SHOW);
  const QImage shown = w.GetWidget()->grab().toImage();
  EXPECT_TRUE(w.drawn);
  EXPECT_EQ(shown.pixel(10, 10) & 0xFFFFFF, 0x0000FFu);
  EXPECT_EQ(shown.pixel(11, 10) & 0xFFFFFF, 0xFF0000u);  // the red under the transparent pixel
  EXPECT_EQ(shown.pixel(12, 10) & 0xFFFFFF, 0x00FF00u);
  EXPECT_EQ(shown.pixel(13, 10) & 0xFFFFFF, 0xFF0000u);
  EXPECT_GT(w.headingText.cy, w.plainText.cy);
  EXPECT_GT(w.headingText.cx, w.plainText.cx);
  EXPECT_EQ(w.sameText.cx, w.plainText.cx);
  EXPECT_EQ(w.sameText.cy, w.plainText.cy);
  w.DestroyWindow();
  qelui::DeleteBitmap(w.picture);
}

}  // namespace
