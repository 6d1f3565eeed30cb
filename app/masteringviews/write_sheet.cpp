/*
 * Runs the write settings sheet and keeps its pages, the document and the write pane in step. Init
 * fills the writer list and ticks a first selection; OnWriterSelectionChanged reduces the ticks to
 * one compatible cluster and derives the option words, modes and speeds from it. Refresh adjusts
 * the enabled states and then calls Exchange, which reads the controls back into the document and
 * checks the media. The pages hold little logic and pass clicks to the sheet. The document is the
 * shared state, so Init must have set it before the other steps do anything useful.
 */
#include "masteringviews/write_sheet.h"

#include <cstdio>
#include <cstring>

#include "core/log.h"
#include "core/utilities.h"
#include "devices/device_info.h"
#include "jobs/job_devices.h"
#include "layout/layout_model.h"
#include "shell/base_view.h"
#include "shell/mivo_app.h"
#include "shell/mivo_doc.h"
#include "shell/options.h"
#include "shell/stat_pane.h"
#include "shell/write_pane.h"
#include "ui/editinput.h"
#include "ui/filedlg.h"

namespace {

constexpr DWORD kNoChanger = 0xFFFFFFFFu;
constexpr DWORD kDVDWriting = 0x7C400000u;
constexpr DWORD kOpenSession = 4;

CString Text(UINT id) { return CString(qelui::RcString(id).c_str()); }

void EnableItem(CWnd* dlg, int id, BOOL on) {
  if (CWnd* w = dlg->GetDlgItem(id)) w->EnableWindow(on);
}
BOOL ItemEnabled(const CWnd* dlg, int id) {
  CWnd* w = dlg->GetDlgItem(id);
  return w && w->IsWindowEnabled();
}
void Check(CWnd* dlg, int id, BOOL on) { dlg->CheckDlgButton(id, on ? BST_CHECKED : BST_UNCHECKED); }
BOOL Checked(const CWnd* dlg, int id) { return dlg->IsDlgButtonChecked(id) == BST_CHECKED; }

// With checks false only the enabled states are applied. The refresh lists need this, because
// their checked fields are placeholders that would wipe the user's marks.
void ApplyBoxes(CWnd* page, const std::vector<writeopts::SBox>& boxes, bool checks) {
  for (const writeopts::SBox& b : boxes) {
    if (checks) Check(page, b.id, b.checked);
    if (b.enabled >= 0) EnableItem(page, b.id, b.enabled != 0);
  }
}

// The refresh's enabling of the CD page. Track at once and raw session at
// once exclude each other, and each also keeps the page's own condition on
// the writers' option mask: a box the writers cannot use is not offered
// again by the next refresh.
std::vector<writeopts::SBox> CDRefreshEnables(const writeopts::SCDChecks& checks, DWORD mask, BOOL overburnLocked) {
  std::vector<writeopts::SBox> boxes = writeopts::CDPageEnables(checks, mask, overburnLocked);
  for (writeopts::SBox& b : boxes) {
    if (b.id == writeopts::kBoxRawSAO && !(mask & writeopts::kWriteTAO)) b.enabled = 0;
    if (b.id == writeopts::kBoxTAO && !(mask & writeopts::kWriteRawSAO)) b.enabled = 0;
  }
  return boxes;
}

CString DisplayName(CJobDevices* devices, const CCdxDeviceInfo& info, CCdxLog* log) {
  CString name;
  if (info.Changer() != kNoChanger) devices->ChangerDescription(info, name, log);
  else info.Name(name, TRUE, TRUE);
  return name;
}

}  // namespace

DWORD SWriteLayoutLink::LayoutMode() const { return layout ? layout->layoutMode : LayoutMode::kNone; }
BOOL SWriteLayoutLink::OperationRunning() const { return layout && layout->walkStopFlag != 0; }

// ---------------------------------------------------------------------------
// Writer page

BOOL CDoc8Def::OnInitDialog() {
  CPropertyPage::OnInitDialog();
  // The window handles are tested first so that a control already attached is not subclassed a
  // second time.
  if (!m_list.m_hWnd) m_list.SubclassDlgItem(kList, this);
  if (!m_target.m_hWnd) m_target.SubclassDlgItem(kTargetText, this);
  m_image.Attach(this, kImageButton, 153, 300);
  m_created = TRUE;
  return TRUE;
}

// Returns one name per ticked row, in list order. Exchange compares the result with the document's
// target names to notice a changed selection, so the naming must agree with the text Init puts
// into the rows.
std::vector<CString> CDoc8Def::CollectTargetNames() const {
  std::vector<CString> names;
  if (!m_list.m_hWnd) return names;
  CJobDevices* devices = m_owner->m_devices;
  CCdxLog* log = m_owner->m_doc ? m_owner->m_doc->m_log : nullptr;
  for (int row = 0; row < m_list.GetCount(); ++row) {
    if (!m_list.GetCheck(row)) continue;
    const DWORD index = static_cast<DWORD>(m_list.GetItemData(row));
    CCdxDeviceInfo info;
    // Index 0 is the image recorder, whose row text is the image file path. That text is the name
    // wanted here, so the device is asked for its name only for real units; a failed device query
    // also falls back to the row text.
    if (index != 0 && devices && devices->DeviceGet(index, info, FALSE, log) && !info.Virtual()) {
      names.push_back(DisplayName(devices, info, log));
    } else {
      CString t;
      m_list.GetText(row, t);
      names.push_back(t);
    }
  }
  return names;
}

void CDoc8Def::SetTargetText(const CString& text, size_t writers) {
  CString shown;
  if (writers > 0) shown.Format(360, static_cast<unsigned>(writers), static_cast<LPCTSTR>(text));
  else shown = text;
  // The last text is remembered, so repeated exchanges with the same result leave the control
  // alone.
  if (shown == m_targetText) return;
  m_targetText = shown;
  SetDlgItemText(kTargetText, m_targetText);
}

void CDoc8Def::EnableImageButton(BOOL enable) { EnableItem(this, kImageButton, enable); }

