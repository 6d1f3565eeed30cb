#include "shell/splitters.h"

#include <QApplication>
#include <QKeyEvent>
#include <QRubberBand>
#include <QWidget>
#include <algorithm>
#include <functional>

#include "ui/capture.h"
#include "ui/editinput.h"
#include "ui/gdi.h"
#include "ui/uidefs.h"

namespace {

// During a drag: Escape ends it, every other key is dropped.
class DragKeys : public QObject {
 public:
  explicit DragKeys(CSplitterBar* bar, std::function<void()> escape) : bar_(bar), escape_(std::move(escape)) {}
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() != QEvent::KeyPress && e->type() != QEvent::KeyRelease && e->type() != QEvent::ShortcutOverride)
      return false;
    if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape && bar_->Dragging())
      escape_();
    return true;
  }

 private:
  CSplitterBar* bar_;
  std::function<void()> escape_;
};

}  // namespace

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
  if (HCURSOR c = qelui::LoadCursorResource(Vertical() ? 30981 : 30980)) qelui::SetWindowCursor(h, c);
  else if (QWidget* w = GetWidget()) w->setCursor(Vertical() ? Qt::SplitVCursor : Qt::SplitHCursor);
  return TRUE;
}

void CSplitterBar::ReleaseBar() {
  if (m_dragging) EndDrag(false);
  if (m_hWnd) UnsubclassWindow();
  m_parent = nullptr;
}

RECT CSplitterBar::RectInParent(CWnd* wnd) const {
  QWidget* w = wnd ? wnd->GetWidget() : nullptr;
  QWidget* p = m_parent ? m_parent->GetWidget() : nullptr;
  if (!w || !p) return RECT{0, 0, 0, 0};
  QPoint at = w->mapTo(p->window(), QPoint(0, 0)) - p->mapTo(p->window(), QPoint(0, 0));
  return RECT{at.x(), at.y(), at.x() + w->width(), at.y() + w->height()};
}

RECT CSplitterBar::ParentClient() const {
  RECT r{0, 0, 0, 0};
  if (m_parent) m_parent->GetClientRect(&r);
  return r;
}

void CSplitterBar::Place(CWnd* wnd, const RECT& r) {
  if (!wnd || !wnd->m_hWnd) return;
  // The rectangle is in the parent's client co-ordinates; the window may
  // sit in a child of the parent.
  QWidget* w = wnd->GetWidget();
  QWidget* p = m_parent ? m_parent->GetWidget() : nullptr;
  if (!w || !p) return;
  QPoint origin(0, 0);
  if (QWidget* holder = w->parentWidget(); holder && holder != p)
    origin = holder->mapTo(p->window(), QPoint(0, 0)) - p->mapTo(p->window(), QPoint(0, 0));
  wnd->MoveWindow(r.left - origin.x(), r.top - origin.y(), std::max(0, static_cast<int>(r.right - r.left)),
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
  m_keys = new DragKeys(this, [this] { EndDrag(true); });
  qApp->installEventFilter(m_keys);
  if (QWidget* p = m_parent ? m_parent->GetWidget() : nullptr) {
    auto* band = new QRubberBand(QRubberBand::Rectangle, p);
    band->setGeometry(bar.left, bar.top, bar.right - bar.left, bar.bottom - bar.top);
    band->show();
    m_tracker = band;
  }
}

void CSplitterBar::Track(int delta) {
  m_delta = std::clamp(delta, m_minDelta, m_maxDelta);
  if (auto* band = static_cast<QRubberBand*>(m_tracker)) {
    RECT bar = BarRect();
    int dx = Vertical() ? 0 : m_delta, dy = Vertical() ? m_delta : 0;
    band->setGeometry(bar.left + dx, bar.top + dy, bar.right - bar.left, bar.bottom - bar.top);
  }
}

void CSplitterBar::EndDrag(bool apply) {
  if (!m_dragging) return;
  m_dragging = false;
  if (m_keys) {
    qApp->removeEventFilter(m_keys);
    m_keys->deleteLater();
    m_keys = nullptr;
  }
  if (m_tracker) {
    static_cast<QWidget*>(m_tracker)->hide();
    m_tracker->deleteLater();
    m_tracker = nullptr;
  }
  if (::GetCapture() == m_hWnd) ::ReleaseCapture();
  if (!apply || m_delta == 0) return;
  RECT bar = BarRect();
  int dx = Vertical() ? 0 : m_delta, dy = Vertical() ? m_delta : 0;
  Place(this, RECT{bar.left + dx, bar.top + dy, bar.right + dx, bar.bottom + dy});
  LayoutPanes();
  if (m_parent) m_parent->SendMessage(WM_SPLITTER_MOVED, static_cast<WPARAM>(m_delta), GetDlgCtrlID());
}

LRESULT CSplitterBar::WindowProc(UINT msg, WPARAM wp, LPARAM lp) {
  const int along = Vertical() ? static_cast<short>(HIWORD(lp)) : static_cast<short>(LOWORD(lp));
  switch (msg) {
    case WM_SETCURSOR: return TRUE;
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
