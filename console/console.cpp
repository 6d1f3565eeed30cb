/*
 * Runs the console's main window: a painted header, a status bar, a tray icon and three lists
 * (jobs, writers, log) that share one rectangle with the login area. Timers on the window's thread
 * start detached workers, which call the client library, store raw records in g under g.dataLock
 * and post a WM_USER code; the window's thread then turns the records into rows. Posted codes also
 * sign the console in and out, which starts or stops the other refreshes. A successful jobs
 * listing is what signs in, and a failed one signs out. ConsoleStart prepares everything before
 * the message loop, and ConsoleStop waits for the workers before it closes the channels they use
 * and unloads the library.
 */
#include "console.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "client.h"
#include "console_dialogs.h"
#include "console_settings.h"
#include "console_util.h"
#include "local_server.h"
#include "ui/afxwin.h"
#include "ui/appext.h"
#include "ui/commctrl.h"
#include "ui/dc.h"
#include "ui/eventloop.h"
#include "ui/pictures.h"
#include "ui/gdi.h"
#include "ui/imagelist.h"
#include "ui/menu.h"
#include "ui/placement.h"
#include "ui/plainwin.h"
#include "ui/rcscript.h"
#include "win32/named.h"
#include "win32/shellexec.h"

namespace console {

// Workers and the window's thread both use this. Here the session is read and written under
// sessionLock and the record vectors under dataLock, while list and status bar calls are left to
// the window's thread.
ConsoleState g;

// Layout values come through here as well as texts: string 109 is parsed with atoi as the font
// height, 315 is the font face and 116 the window class name. A translation of those strings
// changes how the window is built.
std::string S(int id) { return qelui::RcString(static_cast<UINT>(id)); }

namespace {

// Codes carried in wParam of a posted WM_USER message. They must stay clear of 110, the tray
// icon's id, because ConsoleWndProc tells the two uses of WM_USER apart by that value.
constexpr UINT kFillJobs = 33010, kFillWriters = 33011, kFillLog = 33012, kLastError = 33013, kSignIn = 33014,
               kSignOut = 33015, kHeader = 33016, kSendResult = 33017;
constexpr UINT kTrayMessage = WM_USER;
// Raised only around the DestroyWindow call in ConsoleStop, so that WM_DESTROY can tell that call
// from an exit that still has a loop to end.
bool g_stopping = false;
// Room for three header lines drawn at y 5, 20 and 35. The lists and the login area start at this
// height, so a fourth line needs a larger value.
constexpr int kHeaderHeight = 55;

// ---- list views -------------------------------------------------------------

void AddColumn(HWND list, int index, const std::string& title, int width, int fmt) {
  LVCOLUMNA c{};
  // The mask names the fields of the structure that count; a value set below without its flag
  // would be ignored.
  c.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT | LVCF_SUBITEM;
  c.fmt = fmt;
  c.cx = width;
  c.pszText = const_cast<char*>(title.c_str());
  c.iSubItem = index;
  SendMessageA(list, LVM_INSERTCOLUMNA, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&c));
}

// Builds an image list whose indexes follow the order of the ids given, and callers pass those
// indexes as row icons. Pure magenta, RGB(255, 0, 255), is the colour that becomes transparent.
HIMAGELIST MakeImages(int cx, int cy, std::initializer_list<int> bitmaps) {
  HIMAGELIST images = ImageList_Create(cx, cy, ILC_COLOR24 | ILC_MASK, static_cast<int>(bitmaps.size()), 1);
  for (int id : bitmaps)
    if (HBITMAP b = qelui::LoadBitmapResource(id)) ImageList_AddMasked(images, b, RGB(255, 0, 255));
  return images;
}

// The list is created without WS_VISIBLE and stays hidden until ShowView picks it. Its size here
// is provisional, since Layout moves it. With multiple false one row at most is selected, which
// lets commands act on SelectedRow alone.
HWND MakeList(HWND parent, int id, bool multiple) {
  DWORD style = WS_CHILD | WS_BORDER | LVS_REPORT | LVS_SHOWSELALWAYS | (multiple ? 0 : LVS_SINGLESEL);
  HWND list = CreateWindowExA(0, "SysListView32", "", style, 0, kHeaderHeight, 300, 300, parent,
                              reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), nullptr, nullptr);
  // The first value is the mask of styles to change and the second their new state, so other
  // extended styles are left as they are.
  SendMessageA(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
  return list;
}

void WindowRect(HWND h, RECT* r) { CWnd::FromHandle(h)->GetWindowRect(r); }
void ClientRect(HWND h, RECT* r) { CWnd::FromHandle(h)->GetClientRect(r); }
void Move(HWND h, int x, int y, int cx, int cy) { CWnd::FromHandle(h)->MoveWindow(x, y, cx, cy); }
void Repaint(HWND h) { CWnd::FromHandle(h)->Invalidate(); }

}  // namespace

// The header's margins are allowed two wide letters of the list's font.
int ColumnTitleWidth(HWND list, const std::string& title) {
  auto width = [list](const char* text) {
    return static_cast<int>(SendMessageA(list, LVM_GETSTRINGWIDTHA, 0, reinterpret_cast<LPARAM>(text)));
  };
  return width(title.c_str()) + width("MM");
}

int ListCount(HWND list) { return static_cast<int>(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0)); }

std::string ListText(HWND list, int row, int column) {
  // The buffer starts zeroed, so a cell that yields nothing reads as an empty string. Text beyond
  // 511 characters is cut.
  char buf[512] = {0};
  LVITEMA it{};
  it.iSubItem = column;
  it.pszText = buf;
  it.cchTextMax = sizeof buf;
  SendMessageA(list, LVM_GETITEMTEXTA, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&it));
  return buf;
}

void SetListText(HWND list, int row, int column, const std::string& text) {
  LVITEMA it{};
  it.iSubItem = column;
  it.pszText = const_cast<char*>(text.c_str());
  SendMessageA(list, LVM_SETITEMTEXTA, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&it));
}

// Returns the index the list gave the new row, which callers use to fill the other columns; the
// text given here goes to column 0.
int InsertListRow(HWND list, int row, const std::string& text, int image) {
  LVITEMA it{};
  it.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM;
  it.iItem = row;
  it.pszText = const_cast<char*>(text.c_str());
  it.iImage = image;
  it.lParam = row;
  return static_cast<int>(SendMessageA(list, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&it)));
}

void SetListImage(HWND list, int row, int image) {
  LVITEMA it{};
  // With the image flag alone in the mask, the row's text stays as it is.
  it.mask = LVIF_IMAGE;
  it.iItem = row;
  it.iImage = image;
  SendMessageA(list, LVM_SETITEMA, 0, reinterpret_cast<LPARAM>(&it));
}

