#include "shell/pro_pages.h"

#include <QWidget>

#include "shell/folder_dialog.h"
#include "shell/options.h"

namespace {

constexpr UINT kKindTexts = 7533;     // WMA, MP3, WAV
constexpr UINT kQualityTexts = 7495;  // qualities 0..7
constexpr UINT kDefaultRemote = 7619;
constexpr int kMP3Rates[] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 256, 320};
// Windows Media: bit rate, sample rate, channels.
constexpr int kWMARates[8][3] = {{24, 22050, 2},  {32, 22050, 2},  {48, 44100, 2},  {64, 44100, 2},
                                 {80, 44100, 2},  {96, 44100, 2},  {128, 44100, 2}, {160, 44100, 2}};

bool Checked(CWnd* w, int id) { return w->IsDlgButtonChecked(id) == BST_CHECKED; }
void Enable(CWnd* w, int id, bool on) {
  if (CWnd* c = w->GetDlgItem(id)) c->EnableWindow(on);
}
std::string Text(CWnd* w, int id) {
  CString s;
  w->GetDlgItemText(id, s);
  return static_cast<LPCTSTR>(s);
}

}  // namespace

// ---------------------------------------------------------------------------
// Audio output

std::vector<int> CAudioPage0::BitRates(int kind) {
  std::vector<int> out;
  if (kind == kMP3) out.assign(std::begin(kMP3Rates), std::end(kMP3Rates));
  if (kind == kWMA)
    for (const auto& row : kWMARates) out.push_back(row[0]);
  return out;
}

