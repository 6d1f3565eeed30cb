// The device explorer over the real device manager and emulated drives: the
// device tree, media read from images and drives (against cd-info's reading
// of the same files), the pages of the rows and the slots of the discs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "emulated_rig.h"
#include "qeltest/expect_raise.h"
#include "qeltest/peer_tool.h"
#include "shell/explorer.h"
#include "shell/explorer_speed.h"
#include "shell/options.h"
#include "shell/profile_store.h"
#include "shell_fixture.h"
#include "ui/filedlg.h"
#include "ui/testkit/input.h"

namespace {

// Ends in a slash, so the tests append a bare file name to it.
const std::string kData = std::string(QEL_TESTDATA_DIR) + "/libcdio/";

// Turns a CString into a std::string so that gtest compares and prints the text itself.
std::string T(const CString& s) { return static_cast<LPCTSTR>(s); }
// Expected texts are looked up in the program's string resources by number, so a reworded string
// does not break a test.
std::string Rc(UINT id) { return qelui::RcString(id); }

// Holds what an explorer needs in order to run: settings, the emulated drives and the answer to
// the file dialog. A test calls StartRig first, because Run takes the device manager out of the
// rig. It then does its work in a callback to Run, while the dialog is open.
class Explorer : public ShellTest {
 protected:
  // The hooks go first: they capture the fixture and locals of Run, and must not be called once
  // those are gone. The rig is released before the base class tears down its part.
  void TearDown() override {
    qelui::SetDialogHook(nullptr);
    qelui::SetFileDialogHook(nullptr);
    rig.reset();
    ShellTest::TearDown();
  }

  // Each section of the ini text describes one drive, and the section's name is what rig->Drive()
  // later takes. The device table is looked up by product name instead, through rig->Indexes().
  void StartRig(const std::string& tag, const std::string& ini) {
    rig = std::make_unique<devtest::EmulatedRig>(tag, ini);
    rig->Start();
    ASSERT_TRUE(rig->ok);
  }

  // Opens the explorer, lets `act` work on it, and closes it.
  void Run(const std::function<void(CCdxExplorer&)>& act) {
    CCdxExplorer explorer(nullptr, rig->manager.get());
    // The fixture's own options serve unless the test has pointed opts at others, as the image
    // test does to set a work folder.
    explorer.SetOptions(opts ? opts : &options);
    // DoModal blocks, so the test body has to run from inside it, through this hook. Capturing by
    // reference works because both act and explorer outlive the DoModal call below. A failed
    // ASSERT in act returns from act alone, so OK is still clicked and the dialog still ends.
    qelui::SetDialogHook([&](CWnd*) {
      act(explorer);
      // The check covers a callback that has closed the dialog itself.
      if (explorer.IsModalRunning()) qeluitest::Click(&explorer, IDOK);
    });
    explorer.DoModal();
  }

  // The device row of the table index.
  static HTREEITEM DeviceRow(CCdxExplorer& e, DWORD index) {
    // Goes through the tree's item indexes from 0 until no item answers, and returns null if the
    // device has no row.
    for (int k = 0;; ++k) {
      HTREEITEM item = e.Tree().GetItemFromIndex(k);
      if (!item) return nullptr;
      ExpRow r = e.RowOf(item);
      // The kind has to be tested along with the field, since the field means something else in
      // other rows: an index row keeps its index number there, and a group row the sort of group.
      if (r.kind == ExpKindDevice && r.field == index) return item;
    }
  }
  // Clicks (or double-clicks: the first click, then the second) a row as
  // the user would.
  static void Click(CCdxExplorer& e, HTREEITEM item, bool twice = false) {
    COXTreeCtrl& tree = e.Tree();
    // Scrolls the row into view first, as the rectangle read below is where the mouse will press.
    tree.EnsureVisible(item);
    ASSERT_NE(tree.m_hWnd, nullptr);
    RECT r{};
    ASSERT_TRUE(tree.GetItemRect(item, &r, 0));
    const POINT at = qeluitest::MiddleOf(r);
    if (twice) qeluitest::MouseDoubleClick(tree.m_hWnd, at);
    else qeluitest::MouseClick(tree.m_hWnd, at);
  }
  // Selects a device row and presses Read.
  static void Read(CCdxExplorer& e, HTREEITEM item) {
    Click(e, item);
    qeluitest::Click(&e, CCdxExplorer::kRead);
  }
  // Direct children in display order, not deeper descendants. A row without children gives an
  // empty vector, so tests can check both count and position.
  static std::vector<HTREEITEM> Children(CCdxExplorer& e, HTREEITEM item) {
    std::vector<HTREEITEM> out;
    for (HTREEITEM c = e.Tree().GetChildItem(item); c; c = e.Tree().GetNextSiblingItem(c)) out.push_back(c);
    return out;
  }
  // Finds the image recorder by its virtual affinity instead of a fixed position, since the table
  // also holds the emulated drives. The value 0xFFFFFFFF means that none was found.
  DWORD Recorder() {
    for (DWORD i = 0; i < rig->manager->DeviceTot(FALSE, &rig->log); ++i) {
      CCdxDeviceInfo info;
      if (rig->manager->DeviceGet(i, info, FALSE, &rig->log) && info.m_Affinity == kCdxAffinityVirtual) return i;
    }
    return 0xFFFFFFFFu;
  }
  // Sets the answer for the file dialogs that follow: the given path, or Cancel when the path is
  // empty. A path that ChooseFile refuses also ends in Cancel.
  void AnswerFileDialog(const std::string& path) {
    // The path is captured by value, because the hook is called long after this function has
    // returned.
    qelui::SetFileDialogHook([path, this](CFileDialog* d) -> INT_PTR {
      // Title and folder are kept so that a test can check them after the explorer has closed.
      dialogTitle = d->m_ofn.lpstrTitle;
      dialogFolder = d->m_ofn.lpstrInitialDir;
      if (path.empty()) return IDCANCEL;
      return d->ChooseFile(path) ? IDOK : IDCANCEL;
    });
  }

