#include "shell/shared_controls.h"

#include <QFontMetrics>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ui/dc.h"
#include "ui/gdi.h"

namespace {

CPen* MakePen(int colour) {
  auto* pen = new CPen(PS_SOLID, 1, GetSysColor(colour));
  return pen;
}

int Red(COLORREF c) { return static_cast<int>(c & 0xFF); }
int Green(COLORREF c) { return static_cast<int>((c >> 8) & 0xFF); }
int Blue(COLORREF c) { return static_cast<int>((c >> 16) & 0xFF); }

}  // namespace

CPen* DarkShadowPen() {
  static CPen* pen = MakePen(COLOR_3DDKSHADOW);
  return pen;
}
CPen* ShadowPen() {
  static CPen* pen = MakePen(COLOR_BTNSHADOW);
  return pen;
}
CPen* HighlightPen() {
  static CPen* pen = MakePen(COLOR_BTNHIGHLIGHT);
  return pen;
}
CPen* LightPen() {
  static CPen* pen = MakePen(COLOR_3DLIGHT);
  return pen;
}

void DrawViewFrame(CDC* dc, CWnd* view, SIZE extent) {
  RECT rc{0, 0, 0, 0};
  if (view) view->GetClientRect(&rc);
  int right = std::max<int>(rc.right, extent.cx) - 1;
  int bottom = std::max<int>(rc.bottom, extent.cy) - 1;
  CGdiObject* old = dc->SelectObject(DarkShadowPen());
  dc->MoveTo(right, 0);
  dc->LineTo(right, bottom);
  dc->LineTo(-1, bottom);
  dc->SelectObject(HighlightPen());
  dc->MoveTo(0, bottom - 1);
  dc->LineTo(0, 0);
  dc->LineTo(right, 0);
  dc->SelectObject(ShadowPen());
  dc->MoveTo(right - 1, 1);
  dc->LineTo(right - 1, bottom - 1);
  dc->LineTo(0, bottom - 1);
  dc->SelectObject(LightPen());
  dc->MoveTo(1, bottom - 2);
  dc->LineTo(1, 1);
  dc->LineTo(right - 1, 1);
  dc->SelectObject(old);
}

// ---------------------------------------------------------------------------
// CMemDC

CMemDC::CMemDC(CDC* target) : m_target(target), m_offScreen(!target->IsPrinting()) {
  if (!m_offScreen) {
    m_hDC = target->m_hDC;  // drawn straight into; let go of on destruction
    return;
  }
  target->GetClipBox(&m_rect);
  const int w = m_rect.right - m_rect.left, h = m_rect.bottom - m_rect.top;
  CreateCompatibleDC(target);
  if (w > 0 && h > 0 && m_bitmap.CreateCompatibleBitmap(target, w, h)) {
    m_oldBitmap = SelectObject(m_bitmap.m_hObject);
    SetViewportOrg(-m_rect.left, -m_rect.top);
  }
}

CMemDC::~CMemDC() {
  if (!m_offScreen) {
    m_hDC = nullptr;
    return;
  }
  const int w = m_rect.right - m_rect.left, h = m_rect.bottom - m_rect.top;
  if (w > 0 && h > 0 && m_bitmap.m_hObject) m_target->BitBlt(m_rect.left, m_rect.top, w, h, this, 0, 0, SRCCOPY);
  if (m_oldBitmap) SelectObject(m_oldBitmap);
  DeleteDC();
}

// ---------------------------------------------------------------------------
// CPostIt

CPostIt::CPostIt(COLORREF note) : m_note(note), m_face(GetSysColor(COLOR_BTNFACE)) {
  m_noteBrush.CreateSolidBrush(m_note);
  m_faceBrush.CreateSolidBrush(m_face);
}

void CPostIt::PreSubclassWindow() { qelui::PaintThroughWindow(m_hWnd); }

void CPostIt::SetFilled(BOOL filled) {
  m_filled = filled;
  Invalidate(TRUE);
  UpdateWindow();
}

void CPostIt::OnPaint() {
  CPaintDC dc(this);
  RECT rc;
  GetClientRect(&rc);
  dc.FillSolidRect(&rc, m_face);
  // An etched frame: shadow outside, highlight one pixel inside.
  CGdiObject* old = dc.SelectObject(ShadowPen());
  dc.MoveTo(rc.left, rc.top);
  dc.LineTo(rc.right - 2, rc.top);
  dc.LineTo(rc.right - 2, rc.bottom - 2);
  dc.LineTo(rc.left, rc.bottom - 2);
  dc.LineTo(rc.left, rc.top);
  dc.SelectObject(HighlightPen());
  dc.MoveTo(rc.left + 1, rc.top + 1);
  dc.LineTo(rc.right - 3, rc.top + 1);
  dc.MoveTo(rc.right - 1, rc.top);
  dc.LineTo(rc.right - 1, rc.bottom - 1);
  dc.LineTo(rc.left - 1, rc.bottom - 1);
  dc.MoveTo(rc.left + 1, rc.bottom - 3);
  dc.LineTo(rc.left + 1, rc.top + 1);
  dc.SelectObject(old);
  if (m_filled) {
    RECT inner{rc.left + 2, rc.top + 2, rc.right - 2, rc.bottom - 2};
    dc.FillSolidRect(&inner, m_note);
  }
}

// ---------------------------------------------------------------------------
// CGradientProgressCtrl

