// The write page of a CD and a DVD mastering project over fake device
// records, in rkw's real windows: which writers it lists, what the option
// pages offer for the chosen writers and write back into the document, the
// boot rule, the close-disc and CAV boxes with the target's open session,
// and the image file chosen through the image button.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "fake_devices.h"
#include "jobs/erase_view.h"
#include "layout/layout_model.h"
#include "masteringviews/write_view.h"
#include "qeltest/temp_folder.h"
#include "shell/mivo_doc.h"
#include "shell/options.h"
#include "shell/profile_store.h"
#include "ui/filedlg.h"
#include "ui/testkit/input.h"
#include "ui/testkit/uitest.h"
#include "win32/resources.h"

namespace {

using jobtest::FakeRecords;

// Selects the flags that Record sets, and through them the rows: a reader is not listed, a CD
// writer is listed for CD projects, and a DVD writer and the image recorder for both kinds.
enum Kind { kReaderOnly, kCDWriter, kDVDWriter, kImageRecorder };

// Builds a fake device record. The vendor is fixed, so a row reads "QELEMU " plus the product,
// which is the form the stored target names below have to match. With flagsWrite left at 0 the
// writer has none of the optional CD capabilities.
CCdxDeviceInfo Record(const char* product, Kind kind, DWORD flagsWrite = 0) {
  CCdxDeviceInfo d;
  std::strcpy(d.m_Vendor, "QELEMU");
  std::snprintf(d.m_Product, sizeof d.m_Product, "%s", product);
  d.m_BusKind = 2;
  d.m_Class = 1;
  // The image recorder gets the same m_Flags as a CD writer, so the affinity is what sets it
  // apart.
  d.m_Affinity = kind == kImageRecorder ? kCdxAffinityVirtual : 0x00020002u;
  d.m_Flags = kind == kReaderOnly ? 0x1u : kind == kDVDWriter ? 0x40000007u : 0x7u;
  d.m_FlagsWrite = flagsWrite;
  d.m_Changer = 0xFFFFFFFFu;
  d.m_BlocksMax = 27;
  return d;
}

// FlagsWrite bits of the capabilities the CD page offers.
constexpr DWORD kCanRW = 0x00010000, kCanCDText = 0x00080000, kCanTAO = 0x200, kCanRawSAO = 0x01000000;

// The document, layout and records live for a whole test, while a view lives from Open to Close. A
// test that opens several views therefore has to reset the document fields that the previous round
// changed.
class WritePage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    qeluitest::Init();
    // The resource module is static and loaded once for the suite. Dialog pages are built from it,
    // so it has to be set as the resource handle before the first view opens.
    if (module == nullptr) {
      std::string error;
      module = win32::LoadResourceModule(QEL_OUT_DIR "/rkw1033.rc", &error);
      ASSERT_NE(module, nullptr) << error;
    }
    qeluitest::UseProgramModule();
    AfxSetResourceHandle(module);
  }
  void SetUp() override {
    // The devices are registered by address, so a test can fill records.devices afterwards, as
    // long as it does so before Open.
    SetViewDevices(&records);
    doc = std::make_unique<CMivoDoc>();
    log = std::make_unique<jobtest::RecordingLog>(module, trace);
    doc->m_log = log.get();
    // Points the work folder at the temporary folder, so that suggested image files are named
    // inside it. The profile is filled before COptions is built over it.
    profile.WriteString("Settings", "WorkFolder", work.Path().c_str());
    options = std::make_unique<COptions>(&profile);
  }
  void TearDown() override {
    // A test that stops at a failed ASSERT leaves its hook installed, and that hook may refer to
    // the test's local variables, so it is removed first.
    qelui::SetFileDialogHook(nullptr);
    // Close has already reset the view in most tests. One that is still open goes before its
    // parent window, and before the log and the device records are detached.
    if (view) {
      view->DestroyWindow();
      view.reset();
    }
    host.DestroyWindow();
    doc->m_log = nullptr;
    SetViewDevices(nullptr);
  }
  // Opens a view on the document in the order it needs: the disc kind, options and layout link are
  // set before the window is created, and the view is attached to the document before
  // OnInitialUpdate. The returned pointer stays owned by the fixture, so callers must not delete
  // it.
  CDoc8View* Open(BOOL dvd) {
    doc->m_dvdFlag = dvd;
    // The host window is made by the first Open and reused by later ones in the same test.
    if (!host.GetSafeHwnd()) {
      EXPECT_TRUE(host.CreateEx(0, "QelWindow", "", WS_POPUP | WS_VISIBLE, RECT{0, 0, 900, 600}, nullptr, 0));
    }
    auto* v = new CDoc8View;
    v->Sheet().SetOptions(options.get());
    // Stands in for the layout page. The callbacks append to calls, so a test can compare which
    // ones ran and in what order; "capacity 90+" means code 90 with rebuild set. treeEnabled is
    // read at the time of the call, so a test can flip it under an open view.
    SWriteLayoutLink link;
    link.layout = &layout;
    link.treeEnabled = [this] { return treeEnabled; };
    link.updateCapacity = [this](int code, BOOL rebuild) {
      calls.push_back("capacity " + std::to_string(code) + (rebuild ? "+" : ""));
    };
    link.addNextSessionNode = [this] { calls.push_back("add next session"); };
    link.dropOpenSessionNode = [this] { calls.push_back("drop open session"); };
    link.setDiscText = [this](const CString&) { calls.push_back("disc text"); };
    v->SetLayoutLink(link);
    view.reset(v);
    EXPECT_TRUE(v->CreateEx(0, "QelWindow", "", WS_CHILD | WS_VISIBLE, RECT{0, 0, 900, 600}, &host, 0xE900));
    doc->AddView(v);
    v->OnInitialUpdate();
    EXPECT_TRUE(v->ControlsExist());
    return v;
  }
  void Close() {
    view->DestroyWindow();
    view.reset();
  }
  // Describes the writer list as text, with " [x]" after a ticked row. Item data is the index of
  // the device record, and the listing test puts the image recorder at 0. Its row holds a full
  // path that differs from run to run, so it is cut down to the file name.
  std::vector<std::string> Rows() {
    std::vector<std::string> out;
    CCheckListBox& list = view->Sheet().m_def.m_list;
    for (int i = 0; i < list.GetCount(); ++i) {
      CString t;
      list.GetText(i, t);
      std::string s = static_cast<LPCTSTR>(t);
      if (list.GetItemData(i) == 0) s = "image " + s.substr(s.find_last_of('/') + 1);
      out.push_back(s + (list.GetCheck(i) ? " [x]" : ""));
    }
    return out;
  }
  // The CD and DVD option pages share control ids such as 7017 and 6841, so the same test body can
  // run on either page.
  CWnd* Options() {
    return doc->m_dvdFlag ? static_cast<CWnd*>(&view->Sheet().m_dvd) : static_cast<CWnd*>(&view->Sheet().m_cd);
  }
  BOOL On(int id) { return Options()->IsDlgButtonChecked(id) == BST_CHECKED; }
  BOOL Enabled(int id) { return Options()->GetDlgItem(id)->IsWindowEnabled(); }
  // Makes a table of contents with nothing but session types filled in. In the cases below 4 is an
  // open session and 1 a closed one; Types reads them back for comparison.
  static CCdxTOC Sessions(std::initializer_list<DWORD> types) {
    CCdxTOC toc;
    for (DWORD t : types) {
      CCdxSession s;
      s.m_type = t;
      toc.m_sessions.Add(s);
    }
    return toc;
  }
  static std::vector<DWORD> Types(const CCdxTOC& toc) {
    std::vector<DWORD> out;
    for (INT_PTR i = 0; i < toc.m_sessions.GetSize(); ++i) out.push_back(toc.m_sessions[i].m_type);
    return out;
  }

  static HINSTANCE module;
  qeltest::TempFolder work{"writepage"};
  FakeRecords records;
  jobtest::Trace trace;
  std::unique_ptr<jobtest::RecordingLog> log;
  std::unique_ptr<CMivoDoc> doc;
  CMemoryProfile profile;
  std::unique_ptr<COptions> options;
  CLayoutModel layout;
  // Handed to the view through the layout link; FALSE plays a running job.
  BOOL treeEnabled = TRUE;
  std::vector<std::string> calls;
  CWnd host;
  std::unique_ptr<CDoc8View> view;
};
HINSTANCE WritePage::module = nullptr;

