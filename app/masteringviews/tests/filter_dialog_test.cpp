// The file filter dialog in rkw's real windows: the pages typed into, the
// filter file it writes (its header read back with xxd, its rules by the
// layout's own loader), files it opens and refuses, the rule list, and the
// summaries.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sys/stat.h>

#include "layout/layout_model.h"
#include "layout/layout_scan.h"
#include "masteringviews/filter_dialog.h"
#include "qeltest/peer_tool.h"
#include "qeltest/scoped_env.h"
#include "qeltest/temp_folder.h"
#include "shell/options.h"
#include "shell/profile_store.h"
#include "ui/filedlg.h"
#include "ui/testkit/uitest.h"
#include "win32/resources.h"

namespace {

// Every failure of stat gives false, not only a missing file, and a folder counts as existing just
// like a file.
bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The result is 32 hex digits and a newline, so expected strings must end in "\n". Numbers in the
// header are stored low byte first: version 0x80000006 reads as "06000080".
std::string Header(const std::string& path) { return qeltest::Shell("xxd -l 16 -p " + qeltest::ShellQuote(path)); }

// Runs each test on one live dialog with its options, temporary folders and registry. Click and
// Type drive the controls by their numeric ids, as a user would.
class FilterDialog : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    qeluitest::Init();
    // Formatted texts come from the resource module, as in the program.
    qeluitest::UseProgramModule();
    static HINSTANCE module = win32::LoadResourceModule(QEL_OUT_DIR "/rkw1033.rc");
    AfxSetResourceHandle(module);
  }
  void SetUp() override {
    // Both folders are written before COptions is built on this profile, so it finds them whether
    // it reads them at once or later.
    profile.WriteString("Settings", "WorkFolder", (tmp / "work").c_str());
    profile.WriteString("Settings", "TempFolder", (tmp / "temp").c_str());
    ::mkdir((tmp / "work").c_str(), 0700);
    ::mkdir((tmp / "temp").c_str(), 0700);
    ::mkdir(source.c_str(), 0700);
    ::mkdir(other.c_str(), 0700);
    options = std::make_unique<COptions>(&profile);
    // This hand-over record is shared by the whole process. A filter left pending by an earlier
    // test would make the checks on "pending" meaningless.
    PendingFilterDrop() = SPendingFilterDrop{};
    // Drops messages collected so far, because the tests compare the complete list of messages
    // with what they expect.
    qeluitest::TakeMessageBoxes();
  }
  void TearDown() override {
    // Runs even when a failed ASSERT ended the test early, so neither the hook nor a pending
    // filter reaches the next test.
    qelui::SetFileDialogHook(nullptr);
    if (dialog) dialog->DestroyWindow();
    PendingFilterDrop() = SPendingFilterDrop{};
  }
  // Replaces the fixture's only dialog. A reference from an earlier call dangles afterwards: in
  // the test of saved files, d must not be used once e is open.
  CFSFilter& Open() {
    if (dialog) dialog->DestroyWindow();
    dialog = std::make_unique<CFSFilter>();
    // The options go in before Create, so they are already there while the window is being set up.
    dialog->SetOptions(options.get());
    EXPECT_TRUE(dialog->Create(CFSFilter::IDD));
    dialog->ShowWindow(SW_SHOW);
    return *dialog;
  }
  static CString Text(CWnd* w, int id) {
    CString s;
    w->GetDlgItemText(id, s);
    return s;
  }
  // Saves through the real button 6860. The hook stands in for the user in the file dialog: it
  // chooses the path and answers OK. It is removed again afterwards, so it answers for this save
  // alone.
  void SaveAs(CFSFilter& d, const std::string& path) {
    qelui::SetFileDialogHook([path](CFileDialog* f) {
      f->ChooseFile(path);
      return static_cast<INT_PTR>(IDOK);
    });
    d.UpdateSummaries();  // the summary tick enables the saving
    qeluitest::Click(&d, 6860);
    qelui::SetFileDialogHook(nullptr);
  }

  // The order of these members matters. The folder comes first because the environment and both
  // paths are built from it. Destruction runs backwards, so the dialog goes before the options it
  // was given a pointer to, and the options before their profile.
  qeltest::TempFolder tmp{"filterdlg"};
  qeltest::ScopedEnv registry{"QEL_REGISTRY_DIR", tmp / "registry"};
  qeltest::ScopedEnv home{"HOME", tmp.Path()};
  const std::string source = tmp / "source";
  const std::string other = tmp / "other";
  CMemoryProfile profile;
  std::unique_ptr<COptions> options;
  std::unique_ptr<CFSFilter> dialog;
};

