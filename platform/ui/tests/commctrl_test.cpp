// The list view in report mode and the tab control: their messages, and the
// notifications a user's clicks and the program's changes send.
#include <gtest/gtest.h>

#include <QTabBar>
#include <QTest>
#include <QTreeWidget>

#include "ui/afxwin.h"
#include "ui/testkit/uitest.h"

namespace {

const char kScript[] = R"rc(
500 DIALOGEX 0, 0, 240, 160
STYLE DS_SETFONT | WS_POPUP | WS_CAPTION
CAPTION "Common controls"
FONT 8, "MS Shell Dlg"
BEGIN
    CONTROL         "", 501, "SysListView32", LVS_REPORT | LVS_SHOWSELALWAYS | WS_BORDER, 5, 5, 150, 100
    CONTROL         "", 502, "SysTabControl32", 0, 5, 110, 200, 16
    CONTROL         "", 503, "SysListView32", LVS_REPORT | LVS_SINGLESEL, 160, 5, 75, 60
    CONTROL         "", 504, "SysDateTimePick32", DTS_SHORTDATEFORMAT | WS_TABSTOP, 160, 70, 75, 14
    CONTROL         "", 505, "SysDateTimePick32", DTS_TIMEFORMAT | WS_TABSTOP, 160, 88, 75, 14
    CONTROL         "", 506, "msctls_statusbar32", 0, 0, 140, 240, 12
    CONTROL         "", 507, "SysTreeView32", TVS_HASBUTTONS | TVS_LINESATROOT | WS_BORDER, 5, 5, 150, 100
END
)rc";

struct Heard {
  int id;
  int code;
  int item;
  UINT newState;
  UINT oldState;
};

class Host : public CDialog {
 public:
  Host() : CDialog(500) {}
  std::vector<Heard> heard;
  bool refuseTab = false;
  BOOL OnNotify(WPARAM, LPARAM lp, LRESULT* result) override {
    auto* hdr = reinterpret_cast<NMHDR*>(lp);
    Heard h{static_cast<int>(hdr->idFrom), static_cast<int>(hdr->code), -1, 0, 0};
    if (hdr->code == static_cast<UINT>(LVN_ITEMCHANGED)) {
      auto* nm = reinterpret_cast<NMLISTVIEW*>(lp);
      h.item = nm->iItem;
      h.newState = nm->uNewState;
      h.oldState = nm->uOldState;
    } else if (hdr->code == static_cast<UINT>(DTN_DATETIMECHANGE)) {
      h.item = reinterpret_cast<NMDATETIMECHANGE*>(lp)->st.wDay;
    } else if (hdr->code == static_cast<UINT>(NM_DBLCLK) || hdr->code == static_cast<UINT>(NM_RCLICK) ||
               hdr->code == static_cast<UINT>(NM_CLICK)) {
      h.item = reinterpret_cast<NMITEMACTIVATE*>(lp)->iItem;
    }
    heard.push_back(h);
    *result = (hdr->code == static_cast<UINT>(TCN_SELCHANGING) && refuseTab) ? TRUE : 0;
    return TRUE;
  }
  std::vector<Heard> Take() {
    std::vector<Heard> out;
    out.swap(heard);
    return out;
  }
};

class CommonControls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    qeluitest::Init();
    qeluitest::UseScript(kScript);
  }
  void SetUp() override {
    ASSERT_TRUE(host.Create(500));
    host.ShowWindow(SW_SHOW);
    list = static_cast<CListCtrl*>(host.GetDlgItem(501));
    tabs = static_cast<CTabCtrl*>(host.GetDlgItem(502));
  }
  void TearDown() override { host.DestroyWindow(); }
  Host host;
  CListCtrl* list = nullptr;
  CTabCtrl* tabs = nullptr;
};

TEST_F(CommonControls, ListViewColumnsItemsSubItemsAndData) {
  EXPECT_EQ(list->InsertColumn(0, "Name", LVCFMT_LEFT, 80), 0);
  EXPECT_EQ(list->InsertColumn(1, "Size", LVCFMT_RIGHT, 40), 1);
  EXPECT_EQ(list->GetColumnWidth(0), 80);
  EXPECT_EQ(list->InsertItem(0, "b.txt"), 0);
  EXPECT_EQ(list->InsertItem(0, "a.txt"), 0) << "insert at row 0";
  EXPECT_EQ(list->InsertItem(99, "c.txt"), 2) << "beyond the end appends";
  list->SetItemText(1, 1, "12");
  EXPECT_STREQ(static_cast<LPCTSTR>(list->GetItemText(0, 0)), "a.txt");
  EXPECT_STREQ(static_cast<LPCTSTR>(list->GetItemText(1, 1)), "12");
  list->SetItemData(2, 0xABCDEF);
  EXPECT_EQ(list->GetItemData(2), 0xABCDEFu);
  // A column inserted in front moves the texts right.
  list->InsertColumn(0, "Icon", LVCFMT_LEFT, 20);
  EXPECT_STREQ(static_cast<LPCTSTR>(list->GetItemText(0, 1)), "a.txt");
  EXPECT_STREQ(static_cast<LPCTSTR>(list->GetItemText(1, 2)), "12");
  EXPECT_TRUE(list->DeleteColumn(0));
  EXPECT_STREQ(static_cast<LPCTSTR>(list->GetItemText(1, 1)), "12");
  EXPECT_EQ(list->GetItemCount(), 3);
  EXPECT_GT(list->GetStringWidth("wide text"), list->GetStringWidth("w"));
  EXPECT_GT(list->GetCountPerPage(), 0);
  EXPECT_FALSE(list->DeleteItem(7));
  EXPECT_TRUE(list->DeleteItem(0));
  EXPECT_EQ(list->GetItemCount(), 2);
  EXPECT_STREQ(static_cast<LPCTSTR>(list->GetItemText(0, 0)), "b.txt");
}

