// The layout pane as the layout's own operations see it. The tree's adding,
// moving, key and write-preparation code reach the pane only through this
// interface; the mastering project's layout pane fills it, tests fill it
// with a host of their own.
#pragma once

#include "layout/layout_model.h"

class CCdxLog;

class ILayoutHost {
 public:
  virtual ~ILayoutHost() = default;

  // Recomputes the capacity display. `mode` is 90 after edits and
  // deletions, 1 after an addition that ran to its end; with `rebuild`
  // set the write is prepared again (the target TOC rebuilt from the
  // layout) before the display is recomputed. Callers on another thread
  // have it carried out on the UI thread.
  virtual void UpdateCapacityStatus(int mode, BOOL rebuild) = 0;

  // Removes a row with its subtree and records, and keeps the layout mode
  // and the structural rows consistent afterwards. `argument` goes on to
  // CLayoutModel::DeleteItemTree (1: the running totals are updated).
  virtual void DeleteItem(LayoutRowId row, int argument) = 0;

  // The pane's delete command: a row handed over by SetPendingDelete is
  // deleted without a question; otherwise the selected rows are deleted
  // with the questions of the "Confirmations" setting.
  virtual void DeleteSelectedItems() = 0;

  // Hands the pane the row that its next DeleteSelectedItems deletes
  // without asking (a moved row whose copy now stands elsewhere).
  virtual void SetPendingDelete(LayoutRowId row, int argument) = 0;

  // The target of a shortcut file; `path` itself when it is no shortcut or
  // its target cannot be found (the reason then goes to `log`).
  virtual CString ResolveShortcut(const CString& path, CCdxLog* log) = 0;

  // The pane's relayout-pending flag: a two-session layout whose first
  // session gave no track is then emptied by the write preparation.
  virtual BOOL RelayoutPending() const { return FALSE; }

  // Clears the pane's layout-loaded flag (the re-read request that the
  // pane passes to the write preparation after restoring a layout).
  virtual void ClearLayoutLoaded() {}
};
