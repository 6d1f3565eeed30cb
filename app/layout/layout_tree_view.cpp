/*
 * Mirrors a layout model in a tree-list window and gives feedback while a row is dragged. Model
 * notifications end in Show, Refresh and Forget, which keep two maps, row to item and item to row,
 * in step; the drag code needs them to turn a hit-tested item back into a row. BeginRowDrag opens
 * a drag, WindowProc feeds it timer ticks, and EndRowDrag undoes capture, image, highlight and
 * cursor. CPriorityView shares that state but also follows mouse messages, and its EndDrag hands
 * the drop to the list model. Rows already in the model are shown only if the window exists before
 * Attach.
 */
#include "layout/layout_tree_view.h"

#include <vector>

#include "layout/layout_edit.h"
#include "ui/capture.h"
#include "ui/editinput.h"
#include "ui/gdi.h"

CLayoutView::~CLayoutView() {
  // The model is reached through a plain pointer, so it must outlive the view or be detached first
  // with Attach(nullptr).
  if (m_model != nullptr) m_model->RemoveObserver(this);
}

void CLayoutView::Attach(CLayoutModel* model) {
  // Drag source and drop target are row ids of the old model, so the drag ends before the model is
  // exchanged.
  EndRowDrag();
  if (m_model != nullptr) m_model->RemoveObserver(this);
  m_model = model;
  m_items.clear();
  m_rows.clear();
  if (GetSafeHwnd() != nullptr) DeleteAllItems();
  if (m_model == nullptr) return;
  m_model->AddObserver(this);
  StartDragTimer();
  // Show skips a row whose parent has no item, so this walk relies on parents coming before their
  // children.
  for (LayoutRowId r = m_model->FirstChild(0); r != 0; r = m_model->NextInOrder(r)) Show(r);
}

HTREEITEM CLayoutView::ItemOf(LayoutRowId row) const {
  auto it = m_items.find(row);
  return it == m_items.end() ? nullptr : it->second;
}

LayoutRowId CLayoutView::RowOf(HTREEITEM item) const {
  // A selection or hit test that finds nothing gives null, which Show never stores as a key, so
  // the answer is 0.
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
  // A previous sibling without an item cannot serve as the anchor, so the row goes to the end of
  // its parent's children.
  if (after == nullptr) after = TVI_LAST;
  HTREEITEM item = InsertItem(m_model->Text(row, 0), m_model->Image(row), m_model->SelectedImage(row), parentItem,
                              after);
  if (item == nullptr) return;
  // Both maps must be filled before Refresh, which looks the item up through ItemOf and returns at
  // once when there is none.
  m_items[row] = item;
  m_rows[item] = row;
  Refresh(row, -2);
}

// A column of 0 or more rewrites that cell alone; a negative one, such as the -2 from Show,
// rewrites the cells and also the row's image, selection, disabled state and expansion.
void CLayoutView::Refresh(LayoutRowId row, int column) {
  HTREEITEM item = ItemOf(row);
  if (item == nullptr) return;
  const int columns = GetColumnCount();
  for (int c = 0; c < columns && c < kLayoutColumns; ++c) {
    if (column >= 0 && column != c) continue;
    SetItemText(item, m_model->Text(row, c), c);
    // The model's flag works as a lock: a nonzero EditMode makes the cell read-only.
    SetEditMode(item, m_model->EditMode(row, c) != 0 ? OXET_NOEDIT : OXET_EDIT, c);
    const COLORREF colour = m_model->TextColor(row, c);
    if (colour != 0xFFFFFFFFu) SetItemColor(item, colour, c);
    if (c > 0 && m_model->CellImage(row, c) >= 0)
      SetItemImage(item, m_model->CellImage(row, c), m_model->CellImage(row, c), c);
  }
  if (column < 0) {
    SetItemImage(item, m_model->Image(row), m_model->SelectedImage(row), 0);
    const UINT state = m_model->State(row);
    // The mask names both bits, so a bit that is clear in the model is also cleared in the window.
    SetItemState(item, state & (kRowSelected | kRowDropHilited), kRowSelected | kRowDropHilited);
    DisableItem(item, (state & kRowDisabled) != 0);
    if (state & kRowExpanded) Expand(item, TVE_EXPAND);
  }
}

