#include "layout/index_edit.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "core/toc.h"
#include "layout/disc_layout.h"
#include "layout/layout_write_prep.h"
#include "shell/mivo_doc.h"

LONG IndexTextToBlocks(const CString& text) {
  int mm = 0, ss = 0, ff = 0;
  char tail = 0;
  if (std::sscanf(text.GetString(), "%d:%d:%d%c", &mm, &ss, &ff, &tail) != 3) return -1;
  if (mm < 0 || mm > 99 || ss < 0 || ss > 59 || ff < 0 || ff > 74) return -1;
  return static_cast<LONG>(mm * 4500 + ss * 75 + ff);
}

EIndexCommit CommitIndexTime(CLayoutModel& model, CMivoDoc& doc, LayoutRowId row, const CString& typed,
                             LayoutRowId& addedRow, ILayoutHost* host, CLayoutWritePrep* prep) {
  const BOOL justAdded = row != 0 && row == addedRow;
  auto dropAdded = [&] {
    if (addedRow != 0 && model.IsRow(addedRow) && model.Record(addedRow) == nullptr) model.DeleteRow(addedRow);
    addedRow = 0;
  };
  auto drop = [&] {
    if (justAdded) dropAdded();
    addedRow = 0;
    return EIndexCommit::kDropped;
  };
  const LayoutRowId trackRow = model.Parent(row);
  const FSItemInfo* rec = model.Record(trackRow);
  if (rec == nullptr || rec->Audio == nullptr || model.Record(row) != nullptr) return drop();
  // The index number: the two digits that begin the row's name (inside
  // brackets on a row the add-index command made).
  const CString name = model.Text(row, 0);
  const int at = name.GetLength() > 0 && name[0] == '[' ? 1 : 0;
  if (name.GetLength() < at + 2 || !std::isdigit(static_cast<unsigned char>(name[at])) ||
      !std::isdigit(static_cast<unsigned char>(name[at + 1]))) {
    return drop();
  }
  LONG index = std::atol(name.Mid(at, 2).GetString()) - (justAdded ? 1 : 0);
  // The track: session 0 of the target TOC, or of the TOC list's entry 2.
  CCdxTOC* toc = &doc.m_targetTOC;
  if (toc->SessionTot() == 0 && doc.m_tocList.size() > 2) toc = &doc.m_tocList[2];
  const LONG position = rec->Audio->SourceTrack;
  if (index < 0 || toc->SessionTot() == 0 || position < 0 ||
      static_cast<DWORD>(position) >= toc->SessionGet(0).TrackTot()) {
    return drop();
  }
  CCdxTrack track = toc->SessionGet(0).TrackGet(static_cast<DWORD>(position));
  if (static_cast<DWORD>(index) >= track.IndexTot()) return drop();
  const LONG typedBlocks = IndexTextToBlocks(typed);
  if (typedBlocks < 0) return drop();
  const DWORD value = static_cast<DWORD>(typedBlocks);
  const DWORD old = track.m_indexes[index];
  if (index != 0) {
    // An index cannot take blocks from the ones after it; 0 removes nothing.
    if (value > old || value == 0 || value == old) return drop();
    track.m_indexes[index] = value;
    track.m_indexes.InsertAt(index + 1, old - value);
  } else {
    if (value == old) return drop();
    // The disc's first track keeps its pre-gap.
    if (value == 0 && position == 0) return drop();
    // The audio stays where it is in the source: the track starts earlier
    // or later there by the change of its gap.
    if (value > old && value - old > track.m_start) return drop();
    track.m_start = track.m_start + old - value;
    track.m_length = track.m_length - old + value;
    track.m_size = track.m_length;
    track.m_preGap = value;
    track.m_indexes[0] = value;
  }
  toc->SessionGet(0).TrackGet(static_cast<DWORD>(position)) = track;
  if (toc == &doc.m_targetTOC) {
    while (doc.m_tocList.size() < 3) doc.m_tocList.emplace_back();
    doc.m_tocList[2] = doc.m_targetTOC;
  }
  // Later preparations take the track as edited.
  if (prep != nullptr) prep->KeepEditedTrack(trackRow, track);
  model.SetText(row, 7, typed);
  RebuildIndexRowsAt(model, *toc, trackRow, 0, static_cast<DWORD>(position), TRUE);
  addedRow = 0;
  if (host != nullptr) host->UpdateCapacityStatus(90, TRUE);
  return EIndexCommit::kChanged;
}
