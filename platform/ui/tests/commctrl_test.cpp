// The list view in report mode and the tab control: their messages, and the
// notifications a user's clicks and the program's changes send.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QPixmap>
#include <QTabBar>
#include <QTest>
#include <QTreeWidget>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "ui/afxwin.h"
#include "ui/imagelist.h"
#include "ui/testkit/uitest.h"

namespace {

// One dialog with all the controls under test. The list view 501 and the tree 507 have the same
// rectangle, so the tree tests hide the list first.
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

// One notification in a flat form. What item means depends on the code: a row, a column for header
// clicks, a day of the month for date changes, or -1 when there is none. The two states are filled
// only for LVN_ITEMCHANGED.
struct Heard {
  int id;
  int code;
  int item;
  UINT newState;
  UINT oldState;
};

// The parent of the controls: it records their notifications in order of arrival and can be told
// to refuse a change of tab.
class Host : public CDialog {
 public:
  Host() : CDialog(500) {}
  std::vector<Heard> heard;
  bool refuseTab = false;
  // Copies what a test needs out of the structure behind lp, because the sender's structure cannot
  // be relied on after the call. The cast follows the code, since every notification begins with
  // NMHDR but goes on differently. The answer goes into result: TRUE for TCN_SELCHANGING keeps the
  // old tab, and 0 lets everything else proceed.
  BOOL OnNotify(WPARAM, LPARAM lp, LRESULT* result) override {
    auto* hdr = reinterpret_cast<NMHDR*>(lp);
    Heard h{static_cast<int>(hdr->idFrom), static_cast<int>(hdr->code), -1, 0, 0};
    if (hdr->code == static_cast<UINT>(LVN_ITEMCHANGED)) {
      auto* nm = reinterpret_cast<NMLISTVIEW*>(lp);
      h.item = nm->iItem;
      h.newState = nm->uNewState;
      h.oldState = nm->uOldState;
    } else if (hdr->code == static_cast<UINT>(LVN_COLUMNCLICK)) {
      // A header click concerns no row; the column clicked is in iSubItem.
      h.item = reinterpret_cast<NMLISTVIEW*>(lp)->iSubItem;
    } else if (hdr->code == static_cast<UINT>(DTN_DATETIMECHANGE)) {
      // The day alone is kept, which is enough to see which date was reported.
      h.item = reinterpret_cast<NMDATETIMECHANGE*>(lp)->st.wDay;
    } else if (hdr->code == static_cast<UINT>(NM_DBLCLK) || hdr->code == static_cast<UINT>(NM_RCLICK) ||
               hdr->code == static_cast<UINT>(NM_CLICK)) {
      h.item = reinterpret_cast<NMITEMACTIVATE*>(lp)->iItem;
    }
    heard.push_back(h);
    *result = (hdr->code == static_cast<UINT>(TCN_SELCHANGING) && refuseTab) ? TRUE : 0;
    return TRUE;
  }
  // Hands over the record and leaves an empty one. Tests also call it just to drop the
  // notifications of their own setup before the step they measure.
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
  // Each test gets a new fixture and so a new dialog with empty controls. The list and tabs
  // pointers are meant for use only until TearDown destroys the dialog.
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
  // The new row pushes "b.txt" down to row 1, so after the next insert the order is a, b, c, and
  // the size "12" set below belongs to "b.txt".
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
  // Taking the front column away moves the texts back left: "12" goes from column 2 to column 1
  // again.
  EXPECT_TRUE(list->DeleteColumn(0));
  EXPECT_STREQ(static_cast<LPCTSTR>(list->GetItemText(1, 1)), "12");
  EXPECT_EQ(list->GetItemCount(), 3);
  EXPECT_GT(list->GetStringWidth("wide text"), list->GetStringWidth("w"));
  EXPECT_GT(list->GetCountPerPage(), 0);
  EXPECT_FALSE(list->DeleteItem(7));
  // With "a.txt" gone the rows below move up, which is why "b.txt" is then read from row 0. The
  // refused delete of row 7 before it changed nothing.
  EXPECT_TRUE(list->DeleteItem(0));
  EXPECT_EQ(list->GetItemCount(), 2);
  EXPECT_STREQ(static_cast<LPCTSTR>(list->GetItemText(0, 0)), "b.txt");
}

// A column reads back its title, width and alignment (a title longer than
// the buffer cut to it); a column past the last answers FALSE. (The last
// column fills the rest of the list's width.)
TEST_F(CommonControls, ListViewColumnsReadBackTitleWidthAndAlignment) {
  list->InsertColumn(0, "Name", LVCFMT_LEFT, 80);
  list->InsertColumn(1, "Modified", LVCFMT_CENTER, 120);
  list->InsertColumn(2, "Size", LVCFMT_RIGHT, 40);
  // A fourth column is added so that none of the three measured ones is the last, whose width
  // would be stretched.
  list->InsertColumn(3, "Rest", LVCFMT_LEFT, 10);
  const struct {
    int column;
    const char* title;
    int width;
    int format;
  } cases[] = {{0, "Name", 80, LVCFMT_LEFT}, {1, "Modified", 120, LVCFMT_CENTER}, {2, "Size", 40, LVCFMT_RIGHT}};
  for (const auto& c : cases) {
    // Filled beforehand, so a call that answers TRUE without writing a title fails the comparison.
    char text[32] = "unchanged";
    LVCOLUMN column{};
    // The mask names the fields the list is to fill in; the buffer and its size must be set before
    // the call, as the title is copied there.
    column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT | LVCF_SUBITEM;
    column.pszText = text;
    column.cchTextMax = sizeof text;
    ASSERT_TRUE(list->SendMessage(LVM_GETCOLUMNA, static_cast<WPARAM>(c.column), reinterpret_cast<LPARAM>(&column)))
        << c.column;
    EXPECT_STREQ(text, c.title);
    EXPECT_EQ(column.cx, c.width) << c.title;
    EXPECT_EQ(column.fmt, c.format) << c.title;
    EXPECT_EQ(column.iSubItem, c.column) << c.title;
  }
  // Four bytes hold three characters and the closing zero, so "Modified" comes back as "Mod".
  char shortText[4] = "";
  LVCOLUMN cut{LVCF_TEXT, 0, 0, shortText, sizeof shortText, 0};
  ASSERT_TRUE(list->SendMessage(LVM_GETCOLUMNA, 1, reinterpret_cast<LPARAM>(&cut)));
  EXPECT_STREQ(shortText, "Mod");
  // The columns are numbered 0 to 3, so 4 is the first one past the end. The call after it passes
  // no structure at all and must also answer FALSE.
  LVCOLUMN past{LVCF_WIDTH, 0, 0, nullptr, 0, 0};
  EXPECT_FALSE(list->SendMessage(LVM_GETCOLUMNA, 4, reinterpret_cast<LPARAM>(&past)));
  EXPECT_FALSE(list->SendMessage(LVM_GETCOLUMNA, 0, 0));
}

TEST_F(CommonControls, ListViewStatesAreReportedForProgramAndUserChanges) {
  list->InsertColumn(0, "Name", LVCFMT_LEFT, 100);
  for (const char* s : {"one", "two", "three"}) list->InsertItem(list->GetItemCount(), s);
  // The inserts may have been reported too; they are dropped so that the count below covers only
  // SetItemState.
  host.Take();
  // The first pair of flags is the new state, the second the mask of bits to change. Both bits
  // change in one call and must arrive as one notification, from 0 to both.
  list->SetItemState(1, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  auto heard = host.Take();
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].code, LVN_ITEMCHANGED);
  EXPECT_EQ(heard[0].item, 1);
  EXPECT_EQ(heard[0].newState, static_cast<UINT>(LVIS_SELECTED | LVIS_FOCUSED));
  EXPECT_EQ(heard[0].oldState, 0u);
  // The search begins after the row given: -1 starts at row 0 and finds row 1, while starting from
  // 1 looks at row 2 onwards and finds nothing.
  EXPECT_EQ(list->GetNextItem(-1, LVNI_SELECTED), 1);
  EXPECT_EQ(list->GetNextItem(1, LVNI_SELECTED), -1);
  EXPECT_EQ(list->GetSelectedCount(), 1u);
  // A user's click on row 2 moves selection and focus.
  auto* view = qobject_cast<QTreeWidget*>(list->GetWidget());
  // visualItemRect answers in the viewport's coordinates, so the mouse events must go to the
  // viewport and not to the view itself.
  QRect r = view->visualItemRect(view->topLevelItem(2));
  QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
  heard = host.Take();
  // One click causes several notifications, so the test looks for the three it needs and leaves
  // their order and number open: row 1 losing all its states, row 2 becoming selected, and the
  // click itself.
  bool row1Off = false, row2On = false, click = false;
  for (const Heard& h : heard) {
    if (h.code == LVN_ITEMCHANGED && h.item == 1 && h.newState == 0) row1Off = true;
    if (h.code == LVN_ITEMCHANGED && h.item == 2 && (h.newState & LVIS_SELECTED)) row2On = true;
    if (h.code == static_cast<int>(NM_CLICK) && h.item == 2) click = true;
  }
  EXPECT_TRUE(row1Off);
  EXPECT_TRUE(row2On);
  EXPECT_TRUE(click);
  QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
  heard = host.Take();
  EXPECT_TRUE(std::any_of(heard.begin(), heard.end(),
                          [](const Heard& h) { return h.code == static_cast<int>(NM_DBLCLK) && h.item == 2; }));
  QTest::mouseClick(view->viewport(), Qt::RightButton, Qt::NoModifier, r.center());
  heard = host.Take();
  EXPECT_TRUE(std::any_of(heard.begin(), heard.end(),
                          [](const Heard& h) { return h.code == static_cast<int>(NM_RCLICK) && h.item == 2; }));
  // Deleting every row tells the parent once.
  list->DeleteAllItems();
  heard = host.Take();
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].code, LVN_DELETEALLITEMS);
}

