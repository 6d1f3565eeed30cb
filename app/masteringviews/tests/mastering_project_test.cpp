// A new CD mastering project run as a user runs it, offscreen in rkw's real
// windows over the device manager (the image recorder): a generated folder
// dragged by mouse events from the explorer's folder tree onto the layout
// tree, a click on the write tab, the image file chosen through the image
// button, the idle refresh that enables the start, and the click that runs
// the job; the image written is read back by isoinfo and osirrox.
#include <gtest/gtest.h>

#include <algorithm>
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
#include "ui/testkit/views_driver.h"
#include "win32/resources.h"

namespace {

using masteringtest::DragFolderOntoLayout;
using masteringtest::PumpUntil;
using masteringtest::WriteFile;

class MasteringProject : public masteringtest::MasteringWindow {
 protected:
  MasteringProject() : MasteringWindow("mastering-e2e", "qelmastering") {}
  void SetUp() override {
    MasteringWindow::SetUp();
    UseDrives("");
  }

  // Opens a new project of the kind (disc kind `kind`) in its views and
  // waits until the layout takes input.
  void OpenProject(BOOL dvd, DWORD kind) {
    ASSERT_NO_FATAL_FAILURE(MasteringWindow::OpenProject(dvd, [kind](CMivoDoc& d) { d.m_mediumKind = kind; }));
    // The idle refresh that runs once a second in the program: the layout
    // takes input once the write page has looked at the image recorder.
    ASSERT_TRUE(Refreshed([&] { return pane->IsTreeEnabled() != FALSE; }, 10));
  }
  void RunProject(BOOL dvd, const std::string& gen, const std::string& out);
};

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
  ChooseImageFile(out, 2);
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
  ASSERT_TRUE(Refreshed([&] { return write->StatPane().GetDlgItem(1039)->IsWindowEnabled() != FALSE; }, 20));
  ASSERT_EQ(doc->m_targetNames.size(), 1u);
  EXPECT_EQ(std::string(static_cast<LPCTSTR>(doc->m_targetNames[0])), out);
  qeluitest::Snap(&host, dvd ? "mastering-e2e-dvd-ready" : "mastering-e2e-ready");

  qeluitest::ClickMiddle(write->StatPane().GetDlgItem(1039)->m_hWnd);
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

// A layout too big for the CD: the start stays off, and the reason stands
// in the event list as in the status bar, once however often the layout
// is measured again.
TEST_F(MasteringProject, AnOverfullLayoutSaysWhyInTheEventList) {
  const std::string gen = home + "/big";
  std::filesystem::create_directories(gen);
  // A sparse file of a gigabyte: more than any CD holds, overburnt or not.
  WriteFile(gen + "/big.bin", "");
  std::filesystem::resize_file(gen + "/big.bin", 1ull << 30);
  OpenProject(FALSE, 2);
  if (HasFatalFailure()) return;
  const size_t before = doc->m_events.size();
  DragFolderOntoLayout(pane, gen);
  ClickTab(1);
  Refreshed([&] { return false; }, 2);
  EXPECT_FALSE(write->StatPane().GetDlgItem(1039)->IsWindowEnabled());
  const std::string events = masteringtest::EventLines(*doc, before);
  const std::string reason = static_cast<LPCSTR>(pane->StatusText(3));
  ASSERT_FALSE(reason.empty()) << "the status bar names the reason";
  size_t count = 0;
  for (size_t at = events.find(reason); at != std::string::npos; at = events.find(reason, at + 1)) ++count;
  EXPECT_EQ(count, 1u) << events;
}

// A folder holding a named pipe, a link to a file, a link back to a folder
// above it and a link that leads nowhere, dragged onto the layout: the files
// and the linked file are added, and each item left out is named in the rows
// of the event list the user sees under the layout.
TEST_F(MasteringProject, WhatAFoldersAdditionLeavesOutStandsInTheEventList) {
  const std::string gen = home + "/odd";
  std::filesystem::create_directories(gen + "/sub");
  WriteFile(gen + "/sub/kept.txt", "kept\n");
  ASSERT_EQ(::mkfifo((gen + "/pipe").c_str(), 0644), 0);
  std::filesystem::create_symlink("sub/kept.txt", gen + "/linked.txt");
  std::filesystem::create_directory_symlink("..", gen + "/sub/loop");
  std::filesystem::create_symlink("missing.txt", gen + "/gone.txt");
  OpenProject(FALSE, 2);
  if (HasFatalFailure()) return;
  DragFolderOntoLayout(pane, gen);
  EXPECT_EQ(pane->Layout()->totals.fileCount, 2u) << "kept.txt and the file linked.txt leads to";
  struct Left {
    const char* id;
    std::string path;
  };
  const Left left[] = {{"6650", gen + "/pipe"}, {"7492", gen + "/sub/loop"}, {"6654", gen + "/gone.txt"}};
  CListCtrlEx& list = write->StatPane().EventList();
  auto rows = [&] {
    std::string all;
    for (int r = 0; r < list.GetItemCount(); ++r)
      all += std::string(static_cast<LPCTSTR>(list.GetItemText(r, 0))) + ": " +
             static_cast<LPCTSTR>(list.GetItemText(r, 1)) + "\n";
    return all;
  };
  auto named = [&](const Left& l) {
    for (int r = 0; r < list.GetItemCount(); ++r) {
      if (std::string(static_cast<LPCTSTR>(list.GetItemText(r, 0))) != l.id) continue;
      const std::string text = static_cast<LPCTSTR>(list.GetItemText(r, 1));
      if (text.find(l.path) != std::string::npos) return true;
    }
    return false;
  };
  PumpUntil([&] { return std::all_of(std::begin(left), std::end(left), named); }, 10);
  for (const Left& l : left) EXPECT_TRUE(named(l)) << l.id << " " << l.path << "\n" << rows();
  qeluitest::Snap(&host, "mastering-left-out-events");
}

TEST_F(MasteringProject, ACDProjectWritesItsLayoutIntoTheChosenIsoImage) {
  QEL_REQUIRE_TOOL("isoinfo");
  QEL_REQUIRE_TOOL("osirrox");
  const std::string gen = home + "/generated", out = home + "/out.iso";
  RunProject(FALSE, gen, out);
  if (HasFatalFailure()) return;
  const std::string info = qeltest::Shell("isoinfo -d -i " + qeltest::ShellQuote(out));
  EXPECT_NE(info.find("Volume id:"), std::string::npos) << info;
  masteringtest::ExpectImageHoldsFolder(out, gen, tmp / "extracted");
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
