#include "shell/splitters.h"

#include <algorithm>

#include "ui/capture.h"
#include "ui/editinput.h"
#include "ui/gdi.h"
#include "ui/uidefs.h"

CSplitterBar::~CSplitterBar() {
  if (m_dragging) EndDrag(false);
}

BOOL CSplitterBar::AttachBar(CWnd* parent, CWnd* control) {
  if (!parent || !control || !control->m_hWnd) return FALSE;
  m_parent = parent;
  HWND h = control->m_hWnd;
  if (control != this && CWnd::FromHandlePermanent(h) == control) control->UnsubclassWindow();
  if (!SubclassWindow(h)) return FALSE;
  qelui::SetStyle(h, qelui::Style(h) | SS_NOTIFY);
  // The bar takes its mouse presses as messages.
  qelui::RouteEditInput(h);
  // The program's split cursors; Qt's own when the module has none.
  HCURSOR c = qelui::LoadCursorResource(Vertical() ? 30981 : 30980);
  qelui::SetWindowCursor(h, c ? c : qelui::LoadStockCursor(Vertical() ? IDC_SIZENS : IDC_SIZEWE));
  return TRUE;
}

void CSplitterBar::ReleaseBar() {
  if (m_dragging) EndDrag(false);
  if (m_hWnd) UnsubclassWindow();
  m_parent = nullptr;
}

RECT CSplitterBar::RectInParent(CWnd* wnd) const {
  if (!wnd || !wnd->m_hWnd || !m_parent || !m_parent->m_hWnd) return RECT{0, 0, 0, 0};
  RECT r{};
  wnd->GetWindowRect(&r);
  m_parent->ScreenToClient(&r);
  return r;
}

RECT CSplitterBar::ParentClient() const {
  RECT r{0, 0, 0, 0};
  if (m_parent) m_parent->GetClientRect(&r);
  return r;
}

void CSplitterBar::Place(CWnd* wnd, const RECT& r) {
  if (!wnd || !wnd->m_hWnd || !m_parent || !m_parent->m_hWnd) return;
  // The rectangle is in the parent's client co-ordinates; the window may
  // sit in a child of the parent.
  POINT origin{r.left, r.top};
  m_parent->ClientToScreen(&origin);
  if (CWnd* holder = wnd->GetParent(); holder && holder->m_hWnd) holder->ScreenToClient(&origin);
  wnd->MoveWindow(origin.x, origin.y, std::max(0, static_cast<int>(r.right - r.left)),
                  std::max(0, static_cast<int>(r.bottom - r.top)), FALSE);
}

void CSplitterBar::BeginDrag(int clicked) {
  if (::GetCapture()) return;
  int lowest = 0, highest = 0;
  if (!GetDragLimits(lowest, highest) || lowest >= highest) return;
  RECT bar = BarRect();
  const int lead = Vertical() ? bar.top : bar.left;
  const int size = Vertical() ? bar.bottom - bar.top : bar.right - bar.left;
  // The layer cannot clip the cursor: the distance is held to the limits.
  m_minDelta = lowest - lead;
  m_maxDelta = highest - size + 1 - lead;
  if (m_maxDelta < m_minDelta) return;
  m_clicked = clicked;
  m_delta = 0;
  m_dragging = true;
  SetCapture();
  // The keys come to the bar while it is dragged (Escape ends the drag).
  CWnd* focus = CWnd::GetFocus();
  m_focusBefore = focus ? focus->m_hWnd : nullptr;
  SetFocus();
  // The outline the bar would take, shown over the parent while it moves.
  if (m_parent && m_parent->m_hWnd) {
    m_tracker = qelui::CreateWindowIn("Static", "", WS_CHILD | WS_VISIBLE | WS_DISABLED | SS_GRAYRECT, 0, bar.left,
                                      bar.top, bar.right - bar.left, bar.bottom - bar.top, m_parent->m_hWnd, 0);
  }
}

void CSplitterBar::Track(int delta) {
  m_delta = std::clamp(delta, m_minDelta, m_maxDelta);
  if (m_tracker && ::IsWindow(m_tracker)) {
    RECT bar = BarRect();
    int dx = Vertical() ? 0 : m_delta, dy = Vertical() ? m_delta : 0;
    CWnd::FromHandle(m_tracker)->MoveWindow(bar.left + dx, bar.top + dy, bar.right - bar.left, bar.bottom - bar.top);
  }
}

void CSplitterBar::EndDrag(bool apply) {
  if (!m_dragging) return;
  m_dragging = false;
  if (m_tracker) {
    if (::IsWindow(m_tracker)) ::DestroyWindow(m_tracker);
    m_tracker = nullptr;
  }
  if (::GetCapture() == m_hWnd) ::ReleaseCapture();
  const HWND focus = m_focusBefore;
  m_focusBefore = nullptr;
  if (focus && focus != m_hWnd && ::IsWindow(focus)) CWnd::FromHandle(focus)->SetFocus();
  if (!apply || m_delta == 0) return;
  RECT bar = BarRect();
  int dx = Vertical() ? 0 : m_delta, dy = Vertical() ? m_delta : 0;
  Place(this, RECT{bar.left + dx, bar.top + dy, bar.right + dx, bar.bottom + dy});
  LayoutPanes();
  if (m_parent) m_parent->SendMessage(WM_SPLITTER_MOVED, static_cast<WPARAM>(m_delta), GetDlgCtrlID());
}

