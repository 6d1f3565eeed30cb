// The main frame of the program: menu bar, toolbar and status bar round the
// area where every open project has its child frame; the toolbar's images
// with their derived hot and disabled forms; the painted background of the
// empty area; window placement kept in the profile; and the commands of the
// frame (options, web links, updater, network console).
#pragma once

#include <vector>

#include "ui/afxwin.h"
#include "ui/pictures.h"

// Normal, hot and disabled image lists of a toolbar, derived from one
// picture.
class CIEImageList {
 public:
  CImageList m_normal, m_hot, m_disabled;
  UINT m_colorFlags = ILC_COLOR32;
  int m_cx = -1, m_cy = -1;

  // The hot form of a picture: each channel c becomes 255 (c/255)^1.4.
  static qelui::Pixels HotImage(const qelui::Pixels& source, bool keepMagenta);
  // The disabled form: grey of luminance Y = 0.299 R + 0.587 G + 0.114 B,
  // each channel 255 sqrt(Y/255).
  static qelui::Pixels DisabledImage(const qelui::Pixels& source, bool keepMagenta);
};

class CIEToolBar : public CToolBar {
 public:
  // Buttons of toolbar resource `id` and its bitmap; with `trueColor` the
  // three derived lists, else one 16-colour list.
  BOOL LoadTrueColorToolBar(UINT id, BOOL trueColor = TRUE);
  CIEImageList m_images;
};

// The background of the empty area: the application-workspace colour under
// bitmap 359 tiled in a brick pattern.
class CBackMDI {
 public:
  void Subclass(CMDIFrameWnd* frame);
  // The brush texture (two rows of tiles, the second shifted by half a
  // tile); null when the bitmap could not be loaded.
  static qelui::Pixels BrickTexture(const qelui::Pixels& tile, COLORREF background);
  COLORREF m_background = 0;
  qelui::Pixels m_tile;
  int m_cx = 0, m_cy = 0;
  // The texture handed to the frame's client.
  HBITMAP m_brush = nullptr;
};

// The frame's status bar: a fixed pane that gets a text wider than itself
// widens to show it whole (projects put their hints and warnings into the
// indicator panes); with a shorter text it goes back to the width the
// program gave it. Where the bar is too narrow for the stretching pane's
// text, the fixed panes give up the room their texts do not need.
class CTextStatusBar : public CStatusBar {
 public:
  LRESULT WindowProc(UINT msg, WPARAM wp, LPARAM lp) override;

 private:
  // Each pane at least as wide as its text, else at the width the program
  // gave it; the stretching pane's text gets the room the others can spare.
  void FitPanes();
  bool m_fitting = false;
  struct Fitted {
    UINT id = 0;
    int given = 0;    // the width the program set
    int fitted = -1;  // the width set here last
  };
  std::vector<Fitted> m_fitted;
};

class CMainFrame : public CMDIFrameWnd {
  DECLARE_DYNCREATE(CMainFrame)

 public:
  static constexpr UINT kResource = 128;

  CMainFrame();
  ~CMainFrame() override;

  BOOL LoadFrame(UINT resourceId, DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, CWnd* parent = nullptr) override;
  // The two menus with the toolbar's images; the main menu is shown.
  void SetupMenus(CDocTemplate* tmpl);
  BOOL OnCommand(WPARAM wp, LPARAM lp) override;
  BOOL OnNotify(WPARAM wp, LPARAM lp, LRESULT* result) override;
  LRESULT WindowProc(UINT msg, WPARAM wp, LPARAM lp) override;
  // Menu 128 or 129 follows whether a project is open.
  void UpdateMenuChoice();
  // The enabled state of the frame's commands.
  bool IsCommandEnabled(UINT id) const;
  // The state of a menu item or toolbar button as the project in front
  // (its view, then its document), the frame and the application give it;
  // a command that none of them takes is greyed. Always TRUE.
  BOOL OnUpdateCmdUI(CCmdUI* ui) override;
  void UpdateToolbarStates();
  // The Open button's drop-down: the file menu less New, Open, Print
  // set-up, Exit and their separators.
  void OnOpenDropDown(const RECT& button);
  // The answer to the desktop's AutoPlay question: refused while a project
  // window is active.
  BOOL QueryCancelAutoPlay() const;

  CTextStatusBar m_wndStatusBar;
  BCMenu m_projectMenu;
  BCMenu m_mainMenu;
  CIEToolBar m_wndToolBar;
  CBackMDI m_wndMDIClient;

  // Asks for a project file name and saves the project there.
  void OnFileSaveAs(CDocument* doc);

 private:
  int OnCreate();
  void FillRecentFiles(HMENU popup);
  // The Window menu's list of the project windows, the active one ticked.
  void FillWindowList(HMENU popup);
  // Window > Cascade: the project windows a step apart at a usable size.
  void CascadeChildren();
  void OnFileOpen();
  // The update route: TRUE when one of the project, the frame or the
  // application answered for the command.
  BOOL RouteUpdate(CCmdUI* ui);
  bool m_showingProject = false;
  HMENU m_mainHandle = nullptr;
  HMENU m_projectHandle = nullptr;
};

class CChildFrame : public CMDIChildWnd {
  DECLARE_DYNCREATE(CChildFrame)

 public:
  ~CChildFrame() override;
  // A child window of the main frame, without a menu bar of its own (the
  // main frame shows the project menu).
  BOOL LoadFrame(UINT resourceId, DWORD style = WS_OVERLAPPEDWINDOW, CWnd* parent = nullptr) override;
  // Restores the shared child placement the first time.
  void ActivateFrame(int showCmd = -1);
  // The document's title, then " - " and the name of the project type.
  void OnUpdateFrameTitle(BOOL addToTitle);
  // WM_MDIACTIVATE: the project's view hears that its window became the
  // active one or gave way to another.
  LRESULT WindowProc(UINT msg, WPARAM wp, LPARAM lp) override;
  BOOL m_placementRestored = FALSE;
};

// Window placement in the profile: "ShowCmd", "Flags", "MinXPosition",
// "MinYPosition", "MaxXPosition", "MaxYPosition", "Left", "Top", "Right",
// "Bottom" under `section`.
namespace placement {
constexpr const char* kMainFrame = "Application State\\MainFrame";
constexpr const char* kChildFrame = "Application State\\ChildFrame";
BOOL Restore(const char* section, CWnd* window);
// The first placement of a top-level window without a stored one, which
// shows it: three quarters of the screen's work area (at least the size the
// project views need), centred; maximised where the work area has no room
// for that size.
void PlaceDefault(CWnd* window);
void Save(const char* section, CWnd* window);
}  // namespace placement

// The about box (dialog 100) with the version text in control 1042.
class CAboutDlg : public CDialog {
 public:
  CAboutDlg() : CDialog(100) {}
  BOOL OnInitDialog() override;
};

// Shown when no program can show the manual (dialog 7567): the address of
// the manual as a link (control 7580) and the warning icon (7581).
class CLinkDlg : public CDialog {
 public:
  CLinkDlg() : CDialog(7567) {}
  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wp, LPARAM lp) override;
};

// Full path of the program's folder followed by `name`.
std::string ProgramFolderFile(const char* name);

// Opens the web address of text `addressId` in the desktop's browser; when
// nothing opens web pages, a message names the address and says why.
void OpenWebPage(CWnd* owner, UINT addressId);
