/*
 * Runs the dialog pane where the user picks write speed, write mode, copy count and one special
 * option. SetWriterCapabilities turns the drive's masks into four speed lists, each with its own
 * remembered index, and SelectOption makes one of them current and brings the controls into line.
 * User input comes in through OnCommand, OnNotify and OnHScroll and updates that same state, which
 * GetChoices reads back. The owner should set capabilities and modes after the window is made,
 * because OnInitDialog resets both, and should call SetChoices after them, because it searches the
 * lists they fill.
 */
#include "shell/write_pane.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "win32/timeapi.h"
#include "shell/speed_tables.h"
#include "ui/rcscript.h"
#include "ui/uidefs.h"

namespace {

constexpr int kCount = 1023, kSpin = 1024, kMode = 1019, kSpeed = 1025, kSpeedText = 1010, kLabel = 1050;
// kHidden is kept hidden and unticked by SetWriterCapabilities, and GetChoices reports FALSE for
// it.
constexpr int kFrame = 1043, kFrame2 = 1049, kMaximum = 7521, kHidden = 7523, kAdjust = 7571, kAdjustSlider = 1005;
constexpr int kChoice = 7578, kChoiceLabel = 7579;
// The spin range, the parser, Validate and the error text share this limit, so they change
// together.
constexpr DWORD kMaxCopies = 32767;
// Indices into m_lists and m_index: A is the normal list from the drive's mask, B belongs to the
// adjustment option, C to the maximum option and D to the choice box.
enum { kListA = 0, kListB = 1, kListC = 2, kListD = 3 };

std::string Str(UINT id) { return qelui::RcString(id); }

void ShowItem(CWnd* dlg, int id, bool show) {
  if (CWnd* w = dlg->GetDlgItem(id)) w->ShowWindow(show ? SW_SHOW : SW_HIDE);
}
void EnableItem(CWnd* dlg, int id, bool on) {
  if (CWnd* w = dlg->GetDlgItem(id)) w->EnableWindow(on);
}
// Gives the rectangle in the dialog's client coordinates, which MoveWindow expects for a child. A
// missing control gives an empty rectangle.
RECT ItemRect(CWnd* dlg, int id) {
  RECT r{0, 0, 0, 0};
  CWnd* w = dlg->GetDlgItem(id);
  if (!w || !w->m_hWnd) return r;
  w->GetWindowRect(&r);
  dlg->ScreenToClient(&r);
  return r;
}

}  // namespace

// Indexed by a combination of write mode bits; the value is the string id of its name. Zero marks
// a combination that is not offered, such as 6.
const UINT WriteModeTable[16] = {0, 132, 137, 133, 134, 135, 0, 136, 0, 139, 0, 141, 0, 142, 0, 143};

// Walks the mask from the lowest bit and stores each known speed as twice its factor, plus 1 for
// the second variant. Type 2 stores the second variant, type 3 the first, and other types both:
// factor 4 gives 9, 8, or 8 and 9. Bits without a factor are skipped.
int BuildSpeedList(std::vector<DWORD>& list, BOOL dvd, DWORD mask, int type) {
  list.clear();
  for (int bit = 0; bit < 32; ++bit) {
    DWORD b = 1u << bit;
    if (!(mask & b)) continue;
    UINT factor = SpeedBitToFactor(b, dvd);
    if (!factor) continue;
    if (type == 2) list.push_back(factor * 2 + 1);
    else if (type == 3) list.push_back(factor * 2);
    else {
      list.push_back(factor * 2);
      list.push_back(factor * 2 + 1);
    }
  }
  return static_cast<int>(list.size());
}

// Returns the first entry not below the wanted speed and variant, which relies on the list being
// in ascending order. An empty list gives 0, so callers still have to check the index against the
// size.
int FindSpeedIndex(const std::vector<DWORD>& list, int speed, int variant) {
  if (list.empty()) return 0;
  int lowest = static_cast<int>(list.front() / 2), highest = lowest;
  for (DWORD e : list) {
    lowest = std::min(lowest, static_cast<int>(e / 2));
    highest = std::max(highest, static_cast<int>(e / 2));
  }
  // Clamping first means a speed outside the list ends on its slowest or fastest entry instead of
  // finding no match.
  speed = std::clamp(speed, lowest, highest);
  const DWORD want = static_cast<DWORD>(speed * 2 + (variant == 1 ? 0 : 1));
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i] >= want) return static_cast<int>(i);
  // Reached when the second variant of the top speed is wanted from a list of first variants: 161
  // is above the last entry, 160.
  return static_cast<int>(list.size()) - 1;
}

