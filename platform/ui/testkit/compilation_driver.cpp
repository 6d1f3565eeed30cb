/*
 * Wraps a picture's pixels in a QImage and has Qt write them as PNG.
 */
#include "ui/testkit/compilation_driver.h"

#include <QImage>
#include <QString>

namespace qeluitest {

bool SavePng(const Picture& picture, const std::string& path) {
  // QImage reads this buffer in place without knowing its length: 10 x 4 needs exactly 40 pixels.
  if (picture.Empty() || picture.pixels.size() != static_cast<size_t>(picture.width) * picture.height) return false;
  const QImage image(reinterpret_cast<const uchar*>(picture.pixels.data()), picture.width, picture.height,
                     picture.width * 4, QImage::Format_ARGB32);
  return image.save(QString::fromStdString(path), "PNG");
}

}  // namespace qeluitest
