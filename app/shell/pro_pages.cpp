/*
 * Runs two option pages of a property sheet, each hosting a row of child tab dialogs over a hidden
 * placeholder control. Exchange copies settings between COptions and the page's own fields, in the
 * direction its flag gives. Each tab fills its controls from those page fields in OnInitDialog and
 * writes them back in Apply, which the page's OnOK calls for tabs that have a window. Settings
 * therefore reach COptions only when Exchange runs outward after OnOK. The tabs share state
 * through the page pointer m_page, so a page must outlive its tabs, and it deletes them itself.
 */
#include "shell/pro_pages.h"

#include <cstdio>
#include <ctime>

#include "shell/folder_dialog.h"
#include "shell/options.h"
#include "ui/desktop.h"
#include "ui/uithread.h"

namespace {

// Makes a page's tab dialogs, laid over its placeholder control, and names
// them in its tab control.
template <typename Tab, size_t N>
void CreateTabs(CWnd* page, CTabCtrl* tabs, CWnd* place, const UINT (&captions)[N], const std::array<Tab*, N>& made) {
  // Captions and tabs are paired by index, and sharing N in the signature makes the compiler
  // reject arrays of different lengths.
  for (size_t i = 0; i < N; ++i) {
    if (tabs) tabs->InsertItem(static_cast<int>(i), qelui::RcString(captions[i]).c_str());
    Tab* t = made[i];
    // The tab is created as a modeless child of the page, from the template id its constructor
    // stored, so it needs a window of its own before it can be moved or shown.
    t->Create(t->m_nIDTemplate, page);
    if (place && place->m_hWnd) {
      // GetWindowRect gives screen coordinates, while MoveWindow on a child expects the parent's
      // client coordinates, hence the conversion through the page.
      RECT g{};
      place->GetWindowRect(&g);
      page->ScreenToClient(&g);
      t->MoveWindow(g.left, g.top, g.right - g.left, g.bottom - g.top);
    }
  }
}

// Shows tab dialog `index` alone and selects its tab.
template <typename Tab, size_t N>
void ShowOneTab(CTabCtrl* tabs, const std::array<Tab*, N>& made, int index) {
  // An index that matches no tab, such as the -1 GetCurSel returns without a selection, hides them
  // all.
  for (size_t i = 0; i < N; ++i)
    if (made[i]) made[i]->ShowWindow(static_cast<int>(i) == index ? SW_SHOW : SW_HIDE);
  if (tabs && tabs->GetCurSel() != index) tabs->SetCurSel(index);
}

constexpr UINT kKindTexts = 7533;     // WMA, MP3, WAV
constexpr UINT kQualityTexts = 7495;  // qualities 0..7
constexpr UINT kDefaultRemote = 7619;
constexpr int kMP3Rates[] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 256, 320};
// Windows Media: bit rate, sample rate, channels.
constexpr int kWMARates[8][3] = {{24, 22050, 2}, {32, 22050, 2}, {48, 44100, 2},  {64, 44100, 2},
                                 {80, 44100, 2}, {96, 44100, 2}, {128, 44100, 2}, {160, 44100, 2}};

// The third, indeterminate state of a check box counts as not checked.
bool Checked(CWnd* w, int id) { return w->IsDlgButtonChecked(id) == BST_CHECKED; }
// A control id missing from the dialog is passed over silently, unlike in ComboOf, which needs the
// control to exist.
void Enable(CWnd* w, int id, bool on) {
  if (CWnd* c = w->GetDlgItem(id)) c->EnableWindow(on);
}
// Copies the text out of the local CString, so the returned string doesn't depend on its buffer.
std::string Text(CWnd* w, int id) {
  CString s;
  w->GetDlgItemText(id, s);
  return static_cast<LPCTSTR>(s);
}

}  // namespace

// ---------------------------------------------------------------------------
// Audio output

std::vector<int> CAudioPage0::BitRates(int kind) {
  // A kind with no fixed rates, such as WAV, gives an empty list, which FillBitRates turns into an
  // empty, disabled box.
  std::vector<int> out;
  if (kind == kMP3) out.assign(std::begin(kMP3Rates), std::end(kMP3Rates));
  if (kind == kWMA)
    for (const auto& row : kWMARates) out.push_back(row[0]);
  return out;
}

// Rebuilds the list for one file kind and selects the rate stored in the page, not the one last
// picked in the box. If the new list lacks that rate, nothing is selected: a stored 24 is in the
// WMA list but not the MP3 list, so switching to MP3 leaves the box blank.
void CAudioPage0::FillBitRates(int kind) {
  CComboBox& box = Combo(kBitRate);
  box.ResetContent();
  int chosen = -1;
  for (int rate : BitRates(kind)) {
    int i = box.AddString(std::to_string(rate).c_str());
    // The rate travels as item data so that Apply can read the number without parsing the text.
    box.SetItemData(i, static_cast<DWORD_PTR>(rate));
    if (rate == m_page->BitRate) chosen = i;
  }
  box.SetCurSel(chosen);
  Enable(this, kBitRate, kind != kWAV);
}

// Only MP3 qualities 0 to 2 let the user choose a bit rate. Other values, including -1 for no
// selection, blank and disable the box, and Apply then leaves the stored BitRate as it was.
void CAudioPage0::ApplyQuality(int quality) {
  if (quality >= 0 && quality <= 2) {
    Enable(this, kBitRate, true);
    FillBitRates(kMP3);
  } else {
    Enable(this, kBitRate, false);
    Combo(kBitRate).SetCurSel(-1);
  }
}