TEST_F(CommonControls, ListViewCheckBoxesAreStateImagesTheUserCanTick) {
  list->InsertColumn(0, "Unit", LVCFMT_LEFT, 100);
  // This row is inserted before the style is set and the next two after it; the loop below checks
  // that all three begin unticked.
  list->InsertItem(0, "C:");
  EXPECT_EQ(list->GetItemState(0, LVIS_STATEIMAGEMASK), 0u) << "no check boxes yet";
  list->SetExtendedStyle(LVS_EX_CHECKBOXES | LVS_EX_GRIDLINES);
  list->InsertItem(1, "D:");
  list->InsertItem(2, "E:");
  for (int row = 0; row < 3; ++row) EXPECT_FALSE(list->GetCheck(row)) << row;
  host.Take();
  // The program ticks row 2; the parent hears the state image change.
  EXPECT_TRUE(list->SetCheck(2));
  EXPECT_TRUE(list->GetCheck(2));
  auto heard = host.Take();
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].code, LVN_ITEMCHANGED);
  // State image 1 is the empty box and 2 the ticked one. The macro shifts the index into bits 12
  // to 15, so the change goes from 0x1000 to 0x2000.
  EXPECT_EQ(heard[0].newState & LVIS_STATEIMAGEMASK, static_cast<UINT>(INDEXTOSTATEIMAGEMASK(2)));
  EXPECT_EQ(heard[0].oldState & LVIS_STATEIMAGEMASK, static_cast<UINT>(INDEXTOSTATEIMAGEMASK(1)));
  // The user ticks row 1 and clears row 2.
  qeluitest::TickListViewRow(list->m_hWnd, 1);
  // Row 2 was ticked by the program, so the user's tick clears it; row 1 was clear and becomes
  // ticked. Row 0 is left alone to show that neither click touches it.
  qeluitest::TickListViewRow(list->m_hWnd, 2);
  EXPECT_FALSE(list->GetCheck(0));
  EXPECT_TRUE(list->GetCheck(1));
  EXPECT_FALSE(list->GetCheck(2));
  heard = host.Take();
  EXPECT_TRUE(std::any_of(heard.begin(), heard.end(), [](const Heard& h) {
    return h.code == LVN_ITEMCHANGED && h.item == 1 && (h.newState & LVIS_STATEIMAGEMASK) == INDEXTOSTATEIMAGEMASK(2);
  }));
  // Switched off, the rows have no check boxes.
  list->SetExtendedStyle(0);
  EXPECT_EQ(list->GetItemState(1, LVIS_STATEIMAGEMASK), 0u);
}

