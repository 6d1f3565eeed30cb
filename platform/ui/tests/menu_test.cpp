// Menus from the resource module, changed and tracked; accelerators turning
// key presses into commands through PreTranslateMessage.
#include <gtest/gtest.h>

#include <QTest>

#include "ui/afxwin.h"
#include "ui/testkit/uitest.h"

namespace {

const char kScript[] = R"rc(
128 MENU
BEGIN
    POPUP "&File"
    BEGIN
        MENUITEM "&New\tCtrl+N", 57600
        MENUITEM "&Open...", 57601, GRAYED
        MENUITEM SEPARATOR
        POPUP "&Recent"
        BEGIN
            MENUITEM "One", 57616
        END
        MENUITEM "E&xit", 57665
    END
    POPUP "&View"
    BEGIN
        MENUITEM "&Status Bar", 59393, CHECKED
    END
END

131 ACCELERATORS
BEGIN
    "N", 57600, VIRTKEY, CONTROL
    VK_DELETE, 57632, VIRTKEY
    VK_F5, 32775, VIRTKEY, SHIFT
END

600 DIALOGEX 0, 0, 100, 40
STYLE DS_SETFONT | WS_POPUP | WS_CAPTION
CAPTION "Keys"
FONT 8, "MS Shell Dlg"
BEGIN
    EDITTEXT        601, 5, 5, 80, 14, ES_AUTOHSCROLL
END
)rc";

class Menus : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    qeluitest::Init();
    qeluitest::UseScript(kScript);
  }
  void TearDown() override { qelui::SetMenuTrackHook(nullptr); }
};

TEST_F(Menus, LoadedMenuHasItsPopupsStatesAndTexts) {
  CMenu menu;
  ASSERT_TRUE(menu.LoadMenu(128));
  EXPECT_EQ(menu.GetMenuItemCount(), 2);
  CMenu* file = menu.GetSubMenu(0);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->GetMenuItemCount(), 5);
  EXPECT_EQ(file->GetMenuItemID(0), 57600u);
  EXPECT_EQ(file->GetMenuItemID(2), 0u) << "separator";
  EXPECT_EQ(file->GetMenuItemID(3), static_cast<UINT>(-1)) << "pop-up";
  EXPECT_EQ(menu.GetMenuState(57601, MF_BYCOMMAND) & MF_GRAYED, static_cast<UINT>(MF_GRAYED)) << "found in a pop-up";
  EXPECT_EQ(menu.GetMenuState(59393, MF_BYCOMMAND) & MF_CHECKED, static_cast<UINT>(MF_CHECKED));
  char text[64];
  GetMenuString(menu, 57600, text, sizeof text, MF_BYCOMMAND);
  EXPECT_STREQ(text, "&New\tCtrl+N");
  // Changes by command reach items inside pop-ups.
  menu.EnableMenuItem(57601, MF_BYCOMMAND | MF_ENABLED);
  EXPECT_EQ(menu.GetMenuState(57601, MF_BYCOMMAND) & MF_GRAYED, 0u);
  menu.CheckMenuItem(59393, MF_BYCOMMAND | MF_UNCHECKED);
  EXPECT_EQ(menu.GetMenuState(59393, MF_BYCOMMAND) & MF_CHECKED, 0u);
  // A new text, command and state for an item inside a pop-up.
  EXPECT_TRUE(ModifyMenu(menu, 57600, MF_BYCOMMAND | MF_STRING | MF_GRAYED, 57602, "&Renamed"));
  EXPECT_EQ(menu.GetMenuState(57600, MF_BYCOMMAND), static_cast<UINT>(-1)) << "the old command is gone";
  EXPECT_EQ(menu.GetMenuState(57602, MF_BYCOMMAND) & MF_GRAYED, static_cast<UINT>(MF_GRAYED));
  GetMenuString(menu, 57602, text, sizeof text, MF_BYCOMMAND);
  EXPECT_STREQ(text, "&Renamed");
  EXPECT_FALSE(ModifyMenu(menu, 12345, MF_BYCOMMAND | MF_STRING, 1, "x"));
  EXPECT_FALSE(ModifyMenu(menu, 1, MF_BYPOSITION | MF_STRING, 1, "x")) << "a pop-up item";
  EXPECT_TRUE(menu.DeleteMenu(57665, MF_BYCOMMAND));
  EXPECT_EQ(file->GetMenuItemCount(), 4);
  EXPECT_FALSE(menu.DeleteMenu(12345, MF_BYCOMMAND));
  EXPECT_EQ(menu.GetMenuState(12345, MF_BYCOMMAND), static_cast<UINT>(-1));
  HMENU recent = ::GetSubMenu(*file, 3);
  EXPECT_TRUE(file->DeleteMenu(3, MF_BYPOSITION));
  EXPECT_FALSE(IsMenu(recent)) << "deleting a pop-up item destroys its menu";
}

