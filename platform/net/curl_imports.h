// The HTTP session's calls into libcurl, bound when first made
// (win32/lazy_imports.h): a program that links the toolkit but never opens
// an HTTP session does not map libcurl and its many dependencies at
// start-up. Included in place of curl/curl.h; each name below stands for a
// pointer resolved once.
#pragma once

#include <curl/curl.h>

#include "win32/lazy_imports.h"

// curl.h wraps these three in macros of the same name that check the count
// of arguments; the pointers below stand in for them.
#undef curl_easy_setopt
#undef curl_easy_getinfo
#undef curl_share_setopt

namespace qel_curl_imports {

#define QEL_CURL_IMPORT(name) QEL_LAZY_IMPORT("qelinet", "libcurl.so.4", name)
QEL_CURL_IMPORT(curl_easy_cleanup)
QEL_CURL_IMPORT(curl_easy_getinfo)
QEL_CURL_IMPORT(curl_easy_init)
QEL_CURL_IMPORT(curl_easy_perform)
QEL_CURL_IMPORT(curl_easy_setopt)
QEL_CURL_IMPORT(curl_global_init)
QEL_CURL_IMPORT(curl_share_cleanup)
QEL_CURL_IMPORT(curl_share_init)
QEL_CURL_IMPORT(curl_share_setopt)
QEL_CURL_IMPORT(curl_slist_append)
QEL_CURL_IMPORT(curl_slist_free_all)
#undef QEL_CURL_IMPORT

}  // namespace qel_curl_imports

#define curl_easy_cleanup (*qel_curl_imports::curl_easy_cleanup_import())
#define curl_easy_getinfo (*qel_curl_imports::curl_easy_getinfo_import())
#define curl_easy_init (*qel_curl_imports::curl_easy_init_import())
#define curl_easy_perform (*qel_curl_imports::curl_easy_perform_import())
#define curl_easy_setopt (*qel_curl_imports::curl_easy_setopt_import())
#define curl_global_init (*qel_curl_imports::curl_global_init_import())
#define curl_share_cleanup (*qel_curl_imports::curl_share_cleanup_import())
#define curl_share_init (*qel_curl_imports::curl_share_init_import())
#define curl_share_setopt (*qel_curl_imports::curl_share_setopt_import())
#define curl_slist_append (*qel_curl_imports::curl_slist_append_import())
#define curl_slist_free_all (*qel_curl_imports::curl_slist_free_all_import())
