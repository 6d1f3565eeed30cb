#include "shell/mivo_app.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>

#include "core/log.h"
#include "core/startup.h"
#include "core/utilities.h"
#include "devices/device_info.h"
#include "devices/device_mgr.h"
#include "shell/base_view.h"
#include "shell/dyn_template.h"
#include "shell/main_frame.h"
#include "shell/mivo_doc.h"
#include "shell/new_session.h"
#include "shell/options.h"
#include "shell/splash.h"
#include "ui/eventloop.h"
#include "ui/printsetup.h"
#include "ui/screensaver.h"
#include "win32/errors.h"
#include "win32/resources.h"
#include "win32/shellexec.h"
#include "win32/sync.h"

BOOL IdleRefreshEnabled = TRUE;

namespace {

constexpr const char* kInstanceMutex = "OnlyOneSpinvaultInstance";
constexpr UINT kFrameAccelerators = 128;
constexpr UINT kEventListAccelerators = 131;
constexpr UINT kTemplateResource = 129;
constexpr DWORD kMainFrameStyle = 0xCF8000;  // WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE
constexpr DWORD kAutoloaderClass = 34;
constexpr UINT kCmdAutoloader = 7646;
constexpr UINT kCmdFileNew = 57600;
constexpr UINT kCmdAbout = 57664;
constexpr UINT kCmdManual = 1338;
constexpr UINT kCmdTip = 1308;
constexpr UINT kCmdPrintSetup = 57606;

// The per-user data root: $XDG_DATA_HOME, else ~/.local/share.
std::string LocalDataFolder() {
  const char* xdg = getenv("XDG_DATA_HOME");
  if (xdg && *xdg == '/') return xdg;
  const char* home = getenv("HOME");
  if (!home || !*home) return "";
  return std::string(home) + "/.local/share";
}

bool MakeFolder(const std::string& path, int* error) {
  if (::mkdir(path.c_str(), 0700) == 0) return true;
  *error = errno;
  return false;
}

// The screen saver stays off while a disc is written.
bool InhibitScreenSaver(bool on) {
  return qelui::InhibitScreenSaver(on, ProgramString(101), "A disc is being written");
}

std::string FormatWith(UINT id, const std::string& arg) {
  std::string f = qelui::RcString(id);
  std::vector<char> buf(f.size() + arg.size() + 16);
  std::snprintf(buf.data(), buf.size(), f.c_str(), arg.c_str());
  return buf.data();
}

}  // namespace

const char* ProgramString(UINT id) {
  switch (id) {
    case 100: return "Tamix";
    case 101: return "Spinvault";
    default: return "";
  }
}

CMivoApp* MivoApp() { return dynamic_cast<CMivoApp*>(AfxGetApp()); }

CMivoApp::CMivoApp() : CWinApp(nullptr) {}

CMivoApp::~CMivoApp() { Cleanup(); }

void CMivoApp::MakeDataFolder() {
  m_dataFolder.Empty();
  std::string root = LocalDataFolder();
  if (root.empty()) return;
  std::string maker = root + "/" + ProgramString(100);
  std::string folder = maker + "/" + ProgramString(101);
  m_dataFolder = folder.c_str();
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) return;
  int error = 0;
  if (MakeFolder(maker, &error) || error == EEXIST) {
    if (!MakeFolder(folder, &error) && error != EEXIST) m_dataFolder.Empty();
  }
}

BOOL CMivoApp::InitInstance() {
  m_starting = TRUE;
  m_tipWaiting = FALSE;
  const BOOL started = Start();
  m_starting = FALSE;
  // The tip of the day follows the splash and the chooser, whichever
  // went last.
  if (started && m_tipWaiting) {
    m_tipWaiting = FALSE;
    ShowTipAtStartup();
  }
  return started;
}

