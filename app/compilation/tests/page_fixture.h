// A compilation page shown in a property sheet of its own, with the program's
// texts and a registry of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "qeltest/scoped_env.h"
#include "qeltest/temp_folder.h"
#include "ui/dialog.h"
#include "ui/propsheet.h"
#include "ui/testkit/input.h"
#include "ui/testkit/uitest.h"
#include "compilation/compilation_page.h"
#include "ui/treelist.h"

namespace comptest {

// A press and release of `button` on the row, as a user's mouse sends them.
inline void ClickRow(COXTreeCtrl& tree, HTREEITEM row, int button = qeluitest::kLeftButton) {
  RECT r{};
  tree.GetItemRect(row, &r);
  // Near the right end of the first column: on the row's text, clear of the
  // indentation and expand buttons of deep rows.
  qeluitest::MouseClick(tree.m_hWnd, POINT{r.right - 6, (r.top + r.bottom) / 2}, button);
  qeluitest::Pump();
}

// The middle of the row, in the tree's client co-ordinates.
inline POINT Centre(COXTreeCtrl& tree, HTREEITEM row) {
  RECT r{};
  tree.GetItemRect(row, &r);
  return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

// A point on the row's text (the tree's client co-ordinates): a press there
// is the row's, not its expand button's.
inline POINT OnLabel(COXTreeCtrl& tree, HTREEITEM row) {
  RECT r{};
  tree.GetItemRect(row, &r);
  const int y = (r.top + r.bottom) / 2;
  for (int x = r.left; x < r.right; ++x) {
    UINT flags = 0;
    if (tree.HitTest(POINT{x, y}, &flags) == row && flags == TVHT_ONITEMLABEL) return POINT{x + 4, y};
  }
  return Centre(tree, row);
}

// A point of the rows area below the last row shown (the tree's client
// co-ordinates), `x` from the left; {-1, -1} when the rows fill the tree.
inline POINT BelowRows(COXTreeCtrl& tree, int x) {
  HTREEITEM last = tree.GetFirstVisibleItem();
  for (HTREEITEM next = last; next; next = tree.GetNextVisibleItem(next)) last = next;
  RECT row{}, client{};
  tree.GetClientRect(&client);
  if (!last || !tree.GetItemRect(last, &row, 0)) return POINT{-1, -1};
  const POINT at{x, row.bottom + 4};
  return at.y < client.bottom - (row.bottom - row.top) ? at : POINT{-1, -1};
}

// Where on a row's first cell the part the tree-list names lies (its middle,
// in the tree's client co-ordinates); {-1, -1} when the row has no such part.
inline POINT PartOf(COXTreeCtrl& tree, HTREEITEM row, UINT part) {
  RECT cell{};
  if (!tree.GetItemRect(row, &cell, 0)) return POINT{-1, -1};
  const int y = (cell.top + cell.bottom) / 2;
  int first = -1, last = -1;
  for (int x = cell.left; x < cell.right; ++x) {
    UINT flags = 0;
    if (tree.HitTest(POINT{x, y}, &flags) == row && flags == part) {
      if (first < 0) first = x;
      last = x;
    }
  }
  return first < 0 ? POINT{-1, -1} : POINT{(first + last) / 2, y};
}

struct DragResult {
  bool allowedOver;  // what the drop test showed over the row
  UINT cursor;
};

// Presses on `from`, moves far enough to start a drag, moves onto `onto` of
// the target tree and releases there. The page holds the mouse capture
// while it drags: the moves and the release go to it, as the screen sends
// them.
inline DragResult DragRow(compilation::CDoc6SD& page, HTREEITEM from, HTREEITEM onto) {
  COXTreeCtrl& src = page.SourceTree();
  src.SelectItem(from);
  const POINT start = Centre(src, from);
  qeluitest::MousePress(src.m_hWnd, start);
  qeluitest::MouseMove(src.m_hWnd, POINT{start.x + 30, start.y}, qeluitest::kLeftButton);
  EXPECT_TRUE(page.Dragging());
  const POINT end = Centre(page.TargetTree(), onto);
  qeluitest::MouseMove(page.TargetTree().m_hWnd, end, qeluitest::kLeftButton);
  DragResult r{page.DropAllowedNow(), page.DragCursor()};
  qeluitest::MouseRelease(page.TargetTree().m_hWnd, end);
  EXPECT_FALSE(page.Dragging());
  return r;
}

class PageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    qeluitest::Init();
    qeluitest::UseProgramModule();
  }
  void SetUp() override { registry.emplace("QEL_REGISTRY_DIR", dir / "registry"); }
  void TearDown() override {
    qelui::SetDialogHook(nullptr);
    registry.reset();
  }

  // Shows the page in a sheet, runs `act` on it, then closes the sheet.
  static void Run(CPropertyPage& page, const std::function<void()>& act) {
    CPropertySheet sheet("Compilation");
    sheet.AddPage(&page);
    qelui::SetDialogHook([&](CWnd*) {
      act();
      if (sheet.IsModalRunning()) qeluitest::Click(&sheet, IDCANCEL);
    });
    sheet.DoModal();
  }

  qeltest::TempFolder dir{"comppage"};
  std::optional<qeltest::ScopedEnv> registry;
};

}  // namespace comptest
