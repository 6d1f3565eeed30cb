// The check list box driven as a user would: rows ticked with the mouse and
// the space bar, what the parent hears, and what the program sets.
#include <gtest/gtest.h>

#include <vector>

#include "ui/afxwin.h"
#include "ui/testkit/uitest.h"

namespace {

// UseScript registers this template and Host asks for it by its number, 300. Control 50 is written
// as an ordinary owner-drawn LISTBOX; the check boxes come only when Host subclasses it.
// LBS_HASSTRINGS lets the owner-drawn list keep the row texts itself.
const char kScript[] = R"rc(
300 DIALOGEX 0, 0, 200, 120
STYLE DS_SETFONT | WS_POPUP | WS_CAPTION
CAPTION "Check list"
FONT 8, "MS Shell Dlg"
BEGIN
    LISTBOX         50, 5, 5, 120, 80, LBS_OWNERDRAWFIXED | LBS_HASSTRINGS | LBS_NOTIFY | WS_VSCROLL | WS_TABSTOP
    PUSHBUTTON      "OK", IDOK, 140, 100, 50, 14
END
)rc";

// Stands in for the program's dialog: it binds the check list to control 50 and writes down each
// notification code that control sends, so a test can tell what the parent heard.
class Host : public CDialog {
 public:
  Host() : CDialog(300) {}
  CCheckListBox list;
  std::vector<int> codes;  // notification codes of list 50
  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    // The tests call the list member directly, so it has to be bound to the control before they
    // add their first row.
    list.SubclassDlgItem(50, this);
    return TRUE;
  }
  BOOL OnCommand(WPARAM wp, LPARAM lp) override {
    // A nonzero lp marks a message from a control rather than a menu. The low word of wp is the
    // control's id, the high word its code, so the OK button's clicks stay out of the record.
    if (lp && LOWORD(wp) == 50) codes.push_back(HIWORD(wp));
    return CDialog::OnCommand(wp, lp);
  }
  // Counts only the check changes among the codes and then empties the record, so each call
  // answers for what happened since the previous one. Other codes from the list are recorded but
  // not counted.
  int Ticks() {
    int n = 0;
    for (int c : codes) n += c == CLBN_CHKCHANGE;
    codes.clear();
    return n;
  }
};

class CheckList : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    qeluitest::Init();
    qeluitest::UseScript(kScript);
  }
  void SetUp() override {
    ASSERT_TRUE(dlg.Create(300));
    dlg.ShowWindow(SW_SHOW);
    for (const char* s : {"Reader", "Writer A", "Writer B"}) dlg.list.AddString(s);
    // The item data 10, 11 and 12 differ from the row numbers, so a mix-up of the two would show.
    for (int i = 0; i < 3; ++i) dlg.list.SetItemData(i, 10 + i);
    dlg.codes.clear();
  }
  void TearDown() override { dlg.DestroyWindow(); }
  Host dlg;
};

TEST_F(CheckList, UserTicksAreTold_ProgramChecksAreNot) {
  dlg.list.SetCheck(0, 1);
  EXPECT_EQ(dlg.list.GetCheck(0), 1);
  EXPECT_EQ(dlg.Ticks(), 0) << "a check set by the program is not a user's change";
  // Row 1 starts clear, so the first tick sets it and the second, below, clears it again; each is
  // one change for the parent.
  qeluitest::TickListRow(&dlg, 50, 1);
  EXPECT_EQ(dlg.list.GetCheck(1), 1);
  EXPECT_EQ(dlg.Ticks(), 1);
  qeluitest::TickListRow(&dlg, 50, 1);
  EXPECT_EQ(dlg.list.GetCheck(1), 0);
  EXPECT_EQ(dlg.Ticks(), 1);
  qeluitest::TickListRow(&dlg, 50, 0);
  EXPECT_EQ(dlg.list.GetCheck(0), 0) << "the user clears what the program checked";
  EXPECT_EQ(dlg.Ticks(), 1);
  EXPECT_EQ(dlg.list.GetItemData(2), 12u) << "rows keep their item data";
  qeluitest::Snap(&dlg, "checklistbox");
}

