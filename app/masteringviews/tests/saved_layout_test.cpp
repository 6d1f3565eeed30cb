// A mastering project saved with its layout and opened again, as the
// program does it (the document's file, rkw's real views offscreen over the
// device manager's image recorder): the reopened layout page shows the same
// rows with the same sizes, attributes and priorities, the same counts and
// the settings the layout keeps; a damaged project file opens nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/startup.h"
#include "core/utilities.h"
#include "devices/device_mgr.h"
#include "jobs/erase_view.h"
#include "jobs/session_factory.h"
#include "layout/layout_preparation.h"
#include "masteringviews/layout_pane.h"
#include "masteringviews/layout_page.h"
#include "masteringviews/start_view.h"
#include "masteringviews/tests/mastering_fixture.h"
#include "masteringviews/write_view.h"
#include "qeltest/peer_tool.h"
#include "qeltest/temp_folder.h"
#include "shell/mivo_doc.h"
#include "shell/project_types.h"
#include "ui/testkit/uitest.h"
#include "win32/resources.h"

namespace {

void WriteFile(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Each row of a layout below its disc row, in tree order: depth, name and
// the size, attribute and priority columns.
std::vector<std::string> RowLines(CLayoutModel& m) {
  std::vector<std::string> lines;
  const LayoutRowId root = m.nodeSlots[0];
  for (LayoutRowId r = m.FirstChild(root); r != 0 && m.IsBelow(r, root); r = m.NextInOrder(r)) {
    int depth = 0;
    for (LayoutRowId p = m.Parent(r); p != root && p != 0; p = m.Parent(p)) ++depth;
    std::string line = std::string(static_cast<size_t>(depth) * 2, ' ');
    for (int c : {0, 1, 3, 4}) line += std::string(m.Text(r, c).GetString()) + "|";
    lines.push_back(line);
  }
  return lines;
}

// Every row of the tree from the top (writer rows, disc row, the layout),
// in tree order: depth and name. The next-session row is left out.
std::vector<std::string> AllRows(CLayoutModel& m) {
  std::vector<std::string> lines;
  for (LayoutRowId r = m.FirstChild(0); r != 0; r = m.NextInOrder(r)) {
    if (m.Record(r) != nullptr && m.Record(r) == m.HiddenSession()) continue;
    int depth = 0;
    for (LayoutRowId p = m.Parent(r); p != 0; p = m.Parent(p)) ++depth;
    lines.push_back(std::string(static_cast<size_t>(depth) * 2, ' ') + m.Text(r, 0).GetString());
  }
  return lines;
}

class SavedLayout : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    qeluitest::Init();
    qeluitest::UseProgramModule();
    static HINSTANCE texts = win32::LoadResourceModule(QEL_OUT_DIR "/rkw1033.rc");
    AfxSetResourceHandle(texts);
    RegisterMasteringViews();
  }
  void SetUp() override {
    // Named objects of its own too: the device table and its locks are
    // machine-wide through them, and another test program holding the
    // image recorder at the same moment would fail this project's probe of
    // its disc.
    masteringtest::UseOwnFolders(tmp, home, "qeltest-savedlayout");
    const std::string description = tmp / "drives.ini";
    std::ofstream(description) << "";
    setenv("QEL_EMULATED_DRIVES", description.c_str(), 1);
    BOOL ok = FALSE;
    manager = std::make_unique<CCdxDeviceMgr>(ok, 10000, &managerLog, 0, 0);
    ASSERT_TRUE(ok);
    devices = std::make_unique<CJobDevices>(manager.get());
    SetViewDevices(devices.get());
    ASSERT_TRUE(host.CreateEx(0, "QelWindow", "", WS_POPUP | WS_VISIBLE, RECT{0, 0, 1100, 780}, nullptr, 0));
  }
  void TearDown() override {
    Close();
    host.DestroyWindow();
    SetViewDevices(nullptr);
    devices.reset();
    manager.reset();
    masteringtest::LeaveOwnFolders();
  }

