// The application object: profile values under the application's registry
// key, the main loop (the Qt event loop draining the win32 queue) and idle
// processing once a second.
#pragma once

#include <string>

#include "mfc/winthread.h"
#include "ui/wnd.h"

class CWinApp : public CWinThread {
 public:
  explicit CWinApp(LPCTSTR appName = nullptr);
  ~CWinApp() override;

  BOOL InitInstance() override;
  // Runs until WM_QUIT; returns its exit code after ExitInstance.
  int Run() override;
  int ExitInstance() override;
  // Called once a second with 0, 1, 2... until it answers FALSE.
  virtual BOOL OnIdle(LONG count);
  virtual BOOL PreTranslateMessage(MSG* msg);

  // The profile goes to HKEY_CURRENT_USER "Software\<company>\<application>".
  void SetRegistryKey(LPCTSTR company);
  UINT GetProfileInt(LPCTSTR section, LPCTSTR entry, int deflt);
  BOOL WriteProfileInt(LPCTSTR section, LPCTSTR entry, int value);
  CString GetProfileString(LPCTSTR section, LPCTSTR entry, LPCTSTR deflt = nullptr);
  BOOL WriteProfileString(LPCTSTR section, LPCTSTR entry, LPCTSTR value);
  // The data is allocated with new[]; the caller deletes it.
  BOOL GetProfileBinary(LPCTSTR section, LPCTSTR entry, BYTE** data, UINT* bytes);
  BOOL WriteProfileBinary(LPCTSTR section, LPCTSTR entry, const BYTE* data, UINT bytes);

  std::string m_appName;
  std::string m_registryKey;
  HINSTANCE m_hInstance = nullptr;

 private:
  std::string KeyOf(LPCTSTR section) const;
};

CWinApp* AfxGetApp();
