// The layout page of a mastering project on rkw's real windows (offscreen):
// the layout pane made from its template, folders dragged with mouse events
// from the explorer's folder tree onto the layout tree, the capacity texts,
// the context menus' item states, deleting rows, the search and the explorer
// list's sizes and sort.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QUrl>
#include <QMouseEvent>
#include <QTest>
#include <QTreeWidget>
#include <QWidget>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ctime>
#include <set>
#include <sstream>
#include <string>

#include "core/tests/capture_log.h"
#include "devices/device_mgr.h"
#include "core/startup.h"
#include "qeltest/scoped_env.h"
#include "masteringviews/filter_dialog.h"
#include "masteringviews/layout_pane.h"
#include "masteringviews/layout_page.h"
#include "masteringviews/properties_seam.h"
#include "masteringviews/tests/mastering_fixture.h"
#include "qeltest/peer_tool.h"
#include "qeltest/temp_folder.h"
#include "shell/mivo_doc.h"
#include "shell/options.h"
#include "shell/pro_pages.h"
#include "shell/system_image_list.h"
#include "ui/imagelist.h"
#include "ui/testkit/uitest.h"
#include "ui/wnd.h"
#include "win32/resources.h"

namespace {

CString Str(UINT id) {
  CString s;
  s.LoadString(id);
  return s;
}

std::string FirstWord(const std::string& text) { return text.substr(0, text.find_first_of("\n ")); }

using masteringtest::SendMouse;
using masteringtest::WriteFile;

// A folder of a few levels with files of different sizes.
void MakeTree(const std::string& root) {
  for (const char* d : {"", "/docs", "/docs/old", "/pics", "/empty"}) std::filesystem::create_directories(root + d);
  WriteFile(root + "/readme.txt", "hello\n");
  WriteFile(root + "/docs/a.txt", std::string(5000, 'a'));
  WriteFile(root + "/docs/old/b.txt", std::string(70000, 'b'));
  WriteFile(root + "/pics/c.bin", std::string(1025, 'c'));
  WriteFile(root + "/pics/zero.bin", "");
}

class LayoutPaneTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    qeluitest::Init();
    qeluitest::UseProgramModule();
    static HINSTANCE texts = win32::LoadResourceModule(QEL_OUT_DIR "/rkw1033.rc");
    AfxSetResourceHandle(texts);
  }

  void SetUp() override {
    home = dir / "home";
    std::filesystem::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    setenv("QEL_REGISTRY_DIR", (dir / "registry").c_str(), 1);
    options.Confirmations = 0;
    qeluitest::TakeMessageBoxes();
  }

  void TearDown() override {
    pane.reset();
    if (host.m_hWnd != nullptr) host.DestroyWindow();
    unsetenv("XDG_DATA_HOME");
    unsetenv("QEL_REGISTRY_DIR");
  }

  // A CD project whose layout holds the folder `root`, made by MakeTree;
  // the folder's row.
  LayoutRowId OpenWithFolder(const std::string& root) {
    MakeTree(root);
    Open(FALSE);
    CLayoutModel& layout = *pane->Layout();
    pane->Adder().AddPaths({CString(root.c_str())}, layout.nodeSlots[0]);
    return layout.FindChildByText(layout.nodeSlots[2], std::filesystem::path(root).filename().c_str());
  }
  // A CD (or DVD) data project with the image recorder as its writer and
  // its layout pane shown at 1000 x 700.
  void Open(BOOL dvd) {
    doc.m_mediumKind = dvd ? 8 : 2;
    doc.m_targetIsDVD = dvd;
    doc.m_dvdJob = dvd;
    doc.m_cdCapacity = 360000;
    doc.m_dvdCapacity = 2295104;
    doc.m_closeCD = doc.m_closeDVD = TRUE;
    doc.m_fileSystem = 0x200 | 0x20000;
    doc.m_writerIndexes = {0};
    ASSERT_TRUE(host.CreateEx(0, "QelWindow", "", WS_POPUP | WS_VISIBLE, RECT{0, 0, 1000, 700}, nullptr, 0));
    pane = std::make_unique<CFSPane>(&host, &doc);
    pane->SetOptions(&options);
    ASSERT_TRUE(pane->Create(CFSPane::IDD, &host));
    pane->MoveWindow(0, 0, 1000, 700);
    pane->ShowWindow(SW_SHOW);
    qeluitest::Pump();
  }

  // Drags the folder tree's row of `folder` onto the layout tree with the
  // mouse: press on the row, move past the drag distance, move over the
  // layout tree, release there.
  void DragFolderOntoLayout(const std::string& folder) {
    ASSERT_NO_FATAL_FAILURE(masteringtest::DragFolderOntoLayout(pane.get(), folder));
    EXPECT_FALSE(pane->FolderTree().Dragging());
  }

  // Drags `data` from the desktop onto the layout tree: enter, move and
  // drop at `at` (viewport co-ordinates) as the desktop's file manager
  // sends them. Whether the drop was taken.
  bool DesktopDrop(const QMimeData& data, QPoint at) {
    auto* view = qobject_cast<QTreeWidget*>(qelui::Widget(pane->Tree().m_hWnd));
    QWidget* port = view->viewport();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(port, &enter);
    if (!enter.isAccepted()) return false;
    QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(port, &move);
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(port, &drop);
    qeluitest::Pump();
    return drop.isAccepted();
  }
  // The middle of a layout row in the tree's viewport; (-1, -1) when it
  // has no row on screen.
  QPoint PointOf(LayoutRowId row) {
    auto* view = qobject_cast<QTreeWidget*>(qelui::Widget(pane->Tree().m_hWnd));
    HTREEITEM item = pane->Tree().ItemOf(row);
    if (item == nullptr) return QPoint(-1, -1);
    pane->Tree().EnsureVisible(item);
    RECT r{};
    if (!pane->Tree().GetItemRect(item, &r, TRUE)) return QPoint(-1, -1);
    return view->viewport()->mapFrom(view, QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2));
  }
  static QMimeData* Files(const std::vector<std::string>& paths) {
    auto* data = new QMimeData;
    QList<QUrl> urls;
    for (const std::string& p : paths) urls.append(QUrl::fromLocalFile(QString::fromStdString(p)));
    data->setUrls(urls);
    return data;
  }

  qeltest::TempFolder dir{"layout-pane"};
  std::string home;
  COptions options;
  CMivoDoc doc;
  CWnd host;
  std::unique_ptr<CFSPane> pane;
};

