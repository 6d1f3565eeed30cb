// Image lists as rows of pixmaps behind handles.
#include "ui/imagelist.h"

#include <QBitmap>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "ui/dc.h"
#include "ui/wnd.h"

namespace {

struct ImageListRec {
  int cx = 16;
  int cy = 16;
  UINT flags = 0;
  std::vector<QPixmap> images;
};

std::mutex g_lock;
std::map<uintptr_t, std::unique_ptr<ImageListRec>> g_lists;
uintptr_t g_next = 0x7100;
qelui::DragState g_drag;

ImageListRec* ListOf(HIMAGELIST h) {
  std::lock_guard<std::mutex> lock(g_lock);
  auto it = g_lists.find(reinterpret_cast<uintptr_t>(h));
  return it == g_lists.end() ? nullptr : it->second.get();
}

// Cuts a strip into images of the list's size; pixels of `mask` (when
// given) become transparent.
int AddStrip(ImageListRec* l, const QPixmap& strip, const QColor* mask) {
  if (strip.isNull() || l->cx <= 0 || l->cy <= 0) return -1;
  QImage img = strip.toImage().convertToFormat(QImage::Format_ARGB32);
  if (mask) {
    QRgb m = mask->rgb() & 0xFFFFFF;
    for (int y = 0; y < img.height(); ++y) {
      auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
      for (int x = 0; x < img.width(); ++x)
        if ((line[x] & 0xFFFFFF) == m) line[x] = 0;
    }
  }
  int first = static_cast<int>(l->images.size());
  int count = std::max(1, img.width() / l->cx);
  for (int i = 0; i < count; ++i) {
    QImage piece(l->cx, l->cy, QImage::Format_ARGB32);
    piece.fill(Qt::transparent);
    QPainter p(&piece);
    p.drawImage(0, 0, img, i * l->cx, 0, l->cx, l->cy);
    p.end();
    l->images.push_back(QPixmap::fromImage(piece));
  }
  return first;
}

}  // namespace

HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int, int) {
  if (cx <= 0 || cy <= 0 || cx > 4096 || cy > 4096) return nullptr;
  auto rec = std::make_unique<ImageListRec>();
  rec->cx = cx;
  rec->cy = cy;
  rec->flags = flags;
  std::lock_guard<std::mutex> lock(g_lock);
  uintptr_t h = g_next;
  g_next += 4;
  g_lists[h] = std::move(rec);
  return reinterpret_cast<HIMAGELIST>(h);
}

BOOL ImageList_Destroy(HIMAGELIST list) {
  std::lock_guard<std::mutex> lock(g_lock);
  if (g_drag.list == list) g_drag = {};
  return g_lists.erase(reinterpret_cast<uintptr_t>(list)) ? TRUE : FALSE;
}

int ImageList_GetImageCount(HIMAGELIST list) {
  ImageListRec* l = ListOf(list);
  return l ? static_cast<int>(l->images.size()) : 0;
}

BOOL ImageList_GetIconSize(HIMAGELIST list, int* cx, int* cy) {
  ImageListRec* l = ListOf(list);
  if (!l) return FALSE;
  if (cx) *cx = l->cx;
  if (cy) *cy = l->cy;
  return TRUE;
}

int ImageList_Add(HIMAGELIST list, HBITMAP image, HBITMAP mask) {
  ImageListRec* l = ListOf(list);
  if (!l) return -1;
  QPixmap strip = qelui::PixmapOf(image);
  if (mask) {
    // A monochrome mask: its white pixels are transparent.
    QImage m = qelui::PixmapOf(mask).toImage().convertToFormat(QImage::Format_RGB32);
    QImage img = strip.toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < std::min(img.height(), m.height()); ++y)
      for (int x = 0; x < std::min(img.width(), m.width()); ++x)
        if ((m.pixel(x, y) & 0xFFFFFF) == 0xFFFFFF) img.setPixel(x, y, 0);
    strip = QPixmap::fromImage(img);
  }
  return AddStrip(l, strip, nullptr);
}

int ImageList_AddMasked(HIMAGELIST list, HBITMAP image, COLORREF maskColour) {
  ImageListRec* l = ListOf(list);
  if (!l) return -1;
  QColor c = qelui::ColorOf(maskColour);
  return AddStrip(l, qelui::PixmapOf(image), maskColour == CLR_NONE ? nullptr : &c);
}

int ImageList_ReplaceIcon(HIMAGELIST list, int index, HICON icon) {
  ImageListRec* l = ListOf(list);
  if (!l) return -1;
  QIcon qi = qelui::IconOf(icon);
  if (qi.isNull()) return -1;
  QPixmap pm = qi.pixmap(l->cx, l->cy);
  if (index < 0) {
    l->images.push_back(pm);
    return static_cast<int>(l->images.size()) - 1;
  }
  if (index >= static_cast<int>(l->images.size())) return -1;
  l->images[static_cast<size_t>(index)] = pm;
  return index;
}

BOOL ImageList_Remove(HIMAGELIST list, int index) {
  ImageListRec* l = ListOf(list);
  if (!l) return FALSE;
  if (index == -1) {
    l->images.clear();
    return TRUE;
  }
  if (index < 0 || index >= static_cast<int>(l->images.size())) return FALSE;
  l->images.erase(l->images.begin() + index);
  return TRUE;
}

