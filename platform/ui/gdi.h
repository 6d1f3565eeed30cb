// Images behind GDI handles: bitmaps and icons loaded from the resource
// module or the system's stock set, held as Qt pixmaps and icons.
#pragma once

#include <cstddef>

#include "win32/types.h"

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

namespace qelui {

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
QIcon IconOf(HICON icon);

// Bitmaps and icons alive in the process (what a leak makes grow).
size_t GdiObjectCount();

}  // namespace qelui
