// The tree-list: rows by handle and by list index, cells of several columns,
// selection reported as a list view does, deleting a subtree, in-place
// editing with its begin/end notifications (and their reflection), drags,
// hit tests, and a list view of a template replaced by a tree-list.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QLineEdit>
#include <QTest>
#include <QTreeWidget>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "ui/afxwin.h"
#include "ui/testkit/uitest.h"
#include "ui/treelist.h"

namespace {

// Checks a tree-list through its handle calls, its list-index calls and the Qt view behind it,
// mostly on one dialog with five rows in three levels. Host files what the parent hears as Heard
// records; Take hands them over and empties the list, so a test calls it before an action to drop
// noise and after it to read the outcome. Ends of edits in the fixture's own tree take another
// path: OwnEdits answers them by reflection and the parent does not hear them. The painting test
// at the end uses no fixture and has its own parent window.
const char kScript[] = R"rc(
600 DIALOGEX 0, 0, 260, 200
STYLE DS_SETFONT | WS_POPUP | WS_CAPTION
CAPTION "Tree-list"
FONT 8, "MS Shell Dlg"
BEGIN
    CONTROL         "", 601, "OXTreeCtrl", LVS_REPORT | LVS_EDITLABELS | WS_BORDER | WS_TABSTOP, 5, 5, 250, 150
    CONTROL         "", 602, "SysListView32", LVS_REPORT | LVS_SINGLESEL | WS_BORDER | WS_TABSTOP, 5, 160, 120, 35
END
)rc";

// One notification in a common form. Fields that its kind does not carry keep the starting values
// set in OnNotify, and for TVN_ITEMEXPANDED the item field holds the action instead of a row
// index.
struct Heard {
  int id;
  int code;
  int item;
  int sub;
  UINT newState;
  UINT oldState;
  LPARAM data;
  bool hasText;
  std::string text;
};

// A tree-list that takes the edit notifications itself, by reflection, and
// may keep left presses back in its window procedure.
class OwnEdits : public COXTreeCtrl {
 public:
  std::vector<int> reflected;
  bool keepPresses = false;
  // Counted before a press may be kept back, so kept presses are included.
  int presses = 0, releases = 0, headerReleased = 0;
  // A kept press returns before the base class sees it, which is what stops the rows from acting
  // on it. Releases and everything else go on to the base class whatever keepPresses says.
  LRESULT WindowProc(UINT msg, WPARAM wp, LPARAM lp) override {
    if (msg == WM_LBUTTONDOWN) {
      ++presses;
      if (keepPresses) return 0;
    }
    if (msg == WM_LBUTTONUP) ++releases;
    // The header is a child of the list, so its notification arrives here as WM_NOTIFY and not at
    // the dialog.
    if (msg == WM_NOTIFY && reinterpret_cast<NMHDR*>(lp)->code == static_cast<UINT>(NM_RELEASEDCAPTURE))
      ++headerReleased;
    return COXTreeCtrl::WindowProc(msg, wp, lp);
  }
  // TRUE marks the end of an edit as dealt with, so it goes no further. FALSE for everything else,
  // LVN_BEGINLABELEDIT included, lets those notifications travel on to the parent.
  BOOL OnChildNotify(UINT msg, WPARAM, LPARAM lp, LRESULT* result) override {
    auto* hdr = reinterpret_cast<NMHDR*>(lp);
    if (msg != WM_NOTIFY || hdr->code != static_cast<UINT>(LVN_ENDLABELEDIT)) return FALSE;
    reflected.push_back(static_cast<int>(hdr->code));
    *result = TRUE;  // keep the text
    return TRUE;
  }
};

class Host : public CDialog {
 public:
  Host() : CDialog(600) {}
  std::vector<Heard> heard;
  // The two answers have opposite senses: a nonzero answer to the begin notification refuses the
  // edit, while a nonzero answer to the end notification accepts the new text.
  LRESULT answerBegin = 0;
  LRESULT answerEnd = TRUE;
  BOOL OnNotify(WPARAM, LPARAM lp, LRESULT* result) override {
    auto* hdr = reinterpret_cast<NMHDR*>(lp);
    // Starts item and sub at -2, because -1 is a value a list view itself uses for no row.
    Heard h{static_cast<int>(hdr->idFrom), static_cast<int>(hdr->code), -2, -2, 0, 0, 0, false, {}};
    int code = static_cast<int>(hdr->code);
    *result = 0;
    // These four share the NMLISTVIEW layout; the click and edit codes below need casts to other
    // structures.
    if (code == LVN_ITEMCHANGED || code == LVN_DELETEITEM || code == LVN_BEGINDRAG || code == LVN_BEGINRDRAG) {
      auto* nm = reinterpret_cast<NMLISTVIEW*>(lp);
      h.item = nm->iItem;
      h.newState = nm->uNewState;
      h.oldState = nm->uOldState;
      h.data = nm->lParam;
    } else if (code == static_cast<int>(NM_CLICK) || code == static_cast<int>(NM_DBLCLK) ||
               code == static_cast<int>(NM_RCLICK)) {
      auto* nm = reinterpret_cast<NMITEMACTIVATE*>(lp);
      h.item = nm->iItem;
      h.sub = nm->iSubItem;
    } else if (code == LVN_BEGINLABELEDIT || code == LVN_ENDLABELEDIT) {
      auto* nm = reinterpret_cast<NMLVDISPINFO*>(lp);
      h.item = nm->item.iItem;
      h.sub = nm->item.iSubItem;
      h.data = nm->item.lParam;
      // A null text pointer means the edit was cancelled. The flag keeps that apart from an edit
      // that ended with an empty text, as both leave h.text empty.
      h.hasText = nm->item.pszText != nullptr;
      if (nm->item.pszText) h.text = nm->item.pszText;
      *result = code == LVN_BEGINLABELEDIT ? answerBegin : answerEnd;
    } else if (code == TVN_ITEMEXPANDED) {
      auto* nm = reinterpret_cast<NMTREEVIEW*>(lp);
      // The action, such as TVE_EXPAND, is stored in place of a row index; the row is known by its
      // data.
      h.item = static_cast<int>(nm->action);
      h.data = nm->itemNew.lParam;
    }
    heard.push_back(h);
    return TRUE;
  }
  // Code 0 returns everything. With a code the others are dropped as well, not kept for later:
  // after Take(LVN_ITEMCHANGED) a recorded NM_CLICK is gone. To look at two kinds from one action,
  // take all and filter.
  std::vector<Heard> Take(int code = 0) {
    std::vector<Heard> out;
    for (const Heard& h : heard)
      if (!code || h.code == code) out.push_back(h);
    heard.clear();
    return out;
  }
};

