// Image lists: cutting strips into images, the mask colour, drawing into a
// device context, removal, and the drag image's states.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QPixmap>

#include "ui/afxwin.h"
#include "ui/dc.h"
#include "ui/imagelist.h"
#include "ui/testkit/uitest.h"

namespace {

// A strip of `count` 16x16 images: image i is filled with a grey of 40*(i+1),
// its top-left pixel is magenta.
HBITMAP Strip(int count) {
  QImage img(16 * count, 16, QImage::Format_RGB32);
  for (int i = 0; i < count; ++i) {
    QPainter p(&img);
    p.fillRect(i * 16, 0, 16, 16, QColor(40 * (i + 1), 40 * (i + 1), 40 * (i + 1)));
    p.end();
    img.setPixel(i * 16, 0, qRgb(255, 0, 255));
  }
  return qelui::BitmapFromPixmap(QPixmap::fromImage(img));
}

class ImageLists : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { qeluitest::Init(); }
};

TEST_F(ImageLists, StripIsCutAndMaskColourBecomesTransparent) {
  CImageList list;
  ASSERT_TRUE(list.Create(16, 16, ILC_COLOR32 | ILC_MASK, 0, 0));
  HBITMAP strip = Strip(3);
  EXPECT_EQ(ImageList_AddMasked(list, strip, 0xFF00FF), 0);
  EXPECT_EQ(ImageList_AddMasked(list, strip, 0xFF00FF), 3);
  EXPECT_EQ(list.GetImageCount(), 6);
  QImage second = qelui::ImageOf(list, 1).toImage();
  EXPECT_EQ(qAlpha(second.pixel(0, 0)), 0);
  EXPECT_EQ(qAlpha(second.pixel(5, 5)), 255);
  EXPECT_EQ(qRed(second.pixel(5, 5)), 80);
  // Without a mask colour the magenta pixel stays.
  EXPECT_EQ(ImageList_AddMasked(list, strip, CLR_NONE), 6);
  EXPECT_EQ(qAlpha(qelui::ImageOf(list, 6).toImage().pixel(0, 0)), 255);
  qelui::DeleteBitmap(strip);
}

TEST_F(ImageLists, RemoveAndBadArguments) {
  CImageList list;
  ASSERT_TRUE(list.Create(16, 16, ILC_COLOR24, 0, 0));
  HBITMAP strip = Strip(2);
  ASSERT_EQ(ImageList_AddMasked(list, strip, 0xFF00FF), 0);
  EXPECT_TRUE(list.Remove(0));
  EXPECT_EQ(list.GetImageCount(), 1);
  EXPECT_EQ(qRed(qelui::ImageOf(list, 0).toImage().pixel(5, 5)), 80);
  EXPECT_FALSE(list.Remove(5));
  EXPECT_TRUE(list.Remove(-1));
  EXPECT_EQ(list.GetImageCount(), 0);
  EXPECT_TRUE(qelui::ImageOf(list, 0).isNull());
  EXPECT_EQ(ImageList_AddMasked(nullptr, strip, 0xFF00FF), -1);
  EXPECT_EQ(ImageList_Create(0, 16, ILC_COLOR32, 0, 0), nullptr);
  HIMAGELIST h = list.Detach();
  EXPECT_TRUE(ImageList_Destroy(h));
  EXPECT_FALSE(ImageList_Destroy(h));
  EXPECT_EQ(ImageList_GetImageCount(h), 0);
  qelui::DeleteBitmap(strip);
}

TEST_F(ImageLists, DrawsIntoAMemoryContextLeavingMaskedPixels) {
  CImageList list;
  ASSERT_TRUE(list.Create(16, 16, ILC_COLOR32 | ILC_MASK, 0, 0));
  HBITMAP strip = Strip(1);
  ASSERT_EQ(list.Add(nullptr, COLORREF(0xFF00FF)), -1);
  ASSERT_EQ(ImageList_AddMasked(list, strip, 0xFF00FF), 0);
  CDC mem;
  ASSERT_TRUE(mem.CreateCompatibleDC(nullptr));
  CBitmap target;
  ASSERT_TRUE(target.CreateCompatibleBitmap(&mem, 32, 32));
  mem.SelectObject(&target);
  mem.FillSolidRect(0, 0, 32, 32, 0x0000FF);  // red
  ASSERT_TRUE(list.Draw(&mem, 0, POINT{8, 8}, ILD_TRANSPARENT));
  EXPECT_EQ(mem.GetPixel(8, 8), COLORREF(0x0000FF));  // masked corner shows the background
  EXPECT_EQ(mem.GetPixel(10, 10), COLORREF(0x282828));
  EXPECT_EQ(mem.GetPixel(30, 30), COLORREF(0x0000FF));
  EXPECT_FALSE(list.Draw(&mem, 3, POINT{0, 0}, ILD_NORMAL));
  mem.DeleteDC();
  qelui::DeleteBitmap(strip);
}

TEST_F(ImageLists, DragImageFollowsEnterMoveLeaveEnd) {
  CImageList list;
  ASSERT_TRUE(list.Create(16, 16, ILC_COLOR32 | ILC_MASK, 0, 0));
  HBITMAP strip = Strip(1);
  ASSERT_EQ(ImageList_AddMasked(list, strip, 0xFF00FF), 0);
  EXPECT_FALSE(CImageList::DragMove(POINT{1, 1}));  // no drag yet
  EXPECT_FALSE(list.BeginDrag(4, POINT{0, 0}));     // no such image
  ASSERT_TRUE(list.BeginDrag(0, POINT{3, 4}));
  EXPECT_FALSE(list.BeginDrag(0, POINT{0, 0}));  // one drag at a time
  EXPECT_TRUE(CImageList::DragEnter(nullptr, POINT{10, 20}));
  EXPECT_TRUE(CImageList::DragMove(POINT{30, 40}));
  qelui::DragState d = qelui::CurrentDrag();
  EXPECT_TRUE(d.active && d.shown);
  EXPECT_EQ(d.position.x, 30);
  EXPECT_EQ(d.hotSpot.y, 4);
  EXPECT_TRUE(CImageList::DragLeave(nullptr));
  EXPECT_FALSE(qelui::CurrentDrag().shown);
  CImageList::EndDrag();
  EXPECT_FALSE(qelui::CurrentDrag().active);
  // Destroying a list ends a drag of its image.
  ASSERT_TRUE(list.BeginDrag(0, POINT{0, 0}));
  list.DeleteImageList();
  EXPECT_FALSE(qelui::CurrentDrag().active);
  qelui::DeleteBitmap(strip);
}

}  // namespace
