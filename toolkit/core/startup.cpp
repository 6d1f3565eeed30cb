// Library start-up, the language table and resource-module binding, the
// string loader and a few small exported queries.
#include "core/startup.h"

#include <sys/utsname.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/module_link.h"
#include "mfc/module.h"
#include "win32/resources.h"

namespace {

// The language table: position = index, entry 0 = automatic choice.
constexpr WORD kLanguages[kCdxLanguageCount] = {0, 1033, 1041, 1031, 1034, 1040, 1036, 1028, 2052};

// Built-in texts of the string loader (ids 0x4000..0x4004).
constexpr const char* kBuiltInTexts[] = {"%s", "qel.inf", "qelcddb.dat", "qelsrvc", "qeluser.dat"};

// The operating-system version record, filled once at start-up. Linux is
// neither of the two Windows families, so the platform id is 0 and
// CdxGetWindowsVer answers "unknown".
struct VersionRecord {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
};

HINSTANCE g_module = nullptr;    // the library itself
HINSTANCE g_resource = nullptr;  // the bound resource module
CRITICAL_SECTION g_lock;
bool g_lockCreated = false;
CString* g_databasePath = nullptr;  // "<library folder>/qel.inf"
VersionRecord g_version = {};
AFX_EXTENSION_MODULE g_extension;
CDynLinkLibrary* g_chain = nullptr;  // chains the toolkit's texts into the host's search

bool IsTableLanguage(WORD lcid) {
  for (DWORD i = 1; i < kCdxLanguageCount; ++i) {
    if (kLanguages[i] == lcid) return true;
  }
  return false;
}

// Tries to load the resource module of `module` for `lcid`.
HINSTANCE LoadLanguageModule(HINSTANCE module, WORD lcid) {
  CString name = CdxResourceModuleName(module, lcid);
  if (name.IsEmpty()) return nullptr;
  return cdx::LoadResourceModuleFile(name);
}

void FillVersionRecord() {
  std::memset(&g_version, 0, sizeof(g_version));
  g_version.dwOSVersionInfoSize = 148;
  struct utsname name;
  if (uname(&name) == 0) {
    unsigned major = 0, minor = 0;
    if (std::sscanf(name.release, "%u.%u", &major, &minor) >= 1) {
      g_version.dwMajorVersion = major;
      g_version.dwMinorVersion = minor;
    }
  }
  g_version.dwPlatformId = 0;
}

}  // namespace

WORD CdxLanguageAt(DWORD index) { return index < kCdxLanguageCount ? kLanguages[index] : static_cast<WORD>(0xFFFF); }

CString CdxResourceModuleName(HINSTANCE module, DWORD lcid) {
  CString path = cdx::ModuleFilePath(module);
  if (path.IsEmpty()) return CString();
  // Folder, then the file name without a "lib" prefix and without its
  // extension, then the LCID and ".rc".
  return CString(win32::ResourceScriptPathFor(std::string(path), lcid).c_str());
}

int CdxSetLanguage(HINSTANCE module, WORD wanted, HINSTANCE& resource, WORD& current) {
  const WORD user = LANGIDFROMLCID(GetUserDefaultLCID());
  if (cdx::ModuleFilePath(module).IsEmpty()) return 0;

  HINSTANCE loaded = nullptr;
  WORD lcid = 0;
  if (wanted != 0 && IsTableLanguage(wanted)) {
    if (wanted == current) return 1;
    loaded = LoadLanguageModule(module, wanted);
    lcid = wanted;
  }
  if (loaded == nullptr && IsTableLanguage(user)) {
    if (user == current) return 1;
    loaded = LoadLanguageModule(module, user);
    lcid = user;
  }
  for (DWORD i = 1; loaded == nullptr && i < kCdxLanguageCount; ++i) {
    if (kLanguages[i] == current) return 1;
    loaded = LoadLanguageModule(module, kLanguages[i]);
    lcid = kLanguages[i];
  }
  if (loaded == nullptr) return 0;
  if (resource != nullptr) cdx::FreeResourceModuleFile(resource);
  resource = loaded;
  current = lcid;
  return 1;
}

WORD CdxEnumLanguage(HINSTANCE module, DWORD& index) {
  if (cdx::ModuleFilePath(module).IsEmpty()) return 0xFFFF;
  while (index < kCdxLanguageCount) {
    WORD lcid = kLanguages[index++];
    if (lcid == 0) return 0;
    CString name = CdxResourceModuleName(module, lcid);
    if (!name.IsEmpty() && GetFileAttributes(name) != INVALID_FILE_ATTRIBUTES) return lcid;
  }
  return 0xFFFF;
}

int CdxGetLanguageDesc(WORD lcid, CString& text) {
  text.Empty();
  for (DWORD i = 0; i < kCdxLanguageCount; ++i) {
    if (kLanguages[i] == lcid) return CdxLoadString(text, kCdxMsgLanguageName + i);
  }
  return 0;
}

HINSTANCE CdxGetModule() { return g_module; }
HINSTANCE CdxGetResource() { return g_resource; }

