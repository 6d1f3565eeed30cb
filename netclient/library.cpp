// Loading and unloading of the library in a process: the machine-wide state
// is opened at load and held until unload; the host process stops its
// broker at unload, and the login cache is emptied.
#include <curl/curl.h>

#include "broker.h"
#include "exports.h"

namespace netclient {
void OpenSharedState();
void CloseSharedState();
bool IsBrokerHostProcess();
void ClearLoginCache();
}  // namespace netclient

namespace {

__attribute__((constructor)) void LibraryLoad() {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  netclient::OpenSharedState();
}

__attribute__((destructor)) void LibraryUnload() {
  if (netclient::IsBrokerHostProcess()) QELNetStopService();
  netclient::ClearLoginCache();
  netclient::CloseSharedState();
  curl_global_cleanup();
}

}  // namespace
