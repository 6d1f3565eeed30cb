// Entry points for programs written with window and dialog procedures
// rather than the framework's classes: modal dialogs run by a dialog
// procedure, the menu bar of a top-level window, and the icon in the
// desktop's notification area.
#pragma once

#include <string>
#include <vector>

#include "ui/wnd.h"

typedef INT_PTR (*DLGPROC)(HWND dialog, UINT msg, WPARAM wp, LPARAM lp);

// Runs the dialog template `templateId` of the current resource module
// modally. The procedure hears WM_INITDIALOG (lParam = `param`) and every
// later message; a message it answers with FALSE gets the dialog's default
// behaviour (Enter and Esc click IDOK and IDCANCEL, which end the dialog
// when the procedure leaves them). Returns the value given to EndDialog, -1
// when the template is missing.
INT_PTR DialogBoxParamA(HINSTANCE instance, LPCSTR templateId, HWND parent, DLGPROC proc, LPARAM param);
#define DialogBoxParam DialogBoxParamA
BOOL EndDialog(HWND dialog, INT_PTR result);

// A top-level window of a program's own class whose class names a menu
// (lpszMenuName, a resource number) shows it as its menu bar; SetMenu
// replaces it. Opening a pop-up first sends WM_INITMENUPOPUP to the window.
BOOL SetMenu(HWND hwnd, HMENU menu);
HMENU GetMenu(HWND hwnd);
BOOL DrawMenuBar(HWND hwnd);
// The rectangle, in screen co-ordinates, of the menu bar's entry at
// position `item` as the bar lays it out (also an entry the bar is too
// narrow to show). FALSE when the window has no menu bar or no such entry.
BOOL GetMenuItemRect(HWND hwnd, HMENU menu, UINT item, RECT* rect);
// The menu bar of a window (object OBJID_MENU): with `item` 0 the bar's
// rectangle, else the rectangle of the entry at position item - 1, both in
// screen co-ordinates, and the bar's menu. FALSE when the window has no menu
// bar, for another object or for no such entry.
#ifndef OBJID_MENU
#define OBJID_MENU (static_cast<LONG>(0xFFFFFFFD))
#endif
struct MENUBARINFO {
  DWORD cbSize;
  RECT rcBar;
  HMENU hMenu;
  HWND hwndMenu;
  BOOL fBarFocused : 1;
  BOOL fFocused : 1;
  BOOL fUnused : 30;
};
BOOL GetMenuBarInfo(HWND hwnd, LONG object, LONG item, MENUBARINFO* info);

// The notification-area icon.
#define NIM_ADD 0x0
#define NIM_MODIFY 0x1
#define NIM_DELETE 0x2
#define NIF_MESSAGE 0x1
#define NIF_ICON 0x2
#define NIF_TIP 0x4
#define NIF_INFO 0x10
#define NIIF_NONE 0x0
#define NIIF_INFO 0x1
#define NIIF_WARNING 0x2
#define NIIF_ERROR 0x3

typedef struct _NOTIFYICONDATAA {
  DWORD cbSize;
  HWND hWnd;
  UINT uID;
  UINT uFlags;
  UINT uCallbackMessage;
  HICON hIcon;
  CHAR szTip[128];
  DWORD dwState;
  DWORD dwStateMask;
  CHAR szInfo[256];
  UINT uTimeout;
  CHAR szInfoTitle[64];
  DWORD dwInfoFlags;
} NOTIFYICONDATAA, NOTIFYICONDATA;

// Adds, changes or removes the icon (owner window + id). The desktop's tray
// shows it when one is available; without one (offscreen), the icon, its
// tip and its balloon are kept for the program and its tests alike. A click
// on the shown icon reaches the owner as its callback message with the id in
// wParam and the mouse message in lParam.
BOOL Shell_NotifyIconA(DWORD message, NOTIFYICONDATAA* data);
// Raises the top-level window and makes it the active one.
BOOL SetForegroundWindow(HWND window);
#define Shell_NotifyIcon Shell_NotifyIconA

namespace qelui {

struct TrayIconState {
  HWND owner = nullptr;
  UINT id = 0;
  UINT callback = 0;
  bool hasIcon = false;
  std::string tip;
  std::string balloonTitle, balloonText;  // empty text: no balloon
  DWORD balloonIcon = 0;
};
// The icons present now.
std::vector<TrayIconState> TrayIcons();
// What a click on the icon does (a left press, or with `context` the right
// button's release): the owner hears its callback message. False when no
// such icon is present.
bool ClickTrayIcon(HWND owner, UINT id, bool context);

// Opens the pop-ups of a plain window's menu bar as a user would and
// triggers the command when it is enabled.
void ChooseMenuCommand(HWND window, UINT id);

}  // namespace qelui
