// The tree-list windows that show a layout model and its priority list,
// offscreen.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>

#include "core/utilities.h"
#include "layout/layout_edit.h"
#include "layout/layout_tree_view.h"
#include "layout/priority_list.h"
#include "layout_test_support.h"
#include "qeltest/temp_folder.h"
#include "ui/gdi.h"
#include "ui/testkit/frame_driver.h"
#include "ui/testkit/uitest.h"
#include "ui/testkit/views_driver.h"

namespace {

using qeluitest::Snap;

// Keeps a popup host window, the two tree-list windows and the models they show. The views are
// attached to models owned by the same fixture, so each test has to create its window on the host
// first and attach it afterwards.
class LayoutViewTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    qeluitest::Init();
    layouttest::UseResources();
  }
  void SetUp() override {
    ASSERT_TRUE(host.CreateEx(0, "QelWindow", "", WS_POPUP | WS_VISIBLE, RECT{0, 0, 900, 300}, nullptr, 0));
  }
  // The views let go of their models before the host window is destroyed and the records are
  // freed. In another order a view could still reach a record that is gone while its window
  // closes.
  void TearDown() override {
    tree.Attach(nullptr);
    list.Attach(nullptr);
    host.DestroyWindow();
    model.FreeRecords(model.FirstChild(0));
  }
  CWnd host;
  CLayoutView tree, list;
  CLayoutModel model;
  CPriorityListModel priorities;
};

}  // namespace

TEST_F(LayoutViewTest, TreeAndListFollowTheModel) {
  qeltest::TempFolder dir;
  std::string src = dir / "src";
  ::mkdir(src.c_str(), 0755);
  ::mkdir((src + "/folder").c_str(), 0755);
  std::ofstream(src + "/readme.txt") << "hello";
  std::ofstream(src + "/folder/inner.bin") << std::string(3000, 'x');
  LayoutRowId track = layouttest::MakeDataLayout(model);
  priorities.Reset();
  // The editor gets the priority list as well, so loading a file through it also makes that file's
  // row in the list. The drag test below passes nullptr and gets layout rows alone.
  CLayoutEditor rows(model, &priorities);
  // Priority 7 is an arbitrary mark that has to turn up again in column 4 of the file's row.
  layouttest::AddFolder(model, track, src, 7, &rows);
  model.ExpandBranch(model.nodeSlots[0], TRUE);

  ASSERT_TRUE(tree.Create(WS_CHILD | WS_VISIBLE, RECT{0, 0, 900, 300}, &host, 7170));
  AddLayoutTreeColumns(tree);
  tree.Attach(&model);
  EXPECT_EQ(tree.GetCount(), model.RowCount());
  LayoutRowId inner = layouttest::FindByName(model, track, "inner.bin");
  HTREEITEM item = tree.ItemOf(inner);
  ASSERT_NE(item, nullptr);
  // Every cell of a file row is shown; its source path is the disk path.
  EXPECT_STREQ(tree.GetItemText(item, 0), "inner.bin");
  EXPECT_STREQ(tree.GetItemText(item, 1), CdxGetSizeDescription(3000, TRUE));
  EXPECT_STREQ(tree.GetItemText(item, 2),
               FormatLayoutDate(model.GetItemDate(&model.Record(inner)->Data->LastWriteTime)));
  EXPECT_STREQ(tree.GetItemText(item, 3), "A");
  EXPECT_STREQ(tree.GetItemText(item, 4), "7");
  EXPECT_EQ(std::string(tree.GetItemText(item, 5)), src + "/folder/inner.bin");
  HTREEITEM folderItem = tree.GetParentItem(item);
  EXPECT_EQ(std::string(tree.GetItemText(folderItem, 5)), src + "/folder");
  EXPECT_STREQ(tree.GetItemText(folderItem, 3), "D");
  EXPECT_NE(CString(tree.GetItemText(folderItem, 2)), CString());
  // Maps item to row in the parent direction, after ItemOf above mapped row to item; both must
  // agree with the model's own tree.
  EXPECT_EQ(tree.RowOf(tree.GetParentItem(item)), model.Parent(inner));
  Snap(&tree, "layout-tree");

  // Changes of the model reach the window.
  model.SetText(inner, 1, "3 KB");
  EXPECT_STREQ(tree.GetItemText(item, 1), "3 KB");
  // Inserted with a null record, so the window has to cope with a row that has nothing but its
  // text.
  LayoutRowId added = model.InsertRow(track, kInsertFirst, "first.txt", -1, -1, nullptr);
  EXPECT_EQ(tree.GetChildItem(tree.ItemOf(track)), tree.ItemOf(added));
  LayoutRowId folder = model.Parent(inner);
  // The model knows the priority list only through this callback. Without it, deleting files would
  // leave their rows in the list and the count below would not drop.
  model.priorityRowDeleted = [this](LayoutRowId r) { priorities.RemoveRow(r); };
  const DWORD listed = priorities.Rows().RowCount();
  // The folder holds one file, inner.bin, so exactly one priority row goes. The folder's own
  // layout row is removed by the separate DeleteRow that follows, and only then are the window's
  // items compared with the model.
  model.DeleteItemTree(folder, TRUE);
  EXPECT_EQ(priorities.Rows().RowCount(), listed - 1);
  model.DeleteRow(folder);
  EXPECT_EQ(tree.ItemOf(inner), nullptr);
  EXPECT_EQ(tree.GetCount(), model.RowCount());

  ASSERT_TRUE(list.Create(WS_CHILD | WS_VISIBLE, RECT{0, 0, 700, 200}, &host, 7171));
  AddPriorityListColumns(list);
  // Attached after the deletions, so the list window must build itself from the model's present
  // state and not from change notices.
  list.Attach(&priorities.Rows());
  EXPECT_EQ(list.GetCount(), priorities.Rows().RowCount());
  priorities.Rows().ExpandBranch(priorities.Root(), TRUE);
  Snap(&list, "layout-priority-list");
}

