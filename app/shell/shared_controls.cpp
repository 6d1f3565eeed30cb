#include "shell/shared_controls.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ui/dc.h"
#include "ui/editinput.h"
#include "ui/gdi.h"
#include "ui/uidefs.h"

#ifndef TCS_BOTTOM
#define TCS_BOTTOM 0x0002
#endif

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
  if (!m_hWnd) return m_full;
  RECT client{};
  GetClientRect(&client);
  CClientDC dc(const_cast<CStaticEx*>(this));
  const long limit = 4L * (client.right - client.left);
  auto wide = [&](const std::string& s) { return 3L * dc.GetTextExtent(s.c_str()).cx >= limit; };
  std::string shown = m_full;
  for (size_t cut = 1; wide(shown) && cut <= m_full.size(); ++cut)
    shown = m_full.substr(0, m_full.size() - cut) + "...";
  return shown;
}

void CStaticEx::Show() {
  if (!m_hWnd) return;
  std::string shown = Shorten();
  // What the control shows now (read past the full text kept here).
  ++m_own;
  const std::string current = qelui::Text(m_hWnd);
  --m_own;
  if (shown != m_shown || current != shown) {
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

// ---------------------------------------------------------------------------
// CTabCtrlEx

BOOL CTabCtrlEx::AttachToSheet(CPropertySheet* sheet) {
  if (!sheet || !sheet->m_hWnd) return FALSE;
  if (m_hWnd) return TRUE;
  HWND tab = reinterpret_cast<HWND>(sheet->SendMessage(PSM_GETTABCONTROL));
  if (!tab || !AttachTo(tab)) return FALSE;
  m_sheet = sheet;
  return TRUE;
}

BOOL CTabCtrlEx::AttachTo(HWND tab) {
  if (m_hWnd) return TRUE;
  if (!tab || !SubclassWindow(tab)) return FALSE;
  m_attachedStyle = qelui::Style(tab);
  qelui::SetStyle(tab, m_attachedStyle | TCS_OWNERDRAWFIXED);
  // Clicks and keys reach WindowProc first.
  qelui::RouteEditInput(tab);
  return TRUE;
}

BOOL CTabCtrlEx::IsItemEnabled(int index, int* listPosition) const {
  if (index < 0 || index >= GetItemCount()) return FALSE;
  auto it = std::find(m_disabled.begin(), m_disabled.end(), index);
  if (it == m_disabled.end()) return TRUE;
  if (listPosition) *listPosition = static_cast<int>(it - m_disabled.begin());
  return FALSE;
}

int CTabCtrlEx::FindEnabledItem(int start, BOOL forward) const {
  const int count = GetItemCount();
  if (count <= 0) return -1;
  if (forward) {
    for (int i = std::max(start, 0); i < count; ++i)
      if (IsItemEnabled(i)) return i;
    for (int i = 0; i < std::min(start, count); ++i)
      if (IsItemEnabled(i)) return i;
  } else {
    for (int i = std::min(start, count - 1); i >= 0; --i)
      if (IsItemEnabled(i)) return i;
    for (int i = count - 1; i > start; --i)
      if (IsItemEnabled(i)) return i;
  }
  return -1;
}

BOOL CTabCtrlEx::QueryPageChange(int page) {
  if (!m_sheet) return TRUE;
  CPropertyPage* p = page < 0 ? m_sheet->GetActivePage() : m_sheet->GetPage(page);
  return p ? p->OnKillActive() : TRUE;
}

void CTabCtrlEx::SelectItem(int index) {
  if (index < 0 || index >= GetItemCount() || !QueryPageChange(-1)) return;
  SendMessage(TCM_SETCURSEL, static_cast<WPARAM>(index));
  m_notify.hwndFrom = m_hWnd;
  m_notify.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID());
  m_notify.code = static_cast<UINT>(TCN_SELCHANGE);
  if (CWnd* parent = GetParent()) parent->SendMessage(WM_NOTIFY, m_notify.idFrom, reinterpret_cast<LPARAM>(&m_notify));
}

BOOL CTabCtrlEx::EnableItem(int index, BOOL enable) {
  if (index < 0 || index >= GetItemCount()) return FALSE;
  int position = -1;
  const bool enabled = IsItemEnabled(index, &position);
  if (enabled == (enable != FALSE)) return TRUE;
  if (enable) {
    m_disabled.erase(m_disabled.begin() + position);
  } else {
    if (GetCurSel() == index) {
      int next = FindEnabledItem(index + 1 < GetItemCount() ? index + 1 : 0, TRUE);
      if (next < 0 || next == index) return FALSE;
      SelectItem(next);
    }
    m_disabled.push_back(index);
  }
  Invalidate();
  return TRUE;
}

LRESULT CTabCtrlEx::WindowProc(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case TCM_SETCURSEL: {
      const int t = static_cast<int>(static_cast<INT_PTR>(wp));
      if (IsItemEnabled(t)) break;
      const int c = GetCurSel();
      const int d = std::abs(t - c);
      if (d != 1 && t != d && c != d) return -1;
      const bool forward = t - c == 1 || t - c < -1;
      const int found = FindEnabledItem(t, forward);
      if (found < 0) return -1;
      CTabCtrl::WindowProc(TCM_SETCURSEL, static_cast<WPARAM>(found), 0);
      return 0;
    }
    case WM_KEYDOWN: {
      const int c = GetCurSel(), n = GetItemCount();
      if (wp == VK_LEFT || wp == VK_UP) {
        SelectItem(c <= 0 ? n - 1 : c - 1);
        return 0;
      }
      if (wp == VK_RIGHT || wp == VK_DOWN) {
        SelectItem(c + 1 >= n ? 0 : c + 1);
        return 0;
      }
      break;
    }
    case WM_LBUTTONDOWN: m_press = POINT{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))}; break;
    default: break;
  }
  return CTabCtrl::WindowProc(msg, wp, lp);
}

