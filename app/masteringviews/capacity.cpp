/*
 * Turns a target medium's limits and a used block count into what the capacity bar, its ruler and
 * the status panes show. LayoutCapacity supplies the start of the bar's gradient and the ruler's
 * mark, while Fits and WarningText compare with fixed maxima and limits the caller passes. Results
 * depend on the arguments alone, so calls may come in any order.
 */
#include "masteringviews/capacity.h"

#include <algorithm>

#include "layout/layout_model.h"

namespace capacity {

BOOL IsDualLayer(const STarget& t) {
  if (!t.dvd) return FALSE;
  return t.dualLayerMedium || (!t.hasDevice && t.dvdBlockLimit > kDVDSingleLayerCap);
}

DWORD LayoutCapacity(const STarget& t) {
  if (t.capacityWord != 0) return t.capacityWord;
  if (!t.dvd) return std::min(t.cdBlockLimit, kCDMaximum);
  if (IsDualLayer(t)) return t.dvdBlockLimit;
  return std::min(t.dvdBlockLimit, kDVDSingleLayerCap);
}

SBarRange BarRange(const STarget& t) {
  SBarRange range;
  if (!t.dvd) range.maximum = kCDBarMinutes;
  else range.maximum = Minutes(IsDualLayer(t) ? kDVDScaleDual : kDVDScaleSingle);
  range.gradientStart = Minutes(LayoutCapacity(t));
  return range;
}

DWORD BarPosition(const STarget& t, DWORD usedBlocks) {
  const DWORD limit = t.dvd ? kDVDMaximum : kCDMaximum;
  // A count at or past the medium's limit fills the bar: 449,699 CD blocks give 99, 449,700 give
  // the maximum of 100.
  return usedBlocks < limit ? Minutes(usedBlocks) : BarRange(t).maximum;
}

BOOL Fits(const STarget& t, DWORD size, DWORD capacity) {
  if (t.dvd) return size <= kDVDMaximum;
  if (t.overburn) return size <= kCDMaximum;
  return size <= capacity;
}

UINT WarningText(const STarget& t, int mode, DWORD used, const SLimits& limits) {
  UINT text = mode == kAfterEdit ? 0 : 6020;
  if (mode == 0) return text;
  const BOOL over = used > limits.writableLimit || used > (t.dvd ? kDVDMaximum : kCDMaximum);
  const DWORD capacity = !t.dvd && t.overburn ? kCDMaximum : limits.capacity;
  // Tested first, so an existing disc gets 6599 even when the count is still within capacity.
  if (over && limits.existingDisc) return 6599;
  if (over && used > capacity) return 4400;
  return 0;
}

UINT DiscKindHint(int discKind) {
  switch (discKind) {
    case 1: return 4447;  // shown only by the first look at an empty layout
    case 2: return 4418;
    case 3: return 4419;
    case 4: return 4420;
    case 5: return 4421;
    case 7: return 4505;
    case 8: return 6034;
    default: return 0;
  }
}

UINT CountsFormat(DWORD layoutMode, BOOL hasUserRows) {
  switch (layoutMode) {
    case LayoutMode::kTwoSessions:
    case LayoutMode::kMixed: return hasUserRows ? 6582 : 0;
    case LayoutMode::kData:
    case LayoutMode::kDataOther: return 4472;
    case LayoutMode::kAudio: return hasUserRows ? 4473 : 0;
    case 0x10000001u: return hasUserRows ? 4476 : 0;
    default: return 0;
  }
}

SRuler Ruler(const STarget& t, int width, BOOL existingDisc) {
  SRuler r;
  const BOOL dual = IsDualLayer(t);
  r.scale = !t.dvd ? kCDBarMinutes : (dual ? 10485760ull : 5242880ull);
  r.capacity = LayoutCapacity(t);
  r.unit = r.scale / 20;
  r.spacing = (width + 10) / 20;
  // KB for a DVD, whole minutes for a CD. A 400 pixel bar has spacing 20; 2,304,000 DVD blocks are
  // 4,608,000 KB, 1757 hundredths of a unit of 262,144, so the mark stands at 351.
  const ULONGLONG units = t.dvd ? 2ull * r.capacity : r.capacity / kBlocksPerMinute;
  if (r.capacity != 0 && units <= r.scale && !existingDisc && r.unit != 0)
    r.markX = static_cast<int>(static_cast<ULONGLONG>(r.spacing) * (units * 100 / r.unit) / 100);
  for (int j = 0; j <= 20; ++j) {
    STick tick;
    // The last tick is pinned to the bar's edge, since the rounded spacing need not add up to the
    // width.
    tick.x = j == 20 ? width : j * r.spacing;
    tick.major = j % 4 == 0;
    tick.length = tick.major ? ((j == 0 || j == 20) ? 10 : 5) : (j % 2 == 0 ? 7 : 6);
    r.ticks.push_back(tick);
  }
  return r;
}

}  // namespace capacity
