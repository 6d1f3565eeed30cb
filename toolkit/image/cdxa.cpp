// CD-ROM XA records.
#include "image/cdxa.h"

#include <cstring>

#include "win32/byte_order.h"

WORD CdpXaAttributes(bool folder, DWORD entryAttributes, BYTE permissions) {
  WORD word = 0;
  if (folder) {
    word = kXaAttrDirectory | kXaAttrForm1;
  } else if (entryAttributes & CDP_ATTR_CDDA) {
    word = kXaAttrCdda;
  } else if (entryAttributes & CDP_ATTR_XA_SUBHEADER) {
    word = kXaAttrForm2;
  } else {
    word = kXaAttrForm1;
  }
  for (int bit = 0; bit < 6; ++bit) {
    if (permissions & (1u << bit)) word = static_cast<WORD>(word | (1u << (2 * bit)));
  }
  return word;
}

void CdpXaSystemUse(BYTE* f, WORD groupId, WORD userId, WORD attributes) {
  std::memset(f, 0, kXaSystemUseBytes);
  win32::PutBe16(f, groupId);
  win32::PutBe16(f + 2, userId);
  win32::PutBe16(f + 4, attributes);
  f[6] = 'X';
  f[7] = 'A';
}

void CdpXaLabel(BYTE* d, const char* startDirectory) {
  std::memcpy(d + 1024, "CD-XA001", 8);
  std::memset(d + 1032, 0, 16);
  if (startDirectory != nullptr) {
    size_t n = strnlen(startDirectory, 8);
    std::memcpy(d + 1034, startDirectory, n);
  }
  // System identifier (bytes 8-39, space padded).
  bool empty = true;
  for (int i = 8; i < 40; ++i) {
    if (d[i] != ' ' && d[i] != 0) empty = false;
  }
  if (empty) {
    static const char kBridge[] = "CD-RTOS CD-BRIDGE";
    std::memset(d + 8, ' ', 32);
    std::memcpy(d + 8, kBridge, sizeof(kBridge) - 1);
  }
}

bool CdpXaSubheaderValid(const BYTE* s, bool form2) {
  if (s[15] != 2) return false;
  if (std::memcmp(s + 16, s + 20, 4) != 0) return false;
  BYTE submode = s[18];
  if (((submode & kXaSubForm2) != 0) != form2) return false;
  // A data sector says so; a Form 2 sector may carry audio, video or data.
  if (!form2 && (submode & kXaSubData) == 0) return false;
  return true;
}