BOOL CMivoApp::Start() {
  // 1. Names: the profile lives under Software\<maker>\<product>.
  m_appName = ProgramString(101);
  SetRegistryKey(ProgramString(100));
  // 2. Data folder.
  MakeDataFolder();
  // 3. One instance per user session.
  if (m_start.singleInstance) {
    m_instanceMutex = ::CreateMutex(nullptr, FALSE, kInstanceMutex);
    if (m_instanceMutex && ::GetLastError() == ERROR_ALREADY_EXISTS) {
      Cleanup();
      return FALSE;
    }
  }
  // 4. Visual styles need Windows XP; the toolkit's version code here is
  // unknown, so the four functions stay unbound.
  // 5. Settings.
  m_pOptions = new COptions();
  // 6. Resource modules of the toolkit and of the program.
  WORD language = m_pOptions->GetLanguage();
  m_toolkitResource = CdxGetResource();
  WORD toolkitLanguage = 0xFFFF, programLanguage = 0xFFFF;
  bool bound = CdxSetLanguage(CdxGetModule(), language, m_toolkitResource, toolkitLanguage) != 0;
  if (bound && m_start.programModule.empty()) {
    bound = CdxSetLanguage(nullptr, language, m_programResource, programLanguage) != 0;
  } else if (bound) {
    m_programResource = win32::LoadResourceModule(m_start.programModule.c_str());
    programLanguage = 1033;
    bound = m_programResource != nullptr;
  }
  std::string path = bound ? win32::ResourceModulePath(m_programResource) : std::string();
  HINSTANCE ui = path.empty() ? nullptr : qelui::RcLoadModule(path, nullptr);
  if (!ui) {
    ::MessageBox(nullptr, "Spinvault localized resources not found", m_appName.c_str(), MB_OK | MB_ICONERROR);
    Cleanup();
    return FALSE;
  }
  // 7. Every later text, dialog, menu and bitmap comes from it.
  qelui::RcSetCurrentModule(ui);
  m_hInstance = m_programResource;
  win32::SetResourceLanguage(programLanguage);
  CdxSetResource(m_toolkitResource);
  {
    std::vector<char> help(path.begin(), path.end());
    help.resize(path.size() + 4096, 0);
    CdxReplaceExtension(help.data(), "pdf");
    m_helpFile = help.data();
  }
  // 8. Command line; nothing on it asks for the new-project chooser.
  ParseCommandLine(m_cmdInfo);
  if (m_cmdInfo.m_nShellCommand == CCommandLineInfo::FileNew) {
    m_cmdInfo.m_nShellCommand = CCommandLineInfo::FileNothing;
    m_newProjectRequested = TRUE;
  }
  // 9, 10.
  CSplashWnd::EnableSplashScreen(m_cmdInfo.m_bShowSplash);
  LoadStdProfileSettings(4);
  // 11. Character set of printing fonts.
  m_charSet = atoi(qelui::RcString(332).c_str());
  // 12, 13. Project types and the document template.
  RegisterPlaceholderViews();
  FilterProjectTypes(m_pOptions->GetDisableDocs());
  auto* tmpl = new CDynViewDocTemplate(kTemplateResource, RUNTIME_CLASS(CMivoDoc), RUNTIME_CLASS(CChildFrame),
                                       ViewTypeTable);
  AddDocTemplate(tmpl);
  // 14. The main frame; a frame that cannot be made ends the start.
  auto* frame = new CMainFrame;
  m_pMainWnd = frame;
  if (!frame->LoadFrame(CMainFrame::kResource, kMainFrameStyle)) {
    m_pMainWnd = nullptr;
    delete frame;
    Cleanup();
    return FALSE;
  }
  // 15, 16. Menus and placement.
  frame->SetupMenus(tmpl);
  if (!placement::Restore(placement::kMainFrame, frame)) placement::PlaceDefault(frame);
  frame->UpdateWindow();
  // The splash screen goes over the frame once the frame shows, painted
  // and where it belongs, rather than while the frame is being made.
  CSplashWnd::ShowSplashScreen(frame);
  // 17. Dropped files open as projects.
  DragAcceptFiles(frame->m_hWnd, TRUE);
  // 18.
  m_frameAccel = LoadAcceleratorsFromModule(kFrameAccelerators);
  m_eventListAccel = LoadAcceleratorsFromModule(kEventListAccelerators);
  // 19. The screen saver stays off while the program runs.
  if (m_start.screenSaver && InhibitScreenSaver(true)) m_screenSaverOff = TRUE;
  // 20, 21. The application log and the device manager.
  m_pLog = new CCdxLog(m_toolkitResource);
  if (m_start.deviceManager) {
    DWORD flags = m_pOptions->GetUseASPI() ? 1 : 0;
    if (m_pOptions->GetDefaults() & 0x4000000) flags |= 0x18;
    BOOL ok = FALSE;
    m_pDeviceMgr = new CCdxDeviceMgr(ok, 0xFFFFFFFF, m_pLog, flags, static_cast<DWORD>(m_pOptions->GetCmdTimeout()));
    if (!ok) {
      m_pMainWnd = nullptr;
      delete frame;
      Cleanup();
      return FALSE;
    }
    // 22. Network recorders need the console as broker.
    if (m_pDeviceMgr->IsNetworkDevice()) {
      m_pDeviceMgr->NetService(TRUE, TRUE);
      m_consoleStarted = TRUE;
    }
  }
  // 23. The autoloader wizard only with an autoloader.
  bool autoloader = false;
  if (m_pDeviceMgr) {
    DWORD n = m_pDeviceMgr->DeviceTot(TRUE, m_pLog);
    for (DWORD i = 0; i < n && !autoloader; ++i) {
      CCdxDeviceInfo info;
      if (m_pDeviceMgr->DeviceGet(i, info, TRUE, m_pLog) && info.m_Class == kAutoloaderClass) autoloader = true;
    }
  }
  if (!autoloader)
    if (CMenu* menu = frame->GetMenu()) menu->DeleteMenu(kCmdAutoloader, MF_BYCOMMAND);
  // 24. Drive-stress results.
  m_autoInsert = FALSE;
  m_disconnect = TRUE;
  m_cdPlayer = FALSE;
  if (m_pDeviceMgr && !m_pDeviceMgr->IsDriveFilteringAvailable())
    CdxCheckDriveStress(m_autoInsert, m_disconnect, m_cdPlayer);
  // 25. The message loop's own one-second tick drives the idle refresh.
  // 26. The shell command.
  if (!ProcessShellCommand(m_cmdInfo)) {
    // The program ends: no window stays.
    CloseAllDocuments();
    m_pMainWnd = nullptr;
    delete frame;
    Cleanup();
    return FALSE;
  }
  if (m_newProjectRequested) {
    OnFileNew();
    m_newProjectRequested = FALSE;
  }
  return TRUE;
}