// Sorts by the first column's text; the third argument reverses.
int CALLBACK ByText(LPARAM a, LPARAM b, LPARAM data) {
  // The argument carries two things: the list's address, and in its lowest bit the wish to
  // reverse. That works because the object's alignment keeps this bit of the address at 0; it must
  // be masked off before the pointer is used.
  auto* l = reinterpret_cast<CListCtrl*>(data & ~LPARAM{1});
  // SortItemsEx passes row indexes, so the texts can be looked up through the list. Both temporary
  // strings live until strcmp has returned.
  int r = strcmp(l->GetItemText(static_cast<int>(a), 0), l->GetItemText(static_cast<int>(b), 0));
  return (data & 1) ? -r : r;
}
// Gets the rows' item data, as SortItems passes it. It compares instead of subtracting, since a
// difference of two LPARAM values may not fit an int.
int CALLBACK ByData(LPARAM a, LPARAM b, LPARAM) { return a < b ? -1 : a > b ? 1 : 0; }

TEST_F(CommonControls, ListViewSortsByRowIndexOrItemDataAndKeepsTheSelection) {
  list->InsertColumn(0, "Name", LVCFMT_LEFT, 100);
  list->InsertColumn(1, "Size", LVCFMT_LEFT, 40);
  // Two rows share the name "apple" and differ in size, which shows whether equal rows keep their
  // order. The data values sort differently from the names, so the two kinds of sorting cannot be
  // confused.
  const struct {
    const char* name;
    const char* size;
    DWORD_PTR data;
  } rows[] = {{"pear", "3", 30}, {"apple", "1", 20}, {"fig", "2", 10}, {"apple", "0", 40}};
  for (const auto& r : rows) {
    int row = list->InsertItem(list->GetItemCount(), r.name);
    list->SetItemText(row, 1, r.size);
    list->SetItemData(row, r.data);
  }
  // "pear" is selected in row 0; it lands in a different row as the cases go by, and the selection
  // has to travel with it.
  list->SetItemState(0, LVIS_SELECTED, LVIS_SELECTED);
  // Joins one column's texts from top to bottom, each followed by a comma, so a whole order can be
  // compared as one string.
  auto texts = [&](int column) {
    std::string out;
    for (int row = 0; row < list->GetItemCount(); ++row) out += std::string(list->GetItemText(row, column)) + ",";
    return out;
  };
  // The cases run one after another on the same list, each starting from the order the last one
  // left. Sorting by data gives 10, 20, 30, 40, which is fig, apple with size 1, pear, apple with
  // size 0.
  const struct {
    bool ex;
    LPARAM reverse;
    const char* names;
    const char* sizes;
  } cases[] = {
      {true, 0, "apple,apple,fig,pear,", "1,0,2,3,"},  // equal rows keep their order
      {true, 1, "pear,fig,apple,apple,", "3,2,1,0,"},
      {false, 0, "fig,apple,pear,apple,", "2,1,3,0,"},  // by item data
  };
  for (const auto& c : cases) {
    // Empties the record before each sort, so that the check at the end of the loop speaks of this
    // sort alone.
    host.Take();
    // Packs the list's address and the reverse flag the way ByText unpacks them.
    auto data = reinterpret_cast<DWORD_PTR>(list) | static_cast<DWORD_PTR>(c.reverse);
    EXPECT_TRUE(c.ex ? list->SortItemsEx(ByText, data) : list->SortItems(ByData, 0));
    EXPECT_EQ(texts(0), c.names);
    EXPECT_EQ(texts(1), c.sizes) << "sub-items move with their rows";
    // The selection stays with "pear" and no change is reported.
    int selected = list->GetNextItem(-1, LVNI_SELECTED);
    // Stops here if the selection was lost, because -1 is no row to read a text from.
    ASSERT_GE(selected, 0);
    EXPECT_STREQ(static_cast<LPCTSTR>(list->GetItemText(selected, 0)), "pear");
    EXPECT_TRUE(host.Take().empty());
  }
}

