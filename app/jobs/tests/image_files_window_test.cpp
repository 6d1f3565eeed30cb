// Image files and recorders written from a new CD mastering project as a
// user writes them, offscreen in rkw's real windows over the device manager
// (the image recorder and emulated drives): a folder dragged from the
// explorer's folder tree onto the layout tree, the writer ticked and the
// image file chosen on the write page, the start clicked. What was written
// is read back by other tools (isoinfo, xorriso, 7z, cd-info).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "core/async_log.h"
#include "core/startup.h"
#include "devices/device_mgr.h"
#include "emudrive.h"
#include "jobs/erase_view.h"
#include "jobs/image_target.h"
#include "layout/source_kind.h"
#include "layout/layout_write_prep.h"
#include "jobs/session_factory.h"
#include "jobs/job_text.h"
#include "masteringviews/explorer_panes.h"
#include "masteringviews/layout_pane.h"
#include "masteringviews/layout_page.h"
#include "masteringviews/start_view.h"
#include "masteringviews/tests/mastering_fixture.h"
#include "masteringviews/write_view.h"
#include "qeltest/peer_tool.h"
#include "qeltest/temp_folder.h"
#include "shell/mivo_doc.h"
#include "shell/options.h"
#include "shell/profile_store.h"
#include "shell/project_types.h"
#include "ui/filedlg.h"
#include "shell/stat_pane.h"
#include "ui/testkit/uitest.h"
#include "ui/testkit/views_driver.h"
#include "win32/resources.h"

namespace {

using masteringtest::PumpUntil;
using masteringtest::WriteFile;

// A file of `size` bytes whose contents differ from block to block.
void WriteNumbered(const std::string& path, size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 2048) & 0xFF);
  WriteFile(path, bytes);
}

class ImageFilesWindow : public masteringtest::MasteringWindow {
 protected:
  ImageFilesWindow() : MasteringWindow("image-files-window", "qelimgwin") {}

  // A new CD mastering project in its views, as the new-project chooser
  // opens one (the project's defaults: Mode 2 data), once its layout takes
  // input.
  void OpenProject() {
    ASSERT_NO_FATAL_FAILURE(MasteringWindow::OpenProject());
    // The layout's additions log into the project's log of this test.
    pane->Adder().log = doc->m_log;
    ASSERT_TRUE(Refreshed([&] { return pane->IsTreeEnabled() != FALSE; }, 30));
  }

  // The folder dragged by mouse events from the explorer's folder tree onto
  // the layout tree.
  void DragFolderOntoLayout(const std::string& folder) { masteringtest::DragFolderOntoLayout(pane, folder); }

  // On the write page: only the writer whose device index is `writer` ticked
  // (first that one, then the others cleared, as a user does).
  void TickWriter(DWORD writer) {
    ClickTab(1);
    ASSERT_EQ(view->Container()->GetActivePage(), write);
    CCheckListBox& list = write->Sheet().m_def.m_list;
    const int id = list.GetDlgCtrlID();
    int row = -1;
    for (int i = 0; i < list.GetCount(); ++i)
      if (list.GetItemData(i) == writer) row = i;
    ASSERT_GE(row, 0) << "writer " << writer << " is not listed";
    if (!list.GetCheck(row)) qeluitest::TickListRow(&write->Sheet().m_def, id, row);
    for (int i = 0; i < list.GetCount(); ++i)
      if (i != row && list.GetCheck(i)) qeluitest::TickListRow(&write->Sheet().m_def, id, i);
    for (int i = 0; i < list.GetCount(); ++i) ASSERT_EQ(list.GetCheck(i) != 0, i == row) << "row " << i;
    doc->UpdateAllViews(nullptr);
    qeluitest::Pump();
  }

  // The image recorder ticked and `out` chosen through the image button as
  // a file of the filter's entry `filter` (1 the program's own images, 2 ISO
  // images).
  void ChooseImage(const std::string& out, DWORD filter) {
    TickWriter(0);
    ChooseWithImageButton(out, filter);
  }

