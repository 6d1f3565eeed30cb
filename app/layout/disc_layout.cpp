/*
 * Turns TOC data into layout rows and keeps their address and length columns up to date.
 * ImportDiscLayout makes the session and track rows of an existing disc; the other row functions
 * work on rows already there and recognise an audio track by the Audio part of its record. Track
 * columns are written through SetTrackColumns and index rows through RebuildIndexRowsAt, and both
 * check the session and track position against the TOC first. The public row functions take the
 * model's write lock, some of them while a caller already holds it. HandleBootCommand stands apart
 * and releases whoever waits for the boot settings.
 */
#include "layout/disc_layout.h"

#include "core/utilities.h"
#include <vector>

#include "win32/sync.h"

namespace {

constexpr COLORREF kGrey = 0x808080;

// Both numbers count from 0 and are positions in the TOC: the first track of the second session
// gives 1:0.
CString TrackSource(DWORD session, DWORD track) {
  CString s;
  s.Format("%u:%u", session, track);
  return s;
}

}  // namespace

// Needs the disc row in node slot 0 and answers 0 without it. A session row that cannot be added
// ends the import; a track row that cannot be added ends only its own session. Rows made before
// that stay.
LayoutRowId ImportDiscLayout(CLayoutModel& model, const CCdxTOC& toc, BOOL dvd) {
  auto guard = model.WriteLock();
  const LayoutRowId root = model.nodeSlots[0];
  if (model.RowCount() == 0 || root == 0) return 0;
  const int base = model.iconBase;
  LayoutRowId last = 0;
  for (DWORD s = 0; s < toc.SessionTot(); ++s) {
    const CCdxSession& session = toc.SessionGet(s);
    // Open sessions get no row, but `s` still counts them, so the source strings of later tracks
    // keep matching the TOC.
    if (session.m_type == 4) continue;
    CString name, kind, address, length;
    toc.Description(name, kind, address, length, s, static_cast<DWORD>(-1), static_cast<DWORD>(-1), FALSE);
    auto* rec = new FSItemInfo;
    rec->Assign(FSNodeTag::kSession, session.m_type == 0 ? FSItemKind::kSessionOther : FSItemKind::kSession, CString(),
                1, CString());
    rec->ParentRow = root;
    const int icon = base + (session.m_type == 0 || session.m_type == 1 ? 11 : 12);
    LayoutRowId row = model.InsertRow(root, kInsertLast, kind, icon, icon, rec);
    if (row == 0) {
      // The row was not made, so nothing else holds the record.
      FreeItemRecords(rec);
      break;
    }
    last = row;
    model.SetEditMode(row, 0, 1);
    // Widened before the multiplication because a DVD can pass 32 bits: 4,700,000 KB are
    // 4,812,800,000 bytes.
    const CString size = CdxGetSizeDescription(static_cast<ULONGLONG>(session.SizeKB()) * 1024, TRUE);
    if (session.m_type == 0) {
      model.SetText(row, 1, size);
      // Each session sets the root icon anew, so the last one shown decides it.
      model.SetImages(root, base + 28, base + 28);
    } else {
      const int rootIcon = base + (session.m_type == 1 ? 27 : 29);
      model.SetImages(root, rootIcon, rootIcon);
    }
    if (dvd) {
      model.SetText(row, 7, size);
    } else {
      model.SetText(row, 6, address);
      model.SetText(row, 7, length);
    }
    model.SetState(row, kRowDisabled, kRowDisabled);
    for (DWORD t = 0; t < session.TrackTot(); ++t) {
      const CCdxTrack& track = session.TrackGet(t);
      CString tName, tKind, tAddress, tLength;
      toc.Description(tName, tKind, tAddress, tLength, s, t, static_cast<DWORD>(-1), FALSE);
      auto* tr = new FSItemInfo;
      LayoutRowId trackRow;
      const CString trackSize = CdxGetSizeDescription(static_cast<ULONGLONG>(track.SizeKB()) * 1024, TRUE);
      if (track.m_mode != 0) {
        tr->Assign(FSNodeTag::kImportedTrackData, FSItemKind::kImportedDataTrack, CString(), 1, TrackSource(s, t));
        const int ti = base + (track.m_mode == 1 ? LayoutIcon::kDataTrack : LayoutIcon::kImportedTrack);
        trackRow = model.InsertRow(row, kInsertLast, tKind, ti, ti, tr);
        if (trackRow == 0) {
          FreeItemRecords(tr);
          break;
        }
        CString placeholder;
        placeholder.LoadString(7454);
        // A data track starts with one child that has neither record nor icon. Code that walks
        // these rows must expect a null record.
        model.InsertRow(trackRow, kInsertLast, placeholder, -1, -1, nullptr);
        model.SetEditMode(trackRow, 0, 1);
        for (int c : {1, 6, 7}) model.SetTextColor(trackRow, c, kGrey);
      } else {
        tr->Assign(CString(), FSItemKind::kImportedAudioTrack, CString(), 1, TrackSource(s, t));
        // The later column and index functions pass over a row whose record has no Audio part.
        tr->Audio = new FSAudioInfo;
        trackRow = model.InsertRow(row, kInsertLast, tName + " " + tKind, base + LayoutIcon::kAudio,
                                   base + LayoutIcon::kAudio, tr);
        if (trackRow == 0) {
          FreeItemRecords(tr);
          break;
        }
        model.SetState(trackRow, kRowDisabled, kRowDisabled);
      }
      tr->ParentRow = row;
      if (dvd) {
        model.SetText(trackRow, 7, trackSize);
      } else {
        model.SetText(trackRow, 6, tAddress);
        model.SetText(trackRow, 7, tLength);
      }
      last = trackRow;
    }
    model.SetState(row, kRowExpanded, kRowExpanded);
  }
  model.SetState(root, kRowExpanded, kRowExpanded);
  return last;
}