TEST_F(WritePage, ListsTheWritersOfTheProjectKind) {
  records.devices = {Record("IMAGE", kImageRecorder), Record("ROM", kReaderOnly), Record("CDRW", kCDWriter),
                     Record("DVDRW", kDVDWriter)};
  const struct {
    BOOL dvd;
    std::vector<std::string> rows;
  } cases[] = {
      // A free real writer is chosen; the image recorder's row names a
      // fresh image file in the work folder.
      {FALSE, {"image Image1.cdi", "QELEMU CDRW [x]", "QELEMU DVDRW"}},
      {TRUE, {"image Image1.cdi", "QELEMU DVDRW [x]"}},
  };
  for (const auto& c : cases) {
    // Names left from the CD round would be looked up as stored writers in the DVD round and could
    // change which row is ticked.
    doc->m_targetNames.clear();
    Open(c.dvd);
    EXPECT_EQ(Rows(), c.rows) << (c.dvd ? "DVD" : "CD");
    EXPECT_EQ(view->Sheet().GetPageCount(), 3);
    EXPECT_NE(view->Sheet().GetPage(1), nullptr);
    // The option page needs its window from the start, because the tests below click its boxes
    // without turning to the page first.
    EXPECT_EQ(view->Sheet().GetPage(1)->m_hWnd != nullptr, true);
    qeluitest::Snap(&host, c.dvd ? "mastering-write-dvd" : "mastering-write-cd");
    Close();
  }
}

