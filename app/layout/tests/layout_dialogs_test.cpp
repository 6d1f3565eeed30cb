// The find dialog and the in-place editors of the layout tree, offscreen.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "core/tests/capture_log.h"
#include "core/log.h"
#include "core/utilities.h"
#include "layout/find_dialog.h"
#include "layout/layout_editors.h"
#include "layout_test_support.h"
#include "ui/testkit/input.h"
#include "ui/testkit/uitest.h"
#include "ui/testkit/views_driver.h"

namespace {

using qeluitest::Snap;

using coretest::CaptureLog;

// Fixture for the dialog tests. It holds no window or model of its own, so a test that derives
// from it or uses it directly builds its own rows and records.
class LayoutDialogsTest : public ::testing::Test {
 protected:
  // GoogleTest runs this once per suite, and LayoutCellEditTest inherits it, so both calls can
  // happen twice in one process and have to tolerate that.
  static void SetUpTestSuite() {
    qeluitest::Init();
    layouttest::UseResources();
  }
};

}  // namespace

TEST_F(LayoutDialogsTest, FindDialogEnablesOkWithTextAndStoresTheSearch) {
  // Declared outside the inner block because the dialog holds a plain pointer to it, and the
  // stored result is read after the first dialog is gone.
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
    // Clearing the text must switch OK off again, which shows that the button follows each change
    // of the field and not just the first one.
    qeluitest::Type(&dialog, CFSFileFind::kText, "");
    EXPECT_FALSE(dialog.GetDlgItem(IDOK)->IsWindowEnabled());
    qeluitest::Type(&dialog, CFSFileFind::kText, "read.*");
    qeluitest::Click(&dialog, IDOK);
    // Messages left over from the OK click are handled here, while the dialog object still exists.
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
  // The Escape key is a hand-built message given straight to PreTranslateMessage, so no focus or
  // message loop is involved; TRUE means the dialog consumed it.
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
  // The pattern is in upper case and the row is "readme.txt", so a match also proves that case is
  // ignored.
  search.text = "*.TXT";
  EXPECT_EQ(RunLayoutFind(model, search, track, &log), b);
  EXPECT_TRUE(model.State(b) & kRowSelected);
  EXPECT_FALSE(model.State(a) & kRowSelected);
  EXPECT_EQ(log.ids, (std::vector<DWORD>{7486}));
  search.text = "*.none";
  EXPECT_EQ(RunLayoutFind(model, search, track, &log), 0u);
  // The log accumulates over both runs: the hit added 7486 alone, the miss added 7486 and then
  // 6612. A miss returns row 0.
  EXPECT_EQ(log.ids, (std::vector<DWORD>{7486, 7486, 6612}));
  EXPECT_TRUE(model.State(b) & kRowSelected);  // the selection stays
  model.FreeRecords(model.FirstChild(0));
}

// A committed priority lands in two places, column 4 of the layout row and column 1 of the
// priority list, and both must show the stored number. "70000" is cut to 65535, "65535" passes as
// it is, and the twenty-digit text, too large for a LONG, also ends at 65535 without wrapping.
TEST_F(LayoutDialogsTest, PriorityCommitsAreHeldAt65535) {
  CLayoutModel model;
  CPriorityListModel list;
  list.Reset();
  LayoutRowId track = layouttest::MakeDataLayout(model);
  // The record is handed to the model with the row and is never deleted here; the FreeRecords call
  // at the end of the test deals with it.
  auto* rec = new FSItemInfo;
  rec->Assign("f", 0x20, "\\", 0, "C:\\");
  rec->Data = new FSDataInfo;
  LayoutRowId row = model.InsertRow(track, kInsertLast, "f", 0, 0, rec);
  // The row needs its entry in the list before a commit, since PriorityRow is used below to find
  // the matching list row.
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
  // The filter works on single characters. Backspace has to pass or typing could not be corrected,
  // and refusing '-' keeps negative numbers from being typed.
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
  // With all bits set this is no usable file time, so the editor has to fall back to midnight on 1
  // January 2000 instead of failing.
  rec->Data->LastWriteTime = FILETIME{0xFFFFFFFFu, 0xFFFFFFFFu};
  LayoutRowId row = model.InsertRow(track, kInsertLast, "f", 0, 0, rec);
  CFSDateTime editor(model, row);
  EXPECT_EQ(editor.StartTime().GetTime(), CTime(2000, 1, 1, 0, 0, 0).GetTime());
  ASSERT_TRUE(editor.Create(CFSDateTime::kTemplate));
  EXPECT_EQ(editor.ChosenTime().GetTime(), CTime(2000, 1, 1, 0, 0, 0).GetTime());
  Snap(&editor, "layout-date-editor");
  CTime when(2021, 5, 6, 7, 8, 9);
  // The commit takes the row and the time directly, not the editor, and must update both the
  // record and the text in column 2.
  ASSERT_TRUE(CommitItemDate(model, row, when));
  EXPECT_EQ(CTime(rec->Data->LastWriteTime).GetTime(), when.GetTime());
  EXPECT_STREQ(model.Text(row, 2), CdxCTime2CString(when, TRUE, TRUE));
  editor.DestroyWindow();
  model.FreeRecords(model.FirstChild(0));
}

