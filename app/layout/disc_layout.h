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
// (column 7). A track position outside the session adds nothing.
void RebuildIndexRows(CLayoutModel& model, const CCdxTOC& toc, LayoutRowId trackRow);
