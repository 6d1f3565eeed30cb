// One layout, another target: a CD project's layout made for an emulated
// CD-R goes to an ISO image file instead, as a user does it in rkw's real
// windows (offscreen): the folder dragged onto the layout tree with the
// recorder ticked on the write page; then the recorder unticked, the image
// recorder ticked, the ISO name chosen with the button beside the list and
// the start clicked. isoinfo and osirrox read the image. (The journey on a
// real display writes the CD-R first.)
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "devices/device_mgr.h"
#include "emudrive.h"
#include "jobs/erase_view.h"
#include "jobs/job_devices.h"
#include "masteringviews/layout_pane.h"
#include "masteringviews/layout_page.h"
#include "masteringviews/tests/mastering_fixture.h"
#include "qeltest/peer_tool.h"
#include "shell/options.h"
#include "shell/profile_store.h"
#include "shell/project_types.h"
#include "shell/stat_pane.h"
#include "ui/filedlg.h"
#include "ui/testkit/views_driver.h"

namespace {

using masteringtest::PumpUntil;
using masteringtest::WriteFile;

// The text of the status pane's question box.
constexpr int kQuestionText = 1054;

class TargetChange : public masteringtest::MasteringWindow {
 protected:
  TargetChange() : MasteringWindow("target-change", "qeltargetchange") {}

  // The image recorder and one emulated CD recorder holding a blank CD-R
  // whose disc is kept in `dump`.
  void UseRecorder(const std::string& dump) {
    UseDrives("[W]\nVendor=QELEMU\nProduct=CDR-T\nKind=CD-RW\nMedium=blank CD-R\nDump=" + dump + "\n");
  }

  // A new CD mastering project in its views (Mode 2 data, the disc left
  // open, the post-gap's 150 zero blocks behind the data: the program's
  // layout defaults), as the new-project chooser opens one.
  void OpenProject() {
    ASSERT_NO_FATAL_FAILURE(MasteringWindow::OpenProject(FALSE, [](CMivoDoc& d) {
      d.m_closeCD = d.m_closeDVD = FALSE;
      d.m_postGap = 1;
      // The program's write cache (its default size), one copy.
      d.m_cacheMB = 128;
      d.m_copies = 1;
    }));
    pane->Adder().log = doc->m_log;
  }

  void DragFolderOntoLayout(const std::string& folder) { masteringtest::DragFolderOntoLayout(pane, folder); }

  void ClickTab(int index) {
    MasteringWindow::ClickTab(index);
    qeluitest::Pump();
  }

  int RowOf(DWORD device) {
    CCheckListBox& list = write->Sheet().m_def.m_list;
    for (int i = 0; i < list.GetCount(); ++i)
      if (list.GetItemData(i) == device) return i;
    return -1;
  }
  // A click on the row's box on the write page, as a user ticks or
  // unticks it (nothing happens to a row or a list that is disabled).
  void ClickBox(int row) {
    ASSERT_GE(row, 0);
    ASSERT_LT(row, write->Sheet().m_def.m_list.GetCount());
    qeluitest::TickListRow(&write->Sheet().m_def, write->Sheet().m_def.m_list.GetDlgCtrlID(), row);
    doc->UpdateAllViews(nullptr);
    qeluitest::Pump();
  }

