// The capacity display of a mastering layout: the limits of the target
// medium, where the capacity bar stands, which warning the status bar shows
// and whether the layout fits, and the geometry of the ruler under the bar.
// The layout pane feeds these from the document and the layout tree; they
// hold no window and no state.
#pragma once

#include <vector>

#include "core/medium.h"
#include "win32/windows.h"

namespace capacity {

inline constexpr DWORD kCDMaximum = CDX_CD_CAPACITY_MAX;  // 99:56:00
inline constexpr DWORD kDVDMaximum = CDX_DVD_CAPACITY_MAX;
inline constexpr DWORD kDVDSingleLayerCap = 2304000;
inline constexpr DWORD kCDBarMinutes = 100;
inline constexpr DWORD kDVDScaleSingle = 0x280000;  // blocks
inline constexpr DWORD kDVDScaleDual = 0x500000;
inline constexpr DWORD kBlocksPerMinute = 4500;
// The mode argument of a refresh after an edit.
inline constexpr int kAfterEdit = 90;

// Whole minutes of a block count (hours x 60 + minutes).
inline DWORD Minutes(DWORD blocks) { return blocks / kBlocksPerMinute; }

// What the display knows of the project's target.
struct STarget {
  BOOL dvd = FALSE;
  DWORD cdBlockLimit = 0, dvdBlockLimit = 0;  // settings
  BOOL overburn = FALSE;
  DWORD capacityWord = 0;        // the target TOC's; 0 = unknown
  BOOL hasDevice = TRUE;         // the target medium's device index is not -1
  BOOL dualLayerMedium = FALSE;  // the target medium reports two layers
};

// A DVD target counts as dual layer when its medium says so, or when it has
// no device and the DVD limit exceeds the single-layer cap. FALSE for CD.
BOOL IsDualLayer(const STarget& t);

// The capacity in blocks that the layout is measured against: the capacity
// word, else the settings' limit capped (CD 449,700; DVD single layer
// 2,304,000; DVD dual layer uncapped).
DWORD LayoutCapacity(const STarget& t);

// The bar's range and the start of its warning gradient, in minutes.
struct SBarRange {
  DWORD maximum = 0;
  DWORD gradientStart = 0;
};
SBarRange BarRange(const STarget& t);

// The bar position of a used block count.
DWORD BarPosition(const STarget& t, DWORD usedBlocks);

// Whether a layout of `size` blocks fits the target: DVD at most 5,000,000;
// CD with overburn at most 449,700; else at most `capacity`.
BOOL Fits(const STarget& t, DWORD size, DWORD capacity);

// The text of status pane 3 after a refresh with mode argument `mode` and
// `used` blocks: 0 for an empty pane, else the string number (6020, 6599,
// 4400).
struct SLimits {
  DWORD writableLimit = 0xFFFFFFFFu;  // the layout tree's
  DWORD capacity = 0;                 // the layout tree's capacity
  BOOL existingDisc = FALSE;
};
UINT WarningText(const STarget& t, int mode, DWORD used, const SLimits& limits);

// The hint of a disc kind for status pane 2 (0: none).
UINT DiscKindHint(int discKind);

// Pane 0's counts text: the format string for the layout mode and whether
// the layout has rows beyond its structural ones (0: empty text).
UINT CountsFormat(DWORD layoutMode, BOOL hasUserRows);

// The ruler under the bar, for a bar `width` pixels wide.
struct STick {
  int x = 0;       // from the bar's left edge
  int length = 0;  // pixels down from the base line
  BOOL major = FALSE;
};
struct SRuler {
  ULONGLONG scale = 0;       // KB (DVD) or minutes (CD)
  ULONGLONG unit = 0;        // scale / 20
  int spacing = 0;           // pixels between ticks
  DWORD capacity = 0;        // blocks, LayoutCapacity
  int markX = -1;            // start of the red capacity mark; -1 none
  std::vector<STick> ticks;  // 21
};
SRuler Ruler(const STarget& t, int width, BOOL existingDisc);

}  // namespace capacity
