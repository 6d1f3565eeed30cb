// The sessions and tracks of an existing disc shown in the layout, and the
// tree's boot-settings command of the mastering job.
#pragma once

#include <functional>

#include "core/toc.h"
#include "layout/layout_model.h"

// Shows the sessions and tracks of `toc` (the project's source disc) under
// the ROOT row as generated rows. `dvd`: the project writes DVDs (sizes in
// column 7 instead of address and length). Answers the last row made.
LayoutRowId ImportDiscLayout(CLayoutModel& model, const CCdxTOC& toc, BOOL dvd);

// Command 6026 of the mastering job: the boot settings are confirmed, the
// boot-only property sheet is shown (when one is given), and the layout's
// boot event released, whatever the sheet answered.
void HandleBootCommand(CLayoutModel& model, const std::function<void()>& showSheet);

// One child row per index of an audio track (session 0 of `toc` at the
// record's SourceTrack, the first track for -1): rows that are missing are
// added (text: the index name and string 6045 for index 0, 6046 for the
// others), and every index row shows its address (column 6) and length
// (column 7). A track position outside the session adds nothing. The
// source variant makes columns 0 and 6 of the index rows not editable; the
// target variant (`target`, from the target TOC) leaves the edit modes.
void RebuildIndexRows(CLayoutModel& model, const CCdxTOC& toc, LayoutRowId trackRow, BOOL target = FALSE);
// The same from track `position` of session `session` of `toc`.
void RebuildIndexRowsAt(CLayoutModel& model, const CCdxTOC& toc, LayoutRowId trackRow, DWORD session, DWORD position,
                        BOOL target);

// Start (column 6) and length (column 7) of an audio row from the target
// TOC: in layout mode 256 its session is the TOC's session count minus 3,
// in modes 0x10000 and 0x100000 minus 2, and the track the record's
// SourceTrack. In other modes, or when that session or track does not
// exist, both columns are emptied.
void FillSessionColumns(CLayoutModel& model, const CCdxTOC& targetToc, LayoutRowId row);
// Columns 6 and 7 of every audio track row below a session row from the
// source TOC (session 0 at the track's SourceTrack), and their index rows.
void RefreshTrackColumns(CLayoutModel& model, const CCdxTOC& sourceToc, LayoutRowId sessionRow);
// Columns 6 and 7 of a track row from track `track` of session 0 of the
// target TOC; FALSE (columns left) when there is no such track.
BOOL SetTargetTrackColumns(CLayoutModel& model, const CCdxTOC& targetToc, LayoutRowId row, DWORD track);
