/*
 * Reads the update service's host, port and login from the machine's registry, keeping the
 * defaults of the structure for the port and login when they are absent.
 */
#include "service_settings.h"

#include <cstdlib>

#include "win32/registry.h"

namespace {

std::string ReadText(HKEY key, const char* name) {
  char value[512] = {};
  // The spare byte keeps the text closed even if the stored value has no NUL.
  DWORD size = sizeof value - 1, type = 0;
  if (RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size) != ERROR_SUCCESS ||
      type != REG_SZ)
    return std::string();
  return std::string(value);
}

}  // namespace

UpdateServiceSettings ReadUpdateServiceSettings() {
  UpdateServiceSettings settings;
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Tamix\\Updater", 0, KEY_READ, &key) != ERROR_SUCCESS) return settings;
  std::string host = ReadText(key, "ServiceHost");
  const std::string login = ReadText(key, "ServiceLogin");
  RegCloseKey(key);
  if (!login.empty()) settings.login = login;
  const size_t colon = host.rfind(':');
  if (colon != std::string::npos) {
    const long port = std::strtol(host.c_str() + colon + 1, nullptr, 10);
    // "host:8080" sets 8080; "host:70000" keeps port 80, but the suffix is still cut off.
    if (port > 0 && port < 65536) settings.port = static_cast<uint16_t>(port);
    host.resize(colon);
  }
  settings.host = host;
  return settings;
}
