/*
 * Inserts, copies, merges, renames and removes rows of the layout tree and keeps their records,
 * the priority list, the totals and the shown columns in step. Records that arrive one by one
 * become rows through InsertItemRow, which finds each parent from the model's node slots and the
 * depthRows table, so parents have to arrive before their contents. Whole branches go through
 * CopyItemTree, which calls CopyItem or MergeItem for each row and stops when the model's
 * walkStopFlag is set. Both levels take the model's write lock, so it must allow the same thread
 * to take it again. Deleting emptied rows has two steps: UpdateItemSizeColumn queues them and
 * DeletePendingRows removes them later.
 */
#include "layout/layout_edit.h"

#include <algorithm>
#include <cstring>

#include "core/utilities.h"

namespace {

// Rows that form the frame of a layout rather than its contents. They get no data columns in
// InsertItemRow and are never collected as selected items. A missing record is not structural.
bool Structural(const FSItemInfo* r) {
  return r != nullptr && (r->NameField == FSNodeTag::kRoot || r->NameField == FSNodeTag::kSession ||
                          r->NameField == FSNodeTag::kTrackData || r->NameField == FSNodeTag::kTrackAudio);
}

// Folder depth of a layout path: its backslashes ("\\" alone is 1). Unlike
// SplitFolderPath it does not take a three-character path such as "\\A\\" for
// a drive root, so one-letter folders keep their place.
int LayoutDepth(const CString& path) {
  int depth = 0;
  for (char c : path.View()) depth += c == '\\' ? 1 : 0;
  // An empty path, or one without a backslash, counts as the top level. "\\A\\" gives 2 and
  // "\\A\\B\\" gives 3.
  return std::max(depth, 1);
}

// Puts a separator between the parts only where the folder does not already end in one; an empty
// folder gives "\\name".
CString JoinName(const CString& folder, const CString& name) {
  CString path = folder;
  if (path.IsEmpty() || path[path.GetLength() - 1] != '\\') path += "\\";
  path += name;
  return path;
}

}  // namespace

// Only records with a Data part enter the priority list, and without a list this does nothing, so
// callers need no check of their own.
void CLayoutEditor::AddPriorityRow(FSItemInfo* rec, const CString& sourceText) {
  if (m_list != nullptr && rec->Data != nullptr) m_list->AddFile(rec, sourceText);
}

// Chooses the text of the source column: a folder shows its source folder, a file its full source
// path.
void CLayoutEditor::FillDataColumns(LayoutRowId row, const FSItemInfo* rec, const LONG* priority) {
  FillDataColumns(row, rec, priority, rec->IsFolder() ? rec->SourceFolder : rec->SourcePath());
}

// The record must have a Data part, which is read here without a check. A null priority is passed
// for rows that are to show none, such as folders.
void CLayoutEditor::FillDataColumns(LayoutRowId row, const FSItemInfo* rec, const LONG* priority, CString source) {
  const FSDataInfo* d = rec->Data;
  m_model.SetDataColumns(row, d->ByteSize, m_model.GetItemDate(&d->LastWriteTime), rec->Kind, priority,
                         std::move(source));
}

