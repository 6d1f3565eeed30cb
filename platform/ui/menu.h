// Menus and accelerator tables: loaded by number from the resource module,
// changed by command or position, tracked as pop-ups at a point; key
// presses reach PreTranslateMessage of the window and its parents, where an
// accelerator table turns them into WM_COMMAND.
#pragma once

#include <functional>
#include <string>

#include "ui/wnd.h"

#ifndef MF_STRING
#define MF_INSERT 0x00000000
#define MF_BYCOMMAND 0x00000000
#define MF_BYPOSITION 0x00000400
#define MF_STRING 0x00000000
#define MF_ENABLED 0x00000000
#define MF_GRAYED 0x00000001
#define MF_DISABLED 0x00000002
#define MF_UNCHECKED 0x00000000
#define MF_CHECKED 0x00000008
#define MF_POPUP 0x00000010
#define MF_SEPARATOR 0x00000800
#define TPM_LEFTALIGN 0x0000
#define TPM_RIGHTBUTTON 0x0002
#define TPM_NONOTIFY 0x0080
#define TPM_RETURNCMD 0x0100
#endif

QEL_EXPORT HMENU CreateMenu();
QEL_EXPORT HMENU CreatePopupMenu();
QEL_EXPORT BOOL DestroyMenu(HMENU menu);
QEL_EXPORT BOOL AppendMenuA(HMENU menu, UINT flags, UINT_PTR idOrPopup, LPCSTR text);
QEL_EXPORT BOOL InsertMenuA(HMENU menu, UINT position, UINT flags, UINT_PTR idOrPopup, LPCSTR text);
// Gives the item (by command or position) a new command, text and state.
QEL_EXPORT BOOL ModifyMenuA(HMENU menu, UINT position, UINT flags, UINT_PTR newId, LPCSTR text);
QEL_EXPORT BOOL DeleteMenu(HMENU menu, UINT position, UINT flags);
QEL_EXPORT BOOL RemoveMenu(HMENU menu, UINT position, UINT flags);
QEL_EXPORT int GetMenuItemCount(HMENU menu);
QEL_EXPORT UINT GetMenuItemID(HMENU menu, int position);
QEL_EXPORT HMENU GetSubMenu(HMENU menu, int position);
QEL_EXPORT UINT GetMenuState(HMENU menu, UINT item, UINT flags);
QEL_EXPORT UINT EnableMenuItem(HMENU menu, UINT item, UINT enable);
QEL_EXPORT DWORD CheckMenuItem(HMENU menu, UINT item, UINT check);
QEL_EXPORT int GetMenuStringA(HMENU menu, UINT item, LPSTR buffer, int size, UINT flags);
QEL_EXPORT BOOL IsMenu(HMENU menu);
// Shows the pop-up at a screen point. With TPM_RETURNCMD the chosen
// command is returned; otherwise it is sent to the owner as WM_COMMAND.
QEL_EXPORT BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int reserved, HWND owner, const RECT* rect);
#define AppendMenu AppendMenuA
#define InsertMenu InsertMenuA
#define ModifyMenu ModifyMenuA
#define GetMenuString GetMenuStringA

QEL_EXPORT HACCEL LoadAcceleratorsFromModule(int id);
// Turns a key-down message that matches an entry of the table into
// WM_COMMAND (low word the command, high word 1) sent to the window.
QEL_EXPORT int TranslateAcceleratorA(HWND hwnd, HACCEL table, MSG* msg);
#define TranslateAccelerator TranslateAcceleratorA

class QPixmap;

namespace qelui {
HMENU LoadMenuResource(int id);
// Puts an image beside every item of the command in the menu and its
// pop-ups; returns how many items took it.
int SetMenuItemImage(HMENU menu, UINT id, const QPixmap& image);
// The image of the item at a position (null when it has none).
QPixmap MenuItemImage(HMENU menu, int position);
// Tests choose a pop-up's command here instead of a user: the hook gets the
// menu and returns the command id (0 for none).
using MenuTrackHook = std::function<UINT(HMENU menu)>;
MenuTrackHook SetMenuTrackHook(MenuTrackHook hook);
// The virtual-key code of a Qt key, 0 when there is none.
UINT VirtualKeyOf(int qtKey);
// The Qt key of a virtual-key code, 0 when there is none.
int KeyOfVirtualKey(UINT vk);
// The first look at a key press in one of the program's windows, as a
// program's own message loop has it (TranslateAccelerator before
// dispatching): true takes the press. Called on the UI thread before the
// application's and windows' PreTranslateMessage, with the focused window
// in msg->hwnd and the held modifiers as CurrentKeyModifiers reports them.
// One hook per program; an empty one removes it.
using MessageLoopKeyHook = std::function<bool(MSG* msg)>;
void SetMessageLoopKeyHook(MessageLoopKeyHook hook);
// Modifier keys (shift, control, alt) held during the key message being
// handled; TranslateAccelerator compares them with the table.
void CurrentKeyModifiers(bool* shift, bool* control, bool* alt);
}  // namespace qelui

class CMenu {
 public:
  CMenu() = default;
  ~CMenu();
  CMenu(const CMenu&) = delete;
  CMenu& operator=(const CMenu&) = delete;

  HMENU m_hMenu = nullptr;
  operator HMENU() const { return m_hMenu; }
  HMENU GetSafeHmenu() const { return m_hMenu; }
  static CMenu* FromHandle(HMENU menu);

  BOOL LoadMenu(UINT id);
  BOOL CreateMenu();
  BOOL CreatePopupMenu();
  BOOL DestroyMenu();
  BOOL Attach(HMENU menu);
  HMENU Detach();

  BOOL AppendMenu(UINT flags, UINT_PTR id = 0, LPCTSTR text = nullptr) {
    return ::AppendMenuA(m_hMenu, flags, id, text);
  }
  BOOL DeleteMenu(UINT position, UINT flags) { return ::DeleteMenu(m_hMenu, position, flags); }
  BOOL RemoveMenu(UINT position, UINT flags) { return ::RemoveMenu(m_hMenu, position, flags); }
  UINT EnableMenuItem(UINT item, UINT enable) { return ::EnableMenuItem(m_hMenu, item, enable); }
  UINT CheckMenuItem(UINT item, UINT check) { return static_cast<UINT>(::CheckMenuItem(m_hMenu, item, check)); }
  UINT GetMenuState(UINT item, UINT flags) const { return ::GetMenuState(m_hMenu, item, flags); }
  int GetMenuItemCount() const { return ::GetMenuItemCount(m_hMenu); }
  UINT GetMenuItemID(int position) const { return ::GetMenuItemID(m_hMenu, position); }
  CMenu* GetSubMenu(int position) const;
  BOOL TrackPopupMenu(UINT flags, int x, int y, CWnd* owner, const RECT* rect = nullptr) {
    return ::TrackPopupMenu(m_hMenu, flags, x, y, 0, owner ? owner->m_hWnd : nullptr, rect);
  }

 private:
  bool m_temporary = false;
};
