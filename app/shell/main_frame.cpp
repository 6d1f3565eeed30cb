/*
 * Runs the main window and the project windows inside it: their images, menus, commands, status
 * bar and stored placement. LoadFrame makes the window and then calls OnCreate for background and
 * bars; SetupMenus prepares the two menus between which UpdateMenuChoice switches as projects open
 * and close. RouteUpdate decides whether a command can be used, and the menus, the toolbar and
 * OnCommand all go by its answer. OnCommand offers a command to the active project's view and
 * document before the frame acts on it, and to the application afterwards. The placement functions
 * share one set of profile entries, which Save writes and Restore checks before use.
 */
#include "shell/main_frame.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/startup.h"
#include "ui/filedlg.h"
#include "devices/device_mgr.h"
#include "shell/alu_wizard.h"
#include "shell/base_view.h"
#include "shell/explorer.h"
#include "shell/dyn_template.h"
#include "shell/mivo_app.h"
#include "shell/mivo_doc.h"
#include "shell/options.h"
#include "ui/dc.h"
#include "ui/eventloop.h"
#include "ui/placement.h"
#include "win32/modules.h"
#include "win32/path_parts.h"
#include "win32/shellexec.h"

IMPLEMENT_DYNCREATE(CMainFrame, CMDIFrameWnd)
IMPLEMENT_DYNCREATE(CChildFrame, CMDIChildWnd)

