#include "shell/stat_pane.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "ui/eventloop.h"
#include "ui/placement.h"
#include "core/async_log.h"
#include "shell/mivo_doc.h"
#include "ui/clipboard.h"
#include "ui/editinput.h"
#include "ui/gdi.h"
#include "ui/rcscript.h"
#include "ui/uidefs.h"
#include "win32/timeapi.h"

namespace {

constexpr int kList = 1009, kDetailFrame = 1041, kTypeName = 1001, kWhen = 1002, kSource = 1003, kButton = 1039;
constexpr int kArea = 1056, kHidden1 = 7541, kHidden2 = 7542;
constexpr int kProgressBar = 1006, kProgressText = 1030, kCacheBar = 1007, kCacheText = 1031, kCopiesText = 1023,
              kSpeedText = 1106;
constexpr int kBoxText = 1054, kBoxIcon = 1055, kBoxCheck = 1242, kBoxBack = 7543;
constexpr int kAnswerIds[5] = {1005, 1033, 1008, 1009, 1010};

// The controls of each status group, by flag bit.
struct Group {
  DWORD bit;
  int ids[3];
};
constexpr Group kGroups[] = {{0x1, {1058, 1006, 1030}},
                             {0x2, {1059, 1007, 1031}},
                             {0x4, {1145, 1023, 0}},
                             {0x8, {1112, 1106, 0}}};

std::string Str(UINT id) { return qelui::RcString(id); }

void ShowItem(CWnd* dlg, int id, bool show) {
  if (CWnd* w = id ? dlg->GetDlgItem(id) : nullptr) w->ShowWindow(show ? SW_SHOW : SW_HIDE);
}

std::string ItemText(CWnd* dlg, int id) {
  CString s;
  dlg->GetDlgItemText(id, s);
  return static_cast<LPCTSTR>(s);
}

// Where the log's event texts come from: the program's resource module as
// the system's string loader knows it (the application's instance), else
// the resource module the program's texts are loaded from. Never the window
// layer's own module handle: the system's string loader cannot read it.
HINSTANCE MessageModule() {
  CWinApp* app = AfxGetApp();
  return app && app->m_hInstance ? app->m_hInstance : AfxGetResourceHandle();
}

bool ItemRect(CWnd* dlg, int id, RECT* r) {
  CWnd* w = dlg->GetDlgItem(id);
  if (!w || !w->m_hWnd) return false;
  w->GetWindowRect(r);
  dlg->ScreenToClient(r);
  return true;
}

// A printf-style format from the string table; a plain pointer because
// va_start on a reference parameter is undefined.
std::string Format(const char* format, ...) {
  char buf[kCdxEventTextSize];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  return buf;
}

// Seconds since the epoch of an event's local time; 0 before 1900.
std::time_t EventTime(const SYSTEMTIME& st) {
  if (st.wYear < 1900) return 0;
  std::tm tm{};
  tm.tm_year = st.wYear - 1900;
  tm.tm_mon = st.wMonth - 1;
  tm.tm_mday = st.wDay;
  tm.tm_hour = st.wHour;
  tm.tm_min = st.wMinute;
  tm.tm_sec = st.wSecond;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

}  // namespace

// --- the message box ---

StatBoxButtons StatBoxButtonsFor(UINT flags) {
  struct Row {
    UINT flags;
    StatBoxButtons b;
  };
  static const Row kRows[] = {
      {1, {{224, 225, 0, 0, 0}, {1, 2, 0, 0, 0}}},
      {2, {{226, 227, 228, 0, 0}, {3, 4, 5, 0, 0}}},
      {3, {{229, 230, 225, 0, 0}, {6, 7, 2, 0, 0}}},
      {4, {{229, 230, 0, 0, 0}, {6, 7, 0, 0, 0}}},
      {5, {{227, 225, 0, 0, 0}, {4, 2, 0, 0, 0}}},
      {6, {{225, 227, 235, 0, 0}, {2, 4, 11, 0, 0}}},
      {0x40000000, {{225, 0, 0, 0, 0}, {2, 0, 0, 0, 0}}},
      {0x40000001, {{229, 230, 227, 0, 0}, {6, 7, 4, 0, 0}}},
      {0x40000002, {{229, 230, 227, 225, 0}, {6, 7, 4, 2, 0}}},
      {0x40000003, {{231, 232, 225, 0, 0}, {3, 4, 2, 0, 0}}},
      {0x40000004, {{233, 234, 231, 232, 225}, {5, 6, 3, 4, 2}}},
  };
  const UINT key = flags & 0x4000000F;
  for (const Row& r : kRows)
    if (r.flags == key) return r.b;
  return StatBoxButtons{{224, 0, 0, 0, 0}, {1, 0, 0, 0, 0}};
}

CStatMessageBox::CStatMessageBox(CStatPane* owner)
    : CDialog(IDD, owner), m_owner(owner), m_background(GetSysColor(COLOR_INFOBK)) {}

UINT CStatMessageBox::AnswerOf(int buttonId) const {
  for (int i = 0; i < 5; ++i)
    if (kAnswerIds[i] == buttonId) return m_answers[i];
  return 0;
}

void CStatMessageBox::Show(SCdxMsgBox* request) {
  m_request = request;
  const int sound = m_owner->Settings().notifyOnInputReq;
  if (sound != -1) MessageBeep(static_cast<UINT>(sound - 1));
  Create(IDD, m_owner);
  ShowWindow(SW_SHOW);
  if (request->hCompletion) return;
  // Asked on the UI thread: the asker waits here, while the program stays
  // alive (its idle work runs whenever nothing is waiting), until EndBox.
  qelui::LocalLoop loop;
  m_loop = &loop;
  LONG idleCount = 0;
  if (m_request == request)
    loop.Run([&] {
      CWinApp* app = AfxGetApp();
      return app && app->OnIdle(idleCount++);
    });
  m_loop = nullptr;
}

BOOL CStatMessageBox::OnInitDialog() {
  CDialog::OnInitDialog();
  m_background.SubclassDlgItem(kBoxBack, this);
  m_background.SetFilled(TRUE);
  m_statusShownBefore = m_owner->StatusShown();
  if (m_statusShownBefore) m_owner->ShowStatusControls(FALSE);
  const RECT area = m_owner->StatusArea();
  RECT own;
  GetWindowRect(&own);
  MoveWindow(area.left, area.top, own.right - own.left, own.bottom - own.top);
  const UINT flags = m_request ? m_request->nFlags : 0;
  SetDlgItemText(kBoxText, m_request && m_request->lpszText ? m_request->lpszText : "");
  CheckDlgButton(kBoxCheck, 0);
  ShowItem(this, kBoxCheck, flags & 0x80000000u);
  const StatBoxButtons b = StatBoxButtonsFor(flags);
  for (int i = 0; i < 5; ++i) {
    m_answers[i] = b.value[i];
    if (b.caption[i]) SetDlgItemText(kAnswerIds[i], Str(b.caption[i]).c_str());
    ShowItem(this, kAnswerIds[i], b.caption[i] != 0);
  }
  int icon;
  switch (flags & 0xF0) {
    case 0x20: icon = IDI_QUESTION; break;
    case 0x30: icon = IDI_EXCLAMATION; break;
    case 0x40: icon = IDI_ASTERISK; break;
    case 0x80: icon = IDI_APPLICATION; break;  // the desktop has no logo icon
    default: icon = IDI_HAND; break;
  }
  SendDlgItemMessage(kBoxIcon, STM_SETICON, reinterpret_cast<WPARAM>(qelui::LoadStockIcon(icon)));
  return TRUE;
}

void CStatMessageBox::EndBox(UINT answer) {
  if (!m_request) return;
  if (IsDlgButtonChecked(kBoxCheck)) answer |= 0x80000000u;
  SCdxMsgBox* request = m_request;
  m_request = nullptr;
  request->nResult = answer;
  // The record lives in the sender's frame: not touched after the release.
  if (request->hCompletion) SetEvent(request->hCompletion);
  else if (m_loop) m_loop->Exit();
  DestroyWindow();
  if (m_statusShownBefore) m_owner->ShowStatusControls(TRUE);
}

BOOL CStatMessageBox::OnCommand(WPARAM wp, LPARAM lp) {
  const int id = LOWORD(wp);
  for (int i = 0; i < 5; ++i)
    if (id == kAnswerIds[i] && HIWORD(wp) == BN_CLICKED) {
      EndBox(m_answers[i]);
      return TRUE;
    }
  if (id == IDOK || id == IDCANCEL) return TRUE;  // Enter and Escape do not close the box
  return CDialog::OnCommand(wp, lp);
}

BOOL CStatMessageBox::PreTranslateMessage(MSG* msg) {
  if (msg->wParam == VK_ESCAPE) return TRUE;
  return CDialog::PreTranslateMessage(msg);
}

// --- the pane ---

CStatPane::CStatPane(DWORD flags, CWnd* view)
    : CDialog(IDD, view), m_box(this), m_view(view), m_flags(flags), m_area(GetSysColor(COLOR_INFOBK)) {
  m_source = Str(311);
}

RECT CStatPane::StatusArea() {
  RECT r{0, 0, 0, 0};
  ItemRect(this, kArea, &r);
  return r;
}

BOOL CStatPane::OnInitDialog() {
  CDialog::OnInitDialog();
  m_list.SubclassDlgItem(kList, this);
  m_area.SubclassDlgItem(kArea, this);
  // The event-type images (a strip of 16 x 15 pictures, magenta clear).
  CBitmap strip;
  if (strip.LoadBitmap(131) && m_images.Create(16, 15, ILC_COLOR32 | ILC_MASK, 16, 0)) {
    m_images.Add(&strip, RGB(255, 0, 255));
    m_list.SetImageList(m_images.GetSafeHandle(), LVSIL_SMALL);
  }
  m_list.InsertColumn(0, Str(217).c_str(), LVCFMT_LEFT, 64);
  m_list.InsertColumn(1, Str(218).c_str(), LVCFMT_LEFT, 64);
  {
    RECT pane{}, list{};
    GetClientRect(&pane);
    m_minWidth = pane.right;
    m_minHeight = pane.bottom;
    if (ItemRect(this, kList, &list)) m_listMargin = pane.right - list.right;
  }
  m_copiesFormat = ItemText(this, kCopiesText).substr(0, 63);
  m_progressFormat = ItemText(this, kProgressText).substr(0, 63);
  m_cacheFormat = ItemText(this, kCacheText).substr(0, 63);
  m_initialised = TRUE;
  m_list.DeleteAllItems();
  ShowGroups(TRUE, TRUE);
  m_area.SetFilled(FALSE);
  for (int id : {kTypeName, kWhen, kSource}) SetDlgItemText(id, "");
  SendDlgItemMessage(kProgressBar, PBM_SETRANGE32, 0, 100);
  SendDlgItemMessage(kCacheBar, PBM_SETRANGE32, 0, 100);
  SetCopies(0, 0);
  ClearProgress();
  if (m_flags & kCache) SetCacheLevel(0);
  if (m_flags & kSpeed) SetDlgItemText(kSpeedText, "0X");
  SetDlgItemText(kButton, Str(221).c_str());
  if (CWnd* b = GetDlgItem(kButton)) b->EnableWindow(FALSE);
  m_button = 2;
  return TRUE;
}

void CStatPane::ShowGroups(BOOL show, BOOL hideCleared) {
  if (!GetDlgItem(kArea)) return;
  m_statusShown = show;
  for (const Group& g : kGroups) {
    const bool set = (m_flags & g.bit) != 0;
    if (!set && !hideCleared) continue;
    for (int id : g.ids) ShowItem(this, id, set && show);
  }
  if (hideCleared) {
    ShowItem(this, kHidden1, false);
    ShowItem(this, kHidden2, false);
  }
  ShowItem(this, kButton, show);
}

void CStatPane::ShowStatusControls(BOOL show) { ShowGroups(show, FALSE); }

BOOL CStatPane::Init(std::vector<SCdxEvent>* events, BOOL* modified, CCdxLog** logSlot) {
  const LogSettings s = Settings();
  m_maxEvents = s.maxEvents;
  if (s.hideLog) ShowItem(this, kList, false);
  if (logSlot) {
    if (!*logSlot)
      *logSlot = new CCdxAsyncLog(m_view ? m_view->GetSafeHwnd() : GetSafeHwnd(), GetCurrentThreadId(),
                                  MessageModule());
    m_log = *logSlot;
    m_log->MaskSet(static_cast<DWORD>(s.logFilter));
  }
  m_events = events;
  m_modified = modified;
  m_list.DeleteAllItems();
  RemoveOldEvents(s.maxDays, FALSE);
  if (m_events && m_maxEvents > 0 && m_events->size() > static_cast<size_t>(m_maxEvents)) {
    m_events->erase(m_events->begin(), m_events->end() - m_maxEvents);
    Modified();
  }
  if (m_events)
    for (size_t i = 0; i < m_events->size(); ++i)
      InsertEventRow(static_cast<int>(i), (*m_events)[m_events->size() - 1 - i]);
  const BOOL before = m_modified ? *m_modified : 0;
  SCdxEvent opened{};
  opened.dwMessageId = 219;
  GetLocalTime(&opened.stTime);
  opened.dwType = 0;
  opened.dwLevel = 6;
  std::snprintf(opened.szSource, sizeof opened.szSource, "%s", m_source.c_str());
  std::snprintf(opened.szText, sizeof opened.szText, "%s", Str(219).c_str());
  AddEvent(&opened);
  if (m_startup) {
    const StartupInfo info = m_startup();
    for (const std::string& line : info.systemLines)
      if (!line.empty()) AddOwnEvent(246, 0, Format(Str(246).c_str(), line.c_str()));
    if (info.cdPlayer) AddOwnEvent(593, 1, Str(593));
    if (info.autoInsert) AddOwnEvent(594, 1, Str(594));
    if (!info.disconnect) AddOwnEvent(574, 1, Str(574));
  }
  if (m_modified && before == 0 && *m_modified == 1) *m_modified = 0;
  return TRUE;
}

void CStatPane::AddOwnEvent(DWORD id, DWORD type, const std::string& text) {
  SCdxEvent e{};
  e.dwMessageId = id;
  GetLocalTime(&e.stTime);
  e.dwType = type;
  e.dwLevel = 6;
  std::snprintf(e.szSource, sizeof e.szSource, "%s", m_source.c_str());
  std::snprintf(e.szText, sizeof e.szText, "%s", text.c_str());
  AddEvent(&e);
}

BOOL CStatPane::InsertEventRow(int row, const SCdxEvent& event) {
  char number[16];
  std::snprintf(number, sizeof number, "%lu", static_cast<unsigned long>(event.dwMessageId));
  LVITEM item{};
  item.mask = LVIF_TEXT | LVIF_IMAGE;
  item.iItem = row;
  item.pszText = number;
  item.iImage = static_cast<int>(event.dwType);
  if (m_list.InsertItem(&item) < 0) return 0;
  return m_list.SetItemText(row, 1, event.szText);
}

void CStatPane::ShowEventDetails(const SCdxEvent* event) {
  if (!event) {
    for (int id : {kTypeName, kWhen, kSource}) SetDlgItemText(id, "");
    return;
  }
  SetDlgItemText(kSource, event->szSource);
  CString type;
  CCdxLog::EventType(event->dwType, type);
  SetDlgItemText(kTypeName, type);
  char date[64], time[64];
  std::tm tm{};
  tm.tm_year = event->stTime.wYear - 1900;
  tm.tm_mon = event->stTime.wMonth - 1;
  tm.tm_mday = event->stTime.wDay;
  tm.tm_hour = event->stTime.wHour;
  tm.tm_min = event->stTime.wMinute;
  tm.tm_sec = event->stTime.wSecond;
  std::strftime(date, sizeof date, "%x", &tm);
  std::strftime(time, sizeof time, "%X", &tm);
  SetDlgItemText(kWhen, Format(Str(204).c_str(), date, time).c_str());
}

void CStatPane::ShowTopEvent() {
  if (!m_events || m_events->empty()) {
    ShowEventDetails(nullptr);
    return;
  }
  const int top = std::max(0, m_list.GetTopIndex());
  m_list.SetItemState(top, LVIS_FOCUSED, LVIS_FOCUSED);
  const int count = static_cast<int>(m_events->size());
  ShowEventDetails(&(*m_events)[top < count ? count - 1 - top : 0]);
}

BOOL CStatPane::AddEvent(const SCdxEvent* event) {
  if (!m_events || !event) return TRUE;
  // A repeat of the newest event is dropped before anything is trimmed, so
  // it costs no stored event.
  if (!m_events->empty()) {
    const SCdxEvent& last = m_events->back();
    if (std::strncmp(last.szSource, event->szSource, sizeof last.szSource) == 0 &&
        std::strncmp(last.szText, event->szText, sizeof last.szText) == 0)
      return TRUE;
  }
  if (m_maxEvents > 0 && m_events->size() >= static_cast<size_t>(m_maxEvents)) {
    m_list.DeleteItem(m_list.GetItemCount() - 1);
    m_events->erase(m_events->begin());
  }
  m_events->push_back(*event);
  Modified();
  InsertEventRow(0, *event);
  m_list.SetItemState(0, LVIS_FOCUSED, LVIS_FOCUSED);
  ShowEventDetails(event);
  return TRUE;
}

void CStatPane::RemoveOldEvents(int days, BOOL updateList) {
  m_list.SetFocus();
  if (days <= 0 || !m_events || m_events->empty()) return;
  const std::time_t now = std::time(nullptr);
  for (size_t i = 0; i < m_events->size();) {
    if (EventTime((*m_events)[i].stTime) + static_cast<std::time_t>(days) * 86400 < now) {
      if (updateList) m_list.DeleteItem(static_cast<int>(m_events->size() - 1 - i));
      m_events->erase(m_events->begin() + static_cast<long>(i));
      Modified();
    } else {
      ++i;
    }
  }
  if (updateList) ShowTopEvent();
}

BOOL CStatPane::PrepareForJob() {
  const LogSettings s = Settings();
  if (s.clearOnWrite) {
    if (!m_events || m_events->empty()) return TRUE;
    if (!s.confirmOnClear || AfxMessageBox(223, MB_ICONQUESTION | MB_YESNO) == IDYES) return ClearEvents();
  }
  RemoveOldEvents(s.maxDays, TRUE);
  return TRUE;
}

BOOL CStatPane::ClearEvents() {
  m_list.DeleteAllItems();
  if (m_events) std::vector<SCdxEvent>().swap(*m_events);
  Modified();
  ShowEventDetails(nullptr);
  return TRUE;
}

BOOL CStatPane::SelectAllEvents() {
  m_list.SetFocus();
  for (int i = 0; i < m_list.GetItemCount(); ++i) m_list.SetItemState(i, LVIS_SELECTED, LVIS_SELECTED);
  ShowTopEvent();
  return TRUE;
}

BOOL CStatPane::PassToLayoutTree(UINT key, UINT flags) {
  auto* view = dynamic_cast<CView*>(m_view);
  auto* doc = view != nullptr ? dynamic_cast<CMivoDoc*>(view->GetDocument()) : nullptr;
  if (doc != nullptr && doc->m_layoutKeys) doc->m_layoutKeys(key, 0, flags);
  return TRUE;
}

BOOL CStatPane::DeleteSelectedEvents() {
  if (!m_initialised) return PassToLayoutTree(VK_DELETE, 0);
  if (!m_events) return TRUE;
  for (int row = 0; row < m_list.GetItemCount();) {
    if (m_list.GetItemState(row, LVIS_SELECTED) & LVIS_SELECTED) {
      const size_t index = m_events->size() - 1 - static_cast<size_t>(row);
      m_list.DeleteItem(row);
      m_events->erase(m_events->begin() + static_cast<long>(index));
      Modified();
    } else {
      ++row;
    }
  }
  ShowTopEvent();
  return TRUE;
}

BOOL CStatPane::CopySelectedEvents() {
  if (!m_initialised) return PassToLayoutTree('C', 0x33);
  if (!m_events || m_events->empty() || m_list.GetSelectedCount() == 0) return 0;
  if (!OpenClipboard(GetSafeHwnd())) return 0;
  EmptyClipboard();
  std::string text;
  BOOL ok = TRUE;
  const int count = static_cast<int>(m_events->size());
  for (int i = 0; i < count && ok; ++i) {
    if (!(m_list.GetItemState(count - 1 - i, LVIS_SELECTED) & LVIS_SELECTED)) continue;
    CString line;
    ok = CCdxLog::EventToString(0xFFFFFFFF, (*m_events)[i], line);
    text += static_cast<LPCTSTR>(line);
  }
  BOOL placed = FALSE;
  if (ok) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, text.size() + 1);
    if (block) {
      std::memcpy(GlobalLock(block), text.c_str(), text.size() + 1);
      GlobalUnlock(block);
      placed = SetClipboardData(CF_TEXT, block) != nullptr;
      if (!placed) GlobalFree(block);
    }
  }
  CloseClipboard();
  return placed;
}

