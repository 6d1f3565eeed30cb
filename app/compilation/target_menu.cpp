// The target tree's context menu and the row commands behind it (rename,
// length, a new index), and the source tree's copy and open commands with
// the paste into the target tree.
#include <cstdio>
#include <functional>

#include "compilation/compilation_page.h"
#include "compilation/page_commands.h"
#include "compilation/row_rules.h"
#include "compilation/track_tree.h"
#include "shell/mivo_doc.h"
#include "ui/menu.h"
#include "ui/rcscript.h"

namespace compilation {

namespace {

std::string Text(UINT id) { return qelui::RcString(id); }

constexpr UINT kTextTooManyIndexes = 6581, kTextNewIndex = 6053, kTextEventSource = 6076, kTextTime = 6512;
// The colour of an index row's times.
constexpr COLORREF kIndexColour = 0x7F00;

// Walks the tree depth first, parents before their children, so the result comes in display order.
// A null parent stands for the top level; the std::function is there because a lambda can't call
// itself by name.
std::vector<HTREEITEM> SelectedRows(COXTreeCtrl& tree) {
  std::vector<HTREEITEM> out;
  std::function<void(HTREEITEM)> walk = [&](HTREEITEM parent) {
    for (HTREEITEM i = parent ? tree.GetChildItem(parent) : tree.GetRootItem(); i; i = tree.GetNextSiblingItem(i)) {
      if (tree.GetItemState(i, TVIS_SELECTED) & TVIS_SELECTED) out.push_back(i);
      walk(i);
    }
  };
  walk(nullptr);
  return out;
}

}  // namespace

void CDoc6SD::OnTargetContextMenu(POINT screen) {
  if (!m_targetTree.GetSafeHwnd()) return;
  const std::vector<HTREEITEM> selected = SelectedRows(m_targetTree);
  // The row's reference is looked up for a single selection alone. With no row or several,
  // TargetMenu gets the count and a null reference.
  const LayoutItemRef* ref = selected.size() == 1 ? RowRef(selected[0]) : nullptr;
  const MenuState m = TargetMenu(static_cast<int>(selected.size()), ref);
  if (!m.shown) return;
  CMenu menu;
  menu.CreatePopupMenu();
  // An item that doesn't apply is greyed, not left out, so the items keep their places whatever
  // row is selected.
  auto item = [&](UINT id, UINT text, bool on) {
    menu.AppendMenu(MF_STRING | (on ? MF_ENABLED : MF_GRAYED), id, Text(text).c_str());
  };
  item(kCmdLoadTargetPreview, 6036, m.preview);
  menu.AppendMenu(MF_SEPARATOR);
  item(kCmdMenuDelete, 4453, m.remove);
  item(kCmdRenameRow, 4454, m.rename);
  menu.AppendMenu(MF_SEPARATOR);
  item(kCmdEditLength, 6630, m.length);
  item(kCmdAddIndex, 6037, m.index);
  item(kCmdRowProperties, 4459, m.properties);
  // The chosen command reaches this window as an ordinary command message, so nothing is read from
  // the call here.
  menu.TrackPopupMenu(TPM_LEFTALIGN | TPM_RIGHTBUTTON, screen.x, screen.y, this);
}

void CDoc6SD::RenameSelected() {
  if (!m_targetTree.GetSafeHwnd()) return;
  m_targetTree.SetFocus();
  HTREEITEM row = m_targetTree.GetSelectedItem();
  if (row && RowRef(row)) m_targetTree.EditCell(row, kColName);
}

void CDoc6SD::EditSelectedLength() {
  if (!m_targetTree.GetSafeHwnd()) return;
  HTREEITEM row = m_targetTree.GetSelectedItem();
  const LayoutItemRef* ref = row ? RowRef(row) : nullptr;
  // Track and index rows alone get the length editor. AddIndexRow relies on this, as its new row
  // already has an index reference when it calls here.
  if (!ref || (ref->kind != kRowTrack && ref->kind != kRowIndex)) return;
  m_targetTree.SetFocus();
  m_targetTree.EditCell(row, kColLength);
}

void CDoc6SD::AddIndexRow() {
  if (!m_targetTree.GetSafeHwnd()) return;
  HTREEITEM row = m_targetTree.GetSelectedItem();
  const LayoutItemRef* found = row ? RowRef(row) : nullptr;
  if (!found || (found->kind != kRowTrack && found->kind != kRowIndex)) return;
  // A copy, not the pointer: m_refs grows further down, and a pointer into a vector doesn't
  // survive its reallocation.
  const LayoutItemRef ref = *found;
  // An index row adds beside itself, under its track.
  HTREEITEM trackRow = ref.kind == kRowIndex ? m_targetTree.GetParentItem(row) : row;
  if (!trackRow || ref.Target() >= m_targets.TargetCount()) return;
  // A file target's row is its one track.
  const bool top = m_targetTree.GetParentItem(trackRow) == nullptr;
  // For a row at the top level the session and track come from its position, not from the
  // reference: both are 0.
  const DWORD s = top ? 0 : ref.Session(), t = top ? 0 : ref.Track();
  const CCdxTOC& toc = m_targets.Toc(ref.Target());
  // The tree row may name a session or track that the TOC doesn't hold, so both numbers are
  // checked before anything is fetched with them.
  if (s >= toc.SessionTot() || t >= toc.SessionGet(s).TrackTot()) return;
  const CCdxTrack& track = toc.SessionGet(s).TrackGet(t);
  // At the limit no row is added. The refusal goes to the document's log and to the page's event
  // callback, each if present.
  if (track.IndexTot() >= kRowMaxIndexes) {
    if (m_doc && m_doc->m_log)
      m_doc->m_log->Event(Text(kTextEventSource).c_str(), 1, 3, kTextTooManyIndexes, kTextTooManyIndexes);
    if (m_onEvent) m_onEvent(ArrangeEvent{kTextTooManyIndexes, 1, {}});
    return;
  }
  // A row that stands for the index to come: it becomes one once the user
  // gives it a length.
  m_targetTree.Expand(trackRow, TVE_EXPAND);
  HTREEITEM added = m_targetTree.InsertItem(Text(kTextNewIndex).c_str(), 18, 18, trackRow, TVI_LAST);
  // The target number carries over from the selected row and the rest is set anew. The index
  // number is one past the last: a track with indexes 0 and 1 has a total of 2, so the new row
  // gets 2. The TOC itself isn't changed here.
  LayoutItemRef r = ref;
  r.kind = kRowIndex;
  r.SetSession(s);
  r.SetTrack(t);
  r.SetIndex(track.IndexTot());
  m_refs.push_back(r);
  // The item data is the reference's position plus one, as the size is read after the push. With 7
  // references before, the new one is element 7 and the row stores 8, so 0 is never stored here.
  m_targetTree.SetItemData(added, m_refs.size());
  const std::string format = Text(kTextTime);
  // The time format is a text resource of unknown length, so the buffer is sized from it with room
  // for the digits; snprintf cuts a longer result instead of overrunning.
  std::vector<char> zero(format.size() + 16);
  std::snprintf(zero.data(), zero.size(), format.c_str(), 0u, 0u, 0u, 0u);
  for (int column : {static_cast<int>(kColStart), static_cast<int>(kColLength)}) {
    m_targetTree.SetItemText(added, zero.data(), column);
    m_targetTree.SetItemColor(added, kIndexColour, column);
  }
  m_newIndexRow = added;
  // The row must be selected before the call below, since EditSelectedLength works on the tree's
  // selected row.
  m_targetTree.SelectItem(added);
  m_targetTree.EnsureVisible(added);
  // The length is typed at once.
  EditSelectedLength();
}

bool CDoc6SD::CopySourceSelection() {
  const std::vector<SelectedSource> rows = SelectedSources();
  SourceDrag drag;
  // A selection that can't be analysed leaves the earlier copy in m_copied as it was.
  if (!AnalyseSources(rows, &drag)) return false;
  // The rows keep copies of their discs: what the tree reads meanwhile
  // does not change what was copied.
  CopiedSources copied;
  copied.drag = drag;
  for (SelectedSource r : rows) {
    if (r.disc) {
      // Rows of one disc share one copy. Two tracks picked from the same disc give two rows but a
      // single entry in discs, found by comparing the original pointers of the rows already done.
      const CCdxTOC* same = nullptr;
      for (size_t i = 0; i < copied.rows.size(); ++i)
        if (rows[i].disc == r.disc) same = copied.rows[i].disc;
      if (!same) {
        // Each copy is a heap object of its own, so the row pointers stay valid when discs grows
        // and when the whole structure is moved into m_copied.
        copied.discs.push_back(std::make_unique<CCdxTOC>(*r.disc));
        same = copied.discs.back().get();
      }
      r.disc = same;
    }
    copied.rows.push_back(r);
  }
  m_copied = std::move(copied);
  return true;
}

// A paste acts as a drop on the selected row and passes the same DropAllowed test. It is refused
// during a drag, a busy run or a preview. m_copied is kept, so the same rows can be pasted again.
bool CDoc6SD::PasteIntoTarget() {
  if (m_copied.rows.empty() || Dragging() || !m_targetTree.GetSafeHwnd()) return false;
  const LONG state = State();
  if ((m_run && m_run->Busy()) || state == kStateTrackPreview || state == kStateDiscPreview) return false;
  HTREEITEM row = m_targetTree.GetSelectedItem();
  if (!row) return false;
  const DropPlace place = PlaceOfRow(row);
  if (!m_targets.DropAllowed(place, m_copied.drag)) return false;
  const std::vector<DroppedTrack> tracks = SourceTracks(m_copied.rows, m_sourceDiscs);
  m_targets.DropFromSource(place, m_copied.drag, tracks);
  AfterDrop(place);
  return true;
}

// Opens a disc row down to its sessions. Rows of kind 3 are followed recursively, while a row of
// kind 4 is expanded itself but its children are not visited. For a row of another kind, just the
// row itself opens.
void CDoc6SD::ExpandSourceRow(HTREEITEM row) {
  if (!row || !m_sourceTree.GetSafeHwnd()) return;
  m_sourceTree.Expand(row, TVE_EXPAND);
  const DWORD kind = SourceRowCode{static_cast<DWORD>(m_sourceTree.GetItemData(row))}.Kind();
  if (kind != 2 && kind != 3) return;
  for (HTREEITEM i = m_sourceTree.GetChildItem(row); i; i = m_sourceTree.GetNextSiblingItem(i)) {
    const DWORD k = SourceRowCode{static_cast<DWORD>(m_sourceTree.GetItemData(i))}.Kind();
    if (k == 3) ExpandSourceRow(i);
    else if (k == 4) m_sourceTree.Expand(i, TVE_EXPAND);
  }
}

}  // namespace compilation
