// Operations of the layout tree on its model: the rebuild of loaded
// records into rows, copying and merging rows and branches, the drop rule
// of a drag, clearing, locating the structural nodes, renaming a branch,
// sibling name tests, the selection list, the size column with its removal
// queue, and the limits of the in-place editors.
#pragma once

#include <functional>
#include <vector>

#include "layout/layout_names.h"
#include "layout/priority_list.h"

// Answers of a merge question (message-box codes; bit 0x80000000: apply to
// all later conflicts).
inline constexpr int kMergeYes = 6;
inline constexpr int kMergeNo = 7;
inline constexpr int kMergeCancel = 2;
inline constexpr int kMergeApplyAll = static_cast<int>(0x80000000u);

class CLayoutEditor {
 public:
  CLayoutEditor(CLayoutModel& model, CPriorityListModel* priorityList) : m_model(model), m_list(priorityList) {}

  // --- rebuild, copy, merge ---
  // Inserts one loaded record as a row (pre-order of the stored layout).
  // A record whose folder depth skips a level (no folder row above it) is
  // refused with a CArchiveException (the record stays the caller's). FALSE
  // for a ROOT record (the root exists) or a layout without a mode.
  BOOL InsertItemRow(FSItemInfo* record);
  LayoutRowId CopyItem(LayoutRowId source, LayoutRowId newParent, LayoutRowId after);
  // 0 when the user cancelled.
  LayoutRowId MergeItem(LayoutRowId source, LayoutRowId targetParent);
  // Copies the branch (variant 0 copy, 1 merge); 0 while walk-stop is set.
  // Iterative.
  LayoutRowId CopyItemTree(LayoutRowId source, LayoutRowId newParent, LayoutRowId after, int variant);
  // Whether a dragged row may be dropped onto a target row.
  BOOL DropAllowed(LayoutRowId dragged, LayoutRowId target) const;

  // --- editing operations ---
  void ClearAll();
  void LocateLayoutNodes();
  void PrefixItemNames(LayoutRowId row, const CString& prefix, BOOL apply);
  BOOL HasChildWithAltName(LayoutRowId row, const CString& name, BOOL caseSensitive) const;
  void CollectSelectedItems(LayoutRowId row, DWORD& count);
  int UpdateItemSizeColumn(LayoutRowId row, BOOL queue);
  void DeletePendingRows();
  // The name editor's text limit for a row: 32 for the volume name of a
  // ROOT or data track row, 64 or 100 (long names allowed) for files and
  // folders, 0 (none) otherwise.
  int NameEditLimit(LayoutRowId row) const;
  // The text the name editor starts with (a volume name: the part before
  // the first ",").
  CString NameEditText(LayoutRowId row) const;

  SLayoutNameMode mode;
  // The settings' "Confirmations" word: bit 0x80 asks for folders, 0x200
  // for files.
  DWORD confirmations = 0;
  // Asks a merge question (message 4405 folder, 4402 file, with the name);
  // answers a message-box code. None: yes.
  std::function<int(UINT message, const CString& name)> ask;
  std::vector<LayoutRowId> removalQueue;
  std::vector<LayoutRowId> selection;
  LayoutRowId sessionNode = 0, dataNode = 0, secondSession = 0, secondDataNode = 0;
  // Rebuild: the last folder row inserted at each folder depth (grows).
  std::vector<LayoutRowId> depthRows;

 private:
  FSItemInfo* CopyRecord(const FSItemInfo* source, BOOL generated, BOOL withDiscAddress, BOOL withBuffer);
  void FillDataColumns(LayoutRowId row, const FSItemInfo* rec, const LONG* priority = nullptr);
  // The same with the source column's text given.
  void FillDataColumns(LayoutRowId row, const FSItemInfo* rec, const LONG* priority, CString source);
  void AddPriorityRow(FSItemInfo* rec, const CString& sourceText);
  CLayoutModel& m_model;
  CPriorityListModel* m_list;
  bool m_applyAll = false;
};
