/*
 * Turns device records and disc layouts into the texts of the explorer's property pages. Each Show
 * method sets the string members that the page's DoDataExchange binds to controls, then calls
 * Refresh. Message 411 stands in wherever a value doesn't apply. Block counts are worded by shared
 * helpers, with one form for CDs and another for DVDs, and the DVD branches first take out the 150
 * blocks that the layout counts ahead of the data. Edited aliases go the other way, from the
 * control through StoreAlias to the device manager and the tree row.
 */
#include "shell/explorer_pages.h"

#include <cstring>

#include "core/utilities.h"
#include "core/value_helpers.h"
#include "shell/explorer.h"
#include "shell/explorer_speed.h"
#include "shell/options.h"
#include "ui/rcscript.h"

namespace {

CString Msg(UINT id) { return CString(qelui::RcString(id).c_str()); }

CString Num(unsigned long v) {
  CString s;
  s.Format("%lu", v);
  return s;
}

// Minutes (hours folded in), seconds and frames of a block count.
struct Msf {
  unsigned long m, s, f;
};
// Hours are folded into minutes, so 1 hour 15 minutes comes out as 75 minutes.
Msf ToMsf(DWORD blocks) {
  DWORD h = 0, m = 0, s = 0, f = 0;
  CdxBlocksToHMSF(blocks, h, m, s, f);
  return Msf{h * 60ul + m, s, f};
}

// 405: an address as minutes, seconds, frames and the block address.
CString Address(DWORD block) {
  Msf a = ToMsf(block);
  CString s;
  // The block address starts 150 blocks after the absolute one. The cast to a signed type keeps
  // the lead-in part readable: block 150 prints as 0 and block 0 as -150.
  s.Format(Msg(405), a.m, a.s, a.f, static_cast<long>(static_cast<LONG>(block - 150)));
  return s;
}

// 406: a length as minutes, seconds, frames, block count and KB.
CString Length(DWORD blocks, ULONGLONG kb) {
  Msf a = ToMsf(blocks);
  CString s;
  s.Format(Msg(406), a.m, a.s, a.f, static_cast<unsigned long>(blocks), static_cast<unsigned long long>(kb));
  return s;
}

// Widens to 64 bits before multiplying, as 32 bits would overflow above about 1.8 million blocks.
// The division rounds down: 1000 blocks are 2296 KB in mode 0 and 2000 KB in other modes.
ULONGLONG KB(DWORD blocks, DWORD mode) { return static_cast<ULONGLONG>(blocks) * (mode == 0 ? 2352u : 2048u) / 1024u; }

// 400 and 401: the DVD forms.
CString DvdAddress(DWORD block) {
  CString s;
  s.Format(Msg(400), static_cast<unsigned long>(block));
  return s;
}
CString DvdLength(DWORD blocks) {
  // A DVD block has 2048 bytes, so twice the block count is the size in KB.
  CString size = CdxGetSizeSmartDescription(static_cast<ULONGLONG>(blocks) * 2);
  CString s;
  s.Format(Msg(401), static_cast<unsigned long>(blocks), static_cast<LPCTSTR>(size));
  return s;
}

// Track kind, copy protection and control bits of a CD track.
void TrackTexts(const CCdxTrack& t, CString& kind, CString& protection, CString& control) {
  // Modes above 2 share the last text, so the ids stay within 266 to 268.
  kind = Msg(266 + std::min<DWORD>(t.m_mode, 2));
  if (t.m_mode == 0) {
    CString ch;
    // For audio, control bit 0x08 means four channels instead of two, and bit 0x01 means
    // pre-emphasis and picks the other message.
    ch.Format(Msg((t.m_control & 0x01) ? 408 : 407), (t.m_control & 0x08) ? 4ul : 2ul);
    kind += ch;
  }
  // Bit 0x02 set means that copying is permitted, which is text 410.
  protection = Msg((t.m_control & 0x02) ? 410 : 409);
  control.Empty();
  // Writes the four control bits with the highest first, so 0x04 gives "0100".
  for (BYTE bit : {0x08, 0x04, 0x02, 0x01}) control += (t.m_control & bit) ? "1" : "0";
}

}  // namespace

// ---------------------------------------------------------------------------
// Shared texts

