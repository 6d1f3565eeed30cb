// Pictures of plain pixels and bitmaps drawn by programs (see pictures.h),
// on Qt's images and the context's painter.
#include "ui/pictures.h"

#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <algorithm>

namespace qelui {

Pixels LoadPictureFile(const std::string& path) {
  const QImage file(QString::fromStdString(path));
  Pixels p;
  if (file.isNull()) return p;
  const QImage image = file.convertToFormat(QImage::Format_ARGB32);
  p.width = image.width();
  p.height = image.height();
  // Asked of the image as loaded: the ARGB32 copy has an alpha channel even when the file has
  // none.
  p.alpha = file.hasAlphaChannel();
  p.argb.resize(static_cast<size_t>(p.width) * static_cast<size_t>(p.height));
  for (int y = 0; y < p.height; ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    // Rows are packed without gaps, top row first: with a width of 3, row 2 starts at index 6.
    std::copy(row, row + p.width, p.argb.begin() + static_cast<std::ptrdiff_t>(y) * p.width);
  }
  return p;
}

QPixmap PixmapOfPixels(const Pixels& p) {
  // The copy below reads width * height values, so a shorter array gives a null pixmap instead of
  // a read past its end; surplus values are ignored.
  if (p.Empty() || p.argb.size() < static_cast<size_t>(p.width) * static_cast<size_t>(p.height)) return QPixmap();
  QImage image(p.width, p.height, QImage::Format_ARGB32);
  for (int y = 0; y < p.height; ++y)
    std::copy(p.argb.begin() + static_cast<std::ptrdiff_t>(y) * p.width,
              p.argb.begin() + static_cast<std::ptrdiff_t>(y + 1) * p.width,
              reinterpret_cast<QRgb*>(image.scanLine(y)));
  return QPixmap::fromImage(image);
}

HBITMAP BitmapFromPixels(const Pixels& pixels) {
  const QPixmap pm = PixmapOfPixels(pixels);
  // Pixels that PixmapOfPixels rejects end here as a null handle, so BitmapFromPixmap never gets a
  // null pixmap.
  return pm.isNull() ? nullptr : BitmapFromPixmap(pm);
}

int AddPixels(HIMAGELIST list, const Pixels& pixels) { return AddImage(list, PixmapOfPixels(pixels)); }

SIZE BitmapSize(HBITMAP bitmap) {
  const QPixmap pm = PixmapOf(bitmap);
  // A null pixmap measures 0 by 0.
  return SIZE{pm.width(), pm.height()};
}

BOOL DrawBitmap(CDC* dc, int x, int y, HBITMAP bitmap) {
  QPainter* painter = dc ? PainterOf(dc->m_hDC) : nullptr;
  if (!painter) return FALSE;
  const QPixmap pm = PixmapOf(bitmap);
  // Without this check a null pixmap would draw nothing and still report TRUE.
  if (pm.isNull()) return FALSE;
  painter->drawPixmap(x, y, pm);
  return TRUE;
}

}  // namespace qelui
