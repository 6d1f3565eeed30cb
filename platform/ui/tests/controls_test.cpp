// Controls driven as a user would: each test shows a dialog made from a
// template and checks what the control answers and what its parent hears.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QTest>
#include <QLineEdit>
#include <QWidget>

#include "ui/afxwin.h"
#include "ui/testkit/uitest.h"

namespace {

// Template order matters here. Up-down 32 has UDS_AUTOBUDDY and so takes the control made just
// before it, edit 31, while up-down 62 carries no buddy flags and stays alone. WS_GROUP on 20 and
// on 23 splits the radio buttons into the groups 20 to 22 and 23 to 24. Moving, adding or removing
// a line can change either relation.
const char kScript[] = R"rc(
100 DIALOGEX 0, 0, 240, 200
STYLE DS_SETFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU
CAPTION "Controls"
FONT 8, "MS Shell Dlg"
BEGIN
    PUSHBUTTON      "Push", 10, 5, 5, 40, 14
    AUTOCHECKBOX    "Auto", 11, 5, 22, 60, 10
    CHECKBOX        "Manual", 12, 5, 34, 60, 10
    AUTO3STATE      "Three", 13, 5, 46, 60, 10
    AUTORADIOBUTTON "A", 20, 80, 5, 40, 10, WS_GROUP | WS_TABSTOP
    AUTORADIOBUTTON "B", 21, 80, 17, 40, 10
    AUTORADIOBUTTON "C", 22, 80, 29, 40, 10
    AUTORADIOBUTTON "X", 23, 80, 41, 40, 10, WS_GROUP
    AUTORADIOBUTTON "Y", 24, 80, 53, 40, 10
    EDITTEXT        30, 5, 60, 60, 14, ES_AUTOHSCROLL
    EDITTEXT        31, 5, 78, 60, 14, ES_AUTOHSCROLL | ES_NUMBER
    CONTROL         "", 32, "msctls_updown32", UDS_SETBUDDYINT | UDS_ALIGNRIGHT | UDS_AUTOBUDDY | UDS_ARROWKEYS, 65, 78, 10, 14
    COMBOBOX        40, 130, 5, 80, 80, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP
    COMBOBOX        41, 130, 22, 80, 80, CBS_DROPDOWNLIST | CBS_SORT | WS_VSCROLL | WS_TABSTOP
    LISTBOX         50, 130, 40, 80, 50, LBS_NOTIFY | WS_VSCROLL
    CONTROL         "", 60, "msctls_trackbar32", TBS_AUTOTICKS | WS_TABSTOP, 5, 100, 100, 18
    CONTROL         "", 61, "msctls_progress32", 0, 5, 122, 100, 10
    LTEXT           "&Label", 70, 5, 140, 60, 8
    ICON            "", 71, 70, 140, 20, 20
    CONTROL         "", 62, "msctls_updown32", UDS_ARROWKEYS, 110, 100, 10, 14
    SCROLLBAR       80, 5, 160, 100, 10
    DEFPUSHBUTTON   "OK", IDOK, 130, 180, 50, 14
    PUSHBUTTON      "Cancel", IDCANCEL, 185, 180, 50, 14
END
)rc";

// One notification in a common form. For WM_NOTIFY, pos holds iDelta of a UDN_DELTAPOS and 0 for
// other codes; for scroll messages it holds the reported position; for WM_COMMAND it is always 0.
struct Note {
  UINT msg;
  int id;
  int code;
  int pos;
};

// A dialog that records every notification its controls send.
class Recorder : public CDialog {
 public:
  Recorder() : CDialog(100) {}
  std::vector<Note> notes;
  LRESULT answerDelta = 0;

  // A control puts its window handle in lp, so commands without one, such as those from a menu,
  // are not recorded. The note is taken before the base class runs and therefore stays even when
  // the base class acts on the command.
  BOOL OnCommand(WPARAM wp, LPARAM lp) override {
    if (lp) notes.push_back({WM_COMMAND, LOWORD(wp), HIWORD(wp), 0});
    return CDialog::OnCommand(wp, lp);
  }
  // Answers for the parent without calling the base class. The result is 0 for all codes but
  // UDN_DELTAPOS, which gets answerDelta, so a test can set that to non-zero to refuse a step.
  BOOL OnNotify(WPARAM wp, LPARAM lp, LRESULT* result) override {
    auto* hdr = reinterpret_cast<NMHDR*>(lp);
    int pos = 0;
    // Only this code guarantees that lp points to an NMUPDOWN. Other notifications may carry a
    // different structure behind the NMHDR, so the cast has to stay behind the test of the code.
    if (static_cast<int>(hdr->code) == UDN_DELTAPOS) pos = reinterpret_cast<NMUPDOWN*>(lp)->iDelta;
    notes.push_back({WM_NOTIFY, static_cast<int>(hdr->idFrom), static_cast<int>(hdr->code), pos});
    *result = static_cast<int>(hdr->code) == UDN_DELTAPOS ? answerDelta : 0;
    return TRUE;
  }
  void OnHScroll(UINT code, UINT pos, CWnd* bar) override {
    // A null bar means the window's own scroll bar rather than a control, and is recorded with id
    // 0. The position is left as it is: the handler only takes notes, which the scroll bar test
    // relies on.
    notes.push_back({WM_HSCROLL, bar ? bar->GetDlgCtrlID() : 0, static_cast<int>(code), static_cast<int>(pos)});
  }
  void OnVScroll(UINT code, UINT pos, CWnd* bar) override {
    notes.push_back({WM_VSCROLL, bar ? bar->GetDlgCtrlID() : 0, static_cast<int>(code), static_cast<int>(pos)});
  }
  // Hands over the notes and leaves the list empty, so the next call returns just what arrived in
  // between. Tests also call it for that effect alone, to drop the notes of their own preparation.
  std::vector<Note> Take() {
    std::vector<Note> out;
    out.swap(notes);
    return out;
  }
};

