// The erase and autoloader-cycle views over fake device records: which
// devices they list, how a project finds its writers again, which writers
// go together, and what the forms write into the document.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <set>

#include "fake_devices.h"
#include "jobs/copy1_view.h"
#include "jobs/erase_view.h"
#include "jobs/job_devices.h"
#include "shell/mivo_doc.h"
#include "shell/options.h"
#include "shell/profile_store.h"
#include "shell/project_types.h"
#include "ui/testkit/uitest.h"
#include "win32/resources.h"

namespace {

using jobtest::FakeRecords;

using Kind = jobtest::RecordKind;
using jobtest::kImageRecorder;
using jobtest::kNetRecorder;
using jobtest::kReaderOnly;
using jobtest::kRewriter;
using jobtest::kWriteOnce;
using jobtest::Record;

// Fixture for the form views. A test fills records first and then calls Open, because the list and
// the default choice are checked straight after opening. From there it drives the controls, calls
// UpdateControls to carry the form into doc, and reads the result from doc and from the events in
// log.
class FormViews : public ::testing::Test {
 protected:
  // The resource module is loaded once and kept in a static for the whole suite, since each test's
  // log is built on it. The null check keeps a repeated suite setup from loading it again.
  static void SetUpTestSuite() {
    qeluitest::Init();
    if (module == nullptr) {
      std::string error;
      module = win32::LoadResourceModule(QEL_OUT_DIR "/rkw1033.rc", &error);
      ASSERT_NE(module, nullptr) << error;
    }
    // Dialogs come from the program's module made current by the test kit;
    // the log formats its texts from the one loaded here.
    qeluitest::UseProgramModule();
  }
  // The views reach the fake devices through a global pointer and the document reaches the log
  // through a raw one, so both are set here before a view can exist and cleared again in TearDown.
  void SetUp() override {
    SetViewDevices(&records);
    doc = std::make_unique<CMivoDoc>();
    log = std::make_unique<jobtest::RecordingLog>(module, trace);
    doc->m_log = log.get();
    // Written before COptions is built over the profile. A test that wants another value has to
    // write it and then build options anew, as the simplified label test does.
    profile.WriteInt("Settings", "SimplifyLabel", 0);
    options = std::make_unique<COptions>(&profile);
  }
  // The view is a child of host, so it goes first. It may already be gone, as tests that open
  // several views close each one themselves. The log and device pointers are cleared last, while
  // the objects behind them still exist.
  void TearDown() override {
    if (view) {
      view->DestroyWindow();
      view.reset();
    }
    host.DestroyWindow();
    doc->m_log = nullptr;
    SetViewDevices(nullptr);
  }
  // Creates a view the way a frame would: window, attachment to the document, then the initial
  // update that fills the controls. The host window is made on the first call and reused by later
  // ones. The fixture owns the result, so the returned pointer is good until view is reset; close
  // the old view before opening another.
  template <class View>
  View* Open() {
    if (!host.GetSafeHwnd()) {
      EXPECT_TRUE(host.CreateEx(0, "QelWindow", "", WS_POPUP | WS_VISIBLE, RECT{0, 0, 720, 520}, nullptr, 0));
    }
    auto* v = new View;
    // Both views that take options get them before their window is created, so the pages can
    // already use them while their controls are set up.
    if constexpr (std::is_same_v<View, CDoc9View>) v->m_form.SetOptions(options.get());
    if constexpr (std::is_same_v<View, CDoc1View>) v->m_sheet.SetOptions(options.get());
    view.reset(v);
    EXPECT_TRUE(v->CreateEx(0, "QelWindow", "", WS_CHILD | WS_VISIBLE, RECT{0, 0, 720, 520}, &host, 0xE900));
    doc->AddView(v);
    v->OnInitialUpdate();
    EXPECT_TRUE(v->ControlsExist());
    return v;
  }
  // Turns the list into text that one comparison can check: the row's name, then " [x]" if it is
  // checked, then " (off)" if it is disabled. Row order counts too.
  std::vector<std::string> Rows(CWriterFormDlg& f) {
    std::vector<std::string> out;
    for (int i = 0; i < f.m_list.GetCount(); ++i) {
      CString t;
      f.m_list.GetText(i, t);
      out.push_back(std::string(static_cast<LPCTSTR>(t)) + (f.m_list.GetCheck(i) ? " [x]" : "") +
                    (f.m_list.IsEnabled(i) ? "" : " (off)"));
    }
    return out;
  }
  // Message ids in the order they were logged, since the log was made or its events were last
  // cleared.
  std::vector<DWORD> Events() {
    std::vector<DWORD> ids;
    for (const SCdxEvent& e : log->events) ids.push_back(e.dwMessageId);
    return ids;
  }

