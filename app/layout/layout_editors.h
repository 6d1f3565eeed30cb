// The in-place editors of the layout tree: the priority editor (digits
// only, at most 65535), the date editor dialog (template 7313) and the
// commits they make on the model.
#pragma once

#include "layout/priority_list.h"
#include "ui/afxwin.h"

// Commits a priority text to a file row: the number (at most 65535) goes
// into the record, column 4 of the row and column 1 of its priority row.
// Answers the stored value, -1 when the row has no data record.
LONG CommitPriority(CLayoutModel& model, CPriorityListModel* list, LayoutRowId row, const CString& text);
// Commits a date to a row: the last-write time of its data record, else
// of its audio record; column 2 shows it. FALSE when the row has neither.
BOOL CommitItemDate(CLayoutModel& model, LayoutRowId row, const CTime& time);

// The priority editor: only digits and backspace reach the edit, at most
// five characters.
class CPriorityEdit : public CEdit {
 public:
  static constexpr int kMaxChars = 5;
  // Whether a typed character reaches the edit.
  static BOOL Accepts(UINT ch) { return (ch >= '0' && ch <= '9') || ch == VK_BACK; }
  BOOL PreTranslateMessage(MSG* msg) override;
};

// The modeless date editor of column 2.
class CFSDateTime : public CDialog {
 public:
  static constexpr UINT kTemplate = 7313;
  static constexpr int kDate = 6761;
  static constexpr int kTime = 6762;
  static constexpr int kOk = 7004;

  CFSDateTime(CLayoutModel& model, LayoutRowId row, CWnd* parent = nullptr);
  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wp, LPARAM lp) override;
  // The time the controls hold (date of one, time of day of the other).
  CTime ChosenTime() const;
  // The time shown at the start: the row's last-write time, or 1 January
  // 2000 when that is no valid time.
  CTime StartTime() const;

 private:
  CLayoutModel& m_model;
  LayoutRowId m_row;
};
