/*
 * Lists file rows under a root mirror and moves them by inserting a copy after the target and then
 * deleting the original. File rows share their records with the layout, and a record's PriorityRow
 * points back to its row, so adding, moving and removing keep the two in step. Reset must run
 * before AddFile, because it creates the root that files go under; records of top-level rows are
 * freed here.
 */
#include "layout/priority_list.h"

#include <algorithm>

CPriorityListModel::CPriorityListModel() = default;

CPriorityListModel::~CPriorityListModel() {
  // The mirror rows own their records; file rows share the layout's.
  for (LayoutRowId r = m_rows.FirstChild(0); r != 0; r = m_rows.NextSibling(r)) {
    FreeItemRecords(m_rows.Record(r));
    m_rows.SetRecord(r, nullptr);
  }
}

void CPriorityListModel::Reset() {
  auto guard = m_rows.WriteLock();
  for (LayoutRowId r = m_rows.FirstChild(0); r != 0; r = m_rows.NextSibling(r)) {
    // Only top-level rows are visited, so the shared file records below the root are left alone.
    FreeItemRecords(m_rows.Record(r));
    m_rows.SetRecord(r, nullptr);
  }
  m_rows.DeleteAllRows();
  auto mirror = [this](const char* tag, LONG kind) {
    auto* rec = new FSItemInfo;
    rec->Assign(tag, kind, CString(), 1, CString());
    return m_rows.InsertRow(0, kInsertLast, tag, -1, -1, rec);
  };
  mirror(FSNodeTag::kWriter, FSItemKind::kWriter);
  mirror(FSNodeTag::kCluster, FSItemKind::kCluster);
  m_root = mirror(FSNodeTag::kRoot, FSItemKind::kFolder);
}

LayoutRowId CPriorityListModel::AddFile(FSItemInfo* record, const CString& sourceText) {
  if (record == nullptr || record->Data == nullptr) return 0;
  LayoutRowId row = m_rows.InsertRow(m_root, kInsertLast, record->DisplayName(), -1, -1, record);
  if (row == 0) return 0;
  m_rows.SetValueText(row, 1, LayoutValue::kNumber, record->Data->Priority);
  m_rows.SetText(row, 2, sourceText);
  record->Data->PriorityRow = row;
  return row;
}

void CPriorityListModel::RemoveRow(LayoutRowId row) {
  if (FSItemInfo* rec = m_rows.Record(row)) {
    // The record outlives the row. Its link is cleared only while it names this row, since after a
    // move it names the new copy.
    if (rec->Data != nullptr && rec->Data->PriorityRow == row) rec->Data->PriorityRow = 0;
  }
  m_rows.DeleteRow(row);
}

LayoutRowId CPriorityListModel::MoveRow(LayoutRowId row, LayoutRowId target) {
  auto guard = m_rows.WriteLock();
  FSItemInfo* rec = m_rows.Record(row);
  const FSItemInfo* targetRec = m_rows.Record(target);
  LayoutRowId after = m_rows.Parent(target) == m_root ? target : kInsertLast;
  LayoutRowId moved = m_rows.InsertRow(m_root, after, m_rows.Text(row, 0), m_rows.Image(row), m_rows.SelectedImage(row),
                                       rec);
  if (moved == 0) return 0;
  if (rec != nullptr && rec->Data != nullptr) {
    // A target without file data counts as 0, so the moved row gets 1; after a target of 4 it gets
    // 5.
    const LONG base = targetRec != nullptr && targetRec->Data != nullptr ? targetRec->Data->Priority : 0;
    rec->Data->Priority = base + 1;
    rec->Data->PriorityRow = moved;
    CString number;
    number.Format("%d", rec->Data->Priority);
    m_rows.SetText(moved, 1, number);
    m_rows.SetText(moved, 2, rec->SourceFolder);
  }
  m_rows.SetState(moved, m_rows.State(row), 0xFFFFFFFFu);
  return moved;
}

// Children are placed beside the moved row under the root, each after the one before: with a
// target of 4 the row gets 5, its first child 6 and its second 7. The originals stay for the
// caller to delete.
LayoutRowId CPriorityListModel::MoveRowTree(LayoutRowId row, LayoutRowId target) {
  LayoutRowId moved = MoveRow(row, target);
  LayoutRowId last = moved;
  for (LayoutRowId c = m_rows.FirstChild(row); c != 0 && moved != 0; c = m_rows.NextSibling(c)) {
    last = MoveRowTree(c, last);
  }
  return moved;
}

BOOL CPriorityListModel::Drop(LayoutRowId dragged, LayoutRowId target, LayoutRowId& caret) {
  auto guard = m_rows.WriteLock();
  caret = m_rows.FirstChild(m_root);
  const FSItemInfo* t = m_rows.Record(target);
  const FSItemInfo* d = m_rows.Record(dragged);
  if (!m_rows.IsRow(target) || !m_rows.IsRow(dragged) || target == dragged) return FALSE;
  if (t != nullptr &&
      (t->NameField == FSNodeTag::kWriter || t->NameField == FSNodeTag::kCluster || t->NameField == FSNodeTag::kRoot)) {
    return FALSE;
  }
  if (d != nullptr && d->Data != nullptr && d->Data->DiscAddress != -1) return FALSE;
  if (m_rows.IsBelow(target, dragged)) return FALSE;
  m_rows.SetState(target, kRowExpanded, kRowExpanded);
  // A selected target would itself be moved and deleted while the other rows still need it as
  // their anchor.
  if (m_rows.State(target) & kRowSelected) return FALSE;
  std::vector<LayoutRowId> selected;
  // The rows are collected before any moves because a copy inherits the selected state; a live
  // walk could reach the copies and move them again.
  for (LayoutRowId r = m_rows.FirstChild(m_root); r != 0; r = m_rows.NextSibling(r)) {
    if (m_rows.State(r) & kRowSelected) selected.push_back(r);
  }
  if (selected.empty()) selected.push_back(dragged);
  BOOL moved = FALSE;
  for (LayoutRowId r : selected) {
    LayoutRowId now = MoveRowTree(r, target);
    if (now == 0) continue;
    m_rows.DeleteRow(r);
    caret = now;
    moved = TRUE;
  }
  return moved;
}

// The band starts 10 pixels inside each edge, and every 20 pixels beyond that speeds up scrolling
// by one step, down to 1. With top 0, y = 5 gives 6, y = -50 gives 3, and y = -90 or less gives 1.
// Inside the band `up` is left unchanged.
int CPriorityListModel::ScrollDivisor(int y, int top, int bottom, bool& up) {
  int d;
  if (y < top + 10) {
    up = true;
    d = (top + 10 - y) / 20;
  } else if (y > bottom - 10) {
    up = false;
    d = (y - (bottom - 10)) / 20;
  } else {
    return 0;
  }
  return std::max(6 - d, 1);
}