class TreeList : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    qeluitest::Init();
    qeluitest::UseScript(kScript);
  }
  void SetUp() override {
    ASSERT_TRUE(host.Create(600));
    host.ShowWindow(SW_SHOW);
    // Ties the tree object to control 601 of the dialog; the columns and rows that follow need
    // that window.
    ASSERT_TRUE(tree.SubclassDlgItem(601, &host));
    tree.InsertColumn(0, "Name", LVCFMT_LEFT, 120);
    tree.InsertColumn(1, "Size", LVCFMT_RIGHT, 60);
    tree.InsertColumn(2, "Date", LVCFMT_LEFT, 60);
    // disc
    //   folder (data 2)
    //     a.txt (3)
    //     b.txt (4)
    //   c.txt (5)
    disc = tree.InsertItem("disc");
    folder = tree.InsertItem("folder", disc);
    a = tree.InsertItem("a.txt", folder);
    b = tree.InsertItem("b.txt", folder);
    c = tree.InsertItem("c.txt", disc);
    LPARAM d = 1;
    // Data runs from 1 to 5 in display order, so with all rows open it is the list index plus one:
    // b has index 3 and data 4. Tests rely on this to tell rows apart after indexes shift.
    for (HTREEITEM h : {disc, folder, a, b, c}) tree.SetItemData(h, static_cast<DWORD_PTR>(d++));
    tree.Expand(disc, TVE_EXPAND);
    tree.Expand(folder, TVE_EXPAND);
    // Drops whatever the set-up caused, so each test starts with an empty record.
    host.Take();
  }
  void TearDown() override { host.DestroyWindow(); }
  QTreeWidget* View() { return qobject_cast<QTreeWidget*>(tree.GetWidget()); }
  // GetItemRect counts from the control's corner, header and border included, while mouse events
  // go to the viewport. Taking away the viewport's position turns one into the other. The row must
  // be shown, or there is no rectangle to aim at.
  QPoint RowPoint(HTREEITEM item, int column = 0) {
    RECT r{};
    EXPECT_TRUE(tree.GetItemRect(item, &r, column));
    QPoint client((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    return client - View()->viewport()->geometry().topLeft();
  }
  void ClickRow(HTREEITEM item, int column = 0, Qt::KeyboardModifiers mods = Qt::NoModifier,
                Qt::MouseButton button = Qt::LeftButton) {
    QTest::mouseClick(View()->viewport(), button, mods, RowPoint(item, column));
  }
  Host host;
  OwnEdits tree;
  HTREEITEM disc{}, folder{}, a{}, b{}, c{};
};

TEST_F(TreeList, WalksAndListIndexesFollowExpansion) {
  EXPECT_EQ(tree.GetRootItem(), disc);
  EXPECT_EQ(tree.GetChildItem(disc), folder);
  EXPECT_EQ(tree.GetNextSiblingItem(folder), c);
  EXPECT_EQ(tree.GetNextSiblingItem(c), nullptr);
  EXPECT_EQ(tree.GetPrevSiblingItem(folder), nullptr);
  EXPECT_EQ(tree.GetParentItem(b), folder);
  EXPECT_EQ(tree.GetParentItem(disc), nullptr);
  // GetCount takes in hidden rows, GetItemCount does not; they agree here because both parents are
  // open.
  EXPECT_EQ(tree.GetCount(), 5u);
  EXPECT_EQ(tree.GetItemCount(), 5) << "rows shown";
  const HTREEITEM order[] = {disc, folder, a, b, c};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(tree.GetItemIndex(order[i]), i);
    EXPECT_EQ(tree.GetItemFromIndex(i), order[i]);
  }
  tree.Expand(folder, TVE_COLLAPSE);
  EXPECT_TRUE(host.Take(TVN_ITEMEXPANDED).empty()) << "the program's expansion is not reported";
  // Closing folder hides a and b, leaving disc, folder and c. So c moves from index 4 to 2, and
  // index 3 is now past the end.
  EXPECT_EQ(tree.GetItemCount(), 3);
  EXPECT_EQ(tree.GetItemIndex(a), -1);
  EXPECT_EQ(tree.GetItemIndex(c), 2);
  EXPECT_EQ(tree.GetItemFromIndex(3), nullptr);
  EXPECT_EQ(tree.GetItemState(folder, TVIS_EXPANDED), 0u);
  // The next row shown after the closed folder skips its hidden children.
  EXPECT_EQ(tree.GetNextVisibleItem(folder), c);
  // Insert first, last and after a sibling.
  HTREEITEM first = tree.InsertItem("first", disc, TVI_FIRST);
  // The third argument is the sibling to insert after, so mid lands between folder and c.
  HTREEITEM mid = tree.InsertItem("mid", disc, folder);
  EXPECT_EQ(tree.GetChildItem(disc), first);
  EXPECT_EQ(tree.GetNextSiblingItem(folder), mid);
  EXPECT_EQ(tree.GetNextSiblingItem(mid), c);
  // A parent handle that names no row makes the insertion fail; the row does not end up at the top
  // level instead.
  EXPECT_EQ(tree.InsertItem("orphan", reinterpret_cast<HTREEITEM>(0x7777)), nullptr);
}