  // Must stay declared before options, which takes its address; members are constructed in order
  // of declaration.
  CMemoryProfile profile;
  COptions options{&profile};
  // Null means that Run uses the options member above.
  COptions* opts = nullptr;
  std::unique_ptr<devtest::EmulatedRig> rig;
  std::string dialogTitle, dialogFolder;
};

// ---------------------------------------------------------------------------
// Rows and slots

TEST(ExpRowWord, PacksTheFieldsAndCutsWhatDoesNotFit) {
  ExpRow r;
  r.kind = ExpKindIndex;
  r.inGroup = TRUE;
  r.slot = 5;
  r.session = 3;
  r.track = 17;
  r.field = 2;
  // Bit 0 is the group flag. Then come the kind from bit 1 (an index row is 6), the slot from bit
  // 5, the session from bit 12, the track from bit 18 and the field from bit 25. The gaps between
  // the shifts give the widths: four bits for the kind, seven for the slot, six for the session
  // and seven for the track.
  EXPECT_EQ(r.Word(), 1u | (6u << 1) | (5u << 5) | (3u << 12) | (17u << 18) | (2u << 25));
  ExpRow back = ExpRow::FromWord(r.Word());
  EXPECT_EQ(back.kind, r.kind);
  EXPECT_EQ(back.session, 3u);
  EXPECT_EQ(back.track, 17u);
  // Session 66 does not fit the word's six bits: the word holds 2.
  r.session = 66;
  // 66 is 64 + 2, and the 64 lies just above the six bits.
  EXPECT_EQ(ExpRow::FromWord(r.Word()).session, 2u);
}

TEST(ExpDiscs, FreeSlotsAreReusedFromTheEndAndTrimmed) {
  CExpDiscArray discs;
  CExpDisc d;
  for (LONG dev : {10, 11, 12, 13}) {
    d.m_device = dev;
    discs.AddDisc(d);
  }
  // Slots 1 and 2 are freed while slot 3 is still in use, so the size stays 4. Rows refer to discs
  // by slot number, which is why later discs may not move down to fill a hole.
  discs.FreeDisc(1);
  discs.FreeDisc(2);
  ASSERT_EQ(discs.GetSize(), 4);
  d.m_device = 20;
  EXPECT_EQ(discs.AddDisc(d), 2);  // the last free slot first
  d.m_device = 21;
  EXPECT_EQ(discs.AddDisc(d), 1);
  d.m_device = 22;
  EXPECT_EQ(discs.AddDisc(d), 4);  // none free: appended
  discs.FreeDisc(4);
  // With slot 4 gone, slot 3 is the last one; freeing it leaves slots 0 to 2, which are in use.
  discs.FreeDisc(3);
  EXPECT_EQ(discs.GetSize(), 3);  // free slots at the end are dropped
  // Slots 0 and 1 are holes below the used slot 2, so they stay until slot 2 is freed; then the
  // three go together.
  discs.FreeDisc(0);
  discs.FreeDisc(1);
  discs.FreeDisc(2);
  EXPECT_EQ(discs.GetSize(), 0);
  discs.FreeDisc(7);  // out of range: nothing
  EXPECT_EQ(discs.GetSize(), 0);
}

// ---------------------------------------------------------------------------
// The device tree

TEST_F(Explorer, TreeGroupsIdenticalUnitsAndEnablesPagesByRow) {
  // A and B agree in vendor, product and kind, which makes them identical units. R differs and
  // stays by itself. The image recorder needs no section here, as the device manager lists it
  // anyway.
  StartRig("exptree",
           "[A]\nVendor=QELEMU\nProduct=SAME\nKind=CD-RW\nMedium=\n"
           "[B]\nVendor=QELEMU\nProduct=SAME\nKind=CD-RW\nMedium=\n"
           "[R]\nVendor=QELEMU\nProduct=READER\nKind=CD-ROM\nMedium=\n");
  const DWORD recorder = Recorder();
  ASSERT_NE(recorder, 0xFFFFFFFFu);
  Run([&](CCdxExplorer& e) {
    COXTreeCtrl& tree = e.Tree();
    HTREEITEM root = tree.GetRootItem();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(T(tree.GetItemText(root)), Rc(402));
    // Image recorder, reader, and one group with both identical writers.
    int image = -1, selected = -1;
    HTREEITEM rec = DeviceRow(e, recorder);
    ASSERT_NE(rec, nullptr);
    tree.GetItemImage(rec, image, selected);
    // The pictures tell the devices apart: 5 for the image recorder, 4 for the writers in the
    // group and 3 for the drive that only reads.
    EXPECT_EQ(image, 5);
    EXPECT_EQ(tree.GetParentItem(rec), root);
    std::vector<HTREEITEM> groups;
    for (HTREEITEM c : Children(e, root))
      if (e.RowOf(c).kind == ExpKindGroup) groups.push_back(c);
    ASSERT_EQ(groups.size(), 1u);
    HTREEITEM group = groups[0];
    // For a group row the field says what sort of group it is. The row counts as being in a group
    // itself, just like its units.
    EXPECT_EQ(e.RowOf(group).field, kExpIdenticalGroup);
    EXPECT_TRUE(e.RowOf(group).inGroup);
    EXPECT_NE(T(tree.GetItemText(group)).find("SAME"), std::string::npos);
    auto units = Children(e, group);
    ASSERT_EQ(units.size(), 2u);
    for (HTREEITEM u : units) {
      tree.GetItemImage(u, image, selected);
      EXPECT_EQ(image, 4);
      EXPECT_TRUE(e.RowOf(u).inGroup);
    }
    // Indexes gives the positions in the device table of the drives with that product name.
    for (DWORD i : rig->Indexes("READER")) {
      HTREEITEM r = DeviceRow(e, i);
      ASSERT_NE(r, nullptr);
      tree.GetItemImage(r, image, selected);
      EXPECT_EQ(image, 3);
      EXPECT_EQ(tree.GetParentItem(r), root);
    }
    // Pages enabled per row: root 0; identical group none but the current
    // tab, which the tab control keeps when no other tab can take its
    // place; a device outside any group 0 and 2; a unit of the group 0, 1
    // and 2 (its changer page has no changer to show but the row is in a
    // group).
    struct Case {
      HTREEITEM row;
      std::vector<bool> pages;
    };
    // The order of the cases matters. The root is clicked first and leaves page 0 as the active
    // tab, which is why the group row that follows still has page 0 enabled although it offers no
    // page of its own.
    for (const Case& c : {Case{root, {true, false, false, false, false, false, false}},
                          Case{group, {true, false, false, false, false, false, false}},
                          Case{rec, {true, false, true, false, false, false, false}},
                          Case{units[0], {true, true, true, false, false, false, false}}}) {
      Click(e, c.row);
      // Comparing with FALSE turns the BOOL into a bool, so that any nonzero value equals true.
      for (int p = 0; p < 7; ++p) EXPECT_EQ(e.Sheet().IsPageEnabled(p) != FALSE, c.pages[static_cast<size_t>(p)]) << p;
      // Read and the extended scan box work on a drive, so they are enabled on device rows and
      // disabled on the root and the group.
      const bool device = e.RowOf(c.row).kind == ExpKindDevice;
      EXPECT_EQ(e.GetDlgItem(CCdxExplorer::kRead)->IsWindowEnabled() != FALSE, device);
      EXPECT_EQ(e.GetDlgItem(CCdxExplorer::kScanEx)->IsWindowEnabled() != FALSE, device);
    }
    Click(e, rec);
    // Selecting a device brings its device page, number 2, to the front.
    EXPECT_EQ(e.Sheet().GetActiveIndex(), 2);
    qeluitest::Snap(&e, "explorer_devices");
  });
}

// ---------------------------------------------------------------------------
// Images read through the image recorder against cd-info

struct CdInfoTrack {
  long lsn;
};
// The track starts and the lead-out of cd-info's track list.
std::vector<long> CdInfoStarts(const std::string& output) {
  std::vector<long> starts;
  // Matches lines with a number, a time and a block address, such as "2: 04:00:00  017850 audio",
  // which gives 17850. Headings have no time after a number and are passed over. The lead-out is
  // listed in the same form after the last track, so the result has one entry more than there are
  // tracks.
  std::regex line(R"(^\s*(\d+): \d\d:\d\d:\d\d\s+(\d+) )");
  std::istringstream in(output);
  std::string l;
  while (std::getline(in, l)) {
    std::smatch m;
    // stol reads base 10 here, so the leading zeros do not turn the number into an octal one.
    if (std::regex_search(l, m, line)) starts.push_back(std::stol(m[2]));
  }
  return starts;
}

// The block address of a 405 text "(block n)".
long BlockOf(const std::string& text) {
  std::smatch m;
  // The value for "no block in the text" has to lie outside real addresses. Small negative numbers
  // would not do, because the pre-gap of a first track begins at block -150.
  if (!std::regex_search(text, m, std::regex(R"(\(block (-?\d+)\))"))) return -99999;
  return std::stol(m[1]);
}

TEST_F(Explorer, ImagesReadThroughTheRecorderMatchCdInfo) {
  // The expected values come from the tool, so without it there is nothing to compare with and the
  // test is skipped.
  if (!qeltest::ToolInstalled("cd-info")) GTEST_SKIP() << "cd-info not installed";
  StartRig("expimg", "[R]\nVendor=QELEMU\nProduct=READER\nKind=CD-ROM\nMedium=\n");
  const DWORD recorder = Recorder();
  // The folder is stored before the second COptions is built on the same profile, so these options
  // find it. The file dialog is expected to open there.
  profile.WriteString(kSettingsSection, "WorkFolder", tmp.c_str());
  COptions withFolder(&profile);
  opts = &withFolder;
  for (const char* name : {"isofs-m1.cue", "cdda.cue", "p1.nrg"}) {
    SCOPED_TRACE(name);
    const std::string path = kData + name;
    // cd-info has to be told which image format it is given.
    const std::string kind = std::string(name).find(".nrg") != std::string::npos ? "--nrg-file" : "--cue-file";
    std::vector<long> starts = CdInfoStarts(
        qeltest::Shell("cd-info --no-device-info " + kind + " " + qeltest::ShellQuote(path) + " 2>/dev/null"));
    // One track and the lead-out are the least that can be compared.
    ASSERT_GE(starts.size(), 2u);
    AnswerFileDialog(path);
    Run([&](CCdxExplorer& e) {
      HTREEITEM rec = DeviceRow(e, recorder);
      Read(e, rec);
      auto discs = Children(e, rec);
      ASSERT_EQ(discs.size(), 1u);
      auto sessions = Children(e, discs[0]);
      ASSERT_EQ(sessions.size(), 1u);
      auto tracks = Children(e, sessions[0]);
      // One less than the list, whose last entry is the lead-out.
      ASSERT_EQ(tracks.size(), starts.size() - 1);
      for (size_t t = 0; t < tracks.size(); ++t) {
        // Index 1 starts where cd-info puts the track; the track ends
        // before the next one (or the lead-out).
        HTREEITEM index1 = nullptr;
        // Searches by index number, since a track with a pre-gap has index 0 as its first child
        // and index 1 after it.
        for (HTREEITEM i : Children(e, tracks[t]))
          if (e.RowOf(i).field == 1) index1 = i;
        ASSERT_NE(index1, nullptr) << t;
        Click(e, index1);
        EXPECT_EQ(e.Sheet().GetActiveIndex(), 6);
        // Page 6 counts blocks as cd-info does, with block 0 at time 00:02:00, so the two numbers
        // compare directly.
        EXPECT_EQ(BlockOf(T(e.Sheet().m_page6.m_start)), starts[t]) << t;
        Click(e, tracks[t]);
        EXPECT_EQ(e.Sheet().GetActiveIndex(), 5);
        const long end = BlockOf(T(e.Sheet().m_page5.m_end));
        if (t + 1 == tracks.size()) {
          EXPECT_EQ(end, starts.back() - 1);  // before the lead-out
        } else {
          // Where the next track (its pre-gap included) begins.
          Click(e, tracks[t + 1]);
          // A track's page starts at its pre-gap, so neighbouring tracks must join without a hole.
          // The pre-gap may lie between this start and index 1, hence the comparison below is "not
          // after" and not "equal".
          EXPECT_EQ(BlockOf(T(e.Sheet().m_page5.m_start)), end + 1) << t;
          EXPECT_LE(end + 1, starts[t + 1]) << t;
        }
      }
      Click(e, sessions[0]);
      // The session ends where its last track does, one block before the lead-out.
      EXPECT_EQ(BlockOf(T(e.Sheet().m_page4.m_end)), starts.back() - 1);
      EXPECT_EQ(T(e.Sheet().m_page4.m_tracks), std::to_string(tracks.size()));
      if (std::string(name) == "cdda.cue") {
        Click(e, discs[0]);
        qeluitest::Snap(&e, "explorer_disc");
        Click(e, tracks[0]);
        qeluitest::Snap(&e, "explorer_track");
      }
    });
    EXPECT_EQ(dialogTitle, Rc(587));
    EXPECT_EQ(dialogFolder, tmp);
  }
}

TEST_F(Explorer, BadSheetsAndACancelledDialogAddNoDisc) {
  StartRig("expbad", "[R]\nVendor=QELEMU\nProduct=READER\nKind=CD-ROM\nMedium=\n");
  const DWORD recorder = Recorder();
  // Sheets the image recorder refuses, and a cancelled dialog.
  for (const char* name : {"bad-mode1.cue", "bad-msf-1.cue", "bad-msf-2.cue", "bad-msf-3.cue", ""}) {
    SCOPED_TRACE(name);
    // The empty name stands for the cancelled dialog.
    AnswerFileDialog(*name ? kData + name : std::string());
    Run([&](CCdxExplorer& e) {
      HTREEITEM rec = DeviceRow(e, recorder);
      Read(e, rec);
      EXPECT_TRUE(Children(e, rec).empty());
      // A refused image must not leave a slot behind in the list of discs, just as it leaves no
      // row in the tree.
      EXPECT_EQ(e.Discs().GetSize(), 0);
      // The buttons must be usable again after a failed read; Run also needs OK to close the
      // dialog.
      EXPECT_TRUE(e.GetDlgItem(IDOK)->IsWindowEnabled());
      EXPECT_TRUE(e.GetDlgItem(CCdxExplorer::kRead)->IsWindowEnabled());
    });
    // Empties the list of recorded message boxes, so that those from one sheet do not carry over
    // into the next pass.
    qeluitest::TakeMessageBoxes();
  }
  // A sheet with a damaged catalogue number is read without the number.
  for (const char* name : {"bad-cat1.cue", "bad-cat2.cue", "bad-cat3.cue"}) {
    SCOPED_TRACE(name);
    AnswerFileDialog(kData + name);
    Run([&](CCdxExplorer& e) {
      HTREEITEM rec = DeviceRow(e, recorder);
      Read(e, rec);
      auto discs = Children(e, rec);
      ASSERT_EQ(discs.size(), 1u);
      Click(e, discs[0]);
      // Text 411 is what the pages show in place of a value that is not available.
      EXPECT_EQ(T(e.Sheet().m_page3.m_catalog), Rc(411));
    });
  }
}

// ---------------------------------------------------------------------------
// Emulated drives

qelemu::Track MakeTrack(int number, int session, int mode, int32_t start, int32_t length) {
  qelemu::Track t;
  t.number = number;
  t.session = session;
  t.mode = mode;
  // In the control field of a CD track, bit 4 marks data; an audio track has it clear.
  t.control = mode == 0 ? 0 : 4;
  t.start = start;
  t.length = length;
  return t;
}

// A drive whose capabilities page names a tray loader shows "Tray" on its
// general page when its row is clicked.
TEST_F(Explorer, ATrayDriveShowsItsTray) {
  StartRig("exptray", "[C]\nVendor=QELEMU\nProduct=TRAYW\nKind=CD-RW\nMedium=\n");
  // at() throws if the rig has no such drive, where [] would read past the end of an empty vector.
  const DWORD cd = rig->Indexes("TRAYW").at(0);
  Run([&](CCdxExplorer& e) {
    Click(e, DeviceRow(e, cd));
    EXPECT_EQ(T(e.Sheet().m_page2.m_sheet.m_general.m_loader), "Tray");
  });
}

TEST_F(Explorer, DrivesShowTheirMediaAndARereadReplacesTheDisc) {
  StartRig("expdrv",
           "[C]\nVendor=QELEMU\nProduct=CDW\nKind=CD-RW\nMedium=\n"
           "[D]\nVendor=QELEMU\nProduct=DVDW\nKind=DVD-R\nMedium=\n");
  const DWORD cd = rig->Indexes("CDW").at(0), dvd = rig->Indexes("DVDW").at(0);
  qelemu::Drive* cdDrive = rig->Drive("C");
  qelemu::Drive* dvdDrive = rig->Drive("D");
  ASSERT_TRUE(cdDrive && dvdDrive);
  Run([&](CCdxExplorer& e) {
    HTREEITEM cdRow = DeviceRow(e, cd), dvdRow = DeviceRow(e, dvd);
    // No medium: no child, the user is told so, and a double click reads
    // again.
    cdDrive->Load(nullptr);
    // Drops earlier messages, so that the count of one below belongs to this read.
    qeluitest::TakeMessageBoxes();
    Read(e, cdRow);
    EXPECT_TRUE(Children(e, cdRow).empty());
    const std::vector<std::string> told = qeluitest::TakeMessageBoxes();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("There is no medium in this drive"), std::string::npos) << told[0];
    qelemu::Session s1, s2;
    s1.tracks = {MakeTrack(1, 1, 1, 0, 3000)};
    s1.leadOut = 3000;
    // The second session's track starts at block 9900 and its lead-out at 11100. Blocks 3000 to
    // 9899 lie between the sessions and belong to no track. Track numbers run on across sessions,
    // so this one is number 2.
    s2.tracks = {MakeTrack(2, 2, 1, 3000 + 6750 + 150, 1200)};
    s2.leadOut = 3000 + 6750 + 150 + 1200;
    auto two = qelemu::Disc::Build(qelemu::kCdR, {s1, s2});
    // A disc that is not finalized can take another session, which is where the third session row
    // comes from.
    two->finalized = false;
    cdDrive->Load(two);
    Click(e, cdRow, true);
    auto discs = Children(e, cdRow);
    ASSERT_EQ(discs.size(), 1u);
    // Two closed sessions and the open one that follows them.
    auto sessions = Children(e, discs[0]);
    ASSERT_EQ(sessions.size(), 3u);
    // Nothing has been written to the open session, so it has no track rows.
    EXPECT_TRUE(Children(e, sessions[2]).empty());
    Click(e, discs[0]);
    EXPECT_EQ(T(e.Sheet().m_page3.m_sessions), "3");
    Click(e, sessions[1]);
    EXPECT_EQ(e.Sheet().GetActiveIndex(), 4);
    // The page counts from time 00:02:00 and the layout's address from 00:00:00, which is 150
    // blocks earlier. Session numbers in the layout count from 0, so 1 is the second session.
    EXPECT_EQ(BlockOf(T(e.Sheet().m_page4.m_start)) + 150, static_cast<long>(e.Discs()[0].m_toc.SessionAddress(1)));
    // Kept for the end of the test, where the CD is read again.
    const int cdSlot = static_cast<int>(e.RowOf(discs[0]).slot);

    // A written DVD-R: blocks and sizes, no index rows; then a blank one.
    qelemu::Session d1;
    // One data track of 50000 blocks that fills the disc up to its lead-out.
    d1.tracks = {MakeTrack(1, 1, 1, 0, 50000)};
    d1.leadOut = 50000;
    auto written = qelemu::Disc::Build(qelemu::kDvdR, {d1});
    dvdDrive->Load(written);
    Read(e, dvdRow);
    auto dvdDiscs = Children(e, dvdRow);
    ASSERT_EQ(dvdDiscs.size(), 1u);
    auto dvdTracks = Children(e, Children(e, dvdDiscs[0]).at(0));
    ASSERT_EQ(dvdTracks.size(), 1u);
    EXPECT_TRUE(Children(e, dvdTracks[0]).empty());
    Click(e, dvdTracks[0]);
    // Track positions on a DVD are not given as a time with a block number, and it has neither an
    // ISRC nor a catalogue number to show.
    EXPECT_EQ(T(e.Sheet().m_page5.m_kind), Rc(561));
    EXPECT_EQ(T(e.Sheet().m_page5.m_isrc), Rc(411));
    EXPECT_EQ(T(e.Sheet().m_page5.m_start).find("block"), std::string::npos);
    Click(e, dvdDiscs[0]);
    EXPECT_EQ(T(e.Sheet().m_page3.m_catalog), Rc(411));
    // Text 249 belongs to a blank medium. It must be missing here and must appear, followed by
    // text 424, for the blank disc loaded next.
    EXPECT_EQ(T(e.Sheet().m_page3.m_kind).find(Rc(249)), std::string::npos);
    qeluitest::Snap(&e, "explorer_dvd");

    dvdDrive->Load(qelemu::Disc::Blank(qelemu::kDvdR));
    Read(e, dvdRow);
    dvdDiscs = Children(e, dvdRow);
    // Still a single child: the blank disc has replaced the written one instead of joining it.
    ASSERT_EQ(dvdDiscs.size(), 1u);
    Click(e, dvdDiscs[0]);
    EXPECT_NE(T(e.Sheet().m_page3.m_kind).find(Rc(249) + Rc(424)), std::string::npos);

    // Reading the CD again frees its slot and takes the last free one.
    const int before = static_cast<int>(e.Discs().GetSize());
    Read(e, cdRow);
    discs = Children(e, cdRow);
    ASSERT_EQ(discs.size(), 1u);
    EXPECT_EQ(static_cast<int>(e.RowOf(discs[0]).slot), cdSlot);
    EXPECT_EQ(static_cast<int>(e.Discs().GetSize()), before);
  });
}