// Hangs one record into the tree. The order of calls matters: a session before its data track, and
// a folder directly before its contents, because the parent is looked up among rows inserted
// earlier. FALSE means that nothing was inserted for a null record, a root record or a model
// without a layout mode; the record is not freed here in that case. A parent that cannot be found
// throws badIndex.
BOOL CLayoutEditor::InsertItemRow(FSItemInfo* rec) {
  auto guard = m_model.WriteLock();
  if (rec == nullptr || rec->NameField == FSNodeTag::kRoot) return FALSE;
  const DWORD mode = m_model.layoutMode;
  if (mode == LayoutMode::kNone) return FALSE;
  const int depth = LayoutDepth(rec->LayoutFolder);
  // As the branches below use them: slot 0 is the row that sessions hang from and has to be filled
  // before the first call, 1 is the first session, 2 the data track of a layout with one session,
  // 3 the second session and 4 the data track of a two-session layout.
  auto& s = m_model.nodeSlots;
  // A level outside the table gives 0, which the caller turns into an exception instead of reading
  // past the end.
  auto depthRow = [this](int d) -> LayoutRowId {
    return d >= 0 && static_cast<size_t>(d) < depthRows.size() ? depthRows[d] : 0;
  };
  LayoutRowId parent = 0;
  if (rec->NameField == FSNodeTag::kSession) {
    parent = s[0];
  } else if (rec->NameField == FSNodeTag::kTrackData) {
    // With two sessions the data track belongs to the second one, as the first holds the audio
    // tracks.
    parent = mode == LayoutMode::kTwoSessions ? s[3] : s[1];
  } else if (rec->Audio != nullptr || mode == LayoutMode::kAudio) {
    // In an audio layout every remaining record goes directly below the session, whatever its
    // folder depth.
    parent = s[1];
  } else if (depth <= 1) {
    // Depth 1 means the top folder, whose row is the data track itself and has no entry in
    // depthRows.
    parent = mode == LayoutMode::kTwoSessions ? s[4] : s[2];
  } else {
    // The folder row inserted just before at the level above.
    parent = depthRow(depth - 1);
    if (parent == 0) AfxThrowArchiveException(CArchiveException::badIndex, nullptr);
  }
  // Catches a node slot that is still empty, for example a data track that arrives before its
  // session.
  if (parent == 0) AfxThrowArchiveException(CArchiveException::badIndex, nullptr);
  const int base = m_model.iconBase;
  CString text = rec->DisplayName();
  CString source;
  LayoutRowId row = 0;
  if (rec->NameField == FSNodeTag::kSession) {
    CString t;
    t.LoadString(6063);
    int icon = base + (rec->Kind == FSItemKind::kSessionOther ? LayoutIcon::kSessionOther : LayoutIcon::kSession);
    row = m_model.InsertRow(parent, kInsertLast, t, icon, icon, rec);
    // The first session to arrive takes slot 1 and a later one slot 3, so the order of the session
    // records decides which becomes the audio session of a two-session layout.
    if (s[1] == 0) s[1] = row;
    else s[3] = row;
  } else if (rec->NameField == FSNodeTag::kTrackData) {
    CString t;
    t.LoadString(6065);
    row = m_model.InsertRow(parent, kInsertLast, t, base + LayoutIcon::kDataTrack, base + LayoutIcon::kDataTrack, rec);
    if (mode == LayoutMode::kTwoSessions) s[4] = row;
    else s[2] = row;
  } else if (rec->Audio != nullptr) {
    row = m_model.InsertRow(parent, kInsertLast, text, base + LayoutIcon::kAudio, base + LayoutIcon::kAudio, rec);
    m_model.SetValueText(row, 1, LayoutValue::kSize, static_cast<LONGLONG>(rec->Audio->ByteSize));
    m_model.SetText(row, 5, rec->SourceFolder);
    m_model.SetValueText(row, 2, LayoutValue::kDate, m_model.GetItemDate(&rec->Audio->LastWriteTime));
  } else if (rec->IsFolder()) {
    // The folder's own level, worked out before the text is moved into the row. Folder "B" in
    // "\\A\\" gives "\\A\\B", level 2; its contents carry "\\A\\B\\", depth 3, and so look up
    // level 2.
    const int own = LayoutDepth(JoinName(rec->LayoutFolder, text));
    row = m_model.InsertRow(parent, kInsertLast, std::move(text), -1, -1, rec);
    {
      if (depthRows.size() <= static_cast<size_t>(own)) depthRows.resize(own + 1, 0);
      depthRows[own] = row;
      // Deeper levels belong to the folders before this one.
      std::fill(depthRows.begin() + own + 1, depthRows.end(), 0);
    }
  } else {
    row = m_model.InsertRow(parent, kInsertLast, std::move(text), -1, -1, rec);
    // The file's source path, made once for its priority row and its
    // source column.
    if (rec->Data != nullptr) {
      source = rec->SourcePath();
      AddPriorityRow(rec, source);
    }
  }
  if (row == 0) return FALSE;
  rec->ParentRow = parent;
  // A file row also shows its priority.
  const bool file = rec->Data != nullptr && rec->Audio == nullptr && !rec->IsFolder() &&
                    rec->NameField != FSNodeTag::kSession && rec->NameField != FSNodeTag::kTrackData;
  // A data track's record may have a Data part too, but structural rows keep their columns free of
  // it.
  if (rec->Data != nullptr && !Structural(rec)) {
    if (rec->IsFolder()) source = rec->SourceFolder;
    else if (source.IsEmpty()) source = rec->SourcePath();
    FillDataColumns(row, rec, file ? &rec->Data->Priority : nullptr, std::move(source));
  } else if (file) {
    m_model.SetValueText(row, 4, LayoutValue::kNumber, rec->Data->Priority);
  }
  return TRUE;
}