// The search starts before the first row (-1) and gives -1 when nothing is selected, so callers
// test for a negative row before they use it.
int SelectedRow(HWND list) {
  return static_cast<int>(SendMessageA(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
}

void SelectListRow(HWND list, int row) {
  LVITEMA it{};
  it.state = LVIS_SELECTED | LVIS_FOCUSED;
  // The mask limits the change to these two bits; other state bits of the row are kept.
  it.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  SendMessageA(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&it));
}

int MessageBoxText(HWND owner, const std::string& text, int captionId, UINT flags) {
  return MessageBoxA(owner, text.c_str(), S(captionId).c_str(), flags);
}

// Hands out a copy, so a worker can spend a long server call on it without holding sessionLock and
// keeps one consistent host, port and login throughout that call.
Session CurrentSession() {
  std::lock_guard<std::mutex> lock(g.sessionLock);
  return g.session;
}

// ---- status bar and header ---------------------------------------------------

namespace {

int TextWidthOf(const std::string& text) {
  HDC dc = g.window ? GetDC(g.window) : nullptr;
  // An estimate of seven pixels a character, used when there is no window or device context yet: a
  // text of 10 characters counts as 70. A successful measurement replaces it.
  SIZE size{static_cast<LONG>(text.size()) * 7, 0};
  if (dc) {
    GetTextExtentPoint32(dc, text.c_str(), static_cast<int>(text.size()), &size);
    ReleaseDC(g.window, dc);
  }
  return size.cx;
}

// The desktop's colours of button faces and of the application workspace.
COLORREF ButtonFace() { return GetSysColor(COLOR_BTNFACE); }
COLORREF Workspace() { return GetSysColor(COLOR_APPWORKSPACE); }

POINT CursorPos() {
  POINT p{};
  GetCursorPos(&p);
  return p;
}

// Lays out the five parts and sets their contents again. The values are right edges, not widths:
// with a text of 120, a widest status of 150 and a resume text of 60 they are 22, 48, 130, 310 and
// 5000. Part 3 therefore starts at textWidth + 10, which must agree with g.resumeLeft, where
// StatusBarProc looks for clicks.
void SetPartEdges(int textWidth) {
  int edges[5] = {22, 48, textWidth + 10, g.widestStatus + g.resumeWidth + 100, 5000};
  SendMessageA(g.status, SB_SETPARTS, 5, reinterpret_cast<LPARAM>(edges));
  // The owner-drawn parts keep their owner drawing across a new layout.
  SendMessageA(g.status, SB_SETTEXTA, 0 | SBT_OWNERDRAW, 0);
  SendMessageA(g.status, SB_SETTEXTA, 1 | SBT_OWNERDRAW, 1);
  // The last argument comes back to DrawStatusItem as itemData, so 0 leaves the part blank and 1
  // lets the resume text be drawn.
  SendMessageA(g.status, SB_SETTEXTA, 3 | SBT_OWNERDRAW, g.resumeActive ? 1 : 0);
  SendMessageA(g.status, SB_SETTEXTA, 2 | SBT_NOBORDERS, reinterpret_cast<LPARAM>(g.statusText.c_str()));
  SendMessageA(g.status, SB_SETTEXTA, 4, reinterpret_cast<LPARAM>(g.jobsText.c_str()));
  SendMessageA(g.status, SB_SETTIPTEXTA, 0, reinterpret_cast<LPARAM>(g.connectionTip.c_str()));
  SendMessageA(g.status, SB_SETTIPTEXTA, 1, reinterpret_cast<LPARAM>(g.localTip.c_str()));
}

// Picks one of three states: 0 signed out, 1 signed in, 2 signed in with jobs in transfer. It is
// called on every tick and header paint, so an unchanged state returns early and the icon isn't
// redrawn each time.
void UpdateConnectionIndicator(bool signedIn) {
  if (g.exiting) return;
  int state = !signedIn ? 0 : (g.lastTransferring > 0 ? 2 : 1);
  if (state == g.connectionState) return;
  g.connectionState = state;
  g.connectionBitmap = state == 2 ? 155 : state == 1 ? 157 : 159;
  g.connectionTip = S(state == 2 ? 249 : state == 1 ? 129 : 127);
  SendMessageA(g.status, SB_SETTIPTEXTA, 0, reinterpret_cast<LPARAM>(g.connectionTip.c_str()));
  // Setting the owner-drawn part again is what makes the bar ask for a redraw, which then loads
  // the new g.connectionBitmap.
  SendMessageA(g.status, SB_SETTEXTA, 0 | SBT_OWNERDRAW, 0);
}

void DrawBitmapAt(CDC* dc, int id, int x, int y) {
  // The square is cleared first, so nothing of the previous icon shows through or remains if the
  // bitmap can't be loaded.
  dc->FillSolidRect(x, y, 15, 15, ButtonFace());
  HBITMAP b = qelui::LoadBitmapResource(id);
  if (b) qelui::DrawBitmap(dc, x, y, b);
  // The bitmap is loaded anew for each draw, so it has to be released here or each repaint would
  // keep one more handle.
  if (b) qelui::DeleteBitmap(b);
}

void PaintHeader() {
  PAINTSTRUCT ps;
  // BeginPaint also marks the area as painted; without it the system would go on sending WM_PAINT.
  HDC hdc = BeginPaint(g.window, &ps);
  CDC dc;
  dc.Attach(hdc);
  RECT client;
  ClientRect(g.window, &client);
  // A paint shows that the window is visible, however it came to be shown. JobsThread reads this
  // flag to decide whether it may skip listings.
  g.windowShown = true;
  UpdateConnectionIndicator(g.signedIn);
  COLORREF band = Workspace();
  dc.FillSolidRect(0, 0, client.right, kHeaderHeight, band);
  dc.SetTextColor(RGB(255, 255, 255));
  dc.SetBkColor(band);
  dc.SetBkMode(TRANSPARENT);
  CFont bold, normal;
  // One height serves both fonts, so the bold labels and the plain values line up on the same
  // rows.
  int height = std::atoi(S(109).c_str());
  bold.CreateFont(height, 700, FALSE, S(315).c_str());
  normal.CreateFont(height, 400, FALSE, S(315).c_str());
  CGdiObject* old = dc.SelectObject(&bold);
  const int labels[] = {122, 123, 124};
  // The labels are right-aligned against the widest one. With widths 40, 60 and 50 the first
  // starts at 60 + 5 - 40 = 25 and ends at 65, as the others do, and the values start at 70.
  int widest = 0;
  for (int id : labels) widest = std::max(widest, static_cast<int>(dc.GetTextExtent(S(id).c_str()).cx));
  for (int i = 0; i < 3; ++i) {
    std::string t = S(labels[i]);
    dc.TextOut(widest + 5 - dc.GetTextExtent(t.c_str()).cx, 5 + 15 * i, t.c_str());
  }
  Session s = CurrentSession();
  // The version stays empty until the server has described itself, and StatusTick clears it after
  // a sign-out, so the header shows labels alone in between.
  if (g.signedIn && !s.version.empty()) {
    dc.SelectObject(&normal);
    std::string name = s.serverName.empty() ? S(260) : s.serverName;
    dc.TextOut(widest + 10, 5, name.c_str());
    dc.TextOut(widest + 10, 20, s.host.c_str());
    dc.TextOut(widest + 10, 35, s.version.c_str());
  }
  // The fonts are destroyed when the function returns and must not still be selected then. The
  // device context belongs to BeginPaint, so the wrapper also lets go of it before EndPaint.
  dc.SelectObject(old);
  dc.Detach();
  EndPaint(g.window, &ps);
}

// Draws the parts that SetPartEdges marks as owner-drawn: 0, 1 and 3. The x values are positions
// in the whole bar, not in the part: part 1 begins at 22 and its icon at 27.
void DrawStatusItem(const DRAWITEMSTRUCT* d) {
  CDC dc;
  dc.Attach(d->hDC);
  if (d->itemID == 0) DrawBitmapAt(&dc, g.connectionBitmap, 2, 3);
  else if (d->itemID == 1) DrawBitmapAt(&dc, g.localBitmap, 27, 3);
  else if (d->itemID == 3 && d->itemData && g.resumeActive) {
    dc.SetTextColor(RGB(230, 20, 40));
    dc.SetBkColor(ButtonFace());
    CFont link;
    link.CreateFont(std::atoi(S(109).c_str()), 400, FALSE, S(315).c_str());
    CGdiObject* old = dc.SelectObject(&link);
    dc.TextOut(d->rcItem.left, d->rcItem.top + 3, S(106).c_str());
    dc.SelectObject(old);
  }
  dc.Detach();
}

// ---- login area and link -----------------------------------------------------

void SetLinkText(const std::string& text) {
  // The text is kept even when the link window doesn't exist yet. Layout passes g.linkText itself
  // to centre the link again, and assigning the string to itself changes nothing.
  g.linkText = text;
  if (!g.link) return;
  SetWindowTextA(g.link, text.c_str());
  RECT area;
  ClientRect(g.loginArea, &area);
  // Eight pixels of slack are added and the link is never narrower than 60. In an area 300 wide, a
  // text of 92 gives a width of 100 and a left edge of 100.
  int w = std::max(TextWidthOf(text) + 8, 60);
  Move(g.link, std::max(0, (area.right - w) / 2), std::max(0, (area.bottom - 20) / 2), w, 20);
  Repaint(g.link);
  Repaint(g.loginArea);
}

LRESULT CALLBACK LinkWndProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC hdc = BeginPaint(h, &ps);
      CDC dc;
      dc.Attach(hdc);
      dc.SetBkMode(TRANSPARENT);
      dc.SetTextColor(RGB(0, 0, 255));
      CFont font;
      font.CreateFont(std::atoi(S(109).c_str()), 400, FALSE, S(315).c_str());
      CGdiObject* old = dc.SelectObject(&font);
      dc.TextOut(0, 0, g.linkText.c_str());
      dc.SelectObject(old);
      dc.Detach();
      EndPaint(h, &ps);
      return 0;
    }
    // The command is posted rather than run, so this handler returns before the server list opens
    // its dialog.
    case WM_LBUTTONDOWN:
      Repaint(h);
      // Only the "Click here to login..." state opens the server list.
      if (!g.linkBusy) PostMessageA(g.window, WM_COMMAND, 32771, 0);
      return 0;
    default: return DefWindowProcA(h, msg, wp, lp);
  }
}

}  // namespace

// While busy, the link shows string 262 and LinkWndProc ignores clicks. A failed jobs listing,
// posted as kSignOut with a non-zero lParam, makes the link clickable again.
void SetLinkState(bool busy) {
  g.linkBusy = busy;
  SetLinkText(S(busy ? 262 : 261));
}

// ---- timers and refresh threads ---------------------------------------------

