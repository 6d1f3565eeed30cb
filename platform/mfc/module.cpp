#include "mfc/module.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "mfc/cstring.h"
#include "win32/modules.h"
#include "win32/resources.h"

namespace {

struct ModuleState {
  std::mutex lock;
  HINSTANCE resource = nullptr;
  std::vector<CDynLinkLibrary*> libraries;
};

ModuleState& State() {
  static ModuleState* state = new ModuleState;  // lives until the process ends
  return *state;
}

}  // namespace

HINSTANCE AfxGetResourceHandle() {
  std::lock_guard<std::mutex> guard(State().lock);
  return State().resource;
}

void AfxSetResourceHandle(HINSTANCE hInstResource) {
  std::lock_guard<std::mutex> guard(State().lock);
  State().resource = hInstResource;
}

HINSTANCE AfxGetInstanceHandle() { return GetModuleHandle(nullptr); }

BOOL AfxInitExtensionModule(AFX_EXTENSION_MODULE& state, HMODULE hModule) {
  if (hModule == nullptr) return FALSE;
  state.hModule = hModule;
  state.hResource = hModule;
  state.bInitialized = TRUE;
  return TRUE;
}

void AfxTermExtensionModule(AFX_EXTENSION_MODULE& state, BOOL) {
  std::vector<CDynLinkLibrary*> mine;
  {
    std::lock_guard<std::mutex> guard(State().lock);
    for (CDynLinkLibrary* lib : State().libraries) {
      if (lib->m_hModule == state.hModule) mine.push_back(lib);
    }
  }
  for (CDynLinkLibrary* lib : mine) delete lib;
  state.bInitialized = FALSE;
}

IMPLEMENT_DYNAMIC(CDynLinkLibrary, CObject)

CDynLinkLibrary::CDynLinkLibrary(AFX_EXTENSION_MODULE& state, BOOL bSystem)
    : CDynLinkLibrary(state.hModule, state.hResource) {
  m_bSystem = bSystem;
}

CDynLinkLibrary::CDynLinkLibrary(HMODULE hModule, HMODULE hResource)
    : m_hModule(hModule), m_hResource(hResource), m_bSystem(FALSE) {
  std::lock_guard<std::mutex> guard(State().lock);
  State().libraries.push_back(this);
}

CDynLinkLibrary::~CDynLinkLibrary() {
  std::lock_guard<std::mutex> guard(State().lock);
  auto& libs = State().libraries;
  libs.erase(std::remove(libs.begin(), libs.end(), this), libs.end());
}

void qel_mfc::ResourceSearchList(HINSTANCE* modules, int* count, int max) {
  std::lock_guard<std::mutex> guard(State().lock);
  int n = 0;
  if (n < max) modules[n++] = State().resource;
  for (CDynLinkLibrary* lib : State().libraries) {
    if (n >= max) break;
    if (lib->m_hResource != nullptr && lib->m_hResource != State().resource) modules[n++] = lib->m_hResource;
  }
  *count = n;
}

BOOL CString::LoadString(UINT nID) {
  HINSTANCE modules[32];
  int count = 0;
  qel_mfc::ResourceSearchList(modules, &count, 32);
  for (int i = 0; i < count; ++i) {
    if (LoadString(modules[i], nID)) return TRUE;
  }
  Empty();
  return FALSE;
}

BOOL CString::LoadString(HINSTANCE hInstance, UINT nID) {
  std::string text;
  if (!win32::LoadResourceString(hInstance, nID, &text)) {
    Empty();
    return FALSE;
  }
  Assign(text.data(), text.size());
  return TRUE;
}
