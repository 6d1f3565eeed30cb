// The image to disc view over fake device records: the options its page
// offers for the recorders' write flags, the suggested layout of a plain
// image, the recorders it checks and the ranges that follow, what reaches
// the document; and every copy project saved, closed and opened again.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "fake_devices.h"
#include "jobs/copy0_view.h"
#include "jobs/copy1_view.h"
#include "jobs/copy2_view.h"
#include "jobs/copy4_view.h"
#include "jobs/erase_view.h"
#include "jobs/job_devices.h"
#include "qeltest/temp_folder.h"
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

class CopyViews : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    qeluitest::Init();
    if (module == nullptr) {
      std::string error;
      module = win32::LoadResourceModule(QEL_OUT_DIR "/rkw1033.rc", &error);
      ASSERT_NE(module, nullptr) << error;
    }
    qeluitest::UseProgramModule();
    // The project types are known by their codes: the real view of image
    // to disc, a stand-in class for the other rows.
    RegisterImageToDiscView();
    for (int i = 0; i < kProjectTypeRows - 1; ++i)
      if (ViewTypeTable[i].nCode >= 0 && ViewTypeTable[i].pViewClass == nullptr)
        ViewTypeTable[i].pViewClass = RUNTIME_CLASS(CMivoDoc);
  }
  void SetUp() override {
    SetViewDevices(&records);
    log = std::make_unique<jobtest::RecordingLog>(module, trace);
    profile.WriteString("Settings", "WorkFolder", tmp.Path().c_str());
    profile.WriteInt("Settings", "SimplifyLabel", 0);
    options = std::make_unique<COptions>(&profile);
  }
  void TearDown() override {
    Close();
    host.DestroyWindow();
    SetViewDevices(nullptr);
  }
  // A new project of the type `code`.
  void New(int code) {
    doc = std::make_unique<CMivoDoc>();
    for (int i = 0; i < 32; ++i)
      if (GetProjectCodeOfIndex(i) == code) doc->m_typeIndex = i;
    ASSERT_EQ(doc->GetProjectCode(), code);
    doc->m_log = log.get();
  }
  template <class View>
  View* Open() {
    if (!host.GetSafeHwnd()) {
      EXPECT_TRUE(host.CreateEx(0, "QelWindow", "", WS_POPUP | WS_VISIBLE, RECT{0, 0, 900, 560}, nullptr, 0));
    }
    auto* v = new View;
    if constexpr (std::is_same_v<View, CDoc9View>) v->m_form.SetOptions(options.get());
    if constexpr (std::is_same_v<View, CDoc1View>) v->m_sheet.SetOptions(options.get());
    if constexpr (std::is_same_v<View, CDoc2View>) {
      v->m_sheet.SetOptions(options.get());
      v->m_sheet.SetCtrlSource([this] { return ctrl; });
    }
    view.reset(v);
    EXPECT_TRUE(v->CreateEx(0, "QelWindow", "", WS_CHILD | WS_VISIBLE, RECT{0, 0, 900, 560}, &host, 0xE900));
    doc->AddView(v);
    v->OnInitialUpdate();
    EXPECT_TRUE(v->ControlsExist());
    return v;
  }
  void Close() {
    if (view) {
      view->DestroyWindow();
      view.reset();
    }
    if (doc) doc->m_log = nullptr;
    doc.reset();
  }
  // Saves the project as a file, closes it and opens the file again.
  void SaveCloseReopen() {
    const std::string path = tmp / "project.rkw";
    {
      CFile f(path.c_str(), CFile::modeCreate | CFile::modeWrite);
      CArchive ar(&f, CArchive::store);
      doc->SerializeProject(ar, FALSE);
      ar.Close();
    }
    Close();
    log->events.clear();
    doc = std::make_unique<CMivoDoc>();
    CFile f(path.c_str(), CFile::modeRead);
    CArchive ar(&f, CArchive::load);
    doc->SerializeProject(ar, FALSE);
    ar.Close();
    doc->m_log = log.get();
  }
  std::vector<std::string> Rows(CCheckListBox& list) {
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
  // The option boxes of the page: checked, enabled.
  static std::string Boxes(CWnd* page) {
    std::string out;
    for (int id : {1033, 1217, 1038, 1037, 1137, 1163, 1162, 1138}) {
      out += std::to_string(id) + (page->IsDlgButtonChecked(id) ? "x" : "-") +
             (page->GetDlgItem(id)->IsWindowEnabled() ? "" : "off") + " ";
    }
    return out;
  }
  static std::vector<std::string> ComboTexts(CWnd* page, int id) {
    auto* c = static_cast<CComboBox*>(page->GetDlgItem(id));
    std::vector<std::string> out;
    for (int i = 0; i < c->GetCount(); ++i) {
      CString t;
      c->GetLBText(i, t);
      out.push_back(static_cast<LPCTSTR>(t));
    }
    return out;
  }
  static std::string Text(UINT id) { return qelui::RcString(id); }
  // The first of the check boxes that is enabled; 0 when none is.
  static int FirstEnabled(CWnd* page, std::initializer_list<int> ids) {
    for (int id : ids)
      if (page->GetDlgItem(id) && page->GetDlgItem(id)->IsWindowEnabled()) return id;
    return 0;
  }
  // The writer range as (main first, main second, reject first, reject
  // second).
  std::array<DWORD, 4> WriterRange() {
    std::array<DWORD, 4> r{};
    doc->m_writerRange.MainGet(r[0], r[1]);
    doc->m_writerRange.RejectGet(r[2], r[3]);
    return r;
  }

  static HINSTANCE module;
  qeltest::TempFolder tmp{"qelcopy2"};
  FakeRecords records;
  jobtest::Trace trace;
  std::unique_ptr<jobtest::RecordingLog> log;
  std::unique_ptr<CMivoDoc> doc;
  CMemoryProfile profile;
  std::unique_ptr<COptions> options;
  CWnd host;
  std::unique_ptr<CBaseView> view;
  bool ctrl = false;
};
HINSTANCE CopyViews::module = nullptr;

