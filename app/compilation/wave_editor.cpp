/*
 * Keeps a track's selection on its source in blocks and converts it to and from pixels and edit
 * text. SetTrack fills the selection; ButtonDown then decides what a press grabs, DragMarker moves
 * a single marker during the drag, and DropRange sets both ends on release. A maximum of 0 stands
 * for no track and makes the pixel methods return early, which also keeps them from dividing by
 * zero.
 */
#include "compilation/wave_editor.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "ui/rcscript.h"

namespace compilation {

namespace {

constexpr DWORD kHundredMinutes = 100 * 60 * 75;

long long Number(const std::string& text) { return std::strtoll(text.c_str(), nullptr, 10); }

bool EndsWith(const std::string& text, const std::string& end) {
  return !end.empty() && text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

WaveEditorTexts LoadWaveEditorTexts() {
  WaveEditorTexts t;
  auto load = [](UINT id, std::string& into) {
    // An empty result leaves the default in place, so FormatBlocks still has a usable format.
    std::string s = qelui::RcString(id);
    if (!s.empty()) into = s;
  };
  load(6512, t.time);
  load(6515, t.whole);
  load(6517, t.closest);
  load(6518, t.suffix);
  return t;
}

std::string FormatBlocks(DWORD blocks, const WaveEditorTexts& t) {
  // 4585 blocks give 1 minute, 1 second and 10 frames: 4585 / 4500 = 1, 61 % 60 = 1, 4585 % 75 =
  // 10.
  const unsigned minutes = blocks / 4500, seconds = (blocks / 75) % 60, frames = blocks % 75;
  char text[64];
  std::snprintf(text, sizeof text, t.time.c_str(), minutes, seconds, frames, static_cast<unsigned>(blocks));
  return text;
}

void CWaveEditor::SetTrack(bool enabled, DWORD start, DWORD size, DWORD extent, DWORD pause) {
  if (!enabled) {
    m_trackStart = m_offset = m_start = m_end = m_maximum = 0;
    return;
  }
  m_trackStart = start;
  // The pause moves only the start: start 1000, size 5000 and pause 150 select 1150 to 6000.
  m_start = start + pause;
  m_end = start + size;
  m_maximum = extent > start + size ? extent : start + size;
  m_offset = pause;
}

std::string CWaveEditor::StartMask() const { return m_maximum > kHundredMinutes ? "699:59:74" : "99:59:74"; }
std::string CWaveEditor::EndMask() const { return m_maximum >= kHundredMinutes ? "699:59:74" : "99:59:74"; }

CWaveEditor::Zoom CWaveEditor::ApplyZoomText(const std::string& text) const {
  const long long n = Number(text);
  // Text without a leading number parses as 0 and so gives the closest zoom; 50 gives a factor of
  // 2.
  if (n < 5) return {20.0f, m_texts.closest};
  if (n > 100) return {1.0f, m_texts.whole};
  return {100.0f / static_cast<float>(n), EndsWith(text, m_texts.suffix) ? text : text + m_texts.suffix};
}

std::string CWaveEditor::SpinZoom(const std::string& text, int delta) const {
  const long long n = Number(text);
  long long next = n - delta;
  // A positive delta lowers the zoom. A step down to 5 or below, or up past 100, leaves the number
  // as it was.
  if ((next < n && next <= 5) || (next > n && next > 100)) next = n;
  return std::to_string(next) + m_texts.suffix;
}

int CWaveEditor::MarkerX(DWORD value, int l) const {
  if (m_maximum == 0) return 0;
  return static_cast<int>(static_cast<long long>(l) * value / m_maximum);
}

CWaveEditor::Drag CWaveEditor::ButtonDown(int x, int y, int height, int l) {
  m_drag = kDragNone;
  if (m_maximum == 0 || l <= 0) return m_drag;
  if (y < height / 10 || y > height - 2 * height / 10) return m_drag;
  const int s = MarkerX(m_start, l), e = MarkerX(m_end, l);
  // The start is tested first, so it wins when both markers lie within 10 pixels of the press.
  if (std::abs(x - s) <= 10) {
    m_drag = kDragStart;
  } else if (std::abs(x - e) <= 10) {
    m_drag = kDragEnd;
  } else if (x >= s + 11 && x <= e - 11) {
    m_drag = kDragRange;
    m_anchor = x;
  }
  return m_drag;
}

bool CWaveEditor::DragMarker(int x, int l, int width) {
  if (m_maximum == 0 || l <= 0) return false;
  const long long max = m_maximum;
  const long long at = static_cast<long long>(x) * max / l;
  // The 5 pixels are the band's left margin. With a maximum of 6000 and l = 500, x = 105 gives
  // 6000 * 1000 / 500 * 100 / 1000 = 1200.
  const long long place = max * 1000 / l * (x - 5) / 1000;
  if (m_drag == kDragStart) {
    if (x < 6) {
      m_start = 0;
      return true;
    }
    if (at < static_cast<long long>(m_end) - 5 && place >= 0) {
      m_start = static_cast<DWORD>(place);
      return true;
    }
    return false;
  }
  if (m_drag == kDragEnd) {
    // An end dragged to within 5 blocks of the start, or before it, jumps to the maximum, whereas
    // a start moved that close to the end is refused.
    if (x > width - 6 || at <= static_cast<long long>(m_start) + 5) m_end = m_maximum;
    else m_end = static_cast<DWORD>(std::min(place, max));
    return true;
  }
  return false;
}

bool CWaveEditor::DropRange(int x, int w) {
  const Drag drag = m_drag;
  m_drag = kDragNone;
  if (drag != kDragRange || w <= 10 || m_maximum == 0) return false;
  const long long max = m_maximum, span = w - 10, a = m_anchor;
  if (x > a + kTolerance) {
    m_start = static_cast<DWORD>(max * a / span);
    m_end = x > w ? m_maximum : static_cast<DWORD>(std::min(max, max * (x - 5) / span));
    return true;
  }
  if (x < a - kTolerance) {
    m_start = x < 5 ? 0 : static_cast<DWORD>(max * (x - 5) / span);
    m_end = static_cast<DWORD>(std::min(max, max * a / span));
    return true;
  }
  return false;
}

void CWaveEditor::RightClick() {
  m_end = m_maximum;
  m_start = m_trackStart + m_offset;
}

}  // namespace compilation