namespace exptext {

CString YesNo(bool yes) { return Msg(yes ? 430 : 431); }

CString Interface(const CCdxDeviceInfo& info) {
  // Bus kinds above 3 share message 421.
  CString s = Msg(418 + std::min<DWORD>(info.m_BusKind, 3));
  // The adapter is named when both ids are present, since the message has a place for each.
  if (info.m_ManagerId[0] && info.m_AdapterId[0]) {
    CString adapter;
    adapter.Format(Msg(427), info.m_ManagerId, info.m_AdapterId);
    s += " " + adapter;
  }
  return s;
}

CString Firmware(const CCdxDeviceInfo& info) {
  CString revision, database;
  info.GetVersion(revision, FALSE, FALSE);
  info.GetVersion(database, FALSE, TRUE);
  if (revision.IsEmpty()) return Msg(411);
  if (database.IsEmpty()) return revision;
  // The versions are compared as text. The second one is shown beside the first when it sorts
  // higher, as with "1.03" and "1.05"; otherwise the first stands alone.
  if (std::strcmp(database, revision) > 0) {
    CString s;
    s.Format(Msg(426), static_cast<LPCTSTR>(revision), static_cast<LPCTSTR>(database));
    return s;
  }
  return revision;
}

CString Speed(UINT message, DWORD factor, BOOL dvd) {
  // The factor is a whole number, so 3 stands for the DVD speed 2.4 and is printed that way. For
  // CDs 3 stays 3.
  CString f = dvd && factor == 3 ? CString("2.4") : Num(factor);
  CString s;
  s.Format(Msg(message), static_cast<LPCTSTR>(f), static_cast<unsigned long>(CdxSpeedToKBSec(factor, dvd)));
  return s;
}

}  // namespace exptext

namespace {

// CD speed text of c and DVD speed text of d (each only when not 0).
CString SpeedPair(const CCdxDeviceInfo& info, DWORD cd, DWORD dvd) {
  if (cd == 0 && dvd == 0) return Msg(411);
  CString s;
  if (cd) s = exptext::Speed(429, cd, FALSE);
  if (dvd) {
    if (!s.IsEmpty()) s += ", ";
    // The flag changes the message for the DVD speed, not the number. With both speeds present the
    // texts are joined by a comma, CD first.
    s += exptext::Speed((info.m_Flags & 0x20000u) ? 450 : 451, dvd, TRUE);
  }
  return s;
}

}  // namespace

// ---------------------------------------------------------------------------
// Page 0

void CExpPage0::DoDataExchange(CDataExchange* dx) { DDX_Text(dx, kText, m_text); }

void CExpPage0::ShowSystem() {
  m_text.Empty();
  COptions* o = m_pExplorer ? m_pExplorer->Options() : nullptr;
  // Without options the page shows an empty text instead of keeping the old one.
  if (o) {
    CString line;
    o->GetProcessorText(line);
    m_text += line + "\r\n";
    o->GetSystemVersionText(line);
    m_text += line + "\r\n";
    o->GetVersionText(line);
    m_text += line + "\r\n";
    o->GetOperatorText(line);
    m_text += line + "\r\n";
  }
  Refresh();
}

void CExpPage0::OnSpeedTest() {
  CExpTestSpeed dlg(m_pExplorer);
  dlg.DoModal();
}

BOOL CExpPage0::OnCommand(WPARAM wp, LPARAM lp) {
  if (HIWORD(wp) == BN_CLICKED && LOWORD(wp) == kSpeedTest) {
    OnSpeedTest();
    return TRUE;
  }
  return CExpPageBase::OnCommand(wp, lp);
}

// ---------------------------------------------------------------------------
// Page 1: changer

void CExpPage1::DoDataExchange(CDataExchange* dx) {
  DDX_Text(dx, 1206, m_alias);
  // MFC ties a DDV check to the control exchanged just before it, so this line must stay right
  // behind the alias's DDX_Text.
  DDV_MaxChars(dx, m_alias, 63);
  DDX_Text(dx, 1208, m_interface);
  DDX_Text(dx, 1218, m_mailSlot);
  DDX_Text(dx, 1219, m_drives);
  DDX_Text(dx, 1220, m_slots);
  DDX_Text(dx, 1221, m_reject);
  DDX_Text(dx, 1207, m_name);
  DDX_Text(dx, 1002, m_printer);
  DDX_Text(dx, 1001, m_random);
  DDX_Text(dx, 1042, m_firmware);
}

void CExpPage1::ShowChanger(const CCdxDeviceInfo& info) {
  // Keeps the changer's index for StoreAlias, which needs it when the alias button is pressed
  // later.
  m_index = static_cast<LONG>(info.m_Index);
  info.Name(m_name, FALSE, TRUE);
  m_mailSlot = exptext::YesNo(info.m_FlagsRobot & 0x1000u);
  m_drives = Num(info.m_DriveMax);
  m_slots = Num(info.m_MediumMax);
  m_reject = Num(info.m_Reject);
  m_printer = exptext::YesNo(info.m_FlagsRobot & 0x2000u);
  // All four bits of the mask have to be set for text 437. A value such as 0x30 gives 438.
  m_random = Msg((info.m_Flags & 0xF0u) == 0xF0u ? 437 : 438);
  m_interface = exptext::Interface(info);
  m_firmware = exptext::Firmware(info);
  m_alias = info.m_Alias;
  Refresh();
}

