/*
 * Keeps Qt pixmaps, icons and cursors in handle tables, so that callers can hold them as HBITMAP,
 * HICON and HCURSOR values, and translates colours between COLORREF and Qt. A loader finds the
 * file through the current module's resource script, decodes it, stores the Qt object under a
 * fresh number and returns that number as the handle; the lookup functions turn the handle back
 * into the Qt object. The tables and the handle counter share one lock, which is not recursive, so
 * code holding it must not call another function here that takes it.
 */
#include "ui/gdi.h"

#include <QApplication>
#include <QBitmap>
#include <QCursor>
#include <QFile>
#include <QWidget>
#include <QIcon>
#include <QImage>
#include <QPalette>
#include <QPixmap>
#include <QStyle>
#include <map>
#include <mutex>

#include "ui/rcscript.h"
#include "ui/wnd.h"

namespace qelui {
namespace {
std::mutex g_lock;
std::map<uintptr_t, QPixmap> g_bitmaps;
std::map<uintptr_t, QIcon> g_icons;
// Bitmaps, icons and cursors all draw from this counter, so a number is used in one table only:
// after 0x20010 comes 0x20014, whichever kind asks. It starts above zero, which leaves null free
// to mean failure.
uintptr_t g_next = 0x20010;

// Turns magenta (FF00FF) pixels fully transparent. The conversion to ARGB32 comes first because
// the loop treats each pixel as a QRgb and needs an alpha channel to clear. The pixel's own alpha
// is left out of the comparison. An unreadable file gives a null pixmap, which the callers turn
// into a null handle.
QPixmap Masked(const QString& path) {
  QImage img(path);
  if (img.isNull()) return QPixmap();
  img = img.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < img.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
    for (int x = 0; x < img.width(); ++x)
      if ((line[x] & 0xFFFFFF) == 0xFF00FF) line[x] = 0;
  }
  return QPixmap::fromImage(img);
}
}  // namespace

HBITMAP BitmapFromPixmap(const QPixmap& pixmap) {
  if (pixmap.isNull()) return nullptr;
  std::lock_guard<std::mutex> lock(g_lock);
  uintptr_t h = g_next;
  g_next += 4;
  g_bitmaps[h] = pixmap;
  return reinterpret_cast<HBITMAP>(h);
}

// Every call reads the file again and makes a new handle, which stays in the table until
// DeleteBitmap removes it.
HBITMAP LoadBitmapResource(int id) {
  EnsureApp();
  const RcScript* s = RcModule(RcCurrentModule());
  if (!s) return nullptr;
  std::string path = s->BitmapPath(id);
  return path.empty() ? nullptr : BitmapFromPixmap(Masked(QString::fromStdString(path)));
}

QPixmap PixmapOf(HBITMAP bitmap) {
  std::lock_guard<std::mutex> lock(g_lock);
  auto it = g_bitmaps.find(reinterpret_cast<uintptr_t>(bitmap));
  return it == g_bitmaps.end() ? QPixmap() : it->second;
}

// Gives access to the stored pixmap itself, where PixmapOf returns a copy. A std::map keeps its
// entries in place when others are added or removed, so the pointer holds until this bitmap is
// deleted. The lock covers only the lookup, not later use of the pointer.
QPixmap* PixmapStorage(HBITMAP bitmap) {
  std::lock_guard<std::mutex> lock(g_lock);
  auto it = g_bitmaps.find(reinterpret_cast<uintptr_t>(bitmap));
  return it == g_bitmaps.end() ? nullptr : &it->second;
}

// False for null, an unknown handle or one already deleted.
bool DeleteBitmap(HBITMAP bitmap) {
  std::lock_guard<std::mutex> lock(g_lock);
  return g_bitmaps.erase(reinterpret_cast<uintptr_t>(bitmap)) > 0;
}

static HICON Register(const QIcon& icon) {
  if (icon.isNull()) return nullptr;
  std::lock_guard<std::mutex> lock(g_lock);
  uintptr_t h = g_next;
  g_next += 4;
  g_icons[h] = icon;
  return reinterpret_cast<HICON>(h);
}

HICON LoadStockIcon(int id) {
  EnsureApp();
  QStyle::StandardPixmap sp;
  switch (id) {
    case IDI_ERROR: sp = QStyle::SP_MessageBoxCritical; break;
    case IDI_QUESTION: sp = QStyle::SP_MessageBoxQuestion; break;
    case IDI_WARNING: sp = QStyle::SP_MessageBoxWarning; break;
    case IDI_INFORMATION: sp = QStyle::SP_MessageBoxInformation; break;
    case IDI_APPLICATION: sp = QStyle::SP_DesktopIcon; break;
    default: return nullptr;
  }
  // Stock icons are shared, as the system's are: one handle per id for the
  // life of the process, so that showing one again costs nothing.
  static std::map<int, HICON> stock;
  // A lock of its own, because Register takes g_lock while this one is held.
  static std::mutex stockLock;
  std::lock_guard<std::mutex> lock(stockLock);
  HICON& slot = stock[id];
  if (!slot) slot = Register(QApplication::style()->standardIcon(sp));
  return slot;
}

