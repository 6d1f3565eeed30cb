// libcurl, bound when the first download needs it: a run that only prints
// its help, or sends a job without fetching a source, neither maps libcurl
// and the thirty-odd libraries it brings (TLS, Kerberos, LDAP, IDN...) nor
// runs their set-up.
#pragma once

#include <curl/curl.h>

struct CurlCalls {
  CURL* (*easyInit)();
  CURLcode (*easySetopt)(CURL*, CURLoption, ...);
  CURLcode (*easyPerform)(CURL*);
  CURLcode (*easyGetinfo)(CURL*, CURLINFO, ...);
  void (*easyCleanup)(CURL*);
  const char* (*easyStrerror)(CURLcode);
  char* (*easyEscape)(CURL*, const char*, int);
  void (*freeText)(void*);
  curl_slist* (*slistAppend)(curl_slist*, const char*);
  void (*slistFreeAll)(curl_slist*);
};

// The calls, with libcurl loaded and its global set-up done on the first
// use; null (and the reason in `CurlLoadError`) when libcurl cannot be
// loaded or lacks one of them.
const CurlCalls* Curl();
const char* CurlLoadError();