TEST_F(CommonControls, ListViewStatesAreReportedForProgramAndUserChanges) {
  list->InsertColumn(0, "Name", LVCFMT_LEFT, 100);
  for (const char* s : {"one", "two", "three"}) list->InsertItem(list->GetItemCount(), s);
  host.Take();
  list->SetItemState(1, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  auto heard = host.Take();
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].code, LVN_ITEMCHANGED);
  EXPECT_EQ(heard[0].item, 1);
  EXPECT_EQ(heard[0].newState, static_cast<UINT>(LVIS_SELECTED | LVIS_FOCUSED));
  EXPECT_EQ(heard[0].oldState, 0u);
  EXPECT_EQ(list->GetNextItem(-1, LVNI_SELECTED), 1);
  EXPECT_EQ(list->GetNextItem(1, LVNI_SELECTED), -1);
  EXPECT_EQ(list->GetSelectedCount(), 1u);
  // A user's click on row 2 moves selection and focus.
  auto* view = qobject_cast<QTreeWidget*>(list->GetWidget());
  QRect r = view->visualItemRect(view->topLevelItem(2));
  QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
  heard = host.Take();
  bool row1Off = false, row2On = false, click = false;
  for (const Heard& h : heard) {
    if (h.code == LVN_ITEMCHANGED && h.item == 1 && h.newState == 0) row1Off = true;
    if (h.code == LVN_ITEMCHANGED && h.item == 2 && (h.newState & LVIS_SELECTED)) row2On = true;
    if (h.code == NM_CLICK && h.item == 2) click = true;
  }
  EXPECT_TRUE(row1Off);
  EXPECT_TRUE(row2On);
  EXPECT_TRUE(click);
  QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
  heard = host.Take();
  EXPECT_TRUE(
      std::any_of(heard.begin(), heard.end(), [](const Heard& h) { return h.code == NM_DBLCLK && h.item == 2; }));
  QTest::mouseClick(view->viewport(), Qt::RightButton, Qt::NoModifier, r.center());
  heard = host.Take();
  EXPECT_TRUE(
      std::any_of(heard.begin(), heard.end(), [](const Heard& h) { return h.code == NM_RCLICK && h.item == 2; }));
  // Deleting every row tells the parent once.
  list->DeleteAllItems();
  heard = host.Take();
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].code, LVN_DELETEALLITEMS);
}

TEST_F(CommonControls, TabControlAsksBeforeChangingAndReportsAfter) {
  EXPECT_EQ(tabs->InsertItem(0, "First"), 0);
  EXPECT_EQ(tabs->InsertItem(1, "Second"), 1);
  EXPECT_EQ(tabs->InsertItem(2, "Third"), 2);
  EXPECT_EQ(tabs->GetCurSel(), 0);
  tabs->SetCurSel(1);
  EXPECT_TRUE(host.Take().empty()) << "no notification for the program's choice";
  RECT rc{};
  ASSERT_TRUE(tabs->GetItemRect(2, &rc));
  TCHITTESTINFO info{{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2}, 0};
  EXPECT_EQ(tabs->HitTest(&info), 2);
  EXPECT_EQ(info.flags, static_cast<UINT>(TCHT_ONITEMLABEL));
  auto* bar = qobject_cast<QTabBar*>(tabs->GetWidget());
  host.refuseTab = true;
  QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->tabRect(2).center());
  EXPECT_EQ(tabs->GetCurSel(), 1) << "refused";
  auto heard = host.Take();
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].code, TCN_SELCHANGING);
  host.refuseTab = false;
  QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->tabRect(2).center());
  EXPECT_EQ(tabs->GetCurSel(), 2);
  heard = host.Take();
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[0].code, TCN_SELCHANGING);
  EXPECT_EQ(heard[1].code, TCN_SELCHANGE);
  EXPECT_TRUE(tabs->DeleteItem(0));
  EXPECT_EQ(tabs->GetItemCount(), 2);
}

