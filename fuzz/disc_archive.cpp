// Harness: a disc layout (tables of contents, sessions, tracks, media with
// their image records, CD-Text records) read from an archive, and written
// back when it was read.
#include <cstdint>
#include <vector>

#include "core/toc.h"
#include "fuzz_support.h"
#include "mfc/afx.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<BYTE> bytes(data, data + size);
  qelfuzz::Refusable([&] {
    CMemFile file(bytes.empty() ? nullptr : bytes.data(), static_cast<UINT>(bytes.size()));
    CArchive in(&file, CArchive::load);
    CCdxTOC toc;
    toc.Serialize(in);
    in.Close();
    CMemFile stored;
    CArchive out(&stored, CArchive::store);
    toc.Serialize(out);
    out.Close();
  });
  return 0;
}
