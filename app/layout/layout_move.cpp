/*
 * Moves and copies layout rows for drops, the clipboard and the keyboard. Paste and
 * MoveSelectedItems hand rows one at a time to MoveItem, which first refuses pairs the layout
 * rules forbid and then picks a route: reorder a track, copy a branch inside the layout, or add
 * the source path again through the adder. Except when a track is reordered, the old row is
 * deleted through the host, after the adding or copying. Whether a route keeps or removes its
 * source depends on shared state such as dropped, cutFlag and clipSource, which the clipboard
 * methods set before MoveItem runs.
 */
#include "layout/layout_move.h"

#include "layout/layout_names.h"

namespace {

// Structural rows are told apart by the text in NameField, not by Kind. A null record matches no
// tag.
bool IsTag(const FSItemInfo* r, const char* tag) { return r != nullptr && r->NameField == tag; }

}  // namespace

// The path from which a row can be added again, empty for a row without a record. A folder's
// SourceText wins over SourceFolder unless it is empty or just a backslash: with SourceText
// "D:\Music" that path is returned, with "\" SourceFolder is.
CString CLayoutMover::SourcePathOf(LayoutRowId row) const {
  const FSItemInfo* r = m_model.Record(row);
  if (r == nullptr) return CString();
  if (r->Audio != nullptr) return r->SourceFolder;
  if (r->IsFolder()) {
    if (r->Data != nullptr && !r->Data->SourceText.IsEmpty() && r->Data->SourceText != "\\") return r->Data->SourceText;
    return r->SourceFolder;
  }
  return r->SourcePath();
}

// The row is named to the host as pending before the host is asked to delete, so the order of the
// two calls matters. Without a host nothing is deleted and a move leaves its source in place.
void CLayoutMover::DeleteSource(LayoutRowId row) {
  if (host == nullptr || !m_model.IsRow(row)) return;
  host->SetPendingDelete(row, 1);
  host->DeleteSelectedItems();
}

// Places a track in the session of slot 1, first when dropped on the session itself, else right
// after the target track. The source must have an audio record, which MoveItem checks before
// calling: the copy branch dereferences it unchecked.
int CLayoutMover::MoveTrack(LayoutRowId source, LayoutRowId target) {
  const LayoutRowId session = m_model.nodeSlots[1];
  if (session == 0) return MoveRefusal::kNotMovable;
  const LayoutRowId after = target == session ? kInsertFirst : target;
  FSItemInfo* rec = m_model.Record(source);
  FSItemInfo* placed = rec;
  if (CopyAtDrop()) {
    // The copy gets its own record and its own audio info, because the source row stays and the
    // two rows must not share what is freed with a record.
    placed = new FSItemInfo;
    placed->Assign(rec->NameField, rec->Kind, rec->LayoutFolder, rec->IsGenerated(), rec->SourceFolder);
    placed->Audio = new FSAudioInfo(*rec->Audio);
    placed->ParentRow = session;
  }
  const LayoutRowId row = m_model.InsertRow(session, after, m_model.Text(source, 0), m_model.Image(source),
                                            m_model.SelectedImage(source), placed);
  if (row == 0) {
    // Only a record made here is freed; in a move it still belongs to the source row, which is
    // untouched so far.
    if (placed != rec) FreeItemRecords(placed);
    return MoveRefusal::kNotMovable;
  }
  for (int c = 1; c < kLayoutColumns; ++c) {
    m_model.SetText(row, c, m_model.Text(source, c));
    m_model.SetCellImage(row, c, m_model.CellImage(source, c));
  }
  // A copied track is new to the totals and is counted; a moved one was counted when it was first
  // added, so counting it again would double it.
  if (placed != rec) {
    m_model.CountAddedRow(placed);
  } else {
    // The record moved with the row: the old row goes without it.
    m_model.SetRecord(source, nullptr);
    m_model.DeleteRow(source);
  }
  if (host != nullptr) host->UpdateCapacityStatus(90, TRUE);
  return MoveRefusal::kNone;
}