TEST_F(TreeList, CellsImagesColoursAndListViewAccess) {
  EXPECT_EQ(tree.GetColumnCount(), 3);
  EXPECT_TRUE(tree.SetItemText(a, "12 KB", 1));
  EXPECT_STREQ(static_cast<LPCTSTR>(tree.GetItemText(a, 1)), "12 KB");
  // The qualified call reaches the list view's version, which takes a row index. Row a is at index
  // 2 while both parents are open.
  EXPECT_STREQ(static_cast<LPCTSTR>(tree.CListCtrl::GetItemText(2, 1)), "12 KB") << "by list index";
  EXPECT_STREQ(static_cast<LPCTSTR>(tree.CListCtrl::GetItemText(2, 0)), "a.txt");
  // Columns run from 0 to 2, so 3 is refused.
  EXPECT_FALSE(tree.SetItemText(a, "x", 3));
  EXPECT_EQ(tree.GetItemData(b), 4u);
  EXPECT_EQ(tree.CListCtrl::GetItemData(3), 4u);
  // Images of a list set before or after the rows.
  CImageList images;
  ASSERT_TRUE(images.Create(16, 16, ILC_COLOR32 | ILC_MASK, 0, 0));
  // 32 pixels wide cut into 16-pixel images gives two of them, so indexes 0 and 1 can both be used
  // below.
  QPixmap red(32, 16);
  red.fill(Qt::red);
  HBITMAP bmp = qelui::BitmapFromPixmap(red);
  ASSERT_EQ(ImageList_AddMasked(images, bmp, 0xFF00FF), 0);
  // SetImageList returns the list it replaces: null the first time, and this one when it is taken
  // away further down.
  EXPECT_EQ(tree.SetImageList(&images, LVSIL_SMALL), nullptr);
  EXPECT_TRUE(tree.SetItemImage(a, 1, 0, 0));
  int img = -1, sel = -1;
  EXPECT_TRUE(tree.GetItemImage(a, img, sel, 0));
  EXPECT_EQ(img, 1);
  EXPECT_EQ(sel, 0);
  // The path of first children is disc, folder, a.
  EXPECT_FALSE(View()->topLevelItem(0)->child(0)->child(0)->icon(0).isNull());
  // This overload takes the image and the selected image ahead of the parent: 0 and 1.
  HTREEITEM withImage = tree.InsertItem("d.txt", 0, 1, folder);
  EXPECT_TRUE(tree.GetItemImage(withImage, img, sel));
  EXPECT_EQ(img, 0);
  EXPECT_EQ(sel, 1);
  // Also detaches the list before the local images object goes out of scope, as the tree outlives
  // it.
  EXPECT_EQ(tree.SetImageList(nullptr, LVSIL_SMALL), &images);
  // Colours per cell.
  EXPECT_EQ(tree.GetItemColor(a, 1), CLR_DEFAULT);
  EXPECT_TRUE(tree.SetItemColor(a, 0x0000FF, 1));
  EXPECT_EQ(tree.GetItemColor(a, 1), COLORREF(0x0000FF));
  // A COLORREF holds red in its low byte, so 0x0000FF is pure red, not blue.
  EXPECT_EQ(View()->topLevelItem(0)->child(0)->child(0)->foreground(1).color(), QColor(255, 0, 0));
  EXPECT_TRUE(tree.SetItemColor(a, CLR_DEFAULT, 1));
  EXPECT_EQ(tree.GetItemColor(a, 1), CLR_DEFAULT);
  // State image bits and bold.
  EXPECT_TRUE(tree.SetItemState(b, INDEXTOSTATEIMAGEMASK(2) | TVIS_BOLD, TVIS_STATEIMAGEMASK | TVIS_BOLD));
  // The mask limits what comes back: the same state read with TVIS_BOLD gives just the bold bit.
  // The state image bits also read the same through the list view's call.
  EXPECT_EQ(tree.GetItemState(b, TVIS_STATEIMAGEMASK), static_cast<UINT>(INDEXTOSTATEIMAGEMASK(2)));
  EXPECT_EQ(tree.GetItemState(b, TVIS_BOLD), static_cast<UINT>(TVIS_BOLD));
  EXPECT_EQ(tree.CListCtrl::GetItemState(3, LVIS_STATEIMAGEMASK), static_cast<UINT>(INDEXTOSTATEIMAGEMASK(2)));
  qelui::DeleteBitmap(bmp);
}

TEST_F(TreeList, SelectionIsReportedForClicksAndForTheProgram) {
  // Clicks the Size cell: the whole row becomes selected, while the click itself reports column 1.
  ClickRow(a, 1);
  auto heard = host.Take();
  bool selected = false, click = false;
  for (const Heard& h : heard) {
    if (h.code == LVN_ITEMCHANGED && h.item == 2 && (h.newState & LVIS_SELECTED) && h.data == 3) selected = true;
    if (h.code == static_cast<int>(NM_CLICK) && h.item == 2 && h.sub == 1) click = true;
  }
  EXPECT_TRUE(selected);
  EXPECT_TRUE(click);
  EXPECT_EQ(tree.GetSelectedItem(), a);
  EXPECT_EQ(tree.GetSelectedCount(), 1u);
  // Ctrl adds a row; the list view's walk finds both.
  ClickRow(c, 0, Qt::ControlModifier);
  EXPECT_EQ(tree.GetSelectedCount(), 2u);
  // The walk looks after the given index, so -1 starts at the top and 2 goes on from row a to find
  // c at 4. The focus went to the row clicked last.
  EXPECT_EQ(tree.CListCtrl::GetNextItem(-1, LVNI_SELECTED), 2);
  EXPECT_EQ(tree.CListCtrl::GetNextItem(2, LVNI_SELECTED), 4);
  EXPECT_EQ(tree.CListCtrl::GetNextItem(-1, LVNI_FOCUSED), 4);
  host.Take();
  // The program's selection: one report per row that changed.
  EXPECT_TRUE(tree.SelectItem(b));
  heard = host.Take(LVN_ITEMCHANGED);
  // Rows a and c lose the selection and b gains it, which makes three. Row c loses the focus too,
  // but that comes in the same report and not in a fourth.
  ASSERT_EQ(heard.size(), 3u);
  for (const Heard& h : heard) {
    if (h.item == 3) EXPECT_EQ(h.newState, static_cast<UINT>(LVIS_SELECTED | LVIS_FOCUSED));
    else EXPECT_EQ(h.newState & LVIS_SELECTED, 0u);
  }
  EXPECT_EQ(tree.GetItemState(b, TVIS_SELECTED), static_cast<UINT>(TVIS_SELECTED));
  // A right click reports NM_RCLICK with the row.
  ClickRow(c, 2, Qt::NoModifier, Qt::RightButton);
  bool rclick = false;
  for (const Heard& h : host.Take())
    if (h.code == static_cast<int>(NM_RCLICK) && h.item == 4 && h.sub == 2) rclick = true;
  EXPECT_TRUE(rclick);
}

TEST_F(TreeList, DisabledRowsCannotBeSelectedOrEdited) {
  EXPECT_TRUE(tree.DisableItem(c, TRUE));
  EXPECT_TRUE(tree.IsItemDisabled(c));
  EXPECT_FALSE(tree.IsItemDisabled(disc));
  // The click lands on the row but leaves it unselected; SelectItem and EditLabel refuse it too.
  ClickRow(c);
  EXPECT_EQ(tree.GetItemState(c, TVIS_SELECTED), 0u);
  EXPECT_FALSE(tree.SelectItem(c));
  EXPECT_EQ(tree.EditLabel(c), nullptr);
  // The edit is turned down before the parent is asked.
  EXPECT_TRUE(host.Take(LVN_BEGINLABELEDIT).empty());
  EXPECT_TRUE(tree.DisableItem(c, FALSE));
  EXPECT_TRUE(tree.SelectItem(c));
}

