// Window handles and per-thread message queues, without drawing.
//
// A window here is a handle with a class, a window procedure, styles, a text,
// a parent and children, an id and extra bytes; nothing is drawn. Every
// thread gets a message queue the first time it uses one: posted messages,
// messages sent from other threads, the quit flag and timers. SendMessage to
// a window of the calling thread calls its procedure directly; to a window of
// another thread it queues the message there and waits, and while it waits
// it still answers messages that other threads send to it, so two threads
// that send to each other do not lock up.
//
// Window handles come from a table: the low 16 bits are a slot number, the
// high 16 bits a generation that changes whenever the slot is reused, so a
// handle of a destroyed window is recognised as stale (IsWindow is FALSE)
// even when its slot holds a new window. Handles fit in 32 bits.
//
// When a thread ends, its windows are invalidated (without calling their
// procedures, as the thread's own state is already going away), its timers
// stop, and every message still being sent to it returns 0 to its sender.
//
// The layer that draws (platform/ui) attaches itself through the hooks at the
// end of this header: one observer for the whole process, one extension
// pointer per window, a readable file descriptor per thread queue for its
// event loop, and an optional replacement for the blocking step of a
// thread's message waits.
#pragma once

#include "win32/errors.h"
#include "win32/types.h"
#include "win32/winuser.h"

#ifndef WINAPI
#define WINAPI
#endif
#ifndef CALLBACK
#define CALLBACK
#endif

// ---------------------------------------------------------------------------
// Window classes. Class names compare without regard to case; a class belongs
// to the module (hInstance) that registered it unless it has CS_GLOBALCLASS.
// CreateWindowEx looks a name up among the classes of its hInstance first,
// then among the global classes, and when hInstance is null among the
// classes of every module.

QEL_EXPORT ATOM RegisterClassA(const WNDCLASSA* windowClass);
QEL_EXPORT ATOM RegisterClassExA(const WNDCLASSEXA* windowClass);
QEL_EXPORT BOOL UnregisterClassA(LPCSTR className, HINSTANCE instance);
QEL_EXPORT BOOL GetClassInfoA(HINSTANCE instance, LPCSTR className, LPWNDCLASSA windowClass);
QEL_EXPORT BOOL GetClassInfoExA(HINSTANCE instance, LPCSTR className, LPWNDCLASSEXA windowClass);
QEL_EXPORT int GetClassNameA(HWND hwnd, LPSTR buffer, int bufferSize);
QEL_EXPORT ULONG_PTR GetClassLongPtrA(HWND hwnd, int index);
QEL_EXPORT ULONG_PTR SetClassLongPtrA(HWND hwnd, int index, LONG_PTR value);
QEL_EXPORT DWORD GetClassLongA(HWND hwnd, int index);
QEL_EXPORT DWORD SetClassLongA(HWND hwnd, int index, LONG value);
#define RegisterClass RegisterClassA
#define RegisterClassEx RegisterClassExA
#define UnregisterClass UnregisterClassA
#define GetClassInfo GetClassInfoA
#define GetClassInfoEx GetClassInfoExA
#define GetClassName GetClassNameA
#define GetClassLongPtr GetClassLongPtrA
#define SetClassLongPtr SetClassLongPtrA
#define GetClassLong GetClassLongA
#define SetClassLong SetClassLongA

// ---------------------------------------------------------------------------
// Windows.

QEL_EXPORT HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y,
                                int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
#define CreateWindowEx CreateWindowExA
#define CreateWindowA(className, windowName, style, x, y, width, height, parent, menu, instance, param) \
  CreateWindowExA(0, className, windowName, style, x, y, width, height, parent, menu, instance, param)
#define CreateWindow CreateWindowA