BOOL CStatPane::CutSelectedEvents() {
  if (!m_initialised) return PassToLayoutTree('X', 0x32);
  if (CopySelectedEvents() == 1) DeleteSelectedEvents();
  return TRUE;
}

BOOL CStatPane::HasSelectedEvents() { return !m_initialised || m_list.GetSelectedCount() > 0; }

BOOL CStatPane::IsEventListEmpty() const { return !m_initialised || !m_events || m_events->empty(); }

BOOL CStatPane::IsEventListFocused() {
  CWnd* focus = CWnd::GetFocus();
  return focus && m_list.GetSafeHwnd() && focus->GetSafeHwnd() == m_list.GetSafeHwnd();
}

void CStatPane::RequestTray(BOOL reader) {
  if (!m_log) return;
  const DWORD eject = (GetKeyState(VK_CONTROL) & 0x8000) ? 0 : 1;
  m_log->Signal(CdxSignalTray, (eject << 16) | (reader ? 1 : 0));
}

BOOL CStatPane::ShowMessageBox(SCdxMsgBox* request) {
  if (!request) return 0;
  // One box per pane: a request (from the UI thread) that meets a box
  // already up keeps its preset answer.
  if (m_box.IsUp()) {
    if (request->hCompletion) SetEvent(request->hCompletion);
    return 0;
  }
  m_box.Show(request);
  return 0;
}

