// The application object: profile values under the application's registry
// key, the main loop (the Qt event loop draining the win32 queue) and idle
// processing once a second.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "mfc/winthread.h"
#include "ui/appext.h"
#include "ui/wnd.h"

class CDocTemplate;
class CDocument;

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

  // Offered every key press that no window took (code 0), so that an
  // application can apply its accelerators inside modal loops too.
  virtual BOOL ProcessMessageFilter(int code, MSG* msg);

  // Documents. The application keeps its templates (and deletes them).
  void AddDocTemplate(CDocTemplate* tmpl);
  CDocTemplate* GetFirstDocTemplate() const { return m_templates.empty() ? nullptr : m_templates.front(); }
  const std::vector<CDocTemplate*>& DocTemplates() const { return m_templates; }
  // Opens the file with the first template; a document that opened goes to
  // the front of the recent-file list.
  virtual CDocument* OpenDocumentFile(LPCTSTR path);
  // Closes every document of every template (after asking to save);
  // FALSE when the user cancelled.
  BOOL SaveAllModified();
  void CloseAllDocuments();

  // The recent-file list of `count` entries, read from the profile.
  void LoadStdProfileSettings(UINT count = 4);
  virtual void AddToRecentFileList(LPCTSTR path);
  std::unique_ptr<CRecentFileList> m_pRecentFileList;

  // The program's arguments (without the program name); the main function
  // sets them, else the Qt application's are taken.
  void SetCommandLine(int argc, char** argv);
  void ParseCommandLine(CCommandLineInfo& info);
  // Carries out the shell command: FileNew opens a new document through
  // command 57600 (0xE100) of the main window, FileOpen the file; FALSE
  // when that failed.
  BOOL ProcessShellCommand(CCommandLineInfo& info);

  std::string m_appName;
  std::string m_registryKey;
  HINSTANCE m_hInstance = nullptr;
  std::vector<std::string> m_args;
  bool m_argsSet = false;

 private:
  std::string KeyOf(LPCTSTR section) const;
  std::vector<CDocTemplate*> m_templates;
};

CWinApp* AfxGetApp();