// A generated folder dragged from the folder tree lands in the layout: the
// layout's counts and the status pane's counts text agree with find; a CD
// and a DVD project, each snapped.
TEST_F(LayoutPaneTest, FolderDraggedFromTheTreeIsAddedAndCounted) {
  struct Case {
    BOOL dvd;
    DWORD mode;
    const char* snapshot;
  };
  for (const Case& c : {Case{FALSE, LayoutMode::kData, "masteringlayout-cd"},
                        Case{TRUE, LayoutMode::kDataOther, "masteringlayout-dvd"}}) {
    SCOPED_TRACE(c.snapshot);
    TearDown();
    SetUp();
    const std::string gen = home + "/generated";
    MakeTree(gen);
    Open(c.dvd);
    DragFolderOntoLayout(gen);
    CLayoutModel& layout = *pane->Layout();
    EXPECT_EQ(layout.layoutMode, c.mode);
    const std::string files = qeltest::Shell("find " + qeltest::ShellQuote(gen) + " -type f | wc -l");
    const std::string folders = qeltest::Shell("find " + qeltest::ShellQuote(gen) + " -type d | wc -l");
    EXPECT_EQ(std::to_string(layout.totals.fileCount), FirstWord(files));
    EXPECT_EQ(std::to_string(layout.totals.folderCount), FirstWord(folders));
    ASSERT_FALSE(Str(4472).IsEmpty());
    CString counts;
    counts.Format(Str(4472), layout.totals.fileCount, layout.totals.folderCount);
    EXPECT_EQ(std::string(pane->StatusText(0).GetString()), std::string(counts.GetString()));
    EXPECT_EQ(pane->StatusText(2), Str(c.dvd ? 6034 : 4418));
    EXPECT_NE(layout.FindChildByText(layout.nodeSlots[2], "generated"), 0u);
    EXPECT_GT(pane->CapacityBar().GetPos(), -1);
    // The file list shows the folder the tree selected.
    EXPECT_EQ(pane->FileList().Folder(), gen);
    EXPECT_EQ(pane->FileList().GetItemCount(), 4);  // docs, empty, pics, readme.txt
    qeluitest::Snap(pane.get(), c.snapshot);
  }
}

// The folder tree shows the desktop's pictures: a disk for "/", the home
// folder's own picture, closed folders, and an open folder for the selected
// row; the tree draws them from the desktop's icon list.
TEST_F(LayoutPaneTest, FolderTreeShowsTheDesktopsFolderAndDrivePictures) {
  const std::string gen = home + "/generated";
  MakeTree(gen);
  Open(FALSE);
  CLeftExp& tree = pane->FolderTree();
  ASSERT_TRUE(tree.SelectPath(gen + "/docs"));
  qeluitest::Pump();
  CSystemImageList icons;
  const int disk = CSystemImageList::GetPlaceIcon(CSystemImageList::EPlace::kDisk);
  const int homeIcon = CSystemImageList::GetPlaceIcon(CSystemImageList::EPlace::kHome);
  const int closed = icons.GetFileIcon("docs", gen + "/docs", FALSE, TRUE, TRUE, nullptr, FALSE);
  const int open = icons.GetFileIcon("docs", gen + "/docs", TRUE, TRUE, TRUE, nullptr, FALSE);
  ASSERT_GE(disk, 0);
  EXPECT_NE(disk, homeIcon);
  EXPECT_NE(disk, closed);
  EXPECT_NE(closed, open);
  EXPECT_EQ(tree.GetImageList(TVSIL_NORMAL), CSystemImageList::DesktopIconList(TRUE));
  struct Row {
    std::string path;
    int image, selected;
  };
  const Row rows[] = {{"/", disk, disk},
                      {home, homeIcon, homeIcon},
                      {gen, closed, open},
                      {gen + "/docs", closed, open},
                      {gen + "/pics", closed, open}};
  auto* qtree = qobject_cast<QTreeWidget*>(qelui::Widget(tree.m_hWnd));
  ASSERT_NE(qtree, nullptr);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.path);
    HTREEITEM item = tree.FindPath(r.path);
    ASSERT_NE(item, nullptr);
    int image = -1, selected = -1;
    EXPECT_TRUE(tree.GetItemImage(item, image, selected));
    EXPECT_EQ(image, r.image);
    EXPECT_EQ(selected, r.selected);
  }
  // Drawn: the selected row's picture is the open folder of the desktop's list.
  QTreeWidgetItem* current = qtree->currentItem();
  ASSERT_NE(current, nullptr);
  const QImage shown =
      current->icon(0).pixmap(16, 16, QIcon::Selected).toImage().convertToFormat(QImage::Format_ARGB32);
  const QImage wanted =
      qelui::ImageOf(CSystemImageList::DesktopIconList(TRUE), open).toImage().convertToFormat(QImage::Format_ARGB32);
  EXPECT_FALSE(shown.isNull());
  EXPECT_EQ(shown, wanted);
  // The file list beside it draws its rows' pictures from the same list,
  // though it was set up before the desktop's list existed.
  EXPECT_EQ(pane->FileList().SendMessage(LVM_GETIMAGELIST, LVSIL_SMALL),
            reinterpret_cast<LRESULT>(CSystemImageList::DesktopIconList(TRUE)));
  qeluitest::Snap(pane.get(), "masteringlayout-foldertree");
}

// A drop outside the layout tree adds nothing.
TEST_F(LayoutPaneTest, DropOutsideTheLayoutTreeAddsNothing) {
  const std::string gen = home + "/generated";
  MakeTree(gen);
  Open(FALSE);
  RECT tree{};
  pane->FileList().GetWindowRect(&tree);
  pane->DropExplorerPaths({CString(gen.c_str())}, POINT{tree.left + 5, tree.top + 5});
  EXPECT_EQ(pane->Layout()->layoutMode, LayoutMode::kNone);
  EXPECT_EQ(pane->Layout()->totals.fileCount, 0u);
}

// Deleting rows keeps the layout's structure consistent.
// Files and folders dragged from the desktop's file manager (a list of file
// URLs) onto the layout tree: taken at the row under the drop, the disc row
// when none is; a drag of plain text is not taken.
TEST_F(LayoutPaneTest, FilesDroppedFromTheDesktopAreAdded) {
  const std::string gen = home + "/generated";
  MakeTree(gen);
  WriteFile(home + "/single.txt", "one");
  WriteFile(home + "/later.txt", "two");
  Open(FALSE);
  auto* view = qobject_cast<QTreeWidget*>(qelui::Widget(pane->Tree().m_hWnd));
  ASSERT_NE(view, nullptr);
  QWidget* port = view->viewport();
  auto drag = [&](const QMimeData& data, QPoint at) { return DesktopDrop(data, at); };
  QMimeData text;
  text.setText("not a file");
  EXPECT_FALSE(drag(text, QPoint(port->width() / 2, port->height() - 5)));
  // A folder and a file dropped below the rows: into the disc.
  QMimeData both;
  both.setUrls({QUrl::fromLocalFile(QString::fromStdString(gen)),
                QUrl::fromLocalFile(QString::fromStdString(home + "/single.txt"))});
  ASSERT_TRUE(drag(both, QPoint(port->width() / 2, port->height() - 5)));
  CLayoutModel& layout = *pane->Layout();
  EXPECT_EQ(layout.layoutMode, LayoutMode::kData);
  const LayoutRowId folder = layout.FindChildByText(layout.nodeSlots[2], "generated");
  EXPECT_NE(folder, 0u);
  EXPECT_NE(layout.FindChildByText(layout.nodeSlots[2], "single.txt"), 0u);
  EXPECT_EQ(layout.totals.fileCount, 6u);
  // A file dropped on the folder's row goes into the folder.
  const QPoint on = PointOf(folder);
  ASSERT_GE(on.y(), 0);
  QMimeData one;
  one.setUrls({QUrl::fromLocalFile(QString::fromStdString(home + "/later.txt"))});
  ASSERT_TRUE(drag(one, on));
  EXPECT_NE(layout.FindChildByText(folder, "later.txt"), 0u);
  EXPECT_EQ(layout.FindChildByText(layout.nodeSlots[2], "later.txt"), 0u);
}

