// Tool tips on Qt's tool-tip events.
#include "ui/tooltip.h"

#include <QAbstractScrollArea>
#include <QHelpEvent>
#include <QPointer>
#include <QVariant>
#include <QToolTip>
#include <QWidget>
#include <algorithm>
#include <cstring>

// Shows the tip of the tool under the pointer when Qt asks for one.
class TipEvents : public QObject {
 public:
  TipEvents(CToolTipCtrl* owner, HWND wnd) : owner_(owner), wnd_(wnd) {}
  // Takes over Qt's tool-tip requests: the tool text at the pointer comes from TextAt, and the
  // request counts as handled even when no tool is there, so Qt does not pass it on to a parent
  // widget.
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() != QEvent::ToolTip) return false;
    auto* he = static_cast<QHelpEvent*>(e);
    CWnd* w = CWnd::FromHandle(wnd_);
    if (!w) return false;
    CString text = owner_->TextAt(w, POINT{he->pos().x(), he->pos().y()});
    if (text.IsEmpty()) {
      QToolTip::hideText();
    } else {
      QToolTip::showText(he->globalPos(), QString::fromUtf8(static_cast<LPCTSTR>(text)), qelui::Widget(wnd_));
    }
    return true;
  }

 private:
  CToolTipCtrl* owner_;
  HWND wnd_;
};

CToolTipCtrl::~CToolTipCtrl() {
  // A tool may have outlived its window, so its widget is looked up afresh and skipped when gone.
  // Taking off a filter that a widget never had does nothing in Qt, so all of them can be tried on
  // each window.
  for (const Tool& t : m_tools)
    if (QWidget* w = qelui::Widget(t.wnd))
      for (QObject* f : m_filters) w->removeEventFilter(f);
  for (QObject* f : m_filters) delete f;
}

BOOL CToolTipCtrl::Create(CWnd* parent, DWORD) {
  if (!parent || !parent->m_hWnd) return FALSE;
  m_parent = parent->m_hWnd;
  return TRUE;
}

BOOL CToolTipCtrl::AddTool(CWnd* wnd, LPCTSTR text, const RECT* rect, UINT_PTR id) {
  if (!m_parent || !wnd || !wnd->m_hWnd) return FALSE;
  // The callback marker is compared as an address and must not be read as text, so it becomes a
  // flag and the tool's string stays empty.
  Tool t{wnd->m_hWnd, id, text == LPSTR_TEXTCALLBACK, {}, rect == nullptr, rect ? *rect : RECT{0, 0, 0, 0}};
  if (!t.callback && text) t.text = text;
  // Looked up before the new tool is stored, or the search would find that tool itself. One filter
  // serves all tools of a window, since TextAt picks among them at each request.
  bool watched = std::any_of(m_tools.begin(), m_tools.end(), [&](const Tool& x) { return x.wnd == t.wnd; });
  m_tools.push_back(t);
  if (!watched) {
    QWidget* w = qelui::Widget(t.wnd);
    if (!w) return FALSE;
    auto* f = new TipEvents(this, t.wnd);
    m_filters.push_back(f);
    w->installEventFilter(f);
  }
  return TRUE;
}

void CToolTipCtrl::DelTool(CWnd* wnd, UINT_PTR id) {
  if (!wnd) return;
  m_tools.erase(std::remove_if(m_tools.begin(), m_tools.end(),
                               [&](const Tool& t) { return t.wnd == wnd->m_hWnd && t.id == id; }),
                m_tools.end());
}

void CToolTipCtrl::UpdateTipText(LPCTSTR text, CWnd* wnd, UINT_PTR id) {
  if (!wnd) return;
  for (Tool& t : m_tools)
    if (t.wnd == wnd->m_hWnd && t.id == id) {
      t.callback = text == LPSTR_TEXTCALLBACK;
      t.text = t.callback || !text ? std::string() : std::string(text);
    }
}

