// The wave editor's time line without its window: the selected track's
// selection on its source (start, end, range maximum, the pause offset),
// the time texts and masks of the start and end edits, the zoom text and
// factor, and the marker drags of the waveform view. Positions are blocks
// (75 per second); pixel arithmetic is done in 64 bits.
#pragma once

#include <string>

#include "win32/types.h"

namespace compilation {

// Texts of the editor (the program's strings).
struct WaveEditorTexts {
  std::string time = "%02u:%02u:%02u (%u)";  // 6512: minutes, seconds, frames, blocks
  std::string whole = "100%";                // 6515: the whole range in the view
  std::string closest = "5%";                // 6517: the closest zoom
  std::string suffix = "%";                  // 6518
};
WaveEditorTexts LoadWaveEditorTexts();

// Blocks as the time text: hours folded into the minutes.
std::string FormatBlocks(DWORD blocks, const WaveEditorTexts& t);

class CWaveEditor {
 public:
  enum Drag : int { kDragNone = 1324, kDragStart = 1325, kDragEnd = 1326, kDragRange = 1327 };
  static constexpr int kTolerance = 5;

  explicit CWaveEditor(WaveEditorTexts texts = {}) : m_texts(std::move(texts)) {}

  // The selected track: its start on the source, its size, the source's
  // extent and the pause given with it. Disabled: everything 0.
  void SetTrack(bool enabled, DWORD start, DWORD size, DWORD extent, DWORD pause);
  std::string StartText() const { return FormatBlocks(m_start, m_texts); }
  std::string EndText() const { return FormatBlocks(m_end, m_texts); }
  // Masks of the time edits: three digits of minutes past 100 minutes.
  std::string StartMask() const;
  std::string EndMask() const;

  // The zoom text when its timer fires: the factor it gives and the text
  // the edit then shows.
  struct Zoom {
    float factor;
    std::string text;
  };
  Zoom ApplyZoomText(const std::string& text) const;
  // A spin step of `delta` on the zoom text.
  std::string SpinZoom(const std::string& text, int delta) const;

  // Mouse, in pixels: `l` is the marker span (the view's width less 10).
  int MarkerX(DWORD value, int l) const;
  // Left button down at x, y of a view `height` pixels high.
  Drag ButtonDown(int x, int y, int height, int l);
  // A move while a marker is dragged; true when the selection changed.
  bool DragMarker(int x, int l, int width);
  // Left button up while the range was dragged: x and the view's total
  // width `w` in scrolled pixels; true when the selection changed.
  bool DropRange(int x, int w);
  // Right button up: the whole track again (its start plus the pause, to
  // the maximum).
  void RightClick();

  DWORD Start() const { return m_start; }
  DWORD End() const { return m_end; }
  DWORD Maximum() const { return m_maximum; }
  DWORD Offset() const { return m_offset; }
  Drag DragState() const { return m_drag; }
  int Anchor() const { return m_anchor; }
  void EndDrag() { m_drag = kDragNone; }

 private:
  WaveEditorTexts m_texts;
  DWORD m_trackStart = 0, m_offset = 0, m_start = 0, m_end = 0, m_maximum = 0;
  Drag m_drag = kDragNone;
  int m_anchor = 0;
};

}  // namespace compilation
