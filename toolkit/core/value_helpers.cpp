/*
 * Converts between the byte forms used in drive commands and plain integers, and does the
 * arithmetic on block addresses, multiples and speeds. Both MSF readers end in MsfValueToBlocks,
 * and both three-byte MSF writers go through the CdxBlocksToMSF overload with reference
 * parameters, so negative addresses are handled in one place per direction. No state is kept
 * between calls.
 */
#include "core/value_helpers.h"

#include "win32/byte_order.h"

DWORD CdxGet2BytesValue(const BYTE* p) { return win32::GetBe16(p); }

DWORD CdxGet3BytesValue(const BYTE* p) { return win32::GetBe24(p); }

DWORD CdxGet4BytesValue(const BYTE* p) { return win32::GetBe32(p); }

ULONGLONG CdxGet8BytesValue(const BYTE* p) { return win32::GetBe64(p); }

void CdxSet2BytesValue(BYTE* p, DWORD value) { win32::PutBe16(p, static_cast<WORD>(value)); }

void CdxSet3BytesValue(BYTE* p, DWORD value) { win32::PutBe24(p, value); }

void CdxSet4BytesValue(BYTE* p, DWORD value) { win32::PutBe32(p, value); }

void CdxSet8BytesValue(BYTE* p, ULONGLONG value) { win32::PutBe64(p, value); }

BYTE CdxBCDToBin(BYTE value) {
  BYTE hi = value >> 4, lo = value & 0x0F;
  // Both nibbles must be decimal digits: 0x59 gives 5 * 10 + 9 = 59, while 0x1A comes back as
  // 0x1A.
  if (hi > 9 || lo > 9) return value;
  return BYTE(hi * 10 + lo);
}

BYTE CdxBinToBCD(BYTE value) {
  if (value > 99) return value;
  return BYTE(((value / 10) << 4) | (value % 10));
}

static DWORD MsfValueToBlocks(DWORD m, DWORD s, DWORD f, BOOL leadIn) {
  // Only the sum is checked, not the single fields: 00:00:80 gives block 80, just as 00:01:05
  // does.
  DWORD n = m * CDX_BLOCKS_PER_MINUTE + s * CDX_BLOCKS_PER_SECOND + f;
  if (n >= CDX_MSF_WRAP) return CDX_INVALID_BLOCK;
  // Lead-in times (90:00:00 and up) and the last seconds before the wrap
  // stand for negative block numbers.
  DWORD threshold = leadIn ? CDX_MSF_LEADIN_NEGATIVE_START : CDX_MSF_NEGATIVE_START;
  // 99:58:00 is 449,850 and comes back as 0xFFFFFF6A, that is -150.
  if (n >= threshold) return n - CDX_MSF_WRAP;  // two's complement
  return n;
}

DWORD CdxMSFToBlocks(const BYTE* msf, BOOL leadIn) {
  return MsfValueToBlocks(CdxBCDToBin(msf[0]), CdxBCDToBin(msf[1]), CdxBCDToBin(msf[2]), leadIn);
}

DWORD CdxHexMSFToBlocks(const BYTE* msf, BOOL leadIn) { return MsfValueToBlocks(msf[0], msf[1], msf[2], leadIn); }

void CdxBlocksToMSF(DWORD block, DWORD& minutes, DWORD& seconds, DWORD& frames) {
  // Must precede the divisions: -150 becomes 449,850 again and so 99:58:00.
  if (block & 0x80000000u) block += CDX_MSF_WRAP;
  minutes = block / CDX_BLOCKS_PER_MINUTE;
  seconds = (block % CDX_BLOCKS_PER_MINUTE) / CDX_BLOCKS_PER_SECOND;
  frames = block % CDX_BLOCKS_PER_SECOND;
}

void CdxBlocksToMSF(DWORD block, BYTE* msf) {
  DWORD m, s, f;
  CdxBlocksToMSF(block, m, s, f);
  // Only the low 8 bits of a minute value are kept; 100 and above stay binary.
  msf[0] = CdxBinToBCD(BYTE(m));
  msf[1] = CdxBinToBCD(BYTE(s));
  msf[2] = CdxBinToBCD(BYTE(f));
}

void CdxBlocksToHexMSF(DWORD block, BYTE* msf) {
  DWORD m, s, f;
  CdxBlocksToMSF(block, m, s, f);
  msf[0] = BYTE(m);
  msf[1] = BYTE(s);
  msf[2] = BYTE(f);
}

void CdxBlocksToHMSF(DWORD block, DWORD& hours, DWORD& minutes, DWORD& seconds, DWORD& frames) {
  hours = block / CDX_BLOCKS_PER_HOUR;
  minutes = (block % CDX_BLOCKS_PER_HOUR) / CDX_BLOCKS_PER_MINUTE;
  seconds = (block % CDX_BLOCKS_PER_MINUTE) / CDX_BLOCKS_PER_SECOND;
  frames = block % CDX_BLOCKS_PER_SECOND;
}

// With step 4, 5 gives 4 and 6 gives 8. The sum value + step / 2 has to fit in 64 bits.
ULONGLONG CdxRoundToNearMultiple(ULONGLONG value, ULONGLONG step) { return step * ((value + step / 2) / step); }

ULONGLONG CdxRoundToPrevMultiple(ULONGLONG value, ULONGLONG step) { return step * (value / step); }

ULONGLONG CdxRoundToNextMultiple(ULONGLONG value, ULONGLONG step) { return step * ((value + step - 1) / step); }

DWORD CdxBlockSizeFromType(int type) {
  static const DWORD kSizes[6] = {2048, 2336, 2352, 2368, 2448, 2340};
  if (type < 0 || type > 5) return 0;
  return kSizes[type];
}

DWORD CdxSpeedToKBSec(DWORD factor, BOOL dvd) {
  if (dvd) return factor * 1385;
  // Works in tenths of a KB, with 5 added to round: factor 4 gives 7,061 / 10 = 706.
  return DWORD((ULONGLONG(factor) * 1764 + 5) / 10);
}

DWORD CdxKBSecToSpeed(DWORD kbPerSecond, BOOL dvd) {
  if (dvd) {
    DWORD tenths = DWORD((ULONGLONG(kbPerSecond) * 10) / 1385);
    // A 2.4x DVD drive reports between 2.3x and 2.5x; it is shown as 3x.
    if (tenths >= 23 && tenths <= 25) return 3;
    return (tenths + 5) / 10;
  }
  // Tenths of a factor, cut off here and rounded below: 706 KB/s gives 40 tenths, hence factor 4.
  DWORD tenths = DWORD((ULONGLONG(kbPerSecond) * 100) / 1764);
  return (tenths + 5) / 10;
}
