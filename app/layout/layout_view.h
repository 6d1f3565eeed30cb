// The tree-list windows that show a layout model: the layout tree (eight
// columns) and the priority list (three). A view mirrors the model through
// its change notifications; list indexes and item handles stay here, the
// model knows nothing of them. A row is dragged with feedback on the view's
// 20 ms timer: the cursor tells whether the row under it takes the drop,
// the list scrolls near its top and bottom edges, and the row under the
// cursor is drop-highlighted.
#pragma once

#include <memory>
#include <unordered_map>

#include "layout/layout_model.h"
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
  // window); 0 is the arrow.
  static constexpr UINT kRefusedCursor = 7158;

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

 private:
  void Show(LayoutRowId row);
  void Refresh(LayoutRowId row, int column);
  void Forget(LayoutRowId row);

  CLayoutModel* m_model = nullptr;
  BOOL m_dragging = FALSE;
  LayoutRowId m_dragSource = 0, m_dropTarget = 0;
  std::unique_ptr<CImageList> m_dragImage;
  POINT m_lastCursor{};
  UINT m_dragCursor = 0;
  DWORD m_dragTicks = 0;
  std::unordered_map<LayoutRowId, HTREEITEM> m_items;
  std::unordered_map<HTREEITEM, LayoutRowId> m_rows;
};

// Columns of the layout tree (headings 4504, 4461, 4462, 4463, 4464, 4465,
// 4467, 6041) and of the priority list (4504, 4464, 4465).
void AddLayoutTreeColumns(COXTreeCtrl& tree);
void AddPriorityListColumns(COXTreeCtrl& list);