// The script is set once for the suite, but each test gets a freshly created dialog, so checks,
// texts and selections don't carry over from one test to the next.
class Controls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    qeluitest::Init();
    qeluitest::UseScript(kScript);
  }
  void SetUp() override {
    ASSERT_TRUE(dlg.Create(100));
    dlg.ShowWindow(SW_SHOW);
    // Creating and showing the dialog may already send notifications. They are dropped here so
    // that a test which expects an exact count or an empty list sees only what it caused itself.
    dlg.Take();
  }
  void TearDown() override { dlg.DestroyWindow(); }
  Recorder dlg;
};

// Looks for one matching note and ignores its pos, its place in the list and how often it occurs.
// Tests that care about order or number must look at the vector itself.
bool Has(const std::vector<Note>& notes, UINT msg, int id, int code) {
  for (const Note& n : notes)
    if (n.msg == msg && n.id == id && n.code == code) return true;
  return false;
}

TEST_F(Controls, PushButtonClickSendsBnClicked) {
  qeluitest::Click(&dlg, 10);
  auto notes = dlg.Take();
  // The exact count matters: a click that also sent a second notification would get past Has, but
  // not past this.
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].msg, static_cast<UINT>(WM_COMMAND));
  EXPECT_EQ(notes[0].id, 10);
  EXPECT_EQ(notes[0].code, BN_CLICKED);
  // A disabled button hears nothing and tells nothing.
  dlg.GetDlgItem(10)->EnableWindow(FALSE);
  EXPECT_FALSE(dlg.GetDlgItem(10)->IsWindowEnabled());
  qeluitest::Click(&dlg, 10);
  EXPECT_TRUE(dlg.Take().empty());
}

TEST_F(Controls, CheckBoxKindsKeepTheirStatesAsWindowsDoes) {
  // The rows run in order against one dialog, so each row's before is the state the previous click
  // on the same box left. Box 13 goes unchecked, checked, indeterminate and back to unchecked. Box
  // 12 doesn't change at all, yet its click must still be reported.
  struct Step {
    int id;
    UINT before;
    UINT after;
  } steps[] = {
      {11, BST_UNCHECKED, BST_CHECKED},                                          // automatic: toggles
      {11, BST_CHECKED, BST_UNCHECKED},     {12, BST_UNCHECKED, BST_UNCHECKED},  // plain: the parent decides
      {13, BST_UNCHECKED, BST_CHECKED},                                          // three states in turn
      {13, BST_CHECKED, BST_INDETERMINATE}, {13, BST_INDETERMINATE, BST_UNCHECKED},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.id);
    EXPECT_EQ(dlg.IsDlgButtonChecked(s.id), s.before);
    qeluitest::Click(&dlg, s.id);
    EXPECT_EQ(dlg.IsDlgButtonChecked(s.id), s.after);
    EXPECT_TRUE(Has(dlg.Take(), WM_COMMAND, s.id, BN_CLICKED));
  }
  // BM_SETCHECK from the program changes the state without a notification.
  dlg.CheckDlgButton(12, BST_CHECKED);
  EXPECT_EQ(dlg.IsDlgButtonChecked(12), static_cast<UINT>(BST_CHECKED));
  EXPECT_TRUE(dlg.Take().empty());
}

TEST_F(Controls, AutomaticRadioButtonsClearTheirGroupOnly) {
  // Checks a button in the second group first, so that a click in the first group which cleared
  // too much would show up as 23 losing its mark.
  dlg.CheckRadioButton(23, 24, 23);
  qeluitest::Click(&dlg, 21);
  EXPECT_EQ(dlg.GetCheckedRadioButton(20, 22), 21);
  qeluitest::Click(&dlg, 22);
  EXPECT_EQ(dlg.GetCheckedRadioButton(20, 22), 22);
  EXPECT_EQ(dlg.IsDlgButtonChecked(21), static_cast<UINT>(BST_UNCHECKED));
  EXPECT_EQ(dlg.IsDlgButtonChecked(23), static_cast<UINT>(BST_CHECKED)) << "other group untouched";
  qeluitest::Click(&dlg, 22);
  EXPECT_EQ(dlg.IsDlgButtonChecked(22), static_cast<UINT>(BST_CHECKED)) << "a click never clears a radio button";
}

