// Harness: the import of a disc's file systems (ISO 9660, Joliet, Rock
// Ridge and UDF) from its blocks, then a walk of the merged tree the way the
// layout reads an earlier session.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "image/cdi_reader.h"
#include "image/iso_import.h"

namespace {

// The input as the blocks of a data track, the last one padded with zeros.
class InputBlocks : public CCdiReader {
 public:
  InputBlocks(const uint8_t* data, size_t size) : m_bytes(data, data + size) {
    m_bytes.resize((size + 2047) / 2048 * 2048);
  }
  BOOL Open(DWORD& blockSize, DWORD& headerOffset, DWORD& startAddress) override {
    blockSize = 2048;
    headerOffset = startAddress = 0;
    return TRUE;
  }
  BOOL Read(BYTE* buffer, DWORD address, DWORD count) override {
    const size_t at = static_cast<size_t>(address) * 2048, n = static_cast<size_t>(count) * 2048;
    if (at > m_bytes.size() || n > m_bytes.size() - at) return FALSE;
    std::memcpy(buffer, m_bytes.data() + at, n);
    return TRUE;
  }
  BOOL Close() override { return TRUE; }

 private:
  std::vector<BYTE> m_bytes;
};

// Visits every entry below `parent`; the table the importer builds has no
// cycles, so the depth only bounds the harness's own stack.
void Walk(CCdi& cdi, DWORD parent, int depth, size_t& entries) {
  if (depth > 256) return;
  CCdpFileData file;
  void* find = cdi.FindFirst(parent, &file);
  if (find == CDP_INVALID_HANDLE) return;
  do {
    ++entries;
    if ((file.m_attributes & CDP_ATTR_FOLDER) != 0) Walk(cdi, file.m_sourceValue, depth + 1, entries);
  } while (cdi.FindNext(find, &file) != 0);
  cdi.FindClose(find);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qelfuzz::Refusable([&] {
    InputBlocks blocks(data, size);
    CCdi cdi;
    if (cdi.Initialize(&blocks, FALSE) != 0) return;
    CCdpImageData info;
    cdi.GetInfo(info);
    BYTE pvd[2048];
    cdi.GetPVD(pvd);
    size_t entries = 0;
    Walk(cdi, 0, 0, entries);
    cdi.Deinitialize();
  });
  return 0;
}