// Fills in a source folder, a name pattern and a text, then applies them with 6865. The result is
// followed through the shared hand-over record to the file, and from there into the layout's
// loader.
TEST_F(FilterDialog, AppliedFilterIsHandedToTheLayoutAsATemporaryFile) {
  QEL_REQUIRE_TOOL("xxd");
  CFSFilter& d = Open();
  qeluitest::Type(&d, 6879, source);
  qeluitest::Type(&d.m_sheet.m_page0, 6898, "*.txt");
  qeluitest::ClickTab(&d.m_sheet, 4);
  qeluitest::Type(&d.m_sheet.m_page4, 6900, "foo");
  qeluitest::Click(&d, 6865);
  ASSERT_TRUE(PendingFilterDrop().pending);
  const std::string file = static_cast<LPCTSTR>(PendingFilterDrop().path);
  // A search from position 0 backwards can match only at the start, so the result 0 means the path
  // begins with the temp folder.
  EXPECT_EQ(file.rfind(tmp / "temp/", 0), 0u) << file;
  EXPECT_EQ(file.substr(file.size() - 4), ".bot");
  EXPECT_EQ(qeluitest::TakeMessageBoxes(), (std::vector<std::string>{qelui::RcString(5016)}));
  // Version 0x80000006, one rule, simple form, temporary.
  EXPECT_EQ(Header(file), "06000080010000000000000001000000\n");
  SFilterFile read;
  ASSERT_TRUE(ReadFilterFile(file.c_str(), read));
  // Must stop the test on failure, since rules[0] is read right below.
  ASSERT_EQ(read.rules.size(), 1u);
  EXPECT_STREQ(read.rules[0].name, "Rule 1");
  EXPECT_EQ(std::string(static_cast<LPCTSTR>(read.rules[0].sourcePath)), source);
  EXPECT_STREQ(read.rules[0].rule.namePattern, "*.txt");
  EXPECT_STREQ(read.rules[0].rule.content, "foo");
  EXPECT_EQ(read.rules[0].rule.word, 0u) << "the working rule's 2 is never written";
  // The layout's loader takes it and, being the handed-over temporary
  // file, deletes it.
  CLayoutModel model;
  CLayoutScan scan(model);
  ASSERT_TRUE(scan.LoadFilterFile(file.c_str(), file.c_str()));
  ASSERT_EQ(scan.filterPaths.size(), 1u);
  EXPECT_EQ(std::string(static_cast<LPCTSTR>(scan.filterPaths[0])), source);
  EXPECT_FALSE(Exists(file));
}

// An untouched dialog has no filter to hand over: applying shows message 5018 and leaves the
// record not pending.
TEST_F(FilterDialog, NothingToApplyWithoutAnyChange) {
  CFSFilter& d = Open();
  qeluitest::Click(&d, 6865);
  EXPECT_FALSE(PendingFilterDrop().pending);
  EXPECT_EQ(qeluitest::TakeMessageBoxes(), (std::vector<std::string>{qelui::RcString(5018)}));
}

