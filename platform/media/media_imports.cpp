/*
 * Opens each media library at most once with dlopen and looks up names in it with dlsym; Resolve
 * gets its handle from Open, and a failure of either step ends in Missing, which aborts.
 */
#include "media/media_imports.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace qel_media_imports {
namespace {

#define QEL_STRINGIFY_(x) #x
// The second level makes a version macro expand before it becomes text: a LIBAVUTIL_VERSION_MAJOR
// of 59 gives libavutil.so.59, the major version whose headers were compiled in.
#define QEL_STRINGIFY(x) QEL_STRINGIFY_(x)

// The run-time names of the libraries the headers above belong to.
const char* const kNames[kLibraryCount] = {
    "libmp3lame.so.0",
    "libmpg123.so.0",
    "libavutil.so." QEL_STRINGIFY(LIBAVUTIL_VERSION_MAJOR),
    "libavcodec.so." QEL_STRINGIFY(LIBAVCODEC_VERSION_MAJOR),
    "libavformat.so." QEL_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR),
    "libswresample.so." QEL_STRINGIFY(LIBSWRESAMPLE_VERSION_MAJOR),
};

[[noreturn]] void Missing(const char* what) {
  std::fprintf(stderr, "qelmedia: the media libraries cannot be used: %s\n", what);
  std::abort();
}

void* Open(Library library) {
  static std::once_flag once[kLibraryCount];
  static void* handles[kLibraryCount];
  // The handle is never closed, so addresses taken from it stay valid.
  std::call_once(once[library], [library] { handles[library] = ::dlopen(kNames[library], RTLD_NOW | RTLD_LOCAL); });
  return handles[library];
}

}  // namespace

void* Resolve(Library library, const char* name) {
  void* handle = Open(library);
  if (handle == nullptr) {
    // There can be no text when another thread made the failed dlopen, so the file name stands in.
    const char* why = ::dlerror();
    Missing(why != nullptr ? why : kNames[library]);
  }
  void* address = ::dlsym(handle, name);
  if (address == nullptr) Missing(name);
  return address;
}

}  // namespace qel_media_imports