  // The project's views on `doc` (new or opened); the layout pane.
  CFSPane* Show(BOOL dvd) {
    view.reset(dvd ? new CStartDVDView : new CStartView);
    if (!view->CreateEx(0, "QelWindow", "", WS_CHILD | WS_VISIBLE, RECT{0, 0, 1100, 780}, &host, 0xE900))
      return nullptr;
    doc->AddView(view.get());
    view->OnInitialUpdate();
    auto* page = dynamic_cast<CDoc7View*>(view->LayoutPage());
    if (page == nullptr) return nullptr;
    doc->UpdateAllViews(nullptr);
    qeluitest::Pump();
    return page->Pane();
  }
  // A new project of the kind, as the program's File New makes it.
  CFSPane* New(BOOL dvd, BOOL closeDisc = TRUE) {
    doc = masteringtest::NewProjectDocument(dvd);
    doc->m_closeCD = doc->m_closeDVD = closeDisc;
    doc->m_tocList.push_back(doc->m_targetTOC);
    return Show(dvd);
  }
  // The idle refresh of the views, `times` over.
  void Refresh(int times) {
    for (int i = 0; i < times; ++i) {
      doc->UpdateAllViews(nullptr);
      qeluitest::Pump();
    }
  }
  void Close() {
    if (view) view->DestroyWindow();
    view.reset();
    doc.reset();
  }
  // The project saved to `file`, closed and opened again from it: its
  // layout pane, or null when the file was not written or read.
  CFSPane* SaveAndReopen(const std::string& file, BOOL dvd) {
    if (!doc->OnSaveDocument(file.c_str())) {
      ADD_FAILURE() << "not saved: " << file;
      return nullptr;
    }
    Close();
    doc = std::make_unique<CMivoDoc>();
    if (!doc->OnOpenDocument(file.c_str())) {
      ADD_FAILURE() << "not opened: " << file;
      return nullptr;
    }
    return Show(dvd);
  }

  qeltest::TempFolder tmp{"saved-layout"};
  const std::string home = tmp / "home";
  CCdxLog managerLog;
  std::unique_ptr<CCdxDeviceMgr> manager;
  std::unique_ptr<CJobDevices> devices;
  CWnd host;
  std::unique_ptr<CMivoDoc> doc;
  std::unique_ptr<CStartView> view;
};