// Makes a new record from the Data side of another one. The caller owns it and still has to set
// its ParentRow and attach it to a row; an Audio part is not carried over. Buffer content and disc
// address are copied only on request and otherwise keep the values of a fresh record.
FSItemInfo* CLayoutEditor::CopyRecord(const FSItemInfo* src, BOOL generatedSource, BOOL withDiscAddress,
                                      BOOL withBuffer) {
  auto* rec = new FSItemInfo;
  rec->NameField = src->NameField;
  rec->Kind = src->Kind;
  rec->LayoutFolder = src->LayoutFolder;
  rec->SourceFolder = src->SourceFolder;
  rec->SetGenerated(FALSE);
  if (src->Data != nullptr) {
    rec->Data = new FSDataInfo;
    FSDataInfo* d = rec->Data;
    const FSDataInfo* s = src->Data;
    d->Priority = s->Priority;
    d->ByteSize = s->ByteSize;
    d->CreationTime = s->CreationTime;
    d->LastWriteTime = s->LastWriteTime;
    d->LastAccessTime = s->LastAccessTime;
    // Only the kChanged bit comes from the source; the other bits stay as the new record set them.
    d->DataFlags = static_cast<BYTE>((d->DataFlags & ~FSDataInfo::kChanged) | (s->DataFlags & FSDataInfo::kChanged));
    d->SourceText = s->SourceText;
    if (withBuffer) d->BufferContent = s->BufferContent;
    d->NoContent = s->NoContent;
    if (withDiscAddress) d->DiscAddress = s->DiscAddress;
    const size_t finder = src->IsFolder() ? 24 : 44;
    std::memcpy(d->FinderInfo, s->FinderInfo, finder);
    d->ForkAddress = s->ForkAddress;
    d->ForkSize = s->ForkSize;
  }
  (void)generatedSource;
  return rec;
}

