// The client library as its callers see it: loaded by file name from the
// output folder, its functions bound by name.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

// Holds the library handle and a typed pointer for each function the tests call. Load must succeed
// before any pointer is used, and Unload must be called by hand because there is no destructor.
// The pointers keep their addresses after Unload and must not be called then.
struct ClientApi {
  void* library = nullptr;
  int (*StartService)() = nullptr;
  int (*StopService)() = nullptr;
  int (*GetIdProcessService)() = nullptr;
  int (*GetJobsInTransferring)() = nullptr;
  void* (*OpenChannel)() = nullptr;
  int (*CloseChannel)(void*) = nullptr;
  int (*GetStatus)(void*, int) = nullptr;
  // The compiler cannot compare these types with the exports, because binding goes by name alone.
  // A change to an exported parameter list must be repeated here, or the call passes wrong
  // arguments without any message.
  int (*SendJob)(void*, const char*, unsigned short, const char*, const char*, const char*, const char*, const char*,
                 int, int, int, int, int, int, int, int) = nullptr;
  int (*SendStreamJob)(void*, const char*, unsigned short, const char*, const char*, const char*, const char*,
                       const char*, int, int, int, int, int, int) = nullptr;
  int (*SendStreamData)(void*, const void*, int) = nullptr;
  int (*AbortStreamData)(void*) = nullptr;
  int (*DeleteJob)(void*, const char*, unsigned short, const char*, const char*, int, int, int) = nullptr;
  int (*PriorityJob)(void*, const char*, unsigned short, const char*, const char*, int, int) = nullptr;
  int (*EnableWriter)(void*, const char*, unsigned short, const char*, const char*, int, int) = nullptr;
  int (*ServerSetup)(void*, const char*, unsigned short, const char*, const char*, void*, int) = nullptr;
  int (*EnumServers)(void*, void*, int, int*, int*, int) = nullptr;
  int (*GetServer)(void*, const char*, unsigned short, void*, int) = nullptr;
  // Takes no channel, since this export reads the stored list directly and submits no request.
  int (*EnumServersRegistry)(void*, int, int*, int*) = nullptr;
  int (*EnumJobs)(void*, const char*, unsigned short, const char*, const char*, void*, int, int*, int*) = nullptr;
  int (*EnumWriters)(void*, const char*, unsigned short, const char*, const char*, void*, int, int*, int*) = nullptr;
  int (*GetUsermode)(void*, const char*, unsigned short, const char*, const char*) = nullptr;
  int (*UserManagement)(void*, const char*, unsigned short, const char*, const char*, const void*) = nullptr;
  int (*GetLastError)(void*, const char*, unsigned short, const char*, const char*) = nullptr;
  int (*SetLoginInfo)(const char*, unsigned short, const char*, const char*) = nullptr;
  int (*GetLoginInfo)(const char*, unsigned short, char*, char*) = nullptr;
  int (*CheckVersion)(const char*, char*, int) = nullptr;

  bool Load() {
    // RTLD_NOW resolves the library's function references at once, so one that cannot be resolved
    // makes the load fail here and not in the middle of a test. QEL_OUT_DIR must be defined by the
    // build as a string.
    library = dlopen((std::string(QEL_OUT_DIR) + "/libqelnc.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return false;
    Bind(StartService, "QELNetStartService");
    Bind(StopService, "QELNetStopService");
    Bind(GetIdProcessService, "QELNetGetIdProcessService");
    Bind(GetJobsInTransferring, "QELNetGetJobsInTransferring");
    Bind(OpenChannel, "QELNetOpenChannel");
    Bind(CloseChannel, "QELNetCloseChannel");
    Bind(GetStatus, "QELNetGetStatus");
    Bind(SendJob, "QELNetSendJob");
    Bind(SendStreamJob, "QELNetSendStreamJob");
    Bind(SendStreamData, "QELNetSendStreamData");
    Bind(AbortStreamData, "QELNetAbortStreamData");
    Bind(DeleteJob, "QELNetDeleteJob");
    Bind(PriorityJob, "QELNetPriorityJob");
    Bind(EnableWriter, "QELNetEnableWriter");
    Bind(ServerSetup, "QELNetServerSetup");
    Bind(EnumServers, "QELNetEnumServers");
    Bind(GetServer, "QELNetGetServer");
    Bind(EnumServersRegistry, "QELNetEnumServersRegistry");
    Bind(EnumJobs, "QELNetEnumJobs");
    Bind(EnumWriters, "QELNetEnumWriters");
    Bind(GetUsermode, "QELNetGetUsermode");
    Bind(UserManagement, "QELNetUserManagement");
    Bind(GetLastError, "QELNetGetLastError");
    Bind(SetLoginInfo, "QELNetSetLoginInfo");
    Bind(GetLoginInfo, "QELNetGetLoginInfo");
    Bind(CheckVersion, "QELNetCheckVersion");
    // True means only that the library was opened. A name that was not found leaves its pointer
    // null and records a test failure, but binding goes on.
    return true;
  }
  void Unload() {
    if (library != nullptr) dlclose(library);
    // Clearing the handle makes a second Unload harmless. Call Unload before loading again, since
    // Load replaces the handle without closing it.
    library = nullptr;
  }
  template <class F>
  void Bind(F& f, const char* name) {
    void* address = dlsym(library, name);
    // Copies the address bytes because a direct cast from an object pointer to a function pointer
    // is not guaranteed by the language; both must have the same size, as they do where dlsym
    // exists.
    std::memcpy(&f, &address, sizeof f);
    EXPECT_NE(f, nullptr) << name;
  }
};