// The whole list of message ids is compared, so a second warning would fail the test as well. With
// no writer UpdateControls returns FALSE and must leave the document's close-disc choice as it was
// set before Open.
TEST_F(WritePage, NoWriterWarnsAndLeavesTheOptionsAlone) {
  records.devices = {Record("ROM", kReaderOnly)};
  doc->m_closeCD = TRUE;
  Open(FALSE);
  std::vector<DWORD> ids;
  for (const SCdxEvent& e : log->events) ids.push_back(e.dwMessageId);
  EXPECT_EQ(ids, (std::vector<DWORD>{237}));
  EXPECT_TRUE(doc->m_writerIndexes.empty());
  EXPECT_FALSE(view->UpdateControls());
  EXPECT_TRUE(doc->m_closeCD) << "nothing read back without writers";
}

TEST_F(WritePage, CDOptionsFollowTheWriterAndReachTheDocument) {
  const struct {
    DWORD flagsWrite;
    // Enabled after a refresh: write R-W, CD-Text, track at once, raw SAO.
    BOOL rw, cdText, tao, rawSAO;
  } cases[] = {
      {0, FALSE, FALSE, FALSE, FALSE},
      {kCanRW | kCanCDText, TRUE, TRUE, FALSE, FALSE},
      {kCanTAO | kCanRawSAO, FALSE, FALSE, TRUE, TRUE},
  };
  for (const auto& c : cases) {
    records.devices = {Record("IMAGE", kImageRecorder), Record("CDRW", kCDWriter, c.flagsWrite)};
    doc->m_targetNames.clear();
    // Ticks from the previous round would otherwise show up in this round's boxes.
    doc->m_option.fill(FALSE);
    Open(FALSE);
    // Refreshes twice because the enabled states must hold when UpdateControls runs again on its
    // own result.
    for (int refresh = 0; refresh < 2; ++refresh) {
      view->UpdateControls();
      EXPECT_EQ(Enabled(7033), c.rw) << c.flagsWrite << " refresh " << refresh;
      EXPECT_EQ(Enabled(7038), c.cdText) << c.flagsWrite << " refresh " << refresh;
      EXPECT_EQ(Enabled(6864), c.tao) << c.flagsWrite << " refresh " << refresh;
      EXPECT_EQ(Enabled(6865), c.rawSAO) << c.flagsWrite << " refresh " << refresh;
    }
    if (c.tao) {
      // Track at once ticked: raw session at once is refused at the next
      // refresh, and the choice reaches the document.
      qeluitest::Click(Options(), 6864);
      view->UpdateControls();
      EXPECT_FALSE(Enabled(6865));
      EXPECT_TRUE(doc->m_option[9]) << "WriteTAO";
      qeluitest::Click(Options(), 6864);
      view->UpdateControls();
      EXPECT_TRUE(Enabled(6865));
      EXPECT_FALSE(doc->m_option[9]);
    }
    if (c.cdText) {
      qeluitest::Click(Options(), 7038);
      view->UpdateControls();
      EXPECT_TRUE(doc->m_option[4]) << "WriteCDText";
    }
    Close();
  }
}

