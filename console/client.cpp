/*
 * Fills a table of function pointers from a shared library with dlopen and dlsym, and clears it
 * when the library is closed.
 */
#include "client.h"

#include <dlfcn.h>

#include <cstring>

namespace console {

namespace {
template <class F>
void Bind(void* handle, F& f, const char* name) {
  void* address = dlsym(handle, name);
  // dlsym gives an object pointer, so its bytes are copied into the function pointer; a name not
  // found leaves it null.
  std::memcpy(&f, &address, sizeof f);
}
}  // namespace

bool ClientLibrary::Load(const std::string& folder) {
  if (folder.empty() || folder[0] != '/') return false;
  // RTLD_NOW makes unresolved functions fail here, not at a later call.
  handle = dlopen((folder + "/libqelnc.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return false;
  Bind(handle, StartService, "QELNetStartService");
  Bind(handle, StopService, "QELNetStopService");
  Bind(handle, OpenChannel, "QELNetOpenChannel");
  Bind(handle, CloseChannel, "QELNetCloseChannel");
  Bind(handle, GetServer, "QELNetGetServer");
  Bind(handle, EnumServers, "QELNetEnumServers");
  Bind(handle, GetUsermode, "QELNetGetUsermode");
  Bind(handle, EnumJobs, "QELNetEnumJobs");
  Bind(handle, EnumWriters, "QELNetEnumWriters");
  Bind(handle, EnumLogs, "QELNetEnumLogs");
  Bind(handle, EnumUsersHosts, "QELNetEnumUsersHosts");
  Bind(handle, UserManagement, "QELNetUserManagement");
  Bind(handle, ServerSetup, "QELNetServerSetup");
  Bind(handle, DeleteJob, "QELNetDeleteJob");
  Bind(handle, PriorityJob, "QELNetPriorityJob");
  Bind(handle, EnableWriter, "QELNetEnableWriter");
  Bind(handle, GetLastError, "QELNetGetLastError");
  Bind(handle, GetJobsInTransferring, "QELNetGetJobsInTransferring");
  Bind(handle, SendJob, "QELNetSendJob");
  // True means only that the library opened: test each pointer for null before calling it.
  return true;
}

void ClientLibrary::Unload() {
  if (handle != nullptr) dlclose(handle);
  *this = ClientLibrary{};
}

}  // namespace console
