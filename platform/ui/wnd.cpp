#include "ui/wnd.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QEvent>
#include <QFontMetrics>
#include <QIcon>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QPointer>
#include <QSocketNotifier>
#include <QThread>
#include <QVariant>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <atomic>
#include <map>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "ui/commctrl_defs.h"
#include "ui/eventloop.h"
#include "ui/gdi.h"
#include "ui/menu.h"
#include "ui/plainwin.h"
#include "ui/rcscript.h"
#include "ui/uidefs.h"
#include "ui/winapp.h"
#include "ui/wndimpl.h"
#include "win32/sysinfo.h"

namespace qelui {
namespace {

std::map<std::string, WindowClass> g_classes;  // written once by EnsureApp
thread_local CWnd* t_creatingOwner = nullptr;  // the CWnd of the window being made
std::atomic<bool> g_registered{false};

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool OnUiThread() { return qApp && QThread::currentThread() == qApp->thread(); }

// Turns Qt's resize and move of a window's widget into WM_SIZE and WM_MOVE,
// as every window hears them. A child of the widget, it goes with it; the
// window is looked up through the widget, so a handle that is gone (or
// reused) is never told.
class GeometryWatch : public QObject {
 public:
  explicit GeometryWatch(QWidget* widget) : QObject(widget), widget_(widget) {}
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (watched == widget_ && (e->type() == QEvent::Resize || e->type() == QEvent::Move))
      if (HWND h = FromWidget(widget_)) TellGeometry(h);
    return false;
  }

 private:
  QWidget* widget_;
};

// The records of the UI thread's windows. When the thread ends (the
// program's end) the win32 layer lets the windows still there go without
// destroying them; their records are freed here then, the handles first
// losing the pointer to them. Made with the thread's first window, after
// the thread's message queue, so it goes before the queue does.
class RecordOwner {
 public:
  ~RecordOwner() {
    for (WindowRec* rec : live_) {
      if (win32::GetWindowExtension(rec->self) == rec) win32::SetWindowExtension(rec->self, nullptr);
      delete rec;
    }
  }
  void Add(WindowRec* rec) { live_.insert(rec); }
  void Remove(WindowRec* rec) { live_.erase(rec); }