// Splits a slider value into a brand and an offset from that brand's centre. The centres are nine
// apart, at 0, 9, -9, 18, -18, 27 and -27, so 13 is offset 4 of brand 1 and 14 is offset -4 of
// brand 3. The two outermost branches are open-ended, so the offset stays within -4 to 4 just for
// values from -31 to 31.
void AdjustValueToOffset(int v, int& offset, int& brand) {
  if (v >= -4 && v <= 4) brand = 0, offset = v;
  else if (v >= 5 && v <= 13) brand = 1, offset = v - 9;
  else if (v >= -13 && v <= -5) brand = 2, offset = v + 9;
  else if (v >= 14 && v <= 22) brand = 3, offset = v - 18;
  else if (v >= -22 && v <= -14) brand = 4, offset = v + 18;
  else if (v >= 23) brand = 5, offset = v - 27;
  else brand = 6, offset = v + 27;
}

// Reverses AdjustValueToOffset for values from -31 to 31. Larger offsets are clamped so they
// cannot slip into the neighbouring brand, and an unknown brand counts as 0.
int OffsetToAdjustValue(int offset, int brand) {
  static constexpr int kBase[] = {0, 9, -9, 18, -18, 27, -27};
  offset = std::clamp(offset, -4, 4);
  return offset + (brand >= 0 && brand <= 6 ? kBase[brand] : 0);
}

const char* MediaBrandSuffix(int brand) {
  static const char* const kSuffix[] = {"", "/Mitsubishi", "/Taiyo Yuden", "/Maxell", "/Ricoh", "/Ritek", "/CMC"};
  return brand >= 0 && brand <= 6 ? kSuffix[brand] : "";
}

CWritePane::CWritePane(CWnd* parent, EventSink statusPane)
    : CDialog(IDD, parent), m_statusPane(std::move(statusPane)) {}

BOOL CWritePane::OnInitDialog() {
  CDialog::OnInitDialog();
  // Set before the calls below, because SetWriteModes and SetWriterCapabilities return early
  // without it.
  m_initialised = TRUE;
  RECT rc;
  GetClientRect(&rc);
  // The template's size is the smallest layout; OnSize moves controls relative to it.
  m_minWidth = m_lastWidth = rc.right;
  m_minHeight = rc.bottom;
  m_margin = rc.right - ItemRect(this, kFrame).right;
  // Loaded before SetCopyCount, which shows this text for a count of 0.
  m_noneText = Str(322);
  m_source = Str(311);
  SendDlgItemMessage(kSpin, UDM_SETRANGE32, 0, static_cast<LPARAM>(kMaxCopies));
  SetCopyCount(0, TRUE);
  CString caption;
  if (CWnd* w = GetDlgItem(kAdjust)) w->GetWindowText(caption);
  // Kept from the template because UpdateAdjustCaption later overwrites the control's text with
  // the value appended.
  m_optionCaption = static_cast<LPCTSTR>(caption);
  // The message packs both limits into 16-bit halves, so the negative one is cut to a WORD first.
  SendDlgItemMessage(kAdjustSlider, TBM_SETRANGE, FALSE, MAKELPARAM(static_cast<WORD>(-2), 2));
  // The choice option's entries.
  if (SendDlgItemMessage(kChoice, CB_GETCOUNT) == 0)
    for (UINT id = 7580; id <= 7583; ++id) {
      std::string t = Str(id);
      if (!t.empty()) SendDlgItemMessage(kChoice, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t.c_str()));
    }
  // Starts with no modes and no speeds, which leaves those controls disabled until the owner
  // supplies the real ones.
  SetWriteModes(0, TRUE, TRUE);
  SetWriterCapabilities(m_dvd, 0, 0, 1);
  return TRUE;
}