// UpdateControls works in two directions. Normally it copies the boxes into the document, so the
// TRUE set here is overwritten by the unticked box 7017. After RequestRefresh it copies the
// document into the boxes once and clears the request. The fields are set a second time below
// because the first update has already reset them.
TEST_F(WritePage, RefreshRequestCopiesTheDocumentIntoTheBoxes) {
  records.devices = {Record("IMAGE", kImageRecorder), Record("CDRW", kCDWriter, kCanRW | kCanCDText)};
  Open(FALSE);
  view->UpdateControls();
  doc->m_closeCD = TRUE;
  doc->m_option[2] = TRUE;  // WriteRW
  doc->m_option[4] = TRUE;  // WriteCDText
  doc->m_cav = TRUE;
  view->UpdateControls();
  EXPECT_FALSE(On(7017)) << "without a request the boxes win";
  EXPECT_FALSE(doc->m_closeCD);
  doc->m_closeCD = TRUE;
  doc->m_option[2] = TRUE;
  doc->m_option[4] = TRUE;
  view->RequestRefresh();
  view->UpdateControls();
  EXPECT_FALSE(view->RefreshRequested());
  for (int id : {7017, 7033, 7038}) EXPECT_TRUE(On(id)) << id;
  EXPECT_TRUE(doc->m_closeCD);
  EXPECT_TRUE(doc->m_option[4]);
}

TEST_F(WritePage, BootBoxByLayoutModeAndTargetSessions) {
  records.devices = {Record("IMAGE", kImageRecorder), Record("CDRW", kCDWriter)};
  const struct {
    DWORD mode;
    std::initializer_list<DWORD> sessions;
    BOOL usable;
  } cases[] = {
      {LayoutMode::kNone, {}, TRUE},       {LayoutMode::kData, {1}, TRUE},
      {LayoutMode::kData, {1, 4}, TRUE},  // the open next session does not count
      {LayoutMode::kData, {1, 1}, FALSE},  {LayoutMode::kTwoSessions, {}, FALSE},
      {LayoutMode::kAudio, {}, FALSE},     {LayoutMode::kMixed, {}, TRUE},
      {LayoutMode::kDataOther, {0}, TRUE},
  };
  for (BOOL dvd : {FALSE, TRUE}) {
    records.devices[1] = Record("RW", dvd ? kDVDWriter : kCDWriter);
    doc->m_targetNames.clear();
    Open(dvd);
    for (const auto& c : cases) {
      layout.layoutMode = c.mode;
      // Each case starts from a boot choice of TRUE and asks for a refresh, so the box doesn't
      // carry over what the previous case left in it.
      doc->m_boot = TRUE;
      view->RequestRefresh();
      view->UpdateControls();
      // The first update has used up the request, so the second is an ordinary one that reads the
      // boxes back. For {1, 1} it unticks and disables the boot box, yet m_boot must stay TRUE: a
      // box that can't be used is not read back.
      doc->m_targetTOC = Sessions(c.sessions);
      view->UpdateControls();
      EXPECT_EQ(Enabled(6841), c.usable) << c.mode << " sessions " << c.sessions.size();
      EXPECT_EQ(On(6841), c.usable) << c.mode;
      if (!c.usable) {
        EXPECT_TRUE(doc->m_boot) << "the document keeps its choice";
      }
    }
    // The layout outlives the view, so the DVD round would otherwise open with the last case's
    // mode.
    layout.layoutMode = LayoutMode::kNone;
    Close();
  }
}

