/*
 * Turns window handles and client points into Qt input events and reads back what the windows
 * show. A mouse call looks up the widget behind the handle, has Route or Under choose the
 * receiving widget and map the point to it, then sends the event synchronously, so its handlers
 * have run when the call returns. Presses, moves and releases share g_held, which MousePress sets
 * and MouseRelease clears. Wheel turns, drops and tool tips go by the point alone. The row
 * functions walk a view's model by a path of positions, and Grab renders a widget into plain
 * pixels.
 */
#include "ui/testkit/input.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDropEvent>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QImage>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPixmap>
#include <QPointer>
#include <QTest>
#include <QToolTip>
#include <QUrl>
#include <QWheelEvent>
#include <QWidget>
#include <stdexcept>

#include "ui/capture.h"
#include "ui/testkit/picture_of.h"
#include "ui/menu.h"
#include "ui/wnd.h"

namespace qeluitest {
namespace {

// The window a press holds until its release.
QPointer<QWidget> g_held;

// Throws when the handle maps to no widget, so callers use the result unchecked.
QWidget* WidgetOf(HWND w) {
  QWidget* widget = qelui::Widget(w);
  if (!widget) throw std::runtime_error("no such window");
  return widget;
}

// Expects a single button. Any other value counts as the left one, a mask such as 3 (left and
// right) included; masks belong in QtButtons.
Qt::MouseButton QtButton(int button) {
  switch (button) {
    case kRightButton: return Qt::RightButton;
    case kMiddleButton: return Qt::MiddleButton;
    default: return Qt::LeftButton;
  }
}

// Tests each bit by itself: 3 gives left and right, 0 gives no button.
Qt::MouseButtons QtButtons(int buttons) {
  Qt::MouseButtons held;
  if (buttons & kLeftButton) held |= Qt::LeftButton;
  if (buttons & kRightButton) held |= Qt::RightButton;
  if (buttons & kMiddleButton) held |= Qt::MiddleButton;
  return held;
}

Qt::KeyboardModifiers QtModifiers(unsigned mods) {
  Qt::KeyboardModifiers m;
  if (mods & kShift) m |= Qt::ShiftModifier;
  if (mods & kControl) m |= Qt::ControlModifier;
  if (mods & kAlt) m |= Qt::AltModifier;
  return m;
}

// The deepest visible window under `at` (in `w`'s co-ordinates) and the
// point in its own co-ordinates.
QWidget* Under(QWidget* w, QPoint at, QPoint* local) {
  // childAt searches through all levels of visible children and returns null where none covers the
  // point; `w` itself then takes the event.
  QWidget* child = w->childAt(at);
  QWidget* target = child ? child : w;
  *local = target->mapFrom(w, at);
  return target;
}

QPoint Q(POINT p) { return QPoint(p.x, p.y); }

// Where a mouse event at `at` (in `w`'s co-ordinates) goes, as the screen
// routes it: to the window holding the mouse capture, else to the window a
// press holds, else to the deepest visible window under the point.
QWidget* Route(QWidget* w, QPoint at, QPoint* local) {
  QWidget* target = nullptr;
  if (HWND capture = ::GetCapture()) target = qelui::Widget(capture);
  // A QPointer turns null when its widget is destroyed, so a window that went away during the
  // press falls through to the lookup by point.
  if (!target) target = g_held.data();
  // Only Under can map directly, as its result is `w` or lies below it. A capturing or held window
  // may be elsewhere, so its point goes through global co-ordinates and can fall outside the
  // target, even at negative values.
  if (!target) return Under(w, at, local);
  *local = target->mapFromGlobal(w->mapToGlobal(at));
  return target;
}

// `button` is the one that changed and `buttons` those held once the event has happened: a press
// passes its button as both, a move passes no button and the held ones, a release its button and
// none held.
void SendMouse(QWidget* target, QEvent::Type type, QPoint local, Qt::MouseButton button, Qt::MouseButtons buttons,
               unsigned mods) {
  QMouseEvent e(type, QPointF(local), QPointF(target->mapToGlobal(local)), button, buttons, QtModifiers(mods));
  QApplication::sendEvent(target, &e);
}

// The toolkit's key for a virtual-key code: the keys the window layer
// knows, and the modifier keys, which it reads from the key state instead.
Qt::Key QtKey(UINT vk) {
  switch (vk) {
    case 0x10: return Qt::Key_Shift;
    case 0x11: return Qt::Key_Control;
    case 0x12: return Qt::Key_Alt;
    default: break;
  }
  // A result of zero is taken as "no key" and ends in the exception below.
  if (const int key = qelui::KeyOfVirtualKey(vk)) return static_cast<Qt::Key>(key);
  throw std::runtime_error("no key for virtual-key code " + std::to_string(vk));
}

// Where a key goes: the window named, else an open pop-up menu, else the
// focused window, else the active one.
QWidget* KeyTarget(HWND w) {
  // A window named by the caller gets the key even while a pop-up is open or another window has
  // the focus.
  if (w) return WidgetOf(w);
  if (QWidget* popup = QApplication::activePopupWidget()) return popup;
  if (QWidget* focus = QApplication::focusWidget()) return focus;
  if (QWidget* active = QApplication::activeWindow()) return active;
  throw std::runtime_error("no window takes the keyboard's input");
}

// The focus can sit on an inner widget that has no handle of its own, so this climbs to the
// nearest ancestor with one. A null widget gives a null handle.
HWND HandleOf(QWidget* w) {
  for (; w; w = w->parentWidget())
    if (HWND h = qelui::FromWidget(w)) return h;
  return nullptr;
}

}  // namespace

void MouseClick(HWND w, POINT at, int button, unsigned mods) {
  QPoint local;
  QWidget* target = Route(WidgetOf(w), Q(at), &local);
  QTest::mouseClick(target, QtButton(button), QtModifiers(mods), local);
}

// The point is routed once, so both clicks reach the same window even if the first one opens
// another over that point.
void MouseDoubleClick(HWND w, POINT at, int button, unsigned mods) {
  QPoint local;
  QWidget* target = Route(WidgetOf(w), Q(at), &local);
  // A double click is a click followed by the second press and release.
  QTest::mouseClick(target, QtButton(button), QtModifiers(mods), local);
  QTest::mouseDClick(target, QtButton(button), QtModifiers(mods), local);
}

void MousePress(HWND w, POINT at, int button, unsigned mods) {
  QPoint local;
  QWidget* target = Route(WidgetOf(w), Q(at), &local);
  // Set before the event goes out, so input sent from within the press handler already finds the
  // held window.
  g_held = target;
  SendMouse(target, QEvent::MouseButtonPress, local, QtButton(button), QtButton(button), mods);
}

void MouseMove(HWND w, POINT at, int buttons, unsigned mods) {
  QPoint local;
  QWidget* target = Route(WidgetOf(w), Q(at), &local);
  SendMouse(target, QEvent::MouseMove, local, Qt::NoButton, QtButtons(buttons), mods);
}

void MouseRelease(HWND w, POINT at, int button, unsigned mods) {
  QPoint local;
  QWidget* target = Route(WidgetOf(w), Q(at), &local);
  // Cleared only after Route has used it, so the release still reaches the pressed window, and
  // before the event goes out, so input sent from the release handler is routed afresh.
  g_held = nullptr;
  SendMouse(target, QEvent::MouseButtonRelease, local, QtButton(button), Qt::NoButton, mods);
}

void Wheel(HWND w, POINT at, int delta, unsigned mods) {
  QPoint local;
  // Uses Under, not Route: neither the mouse capture nor a held press diverts the wheel.
  QWidget* target = Under(WidgetOf(w), Q(at), &local);
  QWheelEvent e(QPointF(local), QPointF(target->mapToGlobal(local)), QPoint(), QPoint(0, delta), Qt::NoButton,
                QtModifiers(mods), Qt::NoScrollPhase, false);
  QApplication::sendEvent(target, &e);
}

// The moves and the release go to the window that holds the capture or the press, for as long as
// it exists. `target` only says whose co-ordinates `to` is in.
void Drag(HWND source, POINT from, HWND target, POINT to, int button, unsigned mods) {
  MousePress(source, from, button, mods);
  // Past the drag distance, still over the source.
  const int step = QApplication::startDragDistance() + 4;
  // With a drag distance of 10, step is 14 and the pointer moves 14 right and 7 down. `button` can
  // stand for the held buttons because each button value is a single bit.
  MouseMove(source, POINT{from.x + step, from.y + step / 2}, button, mods);
  MouseMove(target, POINT{to.x, to.y}, button, mods);
  MouseRelease(target, to, button, mods);
}

bool DropFiles(HWND w, POINT at, const std::vector<std::string>& paths, unsigned mods) {
  QPoint local;
  QWidget* target = Under(WidgetOf(w), Q(at), &local);
  // The window that takes drops: the one under the point or an ancestor.
  while (target && !target->acceptDrops()) {
    // The point must follow each step up, since the events carry it in the co-ordinates of the
    // window that receives them.
    local = target->mapToParent(local);
    target = target->parentWidget();
  }
  if (!target) return false;
  // The three events only point to this object, so it has to outlive them all.
  QMimeData data;
  QList<QUrl> urls;
  for (const std::string& p : paths) urls.push_back(QUrl::fromLocalFile(QString::fromStdString(p)));
  data.setUrls(urls);
  const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
  QDragEnterEvent enter(local, actions, &data, Qt::LeftButton, QtModifiers(mods));
  QApplication::sendEvent(target, &enter);
  // Drag events start out ignored, so a handler that does nothing counts as a refusal, and the
  // later events are not sent.
  if (!enter.isAccepted()) return false;
  QDragMoveEvent move(local, actions, &data, Qt::LeftButton, QtModifiers(mods));
  QApplication::sendEvent(target, &move);
  if (!move.isAccepted()) return false;
  QDropEvent drop(QPointF(local), actions, &data, Qt::LeftButton, QtModifiers(mods));
  QApplication::sendEvent(target, &drop);
  return drop.isAccepted();
}

POINT Middle(HWND w) {
  QWidget* widget = WidgetOf(w);
  return POINT{widget->width() / 2, widget->height() / 2};
}

namespace {
// Also refuses a view without a model, so callers can use model() unchecked.
QAbstractItemView* ViewOf(HWND w) {
  auto* view = qobject_cast<QAbstractItemView*>(WidgetOf(w));
  if (!view || !view->model()) throw std::runtime_error("not a list or tree window");
  return view;
}

// Goes down one level per position. Children hang off column 0, so `column` applies to the last
// step only: {2, 0} with column 1 takes row 2, column 0, then row 0, column 1 below it. An empty
// path gives the root index, which may itself be invalid, so callers test for the empty path
// separately.
QModelIndex IndexOf(QAbstractItemView* view, const std::vector<int>& path, int column) {
  QModelIndex index = view->rootIndex();
  for (size_t i = 0; i < path.size(); ++i) {
    index = view->model()->index(path[i], i + 1 == path.size() ? column : 0, index);
    // An invalid parent means the top of the model. Without this stop, {99, 0} in a short list
    // would go on to find top row 0.
    if (!index.isValid()) break;
  }
  return index;
}

RECT InClient(QAbstractItemView* view, QRect r) {
  if (!r.isValid()) return RECT{0, 0, 0, 0};
  // visualRect counts from the viewport, which lies inside the view's frame and headers; this
  // shifts the rectangle to the view's own origin.
  r.translate(view->viewport()->mapTo(view, QPoint(0, 0)));
  // QRect::right() is the last pixel inside, while a RECT's right edge lies one past it: left 1
  // and width 10 must give 11, not 10. The same holds for the bottom.
  return RECT{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}
}  // namespace

RECT RowRect(HWND w, const std::vector<int>& path, int column) {
  QAbstractItemView* view = ViewOf(w);
  const QModelIndex index = IndexOf(view, path, column);
  if (path.empty() || !index.isValid()) return RECT{0, 0, 0, 0};
  // Scrolling moves the row, so it has to come before the rectangle is read.
  view->scrollTo(index);
  return InClient(view, view->visualRect(index));
}

RECT CurrentRowRect(HWND w) {
  QAbstractItemView* view = ViewOf(w);
  const QModelIndex index = view->currentIndex();
  if (!index.isValid()) return RECT{0, 0, 0, 0};
  view->scrollTo(index);
  return InClient(view, view->visualRect(index));
}

int RowCount(HWND w, const std::vector<int>& path) {
  QAbstractItemView* view = ViewOf(w);
  const QModelIndex index = IndexOf(view, path, 0);
  // An invalid index passed to rowCount would count the top rows, which is right for {} but wrong
  // for a row that does not exist.
  if (!path.empty() && !index.isValid()) return 0;
  return view->model()->rowCount(index);
}

std::string RowText(HWND w, const std::vector<int>& path, int column) {
  QAbstractItemView* view = ViewOf(w);
  const QModelIndex index = IndexOf(view, path, column);
  return path.empty() || !index.isValid() ? std::string() : index.data().toString().toStdString();
}

std::vector<int> CurrentRow(HWND w) {
  QAbstractItemView* view = ViewOf(w);
  std::vector<int> path;
  // Climbs from the current row to the root, putting each position in front: row 0 below top row 2
  // gives {0}, then {2, 0}, the path IndexOf takes.
  for (QModelIndex i = view->currentIndex(); i.isValid() && i != view->rootIndex(); i = i.parent())
    path.insert(path.begin(), i.row());
  return path;
}

void KeyClick(HWND w, UINT vk, unsigned mods) { QTest::keyClick(KeyTarget(w), QtKey(vk), QtModifiers(mods)); }
void KeyPress(HWND w, UINT vk, unsigned mods) { QTest::keyPress(KeyTarget(w), QtKey(vk), QtModifiers(mods)); }
void KeyRelease(HWND w, UINT vk, unsigned mods) { QTest::keyRelease(KeyTarget(w), QtKey(vk), QtModifiers(mods)); }
// The characters do not pass through QtKey, so they need no virtual-key code. The target is chosen
// once, before the first character, and keeps receiving the text even if typing moves the focus.
void TypeText(HWND w, const std::string& text) { QTest::keyClicks(KeyTarget(w), QString::fromStdString(text)); }

HWND Focused() { return HandleOf(QApplication::focusWidget()); }
HWND ActiveWindow() { return HandleOf(QApplication::activeWindow()); }

// Only top-level windows become active, so a child's handle stands for the window around it.
bool WaitActive(HWND w) { return QTest::qWaitForWindowActive(WidgetOf(w)->window()); }

void Activate(HWND w) {
  QWidget* top = WidgetOf(w)->window();
  // This is a request to the window system, which may take effect later; the next call sets Qt's
  // own record of the active window directly.
  top->activateWindow();
  QApplication::setActiveWindow(top);
}

// False for a pop-up that is not a menu, such as a combo box's list, as well as for none at all.
bool PopupShown() { return qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr; }

// Separators are left out, so a text's place here is not its position in the menu. The texts keep
// their & marks.
std::vector<std::string> PopupTexts() {
  std::vector<std::string> texts;
  if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget()))
    for (QAction* a : menu->actions())
      if (!a->isSeparator()) texts.push_back(a->text().toStdString());
  return texts;
}

