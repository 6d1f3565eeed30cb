// Toolbars: buttons from a TOOLBAR resource with their images and tool
// tips, clicks sent to the parent as commands that a frame routes like menu
// commands, disabled and check buttons, and malformed resources refused.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAction>
#include <QImage>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <filesystem>
#include <fstream>

#include "ui/afxwin.h"
#include "ui/frame.h"
#include "ui/rcscript.h"
#include "ui/testkit/uitest.h"
#include "ui/toolbar.h"

namespace {

const char kScript[] = R"rc(
STRINGTABLE
BEGIN
    32771 "Opens a project\nOpen"
    32772 "Save"
END

950 TOOLBAR 16, 15
BEGIN
    BUTTON      32771
    SEPARATOR
    BUTTON      32772
    BUTTON      32773
END

950 BITMAP "bar.png"
)rc";

class Heard : public CView {
 public:
  std::vector<UINT> commands;
  BOOL OnCmdMsg(UINT id) override {
    commands.push_back(id);
    return TRUE;
  }
};

class Toolbars : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    qeluitest::Init();
    char d[] = "/tmp/qelbar-XXXXXX";
    ASSERT_NE(mkdtemp(d), nullptr);
    dir = d;
    std::ofstream(dir + "/test1033.rc") << kScript;
    QImage strip(48, 15, QImage::Format_RGB32);
    strip.fill(QColor(255, 0, 255));
    for (int x = 2; x < 46; ++x) strip.setPixel(x, 7, qRgb(0, 128, 0));
    ASSERT_TRUE(strip.save(QString::fromStdString(dir + "/bar.png")));
    std::string err;
    HINSTANCE h = qelui::RcLoadModule(dir + "/test1033.rc", &err);
    ASSERT_NE(h, nullptr) << err;
    qelui::RcSetCurrentModule(h);
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  void SetUp() override {
    RECT r{0, 0, 300, 200};
    ASSERT_TRUE(frame.Create(nullptr, "Bar", WS_OVERLAPPEDWINDOW, &r));
    frame.ShowWindow(SW_SHOW);
    ASSERT_TRUE(view.Create(&frame, &doc));
    ASSERT_TRUE(bar.CreateEx(&frame));
    ASSERT_TRUE(bar.LoadToolBar(950));
  }
  void TearDown() override { frame.DestroyWindow(); }
  void ClickButton(int index) {
    auto* qbar = qobject_cast<QToolBar*>(bar.GetWidget());
    QAction* a = qbar->actions().at(index);
    QWidget* b = qbar->widgetForAction(a);
    ASSERT_NE(b, nullptr);
    QTest::mouseClick(b, Qt::LeftButton);
  }
  static std::string dir;
  CDocument doc;
  CFrameWnd frame;
  Heard view;
  CToolBar bar;
};
std::string Toolbars::dir;

TEST_F(Toolbars, ButtonsImagesAndTipsFromTheResource) {
  ASSERT_EQ(bar.GetCount(), 4);
  EXPECT_EQ(bar.GetItemID(0), 32771u);
  EXPECT_EQ(bar.GetItemID(1), 0u);
  EXPECT_EQ(bar.GetButtonStyle(1), TBBS_SEPARATOR);
  EXPECT_EQ(bar.CommandToIndex(32772), 2);
  EXPECT_EQ(bar.CommandToIndex(4242), -1);
  EXPECT_STREQ(static_cast<LPCTSTR>(bar.GetButtonTip(0)), "Open");
  EXPECT_STREQ(static_cast<LPCTSTR>(bar.GetButtonTip(2)), "Save") << "no line break: the whole string";
  auto* qbar = qobject_cast<QToolBar*>(bar.GetWidget());
  EXPECT_FALSE(qbar->actions().at(0)->icon().isNull());
  EXPECT_FALSE(qbar->actions().at(3)->icon().isNull());
  EXPECT_FALSE(bar.LoadToolBar(999));
}

TEST_F(Toolbars, ClicksReachTheFrameAsCommands) {
  ClickButton(2);
  ClickButton(0);
  EXPECT_EQ(view.commands, (std::vector<UINT>{32772, 32771}));
  // A disabled button sends nothing.
  EXPECT_TRUE(bar.GetToolBarCtrl().EnableButton(32772, FALSE));
  EXPECT_FALSE(bar.IsButtonEnabled(32772));
  view.commands.clear();
  ClickButton(2);
  EXPECT_TRUE(view.commands.empty());
  EXPECT_TRUE(bar.EnableButton(32772, TRUE));
  ClickButton(2);
  EXPECT_EQ(view.commands, (std::vector<UINT>{32772}));
  EXPECT_FALSE(bar.EnableButton(4242, FALSE)) << "no such button";
}

TEST_F(Toolbars, CheckButtonsToggleByClickAndByProgram) {
  bar.SetButtonStyle(3, TBBS_CHECKBOX);
  EXPECT_FALSE(bar.IsButtonChecked(32773));
  ClickButton(3);
  EXPECT_TRUE(bar.IsButtonChecked(32773));
  EXPECT_EQ(bar.GetButtonStyle(3) & TBBS_CHECKED, TBBS_CHECKED);
  EXPECT_EQ(view.commands, (std::vector<UINT>{32773}));
  view.commands.clear();
  EXPECT_TRUE(bar.CheckButton(32773, FALSE));
  EXPECT_FALSE(bar.IsButtonChecked(32773));
  EXPECT_TRUE(view.commands.empty()) << "the program's change sends no command";
  bar.SetButtonStyle(1, TBBS_CHECKBOX);
  EXPECT_EQ(bar.GetButtonStyle(1), TBBS_SEPARATOR) << "a separator stays one";
}

TEST_F(Toolbars, SetButtonsAndImageLists) {
  const UINT ids[] = {32772, 0, 32771};
  ASSERT_TRUE(bar.SetButtons(ids, 3));
  EXPECT_EQ(bar.GetCount(), 3);
  EXPECT_EQ(bar.GetItemID(2), 32771u);
  CImageList normal;
  ASSERT_TRUE(normal.Create(16, 16, ILC_COLOR32 | ILC_MASK, 0, 0));
  EXPECT_EQ(bar.SetImageList(&normal), nullptr);
  EXPECT_EQ(bar.SetImageList(nullptr), &normal);
  EXPECT_FALSE(bar.SetButtons(nullptr, 2));
}

TEST(ToolbarScript, MalformedToolbarsAreRefused) {
  for (const char* text : {"1 TOOLBAR 16, 15\nBEGIN\n BUTTON\nEND\n", "1 TOOLBAR 0, 15\nBEGIN\nEND\n",
                           "1 TOOLBAR 16, 15\nBEGIN\n MENUITEM 5\nEND\n"}) {
    qelui::RcScript s;
    std::string err;
    EXPECT_FALSE(s.Parse(text, &err)) << text;
    EXPECT_EQ(s.Toolbar(1), nullptr);
  }
}

}  // namespace