TEST_F(CopyViews, ImageToDiscOptionsFollowTheRecordersWriteFlags) {
  // Write flags of the recorder, the options stored in the project, a DVD
  // image; the boxes as the page shows them.
  const struct {
    DWORD flagsWrite;
    std::vector<DWORD> stored;
    BOOL dvdImage;
    std::string boxes;
  } cases[] = {
      {0x0, {}, FALSE, "1033-off 1217-off 1038-off 1037- 1137-off 1163- 1162- 1138- "},
      {0x04000000, {0x2, 0x10}, FALSE, "1033x 1217x 1038-off 1037- 1137-off 1163- 1162- 1138- "},
      {0x00080000, {0x1000}, FALSE, "1033-off 1217-off 1038x 1037- 1137-off 1163- 1162- 1138- "},
      // A recorder that always writes index positions offers no fast write.
      {0x10000000, {0x2000}, FALSE, "1033-off 1217-off 1038-off 1037- 1137-off 1163-off 1162- 1138- "},
      // Both of a pair stored: the first wins, its partner is off.
      {0x0, {0x2000, 0x4000}, FALSE, "1033-off 1217-off 1038-off 1037- 1137-off 1163x 1162-off 1138- "},
      {0x200, {0x4, 0x8000}, FALSE, "1033-off 1217-off 1038-off 1037x 1137-off 1163- 1162- 1138- "},
      {0x200, {0x8000, 0x10000}, FALSE, "1033-off 1217-off 1038-off 1037-off 1137x 1163- 1162- 1138x "},
      // A DVD image: the options of CDs only are cleared and off.
      {0x0C090200,
       {0x2, 0x1000, 0x4, 0x4000},
       TRUE,
       "1033-off 1217-off 1038-off 1037-off 1137-off 1163-off 1162x 1138- "},
  };
  for (const auto& c : cases) {
    CCdxDeviceInfo w = Record("RW-A", kRewriter);
    w.m_FlagsWrite = c.flagsWrite;
    records.devices = {Record("IMAGE", kImageRecorder), w};
    New(158);
    doc->m_sourceName = "/srv/disc.iso";
    doc->m_sourceIsDVD = c.dvdImage;
    for (DWORD bit : c.stored) *CopyOptionFlag(doc.get(), bit) = TRUE;
    auto* v = Open<CDoc2View>();
    EXPECT_EQ(Boxes(&v->m_sheet.m_adv), c.boxes) << std::hex << c.flagsWrite;
    Close();
  }
}