TEST_F(SavedLayout, ReopenedProjectShowsTheSameRowsAndSettings) {
  struct Case {
    BOOL dvd;
    DWORD mode;
    const char* snapshot;
  };
  for (const Case& c : {Case{FALSE, LayoutMode::kData, "masteringlayout-saved-cd"},
                        Case{TRUE, LayoutMode::kDataOther, "masteringlayout-saved-dvd"}}) {
    SCOPED_TRACE(c.snapshot);
    const std::string gen = home + (c.dvd ? "/dvdfiles" : "/cdfiles");
    for (const char* d : {"", "/docs", "/docs/old", "/pics", "/empty"}) std::filesystem::create_directories(gen + d);
    WriteFile(gen + "/readme.txt", "hello\n");
    WriteFile(gen + "/docs/a.txt", std::string(5000, 'a'));
    WriteFile(gen + "/docs/old/b.txt", std::string(70000, 'b'));
    WriteFile(gen + "/pics/c.bin", std::string(1025, 'c'));
    const std::string project = tmp / (std::string(c.snapshot) + ".rkw");

    CFSPane* pane = New(c.dvd);
    ASSERT_NE(pane, nullptr);
    CLayoutModel& layout = *pane->Layout();
    pane->Adder().AddPaths({CString(gen.c_str())}, layout.nodeSlots[0]);
    ASSERT_EQ(layout.layoutMode, c.mode);
    // What the user set: a priority, the volume name, the disc's CD-Text
    // title, the erase-first choice.
    const LayoutRowId top = layout.FindChildByText(layout.nodeSlots[2], c.dvd ? "dvdfiles" : "cdfiles");
    const LayoutRowId readme = layout.FindChildByText(top, "readme.txt");
    ASSERT_NE(readme, 0u);
    layout.Record(readme)->Data->Priority = 77;
    layout.SetText(readme, 4, "77");
    layout.volumeTexts[0] = "SAVED_VOL";
    pane->DiscSettings().discTexts[0] = "Album title";
    pane->DiscSettings().cdTextCodes = {1, 9, 3};
    pane->UpdateCapacityStatus(capacity::kAfterEdit, TRUE);
    // The preparation put the layout's track into the saved TOC.
    ASSERT_GE(doc->m_tocList.size(), 3u);
    ASSERT_GT(doc->m_tocList[2].SessionTot(), 0u);
    const std::vector<std::string> rows = RowLines(layout);
    const SLayoutTotals totals = layout.totals;
    const CString counts = pane->StatusText(0);
    ASSERT_GT(rows.size(), 8u);
    pane = SaveAndReopen(project, c.dvd);
    ASSERT_NE(pane, nullptr);
    CLayoutModel& again = *pane->Layout();
    EXPECT_EQ(again.layoutMode, c.mode);
    EXPECT_EQ(RowLines(again), rows);
    EXPECT_EQ(again.totals.fileCount, totals.fileCount);
    EXPECT_EQ(again.totals.folderCount, totals.folderCount);
    EXPECT_EQ(again.totals.totalBytes, totals.totalBytes);
    EXPECT_EQ(std::string(pane->StatusText(0).GetString()), std::string(counts.GetString()));
    EXPECT_STREQ(again.volumeTexts[0], "SAVED_VOL");
    EXPECT_STREQ(pane->DiscSettings().discTexts[0], "Album title");
    EXPECT_EQ(pane->DiscSettings().cdTextCodes[1], 9u);
    EXPECT_TRUE(pane->LayoutLoaded());
    const LayoutRowId readme2 = again.FindChildByText(again.FindChildByText(again.nodeSlots[2],
                                                                            c.dvd ? "dvdfiles" : "cdfiles"),
                                                      "readme.txt");
    ASSERT_NE(readme2, 0u);
    EXPECT_EQ(again.Record(readme2)->Data->Priority, 77);
    // The files are in the writing order's list once each.
    EXPECT_EQ(pane->PriorityList().Rows().ChildCount(pane->PriorityList().Root()), totals.fileCount);
    // No TOC of the project names the layout's record as it was read from
    // the file (whose source has no tree): the write reads the rows shown.
    int own = 0, stale = 0;
    std::vector<const CCdxTOC*> tocs{&doc->m_targetTOC};
    for (const CCdxTOC& toc : doc->m_tocList) tocs.push_back(&toc);
    for (const CCdxTOC* toc : tocs)
      for (DWORD s = 0; s < toc->SessionTot(); ++s)
        for (DWORD t = 0; t < toc->SessionGet(s).TrackTot(); ++t) {
          const CCdxMedium& medium = toc->SessionGet(s).TrackGet(t).m_medium;
          if (!medium.IsDataBase()) continue;
          ++(medium.GetDataBase() == &pane->WritePrep()->imageRecord ? own : stale);
        }
    EXPECT_GT(own, 0);
    EXPECT_EQ(stale, 0);
    // More can be added to the reopened layout.
    WriteFile(gen + "/late.txt", "late\n");
    pane->Adder().AddPaths({CString((gen + "/late.txt").c_str())}, again.nodeSlots[2]);
    EXPECT_EQ(again.totals.fileCount, totals.fileCount + 1);
    qeluitest::Pump();
    qeluitest::Snap(pane, c.snapshot);
    Close();
  }
}

