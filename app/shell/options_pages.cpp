/*
 * Moves option values between page members and dialog controls, and keeps controls that depend on
 * each other in step while the user works. Simple values travel through DoDataExchange, which the
 * base OnInitDialog runs to fill the controls, so code after that call adjusts what the exchange
 * has already shown. OnCommand greys, clears or restores dependent controls on clicks and
 * remembers what they held. On OK the exchange reads and checks the controls first, then OnOK
 * collects what it leaves out. The label printing and language pages have neither step and update
 * their members as soon as a control changes.
 */
#include "shell/options_pages.h"

#include "shell/folder_dialog.h"
#include "shell/shell_services.h"
#include "shell/speed_tables.h"
#include "ui/filedlg.h"

namespace {
// WM_COMMAND carries the control id in the low word and the notification code in the high word.
// Both are tested, so another notification from the same button does not count as a click.
bool Clicked(WPARAM wp, int id) { return LOWORD(wp) == id && HIWORD(wp) == BN_CLICKED; }
}  // namespace

// ---------------------------------------------------------------------------
// Page 0: verification

BOOL COptionsPage0::OnInitDialog() {
  // The stored value packs a choice and a number: 1 is radio 1078, 2 and up is radio 1080 with the
  // number in edit 1081, and 0 or less is radio 1079. A stored 5 thus selects 1080 and shows 5.
  CPropertyPage::OnInitDialog();
  SendDlgItemMessage(1082, UDM_SETRANGE32, 2, 32767);
  if (m_value >= 2) {
    m_radio = 2;
    CheckRadioButton(1078, 1080, 1080);
    SetDlgItemInt(1081, static_cast<UINT>(m_value));
    GetDlgItem(1081)->EnableWindow(TRUE);
    GetDlgItem(1082)->EnableWindow(TRUE);
  } else {
    m_radio = m_value == 1 ? 0 : 1;
    CheckRadioButton(1078, 1080, m_radio == 0 ? 1078 : 1079);
    SetDlgItemText(1081, "");
    GetDlgItem(1081)->EnableWindow(FALSE);
    GetDlgItem(1082)->EnableWindow(FALSE);
    // The choice now lives in m_radio, so m_value is free to hold the number that edit 1081 will
    // show if the user picks radio 1080; it starts at the lowest allowed, 2. OnOK puts 1 or 0 back
    // for the other two radios.
    m_value = 2;
  }
  return TRUE;
}

void COptionsPage0::DoDataExchange(CDataExchange* dx) {
  DDX_Check(dx, 1111, m_verifyImage);
  DDX_Check(dx, 1112, m_mode2);
  // The edit is blank while it is disabled, and reading a blank edit as a number would fail and
  // keep the sheet from closing. The range check therefore applies just while radio 1080 has the
  // edit enabled.
  if (GetDlgItem(1081)->IsWindowEnabled()) {
    DDX_Text(dx, 1081, m_value);
    DDV_MinMaxInt(dx, m_value, 2, 32767);
  }
}

// Radio 2 brings the kept number back into the edit. Leaving radio 2 saves the typed number and
// blanks the edit; moving between the other two radios touches no control, because the edit is
// already blank and disabled.
void COptionsPage0::ChooseRadio(int radio) {
  if (radio == 2) {
    SetDlgItemInt(1081, static_cast<UINT>(m_value));
    GetDlgItem(1081)->EnableWindow(TRUE);
    GetDlgItem(1082)->EnableWindow(TRUE);
  } else if (m_radio == 2) {
    // The number must be read before the edit is blanked below. If the text is no number, ok stays
    // FALSE and the previous m_value is kept for the next time radio 1080 is chosen.
    BOOL ok = FALSE;
    int n = static_cast<int>(GetDlgItemInt(1081, &ok, FALSE));
    if (ok) {
      m_value = n;
      m_count = n;
    }
    SetDlgItemText(1081, "");
    GetDlgItem(1081)->EnableWindow(FALSE);
    GetDlgItem(1082)->EnableWindow(FALSE);
  }
  m_radio = radio;
}

