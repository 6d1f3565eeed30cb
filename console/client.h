// The client library as the console binds it: loaded by its absolute path
// from the console's own folder (never through the library search path, so
// that a library planted elsewhere is not taken), each function looked up
// by name; a function that is missing leaves its step undone.
#pragma once

#include <string>

namespace console {

struct ClientLibrary {
  void* handle = nullptr;
  int (*StartService)() = nullptr;
  int (*StopService)() = nullptr;
  void* (*OpenChannel)() = nullptr;
  int (*CloseChannel)(void*) = nullptr;
  int (*GetServer)(void*, const char*, unsigned short, void*, int) = nullptr;
  int (*EnumServers)(void*, void*, int, int*, int*, int) = nullptr;
  int (*GetUsermode)(void*, const char*, unsigned short, const char*, const char*) = nullptr;
  int (*EnumJobs)(void*, const char*, unsigned short, const char*, const char*, void*, int, int*, int*) = nullptr;
  int (*EnumWriters)(void*, const char*, unsigned short, const char*, const char*, void*, int, int*, int*) = nullptr;
  int (*EnumLogs)(void*, const char*, unsigned short, const char*, const char*, void*, int, int*, int*) = nullptr;
  int (*EnumUsersHosts)(void*, const char*, unsigned short, const char*, const char*, void*, int, int*, int*) = nullptr;
  int (*UserManagement)(void*, const char*, unsigned short, const char*, const char*, const void*) = nullptr;
  int (*ServerSetup)(void*, const char*, unsigned short, const char*, const char*, void*, int) = nullptr;
  int (*DeleteJob)(void*, const char*, unsigned short, const char*, const char*, int, int, int) = nullptr;
  int (*PriorityJob)(void*, const char*, unsigned short, const char*, const char*, int, int) = nullptr;
  int (*EnableWriter)(void*, const char*, unsigned short, const char*, const char*, int, int) = nullptr;
  int (*GetLastError)(void*, const char*, unsigned short, const char*, const char*) = nullptr;
  int (*GetJobsInTransferring)() = nullptr;
  int (*SendJob)(void*, const char*, unsigned short, const char*, const char*, const char*, const char*, const char*,
                 int, int, int, int, int, int, int, int) = nullptr;

  // Loads "libqelnc.so" from `folder`; false when it cannot be loaded.
  bool Load(const std::string& folder);
  void Unload();
};

}  // namespace console
