// Edit input as window messages (see editinput.h).
#include "ui/editinput.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QVariant>

#include "ui/capture.h"
#include "ui/menu.h"
#include "ui/uidefs.h"
#include "ui/wndimpl.h"
#include "win32/winuser.h"

namespace qelui {
namespace {

// Depth of Replay on this thread. While it is above zero the event filter lets events through;
// otherwise the event handed back to the widget would become a message again, without end.
thread_local int t_replaying = 0;
// The input event being turned into messages, so that the default handling
// of its message can hand exactly that event back to the widget.
thread_local QEvent* t_event = nullptr;
// The modifiers that go with the event being routed. GetKeyState answers from them while
// t_haveModifiers is set, so a handler sees the keys as they were at the event.
thread_local Qt::KeyboardModifiers t_modifiers = Qt::NoModifier;
thread_local bool t_haveModifiers = false;

// sendEvent passes through the widget's event filters again, so the count must be raised before it
// and lowered after it.
void Replay(QWidget* w, QEvent* e) {
  ++t_replaying;
  QPointer<QWidget> guard(w);
  e->setAccepted(true);
  QCoreApplication::sendEvent(w, e);
  --t_replaying;
}

// The character a key press makes as WM_CHAR, 0 for none.
unsigned CharOf(const QKeyEvent* ke) {
  const int key = ke->key();
  // Ctrl with a letter makes a control code: Ctrl+C gives 0x03, Ctrl+V 0x16 and Ctrl+X 0x18, the
  // codes the WM_CHAR handling turns into clipboard messages.
  if ((ke->modifiers() & Qt::ControlModifier) && key >= Qt::Key_A && key <= Qt::Key_Z)
    return static_cast<unsigned>(key - Qt::Key_A + 1);
  switch (key) {
    case Qt::Key_Backspace: return 0x08;
    case Qt::Key_Return:
    case Qt::Key_Enter: return 0x0D;
    case Qt::Key_Escape: return 0x1B;
    case Qt::Key_Tab: return 0x09;
    case Qt::Key_Delete: return 0;
    default: break;
  }
  const QString t = ke->text();
  // Control characters count as none here, because the keys that do make one were answered by the
  // switch. A key without text, such as an arrow, also gives 0 and so acts on WM_KEYDOWN.
  if (t.isEmpty() || t[0].unicode() < 0x20 || t[0].unicode() == 0x7F) return 0;
  return t[0].unicode();
}

// Packs the widget position with x in the low word and y in the high word. The casts keep the low
// 16 bits, so an x of -1 travels as 0xFFFF.
LPARAM PointOf(const QMouseEvent* me) {
  QPoint p = me->position().toPoint();
  return MAKELPARAM(static_cast<WORD>(p.x()), static_cast<WORD>(p.y()));
}

UINT MouseKeys(const QMouseEvent* me) {
  UINT k = 0;
  if (me->buttons() & Qt::LeftButton) k |= MK_LBUTTON;
  if (me->buttons() & Qt::RightButton) k |= MK_RBUTTON;
  if (me->modifiers() & Qt::ShiftModifier) k |= MK_SHIFT;
  if (me->modifiers() & Qt::ControlModifier) k |= MK_CONTROL;
  return k;
}

// Publishes an event and its modifiers for one scope. The members hold the values found before,
// and the destructor puts them back, so an event routed inside the handling of another leaves the
// outer one current again.
struct Current {
  Current(QEvent* e, Qt::KeyboardModifiers m) : event(t_event), mods(t_modifiers), have(t_haveModifiers) {
    t_event = e;
    t_modifiers = m;
    t_haveModifiers = true;
  }
  ~Current() {
    t_event = event;
    t_modifiers = mods;
    t_haveModifiers = have;
  }
  QEvent* event;
  Qt::KeyboardModifiers mods;
  bool have;
};

// Answering true keeps the event from the widget. The widget then sees it only if the window
// procedure passes the message on to DefaultEditInput, which replays it.
class EditInput : public QObject {
 public:
  EditInput(HWND h, QObject* parent) : QObject(parent), h_(h) {}
  bool eventFilter(QObject*, QEvent* e) override {
    if (t_replaying) return false;
    switch (e->type()) {
      case QEvent::KeyPress: {
        auto* ke = static_cast<QKeyEvent*>(e);
        UINT vk = VirtualKeyOf(ke->key());
        unsigned ch = CharOf(ke);
        // A key with neither a virtual key code nor a character cannot be told as a message, so
        // the widget gets it directly.
        if (!vk && !ch) return false;
        Current cur(e, ke->modifiers());
        if (vk) Send(h_, WM_KEYDOWN, vk, 1);
        // The handler of WM_KEYDOWN may have destroyed the window, in which case no WM_CHAR
        // follows.
        if (ch && ::IsWindow(h_)) Send(h_, WM_CHAR, ch, 1);
        return true;
      }
      case QEvent::MouseButtonPress: {
        auto* me = static_cast<QMouseEvent*>(e);
        // While the edit has the capture, the capture delivers the press.
        if (::GetCapture() == h_) return false;
        if (me->button() != Qt::LeftButton && me->button() != Qt::RightButton) return false;
        Current cur(e, me->modifiers());
        Send(h_, me->button() == Qt::LeftButton ? WM_LBUTTONDOWN : WM_RBUTTONDOWN, MouseKeys(me), PointOf(me));
        return true;
      }
      case QEvent::FocusIn: {
        // A focus event carries no modifiers of its own, so the application's current ones are
        // used.
        Current cur(e, QApplication::keyboardModifiers());
        Send(h_, WM_SETFOCUS, 0, 0);
        return true;
      }
      default: return false;
    }
  }

