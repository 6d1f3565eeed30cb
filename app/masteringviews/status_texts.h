// The three status-bar texts of the capacity display (pane 0 the layout's
// counts, pane 1 the capacity summary, pane 2 the hint of the disc kind),
// formatted from the program's numbered format strings.
#pragma once

#include "masteringviews/capacity.h"
#include "mfc/cstring.h"

namespace capacity {

struct SStatusInput {
  STarget target;
  BOOL summary = FALSE;  // summary mode: an empty layout and a target without sessions
  DWORD layoutMode = 0;
  BOOL userRows = FALSE;  // rows beyond the structural ones
  DWORD files = 0, folders = 0, audioTracks = 0;
  DWORD used = 0xFFFFFFFFu;  // blocks; -1 none, 0 taken from the layout
  LONGLONG kb = -1;          // -1 none, 0 computed from the used blocks
  DWORD freeBlocks = 0;
  ULONGLONG byteTotal = 0;  // the layout's bytes
  DWORD sourceSize = 0;     // the layout source's size in blocks
  DWORD tocSize = 0;        // the target TOC's size in blocks
  int discKind = 0;
};

struct SStatusTexts {
  CString pane[3];
  DWORD used = 0;  // the used block count the display goes on with
};

SStatusTexts StatusTexts(const SStatusInput& in);

}  // namespace capacity