 private:
  std::unordered_set<WindowRec*> live_;
};
thread_local RecordOwner t_records;

// A top-level popup window without a caption (a picture shown at start)
// has no frame round it; WS_EX_TOOLWINDOW keeps it out of the task bar and
// WS_EX_TOPMOST over other windows. Dialogs keep the frame of their kind.
void TakeTopLevelStyle(QWidget* w, const std::string& cls, DWORD style, DWORD exStyle) {
  if (cls == "#32770" || !(style & WS_POPUP) || (style & WS_CAPTION) == WS_CAPTION) return;
  Qt::WindowFlags f = ((exStyle & WS_EX_TOOLWINDOW) ? Qt::Tool : Qt::Window) | Qt::FramelessWindowHint;
  if (exStyle & WS_EX_TOPMOST) f |= Qt::WindowStaysOnTopHint;
  w->setWindowFlags(f);
}

// Attaches a widget to every window of a drawing class made on the UI
// thread, and keeps the widget in step with the handle's state.
class Observer : public win32::WindowObserver {
 public:
  void OnWindowCreating(HWND hwnd, const CREATESTRUCTA& cs) override {
    if (!OnUiThread()) return;
    char cls[64] = {0};
    GetClassNameA(hwnd, cls, sizeof cls);
    const WindowClass* wc = FindWindowClass(cls);
    HWND parent = ::GetParent(hwnd);
    WindowRec* parentRec = parent ? Rec(parent) : nullptr;
    WindowClass program;
    LPCSTR classMenu = nullptr;
    if (!wc) {
      // A class the program registered with its own procedure: a window
      // that draws through its WM_PAINT, unless it is message-only or a
      // child of a window that has no picture.
      bool messageOnly = !cs.hwndParent && ::GetAncestor(hwnd, GA_PARENT) == nullptr;
      if (messageOnly || (cs.hwndParent && !parentRec)) return;
      // A top-level window whose class names a menu gets a menu bar.
      WNDCLASSA info{};
      if (!(cs.style & WS_CHILD) && GetClassInfoA(nullptr, cls, &info) && info.lpszMenuName)
        classMenu = info.lpszMenuName;
      program.create = classMenu ? ProgramFrameFactory() : ProgramPaintWidgetFactory();
      program.proc = reinterpret_cast<WNDPROC>(GetClassLongPtrA(hwnd, GCLP_WNDPROC));
      program.name = cls;
      wc = &program;
    }
    auto* rec = new WindowRec;
    t_records.Add(rec);
    rec->self = hwnd;
    rec->cls = wc->name;
    rec->style = static_cast<DWORD>(cs.style);
    rec->id = (cs.style & WS_CHILD) ? static_cast<int>(reinterpret_cast<intptr_t>(cs.hMenu)) : 0;
    rec->parent = parentRec ? parent : nullptr;
    rec->classProc = wc->proc;
    win32::SetWindowExtension(hwnd, rec);
    if (parentRec) parentRec->children.push_back(hwnd);
    QWidget* parentWidget = parentRec ? (parentRec->client ? parentRec->client : parentRec->widget) : nullptr;
    rec->widget = wc->create(rec, parentWidget);
    rec->widget->setProperty("qelhwnd", QVariant::fromValue<qulonglong>(reinterpret_cast<uintptr_t>(hwnd)));
    if (classMenu) {
      rec->menuFrame = true;
      // The client draws the window's picture.
      rec->client->setProperty("qelhwnd", QVariant::fromValue<qulonglong>(reinterpret_cast<uintptr_t>(hwnd)));
      if (IS_INTRESOURCE(classMenu)) {
        if (HMENU m = LoadMenuResource(static_cast<int>(reinterpret_cast<uintptr_t>(classMenu)))) SetMenu(hwnd, m);
      }
    }
    if (!parentWidget) TakeTopLevelStyle(rec->widget, rec->cls, static_cast<DWORD>(cs.style), cs.dwExStyle);
    rec->widget->setGeometry(cs.x, cs.y, std::max(cs.cx, 0), std::max(cs.cy, 0));
    // A drop-down combo box's height in a template is that of its open
    // list; the closed box is one line high.
    if (rec->cls == "ComboBox" && (cs.style & 3) != CBS_SIMPLE)
      rec->widget->resize(rec->widget->width(), std::min(rec->widget->sizeHint().height(), std::max(cs.cy, 1)));
    rec->widget->setEnabled(!(cs.style & WS_DISABLED));
    rec->widget->hide();
    // The window starts out knowing the size and place it was made with.
    rec->toldWidth = rec->widget->width();
    rec->toldHeight = rec->widget->height();
    rec->toldX = rec->widget->x();
    rec->toldY = rec->widget->y();
    rec->widget->installEventFilter(new GeometryWatch(rec->widget));
    if (CWnd* owner = t_creatingOwner) {
      // The CWnd takes the window's messages from the first one on.
      t_creatingOwner = nullptr;
      owner->m_hWnd = hwnd;
      rec->cwnd = owner;
      SetWindowLongPtrA(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CwndWindowProc));
    }
  }
  void OnWindowCreated(HWND hwnd) override {
    WindowRec* rec = Rec(hwnd);
    if (!rec) return;
    // The creation text reaches the widget now that the class has seen it.
    {
      char buf[1024];
      int n = win32::GetStoredWindowText(hwnd, buf, sizeof buf);
      if (n > 0) ::SendMessageA(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(buf));
    }
    if (GetWindowLongA(hwnd, GWL_STYLE) & WS_VISIBLE) {
      if (rec->parent) rec->widget->show();
    }
  }
  void OnWindowDestroyed(HWND hwnd) override {
    WindowRec* rec = Rec(hwnd);
    if (!rec) return;
    win32::SetWindowExtension(hwnd, nullptr);
    ForgetPlainMenu(hwnd);
    if (WindowRec* p = rec->parent ? Rec(rec->parent) : nullptr)
      p->children.erase(std::remove(p->children.begin(), p->children.end(), hwnd), p->children.end());
    if (rec->cwnd && rec->cwnd->m_hWnd == hwnd) {
      CWnd* w = rec->cwnd;
      rec->cwnd = nullptr;
      w->m_hWnd = nullptr;
      w->PostNcDestroy();
    }
    if (rec->widget) {
      rec->widget->hide();
      rec->widget->setProperty("qelhwnd", QVariant());
      rec->widget->setParent(nullptr);
      rec->widget->deleteLater();
    }
    t_records.Remove(rec);
    delete rec;
  }
  void OnWindowShown(HWND hwnd, int, bool visible) override {
    if (WindowRec* rec = Rec(hwnd)) rec->widget->setVisible(visible);
  }
  void OnWindowEnabled(HWND hwnd, bool enabled) override {
    if (WindowRec* rec = Rec(hwnd)) rec->widget->setEnabled(enabled);
  }
  void OnWindowTextChanged(HWND hwnd, const char* text) override {
    WindowRec* rec = Rec(hwnd);
    if (rec && !rec->parent) rec->widget->setWindowTitle(QString::fromUtf8(text ? text : ""));
  }
};

Observer g_observer;

// Tells the UI thread's loop that its win32 queue has something (made by
// EnsureApp).
QSocketNotifier* g_queueNotifier = nullptr;

// Drains the UI thread's win32 queue whenever it has something.
void PumpQueue() {
  int code = 0;
  if (!win32::ProcessPendingMessages(&code)) QCoreApplication::exit(code);
}

// The modifier keys as Qt knows them, asked on the UI thread; other keys
// and other threads answer "not pressed".
SHORT ModifierKeyState(int virtualKey) {
  if (!qApp || QThread::currentThread() != qApp->thread()) return 0;
  Qt::KeyboardModifier m = Qt::NoModifier;
  switch (virtualKey) {
    case 0x10: m = Qt::ShiftModifier; break;    // VK_SHIFT
    case 0x11: m = Qt::ControlModifier; break;  // VK_CONTROL
    case 0x12: m = Qt::AltModifier; break;      // VK_MENU
    default: return 0;
  }
  return (QGuiApplication::queryKeyboardModifiers() & m) ? static_cast<SHORT>(0x8000) : static_cast<SHORT>(0);
}

}  // namespace

void EnsureApp() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (!QApplication::instance()) {
      static int argc = 1;
      static char name[] = "qel";
      static char* argv[] = {name, nullptr};
      new QApplication(argc, argv);
    }
    RegisterControlClasses();
    for (auto& [name, wc] : g_classes) {
      WNDCLASSA c{};
      c.style = CS_GLOBALCLASS;
      c.lpfnWndProc = wc.proc;
      c.lpszClassName = wc.name.c_str();
      RegisterClassA(&c);
    }
    g_registered = true;
    InstallKeyRouter();
    MakeUiCallWindow();
    win32::SetAsyncKeyStateSource(&ModifierKeyState);
    win32::SetWindowObserver(&g_observer);
    g_queueNotifier = new QSocketNotifier(win32::GetThreadQueueFd(), QSocketNotifier::Read, qApp);
    QObject::connect(g_queueNotifier, &QSocketNotifier::activated, [] { PumpQueue(); });
  });
}

