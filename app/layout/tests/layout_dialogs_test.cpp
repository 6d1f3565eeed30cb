// The find dialog and the in-place editors of the layout tree, offscreen.
#include <gtest/gtest.h>

#include <QPixmap>
#include <QWidget>
#include <cstdlib>
#include <filesystem>

#include "core/log.h"
#include "core/utilities.h"
#include "layout/find_dialog.h"
#include "layout/layout_editors.h"
#include "layout_test_support.h"
#include "ui/testkit/uitest.h"

namespace {

using qeluitest::Snap;

class CaptureLog : public CCdxLog {
 public:
  using CCdxLog::Event;
  void Event(SCdxEvent* event) override {
    ids.push_back(event->dwMessageId);
    delete event;
  }
  std::vector<DWORD> ids;
};

class LayoutDialogsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    qeluitest::Init();
    layouttest::UseResources();
  }
};

}  // namespace

TEST_F(LayoutDialogsTest, FindDialogEnablesOkWithTextAndStoresTheSearch) {
  SLayoutSearch search;
  {
    CFSFileFind dialog;
    dialog.search = &search;
    ASSERT_TRUE(dialog.Create(CFSFileFind::kTemplate));
    EXPECT_FALSE(dialog.GetDlgItem(IDOK)->IsWindowEnabled());
    qeluitest::Type(&dialog, CFSFileFind::kText, "*.txt");
    EXPECT_TRUE(dialog.GetDlgItem(IDOK)->IsWindowEnabled());
    qeluitest::Click(&dialog, CFSFileFind::kBranch);
    Snap(&dialog, "layout-find");
    qeluitest::Type(&dialog, CFSFileFind::kText, "");
    EXPECT_FALSE(dialog.GetDlgItem(IDOK)->IsWindowEnabled());
    qeluitest::Type(&dialog, CFSFileFind::kText, "read.*");
    qeluitest::Click(&dialog, IDOK);
    qeluitest::Pump();
  }
  EXPECT_STREQ(search.text, "read.*");
  EXPECT_EQ(search.branch, 1u);
  // Opened again: the text and the option come back, OK enabled.
  CFSFileFind again;
  again.search = &search;
  ASSERT_TRUE(again.Create(CFSFileFind::kTemplate));
  CString shown;
  again.GetDlgItemText(CFSFileFind::kText, shown);
  EXPECT_STREQ(shown, "read.*");
  EXPECT_TRUE(again.GetDlgItem(IDOK)->IsWindowEnabled());
  EXPECT_EQ(again.IsDlgButtonChecked(CFSFileFind::kBranch), static_cast<UINT>(BST_CHECKED));
  MSG esc{};
  esc.message = WM_KEYDOWN;
  esc.wParam = VK_ESCAPE;
  EXPECT_TRUE(again.PreTranslateMessage(&esc));
  again.DestroyWindow();
}

TEST_F(LayoutDialogsTest, FindCommandSelectsTheMatchOrLogsNothingFound) {
  CLayoutModel model;
  LayoutRowId track = layouttest::MakeDataLayout(model);
  LayoutRowId a = model.InsertRow(track, kInsertLast, "notes.doc", 0, 0, nullptr);
  LayoutRowId b = model.InsertRow(track, kInsertLast, "readme.txt", 0, 0, nullptr);
  CaptureLog log;
  SLayoutSearch search;
  search.text = "*.TXT";
  EXPECT_EQ(RunLayoutFind(model, search, track, &log), b);
  EXPECT_TRUE(model.State(b) & kRowSelected);
  EXPECT_FALSE(model.State(a) & kRowSelected);
  EXPECT_EQ(log.ids, (std::vector<DWORD>{7486}));
  search.text = "*.none";
  EXPECT_EQ(RunLayoutFind(model, search, track, &log), 0u);
  EXPECT_EQ(log.ids, (std::vector<DWORD>{7486, 7486, 6612}));
  EXPECT_TRUE(model.State(b) & kRowSelected);  // the selection stays
  model.FreeRecords(model.FirstChild(0));
}

TEST_F(LayoutDialogsTest, PriorityCommitsAreHeldAt65535) {
  CLayoutModel model;
  CPriorityListModel list;
  list.Reset();
  LayoutRowId track = layouttest::MakeDataLayout(model);
  auto* rec = new FSItemInfo;
  rec->Assign("f", 0x20, "\\", 0, "C:\\");
  rec->Data = new FSDataInfo;
  LayoutRowId row = model.InsertRow(track, kInsertLast, "f", 0, 0, rec);
  list.AddFile(rec, "C:\\f");
  struct Case {
    const char* text;
    LONG stored;
  } cases[] = {{"12", 12}, {"70000", 65535}, {"65535", 65535}, {"0", 0}, {"99999999999999999999", 65535}};
  for (const Case& c : cases) {
    EXPECT_EQ(CommitPriority(model, &list, row, c.text), c.stored) << c.text;
    CString shown;
    shown.Format("%d", c.stored);
    EXPECT_EQ(model.Text(row, 4), shown);
    EXPECT_EQ(list.Rows().Text(rec->Data->PriorityRow, 1), shown);
  }
  EXPECT_TRUE(CPriorityEdit::Accepts('7'));
  EXPECT_TRUE(CPriorityEdit::Accepts(VK_BACK));
  EXPECT_FALSE(CPriorityEdit::Accepts('-'));
  EXPECT_FALSE(CPriorityEdit::Accepts('a'));
  model.FreeRecords(model.FirstChild(0));
}

TEST_F(LayoutDialogsTest, DateEditorStartsAtTheRowsTimeAndCommitsIt) {
  CLayoutModel model;
  LayoutRowId track = layouttest::MakeDataLayout(model);
  auto* rec = new FSItemInfo;
  rec->Assign("f", 0x20, "\\", 0, "C:\\");
  rec->Data = new FSDataInfo;
  rec->Data->LastWriteTime = FILETIME{0xFFFFFFFFu, 0xFFFFFFFFu};
  LayoutRowId row = model.InsertRow(track, kInsertLast, "f", 0, 0, rec);
  CFSDateTime editor(model, row);
  EXPECT_EQ(editor.StartTime().GetTime(), CTime(2000, 1, 1, 0, 0, 0).GetTime());
  ASSERT_TRUE(editor.Create(CFSDateTime::kTemplate));
  EXPECT_EQ(editor.ChosenTime().GetTime(), CTime(2000, 1, 1, 0, 0, 0).GetTime());
  Snap(&editor, "layout-date-editor");
  CTime when(2021, 5, 6, 7, 8, 9);
  ASSERT_TRUE(CommitItemDate(model, row, when));
  EXPECT_EQ(CTime(rec->Data->LastWriteTime).GetTime(), when.GetTime());
  EXPECT_STREQ(model.Text(row, 2), CdxCTime2CString(when, TRUE, TRUE));
  editor.DestroyWindow();
  model.FreeRecords(model.FirstChild(0));
}