TEST_F(Controls, EditTextLimitSelectionAndChangeNotes) {
  qeluitest::Type(&dlg, 30, "hello");
  CString text;
  dlg.GetDlgItemText(30, text);
  EXPECT_STREQ(static_cast<LPCTSTR>(text), "hello");
  auto notes = dlg.Take();
  EXPECT_TRUE(Has(notes, WM_COMMAND, 30, EN_CHANGE));
  // A text set by the program also reports EN_CHANGE, as a single-line edit does.
  dlg.SetDlgItemText(30, "abcdef");
  EXPECT_TRUE(Has(dlg.Take(), WM_COMMAND, 30, EN_CHANGE));
  // Positions count from 0 and the end is exclusive: 2 to 4 in "abcdef" selects "cd". EM_GETSEL
  // writes the two ends through the pointers passed in wp and lp.
  dlg.SendDlgItemMessage(30, EM_SETSEL, 2, 4);
  DWORD s = 0, e = 0;
  dlg.SendDlgItemMessage(30, EM_GETSEL, reinterpret_cast<WPARAM>(&s), reinterpret_cast<LPARAM>(&e));
  EXPECT_EQ(s, 2u);
  EXPECT_EQ(e, 4u);
  // The limit applies to what the user types afterwards. The edit still holds the six characters
  // "abcdef" at this point, so the expected "123" also depends on Type replacing the old text
  // instead of adding to it.
  dlg.SendDlgItemMessage(30, EM_LIMITTEXT, 3);
  qeluitest::Type(&dlg, 30, "123456");
  dlg.GetDlgItemText(30, text);
  EXPECT_STREQ(static_cast<LPCTSTR>(text), "123");
  // ES_NUMBER refuses letters typed by the user.
  qeluitest::Type(&dlg, 31, "4a2");
  dlg.GetDlgItemText(31, text);
  EXPECT_STREQ(static_cast<LPCTSTR>(text), "42");
  BOOL ok = FALSE;
  // GetDlgItemInt returns 0 both for the text "0" and for text it can't convert, so ok has to be
  // checked along with the number.
  EXPECT_EQ(dlg.GetDlgItemInt(31, &ok), 42u);
  EXPECT_TRUE(ok);
}

// EM_SETREADONLY shows in the style, and a new style's alignment and
// read-only state take effect, as Windows does for an edit.
TEST_F(Controls, EditFollowsItsStyle) {
  CWnd* edit = dlg.GetDlgItem(30);
  // The test looks at the Qt widget behind the window, because the style word alone would not show
  // whether the alignment and the read-only state took effect.
  auto* line = qobject_cast<QLineEdit*>(edit->GetWidget());
  ASSERT_NE(line, nullptr);
  edit->SendMessage(EM_SETREADONLY, TRUE);
  EXPECT_TRUE(edit->GetStyle() & ES_READONLY);
  dlg.SetDlgItemText(30, "");
  qeluitest::Type(&dlg, 30, "typed");
  CString text;
  dlg.GetDlgItemText(30, text);
  EXPECT_STREQ(static_cast<LPCTSTR>(text), "") << "a read-only edit takes no typing";
  edit->SendMessage(EM_SETREADONLY, FALSE);
  EXPECT_FALSE(edit->GetStyle() & ES_READONLY);
  struct Case {
    DWORD style;
    Qt::Alignment shown;
    bool readOnly;
  } cases[] = {{ES_RIGHT, Qt::AlignRight, false},
               {ES_CENTER, Qt::AlignHCenter, false},
               {ES_LEFT | ES_READONLY, Qt::AlignLeft, true},
               {ES_LEFT, Qt::AlignLeft, false}};
  for (const Case& c : cases) {
    // The call passes a whole style word, not a change to the old one, so the basic bits are
    // repeated in every round. ES_LEFT is 0: the last row sets neither an alignment nor a
    // read-only bit, and thereby checks that the states left by the rows before it are taken back.
    qelui::SetStyle(edit->m_hWnd, WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL | c.style);
    // A line edit's alignment also has a vertical part, which the mask removes before the
    // comparison.
    EXPECT_EQ(line->alignment() & Qt::AlignHorizontal_Mask, c.shown) << c.style;
    EXPECT_EQ(line->isReadOnly(), c.readOnly) << c.style;
  }
}

// A window's own context measures text in the font the window shows.
TEST_F(Controls, ClientContextMeasuresInTheWindowsFont) {
  CWnd* label = dlg.GetDlgItem(70);
  QWidget* w = label->GetWidget();
  QFont big = w->font();
  // Three times the normal size makes a context that measured in the application's default font
  // give a clearly different width, so the checks below can't pass by accident.
  big.setPointSizeF(big.pointSizeF() * 3);
  w->setFont(big);
  SIZE extent{};
  {
    // The inner block ends the life of this context, and its destructor gives the handle back,
    // before the plain GetDC and ReleaseDC pair is tried on the same window.
    CClientDC dc(label);
    ASSERT_NE(dc.m_hDC, nullptr);
    extent = dc.GetTextExtent("Mastering");
  }
  const QFontMetrics fm(big);
  EXPECT_EQ(extent.cx, fm.horizontalAdvance(QStringLiteral("Mastering")));
  EXPECT_EQ(extent.cy, fm.height());
  EXPECT_GT(extent.cx, QFontMetrics(QApplication::font()).horizontalAdvance(QStringLiteral("Mastering")));
  HDC dc = ::GetDC(label->m_hWnd);
  SIZE part{};
  // The count limits the measurement to the first four characters, "Mast", although the string is
  // longer.
  ASSERT_TRUE(GetTextExtentPoint32(dc, "Mastering", 4, &part));
  EXPECT_EQ(part.cx, fm.horizontalAdvance(QStringLiteral("Mast")));
  EXPECT_EQ(::ReleaseDC(label->m_hWnd, dc), 1);
  EXPECT_EQ(::ReleaseDC(label->m_hWnd, dc), 0) << "given back once";
}