TEST_F(TreeList, DeletingARowDeletesItsSubtreeChildrenFirst) {
  // Makes a row inside the doomed subtree the drop target, so that the deletion has to clear it.
  tree.SelectDropTarget(a);
  EXPECT_EQ(tree.GetDropHilightItem(), a);
  EXPECT_TRUE(tree.DeleteItem(folder));
  auto heard = host.Take(LVN_DELETEITEM);
  ASSERT_EQ(heard.size(), 3u);
  // Data 3 and 4 are the files, 2 is their folder: a parent of rows is reported after its
  // children. The data is still readable in each report, so a program can free what it points to
  // there.
  EXPECT_EQ(heard[0].data, 3);
  EXPECT_EQ(heard[1].data, 4);
  EXPECT_EQ(heard[2].data, 2);
  EXPECT_EQ(tree.GetCount(), 2u);
  EXPECT_EQ(tree.GetChildItem(disc), c);
  EXPECT_EQ(tree.GetDropHilightItem(), nullptr);
  // Calls with the handle of a deleted row must fail quietly: data reads as 0, and deleting or
  // setting a text returns FALSE.
  EXPECT_EQ(tree.GetItemData(a), 0u) << "a deleted handle names no row";
  EXPECT_FALSE(tree.DeleteItem(a));
  EXPECT_FALSE(tree.SetItemText(b, "gone"));
  EXPECT_TRUE(tree.DeleteAllItems());
  EXPECT_EQ(tree.GetCount(), 0u);
  EXPECT_EQ(tree.GetItemCount(), 0);
}

TEST_F(TreeList, DropHighlightIsOneRowAndSeenByTheListView) {
  // Sets the highlight through the state bit and then moves it with SelectDropTarget. Row b loses
  // the bit, so both ways act on one shared highlight.
  EXPECT_TRUE(tree.SetItemState(b, TVIS_DROPHILITED, TVIS_DROPHILITED));
  EXPECT_TRUE(tree.SelectDropTarget(c));
  EXPECT_EQ(tree.GetItemState(b, TVIS_DROPHILITED), 0u);
  EXPECT_EQ(tree.GetItemState(c, TVIS_DROPHILITED), static_cast<UINT>(TVIS_DROPHILITED));
  EXPECT_EQ(tree.CListCtrl::GetNextItem(-1, LVNI_DROPHILITED), 4);
  EXPECT_TRUE(tree.SelectDropTarget(nullptr));
  EXPECT_EQ(tree.GetDropHilightItem(), nullptr);
}

TEST_F(TreeList, InPlaceEditReportsBeginAndEndAndKeepsAcceptedText) {
  host.answerBegin = TRUE;  // refused
  EXPECT_EQ(tree.EditLabel(a, 0), nullptr);
  auto begin = host.Take(LVN_BEGINLABELEDIT);
  // The begin notification goes out once even when the answer refuses the edit, and it carries the
  // cell's present text.
  ASSERT_EQ(begin.size(), 1u);
  EXPECT_EQ(begin[0].item, 2);
  EXPECT_EQ(begin[0].text, "a.txt");
  host.answerBegin = 0;
  // A cell made not editable is never offered.
  tree.SetEditMode(a, OXET_NOEDIT, 1);
  EXPECT_EQ(tree.GetEditMode(a, 1), OXET_NOEDIT);
  EXPECT_EQ(tree.EditLabel(a, 1), nullptr);
  EXPECT_TRUE(host.Take(LVN_BEGINLABELEDIT).empty());
  // F2 on the focused row edits its first cell; Enter ends it. The tree's
  // own object takes the end notification by reflection and keeps the text.
  tree.SelectItem(a);
  // Drops the reports of the selection just made.
  host.Take();
  QTest::keyClick(View(), Qt::Key_F2);
  CEdit* edit = tree.GetEditControl();
  ASSERT_NE(edit, nullptr);
  auto* line = qobject_cast<QLineEdit*>(edit->GetWidget());
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->text(), "a.txt");
  // Typing has to replace the old text, not add to it.
  line->selectAll();
  QTest::keyClicks(line, "renamed.txt");
  QTest::keyClick(line, Qt::Key_Return);
  // Lets pending events run before the test looks whether the edit control has gone.
  qeluitest::Pump();
  EXPECT_EQ(tree.GetEditControl(), nullptr);
  EXPECT_EQ(tree.reflected.size(), 1u);
  EXPECT_TRUE(host.Take(LVN_ENDLABELEDIT).empty()) << "taken by the control itself";
  EXPECT_STREQ(static_cast<LPCTSTR>(tree.GetItemText(a)), "renamed.txt");
}

TEST_F(TreeList, EditEndsAtTheParentWhenNotReflected) {
  // A plain tree-list on the same dialog: the parent answers.
  COXTreeCtrl plain;
  RECT r{5, 5, 200, 100};
  // Uses the plain class, which does not answer the end notification itself, so the dialog's
  // answerEnd decides.
  ASSERT_TRUE(plain.Create(WS_VISIBLE | LVS_REPORT, r, &host, 650));
  plain.InsertColumn(0, "Name", LVCFMT_LEFT, 100);
  plain.InsertColumn(1, "Size", LVCFMT_LEFT, 100);
  HTREEITEM row = plain.InsertItem("track 1");
  plain.SetItemData(row, 77);
  host.Take();
  // Escape: the end notification carries no text and nothing changes.
  CEdit* edit = plain.EditLabel(row, 1);
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(plain.EditLabel(row, 0), nullptr) << "one edit at a time";
  QTest::keyClicks(edit->GetWidget(), "5:00");
  QTest::keyClick(edit->GetWidget(), Qt::Key_Escape);
  qeluitest::Pump();
  auto end = host.Take(LVN_ENDLABELEDIT);
  ASSERT_EQ(end.size(), 1u);
  // The typed 5:00 is not passed on: the text pointer is null, and the cell stays empty as before.
  EXPECT_FALSE(end[0].hasText);
  EXPECT_EQ(end[0].sub, 1);
  EXPECT_EQ(end[0].data, 77);
  EXPECT_STREQ(static_cast<LPCTSTR>(plain.GetItemText(row, 1)), "");
  // The parent refuses the text: the cell keeps its old one.
  host.answerEnd = FALSE;
  edit = plain.EditLabel(row, 0);
  ASSERT_NE(edit, nullptr);
  auto* line = qobject_cast<QLineEdit*>(edit->GetWidget());
  line->selectAll();
  QTest::keyClicks(line, "bad/name");
  // Enter offers the text to the parent. It hears bad/name in full, but its FALSE keeps track 1 in
  // the cell.
  QTest::keyClick(line, Qt::Key_Return);
  qeluitest::Pump();
  end = host.Take(LVN_ENDLABELEDIT);
  ASSERT_EQ(end.size(), 1u);
  EXPECT_EQ(end[0].text, "bad/name");
  EXPECT_STREQ(static_cast<LPCTSTR>(plain.GetItemText(row, 0)), "track 1");
  // Accepted by the program's own end.
  host.answerEnd = TRUE;
  edit = plain.EditLabel(row, 0);
  ASSERT_NE(edit, nullptr);
  edit->SetWindowText("track one");
  // FALSE means do not cancel, so the text set by the program is offered like a typed one. The
  // cell is read straight after, without pumping events.
  EXPECT_TRUE(plain.EndEditLabelNow(FALSE));
  EXPECT_STREQ(static_cast<LPCTSTR>(plain.GetItemText(row, 0)), "track one");
  // Deleting the edited row ends the edit without its text.
  edit = plain.EditLabel(row, 0);
  ASSERT_NE(edit, nullptr);
  host.Take();
  // The edit ends as if cancelled, and the control has already forgotten it when DeleteItem
  // returns.
  EXPECT_TRUE(plain.DeleteItem(row));
  end = host.Take(LVN_ENDLABELEDIT);
  ASSERT_EQ(end.size(), 1u);
  EXPECT_FALSE(end[0].hasText);
  EXPECT_EQ(plain.GetEditControl(), nullptr);
  qeluitest::Pump();
  // The window goes before the local object leaves scope; TearDown destroys the dialog only after
  // that.
  plain.DestroyWindow();
}

