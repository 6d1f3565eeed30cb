// The few module calls of the win32 layer that start-up needs, in one place:
// the library's own module handle, a module's file path, and loading and
// freeing resource-module files.
#pragma once

#include "mfc/cstring.h"
#include "win32/windows.h"

namespace cdx {

// Handle of the toolkit library itself.
HINSTANCE OwnModuleHandle();
// Full path of a module's file ("/" separated); empty when unknown.
CString ModuleFilePath(HINSTANCE module);
// Loads a resource-module file by its full path; null when it cannot.
HINSTANCE LoadResourceModuleFile(const char* path);
void FreeResourceModuleFile(HINSTANCE module);

}  // namespace cdx