TEST_F(Controls, UpDownStepsItsBuddyWithinTheRangeAndAsksTheParent) {
  // The range is 0 to 3 and the position starts at 2. The test then goes up to 3, stays at 3 at
  // the top, stays at 3 when the parent refuses, and goes down to 2. After "1" is typed into the
  // buddy, one step up gives 2 again.
  dlg.SendDlgItemMessage(32, UDM_SETRANGE32, 0, 3);
  dlg.SendDlgItemMessage(32, UDM_SETPOS32, 0, 2);
  CString text;
  dlg.GetDlgItemText(31, text);
  EXPECT_STREQ(static_cast<LPCTSTR>(text), "2") << "the automatic buddy is the edit made before";
  dlg.Take();
  qeluitest::ClickSpin(&dlg, 32, true);
  auto notes = dlg.Take();
  // Only a lower bound, since writing the new number into the buddy can add an EN_CHANGE from the
  // edit. What must hold is that UDN_DELTAPOS comes first, because the parent has to be able to
  // refuse before anything moves.
  ASSERT_GE(notes.size(), 2u);
  EXPECT_EQ(notes[0].msg, static_cast<UINT>(WM_NOTIFY));
  EXPECT_EQ(notes[0].code, UDN_DELTAPOS);
  EXPECT_EQ(notes[0].pos, 1) << "iDelta";
  EXPECT_TRUE(Has(notes, WM_VSCROLL, 32, SB_THUMBPOSITION));
  EXPECT_EQ(dlg.SendDlgItemMessage(32, UDM_GETPOS32), 3);
  qeluitest::ClickSpin(&dlg, 32, true);  // at the top: stays
  EXPECT_EQ(dlg.SendDlgItemMessage(32, UDM_GETPOS32), 3);
  // A parent that answers non-zero refuses the step.
  dlg.answerDelta = 1;
  qeluitest::ClickSpin(&dlg, 32, false);
  EXPECT_EQ(dlg.SendDlgItemMessage(32, UDM_GETPOS32), 3);
  dlg.answerDelta = 0;
  qeluitest::ClickSpin(&dlg, 32, false);
  EXPECT_EQ(dlg.SendDlgItemMessage(32, UDM_GETPOS32), 2);
  // A number typed into the buddy is the position the next step starts from.
  qeluitest::Type(&dlg, 31, "1");
  qeluitest::ClickSpin(&dlg, 32, true);
  EXPECT_EQ(dlg.SendDlgItemMessage(32, UDM_GETPOS32), 2);
  // Without a buddy the control still reports its steps.
  dlg.Take();
  qeluitest::ClickSpin(&dlg, 62, true);
  EXPECT_TRUE(Has(dlg.Take(), WM_NOTIFY, 62, UDN_DELTAPOS));
}

TEST_F(Controls, ComboBoxItemsDataSortingAndSelectionNotes) {
  // static_cast checks nothing at run time, so the id must belong to a combo box in the template.
  // The same holds for the other controls fetched this way in these tests.
  auto* combo = static_cast<CComboBox*>(dlg.GetDlgItem(40));
  EXPECT_EQ(combo->AddString("one"), 0);
  EXPECT_EQ(combo->AddString("two"), 1);
  // Inserting at 0 moves the others down: the list is now zero, one, two. Index 2 in the lines
  // below therefore means "two".
  EXPECT_EQ(combo->InsertString(0, "zero"), 0);
  EXPECT_EQ(combo->GetCount(), 3);
  EXPECT_EQ(combo->GetCurSel(), CB_ERR) << "nothing selected at first";
  combo->SetItemData(2, 0x12345678);
  EXPECT_EQ(combo->GetItemData(2), 0x12345678u);
  EXPECT_EQ(combo->FindStringExact(-1, "TWO"), 2) << "case does not matter";
  // Three items have the indexes 0 to 2, so 5 is out of range and must be refused with CB_ERR.
  EXPECT_EQ(combo->SetCurSel(5), CB_ERR);
  combo->SetCurSel(1);
  EXPECT_TRUE(dlg.Take().empty()) << "a selection by the program is not notified";
  qeluitest::ChooseCombo(&dlg, 40, 2);
  EXPECT_EQ(combo->GetCurSel(), 2);
  EXPECT_TRUE(Has(dlg.Take(), WM_COMMAND, 40, CBN_SELCHANGE));
  CString t;
  combo->GetLBText(0, t);
  EXPECT_STREQ(static_cast<LPCTSTR>(t), "zero");
  // The return value is the number of items left, 3 - 1 = 2, and not an index.
  EXPECT_EQ(combo->DeleteString(0), 2);

  auto* sorted = static_cast<CComboBox*>(dlg.GetDlgItem(41));
  sorted->AddString("pear");
  sorted->AddString("Apple");
  // In a sorted box AddString returns the place where the item landed, not the end of the list:
  // "banana" goes between "Apple" and "pear", at index 1.
  EXPECT_EQ(sorted->AddString("banana"), 1);
  sorted->GetLBText(0, t);
  EXPECT_STREQ(static_cast<LPCTSTR>(t), "Apple");
}

