// Resource and extension modules of the framework: the resource handle that
// string loading reads first, and extension libraries (such as the toolkit)
// that chain their own resource module into the host program's search list.
//
// Runtime classes need no chaining here: every class registers itself in
// the one process-wide list when its library is loaded (object.h).
#pragma once

#include "mfc/object.h"
#include "win32/types.h"

// The record an extension library keeps for itself.
struct QEL_EXPORT AFX_EXTENSION_MODULE {
  BOOL bInitialized = FALSE;
  HMODULE hModule = nullptr;
  HMODULE hResource = nullptr;
};

// Records the library's module handle; its resource module is the module
// itself until the library sets another (CDynLinkLibrary::m_hResource).
QEL_EXPORT BOOL AfxInitExtensionModule(AFX_EXTENSION_MODULE& state, HMODULE hModule);
QEL_EXPORT void AfxTermExtensionModule(AFX_EXTENSION_MODULE& state, BOOL bAll = FALSE);

// While it exists, the library's resource module is searched by
// CString::LoadString after the program's resource handle.
class QEL_EXPORT CDynLinkLibrary : public CObject {
  DECLARE_DYNAMIC(CDynLinkLibrary)
 public:
  explicit CDynLinkLibrary(AFX_EXTENSION_MODULE& state, BOOL bSystem = FALSE);
  CDynLinkLibrary(HMODULE hModule, HMODULE hResource);
  ~CDynLinkLibrary() override;

  HMODULE m_hModule;
  HMODULE m_hResource;
  BOOL m_bSystem;
};

namespace qel_mfc {
// The modules CString::LoadString searches, in order: the resource handle
// (null: the program) and then each chained library's resource module.
QEL_EXPORT void ResourceSearchList(HINSTANCE* modules, int* count, int max);
}  // namespace qel_mfc