TEST_F(CommonControls, ListViewHeaderClicksAreReported) {
  list->InsertColumn(0, "Name", LVCFMT_LEFT, 60);
  list->InsertColumn(1, "Size", LVCFMT_LEFT, 40);
  host.Take();
  qeluitest::ClickListViewHeader(list->m_hWnd, 1);
  auto heard = host.Take();
  // Exactly one notification is expected, so the click may not also be reported as a change or a
  // click on a row.
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].code, LVN_COLUMNCLICK);
  EXPECT_EQ(heard[0].item, 1) << "the column";
}

TEST_F(CommonControls, TabControlAsksBeforeChangingAndReportsAfter) {
  EXPECT_EQ(tabs->InsertItem(0, "First"), 0);
  EXPECT_EQ(tabs->InsertItem(1, "Second"), 1);
  EXPECT_EQ(tabs->InsertItem(2, "Third"), 2);
  EXPECT_EQ(tabs->GetCurSel(), 0);
  // Moves away from tab 0, so that the refused click further down has a current tab to keep that
  // is not simply the first.
  tabs->SetCurSel(1);
  EXPECT_TRUE(host.Take().empty()) << "no notification for the program's choice";
  RECT rc{};
  ASSERT_TRUE(tabs->GetItemRect(2, &rc));
  // The point is the middle of tab 2's rectangle. The flags start at 0 and are filled in by
  // HitTest, which returns the tab's index.
  TCHITTESTINFO info{{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2}, 0};
  EXPECT_EQ(tabs->HitTest(&info), 2);
  EXPECT_EQ(info.flags, static_cast<UINT>(TCHT_ONITEMLABEL));
  auto* bar = qobject_cast<QTabBar*>(tabs->GetWidget());
  // Refusal is decided in Host::OnNotify while the control waits for the answer. Only the question
  // is then heard, and TCN_SELCHANGE must not follow.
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
  // Once allowed, the same click brings both messages in this order: the question while tab 1 is
  // still current, then the report.
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[0].code, TCN_SELCHANGING);
  EXPECT_EQ(heard[1].code, TCN_SELCHANGE);
  EXPECT_TRUE(tabs->DeleteItem(0));
  EXPECT_EQ(tabs->GetItemCount(), 2);
}