// The rows a drop-down shows before it scrolls: kept as set; none refused.
TEST_F(Controls, ComboBoxKeepsTheRowsItsDropDownShows) {
  auto* combo = static_cast<CComboBox*>(dlg.GetDlgItem(40));
  EXPECT_EQ(combo->SendMessage(CB_SETMINVISIBLE, 5), TRUE);
  EXPECT_EQ(combo->SendMessage(CB_GETMINVISIBLE), 5);
  EXPECT_EQ(combo->SendMessage(CB_SETMINVISIBLE, 0), FALSE);
  EXPECT_EQ(combo->SendMessage(CB_GETMINVISIBLE), 5);
}

TEST_F(Controls, ListBoxSelectionAndDoubleClickNotes) {
  auto* list = static_cast<CListBox*>(dlg.GetDlgItem(50));
  for (const char* s : {"a", "b", "c"}) list->AddString(s);
  EXPECT_EQ(list->GetCurSel(), LB_ERR);
  list->SetCurSel(0);
  EXPECT_TRUE(dlg.Take().empty());
  qeluitest::ClickListRow(&dlg, 50, 2);
  EXPECT_EQ(list->GetCurSel(), 2);
  EXPECT_TRUE(Has(dlg.Take(), WM_COMMAND, 50, LBN_SELCHANGE));
  list->SetItemData(1, 77);
  EXPECT_EQ(list->GetItemData(1), 77u);
  // A start index of -1 searches the whole list from its first item; "B" finds "b" at index 1
  // because case is ignored.
  EXPECT_EQ(list->FindStringExact(-1, "B"), 1);
}

TEST_F(Controls, TrackbarReportsUserMovesOnly) {
  auto* slider = static_cast<CSliderCtrl*>(dlg.GetDlgItem(60));
  // With the range 1 to 5, setting 9 gives 5, and one press of the left arrow key then gives 4.
  // The program's own moves must leave no notes, while the key reports both the step and the end
  // of the tracking.
  slider->SetRange(1, 5);
  slider->SetPos(3);
  EXPECT_EQ(slider->GetPos(), 3);
  EXPECT_TRUE(dlg.Take().empty());
  slider->SetPos(9);
  EXPECT_EQ(slider->GetPos(), 5) << "clamped to the range";
  qeluitest::Key(&dlg, 60, VK_LEFT);
  EXPECT_EQ(slider->GetPos(), 4);
  auto notes = dlg.Take();
  EXPECT_TRUE(Has(notes, WM_HSCROLL, 60, TB_LINEUP));
  EXPECT_TRUE(Has(notes, WM_HSCROLL, 60, TB_ENDTRACK));
}

TEST_F(Controls, ScrollBarReportsTheUsersRequestAndLeavesThePositionToTheParent) {
  auto* bar = static_cast<CScrollBar*>(dlg.GetDlgItem(80));
  bar->SetScrollRange(0, 10);
  // Returns the position before the call, which is 0 on a fresh bar, and not the new one.
  EXPECT_EQ(bar->SetScrollPos(4), 0);
  EXPECT_EQ(bar->GetScrollPos(), 4);
  dlg.Take();
  // A click on the right arrow.
  QWidget* w = bar->GetWidget();
  // Four pixels in from the right edge, at half height, falls on the right arrow. A point further
  // left could hit the track or the thumb and report a different code.
  QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(w->width() - 4, w->height() / 2));
  auto notes = dlg.Take();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].msg, static_cast<UINT>(WM_HSCROLL));
  EXPECT_EQ(notes[0].code, SB_LINEDOWN) << notes[0].id << " " << notes[0].pos;
  EXPECT_EQ(bar->GetScrollPos(), 4) << "a scroll bar moves only when its owner sets it";
  qeluitest::Key(&dlg, 80, VK_LEFT);
  notes = dlg.Take();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].code, SB_LINEUP);
}

TEST_F(Controls, ProgressBarPositionRangeAndStep) {
  auto* p = static_cast<CProgressCtrl*>(dlg.GetDlgItem(61));
  p->SetRange(0, 100);
  // SetPos answers with the former position, hence 0 here although the bar now stands at 40.
  EXPECT_EQ(p->SetPos(40), 0);
  EXPECT_EQ(p->GetPos(), 40);
  p->SetPos(150);
  EXPECT_EQ(p->GetPos(), 100);
  p->SetPos(0);
  p->SetStep(30);
  // From 0, one step of 30 and an offset of 5 end at 35.
  p->StepIt();
  p->OffsetPos(5);
  EXPECT_EQ(p->GetPos(), 35);
}

