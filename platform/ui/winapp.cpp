#include "ui/winapp.h"

#include <QApplication>
#include <QTimer>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "ui/doctemplate.h"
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
  for (CDocTemplate* t : m_templates) delete t;
  m_templates.clear();
  if (g_app == this) g_app = nullptr;
}

BOOL CWinApp::ProcessMessageFilter(int, MSG*) { return FALSE; }

void CWinApp::AddDocTemplate(CDocTemplate* tmpl) {
  if (tmpl) m_templates.push_back(tmpl);
}

CDocument* CWinApp::OpenDocumentFile(LPCTSTR path) {
  CDocTemplate* t = GetFirstDocTemplate();
  if (!t || !path || !*path) return nullptr;
  CDocument* doc = t->OpenDocumentFile(path, TRUE);
  if (doc) AddToRecentFileList(path);
  return doc;
}

BOOL CWinApp::SaveAllModified() {
  for (CDocTemplate* t : m_templates)
    if (!t->SaveAllModified()) return FALSE;
  return TRUE;
}

void CWinApp::CloseAllDocuments() {
  for (CDocTemplate* t : m_templates) t->CloseAllDocuments();
}

void CWinApp::LoadStdProfileSettings(UINT count) {
  m_pRecentFileList = std::make_unique<CRecentFileList>(this, static_cast<int>(count));
  m_pRecentFileList->ReadList();
}

void CWinApp::AddToRecentFileList(LPCTSTR path) {
  if (!m_pRecentFileList || !path) return;
  m_pRecentFileList->Add(path);
  m_pRecentFileList->WriteList();
}

void CWinApp::SetCommandLine(int argc, char** argv) {
  m_args.clear();
  for (int i = 1; i < argc; ++i) m_args.emplace_back(argv[i] ? argv[i] : "");
  m_argsSet = true;
}

void CWinApp::ParseCommandLine(CCommandLineInfo& info) {
  std::vector<std::string> args = m_args;
  if (!m_argsSet && qApp) {
    QStringList all = QCoreApplication::arguments();
    args.clear();
    for (int i = 1; i < all.size(); ++i) args.push_back(all[i].toStdString());
  }
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // "-x" is an option; "/x" too when it is a single word that names no
    // file (paths here start with "/").
    bool flag = a.size() > 1 &&
                (a[0] == '-' || (a[0] == '/' && a.find('/', 1) == std::string::npos && ::access(a.c_str(), F_OK) != 0));
    info.ParseParam(flag ? a.c_str() + 1 : a.c_str(), flag, i + 1 == args.size());
  }
}

BOOL CWinApp::ProcessShellCommand(CCommandLineInfo& info) {
  switch (info.m_nShellCommand) {
    case CCommandLineInfo::FileNew:
      if (m_pMainWnd) m_pMainWnd->SendMessage(WM_COMMAND, 0xE100, 0);
      return TRUE;
    case CCommandLineInfo::FileOpen:
    case CCommandLineInfo::FilePrint:
    case CCommandLineInfo::FilePrintTo: return OpenDocumentFile(info.m_strFileName) != nullptr;
    default: return TRUE;
  }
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
