// The disc copy and reader-to-writer views over fake device records: the
// option masks the devices allow, what the option page shows of them, the
// recorders that go together (and the Ctrl shortcut), the autoloader tab
// and label texts, and what the pages store in the document.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <set>

#include "fake_devices.h"
#include "jobs/copy0_view.h"
#include "jobs/copy1_view.h"
#include "jobs/copy2_view.h"
#include "jobs/copy4_view.h"
#include "jobs/erase_view.h"
#include "shell/mivo_doc.h"
#include "shell/options.h"
#include "shell/profile_store.h"
#include "shell/speed_tables.h"
#include "ui/testkit/input.h"
#include "ui/testkit/uitest.h"
#include "ui/testkit/views_driver.h"
#include "qeltest/display.h"
#include "win32/resources.h"
#include "qeltest/ready.h"

namespace {

using jobtest::FakeRecords;

// A drive record: `flags` 0x1 reads, 0x3 writes CDs, 0x7 rewrites them.
CCdxDeviceInfo Drive(const char* product, DWORD flags, DWORD fr = 0, DWORD fw = 0, DWORD changer = 0xFFFFFFFFu,
                     DWORD cluster = 0) {
  CCdxDeviceInfo d;
  std::strcpy(d.m_Vendor, "QELEMU");
  std::snprintf(d.m_Product, sizeof d.m_Product, "%s", product);
  d.m_BusKind = 2;  // no address in the name
  d.m_Class = 1;
  d.m_Affinity = 0x00020002u;
  d.m_Flags = flags;
  d.m_FlagsRead = fr;
  d.m_FlagsWrite = fw;
  d.m_FlagsSpeedW = 0x1 | 0x4 | 0x10;
  d.m_Changer = changer;
  d.m_Cluster = cluster;
  d.m_BlocksMax = 27;
  return d;
}

class DiscCopyViews : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    qeluitest::Init();
    if (module == nullptr) {
      std::string error;
      module = win32::LoadResourceModule(QEL_OUT_DIR "/rkw1033.rc", &error);
      ASSERT_NE(module, nullptr) << error;
    }
    qeluitest::UseProgramModule();
  }
  void SetUp() override {
    SetViewDevices(&records);
    doc = std::make_unique<CMivoDoc>();
    log = std::make_unique<jobtest::RecordingLog>(module, trace);
    doc->m_log = log.get();
    profile.WriteInt("Settings", "SimplifyLabel", 0);
    options = std::make_unique<COptions>(&profile);
  }
  void TearDown() override {
    Close();
    host.DestroyWindow();
    doc->m_log = nullptr;
    SetViewDevices(nullptr);
  }
  void Close() {
    if (view) view->DestroyWindow();
    view.reset();
  }
  template <class View>
  View* Open() {
    Close();
    if (!host.GetSafeHwnd()) {
      EXPECT_TRUE(host.CreateEx(0, "QelWindow", "", WS_POPUP | WS_VISIBLE, RECT{0, 0, 1000, 560}, nullptr, 0));
    }
    auto* v = new View;
    if constexpr (requires { v->m_sheet.m_auto; }) v->m_sheet.m_auto.SetOptions(options.get());
    if constexpr (requires { v->m_sheet.m_autoloader; }) v->m_sheet.m_autoloader.SetOptions(options.get());
    view.reset(v);
    EXPECT_TRUE(v->CreateEx(0, "QelWindow", "", WS_CHILD | WS_VISIBLE, RECT{0, 0, 1000, 560}, &host, 0xE900));
    doc->AddView(v);
    v->OnInitialUpdate();
    EXPECT_TRUE(v->ControlsExist());
    return v;
  }
  static std::vector<std::string> Rows(CCheckListBox& list) {
    std::vector<std::string> out;
    for (int i = 0; i < list.GetCount(); ++i) {
      CString t;
      list.GetText(i, t);
      out.push_back(std::string(static_cast<LPCTSTR>(t)) + (list.GetCheck(i) ? " [x]" : "") +
                    (list.IsEnabled(i) ? "" : " (off)"));
    }
    return out;
  }
  std::vector<DWORD> Events() {
    std::vector<DWORD> ids;
    for (const SCdxEvent& e : log->events) ids.push_back(e.dwMessageId);
    return ids;
  }
  // Check state and enable state of the option page's box: "x" checked,
  // "-" not; "!" appended when disabled.
  static std::string Box(CWnd* page, int id) {
    return std::string(page->IsDlgButtonChecked(id) ? "x" : "-") + (page->GetDlgItem(id)->IsWindowEnabled() ? "" : "!");
  }
  void SetFlags(std::initializer_list<DWORD> bits) {
    for (DWORD b : bits) *CopyOptionFlag(doc.get(), b) = TRUE;
  }

  static HINSTANCE module;
  FakeRecords records;
  jobtest::Trace trace;
  std::unique_ptr<jobtest::RecordingLog> log;
  std::unique_ptr<CMivoDoc> doc;
  CMemoryProfile profile;
  std::unique_ptr<COptions> options;
  CWnd host;
  std::unique_ptr<CBaseView> view;
};
HINSTANCE DiscCopyViews::module = nullptr;