  // The start clicked once the refresh enables it; the run waited for.
  // Answers the events of the run ("id (type): text" lines).
  // `refreshFirst`: the views are refreshed until the start is on; else it
  // is clicked as it stands, as a quick user does.
  std::string Start(bool refreshFirst = true) {
    CWnd* start = write->StatPane().GetDlgItem(1039);
    if (refreshFirst) {
      EXPECT_TRUE(Refreshed([&] { return start->IsWindowEnabled() != FALSE; })) << "the start stays off";
    }
    EXPECT_TRUE(start->IsWindowEnabled());
    const size_t before = doc->m_events.size();
    qeluitest::ClickMiddle(start->m_hWnd);
    CStatMessageBox& box = write->StatPane().MessageBox();
    EXPECT_TRUE(PumpUntil([&] { return write->JobSession() == nullptr || box.IsUp(); }, 120)) << "the run does not end";
    if (box.IsUp()) {
      CString text;
      box.GetDlgItemText(kQuestionText, text);
      ADD_FAILURE() << "the run asks: " << static_cast<LPCSTR>(text);
      box.EndBox(IDCANCEL);
      PumpUntil([&] { return write->JobSession() == nullptr; }, 120);
    }
    return masteringtest::EventLines(*doc, before);
  }
  // The rows of the emulated recorder and of the image recorder on the
  // write page, the recorder ticked as a new project has it, and `gen`
  // dragged onto the layout made for its disc.
  void LayoutForTheRecorder(const std::string& gen) {
    CCheckListBox& list = write->Sheet().m_def.m_list;
    for (int i = 0; i < list.GetCount(); ++i)
      if (list.GetItemData(i) != 0) recorder = i;
    image = RowOf(0);
    ASSERT_GE(recorder, 0);
    ASSERT_GE(image, 0);
    ASSERT_NO_FATAL_FAILURE(ClickTab(1));
    ASSERT_TRUE(Refreshed([&] { return list.GetCheck(recorder) && !list.GetCheck(image); }));
    ASSERT_NO_FATAL_FAILURE(ClickTab(0));
    ASSERT_TRUE(Refreshed([&] { return pane->IsTreeEnabled() != FALSE; }));
    ASSERT_NO_FATAL_FAILURE(DragFolderOntoLayout(gen));
  }
  int recorder = -1, image = -1;