  // The start clicked once the idle refresh enables it; the run waited for.
  // Each question the run puts up in the status pane takes the next of
  // `answers` by a click on its button (none left: the run is stopped and
  // the test fails). `unblock` runs when the run neither ends nor asks within
  // the generous limit, to free a run held by the system. Answers the events
  // of the run ("id (type): text" lines).
  std::string Start(std::vector<UINT> answers = {}, const std::function<void()>& unblock = {}) {
    EXPECT_TRUE(Refreshed([&] { return write->StatPane().GetDlgItem(1039)->IsWindowEnabled() != FALSE; }, 30));
    const size_t before = doc->m_events.size();
    qeluitest::ClickMiddle(write->StatPane().GetDlgItem(1039)->m_hWnd);
    EXPECT_NE(write->JobSession(), nullptr);
    CStatMessageBox& box = write->StatPane().MessageBox();
    for (;;) {
      const bool settled = PumpUntil([&] { return write->JobSession() == nullptr || box.IsUp(); }, 120);
      if (!settled) {
        ADD_FAILURE() << "the run neither ends nor asks";
        if (unblock) unblock();
        PumpUntil([&] { return write->JobSession() == nullptr || box.IsUp(); }, 60);
      }
      if (write->JobSession() == nullptr) break;
      if (!box.IsUp()) break;
      if (answers.empty()) {
        ADD_FAILURE() << "an unexpected question";
        box.EndBox(IDCANCEL);
        continue;
      }
      const UINT answer = answers.front();
      answers.erase(answers.begin());
      int button = 0;
      for (int id : {1005, 1033, 1008, 1009, 1010})
        if (box.AnswerOf(id) == answer && box.GetDlgItem(id) != nullptr) button = id;
      if (button == 0) {
        ADD_FAILURE() << "the question offers no answer " << answer;
        box.EndBox(IDCANCEL);
        continue;
      }
      qeluitest::ClickMiddle(box.GetDlgItem(button)->m_hWnd);
    }
    EXPECT_TRUE(answers.empty()) << answers.size() << " questions were not asked";
    return masteringtest::EventLines(*doc, before);
  }
  // The events logged so far ("id (type): text" lines).
  std::string AllEvents() const { return masteringtest::EventLines(*doc); }

  // Whether the run's events hold this message id.
  static bool Logged(const std::string& events, DWORD id) {
    return events.find(std::to_string(id) + " (") == 0 ||
           events.find("\n" + std::to_string(id) + " (") != std::string::npos;
  }
  // A run that made a good copy counted it with no failure and logged no
  // error.
  static bool Succeeded(const std::string& events) {
    return Logged(events, kEvtPassDone) && events.find(", 0 failed.") != std::string::npos &&
           events.find(" (2): ") == std::string::npos;
  }
};

// A folder of a few files in folders.
void MakeFolder(const std::string& gen) {
  for (const char* d : {"", "/docs", "/docs/old"}) std::filesystem::create_directories(gen + d);
  WriteFile(gen + "/readme.txt", "hello\n");
  WriteFile(gen + "/docs/a.txt", std::string(5000, 'a'));
  WriteNumbered(gen + "/docs/old/b.bin", 300000);
}

// The project's default data mode (Mode 2, CD-ROM XA) written into a file
// chosen as an ISO image: the file holds 2048-byte blocks that every ISO
// reader opens, and the files come back as they were.
TEST_F(ImageFilesWindow, ADefaultModeTwoLayoutBecomesAnIsoEveryReaderOpens) {
  QEL_REQUIRE_TOOL("isoinfo");
  QEL_REQUIRE_TOOL("osirrox");
  QEL_REQUIRE_TOOL("7z");
  UseDrives("");
  ASSERT_NO_FATAL_FAILURE(OpenProject());
  EXPECT_EQ(doc->m_dataType, 0u) << "a new CD project writes Mode 2";
  const std::string gen = home + "/generated", out = home + "/xa.iso";
  MakeFolder(gen);
  ASSERT_NO_FATAL_FAILURE(DragFolderOntoLayout(gen));
  ASSERT_NE(pane->Layout()->totals.fileCount, 0u);
  ASSERT_NO_FATAL_FAILURE(ChooseImage(out, 2));
  const std::string events = Start();
  EXPECT_TRUE(Succeeded(events)) << events;
  ASSERT_TRUE(std::filesystem::exists(out)) << events;
  EXPECT_EQ(std::filesystem::file_size(out) % 2048, 0u) << "2048-byte blocks";

  const qeltest::ToolRun info = qeltest::RunTool("isoinfo -d -i " + qeltest::ShellQuote(out) + " 2>&1");
  EXPECT_NE(info.output.find("Volume id:"), std::string::npos) << info.output;
  const qeltest::ToolRun list = qeltest::RunTool("isoinfo -J -f -i " + qeltest::ShellQuote(out) + " 2>&1");
  EXPECT_NE(list.output.find("/docs/old/b.bin"), std::string::npos) << list.output;
  masteringtest::ExpectImageHoldsFolder(out, gen, tmp / "x");
  const qeltest::ToolRun seven = qeltest::RunTool("7z t " + qeltest::ShellQuote(out) + " 2>&1");
  EXPECT_TRUE(seven.Ok()) << seven.output;
  EXPECT_NE(seven.output.find("Everything is Ok"), std::string::npos) << seven.output;
}