BOOL CWritePane::SetWriterCapabilities(BOOL dvd, DWORD mask, DWORD flags, int listType) {
  m_dvd = dvd;
  m_flags = flags;
  if (!m_initialised) return TRUE;
  // A DVD mask carries speeds in three fields, starting at bits 0, 12 and 24. They are merged into
  // the low twelve bits, so 0x4000 counts the same as 0x4.
  if (dvd) mask = ((mask >> 12) | (mask >> 24) | mask) & 0xFFF;
  BuildSpeedList(m_lists[kListA], dvd, mask, listType);
  // Mask 21 is the bits 1, 4 and 16, which for a CD are the factors 1, 4 and 8. SetChoices and
  // GetChoices tie the adjustment's value ranges to these three speeds.
  BuildSpeedList(m_lists[kListB], dvd, (flags & 0x280) ? 21 : 4, listType);
  BuildSpeedList(m_lists[kListC], dvd, 0x80000000, listType);
  BuildSpeedList(m_lists[kListD], dvd, 4, listType);
  // Each list starts on its last entry, the highest speed.
  for (int i = 0; i < 4; ++i) m_index[i] = m_lists[i].empty() ? 0 : static_cast<int>(m_lists[i].size()) - 1;
  m_adjust = 0;
  m_choice = 0;
  CheckDlgButton(kMaximum, 0);
  ShowItem(this, kMaximum, flags & 0x31);
  CheckDlgButton(kHidden, 0);
  ShowItem(this, kHidden, false);
  CheckDlgButton(kAdjust, 0);
  // The flags 0x80 and 0x40 offer the tick box without a slider; the slider needs 0x200 or 2.
  ShowItem(this, kAdjust, flags & 0x2C2);
  // The range covers the seven brands: the outer centres at -27 and 27 plus four steps beyond
  // them.
  if (flags & 0x200) SendDlgItemMessage(kAdjustSlider, TBM_SETRANGE, FALSE, MAKELPARAM(static_cast<WORD>(-31), 31));
  else SendDlgItemMessage(kAdjustSlider, TBM_SETRANGE, FALSE, MAKELPARAM(static_cast<WORD>(-2), 2));
  ShowItem(this, kAdjustSlider, flags & 0x202);
  ShowItem(this, kChoice, flags & 0x400);
  ShowItem(this, kChoiceLabel, flags & 0x400);
  // Comes last because it reads the lists, indices and adjustment prepared above.
  SelectOption(0);
  return TRUE;
}

// Makes one option active: 0 for none, 1 for maximum, 2 for adjustment, 4 for the choice box. The
// active option disables the others, so the user has to switch it off before picking another.
void CWritePane::SelectOption(int kind) {
  if (!m_initialised) return;
  m_current = kind == 1 ? kListC : kind == 2 ? kListB : kind == 4 ? kListD : kListA;
  CheckDlgButton(kMaximum, kind == 1);
  EnableItem(this, kMaximum, kind == 0 || kind == 1);
  CheckDlgButton(kAdjust, kind == 2);
  EnableItem(this, kAdjust, kind == 0 || kind == 2);
  CheckDlgButton(kHidden, 0);
  // The slider shows 0 while the option is off, but m_adjust is kept and comes back when the
  // option is ticked again.
  SendDlgItemMessage(kAdjustSlider, TBM_SETPOS, TRUE, kind == 2 ? m_adjust : 0);
  EnableItem(this, kAdjustSlider, kind == 2);
  SendDlgItemMessage(kChoice, CB_SETCURSEL, kind == 4 ? m_choice : 0);
  EnableItem(this, kChoice, kind == 0 || kind == 4);
  // Has to follow the tick changes above, because the caption depends on whether the box is
  // ticked.
  UpdateAdjustCaption();
  const std::vector<DWORD>& list = m_lists[m_current];
  const int count = static_cast<int>(list.size());
  // The range goes in before the position, since a track bar limits the position to its current
  // range. An empty list gives the range 0 to 0 and a disabled slider.
  SendDlgItemMessage(kSpeed, TBM_SETRANGE, TRUE, MAKELPARAM(0, count > 0 ? count - 1 : 0));
  EnableItem(this, kSpeed, count > 0);
  SendDlgItemMessage(kSpeed, TBM_SETPOS, TRUE, m_index[m_current]);
  UpdateSpeedText();
}

