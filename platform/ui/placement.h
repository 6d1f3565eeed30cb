// Where windows stand: a window's placement as Windows keeps it (the
// rectangle it has when restored and how it shows), the screens' work areas
// and sizes, the height of a title bar, and a frame's multiple-document
// windows arranged in a cascade.
//
// Co-ordinates are the screen's logical pixels (those the program draws in,
// whatever scale the display uses). A top-level window is placed by the
// corner of its frame (the window manager draws the frame; the size is that
// of the window within it). A window inside a multiple-document frame (a
// CMDIChildWnd) is placed by its own frame within the frame's client window,
// in that window's co-ordinates, as Windows places MDI children.
#pragma once

#include "ui/wnd.h"

#ifndef SPI_GETWORKAREA
#define SPI_GETWORKAREA 0x0030
#endif
#ifndef SM_CXSCREEN
#define SM_CXSCREEN 0
#define SM_CYSCREEN 1
#define SM_CXVSCROLL 2
#define SM_CYHSCROLL 3
#define SM_CYCAPTION 4
#endif
#ifndef MONITOR_DEFAULTTONULL
#define MONITOR_DEFAULTTONULL 0
#define MONITOR_DEFAULTTOPRIMARY 1
#define MONITOR_DEFAULTTONEAREST 2
#define MONITORINFOF_PRIMARY 1
#endif

struct WINDOWPLACEMENT {
  UINT length;
  UINT flags;
  UINT showCmd;  // SW_SHOWNORMAL, SW_SHOWMINIMIZED or SW_SHOWMAXIMIZED
  POINT ptMinPosition;
  POINT ptMaxPosition;
  RECT rcNormalPosition;
};

typedef struct HMONITOR__* HMONITOR;
struct MONITORINFO {
  DWORD cbSize;
  RECT rcMonitor;
  RECT rcWork;
  DWORD dwFlags;
};

// How the window shows and its rectangle when restored (while minimised or
// maximised: the one it goes back to; for a window inside a frame, which
// keeps no such rectangle, its present one). The positions of the
// minimised and maximised window are -1.
BOOL GetWindowPlacement(HWND hwnd, WINDOWPLACEMENT* placement);
// Gives the window its restored rectangle and shows it as showCmd says
// (SW_SHOWMAXIMIZED, SW_SHOWMINIMIZED, SW_HIDE; any other shows it
// restored).
BOOL SetWindowPlacement(HWND hwnd, const WINDOWPLACEMENT* placement);
// SPI_GETWORKAREA: the primary screen's work area (what panels and docks
// leave free) into the RECT at `out`. Other actions answer FALSE.
BOOL SystemParametersInfoA(UINT action, UINT param, void* out, UINT winIni);
#define SystemParametersInfo SystemParametersInfoA
// SM_CXSCREEN, SM_CYSCREEN: the primary screen's size; SM_CYCAPTION: the
// height of a window's title bar; SM_CXVSCROLL, SM_CYHSCROLL: the width of a
// vertical and the height of a horizontal scroll bar. 0 for others.
int GetSystemMetrics(int index);
// The screen that shows most of the window (flags: what to answer when
// none does), and that screen's rectangle and work area.
HMONITOR MonitorFromWindow(HWND hwnd, DWORD flags);
BOOL GetMonitorInfoA(HMONITOR monitor, MONITORINFO* info);
#define GetMonitorInfo GetMonitorInfoA
// Raises the window over its siblings (a window inside a frame over the
// frame's other windows).
BOOL BringWindowToTop(HWND hwnd);

namespace qelui {
// The client rectangle of the client window of a multiple-document frame
// (GetClientRect of the MDI client): where its children lie.
BOOL GetMDIClientRect(HWND frame, RECT* rect);
}  // namespace qelui
