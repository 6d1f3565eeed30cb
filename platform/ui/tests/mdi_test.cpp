// Multiple-document frames: children inside the main frame, the active
// child and WM_MDIACTIVATE, commands routed to the active child's view
// first, titles, destroying a child, and a template making child frames in
// the application's main frame.
#include <gtest/gtest.h>

#include <QIcon>
#include <QImage>
#include <QMdiArea>
#include <QMdiSubWindow>

#include "ui/afxwin.h"
#include "ui/doctemplate.h"
#include "ui/mdi.h"
#include "ui/testkit/uitest.h"
#include "ui/winapp.h"

namespace {

const char kScript[] = R"rc(
STRINGTABLE
BEGIN
    970 "Spinvault"
    971 "\nProject\nProject"
END
970 MENU
BEGIN
    POPUP "&File"
    BEGIN
        MENUITEM "&New", 57600
    END
END
971 MENU
BEGIN
    POPUP "&Edit"
    BEGIN
        MENUITEM "&Rename", 32800
    END
END
)rc";

class Child : public CMDIChildWnd {
  DECLARE_DYNCREATE(Child)

 public:
  std::vector<std::pair<HWND, HWND>> activations;
  LRESULT WindowProc(UINT msg, WPARAM wp, LPARAM lp) override {
    if (msg == WM_MDIACTIVATE) activations.emplace_back(reinterpret_cast<HWND>(wp), reinterpret_cast<HWND>(lp));
    return CMDIChildWnd::WindowProc(msg, wp, lp);
  }
};
IMPLEMENT_DYNCREATE(Child, CMDIChildWnd)

class CountingView : public CView {
  DECLARE_DYNCREATE(CountingView)

 public:
  std::vector<UINT> commands;
  BOOL OnCmdMsg(UINT id) override {
    if (id != 32800) return FALSE;
    commands.push_back(id);
    return TRUE;
  }
};
IMPLEMENT_DYNCREATE(CountingView, CView)

class MainFrame : public CMDIFrameWnd {
 public:
  std::vector<UINT> own;
  BOOL OnCommand(WPARAM wp, LPARAM lp) override {
    if (CMDIFrameWnd::OnCommand(wp, lp)) return TRUE;
    own.push_back(LOWORD(wp));
    return TRUE;
  }
};

class Mdi : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    qeluitest::Init();
    qeluitest::UseScript(kScript);
  }
  void SetUp() override {
    ASSERT_TRUE(frame.LoadFrame(970));
    frame.ShowWindow(SW_SHOW);
  }
  void TearDown() override { frame.DestroyWindow(); }
  MainFrame frame;
};

TEST_F(Mdi, ChildrenActivationAndTitles) {
  Child a, b;
  RECT r{0, 0, 200, 150};
  ASSERT_TRUE(a.Create(nullptr, "Disc 1", WS_CHILD | WS_VISIBLE | WS_OVERLAPPEDWINDOW, &r, &frame));
  ASSERT_TRUE(b.Create(nullptr, "Disc 2", WS_CHILD | WS_VISIBLE | WS_OVERLAPPEDWINDOW, &r, &frame));
  EXPECT_EQ(frame.Children().size(), 2u);
  EXPECT_EQ(frame.MDIGetActive(), &b);
  EXPECT_EQ(a.GetMDIFrame(), &frame);
  a.activations.clear();
  b.activations.clear();
  a.MDIActivate();
  EXPECT_EQ(frame.MDIGetActive(), &a);
  ASSERT_EQ(a.activations.size(), 1u);
  EXPECT_EQ(a.activations[0].first, b.m_hWnd);
  EXPECT_EQ(a.activations[0].second, a.m_hWnd);
  ASSERT_EQ(b.activations.size(), 1u) << "the child losing activation hears it too";
  frame.MDINext();
  EXPECT_EQ(frame.MDIGetActive(), &b);
  a.SetWindowText("Disc 1 *");
  QMdiSubWindow* sub = frame.MDIClient()->subWindowList(QMdiArea::CreationOrder).at(0);
  EXPECT_EQ(sub->windowTitle(), "Disc 1 *");
  BOOL maximized = TRUE;
  frame.MDIGetActive(&maximized);
  EXPECT_FALSE(maximized);
  b.MDIMaximize();
  frame.MDIGetActive(&maximized);
  EXPECT_TRUE(maximized);
  b.MDIDestroy();
  EXPECT_EQ(frame.Children().size(), 1u);
  EXPECT_EQ(b.m_hWnd, nullptr);
  EXPECT_FALSE(a.Create(nullptr, "orphan", WS_CHILD, &r, nullptr)) << "a child needs a main frame";
}