namespace {

// The values index g.timers, g.busy, g.again and g.sections as well as kPeriods and the table of
// bodies in StartWorker, so the order must be the same in all of them.
enum Kind { kJobs = 0, kWriters = 1, kLog = 2, kLastErr = 3 };
// Milliseconds between refreshes in the order of Kind: jobs each minute, writers each 6 seconds,
// the log each 5 minutes, the last error each 15 seconds.
constexpr UINT kPeriods[] = {60000, 6000, 300000, 15000};
void CALLBACK TimerProc(HWND, UINT, UINT_PTR id, DWORD);

// Replaces a pending timer of the kind, so several requests within the first delay end in one
// refresh. A timer without a window belongs to the thread that sets it, which is why workers post
// a message instead of calling this.
void StartTimer(int kind, UINT first) {
  if (g.timers[kind]) KillTimer(nullptr, g.timers[kind]);
  g.timers[kind] = SetTimer(nullptr, 0, first, TimerProc);
}

void KillKindTimer(int kind) {
  if (g.timers[kind]) KillTimer(nullptr, g.timers[kind]);
  // Zero marks the kind as switched off; ResumeServer tests for it before it asks for an early
  // check.
  g.timers[kind] = 0;
}

void JobsThread();
void WritersThread();
void LogThread();
void LastErrorThread();

// One worker of a kind runs at a time. A refresh asked while it runs is not
// dropped: the worker may have read the server before the change that asked
// (a job just sent), so it reads once more before it ends.
void StartWorker(int kind) {
  // The flag is raised before the busy test. In the other order a worker could finish between the
  // two steps and the request would be lost.
  g.again[kind] = true;
  if (g.busy[kind].exchange(true)) return;
  // Counted before the thread starts, because ConsoleStop waits for this count to reach 0 and
  // can't join detached threads.
  g.running.fetch_add(1);
  static void (*const kBodies[])() = {JobsThread, WritersThread, LogThread, LastErrorThread};
  try {
    std::thread([kind] {
      for (;;) {
        // Lowered before the server is read, so a request that arrives during the read is still
        // seen afterwards and leads to another pass.
        g.again[kind] = false;
        kBodies[kind]();
        if (g.again[kind]) continue;
        g.busy[kind] = false;
        // A request between the look above and the line before found the
        // worker still busy; it is served here unless a new worker took it.
        if (!g.again[kind] || g.busy[kind].exchange(true)) break;
      }
      g.running.fetch_sub(1);
    }).detach();
  } catch (...) {
    // Starting a thread can throw when the system has none to give. Both marks are taken back, or
    // the kind would look busy for good and ConsoleStop would wait without end.
    g.busy[kind] = false;
    g.running.fetch_sub(1);
  }
}

void CALLBACK TimerProc(HWND, UINT, UINT_PTR id, DWORD) {
  for (int kind = 0; kind < 4; ++kind) {
    if (g.timers[kind] != id) continue;
    // Requests start a timer with a short first delay, often 50 ms. After its first tick it is
    // replaced by one with the kind's regular period, so the short delay happens once.
    KillTimer(nullptr, id);
    g.timers[kind] = SetTimer(nullptr, 0, kPeriods[kind], TimerProc);
    StartWorker(kind);
    return;
  }
}

// Workers use this to reach the window's thread. The message only queues, so it may be posted
// while a lock is held, and without a window it is dropped.
void Post(UINT code, LPARAM lp = 0) {
  if (g.window) PostMessageA(g.window, WM_USER, code, lp);
}

void JobsThread() {
  // With the window hidden and the refreshes running, five calls in a row return here and the
  // sixth reads the server. Before the refreshes have started no call is skipped, so signing in
  // isn't delayed.
  if (!g.windowShown && g.refreshStarted) {
    if (++g.jobsSkip < 6) return;
  }
  std::lock_guard<std::mutex> section(g.sections[kJobs]);
  g.jobsSkip = 0;
  if (!g.lib.EnumJobs) return;
  Session s = CurrentSession();
  std::vector<uint8_t> buffer(1200000);
  int needed = 0, count = 0;
  int r = g.lib.EnumJobs(g.channels[1], s.host.c_str(), s.port, s.user.c_str(), s.password.c_str(), buffer.data(),
                         static_cast<int>(buffer.size()), &needed, &count);
  // A failed listing counts as a lost session. The 1 tells the window's thread to put the login
  // link back into its clickable state too.
  if (r != 0) {
    Post(kSignOut, 1);
    return;
  }
  // Once signed in, the stored class is reused; the server is asked for it just for the listing
  // that is about to sign in. Without GetUsermode the class is 0.
  int mode = g.signedIn
                 ? g.userClass.load()
                 : (g.lib.GetUsermode
                        ? g.lib.GetUsermode(g.channels[1], s.host.c_str(), s.port, s.user.c_str(), s.password.c_str())
                        : 0);
  std::string name, version;
  bool haveServer = false;
  // The server describes itself once per session: the version stored below is no longer empty at
  // the next listing. If the call fails, the next listing tries again.
  if (s.version.empty() && g.lib.GetServer) {
    std::vector<uint8_t> info(kServerInfoRecord);
    if (g.lib.GetServer(g.channels[0], s.host.c_str(), s.port, info.data(), static_cast<int>(info.size())) == 0) {
      haveServer = true;
      name = Field(info.data(), 1139, 51);
      version = Field(info.data(), 1133, 6);
    }
  }
  {
    // The lock covers the copy alone, after the server calls have ended, so the window's thread
    // doesn't wait on the network. The copy takes count records but no more bytes than the buffer
    // holds.
    std::lock_guard<std::mutex> lock(g.dataLock);
    g.jobRecords.assign(buffer.begin(),
                        buffer.begin() + static_cast<long>(
                                             std::min<size_t>(buffer.size(), static_cast<size_t>(count) * kJobRecord)));
    g.jobCount = count;
  }
  if (haveServer) {
    std::lock_guard<std::mutex> lock(g.sessionLock);
    g.session.serverName = name.empty() ? S(260) : name;
    g.session.version = version;
  }
  // Posted messages keep their order, so the window is signed in before its rows are filled.
  Post(kSignIn, mode);
  Post(kFillJobs);
}

void WritersThread() {
  // Until the sign-in handler has started the refreshes, five calls in a row return here and the
  // sixth goes on to the server.
  if (!g.refreshStarted) {
    if (++g.writersSkip < 6) return;
  }
  std::lock_guard<std::mutex> section(g.sections[kWriters]);
  g.writersSkip = 0;
  if (!g.lib.EnumWriters) return;
  Session s = CurrentSession();
  std::vector<uint8_t> buffer(6272);
  int needed = 0, count = 0;
  int r = g.lib.EnumWriters(g.channels[2], s.host.c_str(), s.port, s.user.c_str(), s.password.c_str(), buffer.data(),
                            static_cast<int>(buffer.size()), &needed, &count);
  // The 0 leaves the login link as it is, unlike a failed jobs listing.
  if (r != 0) {
    Post(kSignOut, 0);
    return;
  }
  if (!g.signedIn && g.lib.GetUsermode)
    Post(kSignIn, g.lib.GetUsermode(g.channels[2], s.host.c_str(), s.port, s.user.c_str(), s.password.c_str()));
  // Held to the end of the function, because the comparison below reads the writer and the job
  // records together and neither may be replaced meanwhile.
  std::lock_guard<std::mutex> lock(g.dataLock);
  g.writerRecords.assign(buffer.begin(),
                         buffer.begin() + static_cast<long>(std::min<size_t>(buffer.size(), static_cast<size_t>(count) *
                                                                                                kWriterRecord)));
  g.writerCount = count;
  Post(kFillWriters);
  // A writer and the jobs that disagree ask for a jobs listing now.
  bool mismatch = false;
  // Offset 8 of a writer record holds the job it works on, 0 for none. With one writer on job 7,
  // job 7 in state 1 and job 8 in state 0 all agree. When the writer moves on to 8, this loop
  // finds job 8 still in state 0 and calls for a new listing.
  for (int w = 0; w < count && !mismatch; ++w) {
    int job = I32(g.writerRecords.data() + w * kWriterRecord, 8);
    if (job == 0) continue;
    bool found = false;
    for (int j = 0; j < g.jobCount; ++j) {
      JobView v = ReadJob(g.jobRecords.data() + j * kJobRecord);
      if (v.number == job) {
        found = true;
        if (v.state == 0) mismatch = true;
      }
    }
    if (!found) mismatch = true;
  }
  // The opposite direction: a job whose state isn't 0 but which no writer carries, for example one
  // that a writer has just finished.
  for (int j = 0; j < g.jobCount && !mismatch; ++j) {
    JobView v = ReadJob(g.jobRecords.data() + j * kJobRecord);
    if (v.state == 0) continue;
    bool carried = false;
    for (int w = 0; w < count; ++w)
      if (I32(g.writerRecords.data() + w * kWriterRecord, 8) == v.number) carried = true;
    if (!carried) mismatch = true;
  }
  if (mismatch) Post(kRefreshJobsNow);
}

void LogThread() {
  std::lock_guard<std::mutex> section(g.sections[kLog]);
  if (!g.lib.EnumLogs) return;
  Session s = CurrentSession();
  std::vector<uint8_t> buffer(24400);
  int needed = 0, count = 0;
  // A failed log listing keeps the rows already shown and doesn't sign the console out; that is
  // left to the jobs and writers listings.
  if (g.lib.EnumLogs(g.channels[3], s.host.c_str(), s.port, s.user.c_str(), s.password.c_str(), buffer.data(),
                     static_cast<int>(buffer.size()), &needed, &count) != 0)
    return;
  std::lock_guard<std::mutex> lock(g.dataLock);
  g.logRecords.assign(buffer.begin(),
                      buffer.begin() +
                          static_cast<long>(std::min<size_t>(buffer.size(), static_cast<size_t>(count) * kLogRecord)));
  g.logCount = count;
  Post(kFillLog);
}

void LastErrorThread() {
  std::lock_guard<std::mutex> section(g.sections[kLastErr]);
  if (!g.lib.GetLastError) return;
  Session s = CurrentSession();
  // The result is packed into one number, so it travels in the message itself and needs no shared
  // storage. ShowLastError decodes it.
  int r = g.lib.GetLastError(g.channels[4], s.host.c_str(), s.port, s.user.c_str(), s.password.c_str());
  Post(kLastError, r);
}

// ---- filling the lists (window's thread) ----------------------------------

void FillJobsList() {
  std::vector<uint8_t> records;
  int count = 0;
  {
    std::lock_guard<std::mutex> lock(g.dataLock);
    records = g.jobRecords;
    count = g.jobCount;
  }
  std::vector<JobView> jobs;
  for (int i = 0; i < count; ++i) jobs.push_back(ReadJob(records.data() + i * kJobRecord));
  // Rows of jobs that are gone go first.
  for (int row = ListCount(g.jobs) - 1; row >= 0; --row) {
    // The loop runs from the bottom up, so deleting a row doesn't shift the ones still to be
    // checked.
    int number = JobNumberOfRow(ListText(g.jobs, row, 0), nullptr);
    bool known = std::any_of(jobs.begin(), jobs.end(), [&](const JobView& j) { return j.number == number; });
    if (!known) SendMessageA(g.jobs, LVM_DELETEITEM, static_cast<WPARAM>(row), 0);
  }
  Separators sep = LocaleSeparators();
  for (const JobView& j : jobs) {
    int row = -1;
    for (int r = 0; r < ListCount(g.jobs) && row < 0; ++r)
      if (JobNumberOfRow(ListText(g.jobs, r, 0), nullptr) == j.number) row = r;
    std::vector<std::string> texts = JobRowTexts(
        j, [](int id) { return S(id); }, sep);
    // A new job goes to the end of the list, even when the list is sorted; a known one is
    // rewritten where it stands.
    if (row < 0) row = InsertListRow(g.jobs, ListCount(g.jobs), texts[0], JobIcon(j));
    else {
      SetListText(g.jobs, row, 0, texts[0]);
      SetListImage(g.jobs, row, JobIcon(j));
    }
    // Column 0 was set above. JobRowTexts has to supply 13 texts, one for each column made in
    // CreateConsoleWindow.
    for (int c = 1; c < 13; ++c) SetListText(g.jobs, row, c, texts[static_cast<size_t>(c)]);
  }
  char buf[128];
  // String 310 is used as a format and must take exactly one int, the number of rows.
  std::snprintf(buf, sizeof buf, S(310).c_str(), ListCount(g.jobs));
  g.jobsText = buf;
  SendMessageA(g.status, SB_SETTEXTA, 4, reinterpret_cast<LPARAM>(g.jobsText.c_str()));
}

void FillWritersList() {
  std::vector<uint8_t> records;
  int count = 0;
  {
    std::lock_guard<std::mutex> lock(g.dataLock);
    records = g.writerRecords;
    count = g.writerCount;
  }
  // Row i is the server's writer i: writers of one model share a name, so
  // the name cannot tell them apart, and the row number is what the enable
  // and disable commands send.
  for (int r = ListCount(g.writers) - 1; r >= count; --r)
    SendMessageA(g.writers, LVM_DELETEITEM, static_cast<WPARAM>(r), 0);
  for (int i = 0; i < count; ++i) {
    WriterView w = ReadWriter(records.data() + i * kWriterRecord);
    // The number given to a new row is a placeholder: the loop below writes all seven columns,
    // column 0 included.
    int row = i < ListCount(g.writers) ? i
                                       : InsertListRow(g.writers, ListCount(g.writers), " " + std::to_string(i + 1), 0);
    // The indexes refer to the writers' image list: 0 for an enabled writer, 1 for a disabled one.
    SetListImage(g.writers, row, w.enabled ? 0 : 1);
    std::vector<std::string> texts = WriterRowTexts(w, [](int id) { return S(id); });
    for (int c = 0; c < 7; ++c) SetListText(g.writers, row, c, texts[static_cast<size_t>(c)]);
  }
}

void FillLogList() {
  std::vector<uint8_t> records;
  int count = 0;
  {
    std::lock_guard<std::mutex> lock(g.dataLock);
    records = g.logRecords;
    count = g.logCount;
  }
  // The log is rebuilt from nothing, so a selection in it is lost at each refresh.
  SendMessageA(g.log, LVM_DELETEALLITEMS, 0, 0);
  for (int i = 0; i < count; ++i) {
    const uint8_t* r = records.data() + i * kLogRecord;
    // Read as unsigned, so the stored 32 bits don't turn negative in 2038: 0x80000000 becomes
    // 2147483648 seconds.
    time_t t = static_cast<uint32_t>(I32(r, 0));
    tm local{};
    localtime_r(&t, &local);
    char date[96];
    std::strftime(date, sizeof date, "%x %X", &local);
    int type = I32(r, 4);
    // The log has three images: types 0 and 1 use their own and any other type uses the third.
    int row = InsertListRow(g.log, i, date, type == 0 ? 0 : type == 1 ? 1 : 2);
    // The three fields lie side by side in the record: 58 to 73, 74 to 89, and 90 to 240.
    SetListText(g.log, row, 1, Field(r, 90, 151));
    SetListText(g.log, row, 2, Field(r, 58, 16));
    SetListText(g.log, row, 3, Field(r, 74, 16));
  }
}

void SignOut() {
  g.signedIn = false;
  g.statusText.clear();
  g.jobsText.clear();
  g.resumeActive = false;
  SendMessageA(g.status, SB_SETTEXTA, 2 | SBT_NOBORDERS, reinterpret_cast<LPARAM>(""));
  SendMessageA(g.status, SB_SETTEXTA, 3 | SBT_OWNERDRAW, 0);
  SendMessageA(g.status, SB_SETTEXTA, 4, reinterpret_cast<LPARAM>(""));
  // No status code is remembered, so after the next sign-in ShowLastError shows the status even if
  // it is the same as before.
  g.lastStatus = -1;
  DragAcceptFiles(g.window, FALSE);
  for (HWND list : {g.jobs, g.writers, g.log}) SendMessageA(list, LVM_DELETEALLITEMS, 0, 0);
  {
    std::lock_guard<std::mutex> lock(g.dataLock);
    g.jobCount = g.writerCount = g.logCount = 0;
    g.jobRecords.clear();
    g.writerRecords.clear();
  }
  // Lowering this lets the next kSignIn start the refreshes again. The message that follows stops
  // the writers, log and last-error timers but not the jobs timer, so listings go on and sign the
  // console in once the server answers.
  g.refreshStarted = false;
  Post(kRefreshStop);
  UpdateConnectionIndicator(false);
}

void ShowLastError(int32_t r) {
  WriterStatus st = DecodeLastError(r);
  // Code 0 and a code already shown leave the bar alone, so the text isn't redrawn at each check.
  if (st.code != 0 && st.code != g.lastStatus) {
    g.lastStatus = st.code;
    g.resumeActive = false;
    int id = WriterStatusString(st.code);
    g.statusText = id ? S(id) : std::string();
    int width = TextWidthOf(g.statusText);
    // With these codes a user of class 3 is offered the resume link. Its clickable range starts at
    // width + 10, the left edge that SetPartEdges gives part 3 for the same width.
    if ((st.code == 3 || st.code == 4 || st.code == 6) && g.signedIn && g.userClass == 3) {
      g.resumeActive = true;
      g.resumeLeft = width + 10;
      g.resumeRight = width + 10 + g.resumeWidth;
    }
    SetPartEdges(width);
  }
  // Warnings in the tray balloon.
  int32_t e = st.error;
  // Changes the existing tray icon, found by window and id 110. The text is passed as an argument
  // to "%s", so percent signs in it stay plain text, and it is cut to the size of the field.
  auto balloon = [](const std::string& text) {
    NOTIFYICONDATAA d{};
    d.cbSize = sizeof d;
    d.hWnd = g.window;
    d.uID = 110;
    d.uFlags = NIF_INFO;
    std::snprintf(d.szInfo, sizeof d.szInfo, "%s", text.c_str());
    std::snprintf(d.szInfoTitle, sizeof d.szInfoTitle, "%s", S(125).c_str());
    d.dwInfoFlags = NIIF_WARNING;
    Shell_NotifyIconA(NIM_MODIFY, &d);
  };
  // This error carries a writer number in bits 16 to 23; setting those bits makes it equal to -33
  // whatever the number. For example, 0xFF02FFDF becomes 0xFFFFFFDF, which is -33, and the shift
  // below yields writer 2.
  const bool blankDisc = (static_cast<uint32_t>(e) | 0x00FF0000u) == static_cast<uint32_t>(-33);
  if (blankDisc) {
    int writer = static_cast<int>((static_cast<uint32_t>(e) >> 16) & 0xFF);
    std::string name;
    {
      // The number counts from 1 while the records count from 0, so writer 2 is record 1. A number
      // outside the known writers leaves the name empty and no balloon is shown.
      std::lock_guard<std::mutex> lock(g.dataLock);
      if (writer >= 1 && writer <= g.writerCount)
        name = ReadWriter(g.writerRecords.data() + (writer - 1) * kWriterRecord).name;
    }
    if (!name.empty()) {
      char buf[512];
      std::snprintf(buf, sizeof buf, S(248).c_str(), name.c_str());
      balloon(buf);
    }
  } else if (e == -34 && g.lastError != -34) {
    balloon(S(283));
  } else if (st.code == 6) {
    balloon(S(104));
  } else if (e == 0 && (static_cast<uint32_t>(g.lastError) | 0x00FF0000u) == static_cast<uint32_t>(-33)) {
    // An empty text takes down the balloon of the earlier writer error once the error is gone.
    balloon("");
  }
  // Stored last, since the branches above compare the new error with the previous one.
  g.lastError = e;
}

// The lists occupy the same rectangle, so one is shown and the others hidden. g.view also tells
// the menus and the refresh command which list the user is looking at; StatusTick sets it to null
// when signed out.
void ShowView(HWND list) {
  for (HWND l : {g.jobs, g.writers, g.log}) ShowWindow(l, l == list ? SW_SHOWNA : SW_HIDE);
  g.view = list;
  HMENU menu = GetMenu(g.window);
  CheckMenuItem(menu, 32773, list == g.jobs ? MF_CHECKED : MF_UNCHECKED);
  CheckMenuItem(menu, 32774, list == g.writers ? MF_CHECKED : MF_UNCHECKED);
  CheckMenuItem(menu, 32786, list == g.log ? MF_CHECKED : MF_UNCHECKED);
}

// Runs each half second on the window's thread and brings the window in line with the local
// server's state and the signed-in flag. State 4 is the one in which the menu offers to stop the
// local server; in 1 and 7 it offers to start it.
void StatusTick() {
  if (g.exiting) return;
  int state = LocalServerState(g.serverProgram);
  int bitmap = state == 4 ? 269 : (state == 1 || state == 7) ? 271 : 267;
  int tip = state == 4 ? 257 : (state == 1 || state == 7) ? 256 : 258;
  if (state != g.lastLocalState) {
    g.lastLocalState = state;
    g.localBitmap = bitmap;
    g.localTip = S(tip);
    SendMessageA(g.status, SB_SETTEXTA, 1 | SBT_OWNERDRAW, 1);
    SendMessageA(g.status, SB_SETTIPTEXTA, 1, reinterpret_cast<LPARAM>(g.localTip.c_str()));
    // A change to one of these states asks for a jobs listing soon, and a successful listing signs
    // the console in.
    if (state == 1 || state == 4 || state == 7) StartTimer(kJobs, 50);
  }
  if (g.signedIn) {
    ShowWindow(g.loginArea, SW_HIDE);
    if (!g.view) {
      ShowView(g.jobs);
      Repaint(g.jobs);
    }
    int transferring = g.lib.GetJobsInTransferring ? g.lib.GetJobsInTransferring() : 0;
    // Another console process started with the kill switch reads this value and leaves the running
    // console open while it isn't 0.
    if (g.shared) g.shared[2] = transferring;
    if (transferring != g.lastTransferring) {
      g.lastTransferring = transferring;
      Post(kRefreshJobsNow);
    }
    UpdateConnectionIndicator(true);
  } else {
    ShowWindow(g.loginArea, SW_SHOW);
    if (g.view) {
      Repaint(g.loginArea);
      ShowWindow(g.view, SW_HIDE);
      g.view = nullptr;
    }
    UpdateConnectionIndicator(false);
    bool cleared = false;
    {
      // With the version empty, the header drops the old server's values and the next jobs listing
      // asks the server to describe itself again. The repaint waits until the lock is released.
      std::lock_guard<std::mutex> lock(g.sessionLock);
      if (!g.session.version.empty()) {
        g.session.version.clear();
        cleared = true;
      }
    }
    if (cleared) Repaint(g.window);
  }
  bool deletedIncoming = false;
  {
    std::lock_guard<std::mutex> lock(g.dataLock);
    for (int j = 0; j < g.jobCount; ++j) {
      JobView v = ReadJob(g.jobRecords.data() + j * kJobRecord);
      if (v.discType == 5 && v.state == 2) deletedIncoming = true;
    }
  }
  // While such a job is listed, every third tick, about 1.5 seconds, asks for a new listing
  // instead of waiting for the one-minute period.
  if (deletedIncoming && ++g.deleteTicks % 3 == 0) Post(kRefreshJobsNow);
}

void CALLBACK StatusTimerProc(HWND, UINT, UINT_PTR, DWORD) { StatusTick(); }

}  // namespace