QueueHold::QueueHold() : m_held(g_queueNotifier && g_queueNotifier->isEnabled()) {
  if (m_held) g_queueNotifier->setEnabled(false);
}

QueueHold::~QueueHold() {
  if (m_held && g_queueNotifier) g_queueNotifier->setEnabled(true);
}

void RegisterWindowClass(const std::string& name, WindowClass wc) {
  wc.name = name;
  g_classes[Lower(name)] = wc;
}

const WindowClass* FindWindowClass(const std::string& name) {
  auto it = g_classes.find(Lower(name));
  return it == g_classes.end() ? nullptr : &it->second;
}

WindowRec* Rec(HWND hwnd) {
  if (!hwnd || !::IsWindow(hwnd)) return nullptr;
  return static_cast<WindowRec*>(win32::GetWindowExtension(hwnd));
}

bool TellGeometry(HWND hwnd) {
  WindowRec* rec = Rec(hwnd);
  if (!rec || !rec->widget) return false;
  QWidget* w = rec->widget;
  const QRect at = w->geometry();
  if (at.x() != rec->toldX || at.y() != rec->toldY) {
    rec->toldX = at.x();
    rec->toldY = at.y();
    // The client area's upper left corner, in the parent's client (a
    // top-level window: the screen).
    QPoint client = at.topLeft();
    if (rec->client) client += rec->client->pos();
    ::SendMessageA(hwnd, WM_MOVE, 0, MAKELPARAM(client.x(), client.y()));
    if (!(rec = Rec(hwnd)) || rec->widget != w) return false;
  }
  // A frame tells its size itself, once its menu bar and client are placed.
  if (rec->client) return false;
  if (at.width() == rec->toldWidth && at.height() == rec->toldHeight) return false;
  rec->toldWidth = at.width();
  rec->toldHeight = at.height();
  const WPARAM kind = w->isWindow() && w->isMinimized()   ? SIZE_MINIMIZED
                      : w->isWindow() && w->isMaximized() ? SIZE_MAXIMIZED
                                                          : SIZE_RESTORED;
  ::SendMessageA(hwnd, WM_SIZE, kind, MAKELPARAM(at.width(), at.height()));
  return true;
}

QWidget* Widget(HWND hwnd) {
  WindowRec* r = Rec(hwnd);
  return r ? r->widget : nullptr;
}

HWND FromWidget(const QWidget* widget) {
  if (!widget) return nullptr;
  QVariant v = widget->property("qelhwnd");
  if (!v.isValid()) return nullptr;
  HWND h = reinterpret_cast<HWND>(static_cast<uintptr_t>(v.toULongLong()));
  return ::IsWindow(h) ? h : nullptr;
}

HWND CreateWindowFor(CWnd* owner, const char* cls, const char* text, DWORD style, DWORD exStyle, int x, int y, int cx,
                     int cy, HWND parent, int id) {
  EnsureApp();
  t_creatingOwner = owner;
  HWND h = CreateWindowExA(exStyle, cls, text ? text : "", style, x, y, cx, cy, parent,
                           (style & WS_CHILD) ? reinterpret_cast<HMENU>(static_cast<intptr_t>(id)) : nullptr, nullptr,
                           nullptr);
  t_creatingOwner = nullptr;
  if (h && owner && !Rec(h)) {
    // A class without a widget (made off the UI thread): the CWnd still
    // takes the messages.
    owner->m_hWnd = h;
  }
  return h;
}

HWND CreateWindowIn(const char* cls, const char* text, DWORD style, DWORD exStyle, int x, int y, int cx, int cy,
                    HWND parent, int id) {
  return CreateWindowFor(nullptr, cls, text, style, exStyle, x, y, cx, cy, parent, id);
}

void DestroyWindowTree(HWND hwnd) {
  if (::IsWindow(hwnd)) ::DestroyWindow(hwnd);
}

LRESULT CallProc(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  return proc ? CallWindowProcA(proc, hwnd, msg, wp, lp) : ::DefWindowProcA(hwnd, msg, wp, lp);
}

LRESULT Send(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) { return ::SendMessageA(hwnd, msg, wp, lp); }

bool Post(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) { return ::PostMessageA(hwnd, msg, wp, lp) != FALSE; }

WNDPROC SetWindowProc(HWND hwnd, WNDPROC proc) {
  return reinterpret_cast<WNDPROC>(SetWindowLongPtrA(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(proc)));
}

WNDPROC ClassProc(HWND hwnd) {
  if (WindowRec* rec = Rec(hwnd)) return rec->classProc;
  return reinterpret_cast<WNDPROC>(GetClassLongPtrA(hwnd, GCLP_WNDPROC));
}

HWND Parent(HWND hwnd) { return ::GetParent(hwnd); }

HWND Child(HWND parent, int id) { return ::GetDlgItem(parent, id); }

std::vector<HWND> Children(HWND parent) {
  WindowRec* rec = Rec(parent);
  return rec ? rec->children : std::vector<HWND>{};
}

int ControlId(HWND hwnd) { return ::GetDlgCtrlID(hwnd); }

std::string ClassName(HWND hwnd) {
  char buf[128] = {0};
  GetClassNameA(hwnd, buf, sizeof buf);
  return buf;
}

DWORD Style(HWND hwnd) { return static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE)); }

