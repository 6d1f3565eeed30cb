// Modules: shared libraries loaded by name or path, symbol lookup and module
// file names, on dlopen/dlsym/dladdr.
//
// A module name of the Windows form maps onto this system's deliverables:
// "X.dll" is "libX.so" and "X.exe" is "X" (DeliverableFileName). A bare name
// is looked for in the folder of the module that calls LoadLibrary, then in
// the program's folder, never in the current directory or the system's
// search path. A name ending in ".rc" loads a resource module (resources.h);
// FreeLibrary and GetModuleFileName accept those handles as well.
#pragma once

#include <string>

#include "win32/types.h"

#ifndef ERROR_BAD_EXE_FORMAT
#define ERROR_BAD_EXE_FORMAT 193L
#endif

// Cast to the real function type before calling; void (*)() casts to any
// function type without a warning.
typedef void (*FARPROC)();

#define LOAD_LIBRARY_AS_DATAFILE 0x00000002u
#define LOAD_WITH_ALTERED_SEARCH_PATH 0x00000008u
#define GET_MODULE_HANDLE_EX_FLAG_PIN 0x00000001u
#define GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT 0x00000002u
#define GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS 0x00000004u

namespace win32 {
// LoadLibrary and GetModuleHandle with the address of some code or data of
// the calling module, whose folder a bare name is looked for in first.
QEL_EXPORT HMODULE LoadModuleFrom(LPCSTR fileName, const void* callerAddress);
QEL_EXPORT HMODULE FindLoadedModuleFrom(LPCSTR moduleName, const void* callerAddress);
}  // namespace win32

// The anchor has internal linkage, so its address lies in the module whose
// code includes this header; the calls below pass it as the caller.
namespace {
[[maybe_unused]] inline const char QelModuleAnchor = 0;
}  // namespace

inline HMODULE LoadLibrary(LPCSTR fileName) {
  return win32::LoadModuleFrom(fileName, static_cast<const void*>(&QelModuleAnchor));
}
inline HMODULE LoadLibraryEx(LPCSTR fileName, HANDLE, DWORD) {
  return win32::LoadModuleFrom(fileName, static_cast<const void*>(&QelModuleAnchor));
}
QEL_EXPORT BOOL FreeLibrary(HMODULE module);
QEL_EXPORT FARPROC GetProcAddress(HMODULE module, LPCSTR procName);
// Null: the program. A name: a loaded module of that (mapped) name; no
// reference is added.
inline HMODULE GetModuleHandle(LPCSTR moduleName) {
  return win32::FindLoadedModuleFrom(moduleName, static_cast<const void*>(&QelModuleAnchor));
}
QEL_EXPORT BOOL GetModuleHandleEx(DWORD flags, LPCSTR moduleNameOrAddress, HMODULE* module);
// Full path of the module (null: the program, from /proc/self/exe). A buffer
// too small receives size - 1 characters and the terminator; the result is
// then `size` with ERROR_INSUFFICIENT_BUFFER.
QEL_EXPORT DWORD GetModuleFileName(HMODULE module, LPSTR fileName, DWORD size);
#define LoadLibraryA LoadLibrary
#define LoadLibraryExA LoadLibraryEx
#define GetModuleHandleA GetModuleHandle
#define GetModuleHandleExA GetModuleHandleEx
#define GetModuleFileNameA GetModuleFileName

namespace win32 {

// "X.dll" -> "libX.so", "X.exe" -> "X" (extension case ignored; a folder part
// is kept, separators normalised); any other name unchanged.
QEL_EXPORT std::string DeliverableFileName(const std::string& windowsName);

// The module that holds an address (code or data), null when none does. No
// reference is added.
QEL_EXPORT HMODULE ModuleFromAddress(const void* address);

// The full path of the program and its folder (no trailing separator).
QEL_EXPORT std::string ProgramPath();
QEL_EXPORT std::string ProgramFolder();

}  // namespace win32

// The module handle of the library or program whose code uses this macro.
#define QEL_THIS_MODULE() (::win32::ModuleFromAddress(static_cast<const void*>(&QelModuleAnchor)))
