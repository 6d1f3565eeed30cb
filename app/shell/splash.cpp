#include "shell/splash.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>

#include "shell/mivo_app.h"
#include "ui/eventloop.h"
#include "ui/pictures.h"
#include "ui/placement.h"
#include "win32/modules.h"

namespace {

CSplashWnd* g_splash = nullptr;
BOOL g_enabled = FALSE;
constexpr UINT kSplashBitmap = 133;
constexpr UINT kTipBitmap = 144;
constexpr UINT kTipHeading = 251;
constexpr const char* kTipSection = "Tip";

// The white area at the top of the tip dialog: the picture and the heading
// beside it.
class CTipHeader : public CWnd {
 public:
  void OnPaint() override {
    CPaintDC dc(this);
    if (!qelui::PainterOf(dc.m_hDC)) return;
    RECT client{};
    GetClientRect(&client);
    const int width = client.right - client.left;
    dc.FillSolidRect(0, 0, width, client.bottom - client.top, RGB(255, 255, 255));
    CBitmap picture;
    SIZE size{0, 32};
    if (picture.LoadBitmap(kTipBitmap)) {
      size = picture.GetSize();
      qelui::DrawBitmap(&dc, 10, 8, picture.Handle());
    }
    RECT text{10 + size.cx + 8, 8, width, 8 + size.cy};
    CFont heading;
    qelui::CreateScaledFont(&heading, &dc, 1.3, FW_BOLD);
    dc.SelectObject(&heading);
    dc.SetTextColor(RGB(0, 0, 0));
    dc.SetBkMode(TRANSPARENT);
    dc.DrawText(qelui::RcString(kTipHeading).c_str(), &text, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  }
};

}  // namespace

// ---------------------------------------------------------------------------
// Splash

void CSplashWnd::EnableSplashScreen(BOOL enable) { g_enabled = enable; }
BOOL CSplashWnd::IsEnabled() { return g_enabled; }
CSplashWnd* CSplashWnd::Current() { return g_splash; }

CSplashWnd::~CSplashWnd() {
  if (m_picture) qelui::DeleteBitmap(m_picture);
  if (g_splash == this) g_splash = nullptr;
}

void CSplashWnd::PostNcDestroy() { delete this; }

// Waits until the display shows the owner's window (bounded, so that a
// display that never shows it cannot hold the start), then paints it at
// once: the picture goes over a painted window, not an empty one. Posted
// program messages wait meanwhile.
static void PaintOwnerFirst(CWnd* owner) {
  if (owner && owner->m_hWnd) qelui::PaintWhenShown(owner->m_hWnd, 5000);
}

void CSplashWnd::ShowSplashScreen(CWnd* owner) {
  if (!g_enabled || g_splash) return;
  PaintOwnerFirst(owner);
  auto* splash = new CSplashWnd;
  g_splash = splash;
  splash->m_picture = qelui::LoadBitmapResource(kSplashBitmap);
  if (splash->m_picture) {
    const SIZE size = qelui::BitmapSize(splash->m_picture);
    splash->m_width = size.cx;
    splash->m_height = size.cy;
  }
  // Without a picture no window is shown (the pause stays).
  bool shown = false;
  // A popup without a caption: the picture alone, kept over the frame and
  // out of the task bar.
  if (splash->m_picture && splash->CreateEx(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, "QelWindow", "", WS_POPUP,
                                            RECT{0, 0, splash->m_width, splash->m_height}, nullptr, 0)) {
    // Centred over the owner's window.
    RECT over{};
    if (owner && owner->m_hWnd) owner->GetWindowRect(&over);
    if (over.right > over.left && over.bottom > over.top)
      ::SetWindowPos(splash->m_hWnd, nullptr, (over.left + over.right - splash->m_width) / 2,
                     (over.top + over.bottom - splash->m_height) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    splash->ShowWindow(SW_SHOW);
    splash->SetTimer(splash->m_timer, 3000);
    splash->UpdateWindow();
    shown = true;
  } else {
    delete splash;
  }
  // The picture stays at least a second before the frame goes on; the
  // window keeps painting meanwhile, input waits.
  qelui::PumpFor(1000, false);
  (void)shown;
}

void CSplashWnd::OnPaint() {
  CPaintDC dc(this);
  if (m_picture) qelui::DrawBitmap(&dc, 0, 0, m_picture);
}

void CSplashWnd::OnTimer(UINT_PTR id) {
  if (id == m_timer) HideSplashScreen();
}

void CSplashWnd::HideSplashScreen() {
  KillTimer(m_timer);
  DestroyWindow();  // deletes the object
  CMivoApp* app = MivoApp();
  if (app && app->m_pMainWnd) app->m_pMainWnd->UpdateWindow();
  if (app) app->ShowTipAtStartup();
}

BOOL CSplashWnd::PreTranslateAppMessage(MSG* msg) {
  if (!g_splash || !msg) return FALSE;
  switch (msg->message) {
    case WM_NCLBUTTONDOWN:
    case WM_NCRBUTTONDOWN:
    case WM_NCMBUTTONDOWN:
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN: g_splash->HideSplashScreen(); return TRUE;
    default: return FALSE;
  }
}

// ---------------------------------------------------------------------------
// Tip of the day

std::string ProgramTimeStamp(const std::string& programPath) {
  struct statx sx {};
  time_t when = 0;
  if (::statx(AT_FDCWD, programPath.c_str(), 0, STATX_BTIME | STATX_CTIME, &sx) != 0) return "";
  when = (sx.stx_mask & STATX_BTIME) ? static_cast<time_t>(sx.stx_btime.tv_sec)
                                     : static_cast<time_t>(sx.stx_ctime.tv_sec);
  char buf[64] = {0};
  struct tm local {};
  if (!::localtime_r(&when, &local) || !::asctime_r(&local, buf)) return "";
  std::string s = buf;
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  return s;
}

CTipDlg::CTipDlg(CWnd* parent) : CDialog(kTemplate, parent) {
  CWinApp* app = AfxGetApp();
  m_bStartup = app && app->GetProfileInt(kTipSection, "StartUp", 0) == 0;
  m_counter = app ? static_cast<int>(app->GetProfileInt(kTipSection, "MessageNum", 0)) : 0;
  char path[4096] = {0};
  if (app && ::GetModuleFileName(nullptr, path, sizeof path) > 0) {
    std::string stamp = ProgramTimeStamp(path);
    CString stored = app->GetProfileString(kTipSection, "TimeStamp", "");
    if (!stamp.empty() && stamp != static_cast<LPCTSTR>(stored))
      app->WriteProfileString(kTipSection, "TimeStamp", stamp.c_str());
  }
  GetNextTipString(m_strTip);
}

CTipDlg::~CTipDlg() {
  if (CWinApp* app = AfxGetApp()) app->WriteProfileInt(kTipSection, "MessageNum", m_counter);
  delete m_header;
}

void CTipDlg::GetNextTipString(CString& text) {
  const qelui::RcScript* module = qelui::RcModule(qelui::RcCurrentModule());
  auto load = [module](UINT id, std::string* out) { return module && module->String(id, out); };
  std::string tip;
  bool loaded = load(kFirstTip + static_cast<UINT>(m_counter), &tip);
  if ((!loaded || tip == "<END>") && m_counter != 0) {
    m_counter = 0;
    loaded = load(kFirstTip, &tip);
  }
  if (loaded && tip != "<END>") text = tip.c_str();
  ++m_counter;
}

void CTipDlg::DoDataExchange(CDataExchange* dx) {
  DDX_Check(dx, kShowAtStartup, m_bStartup);
  DDX_Text(dx, kTipText, m_strTip);
}

BOOL CTipDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  if (CWnd* frame = GetDlgItem(kFrame)) {
    RECT g{};
    frame->GetWindowRect(&g);
    ScreenToClient(&g);
    m_header = new CTipHeader;
    m_header->CreateEx(0, "QelWindow", "", WS_CHILD | WS_VISIBLE, RECT{g.left, g.top, g.right, g.top + 48}, this, 0);
  }
  PlaceOverFrame();
  return TRUE;
}

// Centred on the main window (on the screen when there is none), and kept
// whole on the screen that shows it.
void CTipDlg::PlaceOverFrame() {
  if (!m_hWnd) return;
  CWinApp* app = AfxGetApp();
  CWnd* frame = app ? app->m_pMainWnd : nullptr;
  if (frame && (!frame->m_hWnd || !frame->IsWindowVisible())) frame = nullptr;
  MONITORINFO screen{};
  screen.cbSize = sizeof screen;
  const bool room = ::GetMonitorInfo(::MonitorFromWindow(frame ? frame->m_hWnd : m_hWnd, MONITOR_DEFAULTTOPRIMARY),
                                     &screen) != FALSE;
  RECT over = room ? screen.rcWork : RECT{};
  if (frame) frame->GetWindowRect(&over);
  if (over.right <= over.left || over.bottom <= over.top) return;
  RECT self{};
  GetWindowRect(&self);
  const int w = self.right - self.left, h = self.bottom - self.top;
  int x = (over.left + over.right - w) / 2, y = (over.top + over.bottom - h) / 2;
  if (room) {
    const RECT& work = screen.rcWork;
    x = std::max(static_cast<int>(work.left), std::min(x, static_cast<int>(work.right) - w));
    y = std::max(static_cast<int>(work.top), std::min(y, static_cast<int>(work.bottom) - h));
  }
  ::SetWindowPos(m_hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

LRESULT CTipDlg::WindowProc(UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_CTLCOLORSTATIC) {
    const auto control = reinterpret_cast<HWND>(lp);
    for (int id : {kFrame, kTipText}) {
      CWnd* item = GetDlgItem(id);
      if (item && item->m_hWnd == control) return reinterpret_cast<LRESULT>(::GetStockObject(WHITE_BRUSH));
    }
  }
  return CDialog::WindowProc(msg, wp, lp);
}

BOOL CTipDlg::OnCommand(WPARAM wp, LPARAM lp) {
  if (LOWORD(wp) == kNextTip && HIWORD(wp) == BN_CLICKED) {
    GetNextTipString(m_strTip);
    UpdateData(FALSE);
    return TRUE;
  }
  return CDialog::OnCommand(wp, lp);
}

void CTipDlg::OnOK() {
  CDialog::OnOK();
  if (CWinApp* app = AfxGetApp()) app->WriteProfileInt(kTipSection, "StartUp", m_bStartup ? 0 : 1);
}