namespace {

// Commands of the frame and the framework.
enum : UINT {
  kCmdExplorer = 1301,
  kCmdOptions = 1302,
  kCmdWeb1 = 1304,
  kCmdWeb2 = 1305,
  kCmdWeb3 = 1306,
  kCmdWeb4 = 1307,
  kCmdConsole = 1313,
  kCmdUpdater = 7502,
  kCmdAutoloader = 7646,
  kCmdFileNew = 57600,
  kCmdFileOpen = 57601,
  kCmdFileClose = 57602,
  kCmdFileSave = 57603,
  kCmdFileSaveAs = 57604,
  kCmdPrintSetup = 57606,
  // The recent-file ids must stay consecutive, as an item's place in the list is its id minus the
  // first: 57616 to 57631 leave room for 16 files.
  kCmdMru1 = 57616,
  kCmdMruLast = 57631,
  kCmdWindowArrange = 57649,
  kCmdWindowCascade = 57650,
  kCmdWindowTile = 57651,
  // Ten ids for the open project windows, again read as an offset from the first.
  kCmdFirstChild = 0xFF00,
  kCmdLastChild = 0xFF09,
  kCmdAppExit = 57665,
  kCmdHelpFirst = 57667,
  kCmdHelpLast = 57669,
  kCmdViewToolbar = 59392,
  kCmdViewStatus = 59393,
  // The bars carry the same numbers as the commands that show and hide them.
  kToolbarId = 59392,
  kStatusId = 59393,
  kTextNotOverImage = 6672,
};

// Id 0 makes the first pane the message pane, which OnCreate fills with the idle text. The count
// passed to SetIndicators must follow the length of this array.
constexpr UINT kIndicators[] = {0, 59137, 59138, 59139};
constexpr uint32_t kMagenta = 0xFFFF00FF;

CMivoApp* App() { return MivoApp(); }

bool FileExists(const std::string& path) {
  struct stat st {};
  // stat follows symbolic links, so a link to a regular file counts, while a folder does not.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The channel transform of the toolbar images; magenta pixels stay.
// Channels of a 0xAARRGGBB pixel.
int Red(uint32_t p) { return static_cast<int>((p >> 16) & 0xFF); }
int Green(uint32_t p) { return static_cast<int>((p >> 8) & 0xFF); }
int Blue(uint32_t p) { return static_cast<int>(p & 0xFF); }
int Alpha(uint32_t p) { return static_cast<int>(p >> 24); }
// Each channel is cut to its low eight bits, so callers must stay within 0 to 255; 256 would turn
// into 0.
uint32_t Argb(int r, int g, int b, int a) {
  return static_cast<uint32_t>(a & 0xFF) << 24 | static_cast<uint32_t>(r & 0xFF) << 16 |
         static_cast<uint32_t>(g & 0xFF) << 8 | static_cast<uint32_t>(b & 0xFF);
}

template <typename F>
qelui::Pixels Transform(const qelui::Pixels& source, bool keepMagenta, F f) {
  qelui::Pixels out = source;
  for (uint32_t& p : out.argb) {
    // Setting the alpha byte before comparing makes magenta match at whatever alpha it has:
    // 0x00FF00FF counts as well as 0xFFFF00FF.
    if (keepMagenta && (p | 0xFF000000) == kMagenta) continue;
    p = f(p);
  }
  return out;
}

// Slice `i` of a strip of images, its magenta pixels made transparent.
qelui::Pixels MaskedSlice(const qelui::Pixels& image, int i, int cx, int cy) {
  qelui::Pixels out;
  out.width = cx;
  out.height = cy;
  // Starts fully transparent. Where the strip ends early, the loops stop at its edge and the rest
  // of the slice stays blank.
  out.argb.assign(static_cast<size_t>(cx) * static_cast<size_t>(cy), 0);
  for (int y = 0; y < cy && y < image.height; ++y)
    for (int x = 0; x < cx && i * cx + x < image.width; ++x) {
      // Slices lie side by side: with a width of 16, slice 2 begins at column 32.
      const uint32_t p = image.At(i * cx + x, y);
      out.At(x, y) = (p | 0xFF000000) == kMagenta ? 0 : p;
    }
  return out;
}

// Adds the slices in strip order, so a list that was empty before has slice n as its image n.
void AddSlices(CImageList& list, const qelui::Pixels& image, int cx, int cy, int count) {
  for (int i = 0; i < count; ++i) qelui::AddPixels(list.m_hImageList, MaskedSlice(image, i, cx, cy));
}

// Draws `tile` over `out` with its top left at (left, top), blending by
// the tile's alpha.
void DrawOver(qelui::Pixels& out, const qelui::Pixels& tile, int left, int top) {
  for (int y = 0; y < tile.height; ++y)
    for (int x = 0; x < tile.width; ++x) {
      const int tx = left + x, ty = top + y;
      // Parts of the tile outside the target are skipped; BrickTexture relies on this when it
      // draws a tile at a negative left.
      if (tx < 0 || ty < 0 || tx >= out.width || ty >= out.height) continue;
      const uint32_t s = tile.At(x, y), d = out.At(tx, ty);
      const int a = Alpha(s);
      if (a == 255) {
        out.At(tx, ty) = s;
        continue;
      }
      // Adding 127 before the division rounds to the nearest value. With alpha 128, a source of
      // 200 over 100 gives (25600 + 12700 + 127) / 255 = 150. The result is stored as opaque,
      // which suits a target that is opaque already.
      auto mix = [a](int sc, int dc) { return (sc * a + dc * (255 - a) + 127) / 255; };
      out.At(tx, ty) = Argb(mix(Red(s), Red(d)), mix(Green(s), Green(d)), mix(Blue(s), Blue(d)), 255);
    }
}

}  // namespace

void OpenWebPage(CWnd* owner, UINT addressId) {
  const std::string address = qelui::RcString(addressId);
  const auto result = reinterpret_cast<uintptr_t>(
      ::ShellExecute(owner ? owner->m_hWnd : nullptr, "open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // ShellExecute reports success by a value above 32; smaller values are error codes.
  if (result > 32) return;
  // Nothing on the desktop opens web pages: the user is told which page
  // and why, and can open it by hand.
  std::string text = qelui::RcString(704);
  // Room for the text with the address put in place of its placeholder, plus a margin for the
  // terminating zero. snprintf cuts the message off rather than write past the buffer.
  std::vector<char> buf(text.size() + address.size() + 16);
  std::snprintf(buf.data(), buf.size(), text.c_str(), address.c_str());
  AfxMessageBox(buf.data(), MB_ICONWARNING);
}

// ---------------------------------------------------------------------------
// Toolbar images

qelui::Pixels CIEImageList::HotImage(const qelui::Pixels& source, bool keepMagenta) {
  return Transform(source, keepMagenta, [](uint32_t p) {
    // The exponent 1.4 darkens the middle tones and leaves both ends where they are: 128 becomes
    // 97, while 0 and 255 stay.
    auto ch = [](int c) { return static_cast<int>(255.0 * std::pow(c / 255.0, 1.4)); };
    return Argb(ch(Red(p)), ch(Green(p)), ch(Blue(p)), Alpha(p));
  });
}

qelui::Pixels CIEImageList::DisabledImage(const qelui::Pixels& source, bool keepMagenta) {
  return Transform(source, keepMagenta, [](uint32_t p) {
    // Brightness is a weighted sum of the channels, whose weights add up to 1. The square root
    // then lightens it, so that a disabled button looks pale: a grey of 64 becomes 127.
    double y = 0.299 * Red(p) + 0.587 * Green(p) + 0.114 * Blue(p);
    int g = static_cast<int>(255.0 * std::sqrt(y / 255.0));
    return Argb(g, g, g, Alpha(p));
  });
}

// Sets up the buttons from the toolbar resource and cuts the picture with the same id into their
// images. FALSE can also come after the buttons are set, when the picture cannot be loaded;
// OnCreate then gives up the whole frame.
BOOL CIEToolBar::LoadTrueColorToolBar(UINT id, BOOL trueColor) {
  const qelui::RcScript* s = qelui::RcModule(qelui::RcCurrentModule());
  const qelui::RcToolbar* t = s ? s->Toolbar(static_cast<int>(id)) : nullptr;
  if (!t) return FALSE;
  std::vector<UINT> ids(t->buttons.begin(), t->buttons.end());
  if (!SetButtons(ids.data(), static_cast<int>(ids.size()))) return FALSE;
  int images = 0;
  // A separator has id 0 and no image in the strip, so the ids 57600, 0, 57601 need two images.
  for (UINT b : ids) images += b != 0;
  const qelui::Pixels picture = qelui::LoadPictureFile(s->BitmapPath(static_cast<int>(id)));
  if (picture.Empty()) return FALSE;
  m_images.m_cx = t->cx;
  m_images.m_cy = t->cy;
  // The common controls here draw 32-bit images.
  m_images.m_colorFlags = trueColor ? ILC_COLOR32 : ILC_COLOR4;
  m_images.m_normal.Create(t->cx, t->cy, m_images.m_colorFlags | ILC_MASK, images, 1);
  AddSlices(m_images.m_normal, picture, t->cx, t->cy, images);
  SetImageList(&m_images.m_normal);
  if (trueColor) {
    // A picture without an alpha channel marks its transparent parts in magenta. These must pass
    // through the transforms unchanged: DisabledImage would turn them grey, and MaskedSlice, which
    // runs afterwards, would no longer find them.
    bool alpha = picture.alpha;
    m_images.m_hot.Create(t->cx, t->cy, m_images.m_colorFlags | ILC_MASK, images, 1);
    m_images.m_disabled.Create(t->cx, t->cy, m_images.m_colorFlags | ILC_MASK, images, 1);
    AddSlices(m_images.m_hot, CIEImageList::HotImage(picture, !alpha), t->cx, t->cy, images);
    AddSlices(m_images.m_disabled, CIEImageList::DisabledImage(picture, !alpha), t->cx, t->cy, images);
    SetHotImageList(&m_images.m_hot);
    SetDisabledImageList(&m_images.m_disabled);
  }
  return TRUE;
}

// ---------------------------------------------------------------------------
// Background

qelui::Pixels CBackMDI::BrickTexture(const qelui::Pixels& tile, COLORREF background) {
  if (tile.Empty()) return qelui::Pixels();
  const int w = tile.width, h = tile.height;
  qelui::Pixels out;
  out.width = w;
  // Two rows of tiles make up the pattern; repeated downwards, they alternate between the straight
  // and the shifted row.
  out.height = 2 * h;
  // The opaque background shows through wherever the tile is transparent, and gives DrawOver the
  // opaque target it needs.
  out.argb.assign(static_cast<size_t>(w) * static_cast<size_t>(2 * h),
                  Argb(GetRValue(background), GetGValue(background), GetBValue(background), 255));
  DrawOver(out, tile, 0, 0);
  // The second row starts half a tile further left.
  DrawOver(out, tile, -w / 2, h);
  // The second copy fills what the shifted one leaves free, without a gap for odd widths too: at a
  // width of 65 the first starts at -32 and ends at column 32, and this one starts at 33.
  DrawOver(out, tile, w - w / 2, h);
  return out;
}

void CBackMDI::Subclass(CMDIFrameWnd* frame) {
  if (!frame) return;
  const DWORD workspace = GetSysColor(COLOR_APPWORKSPACE);
  m_background = workspace;
  const qelui::RcScript* s = qelui::RcModule(qelui::RcCurrentModule());
  if (s) m_tile = qelui::LoadPictureFile(s->BitmapPath(359));
  m_cx = m_tile.width;
  m_cy = m_tile.height;
  // Without the bitmap the colour alone fills the area.
  if (m_brush) qelui::DeleteBitmap(m_brush);
  // An earlier brush has been released by now, so calling this again does not leave the old bitmap
  // behind.
  m_brush = qelui::BitmapFromPixels(BrickTexture(m_tile, m_background));
  frame->SetClientBackground(m_brush, workspace);
}

// ---------------------------------------------------------------------------
// Placement

namespace placement {

namespace {
// The order is also the layout of the array `v` in Restore and Save: index 0 is the show state, 6
// to 9 are the sides of the normal rectangle. Renaming an entry loses the placements that users
// have stored under it.
const char* const kNames[10] = {"ShowCmd",      "Flags", "MinXPosition", "MinYPosition", "MaxXPosition",
                                "MaxYPosition", "Left",  "Top",          "Right",        "Bottom"};

// The smallest project window worth storing or restoring.
constexpr int kChildMinWidth = 200, kChildMinHeight = 120;
// The size the main window opens with on a first start where the screen has
// room for it: what the project views need to show their controls whole.
constexpr int kFrameWidth = 1024, kFrameHeight = 720;
// Room the window manager's frame (title bar and borders) may take.
constexpr int kFrameRoom = 64;

bool IsProjectWindow(CWnd* window) { return dynamic_cast<CMDIChildWnd*>(window) != nullptr; }

RECT WorkArea() {
  // These values stay in use if the system call does not fill in the area.
  RECT area{0, 0, 1024, 768};
  ::SystemParametersInfo(SPI_GETWORKAREA, 0, &area, 0);
  return area;
}

bool Intersects(const RECT& a, const RECT& b) {
  // Rectangles that merely touch do not intersect: one ending at 100 and one starting at 100 share
  // no pixel.
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}
}  // namespace

// Applies a stored placement, or returns FALSE without touching the window so that the caller can
// choose a default.
BOOL Restore(const char* section, CWnd* window) {
  CWinApp* app = AfxGetApp();
  if (!app || !window || !window->m_hWnd) return FALSE;
  int v[10];
  // A missing entry reads as 0, so on a first start the rectangle is empty and the size test below
  // refuses it.
  for (int i = 0; i < 10; ++i) v[i] = static_cast<int>(app->GetProfileInt(section, kNames[i], 0));
  const RECT normal{v[6], v[7], v[8], v[9]};
  const int width = normal.right - normal.left, height = normal.bottom - normal.top;
  const int show = v[0];
  // The test covers a screen that starts at 0, 0. On a screen 1920 wide, a window stored with its
  // left side at 1920 is refused, as the user could not reach it.
  RECT screen{0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
  if (width <= 0 || height <= 0 || !Intersects(normal, screen) || show == SW_SHOWMINIMIZED ||
      show == SW_SHOWMINNOACTIVE)
    return FALSE;
  // A project window stored as a strip (a minimised one's title bar) is no
  // size to open a project in.
  if (IsProjectWindow(window) && (width < kChildMinWidth || height < kChildMinHeight)) return FALSE;
  // A stored state other than maximised opens as a normal window. Even for a maximised one the
  // normal rectangle is passed, so that restoring it later has a size to go back to.
  WINDOWPLACEMENT wp{sizeof(WINDOWPLACEMENT),
                     0,
                     static_cast<UINT>(show == SW_SHOWMAXIMIZED ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL),
                     POINT{-1, -1},
                     POINT{-1, -1},
                     normal};
  return ::SetWindowPlacement(window->m_hWnd, &wp);
}

void PlaceDefault(CWnd* window) {
  if (!window || !window->m_hWnd) return;
  // Three quarters of the work area, at least the size the views need,
  // centred. Where the work area has no room for that with the frame round
  // it (a small screen, or a scaled one whose logical pixels are few), the
  // window fills the work area: it opens maximised.
  const RECT area = WorkArea();
  const int areaW = area.right - area.left, areaH = area.bottom - area.top;
  // On a work area of 1920 by 1040 this gives 1440 by 780, placed at 240, 130.
  const int w = std::max(kFrameWidth, areaW * 3 / 4), h = std::max(kFrameHeight, areaH * 3 / 4);
  // On a work area of 1024 by 768 the width stays at 1024, and 1024 + 64 exceeds the area, so the
  // window opens maximised.
  const bool whole = w + kFrameRoom > areaW || h + kFrameRoom > areaH;
  const int x = area.left + std::max(0, (areaW - w) / 2), y = area.top + std::max(0, (areaH - h) / 2);
  WINDOWPLACEMENT wp{sizeof(WINDOWPLACEMENT),
                     0,
                     static_cast<UINT>(whole ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL),
                     POINT{-1, -1},
                     POINT{-1, -1},
                     whole ? area : RECT{x, y, x + w, y + h}};
  ::SetWindowPlacement(window->m_hWnd, &wp);
}

// Stores the placement of a window that still exists; without an application object or a window
// handle nothing is written.
void Save(const char* section, CWnd* window) {
  CWinApp* app = AfxGetApp();
  WINDOWPLACEMENT wp{};
  wp.length = sizeof wp;
  if (!app || !window || !window->m_hWnd || !::GetWindowPlacement(window->m_hWnd, &wp)) return;
  const RECT& normal = wp.rcNormalPosition;
  // A project window keeps only a restored placement: its geometry while
  // minimised or maximised is not the one to open the next project with
  // (a window inside the frame has no restored rectangle of its own).
  if (IsProjectWindow(window)) {
    // Returning here leaves the entries of an earlier project window as they are.
    if (wp.showCmd == SW_SHOWMINIMIZED) return;
    if (wp.showCmd == SW_SHOWMAXIMIZED) {
      // Just the show state changes, and the rectangle stored earlier stays. If there is none,
      // Restore finds a width of 0 and refuses the placement, maximised state included.
      app->WriteProfileInt(section, kNames[0], SW_SHOWMAXIMIZED);
      return;
    }
    if (normal.right - normal.left < kChildMinWidth || normal.bottom - normal.top < kChildMinHeight) return;
  }
  // The flags and the minimised and maximised positions are written as fixed values; Restore reads
  // them but does not use them.
  int v[10] = {static_cast<int>(wp.showCmd), 0, -1, -1, -1, -1, normal.left, normal.top, normal.right, normal.bottom};
  for (int i = 0; i < 10; ++i) app->WriteProfileInt(section, kNames[i], v[i]);
}

}  // namespace placement

// ---------------------------------------------------------------------------
// CMainFrame

CMainFrame::CMainFrame() = default;
CMainFrame::~CMainFrame() = default;

// OnCreate is called from here, once the base class has made the window, because the bars need it
// as their parent. If it fails, the half-built window is destroyed.
BOOL CMainFrame::LoadFrame(UINT resourceId, DWORD style, CWnd* parent) {
  if (!CMDIFrameWnd::LoadFrame(resourceId, style, parent)) return FALSE;
  if (OnCreate() != 0) {
    DestroyWindow();
    return FALSE;
  }
  return TRUE;
}

int CMainFrame::OnCreate() {
  // The splash screen shows once the frame is placed and painted
  // (CMivoApp::InitInstance), not while it is being made.
  m_wndMDIClient.Subclass(this);
  if (!m_wndStatusBar.Create(this, WS_CHILD | WS_VISIBLE | CBRS_BOTTOM, kStatusId) ||
      !m_wndStatusBar.SetIndicators(kIndicators, 4))
    return -1;
  if (!m_wndToolBar.CreateEx(this, TBSTYLE_FLAT | TBSTYLE_TRANSPARENT,
                             WS_CHILD | WS_VISIBLE | CBRS_TOP | CBRS_TOOLTIPS | CBRS_FLYBY | CBRS_SIZE_DYNAMIC,
                             RECT{0, 0, 0, 0}, kToolbarId) ||
      !m_wndToolBar.LoadTrueColorToolBar(kResource, TRUE))
    return -1;
  // The Open button gets an arrow of its own; a click on it arrives in OnNotify as TBN_DROPDOWN
  // and shows the recent files.
  int open = m_wndToolBar.CommandToIndex(kCmdFileOpen);
  if (open >= 0) m_wndToolBar.SetButtonStyle(open, m_wndToolBar.GetButtonStyle(open) | TBBS_DROPDOWN);
  m_wndToolBar.EnableDocking(CBRS_ALIGN_ANY);
  m_wndToolBar.SetWindowText(qelui::RcString(193).c_str());
  m_wndStatusBar.SetPaneText(0, qelui::RcString(57345).c_str());  // the idle text
  SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(qelui::LoadIconResource(kResource)));
  RecalcLayout();
  // Gives the buttons their first states by the same routing the menus use.
  UpdateToolbarStates();
  return 0;
}

// Loads the menus for the frame with and without a project and gives their items the toolbar's
// images. Until this has run, UpdateMenuChoice does nothing.
void CMainFrame::SetupMenus(CDocTemplate* tmpl) {
  m_projectMenu.LoadMenu(129);
  m_projectMenu.LoadToolbar(kResource);
  m_mainMenu.LoadMenu(128);
  m_mainMenu.LoadToolbar(kResource);
  // The handle has to be taken before Detach below, which leaves m_projectMenu without one.
  m_projectHandle = m_projectMenu.m_hMenu;
  m_mainHandle = m_mainMenu.m_hMenu;
  if (tmpl) {
    // The template's own copy of menu 129 gives way to the one with images.
    if (tmpl->m_hMenuShared) ::DestroyMenu(tmpl->m_hMenuShared);
    // From here on the template holds the menu, and m_projectMenu no longer destroys it.
    // m_projectHandle still refers to the same menu, so it is valid only as long as the template
    // keeps it.
    tmpl->m_hMenuShared = m_projectMenu.Detach();
  }
  // The flag must match the menu shown, as UpdateMenuChoice compares against it to find a change.
  m_showingProject = false;
  ShowSharedMenu(m_mainHandle);
}

void CMainFrame::UpdateMenuChoice() {
  if (!m_mainHandle) return;
  bool project = MDIGetActive() != nullptr;
  // The menu is exchanged only when the first project opens or the last one closes, so this can be
  // called after any event that might have changed that.
  if (project == m_showingProject) return;
  m_showingProject = project;
  ShowSharedMenu(project && m_projectHandle ? m_projectHandle : m_mainHandle);
}

// Answers for the commands the frame handles itself. An unknown id counts as enabled, so
// RouteUpdate asks only about the ids it lists.
bool CMainFrame::IsCommandEnabled(UINT id) const {
  CMivoApp* app = App();
  switch (id) {
    case kCmdExplorer:
    case kCmdAutoloader: return app && app->GetDeviceMgr();
    case kCmdConsole: return app && app->GetDeviceMgr() && app->GetDeviceMgr()->IsNetworkScan();
    // The file is looked up at each call, so the command follows the updater being added or
    // removed while the program runs.
    case kCmdUpdater: return FileExists(ProgramFolderFile("qelup"));
    case kCmdFileClose:
    case kCmdFileSave:
    case kCmdFileSaveAs: return MDIGetActive() != nullptr;
    default: return true;
  }
}

// TRUE means that somebody answered for the command, not that it is enabled; that is in `ui`. A
// new frame command needs an entry here as well as in OnCommand, or it can end up greyed by
// OnUpdateCmdUI.
BOOL CMainFrame::RouteUpdate(CCmdUI* ui) {
  // The project in front: its view, then its document.
  if (CMDIFrameWnd::OnUpdateCmdUI(ui)) return TRUE;
  const UINT id = ui->m_nID;
  switch (id) {
    case kCmdExplorer:
    case kCmdAutoloader:
    case kCmdConsole:
    case kCmdUpdater:
    case kCmdFileClose:
    case kCmdFileSave:
    case kCmdFileSaveAs:
    case kCmdOptions:
    case kCmdWeb1:
    case kCmdWeb2:
    case kCmdWeb3:
    case kCmdWeb4:
    case kCmdFileOpen:
    case kCmdAppExit:
    case kCmdWindowCascade:
    case kCmdWindowTile:
    case kCmdWindowArrange: ui->Enable(IsCommandEnabled(id)); return TRUE;
    case kCmdViewToolbar:
    case kCmdViewStatus: {
      const CWnd& bar = id == kCmdViewToolbar ? static_cast<const CWnd&>(m_wndToolBar) : m_wndStatusBar;
      ui->Enable(TRUE);
      ui->SetCheck(bar.IsWindowVisible() ? 1 : 0);
      return TRUE;
    }
    default: break;
  }
  if (id >= kCmdMru1 && id <= kCmdMruLast) {
    CWinApp* app = AfxGetApp();
    const int index = static_cast<int>(id - kCmdMru1);
    // Id 57618 is index 2 and needs at least three files in the list.
    ui->Enable(app && app->m_pRecentFileList && index < app->m_pRecentFileList->Count());
    return TRUE;
  }
  if (id >= kCmdFirstChild && id <= kCmdLastChild) {
    ui->Enable(id - kCmdFirstChild < Children().size());
    return TRUE;
  }
  CMivoApp* app = App();
  return app && app->OnUpdateCmdUI(ui);
}

BOOL CMainFrame::OnUpdateCmdUI(CCmdUI* ui) {
  // A command that nobody takes would do nothing when chosen.
  if (!RouteUpdate(ui)) ui->Enable(FALSE);
  return TRUE;
}

void CMainFrame::UpdateToolbarStates() {
  for (int i = 0; i < m_wndToolBar.GetCount(); ++i) {
    const UINT id = m_wndToolBar.GetItemID(i);
    // Separators have no command.
    if (!id) continue;
    CCmdUI ui(id);
    OnUpdateCmdUI(&ui);
    // The bar is told only about a state that differs from the one it shows.
    if (m_wndToolBar.IsButtonEnabled(static_cast<int>(id)) != static_cast<BOOL>(ui.m_enabled))
      m_wndToolBar.EnableButton(static_cast<int>(id), ui.m_enabled);
  }
}

// Replaces the recent-file items of a popup with the current list. The place is found by the items
// already there, so a popup without one is left alone, and at least one item has to remain for the
// next opening.
void CMainFrame::FillRecentFiles(HMENU popup) {
  CWinApp* app = AfxGetApp();
  int pos = -1;
  int n = GetMenuItemCount(popup);
  for (int i = 0; i < n; ++i) {
    UINT id = GetMenuItemID(popup, i);
    if (id >= kCmdMru1 && id <= kCmdMruLast) {
      if (pos < 0) pos = i;
    }
  }
  if (pos < 0) return;
  // The items behind a deleted one move up, so the position stays the same until an item with
  // another id, or the end, is reached.
  while (pos < GetMenuItemCount(popup)) {
    UINT id = GetMenuItemID(popup, pos);
    if (id < kCmdMru1 || id > kCmdMruLast) break;
    DeleteMenu(popup, static_cast<UINT>(pos), MF_BYPOSITION);
  }
  CRecentFileList* list = app ? app->m_pRecentFileList.get() : nullptr;
  // The greyed entry tells the user that the list is empty and also keeps the place for later
  // calls.
  if (!list || list->Count() == 0) {
    InsertMenu(popup, static_cast<UINT>(pos), MF_BYPOSITION | MF_STRING | MF_GRAYED, kCmdMru1,
               qelui::RcString(kCmdMru1).c_str());
    return;
  }
  for (int i = 0; i < list->Count(); ++i) {
    std::string path = (*list)[i];
    std::string name = win32::PathName(path);
    // The item shows the number and the file name without its folder, as in "&1 disc.rkw"; the
    // command finds the full path again by index.
    std::string text = "&" + std::to_string(i + 1) + " " + name;
    InsertMenu(popup, static_cast<UINT>(pos + i), MF_BYPOSITION | MF_STRING, kCmdMru1 + static_cast<UINT>(i),
               text.c_str());
  }
}

void CMainFrame::FillWindowList(HMENU popup) {
  // The popup is recognised by its Cascade command, not by its position, which differs between
  // menus.
  bool windowMenu = false;
  for (int i = 0; i < GetMenuItemCount(popup) && !windowMenu; ++i)
    windowMenu = GetMenuItemID(popup, i) == kCmdWindowCascade;
  if (!windowMenu) return;
  // The list of the last opening goes, with the separator before it.
  for (int i = GetMenuItemCount(popup) - 1; i >= 0; --i) {
    // Going backwards keeps the positions still to be visited valid after a deletion.
    UINT id = GetMenuItemID(popup, i);
    if (id >= kCmdFirstChild && id <= kCmdLastChild) DeleteMenu(popup, static_cast<UINT>(i), MF_BYPOSITION);
  }
  // With the windows gone, a separator at the end is the one added below at the last opening. Left
  // in place, one more would pile up each time.
  int last = GetMenuItemCount(popup) - 1;
  if (last >= 0 && (GetMenuState(popup, static_cast<UINT>(last), MF_BYPOSITION) & MF_SEPARATOR))
    DeleteMenu(popup, static_cast<UINT>(last), MF_BYPOSITION);
  const std::vector<CMDIChildWnd*> children = Children();
  if (children.empty()) return;
  AppendMenu(popup, MF_SEPARATOR, 0, nullptr);
  CMDIChildWnd* active = MDIGetActive();
  // No more windows are listed than there are ids, ten in all.
  const size_t shown = std::min<size_t>(children.size(), kCmdLastChild - kCmdFirstChild + 1);
  for (size_t i = 0; i < shown; ++i) {
    CString title;
    children[i]->GetWindowText(title);
    // The key is the last digit of the number, so the tenth window is reached with 0.
    std::string text = "&" + std::to_string((i + 1) % 10) + " " + static_cast<LPCTSTR>(title);
    AppendMenu(popup, MF_STRING | (children[i] == active ? MF_CHECKED : MF_UNCHECKED),
               kCmdFirstChild + static_cast<UINT>(i), text.c_str());
  }
}

void CMainFrame::CascadeChildren() { MDICascade(); }

LRESULT CMainFrame::WindowProc(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_CLOSE: {
      CWinApp* app = AfxGetApp();
      // The user is asked first, while nothing has changed yet; a refusal leaves the window and
      // its projects as they were.
      if (app && !app->SaveAllModified()) return 0;
      // Stored while the window still stands as the user left it, before the projects close and
      // the program ends.
      placement::Save(placement::kMainFrame, this);
      if (app) app->CloseAllDocuments();
      qelui::QuitApp();
      return 0;
    }
    case WM_INITMENUPOPUP: {
      HMENU popup = reinterpret_cast<HMENU>(wp);
      // Both fillers check for themselves whether the popup is theirs. They run before the update
      // so that the items they add get their states too.
      FillRecentFiles(popup);
      FillWindowList(popup);
      UpdateMenuItems(popup);
      return 0;
    }
    default: break;
  }
  return CMDIFrameWnd::WindowProc(msg, wp, lp);
}

BOOL CMainFrame::QueryCancelAutoPlay() const { return MDIGetActive() != nullptr; }

BOOL CMainFrame::OnNotify(WPARAM wp, LPARAM lp, LRESULT* result) {
  auto* hdr = reinterpret_cast<NMHDR*>(lp);
  // The notification comes from the toolbar itself, so its id is compared first; other
  // notifications go on to the base class.
  if (hdr && hdr->idFrom == kToolbarId && hdr->code == static_cast<UINT>(TBN_DROPDOWN)) {
    auto* nm = reinterpret_cast<NMTOOLBAR*>(lp);
    if (static_cast<UINT>(nm->iItem) == kCmdFileOpen) OnOpenDropDown(nm->rcButton);
    if (result) *result = 0;
    return TRUE;
  }
  return CMDIFrameWnd::OnNotify(wp, lp, result);
}

void CMainFrame::OnOpenDropDown(const RECT& button) {
  // A fresh copy of the menu, cut down to the recent files, is used for each click, so the frame's
  // own menu stays whole.
  CMenu menu;
  if (!menu.LoadMenu(128)) return;
  HMENU file = GetSubMenu(menu.m_hMenu, 0);
  if (!file) return;
  // By command, in this order; command 0 is the first separator left.
  for (UINT id :
       std::initializer_list<UINT>{kCmdFileNew, kCmdFileOpen, 0u, kCmdPrintSetup, 0u, kCmdAppExit, 1312u, 0u}) {
    if (id != 0) {
      DeleteMenu(file, id, MF_BYCOMMAND);
      continue;
    }
    // Each 0 in the list removes one separator, the first found; the break keeps the later ones
    // for the next 0.
    for (int i = 0; i < GetMenuItemCount(file); ++i)
      if (GetMenuState(file, static_cast<UINT>(i), MF_BYPOSITION) & MF_SEPARATOR) {
        DeleteMenu(file, static_cast<UINT>(i), MF_BYPOSITION);
        break;
      }
  }
  FillRecentFiles(file);
  // The button's rectangle is relative to the toolbar and the menu wants screen coordinates. It
  // opens one pixel below the button, and the choice comes back to this frame as an ordinary
  // command.
  POINT at{button.left, button.bottom + 1};
  m_wndToolBar.ClientToScreen(&at);
  ::TrackPopupMenu(file, TPM_LEFTALIGN, at.x, at.y, 0, m_hWnd, nullptr);
}

void CMainFrame::OnFileOpen() {
  CWinApp* app = AfxGetApp();
  CDocTemplate* t = app ? app->GetFirstDocTemplate() : nullptr;
  CString filter;
  if (t) t->GetDocString(filter, CDocTemplate::filterName);
  std::string f = static_cast<LPCTSTR>(filter);
  // The filter is a chain of name and pattern pairs separated by bars and closed by two. The name
  // of the first pair comes from the template, so its pattern follows directly.
  f += "|*.rkw|" + qelui::RcString(61443) + "|*.iso;*.cdi|" + qelui::RcString(61441) + "|*.*||";
  CFileDialog dlg(TRUE, "rkw", nullptr, OFN_HIDEREADONLY | OFN_FILEMUSTEXIST, f.c_str(), this);
  if (dlg.DoModal() == IDOK && app) app->OpenDocumentFile(dlg.GetPathName());
}

void CMainFrame::OnFileSaveAs(CDocument* doc) {
  CString filter;
  if (doc->GetDocTemplate()) doc->GetDocTemplate()->GetDocString(filter, CDocTemplate::filterName);
  std::string f = std::string(static_cast<LPCTSTR>(filter)) + "|*.rkw||";
  // A project never saved is offered under its title with the extension added; one with a file is
  // offered that file.
  std::string name = doc->GetPathName().empty() ? doc->GetTitle() + ".rkw" : doc->GetPathName();
  CFileDialog dlg(FALSE, "rkw", name.c_str(), OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, f.c_str(), this);
  if (dlg.DoModal() != IDOK) return;
  std::string path = static_cast<LPCTSTR>(dlg.GetPathName());
  // The image a project was made from is its source, never its file.
  if (auto* project = dynamic_cast<CMivoDoc*>(doc); project && !project->m_sourceName.IsEmpty()) {
    // The comparison is by file, not by spelling, so another path or a link to the image is
    // recognised. For a file that does not exist yet it fails into `ec` and yields false, and
    // saving goes on.
    std::error_code ec;
    if (std::filesystem::equivalent(path, static_cast<LPCTSTR>(project->m_sourceName), ec)) {
      AfxMessageBox(qelui::RcString(kTextNotOverImage).c_str(), MB_OK | MB_ICONEXCLAMATION);
      return;
    }
  }
  // The document takes the new path only after the save has succeeded; a failed one leaves its old
  // path, the recent files and the title alone.
  if (!doc->OnSaveDocument(path.c_str())) return;
  doc->SetPathName(path.c_str());
  if (CWinApp* app = AfxGetApp()) app->AddToRecentFileList(path.c_str());
  if (auto* child = dynamic_cast<CChildFrame*>(MDIGetActive())) child->OnUpdateFrameTitle(TRUE);
}

// ---------------------------------------------------------------------------
// Status bar

LRESULT CTextStatusBar::WindowProc(UINT msg, WPARAM wp, LPARAM lp) {
  // The base class goes first, so that FitPanes measures the new text or the new size.
  const LRESULT result = CStatusBar::WindowProc(msg, wp, lp);
  if ((msg == SB_SETTEXTA && result && !(wp & SBT_OWNERDRAW)) || msg == WM_SIZE) FitPanes();
  return result;
}

// Widens panes whose text does not fit and shares out the room when the bar is too narrow. It
// works in three steps: find what each fixed pane needs, take back what the stretching pane lacks,
// then set the widths that changed.
void CTextStatusBar::FitPanes() {
  const int n = GetCount();
  // Setting pane widths below may send messages that lead back here; the flag stops that second
  // round.
  if (n <= 0 || !m_hWnd || m_fitting) return;
  m_fitting = true;
  if (m_fitted.size() < static_cast<size_t>(n)) m_fitted.resize(static_cast<size_t>(n));
  // What a pane's text needs as the bar draws it: the text in the bar's
  // font and the pane's borders on both sides.
  int borders[3] = {0, 0, 0};
  SendMessage(SB_GETBORDERS, 0, reinterpret_cast<LPARAM>(borders));
  CClientDC dc(this);
  auto needed = [&](int index) {
    // An empty pane needs nothing, not even its borders.
    const CString text = GetPaneText(index);
    return text.IsEmpty() ? 0 : static_cast<int>(dc.GetTextExtent(text).cx) + 2 * borders[0];
  };
  std::vector<int> width(static_cast<size_t>(n)), target(static_cast<size_t>(n)), least(static_cast<size_t>(n));
  int stretch = -1, fixed = 0;
  for (int i = 0; i < n; ++i) {
    UINT id = 0, style = 0;
    GetPaneInfo(i, id, style, width[static_cast<size_t>(i)]);
    if (style & SBPS_STRETCH) {
      stretch = i;
      continue;
    }
    // `given` is the width the program asked for and `fitted` the one set here last. If the
    // program gives 50 and the text needs 80, the pane becomes 80; at the next call 80 equals
    // `fitted`, so `given` stays 50 and the pane shrinks back once its text is short.
    Fitted& f = m_fitted[static_cast<size_t>(i)];
    // A width this bar did not set is the program's own for the pane.
    if (f.id != id || f.fitted != width[static_cast<size_t>(i)]) f = {id, width[static_cast<size_t>(i)], -1};
    least[static_cast<size_t>(i)] = needed(i);
    target[static_cast<size_t>(i)] = std::max(f.given, least[static_cast<size_t>(i)]);
    fixed += target[static_cast<size_t>(i)];
  }
  // The stretching pane takes the room the others leave; where that is too
  // little for its text, the others give up what their own texts do not
  // need, from the left.
  RECT client{};
  GetClientRect(&client);
  // With a bar 600 wide, 300 taken by the fixed panes and a text that needs 350, 50 are missing.
  // If two panes can spare 20 and 40, they give 20 and 30. Without a stretching pane nothing is
  // taken back.
  int short_ = stretch < 0 ? 0 : needed(stretch) - (static_cast<int>(client.right) - fixed);
  for (int i = 0; i < n && short_ > 0; ++i) {
    if (i == stretch) continue;
    // Never negative, because the target was set to at least what the pane's own text needs.
    const int give = std::min(short_, target[static_cast<size_t>(i)] - least[static_cast<size_t>(i)]);
    target[static_cast<size_t>(i)] -= give;
    short_ -= give;
  }
  for (int i = 0; i < n; ++i) {
    if (i == stretch) continue;
    Fitted& f = m_fitted[static_cast<size_t>(i)];
    // Recorded even when the width stays the same, so that the next call recognises it as set
    // here.
    f.fitted = target[static_cast<size_t>(i)];
    if (target[static_cast<size_t>(i)] != width[static_cast<size_t>(i)])
      SetPaneInfo(i, f.id, 0, target[static_cast<size_t>(i)]);
  }
  m_fitting = false;
}

BOOL CMainFrame::OnCommand(WPARAM wp, LPARAM lp) {
  const UINT id = LOWORD(wp);
  // Menu items and keys come with lp 0. A control sends its window there, and of its notifications
  // only a click counts as a command.
  const bool command = lp == 0 || HIWORD(wp) == BN_CLICKED;
  if (!command) return CMDIFrameWnd::OnCommand(wp, lp);
  // A command whose item is greyed does nothing, from its keys either.
  if (CCmdUI ui(id); RouteUpdate(&ui) && !ui.m_enabled) return TRUE;
  // The active project's view and document see the command first.
  if (CMDIChildWnd* c = MDIGetActive()) {
    // Handled here, a command does not reach the frame's own cases below, so a project can replace
    // what the frame would do.
    CView* v = c->GetActiveView();
    // A command the project takes is the user's doing in it.
    auto* base = dynamic_cast<CBaseView*>(v);
    if (v && v->OnCmdMsg(id)) {
      if (base) base->NoteUserCommand();
      return TRUE;
    }
    if (CDocument* d = c->GetActiveDocument(); d && d->OnCmdMsg(id)) {
      if (base) base->NoteUserCommand();
      return TRUE;
    }
  }
  CMivoApp* app = App();
  CDocument* doc = MDIGetActive() ? MDIGetActive()->GetActiveDocument() : nullptr;
  switch (id) {
    case kCmdOptions:
      if (app && app->GetOptions()) app->GetOptions()->EditSettings();
      return TRUE;
    case kCmdWeb1:
    case kCmdWeb2:
    case kCmdWeb3:
    case kCmdWeb4: {
      // The texts with the addresses are picked by position, so this order must follow the four
      // command ids: 1306 is offset 2 and opens text 206.
      static const UINT kTarget[] = {208, 205, 206, 207};
      OpenWebPage(this, kTarget[id - kCmdWeb1]);
      return TRUE;
    }
    case kCmdConsole:
      if (app && app->GetDeviceMgr()) app->GetDeviceMgr()->NetService(TRUE, FALSE);
      return TRUE;
    case kCmdExplorer:
      if (app && app->GetDeviceMgr()) {
        CCdxExplorer explorer(this, app->GetDeviceMgr());
        explorer.DoModal();
      }
      return TRUE;
    case kCmdAutoloader:
      if (app && app->GetDeviceMgr()) {
        CALUWizardDlg wizard(app->GetDeviceMgr(), app->GetLog(), nullptr);
        wizard.DoModal();
      }
      return TRUE;
    case kCmdUpdater: {
      std::string path = ProgramFolderFile("qelup");
      STARTUPINFO si{};
      si.cb = sizeof si;
      PROCESS_INFORMATION pi{};
      // The quotes keep a folder name with blanks together as one argument. The handles are closed
      // at once after the start, since the frame does not wait for the updater.
      std::string line = "\"" + path + "\"";
      if (::CreateProcess(path.c_str(), line.data(), nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS, nullptr, nullptr,
                          &si, &pi)) {
        ::CloseHandle(pi.hThread);
        ::CloseHandle(pi.hProcess);
      }
      return TRUE;
    }
    case kCmdFileOpen: OnFileOpen(); return TRUE;
    case kCmdFileClose:
      // SaveModified returns false when the user cancels, and the project then stays open.
      if (doc && doc->SaveModified()) doc->OnCloseDocument();
      // Closing the last project brings the main menu back.
      UpdateMenuChoice();
      return TRUE;
    case kCmdFileSave:
      if (doc) {
        // Without a path there is no file to write to yet, so the user is asked for one.
        if (doc->GetPathName().empty()) OnFileSaveAs(doc);
        else doc->DoFileSave();
      }
      return TRUE;
    case kCmdFileSaveAs:
      if (doc) OnFileSaveAs(doc);
      return TRUE;
    // Leaving by command takes the same way as closing the window, with its question about unsaved
    // projects. The message is posted, so this command returns before the closing starts.
    case kCmdAppExit: PostMessage(WM_CLOSE); return TRUE;
    case kCmdViewToolbar:
    case kCmdViewStatus: {
      CWnd& bar = id == kCmdViewToolbar ? static_cast<CWnd&>(m_wndToolBar) : m_wndStatusBar;
      bar.ShowWindow(bar.IsWindowVisible() ? SW_HIDE : SW_SHOW);
      // The room of a hidden bar goes to the project area, and a shown one gets it back.
      RecalcLayout();
      return TRUE;
    }
    case kCmdWindowCascade: CascadeChildren(); return TRUE;
    case kCmdWindowTile:
    case kCmdWindowArrange: MDITile(); return TRUE;
    default: break;
  }
  if (id >= kCmdMru1 && id <= kCmdMruLast) {
    CWinApp* wapp = AfxGetApp();
    int index = static_cast<int>(id - kCmdMru1);
    if (wapp && wapp->m_pRecentFileList && index < wapp->m_pRecentFileList->Count()) {
      // A copy, because opening a document can reorder the list.
      std::string path = (*wapp->m_pRecentFileList)[index];
      if (!wapp->OpenDocumentFile(path.c_str())) {
        // A file that cannot be opened leaves the list, and the list is stored straight away so
        // that it does not return at the next start.
        wapp->m_pRecentFileList->Remove(index);
        wapp->m_pRecentFileList->WriteList();
      }
    }
    return TRUE;
  }
  if (id >= kCmdFirstChild && id <= kCmdLastChild) {
    const std::vector<CMDIChildWnd*> children = Children();
    if (id - kCmdFirstChild < children.size()) {
      CMDIChildWnd* c = children[id - kCmdFirstChild];
      WINDOWPLACEMENT wp{};
      wp.length = sizeof wp;
      // Activating alone would leave a minimised window minimised.
      if (::GetWindowPlacement(c->m_hWnd, &wp) && wp.showCmd == SW_SHOWMINIMIZED) c->MDIRestore();
      MDIActivate(c);
    }
    return TRUE;
  }
  if (id >= kCmdHelpFirst && id <= kCmdHelpLast) return TRUE;
  // The application comes last, in the same order as in RouteUpdate.
  if (app && app->OnCommand(id)) return TRUE;
  return CMDIFrameWnd::OnCommand(wp, lp);
}

// ---------------------------------------------------------------------------
// CChildFrame

CChildFrame::~CChildFrame() {
  // This has to happen in this destructor: the window still exists, and Save can still recognise
  // it as a project window, which it no longer could once the base class's part is gone.
  if (m_hWnd) placement::Save(placement::kChildFrame, this);
}

BOOL CChildFrame::LoadFrame(UINT resourceId, DWORD style, CWnd* parent) {
  auto* frame = dynamic_cast<CMDIFrameWnd*>(parent);
  if (!frame) return FALSE;
  std::string title = qelui::RcString(resourceId);
  // The resource text holds several parts separated by line breaks, and the first is the title.
  // Without a break, find returns npos and the whole text is kept.
  title = title.substr(0, title.find('\n'));
  if (!Create(nullptr, title.c_str(), (style & ~static_cast<DWORD>(WS_CHILD)) | WS_VISIBLE, nullptr, frame))
    return FALSE;
  m_hAccelTable = LoadAcceleratorsFromModule(static_cast<int>(resourceId));
  return TRUE;
}

// Places the window the first time it is activated and brings it to the front each time.
void CChildFrame::ActivateFrame(int) {
  if (!m_placementRestored) {
    // Set before the placing, so that an activation caused by it does not place the window again.
    m_placementRestored = TRUE;
    SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(qelui::LoadIconResource(CMainFrame::kResource)));
    if (!placement::Restore(placement::kChildFrame, this)) {
      // Without a stored placement a project window takes the frame's
      // client area, so that its view shows its controls whole; a later
      // one sits a little below and right of the last, still inside it.
      CMDIFrameWnd* frame = GetMDIFrame();
      RECT room{};
      if (frame && qelui::GetMDIClientRect(frame->m_hWnd, &room)) {
        // The list already contains this window, so the first project has n 0. The third is moved
        // by 48, and the seventh starts again at 0.
        const int n = static_cast<int>(frame->Children().size()) - 1;
        const int step = 24 * (n % 6);
        // The size shrinks by the same step, which keeps the right and bottom edges at those of
        // the client area, unless the least size of 320 by 240 takes over.
        const int w = std::max(320, static_cast<int>(room.right) - step);
        const int h = std::max(240, static_cast<int>(room.bottom) - step);
        WINDOWPLACEMENT wp{sizeof(WINDOWPLACEMENT), 0,
                           SW_SHOWNORMAL,           POINT{-1, -1},
                           POINT{-1, -1},           RECT{step, step, step + w, step + h}};
        ::SetWindowPlacement(m_hWnd, &wp);
      }
    }
  }
  MDIActivate();
}

LRESULT CChildFrame::WindowProc(UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_MDIACTIVATE) {
    // The message reaches both windows of a change, with the one becoming active in lp. The one
    // left behind therefore gets FALSE here.
    const BOOL active = reinterpret_cast<HWND>(lp) == m_hWnd;
    if (auto* view = dynamic_cast<CBaseView*>(GetActiveView())) view->OnProjectActivated(active);
  }
  return CMDIChildWnd::WindowProc(msg, wp, lp);
}