// Sends WM_DESTROY to the window and then to its descendants (parents first),
// then WM_NCDESTROY to the descendants and last to the window (children
// first). Windows it owns are destroyed before it. Only the thread that
// created a window may destroy it (ERROR_ACCESS_DENIED otherwise).
QEL_EXPORT BOOL DestroyWindow(HWND hwnd);
QEL_EXPORT BOOL IsWindow(HWND hwnd);
QEL_EXPORT BOOL IsChild(HWND parent, HWND hwnd);
QEL_EXPORT HWND GetParent(HWND hwnd);
QEL_EXPORT HWND SetParent(HWND child, HWND newParent);
QEL_EXPORT HWND GetAncestor(HWND hwnd, UINT flags);
QEL_EXPORT HWND GetWindow(HWND hwnd, UINT relation);
QEL_EXPORT HWND GetTopWindow(HWND hwnd);
// The root of the top-level windows: a fixed handle that IsWindow accepts and
// that stands for "no parent" wherever a parent is passed.
QEL_EXPORT HWND GetDesktopWindow();
QEL_EXPORT int GetDlgCtrlID(HWND hwnd);
QEL_EXPORT HWND GetDlgItem(HWND dialog, int id);

// Window longs. Negative indices are the GWL_/GWLP_ values; 0 and positive
// indices address the cbWndExtra bytes of the window's class.
QEL_EXPORT LONG_PTR GetWindowLongPtrA(HWND hwnd, int index);
QEL_EXPORT LONG_PTR SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value);
QEL_EXPORT LONG GetWindowLongA(HWND hwnd, int index);
QEL_EXPORT LONG SetWindowLongA(HWND hwnd, int index, LONG value);
#define GetWindowLongPtr GetWindowLongPtrA
#define SetWindowLongPtr SetWindowLongPtrA
#define GetWindowLong GetWindowLongA
#define SetWindowLong SetWindowLongA

QEL_EXPORT LRESULT CallWindowProcA(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// The default handling: WM_NCCREATE stores the window name as the text,
// WM_SETTEXT/WM_GETTEXT/WM_GETTEXTLENGTH use the stored text, WM_CLOSE
// destroys the window, WM_SYSCOMMAND SC_CLOSE sends WM_CLOSE and
// SC_MINIMIZE/SC_MAXIMIZE/SC_RESTORE show the window accordingly,
// WM_CONTEXTMENU of a child goes to its parent, WM_QUERYENDSESSION and
// WM_QUERYOPEN answer TRUE; everything else answers 0.
QEL_EXPORT LRESULT DefWindowProcA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
#define CallWindowProc CallWindowProcA
#define DefWindowProc DefWindowProcA

QEL_EXPORT BOOL SetWindowTextA(HWND hwnd, LPCSTR text);
QEL_EXPORT int GetWindowTextA(HWND hwnd, LPSTR buffer, int bufferSize);
QEL_EXPORT int GetWindowTextLengthA(HWND hwnd);
#define SetWindowText SetWindowTextA
#define GetWindowText GetWindowTextA
#define GetWindowTextLength GetWindowTextLengthA

QEL_EXPORT DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD processId);

// EnumChildWindows visits every descendant, depth first in creation order;
// with a null parent it visits the top-level windows as EnumWindows does.
QEL_EXPORT BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM lParam);
QEL_EXPORT BOOL EnumWindows(WNDENUMPROC proc, LPARAM lParam);
QEL_EXPORT BOOL EnumThreadWindows(DWORD threadId, WNDENUMPROC proc, LPARAM lParam);

// Finds a window of this process by class name and/or title (both compared
// without regard to case; a null argument matches any). FindWindow searches
// the top-level windows; FindWindowEx the children of `parent` (top-level
// windows for null, message-only windows for HWND_MESSAGE) after `after`.
QEL_EXPORT HWND FindWindowA(LPCSTR className, LPCSTR windowName);
QEL_EXPORT HWND FindWindowExA(HWND parent, HWND after, LPCSTR className, LPCSTR windowName);
#define FindWindow FindWindowA
#define FindWindowEx FindWindowExA