  static bool Succeeded(const std::string& events) {
    return events.find(", 0 failed.") != std::string::npos && events.find(" (2): ") == std::string::npos;
  }
};

// The layout made for the CD-R stays, and the project writes it to an ISO
// file: the writer list is not locked by the layout, the rows above the
// layout name the image file, and the image holds one closed session that
// the ISO readers open with the folder's files (the disc was to stay open).
TEST_F(TargetChange, ALayoutMadeForADiscGoesToAnIsoImage) {
  QEL_REQUIRE_TOOL("isoinfo");
  QEL_REQUIRE_TOOL("osirrox");
  // The image recorder's own name lies in the folder the program runs in
  // when no work folder is set: here the test's own.
  const masteringtest::InFolder inHome(home);
  const std::string dump = tmp / "disc";
  ASSERT_NO_FATAL_FAILURE(UseRecorder(dump));
  ASSERT_NO_FATAL_FAILURE(OpenProject());
  const std::string gen = home + "/generated";
  std::filesystem::create_directories(gen + "/docs");
  WriteFile(gen + "/readme.txt", "hello\n");
  WriteFile(gen + "/docs/a.txt", std::string(70000, 'a'));
  CCheckListBox& list = write->Sheet().m_def.m_list;
  // The CD-R: the recorder is the writer a new project chooses.
  ASSERT_NO_FATAL_FAILURE(LayoutForTheRecorder(gen));
  ASSERT_EQ(pane->Layout()->totals.fileCount, 2u);
  ASSERT_NO_FATAL_FAILURE(ClickTab(1));

  // Then the image file: the recorder unticked, the image recorder ticked.
  ASSERT_TRUE(Refreshed([&] { return list.IsWindowEnabled() != FALSE; })) << "the writer list stays locked";
  ASSERT_NO_FATAL_FAILURE(ClickBox(recorder));
  ASSERT_TRUE(Refreshed([&] { return !list.GetCheck(recorder) && list.IsEnabled(image); }));
  ASSERT_NO_FATAL_FAILURE(ClickBox(image));
  ASSERT_TRUE(Refreshed([&] { return list.GetCheck(image) && doc->m_writerIndexes == std::vector<DWORD>{0}; }));
  auto nextSessionRow = [&] {
    CLayoutModel& rows = *pane->Layout();
    for (LayoutRowId r = rows.FirstChild(rows.nodeSlots[0]); r != 0; r = rows.NextSibling(r)) {
      const FSItemInfo* rec = rows.Record(r);
      if (rec != nullptr && rec->Kind == FSItemKind::kHiddenSession) return true;
    }
    return false;
  };
  ASSERT_TRUE(nextSessionRow()) << "the disc is left open for a next session";
  // The name chosen in the image button's chooser, as an ISO image.
  const std::string out = home + "/first disc.iso";
  qelui::SetFileDialogHook([&](CFileDialog* d) {
    d->ChooseFile(out);
    d->m_ofn.nFilterIndex = 2;
    return static_cast<INT_PTR>(IDOK);
  });
  ASSERT_TRUE(Refreshed([&] { return write->StatPane().GetDlgItem(1039)->IsWindowEnabled() != FALSE; }));
  const std::string before = static_cast<LPCSTR>(doc->m_targetNames.at(0));
  qeluitest::Click(&write->Sheet().m_def, 7142);
  qelui::SetFileDialogHook(nullptr);
  // The rows above the layout name the image file now, and the disc row
  // holds no next session any more (an ISO image closes the disc).
  CLayoutModel& layout = *pane->Layout();
  EXPECT_EQ(std::string(layout.Text(layout.FirstChild(0), 0)), out);
  EXPECT_FALSE(nextSessionRow()) << "the next-session row stays";
  // The start at once: the run writes the file just chosen, not the one
  // the row named before.
  const std::string events = Start(false);
  EXPECT_TRUE(Succeeded(events)) << events;
  ASSERT_TRUE(std::filesystem::exists(out)) << events;
  EXPECT_FALSE(std::filesystem::exists(before)) << before << " was written";
  EXPECT_EQ(std::filesystem::file_size(out) % 2048, 0u);
  const qeltest::ToolRun list1 = qeltest::RunTool("isoinfo -J -f -i " + qeltest::ShellQuote(out) + " 2>&1");
  EXPECT_NE(list1.output.find("/generated/docs/a.txt"), std::string::npos) << list1.output;
  masteringtest::ExpectImageHoldsFolder(out, gen, tmp / "x");

  // And back to the CD-R: one copy as before (the image recorder took no
  // count), written without a question for further discs.
  ASSERT_NO_FATAL_FAILURE(ClickBox(image));
  ASSERT_TRUE(Refreshed([&] { return !list.GetCheck(image) && list.IsEnabled(recorder); }));
  ASSERT_NO_FATAL_FAILURE(ClickBox(recorder));
  ASSERT_TRUE(Refreshed(
      [&] { return list.GetCheck(recorder) && doc->m_writerIndexes.size() == 1 && doc->m_writerIndexes[0] != 0; }));
  EXPECT_EQ(doc->m_copies, 1u);
  const std::string disc = Start();
  EXPECT_TRUE(Succeeded(disc)) << disc;
  EXPECT_TRUE(std::filesystem::exists(dump + ".cue")) << disc;
}

// A CD project's data goes on the disc as CD-ROM XA (Mode 2, the layout's
// default), the disc left open: the program reads the disc it continues as
// a CD-ROM XA session holding a Mode 2 track, as cd-info reads the disc.
TEST_F(TargetChange, AWrittenXaSessionIsShownAsXaInTheContinuedLayout) {
  const std::string dump = tmp / "disc";
  ASSERT_NO_FATAL_FAILURE(UseRecorder(dump));
  ASSERT_NO_FATAL_FAILURE(OpenProject());
  const std::string gen = home + "/xa";
  std::filesystem::create_directories(gen);
  WriteFile(gen + "/readme.txt", "hello\n");
  ASSERT_NO_FATAL_FAILURE(LayoutForTheRecorder(gen));
  ASSERT_NO_FATAL_FAILURE(ClickTab(1));
  const std::string events = Start();
  ASSERT_TRUE(Succeeded(events)) << events;
  // The disc as the program reads it again for the layout that continues
  // it: the texts of its written session and of that session's track.
  std::string sessionKind, trackKind;
  const bool read = Refreshed([&] {
    const CCdxTOC& toc = doc->m_targetTOC;
    if (toc.TrackTot() == 0) return false;
    CString name, kind, address, length;
    toc.Description(name, kind, address, length, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, FALSE);
    sessionKind = kind.GetString();
    toc.Description(name, kind, address, length, 0, 0, 0xFFFFFFFFu, FALSE);
    trackKind = kind.GetString();
    return true;
  });
  ASSERT_TRUE(read) << "the written disc is not read again";
  EXPECT_EQ(sessionKind, "Session: CD-ROM XA");
  EXPECT_EQ(trackKind, "Track: Mode 2");
  if (!qeltest::ToolInstalled("cd-info")) return;
  const qeltest::ToolRun info = qeltest::RunTool("cd-info --no-header --no-device-info --no-analyze --cue-file " +
                                                 dump + ".cue 2>&1");
  EXPECT_NE(info.output.find("  1: 00:02:00  000000 XA"), std::string::npos) << info.output;
}

// Each run counts its own copies from none: a run into the ISO image makes
// its one copy; the next run, to the CD-R, starts again at none of one,
// and the user stops it while it writes: none was made, and the status
// pane says so. The progress line tells the percent of the running pass
// and nothing once no run goes.
TEST_F(TargetChange, EachRunCountsItsOwnCopiesAlsoWhenItIsStopped) {
  const masteringtest::InFolder inHome(home);
  const std::string dump = tmp / "disc";
  ASSERT_NO_FATAL_FAILURE(UseRecorder(dump));
  ASSERT_NO_FATAL_FAILURE(OpenProject());
  const std::string gen = home + "/generated";
  std::filesystem::create_directories(gen);
  WriteFile(gen + "/data.bin", std::string(700000, 'd'));
  CCheckListBox& list = write->Sheet().m_def.m_list;
  ASSERT_NO_FATAL_FAILURE(LayoutForTheRecorder(gen));
  ASSERT_NO_FATAL_FAILURE(ClickTab(1));
  CStatPane& status = write->StatPane();
  auto shown = [&](int id) {
    CString text;
    status.GetDlgItemText(id, text);
    return std::string(static_cast<LPCSTR>(text));
  };

  // The first run: the image recorder writes the ISO image.
  ASSERT_TRUE(Refreshed([&] { return list.IsWindowEnabled() != FALSE; }));
  ASSERT_NO_FATAL_FAILURE(ClickBox(recorder));
  ASSERT_TRUE(Refreshed([&] { return !list.GetCheck(recorder) && list.IsEnabled(image); }));
  ASSERT_NO_FATAL_FAILURE(ClickBox(image));
  ASSERT_TRUE(Refreshed([&] { return list.GetCheck(image) && doc->m_writerIndexes == std::vector<DWORD>{0}; }));
  const std::string out = home + "/first.iso";
  qelui::SetFileDialogHook([&](CFileDialog* d) {
    d->ChooseFile(out);
    d->m_ofn.nFilterIndex = 2;
    return static_cast<INT_PTR>(IDOK);
  });
  qeluitest::Click(&write->Sheet().m_def, 7142);
  qelui::SetFileDialogHook(nullptr);
  const std::string first = Start();
  ASSERT_TRUE(Succeeded(first)) << first;
  EXPECT_EQ(shown(1023), "1 of 1");
  EXPECT_EQ(shown(1030), "") << "no run goes";

  // The second run, to the CD-R, is held at its first write.
  ASSERT_NO_FATAL_FAILURE(ClickBox(image));
  ASSERT_TRUE(Refreshed([&] { return !list.GetCheck(image) && list.IsEnabled(recorder); }));
  ASSERT_NO_FATAL_FAILURE(ClickBox(recorder));
  ASSERT_TRUE(Refreshed(
      [&] { return list.GetCheck(recorder) && doc->m_writerIndexes.size() == 1 && doc->m_writerIndexes[0] != 0; }));
  qelemu::Bus* bus = qelemu::Bus::Find(tmp / "drives.ini");
  ASSERT_NE(bus, nullptr);
  qelemu::Fault held;
  held.opcode = 0x2A;
  held.gate = std::make_shared<qelemu::Gate>();
  bus->DriveNamed("W")->AddFault(held);
  CWnd* button = status.GetDlgItem(1039);
  ASSERT_TRUE(Refreshed([&] { return button->IsWindowEnabled() != FALSE; }));
  const size_t before = doc->m_events.size();
  qeluitest::ClickMiddle(button->m_hWnd);
  ASSERT_TRUE(PumpUntil([&] { return held.gate->Reached(); }, 120)) << masteringtest::EventLines(*doc, before);
  qeluitest::Pump();
  EXPECT_EQ(shown(1023), "0 of 1") << "the run has made none of its copy yet";
  EXPECT_EQ(shown(1030), "0%") << "no time is known before the pass moves";
  qeluitest::Snap(&host, "copies-of-a-held-run");
  // The user stops it.
  qeluitest::ClickMiddle(button->m_hWnd);
  held.gate->Open();
  ASSERT_TRUE(PumpUntil([&] { return write->JobSession() == nullptr; }, 120))
      << masteringtest::EventLines(*doc, before);
  EXPECT_EQ(shown(1023), "0 of 1") << masteringtest::EventLines(*doc, before);
  EXPECT_EQ(shown(1030), "");
}

}  // namespace