TEST_F(CheckList, DisabledRowsRefuseTheUserButNotTheProgram) {
  dlg.list.Enable(2, FALSE);
  EXPECT_FALSE(dlg.list.IsEnabled(2));
  EXPECT_TRUE(dlg.list.IsEnabled(1));
  qeluitest::TickListRow(&dlg, 50, 2);
  // The click on the disabled row neither ticks it nor moves the caret to
  // it: the space bar after it ticks the row with the caret, if there is
  // one (the first row on some displays), never the disabled one.
  EXPECT_EQ(dlg.list.GetCheck(2), 0);
  // If the space bar reached a row with the caret, one tick and one notification match; if no row
  // had it, both sides are 0. Either way the disabled row adds nothing.
  EXPECT_EQ(dlg.Ticks(), dlg.list.GetCheck(0) + dlg.list.GetCheck(1));
  dlg.list.SetCheck(2, 1);
  EXPECT_EQ(dlg.list.GetCheck(2), 1);
  dlg.list.Enable(2, TRUE);
  // The program checked the row while it was disabled, so this tick, now allowed, takes it from 1
  // to 0.
  qeluitest::TickListRow(&dlg, 50, 2);
  EXPECT_EQ(dlg.list.GetCheck(2), 0);
  EXPECT_EQ(dlg.Ticks(), 1);
}

TEST_F(CheckList, ChecksFollowTheirRowsAndBadRowsAnswerNothing) {
  // The check starts on "Writer B" in row 2. A row inserted at 0 moves it to row 3, and deleting
  // row 1 ("Reader") brings it back to row 2.
  dlg.list.SetCheck(2, 1);
  dlg.list.InsertString(0, "New");
  EXPECT_EQ(dlg.list.GetCheck(0), 0) << "a new row starts clear";
  EXPECT_EQ(dlg.list.GetCheck(3), 1);
  dlg.list.DeleteString(1);
  EXPECT_EQ(dlg.list.GetCheck(2), 1);
  EXPECT_EQ(dlg.list.GetCheck(7), 0);
  EXPECT_EQ(dlg.list.GetCheck(-1), 0);
  EXPECT_FALSE(dlg.list.IsEnabled(7));
  dlg.list.SetCheck(7, 1);  // no row, no harm
  dlg.list.ResetContent();
  EXPECT_EQ(dlg.list.GetCount(), 0);
  // Inserting, deleting, checking and emptying were all done by the program, so no check change
  // may have been reported.
  EXPECT_EQ(dlg.Ticks(), 0);
}

TEST_F(CheckList, TheThirdStateBelongsToThreeStateListsOnly) {
  dlg.list.SetCheck(0, 2);
  EXPECT_EQ(dlg.list.GetCheck(0), 0) << "a two-state list refuses the indeterminate state";
  // This check is set before the style changes, to show that it survives; row 0 then takes the
  // state 2 it refused a moment ago.
  dlg.list.SetCheck(1, 1);
  dlg.list.SetCheckStyle(BS_AUTO3STATE);
  EXPECT_EQ(dlg.list.GetCheck(1), 1) << "a change of style keeps the checks";
  dlg.list.SetCheck(0, 2);
  EXPECT_EQ(dlg.list.GetCheck(0), 2);
}

TEST(CheckListCreate, AListMadeByTheProgramHasCheckBoxes) {
  // No fixture and no script here: the parent is a bare window and the list is created directly,
  // without SubclassDlgItem.
  qeluitest::Init();
  CWnd parent;
  ASSERT_TRUE(parent.CreateEx(0, "#32770", "host", WS_POPUP, RECT{0, 0, 200, 200}, nullptr, 0));
  CCheckListBox list;
  ASSERT_TRUE(list.Create(WS_CHILD | WS_VISIBLE | LBS_NOTIFY, RECT{5, 5, 150, 150}, &parent, 60));
  list.AddString("one");
  list.SetCheck(0, 1);
  EXPECT_EQ(list.GetCheck(0), 1);
  EXPECT_EQ(list.GetCount(), 1);
  parent.DestroyWindow();
}

}  // namespace
