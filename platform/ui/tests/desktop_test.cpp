// The desktop as programs see it: the home folder, stock pictures, and
// images copied between lists and made icons.
#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>
#include <cstdlib>

#include "qeltest/scoped_env.h"
#include "ui/afxwin.h"
#include "ui/desktop.h"
#include "ui/testkit/uitest.h"

namespace {

TEST(Desktop, TheHomeFolderIsHomeElseTheRoot) {
  struct Case {
    const char* home;  // null: unset
    const char* expected;
  };
  for (const Case& c : {Case{"/home/someone", "/home/someone"}, Case{"", "/"}, Case{nullptr, "/"}}) {
    qeltest::ScopedEnv env("HOME", c.home ? c.home : "");
    if (!c.home) unsetenv("HOME");
    EXPECT_EQ(qelui::HomeFolder(), c.expected) << (c.home ? c.home : "(unset)");
  }
}

TEST(Desktop, ListImagesAreCopiedAndMadeIconsAndStockPicturesAdded) {
  qeluitest::Init();
  HIMAGELIST from = ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, 2, 1);
  HIMAGELIST to = ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, 2, 1);
  // No theme name: the style's own picture.
  ASSERT_EQ(qelui::AddDesktopIcon(from, "", qelui::StockPicture::kFile, 16), 0);
  ASSERT_EQ(qelui::AddDesktopIcon(to, "", qelui::StockPicture::kFolder, 16), 0);
  EXPECT_EQ(qelui::CopyImage(from, 0, to), 1);
  EXPECT_EQ(qelui::CopyImage(from, 5, to), -1);
  EXPECT_EQ(ImageList_GetImageCount(to), 2);
  EXPECT_EQ(qelui::ImageOf(to, 1).toImage(), qelui::ImageOf(from, 0).toImage());
  EXPECT_NE(qelui::ImageOf(to, 0).toImage(), qelui::ImageOf(from, 0).toImage());
  // Icons of list images, as a static control shows them.
  EXPECT_NE(qelui::ImageListIcon(to, 1), nullptr);
  EXPECT_EQ(qelui::ImageListIcon(to, 5), nullptr);
  ImageList_Destroy(from);
  ImageList_Destroy(to);
}

}  // namespace
