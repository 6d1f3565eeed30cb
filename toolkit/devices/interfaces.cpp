// What the reader and writer interfaces do themselves rather than leave to
// each device: the gap a writer leaves between sessions, and the close of an
// incomplete session, which only recorders do.
#include "devices/interfaces.h"

DWORD CCdxCDWriter::IntersessionGap(BOOL laterSession) {
  CCdxMedium medium;
  if (MediumGet(medium)) {
    const DWORD type = medium.GetMediumType();
    // DVD+R media (single and double layer) need only the short gap.
    if (medium.IsDVD() && (type == CDX_MEDIUM_DVDPR || type == CDX_MEDIUM_DVDPR_DL)) return 1898;
  }
  return laterSession ? 6750 : 11250;
}

BOOL CCdxCDWriter::IncompleteSessionClose(DWORD) { return FALSE; }
