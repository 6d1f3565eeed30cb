// CFSFileFind: the find dialog of the layout tree. It asks for the search
// text and whether to search the branch below the caret row, and keeps both
// in the tree's search state.
#pragma once

#include "layout/layout_names.h"
#include "ui/afxwin.h"

class CFSFileFind : public CDialog {
 public:
  static constexpr UINT kTemplate = 6757;
  static constexpr int kText = 6883;
  static constexpr int kBranch = 6884;

  explicit CFSFileFind(CWnd* parent = nullptr);

  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wp, LPARAM lp) override;
  void OnOK() override;
  // Esc does not close the dialog.
  BOOL PreTranslateMessage(MSG* msg) override;

  // The tree's search state (set by the pane before the dialog runs).
  SLayoutSearch* search = nullptr;
};

// The Find command of the layout pane on a model: runs the search from the
// caret row (itself with the branch option, else its first child) and
// selects the match. Logs event 7486 before and 6612 when nothing was
// found. Answers the found row or 0.
class CCdxLog;
LayoutRowId RunLayoutFind(CLayoutModel& model, SLayoutSearch& search, LayoutRowId caret, CCdxLog* log);
