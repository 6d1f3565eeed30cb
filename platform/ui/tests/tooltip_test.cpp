// Tool tips: fixed texts over a window or a rectangle of it, texts asked of
// the parent with TTN_NEEDTEXT, updating and switching tips off, and the
// tip shown when Qt's tool-tip event arrives.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHelpEvent>
#include <QToolTip>

#include "ui/afxwin.h"
#include "ui/testkit/uitest.h"
#include "ui/tooltip.h"

namespace {

const char kScript[] = R"rc(
530 DIALOGEX 0, 0, 200, 80
STYLE DS_SETFONT | WS_POPUP | WS_CAPTION
CAPTION "Tips"
FONT 8, "MS Shell Dlg"
BEGIN
    CONTROL         "", 531, "Static", SS_LEFT, 5, 5, 190, 30
END
)rc";

class Host : public CDialog {
 public:
  Host() : CDialog(530) {}
  std::vector<UINT_PTR> asked;
  BOOL OnNotify(WPARAM, LPARAM lp, LRESULT* result) override {
    auto* hdr = reinterpret_cast<NMHDR*>(lp);
    if (hdr->code != static_cast<UINT>(TTN_NEEDTEXT)) return FALSE;
    asked.push_back(hdr->idFrom);
    auto* nm = reinterpret_cast<NMTTDISPINFO*>(lp);
    std::snprintf(nm->szText, sizeof nm->szText, "cell %d", static_cast<int>(hdr->idFrom));
    *result = 0;
    return TRUE;
  }
};

class Tips : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    qeluitest::Init();
    qeluitest::UseScript(kScript);
  }
  void SetUp() override {
    ASSERT_TRUE(host.Create(530));
    host.ShowWindow(SW_SHOW);
    area = host.GetDlgItem(531);
    ASSERT_TRUE(tips.Create(&host));
  }
  void TearDown() override { host.DestroyWindow(); }
  Host host;
  CWnd* area = nullptr;
  CToolTipCtrl tips;
};

TEST_F(Tips, FixedAndRectangleTools) {
  ASSERT_TRUE(tips.AddTool(area, "Free space on the disc"));
  RECT left{0, 0, 20, 20};
  ASSERT_TRUE(tips.AddTool(area, "Corner", &left, 7));
  EXPECT_EQ(tips.GetToolCount(), 2);
  EXPECT_STREQ(static_cast<LPCTSTR>(tips.TextAt(area, POINT{5, 5})), "Corner");
  EXPECT_STREQ(static_cast<LPCTSTR>(tips.TextAt(area, POINT{100, 5})), "Free space on the disc");
  tips.UpdateTipText("Used space", area);
  EXPECT_STREQ(static_cast<LPCTSTR>(tips.TextAt(area, POINT{100, 5})), "Used space");
  tips.Activate(FALSE);
  EXPECT_STREQ(static_cast<LPCTSTR>(tips.TextAt(area, POINT{100, 5})), "");
  tips.Activate(TRUE);
  tips.DelTool(area, 7);
  EXPECT_STREQ(static_cast<LPCTSTR>(tips.TextAt(area, POINT{5, 5})), "Used space");
  EXPECT_FALSE(tips.AddTool(nullptr, "x"));
}

TEST_F(Tips, CallbackToolsAskTheParent) {
  RECT cell{0, 0, 50, 20};
  ASSERT_TRUE(tips.AddTool(area, LPSTR_TEXTCALLBACK, &cell, 3));
  EXPECT_STREQ(static_cast<LPCTSTR>(tips.TextAt(area, POINT{10, 10})), "cell 3");
  EXPECT_EQ(host.asked, (std::vector<UINT_PTR>{3}));
  EXPECT_STREQ(static_cast<LPCTSTR>(tips.TextAt(area, POINT{60, 10})), "");
  EXPECT_EQ(host.asked.size(), 1u) << "no tool there, no question";
}

TEST_F(Tips, ToolTipEventShowsTheText) {
  ASSERT_TRUE(tips.AddTool(area, "Shown"));
  QWidget* w = area->GetWidget();
  QHelpEvent e(QEvent::ToolTip, QPoint(10, 10), w->mapToGlobal(QPoint(10, 10)));
  QApplication::sendEvent(w, &e);
  EXPECT_TRUE(QToolTip::isVisible());
  EXPECT_EQ(QToolTip::text(), "Shown");
  QToolTip::hideText();
}

}  // namespace