// The filter the filter dialog hands over waits for a click on the layout
// tree: on a file row it is refused (event 6623) and keeps waiting; on the
// data track its source folder is added with only the files the rule
// wants, and its temporary file goes. Esc gives a waiting filter up, and an
// audio layout refuses it (event 6625); either way its file goes.
TEST_F(LayoutPaneTest, AppliedFilterIsDroppedWithAClickOnALayoutRow) {
  coretest::CaptureLog events;
  const std::string gen = home + "/generated";
  MakeTree(gen);
  WriteFile(home + "/single.txt", "one");
  doc.m_log = &events;
  Open(FALSE);
  CLayoutModel& layout = *pane->Layout();
  pane->Adder().AddPaths({CString((home + "/single.txt").c_str())}, layout.nodeSlots[0]);
  PendingFilterDrop() = SPendingFilterDrop{};
  // The user's filter: the files "*.txt" below the folder, applied.
  auto apply = [&] {
    CFSFilter dialog;
    dialog.SetOptions(&options);
    EXPECT_TRUE(dialog.Create(CFSFilter::IDD));
    dialog.ShowWindow(SW_SHOW);
    qeluitest::Type(&dialog, 6879, gen);
    qeluitest::Type(&dialog.m_sheet.m_page0, 6898, "*.txt");
    qeluitest::Click(&dialog, 6865);
    dialog.DestroyWindow();
    qeluitest::TakeMessageBoxes();
    EXPECT_TRUE(PendingFilterDrop().pending);
    return std::string(PendingFilterDrop().path.GetString());
  };
  auto* view = qobject_cast<QTreeWidget*>(qelui::Widget(pane->Tree().m_hWnd));
  ASSERT_NE(view, nullptr);
  auto click = [&](LayoutRowId row) {
    HTREEITEM item = pane->Tree().ItemOf(row);
    ASSERT_NE(item, nullptr);
    pane->Tree().EnsureVisible(item);
    RECT r{};
    ASSERT_TRUE(pane->Tree().GetItemRect(item, &r, TRUE));
    const QPoint at = view->viewport()->mapFrom(view, QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2));
    SendMouse(view->viewport(), QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    SendMouse(view->viewport(), QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
    qeluitest::Pump();
  };
  const std::string file = apply();
  ASSERT_TRUE(std::filesystem::exists(file));
  const LayoutRowId single = layout.FindChildByText(layout.nodeSlots[2], "single.txt");
  ASSERT_NE(single, 0u);
  events.ids.clear();
  click(single);
  EXPECT_EQ(events.ids, (std::vector<DWORD>{CFSPane::kTextFilterRow}));
  EXPECT_TRUE(PendingFilterDrop().pending);
  EXPECT_EQ(layout.totals.fileCount, 1u);
  events.ids.clear();
  click(layout.nodeSlots[2]);
  EXPECT_FALSE(PendingFilterDrop().pending);
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_NE(std::find(events.ids.begin(), events.ids.end(), 5071u), events.ids.end());
  const LayoutRowId added = layout.FindChildByText(layout.nodeSlots[2], "generated");
  ASSERT_NE(added, 0u);
  // readme.txt, docs/a.txt and docs/old/b.txt; not the pictures' files.
  EXPECT_EQ(layout.totals.fileCount, 4u);
  EXPECT_NE(layout.FindChildByText(added, "readme.txt"), 0u);
  const LayoutRowId pics = layout.FindChildByText(added, "pics");
  if (pics != 0) {
    EXPECT_EQ(layout.FindChildByText(pics, "c.bin"), 0u);
  }
  // Esc on the tree gives the next one up.
  const std::string second = apply();
  ASSERT_TRUE(std::filesystem::exists(second));
  QTest::keyClick(view, Qt::Key_Escape);
  qeluitest::Pump();
  EXPECT_FALSE(PendingFilterDrop().pending);
  EXPECT_FALSE(std::filesystem::exists(second));
  // An audio layout takes none.
  const std::string third = apply();
  doc.m_mediumKind = 3;
  events.ids.clear();
  click(layout.nodeSlots[2]);
  EXPECT_EQ(events.ids, (std::vector<DWORD>{CFSPane::kTextFilterAudio}));
  EXPECT_FALSE(PendingFilterDrop().pending);
  EXPECT_FALSE(std::filesystem::exists(third));
  EXPECT_EQ(layout.totals.fileCount, 4u);
  doc.m_log = nullptr;
}

// A native image dropped from the desktop onto the audio session of an
// audio layout: its audio tracks join the session's song.
TEST_F(LayoutPaneTest, ImageDroppedOnTheAudioSessionAddsItsTracks) {
  const std::string database = std::string(QEL_OUT_DIR) + "/qel.inf";
  if (!std::ifstream(database)) GTEST_SKIP() << "device database not built";
  qeltest::ScopedEnv names("QEL_OBJECT_NAMESPACE", "qeltest-panedrop-" + std::to_string(::getpid()) + "-");
  CdxSetDatabasePath(database.c_str());
  class Quiet : public CCdxLog {
   public:
    using CCdxLog::Event;
    void Event(SCdxEvent* e) override { delete e; }
  } quiet;
  BOOL ok = FALSE;
  auto devices = std::make_unique<CCdxDeviceMgr>(ok, 5000, &quiet, 0, 0);
  ASSERT_TRUE(ok);
  // A Nero image under the native image's name (read by its contents).
  const std::string image = home + "/tones.cdi";
  ASSERT_EQ(::symlink((std::string(QEL_TESTDATA_DIR) + "/libcdio/p1.nrg").c_str(), image.c_str()), 0);
  const std::string song = home + "/song.mp3";
  WriteFile(song, std::string(44100, 's'));
  Open(FALSE);
  doc.m_mediumKind = 7;  // decided by the first file
  pane->SetDevices(devices.get());
  CLayoutModel& layout = *pane->Layout();
  auto port = [&] { return qobject_cast<QTreeWidget*>(qelui::Widget(pane->Tree().m_hWnd))->viewport(); };
  std::unique_ptr<QMimeData> first(Files({song}));
  ASSERT_TRUE(DesktopDrop(*first, QPoint(port()->width() / 2, port()->height() - 5)));
  ASSERT_EQ(layout.layoutMode, LayoutMode::kAudio);
  const LayoutRowId session = layout.nodeSlots[1];
  ASSERT_EQ(layout.ChildCount(session), 1u);
  std::unique_ptr<QMimeData> second(Files({image}));
  ASSERT_TRUE(DesktopDrop(*second, PointOf(session)));
  EXPECT_EQ(layout.layoutMode, LayoutMode::kAudio);
  EXPECT_GT(layout.ChildCount(session), 1u);
  for (LayoutRowId r = layout.FirstChild(session); r != 0; r = layout.NextSibling(r))
    EXPECT_NE(layout.Record(r)->Audio, nullptr) << layout.Text(r, 0).GetString();
  pane.reset();
  CdxSetDatabasePath(nullptr);
}

TEST_F(LayoutPaneTest, DeleteItemTransitions) {
  const std::string gen = home + "/generated";
  MakeTree(gen);
  Open(FALSE);
  CLayoutModel& layout = *pane->Layout();
  pane->Adder().AddPaths({CString(gen.c_str())}, layout.nodeSlots[0]);
  ASSERT_EQ(layout.layoutMode, LayoutMode::kData);
  const LayoutRowId top = layout.FindChildByText(layout.nodeSlots[2], "generated");
  ASSERT_NE(top, 0u);
  const DWORD files = layout.totals.fileCount;

  // A file: the totals go down, the structure stays.
  const LayoutRowId readme = layout.FindChildByText(top, "readme.txt");
  ASSERT_NE(readme, 0u);
  pane->DeleteItem(readme, 1);
  EXPECT_FALSE(layout.IsRow(readme));
  EXPECT_EQ(layout.totals.fileCount, files - 1);
  EXPECT_EQ(layout.layoutMode, LayoutMode::kData);
  EXPECT_FALSE(pane->Deleting());

  // A row without a record changes nothing.
  pane->DeleteItem(0, 1);
  EXPECT_EQ(layout.totals.fileCount, files - 1);

  // The last folder: nothing is left, the layout starts again without a
  // structure and the write preparation forgets the old target.
  pane->DeleteItem(top, 1);
  EXPECT_EQ(layout.layoutMode, LayoutMode::kNone);
  EXPECT_EQ(layout.nodeSlots[1], 0u);
  EXPECT_EQ(layout.nodeSlots[2], 0u);
  EXPECT_EQ(layout.totals.fileCount, 0u);
  EXPECT_EQ(layout.totals.folderCount, 0u);
  EXPECT_EQ(layout.ChildCount(layout.nodeSlots[0]), 0u);
}

// New folder on an empty layout makes the data session first.
TEST_F(LayoutPaneTest, NewFolderOnAnEmptyLayoutMakesTheDataLayout) {
  Open(FALSE);
  CLayoutModel& layout = *pane->Layout();
  const LayoutRowId first = pane->NewFolder();
  ASSERT_NE(first, 0u);
  EXPECT_EQ(layout.layoutMode, LayoutMode::kData);
  EXPECT_EQ(layout.Parent(first), layout.nodeSlots[2]);
  EXPECT_EQ(layout.totals.folderCount, 1u);
  EXPECT_EQ(layout.Text(first, 3), CString("D"));
  // The new folder is focused: the next one goes inside it.
  const LayoutRowId inner = pane->NewFolder();
  ASSERT_NE(inner, 0u);
  EXPECT_EQ(layout.Parent(inner), first);
  // Beside it, on the data track, the name and the short name differ.
  pane->Tree().SelectItem(pane->Tree().ItemOf(layout.nodeSlots[2]));
  const LayoutRowId second = pane->NewFolder();
  ASSERT_NE(second, 0u);
  EXPECT_EQ(layout.Parent(second), layout.nodeSlots[2]);
  EXPECT_NE(layout.Text(first, 0), layout.Text(second, 0));
  EXPECT_NE(layout.Record(first)->GetIsoName(), layout.Record(second)->GetIsoName());
  EXPECT_EQ(layout.totals.folderCount, 3u);
}

// Each item of the layout's context menus has an access key of its own.
TEST_F(LayoutPaneTest, ContextMenuItemsHaveAccessKeysOfTheirOwn) {
  Open(FALSE);
  for (CMenu* menu : {&pane->TreeMenu(), &pane->IndexMenu(), &pane->SessionMenu(), &pane->PriorityMenu()})
    EXPECT_EQ(qeluitest::MenuAccessKeyFaults(menu->m_hMenu), std::vector<std::string>{});
}

// The menus keep the state of items a later opening does not name.
TEST_F(LayoutPaneTest, ContextMenusKeepItemsNotNamed) {
  const std::string gen = home + "/generated";
  const LayoutRowId top = OpenWithFolder(gen);
  CLayoutModel& layout = *pane->Layout();
  const LayoutRowId docs = layout.FindChildByText(top, "docs");
  const LayoutRowId readme = layout.FindChildByText(top, "readme.txt");
  ASSERT_NE(docs, 0u);
  ASSERT_NE(readme, 0u);
  auto enabled = [&](CMenu* menu, UINT id) {
    return (menu->GetMenuState(id, MF_BYCOMMAND) & (MF_GRAYED | MF_DISABLED)) == 0;
  };
  // Nothing selected: no menu.
  EXPECT_EQ(pane->ContextMenu(readme), nullptr);
  // Two rows: the clipboard and delete items on, properties off.
  layout.SetState(docs, kRowSelected, kRowSelected);
  layout.SetState(readme, kRowSelected, kRowSelected);
  CMenu* menu = pane->ContextMenu(readme);
  ASSERT_EQ(menu, &pane->TreeMenu());
  EXPECT_TRUE(enabled(menu, 6017));
  EXPECT_TRUE(enabled(menu, 6004));
  EXPECT_FALSE(enabled(menu, 6003));
  EXPECT_FALSE(enabled(menu, 6018));
  // Then the root alone: the items its row names change; paste keeps off
  // (empty clipboard).
  layout.SetState(docs, 0, kRowSelected);
  layout.SetState(readme, 0, kRowSelected);
  layout.SetState(layout.nodeSlots[0], kRowSelected, kRowSelected);
  menu = pane->ContextMenu(layout.nodeSlots[0]);
  ASSERT_EQ(menu, &pane->TreeMenu());
  EXPECT_TRUE(enabled(menu, 6003));
  EXPECT_FALSE(enabled(menu, 6004));
  EXPECT_FALSE(enabled(menu, 6017));
  EXPECT_FALSE(enabled(menu, 6009));  // not an empty layout
  // A file row opens its source.
  layout.SetState(layout.nodeSlots[0], 0, kRowSelected);
  layout.SetState(readme, kRowSelected, kRowSelected);
  menu = pane->ContextMenu(readme);
  EXPECT_TRUE(enabled(menu, 6135));
  EXPECT_FALSE(enabled(menu, 57636));
}

// The explorer list: sizes in KB, the header sort up, down, and up again
// on another column.
TEST_F(LayoutPaneTest, ExplorerListSizesAndSort) {
  const std::string folder = home + "/sizes";
  std::filesystem::create_directories(folder);
  WriteFile(folder + "/a_empty.dat", "");
  WriteFile(folder + "/b_one.txt", "x");
  WriteFile(folder + "/c_full.bin", std::string(1024, 'x'));
  WriteFile(folder + "/d_more.log", std::string(1025, 'x'));
  WriteFile(folder + "/e_big.dat", std::string(300000, 'x'));
  Open(FALSE);
  CRightExp& list = pane->FileList();
  ASSERT_TRUE(list.PopulateList(folder));
  ASSERT_EQ(list.GetItemCount(), 5);
  struct Size {
    const char* name;
    const char* text;
  };
  for (const Size& s : {Size{"a_empty.dat", "0 KB"}, Size{"b_one.txt", "1 KB"}, Size{"c_full.bin", "1 KB"},
                        Size{"d_more.log", "2 KB"}, Size{"e_big.dat", "293 KB"}}) {
    bool seen = false;
    for (int r = 0; r < list.GetItemCount(); ++r) {
      if (list.GetItemText(r, 0) == CString(s.name)) {
        EXPECT_EQ(std::string(list.GetItemText(r, 1).GetString()), s.text) << s.name;
        seen = true;
      }
    }
    EXPECT_TRUE(seen) << s.name;
  }
  auto names = [&] {
    std::string out;
    for (int r = 0; r < list.GetItemCount(); ++r) out += std::string(list.GetItemText(r, 0).GetString()).substr(0, 1);
    return out;
  };
  list.SortByColumn(1);
  EXPECT_TRUE(list.SortState().ascending);
  EXPECT_EQ(names().substr(3), "de");
  EXPECT_EQ(names()[0], 'a');
  list.SortByColumn(1);
  EXPECT_FALSE(list.SortState().ascending);
  EXPECT_EQ(names().substr(0, 2), "ed");
  list.SortByColumn(2);  // type: ascending again
  EXPECT_TRUE(list.SortState().ascending);
  EXPECT_EQ(list.SortState().column, 2);
  // The row data moves with the texts: each row's entry still names it.
  for (int r = 0; r < list.GetItemCount(); ++r) {
    const auto* e = list.Entry(r);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->path, folder + "/" + list.GetItemText(r, 0).GetString());
  }
}