void SetStyle(HWND hwnd, DWORD style) { SetWindowLongA(hwnd, GWL_STYLE, static_cast<LONG>(style)); }

std::string Text(HWND hwnd) {
  LRESULT n = Send(hwnd, WM_GETTEXTLENGTH);
  if (n <= 0) return std::string();
  std::string buf(static_cast<size_t>(n) + 1, '\0');
  LRESULT got = Send(hwnd, WM_GETTEXT, buf.size(), reinterpret_cast<LPARAM>(buf.data()));
  buf.resize(static_cast<size_t>(std::max<LRESULT>(0, std::min<LRESULT>(got, n))));
  return buf;
}

void SetText(HWND hwnd, const std::string& text) { Send(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str())); }

bool Enabled(HWND hwnd) { return ::IsWindowEnabled(hwnd) != FALSE; }

void Enable(HWND hwnd, bool on) { ::EnableWindow(hwnd, on ? TRUE : FALSE); }

bool Visible(HWND hwnd) { return ::IsWindowVisible(hwnd) != FALSE; }

void Show(HWND hwnd, int cmd) { ::ShowWindow(hwnd, cmd); }

void NotifyCommand(HWND control, UINT code) {
  HWND parent = ::GetParent(control);
  if (!parent) return;
  Send(parent, WM_COMMAND, MAKEWPARAM(::GetDlgCtrlID(control), code), reinterpret_cast<LPARAM>(control));
}

LRESULT NotifyParent(HWND control, NMHDR* hdr, UINT code) {
  HWND parent = ::GetParent(control);
  if (!parent) return 0;
  int id = ::GetDlgCtrlID(control);
  hdr->hwndFrom = control;
  hdr->idFrom = static_cast<UINT_PTR>(id);
  hdr->code = code;
  return Send(parent, WM_NOTIFY, static_cast<WPARAM>(id), reinterpret_cast<LPARAM>(hdr));
}

LRESULT DefaultClassProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_SETICON || msg == WM_GETICON) {
    // A window's big and small icons; the window (a project window: its
    // frame inside the main window) shows the big one, else the small one.
    QWidget* w = Widget(hwnd);
    if (!w) return 0;
    const char* key = wp == ICON_BIG ? "qelIconBig" : "qelIconSmall";
    const auto old = static_cast<LRESULT>(w->property(key).value<quintptr>());
    if (msg == WM_GETICON) return old;
    w->setProperty(key, QVariant::fromValue(static_cast<quintptr>(lp)));
    const auto big = reinterpret_cast<HICON>(w->property("qelIconBig").value<quintptr>());
    const auto small = reinterpret_cast<HICON>(w->property("qelIconSmall").value<quintptr>());
    QWidget* shown = w;
    if (auto* sub = qobject_cast<QMdiSubWindow*>(w->parentWidget())) shown = sub;
    shown->setWindowIcon(big || small ? IconOf(big ? big : small) : QIcon());
    return old;
  }
  return ::DefWindowProcA(hwnd, msg, wp, lp);
}

namespace {
int BaseUnit(bool vertical) {
  EnsureApp();
  QFontMetrics fm(QApplication::font());
  if (vertical) return fm.height();
  int w = fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  return (w / 26 + 1) / 2;
}
}  // namespace

int MulDivRound(int number, int numerator, int denominator) {
  if (denominator == 0) return -1;
  long long p = static_cast<long long>(number) * numerator;
  long long d = denominator;
  if ((p < 0) != (d < 0)) return static_cast<int>(-((std::llabs(p) + std::llabs(d) / 2) / std::llabs(d)));
  return static_cast<int>((std::llabs(p) + std::llabs(d) / 2) / std::llabs(d));
}

// Windows converts dialog units with MulDiv, which rounds to the nearest
// pixel (halves away from zero) instead of truncating.
int DluToPixelsX(int dlu) {
  static int base = BaseUnit(false);
  return MulDivRound(dlu, base, 4);
}
int DluToPixelsY(int dlu) {
  static int base = BaseUnit(true);
  return MulDivRound(dlu, base, 8);
}

bool OnUiThreadPublic() { return qApp && QThread::currentThread() == qApp->thread(); }

}  // namespace qelui

// ---------------------------------------------------------------------------
// CWnd

using namespace qelui;

IMPLEMENT_DYNCREATE(CWnd, CObject)

CWnd::CWnd() = default;

CWnd::~CWnd() {
  if (m_hWnd && !m_temporary) {
    WindowRec* rec = Rec(m_hWnd);
    if (rec && rec->cwnd == this) {
      // A CWnd going away with its window still there: a subclassed control
      // gets its own procedure back, a window the CWnd made is destroyed.
      if (m_superProc) {
        SetWindowProc(m_hWnd, m_superProc);
        rec->cwnd = nullptr;
      } else {
        rec->cwnd = nullptr;
        DestroyWindowTree(m_hWnd);
      }
    }
  }
}

CWnd* CWnd::FromHandlePermanent(HWND hwnd) {
  WindowRec* rec = Rec(hwnd);
  return rec ? rec->cwnd : nullptr;
}

CWnd* CWnd::FromHandle(HWND hwnd) {
  WindowRec* rec = Rec(hwnd);
  if (!rec) return nullptr;
  if (rec->cwnd) return rec->cwnd;
  if (!rec->temporaryCwnd) {
    // The temporary object is of the window's own class, as the framework
    // gives it: a template's combo box is a CComboBox, its edit a CEdit.
    const WindowClass* wc = FindWindowClass(rec->cls);
    rec->temporaryCwnd.reset(wc && wc->makeObject ? wc->makeObject() : new CWnd);
    rec->temporaryCwnd->m_hWnd = hwnd;
    rec->temporaryCwnd->m_temporary = true;
  }
  return rec->temporaryCwnd.get();
}

