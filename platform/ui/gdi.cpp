#include "ui/gdi.h"

#include <QApplication>
#include <QBitmap>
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
uintptr_t g_next = 0x20010;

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

QPixmap* PixmapStorage(HBITMAP bitmap) {
  std::lock_guard<std::mutex> lock(g_lock);
  auto it = g_bitmaps.find(reinterpret_cast<uintptr_t>(bitmap));
  return it == g_bitmaps.end() ? nullptr : &it->second;
}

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
  static std::mutex stockLock;
  std::lock_guard<std::mutex> lock(stockLock);
  HICON& slot = stock[id];
  if (!slot) slot = Register(QApplication::style()->standardIcon(sp));
  return slot;
}

size_t GdiObjectCount() {
  std::lock_guard<std::mutex> lock(g_lock);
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

QIcon IconOf(HICON icon) {
  std::lock_guard<std::mutex> lock(g_lock);
  auto it = g_icons.find(reinterpret_cast<uintptr_t>(icon));
  return it == g_icons.end() ? QIcon() : it->second;
}

}  // namespace qelui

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
