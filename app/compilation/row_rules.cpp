/*
 * Turns references, TOCs and block counts into what the page displays: image numbers, enabled menu
 * commands, size text, bar percentage and ruler ticks. The functions keep no state of their own
 * and take everything as arguments, so they can be called in any order. The bar and the ruler are
 * both scaled to kMaxCapacity, while the free space in the size text and the ruler's over-capacity
 * mark follow the capacity passed in.
 */
#include "compilation/row_rules.h"

#include <cstdio>

#include "compilation/target_list.h"
#include "core/utilities.h"
#include "core/value_helpers.h"

namespace compilation {

int RowKindImage(DWORD subKind, bool target) {
  switch (subKind) {
    case 0:
    case 4: return target ? 28 : 26;
    // Sub-kind 7 has an image as a target only; its session row keeps the one it has.
    case 7: return target ? 28 : -1;
    case 1:
    case 5:
    case 8: return target ? 27 : 25;
    case 2:
    case 6:
    case 9: return target ? 29 : 30;
    case 13: return 13;
    default: return -1;
  }
}

// The first matching bit wins, and the sub-kind matters for WAV alone.
int TrackRowImage(DWORD flags, DWORD subKind, int current) {
  if (flags & kFlagWav) return subKind == kSubTrackFileMode1 ? 15 : subKind == kSubTrackFileMode2 ? 16 : 14;
  if (flags & kFlagMpeg) return 16;
  if (flags & kFlagMp3) return 32;
  if (flags & kFlagWma) return 33;
  return current;
}

MenuState TargetMenu(int rows, const LayoutItemRef* ref) {
  MenuState m;
  if (rows > 1) {
    m.shown = true;
    m.remove = true;
    return m;
  }
  if (rows != 1 || ref == nullptr) return m;
  m.shown = true;
  switch (ref->kind) {
    case kRowTarget: m.preview = m.remove = m.properties = m.rename = true; break;
    case kRowSession: m.remove = true; break;
    case kRowTrack: {
      bool audio = ref->subKind == kSubAudioDisc || ref->subKind == kSubAudioFile;
      m.preview = audio;
      m.index = !audio;
      m.length = m.remove = m.properties = m.rename = true;
      break;
    }
    case kRowIndex:
      m.remove = ref->Index() == 1 || (ref->Index() == 0 && ref->Track() == 0);
      m.length = true;
      break;
    // Takes back the shown flag set before the switch, so an unknown kind gets no menu.
    default: m.shown = false;
  }
  return m;
}

LayoutItemRef InitTrackReference(DWORD mode, DWORD identity, DWORD track, DWORD target, bool discTarget) {
  LayoutItemRef r;
  r.kind = kRowTrack;
  r.SetTarget(target);
  r.identity = identity;
  r.mark = 0;
  // A file target holds a single track, so its number is 0 whatever the source track was.
  r.SetTrack(discTarget ? track : 0);
  DWORD base = discTarget ? kSubAudioDisc : kSubAudioFile;
  if (discTarget) r.subKind = mode == 1 ? kSubDataMode1 : mode == 2 ? kSubDataMode2 : base;
  else r.subKind = mode == 1 ? kSubTrackFileMode1 : mode == 2 ? kSubTrackFileMode2 : base;
  return r;
}

// Rows and kinds run in opposite order: row 0 gives 2, row 2 gives 0. A row whose format is
// unavailable changes nothing.
DWORD ClickKindRow(int row, DWORD current, bool mp3Available, bool wmaAvailable) {
  if (row == 0) return 2;
  if (row == 1 && mp3Available) return 1;
  if (row == 2 && wmaAvailable) return 0;
  return current;
}

int FilesGroupImage(DWORD kind) { return kind == 1 ? 34 : kind == 0 ? 35 : 19; }

std::string TargetSizeText(const CCdxTOC* toc, DWORD capacity, const std::string& format) {
  DWORD size = 0, kind = kSubAudioDisc;
  ULONGLONG kb = 0;
  if (toc && toc->SessionTot()) {
    size = toc->TOCSize(nullptr);
    kind = TargetArrangement::TargetKind(*toc);
    const CCdxTrack* first = toc->SessionGet(0).TrackTot() ? &toc->SessionGet(0).TrackGet(0) : nullptr;
    // 600 is 75 blocks a second times 8 bits a byte: 18,000 blocks at 128 kbit/s give 3,840 KB.
    // The first track's codec stands for the whole target.
    if (kind == kSubAudioFile && first && (first->m_codec == 2 || first->m_codec == 3))
      kb = static_cast<ULONGLONG>(size) * first->m_avInfo.GetAudioBitRate() / 600;
    else kb = (static_cast<ULONGLONG>(size) * 2352) >> 10;
  }
  DWORD hours = 0, minutes = 0, seconds = 0, frames = 0;
  CdxBlocksToHMSF(size, hours, minutes, seconds, frames);
  // The text has no field for hours, so 1 hour 14 minutes becomes 74 minutes.
  minutes += hours * 60;
  DWORD free = 0;
  // Free space is worked out for disc targets only; a file target shows 0.
  if (toc && toc->SessionTot() && kind < kSubAudioFile) free = FreeBlocks(*toc, capacity);
  ULONGLONG freeKb = (static_cast<ULONGLONG>(free) * 2352) >> 10;
  CString sizeText = CdxGetSizeSmartDescription(kb), blocks = CdxGetSizeDescription(size, FALSE),
          freeText = CdxGetSizeSmartDescription(freeKb), freeBlocks = CdxGetSizeDescription(free, FALSE);
  std::vector<char> out(format.size() + 256);
  std::snprintf(out.data(), out.size(), format.c_str(), static_cast<LPCTSTR>(sizeText), static_cast<unsigned>(minutes),
                static_cast<unsigned>(seconds), static_cast<unsigned>(frames), static_cast<LPCTSTR>(blocks),
                static_cast<LPCTSTR>(freeText), static_cast<LPCTSTR>(freeBlocks));
  return out.data();
}

// The product is taken in 64 bits, as it would overflow 32 bits from 42,949,673 blocks on.
DWORD UsagePercent(DWORD blocks) {
  unsigned long long p = static_cast<unsigned long long>(blocks) * 100 / kMaxCapacity;
  return p > 100 ? 100 : static_cast<DWORD>(p);
}

Ruler RulerLayout(int left, int right, DWORD capacity) {
  Ruler r;
  constexpr DWORD kStep = 22500;  // five minutes
  r.pixelsPer5Minutes = static_cast<int>(static_cast<long long>(right - left) * kStep / kMaxCapacity);
  // Uses the same rounded step as the ticks, so the mark stays in line with them: 30 pixels a step
  // and 333,000 blocks put it 444 pixels from the left.
  if (capacity < kMaxCapacity)
    r.overFrom = left + static_cast<int>(static_cast<long long>(r.pixelsPer5Minutes) * capacity / kStep);
  for (DWORD i = 0; i * kStep <= kMaxCapacity; ++i) {
    int x = left + static_cast<int>(i) * r.pixelsPer5Minutes;
    bool label = i % 4 == 0;
    if (i == 0) {
      r.marks.push_back({left, 12, true, 0});
      continue;
    }
    if (x + 2 >= right) continue;
    // Step 3 is a short tick at 15 minutes, step 4 a longer, labelled one at 20.
    r.marks.push_back({x, i % 2 ? 4 : 6, label, i * 5});
  }
  return r;
}

}  // namespace compilation