namespace {
std::map<uintptr_t, QCursor> g_cursors;

// Little-endian read: bytes 34 12 give 0x1234. The casts to uint8_t stop a byte of 0x80 or more
// from being sign-extended into the upper half. The caller checks that both bytes exist.
uint16_t Word(const QByteArray& b, int at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | (static_cast<uint8_t>(b[at + 1]) << 8));
}
uint32_t Dword(const QByteArray& b, int at) { return Word(b, at) | (static_cast<uint32_t>(Word(b, at + 2)) << 16); }

// The first image of a cursor file: the directory entry gives the hot spot;
// a 32-bit image is read directly (its alpha, or the AND mask when the
// alpha is empty), other depths through Qt's reader.
QCursor ReadCursorFile(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return QCursor();
  const QByteArray b = f.readAll();
  // 22 bytes are the 6-byte file header plus one 16-byte directory entry; type 2 marks a cursor
  // file, as opposed to an icon.
  if (b.size() < 22 || Word(b, 0) != 0 || Word(b, 2) != 2 || Word(b, 4) == 0) return QCursor();
  const int hotX = Word(b, 10), hotY = Word(b, 12);
  const uint32_t size = Dword(b, 14), offset = Dword(b, 18);
  // The offset is tested first so that the subtraction cannot wrap around. At least 40 bytes, a
  // full bitmap info header, must be there before its fields are read below.
  if (offset >= static_cast<uint32_t>(b.size()) || size > static_cast<uint32_t>(b.size()) - offset || size < 40)
    return QCursor();
  QImage img;
  const int hdr = static_cast<int>(offset);
  const int32_t w = static_cast<int32_t>(Dword(b, hdr + 4)), h2 = static_cast<int32_t>(Dword(b, hdr + 8));
  const int bits = Word(b, hdr + 14);
  // The header's height counts the colour rows and the mask rows together, so a 32-pixel cursor
  // says 64.
  const int h = h2 / 2;
  if (bits == 32 && w > 0 && w <= 256 && h > 0 && h <= 256) {
    // Mask rows hold one bit per pixel, padded to 4 bytes: a width of 32 takes 4 bytes, a width of
    // 48 takes 8.
    const int xorBytes = w * h * 4, maskStride = ((w + 31) / 32) * 4;
    const int pixels = hdr + static_cast<int>(Dword(b, hdr));
    if (pixels + xorBytes + maskStride * h <= hdr + static_cast<int>(size)) {
      img = QImage(w, h, QImage::Format_ARGB32);
      bool anyAlpha = false;
      for (int i = 0; i < w * h; ++i) anyAlpha |= static_cast<uint8_t>(b[pixels + i * 4 + 3]) != 0;
      for (int y = 0; y < h; ++y) {
        // Rows are stored bottom-up: with 32 rows, y = 0 reads stored row 31.
        const int row = pixels + (h - 1 - y) * w * 4;
        const int mrow = pixels + xorBytes + (h - 1 - y) * maskStride;
        for (int x = 0; x < w; ++x) {
          const auto* p = reinterpret_cast<const uint8_t*>(b.constData() + row + x * 4);
          // The leftmost pixel is the highest bit: x = 10 is bit 5 of byte 1. A set bit means
          // transparent.
          const bool masked = (static_cast<uint8_t>(b[mrow + x / 8]) >> (7 - x % 8)) & 1;
          const int alpha = anyAlpha ? p[3] : (masked ? 0 : 255);
          img.setPixel(x, y, qRgba(p[2], p[1], p[0], alpha));
        }
      }
    }
  }
  if (img.isNull()) img = QImage::fromData(b, "CUR");
  if (img.isNull()) return QCursor();
  return QCursor(QPixmap::fromImage(img), hotX, hotY);
}
}  // namespace

HCURSOR LoadCursorResource(int id) {
  EnsureApp();
  HINSTANCE module = RcCurrentModule();
  const RcScript* s = RcModule(module);
  if (!s) return nullptr;
  const std::string path = s->CursorPath(id);
  if (path.empty()) return nullptr;
  static std::map<std::pair<HINSTANCE, int>, HCURSOR> loaded;
  std::lock_guard<std::mutex> lock(g_lock);
  // Keyed by module as well, since two modules may use the same id for different cursors. A failed
  // read leaves the slot null, so the next call tries the file again.
  HCURSOR& slot = loaded[{module, id}];
  if (!slot) {
    QCursor c = ReadCursorFile(QString::fromStdString(path));
    if (c.pixmap().isNull()) return nullptr;
    uintptr_t h = g_next;
    g_next += 4;
    g_cursors[h] = c;
    slot = reinterpret_cast<HCURSOR>(h);
  }
  return slot;
}