// Shared by the changer page and the general device page, whose handlers make sure that the index
// isn't negative and the explorer is set. When the manager refuses the alias, an error is logged
// and the tree keeps its text. An empty alias puts the device's own name back on the row.
void CExpPageBase::StoreAlias(const CString& alias, BOOL changer) {
  if (!m_pExplorer->GetDeviceMgr()->DeviceSetAlias(static_cast<DWORD>(m_index), changer, alias, nullptr,
                                                   m_pExplorer->GetLog())) {
    m_pExplorer->GetLog()->Event("Explorer", CdxEventError, 0, 452, 0xFFFFFFFFu, static_cast<LPCTSTR>(alias));
    return;
  }
  // A changer alias renames the changer row, any other the device row.
  m_pExplorer->RenameTreeItem(alias.IsEmpty() ? m_name : alias, !changer);
}

void CExpPage1::OnSetAlias() {
  // UpdateData comes last, because it copies the controls into the members and returns FALSE when
  // the alias is too long; nothing is stored then.
  if (!m_hWnd || m_index < 0 || !m_pExplorer || !UpdateData(TRUE)) return;
  StoreAlias(m_alias, TRUE);
}

BOOL CExpPage1::OnCommand(WPARAM wp, LPARAM lp) {
  if (HIWORD(wp) == BN_CLICKED && LOWORD(wp) == kSetAlias) {
    OnSetAlias();
    return TRUE;
  }
  return CExpPageBase::OnCommand(wp, lp);
}

// ---------------------------------------------------------------------------
// Page 2: device sheet

BOOL CExpTabSheet::OnInitDialog() {
  BOOL r = CPropertySheet::OnInitDialog();
  // The base call comes first, since the sheet's tab control has to exist before m_tabs can attach
  // to it.
  m_tabs.AttachToSheet(this);
  return r;
}

// Once the tab control is attached it holds the enabled state; before that the sheet does.
// IsPageEnabled makes the same choice, and the two must change together.
void CExpTabSheet::EnablePage(int page, BOOL enable) {
  if (m_tabs.m_hWnd) m_tabs.EnableItem(page, enable);
  else EnableTab(page, enable);
}

BOOL CExpTabSheet::IsPageEnabled(int page) const {
  return m_tabs.m_hWnd ? m_tabs.IsItemEnabled(page) : IsTabEnabled(page);
}

CExpDeviceSheet::CExpDeviceSheet() {
  // ShowDevice addresses these pages by number, so reading must stay page 1 and writing page 2.
  AddPage(&m_general);
  AddPage(&m_reading);
  AddPage(&m_writing);
}

BOOL CExpDeviceSheet::OnInitDialog() {
  BOOL r = CExpTabSheet::OnInitDialog();
  SetActivePage(0);
  return r;
}

// The general page is filled for every device, the other two when the drive can read or write. A
// disabled page keeps its old texts, which can't be reached.
void CExpDeviceSheet::ShowDevice(const CCdxDeviceInfo& info) {
  m_general.ShowDevice(info);
  if (info.Reader(0)) {
    m_reading.ShowDevice(info);
    EnablePage(1, TRUE);
  } else {
    EnablePage(1, FALSE);
  }
  if (info.Writer(0) || info.Rewritable(0)) {
    m_writing.ShowDevice(info);
    EnablePage(2, TRUE);
  } else {
    EnablePage(2, FALSE);
  }
  // Goes back to the general page, so that a page just disabled doesn't stay in front.
  if (m_hWnd) SetActivePage(0);
}

void CExpPage2::SetExplorer(CCdxExplorer* explorer) {
  // Sets the pointer for this page and for the inner pages, which the explorer's own loop over its
  // pages doesn't reach.
  m_pExplorer = explorer;
  m_sheet.m_general.m_pExplorer = explorer;
  m_sheet.m_reading.m_pExplorer = explorer;
  m_sheet.m_writing.m_pExplorer = explorer;
}

BOOL CExpPage2::OnInitDialog() {
  CExpPageBase::OnInitDialog();
  if (m_sheet.Create(this, WS_CHILD | WS_VISIBLE | WS_TABSTOP, WS_EX_CONTROLPARENT)) {
    RECT rc{};
    GetWindowRect(&rc);
    // The sheet starts 6 pixels outside the page at the top and left and is 6 larger, so its right
    // and bottom edges still meet the page's. A page 300 wide gives a sheet 306 wide that runs
    // from -6 to 300.
    m_sheet.MoveWindow(-6, -6, rc.right - rc.left + 6, rc.bottom - rc.top + 6);
    // Makes each inner page active once so that its window exists before ShowDevice fills it, then
    // returns to the first.
    for (int i = 0; i < m_sheet.GetPageCount(); ++i) m_sheet.SetActivePage(i);
    m_sheet.SetActivePage(0);
  }
  return TRUE;
}