BOOL CDoc8Def::OnCommand(WPARAM wp, LPARAM lp) {
  const int id = LOWORD(wp), code = HIWORD(wp);
  // OK and Cancel commands end here and do not reach the base class, so Enter or Escape on the
  // page has no effect through this path.
  if (id == IDOK || id == IDCANCEL) return TRUE;
  if (id == kImageButton && code == BN_CLICKED) {
    m_owner->OnImageButton();
    return TRUE;
  }
  if (id == kList && code == CLBN_CHKCHANGE) return TRUE;  // taken over by the next exchange
  return CPropertyPage::OnCommand(wp, lp);
}

// ---------------------------------------------------------------------------
// CD options

BOOL CDoc8Adv::OnInitDialog() {
  CPropertyPage::OnInitDialog();
  m_created = TRUE;
  // Creation starts from a cleared state, which also replaces anything SetState stored before the
  // window existed. The real state has to be set again afterwards, as ShowOptionWords does.
  SetState(0, 0, FALSE, FALSE);
  return TRUE;
}

void CDoc8Adv::SetState(DWORD value, DWORD mask, BOOL boot, BOOL cav) {
  m_value = value;
  m_mask = mask;
  m_boot = boot;
  m_cav = cav;
  // Before the window exists the values are only stored; GetState then answers from them.
  if (!m_created) return;
  ApplyBoxes(this, writeopts::CDPageState({value, mask}, boot, cav), true);
}

DWORD CDoc8Adv::GetState(BOOL* boot, BOOL* cav) const {
  if (!m_created) {
    if (boot) *boot = m_boot;
    if (cav) *cav = m_cav;
    return m_value;
  }
  // The overburn lock has no control of its own, so it is carried over from the last SetState. All
  // other bits come from the check marks, and a disabled box that is checked still counts.
  DWORD value = m_value & writeopts::kOverburnLocked;
  const struct {
    int id;
    DWORD bit;
  } boxes[] = {{writeopts::kBoxCloseDisc, writeopts::kCloseDisc}, {writeopts::kBoxOverburn, writeopts::kOverburn},
               {writeopts::kBoxTAO, writeopts::kWriteTAO},        {writeopts::kBoxRawSAO, writeopts::kWriteRawSAO},
               {writeopts::kBoxWriteRW, writeopts::kWriteRW},     {writeopts::kBoxCDText, writeopts::kWriteCDText},
               {writeopts::kRadioMode1, writeopts::kDataMode1}};
  for (const auto& b : boxes)
    if (Checked(this, b.id)) value |= b.bit;
  if (boot) *boot = Checked(this, writeopts::kBoxBoot);
  if (cav) *cav = Checked(this, writeopts::kBoxCAV);
  return value;
}

void CDoc8Adv::EnableAll(BOOL enable) {
  if (!m_created) return;
  for (int id : {writeopts::kBoxCloseDisc, writeopts::kBoxBoot, writeopts::kBoxCAV, writeopts::kBoxOverburn,
                 writeopts::kBoxTAO, writeopts::kBoxRawSAO, writeopts::kBoxWriteRW, writeopts::kBoxCDText,
                 writeopts::kRadioMode1, writeopts::kRadioMode2})
    EnableItem(this, id, enable);
}

BOOL CDoc8Adv::OnCommand(WPARAM wp, LPARAM lp) {
  const int id = LOWORD(wp), code = HIWORD(wp);
  if (id == IDOK || id == IDCANCEL) return TRUE;
  if (code == BN_CLICKED) {
    // Track-at-once, raw session-at-once, rewritable and CD text clicks are not listed and go on
    // to the base class. The document learns of them when Exchange reads GetState.
    switch (id) {
      case writeopts::kRadioMode1:
      case writeopts::kRadioMode2:
      case writeopts::kBoxBoot:
      case writeopts::kBoxCAV:
      case writeopts::kBoxCloseDisc:
      case writeopts::kBoxOverburn: m_owner->OnOptionClicked(id); return TRUE;
      default: break;
    }
  }
  return CPropertyPage::OnCommand(wp, lp);
}

// ---------------------------------------------------------------------------
// DVD options

BOOL CDoc8DVDAdv::OnInitDialog() {
  CPropertyPage::OnInitDialog();
  m_created = TRUE;
  SetState(0, 0, FALSE, FALSE);
  return TRUE;
}

// The mask is not kept, because DVDPageState looks at the value word alone.
void CDoc8DVDAdv::SetState(DWORD value, DWORD mask, BOOL boot, BOOL cav) {
  m_value = value;
  m_boot = boot;
  m_cav = cav;
  if (!m_created) return;
  ApplyBoxes(this, writeopts::DVDPageState({value, mask}, boot, cav), true);
}

DWORD CDoc8DVDAdv::GetState(BOOL* boot, BOOL* cav) const {
  if (!m_created) {
    if (boot) *boot = m_boot;
    if (cav) *cav = m_cav;
    return m_value;
  }
  DWORD value = 0;
  if (Checked(this, writeopts::kBoxCloseDisc)) value |= writeopts::kCloseDisc;
  if (Checked(this, writeopts::kBoxOverburn)) value |= writeopts::kOverburn;
  if (boot) *boot = Checked(this, writeopts::kBoxBoot);
  if (cav) *cav = Checked(this, writeopts::kBoxCAV);
  return value;
}

void CDoc8DVDAdv::EnableAll(BOOL enable) {
  if (!m_created) return;
  for (int id : {writeopts::kBoxCloseDisc, writeopts::kBoxBoot, writeopts::kBoxCAV, writeopts::kBoxOverburn})
    EnableItem(this, id, enable);
}

BOOL CDoc8DVDAdv::OnCommand(WPARAM wp, LPARAM lp) {
  const int id = LOWORD(wp), code = HIWORD(wp);
  if (id == IDOK || id == IDCANCEL) return TRUE;
  // Only these two boxes act at once. The CAV and overburn marks are taken over when Exchange
  // reads the page.
  if (code == BN_CLICKED && (id == writeopts::kBoxBoot || id == writeopts::kBoxCloseDisc)) {
    m_owner->OnOptionClicked(id);
    return TRUE;
  }
  return CPropertyPage::OnCommand(wp, lp);
}

// ---------------------------------------------------------------------------
// Sheet

