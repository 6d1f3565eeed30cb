// Mouse capture: while a window holds the capture, every mouse event of the
// program goes to it, as WM_MOUSEMOVE and the button messages with
// co-ordinates relative to its client area. Taking the capture from another
// window, or releasing it, sends that window WM_CAPTURECHANGED. A destroyed
// window loses the capture.
//
// ClipCursor is accepted and has no effect: the pointer is not confined.
#pragma once

#include "ui/uitypes.h"

HWND SetCapture(HWND hwnd);  // returns the window that had it
BOOL ReleaseCapture();
HWND GetCapture();
// Where the mouse pointer is, in screen co-ordinates.
BOOL GetCursorPos(POINT* point);
BOOL ClipCursor(const RECT* rect);
BOOL GetClipCursor(RECT* rect);