TEST_F(Menus, TrackedPopupReturnsOrSendsTheChosenCommand) {
  class Owner : public CDialog {
   public:
    Owner() : CDialog(600) {}
    std::vector<UINT> commands;
    BOOL OnCommand(WPARAM wp, LPARAM lp) override {
      if (lp == 0) commands.push_back(LOWORD(wp));
      return TRUE;
    }
  } owner;
  ASSERT_TRUE(owner.Create(600));
  CMenu popup;
  ASSERT_TRUE(popup.CreatePopupMenu());
  popup.AppendMenu(MF_STRING, 10, "Ten");
  popup.AppendMenu(MF_SEPARATOR);
  popup.AppendMenu(MF_STRING, 11, "Eleven");
  qelui::SetMenuTrackHook([](HMENU m) { return GetMenuItemID(m, 2); });
  EXPECT_EQ(popup.TrackPopupMenu(TPM_RETURNCMD | TPM_NONOTIFY, 0, 0, &owner), 11);
  EXPECT_TRUE(owner.commands.empty());
  EXPECT_TRUE(popup.TrackPopupMenu(TPM_LEFTALIGN, 0, 0, &owner));
  EXPECT_EQ(owner.commands, std::vector<UINT>{11});
  owner.DestroyWindow();
}

TEST_F(Menus, AcceleratorsTranslateKeysOfTheWindowOrItsChildren) {
  class Framed : public CDialog {
   public:
    Framed() : CDialog(600) {}
    HACCEL accel = LoadAcceleratorsFromModule(131);
    std::vector<UINT> commands;
    BOOL PreTranslateMessage(MSG* msg) override { return TranslateAccelerator(m_hWnd, accel, msg); }
    BOOL OnCommand(WPARAM wp, LPARAM lp) override {
      if (HIWORD(wp) == 1) commands.push_back(LOWORD(wp));
      return CDialog::OnCommand(wp, lp);
    }
  } dlg;
  ASSERT_NE(dlg.accel, nullptr);
  ASSERT_TRUE(dlg.Create(600));
  dlg.ShowWindow(SW_SHOW);
  QWidget* edit = dlg.GetDlgItem(601)->GetWidget();
  QTest::keyClick(edit, Qt::Key_N, Qt::ControlModifier);
  QTest::keyClick(edit, Qt::Key_N);  // plain N is typing, not a command
  QTest::keyClick(edit, Qt::Key_Delete);
  QTest::keyClick(edit, Qt::Key_F5);  // needs shift
  QTest::keyClick(edit, Qt::Key_F5, Qt::ShiftModifier);
  EXPECT_EQ(dlg.commands, (std::vector<UINT>{57600, 57632, 32775}));
  CString t;
  dlg.GetDlgItemText(601, t);
  EXPECT_STREQ(static_cast<LPCTSTR>(t), "n") << "keys taken by accelerators do not reach the edit";
  dlg.DestroyWindow();
}

}  // namespace
