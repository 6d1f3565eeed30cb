// The tree-list windows that show a layout model: the layout tree (eight
// columns) and the priority list (three). A view mirrors the model through
// its change notifications; list indexes and item handles stay here, the
// model knows nothing of them. A row is dragged with feedback on the view's
// 20 ms timer: the cursor tells whether the row under it takes the drop,
// the list scrolls near its top and bottom edges, and the row under the
// cursor is drop-highlighted. The priority list has a view of its own that
// moves the dragged files to their new place in the writing order.
#pragma once

#include <memory>
#include <unordered_map>

#include "layout/layout_model.h"
#include "layout/priority_list.h"
#include "ui/treelist.h"

class CLayoutView : public COXTreeCtrl, public ILayoutObserver {
 public:
  CLayoutView() = default;
  ~CLayoutView() override;

  // Shows `model` (its rows so far and every later change); null detaches.
  void Attach(CLayoutModel* model);
  CLayoutModel* Model() const { return m_model; }

  HTREEITEM ItemOf(LayoutRowId row) const;
  LayoutRowId RowOf(HTREEITEM item) const;
  // The row of the focused item, 0 when none.
  LayoutRowId CaretRow() const;

  // --- dragging a row ---
  // The view's own timer: its ticks drive the drag feedback.
  static constexpr UINT_PTR kDragTimer = 1;
  static constexpr UINT kDragTimerMs = 20;
  // The cursor shown over a row that refuses the drop (and outside the
  // window); 0 is the arrow. The move and copy cursors are loaded with it.
  static constexpr UINT kRefusedCursor = 7158;
  static constexpr UINT kMoveCursor = 7159;
  static constexpr UINT kCopyCursor = 7320;
  // The loaded cursor of an id (0: the arrow); null when the resources lack it.
  HCURSOR CursorHandle(UINT id) const;

  // Starts the timer (once the window exists).
  void StartDragTimer();
  // Starts a drag of the focused row; FALSE (nothing started) for no row, a
  // row without record, a structural, writer or cluster row, or an
  // imported audio track (kind 61).
  BOOL BeginRowDrag(POINT client);
  // One tick of the feedback with the cursor at a point of the client
  // area: the cursor shape when it moved, the scroll near the top and
  // bottom edges (one line every 6th tick), and the row under it as the
  // drop target.
  void DragTick(POINT client);
  // Ends a drag: the drop highlight goes, the capture is released.
  void EndRowDrag();
  BOOL IsDragging() const { return m_dragging; }
  LayoutRowId DragSource() const { return m_dragSource; }
  LayoutRowId DropTarget() const { return m_dropTarget; }
  UINT DragCursor() const { return m_dragCursor; }
  DWORD DragTicks() const { return m_dragTicks; }
  // The layout mode's drop rule for the dragged row onto `target`.
  BOOL DropAllowed(LayoutRowId target) const;
  // Enter and Escape of the tree (Escape ends a drag).
  BOOL PreTranslateMessage(MSG* msg) override;
  LRESULT WindowProc(UINT msg, WPARAM wp, LPARAM lp) override;

  void OnRowInserted(LayoutRowId row) override;
  void OnRowDeleting(LayoutRowId row) override;
  void OnRowChanged(LayoutRowId row, int column) override;

 protected:
  // Shows the cursor of `id` on the window when it is not shown already.
  void ShowDragCursor(UINT id);
  // Makes `row` the drop target with the drop highlight (0: none).
  void SetDropTarget(LayoutRowId row);

 private:
  void LoadCursors();
  void Show(LayoutRowId row);
  void Refresh(LayoutRowId row, int column);
  void Forget(LayoutRowId row);

  CLayoutModel* m_model = nullptr;

 protected:
  BOOL m_dragging = FALSE;
  LayoutRowId m_dragSource = 0, m_dropTarget = 0;
  POINT m_lastCursor{};
  DWORD m_dragTicks = 0;

 private:
  std::unique_ptr<CImageList> m_dragImage;
  UINT m_dragCursor = 0;
  UINT m_shownCursor = 0;
  bool m_cursorsLoaded = false;
  HCURSOR m_cursors[4] = {};
  std::unordered_map<LayoutRowId, HTREEITEM> m_items;
  std::unordered_map<HTREEITEM, LayoutRowId> m_rows;
};

// The priority list's window: every file of the layout once, in writing
// order. A dragged file (or the selected files) drops after the row under
// the cursor and takes its number plus one; the list scrolls while the
// cursor is held near or beyond its top or bottom edge, faster the farther
// out it is. The layout pane starts the drag from the list's begin-drag
// notification.
class CPriorityView : public CLayoutView {
 public:
  // Shows `list` (null detaches).
  void AttachList(CPriorityListModel* list);
  CPriorityListModel* List() const { return m_list; }

  // Pointer moved to a point of the client area during a drag: the row
  // under it becomes the drop target.
  void DragMove(POINT client);
  // One tick of the list's timer with the cursor at a point of the client
  // area (outside it too): the scroll near and beyond the edges.
  void ListTick(POINT client);
  // Button released: ends the drag and drops the rows. TRUE when rows moved.
  BOOL EndDrag();
  // Esc: ends the drag, nothing moves.
  void CancelDrag();

  BOOL PreTranslateMessage(MSG* msg) override;
  LRESULT WindowProc(UINT msg, WPARAM wp, LPARAM lp) override;

 private:
  CPriorityListModel* m_list = nullptr;
};

// Columns of the layout tree (headings 4504, 4461, 4462, 4463, 4464, 4465,
// 4467, 6041) and of the priority list (4504, 4464, 4465).
void AddLayoutTreeColumns(COXTreeCtrl& tree);
void AddPriorityListColumns(COXTreeCtrl& list);