BOOL CWnd::CreateEx(DWORD exStyle, LPCTSTR cls, LPCTSTR text, DWORD style, const RECT& rect, CWnd* parent, UINT id) {
  m_superProc = nullptr;
  HWND h = CreateWindowFor(this, cls, text, style, exStyle, rect.left, rect.top, rect.right - rect.left,
                           rect.bottom - rect.top, parent ? parent->m_hWnd : nullptr, static_cast<int>(id));
  if (!h) m_hWnd = nullptr;
  if (h) PreSubclassWindow();
  return h != nullptr;
}

BOOL CWnd::DestroyWindow() {
  if (!m_hWnd) return FALSE;
  DestroyWindowTree(m_hWnd);
  return TRUE;
}

BOOL CWnd::SubclassWindow(HWND hwnd) {
  WindowRec* rec = Rec(hwnd);
  if (!rec || rec->cwnd) return FALSE;
  m_hWnd = hwnd;
  rec->cwnd = this;
  m_superProc = SetWindowProc(hwnd, CwndWindowProc);
  PreSubclassWindow();
  return TRUE;
}

BOOL CWnd::SubclassDlgItem(UINT id, CWnd* parent) {
  if (!parent) return FALSE;
  HWND h = Child(parent->m_hWnd, static_cast<int>(id));
  return h ? SubclassWindow(h) : FALSE;
}

HWND CWnd::UnsubclassWindow() {
  HWND h = m_hWnd;
  WindowRec* rec = Rec(h);
  if (rec && rec->cwnd == this) {
    SetWindowProc(h, m_superProc ? m_superProc : rec->classProc);
    rec->cwnd = nullptr;
  }
  m_superProc = nullptr;
  m_hWnd = nullptr;
  return h;
}

BOOL CWnd::Attach(HWND hwnd) {
  WindowRec* rec = Rec(hwnd);
  if (!rec || rec->cwnd) return FALSE;
  m_hWnd = hwnd;
  rec->cwnd = this;
  return TRUE;
}

HWND CWnd::Detach() {
  HWND h = m_hWnd;
  if (WindowRec* rec = Rec(h))
    if (rec->cwnd == this) rec->cwnd = nullptr;
  m_hWnd = nullptr;
  return h;
}

LRESULT CWnd::SendMessage(UINT msg, WPARAM wp, LPARAM lp) const { return Send(m_hWnd, msg, wp, lp); }
BOOL CWnd::PostMessage(UINT msg, WPARAM wp, LPARAM lp) const { return Post(m_hWnd, msg, wp, lp); }
LRESULT CWnd::SendDlgItemMessage(int id, UINT msg, WPARAM wp, LPARAM lp) const {
  HWND h = Child(m_hWnd, id);
  return h ? Send(h, msg, wp, lp) : 0;
}

CWnd* CWnd::GetDlgItem(int id) const {
  HWND h = Child(m_hWnd, id);
  return h ? FromHandle(h) : nullptr;
}
int CWnd::GetDlgCtrlID() const { return ControlId(m_hWnd); }
CWnd* CWnd::SetParent(CWnd* newParent) {
  WindowRec* rec = Rec(m_hWnd);
  WindowRec* to = newParent ? Rec(newParent->m_hWnd) : nullptr;
  if (!rec || !rec->widget || !to || !to->widget) return nullptr;
  const HWND old = rec->parent;
  if (old == newParent->m_hWnd) return newParent;
  if (WindowRec* from = old ? Rec(old) : nullptr)
    from->children.erase(std::remove(from->children.begin(), from->children.end(), m_hWnd), from->children.end());
  ::SetParent(m_hWnd, newParent->m_hWnd);
  rec->parent = newParent->m_hWnd;
  to->children.push_back(m_hWnd);
  const QRect at = rec->widget->geometry();
  const bool shown = !rec->widget->isHidden();
  rec->widget->setParent(to->client ? to->client : to->widget);
  rec->widget->setGeometry(at);
  if (shown) rec->widget->show();
  return old ? FromHandle(old) : nullptr;
}

