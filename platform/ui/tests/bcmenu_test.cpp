// Menus with images: toolbar images attached to the commands of a loaded
// menu (in every pop-up that has them), membership of pop-ups, keyboard
// shortcuts for WM_MENUCHAR, and measuring and drawing an item.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QImage>
#include <QPixmap>
#include <filesystem>
#include <fstream>

#include "ui/afxwin.h"
#include "ui/bcmenu.h"
#include "ui/dc.h"
#include "ui/rcscript.h"
#include "ui/testkit/uitest.h"

namespace {

// Command 32771 stands both in File and in Recent, so one toolbar image has two items to reach.
// Positions in File count the separator and the pop-up: Open 0, Save 1, separator 2, Recent 3,
// Exit 4. The toolbar's separator has no picture in the strip, and menu 961 has no toolbar.
const char kScript[] = R"rc(
960 MENU
BEGIN
    POPUP "&File"
    BEGIN
        MENUITEM "&Open...\tCtrl+O", 32771
        MENUITEM "&Save", 32772
        MENUITEM SEPARATOR
        POPUP "&Recent"
        BEGIN
            MENUITEM "Open &again", 32771
        END
        MENUITEM "E&xit", 57665
    END
END

961 MENU
BEGIN
    POPUP "Other"
    BEGIN
        MENUITEM "x", 1
    END
END

960 TOOLBAR 16, 16
BEGIN
    BUTTON      32771
    SEPARATOR
    BUTTON      32772
END

960 BITMAP "tools.png"
)rc";

// The script, its picture and the loaded module are made once and shared by all the tests; the
// folder stays until the last has run.
class ImageMenus : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    qeluitest::Init();
    char d[] = "/tmp/qelbcm-XXXXXX";
    ASSERT_NE(mkdtemp(d), nullptr);
    dir = d;
    std::ofstream(dir + "/test1033.rc") << kScript;
    // Two 16 x 16 images side by side, in the order of the toolbar's buttons.
    QImage strip(32, 16, QImage::Format_RGB32);
    strip.fill(QColor(0, 160, 0));  // Open: green
    for (int x = 16; x < 32; ++x)   // Save: blue
      for (int y = 0; y < 16; ++y) strip.setPixel(x, y, qRgb(0, 0, 200));
    // One pixel in the mask colour, in the corner of the Open image; the first test expects it to
    // come out transparent.
    strip.setPixel(0, 0, qRgb(255, 0, 255));
    // Saved beside the script, which names it without a folder, and before the module is loaded.
    ASSERT_TRUE(strip.save(QString::fromStdString(dir + "/tools.png")));
    std::string err;
    HINSTANCE h = qelui::RcLoadModule(dir + "/test1033.rc", &err);
    ASSERT_NE(h, nullptr) << err;
    qelui::RcSetCurrentModule(h);
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  static std::string dir;
};
std::string ImageMenus::dir;

TEST_F(ImageMenus, ToolbarImagesGoToEveryItemOfTheirCommand) {
  BCMenu menu;
  ASSERT_TRUE(menu.LoadMenu(960));
  ASSERT_TRUE(menu.LoadToolbar(960));
  HMENU file = GetSubMenu(menu.m_hMenu, 0);
  QPixmap open = qelui::MenuItemImage(file, 0);
  ASSERT_FALSE(open.isNull());
  EXPECT_EQ(open.width(), 16);
  QImage img = open.toImage();
  EXPECT_EQ(qAlpha(img.pixel(0, 0)), 0) << "the mask colour is transparent";
  // Well away from the masked corner, so this is the image's own green.
  EXPECT_EQ(qGreen(img.pixel(5, 5)), 160);
  EXPECT_EQ(qBlue(qelui::MenuItemImage(file, 1).toImage().pixel(5, 5)), 200);
  EXPECT_TRUE(qelui::MenuItemImage(file, 4).isNull()) << "no image for Exit";
  HMENU recent = GetSubMenu(file, 3);
  EXPECT_FALSE(qelui::MenuItemImage(recent, 0).isNull());
  EXPECT_FALSE(menu.LoadToolbar(961)) << "no such toolbar";
}