// General page.

BOOL CExpDevice0::OnInitDialog() {
  CExpPageBase::OnInitDialog();
  m_nameStatic.SubclassDlgItem(1207, this);
  m_capaStatic.SubclassDlgItem(1001, this);
  // The low byte of a COLORREF is red, so 0x0000FF is pure red.
  m_nameStatic.SetTextColor(0x0000FF);
  m_capaStatic.SetTextColor(0x0000FF);
  return TRUE;
}

void CExpDevice0::DoDataExchange(CDataExchange* dx) {
  DDX_Text(dx, 1207, m_name);
  DDX_Text(dx, 1001, m_capability);
  DDX_Text(dx, 1206, m_alias);
  DDV_MaxChars(dx, m_alias, 63);
  DDX_Text(dx, 1208, m_interface);
  DDX_Text(dx, 1209, m_letter);
  DDX_Text(dx, 1210, m_loader);
  DDX_Text(dx, 1042, m_firmware);
}

void CExpDevice0::ShowDevice(const CCdxDeviceInfo& info) {
  m_index = static_cast<LONG>(info.m_Index);
  info.Name(m_name, FALSE, TRUE);
  if (info.m_Affinity == kCdxAffinityVirtual) {
    m_capability = Msg(415);
  } else if (info.m_Affinity == kCdxAffinityNetwork) {
    m_capability = Msg(416);
  } else {
    // Collects message ids first and joins the texts at the end, so that combined abilities can be
    // replaced by one shared text.
    std::vector<UINT> parts;
    const DWORD f = info.m_Flags;
    // g is true when either of its two bits is set; the other three test one bit each.
    const bool b30 = f & 0x40000000u, b28 = f & 0x10000000u, g = f & 0x20400000u, b27 = f & 0x08000000u;
    // A drive that reads both kinds gets the single text 462 instead of 460 and 461. Writing and
    // rewriting are merged in the same way below.
    if (info.Reader(6) && info.Reader(3)) parts.push_back(462);
    else {
      if (info.Reader(6)) parts.push_back(460);
      if (info.Reader(3)) parts.push_back(461);
    }
    if (info.Writer(6) && info.Rewritable(6)) parts.push_back(465);
    else {
      if (info.Writer(6)) parts.push_back(463);
      if (info.Rewritable(6)) parts.push_back(464);
    }
    // All four together give one text. Otherwise the flags are merged in pairs: b30, b28 and g
    // without b27 give 474 and 467.
    if (b30 && b28 && g && b27) {
      parts.push_back(476);
    } else {
      if (b30 && b28) parts.push_back(474);
      else if (b30) parts.push_back(466);
      else if (b28) parts.push_back(470);
      if (g && b27) parts.push_back(475);
      else if (g) parts.push_back(467);
      else if (b27) parts.push_back(471);
    }
    if (f & 0x310000u) parts.push_back(477);
    if (f & 0x04000000u) parts.push_back(478);
    m_capability.Empty();
    for (UINT id : parts) {
      if (!m_capability.IsEmpty()) m_capability += ", ";
      m_capability += Msg(id);
    }
  }
  // These four bits are compared as one value: 0x10 and 0x30 have texts of their own, and anything
  // else shows 411.
  const DWORD loader = info.m_Flags & 0xF0u;
  // The letter is stored as a number from 0, so 3 gives D. Numbers outside 0 to 25 mean that there
  // is no letter to show.
  if (info.m_DriveLetter >= 0 && info.m_DriveLetter < 26) {
    m_letter.Format(Msg(443), static_cast<char>('A' + info.m_DriveLetter));
  } else {
    m_letter = Msg(411);
  }
  m_interface = exptext::Interface(info);
  m_loader = loader == 0x10 ? Msg(422) : (loader == 0x30 ? Msg(423) : Msg(411));
  m_firmware = exptext::Firmware(info);
  m_alias = info.m_Alias;
  Refresh();
}

void CExpDevice0::OnSetAlias() {
  if (!m_hWnd || m_index < 0 || !m_pExplorer || !UpdateData(TRUE)) return;
  // FALSE stores the alias for a device of the main list, so the device row is renamed and not the
  // group row.
  StoreAlias(m_alias, FALSE);
}

BOOL CExpDevice0::OnCommand(WPARAM wp, LPARAM lp) {
  if (HIWORD(wp) == BN_CLICKED && LOWORD(wp) == kSetAlias) {
    OnSetAlias();
    return TRUE;
  }
  return CExpPageBase::OnCommand(wp, lp);
}

// Reading page.