BOOL CStatPane::SetProgress(UINT percent, UINT seconds) {
  if (!m_initialised || !(m_flags & kProgress) || percent > 100) return TRUE;
  SendDlgItemMessage(kProgressBar, PBM_SETPOS, percent);
  UINT minutes = seconds / 60, rest = seconds % 60;
  if (minutes > 180) minutes = rest = 0;
  SetDlgItemText(kProgressText, Format(m_progressFormat.c_str(), percent, minutes, rest).c_str());
  return TRUE;
}

BOOL CStatPane::ShowRunProgress(UINT percent, LONG secondsLeft) {
  // (Beyond three hours the line would read 0:00: the percent alone then.)
  if (secondsLeft >= 0 && secondsLeft / 60 <= 180) return SetProgress(percent, static_cast<UINT>(secondsLeft));
  if (!m_initialised || !(m_flags & kProgress) || percent > 100) return TRUE;
  SendDlgItemMessage(kProgressBar, PBM_SETPOS, percent);
  // The percent alone, as the template's cache line gives it.
  SetDlgItemText(kProgressText, Format(m_cacheFormat.c_str(), static_cast<unsigned long>(percent)).c_str());
  return TRUE;
}

BOOL CStatPane::ClearProgress() {
  if (!m_initialised || !(m_flags & kProgress)) return TRUE;
  SendDlgItemMessage(kProgressBar, PBM_SETPOS, 0);
  SetDlgItemText(kProgressText, "");
  return TRUE;
}

