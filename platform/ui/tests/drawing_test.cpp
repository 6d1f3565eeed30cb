// What the windows draw and where they put things, read from their
// pixels and geometry: list cells aligned as their columns say, grid lines,
// tree lines, the tree-list's last column, group box titles on the frame
// line, the property sheet's page frame, and a frame laying out its menu,
// toolbar, view and status bar at creation and after a resize.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QScrollBar>
#include <QTreeWidget>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "ui/afxwin.h"
#include "ui/testkit/uitest.h"

namespace {

// Two fixtures share the tests: Drawing loads this script and makes a fresh dialog 970 for each
// test, while FrameBars writes a script of its own to a temporary folder. The tests fill a
// control, grab its widget into an image and look for pixels that differ from a background pixel
// of the same image, or compare widget geometry. Trees 11 and 12 differ in TVS_HASLINES alone, so
// any difference in their lines comes from that style.
const char kScript[] = R"rc(
970 DIALOGEX 0, 0, 300, 200
STYLE DS_SETFONT | WS_POPUP | WS_CAPTION
CAPTION "Drawing"
FONT 8, "MS Shell Dlg"
BEGIN
    CONTROL         "", 10, "SysListView32", LVS_REPORT | WS_BORDER, 5, 5, 200, 60
    CONTROL         "", 11, "SysTreeView32", TVS_HASLINES | TVS_LINESATROOT | WS_BORDER, 5, 70, 90, 60
    CONTROL         "", 12, "SysTreeView32", TVS_LINESATROOT | WS_BORDER, 100, 70, 90, 60
    GROUPBOX        "Write mode", 13, 200, 70, 90, 50
    AUTOCHECKBOX    "Write", 14, 207, 82, 60, 10
    CONTROL         "", 15, "SysListView32", LVS_REPORT | WS_BORDER, 5, 135, 280, 50
END

971 DIALOGEX 0, 0, 200, 100
STYLE DS_SETFONT | WS_CHILD | WS_CAPTION | WS_DISABLED
CAPTION "Page"
FONT 8, "MS Shell Dlg"
BEGIN
    LTEXT           "Nothing here", -1, 10, 10, 80, 8
END
)rc";

class Host : public CDialog {
 public:
  Host() : CDialog(970) {}
};

// The tests index the image with widget coordinates, which holds while one widget pixel is one
// image pixel.
QImage Grab(QWidget* w) { return w->grab().toImage().convertToFormat(QImage::Format_RGB32); }

// The three channel differences are added up, so faint smoothing is not ink: on white, (235, 235,
// 235) gives 60 and does not count, (234, 235, 235) gives 61 and does.
bool Ink(QRgb px, QRgb background) {
  auto d = [](int a, int b) { return std::abs(a - b); };
  return d(qRed(px), qRed(background)) + d(qGreen(px), qGreen(background)) + d(qBlue(px), qBlue(background)) > 60;
}

// The mean x of the ink in a rectangle, relative to its left edge; -1 when
// there is none.
double InkCentre(const QImage& img, const QRect& r, QRgb background) {
  // Each ink pixel weighs the same however dark it is: ink at offsets 2, 3 and 7 gives 4. The
  // rectangle must lie inside the image.
  double sum = 0;
  int n = 0;
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x)
      if (Ink(img.pixel(x, y), background)) {
        sum += x - r.left();
        ++n;
      }
  // Offsets start at 0, so -1 cannot be mistaken for a real mean.
  return n ? sum / n : -1;
}

class Drawing : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    qeluitest::Init();
    qeluitest::UseScript(kScript);
  }
  void SetUp() override {
    ASSERT_TRUE(dlg.Create(970));
    // A scroll bar in a hidden dialog reports itself invisible whatever its state, so the
    // tree-list test needs the dialog shown.
    dlg.ShowWindow(SW_SHOW);
  }
  void TearDown() override { dlg.DestroyWindow(); }
  Host dlg;
};