void RestartStatusTimer() {
  if (g.statusTimer) KillTimer(nullptr, g.statusTimer);
  // One tick runs at once, so the window reflects a new session without waiting half a second.
  StatusTick();
  g.statusTimer = SetTimer(nullptr, 0, 500, StatusTimerProc);
}

void StartJobsRefreshNow() { StartTimer(kJobs, 50); }

void BeginSignedInSession(const Session& session, int userClass) {
  {
    std::lock_guard<std::mutex> lock(g.sessionLock);
    g.session = session;
  }
  // Set before the timer restarts, because the immediate tick reads it to hide the login area and
  // show the jobs list. The later kSignIn then keeps the user class given here and just starts the
  // refreshes if needed.
  g.signedIn = true;
  g.userClass = userClass;
  DragAcceptFiles(g.window, TRUE);
  RestartStatusTimer();
  Repaint(g.window);
}

void ResetForLogin() {
  KillKindTimer(kJobs);
  KillKindTimer(kWriters);
  KillKindTimer(kLog);
  for (HWND list : {g.jobs, g.writers, g.log}) SendMessageA(list, LVM_DELETEALLITEMS, 0, 0);
  // The next successful jobs listing posts kSignIn, which starts the other refreshes again because
  // this is false.
  g.refreshStarted = false;
  SetLinkText("");
  StartTimer(kJobs, 50);
  PostMessageA(g.window, WM_COMMAND, 32776, 0);
}

// ---- commands ---------------------------------------------------------------