// The index rows of an audio disc read from a drive: a track row that holds
// them opens and closes as the user asks, by a click on its button, by
// double-clicking it and by the keys (Right or +, Left or -), and the index
// rows it shows are the track's.
TEST_F(Explorer, TrackRowsOpenTheirIndexRowsByClicksAndKeys) {
  StartRig("expidx", "[C]\nVendor=QELEMU\nProduct=AUDIO\nKind=CD-ROM\nMedium=\n");
  const DWORD cd = rig->Indexes("AUDIO").at(0);
  qelemu::Drive* drive = rig->Drive("C");
  ASSERT_TRUE(drive);
  qelemu::Session s;
  // Track 1 covers blocks 0 to 2999. The pre-gap of track 2 takes 3000 to 3149, its index 1 starts
  // at 3150, and with 2000 blocks it ends at the lead-out, 5150.
  qelemu::Track first = MakeTrack(1, 1, 0, 0, 3000), second = MakeTrack(2, 1, 0, 3000 + 150, 2000);
  first.indexes = {1500};  // index 2 halfway through the first track
  second.pregap = 150;
  s.tracks = {first, second};
  s.leadOut = 5150;
  drive->Load(qelemu::Disc::Build(qelemu::kCdRom, {s}));
  Run([&](CCdxExplorer& e) {
    COXTreeCtrl& tree = e.Tree();
    ASSERT_NE(tree.m_hWnd, nullptr);
    HTREEITEM cdRow = DeviceRow(e, cd);
    Read(e, cdRow);
    auto discs = Children(e, cdRow);
    ASSERT_EQ(discs.size(), 1u);
    auto tracks = Children(e, Children(e, discs[0]).at(0));
    ASSERT_EQ(tracks.size(), 2u);
    // Track 1: index 1 and index 2; track 2: its pre-gap and index 1.
    for (HTREEITEM t : tracks) {
      auto indexes = Children(e, t);
      ASSERT_EQ(indexes.size(), 2u);
      for (HTREEITEM i : indexes) EXPECT_EQ(e.RowOf(i).kind, static_cast<DWORD>(ExpKindIndex));
    }
    // Looks at the state bit kept by the tree control, so it tells what the user would see, not
    // what a handler believes.
    auto open = [&](HTREEITEM item) { return (tree.GetItemState(item, TVIS_EXPANDED) & TVIS_EXPANDED) != 0; };
    HTREEITEM track = tracks[0];
    ASSERT_FALSE(open(track)) << "index rows start hidden";
    // A click on the row's button.
    tree.EnsureVisible(track);
    RECT r{};
    ASSERT_TRUE(tree.GetItemRect(track, &r, 0));
    POINT button{-1, -1};
    // The position of the button inside the row is not known, so the middle line of the row is
    // probed point by point until the hit test names the button. An x of -1 means not found yet,
    // and the loop stops at the first hit.
    for (LONG x = r.left; x < r.right && button.x < 0; ++x) {
      UINT flags = 0;
      if (tree.HitTest(POINT{x, (r.top + r.bottom) / 2}, &flags) == track && flags == TVHT_ONITEMBUTTON)
        button = POINT{x, (r.top + r.bottom) / 2};
    }
    ASSERT_GE(button.x, 0) << "the track row has no button";
    qeluitest::MouseClick(tree.m_hWnd, button);
    EXPECT_TRUE(open(track)) << "a click on the button";
    // A row that is shown has an index of 0 or more in the tree.
    EXPECT_GE(tree.GetItemIndex(Children(e, track).at(1)), 0) << "the index rows are shown";
    qeluitest::MouseClick(tree.m_hWnd, button);
    EXPECT_FALSE(open(track)) << "a second click on the button";
    // A double click on the row itself: its first press selects the row.
    auto doubleClick = [&](HTREEITEM item) { Click(e, item, true); };
    doubleClick(track);
    EXPECT_TRUE(open(track)) << "a double click";
    doubleClick(track);
    EXPECT_FALSE(open(track)) << "a second double click";
    // The keys, with the row selected.
    Click(e, track);
    // The order matters: the row is closed at this point, and each key has to reverse what the one
    // before it did.
    const struct {
      UINT key;
      const char* name;
      bool opened;
    } keys[] = {{VK_RIGHT, "Right", true}, {VK_LEFT, "Left", false}, {VK_ADD, "+", true}, {VK_SUBTRACT, "-", false}};
    for (const auto& k : keys) {
      qeluitest::KeyClick(tree.m_hWnd, k.key);
      EXPECT_EQ(open(track), k.opened) << k.name;
    }
    // An index row has nothing to open: a double click leaves it as it is
    // and reads nothing.
    doubleClick(track);
    ASSERT_TRUE(open(track));
    HTREEITEM index = Children(e, track).at(0);
    doubleClick(index);
    EXPECT_TRUE(open(track));
    // A read would have replaced or added a disc row; a double click reads when it lands on the
    // device row.
    EXPECT_EQ(Children(e, cdRow).size(), 1u);
    EXPECT_EQ(tree.GetSelectedItem(), index);
    EXPECT_EQ(e.RowOf(tree.GetSelectedItem()).kind, static_cast<DWORD>(ExpKindIndex));
    EXPECT_EQ(e.Sheet().GetActiveIndex(), 6);
  });
}