// Returns kNone when the request was carried out or a refusal code. The tests run in a fixed order
// and the routes below depend on it: each route assumes the pairs refused above it are gone, so
// moving a test or a route can change which one takes a pair.
int CLayoutMover::MoveItem(LayoutRowId source, LayoutRowId target) {
  using namespace MoveRefusal;
  if (!m_model.IsRow(source) || !m_model.IsRow(target) || source == target || m_model.Record(target) == nullptr) {
    return kNoRows;
  }
  // A target inside the source's own subtree: the copy would walk its own
  // growth and the move delete it.
  if (m_model.IsBelow(target, source)) return kNoRows;
  FSItemInfo* src = m_model.Record(source);
  if (src == nullptr || IsTag(src, FSNodeTag::kRoot) || IsTag(src, FSNodeTag::kSession) ||
      IsTag(src, FSNodeTag::kTrackData)) {
    return kStructuralSource;
  }
  // An imported data track is refused when its only child shows text 7454. With a second child, or
  // with any other text on the first, it can be moved.
  if (src->Kind == FSItemKind::kImportedDataTrack) {
    CString placeholder;
    placeholder.LoadString(7454);
    const LayoutRowId first = m_model.FirstChild(source);
    if (first != 0 && m_model.NextSibling(first) == 0 && m_model.Text(first, 0) == placeholder) {
      return kStructuralSource;
    }
  }
  const LayoutRowId root = m_model.nodeSlots[0];
  FSItemInfo* tgt = m_model.Record(target);
  // Imported rows take no drops, except the hidden session, which stands for the root. Both target
  // and tgt are replaced, since later tests use the row id as well as the record.
  if (tgt->IsGenerated()) {
    if (tgt->Kind != FSItemKind::kHiddenSession) return kImportedTarget;
    target = root;
    tgt = m_model.Record(target);
    if (tgt == nullptr) return kNoRows;
  }
  const DWORD mode = m_model.layoutMode;
  const BOOL audioName = IsAudioFileName(src->GetName());
  const BOOL targetFolderLike = tgt->IsFolder() || IsTag(tgt, FSNodeTag::kRoot) || IsTag(tgt, FSNodeTag::kSession) ||
                                IsTag(tgt, FSNodeTag::kTrackData) || tgt->Kind == FSItemKind::kDataTrack;
  // Dropping a row on its own parent would change nothing, except for a track: dropped on its
  // session it passes here and MoveTrack puts it first.
  if (target == m_model.Parent(source) && src->Audio == nullptr && tgt->Kind != FSItemKind::kSessionOther) {
    return kOwnParent;
  }
  if (src->Data != nullptr && !audioName && !targetFolderLike) return kDataOntoNonFolder;
  if (src->Audio != nullptr &&
      (target == root || (tgt->Kind == FSItemKind::kSession && mode == LayoutMode::kTwoSessions))) {
    return kTrackOntoDisc;
  }
  if (tgt->Data != nullptr && !tgt->IsFolder()) return kOntoFile;
  if (src->Audio == nullptr && !audioName && (tgt->Audio != nullptr || tgt->Kind == FSItemKind::kSessionOther)) {
    return kDataOntoTrack;
  }
  if (mode == LayoutMode::kTwoSessions && (tgt->Kind == FSItemKind::kSession || target == root ||
                                           IsTag(tgt, FSNodeTag::kWriter) || IsTag(tgt, FSNodeTag::kCluster))) {
    return kTwoSessionTarget;
  }

  // A row counts as coming from disk when it has data, was not imported and its DiscAddress is -1;
  // any other address sends it to the route for saved rows further down.
  const BOOL fromDisk = src->Data != nullptr && src->Data->DiscAddress == -1 && !src->IsGenerated();
  const BOOL ctrl = ctrlHeld && ctrlHeld();
  // A data file with an audio name becomes a track.
  if (fromDisk && !src->IsFolder() && audioName && (tgt->Kind == FSItemKind::kSessionOther || tgt->Audio != nullptr)) {
    const CString path = SourcePathOf(source);
    m_adder.AddPath(path, target);
    // The X key leaves clipSource at 0 and a copy of rows leaves it at 1, so after a copy the file
    // row stays beside the new track.
    if (clipSource == 0) DeleteSource(source);
    if (host != nullptr) host->UpdateCapacityStatus(90, TRUE);
    return kNone;
  }
  // A track becomes a data file of the data session it is dropped on.
  if (src->Audio != nullptr && !src->IsGenerated() && tgt->Kind == FSItemKind::kSession &&
      (mode == LayoutMode::kMixed || mode == LayoutMode::kAudio)) {
    return AddTrackAsDataFile(source, target);
  }
  // Data rows go into a folder, a data track or a data session.
  const bool dataSessionTarget = tgt->Kind == FSItemKind::kSession;
  // An audio file dropped on a data session in these modes skips the branch copy below. It matches
  // none of the routes in between and reaches the last one, which adds it again from its path.
  const bool audioIntoDataSession = audioName && dataSessionTarget &&
                                    (mode == LayoutMode::kData || mode == LayoutMode::kDataOther ||
                                     mode == LayoutMode::kMixed);
  if (fromDisk && !audioIntoDataSession &&
      ((tgt->IsFolder() && target != root) || IsTag(tgt, FSNodeTag::kTrackData) || dataSessionTarget)) {
    LayoutRowId into = target;
    if (dataSessionTarget) into = mode == LayoutMode::kTwoSessions ? m_model.nodeSlots[4] : m_model.nodeSlots[2];
    if (into == 0) return kNotMovable;
    // A failed copy returns before the deletion, so the source is not lost.
    if (m_editor.CopyItemTree(source, into, kInsertLast, 0) == 0) return kNotMovable;
    if (!ctrl && clipSource != 1) DeleteSource(source);
    if (host != nullptr) host->UpdateCapacityStatus(90, TRUE);
    return kNone;
  }
  // Track order.
  if (src->Audio != nullptr && !src->IsGenerated() &&
      (tgt->Audio != nullptr || tgt->Kind == FSItemKind::kSessionOther)) {
    return MoveTrack(source, target);
  }
  // Rows of an earlier session (imported) and saved data rows whose data is
  // not on disk are copied into the data part of the layout.
  const BOOL importedSource = src->IsGenerated() && src->Audio == nullptr &&
                              (src->Data != nullptr || src->Kind == FSItemKind::kImportedDataTrack);
  const BOOL savedNotFromDisk = !src->IsGenerated() && src->Data != nullptr && src->Data->DiscAddress != -1;
  if (importedSource || savedNotFromDisk) {
    if (m_adder.discKind == 3) return kNotMovable;
    if (mode == LayoutMode::kNone) return MoveIntoEmptyLayout(source);
    LayoutRowId into = target;
    // A session or the root is not itself the place for these rows; they go into the layout's data
    // node, slot 4 in the two-session mode and slot 2 otherwise.
    if (tgt->Kind == FSItemKind::kSession || tgt->Kind == FSItemKind::kSessionOther || target == root) {
      into = m_model.DataNode();
    }
    if (into == 0) return kNotMovable;
    if (importedSource) {
      if (m_editor.CopyItemTree(source, into, kInsertLast, 1) == 0) return kNotMovable;
    } else if (!CopyAtDrop()) {
      if (m_editor.CopyItemTree(source, into, kInsertLast, 1) == 0) return kNotMovable;
      // Paste clears dropped, so there only a cut removes the source; a drop removes it on its
      // own.
      if (dropped || cutFlag) {
        if (host != nullptr) host->DeleteItem(source, 1);
      }
    } else {
      // A copy leaves the layout's totals as they were.
      const SLayoutTotals before = m_model.totals;
      // Whatever the copy adds to these three totals is taken back: with 10 files before and 3
      // copied, fileCount is 10 again afterwards.
      if (m_editor.CopyItemTree(source, into, kInsertLast, 1) == 0) return kNotMovable;
      m_model.totals.fileCount = before.fileCount;
      m_model.totals.folderCount = before.folderCount;
      m_model.totals.totalBytes = before.totalBytes;
    }
    if (host != nullptr) host->UpdateCapacityStatus(90, TRUE);
    return kNone;
  }
  // Anything else from disk is added again from its source.
  if (fromDisk || (src->Data == nullptr && src->Audio == nullptr && !src->IsGenerated())) {
    if (CopyAtDrop()) return kNone;
    // The path is read while the source row still exists; the row is deleted only after the adder
    // has run.
    const CString path = SourcePathOf(source);
    m_adder.AddPath(path, target);
    if (dropped || cutFlag) DeleteSource(source);
    if (host != nullptr) host->UpdateCapacityStatus(90, TRUE);
    return kNone;
  }
  return kNotMovable;
}