namespace {

void EnableMenus(HMENU menu) {
  if (!menu) return;
  // The default path is worked out at first use; a path already set is kept.
  if (g.logPath.empty()) g.logPath = g.folder + "/qelns.log";
  struct stat st {};
  EnableMenuItem(menu, 32802, stat(g.logPath.c_str(), &st) == 0 ? MF_ENABLED : MF_GRAYED);
  EnableMenuItem(menu, 32781, g.signedIn && g.userClass == 3 ? MF_ENABLED : MF_GRAYED);
  int state = LocalServerState(g.serverProgram);
  bool program = stat(g.serverProgram.c_str(), &st) == 0;
  EnableMenuItem(menu, 32788, (state == 1 || state == 7) && program ? MF_ENABLED : MF_GRAYED);
  EnableMenuItem(menu, 32787, state == 4 ? MF_ENABLED : MF_GRAYED);
  EnableMenuItem(menu, 32804, g.signedIn ? MF_ENABLED : MF_GRAYED);
  // The commands that act on a selection are greyed first, and the conditions below enable those
  // that fit, so nothing from an earlier selection stays enabled.
  for (UINT id : {32778u, 32779u, 32780u, 32782u, 32783u}) EnableMenuItem(menu, id, MF_GRAYED);
  if (g.signedIn && g.view == g.jobs && SelectedRow(g.jobs) >= 0) {
    EnableMenuItem(menu, 32778, MF_ENABLED);
    // JobIndexOfRow takes dataLock itself and the mutex isn't recursive, so it has to be called
    // before the lock below; the other order would hang the window's thread.
    int index = JobIndexOfRow(SelectedRow(g.jobs));
    if (g.userClass >= 2 && index >= 0) {
      std::lock_guard<std::mutex> lock(g.dataLock);
      int priority = ReadJob(g.jobRecords.data() + index * kJobRecord).priority;
      // One of the two priority commands is offered: a job with priority 1 gets 32779, which sends
      // 0, and any other gets 32780, which sends 1.
      EnableMenuItem(menu, priority == 1 ? 32779 : 32780, MF_ENABLED);
    }
  }
  if (g.signedIn && g.view == g.writers && SelectedRow(g.writers) >= 0 && g.userClass == 3) {
    // A writer's row number is also its record index, so it needs no lookup by name.
    int row = SelectedRow(g.writers);
    bool enabled = false;
    {
      std::lock_guard<std::mutex> lock(g.dataLock);
      if (row < g.writerCount) enabled = ReadWriter(g.writerRecords.data() + row * kWriterRecord).enabled;
    }
    EnableMenuItem(menu, enabled ? 32783 : 32782, MF_ENABLED);
  }
}

// A change the server (or the library) refused is said, not dropped.
void ShowRefusedChange(int result) {
  std::string text = S(126);
  // Result -6 has a text of its own; other results are put as a number into string 338, which must
  // take one int.
  if (result != -6) {
    char refused[256];
    std::snprintf(refused, sizeof refused, S(338).c_str(), result);
    text = refused;
  }
  MessageBoxText(g.window, text, 125, MB_OK | MB_ICONEXCLAMATION);
}

void JobCommand(UINT id) {
  if (g.view != g.jobs) return;
  int row = SelectedRow(g.jobs);
  if (row < 0) return;
  // The row's text is read before the question appears. A message box keeps messages running, so a
  // refresh may move or delete rows while it is open.
  std::string first = ListText(g.jobs, row, 0);
  Session s = CurrentSession();
  // Stays 1 when the library lacks the call, and then neither a refresh nor a message follows. 0
  // means accepted; any other result is reported.
  int r = 1;  // nothing asked yet
  if (id == 32778 || id == 32801) {
    bool inTransfer = false;
    int number = JobNumberOfRow(first, &inTransfer);
    if (MessageBoxText(g.window, S(275), 272, MB_OKCANCEL | MB_ICONQUESTION) != IDOK) return;
    if (g.lib.DeleteJob)
      r = g.lib.DeleteJob(g.channels[0], s.host.c_str(), s.port, s.user.c_str(), s.password.c_str(), number, 1,
                          inTransfer ? 1 : 0);
  } else {
    int number = std::atoi(first.c_str());
    if (g.lib.PriorityJob)
      r = g.lib.PriorityJob(g.channels[0], s.host.c_str(), s.port, s.user.c_str(), s.password.c_str(), number,
                            id == 32779 ? 0 : 1);
  }
  if (r == 0) PostMessageA(g.window, WM_COMMAND, 32776, reinterpret_cast<LPARAM>(g.jobs));
  else if (r != 1) ShowRefusedChange(r);
}

void WriterCommand(UINT id) {
  int row = SelectedRow(g.writers);
  if (row < 0 || !g.lib.EnableWriter) return;
  Session s = CurrentSession();
  // The row number itself is sent as the writer's number, which is why FillWritersList keeps rows
  // in the server's order.
  int r = g.lib.EnableWriter(g.channels[0], s.host.c_str(), s.port, s.user.c_str(), s.password.c_str(), row,
                             id == 32782 ? 1 : 0);
  // The changed state isn't written to the list here; the refresh brings back what the server now
  // reports.
  if (r == 0) PostMessageA(g.window, WM_COMMAND, 32776, reinterpret_cast<LPARAM>(g.writers));
  else ShowRefusedChange(r);
}

void ShowWindowNow() {
  ShowWindow(g.window, g.pos.maximized() ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL);
  g.windowShown = true;
}

void HideWindowNow() {
  ShowWindow(g.window, SW_HIDE);
  // While this is false JobsThread thins out its listings; showing or painting the window sets it
  // again.
  g.windowShown = false;
}

// Writes the widths into the same words from which CreateConsoleWindow takes them. The lists must
// still exist, so Exit calls this before it destroys the window.
void SaveColumnWidths() {
  for (int c = 0; c < 13; ++c)
    g.pos.words[kJobColumnsWord + c] = static_cast<int16_t>(SendMessageA(g.jobs, LVM_GETCOLUMNWIDTH, c, 0));
  for (int c = 0; c < 7; ++c)
    g.pos.words[kWriterColumnsWord + c] = static_cast<int16_t>(SendMessageA(g.writers, LVM_GETCOLUMNWIDTH, c, 0));
  for (int c = 0; c < 4; ++c)
    g.pos.words[kLogColumnsWord + c] = static_cast<int16_t>(SendMessageA(g.log, LVM_GETCOLUMNWIDTH, c, 0));
}

void RemoveTrayIcon() {
  NOTIFYICONDATAA d{};
  d.cbSize = sizeof d;
  d.hWnd = g.window;
  d.uID = 110;
  // The icon is identified by window and id. Exit and WM_DESTROY both come here; the second call
  // finds no icon and has no effect.
  Shell_NotifyIconA(NIM_DELETE, &d);
}

void AddTrayIcon() {
  NOTIFYICONDATAA d{};
  d.cbSize = sizeof d;
  d.hWnd = g.window;
  d.uID = 110;
  d.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  // Mouse events on the icon arrive as this message, with the icon's id 110 in wParam and the
  // mouse message in lParam.
  d.uCallbackMessage = kTrayMessage;
  d.hIcon = qelui::LoadIconResource(112);
  std::snprintf(d.szTip, sizeof d.szTip, "%s", S(103).c_str());
  Shell_NotifyIconA(NIM_ADD, &d);
}

// Asks first when jobs are in transfer, and a refusal leaves everything as it was. After that the
// order matters: widths and position are saved while the windows exist, and destroying the window
// then posts the quit message.
void Exit() {
  if (g.lastTransferring > 0 && MessageBoxText(g.window, S(314), 125, MB_OKCANCEL | MB_ICONQUESTION) != IDOK) return;
  g.exiting = true;
  SaveColumnWidths();
  SaveWindowPos(g.pos);
  RemoveTrayIcon();
  DestroyWindow(g.window);
}

void OpenHelp() {
  struct stat st {};
  if (stat(g.helpPath.c_str(), &st) != 0) {
    char buf[1024];
    std::snprintf(buf, sizeof buf, S(330).c_str(), g.helpPath.c_str());
    MessageBoxText(g.window, buf, 331, MB_OK | MB_ICONEXCLAMATION);
    return;
  }
  ShellExecute(g.window, "open", g.helpPath.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

// Takes one file at a time and goes by its extension. The handler is installed for the window's
// whole life, so it checks the sign-in itself.
void DropFiles(const std::vector<std::string>& paths) {
  if (!g.signedIn) return;
  if (paths.size() != 1) {
    MessageBoxText(g.window, S(311), 125, MB_OK | MB_ICONEXCLAMATION);
    return;
  }
  if (!IsImageExtension(paths[0])) {
    MessageBoxText(g.window, S(309), 125, MB_OK | MB_ICONEXCLAMATION);
    return;
  }
  OpenSendDialog(paths[0]);
}

// Places the bar at the bottom and gives the lists and the login area what is left. With a client
// height of 600 and a bar of 22, the bar sits at 578 and the lists get 600 - 55 - 22 = 523.
void Layout() {
  RECT client;
  ClientRect(g.window, &client);
  RECT bar;
  WindowRect(g.status, &bar);
  int barHeight = std::max(20, static_cast<int>(bar.bottom - bar.top));
  Move(g.status, 0, client.bottom - barHeight, client.right, barHeight);
  int h = std::max(0, static_cast<int>(client.bottom) - kHeaderHeight - barHeight);
  for (HWND w : {g.jobs, g.writers, g.log, g.loginArea}) Move(w, 0, kHeaderHeight, client.right, h);
  // The login area may have a new size, and setting the same text again centres the link in it.
  SetLinkText(g.linkText);
}

void RememberPosition() {
  // The size of a maximized window isn't stored, so the last normal rectangle is still there to go
  // back to.
  if (g.pos.maximized() || !g.window) return;
  RECT r;
  WindowRect(g.window, &r);
  int16_t top = static_cast<int16_t>(r.top), left = static_cast<int16_t>(r.left);
  int16_t width = static_cast<int16_t>(r.right - r.left), height = static_cast<int16_t>(r.bottom - r.top);
  if (width <= 0) return;
  // Moving and sizing send many messages; an unchanged rectangle isn't written again.
  if (g.pos.words[1] == top && g.pos.words[2] == left && g.pos.words[3] == width && g.pos.words[4] == height) return;
  g.pos.words[1] = top;
  g.pos.words[2] = left;
  g.pos.words[3] = width;
  g.pos.words[4] = height;
  SaveWindowPos(g.pos);
}

// Handles commands from the menus, the accelerators and the tray as well as those the console
// posts to itself. The sign-in is tested here because a posted command can arrive after a
// sign-out.
LRESULT OnCommand(UINT id, LPARAM lp) {
  switch (id) {
    case 104: AboutDialog(); break;
    case 32770: OpenHelp(); break;
    case 32771: ServerListDialog(); break;
    case 32772: HideWindowNow(); break;
    case 32773:
      if (g.signedIn) ShowView(g.jobs);
      break;
    case 32774:
      if (g.signedIn) ShowView(g.writers);
      break;
    case 32786:
      if (g.signedIn) ShowView(g.log);
      break;
    case 32775: ShowWindowNow(); break;
    case 32776:
      if (!g.signedIn) break;
      // Posted requests name a list in lParam. A menu command carries 0, and then the list in view
      // is refreshed. The short delay merges requests that come close together.
      if (lp) {
        HWND list = reinterpret_cast<HWND>(lp);
        StartTimer(list == g.writers ? kWriters : list == g.log ? kLog : kJobs, 50);
      } else {
        StartTimer(g.view == g.writers ? kWriters : g.view == g.log ? kLog : kJobs, 50);
      }
      break;
    case 32777:
      // Flipped and then read back through topmost(), so the check mark, the window's place and
      // the saved setting follow the same value.
      g.pos.words[5] = g.pos.topmost() ? 0 : 1;
      CheckMenuItem(GetMenu(g.window), 32777, g.pos.topmost() ? MF_CHECKED : MF_UNCHECKED);
      SetWindowPos(g.window, g.pos.topmost() ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
      SaveWindowPos(g.pos);
      break;
    case 32778:
    case 32801:
    case 32779:
    case 32780:
      if (g.signedIn) JobCommand(id);
      break;
    case 32782:
    case 32783:
      if (g.signedIn) WriterCommand(id);
      break;
    case 32803: WriterPropertiesDialog(SelectedRow(g.writers)); break;
    case 32781: ConfigureServer(); break;
    case 32788: StartServerDialog(); break;
    case 32787: StopServerDialog(); break;
    case 32802: ShellExecute(g.window, "open", g.logPath.c_str(), nullptr, nullptr, SW_SHOWNORMAL); break;
    case 32804: {
      if (!g.signedIn) break;
      std::string path = ChooseImageFile();
      if (!path.empty()) OpenSendDialog(path);
      break;
    }
    case 32805:
    case 106: Exit(); break;
    default: break;
  }
  return 0;
}

// The last sorted column and direction: one pair for the jobs list, one for
// the others.
struct SortOrder {
  int column = -1;
  bool descending = false;
};
SortOrder g_jobsOrder, g_otherOrder;
HWND g_sorting = nullptr;

// LVM_SORTITEMSEX passes current row numbers, not the rows' stored values, so the texts can be
// read straight from the list. The column takes up the one free argument, so the list comes
// through g_sorting, which is set only while SortList runs.
int CALLBACK CompareRows(LPARAM row1, LPARAM row2, LPARAM column) {
  bool jobs = g_sorting == g.jobs;
  const SortOrder& order = jobs ? g_jobsOrder : g_otherOrder;
  int c = static_cast<int>(column);
  return CompareRowTexts(ListText(g_sorting, static_cast<int>(row1), c), ListText(g_sorting, static_cast<int>(row2), c),
                         c, jobs, order.descending);
}

// Sorts the list by the column: ascending for a column other than the last
// sorted one, else in the stored direction.
void SortList(HWND list, int column) {
  SortOrder& order = list == g.jobs ? g_jobsOrder : g_otherOrder;
  if (column != order.column) order.descending = false;
  g_sorting = list;
  SendMessageA(list, LVM_SORTITEMSEX, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&CompareRows));
  g_sorting = nullptr;
}

LRESULT OnNotify(NMHDR* hdr) {
  if (!hdr) return 0;
  if (hdr->hwndFrom == g.jobs && hdr->code == static_cast<UINT>(LVN_COLUMNCLICK)) {
    int column = reinterpret_cast<NMLISTVIEW*>(hdr)->iSubItem;
    SortList(g.jobs, column);
    FillJobsList();
    // Stored after the sort, because SortList compares the clicked column with the previous one. A
    // first click on column 3 sorts ascending and leaves descending true; a second click on it
    // sorts descending and flips it back.
    g_jobsOrder.column = column;
    g_jobsOrder.descending = !g_jobsOrder.descending;
    return 0;
  }
  if (hdr->hwndFrom == g.jobs && hdr->code == static_cast<UINT>(NM_RCLICK) && g.signedIn && SelectedRow(g.jobs) >= 0) {
    HMENU popup = GetSubMenu(g.popups, 1);
    EnableMenuItem(popup, 32779, MF_GRAYED);
    EnableMenuItem(popup, 32780, MF_GRAYED);
    int index = JobIndexOfRow(SelectedRow(g.jobs));
    if (g.userClass >= 2 && index >= 0) {
      // The lock ends with this block, before the menu opens. A popup menu runs its own message
      // loop, and workers would otherwise wait for as long as it stays open.
      std::lock_guard<std::mutex> lock(g.dataLock);
      EnableMenuItem(popup, ReadJob(g.jobRecords.data() + index * kJobRecord).priority == 1 ? 32779 : 32780,
                     MF_ENABLED);
    }
    POINT pt = CursorPos();
    TrackPopupMenu(popup, TPM_RIGHTBUTTON, pt.x, pt.y, 0, g.window, nullptr);
  } else if (hdr->hwndFrom == g.writers && hdr->code == static_cast<UINT>(NM_RCLICK) && g.signedIn &&
             SelectedRow(g.writers) >= 0) {
    HMENU popup = GetSubMenu(g.popups, 2);
    EnableMenuItem(popup, 32782, MF_GRAYED);
    EnableMenuItem(popup, 32783, MF_GRAYED);
    if (g.userClass == 3) {
      int row = SelectedRow(g.writers);
      std::lock_guard<std::mutex> lock(g.dataLock);
      bool enabled = row < g.writerCount && ReadWriter(g.writerRecords.data() + row * kWriterRecord).enabled;
      EnableMenuItem(popup, enabled ? 32783 : 32782, MF_ENABLED);
    }
    POINT pt = CursorPos();
    TrackPopupMenu(popup, TPM_RIGHTBUTTON, pt.x, pt.y, 0, g.window, nullptr);
  } else if (hdr->hwndFrom == g.writers && hdr->code == static_cast<UINT>(NM_DBLCLK)) {
    PostMessageA(g.window, WM_COMMAND, 32803, 0);
  }
  return 0;
}

LRESULT CALLBACK ConsoleWndProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_PAINT: PaintHeader(); return 0;
    // Background erasing is skipped because PaintHeader fills the band itself and child windows
    // cover the area below it; this avoids flicker.
    case WM_ERASEBKGND: return 1;
    case WM_SIZE:
      // Size messages can arrive while the window is being created, before there is a status bar
      // to measure.
      if (g.status) {
        Layout();
        RememberPosition();
      }
      return 0;
    case WM_MOVE: RememberPosition(); return 0;
    // Closing puts the console away in the tray and leaves its refreshes running. The Exit command
    // is what ends it.
    case WM_CLOSE: HideWindowNow(); return 0;
    case WM_SYSCOMMAND:
      // Windows uses the low four bits of the command itself, so they are masked off before
      // comparing.
      if ((wp & 0xFFF0) == SC_MINIMIZE) {
        HideWindowNow();
        return 0;
      }
      if ((wp & 0xFFF0) == SC_MAXIMIZE || (wp & 0xFFF0) == SC_RESTORE) {
        // Set before DefWindowProcA changes the size. The size message that follows then finds the
        // maximized flag up to date, and RememberPosition doesn't store the full-screen rectangle
        // as the normal one.
        g.pos.words[0] = (wp & 0xFFF0) == SC_MAXIMIZE ? 1 : 0;
        SaveWindowPos(g.pos);
      }
      return DefWindowProcA(h, msg, wp, lp);
    case WM_INITMENUPOPUP:
    case WM_MENUSELECT: EnableMenus(GetMenu(h)); return 0;
    case WM_COMMAND: return OnCommand(LOWORD(wp), lp);
    case WM_NOTIFY: return OnNotify(reinterpret_cast<NMHDR*>(lp));
    case WM_DRAWITEM: DrawStatusItem(reinterpret_cast<const DRAWITEMSTRUCT*>(lp)); return TRUE;
    case WM_USER:
      if (wp == 110) {
        if (lp == WM_LBUTTONDOWN) {
          ShowWindowNow();
          SetForegroundWindow(h);
        } else if (lp == WM_RBUTTONUP) {
          // The window has to be in the foreground, or the menu would stay open when the user
          // clicks elsewhere. The WM_NULL posted after it is the usual companion step that lets
          // the menu close properly.
          SetForegroundWindow(h);
          POINT pt = CursorPos();
          TrackPopupMenu(GetSubMenu(g.popups, 0), TPM_RIGHTBUTTON, pt.x, pt.y, 0, h, nullptr);
          PostMessageA(h, WM_NULL, 0, 0);
        }
        return 0;
      }
      switch (static_cast<UINT>(wp)) {
        case kRefreshStop:
          for (int k : {kWriters, kLog, kLastErr}) KillKindTimer(k);
          break;
        case kRefreshStart:
          for (int k : {kWriters, kLog, kLastErr}) StartTimer(k, 50);
          break;
        case kRefreshJobsNow: StartTimer(kJobs, 50); break;
        case kSignIn:
          // A session that is already signed in keeps its user class. The refreshes below have
          // their own flag, because after a login through BeginSignedInSession the console is
          // signed in before they have started.
          if (!g.signedIn) {
            g.signedIn = true;
            g.userClass = static_cast<int>(lp);
            DragAcceptFiles(g.window, TRUE);
            UpdateConnectionIndicator(true);
          }
          Repaint(g.window);
          if (!g.refreshStarted) {
            g.refreshStarted = true;
            Post(kRefreshStart);
          }
          break;
        case kSignOut:
          // A non-zero value comes from a failed jobs listing and makes the login link clickable
          // again, even when the console was never signed in.
          if (lp) SetLinkState(false);
          if (g.signedIn) SignOut();
          break;
        case kFillJobs: FillJobsList(); break;
        case kFillWriters: FillWritersList(); break;
        case kFillLog: FillLogList(); break;
        case kLastError: ShowLastError(static_cast<int32_t>(lp)); break;
        case kSendResult: ShowSendResult(static_cast<int>(lp)); break;
        default: break;
      }
      return 0;
    case WM_DESTROY:
      RemoveTrayIcon();
      // Destroyed after the message loop (ConsoleStop): nothing to end.
      if (!g_stopping) PostQuitMessage(0);
      return 0;
    default: return DefWindowProcA(h, msg, wp, lp);
  }
}

LRESULT CALLBACK StatusBarProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if ((msg == WM_MOUSEMOVE || msg == WM_LBUTTONDOWN || msg == WM_LBUTTONUP) && g.resumeActive) {
    // The cast keeps the sign of the coordinate. Mouse messages over the resume text are taken
    // here and not passed on to the bar; pressing the button resumes the server.
    int x = static_cast<short>(LOWORD(lp));
    if (x >= g.resumeLeft && x <= g.resumeRight) {
      if (msg == WM_LBUTTONDOWN) ResumeServer();
      return 0;
    }
  }
  return CallWindowProcA(g.statusProc, h, msg, wp, lp);
}