CWnd* CWnd::GetParent() const {
  HWND p = Parent(m_hWnd);
  return p ? FromHandle(p) : nullptr;
}
void CWnd::SetWindowText(LPCTSTR text) { SetText(m_hWnd, text ? text : ""); }
void CWnd::GetWindowText(CString& out) const { out = Text(m_hWnd).c_str(); }
int CWnd::GetWindowTextLength() const { return static_cast<int>(Send(m_hWnd, WM_GETTEXTLENGTH)); }
BOOL CWnd::EnableWindow(BOOL enable) {
  BOOL wasDisabled = !Enabled(m_hWnd);
  Enable(m_hWnd, enable != FALSE);
  return wasDisabled;
}
BOOL CWnd::IsWindowEnabled() const { return Enabled(m_hWnd); }
BOOL CWnd::ShowWindow(int cmd) {
  BOOL was = Visible(m_hWnd);
  Show(m_hWnd, cmd);
  return was;
}
BOOL CWnd::IsWindowVisible() const { return Visible(m_hWnd); }
CWnd* CWnd::SetFocus() {
  CWnd* old = GetFocus();
  if (QWidget* w = GetWidget()) w->setFocus(Qt::OtherFocusReason);
  return old;
}
CWnd* CWnd::GetFocus() {
  QWidget* w = QApplication::focusWidget();
  if (!w && QApplication::activeWindow()) w = QApplication::activeWindow()->focusWidget();
  if (!w && QApplication::activeModalWidget()) w = QApplication::activeModalWidget()->focusWidget();
  while (w) {
    if (HWND h = FromWidget(w)) return FromHandle(h);
    w = w->parentWidget();
  }
  return nullptr;
}
DWORD CWnd::GetStyle() const { return Style(m_hWnd); }
BOOL SetWindowPos(HWND hwnd, HWND after, int x, int y, int cx, int cy, UINT flags) {
  QWidget* w = Widget(hwnd);
  if (!w) return FALSE;
  if ((flags & (SWP_NOMOVE | SWP_NOSIZE)) != (SWP_NOMOVE | SWP_NOSIZE)) {
    RECT r{};
    if (CWnd* cw = CWnd::FromHandle(hwnd)) {
      cw->GetWindowRect(&r);
      if (HWND parent = Parent(hwnd)) CWnd::FromHandle(parent)->ScreenToClient(&r);
      else r = RECT{w->x(), w->y(), w->x() + w->width(), w->y() + w->height()};
      if (flags & SWP_NOMOVE) x = r.left, y = r.top;
      if (flags & SWP_NOSIZE) cx = r.right - r.left, cy = r.bottom - r.top;
      cw->MoveWindow(x, y, cx, cy);
      w = Widget(hwnd);
      if (!w) return FALSE;
    }
  }
  if (!(flags & SWP_NOZORDER)) {
    if (after == HWND_TOPMOST || after == HWND_NOTOPMOST) {
      const bool top = after == HWND_TOPMOST;
      if (w->isWindow() && w->windowFlags().testFlag(Qt::WindowStaysOnTopHint) != top) {
        // Qt hides a window whose flags change; it shows again as it was.
        const bool shown = w->isVisible();
        w->setWindowFlag(Qt::WindowStaysOnTopHint, top);
        if (shown) w->show();
      }
      const LONG ex = GetWindowLongA(hwnd, GWL_EXSTYLE);
      SetWindowLongA(hwnd, GWL_EXSTYLE, top ? ex | WS_EX_TOPMOST : ex & ~static_cast<LONG>(WS_EX_TOPMOST));
    } else if (after == HWND_BOTTOM) {
      w->lower();
    } else if (after == HWND_TOP) {
      w->raise();
    } else if (QWidget* below = Widget(after); below && below->parentWidget() == w->parentWidget()) {
      w->stackUnder(below);
    }
  }
  if (flags & SWP_SHOWWINDOW) Show(hwnd, (flags & SWP_NOACTIVATE) ? SW_SHOWNA : SW_SHOW);
  if (flags & SWP_HIDEWINDOW) Show(hwnd, SW_HIDE);
  return TRUE;
}

void CWnd::MoveWindow(int x, int y, int cx, int cy, BOOL) {
  QWidget* w = GetWidget();
  if (!w) return;
  // The window may change where it goes (a control that sizes itself).
  WINDOWPOS pos{m_hWnd, nullptr, x, y, cx, cy, SWP_NOZORDER};
  Send(m_hWnd, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&pos));
  if (::IsWindow(pos.hwnd) && (w = GetWidget())) {
    w->setGeometry(pos.x, pos.y, pos.cx, pos.cy);
    // A hidden widget hears of its new geometry only when it shows; the
    // window is told now.
    TellGeometry(m_hWnd);
  }
}
void CWnd::GetClientRect(RECT* rect) const {
  // A window with a menu bar: the area under it.
  WindowRec* r = Rec(m_hWnd);
  QWidget* w = r && r->menuFrame ? r->client : GetWidget();
  *rect = RECT{0, 0, w ? w->width() : 0, w ? w->height() : 0};
}
void CWnd::GetWindowRect(RECT* rect) const {
  QWidget* w = GetWidget();
  if (!w) {
    *rect = RECT{0, 0, 0, 0};
    return;
  }
  QPoint p = w->mapToGlobal(QPoint(0, 0));
  *rect = RECT{p.x(), p.y(), p.x() + w->width(), p.y() + w->height()};
}
void CWnd::ScreenToClient(POINT* point) const {
  QWidget* w = GetWidget();
  if (!w || !point) return;
  const QPoint p = w->mapFromGlobal(QPoint(point->x, point->y));
  *point = POINT{p.x(), p.y()};
}
void CWnd::ScreenToClient(RECT* rect) const {
  if (!rect) return;
  POINT a{rect->left, rect->top}, b{rect->right, rect->bottom};
  ScreenToClient(&a);
  ScreenToClient(&b);
  *rect = RECT{a.x, a.y, b.x, b.y};
}
void CWnd::ClientToScreen(POINT* point) const {
  QWidget* w = GetWidget();
  if (!w || !point) return;
  const QPoint p = w->mapToGlobal(QPoint(point->x, point->y));
  *point = POINT{p.x(), p.y()};
}
void CWnd::Invalidate(BOOL) {
  if (QWidget* w = GetWidget()) w->update();
}
// How long UpdateWindow lets the display take to show a window just shown.
constexpr int kShowLimitMs = 2000;
// Set on a top-level window's widget once UpdateWindow has waited for it.
constexpr const char* kWaitedToShow = "qelWaitedToShow";