BOOL CExpDevice1::OnInitDialog() {
  CExpPageBase::OnInitDialog();
  m_speed.SubclassDlgItem(1215, this);
  m_audioSpeed.SubclassDlgItem(1216, this);
  m_speed.SetTextColor(0x0000FF);
  m_audioSpeed.SetTextColor(0x0000FF);
  return TRUE;
}

void CExpDevice1::DoDataExchange(CDataExchange* dx) {
  DDX_Text(dx, 1215, m_speedText);
  DDX_Text(dx, 1216, m_audioSpeedText);
  DDX_Text(dx, 1214, m_r1214);
  DDX_Text(dx, 1212, m_r1212);
  DDX_Text(dx, 1217, m_r1217);
  DDX_Text(dx, 1033, m_r1033);
  DDX_Text(dx, 1213, m_r1213);
  DDX_Text(dx, 1038, m_r1038);
  DDX_Text(dx, 1007, m_cache);
}

void CExpDevice1::ShowDevice(const CCdxDeviceInfo& info) {
  m_index = static_cast<LONG>(info.m_Index);
  info.Name(m_name, FALSE, TRUE);
  const DWORD fr = info.m_FlagsRead;
  // Either bit of the mask is enough for a yes, while the next line asks for one of them alone.
  m_r1217 = exptext::YesNo(fr & 0x0C000000u);
  m_r1033 = exptext::YesNo(fr & 0x04000000u);
  // Bit 0x100 counts the other way round: when it is set, both fields say no. The same holds for
  // 0x1000 below.
  m_r1213 = m_r1212 = exptext::YesNo(!(fr & 0x100u));
  m_r1038 = exptext::YesNo(fr & 0x80u);
  m_r1214 = exptext::YesNo(!(fr & 0x1000u));
  // The size is divided down to KB, so 2097152 shows as 2048.
  m_cache.Format(Msg(436), static_cast<unsigned long>(info.m_CacheSize / 1024));
  if (info.m_Affinity == kCdxAffinityVirtual) {
    m_speedText = Msg(411);
  } else {
    // A speed is asked for when the drive reads that kind of medium. Otherwise it stays 0, and
    // SpeedPair leaves that half out.
    DWORD c = info.Reader(6) ? info.ReadSpeedMax(0, 0) : 0;
    DWORD f = info.Reader(3) ? info.ReadSpeedMax(0, 1) : 0;
    m_speedText = SpeedPair(info, c, f);
  }
  // Needs both the reading ability and the read flag. Without either the speed is 0 and the field
  // shows 411.
  DWORD d = info.Reader(6) && (fr & 0x10000000u) ? info.ReadSpeedMax(1, 0) : 0;
  m_audioSpeedText = d == 0 ? Msg(411) : exptext::Speed((info.m_Flags & 0x20000u) ? 429 : 449, d, FALSE);
  Refresh();
}

// Writing page.

BOOL CExpDevice2::OnInitDialog() {
  CExpPageBase::OnInitDialog();
  m_modes.SubclassDlgItem(1025, this);
  m_onceSpeeds.SubclassDlgItem(1106, this);
  m_reSpeeds.SubclassDlgItem(1219, this);
  for (COXStatic* s : {&m_modes, &m_onceSpeeds, &m_reSpeeds}) s->SetTextColor(0x0000FF);
  return TRUE;
}

void CExpDevice2::DoDataExchange(CDataExchange* dx) {
  DDX_Text(dx, 1025, m_modesText);
  DDX_Text(dx, 1106, m_onceText);
  DDX_Text(dx, 1219, m_reText);
  DDX_Text(dx, 1007, m_cache);
  DDX_Text(dx, 1212, m_r1212);
  DDX_Text(dx, 1217, m_r1217);
  DDX_Text(dx, 1033, m_r1033);
  DDX_Text(dx, 1036, m_r1036);
  DDX_Text(dx, 1213, m_r1213);
  DDX_Text(dx, 1038, m_r1038);
  DDX_Text(dx, 1100, m_r1100);
  DDX_Text(dx, 7521, m_r7521);
  DDX_Text(dx, 7571, m_r7571);
}