CDoc8Sheet::CDoc8Sheet(CWnd* parent, CStatPane* pane, CWritePane* writePane)
    : CPropertySheet(static_cast<UINT>(128), parent, 0),
      m_cd(this),
      m_dvd(this),
      m_def(this),
      m_autoloader(this),
      m_pane(pane),
      m_writePane(writePane) {
  m_source = Text(311);
  // The writer page must stay page 0: AddPages puts the options at 1 and the autoloader at 2, and
  // the code that enables the autoloader tab uses that fixed index.
  AddPage(&m_def);
}

COptions* CDoc8Sheet::Options() const {
  if (m_options) return m_options;
  CMivoApp* app = MivoApp();
  return app ? app->GetOptions() : nullptr;
}

CString CDoc8Sheet::OwnImageExtension() {
  CString ext = Text(6109);
  // IsImageName and ChooseImageFile put their own dot in front, so a leading one is removed here;
  // ".abc" becomes "abc".
  if (!ext.IsEmpty() && ext[0] == '.') ext = ext.Mid(1);
  return ext;
}

// Until Init supplies a document, the kind passed to AddPages decides; afterwards the document's
// flag does.
BOOL CDoc8Sheet::IsDVDProject() const { return m_doc ? m_doc->m_dvdFlag : m_dvdProject; }

// Returns a reference, so callers both read and assign the setting that fits the project kind.
// Both branches use m_doc, which must not be null here.
BOOL& CDoc8Sheet::CloseField() const { return IsDVDProject() ? m_doc->m_closeDVD : m_doc->m_closeCD; }

void CDoc8Sheet::Log(DWORD level, UINT message) {
  if (m_doc && m_doc->m_log) m_doc->m_log->Event(m_source, 1, level, message, 0xFFFFFFFFu);
}

BOOL CDoc8Sheet::OnInitDialog() {
  CPropertySheet::OnInitDialog();
  m_tabs.AttachToSheet(this);
  m_isoName = FALSE;
  m_emptied.Empty();
  return TRUE;
}

void CDoc8Sheet::AddPages(BOOL dvdProject) {
  if (m_pagesAdded) return;
  m_pagesAdded = TRUE;
  m_dvdProject = dvdProject;
  if (dvdProject) AddPage(&m_dvd);
  else AddPage(&m_cd);
  AddPage(&m_autoloader);
  // Activating a property page creates its window, so each page is visited once and its controls
  // exist before they are filled. The writer page comes last and is the one left showing.
  SetActivePage(2);
  SetActivePage(1);
  SetActivePage(0);
}

// Rebuilds the writer list and chooses the first selection: the document's target names if at
// least one matches, otherwise a free real writer. The writer page's list control must already
// exist. Both ways out go through OnWriterSelectionChanged, which brings the document and the
// other pages into line with the ticks.
void CDoc8Sheet::Init(CJobDevices* devices, CMivoDoc* doc) {
  m_devices = devices;
  m_doc = doc;
  // The user's own close setting is kept apart from the document's field, because choosing an ISO
  // image forces that field to TRUE. Refresh and OnImageButton return to this copy.
  m_closeChoice = doc->m_dvdFlag ? doc->m_closeDVD : doc->m_closeCD;
  CCheckListBox& list = m_def.m_list;
  list.ResetContent();
  const BOOL dvd = doc->m_dvdFlag;
  const DWORD total = devices ? devices->DeviceTot(FALSE, doc->m_log) : 0;
  for (DWORD n = 0; n < total; ++n) {
    CCdxDeviceInfo info;
    if (!devices->DeviceGet(n, info, FALSE, doc->m_log)) continue;
    // For a CD project this comes down to Writer(0) alone. For a DVD project Writer(0) has no
    // influence: the unit must be virtual or have one of the DVD writing flags.
    const BOOL eligible = (info.Writer(0) || dvd) && (!dvd || info.Virtual() || (info.m_Flags & kDVDWriting) != 0);
    if (eligible) {
      const int row = list.AddString(DisplayName(devices, info, doc->m_log));
      list.SetItemData(row, n);
    }
    // A changer is represented by its first unit, and the units behind it are skipped. With a
    // cluster of 2 at index 3, n becomes 5 and the loop goes on at 6. OnWriterSelectionChanged
    // adds the skipped indexes back when the row is chosen.
    if (info.Changer() != kNoChanger) n += info.Cluster();
  }
  const int rows = list.GetCount();
  if (rows == 0) Log(3, 237);

  // The image recorder's row shows the image file.
  const CString first = doc->m_targetNames.empty() ? CString() : doc->m_targetNames[0];
  const BOOL firstIsImage = writeopts::IsImageName(first, OwnImageExtension());
  // A fresh file name is prepared only if the document names no target or its first target is an
  // image; with a real writer as first target the row keeps its device name.
  if (first.IsEmpty() || firstIsImage) {
    CString work;
    if (COptions* o = Options()) o->GetWorkFolder(work);
    char path[MAX_PATH] = {};
    std::snprintf(path, sizeof path, "%s", static_cast<LPCTSTR>(work));
    const size_t len = std::strlen(path);
    // One place is needed for the slash and one for the terminator. With MAX_PATH at 260, a folder
    // of 258 characters still gets its slash and one of 259 does not.
    if (len > 0 && path[len - 1] != '/' && path[len - 1] != '\\' && len + 1 < sizeof path) std::strcat(path, "/");
    CdxPathConcatenate(path, qelui::RcString(209).c_str());
    char unique[MAX_PATH] = {};
    // If no incremental name can be made, the plain path is used as it is.
    const CString image = CdxGetIncrementalFileName(unique, path) ? CString(unique) : CString(path);
    for (int row = 0; row < list.GetCount(); ++row) {
      if (list.GetItemData(row) != 0) continue;
      // A list box has no call to change a row's text, so the row is deleted and inserted again at
      // the same place. That loses its item data and check mark, and both must be set anew.
      list.DeleteString(static_cast<UINT>(row));
      list.InsertString(row, image);
      list.SetItemData(row, 0);
      if (firstIsImage) list.SetCheck(row, 1);
      break;
    }
  }

  // Having rows also means that devices is not null, since a null pointer gave a total of 0 and an
  // empty list.
  if (rows > 0 && !doc->m_targetNames.empty()) {
    int found = 0, checked = 0;
    CCdxDeviceInfo reference;
    for (const CString& name : doc->m_targetNames) {
      int row = list.FindStringExact(-1, name);
      if (row < 0 && writeopts::IsImageName(name, OwnImageExtension())) {
        // The image recorder's row now names a fresh image file.
        for (int r = 0; r < list.GetCount(); ++r)
          if (list.GetItemData(r) == 0) row = r;
      }
      if (row < 0) continue;
      CCdxDeviceInfo info;
      devices->DeviceGet(static_cast<DWORD>(list.GetItemData(row)), info, FALSE, doc->m_log);
      // The first target found sets the standard, and the later ones are ticked only if they have
      // affinity with it. Names without a row are passed over and show up in the count below.
      if (found++ == 0) reference = info;
      if (info.AffinityWriter(reference)) {
        list.SetCheck(row, 1);
        ++checked;
      }
    }
    if (checked < static_cast<int>(doc->m_targetNames.size())) Log(3, 239);
    // If nothing could be ticked, control falls through to the automatic choice below.
    if (checked > 0) {
      OnWriterSelectionChanged();
      return;
    }
  }
  int pick = -1;
  for (int row = 0; row < list.GetCount(); ++row) {
    const DWORD index = static_cast<DWORD>(list.GetItemData(row));
    CCdxDeviceInfo info;
    devices->DeviceGet(index, info, FALSE, doc->m_log);
    // The first real unit that is not locked is preferred. If there is none, row 0 is taken,
    // whatever it is; an empty list leaves nothing ticked.
    if (!info.Virtual() && devices->DeviceIsLocked(index, doc->m_log) == 0) {
      pick = row;
      break;
    }
  }
  if (pick < 0 && list.GetCount() > 0) pick = 0;
  if (pick >= 0) list.SetCheck(pick, 1);
  OnWriterSelectionChanged();
}