BOOL COptionsPage0::OnCommand(WPARAM wp, LPARAM lp) {
  if (Clicked(wp, 1078)) ChooseRadio(0);
  else if (Clicked(wp, 1079)) ChooseRadio(1);
  else if (Clicked(wp, 1080)) ChooseRadio(2);
  else return CPropertyPage::OnCommand(wp, lp);
  return TRUE;
}

// Runs after the data exchange, which may have stored the edit's number in m_value. The two radios
// without a number overwrite it with their codes.
void COptionsPage0::OnOK() {
  if (IsDlgButtonChecked(1078) == BST_CHECKED) m_value = 1;
  else if (IsDlgButtonChecked(1079) == BST_CHECKED) m_value = 0;
  // else m_value holds the edit's number from the data exchange
}

// ---------------------------------------------------------------------------
// Page 1: folders and cache

BOOL COptionsPage1::OnInitDialog() {
  CPropertyPage::OnInitDialog();
  SendDlgItemMessage(1086, UDM_SETRANGE32, 1, 1024);
  return TRUE;
}

void COptionsPage1::DoDataExchange(CDataExchange* dx) {
  DDX_Text(dx, 1084, m_temp);
  DDX_Text(dx, 1087, m_work);
  DDX_Text(dx, 1085, m_cache);
  // A DDV check belongs directly after the DDX call of its control, because a failed check returns
  // the focus to the control exchanged last.
  DDV_MinMaxInt(dx, m_cache, 1, 1024);
}

BOOL COptionsPage1::OnCommand(WPARAM wp, LPARAM lp) {
  if (Clicked(wp, 1002) || Clicked(wp, 1003)) {
    // Button 1002 serves the temp folder in edit 1084 and button 1003 the work folder in edit
    // 1087. The starting folder is taken from the edit and not from the member, since the user may
    // have typed a path that no exchange has stored yet.
    int edit = LOWORD(wp) == 1002 ? 1084 : 1087;
    CString current;
    GetDlgItemText(edit, current);
    CString chosen = current;
    CFolderDialog picker(chosen, 0);
    if (picker.DoModal() == IDOK) {
      (LOWORD(wp) == 1002 ? m_temp : m_work) = chosen;
      SetDlgItemText(edit, chosen);
    }
    return TRUE;
  }
  return CPropertyPage::OnCommand(wp, lp);
}

void COptionsPage1::OnOK() {
  GetDlgItemText(1084, m_temp);
  GetDlgItemText(1087, m_work);
}

// ---------------------------------------------------------------------------
// Page 2: event list

BOOL COptionsPage2::OnInitDialog() {
  // Kept aside because OnClearOnWrite, called at the end, sets box 1025 from m_rememberConfirm
  // when box 1024 is ticked.
  m_rememberConfirm = m_confirmOnClear;
  CPropertyPage::OnInitDialog();
  SendDlgItemMessage(1014, UDM_SETRANGE32, 10, 1000);
  SendDlgItemMessage(1015, UDM_SETRANGE32, 1, 365);
  SendDlgItemMessage(1060, TBM_SETRANGE, TRUE, MAKELPARAM(1, 5));
  // The position is set after the range, since a trackbar clamps its position to the range in
  // force. The trackbar takes no part in the data exchange, so OnOK has to read it.
  SendDlgItemMessage(1060, TBM_SETPOS, TRUE, m_logFilter);
  // Running the click handlers once brings the edits, spins and box 1025 into the state that fits
  // the boxes the exchange has just ticked.
  OnLimitCheck(1026, 1020, 1014, m_events);
  OnLimitCheck(1027, 1021, 1015, m_days);
  OnClearOnWrite();
  return TRUE;
}

void COptionsPage2::DoDataExchange(CDataExchange* dx) {
  DDX_Check(dx, 1026, m_eventsOn);
  DDX_Check(dx, 1027, m_daysOn);
  DDX_Check(dx, 7544, m_hideLog);
  DDX_Check(dx, 1024, m_clearOnWrite);
  DDX_Check(dx, 1025, m_confirmOnClear);
  // As on page 0, a limit that is switched off has a blank edit, so it is neither read nor range
  // checked and the member keeps its last number.
  if (GetDlgItem(1020)->IsWindowEnabled()) {
    DDX_Text(dx, 1020, m_events);
    DDV_MinMaxInt(dx, m_events, 10, 1000);
  }
  if (GetDlgItem(1021)->IsWindowEnabled()) {
    DDX_Text(dx, 1021, m_days);
    DDV_MinMaxInt(dx, m_days, 1, 365);
  }
}