int CdxSetResource(HINSTANCE resource) {
  g_resource = resource;
  if (g_chain != nullptr) g_chain->m_hResource = resource;
  return 1;
}

int CdxLoadString(CString& text, UINT id, HINSTANCE module) {
  text.Empty();
  if (id >= kCdxStrFormat && id <= kCdxStrUserFile) {
    text = kBuiltInTexts[id - kCdxStrFormat];
    return 1;
  }
  HINSTANCE from = module != nullptr ? module : g_resource;
  if (from == nullptr) return 0;
  char buffer[512];
  buffer[0] = '\0';
  int n = LoadString(from, id, buffer, sizeof(buffer));
  if (n <= 0) return 0;
  text = buffer;
  return 1;
}

int GetUserFile(CString& path) {
  path.Empty();
  // An absolute path in QEL_USER_FILE names the file instead: a run that
  // must not share its drive aliases with other runs of the same library
  // (each test run of the suite) keeps them there.
  const char* own = std::getenv("QEL_USER_FILE");
  if (own != nullptr && own[0] == '/') {
    path = own;
    return 1;
  }
  CString library = cdx::ModuleFilePath(g_module);
  CString name;
  if (library.IsEmpty() || !CdxLoadString(name, kCdxStrUserFile) || name.IsEmpty()) return 0;
  path = library.Left(library.ReverseFind('/') + 1) + name;
  return 1;
}

ECdxWinVer CdxWinVerFromVersion(DWORD platformId, DWORD major, DWORD minor) {
  if (platformId == 1) {  // the 9x family
    if (major == 4) return minor == 0 ? CdxWin95 : CdxWin98;
    if (major == 5) return CdxWinMe;
  } else if (platformId == 2) {  // the NT family
    if (major == 3) return CdxWinNT3;
    if (major == 4) return CdxWinNT4;
    if (major == 5) return minor == 0 ? CdxWin2000 : CdxWinXP;
  }
  return CdxWinVerUnknown;
}

ECdxWinVer CdxGetWindowsVer() {
  return CdxWinVerFromVersion(g_version.dwPlatformId, g_version.dwMajorVersion, g_version.dwMinorVersion);
}

DWORD CdxMaxBlocks(ECdxCDBlock blockType) {
  DWORD size;
  switch (static_cast<int>(blockType)) {
    case 1: size = 2336; break;
    case 2: size = 2352; break;
    case 3:
    case 32: size = 2368; break;
    case 4:
    case 33:
    case 34: size = 2448; break;
    case 5: size = 2340; break;
    default: size = 2048; break;
  }
  return 65536 / size;
}

void CdxStringID(CString& text) { text = "PROD"; }

LPCSTR CdxGetDatabasePath() { return g_databasePath != nullptr ? static_cast<LPCSTR>(*g_databasePath) : ""; }

void CdxSetDatabasePath(LPCSTR path) {
  if (g_databasePath == nullptr) g_databasePath = new CString;
  if (path != nullptr && *path != '\0') {
    *g_databasePath = path;
    return;
  }
  CString library = cdx::ModuleFilePath(g_module);
  CString database;
  CdxLoadString(database, kCdxStrDeviceDatabase);
  *g_databasePath = library.IsEmpty() ? CString() : library.Left(library.ReverseFind('/') + 1) + database;
}

CRITICAL_SECTION* CdxGetLibraryLock() { return g_lockCreated ? &g_lock : nullptr; }

int CdxInitialize(HINSTANCE module) {
  if (!g_lockCreated) {
    InitializeCriticalSection(&g_lock);
    g_lockCreated = true;
  }
  g_module = module;

  WORD current = 0xFFFF;
  if (!CdxSetLanguage(module, 0, g_resource, current)) {
    MessageBox(nullptr, "QEL localized resources not found", "qel", MB_OK | MB_ICONERROR);
    return 0;
  }
  CString library = cdx::ModuleFilePath(module);
  if (library.IsEmpty()) return 0;
  CdxSetDatabasePath(nullptr);

  FillVersionRecord();
  // As an extension of the host: the host's string loading also searches
  // the toolkit's resource module.
  if (!AfxInitExtensionModule(g_extension, module)) return 0;
  if (g_chain == nullptr) g_chain = new CDynLinkLibrary(g_extension);
  g_chain->m_hResource = g_resource;
  return 1;
}

int CdxDeinitialize() {
  if (g_chain != nullptr) {
    delete g_chain;
    g_chain = nullptr;
    AfxTermExtensionModule(g_extension);
  }
  if (g_resource != nullptr) {
    cdx::FreeResourceModuleFile(g_resource);
    g_resource = nullptr;
  }
  if (g_lockCreated) {
    DeleteCriticalSection(&g_lock);
    g_lockCreated = false;
  }
  return 1;
}

namespace {

// The library's entry routine: attach binds the library (it loads even when
// start-up fails), detach releases what attach took.
__attribute__((constructor)) void LibraryAttach() { CdxInitialize(cdx::OwnModuleHandle()); }

__attribute__((destructor)) void LibraryDetach() { CdxDeinitialize(); }

}  // namespace