TEST_F(Drawing, ListCellsFollowTheirColumnsAlignment) {
  auto* list = dynamic_cast<CListCtrl*>(dlg.GetDlgItem(10));
  ASSERT_NE(list, nullptr);
  list->InsertColumn(0, "Name", LVCFMT_LEFT, 90);
  list->InsertColumn(1, "Size", LVCFMT_RIGHT, 90);
  list->InsertColumn(2, "LBA", LVCFMT_CENTER, 90);
  // The same single digit goes in each cell, so the place of its ink depends on the column's
  // alignment and not on the text's length.
  list->InsertItem(0, "7");
  list->SetItemText(0, 1, "7");
  list->SetItemText(0, 2, "7");
  auto* view = static_cast<QTreeWidget*>(list->GetWidget());
  QImage img = Grab(view->viewport());
  // Only one row is filled, so the bottom right corner serves as plain background.
  QRgb bg = img.pixel(img.width() - 2, img.height() - 2);
  struct Row {
    int column;
    double lo, hi;  // where the text's ink lies, as a share of the cell's width
  } rows[] = {{0, 0.0, 0.35}, {1, 0.65, 1.0}, {2, 0.35, 0.65}};
  for (const Row& r : rows) {
    QRect cell = view->visualRect(view->model()->index(0, r.column));
    // The cell is trimmed by a pixel on each side to keep its edges out of the mean. In a cell 90
    // wide a mean of 45 gives a share of 0.5, inside the centred band.
    double c = InkCentre(img, cell.adjusted(1, 1, -1, -1), bg);
    ASSERT_GE(c, 0) << "no text in column " << r.column;
    double share = c / cell.width();
    EXPECT_GE(share, r.lo) << "column " << r.column;
    EXPECT_LE(share, r.hi) << "column " << r.column;
  }
  // A column inserted before the others moves their formats with them.
  list->InsertColumn(0, "First", LVCFMT_LEFT, 60);
  // Position 2 held the centred "LBA" before the insertion and holds "Size" now. Formats kept by
  // position would put the ink near 0.5 and fail the 0.65 below; a missing text gives a negative
  // share and fails too.
  list->SetItemText(0, 2, "7");
  img = Grab(view->viewport());
  QRect size = view->visualRect(view->model()->index(0, 2));
  EXPECT_GE(InkCentre(img, size.adjusted(1, 1, -1, -1), bg) / size.width(), 0.65) << "Size stays right-aligned";
}

TEST_F(Drawing, GridLinesOnlyWithTheExtendedStyle) {
  auto* list = dynamic_cast<CListCtrl*>(dlg.GetDlgItem(15));
  ASSERT_NE(list, nullptr);
  list->InsertColumn(0, "Name", LVCFMT_LEFT, 100);
  list->InsertColumn(1, "Size", LVCFMT_RIGHT, 100);
  // Empty texts leave a grid line as the only ink to expect along the row's bottom.
  list->InsertItem(0, "");
  list->InsertItem(1, "");
  auto* view = static_cast<QTreeWidget*>(list->GetWidget());
  QRect first = view->visualRect(view->model()->index(0, 0));
  // Grabs afresh on each call, so the same measure serves before and after the style changes, but
  // the row's rectangle is the one read earlier.
  auto lineInk = [&] {
    QImage img = Grab(view->viewport());
    QRgb bg = img.pixel(img.width() - 2, img.height() - 2);
    int n = 0;
    // Samples the cell's lowest pixel row, short of both ends. A rectangle 100 wide gives 95
    // samples over a divisor of 96, so an unbroken line scores 98 rather than 100.
    for (int x = first.left() + 2; x < first.right() - 2; ++x) n += Ink(img.pixel(x, first.bottom()), bg) ? 1 : 0;
    return n * 100 / std::max(1, first.width() - 4);
  };
  EXPECT_LT(lineInk(), 10) << "no lines without LVS_EX_GRIDLINES";
  list->SetExtendedStyle(list->GetExtendedStyle() | LVS_EX_GRIDLINES);
  EXPECT_GT(lineInk(), 90) << "a line under each row";
}

