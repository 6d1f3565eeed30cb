// Window placement, work areas and screen metrics on Qt's screens.
#include "ui/placement.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QScreen>
#include <QStyle>
#include <QWidget>

#include "ui/mdi.h"

using qelui::Widget;

namespace {

// The widget that stands for the window on the screen: a window inside a
// multiple-document frame is shown by its sub-window there.
QWidget* Placed(HWND hwnd) {
  QWidget* w = Widget(hwnd);
  if (!w) return nullptr;
  if (auto* sub = qobject_cast<QMdiSubWindow*>(w->parentWidget())) return sub;
  return w;
}

RECT ToRect(const QRect& r) { return RECT{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()}; }

QScreen* ScreenOf(HMONITOR monitor) {
  const auto screens = QGuiApplication::screens();
  const auto i = reinterpret_cast<intptr_t>(monitor) - 1;
  return i >= 0 && i < screens.size() ? screens[static_cast<int>(i)] : nullptr;
}

// A top-level window's restored rectangle (by its frame's corner, at the
// window's own size), kept by the layer itself: set by SetWindowPlacement
// and by every move or size while the window is in the normal state, and
// reported while it is maximised or minimised. What Qt records as the
// normal geometry can already hold the window manager's maximised size.
const char kRestored[] = "qelRestoredRect";

bool InNormalState(const QWidget* w) {
  return !(w->windowState() & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen));
}

QRect RestoredOf(const QWidget* w) { return QRect(w->frameGeometry().topLeft(), w->size()); }

// After the program asks for the maximised or minimised state, the window
// system can still report an older normal state just before it applies the
// new one, with the maximised size following; moves and sizes count only
// once the state asked for has been reported.
const char kAwaited[] = "qelAwaitedState";
constexpr int kNotMaximisedOrMinimised = 0;

class RestoredKeeper : public QObject {
 public:
  bool eventFilter(QObject* o, QEvent* e) override {
    auto* w = static_cast<QWidget*>(o);
    if (!w->isWindow()) return false;
    const int state = static_cast<int>(w->windowState() & (Qt::WindowMaximized | Qt::WindowMinimized));
    const int awaited = w->property(kAwaited).toInt();
    if (e->type() == QEvent::WindowStateChange) {
      if (!e->spontaneous()) w->setProperty(kAwaited, state);
      else if (awaited != kNotMaximisedOrMinimised && (state & awaited))
        w->setProperty(kAwaited, kNotMaximisedOrMinimised);
    } else if (e->type() == QEvent::Move || e->type() == QEvent::Resize) {
      if (InNormalState(w) && awaited == kNotMaximisedOrMinimised) w->setProperty(kRestored, RestoredOf(w));
    }
    return false;
  }
};

void KeepRestored(QWidget* w) {
  static RestoredKeeper* keeper = new RestoredKeeper;
  if (w->property("qelRestoredKept").toBool()) return;
  w->setProperty("qelRestoredKept", true);
  w->installEventFilter(keeper);
}

HMONITOR MonitorOf(QScreen* screen) {
  const int i = QGuiApplication::screens().indexOf(screen);
  return i < 0 ? nullptr : reinterpret_cast<HMONITOR>(static_cast<intptr_t>(i) + 1);
}

}  // namespace

BOOL GetWindowPlacement(HWND hwnd, WINDOWPLACEMENT* placement) {
  QWidget* w = Placed(hwnd);
  if (!w || !placement) return FALSE;
  placement->flags = 0;
  placement->showCmd = w->isMinimized() ? SW_SHOWMINIMIZED : w->isMaximized() ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL;
  placement->ptMinPosition = POINT{-1, -1};
  placement->ptMaxPosition = POINT{-1, -1};
  QRect normal = w->geometry();
  if (w->isWindow()) {
    KeepRestored(w);
    const QRect kept = w->property(kRestored).toRect();
    if (InNormalState(w)) {
      normal = RestoredOf(w);
    } else if (kept.isValid()) {
      normal = kept;
    } else {
      if (w->normalGeometry().isValid()) normal = w->normalGeometry();
      // By the corner of the frame the window manager put round it.
      normal.moveTopLeft(normal.topLeft() - (w->geometry().topLeft() - w->frameGeometry().topLeft()));
    }
  }
  placement->rcNormalPosition = ToRect(normal);
  return TRUE;
}

