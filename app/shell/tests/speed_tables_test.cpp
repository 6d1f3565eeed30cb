#include "shell/speed_tables.h"

#include <gtest/gtest.h>

namespace {

TEST(SpeedTables, BitsAndFactors) {
  struct Case {
    DWORD bit;
    UINT cd, dvd;
  } cases[] = {{0x1, 1, 1},     {0x4, 4, 3},           {0x40, 12, 8},   {0x400, 32, 16}, {0x800, 40, 0},
               {0x8000, 56, 0}, {0x80000000u, 80, 80}, {0x10000, 0, 0}, {0x3, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bit);
    EXPECT_EQ(SpeedBitToFactor(c.bit, FALSE), c.cd);
    EXPECT_EQ(SpeedBitToFactor(c.bit, TRUE), c.dvd);
    if (c.cd) {
      EXPECT_EQ(SpeedFactorToBit(c.cd, FALSE), c.bit);
    }
    if (c.dvd) {
      EXPECT_EQ(SpeedFactorToBit(c.dvd, TRUE), c.bit);
    }
  }
  EXPECT_EQ(SpeedFactorToBit(7, FALSE), 0u);
  EXPECT_EQ(SpeedFactorToBit(40, TRUE), 0u);
}

TEST(SpeedTables, ComboListPositions) {
  struct Case {
    UINT factor;
    BOOL write, dvd;
    int index;
  } cases[] = {
      {1, FALSE, FALSE, 0},  {8, FALSE, FALSE, 3}, {6, FALSE, FALSE, 4},  {0xFFFF, FALSE, TRUE, 4},
      {56, TRUE, FALSE, 15}, {7, TRUE, FALSE, 16}, {80, TRUE, FALSE, 16}, {3, TRUE, TRUE, 2},
      {12, TRUE, TRUE, 7},   {16, TRUE, TRUE, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.factor);
    EXPECT_EQ(SpeedToIndex(c.factor, c.write, c.dvd), c.index);
  }
  EXPECT_EQ(IndexToSpeed(3, FALSE, FALSE), 8);
  EXPECT_EQ(IndexToSpeed(4, FALSE, FALSE), -1) << "maximum";
  EXPECT_EQ(IndexToSpeed(16, TRUE, FALSE), -1);
  EXPECT_EQ(IndexToSpeed(2, TRUE, TRUE), 3);
  EXPECT_EQ(IndexToSpeed(-1, TRUE, TRUE), -1);
  EXPECT_EQ(IndexToSpeed(99, TRUE, TRUE), -1);
  EXPECT_EQ(SpeedListCount(FALSE, FALSE), 5);
  EXPECT_EQ(SpeedListCount(TRUE, FALSE), 17);
  EXPECT_EQ(SpeedListCount(TRUE, TRUE), 9);
}

TEST(SpeedTables, SpeedModes) {
  EXPECT_EQ(SpeedModeFromFlags(0x200), 1);
  EXPECT_EQ(SpeedModeFromFlags(0x300), 2);
  EXPECT_EQ(SpeedModeFromFlags(0x100), 0);
  EXPECT_EQ(SpeedModeFromFlags(256 + 0x1000), 0);
  EXPECT_EQ(SpeedModeToFlags(1), 0x200u);
  EXPECT_EQ(SpeedModeToFlags(2), 0x300u);
  EXPECT_EQ(SpeedModeToFlags(0), 0x100u);
  EXPECT_EQ(SpeedModeToFlags(7), 0x100u);
}

}  // namespace