TEST_F(TreeList, ClickOnTheSelectedRowStartsAnEditOfThatCell) {
  ClickRow(b, 2);
  // Gives an edit time to open if the first click had wrongly started one.
  qeluitest::Pump();
  EXPECT_EQ(tree.GetEditControl(), nullptr) << "the first click only selects";
  ClickRow(b, 2);
  qeluitest::Pump();
  auto begin = host.Take(LVN_BEGINLABELEDIT);
  // The record was not emptied between the clicks, so a count of one also shows that the first
  // click asked for no edit.
  ASSERT_EQ(begin.size(), 1u);
  EXPECT_EQ(begin[0].item, 3);
  EXPECT_EQ(begin[0].sub, 2);
  ASSERT_NE(tree.GetEditControl(), nullptr);
  // TRUE cancels, closing the edit before the dialog is destroyed.
  tree.EndEditLabelNow(TRUE);
}

TEST_F(TreeList, PressAndMoveStartsOneDrag) {
  QWidget* vp = View()->viewport();
  QPoint start = RowPoint(b);
  QTest::mousePress(vp, Qt::LeftButton, Qt::NoModifier, start);
  // Eight moves, from 5 to 40 pixels, all past the press. The drag must be reported once and not
  // again for each further move.
  for (int dy = 5; dy <= 40; dy += 5) {
    QMouseEvent move(QEvent::MouseMove, QPointF(start + QPoint(0, dy)), vp->mapToGlobal(QPointF(start + QPoint(0, dy))),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(vp, &move);
  }
  QTest::mouseRelease(vp, Qt::LeftButton, Qt::NoModifier, start + QPoint(0, 40));
  auto drags = host.Take(LVN_BEGINDRAG);
  ASSERT_EQ(drags.size(), 1u);
  EXPECT_EQ(drags[0].item, 3);
  EXPECT_EQ(drags[0].data, 4);
  // The drag image shows the row.
  CImageList* image = tree.CreateDragImage(b);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->GetImageCount(), 1);
  delete image;
  EXPECT_EQ(tree.CreateDragImage(nullptr), nullptr);
}

TEST_F(TreeList, HitTestFindsRowAndColumn) {
  RECT r{};
  // The rectangle is in the coordinates HitTest expects, so no shift by the viewport is needed
  // here.
  ASSERT_TRUE(tree.GetItemRect(c, &r, 1));
  UINT flags = 0;
  int column = -1;
  POINT pt{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  EXPECT_EQ(tree.HitTest(pt, &flags, &column), c);
  EXPECT_EQ(column, 1);
  EXPECT_TRUE(flags & LVHT_ONITEM);
  POINT below{pt.x, r.bottom + 200};
  EXPECT_EQ(tree.HitTest(below, &flags, &column), nullptr);
  // Compared for equality, so no leftover bit of the earlier hit may remain in flags.
  EXPECT_EQ(flags, static_cast<UINT>(LVHT_NOWHERE));
  tree.Expand(folder, TVE_COLLAPSE);
  EXPECT_FALSE(tree.GetItemRect(a, &r)) << "a hidden row has no rectangle";
}

TEST_F(TreeList, UserExpansionIsReported) {
  // Closed by the program, which is not reported; the key press below is the user's act and is.
  tree.Expand(folder, TVE_COLLAPSE);
  tree.SelectItem(folder);
  host.Take();
  QTest::keyClick(View(), Qt::Key_Right);
  auto heard = host.Take(TVN_ITEMEXPANDED);
  ASSERT_EQ(heard.size(), 1u);
  // Here item is the action recorded by OnNotify. The row is identified by data 2, the folder.
  EXPECT_EQ(heard[0].item, TVE_EXPAND);
  EXPECT_EQ(heard[0].data, 2);
  EXPECT_EQ(tree.GetItemIndex(a), 2);
}

TEST_F(TreeList, ListViewOfATemplateIsReplacedInPlace) {
  HWND before = qeluitest::Item(&host, 602);
  // The template made a list view for 602. Taking it over puts a new window in its place, so a
  // handle read earlier no longer names the control, but the ID finds the new one.
  COXTreeCtrl replaced;
  ASSERT_TRUE(replaced.SubclassDlgItem(602, &host));
  EXPECT_NE(replaced.m_hWnd, before);
  EXPECT_EQ(qeluitest::Item(&host, 602), replaced.m_hWnd);
  EXPECT_EQ(qelui::ClassName(replaced.m_hWnd), "OXTreeCtrl");
  EXPECT_EQ(replaced.GetDlgCtrlID(), 602);
  replaced.InsertColumn(0, "Col", LVCFMT_LEFT, 50);
  HTREEITEM row = replaced.InsertItem("row");
  EXPECT_TRUE(replaced.SelectItem(row));
  auto heard = host.Take(LVN_ITEMCHANGED);
  ASSERT_FALSE(heard.empty());
  // Notifications of the replacement carry the old control's ID, so a parent that sorts them by ID
  // goes on working.
  EXPECT_EQ(heard[0].id, 602);
  replaced.DestroyWindow();
}

}  // namespace