// Visibility and enabled state are stored (WS_VISIBLE, WS_DISABLED,
// WS_MINIMIZE, WS_MAXIMIZE); the window gets WM_SHOWWINDOW and WM_ENABLE when
// they change. Called for a window of another thread, the change is made on
// the window's own thread, as the observer expects.
QEL_EXPORT BOOL ShowWindow(HWND hwnd, int command);
QEL_EXPORT BOOL ShowWindowAsync(HWND hwnd, int command);
QEL_EXPORT BOOL IsWindowVisible(HWND hwnd);
QEL_EXPORT BOOL IsIconic(HWND hwnd);
QEL_EXPORT BOOL IsZoomed(HWND hwnd);
QEL_EXPORT BOOL EnableWindow(HWND hwnd, BOOL enable);
QEL_EXPORT BOOL IsWindowEnabled(HWND hwnd);

// ---------------------------------------------------------------------------
// Messages and queues.

QEL_EXPORT BOOL PostMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
QEL_EXPORT BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
QEL_EXPORT LRESULT SendMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
QEL_EXPORT LRESULT SendMessageTimeoutA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeout,
                                       DWORD_PTR* result);
QEL_EXPORT BOOL SendNotifyMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
QEL_EXPORT BOOL InSendMessage();
QEL_EXPORT DWORD InSendMessageEx(LPVOID reserved);
QEL_EXPORT BOOL ReplyMessage(LRESULT result);
#define PostMessage PostMessageA
#define PostThreadMessage PostThreadMessageA
#define SendMessage SendMessageA
#define SendMessageTimeout SendMessageTimeoutA
#define SendNotifyMessage SendNotifyMessageA

// GetMessage returns 0 for WM_QUIT, -1 for an invalid window filter.
QEL_EXPORT BOOL GetMessageA(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax);
QEL_EXPORT BOOL PeekMessageA(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags);
QEL_EXPORT BOOL TranslateMessage(const MSG* msg);
QEL_EXPORT LRESULT DispatchMessageA(const MSG* msg);
QEL_EXPORT BOOL WaitMessage();
QEL_EXPORT void PostQuitMessage(int exitCode);
QEL_EXPORT LONG GetMessageTime();
QEL_EXPORT DWORD GetMessagePos();
QEL_EXPORT DWORD GetQueueStatus(UINT flags);
#define GetMessage GetMessageA
#define PeekMessage PeekMessageA
#define DispatchMessage DispatchMessageA

// Same string (compared without regard to case), same number within the
// process; numbers run from 0xC000 to 0xFFFF.
QEL_EXPORT UINT RegisterWindowMessageA(LPCSTR name);
#define RegisterWindowMessage RegisterWindowMessageA

// Window timers are keyed by window and id; thread timers (null window) get
// an id from the system and usually a TIMERPROC. WM_TIMER is produced when
// the queue holds nothing else and the timer is due; a timer that fell behind
// delivers one message, not one per missed period.
QEL_EXPORT UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc);
QEL_EXPORT BOOL KillTimer(HWND hwnd, UINT_PTR id);

// Waits for any (or all) of the handles, or for input of the `wakeMask`
// kinds that arrived in the calling thread's queue since it last looked
// (WAIT_OBJECT_0 + count). With MWMO_INPUTAVAILABLE any input present
// counts. A wait for all handles returns when all are signalled or input
// arrived.
QEL_EXPORT DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds,
                                           DWORD wakeMask);
QEL_EXPORT DWORD MsgWaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, DWORD milliseconds, DWORD wakeMask,
                                             DWORD flags);

// ---------------------------------------------------------------------------
// Hooks for the layer that draws. Keep calls into it on the window's thread:
// every observer call below happens on the thread that owns the window.