// ---------------------------------------------------------------------------
// Pages from layouts made here

CCdxTrack Track(DWORD mode, DWORD size, BYTE control, std::vector<DWORD> indexes) {
  // Builds a track by hand. The values in indexes are lengths in blocks, beginning with index 0,
  // the pre-gap, and they should add up to size: 150 + 4350 = 4500. A track without a pre-gap
  // still needs its 0 in first place, or its index 1 would be taken for index 0.
  CCdxTrack t;
  t.m_mode = mode;
  t.m_size = size;
  t.m_length = size;
  t.m_control = control;
  for (DWORD i : indexes) t.m_indexes.Add(i);
  return t;
}

CCdxTOC CdToc(std::vector<std::vector<CCdxTrack>> sessions, DWORD capacity, BOOL erasable = FALSE) {
  // Wraps the sessions in a CD-R layout whose sessions and tracks count from 1. Tests for other
  // media change the medium type afterwards.
  CCdxTOC toc;
  toc.m_medium.SetState(1);
  toc.m_medium.SetType(CDX_MEDIUM_CDR);
  toc.m_medium.SetErasable(erasable);
  toc.m_capacity = capacity;
  toc.m_firstSession = 1;
  toc.m_firstTrack = 1;
  for (auto& tracks : sessions) {
    CCdxSession s;
    // The type is 4 for a session without tracks, otherwise 1 for audio or 0 for data, judged by
    // the first track alone. The empty case must be tested first, as tracks[0] does not exist
    // there.
    s.m_type = tracks.empty() ? 4 : (tracks[0].m_mode == 0 ? 1 : 0);
    for (auto& t : tracks) s.m_tracks.Add(t);
    toc.m_sessions.Add(s);
  }
  return toc;
}

