/*
 * Loads libcurl at run time and hands out a table of its functions. The first call of Curl runs
 * Load, which opens the library, fills the table through Bind and does the global set-up; later
 * calls return the stored result. A failed step leaves its reason in `g_error` for CurlLoadError.
 */
#include "curl_calls.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

namespace {

std::string g_error;

bool Bind(void* library, const char* name, void* slot) {
  void* symbol = dlsym(library, name);
  if (symbol == nullptr) {
    g_error = std::string("libcurl has no ") + name;
    return false;
  }
  // Function pointers are stored through a pointer to their storage, as
  // dlsym hands them out.
  *static_cast<void**>(slot) = symbol;
  return true;
}

const CurlCalls* Load() {
  // The soname the program is built against (the development package's
  // libcurl.so names the same file).
  void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = dlerror();
    g_error = why != nullptr ? why : "libcurl.so.4 cannot be loaded";
    return nullptr;
  }
  // Static, because callers keep using the returned pointer after Load has ended.
  static CurlCalls calls;
  CURLcode (*globalInit)(long) = nullptr;
  // The chain stops at the first missing function, so `g_error` names that one.
  const bool bound = Bind(library, "curl_global_init", &globalInit) &&
                     Bind(library, "curl_easy_init", &calls.easyInit) &&
                     Bind(library, "curl_easy_setopt", &calls.easySetopt) &&
                     Bind(library, "curl_easy_perform", &calls.easyPerform) &&
                     Bind(library, "curl_easy_getinfo", &calls.easyGetinfo) &&
                     Bind(library, "curl_easy_cleanup", &calls.easyCleanup) &&
                     Bind(library, "curl_easy_strerror", &calls.easyStrerror) &&
                     Bind(library, "curl_easy_escape", &calls.easyEscape) &&
                     Bind(library, "curl_free", &calls.freeText) &&
                     Bind(library, "curl_slist_append", &calls.slistAppend) &&
                     Bind(library, "curl_slist_free_all", &calls.slistFreeAll);
  if (!bound) return nullptr;
  // libcurl's global set-up has to precede its other calls, so the table is not released until
  // this succeeds.
  if (globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    g_error = "libcurl's global set-up failed";
    return nullptr;
  }
  return &calls;
}

}  // namespace

const CurlCalls* Curl() {
  static std::once_flag once;
  static const CurlCalls* calls = nullptr;
  // A failure is remembered too: after a null result, later calls return null without another
  // attempt.
  std::call_once(once, [] { calls = Load(); });
  return calls;
}

const char* CurlLoadError() { return g_error.c_str(); }