// The layout prepared through the image recorder, whose target knows no
// capacity of its own, shows the free blocks left of the project's
// capacity, and the excess once the layout is larger.
TEST_F(SavedLayout, PreparedLayoutShowsTheFreeBlocksOfTheCapacity) {
  const std::string gen = home + "/files";
  std::filesystem::create_directories(gen);
  WriteFile(gen + "/big.bin", std::string(3 << 20, 'x'));
  struct Case {
    DWORD capacity;
    bool over;
  };
  for (const Case& c : {Case{360000, false}, Case{1000, true}}) {
    SCOPED_TRACE(c.capacity);
    CFSPane* pane = New(FALSE);
    ASSERT_NE(pane, nullptr);
    doc->m_cdCapacity = c.capacity;
    pane->SetCapacityRange();
    pane->Adder().AddPaths({CString(gen.c_str())}, pane->Layout()->nodeSlots[0]);
    pane->UpdateCapacityStatus(capacity::kAfterEdit, TRUE);
    ASSERT_GT(doc->m_targetTOC.SessionTot(), 0u);
    EXPECT_EQ(doc->m_targetTOC.m_capacity, 0u);
    const DWORD used = doc->m_targetTOC.TOCSize(nullptr);
    ASSERT_GT(used, 1536u);  // the file's 1,536 blocks and the file system's
    ASSERT_EQ(pane->Capacity(), c.capacity);
    const std::string text = pane->StatusText(1).GetString();
    const std::string left = std::string(
        CdxGetSizeDescription(c.over ? used - c.capacity : c.capacity - used, FALSE).GetString());
    const std::string tail = "(" + std::string(c.over ? "-" : "") + left + " blocks)";
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
    EXPECT_EQ(text.find("free -") != std::string::npos, c.over) << text;
    EXPECT_EQ(doc->m_targetReady, c.over ? FALSE : TRUE);
    Close();
  }
}

// The rows above and after the layout come back with it: the writer row
// the project writes to, with the disc row below it, and, while the disc
// is left open after the write, the next-session row as the disc row's last
// child (none when the disc is closed); a CD and a DVD project. (A new
// project's first look puts its next-session row before the layout's
// session, closed disc or not: the rows are compared without it.)
TEST_F(SavedLayout, ReopenedProjectShowsItsWriterAndNextSessionRows) {
  struct Case {
    BOOL dvd, closeDisc;
  };
  for (const Case& c : {Case{FALSE, FALSE}, Case{FALSE, TRUE}, Case{TRUE, FALSE}, Case{TRUE, TRUE}}) {
    SCOPED_TRACE(std::string(c.dvd ? "DVD" : "CD") + (c.closeDisc ? ", closed" : ", left open"));
    const std::string gen = home + "/rows";
    std::filesystem::create_directories(gen + "/sub");
    WriteFile(gen + "/sub/a.txt", "a\n");
    const std::string project = tmp / "rows.rkw";
    CFSPane* pane = New(c.dvd, c.closeDisc);
    ASSERT_NE(pane, nullptr);
    Refresh(3);
    ASSERT_FALSE(doc->m_targetNames.empty()) << "the page chose a writer";
    CLayoutModel& layout = *pane->Layout();
    pane->Adder().AddPaths({CString(gen.c_str())}, layout.nodeSlots[0]);
    pane->UpdateCapacityStatus(capacity::kAfterEdit, TRUE);
    Refresh(2);
    const std::vector<std::string> rows = AllRows(layout);
    // The writer row on top, the disc row below it.
    const LayoutRowId top = layout.FirstChild(0);
    ASSERT_NE(top, 0u);
    ASSERT_NE(layout.Record(top), nullptr);
    EXPECT_TRUE(layout.Record(top)->IsTag(FSNodeTag::kWriter));
    EXPECT_STREQ(layout.Text(top, 0), doc->m_targetNames[0]);
    EXPECT_EQ(layout.Parent(layout.nodeSlots[0]), top);
    // The disc row names the kind of the session written: CD-ROM XA for a
    // CD's data session (mode 2), a mode 1 data session on a DVD.
    CString kind;
    kind.LoadString(c.dvd ? 261 : 262);
    ASSERT_FALSE(kind.IsEmpty());
    EXPECT_EQ(std::string(layout.Text(layout.nodeSlots[0], 0).GetString()).rfind(kind.GetString(), 0), 0u)
        << layout.Text(layout.nodeSlots[0], 0).GetString();
    pane = SaveAndReopen(project, c.dvd);
    ASSERT_NE(pane, nullptr);
    Refresh(3);
    CLayoutModel& again = *pane->Layout();
    EXPECT_EQ(AllRows(again), rows);
    const LayoutRowId topAgain = again.FirstChild(0);
    ASSERT_NE(again.Record(topAgain), nullptr);
    EXPECT_TRUE(again.Record(topAgain)->IsTag(FSNodeTag::kWriter));
    EXPECT_EQ(again.Parent(again.nodeSlots[0]), topAgain);
    // The next-session row is the disc row's last child, and the only one.
    int nextSessionRows = 0;
    for (LayoutRowId r = again.FirstChild(0); r != 0; r = again.NextInOrder(r))
      if (again.Record(r) != nullptr && again.Record(r) == again.HiddenSession()) ++nextSessionRows;
    EXPECT_EQ(nextSessionRows, c.closeDisc ? 0 : 1);
    EXPECT_EQ(again.Record(again.LastChild(again.nodeSlots[0])) == again.HiddenSession(), !c.closeDisc);
    qeluitest::Snap(pane, std::string("masteringlayout-reopened-") + (c.dvd ? "dvd" : "cd") +
                              (c.closeDisc ? "-closed" : "-open"));
    Close();
    std::filesystem::remove_all(gen);
  }
}