int CMivoApp::ExitInstance() {
  CloseAllDocuments();
  if (m_pMainWnd) {
    CWnd* frame = m_pMainWnd;
    m_pMainWnd = nullptr;
    delete frame;
  }
  Cleanup();
  return CWinApp::ExitInstance();
}

void CMivoApp::Cleanup() {
  m_timer = static_cast<UINT_PTR>(-1);
  if (m_screenSaverOff) {
    InhibitScreenSaver(false);
    m_screenSaverOff = FALSE;
  }
  delete m_pOptions;
  m_pOptions = nullptr;
  if (m_pDeviceMgr) {
    if (m_consoleStarted) m_pDeviceMgr->NetService(FALSE, FALSE);
    m_consoleStarted = FALSE;
    delete m_pDeviceMgr;
    m_pDeviceMgr = nullptr;
  }
  delete m_pLog;
  m_pLog = nullptr;
  m_themeModule = nullptr;
  if (m_programResource) {
    win32::FreeResourceModule(m_programResource);
    m_programResource = nullptr;
  }
  if (m_instanceMutex) {
    ::CloseHandle(m_instanceMutex);
    m_instanceMutex = nullptr;
  }
}

BOOL CMivoApp::OnIdle(LONG count) {
  auto* frame = dynamic_cast<CMainFrame*>(m_pMainWnd);
  if (count == 0 && IdleRefreshEnabled) {
    DWORD now = ::GetTickCount();
    if (now > m_lastRefresh + 1000 && !CWnd::GetCapture() && frame) {
      CMDIChildWnd* child = frame->MDIGetActive();
      CView* view = child ? child->GetActiveView() : nullptr;
      if (view && view->GetDocument()) {
        view->GetDocument()->UpdateAllViews(nullptr, static_cast<LPARAM>(-1), nullptr);
        m_lastRefresh = now;
      }
    }
  }
  if (count == 0 && frame) {
    frame->UpdateMenuChoice();
    frame->UpdateToolbarStates();
    if (auto* child = dynamic_cast<CChildFrame*>(frame->MDIGetActive())) child->OnUpdateFrameTitle(TRUE);
  }
  return CWinApp::OnIdle(count);
}

