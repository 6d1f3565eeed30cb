// The autoloader page of the copy sheets, shown in a sheet of its own from
// the program's templates: what ExchangeSettings shows and reads, the enable
// rules by the device facts, the reject limit and the simplified label.
#include <gtest/gtest.h>

#include <memory>

#include "jobs/autoloader_page.h"
#include "qeltest/temp_folder.h"
#include "shell/mivo_doc.h"
#include "shell/options.h"
#include "shell/profile_store.h"
#include "ui/filedlg.h"
#include "ui/testkit/uitest.h"

namespace {

class AutoloaderPage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    qeluitest::Init();
    qeluitest::UseProgramModule();
  }
  // Shows the page with "SimplifyLabel" set to `simplify`.
  void Show(int simplify) {
    profile.WriteInt("Settings", "SimplifyLabel", simplify);
    profile.WriteString("Settings", "WorkFolder", work.Path().c_str());
    options = std::make_unique<COptions>(&profile);
    page = std::make_unique<CDoc0Autoloader>(&sheet);
    page->SetOptions(options.get());
    sheet.AddPage(page.get());
    ASSERT_TRUE(sheet.Create(nullptr, WS_POPUP | WS_VISIBLE));
  }
  void TearDown() override {
    if (sheet.m_hWnd) sheet.DestroyWindow();
  }
  BOOL On(int id) { return page->GetDlgItem(id)->IsWindowEnabled(); }
  CString Text(int id) {
    CString t;
    page->GetDlgItemText(id, t);
    return t;
  }

  qeltest::TempFolder work{"qelautoloader"};
  CMemoryProfile profile;
  std::unique_ptr<COptions> options;
  CPropertySheet sheet{"Sheet"};
  std::unique_ptr<CDoc0Autoloader> page;
  CMivoDoc doc;
};

TEST_F(AutoloaderPage, ShowsAndReadsTheDocumentsLabelFields) {
  doc.m_label = {"print.exe", "good %L", "good.lbl", "bad %L", "bad.lbl"};
  doc.m_rejectLimit = 7;
  doc.m_cycleOnly = TRUE;
  doc.m_printFirst = TRUE;
  // Before the window exists the page keeps what it is given.
  CDoc0Autoloader early(&sheet);
  early.ExchangeSettings(AutoloaderExchangeOf(&doc, 1, TRUE, TRUE, FALSE));
  CMivoDoc copy;
  early.ExchangeSettings(AutoloaderExchangeOf(&copy, 0));
  EXPECT_EQ(copy.m_label, doc.m_label);
  EXPECT_EQ(copy.m_rejectLimit, 7u);

  Show(0);
  page->ExchangeSettings(AutoloaderExchangeOf(&doc, 1, TRUE, TRUE, FALSE));
  const struct {
    int id;
    const char* text;
  } edits[] = {{1161, "print.exe"}, {1153, "good %L"}, {1151, "good.lbl"}, {1155, "bad %L"}, {1152, "bad.lbl"}};
  for (const auto& e : edits) EXPECT_STREQ(static_cast<LPCTSTR>(Text(e.id)), e.text) << e.id;
  EXPECT_EQ(page->IsDlgButtonChecked(1157), static_cast<UINT>(BST_CHECKED));
  EXPECT_STREQ(static_cast<LPCTSTR>(Text(1156)), "7");
  EXPECT_EQ(page->IsDlgButtonChecked(1158), static_cast<UINT>(BST_CHECKED));
  EXPECT_EQ(page->IsDlgButtonChecked(1159), static_cast<UINT>(BST_UNCHECKED));
  EXPECT_EQ(page->IsDlgButtonChecked(1160), static_cast<UINT>(BST_CHECKED));

  // The user changes the parameters of bad discs and the flags.
  qeluitest::Type(page.get(), 1155, "rejected %l");
  qeluitest::Click(page.get(), 1159);
  qeluitest::Click(page.get(), 1160);
  page->ExchangeSettings(AutoloaderExchangeOf(&doc, 0));
  EXPECT_STREQ(static_cast<LPCTSTR>(doc.m_label[3]), "rejected %l");
  EXPECT_STREQ(static_cast<LPCTSTR>(doc.m_label[4]), "bad.lbl");
  EXPECT_TRUE(doc.m_skipCleanup);
  EXPECT_FALSE(doc.m_printFirst);
  EXPECT_EQ(doc.m_rejectLimit, 7u);
  qeluitest::Snap(&sheet, "copy-autoloader");
}