// Copies a single row without its children. When no row is made, newParent is returned, so that
// CopyItemTree places the children of the left-out row directly below it. The row is first
// inserted without a record and gets the finished one afterwards.
LayoutRowId CLayoutEditor::CopyItem(LayoutRowId source, LayoutRowId newParent, LayoutRowId after) {
  auto guard = m_model.WriteLock();
  const FSItemInfo* src = m_model.Record(source);
  if (src == nullptr || src->Kind == FSItemKind::kImportedDataTrack) return newParent;
  LayoutRowId row = m_model.InsertRow(newParent, after, m_model.Text(source, 0), m_model.Image(source),
                                      m_model.SelectedImage(source), nullptr);
  if (row == 0) return newParent;
  FSItemInfo* rec = nullptr;
  if (src->Data != nullptr) {
    const BOOL generated = src->IsGenerated();
    rec = CopyRecord(src, generated, generated, TRUE);
    rec->ParentRow = newParent;
    m_model.SetRecord(row, rec);
    if (rec->IsFolder()) {
      ++m_model.totals.folderCount;
    } else {
      CString sourceText = generated ? m_model.Text(source, 5) : rec->SourceFolder;
      AddPriorityRow(rec, sourceText);
      ++m_model.totals.fileCount;
      // Generated files count as files but add nothing to the total of bytes.
      if (!generated) m_model.totals.totalBytes += rec->Data->ByteSize;
    }
    if (generated) {
      // The columns of a generated item are taken over as shown instead of being worked out from
      // the record.
      for (int c = 1; c <= 5; ++c) m_model.SetText(row, c, m_model.Text(source, c));
    } else {
      FillDataColumns(row, rec);
      // Replaces the source column written just above: a file with a SourceText shows folder and
      // name, one without shows the folder alone.
      if (!rec->IsFolder() && !rec->Data->SourceText.IsEmpty()) {
        m_model.SetText(row, 5, JoinSourcePath(rec->SourceFolder, rec->GetName()));
      } else if (!rec->IsFolder()) {
        m_model.SetText(row, 5, rec->SourceFolder);
      }
      if (!rec->IsFolder()) {
        CString number;
        number.Format("%d", rec->Data->Priority);
        m_model.SetText(row, 4, number);
      }
    }
  } else if (src->Audio != nullptr) {
    // Built field by field because CopyRecord carries over only the Data part. Audio rows enter
    // neither the priority list nor the byte total.
    rec = new FSItemInfo;
    rec->NameField = src->NameField;
    rec->Kind = src->Kind;
    rec->LayoutFolder = src->LayoutFolder;
    rec->SourceFolder = src->SourceFolder;
    rec->SetGenerated(src->IsGenerated());
    rec->Audio = new FSAudioInfo;
    const FSAudioInfo* a = src->Audio;
    rec->Audio->ByteSize = a->ByteSize;
    rec->Audio->CreationTime = a->CreationTime;
    rec->Audio->LastWriteTime = a->LastWriteTime;
    rec->Audio->LastAccessTime = a->LastAccessTime;
    rec->Audio->AudioFlags = a->AudioFlags;
    rec->Audio->Isrc = a->Isrc;
    rec->Audio->SourceTrack = a->SourceTrack;
    rec->ParentRow = newParent;
    m_model.SetRecord(row, rec);
    m_model.SetText(row, 5, JoinSourcePath(rec->SourceFolder, rec->GetName()));
    m_model.SetText(row, 1, CdxGetSizeDescription(a->ByteSize, TRUE));
    m_model.SetText(row, 2, FormatLayoutDate(m_model.GetItemDate(&a->LastWriteTime)));
    m_model.SetCellImage(row, 3, m_model.iconBase + LayoutIcon::kAttribute);
    m_model.SetText(row, 3, CLayoutModel::FormatAttributeLetters(rec->Kind));
    ++m_model.totals.audioTracks;
  }
  return row;
}