// The disc in the writer as it was last read (its written session, then
// the open one) comes back with the reopened layout: its written session
// shows under the disc row, greyed and never saved, before the layout's
// own session; the layout's rows stay as they were.
// (Its track row's placeholder child is the lazy read of that session.)
TEST_F(SavedLayout, ReopenedProjectShowsTheWrittenSessionsOfItsDisc) {
  const std::string gen = home + "/more";
  std::filesystem::create_directories(gen);
  WriteFile(gen + "/b.txt", "b\n");
  const std::string project = tmp / "disc.rkw";
  CFSPane* pane = New(FALSE, FALSE);
  ASSERT_NE(pane, nullptr);
  Refresh(3);
  ASSERT_FALSE(doc->m_targetNames.empty());
  pane->Adder().AddPaths({CString(gen.c_str())}, pane->Layout()->nodeSlots[0]);
  pane->UpdateCapacityStatus(capacity::kAfterEdit, TRUE);
  Refresh(2);
  // The rows of the layout's data track.
  auto trackRows = [](CLayoutModel& m) {
    std::vector<std::string> lines;
    const LayoutRowId track = m.nodeSlots[2];
    for (LayoutRowId r = m.FirstChild(track); r != 0 && m.IsBelow(r, track); r = m.NextInOrder(r))
      lines.push_back(std::string(m.Text(r, 0).GetString()) + "|" + m.Text(r, 1).GetString());
    return lines;
  };
  const std::vector<std::string> rows = trackRows(*pane->Layout());
  ASSERT_FALSE(rows.empty());
  // What the writer's disc held when it was last read: one written data
  // session and the open one after it.
  CCdxTOC disc;
  CCdxSession written;
  written.m_type = 2;
  CCdxTrack track;
  track.m_mode = 2;
  track.m_length = track.m_size = 3000;
  written.m_tracks.Add(track);
  disc.m_sessions.Add(written);
  CCdxSession open;
  open.m_type = 4;
  disc.m_sessions.Add(open);
  ASSERT_GE(doc->m_tocList.size(), 2u);
  doc->m_tocList[1] = disc;
  pane = SaveAndReopen(project, FALSE);
  ASSERT_NE(pane, nullptr);
  Refresh(3);
  CLayoutModel& again = *pane->Layout();
  const LayoutRowId first = again.FirstChild(again.nodeSlots[0]);
  ASSERT_NE(first, 0u);
  ASSERT_NE(again.Record(first), nullptr);
  EXPECT_TRUE(again.Record(first)->IsGenerated()) << "the disc's written session";
  EXPECT_TRUE(again.State(first) & kRowDisabled);
  EXPECT_EQ(again.ChildCount(first), 1u) << "its one track";
  const LayoutRowId layoutSession = again.NextSibling(first);
  ASSERT_NE(layoutSession, 0u);
  EXPECT_EQ(layoutSession, again.nodeSlots[1]) << "the layout's own session follows";
  EXPECT_EQ(trackRows(again), rows) << "the layout's rows are those saved";
  Close();
}