// Makes the ticks consistent, rebuilds the document's writer indexes and derives all that depends
// on the cluster. It can untick rows itself, so a caller that needs the final target names must
// collect them afterwards, as Exchange does.
void CDoc8Sheet::OnWriterSelectionChanged() {
  CMivoDoc* doc = m_doc;
  if (!doc) return;
  CCheckListBox& list = m_def.m_list;
  // Speeds, the through-image flag and the four writer options restart from the defaults copy on
  // each call, entries 0 to 2 and 3 to 6. Values that an earlier Exchange took from the write pane
  // are replaced.
  doc->m_cdSpeed = doc->m_defaultsCopy[0];
  doc->m_dvdSpeed = doc->m_defaultsCopy[1];
  doc->m_throughImage = doc->m_defaultsCopy[2];
  for (size_t i = 0; i < 4; ++i) doc->m_writerOption[i] = doc->m_defaultsCopy[3 + i];
  m_value = 0;
  m_mask = 0;
  const int n = list.GetCount();
  CCdxDeviceInfo reference;
  bool any = false;
  // The high bit of GetKeyState tells whether the key is down. It grants one extra round, so the
  // loop runs at most twice.
  bool sameModelPass = (GetKeyState(VK_CONTROL) & 0x8000) != 0;
  for (;;) {
    doc->m_writerIndexes.clear();
    any = false;
    m_changerTaken = FALSE;
    for (int row = 0; row < n; ++row) {
      if (!list.GetCheck(row)) continue;
      // A changer is always alone in the selection: once it is taken, the ticks further down are
      // removed. A changer that follows a plain writer fails the comparison of Changer values
      // below.
      if (m_changerTaken) {
        list.SetCheck(row, 0);
        continue;
      }
      const DWORD index = static_cast<DWORD>(list.GetItemData(row));
      CCdxDeviceInfo info;
      m_devices->DeviceGet(index, info, FALSE, doc->m_log);
      if (any) {
        if (!info.AffinityWriter(reference) || info.Changer() != reference.Changer()) {
          list.SetCheck(row, 0);
          continue;
        }
        // The reference is folded with every writer that joins, and the capabilities and speeds
        // further down are read from it, not from a single unit. The affinity test for the next
        // row also runs against this folded state.
        reference.Minimum(info);
      } else {
        reference = info;
        any = true;
      }
      doc->m_writerIndexes.push_back(index);
      if (info.Changer() != kNoChanger) {
        m_changerTaken = TRUE;
        // These are the units Init left out of the list. A changer at index 5 with a cluster of 3
        // contributes 5, 6, 7 and 8.
        for (DWORD u = 1; u <= info.Cluster(); ++u) doc->m_writerIndexes.push_back(index + u);
      }
    }
    // Ticked rows stay enabled so that they can be unticked. The others are enabled only if they
    // could join the cluster, and with nothing ticked every row is open again.
    for (int row = 0; row < n; ++row) {
      BOOL on = TRUE;
      if (any && !list.GetCheck(row)) {
        CCdxDeviceInfo info;
        m_devices->DeviceGet(static_cast<DWORD>(list.GetItemData(row)), info, FALSE, doc->m_log);
        on = !m_changerTaken && info.Changer() == reference.Changer() && info.AffinityWriter(reference);
      }
      list.Enable(row, on);
    }
    if (!sameModelPass) break;
    sameModelPass = false;
    // Ctrl held: every free unit of the same model joins the first one.
    int model = -1;
    CCdxDeviceInfo modelInfo;
    for (int row = 0; row < n && model < 0; ++row) {
      if (!list.IsEnabled(row) || !list.GetCheck(row)) continue;
      m_devices->DeviceGet(static_cast<DWORD>(list.GetItemData(row)), modelInfo, FALSE, doc->m_log);
      // The model is taken from the first ticked row that does not belong to a changer; without
      // one the extra round is dropped.
      if (modelInfo.Changer() == kNoChanger) model = row;
    }
    if (model < 0) break;
    bool added = false;
    for (int row = 0; row < n; ++row) {
      if (row == model || !list.IsEnabled(row) || list.GetCheck(row)) continue;
      const DWORD index = static_cast<DWORD>(list.GetItemData(row));
      CCdxDeviceInfo info;
      m_devices->DeviceGet(index, info, FALSE, doc->m_log);
      // The unit serving as the reader is left out, so it is not drawn in as a target by this
      // shortcut.
      if (static_cast<int>(index) == doc->m_readerIndex || info.Changer() != kNoChanger) continue;
      if (std::strcmp(info.m_Vendor, modelInfo.m_Vendor) != 0 || std::strcmp(info.m_Product, modelInfo.m_Product) != 0)
        continue;
      list.SetCheck(row, 1);
      added = true;
    }
    // New ticks have not yet passed the affinity test and are missing from the writer indexes, so
    // the loop must go round again. If nothing was added, the results of the first round stand.
    if (!added) break;
  }

  m_printer = FALSE;
  m_networkTarget = FALSE;
  if (doc->m_writerIndexes.empty()) {
    if (m_writePane) {
      // With no writer the pane gets an empty mode mask and no speeds, and the option words stay
      // at zero.
      m_writePane->SetWriteModes(0, TRUE, TRUE, FALSE);
      m_writePane->SetWriterCapabilities(doc->m_targetIsDVD, 0, 0, 1);
    }
  } else {
    if (reference.Changer() == kNoChanger) {
      doc->m_writerRange.MainSet(1, 0);
      doc->m_writerRange.RejectSet(0, 0xFFFFFFFFu);
      if (reference.Network()) {
        m_networkTarget = TRUE;
        m_printer = reference.HasPrinter();
      }
    } else {
      CCdxDeviceInfo robot;
      m_devices->DeviceGet(reference.Changer(), robot, TRUE, doc->m_log);
      // The slots are split into main and reject ranges that follow each other. With 50 slots, 5
      // of them for rejects, MainSet gets 45 and 0, and RejectSet gets 5 and 45.
      const DWORD s = robot.m_MediumMax - robot.m_Reject;
      doc->m_writerRange.MainSet(s, 0);
      doc->m_writerRange.RejectSet(robot.m_Reject, s);
      m_printer = robot.HasPrinter();
    }
    writeopts::SClusterCaps caps;
    caps.writeRW = reference.WriteRW();
    caps.rawSAO = reference.WriteRAWSDAO();
    caps.cdText = reference.WriteCDTEXT();
    caps.tao = reference.WriteTAO();
    writeopts::SDocChoices choices;
    choices.writeRW = doc->m_option[2];
    choices.rawSAO = doc->m_option[0];
    choices.cdText = doc->m_option[4];
    choices.overburn = doc->m_option[7];
    choices.overburnLocked = doc->m_option[8];
    choices.tao = doc->m_option[9];
    choices.closeDisc = CloseField();
    choices.dataType = doc->m_dataType;
    const writeopts::SOptionWords words = writeopts::OptionWords(caps, choices);
    m_value = words.value;
    m_mask = words.mask;
    const BOOL image = doc->m_writerIndexes[0] == 0 || reference.Virtual();
    writeopts::SClusterModes modes;
    modes.imageRecorder = image;
    modes.verify = reference.WriteVerify();
    modes.test = reference.WriteTest();
    modes.printer = m_printer;
    modes.rewritable = reference.Rewritable(0);
    const writeopts::SWriteModes wm = writeopts::WriteModes(modes);
    // The speed bits of the target medium take precedence over those of the cluster. Only if they
    // are zero does the medium's kind select one of the four device fields; for the image recorder
    // the speeds stay at zero.
    DWORD speeds = 0;
    if (!image) {
      if (doc->m_targetSpeedBits != 0) speeds = doc->m_targetSpeedBits;
      else if (doc->m_targetIsDVD)
        speeds = doc->m_targetRewritable ? reference.m_FlagsSpeedRWDVD : reference.m_FlagsSpeedWDVD;
      else speeds = doc->m_targetRewritable ? reference.m_FlagsSpeedRW : reference.m_FlagsSpeedW;
    }
    if (m_writePane) {
      m_writePane->SetWriteModes(wm.mask, wm.copies, FALSE, FALSE);
      m_writePane->SetWriterCapabilities(doc->m_targetIsDVD, speeds, reference.m_Reserved, 1);
      // Only the low 16 bits of the stored word are the speed shown in the pane. Exchange writes
      // back the same half and keeps the upper one.
      const DWORD speed = (doc->m_dvdFlag ? doc->m_dvdSpeed : doc->m_cdSpeed) & 0xFFFFu;
      m_writePane->SetChoices(doc->m_copies, doc->m_writeMode, speed, doc->m_writerOption[3], doc->m_writerOption[0],
                              doc->m_writerOption[1], doc->m_writerOption[2], 0);
    }
  }
  ShowOptionWords();
  m_autoloader.ExchangeSettings(AutoloaderExchangeOf(doc, 1, m_printer, m_changerTaken, m_networkTarget));
  m_tabs.EnableItem(2, m_changerTaken || m_networkTarget);
  // When the tab control has no window, the sheet's own tab is switched in its place.
  if (m_tabs.m_hWnd == nullptr) EnableTab(2, m_changerTaken || m_networkTarget);
  // A changer without a printer cannot use labels, so they are cleared in the document. The
  // autoloader page was filled just above with the old ones, hence the second exchange.
  if (!m_printer && m_changerTaken) {
    for (CString& label : doc->m_label) label.Empty();
    doc->m_printFirst = FALSE;
    m_autoloader.ExchangeSettings(AutoloaderExchangeOf(doc, 1, m_printer, m_changerTaken, m_networkTarget));
  }
}