TEST_F(TreeList, HitTestNamesThePartsOfTheFirstCell) {
  CImageList images, states;
  ASSERT_TRUE(images.Create(16, 16, ILC_COLOR32 | ILC_MASK, 0, 0));
  // State images are 11 pixels wide, so the 33-pixel bitmap gives three of them.
  ASSERT_TRUE(states.Create(11, 16, ILC_COLOR32 | ILC_MASK, 0, 0));
  QPixmap red(32, 16), blue(33, 16);
  red.fill(Qt::red);
  blue.fill(Qt::blue);
  HBITMAP rb = qelui::BitmapFromPixmap(red), bb = qelui::BitmapFromPixmap(blue);
  ASSERT_EQ(ImageList_AddMasked(images, rb, 0xFF00FF), 0);
  ASSERT_EQ(ImageList_AddMasked(states, bb, 0xFF00FF), 0);
  // Leaves free space to the right of the text; without it the scan could not meet
  // TVHT_ONITEMRIGHT.
  tree.SetColumnWidth(0, 220);
  tree.SetImageList(&images, LVSIL_SMALL);
  tree.SetImageList(&states, LVSIL_STATE);
  tree.SetItemImage(folder, 0, 0);
  // State image indexes count from 1, as 0 means none, so this shows the first image.
  tree.SetItemState(folder, INDEXTOSTATEIMAGEMASK(1), TVIS_STATEIMAGEMASK);
  tree.SetItemImage(c, 0, 0);
  // Left to right along each row, the parts it passes, in order.
  auto parts = [&](HTREEITEM row) {
    RECT cell{};
    EXPECT_TRUE(tree.GetItemRect(row, &cell, 0));
    std::vector<UINT> seen;
    for (int x = cell.left; x < cell.right; ++x) {
      UINT flags = 0;
      int column = -1;
      EXPECT_EQ(tree.HitTest(POINT{x, (cell.top + cell.bottom) / 2}, &flags, &column), row);
      EXPECT_EQ(column, 0);
      // Notes a part only where it differs from the one before, so a run of pixels counts once. A
      // part met again after another would appear twice and fail the comparison.
      if (seen.empty() || seen.back() != flags) seen.push_back(flags);
    }
    return seen;
  };
  const struct {
    HTREEITEM row;
    std::vector<UINT> parts;
  } cases[] = {
      // A row with children: its button, then state image, image, text.
      {folder,
       {TVHT_ONITEMINDENT, TVHT_ONITEMBUTTON, TVHT_ONITEMSTATEICON, TVHT_ONITEMICON, TVHT_ONITEMLABEL,
        TVHT_ONITEMRIGHT}},
      // No children: no button; no state image.
      {c, {TVHT_ONITEMINDENT, TVHT_ONITEMICON, TVHT_ONITEMLABEL, TVHT_ONITEMRIGHT}},
      {a, {TVHT_ONITEMINDENT, TVHT_ONITEMLABEL, TVHT_ONITEMRIGHT}},
  };
  // Row a has no image set, so its label follows the indent directly, whereas c has an icon
  // between them.
  for (const auto& k : cases) EXPECT_EQ(parts(k.row), k.parts) << static_cast<LPCTSTR>(tree.GetItemText(k.row));
  // A hit on the button, the state image and the text lands where the
  // user's press acts on them: the button closes the row.
  RECT cell{};
  ASSERT_TRUE(tree.GetItemRect(folder, &cell, 0));
  QPoint button;
  for (int x = cell.left; x < cell.right; ++x) {
    UINT flags = 0;
    tree.HitTest(POINT{x, (cell.top + cell.bottom) / 2}, &flags);
    if (flags == TVHT_ONITEMBUTTON) {
      // The scan stops at the button's leftmost pixel; three more to the right puts the click well
      // inside it.
      button = QPoint(x + 3, (cell.top + cell.bottom) / 2) - View()->viewport()->geometry().topLeft();
      break;
    }
  }
  QTest::mouseClick(View()->viewport(), Qt::LeftButton, Qt::NoModifier, button);
  EXPECT_FALSE(tree.GetItemState(folder, TVIS_EXPANDED) & TVIS_EXPANDED);
  // The lists are locals, while the tree lives until the fixture ends, so they are detached first.
  tree.SetImageList(nullptr, LVSIL_SMALL);
  tree.SetImageList(nullptr, LVSIL_STATE);
  qelui::DeleteBitmap(rb);
  qelui::DeleteBitmap(bb);
}

TEST_F(TreeList, WindowProcedureMayKeepALeftPressFromTheRows) {
  const struct {
    bool keep;
    HTREEITEM selected;  // after a click on c
    bool expanded;       // folder after a click on its button
    size_t clicks;       // NM_CLICK heard by the parent
  } cases[] = {{false, c, false, 1}, {true, nullptr, true, 0}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.keep);
    // Puts selection and expansion back for each case; the first one leaves c selected and the
    // folder closed.
    tree.SelectItem(nullptr);
    tree.Expand(folder, TVE_EXPAND);
    host.Take();
    tree.keepPresses = k.keep;
    tree.presses = tree.releases = 0;
    ClickRow(c, 0);
    EXPECT_EQ(tree.presses, 1);
    EXPECT_EQ(tree.releases, 1) << "the release reaches the window either way";
    // Reduces the state to c or null, to compare with the table: selected when the press got
    // through, nothing when it was kept.
    EXPECT_EQ(tree.GetSelectedItem() != nullptr && tree.GetItemState(c, TVIS_SELECTED) ? c : nullptr, k.selected);
    // Read before the button is clicked, so that second click cannot add to the count.
    EXPECT_EQ(host.Take(NM_CLICK).size(), k.clicks);
    // The expand button: a kept press leaves the row open.
    RECT cell{};
    ASSERT_TRUE(tree.GetItemRect(folder, &cell, 0));
    for (int x = cell.left; x < cell.right; ++x) {
      UINT flags = 0;
      tree.HitTest(POINT{x, (cell.top + cell.bottom) / 2}, &flags);
      // Passes over the pixels left of the button and clicks once, just inside it.
      if (flags != TVHT_ONITEMBUTTON) continue;
      QTest::mouseClick(View()->viewport(), Qt::LeftButton, Qt::NoModifier,
                        QPoint(x + 3, (cell.top + cell.bottom) / 2) - View()->viewport()->geometry().topLeft());
      break;
    }
    EXPECT_EQ((tree.GetItemState(folder, TVIS_EXPANDED) & TVIS_EXPANDED) != 0, k.expanded);
  }
  // Another press after a kept one is the rows' again.
  tree.keepPresses = false;
  // A kept press must leave nothing behind that would swallow or misread the next one.
  ClickRow(b, 0);
  EXPECT_EQ(tree.GetSelectedItem(), b);
}