BOOL CSplitterBar::PreTranslateMessage(MSG* msg) {
  // While a drag runs every key is the bar's: no dialog key or accelerator
  // of the windows above acts on it.
  if (m_dragging && msg->message >= WM_KEYFIRST && msg->message <= WM_KEYLAST) {
    SendMessage(msg->message, msg->wParam, msg->lParam);
    return TRUE;
  }
  return CWnd::PreTranslateMessage(msg);
}

LRESULT CSplitterBar::WindowProc(UINT msg, WPARAM wp, LPARAM lp) {
  const int along = Vertical() ? static_cast<short>(HIWORD(lp)) : static_cast<short>(LOWORD(lp));
  switch (msg) {
    case WM_SETCURSOR: return TRUE;
    case WM_GETDLGCODE: return m_dragging ? DLGC_WANTALLKEYS : CWnd::WindowProc(msg, wp, lp);
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
      // Escape ends the drag where the bar is; other keys are dropped.
      if (!m_dragging) return CWnd::WindowProc(msg, wp, lp);
      if (wp == VK_ESCAPE) EndDrag(true);
      return 0;
    case WM_CHAR:
    case WM_SYSCHAR:
    case WM_KEYUP:
    case WM_SYSKEYUP: return m_dragging ? 0 : CWnd::WindowProc(msg, wp, lp);
    case WM_LBUTTONDOWN:
      if (!m_dragging) BeginDrag(along);
      return 0;
    case WM_MOUSEMOVE:
      if (m_dragging) Track(along - m_clicked);
      return 0;
    case WM_LBUTTONUP:
    case WM_RBUTTONDOWN:
      if (m_dragging) EndDrag(true);
      return 0;
    case WM_CAPTURECHANGED:
      if (m_dragging) EndDrag(true);
      return 0;
    default: return CWnd::WindowProc(msg, wp, lp);
  }
}

// ---------------------------------------------------------------------------

BOOL CxSplitterWnd::Attach(CWnd* parent, CWnd* control) {
  if (!AttachBar(parent, control)) return FALSE;
  m_minBefore = m_minAfter = 10;
  return TRUE;
}

void CxSplitterWnd::SetMinSizes(int before, int after) {
  m_minBefore = before;
  m_minAfter = after;
}

void CxSplitterWnd::Reset() {
  m_before.clear();
  m_after.clear();
  ReleaseBar();
}

void CxSplitterWnd::LayoutPanes() {
  RECT bar = BarRect();
  for (CWnd* w : m_before) {
    RECT r = RectInParent(w);
    r.right = bar.left - 1;
    Place(w, r);
  }
  for (CWnd* w : m_after) {
    RECT r = RectInParent(w);
    r.left = bar.right + 1;
    Place(w, r);
  }
  if (m_parent) m_parent->Invalidate();
}

BOOL CxSplitterWnd::GetDragLimits(int& lowest, int& highest) {
  RECT client = ParentClient();
  lowest = client.left + m_minBefore;
  highest = client.right - m_minAfter;
  for (CWnd* w : m_before) lowest = std::max<int>(lowest, RectInParent(w).left + m_minBefore);
  for (CWnd* w : m_after) highest = std::min<int>(highest, RectInParent(w).right - m_minAfter);
  return lowest < highest;
}

void CySplitterWnd::LayoutPanes() {
  RECT bar = BarRect();
  for (CWnd* w : m_before) {
    RECT r = RectInParent(w);
    r.bottom = bar.top - 1;
    Place(w, r);
  }
  for (CWnd* w : m_after) {
    RECT r = RectInParent(w);
    r.top = bar.bottom + 1;
    Place(w, r);
  }
  if (m_parent) m_parent->Invalidate();
}

BOOL CySplitterWnd::GetDragLimits(int& lowest, int& highest) {
  RECT client = ParentClient();
  lowest = client.top + m_minBefore;
  highest = client.bottom - m_minAfter;
  for (CWnd* w : m_before) lowest = std::max<int>(lowest, RectInParent(w).top + m_minBefore);
  for (CWnd* w : m_after) highest = std::min<int>(highest, RectInParent(w).bottom - m_minAfter);
  return lowest < highest;
}

// ---------------------------------------------------------------------------

void CMultiYSplitterWnd::Reset() {
  m_upper.clear();
  m_lower.clear();
  m_upperFixed.clear();
  m_lowerFixed.clear();
  ReleaseBar();
}

void CMultiYSplitterWnd::LayoutPanes() {
  RECT bar = BarRect();
  int stack = 0;
  for (size_t i = 0; i < m_upper.size(); ++i) {
    RECT r = RectInParent(m_upper[i]);
    if (m_upperFixed[i]) {
      int h = r.bottom - r.top;
      r.bottom = bar.top - m_gap - stack;
      r.top = r.bottom - h;
      stack += h + m_gap;
    } else {
      r.bottom = bar.top - stack - 1;
    }
    Place(m_upper[i], r);
  }
  for (CWnd* w : m_lower) {
    RECT r = RectInParent(w);
    r.top = bar.bottom + 1;
    Place(w, r);
  }
  if (m_parent) m_parent->Invalidate();
}

BOOL CMultiYSplitterWnd::GetDragLimits(int& lowest, int& highest) {
  if (m_upper.empty()) return FALSE;
  RECT client = ParentClient();
  lowest = std::max<int>(client.top, RectInParent(m_upper.back()).top) + m_minAbove;
  highest = client.bottom - m_minBelow;
  for (CWnd* w : m_lower) highest = std::min<int>(highest, RectInParent(w).bottom - m_minBelow);
  return lowest < highest;
}