TEST_F(Explorer, DiscPageOfCdLayouts) {
  // The pages are filled straight from a layout, so this test needs no drives and no open dialog.
  CExpSheet sheet;
  struct Case {
    const char* what;
    CCdxTOC toc;
    std::string firstTrack, protection, used, kind, free, end;
  };
  const std::string na = Rc(411);
  CString empty;
  // The capacity of 4,500,000 blocks, at 75 blocks a second and 60 seconds a minute, is 1000
  // minutes, the number put into the text for a blank disc.
  empty.Format(Rc(258).c_str(), 1000u);
  // An empty string for used, free or end means that the field is not checked in that case; the
  // other texts are compared in each case. Bit 0x02 of the control value permits copying and
  // selects text 410, while a track without it gives 409.
  std::vector<Case> cases = {
      {"one session without tracks", CdToc({{}}, 4500000), na, na, na, T(empty), "", ""},
      {"rewritable without tracks", CdToc({{}}, 4500000, TRUE), na, na, na, T(empty) + Rc(417), "", ""},
      {"closed", CdToc({{Track(1, 4500, 0x04, {150, 4350})}}, 4500), "1", Rc(409), "", Rc(260), na, na},
      {"audio, copy permitted", CdToc({{Track(0, 9000, 0x02, {150, 8850})}}, 9000), "1", Rc(410), "", Rc(261), na, na},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The same page serves the cases one after another, so a text that ShowDisc failed to replace
    // would show up as a mismatch in the next case.
    sheet.m_page3.ShowDisc(c.toc);
    const CExpPage3& p = sheet.m_page3;
    EXPECT_EQ(T(p.m_firstSession), "1");
    EXPECT_EQ(T(p.m_firstTrack), c.firstTrack);
    EXPECT_EQ(T(p.m_protection), c.protection);
    if (!c.used.empty()) {
      EXPECT_EQ(T(p.m_used), c.used);
    }
    EXPECT_EQ(T(p.m_kind), c.kind);
    if (!c.free.empty()) {
      EXPECT_EQ(T(p.m_free), c.free);
    }
    if (!c.end.empty()) {
      EXPECT_EQ(T(p.m_end), c.end);
    }
    EXPECT_EQ(T(p.m_leadIn), na);  // no ATIP
    EXPECT_EQ(T(p.m_catalog), na);
  }
  // A layout without sessions shows 411 and raises nothing.
  CCdxTOC none = CdToc({}, 1000);
  sheet.m_page3.ShowDisc(none);
  EXPECT_EQ(T(sheet.m_page3.m_used), na);
  EXPECT_EQ(T(sheet.m_page3.m_firstSession), na);
  EXPECT_EQ(T(sheet.m_page3.m_sessions), "0");
}