TEST_F(DiscCopyViews, OptionMaskFollowsWhatReaderAndRecordersCan) {
  const struct {
    DWORD fr, fw;
    bool whole;
    DWORD mask;
  } cases[] = {
      // Always: skip unreadable, index positions, overburn, cutting, modes.
      {0, 0, true, 0x6344},
      // Media catalogue: a reader without 0x100 and recorders that write it.
      {0, 0x00020000, true, 0x634C},
      {0x100, 0x00020000, true, 0x6344},
      // Subchannel data: reader 0x08000000 or 0x02000000 and 0x0E040000.
      {0x02000000, 0x00040000, true, 0x6345},
      // CD-Text: reader 0x04000000 or 0x01000000 and 0x0C010000; the raw
      // sectors of both (0x10) bring the whole-disc option with them.
      {0x01000000, 0x00010000, true, 0x6346},
      {0x04000000, 0x04000000, true, 0x2635E},
      {0x04000000, 0x04000000, false, 0x635E},
      // Audio as read: reader 0x80 and 0x08080000.
      {0x80, 0x00080000, true, 0x7344},
      // Track at once with 0x200; no overburn with 0x10000000.
      {0, 0x200, true, 0xE344},
      {0, 0x10000000, true, 0x4344},
  };
  for (const auto& c : cases) {
    DWORD value = 0;
    EXPECT_EQ(DiscCopyOptionMask(c.fr, c.fw, doc.get(), c.whole, value), c.mask) << std::hex << c.fr << " " << c.fw;
    EXPECT_EQ(value, 0x100u) << "nothing checked: the first mode";
  }
  // The document's flags become the value where the mask allows them;
  // index positions, skipping and cutting always.
  SetFlags({0x1, 0x2, 0x4, 0x8, 0x10, 0x40, 0x1000, 0x2000, 0x4000, 0x8000, 0x20000});
  doc->m_readMode = 0x300;
  DWORD value = 0;
  DiscCopyOptionMask(0x100, 0x10000000, doc.get(), true, value);
  EXPECT_EQ(value, 0x4344u);
  DiscCopyOptionMask(0x0F000080, 0x0E0F0200, doc.get(), true, value);
  EXPECT_EQ(value, 0x2F35Fu);
}

