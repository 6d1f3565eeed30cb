// Images behind GDI handles: bitmaps and icons loaded from the resource
// module or the system's stock set, held as Qt pixmaps and icons.
#pragma once

#include <cstddef>

#include "win32/types.h"

class QCursor;
class QColor;
class QIcon;
class QPixmap;

#ifndef IMAGE_BITMAP
#define IMAGE_BITMAP 0
#define IMAGE_ICON 1
#endif

// Stock icon ids (LoadIcon with no module).
#define IDI_APPLICATION 32512
#define IDI_ERROR 32513
#define IDI_QUESTION 32514
#define IDI_WARNING 32515
#define IDI_INFORMATION 32516
#define IDI_HAND IDI_ERROR
#define IDI_EXCLAMATION IDI_WARNING
#define IDI_ASTERISK IDI_INFORMATION

// System colours (GetSysColor), taken from the application's palette.
#ifndef COLOR_BTNFACE
#define COLOR_SCROLLBAR 0
#define COLOR_BACKGROUND 1
#define COLOR_ACTIVECAPTION 2
#define COLOR_INACTIVECAPTION 3
#define COLOR_MENU 4
#define COLOR_WINDOW 5
#define COLOR_WINDOWFRAME 6
#define COLOR_MENUTEXT 7
#define COLOR_WINDOWTEXT 8
#define COLOR_CAPTIONTEXT 9
#define COLOR_ACTIVEBORDER 10
#define COLOR_INACTIVEBORDER 11
#define COLOR_APPWORKSPACE 12
#define COLOR_HIGHLIGHT 13
#define COLOR_HIGHLIGHTTEXT 14
#define COLOR_BTNFACE 15
#define COLOR_BTNSHADOW 16
#define COLOR_GRAYTEXT 17
#define COLOR_BTNTEXT 18
#define COLOR_INACTIVECAPTIONTEXT 19
#define COLOR_BTNHIGHLIGHT 20
#define COLOR_3DDKSHADOW 21
#define COLOR_3DLIGHT 22
#define COLOR_INFOTEXT 23
#define COLOR_INFOBK 24
#define COLOR_3DFACE COLOR_BTNFACE
#define COLOR_3DSHADOW COLOR_BTNSHADOW
#define COLOR_3DHIGHLIGHT COLOR_BTNHIGHLIGHT
#endif
DWORD GetSysColor(int index);

namespace qelui {

// The colour of a COLORREF (0x00BBGGRR).
QColor ColorOf(COLORREF color);

// A bitmap of the current resource module; pixels of the mask colour
// 0xFF00FF (magenta) become transparent. Null when there is none.
HBITMAP LoadBitmapResource(int id);
HBITMAP BitmapFromPixmap(const QPixmap& pixmap);
// The pixmap behind a handle (a null pixmap for an unknown handle).
QPixmap PixmapOf(HBITMAP bitmap);
bool DeleteBitmap(HBITMAP bitmap);
// The pixmap itself, for drawing into it; stays valid until the bitmap is
// deleted.
QPixmap* PixmapStorage(HBITMAP bitmap);

// A stock icon: the same shared handle for every call with that id.
HICON LoadStockIcon(int id);
HICON LoadIconResource(int id);
// An icon of a picture (one handle per call, kept for the program run).
HICON IconFromPixmap(const QPixmap& pixmap);
QIcon IconOf(HICON icon);

// A cursor of the current resource module (a ".cur" file named by a CURSOR
// statement, with its hot spot): one shared handle per module and id, as
// the system shares loaded cursors. Null when there is none.
HCURSOR LoadCursorResource(int id);
// The cursor behind a handle (the arrow for an unknown handle).
QCursor CursorOf(HCURSOR cursor);
// The system's own cursors (LoadCursor with no module): one shared handle
// per id; null for an id it does not know.
#ifndef IDC_ARROW
#define IDC_ARROW 32512
#define IDC_IBEAM 32513
#define IDC_WAIT 32514
#define IDC_CROSS 32515
#define IDC_SIZENWSE 32642
#define IDC_SIZENESW 32643
#define IDC_SIZEWE 32644
#define IDC_SIZENS 32645
#define IDC_SIZEALL 32646
#define IDC_NO 32648
#endif
HCURSOR LoadStockCursor(int id);
// Shows `cursor` while the mouse is over the window; null gives the
// window back its default cursor.
void SetWindowCursor(HWND hwnd, HCURSOR cursor);

// Bitmaps and icons alive in the process (what a leak makes grow).
size_t GdiObjectCount();

}  // namespace qelui