// The file list's delete moves the file to the desktop's trash.
TEST_F(LayoutPaneTest, ExplorerDeleteMovesToTheTrash) {
  const std::string folder = home + "/trash_me";
  std::filesystem::create_directories(folder);
  WriteFile(folder + "/gone.txt", "bye\n");
  Open(FALSE);
  CRightExp& list = pane->FileList();
  ASSERT_TRUE(list.PopulateList(folder));
  ASSERT_EQ(list.GetItemCount(), 1);
  list.SetItemState(0, LVIS_SELECTED, LVIS_SELECTED);
  EXPECT_TRUE(list.RunShellCommand(ExplorerCmd::kDelete, 0));
  EXPECT_FALSE(std::filesystem::exists(folder + "/gone.txt"));
  EXPECT_EQ(list.GetItemCount(), 0);
  EXPECT_EQ(qeltest::ReadFileText(dir / "data/Trash/files/gone.txt"), "bye\n");
  const std::string info = qeltest::ReadFileText(dir / "data/Trash/info/gone.txt.trashinfo");
  EXPECT_NE(info.find("[Trash Info]\nPath=" + folder + "/gone.txt\nDeletionDate="), std::string::npos);
}

// The Properties command hands the seam the layout's disc settings, the
// writing order and the write settings' switches; the job's command 6026
// on the tree shows the boot settings and releases the job.
TEST_F(LayoutPaneTest, PropertiesReachTheSeamWithTheLayoutsSettings) {
  const std::string gen = home + "/generated";
  const LayoutRowId top = OpenWithFolder(gen);
  CLayoutModel& layout = *pane->Layout();
  const LayoutRowId readme = layout.FindChildByText(top, "readme.txt");
  ASSERT_NE(readme, 0u);
  pane->writeCdText = TRUE;
  std::vector<ELayoutPropertiesDialog> kinds;
  SLayoutPropertiesCall seen;
  LayoutPropertiesHandler before = SetLayoutPropertiesHandler(
      [&](ELayoutPropertiesDialog kind, const SLayoutPropertiesCall& call) -> INT_PTR {
        kinds.push_back(kind);
        seen = call;
        return IDCANCEL;
      });
  struct Case {
    LayoutRowId row;
    ELayoutPropertiesDialog kind;
  };
  for (const Case& c :
       {Case{layout.nodeSlots[0], ELayoutPropertiesDialog::Disc}, Case{readme, ELayoutPropertiesDialog::RowInfo},
        Case{layout.nodeSlots[2], ELayoutPropertiesDialog::RowInfo}}) {
    kinds.clear();
    EXPECT_EQ(pane->ShowProperties(c.row), IDCANCEL);
    ASSERT_EQ(kinds.size(), 1u);
    EXPECT_EQ(kinds[0], c.kind);
    EXPECT_EQ(seen.row, c.row);
    EXPECT_EQ(seen.layout, &layout);
    EXPECT_EQ(seen.disc, &pane->DiscSettings());
    EXPECT_EQ(seen.priorityList, &pane->PriorityList());
    EXPECT_EQ(seen.database, pane->Database());
    EXPECT_EQ(seen.document, &doc);
    EXPECT_TRUE(seen.writeCdText);
    EXPECT_TRUE(static_cast<bool>(seen.prepareWrite));
  }
  // The attribute cell of a file opens the attribute editor there; a
  // structural row has none.
  kinds.clear();
  EXPECT_TRUE(pane->OpenAttributeEditor(readme));
  ASSERT_EQ(kinds.size(), 1u);
  EXPECT_EQ(kinds[0], ELayoutPropertiesDialog::Attributes);
  EXPECT_GT(seen.cell.right, seen.cell.left);
  EXPECT_FALSE(pane->OpenAttributeEditor(layout.nodeSlots[2]));
  EXPECT_EQ(kinds.size(), 1u);
  // The job's boot question.
  kinds.clear();
  ::ResetEvent(layout.BootEvent());
  pane->Tree().SendMessage(WM_COMMAND, FSPaneCmd::kReadSession, 0);
  ASSERT_EQ(kinds.size(), 1u);
  EXPECT_EQ(kinds[0], ELayoutPropertiesDialog::Boot);
  EXPECT_EQ(::WaitForSingleObject(layout.BootEvent(), 0), WAIT_OBJECT_0);
  SetLayoutPropertiesHandler(before);
}

