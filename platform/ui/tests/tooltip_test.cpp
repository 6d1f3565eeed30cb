// Tool tips: fixed texts over a window or a rectangle of it, texts asked of
// the parent with TTN_NEEDTEXT, updating and switching tips off, and the
// tip shown when Qt's tool-tip event arrives.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHelpEvent>
#include <QTest>
#include <QToolTip>
#include <cstdio>

#include "ui/afxwin.h"
#include "ui/testkit/uitest.h"
#include "ui/tooltip.h"
#include "qeltest/ready.h"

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

// A window that names its tools itself: the left half of its area is tool
// 4 with a fixed text, the right half tool 9 whose text it gives on
// TTN_NEEDTEXT; the bottom strip has none.
class SelfTipped : public CWnd {
 public:
  std::vector<UINT_PTR> asked;
  char fixed[8] = "left";
  INT_PTR OnToolHitTest(POINT p, TOOLINFO* ti) const override {
    if (p.y >= 40) return -1;
    const bool left = p.x < 50;
    ti->hwnd = m_hWnd;
    ti->uId = left ? 4 : 9;
    ti->rect = left ? RECT{0, 0, 50, 40} : RECT{50, 0, 100, 40};
    ti->lpszText = left ? const_cast<char*>(fixed) : LPSTR_TEXTCALLBACK;
    return static_cast<INT_PTR>(ti->uId);
  }
  LRESULT WindowProc(UINT msg, WPARAM wp, LPARAM lp) override {
    auto* nm = reinterpret_cast<NMTTDISPINFO*>(lp);
    if (msg == WM_NOTIFY && nm->hdr.code == static_cast<UINT>(TTN_NEEDTEXT) && nm->hdr.hwndFrom == m_hWnd) {
      asked.push_back(nm->hdr.idFrom);
      std::snprintf(nm->szText, sizeof nm->szText, "right %d", static_cast<int>(nm->hdr.idFrom));
      return 0;
    }
    return CWnd::WindowProc(msg, wp, lp);
  }
};

TEST_F(Tips, AWindowWithToolTipsEnabledNamesItsToolsByPoint) {
  SelfTipped w;
  ASSERT_TRUE(w.CreateEx(0, "QelWindow", "", WS_CHILD | WS_VISIBLE, RECT{0, 0, 100, 60}, &host, 77));
  QWidget* widget = w.GetWidget();
  auto tipAt = [&](QPoint at) {
    QToolTip::hideText();
    EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, qeltest::kReadyLimitMs));
    QHelpEvent e(QEvent::ToolTip, at, widget->mapToGlobal(at));
    QApplication::sendEvent(widget, &e);
    return QToolTip::isVisible() ? QToolTip::text().toStdString() : std::string();
  };
  EXPECT_EQ(tipAt(QPoint(10, 10)), "") << "not enabled yet";
  ASSERT_TRUE(w.EnableToolTips(TRUE));
  struct Case {
    QPoint at;
    const char* shown;
  } cases[] = {{QPoint(10, 10), "left"}, {QPoint(70, 10), "right 9"}, {QPoint(70, 50), ""}};
  for (const Case& c : cases) EXPECT_EQ(tipAt(c.at), c.shown) << c.at.x() << "," << c.at.y();
  EXPECT_EQ(w.asked, std::vector<UINT_PTR>{9}) << "only the callback tool is asked";
  w.EnableToolTips(FALSE);
  EXPECT_EQ(tipAt(QPoint(10, 10)), "");
  QToolTip::hideText();
  w.DestroyWindow();
}

}  // namespace
