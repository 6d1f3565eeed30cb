// Harness: the network server's stored configuration read at start, the job
// history file and the seven user and host lists, then walked as the login
// checks and the web pages' list documents walk them. The input is the
// history file, then the lists allowHosts, allowSHosts, allowOHosts,
// denyHosts, allowUsers, allowSUsers and allowOUsers, separated by zero
// bytes (a missing part is empty).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "access.h"
#include "fuzz_support.h"
#include "process_settings.h"
#include "win32/registry.h"

namespace {

const char* const kLists[] = {"allowHosts", "allowSHosts", "allowOHosts", "denyHosts",
                              "allowUsers", "allowSUsers", "allowOUsers"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool redirected = [] {
    // An input with an empty operator list makes the built-in operator's
    // stored password: with the server's count of derivation rounds that
    // is most of the input's time. One round reads the lists the same way.
    SetPasswordDigestIterations(1);
    return setenv("QEL_REGISTRY_DIR", qelfuzz::WorkFolder().c_str(), 1) == 0;
  }();
  if (!redirected) std::abort();
  std::vector<std::string> parts(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) parts.emplace_back();
    else parts.back() += static_cast<char>(data[i]);
  }
  parts.resize(1 + std::size(kLists));
  const std::string folder = qelfuzz::WorkFolder() + "/server";
  mkdir(folder.c_str(), 0700);
  // The message log of the previous input goes, so the folder stays small.
  unlink((folder + "/qelns_jobs.log").c_str());
  qelfuzz::WriteInput("server/qelns_jobshistory.txt", reinterpret_cast<const uint8_t*>(parts[0].data()),
                      parts[0].size());
  HKEY key = nullptr;
  if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, kServerKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
      ERROR_SUCCESS) {
    std::abort();
  }
  for (size_t i = 0; i < std::size(kLists); ++i) {
    const std::string& text = parts[1 + i];
    RegSetValueEx(key, kLists[i], 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                  static_cast<DWORD>(text.size() + 1));
  }
  RegCloseKey(key);

  CAccessConfig config(folder.c_str());
  config.FindHistory(1, nullptr, nullptr, nullptr, nullptr, nullptr);
  for (const char* address : {"10.1.2.3", "192.168.0.1", "all", ""}) {
    config.ClassOfHost(address);
    config.IsHostAllowed(address);
    config.IsHostNotDenied(address);
  }
  config.ClassOfUser("System");
  config.UserExists("user");
  UserHostRecord record;
  for (DWORD i = 0; i < 10000 && config.GetUserEntry(i, &record); ++i) {
  }
  for (DWORD i = 0; i < 10000 && config.GetHostEntry(i, &record); ++i) {
  }
  CString element;
  for (int list = 0; list < 3; ++list) {
    LONG position = 0;
    for (int id = 0; id < 10000 && position >= 0; ++id) position = config.UserEntryXml(element, id, position, list);
  }
  for (int list = 0; list < 4; ++list) {
    LONG position = 0;
    for (int id = 0; id < 10000 && position >= 0; ++id) position = config.HostEntryXml(element, id, position, list);
  }
  return 0;
}