// A search selects the found row and leaves the walk-stop flag clear, so a
// later copy of a branch runs; no match leaves the selection alone.
TEST_F(LayoutPaneTest, FindSelectsTheRowAndClearsTheWalkStop) {
  const std::string gen = home + "/generated";
  const LayoutRowId top = OpenWithFolder(gen);
  CLayoutModel& layout = *pane->Layout();
  const LayoutRowId docs = layout.FindChildByText(top, "docs");
  const LayoutRowId pics = layout.FindChildByText(top, "pics");
  ASSERT_NE(docs, 0u);
  pane->Tree().SelectItem(pane->Tree().ItemOf(layout.nodeSlots[0]));
  layout.walkStopFlag = 1;  // left by an earlier search
  SLayoutSearch search;
  search.text = "b.txt";
  search.branch = 1;
  const LayoutRowId found = FindInLayout(*pane, search, nullptr);
  ASSERT_NE(found, 0u);
  EXPECT_EQ(layout.Text(found, 0), CString("b.txt"));
  EXPECT_TRUE(layout.State(found) & kRowSelected);
  EXPECT_EQ(pane->Tree().CaretRow(), found);
  EXPECT_EQ(layout.walkStopFlag, 0u);
  CLayoutEditor editor(layout, &pane->PriorityList());
  EXPECT_NE(editor.CopyItemTree(docs, pics, kInsertLast, 0), 0u);

  search.text = "no such name";
  EXPECT_EQ(FindInLayout(*pane, search, nullptr), 0u);
  EXPECT_EQ(pane->Tree().CaretRow(), found);
}

}  // namespace

