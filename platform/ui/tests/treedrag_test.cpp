// Tree view: hit tests of items, the indent and nowhere, and drags started
// from an item (TVN_BEGINDRAG once, with the item), a short move being no
// drag.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <QTreeWidget>

#include "ui/afxwin.h"
#include "ui/testkit/input.h"
#include "ui/testkit/uitest.h"

namespace {

// Builds a tree control from a dialog template held in memory, sends it synthetic mouse input and
// checks what its parent dialog is told. The fixture makes a new dialog for each test, with one
// root row and one child under it. Host keeps the drag notifications in a list that the tests read
// back and clear between gestures. Positions come from the Qt view behind the control, in viewport
// coordinates, and need shifting before they go to HitTest.
const char kScript[] = R"rc(
540 DIALOGEX 0, 0, 200, 120
STYLE DS_SETFONT | WS_POPUP | WS_CAPTION
CAPTION "Folders"
FONT 8, "MS Shell Dlg"
BEGIN
    CONTROL         "", 7002, "SysTreeView32", TVS_HASBUTTONS | TVS_LINESATROOT | WS_BORDER, 5, 5, 190, 110
END
)rc";

class Host : public CDialog {
 public:
  Host() : CDialog(540) {}
  std::vector<std::pair<int, HTREEITEM>> drags;
  // Answers 0 to every notification but records just the two drag codes, so selection messages
  // caused by the same press do not disturb the counts.
  BOOL OnNotify(WPARAM, LPARAM lp, LRESULT* result) override {
    auto* hdr = reinterpret_cast<NMHDR*>(lp);
    int code = static_cast<int>(hdr->code);
    if (code == TVN_BEGINDRAG || code == TVN_BEGINRDRAG)
      drags.emplace_back(code, reinterpret_cast<NMTREEVIEW*>(lp)->itemNew.hItem);
    *result = 0;
    return TRUE;
  }
};

class TreeDrag : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    qeluitest::Init();
    qeluitest::UseScript(kScript);
  }
  void SetUp() override {
    ASSERT_TRUE(host.Create(540));
    host.ShowWindow(SW_SHOW);
    tree = static_cast<CTreeCtrl*>(host.GetDlgItem(7002));
    root = tree->InsertItem("Music");
    child = tree->InsertItem("Albums", root);
    // The child has to be shown, or the view has no rectangle for it and Centre would give a
    // useless point.
    tree->Expand(root, TVE_EXPAND);
  }
  void TearDown() override { host.DestroyWindow(); }
  // Knows two rows: anything other than root is taken for root's first child.
  QPoint Centre(HTREEITEM item) {
    auto* view = qobject_cast<QTreeWidget*>(tree->GetWidget());
    QTreeWidgetItem* it = item == root ? view->topLevelItem(0) : view->topLevelItem(0)->child(0);
    return view->visualItemRect(it).center();
  }
  void Drag(QPoint start, int distance, Qt::MouseButton button) {
    QWidget* vp = qobject_cast<QTreeWidget*>(tree->GetWidget())->viewport();
    QTest::mousePress(vp, button, Qt::NoModifier, start);
    // Steps of two pixels with the button held: a distance of 30 sends fifteen moves, 0 sends none
    // and leaves a plain click.
    for (int d = 2; d <= distance; d += 2) {
      QPointF at(start + QPoint(0, d));
      QMouseEvent move(QEvent::MouseMove, at, vp->mapToGlobal(at), Qt::NoButton, button, Qt::NoModifier);
      QApplication::sendEvent(vp, &move);
    }
    QTest::mouseRelease(vp, button, Qt::NoModifier, start + QPoint(0, distance));
  }
  Host host;
  CTreeCtrl* tree = nullptr;
  HTREEITEM root{}, child{};
};

// The test kit's click at a point of the tree reaches the rows under it,
// as a click on the screen does: the row clicked becomes the selection.
TEST_F(TreeDrag, TestKitClickSelectsTheRowUnderIt) {
  tree->SelectItem(root);
  const RECT row = qeluitest::RowRect(tree->m_hWnd, {0, 0});
  ASSERT_LT(row.top, row.bottom);
  qeluitest::MouseClick(tree->m_hWnd, qeluitest::MiddleOf(row));
  EXPECT_EQ(tree->GetSelectedItem(), child);
}

TEST_F(TreeDrag, HitTestFindsItemsAndNowhere) {
  // HitTest counts from the control's corner, the view from its viewport's, so the viewport's
  // position is added.
  QPoint offset = qobject_cast<QTreeWidget*>(tree->GetWidget())->viewport()->geometry().topLeft();
  QPoint c = Centre(child) + offset;
  UINT flags = 0;
  EXPECT_EQ(tree->HitTest(POINT{c.x(), c.y()}, &flags), child);
  EXPECT_TRUE(flags & TVHT_ONITEMLABEL);
  EXPECT_EQ(tree->HitTest(POINT{c.x(), c.y() + 500}, &flags), nullptr);
  EXPECT_EQ(flags, static_cast<UINT>(TVHT_NOWHERE));
  // Two pixels from the left edge is left of the label, yet the row is still found.
  QPoint indent = QPoint(offset.x() + 2, c.y());
  EXPECT_EQ(tree->HitTest(POINT{indent.x(), indent.y()}, &flags), child);
  EXPECT_TRUE(flags & (TVHT_ONITEMINDENT | TVHT_ONITEMBUTTON));
}

TEST_F(TreeDrag, PressAndMoveStartsOneDrag) {
  Drag(Centre(child), 30, Qt::LeftButton);
  ASSERT_EQ(host.drags.size(), 1u);
  EXPECT_EQ(host.drags[0].first, TVN_BEGINDRAG);
  EXPECT_EQ(host.drags[0].second, child);
  host.drags.clear();
  Drag(Centre(root), 0, Qt::LeftButton);
  EXPECT_TRUE(host.drags.empty());
  Drag(Centre(root), 30, Qt::RightButton);
  ASSERT_EQ(host.drags.size(), 1u);
  EXPECT_EQ(host.drags[0].first, TVN_BEGINRDRAG);
}

}  // namespace