CString CWritePane::SpeedText() const {
  const std::vector<DWORD>& list = m_lists[m_current];
  const int i = m_index[m_current];
  if (i < 0 || i >= static_cast<int>(list.size())) return "";
  const DWORD factor = list[static_cast<size_t>(i)] / 2;
  const bool first = list[static_cast<size_t>(i)] % 2 == 0;
  char speed[32];
  // Factors are whole numbers, so the speed 2.4 is held as 3.
  if (factor == 3) std::snprintf(speed, sizeof speed, "2.4X");
  else if (factor >= 80) std::snprintf(speed, sizeof speed, "%s", Str(379).c_str());
  else std::snprintf(speed, sizeof speed, "%luX", static_cast<unsigned long>(factor));
  // The string is itself the printf format, with the speed as its one argument. Even entries use
  // string 215 and odd ones 216.
  std::string format = Str(first ? 215 : 216);
  char out[256];
  std::snprintf(out, sizeof out, format.empty() ? "%s" : format.c_str(), speed);
  return out;
}

void CWritePane::UpdateSpeedText() { SetDlgItemText(kSpeedText, SpeedText()); }

// Appends the current adjustment to the template's caption, or 0 while the box is unticked. With
// flag 0x200 the value is split, so 9 shows offset 0 and the suffix of brand 1.
CString CWritePane::AdjustCaption() const {
  const bool shown = IsDlgButtonChecked(kAdjust) != 0;
  const int v = shown ? m_adjust : 0;
  char out[256];
  if (m_flags & 0x200) {
    int offset, brand;
    AdjustValueToOffset(v, offset, brand);
    std::snprintf(out, sizeof out, "%s (%ld%s)", m_optionCaption.c_str(), static_cast<long>(offset),
                  MediaBrandSuffix(brand));
  } else if (m_flags & 2) {
    std::snprintf(out, sizeof out, "%s (%ld)", m_optionCaption.c_str(), static_cast<long>(v >= -2 && v <= 2 ? v : 0));
  } else {
    std::snprintf(out, sizeof out, "%s", m_optionCaption.c_str());
  }
  return out;
}

void CWritePane::UpdateAdjustCaption() { SetDlgItemText(kAdjust, AdjustCaption()); }

// Returns 0 for empty text, for text with a character other than a digit and for numbers above the
// limit. The none text also gives 0, so isNone is what tells a deliberate none from bad input.
DWORD CWritePane::ParseCopyCount(BOOL* isNone) const {
  CString text;
  GetDlgItemText(kCount, text);
  std::string t = static_cast<LPCTSTR>(text);
  if (isNone) *isNone = !m_noneText.empty() && t == m_noneText;
  // Six digits at most keep stoul from overflowing and throwing.
  if (t.empty() || t.size() > 6) return 0;
  for (char c : t)
    if (c < '0' || c > '9') return 0;
  unsigned long n = std::stoul(t);
  return n > kMaxCopies ? 0 : static_cast<DWORD>(n);
}

// Shows the count, or the none text for 0. While copies are disabled, n is ignored and the spin
// goes back to 0.
void CWritePane::SetCopyCount(DWORD n, BOOL updateSpin) {
  // Setting the text triggers a change notification; the flag makes OnCommand ignore it, so the
  // pane does not react to its own edit.
  m_settingCount = true;
  if (m_copiesEnabled) {
    SetDlgItemText(kCount, n ? std::to_string(n).c_str() : m_noneText.c_str());
    if (updateSpin) SendDlgItemMessage(kSpin, UDM_SETPOS32, 0, static_cast<LPARAM>(n));
  } else {
    SetDlgItemText(kCount, m_noneText.c_str());
    SendDlgItemMessage(kSpin, UDM_SETPOS32, 0, 0);
  }
  SendDlgItemMessage(kCount, EM_SETSEL, 0, -1);
  SendDlgItemMessage(kCount, EM_SETSEL, static_cast<WPARAM>(-1), 0);
  m_settingCount = false;
}

