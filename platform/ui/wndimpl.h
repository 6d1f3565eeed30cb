// Inside of the window layer: the record behind a window handle and the
// window-class table. Not for callers outside platform/ui.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ui/wnd.h"

namespace qelui {

// Per-class data of a control (check state, ranges, item data...).
struct ControlState {
  virtual ~ControlState() = default;
};

// What the window layer keeps per window, behind the win32 layer's
// extension pointer. Made when a window of a drawing class is created on the
// UI thread; freed when the handle goes away.
struct WindowRec {
  HWND self = nullptr;
  std::string cls;
  DWORD style = 0;  // styles at creation (the kind of control)
  int id = 0;
  HWND parent = nullptr;
  QWidget* widget = nullptr;
  QWidget* client = nullptr;  // where child windows go, when not the widget itself
  bool menuFrame = false;     // a program's top-level window with a menu bar over its client
  WNDPROC classProc = nullptr;
  CWnd* cwnd = nullptr;                 // permanent CWnd (owner or subclasser)
  std::unique_ptr<CWnd> temporaryCwnd;  // made by CWnd::FromHandle
  std::vector<HWND> children;           // in creation order
  std::unique_ptr<ControlState> state;
  // Set while the layer itself changes a widget, so that Qt's change signals
  // are not taken for the user's actions.
  int quiet = 0;
  // The size and place the window last heard in WM_SIZE and WM_MOVE (at
  // first those it was made with), so that each change is told once.
  int toldWidth = 0, toldHeight = 0, toldX = 0, toldY = 0;
};

// Tells the window its widget's size (WM_SIZE) and place (WM_MOVE) when
// they differ from what it last heard. Called for every resize and move
// Qt reports, and at once by the layer's own moves (Qt holds back the
// events of a hidden widget until it shows; a hidden window still hears of
// its new size at once). Frames tell their own size (the client's, under
// the menu bar). Returns whether WM_SIZE went out.
bool TellGeometry(HWND hwnd);

struct QuietScope {
  explicit QuietScope(WindowRec* r) : rec(r) { ++rec->quiet; }
  ~QuietScope() { --rec->quiet; }
  WindowRec* rec;
};

// What a dialog ("#32770") keeps: the id of its default push button
// (DM_GETDEFID/DM_SETDEFID), IDOK until a BS_DEFPUSHBUTTON or the program
// names another.
struct DialogState : ControlState {
  int defId = IDOK;
  bool defFromTemplate = false;
};
DialogState* DialogStateOf(HWND dialog);

// The dialog whose keyboard interface serves a window: the outermost
// dialog among the window and its ancestors (a property page's controls
// belong to the sheet). Null when there is none.
HWND DialogRoot(HWND hwnd);
// The dialog's controls in tab order: template (creation) order, the
// controls of child dialogs and WS_EX_CONTROLPARENT windows in place of
// them (shown ones only).
std::vector<HWND> DialogControls(HWND root);
// Gives the default look (BS_DEFPUSHBUTTON) to the focused push button, or,
// when the focus is elsewhere (`focus` may be null), to the dialog's default
// id; every other push button of the dialog loses it.
void ShowDefaultButton(HWND root, HWND focus);
// Moves the default look with the focus (called once by EnsureApp).
void InstallDefaultButtonTracking();

// A window class: makes the widget for a new window and answers its
// messages.
struct WindowClass {
  QWidget* (*create)(WindowRec* rec, QWidget* parentWidget) = nullptr;
  WNDPROC proc = nullptr;
  std::string name;  // as registered, for GetClassName
  // Makes the framework object of the class (CButton for "Button"...), so
  // that CWnd::FromHandle hands out a control as an object of its own class.
  CWnd* (*makeObject)() = nullptr;
};

template <class T>
CWnd* MakeObject() {
  return new T;
}

// Messages of the list box that CCheckListBox sends (the layer's own, in the
// list box's message range above the standard ones).
constexpr UINT kLbMakeCheckList = 0x01F0;  // wParam: check style (BS_AUTOCHECKBOX or BS_AUTO3STATE)
constexpr UINT kLbSetCheck = 0x01F1;       // wParam: row, lParam: 0, 1 or 2
constexpr UINT kLbGetCheck = 0x01F2;       // wParam: row; LB_ERR for no row
constexpr UINT kLbEnableItem = 0x01F3;     // wParam: row, lParam: enable
constexpr UINT kLbIsItemEnabled = 0x01F4;  // wParam: row; LB_ERR for no row

void RegisterWindowClass(const std::string& name, WindowClass wc);
const WindowClass* FindWindowClass(const std::string& name);
// The default answers shared by every class: the win32 layer's.
LRESULT DefaultClassProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
// Registers the standard and common controls (called once by EnsureApp).
void RegisterControlClasses();
// Registers the list view and the tab control (called by the above).
void RegisterCommonControlClasses();
// Makes the hidden window that carries work onto the UI thread (uithread.h;
// called once by EnsureApp, on the UI thread).
void MakeUiCallWindow();
// While the layer hands the user's key message to a window's procedure,
// the window's CWnd::DefWindowProc asks here: true (once) for that window
// and message, which then counts as passed on and goes to no class (the
// widget does its own handling of the key).
bool TakeKeyDefault(HWND hwnd, UINT msg);
// The modifier keys held with the key whose message the layer is handing to
// a window's procedure; false when it hands none.
bool DeliveredKeyModifiers(bool* shift, bool* control, bool* alt);
// Routes key presses through PreTranslateMessage and key messages to the
// focused window's procedure (called once by EnsureApp).
void InstallKeyRouter();
// Offers a message of the user's input (a mouse press, a wheel turn, a
// drop) to PreTranslateMessage as the framework's pump does: the
// application first, then the message's window and each of its parents,
// innermost first. True when one of them took it.
bool PreTranslateInput(MSG* msg);
// Registers the window classes that draw through WM_PAINT.
void RegisterPaintClasses();
// Registers the tree-list ("OXTreeCtrl").
void RegisterTreeListClass();
// Registers the toolbar ("ToolbarWindow32"), replacing the plain window.
void RegisterToolbarClass();
// Registers the frame window class.
void RegisterFrameClasses();
// The maker of widgets that draw through WM_PAINT.
QWidget* (*PaintWidgetFactory())(WindowRec*, QWidget*);
// The same for windows of a program's own class: they also hear the mouse.
QWidget* (*ProgramPaintWidgetFactory())(WindowRec*, QWidget*);
// A top-level window of a program's own class that has a menu: a menu bar
// over a client that draws through the window's WM_PAINT.
QWidget* (*ProgramFrameFactory())(WindowRec*, QWidget*);
void ForgetPlainMenu(HWND hwnd);
// While one lives, the UI thread's queue of program messages and timers is
// not looked at: a wait for the display runs no program work. The queue is
// read again once the last hold ends.
class QueueHold {
 public:
  QueueHold();
  ~QueueHold();
  QueueHold(const QueueHold&) = delete;
  QueueHold& operator=(const QueueHold&) = delete;

 private:
  bool m_held;
};

}  // namespace qelui