void CWnd::UpdateWindow() {
  QWidget* w = GetWidget();
  if (!w || !w->isVisible()) return;
  // The window is painted when the call returns. A top-level window that
  // was only just shown has nothing on the display to paint into yet: the
  // display is let show it first (bounded, for a display that never does),
  // then the window is painted and sent, so that a program that goes on
  // with slow work shows a painted window meanwhile. That wait is made once
  // for a window: one the display keeps hidden later (covered, on another
  // desktop) is painted when it shows again, as before.
  QWindow* window = w->isWindow() ? w->windowHandle() : nullptr;
  if (window && !window->isExposed() && !w->property(kWaitedToShow).toBool()) {
    w->setProperty(kWaitedToShow, true);
    qelui::PaintWhenShown(m_hWnd, kShowLimitMs);
    return;
  }
  w->repaint();
}

void CWnd::SetDlgItemText(int id, LPCTSTR text) {
  if (HWND h = Child(m_hWnd, id)) SetText(h, text ? text : "");
}
int CWnd::GetDlgItemText(int id, CString& out) const {
  HWND h = Child(m_hWnd, id);
  std::string s = h ? Text(h) : std::string();
  out = s.c_str();
  return static_cast<int>(s.size());
}
void CWnd::SetDlgItemInt(int id, UINT value, BOOL isSigned) {
  char buf[16];
  if (isSigned) std::snprintf(buf, sizeof buf, "%d", static_cast<int>(value));
  else std::snprintf(buf, sizeof buf, "%u", value);
  SetDlgItemText(id, buf);
}
UINT CWnd::GetDlgItemInt(int id, BOOL* translated, BOOL isSigned) const {
  HWND h = Child(m_hWnd, id);
  std::string s = h ? Text(h) : std::string();
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool neg = false;
  if (isSigned && i < s.size() && s[i] == '-') {
    neg = true;
    ++i;
  }
  size_t start = i;
  unsigned long long v = 0;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])) && v <= 0xFFFFFFFFull) {
    v = v * 10 + static_cast<unsigned>(s[i] - '0');
    ++i;
  }
  while (i < s.size() && s[i] == ' ') ++i;
  bool ok = h && i > start && i == s.size() &&
            (isSigned ? v <= 0x80000000ull && (neg || v <= 0x7FFFFFFF) : v <= 0xFFFFFFFFull);
  if (translated) *translated = ok;
  if (!ok) return 0;
  return neg ? static_cast<UINT>(-static_cast<long long>(v)) : static_cast<UINT>(v);
}
void CWnd::CheckDlgButton(int id, UINT check) { SendDlgItemMessage(id, BM_SETCHECK, check); }
UINT CWnd::IsDlgButtonChecked(int id) const { return static_cast<UINT>(SendDlgItemMessage(id, BM_GETCHECK)); }
void CWnd::CheckRadioButton(int first, int last, int check) {
  for (int id = first; id <= last; ++id) CheckDlgButton(id, id == check ? BST_CHECKED : BST_UNCHECKED);
}
int CWnd::GetCheckedRadioButton(int first, int last) const {
  for (int id = first; id <= last; ++id)
    if (IsDlgButtonChecked(id) == BST_CHECKED) return id;
  return 0;
}

UINT_PTR CWnd::SetTimer(UINT_PTR id, UINT elapseMs, void*) { return ::SetTimer(m_hWnd, id, elapseMs, nullptr); }

BOOL CWnd::KillTimer(UINT_PTR id) { return ::KillTimer(m_hWnd, id); }

LRESULT CwndWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  WindowRec* rec = Rec(hwnd);
  CWnd* w = rec ? rec->cwnd : nullptr;
  if (!w) return CallProc(rec ? rec->classProc : nullptr, hwnd, msg, wp, lp);
  return w->WindowProc(msg, wp, lp);
}

LRESULT CWnd::WindowProc(UINT msg, WPARAM wp, LPARAM lp) {
  LRESULT result = 0;
  switch (msg) {
    case WM_COMMAND: {
      HWND from = reinterpret_cast<HWND>(lp);
      if (from) {
        CWnd* child = FromHandlePermanent(from);
        if (child && child != this && child->OnChildNotify(msg, wp, lp, &result)) return result;
      }
      if (OnCommand(wp, lp)) return 0;
      return DefWindowProc(msg, wp, lp);
    }
    case WM_NOTIFY: {
      auto* hdr = reinterpret_cast<NMHDR*>(lp);
      if (hdr && hdr->hwndFrom) {
        CWnd* child = FromHandlePermanent(hdr->hwndFrom);
        if (child && child != this && child->OnChildNotify(msg, wp, lp, &result)) return result;
      }
      if (OnNotify(wp, lp, &result)) return result;
      return DefWindowProc(msg, wp, lp);
    }
    case WM_HSCROLL:
    case WM_VSCROLL: {
      HWND from = reinterpret_cast<HWND>(lp);
      if (from) {
        CWnd* child = FromHandlePermanent(from);
        if (child && child != this && child->OnChildNotify(msg, wp, lp, &result)) return result;
      }
      CWnd* bar = from ? FromHandle(from) : nullptr;
      if (msg == WM_HSCROLL) OnHScroll(LOWORD(wp), HIWORD(wp), bar);
      else OnVScroll(LOWORD(wp), HIWORD(wp), bar);
      return 0;
    }
    case WM_DRAWITEM: {
      // An owner-drawn control may draw itself (reflection).
      auto* dis = reinterpret_cast<DRAWITEMSTRUCT*>(lp);
      CWnd* child = dis && dis->hwndItem ? FromHandlePermanent(dis->hwndItem) : nullptr;
      if (child && child != this && child->OnChildNotify(msg, wp, lp, &result)) return result;
      return DefWindowProc(msg, wp, lp);
    }
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC: {
      // A control may answer for its own colours (reflection); else the
      // parent does.
      CWnd* child = lp ? FromHandlePermanent(reinterpret_cast<HWND>(lp)) : nullptr;
      if (child && child != this && child->OnChildNotify(msg, wp, lp, &result)) return result;
      return DefWindowProc(msg, wp, lp);
    }
    case WM_TIMER: OnTimer(wp); return 0;
    case WM_PAINT: OnPaint(); return 0;
    default: return DefWindowProc(msg, wp, lp);
  }
}