// The sheet is called directly, so the event is not set until it has returned. Without a sheet the
// settings count as confirmed at once.
void HandleBootCommand(CLayoutModel& model, const std::function<void()>& showSheet) {
  model.bootConfirmed = 1;
  if (showSheet) showSheet();
  // Set before the event, so a thread woken by it finds the flag in place.
  model.bootDialogDone = 1;
  ::SetEvent(model.BootEvent());
}

void RebuildIndexRows(CLayoutModel& model, const CCdxTOC& toc, LayoutRowId trackRow, BOOL target) {
  const FSItemInfo* rec = model.Record(trackRow);
  if (rec == nullptr || rec->Audio == nullptr) return;
  const LONG position = rec->Audio->SourceTrack < 0 ? 0 : rec->Audio->SourceTrack;
  RebuildIndexRowsAt(model, toc, trackRow, 0, static_cast<DWORD>(position), target);
}

// Children are matched to indexes by position, so their order must be that of the indexes. With
// two rows and three indexes, the first two are reused and keep their text, and a row is added for
// index 2. Rows beyond the index count are left alone.
void RebuildIndexRowsAt(CLayoutModel& model, const CCdxTOC& toc, LayoutRowId trackRow, DWORD sessionIndex,
                        DWORD position, BOOL target) {
  auto guard = model.WriteLock();
  const FSItemInfo* rec = model.Record(trackRow);
  if (rec == nullptr || rec->Audio == nullptr || sessionIndex >= toc.SessionTot()) return;
  const CCdxSession& session = toc.SessionGet(sessionIndex);
  if (position >= session.TrackTot()) return;
  CCdxTrack track = session.TrackGet(position);
  std::vector<LayoutRowId> rows;
  for (LayoutRowId c = model.FirstChild(trackRow); c != 0; c = model.NextSibling(c)) rows.push_back(c);
  for (DWORD i = 0; i < track.IndexTot(); ++i) {
    CString name, kind, address, length;
    toc.Description(name, kind, address, length, sessionIndex, position, i, FALSE);
    LayoutRowId row = i < rows.size() ? rows[i] : 0;
    if (row == 0) {
      CString suffix;
      suffix.LoadString(i == 0 ? 6045 : 6046);
      const int icon = model.iconBase + (i == 0 ? 17 : 18);
      row = model.InsertRow(trackRow, kInsertLast, name + suffix, icon, icon, nullptr);
      // Stops at the first failed insert; the rows before it already have their new values.
      if (row == 0) return;
    }
    model.SetText(row, 6, address);
    model.SetText(row, 7, length);
    if (!target) {
      model.SetEditMode(row, 6, 1);
      model.SetEditMode(row, 0, 1);
    }
  }
}

