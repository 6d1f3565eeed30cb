// Harness: rkw's project files and per-type defaults files: the object
// archive stream a project is saved as, read back into a document. The
// first byte says which of the two forms is read.
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "mfc/archive.h"
#include "mfc/memfile.h"
#include "shell/dyn_template.h"
#include "shell/mivo_doc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = [] {
    RegisterPlaceholderViews();
    return true;
  }();
  (void)registered;
  if (size == 0) return 0;
  const BOOL defaults = (data[0] & 1) ? TRUE : FALSE;
  std::vector<BYTE> bytes(data + 1, data + size);
  qelfuzz::Refusable([&] {
    CMivoDoc doc;
    CMemFile file(bytes.data(), static_cast<UINT>(bytes.size()));
    CArchive ar(&file, CArchive::load);
    try {
      doc.SerializeProject(ar, defaults);
      ar.Close();
    } catch (...) {
      ar.Abort();
      throw;
    }
  });
  return 0;
}