BOOL CAudioPage0::OnInitDialog() {
  CProTab::OnInitDialog();
  CComboBox& kind = Combo(kKind);
  for (UINT i = 0; i < 3; ++i) kind.AddString(qelui::RcString(kKindTexts + i).c_str());
  // The list index is itself the FileType value, so the order of the three strings must agree with
  // kWMA, kMP3 and kWAV.
  kind.SetCurSel(m_page->FileType);
  CComboBox& quality = Combo(kQuality);
  for (UINT i = 0; i < 8; ++i) quality.AddString(qelui::RcString(kQualityTexts + i).c_str());
  FillBitRates(m_page->FileType);
  if (m_page->FileType == kMP3) {
    quality.SetCurSel(m_page->EncQuality);
    // FillBitRates has already enabled and filled the box, so only a quality above 2 needs to undo
    // that.
    if (m_page->EncQuality > 2) ApplyQuality(m_page->EncQuality);
  } else {
    quality.SetCurSel(-1);
    Enable(this, kQuality, false);
  }
  CheckDlgButton(kTwoSecIndex, m_page->AddTwoSecIndex0 ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(kCloseDisc, m_page->CloseAudioDisc ? BST_CHECKED : BST_UNCHECKED);
  return TRUE;
}

BOOL CAudioPage0::OnCommand(WPARAM wp, LPARAM lp) {
  if (HIWORD(wp) == CBN_SELCHANGE && LOWORD(wp) == kKind) {
    int kind = Combo(kKind).GetCurSel();
    // This must come before the quality handling below, because it enables the bit rate box for
    // MP3 and ApplyQuality may have to disable it again. With a stored quality of 4, the 13 MP3
    // rates are listed first and the box is then blanked and disabled.
    FillBitRates(kind);
    CComboBox& quality = Combo(kQuality);
    if (kind == kMP3) {
      Enable(this, kQuality, true);
      // A stored quality of -1 means none was chosen yet, and 1 is offered instead. The page field
      // itself changes only in Apply.
      int q = m_page->EncQuality == -1 ? 1 : m_page->EncQuality;
      quality.SetCurSel(q);
      if (q > 2) ApplyQuality(q);
    } else {
      Enable(this, kQuality, false);
      quality.SetCurSel(-1);
    }
    return TRUE;
  }
  if (HIWORD(wp) == CBN_SELCHANGE && LOWORD(wp) == kQuality) {
    ApplyQuality(Combo(kQuality).GetCurSel());
    return TRUE;
  }
  return CProTab::OnCommand(wp, lp);
}

// Reads the controls back into the page. A combo box without a selection leaves its old setting
// untouched, so disabling the quality box for WMA or WAV doesn't lose the stored EncQuality.
void CAudioPage0::Apply() {
  int kind = Combo(kKind).GetCurSel();
  if (kind >= 0) m_page->FileType = kind;
  if (kind == kWMA || kind == kMP3) {
    int sel = Combo(kBitRate).GetCurSel();
    if (sel >= 0) m_page->BitRate = static_cast<int>(Combo(kBitRate).GetItemData(sel));
  }
  // Repeats what kWMARates says: its 24 and 32 rows use 22050 and the others 44100. MP3 and WAV
  // always get 44100, so an MP3 rate of 32 isn't affected. A change to the table's sample rates
  // has to be made here too.
  m_page->SampleRate = kind == kWMA && (m_page->BitRate == 24 || m_page->BitRate == 32) ? 22050 : 44100;
  m_page->Channels = 2;
  m_page->SampleSize = 16;
  int q = Combo(kQuality).GetCurSel();
  if (q >= 0) m_page->EncQuality = q;
  m_page->AddTwoSecIndex0 = Checked(this, kTwoSecIndex);
  m_page->CloseAudioDisc = Checked(this, kCloseDisc);
}

// ---------------------------------------------------------------------------
// CD database

void CAudioPage1::SetComboText(LPCTSTR text) {
  // The edit part of the box takes the text (the window text of a combo
  // box is its edit's).
  m_remote.SendMessage(WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
}

BOOL CAudioPage1::OnInitDialog() {
  CProTab::OnInitDialog();
  // The control must be subclassed before the history calls below, which work through m_remote's
  // window.
  m_remote.SubclassDlgItem(kRemotePath, this);
  m_remote.SetAutoPersistent(kHistory);
  // With no entries in the list, the default server text is added and saved, so the box has
  // something to offer.
  if (m_remote.GetCount() == 0) {
    m_remote.AddNewItemToHistory(qelui::RcString(kDefaultRemote).c_str());
    m_remote.SaveContents();
  }
  if (!m_page->RemoteDbPath.IsEmpty()) SetComboText(m_page->RemoteDbPath);
  SetDlgItemText(kLocalPath, m_page->LocalDbPath);
  CheckDlgButton(kLocal, m_page->LocalDatabase ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(kRemote, m_page->RemoteDatabase ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(kUpdate, m_page->UpdateLocaldb ? BST_CHECKED : BST_UNCHECKED);
  Enable(this, kLocalPath, m_page->LocalDatabase);
  Enable(this, kBrowse, m_page->LocalDatabase);
  Enable(this, kRemotePath, m_page->RemoteDatabase);
  return TRUE;
}

// The two database check boxes write their flags to the page at once, and Apply later relies on
// those flags instead of reading the boxes again.
BOOL CAudioPage1::OnCommand(WPARAM wp, LPARAM lp) {
  if (HIWORD(wp) != BN_CLICKED) return CProTab::OnCommand(wp, lp);
  switch (LOWORD(wp)) {
    case kLocal: {
      bool on = Checked(this, kLocal);
      m_page->LocalDatabase = on;
      Enable(this, kLocalPath, on);
      Enable(this, kBrowse, on);
      // The field was enabled just above, since a disabled window can't take the keyboard focus.
      if (on) GetDlgItem(kLocalPath)->SetFocus();
      return TRUE;
    }
    case kRemote: {
      bool on = Checked(this, kRemote);
      m_page->RemoteDatabase = on;
      Enable(this, kRemotePath, on);
      // The default is only shown here. It becomes the stored path when Apply reads the box.
      if (on && m_page->RemoteDbPath.IsEmpty()) SetComboText(qelui::RcString(kDefaultRemote).c_str());
      return TRUE;
    }
    case kBrowse: {
      // Browsing starts from the stored local path, or from the work folder if there is none. The
      // string has to live until DoModal returns, because m_ofn keeps only a pointer to its
      // characters.
      CString start = m_page->LocalDbPath.IsEmpty() ? m_page->m_workFolder : m_page->LocalDbPath;
      CString chosen;
      CFolderDialog dlg(chosen, 0);
      dlg.m_ofn.lpstrInitialDir = static_cast<LPCTSTR>(start);
      dlg.m_ofn.lpstrTitle = static_cast<LPCTSTR>(start);
      if (dlg.DoModal() == IDOK) {
        m_page->LocalDbPath = chosen;
        SetDlgItemText(kLocalPath, chosen);
      }
      return TRUE;
    }
    default: return CProTab::OnCommand(wp, lp);
  }
}

// A path is read back only while its database is switched on, so switching one off keeps the path
// stored before.
void CAudioPage1::Apply() {
  if (m_page->LocalDatabase) m_page->LocalDbPath = Text(this, kLocalPath).c_str();
  if (m_page->RemoteDatabase) {
    // WM_GETTEXT counts the terminating null in the size it is given, so at most 1023 characters
    // of the path are kept.
    char text[1024] = {0};
    m_remote.SendMessage(WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text));
    m_page->RemoteDbPath = text;
    m_remote.AddNewItemToHistory(m_page->RemoteDbPath);
    m_remote.SaveContents();
  }
  m_page->UpdateLocaldb = Checked(this, kUpdate);
}

// ---------------------------------------------------------------------------
// Proxy

void CAudioPage2::ShowExample(bool on) {
  // A stored address always wins: switching between the two buttons changes the address field only
  // while ProxyPath is empty.
  if (!m_page->ProxyPath.IsEmpty()) return;
  SetDlgItemText(kAddress, on ? kExample : "");
}

BOOL CAudioPage2::OnInitDialog() {
  CProTab::OnInitDialog();
  // Any Proxy value other than 1 is treated as no proxy.
  bool use = m_page->Proxy == 1;
  CheckDlgButton(kUse, use ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(kNone, use ? BST_UNCHECKED : BST_CHECKED);
  for (int id : {kAddress, kUser, kPassword}) Enable(this, id, use);
  // User and password are loaded only together with a stored address. Without one, the address
  // field is left to ShowExample.
  if (!m_page->ProxyPath.IsEmpty()) {
    SetDlgItemText(kAddress, m_page->ProxyPath);
    SetDlgItemText(kUser, m_page->ProxyUser);
    SetDlgItemText(kPassword, m_page->ProxyPassword);
  } else {
    ShowExample(!use);
  }
  return TRUE;
}

// Sets both buttons by hand so that they exclude each other, and stores the choice in the page at
// once because Apply decides by m_page->Proxy.
BOOL CAudioPage2::OnCommand(WPARAM wp, LPARAM lp) {
  if (HIWORD(wp) == BN_CLICKED && (LOWORD(wp) == kUse || LOWORD(wp) == kNone)) {
    bool use = LOWORD(wp) == kUse;
    CheckDlgButton(kUse, use ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(kNone, use ? BST_UNCHECKED : BST_CHECKED);
    m_page->Proxy = use ? 1 : 0;
    for (int id : {kAddress, kUser, kPassword}) Enable(this, id, use);
    ShowExample(!use);
    if (use) GetDlgItem(kAddress)->SetFocus();
    return TRUE;
  }
  return CProTab::OnCommand(wp, lp);
}

// With the proxy off nothing is copied, which keeps the example text out of ProxyPath and
// preserves the address, user and password stored earlier.
void CAudioPage2::Apply() {
  if (m_page->Proxy != 1) return;
  m_page->ProxyPath = Text(this, kAddress).c_str();
  m_page->ProxyUser = Text(this, kUser).c_str();
  m_page->ProxyPassword = Text(this, kPassword).c_str();
}

// ---------------------------------------------------------------------------
// The page

COptionsPagePro0::~COptionsPagePro0() { DeleteTabs(); }

// Runs from both OnInitDialog and the destructor, so it must stand repeated calls. The loop
// variable is a reference so that the member pointers themselves become null, and deleting null
// does nothing.
void COptionsPagePro0::DeleteTabs() {
  for (CProTab*& t : m_tabs) {
    delete t;
    t = nullptr;
  }
}

// One list of fields serves both directions: with `in` set each value goes from the options to the
// page, otherwise back. A new setting needs one line here for both ways. The helpers take
// references, so the page field and the option must have exactly the same type.
void COptionsPagePro0::Exchange(BOOL in, COptions& o) {
  auto num = [in](int& page, int& store) { in ? page = store : store = page; };
  auto text = [in](CString& page, CString& store) { in ? page = store : store = page; };
  num(FileType, o.FileType);
  num(BitRate, o.BitRate);
  num(SampleRate, o.SampleRate);
  num(SampleSize, o.SampleSize);
  num(Channels, o.Channels);
  num(EncQuality, o.EncQuality);
  num(CloseAudioDisc, o.CloseAudioDisc);
  num(AddTwoSecIndex0, o.AddTwoSecIndex0);
  num(LocalDatabase, o.LocalDatabase);
  num(Proxy, o.Proxy);
  num(RemoteDatabase, o.RemoteDatabase);
  num(UpdateLocaldb, o.UpdateLocaldb);
  text(LocalDbPath, o.LocalDbPath);
  text(RemoteDbPath, o.RemoteDbPath);
  text(ProxyPath, o.ProxyPath);
  text(ProxyUser, o.ProxyUser);
  text(ProxyPassword, o.ProxyPassword);
  // The work folder is copied inward only. The page needs it as the starting point for browsing
  // and doesn't change it.
  if (in) m_workFolder = o.WorkFolder;
}

BOOL COptionsPagePro0::OnInitDialog() {
  CPropertyPage::OnInitDialog();
  // The same page object can be initialised again when its sheet is reopened, and tabs left from
  // the previous time would leak when m_tabs is overwritten.
  DeleteTabs();
  auto* tabs = static_cast<CTabCtrl*>(GetDlgItem(kTabs));
  CWnd* place = GetDlgItem(kPlaceholder);
  // Hiding the placeholder doesn't alter its rectangle, which CreateTabs still reads to position
  // the tabs.
  if (place) place->ShowWindow(SW_HIDE);
  // Caption i names tab i of the array below, so the two lists must be kept in the same order.
  static const UINT kCaptions[3] = {4440, 7617, 7618};
  m_tabs = {new CAudioPage0(this), new CAudioPage1(this), new CAudioPage2(this)};
  CreateTabs(this, tabs, place, kCaptions, m_tabs);
  ShowTab(0);
  return TRUE;
}

void COptionsPagePro0::ShowTab(int index) { ShowOneTab(static_cast<CTabCtrl*>(GetDlgItem(kTabs)), m_tabs, index); }

BOOL COptionsPagePro0::OnNotify(WPARAM wp, LPARAM lp, LRESULT* result) {
  auto* hdr = reinterpret_cast<NMHDR*>(lp);
  if (hdr && static_cast<int>(hdr->idFrom) == kTabs && hdr->code == static_cast<UINT>(TCN_SELCHANGE)) {
    // By the time TCN_SELCHANGE arrives the tab control has already changed its selection, so
    // GetCurSel gives the new tab.
    ShowTab(static_cast<CTabCtrl*>(GetDlgItem(kTabs))->GetCurSel());
    return TRUE;
  }
  return CPropertyPage::OnNotify(wp, lp, result);
}

// Applies the tabs to the page's fields only. The tab objects stay until the next OnInitDialog or
// the destructor.
void COptionsPagePro0::OnOK() {
  for (CProTab* t : m_tabs)
    if (t && t->m_hWnd) t->Apply();
  CPropertyPage::OnOK();
}

// ---------------------------------------------------------------------------
// Page 11

namespace {

// Converts seconds since 1970 to local calendar time. If the conversion fails, the result is all
// zeros.
SYSTEMTIME ToSystemTime(LONGLONG value) {
  SYSTEMTIME st{};
  time_t t = static_cast<time_t>(value);
  struct tm tm {};
  if (!localtime_r(&t, &tm)) return st;
  // struct tm counts years from 1900 and months from 0, so a tm_year of 124 with a tm_mon of 0
  // becomes 2024 and month 1. FromDateAndTime does the reverse.
  st.wYear = static_cast<WORD>(tm.tm_year + 1900);
  st.wMonth = static_cast<WORD>(tm.tm_mon + 1);
  st.wDay = static_cast<WORD>(tm.tm_mday);
  st.wDayOfWeek = static_cast<WORD>(tm.tm_wday);
  st.wHour = static_cast<WORD>(tm.tm_hour);
  st.wMinute = static_cast<WORD>(tm.tm_min);
  st.wSecond = static_cast<WORD>(tm.tm_sec);
  return st;
}

// The local time of a date and a time of day; 0 for years before 1900.
LONGLONG FromDateAndTime(const SYSTEMTIME& date, const SYSTEMTIME& time) {
  if (date.wYear < 1900) return 0;
  struct tm tm {};
  tm.tm_year = date.wYear - 1900;
  tm.tm_mon = date.wMonth - 1;
  tm.tm_mday = date.wDay;
  tm.tm_hour = time.wHour;
  tm.tm_min = time.wMinute;
  tm.tm_sec = time.wSecond;
  // -1 lets mktime work out whether daylight saving time applies on that date. A fixed value could
  // shift the result by an hour.
  tm.tm_isdst = -1;
  time_t t = mktime(&tm);
  // A failed conversion also becomes 0, the value the date tabs use for a date that is switched
  // off.
  return t == static_cast<time_t>(-1) ? 0 : static_cast<LONGLONG>(t);
}

CDateTimeCtrl* Picker(CWnd* w, int id) { return static_cast<CDateTimeCtrl*>(w->GetDlgItem(id)); }
// Returns a reference, so the control must exist in the dialog.
CComboBox& ComboOf(CWnd* w, int id) { return *static_cast<CComboBox*>(w->GetDlgItem(id)); }
void SetCheck(CWnd* w, int id, bool on) { w->CheckDlgButton(id, on ? BST_CHECKED : BST_UNCHECKED); }

// Formats a string resource in two passes: the first snprintf only measures, the second writes
// into a string of that size. The resource's placeholders must match the arguments in number and
// type, which the compiler can't check. If measuring gives nothing or fails, the raw resource text
// is returned.
template <typename... A>
std::string Format(UINT id, A... args) {
  std::string f = qelui::RcString(id);
  int n = std::snprintf(nullptr, 0, f.c_str(), args...);
  if (n <= 0) return f;
  std::string out(static_cast<size_t>(n), '\0');
  // The size passed includes one more character for the terminating null, which std::string always
  // has room for behind its contents.
  std::snprintf(out.data(), out.size() + 1, f.c_str(), args...);
  return out;
}

}  // namespace

// Medium and data type -------------------------------------------------------

BOOL CPrePage0::OnInitDialog() {
  CPreTab::OnInitDialog();
  // A MediaType other than 2 or 3 leaves both boxes clear, and Apply stores that state as 7.
  SetCheck(this, kCDR, m_page->MediaType == 2);
  SetCheck(this, kCDRW, m_page->MediaType == 3);
  SetCheck(this, kMode1, m_page->DataType == 1);
  SetCheck(this, kMode2, m_page->DataType == 0);
  return TRUE;
}

BOOL CPrePage0::OnCommand(WPARAM wp, LPARAM lp) {
  if (HIWORD(wp) == BN_CLICKED) {
    // Only a box that has just become checked clears its partner, so a pair can end up with both
    // boxes off. CheckDlgButton sends no BN_CLICKED, so clearing the partner doesn't come back
    // here.
    const int id = LOWORD(wp);
    // Each of the two pairs excludes itself.
    if ((id == kCDR || id == kCDRW) && Checked(this, id)) SetCheck(this, id == kCDR ? kCDRW : kCDR, false);
    if ((id == kMode1 || id == kMode2) && Checked(this, id)) SetCheck(this, id == kMode1 ? kMode2 : kMode1, false);
  }
  return CPreTab::OnCommand(wp, lp);
}

void CPrePage0::Apply() {
  m_page->MediaType = Checked(this, kCDR) ? 2 : Checked(this, kCDRW) ? 3 : 7;
  m_page->DataType = Checked(this, kMode1) ? 1 : 0;
}

// File system ----------------------------------------------------------------

BOOL CPrePage2::OnInitDialog() {
  CPreTab::OnInitDialog();
  const DWORD iso = static_cast<DWORD>(m_page->ISO9660);
  // The order of these strings fixes the indices used below and in Word(). String 7601 comes last
  // in all four boxes, which is what UpdateWarning relies on.
  for (int id : {kLevel, kJolietKind}) {
    for (UINT s : {7530u, 7531u, 7532u, 7601u}) ComboOf(this, id).AddString(qelui::RcString(s).c_str());
  }
  for (int id : {kUdfVersion, kNames}) {
    for (UINT s : {7602u, 7601u}) ComboOf(this, id).AddString(qelui::RcString(s).c_str());
  }
  SetCheck(this, kIsoUdf, iso & 0x20000);
  const DWORD level = iso & 0xE00;
  // Bits 9 to 11 hold the level, so 0x400 selects entry 1 and 0 selects the last entry, 3. A
  // combination of several of these bits matches no entry and leaves the box blank.
  ComboOf(this, kLevel).SetCurSel(level == 0x200 ? 0 : level == 0x400 ? 1 : level == 0x800 ? 2 : level == 0 ? 3 : -1);
  SetCheck(this, kUdf, m_page->UDF);
  if ((iso & 0x20000) || m_page->UDF) {
    Enable(this, kUdfVersion, true);
    const DWORD v = iso & 0xC000;
    ComboOf(this, kUdfVersion).SetCurSel(v == 0 ? 0 : v == 0x4000 ? 1 : -1);
  } else {
    Enable(this, kUdfVersion, false);
    ComboOf(this, kUdfVersion).SetCurSel(-1);
  }
  // Bits 20 to 23 hold the Joliet kind, and 0 means no Joliet unless the Joliet-only flag
  // 0x10000000 is set. That flag implies Joliet, so its box is checked and locked.
  const DWORD joliet = iso & 0xF00000;
  if (iso & 0x10000000) {
    SetCheck(this, kJolietOnly, true);
    SetCheck(this, kJoliet, true);
    Enable(this, kJoliet, false);
  } else {
    SetCheck(this, kJolietOnly, false);
    SetCheck(this, kJoliet, joliet != 0);
  }
  const bool jolietOn = (iso & 0x10000000) || joliet != 0;
  Enable(this, kJolietKind, jolietOn);
  // The index order isn't numeric: 0x200000, 0x300000, 0x400000 and 0x100000 are entries 0 to 3,
  // as in kJolietKinds. Any other kind falls to entry 0 while Joliet is on.
  ComboOf(this, kJolietKind)
      .SetCurSel(!jolietOn            ? -1
                 : joliet == 0x100000 ? 3
                 : joliet == 0x300000 ? 1
                 : joliet == 0x400000 ? 2
                                      : 0);
  ComboOf(this, kNames).SetCurSel(((iso >> 24) & 7) == 1 ? 1 : 0);
  SetCheck(this, kDvdBoot, iso & 0x80000000);
  SetCheck(this, kBoot, m_page->Boot);
  SetCheck(this, kHybrid, m_page->Hybrid);
  // These are the entries chosen when a box is switched on before any earlier selection has been
  // remembered.
  m_rememberUdf = 0;
  m_rememberJoliet = 1;
  UpdateWarning();
  return TRUE;
}

LRESULT CPrePage2::WindowProc(UINT msg, WPARAM wp, LPARAM lp) {
  // Looks the control up only for the colour message, so that other messages don't pay for it.
  CWnd* warning = msg == WM_CTLCOLORSTATIC ? GetDlgItem(kWarning) : nullptr;
  if (warning && reinterpret_cast<HWND>(lp) == warning->m_hWnd) {
    auto dc = reinterpret_cast<HDC>(wp);
    ::SetTextColor(dc, RGB(255, 0, 0));
    ::SetBkMode(dc, TRANSPARENT);
    // The returned brush paints the control's background. The null brush paints nothing, and as a
    // stock object it needs no cleanup.
    return reinterpret_cast<LRESULT>(::GetStockObject(NULL_BRUSH));
  }
  return CPreTab::WindowProc(msg, wp, lp);
}

// The version box serves two check boxes and is disabled only when both are off. Its selection is
// remembered at that moment: with entry 1 chosen, clearing the last box blanks the list, and
// checking either box again brings back entry 1.
void CPrePage2::UdfClicked() {
  const bool any = Checked(this, kIsoUdf) || Checked(this, kUdf);
  CWnd* version = GetDlgItem(kUdfVersion);
  if (!any) {
    m_rememberUdf = ComboOf(this, kUdfVersion).GetCurSel();
    ComboOf(this, kUdfVersion).SetCurSel(-1);
    version->EnableWindow(FALSE);
  } else if (!version->IsWindowEnabled()) {
    // Restoring happens only when the box was disabled, so checking the second box while the first
    // is on doesn't reset the user's version.
    version->EnableWindow(TRUE);
    ComboOf(this, kUdfVersion).SetCurSel(m_rememberUdf);
  }
}

void CPrePage2::UpdateWarning() {
  // The red note shows while a box offers its last entry.
  bool last = false;
  for (int id : {kLevel, kUdfVersion, kJolietKind, kNames}) {
    CComboBox& c = ComboOf(this, id);
    // The test for a selection is needed because an empty box has index -1 and a count of 0, and
    // -1 would equal 0 - 1. In the four-entry level box, index 3 turns the note on.
    last = last || (c.GetCurSel() >= 0 && c.GetCurSel() == c.GetCount() - 1);
  }
  if (CWnd* w = GetDlgItem(kWarning)) w->ShowWindow(last ? SW_SHOW : SW_HIDE);
}

BOOL CPrePage2::OnCommand(WPARAM wp, LPARAM lp) {
  const int id = LOWORD(wp);
  if (HIWORD(wp) == BN_CLICKED) {
    CComboBox& kind = ComboOf(this, kJolietKind);
    switch (id) {
      case kIsoUdf:
      case kUdf:
        UdfClicked();
        UpdateWarning();
        return TRUE;
      case kJolietOnly:
        // Joliet-only forces the Joliet box on and locks it, and picks a kind if none is selected.
        // Clearing it merely unlocks that box, leaving Joliet checked with its kind.
        if (Checked(this, kJolietOnly)) {
          SetCheck(this, kJoliet, true);
          Enable(this, kJoliet, false);
          Enable(this, kJolietKind, true);
          if (kind.GetCurSel() < 0) kind.SetCurSel(m_rememberJoliet);
        } else {
          Enable(this, kJoliet, true);
        }
        UpdateWarning();
        return TRUE;
      case kJoliet:
        if (Checked(this, kJoliet)) {
          Enable(this, kJolietKind, true);
          kind.SetCurSel(m_rememberJoliet);
        } else {
          // The selection has to be saved before it is cleared, so that checking the box again can
          // restore it.
          m_rememberJoliet = kind.GetCurSel();
          kind.SetCurSel(-1);
          Enable(this, kJolietKind, false);
        }
        UpdateWarning();
        return TRUE;
      default: break;
    }
  }
  if (HIWORD(wp) == CBN_SELCHANGE) {
    UpdateWarning();
    return TRUE;
  }
  return CPreTab::OnCommand(wp, lp);
}

// Builds the word from zero, so it carries only bits that a control stands for. For example, level
// entry 1, Joliet kind entry 1 and the first names entry give 0x400 + 0x300000 + 0x2000000 =
// 0x2300400.
DWORD CPrePage2::Word() {
  DWORD iso = 0;
  static const DWORD kLevels[4] = {0x200, 0x400, 0x800, 0};
  static const DWORD kJolietKinds[4] = {0x200000, 0x300000, 0x400000, 0x100000};
  int level = ComboOf(this, kLevel).GetCurSel();
  if (level >= 0 && level < 4) iso |= kLevels[level];
  if ((Checked(this, kIsoUdf) || Checked(this, kUdf)) && ComboOf(this, kUdfVersion).GetCurSel() == 1) iso |= 0x4000;
  if (Checked(this, kIsoUdf)) iso |= 0x20000;
  int kind = ComboOf(this, kJolietKind).GetCurSel();
  // The kind counts only while its box is enabled, which is how Joliet being off yields no kind
  // bits.
  if (GetDlgItem(kJolietKind)->IsWindowEnabled() && kind >= 0 && kind < 4) iso |= kJolietKinds[kind];
  iso |= ComboOf(this, kNames).GetCurSel() == 1 ? 0x1000000 : 0x2000000;
  if (Checked(this, kJolietOnly)) iso |= 0x10000000;
  if (Checked(this, kDvdBoot)) iso |= 0x80000000;
  return iso;
}

// The separate UDF box has its own field, while the ISO plus UDF choice lives in the word as
// 0x20000. Both share the version bits.
void CPrePage2::Apply() {
  m_page->UDF = Checked(this, kUdf);
  m_page->Boot = Checked(this, kBoot);
  m_page->Hybrid = Checked(this, kHybrid);
  m_page->ISO9660 = static_cast<int>(Word());
}

// Volume texts -----------------------------------------------------------------

const CPrePage5::Field CPrePage5::kFields[7] = {{7018, 0, 32}, {1270, 1, 128}, {1271, 2, 128}, {1272, 3, 128},
                                                {1267, 4, 37}, {1269, 5, 37},  {1268, 6, 37}};

BOOL CPrePage5::OnInitDialog() {
  CPreTab::OnInitDialog();
  // volumeIndex is a position in m_volume, whose order is set by the store array in
  // COptionsPagePro1::Exchange. Control 1267, for instance, has index 4 and so edits PVDCopyRight.
  for (const Field& f : kFields) {
    // This limits what the user can type. It doesn't shorten a longer text set by the program.
    SendDlgItemMessage(f.id, EM_LIMITTEXT, static_cast<WPARAM>(f.limit));
    SetDlgItemText(f.id, m_page->m_volume[static_cast<size_t>(f.volumeIndex)]);
  }
  return TRUE;
}

void CPrePage5::Apply() {
  for (const Field& f : kFields) m_page->m_volume[static_cast<size_t>(f.volumeIndex)] = Text(this, f.id).c_str();
}

// Drives and writing options ----------------------------------------------------

std::string CPrePage1::CountText(int count) { return count > 64 ? qelui::RcString(6520) : Format(6519, count); }

// A drive's property word holds its access kind in bits 1 and 2 and a count from bit 8 up. The
// kinds 0, 2, 4 and 6 map to strings 7526 to 7529, and only kind 6 shows its count: 0x2006 is kind
// 6 with a count of 32.
std::string CPrePage1::AccessText(DWORD prop) {
  const DWORD kind = prop & 6;
  std::string text = qelui::RcString(7526 + kind / 2);
  if (kind == 6) text += " " + CountText(static_cast<int>(prop >> 8));
  return text;
}

// CAV forces both close options on and locks them. The user's own choices are saved before being
// overwritten, and come back when CAV is cleared. During initialisation with CAV off nothing may
// be restored, because nothing has been saved yet.
void CPrePage1::ApplyCAV(bool init) {
  if (Checked(this, kCAV)) {
    m_savedCloseCD = Checked(this, kCloseCD);
    m_savedCloseDVD = Checked(this, kCloseDVD);
    SetCheck(this, kCloseCD, true);
    SetCheck(this, kCloseDVD, true);
    Enable(this, kCloseCD, false);
    Enable(this, kCloseDVD, false);
  } else if (!init) {
    SetCheck(this, kCloseCD, m_savedCloseCD);
    SetCheck(this, kCloseDVD, m_savedCloseDVD);
    Enable(this, kCloseCD, true);
    Enable(this, kCloseDVD, true);
  }
}

BOOL CPrePage1::OnInitDialog() {
  CPreTab::OnInitDialog();
  SetCheck(this, kPostGap, m_page->PostGap);
  SetCheck(this, kCloseCD, m_page->CloseCD);
  SetCheck(this, kCloseDVD, m_page->CloseDVD);
  SetCheck(this, kCAV, m_page->CAV);
  SetCheck(this, kFixVideo, m_page->FixVideoTS);
  SetCheck(this, kAutoImp, m_page->AutoImp);
  SetCheck(this, kDoNotAppend, m_page->DoNotAppend);
  // Must follow the SetCheck calls above, since it saves the state of the close boxes.
  ApplyCAV(true);
  m_list.SubclassDlgItem(kDrives, this);
  RECT r{};
  m_list.GetClientRect(&r);
  m_list.InsertColumn(0, qelui::RcString(7475).c_str(), LVCFMT_LEFT, 50);
  // The second column takes the remaining width but at least 60: a client width of 300 gives 300 -
  // 16 - 55 = 229, while 120 would give 49 and is raised to 60.
  m_list.InsertColumn(1, qelui::RcString(7476).c_str(), LVCFMT_LEFT,
                      std::max(60, static_cast<int>(r.right - r.left) - 16 - 55));
  // Entries 0 to 25 are the drives A: to Z:, and entry 26 is the one named by string 7478. Entries
  // with bit 0 set get no row, so row numbers and drive numbers differ.
  for (int i = 0; i < 27 && i < static_cast<int>(m_page->m_drives.size()); ++i) {
    DWORD prop = m_page->m_drives[static_cast<size_t>(i)];
    if (prop & 1) continue;
    std::string name = i < 26 ? std::string(1, static_cast<char>('A' + i)) + ":" : qelui::RcString(7478);
    int row = m_list.InsertItem(m_list.GetItemCount(), name.c_str());
    m_list.SetItemData(row, prop);
    m_list.SetItemText(row, 1, AccessText(prop).c_str());
  }
  CComboBox& access = ComboOf(this, kAccess);
  for (UINT s = 7526; s <= 7529; ++s) access.AddString(qelui::RcString(s).c_str());
  access.SetCurSel(0);
  auto* slider = static_cast<CSliderCtrl*>(GetDlgItem(kCount));
  // The top position, 65, lies one above the largest count shown as a number. CountText gives it
  // the fixed text 6520.
  slider->SetRange(1, 65);
  slider->SetTicFreq(3);
  slider->SetPos(32);
  Enable(this, kCount, false);
  GetDlgItem(kCountText)->ShowWindow(SW_HIDE);
  if (m_list.GetItemCount() > 0) {
    m_list.SetItemState(0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    ItemClicked(0);
  }
  return TRUE;
}

// Carries one row's settings into the controls, the opposite of SetSelected. A negative row,
// meaning none was found, is ignored.
void CPrePage1::ItemClicked(int item) {
  if (item < 0) return;
  const DWORD prop = static_cast<DWORD>(m_list.GetItemData(item));
  const DWORD kind = prop & 6;
  // Setting the selection or the slider position from code sends no CBN_SELCHANGE or WM_HSCROLL,
  // so showing a row doesn't write back to the selected rows.
  ComboOf(this, kAccess).SetCurSel(static_cast<int>(kind / 2));
  const bool count = kind == 6;
  Enable(this, kCount, count);
  GetDlgItem(kCountText)->ShowWindow(count ? SW_SHOW : SW_HIDE);
  if (count) {
    static_cast<CSliderCtrl*>(GetDlgItem(kCount))->SetPos(static_cast<int>(prop >> 8));
    SetDlgItemText(kCountText, CountText(static_cast<int>(prop >> 8)).c_str());
  }
}

// Gives all selected rows the same new word, built from the access box and the slider. A slider at
// 10 with kind 6 gives 10 * 256 + 6 = 2566. A blank access box counts as kind 0.
void CPrePage1::SetSelected() {
  const DWORD kind = static_cast<DWORD>(std::max(0, ComboOf(this, kAccess).GetCurSel())) * 2;
  const int pos = static_cast<CSliderCtrl*>(GetDlgItem(kCount))->GetPos();
  const DWORD value = kind == 6 ? (static_cast<DWORD>(pos) << 8) + 6 : kind;
  for (int i = m_list.GetNextItem(-1, LVNI_SELECTED); i >= 0; i = m_list.GetNextItem(i, LVNI_SELECTED)) {
    m_list.SetItemData(i, value);
    m_list.SetItemText(i, 1, AccessText(value).c_str());
  }
}

BOOL CPrePage1::OnCommand(WPARAM wp, LPARAM lp) {
  if (HIWORD(wp) == BN_CLICKED && LOWORD(wp) == kCAV) {
    ApplyCAV(false);
    return TRUE;
  }
  if (HIWORD(wp) == CBN_SELCHANGE && LOWORD(wp) == kAccess) {
    // Entry 3 is kind 6, the only one that uses the count.
    const bool count = ComboOf(this, kAccess).GetCurSel() == 3;
    Enable(this, kCount, count);
    GetDlgItem(kCountText)->ShowWindow(count ? SW_SHOW : SW_HIDE);
    if (count) SetDlgItemText(kCountText, CountText(static_cast<CSliderCtrl*>(GetDlgItem(kCount))->GetPos()).c_str());
    // Comes last because it reads the access box and the slider as they now stand.
    SetSelected();
    return TRUE;
  }
  return CPreTab::OnCommand(wp, lp);
}

void CPrePage1::OnHScroll(UINT code, UINT pos, CWnd* bar) {
  if (bar && bar->GetDlgCtrlID() == kCount) {
    // Asks the slider for its position because the `pos` argument is meaningful only for some
    // scroll codes, such as dragging the thumb, and not for arrow keys or page steps.
    SetDlgItemText(kCountText, CountText(static_cast<CSliderCtrl*>(GetDlgItem(kCount))->GetPos()).c_str());
    SetSelected();
    return;
  }
  CPreTab::OnHScroll(code, pos, bar);
}

BOOL CPrePage1::OnNotify(WPARAM wp, LPARAM lp, LRESULT* result) {
  auto* hdr = reinterpret_cast<NMHDR*>(lp);
  if (hdr && static_cast<int>(hdr->idFrom) == kDrives) {
    // The cast fields are read only after the code is known to be LVN_ITEMCHANGED. That case
    // reacts only when a row goes from unselected to selected, so focus changes and deselections
    // don't reload the controls.
    auto* nm = reinterpret_cast<NMLISTVIEW*>(lp);
    if (hdr->code == static_cast<UINT>(NM_CLICK) ||
        (hdr->code == static_cast<UINT>(LVN_ITEMCHANGED) && (nm->uNewState & LVIS_SELECTED) &&
         !(nm->uOldState & LVIS_SELECTED))) {
      ItemClicked(hdr->code == static_cast<UINT>(NM_CLICK) ? m_list.GetNextItem(-1, LVNI_FOCUSED) : nm->iItem);
      return TRUE;
    }
  }
  return CPreTab::OnNotify(wp, lp, result);
}

void CPrePage1::Apply() {
  m_page->PostGap = Checked(this, kPostGap);
  // With CAV on the close boxes are forced, so the stored values are the forced ones.
  m_page->CloseCD = Checked(this, kCloseCD);
  m_page->CloseDVD = Checked(this, kCloseDVD);
  m_page->CAV = Checked(this, kCAV);
  m_page->FixVideoTS = Checked(this, kFixVideo);
  m_page->AutoImp = Checked(this, kAutoImp);
  m_page->DoNotAppend = Checked(this, kDoNotAppend);
  const std::string network = qelui::RcString(7478);
  for (int i = 0; i < m_list.GetItemCount(); ++i) {
    std::string name = static_cast<LPCTSTR>(m_list.GetItemText(i, 0));
    // The drive index is recovered from the row's name, because skipped drives shift the rows:
    // "C:" gives 2. A name starting below 'A' wraps to a huge unsigned number and fails the bounds
    // check below. Drives without a row keep their old word.
    size_t index = name == network ? 26 : static_cast<size_t>(name[0] - 'A');
    if (index < m_page->m_drives.size()) m_page->m_drives[index] = static_cast<DWORD>(m_list.GetItemData(i));
  }
}

// File date -----------------------------------------------------------------------

BOOL CPrePage4::OnInitDialog() {
  CPreTab::OnInitDialog();
  // A DateSet of 0 means the feature is off. The pickers are then left at their own default, the
  // current date and time.
  const bool on = m_page->DateSet != 0;
  SetCheck(this, kSet, on);
  Enable(this, kDate, on);
  Enable(this, kTime, on);
  if (on) {
    SYSTEMTIME d = ToSystemTime(m_page->DateSet), t = ToSystemTime(m_page->TimeSet);
    Picker(this, kDate)->SetTime(&d);
    Picker(this, kTime)->SetTime(&t);
  }
  return TRUE;
}

BOOL CPrePage4::OnCommand(WPARAM wp, LPARAM lp) {
  if (HIWORD(wp) == BN_CLICKED && LOWORD(wp) == kSet) {
    Enable(this, kDate, Checked(this, kSet));
    Enable(this, kTime, Checked(this, kSet));
    return TRUE;
  }
  return CPreTab::OnCommand(wp, lp);
}

void CPrePage4::Apply() {
  if (!Checked(this, kSet)) {
    m_page->DateSet = m_page->TimeSet = 0;
    return;
  }
  // Zeroed first, so a date that can't be read has year 0, for which FromDateAndTime returns 0.
  SYSTEMTIME d{}, t{};
  Picker(this, kDate)->GetTime(&d);
  Picker(this, kTime)->GetTime(&t);
  // Both fields receive the same moment, combining the day of one picker with the clock time of
  // the other. OnInitDialog can therefore take the date from one and the time from the other.
  m_page->DateSet = m_page->TimeSet = FromDateAndTime(d, t);
}

// Extensions and dates ------------------------------------------------------------

std::vector<std::string> CPrePage3::SplitExtensions(const std::string& list) {
  std::vector<std::string> out;
  for (size_t i = 0; i + 3 <= list.size(); i += 3) {
    std::string piece = list.substr(i, 3);
    while (!piece.empty() && piece.back() == ' ') piece.pop_back();
    if (!piece.empty()) out.push_back(piece);
  }
  return out;
}

std::string CPrePage3::JoinExtensions(const std::vector<std::string>& extensions) {
  std::string out;
  // Takes a copy of each entry because resize changes it, padding "c" to "c  " or cutting anything
  // longer than three characters. The padding keeps later cells aligned for SplitExtensions.
  for (std::string e : extensions) {
    e.resize(3, ' ');
    out += e;
  }
  return out;
}

// A label must have 1 to 3 characters, contain none that Windows forbids in file names, and not
// repeat another row. The row being edited is left out of the comparison, so confirming an
// unchanged label works. The comparison is case-sensitive.
bool CPrePage3::Acceptable(const std::string& label, HTREEITEM editing) const {
  if (label.empty() || label.size() > 3 || label == "???") return false;
  if (label.find_first_of("\\/:*?\"<>|") != std::string::npos) return false;
  for (HTREEITEM i = m_list.GetRootItem(); i; i = m_list.GetNextSiblingItem(i))
    if (i != editing && std::string(static_cast<LPCTSTR>(m_list.GetItemText(i))) == label) return false;
  return true;
}

// Rows of this list go in through here, so that each gets icon 0 and can be edited in place.
HTREEITEM CPrePage3::Insert(const std::string& ext) {
  HTREEITEM item = m_list.InsertItem(ext.c_str(), 0, 0);
  m_list.SetEditMode(item, OXET_EDIT);
  return item;
}

void CPrePage3::UpdateButtons() { Enable(this, kRemove, m_list.GetRootItem() != nullptr); }

BOOL CPrePage3::OnInitDialog() {
  CPreTab::OnInitDialog();
  m_list.SubclassDlgItem(kList, this);
  RECT r{};
  m_list.GetClientRect(&r);
  m_list.InsertColumn(0, "", LVCFMT_LEFT, std::max(40, static_cast<int>(r.right - r.left) - 4));
  // The image list is a member because the control only refers to it and doesn't own it. It must
  // exist as long as the list shows icons.
  if (m_icons.Create(16, 16, ILC_COLOR32 | ILC_MASK, 1, 1)) {
    qelui::AddDesktopIcon(m_icons.m_hImageList, "", qelui::StockPicture::kFile, 16);
    m_list.SetImageList(&m_icons, LVSIL_SMALL);
  }
  // Follows the column and icon setup, because the rows use both.
  for (const std::string& e : SplitExtensions(static_cast<LPCTSTR>(m_page->ExtensionList))) Insert(e);
  for (int id : {kAdd, kRemove}) {
    auto& button = id == kAdd ? m_addButton : m_removeButton;
    button.SubclassDlgItem(static_cast<UINT>(id), this);
    button.LoadBitmap(id == kAdd ? 6754 : 6755);
    button.SetToolTip(TRUE);
    button.SetToolTipText(qelui::RcString(id == kAdd ? 7482 : 7483).c_str());
  }
  UpdateButtons();
  // DateFrom alone decides whether the range is on, and 0 means off.
  const bool dates = m_page->DateFrom != 0;
  SetCheck(this, kDates, dates);
  Enable(this, kFrom, dates);
  Enable(this, kTo, dates);
  if (dates) {
    SYSTEMTIME f = ToSystemTime(m_page->DateFrom), t = ToSystemTime(m_page->DateTo);
    Picker(this, kFrom)->SetTime(&f);
    Picker(this, kTo)->SetTime(&t);
  }
  return TRUE;
}

BOOL CPrePage3::OnCommand(WPARAM wp, LPARAM lp) {
  if (HIWORD(wp) != BN_CLICKED) return CPreTab::OnCommand(wp, lp);
  switch (LOWORD(wp)) {
    case kAdd: {
      const std::string text = qelui::RcString(6549);
      // A row still carrying the new-entry text blocks another one, since two rows may not share a
      // label.
      for (HTREEITEM i = m_list.GetRootItem(); i; i = m_list.GetNextSiblingItem(i))
        if (std::string(static_cast<LPCTSTR>(m_list.GetItemText(i))) == text) {
          AfxMessageBox(6645, MB_ICONERROR);
          return TRUE;
        }
      HTREEITEM item = Insert(text);
      // Adding stays disabled until the label is accepted in OnNotify, so only one new row is open
      // at a time.
      Enable(this, kAdd, false);
      m_adding = true;
      // The row must be selected before editing starts, because the end-of-edit handler finds its
      // row through GetSelectedItem.
      m_list.SelectItem(item);
      m_list.EditLabel(item);
      return TRUE;
    }
    case kRemove: {
      std::vector<HTREEITEM> selected;
      HTREEITEM before = nullptr;
      // Collects the selected rows first, since deleting during the walk would invalidate the item
      // used to reach the next one. `before` is the row ahead of the first selected one: with b
      // and c selected in a, b, c, d it is a. If the first row is selected it stays null, and the
      // new first row is used after the deletion.
      for (HTREEITEM i = m_list.GetRootItem(), prev = nullptr; i; prev = i, i = m_list.GetNextSiblingItem(i))
        if (m_list.GetItemState(i, TVIS_SELECTED) & TVIS_SELECTED) {
          if (selected.empty()) before = prev;
          selected.push_back(i);
        }
      for (HTREEITEM i : selected) m_list.DeleteItem(i);
      if (!before) before = m_list.GetRootItem();
      if (before) m_list.SelectItem(before);
      UpdateButtons();
      return TRUE;
    }
    case kDates:
      Enable(this, kFrom, Checked(this, kDates));
      Enable(this, kTo, Checked(this, kDates));
      return TRUE;
    default: return CPreTab::OnCommand(wp, lp);
  }
}

BOOL CPrePage3::OnNotify(WPARAM wp, LPARAM lp, LRESULT* result) {
  auto* hdr = reinterpret_cast<NMHDR*>(lp);
  if (hdr && static_cast<int>(hdr->idFrom) == kList) {
    if (hdr->code == static_cast<UINT>(LVN_BEGINLABELEDIT)) {
      // Limits typing to the three characters a stored cell can hold.
      if (CEdit* edit = m_list.GetEditControl()) edit->SendMessage(EM_LIMITTEXT, 3);
      if (result) *result = 0;
      return TRUE;
    }
    if (hdr->code == static_cast<UINT>(LVN_ENDLABELEDIT)) {
      auto* info = reinterpret_cast<NMLVDISPINFO*>(lp);
      HTREEITEM item = m_list.GetSelectedItem();
      // pszText is null when the edit was cancelled. The row's present text is then checked
      // instead, so cancelling doesn't get round the label rules.
      std::string label = info->item.pszText ? info->item.pszText : static_cast<LPCTSTR>(m_list.GetItemText(item));
      if (item && Acceptable(label, item)) {
        m_list.SetItemText(item, label.c_str());
        Enable(this, kAdd, true);
        Enable(this, kRemove, true);
        m_adding = false;
        if (result) *result = TRUE;
      } else if (item) {
        // The text goes back into the edit.
        HWND self = m_hWnd;
        // Editing is reopened through a posted call, because the current edit is still ending
        // while this notification runs. The label is captured by value since the local is gone by
        // then. The window handle is copied too, so the call can tell that the tab has been
        // destroyed before it touches `this`.
        qelui::PostToUiThread([this, self, item, label] {
          if (!::IsWindow(self)) return;
          if (CEdit* edit = m_list.EditLabel(item)) edit->SetWindowText(label.c_str());
        });
        if (result) *result = FALSE;
      }
      return TRUE;
    }
  }
  return CPreTab::OnNotify(wp, lp, result);
}

BOOL CPrePage3::PreTranslateMessage(MSG* msg) {
  if (msg->message == WM_KEYDOWN && msg->wParam == 0x71 /* F2 */) {
    // Without a selected row, F2 goes on to normal handling.
    if (HTREEITEM item = m_list.GetSelectedItem()) {
      m_list.EditLabel(item);
      return TRUE;
    }
  }
  return CPreTab::PreTranslateMessage(msg);
}

void CPrePage3::Apply() {
  std::vector<std::string> extensions;
  for (HTREEITEM i = m_list.GetRootItem(); i; i = m_list.GetNextSiblingItem(i))
    extensions.emplace_back(static_cast<LPCTSTR>(m_list.GetItemText(i)));
  // The inverse of SplitExtensions: rows "mp3" and "c" are stored as "mp3c  ".
  m_page->ExtensionList = JoinExtensions(extensions).c_str();
  if (Checked(this, kDates)) {
    SYSTEMTIME f{}, t{};
    Picker(this, kFrom)->GetTime(&f);
    Picker(this, kTo)->GetTime(&t);
    // Each picker supplies both the day and the clock time of its own limit.
    m_page->DateFrom = FromDateAndTime(f, f);
    m_page->DateTo = FromDateAndTime(t, t);
  } else {
    m_page->DateFrom = m_page->DateTo = 0;
  }
}

// The page ---------------------------------------------------------------------------

COptionsPagePro1::~COptionsPagePro1() { DeleteTabs(); }

void COptionsPagePro1::DeleteTabs() {
  for (CPreTab*& t : m_tabs) {
    delete t;
    t = nullptr;
  }
}

// Works like the first page's Exchange, with a third helper for the 64-bit dates.
void COptionsPagePro1::Exchange(BOOL in, COptions& o) {
  auto num = [in](int& page, int& store) { in ? page = store : store = page; };
  auto text = [in](CString& page, CString& store) { in ? page = store : store = page; };
  auto time = [in](LONGLONG& page, LONGLONG& store) { in ? page = store : store = page; };
  num(DataType, o.DataType);
  num(MediaType, o.MediaType);
  num(CloseCD, o.CloseCD);
  num(CloseDVD, o.CloseDVD);
  num(PostGap, o.PostGap);
  num(CAV, o.CAV);
  num(FixVideoTS, o.FixVideoTS);
  num(DoNotAppend, o.DoNotAppend);
  num(AutoImp, o.AutoImp);
  num(UDF, o.UDF);
  num(Boot, o.Boot);
  num(Hybrid, o.Hybrid);
  num(ISO9660, o.ISO9660);
  text(ExtensionList, o.ExtensionList);
  time(DateFrom, o.DateFrom);
  time(DateTo, o.DateTo);
  time(DateSet, o.DateSet);
  time(TimeSet, o.TimeSet);
  // This order defines the indices of m_volume, which the volumeIndex values in CPrePage5::kFields
  // refer to. Reordering one without the other would put texts in the wrong fields.
  CString* store[7] = {&o.PVDVolName,   &o.PVDPubID,  &o.PVDPrepBy,  &o.PVDAppID,
                       &o.PVDCopyRight, &o.PVDBiblio, &o.PVDAbstract};
  for (size_t i = 0; i < 7; ++i) text(m_volume[i], *store[i]);
  // The drive words are copied as a whole, so entries that have no row on the drives tab pass
  // through unchanged.
  if (in) m_drives = o.m_DriveProp;
  else o.m_DriveProp = m_drives;
}

BOOL COptionsPagePro1::OnInitDialog() {
  CPropertyPage::OnInitDialog();
  DeleteTabs();
  auto* tabs = static_cast<CTabCtrl*>(GetDlgItem(kTabs));
  CWnd* place = GetDlgItem(kPlaceholder);
  if (place) place->ShowWindow(SW_HIDE);
  // Captions and tabs match by position, not by the number in the class name: the second caption,
  // 7471, belongs to CPrePage2.
  static const UINT kCaptions[6] = {7469, 7471, 7474, 7470, 7473, 7472};
  m_tabs = {new CPrePage0(this), new CPrePage2(this), new CPrePage5(this),
            new CPrePage1(this), new CPrePage4(this), new CPrePage3(this)};
  CreateTabs(this, tabs, place, kCaptions, m_tabs);
  ShowTab(0);
  return TRUE;
}

void COptionsPagePro1::ShowTab(int index) { ShowOneTab(static_cast<CTabCtrl*>(GetDlgItem(kTabs)), m_tabs, index); }

BOOL COptionsPagePro1::OnNotify(WPARAM wp, LPARAM lp, LRESULT* result) {
  auto* hdr = reinterpret_cast<NMHDR*>(lp);
  if (hdr && static_cast<int>(hdr->idFrom) == kTabs && hdr->code == static_cast<UINT>(TCN_SELCHANGE)) {
    ShowTab(static_cast<CTabCtrl*>(GetDlgItem(kTabs))->GetCurSel());
    return TRUE;
  }
  return CPropertyPage::OnNotify(wp, lp, result);
}

void COptionsPagePro1::OnOK() {
  for (CPreTab* t : m_tabs)
    if (t && t->m_hWnd) t->Apply();
  // Must come after the Apply calls, which read from the tabs' controls.
  DeleteTabs();
  CPropertyPage::OnOK();
}

// These tabs change the page's fields only in Apply, so deleting them here discards the user's
// edits.
void COptionsPagePro1::OnCancel() {
  DeleteTabs();
  CPropertyPage::OnCancel();
}