BOOL CWritePane::SetWriteModes(DWORD mask, BOOL copiesEnabled, BOOL showMode2, BOOL) {
  if (!m_initialised) return TRUE;
  auto* modes = static_cast<CComboBox*>(GetDlgItem(kMode));
  if (mask) {
    // The selected mode is remembered by its bits, because refilling the box can move it to
    // another position. If the new mask no longer offers it, the first entry is selected.
    int sel = modes->GetCurSel();
    DWORD remembered = sel >= 0 ? static_cast<DWORD>(modes->GetItemData(sel)) : 0;
    modes->ResetContent();
    for (DWORD m = 0; m < 16; ++m) {
      // Takes a combination when the drive supports all its bits. Mask 5 lists 1, 4 and 5.
      if ((m & mask) != m || WriteModeTable[m] == 0) continue;
      if (m == 2 && !showMode2) continue;
      int at = modes->AddString(Str(WriteModeTable[m]).c_str());
      modes->SetItemData(at, m);
    }
    if (modes->GetCount() > 0) {
      int found = remembered < 16 && WriteModeTable[remembered]
                      ? modes->FindStringExact(-1, Str(WriteModeTable[remembered]).c_str())
                      : -1;
      modes->SetCurSel(found >= 0 ? found : 0);
    }
  } else {
    modes->ResetContent();
  }
  m_copiesEnabled = copiesEnabled;
  // Copies need a write mode, so an empty box switches them off whatever the caller asked. The
  // flag is cleared first because SetCopyCount reads it.
  if (!m_copiesEnabled || modes->GetCount() == 0) {
    m_copiesEnabled = FALSE;
    SetCopyCount(0, TRUE);
  }
  EnableItem(this, kMode, modes->GetCount() > 0);
  EnableItem(this, kCount, m_copiesEnabled);
  EnableItem(this, kSpin, m_copiesEnabled);
  return TRUE;
}

// Applies stored choices. If several options are set, maximum wins over adjustment and adjustment
// over the choice box; without an option the value is the plain speed factor.
BOOL CWritePane::SetChoices(DWORD count, DWORD mode, DWORD value, DWORD variant, BOOL o7521, BOOL o7523, BOOL o7571,
                            DWORD choice) {
  if (!m_initialised) return TRUE;
  SetCopyCount(count, TRUE);
  auto* modes = static_cast<CComboBox*>(GetDlgItem(kMode));
  if (modes->GetCount() > 0) {
    int found = mode < 16 && WriteModeTable[mode] ? modes->FindStringExact(-1, Str(WriteModeTable[mode]).c_str()) : -1;
    modes->SetCurSel(found >= 0 ? found : 0);
  }
  // Kept so that GetChoices can hand back the same values when the current list has no speed.
  m_stored[0] = value;
  m_stored[1] = variant;
  m_stored[2] = o7521;
  m_stored[3] = 0;
  (void)o7523;
  m_stored[4] = o7571;
  m_stored[5] = choice;
  const int v = static_cast<int>(variant);
  int kind = 0;
  if (o7521) {
    m_index[kListC] = FindSpeedIndex(m_lists[kListC], 80, v);
    kind = 1;
  } else if (o7571) {
    int speed = 4;
    if (m_flags & 0x200) {
      // The low five bits are a signed number, so 0x17 means -9. The next three bits are the
      // brand.
      int s = static_cast<int>(value & 0x1F);
      if (s & 0x10) s -= 32;
      int brand = static_cast<int>((value >> 5) & 7);
      if (brand == 7) brand = 0;
      int offset;
      // The signed number carries the speed as well: -13 to -5 means speed 1, -4 to 4 speed 4 and
      // 5 to 13 speed 8. Value 0x37 therefore gives -9, brand 1, offset 0 and speed 1, and the
      // slider goes to 9. Numbers outside the bands go to the nearest edge.
      if (s < -13) offset = -4, speed = 1;
      else if (s <= -5) offset = s + 9, speed = 1;
      else if (s <= 4) offset = s, speed = 4;
      else if (s <= 13) offset = s - 9, speed = 8;
      else offset = 4, speed = 8;
      m_adjust = OffsetToAdjustValue(offset, brand);
    } else if (m_flags & 2) {
      // Just the low byte counts, read as a signed step from -2 to 2; other bytes become 0.
      const BYTE b = static_cast<BYTE>(value);
      m_adjust = b == 0xFE ? -2 : b == 0xFF ? -1 : b == 2 ? 2 : b == 1 ? 1 : 0;
      speed = 4;
    } else if (m_flags & 0x80) {
      speed = value < 3 ? 1 : value < 7 ? 4 : 8;
    }
    m_index[kListB] = FindSpeedIndex(m_lists[kListB], speed, v);
    kind = 2;
  } else if (choice) {
    // GetChoices stores the entry's number in value for this option, so it is read back from
    // there; choice just says that the option is on.
    m_choice = value & 3;
    m_index[kListD] = FindSpeedIndex(m_lists[kListD], 4, v);
    kind = 4;
  } else {
    m_index[kListA] = FindSpeedIndex(m_lists[kListA], static_cast<int>(value), v);
  }
  SelectOption(kind);
  return TRUE;
}