// Drops the map entries of a row and its descendants, using a stack instead of recursion. The
// descendants are read from the model, so this must run while the row is still linked there.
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
  if (m_dragging && (m_dragSource == row || m_model->IsBelow(m_dragSource, row))) EndRowDrag();
  if (m_dropTarget == row || m_model->IsBelow(m_dropTarget, row)) m_dropTarget = 0;
  // The handle is fetched first because Forget erases the entry that ItemOf reads.
  HTREEITEM item = ItemOf(row);
  Forget(row);
  if (item != nullptr) DeleteItem(item);
}

void CLayoutView::OnRowChanged(LayoutRowId row, int column) { Refresh(row, column); }

void CLayoutView::StartDragTimer() {
  if (GetSafeHwnd() == nullptr) return;
  LoadCursors();
  // Setting a timer with the same id on the same window replaces the running one, so repeated
  // Attach calls do not pile up timers.
  SetTimer(kDragTimer, kDragTimerMs);
}

void CLayoutView::LoadCursors() {
  if (m_cursorsLoaded) return;
  // Set before loading, so a cursor that fails to load is not tried again on later calls.
  m_cursorsLoaded = true;
  // A cursor missing from the resources leaves the window's own cursor.
  m_cursors[0] = nullptr;
  m_cursors[1] = qelui::LoadCursorResource(kRefusedCursor);
  m_cursors[2] = qelui::LoadCursorResource(kCopyCursor);
  m_cursors[3] = qelui::LoadCursorResource(kMoveCursor);
}

HCURSOR CLayoutView::CursorHandle(UINT id) const {
  switch (id) {
    case kRefusedCursor: return m_cursors[1];
    case kCopyCursor: return m_cursors[2];
    case kMoveCursor: return m_cursors[3];
    default: return m_cursors[0];
  }
}

void CLayoutView::ShowDragCursor(UINT id) {
  // DragTick asks for a cursor on each tick; the remembered id keeps an unchanged one from being
  // set again.
  if (id == m_shownCursor || GetSafeHwnd() == nullptr) return;
  m_shownCursor = id;
  qelui::SetWindowCursor(GetSafeHwnd(), CursorHandle(id));
}

void CLayoutView::SetDropTarget(LayoutRowId row) {
  if (row == m_dropTarget) return;
  m_dropTarget = row;
  SelectDropTarget(row != 0 ? ItemOf(row) : nullptr);
}

BOOL CLayoutView::BeginRowDrag(POINT client) {
  if (m_model == nullptr) return FALSE;
  const LayoutRowId row = CaretRow();
  const FSItemInfo* rec = m_model->Record(row);
  if (rec == nullptr) return FALSE;
  for (const char* tag : {FSNodeTag::kRoot, FSNodeTag::kSession, FSNodeTag::kTrackData, FSNodeTag::kTrackAudio,
                          FSNodeTag::kCluster, FSNodeTag::kWriter}) {
    if (rec->NameField == tag) return FALSE;
  }
  if (rec->Kind == FSItemKind::kImportedAudioTrack) return FALSE;
  SelectDropTarget(nullptr);
  m_dropTarget = 0;
  // CreateDragImage hands over a new image list that the caller must delete, hence the owning
  // pointer. Nothing has been started yet, so a failure can simply return.
  m_dragImage.reset(CreateDragImage(ItemOf(row)));
  if (m_dragImage == nullptr) return FALSE;
  m_dragging = TRUE;
  m_dragSource = row;
  m_dragTicks = 0;
  m_lastCursor = client;
  m_dragCursor = 0;
  // The negative hotspot places the image 15 pixels to the right of and below the cursor.
  m_dragImage->BeginDrag(0, POINT{-15, -15});
  CImageList::DragEnter(this, client);
  // With the capture, mouse messages keep coming to this window when the cursor leaves it.
  SetCapture();
  return TRUE;
}

// The rule is asked about the focused row, the same row BeginRowDrag took as its source.
BOOL CLayoutView::DropAllowed(LayoutRowId target) const {
  if (m_model == nullptr) return FALSE;
  CLayoutEditor rule(*m_model, nullptr);
  return rule.DropAllowed(CaretRow(), target);
}