TEST_F(Controls, StaticTextAndIcon) {
  CString t;
  dlg.GetDlgItemText(70, t);
  EXPECT_STREQ(static_cast<LPCTSTR>(t), "&Label") << "the window text keeps the mnemonic marker";
  auto* icon = static_cast<CStatic*>(dlg.GetDlgItem(71));
  HICON h = qelui::LoadStockIcon(IDI_INFORMATION);
  ASSERT_NE(h, nullptr);
  // The return value is the icon shown before. The template gives control 71 an empty name, so
  // there was none.
  EXPECT_EQ(icon->SetIcon(h), nullptr);
  EXPECT_EQ(icon->GetIcon(), h);
}

TEST_F(Controls, ColouredStaticDrawsItsTextInItsColour) {
  COXStatic label;
  ASSERT_TRUE(label.SubclassDlgItem(70, &dlg));
  label.SetTextColor(0x0000FF);  // red in COLORREF order
  label.SetBkColor(0x00FF00);
  EXPECT_EQ(label.GetTextColor(), 0x0000FFu);
  QImage img = label.GetWidget()->grab().toImage();
  bool red = false, green = false;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      // Removes the alpha byte, which would otherwise make the comparison with 0x00FF00 fail for
      // opaque pixels.
      QRgb p = img.pixel(x, y) & 0xFFFFFF;
      // Text edges are blended with the background, so red is accepted within a margin. The
      // background is one flat colour and must match exactly; green has the same value in COLORREF
      // and in QRgb order.
      red |= qRed(p) > 200 && qGreen(p) < 80 && qBlue(p) < 80;
      green |= p == 0x00FF00;
    }
  EXPECT_TRUE(red) << "text in the chosen colour";
  EXPECT_TRUE(green) << "background in the chosen colour";
  label.SetToolTipText("whole text");
  EXPECT_EQ(label.GetToolTipText(), "whole text");
  // The object is local to the test while the dialog lives until TearDown, so the window has to be
  // detached before the object goes away.
  label.UnsubclassWindow();
}

// The filled statics: black (the frame colour), grey (the shadow's) and
// white (the window colour) rectangles.
TEST_F(Controls, FilledRectangleStaticsShowTheirColours) {
  struct Case {
    DWORD type;
    int colour;
  } cases[] = {{SS_BLACKRECT, COLOR_WINDOWFRAME}, {SS_GRAYRECT, COLOR_BTNSHADOW}, {SS_WHITERECT, COLOR_WINDOW}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    HWND h = qelui::CreateWindowIn("Static", "", WS_CHILD | WS_VISIBLE | c.type, 0, 200, 5, 30, 20, dlg.m_hWnd, 0);
    ASSERT_NE(h, nullptr);
    const QImage img = qelui::Widget(h)->grab().toImage();
    const DWORD want = GetSysColor(c.colour);
    const QRgb p = img.pixel(img.width() / 2, img.height() / 2);
    // QRgb keeps red in the high byte and COLORREF keeps it in the low one, so the parts are put
    // together again in the other order: red 0x12, green 0x34 and blue 0x56 become 0x563412.
    EXPECT_EQ(static_cast<DWORD>(qRed(p) | (qGreen(p) << 8) | (qBlue(p) << 16)), want);
    ::DestroyWindow(h);
  }
}

// The system's cursors: one shared handle per id, the shape it names.
TEST_F(Controls, StockCursorsAreSharedAndShapedAsNamed) {
  struct Case {
    int id;
    Qt::CursorShape shape;
  } cases[] = {{IDC_ARROW, Qt::ArrowCursor},
               {IDC_SIZEWE, Qt::SizeHorCursor},
               {IDC_SIZENS, Qt::SizeVerCursor},
               {IDC_WAIT, Qt::WaitCursor}};
  for (const Case& c : cases) {
    HCURSOR h = qelui::LoadStockCursor(c.id);
    ASSERT_NE(h, nullptr) << c.id;
    EXPECT_EQ(qelui::LoadStockCursor(c.id), h) << c.id;
    EXPECT_EQ(qelui::CursorOf(h).shape(), c.shape) << c.id;
  }
  // Without this check, a loader that returned one handle for every id would still pass the test
  // for sharing.
  EXPECT_NE(qelui::LoadStockCursor(IDC_SIZEWE), qelui::LoadStockCursor(IDC_SIZENS));
  EXPECT_EQ(qelui::LoadStockCursor(4711), nullptr);
}

