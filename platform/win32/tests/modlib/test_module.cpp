// A small shared library for the module tests.
#include "win32/modules.h"

extern "C" QEL_EXPORT int QelTestModuleAnswer() { return 42; }

// The library's own handle, as a library finds it.
extern "C" QEL_EXPORT HMODULE QelTestModuleSelf() { return QEL_THIS_MODULE(); }

// LoadLibrary called from inside the library: bare names are looked for in
// the library's folder first.
extern "C" QEL_EXPORT HMODULE QelTestModuleLoad(const char* name) { return LoadLibrary(name); }