void CLayoutView::DragTick(POINT client) {
  if (!m_dragging || m_model == nullptr) return;
  // The destructor applies m_dragCursor on whichever return leaves the function, so the early
  // exits below need no call of their own.
  struct Show {
    CLayoutView* view;
    ~Show() { view->ShowDragCursor(view->m_dragCursor); }
  } show{this};
  RECT area{};
  GetClientRect(&area);
  const bool moved = client.x != m_lastCursor.x || client.y != m_lastCursor.y;
  m_lastCursor = client;
  ++m_dragTicks;
  CImageList::DragMove(client);
  // Only the horizontal position is tested, so a cursor above or below the window still scrolls
  // the list.
  if (client.x > area.left && client.x < area.right) {
    // The drag image is hidden while the rows beneath it scroll and change highlight; repainting
    // under a visible image would leave traces.
    CImageList::DragShowNolock(FALSE);
    const int height = area.bottom - area.top;
    // Every sixth 20 ms tick scrolls, about one line per 120 ms. The half-height tests keep the
    // two 30-pixel zones apart in a low window: with a height of 40, y = 19 scrolls up and y = 20
    // scrolls down.
    if (m_dragTicks % 6 == 0) {
      if (client.y - area.top < 30 && client.y - area.top < height / 2) {
        SendMessage(WM_VSCROLL, SB_LINEUP);
      } else if (area.bottom - client.y < 30 && area.bottom - client.y <= height / 2) {
        SendMessage(WM_VSCROLL, SB_LINEDOWN);
      }
    }
    SetDropTarget(RowOf(HitTest(client)));
    CImageList::DragShowNolock(TRUE);
  }
  // The cursor follows the row now under it (decided after the hit test,
  // so a cursor that stops on a row shows that row's answer).
  if (!moved) return;
  m_dragCursor = 0;
  const FSItemInfo* focused = m_model->Record(CaretRow());
  const bool fixedRow = focused != nullptr &&
                        (focused->NameField == FSNodeTag::kCluster || focused->NameField == FSNodeTag::kWriter ||
                         focused->NameField == FSNodeTag::kSession || focused->NameField == FSNodeTag::kTrackAudio ||
                         (focused->NameField == FSNodeTag::kTrackData && focused->IsGenerated()));
  if (!IsWindowEnabled() || fixedRow) return;
  const bool inside = client.x >= area.left && client.x < area.right && client.y >= area.top && client.y < area.bottom;
  // Inside the window but over no row, the cursor stays the arrow set above.
  if (!inside) m_dragCursor = kRefusedCursor;
  else if (m_dropTarget != 0) m_dragCursor = DropAllowed(m_dropTarget) ? 0 : kRefusedCursor;
}

void CLayoutView::EndRowDrag() {
  // Makes the call harmless without a drag, which Attach and the Escape key rely on.
  if (!m_dragging) return;
  m_dragging = FALSE;
  CImageList::DragLeave(this);
  // The system's drag is closed before the image list it was started from is destroyed.
  CImageList::EndDrag();
  m_dragImage.reset();
  if (CWnd::GetCapture() == this) ::ReleaseCapture();
  SelectDropTarget(nullptr);
  m_dropTarget = 0;
  m_dragCursor = 0;
  ShowDragCursor(0);
}

BOOL CLayoutView::PreTranslateMessage(MSG* msg) {
  if (msg->message == WM_KEYDOWN && IsWindowEnabled()) {
    const bool editing = GetEditControl() != nullptr;
    if (!editing && msg->wParam == VK_RETURN) return TRUE;
    // Escape is swallowed even when no drag is running; with a cell editor open, both keys go on
    // to the base class.
    if (!editing && msg->wParam == VK_ESCAPE) {
      EndRowDrag();
      return TRUE;
    }
  }
  return COXTreeCtrl::PreTranslateMessage(msg);
}

LRESULT CLayoutView::WindowProc(UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_TIMER && wp == kDragTimer) {
    if (m_dragging) {
      POINT at{};
      ::GetCursorPos(&at);
      ScreenToClient(&at);
      DragTick(at);
    }
    return 0;
  }
  if (msg == WM_VSCROLL && (LOWORD(wp) == SB_LINEUP || LOWORD(wp) == SB_LINEDOWN)) {
    // One row up or down.
    const int top = GetTopIndex();
    // With top row 10 and 8 rows per page, rows 10 to 17 are visible: line down reveals row 18,
    // line up row 9.
    HTREEITEM next = GetItemFromIndex(LOWORD(wp) == SB_LINEUP ? top - 1 : top + GetCountPerPage());
    if (next != nullptr) EnsureVisible(next);
    return 0;
  }
  return COXTreeCtrl::WindowProc(msg, wp, lp);
}

void CPriorityView::AttachList(CPriorityListModel* list) {
  m_list = list;
  Attach(list != nullptr ? &list->Rows() : nullptr);
}