void CDoc8Sheet::ShowOptionWords() {
  if (!m_doc) return;
  if (IsDVDProject()) m_dvd.SetState(m_value, m_mask, m_doc->m_boot, m_doc->m_cav);
  else m_cd.SetState(m_value, m_mask, m_doc->m_boot, m_doc->m_cav);
}

static CWnd* OptionPage(CDoc8Sheet* sheet) {
  return sheet->IsDVDProject() ? static_cast<CWnd*>(&sheet->m_dvd) : static_cast<CWnd*>(&sheet->m_cd);
}

void CDoc8Sheet::SetCloseBox(BOOL on) { Check(OptionPage(this), writeopts::kBoxCloseDisc, on); }
BOOL CDoc8Sheet::CloseBoxChecked() const {
  return Checked(OptionPage(const_cast<CDoc8Sheet*>(this)), writeopts::kBoxCloseDisc);
}

// Brings the option page up to date and ends with Exchange, whose result it returns: whether the
// media are ready. With refreshRequest set, the document's values are first put into the boxes;
// otherwise the boxes are taken as the user left them.
BOOL CDoc8Sheet::Refresh(BOOL refreshRequest) {
  CMivoDoc* doc = m_doc;
  if (!doc) return FALSE;
  const BOOL dvd = IsDVDProject();
  CWnd* cd = &m_cd;
  // While the target is not ready and the tree is disabled, the whole option page is locked.
  const BOOL frozen = !doc->m_targetReady && !m_link.TreeEnabled();
  if (frozen) {
    if (dvd) m_dvd.EnableAll(FALSE);
    else m_cd.EnableAll(FALSE);
  } else if (dvd) {
    m_dvd.EnableAll(TRUE);
    const BOOL realWriter = !doc->m_writerIndexes.empty() && doc->m_writerIndexes[0] != 0;
    if (m_isoName && realWriter) doc->m_closeDVD = m_closeChoice;
  } else {
    EnableItem(cd, writeopts::kBoxCAV, TRUE);
    EnableItem(cd, writeopts::kBoxBoot, TRUE);
    const BOOL imageFirst = !doc->m_writerIndexes.empty() && doc->m_writerIndexes[0] == 0;
    const BOOL cav = Checked(cd, writeopts::kBoxCAV);
    bool closeDone = false;
    if (cav || m_isoName) {
      // With the image recorder as first writer, either CAV or an ISO name settles the close
      // question, so the box is locked.
      if (imageFirst) {
        EnableItem(cd, writeopts::kBoxCloseDisc, FALSE);
        closeDone = true;
      } else if (m_isoName) {
        // A real writer now stands where an ISO image was chosen before, so the forced closing
        // gives way to the user's own setting. The box has to follow, because Exchange reads it
        // back into the document.
        doc->m_closeCD = m_closeChoice;
        Check(cd, writeopts::kBoxCloseDisc, m_closeChoice);
      }
    }
    // With CAV on and a real writer, the box is neither enabled nor disabled here; it stays as the
    // CAV click left it.
    if (!closeDone && !cav) EnableItem(cd, writeopts::kBoxCloseDisc, TRUE);
    writeopts::SCDChecks checks;
    checks.tao = Checked(cd, writeopts::kBoxTAO);
    checks.rawSAO = Checked(cd, writeopts::kBoxRawSAO);
    ApplyBoxes(cd, CDRefreshEnables(checks, m_mask, doc->m_option[8]), false);
  }
  if (!dvd && m_link.setCDTextPossible) m_link.setCDTextPossible(ItemEnabled(cd, writeopts::kBoxCDText));
  // The boxes must be set before Exchange runs, since it copies them into the document and would
  // otherwise overwrite new document values with old marks.
  if (refreshRequest) {
    if (dvd) {
      Check(&m_dvd, writeopts::kBoxCAV, doc->m_cav);
      Check(&m_dvd, writeopts::kBoxBoot, doc->m_boot);
    } else {
      Check(cd, writeopts::kBoxCloseDisc, doc->m_closeCD);
      Check(cd, writeopts::kBoxCAV, doc->m_cav);
      Check(cd, writeopts::kBoxBoot, doc->m_boot);
      Check(cd, writeopts::kBoxCDText, doc->m_option[4]);
      Check(cd, writeopts::kBoxWriteRW, doc->m_option[2]);
      Check(cd, writeopts::kBoxOverburn, doc->m_option[7]);
      Check(cd, writeopts::kBoxTAO, doc->m_option[9]);
      Check(cd, writeopts::kBoxRawSAO, doc->m_option[0]);
      // The marks may just have changed, so the mutual exclusion is worked out again from the
      // document's values. On a frozen page this would enable boxes that have to stay locked.
      if (!frozen) {
        writeopts::SCDChecks checks;
        checks.tao = doc->m_option[9];
        checks.rawSAO = doc->m_option[0];
        ApplyBoxes(cd, CDRefreshEnables(checks, m_mask, doc->m_option[8]), false);
      }
    }
  }
  return Exchange();
}

