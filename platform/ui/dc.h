// GDI painting on QPainter: device contexts of a window being painted
// (WM_PAINT through CPaintDC) and off-screen memory contexts with a selected
// bitmap; pens, brushes and fonts as selectable objects; fills, lines, text
// and block copies.
#pragma once

#include <string>

#include "ui/gdi.h"
#include "ui/wnd.h"

#ifndef RGB
#define RGB(r, g, b)                                                                             \
  (static_cast<COLORREF>(static_cast<BYTE>(r) | (static_cast<WORD>(static_cast<BYTE>(g)) << 8) | \
                         (static_cast<DWORD>(static_cast<BYTE>(b)) << 16)))
#define GetRValue(c) (static_cast<BYTE>(c))
#define GetGValue(c) (static_cast<BYTE>((c) >> 8))
#define GetBValue(c) (static_cast<BYTE>((c) >> 16))
#endif
#ifndef PS_SOLID
#define PS_SOLID 0
#define PS_DASH 1
#define PS_DOT 2
#define PS_NULL 5
#define TRANSPARENT 1
#define OPAQUE 2
#define SRCCOPY 0x00CC0020
#define DT_LEFT 0x00000000
#define DT_CENTER 0x00000001
#define DT_RIGHT 0x00000002
#define DT_VCENTER 0x00000004
#define DT_BOTTOM 0x00000008
#define DT_WORDBREAK 0x00000010
#define DT_SINGLELINE 0x00000020
#define DT_CALCRECT 0x00000400
#define DT_NOPREFIX 0x00000800
#define DT_END_ELLIPSIS 0x00008000
#define NULLREGION 1
#define SIMPLEREGION 2
#define COMPLEXREGION 3
#define FW_NORMAL 400
#define FW_BOLD 700
#endif

typedef struct tagPAINTSTRUCT {
  HDC hdc;
  BOOL fErase;
  RECT rcPaint;
} PAINTSTRUCT, *LPPAINTSTRUCT;

QEL_EXPORT HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps);
QEL_EXPORT BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* ps);
// A context of the window outside WM_PAINT, to measure text in the font the
// window shows (it starts with that font selected) and read its size; what
// is drawn on it is not shown. Give it back with ReleaseDC.
QEL_EXPORT HDC GetDC(HWND hwnd);
QEL_EXPORT int ReleaseDC(HWND hwnd, HDC dc);
// The width and height of `count` bytes of text in the context's font.
QEL_EXPORT BOOL GetTextExtentPoint32A(HDC dc, LPCSTR text, int count, SIZE* size);
#define GetTextExtentPoint32 GetTextExtentPoint32A
// The system's shared brushes (never deleted).
#ifndef WHITE_BRUSH
#define WHITE_BRUSH 0
#define LTGRAY_BRUSH 1
#define GRAY_BRUSH 2
#define DKGRAY_BRUSH 3
#define BLACK_BRUSH 4
#define NULL_BRUSH 5
#define HOLLOW_BRUSH NULL_BRUSH
#endif
QEL_EXPORT HGDIOBJ GetStockObject(int object);
// A text colour set on a context (the colour the context had before).
QEL_EXPORT COLORREF SetTextColor(HDC dc, COLORREF color);
QEL_EXPORT int SetBkMode(HDC dc, int mode);

class CGdiObject {
 public:
  virtual ~CGdiObject();
  HGDIOBJ m_hObject = nullptr;
  BOOL DeleteObject();
  operator HGDIOBJ() const { return m_hObject; }
};

class CPen : public CGdiObject {
 public:
  CPen() = default;
  CPen(int style, int width, COLORREF color) { CreatePen(style, width, color); }
  BOOL CreatePen(int style, int width, COLORREF color);
};

class CBrush : public CGdiObject {
 public:
  CBrush() = default;
  explicit CBrush(COLORREF color) { CreateSolidBrush(color); }
  BOOL CreateSolidBrush(COLORREF color);
};

class CFont : public CGdiObject {
 public:
  // Size in tenths of a point, as the framework's CreatePointFont takes it.
  // An empty face name (here and below) takes the program's own family.
  BOOL CreatePointFont(int tenthsOfPoint, LPCTSTR face, class CDC* dc = nullptr);
  BOOL CreateFont(int height, int weight, BOOL italic, LPCTSTR face);
};

// A region: an area of the plane for fills and point hit tests.
class CRgn : public CGdiObject {
 public:
  // The ellipse that fits the rectangle (l, t) - (r, b), right and bottom
  // edges excluded.
  BOOL CreateEllipticRgn(int l, int t, int r, int b);
  BOOL CreateRectRgn(int l, int t, int r, int b);
  BOOL PtInRegion(int x, int y) const;
  BOOL PtInRegion(POINT point) const { return PtInRegion(point.x, point.y); }
  // The smallest rectangle holding the region; NULLREGION (1) when empty,
  // else SIMPLEREGION (2) or COMPLEXREGION (3).
  int GetRgnBox(RECT* rect) const;
};

class CBitmap : public CGdiObject {
 public:
  BOOL LoadBitmap(UINT id);
  BOOL CreateCompatibleBitmap(class CDC* dc, int cx, int cy);
  HBITMAP Handle() const;
  SIZE GetSize() const;
};

