// Tabs that can be disabled, driven by keys, clicks and programmatic
// selection on a real owner-drawn tab control (headless).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <vector>

#include "shell/shared_controls.h"
#include "shell_fixture.h"
#include "ui/testkit/compilation_driver.h"
#include "ui/testkit/frame_driver.h"
#include "ui/testkit/input.h"
#include "ui/testkit/uitest.h"

namespace {

// Parent window of the tab control. It logs the selected index whenever a selection notification
// arrives, so a test can check both how many notifications came and where the selection stood at
// that moment.
class Host : public CWnd {
 public:
  std::vector<int> changes;  // selection after each TCN_SELCHANGE
  // Set by the fixture once the control is attached. A notification before that is logged as -2,
  // which differs from the -1 a tab control gives for no selection.
  CTabCtrlEx* tabs = nullptr;
  LRESULT WindowProc(UINT msg, WPARAM wp, LPARAM lp) override {
    if (msg == WM_NOTIFY && reinterpret_cast<NMHDR*>(lp)->code == static_cast<UINT>(TCN_SELCHANGE))
      changes.push_back(tabs ? tabs->GetCurSel() : -2);
    return CWnd::WindowProc(msg, wp, lp);
  }
};

// Builds four enabled tabs with tab 0 selected for each test. Destroying the host window takes the
// child tab control with it while both C++ objects are still alive.
class TabCtrlExTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    ASSERT_TRUE(host.CreateEx(0, "QelWindow", "", WS_POPUP | WS_VISIBLE, RECT{0, 0, 400, 100}, nullptr, 0));
    HWND h = qelui::CreateWindowIn("SysTabControl32", "", WS_CHILD | WS_VISIBLE, 0, 0, 0, 400, 30, host.m_hWnd, 9);
    ASSERT_TRUE(tabs.AttachTo(h));
    host.tabs = &tabs;
    // Inserting at the current count appends, so the index of a tab matches its name.
    for (const char* t : {"Zero", "One", "Two", "Three"}) tabs.InsertItem(tabs.GetItemCount(), t);
    tabs.SetCurSel(0);
  }
  void TearDown() override {
    host.DestroyWindow();
    ShellTest::TearDown();
  }
  void Key(UINT vk) { qeluitest::KeyClick(tabs.m_hWnd, vk); }
  void ClickTab(int i) {
    RECT r;
    tabs.GetItemRect(i, &r);
    qeluitest::MouseClick(tabs.m_hWnd, qeluitest::MiddleOf(r));
  }
  Host host;
  CTabCtrlEx tabs;
};

// With tab 2 disabled, a step right from 1 lands on 3, and steps off either end wrap around: 3
// goes to 0 and 0 goes to 3. Down and Up act like Right and Left.
TEST_F(TabCtrlExTest, KeysSkipADisabledTab) {
  ASSERT_TRUE(tabs.EnableItem(2, FALSE));
  EXPECT_FALSE(tabs.IsItemEnabled(2));
  struct Case {
    int from;
    UINT key;
    int to;
  } cases[] = {{1, VK_RIGHT, 3}, {3, VK_RIGHT, 0}, {3, VK_LEFT, 1}, {0, VK_LEFT, 3}, {1, VK_DOWN, 3}, {3, VK_UP, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
    tabs.SetCurSel(c.from);
    // Cleared after the start position is set, so the one-element comparison below proves that the
    // key caused a single notification and no stop on tab 2.
    host.changes.clear();
    Key(c.key);
    EXPECT_EQ(tabs.GetCurSel(), c.to);
    EXPECT_EQ(host.changes, std::vector<int>{c.to});
  }
}

// SetCurSel returns 1 when the requested tab was selected, 0 when a neighbour was taken in its
// place and -1 when nothing changed. The direction of travel decides the neighbour: from 1 to 2
// goes on to 3, from 3 to 2 goes on to 1.
TEST_F(TabCtrlExTest, ProgrammaticSelectionOfADisabledTab) {
  tabs.EnableItem(2, FALSE);
  struct Case {
    int from, target, result, selected;
  } cases[] = {{1, 2, 0, 3}, {3, 2, 0, 1}, {0, 2, 0, 1}, {1, 3, 1, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.target));
    tabs.SetCurSel(c.from);
    EXPECT_EQ(tabs.SetCurSel(c.target), c.result);
    EXPECT_EQ(tabs.GetCurSel(), c.selected);
  }
  // Two away from the current tab and from the start: refused.
  tabs.EnableItem(3, FALSE);
  tabs.SetCurSel(1);
  EXPECT_EQ(tabs.SetCurSel(3), -1);
  EXPECT_EQ(tabs.GetCurSel(), 1);
}