// Turns a track into a file of the session's data track. The first matching direct child is used;
// if there is none, only the session of slot 1 falls back to the data node.
int CLayoutMover::AddTrackAsDataFile(LayoutRowId source, LayoutRowId session) {
  // The session's data track takes the track's file.
  LayoutRowId track = 0;
  for (LayoutRowId r = m_model.FirstChild(session); r != 0; r = m_model.NextSibling(r)) {
    const FSItemInfo* rec = m_model.Record(r);
    if (rec != nullptr && (IsTag(rec, FSNodeTag::kTrackData) || rec->Kind == FSItemKind::kDataTrack)) {
      track = r;
      break;
    }
  }
  if (track == 0 && session == m_model.nodeSlots[1]) track = m_model.DataNode();
  if (track == 0) return MoveRefusal::kNotMovable;
  const DWORD files = m_model.totals.fileCount;
  // Success also needs a higher file count: if the adder returns true but the count stays at 5,
  // this is a refusal and the track is kept, while 6 lets it be deleted.
  if (!m_adder.AddFileAsData(SourcePathOf(source), track) || m_model.totals.fileCount == files) {
    return MoveRefusal::kNotMovable;
  }
  const BOOL ctrl = ctrlHeld && ctrlHeld();
  if (!ctrl) DeleteSource(source);
  if (host != nullptr) host->UpdateCapacityStatus(90, TRUE);
  return MoveRefusal::kNone;
}