// Measures of a font (the members the programs read).
struct TEXTMETRIC {
  LONG tmHeight;
  LONG tmAscent;
  LONG tmDescent;
  LONG tmInternalLeading;
  LONG tmExternalLeading;
  LONG tmAveCharWidth;
  LONG tmMaxCharWidth;
};

class CDC {
 public:
  CDC() = default;
  virtual ~CDC();
  CDC(const CDC&) = delete;
  CDC& operator=(const CDC&) = delete;

  HDC m_hDC = nullptr;
  operator HDC() const { return m_hDC; }
  HDC GetSafeHdc() const { return m_hDC; }

  // An off-screen context; a bitmap must be selected before drawing.
  BOOL CreateCompatibleDC(CDC* dc);
  BOOL DeleteDC();

  CGdiObject* SelectObject(CGdiObject* object);  // returns a stand-in for the previous one
  HGDIOBJ SelectObject(HGDIOBJ object);
  COLORREF SetTextColor(COLORREF color);
  COLORREF SetBkColor(COLORREF color);
  int SetBkMode(int mode);

  void FillSolidRect(const RECT* rect, COLORREF color);
  void FillSolidRect(int x, int y, int cx, int cy, COLORREF color);
  BOOL FillRect(const RECT* rect, CBrush* brush);
  BOOL Rectangle(int l, int t, int r, int b);
  BOOL Ellipse(int l, int t, int r, int b);
  // Fills the region with the brush (no outline).
  BOOL FillRgn(CRgn* region, CBrush* brush);
  POINT MoveTo(int x, int y);
  BOOL LineTo(int x, int y);
  BOOL TextOut(int x, int y, LPCTSTR text);
  int DrawText(LPCTSTR text, RECT* rect, UINT format);
  SIZE GetTextExtent(LPCTSTR text) const;
  // The selected font's measures, in device units.
  BOOL GetTextMetrics(TEXTMETRIC* metrics) const;
  BOOL BitBlt(int x, int y, int cx, int cy, CDC* source, int sx, int sy, DWORD rop);
  void Draw3dRect(const RECT* rect, COLORREF topLeft, COLORREF bottomRight);
  int ExcludeClipRect(int l, int t, int r, int b);
  COLORREF GetPixel(int x, int y) const;
  // The part of the surface that drawing can reach, in logical units.
  int GetClipBox(RECT* rect) const;
  // Where logical (0, 0) lands on the device; drawing is shifted by it.
  POINT SetViewportOrg(int x, int y);
  POINT GetViewportOrg() const;
  // LOGPIXELSX/Y, HORZRES, VERTRES (screens: 96 dpi and the bitmap's or
  // window's size; printers: the page's).
  int GetDeviceCaps(int index) const;
  BOOL IsPrinting() const;
  // Takes a context made elsewhere (a printer's); deleted with this object.
  BOOL Attach(HDC dc);
  HDC Detach();

 protected:
  bool m_own = false;
};

// The context of a window inside its WM_PAINT.
class CPaintDC : public CDC {
 public:
  explicit CPaintDC(CWnd* wnd);
  ~CPaintDC() override;
  PAINTSTRUCT m_ps{};

 private:
  HWND m_hWndPaint;
};

// The context of a window outside its WM_PAINT (GetDC, ReleaseDC).
class CClientDC : public CDC {
 public:
  explicit CClientDC(CWnd* wnd);
  ~CClientDC() override;

 private:
  HWND m_hWndClient;
};

class QPainter;

#ifndef LOGPIXELSX
#define HORZRES 8
#define VERTRES 10
#define LOGPIXELSX 88
#define LOGPIXELSY 90
#endif

namespace qelui {
// The picture a window would show now, drawn through its WM_PAINT.
bool RenderWindow(HWND hwnd, const std::string& pngPath);
// The painter behind a device context (null when it has none now).
QPainter* PainterOf(HDC dc);
// A context that draws with `painter` on a printer page of the given
// resolution and size in device pixels. Free it with DeleteDC.
HDC CreatePrinterDC(QPainter* painter, int dpiX, int dpiY, int width, int height);
// A screen context that draws with `painter` (owner-drawn items). Free it
// with DeleteDC.
HDC CreatePainterDC(QPainter* painter);
// Makes a control of the layer (a static, a progress bar) draw through its
// window procedure's WM_PAINT instead of its own picture, for a program
// class that subclassed it to draw it itself.
void PaintThroughWindow(HWND hwnd);
// Makes a window of the layer (a dialog, a static) that its program draws
// hear the mouse in its window procedure as Windows gives it: WM_MOUSEMOVE,
// WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK and the right-button forms,
// with the point in its client area and the MK_ keys in wParam. Presses on
// a child that does not take them (a label) reach it too. The window's own
// handling of the mouse goes on as before.
void MouseThroughWindow(HWND hwnd);
// Before a control of the layer paints, its parent is asked for its
// colours with `msg` (WM_CTLCOLORSTATIC): wParam a context, lParam the
// control. An answer of a brush paints the control's background with it
// (not with NULL_BRUSH or when the context's background mode is
// TRANSPARENT) and the text in the context's text colour if one was set;
// no answer (0) leaves the control's own colours.
void AskParentForColors(QWidget* control, HWND hwnd, UINT msg);
}  // namespace qelui
