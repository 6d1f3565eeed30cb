/*
 * Drives a project that copies a disc into an image file: the user picks a reader and a
 * destination path, sets copy options, and watches a status pane. Init fills the controls from the
 * document. EvaluateSelection turns the chosen reader and path into document fields and a mask of
 * permitted options, which the option page displays through SetValues. Apply goes the other way:
 * it stores what the pages hold, then has the media checked, and evaluates again if the disc types
 * changed. The document is the shared state, so Init must run before the sheet's other steps have
 * anything to work on.
 */
#include "jobs/copy1_view.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "core/log.h"
#include "core/utilities.h"
#include "devices/device_info.h"
#include "jobs/erase_view.h"
#include "jobs/job_devices.h"
#include "jobs/view_layout.h"
#include "shell/mivo_app.h"
#include "shell/mivo_doc.h"
#include "shell/options.h"
#include "shell/project_types.h"
#include "shell/speed_tables.h"
#include "ui/filedlg.h"
#include "win32/path_parts.h"

namespace {

using jobviews::Text;
using jobviews::EnableItem;
using jobviews::Check;
using jobviews::Checked;

using jobviews::ChildRect;
using jobviews::StretchStatusPane;
using jobviews::WidenWindow;

constexpr DWORD kNoChanger = 0xFFFFFFFFu;
constexpr DWORD kNoReject = 0xFFFFFFFFu;

// Only the right edge moves; a negative dx narrows the control, down to width 0. A missing dialog
// or control is ignored, so callers may pass ids without checking them.
void Widen(CWnd* dlg, int id, int dx) {
  CWnd* w = dlg ? dlg->GetDlgItem(id) : nullptr;
  if (!w) return;
  const RECT r = ChildRect(w);
  w->MoveWindow(r.left, r.top, std::max<int>(0, r.right - r.left + dx), r.bottom - r.top);
}

std::string Lower(std::string s) {
  // The cast to unsigned char is needed because tolower is undefined for negative values, which a
  // signed char gives for bytes above 127.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The copy option bits and the document's flag index of each, in the
// flags' declared order.
const struct {
  // The flag is an index into the document's m_option. Index 11 has no bit here, so 0x20000 maps
  // to 12 and the position in the table cannot replace the stored index.
  DWORD bit;
  int flag;
} kFlagOfBit[] = {{0x4, 0},  {0x1, 1},    {0x2, 2},    {0x10, 3},   {0x1000, 4},   {0x8, 5},
                  {0x40, 6}, {0x2000, 7}, {0x4000, 8}, {0x8000, 9}, {0x10000, 10}, {0x20000, 12}};

// The read-speed word half: high 16 bits, 0xFFFF the maximum.
int ReadSpeedOf(DWORD word) {
  // For example 0x00080004 gives 8 and 0xFFFF0004 gives -1; the low half plays no part.
  const DWORD f = word >> 16;
  return f == 0xFFFF ? -1 : static_cast<int>(f);
}
// The inverse of ReadSpeedOf. The low half is kept, so storing 16 into 0x00080004 gives
// 0x00100004, and storing -1 gives 0xFFFF0004.
DWORD WithReadSpeed(DWORD word, int speed) {
  const DWORD f = speed < 0 ? 0xFFFFu : static_cast<DWORD>(speed) & 0xFFFFu;
  return (word & 0xFFFFu) | (f << 16);
}

}  // namespace

// Boxes 1162 (0x4000) and 1163 (0x2000) exclude each other: ticking one disables the other, and
// unticking it enables the other again only if the mask allows. TRUE means the click was handled
// here.
BOOL CopyOptionClick(CWnd* page, int id, DWORD mask, DWORD value) {
  switch (id) {
    case 1162: EnableItem(page, 1163, (mask & 0x2000) && !Checked(page, 1162)); return TRUE;
    case 1163: EnableItem(page, 1162, (mask & 0x4000) && !Checked(page, 1163)); return TRUE;
    case 1164: {
      // "All": the error-handling boxes are ticked and held, or given back.
      const BOOL on = Checked(page, 1164);
      // Unticking 1164 restores the boxes from `value` as passed in, not from what was ticked just
      // before. With value 0x2 and mask 0x6, box 1033 returns ticked and enabled, 1037 unticked
      // and enabled, and the other two unticked and disabled.
      for (const auto& [box, bit] : {std::pair{1033, 0x2u}, {1217, 0x10u}, {1037, 0x4u}, {1035, 0x40u}}) {
        Check(page, box, on || (value & bit));
        EnableItem(page, box, !on && (mask & bit));
      }
      return TRUE;
    }
    default: return FALSE;
  }
}

// The pointer leads into the document's own option array, so callers use it both to read and to
// store. Bits outside the table give null: 0x20 and 0x300, for instance, are kept in m_writeMode
// and m_readMode instead.
BOOL* CopyOptionFlag(CMivoDoc* doc, DWORD bit) {
  for (const auto& f : kFlagOfBit)
    if (f.bit == bit) return &doc->m_option[static_cast<size_t>(f.flag)];
  return nullptr;
}

bool CopyOptionSet(CMivoDoc* doc, DWORD bit) {
  BOOL* f = CopyOptionFlag(doc, bit);
  return f && *f;
}

void ShowSharedCopyOptions(CWnd* page, DWORD value, DWORD mask) {
  auto show = [&](int id, DWORD bit) {
    Check(page, id, (value & bit) != 0);
    EnableItem(page, id, (mask & bit) != 0);
  };
  show(1030, 0x1);
  const BOOL whole = (value & 0x20000) != 0;
  show(1164, 0x20000);
  // Under the whole-disc option these four are shown ticked but locked. Code that reads the boxes
  // back therefore gets their bits set together with 0x20000.
  for (const auto& [id, bit] : {std::pair{1033, 0x2u}, {1217, 0x10u}, {1037, 0x4u}, {1035, 0x40u}}) {
    Check(page, id, (value & bit) != 0 || whole);
    EnableItem(page, id, !whole && (mask & bit) != 0);
  }
  show(1038, 0x1000);
  show(1031, 0x8);
  show(1163, 0x2000);
  show(1162, 0x4000);
  // Keeps the exclusion that CopyOptionClick applies to clicks. If a document has both bits set,
  // 0x2000 wins and 1162 is cleared and disabled.
  if (value & 0x2000) {
    Check(page, 1162, FALSE);
    EnableItem(page, 1162, FALSE);
  } else if (value & 0x4000) {
    Check(page, 1163, FALSE);
    EnableItem(page, 1163, FALSE);
  }
}

CString ChooseImageFile(CWnd* parent, BOOL open, UINT filterId, COptions* options) {
  // Held in named strings so that the pointers handed to the dialog stay valid until DoModal has
  // returned.
  const std::string ext = qelui::RcString(586), filter = qelui::RcString(filterId);
  const DWORD flags = (open ? OFN_FILEMUSTEXIST : OFN_PATHMUSTEXIST) | OFN_HIDEREADONLY | OFN_SHOWHELP;
  CFileDialog dlg(open, ext.c_str(), nullptr, flags, filter.c_str(), parent);
  dlg.m_ofn.lpstrTitle = qelui::RcString(587);
  CString work;
  if (options != nullptr) options->GetWorkFolder(work);
  if (!work.IsEmpty()) dlg.m_ofn.lpstrInitialDir = static_cast<LPCTSTR>(work);
  // Cancelling gives an empty string, which callers must take as "keep the present path".
  if (dlg.DoModal() != IDOK) return CString();
  return dlg.GetPathName();
}

// The result is both the list text and the name that FillReaderList looks up by exact match, so a
// change in the wording makes stored reader names miss.
CString DeviceDisplayName(CJobDevices* devices, const CCdxDeviceInfo& info, CCdxLog* log) {
  CString name;
  if (info.Changer() != kNoChanger) devices->ChangerDescription(info, name, log);
  else info.Name(name, TRUE, TRUE);
  return name;
}

void FillReaderList(CJobDevices* devices, CMivoDoc* doc, CComboBox& list, const CString& source) {
  list.ResetContent();
  const DWORD total = devices ? devices->DeviceTot(FALSE, doc->m_log) : 0;
  for (DWORD i = 0; i < total; ++i) {
    CCdxDeviceInfo info;
    if (!devices->DeviceGet(i, info, FALSE, doc->m_log)) continue;
    if (info.Reader(0) && !info.Virtual() && !info.Network()) {
      const int row = list.AddString(DeviceDisplayName(devices, info, doc->m_log));
      // Rows and device indexes differ because unsuitable devices are left out, so each row
      // carries its device index as item data.
      list.SetItemData(row, i);
    }
    // A changer's entry covers the devices that follow it in its cluster. The loop's own increment
    // comes on top: at i = 2 with a cluster value of 3, the next device looked at is 6.
    if (info.Changer() != kNoChanger) i += info.Cluster();
  }
  const int n = list.GetCount();
  if (n == 0) {
    if (doc->m_log) doc->m_log->Event(source, 1, 3, 236, 0xFFFFFFFFu);
    return;
  }
  // A remembered reader is selected even if it is locked. If it is no longer listed, that is
  // logged and the automatic choice below takes over.
  if (!doc->m_sourceName.IsEmpty()) {
    const int row = list.FindStringExact(-1, doc->m_sourceName);
    if (row >= 0) {
      list.SetCurSel(row);
      return;
    }
    if (doc->m_log) doc->m_log->Event(source, 1, 3, 238, 0xFFFFFFFFu);
  }
  // The first reader that is not locked is chosen; when all are locked, row 0 stays the choice, so
  // a filled list never ends without a selection.
  int pick = 0;
  for (int row = 0; row < n; ++row) {
    if (devices->DeviceIsLocked(static_cast<DWORD>(list.GetItemData(row)), doc->m_log) == 0) {
      pick = row;
      break;
    }
  }
  list.SetCurSel(pick);
}

CString ImageTargetName(const CString& typed) {
  std::string path = static_cast<LPCTSTR>(typed);
  if (path.empty()) return CString();
  const size_t dot = path.rfind('.');
  std::string ext;
  // A dot before the start of the file name belongs to a folder. In "/a.b/disc" it is not an
  // extension, so the default one is appended.
  if (dot != std::string::npos && dot >= win32::PathNameStart(path)) ext = Lower(path.substr(dot));
  // The forms the job writes keep their names: a cue sheet with its BIN
  // (the default extension), a plain ISO file, the program's own image.
  const std::string own = "." + qelui::RcString(586);
  // An unknown extension is kept and extended, not replaced: "disc.v2" becomes "disc.v2" plus the
  // default extension, while "DISC.ISO" stays as typed because the comparison ignores case.
  if (ext != Lower(own) && ext != ".iso" && ext != ".cue" && ext != ".cdi") path += own;
  return CString(path.c_str());
}

// ---------------------------------------------------------------------------
// Main page

BOOL CDoc1Def::OnInitDialog() {
  CPropertyPage::OnInitDialog();
  // The handle tests keep a control that is already attached from being subclassed a second time.
  if (!m_destination.m_hWnd) m_destination.SubclassDlgItem(1001, this);
  m_destination.SetAutoPersistent("DestinationImage");
  if (!m_readers.m_hWnd) m_readers.SubclassDlgItem(1003, this);
  m_tray.Attach(this, 1241, 154, 300);
  m_browse.Attach(this, 1002, 161, 587);
  return TRUE;
}

// Works before the page windows exist, giving an empty reader and no targets. The target is the
// normalised name from ImageTargetName, not the raw text, and an empty field yields an empty list
// rather than an empty name.
BOOL CDoc1Def::CollectNames(CString& reader, std::vector<CString>& targets) const {
  reader = "";
  const int sel = m_readers.m_hWnd ? m_readers.GetCurSel() : -1;
  if (sel >= 0) m_readers.GetLBText(sel, reader);
  targets.clear();
  CString typed;
  if (m_destination.m_hWnd) m_destination.GetWindowText(typed);
  const CString target = ImageTargetName(typed);
  if (!target.IsEmpty()) targets.push_back(target);
  return TRUE;
}

void CDoc1Def::Resize(int dx) {
  for (int id : {1069, 1001, 1021}) Widen(this, id, dx);
}

void CDoc1Def::SetSummary(const CString* source, const CString* target) {
  // The last texts are kept in members, so a null argument leaves that side as it was while both
  // fields are written again.
  if (source) m_sourceSummary = *source;
  if (target) m_targetSummary = *target;
  SetDlgItemText(1020, m_sourceSummary);
  SetDlgItemText(1021, m_targetSummary);
}

BOOL CDoc1Def::OnCommand(WPARAM wp, LPARAM lp) {
  const int id = LOWORD(wp), code = HIWORD(wp);
  // Enter and Escape arrive as these ids. They are swallowed here so that the page, which is
  // embedded in the view, is not closed by them.
  if (id == IDOK || id == IDCANCEL) return TRUE;
  if (code == BN_CLICKED && id == 1241) {
    if (m_owner->m_pane) m_owner->m_pane->RequestTray(TRUE);
    return TRUE;
  }
  if (code == BN_CLICKED && id == 1002) {
    m_owner->Browse();
    return TRUE;
  }
  if ((code == CBN_SELCHANGE && id == 1003) || (code == BN_CLICKED && id == 7569)) {
    // Taken over at the next idle update.
    return TRUE;
  }
  return CPropertyPage::OnCommand(wp, lp);
}

// ---------------------------------------------------------------------------
// Option page

DWORD CDoc1Adv::ClampCapacity(DWORD capacity, BOOL dvd) {
  // The result lies between 1 and the limit for the disc type; zero becomes 1 because an empty
  // capacity is not accepted.
  const DWORD limit = dvd ? kDvdLimit : kCdLimit;
  if (capacity == 0) return 1;
  return capacity > limit ? limit : capacity;
}

void CDoc1Adv::FillReadList(BOOL dvd) {
  auto* combo = static_cast<CComboBox*>(GetDlgItem(1106));
  if (!combo) return;
  combo->ResetContent();
  // Rows follow the speed table's index order, since m_readIndex is used directly as the combo's
  // selection. A negative speed is the maximum and gets a text instead of a number.
  for (int i = 0; i < SpeedListCount(FALSE, dvd); ++i) {
    const int s = IndexToSpeed(i, FALSE, dvd);
    CString t;
    if (s < 0) t = Text(397);
    else t.Format("%dx", s);
    combo->AddString(t);
  }
  m_shownDVD = dvd;
}

BOOL CDoc1Adv::OnInitDialog() {
  CPropertyPage::OnInitDialog();
  // Both lists must be filled before Show, which selects rows in them. FillReadList also records
  // the disc type, so Show does not fill them again.
  FillReadList(m_sourceDVD);
  ResetCombo(this, 1108);
  if (!m_sourceDVD) FillSpeedModeCombo(this, 1108);
  m_created = TRUE;
  Show();
  // Width changes that came before the window existed were added up by Resize and are applied once
  // here.
  if (m_pendingWidth != 0) {
    Widen(this, 1065, m_pendingWidth);
    m_pendingWidth = 0;
  }
  return TRUE;
}

void CDoc1Adv::SetValues(BOOL sourceDVD, BOOL targetDVD, DWORD capacity, DWORD value, DWORD mask, int readSpeed) {
  // The maximum is -1 outside but 0xFFFF for the table lookup. The index is taken from the source
  // type's table, so it is valid only together with the same sourceDVD.
  m_readIndex = SpeedToIndex(readSpeed < 0 ? 0xFFFFu : static_cast<UINT>(readSpeed), FALSE, sourceDVD);
  m_modeIndex = SpeedModeFromFlags(value & 0x300);
  m_capacity = ClampCapacity(capacity, targetDVD);
  m_value = value;
  m_mask = mask;
  m_sourceDVD = sourceDVD;
  m_targetDVD = targetDVD;
  // Without a window the values are just kept; OnInitDialog shows them later, and GetValues can
  // return them meanwhile.
  if (m_created) Show();
}

void CDoc1Adv::Show() {
  // CD and DVD speeds differ, so the lists are rebuilt when the source type changes, before the
  // selections are set below.
  if (m_sourceDVD != m_shownDVD) {
    FillReadList(m_sourceDVD);
    ResetCombo(this, 1108);
    if (!m_sourceDVD) FillSpeedModeCombo(this, 1108);
  }
  DWORD value = m_value, mask = m_mask;
  if (m_sourceDVD) {
    // A DVD source has none of the options 0x1 to 0x10, 0x1000 or the speed mode 0x300. Value
    // 0x1146 is thus shown as 0x40. Only local copies are cut, leaving m_value and m_mask whole.
    value &= ~0x131Fu;
    mask &= ~0x131Fu;
  }
  auto show = [&](int id, DWORD bit) {
    Check(this, id, (value & bit) != 0);
    EnableItem(this, id, (mask & bit) != 0);
  };
  ShowSharedCopyOptions(this, value, mask);
  show(1100, 0x20);
  SendDlgItemMessage(1108, CB_SETCURSEL, m_sourceDVD ? static_cast<WPARAM>(-1) : static_cast<WPARAM>(m_modeIndex));
  EnableItem(this, 1108, (mask & 0x300) != 0);
  SendDlgItemMessage(1106, CB_SETCURSEL, static_cast<WPARAM>(m_readIndex));
  SetDlgItemInt(1066, m_capacity, FALSE);
}

BOOL CDoc1Adv::GetValues(DWORD& capacity, DWORD& value, int& readSpeed) {
  if (!m_created) {
    capacity = m_capacity;
    value = m_value;
    readSpeed = IndexToSpeed(m_readIndex, FALSE, m_sourceDVD);
    return TRUE;
  }
  BOOL ok = FALSE;
  const UINT typed = GetDlgItemInt(1066, &ok, FALSE);
  // An empty field or one that is not a number fails before any output is written, so the caller's
  // variables keep their contents.
  if (!ok) return FALSE;
  capacity = ClampCapacity(typed, m_targetDVD);
  value = 0;
  auto take = [&](int id, DWORD bit) {
    if (Checked(this, id)) value |= bit;
  };
  // For a DVD source these bits come back as 0, and so does the read mode, which Apply then stores
  // as 0x100.
  if (!m_sourceDVD) {
    take(1030, 0x1);
    take(1033, 0x2);
    take(1217, 0x10);
    take(1038, 0x1000);
    take(1037, 0x4);
    take(1031, 0x8);
    const int mode = static_cast<int>(SendDlgItemMessage(1108, CB_GETCURSEL));
    value |= SpeedModeToFlags(mode);
  }
  take(1100, 0x20);
  take(1035, 0x40);
  take(1163, 0x2000);
  take(1162, 0x4000);
  take(1164, 0x20000);
  m_readIndex = static_cast<int>(SendDlgItemMessage(1106, CB_GETCURSEL));
  readSpeed = IndexToSpeed(m_readIndex, FALSE, m_sourceDVD);
  return TRUE;
}

void CDoc1Adv::EnableControls(BOOL enable) {
  if (!m_created) return;
  const struct {
    int id;
    DWORD bit;
  } boxes[] = {{1030, 0x1}, {1033, 0x2},  {1217, 0x10}, {1038, 0x1000}, {1037, 0x4},
               {1031, 0x8}, {1100, 0x20}, {1035, 0x40}, {1163, 0x2000}, {1162, 0x4000}};
  for (const auto& b : boxes) EnableItem(this, b.id, enable && (m_mask & b.bit) != 0);
  if (enable) {
    // The loop above enabled boxes by mask alone, so the exclusion between 1162 and 1163 has to be
    // applied again.
    if (Checked(this, 1163)) EnableItem(this, 1162, FALSE);
    if (Checked(this, 1162)) EnableItem(this, 1163, FALSE);
  }
  EnableItem(this, 1164, enable && (m_mask & 0x2) && (m_mask & 0x4) && (m_mask & 0x10));
  for (int id : {1066, 1106, 1108}) EnableItem(this, id, enable);
}

void CDoc1Adv::Resize(int dx) {
  if (m_created) Widen(this, 1065, dx);
  else m_pendingWidth += dx;
}

BOOL CDoc1Adv::OnCommand(WPARAM wp, LPARAM lp) {
  const int id = LOWORD(wp), code = HIWORD(wp);
  if (id == IDOK || id == IDCANCEL) return TRUE;
  if (code == BN_CLICKED && CopyOptionClick(this, id, m_mask, m_value)) return TRUE;
  return CPropertyPage::OnCommand(wp, lp);
}

// ---------------------------------------------------------------------------
// Sheet

CDoc1Sheet::CDoc1Sheet(CWnd* parent, CStatPane* pane)
    : CPropertySheet(static_cast<UINT>(128), parent, 0), m_def(this), m_adv(this), m_pane(pane) {
  // The name under which this sheet writes its log events.
  m_source = Text(311);
  AddPage(&m_def);
  AddPage(&m_adv);
}

COptions* CDoc1Sheet::Options() const {
  // Options set on the sheet take precedence over the application's. The result can be null when
  // there is no application, so callers test it.
  if (m_options) return m_options;
  CMivoApp* app = MivoApp();
  return app ? app->GetOptions() : nullptr;
}

BOOL CDoc1Sheet::OnInitDialog() {
  CPropertySheet::OnInitDialog();
  // Every page window exists from the start.
  SetActivePage(1);
  // Ends on the main page. A property page gets its window when first activated, and Init needs
  // the controls of this one.
  SetActivePage(0);
  return TRUE;
}

BOOL CDoc1Sheet::Init(CJobDevices* devices, CMivoDoc* doc) {
  m_devices = devices;
  m_doc = doc;
  FillReaderList(devices, doc, m_def.m_readers, m_source);
  // Must be read before EvaluateSelection runs, because that clears the document's target names
  // and rebuilds them from the edit field.
  CString destination = doc->m_targetNames.empty() ? CString() : doc->m_targetNames[0];
  if (destination.IsEmpty()) {
    CString work;
    if (COptions* o = Options()) o->GetWorkFolder(work);
    char path[MAX_PATH] = {};
    // Starts from the work folder, cut to the buffer if too long. A separator is then added only
    // where one is missing and there is room for it and the terminator: "/work" becomes "/work/".
    std::snprintf(path, sizeof path, "%s", static_cast<LPCTSTR>(work));
    const size_t len = std::strlen(path);
    // The image goes into the work folder.
    if (len > 0 && path[len - 1] != '/' && path[len - 1] != '\\' && len + 1 < sizeof path) std::strcat(path, "/");
    CdxPathConcatenate(path, qelui::RcString(209).c_str());
    char unique[MAX_PATH] = {};
    // Prefers a numbered name from the helper; if it finds none, the plain default path is used.
    if (CdxGetIncrementalFileName(unique, path)) destination = unique;
    else destination = path;
  }
  m_def.m_destination.SetWindowText(destination);
  EvaluateSelection();
  return TRUE;
}

void CDoc1Sheet::EvaluateSelection() {
  CMivoDoc* doc = m_doc;
  if (!doc) return;
  // The speeds and writer options start again from the document's copy defaults on each
  // evaluation: entries 0 to 2 for the speeds and the image setting, 3 to 5 for the writer
  // options.
  doc->m_cdSpeed = doc->m_defaultsCopy[0];
  doc->m_dvdSpeed = doc->m_defaultsCopy[1];
  doc->m_throughImage = doc->m_defaultsCopy[2];
  for (size_t i = 0; i < 3; ++i) doc->m_writerOption[i] = doc->m_defaultsCopy[3 + i];
  const int sel = m_def.m_readers.GetCurSel();
  doc->m_readerIndex = sel >= 0 ? static_cast<int>(m_def.m_readers.GetItemData(sel)) : -1;
  doc->m_writerIndexes.clear();
  doc->m_targetNames.clear();
  CString typed;
  m_def.m_destination.GetWindowText(typed);
  if (!typed.IsEmpty()) {
    // The image file takes the place of a recorder as device index 0, which is also the device
    // queried below for its transfer limit. The name is stored as typed; Apply replaces it with
    // the normalised one.
    doc->m_writerIndexes.push_back(0);
    doc->m_targetNames.push_back(typed);
  }
  DWORD value = 0, mask = 0;
  CCdxDeviceInfo reader;
  // The index test comes first so that -1 is never cast to a huge device number.
  const bool haveReader = doc->m_readerIndex >= 0 &&
                          m_devices->DeviceGet(static_cast<DWORD>(doc->m_readerIndex), reader, FALSE, doc->m_log);
  // Without a reader or a destination, value and mask stay 0 and the option boxes are shown
  // unticked and disabled.
  if (haveReader && !doc->m_writerIndexes.empty()) {
    CCdxDeviceInfo image;
    m_devices->DeviceGet(0, image, FALSE, doc->m_log);
    // The smaller limit of the two, so that a block count read in one transfer can also be written
    // in one.
    doc->m_blocksPerTransfer = std::min(reader.m_BlocksMax, image.m_BlocksMax);
    doc->m_writerRange.MainSet(1, 0);
    doc->m_writerRange.RejectSet(0, kNoReject);
    CWnd* dvdBox = m_def.GetDlgItem(7569);
    if (reader.Changer() == kNoChanger) {
      if (dvdBox) dvdBox->ShowWindow(SW_HIDE);
      doc->m_readerRange.MainSet(1, 0);
      doc->m_readerRange.RejectSet(0, kNoReject);
    } else {
      if (dvdBox) dvdBox->ShowWindow(SW_SHOW);
      CCdxDeviceInfo robot;
      m_devices->DeviceGet(reader.Changer(), robot, TRUE, doc->m_log);
      // The reject slots are the last ones. With 100 media positions and 10 rejects, the main
      // range is 90 from 0 and the reject range is 10 from 90.
      const DWORD s = robot.m_MediumMax - robot.m_Reject;
      doc->m_readerRange.MainSet(s, 0);
      doc->m_readerRange.RejectSet(robot.m_Reject, s);
    }
    Check(&m_def, 7569, doc->m_dvdFlag);
    const DWORD fr = reader.m_FlagsRead;
    auto flag = [&](DWORD bit) {
      BOOL* f = CopyOptionFlag(doc, bit);
      return f && *f;
    };
    // Makes an option available and takes over the document's setting for it. A setting the reader
    // does not support stays in the document but is not shown as ticked.
    auto gain = [&](DWORD bit) {
      mask |= bit;
      if (flag(bit)) value |= bit;
    };
    // This test is inverted compared with the rest: reader flag 0x100 takes option 0x8 away.
    // Reader flags 0x01000080, for example, give 0x2, 0x8, 0x10 and 0x1000 here, and a final mask
    // of 0x2737E.
    if (!(fr & 0x100)) gain(0x8);
    if (fr & 0x0A000000) gain(0x1);
    if (fr & 0x05000000) gain(0x2);
    if (fr & 0x0F000000) gain(0x10);
    if (fr & 0x80) gain(0x1000);
    // Available with every reader: 0x4, 0x20, 0x40, the mode bits 0x300, 0x2000 and 0x4000.
    mask |= 0x6364;
    if (flag(0x40)) value |= 0x40;
    if (doc->m_writeMode & 0x2) value |= 0x20;
    if (flag(0x4)) value |= 0x4;
    if (flag(0x4000)) value |= 0x4000;
    if (flag(0x2000)) value |= 0x2000;
    // Anything but 0x200 or 0x300 counts as 0x100, the same rule Apply uses when storing, so an
    // unset mode does not show up as a difference.
    value |= (doc->m_readMode == 0x200 || doc->m_readMode == 0x300) ? doc->m_readMode : 0x100;
    if (mask & 0x10) gain(0x20000);
  }
  // Capacity depends on the target's type but read speed on the source's; the two can differ.
  const DWORD capacity = doc->m_targetIsDVD ? doc->m_dvdCapacity : doc->m_cdCapacity;
  const DWORD word = doc->m_sourceIsDVD ? doc->m_dvdSpeed : doc->m_cdSpeed;
  m_adv.SetValues(doc->m_sourceIsDVD, doc->m_targetIsDVD, capacity, value, mask, ReadSpeedOf(word));
}

BOOL CDoc1Sheet::Apply() {
  CMivoDoc* doc = m_doc;
  if (!doc) return FALSE;
  CString reader;
  std::vector<CString> targets;
  m_def.CollectNames(reader, targets);
  if (doc->ImagePathsChanged(reader, targets)) {
    // Evaluation comes first because it refills the target names with the raw text and reloads the
    // option page for the new reader. The normalised names are stored after it, and GetValues
    // below reads the reloaded page.
    EvaluateSelection();
    m_def.CollectNames(doc->m_sourceName, doc->m_targetNames);
    doc->m_sourceChanged = TRUE;
    doc->m_targetChanged = TRUE;
  }
  DWORD capacity = 0, value = 0;
  int speed = -1;
  // If the capacity is not a number nothing is stored, but the media check below still runs.
  if (doc->m_readerIndex >= 0 && !doc->m_writerIndexes.empty() && m_adv.GetValues(capacity, value, speed)) {
    // Mode 3 contains the bit 0x2 that EvaluateSelection tests to tick option 0x20 again; mode 1
    // does not.
    const DWORD writeMode = (value & 0x20) ? 3 : 1;
    const DWORD readMode = value & 0x300;
    const DWORD storedMode = readMode == 0x200 || readMode == 0x300 ? readMode : 0x100;
    const BOOL dvdFlag = Checked(&m_def, 7569);
    // References, so the later assignments write straight into the word for the current disc type
    // and leave the other type's word alone.
    DWORD& speedWord = doc->m_sourceIsDVD ? doc->m_dvdSpeed : doc->m_cdSpeed;
    DWORD& capWord = doc->m_targetIsDVD ? doc->m_dvdCapacity : doc->m_cdCapacity;
    bool differs = writeMode != doc->m_writeMode || storedMode != doc->m_readMode || dvdFlag != doc->m_dvdFlag ||
                   WithReadSpeed(speedWord, speed) != speedWord || capacity != capWord;
    const DWORD bits[] = {0x1, 0x2, 0x10, 0x1000, 0x4, 0x8, 0x40, 0x2000, 0x4000, 0x20000};
    for (DWORD b : bits)
      if (BOOL* f = CopyOptionFlag(doc, b); f && ((*f != 0) != ((value & b) != 0))) differs = true;
    // Everything is stored together and only on a real difference; otherwise repeated calls would
    // keep marking the document modified and asking for the media again.
    if (differs) {
      for (DWORD b : bits)
        if (BOOL* f = CopyOptionFlag(doc, b)) *f = (value & b) != 0;
      doc->m_writeMode = writeMode;
      doc->m_readMode = storedMode;
      doc->m_dvdFlag = dvdFlag;
      speedWord = WithReadSpeed(speedWord, speed);
      capWord = capacity;
      doc->SetModifiedFlag(TRUE);
      doc->m_sourceChanged = TRUE;
      doc->m_targetChanged = TRUE;
    }
  }
  // Taken before CheckMedia, which can change these document fields. A change means other speeds,
  // limits and defaults apply, so the selection is evaluated once more at the end.
  const BOOL srcDVD = doc->m_sourceIsDVD, tgtDVD = doc->m_targetIsDVD, tgtRW = doc->m_targetRewritable;
  BOOL sourceSet = FALSE, targetSet = FALSE;
  CString sourceText, targetText;
  const BOOL ready = CBaseView::CheckMedia(m_devices ? m_devices->Manager() : nullptr, doc, sourceSet, sourceText,
                                           targetSet, targetText);
  m_def.SetSummary(sourceSet ? &sourceText : nullptr, targetSet ? &targetText : nullptr);
  EnableItem(&m_def, 1241, doc->m_readerIndex >= 0);
  if (srcDVD != doc->m_sourceIsDVD || tgtDVD != doc->m_targetIsDVD || tgtRW != doc->m_targetRewritable)
    EvaluateSelection();
  return ready;
}

BOOL CDoc1Sheet::CheckCapacity() {
  DWORD capacity = 0, value = 0;
  int speed = 0;
  const DWORD limit = m_doc && m_doc->m_targetIsDVD ? CDoc1Adv::kDvdLimit : CDoc1Adv::kCdLimit;
  if (m_adv.m_created) {
    // The number as typed, before any clamping.
    BOOL ok = FALSE;
    capacity = m_adv.GetDlgItemInt(1066, &ok, FALSE);
    // An unreadable number counts as 0 and so fails the range test. GetValues is not used here
    // because its clamping would turn a typed 0 into an accepted 1.
    if (!ok) capacity = 0;
  } else {
    m_adv.GetValues(capacity, value, speed);
  }
  if (capacity >= 1 && capacity <= limit) return TRUE;
  if (m_doc && m_doc->m_log) m_doc->m_log->Event(m_source, 2, 3, 336, 336, 1UL, static_cast<unsigned long>(limit));
  return FALSE;
}

void CDoc1Sheet::EnablePages(BOOL enable) {
  m_adv.EnableControls(enable);
  for (int id : {1003, 1001, 1241, 1002}) EnableItem(&m_def, id, enable);
}

void CDoc1Sheet::Resize(int dx) {
  // The tab frame and every page window take the new width; then the
  // pages' own wide controls follow.
  SetPageAreaSize(m_pageW + dx, m_pageH);
  // dx is a change in width, not a new width, so calls add up and a negative value narrows.
  m_def.Resize(dx);
  m_adv.Resize(dx);
}

void CDoc1Sheet::Browse() {
  const CString path = ChooseImageFile(&m_def, FALSE, 585, Options());
  // Only the edit field changes here; the document gets the path when Apply next compares the
  // names.
  if (!path.IsEmpty()) m_def.m_destination.SetWindowText(path);
}

// ---------------------------------------------------------------------------
// View

IMPLEMENT_DYNCREATE(CDoc1View, CScrollView)

CDoc1View::CDoc1View() : CBaseView(0x9), m_sheet(this, &m_statPane) { m_sheet.m_view = this; }

BOOL CDoc1View::LayoutControls() {
  // The first call creates and places everything; later calls only stretch what is there.
  if (!m_sheet.m_hWnd) {
    if (!m_statPane.Create(CStatPane::IDD, this)) return FALSE;
    if (!m_sheet.Create(this, WS_CHILD | WS_VISIBLE, 0)) return FALSE;
    const RECT s = ChildRect(&m_sheet);
    const int w = s.right - s.left, h = s.bottom - s.top;
    // The sheet starts at y = 2 and is h - 2 high, so it ends at h, where the status pane is
    // placed. The 13 taken off the width is passed to the pages too, keeping their wide controls
    // in step.
    m_sheet.MoveWindow(2, 2, w - 13, h - 2);
    m_sheet.Resize(-13);
    const RECT p = ChildRect(&m_statPane);
    m_statPane.MoveWindow(7, h, p.right - p.left, p.bottom - p.top);
    const RECT placed = ChildRect(&m_statPane);
    m_minimumSize = SIZE{placed.right + 8, placed.bottom + 8};
    // The pane is given addresses of document members, so the document has to outlive it.
    m_statPane.Init(&m_doc->m_events, &m_doc->m_modifiedRequest, &m_doc->m_log);
    m_statPane.ShowWindow(SW_SHOW);
    // Comes last because it fills controls that exist only once the sheet has been created.
    m_sheet.Init(ViewDevices(), m_doc);
    return TRUE;
  }
  if (const int dx = StretchStatusPane(*this, m_statPane); dx != 0) {
    WidenWindow(&m_sheet, dx);
    m_sheet.Resize(dx);
  }
  return TRUE;
}

void CDoc1View::ExcludeChildAreas(CDC* dc) {
  if (!dc) return;
  for (CWnd* w : {static_cast<CWnd*>(&m_sheet), static_cast<CWnd*>(&m_statPane)}) {
    if (!w->m_hWnd) continue;
    // Cutting the child windows out of the clip region keeps background painting from drawing over
    // them and flickering.
    const RECT r = ChildRect(w);
    dc->ExcludeClipRect(r.left, r.top, r.right, r.bottom);
  }
}

// Ties project type 157 to this view's runtime class, from which the view can be created
// dynamically.
void RegisterImageProjectViews() { RegisterProjectView(157, RUNTIME_CLASS(CDoc1View)); }
