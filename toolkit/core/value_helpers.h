// Value helpers: big-endian fields, BCD bytes, minute:second:frame addresses,
// rounding, block sizes and drive speeds. Pure functions without state.
#pragma once

#include "win32/types.h"

// The kind of block a transfer carries. The names give the bytes per block.
enum ECdxCDBlock : int {
  CDX_BLOCK_2048 = 0,  // user data of Mode 1 or Mode 2 Form 1
  CDX_BLOCK_2336 = 1,  // Mode 2 data after the header (sub-header included)
  CDX_BLOCK_2352 = 2,  // raw sector
  CDX_BLOCK_2368 = 3,  // raw sector + 16 bytes of formatted Q sub-channel
  CDX_BLOCK_2448 = 4,  // raw sector + 96 bytes of P-W sub-channel
  CDX_BLOCK_2340 = 5,  // raw sector without the 12 synchronisation bytes
  // Transfer-counting variants: read narrower, deliver wider.
  CDX_BLOCK_2368_Q = 32,
  CDX_BLOCK_2448_PW = 33,
  CDX_BLOCK_2448_RW = 34,
};

// Blocks per second, minute and hour of CD time; 100 minutes of blocks is
// the wrap that carries negative (lead-in) addresses in MSF form.
constexpr DWORD CDX_BLOCKS_PER_SECOND = 75;
constexpr DWORD CDX_BLOCKS_PER_MINUTE = 4500;
constexpr DWORD CDX_BLOCKS_PER_HOUR = 270000;
constexpr DWORD CDX_MSF_WRAP = 450000;
// Where MSF times turn into negative block numbers: 99:56:00, or 90:00:00
// where the time may be a lead-in address. No CD addresses more blocks than
// the first.
constexpr DWORD CDX_MSF_NEGATIVE_START = 449700;
constexpr DWORD CDX_MSF_LEADIN_NEGATIVE_START = 405000;
constexpr DWORD CDX_INVALID_BLOCK = 0xFFFFFFFFu;

// Big-endian fields: the most significant byte first.
QEL_EXPORT DWORD CdxGet2BytesValue(const BYTE* p);
QEL_EXPORT DWORD CdxGet3BytesValue(const BYTE* p);
QEL_EXPORT DWORD CdxGet4BytesValue(const BYTE* p);
QEL_EXPORT ULONGLONG CdxGet8BytesValue(const BYTE* p);
QEL_EXPORT void CdxSet2BytesValue(BYTE* p, DWORD value);
QEL_EXPORT void CdxSet3BytesValue(BYTE* p, DWORD value);
QEL_EXPORT void CdxSet4BytesValue(BYTE* p, DWORD value);
QEL_EXPORT void CdxSet8BytesValue(BYTE* p, ULONGLONG value);

// BCD bytes. A byte that is not BCD (a nibble above 9), or a value above 99,
// is returned unchanged.
QEL_EXPORT BYTE CdxBCDToBin(BYTE value);
QEL_EXPORT BYTE CdxBinToBCD(BYTE value);

// Three bytes M, S, F (BCD, or binary for the Hex form) to a block number.
// 0xFFFFFFFF for 100:00:00 and above. Times at or above 99:56:00 (90:00:00
// with the lead-in flag) are negative block numbers (n - 450,000).
QEL_EXPORT DWORD CdxMSFToBlocks(const BYTE* msf, BOOL leadIn = FALSE);
QEL_EXPORT DWORD CdxHexMSFToBlocks(const BYTE* msf, BOOL leadIn = FALSE);

// Block number to M, S, F. A block number with the top bit set is negative
// and is written as the time of block + 450,000.
QEL_EXPORT void CdxBlocksToMSF(DWORD block, BYTE* msf);
QEL_EXPORT void CdxBlocksToHexMSF(DWORD block, BYTE* msf);
QEL_EXPORT void CdxBlocksToMSF(DWORD block, DWORD& minutes, DWORD& seconds, DWORD& frames);
// Hours, minutes, seconds and frames of an unsigned block count (no wrap).
QEL_EXPORT void CdxBlocksToHMSF(DWORD block, DWORD& hours, DWORD& minutes, DWORD& seconds, DWORD& frames);

// Rounding to a multiple of step (step must not be 0). Half-way rounds up.
QEL_EXPORT ULONGLONG CdxRoundToNearMultiple(ULONGLONG value, ULONGLONG step);
QEL_EXPORT ULONGLONG CdxRoundToPrevMultiple(ULONGLONG value, ULONGLONG step);
QEL_EXPORT ULONGLONG CdxRoundToNextMultiple(ULONGLONG value, ULONGLONG step);

// Bytes per block of the types 0-5; 0 for any other value.
QEL_EXPORT DWORD CdxBlockSizeFromType(int type);

// Speed factor <-> KB/s: 176.4 KB/s per CD factor, 1,385 KB/s per DVD factor.
QEL_EXPORT DWORD CdxSpeedToKBSec(DWORD factor, BOOL dvd);
QEL_EXPORT DWORD CdxKBSecToSpeed(DWORD kbPerSecond, BOOL dvd);
