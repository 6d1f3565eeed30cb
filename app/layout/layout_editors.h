// The in-place editors of the layout tree: the priority editor (digits
// only, at most 65535), the date editor dialog (template 7313) and the
// commits they make on the model.
#pragma once

#include <functional>

#include "layout/layout_names.h"
#include "layout/layout_tree_view.h"
#include "layout/priority_list.h"
#include "ui/afxwin.h"

// Commits a priority text to a file row: the number (at most 65535) goes
// into the record, column 4 of the row and column 1 of its priority row.
// Answers the stored value, -1 when the row has no data record.
LONG CommitPriority(CLayoutModel& model, CPriorityListModel* list, LayoutRowId row, const CString& text);
// Commits a date to a row: the last-write time of its data record, else
// of its audio record; column 2 shows it. FALSE when the row has neither.
BOOL CommitItemDate(CLayoutModel& model, LayoutRowId row, const CTime& time);

// The end of a name edit of a file, folder or track row. What the user
// typed is checked and the row's name field rebuilt; a refused name shows a
// message (6605: a character a name may not hold; 4401: a sibling already
// carries the name) and the old name comes back into column 0.
struct SNameCommit {
  SLayoutNameMode mode;
  // The project asks for short folder names (a CD project's ISO bit 0x200,
  // a DVD project's bits 20-23 equal to 2).
  BOOL shortFolderNames = FALSE;
  CPriorityListModel* list = nullptr;
  // Shows message box `id` with an optional argument; none shows nothing.
  std::function<void(UINT id, const CString& argument)> showMessage;
};
enum class ENameCommit { kUnchanged, kRefused, kRenamed };
ENameCommit CommitItemName(CLayoutModel& model, LayoutRowId row, const CString& typed, const SNameCommit& how);

// The end of a volume-name edit of the disc or data-track row: the text up
// to its first "," becomes the volume name (volumeTexts[0]); `edited` is
// set when it differs from the row text at the start of the edit (cut the
// same way). The row shows the volume name followed by `rest`, or the name
// alone when `rest` is the empty-disc text (6060, 6061 for a DVD).
CString CommitVolumeName(CLayoutModel& model, LayoutRowId row, const CString& typed, const CString& textAtStart,
                         const CString& rest, BOOL dvd, DWORD& edited);

// An in-place edit over a cell of the layout tree. It sizes itself to its
// text (text width + 14 by text height + 6; string 6503 measured when
// empty) before each move, placed by an anchor point and an alignment (0
// left edge at x, 1 centred on x, 2 right edge at x), never at a negative x
// and no wider than its maximum width when one is set. A left press outside
// it ends it without a commit.
class CLayoutCellEdit : public CEdit {
 public:
  static constexpr int kWidthMargin = 14;
  static constexpr int kHeightMargin = 6;

  // Anchors the edit; the style is added to WS_CHILD | WS_VISIBLE |
  // ES_AUTOHSCROLL.
  void SetPosition(int x, int y, int alignment, DWORD style = 0);
  // 0 sets no limit.
  void SetMaxWidth(int width);
  // The tree whose focused row the edit commits to (and whose own edit
  // control it may be).
  void SetTree(CLayoutView* tree) { m_tree = tree; }
  // The place the edit takes for a text `width` x `height` pixels.
  RECT PlaceFor(int width, int height, const RECT& proposed) const;

  LRESULT WindowProc(UINT msg, WPARAM wp, LPARAM lp) override;

 protected:
  // Keys, presses and focus of the edit reach its procedure.
  void PreSubclassWindow() override;
  // Ends the edit: through the tree when the edit is the tree's own edit
  // control (the tree then reports the end of the edit), else by
  // destroying the window.
  void End(BOOL cancel);
  CLayoutView* m_tree = nullptr;

 private:
  bool m_positioned = false;
  int m_x = 0, m_y = 0, m_alignment = 0;
  int m_maxWidth = 0;
};

// The name editor of column 0. Enter puts the text into column 0 of the
// tree's focused row and ends the edit, Escape ends it without a change, a
// right press is swallowed; any other message takes the mouse capture first.
class CFSLabelEdit : public CLayoutCellEdit {
 public:
  BOOL PreTranslateMessage(MSG* msg) override;
  LRESULT WindowProc(UINT msg, WPARAM wp, LPARAM lp) override;
};

// The priority editor of column 4: only digits and backspace reach the
// edit, at most five characters. Enter commits the number (CommitPriority)
// to the tree's focused row; losing the focus ends the edit without a
// commit.
class CPriorityEdit : public CLayoutCellEdit {
 public:
  static constexpr int kMaxChars = 5;
  // Whether a typed character reaches the edit.
  static BOOL Accepts(UINT ch) { return (ch >= '0' && ch <= '9') || ch == VK_BACK; }
  void SetPriorityList(CPriorityListModel* list) { m_list = list; }
  BOOL PreTranslateMessage(MSG* msg) override;
  LRESULT WindowProc(UINT msg, WPARAM wp, LPARAM lp) override;

 protected:
  void PreSubclassWindow() override;

 private:
  CPriorityListModel* m_list = nullptr;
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
