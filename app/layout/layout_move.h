// Moving and copying rows inside the layout: one row onto another
// (MoveItem, with its refusals), and the walk over a multiple selection
// (MoveSelectedItems), which takes a snapshot of the selected rows first so
// that the rows it moves or deletes never change what it walks.
#pragma once

#include <functional>
#include <vector>

#include "layout/layout_add.h"
#include "layout/layout_edit.h"

// Why MoveItem refused (0: the row was moved or copied).
namespace MoveRefusal {
inline constexpr int kNone = 0;
inline constexpr int kNoRows = 1;            // a row missing, the same row, a target without record, or a
                                             // target inside the source's own subtree
inline constexpr int kStructuralSource = 2;  // disc, session or data-track row; an unread imported track
inline constexpr int kImportedTarget = 3;
inline constexpr int kOwnParent = 4;
inline constexpr int kDataOntoNonFolder = 5;
inline constexpr int kTrackOntoDisc = 6;
inline constexpr int kOntoFile = 7;
inline constexpr int kDataOntoTrack = 8;
inline constexpr int kTwoSessionTarget = 9;
inline constexpr int kNotMovable = 10;  // a source this layout cannot move (imported rows, tracks to data)
}  // namespace MoveRefusal

class CLayoutMover {
 public:
  CLayoutMover(CLayoutModel& model, CLayoutEditor& editor, CLayoutAdder& adder)
      : m_model(model), m_editor(editor), m_adder(adder) {}

  ILayoutHost* host = nullptr;
  // Whether Ctrl is held now.
  std::function<BOOL()> ctrlHeld;
  // 0 after a cut or at the start of a mouse drag, 1 after a copy in the
  // tree, 53 / 55 after a copy in the explorer panes.
  DWORD clipSource = 0;
  BOOL cutFlag = FALSE;
  // Set at the end of a drop; a re-added row is removed from its old place
  // only while it (or the cut flag) is set.
  BOOL dropped = TRUE;
  // Ctrl was held when the drop began.
  BOOL copyAtDrop = FALSE;

  // Moves or copies `source` onto `target`; 0, or the refusal (the caller
  // beeps and restores the tree).
  int MoveItem(LayoutRowId source, LayoutRowId target);
  // The selected rows (a snapshot, in tree order, taken before anything
  // changes; rows below a selected row go with it): in delete mode each is
  // handed to the pane's DeleteItem, otherwise moved onto `dropTarget`.
  // Structural rows are only deselected.
  void MoveSelectedItems(BOOL deleteMode, LayoutRowId dropTarget);

  // --- keys and the layout's clipboard ---
  // Command codes of the menu senders: 50 cut, 51 copy, 52 paste, 53 copy
  // in the right explorer pane, 55 copy in the left one.
  static constexpr UINT kCodeCut = 50, kCodeCopy = 51, kCodePaste = 52, kCodeRightPane = 53, kCodeLeftPane = 55;
  // A key of the tree (Esc, Left, Right, Delete, C, V, X, F2) with the
  // focused row; TRUE when it was handled or swallowed, FALSE when it goes
  // on to the default handling.
  BOOL OnKeyDown(UINT key, UINT code, LayoutRowId focused);
  std::vector<LayoutRowId> clipRows;
  std::vector<CString> clipPaths;
  // The paths selected in an explorer pane (code 53 right, 55 left).
  std::function<std::vector<CString>(UINT code)> explorerPaths;
  // Starts the name editor of a row.
  std::function<void(LayoutRowId)> startRename;
  // The destination rows' open-session row goes before the layout gets its
  // first structure, and comes back after it.
  std::function<void()> dropOpenSession, addNextSession;

  // The file-system path a row stands for.
  CString SourcePathOf(LayoutRowId row) const;
  // The file of a track row as a data file of the data session `session`
  // (its data track); the track row goes unless Ctrl is held.
  int AddTrackAsDataFile(LayoutRowId source, LayoutRowId session);

 private:
  BOOL CopyAtDrop() const { return copyAtDrop || clipSource == 1; }
  void DeleteSource(LayoutRowId row);
  int MoveTrack(LayoutRowId source, LayoutRowId target);
  // An imported row dropped on a layout without structure: a data layout
  // made for it.
  int MoveIntoEmptyLayout(LayoutRowId source);
  void Copy(UINT code);
  void Paste(LayoutRowId focused);

  CLayoutModel& m_model;
  CLayoutEditor& m_editor;
  CLayoutAdder& m_adder;
};
