// A compilation page shown in a property sheet of its own, with the program's
// texts and a registry of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QTreeWidget>

#include <functional>
#include <optional>
#include <string>

#include "qeltest/scoped_env.h"
#include "qeltest/temp_folder.h"
#include "ui/dialog.h"
#include "ui/propsheet.h"
#include "ui/testkit/uitest.h"
#include "compilation/compilation_page.h"
#include "ui/treelist.h"

namespace comptest {

// A press and release of `button` on the row, as a user's mouse sends them.
inline void ClickRow(COXTreeCtrl& tree, HTREEITEM row, Qt::MouseButton button = Qt::LeftButton) {
  RECT r{};
  tree.GetItemRect(row, &r);
  auto* widget = qobject_cast<QTreeWidget*>(tree.GetWidget());
  QWidget* vp = widget->viewport();
  // Near the right end of the first column: on the row's text, clear of the
  // indentation and expand buttons of deep rows.
  const QPoint at = vp->mapFrom(tree.GetWidget(), QPoint(r.right - 6, (r.top + r.bottom) / 2));
  for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent e(type, QPointF(at), vp->mapToGlobal(QPointF(at)), button, held, Qt::NoModifier);
    QApplication::sendEvent(vp, &e);
  }
  qeluitest::Pump();
}

inline QTreeWidget* Tree(COXTreeCtrl& tree) { return qobject_cast<QTreeWidget*>(tree.GetWidget()); }

inline void Send(QWidget* w, QEvent::Type type, QPoint at, Qt::KeyboardModifiers mods = Qt::NoModifier) {
  Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
  Qt::MouseButton which = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
  QMouseEvent e(type, QPointF(at), w->mapToGlobal(QPointF(at)), which, held, mods);
  QApplication::sendEvent(w, &e);
}

inline QPoint Centre(COXTreeCtrl& tree, HTREEITEM row) {
  RECT r{};
  tree.GetItemRect(row, &r);
  // Item rectangles are in the tree's client co-ordinates; events go to its
  // viewport.
  QWidget* vp = Tree(tree)->viewport();
  QPoint inTree((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  return vp->mapFrom(tree.GetWidget(), inTree);
}

// A point on the row's text (viewport co-ordinates): a press there is the
// row's, not its expand button's.
inline QPoint OnLabel(COXTreeCtrl& tree, HTREEITEM row) {
  RECT r{};
  tree.GetItemRect(row, &r);
  const int y = (r.top + r.bottom) / 2;
  for (int x = r.left; x < r.right; ++x) {
    UINT flags = 0;
    if (tree.HitTest(POINT{x, y}, &flags) == row && flags == TVHT_ONITEMLABEL)
      return Tree(tree)->viewport()->mapFrom(tree.GetWidget(), QPoint(x + 4, y));
  }
  return Centre(tree, row);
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
// the target tree and releases there.
inline DragResult DragRow(compilation::CDoc6SD& page, HTREEITEM from, HTREEITEM onto) {
  COXTreeCtrl& src = page.SourceTree();
  src.SelectItem(from);
  QWidget* sv = Tree(src)->viewport();
  const QPoint start = Centre(src, from);
  Send(sv, QEvent::MouseButtonPress, start);
  Send(sv, QEvent::MouseMove, start + QPoint(30, 0));
  EXPECT_TRUE(page.Dragging());
  // The page holds the capture: the windowing system gives it every mouse
  // event (the offscreen platform does not grab, so they go to it here).
  QWidget* tv = Tree(page.TargetTree())->viewport();
  QWidget* pw = page.GetWidget();
  const QPoint end = tv->mapTo(pw, Centre(page.TargetTree(), onto));
  Send(pw, QEvent::MouseMove, end);
  DragResult r{page.DropAllowedNow(), page.DragCursor()};
  Send(pw, QEvent::MouseButtonRelease, end);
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
