// The wave editor's time line: the selection of a track, time texts and
// masks, zoom texts and spin steps, and marker drags.
#include "compilation/wave_editor.h"

#include <gtest/gtest.h>

using namespace compilation;

namespace {

TEST(WaveEditor, TrackSelectionTextsAndMasks) {
  CWaveEditor e;
  e.SetTrack(true, 1000, 300, 2000, 150);
  EXPECT_EQ(e.Start(), 1150u);
  EXPECT_EQ(e.End(), 1300u);
  EXPECT_EQ(e.Maximum(), 2000u);
  EXPECT_EQ(e.Offset(), 150u);
  EXPECT_EQ(e.StartText(), "00:15:25 (1150)");
  EXPECT_EQ(FormatBlocks(4 * 60 * 60 * 75 + 75 * 61 + 3, {}), "241:01:03 (1084578)");  // hours folded into minutes
  e.SetTrack(false, 1000, 300, 2000, 150);
  EXPECT_EQ(e.Maximum(), 0u);
  EXPECT_EQ(e.End(), 0u);

  struct Mask {
    DWORD maximum;
    const char* start;
    const char* end;
  } masks[] = {
      {100 * 4500 - 1, "99:59:74", "99:59:74"},
      {100 * 4500, "99:59:74", "699:59:74"},  // exactly 100 minutes: only the end widens
      {100 * 4500 + 1, "699:59:74", "699:59:74"},
  };
  for (const Mask& m : masks) {
    e.SetTrack(true, 0, m.maximum, 0, 0);
    EXPECT_EQ(e.StartMask(), m.start) << m.maximum;
    EXPECT_EQ(e.EndMask(), m.end) << m.maximum;
  }
}

TEST(WaveEditor, ZoomTextsAndSpinSteps) {
  CWaveEditor e;
  struct Zoom {
    const char* text;
    float factor;
    const char* shown;
  } zooms[] = {{"3", 20.0f, "5%"}, {"150", 1.0f, "100%"},  {"50", 2.0f, "50%"}, {"25%", 4.0f, "25%"},
               {"5", 20.0f, "5%"}, {"100%", 1.0f, "100%"}, {"", 20.0f, "5%"}};
  for (const Zoom& z : zooms) {
    const CWaveEditor::Zoom got = e.ApplyZoomText(z.text);
    EXPECT_FLOAT_EQ(got.factor, z.factor) << z.text;
    EXPECT_EQ(got.text, z.shown) << z.text;
  }
  struct Spin {
    const char* text;
    int delta;
    const char* result;
  } spins[] = {{"6%", 1, "6%"}, {"100%", -1, "100%"}, {"50%", 5, "45%"}, {"50", -10, "60%"}, {"7%", 1, "6%"}};
  for (const Spin& s : spins) EXPECT_EQ(e.SpinZoom(s.text, s.delta), s.result) << s.text << " " << s.delta;
}

TEST(WaveEditor, MarkerDrags) {
  // A minute of a two-minute source, its pause 2 s; a view 410 x 100 (the
  // markers span 400 pixels, the band is y 10-80).
  CWaveEditor e;
  e.SetTrack(true, 0, 4500, 9000, 150);
  ASSERT_EQ(e.MarkerX(e.Start(), 400), 6);
  ASSERT_EQ(e.MarkerX(e.End(), 400), 200);
  EXPECT_EQ(e.ButtonDown(100, 5, 100, 400), CWaveEditor::kDragNone);  // above the band

  EXPECT_EQ(e.ButtonDown(8, 50, 100, 400), CWaveEditor::kDragStart);
  EXPECT_TRUE(e.DragMarker(105, 400, 410));
  EXPECT_EQ(e.Start(), 2250u);
  EXPECT_FALSE(e.DragMarker(300, 400, 410));  // past the end marker: the start stays
  EXPECT_EQ(e.Start(), 2250u);
  EXPECT_TRUE(e.DragMarker(3, 400, 410));
  EXPECT_EQ(e.Start(), 0u);
  e.EndDrag();

  struct EndCase {
    int x;
    DWORD end;
  } ends[] = {{100, 2137}, {3, 9000}, {408, 9000}, {250, 5512}};
  for (const EndCase& c : ends) {
    e.SetTrack(true, 0, 4500, 9000, 150);
    ASSERT_EQ(e.ButtonDown(195, 50, 100, 400), CWaveEditor::kDragEnd);
    EXPECT_TRUE(e.DragMarker(c.x, 400, 410));
    EXPECT_EQ(e.End(), c.end) << c.x;  // left of the start marker: the maximum
  }

  struct RangeCase {
    int x;
    bool changed;
    DWORD start, end;
  } ranges[] = {
      {103, false, 150, 4500},                           // less than the tolerance
      {97, false, 150, 4500},  {300, true, 2250, 6637},  // dragged right from the anchor
      {420, true, 2250, 9000},                           // past the view
      {50, true, 1012, 2250},                            // dragged left
      {2, true, 0, 2250},
  };
  for (const RangeCase& c : ranges) {
    e.SetTrack(true, 0, 4500, 9000, 150);
    ASSERT_EQ(e.ButtonDown(100, 50, 100, 400), CWaveEditor::kDragRange);
    EXPECT_EQ(e.DropRange(c.x, 410), c.changed) << c.x;
    EXPECT_EQ(e.Start(), c.start) << c.x;
    EXPECT_EQ(e.End(), c.end) << c.x;
    EXPECT_EQ(e.DragState(), CWaveEditor::kDragNone);
  }
}

TEST(WaveEditor, RightClickTakesTheTrackStartWithItsPause) {
  CWaveEditor e;
  e.SetTrack(true, 1000, 300, 2000, 150);
  ASSERT_EQ(e.ButtonDown(e.MarkerX(e.End(), 400), 50, 100, 400), CWaveEditor::kDragEnd);
  e.DragMarker(390, 400, 410);
  e.EndDrag();
  e.RightClick();
  EXPECT_EQ(e.Start(), 1150u);
  EXPECT_EQ(e.End(), 2000u);
  // Without a track nothing is hit and nothing divides by the maximum.
  CWaveEditor none;
  EXPECT_EQ(none.ButtonDown(10, 50, 100, 400), CWaveEditor::kDragNone);
  EXPECT_FALSE(none.DropRange(300, 410));
  EXPECT_EQ(none.MarkerX(10, 400), 0);
}

}  // namespace