BOOL CWritePane::GetChoices(DWORD* count, DWORD* mode, DWORD* value, DWORD* variant, BOOL* o7521, BOOL* o7523,
                            BOOL* o7571, DWORD* choice) {
  if (!m_initialised) {
    *count = *mode = *value = *variant = *choice = 0;
    *o7521 = *o7523 = *o7571 = FALSE;
    return TRUE;
  }
  BOOL result = UpdateData(TRUE);
  *count = ParseCopyCount();
  auto* modes = static_cast<CComboBox*>(GetDlgItem(kMode));
  int sel = modes->GetCurSel();
  *mode = sel >= 0 ? static_cast<DWORD>(modes->GetItemData(sel)) : 0;
  *o7521 = IsDlgButtonChecked(kMaximum) != 0;
  *o7523 = FALSE;
  *o7571 = IsDlgButtonChecked(kAdjust) != 0;
  int c = static_cast<int>(SendDlgItemMessage(kChoice, CB_GETCURSEL));
  *choice = c > 0 ? static_cast<DWORD>(c) : 0;
  const std::vector<DWORD>& list = m_lists[m_current];
  const int i = m_index[m_current];
  DWORD factor = 0, var = 0;
  if (i >= 0 && i < static_cast<int>(list.size())) {
    factor = list[static_cast<size_t>(i)] / 2;
    var = list[static_cast<size_t>(i)] % 2 == 0 ? 1 : 0;
  }
  // No speed is available, so the values last given to SetChoices are returned instead of zeros
  // and survive a drive without capabilities.
  if (factor == 0) {
    *value = m_stored[0];
    *variant = m_stored[1];
    *o7521 = m_stored[2];
    *o7571 = m_stored[4];
    *choice = m_stored[5];
    return result;
  }
  *variant = var;
  if (*choice) {
    *value = *choice;
  } else if (*o7571 && (m_flags & 0x200)) {
    int offset, brand;
    AdjustValueToOffset(m_adjust, offset, brand);
    // Packs the speed into the number, the reverse of SetChoices. Slider value 9 at speed 8 is
    // offset 0 and brand 1, so the code is 9 and the byte 0x29.
    int code = factor == 1 ? offset - 9 : factor == 8 ? offset + 9 : offset;
    *value = static_cast<DWORD>((code & 0x1F) | (brand << 5));
  } else if (*o7571 && (m_flags & 2)) {
    *value = static_cast<DWORD>(m_adjust);
  } else {
    *value = factor;
  }
  return result;
}

// Accepts the none text or a count from 1 to the limit. Without a window there is no text to read,
// so the check fails and the error is reported.
BOOL CWritePane::Validate() {
  BOOL none = FALSE;
  DWORD n = m_hWnd ? ParseCopyCount(&none) : 0;
  if (m_hWnd && (none || (n >= 1 && n <= kMaxCopies))) return TRUE;
  // Event 247 (an error at level 3) with the largest count as its argument,
  // in the program's texts.
  SCdxEvent event{};
  event.dwMessageId = 247;
  GetLocalTime(&event.stTime);
  event.dwType = CdxEventError;
  event.dwLevel = 3;
  // m_source is filled in OnInitDialog, so a pane without a window loads the text here.
  std::string source = m_source.empty() ? Str(311) : m_source;
  std::snprintf(event.szSource, sizeof event.szSource, "%s", source.c_str());
  std::string format = Str(247);
  std::snprintf(event.szText, sizeof event.szText, format.c_str(), static_cast<unsigned>(kMaxCopies));
  if (m_statusPane) m_statusPane(event);
  return FALSE;
}

void CWritePane::EnableControls(BOOL enable) {
  if (!m_initialised) return;
  for (int id : {kCount, kSpin, kSpeed, kMode, kMaximum, kHidden, kAdjust, kAdjustSlider, kChoice, kChoiceLabel})
    EnableItem(this, id, enable);
  EnableWindow(enable);
}