BOOL CStatPane::SetCacheLevel(UINT percent) {
  if (!m_initialised || !(m_flags & kCache) || percent > 100) return TRUE;
  SendDlgItemMessage(kCacheBar, PBM_SETPOS, percent);
  SetDlgItemText(kCacheText, Format(m_cacheFormat.c_str(), percent).c_str());
  return TRUE;
}

BOOL CStatPane::SetCopies(UINT a, UINT b) {
  if (!m_initialised || !(m_flags & kCopies)) return TRUE;
  // Until stopped (nothing wanted but copies done) only the copies done.
  if (b == 0 && a != 0) SetDlgItemText(kCopiesText, std::to_string(a).c_str());
  else SetDlgItemText(kCopiesText, Format(m_copiesFormat.c_str(), a, b).c_str());
  return TRUE;
}

BOOL CStatPane::ShowCopiesToMake(DWORD wanted) {
  if (!m_initialised || !(m_flags & kCopies)) return TRUE;
  const std::string text = wanted == 0 ? std::string("0")
                                       : Format(m_copiesFormat.c_str(), 0UL, static_cast<unsigned long>(wanted));
  if (ItemText(this, kCopiesText) != text) SetDlgItemText(kCopiesText, text.c_str());
  return TRUE;
}

BOOL CStatPane::SetSpeed(UINT tenths) {
  if (!m_initialised || !(m_flags & kSpeed)) return TRUE;
  std::string text = tenths == 0        ? std::string("0X")
                     : tenths % 10 != 0 ? Format("%u.%uX", tenths / 10, tenths % 10)
                                        : Format("%uX", tenths / 10);
  SetDlgItemText(kSpeedText, text.c_str());
  return TRUE;
}