// The box is the text size plus 14 across and 6 down, so 50 x 16 gives 64 x 22. Alignment 0 puts
// the left edge on the anchor, 1 centres the box (100 - 32 = 68) and 2 puts the right edge there
// (100 - 64 = 36). With the anchor at 20 and alignment 2 the left edge would be -44; it moves to 0
// and the width stays 64. A limit of 40 narrows the box, 200 changes nothing and 0 means no limit.
TEST_F(LayoutDialogsTest, CellEditsTakeTheirPlaceFromAnchorAlignmentAndWidthLimit) {
  struct Case {
    int x, alignment, maxWidth;
    RECT expected;  // for a text of 50 x 16 pixels: 64 x 22
  } cases[] = {
      {100, 0, 0, {100, 7, 164, 29}},  {100, 1, 0, {68, 7, 132, 29}}, {100, 2, 0, {36, 7, 100, 29}},
      {20, 2, 0, {0, 7, 64, 29}},      {20, 1, 0, {0, 7, 64, 29}},    {100, 0, 40, {100, 7, 140, 29}},
      {100, 2, 200, {36, 7, 100, 29}},
  };
  for (const Case& c : cases) {
    CFSLabelEdit edit;
    edit.SetPosition(c.x, 7, c.alignment);
    edit.SetMaxWidth(c.maxWidth);
    // The proposed rectangle is deliberately unlike any expected result: once an anchor is set,
    // none of its values may show through.
    const RECT r = edit.PlaceFor(50, 16, RECT{3, 4, 5, 6});
    EXPECT_EQ(r.left, c.expected.left) << c.x << " " << c.alignment;
    EXPECT_EQ(r.top, c.expected.top);
    EXPECT_EQ(r.right, c.expected.right) << c.x << " " << c.alignment << " " << c.maxWidth;
    EXPECT_EQ(r.bottom, c.expected.bottom);
  }
  // Without an anchor the proposed corner stays (never left of 0).
  CPriorityEdit loose;
  // The left edge goes from -8 to 0, the top stays at 4, and the width is 10 + 14 = 24.
  const RECT r = loose.PlaceFor(10, 10, RECT{-8, 4, 0, 0});
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.top, 4);
  EXPECT_EQ(r.right - r.left, 24);
}