TEST_F(CopyViews, ImageToDiscClicksKeepThePairsApartAndReachTheDocument) {
  CCdxDeviceInfo w = Record("RW-A", kRewriter);
  w.m_FlagsWrite = 0x0C090200;
  records.devices = {Record("IMAGE", kImageRecorder), w};
  New(158);
  doc->m_sourceName = "/srv/disc.iso";
  auto* v = Open<CDoc2View>();
  v->UpdateControls();  // the first idle update takes the names
  CDoc2Adv& adv = v->m_sheet.m_adv;
  qeluitest::ClickTab(&v->m_sheet, 1);
  const struct {
    int click, partner;
    bool partnerOn;
  } clicks[] = {{1163, 1162, false}, {1163, 1162, true}, {1162, 1163, false},
                {1037, 1137, false}, {1037, 1137, true}, {1137, 1037, false}};
  for (const auto& c : clicks) {
    qeluitest::Click(&adv, c.click);
    EXPECT_EQ(adv.GetDlgItem(c.partner)->IsWindowEnabled() != 0, c.partnerOn) << c.click;
  }
  qeluitest::Click(&adv, 1033);
  qeluitest::Click(&adv, 1138);
  doc->SetModifiedFlag(FALSE);
  v->UpdateControls();
  EXPECT_TRUE(doc->IsModified());
  const struct {
    DWORD bit;
    BOOL on;
  } flags[] = {{0x2, TRUE}, {0x4000, TRUE}, {0x8000, TRUE}, {0x10000, TRUE}, {0x2000, FALSE}, {0x4, FALSE}};
  for (const auto& f : flags) EXPECT_EQ(*CopyOptionFlag(doc.get(), f.bit), f.on) << std::hex << f.bit;
  // Nothing changed: the next update stores nothing.
  doc->SetModifiedFlag(FALSE);
  v->UpdateControls();
  EXPECT_FALSE(doc->IsModified());
  // A running job takes every control; its end gives back what the mask
  // allows.
  v->SetJobRunning(TRUE);
  for (int id : {1033, 1138, 1162, 1137, 1065, 1019, 1063, 1064})
    EXPECT_FALSE(adv.GetDlgItem(id)->IsWindowEnabled()) << id;
  for (int id : {1001, 1002, 1003, 1242}) EXPECT_FALSE(v->m_sheet.m_def.GetDlgItem(id)->IsWindowEnabled()) << id;
  EXPECT_FALSE(v->m_writePane.GetDlgItem(1023)->IsWindowEnabled());
  v->SetJobRunning(FALSE);
  EXPECT_EQ(Boxes(&adv), "1033x 1217- 1038- 1037-off 1137x 1163-off 1162x 1138x ");
  qeluitest::Snap(&host, "image-to-disc-options");
}

TEST_F(CopyViews, ImageToDiscSuggestedLayoutFollowsTheMode) {
  records.devices = {Record("IMAGE", kImageRecorder), Record("RW-A", kRewriter)};
  New(158);
  doc->m_sourceName = "/srv/track.raw";
  doc->m_suggested = {2, 0, 3, 0};
  auto* v = Open<CDoc2View>();
  v->UpdateControls();
  CDoc2Adv& adv = v->m_sheet.m_adv;
  qeluitest::ClickTab(&v->m_sheet, 1);
  EXPECT_EQ(ComboTexts(&adv, 1065), (std::vector<std::string>{Text(260), Text(259), Text(262), Text(263)}));
  EXPECT_EQ(ComboTexts(&adv, 1019), (std::vector<std::string>{Text(266), Text(274), Text(268)}));
  // Audio offers the raw block types 2, 3, 4; block type 3 is the second.
  EXPECT_EQ(ComboTexts(&adv, 1063), (std::vector<std::string>{Text(271), Text(272), Text(273)}));
  EXPECT_EQ(adv.SendDlgItemMessage(1063, CB_GETCURSEL), 1);
  EXPECT_EQ(adv.SendDlgItemMessage(1065, CB_GETCURSEL), 2);
  // A data mode offers 0, 1, 2 and starts at the first.
  qeluitest::ChooseCombo(&adv, 1019, 2);
  EXPECT_EQ(ComboTexts(&adv, 1063), (std::vector<std::string>{Text(269), Text(270), Text(271)}));
  EXPECT_EQ(adv.SendDlgItemMessage(1063, CB_GETCURSEL), 0);
  qeluitest::ChooseCombo(&adv, 1063, 1);
  adv.GetDlgItem(1064)->SetFocus();
  qeluitest::Type(&adv, 1064, "16");
  v->UpdateControls();
  EXPECT_EQ(doc->m_suggested, (std::array<DWORD, 4>{2, 2, 1, 16}));
  // Back to audio: the block type counts from 2 again.
  qeluitest::ChooseCombo(&adv, 1019, 0);
  qeluitest::ChooseCombo(&adv, 1063, 2);
  v->UpdateControls();
  EXPECT_EQ(doc->m_suggested, (std::array<DWORD, 4>{2, 0, 4, 16}));
  // A fourth value that is no number stores nothing.
  doc->SetModifiedFlag(FALSE);
  qeluitest::Type(&adv, 1064, "x");
  qeluitest::ChooseCombo(&adv, 1065, 0);
  v->UpdateControls();
  EXPECT_EQ(doc->m_suggested, (std::array<DWORD, 4>{2, 0, 4, 16}));
  EXPECT_FALSE(doc->IsModified());
}