TEST_F(WritePage, CloseDiscClicksOpenAndCloseTheTargetsNextSession) {
  records.devices = {Record("IMAGE", kImageRecorder), Record("CDRW", kCDWriter)};
  const struct {
    BOOL closeBefore;
    std::initializer_list<DWORD> sessions;
    BOOL closeAfter;
    std::vector<DWORD> types;
    std::vector<std::string> calls;
  } cases[] = {
      // No session: only the field follows the box.
      {TRUE, {}, FALSE, {}, {}},
      // One closed session: turning close-disc off opens a next session.
      {TRUE, {1}, FALSE, {1, 4}, {"add next session", "disc text", "capacity 90+"}},
      // An open next session: turning it on drops it again.
      {FALSE, {1, 4}, TRUE, {1}, {"drop open session", "disc text", "capacity 90+"}},
      // A blank disc's one open session stays as it is.
      {FALSE, {4}, FALSE, {4}, {}},
  };
  for (BOOL dvd : {FALSE, TRUE}) {
    records.devices[1] = Record("RW", dvd ? kDVDWriter : kCDWriter);
    for (const auto& c : cases) {
      doc->m_targetNames.clear();
      BOOL& field = dvd ? doc->m_closeDVD : doc->m_closeCD;
      // Set before Open so that the box starts out showing this choice.
      field = c.closeBefore;
      Open(dvd);
      view->UpdateControls();
      doc->m_targetTOC = Sessions(c.sessions);
      // Drops whatever opening and refreshing recorded. The click alone has to produce the
      // expected calls, and no UpdateControls follows it: the handler changes the field and the
      // sessions at once.
      calls.clear();
      qeluitest::Click(Options(), 7017);
      EXPECT_EQ(field, c.closeAfter) << dvd << " " << c.sessions.size();
      EXPECT_EQ(Types(doc->m_targetTOC), c.types) << dvd << " " << c.sessions.size();
      EXPECT_EQ(calls, c.calls) << dvd << " " << c.sessions.size();
      Close();
    }
  }
}

TEST_F(WritePage, WithoutItsOwnTextTheLayoutsDiscRowNamesTheSessions) {
  records.devices = {Record("IMAGE", kImageRecorder), Record("CDRW", kCDWriter)};
  // The row has to exist beforehand, because with no setDiscText callback the summary is written
  // into the row that nodeSlots[0] names.
  layout.nodeSlots[0] = layout.InsertRow(0, kInsertLast, "disc", -1, -1, nullptr);
  doc->m_closeCD = TRUE;
  CDoc8View* v = Open(FALSE);
  SWriteLayoutLink link = v->Sheet().m_link;
  link.setDiscText = nullptr;
  v->SetLayoutLink(link);
  view->UpdateControls();
  doc->m_targetTOC = Sessions({1});
  qeluitest::Click(Options(), 7017);
  CString expected;
  // Computed after the click, so it describes the sessions {1, 4}. The last check makes sure that
  // this text differs from the row's first text; otherwise an untouched row could pass.
  FormatDiscSummary(TRUE, TRUE, doc->m_targetTOC, expected);
  EXPECT_EQ(Types(doc->m_targetTOC), (std::vector<DWORD>{1, 4}));
  EXPECT_STREQ(layout.Text(layout.nodeSlots[0], 0), expected);
  EXPECT_STRNE(expected, "disc");
}

