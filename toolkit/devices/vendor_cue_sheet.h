// The cue sheet of the older vendor command sets: one 8-byte entry per
// catalog half, lead-in, ISRC half, index, pre-gap of a changed data mode
// and lead-out, in the order the drive writes them. The command sets differ
// only in a few bytes of some entries; VendorCueStyle names those.
#pragma once

#include <array>
#include <functional>
#include <vector>

#include "core/toc.h"
#include "win32/windows.h"

struct VendorCueStyle {
  // The lead-in entry as the command set writes it.
  std::array<BYTE, 8> leadIn{};
  // Byte 0 of the two catalog (MCN) entries; 0: the command set sends none.
  BYTE catalogType = 0;
  // The two ISRC entries of a track that has one.
  bool isrc = true;
  // An index 0 of no length gets no entry.
  bool skipEmptyPause = false;
  // Byte 3 of a track's index entries, byte 4 (none: 0), and byte 3 of the
  // lead-out entry from the session's last track.
  std::function<BYTE(const CCdxTrack&)> form;
  std::function<BYTE(const CCdxTrack&)> format;
  std::function<BYTE(const CCdxTrack&)> leadOutForm;
};

// The cue sheet of session `sessionIndex` of `layout` (which has a track).
std::vector<BYTE> BuildVendorCueSheet(const CCdxTOC& layout, DWORD sessionIndex, const VendorCueStyle& style);
