// Modules on the dynamic loader.
#include "win32/modules.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "win32/errors.h"
#include "win32/lazy_imports.h"
#include "win32/path_parts.h"
#include "win32/resources.h"

namespace win32 {
namespace {

bool EndsWithIgnoringCase(const std::string& text, const char* suffix) {
  size_t length = std::strlen(suffix);
  if (text.size() < length) return false;
  for (size_t i = 0; i < length; ++i) {
    char a = text[text.size() - length + i];
    char b = suffix[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

void* ProgramHandle() {
  static void* handle = ::dlopen(nullptr, RTLD_NOW);
  return handle;
}

// The file of a dlopen handle; "" for the program itself.
bool HandleFileName(void* handle, std::string* name) {
  struct link_map* map = nullptr;
  if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return false;
  *name = map->l_name != nullptr ? map->l_name : "";
  return true;
}

std::string ModuleFileOf(HMODULE module) {
  if (module == nullptr || module == reinterpret_cast<HMODULE>(ProgramHandle())) return ProgramPath();
  if (IsResourceModule(module)) return ResourceModulePath(module);
  std::string name;
  if (!HandleFileName(module, &name)) return std::string();
  if (name.empty()) return ProgramPath();
  char resolved[PATH_MAX];
  if (::realpath(name.c_str(), resolved) != nullptr) return resolved;
  return name;
}

bool IsFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

HMODULE Open(const std::string& path, int extraFlags) {
  ::dlerror();
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | extraFlags);
  if (handle == nullptr && !(extraFlags & RTLD_NOLOAD)) {
    SetLastError(IsFile(path) ? ERROR_BAD_EXE_FORMAT : ERROR_MOD_NOT_FOUND);
  }
  return reinterpret_cast<HMODULE>(handle);
}

// The folders a bare module name is looked for in.
std::vector<std::string> SearchFolders(const void* caller) {
  std::vector<std::string> folders;
  Dl_info info;
  if (caller != nullptr && ::dladdr(caller, &info) != 0 && info.dli_fname != nullptr && info.dli_fname[0] != '\0') {
    char resolved[PATH_MAX];
    if (::realpath(info.dli_fname, resolved) != nullptr) folders.push_back(PathParent(resolved, Separators::kSlash));
  }
  std::string program = ProgramFolder();
  if (!program.empty() && (folders.empty() || folders.front() != program)) folders.push_back(program);
  return folders;
}

HMODULE LoadFrom(const std::string& rawName, const void* caller) {
  std::string name = DeliverableFileName(rawName);
  if (name.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (EndsWithIgnoringCase(name, ".rc")) {
    std::string path = name;
    if (name.find('/') == std::string::npos) {
      for (const std::string& folder : SearchFolders(caller)) {
        if (IsFile(folder + "/" + name)) {
          path = folder + "/" + name;
          break;
        }
      }
    }
    return LoadResourceModule(path.c_str());
  }
  if (name.find('/') != std::string::npos) return Open(name, 0);
  for (const std::string& folder : SearchFolders(caller)) {
    std::string path = folder + "/" + name;
    if (IsFile(path)) return Open(path, 0);
  }
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

}  // namespace

std::string DeliverableFileName(const std::string& windowsName) {
  std::string name = windowsName;
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  std::string folder = PathFolder(name);
  std::string file = PathName(name);
  if (EndsWithIgnoringCase(file, ".dll") && file.size() > 4) {
    file = "lib" + file.substr(0, file.size() - 4) + ".so";
  } else if (EndsWithIgnoringCase(file, ".exe") && file.size() > 4) {
    file = file.substr(0, file.size() - 4);
  }
  return folder + file;
}

HMODULE ModuleFromAddress(const void* address) {
  Dl_info info;
  struct link_map* map = nullptr;
  if (address == nullptr || ::dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 ||
      map == nullptr) {
    return nullptr;
  }
  if (map->l_name == nullptr || map->l_name[0] == '\0') return reinterpret_cast<HMODULE>(ProgramHandle());
  void* handle = ::dlopen(map->l_name, RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return nullptr;
  ::dlclose(handle);  // still loaded: the address lies in it
  return reinterpret_cast<HMODULE>(handle);
}

std::string ProgramPath() {
  std::vector<char> buffer(PATH_MAX);
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return std::string();
    if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<size_t>(n));
    if (buffer.size() > (1u << 16)) return std::string();
    buffer.resize(buffer.size() * 2);
  }
}

std::string ProgramFolder() {
  std::string path = ProgramPath();
  return path.empty() ? path : PathParent(path, Separators::kSlash);
}

void* ResolveLazyImport(const char* layer, const char* soname, const char* name) {
  // Opened once per function: a second dlopen of a loaded library only
  // counts a reference, and the library stays for the process.
  void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  const char* missing = nullptr;
  if (handle == nullptr) {
    missing = ::dlerror();
    if (missing == nullptr) missing = soname;
  } else if (void* address = ::dlsym(handle, name)) {
    return address;
  } else {
    missing = name;
  }
  std::fprintf(stderr, "%s: the library %s cannot be used: %s\n", layer, soname, missing);
  std::abort();
}

}  // namespace win32

HMODULE win32::LoadModuleFrom(LPCSTR fileName, const void* callerAddress) {
  if (fileName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return LoadFrom(fileName, callerAddress);
}

BOOL FreeLibrary(HMODULE module) {
  if (module == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (win32::IsResourceModule(module)) return win32::FreeResourceModule(module) ? TRUE : FALSE;
  if (module == reinterpret_cast<HMODULE>(win32::ProgramHandle())) return TRUE;
  if (::dlclose(module) != 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR procName) {
  // Lookups by ordinal (a number in place of the name) are not offered.
  if (procName == nullptr || reinterpret_cast<uintptr_t>(procName) < 0x10000u) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  if (win32::IsResourceModule(module)) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  void* handle = module != nullptr ? static_cast<void*>(module) : win32::ProgramHandle();
  ::dlerror();
  void* symbol = ::dlsym(handle, procName);
  if (symbol == nullptr) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  // A data pointer becomes a function pointer by its bytes; the loader
  // answers function addresses as plain pointers.
  FARPROC function = nullptr;
  static_assert(sizeof(function) == sizeof(symbol));
  std::memcpy(&function, &symbol, sizeof(function));
  return function;
}

HMODULE win32::FindLoadedModuleFrom(LPCSTR moduleName, const void* callerAddress) {
  if (moduleName == nullptr) return reinterpret_cast<HMODULE>(win32::ProgramHandle());
  std::string name = win32::DeliverableFileName(moduleName);
  std::vector<std::string> candidates;
  if (name.find('/') != std::string::npos) {
    candidates.push_back(name);
  } else {
    for (const std::string& folder : win32::SearchFolders(callerAddress)) {
      candidates.push_back(folder + "/" + name);
    }
    candidates.push_back(name);  // matched against the names of loaded objects
  }
  for (const std::string& candidate : candidates) {
    void* handle = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr) {
      ::dlclose(handle);
      return reinterpret_cast<HMODULE>(handle);
    }
  }
  std::string program = win32::ProgramPath();
  if (!program.empty() && (name == program || name == win32::PathName(program, win32::Separators::kSlash))) {
    return reinterpret_cast<HMODULE>(win32::ProgramHandle());
  }
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

BOOL GetModuleHandleEx(DWORD flags, LPCSTR moduleNameOrAddress, HMODULE* module) {
  if (module == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *module = nullptr;
  HMODULE found = nullptr;
  if (flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) {
    found = win32::ModuleFromAddress(moduleNameOrAddress);
  } else {
    found = GetModuleHandle(moduleNameOrAddress);
  }
  if (found == nullptr) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
  }
  if (!(flags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT) &&
      found != reinterpret_cast<HMODULE>(win32::ProgramHandle())) {
    // A counted reference, released again by FreeLibrary.
    std::string path = win32::ModuleFileOf(found);
    void* again = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (again != nullptr) found = reinterpret_cast<HMODULE>(again);
  }
  *module = found;
  return TRUE;
}

DWORD GetModuleFileName(HMODULE module, LPSTR fileName, DWORD size) {
  std::string path = win32::ModuleFileOf(module);
  if (path.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  if (fileName == nullptr || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (path.size() + 1 > size) {
    std::memcpy(fileName, path.data(), size - 1);
    fileName[size - 1] = '\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::memcpy(fileName, path.c_str(), path.size() + 1);
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(path.size());
}
