// Mouse capture on Qt's mouse grab.
#include "ui/capture.h"

#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QWidget>

#include "ui/wnd.h"
#include "win32/winuser.h"

namespace {

HWND g_capture = nullptr;
QPointer<QWidget> g_grabber;
QObject* g_filter = nullptr;

UINT Keys(const QMouseEvent* me) {
  UINT k = 0;
  if (me->buttons() & Qt::LeftButton) k |= MK_LBUTTON;
  if (me->buttons() & Qt::RightButton) k |= MK_RBUTTON;
  if (me->modifiers() & Qt::ShiftModifier) k |= MK_SHIFT;
  if (me->modifiers() & Qt::ControlModifier) k |= MK_CONTROL;
  return k;
}

// Turns the grabbing widget's mouse events into the captured window's
// messages.
class CaptureMouse : public QObject {
 public:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (o != g_grabber.data() || !g_capture) return false;
    // Only mouse events are read as such: the grabber also gets key,
    // wheel, hover and paint events.
    const QEvent::Type type = e->type();
    if (type != QEvent::MouseMove && type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease)
      return false;
    UINT msg = 0;
    auto* me = static_cast<QMouseEvent*>(e);
    switch (type) {
      case QEvent::MouseMove: msg = WM_MOUSEMOVE; break;
      case QEvent::MouseButtonPress:
        msg = me->button() == Qt::RightButton    ? WM_RBUTTONDOWN
              : me->button() == Qt::MiddleButton ? WM_MBUTTONDOWN
                                                 : WM_LBUTTONDOWN;
        break;
      case QEvent::MouseButtonRelease:
        msg = me->button() == Qt::RightButton    ? WM_RBUTTONUP
              : me->button() == Qt::MiddleButton ? WM_MBUTTONUP
                                                 : WM_LBUTTONUP;
        break;
      default: return false;
    }
    QPoint p = me->position().toPoint();
    qelui::Send(g_capture, msg, Keys(me), MAKELPARAM(static_cast<WORD>(p.x()), static_cast<WORD>(p.y())));
    return false;
  }
};

void Drop(HWND next) {
  HWND old = g_capture;
  if (g_grabber) {
    g_grabber->releaseMouse();
    g_grabber->removeEventFilter(g_filter);
  }
  g_grabber = nullptr;
  g_capture = nullptr;
  if (old && old != next && ::IsWindow(old)) qelui::Send(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(next));
}

}  // namespace

HWND SetCapture(HWND hwnd) {
  HWND old = GetCapture();
  QWidget* w = qelui::Widget(hwnd);
  if (!w) return old;
  if (old == hwnd) return old;
  Drop(hwnd);
  if (!g_filter) g_filter = new CaptureMouse;
  g_capture = hwnd;
  g_grabber = w;
  w->installEventFilter(g_filter);
  w->grabMouse();
  return old;
}

BOOL ReleaseCapture() {
  if (g_capture) Drop(nullptr);
  return TRUE;
}

HWND GetCapture() {
  // A destroyed window (or one whose widget went) no longer holds it.
  if (g_capture && (!::IsWindow(g_capture) || !g_grabber || qelui::Widget(g_capture) != g_grabber.data())) {
    if (g_grabber) g_grabber->releaseMouse();
    g_grabber = nullptr;
    g_capture = nullptr;
  }
  return g_capture;
}

BOOL GetCursorPos(POINT* point) {
  if (!point) return FALSE;
  const QPoint p = QCursor::pos();
  *point = POINT{p.x(), p.y()};
  return TRUE;
}

BOOL ClipCursor(const RECT*) { return TRUE; }

BOOL GetClipCursor(RECT* rect) {
  if (!rect) return FALSE;
  // Never confined: the whole screen.
  QScreen* s = QGuiApplication::primaryScreen();
  QRect g = s ? s->geometry() : QRect(0, 0, 0, 0);
  *rect = {g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
  return TRUE;
}

CWnd* CWnd::SetCapture() {
  HWND old = ::SetCapture(m_hWnd);
  return old ? CWnd::FromHandle(old) : nullptr;
}

CWnd* CWnd::GetCapture() {
  HWND h = ::GetCapture();
  return h ? CWnd::FromHandle(h) : nullptr;
}
