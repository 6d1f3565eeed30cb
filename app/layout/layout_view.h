// The tree-list windows that show a layout model: the layout tree (eight
// columns) and the priority list (three). A view mirrors the model through
// its change notifications; list indexes and item handles stay here, the
// model knows nothing of them.
#pragma once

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

  void OnRowInserted(LayoutRowId row) override;
  void OnRowDeleting(LayoutRowId row) override;
  void OnRowChanged(LayoutRowId row, int column) override;

 private:
  void Show(LayoutRowId row);
  void Refresh(LayoutRowId row, int column);
  void Forget(LayoutRowId row);

  CLayoutModel* m_model = nullptr;
  std::unordered_map<LayoutRowId, HTREEITEM> m_items;
  std::unordered_map<HTREEITEM, LayoutRowId> m_rows;
};

// Columns of the layout tree (headings 4504, 4461, 4462, 4463, 4464, 4465,
// 4467, 6041) and of the priority list (4504, 4464, 4465).
void AddLayoutTreeColumns(COXTreeCtrl& tree);
void AddPriorityListColumns(COXTreeCtrl& list);
