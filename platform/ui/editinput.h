// Input of an edit as window messages. A program that subclasses an edit to
// check what is typed (a masked field, a letter list) asks for it here: the
// edit's key presses then reach its window procedure as WM_KEYDOWN followed,
// for keys that make a character, by WM_CHAR; mouse presses as
// WM_LBUTTONDOWN (WM_RBUTTONDOWN) and focus as WM_SETFOCUS. The edit
// class's default handling of each of these messages does what the user's
// action would have done, so a window procedure that passes a message on
// keeps the plain behaviour and one that keeps it back refuses it. The
// clipboard keys arrive as WM_CUT, WM_COPY and WM_PASTE.
#pragma once

#include "ui/wnd.h"

class QKeyEvent;

namespace qelui {

// Routes the edit's input through its window procedure (once per window).
// Any other window (a static that acts on clicks) may ask for the same; its
// class then gives the presses no default handling.
void RouteEditInput(HWND edit);
// TRUE while the layer hands an input event back to the widget as the
// default handling of its message (other filters let it pass then).
bool ReplayingInput();
// The character a key press makes (its WM_CHAR), 0 for none.
unsigned KeyCharOf(const QKeyEvent* key);
// Default handling of the routed messages for the edit class.
LRESULT DefaultEditInput(HWND edit, UINT msg, WPARAM wp, LPARAM lp);

}  // namespace qelui

#ifndef VK_LBUTTON
#define VK_LBUTTON 0x01
#endif
// The state of a modifier key (VK_SHIFT, VK_CONTROL, VK_MENU) while a key or
// mouse message is handled: bit 15 set when it is held.
SHORT GetKeyState(int virtualKey);