// Brings one row below targetParent. If a child of the same name exists and both sides have a Data
// part, the existing record is overwritten in place, so the row and its children remain; otherwise
// a new last child is made. Returns the row used, targetParent when the source is left out, or 0
// with walkStopFlag set after a cancel.
LayoutRowId CLayoutEditor::MergeItem(LayoutRowId source, LayoutRowId targetParent) {
  auto guard = m_model.WriteLock();
  const FSItemInfo* src = m_model.Record(source);
  if (src == nullptr || src->Kind == FSItemKind::kImportedDataTrack) return targetParent;
  const LayoutRowId existing = m_model.FindChildByText(targetParent, src->GetAltName());
  if (existing != 0 && m_model.Record(existing) != nullptr && m_model.Record(existing)->Data != nullptr &&
      src->Data != nullptr) {
    const bool folder = src->IsFolder();
    int answer = kMergeYes;
    // Without the matching confirmation bit (0x80 folders, 0x200 files), without a callback, or
    // after an earlier yes to all, the answer stays yes and nothing is asked.
    if (!m_applyAll && (confirmations & (folder ? 0x80u : 0x200u)) && ask) {
      m_model.questionFlag = 1;
      answer = ask(folder ? 4405 : 4402, src->GetAltName());
      m_model.questionFlag = 0;
    }
    // The to-all bit arrives together with the answer. With yes it silences the questions for the
    // rest of the walk; with any other answer it cancels the whole merge.
    if (answer & kMergeApplyAll) {
      answer &= ~kMergeApplyAll;
      if (answer == kMergeYes) m_applyAll = true;
      else answer = kMergeCancel;
    }
    if (answer == kMergeCancel) {
      // The flag is what ends the walk in CopyItemTree; the returned 0 alone would not tell it to
      // stop.
      m_model.walkStopFlag = 1;
      return 0;
    }
    if (answer == kMergeNo) return targetParent;
    FSItemInfo* rec = m_model.Record(existing);
    FSDataInfo* d = rec->Data;
    const FSDataInfo* s = src->Data;
    // Has to be read before ByteSize is overwritten, as the total is corrected by it further down.
    const ULONGLONG oldSize = d->ByteSize;
    rec->NameField = src->NameField;
    rec->Kind = src->Kind;
    rec->LayoutFolder = src->LayoutFolder;
    rec->SourceFolder = src->SourceFolder;
    d->Priority = s->Priority;
    d->ByteSize = s->ByteSize;
    d->CreationTime = s->CreationTime;
    d->LastWriteTime = s->LastWriteTime;
    d->LastAccessTime = s->LastAccessTime;
    d->DataFlags = static_cast<BYTE>((d->DataFlags & ~FSDataInfo::kChanged) | (s->DataFlags & FSDataInfo::kChanged));
    d->SourceText = s->SourceText;
    d->NoContent = s->NoContent;
    d->DiscAddress = s->DiscAddress;
    std::memcpy(d->FinderInfo, s->FinderInfo, folder ? 44 : 24);
    d->ForkAddress = s->ForkAddress;
    d->ForkSize = s->ForkSize;
    rec->ParentRow = targetParent;
    // The record was changed in place and not set anew, so the model has to index the row again.
    m_model.ReindexRow(existing);
    if (!folder) {
      d->BufferContent = s->BufferContent;
      // Exchanges the old size for the new one: a total of 1000 with an old size of 300 and a new
      // one of 500 becomes 1200. The minimum keeps the unsigned total from wrapping below zero if
      // it is smaller than the old size.
      m_model.totals.totalBytes -= std::min(m_model.totals.totalBytes, oldSize);
      m_model.totals.totalBytes += d->ByteSize;
      // The file keeps its existing row in the priority list, so that row is updated instead of a
      // second one being added; 0 means that it has none.
      if (m_list != nullptr && d->PriorityRow != 0) {
        CString number;
        number.Format("%d", d->Priority);
        m_list->Rows().SetText(d->PriorityRow, 1, number);
        m_list->Rows().SetText(d->PriorityRow, 2, m_model.Text(source, 5));
        m_list->Rows().SetRecord(d->PriorityRow, rec);
      }
    }
    FillDataColumns(existing, rec);
    return existing;
  }
  // No conflict: a new row, as last child.
  LayoutRowId row = m_model.InsertRow(targetParent, kInsertLast, m_model.Text(source, 0), m_model.Image(source),
                                      m_model.SelectedImage(source), nullptr);
  if (row == 0 || src->Data == nullptr) return row;
  FSItemInfo* rec = CopyRecord(src, src->IsGenerated(), TRUE, FALSE);
  rec->ParentRow = targetParent;
  m_model.SetRecord(row, rec);
  if (rec->IsFolder()) {
    ++m_model.totals.folderCount;
  } else {
    AddPriorityRow(rec, m_model.Text(source, 5));
    ++m_model.totals.fileCount;
  }
  if (src->IsGenerated()) {
    for (int c = 1; c <= 5; ++c) m_model.SetText(row, c, m_model.Text(source, c));
  } else {
    FillDataColumns(row, rec);
  }
  return row;
}

