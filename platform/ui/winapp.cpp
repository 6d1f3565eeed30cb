#include "ui/winapp.h"

#include <QApplication>
#include <QTimer>
#include <cstring>
#include <vector>

#include "win32/registry.h"

namespace {
CWinApp* g_app = nullptr;

// Reads a value whose size may change between the size query and the read.
bool QueryValue(const std::string& key, LPCTSTR entry, DWORD* type, std::vector<BYTE>* data) {
  HKEY k = nullptr;
  if (RegOpenKeyEx(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  bool ok = false;
  DWORD size = 0;
  if (RegQueryValueEx(k, entry, nullptr, type, nullptr, &size) == ERROR_SUCCESS) {
    for (int tries = 0; tries < 3 && !ok; ++tries) {
      data->assign(size, 0);
      DWORD got = size;
      LSTATUS rc = RegQueryValueEx(k, entry, nullptr, type, size ? data->data() : nullptr, &got);
      if (rc == ERROR_SUCCESS) {
        data->resize(got);
        ok = true;
      } else if (rc == ERROR_MORE_DATA) {
        size = got;
      } else {
        break;
      }
    }
  }
  RegCloseKey(k);
  return ok;
}

bool SetValue(const std::string& key, LPCTSTR entry, DWORD type, const BYTE* data, DWORD size) {
  HKEY k = nullptr;
  if (RegCreateKeyEx(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr) != ERROR_SUCCESS)
    return false;
  bool ok = RegSetValueEx(k, entry, 0, type, data, size) == ERROR_SUCCESS;
  RegCloseKey(k);
  return ok;
}
}  // namespace

CWinApp* AfxGetApp() { return g_app; }

CWinApp::CWinApp(LPCTSTR appName) : m_appName(appName ? appName : "") {
  m_bAutoDelete = FALSE;
  if (!g_app) g_app = this;
}

CWinApp::~CWinApp() {
  if (g_app == this) g_app = nullptr;
}

BOOL CWinApp::InitInstance() { return TRUE; }
int CWinApp::ExitInstance() { return 0; }
BOOL CWinApp::OnIdle(LONG) { return FALSE; }
BOOL CWinApp::PreTranslateMessage(MSG*) { return FALSE; }

int CWinApp::Run() {
  qelui::EnsureApp();
  QTimer idle;
  QObject::connect(&idle, &QTimer::timeout, [this] {
    for (LONG count = 0; count < 1000 && OnIdle(count); ++count) {
    }
  });
  idle.start(1000);
  int code = QApplication::exec();
  idle.stop();
  int exitCode = ExitInstance();
  return code != 0 ? code : exitCode;
}

void CWinApp::SetRegistryKey(LPCTSTR company) { m_registryKey = company ? company : ""; }

std::string CWinApp::KeyOf(LPCTSTR section) const {
  return "Software\\" + m_registryKey + "\\" + m_appName + "\\" + (section ? section : "");
}

UINT CWinApp::GetProfileInt(LPCTSTR section, LPCTSTR entry, int deflt) {
  DWORD type = 0;
  std::vector<BYTE> data;
  if (!QueryValue(KeyOf(section), entry, &type, &data) || type != REG_DWORD || data.size() != 4)
    return static_cast<UINT>(deflt);
  return static_cast<UINT>(data[0]) | static_cast<UINT>(data[1]) << 8 | static_cast<UINT>(data[2]) << 16 |
         static_cast<UINT>(data[3]) << 24;
}

BOOL CWinApp::WriteProfileInt(LPCTSTR section, LPCTSTR entry, int value) {
  DWORD v = static_cast<DWORD>(value);
  BYTE b[4] = {static_cast<BYTE>(v), static_cast<BYTE>(v >> 8), static_cast<BYTE>(v >> 16), static_cast<BYTE>(v >> 24)};
  return SetValue(KeyOf(section), entry, REG_DWORD, b, 4);
}

CString CWinApp::GetProfileString(LPCTSTR section, LPCTSTR entry, LPCTSTR deflt) {
  DWORD type = 0;
  std::vector<BYTE> data;
  if (!QueryValue(KeyOf(section), entry, &type, &data) || (type != REG_SZ && type != REG_EXPAND_SZ))
    return CString(deflt ? deflt : "");
  std::string s(data.begin(), data.end());
  size_t nul = s.find('\0');
  if (nul != std::string::npos) s.resize(nul);
  return CString(s.c_str());
}

BOOL CWinApp::WriteProfileString(LPCTSTR section, LPCTSTR entry, LPCTSTR value) {
  if (!value) {
    // A null value deletes the entry, as the framework does.
    HKEY k = nullptr;
    if (RegOpenKeyEx(HKEY_CURRENT_USER, KeyOf(section).c_str(), 0, KEY_WRITE, &k) != ERROR_SUCCESS) return FALSE;
    bool ok = RegDeleteValue(k, entry) == ERROR_SUCCESS;
    RegCloseKey(k);
    return ok;
  }
  return SetValue(KeyOf(section), entry, REG_SZ, reinterpret_cast<const BYTE*>(value),
                  static_cast<DWORD>(std::strlen(value) + 1));
}

BOOL CWinApp::GetProfileBinary(LPCTSTR section, LPCTSTR entry, BYTE** data, UINT* bytes) {
  *data = nullptr;
  *bytes = 0;
  DWORD type = 0;
  std::vector<BYTE> v;
  if (!QueryValue(KeyOf(section), entry, &type, &v) || type != REG_BINARY) return FALSE;
  *data = new BYTE[v.size() ? v.size() : 1];
  if (!v.empty()) std::memcpy(*data, v.data(), v.size());
  *bytes = static_cast<UINT>(v.size());
  return TRUE;
}

BOOL CWinApp::WriteProfileBinary(LPCTSTR section, LPCTSTR entry, const BYTE* data, UINT bytes) {
  return SetValue(KeyOf(section), entry, REG_BINARY, data, bytes);
}