BOOL CStatPane::SetActionButton(int state) {
  if (!m_initialised) return TRUE;
  SetDlgItemText(kButton, Str(state == 1 ? 222 : 221).c_str());
  if (CWnd* b = GetDlgItem(kButton)) b->EnableWindow(state != 2);
  m_button = state;
  return TRUE;
}

BOOL CStatPane::OnCommand(WPARAM wp, LPARAM lp) {
  const int id = LOWORD(wp);
  if (id == kButton || id == IDOK) {
    if (id == IDOK) {
      CWnd* b = GetDlgItem(kButton);
      if (!b || !b->IsWindowEnabled()) return TRUE;
    }
    if (m_log && m_button != 2) m_log->Signal(m_button == 1 ? CdxSignalAbort : CdxSignalStartJob, 0);
    return TRUE;
  }
  if (id == IDCANCEL) return TRUE;
  return CDialog::OnCommand(wp, lp);
}

LRESULT CStatPane::WindowProc(UINT msg, WPARAM wp, LPARAM lp) {
  LRESULT r = CDialog::WindowProc(msg, wp, lp);
  if (msg == WM_SIZE) {
    RECT rc{};
    GetClientRect(&rc);
    OnSize(rc.right, rc.bottom);
  }
  return r;
}

void CStatPane::OnSize(int cx, int cy) {
  if (!m_initialised) return;
  cx = std::max(cx, m_minWidth);
  cy = std::max(cy, m_minHeight);
  RECT list{};
  if (!ItemRect(this, kList, &list)) return;
  const int right = cx - m_listMargin, bottom = cy - m_listMargin;
  const int grow = right - list.right;
  if (grow == 0 && bottom == list.bottom) return;
  m_list.MoveWindow(list.left, list.top, std::max<int>(0, right - list.left), std::max<int>(0, bottom - list.top));
  RECT client{};
  m_list.GetClientRect(&client);
  const int scroll = GetSystemMetrics(SM_CXVSCROLL);
  m_list.SetColumnWidth(1, std::max(0, static_cast<int>(client.right) - m_list.GetColumnWidth(0) - scroll));
  if (grow == 0) return;
  for (int id : {kDetailFrame, kTypeName, kWhen, kSource}) {
    RECT r{};
    CWnd* w = GetDlgItem(id);
    if (!w || !ItemRect(this, id, &r)) continue;
    w->MoveWindow(r.left, r.top, std::max<int>(0, r.right - r.left + grow), r.bottom - r.top);
  }
}

BOOL CStatPane::OnNotify(WPARAM wp, LPARAM lp, LRESULT* result) {
  auto* hdr = reinterpret_cast<NMHDR*>(lp);
  if (hdr && hdr->idFrom == static_cast<UINT_PTR>(kList) && static_cast<int>(hdr->code) == LVN_ITEMCHANGED) {
    if (m_initialised && m_events && !m_events->empty()) {
      const int count = static_cast<int>(m_events->size());
      const int row = m_list.GetNextItem(-1, LVNI_FOCUSED);
      ShowEventDetails(&(*m_events)[row >= 0 && row < count ? count - 1 - row : 0]);
    }
    if (result) *result = 0;
    return TRUE;
  }
  return CDialog::OnNotify(wp, lp, result);
}