// A window of the default size (a first start) is widened to show its
// whole menu bar in the program's language, the bar's left margin kept on
// the right too, and moved left by as much when it stands at the default
// place. Every start keeps the window, title bar included, within the
// screen's work area.
void FitWindow(HWND w, int desktopRight) {
  const WindowPos defaults = DefaultWindowPos(desktopRight);
  int left = g.pos.words[2], top = g.pos.words[1], width = g.pos.words[3], height = g.pos.words[4];
  HMENU menu = GetMenu(w);
  const int entries = menu ? GetMenuItemCount(menu) : 0;
  RECT first{}, last{};
  POINT origin{0, 0};
  CWnd::FromHandle(w)->ClientToScreen(&origin);
  if (width == defaults.words[3] && entries > 0 && GetMenuItemRect(w, menu, 0, &first) &&
      GetMenuItemRect(w, menu, static_cast<UINT>(entries - 1), &last)) {
    // Menu rectangles are in screen coordinates, so the client origin is taken off. With the
    // origin at 100, the first entry at 108 and the last ending at 700, 600 + 8 = 608 is needed. A
    // default width of 500 grows to that, and a default left of 300 moves to 192.
    const int need = static_cast<int>(last.right - origin.x + (first.left - origin.x));
    if (need > width) {
      if (left == defaults.words[2]) left = std::max(0, left - (need - width));
      width = need;
    }
  }
  RECT area{};
  if (SystemParametersInfo(SPI_GETWORKAREA, 0, &area, 0)) {
    // The window stands where it is placed and the window manager draws
    // its frame around it: a title bar above and borders, allowed for as
    // much again below and half of it on either side.
    const int caption = GetSystemMetrics(SM_CYCAPTION);
    // The outer max wins when a window can't fit, so the left and top edges stay reachable. With a
    // caption of 24 and a work area 1080 high, the height is at most 1032, and a window of that
    // height gets its top at 24.
    width = std::max(200, std::min<int>(width, area.right - area.left - caption));
    height = std::max(200, std::min<int>(height, area.bottom - area.top - 2 * caption));
    left = std::max<int>(area.left + caption / 2, std::min<int>(left, area.right - width - caption / 2));
    top = std::max<int>(area.top + caption, std::min<int>(top, area.bottom - height - caption));
  }
  // Nothing is moved or saved when the stored rectangle already fits.
  if (left == g.pos.words[2] && top == g.pos.words[1] && width == g.pos.words[3] && height == g.pos.words[4]) return;
  g.pos.words[1] = static_cast<int16_t>(top);
  g.pos.words[2] = static_cast<int16_t>(left);
  g.pos.words[3] = static_cast<int16_t>(width);
  g.pos.words[4] = static_cast<int16_t>(height);
  Move(w, left, top, width, height);
  SaveWindowPos(g.pos);
}