TEST_F(CommonControls, DateAndTimePickersHoldSystemTimesAndReportUserChanges) {
  auto* date = static_cast<CDateTimeCtrl*>(host.GetDlgItem(504));
  auto* time = static_cast<CDateTimeCtrl*>(host.GetDlgItem(505));
  // A leap day is chosen so that stepping the year later has to deal with a date that does not
  // exist. The hour 13 also shows that the time picker keeps the 24-hour value.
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
  // SYSTEMTIME counts the days of the week from Sunday as 0.
  EXPECT_EQ(back.wDayOfWeek, 0) << "29 February 2004 was a Sunday";
  time->GetTime(&back);
  EXPECT_EQ(back.wHour, 13);
  EXPECT_EQ(back.wSecond, 9);
  // The user steps the date with the keyboard (the year field has the cursor).
  QWidget* w = date->GetWidget();
  // Home puts the cursor in the first field and Up raises it by one: 2004 becomes 2005, and the
  // day is drawn back from 29 to 28.
  QTest::keyClick(w, Qt::Key_Home);
  QTest::keyClick(w, Qt::Key_Up);
  auto heard = host.Take();
  ASSERT_FALSE(heard.empty());
  // Only the last notification is checked, so the keys may cause more than one.
  EXPECT_EQ(heard.back().code, DTN_DATETIMECHANGE);
  date->GetTime(&back);
  EXPECT_EQ(back.wYear, 2005);
  EXPECT_EQ(back.wMonth, 2);
  EXPECT_EQ(back.wDay, 28) << "no 29 February in 2005";
}

TEST_F(CommonControls, StatusBarPartsAndTexts) {
  auto* bar = static_cast<CStatusBarCtrl*>(host.GetDlgItem(506));
  // Each number is the right edge of a part, and -1 runs the last part to the end of the bar: 0 to
  // 100, 100 to 200, and the rest.
  int edges[3] = {100, 200, -1};
  ASSERT_TRUE(bar->SetParts(3, edges));
  int got[3] = {0, 0, 0};
  EXPECT_EQ(bar->GetParts(3, got), 3);
  EXPECT_EQ(got[1], 200);
  EXPECT_TRUE(bar->SetText("Ready", 0, 0));
  EXPECT_TRUE(bar->SetText("12%", 2, 0));
  // There are only parts 0 to 2, so 5 is refused. Part 1 exists but was given no text, and reads
  // back as an empty string.
  EXPECT_FALSE(bar->SetText("none", 5, 0));
  EXPECT_STREQ(static_cast<LPCTSTR>(bar->GetText(0)), "Ready");
  EXPECT_STREQ(static_cast<LPCTSTR>(bar->GetText(2)), "12%");
  EXPECT_STREQ(static_cast<LPCTSTR>(bar->GetText(1)), "");
}