TEST_F(TreeList, HeaderReleaseIsToldToTheList) {
  QHeaderView* header = View()->header();
  // Ten pixels into the second section is away from the edge, so this is a click and not a resize.
  const QPoint at(header->sectionViewportPosition(1) + 10, header->height() / 2);
  QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, at);
  EXPECT_EQ(tree.headerReleased, 1);
  // The edge between two columns dragged wider: one more.
  const QPoint edge(header->sectionViewportPosition(1) - 1, header->height() / 2);
  const int before = View()->columnWidth(0);
  QTest::mousePress(header->viewport(), Qt::LeftButton, Qt::NoModifier, edge);
  // Built by hand so that the left button is marked as held during the move; the header needs that
  // to go on with the resize.
  QMouseEvent move(QEvent::MouseMove, QPointF(edge + QPoint(30, 0)),
                   header->viewport()->mapToGlobal(QPointF(edge + QPoint(30, 0))), Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
  QApplication::sendEvent(header->viewport(), &move);
  QTest::mouseRelease(header->viewport(), Qt::LeftButton, Qt::NoModifier, edge + QPoint(30, 0));
  EXPECT_GT(View()->columnWidth(0), before);
  // One for the click and one for the drag, however far the edge was moved.
  EXPECT_EQ(tree.headerReleased, 2);
  EXPECT_TRUE(host.Take(static_cast<int>(NM_RELEASEDCAPTURE)).empty()) << "the list's parent does not hear it";
}

TEST_F(TreeList, DropDownListEditsACellWithItsTexts) {
  tree.SetItemText(a, "Normal", 2);
  // Applies to the Date cell of this row; its Size cell keeps the ordinary edit mode.
  ASSERT_TRUE(tree.SetEditMode(a, OXET_COMBO, {"Low", "Normal", "High", "Higher", "Highest", "Top", "Max"}, 2));
  EXPECT_EQ(tree.GetEditMode(a, 2), OXET_COMBO);
  EXPECT_EQ(tree.GetEditMode(a, 1), OXET_EDIT);
  // A larger font than the default shows that the drop-down takes its font from the view.
  QFont big = View()->font();
  big.setPointSize(big.pointSize() + 3);
  View()->setFont(big);
  // The cases run in order, each starting from the text the last one left. Normal goes down to
  // High; High goes down to Higher but Escape drops it; High goes up twice, past Normal, to Low.
  struct Case {
    std::vector<int> keys;  // pressed in the list after it opened
    const char* cell;       // the cell's text after
  } cases[] = {
      {{Qt::Key_Down, Qt::Key_Return}, "High"},
      {{Qt::Key_Down, Qt::Key_Escape}, "High"},  // dropped
      {{Qt::Key_Up, Qt::Key_Up, Qt::Key_Return}, "Low"},
  };
  for (const Case& k : cases) {
    tree.reflected.clear();
    // Null does not mean failure here: a drop-down is not a CEdit, so it has to be fetched with
    // GetEditWindow.
    EXPECT_EQ(tree.EditLabel(a, 2), nullptr) << "no edit control: a list";
    CWnd* list = tree.GetEditWindow();
    ASSERT_NE(list, nullptr);
    auto* combo = qobject_cast<QComboBox*>(list->GetWidget());
    ASSERT_NE(combo, nullptr);
    // Seven texts but five rows at a time, so the rest are reached by scrolling.
    EXPECT_EQ(combo->maxVisibleItems(), 5);
    EXPECT_EQ(combo->font().pointSize(), big.pointSize());
    EXPECT_EQ(combo->count(), 7);
    EXPECT_EQ(combo->currentText().toStdString(), static_cast<LPCTSTR>(tree.GetItemText(a, 2)));
    for (int key : k.keys) QTest::keyClick(combo, static_cast<Qt::Key>(key));
    qeluitest::Pump();
    EXPECT_EQ(tree.GetEditWindow(), nullptr);
    // Escape ends the edit with a notification too, so the count is one in each case.
    EXPECT_EQ(tree.reflected.size(), 1u) << "one end of the edit";
    EXPECT_STREQ(static_cast<LPCTSTR>(tree.GetItemText(a, 2)), k.cell);
  }
  // Picking a row of the opened list ends the edit with it.
  tree.EditLabel(a, 2);
  auto* combo = qobject_cast<QComboBox*>(tree.GetEditWindow()->GetWidget());
  ASSERT_NE(combo, nullptr);
  // Setting the index in code does not emit activated, which Qt keeps for the user's choice, so
  // the signal is sent by hand.
  combo->setCurrentIndex(3);
  emit combo->activated(3);
  qeluitest::Pump();
  EXPECT_EQ(tree.GetEditWindow(), nullptr);
  EXPECT_STREQ(static_cast<LPCTSTR>(tree.GetItemText(a, 2)), "Higher");
  // A cell right of the visible area scrolls into view before its list
  // opens over it.
  tree.SetColumnWidth(0, 900);
  View()->horizontalScrollBar()->setValue(0);
  RECT cell{};
  ASSERT_TRUE(tree.GetItemRect(a, &cell, 2));
  // Makes sure the cell really starts out of sight; otherwise the scrolling would not be tested.
  ASSERT_GT(cell.left, View()->viewport()->width());
  tree.EditLabel(a, 2);
  ASSERT_NE(tree.GetEditWindow(), nullptr);
  const QRect at = tree.GetEditWindow()->GetWidget()->geometry();
  EXPECT_GE(at.left(), 0);
  EXPECT_LE(at.right(), View()->width());
  // The rectangle is read again because scrolling moved the cell.
  ASSERT_TRUE(tree.GetItemRect(a, &cell, 2));
  EXPECT_EQ(at.left(), cell.left) << "over the cell";
  tree.EndEditLabelNow(TRUE);
}