TEST_F(WritePage, CAVForcesCloseDiscAndGivesTheUsersChoiceBack) {
  records.devices = {Record("IMAGE", kImageRecorder), Record("CDRW", kCDWriter)};
  // With FALSE, switching CAV on ticks and locks close-disc, and switching it off unticks it
  // again. The TRUE round rules out code that simply clears the box. The refresh in between must
  // not let the forced tick pass for the user's own choice.
  for (BOOL userClose : {FALSE, TRUE}) {
    doc->m_closeCD = userClose;
    doc->m_targetNames.clear();
    Open(FALSE);
    view->UpdateControls();
    qeluitest::Click(Options(), 7042);
    EXPECT_TRUE(On(7017));
    EXPECT_FALSE(Enabled(7017));
    view->UpdateControls();
    EXPECT_FALSE(Enabled(7017)) << "the refresh keeps it locked while CAV is on";
    qeluitest::Click(Options(), 7042);
    EXPECT_EQ(On(7017), userClose);
    EXPECT_TRUE(Enabled(7017));
    view->UpdateControls();
    EXPECT_EQ(doc->m_closeCD, userClose);
    Close();
  }
}

TEST_F(WritePage, ImageButtonKeepsTheNamesCaseAndSetsTheExtension) {
  records.devices = {Record("IMAGE", kImageRecorder), Record("CDRW", kCDWriter)};
  const struct {
    const char* typed;
    int filter;
    const char* stored;
    BOOL iso;
    BOOL closeDisc;
  } cases[] = {
      {"Out.ISO", 2, "Out.ISO", TRUE, TRUE},
      {"out", 2, "out.iso", FALSE, FALSE},
      {"out", 1, "out.cdi", FALSE, FALSE},
      {"My.Disc.cdi", 1, "My.Disc.cdi", FALSE, FALSE},
      // ".iso" inside the name is no ISO image name.
      {"a.iso.old", 2, "a.iso.old.iso", FALSE, FALSE},
  };
  for (const auto& c : cases) {
    doc->m_targetNames.clear();
    doc->m_closeCD = FALSE;
    Open(FALSE);
    // The image recorder first: the button chooses the image file.
    CCheckListBox& list = view->Sheet().m_def.m_list;
    // Leaves the image recorder as the one ticked row. The update then turns the ticks into
    // m_writerIndexes, which must be {0} before the button is pressed, so that the single target
    // name is the image file.
    for (int i = 0; i < list.GetCount(); ++i) list.SetCheck(i, list.GetItemData(i) == 0);
    view->UpdateControls();
    ASSERT_EQ(doc->m_writerIndexes, (std::vector<DWORD>{0}));
    const std::string chosen = work / c.typed;
    // Answers the file dialog in place of a user, with a path, a filter and OK. The lambda
    // captures chosen and the case by reference, so the hook is removed again before this round
    // ends.
    qelui::SetFileDialogHook([&](CFileDialog* d) {
      d->ChooseFile(chosen);
      d->m_ofn.nFilterIndex = static_cast<DWORD>(c.filter);
      return static_cast<INT_PTR>(IDOK);
    });
    qeluitest::Click(&view->Sheet().m_def, 7142);
    view->UpdateControls();
    ASSERT_EQ(doc->m_targetNames.size(), 1u);
    EXPECT_EQ(std::string(static_cast<LPCTSTR>(doc->m_targetNames[0])), work / c.stored) << c.typed;
    EXPECT_EQ(view->Sheet().m_isoName, c.iso) << c.typed;
    // Close-disc follows the ISO flag, not the stored extension: "Out.ISO" switches it on, while
    // "out" with filter 2 is stored as out.iso and leaves it off.
    EXPECT_EQ(doc->m_closeCD, c.closeDisc) << c.typed;
    EXPECT_EQ(doc->m_suggested, (std::array<DWORD, 4>{3, 0xFFFFFFFFu, 2, 0}));
    qelui::SetFileDialogHook(nullptr);
    Close();
  }
}