// A window its program draws hears the mouse as window messages, also
// presses on a label that does not take them; its own handling goes on.
TEST_F(Controls, MouseThroughWindowHearsTheMouseAsMessages) {
  struct Heard {
    UINT msg;
    WPARAM keys;
    int x, y;
  };
  // These are static because a window procedure is a plain function pointer, and a lambda that
  // captures locals can't be converted to one. Statics outlive the test body, so the list is
  // cleared before use.
  static std::vector<Heard> heard;
  static WNDPROC old = nullptr;
  heard.clear();
  old = qelui::SetWindowProc(dlg.m_hWnd, [](HWND h, UINT msg, WPARAM wp, LPARAM lp) -> LRESULT {
    // The range covers moves and the left and right buttons; the middle button and the wheel lie
    // above it. Going through short keeps the sign of a coordinate left of or above the client
    // area, which LOWORD alone would turn into a large positive number.
    if ((msg >= WM_MOUSEMOVE && msg <= WM_RBUTTONDBLCLK))
      heard.push_back({msg, wp, static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))});
    // Every message goes on to the former procedure, so listening doesn't change how the dialog
    // behaves.
    return qelui::CallProc(old, h, msg, wp, lp);
  });
  QWidget* w = dlg.GetWidget();
  QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(300, 60));
  EXPECT_TRUE(heard.empty()) << "not asked for yet";
  qelui::MouseThroughWindow(dlg.m_hWnd);
  QTest::mouseClick(w, Qt::LeftButton, Qt::ShiftModifier, QPoint(300, 60));
  QTest::mouseClick(w, Qt::RightButton, Qt::NoModifier, QPoint(310, 70));
  // This call adds only WM_LBUTTONDBLCLK to the expected list, with no plain press before it and
  // no release after it.
  QTest::mouseDClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(300, 60));
  QWidget* label = dlg.GetDlgItem(70)->GetWidget();
  QTest::mouseClick(label, Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
  // The former procedure goes back before the checks, because a failed ASSERT leaves the test at
  // once and would otherwise leave the recording lambda installed during TearDown.
  qelui::SetWindowProc(dlg.m_hWnd, old);
  std::vector<UINT> msgs;
  for (const Heard& h : heard)
    if (h.msg != WM_MOUSEMOVE) msgs.push_back(h.msg);
  // The double-click's second press comes as WM_LBUTTONDBLCLK; the label's
  // press reaches the dialog (its release stays with the label).
  EXPECT_EQ(msgs, (std::vector<UINT>{WM_LBUTTONDOWN, WM_LBUTTONUP, WM_RBUTTONDOWN, WM_RBUTTONUP, WM_LBUTTONDBLCLK,
                                     WM_LBUTTONDOWN}));
  ASSERT_FALSE(heard.empty());
  const Heard& first = heard.front();
  EXPECT_EQ(first.msg, static_cast<UINT>(WM_LBUTTONDOWN));
  EXPECT_EQ(first.keys, static_cast<WPARAM>(MK_LBUTTON | MK_SHIFT));
  EXPECT_EQ(first.x, 300);
  EXPECT_EQ(first.y, 60);
  const QPoint onLabel = label->mapTo(w, QPoint(2, 2));
  EXPECT_EQ(heard.back().x, onLabel.x()) << "the label's press in the dialog's client points";
  EXPECT_EQ(heard.back().y, onLabel.y());
}