TEST_F(ImageMenus, MembershipOfPopups) {
  BCMenu menu, other;
  ASSERT_TRUE(menu.LoadMenu(960));
  ASSERT_TRUE(other.LoadMenu(961));
  HMENU file = GetSubMenu(menu.m_hMenu, 0);
  EXPECT_TRUE(menu.IsMenu(menu.m_hMenu));
  EXPECT_TRUE(menu.IsMenu(file));
  EXPECT_TRUE(menu.IsMenu(GetSubMenu(file, 3)));
  // A pop-up of another loaded menu is a valid handle, but not a member of this one.
  EXPECT_FALSE(menu.IsMenu(GetSubMenu(other.m_hMenu, 0)));
  EXPECT_FALSE(menu.IsMenu(nullptr));
  EXPECT_TRUE(BCMenu::IsMenu(&other, GetSubMenu(other.m_hMenu, 0)));
}

TEST_F(ImageMenus, KeyboardShortcutsFindTheMarkedLetter) {
  BCMenu menu;
  ASSERT_TRUE(menu.LoadMenu(960));
  CMenu* file = menu.GetSubMenu(0);
  // The result holds the item's position in the low word and MNC_EXECUTE in the high word. "&Save"
  // is at position 1.
  EXPECT_EQ(BCMenu::FindKeyboardShortcut('s', 0, file), static_cast<LRESULT>(MAKELONG(1, MNC_EXECUTE)));
  // A capital finds the small letter marked in "E&xit". Position 4 shows that the separator and
  // the pop-up are counted.
  EXPECT_EQ(BCMenu::FindKeyboardShortcut('X', 0, file), static_cast<LRESULT>(MAKELONG(4, MNC_EXECUTE)));
  EXPECT_EQ(BCMenu::FindKeyboardShortcut('q', 0, file), 0);
  EXPECT_EQ(BCMenu::FindKeyboardShortcut('s', 0, nullptr), 0);
}

TEST_F(ImageMenus, MeasureAndDrawAnItem) {
  BCMenu menu;
  ASSERT_TRUE(menu.LoadMenu(960));
  ASSERT_TRUE(menu.LoadToolbar(960));
  // The sizes start at 0, so the values checked below come from MeasureItem.
  MEASUREITEMSTRUCT mis{ODT_MENU, 0, 32771, 0, 0, 0};
  menu.MeasureItem(&mis);
  EXPECT_GT(mis.itemWidth, 40u);
  EXPECT_GE(mis.itemHeight, 20u);
  CDC mem;
  ASSERT_TRUE(mem.CreateCompatibleDC(nullptr));
  CBitmap target;
  ASSERT_TRUE(target.CreateCompatibleBitmap(&mem, 120, 20));
  mem.SelectObject(&target);
  // On a white ground, blue at the checked pixel can only have been drawn by DrawItem.
  mem.FillSolidRect(0, 0, 120, 20, RGB(255, 255, 255));
  DRAWITEMSTRUCT dis{};
  dis.CtlType = ODT_MENU;
  dis.itemID = 32772;
  dis.hDC = mem.GetSafeHdc();
  dis.rcItem = {0, 0, 120, 20};
  menu.DrawItem(&dis);
  // The Save image is blue all over, so a pixel near the middle of a 16-pixel picture at the left
  // edge is enough.
  EXPECT_EQ(mem.GetPixel(8, 10), RGB(0, 0, 200)) << "the Save image at the left";
  // `target` is declared after `mem` and so destroyed before it. Deleting the DC here means the
  // bitmap is no longer selected when it goes.
  mem.DeleteDC();
}

}  // namespace