namespace {

// Pumps after the key so that whatever it posted, such as the end of the edit, is handled before
// the caller checks the result.
void PressKey(CWnd* wnd, UINT key) {
  qeluitest::KeyPress(wnd->m_hWnd, key);
  qeluitest::Pump();
}

// Puts a real tree window over a model with one file row, so that the editors run on an actual
// cell edit. The row's record is also entered in the priority list, which the priority editor
// needs.
class LayoutCellEditTest : public LayoutDialogsTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host.CreateEx(0, "QelWindow", "", WS_POPUP | WS_VISIBLE, RECT{0, 0, 700, 200}, nullptr, 0));
    ASSERT_TRUE(tree.Create(WS_CHILD | WS_VISIBLE, RECT{0, 0, 700, 200}, &host, 7170));
    AddLayoutTreeColumns(tree);
    track = layouttest::MakeDataLayout(model);
    list.Reset();
    auto* rec = new FSItemInfo;
    rec->Assign("old name.txt", 0x20, "\\", 0, "/src");
    rec->Data = new FSDataInfo;
    row = model.InsertRow(track, kInsertLast, "old name.txt", 0, 0, rec);
    list.AddFile(rec, "/src/old name.txt");
    // The branch is expanded and the model attached before the row is selected, because ItemOf has
    // to find a tree item for it.
    model.ExpandBranch(model.nodeSlots[0], TRUE);
    tree.Attach(&model);
    tree.SelectItem(tree.ItemOf(row));
  }
  void TearDown() override {
    // The tree lets go of the model first, so it cannot read records that are freed below. Members
    // are also destroyed in reverse order, which means the model goes before the tree.
    tree.Attach(nullptr);
    host.DestroyWindow();
    model.FreeRecords(model.FirstChild(0));
  }
  // Opens the tree's own edit on a cell and subclasses it into `edit`.
  void Open(CLayoutCellEdit& edit, int column) {
    CEdit* own = tree.EditLabel(tree.ItemOf(row), column);
    ASSERT_NE(own, nullptr);
    HWND h = own->GetSafeHwnd();
    // MFC allows one permanent CWnd per window handle. The tree's own CEdit has to give up the
    // handle first, or SubclassWindow could not attach the new object to it.
    CWnd::FromHandle(h)->Detach();
    ASSERT_TRUE(edit.SubclassWindow(h));
    edit.SetTree(&tree);
  }
  CWnd host;
  CLayoutView tree;
  CLayoutModel model;
  CPriorityListModel list;
  LayoutRowId track = 0, row = 0;
};

}  // namespace

TEST_F(LayoutCellEditTest, NameEditorCommitsOnEnterAndLeavesTheNameOnEscape) {
  struct Case {
    UINT key;
    const char* typed;
    const char* shown;
  } cases[] = {{VK_ESCAPE, "dropped.txt", "old name.txt"}, {VK_RETURN, "new name.txt", "new name.txt"}};
  // Escape comes first so that the row still has its old name when its result is checked. A new
  // edit object is made per pass because the key ends the previous one's window.
  for (const Case& c : cases) {
    CFSLabelEdit edit;
    Open(edit, 0);
    edit.SetWindowText(c.typed);
    PressKey(&edit, c.key);
    EXPECT_EQ(tree.GetEditControl(), nullptr) << c.typed;
    EXPECT_STREQ(model.Text(row, 0), c.shown);
    EXPECT_STREQ(tree.GetItemText(tree.ItemOf(row), 0), c.shown);
  }
}

TEST_F(LayoutCellEditTest, NameEditorSizesToItsTextAndEndsOnAPressOutside) {
  CFSLabelEdit edit;
  Open(edit, 0);
  RECT cell{};
  ASSERT_TRUE(tree.GetItemRect(tree.ItemOf(row), &cell, 0));
  // Anchored on its right edge, 300 pixels from the cell's left, so the box must grow to the left
  // as the text gets longer.
  edit.SetPosition(cell.left + 300, cell.top, 2);
  edit.SetWindowText("a name long enough to measure");
  // The 10 x 10 size is just a proposal; the edit replaces it with its own placement, using the
  // same margins of 14 and 6 that PlaceFor adds.
  edit.MoveWindow(cell.left, cell.top, 10, 10);
  RECT at{};
  edit.GetWindowRect(&at);
  // GetWindowRect gives screen coordinates, while the anchor is in the tree's client coordinates.
  tree.ScreenToClient(&at);
  EXPECT_EQ(at.right, cell.left + 300);
  EXPECT_EQ(at.right - at.left, qeluitest::TextWidth(edit.m_hWnd, "a name long enough to measure") + 14);
  EXPECT_EQ(at.bottom - at.top, qeluitest::LineHeight(edit.m_hWnd) + 6);
  Snap(&tree, "layout-name-editor");
  // A press inside keeps it; one outside ends it without a change.
  edit.SendMessage(WM_LBUTTONDOWN, 0, MAKELPARAM(2, 2));
  EXPECT_NE(tree.GetEditControl(), nullptr);
  // Mouse positions are relative to the edit and packed as 16-bit halves. The cast keeps -4 as
  // 0xFFFC, which reads back as a signed -4, a point left of the edit.
  edit.SendMessage(WM_LBUTTONDOWN, 0, MAKELPARAM(static_cast<WORD>(-4), 2));
  qeluitest::Pump();
  EXPECT_EQ(tree.GetEditControl(), nullptr);
  EXPECT_STREQ(model.Text(row, 0), "old name.txt");
}