TEST_F(LayoutViewTest, DraggedRowFollowsTheCursorWithTheDropRule) {
  qeltest::TempFolder dir;
  std::string src = dir / "src";
  ::mkdir(src.c_str(), 0755);
  ::mkdir((src + "/box").c_str(), 0755);
  // The numbers start at 100 so that all names have three digits and sort by name in the order
  // they were made: box, file100.txt, file101.txt and so on. Forty rows are also more than a
  // window 200 pixels high can show, which the scrolling below needs.
  for (int i = 0; i < 40; ++i) std::ofstream(src + "/file" + std::to_string(100 + i) + ".txt") << i;
  LayoutRowId track = layouttest::MakeDataLayout(model);
  CLayoutEditor rows(model, nullptr);
  layouttest::AddFolder(model, track, src, 0, &rows);
  model.ExpandBranch(model.nodeSlots[0], TRUE);
  ASSERT_TRUE(tree.Create(WS_CHILD | WS_VISIBLE, RECT{0, 0, 600, 200}, &host, 7170));
  AddLayoutTreeColumns(tree);
  tree.Attach(&model);
  // Gives a point inside the row as it is placed at the moment of the call. After scrolling it has
  // to be asked again, since an older point then lies on another row.
  auto pointOf = [this](LayoutRowId row) {
    RECT r{};
    tree.GetItemRect(tree.ItemOf(row), &r, 0);
    return POINT{r.left + 40, (r.top + r.bottom) / 2};
  };

  // Structural rows are not dragged.
  tree.SelectItem(tree.ItemOf(track));
  EXPECT_FALSE(tree.BeginRowDrag(pointOf(track)));
  const LayoutRowId box = layouttest::FindByName(model, track, "box");
  const LayoutRowId first = layouttest::FindByName(model, track, "file100.txt");
  const LayoutRowId second = layouttest::FindByName(model, track, "file101.txt");
  tree.SelectItem(tree.ItemOf(second));
  ASSERT_TRUE(tree.BeginRowDrag(pointOf(second)));

  // The cases run in order within one drag and build on each other: the third expects the target
  // that the second one left behind. The points are all taken before the first tick, while nothing
  // has scrolled.
  struct Case {
    POINT at;
    LayoutRowId target;
    UINT cursor;
  } cases[] = {
      {pointOf(box), box, 0},                                 // a file onto a folder
      {pointOf(first), first, CLayoutView::kRefusedCursor},   // onto another file
      {POINT{700, 100}, first, CLayoutView::kRefusedCursor},  // outside: the target stays
      {pointOf(box), box, 0},
  };
  for (const Case& c : cases) {
    tree.DragTick(c.at);
    EXPECT_EQ(tree.DropTarget(), c.target) << c.at.x << "," << c.at.y;
    EXPECT_EQ(tree.DragCursor(), c.cursor) << c.at.x << "," << c.at.y;
  }
  // After the last case the folder is the target again, so it must be the row that carries the
  // highlight.
  EXPECT_EQ(tree.GetItemState(tree.ItemOf(box), TVIS_DROPHILITED), static_cast<UINT>(TVIS_DROPHILITED));
  Snap(&tree, "layout-tree-drag");

  // Near the bottom edge the list scrolls one line every 6th tick.
  RECT area{};
  tree.GetClientRect(&area);
  const int top = tree.GetTopIndex();
  const DWORD ticks = tree.DragTicks();
  for (int i = 0; i < 12; ++i) tree.DragTick(POINT{100, area.bottom - 10});
  // Counts the multiples of 6 passed by the tick counter, which the cases above have already moved
  // on. With a counter of 4 this is 16 / 6 - 4 / 6 = 2 - 0 = 2 lines; twelve ticks give 2 from
  // whichever count they start.
  const int scrolled = static_cast<int>((ticks + 12) / 6 - ticks / 6);
  EXPECT_EQ(tree.GetTopIndex(), top + scrolled);
  // The same number of ticks near the top edge has to move the list back up; how far is left open,
  // as only the direction is checked.
  for (int i = 0; i < 12; ++i) tree.DragTick(POINT{100, area.top + 25});
  EXPECT_LT(tree.GetTopIndex(), top + scrolled);

  // The refused cursor is the one the resources give; the arrow comes back
  // when the drag ends.
  ASSERT_NE(tree.CursorHandle(CLayoutView::kRefusedCursor), nullptr);
  EXPECT_NE(tree.CursorHandle(CLayoutView::kCopyCursor), nullptr);
  EXPECT_NE(tree.CursorHandle(CLayoutView::kMoveCursor), nullptr);
  // Leaves the window, returns to the folder and leaves again. The window has its own cursor just
  // while the drop is refused, and the last step puts it back so that Escape below has a cursor to
  // take away.
  tree.DragTick(POINT{700, 100});
  EXPECT_EQ(tree.DragCursor(), CLayoutView::kRefusedCursor);
  EXPECT_TRUE(qeluitest::HasOwnCursor(tree.m_hWnd));
  EXPECT_TRUE(qeluitest::ShowsCursor(tree.m_hWnd, tree.CursorHandle(CLayoutView::kRefusedCursor)));
  tree.DragTick(pointOf(box));
  EXPECT_FALSE(qeluitest::HasOwnCursor(tree.m_hWnd));
  tree.DragTick(POINT{700, 100});

  // Escape ends the drag and takes the highlight away.
  MSG esc{};
  esc.hwnd = tree.GetSafeHwnd();
  esc.message = WM_KEYDOWN;
  esc.wParam = VK_ESCAPE;
  // The key is handed straight to PreTranslateMessage, as no message loop runs here. TRUE means
  // the drag used the key up.
  EXPECT_TRUE(tree.PreTranslateMessage(&esc));
  EXPECT_FALSE(tree.IsDragging());
  EXPECT_EQ(tree.GetDropHilightItem(), nullptr);
  EXPECT_FALSE(qeluitest::HasOwnCursor(tree.m_hWnd));
}