LRESULT CWnd::DefWindowProc(UINT msg, WPARAM wp, LPARAM lp) {
  if (TakeKeyDefault(m_hWnd, msg)) return 0;
  if (m_superProc) return CallProc(m_superProc, m_hWnd, msg, wp, lp);
  return CallProc(ClassProc(m_hWnd), m_hWnd, msg, wp, lp);
}

BOOL CWnd::OnCommand(WPARAM, LPARAM) { return FALSE; }
BOOL CWnd::OnNotify(WPARAM, LPARAM, LRESULT*) { return FALSE; }
BOOL CWnd::OnChildNotify(UINT, WPARAM, LPARAM, LRESULT*) { return FALSE; }
void CWnd::OnTimer(UINT_PTR) {}
void CWnd::OnHScroll(UINT, UINT, CWnd*) {}
void CWnd::OnVScroll(UINT, UINT, CWnd*) {}
void CWnd::DoDataExchange(CDataExchange*) {}
void CWnd::OnPaint() { DefWindowProc(WM_PAINT, 0, 0); }
BOOL CWnd::PreTranslateMessage(MSG*) { return FALSE; }
void CWnd::PostNcDestroy() {}

// ---------------------------------------------------------------------------
// Message boxes

namespace {
int DialogBoxHandler(HWND owner, const std::string& text, const std::string& caption, UINT flags) {
  if (!qApp || !OnUiThreadPublic()) return win32::StderrMessageBoxHandler(owner, text, caption, flags);
  QMessageBox box(Widget(owner));
  box.setWindowTitle(QString::fromStdString(caption));
  box.setText(QString::fromStdString(text));
  switch (flags & MB_ICONMASK) {
    case MB_ICONERROR: box.setIcon(QMessageBox::Critical); break;
    case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
    case MB_ICONEXCLAMATION: box.setIcon(QMessageBox::Warning); break;
    case MB_ICONINFORMATION: box.setIcon(QMessageBox::Information); break;
    default: break;
  }
  std::vector<int> answers = MessageBoxAnswers(flags);
  QCheckBox* doNotAsk = nullptr;
  if (flags & kMbDoNotAskAgain) {
    doNotAsk = new QCheckBox(QStringLiteral("Do not ask again"));
    box.setCheckBox(doNotAsk);
  }
  std::map<QAbstractButton*, int> map;
  for (int a : answers) {
    QMessageBox::StandardButton b = QMessageBox::Ok;
    switch (a) {
      case IDCANCEL: b = QMessageBox::Cancel; break;
      case IDABORT: b = QMessageBox::Abort; break;
      case IDRETRY: b = QMessageBox::Retry; break;
      case IDIGNORE: b = QMessageBox::Ignore; break;
      case IDYES: b = QMessageBox::Yes; break;
      case IDNO: b = QMessageBox::No; break;
      default: b = QMessageBox::Ok; break;
    }
    QPushButton* button = box.addButton(b);
    map[button] = a;
    // MB_DEFBUTTON2/3/4 name the button that Enter presses.
    const size_t defaultIndex = (flags & MB_DEFMASK) >> 8;
    if (a == answers[defaultIndex < answers.size() ? defaultIndex : 0]) box.setDefaultButton(button);
  }
  box.exec();
  auto it = map.find(box.clickedButton());
  int answer = it == map.end() ? (answers.empty() ? IDOK : answers.back()) : it->second;
  if (doNotAsk && doNotAsk->isChecked()) answer = static_cast<int>(static_cast<unsigned>(answer) | kMbDoNotAskAgain);
  return answer;
}
}  // namespace

void qelui::InstallDialogMessageBox() { SetMessageBoxHandler(DialogBoxHandler); }

std::vector<int> qelui::MessageBoxAnswers(UINT flags) {
  if (flags & kMbAnswerSet) {
    switch (flags & (kMbAnswerSet | MB_TYPEMASK)) {
      case kMbYesAbortRetryCancel: return {IDYES, IDABORT, IDRETRY, IDCANCEL};
      case kMbYesIgnoreRetryCancel: return {IDYES, IDIGNORE, IDRETRY, IDCANCEL};
      default: break;
    }
  }
  return win32::MessageBoxButtons(flags);
}

std::string qelui::AppTitle() {
  if (CWinApp* app = AfxGetApp(); app && !app->m_appName.empty()) return app->m_appName;
  std::string title = RcString(AFX_IDS_APP_TITLE);
  if (!title.empty()) return title;
  // A module without a title: the program's own name.
  return program_invocation_short_name ? program_invocation_short_name : "";
}

int AfxMessageBox(LPCTSTR text, UINT flags, UINT) {
  QWidget* active = qApp ? QApplication::activeWindow() : nullptr;
  HWND owner = active ? FromWidget(active) : nullptr;
  return ::MessageBox(owner, text ? text : "", AppTitle().c_str(), flags);
}

int AfxMessageBox(UINT textId, UINT flags, UINT helpId) {
  std::string s = RcString(textId);
  return AfxMessageBox(s.c_str(), flags, helpId);
}