TEST_F(LayoutCellEditTest, PriorityEditorCommitsOnEnterAndDropsOnFocusLoss) {
  CPriorityEdit edit;
  edit.SetPriorityList(&list);
  Open(edit, 4);
  // Only digits reach it.
  for (UINT key : std::initializer_list<UINT>{'7', 'A', VK_SUBTRACT, '0'}) PressKey(&edit, key);
  CString typed;
  edit.GetWindowText(typed);
  EXPECT_STREQ(typed, "70");
  // Setting the text directly goes round the key filter, so the commit itself has to bring 70000
  // down to 65535.
  edit.SetWindowText("70000");
  PressKey(&edit, VK_RETURN);
  EXPECT_EQ(tree.GetEditControl(), nullptr);
  EXPECT_EQ(model.Record(row)->Data->Priority, 65535);
  EXPECT_STREQ(model.Text(row, 4), "65535");

  CPriorityEdit second;
  second.SetPriorityList(&list);
  Open(second, 4);
  second.SetWindowText("12");
  // Losing the focus ends the edit like Escape does: "12" is dropped and the 65535 from the first
  // edit stays.
  second.SendMessage(WM_KILLFOCUS);
  qeluitest::Pump();
  EXPECT_EQ(tree.GetEditControl(), nullptr);
  EXPECT_EQ(model.Record(row)->Data->Priority, 65535);
}

TEST_F(LayoutDialogsTest, NameEditsAreCheckedAndRebuildTheNameField) {
  CLayoutModel model;
  CPriorityListModel list;
  list.Reset();
  LayoutRowId track = layouttest::MakeDataLayout(model);
  // Adds a row with its record. The field holds three names divided by a literal backslash and
  // zero, not by a NUL character: the name, the ISO name and the alternative name. Files that are
  // not audio also enter the priority list; folders and tracks stay out of it.
  auto add = [&](const char* field, LONG kind, bool audio) {
    auto* rec = new FSItemInfo;
    rec->Assign(field, kind, "\\", 0, "/src");
    if (audio) {
      rec->Audio = new FSAudioInfo;
    } else {
      rec->Data = new FSDataInfo;
    }
    LayoutRowId row = model.InsertRow(track, kInsertLast, rec->DisplayName(), 0, 0, rec);
    if (!audio && !rec->IsFolder()) list.AddFile(rec, rec->SourcePath());
    return row;
  };
  const LayoutRowId file = add("report.txt\\0REPORT.TXT\\0Report.txt", 0x20, false);
  add("other.txt\\0OTHER.TXT\\0Other File.txt", 0x20, false);
  const LayoutRowId folder = add("docs\\0DOCS\\0docs", 0x10, false);
  const LayoutRowId song = add("Song.Mp3\\0SONG.MP3\\0", 0x20, true);
  std::vector<std::pair<UINT, CString>> shown;
  SNameCommit how;
  how.list = &list;
  // Collects the message ids instead of showing them, so a refusal can be checked without a box on
  // screen.
  how.showMessage = [&shown](UINT id, const CString& arg) { shown.emplace_back(id, arg); };

  struct Case {
    LayoutRowId row;
    const char* typed;
    ENameCommit result;
    UINT message;       // 0: none
    const char* shown;  // column 0 afterwards
  } cases[] = {
      {file, "Report.txt", ENameCommit::kUnchanged, 0, "Report.txt"},
      {file, "", ENameCommit::kRefused, 0, "Report.txt"},
      {file, "a:b.txt", ENameCommit::kRefused, 6605, "Report.txt"},
      {file, "x|y", ENameCommit::kRefused, 6605, "Report.txt"},
      {file, "OTHER FILE.TXT", ENameCommit::kRefused, 4401, "Report.txt"},
      {file, "REPORT.txt", ENameCommit::kRenamed, 0, "REPORT.txt"},  // only the case changes
      {file, "Annual Report 2004.txt", ENameCommit::kRenamed, 0, "Annual Report 2004.txt"},
      {song, "Song", ENameCommit::kUnchanged, 0, "Song.Mp3"},                // compared without its extension
      {song, "Other File.txt", ENameCommit::kRenamed, 0, "Other File.txt"},  // tracks are not checked for twins
  };
  for (const Case& c : cases) {
    shown.clear();
    EXPECT_EQ(CommitItemName(model, c.row, c.typed, how), c.result) << c.typed;
    EXPECT_EQ(shown.empty() ? 0u : shown.front().first, c.message) << c.typed;
    // For an unchanged name only the result and the absence of a message are checked, not the
    // column text.
    if (c.result != ENameCommit::kUnchanged) {
      EXPECT_STREQ(model.Text(c.row, 0), c.shown) << c.typed;
    }
  }
  const FSItemInfo* rec = model.Record(file);
  // A rename leaves the first name alone, replaces the alternative name and derives a new ISO name
  // from it. The priority list's column 0 follows, and the row can be found among its siblings by
  // the new ISO name.
  EXPECT_STREQ(rec->GetName(), "report.txt");
  EXPECT_STREQ(rec->GetAltName(), "Annual Report 2004.txt");
  EXPECT_STREQ(rec->GetIsoName(), MakeShortName("Annual Report 2004.txt", FALSE));
  EXPECT_STREQ(list.Rows().Text(rec->Data->PriorityRow, 0), "Annual Report 2004.txt");
  EXPECT_EQ(model.FindSiblingByName(track, rec->GetIsoName(), 0), file);

  // A project with short folder names: the part before the "." becomes the
  // folder's ISO name (at most eight characters).
  how.shortFolderNames = TRUE;
  EXPECT_EQ(CommitItemName(model, folder, "archive.2004", how), ENameCommit::kRenamed);
  EXPECT_STREQ(model.Record(folder)->GetIsoName(), "archive");
  EXPECT_STREQ(model.Record(folder)->GetAltName(), "archive.2004");
  // "verylongname" has twelve characters before the dot, so it is cut to "verylong"; "archive" has
  // seven and fits whole.
  EXPECT_EQ(CommitItemName(model, folder, "verylongname.x", how), ENameCommit::kRenamed);
  EXPECT_STREQ(model.Record(folder)->GetIsoName(), "verylong");
  model.FreeRecords(model.FirstChild(0));
}