// Reads the controls in the same order of precedence as SetChoices. Entry 0 of the choice box
// means that the option is off.
void CWritePane::OptionClicked() {
  const bool maximum = IsDlgButtonChecked(kMaximum) != 0;
  const bool adjust = IsDlgButtonChecked(kAdjust) != 0;
  const int sel = static_cast<int>(SendDlgItemMessage(kChoice, CB_GETCURSEL));
  if (maximum) SelectOption(1);
  else if (adjust) SelectOption(2);
  else if (sel > 0) {
    m_choice = static_cast<DWORD>(sel);
    SelectOption(4);
  } else {
    SelectOption(0);
  }
}

BOOL CWritePane::OnCommand(WPARAM wp, LPARAM lp) {
  const int id = LOWORD(wp);
  const int code = HIWORD(wp);
  if (id == IDOK || id == IDCANCEL) return TRUE;  // Enter and Escape stay in the pane
  if (m_initialised) {
    if (id == kCount && code == EN_CHANGE && !m_settingCount) {
      BOOL none = FALSE;
      // Unusable text is replaced by the none text as soon as it changes; the none text itself is
      // left alone.
      if (ParseCopyCount(&none) == 0 && !none) SetCopyCount(0, FALSE);
      return TRUE;
    }
    if ((id == kMaximum || id == kAdjust) && code == BN_CLICKED) {
      OptionClicked();
      return TRUE;
    }
    if (id == kChoice && code == CBN_SELCHANGE) {
      OptionClicked();
      return TRUE;
    }
  }
  return CDialog::OnCommand(wp, lp);
}

BOOL CWritePane::OnNotify(WPARAM wp, LPARAM lp, LRESULT* result) {
  auto* hdr = reinterpret_cast<NMHDR*>(lp);
  if (m_initialised && hdr && hdr->idFrom == static_cast<UINT_PTR>(kSpin) &&
      hdr->code == static_cast<UINT>(UDN_DELTAPOS)) {
    auto* nm = reinterpret_cast<NMUPDOWN*>(lp);
    // Steps from the number in the edit field, since typing does not move the spin's own position.
    // The none text counts as 0, so one step up gives 1.
    const long next = static_cast<long>(ParseCopyCount()) + nm->iDelta;
    SendDlgItemMessage(kSpin, UDM_SETPOS32, 0, static_cast<LPARAM>(std::max(0L, next)));
    if (next <= 0) SetCopyCount(0, FALSE);
    else SetDlgItemText(kCount, std::to_string(next).c_str());  // above 32767 the change rule clears it
    *result = 1;                                                // the pane has stepped the count itself
    return TRUE;
  }
  return CDialog::OnNotify(wp, lp, result);
}

void CWritePane::OnHScroll(UINT code, UINT pos, CWnd* bar) {
  if (bar && bar->GetDlgCtrlID() == kSpeed) {
    // Stored under the current list, so switching options and back restores the position chosen in
    // each.
    m_index[m_current] = static_cast<int>(bar->SendMessage(TBM_GETPOS));
    UpdateSpeedText();
  } else if (bar && bar->GetDlgCtrlID() == kAdjustSlider) {
    m_adjust = static_cast<int>(bar->SendMessage(TBM_GETPOS));
    UpdateAdjustCaption();
  }
  CDialog::OnHScroll(code, pos, bar);
}

void CWritePane::OnSize(int cx, int) {
  // Size messages can arrive while the dialog is being created, before the minimum width is known.
  if (!m_initialised) return;
  // Widths below the template's count as the template's. Shrinking from 50 above it to far below
  // it therefore moves the controls back by exactly 50.
  cx = std::max(cx, m_minWidth);
  const int grow = cx - m_lastWidth;
  if (grow == 0) return;
  m_lastWidth = cx;
  for (int id : {kFrame, kMode, kFrame2, kSpeed, kSpeedText}) {
    RECT r = ItemRect(this, id);
    if (CWnd* w = GetDlgItem(id)) w->MoveWindow(r.left, r.top, r.right - r.left + grow, r.bottom - r.top);
  }
  // The label keeps its width and moves with the right edge, while the controls above are
  // stretched.
  RECT r = ItemRect(this, kLabel);
  if (CWnd* w = GetDlgItem(kLabel)) w->MoveWindow(r.left + grow, r.top, r.right - r.left, r.bottom - r.top);
}

LRESULT CWritePane::WindowProc(UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_SIZE) OnSize(LOWORD(lp), HIWORD(lp));
  return CDialog::WindowProc(msg, wp, lp);
}