HCURSOR LoadStockCursor(int id) {
  Qt::CursorShape shape;
  switch (id) {
    case IDC_ARROW: shape = Qt::ArrowCursor; break;
    case IDC_IBEAM: shape = Qt::IBeamCursor; break;
    case IDC_WAIT: shape = Qt::WaitCursor; break;
    case IDC_CROSS: shape = Qt::CrossCursor; break;
    case IDC_SIZENWSE: shape = Qt::SizeFDiagCursor; break;
    case IDC_SIZENESW: shape = Qt::SizeBDiagCursor; break;
    case IDC_SIZEWE: shape = Qt::SizeHorCursor; break;
    case IDC_SIZENS: shape = Qt::SizeVerCursor; break;
    case IDC_SIZEALL: shape = Qt::SizeAllCursor; break;
    case IDC_NO: shape = Qt::ForbiddenCursor; break;
    default: return nullptr;
  }
  static std::map<int, HCURSOR> stock;
  std::lock_guard<std::mutex> lock(g_lock);
  HCURSOR& slot = stock[id];
  if (!slot) {
    // Registered inline because g_lock is already held here.
    uintptr_t h = g_next;
    g_next += 4;
    g_cursors[h] = QCursor(shape);
    slot = reinterpret_cast<HCURSOR>(h);
  }
  return slot;
}

QCursor CursorOf(HCURSOR cursor) {
  std::lock_guard<std::mutex> lock(g_lock);
  auto it = g_cursors.find(reinterpret_cast<uintptr_t>(cursor));
  // An unknown or null handle shows as the arrow.
  return it == g_cursors.end() ? QCursor(Qt::ArrowCursor) : it->second;
}

void SetWindowCursor(HWND hwnd, HCURSOR cursor) {
  QWidget* w = Widget(hwnd);
  if (!w) return;
  if (cursor) w->setCursor(CursorOf(cursor));
  else w->unsetCursor();
}

size_t GdiObjectCount() {
  std::lock_guard<std::mutex> lock(g_lock);
  // Cursors are not counted; stock icons are, once loaded.
  return g_bitmaps.size() + g_icons.size();
}

HICON LoadIconResource(int id) {
  EnsureApp();
  const RcScript* s = RcModule(RcCurrentModule());
  if (!s) return nullptr;
  std::string path = s->IconPath(id);
  if (path.empty()) return nullptr;
  QPixmap p = Masked(QString::fromStdString(path));
  return p.isNull() ? nullptr : Register(QIcon(p));
}

HICON IconFromPixmap(const QPixmap& pixmap) {
  if (pixmap.isNull()) return nullptr;
  return Register(QIcon(pixmap));
}

QIcon IconOf(HICON icon) {
  std::lock_guard<std::mutex> lock(g_lock);
  auto it = g_icons.find(reinterpret_cast<uintptr_t>(icon));
  return it == g_icons.end() ? QIcon() : it->second;
}

}  // namespace qelui

namespace qelui {

// A COLORREF holds red in its lowest byte: 0xFF8000 is red 0, green 128, blue 255.
QColor ColorOf(COLORREF color) { return QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF); }

}  // namespace qelui

// Reads the application palette on each call, so a palette change shows at the next one. Indexes
// not listed get the window background colour. The result is packed as ColorOf unpacks it, and
// alpha is dropped.
DWORD GetSysColor(int index) {
  qelui::EnsureApp();
  const QPalette pal = QApplication::palette();
  QColor c;
  switch (index) {
    case COLOR_WINDOW: c = pal.color(QPalette::Base); break;
    case COLOR_WINDOWTEXT:
    case COLOR_MENUTEXT: c = pal.color(QPalette::Text); break;
    case COLOR_ACTIVECAPTION:
    case COLOR_HIGHLIGHT: c = pal.color(QPalette::Highlight); break;
    case COLOR_INACTIVECAPTION: c = pal.color(QPalette::Inactive, QPalette::Highlight); break;
    case COLOR_CAPTIONTEXT:
    case COLOR_HIGHLIGHTTEXT: c = pal.color(QPalette::HighlightedText); break;
    case COLOR_APPWORKSPACE:
    case COLOR_BTNSHADOW: c = pal.color(QPalette::Dark); break;
    case COLOR_GRAYTEXT: c = pal.color(QPalette::Disabled, QPalette::Text); break;
    case COLOR_BTNTEXT: c = pal.color(QPalette::ButtonText); break;
    case COLOR_BTNHIGHLIGHT: c = pal.color(QPalette::Light); break;
    case COLOR_3DDKSHADOW:
    case COLOR_WINDOWFRAME: c = pal.color(QPalette::Shadow); break;
    case COLOR_3DLIGHT: c = pal.color(QPalette::Midlight); break;
    case COLOR_INFOTEXT: c = pal.color(QPalette::ToolTipText); break;
    case COLOR_INFOBK: c = pal.color(QPalette::ToolTipBase); break;
    case COLOR_BTNFACE:
    case COLOR_MENU:
    case COLOR_SCROLLBAR:
    case COLOR_ACTIVEBORDER:
    case COLOR_INACTIVEBORDER: c = pal.color(QPalette::Button); break;
    default: c = pal.color(QPalette::Window); break;
  }
  return static_cast<DWORD>(c.red() | (c.green() << 8) | (c.blue() << 16));
}