// Builds the structure that MoveItem's other routes expect to find, then copies the source into
// it.
int CLayoutMover::MoveIntoEmptyLayout(LayoutRowId source) {
  // The first data of the layout: a data session with its data track.
  if (dropOpenSession) dropOpenSession();
  m_model.AppendDataSession();
  // The new session and data track arrive in slots 3 and 4, but a layout with a single data
  // session keeps them in 1 and 2, where DataNode looks in mode kData. Slots 3 and 4 are cleared
  // so that no row is held in two slots.
  m_model.nodeSlots[1] = m_model.nodeSlots[3];
  m_model.nodeSlots[2] = m_model.nodeSlots[4];
  m_model.nodeSlots[3] = m_model.nodeSlots[4] = 0;
  m_model.layoutMode = LayoutMode::kData;
  m_adder.structureBuilt = 1;
  m_editor.CopyItemTree(source, m_model.nodeSlots[2], kInsertLast, 0);
  m_model.SetState(m_model.nodeSlots[2], kRowExpanded, kRowExpanded);
  if (host != nullptr) host->UpdateCapacityStatus(90, TRUE);
  if (addNextSession) addNextSession();
  return MoveRefusal::kNone;
}

// Deletes the selected rows or moves them to dropTarget, which is unused when deleting. The rows
// are gathered first because moves and deletions change the links the walk follows.
void CLayoutMover::MoveSelectedItems(BOOL deleteMode, LayoutRowId dropTarget) {
  auto structural = [&](LayoutRowId row) {
    const FSItemInfo* r = m_model.Record(row);
    return r == nullptr || IsTag(r, FSNodeTag::kRoot) || IsTag(r, FSNodeTag::kWriter) ||
           IsTag(r, FSNodeTag::kCluster) || IsTag(r, FSNodeTag::kSession) || IsTag(r, FSNodeTag::kTrackData);
  };
  // The snapshot: selected rows in tree order. A selected row's branch goes
  // with it and is not walked; a selected structural row is only
  // deselected and its rows are walked.
  std::vector<LayoutRowId> chosen;
  std::vector<LayoutRowId> pending;
  // The stack gives back the last row pushed, so siblings go in backwards: C, B, A are pushed and
  // A, B, C are visited.
  for (LayoutRowId r = m_model.LastChild(0); r != 0; r = m_model.PrevSibling(r)) pending.push_back(r);
  while (!pending.empty()) {
    const LayoutRowId r = pending.back();
    pending.pop_back();
    if ((m_model.State(r) & kRowSelected) != 0) {
      // The mask limits the change to the selection bit; an expanded row stays expanded.
      m_model.SetState(r, 0, kRowSelected);
      if (!structural(r)) {
        chosen.push_back(r);
        continue;
      }
    }
    for (LayoutRowId c = m_model.LastChild(r); c != 0; c = m_model.PrevSibling(c)) pending.push_back(c);
  }
  for (const LayoutRowId row : chosen) {
    if (!m_model.IsRow(row)) continue;  // gone with an earlier one
    if (deleteMode) {
      if (host != nullptr) host->DeleteItem(row, 1);
    } else if (row != dropTarget) {
      MoveItem(row, dropTarget);
    }
  }
}