// Fills the priority list with 30 files f0 to f29 numbered 0, 10, 20 up to 290. records[i] and
// rows[i] belong to the same file until a drop succeeds; a moved file then has a new row, and its
// record's PriorityRow is the one to use.
class PriorityViewTest : public LayoutViewTest {
 protected:
  void SetUp() override {
    LayoutViewTest::SetUp();
    priorities.Reset();
    for (int i = 0; i < 30; ++i) {
      auto* rec = new FSItemInfo;
      rec->Assign(("f" + std::to_string(i)).c_str(), 0x20, "\\", 0, "/src");
      rec->Data = new FSDataInfo;
      rec->Data->Priority = i * 10;
      records.push_back(rec);
      rows.push_back(priorities.AddFile(rec, "/src"));
    }
    priorities.Rows().ExpandBranch(priorities.Root(), TRUE);
    ASSERT_TRUE(view.Create(WS_CHILD | WS_VISIBLE, RECT{0, 0, 500, 200}, &host, 7171));
    AddPriorityListColumns(view);
    view.AttachList(&priorities);
  }
  // The fixture made these records itself and no layout row holds them, so the base class would
  // not free them. The view is detached first because its rows still refer to them.
  void TearDown() override {
    view.AttachList(nullptr);
    for (FSItemInfo* r : records) FreeItemRecords(r);
    LayoutViewTest::TearDown();
  }
  POINT PointOf(LayoutRowId row) {
    RECT r{};
    view.GetItemRect(view.ItemOf(row), &r, 0);
    return POINT{r.left + 40, (r.top + r.bottom) / 2};
  }
  // Reads the names from the list's model and not from the window, in sibling order below the
  // root. Fewer than n names come back when the list is shorter.
  std::vector<std::string> FirstNames(size_t n) {
    std::vector<std::string> out;
    const CLayoutModel& m = priorities.Rows();
    for (LayoutRowId r = m.FirstChild(priorities.Root()); r != 0 && out.size() < n; r = m.NextSibling(r)) {
      out.push_back(m.Text(r, 0).GetString());
    }
    return out;
  }
  // Starts a drag of `row` by the begin-drag notification's point.
  bool Drag(LayoutRowId row) {
    view.SelectItem(view.ItemOf(row));
    return view.BeginRowDrag(PointOf(row));
  }
  CPriorityView view;
  std::vector<FSItemInfo*> records;
  std::vector<LayoutRowId> rows;
};

