// A frame with its menu and accelerators from the resource module; commands
// go to the active view, then its document, then the frame; a document's
// change reaches its other views.
#include <gtest/gtest.h>

#include <QImage>
#include <QTest>
#include <QWidget>

#include "ui/afxwin.h"
#include "ui/testkit/uitest.h"

namespace {

const char kScript[] = R"rc(
128 MENU
BEGIN
    POPUP "&File"
    BEGIN
        MENUITEM "&New", 57600
        MENUITEM "&Save", 57603
        MENUITEM "E&xit", 57665
    END
END

128 ACCELERATORS
BEGIN
    "S", 57603, VIRTKEY, CONTROL
END

STRINGTABLE
BEGIN
    128 "Main window\nDocument"
END
)rc";

std::vector<std::string> g_route;

class Doc : public CDocument {
 public:
  BOOL OnCmdMsg(UINT id) override {
    if (id != 57603) return FALSE;
    g_route.push_back("document saves");
    return TRUE;
  }
};

class View : public CView {
 public:
  std::string name;
  int updates = 0;
  LPARAM lastHint = 0;
  BOOL OnCmdMsg(UINT id) override {
    if (id != 57600) return FALSE;
    g_route.push_back(name + " news");
    return TRUE;
  }
  void OnUpdate(CView*, LPARAM hint, CObject*) override {
    ++updates;
    lastHint = hint;
  }
  void OnDraw(CDC* dc) override {
    RECT r;
    GetClientRect(&r);
    dc->FillSolidRect(&r, RGB(0, 0, 255));
  }
};

class Frame : public CFrameWnd {
 public:
  bool exitEnabled = false;
  LRESULT WindowProc(UINT msg, WPARAM wp, LPARAM lp) override {
    if (msg == WM_INITMENUPOPUP)
      EnableMenuItem(reinterpret_cast<HMENU>(wp), 57665, MF_BYCOMMAND | (exitEnabled ? MF_ENABLED : MF_GRAYED));
    return CFrameWnd::WindowProc(msg, wp, lp);
  }
  BOOL OnCommand(WPARAM wp, LPARAM lp) override {
    if (CFrameWnd::OnCommand(wp, lp)) return TRUE;
    if (lp == 0) g_route.push_back("frame " + std::to_string(LOWORD(wp)));
    return TRUE;
  }
};

TEST(FrameAndViews, CommandsRouteThroughViewDocumentAndFrame) {
  qeluitest::Init();
  qeluitest::UseScript(kScript);
  g_route.clear();
  Frame frame;
  ASSERT_TRUE(frame.LoadFrame(128));
  CString title;
  frame.GetWindowText(title);
  EXPECT_STREQ(static_cast<LPCTSTR>(title), "Main window");
  Doc doc;
  View first, second;
  first.name = "first";
  second.name = "second";
  ASSERT_TRUE(first.Create(&frame, &doc));
  ASSERT_TRUE(second.Create(&frame, &doc, 0xE901));
  EXPECT_EQ(frame.GetActiveView(), &first);
  EXPECT_EQ(frame.GetActiveDocument(), &doc);
  frame.ShowWindow(SW_SHOW);

  frame.ChooseMenuCommand(57600);  // the view takes it
  frame.ChooseMenuCommand(57603);  // the document takes it
  frame.ChooseMenuCommand(57665);  // grayed by the frame's menu update: nothing
  frame.exitEnabled = true;
  frame.ChooseMenuCommand(57665);  // now the frame's own
  frame.SetActiveView(&second);
  QTest::keyClick(second.GetWidget(), Qt::Key_S, Qt::ControlModifier);  // accelerator
  frame.ChooseMenuCommand(57600);
  EXPECT_EQ(g_route,
            (std::vector<std::string>{"first news", "document saves", "frame 57665", "document saves", "second news"}));

  doc.UpdateAllViews(&first, 42);
  EXPECT_EQ(first.updates, 0) << "the sender is not told";
  EXPECT_EQ(second.updates, 1);
  EXPECT_EQ(second.lastHint, 42);

  QImage img = first.GetWidget()->grab().toImage();
  ASSERT_FALSE(img.isNull());
  EXPECT_EQ(img.pixel(img.width() / 2, img.height() / 2) & 0xFFFFFF, 0x0000FFu) << "OnDraw paints the view";
  frame.DestroyWindow();
  EXPECT_EQ(first.m_hWnd, nullptr);
}

// The view answers for the state of its commands, then the document; what
// neither answers for keeps the state the menu gave it.
class RefusingView : public View {
 public:
  BOOL newAllowed = FALSE;
  BOOL OnUpdateCmdUI(CCmdUI* ui) override {
    if (ui->m_nID != 57600) return FALSE;
    ui->Enable(newAllowed);
    ui->SetCheck(newAllowed ? 1 : 0);
    return TRUE;
  }
};

class SavingDoc : public Doc {
 public:
  BOOL OnUpdateCmdUI(CCmdUI* ui) override {
    if (ui->m_nID != 57603 && ui->m_nID != 57600) return FALSE;
    ui->Enable(TRUE);  // 57600: never asked, the view answers first
    return TRUE;
  }
};

TEST(FrameAndViews, MenuItemsShowWhatTheViewAndTheDocumentSay) {
  qeluitest::Init();
  qeluitest::UseScript(kScript);
  g_route.clear();
  CFrameWnd frame;
  ASSERT_TRUE(frame.LoadFrame(128));
  SavingDoc doc;
  RefusingView view;
  view.name = "view";
  ASSERT_TRUE(view.Create(&frame, &doc));
  frame.ShowWindow(SW_SHOW);
  HMENU file = GetSubMenu(frame.GetMenu()->m_hMenu, 0);
  ASSERT_NE(file, nullptr);
  EnableMenuItem(file, 57603, MF_BYCOMMAND | MF_GRAYED);
  auto state = [&](UINT id) {
    frame.SendMessage(WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(file), 0);
    return GetMenuState(file, id, MF_BYCOMMAND);
  };
  EXPECT_TRUE(state(57600) & MF_GRAYED) << "the view refuses New";
  EXPECT_FALSE(state(57600) & MF_CHECKED);
  EXPECT_FALSE(state(57603) & MF_GRAYED) << "the document takes Save";
  EXPECT_FALSE(state(57665) & MF_GRAYED) << "nobody answers for Exit: as the menu has it";
  frame.ChooseMenuCommand(57600);
  EXPECT_TRUE(g_route.empty()) << "a greyed item is not chosen";
  view.newAllowed = TRUE;
  EXPECT_FALSE(state(57600) & MF_GRAYED);
  EXPECT_TRUE(state(57600) & MF_CHECKED);
  frame.ChooseMenuCommand(57600);
  EXPECT_EQ(g_route, std::vector<std::string>{"view news"});
  frame.DestroyWindow();
}

}  // namespace