// While the list paints, its parent hears NM_CUSTOMDRAW stage by stage and
// its answers change the cells: a text colour, a background, a row drawn
// as not selected, a cell not drawn at all.
TEST(TreeListCustomDraw, TheParentsAnswersColourAndSkipCells) {
  // No fixture is used here, so the test kit is started by the test itself.
  qeluitest::Init();
  struct Parent : CWnd {
    std::vector<NMLVCUSTOMDRAW> heard;
    // Each switch opens one more stage: items asks for the rows, and cells, which works only with
    // items on, asks for the cells of each row.
    bool items = false, cells = false, unselectRows = false;
    BOOL OnNotify(WPARAM, LPARAM lp, LRESULT* result) override {
      auto* hdr = reinterpret_cast<NMHDR*>(lp);
      if (hdr->code != static_cast<UINT>(NM_CUSTOMDRAW)) return FALSE;
      auto* cd = reinterpret_cast<NMLVCUSTOMDRAW*>(lp);
      // Copied before the answers change the structure, so heard keeps what the control sent.
      heard.push_back(*cd);
      *result = CDRF_DODEFAULT;
      if (cd->nmcd.dwDrawStage == CDDS_PREPAINT && items) *result = CDRF_NOTIFYITEMDRAW;
      if (cd->nmcd.dwDrawStage == CDDS_ITEMPREPAINT) {
        // The answer goes back through the structure itself: clearing the bit changes how the row
        // is drawn, not whether it is selected.
        if (unselectRows) cd->nmcd.uItemState &= ~static_cast<UINT>(CDIS_SELECTED);
        if (cells) *result = CDRF_NOTIFYSUBITEMDRAW;
      }
      // The stage of a cell is both bits together, so a test for CDDS_ITEMPREPAINT alone does not
      // match it.
      if (cd->nmcd.dwDrawStage == (CDDS_ITEMPREPAINT | CDDS_SUBITEM)) {
        if (cd->iSubItem == 1) cd->clrText = RGB(255, 0, 0);
        if (cd->iSubItem == 2) cd->clrTextBk = RGB(0, 200, 0);
        if (cd->iSubItem == 3) *result = CDRF_SKIPDEFAULT;
      }
      return TRUE;
    }
  } parent;
  ASSERT_TRUE(parent.CreateEx(0, "QelWindow", "", WS_POPUP | WS_VISIBLE, RECT{0, 0, 420, 200}, nullptr, 0));
  COXTreeCtrl tree;
  ASSERT_TRUE(tree.Create(WS_VISIBLE | LVS_REPORT, RECT{0, 0, 420, 200}, &parent, 9));
  for (int c = 0; c < 4; ++c) tree.InsertColumn(c, "col", LVCFMT_LEFT, 100);
  HTREEITEM rows[2];
  for (int r = 0; r < 2; ++r) {
    rows[r] = tree.InsertItem("name");
    // Data 70 and 71 differ from the indexes 0 and 1, so a mix-up of the two would show.
    tree.SetItemData(rows[r], 70 + r);
    for (int c = 1; c < 4; ++c) tree.SetItemText(rows[r], "WWWWW", c);
  }
  tree.SelectItem(rows[1]);
  QWidget* w = tree.GetWidget();
  // The colours found inside a cell of a row.
  auto colours = [&](HTREEITEM row, int column) {
    RECT r{};
    tree.GetItemRect(row, &r, column);
    // Each call paints the control anew, so the colours follow the parent's switches as they stand
    // at that moment.
    const QImage shot = w->grab().toImage();
    std::vector<QColor> out;
    // Stays two pixels inside the cell, so that borders and neighbours are not sampled.
    for (int y = r.top + 2; y < r.bottom - 2; ++y)
      for (int x = r.left + 2; x < r.right - 2 && x < shot.width(); ++x) out.push_back(shot.pixelColor(x, y));
    return out;
  };
  auto has = [](const std::vector<QColor>& cs, const std::function<bool(const QColor&)>& want) {
    return std::any_of(cs.begin(), cs.end(), want);
  };
  const QColor highlight = w->palette().color(QPalette::Active, QPalette::Highlight);
  auto isHighlight = [&](const QColor& c) {
    // Accepts the inactive shade as well, since the window may not be the active one during the
    // test.
    return c == highlight || c == w->palette().color(QPalette::Inactive, QPalette::Highlight);
  };
  // A range and not one exact red, as smoothed text edges blend with the background.
  auto isRed = [](const QColor& c) { return c.red() > 150 && c.green() < 100 && c.blue() < 100; };
  auto isGreen = [](const QColor& c) { return c == QColor(0, 200, 0); };
  auto isInk = [](const QColor& c) { return c.lightness() < 100; };

  // No answer: the stages stop at the paint.
  w->grab();
  ASSERT_FALSE(parent.heard.empty());
  // CDRF_DODEFAULT at the first stage means that no row or cell is announced.
  for (const NMLVCUSTOMDRAW& cd : parent.heard) EXPECT_EQ(cd.nmcd.dwDrawStage, static_cast<DWORD>(CDDS_PREPAINT));
  EXPECT_TRUE(has(colours(rows[0], 1), isInk));
  EXPECT_FALSE(has(colours(rows[0], 1), isRed));

  // Rows: each told with its list index, data and state.
  parent.items = true;
  parent.heard.clear();
  w->grab();
  std::vector<std::pair<DWORD_PTR, LPARAM>> items;
  UINT selectedState = 0;
  for (const NMLVCUSTOMDRAW& cd : parent.heard)
    if (cd.nmcd.dwDrawStage == CDDS_ITEMPREPAINT) {
      items.emplace_back(cd.nmcd.dwItemSpec, cd.nmcd.lItemlParam);
      if (cd.nmcd.dwItemSpec == 1) selectedState = cd.nmcd.uItemState;
    }
  // One paint announces each row once, from top to bottom, with its list index and its data.
  EXPECT_EQ(items, (std::vector<std::pair<DWORD_PTR, LPARAM>>{{0, 70}, {1, 71}}));
  EXPECT_TRUE(selectedState & CDIS_SELECTED);

  // Cells: red text, a green background, a cell left out.
  parent.cells = true;
  // Three separate paints, one for each cell read; row 0 is used because it has no selection
  // colour to confuse the checks.
  const auto text = colours(rows[0], 1), back = colours(rows[0], 2), skipped = colours(rows[0], 3);
  EXPECT_TRUE(has(text, isRed)) << "clrText";
  EXPECT_TRUE(has(back, isGreen)) << "clrTextBk";
  EXPECT_FALSE(has(skipped, isInk)) << "CDRF_SKIPDEFAULT: no text";

  // A selected row drawn as not selected.
  parent.cells = false;
  // Confirms that the highlight is there first, or its absence below would prove nothing.
  EXPECT_TRUE(has(colours(rows[1], 0), isHighlight));
  parent.unselectRows = true;
  EXPECT_FALSE(has(colours(rows[1], 0), isHighlight));
  // The change made at the row's stage holds for its other columns too.
  EXPECT_FALSE(has(colours(rows[1], 2), isHighlight));
  // The child window goes before its parent.
  tree.DestroyWindow();
  parent.DestroyWindow();
}
