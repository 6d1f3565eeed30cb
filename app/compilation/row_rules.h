// Small rules of the target tree's rows: row images by kind, the context
// menu's enabling, the reference of a new target track, the default audio
// file kind, the usage bar and the disc-usage ruler's geometry.
#pragma once

#include <string>
#include <vector>

#include "compilation/target_rules.h"

namespace compilation {

// Image of a target (`target`) or session row of a sub-kind; -1 keeps it.
int RowKindImage(DWORD subKind, bool target);
// Image of a file target's track row; `current` when no kind bit is set.
int TrackRowImage(DWORD flags, DWORD subKind, int current);

// The target tree's context menu: which commands are enabled (1974 preview,
// 1975 delete, 1976 rename, 1981 length, 1980 index, 1982 properties).
// `rows` selected rows; the row's reference when one.
struct MenuState {
  bool shown = false;
  bool preview = false, remove = false, properties = false, length = false, index = false, rename = false;
};
MenuState TargetMenu(int rows, const LayoutItemRef* ref);

// Reference of a new target track from a source track of `mode`.
LayoutItemRef InitTrackReference(DWORD mode, DWORD identity, DWORD track, DWORD target, bool discTarget);

// The default audio file kind after a click on a kind row (0 WAV, 1 MP3,
// 2 WMA row; anything else keeps it), and the files group's image for it.
DWORD ClickKindRow(int row, DWORD current, bool mp3Available, bool wmaAvailable);
int FilesGroupImage(DWORD kind);

// The size text of a target for the status bar (format: string 4470, shared
// with the mastering views, with size text, minutes, seconds, frames, block
// count, free size text, free block count); all values 0 without a target.
std::string TargetSizeText(const CCdxTOC* toc, DWORD capacity, const std::string& format);

// Percentage of the usage bar for a target of `blocks`.
DWORD UsagePercent(DWORD blocks);

// Geometry of the disc-usage ruler under a bar from `left` to `right`.
struct RulerMark {
  int x;
  int bottom;  // the tick's lower end below the bar's bottom
  bool label;
  DWORD minutes;  // of the label
};
struct Ruler {
  int pixelsPer5Minutes = 0;
  int overFrom = -1;  // x from which the part beyond the capacity is marked, -1 none
  std::vector<RulerMark> marks;
};
Ruler RulerLayout(int left, int right, DWORD capacity);

}  // namespace compilation
