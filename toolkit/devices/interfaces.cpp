// What the reader and writer interfaces do themselves rather than leave to
// each device: the gap a writer leaves between sessions.
#include "devices/interfaces.h"

DWORD CCdxCDWriter::IntersessionGap(BOOL laterSession) {
  CCdxMedium medium;
  if (MediumGet(medium)) {
    const LONG state = medium.GetState();
    const DWORD type = medium.GetMediumType();
    // DVD+R media (single and double layer) need only the short gap.
    if ((state >= 0 || state == -1 || state == -2) && (type & 0x200000u) != 0 &&
        (type == 0x300010u || type == 0x308010u))
      return 1898;
  }
  return laterSession ? 6750 : 11250;
}
