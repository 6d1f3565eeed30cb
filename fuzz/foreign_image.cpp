// Harness: images written by other programs that the image recorder mounts:
// the chunks of a Nero image (both footers) and a CUE sheet with the data
// file it names. The input is read as both, as the image recorder does.
#include <cstdint>

#include "core/file64.h"
#include "core/toc.h"
#include "devices/foreign_image.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A CUE sheet's data file, so sheets that name it get past the file check.
  static const std::string dataFile = [] {
    static const uint8_t blocks[2352 * 4] = {};
    return qelfuzz::WriteInput("track.bin", blocks, sizeof blocks);
  }();
  (void)dataFile;
  const std::string path = qelfuzz::WriteInput("image.nrg", data, size);
  qelfuzz::Refusable([&] {
    CFile64 file;
    DWORD system = 0;
    if (file.Init64(path.c_str(), FALSE, FALSE, &system) != 0) return;
    CCdxTOC nero;
    CdxReadNeroImage(file, path.c_str(), nero);
    CCdxTOC sheet;
    CdxReadCueSheet(file, path.c_str(), sheet);
    file.Deinit64();
  });
  return 0;
}