// Walks a branch, parents before children, on an explicit stack, so a deep tree does not grow the
// call stack. Variant 1 merges, any other value copies. `after` applies to the top row only;
// children are appended. Returns the first row made or used, or 0 when the walk was stopped; rows
// placed before the stop remain.
LayoutRowId CLayoutEditor::CopyItemTree(LayoutRowId source, LayoutRowId newParent, LayoutRowId after, int variant) {
  auto guard = m_model.WriteLock();
  // A yes to all holds for one merging walk only.
  if (variant == 1) m_applyAll = false;
  struct Step {
    LayoutRowId source, parent, after;
  };
  std::vector<Step> pending{{source, newParent, after}};
  LayoutRowId first = 0;
  while (!pending.empty()) {
    // The flag is not cleared here, so one still set on entry ends the walk before anything is
    // copied.
    if (m_model.walkStopFlag) return 0;
    Step step = pending.back();
    pending.pop_back();
    LayoutRowId row = variant == 1 ? MergeItem(step.source, step.parent)
                                   : CopyItem(step.source, step.parent, step.after);
    if (m_model.walkStopFlag) return 0;
    if (first == 0) first = row;
    std::vector<LayoutRowId> children;
    for (LayoutRowId c = m_model.FirstChild(step.source); c != 0; c = m_model.NextSibling(c)) children.push_back(c);
    // Pushed in reverse so that the first child is popped first. Children A, B, C are pushed as C,
    // B, A; A and its whole branch are finished before B, and appending keeps their order.
    for (auto it = children.rbegin(); it != children.rend(); ++it) pending.push_back({*it, row, kInsertLast});
  }
  return first;
}

BOOL CLayoutEditor::DropAllowed(LayoutRowId dragged, LayoutRowId target) const {
  const FSItemInfo* t = m_model.Record(target);
  if (t == nullptr) return FALSE;
  // Without a dragged row, or when that row has no record, the target's own record is judged in
  // its place.
  const FSItemInfo* d = dragged != 0 ? m_model.Record(dragged) : t;
  if (d == nullptr) d = t;
  const bool two = m_model.layoutMode == LayoutMode::kTwoSessions;
  // Marks targets where the name of the item has to decide, because ordinary data has no place
  // there.
  bool audioRule = false;
  if (t->IsGenerated() && t->Kind != FSItemKind::kHiddenSession) {
    audioRule = true;
  } else if (t->NameField == FSNodeTag::kCluster || t->NameField == FSNodeTag::kWriter) {
    audioRule = true;
  } else if (two && (t->NameField == FSNodeTag::kRoot || t->Kind == FSItemKind::kHiddenSession)) {
    audioRule = true;
  } else if (d->Data != nullptr && (t->Audio != nullptr || t->Kind == FSItemKind::kSessionOther || !t->IsFolder())) {
    audioRule = true;
  }
  BOOL allowed = TRUE;
  if (audioRule) {
    allowed = IsAudioFileName(d->GetName()) || (t->Audio != nullptr && t->Kind == FSItemKind::kSessionOther);
  }
  // Comes last because it overrides a yes from above: in a two-session layout an audio file over
  // the root row passes the name check and is still refused here.
  if (two && (t->Kind == FSItemKind::kSession || t->NameField == FSNodeTag::kRoot ||
              t->NameField == FSNodeTag::kCluster || t->NameField == FSNodeTag::kWriter)) {
    allowed = FALSE;
  }
  return allowed;
}