TEST_F(FilterDialog, SavedFileOpensAgainAndDamagedOnesOpenNothing) {
  QEL_REQUIRE_TOOL("xxd");
  CFSFilter& d = Open();
  qeluitest::Type(&d, 6879, source);
  qeluitest::Type(&d.m_sheet.m_page0, 6898, "report?.*");
  qeluitest::ClickTab(&d.m_sheet, 1);
  qeluitest::ChooseCombo(&d.m_sheet.m_page1, 6886, 5);
  // The field corrects itself while being typed into: 500 already reads 365 with no update or save
  // in between.
  qeluitest::Type(&d.m_sheet.m_page1, 7515, "500");
  EXPECT_STREQ(Text(&d.m_sheet.m_page1, 7515), "365");
  qeluitest::ClickTab(&d.m_sheet, 3);
  qeluitest::ChooseCombo(&d.m_sheet.m_page3, 6894, 3);
  qeluitest::Type(&d.m_sheet.m_page3, 6888, "900");
  qeluitest::Type(&d.m_sheet.m_page3, 6889, "100");
  qeluitest::Click(&d, 6916);
  qeluitest::Type(&d, 6915, "Reports");
  const std::string saved = tmp / "work/mine.bot";
  SaveAs(d, saved);
  ASSERT_TRUE(Exists(saved));
  // The last number is 0 here and 1 for an applied filter: a file saved by the user is not marked
  // temporary.
  EXPECT_EQ(Header(saved), "06000080010000000000000000000000\n");
  SFilterFile read;
  ASSERT_TRUE(ReadFilterFile(saved.c_str(), read));
  const FltAtt& r = read.rules[0].rule;
  EXPECT_EQ(r.dateTest, 5u);
  EXPECT_EQ(r.firstDate, 365);
  EXPECT_EQ(r.sizeTest, 3u);
  EXPECT_EQ(r.firstSize, 100u) << "the second size below the first is swapped";
  EXPECT_EQ(r.secondSize, 900u);
  // Collecting into a folder, chosen with 6916, is stored as 1. The applied filter above, which
  // did not choose it, stores 0.
  EXPECT_EQ(r.word, 1u);
  EXPECT_STREQ(r.text, "Reports");

  // A fresh dialog shows it in the simple form.
  CFSFilter& e = Open();
  ASSERT_TRUE(e.OpenFile(saved.c_str()));
  EXPECT_FALSE(e.m_listMode);
  EXPECT_STREQ(Text(&e.m_sheet.m_page0, 6898), "report?.*");
  EXPECT_EQ(std::string(static_cast<LPCTSTR>(e.PathText())), source);
  EXPECT_STREQ(Text(&e, 6915), "Reports");
  // Filling the controls from a file must not count as an edit by the user.
  EXPECT_TRUE(e.m_unchanged);

  // Cut short or of another version: nothing opens, the dialog stays as
  // it was.
  const std::string cut = tmp / "work/cut.bot";
  // 20 bytes keep the whole 16-byte start, including its rule count of 1, but only 4 bytes after
  // it. The header alone therefore looks right, and the refusal has to come from the missing rest.
  qeltest::Shell("head -c 20 " + qeltest::ShellQuote(saved) + " > " + qeltest::ShellQuote(cut));
  const std::string version = tmp / "work/version.bot";
  // The octal escapes write the bytes 07 00 00 80, which is version 0x80000007. The copy goes on
  // from byte 5, so nothing but the version differs from the good file.
  qeltest::Shell("{ printf '\\007\\000\\000\\200'; tail -c +5 " + qeltest::ShellQuote(saved) + "; } > " +
                 qeltest::ShellQuote(version));
  EXPECT_EQ(Header(version).substr(0, 8), "07000080");
  for (const std::string& bad : {cut, version}) {
    // A new dialog for each bad file, so the empty fields checked below cannot be affected by the
    // file before.
    CFSFilter& f = Open();
    EXPECT_FALSE(f.OpenFile(bad.c_str())) << bad;
    EXPECT_TRUE(f.m_fileName.IsEmpty()) << bad;
    EXPECT_EQ(f.RuleCount(), 0) << bad;
    EXPECT_STREQ(Text(&f.m_sheet.m_page0, 6898), "") << bad;
  }
}

TEST_F(FilterDialog, RuleListIsSavedInListMode) {
  CFSFilter& d = Open();
  qeluitest::Type(&d, 6879, source);
  qeluitest::Type(&d.m_sheet.m_page0, 6898, "*.txt");
  // Button 6866 is disabled until the summaries have seen a criterion, so this has to come before
  // the click.
  d.UpdateSummaries();
  // Takes the pages' values as the first rule and switches the dialog to list mode. Later rules
  // are added with 6618.
  qeluitest::Click(&d, 6866);
  EXPECT_TRUE(d.m_listMode);
  qeluitest::Type(&d, 6879, other);
  qeluitest::Type(&d.m_sheet.m_page0, 6898, "*.doc");
  qeluitest::Click(&d, 6618);
  ASSERT_EQ(d.RuleCount(), 2);
  EXPECT_STREQ(d.m_list.GetItemText(d.m_list.GetItemFromIndex(1), 0), "Rule 2");
  qeluitest::Snap(&d, "filter-dialog-list");
  const std::string saved = tmp / "work/two.bot";
  SaveAs(d, saved);
  SFilterFile read;
  ASSERT_TRUE(ReadFilterFile(saved.c_str(), read));
  EXPECT_EQ(read.listMode, 1u);
  ASSERT_EQ(read.rules.size(), 2u);
  EXPECT_EQ(std::string(static_cast<LPCTSTR>(read.rules[1].sourcePath)), other);
  EXPECT_STREQ(read.rules[1].rule.namePattern, "*.doc");

  // One rule written in list mode opens as a one-row list; without the
  // flag as the simple form.
  for (DWORD listMode : {1u, 0u}) {
    const std::string one = tmp / "work/one.bot";
    // Both rounds write the same rule and differ only in the flag, so the flag alone must decide
    // which form opens.
    ASSERT_TRUE(WriteFilterFile(one.c_str(), {read.rules[0]}, listMode, 0));
    CFSFilter& e = Open();
    ASSERT_TRUE(e.OpenFile(one.c_str()));
    EXPECT_EQ(e.m_listMode, listMode != 0);
    // In the simple form the rule lives in the pages and not in the list, so the count is 0
    // although a rule was loaded.
    EXPECT_EQ(e.RuleCount(), listMode != 0 ? 1 : 0);
    EXPECT_STREQ(Text(&e.m_sheet.m_page0, 6898), "*.txt");
  }
}