void CMivoApp::PumpPendingMessages(BOOL allowRefresh) {
  IdleRefreshEnabled = allowRefresh;
  qelui::PumpWaiting();
  for (LONG count = 0; OnIdle(count); ++count) {
  }
  IdleRefreshEnabled = TRUE;
}

BOOL CMivoApp::ProcessMessageFilter(int code, MSG* msg) {
  auto* frame = dynamic_cast<CMainFrame*>(m_pMainWnd);
  if (frame && frame->IsWindowEnabled()) {
    if (CMDIChildWnd* child = frame->MDIGetActive()) {
      if (m_frameAccel && ::TranslateAccelerator(child->m_hWnd, m_frameAccel, msg)) return TRUE;
    }
  }
  return CWinApp::ProcessMessageFilter(code, msg);
}

BOOL CMivoApp::PreTranslateMessage(MSG* msg) {
  NoteProjectInput(msg);
  if (CSplashWnd::PreTranslateAppMessage(msg)) return TRUE;
  if (FrameKeys(msg)) return TRUE;
  return CWinApp::PreTranslateMessage(msg);
}

// The user's input in a project's window marks the project touched here,
// before any window takes it: the dialogs inside the views (forms, tab
// pages, the write settings) take the keys of their controls, so that the
// views themselves never hear them.
void CMivoApp::NoteProjectInput(const MSG* msg) {
  if (!CBaseView::IsUserInput(msg) || !msg->hwnd) return;
  auto* frame = dynamic_cast<CMainFrame*>(m_pMainWnd);
  if (!frame || !frame->m_hWnd) return;
  const HWND root = ::GetAncestor(msg->hwnd, GA_ROOT);
  for (CMDIChildWnd* child : frame->Children()) {
    if (child->m_hWnd != root && !::IsChild(child->m_hWnd, msg->hwnd)) continue;
    if (auto* doc = dynamic_cast<CMivoDoc*>(child->GetActiveDocument())) doc->m_userTouched = true;
    return;
  }
}

// The frame's accelerators look at a key pressed anywhere in the main
// window first: the project views hold child dialogs (the status pane with
// the event list, forms, tab pages) whose keyboard interface takes every key
// of their controls, so the walk from the focused window up to the frame
// would never reach the frame's table.
BOOL CMivoApp::FrameKeys(MSG* msg) {
  if (!msg || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN) || !m_frameAccel) return FALSE;
  auto* frame = dynamic_cast<CMainFrame*>(m_pMainWnd);
  if (!frame || !frame->m_hWnd || !frame->IsWindowEnabled() || !msg->hwnd) return FALSE;
  // A key in the main window itself or in one of its project windows.
  const HWND root = ::GetAncestor(msg->hwnd, GA_ROOT);
  bool inFrame = root == frame->m_hWnd;
  for (CMDIChildWnd* child : frame->Children()) inFrame = inFrame || root == child->m_hWnd;
  if (!inFrame) return FALSE;
  // The main frame hands a command to the active project first, then to
  // the application.
  return ::TranslateAccelerator(frame->m_hWnd, m_frameAccel, msg) != 0;
}