BOOL ImageList_Draw(HIMAGELIST list, int index, HDC dc, int x, int y, UINT) {
  QPixmap pm = qelui::ImageOf(list, index);
  QPainter* p = qelui::PainterOf(dc);
  if (pm.isNull() || !p) return FALSE;
  p->drawPixmap(x, y, pm);
  return TRUE;
}

BOOL ImageList_BeginDrag(HIMAGELIST list, int index, int hotX, int hotY) {
  if (qelui::ImageOf(list, index).isNull()) return FALSE;
  std::lock_guard<std::mutex> lock(g_lock);
  if (g_drag.active) return FALSE;
  g_drag = {};
  g_drag.active = true;
  g_drag.list = list;
  g_drag.index = index;
  g_drag.hotSpot = {hotX, hotY};
  return TRUE;
}

BOOL ImageList_DragEnter(HWND lock, int x, int y) {
  std::lock_guard<std::mutex> l(g_lock);
  if (!g_drag.active) return FALSE;
  g_drag.lock = lock;
  g_drag.shown = true;
  g_drag.position = {x, y};
  return TRUE;
}

BOOL ImageList_DragMove(int x, int y) {
  std::lock_guard<std::mutex> l(g_lock);
  if (!g_drag.active) return FALSE;
  g_drag.position = {x, y};
  return TRUE;
}

BOOL ImageList_DragLeave(HWND) {
  std::lock_guard<std::mutex> l(g_lock);
  if (!g_drag.active) return FALSE;
  g_drag.shown = false;
  g_drag.lock = nullptr;
  return TRUE;
}

BOOL ImageList_DragShowNolock(BOOL show) {
  std::lock_guard<std::mutex> l(g_lock);
  if (!g_drag.active) return FALSE;
  g_drag.shown = show != FALSE;
  return TRUE;
}

void ImageList_EndDrag() {
  std::lock_guard<std::mutex> l(g_lock);
  g_drag = {};
}

namespace qelui {

QPixmap ImageOf(HIMAGELIST list, int index) {
  ImageListRec* l = ListOf(list);
  if (!l || index < 0 || index >= static_cast<int>(l->images.size())) return QPixmap();
  return l->images[static_cast<size_t>(index)];
}

int AddImage(HIMAGELIST list, const QPixmap& pixmap) {
  ImageListRec* l = ListOf(list);
  if (!l || pixmap.isNull()) return -1;
  l->images.push_back(pixmap);
  return static_cast<int>(l->images.size()) - 1;
}

DragState CurrentDrag() {
  std::lock_guard<std::mutex> l(g_lock);
  return g_drag;
}

}  // namespace qelui

BOOL CImageList::Create(int cx, int cy, UINT flags, int initial, int grow) {
  DeleteImageList();
  m_hImageList = ImageList_Create(cx, cy, flags, initial, grow);
  return m_hImageList != nullptr;
}

BOOL CImageList::Create(UINT bitmapId, int cx, int grow, COLORREF mask) {
  HBITMAP bmp = qelui::LoadBitmapResource(static_cast<int>(bitmapId));
  if (!bmp) return FALSE;
  QPixmap pm = qelui::PixmapOf(bmp);
  BOOL ok = Create(cx, pm.height(), ILC_COLOR32 | ILC_MASK, 0, grow);
  if (ok) ok = ImageList_AddMasked(m_hImageList, bmp, mask) >= 0;
  qelui::DeleteBitmap(bmp);
  return ok;
}

BOOL CImageList::DeleteImageList() {
  if (!m_hImageList) return FALSE;
  ImageList_Destroy(m_hImageList);
  m_hImageList = nullptr;
  return TRUE;
}

BOOL CImageList::Attach(HIMAGELIST list) {
  if (m_hImageList || !list) return FALSE;
  m_hImageList = list;
  return TRUE;
}

HIMAGELIST CImageList::Detach() {
  HIMAGELIST h = m_hImageList;
  m_hImageList = nullptr;
  return h;
}

int CImageList::Add(CBitmap* bitmap, COLORREF mask) {
  return bitmap ? ImageList_AddMasked(m_hImageList, bitmap->Handle(), mask) : -1;
}

int CImageList::Add(CBitmap* bitmap, CBitmap* mask) {
  return bitmap ? ImageList_Add(m_hImageList, bitmap->Handle(), mask ? mask->Handle() : nullptr) : -1;
}

BOOL CImageList::Draw(CDC* dc, int index, POINT pt, UINT style) {
  return dc ? ImageList_Draw(m_hImageList, index, dc->GetSafeHdc(), pt.x, pt.y, style) : FALSE;
}

BOOL CImageList::DragEnter(CWnd* lock, POINT pt) {
  return ImageList_DragEnter(lock ? lock->GetSafeHwnd() : nullptr, pt.x, pt.y);
}

BOOL CImageList::DragLeave(CWnd* lock) { return ImageList_DragLeave(lock ? lock->GetSafeHwnd() : nullptr); }