namespace {

// The in-place editor a pane opened, null when none.
QLineEdit* OpenEditor(CWnd& pane) {
  auto* tree = qobject_cast<QTreeWidget*>(qelui::Widget(pane.m_hWnd));
  if (tree == nullptr) return nullptr;
  for (QLineEdit* edit : tree->findChildren<QLineEdit*>())
    if (edit->isVisible()) return edit;
  return nullptr;
}

void PressKey(QWidget* w, int key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QApplication::sendEvent(w, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
  QApplication::sendEvent(w, &release);
}

}  // namespace

// F2 on the file list opens the name editor over the focused row; Enter
// renames the file, Escape leaves it; a name that is taken or not valid is
// refused with a message and the file keeps its name.
TEST_F(LayoutPaneTest, ExplorerListRenamesInPlace) {
  const std::string folder = home + "/rename";
  std::filesystem::create_directories(folder);
  WriteFile(folder + "/a.txt", "a");
  WriteFile(folder + "/b.txt", "b");
  Open(FALSE);
  CRightExp& list = pane->FileList();
  struct Case {
    const char* from;
    const char* typed;
    int key;
    const char* after;  // the name the file has then
    bool message;       // a refusal was shown
  };
  for (const Case& c :
       {Case{"a.txt", "Renamed A.txt", Qt::Key_Return, "Renamed A.txt", false},
        Case{"b.txt", "ignored.txt", Qt::Key_Escape, "b.txt", false},
        Case{"b.txt", "Renamed A.txt", Qt::Key_Return, "b.txt", true},
        Case{"b.txt", "x/y", Qt::Key_Enter, "b.txt", true}, Case{"b.txt", "..", Qt::Key_Return, "b.txt", true}}) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.typed);
    ASSERT_TRUE(list.PopulateList(folder));
    int row = -1;
    for (int r = 0; r < list.GetItemCount(); ++r)
      if (list.GetItemText(r, 0) == CString(c.from)) row = r;
    ASSERT_GE(row, 0);
    for (int r = 0; r < list.GetItemCount(); ++r) list.SetItemState(r, 0, LVIS_SELECTED | LVIS_FOCUSED);
    list.SetItemState(row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    qeluitest::TakeMessageBoxes();
    qeluitest::Key(pane.get(), CFSPane::kFileList, VK_F2);
    QLineEdit* edit = OpenEditor(list);
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->text().toStdString(), c.from);
    EXPECT_TRUE(list.IsEditing());
    edit->setText(c.typed);
    PressKey(edit, c.key);
    qeluitest::Pump();
    EXPECT_FALSE(list.IsEditing());
    EXPECT_TRUE(std::filesystem::exists(folder + "/" + c.after));
    EXPECT_EQ(std::string(list.GetItemText(row, 0).GetString()), c.after);
    EXPECT_EQ(list.Entry(row)->path, folder + "/" + c.after);
    const std::vector<std::string> shown = qeluitest::TakeMessageBoxes();
    EXPECT_EQ(shown.size(), c.message ? 1u : 0u);
    if (c.message && !shown.empty()) {
      EXPECT_NE(shown[0].find(c.from), std::string::npos) << shown[0];
    }
  }
  // Both files are still there, one renamed.
  EXPECT_FALSE(std::filesystem::exists(folder + "/a.txt"));
  EXPECT_EQ(qeltest::ReadFileText(folder + "/Renamed A.txt"), "a");
}

// The folder tree's rename (its shell menu entry) renames the folder; the
// rows below it and the file list follow.
TEST_F(LayoutPaneTest, ExplorerTreeRenamesAFolderInPlace) {
  const std::string folder = home + "/Projects";
  std::filesystem::create_directories(folder + "/inner");
  WriteFile(folder + "/inner/note.txt", "n");
  Open(FALSE);
  CLeftExp& tree = pane->FolderTree();
  ASSERT_TRUE(tree.SelectPath(folder + "/inner"));
  qeluitest::Pump();
  EXPECT_EQ(pane->FileList().Folder(), folder + "/inner");
  HTREEITEM item = tree.FindPath(folder);
  ASSERT_NE(item, nullptr);
  ASSERT_TRUE(tree.RunShellCommand(ExplorerCmd::kRename, item));
  QLineEdit* edit = OpenEditor(tree);
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(edit->text().toStdString(), "Projects");
  edit->setText("Old Projects");
  PressKey(edit, Qt::Key_Return);
  qeluitest::Pump();
  EXPECT_FALSE(std::filesystem::exists(folder));
  EXPECT_TRUE(std::filesystem::exists(home + "/Old Projects/inner/note.txt"));
  EXPECT_EQ(tree.FindPath(folder), nullptr);
  EXPECT_NE(tree.FindPath(home + "/Old Projects/inner"), nullptr);
  // The renamed row is the selected one: the list shows it under its new
  // name.
  EXPECT_EQ(pane->FileList().Folder(), home + "/Old Projects");
  EXPECT_EQ(pane->FileList().GetItemCount(), 1);  // inner
  // A top row (the home folder) is not renamed.
  EXPECT_FALSE(tree.RunShellCommand(ExplorerCmd::kRename, tree.FindPath(home)));
  EXPECT_EQ(OpenEditor(tree), nullptr);
}

// A shortcut in the file list shows its target's icon: a folder's for a
// shortcut to a folder (whatever the case of its name and path), a text
// file's for one to a text file; one that cannot be resolved shows its own.
TEST_F(LayoutPaneTest, ExplorerShortcutsShowTheirTargetsIcon) {
  const std::string folder = home + "/Links";
  std::filesystem::create_directories(folder + "/Target Folder");
  WriteFile(folder + "/Notes.TXT", "t");
  // A shell link whose LinkInfo names a local base path.
  auto link = [](const std::string& target) {
    std::string b(0x4C, '\0');
    b[0] = 0x4C;
    const unsigned char clsid[16] = {0x01, 0x14, 0x02, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
    std::memcpy(&b[4], clsid, 16);
    b[0x14] = 0x02;  // HasLinkInfo
    const uint32_t infoSize = 0x1C + static_cast<uint32_t>(target.size()) + 1 + 1;
    std::string info(0x1C, '\0');
    auto put = [&info](size_t at, uint32_t v) { std::memcpy(&info[at], &v, 4); };
    put(0, infoSize);
    put(4, 0x1C);
    put(8, 1);  // VolumeIDAndLocalBasePath
    put(0x10, 0x1C);
    put(0x18, 0x1C + static_cast<uint32_t>(target.size()) + 1);
    info += target + '\0' + '\0';
    return b + info;
  };
  WriteFile(folder + "/To Folder.LNK", link(folder + "/Target Folder"));
  WriteFile(folder + "/to notes.lnk", link(folder + "/Notes.TXT"));
  WriteFile(folder + "/broken.lnk", "not a link");
  Open(FALSE);
  CRightExp& list = pane->FileList();
  ASSERT_TRUE(list.PopulateList(folder));
  auto icon = [&](const char* name) {
    for (int r = 0; r < list.GetItemCount(); ++r) {
      if (list.GetItemText(r, 0) != CString(name)) continue;
      LVITEM item{};
      item.mask = LVIF_IMAGE;
      item.iItem = r;
      list.SendMessage(LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item));
      return item.iImage;
    }
    return -2;
  };
  const int folderIcon = icon("Target Folder");
  const int textIcon = icon("Notes.TXT");
  ASSERT_GE(folderIcon, 0);
  ASSERT_GE(textIcon, 0);
  EXPECT_EQ(icon("To Folder.LNK"), folderIcon);
  EXPECT_EQ(icon("to notes.lnk"), textIcon);
  EXPECT_NE(icon("broken.lnk"), folderIcon);
  EXPECT_GE(icon("broken.lnk"), 0);
  // The icons move with their rows when the list is sorted.
  list.SortByColumn(0);
  list.SortByColumn(0);
  EXPECT_EQ(icon("To Folder.LNK"), folderIcon);
  EXPECT_EQ(icon("Target Folder"), folderIcon);
}

