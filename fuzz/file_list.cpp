// Harness: a file list (sections of folder and file entries) walked as the
// image engine walks a source: depth first, each folder's enumeration open
// while its subfolders are listed, within bounds.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "image/filelist_source.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = qelfuzz::WriteInput("list.ini", data, size);
  qelfuzz::Refusable([&] {
    CCdpFileListInterface source(path.c_str());
    std::vector<void*> open;
    CCdpFileData entry;
    void* find = source.FindFirst(0, &entry);
    if (find == CDP_INVALID_HANDLE) return;
    open.push_back(find);
    for (size_t entries = 0; entries < 5000 && open.size() < 256; ++entries) {
      if (entry.m_attributes & 0x10) {
        CCdpFileData inner;
        void* sub = source.FindFirst(entry.m_sourceValue, &inner);
        if (sub != CDP_INVALID_HANDLE) {
          open.push_back(sub);
          entry = inner;
          continue;
        }
      }
      while (!open.empty() && source.FindNext(open.back(), &entry) != 1) {
        source.FindClose(open.back());
        open.pop_back();
      }
      if (open.empty()) break;
    }
    while (!open.empty()) {
      source.FindClose(open.back());
      open.pop_back();
    }
  });
  return 0;
}