bool CreateConsoleWindow(int desktopRight) {
  g.pos = LoadWindowPos(desktopRight);
  HWND w = CreateWindowExA(WS_EX_ACCEPTFILES, S(116).c_str(), S(103).c_str(), WS_OVERLAPPEDWINDOW | WS_CLIPSIBLINGS,
                           g.pos.words[2], g.pos.words[1], g.pos.words[3], g.pos.words[4], nullptr, nullptr, nullptr,
                           nullptr);
  if (!w) return false;
  // Must be set before the texts are measured, since TextWidthOf uses this window's device context
  // and would otherwise fall back to its estimate.
  g.window = w;
  g.statusTimer = SetTimer(nullptr, 0, 500, StatusTimerProc);
  g.resumeWidth = TextWidthOf(S(106));
  g.pausedWidth = TextWidthOf(S(294));
  g.widestStatus = 0;
  // The part for the resume text ends beyond the widest of these texts, so its right edge stays
  // put when the status changes.
  for (int id : {292, 294, 296, 298, 299}) g.widestStatus = std::max(g.widestStatus, TextWidthOf(S(id)));
  g.status = CreateWindowExA(0, "msctls_statusbar32", "", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0, 300, 22, w,
                             reinterpret_cast<HMENU>(static_cast<intptr_t>(kStatusBar)), nullptr, nullptr);
  g.connectionBitmap = 159;
  g.localBitmap = 267;
  g.connectionTip = S(127);
  g.localTip = S(258);
  SetPartEdges(g.pausedWidth);
  g.resumeLeft = g.pausedWidth + 10;
  g.resumeRight = g.resumeLeft + g.resumeWidth;
  // The call returns the bar's own procedure, to which StatusBarProc passes everything it doesn't
  // handle.
  g.statusProc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrA(g.status, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&StatusBarProc)));
  g.jobs = MakeList(w, kJobsList, false);
  g.writers = MakeList(w, kWritersList, false);
  g.log = MakeList(w, kLogList, true);
  SendMessageA(g.jobs, LVM_SETIMAGELIST, LVSIL_SMALL,
               reinterpret_cast<LPARAM>(MakeImages(20, 16, {195, 205, 2054, 2055})));
  SendMessageA(g.writers, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(MakeImages(20, 16, {214, 208})));
  SendMessageA(g.log, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(MakeImages(20, 16, {251, 253, 255})));
  const int jobFmt[] = {LVCFMT_LEFT,  LVCFMT_CENTER, LVCFMT_CENTER, LVCFMT_CENTER, LVCFMT_CENTER,
                        LVCFMT_RIGHT, LVCFMT_RIGHT,  LVCFMT_RIGHT,  LVCFMT_RIGHT,  LVCFMT_RIGHT,
                        LVCFMT_LEFT,  LVCFMT_LEFT,   LVCFMT_LEFT};
  const int writerFmt[] = {LVCFMT_LEFT,  LVCFMT_RIGHT, LVCFMT_CENTER, LVCFMT_CENTER,
                           LVCFMT_RIGHT, LVCFMT_RIGHT, LVCFMT_RIGHT};
  const int logFmt[] = {LVCFMT_LEFT, LVCFMT_LEFT, LVCFMT_CENTER, LVCFMT_LEFT};
  // For column c, the title is string firstTitle + c and the saved width is word firstWord + c. A
  // new column needs a place in both runs and in the format table.
  const struct {
    HWND list;
    int firstTitle, firstWord, count;
    const int* formats;
  } lists[] = {{g.jobs, 400, kJobColumnsWord, 13, jobFmt},
               {g.writers, 420, kWriterColumnsWord, 7, writerFmt},
               {g.log, 430, kLogColumnsWord, 4, logFmt}};
  // A column still at its default width (the user has not sized it) is
  // widened to its title in the program's language.
  const WindowPos defaults = DefaultWindowPos(desktopRight);
  for (const auto& l : lists) {
    for (int c = 0; c < l.count; ++c) {
      const std::string title = S(l.firstTitle + c);
      // A reference, so a widened width also goes into g.pos and is the value later columns of
      // settings are saved with.
      int16_t& width = g.pos.words[l.firstWord + c];
      if (width == defaults.words[l.firstWord + c])
        width = static_cast<int16_t>(std::max<int>(width, ColumnTitleWidth(l.list, title)));
      AddColumn(l.list, c, title, width, l.formats[c]);
    }
  }
  AddTrayIcon();
  if (g.pos.topmost()) SetWindowPos(w, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  g.loginArea = CreateWindowExA(0, "QELRC-StaticClass", "", WS_CHILD | WS_VISIBLE, 0, kHeaderHeight, 292, 320, w,
                                reinterpret_cast<HMENU>(static_cast<intptr_t>(kLoginArea)), nullptr, nullptr);
  g.link = CreateWindowExA(0, "QELRC-LinkClass", "", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0, 0, 300, 20, g.loginArea,
                           reinterpret_cast<HMENU>(static_cast<intptr_t>(kLink)), nullptr, nullptr);
  SetLinkState(false);
  // Files are refused until a sign-in turns this on; SignOut turns it off again.
  DragAcceptFiles(w, FALSE);
  qelui::SetDropHandler(w, DropFiles);
  g.helpPath = ChangeExtension(g.folder + "/qelsrvc", "pdf");
  // Comes before the final Layout, which places the child windows by the size that results.
  FitWindow(w, desktopRight);
  Layout();
  return true;
}

void RegisterConsoleClasses() {
  WNDCLASSA c{};
  c.style = CS_HREDRAW | CS_VREDRAW;
  c.lpfnWndProc = ConsoleWndProc;
  c.hIcon = qelui::LoadIconResource(110);
  c.lpszMenuName = MAKEINTRESOURCEA(117);
  // Kept in g because ConsoleStop unregisters the class by this same name.
  g.className = S(116);
  c.lpszClassName = g.className.c_str();
  RegisterClassA(&c);
  WNDCLASSA area{};
  area.style = CS_HREDRAW | CS_VREDRAW;
  area.lpfnWndProc = DefWindowProcA;
  area.lpszClassName = "QELRC-StaticClass";
  RegisterClassA(&area);
  WNDCLASSA link{};
  link.lpfnWndProc = LinkWndProc;
  link.lpszClassName = "QELRC-LinkClass";
  RegisterClassA(&link);
}

}  // namespace

// Finds the record behind a row by job number, because sorting makes row numbers and record
// indexes differ. Gives -1 for a negative row or a job no longer listed. It locks dataLock, so the
// caller must not hold it.
int JobIndexOfRow(int row) {
  if (row < 0) return -1;
  int number = std::atoi(ListText(g.jobs, row, 0).c_str());
  std::lock_guard<std::mutex> lock(g.dataLock);
  for (int i = 0; i < g.jobCount; ++i)
    if (I32(g.jobRecords.data() + i * kJobRecord, 0) == number) return i;
  return -1;
}

void ResumeServer() {
  std::vector<uint8_t> setup(kSetupRecord);
  Session s = CurrentSession();
  // The setup record is read first and sent back with one value changed, so the server's other
  // settings are returned as they came. The last argument is 0 for reading and 1 for writing.
  if (g.lib.ServerSetup && g.lib.ServerSetup(g.channels[0], s.host.c_str(), s.port, s.user.c_str(), s.password.c_str(),
                                             setup.data(), 0) == 0) {
    // These four bytes together form the 32-bit number 1, low byte first.
    setup[4] = 1;
    setup[5] = setup[6] = setup[7] = 0;
    if (g.lib.ServerSetup(g.channels[0], s.host.c_str(), s.port, s.user.c_str(), s.password.c_str(), setup.data(), 1) ==
        0) {
      std::string name = Field(setup.data(), 2207, 51);
      std::lock_guard<std::mutex> lock(g.sessionLock);
      g.session.serverName = name.empty() ? S(260) : name;
    }
    Repaint(g.window);
  }
  // Where the last-error refresh is running, it is brought forward so the new status shows soon.
  if (g.timers[kLastErr]) StartTimer(kLastErr, 50);
}