TEST_F(Drawing, TreeLinesWithTvsHasLines) {
  auto fill = [&](int id) {
    auto* tree = dynamic_cast<CTreeCtrl*>(dlg.GetDlgItem(id));
    HTREEITEM root = tree->InsertItem("Disc");
    tree->InsertItem("One", root);
    tree->InsertItem("Two", root);
    tree->InsertItem("Other");
    // The root must be open, or the child row measured below has no rectangle.
    tree->Expand(root, TVE_EXPAND);
    return static_cast<QTreeWidget*>(tree->GetWidget());
  };
  // Ink in the indentation left of the children, where the lines run.
  auto branchInk = [](QTreeWidget* view) {
    QImage img = Grab(view->viewport());
    QRgb bg = img.pixel(img.width() - 2, img.height() - 2);
    // The first child has no children, so no expand sign adds ink to its row and the tree without
    // lines can be held to exactly 0.
    QTreeWidgetItem* child = view->topLevelItem(0)->child(0);
    QRect row = view->visualItemRect(child);
    int n = 0;
    for (int y = row.top(); y <= row.bottom(); ++y)
      for (int x = 0; x < row.left(); ++x) n += Ink(img.pixel(x, y), bg) ? 1 : 0;
    return n;
  };
  EXPECT_GT(branchInk(fill(11)), 5) << "TVS_HASLINES draws the lines";
  EXPECT_EQ(branchInk(fill(12)), 0) << "without it there are none";
}

TEST_F(Drawing, TreeListLastColumnStretchesAndLongItemsScroll) {
  RECT r{5, 5, 205, 105};
  COXTreeCtrl tree;
  ASSERT_TRUE(tree.Create(WS_CHILD | WS_VISIBLE | WS_BORDER, r, &dlg, 20));
  auto* view = static_cast<QTreeWidget*>(tree.GetWidget());
  tree.InsertColumn(0, "Name", LVCFMT_LEFT, 80);
  tree.InsertColumn(1, "Size", LVCFMT_RIGHT, 40);
  tree.InsertItem("short");
  // Lets pending layout work run before the widths are read.
  QApplication::processEvents();
  EXPECT_EQ(view->columnWidth(0) + view->columnWidth(1), view->viewport()->width()) << "the last column takes the rest";
  EXPECT_FALSE(view->horizontalScrollBar()->isVisible());
  HTREEITEM item = tree.InsertItem("x");
  std::string longText(120, 'W');
  tree.SetItemText(item, longText.c_str(), 1);
  QApplication::processEvents();
  QFontMetrics fm(view->font());
  EXPECT_GE(view->columnWidth(1), fm.horizontalAdvance(QString::fromStdString(longText))) << "the long item is whole";
  EXPECT_GT(view->horizontalScrollBar()->maximum(), 0) << "and the view scrolls to it";
  tree.DestroyWindow();
}

TEST_F(Drawing, GroupBoxTitleSitsOnTheFrameLine) {
  QWidget* box = dlg.GetDlgItem(13)->GetWidget();
  QImage img = Grab(box);
  // The check box spans 12 to 22 of the group box's 50 dialog units of height, so the centre, at
  // 25, is clear of it.
  QRgb bg = img.pixel(img.width() / 2, img.height() / 2);
  // The top line, read at the right where no title is.
  int line = -1;
  for (int y = 0; y < img.height() && line < 0; ++y)
    if (Ink(img.pixel(img.width() - 4, y), bg)) line = y;
  QFontMetrics fm(box->font());
  ASSERT_GE(line, 0);
  EXPECT_LE(line, fm.height() / 2 + 1) << "the line runs through the title";
  // The title's ink lies above and below the line.
  bool above = false, below = false;
  for (int y = 0; y < fm.height(); ++y)
    for (int x = 6; x < std::min(img.width(), 60); ++x)
      if (Ink(img.pixel(x, y), bg) && y != line) (y < line ? above : below) = true;
  EXPECT_TRUE(above && below);
  // The first check box sits below the line, not on it.
  EXPECT_GT(dlg.GetDlgItem(14)->GetWidget()->y(), box->y() + line);
}