namespace {

// Columns 6 and 7 of a track row from one track of a TOC; FALSE when the
// TOC has no such track.
BOOL SetTrackColumns(CLayoutModel& model, const CCdxTOC& toc, LayoutRowId row, DWORD session, DWORD track) {
  // The session is checked first because the track count can be asked only of a session that
  // exists.
  if (session >= toc.SessionTot() || track >= toc.SessionGet(session).TrackTot()) return FALSE;
  CString name, kind, address, length;
  toc.Description(name, kind, address, length, session, track, static_cast<DWORD>(-1), FALSE);
  model.SetText(row, 6, address);
  model.SetText(row, 7, length);
  return TRUE;
}

}  // namespace

void FillSessionColumns(CLayoutModel& model, const CCdxTOC& targetToc, LayoutRowId row) {
  auto guard = model.WriteLock();
  const FSItemInfo* rec = model.Record(row);
  const DWORD mode = model.layoutMode;
  // How far the wanted session lies from the end of the target TOC. In mode kTwoSessions a TOC of
  // five sessions gives index 2; in kAudio one of three gives index 1.
  const DWORD below = mode == LayoutMode::kTwoSessions                           ? 3
                      : mode == LayoutMode::kAudio || mode == LayoutMode::kMixed ? 2
                                                                                 : 0;
  // Computed with signs, so a TOC that is too short gives a negative number that the test below
  // catches: two sessions minus 3 is -1, where an unsigned result would wrap.
  const LONG session = static_cast<LONG>(targetToc.SessionTot()) - static_cast<LONG>(below);
  // The last part of the condition also writes the columns. If any part fails, control falls
  // through and both are emptied, so no old values remain.
  if (below != 0 && rec != nullptr && rec->Audio != nullptr && session >= 0 && rec->Audio->SourceTrack >= 0 &&
      SetTrackColumns(model, targetToc, row, static_cast<DWORD>(session),
                      static_cast<DWORD>(rec->Audio->SourceTrack))) {
    return;
  }
  model.SetText(row, 6, CString());
  model.SetText(row, 7, CString());
}

// Child rows without an audio record are passed over. A track missing from the TOC keeps its old
// columns.
void RefreshTrackColumns(CLayoutModel& model, const CCdxTOC& sourceToc, LayoutRowId sessionRow) {
  auto guard = model.WriteLock();
  for (LayoutRowId r = model.FirstChild(sessionRow); r != 0; r = model.NextSibling(r)) {
    const FSItemInfo* rec = model.Record(r);
    if (rec == nullptr || rec->Audio == nullptr) continue;
    const LONG position = rec->Audio->SourceTrack < 0 ? 0 : rec->Audio->SourceTrack;
    SetTrackColumns(model, sourceToc, r, 0, static_cast<DWORD>(position));
    // Takes the write lock again on the same thread, so that lock has to allow nesting.
    RebuildIndexRows(model, sourceToc, r, FALSE);
  }
}

// Unlike FillSessionColumns, looks only at session 0 and leaves the old texts when the track is
// missing.
BOOL SetTargetTrackColumns(CLayoutModel& model, const CCdxTOC& targetToc, LayoutRowId row, DWORD track) {
  auto guard = model.WriteLock();
  return SetTrackColumns(model, targetToc, row, 0, track);
}