 private:
  HWND h_;
};

// Tells whether the message stems from the event under way. A WM_CHAR the program sends while it
// handles a mouse press finds a MouseButtonPress and does not match, so the click is not replayed
// in its place.
bool Matches(UINT msg, const QEvent* e) {
  if (!e) return false;
  switch (msg) {
    case WM_KEYDOWN:
    case WM_CHAR: return e->type() == QEvent::KeyPress;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN: return e->type() == QEvent::MouseButtonPress;
    case WM_SETFOCUS: return e->type() == QEvent::FocusIn;
    default: return false;
  }
}

int QtKeyOf(UINT vk) {
  switch (vk) {
    case 0x08: return Qt::Key_Backspace;
    case 0x0D: return Qt::Key_Return;
    case 0x1B: return Qt::Key_Escape;
    case 0x23: return Qt::Key_End;
    case 0x24: return Qt::Key_Home;
    case 0x25: return Qt::Key_Left;
    case 0x26: return Qt::Key_Up;
    case 0x27: return Qt::Key_Right;
    case 0x28: return Qt::Key_Down;
    case 0x2E: return Qt::Key_Delete;
    default: return 0;
  }
}

}  // namespace

bool ReplayingInput() { return t_replaying > 0; }

unsigned KeyCharOf(const QKeyEvent* key) { return CharOf(key); }

// The property marks a widget that is already routed, so a second call adds no second filter. The
// filter is a child of the widget and is deleted with it.
void RouteEditInput(HWND edit) {
  QWidget* w = Widget(edit);
  if (!w || w->property("qelEditInput").toBool()) return;
  w->setProperty("qelEditInput", true);
  w->installEventFilter(new EditInput(edit, w));
}

// A message made from a user's event replays that very event. One the program sent itself has no
// event, so its effect is rebuilt from the message where that is possible.
LRESULT DefaultEditInput(HWND h, UINT msg, WPARAM wp, LPARAM) {
  QWidget* w = Widget(h);
  if (!w) return 0;
  auto* le = qobject_cast<QLineEdit*>(w);
  QEvent* e = Matches(msg, t_event) ? t_event : nullptr;
  switch (msg) {
    case WM_KEYDOWN: {
      // Keys that make a character act on WM_CHAR.
      if (e) {
        // Replaying here as well as on WM_CHAR would type a letter twice. The key "a" therefore
        // waits for its WM_CHAR, while the left arrow, which makes no character, is replayed now.
        if (CharOf(static_cast<QKeyEvent*>(e)) == 0) Replay(w, e);
        return 0;
      }
      if (int key = QtKeyOf(static_cast<UINT>(wp));
          key && key != Qt::Key_Backspace && key != Qt::Key_Return && key != Qt::Key_Escape) {
        QKeyEvent k(QEvent::KeyPress, key, t_haveModifiers ? t_modifiers : Qt::NoModifier);
        Replay(w, &k);
      }
      return 0;
    }
    case WM_CHAR: {
      switch (wp) {
        // The clipboard codes go out as messages of their own, so that the window procedure can
        // refuse them. This comes before the replay, which would let the widget act on the
        // shortcut itself.
        case 0x03: return Send(h, WM_COPY);
        case 0x16: return Send(h, WM_PASTE);
        case 0x18: return Send(h, WM_CUT);
        default: break;
      }
      if (e) {
        Replay(w, e);
        return 0;
      }
      if (wp == 0x08) {
        QKeyEvent k(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier, QStringLiteral("\b"));
        Replay(w, &k);
      } else if (wp >= 0x20 && le) {
        // The character travels as the event's text, so the key code can stay unknown.
        QKeyEvent k(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(QChar(static_cast<char16_t>(wp))));
        Replay(w, &k);
      }
      return 0;
    }
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
      if (e) Replay(w, e);
      return 0;
    case WM_SETFOCUS:
      if (e) Replay(w, e);
      return 0;
    case WM_CUT:
      if (le) le->cut();
      return 0;
    case WM_COPY:
      if (le) le->copy();
      return 0;
    case WM_PASTE:
      if (le) le->paste();
      return 0;
    case WM_CLEAR:
      // Without a selection, del() would remove the character after the cursor, so the selection
      // is checked first.
      if (le && le->hasSelectedText()) le->del();
      return 0;
    default: return 0;
  }
}

}  // namespace qelui

// The modifiers of a routed event come first, then those DeliveredKeyModifiers reports, and last
// the application's current ones.
SHORT GetKeyState(int vk) {
  Qt::KeyboardModifiers m = qelui::t_haveModifiers ? qelui::t_modifiers : QApplication::keyboardModifiers();
  bool shift = false, control = false, alt = false;
  if (!qelui::t_haveModifiers && qelui::DeliveredKeyModifiers(&shift, &control, &alt)) {
    m = Qt::NoModifier;
    if (shift) m |= Qt::ShiftModifier;
    if (control) m |= Qt::ControlModifier;
    if (alt) m |= Qt::AltModifier;
  }
  bool down = false;
  switch (vk) {
    case 0x10: down = m & Qt::ShiftModifier; break;
    case 0x11: down = m & Qt::ControlModifier; break;
    case 0x12: down = m & Qt::AltModifier; break;
    default: break;
  }
  // As a SHORT, 0x8000 is negative, so both a test for less than zero and a test of bit 15 find
  // the key held.
  return down ? static_cast<SHORT>(0x8000) : 0;
}
