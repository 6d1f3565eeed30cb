/*
 * Turns the measured state of a layout and its target into the three status texts. Summary mode
 * sets the disc's limit beside the used amount; otherwise the counts go to pane 0 and the free or
 * exceeded space to pane 1. The hint in pane 2 is chosen the same way in both modes.
 */
#include "masteringviews/status_texts.h"

#include <algorithm>

#include "core/utilities.h"
#include "core/value_helpers.h"
#include "layout/layout_model.h"

namespace capacity {

namespace {

// The arguments pass through a C variable list unchecked, so their number and types must match the
// loaded string; hence the GetString calls and casts at the callers.
CString Format(UINT id, ...) {
  CString format;
  format.LoadString(id);
  va_list args;
  va_start(args, id);
  CString text;
  text.FormatV(format, args);
  va_end(args);
  return text;
}

// Audio blocks carry 2352 bytes, others 2048: 360,000 blocks are 826,875 KB as audio and 720,000
// KB as data. Widening comes first because 32 bits overflow above about 1.8 million audio blocks.
ULONGLONG KBOf(DWORD blocks, DWORD layoutMode) {
  if (layoutMode == LayoutMode::kAudio) return static_cast<ULONGLONG>(blocks) * 2352 / 1024;
  return static_cast<ULONGLONG>(blocks) * 2;
}

CString Smart(ULONGLONG kb) { return CdxGetSizeSmartDescription(kb); }
CString Blocks(DWORD blocks) { return CdxGetSizeDescription(blocks, FALSE); }

// The CD summary: the used time and the two last texts.
CString CDSummary(ULONGLONG kb, DWORD used, const CString& a, const CString& b) {
  DWORD h = 0, m = 0, s = 0, f = 0;
  CdxBlocksToHMSF(used, h, m, s, f);
  // Hours are folded into minutes: 1 hour 19 minutes shows as 79.
  return Format(4470, Smart(kb).GetString(), static_cast<unsigned>(h * 60 + m), static_cast<unsigned>(s),
                static_cast<unsigned>(f), Blocks(used).GetString(), a.GetString(), b.GetString());
}

}  // namespace

SStatusTexts StatusTexts(const SStatusInput& in) {
  SStatusTexts out;
  const STarget& t = in.target;
  if (in.summary) {
    const DWORD limit = t.dvd ? std::min(t.dvdBlockLimit, IsDualLayer(t) ? kDVDMaximum : kDVDSingleLayerCap)
                              : std::min(t.cdBlockLimit, kCDMaximum);
    // The marker for "none" counts as zero here, in the text and in the result.
    const DWORD used = in.used == 0xFFFFFFFFu ? 0 : in.used;
    const ULONGLONG kb = in.kb < 0 ? 0 : static_cast<ULONGLONG>(in.kb);
    const CString limitKB = Smart(KBOf(limit, in.layoutMode)), limitBlocks = Blocks(limit);
    out.pane[1] = t.dvd ? Format(4471, Smart(kb).GetString(), limitKB.GetString(), limitBlocks.GetString())
                        : CDSummary(kb, used, limitKB, limitBlocks);
    out.used = used;
  } else {
    DWORD used = in.used;
    if (used == 0) {
      if (in.layoutMode == LayoutMode::kTwoSessions || in.layoutMode == LayoutMode::kMixed)
        used = static_cast<DWORD>(in.byteTotal / 2048);
      else if (in.layoutMode == LayoutMode::kData || in.layoutMode == LayoutMode::kDataOther)
        used = std::max(in.sourceSize, in.tocSize);
    }
    // The chosen string also fixes which counts are passed and in what order.
    const UINT counts = CountsFormat(in.layoutMode, in.userRows);
    if (counts == 6582)
      out.pane[0] = Format(counts, static_cast<unsigned>(in.files), static_cast<unsigned>(in.folders),
                           static_cast<unsigned>(in.audioTracks));
    else if (counts == 4472)
      out.pane[0] = Format(counts, static_cast<unsigned>(in.files), static_cast<unsigned>(in.folders));
    else if (counts == 4473) out.pane[0] = Format(counts, static_cast<unsigned>(in.audioTracks));
    else if (counts != 0) out.pane[0].LoadString(counts);
    if (in.layoutMode != 0x10000001u && used != 0xFFFFFFFFu) {
      CString a, b;
      // An overfull layout shows its excess with a minus sign: 380,000 data blocks on a capacity
      // of 360,000 give 20,000 blocks, 40,000 KB.
      if (used > t.capacityWord) {
        const DWORD excess = used - t.capacityWord;
        a = "-" + Smart(KBOf(excess, in.layoutMode));
        b = "-" + Blocks(excess);
      } else {
        a = Smart(KBOf(in.freeBlocks, in.layoutMode));
        b = Blocks(in.freeBlocks);
      }
      ULONGLONG kb = in.kb < 0 ? 0 : static_cast<ULONGLONG>(in.kb);
      if (in.kb == 0) kb = KBOf(used, in.layoutMode);
      out.pane[1] = t.dvd ? Format(4471, Smart(kb).GetString(), a.GetString(), b.GetString())
                          : CDSummary(kb, used, a, b);
    }
    out.used = used;
  }
  // Kind 1 leaves pane 2 empty, although DiscKindHint has a text for it.
  if (in.discKind != 1) {
    const UINT hint = DiscKindHint(in.discKind);
    if (hint != 0) out.pane[2].LoadString(hint);
  }
  return out;
}

}  // namespace capacity