// WM_SETICON: the main frame shows its icon, a child its own on its frame
// in the main window; WM_GETICON answers what was set, the small one apart.
TEST_F(Mdi, WindowsShowTheIconsTheyAreGiven) {
  HICON big = qelui::LoadStockIcon(IDI_INFORMATION), small = qelui::LoadStockIcon(IDI_WARNING);
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(frame.SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big)), 0);
  EXPECT_EQ(frame.SendMessage(WM_GETICON, ICON_BIG), reinterpret_cast<LRESULT>(big));
  EXPECT_EQ(frame.SendMessage(WM_GETICON, ICON_SMALL), 0);
  auto same = [](const QIcon& a, HICON b) {
    return a.pixmap(16, 16).toImage() == qelui::IconOf(b).pixmap(16, 16).toImage();
  };
  EXPECT_TRUE(same(frame.GetWidget()->windowIcon(), big));
  Child a;
  RECT r{0, 0, 200, 150};
  ASSERT_TRUE(a.Create(nullptr, "Disc 1", WS_CHILD | WS_VISIBLE | WS_OVERLAPPEDWINDOW, &r, &frame));
  a.SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
  QMdiSubWindow* sub = frame.MDIClient()->subWindowList(QMdiArea::CreationOrder).at(0);
  EXPECT_TRUE(same(sub->windowIcon(), small));
  EXPECT_EQ(a.SendMessage(WM_SETICON, ICON_SMALL, 0), reinterpret_cast<LRESULT>(small)) << "the one it had";
  a.MDIDestroy();
}

TEST_F(Mdi, CommandsGoToTheActiveChildsViewFirst) {
  Child a;
  RECT r{0, 0, 200, 150};
  ASSERT_TRUE(a.Create(nullptr, "Disc", WS_CHILD | WS_VISIBLE | WS_OVERLAPPEDWINDOW, &r, &frame));
  CDocument doc;
  CountingView view;
  ASSERT_TRUE(view.Create(&a, &doc));
  frame.SendMessage(WM_COMMAND, MAKEWPARAM(32800, 0), 0);
  frame.SendMessage(WM_COMMAND, MAKEWPARAM(57600, 0), 0);
  EXPECT_EQ(view.commands, (std::vector<UINT>{32800}));
  EXPECT_EQ(frame.own, (std::vector<UINT>{57600}));
  EXPECT_EQ(frame.GetActiveFrame(), &a);
}

TEST_F(Mdi, TemplateMakesChildFramesInTheMainFrame) {
  CWinApp app("Spinvault");
  app.m_pMainWnd = &frame;
  {
    CMultiDocTemplate t(971, RUNTIME_CLASS(CDocument), RUNTIME_CLASS(Child), RUNTIME_CLASS(CountingView));
    CDocument* one = t.OpenDocumentFile(nullptr);
    CDocument* two = t.OpenDocumentFile(nullptr);
    ASSERT_NE(one, nullptr);
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(frame.Children().size(), 2u);
    EXPECT_EQ(frame.GetActiveDocument(), nullptr) << "the main frame has no view of its own";
    CMDIChildWnd* active = frame.MDIGetActive();
    ASSERT_NE(active, nullptr);
    EXPECT_EQ(active->GetActiveDocument(), two);
    one->OnCloseDocument();
    EXPECT_EQ(frame.Children().size(), 1u);
    EXPECT_EQ(frame.MDIClient()->subWindowList().size(), 1) << "no empty window left";
  }
  EXPECT_TRUE(frame.Children().empty()) << "the template's frames go with it";
  EXPECT_TRUE(frame.MDIClient()->subWindowList().empty());
  app.m_pMainWnd = nullptr;
}

}  // namespace
