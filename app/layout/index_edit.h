// The end of an edit of an index row's time (column 7 of the row below an
// audio track row): the track's index list in the target TOC follows the
// typed time within its rules, and the track's rows are refreshed.
#pragma once

#include "layout/layout_host.h"
#include "layout/layout_model.h"

class CLayoutWritePrep;
class CMivoDoc;

enum class EIndexCommit {
  kChanged,  // the index list changed
  kDropped,  // the edit breaks the rules or changes nothing: the list stays
};

// Blocks of a time text "MM:SS:FF" (minutes, seconds, frames); -1 when the
// text is no such time or its seconds or frames are out of range.
LONG IndexTextToBlocks(const CString& text);

// Commits `typed` as the length of the index that `row` stands for: the
// index number in the brackets of the row's name (one less for the row
// that was just added, `addedRow`). Rules: an index other than 0 cannot
// grow; 0 for such an index changes nothing (a just-added row goes again);
// a shorter index gives the rest to a new index right after it; index 0 is
// the pre-gap: the audio stays whole while the gap before it changes (a
// gap that the track's source cannot give is refused, as is 0 for the
// disc's first track). `addedRow` is cleared once the edit ended. The
// write preparation, when given, keeps the edited track for the track row.
EIndexCommit CommitIndexTime(CLayoutModel& model, CMivoDoc& doc, LayoutRowId row, const CString& typed,
                             LayoutRowId& addedRow, ILayoutHost* host, CLayoutWritePrep* prep = nullptr);