BOOL CTabCtrlEx::OnChildNotify(UINT msg, WPARAM wp, LPARAM lp, LRESULT* result) {
  if (msg == WM_NOTIFY) {
    auto* hdr = reinterpret_cast<NMHDR*>(lp);
    if (hdr && hdr->code == static_cast<UINT>(TCN_SELCHANGING)) {
      TCHITTESTINFO hit{m_press, 0};
      const int index = HitTest(&hit);
      *result = (index < 0 || !IsItemEnabled(index) || !QueryPageChange(-1)) ? TRUE : FALSE;
      return TRUE;
    }
  }
  if (msg == WM_DRAWITEM) {
    DrawItem(reinterpret_cast<DRAWITEMSTRUCT*>(lp));
    *result = TRUE;
    return TRUE;
  }
  return CTabCtrl::OnChildNotify(msg, wp, lp, result);
}

void CTabCtrlEx::DrawItem(DRAWITEMSTRUCT* dis) {
  if (!dis || dis->CtlType != ODT_TAB) return;
  char text[256] = {0};
  TCITEM item{};
  item.mask = TCIF_TEXT | TCIF_IMAGE;
  item.pszText = text;
  item.cchTextMax = 255;
  SendMessage(TCM_GETITEMA, dis->itemID, reinterpret_cast<LPARAM>(&item));
  CDC dc;
  dc.m_hDC = dis->hDC;  // borrowed for the call
  RECT r = dis->rcItem;
  dc.FillSolidRect(&r, GetSysColor(COLOR_BTNFACE));
  const bool selected = (dis->itemState & ODS_SELECTED) != 0;
  const bool bottom = (GetStyle() & TCS_BOTTOM) != 0;
  if (selected) r.left += 7;
  else {
    r.left += 4;
    r.top += bottom ? -2 : 2;
    r.bottom += bottom ? -2 : 2;
  }
  dc.SetBkMode(TRANSPARENT);
  const bool enabled = IsItemEnabled(static_cast<int>(dis->itemID)) != FALSE;
  if (enabled) {
    dc.SetTextColor(GetSysColor(COLOR_BTNTEXT));
    dc.DrawText(text, &r, DT_SINGLELINE | DT_VCENTER | DT_LEFT);
  } else {
    RECT shadow{r.left + 1, r.top + 1, r.right + 1, r.bottom + 1};
    dc.SetTextColor(GetSysColor(COLOR_BTNHIGHLIGHT));
    dc.DrawText(text, &shadow, DT_SINGLELINE | DT_VCENTER | DT_LEFT);
    dc.SetTextColor(GetSysColor(COLOR_GRAYTEXT));
    dc.DrawText(text, &r, DT_SINGLELINE | DT_VCENTER | DT_LEFT);
  }
  dc.m_hDC = nullptr;
}