BOOL SetWindowPlacement(HWND hwnd, const WINDOWPLACEMENT* placement) {
  QWidget* w = Placed(hwnd);
  if (!w || !placement) return FALSE;
  const RECT& r = placement->rcNormalPosition;
  const UINT show = placement->showCmd;
  if (!w->isWindow() && (w->isMinimized() || w->isMaximized())) w->showNormal();
  if (w->isWindow()) {
    // Qt places a top-level window by its frame's corner and sizes the
    // window within the frame.
    KeepRestored(w);
    w->resize(r.right - r.left, r.bottom - r.top);
    w->move(r.left, r.top);
    w->setProperty(kRestored, QRect(r.left, r.top, r.right - r.left, r.bottom - r.top));
  } else {
    w->setGeometry(r.left, r.top, r.right - r.left, r.bottom - r.top);
  }
  if (show == SW_HIDE) {
    ::ShowWindow(hwnd, SW_HIDE);
    return TRUE;
  }
  if (show == SW_SHOWMAXIMIZED) w->showMaximized();
  else if (show == SW_SHOWMINIMIZED || show == SW_MINIMIZE) w->showMinimized();
  else w->showNormal();
  // The handle's state follows (the window shows already).
  if (w->isWindow()) ::ShowWindow(hwnd, static_cast<int>(show));
  return TRUE;
}

BOOL SystemParametersInfoA(UINT action, UINT, void* out, UINT) {
  if (action != SPI_GETWORKAREA || !out) return FALSE;
  qelui::EnsureApp();
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return FALSE;
  *static_cast<RECT*>(out) = ToRect(screen->availableGeometry());
  return TRUE;
}

int GetSystemMetrics(int index) {
  qelui::EnsureApp();
  QScreen* screen = QGuiApplication::primaryScreen();
  switch (index) {
    case SM_CXSCREEN: return screen ? screen->geometry().width() : 0;
    case SM_CYSCREEN: return screen ? screen->geometry().height() : 0;
    case SM_CYCAPTION: return QApplication::style()->pixelMetric(QStyle::PM_TitleBarHeight);
    case SM_CXVSCROLL:
    case SM_CYHSCROLL: return QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    default: return 0;
  }
}

HMONITOR MonitorFromWindow(HWND hwnd, DWORD flags) {
  qelui::EnsureApp();
  QWidget* w = Widget(hwnd);
  QScreen* screen = w ? w->window()->screen() : nullptr;
  if (!screen && flags != MONITOR_DEFAULTTONULL) screen = QGuiApplication::primaryScreen();
  return MonitorOf(screen);
}

BOOL GetMonitorInfoA(HMONITOR monitor, MONITORINFO* info) {
  QScreen* screen = ScreenOf(monitor);
  if (!screen || !info) return FALSE;
  info->rcMonitor = ToRect(screen->geometry());
  info->rcWork = ToRect(screen->availableGeometry());
  info->dwFlags = screen == QGuiApplication::primaryScreen() ? MONITORINFOF_PRIMARY : 0;
  return TRUE;
}

BOOL BringWindowToTop(HWND hwnd) {
  QWidget* w = Placed(hwnd);
  if (!w) return FALSE;
  w->raise();
  return TRUE;
}

namespace qelui {

BOOL GetMDIClientRect(HWND frame, RECT* rect) {
  auto* f = dynamic_cast<CMDIFrameWnd*>(CWnd::FromHandlePermanent(frame));
  QMdiArea* area = f ? f->MDIClient() : nullptr;
  if (!area || !rect) return FALSE;
  const QWidget* client = area->viewport() ? area->viewport() : area;
  *rect = RECT{0, 0, client->width(), client->height()};
  return TRUE;
}

}  // namespace qelui