TEST_F(CopyViews, ImageToDiscWithoutAnImageStoresNothing) {
  records.devices = {Record("IMAGE", kImageRecorder), Record("RW-A", kRewriter)};
  New(158);
  auto* v = Open<CDoc2View>();
  v->UpdateControls();
  EXPECT_EQ(doc->m_readerIndex, -1);
  EXPECT_FALSE(doc->IsModified());
  EXPECT_EQ(static_cast<CComboBox*>(v->m_writePane.GetDlgItem(1019))->GetCount(), 0) << "no write modes";
  EXPECT_FALSE(v->m_writePane.GetDlgItem(1023)->IsWindowEnabled());
  EXPECT_FALSE(v->UpdateControls());
}

TEST_F(CopyViews, ImageToDiscChecksRecordersThatWriteTogether) {
  CCdxDeviceInfo robot;
  robot.m_MediumMax = 50;
  robot.m_Reject = 2;
  robot.m_FlagsRobot = 0x2000;
  records.changers = {robot};
  records.devices = {Record("IMAGE", kImageRecorder),    Record("RW-A", kRewriter),
                     Record("RW-A", kRewriter),          Record("RW-B", kRewriter, 2),
                     Record("UNIT", kRewriter, 1, 0, 1), Record("UNIT", kRewriter, 1, 0, 0)};
  std::strcpy(records.devices[2].m_Alias, "RW-A second");
  New(158);
  doc->m_sourceName = "/srv/disc.iso";
  auto* v = Open<CDoc2View>();
  CDoc2Def& def = v->m_sheet.m_def;
  v->UpdateControls();
  EXPECT_EQ(Rows(def.m_writers),
            (std::vector<std::string>{"QELEMU RW-A [x]", "RW-A second", "QELEMU RW-B (off)", "Changer 0 (off)"}));
  EXPECT_FALSE(v->m_sheet.m_tabs.IsItemEnabled(2)) << "no changer, no network recorder";
  // Ctrl held as the first is ticked again: the recorder of the same model
  // is checked too, once.
  ctrl = true;
  qeluitest::TickListRow(&def, 1001, 0);
  qeluitest::TickListRow(&def, 1001, 0);
  ctrl = false;
  EXPECT_EQ(doc->m_writerIndexes, (std::vector<DWORD>{1, 2}));
  v->UpdateControls();
  EXPECT_EQ(doc->m_targetNames.size(), 2u);
  EXPECT_EQ(doc->m_blocksPerTransfer, 27u);
  // The changer alone: every unit writes, the range is the changer's, the
  // autoloader page opens.
  qeluitest::TickListRow(&def, 1001, 0);
  qeluitest::TickListRow(&def, 1001, 1);
  qeluitest::TickListRow(&def, 1001, 3);
  EXPECT_EQ(doc->m_writerIndexes, (std::vector<DWORD>{4, 5}));
  EXPECT_EQ(WriterRange(), (std::array<DWORD, 4>{48, 0, 2, 48}));
  EXPECT_TRUE(v->m_sheet.m_tabs.IsItemEnabled(2));
  EXPECT_TRUE(v->m_sheet.m_autoloader.m_labelPrinter);
  // Back to a stand-alone recorder: the range is a single disc's again.
  qeluitest::TickListRow(&def, 1001, 3);
  qeluitest::TickListRow(&def, 1001, 2);
  EXPECT_EQ(doc->m_writerIndexes, (std::vector<DWORD>{3}));
  EXPECT_EQ(WriterRange(), (std::array<DWORD, 4>{1, 0, 0, 0xFFFFFFFFu}));
  EXPECT_FALSE(v->m_sheet.m_tabs.IsItemEnabled(2));
}