BOOL CMivoApp::OnCommand(UINT id) {
  switch (id) {
    case kCmdFileNew: OnFileNew(); return TRUE;
    case kCmdAbout: OnAppAbout(); return TRUE;
    case kCmdManual: OnOpenManual(); return TRUE;
    case kCmdTip: OnTipOfTheDay(); return TRUE;
    case kCmdPrintSetup: OnFilePrintSetup(); return TRUE;
    default: return FALSE;
  }
}

BOOL CMivoApp::OnUpdateCmdUI(CCmdUI* ui) {
  switch (ui->m_nID) {
    case kCmdFileNew:
    case kCmdAbout:
    case kCmdManual:
    case kCmdTip:
    case kCmdPrintSetup: ui->Enable(TRUE); return TRUE;
    default: return FALSE;
  }
}

void CMivoApp::OnFileNew() {
  CDocTemplate* t = GetFirstDocTemplate();
  if (!t || !m_pOptions) {
    AfxMessageBox(61700, MB_OK);
    return;
  }
  CNewSession dlg(m_pMainWnd);
  int docType = -1;
  m_pOptions->ExchangeDocType(FALSE, &docType);
  BOOL answer = FALSE;
  if (docType == -1) {
    dlg.m_type = GetFirstProjectType();
    dlg.m_startUp = FALSE;
    dlg.m_loadSave = FALSE;
    answer = dlg.DoModal() == IDOK;
  } else {
    dlg.m_type = docType;
    m_pOptions->ExchangeDocStartUp(FALSE, &dlg.m_startUp);
    m_pOptions->ExchangeLoadSaveProfile(FALSE, &dlg.m_loadSave);
    if (m_newProjectRequested) answer = dlg.m_startUp;
    else answer = dlg.DoModal() == IDOK;
  }
  m_pOptions->ExchangeDocType(TRUE, &dlg.m_type);
  m_pOptions->ExchangeDocStartUp(TRUE, &dlg.m_startUp);
  m_pOptions->ExchangeLoadSaveProfile(TRUE, &dlg.m_loadSave);
  if (!answer) return;
  if (auto* dyn = dynamic_cast<CDynViewDocTemplate*>(t)) dyn->SetViewType(dlg.m_type);
  t->OpenDocumentFile(nullptr, TRUE);
}

void CMivoApp::OnAppAbout() {
  CAboutDlg dlg;
  dlg.DoModal();
}

void CMivoApp::OnOpenManual() {
  HWND owner = m_pMainWnd ? m_pMainWnd->m_hWnd : nullptr;
  auto result = reinterpret_cast<uintptr_t>(::ShellExecute(owner, "open", m_helpFile, nullptr, nullptr, SW_SHOW));
  if (result > 32) return;
  if (result == SE_ERR_FNF || result == SE_ERR_PNF) {
    AfxMessageBox(FormatWith(702, static_cast<LPCTSTR>(m_helpFile)).c_str(), MB_ICONWARNING);
  } else if (result == SE_ERR_NOASSOC) {
    CLinkDlg dlg;
    dlg.DoModal();
  }
}

// The printer, paper and orientation the event lists are printed with.
void CMivoApp::OnFilePrintSetup() {
  CPrintDialog dlg(TRUE, 0, m_pMainWnd);
  dlg.DoModal();
}

void CMivoApp::OnTipOfTheDay() {
  CTipDlg dlg;
  dlg.DoModal();
}

void CMivoApp::ShowTipAtStartup() {
  if (!m_cmdInfo.m_bShowSplash) return;
  if (m_starting) {
    m_tipWaiting = TRUE;
    return;
  }
  CTipDlg dlg;
  if (dlg.m_bStartup) dlg.DoModal();
}
