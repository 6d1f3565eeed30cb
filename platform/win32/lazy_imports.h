// Calls into a system library that a layer needs for only part of its work,
// bound when first made. The library is opened (dlopen) on the first call of
// any of its functions, so a program that links the layer but never uses
// that part does not map the library and its many dependencies at start-up.
//
// A layer lists the functions it calls once, in a header of its own that
// its sources include in place of the library's header:
//
//   QEL_LAZY_IMPORT("layer", "libfoo.so.1", foo_open)
//   #define foo_open (*foo_open_import())
//
// and leaves the library off its link line (linking with --no-undefined then
// shows a function left out of the list).
#pragma once

#include <cstring>

#include "win32/types.h"

namespace win32 {

// The address of `name` in the library `soname`, which is opened on first
// use (the dynamic loader keeps one copy of it for the process). A library
// or name that cannot be found ends the program with a message naming the
// layer and what is missing: these libraries are part of the installation.
QEL_EXPORT void* ResolveLazyImport(const char* layer, const char* soname, const char* name);

// The address as a function pointer (copied: a cast between object and
// function pointers is not portable C++).
template <typename Function>
Function BindLazyImport(const char* layer, const char* soname, const char* name) {
  void* address = ResolveLazyImport(layer, soname, name);
  Function function;
  static_assert(sizeof function == sizeof address);
  std::memcpy(&function, &address, sizeof function);
  return function;
}

}  // namespace win32

// name##_import(): the function `name` of the library, resolved once. Hidden:
// each library that uses it keeps its own pointer, and neither the function
// nor its pointer is one more symbol for the dynamic loader to bind at start.
#define QEL_LAZY_IMPORT(layer, soname, name)                                                    \
  __attribute__((visibility("hidden"))) inline decltype(&::name) name##_import() {              \
    static const auto bound = ::win32::BindLazyImport<decltype(&::name)>(layer, soname, #name); \
    return bound;                                                                               \
  }