TEST_F(CopyViews, ImageToDiscWritesToANetworkRecorderThroughAnImageInTheWorkFolder) {
  records.devices = {Record("IMAGE", kImageRecorder), Record("NET-1", kNetRecorder), Record("NET-2", kNetRecorder)};
  New(158);
  doc->m_sourceName = "/srv/disc.iso";
  auto* v = Open<CDoc2View>();
  CDoc2Def& def = v->m_sheet.m_def;
  v->UpdateControls();
  qeluitest::TickListRow(&def, 1001, 1);
  EXPECT_EQ(Rows(def.m_writers), (std::vector<std::string>{"QELEMU NET-1 [x]", "QELEMU NET-2 [x]"}));
  v->UpdateControls();
  // The walk stops at the first network recorder: one image name.
  ASSERT_EQ(doc->m_targetNames.size(), 1u);
  const std::string image = static_cast<LPCTSTR>(doc->m_targetNames[0]);
  EXPECT_EQ(std::filesystem::path(image).parent_path(), std::filesystem::path(tmp.Path())) << image;
  EXPECT_TRUE(v->m_sheet.m_tabs.IsItemEnabled(2));
  // Opened again, the project keeps its image name and says that the name
  // is no recorder's.
  SaveCloseReopen();
  v = Open<CDoc2View>();
  EXPECT_EQ(Events(), (std::vector<DWORD>{239}));
  v->UpdateControls();
  EXPECT_EQ(doc->m_targetNames, std::vector<CString>{CString(image.c_str())});
}

// An ISO file opened as a document is an image to disc project whose
// source is the file.
TEST_F(CopyViews, AnOpenedIsoFileIsTheSourceOfAnImageToDiscProject) {
  records.devices = {Record("IMAGE", kImageRecorder), Record("RW-A", kRewriter)};
  const std::string iso = tmp / "opened.iso";
  std::ofstream(iso) << std::string(2048 * 20, '\0');
  doc = std::make_unique<CMivoDoc>();
  doc->m_log = log.get();
  ASSERT_TRUE(doc->OnOpenDocument(iso.c_str()));
  ASSERT_EQ(doc->GetProjectCode(), 158);
  auto* v = Open<CDoc2View>();
  CString shown;
  v->m_sheet.m_def.m_source.GetWindowText(shown);
  EXPECT_STREQ(static_cast<LPCTSTR>(shown), iso.c_str());
  EXPECT_EQ(doc->m_readerIndex, 0);
  EXPECT_EQ(doc->m_writerIndexes, std::vector<DWORD>{1});
}

TEST_F(CopyViews, ImageToDiscWithoutRecordersWarns) {
  records.devices = {Record("IMAGE", kImageRecorder), Record("ROM", kReaderOnly)};
  New(158);
  doc->m_sourceName = "/srv/disc.iso";
  auto* v = Open<CDoc2View>();
  EXPECT_EQ(Events(), (std::vector<DWORD>{237}));
  EXPECT_TRUE(doc->m_writerIndexes.empty());
  EXPECT_FALSE(v->UpdateControls());
}