TEST_F(Explorer, DvdKindsFollowTheMediumType) {
  CExpSheet sheet;
  for (auto [type, msg] : std::vector<std::pair<DWORD, UINT>>{
           {0x300000, 466}, {0x308000, 469}, {0x30C000, 469}, {0x3A0020, 478}, {0x3F0000, 461}}) {
    // The layout is the same each time and only the type changes, so a difference in the kind text
    // can come from the type alone.
    CCdxTOC toc = CdToc({{Track(1, 10150, 0x04, {150, 10000})}}, 2295104);
    toc.m_medium.SetType(type);
    sheet.m_page3.ShowDisc(toc);
    EXPECT_EQ(T(sheet.m_page3.m_kind), Rc(msg)) << std::hex << type;
    // Copy permission is read from the control bits of CD tracks; a DVD shows "not available"
    // although its tracks have control values too.
    EXPECT_EQ(T(sheet.m_page3.m_protection), Rc(411));
  }
}

TEST_F(Explorer, SessionTrackAndIndexPages) {
  CExpSheet sheet;
  // Copy permitted on every track gives 410; one track without it 409.
  CCdxTOC all = CdToc({{Track(0, 1000, 0x02, {150, 850}), Track(0, 500, 0x02, {0, 500})}}, 400000);
  sheet.m_page4.ShowSession(all, 0);
  EXPECT_EQ(T(sheet.m_page4.m_protection), Rc(410));
  EXPECT_EQ(T(sheet.m_page4.m_tracks), "2");
  // The session begins with the pre-gap of its first track. Time 00:00:00 is 150 blocks before
  // block 0, hence block -150.
  EXPECT_EQ(T(sheet.m_page4.m_start), "00:00:00 (block -150)");
  // The session has 1500 blocks, so the last one is 1499 blocks after the start: 19 seconds and 74
  // blocks, as 19 * 75 + 74 = 1499. Less the 150, that is block 1349.
  EXPECT_EQ(T(sheet.m_page4.m_end), "00:19:74 (block 1349)");
  // 2,296 + 1,148 KB: each track's audio blocks of 2,352 bytes rounded down.
  EXPECT_EQ(T(sheet.m_page4.m_length), "00:20:00, 1500 blocks, 3444 KB");
  CCdxTOC mixed = CdToc({{Track(0, 1000, 0x02, {150, 850}), Track(0, 500, 0x00, {0, 500})}}, 400000);
  sheet.m_page4.ShowSession(mixed, 0);
  EXPECT_EQ(T(sheet.m_page4.m_protection), Rc(409));

  // An audio track with control 0x09: four channels with pre-emphasis.
  CCdxTOC audio = CdToc({{Track(0, 1000, 0x09, {150, 850})}}, 400000);
  sheet.m_page5.ShowTrack(audio, 0, 0);
  CString ch;
  // In the control value, bit 8 means four channels and bit 1 pre-emphasis. Bit 2 is clear, so
  // copying is not permitted and text 409 is expected below.
  ch.Format(Rc(408).c_str(), 4ul);
  EXPECT_EQ(T(sheet.m_page5.m_kind), Rc(266) + T(ch));
  EXPECT_EQ(T(sheet.m_page5.m_control), "1001");
  EXPECT_EQ(T(sheet.m_page5.m_protection), Rc(409));
  // The pre-gap counts as an index, so a track with a pre-gap and index 1 has two.
  EXPECT_EQ(T(sheet.m_page5.m_indexes), "2");
  sheet.m_page6.ShowIndex(audio, 0, 0, 1);
  // Index 1 follows the 150 blocks of pre-gap and so begins at block 0. Its 850 blocks end at
  // block 849, which is 999 blocks from 00:00:00, or 13 seconds and 24 blocks.
  EXPECT_EQ(T(sheet.m_page6.m_start), "00:02:00 (block 0)");
  EXPECT_EQ(T(sheet.m_page6.m_end), "00:13:24 (block 849)");
  EXPECT_EQ(T(sheet.m_page6.m_control), "1001");

  // Numbers outside the layout raise before any field changes.
  EXPECT_RAISES(sheet.m_page4.ShowSession(audio, 1), CInvalidArgException);
  EXPECT_RAISES(sheet.m_page5.ShowTrack(audio, 0, 1), CInvalidArgException);
  EXPECT_RAISES(sheet.m_page6.ShowIndex(audio, 0, 0, 2), CInvalidArgException);
  EXPECT_EQ(T(sheet.m_page6.m_start), "00:02:00 (block 0)");
}

TEST_F(Explorer, RowsOfMediaWithMoreSessionsThanTheWordHoldsShowTheirOwnPages) {
  StartRig("expmany", "[R]\nVendor=QELEMU\nProduct=READER\nKind=CD-ROM\nMedium=\n");
  const DWORD recorder = Recorder();
  std::vector<std::vector<CCdxTrack>> sessions;
  // Each session gets a track of its own length, so the length on the page tells which session was
  // really shown.
  for (int s = 0; s < 70; ++s) sessions.push_back({Track(1, 300 + static_cast<DWORD>(s), 0x04, {0, 300u + s})});
  CCdxTOC toc = CdToc(sessions, 400000);
  Run([&](CCdxExplorer& e) {
    // The disc is put into the tree directly, without a read, as no drive is needed to get 70
    // sessions.
    CExpDisc disc;
    disc.m_toc = toc;
    disc.m_device = static_cast<LONG>(recorder);
    HTREEITEM rec = DeviceRow(e, recorder);
    e.InsertMediumTree(rec, disc);
    // The rows below the recorder must be open before they can be clicked.
    e.Tree().Expand(rec, TVE_EXPAND);
    auto rows = Children(e, Children(e, rec).at(0));
    ASSERT_EQ(rows.size(), 70u);
    auto tracks = Children(e, rows[66]);
    ASSERT_EQ(tracks.size(), 1u);
    // The packed word of this row says session 2, because 66 loses its top bit there. The page is
    // right only if the session is found by some other way than the word.
    Click(e, tracks[0]);
    EXPECT_EQ(e.Sheet().GetActiveIndex(), 5);
    // Session 66's track has 366 blocks; session 2's would have 302.
    EXPECT_NE(T(e.Sheet().m_page5.m_length).find("366 blocks"), std::string::npos);
  });
}

TEST_F(Explorer, ScanProgressIsCutAndResetBySignals) {
  StartRig("expprog", "[R]\nVendor=QELEMU\nProduct=READER\nKind=CD-ROM\nMedium=\n");
  Run([&](CCdxExplorer& e) {
    CCdxLog* log = e.GetLog();
    CString text;
    struct Case {
      ECdxSignal kind;
      DWORD value;
      int bar;
    };
    for (const Case& c : {Case{CdxSignalScan, 40, 40}, Case{CdxSignalScan, 250, 100}, Case{CdxSignalCache, 10, 100},
                          Case{CdxSignalJobDone, 77, 0}, Case{CdxSignalScan, 5, 5}, Case{CdxSignalAbort, 5, 0}}) {
      // The cases build on one another in the same dialog. 250 is cut to 100, and the cache signal
      // then leaves the bar at 100 instead of moving it to 10. The end of a job and an abort set
      // it to 0 whatever value they carry.
      log->Signal(c.kind, c.value);
      e.GetDlgItemText(CCdxExplorer::kPercent, text);
      EXPECT_EQ(static_cast<CProgressCtrl*>(e.GetDlgItem(CCdxExplorer::kProgress))->GetPos(), c.bar) << c.value;
      // At 0 the percent text is empty, not "0%".
      EXPECT_EQ(T(text), c.bar ? std::to_string(c.bar) + "%" : "") << c.value;
    }
  });
}

