// Windows that draw. Every window is one Qt widget attached to a window
// handle of the win32 layer (through its extension pointer and observer);
// messages reach it through its window procedure, which is either the
// behaviour of its window class (a control) or, for windows that a CWnd
// owns or has subclassed, the CWnd's WindowProc. Controls tell their parent
// what the user did with WM_COMMAND and WM_NOTIFY, as Windows does, and the
// parent may hand a notification back to the control's CWnd (reflection).
//
// Widgets are touched on the UI thread only: a SendMessage from another
// thread waits while the UI thread answers it; PostMessage queues the call
// into the UI thread's event loop.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "mfc/cstring.h"
#include "mfc/object.h"
#include "ui/uitypes.h"

class QWidget;
struct tagTOOLINFOA;

class CWnd;
class CDataExchange;

namespace qelui {

// The Qt application of the process, created on first use when the program
// has not made one (tests run with QT_QPA_PLATFORM=offscreen).
void EnsureApp();

// Window handles of the layer.
struct WindowRec;
WindowRec* Rec(HWND hwnd);
QWidget* Widget(HWND hwnd);
HWND FromWidget(const QWidget* widget);

// Creates a window of a registered class ("Button", "Edit", "Static",
// "ComboBox", "ListBox", "ScrollBar", "msctls_updown32",
// "msctls_trackbar32", "msctls_progress32", or "#32770" for a dialog). The
// rectangle is in pixels, relative to the parent's client area.
HWND CreateWindowIn(const char* cls, const char* text, DWORD style, DWORD exStyle, int x, int y, int cx, int cy,
                    HWND parent, int id);
// The same for a window that a CWnd owns from its first message on.
HWND CreateWindowFor(CWnd* owner, const char* cls, const char* text, DWORD style, DWORD exStyle, int x, int y, int cx,
                     int cy, HWND parent, int id);
void DestroyWindowTree(HWND hwnd);

LRESULT Send(HWND hwnd, UINT msg, WPARAM wp = 0, LPARAM lp = 0);
bool Post(HWND hwnd, UINT msg, WPARAM wp = 0, LPARAM lp = 0);
WNDPROC SetWindowProc(HWND hwnd, WNDPROC proc);  // returns the previous one
WNDPROC ClassProc(HWND hwnd);                    // the class's own behaviour
LRESULT CallProc(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

HWND Parent(HWND hwnd);
HWND Child(HWND parent, int id);
int ControlId(HWND hwnd);
std::string ClassName(HWND hwnd);
DWORD Style(HWND hwnd);
void SetStyle(HWND hwnd, DWORD style);
std::string Text(HWND hwnd);
void SetText(HWND hwnd, const std::string& text);
bool Enabled(HWND hwnd);
void Enable(HWND hwnd, bool on);
bool Visible(HWND hwnd);
void Show(HWND hwnd, int cmd);
// Children in creation order (which is the dialog's tab and group order).
std::vector<HWND> Children(HWND parent);

// Sends WM_COMMAND (id, code) with the control's handle to its parent.
void NotifyCommand(HWND control, UINT code);
// Sends WM_NOTIFY with the given header filled in for the control.
LRESULT NotifyParent(HWND control, NMHDR* hdr, UINT code);

// number * numerator / denominator rounded to the nearest integer, halves
// away from zero (-1 when the denominator is 0), as MulDiv computes it.
int MulDivRound(int number, int numerator, int denominator);
// Dialog units of the dialog font to pixels.
int DluToPixelsX(int dlu);
int DluToPixelsY(int dlu);

}  // namespace qelui

// The framework's window object. Derived classes override the virtual
// handlers; messages not handled fall through to DefWindowProc, which is the
// behaviour of the window's class.
class CWnd : public CObject {
  DECLARE_DYNCREATE(CWnd)

 public:
  CWnd();
  virtual ~CWnd();
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;

  HWND m_hWnd = nullptr;
  operator HWND() const { return m_hWnd; }
  HWND GetSafeHwnd() const { return m_hWnd; }

  // The CWnd attached to a handle, or a temporary one made for it (kept until
  // the window is destroyed).
  static CWnd* FromHandle(HWND hwnd);
  static CWnd* FromHandlePermanent(HWND hwnd);

  BOOL CreateEx(DWORD exStyle, LPCTSTR cls, LPCTSTR text, DWORD style, const RECT& rect, CWnd* parent, UINT id);
  virtual BOOL DestroyWindow();
  BOOL SubclassWindow(HWND hwnd);
  BOOL SubclassDlgItem(UINT id, CWnd* parent);
  HWND UnsubclassWindow();
  BOOL Attach(HWND hwnd);
  HWND Detach();

  LRESULT SendMessage(UINT msg, WPARAM wp = 0, LPARAM lp = 0) const;
  BOOL PostMessage(UINT msg, WPARAM wp = 0, LPARAM lp = 0) const;
  LRESULT SendDlgItemMessage(int id, UINT msg, WPARAM wp = 0, LPARAM lp = 0) const;

