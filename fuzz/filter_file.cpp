// Harness: the filter files of the mastering views (a header, the list mode
// and the rules with their patterns, sizes and dates).
#include <cstdint>

#include "fuzz_support.h"
#include "masteringviews/filter_dialog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = qelfuzz::WriteInput("rules.flt", data, size);
  qelfuzz::Refusable([&] {
    SFilterFile file;
    ReadFilterFile(CString(path.c_str()), file);
  });
  return 0;
}