TEST_F(AutoloaderPage, RejectLimitsOutsideTwoToTenThousandMeanNone) {
  Show(0);
  const struct {
    DWORD stored;
    bool checked;
    DWORD readBack;
  } cases[] = {{0, false, 0}, {1, false, 0}, {2, true, 2}, {10000, true, 10000}, {10001, false, 0}};
  for (const auto& c : cases) {
    doc.m_rejectLimit = c.stored;
    page->ExchangeSettings(AutoloaderExchangeOf(&doc, 1, TRUE, TRUE, FALSE));
    EXPECT_EQ(page->IsDlgButtonChecked(1157) == BST_CHECKED, c.checked) << c.stored;
    EXPECT_EQ(On(1156), c.checked) << c.stored;
    doc.m_rejectLimit = 12345;
    page->ExchangeSettings(AutoloaderExchangeOf(&doc, 0));
    EXPECT_EQ(doc.m_rejectLimit, c.readBack) << c.stored;
  }
  // Ticking the box shows the kept count (2) and typing sets it.
  qeluitest::Click(page.get(), 1157);
  EXPECT_STREQ(static_cast<LPCTSTR>(Text(1156)), "2");
  qeluitest::Type(page.get(), 1156, "40");
  page->ExchangeSettings(AutoloaderExchangeOf(&doc, 0));
  EXPECT_EQ(doc.m_rejectLimit, 40u);
  qeluitest::ClickSpin(page.get(), 1154, true);
  page->ExchangeSettings(AutoloaderExchangeOf(&doc, 0));
  EXPECT_EQ(doc.m_rejectLimit, 41u);
  // Clearing it empties and disables the count.
  qeluitest::Click(page.get(), 1157);
  EXPECT_STREQ(static_cast<LPCTSTR>(Text(1156)), "");
  EXPECT_FALSE(On(1156));
  EXPECT_FALSE(On(1154));
  page->ExchangeSettings(AutoloaderExchangeOf(&doc, 0));
  EXPECT_EQ(doc.m_rejectLimit, 0u);
}

TEST_F(AutoloaderPage, DeviceFactsEnableTheControls) {
  Show(0);
  // P label printer, N network recorder, C writers in a changer.
  const struct {
    BOOL p, n, c;
    BOOL e1151, e1152, e1153, e1161, e1160, e7546, e7548, e1157;
  } cases[] = {
      {FALSE, FALSE, FALSE, FALSE, FALSE, FALSE, FALSE, FALSE, FALSE, FALSE, FALSE},
      {TRUE, FALSE, FALSE, TRUE, TRUE, TRUE, TRUE, TRUE, TRUE, TRUE, FALSE},
      {TRUE, TRUE, FALSE, TRUE, FALSE, FALSE, FALSE, FALSE, TRUE, FALSE, FALSE},
      {FALSE, FALSE, TRUE, FALSE, FALSE, FALSE, FALSE, FALSE, FALSE, FALSE, TRUE},
  };
  for (const auto& c : cases) {
    page->ExchangeSettings(AutoloaderExchangeOf(&doc, 1, c.p, c.c, c.n));
    SCOPED_TRACE(testing::Message() << "P " << c.p << " N " << c.n << " C " << c.c);
    EXPECT_EQ(On(1151), c.e1151);
    EXPECT_EQ(On(1152), c.e1152);
    EXPECT_EQ(On(1155), c.e1152);
    EXPECT_EQ(On(1153), c.e1153);
    EXPECT_EQ(On(1161), c.e1161);
    EXPECT_EQ(On(1160), c.e1160);
    EXPECT_EQ(On(7546), c.e7546);
    EXPECT_EQ(On(7548), c.e7548);
    EXPECT_EQ(On(1157), c.e1157);
    EXPECT_EQ(On(1158), c.e1157);
    EXPECT_EQ(On(1159), c.e1157);
  }
  // While a job runs nothing can be changed; afterwards the facts hold again.
  page->ExchangeSettings(AutoloaderExchangeOf(&doc, 1, TRUE, TRUE, FALSE));
  page->EnableControls(FALSE);
  for (int id : {1151, 1152, 1153, 1155, 1160, 1161, 1157, 1158, 1159, 7546, 7547, 7548}) EXPECT_FALSE(On(id)) << id;
  page->EnableControls(TRUE);
  for (int id : {1151, 1152, 1153, 1155, 1160, 1161, 1157, 1158, 1159, 7546, 7547, 7548}) EXPECT_TRUE(On(id)) << id;
}

TEST_F(AutoloaderPage, SimplifiedLabelHidesTheParametersAndTheProgramsBrowseButton) {
  Show(1);
  for (int id : {1153, 1155, 7548}) EXPECT_FALSE(page->GetDlgItem(id)->IsWindowVisible()) << id;
  EXPECT_STREQ(static_cast<LPCTSTR>(Text(7556)), qelui::RcString(597).c_str());
  RECT edit{}, param{};
  page->GetDlgItem(1151)->GetWindowRect(&edit);
  page->GetDlgItem(1153)->GetWindowRect(&param);
  EXPECT_EQ(edit.left, param.left) << "the command edit takes the room of the parameters";
  // With a network recorder the simplified label keeps the text edit open.
  page->ExchangeSettings(AutoloaderExchangeOf(&doc, 1, TRUE, FALSE, TRUE));
  EXPECT_TRUE(On(1161));
  EXPECT_TRUE(On(1151));
  EXPECT_FALSE(On(1152));
  qeluitest::Snap(&sheet, "copy-autoloader-simplified");

  // The browse button of the good discs' file: label text files, from the
  // work folder.
  ASSERT_TRUE(qeltest::WriteFileText(work / "good.txt", "x"));
  std::string filter, start;
  auto hook = qelui::SetFileDialogHook([&](CFileDialog* d) -> INT_PTR {
    filter = d->Filters().empty() ? "" : d->Filters()[0].second;
    start = d->m_ofn.lpstrInitialDir;
    return d->ChooseFile(work / "good.txt") ? IDOK : IDCANCEL;
  });
  qeluitest::Click(page.get(), 7546);
  qelui::SetFileDialogHook(hook);
  EXPECT_EQ(filter, "*.txt");
  EXPECT_EQ(start, work.Path());
  EXPECT_STREQ(static_cast<LPCTSTR>(Text(1151)), (work / "good.txt").c_str());
}

}  // namespace
