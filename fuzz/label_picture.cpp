// Harness: the pictures a client uploads for a disc label: the input read
// as a Windows bitmap by our own reader and as a JPEG file through libjpeg.
// Whatever is read keeps its dimensions and three bytes a pixel.
#include <cstdint>
#include <cstdlib>

#include "fuzz_support.h"
#include "print/print.h"

namespace {

void Check(bool read, const qelprint::Picture& picture) {
  if (!read) {
    if (picture.width != 0 || picture.height != 0 || !picture.rgb.empty()) std::abort();
    return;
  }
  if (picture.width < 1 || picture.height < 1 || picture.width > qelprint::kMaxPictureSide ||
      picture.height > qelprint::kMaxPictureSide ||
      picture.rgb.size() != static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height) * 3) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = qelfuzz::WriteInput("label.pic", data, size);
  qelprint::Picture picture;
  Check(qelprint::LoadBitmapFile(path, picture), picture);
  Check(qelprint::LoadJpegFile(path, picture), picture);
  return 0;
}