// The write of a layout into an ISO file fails half-way (the file may grow
// no further): the run is reported as failed, no cut-off file that an ISO
// reader would take for a whole one is left under the name, and the event
// list says that the image is incomplete.
TEST_F(ImageFilesWindow, AnImageFileNotWrittenWholeIsRemovedAndSaysSo) {
  // The file-size limit holds for the whole process, the display connection
  // and its font caches included: this is no window matter, and the
  // offscreen run keeps it.
  if (!qeluitest::Headless()) GTEST_SKIP() << "a process-wide file-size limit";
  UseDrives("");
  ASSERT_NO_FATAL_FAILURE(OpenProject());
  const std::string gen = home + "/generated", out = home + "/cut.iso";
  MakeFolder(gen);
  WriteNumbered(gen + "/big.bin", 6 << 20);
  ASSERT_NO_FATAL_FAILURE(DragFolderOntoLayout(gen));
  ASSERT_NO_FATAL_FAILURE(ChooseImage(out, 2));
  // Files of this process may grow to 2 MiB only: the image's writes fail
  // there as on a full disk.
  struct rlimit before {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  const sighandler_t oldHandler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = before;
  small.rlim_cur = 2 << 20;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::string events = Start();
  setrlimit(RLIMIT_FSIZE, &before);
  signal(SIGXFSZ, oldHandler);

  EXPECT_FALSE(Succeeded(events)) << events;
  EXPECT_FALSE(std::filesystem::exists(out)) << "a cut-off image stays: " << events;
  EXPECT_TRUE(Logged(events, kEvtImageRemoved)) << events;
  EXPECT_NE(events.find("cut.iso was not written whole"), std::string::npos) << events;
}

// A named pipe inside an added folder: the folder's files go into the layout
// without it, a warning names it, and the write neither opens it nor waits
// for it; the image holds the folder's files.
TEST_F(ImageFilesWindow, ANamedPipeInAnAddedFolderIsLeftOutWithAWarning) {
  QEL_REQUIRE_TOOL("osirrox");
  UseDrives("");
  ASSERT_NO_FATAL_FAILURE(OpenProject());
  const std::string gen = home + "/generated", out = home + "/pipe.iso";
  MakeFolder(gen);
  const std::string pipe = gen + "/docs/pipe";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  ASSERT_NO_FATAL_FAILURE(DragFolderOntoLayout(gen));
  PumpUntil([&] { return AllEvents().find(pipe) != std::string::npos; }, 10);
  // Three regular files were added; the pipe is no row.
  ASSERT_EQ(pane->Layout()->totals.fileCount, 3u) << AllEvents();
  const std::string added = AllEvents();
  EXPECT_TRUE(Logged(added, kMsgSpecialFileLeftOut)) << added;
  EXPECT_NE(added.find(pipe + " is a named pipe"), std::string::npos) << added;

  ASSERT_NO_FATAL_FAILURE(ChooseImage(out, 2));
  const std::string events = Start({}, [&] {
    const int fd = open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) close(fd);
  });
  EXPECT_TRUE(Succeeded(events)) << events;
  std::filesystem::remove(pipe);
  masteringtest::ExpectImageHoldsFolder(out, gen, tmp / "x");
}

// A file of the layout that became a named pipe after it was added: the check
// before the write reports it as a file that cannot be read instead of
// waiting in open() for a writer; the user removes it and the write goes on.
TEST_F(ImageFilesWindow, AFileThatBecameANamedPipeIsNeverOpened) {
  QEL_REQUIRE_TOOL("osirrox");
  UseDrives("");
  ASSERT_NO_FATAL_FAILURE(OpenProject());
  const std::string gen = home + "/generated", out = home + "/late.iso";
  MakeFolder(gen);
  const std::string late = gen + "/late.txt";
  WriteFile(late, "here when added\n");
  ASSERT_NO_FATAL_FAILURE(DragFolderOntoLayout(gen));
  ASSERT_EQ(pane->Layout()->totals.fileCount, 4u);
  std::filesystem::remove(late);
  ASSERT_EQ(mkfifo(late.c_str(), 0600), 0);

  ASSERT_NO_FATAL_FAILURE(ChooseImage(out, 2));
  // The question about the file that cannot be read: remove it.
  const std::string events = Start({IDNO}, [&] {
    const int fd = open(late.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) close(fd);
  });
  EXPECT_TRUE(Logged(events, kMsgSourceMissing)) << events;
  EXPECT_NE(events.find(late), std::string::npos) << events;
  EXPECT_TRUE(Succeeded(events)) << events;
  std::filesystem::remove(late);
  masteringtest::ExpectImageHoldsFolder(out, gen, tmp / "x");
}