// Shared by both limits: check is the box, edit and spin its controls, and count the member
// holding the number while the edit is blank. Switching off saves a readable number before the
// text goes, so switching on again shows it; unreadable text leaves count as it was.
void COptionsPage2::OnLimitCheck(int check, int edit, int spin, int& count) {
  bool on = IsDlgButtonChecked(check) == BST_CHECKED;
  if (on) {
    SetDlgItemInt(edit, static_cast<UINT>(count));
  } else {
    BOOL ok = FALSE;
    int n = static_cast<int>(GetDlgItemInt(edit, &ok, FALSE));
    if (ok) count = n;
    SetDlgItemText(edit, "");
  }
  GetDlgItem(edit)->EnableWindow(on);
  GetDlgItem(spin)->EnableWindow(on);
}

// Box 1025 has meaning just while 1024 is ticked. Its state is saved before it is cleared and
// greyed, and comes back when 1024 is ticked again. With 1024 off the exchange finds 1025 clear,
// so m_confirmOnClear is stored as 0.
void COptionsPage2::OnClearOnWrite() {
  if (IsDlgButtonChecked(1024) == BST_CHECKED) {
    CheckDlgButton(1025, m_rememberConfirm ? BST_CHECKED : BST_UNCHECKED);
    GetDlgItem(1025)->EnableWindow(TRUE);
  } else {
    m_rememberConfirm = IsDlgButtonChecked(1025) == BST_CHECKED;
    CheckDlgButton(1025, BST_UNCHECKED);
    GetDlgItem(1025)->EnableWindow(FALSE);
  }
}

BOOL COptionsPage2::OnCommand(WPARAM wp, LPARAM lp) {
  if (Clicked(wp, 1026)) OnLimitCheck(1026, 1020, 1014, m_events);
  else if (Clicked(wp, 1027)) OnLimitCheck(1027, 1021, 1015, m_days);
  else if (Clicked(wp, 1024)) OnClearOnWrite();
  else return CPropertyPage::OnCommand(wp, lp);
  return TRUE;
}

void COptionsPage2::OnOK() { m_logFilter = static_cast<int>(SendDlgItemMessage(1060, TBM_GETPOS)); }

// ---------------------------------------------------------------------------
// Page 3: project defaults

namespace {
// Pairs a check box with its bit in m_defaults. Bits 0, 1, 2, 11, 12, 14, 15 and 23 are not in the
// table, because their boxes depend on one another and are handled one by one.
struct BitBox {
  int id;
  int bit;
};
// Check boxes of the flag word that the page shows as they are.
const BitBox kPlainBits[] = {{7544, 7},  {1033, 8},  {1101, 9},  {1102, 10}, {1035, 13}, {1038, 16},
                             {1217, 17}, {1039, 19}, {1138, 24}, {1164, 25}, {7545, 26}, {7546, 27}};
constexpr DWORD Bit(int b) { return 1u << b; }
}  // namespace