// The reopened layout is bound to the disc it was made for: the state the
// writers' media must have is that of the disc's first session as it was
// last read (0 for a blank disc), whatever the layout kept before; the
// image recorder is no recorder of its own.
TEST_F(SavedLayout, ReopenedLayoutWantsTheMediumOfItsDisc) {
  struct Case {
    const char* name;
    BOOL written;
    LONG expected;
  };
  for (const Case& c : {Case{"written disc", TRUE, 0x2468ACE}, Case{"blank disc", FALSE, 0}}) {
    SCOPED_TRACE(c.name);
    const std::string gen = home + "/state";
    std::filesystem::create_directories(gen);
    WriteFile(gen + "/s.txt", "s\n");
    const std::string project = tmp / "state.rkw";
    CFSPane* pane = New(FALSE, FALSE);
    ASSERT_NE(pane, nullptr);
    Refresh(3);
    ASSERT_FALSE(doc->m_targetNames.empty());
    pane->Adder().AddPaths({CString(gen.c_str())}, pane->Layout()->nodeSlots[0]);
    pane->UpdateCapacityStatus(capacity::kAfterEdit, TRUE);
    Refresh(2);
    auto prep = doc->WritePreparation();
    ASSERT_NE(prep, nullptr);
    // What the layout kept from an earlier write: another medium.
    prep->SetTargetState(0x1357);
    CCdxTOC disc;
    if (c.written) {
      CCdxSession written;
      written.m_type = 2;
      CCdxTrack track;
      track.m_mode = 2;
      track.m_length = track.m_size = 3000;
      track.m_medium.SetState(c.expected);
      written.m_tracks.Add(track);
      disc.m_sessions.Add(written);
    }
    CCdxSession open;
    open.m_type = 4;
    disc.m_sessions.Add(open);
    ASSERT_GE(doc->m_tocList.size(), 2u);
    doc->m_tocList[1] = disc;
    pane = SaveAndReopen(project, FALSE);
    ASSERT_NE(pane, nullptr);
    prep = doc->WritePreparation();
    ASSERT_NE(prep, nullptr);
    EXPECT_EQ(prep->TargetState(), c.expected);
    EXPECT_FALSE(pane->realWriter) << "the image recorder";
    Close();
    std::filesystem::remove_all(gen);
  }
}

// A project file cut short opens nothing and leaves nothing behind.
TEST_F(SavedLayout, TruncatedProjectFileIsRefused) {
  const std::string gen = home + "/files";
  std::filesystem::create_directories(gen + "/sub");
  WriteFile(gen + "/sub/x.txt", std::string(3000, 'x'));
  const std::string project = tmp / "cut.rkw";
  CFSPane* pane = New(FALSE);
  ASSERT_NE(pane, nullptr);
  pane->Adder().AddPaths({CString(gen.c_str())}, pane->Layout()->nodeSlots[0]);
  pane->UpdateCapacityStatus(capacity::kAfterEdit, TRUE);
  ASSERT_TRUE(doc->OnSaveDocument(project.c_str()));
  Close();
  const std::string bytes = qeltest::ReadFileText(project);
  ASSERT_GT(bytes.size(), 100u);
  for (size_t keep : {bytes.size() / 2, bytes.size() - 40}) {
    SCOPED_TRACE(keep);
    WriteFile(project, bytes.substr(0, keep));
    doc = std::make_unique<CMivoDoc>();
    EXPECT_FALSE(doc->OnOpenDocument(project.c_str()));
    doc.reset();
  }
}

}  // namespace
