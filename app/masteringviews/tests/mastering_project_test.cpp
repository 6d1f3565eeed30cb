// A new CD mastering project run as a user runs it, offscreen in rkw's real
// windows over the device manager (the image recorder): a generated folder
// dragged by mouse events from the explorer's folder tree onto the layout
// tree, a click on the write tab, the image file chosen through the image
// button, the idle refresh that enables the start, and the click that runs
// the job; the image written is read back by isoinfo and osirrox.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <QTreeWidget>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

#include "core/async_log.h"
#include "core/startup.h"
#include "devices/device_mgr.h"
#include "jobs/erase_view.h"
#include "jobs/session_factory.h"
#include "masteringviews/explorer_panes.h"
#include "masteringviews/layout_pane.h"
#include "masteringviews/layout_page.h"
#include "masteringviews/start_view.h"
#include "masteringviews/tests/mastering_fixture.h"
#include "masteringviews/write_options.h"
#include "masteringviews/write_view.h"
#include "qeltest/peer_tool.h"
#include "qeltest/temp_folder.h"
#include "shell/mivo_doc.h"
#include "shell/options.h"
#include "shell/profile_store.h"
#include "shell/project_types.h"
#include "ui/filedlg.h"
#include "ui/menu.h"
#include "qeltest/scoped_env.h"
#include "ui/testkit/uitest.h"
#include "win32/resources.h"

