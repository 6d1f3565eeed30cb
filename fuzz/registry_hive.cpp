// Harness: a registry hive file read through the registry calls (every key
// and value enumerated, within bounds), then written back by a change.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "win32/registry.h"

namespace {

// The walk reads at most this many keys, and this many values and subkeys
// of each: every registry call resolves its key's path from the hive's root
// and looks at the file again, so a walk of thousands of keys (a hive of
// deep paths) held each input for tens of milliseconds; the hive is still
// read and written whole.
constexpr size_t kKeysWalked = 64;
constexpr DWORD kEntriesListed = 64;

void Walk(HKEY root) {
  std::vector<HKEY> pending{root};
  size_t seen = 0;
  while (!pending.empty() && seen < kKeysWalked) {
    HKEY key = pending.back();
    pending.pop_back();
    ++seen;
    char name[512];
    BYTE value[256];
    for (DWORD i = 0;; ++i) {
      DWORD nameSize = sizeof name, valueSize = sizeof value, type = 0;
      if (RegEnumValue(key, i, name, &nameSize, nullptr, &type, value, &valueSize) == ERROR_NO_MORE_ITEMS) break;
      if (i > kEntriesListed) break;
    }
    for (DWORD i = 0; i < kEntriesListed; ++i) {
      DWORD nameSize = sizeof name;
      if (RegEnumKeyEx(key, i, name, &nameSize, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      HKEY child = nullptr;
      if (RegOpenKeyEx(key, name, 0, KEY_READ, &child) == ERROR_SUCCESS) pending.push_back(child);
    }
    if (key != root) RegCloseKey(key);
  }
  for (HKEY key : pending) RegCloseKey(key);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool redirected = setenv("QEL_REGISTRY_DIR", qelfuzz::WorkFolder().c_str(), 1) == 0;
  if (!redirected) std::abort();
  // A new file (a new inode) each time, so that the hive is read again.
  qelfuzz::WriteInput("user.reg", data, size);
  Walk(HKEY_CURRENT_USER);
  HKEY key = nullptr;
  if (RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\Fuzz", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) ==
      ERROR_SUCCESS) {
    DWORD one = 1;
    RegSetValueEx(key, "Written", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
    RegCloseKey(key);
  }
  // The hive's tree goes with its file, so that what the input made is
  // freed within it: libFuzzer looks for leaks (at length) in every input
  // that leaves more allocations than it found.
  unlink((qelfuzz::WorkFolder() + "/user.reg").c_str());
  if (RegOpenKeyEx(HKEY_CURRENT_USER, "Software", 0, KEY_READ, &key) == ERROR_SUCCESS) RegCloseKey(key);
  return 0;
}
