// The timing edits of a target track that the wave editor and the target
// tree's index rows ask of the compilation page: a new start or end of the
// part of the source the track takes, and a new length of one index (the
// pause for index 0). Lengths are counted in signed arithmetic: an edit that
// would leave the track, the pause or an index with a length of 0 or below
// changes nothing.
#pragma once

#include "core/toc.h"

namespace compilation {

constexpr UINT kTextTargetFull = 6588;

struct TimingEdit {
  int result = 0;             // 1 when the track changed
  bool full = false;          // event 6588: the target's free blocks were not enough
  bool resetDisplay = false;  // the editor shows the track's unchanged values again
};

// `type` 2 sets a new start `a` (blocks, negative before the source track's
// own start), 3 a new end; `free` is the target's free blocks.
TimingEdit EditTrackTiming(CCdxTrack& track, int type, LONG a, DWORD free);

// Index `n` of the track gets the length `e` (blocks). `added` marks an
// index row just added; `firstOfSession` gives the pause its minimum of 150
// blocks. True when the track changed.
bool EndIndexEdit(CCdxTrack& track, DWORD n, DWORD e, bool added, bool firstOfSession, DWORD free);

}  // namespace compilation
