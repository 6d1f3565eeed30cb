// CMivoApp: the application object of the main program. It brings the
// program up in a fixed order (names, data folder, single-instance guard,
// settings store, resource modules, document template, main frame, log and
// device manager), owns those objects for the life of the process,
// refreshes the active project once a second from the idle loop and
// releases everything in reverse at exit.
#pragma once

#include <string>

#include "ui/afxwin.h"

class CCdxLog;
class CCdxDeviceMgr;
class COptions;

// Process-wide switch of the idle refresh (cleared while a long operation
// pumps messages without wanting views refreshed).
extern BOOL IdleRefreshEnabled;

class CMivoApp : public CWinApp {
 public:
  CMivoApp();
  ~CMivoApp() override;

  BOOL InitInstance() override;
  // The steps of the start, in their order; FALSE ends the program.
  BOOL Start();
  int ExitInstance() override;
  BOOL OnIdle(LONG count) override;
  BOOL PreTranslateMessage(MSG* msg) override;
  BOOL ProcessMessageFilter(int code, MSG* msg) override;
  // The frame's accelerators for a key pressed in the main window.
  BOOL FrameKeys(MSG* msg);
  // The application's commands (new project, about, manual, tip); FALSE
  // for others.
  // Marks the project whose window has the user's key, click or drop as
  // touched (CMivoDoc::m_userTouched).
  void NoteProjectInput(const MSG* msg);
  BOOL OnCommand(UINT id);
  // The commands of OnCommand answer for their state: always enabled.
  BOOL OnUpdateCmdUI(CCmdUI* ui);
  void PumpPendingMessages(BOOL allowRefresh);
  void Cleanup();

  void OnFileNew();
  void OnAppAbout();
  void OnOpenManual();
  void OnTipOfTheDay();
  void OnFilePrintSetup();
  // The tip of the day after the splash screen. While the start is still
  // going on (its new-project chooser may be up) the tip waits: it opens
  // when the start has finished.
  void ShowTipAtStartup();

  COptions* GetOptions() const { return m_pOptions; }
  CCdxLog* GetLog() const { return m_pLog; }
  CCdxDeviceMgr* GetDeviceMgr() const { return m_pDeviceMgr; }
  const CString& GetDataFolder() const { return m_dataFolder; }
  int GetCharSet() const { return m_charSet; }
  BOOL IsConsoleStarted() const { return m_consoleStarted; }
  BOOL IsScreenSaverOff() const { return m_screenSaverOff; }
  const CString& GetHelpFilePath() const { return m_helpFile; }
  // The drive-stress results: auto-insert notification on, disconnect
  // allowed, CD player running.
  BOOL m_autoInsert = FALSE, m_disconnect = TRUE, m_cdPlayer = FALSE;

  // Which steps of start-up to leave out (tests run the application object
  // inside their own process).
  struct StartOptions {
    bool singleInstance = true;
    bool deviceManager = true;
    bool screenSaver = true;
    // The program's resource script; empty: the one beside the program.
    std::string programModule;
  };
  StartOptions m_start;

  HANDLE m_instanceMutex = nullptr;
  CCommandLineInfo m_cmdInfo;
  BOOL m_newProjectRequested = FALSE;
  BOOL m_starting = FALSE;    // InitInstance runs
  BOOL m_tipWaiting = FALSE;  // the splash went during the start
  BOOL m_consoleStarted = FALSE;
  BOOL m_screenSaverOff = FALSE;
  UINT_PTR m_timer = static_cast<UINT_PTR>(-1);
  HACCEL m_frameAccel = nullptr;
  HACCEL m_eventListAccel = nullptr;
  HMODULE m_themeModule = nullptr;
  void* m_themeFunctions[4] = {nullptr, nullptr, nullptr, nullptr};
  CCdxLog* m_pLog = nullptr;
  COptions* m_pOptions = nullptr;
  CCdxDeviceMgr* m_pDeviceMgr = nullptr;
  int m_charSet = 0;
  CString m_dataFolder;
  CString m_helpFile;
  HINSTANCE m_programResource = nullptr;
  HINSTANCE m_toolkitResource = nullptr;

 private:
  void MakeDataFolder();
  DWORD m_lastRefresh = 0;
};

// The running application object (null when none is of this class).
CMivoApp* MivoApp();

// The two strings the program file itself carries: the maker (100) and the
// product (101).
const char* ProgramString(UINT id);
