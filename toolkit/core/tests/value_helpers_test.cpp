/*
 * Checks the byte-order, BCD, disc-address, rounding and speed helpers against fixed input and
 * output pairs. Several tests keep their cases as rows of a table run through one loop, with the
 * input streamed into the failure message so that a bad row can be found. Negative block addresses
 * are expected as DWORDs, so -1 appears as 0xFFFFFFFF. The tests share no state and can run in any
 * order.
 */
#include <gtest/gtest.h>

#include "core/value_helpers.h"

namespace {

TEST(ValueHelpers, BigEndianFieldsRoundTrip) {
  BYTE b[8] = {};
  // The setter keeps the low 16 bits, high byte first: 0x12345678 leaves 56 78.
  CdxSet2BytesValue(b, 0x12345678);
  EXPECT_EQ(b[0], 0x56);
  EXPECT_EQ(b[1], 0x78);
  EXPECT_EQ(CdxGet2BytesValue(b), 0x5678u);
  CdxSet3BytesValue(b, 0xAABBCCDD);
  EXPECT_EQ(CdxGet3BytesValue(b), 0xBBCCDDu);
  EXPECT_EQ(b[0], 0xBB);
  CdxSet4BytesValue(b, 0xFEDCBA98);
  EXPECT_EQ(b[0], 0xFE);
  EXPECT_EQ(b[3], 0x98);
  EXPECT_EQ(CdxGet4BytesValue(b), 0xFEDCBA98u);
  CdxSet8BytesValue(b, 0x0102030405060708ull);
  EXPECT_EQ(b[0], 0x01);
  EXPECT_EQ(b[7], 0x08);
  EXPECT_EQ(CdxGet8BytesValue(b), 0x0102030405060708ull);
}

// A byte with a nibble above 9 is not BCD and comes back unchanged, as does a binary value above
// 99 in the other direction.
TEST(ValueHelpers, Bcd) {
  struct Row {
    BYTE in, bin;
  } toBin[] = {{0x00, 0}, {0x99, 99}, {0x1A, 0x1A}, {0xA1, 0xA1}, {0x59, 59}};
  for (auto r : toBin) EXPECT_EQ(CdxBCDToBin(r.in), r.bin) << int(r.in);
  struct Row2 {
    BYTE in, bcd;
  } toBcd[] = {{0, 0x00}, {99, 0x99}, {100, 100}, {255, 255}, {74, 0x74}};
  for (auto r : toBcd) EXPECT_EQ(CdxBinToBCD(r.in), r.bcd) << int(r.in);
}

// Without the lead-in flag, addresses from 99:56:00 (449700) up have 450000 taken off, giving
// -300. With it, this starts at 90:00:00: 405000 - 450000 = -45000. A binary minute of 100 gives
// 0xFFFFFFFF.
TEST(ValueHelpers, MsfToBlocks) {
  struct Row {
    BYTE msf[3];
    BOOL leadIn;
    bool hex;
    DWORD blocks;
  } rows[] = {
      {{0x00, 0x02, 0x00}, FALSE, false, 150},
      {{0x99, 0x59, 0x74}, FALSE, false, 0xFFFFFFFFu},  // 449,999 - 450,000 = -1
      {{0x97, 0x00, 0x00}, TRUE, false, DWORD(-13500)},
      {{0x97, 0x00, 0x00}, FALSE, false, 436500},
      {{0x99, 0x55, 0x74}, FALSE, false, 449699},  // just below 99:56:00
      {{0x99, 0x56, 0x00}, FALSE, false, DWORD(-300)},
      {{0x90, 0x00, 0x00}, TRUE, false, DWORD(-45000)},
      {{0x89, 0x59, 0x74}, TRUE, false, 404999},
      {{0x0A, 0x00, 0x00}, FALSE, false, 10 * 4500},  // not BCD: counted as binary
      {{100, 0, 0}, FALSE, true, 0xFFFFFFFFu},
      {{99, 59, 74}, TRUE, true, DWORD(-1)},
      {{1, 2, 3}, FALSE, true, 4500 + 150 + 3},
  };
  for (const auto& r : rows) {
    DWORD got = r.hex ? CdxHexMSFToBlocks(r.msf, r.leadIn) : CdxMSFToBlocks(r.msf, r.leadIn);
    EXPECT_EQ(got, r.blocks) << int(r.msf[0]) << ":" << int(r.msf[1]) << ":" << int(r.msf[2]);
  }
}

// A negative block has 450000 added first: -150 becomes 449850, or 99:58:00. Minute 200 does not
// fit two BCD digits, so that byte stays binary.
TEST(ValueHelpers, BlocksToMsf) {
  struct Row {
    DWORD block;
    BYTE bcd[3];
    BYTE hex[3];
  } rows[] = {
      {DWORD(-150), {0x99, 0x58, 0x00}, {99, 58, 0}},
      {449999, {0x99, 0x59, 0x74}, {99, 59, 74}},
      {900000, {200, 0x00, 0x00}, {200, 0, 0}},
      {150, {0x00, 0x02, 0x00}, {0, 2, 0}},
      {0, {0, 0, 0}, {0, 0, 0}},
  };
  for (const auto& r : rows) {
    BYTE out[3];
    CdxBlocksToMSF(r.block, out);
    EXPECT_EQ(0, memcmp(out, r.bcd, 3)) << r.block;
    CdxBlocksToHexMSF(r.block, out);
    EXPECT_EQ(0, memcmp(out, r.hex, 3)) << r.block;
    DWORD m, s, f;
    CdxBlocksToMSF(r.block, m, s, f);
    EXPECT_EQ(m, r.hex[0]);
    EXPECT_EQ(s, r.hex[1]);
    EXPECT_EQ(f, r.hex[2]);
  }
  // Round trip over the whole normal range, lead-in included.
  for (LONG b = -45000; b < 449700; b += 37) {
    // The range stops before 449700, which would read back as -300. The lead-in flag is needed for
    // blocks below -300.
    BYTE msf[3];
    CdxBlocksToMSF(DWORD(b), msf);
    ASSERT_EQ(CdxMSFToBlocks(msf, b < 0), DWORD(b)) << b;
  }
}

TEST(ValueHelpers, BlocksToHmsf) {
  DWORD h, m, s, f;
  CdxBlocksToHMSF(270000 * 2 + 4500 * 3 + 75 * 4 + 5, h, m, s, f);
  EXPECT_EQ(h, 2u);
  EXPECT_EQ(m, 3u);
  EXPECT_EQ(s, 4u);
  EXPECT_EQ(f, 5u);
  CdxBlocksToHMSF(0xFFFFFFFFu, h, m, s, f);  // unsigned, no wrap
  EXPECT_EQ(h, 0xFFFFFFFFu / 270000);
}

TEST(ValueHelpers, Rounding) {
  EXPECT_EQ(CdxRoundToNearMultiple(75, 150), 150u);
  EXPECT_EQ(CdxRoundToNearMultiple(74, 150), 0u);
  EXPECT_EQ(CdxRoundToPrevMultiple(299, 150), 150u);
  EXPECT_EQ(CdxRoundToNextMultiple(151, 150), 300u);
  EXPECT_EQ(CdxRoundToNextMultiple(150, 150), 150u);
  // The input exceeds 32 bits, so 32-bit arithmetic would lose the top bit.
  EXPECT_EQ(CdxRoundToNextMultiple(0x100000001ull, 2048), 0x100000800ull);
}

TEST(ValueHelpers, BlockSizes) {
  const DWORD sizes[] = {2048, 2336, 2352, 2368, 2448, 2340};
  for (int t = 0; t < 6; ++t) EXPECT_EQ(CdxBlockSizeFromType(t), sizes[t]);
  EXPECT_EQ(CdxBlockSizeFromType(6), 0u);
  EXPECT_EQ(CdxBlockSizeFromType(-1), 0u);
}

// The DWORD speeds round to whole KB: 52 times 176.4 is 9172.8, hence 9173. In reverse, a DVD
// fraction counts as the next speed: 3324 / 1385 = 2.4 gives 3.
TEST(ValueHelpers, Speeds) {
  struct Row {
    DWORD in;
    BOOL dvd;
    DWORD out;
  } toKB[] = {{1, FALSE, 176}, {52, FALSE, 9173}, {4, TRUE, 5540}, {0, FALSE, 0}, {16, TRUE, 22160}};
  for (auto r : toKB) EXPECT_EQ(CdxSpeedToKBSec(r.in, r.dvd), r.out) << r.in;
  struct Row2 {
    DWORD kb;
    BOOL dvd;
    DWORD speed;
  } toSpeed[] = {{3324, TRUE, 3}, {2770, TRUE, 2},   {4155, TRUE, 3},   {1385, TRUE, 1},
                 {176, FALSE, 1}, {9173, FALSE, 52}, {7056, FALSE, 40}, {0, FALSE, 0}};
  for (auto r : toSpeed) EXPECT_EQ(CdxKBSecToSpeed(r.kb, r.dvd), r.speed) << r.kb;
}

}  // namespace