// Fills the clipboard from the selected layout rows or from an explorer pane. The pane is used
// when its code asks for it or when no layout row is selected, the right one unless the left is
// named. Paste goes by clipSource, not by which list is filled.
void CLayoutMover::Copy(UINT code) {
  clipRows.clear();
  m_editor.selection.clear();
  DWORD count = 0;
  if (code != kCodeRightPane && code != kCodeLeftPane) m_editor.CollectSelectedItems(m_model.nodeSlots[0], count);
  if (count != 0) {
    clipRows = m_editor.selection;
    clipSource = 1;
    return;
  }
  const UINT pane = code == kCodeLeftPane ? kCodeLeftPane : kCodeRightPane;
  if (explorerPaths) {
    clipPaths = explorerPaths(pane);
    clipSource = pane;
  }
}

void CLayoutMover::Paste(LayoutRowId focused) {
  if (clipRows.empty() && clipPaths.empty()) return;
  if (clipSource == kCodeRightPane || clipSource == kCodeLeftPane) {
    // With a layout present each path is added at the focused row, or at the root when none is
    // focused. An empty layout takes all paths in one call at the root, whatever is focused.
    if (m_model.layoutMode != LayoutMode::kNone) {
      for (const CString& path : clipPaths) m_adder.AddPath(path, focused != 0 ? focused : m_model.nodeSlots[0]);
    } else {
      m_adder.AddPaths(clipPaths, m_model.nodeSlots[0]);
    }
    if (host != nullptr) host->UpdateCapacityStatus(m_adder.cancel != 0 ? 90 : 1, TRUE);
    return;
  }
  const BOOL ctrl = ctrlHeld && ctrlHeld();
  // The rows are dropped one by one; a row moved with an earlier one is
  // gone and left out.
  const std::vector<LayoutRowId> rows = clipRows;
  for (const LayoutRowId row : rows) {
    if (!m_model.IsRow(row)) continue;
    dropped = FALSE;
    copyAtDrop = ctrl;
    MoveItem(row, focused);
  }
  // The flags return to the values a drag expects. cutFlag is cleared only after the loop, because
  // MoveItem reads it for each row; the emptied lists then make a second paste of the same cut do
  // nothing.
  copyAtDrop = FALSE;
  dropped = TRUE;
  if (cutFlag) {
    clipRows.clear();
    clipPaths.clear();
  }
  cutFlag = FALSE;
}

// Returns TRUE for a key handled here, even when its conditions keep it from acting, and FALSE for
// other keys. Letter keys act with Ctrl held or when code names the matching command.
BOOL CLayoutMover::OnKeyDown(UINT key, UINT code, LayoutRowId focused) {
  const BOOL ctrl = ctrlHeld && ctrlHeld();
  const FSItemInfo* rec = m_model.Record(focused);
  switch (key) {
    case 27: return TRUE;
    case 37:
    case 39:
      // Key 39 sets the expanded bit and 37 clears it; the mask leaves the other state bits alone.
      if (m_model.IsRow(focused)) m_model.SetState(focused, key == 39 ? kRowExpanded : 0, kRowExpanded);
      return TRUE;
    case 46:
      // The focused row decides whether deleting is allowed, while the host deletes the selection.
      if (rec != nullptr && rec->Kind != FSItemKind::kHiddenSession && !IsTag(rec, FSNodeTag::kRoot) &&
          !IsTag(rec, FSNodeTag::kCluster) && !IsTag(rec, FSNodeTag::kWriter) && !rec->IsGenerated() &&
          host != nullptr) {
        host->DeleteSelectedItems();
      }
      return TRUE;
    case 'C':
      if (ctrl || code == kCodeCopy || code == kCodeRightPane || code == kCodeLeftPane) Copy(code);
      return TRUE;
    case 'V':
      if (ctrl || code == kCodePaste) Paste(focused);
      return TRUE;
    case 'X':
      if (ctrl || code == kCodeCut) {
        clipRows.clear();
        if (code == kCodeCut) {
          m_editor.selection.clear();
          DWORD count = 0;
          m_editor.CollectSelectedItems(m_model.nodeSlots[0], count);
          clipRows = m_editor.selection;
        }
        clipSource = 0;
        cutFlag = TRUE;
      }
      return TRUE;
    case 113:
      // Renaming is refused for imported rows and for the cluster, writer and session rows, and
      // needs the startRename callback to be set.
      if (rec != nullptr && !IsTag(rec, FSNodeTag::kCluster) && !IsTag(rec, FSNodeTag::kWriter) &&
          !IsTag(rec, FSNodeTag::kSession) && !rec->IsGenerated() && startRename) {
        startRename(focused);
      }
      return TRUE;
    default: return FALSE;
  }
}