// Spreads the flag word over the check boxes. The store's default 0xD000081, for example, has bits
// 0, 7, 24, 26 and 27 set, which tick 1034, 7544, 1138, 7545 and 7546.
BOOL COptionsPage3::OnInitDialog() {
  // The lists are filled before the dialog's own initialisation selects in them.
  FillSpeedCombos(this, 1155, 1156, 1107, 1005);
  FillSpeedModeCombo(this, 1108);
  CPropertyPage::OnInitDialog();
  SendDlgItemMessage(1105, UDM_SETRANGE32, 0, 32767);
  const DWORD b = m_defaults;
  for (const BitBox& x : kPlainBits) SetCheck(x.id, b & Bit(x.bit));
  // 1037 (bit 12) and 1137 (bit 23) exclude each other; bit 12 wins.
  SetCheck(1037, b & Bit(12));
  // A stored word may have both bits set, but the page must not show both boxes ticked: each
  // ticked box greys the other, and with both greyed the user could change neither.
  SetCheck(1137, !(b & Bit(12)) && (b & Bit(23)));
  EnableItem(1137, !(b & Bit(12)));
  EnableItem(1037, !(!(b & Bit(12)) && (b & Bit(23))));
  // 1163 (bit 15) and 1162 (bit 14) likewise; bit 15 wins.
  SetCheck(1163, b & Bit(15));
  SetCheck(1162, !(b & Bit(15)) && (b & Bit(14)));
  EnableItem(1162, !(b & Bit(15)));
  EnableItem(1163, !(!(b & Bit(15)) && (b & Bit(14))));
  // Write mode.
  const bool write = b & Bit(0);
  SetCheck(1034, write);
  // Box 1007 is shown clear and greyed without write mode, so the stored bit is kept here for
  // OnCheck to restore when 1034 is ticked.
  m_remember1007 = b & Bit(11);
  SetCheck(1007, write && (b & Bit(11)));
  EnableItem(1007, write);
  m_remember1100 = b & Bit(1);
  // With 1034 ticked, 1036 and 1100 are independent. Without it they exclude each other and bit 2
  // wins: a word of 6 (bits 1 and 2) shows 1036 ticked and 1100 clear and greyed, while
  // m_remember1100 keeps bit 1 until 1034 is ticked.
  if (write) {
    SetCheck(1036, b & Bit(2));
    SetCheck(1100, b & Bit(1));
    EnableItem(1036, true);
    EnableItem(1100, true);
  } else if (b & Bit(2)) {
    SetCheck(1036, true);
    SetCheck(1100, false);
    EnableItem(1036, true);
    EnableItem(1100, false);
  } else {
    SetCheck(1036, false);
    SetCheck(1100, b & Bit(1));
    EnableItem(1036, !(b & Bit(1)));
    EnableItem(1100, true);
  }
  return TRUE;
}

void COptionsPage3::DoDataExchange(CDataExchange* dx) {
  DDX_CBIndex(dx, 1155, m_cdRead);
  DDX_CBIndex(dx, 1156, m_dvdRead);
  DDX_CBIndex(dx, 1107, m_cdWrite);
  DDX_CBIndex(dx, 1005, m_dvdWrite);
  DDX_CBIndex(dx, 1108, m_jitter);
  DDX_Radio(dx, 7566, m_burn);
  DDX_Text(dx, 1109, m_maxCD);
  DDX_Text(dx, 1110, m_maxDVD);
  // The copy count bypasses DDX_Text because its edit may show string 322 in place of a number,
  // which a numeric exchange would reject.
  if (dx->m_bSaveAndValidate) m_copies = ParseCopies();
  else ShowCopies(m_copies);
}

int COptionsPage3::ParseCopies() const {
  CString text;
  GetDlgItemText(1023, text);
  std::string s = static_cast<LPCTSTR>(text);
  // Testing length and digits first keeps std::stoi from throwing: at most five digits means at
  // most 99999. The limit below then turns 32768 and up into 0, while "00012" still gives 12.
  if (s.empty() || s.size() > 5 || s.find_first_not_of("0123456789") != std::string::npos) return 0;
  int n = std::stoi(s);
  return n < 32768 ? n : 0;
}

void COptionsPage3::ShowCopies(int n) {
  // Setting the text raises EN_CHANGE before the call returns. The flag makes OnCommand ignore
  // that change, so just the user's own typing is checked there.
  m_settingCopies = true;
  if (n == 0) SetDlgItemText(1023, qelui::RcString(322).c_str());
  else SetDlgItemInt(1023, static_cast<UINT>(n), FALSE);
  m_settingCopies = false;
}

