/*
 * Reads the updater's settings from the registry and the installed version from the version record
 * of a library on disk. Values that are missing fall back to defaults, to the program's own folder
 * or to a fixed version text, so callers get no error to handle.
 */
#include "updater_settings.h"

#include <unistd.h>

#include <cstdio>
#include <vector>

#include "win32/modules.h"
#include "win32/path_parts.h"
#include "win32/registry.h"
#include "win32/version.h"

namespace {

const char kUpdaterKey[] = "Software\\Tamix\\Updater";
const char kAppPathsKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Rkw.exe";
// Returned whenever the version cannot be read; the update query then sends this text as the
// installed version.
const char kUnknownVersion[] = "00.00.0000";

std::string ReadText(HKEY root, const char* keyName, const char* name) {
  HKEY key = nullptr;
  if (RegOpenKeyEx(root, keyName, 0, KEY_READ, &key) != ERROR_SUCCESS) return std::string();
  char value[1024] = {};
  // One byte is held back so that the zeroed buffer always ends the text. A value of more than
  // 1023 bytes makes the query fail and reads as empty, like a missing or non-text value.
  DWORD size = sizeof value - 1, type = 0;
  const LONG rc = RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS || type != REG_SZ) return std::string();
  return std::string(value);
}

}  // namespace

std::string ProgramFolder() {
  char path[4096] = {};
  const DWORD n = GetModuleFileName(nullptr, path, sizeof path);
  std::string folder(path, n);
  folder = win32::PathFolder(folder, win32::Separators::kSlash);
  // Callers append a file name directly and look at the last character, so the result must not be
  // empty.
  if (folder.empty()) folder = "./";
  return folder;
}

UpdaterSettings ReadUpdaterSettings() {
  UpdaterSettings settings;
  const std::string support = ReadText(HKEY_LOCAL_MACHINE, kUpdaterKey, "SupportAddress");
  if (!support.empty()) settings.supportAddress = support;
  std::string key = ReadText(HKEY_LOCAL_MACHINE, kUpdaterKey, "UpdateKey");
  if (key.empty()) key = "qelup-update.pem";
  // An absolute path is used as it is; "keys/a.pem" with the program in "/opt/app/" becomes
  // "/opt/app/keys/a.pem".
  settings.updateKey = key[0] == '/' ? key : ProgramFolder() + key;
  const std::string anonymous = ReadText(HKEY_LOCAL_MACHINE, kUpdaterKey, "AnonymousPassword");
  if (!anonymous.empty()) settings.anonymousPassword = anonymous;
  return settings;
}

std::string InstalledVersionText() {
  std::string folder = ReadText(HKEY_LOCAL_MACHINE, kAppPathsKey, "Path");
  if (folder.empty()) folder = ProgramFolder();
  if (folder.back() != '/' && folder.back() != '\\') folder += '/';
  const std::string library = folder + "libqel.so";
  if (access(library.c_str(), F_OK) != 0) return kUnknownVersion;
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSize(library.c_str(), &handle);
  if (size == 0) return kUnknownVersion;
  std::vector<BYTE> record(size);
  if (!GetFileVersionInfo(library.c_str(), handle, size, record.data())) return kUnknownVersion;
  // VerQueryValue points this into record, so record must outlive its use.
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (!VerQueryValue(record.data(), "\\", reinterpret_cast<LPVOID*>(&fixed), &length) || fixed == nullptr)
    return kUnknownVersion;
  char text[32];
  // The high and low halves of the first word, then the low half of the second: 0x0003000B and 7
  // give "03.11.7". Three 16-bit numbers need at most 17 characters.
  std::snprintf(text, sizeof text, "%02u.%02u.%u", static_cast<unsigned>(fixed->dwProductVersionMS >> 16),
                static_cast<unsigned>(fixed->dwProductVersionMS & 0xFFFF),
                static_cast<unsigned>(fixed->dwProductVersionLS & 0xFFFF));
  return text;
}