// Walks the tools of this window from newest to oldest and returns the first match, asking the
// parent when it is a callback tool.
CString CToolTipCtrl::TextAt(CWnd* wnd, POINT pt) {
  if (!m_active || !wnd) return CString("");
  // The last tool added over the point wins, as later tools lie on top.
  for (auto it = m_tools.rbegin(); it != m_tools.rend(); ++it) {
    const Tool& t = *it;
    if (t.wnd != wnd->m_hWnd) continue;
    // The right and bottom edges lie outside: a rectangle from 10 to 20 takes x = 10 up to 19.
    if (!t.whole && !(pt.x >= t.rect.left && pt.x < t.rect.right && pt.y >= t.rect.top && pt.y < t.rect.bottom))
      continue;
    if (!t.callback) return CString(t.text.c_str());
    NMTTDISPINFO nm{};
    nm.hdr.hwndFrom = m_hWnd ? m_hWnd : t.wnd;
    nm.hdr.idFrom = t.id;
    nm.hdr.code = static_cast<UINT>(TTN_NEEDTEXTA);
    if (!::IsWindow(m_parent)) return CString("");
    qelui::Send(m_parent, WM_NOTIFY, t.id, reinterpret_cast<LPARAM>(&nm));
    // The answer may fill the whole buffer, so its last byte is forced to zero before it is read
    // as a string.
    nm.szText[sizeof nm.szText - 1] = 0;
    // A pointer set by the parent goes before the buffer; the marker itself counts as no pointer.
    const char* answer = nm.lpszText && nm.lpszText != LPSTR_TEXTCALLBACK ? nm.lpszText : nm.szText;
    return CString(answer);
  }
  return CString("");
}

// ---------------------------------------------------------------------------
// Tips a window decides itself

namespace {

// The text of the tool a window names at a point; empty for none.
std::string HitTipText(HWND h, POINT pt) {
  CWnd* w = CWnd::FromHandlePermanent(h);
  if (!w) return std::string();
  TOOLINFO ti{};
  ti.cbSize = sizeof ti;
  const INT_PTR id = w->OnToolHitTest(pt, &ti);
  if (id == -1) return std::string();
  // A text given outright needs no question; a null one means no tip.
  if (ti.lpszText != LPSTR_TEXTCALLBACK) return ti.lpszText ? std::string(ti.lpszText) : std::string();
  // The question goes to the window the tool names, or to the hit window when it names none.
  const HWND owner = ti.hwnd ? ti.hwnd : h;
  NMTTDISPINFO nm{};
  nm.hdr.hwndFrom = h;
  nm.hdr.idFrom = ti.uId;
  nm.hdr.code = static_cast<UINT>(TTN_NEEDTEXTA);
  nm.uFlags = ti.uFlags;
  nm.lParam = ti.lParam;
  qelui::Send(owner, WM_NOTIFY, ti.uId, reinterpret_cast<LPARAM>(&nm));
  nm.szText[sizeof nm.szText - 1] = 0;
  const char* answer = nm.lpszText && nm.lpszText != LPSTR_TEXTCALLBACK ? nm.lpszText : nm.szText;
  return answer;
}

// Qt's tool-tip events of the window (and of its viewport, for a scrolled
// window) answered by the window's hit test.
class HitTips : public QObject {
 public:
  // The window's widget is the QObject parent, so the filter is deleted along with it.
  HitTips(HWND h, QWidget* window) : QObject(window), h_(h), window_(window) {}
  bool enabled = true;
  bool eventFilter(QObject* o, QEvent* e) override {
    if (!enabled || e->type() != QEvent::ToolTip) return false;
    auto* he = static_cast<QHelpEvent*>(e);
    QPoint at = he->pos();
    // Events caught on the viewport carry viewport co-ordinates, while the hit test wants those of
    // the whole window.
    if (auto* from = qobject_cast<QWidget*>(o); from && from != window_) at = from->mapTo(window_, at);
    const std::string text = HitTipText(h_, POINT{at.x(), at.y()});
    if (text.empty()) QToolTip::hideText();
    else QToolTip::showText(he->globalPos(), QString::fromStdString(text), window_);
    return true;
  }

 private:
  HWND h_;
  QWidget* window_;
};

}  // namespace

BOOL CWnd::EnableToolTips(BOOL enable) {
  QWidget* w = GetWidget();
  if (!w) return FALSE;
  // The filter's address is kept as a property of the widget, so later calls find the same filter
  // and switch it rather than add another.
  auto* tips = reinterpret_cast<HitTips*>(w->property("qelHitTips").value<quintptr>());
  if (!tips && enable) {
    tips = new HitTips(m_hWnd, w);
    w->setProperty("qelHitTips", QVariant::fromValue(reinterpret_cast<quintptr>(tips)));
    w->installEventFilter(tips);
    if (auto* area = qobject_cast<QAbstractScrollArea*>(w)) area->viewport()->installEventFilter(tips);
  }
  // Turning tips off leaves the filter installed; it then lets Qt's events through.
  if (tips) tips->enabled = enable != FALSE;
  return TRUE;
}

// -1 means no tool at the point; a window with tips of its own overrides this.
INT_PTR CWnd::OnToolHitTest(POINT, tagTOOLINFOA*) const { return -1; }