namespace {

void WriteFile(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

void SendMouse(QWidget* w, QEvent::Type type, QPoint local, Qt::MouseButton button, Qt::MouseButtons buttons) {
  QMouseEvent e(type, QPointF(local), QPointF(w->mapToGlobal(local)), button, buttons, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

bool PumpUntil(const std::function<bool()>& done, int seconds = 60) {
  for (int i = 0; i < seconds * 100 && !done(); ++i) {
    qeluitest::Pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

class MasteringProject : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { module = masteringtest::LoadViews(); }
  void SetUp() override {
    masteringtest::UseOwnFolders(tmp, home, "qelmastering");
    const std::string description = tmp / "drives.ini";
    std::ofstream(description) << "";
    setenv("QEL_EMULATED_DRIVES", description.c_str(), 1);
    BOOL ok = FALSE;
    manager = std::make_unique<CCdxDeviceMgr>(ok, 10000, &managerLog, 0, 0);
    ASSERT_TRUE(ok);
    devices = std::make_unique<CJobDevices>(manager.get());
    SetViewDevices(devices.get());
    profile.WriteString("Settings", "WorkFolder", home.c_str());
    // No confirmations: the run asks nothing on the way.
    profile.WriteInt("Settings", "Confirmations", 0);
    options = std::make_unique<COptions>(&profile);
    previous = SetJobSessionFactory(masteringtest::SessionsOf(devices.get(), options.get(), view));
  }
  void TearDown() override {
    qelui::SetFileDialogHook(nullptr);
    masteringtest::CloseProject(view, host, doc);
    SetJobSessionFactory(previous);
    SetViewDevices(nullptr);
    devices.reset();
    manager.reset();
    masteringtest::LeaveOwnFolders();
  }
  void DragFolderOntoLayout(CFSPane* pane, const std::string& folder) {
    CLeftExp& tree = pane->FolderTree();
    ASSERT_TRUE(tree.SelectPath(folder));
    qeluitest::Pump();
    auto* qtree = qobject_cast<QTreeWidget*>(qelui::Widget(tree.m_hWnd));
    ASSERT_NE(qtree, nullptr);
    QTreeWidgetItem* item = qtree->currentItem();
    ASSERT_NE(item, nullptr);
    QWidget* port = qtree->viewport();
    const QPoint start = qtree->visualItemRect(item).center();
    SendMouse(port, QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
    SendMouse(port, QEvent::MouseMove, start + QPoint(30, 12), Qt::NoButton, Qt::LeftButton);
    ASSERT_TRUE(tree.Dragging());
    QWidget* layout = qelui::Widget(pane->Tree().m_hWnd);
    const QPoint over = qtree->mapFromGlobal(layout->mapToGlobal(QPoint(layout->width() / 2, layout->height() / 2)));
    SendMouse(qtree, QEvent::MouseMove, over, Qt::NoButton, Qt::LeftButton);
    SendMouse(qtree, QEvent::MouseButtonRelease, over, Qt::LeftButton, Qt::NoButton);
    qeluitest::Pump();
  }
  void RunProject(BOOL dvd, const std::string& gen, const std::string& out);
  void OpenProject(BOOL dvd, DWORD kind);
  void ClickTab(int index) {
    CTabCtrl& tabs = view->Container()->TabRow();
    RECT r{};
    ASSERT_TRUE(tabs.GetItemRect(index, &r));
    QTest::mouseClick(tabs.GetWidget(), Qt::LeftButton, Qt::NoModifier,
                      QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2));
  }

  static HINSTANCE module;
  qeltest::TempFolder tmp{"mastering-e2e"};
  const std::string home = tmp / "home";
  CCdxLog managerLog;
  std::unique_ptr<CCdxDeviceMgr> manager;
  std::unique_ptr<CJobDevices> devices;
  CMemoryProfile profile;
  std::unique_ptr<COptions> options;
  JobSessionFactory previous;
  CWnd host;
  std::unique_ptr<CMivoDoc> doc;
  std::unique_ptr<CStartView> view;
};
HINSTANCE MasteringProject::module = nullptr;

// Opens a new project of the kind (disc kind `kind`) in its views and waits
// until the layout takes input.
void MasteringProject::OpenProject(BOOL dvd, DWORD kind) {
  ASSERT_TRUE(host.CreateEx(0, "QelWindow", "", WS_POPUP | WS_VISIBLE, RECT{0, 0, 1100, 780}, nullptr, 0));
  doc = std::make_unique<CMivoDoc>();
  for (int i = 0; i < 32; ++i)
    if (GetProjectCodeOfIndex(i) == (dvd ? 152 : 153)) doc->m_typeIndex = i;
  doc->m_dvdFlag = dvd;
  doc->m_udf = dvd;
  doc->m_mediumKind = kind;
  doc->m_cdCapacity = 360000;
  doc->m_dvdCapacity = 2295104;
  doc->m_closeCD = doc->m_closeDVD = TRUE;
  doc->m_fileSystem = 0x200 | 0x20000;
  doc->m_writeMode = 1;
  view.reset(dvd ? new CStartDVDView : new CStartView);
  ASSERT_TRUE(view->CreateEx(0, "QelWindow", "", WS_CHILD | WS_VISIBLE, RECT{0, 0, 1100, 780}, &host, 0xE900));
  doc->AddView(view.get());
  view->OnInitialUpdate();
  ASSERT_NE(view->WritePage(), nullptr);
  // The project's log, bound to the write page, formats its texts from the
  // module loaded here.
  delete doc->m_log;
  doc->m_log = new CCdxAsyncLog(view->WritePage()->GetSafeHwnd(), GetCurrentThreadId(), module);
  view->WritePage()->StatPane().AttachLog(doc->m_log);
  auto* layoutPage = dynamic_cast<CDoc7View*>(view->LayoutPage());
  ASSERT_NE(layoutPage, nullptr);
  CFSPane* pane = layoutPage->Pane();
  ASSERT_NE(pane, nullptr);

  // The idle refresh that runs once a second in the program: the layout
  // takes input once the write page has looked at the image recorder.
  ASSERT_TRUE(PumpUntil(
      [&] {
        doc->UpdateAllViews(nullptr);
        return pane->IsTreeEnabled() != FALSE;
      },
      10));
}

// Runs a new project of the kind from its views into `out`; the folder
// written is `gen`.
void MasteringProject::RunProject(BOOL dvd, const std::string& gen, const std::string& out) {
  for (const char* d : {"", "/docs", "/docs/old", "/pics"}) std::filesystem::create_directories(gen + d);
  WriteFile(gen + "/readme.txt", "hello\n");
  WriteFile(gen + "/docs/a.txt", std::string(5000, 'a'));
  WriteFile(gen + "/docs/old/b.txt", std::string(70000, 'b'));
  WriteFile(gen + "/pics/c.bin", std::string(1025, 'c'));

  OpenProject(dvd, dvd ? 8 : 2);
  if (HasFatalFailure()) return;
  auto* layoutPage = dynamic_cast<CDoc7View*>(view->LayoutPage());
  CFSPane* pane = layoutPage->Pane();
  CDoc8View* write = view->WritePage();
  DragFolderOntoLayout(pane, gen);
  CLayoutModel& layout = *pane->Layout();
  EXPECT_EQ(layout.layoutMode, dvd ? LayoutMode::kDataOther : LayoutMode::kData);
  const std::string files = qeltest::Shell("find " + qeltest::ShellQuote(gen) + " -type f | wc -l");
  EXPECT_EQ(std::to_string(layout.totals.fileCount) + "\n", files);
  EXPECT_EQ(write->StatPane().GetParent(), pane) << "the status pane shows under the layout";
  qeluitest::Snap(&host, dvd ? "mastering-e2e-dvd-layout" : "mastering-e2e-layout");

  ClickTab(1);
  ASSERT_EQ(view->Container()->GetActivePage(), write);
  // The image recorder writes; its file is chosen with the image button.
  CCheckListBox& list = write->Sheet().m_def.m_list;
  for (int i = 0; i < list.GetCount(); ++i) list.SetCheck(i, list.GetItemData(i) == 0);
  doc->UpdateAllViews(nullptr);
  qelui::SetFileDialogHook([&](CFileDialog* d) {
    d->ChooseFile(out);
    d->m_ofn.nFilterIndex = 2;
    return static_cast<INT_PTR>(IDOK);
  });
  qeluitest::Click(&write->Sheet().m_def, 7142);
  qelui::SetFileDialogHook(nullptr);
  // The layout's property dialogs learn whether the chosen recorder writes
  // CD-Text, and whether the project does (the CD-Text box).
  if (!dvd) {
    CWnd* box = write->Sheet().m_cd.GetDlgItem(writeopts::kBoxCDText);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(pane->DiscSettings().cdTextPossible, box->IsWindowEnabled());
    EXPECT_TRUE(pane->DiscSettings().cdTextPossible) << "the image recorder writes CD-Text";
    doc->m_option[4] = TRUE;
    EXPECT_TRUE(pane->WritesCdText());
    doc->m_option[4] = FALSE;
    EXPECT_FALSE(pane->WritesCdText());
  }
  // An ISO image holds Mode 1 data tracks (a DVD's always are).
  if (!dvd) {
    qeluitest::ClickTab(&write->Sheet(), 1);
    qeluitest::Click(&write->Sheet().m_cd, 6880);
    EXPECT_EQ(doc->m_dataType, 1u);
  }
  auto startEnabled = [&] { return write->StatPane().GetDlgItem(1039)->IsWindowEnabled(); };
  ASSERT_TRUE(PumpUntil(
      [&] {
        doc->UpdateAllViews(nullptr);
        return startEnabled();
      },
      20));
  ASSERT_EQ(doc->m_targetNames.size(), 1u);
  EXPECT_EQ(std::string(static_cast<LPCTSTR>(doc->m_targetNames[0])), out);
  qeluitest::Snap(&host, dvd ? "mastering-e2e-dvd-ready" : "mastering-e2e-ready");

  QTest::mouseClick(write->StatPane().GetDlgItem(1039)->GetWidget(), Qt::LeftButton);
  ASSERT_NE(write->JobSession(), nullptr);
  const bool ended = PumpUntil([&] { return write->JobSession() == nullptr; }, 60);
  if (!ended) {
    // A question left open would hold the job: answer it and say which.
    write->StatPane().MessageBox().EndBox(IDCANCEL);
    PumpUntil([&] { return write->JobSession() == nullptr; }, 10);
  }
  std::string events;
  for (const SCdxEvent& e : doc->m_events) events += std::to_string(e.dwMessageId) + ": " + e.szText + "\n";
  ASSERT_TRUE(ended) << events;
  ASSERT_TRUE(std::filesystem::exists(out));
}

// Whether the project menu of the main frame (menu 129) offers the command.
bool ProjectMenuHolds(UINT id) {
  HMENU menu = qelui::LoadMenuResource(129);
  if (menu == nullptr) return false;
  std::function<bool(HMENU)> holds = [&](HMENU m) {
    for (int i = 0; i < ::GetMenuItemCount(m); ++i) {
      if (HMENU sub = ::GetSubMenu(m, i); sub != nullptr && holds(sub)) return true;
      if (::GetMenuItemID(m, i) == id) return true;
    }
    return false;
  };
  const bool found = holds(menu);
  ::DestroyMenu(menu);
  return found;
}

// The project menu's commands as the main frame hands them to the project's
// view: "Play or open" opens the focused audio track's source with the
// desktop's opener (nothing for a row without audio), and "Start a new
// layout" takes the layout's session rows away and lets the erase offer and
// the session text start over.
TEST_F(MasteringProject, ProjectMenuOpensATracksSourceAndStartsANewLayout) {
  for (UINT id : {1315u, 1318u, 1319u}) EXPECT_TRUE(ProjectMenuHolds(id)) << id;
  // The desktop's opener writes down what it was asked to open.
  const std::string bin = tmp / "bin", opened = tmp / "opened.txt";
  std::filesystem::create_directories(bin);
  std::ofstream(bin + "/xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << opened << "'\n";
  ::chmod((bin + "/xdg-open").c_str(), 0755);
  qeltest::ScopedEnv path("PATH", bin + ":" + (getenv("PATH") ? getenv("PATH") : ""));
  std::filesystem::create_directories(home);
  const std::string song = home + "/song.mp3", notes = home + "/notes.txt";
  WriteFile(song, std::string(44100, 's'));
  WriteFile(notes, "notes\n");
  OpenProject(FALSE, 7);  // the first file decides the layout
  if (HasFatalFailure()) return;
  auto* page = dynamic_cast<CDoc7View*>(view->LayoutPage());
  CFSPane* pane = page->Pane();
  CLayoutModel& layout = *pane->Layout();
  pane->Adder().AddPaths({CString(song.c_str())}, layout.nodeSlots[0]);
  ASSERT_EQ(layout.layoutMode, LayoutMode::kAudio);
  const LayoutRowId track = layout.FirstChild(layout.nodeSlots[1]);
  ASSERT_NE(track, 0u);
  // The session row focused: nothing to open.
  pane->Tree().SelectItem(pane->Tree().ItemOf(layout.nodeSlots[1]));
  EXPECT_TRUE(view->OnCmdMsg(1315));
  pane->Tree().SelectItem(pane->Tree().ItemOf(track));
  EXPECT_TRUE(view->OnCmdMsg(1315));
  ASSERT_TRUE(PumpUntil([&] { return std::filesystem::exists(opened); }));
  std::string line;
  ASSERT_TRUE(PumpUntil([&] {
    std::ifstream in(opened);
    return static_cast<bool>(std::getline(in, line)) && !line.empty();
  }));
  EXPECT_EQ(line, song);
  EXPECT_EQ(qeltest::Shell("wc -l < " + qeltest::ShellQuote(opened)), "1\n");
  // A new layout from the menu: the session rows go, the flags start over.
  page->eraseOfferMade = TRUE;
  page->sessionText = TRUE;
  const LayoutRowId session = layout.nodeSlots[1];
  EXPECT_TRUE(view->OnCmdMsg(1319));
  EXPECT_FALSE(layout.IsRow(session));
  EXPECT_EQ(layout.totals.fileCount, 0u);
  EXPECT_FALSE(page->eraseOfferMade);
  EXPECT_FALSE(page->sessionText);
  // The next file builds a layout again.
  pane->Adder().AddPaths({CString(notes.c_str())}, layout.nodeSlots[0]);
  EXPECT_EQ(layout.totals.fileCount, 1u);
}

TEST_F(MasteringProject, ACDProjectWritesItsLayoutIntoTheChosenIsoImage) {
  QEL_REQUIRE_TOOL("isoinfo");
  QEL_REQUIRE_TOOL("osirrox");
  const std::string gen = home + "/generated", out = home + "/out.iso";
  RunProject(FALSE, gen, out);
  if (HasFatalFailure()) return;
  const std::string info = qeltest::Shell("isoinfo -d -i " + qeltest::ShellQuote(out));
  EXPECT_NE(info.find("Volume id:"), std::string::npos) << info;
  const std::string extracted = tmp / "extracted";
  ASSERT_TRUE(qeltest::RunTool("osirrox -indev " + qeltest::ShellQuote(out) + " -extract / " +
                               qeltest::ShellQuote(extracted) + " 2>&1")
                  .Ok());
  const qeltest::ToolRun diff = qeltest::RunTool("diff -r " + qeltest::ShellQuote(gen) + " " +
                                                 qeltest::ShellQuote(extracted + "/generated"));
  EXPECT_TRUE(diff.Ok()) << diff.output;
}

TEST_F(MasteringProject, ADVDProjectWritesAUDFImage) {
  QEL_REQUIRE_TOOL("udfinfo");
  const std::string gen = home + "/generated", out = home + "/dvd.iso";
  RunProject(TRUE, gen, out);
  if (HasFatalFailure()) return;
  const qeltest::ToolRun udf = qeltest::RunTool("udfinfo " + qeltest::ShellQuote(out));
  EXPECT_TRUE(udf.Ok()) << udf.output;
  // The file system counts the folder's files and folders.
  EXPECT_NE(udf.output.find("numfiles="), std::string::npos) << udf.output;
}

}  // namespace
