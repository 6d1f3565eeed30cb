// The byte-order helpers: each field width in each order, against bytes written
// out by hand.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "win32/byte_order.h"

namespace {

using namespace win32;

// Each row: a value and the bytes every byte order must give for it, written
// out by hand from the clauses (ECMA-119 7.2/7.3).
TEST(ByteOrder, SixteenBitFieldsInEachOrder) {
  struct Row {
    uint16_t value;
    uint8_t le[2], be[2];
  } rows[] = {
      {0x0000, {0x00, 0x00}, {0x00, 0x00}},
      {0x0800, {0x00, 0x08}, {0x08, 0x00}},
      {0x1234, {0x34, 0x12}, {0x12, 0x34}},
      {0xFFFE, {0xFE, 0xFF}, {0xFF, 0xFE}},
  };
  for (const Row& r : rows) {
    uint8_t le[2] = {}, be[2] = {}, both[4] = {};
    PutLe16(le, r.value);
    PutBe16(be, r.value);
    PutBoth16(both, r.value);
    EXPECT_EQ(0, std::memcmp(le, r.le, 2)) << r.value;
    EXPECT_EQ(0, std::memcmp(be, r.be, 2)) << r.value;
    EXPECT_EQ(0, std::memcmp(both, r.le, 2)) << r.value;
    EXPECT_EQ(0, std::memcmp(both + 2, r.be, 2)) << r.value;
    EXPECT_EQ(r.value, GetLe16(r.le));
    EXPECT_EQ(r.value, GetBe16(r.be));
    EXPECT_EQ(r.value, GetBoth16(both));
  }
}

TEST(ByteOrder, ThirtyTwoBitFieldsInEachOrder) {
  struct Row {
    uint32_t value;
    uint8_t le[4], be[4];
  } rows[] = {
      {0x00000000, {0, 0, 0, 0}, {0, 0, 0, 0}},
      {0x00000012, {0x12, 0, 0, 0}, {0, 0, 0, 0x12}},
      {0x12345678, {0x78, 0x56, 0x34, 0x12}, {0x12, 0x34, 0x56, 0x78}},
      {0x0006DC64, {0x64, 0xDC, 0x06, 0x00}, {0x00, 0x06, 0xDC, 0x64}},  // 449700
      {0xFFFFFFFF, {0xFF, 0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFF}},
      {0x80000001, {0x01, 0, 0, 0x80}, {0x80, 0, 0, 0x01}},
  };
  for (const Row& r : rows) {
    uint8_t le[4] = {}, be[4] = {}, both[8] = {};
    PutLe32(le, r.value);
    PutBe32(be, r.value);
    PutBoth32(both, r.value);
    EXPECT_EQ(0, std::memcmp(le, r.le, 4)) << r.value;
    EXPECT_EQ(0, std::memcmp(be, r.be, 4)) << r.value;
    EXPECT_EQ(0, std::memcmp(both, r.le, 4)) << r.value;
    EXPECT_EQ(0, std::memcmp(both + 4, r.be, 4)) << r.value;
    EXPECT_EQ(r.value, GetLe32(r.le));
    EXPECT_EQ(r.value, GetBe32(r.be));
    EXPECT_EQ(r.value, GetBoth32(both));
  }
}

// 24-bit fields are big-endian only (MMC addresses and lengths, MSF values).
TEST(ByteOrder, TwentyFourBitFields) {
  struct Row {
    uint32_t value;
    uint8_t be[3];
  } rows[] = {
      {0x000000, {0x00, 0x00, 0x00}}, {0x000200, {0x00, 0x02, 0x00}},  // 0:2:0, the first MSF of a disc
      {0x123456, {0x12, 0x34, 0x56}}, {0xABCDEF, {0xAB, 0xCD, 0xEF}}, {0xFFFFFF, {0xFF, 0xFF, 0xFF}},
  };
  for (const Row& r : rows) {
    uint8_t b[4] = {0, 0, 0, 0x5A};
    PutBe24(b, r.value);
    EXPECT_EQ(0, std::memcmp(b, r.be, 3)) << r.value;
    EXPECT_EQ(0x5A, b[3]) << r.value;
    EXPECT_EQ(r.value, GetBe24(r.be));
  }
  // Only the low 24 bits are stored.
  uint8_t b[4] = {};
  PutBe24(b, 0xFFABCDEF);
  const uint8_t be24[3] = {0xAB, 0xCD, 0xEF};
  EXPECT_EQ(0, std::memcmp(b, be24, 3));
  EXPECT_EQ(0u, b[3]);
  EXPECT_EQ(0xABCDEFu, GetBe24(b));
}

TEST(ByteOrder, SixtyFourBitFieldsInEachOrder) {
  struct Row {
    uint64_t value;
    uint8_t le[8], be[8];
  } rows[] = {
      {0, {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}},
      {0x0102030405060708ull, {8, 7, 6, 5, 4, 3, 2, 1}, {1, 2, 3, 4, 5, 6, 7, 8}},
      // A value just over 32 bits: the high half is not lost.
      {0x0000000100000000ull, {0, 0, 0, 0, 1, 0, 0, 0}, {0, 0, 0, 1, 0, 0, 0, 0}},
      {0x00000000FFFFFFFFull, {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}, {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
      {0x8000000000000001ull, {1, 0, 0, 0, 0, 0, 0, 0x80}, {0x80, 0, 0, 0, 0, 0, 0, 1}},
      {0xFFFFFFFFFFFFFFFFull,
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const Row& r : rows) {
    uint8_t le[8] = {}, be[8] = {};
    PutLe64(le, r.value);
    PutBe64(be, r.value);
    EXPECT_EQ(0, std::memcmp(le, r.le, 8)) << r.value;
    EXPECT_EQ(0, std::memcmp(be, r.be, 8)) << r.value;
    EXPECT_EQ(r.value, GetLe64(r.le));
    EXPECT_EQ(r.value, GetBe64(r.be));
  }
}

// Fields of stored records sit at any offset: a put writes its own bytes and
// no neighbour, whatever the alignment.
TEST(ByteOrder, UnalignedFieldsTouchOnlyTheirOwnBytes) {
  for (size_t at = 0; at < 8; ++at) {
    std::vector<uint8_t> buffer(24, 0xAA);
    PutBoth32(buffer.data() + at, 0x01020304);
    for (size_t i = 0; i < buffer.size(); ++i) {
      if (i < at || i >= at + 8) {
        EXPECT_EQ(0xAA, buffer[i]) << "at " << at << " byte " << i;
      }
    }
    EXPECT_EQ(0x01020304u, GetLe32(buffer.data() + at));
    EXPECT_EQ(0x01020304u, GetBe32(buffer.data() + at + 4));
  }
}

// The helpers serve compile-time tables too.
static_assert(GetBe16(std::array<uint8_t, 2>{0x12, 0x34}.data()) == 0x1234);

}  // namespace