TEST_F(DiscCopyViews, OptionPageShowsTheExclusionRules) {
  records.devices = {Drive("ROM", 0x1, 0x0F000080), Drive("CDR", 0x3, 0, 0x0E0F0200)};
  auto* v = Open<CDoc0View>();
  CDoc0Adv& adv = v->m_sheet.m_adv;
  const DWORD all = 0x2F35F;
  const struct {
    DWORD value;
    BOOL dvd;
    std::vector<std::pair<int, std::string>> boxes;
  } cases[] = {
      // Overburn wins over cutting; index positions over track at once.
      {0x2000 | 0x4000 | 0x4 | 0x8000, FALSE, {{1163, "x"}, {1162, "-!"}, {1037, "x"}, {1137, "-!"}}},
      {0x4000 | 0x8000, FALSE, {{1163, "-!"}, {1162, "x"}, {1037, "-!"}, {1137, "x"}}},
      // The whole disc forces four boxes on; index positions keep their own.
      {0x20000, FALSE, {{1164, "x"}, {1033, "x!"}, {1217, "x!"}, {1035, "x!"}, {1037, "-"}, {1030, "-"}}},
      // A DVD source: the CD-only boxes are off and empty, the modes gone.
      {0xF35F,
       TRUE,
       {{1030, "-!"}, {1033, "-!"}, {1037, "-!"}, {1137, "-!"}, {1038, "-!"}, {1163, "x"}, {1162, "-!"}, {1035, "x"}}},
  };
  for (const auto& c : cases) {
    adv.SetValues(c.dvd, FALSE, c.value, all, -1, "");
    for (const auto& [id, want] : c.boxes)
      EXPECT_EQ(Box(&adv, id), want) << std::hex << c.value << std::dec << " " << id;
    EXPECT_EQ(adv.SendDlgItemMessage(1108, CB_GETCOUNT), c.dvd ? 0 : 3);
  }
  // Back to a CD: the mode entries return; the DVD value read back has no
  // CD-only bits.
  DWORD value = 0;
  int speed = 0;
  CString folder;
  adv.SetValues(TRUE, FALSE, all, all, -1, "");
  ASSERT_TRUE(adv.GetValues(value, speed, folder));
  EXPECT_EQ(value & 0x931Fu, 0u);
  adv.SetValues(FALSE, FALSE, 0x200, all, 8, "/tmp/x");
  EXPECT_EQ(adv.SendDlgItemMessage(1108, CB_GETCOUNT), 3);
  ASSERT_TRUE(adv.GetValues(value, speed, folder));
  EXPECT_EQ(value, 0x200u);
  EXPECT_EQ(speed, 8);
  EXPECT_STREQ(static_cast<LPCTSTR>(folder), "/tmp/x");
  // Clicking rules: cutting unchecked gives overburn back.
  adv.SetValues(FALSE, FALSE, 0x4000, all, -1, "");
  qeluitest::Click(&adv, 1162);
  EXPECT_EQ(Box(&adv, 1163), "-");
  qeluitest::Click(&adv, 1164);
  EXPECT_EQ(Box(&adv, 1033), "x!");
}

TEST_F(DiscCopyViews, RecordersThatCannotGoWithTheReaderOrEachOtherAreOff) {
  records.devices = {Drive("ROM", 0x1), Drive("RW-A", 0x7), Drive("RW-B", 0x7), Drive("RW-C", 0x7)};
  records.devices[3].m_Class = 2;  // another command set
  auto* v = Open<CDoc0View>();
  CDoc0Def& def = v->m_sheet.m_def;
  ASSERT_EQ(def.m_readers.GetCount(), 4) << "every drive reads";
  EXPECT_EQ(Rows(def.m_writers), (std::vector<std::string>{"QELEMU RW-A [x]", "QELEMU RW-B", "QELEMU RW-C (off)"}));
  // The user makes RW-A the reader: its recorder entry goes off.
  qeluitest::ChooseCombo(&def, 1003, 1);
  v->UpdateControls();
  EXPECT_EQ(doc->m_readerIndex, 1);
  EXPECT_EQ(Rows(def.m_writers), (std::vector<std::string>{"QELEMU RW-A (off)", "QELEMU RW-B", "QELEMU RW-C"}));
  EXPECT_TRUE(doc->m_writerIndexes.empty());
  EXPECT_FALSE(def.GetDlgItem(1242)->IsWindowEnabled()) << "no recorders: nothing to eject";
  qeluitest::TickListRow(&def, 1001, 1);
  v->UpdateControls();
  EXPECT_EQ(doc->m_writerIndexes, (std::vector<DWORD>{2}));
  EXPECT_EQ(doc->m_targetNames, (std::vector<CString>{"QELEMU RW-B"}));
  EXPECT_EQ(doc->m_sourceName, CString("QELEMU RW-A"));
  EXPECT_TRUE(def.GetDlgItem(1242)->IsWindowEnabled());
  EXPECT_FALSE(v->m_sheet.AutoloaderTabEnabled()) << "stand-alone recorders have no autoloader page";
}

