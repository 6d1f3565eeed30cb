// Cell tips of a report list: the full text of a cell that is too narrow.
#include <gtest/gtest.h>

#include "shell/shared_controls.h"
#include "shell_fixture.h"
#include "qeltest/ready.h"
#include "ui/testkit/input.h"

namespace {

using ListCtrlExTest = ShellTest;

TEST_F(ListCtrlExTest, OnlyNarrowCellsHaveATip) {
  CWnd host;
  ASSERT_TRUE(host.CreateEx(0, "QelWindow", "", WS_POPUP | WS_VISIBLE, RECT{0, 0, 400, 200}, nullptr, 0));
  CListCtrlEx list;
  ASSERT_TRUE(
      list.CreateEx(0, "SysListView32", "", WS_CHILD | WS_VISIBLE | LVS_REPORT, RECT{0, 0, 400, 200}, &host, 3));
  list.InsertColumn(0, "Name", LVCFMT_LEFT, 60);
  list.InsertColumn(1, "Size", LVCFMT_LEFT, 200);
  const std::string longName = "A very long file name that cannot fit.iso";
  list.InsertItem(0, "short");
  list.SetItemText(0, 1, "12 MB");
  list.InsertItem(1, longName.c_str());
  list.SetItemText(1, 1, longName.c_str());
  struct Case {
    int row, col;
    std::string tip;
  } cases[] = {{0, 0, ""}, {0, 1, ""}, {1, 0, longName}, {1, 1, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.row) + "," + std::to_string(c.col));
    RECT row;
    ASSERT_TRUE(list.GetItemRect(c.row, &row, LVIR_BOUNDS));
    POINT at{c.col == 0 ? 30 : 100, (row.top + row.bottom) / 2};
    RECT cell;
    INT_PTR id = list.OnToolHitTest(at, &cell);
    EXPECT_EQ(id, ((c.row << 10) | c.col) + 1);
    EXPECT_EQ(cell.left, row.left + (c.col == 0 ? 0 : 60));
    EXPECT_EQ(list.TipText(static_cast<UINT_PTR>(id)), c.tip);
  }
  RECT last;
  list.GetItemRect(1, &last, LVIR_BOUNDS);
  EXPECT_EQ(list.OnToolHitTest(POINT{30, last.bottom + 40}, static_cast<RECT*>(nullptr)), 0) << "below the rows";
  RECT first;
  list.GetItemRect(0, &first, LVIR_BOUNDS);
  EXPECT_EQ(list.OnToolHitTest(POINT{30, first.top - 2}, static_cast<RECT*>(nullptr)), 0) << "on the header";
  host.DestroyWindow();
}

// The pointer resting over a cell: the desktop's tool-tip request shows the
// full text of a narrow cell and nothing over one that fits.
TEST_F(ListCtrlExTest, RestingOverANarrowCellShowsItsText) {
  CWnd host;
  ASSERT_TRUE(host.CreateEx(0, "QelWindow", "", WS_POPUP | WS_VISIBLE, RECT{0, 0, 400, 200}, nullptr, 0));
  CListCtrlEx list;
  ASSERT_TRUE(
      list.CreateEx(0, "SysListView32", "", WS_CHILD | WS_VISIBLE | LVS_REPORT, RECT{0, 0, 400, 200}, &host, 3));
  list.InsertColumn(0, "Name", LVCFMT_LEFT, 60);
  list.InsertColumn(1, "Size", LVCFMT_LEFT, 200);
  const std::string longName = "A very long file name that cannot fit.iso";
  list.InsertItem(0, "short");
  list.InsertItem(1, longName.c_str());
  ASSERT_NE(list.m_hWnd, nullptr);
  // The pointer rests over the row's first column (the tool tip that
  // showed before gone first).
  auto tipOver = [&](int row) {
    qeluitest::HideToolTip();
    EXPECT_TRUE(qeltest::WaitUntil([] {
      qeluitest::Pump();
      return !qeluitest::ToolTipShown();
    }));
    RECT r;
    EXPECT_TRUE(list.GetItemRect(row, &r, LVIR_BOUNDS));
    return qeluitest::ToolTipAt(list.m_hWnd, POINT{30, (r.top + r.bottom) / 2});
  };
  EXPECT_EQ(tipOver(1), longName);
  EXPECT_EQ(tipOver(0), "");
  qeluitest::HideToolTip();
  host.DestroyWindow();
}

}  // namespace