// The records are freed first, while the rows that lead to them still exist. Node slots and
// depthRows hold row ids and have to be emptied as well, or the next InsertItemRow would hang its
// row on a deleted one.
void CLayoutEditor::ClearAll() {
  auto guard = m_model.WriteLock();
  m_model.FreeRecords(m_model.FirstChild(0));
  m_model.DeleteAllRows();
  m_model.nodeSlots.fill(0);
  depthRows.clear();
  if (m_list != nullptr) m_list->Reset();
}

// Finds the session and data nodes again from the records in the tree, passing over generated
// rows. `wanted` is the number of hits after which the search may end: 3 for two sessions, 2 with
// a data track, 1 for audio. For other modes it is -1 and all rows are visited. A node that is not
// found keeps its earlier value.
void CLayoutEditor::LocateLayoutNodes() {
  const DWORD mode = m_model.layoutMode;
  const bool two = mode == LayoutMode::kTwoSessions;
  int wanted = two                                                                                           ? 3
               : (mode == LayoutMode::kData || mode == LayoutMode::kMixed || mode == LayoutMode::kDataOther) ? 2
               : mode == LayoutMode::kAudio                                                                  ? 1
                                                                                                             : -1;
  int found = 0;
  for (LayoutRowId r = m_model.FirstChild(0); r != 0; r = m_model.NextInOrder(r)) {
    const FSItemInfo* rec = m_model.Record(r);
    if (rec == nullptr || rec->IsGenerated()) continue;
    if (rec->Kind == FSItemKind::kSession && rec->NameField != FSNodeTag::kTrackData) {
      if (two) {
        secondSession = r;
        ++found;
      } else {
        // The session stands in as data node until a data track row is met and replaces it; in an
        // audio layout the search ends here and it stays.
        sessionNode = dataNode = r;
        ++found;
      }
    } else if (rec->Kind == FSItemKind::kSessionOther) {
      sessionNode = r;
      ++found;
    } else if (rec->NameField == FSNodeTag::kTrackData) {
      if (two) secondDataNode = r;
      else dataNode = r;
      ++found;
    }
    if (wanted > 0 && found >= wanted) break;
  }
}

// Puts the prefix before the names of a whole branch. `apply` decides for the top row only;
// everything below it is always renamed.
void CLayoutEditor::PrefixItemNames(LayoutRowId row, const CString& prefix, BOOL apply) {
  auto guard = m_model.WriteLock();
  std::vector<std::pair<LayoutRowId, BOOL>> pending{{row, apply}};
  while (!pending.empty()) {
    auto [r, on] = pending.back();
    pending.pop_back();
    FSItemInfo* rec = m_model.Record(r);
    if (on && rec != nullptr) {
      // The alternative name is preferred and the plain name used when it is empty: prefix "x_"
      // turns "A.TXT" into "x_A.TXT". The model finds rows by an index, which has to follow the
      // new name.
      CString alt = rec->GetAltName();
      rec->SetNames(prefix + (alt.IsEmpty() ? rec->GetName() : alt), CString());
      m_model.ReindexRow(r);
    }
    for (LayoutRowId c = m_model.LastChild(r); c != 0; c = m_model.PrevSibling(c)) pending.emplace_back(c, TRUE);
  }
}

BOOL CLayoutEditor::HasChildWithAltName(LayoutRowId row, const CString& name, BOOL caseSensitive) const {
  LayoutRowId first = m_model.FirstChild(row);
  // For a row without children the search covers the row itself and the siblings after it.
  if (first == 0) first = row;
  for (LayoutRowId c = first; c != 0; c = m_model.NextSibling(c)) {
    const FSItemInfo* rec = m_model.Record(c);
    if (rec == nullptr) continue;
    CString alt = rec->GetAltName();
    if (caseSensitive ? alt == name : alt.CompareNoCase(name) == 0) return TRUE;
  }
  return FALSE;
}