// The log is not cleared after SetCurSel(1), so finding it empty also shows that a programmatic
// selection sends no notification.
TEST_F(TabCtrlExTest, ClicksOnADisabledTabChangeNothing) {
  tabs.EnableItem(2, FALSE);
  tabs.SetCurSel(1);
  ClickTab(2);
  EXPECT_EQ(tabs.GetCurSel(), 1);
  EXPECT_TRUE(host.changes.empty());
  ClickTab(3);
  EXPECT_EQ(tabs.GetCurSel(), 3);
  EXPECT_EQ(host.changes, std::vector<int>{3});
}

// Disabling the current tab first moves the selection to an enabled one, so one tab has to stay
// enabled. Repeating a state succeeds, while an index outside the tabs fails.
TEST_F(TabCtrlExTest, EnablingAndDisabling) {
  tabs.SetCurSel(0);
  EXPECT_TRUE(tabs.EnableItem(0, FALSE)) << "the current tab moves on first";
  EXPECT_EQ(tabs.GetCurSel(), 1);
  EXPECT_TRUE(tabs.EnableItem(0, FALSE)) << "no change";
  EXPECT_FALSE(tabs.EnableItem(7, FALSE));
  tabs.EnableItem(2, FALSE);
  tabs.EnableItem(3, FALSE);
  EXPECT_FALSE(tabs.EnableItem(1, FALSE)) << "the only enabled tab stays enabled";
  EXPECT_TRUE(tabs.IsItemEnabled(1));
  // The search forward from 2 passes the disabled tabs 3 and 0 and wraps around to 1. Once 3 is
  // enabled it stops there, and the backward search still gives 1.
  EXPECT_EQ(tabs.FindEnabledItem(2, TRUE), 1);
  EXPECT_TRUE(tabs.EnableItem(3, TRUE));
  EXPECT_EQ(tabs.FindEnabledItem(2, TRUE), 3);
  EXPECT_EQ(tabs.FindEnabledItem(2, FALSE), 1);
  const qeluitest::Picture picture = qeluitest::Grab(tabs.m_hWnd);
  EXPECT_FALSE(picture.Empty());
  // The picture is written to disk when the variable names a directory; otherwise the test just
  // checks that something was drawn.
  if (const char* dir = std::getenv("QEL_UI_SNAPSHOT_DIR"); dir && *dir) {
    std::filesystem::create_directories(dir);
    qeluitest::SavePng(picture, std::string(dir) + "/tabs-disabled@1x.png");
  }
}

TEST_F(TabCtrlExTest, AttachedToASheetItsDisabledPageCannotBeReached) {
  CPropertyPage first(334), second(335), third(336);
  CPropertySheet sheet("Pages");
  sheet.AddPage(&first);
  sheet.AddPage(&second);
  sheet.AddPage(&third);
  ASSERT_TRUE(sheet.Create(&host, WS_CHILD | WS_VISIBLE, WS_EX_CONTROLPARENT));
  CTabCtrlEx sheetTabs;
  ASSERT_TRUE(sheetTabs.AttachToSheet(&sheet));
  EXPECT_EQ(sheetTabs.GetItemCount(), 3);
  ASSERT_TRUE(sheetTabs.EnableItem(1, FALSE));
  // The steps build on each other, each starting from the page the previous one left: 0, 0, 2, 0,
  // 2. Reordering them changes the expected pages.
  struct {
    const char* what;
    std::function<void()> act;
    int page;
  } cases[] = {
      {"click on the disabled tab", [&] { qeluitest::ClickTab(&sheet, 1); }, 0},
      {"click on the third tab", [&] { qeluitest::ClickTab(&sheet, 2); }, 2},
      {"left from the third skips the second", [&] { qeluitest::KeyClick(sheetTabs.m_hWnd, VK_LEFT); }, 0},
      {"right from the first skips the second", [&] { qeluitest::KeyClick(sheetTabs.m_hWnd, VK_RIGHT); }, 2},
  };
  for (auto& c : cases) {
    c.act();
    EXPECT_EQ(sheet.GetActiveIndex(), c.page) << c.what;
    EXPECT_EQ(sheetTabs.GetCurSel(), c.page) << c.what;
  }
  qeluitest::Snap(&sheet, "tab_ctrl_ex_sheet");
  // The sheet and its pages are locals that are gone before TearDown destroys the host, so the
  // sheet's window has to be closed here.
  sheet.DestroyWindow();
}

}  // namespace