TEST_F(WritePage, CancelledImageChooserChangesNothing) {
  records.devices = {Record("IMAGE", kImageRecorder)};
  Open(FALSE);
  view->UpdateControls();
  // Taken after the first update, so the comparison is with the names the view had settled on.
  const std::vector<CString> before = doc->m_targetNames;
  qelui::SetFileDialogHook([](CFileDialog*) { return static_cast<INT_PTR>(IDCANCEL); });
  qeluitest::Click(&view->Sheet().m_def, 7142);
  view->UpdateControls();
  EXPECT_EQ(doc->m_targetNames, before);
  EXPECT_FALSE(view->Sheet().m_isoName);
}

// Names that match a record select it. "QELEMU B" with a vanished writer gives {2} and a warning.
// When no name matches, the choice falls back to record 1, a real writer rather than the image
// recorder, again with a warning.
TEST_F(WritePage, StoredWritersAreFoundAgainByName) {
  records.devices = {Record("IMAGE", kImageRecorder), Record("A", kCDWriter), Record("B", kCDWriter)};
  const struct {
    std::vector<CString> names;
    std::vector<DWORD> writers;
    bool warned;
  } cases[] = {
      {{"QELEMU A", "QELEMU B"}, {1, 2}, false},
      {{"QELEMU B", "QELEMU GONE"}, {2}, true},
      {{"QELEMU GONE"}, {1}, true},
  };
  for (const auto& c : cases) {
    log->events.clear();
    doc->m_targetNames = c.names;
    Open(FALSE);
    EXPECT_EQ(doc->m_writerIndexes, c.writers) << static_cast<LPCTSTR>(c.names[0]);
    bool warned = false;
    for (const SCdxEvent& e : log->events) warned = warned || e.dwMessageId == 239;
    EXPECT_EQ(warned, c.warned) << static_cast<LPCTSTR>(c.names[0]);
    Close();
  }
}

TEST_F(WritePage, ARunningJobFreezesTheOptionPage) {
  records.devices = {Record("IMAGE", kImageRecorder), Record("CDRW", kCDWriter)};
  Open(FALSE);
  view->UpdateControls();
  treeEnabled = FALSE;
  doc->m_targetReady = FALSE;
  view->UpdateControls();
  for (int id : {7017, 7042, 6863, 6864, 6880}) EXPECT_FALSE(Enabled(id)) << id;
  treeEnabled = TRUE;
  view->UpdateControls();
  // 6864 is left out here because this writer lacks the track-at-once capability, so the box stays
  // disabled without a job too. m_targetReady is still FALSE, so treeEnabled alone brings the
  // others back.
  for (int id : {7017, 7042, 6863, 6880}) EXPECT_TRUE(Enabled(id)) << id;
  // While the layout walks its rows no media check runs and the start
  // stays off.
  layout.walkStopFlag = 1;
  EXPECT_FALSE(view->UpdateControls());
  layout.walkStopFlag = 0;
}