TEST_F(Drawing, SheetDrawsAFrameRoundThePage) {
  CPropertySheet sheet("Frame");
  CPropertyPage page(971);
  sheet.AddPage(&page);
  ASSERT_TRUE(sheet.Create(nullptr, WS_POPUP | WS_CAPTION));
  QWidget* w = sheet.GetWidget();
  QWidget* tabs = w->findChild<QWidget*>(QStringLiteral("sheetTabs"));
  ASSERT_NE(tabs, nullptr);
  QImage img = Grab(w);
  QRgb bg = img.pixel(2, img.height() / 2);
  QRect page_ = page.GetWidget()->geometry();
  // The share of ink down one pixel column beside the page, as a percentage. The image is of the
  // sheet, so the geometries used here must be relative to the sheet's widget.
  auto column = [&](int x) {
    int n = 0;
    for (int y = page_.top() + 2; y < page_.bottom() - 2; ++y) n += Ink(img.pixel(x, y), bg) ? 1 : 0;
    return n * 100 / std::max(1, page_.height() - 4);
  };
  auto row = [&](int y) {
    int n = 0;
    for (int x = page_.left() + 2; x < page_.right() - 2; ++x) n += Ink(img.pixel(x, y), bg) ? 1 : 0;
    return n * 100 / std::max(1, page_.width() - 4);
  };
  // The edge may be drawn on the last pixel or the one before it, so the better of the two counts.
  EXPECT_GT(std::max(column(tabs->geometry().right()), column(tabs->geometry().right() - 1)), 90) << "right edge";
  EXPECT_GT(std::max(row(tabs->geometry().bottom()), row(tabs->geometry().bottom() - 1)), 90) << "bottom edge";
  sheet.DestroyWindow();
}

// A frame with its menu, toolbar, view and status bar.
class FrameBars : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    qeluitest::Init();
    // mkdtemp writes the final name into this array, so it must be writable.
    char d[] = "/tmp/qelframe-XXXXXX";
    ASSERT_NE(mkdtemp(d), nullptr);
    dir = d;
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before it is loaded.
    std::ofstream(dir + "/test1033.rc") << R"rc(
128 MENU
BEGIN
    POPUP "&File"
    BEGIN
        MENUITEM "&New", 57600
    END
END

STRINGTABLE
BEGIN
    128 "Disc project"
    59142 "CAP"
    59143 "NUM"
END

128 TOOLBAR 16, 15
BEGIN
    BUTTON      57600
    SEPARATOR
    BUTTON      57601
END

128 BITMAP "bar.png"

129 DIALOGEX 0, 0, 300, 20
STYLE DS_SETFONT | WS_CHILD
FONT 8, "MS Shell Dlg"
BEGIN
    PUSHBUTTON      "&New", 57600, 4, 3, 50, 14
END
)rc";
    // Two button images of 16 by 15 side by side, one for each BUTTON; the separator has none.
    QImage strip(32, 15, QImage::Format_RGB32);
    strip.fill(QColor(255, 0, 255));
    for (int x = 2; x < 30; ++x) strip.setPixel(x, 7, qRgb(0, 128, 0));
    ASSERT_TRUE(strip.save(QString::fromStdString(dir + "/bar.png")));
    std::string err;
    HINSTANCE h = qelui::RcLoadModule(dir + "/test1033.rc", &err);
    ASSERT_NE(h, nullptr) << err;
    qelui::RcSetCurrentModule(h);
  }
  static void TearDownTestSuite() {
    // With an error code, a failed removal does not throw.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  // Static because the suite's set-up fills it before any test object exists.
  static std::string dir;
};
std::string FrameBars::dir;

class Blue : public CView {
 public:
  std::vector<UINT> commands;
  // Records each command and reports it as handled.
  BOOL OnCmdMsg(UINT id) override {
    commands.push_back(id);
    return TRUE;
  }
  void OnDraw(CDC* dc) override {
    RECT r;
    GetClientRect(&r);
    dc->FillSolidRect(&r, RGB(0, 0, 255));
  }
};