CGradientProgressCtrl::CGradientProgressCtrl()
    : m_startColour(GetSysColor(COLOR_ACTIVECAPTION)),
      m_solidColour(GetSysColor(COLOR_HIGHLIGHT)),
      m_backColour(GetSysColor(COLOR_BTNFACE)) {
  (void)m_step;
  (void)m_unused1;
  (void)m_unused2;
  (void)m_markColour;
}

void CGradientProgressCtrl::PreSubclassWindow() { qelui::PaintThroughWindow(m_hWnd); }

void CGradientProgressCtrl::SetRange(int lower, int upper) {
  m_lower = lower;
  m_upper = upper;
  SendMessage(PBM_SETRANGE, 0, MAKELPARAM(lower, upper));
}

void CGradientProgressCtrl::SetPos(int position) {
  SendMessage(PBM_SETPOS, static_cast<WPARAM>(position));
  m_position = position > m_upper ? m_upper - 1 : position;
  Invalidate(FALSE);
}

LRESULT CGradientProgressCtrl::WindowProc(UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_ERASEBKGND) return TRUE;  // the painting covers everything
  return CProgressCtrl::WindowProc(msg, wp, lp);
}

void CGradientProgressCtrl::OnPaint() {
  CPaintDC dc(this);
  RECT rc;
  GetClientRect(&rc);
  const int width = rc.right - rc.left;
  if (m_position <= m_lower || m_position > m_upper || m_upper == 0) {
    dc.FillSolidRect(&rc, m_backColour);
    return;
  }
  if (m_position <= 0) return;
  CMemDC mem(&dc);
  const int filled = static_cast<int>(static_cast<long long>(width) * m_position / m_upper);
  const int x = static_cast<int>(static_cast<long long>(width) * (m_gradientStart - m_gradientStart / 20) / m_upper);
  const int solidEnd = std::clamp(std::min(x, filled), 0, width);
  if (solidEnd > 0) mem->FillSolidRect(0, rc.top, solidEnd, rc.bottom - rc.top, m_solidColour);
  if (filled > x) {
    const int dr = Red(m_endColour) - Red(m_startColour);
    const int dg = Green(m_endColour) - Green(m_startColour);
    const int db = Blue(m_endColour) - Blue(m_startColour);
    const int steps = std::max({std::abs(dr), std::abs(dg), std::abs(db), 1});
    const int span = width - x;
    // Band i covers [x + span*i/steps, x + span*(i+1)/steps), so that no band
    // is lost when there are more steps than pixels.
    for (int i = 0; i < steps; ++i) {
      int from = x + span * i / steps;
      int to = std::min(x + span * (i + 1) / steps, filled);
      if (from >= filled) break;
      if (to <= from) continue;
      int r = Red(m_startColour) + dr * i * 100 / steps / 100;
      int g = Green(m_startColour) + dg * i * 100 / steps / 100;
      int b = Blue(m_startColour) + db * i * 100 / steps / 100;
      mem->FillSolidRect(std::max(from, 0), rc.top, to - std::max(from, 0), rc.bottom - rc.top, RGB(r, g, b));
    }
  }
  if (filled < width) mem->FillSolidRect(filled, rc.top, width - filled, rc.bottom - rc.top, m_backColour);
  if (m_showPercent) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f%%", m_position * 100.0 / m_upper);
    mem->SetTextColor(m_textColour);
    mem->SetBkMode(TRANSPARENT);
    RECT t = rc;
    mem->DrawText(text, &t, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  }
}

// ---------------------------------------------------------------------------
// CStaticEx

void CStaticEx::SetShortenToFit(BOOL on) {
  m_shortenToFit = on;
  Show();
}

std::string CStaticEx::Shorten() const {
  if (!m_shortenToFit) return m_full;
  QWidget* w = GetWidget();
  if (!w) return m_full;
  QFontMetrics fm(w->font());
  const long limit = 4L * w->width();
  auto wide = [&](const std::string& s) { return 3L * fm.horizontalAdvance(QString::fromStdString(s)) >= limit; };
  std::string shown = m_full;
  for (size_t cut = 1; wide(shown) && cut <= m_full.size(); ++cut) shown = m_full.substr(0, m_full.size() - cut) + "...";
  return shown;
}

void CStaticEx::Show() {
  if (!m_hWnd) return;
  std::string shown = Shorten();
  if (shown != m_shown || qelui::Text(m_hWnd) != shown) {
    m_shown = shown;
    ++m_own;
    CWnd::WindowProc(WM_SETTEXT, 0, reinterpret_cast<LPARAM>(m_shown.c_str()));
    --m_own;
  }
  // The tip is the full text while the shown one is shortened.
  SetToolTipText(m_shown != m_full ? m_full.c_str() : "");
}

LRESULT CStaticEx::WindowProc(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_SETTEXT: {
      if (m_own) break;
      m_full = lp ? reinterpret_cast<const char*>(lp) : "";
      m_shown = m_full;
      Show();
      return TRUE;
    }
    case WM_GETTEXTLENGTH:
      if (m_own) break;
      return static_cast<LRESULT>(m_full.size());
    case WM_GETTEXT: {
      if (m_own) break;
      if (wp == 0 || !lp) return 0;
      size_t n = std::min(m_full.size(), static_cast<size_t>(wp) - 1);
      std::memcpy(reinterpret_cast<char*>(lp), m_full.data(), n);
      reinterpret_cast<char*>(lp)[n] = '\0';
      return static_cast<LRESULT>(n);
    }
    case WM_SIZE: {
      LRESULT r = COXStatic::WindowProc(msg, wp, lp);
      if (m_shortenToFit) Show();
      return r;
    }
    default: break;
  }
  return COXStatic::WindowProc(msg, wp, lp);
}