// Tab and Shift+Tab walk the sheet's page, the write pane and the status
// pane as the controls of one window: from the sheet on into the write
// pane, then the status pane, and round to where the walk began; Shift+Tab
// walks the same stops backwards.
TEST_F(WritePage, TabWalksTheSheetTheWritePaneAndTheStatusPaneAsOneWindow) {
  records.devices = {Record("IMAGE", kImageRecorder), Record("CDRW", kCDWriter)};
  Open(FALSE);
  view->UpdateControls();
  qeluitest::Pump();
  // Climbs from the focused control to the first of the three parts that contains it. Focus
  // elsewhere gives "?", which then shows up in the list of parts.
  auto partOf = [this](const CWnd* w) -> std::string {
    for (HWND h = w != nullptr ? w->m_hWnd : nullptr; h != nullptr; h = ::GetParent(h)) {
      if (h == view->Sheet().m_hWnd) return "sheet";
      if (h == view->WritePane().m_hWnd) return "write";
      if (h == view->StatPane().m_hWnd) return "status";
    }
    return "?";
  };
  // Presses Tab until the focus is back where it began, so the last stop is the start itself. The
  // limit of 60 ends a walk that circles without meeting the start.
  auto walk = [&](bool back) {
    std::vector<const CWnd*> stops;
    const CWnd* start = CWnd::GetFocus();
    for (int i = 0; i < 60; ++i) {
      if (qeluitest::Focused() == nullptr) break;
      qeluitest::KeyClick(nullptr, VK_TAB, back ? unsigned{qeluitest::kShift} : 0u);
      qeluitest::Pump();
      stops.push_back(CWnd::GetFocus());
      if (stops.back() == start) break;
    }
    return stops;
  };
  view->Sheet().m_def.m_list.SetFocus();
  qeluitest::Pump();
  const CWnd* start = CWnd::GetFocus();
  ASSERT_EQ(start, &view->Sheet().m_def.m_list);
  const std::vector<const CWnd*> forward = walk(false);
  ASSERT_FALSE(forward.empty());
  EXPECT_EQ(forward.back(), start) << "the walk comes round";
  // The parts in the order the walk meets them, each once.
  std::vector<std::string> parts{"sheet"};
  // Adds a part when it differs from the one before. A walk that jumped back and forth between
  // panes would give a longer list than the expected four entries.
  for (const CWnd* w : forward)
    if (partOf(w) != parts.back()) parts.push_back(partOf(w));
  EXPECT_EQ(parts, (std::vector<std::string>{"sheet", "write", "status", "sheet"}));
  // Backwards: the same stops in the other order.
  const std::vector<const CWnd*> backward = walk(true);
  ASSERT_EQ(backward.size(), forward.size());
  // Both walks end on the start, which the loop skips. If forward is a, b, c, start, then backward
  // is c, b, a, start: with size 4, stop 0 matches forward stop 2 and stop 2 matches stop 0.
  for (size_t i = 0; i + 1 < forward.size(); ++i)
    EXPECT_EQ(backward[i], forward[forward.size() - 2 - i]) << "stop " << i;
  Close();
}

// The option boxes answer their mnemonics (Alt with the underlined
// letter), as a click would: the box toggles and the document follows.
TEST_F(WritePage, OptionBoxesAnswerTheirMnemonics) {
  records.devices = {Record("IMAGE", kImageRecorder), Record("CDRW", kCDWriter, kCanTAO)};
  Open(FALSE);
  view->UpdateControls();
  // The option page has to be showing and hold the focus, since the keys go to the focused window
  // and the mnemonics belong to visible boxes.
  view->Sheet().SetActivePage(1);
  qeluitest::Pump();
  ASSERT_TRUE(Options()->IsWindowVisible());
  Options()->GetDlgItem(7017)->SetFocus();
  qeluitest::Pump();
  struct Case {
    UINT key;
    int box;
  } cases[] = {{'B', 6841}, {'A', 7042}, {'O', 6863}, {'B', 6841}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.box);
    ASSERT_TRUE(Enabled(c.box));
    const BOOL before = On(c.box);
    ASSERT_NE(qeluitest::Focused(), nullptr);
    qeluitest::KeyClick(nullptr, c.key, qeluitest::kAlt);
    qeluitest::Pump();
    EXPECT_NE(On(c.box), before);
    // Carries the tick into the document after every key. 'B' comes first and last in the table,
    // so m_boot goes on and off again.
    view->UpdateControls();
  }
  EXPECT_FALSE(doc->m_boot) << "ticked twice";
  // The page's mnemonics answer from the write pane beside the sheet too:
  // the three are one window to the keyboard.
  CWnd* paneStop = CWnd::FromHandle(::GetNextDlgTabItem(view->WritePane().m_hWnd, nullptr, FALSE));
  ASSERT_NE(paneStop, nullptr);
  // Moves the focus out of the sheet. The boot box is unticked at this point, so one more Alt+B
  // from the write pane must tick it.
  paneStop->SetFocus();
  qeluitest::Pump();
  ASSERT_EQ(CWnd::GetFocus(), paneStop);
  qeluitest::KeyClick(nullptr, 'B', qeluitest::kAlt);
  qeluitest::Pump();
  EXPECT_TRUE(On(6841));
  Close();
}

}  // namespace