TEST_F(Explorer, ExtendedScanIsKeptInTheSettings) {
  StartRig("expscan", "[R]\nVendor=QELEMU\nProduct=READER\nKind=CD-ROM\nMedium=\n");
  const DWORD reader = rig->Indexes("READER").at(0);
  Run([&](CCdxExplorer& e) {
    Click(e, DeviceRow(e, reader));
    EXPECT_EQ(e.IsDlgButtonChecked(CCdxExplorer::kScanEx), 0u);
    qeluitest::Click(&e, CCdxExplorer::kScanEx);
  });
  int v = 0;
  // Both explorers of this test use the fixture's options, so the choice has to reach them before
  // the first dialog is destroyed.
  EXPECT_EQ(options.ExchangeExplorerScanEx(FALSE, &v), 1);
  Run([&](CCdxExplorer& e) {
    Click(e, DeviceRow(e, reader));
    EXPECT_EQ(e.IsDlgButtonChecked(CCdxExplorer::kScanEx), static_cast<UINT>(BST_CHECKED));
    // On a row that is not a device the box is shown clear, even while the stored setting is on.
    Click(e, e.Tree().GetRootItem());
    EXPECT_EQ(e.IsDlgButtonChecked(CCdxExplorer::kScanEx), 0u);
  });
}

// ---------------------------------------------------------------------------
// Device pages

TEST_F(Explorer, DeviceCapabilityTextsFollowTheFlags) {
  CExpDeviceSheet sheet;
  const std::string sep = ", ";
  struct Case {
    DWORD flags;
    std::string capability;
    bool writing;  // the writing tab enabled
  };
  // Bits for reading CDs and DVDs. The cases add writing bits: where a combination has a text of
  // its own, that single text replaces the separate ones, as 0x2 with 0x4 gives 465 alone.
  // Otherwise the texts are joined, as for 0x10000000 with 0x08000000, which gives 470 and 471.
  const DWORD cd = 0x1, dvd = 0x80000000u;
  for (const Case& c : std::vector<Case>{
           {cd, Rc(460), false},
           {dvd, Rc(461), false},
           {cd | dvd, Rc(462), false},
           {cd | 0x2, Rc(460) + sep + Rc(463), true},
           {cd | 0x6, Rc(460) + sep + Rc(465), true},
           {cd | 0x40000000 | 0x10000000 | 0x00400000 | 0x08000000, Rc(460) + sep + Rc(476), true},
           {cd | 0x40000000 | 0x10000000, Rc(460) + sep + Rc(474), true},
           {cd | 0x10000000 | 0x08000000, Rc(460) + sep + Rc(470) + sep + Rc(471), true},
           {cd | 0x40000000 | 0x00400000, Rc(460) + sep + Rc(466) + sep + Rc(467), true},
           {cd | 0x00100000, Rc(460) + sep + Rc(477), true},
           {cd | 0x04000000, Rc(460) + sep + Rc(478), true},
       }) {
    CCdxDeviceInfo info;
    info.m_Flags = c.flags;
    info.m_Affinity = 0x00030003;
    sheet.ShowDevice(info);
    EXPECT_EQ(T(sheet.m_general.m_capability), c.capability) << std::hex << c.flags;
    // Tab 2, for writing, opens as soon as one writing bit is set; tab 1, for reading, depends on
    // the CD and DVD bits.
    EXPECT_EQ(sheet.IsPageEnabled(2) != FALSE, c.writing) << std::hex << c.flags;
    EXPECT_EQ(sheet.IsPageEnabled(1) != FALSE, (c.flags & (cd | dvd)) != 0) << std::hex << c.flags;
  }
  // Loader kinds and the interface text.
  struct Loader {
    DWORD bits;
    UINT message;
  };
  // Bit 0x10 is what gives a loader text, and 0x20 only changes which one: both bits give 423, but
  // 0x20 alone counts as no known loader.
  for (const Loader& l : {Loader{0x10, 422}, Loader{0x30, 423}, Loader{0x20, 411}, Loader{0x00, 411}}) {
    CCdxDeviceInfo info;
    info.m_Flags = cd | l.bits;
    sheet.ShowDevice(info);
    EXPECT_EQ(T(sheet.m_general.m_loader), Rc(l.message)) << l.bits;
  }
  CCdxDeviceInfo atapi;
  atapi.m_Flags = cd;
  atapi.m_BusKind = 1;
  sheet.ShowDevice(atapi);
  // Without manager and adapter names the bus text stands alone; once both are set, they are
  // appended to it.
  EXPECT_EQ(T(sheet.m_general.m_interface), Rc(419));
  CCdxDeviceInfo::SetText(atapi.m_ManagerId, "sg");
  CCdxDeviceInfo::SetText(atapi.m_AdapterId, "ahci");
  CString adapter;
  adapter.Format(Rc(427).c_str(), "sg", "ahci");
  EXPECT_EQ(T(exptext::Interface(atapi)), Rc(419) + " " + T(adapter));
}

TEST(ExpTexts, FirmwareAndSpeedTexts) {
  // This test has no fixture, so it must set up the user interface and the program's resources
  // itself before it looks up a string.
  qeluitest::Init();
  qeluitest::UseProgramModule();
  struct Case {
    const char* revision;
    const char* database;
    std::string shown;
  };
  // Both revisions are shown only if the one in the database is newer than the drive's. With 1.05,
  // 1.10 or nothing in the database the drive's own 1.10 stands alone, and a drive without a
  // revision shows 411 whatever the database says.
  CString newer;
  newer.Format(Rc(426).c_str(), "1.10", "1.20");
  for (const Case& c : {Case{"1.10", "1.20", T(newer)}, Case{"1.10", "1.05", "1.10"}, Case{"1.10", "1.10", "1.10"},
                        Case{"1.10", "", "1.10"}, Case{"", "1.20", Rc(411)}}) {
    CCdxDeviceInfo info;
    CCdxDeviceInfo::SetText(info.m_DeviceRevision, c.revision);
    CCdxDeviceInfo::SetText(info.m_Firmware, c.database);
    EXPECT_EQ(T(exptext::Firmware(info)), c.shown) << c.revision << " " << c.database;
  }
  // DVD factor 3 is shown as 2.4; CD factors as they are.
  EXPECT_EQ(T(exptext::Speed(450, 3, TRUE)).rfind("2.4x", 0), 0u);
  EXPECT_EQ(T(exptext::Speed(429, 3, FALSE)).rfind("3x", 0), 0u);
  // Audio speed: 3 * 75 blocks of 2352 bytes are 529,200 bytes a second. KB means 1000 bytes here,
  // unlike the track lengths, which divide by 1024.
  EXPECT_NE(T(exptext::Speed(429, 3, FALSE)).find("(529 KB/s)"), std::string::npos);
}