TEST_F(FrameBars, BarsKeepToTheEdgesAndTheViewTakesTheRest) {
  CFrameWnd frame;
  ASSERT_TRUE(frame.LoadFrame(128));
  CDocument doc;
  Blue view;
  ASSERT_TRUE(view.Create(&frame, &doc));
  CToolBar bar;
  ASSERT_TRUE(bar.CreateEx(&frame));
  ASSERT_TRUE(bar.LoadToolBar(128));
  CDialogBar pane;
  ASSERT_TRUE(pane.Create(&frame, 129, WS_CHILD | WS_VISIBLE | CBRS_TOP, 0xE805));
  // The 20 is the height of template 129 in dialog units and must change with it.
  const int paneHeight = qelui::DluToPixelsY(20);
  CStatusBar status;
  ASSERT_TRUE(status.Create(&frame));
  // The first pane is a separator with no string of its own; the other two take "CAP" and "NUM"
  // from the string table.
  const UINT indicators[] = {ID_SEPARATOR, 59142, 59143};
  ASSERT_TRUE(status.SetIndicators(indicators, 3));
  status.SetPaneText(0, "Ready");
  frame.ShowWindow(SW_SHOW);
  QWidget* client = frame.ClientWidget();
  // Reads the geometry anew on each call. QRect::bottom() is the last row inside, so neighbours
  // touch at bottom() + 1: a bar at 0 that is 26 high has bottom 25, and the next starts at 26.
  auto check = [&](const char* when) {
    QRect t = bar.GetWidget()->geometry(), v = view.GetWidget()->geometry(), s = status.GetWidget()->geometry(),
          d = pane.GetWidget()->geometry();
    EXPECT_EQ(t.top(), 0) << when;
    EXPECT_EQ(t.width(), client->width()) << when;
    EXPECT_LT(t.height(), client->height() / 3) << when << ": the toolbar keeps its own height";
    EXPECT_EQ(d.top(), t.bottom() + 1) << when << ": the dialog bar comes next";
    EXPECT_EQ(d.height(), paneHeight) << when << ": as high as its template";
    EXPECT_EQ(v.top(), d.bottom() + 1) << when << ": the view starts below the bars";
    EXPECT_EQ(v.bottom() + 1, s.top()) << when << ": and ends above the status bar";
    EXPECT_EQ(s.bottom(), client->height() - 1) << when;
    EXPECT_EQ(v.width(), client->width()) << when;
    // The view's own pixels show where it is: blue in its middle.
    QImage img = Grab(frame.GetWidget());
    // The view's centre is in client coordinates, but the image is of the whole frame with its
    // menu, so the point is mapped first.
    QPoint mid = client->mapTo(frame.GetWidget(), v.center());
    // The mask drops alpha. Qt keeps blue in the low byte, whereas the RGB(0, 0, 255) used for
    // drawing keeps it in the high one.
    EXPECT_EQ(img.pixel(mid) & 0xFFFFFF, 0x0000FFu) << when;
  };
  check("at creation");
  qelui::SnapshotIfAsked(frame.m_hWnd, "frame-bars");
  // No events are pumped before the next check, so the layout has to follow from the resize
  // itself.
  frame.GetWidget()->resize(700, 460);
  check("after a resize");
  EXPECT_STREQ(static_cast<LPCTSTR>(status.GetPaneText(0)), "Ready");
  EXPECT_STREQ(static_cast<LPCTSTR>(status.GetPaneText(2)), "NUM");
  int edges[3] = {};
  ASSERT_EQ(status.GetParts(3, edges), 3);
  // -1 stands for a last pane that runs to the bar's right end.
  EXPECT_EQ(edges[2], -1);
  // At 700 wide, this leaves the two indicator panes less than 200 together.
  EXPECT_GT(edges[0], 500) << "the separator pane takes the width the others leave";
  // A button of the dialog bar is a command of the frame, routed to the view.
  qeluitest::Click(&pane, 57600);
  // Comparing the whole list also shows that the click arrived only once.
  EXPECT_EQ(view.commands, std::vector<UINT>{57600});
  qelui::SnapshotIfAsked(frame.m_hWnd, "frame-bars-resized");
  // The view, bars and document were declared after the frame and are destructed before it, so the
  // window is taken down while they all still exist.
  frame.DestroyWindow();
}

}  // namespace