TEST_F(CommonControls, DateAndTimePickersHoldSystemTimesAndReportUserChanges) {
  auto* date = static_cast<CDateTimeCtrl*>(host.GetDlgItem(504));
  auto* time = static_cast<CDateTimeCtrl*>(host.GetDlgItem(505));
  SYSTEMTIME t{};
  t.wYear = 2004;
  t.wMonth = 2;
  t.wDay = 29;
  t.wHour = 13;
  t.wMinute = 5;
  t.wSecond = 9;
  ASSERT_TRUE(date->SetTime(&t));
  ASSERT_TRUE(time->SetTime(&t));
  EXPECT_TRUE(host.Take().empty()) << "the program's change is not reported";
  SYSTEMTIME back{};
  EXPECT_EQ(date->GetTime(&back), static_cast<DWORD>(GDT_VALID));
  EXPECT_EQ(back.wYear, 2004);
  EXPECT_EQ(back.wDay, 29);
  EXPECT_EQ(back.wDayOfWeek, 0) << "29 February 2004 was a Sunday";
  time->GetTime(&back);
  EXPECT_EQ(back.wHour, 13);
  EXPECT_EQ(back.wSecond, 9);
  // The user steps the date with the keyboard (the year field has the cursor).
  QWidget* w = date->GetWidget();
  QTest::keyClick(w, Qt::Key_Home);
  QTest::keyClick(w, Qt::Key_Up);
  auto heard = host.Take();
  ASSERT_FALSE(heard.empty());
  EXPECT_EQ(heard.back().code, DTN_DATETIMECHANGE);
  date->GetTime(&back);
  EXPECT_EQ(back.wYear, 2005);
  EXPECT_EQ(back.wMonth, 2);
  EXPECT_EQ(back.wDay, 28) << "no 29 February in 2005";
}

TEST_F(CommonControls, StatusBarPartsAndTexts) {
  auto* bar = static_cast<CStatusBarCtrl*>(host.GetDlgItem(506));
  int edges[3] = {100, 200, -1};
  ASSERT_TRUE(bar->SetParts(3, edges));
  int got[3] = {0, 0, 0};
  EXPECT_EQ(bar->GetParts(3, got), 3);
  EXPECT_EQ(got[1], 200);
  EXPECT_TRUE(bar->SetText("Ready", 0, 0));
  EXPECT_TRUE(bar->SetText("12%", 2, 0));
  EXPECT_FALSE(bar->SetText("none", 5, 0));
  EXPECT_STREQ(static_cast<LPCTSTR>(bar->GetText(0)), "Ready");
  EXPECT_STREQ(static_cast<LPCTSTR>(bar->GetText(2)), "12%");
  EXPECT_STREQ(static_cast<LPCTSTR>(bar->GetText(1)), "");
}

TEST_F(CommonControls, TreeViewHierarchySelectionAndExpansion) {
  list->ShowWindow(SW_HIDE);
  auto* tree = static_cast<CTreeCtrl*>(host.GetDlgItem(507));
  HTREEITEM disc = tree->InsertItem("Disc");
  HTREEITEM s1 = tree->InsertItem("Session 1", disc);
  HTREEITEM s2 = tree->InsertItem("Session 2", disc);
  HTREEITEM t1 = tree->InsertItem("Track 1", s1);
  HTREEITEM s0 = tree->InsertItem("Session 0", disc, TVI_FIRST);
  ASSERT_NE(disc, nullptr);
  EXPECT_EQ(tree->GetCount(), 5u);
  EXPECT_EQ(tree->GetRootItem(), disc);
  EXPECT_EQ(tree->GetChildItem(disc), s0);
  EXPECT_EQ(tree->GetNextSiblingItem(s0), s1);
  EXPECT_EQ(tree->GetNextSiblingItem(s2), nullptr);
  EXPECT_EQ(tree->GetParentItem(t1), s1);
  EXPECT_EQ(tree->InsertItem("orphan", reinterpret_cast<HTREEITEM>(static_cast<uintptr_t>(0xDEAD))), nullptr);
  tree->SetItemData(t1, 1234);
  EXPECT_EQ(tree->GetItemData(t1), 1234u);
  EXPECT_STREQ(static_cast<LPCTSTR>(tree->GetItemText(s2)), "Session 2");
  host.Take();
  tree->Expand(disc, TVE_EXPAND);
  EXPECT_EQ(tree->GetItemState(disc, TVIS_EXPANDED), static_cast<UINT>(TVIS_EXPANDED));
  EXPECT_TRUE(tree->SelectItem(s2));
  EXPECT_EQ(tree->GetSelectedItem(), s2);
  auto heard = host.Take();
  EXPECT_TRUE(std::any_of(heard.begin(), heard.end(), [](const Heard& h) { return h.code == TVN_SELCHANGED; }));
  // Deleting a branch forgets its items; the handles become invalid.
  EXPECT_TRUE(tree->DeleteItem(s1));
  EXPECT_EQ(tree->GetCount(), 3u);
  EXPECT_STREQ(static_cast<LPCTSTR>(tree->GetItemText(t1)), "");
  EXPECT_FALSE(tree->DeleteItem(t1));
  EXPECT_TRUE(tree->DeleteAllItems());
  EXPECT_EQ(tree->GetCount(), 0u);
  EXPECT_EQ(tree->GetRootItem(), nullptr);
}

}  // namespace