// Takes the state of the controls into the document, applies the boot rule and then checks the
// media. The order matters: a changed target is settled first, so that the rest works with the new
// cluster. Returns FALSE without a document or while an operation runs, otherwise the readiness
// found by CheckMedia.
BOOL CDoc8Sheet::Exchange() {
  CMivoDoc* doc = m_doc;
  if (!doc) return FALSE;
  const BOOL dvd = IsDVDProject();
  const std::vector<CString> names = m_def.CollectTargetNames();
  const BOOL targetChanged = doc->ImagePathsChanged(CString(), names);
  if (targetChanged) {
    // The old table of contents belongs to the previous target and is dropped first. The names are
    // collected a second time because OnWriterSelectionChanged may have removed ticks.
    doc->m_targetTOC.Clear();
    OnWriterSelectionChanged();
    doc->m_targetNames = m_def.CollectTargetNames();
    doc->m_sourceChanged = TRUE;
    doc->m_targetChanged = TRUE;
  }
  // Without writers nothing is taken over, and the document keeps its options for a later
  // selection.
  if (!doc->m_writerIndexes.empty()) {
    BOOL boot = FALSE, cav = FALSE;
    const DWORD value = dvd ? m_dvd.GetState(&boot, &cav) : m_cd.GetState(&boot, &cav);
    m_autoloader.ExchangeSettings(AutoloaderExchangeOf(doc, 0));
    CloseField() = (value & writeopts::kCloseDisc) != 0;
    doc->m_option[7] = (value & writeopts::kOverburn) != 0;
    // A boot box the boot rule holds unchecked says nothing about Boot.
    if (!m_bootLocked) doc->m_boot = boot;
    doc->m_cav = cav;
    doc->m_option[9] = (value & writeopts::kWriteTAO) != 0;
    doc->m_option[0] = (value & writeopts::kWriteRawSAO) != 0;
    doc->m_option[2] = (value & writeopts::kWriteRW) != 0;
    doc->m_option[4] = (value & writeopts::kWriteCDText) != 0;
    if (!dvd) doc->m_dataType = (value & writeopts::kDataMode1) ? 1 : 0;
    if (m_writePane) {
      DWORD count = 0, mode = 0, speed = 0, variant = 0, choice = 0;
      BOOL o1 = FALSE, o2 = FALSE, o3 = FALSE;
      // If the pane gives no choices, the document's values stay untouched.
      if (m_writePane->GetChoices(&count, &mode, &speed, &variant, &o1, &o2, &o3, &choice)) {
        // The image recorder takes no copy count (the pane shows none): the
        // user's count stays for the recorders chosen again later.
        if (doc->m_writerIndexes[0] != 0) doc->m_copies = count;
        doc->m_writeMode = mode;
        doc->m_writerOption[3] = variant != 0;
        doc->m_writerOption[0] = o1;
        doc->m_writerOption[1] = o2;
        doc->m_writerOption[2] = o3;
        DWORD& word = doc->m_targetIsDVD ? doc->m_dvdSpeed : doc->m_cdSpeed;
        // Only the lower half is replaced: a word of 0x00030008 with a pane speed of 0x10 becomes
        // 0x00030010.
        word = (word & 0xFFFF0000u) | (speed & 0xFFFFu);
      }
    }
    // The DVD page has no mode radios, so the data type is fixed here.
    if (dvd) doc->m_dataType = 1;
  }
  // The boot rule.
  std::vector<int> types;
  // The rule works on the target's session types, and a last session still open does not count. A
  // closed session followed by an open one gives 1, which keeps the box available; two closed ones
  // give 2 and lock it.
  for (INT_PTR i = 0; i < doc->m_targetTOC.m_sessions.GetSize(); ++i)
    types.push_back(static_cast<int>(doc->m_targetTOC.m_sessions[i].m_type));
  CWnd* page = OptionPage(this);
  if (writeopts::BootBoxAvailable(m_link.LayoutMode(), writeopts::CountedSessions(types))) {
    // The flag describes the box as the previous exchange left it, so it may change only after the
    // page has been read above. The document's boot choice survived the lock and is shown again
    // here.
    m_bootLocked = FALSE;
    if (m_link.TreeEnabled()) {
      EnableItem(page, writeopts::kBoxBoot, TRUE);
      Check(page, writeopts::kBoxBoot, doc->m_boot);
    }
  } else {
    m_bootLocked = TRUE;
    EnableItem(page, writeopts::kBoxBoot, FALSE);
    Check(page, writeopts::kBoxBoot, FALSE);
  }
  // During a running operation the media are not checked, and the target text and image button
  // remain as they are.
  if (m_link.OperationRunning()) return FALSE;

  // These values are saved before CheckMedia so that a change in the kind of target medium can be
  // seen afterwards.
  const BOOL wasDVD = doc->m_targetIsDVD, wasRW = doc->m_targetRewritable;
  const DWORD wasSpeeds = doc->m_targetSpeedBits;
  BOOL sourceSet = FALSE, targetSet = FALSE;
  CString sourceText, targetText;
  const BOOL ready = CBaseView::CheckMedia(m_devices ? m_devices->Manager() : nullptr, doc, sourceSet, sourceText,
                                           targetSet, targetText);
  if (targetChanged) {
    ShowOptionWords();
    m_link.UpdateCapacity(0, FALSE);
    if (m_link.targetReadAgain && m_link.LayoutMode() != LayoutMode::kNone) m_link.targetReadAgain();
  }
  if (targetSet) m_def.SetTargetText(targetText, doc->m_writerIndexes.size());
  // The button serves whenever writers are chosen: the trays of real
  // writers, the image file of the image recorder (also once the layout
  // holds rows - its file must still be choosable).
  m_def.EnableImageButton(!doc->m_writerIndexes.empty());
  // The speeds offered in the write pane depend on these three values, so a different medium
  // requires the selection to be worked out again.
  if (wasDVD != doc->m_targetIsDVD || wasRW != doc->m_targetRewritable || wasSpeeds != doc->m_targetSpeedBits)
    OnWriterSelectionChanged();
  return ready;
}

