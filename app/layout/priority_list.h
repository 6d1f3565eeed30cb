// The model of the priority list: one row per file of the layout under the
// mirror of the layout's root row, each carrying the file's record, with
// the file's priority number in column 1 and its source folder in column 2.
// Dropping rows onto a row renumbers them to follow it.
#pragma once

#include <vector>

#include "layout/layout_model.h"

class CPriorityListModel {
 public:
  CPriorityListModel();
  ~CPriorityListModel();

  CLayoutModel& Rows() { return m_rows; }
  const CLayoutModel& Rows() const { return m_rows; }

  // The mirrors of the WRITER, CLUSTER and ROOT rows of a reset layout;
  // the root mirror becomes the list's root row.
  void Reset();
  LayoutRowId Root() const { return m_root; }
  // A row for a file record as the last row under the root; the record's
  // PriorityRow becomes it.
  LayoutRowId AddFile(FSItemInfo* record, const CString& sourceText);
  void RemoveRow(LayoutRowId row);

  // Re-inserts `row` after `target` under the root with priority target+1.
  LayoutRowId MoveRow(LayoutRowId row, LayoutRowId target);
  LayoutRowId MoveRowTree(LayoutRowId row, LayoutRowId target);
  // The drop of a drag: TRUE when rows moved. The selected rows directly
  // under the root are moved after `target` in list order; `caret` gets
  // the last new row (or the first row under the root when nothing moved).
  BOOL Drop(LayoutRowId dragged, LayoutRowId target, LayoutRowId& caret);

  // The auto-scroll divisor for the cursor at `y` against the client
  // area [top, bottom): 0 when the cursor lies inside the band, else the
  // number of ticks between two scrolled lines; `up` tells the direction.
  static int ScrollDivisor(int y, int top, int bottom, bool& up);

 private:
  CLayoutModel m_rows;
  LayoutRowId m_root = 0;
};
