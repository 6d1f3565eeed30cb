/*
 * Reads and writes single values under two fixed registry keys, one for the user and one for the
 * machine. The read and write functions get a handle from OpenKey, do their one piece of work and
 * close the handle, so nothing is held between calls and no order of calls is needed. Reading is
 * not free of side effects: the key may be created, and a number that is missing or of the wrong
 * kind is replaced by its entry in the defaults table.
 */
#include "console_settings.h"

#include <cstring>

#include "win32/registry.h"

namespace {

constexpr size_t kWindowPosSize = 200;

// The caller owns the handle and must close it; null stands for failure.
HKEY OpenKey(ConsoleKey key) {
  HKEY handle = nullptr;
  const HKEY root = key == ConsoleKey::User ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
  const char* path = key == ConsoleKey::User ? "Software\\Tamix\\NetworkConsole" : "Software\\Tamix\\MasteringServer";
  if (RegCreateKeyEx(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &handle, nullptr) != ERROR_SUCCESS)
    return nullptr;
  return handle;
}

}  // namespace

uint32_t RegistryNumberDefault(const char* name) {
  static const struct {
    const char* name;
    uint32_t value;
  } kDefaults[] = {{"AutomaticLogin", 0}, {"LastServerPort", 3700}, {"LocalServicePort", 3700},
                   {"LocalWebPort", 80},  {"WebService", 0},        {"LocalServiceAutoStartup", 0}};
  for (const auto& d : kDefaults)
    if (std::strcmp(d.name, name) == 0) return d.value;
  return 0;
}

bool ReadRegistryValue(ConsoleKey key, const char* name, std::string& destination, bool text) {
  HKEY handle = OpenKey(key);
  if (handle == nullptr) return false;
  DWORD size = 0, type = 0;
  // Asks for the size without a buffer first, so the string can be made to fit before the data is
  // fetched.
  const bool present = RegQueryValueEx(handle, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS;
  std::string value(size, '\0');
  if (present && size > 0 &&
      RegQueryValueEx(handle, name, nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &size) == ERROR_SUCCESS)
    value.resize(size);
  RegCloseKey(handle);
  if (text) {
    // Cuts at the first zero byte, which drops the terminator that WriteRegistryValue stores with
    // a text.
    destination = present ? std::string(value.c_str()) : std::string();
  } else if (present) {
    destination = value;
  } else {
    destination.assign(std::strcmp(name, "WindowPos") == 0 ? kWindowPosSize : 1, '\0');
  }
  return true;
}

int64_t ReadRegistryNumber(ConsoleKey key, const char* name) {
  HKEY handle = OpenKey(key);
  if (handle == nullptr) return -1;
  DWORD value = 0, size = sizeof value, type = 0;
  // A value of another type or length counts as missing, so it is overwritten too.
  if (RegQueryValueEx(handle, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
      type != REG_DWORD || size != sizeof value) {
    value = RegistryNumberDefault(name);
    // The server's start-up mode belongs to the server, which reads a
    // missing value as 0: the console neither writes it nor assumes 1.
    if (std::strcmp(name, "LocalServiceAutoStartup") != 0)
      RegSetValueEx(handle, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  }
  RegCloseKey(handle);
  // Widened without a sign: a stored 0xFFFFFFFF returns 4294967295 and stays distinct from the -1
  // of a failed open.
  return value;
}

bool WriteRegistryNumber(ConsoleKey key, const char* name, uint32_t value) {
  HKEY handle = OpenKey(key);
  if (handle == nullptr) return false;
  const DWORD v = value;
  const bool ok = RegSetValueEx(handle, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v) ==
                  ERROR_SUCCESS;
  RegCloseKey(handle);
  return ok;
}

bool WriteRegistryValue(ConsoleKey key, const char* name, const std::string& value, bool binary) {
  HKEY handle = OpenKey(key);
  if (handle == nullptr) return false;
  // The terminator is part of the stored size: "abc" is written as 4 bytes.
  const std::string data = binary ? value : value + '\0';
  const bool ok = RegSetValueEx(handle, name, 0, binary ? REG_BINARY : REG_SZ,
                                reinterpret_cast<const BYTE*>(data.data()),
                                static_cast<DWORD>(data.size())) == ERROR_SUCCESS;
  RegCloseKey(handle);
  return ok;
}