TEST_F(DiscCopyViews, CtrlChecksEveryRecorderOfTheSameModelOnce) {
  records.devices = {Drive("ROM", 0x1), Drive("CDR", 0x3), Drive("CDR", 0x3), Drive("OTHER", 0x3), Drive("CDR", 0x3)};
  auto* v = Open<CDoc0View>();
  CDoc0Def& def = v->m_sheet.m_def;
  ASSERT_EQ(def.m_writers.GetCount(), 4);
  // Unticking and ticking the first recorder again without Ctrl: alone.
  qeluitest::TickListRow(&def, 1001, 0);
  qeluitest::TickListRow(&def, 1001, 0);
  v->UpdateControls();
  EXPECT_EQ(doc->m_writerIndexes, (std::vector<DWORD>{1}));
  // With Ctrl held: the recorders of its vendor and product join it.
  const HWND list = def.m_writers.m_hWnd;
  qeltest::XKeyHeld ctrl("Control_L");  // on an X display, the server's keyboard holds it
  ASSERT_TRUE(ctrl.Ok());
  qeluitest::KeyPress(list, VK_CONTROL, qeluitest::kControl);
  ASSERT_TRUE(qeluitest::KeyboardHolds(qeluitest::kControl));
  def.m_writers.SetCheck(0, 0);
  qeluitest::KeyClick(list, VK_SPACE, qeluitest::kControl);
  ctrl.Release();
  qeluitest::KeyRelease(list, VK_CONTROL);
  v->UpdateControls();
  EXPECT_EQ(doc->m_writerIndexes, (std::vector<DWORD>{1, 2, 4}));
  EXPECT_EQ(Rows(def.m_writers),
            (std::vector<std::string>{"QELEMU CDR [x]", "QELEMU CDR [x]", "QELEMU OTHER", "QELEMU CDR [x]"}));
  qeluitest::Snap(&host, "disc-copy-view");
}

TEST_F(DiscCopyViews, ChangerRecordersOpenTheAutoloaderPageAndLoseTheirLabels) {
  records.devices = {Drive("ROM", 0x1), Drive("UNIT", 0x3, 0, 0, 0, 1), Drive("UNIT", 0x3, 0, 0, 0, 0),
                     Drive("UNIT", 0x3, 0, 0, 1, 1), Drive("UNIT", 0x3, 0, 0, 1, 0)};
  CCdxDeviceInfo plain, printing;
  plain.m_MediumMax = printing.m_MediumMax = 50;
  plain.m_Reject = printing.m_Reject = 2;
  printing.m_FlagsRobot = 0x2000;
  records.changers = {plain, printing};
  doc->m_label = {"print.exe", "-g", "good.lbl", "-b", "bad.lbl"};
  doc->m_printFirst = TRUE;
  doc->m_targetNames = {"Changer 0"};
  auto* v = Open<CDoc0View>();
  CDoc0Sheet& sheet = v->m_sheet;
  EXPECT_EQ(doc->m_writerIndexes, (std::vector<DWORD>{1, 2}));
  EXPECT_TRUE(sheet.AutoloaderTabEnabled());
  EXPECT_TRUE(sheet.m_tabs.IsItemEnabled(2));
  DWORD a = 0, b = 0;
  doc->m_writerRange.MainGet(a, b);
  EXPECT_EQ(a, 48u);
  // No printer: the texts are emptied on the page and reach the document.
  CString text;
  sheet.m_auto.GetDlgItemText(1161, text);
  EXPECT_TRUE(text.IsEmpty());
  EXPECT_FALSE(sheet.m_auto.IsDlgButtonChecked(1160));
  v->UpdateControls();
  EXPECT_TRUE(doc->m_label[0].IsEmpty());
  EXPECT_TRUE(doc->m_label[4].IsEmpty());
  EXPECT_FALSE(doc->m_printFirst);
  EXPECT_TRUE(doc->IsModified());
  qeluitest::ClickTab(&sheet, 2);
  qeluitest::Snap(&host, "disc-copy-autoloader");
  // The changer with a printer keeps them.
  doc->m_label = {"print.exe", "-g", "good.lbl", "-b", "bad.lbl"};
  doc->m_targetNames = {"Changer 1"};
  doc->m_sourceName = "";
  v = Open<CDoc0View>();
  EXPECT_EQ(doc->m_writerIndexes, (std::vector<DWORD>{3, 4}));
  v->m_sheet.m_auto.GetDlgItemText(1161, text);
  EXPECT_STREQ(static_cast<LPCTSTR>(text), "print.exe");
  EXPECT_TRUE(v->m_sheet.m_auto.GetDlgItem(1161)->IsWindowEnabled());
}

