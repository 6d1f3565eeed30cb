// Harness: the layout of a native image (.cdi): its trailer, locator and
// archived layout at the end of the file.
#include <cstdint>

#include "core/toc.h"
#include "devices/native_image.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = qelfuzz::WriteInput("image.cdi", data, size);
  qelfuzz::Refusable([&] {
    CCdxTOC toc;
    ULONGLONG stored = 0;
    CCdxNativeImage::ReadLayout(path.c_str(), toc, stored, nullptr, "fuzz");
  });
  return 0;
}