// Acts according to the first chosen writer: a real one gets a tray request, the image recorder a
// file dialog. The chosen name may also change the close setting, and with it the sessions of a
// layout already made.
void CDoc8Sheet::OnImageButton() {
  CMivoDoc* doc = m_doc;
  if (!doc || doc->m_writerIndexes.empty()) return;
  if (doc->m_writerIndexes[0] != 0) {
    if (m_pane) m_pane->RequestTray(FALSE);
    return;
  }
  const CString own = OwnImageExtension();
  const std::string filter = qelui::RcString(6574);
  // A save dialog: the image file is made by the write. The extension is
  // added below by the chosen filter, so the dialog adds none itself.
  CFileDialog dlg(FALSE, nullptr, nullptr, OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, filter.c_str(), &m_def);
  CString work;
  if (COptions* o = Options()) o->GetWorkFolder(work);
  // The dialog structure keeps only a pointer into this string, so work must live until DoModal
  // has returned.
  if (!work.IsEmpty()) dlg.m_ofn.lpstrInitialDir = static_cast<LPCTSTR>(work);
  if (dlg.DoModal() != IDOK) return;
  const writeopts::SImageChoice choice = writeopts::ChooseImageFile(dlg.GetPathName(),
                                                                    static_cast<int>(dlg.m_ofn.nFilterIndex), own);
  m_isoName = choice.isoName;
  const BOOL close = choice.isoName ? TRUE : m_closeChoice;
  // A layout already made for a target left open loses its open session
  // when the image closes the disc (an ISO image holds one session), and
  // gets it back when a later name leaves the disc open again.
  const INT_PTR sessions = doc->m_targetTOC.m_sessions.GetSize();
  // A target whose only session is the open one has nothing that could be closed, so it does not
  // count as a finished layout.
  const BOOL layoutMade = m_link.LayoutMode() != LayoutMode::kNone && sessions > 0 &&
                          !(sessions == 1 && LastSessionOpen());
  // The comparison needs the field's old value, so it comes before the assignment. ApplyCloseDisc
  // does not set the field in every case, which is why it is assigned here again.
  if (layoutMade && close != CloseField()) ApplyCloseDisc(close);
  CloseField() = close;
  SetCloseBox(close);
  CCheckListBox& list = m_def.m_list;
  // The row is replaced in the same way as in Init, and ticked again because the new row starts
  // unchecked.
  for (int row = 0; row < list.GetCount(); ++row) {
    if (list.GetItemData(row) != 0) continue;
    list.DeleteString(static_cast<UINT>(row));
    list.InsertString(row, choice.file);
    list.SetItemData(row, 0);
    list.SetCheck(row, 1);
    break;
  }
  doc->m_suggested = {3, 0xFFFFFFFFu, 2, 0};
  // The project takes the new file at once (a start right after the choice
  // writes it, not the file the row named before), and the layout follows.
  doc->UpdateAllViews(nullptr);
}

