// Harness: the layout tree saved inside a mastering project: the archived
// layout object with its rows, sessions, filters and bound sources.
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz_support.h"
#include "layout/layout_stream.h"
#include "mfc/archive.h"
#include "mfc/memfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<BYTE> bytes(data, data + size);
  qelfuzz::Refusable([&] {
    CMemFile file(bytes.data(), static_cast<UINT>(bytes.size()));
    CArchive ar(&file, CArchive::load);
    try {
      std::unique_ptr<CObject> loaded(ar.ReadObject(RUNTIME_CLASS(CFS)));
      ar.Close();
    } catch (...) {
      ar.Abort();
      throw;
    }
  });
  return 0;
}