  static HINSTANCE module;
  FakeRecords records;
  jobtest::Trace trace;
  // Declared before doc so that it is destroyed after it; likewise profile stands before the
  // options that point to it, and host before the view it contains.
  std::unique_ptr<jobtest::RecordingLog> log;
  std::unique_ptr<CMivoDoc> doc;
  CMemoryProfile profile;
  std::unique_ptr<COptions> options;
  CWnd host;
  std::unique_ptr<CBaseView> view;
};
HINSTANCE FormViews::module = nullptr;

// Of eight devices three rows remain. RW-A at index 1 is locked and stays unchecked, so the first
// free rewriter, RW-B, is chosen. The stored writer is its device index 5, not its row 1. The two
// UNIT records share one row, which is off because a single recorder is checked.
TEST_F(FormViews, EraseListsRewritableRecordersOnceEachAndChecksAFreeOne) {
  records.devices = {Record("ROM", kReaderOnly),         Record("RW-A", kRewriter),
                     Record("R-ONLY", kWriteOnce),       Record("IMAGE", kImageRecorder),
                     Record("NET", kNetRecorder),        Record("RW-B", kRewriter),
                     Record("UNIT", kRewriter, 1, 0, 1), Record("UNIT", kRewriter, 1, 0, 0)};
  records.locked = {1};
  auto* v = Open<CDoc5View>();
  EXPECT_EQ(Rows(v->m_form), (std::vector<std::string>{"QELEMU RW-A", "QELEMU RW-B [x]", "Changer 0 (off)"}))
      << "a held recorder is passed over; a changer is listed once";
  EXPECT_EQ(doc->m_writerIndexes, (std::vector<DWORD>{5}));
  qeluitest::Snap(&host, "erase-view");
}

// Names saved in a project are matched against the devices present. A missing name gives warning
// 239 while the ones found are kept; if none is found, the first recorder is chosen instead. RW-C
// exists but has command set 2, so it is dropped without that warning.
TEST_F(FormViews, EraseFindsTheProjectsRecordersByName) {
  records.devices = {Record("RW-A", kRewriter), Record("RW-B", kRewriter), Record("RW-C", kRewriter, 2)};
  const struct {
    std::vector<CString> names;
    std::vector<DWORD> writers;
    bool warned;
  } cases[] = {
      {{"QELEMU RW-A", "QELEMU RW-B"}, {0, 1}, false},
      {{"QELEMU RW-B", "QELEMU GONE"}, {1}, true},
      // A recorder of another command set cannot write with the first one.
      {{"QELEMU RW-A", "QELEMU RW-C"}, {0}, false},
      {{"QELEMU GONE"}, {0}, true},
  };
  for (const auto& c : cases) {
    // All cases share one log, so a 239 left from an earlier case would spoil the comparison
    // below.
    log->events.clear();
    doc->m_targetNames = c.names;
    auto* v = Open<CDoc5View>();
    EXPECT_EQ(doc->m_writerIndexes, c.writers) << static_cast<LPCTSTR>(c.names[0]);
    EXPECT_EQ(Events() == std::vector<DWORD>{239}, c.warned) << static_cast<LPCTSTR>(c.names[0]);
    (void)v;
    view->DestroyWindow();
    view.reset();
  }
}

TEST_F(FormViews, EraseSelectionKeepsRecordersThatWriteTogether) {
  records.devices = {Record("RW-A", kRewriter), Record("RW-B", kRewriter), Record("RW-C", kRewriter, 2),
                     Record("UNIT", kRewriter, 1, 0, 1), Record("UNIT", kRewriter, 1, 0, 0)};
  CCdxDeviceInfo robot;
  // With 50 places of which 2 are for rejects, the main range checked below is 50 - 2 = 48 places
  // from 0, and the reject range is 2 places from 48.
  robot.m_MediumMax = 50;
  robot.m_Reject = 2;
  records.changers = {robot};
  auto* v = Open<CDoc5View>();
  CDoc5Dlg& f = v->m_form;
  // RW-A is checked; RW-C of another command set and the changer are off.
  EXPECT_EQ(Rows(f),
            (std::vector<std::string>{"QELEMU RW-A [x]", "QELEMU RW-B", "QELEMU RW-C (off)", "Changer 0 (off)"}));
  // RW-B has the same command set as RW-A, so both may be checked together. The document follows
  // at UpdateControls, with indexes and names in the same order.
  qeluitest::TickListRow(&f, 1001, 1);
  v->UpdateControls();
  EXPECT_EQ(doc->m_writerIndexes, (std::vector<DWORD>{0, 1}));
  EXPECT_EQ(doc->m_targetNames, (std::vector<CString>{"QELEMU RW-A", "QELEMU RW-B"}));
  DWORD a = 0, b = 0;
  doc->m_writerRange.MainGet(a, b);
  EXPECT_EQ(a, 1u);
  // The changer alone: all its units write, its range comes from its record.
  f.m_list.SetCheck(0, 0);
  f.m_list.SetCheck(1, 0);
  // The two checks above were cleared by code, not by a click, so the form is told to weigh the
  // selection again. This frees the changer's row, which was off while recorders were checked,
  // before it is ticked.
  f.EvaluateSelection();
  qeluitest::TickListRow(&f, 1001, 3);
  v->UpdateControls();
  // One ticked row yields two writers: the device indexes of both units of the changer.
  EXPECT_EQ(doc->m_writerIndexes, (std::vector<DWORD>{3, 4}));
  EXPECT_EQ(Rows(f),
            (std::vector<std::string>{"QELEMU RW-A (off)", "QELEMU RW-B (off)", "QELEMU RW-C (off)", "Changer 0 [x]"}));
  doc->m_writerRange.MainGet(a, b);
  EXPECT_EQ(a, 48u);
  EXPECT_EQ(b, 0u);
  doc->m_writerRange.RejectGet(a, b);
  EXPECT_EQ(a, 2u);
  EXPECT_EQ(b, 48u);
}

// Neither a reader nor a write-once recorder can erase. The view warns with 237, shows resource
// text 322 in place of a count and disables its controls.
TEST_F(FormViews, EraseWithoutRecordersWarnsAndLocksTheForm) {
  records.devices = {Record("ROM", kReaderOnly), Record("R-ONLY", kWriteOnce)};
  auto* v = Open<CDoc5View>();
  EXPECT_EQ(Events(), (std::vector<DWORD>{237}));
  CString count;
  v->m_form.GetDlgItemText(1023, count);
  EXPECT_STREQ(static_cast<LPCTSTR>(count), qelui::RcString(322).c_str());
  for (int id : {1023, 1024, 1236, 1238, 1239, 1242}) EXPECT_FALSE(v->m_form.GetDlgItem(id)->IsWindowEnabled()) << id;
  EXPECT_FALSE(v->UpdateControls()) << "nothing to erase: the start stays refused";
}

// Follows the count and the erase mode from the controls into the document. The radio buttons do
// not run in the order of their values: 1236 stores 1, 1238 stands for 0 and 1239 stores 2.
TEST_F(FormViews, EraseCountAndModeReachTheDocument) {
  records.devices = {Record("RW-A", kRewriter)};
  doc->m_eraseWord = 0;
  doc->m_copies = 3;
  auto* v = Open<CDoc5View>();
  CDoc5Dlg& f = v->m_form;
  v->UpdateControls();  // the first idle update stores the chosen recorder
  EXPECT_EQ(f.GetCheckedRadioButton(1236, 1239), 1238) << "erase word 0 is the second choice";
  const struct {
    const char* typed;
    const char* shown;
    DWORD count;
  } cases[] = {{"12", "12", 12}, {"40000", nullptr, 0}, {"32767", "32767", 32767}, {"7x", nullptr, 0}};
  // A null shown means resource text 322. The largest count accepted is 32767; 40000 and "7x" are
  // replaced by that text and read back as 0.
  for (const auto& c : cases) {
    qeluitest::Type(&f, 1023, c.typed);
    CString shown;
    f.GetDlgItemText(1023, shown);
    EXPECT_STREQ(static_cast<LPCTSTR>(shown), c.shown ? c.shown : qelui::RcString(322).c_str()) << c.typed;
    EXPECT_EQ(f.ReadCount(), c.count) << c.typed;
  }
  qeluitest::Type(&f, 1023, "5");
  qeluitest::ClickSpin(&f, 1024, true);
  EXPECT_EQ(f.ReadCount(), 6u);
  qeluitest::Click(&f, 1239);
  // Cleared so that the IsModified check below proves that UpdateControls itself marks the
  // document.
  doc->SetModifiedFlag(FALSE);
  v->UpdateControls();
  EXPECT_EQ(doc->m_eraseWord, 2u);
  EXPECT_EQ(doc->m_copies, 6u);
  EXPECT_TRUE(doc->IsModified());
  qeluitest::Click(&f, 1236);
  v->UpdateControls();
  EXPECT_EQ(doc->m_eraseWord, 1u);
  v->SetJobRunning(TRUE);
  for (int id : {1001, 1023, 1024, 1236, 1238, 1239, 1242}) EXPECT_FALSE(f.GetDlgItem(id)->IsWindowEnabled()) << id;
}

// The plain recorder is left out, and so is PLAIN, whose changer record lacks robot flag 0x2000.
// The one row left is checked on opening and brings in both units, device indexes 1 and 2.
TEST_F(FormViews, CycleListsAutoloadersWithALabelPrinter) {
  records.devices = {Record("RW-A", kRewriter), Record("UNIT", kRewriter, 1, 0, 1), Record("UNIT", kRewriter, 1, 0, 0),
                     Record("PLAIN", kRewriter, 1, 1, 0)};
  CCdxDeviceInfo printer, plain;
  printer.m_FlagsRobot = 0x2000;
  printer.m_MediumMax = 25;
  printer.m_Reject = 1;
  records.changers = {printer, plain};
  doc->m_label = {"print", "param", "command", "", ""};
  auto* v = Open<CDoc9View>();
  CDoc9Dlg& f = v->m_form;
  EXPECT_EQ(Rows(f), (std::vector<std::string>{"Changer 0 [x]"}));
  EXPECT_EQ(doc->m_writerIndexes, (std::vector<DWORD>{1, 2}));
  EXPECT_TRUE(v->UpdateControls());
  // Changing only the parameters marks the project modified.
  doc->SetModifiedFlag(FALSE);
  qeluitest::Type(&f, 1154, "other");
  v->UpdateControls();
  EXPECT_STREQ(static_cast<LPCTSTR>(doc->m_label[1]), "other");
  EXPECT_TRUE(doc->IsModified());
  qeluitest::Snap(&host, "cycle-view");
}

// A changer record with default values has no label printer flag, so the list stays empty: warning
// 237, no start, and the target is not marked ready.
TEST_F(FormViews, CycleWithoutALabelPrinterCannotStart) {
  records.devices = {Record("UNIT", kRewriter, 1, 0, 0)};
  records.changers = {CCdxDeviceInfo()};
  auto* v = Open<CDoc9View>();
  EXPECT_EQ(Events(), (std::vector<DWORD>{237}));
  EXPECT_FALSE(v->UpdateControls());
  EXPECT_FALSE(doc->m_targetReady);
}

// With SimplifyLabel set, the parameter controls are hidden. An update must still leave the second
// label text as the project had it, not overwrite it from a field the user cannot see.
TEST_F(FormViews, SimplifiedLabelKeepsTheParametersOutOfReach) {
  profile.WriteInt("Settings", "SimplifyLabel", 1);
  options = std::make_unique<COptions>(&profile);
  records.devices = {Record("UNIT", kRewriter, 1, 0, 0)};
  CCdxDeviceInfo printer;
  printer.m_FlagsRobot = 0x2000;
  records.changers = {printer};
  doc->m_label = {"text", "kept", "file.txt", "", ""};
  auto* v = Open<CDoc9View>();
  CDoc9Dlg& f = v->m_form;
  EXPECT_FALSE(f.GetDlgItem(1154)->IsWindowVisible());
  EXPECT_FALSE(f.GetDlgItem(7545)->IsWindowVisible());
  v->UpdateControls();
  EXPECT_STREQ(static_cast<LPCTSTR>(doc->m_label[1]), "kept");
  qeluitest::Snap(&host, "cycle-view-simplified");
}

// The extensions .iso, .cue and .cdi and the program's own are accepted in any case. Another one
// such as .bin counts as part of the name and gets the extension appended. A dot in a folder name
// is no extension, with either kind of slash, and an empty name stays empty.
TEST(ImageTarget, TheNameGetsTheImageExtensionUnlessItHasOne) {
  qeluitest::Init();
  qeluitest::UseProgramModule();
  const std::string ext = "." + qelui::RcString(586);
  const struct {
    const char* typed;
    std::string name;
  } cases[] = {
      {"c:\\img\\disc", std::string("c:\\img\\disc") + ext},
      {"c:\\img\\disc.ISO", "c:\\img\\disc.ISO"},
      {"c:\\img.v2\\disc", std::string("c:\\img.v2\\disc") + ext},
      {"/srv/img.v2/disc", std::string("/srv/img.v2/disc") + ext},
      {"/srv/disc.bin", std::string("/srv/disc.bin") + ext},
      {"/srv/disc.iso", "/srv/disc.iso"},
      {"/srv/disc.cue", "/srv/disc.cue"},
      {"/srv/disc.CDI", "/srv/disc.CDI"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_STREQ(static_cast<LPCTSTR>(ImageTargetName(c.typed)), c.name.c_str()) << c.typed;
  std::string upper = "/srv/disc" + ext;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_STREQ(static_cast<LPCTSTR>(ImageTargetName(upper.c_str())), upper.c_str()) << "any case";
}

// The lower limit is 1 block; the upper one is 449700 for a CD and 5000000 for a DVD. So 500000 is
// cut for a CD but kept for a DVD, and a value on the limit passes unchanged.
TEST(ImageTarget, CapacityIsKeptWithinTheLimitOfTheTargetKind) {
  const struct {
    DWORD typed;
    BOOL dvd;
    DWORD kept;
  } cases[] = {{0, FALSE, 1},
               {500000, FALSE, 449700},
               {500000, TRUE, 500000},
               {6000000, TRUE, 5000000},
               {449700, FALSE, 449700}};
  for (const auto& c : cases) EXPECT_EQ(CDoc1Adv::ClampCapacity(c.typed, c.dvd), c.kept) << c.typed;
}

// Every reader offers the base options 0x6364. A reader without bit 0x100 adds 0x8, while the
// higher read bits add their own options; 0x10 and 0x20000 come with either of the last two
// combinations.
TEST_F(FormViews, DiscToImageOptionMaskFollowsTheReader) {
  // FR bits of the reader and the options its page offers.
  const struct {
    DWORD flagsRead;
    DWORD mask;
  } cases[] = {
      {0x100, 0x6364},
      {0x0, 0x6364 | 0x8},
      {0x100 | 0x08000000, 0x6364 | 0x1 | 0x10 | 0x20000},
      {0x100 | 0x04000000 | 0x80, 0x6364 | 0x2 | 0x10 | 0x1000 | 0x20000},
  };
  for (const auto& c : cases) {
    // The image recorder takes index 0, so the reader the view picks must be stored as device
    // index 1.
    CCdxDeviceInfo image = Record("IMAGE", kImageRecorder), reader = Record("ROM", kReaderOnly);
    reader.m_FlagsRead = c.flagsRead;
    records.devices = {image, reader};
    auto* v = Open<CDoc1View>();
    EXPECT_EQ(doc->m_readerIndex, 1);
    EXPECT_EQ(v->m_sheet.m_adv.m_mask, c.mask) << std::hex << c.flagsRead;
    view->DestroyWindow();
    view.reset();
  }
}

TEST_F(FormViews, DiscToImageStoresTheOptionsAndRefusesAnImpossibleCapacity) {
  records.devices = {Record("IMAGE", kImageRecorder), Record("ROM", kReaderOnly)};
  doc->m_cdCapacity = 360000;
  doc->m_targetNames = {"/srv/images/disc"};
  auto* v = Open<CDoc1View>();
  CDoc1Adv& adv = v->m_sheet.m_adv;
  v->UpdateControls();
  EXPECT_EQ(doc->m_targetNames, std::vector<CString>{CString(("/srv/images/disc." + qelui::RcString(586)).c_str())});
  // Option 0x20 (verify) stores write mode 3; clear stores 1.
  qeluitest::ClickTab(&v->m_sheet, 1);
  qeluitest::Click(&adv, 1100);
  v->UpdateControls();
  EXPECT_EQ(doc->m_writeMode, 3u);
  qeluitest::Click(&adv, 1100);
  v->UpdateControls();
  EXPECT_EQ(doc->m_writeMode, 1u);
  // 0x2000 and 0x4000 exclude each other.
  qeluitest::Click(&adv, 1163);
  EXPECT_FALSE(adv.GetDlgItem(1162)->IsWindowEnabled());
  v->UpdateControls();
  EXPECT_TRUE(*CopyOptionFlag(doc.get(), 0x2000));
  // A capacity beyond the CD limit cannot start; 336 names the limits.
  adv.GetDlgItem(1066)->SetFocus();
  qeluitest::Type(&adv, 1066, "500000");
  log->events.clear();
  // A capacity out of range is refused at the start with event 336, not quietly corrected. 0 is
  // refused as well, and 449700, the limit itself, may start.
  EXPECT_FALSE(v->CanStartJob());
  EXPECT_EQ(Events(), (std::vector<DWORD>{336}));
  qeluitest::Type(&adv, 1066, "0");
  EXPECT_FALSE(v->CanStartJob());
  qeluitest::Type(&adv, 1066, "449700");
  EXPECT_TRUE(v->CanStartJob());
  v->UpdateControls();
  EXPECT_EQ(doc->m_cdCapacity, 449700u);
  qeluitest::Snap(&host, "disc-to-image-options");
  // A running job must lock both pages of the sheet, not just the options page that is in front.
  v->SetJobRunning(TRUE);
  for (int id : {1066, 1106, 1108, 1100}) EXPECT_FALSE(adv.GetDlgItem(id)->IsWindowEnabled()) << id;
  for (int id : {1001, 1003}) EXPECT_FALSE(v->m_sheet.m_def.GetDlgItem(id)->IsWindowEnabled()) << id;
}

}  // namespace
