// Harness: the stored description of a file-list job (what a scripting
// client sends, kept in the job file with the files' data behind it): the
// tree built from it, then walked through the job's node source with every
// file's data read (the first 64 KiB of each), as the image is laid out.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "file_list_layout.h"
#include "fuzz_support.h"
#include "image/image_data.h"

namespace {

constexpr DWORD kReadMost = 65536;

void Walk(NewCCdpDBFSysInterface& source, DWORD parent, int depth, size_t& entries) {
  if (depth > kMaxLayoutDepth + 1) std::abort();  // deeper than the description may make
  CCdpFileData entry;
  void* find = source.FindFirst(parent, &entry);
  if (find == nullptr || find == CDP_INVALID_HANDLE) return;
  do {
    if (++entries > 100000) std::abort();
    if ((entry.m_attributes & CDP_ATTR_FOLDER) != 0) {
      Walk(source, entry.m_sourceValue, depth + 1, entries);
      continue;
    }
    void* open = source.Open(entry.m_sourceValue, CCdpObject::eFileData);
    if (open == nullptr || open == INVALID_HANDLE_VALUE) continue;
    std::vector<BYTE> buffer(4096);
    for (DWORD total = 0; total < kReadMost;) {
      DWORD delivered = 0;
      if (!source.Read(open, buffer.data(), static_cast<DWORD>(buffer.size()), delivered) || delivered == 0) break;
      if (delivered > buffer.size()) std::abort();
      total += delivered;
    }
    source.Close(open);
  } while (source.FindNext(find, &entry));
  source.FindClose(find);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = qelfuzz::WriteInput("job.cdi", data, size);
  FileListLayout layout;
  if (BuildFileListTree(path, layout) != 0) return 0;
  NewCCdpDBFSysInterface source(layout.root.get(), nullptr);
  size_t entries = 0;
  Walk(source, 0, 0, entries);
  return 0;
}