// Posting makes ShowSendResult run on the window's thread, whichever thread calls this.
void PostSendResult(int result) { Post(kSendResult, result); }

// ---- start and exit -----------------------------------------------------------

HWND MainWindow() { return g.window; }
bool SignedIn() { return g.signedIn; }
int UserClass() { return g.userClass; }
std::string SessionHost() { return CurrentSession().host; }
void RequestExit() { Exit(); }

namespace {

// Shared values: instance flag, started-by-toolkit flag, jobs in transfer,
// and the process id of the console that owns the window.
constexpr size_t kSharedWords = 4;

// The process of the running console, or 0: the stored id must name a live
// process of this program (a console that died leaves a stale id behind,
// and an id may be taken by another process since).
pid_t RunningConsole() {
  if (!g.shared || g.shared[0] != 1) return 0;
  pid_t pid = static_cast<pid_t>(g.shared[3]);
  if (pid <= 0 || pid == getpid()) return 0;
  char self[PATH_MAX] = {0}, other[PATH_MAX] = {0};
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  // readlink adds no terminator; the zeroed buffers and the byte held back provide it. A failed
  // read of either link counts as no running console.
  ssize_t a = readlink("/proc/self/exe", self, sizeof self - 1);
  ssize_t b = readlink(link.c_str(), other, sizeof other - 1);
  if (a <= 0 || b <= 0 || std::strcmp(self, other) != 0) return 0;
  return pid;
}

// Another console process asks this one to show its window (SIGUSR1) or
// to close (SIGUSR2, and SIGTERM): the handler only writes a byte that the
// window's thread reads.
int g_signalPipe[2] = {-1, -1};

void OnSignal(int signal) {
  char c = signal == SIGUSR1 ? 'o' : 'd';
  // A signal can interrupt any code, and write is one of the few calls allowed there. The pipe
  // doesn't block, so a full one drops the byte instead of stopping the program.
  if (g_signalPipe[1] >= 0) (void)!write(g_signalPipe[1], &c, 1);
}

void ListenForOtherStarts() {
  // The pipe is made once per process and outlives ConsoleStop, so a second start in the same
  // process reuses it and its handlers.
  if (g_signalPipe[0] >= 0 || pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  qelui::WatchReadable(g_signalPipe[0], [](qelui::ReadWatch*) {
    char c = 0;
    // The pipe doesn't block, so reading until it is empty ends by itself. Bytes that arrive while
    // there is no window are dropped.
    while (read(g_signalPipe[0], &c, 1) == 1) {
      if (!g.window) continue;
      // Posting WM_DESTROY ends the message loop without the question Exit asks about transfers.
      // The window itself is destroyed later, in ConsoleStop.
      if (c == 'o') PostMessageA(g.window, WM_COMMAND, 32775, 0);
      else PostMessageA(g.window, WM_DESTROY, 0, 0);
    }
  });
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGUSR1, SIGUSR2, SIGTERM}) sigaction(signal, &action, nullptr);
}

// "-k" and "-remove": ask the running console to close.
void CloseRunningConsole() {
  if (pid_t pid = RunningConsole()) kill(pid, SIGUSR2);
}

}  // namespace

// Returns false when there is nothing to run, be it a failure or a request already passed to a
// running console; ConsoleMain then returns 0. The switches come first, so a second start ends
// before it loads the library or makes a window.
bool ConsoleStart(const StartOptions& options) {
  qelui::EnsureApp();
  g.folder = options.folder;
  g.serverProgram = options.folder + "/qelns";
  Switches sw = ParseSwitches(options.args);
  g.switches = sw;
  // The shared values of every console process.
  const DWORD bytes = kSharedWords * sizeof(int32_t);
  HANDLE mapping = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, bytes, "QELSRVC-Shared");
  g.sharedMapping = mapping;
  g.shared = mapping ? static_cast<volatile int32_t*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, bytes))
                     : nullptr;
  // Gives up this process's view without changing the values, because the running console still
  // uses them.
  auto leave = [] {
    if (g.shared) UnmapViewOfFile(const_cast<int32_t*>(g.shared));
    if (g.sharedMapping) CloseHandle(g.sharedMapping);
    g.shared = nullptr;
    g.sharedMapping = nullptr;
    return false;
  };
  if (sw.remove) {
    StopServer(g.serverProgram, 1);
    CloseRunningConsole();
    return leave();
  }
  if (sw.kill) {
    // The console is closed only if it was started by the toolkit and has no jobs in transfer; one
    // the user opened stays.
    if (g.shared && g.shared[1] == 1 && g.shared[2] == 0) CloseRunningConsole();
    return leave();
  }
  if (pid_t running = RunningConsole()) {
    if (!sw.invisible) kill(running, SIGUSR1);
    // A start by the user makes the running console the user's own, so a later kill switch leaves
    // it open.
    if (!sw.byToolkit && g.shared) g.shared[1] = 0;
    return leave();
  }
  if (g.shared) {
    g.shared[1] = sw.byToolkit ? 1 : 0;
    g.shared[2] = 0;
    g.shared[3] = static_cast<int32_t>(getpid());
    // Written last, because RunningConsole looks at this word before it reads the process id.
    g.shared[0] = 1;
  }
  srand(static_cast<unsigned>(time(nullptr)));
  if (!g.lib.Load(options.folder)) return false;
  RegisterConsoleClasses();
  if (!CreateConsoleWindow(options.desktopRight)) return false;
  ListenForOtherStarts();
  g.popups = qelui::LoadMenuResource(143);
  int64_t automatic = ReadRegistryNumber(ConsoleKey::User, "AutomaticLogin");
  g.automaticLogin = automatic == 1;
  {
    std::lock_guard<std::mutex> lock(g.sessionLock);
    g.session = Session{};
    if (g.automaticLogin) {
      std::string text;
      ReadRegistryValue(ConsoleKey::User, "LastServerHost", text, true);
      g.session.host = text.substr(0, 15);
      int64_t port = ReadRegistryNumber(ConsoleKey::User, "LastServerPort");
      // A missing or impossible port, such as 0 or 70000, gives 3700.
      g.session.port = port > 0 && port < 65536 ? static_cast<unsigned short>(port) : 3700;
      ReadRegistryValue(ConsoleKey::User, "LastServerUsername", text, true);
      g.session.user = text.substr(0, 15);
      ReadRegistryValue(ConsoleKey::User, "LastServerPassword", text, true);
      g.session.password = ReadStoredPassword(text).substr(0, 15);
    }
  }
  g.accelerators = LoadAcceleratorsFromModule(120);
  if (!g.lib.StartService || g.lib.StartService() != 0) {
    DestroyWindow(g.window);
    g.window = nullptr;
    g.lib.Unload();
    return false;
  }
  // Each refresh kind has a channel of its own: 1 jobs, 2 writers, 3 log, 4 last error. Channel 0
  // serves the commands and the server's description.
  for (void*& channel : g.channels) channel = g.lib.OpenChannel ? g.lib.OpenChannel() : nullptr;
  if (g.automaticLogin) {
    // Automatic login has no separate step: the jobs listing uses the stored session, and its
    // success or failure signs in or frees the link.
    StartTimer(kJobs, 50);
    SetLinkState(true);
  }
  CheckMenuItem(GetMenu(g.window), 32777, g.pos.topmost() ? MF_CHECKED : MF_UNCHECKED);
  if (!sw.invisible) PostMessageA(g.window, WM_COMMAND, 32775, 0);
  return true;
}

void ConsoleStop() {
  // From here on StatusTick and the connection indicator do nothing, though messages are still
  // handled below.
  g.exiting = true;
  if (g.statusTimer) KillTimer(nullptr, g.statusTimer);
  g.statusTimer = 0;
  for (int k = 0; k < 4; ++k) KillKindTimer(k);
  // The refresh threads post to the window's thread: it keeps answering
  // while it waits for them.
  while (g.running.load() > 0) {
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Closed only now, because the workers pass these channels to the library until they end.
  for (void*& channel : g.channels) {
    if (channel && g.lib.CloseChannel) g.lib.CloseChannel(channel);
    channel = nullptr;
  }
  if (g.lib.StopService) g.lib.StopService();
  g_stopping = true;
  if (g.window && IsWindow(g.window)) DestroyWindow(g.window);
  g_stopping = false;
  g.window = nullptr;
  UnregisterClassA("QELRC-LinkClass", nullptr);
  UnregisterClassA("QELRC-StaticClass", nullptr);
  UnregisterClassA(g.className.c_str(), nullptr);
  // Comes after the last call into the library; the pointers in g.lib are of no use afterwards.
  g.lib.Unload();
  if (g.shared) {
    // The id is cleared only if it is this process's own, so that another console's entry isn't
    // wiped.
    if (g.shared[3] == static_cast<int32_t>(getpid())) g.shared[3] = 0;
    UnmapViewOfFile(const_cast<int32_t*>(g.shared));
    g.shared = nullptr;
  }
  if (g.sharedMapping) CloseHandle(g.sharedMapping);
  g.sharedMapping = nullptr;
  // The sort orders live outside g and have to be reset separately for a later start in the same
  // process.
  g_jobsOrder = g_otherOrder = SortOrder{};
  g.Reset();
}

// Keys pressed in the console's main window go through its accelerator
// table first, as its message loop does on a desktop.
void InstallAccelerators() {
  qelui::SetMessageLoopKeyHook([](MSG* m) {
    // Keys typed in other top-level windows, such as dialogs, are left to those windows.
    if (!g.accelerators || !g.window || GetAncestor(m->hwnd, GA_ROOT) != g.window) return false;
    // A copy is redirected to the main window, so the original message goes on unchanged when no
    // accelerator matches.
    MSG at = *m;
    at.hwnd = g.window;
    return TranslateAcceleratorA(g.window, g.accelerators, &at) != 0;
  });
}

int ConsoleMain(const StartOptions& options) {
  if (!ConsoleStart(options)) return 0;
  InstallAccelerators();
  // The window layer drains the message queue from Qt's event loop; the
  // quit message ends it with its code.
  int code = qelui::RunApp();
  ConsoleStop();
  return code;
}

}  // namespace console