// A layout of 20 MB for an emulated recorder holding a blank CD-R; the user
// puts a blank of 16 MB in its place and clicks the start at once, before
// the view has looked at the recorder again: nothing is written onto the
// disc (not one block), the run says why and is no success.
TEST_F(ImageFilesWindow, ALayoutBiggerThanTheDiscInTheRecorderIsRefusedBeforeWriting) {
  const std::string dump = tmp / "written";
  UseDrives("[W]\nVendor=QELEMU\nProduct=CDR-S\nKind=CD-RW\nMedium=blank CD-R\nDump=" + dump + "\n");
  ASSERT_NO_FATAL_FAILURE(OpenProject());
  const std::string gen = home + "/generated";
  MakeFolder(gen);
  WriteNumbered(gen + "/big.bin", 20 << 20);
  CCheckListBox& list = write->Sheet().m_def.m_list;
  DWORD recorder = 0;
  for (int i = 0; i < list.GetCount(); ++i)
    if (list.GetItemData(i) != 0) recorder = static_cast<DWORD>(list.GetItemData(i));
  ASSERT_NE(recorder, 0u) << "the emulated recorder is listed";
  ASSERT_NO_FATAL_FAILURE(TickWriter(recorder));
  ASSERT_NO_FATAL_FAILURE(ClickTab(0));
  ASSERT_NO_FATAL_FAILURE(DragFolderOntoLayout(gen));
  ASSERT_EQ(pane->Layout()->totals.fileCount, 4u);
  ASSERT_NO_FATAL_FAILURE(ClickTab(1));
  CWnd* start = write->StatPane().GetDlgItem(1039);
  ASSERT_TRUE(Refreshed([&] { return start->IsWindowEnabled() != FALSE; }, 30));
  qelemu::Bus* bus = qelemu::Bus::Find(tmp / "drives.ini");
  ASSERT_NE(bus, nullptr);
  qelemu::Drive* drive = bus->DriveNamed("W");
  ASSERT_NE(drive, nullptr);
  drive->Load(qelemu::Disc::Blank(qelemu::kCdR, 8192));
  drive->ClearTrace();

  const std::string events = Start();
  EXPECT_FALSE(Succeeded(events)) << events;
  EXPECT_TRUE(Logged(events, kEvtTooBig)) << events;
  size_t writes = 0;
  for (const std::vector<uint8_t>& cdb : drive->Trace())
    if (!cdb.empty() && (cdb[0] == 0x2A || cdb[0] == 0xAA)) ++writes;
  EXPECT_EQ(writes, 0u) << "WRITE commands reached the recorder";
  ASSERT_NE(drive->Medium(), nullptr) << "the disc was ejected";
  EXPECT_TRUE(drive->Medium()->IsBlank());
  EXPECT_FALSE(std::filesystem::exists(dump + ".cue"));
}