// Applies the rules of OnInitDialog to a click; the system has already toggled the box, so on is
// its new state.
void COptionsPage3::OnCheck(int id) {
  const bool on = Checked(id);
  switch (id) {
    case 1034:
      if (on) {
        EnableItem(1007, true);
        SetCheck(1007, m_remember1007);
        EnableItem(1036, true);
        // A greyed 1100 means its tick was taken away in favour of 1036, so it is given back here.
        // An enabled 1100 shows the user's own choice and is left alone.
        if (!ItemEnabled(1100)) {
          SetCheck(1100, m_remember1100);
          EnableItem(1100, true);
        }
      } else {
        m_remember1007 = Checked(1007);
        SetCheck(1007, false);
        EnableItem(1007, false);
        // Without 1034 just one of 1036 and 1100 may stay ticked. If both are, 1036 stays and 1100
        // is remembered, cleared and greyed; if 1100 alone is ticked, 1036 is greyed; if neither
        // is, both stay open.
        if (Checked(1036)) {
          m_remember1100 = Checked(1100);
          SetCheck(1100, false);
          EnableItem(1100, false);
        } else if (Checked(1100)) {
          EnableItem(1036, false);
        }
      }
      break;
    case 1036:
      if (on && !Checked(1034)) EnableItem(1100, false);
      else if (!on) EnableItem(1100, true);
      break;
    case 1100:
      if (on && !Checked(1034)) EnableItem(1036, false);
      else if (!on) EnableItem(1036, true);
      break;
    case 1037: EnableItem(1137, !on); break;
    case 1137: EnableItem(1037, !on); break;
    case 1162: EnableItem(1163, !on); break;
    case 1163: EnableItem(1162, !on); break;
    default: break;
  }
}

BOOL COptionsPage3::OnCommand(WPARAM wp, LPARAM lp) {
  const int id = LOWORD(wp), code = HIWORD(wp);
  if (id == 1023 && code == EN_CHANGE) {
    if (m_settingCopies) return TRUE;
    CString text;
    GetDlgItemText(1023, text);
    std::string s = static_cast<LPCTSTR>(text);
    bool number = !s.empty() && s.size() <= 5 && s.find_first_not_of("0123456789") == std::string::npos &&
                  std::stoi(s) < 32768;
    // Text that is neither a valid number nor string 322 is replaced at once by string 322.
    // Deleting the last digit leaves an empty edit and so shows the string, while a typed "0"
    // stays as it is.
    if (!number && s != qelui::RcString(322)) ShowCopies(0);
    return TRUE;
  }
  if (code == BN_CLICKED) {
    switch (id) {
      case 1034:
      case 1036:
      case 1100:
      case 1037:
      case 1137:
      case 1162:
      case 1163: OnCheck(id); return TRUE;
      default: break;
    }
  }
  return CPropertyPage::OnCommand(wp, lp);
}

BOOL COptionsPage3::OnNotify(WPARAM wp, LPARAM lp, LRESULT* result) {
  auto* hdr = reinterpret_cast<NMHDR*>(lp);
  if (hdr && hdr->idFrom == 1105 && static_cast<int>(hdr->code) == UDN_DELTAPOS) {
    auto* ud = reinterpret_cast<NMUPDOWN*>(lp);
    // The step is added to the count in the edit, where string 322 counts as 0. One step up from
    // the string gives 1, and one step down from 1 shows the string again.
    int n = std::clamp(ParseCopies() + ud->iDelta, 0, 32767);
    ShowCopies(n);
    *result = 1;  // the count lives in the edit, not in the spin
    return TRUE;
  }
  return CPropertyPage::OnNotify(wp, lp, result);
}

void COptionsPage3::OnOK() {
  // The word is built anew from the boxes, so it holds just bits that have a box on this page. A
  // box that is cleared and greyed gives 0, whatever the remember flags hold.
  DWORD b = 0;
  auto set = [&](int id, int bit) {
    if (Checked(id)) b |= Bit(bit);
  };
  set(1034, 0);
  set(1100, 1);
  set(1036, 2);
  set(1007, 11);
  set(1037, 12);
  set(1137, 23);
  for (const BitBox& x : kPlainBits) set(x.id, x.bit);
  if (Checked(1163)) b |= Bit(15);
  else if (Checked(1162)) b |= Bit(14);
  m_defaults = b;
  m_copies = ParseCopies();
}

// ---------------------------------------------------------------------------
// Page 4: sounds

constexpr int COptionsPage4::kCheck[3];
constexpr int COptionsPage4::kCode[3];