// Every copy project saved, closed and opened again finds its devices by
// name and shows every choice it had; a recorder that went away is named.
TEST_F(CopyViews, EachCopyProjectIsSavedClosedAndReopenedWithItsChoices) {
  CCdxDeviceInfo printer;
  printer.m_FlagsRobot = 0x2000;
  records.changers = {printer};
  records.devices = {Record("IMAGE", kImageRecorder), Record("ROM-A", kReaderOnly), Record("ROM-B", kReaderOnly),
                     Record("RW-A", kRewriter),       Record("RW-B", kRewriter),    Record("UNIT", kRewriter, 1, 0, 0)};
  records.devices[2].m_FlagsRead = 0x04000000;
  records.devices[4].m_FlagsWrite = 0x04000000;
  const std::string iso = tmp / "disc.iso";

  // Disc to image: the second reader, an image name, CD-Text, capacity.
  {
    New(157);
    auto* v = Open<CDoc1View>();
    qeluitest::ChooseCombo(&v->m_sheet.m_def, 1003, 1);
    v->m_sheet.m_def.GetDlgItem(1001)->SetFocus();
    qeluitest::Type(&v->m_sheet.m_def, 1001, iso);
    v->UpdateControls();
    qeluitest::ClickTab(&v->m_sheet, 1);
    qeluitest::Click(&v->m_sheet.m_adv, 1033);
    v->m_sheet.m_adv.GetDlgItem(1066)->SetFocus();
    qeluitest::Type(&v->m_sheet.m_adv, 1066, "300000");
    v->UpdateControls();
    SaveCloseReopen();
    v = Open<CDoc1View>();
    EXPECT_EQ(Events(), std::vector<DWORD>{});
    EXPECT_EQ(v->m_sheet.m_def.m_readers.GetCurSel(), 1);
    CString shown;
    v->m_sheet.m_def.m_destination.GetWindowText(shown);
    EXPECT_STREQ(static_cast<LPCTSTR>(shown), iso.c_str());
    EXPECT_TRUE(v->m_sheet.m_adv.IsDlgButtonChecked(1033));
    EXPECT_EQ(v->m_sheet.m_adv.GetDlgItemInt(1066, nullptr, FALSE), 300000u);
    Close();
  }
  // Image to disc: the image, the second recorder, CD-Text, the layout of
  // a plain image (its session type is not kept in the file) and the count.
  {
    New(158);
    auto* v = Open<CDoc2View>();
    v->m_sheet.m_def.GetDlgItem(1003)->SetFocus();
    qeluitest::Type(&v->m_sheet.m_def, 1003, iso);
    qeluitest::TickListRow(&v->m_sheet.m_def, 1001, 1);
    qeluitest::TickListRow(&v->m_sheet.m_def, 1001, 0);
    v->UpdateControls();
    CDoc2Adv& adv = v->m_sheet.m_adv;
    qeluitest::ClickTab(&v->m_sheet, 1);
    qeluitest::Click(&adv, 1033);
    qeluitest::ChooseCombo(&adv, 1019, 1);
    qeluitest::ChooseCombo(&adv, 1063, 2);
    adv.GetDlgItem(1064)->SetFocus();
    qeluitest::Type(&adv, 1064, "7");
    v->m_writePane.GetDlgItem(1023)->SetFocus();
    qeluitest::Type(&v->m_writePane, 1023, "3");
    v->UpdateControls();
    EXPECT_EQ(doc->m_targetNames, std::vector<CString>{"QELEMU RW-B"});
    SaveCloseReopen();
    v = Open<CDoc2View>();
    EXPECT_EQ(Events(), std::vector<DWORD>{});
    CString shown;
    v->m_sheet.m_def.m_source.GetWindowText(shown);
    EXPECT_STREQ(static_cast<LPCTSTR>(shown), iso.c_str());
    EXPECT_EQ(Rows(v->m_sheet.m_def.m_writers),
              (std::vector<std::string>{"QELEMU RW-A", "QELEMU RW-B [x]", "Changer 0 (off)"}));
    CDoc2Adv& again = v->m_sheet.m_adv;
    EXPECT_TRUE(again.IsDlgButtonChecked(1033));
    EXPECT_EQ(again.SendDlgItemMessage(1019, CB_GETCURSEL), 1);
    EXPECT_EQ(again.SendDlgItemMessage(1063, CB_GETCURSEL), 2);
    EXPECT_EQ(again.GetDlgItemInt(1064, nullptr, FALSE), 7u);
    EXPECT_EQ(v->m_writePane.ParseCopyCount(), 3u);
    Close();
  }
  // Erase: the second recorder, full erase, five media.
  {
    New(159);
    doc->m_writeMode = 16;
    auto* v = Open<CDoc5View>();
    v->UpdateControls();  // the first idle update takes the recorder's name
    qeluitest::TickListRow(&v->m_form, 1001, 1);
    qeluitest::TickListRow(&v->m_form, 1001, 0);
    v->UpdateControls();
    qeluitest::Click(&v->m_form, 1238);
    v->m_form.GetDlgItem(1023)->SetFocus();
    qeluitest::Type(&v->m_form, 1023, "5");
    v->UpdateControls();
    EXPECT_EQ(doc->m_eraseWord, 0u);
    EXPECT_EQ(doc->m_copies, 5u);
    SaveCloseReopen();
    v = Open<CDoc5View>();
    EXPECT_EQ(Events(), std::vector<DWORD>{});
    EXPECT_EQ(Rows(v->m_form.m_list)[1], "QELEMU RW-B [x]");
    EXPECT_EQ(v->m_form.GetCheckedRadioButton(1236, 1239), 1238);
    EXPECT_EQ(v->m_form.ReadCount(), 5u);
    Close();
  }
  // Autoloader cycle: the changer, cycling only, a label program.
  {
    New(160);
    auto* v = Open<CDoc9View>();
    v->UpdateControls();
    qeluitest::Click(&v->m_form, 1158);
    v->m_form.GetDlgItem(1153)->SetFocus();
    qeluitest::Type(&v->m_form, 1153, "labels");
    v->UpdateControls();
    EXPECT_TRUE(doc->m_cycleOnly);
    SaveCloseReopen();
    v = Open<CDoc9View>();
    EXPECT_EQ(Events(), std::vector<DWORD>{});
    EXPECT_EQ(Rows(v->m_form.m_list), std::vector<std::string>{"Changer 0 [x]"});
    EXPECT_TRUE(v->m_form.IsDlgButtonChecked(1158));
    CString label;
    v->m_form.GetDlgItemText(1153, label);
    EXPECT_STREQ(static_cast<LPCTSTR>(label), "labels");
    Close();
  }
  // Disc copy: the second reader, the second recorder, an option, two
  // copies.
  {
    New(156);
    auto* v = Open<CDoc0View>();
    v->UpdateControls();
    CDoc0Def& def = v->m_sheet.m_def;
    qeluitest::ChooseCombo(&def, 1003, 1);
    v->UpdateControls();
    qeluitest::TickListRow(&def, 1001, 1);
    qeluitest::TickListRow(&def, 1001, 0);
    v->UpdateControls();
    qeluitest::ClickTab(&v->m_sheet, 1);
    const int option = FirstEnabled(&v->m_sheet.m_adv, {1033, 1037, 1035, 1217, 1038});
    ASSERT_NE(option, 0);
    qeluitest::Click(&v->m_sheet.m_adv, option);
    v->m_writePane.GetDlgItem(1023)->SetFocus();
    qeluitest::Type(&v->m_writePane, 1023, "2");
    v->UpdateControls();
    const std::vector<CString> names = doc->m_targetNames;
    const CString reader = doc->m_sourceName;
    SaveCloseReopen();
    v = Open<CDoc0View>();
    EXPECT_EQ(Events(), std::vector<DWORD>{});
    EXPECT_EQ(v->m_sheet.m_def.m_readers.GetCurSel(), 1);
    v->UpdateControls();
    EXPECT_STREQ(static_cast<LPCTSTR>(doc->m_sourceName), static_cast<LPCTSTR>(reader));
    EXPECT_EQ(doc->m_targetNames, names);
    EXPECT_TRUE(v->m_sheet.m_adv.IsDlgButtonChecked(option)) << option;
    EXPECT_EQ(v->m_writePane.ParseCopyCount(), 2u);
    Close();
  }
  // Reader to writer: the second drive, four copies.
  {
    New(155);
    auto* v = Open<CDoc4View>();
    v->UpdateControls();
    qeluitest::ClickListRow(&v->m_sheet.m_def, 1003, 1);
    v->UpdateControls();
    v->m_writePane.GetDlgItem(1023)->SetFocus();
    qeluitest::Type(&v->m_writePane, 1023, "4");
    v->UpdateControls();
    const CString drive = doc->m_sourceName;
    SaveCloseReopen();
    v = Open<CDoc4View>();
    EXPECT_EQ(Events(), std::vector<DWORD>{});
    EXPECT_EQ(v->m_sheet.m_def.m_drives.GetCurSel(), 1);
    v->UpdateControls();
    EXPECT_STREQ(static_cast<LPCTSTR>(doc->m_sourceName), static_cast<LPCTSTR>(drive));
    EXPECT_EQ(v->m_writePane.ParseCopyCount(), 4u);
    Close();
  }
  // A recorder that went away: 239, and another one is checked.
  {
    New(158);
    doc->m_sourceName = iso.c_str();
    doc->m_targetNames = {"QELEMU RW-B"};
    SaveCloseReopen();
    records.devices.erase(records.devices.begin() + 4);
    auto* v = Open<CDoc2View>();
    EXPECT_EQ(Events(), std::vector<DWORD>{239});
    EXPECT_EQ(Rows(v->m_sheet.m_def.m_writers)[0], "QELEMU RW-A [x]");
  }
}

}  // namespace
