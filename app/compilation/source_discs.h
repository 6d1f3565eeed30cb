// Source discs of a compilation: the records that name the discs target
// tracks come from, the walk of a source selection into the tracks a drop
// inserts, and the CD database settings of the page.
#pragma once

#include <string>
#include <vector>

#include "compilation/target_list.h"
#include "image/cddb.h"
#include "shell/options.h"

namespace compilation {

// A source disc that target tracks come from.
struct CCAudioDisc {
  std::string name;
  DWORD number = 0;
  DWORD identity = 0;
};

// The record of the disc of that identity, appended (named after the TOC's
// first CD-Text album title, numbered count + 1) when there is none yet.
CCAudioDisc& RegisterSourceDisc(std::vector<CCAudioDisc>& discs, const CCdxTOC& toc, DWORD identity);

// One selected source row: its code and the device's source TOC.
struct SelectedSource {
  SourceRowCode code;
  const CCdxTOC* disc = nullptr;
};
// The tracks of a source selection in its order (a drive or disc row gives
// the tracks of all its sessions, a session row its tracks), each with its
// source disc registered.
std::vector<DroppedTrack> SourceTracks(const std::vector<SelectedSource>& rows, std::vector<CCAudioDisc>& discs);

// The CD database settings of the store, as the device manager takes them.
CCdxCDDBInfo GetCddbInfo(const CddbSettings& settings);

}  // namespace compilation