void CAudioPage0::FillBitRates(int kind) {
  CComboBox& box = Combo(kBitRate);
  box.ResetContent();
  int chosen = -1;
  for (int rate : BitRates(kind)) {
    int i = box.AddString(std::to_string(rate).c_str());
    box.SetItemData(i, static_cast<DWORD_PTR>(rate));
    if (rate == m_page->BitRate) chosen = i;
  }
  box.SetCurSel(chosen);
  Enable(this, kBitRate, kind != kWAV);
}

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
  kind.SetCurSel(m_page->FileType);
  CComboBox& quality = Combo(kQuality);
  for (UINT i = 0; i < 8; ++i) quality.AddString(qelui::RcString(kQualityTexts + i).c_str());
  FillBitRates(m_page->FileType);
  if (m_page->FileType == kMP3) {
    quality.SetCurSel(m_page->EncQuality);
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
    FillBitRates(kind);
    CComboBox& quality = Combo(kQuality);
    if (kind == kMP3) {
      Enable(this, kQuality, true);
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

void CAudioPage0::Apply() {
  int kind = Combo(kKind).GetCurSel();
  if (kind >= 0) m_page->FileType = kind;
  if (kind == kWMA || kind == kMP3) {
    int sel = Combo(kBitRate).GetCurSel();
    if (sel >= 0) m_page->BitRate = static_cast<int>(Combo(kBitRate).GetItemData(sel));
  }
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
  m_remote.SubclassDlgItem(kRemotePath, this);
  m_remote.SetAutoPersistent(kHistory);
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

BOOL CAudioPage1::OnCommand(WPARAM wp, LPARAM lp) {
  if (HIWORD(wp) != BN_CLICKED) return CProTab::OnCommand(wp, lp);
  switch (LOWORD(wp)) {
    case kLocal: {
      bool on = Checked(this, kLocal);
      m_page->LocalDatabase = on;
      Enable(this, kLocalPath, on);
      Enable(this, kBrowse, on);
      if (on) GetDlgItem(kLocalPath)->SetFocus();
      return TRUE;
    }
    case kRemote: {
      bool on = Checked(this, kRemote);
      m_page->RemoteDatabase = on;
      Enable(this, kRemotePath, on);
      if (on && m_page->RemoteDbPath.IsEmpty()) SetComboText(qelui::RcString(kDefaultRemote).c_str());
      return TRUE;
    }
    case kBrowse: {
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
    default:
      return CProTab::OnCommand(wp, lp);
  }
}

void CAudioPage1::Apply() {
  if (m_page->LocalDatabase) m_page->LocalDbPath = Text(this, kLocalPath).c_str();
  if (m_page->RemoteDatabase) {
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
  if (!m_page->ProxyPath.IsEmpty()) return;
  SetDlgItemText(kAddress, on ? kExample : "");
}

BOOL CAudioPage2::OnInitDialog() {
  CProTab::OnInitDialog();
  bool use = m_page->Proxy == 1;
  CheckDlgButton(kUse, use ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(kNone, use ? BST_UNCHECKED : BST_CHECKED);
  for (int id : {kAddress, kUser, kPassword}) Enable(this, id, use);
  if (!m_page->ProxyPath.IsEmpty()) {
    SetDlgItemText(kAddress, m_page->ProxyPath);
    SetDlgItemText(kUser, m_page->ProxyUser);
    SetDlgItemText(kPassword, m_page->ProxyPassword);
  } else {
    ShowExample(!use);
  }
  return TRUE;
}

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

void CAudioPage2::Apply() {
  if (m_page->Proxy != 1) return;
  m_page->ProxyPath = Text(this, kAddress).c_str();
  m_page->ProxyUser = Text(this, kUser).c_str();
  m_page->ProxyPassword = Text(this, kPassword).c_str();
}

// ---------------------------------------------------------------------------
// The page

COptionsPagePro0::~COptionsPagePro0() { DeleteTabs(); }

void COptionsPagePro0::DeleteTabs() {
  for (CProTab*& t : m_tabs) {
    delete t;
    t = nullptr;
  }
}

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
  if (in) m_workFolder = o.WorkFolder;
}

BOOL COptionsPagePro0::OnInitDialog() {
  CPropertyPage::OnInitDialog();
  DeleteTabs();
  auto* tabs = static_cast<CTabCtrl*>(GetDlgItem(kTabs));
  CWnd* place = GetDlgItem(kPlaceholder);
  RECT r{0, 0, 0, 0};
  if (place) {
    place->GetWindowRect(&r);
    place->ShowWindow(SW_HIDE);
  }
  static const UINT kCaptions[3] = {4440, 7617, 7618};
  m_tabs = {new CAudioPage0(this), new CAudioPage1(this), new CAudioPage2(this)};
  for (int i = 0; i < 3; ++i) {
    if (tabs) tabs->InsertItem(i, qelui::RcString(kCaptions[i]).c_str());
    CProTab* t = m_tabs[static_cast<size_t>(i)];
    t->Create(t->m_nIDTemplate, this);
    if (QWidget* pw = place ? place->GetWidget() : nullptr) {
      QRect g = pw->geometry();
      t->MoveWindow(g.x(), g.y(), g.width(), g.height());
    }
  }
  ShowTab(0);
  return TRUE;
}

void COptionsPagePro0::ShowTab(int index) {
  for (int i = 0; i < 3; ++i)
    if (m_tabs[static_cast<size_t>(i)]) m_tabs[static_cast<size_t>(i)]->ShowWindow(i == index ? SW_SHOW : SW_HIDE);
  if (auto* tabs = static_cast<CTabCtrl*>(GetDlgItem(kTabs)); tabs && tabs->GetCurSel() != index) tabs->SetCurSel(index);
}

BOOL COptionsPagePro0::OnNotify(WPARAM wp, LPARAM lp, LRESULT* result) {
  auto* hdr = reinterpret_cast<NMHDR*>(lp);
  if (hdr && static_cast<int>(hdr->idFrom) == kTabs && hdr->code == static_cast<UINT>(TCN_SELCHANGE)) {
    ShowTab(static_cast<CTabCtrl*>(GetDlgItem(kTabs))->GetCurSel());
    return TRUE;
  }
  return CPropertyPage::OnNotify(wp, lp, result);
}

void COptionsPagePro0::OnOK() {
  for (CProTab* t : m_tabs)
    if (t && t->m_hWnd) t->Apply();
  CPropertyPage::OnOK();
}