void CChildFrame::OnUpdateFrameTitle(BOOL addToTitle) {
  CDocument* doc = GetActiveDocument();
  if (!doc) return;
  std::string title = doc->GetTitle();
  if (addToTitle) {
    CWinApp* app = AfxGetApp();
    auto* t = app ? dynamic_cast<CDynViewDocTemplate*>(app->GetFirstDocTemplate()) : nullptr;
    // The project type is added from the view's entry in the template, as in "Title - type"; a
    // view without an entry leaves the title alone.
    if (const ProjectTypeEntry* e = t ? t->FindEntryForView(GetActiveView()) : nullptr)
      title += " - " + qelui::RcString(static_cast<UINT>(e->nCode));
  }
  // Longer titles are cut to 255 bytes.
  if (title.size() > 255) title.resize(255);
  SetWindowText(title.c_str());
}

// ---------------------------------------------------------------------------
// Dialogs

BOOL CAboutDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  CString version;
  // Without an application object or options the version stays empty, and the dialog still opens.
  if (CMivoApp* app = App(); app && app->GetOptions()) app->GetOptions()->GetVersionNumberText(version);
  SetDlgItemText(1042, version);
  if (auto* icon = static_cast<CStatic*>(GetDlgItem(1041)))
    icon->SetIcon(qelui::LoadIconResource(CMainFrame::kResource));
  return TRUE;
}

BOOL CLinkDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  // Text 703 is both what the control shows and the address OnCommand opens, so the two cannot
  // differ.
  SetDlgItemText(7580, qelui::RcString(703).c_str());
  return TRUE;
}

BOOL CLinkDlg::OnCommand(WPARAM wp, LPARAM lp) {
  if (LOWORD(wp) == 7580 && HIWORD(wp) == BN_CLICKED) {
    OpenWebPage(this, 703);
    return TRUE;
  }
  return CDialog::OnCommand(wp, lp);
}

std::string ProgramFolderFile(const char* name) {
  char path[4096] = {0};
  ::GetModuleFileName(nullptr, path, sizeof path);
  std::string p = path;
  // For a program at /opt/app/main, the name "qelup" gives /opt/app/qelup, whatever the current
  // folder is. Whether that file exists is left to the caller.
  return win32::PathParent(p, win32::Separators::kSlash) + "/" + name;
}
