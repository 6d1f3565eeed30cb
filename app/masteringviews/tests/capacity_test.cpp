/*
 * Checks the capacity rules as tables of targets and expected numbers: limits and bar range, bar
 * position with fit and warning, the choice of text ids, and the ruler's geometry. The helpers CD
 * and DVD build the targets, and the case name is printed with most failures. The expected bar
 * values follow from 4500 blocks to a minute, 75 a second.
 */
#include "masteringviews/capacity.h"

#include <gtest/gtest.h>

#include "layout/layout_model.h"

namespace {

using namespace capacity;

// Fields not set here keep the defaults of STarget. A capacity word of 0 stands for an unknown
// medium and makes the block limit count instead.
STarget CD(DWORD capacityWord, BOOL overburn = FALSE) {
  STarget t;
  t.cdBlockLimit = 359849;
  t.dvdBlockLimit = 2295104;
  t.capacityWord = capacityWord;
  t.overburn = overburn;
  return t;
}

// The limit is a parameter here because, without a device, it decides between single and dual
// layer: 4,000,000 gives dual, 2,000,000 single.
STarget DVD(DWORD capacityWord, DWORD limit, BOOL hasDevice, BOOL dualMedium = FALSE) {
  STarget t;
  t.dvd = TRUE;
  t.cdBlockLimit = 359849;
  t.dvdBlockLimit = limit;
  t.capacityWord = capacityWord;
  t.hasDevice = hasDevice;
  t.dualLayerMedium = dualMedium;
  return t;
}

// The expected gradient start is the capacity divided by 4500, rounded down: 360,000 gives 80,
// 359,849 gives 79 and 2,304,000 gives 512.
TEST(Capacity, LimitsAndBarRange) {
  struct SCase {
    const char* name;
    STarget target;
    BOOL dual;
    DWORD capacity, barMax, gradient;
  } cases[] = {
      {"CD, medium known", CD(360000), FALSE, 360000, 100, 80},
      {"CD, no capacity word: the setting", CD(0), FALSE, 359849, 100, 79},
      {"CD, setting above the maximum is capped",
       [] {
         auto t = CD(0);
         t.cdBlockLimit = 500000;
         return t;
       }(),
       FALSE, 449700, 100, 99},
      {"DVD single layer, no word: capped", DVD(0, 4000000, TRUE), FALSE, 2304000, 582, 512},
      {"DVD without device above the cap: dual", DVD(0, 4000000, FALSE), TRUE, 4000000, 1165, 888},
      {"DVD without device below the cap", DVD(0, 2000000, FALSE), FALSE, 2000000, 582, 444},
      {"DVD medium reports two layers", DVD(4173824, 2295104, TRUE, TRUE), TRUE, 4173824, 1165, 927},
      {"DVD capacity word wins", DVD(2295104, 4000000, TRUE), FALSE, 2295104, 582, 510},
  };
  for (const SCase& c : cases) {
    EXPECT_EQ(IsDualLayer(c.target), c.dual) << c.name;
    EXPECT_EQ(LayoutCapacity(c.target), c.capacity) << c.name;
    const SBarRange range = BarRange(c.target);
    EXPECT_EQ(range.maximum, c.barMax) << c.name;
    EXPECT_EQ(range.gradientStart, c.gradient) << c.name;
  }
}

// The bar position is the used blocks divided by 4500, held to the bar's maximum: 380,000 gives
// 84, while 5,000,000 on a single-layer DVD stops at 582. A CD filled to 449,700 is expected at
// 100, though the division alone gives 99. Overburn raises the CD's limit to exactly that count,
// so one block more no longer fits.
TEST(Capacity, BarPositionFitAndWarning) {
  struct SCase {
    const char* name;
    STarget target;
    DWORD used;
    SLimits limits;
    DWORD bar;
    BOOL fits;
    UINT warning;  // after an edit (mode 90)
  } cases[] = {
      // An 80-minute CD and a layout of 380,000 blocks.
      {"over an 80-minute CD", CD(360000), 380000, {360000, 360000, FALSE}, 84, FALSE, 4400},
      {"the same with overburn", CD(360000, TRUE), 380000, {360000, 360000, FALSE}, 84, TRUE, 0},
      {"exactly the CD maximum with overburn", CD(360000, TRUE), 449700, {449700, 360000, FALSE}, 100, TRUE, 0},
      {"above the CD maximum with overburn", CD(360000, TRUE), 449701, {449701, 360000, FALSE}, 100, FALSE, 4400},
      {"over while appending to a disc", CD(360000), 380000, {200000, 360000, TRUE}, 84, FALSE, 6599},
      {"within the capacity", CD(360000), 300000, {360000, 360000, FALSE}, 66, TRUE, 0},
      {"DVD at its maximum", DVD(2295104, 2295104, TRUE), 5000000, {5000000, 2295104, FALSE}, 582, TRUE, 0},
      {"DVD beyond its maximum", DVD(2295104, 2295104, TRUE), 5000001, {5000001, 2295104, FALSE}, 582, FALSE, 4400},
  };
  for (const SCase& c : cases) {
    EXPECT_EQ(BarPosition(c.target, c.used), c.bar) << c.name;
    EXPECT_EQ(Fits(c.target, c.used, LayoutCapacity(c.target)), c.fits) << c.name;
    // The same excess gives 4400 for a new disc and 6599 when the limits say that the disc is
    // being appended to.
    EXPECT_EQ(WarningText(c.target, kAfterEdit, c.used, c.limits), c.warning) << c.name;
    // Mode 0 leaves string 6020 whatever the layout.
    EXPECT_EQ(WarningText(c.target, 0, c.used, c.limits), 6020u) << c.name;
  }
}

// An id of 0 means no text. The two data modes show their counts with or without user rows; the
// others that have a text need such rows.
TEST(Capacity, StatusTexts) {
  struct SHint {
    int kind;
    UINT text;
  } hints[] = {{1, 4447}, {2, 4418}, {3, 4419}, {4, 4420}, {5, 4421}, {6, 0}, {7, 4505}, {8, 6034}, {9, 0}, {0, 0}};
  for (const SHint& h : hints) EXPECT_EQ(DiscKindHint(h.kind), h.text) << h.kind;

  struct SCounts {
    DWORD mode;
    UINT withRows, withoutRows;
  } counts[] = {
      {LayoutMode::kTwoSessions, 6582, 0}, {LayoutMode::kMixed, 6582, 0},
      {LayoutMode::kData, 4472, 4472},     {LayoutMode::kDataOther, 4472, 4472},
      {LayoutMode::kAudio, 4473, 0},       {0x10000001u, 4476, 0},
      {LayoutMode::kNone, 0, 0},
  };
  for (const SCounts& c : counts) {
    EXPECT_EQ(CountsFormat(c.mode, TRUE), c.withRows) << c.mode;
    EXPECT_EQ(CountsFormat(c.mode, FALSE), c.withoutRows) << c.mode;
  }
}

// Twenty steps of 5 minutes at 20 pixels would need 400, so the last tick is held at 390: 20 ticks
// from 0 to 380 and the edge make 21. The mark for 80 minutes falls at 80 / 5 * 20 = 320.
TEST(Capacity, Ruler) {
  // A bar of 390 pixels: ticks every 20 pixels, the last one at the right edge.
  const SRuler cd = Ruler(CD(360000), 390, FALSE);
  EXPECT_EQ(cd.scale, 100u);
  EXPECT_EQ(cd.unit, 5u);
  EXPECT_EQ(cd.spacing, 20);
  EXPECT_EQ(cd.markX, 320);  // 80 minutes of 100
  ASSERT_EQ(cd.ticks.size(), 21u);
  EXPECT_EQ(cd.ticks[0].length, 10);
  EXPECT_EQ(cd.ticks[4].length, 5);
  EXPECT_TRUE(cd.ticks[4].major);
  EXPECT_EQ(cd.ticks[5].length, 6);
  EXPECT_EQ(cd.ticks[6].length, 7);
  EXPECT_EQ(cd.ticks[19].x, 380);
  EXPECT_EQ(cd.ticks[20].x, 390);
  EXPECT_EQ(cd.ticks[20].length, 10);

  // A device-less DVD above the single-layer cap uses the dual-layer scale.
  const SRuler dual = Ruler(DVD(0, 4000000, FALSE), 390, FALSE);
  EXPECT_EQ(dual.scale, 10485760u);
  EXPECT_EQ(dual.capacity, 4000000u);
  // 4,000,000 blocks are 8,000,000 KB; in hundredths of a 524,288 KB unit that is 1525, rounded
  // down, which puts the mark at pixel 305.
  EXPECT_EQ(dual.markX, static_cast<int>(20ull * (8000000ull * 100 / 524288) / 100));

  // No mark while appending to a disc, nor beyond the scale.
  EXPECT_EQ(Ruler(CD(360000), 390, TRUE).markX, -1);
  // 6,291,456 blocks are 12,582,912 KB, more than even the dual-layer scale of 10,485,760.
  EXPECT_EQ(Ruler(DVD(0x300000 * 2, 2295104, TRUE), 390, FALSE).markX, -1);
  EXPECT_EQ(Ruler(CD(0), 390, FALSE).capacity, 359849u);
}

}  // namespace
