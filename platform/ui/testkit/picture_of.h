// The test kit's pictures from Qt's images (for the kit's own sources: the
// kit's headers stay free of Qt).
#pragma once

#include <QImage>

#include "ui/testkit/input.h"

namespace qeluitest {
// The image's pixels as 0xAARRGGBB, row by row (empty for a null image).
Picture PictureOf(const QImage& image);
}  // namespace qeluitest