TEST_F(CommonControls, TreeViewHierarchySelectionAndExpansion) {
  // The list lies over the same rectangle as the tree, so it is hidden first.
  list->ShowWindow(SW_HIDE);
  auto* tree = static_cast<CTreeCtrl*>(host.GetDlgItem(507));
  HTREEITEM disc = tree->InsertItem("Disc");
  HTREEITEM s1 = tree->InsertItem("Session 1", disc);
  HTREEITEM s2 = tree->InsertItem("Session 2", disc);
  HTREEITEM t1 = tree->InsertItem("Track 1", s1);
  // TVI_FIRST puts this item before the two sessions already there, so the order under "Disc" is
  // 0, 1, 2 although it was inserted last. The five items are the disc, three sessions and one
  // track.
  HTREEITEM s0 = tree->InsertItem("Session 0", disc, TVI_FIRST);
  ASSERT_NE(disc, nullptr);
  EXPECT_EQ(tree->GetCount(), 5u);
  EXPECT_EQ(tree->GetRootItem(), disc);
  EXPECT_EQ(tree->GetChildItem(disc), s0);
  EXPECT_EQ(tree->GetNextSiblingItem(s0), s1);
  EXPECT_EQ(tree->GetNextSiblingItem(s2), nullptr);
  EXPECT_EQ(tree->GetParentItem(t1), s1);
  // This parent is a handle the tree never gave out; the insert must answer null instead of
  // following it as a pointer.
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

// Items show the pictures of the tree's image list: the image, and the
// selected image while the item is selected; a list set later, changed
// images and a list taken away all show at once.
TEST_F(CommonControls, TreeViewItemsShowTheirImagesFromTheImageList) {
  list->ShowWindow(SW_HIDE);
  auto* tree = static_cast<CTreeCtrl*>(host.GetDlgItem(507));
  // The pictures are checked on the Qt widget behind the tree, as the tree's own messages tell
  // only the image numbers.
  auto* widget = qobject_cast<QTreeWidget*>(qelui::Widget(tree->m_hWnd));
  ASSERT_NE(widget, nullptr);
  HIMAGELIST images = ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, 4, 4);
  // Added in this order, the images get the indexes 0 for red, 1 for green and 2 for blue, which
  // the cases below rely on.
  const QColor colours[] = {Qt::red, Qt::green, Qt::blue};
  for (const QColor& c : colours) {
    QPixmap pm(16, 16);
    pm.fill(c);
    ASSERT_GE(qelui::AddImage(images, pm), 0);
  }
  // Finds the item's row in the widget by its text and reads the middle pixel of its icon in the
  // given mode. No icon gives an invalid colour. The first match counts, so the items tested need
  // different texts.
  auto shown = [&](HTREEITEM item, QIcon::Mode mode) {
    for (QTreeWidgetItem* it : widget->findItems(QString::fromUtf8(static_cast<LPCTSTR>(tree->GetItemText(item))),
                                                 Qt::MatchExactly | Qt::MatchRecursive)) {
      if (it->icon(0).isNull()) return QColor();
      return QColor(it->icon(0).pixmap(16, 16, mode).toImage().pixel(8, 8));
    }
    return QColor();
  };
  // The insert message is sent directly so that the text and both images can be given at once. The
  // mask marks which fields of the item are meant.
  TVINSERTSTRUCT ins{};
  ins.hParent = TVI_ROOT;
  ins.hInsertAfter = TVI_LAST;
  ins.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE;
  ins.item.pszText = const_cast<LPSTR>("Disc");
  ins.item.iImage = 0;
  ins.item.iSelectedImage = 1;
  auto disc = reinterpret_cast<HTREEITEM>(tree->SendMessage(TVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&ins)));
  ASSERT_NE(disc, nullptr);
  // Inserted with a text alone, so it must stay without a picture even after the image list is
  // set.
  HTREEITEM plain = tree->InsertItem("Plain", disc);
  EXPECT_FALSE(shown(disc, QIcon::Normal).isValid()) << "no list, no picture";

  // SetImageList returns the list it replaces: null now, and this same list when it is taken away
  // at the end. The item was inserted earlier and must gain its pictures without being set again.
  EXPECT_EQ(tree->SetImageList(images, TVSIL_NORMAL), nullptr);
  EXPECT_EQ(tree->GetImageList(TVSIL_NORMAL), images);
  EXPECT_EQ(tree->SetImageList(images, TVSIL_STATE), nullptr) << "state images are not kept";
  EXPECT_EQ(tree->GetImageList(TVSIL_STATE), nullptr);
  EXPECT_EQ(widget->iconSize(), QSize(16, 16));
  EXPECT_EQ(shown(disc, QIcon::Normal), QColor(Qt::red));
  EXPECT_EQ(shown(disc, QIcon::Selected), QColor(Qt::green));
  EXPECT_FALSE(shown(plain, QIcon::Normal).isValid());

  // The two numbers are the image and the selected image, the two colours what shows in each mode.
  // When one index names no picture the other serves for both: 1 with -1 gives green twice, and -1
  // with 0 gives red twice. Index 7 lies past the three images and counts as none.
  struct Case {
    int image, selected;
    QColor normal, chosen;
  } cases[] = {
      {2, 2, Qt::blue, Qt::blue},
      {1, -1, Qt::green, Qt::green},  // no selected image: the image serves
      {-1, 0, Qt::red, Qt::red},
      {7, 0, Qt::red, Qt::red},  // an index past the list's end shows nothing of its own
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(tree->SetItemImage(plain, c.image, c.selected));
    // The -9 occurs in no case, so a call that wrote nothing back would be noticed. The numbers
    // come back as they were set, 7 included, though it has no picture.
    int image = -9, selected = -9;
    EXPECT_TRUE(tree->GetItemImage(plain, image, selected));
    EXPECT_EQ(image, c.image);
    EXPECT_EQ(selected, c.selected);
    EXPECT_EQ(shown(plain, QIcon::Normal), c.normal) << c.image << "/" << c.selected;
    EXPECT_EQ(shown(plain, QIcon::Selected), c.chosen) << c.image << "/" << c.selected;
  }
  // Drawn: the selected item's picture is its selected image.
  tree->Expand(disc, TVE_EXPAND);
  tree->SelectItem(disc);
  // Searches the drawn pixels for pure green, which is the root's selected image. The other item
  // was left at 7 and 0 by the last case and shows red, so it does not supply the green.
  QImage drawn = widget->viewport()->grab().toImage();
  bool greenDrawn = false;
  for (int y = 0; y < drawn.height() && !greenDrawn; ++y)
    for (int x = 0; x < drawn.width() && !greenDrawn; ++x) greenDrawn = QColor(drawn.pixel(x, y)) == QColor(Qt::green);
  EXPECT_TRUE(greenDrawn);

  // Takes the list off the tree and gets it back. The test destroys it itself, after the tree has
  // stopped using it.
  EXPECT_EQ(tree->SetImageList(nullptr, TVSIL_NORMAL), images);
  EXPECT_FALSE(shown(disc, QIcon::Normal).isValid()) << "the list taken away takes the pictures";
  EXPECT_FALSE(tree->SetItemImage(reinterpret_cast<HTREEITEM>(static_cast<uintptr_t>(0xDEAD)), 0, 0));
  tree->DeleteAllItems();
  ImageList_Destroy(images);
}