TEST_F(PriorityViewTest, DroppedFileFollowsTheRowUnderTheCursorWithItsNumberPlusOne) {
  // Moves f0 onto f2, which has number 20. The file lands right behind f2 and takes 20 + 1 = 21,
  // which still sorts before f3 with 30, so no other number has to change.
  ASSERT_TRUE(Drag(rows[0]));
  view.DragMove(PointOf(rows[2]));
  EXPECT_EQ(view.DropTarget(), rows[2]);
  EXPECT_EQ(view.GetDropHilightItem(), view.ItemOf(rows[2]));
  Snap(&view, "priority-list-drag");
  ASSERT_TRUE(view.EndDrag());
  EXPECT_FALSE(view.IsDragging());
  EXPECT_EQ(FirstNames(4), (std::vector<std::string>{"f1", "f2", "f0", "f3"}));
  EXPECT_EQ(records[0]->Data->Priority, 21);
  // The moved file's new row is the caret and shows the number.
  EXPECT_EQ(view.CaretRow(), records[0]->Data->PriorityRow);
  EXPECT_STREQ(view.GetItemText(view.ItemOf(records[0]->Data->PriorityRow), 1), "21");
}

TEST_F(PriorityViewTest, RefusedDropsMoveNothing) {
  struct Case {
    const char* what;
    // A function and not a row id, so the target is looked up when its case runs.
    std::function<LayoutRowId()> target;
    bool imported;
  } cases[] = {
      {"onto itself", [&] { return rows[3]; }, false},
      {"onto the root mirror", [&] { return priorities.Root(); }, false},
      {"a file of an earlier session", [&] { return rows[5]; }, true},
  };
  for (const Case& c : cases) {
    // The same file is dragged in each case, and this address alone decides whether it counts as
    // imported from an earlier session. It is set every time so that no case inherits the value of
    // the one before.
    records[3]->Data->DiscAddress = c.imported ? 1234 : -1;
    const auto before = FirstNames(30);
    ASSERT_TRUE(Drag(rows[3])) << c.what;
    view.DragMove(PointOf(c.target()));
    EXPECT_FALSE(view.EndDrag()) << c.what;
    EXPECT_EQ(FirstNames(30), before) << c.what;
    // An unchanged row id shows that the file was not taken out and put back in the same place.
    EXPECT_EQ(records[3]->Data->PriorityRow, rows[3]) << c.what;
  }
}

TEST_F(PriorityViewTest, ListScrollsFasterTheFartherTheCursorIsBeyondTheEdge) {
  RECT area{};
  view.GetClientRect(&area);
  ASSERT_TRUE(Drag(rows[1]));
  // Inside the band nothing scrolls; 25 pixels beyond the bottom edge a line
  // every 5th tick, 130 pixels beyond it a line every tick.
  struct Case {
    int y, ticks, lines;
  } cases[] = {{area.bottom / 2, 12, 0}, {area.bottom + 25, 10, 2}, {area.bottom + 130, 4, 4}};
  // The tick counts are whole multiples of each pace, so the counter's state at the start does not
  // matter: any 10 ticks in a row pass two multiples of 5 and give 2 lines. The scroll position
  // carries over from case to case, hence the new top index each time.
  for (const Case& c : cases) {
    const int top = view.GetTopIndex();
    for (int i = 0; i < c.ticks; ++i) view.ListTick(POINT{60, c.y});
    EXPECT_EQ(view.GetTopIndex(), top + c.lines) << c.y;
  }
  // Within the last 10 pixels a line every 6th tick, and the row then under
  // the cursor becomes the drop target.
  const int top = view.GetTopIndex();
  for (int i = 0; i < 6; ++i) view.ListTick(POINT{60, area.bottom - 5});
  EXPECT_EQ(view.GetTopIndex(), top + 1);
  EXPECT_NE(view.DropTarget(), 0u);
  // The hit test is made after the scroll. A target kept from before it would be the row that has
  // moved up by one line.
  EXPECT_EQ(view.DropTarget(), view.RowOf(view.HitTest(POINT{60, area.bottom - 5})));
  // Esc cancels: nothing moves and the highlight goes.
  const auto before = FirstNames(30);
  MSG esc{};
  esc.hwnd = view.GetSafeHwnd();
  esc.message = WM_KEYDOWN;
  esc.wParam = VK_ESCAPE;
  EXPECT_TRUE(view.PreTranslateMessage(&esc));
  EXPECT_FALSE(view.IsDragging());
  EXPECT_EQ(view.GetDropHilightItem(), nullptr);
  EXPECT_EQ(FirstNames(30), before);
}