TEST_F(Explorer, TheImageRecorderPagesAndAliases) {
  StartRig("expalias", "[R]\nVendor=QELEMU\nProduct=READER\nKind=CD-ROM\nMedium=\n");
  const DWORD recorder = Recorder(), reader = rig->Indexes("READER").at(0);
  Run([&](CCdxExplorer& e) {
    CExpDeviceSheet& dev = e.Sheet().m_page2.m_sheet;
    Click(e, DeviceRow(e, recorder));
    // The image recorder is not a physical drive, so speeds and write modes are not available, yet
    // its reading tab stays enabled.
    EXPECT_EQ(T(dev.m_general.m_capability), Rc(415));
    EXPECT_EQ(T(dev.m_writing.m_onceText), Rc(411));
    EXPECT_EQ(T(dev.m_writing.m_modesText), Rc(411));
    EXPECT_EQ(T(dev.m_reading.m_speedText), Rc(411));
    EXPECT_TRUE(dev.IsPageEnabled(1));

    HTREEITEM row = DeviceRow(e, reader);
    Click(e, row);
    CString plain;
    {
      // The name is taken from the table before the alias is set, to compare with the row after
      // the alias has been cleared.
      CCdxDeviceInfo info;
      ASSERT_TRUE(rig->manager->DeviceGet(reader, info, FALSE, &rig->log));
      info.Name(plain, FALSE, TRUE);
    }
    EXPECT_FALSE(dev.IsPageEnabled(2));  // reads only
    // Setting the alias renames the row; clearing it brings the name back.
    qeluitest::Type(&dev.m_general, 1206, "Left tray");
    qeluitest::Click(&dev.m_general, CExpDevice0::kSetAlias);
    EXPECT_EQ(T(e.Tree().GetItemText(row)), "Left tray");
    // Reads the record again from the manager, to see that the alias reached the device table and
    // not just the row's text.
    CCdxDeviceInfo info;
    ASSERT_TRUE(rig->manager->DeviceGet(reader, info, FALSE, &rig->log));
    EXPECT_STREQ(info.m_Alias, "Left tray");
    qeluitest::Snap(&e, "explorer_alias");
    dev.m_general.SetDlgItemText(1206, "");
    qeluitest::Click(&dev.m_general, CExpDevice0::kSetAlias);
    EXPECT_EQ(T(e.Tree().GetItemText(row)), T(plain));
    // A record the table no longer has: nothing renamed, the failure logged.
    dev.m_general.m_index = 999;
    dev.m_general.SetDlgItemText(1206, "Gone");
    qeluitest::Click(&dev.m_general, CExpDevice0::kSetAlias);
    EXPECT_EQ(T(e.Tree().GetItemText(row)), T(plain));
  });
}

// ---------------------------------------------------------------------------
// Drive throughput test

class Throughput : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    // A folder on the build disk, and one that cannot be written (it does
    // not exist: the tests may run with rights that ignore mode bits).
    disk = std::string(QEL_OUT_DIR) + "/../speedtest-" + std::to_string(getpid());
    std::filesystem::create_directories(disk);
  }
  void TearDown() override {
    qelui::SetDialogHook(nullptr);
    std::error_code ec;
    // The overload with an error code does not throw, so a folder that cannot be removed does not
    // cut the teardown short.
    std::filesystem::remove_all(disk, ec);
    ShellTest::TearDown();
  }
  static std::string Cell(CExpTestSpeed& d, int row, int column) {
    HTREEITEM root = d.m_list.GetRootItem();
    HTREEITEM item = d.m_list.GetChildItem(root);
    for (int k = 0; k < row && item; ++k) item = d.m_list.GetNextSiblingItem(item);
    return item ? T(d.m_list.GetItemText(item, column)) : "<none>";
  }
  // Looks for the work files of the throughput test, which are known by the start of their names.
  bool LeftFiles() const {
    for (const auto& e : std::filesystem::directory_iterator(disk))
      if (e.path().filename().string().rfind("~SV", 0) == 0) return true;
    return false;
  }
  std::string disk;
};

TEST_F(Throughput, RootTestsEveryFolderAndAFailingOneShowsNotAvailable) {
  CExpTestSpeed dlg(nullptr);
  dlg.m_drives = {{disk, 1}, {disk + "/missing", 1}};
  std::vector<int> bar;
  qelui::SetDialogHook([&](CWnd*) {
    // The root is selected when the dialog opens, and starting from there tests each folder in the
    // list.
    EXPECT_EQ(dlg.m_list.GetSelectedItem(), dlg.m_list.GetRootItem());
    // The click returns when the whole run is over, which is why the results can be checked right
    // after it.
    qeluitest::Click(&dlg, CExpTestSpeed::kStartStop);
    const std::regex rate(R"(^\d+ KB/s \(\d+x\)$)");
    for (int column : {1, 2}) {
      const std::string cell = Cell(dlg, 0, column);
      // The rate depends on the machine, so only its form is checked, and "..." is accepted in its
      // place.
      EXPECT_TRUE(std::regex_match(cell, rate) || cell == "...") << cell;
      EXPECT_EQ(Cell(dlg, 1, column), Rc(411));
    }
    EXPECT_FALSE(LeftFiles());
    EXPECT_TRUE(dlg.GetDlgItem(IDOK)->IsWindowEnabled());
    // After the run the dialog must be back as it was before: buttons enabled, bar at 0 and the
    // caption "&Start" again.
    EXPECT_TRUE(dlg.GetDlgItem(CExpTestSpeed::kStartStop)->IsWindowEnabled());
    EXPECT_EQ(static_cast<CProgressCtrl*>(dlg.GetDlgItem(CExpTestSpeed::kProgress))->GetPos(), 0);
    CString button;
    dlg.GetDlgItemText(CExpTestSpeed::kStartStop, button);
    EXPECT_EQ(T(button), "&Start");
    qeluitest::Snap(&dlg, "explorer_throughput");
    qeluitest::Click(&dlg, IDOK);
  });
  dlg.DoModal();
}

TEST_F(Throughput, AStopDuringWritingLeavesEmptyColumnsAndNoFile) {
  CExpTestSpeed dlg(nullptr);
  // The same folder twice: the stop must end the whole run, so the second row has to stay empty as
  // well.
  dlg.m_drives = {{disk, 1}, {disk, 1}};
  qelui::SetDialogHook([&](CWnd*) {
    // The stop arrives with the first messages handled during writing.
    static std::function<void()> stop;
    stop = [&] {
      EXPECT_TRUE(dlg.m_running);
      CString button;
      dlg.GetDlgItemText(CExpTestSpeed::kStartStop, button);
      EXPECT_EQ(T(button), Rc(444));
      EXPECT_FALSE(dlg.GetDlgItem(IDOK)->IsWindowEnabled());
      qeluitest::Click(&dlg, CExpTestSpeed::kStartStop);
    };
    // A timer without a window is delivered through the thread's message queue. It therefore fires
    // only once the writing loop handles messages, which is the moment wanted for the stop.
    ASSERT_NE(::SetTimer(nullptr, 0, 0,
                         [](HWND, UINT, UINT_PTR id, DWORD) {
                           ::KillTimer(nullptr, id);
                           // exchange empties stop before calling it, so it cannot run twice, and
                           // no function with references to this test's locals stays behind in the
                           // static.
                           if (stop) std::exchange(stop, nullptr)();
                         }),
              0u);
    qeluitest::Click(&dlg, CExpTestSpeed::kStartStop);
    for (int row : {0, 1})
      for (int column : {1, 2}) EXPECT_EQ(Cell(dlg, row, column), "") << row;
    EXPECT_FALSE(LeftFiles());
    // The stop request must be cleared when the run ends, or the next start would end at once.
    EXPECT_FALSE(dlg.m_stop);
    qeluitest::Click(&dlg, IDOK);
  });
  dlg.DoModal();
}

TEST(ThroughputDrives, WritableLocalFileSystemsAtMost26) {
  // Needs no dialog, as the list is made by a static function.
  auto drives = CExpTestSpeed::ListDrives();
  EXPECT_LE(drives.size(), 26u);
  ASSERT_FALSE(drives.empty());  // the temporary folder's file system at least
  for (const ExpDrive& d : drives) {
    // Asks the system for write access to each folder instead of relying on what the list claims.
    EXPECT_EQ(access(d.folder.c_str(), W_OK), 0) << d.folder;
    EXPECT_GE(d.type, 1);
    EXPECT_LE(d.type, 5);
  }
}

}  // namespace
