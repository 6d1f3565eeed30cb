// Image lists: rows of equally sized images held as Qt pixmaps, with the
// ImageList_* calls and the framework's CImageList. Images added with a mask
// colour get that colour as transparency. A drag image is one image that
// follows the mouse while a drag runs; here its position is kept so that a
// caller can ask where it is shown.
#pragma once

#include "ui/gdi.h"
#include "ui/uitypes.h"

class QPixmap;
class CDC;
class CBitmap;
class CWnd;

struct _IMAGELIST;
typedef struct _IMAGELIST* HIMAGELIST;

#ifndef ILC_MASK
#define ILC_MASK 0x0001
#define ILC_COLOR 0x0000
#define ILC_COLORDDB 0x00FE
#define ILC_COLOR4 0x0004
#define ILC_COLOR8 0x0008
#define ILC_COLOR16 0x0010
#define ILC_COLOR24 0x0018
#define ILC_COLOR32 0x0020
#endif
#ifndef ILD_NORMAL
#define ILD_NORMAL 0x0000
#define ILD_TRANSPARENT 0x0001
#endif
#ifndef CLR_NONE
#define CLR_NONE 0xFFFFFFFFu
#define CLR_DEFAULT 0xFF000000u
#endif

HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int initial, int grow);
BOOL ImageList_Destroy(HIMAGELIST list);
int ImageList_GetImageCount(HIMAGELIST list);
BOOL ImageList_GetIconSize(HIMAGELIST list, int* cx, int* cy);
// Adds the images of a bitmap (cut into pieces of the list's width); with a
// mask colour those pixels become transparent. Index of the first, or -1.
int ImageList_Add(HIMAGELIST list, HBITMAP image, HBITMAP mask);
int ImageList_AddMasked(HIMAGELIST list, HBITMAP image, COLORREF maskColour);
int ImageList_ReplaceIcon(HIMAGELIST list, int index, HICON icon);
#define ImageList_AddIcon(list, icon) ImageList_ReplaceIcon(list, -1, icon)
BOOL ImageList_Remove(HIMAGELIST list, int index);  // -1 removes all
BOOL ImageList_Draw(HIMAGELIST list, int index, HDC dc, int x, int y, UINT style);
// Drag images: one drag at a time in the process.
BOOL ImageList_BeginDrag(HIMAGELIST list, int index, int hotX, int hotY);
BOOL ImageList_DragEnter(HWND lock, int x, int y);
BOOL ImageList_DragMove(int x, int y);
BOOL ImageList_DragLeave(HWND lock);
BOOL ImageList_DragShowNolock(BOOL show);
void ImageList_EndDrag();

namespace qelui {
// The pixmap of one image (null for a bad index or list).
QPixmap ImageOf(HIMAGELIST list, int index);
// Adds a pixmap as one image; index or -1.
int AddImage(HIMAGELIST list, const QPixmap& pixmap);
// The state of the running drag, for tests and for drawing.
struct DragState {
  bool active = false;
  bool shown = false;
  HWND lock = nullptr;
  HIMAGELIST list = nullptr;
  int index = -1;
  POINT hotSpot{0, 0};
  POINT position{0, 0};
};
DragState CurrentDrag();
}  // namespace qelui

class CImageList {
 public:
  CImageList() = default;
  ~CImageList() { DeleteImageList(); }
  CImageList(const CImageList&) = delete;
  CImageList& operator=(const CImageList&) = delete;

  HIMAGELIST m_hImageList = nullptr;
  operator HIMAGELIST() const { return m_hImageList; }
  HIMAGELIST GetSafeHandle() const { return m_hImageList; }

  BOOL Create(int cx, int cy, UINT flags, int initial, int grow);
  // Loads bitmap resource `bitmapId` and cuts it into images `cx` wide, with
  // `mask` as transparent colour.
  BOOL Create(UINT bitmapId, int cx, int grow, COLORREF mask);
  BOOL DeleteImageList();
  BOOL Attach(HIMAGELIST list);
  HIMAGELIST Detach();
  int GetImageCount() const { return ImageList_GetImageCount(m_hImageList); }
  int Add(CBitmap* bitmap, COLORREF mask);
  int Add(CBitmap* bitmap, CBitmap* mask);
  int Add(HICON icon) { return ImageList_ReplaceIcon(m_hImageList, -1, icon); }
  BOOL Remove(int index) { return ImageList_Remove(m_hImageList, index); }
  BOOL Draw(CDC* dc, int index, POINT pt, UINT style);
  BOOL BeginDrag(int index, POINT hotSpot) { return ImageList_BeginDrag(m_hImageList, index, hotSpot.x, hotSpot.y); }
  static BOOL DragEnter(CWnd* lock, POINT pt);
  static BOOL DragMove(POINT pt) { return ImageList_DragMove(pt.x, pt.y); }
  static BOOL DragLeave(CWnd* lock);
  static void EndDrag() { ImageList_EndDrag(); }
  static BOOL DragShowNolock(BOOL show) { return ImageList_DragShowNolock(show); }
};