BOOL COptionsPage4::OnInitDialog() {
  CPropertyPage::OnInitDialog();
  for (int g = 0; g < 3; ++g) {
    int check = kCheck[g];
    int first = check + 1, second = check + 2;
    // For each group -1 means off, 0 the first radio and any other value the second. The radios
    // have the two ids after their check box: 1088 and 1089 for 1087. A group that is off
    // remembers its second radio, so ticking the box selects that one.
    if (m_value[g] == -1) {
      CheckDlgButton(check, BST_UNCHECKED);
      CheckDlgButton(first, BST_UNCHECKED);
      CheckDlgButton(second, BST_UNCHECKED);
      GetDlgItem(first)->EnableWindow(FALSE);
      GetDlgItem(second)->EnableWindow(FALSE);
      m_choice[g] = kCode[g];
    } else {
      CheckDlgButton(check, BST_CHECKED);
      CheckRadioButton(first, second, m_value[g] == 0 ? first : second);
      GetDlgItem(first)->EnableWindow(TRUE);
      GetDlgItem(second)->EnableWindow(TRUE);
      m_choice[g] = m_value[g] == 0 ? 0 : kCode[g];
    }
  }
  return TRUE;
}

void COptionsPage4::OnGroupCheck(int g) {
  int check = kCheck[g], first = check + 1, second = check + 2;
  if (IsDlgButtonChecked(check) == BST_CHECKED) {
    CheckRadioButton(first, second, m_choice[g] == 0 ? first : second);
    GetDlgItem(first)->EnableWindow(TRUE);
    GetDlgItem(second)->EnableWindow(TRUE);
  } else {
    // The choice has to be read before both radios are cleared, or the first radio would be lost
    // and the second would come back at the next tick.
    m_choice[g] = IsDlgButtonChecked(first) == BST_CHECKED ? 0 : kCode[g];
    CheckDlgButton(first, BST_UNCHECKED);
    CheckDlgButton(second, BST_UNCHECKED);
    GetDlgItem(first)->EnableWindow(FALSE);
    GetDlgItem(second)->EnableWindow(FALSE);
  }
}

BOOL COptionsPage4::OnCommand(WPARAM wp, LPARAM lp) {
  for (int g = 0; g < 3; ++g) {
    if (Clicked(wp, kCheck[g])) {
      OnGroupCheck(g);
      return TRUE;
    }
  }
  return CPropertyPage::OnCommand(wp, lp);
}

void COptionsPage4::OnOK() {
  for (int g = 0; g < 3; ++g) {
    int check = kCheck[g];
    if (IsDlgButtonChecked(check) != BST_CHECKED) m_value[g] = -1;
    else m_value[g] = IsDlgButtonChecked(check + 1) == BST_CHECKED ? 0 : kCode[g];
  }
}

// ---------------------------------------------------------------------------
// Page 5: confirmations (check boxes 1093..1105 are bits 0..12)

void COptionsPage5::DoDataExchange(CDataExchange* dx) {
  if (dx->m_bSaveAndValidate) return;  // OK rebuilds the mask
  for (int bit = 0; bit <= 12; ++bit) {
    dx->PrepareCtrl(1093 + bit);
    // Bit n belongs to box 1093 + n: a mask of 5 ticks 1093 and 1095, and the default 8191 ticks
    // all thirteen.
    CheckDlgButton(1093 + bit, (m_mask >> bit) & 1 ? BST_CHECKED : BST_UNCHECKED);
  }
}

void COptionsPage5::OnOK() {
  int mask = 0;
  for (int bit = 0; bit <= 12; ++bit)
    if (IsDlgButtonChecked(1093 + bit) == BST_CHECKED) mask |= 1 << bit;
  m_mask = mask;
}

// ---------------------------------------------------------------------------
// Page 6: operator

void COptionsPage6::DoDataExchange(CDataExchange* dx) {
  // These edits have no rules of their own, so the exchange alone carries them both ways and the
  // page needs no OnOK.
  DDX_Text(dx, 1095, m_info);
  DDX_Text(dx, 1096, m_id);
  DDX_Text(dx, 1097, m_notes);
}

