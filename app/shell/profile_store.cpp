#include "shell/profile_store.h"

#include <cstring>

#include "ui/winapp.h"
#include "win32/byte_order.h"
#include "win32/registry.h"

namespace {
std::string KeyName(const char* section, const char* entry) {
  std::string k = section ? section : "";
  k += '\\';
  k += entry ? entry : "";
  for (char& c : k) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return k;
}
}  // namespace

// ---------------------------------------------------------------------------
// Registry

bool CRegistryProfile::Query(const char* section, const char* entry, DWORD* type, std::vector<BYTE>* data) {
  std::string path = key_ + "\\" + section;
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  DWORD size = 0;
  bool ok = RegQueryValueEx(key, entry, nullptr, type, nullptr, &size) == ERROR_SUCCESS;
  if (ok && data) {
    // The size comes from the hive; a value that changes under us between
    // the two calls is read again with the size it has then.
    for (int tries = 0; tries < 3; ++tries) {
      data->assign(size, 0);
      DWORD got = size;
      LSTATUS rc = RegQueryValueEx(key, entry, nullptr, type, size ? data->data() : nullptr, &got);
      if (rc == ERROR_SUCCESS) {
        data->resize(got);
        break;
      }
      if (rc != ERROR_MORE_DATA) {
        ok = false;
        break;
      }
      size = got;
    }
  }
  RegCloseKey(key);
  return ok;
}

bool CRegistryProfile::Set(const char* section, const char* entry, DWORD type, const BYTE* data, size_t size) {
  std::string path = key_ + "\\" + section;
  HKEY key = nullptr;
  if (RegCreateKeyEx(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return false;
  bool ok = RegSetValueEx(key, entry, 0, type, data, static_cast<DWORD>(size)) == ERROR_SUCCESS;
  RegCloseKey(key);
  return ok;
}

int CRegistryProfile::GetInt(const char* section, const char* entry, int deflt) {
  DWORD type = 0;
  std::vector<BYTE> data;
  if (!Query(section, entry, &type, &data) || type != REG_DWORD || data.size() != 4) return deflt;
  return static_cast<int>(win32::GetLe32(data.data()));
}

bool CRegistryProfile::WriteInt(const char* section, const char* entry, int value) {
  BYTE b[4];
  win32::PutLe32(b, static_cast<DWORD>(value));
  return Set(section, entry, REG_DWORD, b, 4);
}

std::string CRegistryProfile::GetString(const char* section, const char* entry, const char* deflt) {
  DWORD type = 0;
  std::vector<BYTE> data;
  if (!Query(section, entry, &type, &data) || (type != REG_SZ && type != REG_EXPAND_SZ)) return deflt ? deflt : "";
  std::string s(data.begin(), data.end());
  size_t nul = s.find('\0');
  if (nul != std::string::npos) s.resize(nul);
  return s;
}

bool CRegistryProfile::WriteString(const char* section, const char* entry, const char* value) {
  const char* v = value ? value : "";
  return Set(section, entry, REG_SZ, reinterpret_cast<const BYTE*>(v), std::strlen(v) + 1);
}

bool CRegistryProfile::GetBinary(const char* section, const char* entry, std::vector<BYTE>* out) {
  DWORD type = 0;
  return Query(section, entry, &type, out) && type == REG_BINARY;
}

bool CRegistryProfile::WriteBinary(const char* section, const char* entry, const BYTE* data, size_t size) {
  return Set(section, entry, REG_BINARY, data, size);
}

DWORD CRegistryProfile::ValueType(const char* section, const char* entry) {
  DWORD type = 0;
  return Query(section, entry, &type, nullptr) ? type : REG_NONE;
}

// ---------------------------------------------------------------------------
// Memory

bool CMemoryProfile::Has(const char* section, const char* entry) const {
  return values.count(KeyName(section, entry)) != 0;
}

void CMemoryProfile::Erase(const char* section, const char* entry) { values.erase(KeyName(section, entry)); }

int CMemoryProfile::GetInt(const char* section, const char* entry, int deflt) {
  auto it = values.find(KeyName(section, entry));
  if (it == values.end() || it->second.type != REG_DWORD || it->second.data.size() != 4) return deflt;
  const auto& d = it->second.data;
  return static_cast<int>(win32::GetLe32(d.data()));
}

bool CMemoryProfile::WriteInt(const char* section, const char* entry, int value) {
  std::vector<BYTE> bytes(4);
  win32::PutLe32(bytes.data(), static_cast<DWORD>(value));
  values[KeyName(section, entry)] = {REG_DWORD, std::move(bytes)};
  ++writes;
  return true;
}

std::string CMemoryProfile::GetString(const char* section, const char* entry, const char* deflt) {
  auto it = values.find(KeyName(section, entry));
  if (it == values.end() || it->second.type != REG_SZ) return deflt ? deflt : "";
  return std::string(it->second.data.begin(), it->second.data.end());
}

bool CMemoryProfile::WriteString(const char* section, const char* entry, const char* value) {
  std::string v = value ? value : "";
  values[KeyName(section, entry)] = {REG_SZ, std::vector<BYTE>(v.begin(), v.end())};
  ++writes;
  return true;
}

bool CMemoryProfile::GetBinary(const char* section, const char* entry, std::vector<BYTE>* out) {
  auto it = values.find(KeyName(section, entry));
  if (it == values.end() || it->second.type != REG_BINARY) return false;
  *out = it->second.data;
  return true;
}

bool CMemoryProfile::WriteBinary(const char* section, const char* entry, const BYTE* data, size_t size) {
  values[KeyName(section, entry)] = {REG_BINARY, std::vector<BYTE>(data, data + size)};
  ++writes;
  return true;
}

DWORD CMemoryProfile::ValueType(const char* section, const char* entry) {
  auto it = values.find(KeyName(section, entry));
  return it == values.end() ? REG_NONE : it->second.type;
}

// ---------------------------------------------------------------------------
// Application object

int CAppProfile::GetInt(const char* section, const char* entry, int deflt) {
  return static_cast<int>(app_->GetProfileInt(section, entry, deflt));
}
bool CAppProfile::WriteInt(const char* section, const char* entry, int value) {
  return app_->WriteProfileInt(section, entry, value);
}
std::string CAppProfile::GetString(const char* section, const char* entry, const char* deflt) {
  return std::string(static_cast<LPCTSTR>(app_->GetProfileString(section, entry, deflt)));
}
bool CAppProfile::WriteString(const char* section, const char* entry, const char* value) {
  return app_->WriteProfileString(section, entry, value ? value : "");
}
bool CAppProfile::GetBinary(const char* section, const char* entry, std::vector<BYTE>* out) {
  BYTE* data = nullptr;
  UINT n = 0;
  if (!app_->GetProfileBinary(section, entry, &data, &n)) return false;
  out->assign(data, data + n);
  delete[] data;
  return true;
}
bool CAppProfile::WriteBinary(const char* section, const char* entry, const BYTE* data, size_t size) {
  return app_->WriteProfileBinary(section, entry, data, static_cast<UINT>(size));
}
DWORD CAppProfile::ValueType(const char* section, const char* entry) {
  // The application key as a registry profile answers the value's type.
  return CRegistryProfile("Software\\" + app_->m_registryKey + "\\" + app_->m_appName).ValueType(section, entry);
}