// The layout page walked with the keyboard: Tab goes from the folder tree
// to the file list and on to the layout tree; there the arrows move the
// focused row, F2 edits its name (Escape leaves it, Enter renames the row),
// Delete removes the
// selected file and Ctrl+C, Ctrl+V copy a row; Enter does not close the
// page.
// The layout tree takes several rows with the mouse: Ctrl+click adds a
// row, Shift+click the rows between, a plain click one row again.
TEST_F(LayoutPaneTest, CtrlAndShiftClicksChooseSeveralRows) {
  const std::string gen = home + "/generated";
  const LayoutRowId top = OpenWithFolder(gen);
  ASSERT_NE(top, 0u);
  pane->Tree().Expand(pane->Tree().ItemOf(top), TVE_EXPAND);
  qeluitest::Pump();
  auto* tree = qobject_cast<QTreeWidget*>(qelui::Widget(pane->Tree().m_hWnd));
  ASSERT_NE(tree, nullptr);
  tree->expandAll();
  qeluitest::Pump();
  const QList<QTreeWidgetItem*> rows = tree->findItems("*", Qt::MatchWildcard | Qt::MatchRecursive);
  std::vector<QTreeWidgetItem*> shown;
  for (QTreeWidgetItem* item : rows)
    if (item->parent() != nullptr && item->parent()->text(0) == "generated") shown.push_back(item);
  ASSERT_GE(shown.size(), 3u);
  auto click = [&](QTreeWidgetItem* item, Qt::KeyboardModifiers mods) {
    const QRect r = tree->visualItemRect(item);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, mods, QPoint(r.left() + 40, r.center().y()));
    qeluitest::Pump();
  };
  click(shown[0], Qt::NoModifier);
  EXPECT_EQ(tree->selectedItems().size(), 1);
  click(shown[2], Qt::ControlModifier);
  EXPECT_EQ(tree->selectedItems().size(), 2);
  click(shown[1], Qt::ShiftModifier);
  EXPECT_GE(tree->selectedItems().size(), 2);
  click(shown[1], Qt::NoModifier);
  EXPECT_EQ(tree->selectedItems().size(), 1);
}

TEST_F(LayoutPaneTest, KeyboardWalk) {
  const std::string gen = home + "/generated";
  const LayoutRowId top = OpenWithFolder(gen);
  CLayoutModel& layout = *pane->Layout();
  const LayoutRowId readme = layout.FindChildByText(top, "readme.txt");
  ASSERT_NE(readme, 0u);
  pane->Tree().Expand(pane->Tree().ItemOf(top), TVE_EXPAND);
  qeluitest::Pump();

  QWidget* folders = qelui::Widget(pane->FolderTree().m_hWnd);
  QWidget* files = qelui::Widget(pane->FileList().m_hWnd);
  QWidget* tree = qelui::Widget(pane->Tree().m_hWnd);
  folders->setFocus();
  qeluitest::Pump();
  ASSERT_TRUE(folders->hasFocus());
  qeluitest::Key(pane.get(), CFSPane::kFolderTree, VK_TAB);
  EXPECT_TRUE(files->hasFocus());
  qeluitest::Key(pane.get(), CFSPane::kFileList, VK_TAB);
  EXPECT_TRUE(tree->hasFocus());

  // Arrows: from the top folder down to its first row.
  pane->Tree().SelectItem(pane->Tree().ItemOf(top));
  qeluitest::Key(pane.get(), CFSPane::kLayoutTree, VK_DOWN);
  EXPECT_EQ(layout.Parent(pane->Tree().CaretRow()), top);

  // F2, then Escape: the name stays.
  pane->Tree().SelectItem(pane->Tree().ItemOf(readme));
  qeluitest::Key(pane.get(), CFSPane::kLayoutTree, VK_F2);
  CEdit* edit = pane->Tree().GetEditControl();
  ASSERT_NE(edit, nullptr);
  qeluitest::Key(pane.get(), CFSPane::kLayoutTree, VK_ESCAPE);
  QLineEdit* line = qobject_cast<QLineEdit*>(edit->GetWidget());
  if (line != nullptr) PressKey(line, Qt::Key_Escape);
  qeluitest::Pump();
  EXPECT_EQ(pane->Tree().GetEditControl(), nullptr);
  EXPECT_EQ(layout.Text(readme, 0), CString("readme.txt"));

  // F2, a new name and Enter: the row and its record take it (the short
  // name follows); a name with a "/" is refused with a message.
  struct Rename {
    const char* typed;
    const char* shown;
    bool message;
  };
  for (const Rename& r :
       {Rename{"Read Me First.txt", "Read Me First.txt", false}, Rename{"bad/name", "Read Me First.txt", true}}) {
    SCOPED_TRACE(r.typed);
    qeluitest::TakeMessageBoxes();
    pane->Tree().SelectItem(pane->Tree().ItemOf(readme));
    qeluitest::Key(pane.get(), CFSPane::kLayoutTree, VK_F2);
    CEdit* name = pane->Tree().GetEditControl();
    ASSERT_NE(name, nullptr);
    auto* typed = qobject_cast<QLineEdit*>(name->GetWidget());
    ASSERT_NE(typed, nullptr);
    typed->setText(r.typed);
    PressKey(typed, Qt::Key_Return);
    qeluitest::Pump();
    EXPECT_EQ(pane->Tree().GetEditControl(), nullptr);
    EXPECT_EQ(std::string(layout.Text(readme, 0).GetString()), r.shown);
    EXPECT_EQ(std::string(layout.Record(readme)->GetAltName().GetString()), r.shown);
    EXPECT_EQ(qeluitest::TakeMessageBoxes().size(), r.message ? 1u : 0u);
  }
  // The session row keeps its name: no editor opens.
  pane->Tree().SelectItem(pane->Tree().ItemOf(layout.nodeSlots[1]));
  qeluitest::Key(pane.get(), CFSPane::kLayoutTree, VK_F2);
  EXPECT_EQ(pane->Tree().GetEditControl(), nullptr);

  // Enter on the tree leaves the page as it is.
  qeluitest::Key(pane.get(), CFSPane::kLayoutTree, VK_RETURN);
  qeluitest::Pump();
  EXPECT_TRUE(pane->IsWindowVisible());

  // Enter and Escape on the explorer panes are the panes': the page hears
  // no OK or Cancel from them.
  static std::vector<int> buttons;
  static WNDPROC pageProc = nullptr;
  buttons.clear();
  pageProc = qelui::SetWindowProc(pane->m_hWnd, [](HWND h, UINT msg, WPARAM wp, LPARAM lp) -> LRESULT {
    if (msg == WM_COMMAND && (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL)) buttons.push_back(LOWORD(wp));
    return qelui::CallProc(pageProc, h, msg, wp, lp);
  });
  for (int id : {CFSPane::kFolderTree, CFSPane::kFileList})
    for (UINT key : {VK_RETURN, VK_ESCAPE}) {
      qelui::Widget(pane->GetDlgItem(id)->m_hWnd)->setFocus();
      qeluitest::Key(pane.get(), id, key);
      qeluitest::Pump();
    }
  qelui::SetWindowProc(pane->m_hWnd, pageProc);
  EXPECT_TRUE(buttons.empty()) << buttons.size() << " buttons pressed";
  EXPECT_TRUE(pane->IsWindowVisible());

  // Ctrl+C on readme.txt, Ctrl+V on the docs folder: a copy lands there.
  const LayoutRowId docs = layout.FindChildByText(top, "docs");
  ASSERT_NE(docs, 0u);
  ASSERT_EQ(layout.FindChildByText(docs, "Read Me First.txt"), 0u);
  const DWORD files0 = layout.totals.fileCount;
  // The rows the layout counts as selected (as the other tests set them).
  auto pick = [&](LayoutRowId row) {
    for (LayoutRowId r = layout.FirstChild(0); r != 0; r = layout.NextInOrder(r)) layout.SetState(r, 0, kRowSelected);
    layout.SetState(row, kRowSelected, kRowSelected);
    pane->Tree().SelectItem(pane->Tree().ItemOf(row));
  };
  pick(readme);
  QTest::keyClick(tree, Qt::Key_C, Qt::ControlModifier);
  pick(docs);
  QTest::keyClick(tree, Qt::Key_V, Qt::ControlModifier);
  qeluitest::Pump();
  EXPECT_NE(layout.FindChildByText(docs, "Read Me First.txt"), 0u);
  EXPECT_EQ(layout.totals.fileCount, files0 + 1);

  // Delete: the focused file goes (no question with confirmations off).
  pane->Tree().SelectItem(pane->Tree().ItemOf(readme));
  qeluitest::Key(pane.get(), CFSPane::kLayoutTree, VK_DELETE);
  qeluitest::Pump();
  EXPECT_FALSE(layout.IsRow(readme));
  EXPECT_EQ(layout.totals.fileCount, files0);
  EXPECT_TRUE(pane->IsWindowVisible());
}