// Appends to `selection` and adds to `count` without resetting either, so the caller has to start
// them afresh. A selected folder and selected rows inside it are all listed, the folder first.
// Structural rows are left out, but their children are still visited.
void CLayoutEditor::CollectSelectedItems(LayoutRowId row, DWORD& count) {
  if (m_model.RowCount() <= 1 || !m_model.IsRow(row)) return;
  std::vector<LayoutRowId> pending{row};
  while (!pending.empty()) {
    LayoutRowId r = pending.back();
    pending.pop_back();
    const FSItemInfo* rec = m_model.Record(r);
    if ((m_model.State(r) & kRowSelected) && !Structural(rec)) {
      selection.push_back(r);
      ++count;
    }
    for (LayoutRowId c = m_model.LastChild(r); c != 0; c = m_model.PrevSibling(c)) pending.push_back(c);
  }
}

int CLayoutEditor::UpdateItemSizeColumn(LayoutRowId row, BOOL queue) {
  ULONGLONG total = 0;
  DWORD tracks = 0, files = 0;
  m_model.SumItemSizes(row, total, 1, tracks, files);
  const FSItemInfo* rec = m_model.Record(row);
  // A row without any file below it is queued for removal if its record has the ScanMark, and only
  // once however often it is updated. Nothing is deleted here, so the tree stays intact for a
  // caller that is still walking it. A row without a Data part returns early with its size column
  // unchanged.
  if (queue && files == 0) {
    if (rec == nullptr || rec->Data == nullptr) return 1;
    if (rec->Data->ScanMark && std::find(removalQueue.begin(), removalQueue.end(), row) == removalQueue.end()) {
      removalQueue.push_back(row);
    }
  }
  m_model.SetText(row, 1, CdxGetSizeDescription(total, TRUE));
  return 1;
}

void CLayoutEditor::DeletePendingRows() {
  auto guard = m_model.WriteLock();
  for (auto it = removalQueue.rbegin(); it != removalQueue.rend(); ++it) {
    // An id that no longer names a row, such as one removed together with an earlier entry, is
    // passed over.
    if (!m_model.IsRow(*it)) continue;
    m_model.DeleteItemTree(*it, TRUE);
    m_model.DeleteRow(*it);
  }
  removalQueue.clear();
  removalQueue.shrink_to_fit();
}

// The longest name that may be typed for a row: 32 characters for the root and data track rows, 0
// for a row without a record or Data part.
int CLayoutEditor::NameEditLimit(LayoutRowId row) const {
  const FSItemInfo* rec = m_model.Record(row);
  if (rec == nullptr) return 0;
  if (rec->NameField == FSNodeTag::kRoot || rec->NameField == FSNodeTag::kTrackData) return 32;
  if (rec->Data == nullptr) return 0;
  // DVD and other discs test different bits of the file system word. With 0x8000 a disc that is no
  // DVD allows 100 characters, with 0 it allows 64; a DVD gets 64 only when the masked value is
  // exactly 0x2000000.
  const bool longNames = mode.dvd ? (mode.fileSystem & 0x3000000) != 0x2000000 : (mode.fileSystem & 0xC000) != 0;
  return longNames ? 100 : 64;
}

// The text to start editing with. Root and data track rows are cut at the first comma, so "DISC,
// extra" gives "DISC"; other rows keep commas as part of the name.
CString CLayoutEditor::NameEditText(LayoutRowId row) const {
  const FSItemInfo* rec = m_model.Record(row);
  CString text = m_model.Text(row, 0);
  if (rec != nullptr && (rec->NameField == FSNodeTag::kRoot || rec->NameField == FSNodeTag::kTrackData)) {
    int comma = text.Find(',');
    if (comma >= 0) text = text.Left(comma);
  }
  return text;
}
