// A list box with a check box on every row: the program checks, clears and
// enables rows one by one, and the parent hears CLBN_CHKCHANGE (WM_COMMAND)
// when the user ticks or clears a row. Item data and texts are the list
// box's own.
#pragma once

#include "ui/ctrls.h"

class CCheckListBox : public CListBox {
 public:
  // Makes a list box window with check boxes (LBS_HASSTRINGS is implied).
  BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);
  // BS_AUTOCHECKBOX (two states, the default) or BS_AUTO3STATE (a third,
  // indeterminate state 2). Rows keep their checks.
  void SetCheckStyle(UINT style);
  UINT GetCheckStyle() const { return m_style; }
  // 0 clear, 1 checked, 2 indeterminate (three-state lists only). Setting a
  // check sends no notification.
  void SetCheck(int index, int check);
  // The row's check; 0 for a row that does not exist.
  int GetCheck(int index) const;
  // A disabled row can be neither selected nor ticked by the user; the
  // program still sets its check.
  void Enable(int index, BOOL enable = TRUE);
  BOOL IsEnabled(int index) const;

 protected:
  // A list box of a dialog template becomes a check list when it is
  // subclassed (DDX_Control, SubclassDlgItem).
  void PreSubclassWindow() override;

 private:
  UINT m_style = BS_AUTOCHECKBOX;
};