// Find-as-you-type in a tree: the keys of one burst make one name, the
// pause between two keys measured by the keys' own times (the display
// server's), so that a program busy between two keys of a burst (a folder's
// rows being filled) still finds the whole name; keys without a time count
// by when they are read. Each row of the table types into a tree of its own
// with the caret on the root: the keys are queued at once, each with its
// time, and the program stalls after a key where the row says so.
TEST_F(CommonControls, TreeViewFindAsYouTypeMeasuresPausesByTheKeysTimes) {
  // One key press to be queued: the letter, the time stamped on it, and how long the program then
  // stays busy.
  struct Key {
    char c;
    quint64 time;  // 0: none
    int stallMs;   // the program busy after reading the key
  };
  // The interval decides whether a letter continues the name. With 400, times 1000 and 1010 make
  // "bo" despite a stall of 700 ms, while 1000 and 1900 lie 900 apart and "h" begins anew. Three
  // times "b" walks through bin, boot and bob. "tmu" would fit only "tmux" in the closed folder,
  // so the caret stays on "tmp". Keys without a time use 60000 to keep a slow machine from
  // splitting them, and 50 against a stall of 300 to be sure of a split.
  struct Case {
    const char* what;
    int interval;  // the keyboard input interval, ms
    std::vector<Key> keys;
    const char* caret;
  } cases[] = {
      {"one burst while the program is busy between its keys", 400, {{'b', 1000, 700}, {'o', 1010, 700}}, "boot"},
      {"a pause between the keys' times starts a new name", 400, {{'b', 1000, 0}, {'h', 1900, 0}}, "home"},
      {"a letter typed again goes to the next row with it",
       400,
       {{'b', 1000, 0}, {'b', 1050, 0}, {'b', 1100, 0}},
       "bob"},
      {"the rows of a closed folder are not searched", 400, {{'t', 1000, 0}, {'m', 1010, 0}, {'u', 1020, 0}}, "tmp"},
      {"keys without a time read at once make one name", 60000, {{'b', 0, 0}, {'o', 0, 0}}, "boot"},
      {"keys without a time read apart start a new name", 50, {{'b', 0, 300}, {'h', 0, 0}}, "home"},
  };
  list->ShowWindow(SW_HIDE);
  // The interval belongs to the whole application, so it is kept here and put back after each
  // case.
  const int interval = QApplication::keyboardInputInterval();
  for (const Case& c : cases) {
    Host own;
    ASSERT_TRUE(own.Create(500));
    own.ShowWindow(SW_SHOW);
    own.GetDlgItem(501)->ShowWindow(SW_HIDE);
    auto* tree = static_cast<CTreeCtrl*>(own.GetDlgItem(507));
    auto* widget = qobject_cast<QTreeWidget*>(qelui::Widget(tree->m_hWnd));
    ASSERT_NE(widget, nullptr);
    HTREEITEM top = tree->InsertItem("Computer");
    std::map<std::string, HTREEITEM> rows;
    for (const char* name : {"bin", "boot", "home", "tmp", "etc"}) rows[name] = tree->InsertItem(name, top);
    // "bob" lies in a folder that is opened below, so its row can be found; "tmux" gets one that
    // stays closed.
    tree->InsertItem("bob", rows["home"]);
    tree->InsertItem("tmux", rows["etc"]);  // etc stays closed
    tree->Expand(top, TVE_EXPAND);
    tree->Expand(rows["home"], TVE_EXPAND);
    // The search goes on from the current row, so every case has to start from the root.
    tree->SelectItem(top);
    widget->setFocus();
    QApplication::setKeyboardInputInterval(c.interval);
    for (const Key& k : c.keys) {
      // Qt's key codes for letters are those of the capitals, while the text keeps the small
      // letter typed. The event is made with new and never deleted here because postEvent takes it
      // over.
      auto* press = new QKeyEvent(QEvent::KeyPress, QChar(k.c).toUpper().unicode(), Qt::NoModifier,
                                  QString(QChar(k.c)));
      press->setTimestamp(k.time);
      QCoreApplication::postEvent(widget, press);
      // The stall is queued behind its key on the same widget. The order of delivery is then key,
      // stall, next key, so the next key is read late although its own time may be only 10 ms on.
      if (k.stallMs > 0)
        QMetaObject::invokeMethod(
            widget, [ms = k.stallMs] { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); },
            Qt::QueuedConnection);
    }
    // Delivers the queued keys and stalls in the order they were posted; Pump then handles what
    // they left behind.
    QCoreApplication::sendPostedEvents();
    qeluitest::Pump();
    // Put back before the result is checked. The ASSERTs of the loop stand before the interval is
    // changed, so leaving early there does not leave it altered for other tests.
    QApplication::setKeyboardInputInterval(interval);
    EXPECT_STREQ(static_cast<LPCTSTR>(tree->GetItemText(tree->GetSelectedItem())), c.caret) << c.what;
    own.DestroyWindow();
  }
}

}  // namespace
