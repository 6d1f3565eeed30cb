// Harness: the update service's answer page: its Result, Version and
// Download meta tags read into buffers of the sizes the first two bytes
// give. Whatever is taken fits its buffer with the terminating zero, and a
// new version always comes with a place to fetch it from.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "update_query.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t urlSize = data[0], versionSize = data[1];
  const std::string page(reinterpret_cast<const char*>(data + 2), size - 2);
  std::string url, version;
  const int result = ParseUpdateAnswer(page, &url, urlSize, &version, versionSize);
  if (url.size() + 1 > std::max<size_t>(urlSize, 1) || version.size() + 1 > std::max<size_t>(versionSize, 1))
    std::abort();
  if (result == kQueryNewVersion && url.empty()) std::abort();
  if (result != kQueryNewVersion && result != kQueryUpToDate && result != kQueryUnknown && result != kQueryRefused &&
      result != kQueryBusy)
    std::abort();
  return 0;
}
