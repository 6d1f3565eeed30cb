// The history combo box and its list in the user's profile.
#include "ui/historycombo.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "ui/winapp.h"
#include "win32/registry.h"

namespace {
// Entries longer than this are not history but damage.
constexpr size_t kMaxEntry = 4096;
constexpr DWORD kMaxValue = 1 << 20;
}  // namespace

std::string COXHistoryCombo::KeyPath() const {
  CWinApp* app = AfxGetApp();
  if (!app || app->m_appName.empty()) return {};
  // The same key as the application's profile sections.
  return "Software\\" + app->m_registryKey + "\\" + app->m_appName + "\\" + kSubKey;
}

void COXHistoryCombo::SetAutoPersistent(LPCTSTR valueName) {
  m_valueName = valueName ? valueName : "";
  if (!m_valueName.empty() && m_hWnd) RestoreContents();
}

void COXHistoryCombo::SetMaxHistoryCount(int count) {
  m_max = count < 1 ? 1 : count;
  while (GetCount() > m_max) DeleteString(static_cast<UINT>(GetCount() - 1));
}

BOOL COXHistoryCombo::AddNewItemToHistory() {
  CString text;
  GetWindowText(text);
  return AddNewItemToHistory(static_cast<LPCTSTR>(text));
}

BOOL COXHistoryCombo::AddNewItemToHistory(LPCTSTR text) {
  if (!text || !*text || std::strlen(text) > kMaxEntry) return FALSE;
  std::string keep = text;  // the text may be one of the entries removed below
  for (int i = GetCount() - 1; i >= 0; --i) {
    CString s;
    GetLBText(i, s);
    if (strcasecmp(static_cast<LPCTSTR>(s), keep.c_str()) == 0) DeleteString(static_cast<UINT>(i));
  }
  InsertString(0, keep.c_str());
  while (GetCount() > m_max) DeleteString(static_cast<UINT>(GetCount() - 1));
  SetWindowText(keep.c_str());
  if (!m_valueName.empty()) SaveContents();
  return TRUE;
}

BOOL COXHistoryCombo::RestoreContents(LPCTSTR valueName) {
  std::string name = valueName ? valueName : m_valueName;
  std::string key = KeyPath();
  if (name.empty() || key.empty()) return FALSE;
  CString text;
  GetWindowText(text);
  std::string typed = static_cast<LPCTSTR>(text);
  ResetContent();
  HKEY k = nullptr;
  if (RegOpenKeyEx(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return FALSE;
  DWORD type = 0, size = 0;
  LSTATUS rc = RegQueryValueEx(k, name.c_str(), nullptr, &type, nullptr, &size);
  std::vector<BYTE> data;
  if (rc == ERROR_SUCCESS && type == REG_MULTI_SZ && size <= kMaxValue) {
    data.resize(size);
    rc = size ? RegQueryValueEx(k, name.c_str(), nullptr, &type, data.data(), &size) : ERROR_SUCCESS;
    data.resize(std::min<size_t>(data.size(), size));
  } else if (rc == ERROR_SUCCESS) {
    rc = ERROR_INVALID_DATA;
  }
  RegCloseKey(k);
  if (rc != ERROR_SUCCESS) return FALSE;
  // NUL-separated entries; an empty entry ends the list.
  size_t pos = 0;
  while (pos < data.size() && GetCount() < m_max) {
    size_t end = pos;
    while (end < data.size() && data[end]) ++end;
    if (end == pos) break;
    std::string entry(reinterpret_cast<const char*>(data.data()) + pos, end - pos);
    if (entry.size() <= kMaxEntry && FindStringExact(-1, entry.c_str()) < 0) AddString(entry.c_str());
    pos = end + 1;
  }
  SetWindowText(typed.c_str());
  return TRUE;
}

BOOL COXHistoryCombo::SaveContents(LPCTSTR valueName) {
  std::string name = valueName ? valueName : m_valueName;
  std::string key = KeyPath();
  if (name.empty() || key.empty()) return FALSE;
  std::string data;
  for (int i = 0; i < GetCount(); ++i) {
    CString s;
    GetLBText(i, s);
    data += static_cast<LPCTSTR>(s);
    data.push_back('\0');
  }
  data.push_back('\0');
  HKEY k = nullptr;
  if (RegCreateKeyEx(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr) != ERROR_SUCCESS)
    return FALSE;
  LSTATUS rc = RegSetValueEx(k, name.c_str(), 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(data.data()),
                             static_cast<DWORD>(data.size()));
  RegCloseKey(k);
  return rc == ERROR_SUCCESS;
}
