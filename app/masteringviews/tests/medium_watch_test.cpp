// The layout page's watch of the medium in the project's first writer, in
// rkw's real windows offscreen over an emulated recorder: a rewritable disc
// with data is offered for erasing once, a closed disc shows its sessions
// in a locked layout, an appendable disc's last session is read into the
// layout (its rows equal xorriso's listing), another medium under a
// layout asks before the layout goes, and the tray command ejects.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "core/async_log.h"
#include "core/startup.h"
#include "devices/device_mgr.h"
#include "emudrive.h"
#include "jobs/erase_view.h"
#include "jobs/job_devices.h"
#include "jobs/session_factory.h"
#include "layout/layout_preparation.h"
#include "layout/session_import.h"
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
#include "shell/job_session.h"
#include "shell/project_types.h"
#include "ui/testkit/input.h"
#include "ui/testkit/uitest.h"
#include "ui/testkit/views_driver.h"
#include "ui/wnd.h"
#include "win32/msgbox.h"
#include "win32/resources.h"

using qeltest::Shell;
using qeltest::ShellQuote;

namespace {

std::string Text(UINT id) { return qelui::RcString(id); }

void Pump(int times = 1) {
  for (int i = 0; i < times; ++i) {
    qeluitest::Pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// The file and folder paths of the rows below a row ("/" separated).
std::set<std::string> RowPaths(const CLayoutModel& m, LayoutRowId under) {
  std::set<std::string> paths;
  for (LayoutRowId r = m.FirstChild(under); r != 0 && m.IsBelow(r, under); r = m.NextInOrder(r)) {
    const FSItemInfo* rec = m.Record(r);
    if (rec == nullptr) continue;
    std::string path = rec->IsFolder() ? std::string(rec->SourceFolder.GetString())
                                       : std::string(rec->SourceFolder.GetString()) +
                                             (rec->SourceFolder == "\\" ? "" : "\\") + rec->GetName().GetString();
    for (char& c : path) c = c == '\\' ? '/' : c;
    paths.insert(path);
  }
  return paths;
}

class MediumWatch : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { module = masteringtest::LoadViews(); }
  void SetUp() override {
    masteringtest::UseOwnFolders(tmp, home, "qelmedium");
    previousBox = SetMessageBoxHandler([this](HWND, const std::string& text, const std::string&, UINT) {
      asked.push_back(text);
      return answer;
    });
  }
  void TearDown() override {
    masteringtest::CloseProject(view, host, doc);
    SetMessageBoxHandler(previousBox);
    SetViewDevices(nullptr);
    devices.reset();
    manager.reset();
    masteringtest::LeaveOwnFolders();
  }

  // One emulated recorder holding `medium` (the description's Medium=).
  void Drives(const std::string& medium) {
    const std::string description = tmp / "drives.ini";
    std::ofstream(description) << "[W]\nVendor=QELEMU\nProduct=CDRW-WATCH\nKind=CD-RW\nMedium=" << medium
                               << "\nTrace=" << (tmp / "trace") << "\n";
    setenv("QEL_EMULATED_DRIVES", description.c_str(), 1);
    bus = qelemu::Bus::Open(description);
    ASSERT_NE(bus, nullptr);
    BOOL ok = FALSE;
    manager = std::make_unique<CCdxDeviceMgr>(ok, 10000, &managerLog, 0, 0);
    ASSERT_TRUE(ok);
    devices = std::make_unique<CJobDevices>(manager.get());
    SetViewDevices(devices.get());
  }

  // A new CD project in its container view; the write page chooses the
  // recorder.
  void OpenProject(DWORD confirmations) {
    profile.WriteString("Settings", "WorkFolder", home.c_str());
    profile.WriteInt("Settings", "Confirmations", static_cast<int>(confirmations));
    options = std::make_unique<COptions>(&profile);
    ASSERT_TRUE(host.CreateEx(0, "QelWindow", "", WS_POPUP | WS_VISIBLE, RECT{0, 0, 1100, 780}, nullptr, 0));
    doc = std::make_unique<CMivoDoc>();
    for (int i = 0; i < 32; ++i)
      if (GetProjectCodeOfIndex(i) == 153) doc->m_typeIndex = i;
    doc->m_mediumKind = 2;
    doc->m_cdCapacity = 360000;
    doc->m_dvdCapacity = 2295104;
    doc->m_fileSystem = 0x200 | 0x20000;
    doc->m_writeMode = 1;
    doc->m_autoImport = TRUE;
    ShowProject();
  }
  // The project saved to `file` and opened again in new views, as File
  // Open does it.
  void Reopen(const std::string& file) {
    ASSERT_TRUE(doc->OnSaveDocument(file.c_str()));
    view->DestroyWindow();
    view.reset();
    delete doc->m_log;
    doc->m_log = nullptr;
    doc = std::make_unique<CMivoDoc>();
    ASSERT_TRUE(doc->OnOpenDocument(file.c_str()));
    ShowProject();
  }
  // The container view of `doc`, its pages and its first refreshes.
  void ShowProject() {
    view = std::make_unique<CStartView>();
    ASSERT_NO_FATAL_FAILURE(masteringtest::ShowProjectView(*view, *doc, host, module, &page));
    pane = page->Pane();
    ASSERT_NE(pane, nullptr);
    pane->SetOptions(options.get());
    Refresh(3);
    ASSERT_FALSE(doc->m_writerIndexes.empty());
    ASSERT_NE(doc->m_writerIndexes[0], 0u) << "the recorder, not the image recorder";
  }
  // The idle refresh, `times` over.
  void Refresh(int times) {
    for (int i = 0; i < times; ++i) {
      doc->UpdateAllViews(nullptr);
      Pump();
    }
  }
  size_t Asked(UINT id) const { return std::count(asked.begin(), asked.end(), Text(id)); }
  // A folder of four files and three folders.
  std::string Folder() {
    const std::string src = tmp / "src";
    for (const char* d : {"", "/one", "/two", "/two/sub", "/two/sub/deeper"})
      std::filesystem::create_directories(src + d);
    std::ofstream(src + "/one/a.txt") << "a\n";
    std::ofstream(src + "/one/Long name of a file.text") << std::string(5000, 'l');
    std::ofstream(src + "/two/sub/b.bin", std::ios::binary) << std::string(70000, 'b');
    std::ofstream(src + "/two/sub/deeper/c.txt") << "c";
    return src;
  }
  // A disc image grown by two xorriso runs; the paths xorriso lists in it.
  std::string GrownDisc(std::set<std::string>& listed) {
    const std::string src = Folder();
    const std::string image = tmp / "grown.iso";
    int status = -1;
    Shell("xorriso -dev " + ShellQuote(image) + " -volid GROWN -joliet on -map " + ShellQuote(src + "/one") +
              " /one 2>&1",
          &status);
    EXPECT_EQ(status, 0);
    Shell("xorriso -dev " + ShellQuote(image) + " -joliet on -map " + ShellQuote(src + "/two") + " /two 2>&1", &status);
    EXPECT_EQ(status, 0);
    std::istringstream in(Shell("xorriso -indev " + ShellQuote(image) + " -find / -exec lsdl 2>/dev/null"));
    std::regex quoted(R"('(/[^']+)'$)");
    for (std::string line; std::getline(in, line);) {
      std::smatch m;
      if (std::regex_search(line, m, quoted)) listed.insert(m[1]);
    }
    return image;
  }
  // The grown disc image as a CD-R left open, with a blank disc's room.
  static std::shared_ptr<qelemu::Disc> OpenGrownDisc(const std::string& cue) {
    std::shared_ptr<qelemu::Disc> disc = qelemu::Disc::Load(cue, false);
    if (disc == nullptr) return nullptr;
    disc->profile = qelemu::kCdR;
    disc->finalized = false;
    disc->capacity = qelemu::Disc::Blank(qelemu::kCdR)->capacity;
    return disc;
  }
  // A fresh page and recorder rig for the next case of a table.
  void Restart() {
    TearDown();
    SetUp();
    asked.clear();
    Drives("");
  }
  // The rows of the layout page's tree below the disc row whose record is
  // of the kind.
  std::vector<LayoutRowId> RowsOfKind(LONG kind) const {
    const CLayoutModel& m = *pane->Layout();
    std::vector<LayoutRowId> rows;
    for (LayoutRowId r = m.FirstChild(0); r != 0; r = m.NextInOrder(r))
      if (m.Record(r) != nullptr && m.Record(r)->Kind == kind) rows.push_back(r);
    return rows;
  }
  BOOL EraseFirst() const {
    auto prep = std::dynamic_pointer_cast<CLayoutPreparation>(doc->WritePreparation());
    return prep && prep->eraseFirst;
  }

  static HINSTANCE module;
  qeltest::TempFolder tmp{"medium-watch"};
  const std::string home = tmp / "home";
  qelemu::Bus* bus = nullptr;
  CCdxLog managerLog;
  std::unique_ptr<CCdxDeviceMgr> manager;
  std::unique_ptr<CJobDevices> devices;
  CMemoryProfile profile;
  std::unique_ptr<COptions> options;
  MessageBoxHandler previousBox;
  std::vector<std::string> asked;
  int answer = IDYES;
  CWnd host;
  std::unique_ptr<CMivoDoc> doc;
  std::unique_ptr<CStartView> view;
  CDoc7View* page = nullptr;
  CFSPane* pane = nullptr;
};
HINSTANCE MediumWatch::module = nullptr;

TEST_F(MediumWatch, ABlankDiscTakesTheLayoutWithoutAQuestion) {
  Drives("blank CD-R");
  OpenProject(0xFFFF);
  if (HasFatalFailure()) return;
  Refresh(3);
  EXPECT_TRUE(asked.empty()) << asked.front();
  EXPECT_TRUE(pane->IsTreeEnabled());
  // The first look: the recorder's row above the disc row, and the row of
  // the session the write adds.
  const CLayoutModel& m = *pane->Layout();
  const LayoutRowId top = m.FirstChild(0);
  ASSERT_NE(top, 0u);
  EXPECT_TRUE(m.Record(top)->IsTag(FSNodeTag::kWriter));
  EXPECT_EQ(m.Parent(m.nodeSlots[0]), top);
  // The disc row names the medium.
  CString summary;
  FormatDiscSummary(TRUE, TRUE, doc->m_targetTOC, summary);
  EXPECT_FALSE(summary.IsEmpty());
  EXPECT_STREQ(m.Text(m.nodeSlots[0], 0), summary);
  EXPECT_NE(m.FirstChild(m.nodeSlots[0]), 0u) << "the next session's row";
  EXPECT_FALSE(EraseFirst());
  EXPECT_EQ(doc->WritePreparation()->TargetState(), 0) << "a blank medium";
}

TEST_F(MediumWatch, ARewritableDiscWithDataIsOfferedForErasingOnce) {
  QEL_REQUIRE_TOOL("xorriso");
  std::set<std::string> listed;
  const std::string cue = GrownDisc(listed);
  struct Case {
    int answer;
    BOOL blank, treeEnabled, eraseFirst;
  };
  for (const Case& c : {Case{IDNO, FALSE, FALSE, FALSE}, Case{IDYES, TRUE, TRUE, TRUE}}) {
    SCOPED_TRACE(c.answer == IDYES ? "yes" : "no");
    // The CD-RW holds the disc image's closed session.
    auto disc = qelemu::Disc::Load(cue, false);
    ASSERT_NE(disc, nullptr);
    disc->profile = qelemu::kCdRw;
    disc->finalized = true;
    if (bus == nullptr) Drives("");
    if (HasFatalFailure()) return;
    bus->DriveNamed("W")->Load(disc);
    answer = c.answer;
    asked.clear();
    if (!view) OpenProject(0xFFFF);
    if (HasFatalFailure()) return;
    Refresh(4);
    EXPECT_EQ(Asked(LayoutPageMsg::kEraseOffer), 1u);
    const CCdxTOC& toc = doc->m_targetTOC;
    ASSERT_GT(toc.SessionTot(), 0u);
    EXPECT_EQ(toc.SessionGet(0).TrackTot() == 0, c.blank);
    EXPECT_EQ(pane->IsTreeEnabled(), c.treeEnabled);
    EXPECT_EQ(EraseFirst(), c.eraseFirst);
    if (c.blank) {
      EXPECT_EQ(toc.m_capacity, std::min<DWORD>(doc->m_cdCapacity, 449700));
    }
    // The writers' media: blank ones after the erase, else this disc.
    const LONG wanted = c.blank ? 0 : toc.SessionGet(0).TrackGet(0).m_medium.GetState();
    if (!c.blank) {
      EXPECT_GT(wanted, 0);
    }
    EXPECT_EQ(doc->WritePreparation()->TargetState(), wanted);
    // The offer is made once for the medium.
    Refresh(3);
    EXPECT_EQ(Asked(LayoutPageMsg::kEraseOffer), 1u);
    // The next case: the medium goes and comes back.
    bus->DriveNamed("W")->Load(nullptr);
    Refresh(3);
  }
}

TEST_F(MediumWatch, AClosedDiscShowsItsSessionsInALockedLayout) {
  QEL_REQUIRE_TOOL("xorriso");
  std::set<std::string> listed;
  const std::string cue = GrownDisc(listed);
  Drives("");
  if (HasFatalFailure()) return;
  auto disc = qelemu::Disc::Load(cue, false);
  ASSERT_NE(disc, nullptr);
  disc->profile = qelemu::kCdR;
  disc->finalized = true;
  bus->DriveNamed("W")->Load(disc);
  OpenProject(0xFFFF);
  if (HasFatalFailure()) return;
  Refresh(4);
  EXPECT_TRUE(asked.empty());
  EXPECT_FALSE(pane->IsTreeEnabled());
  EXPECT_TRUE(pane->existingDisc);
  EXPECT_EQ(RowsOfKind(FSItemKind::kImportedDataTrack).size(), 1u) << "the disc's data track";
  EXPECT_EQ(pane->Layout()->layoutMode, LayoutMode::kNone);
}

TEST_F(MediumWatch, TheLastSessionOfAnAppendableDiscIsReadIntoTheLayout) {
  QEL_REQUIRE_TOOL("xorriso");
  std::set<std::string> listed;
  const std::string cue = GrownDisc(listed);
  ASSERT_EQ(listed.size(), 8u);
  struct Case {
    DWORD confirmations;
    int answer;
    size_t questions;
    BOOL imported;
  };
  for (const Case& c : {Case{0x800, IDYES, 1, TRUE}, Case{0, IDYES, 0, TRUE}, Case{0x800, IDNO, 1, FALSE}}) {
    SCOPED_TRACE(testing::Message() << "confirmations " << c.confirmations << " answer " << c.answer);
    Restart();
    if (HasFatalFailure()) return;
    auto disc = OpenGrownDisc(cue);
    ASSERT_NE(disc, nullptr);
    bus->DriveNamed("W")->Load(disc);
    answer = c.answer;
    OpenProject(c.confirmations);
    if (HasFatalFailure()) return;
    Refresh(4);
    EXPECT_EQ(Asked(LayoutPageMsg::kImportSession), c.questions);
    const std::vector<LayoutRowId> tracks = RowsOfKind(FSItemKind::kImportedDataTrack);
    ASSERT_EQ(tracks.size(), 1u);
    const CLayoutModel& m = *pane->Layout();
    if (!c.imported) {
      EXPECT_EQ(m.layoutMode, LayoutMode::kNone);
      EXPECT_TRUE(RowPaths(m, tracks[0]).empty());
      continue;
    }
    // The disc's rows are xorriso's listing; the new session continues
    // them in its data track.
    EXPECT_EQ(RowPaths(m, tracks[0]), listed);
    EXPECT_EQ(m.layoutMode, LayoutMode::kData);
    ASSERT_NE(m.nodeSlots[2], 0u);
    EXPECT_EQ(RowPaths(m, m.nodeSlots[2]).size(), listed.size());
    EXPECT_STREQ(m.volumeTexts[0], "GROWN");
    EXPECT_TRUE(pane->IsTreeEnabled());
    // Read once while the page lives.
    Refresh(3);
    EXPECT_EQ(Asked(LayoutPageMsg::kImportSession), c.questions);
  }
}

// An earlier session that was not taken into the layout is read when its
// track row is opened (by the user, or by the session-read command): its
// rows are xorriso's listing, the layout itself stays empty. Nothing is
// read while the medium is to be erased.
TEST_F(MediumWatch, AnEarlierSessionIsReadWhenItsTrackRowOpens) {
  QEL_REQUIRE_TOOL("xorriso");
  std::set<std::string> listed;
  const std::string cue = GrownDisc(listed);
  ASSERT_EQ(listed.size(), 8u);
  struct Case {
    const char* name;
    BOOL byCommand, eraseFirst;
    BOOL read;
  };
  for (const Case& c : {Case{"opened", FALSE, FALSE, TRUE}, Case{"command", TRUE, FALSE, TRUE},
                        Case{"opened, erase first", FALSE, TRUE, FALSE}}) {
    SCOPED_TRACE(c.name);
    Restart();
    if (HasFatalFailure()) return;
    auto disc = OpenGrownDisc(cue);
    ASSERT_NE(disc, nullptr);
    bus->DriveNamed("W")->Load(disc);
    answer = IDNO;  // the session is not taken into the layout
    OpenProject(0x800);
    if (HasFatalFailure()) return;
    Refresh(4);
    ASSERT_EQ(Asked(LayoutPageMsg::kImportSession), 1u);
    const std::vector<LayoutRowId> tracks = RowsOfKind(FSItemKind::kImportedDataTrack);
    ASSERT_EQ(tracks.size(), 1u);
    const CLayoutModel& m = *pane->Layout();
    ASSERT_TRUE(RowPaths(m, tracks[0]).empty());
    ASSERT_TRUE(pane->IsTreeEnabled());
    if (c.eraseFirst) {
      auto prep = std::dynamic_pointer_cast<CLayoutPreparation>(doc->WritePreparation());
      ASSERT_NE(prep, nullptr);
      prep->eraseFirst = TRUE;
    }
    if (c.byCommand) {
      pane->Tree().SelectItem(pane->Tree().ItemOf(tracks[0]));
      pane->SendMessage(WM_COMMAND, FSPaneCmd::kReadSession, 0);
    } else {
      // The user opens the row.
      const HWND tree = pane->Tree().m_hWnd;
      const std::vector<int> row = qeluitest::FindRow(tree, [&](const std::vector<int>& at) {
        std::vector<int> first = at;
        first.push_back(0);
        return qeluitest::RowCount(tree, at) > 0 && qeluitest::RowText(tree, at) == m.Text(tracks[0], 0).GetString() &&
               qeluitest::RowText(tree, first) == Text(kTextImportPlaceholder);
      });
      ASSERT_FALSE(row.empty());
      // A click on the row's expand button (closed first when it is open).
      const RECT at = qeluitest::RowRect(tree, row);
      const int y = (at.top + at.bottom) / 2;
      int first = -1, last = -1;
      for (int x = 0; x < at.right; ++x) {
        UINT flags = 0;
        pane->Tree().HitTest(POINT{x, y}, &flags);
        if (flags & TVHT_ONITEMBUTTON) {
          if (first < 0) first = x;
          last = x;
        }
      }
      ASSERT_GE(first, 0) << "the row shows no expand button";
      HTREEITEM item = pane->Tree().ItemOf(tracks[0]);
      if (pane->Tree().GetItemState(item, TVIS_EXPANDED) & TVIS_EXPANDED)
        qeluitest::MouseClick(tree, POINT{(first + last) / 2, y});
      qeluitest::MouseClick(tree, POINT{(first + last) / 2, y});
    }
    Pump(2);
    EXPECT_EQ(RowPaths(m, tracks[0]), c.read ? listed : std::set<std::string>{});
    EXPECT_EQ(m.layoutMode, LayoutMode::kNone) << "the layout itself stays as it was";
    if (c.read) {
      EXPECT_TRUE(m.State(tracks[0]) & kRowExpanded);
      if (!c.byCommand) qeluitest::Snap(&host, "masteringmedium-session-read");
      // Read once: opening it again reads nothing more.
      const DWORD rows = m.ChildCount(tracks[0]);
      pane->Tree().SelectItem(pane->Tree().ItemOf(tracks[0]));
      pane->SendMessage(WM_COMMAND, FSPaneCmd::kReadSession, 0);
      EXPECT_EQ(m.ChildCount(tracks[0]), rows);
    }
    EXPECT_EQ(Asked(LayoutPageMsg::kImportSession), 1u);
  }
}

// A CD-RW holding data, the erase offered and taken, a new folder laid out
// and the start button clicked: the recorder is erased before the write
// (BLANK before the first WRITE in its trace), and the disc read back holds
// the new folder and nothing of what it held before.
TEST_F(MediumWatch, AnErasedRewritableDiscHoldsOnlyTheNewLayout) {
  QEL_REQUIRE_TOOL("xorriso");
  QEL_REQUIRE_TOOL("osirrox");
  QEL_REQUIRE_TOOL("isoinfo");
  std::set<std::string> listed;
  const std::string cue = GrownDisc(listed);
  Drives("");
  if (HasFatalFailure()) return;
  auto disc = qelemu::Disc::Load(cue, false);
  ASSERT_NE(disc, nullptr);
  disc->profile = qelemu::kCdRw;
  disc->finalized = true;
  disc->capacity = qelemu::Disc::Blank(qelemu::kCdRw)->capacity;
  qelemu::Drive* drive = bus->DriveNamed("W");
  drive->Load(disc);
  const std::string dump = tmp / "written";
  drive->dumpPath = dump;
  JobSessionFactory previous = SetJobSessionFactory(masteringtest::SessionsOf(devices.get(), options.get(), view));
  struct Restore {
    JobSessionFactory factory;
    std::string dump;
    qelemu::Drive* drive;
    ~Restore() {
      SetJobSessionFactory(factory);
      drive->dumpPath.clear();
    }
  } restore{previous, dump, drive};

  answer = IDYES;
  OpenProject(0);
  if (HasFatalFailure()) return;
  Refresh(4);
  ASSERT_EQ(Asked(LayoutPageMsg::kEraseOffer), 1u);
  ASSERT_TRUE(EraseFirst());
  ASSERT_NE(page->Destinations(), nullptr);
  page->Destinations()->sleep = [](DWORD) { std::this_thread::sleep_for(std::chrono::milliseconds(5)); };
  doc->m_dataType = 1;  // Mode 1: the user blocks are the file system's
  const std::string fresh = tmp / "fresh";
  for (const char* d : {"", "/inner"}) std::filesystem::create_directories(fresh + d);
  std::ofstream(fresh + "/new.txt") << "new\n";
  std::ofstream(fresh + "/inner/data.bin", std::ios::binary) << std::string(40000, 'n');
  pane->Adder().AddPaths({CString(fresh.c_str())}, pane->Layout()->nodeSlots[0]);
  ASSERT_EQ(pane->Layout()->layoutMode, LayoutMode::kData);

  CDoc8View* write = view->WritePage();
  auto start = [&] { return write->StatPane().GetDlgItem(1039)->IsWindowEnabled(); };
  for (int i = 0; i < 12000 && !start(); ++i) Refresh(1);
  ASSERT_TRUE(start()) << "the layout fits on the erased medium: " << pane->StatusText(3).GetString();
  drive->ClearTrace();
  qeluitest::ClickMiddle(write->StatPane().GetDlgItem(1039)->m_hWnd);
  ASSERT_NE(write->JobSession(), nullptr);
  // The job's one question (the status pane's box) offers a further copy:
  // declined.
  int questions = 0;
  for (int i = 0; i < 6000 && write->JobSession() != nullptr; ++i) {
    Pump();
    if (write->StatPane().MessageBox().IsUp()) {
      ++questions;
      write->StatPane().MessageBox().EndBox(IDCANCEL);
    }
  }
  EXPECT_LE(questions, 1);
  std::string events;
  for (const SCdxEvent& e : doc->m_events) events += std::to_string(e.dwMessageId) + ": " + e.szText + "\n";
  ASSERT_EQ(write->JobSession(), nullptr) << events;

  // BLANK (A1h) came before the first WRITE (2Ah).
  const auto trace = drive->Trace();
  auto first = [&](uint8_t op) {
    for (size_t i = 0; i < trace.size(); ++i)
      if (!trace[i].empty() && trace[i][0] == op) return static_cast<long>(i);
    return -1L;
  };
  ASSERT_GE(first(0xA1), 0) << "no erase\n" << events;
  ASSERT_GE(first(0x2A), 0) << "no write\n" << events;
  EXPECT_LT(first(0xA1), first(0x2A));

  // The disc's user blocks from its start: an ISO 9660 image of the new
  // folder only.
  const std::string bin = dump + ".bin";
  ASSERT_TRUE(std::filesystem::exists(bin)) << events;
  const std::string iso = tmp / "readback.iso";
  {
    // Mode 1 user data follows 16 header bytes, Mode 2 Form 1 data 24.
    std::ifstream sheet(dump + ".cue");
    const std::string cueText((std::istreambuf_iterator<char>(sheet)), std::istreambuf_iterator<char>());
    ASSERT_NE(cueText.find("MODE"), std::string::npos) << cueText;
    const size_t offset = cueText.find("MODE2") != std::string::npos ? 24 : 16;
    std::ifstream in(bin, std::ios::binary);
    std::ofstream out(iso, std::ios::binary);
    std::string block(2352, '\0');
    while (in.read(block.data(), 2352)) out.write(block.data() + offset, 2048);
  }
  const qeltest::ToolRun info = qeltest::RunTool("isoinfo -d -i " + ShellQuote(iso));
  EXPECT_NE(info.output.find("Volume id:"), std::string::npos) << info.output;
  std::set<std::string> onDisc;
  {
    std::istringstream in(Shell("xorriso -indev " + ShellQuote(iso) + " -find / -exec lsdl 2>/dev/null"));
    std::regex quoted(R"('(/[^']+)'$)");
    for (std::string line; std::getline(in, line);) {
      std::smatch m;
      if (std::regex_search(line, m, quoted)) onDisc.insert(m[1]);
    }
  }
  EXPECT_EQ(onDisc, (std::set<std::string>{"/fresh", "/fresh/new.txt", "/fresh/inner", "/fresh/inner/data.bin"}));
  const std::string extracted = tmp / "extracted";
  ASSERT_TRUE(
      qeltest::RunTool("osirrox -indev " + ShellQuote(iso) + " -extract / " + ShellQuote(extracted) + " 2>&1").Ok());
  const qeltest::ToolRun diff = qeltest::RunTool("diff -r " + ShellQuote(fresh) + " " +
                                                 ShellQuote(extracted + "/fresh"));
  EXPECT_TRUE(diff.Ok()) << diff.output;
}

// Index rows of an audio layout's tracks: the time typed into column 7 of an
// index row (Enter) splits the index within the rules and later
// preparations keep it; a time that would grow the index, or an added
// index row left with Escape, changes nothing.
TEST_F(MediumWatch, IndexTimesTypedInTheTreeShapeTheTracks) {
  QEL_REQUIRE_TOOL("sox");
  Drives("blank CD-R");
  if (HasFatalFailure()) return;
  bus->DriveNamed("W")->Load(qelemu::Disc::Blank(qelemu::kCdR));
  OpenProject(0);
  if (HasFatalFailure()) return;
  Refresh(3);
  ASSERT_TRUE(pane->IsTreeEnabled());
  doc->m_mediumKind = 3;  // an audio CD
  pane->Adder().discKind = 3;
  std::vector<CString> wavs;
  for (const auto& [name, blocks] : std::vector<std::pair<std::string, int>>{{"one.wav", 300}, {"two.wav", 200}}) {
    const std::string path = tmp / name;
    ASSERT_TRUE(qeltest::RunTool("sox -r 44100 -c 2 -n -b 16 " + ShellQuote(path) + " synth " +
                                 std::to_string(blocks * 588) + "s sine 440 vol 0.5")
                    .Ok());
    wavs.emplace_back(path.c_str());
  }
  CLayoutModel& m = *pane->Layout();
  pane->Adder().AddPaths(wavs, m.nodeSlots[0]);
  pane->UpdateCapacityStatus(90, TRUE);
  ASSERT_EQ(m.layoutMode, LayoutMode::kAudio);
  std::vector<LayoutRowId> tracks;
  for (LayoutRowId r = m.FirstChild(0); r != 0; r = m.NextInOrder(r))
    if (m.Record(r) != nullptr && m.Record(r)->Audio != nullptr) tracks.push_back(r);
  ASSERT_EQ(tracks.size(), 2u);
  auto indexes = [&] {
    std::vector<DWORD> list;
    const CCdxTOC& toc = doc->m_targetTOC;
    for (DWORD s = 0; s < toc.SessionTot(); ++s) {
      if (toc.SessionGet(s).TrackTot() < 2) continue;
      const CCdxTrack& t = toc.SessionGet(s).TrackGet(1);
      for (INT_PTR i = 0; i < t.m_indexes.GetSize(); ++i) list.push_back(t.m_indexes[i]);
    }
    return list;
  };
  const std::vector<DWORD> before = indexes();
  ASSERT_EQ(before.size(), 2u);
  ASSERT_GT(before[1], 75u);
  // The second track's index 1 row.
  const LayoutRowId index1 = m.NextSibling(m.FirstChild(tracks[1]));
  ASSERT_NE(index1, 0u);
  ASSERT_EQ(m.Record(index1), nullptr);

  struct Case {
    const char* name;
    UINT command;
    const char* typed;
    UINT key;
    std::vector<DWORD> after;
  };
  const std::vector<DWORD> split{before[0], 75, before[1] - 75};
  for (const Case& c : {Case{"grows: refused", FSPaneCmd::kEditIndex, "99:00:00", VK_RETURN, before},
                        Case{"added, Escape", FSPaneCmd::kAddIndex, "00:00:10", VK_ESCAPE, before},
                        Case{"split", FSPaneCmd::kEditIndex, "00:01:00", VK_RETURN, split}}) {
    SCOPED_TRACE(c.name);
    const DWORD rows = m.ChildCount(tracks[1]);
    pane->Tree().SelectItem(pane->Tree().ItemOf(index1));
    pane->SendMessage(WM_COMMAND, c.command, 0);
    CEdit* editor = pane->Tree().GetEditControl();
    ASSERT_NE(editor, nullptr);
    editor->SetWindowText(c.typed);
    qeluitest::KeyClick(editor->m_hWnd, c.key);
    Pump(2);
    EXPECT_EQ(pane->Tree().GetEditControl(), nullptr);
    EXPECT_EQ(indexes(), c.after);
    EXPECT_EQ(m.ChildCount(tracks[1]), std::max<DWORD>(rows, static_cast<DWORD>(c.after.size())));
    // A later preparation keeps what the edit made.
    pane->UpdateCapacityStatus(90, TRUE);
    EXPECT_EQ(indexes(), c.after);
  }
}

TEST_F(MediumWatch, AnotherMediumUnderALayoutAsksBeforeTheLayoutGoes) {
  QEL_REQUIRE_TOOL("xorriso");
  std::set<std::string> listed;
  const std::string cue = GrownDisc(listed);
  struct Case {
    int answer;
    BOOL layoutKept, targetReady;
  };
  for (const Case& c : {Case{IDNO, TRUE, FALSE}, Case{IDYES, FALSE, TRUE}}) {
    SCOPED_TRACE(c.answer == IDYES ? "yes" : "no");
    TearDown();
    SetUp();
    asked.clear();
    Drives("blank CD-R");
    if (HasFatalFailure()) return;
    // The bus lives as long as the process: the tray is filled anew.
    bus->DriveNamed("W")->Load(qelemu::Disc::Blank(qelemu::kCdR));
    OpenProject(0xFFFF);
    if (HasFatalFailure()) return;
    // The disc's session is not continued here.
    doc->m_autoImport = FALSE;
    ASSERT_TRUE(pane->IsTreeEnabled());
    pane->Adder().AddPaths({CString((tmp / "src").c_str())}, pane->Layout()->nodeSlots[0]);
    pane->UpdateCapacityStatus(90, TRUE);
    Refresh(3);
    ASSERT_NE(pane->Layout()->layoutMode, LayoutMode::kNone);
    EXPECT_TRUE(asked.empty());
    // The blank disc goes; a disc with data comes.
    bus->DriveNamed("W")->Load(nullptr);
    Refresh(3);
    auto disc = OpenGrownDisc(cue);
    ASSERT_NE(disc, nullptr);
    bus->DriveNamed("W")->Load(disc);
    answer = c.answer;
    Refresh(5);
    EXPECT_EQ(Asked(LayoutPageMsg::kMediumChanged), 1u);
    EXPECT_EQ(pane->Layout()->layoutMode != LayoutMode::kNone, c.layoutKept);
    if (!c.layoutKept) {
      EXPECT_EQ(Asked(LayoutPageMsg::kResetLayout), 1u) << ::testing::PrintToString(asked);
    } else {
      EXPECT_FALSE(doc->m_targetReady);
      EXPECT_FALSE(pane->IsTreeEnabled());
    }
    // Asked once for the medium.
    Refresh(3);
    EXPECT_EQ(Asked(LayoutPageMsg::kMediumChanged), 1u);
  }
}

// A layout saved and opened again while the recorder holds a blank disc, or
// a disc left open after a write (its written session not continued): the
// reopened page shows the saved rows, the disc's sessions before them,
// measures the layout against what the disc can take and leaves it open
// for editing and writing, without asking about another medium.
TEST_F(MediumWatch, AReopenedLayoutTakesTheDiscInTheRecorder) {
  QEL_REQUIRE_TOOL("xorriso");
  std::set<std::string> listed;
  const std::string cue = GrownDisc(listed);
  struct Case {
    const char* name;
    BOOL appendable;
  };
  for (const Case& c : {Case{"blank", FALSE}, Case{"appendable", TRUE}}) {
    SCOPED_TRACE(c.name);
    Restart();
    if (HasFatalFailure()) return;
    std::shared_ptr<qelemu::Disc> disc = qelemu::Disc::Blank(qelemu::kCdR);
    if (c.appendable) {
      disc = OpenGrownDisc(cue);
      ASSERT_NE(disc, nullptr);
    }
    bus->DriveNamed("W")->Load(disc);
    answer = IDNO;
    OpenProject(0x800);
    if (HasFatalFailure()) return;
    const std::string added = tmp / "added";
    std::filesystem::create_directories(added + "/inner");
    std::ofstream(added + "/inner/x.txt") << std::string(40000, 'x');
    std::ofstream(added + "/y.txt") << "y\n";
    pane->Adder().AddPaths({CString(added.c_str())}, pane->Layout()->nodeSlots[0]);
    pane->UpdateCapacityStatus(90, TRUE);
    Refresh(3);
    ASSERT_NE(pane->Layout()->layoutMode, LayoutMode::kNone);
    const std::set<std::string> rows = RowPaths(*pane->Layout(), pane->Layout()->nodeSlots[2]);
    ASSERT_EQ(rows.size(), 4u);
    const DWORD discRows = RowsOfKind(FSItemKind::kImportedDataTrack).size();
    EXPECT_EQ(discRows, c.appendable ? 1u : 0u);
    const CString freeText = pane->StatusText(1);
    asked.clear();

    Reopen(tmp / "reopened.rkw");
    if (HasFatalFailure()) return;
    Refresh(5);
    const CLayoutModel& m = *pane->Layout();
    EXPECT_EQ(Asked(LayoutPageMsg::kMediumChanged), 0u) << ::testing::PrintToString(asked);
    EXPECT_NE(m.layoutMode, LayoutMode::kNone);
    ASSERT_NE(m.nodeSlots[2], 0u);
    EXPECT_EQ(RowPaths(m, m.nodeSlots[2]), rows) << "the saved rows";
    EXPECT_EQ(RowsOfKind(FSItemKind::kImportedDataTrack).size(), discRows) << "the disc's written session";
    const LayoutRowId top = m.FirstChild(0);
    ASSERT_NE(top, 0u);
    ASSERT_NE(m.Record(top), nullptr);
    EXPECT_TRUE(m.Record(top)->IsTag(FSNodeTag::kWriter));
    EXPECT_TRUE(pane->IsTreeEnabled()) << "a layout that fits stays open";
    EXPECT_TRUE(doc->m_targetReady);
    EXPECT_TRUE(pane->realWriter);
    EXPECT_STREQ(pane->StatusText(1), freeText) << "measured against the same disc";
    Refresh(3);
    EXPECT_EQ(Asked(LayoutPageMsg::kMediumChanged), 0u);
    EXPECT_TRUE(pane->IsTreeEnabled());
  }
}

// A layout that continues the disc's written session, saved and opened
// again over the same disc: the continued rows come back without a second
// question about continuing; with the recorder empty at first the layout
// waits, locked, and opens once the disc is back.
TEST_F(MediumWatch, AReopenedContinuedLayoutWaitsForItsDisc) {
  QEL_REQUIRE_TOOL("xorriso");
  std::set<std::string> listed;
  const std::string cue = GrownDisc(listed);
  for (BOOL emptyFirst : {FALSE, TRUE}) {
    SCOPED_TRACE(emptyFirst ? "recorder empty at first" : "disc in the recorder");
    Restart();
    if (HasFatalFailure()) return;
    auto disc = OpenGrownDisc(cue);
    ASSERT_NE(disc, nullptr);
    bus->DriveNamed("W")->Load(disc);
    answer = IDYES;
    OpenProject(0x800);
    if (HasFatalFailure()) return;
    Refresh(4);
    ASSERT_EQ(Asked(LayoutPageMsg::kImportSession), 1u);
    ASSERT_EQ(pane->Layout()->layoutMode, LayoutMode::kData);
    const std::set<std::string> rows = RowPaths(*pane->Layout(), pane->Layout()->nodeSlots[2]);
    ASSERT_EQ(rows.size(), listed.size());
    const CString freeText = pane->StatusText(1);
    asked.clear();
    if (emptyFirst) bus->DriveNamed("W")->Load(nullptr);
    Reopen(tmp / "continued.rkw");
    if (HasFatalFailure()) return;
    Refresh(5);
    if (emptyFirst) {
      EXPECT_FALSE(pane->IsTreeEnabled()) << "no disc to write on";
      bus->DriveNamed("W")->Load(disc);
      Refresh(6);
    }
    const CLayoutModel& m = *pane->Layout();
    EXPECT_TRUE(asked.empty()) << ::testing::PrintToString(asked);
    EXPECT_EQ(m.layoutMode, LayoutMode::kData);
    EXPECT_EQ(RowPaths(m, m.nodeSlots[2]), rows);
    EXPECT_EQ(RowsOfKind(FSItemKind::kImportedDataTrack).size(), 1u);
    EXPECT_TRUE(pane->IsTreeEnabled());
    EXPECT_TRUE(doc->m_targetReady);
    EXPECT_STREQ(pane->StatusText(1), freeText);
  }
}

// A layout saved for a blank disc and opened again over a disc that holds
// data: the rows it shows would not be that disc's, so the page asks once
// whether the layout goes (No keeps it locked, Yes asks to start anew).
TEST_F(MediumWatch, AReopenedLayoutAsksAboutAnotherDisc) {
  QEL_REQUIRE_TOOL("xorriso");
  std::set<std::string> listed;
  const std::string cue = GrownDisc(listed);
  struct Case {
    int answer;
    BOOL layoutKept;
  };
  for (const Case& c : {Case{IDNO, TRUE}, Case{IDYES, FALSE}}) {
    SCOPED_TRACE(c.answer == IDYES ? "yes" : "no");
    Restart();
    if (HasFatalFailure()) return;
    bus->DriveNamed("W")->Load(qelemu::Disc::Blank(qelemu::kCdR));
    OpenProject(0);
    if (HasFatalFailure()) return;
    doc->m_autoImport = FALSE;
    pane->Adder().AddPaths({CString((tmp / "src").c_str())}, pane->Layout()->nodeSlots[0]);
    pane->UpdateCapacityStatus(90, TRUE);
    Refresh(3);
    ASSERT_NE(pane->Layout()->layoutMode, LayoutMode::kNone);
    auto disc = OpenGrownDisc(cue);
    ASSERT_NE(disc, nullptr);
    bus->DriveNamed("W")->Load(disc);
    asked.clear();
    answer = c.answer;
    Reopen(tmp / "other.rkw");
    if (HasFatalFailure()) return;
    doc->m_autoImport = FALSE;
    Refresh(5);
    EXPECT_EQ(Asked(LayoutPageMsg::kMediumChanged), 1u) << ::testing::PrintToString(asked);
    EXPECT_EQ(pane->Layout()->layoutMode != LayoutMode::kNone, c.layoutKept);
    if (c.layoutKept) {
      EXPECT_FALSE(pane->IsTreeEnabled());
      EXPECT_FALSE(doc->m_targetReady);
    }
    Refresh(3);
    EXPECT_EQ(Asked(LayoutPageMsg::kMediumChanged), 1u);
  }
}

TEST_F(MediumWatch, TheTrayCommandEjectsTheWritersOfALockedLayout) {
  QEL_REQUIRE_TOOL("xorriso");
  std::set<std::string> listed;
  const std::string cue = GrownDisc(listed);
  Drives("");
  if (HasFatalFailure()) return;
  auto disc = qelemu::Disc::Load(cue, false);
  ASSERT_NE(disc, nullptr);
  disc->finalized = true;
  bus->DriveNamed("W")->Load(disc);
  OpenProject(0xFFFF);
  if (HasFatalFailure()) return;
  Refresh(3);
  ASSERT_FALSE(pane->IsTreeEnabled());
  ASSERT_TRUE(page->TraysEnabled());
  qelemu::Drive* drive = bus->DriveNamed("W");
  drive->ClearTrace();
  page->SendMessage(WM_COMMAND, LayoutPageCmd::kTrays, 0);
  // START STOP UNIT with the eject bit (LoEj set, Start clear).
  bool ejected = false;
  for (const std::vector<uint8_t>& cdb : drive->Trace())
    if (!cdb.empty() && cdb[0] == 0x1B && cdb.size() > 4 && (cdb[4] & 3) == 2) ejected = true;
  EXPECT_TRUE(ejected);
}

}  // namespace

namespace {

// The controls a Tab walk from the focused control reaches, in order,
// until it comes back to where it began (at most `limit` presses).
std::vector<int> TabWalk(int limit) {
  std::vector<int> ids;
  const CWnd* start = CWnd::GetFocus();
  for (int i = 0; i < limit; ++i) {
    if (qeluitest::Focused() == nullptr) break;
    qeluitest::KeyClick(nullptr, VK_TAB);
    Pump();
    const CWnd* now = CWnd::GetFocus();
    ids.push_back(now != nullptr ? now->GetDlgCtrlID() : -1);
    if (now == start) break;
  }
  return ids;
}

// The pages walked with the keyboard: Tab goes round the layout pane's
// folder tree, file list, layout tree and event list and comes back; Escape
// and Enter leave both pages as they were.
TEST_F(MediumWatch, ThePagesAreWalkedWithTheKeyboard) {
  Drives("");
  if (HasFatalFailure()) return;
  bus->DriveNamed("W")->Load(qelemu::Disc::Blank(qelemu::kCdR));
  OpenProject(0xFFFF);
  if (HasFatalFailure()) return;
  Refresh(3);
  pane->Tree().SetFocus();
  Pump(3);
  ASSERT_EQ(CWnd::GetFocus(), &pane->Tree());
  const std::vector<int> layoutWalk = TabWalk(12);
  for (int id : {CFSPane::kFolderTree, CFSPane::kFileList, CFSPane::kLayoutTree})
    EXPECT_NE(std::find(layoutWalk.begin(), layoutWalk.end(), id), layoutWalk.end()) << id;
  EXPECT_EQ(layoutWalk.back(), CFSPane::kLayoutTree) << "the walk comes round";
  const DWORD rows = pane->Layout()->RowCount();
  qeluitest::KeyClick(nullptr, VK_ESCAPE);
  Pump();
  EXPECT_TRUE(pane->IsWindowVisible());
  EXPECT_TRUE(pane->IsTreeEnabled());
  EXPECT_EQ(pane->Layout()->RowCount(), rows);

  CTabCtrl& tabs = view->Container()->TabRow();
  RECT r{};
  ASSERT_TRUE(tabs.GetItemRect(1, &r));
  qeluitest::MouseClick(tabs.m_hWnd, qeluitest::MiddleOf(r));
  Pump(3);
  CDoc8View* write = view->WritePage();
  write->Sheet().m_def.m_list.SetFocus();
  Pump(2);
  const std::vector<int> writeWalk = TabWalk(40);
  EXPECT_NE(std::find(writeWalk.begin(), writeWalk.end(), 7142), writeWalk.end()) << "the image button";
  EXPECT_EQ(writeWalk.back(), 7001) << "the walk comes round";
  for (UINT key : {VK_RETURN, VK_ESCAPE}) {
    qeluitest::KeyClick(nullptr, key);
    Pump();
  }
  EXPECT_TRUE(write->Sheet().IsWindowVisible());
  EXPECT_EQ(view->Container()->GetActivePage(), write);
  EXPECT_EQ(write->Sheet().GetPageCount(), 3);
}

}  // namespace