// ---------------------------------------------------------------------------
// CListCtrlEx

void CListCtrlEx::PreSubclassWindow() { EnableToolTips(TRUE); }

INT_PTR CListCtrlEx::OnToolHitTest(POINT point, TOOLINFO* info) const {
  RECT cell{};
  const INT_PTR id = OnToolHitTest(point, &cell);
  if (id <= 0) return -1;
  if (info != nullptr) {
    info->hwnd = m_hWnd;
    info->uId = static_cast<UINT_PTR>(id);
    info->rect = cell;
    info->lpszText = LPSTR_TEXTCALLBACK;
  }
  return id;
}

LRESULT CListCtrlEx::WindowProc(UINT msg, WPARAM wp, LPARAM lp) {
  auto* nm = reinterpret_cast<NMTTDISPINFO*>(lp);
  if (msg == WM_NOTIFY && nm != nullptr && nm->hdr.hwndFrom == m_hWnd &&
      nm->hdr.code == static_cast<UINT>(TTN_NEEDTEXTA)) {
    // The cell's text when it is too wide for its column, else none.
    const std::string text = TipText(nm->hdr.idFrom);
    nm->lpszText = text.empty() ? nullptr : m_tipBuffer;
    nm->szText[0] = 0;
    return 0;
  }
  return CListCtrl::WindowProc(msg, wp, lp);
}

INT_PTR CListCtrlEx::OnToolHitTest(POINT point, RECT* cell) const {
  if ((GetStyle() & 0x0003) != LVS_REPORT) return 0;  // the view kind
  RECT client;
  GetClientRect(&client);
  const int top = GetTopIndex();
  const int last = std::min(top + GetCountPerPage(), GetItemCount());
  for (int row = top; row < last; ++row) {
    RECT r;
    if (!GetItemRect(row, &r, LVIR_BOUNDS)) continue;
    if (point.y < r.top || point.y >= r.bottom) continue;
    int x = r.left;
    for (int col = 0;; ++col) {
      const int width = GetColumnWidth(col);
      if (width <= 0) return 0;
      if (point.x >= x && point.x < x + width) {
        if (cell) *cell = RECT{x, r.top, std::min<LONG>(x + width, client.right), r.bottom};
        return static_cast<INT_PTR>(((row << 10) | (col & 0x3FF)) + 1);
      }
      x += width;
    }
  }
  return 0;
}

std::string CListCtrlEx::TipText(UINT_PTR id) {
  if (id == 0) return std::string();
  const int row = static_cast<int>((id - 1) >> 10);
  const int col = static_cast<int>((id - 1) & 0x3FF);
  CString text = GetItemText(row, col);
  if (GetStringWidth(text) <= GetColumnWidth(col)) return std::string();
  std::snprintf(m_tipBuffer, sizeof m_tipBuffer, "%s", static_cast<LPCTSTR>(text));
  return m_tipBuffer;
}