namespace win32 {

class WindowObserver {
 public:
  virtual ~WindowObserver() = default;
  // The handle exists, the class and styles are set; WM_NCCREATE comes next.
  // The CREATESTRUCT holds the position and size given to CreateWindowEx.
  virtual void OnWindowCreating(HWND /*hwnd*/, const CREATESTRUCTA& /*create*/) {}
  // WM_CREATE succeeded. The first show of a WS_VISIBLE window follows, so
  // this is the place to send the window its first WM_SIZE and WM_MOVE.
  virtual void OnWindowCreated(HWND /*hwnd*/) {}
  // WM_NCDESTROY has been handled; the handle and its extension pointer are
  // still readable, the handle becomes invalid when this returns.
  virtual void OnWindowDestroyed(HWND /*hwnd*/) {}
  virtual void OnWindowShown(HWND /*hwnd*/, int /*command*/, bool /*visible*/) {}
  virtual void OnWindowEnabled(HWND /*hwnd*/, bool /*enabled*/) {}
  virtual void OnWindowTextChanged(HWND /*hwnd*/, const char* /*text*/) {}
  virtual void OnWindowParentChanged(HWND /*hwnd*/, HWND /*newParent*/) {}
  // GWL_STYLE or GWL_EXSTYLE changed through SetWindowLong(Ptr).
  virtual void OnWindowStyleChanged(HWND /*hwnd*/, int /*index*/, DWORD /*oldStyle*/, DWORD /*newStyle*/) {}
  // Asked first by DefWindowProc; answer true with *result to handle the
  // message (painting, hit tests, cursors and the like).
  virtual bool DefWindowProcHook(HWND /*hwnd*/, UINT /*message*/, WPARAM /*wParam*/, LPARAM /*lParam*/,
                                 LRESULT* /*result*/) {
    return false;
  }
};

// Installs the process-wide observer (null removes it). Not owned.
QEL_EXPORT void SetWindowObserver(WindowObserver* observer);

// One pointer per window for the drawing layer's own object (a widget).
QEL_EXPORT void* GetWindowExtension(HWND hwnd);
QEL_EXPORT BOOL SetWindowExtension(HWND hwnd, void* extension);

// The text stored with a window, read without a message (FindWindow uses it).
QEL_EXPORT int GetStoredWindowText(HWND hwnd, LPSTR buffer, int bufferSize);

// A file descriptor of the calling thread's queue that is readable while the
// queue holds a posted or sent message, the quit flag or a due timer. Watch
// it (QSocketNotifier, poll) and drain with ProcessPendingMessages. The queue
// keeps the descriptor open until the thread ends; do not close it.
QEL_EXPORT int GetThreadQueueFd();

// Handles every sent message and dispatches every posted message and due
// timer of the calling thread's queue without blocking. `preTranslate`, when
// given, sees each posted message first and returns true to swallow it
// (accelerators, dialog keys). Returns false when WM_QUIT was taken from the
// queue (its code in *exitCode), true otherwise.
typedef bool (*PreTranslateProc)(MSG* msg, void* context);
QEL_EXPORT bool ProcessPendingMessages(int* exitCode, PreTranslateProc preTranslate = nullptr, void* context = nullptr);

// Replaces the blocking step of GetMessage, WaitMessage and a waiting
// SendMessage on the calling thread: the hook is called with the time to
// wait (INFINITE for no limit) and must return when GetThreadQueueFd()
// becomes readable or the time is up, for example by running the drawing
// layer's own event loop meanwhile (with its notifier on the queue descriptor
// disabled, so that the loop of the caller takes the messages). Null restores
// the plain kernel wait. The descriptor reflects all input of the queue: a
// loop that filters (GetMessage for one window) while input for others waits
// finds it readable at once and goes round again until its own input comes.
typedef void (*ThreadWaitHook)(DWORD milliseconds, void* context);
QEL_EXPORT void SetThreadWaitHook(ThreadWaitHook hook, void* context);

}  // namespace win32