// Two recorders: the first one, holding an 80-minute CD-R, chosen and looked
// at; then the second one, whose CD-R holds 16 MB, ticked in its place on the
// write page, and a folder of 20 MB added. The capacity and the layout follow
// the recorder chosen: the layout does not fit, and the start stays off.
TEST_F(ImageFilesWindow, TheCapacityFollowsTheRecorderChosen) {
  UseDrives(
      "[W1]\nVendor=QELEMU\nProduct=CDR-BIG\nKind=CD-RW\nMedium=blank CD-R\n"
      "[W2]\nVendor=QELEMU\nProduct=CDR-SMALL\nKind=CD-RW\nMedium=blank CD-R 8192\n");
  ASSERT_NO_FATAL_FAILURE(OpenProject());
  const std::string gen = home + "/generated";
  MakeFolder(gen);
  WriteNumbered(gen + "/big.bin", 20 << 20);
  CCheckListBox& list = write->Sheet().m_def.m_list;
  DWORD big = 0, small = 0;
  for (int i = 0; i < list.GetCount(); ++i) {
    CString text;
    list.GetText(i, text);
    if (std::string(text).find("CDR-BIG") != std::string::npos) big = static_cast<DWORD>(list.GetItemData(i));
    if (std::string(text).find("CDR-SMALL") != std::string::npos) small = static_cast<DWORD>(list.GetItemData(i));
  }
  ASSERT_NE(big, 0u);
  ASSERT_NE(small, 0u);
  auto refreshed = [&](const std::function<bool()>& done) { return Refreshed(done, 30); };
  ASSERT_NO_FATAL_FAILURE(TickWriter(big));
  EXPECT_TRUE(refreshed([&] { return doc->m_targetTOC.m_capacity > 300000; })) << doc->m_targetTOC.m_capacity;
  ASSERT_NO_FATAL_FAILURE(TickWriter(small));
  EXPECT_TRUE(refreshed([&] { return doc->m_targetTOC.m_capacity != 0 && doc->m_targetTOC.m_capacity < 10000; }))
      << doc->m_targetTOC.m_capacity;
  ASSERT_NO_FATAL_FAILURE(ClickTab(0));
  ASSERT_NO_FATAL_FAILURE(DragFolderOntoLayout(gen));
  ASSERT_EQ(pane->Layout()->totals.fileCount, 4u);
  ASSERT_NO_FATAL_FAILURE(ClickTab(1));
  CWnd* start = write->StatPane().GetDlgItem(1039);
  refreshed([&] { return !doc->m_targetReady; });
  EXPECT_FALSE(doc->m_targetReady);
  EXPECT_FALSE(start->IsWindowEnabled());
  EXPECT_LT(pane->Capacity(), 10000u);
  qeluitest::Snap(&host, "capacity-follows-recorder");
}

// The image recorder ticked and a cue sheet's name chosen with the image
// button: the run makes a cue sheet with its BIN, read by bchunk (the ISO
// of the data track) and cd-info.
TEST_F(ImageFilesWindow, ACueNameForTheImageRecorderGetsACueSheetWithItsBin) {
  QEL_REQUIRE_TOOL("bchunk");
  QEL_REQUIRE_TOOL("osirrox");
  QEL_REQUIRE_TOOL("cd-info");
  // The row's name is taken in the folder the program runs in when no work
  // folder is set: here the test's own.
  const masteringtest::InFolder inHome(home);
  UseDrives("");
  ASSERT_NO_FATAL_FAILURE(OpenProject());
  const std::string gen = home + "/generated";
  MakeFolder(gen);
  ASSERT_NO_FATAL_FAILURE(DragFolderOntoLayout(gen));
  ASSERT_NO_FATAL_FAILURE(TickWriter(0));
  // The recorder's own name is the program's image: the cue sheet is the
  // chooser's third kind.
  ChooseWithImageButton(home + "/disc", 3);
  const std::string events = Start();
  ASSERT_EQ(doc->m_targetNames.size(), 1u);
  const std::string cue = std::filesystem::absolute(static_cast<LPCSTR>(doc->m_targetNames[0])).string();
  ASSERT_EQ(cue.substr(cue.size() - 4), ".cue") << cue;
  EXPECT_TRUE(Succeeded(events)) << events;
  const std::string bin = cue.substr(0, cue.size() - 4) + ".bin";
  ASSERT_TRUE(std::filesystem::exists(bin)) << events;
  EXPECT_EQ(std::filesystem::file_size(bin) % 2352, 0u);
  // bchunk finds the BIN by the sheet's FILE line, beside the sheet.
  const std::string folder = std::filesystem::path(cue).parent_path().string();
  const qeltest::ToolRun chunk = qeltest::RunTool("cd " + qeltest::ShellQuote(folder) + " && bchunk " +
                                                  qeltest::ShellQuote(bin) + " " + qeltest::ShellQuote(cue) + " " +
                                                  qeltest::ShellQuote(tmp / "track") + " 2>&1");
  EXPECT_TRUE(chunk.Ok()) << chunk.output << qeltest::Shell("cat " + qeltest::ShellQuote(cue));
  masteringtest::ExpectImageHoldsFolder(tmp / "track01.iso", gen, tmp / "x");
  const std::string info = qeltest::Shell("cd-info --no-header --no-device-info --cue-file " +
                                          qeltest::ShellQuote(cue) + " 2>&1");
  // The project's Mode 2 (CD-ROM XA) data track with its file system.
  EXPECT_NE(info.find("  1: 00:02:00  000000 XA"), std::string::npos) << info;
  EXPECT_NE(info.find("ISO 9660 filesystem"), std::string::npos) << info;
  EXPECT_EQ(qeltest::Shell("ls " + qeltest::ShellQuote(folder) + " | grep -c incomplete"), "0\n");
}

}  // namespace
