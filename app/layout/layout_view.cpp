/*
 * Keeps a tree-list window in step with a layout model. Attach registers the view as an observer
 * and shows the rows already there; after that, inserted, changed and deleted rows arrive through
 * the OnRow methods. Two maps link row ids and item handles in both directions, and Show and
 * Forget must update them together. Without a window, Show does nothing, so the window has to
 * exist before Attach.
 */
#include "layout/layout_view.h"

#include <vector>

CLayoutView::~CLayoutView() {
  // Unregisters the view so that the model does not notify a destroyed object; the model must
  // still be alive at this point.
  if (m_model != nullptr) m_model->RemoveObserver(this);
}

void CLayoutView::Attach(CLayoutModel* model) {
  if (m_model != nullptr) m_model->RemoveObserver(this);
  m_model = model;
  m_items.clear();
  m_rows.clear();
  if (GetSafeHwnd() != nullptr) DeleteAllItems();
  if (m_model == nullptr) return;
  m_model->AddObserver(this);
  // Parents have to come before their children here, since Show ignores a row whose parent has no
  // item.
  for (LayoutRowId r = m_model->FirstChild(0); r != 0; r = m_model->NextInOrder(r)) Show(r);
}

HTREEITEM CLayoutView::ItemOf(LayoutRowId row) const {
  auto it = m_items.find(row);
  return it == m_items.end() ? nullptr : it->second;
}

LayoutRowId CLayoutView::RowOf(HTREEITEM item) const {
  auto it = m_rows.find(item);
  return it == m_rows.end() ? 0 : it->second;
}

LayoutRowId CLayoutView::CaretRow() const { return RowOf(GetSelectedItem()); }

void CLayoutView::Show(LayoutRowId row) {
  if (GetSafeHwnd() == nullptr || m_items.count(row) != 0) return;
  const LayoutRowId parent = m_model->Parent(row);
  HTREEITEM parentItem = parent == 0 ? TVI_ROOT : ItemOf(parent);
  if (parentItem == nullptr) return;
  const LayoutRowId prev = m_model->PrevSibling(row);
  HTREEITEM after = prev == 0 ? TVI_FIRST : ItemOf(prev);
  // When the previous sibling is not shown, the row is placed last under its parent.
  if (after == nullptr) after = TVI_LAST;
  HTREEITEM item = InsertItem(m_model->Text(row, 0), m_model->Image(row), m_model->SelectedImage(row), parentItem,
                              after);
  if (item == nullptr) return;
  m_items[row] = item;
  m_rows[item] = row;
  Refresh(row, -2);
}

// A negative column refreshes the cells and the row's image and state; otherwise only the given
// cell is written.
void CLayoutView::Refresh(LayoutRowId row, int column) {
  HTREEITEM item = ItemOf(row);
  if (item == nullptr) return;
  const int columns = GetColumnCount();
  for (int c = 0; c < columns && c < kLayoutColumns; ++c) {
    if (column >= 0 && column != c) continue;
    SetItemText(item, m_model->Text(row, c), c);
    SetEditMode(item, m_model->EditMode(row, c) != 0 ? OXET_NOEDIT : OXET_EDIT, c);
    const COLORREF colour = m_model->TextColor(row, c);
    // The value 0xFFFFFFFF stands for no colour from the model, and the item's colour is then left
    // untouched.
    if (colour != 0xFFFFFFFFu) SetItemColor(item, colour, c);
    if (c > 0 && m_model->CellImage(row, c) >= 0) SetItemImage(item, m_model->CellImage(row, c), m_model->CellImage(row, c), c);
  }
  if (column < 0) {
    SetItemImage(item, m_model->Image(row), m_model->SelectedImage(row), 0);
    const UINT state = m_model->State(row);
    SetItemState(item, state & (kRowSelected | kRowDropHilited), kRowSelected | kRowDropHilited);
    DisableItem(item, (state & kRowDisabled) != 0);
    if (state & kRowExpanded) Expand(item, TVE_EXPAND);
  }
}

// Walks the subtree through the model's child links, so it has to run before the model removes the
// row.
void CLayoutView::Forget(LayoutRowId row) {
  std::vector<LayoutRowId> pending{row};
  while (!pending.empty()) {
    LayoutRowId r = pending.back();
    pending.pop_back();
    auto it = m_items.find(r);
    if (it != m_items.end()) {
      m_rows.erase(it->second);
      m_items.erase(it);
    }
    for (LayoutRowId c = m_model->FirstChild(r); c != 0; c = m_model->NextSibling(c)) pending.push_back(c);
  }
}

void CLayoutView::OnRowInserted(LayoutRowId row) { Show(row); }

void CLayoutView::OnRowDeleting(LayoutRowId row) {
  // Read before Forget, which removes the row's entry from the map.
  HTREEITEM item = ItemOf(row);
  Forget(row);
  if (item != nullptr) DeleteItem(item);
}

void CLayoutView::OnRowChanged(LayoutRowId row, int column) { Refresh(row, column); }

namespace {

void AddColumns(COXTreeCtrl& tree, std::initializer_list<std::pair<UINT, int>> columns) {
  // Columns are numbered from 0 in list order, matching the column numbers Refresh passes to the
  // model.
  int index = 0;
  for (const auto& [heading, width] : columns) {
    CString text;
    text.LoadString(heading);
    tree.InsertColumn(index++, text, LVCFMT_LEFT, width);
  }
}

}  // namespace

void AddLayoutTreeColumns(COXTreeCtrl& tree) {
  AddColumns(tree, {{4504, 340}, {4461, 70}, {4462, 130}, {4463, 60}, {4464, 50}, {4465, 200}, {4467, 50}, {6041, 50}});
}

void AddPriorityListColumns(COXTreeCtrl& list) { AddColumns(list, {{4504, 340}, {4464, 50}, {4465, 300}}); }