BOOL CDoc8Sheet::LastSessionOpen() const {
  const INT_PTR n = m_doc->m_targetTOC.m_sessions.GetSize();
  return n > 0 && m_doc->m_targetTOC.m_sessions[n - 1].m_type == kOpenSession;
}

void CDoc8Sheet::AppendOpenSession() {
  CCdxSession open;
  open.m_type = kOpenSession;
  m_doc->m_targetTOC.m_sessions.Add(open);
  // The TOC list's third entry follows the target when the list has one.
  if (m_doc->m_tocList.size() >= 3) m_doc->m_tocList[2].m_sessions.Add(open);
}

// Removes the last entry whatever its type, so callers test LastSessionOpen first. The third list
// entry is shortened along with the target to keep both in step.
void CDoc8Sheet::DropLastSession() {
  CCdxTOC& toc = m_doc->m_targetTOC;
  if (toc.m_sessions.GetSize() > 0) toc.m_sessions.RemoveAt(toc.m_sessions.GetSize() - 1);
  if (m_doc->m_tocList.size() >= 3) {
    CCdxTOC& third = m_doc->m_tocList[2];
    if (third.m_sessions.GetSize() > 0) third.m_sessions.RemoveAt(third.m_sessions.GetSize() - 1);
  }
}

// Shows the new session summary through the hook if one is set, otherwise directly in the layout's
// row, and then has the capacity worked out again.
void CDoc8Sheet::AfterSessionChange() {
  CString summary;
  FormatDiscSummary(TRUE, TRUE, m_doc->m_targetTOC, summary);
  if (m_link.setDiscText) {
    m_link.setDiscText(summary);
  } else if (m_link.layout && m_link.layout->IsRow(m_link.layout->nodeSlots[0])) {
    // The disc row of the layout names the target's sessions.
    m_link.layout->SetText(m_link.layout->nodeSlots[0], 0, summary);
  }
  m_link.UpdateCapacity(90, TRUE);
}

// Adds or removes the open session at the end of the target, together with its node in the layout.
// Closing a target without an open session changes neither sessions nor field. The summary and
// capacity are refreshed in every case.
void CDoc8Sheet::ApplyCloseDisc(BOOL close) {
  if (!close) {
    if (!LastSessionOpen()) {
      AppendOpenSession();
      CloseField() = FALSE;
    }
    if (m_link.addNextSessionNode) m_link.addNextSessionNode();
  } else if (LastSessionOpen()) {
    // The node is dropped while the session is still in the target; the session itself goes
    // afterwards.
    if (m_link.dropOpenSessionNode) m_link.dropOpenSessionNode();
    CloseField() = TRUE;
    DropLastSession();
  }
  AfterSessionChange();
}

// Receives the clicks the option pages pass on and writes them to the document at once, without
// waiting for the next Exchange. The box already shows its new state when this runs.
void CDoc8Sheet::OnOptionClicked(int id) {
  CMivoDoc* doc = m_doc;
  if (!doc) return;
  CWnd* page = OptionPage(this);
  const BOOL on = Checked(page, id);
  switch (id) {
    case writeopts::kRadioMode1:
    case writeopts::kRadioMode2:
      // The opposite radio is cleared explicitly, so exactly one of the two matches the data type
      // set next.
      Check(page, id == writeopts::kRadioMode1 ? writeopts::kRadioMode2 : writeopts::kRadioMode1, FALSE);
      doc->m_dataType = id == writeopts::kRadioMode1 ? 1 : 0;
      if (m_link.LayoutMode() != LayoutMode::kNone) m_link.UpdateCapacity(90, TRUE);
      return;
    case writeopts::kBoxBoot:
      doc->m_boot = on;
      m_link.UpdateCapacity(90, TRUE);
      return;
    case writeopts::kBoxOverburn:
      doc->m_option[7] = on;
      m_link.UpdateCapacity(90, TRUE);
      return;
    case writeopts::kBoxCloseDisc: {
      if (!m_link.TreeEnabled()) return;
      // The wish is remembered even if the sessions below leave nothing to do, so a later change
      // of target can return to it.
      m_closeChoice = on;
      const INT_PTR sessions = doc->m_targetTOC.m_sessions.GetSize();
      // Without sessions there is no layout to adapt, and setting the field is enough.
      if (sessions == 0) {
        CloseField() = on;
        return;
      }
      if (sessions == 1 && LastSessionOpen()) return;
      // The new state is the opposite of the document's field, not the box's mark.
      ApplyCloseDisc(!CloseField());
      return;
    }
    case writeopts::kBoxCAV: {
      if (on) {
        // CAV forces the disc closed and locks the box, so the earlier mark is saved for the
        // moment CAV is switched off. Only the CD page passes this click on, which is why the
        // saved mark lives there.
        m_cd.m_closeBeforeCAV = Checked(page, writeopts::kBoxCloseDisc);
        Check(page, writeopts::kBoxCloseDisc, TRUE);
        EnableItem(page, writeopts::kBoxCloseDisc, FALSE);
      } else {
        Check(page, writeopts::kBoxCloseDisc, m_cd.m_closeBeforeCAV);
        EnableItem(page, writeopts::kBoxCloseDisc, TRUE);
      }
      if (m_link.LayoutMode() != LayoutMode::kNone) {
        if (CloseField() && !m_cd.m_closeBeforeCAV) {
          if (!LastSessionOpen()) AppendOpenSession();
          CloseField() = FALSE;
          if (m_link.addNextSessionNode) m_link.addNextSessionNode();
        } else if (LastSessionOpen()) {
          CloseField() = FALSE;
          if (m_link.dropOpenSessionNode) m_link.dropOpenSessionNode();
          DropLastSession();
        }
        // Switching CAV off gives the document the same close state that the box has just got
        // back.
        if (!on) CloseField() = m_cd.m_closeBeforeCAV;
      }
      m_link.UpdateCapacity(90, TRUE);
      return;
    }
    default: return;
  }
}