TEST_F(DiscCopyViews, DiscCopyStoresPagesAndPaneInTheDocument) {
  records.devices = {Drive("ROM", 0x1, 0x0F000080), Drive("CDR", 0x7, 0, 0x0E0F0200 | (1u << 21))};
  doc->m_cdSpeed = 0x00040008u;
  auto* v = Open<CDoc0View>();
  CDoc0Sheet& sheet = v->m_sheet;
  v->UpdateControls();  // names and the first values
  doc->SetModifiedFlag(FALSE);
  EXPECT_EQ(doc->m_cdSpeed >> 16, 0xFFFFu) << "a new device choice starts from the defaults copy: maximum";
  qeluitest::Click(&sheet.m_adv, 1031);
  qeluitest::Click(&sheet.m_adv, 1137);
  qeluitest::ChooseCombo(&sheet.m_adv, 1108, 2);
  qeluitest::ChooseCombo(&sheet.m_adv, 1106, 1);  // 2x
  sheet.m_adv.GetDlgItem(1243)->SetFocus();
  qeluitest::Type(&sheet.m_adv, 1243, "/work/tmp");
  v->m_writePane.GetDlgItem(1023)->SetFocus();
  qeluitest::Type(&v->m_writePane, 1023, "3");
  v->UpdateControls();
  EXPECT_TRUE(doc->IsModified());
  EXPECT_TRUE(*CopyOptionFlag(doc.get(), 0x8));
  EXPECT_TRUE(*CopyOptionFlag(doc.get(), 0x8000));
  EXPECT_EQ(doc->m_readMode, 0x300u);
  EXPECT_EQ(doc->m_cdSpeed >> 16, 2u);
  EXPECT_STREQ(static_cast<LPCTSTR>(doc->m_tempFolder), "/work/tmp");
  EXPECT_EQ(doc->m_copies, 3u);
  // A job disables every page and the pane; its end enables them by masks.
  v->SetJobRunning(TRUE);
  for (int id : {1003, 1001, 1241, 1242}) EXPECT_FALSE(sheet.m_def.GetDlgItem(id)->IsWindowEnabled()) << id;
  for (int id : {1030, 1031, 1106, 1243}) EXPECT_FALSE(sheet.m_adv.GetDlgItem(id)->IsWindowEnabled()) << id;
  EXPECT_FALSE(v->m_writePane.GetDlgItem(1023)->IsWindowEnabled());
  v->SetJobRunning(FALSE);
  EXPECT_TRUE(sheet.m_adv.GetDlgItem(1031)->IsWindowEnabled());
  EXPECT_FALSE(sheet.m_adv.GetDlgItem(1037)->IsWindowEnabled()) << "its partner is checked";
  qeluitest::ClickTab(&sheet, 1);
  qeluitest::Snap(&host, "disc-copy-options");
  EXPECT_TRUE(v->CanStartJob()) << "three copies";
}