void CExpDevice2::ShowDevice(const CCdxDeviceInfo& info) {
  m_index = static_cast<LONG>(info.m_Index);
  info.Name(m_name, FALSE, TRUE);
  const DWORD fw = info.m_FlagsWrite, rs = info.m_Reserved;
  m_cache.Format(Msg(436), static_cast<unsigned long>(info.m_CacheSize / 1024));
  // The masks overlap, so one flag can answer several fields: 0x08000000 alone gives yes for 1212,
  // 1038, 1033 and 1217.
  m_r1212 = exptext::YesNo(fw & 0x0E020000u);
  m_r1213 = exptext::YesNo(fw & 0x20000000u);
  m_r1038 = exptext::YesNo(fw & 0x08080000u);
  m_r1033 = exptext::YesNo(fw & 0x0C010000u);
  m_r1217 = exptext::YesNo(fw & 0x0E040000u);
  m_r1036 = exptext::YesNo(fw & 0x100000u);
  m_r1100 = exptext::YesNo(fw & 0x200000u);
  // These two fields are read from m_Reserved and not from the write flags.
  m_r7521 = exptext::YesNo(rs & 0x31u);
  m_r7571 = exptext::YesNo(rs & 0x2C2u);
  if (info.m_Affinity == kCdxAffinityVirtual) {
    m_onceText = m_reText = m_modesText = Msg(411);
  } else {
    // The second argument asks for the rewriting speeds; it is FALSE for the first pair and TRUE
    // for the second. The flag masks match those of the general page: 0x50000000 is b30 or b28,
    // and 0x2C400000 covers g, b27 and the bit for text 478.
    DWORD e = info.Writer(6) ? info.WriteSpeedRange(FALSE, FALSE, CdxSpeedCD) : 0;
    DWORD f = (info.m_Flags & 0x50000000u) ? info.WriteSpeedRange(FALSE, FALSE, CdxSpeedDVD) : 0;
    m_onceText = SpeedPair(info, e, f);
    DWORD g = info.Rewritable(6) ? info.WriteSpeedRange(FALSE, TRUE, CdxSpeedCD) : 0;
    DWORD h = (info.m_Flags & 0x2C400000u) ? info.WriteSpeedRange(FALSE, TRUE, CdxSpeedDVD) : 0;
    m_reText = SpeedPair(info, g, h);
    m_modesText.Empty();
    // The modes in brackets are joined by slashes, so 0x07000000 gives SAO/PQ/P-W. Either of the
    // two highest bits is enough for P-W.
    if (fw & 0x0F000000u) {
      CString kinds;
      auto add = [&kinds](const char* k) {
        if (!kinds.IsEmpty()) kinds += "/";
        kinds += k;
      };
      if (fw & 0x01000000u) add("SAO");
      if (fw & 0x02000000u) add("PQ");
      if (fw & 0x0C000000u) add("P-W");
      m_modesText = Msg(432) + " (" + kinds + ")";
    }
    for (auto [bit, id] : {std::pair<DWORD, UINT>{0x200u, 433}, {0x400u, 434}, {0x800u, 435}}) {
      if (!(fw & bit)) continue;
      CString part;
      // The comma is left out when no earlier mode was written. The temporary from Msg lives until
      // Format has returned, so its pointer is valid there.
      part.Format(m_modesText.IsEmpty() ? "%s" : ", %s", static_cast<LPCTSTR>(Msg(id)));
      m_modesText += part;
    }
  }
  Refresh();
}

// ---------------------------------------------------------------------------
// Page 3: disc

void CExpPage3::DoDataExchange(CDataExchange* dx) {
  DDX_Text(dx, 1194, m_firstTrack);
  DDX_Text(dx, 1200, m_firstSession);
  DDX_Text(dx, 1199, m_protection);
  DDX_Text(dx, 1192, m_free);
  DDX_Text(dx, 1201, m_end);
  DDX_Text(dx, 1196, m_sessions);
  DDX_Text(dx, 1198, m_tracks);
  DDX_Text(dx, 1195, m_kind);
  DDX_Text(dx, 1197, m_catalog);
  DDX_Text(dx, 1193, m_used);
  DDX_Text(dx, 1202, m_leadIn);
  DDX_Text(dx, 1203, m_writeSpeed);
}

