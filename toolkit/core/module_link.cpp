// Module calls of start-up on the win32 layer's module table.
#include "core/module_link.h"

#include <vector>

namespace cdx {

namespace {
// A data object of this library: the module that holds its address is the
// library itself.
const char kModuleAnchor = 0;
}  // namespace

HINSTANCE OwnModuleHandle() { return win32::ModuleFromAddress(&kModuleAnchor); }

CString ModuleFilePath(HINSTANCE module) {
  std::vector<char> buffer(4096);
  for (;;) {
    DWORD n = GetModuleFileName(module, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return CString();
    if (n < buffer.size()) return CString(win32::NormalizePath(buffer.data()).c_str());
    if (buffer.size() >= 65536) return CString();
    buffer.resize(buffer.size() * 2);
  }
}

HINSTANCE LoadResourceModuleFile(const char* path) {
  if (path == nullptr || *path == '\0') return nullptr;
  return LoadLibrary(path);
}

void FreeResourceModuleFile(HINSTANCE module) {
  if (module != nullptr) FreeLibrary(module);
}

}  // namespace cdx