void CPriorityView::DragMove(POINT client) {
  if (!m_dragging) return;
  CImageList::DragMove(client);
  const LayoutRowId under = RowOf(HitTest(client));
  // Over empty space the last target is kept, unlike in DragTick, where it is cleared.
  if (under == 0) return;
  CImageList::DragShowNolock(FALSE);
  SetDropTarget(under);
  CImageList::DragShowNolock(TRUE);
}

void CPriorityView::ListTick(POINT client) {
  if (!m_dragging) return;
  ++m_dragTicks;
  CImageList::DragMove(client);
  RECT area{};
  GetClientRect(&area);
  bool up = false;
  const int divisor = CPriorityListModel::ScrollDivisor(client.y, area.top, area.bottom, up);
  // A divisor of 0 means no scrolling; a divisor of 3 scrolls on every third tick, so smaller
  // values scroll faster.
  if (divisor == 0 || m_dragTicks % static_cast<DWORD>(divisor) != 0) return;
  CImageList::DragShowNolock(FALSE);
  SendMessage(WM_VSCROLL, up ? SB_LINEUP : SB_LINEDOWN);
  SetDropTarget(RowOf(HitTest(client)));
  CImageList::DragShowNolock(TRUE);
}

BOOL CPriorityView::EndDrag() {
  if (!m_dragging) return FALSE;
  // Copied first because EndRowDrag sets the drop target to 0.
  const LayoutRowId dragged = m_dragSource, target = m_dropTarget;
  EndRowDrag();
  if (m_list == nullptr || target == 0) return FALSE;
  // The rows selected in the window are the ones that move.
  CLayoutModel& rows = m_list->Rows();
  // The selection lives in the window, so it is copied to the model's rows before Drop is called.
  for (LayoutRowId r = rows.FirstChild(m_list->Root()); r != 0; r = rows.NextSibling(r)) {
    const bool selected = GetItemState(ItemOf(r), TVIS_SELECTED) & TVIS_SELECTED;
    rows.SetState(r, selected ? kRowSelected : 0, kRowSelected);
  }
  LayoutRowId caret = 0;
  const BOOL moved = m_list->Drop(dragged, target, caret);
  // The item is looked up only after the drop, when the maps reflect the changes the model has
  // reported.
  if (caret != 0) SelectItem(ItemOf(caret));
  return moved;
}

void CPriorityView::CancelDrag() { EndRowDrag(); }

BOOL CPriorityView::PreTranslateMessage(MSG* msg) {
  if (msg->message == WM_KEYDOWN) {
    const WPARAM key = msg->wParam;
    // Returning TRUE swallows the key. With an editor open this also covers any key pressed while
    // Ctrl is down, which is the high bit of GetKeyState.
    if (GetEditControl() != nullptr) {
      // An open cell editor keeps the keys that would end or delete it.
      if (key == VK_RETURN || key == VK_DELETE || key == VK_ESCAPE || (GetKeyState(VK_CONTROL) & 0x8000)) return TRUE;
    } else if (key == VK_ESCAPE || key == VK_RETURN) {
      if (key == VK_ESCAPE && m_dragging) CancelDrag();
      return TRUE;
    }
  }
  return COXTreeCtrl::PreTranslateMessage(msg);
}

LRESULT CPriorityView::WindowProc(UINT msg, WPARAM wp, LPARAM lp) {
  // Caught before the base class sees it, so a tick runs ListTick and not DragTick.
  if (msg == WM_TIMER && wp == kDragTimer) {
    if (m_dragging) {
      POINT at{};
      ::GetCursorPos(&at);
      ScreenToClient(&at);
      ListTick(at);
    }
    return 0;
  }
  if (m_dragging && msg == WM_MOUSEMOVE) {
    // Under capture the coordinates can be negative, so each word is read as signed: 0xFFF6 is
    // -10, not 65526.
    DragMove(POINT{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))});
    return 0;
  }
  if (m_dragging && (msg == WM_LBUTTONUP || msg == WM_RBUTTONUP)) {
    EndDrag();
    if (msg == WM_LBUTTONUP) SelectDropTarget(nullptr);
    return 0;
  }
  return CLayoutView::WindowProc(msg, wp, lp);
}

namespace {

// A column's index is its place in the list, and Refresh uses that index to ask the model for
// text. Heading 4464 is therefore column 4 of the layout tree but column 1 of the priority list.
void AddColumns(COXTreeCtrl& tree, std::initializer_list<std::pair<UINT, int>> columns) {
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