void CExpPage3::ShowDisc(const CCdxTOC& toc) {
  const CString na = Msg(411);
  m_sessions = Num(toc.SessionTot());
  m_tracks = Num(toc.TrackTot());
  m_firstSession = toc.SessionTot() > 0 ? Num(toc.m_firstSession) : na;
  m_firstTrack = toc.TrackTot() > 0 ? Num(toc.m_firstTrack) : na;
  // Has to return before the code below asks for session 0.
  if (toc.SessionTot() == 0) {
    // Nothing on the layout to measure.
    m_protection = m_free = m_end = m_kind = m_catalog = m_used = m_leadIn = m_writeSpeed = na;
    Refresh();
    return;
  }
  DWORD free = 0;
  const DWORD size = toc.TOCSize(&free);
  const CCdxMedium& medium = toc.m_medium;
  if (!medium.IsDVD()) {
    BYTE atip[CDX_ATIP_SIZE] = {};
    medium.ATIPGet(atip);
    const DWORD a = CdxHexMSFToBlocks(atip + 4, TRUE);
    // The values 0 and 1 count as no lead-in time, and the field shows 411 then.
    if (a != 0 && a != 1) {
      DWORD m = 0, s = 0, f = 0;
      CdxBlocksToMSF(a, m, s, f);
      m_leadIn.Format(Msg(447), static_cast<unsigned long>(m), static_cast<unsigned long>(s),
                      static_cast<unsigned long>(f));
    } else {
      m_leadIn = na;
    }
    const DWORD speed = medium.ATIPWriteSpeed();
    // Both 0 and 0xFFFFFFFF mean that there is no speed to show.
    if (speed != 0 && speed != 0xFFFFFFFFu) m_writeSpeed.Format(Msg(448), static_cast<unsigned long>(speed));
    else m_writeSpeed = na;
    m_protection = toc.TrackTot() == 0 ? na : Msg(toc.IsCopyProtected() ? 409 : 410);
    if (size != 0) {
      m_used = Length(size, toc.ImageSizeKB(0, 0, 0));
      // The kind comes from the first session, and types above 4 share text 264. A disc without
      // tracks is named by its free minutes instead: a minute has 75 * 60 = 4500 blocks, so 360000
      // free blocks give 80.
      if (toc.TrackTot() > 0) m_kind = Msg(260 + std::min<DWORD>(toc.SessionGet(0).m_type, 4));
      else m_kind.Format(Msg(258), static_cast<unsigned>(free / 4500));
    } else {
      m_used = na;
      m_kind.Format(Msg(258), static_cast<unsigned>(free / 4500));
    }
    // Appends to the text, so it must come after every branch that sets m_kind.
    if (medium.IsErasable()) m_kind += Msg(417);
    if (free != 0) {
      // Free space is counted as data blocks of 2 KB each.
      m_free = Length(free, static_cast<ULONGLONG>(free) * 2);
      m_end = Address(size);
    } else {
      m_free = m_end = na;
    }
    // The catalogue number is copied by its fixed length of 13 characters and doesn't depend on a
    // closing zero.
    if (toc.m_catalogValid) m_catalog = CString(reinterpret_cast<const char*>(toc.m_catalog), 13);
    else m_catalog = na;
  } else {
    // The used size leaves out the first 150 blocks, so a size of 2000150 gives 2000000. For an
    // empty disc the subtraction would wrap round, so b is set to 0.
    DWORD b = size - 150;
    if (size == 0) {
      b = 0;
      free -= 150;
    }
    UINT kind;
    switch (medium.GetMediumType()) {
      case CDX_MEDIUM_DVDR: kind = 466; break;
      case CDX_MEDIUM_DVDPR: kind = 470; break;
      case CDX_MEDIUM_DVDR_DL_SEQ:
      case CDX_MEDIUM_DVDR_DL_JUMP: kind = 469; break;
      case CDX_MEDIUM_DVDPR_DL: kind = 473; break;
      case CDX_MEDIUM_DVDRW_SEQ: kind = 467; break;
      case CDX_MEDIUM_DVDPRW: kind = 471; break;
      case CDX_MEDIUM_DVDRAM: kind = 478; break;
      default: kind = 461; break;
    }
    m_kind = Msg(kind);
    // With nothing used, two more texts are added to the kind.
    if (b == 0) m_kind += Msg(249) + Msg(424);
    m_used = DvdLength(b);
    m_free = DvdLength(free);
    // The end of the used area has a meaning as long as something is free behind it; a full disc
    // shows 411.
    m_end = free != 0 ? DvdAddress(b) : na;
    // These fields are filled from CD data above, so for a DVD they are cleared of what an earlier
    // CD left there.
    m_protection = m_leadIn = m_writeSpeed = m_catalog = na;
  }
  Refresh();
}

// ---------------------------------------------------------------------------
// Page 4: session

void CExpPage4::DoDataExchange(CDataExchange* dx) {
  DDX_Text(dx, 1187, m_length);
  DDX_Text(dx, 1185, m_start);
  DDX_Text(dx, 1186, m_end);
  DDX_Text(dx, 1188, m_kind);
  DDX_Text(dx, 1190, m_firstTrack);
  DDX_Text(dx, 1189, m_tracks);
  DDX_Text(dx, 1191, m_protection);
}