// Every entry of the write pane's Mode list says what the job does with the
// write mode it stores: write 1, verify 2, test write 4, label 8.
TEST_F(DiscCopyViews, EachModeEntrySaysWhatItsStoredModeDoes) {
  // A recorder that verifies (bit 21) and test-writes (bit 20).
  records.devices = {Drive("ROM", 0x1, 0x0F000080), Drive("CDR", 0x7, 0, 0x0E0F0200 | (3u << 20))};
  const std::map<std::string, DWORD> said = {
      {"Write", 1},
      {"Verify only", 2},
      {"Write and verify", 3},
      {"Test write only", 4},
      {"Test write, then write", 5},
      {"Test write, write and verify", 7},
      {"Write and print the label", 9},
      {"Write, verify and print the label", 11},
      {"Test write, write and print the label", 13},
      {"Test write, write, verify and print the label", 15},
  };
  auto* v = Open<CDoc0View>();
  v->UpdateControls();
  CWnd* modes = v->m_writePane.GetDlgItem(1019);
  const int count = static_cast<int>(modes->SendMessage(CB_GETCOUNT));
  ASSERT_EQ(count, 6);
  std::set<DWORD> seen;
  for (int i = 0; i < count; ++i) {
    qeluitest::ChooseCombo(&v->m_writePane, 1019, i);
    v->UpdateControls();
    char text[256] = {};
    modes->SendMessage(CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
    SCOPED_TRACE(text);
    const auto it = said.find(text);
    ASSERT_NE(it, said.end());
    EXPECT_EQ(doc->m_writeMode, it->second);
    seen.insert(doc->m_writeMode);
  }
  EXPECT_EQ(seen, (std::set<DWORD>{1, 2, 3, 4, 5, 7}));
}

TEST_F(DiscCopyViews, WithoutDrivesNothingCanStart) {
  records.devices = {};
  auto* v = Open<CDoc0View>();
  EXPECT_EQ(Events(), (std::vector<DWORD>{236, 237}));
  EXPECT_FALSE(v->UpdateControls());
  EXPECT_EQ(v->m_writePane.SendDlgItemMessage(1019, CB_GETCOUNT), 0);
  EXPECT_FALSE(v->m_sheet.AutoloaderTabEnabled());
  log->events.clear();
  auto* r = Open<CDoc4View>();
  EXPECT_EQ(Events(), (std::vector<DWORD>{236}));
  EXPECT_FALSE(r->UpdateControls());
}

TEST_F(DiscCopyViews, ReaderToWriterListsDrivesThatReadAndWrite) {
  records.devices = {Drive("ROM", 0x1), Drive("CDR", 0x3, 0x04000000, 0x04000000), Drive("UNIT", 0x3, 0, 0, 0, 2),
                     Drive("UNIT", 0x3, 0, 0, 0, 0), Drive("UNIT", 0x3, 0, 0, 0, 0)};
  CCdxDeviceInfo robot;
  robot.m_MediumMax = 40;
  robot.m_Reject = 3;
  records.changers = {robot};
  auto* v = Open<CDoc4View>();
  CDoc4Sheet& sheet = v->m_sheet;
  CListBox& drives = sheet.m_def.m_drives;
  ASSERT_EQ(drives.GetCount(), 2) << "the reader-only drive is not listed; the changer once";
  EXPECT_EQ(doc->m_readerIndex, 1);
  EXPECT_EQ(doc->m_writerIndexes, (std::vector<DWORD>{1}));
  EXPECT_EQ(Box(&sheet.m_adv, 1164), "-!") << "no whole-disc option, though the drive reads raw";
  EXPECT_EQ(Box(&sheet.m_adv, 1033), "-");
  EXPECT_FALSE(sheet.AutoloaderTabEnabled());
  v->UpdateControls();
  EXPECT_EQ(doc->m_sourceName, CString("QELEMU CDR"));
  EXPECT_TRUE(doc->m_targetNames.empty());
  // After a job the box follows the masks of the three options it forces.
  v->SetJobRunning(TRUE);
  v->SetJobRunning(FALSE);
  EXPECT_EQ(Box(&sheet.m_adv, 1164), "-") << "the drive allows all three";
  // The changer: every unit writes; both ranges from the changer record.
  qeluitest::ClickListRow(&sheet.m_def, 1003, 1);
  v->UpdateControls();
  EXPECT_EQ(doc->m_writerIndexes, (std::vector<DWORD>{2, 3, 4}));
  DWORD a = 0, b = 0;
  doc->m_readerRange.MainGet(a, b);
  EXPECT_EQ(std::make_pair(a, b), std::make_pair(37u, 0u));
  doc->m_writerRange.RejectGet(a, b);
  EXPECT_EQ(std::make_pair(a, b), std::make_pair(3u, 37u));
  EXPECT_TRUE(sheet.AutoloaderTabEnabled());
  qeluitest::Snap(&host, "reader-to-writer-view");
}

TEST_F(DiscCopyViews, ReaderToWriterKeepsBothSpeedHalvesInTheSourceKindsWord) {
  records.devices = {Drive("DVDRW", 0x7)};
  records.devices[0].m_FlagsSpeedWDVD = 0x1 | 0x2 | 0x4;
  doc->m_sourceName = "QELEMU GONE";
  auto* v = Open<CDoc4View>();
  EXPECT_EQ(Events(), (std::vector<DWORD>{238})) << "the stored drive is missing: the first one instead";
  doc->m_sourceIsDVD = TRUE;
  doc->m_cdSpeed = 0x11111111u;
  v->m_sheet.EvaluateSelection();
  v->UpdateControls();
  qeluitest::ChooseCombo(&v->m_sheet.m_adv, 1106, 0);  // the first DVD read speed
  v->UpdateControls();
  EXPECT_EQ(static_cast<int>(doc->m_dvdSpeed >> 16), IndexToSpeed(0, FALSE, TRUE));
  EXPECT_NE(doc->m_dvdSpeed & 0xFFFFu, 0u) << "the pane's write speed";
  EXPECT_EQ(doc->m_cdSpeed, 0u) << "reset from the defaults copy at the evaluation, then left alone";
}

// The keyboard on the copy pages as a user walks them: a label's letter
// (Alt) focuses the list or field it names, Enter and Escape there close
// no page, and Tab goes on to the button beside it.
TEST_F(DiscCopyViews, LabelLettersFocusWhatTheyNameAndEnterClosesNothing) {
  records.devices = {Drive("ROM", 0x1), Drive("CDR", 0x3)};
  enum Kind { kDiscCopy, kReaderToWriter, kDiscToImage, kImageToDisc };
  const struct {
    const char* what;
    Kind view;
    int page;
    UINT key;
    int focus, afterTab;  // afterTab 0: not looked at
  } rows[] = {
      {"disc copy: reader", kDiscCopy, 0, 'R', 1003, 1241},
      {"disc copy: recorders", kDiscCopy, 0, 'C', 1001, 1242},
      {"disc copy: folder of the temporary image", kDiscCopy, 1, 'F', 1243, 1002},
      {"disc copy: read speed", kDiscCopy, 1, 'P', 1106, 1108},
      {"reader to writer: drive", kReaderToWriter, 0, 'D', 1003, 1241},
      {"disc to image: reader", kDiscToImage, 0, 'R', 1003, 1241},
      {"disc to image: image file", kDiscToImage, 0, 'I', 1001, 1002},
      {"disc to image: capacity", kDiscToImage, 1, 'P', 1066, 0},
      {"image to disc: image file", kImageToDisc, 0, 'I', 1003, 1002},
      {"image to disc: recorders", kImageToDisc, 0, 'R', 1001, 1242},
      {"image to disc: session type", kImageToDisc, 1, 'S', 1065, 1019},
  };
  auto focusId = [] {
    CWnd* f = CWnd::GetFocus();
    return f ? f->GetDlgCtrlID() : 0;
  };
  auto press = [](UINT key, unsigned mods = 0) {
    const HWND w = qeluitest::Focused();
    if (w) qeluitest::KeyClick(w, key, mods);
    return w != nullptr;
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    CPropertySheet* sheet = nullptr;
    switch (r.view) {
      case kDiscCopy: sheet = &Open<CDoc0View>()->m_sheet; break;
      case kReaderToWriter: sheet = &Open<CDoc4View>()->m_sheet; break;
      case kDiscToImage: sheet = &Open<CDoc1View>()->m_sheet; break;
      case kImageToDisc: sheet = &Open<CDoc2View>()->m_sheet; break;
    }
    view->UpdateControls();
    qeluitest::Activate(host.m_hWnd);
    ASSERT_TRUE(qeltest::WaitUntil([&] { return qeluitest::WaitActive(host.m_hWnd); }));
    sheet->SetActivePage(r.page);
    CWnd* page = sheet->GetActivePage();
    ASSERT_NE(page, nullptr);
    // The user starts on the page's first control.
    CWnd::FromHandle(::GetNextDlgTabItem(page->m_hWnd, nullptr, FALSE))->SetFocus();
    ASSERT_TRUE(press(r.key, qeluitest::kAlt));
    EXPECT_EQ(focusId(), r.focus);
    for (UINT key : {VK_RETURN, VK_ESCAPE}) {
      ASSERT_TRUE(press(key));
      EXPECT_TRUE(sheet->IsWindowVisible() && page->IsWindowVisible()) << "key " << key;
      EXPECT_EQ(static_cast<CWnd*>(sheet->GetActivePage()), page);
      EXPECT_EQ(focusId(), r.focus) << "key " << key;
    }
    if (r.afterTab) {
      ASSERT_TRUE(press(VK_TAB));
      EXPECT_EQ(focusId(), r.afterTab);
    }
  }
}

// The controls of a dialog or page that the user sees: each one's window
// rectangle (screen), tab stops marked.
struct Shown {
  int id;
  RECT rect;
  bool stop;
};
std::vector<Shown> ShownControls(CWnd* parent) {
  std::vector<Shown> out;
  for (HWND c = ::GetWindow(parent->m_hWnd, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT)) {
    CWnd* w = CWnd::FromHandle(c);
    if (!w->IsWindowVisible()) continue;
    Shown s{w->GetDlgCtrlID(), {}, (::GetWindowLongA(c, GWL_STYLE) & WS_TABSTOP) != 0};
    w->GetWindowRect(&s.rect);
    out.push_back(s);
  }
  return out;
}
bool Inside(const RECT& in, const RECT& out) {
  return in.left >= out.left && in.top >= out.top && in.right <= out.right && in.bottom <= out.bottom;
}
bool Overlap(const RECT& a, const RECT& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// Every page and form of the six copy views keeps its controls inside itself
// and the ones the user works apart; the sheet, the write pane and the
// status pane of a view lie side by side (snapshots of each page).
TEST_F(DiscCopyViews, EveryPageKeepsItsControlsInsideAndApart) {
  records.devices = {Drive("ROM", 0x1), Drive("CDR", 0x7)};
  auto check = [&](CWnd* dialog, const std::string& name) {
    SCOPED_TRACE(name);
    RECT area{};
    dialog->GetClientRect(&area);
    POINT corner{0, 0};
    dialog->ClientToScreen(&corner);
    area.left += corner.x, area.right += corner.x, area.top += corner.y, area.bottom += corner.y;
    const std::vector<Shown> controls = ShownControls(dialog);
    EXPECT_GT(controls.size(), 2u);
    for (const Shown& c : controls) EXPECT_TRUE(Inside(c.rect, area)) << "control " << c.id;
    for (size_t i = 0; i < controls.size(); ++i)
      for (size_t j = i + 1; j < controls.size(); ++j)
        if (controls[i].stop && controls[j].stop) {
          EXPECT_FALSE(Overlap(controls[i].rect, controls[j].rect)) << controls[i].id << " and " << controls[j].id;
        }
    qeluitest::Snap(&host, name);
  };
  auto sheetPages = [&](CPropertySheet& sheet, CWnd* writePane, const std::string& name) {
    view->UpdateControls();
    RECT sheetRect{}, paneRect{}, statRect{};
    sheet.GetWindowRect(&sheetRect);
    view->StatPane().GetWindowRect(&statRect);
    EXPECT_FALSE(Overlap(sheetRect, statRect)) << name;
    if (writePane) {
      writePane->GetWindowRect(&paneRect);
      EXPECT_FALSE(Overlap(sheetRect, paneRect)) << name;
      EXPECT_FALSE(Overlap(paneRect, statRect)) << name;
    }
    for (int i = 0; i < sheet.GetPageCount(); ++i) {
      if (!sheet.IsTabEnabled(i)) sheet.EnableTab(i, TRUE);
      ASSERT_TRUE(sheet.SetActivePage(i));
      check(sheet.GetActivePage(), name + "-page" + std::to_string(i + 1));
    }
  };
  {
    auto* v = Open<CDoc0View>();
    sheetPages(v->m_sheet, &v->m_writePane, "disc-copy");
  }
  {
    auto* v = Open<CDoc4View>();
    sheetPages(v->m_sheet, &v->m_writePane, "reader-to-writer");
  }
  {
    auto* v = Open<CDoc1View>();
    sheetPages(v->m_sheet, nullptr, "disc-to-image");
  }
  {
    auto* v = Open<CDoc2View>();
    sheetPages(v->m_sheet, &v->m_writePane, "image-to-disc");
  }
  {
    auto* v = Open<CDoc5View>();
    v->UpdateControls();
    check(&v->m_form, "erase");
  }
  {
    auto* v = Open<CDoc9View>();
    v->UpdateControls();
    check(&v->m_form, "autoloader-cycle");
  }
}

}  // namespace