namespace {

time_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
  struct tm t {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = -1;
  return mktime(&t);
}

// The source paths of the file rows below a row.
std::set<std::string> AddedFiles(const CLayoutModel& m, LayoutRowId under) {
  std::set<std::string> files;
  for (LayoutRowId r = m.FirstChild(under); r != 0 && m.IsBelow(r, under); r = m.NextInOrder(r)) {
    const FSItemInfo* rec = m.Record(r);
    if (rec != nullptr && !rec->IsFolder()) files.insert(rec->SourcePath().GetString());
  }
  return files;
}

std::set<std::string> Lines(const std::string& text) {
  std::set<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.insert(line);
  return lines;
}

}  // namespace

// The extensions and the date range that the disc dialog excludes keep
// files (and folders, by their date) out of a folder being added, whether
// they came with the project or from the dialog's OK; the files added are
// those find leaves.
TEST_F(LayoutPaneTest, ExcludedExtensionsAndDatesKeepFilesOut) {
  QEL_REQUIRE_TOOL("find");
  const time_t from = LocalTime(2010, 1, 1, 0, 0, 0), to = LocalTime(2015, 12, 31, 23, 59, 59);
  struct Case {
    const char* name;
    BOOL fromDialog;
    std::vector<CString> extensions;
    BOOL dates;
  };
  for (const Case& c : {Case{"project", FALSE, {"tmp"}, TRUE}, Case{"dialog", TRUE, {"tmp", "BAK"}, TRUE},
                        Case{"dialog, extensions only", TRUE, {"bak"}, FALSE}}) {
    SCOPED_TRACE(c.name);
    TearDown();
    doc.m_extensionList.Empty();
    doc.m_dateFrom = doc.m_dateTo = 0;
    SetUp();
    const std::string gen = home + "/generated";
    MakeTree(gen);
    std::filesystem::create_directories(gen + "/archive");
    for (const char* f : {"/notes.tmp", "/docs/old/c.TMP", "/pics/copy.bak", "/archive/kept.txt", "/docs/in-range.txt",
                          "/docs/before.txt", "/docs/in-range.tmp"}) {
      WriteFile(gen + f, f);
    }
    // Dates: one file in the range, one before it, a folder in the range
    // (whose own date keeps nothing out: its new file is added).
    for (const auto& [path, when] :
         std::vector<std::pair<std::string, const char*>>{{"/docs/in-range.txt", "2012-06-15 12:00"},
                                                          {"/docs/in-range.tmp", "2013-02-01 08:30"},
                                                          {"/docs/before.txt", "2005-06-15 12:00"},
                                                          {"/archive", "2014-03-03 10:00"}}) {
      ASSERT_TRUE(
          qeltest::RunTool("touch -d " + qeltest::ShellQuote(when) + " " + qeltest::ShellQuote(gen + path)).Ok());
    }
    std::vector<std::string> names;
    for (const CString& e : c.extensions) names.emplace_back(e.GetString());
    if (!c.fromDialog) {
      doc.m_extensionList = CPrePage3::JoinExtensions(names).c_str();
      doc.m_dateFrom = c.dates ? from : 0;
      doc.m_dateTo = c.dates ? to : 0;
    }
    Open(FALSE);
    CLayoutModel& layout = *pane->Layout();
    if (c.fromDialog) {
      // The disc dialog, confirmed with OK.
      LayoutPropertiesHandler before = SetLayoutPropertiesHandler(
          [&](ELayoutPropertiesDialog kind, const SLayoutPropertiesCall& call) -> INT_PTR {
            EXPECT_EQ(kind, ELayoutPropertiesDialog::Disc);
            ApplyExclusions(*call.disc, c.dates, from, to, c.extensions);
            return IDOK;
          });
      doc.SetModifiedFlag(FALSE);
      EXPECT_EQ(pane->ShowProperties(layout.nodeSlots[0]), IDOK);
      SetLayoutPropertiesHandler(before);
      // The project keeps them.
      EXPECT_EQ(std::string(doc.m_extensionList.GetString()), CPrePage3::JoinExtensions(names));
      EXPECT_EQ(doc.m_dateFrom, c.dates ? from : 0);
      EXPECT_EQ(doc.m_dateTo, c.dates ? to : 0);
      EXPECT_TRUE(doc.IsModified());
    } else {
      // The dialog opens on the project's.
      ASSERT_EQ(pane->DiscSettings().exclusions.size(), c.extensions.size());
      EXPECT_EQ(pane->DiscSettings().dateFrom, from);
    }
    DragFolderOntoLayout(gen);
    ASSERT_EQ(layout.layoutMode, LayoutMode::kData);
    std::string patterns;
    for (const CString& e : c.extensions) {
      patterns += std::string(patterns.empty() ? "" : " -o ") + "-iname " +
                  qeltest::ShellQuote("*." + std::string(e.GetString()));
    }
    const std::string range = "-newermt '2010-01-01 00:00:00' ! -newermt '2015-12-31 23:59:59'";
    const std::string command = "find " + qeltest::ShellQuote(gen) + " -mindepth 1 -type f ! \\( " + patterns +
                                " \\) " + (c.dates ? "! \\( " + range + " \\) " : "") + "-print";
    const std::set<std::string> expected = Lines(qeltest::Shell(command));
    ASSERT_FALSE(expected.empty()) << command;
    EXPECT_EQ(AddedFiles(layout, layout.nodeSlots[2]), expected) << command;
    EXPECT_EQ(layout.totals.fileCount, expected.size());
  }
}