// Each refusal shows its own message and leaves things as they were: no rule is added for a
// missing folder, and no filter is handed over for a bad folder name.
TEST_F(FilterDialog, ValidationRefusesMissingFoldersAndBadFolderNames) {
  CFSFilter& d = Open();
  qeluitest::Type(&d.m_sheet.m_page0, 6898, "*.txt");
  qeluitest::Type(&d, 6879, tmp / "missing");
  d.UpdateSummaries();
  qeluitest::Click(&d, 6866);
  EXPECT_EQ(d.RuleCount(), 0);
  EXPECT_EQ(qeluitest::TakeMessageBoxes(), (std::vector<std::string>{qelui::RcString(5009)}));
  // The source is made valid first, so the next refusal can only come from the folder name.
  qeluitest::Type(&d, 6879, source);
  qeluitest::Type(&d, 6915, "a*b");
  EXPECT_TRUE(d.IsDlgButtonChecked(6916)) << "typing a folder name chooses collecting";
  qeluitest::Click(&d, 6865);
  EXPECT_FALSE(PendingFilterDrop().pending);
  EXPECT_EQ(qeluitest::TakeMessageBoxes(), (std::vector<std::string>{qelui::RcString(5015)}));
}

// Compares an empty dialog with one that has criteria on three pages. The summaries and the
// buttons change in UpdateSummaries, which the test calls itself instead of waiting for the tick.
TEST_F(FilterDialog, SummariesFollowThePagesAndGateTheSaving) {
  CFSFilter& d = Open();
  d.UpdateSummaries();
  for (int id : {6910, 6911, 6912, 6913, 6914}) EXPECT_STREQ(Text(&d, id), "-") << id;
  for (int id : {6863, 6860, 6866}) EXPECT_FALSE(d.GetDlgItem(id)->IsWindowEnabled()) << id;
  EXPECT_FALSE(d.GetDlgItem(6922)->IsWindowVisible());
  qeluitest::Type(&d.m_sheet.m_page0, 6898, "*.txt");
  qeluitest::ClickTab(&d.m_sheet, 2);
  qeluitest::Click(&d.m_sheet.m_page2, 6640);
  qeluitest::Click(&d.m_sheet.m_page2, 6637);
  qeluitest::ClickTab(&d.m_sheet, 3);
  qeluitest::ChooseCombo(&d.m_sheet.m_page3, 6894, 2);
  qeluitest::Type(&d.m_sheet.m_page3, 6888, "4096");
  d.UpdateSummaries();
  EXPECT_STREQ(Text(&d, 6910), "Names matching *.txt");
  EXPECT_STREQ(Text(&d, 6912), "Attributes AR set");
  EXPECT_STREQ(Text(&d, 6913), "At least 4096 bytes");
  // Nothing was chosen for this summary, yet the buttons below are enabled: saving does not need a
  // criterion on every page.
  EXPECT_STREQ(Text(&d, 6911), "-");
  for (int id : {6863, 6860, 6866}) EXPECT_TRUE(d.GetDlgItem(id)->IsWindowEnabled()) << id;
  EXPECT_TRUE(d.GetDlgItem(6922)->IsWindowVisible());
  qeluitest::Snap(&d, "filter-dialog");
}

}  // namespace