// Before a static paints, its parent is asked for its colours with
// WM_CTLCOLORSTATIC: a brush fills its background (not the null brush, not
// in transparent mode), a text colour set on the context writes its text;
// no answer keeps its own colours.
TEST_F(Controls, StaticsTakeTheColoursTheirParentAnswers) {
  // What the parent replies to the next WM_CTLCOLORSTATIC. With answer false the message goes to
  // the former procedure and the other fields are not used.
  struct Answer {
    bool answer;
    int brush;
    bool red;
    int bkMode;
  };
  static Answer now{};
  static std::vector<HWND> asked;
  static WNDPROC old = nullptr;
  asked.clear();
  old = qelui::SetWindowProc(dlg.m_hWnd, [](HWND h, UINT msg, WPARAM wp, LPARAM lp) -> LRESULT {
    if (msg == WM_CTLCOLORSTATIC) {
      asked.push_back(reinterpret_cast<HWND>(lp));
      if (!now.answer) return qelui::CallProc(old, h, msg, wp, lp);
      if (now.red) SetTextColor(reinterpret_cast<HDC>(wp), RGB(255, 0, 0));
      SetBkMode(reinterpret_cast<HDC>(wp), now.bkMode);
      return reinterpret_cast<LRESULT>(GetStockObject(now.brush));
    }
    return qelui::CallProc(old, h, msg, wp, lp);
  });
  QWidget* label = dlg.GetDlgItem(70)->GetWidget();
  // Read before the first grab, so these are the label's own colours and can serve as the
  // reference for the rows in which the parent leaves them alone.
  const QColor ownText = label->palette().color(QPalette::WindowText);
  const QColor ownBack = label->palette().color(QPalette::Window);
  // The order of the rows is part of the test. "white brush" follows a row with red text and must
  // show the own text colour again, the transparent row must lose the fill of the row before it,
  // and the last row must have nothing left of any answer.
  struct Case {
    const char* what;
    Answer answer;
    QColor text, back;
    bool filled;
  } cases[] = {
      {"no answer", {false, 0, false, OPAQUE}, ownText, ownBack, false},
      {"red on the null brush", {true, NULL_BRUSH, true, OPAQUE}, Qt::red, ownBack, false},
      {"white brush", {true, WHITE_BRUSH, false, OPAQUE}, ownText, Qt::white, true},
      {"white brush, transparent", {true, WHITE_BRUSH, true, TRANSPARENT}, Qt::red, ownBack, false},
      {"no answer again", {false, 0, false, OPAQUE}, ownText, ownBack, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    now = c.answer;
    asked.clear();
    // Grabbing renders the widget straight away, so the parent is asked during this call and no
    // event loop has to run.
    label->grab();
    EXPECT_FALSE(asked.empty());
    // EXPECT_FALSE reports a failure but carries on, and front() on an empty vector is undefined,
    // hence the second test.
    if (!asked.empty()) {
      EXPECT_EQ(asked.front(), dlg.GetDlgItem(70)->m_hWnd);
    }
    EXPECT_EQ(label->palette().color(QPalette::WindowText), c.text);
    EXPECT_EQ(label->palette().color(QPalette::Window), c.back);
    EXPECT_EQ(label->autoFillBackground(), c.filled);
  }
  qelui::SetWindowProc(dlg.m_hWnd, old);
}

TEST_F(Controls, SubclassedControlSeesItsMessagesFirstAndReflectionReachesIt) {
  // A CWnd attached to the button takes its messages; a notification the
  // parent reflects to it can be handled there.
  class Button : public CButton {
   public:
    int clicks = 0;
    BOOL OnChildNotify(UINT msg, WPARAM wp, LPARAM, LRESULT*) override {
      // TRUE marks the notification as handled, which keeps it from the dialog's OnCommand and so
      // out of its notes. Everything else returns FALSE and takes the usual way to the parent.
      if (msg == WM_COMMAND && HIWORD(wp) == BN_CLICKED) {
        ++clicks;
        return TRUE;
      }
      return FALSE;
    }
  } button;
  ASSERT_TRUE(button.SubclassDlgItem(10, &dlg));
  qeluitest::Click(&dlg, 10);
  EXPECT_EQ(button.clicks, 1);
  EXPECT_TRUE(dlg.Take().empty()) << "taken by the control";
  button.UnsubclassWindow();
  qeluitest::Click(&dlg, 10);
  EXPECT_TRUE(Has(dlg.Take(), WM_COMMAND, 10, BN_CLICKED));
}

TEST_F(Controls, AStaticAnswersForItsOwnColoursByReflection) {
  // The parent's WM_CTLCOLORSTATIC reaches the control's object first; its
  // brush fills the control.
  class Filled : public CStatic {
   public:
    // The brush is a member, so its handle stays valid for as long as this object can be asked for
    // it. A brush made inside OnChildNotify would be deleted before the control painted with it.
    CBrush face{RGB(10, 200, 30)};
    int asked = 0;
    BOOL OnChildNotify(UINT msg, WPARAM, LPARAM lp, LRESULT* result) override {
      // For this message lp is the handle of the control that is about to paint, so a request on
      // behalf of another window is declined.
      if (msg != WM_CTLCOLORSTATIC || reinterpret_cast<HWND>(lp) != m_hWnd) return FALSE;
      ++asked;
      *result = reinterpret_cast<LRESULT>(face.m_hObject);
      return TRUE;
    }
  } label;
  ASSERT_TRUE(label.SubclassDlgItem(70, &dlg));
  QWidget* w = label.GetWidget();
  w->grab();  // the first paint asks and takes the colours
  EXPECT_GE(label.asked, 1);
  const QImage shot = w->grab().toImage();
  EXPECT_EQ(w->palette().color(QPalette::Window), QColor(10, 200, 30));
  EXPECT_TRUE(w->autoFillBackground());
  EXPECT_EQ(shot.pixelColor(shot.width() - 1, shot.height() - 1), QColor(10, 200, 30)) << "the corner is filled";
  // Detaches the window while the object and its brush still exist, since the dialog outlives
  // both.
  label.UnsubclassWindow();
}

TEST_F(Controls, WindowTimersDeliverWmTimerUntilKilled) {
  class Timed : public CDialog {
   public:
    Timed() : CDialog(100) {}
    int ticks = 0;
    void OnTimer(UINT_PTR id) override {
      // The id is tested first, so ticks of other timers are not counted. The second tick kills
      // the timer from inside its own handler, which makes 2 the highest value ticks can reach if
      // KillTimer works.
      if (id == 7 && ++ticks == 2) KillTimer(7);
    }
  } timed;
  ASSERT_TRUE(timed.Create(100));
  timed.SetTimer(7, 1);
  // Wait on the event loop (the queue's descriptor wakes it), with a
  // generous bound so a broken timer fails instead of hanging.
  QElapsedTimer clock;
  clock.start();
  while (timed.ticks < 2 && clock.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  EXPECT_EQ(timed.ticks, 2);
  // Gives a timer that survived KillTimer several chances to fire: with its 1 ms interval it would
  // most likely push ticks past 2 here.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  EXPECT_EQ(timed.ticks, 2) << "no tick after KillTimer";
}

}  // namespace
