// List view drags: a press on a row and a move of the drag distance report
// LVN_BEGINDRAG (or LVN_BEGINRDRAG) once, with the row and its data, and
// that press ends without a click; a short move is still a click.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <QTreeWidget>

#include "ui/afxwin.h"
#include "ui/testkit/uitest.h"

namespace {

const char kScript[] = R"rc(
510 DIALOGEX 0, 0, 200, 120
STYLE DS_SETFONT | WS_POPUP | WS_CAPTION
CAPTION "Files"
FONT 8, "MS Shell Dlg"
BEGIN
    CONTROL         "", 7003, "SysListView32", LVS_REPORT | WS_BORDER, 5, 5, 190, 110
END
)rc";

class Host : public CDialog {
 public:
  Host() : CDialog(510) {}
  std::vector<std::pair<int, int>> heard;  // code, row
  std::vector<LPARAM> data;
  BOOL OnNotify(WPARAM, LPARAM lp, LRESULT* result) override {
    auto* hdr = reinterpret_cast<NMHDR*>(lp);
    int code = static_cast<int>(hdr->code);
    if (code == LVN_BEGINDRAG || code == LVN_BEGINRDRAG) {
      auto* nm = reinterpret_cast<NMLISTVIEW*>(lp);
      heard.emplace_back(code, nm->iItem);
      data.push_back(nm->lParam);
    } else if (code == static_cast<int>(NM_CLICK) || code == static_cast<int>(NM_RCLICK)) {
      heard.emplace_back(code, reinterpret_cast<NMITEMACTIVATE*>(lp)->iItem);
    }
    *result = 0;
    return TRUE;
  }
};

class ListDrag : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    qeluitest::Init();
    qeluitest::UseScript(kScript);
  }
  void SetUp() override {
    ASSERT_TRUE(host.Create(510));
    host.ShowWindow(SW_SHOW);
    list = static_cast<CListCtrl*>(host.GetDlgItem(7003));
    list->InsertColumn(0, "Name", LVCFMT_LEFT, 150);
    for (const char* n : {"a.wav", "b.wav", "c.wav"}) list->InsertItem(list->GetItemCount(), n);
    list->SetItemData(1, 0xB);
    host.heard.clear();
  }
  void TearDown() override { host.DestroyWindow(); }
  void Drag(int row, int distance, Qt::MouseButton button) {
    auto* view = qobject_cast<QTreeWidget*>(list->GetWidget());
    QWidget* vp = view->viewport();
    QPoint start = view->visualItemRect(view->topLevelItem(row)).center();
    QTest::mousePress(vp, button, Qt::NoModifier, start);
    for (int d = 2; d <= distance; d += 2) {
      QPointF at(start + QPoint(d, 0));
      QMouseEvent move(QEvent::MouseMove, at, vp->mapToGlobal(at), Qt::NoButton, button, Qt::NoModifier);
      QApplication::sendEvent(vp, &move);
    }
    QTest::mouseRelease(vp, button, Qt::NoModifier, start + QPoint(distance, 0));
  }
  Host host;
  CListCtrl* list = nullptr;
};

TEST_F(ListDrag, LongMoveStartsOneDragAndNoClick) {
  Drag(1, 40, Qt::LeftButton);
  ASSERT_EQ(host.heard.size(), 1u);
  EXPECT_EQ(host.heard[0], std::make_pair(static_cast<int>(LVN_BEGINDRAG), 1));
  EXPECT_EQ(host.data[0], 0xB);
}

TEST_F(ListDrag, RightButtonDragAndShortMoveClick) {
  Drag(2, 40, Qt::RightButton);
  ASSERT_EQ(host.heard.size(), 1u);
  EXPECT_EQ(host.heard[0].first, LVN_BEGINRDRAG);
  host.heard.clear();
  Drag(0, 0, Qt::LeftButton);
  ASSERT_EQ(host.heard.size(), 1u);
  EXPECT_EQ(host.heard[0], std::make_pair(static_cast<int>(NM_CLICK), 0));
}

}  // namespace
