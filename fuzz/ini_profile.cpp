// Harness: a profile (INI) file read through the profile calls (section
// names, each section, the first key's value), then changed by a write.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "win32/profile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = qelfuzz::WriteInput("profile.ini", data, size);
  std::vector<char> names(65536), section(65536), value(4096);
  DWORD n = GetPrivateProfileSectionNames(names.data(), static_cast<DWORD>(names.size()), path.c_str());
  int sections = 0;
  for (DWORD at = 0; at < n && names[at] != '\0' && sections < 100; ++sections) {
    const char* name = names.data() + at;
    at += static_cast<DWORD>(std::strlen(name)) + 1;
    DWORD got = GetPrivateProfileSection(name, section.data(), static_cast<DWORD>(section.size()), path.c_str());
    if (got == 0) continue;
    std::string first(section.data());
    std::string key = first.substr(0, first.find('='));
    GetPrivateProfileString(name, key.c_str(), "", value.data(), static_cast<DWORD>(value.size()), path.c_str());
    GetPrivateProfileInt(name, key.c_str(), 0, path.c_str());
  }
  WritePrivateProfileString("Fuzz", "Key", "Value", path.c_str());
  return 0;
}
