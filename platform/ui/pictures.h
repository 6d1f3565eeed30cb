// Pictures that programs compute or draw themselves: plain pixels read
// from picture files and turned into bitmaps and image-list images,
// bitmaps drawn into a device context, and headings in a larger form of a
// context's font.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ui/dc.h"
#include "ui/imagelist.h"

#ifndef FW_DONTCARE
#define FW_DONTCARE 0
#endif

class QPixmap;

namespace qelui {

// A picture as plain pixels: 0xAARRGGBB each (alpha not premultiplied),
// row after row.
struct Pixels {
  int width = 0;
  int height = 0;
  bool alpha = false;  // the picture came with an alpha channel
  std::vector<uint32_t> argb;
  bool Empty() const { return width <= 0 || height <= 0; }
  uint32_t& At(int x, int y) { return argb[static_cast<size_t>(y) * static_cast<size_t>(width) + x]; }
  uint32_t At(int x, int y) const { return argb[static_cast<size_t>(y) * static_cast<size_t>(width) + x]; }
};
// The pixels of a picture file (PNG, BMP...); empty when it cannot be read.
Pixels LoadPictureFile(const std::string& path);
// A bitmap of the pixels (null when they are empty).
HBITMAP BitmapFromPixels(const Pixels& pixels);
// The pixmap of the pixels (a null pixmap when they are empty).
QPixmap PixmapOfPixels(const Pixels& pixels);
// Adds an image of the pixels to an image list; its index, or -1.
int AddPixels(HIMAGELIST list, const Pixels& pixels);

// A bitmap's width and height in pixels ({0, 0} for an unknown handle).
SIZE BitmapSize(HBITMAP bitmap);
// Draws a bitmap with its top left at (x, y), its transparent pixels
// letting what is under them show. FALSE when the context cannot draw now
// or the handle is unknown.
BOOL DrawBitmap(CDC* dc, int x, int y, HBITMAP bitmap);

// Makes `font` the font selected in `dc` with its point size times
// `factor`, in `weight` (FW_DONTCARE keeps the font's own): a heading drawn
// over text in the window's font.
BOOL CreateScaledFont(CFont* font, CDC* dc, double factor, int weight);

}  // namespace qelui