void CExpPage4::ShowSession(const CCdxTOC& toc, DWORD s) {
  const CCdxSession& session = toc.SessionGet(s);  // raises for a bad number
  const CString na = Msg(411);
  DWORD start = toc.SessionAddress(s);
  DWORD size = session.SessionSize();
  const DWORD n = session.TrackTot();
  if (!toc.m_medium.IsDVD()) {
    m_start = Address(start);
    ULONGLONG kb = 0;
    if (n > 0) {
      // One track without bit 0x02 makes the whole session count as protected.
      bool permitted = true;
      for (DWORD t = 0; t < n; ++t) {
        const CCdxTrack& track = session.TrackGet(t);
        // Summed track by track because the block size depends on the mode. Each track is rounded
        // down by itself.
        kb += KB(track.m_size, track.m_mode);
        if (!(track.m_control & 0x02)) permitted = false;
      }
      // The end is the last block inside the session, hence the minus 1. An empty session has none
      // and shows 411.
      m_end = Address(start + size - 1);
      m_protection = Msg(permitted ? 410 : 409);
      m_firstTrack = Num(toc.SessionFirstTrackNum(s));
    } else {
      m_end = m_protection = m_firstTrack = na;
    }
    m_length = Length(size, kb);
    m_kind = Msg(260 + std::min<DWORD>(session.m_type, 4));
  } else {
    // The 150 blocks belong to the first session, which loses them from its length; later sessions
    // move their start back instead. If session 0 starts at 0 with 1150 blocks, it shows 0 to 999,
    // and session 1 at 1150 shows a start of 1000.
    if (s == 0) {
      if (size != 0) size -= 150;
    } else {
      start -= 150;
    }
    if (n > 0) {
      m_end = DvdAddress(size + start - 1);
      m_firstTrack = Num(toc.SessionFirstTrackNum(s));
    } else {
      m_end = m_firstTrack = na;
    }
    m_kind = Msg(session.m_type == 4 ? 264 : 561);
    m_protection = na;
    m_start = DvdAddress(start);
    m_length = DvdLength(size);
  }
  m_tracks = Num(n);
  Refresh();
}

// ---------------------------------------------------------------------------
// Page 5: track

void CExpPage5::DoDataExchange(CDataExchange* dx) {
  DDX_Text(dx, 1181, m_control);
  DDX_Text(dx, 1180, m_protection);
  DDX_Text(dx, 1175, m_isrc);
  DDX_Text(dx, 1179, m_kind);
  DDX_Text(dx, 1178, m_length);
  DDX_Text(dx, 1176, m_start);
  DDX_Text(dx, 1182, m_kind2);
  DDX_Text(dx, 1177, m_end);
  DDX_Text(dx, 1183, m_indexes);
}

void CExpPage5::ShowTrack(const CCdxTOC& toc, DWORD s, DWORD t) {
  const CCdxTrack& track = toc.SessionGet(s).TrackGet(t);  // raises for bad numbers
  const CString na = Msg(411);
  DWORD start = toc.TrackAddress(s, t);
  DWORD len = track.m_size;
  if (!toc.m_medium.IsDVD()) {
    m_start = Address(start);
    m_end = Address(start + len - 1);
    m_length = Length(len, KB(len, track.m_mode));
    TrackTexts(track, m_kind, m_protection, m_control);
    m_indexes = Num(track.IndexTot());
    // The ISRC is copied by its fixed length of 12 characters.
    m_isrc = track.m_isrcValid ? CString(reinterpret_cast<const char*>(track.m_isrc), 12) : na;
  } else {
    m_kind = Msg(561);
    m_indexes = m_isrc = m_protection = m_control = na;
    // The same shift as on the session page: the first track of the first session becomes shorter,
    // and all others start 150 blocks earlier.
    if (s == 0 && t == 0) len -= 150;
    else start -= 150;
    m_start = DvdAddress(start);
    m_end = DvdAddress(len + start - 1);
    m_length = DvdLength(len);
  }
  // The message id follows m_word2 directly, so 0 gives 211 and 3 gives 214. CD and DVD tracks
  // share this line.
  m_kind2 = Msg(211 + track.m_word2);
  Refresh();
}

// ---------------------------------------------------------------------------
// Page 6: index

void CExpPage6::DoDataExchange(CDataExchange* dx) {
  DDX_Text(dx, 1174, m_protection);
  DDX_Text(dx, 1173, m_control);
  DDX_Text(dx, 1172, m_kind);
  DDX_Text(dx, 1184, m_length);
  // Control ids are particular to a dialog: 1182 and 1183 are the start and end here, but the
  // second kind and the index count on the track page.
  DDX_Text(dx, 1182, m_start);
  DDX_Text(dx, 1183, m_end);
}

// Uses the CD forms alone, since InsertMediumTree makes no index rows for a DVD.
void CExpPage6::ShowIndex(const CCdxTOC& toc, DWORD s, DWORD t, DWORD i) {
  CCdxTrack& track = const_cast<CCdxTOC&>(toc).SessionGet(s).TrackGet(t);
  // Raises for a bad index number before the address and length are asked for.
  if (i >= track.IndexTot()) AfxThrowInvalidArgException();
  const DWORD start = toc.IndexAddress(s, t, i);
  const DWORD len = track.IndexGet(i);
  m_start = Address(start);
  m_end = Address(start + len - 1);
  // An index has no mode of its own, so its size in KB and its texts come from the track.
  m_length = Length(len, KB(len, track.m_mode));
  TrackTexts(track, m_kind, m_protection, m_control);
  Refresh();
}