// The text before the comma becomes the volume name, and the shown text is that name plus the
// given rest. "PHOTOS,more" therefore gives "PHOTOS, 3 files". The edited flag depends on the part
// before the comma: "BACKUP, 2 files" against "BACKUP, 1 file" leaves it at 0.
TEST_F(LayoutDialogsTest, VolumeNameEditsKeepThePartBeforeTheComma) {
  CLayoutModel model;
  LayoutRowId track = layouttest::MakeDataLayout(model);
  CString emptyCd;
  emptyCd.LoadString(6060);
  // The last case passes this string as the rest and expects it not to be appended to "NEW"; with
  // an empty string that would prove nothing.
  ASSERT_FALSE(emptyCd.IsEmpty());
  struct Case {
    const char* typed;
    const char* atStart;
    const char* rest;
    const char* volume;
    const char* shown;
    DWORD edited;
  } cases[] = {
      {"BACKUP, 2 files", "BACKUP, 1 file", ", 2 files", "BACKUP", "BACKUP, 2 files", 0},
      {"PHOTOS,more", "BACKUP, 1 file", ", 3 files", "PHOTOS", "PHOTOS, 3 files", 1},
      {"NEW", "OLD", emptyCd.GetString(), "NEW", "NEW", 1},
  };
  for (const Case& c : cases) {
    // Reset per case, so a 1 can only come from the commit below and not from an earlier one.
    DWORD edited = 0;
    EXPECT_STREQ(CommitVolumeName(model, track, c.typed, c.atStart, c.rest, FALSE, edited), c.shown) << c.typed;
    EXPECT_STREQ(model.volumeTexts[0], c.volume);
    EXPECT_STREQ(model.Text(track, 0), c.shown);
    EXPECT_EQ(edited, c.edited) << c.typed;
  }
  model.FreeRecords(model.FirstChild(0));
}