// ---------------------------------------------------------------------------
// Page 7: label printing and autoloader cycle

void COptionsPage7::SetEditText(int id, const CString& text, bool caretAtEnd) {
  SetDlgItemText(id, text);
  // Equal start and end positions select nothing and put the caret behind the last character, so
  // the end of a long command line is in view.
  if (caretAtEnd) SendDlgItemMessage(id, EM_SETSEL, static_cast<WPARAM>(text.GetLength()), text.GetLength());
}

BOOL COptionsPage7::OnInitDialog() {
  CPropertyPage::OnInitDialog();
  // Filling an edit raises EN_CHANGE, whose handler copies the edit into its member. The flag
  // holds that back while the members are the source.
  m_filling = true;
  SetEditText(1151, m_cmdGood, true);
  SetEditText(1152, m_cmdBad, true);
  SetEditText(1153, m_goodParam, false);
  SetEditText(1155, m_badParam, false);
  SetEditText(1161, m_printApp, false);
  m_filling = false;
  const int buttons[3] = {7546, 7547, 7548};
  for (int i = 0; i < 3; ++i) {
    // A button object that is already attached to a window must not be subclassed a second time.
    if (!m_browse[i].m_hWnd) m_browse[i].SubclassDlgItem(static_cast<UINT>(buttons[i]), this);
    m_browse[i].LoadBitmap(6756);
    m_browse[i].SetToolTip(TRUE);
    m_browse[i].SetToolTipText(qelui::RcString(587).c_str());
  }
  SendDlgItemMessage(1154, UDM_SETRANGE32, 2, 10000);
  CheckDlgButton(1157, m_rejectsOn ? BST_CHECKED : BST_UNCHECKED);
  if (m_rejectsOn) SetDlgItemInt(1156, static_cast<UINT>(m_rejects), FALSE);
  else SetDlgItemText(1156, "");
  GetDlgItem(1156)->EnableWindow(m_rejectsOn);
  GetDlgItem(1154)->EnableWindow(m_rejectsOn);
  CheckDlgButton(1158, m_cycleOnly ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(1159, m_skipCleanup ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(1160, m_printFirst ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(7544, m_simplify ? BST_CHECKED : BST_UNCHECKED);
  ApplySimplify();
  return TRUE;
}

// In simplified mode the print program, both parameter edits and the program's browse button are
// greyed. Their texts stay in the edits and members.
void COptionsPage7::ApplySimplify() {
  bool off = !m_simplify;
  for (int id : {1161, 1153, 1155, 7548}) GetDlgItem(id)->EnableWindow(off);
}

void COptionsPage7::Browse(int edit) {
  std::string filter = qelui::RcString(edit == 1161 ? 7647 : (m_simplify ? 7658 : 7648));
  CFileDialog dlg(TRUE, nullptr, nullptr, OFN_FILEMUSTEXIST | OFN_HIDEREADONLY | OFN_SHOWHELP, filter.c_str(), this);
  dlg.m_ofn.lpstrTitle = qelui::RcString(587);
  if (!m_workFolder.IsEmpty()) dlg.m_ofn.lpstrInitialDir = static_cast<LPCTSTR>(m_workFolder);
  if (dlg.DoModal() != IDOK) return;
  // Nothing is stored here directly: m_filling is off, so the EN_CHANGE raised by the new text
  // makes OnCommand copy the path into the member of that edit.
  SetEditText(edit, dlg.GetPathName(), true);
}

BOOL COptionsPage7::OnCommand(WPARAM wp, LPARAM lp) {
  const int id = LOWORD(wp), code = HIWORD(wp);
  if (code == EN_CHANGE) {
    CString* member = nullptr;
    switch (id) {
      case 1151: member = &m_cmdGood; break;
      case 1152: member = &m_cmdBad; break;
      case 1153: member = &m_goodParam; break;
      case 1155: member = &m_badParam; break;
      case 1161: member = &m_printApp; break;
      case 1156: {
        BOOL ok = FALSE;
        int n = static_cast<int>(GetDlgItemInt(1156, &ok, FALSE));
        // Changes made while the edit is greyed come from the code and are ignored. Otherwise the
        // limit is on just for 2 to 10000, judged at each keystroke: typing 15 turns it off at "1"
        // and on again at "15".
        if (GetDlgItem(1156)->IsWindowEnabled()) {
          m_rejects = ok ? n : 0;
          m_rejectsOn = ok && n >= 2 && n <= 10000;
        }
        return TRUE;
      }
      default: break;
    }
    if (member && !m_filling) GetDlgItemText(id, *member);
    if (member) return TRUE;
  }
  if (code == BN_CLICKED) {
    switch (id) {
      case 7546: Browse(1151); return TRUE;
      case 7547: Browse(1152); return TRUE;
      case 7548: Browse(1161); return TRUE;
      case 1157: {
        bool on = IsDlgButtonChecked(1157) == BST_CHECKED;
        if (on) {
          // A count of 0 means there is no number to show, so the limit starts at 2, the lowest
          // the spin offers.
          if (m_rejects == 0) m_rejects = 2;
          SetDlgItemInt(1156, static_cast<UINT>(m_rejects), FALSE);
          m_rejectsOn = 1;
        } else {
          SetDlgItemText(1156, "");
          m_rejectsOn = 0;
        }
        GetDlgItem(1156)->EnableWindow(on);
        GetDlgItem(1154)->EnableWindow(on);
        return TRUE;
      }
      case 1158: m_cycleOnly = IsDlgButtonChecked(1158) == BST_CHECKED; return TRUE;
      case 1159: m_skipCleanup = IsDlgButtonChecked(1159) == BST_CHECKED; return TRUE;
      case 1160: m_printFirst = IsDlgButtonChecked(1160) == BST_CHECKED; return TRUE;
      case 7544:
        m_simplify = IsDlgButtonChecked(7544) == BST_CHECKED;
        ApplySimplify();
        return TRUE;
      default: break;
    }
  }
  return CPropertyPage::OnCommand(wp, lp);
}

// ---------------------------------------------------------------------------
// Page 8: autoloader options

void COptionsPage8::DoDataExchange(CDataExchange* dx) {
  // DDX_Radio takes the first button of a group and exchanges the zero-based index of the ticked
  // one, so the order of the buttons in the dialog decides what the stored numbers mean.
  DDX_Radio(dx, 1326, m_wait);
  DDX_Radio(dx, 1328, m_eject);
  DDX_Radio(dx, 1332, m_mix);
}

// ---------------------------------------------------------------------------
// Page 9: language

BOOL COptionsPage9::OnInitDialog() {
  CPropertyPage::OnInitDialog();
  if (auto* icon = static_cast<CStatic*>(GetDlgItem(7601))) icon->SetIcon(qelui::LoadStockIcon(IDI_INFORMATION));
  auto* combo = static_cast<CComboBox*>(GetDlgItem(1336));
  combo->ResetContent();
  for (const auto& [id, name] : Services().languages()) {
    if (name.empty()) continue;
    int i = combo->AddString(name.c_str());
    // The language id is tied to the entry itself, so it stays right even if the list sorts its
    // entries and positions shift while it is being filled.
    combo->SetItemData(i, id);
  }
  int count = combo->GetCount();
  // If m_language is not in the list, the first entry is shown. Selecting by code sends no
  // CBN_SELCHANGE, so m_language keeps its value until the user picks an entry. An empty list
  // gives -1, no selection, and the combo is disabled.
  int select = count > 0 ? 0 : -1;
  for (int i = 0; i < count; ++i)
    if (static_cast<WORD>(combo->GetItemData(i)) == m_language) select = i;
  combo->SetCurSel(select);
  combo->EnableWindow(count > 0);
  return TRUE;
}

BOOL COptionsPage9::OnCommand(WPARAM wp, LPARAM lp) {
  if (LOWORD(wp) == 1336 && HIWORD(wp) == CBN_SELCHANGE) {
    auto* combo = static_cast<CComboBox*>(GetDlgItem(1336));
    int i = combo->GetCurSel();
    if (i >= 0) m_language = static_cast<WORD>(combo->GetItemData(i));
    return TRUE;
  }
  return CPropertyPage::OnCommand(wp, lp);
}