  CWnd* GetDlgItem(int id) const;
  int GetDlgCtrlID() const;
  CWnd* GetParent() const;
  void SetWindowText(LPCTSTR text);
  void GetWindowText(CString& out) const;
  int GetWindowTextLength() const;
  BOOL EnableWindow(BOOL enable = TRUE);
  BOOL IsWindowEnabled() const;
  BOOL ShowWindow(int cmd);
  // Moves the window into another parent (a child window stays a child,
  // at the same position in the new parent's co-ordinates); the old
  // parent, null when it had none or the move failed.
  CWnd* SetParent(CWnd* newParent);
  BOOL IsWindowVisible() const;
  CWnd* SetFocus();
  static CWnd* GetFocus();
  DWORD GetStyle() const;
  void MoveWindow(int x, int y, int cx, int cy, BOOL repaint = TRUE);
  void GetClientRect(RECT* rect) const;
  void GetWindowRect(RECT* rect) const;
  // Screen co-ordinates to the client area's and back.
  void ScreenToClient(RECT* rect) const;
  void ScreenToClient(POINT* point) const;
  void ClientToScreen(POINT* point) const;
  void Invalidate(BOOL erase = TRUE);
  void UpdateWindow();
  // Centres a top-level window over its owner (`alternateOwner` when
  // given; without an owner, the application's main window while it shows;
  // else the screen), kept whole on the owner's screen.
  void CenterWindow(CWnd* alternateOwner = nullptr);

  void SetDlgItemText(int id, LPCTSTR text);
  int GetDlgItemText(int id, CString& out) const;
  void SetDlgItemInt(int id, UINT value, BOOL isSigned = TRUE);
  UINT GetDlgItemInt(int id, BOOL* translated = nullptr, BOOL isSigned = TRUE) const;
  void CheckDlgButton(int id, UINT check);
  UINT IsDlgButtonChecked(int id) const;
  void CheckRadioButton(int first, int last, int check);
  int GetCheckedRadioButton(int first, int last) const;

  // Mouse capture (ui/capture.h): returns the window that had it.
  CWnd* SetCapture();
  static CWnd* GetCapture();

  UINT_PTR SetTimer(UINT_PTR id, UINT elapseMs, void* unused = nullptr);
  BOOL KillTimer(UINT_PTR id);

  BOOL UpdateData(BOOL saveAndValidate = TRUE);

  // Tool tips decided by the window itself (ui/tooltip.h): while enabled,
  // when the pointer rests over the window the layer asks OnToolHitTest
  // for the tool at the point and shows its text, asking the tool's window
  // with TTN_NEEDTEXT when the text is LPSTR_TEXTCALLBACK.
  BOOL EnableToolTips(BOOL enable = TRUE);
  // The tool at a client point, its TOOLINFO filled; -1 for none.
  virtual INT_PTR OnToolHitTest(POINT point, tagTOOLINFOA* info) const;

  QWidget* GetWidget() const { return qelui::Widget(m_hWnd); }

  // Routing. WindowProc sorts a message to the handlers below and gives
  // the rest to DefWindowProc.
  virtual LRESULT WindowProc(UINT msg, WPARAM wp, LPARAM lp);
  virtual LRESULT DefWindowProc(UINT msg, WPARAM wp, LPARAM lp);
  virtual BOOL OnCommand(WPARAM wp, LPARAM lp);
  virtual BOOL OnNotify(WPARAM wp, LPARAM lp, LRESULT* result);
  // A notification that the parent handed back to this control's CWnd;
  // TRUE when this control took it.
  virtual BOOL OnChildNotify(UINT msg, WPARAM wp, LPARAM lp, LRESULT* result);
  virtual void OnTimer(UINT_PTR id);
  virtual void OnHScroll(UINT code, UINT pos, CWnd* bar);
  virtual void OnVScroll(UINT code, UINT pos, CWnd* bar);
  virtual void DoDataExchange(CDataExchange* dx);
  // WM_PAINT; the default lets the class draw.
  virtual void OnPaint();
  virtual BOOL PreTranslateMessage(MSG* msg);
  virtual void PostNcDestroy();
  // Called when this object takes a window: after CreateEx made it and
  // when SubclassWindow attaches to it.
  virtual void PreSubclassWindow() {}

 protected:
  friend LRESULT CwndWindowProc(HWND, UINT, WPARAM, LPARAM);
  WNDPROC m_superProc = nullptr;  // the procedure replaced by subclassing
  bool m_temporary = false;
};

// Entry point that turns a window message into a call of its CWnd.
LRESULT CwndWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

#ifndef AFX_IDS_APP_TITLE
#define AFX_IDS_APP_TITLE 0xE000
#endif

namespace qelui {
// The application's title: the name the CWinApp was made with, else the
// module's AFX_IDS_APP_TITLE string, else the program's file name.
std::string AppTitle();
}  // namespace qelui

// The framework's message box: the win32 layer's MessageBox with the
// application's title as caption, so that a test's scripted handler answers it.
int AfxMessageBox(LPCTSTR text, UINT flags = 0, UINT helpId = 0);
int AfxMessageBox(UINT textId, UINT flags = 0, UINT helpId = UINT(-1));

namespace qelui {
// Installs the message-box handler that shows a real dialog (GUI programs).
void InstallDialogMessageBox();

// The program's own forms of a question, in the flags of a message box
// beside the standard ones:
// - kMbDoNotAskAgain: a "Do not ask again" box under the text; the answer
//   comes back with bit 31 set when it was ticked (the caller lets it
//   stand for the rest of its work).
// - kMbAnswerSet with MB_YESNOCANCEL or MB_YESNO in bits 0-3: the answers
//   that the program's questions name in their text, Yes, Abort, Retry and
//   Cancel, or Yes, Ignore, Retry and Cancel. Yes stays the first answer
//   (the default, also for a handler that knows only the standard sets).
constexpr UINT kMbDoNotAskAgain = 0x80000000u;
constexpr UINT kMbAnswerSet = 0x40000000u;
constexpr UINT kMbYesAbortRetryCancel = kMbAnswerSet | 3;
constexpr UINT kMbYesIgnoreRetryCancel = kMbAnswerSet | 4;
// The answers of a message box's flags, in the order of its buttons.
std::vector<int> MessageBoxAnswers(UINT flags);
}  // namespace qelui