Picture Grab(HWND w, int scale) {
  QWidget* widget = WidgetOf(w);
  // A widget of 100 x 50 at scale 2 gets a pixmap of 200 x 100; the ratio set next makes render
  // draw in the widget's own units and fill it.
  QPixmap pm(widget->size() * scale);
  pm.setDevicePixelRatio(scale);
  // A new pixmap's contents are undefined, so parts the widget leaves unpainted would otherwise
  // differ from run to run.
  pm.fill(Qt::white);
  widget->render(&pm);
  return PictureOf(pm.toImage());
}

Picture PictureOf(const QImage& source) {
  Picture p;
  if (source.isNull()) return p;
  // In this format each pixel is one 32-bit value 0xAARRGGBB, which lets the rows below be copied
  // as uint32_t.
  const QImage image = source.convertToFormat(QImage::Format_ARGB32);
  p.width = image.width();
  p.height = image.height();
  p.pixels.reserve(static_cast<size_t>(p.width) * static_cast<size_t>(p.height));
  for (int y = 0; y < p.height; ++y) {
    const auto* line = reinterpret_cast<const uint32_t*>(image.constScanLine(y));
    p.pixels.insert(p.pixels.end(), line, line + p.width);
  }
  return p;
}

std::string ToolTipAt(HWND w, POINT at) {
  QPoint local;
  QWidget* target = Under(WidgetOf(w), Q(at), &local);
  // Sending the help event directly spares the test the wait for a resting pointer.
  QHelpEvent e(QEvent::ToolTip, local, target->mapToGlobal(local));
  QApplication::sendEvent(target, &e);
  return QToolTip::isVisible() ? QToolTip::text().toStdString() : std::string();
}

bool ToolTipShown() { return QToolTip::isVisible(); }
void HideToolTip() { QToolTip::hideText(); }

int TextWidth(HWND w, const std::string& text) {
  // Measures the text as it stands, so an & counts as a character.
  return QFontMetrics(WidgetOf(w)->font()).horizontalAdvance(QString::fromStdString(text));
}

}  // namespace qeluitest
