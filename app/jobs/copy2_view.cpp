/*
 * Drives the project that writes an image file to one or more recorders. EvaluateSelection turns
 * the image path and the ticked writers into reader and writer indexes, works out the options they
 * offer, and refills the option page, the autoloader page and the write pane from the document.
 * Apply goes the other way: it collects names and page values, stores them in the document when
 * they differ, checks the media, and evaluates again if the media facts changed. Init has to run
 * first, because both work on the document it sets. The option page keeps its values in members
 * until its controls exist.
 */
#include "jobs/copy2_view.h"

#include <algorithm>
#include <array>

#include "core/log.h"
#include "core/utilities.h"
#include "devices/device_info.h"
#include "jobs/copy1_view.h"
#include "jobs/device_lists.h"
#include "jobs/erase_view.h"
#include "jobs/job_devices.h"
#include "jobs/view_layout.h"
#include "shell/mivo_app.h"
#include "shell/mivo_doc.h"
#include "shell/options.h"
#include "shell/project_types.h"
#include "ui/filedlg.h"

namespace {

using jobviews::Text;
using jobviews::EnableItem;
using jobviews::Check;
using jobviews::Checked;

// Passed as the reject start together with a count of 0 when the writer has no changer.
constexpr DWORD kNoReject = 0xFFFFFFFFu;
// Page controls.
constexpr int kSourceCombo = 1003, kBrowse = 1002, kWriterList = 1001, kTray = 1242;
constexpr int kSessionCombo = 1065, kModeCombo = 1019, kBlockCombo = 1063, kFourthEdit = 1064;

// The session types in the combo's order (values 0-3) and the modes'.
constexpr UINT kSessionTexts[] = {260, 259, 262, 263};
// The row number is the mode value, so the order matters: row 0 is the mode whose block types
// start at 2 instead of 0.
constexpr UINT kModeTexts[] = {266, 274, 268};
// The options the page stores, each one document flag.
constexpr DWORD kStoredBits[] = {0x2, 0x10, 0x1000, 0x4, 0x2000, 0x4000, 0x8000, 0x10000};
// The options that only a CD source has.
constexpr DWORD kCdOnly = 0x9016;

}  // namespace

// Each test on fw asks whether at least one of several write flags is present, so one flag can
// open several options. With fw = 0x08000000 the first three tests all pass and neither 0x10000000
// nor 0x200 is set, which gives mask 0x7016 (0x2, 0x10, 0x1000, 0x2004, 0x4000). The value then
// holds those of these bits whose document flag is set.
void ImageToDiscOptions(DWORD fw, CMivoDoc* doc, DWORD& value, DWORD& mask) {
  value = mask = 0;
  auto gain = [&](DWORD bit) {
    mask |= bit;
    if (CopyOptionSet(doc, bit)) value |= bit;
  };
  if (fw & 0x0C010000u) gain(0x2);
  if (fw & 0x0E000000u) gain(0x10);
  if (fw & 0x08080000u) gain(0x1000);
  if (CopyOptionSet(doc, 0x4)) value |= 0x4;
  // Option 0x4 is offered either way. A writer with this flag loses 0x2000 from both mask and
  // value, so a flag still set in the document is not shown for it.
  if (fw & 0x10000000u) {
    mask |= 0x4;
  } else {
    mask |= 0x2004;
    if (CopyOptionSet(doc, 0x2000)) value |= 0x2000;
  }
  if (CopyOptionSet(doc, 0x4000)) value |= 0x4000;
  // Option 0x8000 needs write flag 0x200, while 0x4000 is offered to every writer.
  if (fw & 0x200u) {
    if (CopyOptionSet(doc, 0x8000)) value |= 0x8000;
    mask |= 0xC000;
  } else {
    mask |= 0x4000;
  }
}

// ---------------------------------------------------------------------------
// Main page

BOOL CDoc2Def::OnInitDialog() {
  CPropertyPage::OnInitDialog();
  // The window handle is tested first because a control object that is already attached must not
  // be subclassed a second time.
  if (!m_source.m_hWnd) m_source.SubclassDlgItem(kSourceCombo, this);
  m_source.SetAutoPersistent("SourceImage");
  if (!m_writers.m_hWnd) m_writers.SubclassDlgItem(kWriterList, this);
  m_tray.Attach(this, kTray, 153, 300);
  m_browse.Attach(this, kBrowse, 158, 587);
  return TRUE;
}

// Without a writer list or devices only the source is filled, the targets stay empty and the
// result is still TRUE. networkName is both input and output: a name made once is reused by later
// calls, so the target list stays the same from one Apply to the next and does not look changed
// each time.
BOOL CDoc2Def::CollectNames(CJobDevices* devices, CString& source, CString& networkName, std::vector<CString>& targets,
                            CCdxLog* log) {
  source = "";
  if (m_source.m_hWnd) m_source.GetWindowText(source);
  targets.clear();
  if (!m_writers.m_hWnd || !devices) return TRUE;
  for (int row = 0; row < m_writers.GetCount(); ++row) {
    if (!m_writers.GetCheck(row)) continue;
    CCdxDeviceInfo info;
    devices->DeviceGet(static_cast<DWORD>(m_writers.GetItemData(row)), info, FALSE, log);
    // A network recorder contributes a file name instead of its list text, and rows below it are
    // not looked at. With rows A, network and B all ticked, the targets are A and the network
    // image name.
    if (info.Network()) {
      if (networkName.IsEmpty()) networkName = m_owner->NewNetworkName();
      targets.push_back(networkName);
      break;
    }
    CString name;
    m_writers.GetText(row, name);
    targets.push_back(name);
  }
  return TRUE;
}

void CDoc2Def::SetSummary(const CString* source, const CString* target, DWORD writers) {
  if (source) m_sourceSummary = *source;
  if (target) {
    // Text 360 is a format that takes the writer count first and the target text second. A count
    // of 0 shows the target text alone.
    if (writers != 0)
      m_targetSummary.Format(qelui::RcString(360).c_str(), static_cast<unsigned>(writers),
                             static_cast<LPCTSTR>(*target));
    else m_targetSummary = *target;
  }
  SetDlgItemText(1020, m_sourceSummary);
  SetDlgItemText(1021, m_targetSummary);
}

BOOL CDoc2Def::OnCommand(WPARAM wp, LPARAM lp) {
  const int id = LOWORD(wp), code = HIWORD(wp);
  // Enter and Escape arrive as IDOK and IDCANCEL. They are swallowed here because the default
  // handling would end the page's dialog inside the view.
  if (id == IDOK || id == IDCANCEL) return TRUE;
  if (code == BN_CLICKED && id == kTray) {
    if (m_owner->m_pane) m_owner->m_pane->RequestTray(FALSE);
    return TRUE;
  }
  if (code == BN_CLICKED && id == kBrowse) {
    m_owner->Browse();
    return TRUE;
  }
  if (code == CLBN_CHKCHANGE && id == kWriterList) {
    // A tick changes the writers at once (the Ctrl extension needs the key
    // as it is at the click); the document follows at the next update.
    m_owner->EvaluateSelection();
    return TRUE;
  }
  return CPropertyPage::OnCommand(wp, lp);
}

// ---------------------------------------------------------------------------
// Option page

void CDoc2Adv::FillBlockTypes(int mode) {
  auto* combo = static_cast<CComboBox*>(GetDlgItem(kBlockCombo));
  if (!combo) return;
  combo->ResetContent();
  const DWORD first = mode == 0 ? 2 : 0;
  // Both lists have three rows and overlap at type 2. Mode 0 shows types 2 to 4 (texts 271 to
  // 273), the other modes types 0 to 2 (texts 269 to 271), so a row number means nothing without
  // the mode.
  for (DWORD v = first; v < first + 3; ++v) combo->AddString(Text(269 + v));
}

BOOL CDoc2Adv::OnInitDialog() {
  CPropertyPage::OnInitDialog();
  m_filling = true;
  for (int id : {kSessionCombo, kModeCombo}) SendDlgItemMessage(id, CB_RESETCONTENT);
  for (UINT t : kSessionTexts)
    SendDlgItemMessage(kSessionCombo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(qelui::RcString(t).c_str()));
  for (UINT t : kModeTexts)
    SendDlgItemMessage(kModeCombo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(qelui::RcString(t).c_str()));
  SendDlgItemMessage(kSessionCombo, CB_SETCURSEL, 0);
  SendDlgItemMessage(kModeCombo, CB_SETCURSEL, 0);
  m_filling = false;
  // This must be set before SetValues, which touches the controls only once the page counts as
  // created. The call then shows whatever was stored in the members before the window existed.
  m_created = TRUE;
  SetValues(m_sourceDVD, m_targetDVD, static_cast<DWORD>(m_sessionIndex), static_cast<DWORD>(m_modeIndex), m_blockType,
            m_fourth, m_value, m_mask);
  return TRUE;
}

// Can be called before the page has a window: the values are then only kept in the members, and
// OnInitDialog shows them later.
void CDoc2Adv::SetValues(BOOL sourceDVD, BOOL targetDVD, DWORD sessionType, DWORD mode, DWORD blockType, DWORD fourth,
                         DWORD value, DWORD mask) {
  m_fourth = fourth;
  if (m_created) {
    m_filling = true;
    SendDlgItemMessage(kSessionCombo, CB_SETCURSEL, sessionType);
    SendDlgItemMessage(kModeCombo, CB_SETCURSEL, mode);
    // The block list has to be rebuilt for the mode before a row is selected, as the row depends
    // on the list's first type. Mode 0 with block type 3 selects row 1; mode 1 with block type 1
    // also selects row 1.
    FillBlockTypes(static_cast<int>(mode));
    SendDlgItemMessage(kBlockCombo, CB_SETCURSEL, mode == 0 ? blockType - 2 : blockType);
    m_filling = false;
    DWORD v = value, m = mask;
    // Only the local copies lose the CD options. The members below keep the full words, so
    // EnableControls and OnCommand have to remove these bits again for a DVD source.
    if (sourceDVD) {
      v &= ~kCdOnly;
      m &= ~kCdOnly;
    }
    auto show = [&](int id, DWORD bit) {
      Check(this, id, (v & bit) != 0);
      EnableItem(this, id, (m & bit) != 0);
    };
    show(1033, 0x2);
    show(1217, 0x10);
    show(1038, 0x1000);
    show(1163, 0x2000);
    show(1162, 0x4000);
    // Boxes 1163 and 1162 exclude each other, and 0x2000 wins if both bits arrive. A value of
    // 0x6000 leaves 1163 ticked and 1162 cleared and disabled, so GetValues then returns 0x2000
    // without 0x4000.
    if (v & 0x2000) {
      Check(this, 1162, FALSE);
      EnableItem(this, 1162, FALSE);
    } else if (v & 0x4000) {
      Check(this, 1163, FALSE);
      EnableItem(this, 1163, FALSE);
    }
    show(1037, 0x4);
    show(1137, 0x8000);
    // The same rule for the pair 1037 and 1137, where 0x4 wins over 0x8000.
    if (v & 0x4) {
      Check(this, 1137, FALSE);
      EnableItem(this, 1137, FALSE);
    } else if (v & 0x8000) {
      Check(this, 1037, FALSE);
      EnableItem(this, 1037, FALSE);
    }
    Check(this, 1138, (v & 0x10000) != 0);
    SetDlgItemInt(kFourthEdit, m_fourth, FALSE);
  }
  m_sessionIndex = static_cast<int>(sessionType);
  m_modeIndex = static_cast<int>(mode);
  m_value = value;
  m_mask = mask;
  m_blockType = blockType;
  m_sourceDVD = sourceDVD;
  m_targetDVD = targetDVD;
}

// Reads the controls, or returns the stored members while the page has no window yet, so Apply
// works even if the option page was never opened.
BOOL CDoc2Adv::GetValues(DWORD& sessionType, DWORD& mode, DWORD& blockType, DWORD& fourth, DWORD& value) {
  if (!m_created) {
    sessionType = static_cast<DWORD>(m_sessionIndex);
    mode = static_cast<DWORD>(m_modeIndex);
    blockType = m_blockType;
    fourth = m_fourth;
    value = m_value;
    return TRUE;
  }
  BOOL ok = FALSE;
  const UINT typed = GetDlgItemInt(kFourthEdit, &ok, FALSE);
  // An empty field, a sign or a number too large for an unsigned value fails the conversion. The
  // outputs are left untouched, and Apply then stores nothing from any of the pages.
  if (!ok) return FALSE;
  const int session = static_cast<int>(SendDlgItemMessage(kSessionCombo, CB_GETCURSEL));
  const int m = static_cast<int>(SendDlgItemMessage(kModeCombo, CB_GETCURSEL));
  const int block = static_cast<int>(SendDlgItemMessage(kBlockCombo, CB_GETCURSEL));
  sessionType = session < 0 ? 0 : static_cast<DWORD>(session);
  mode = m < 0 ? 0 : static_cast<DWORD>(m);
  // Turns the row back into a block type, the reverse of the step in SetValues: row 1 is type 3 in
  // mode 0 and type 1 in the other modes.
  blockType = (block < 0 ? 0 : static_cast<DWORD>(block)) + (m == 0 ? 2 : 0);
  fourth = typed;
  value = 0;
  auto take = [&](int id, DWORD bit) {
    if (Checked(this, id)) value |= bit;
  };
  // For a DVD source the five CD-only boxes are not read, so their bits come back as 0.
  if (!m_sourceDVD) {
    take(1033, 0x2);
    take(1217, 0x10);
    take(1038, 0x1000);
    take(1037, 0x4);
    take(1137, 0x8000);
  }
  take(1163, 0x2000);
  take(1162, 0x4000);
  take(1138, 0x10000);
  return TRUE;
}

// Enabling is not simply switching everything on: a box returns only if the mask offers it, and
// the partner of a ticked exclusive box is disabled again afterwards. The combos, the number field
// and box 1138 have no mask bit to obey.
void CDoc2Adv::EnableControls(BOOL enable) {
  if (!m_created) return;
  DWORD mask = m_mask;
  if (m_sourceDVD) mask &= ~kCdOnly;
  const struct {
    int id;
    DWORD bit;
  } boxes[] = {{1033, 0x2}, {1217, 0x10}, {1038, 0x1000}, {1163, 0x2000}, {1162, 0x4000}, {1037, 0x4}, {1137, 0x8000}};
  for (const auto& b : boxes) EnableItem(this, b.id, enable && (mask & b.bit) != 0);
  if (enable) {
    if (Checked(this, 1163)) EnableItem(this, 1162, FALSE);
    if (Checked(this, 1162)) EnableItem(this, 1163, FALSE);
    if (Checked(this, 1037)) EnableItem(this, 1137, FALSE);
    if (Checked(this, 1137)) EnableItem(this, 1037, FALSE);
  }
  for (int id : {kSessionCombo, kModeCombo, kBlockCombo, kFourthEdit, 1138}) EnableItem(this, id, enable);
}

BOOL CDoc2Adv::OnCommand(WPARAM wp, LPARAM lp) {
  const int id = LOWORD(wp), code = HIWORD(wp);
  if (id == IDOK || id == IDCANCEL) return TRUE;
  // The block types belong to the mode, so a new mode refills them and takes the first row, which
  // is type 2 for mode 0 and type 0 otherwise. m_filling keeps this from running while the page
  // fills the combos itself.
  if (code == CBN_SELCHANGE && id == kModeCombo && !m_filling) {
    const int mode = static_cast<int>(SendDlgItemMessage(kModeCombo, CB_GETCURSEL));
    FillBlockTypes(mode);
    SendDlgItemMessage(kBlockCombo, CB_SETCURSEL, 0);
    return TRUE;
  }
  if (code == BN_CLICKED) {
    DWORD mask = m_mask;
    if (m_sourceDVD) mask &= ~kCdOnly;
    switch (id) {
      // Exclusion works by disabling the partner while this box is ticked. Unticking gives the
      // partner back only if the mask offers its bit.
      case 1162: EnableItem(this, 1163, (mask & 0x2000) && !Checked(this, 1162)); return TRUE;
      case 1163: EnableItem(this, 1162, (mask & 0x4000) && !Checked(this, 1163)); return TRUE;
      case 1037: EnableItem(this, 1137, (mask & 0x8000) && !Checked(this, 1037)); return TRUE;
      case 1137: EnableItem(this, 1037, (mask & 0x4) && !Checked(this, 1137)); return TRUE;
      default: break;
    }
  }
  return CPropertyPage::OnCommand(wp, lp);
}

// ---------------------------------------------------------------------------
// Sheet

CDoc2Sheet::CDoc2Sheet(CWnd* parent, CStatPane* pane, CWritePane* writePane)
    : CCopySheet(parent, pane, writePane), m_def(this), m_adv(this), m_autoloader(this) {
  AddPage(&m_def);
  AddPage(&m_adv);
  AddPage(&m_autoloader);
}

// Options set on the sheet take precedence over the application's. The result is null when neither
// exists, so callers have to test it.
COptions* CDoc2Sheet::Options() const {
  if (m_options) return m_options;
  CMivoApp* app = MivoApp();
  return app ? app->GetOptions() : nullptr;
}

// The autoloader page holds its own pointer and must be given the same options.
void CDoc2Sheet::SetOptions(COptions* options) {
  m_options = options;
  m_autoloader.SetOptions(options);
}

BOOL CDoc2Sheet::OnInitDialog() {
  // A name left from an earlier dialog is dropped, so the next network recorder gets one that
  // belongs to this project.
  m_networkName.Empty();
  return CCopySheet::OnInitDialog();
}

CString CDoc2Sheet::NewNetworkName() {
  CString work, name;
  if (COptions* o = Options()) o->GetWorkFolder(work);
  if (!CdxGetTempFileName(work, name)) name.Empty();
  return name;
}

// The devices and document are stored first because EvaluateSelection returns at once without
// them. With an empty writer list the result is FALSE and no evaluation takes place.
BOOL CDoc2Sheet::Init(CJobDevices* devices, CMivoDoc* doc) {
  m_devices = devices;
  m_doc = doc;
  // The image recorder is the reader whenever an image is named; the
  // fallback writer need not avoid any listed drive.
  doc->m_readerIndex = doc->m_sourceName.IsEmpty() ? -1 : 0;
  FillWriterList(devices, doc, m_def.m_writers, m_source);
  m_def.m_source.SetWindowText(doc->m_sourceName);
  if (m_def.m_writers.GetCount() == 0) return FALSE;
  // A network recorder checked as the project is opened writes through the
  // image the project names, or a new one in the work folder. A first
  // name that is a listed recorder's is no image name.
  int first = -1;
  for (int row = 0; row < m_def.m_writers.GetCount() && first < 0; ++row)
    if (m_def.m_writers.GetCheck(row)) first = row;
  if (first >= 0) {
    CCdxDeviceInfo info;
    devices->DeviceGet(static_cast<DWORD>(m_def.m_writers.GetItemData(first)), info, FALSE, doc->m_log);
    if (info.Network()) {
      m_networkName.Empty();
      if (!doc->m_targetNames.empty() && m_def.m_writers.FindStringExact(-1, doc->m_targetNames[0]) < 0)
        m_networkName = doc->m_targetNames[0];
      if (m_networkName.IsEmpty()) {
        m_networkName = NewNetworkName();
        if (!m_networkName.IsEmpty()) doc->m_targetNames.push_back(m_networkName);
      }
    }
  }
  EvaluateSelection();
  return TRUE;
}

// Called from Init, on each tick in the writer list, and from Apply when the paths or the media
// facts have changed. The option page is refilled from the document here, not from what its
// controls currently show.
void CDoc2Sheet::EvaluateSelection() {
  CMivoDoc* doc = m_doc;
  if (!doc || !m_devices) return;
  ResetWritePaneWords(doc);
  CString typed;
  m_def.m_source.GetWindowText(typed);
  doc->m_readerIndex = typed.IsEmpty() ? -1 : 0;
  // A negative result means the high bit is set, that is, the key is down at this moment. A source
  // set through SetCtrlSource replaces the keyboard.
  const bool ctrl = m_ctrl ? m_ctrl() : GetAsyncKeyState(VK_CONTROL) < 0;
  const SWriterChoice choice = EvaluateWriterList(m_devices, m_def.m_writers, doc->m_readerIndex, ctrl, doc->m_log);
  doc->m_writerIndexes = choice.writers;
  m_writerCount = choice.accepted;
  const SWriterFacts facts = WriterFactsOf(m_devices, choice, doc->m_log);
  DWORD value = 0, mask = 0;
  // With no image named or no writer accepted, value and mask stay 0 and the write pane is fed its
  // empty state.
  const bool ready = doc->m_readerIndex >= 0 && !doc->m_writerIndexes.empty();
  if (ready) {
    const CCdxDeviceInfo& w = choice.combined;
    CCdxDeviceInfo image;
    m_devices->DeviceGet(0, image, FALSE, doc->m_log);
    // A transfer must suit both ends, so the smaller limit counts: 32 and 16 blocks give 16.
    doc->m_blocksPerTransfer = std::min(image.m_BlocksMax, w.m_BlocksMax);
    if (!facts.changer) {
      doc->m_writerRange.MainSet(1, 0);
      doc->m_writerRange.RejectSet(0, kNoReject);
    } else {
      CCdxDeviceInfo robot;
      m_devices->DeviceGet(w.Changer(), robot, TRUE, doc->m_log);
      // The changer's last m_Reject places are set aside for rejected discs. With m_MediumMax 100
      // and m_Reject 10, the main range gets 90 places from 0 and the reject range 10 places from
      // 90.
      const DWORD s = robot.m_MediumMax - robot.m_Reject;
      doc->m_writerRange.MainSet(s, 0);
      doc->m_writerRange.RejectSet(robot.m_Reject, s);
    }
    ImageToDiscOptions(w.m_FlagsWrite, doc, value, mask);
    if (m_writePane) FeedWritePane(*m_writePane, doc, w, facts.labelPrinter, kWritePaneImageToDisc);
  } else if (m_writePane) {
    FeedWritePaneEmpty(*m_writePane, doc, kWritePaneImageToDisc);
  }
  // Box 1138 does not depend on the writer, so its bit is added here and stays on offer even when
  // nothing is ready.
  if (CopyOptionSet(doc, 0x10000)) value |= 0x10000;
  mask |= 0x10000;
  m_adv.SetValues(doc->m_sourceIsDVD, doc->m_targetIsDVD, doc->m_suggested[0], doc->m_suggested[1], doc->m_suggested[2],
                  doc->m_suggested[3], value, mask);
  m_autoloader.ExchangeSettings(AutoloaderExchangeOf(doc, 1, facts.labelPrinter, facts.changer, facts.network));
  EnableAutoloaderTab(facts.changer || facts.network);
}

// Stores what the pages hold and returns the result of the media check. That check runs even when
// no page values could be read or stored.
BOOL CDoc2Sheet::Apply() {
  CMivoDoc* doc = m_doc;
  if (!doc) return FALSE;
  CString source;
  std::vector<CString> targets;
  m_def.CollectNames(m_devices, source, m_networkName, targets, doc->m_log);
  // The names go into locals first so that they can be compared with the document. After a change
  // they are collected again, so the document receives the list as EvaluateSelection left it.
  if (doc->ImagePathsChanged(source, targets)) {
    EvaluateSelection();
    m_def.CollectNames(m_devices, doc->m_sourceName, m_networkName, doc->m_targetNames, doc->m_log);
    doc->m_sourceChanged = TRUE;
    doc->m_targetChanged = TRUE;
  }
  SWritePaneValues pane;
  DWORD session = 0, cdMode = 0, block = 0, fourth = 0, value = 0;
  if (doc->m_readerIndex != -1 && !doc->m_writerIndexes.empty() && m_writePane && ReadWritePane(*m_writePane, pane) &&
      m_adv.GetValues(session, cdMode, block, fourth, value)) {
    std::array<CString, 5> labels;
    DWORD reject = 0;
    BOOL cycleOnly = FALSE, skipCleanup = FALSE, printFirst = FALSE;
    SAutoloaderExchange read;
    read.mode = 0;
    read.label1 = &labels[0];
    read.label2 = &labels[1];
    read.label3 = &labels[2];
    read.label4 = &labels[3];
    read.label5 = &labels[4];
    read.rejectLimit = &reject;
    read.changerFlag1 = &cycleOnly;
    read.changerFlag2 = &skipCleanup;
    read.labelFlag = &printFirst;
    m_autoloader.ExchangeSettings(read);
    // The write speed is the target kind's; no read speed is stored.
    DWORD& speedWord = doc->m_targetIsDVD ? doc->m_dvdSpeed : doc->m_cdSpeed;
    // The order is fixed: EvaluateSelection hands entries 0 to 3 back to SetValues as session
    // type, mode, block type and fourth value.
    const std::array<DWORD, 4> suggested{session, cdMode, block, fourth};
    bool differs = labels != doc->m_label || reject != doc->m_rejectLimit || cycleOnly != doc->m_cycleOnly ||
                   skipCleanup != doc->m_skipCleanup || printFirst != doc->m_printFirst ||
                   suggested != doc->m_suggested || WritePaneDiffers(doc, pane, speedWord);
    // Flags are compared as true or false, since a BOOL may hold a nonzero value other than 1.
    for (DWORD b : kStoredBits)
      if (BOOL* f = CopyOptionFlag(doc, b); f && ((*f != 0) != ((value & b) != 0))) differs = true;
    // Storing only on a real difference keeps an update without edits from marking the document as
    // modified.
    if (differs) {
      doc->m_label = labels;
      doc->m_rejectLimit = reject;
      doc->m_cycleOnly = cycleOnly;
      doc->m_skipCleanup = skipCleanup;
      doc->m_printFirst = printFirst;
      doc->m_suggested = suggested;
      StoreWritePane(doc, pane, speedWord);
      for (DWORD b : kStoredBits)
        if (BOOL* f = CopyOptionFlag(doc, b)) *f = (value & b) != 0;
      doc->SetModifiedFlag(TRUE);
      doc->m_sourceChanged = TRUE;
      doc->m_targetChanged = TRUE;
    }
  }
  // CheckMedia can change these four facts in the document, so they are saved beforehand for the
  // comparison below.
  const BOOL tgtRW = doc->m_targetRewritable, srcDVD = doc->m_sourceIsDVD, tgtDVD = doc->m_targetIsDVD;
  const DWORD bits = doc->m_targetSpeedBits;
  BOOL sourceSet = FALSE, targetSet = FALSE;
  CString sourceText, targetText;
  const BOOL ready = CBaseView::CheckMedia(m_devices ? m_devices->Manager() : nullptr, doc, sourceSet, sourceText,
                                           targetSet, targetText);
  m_def.SetSummary(sourceSet ? &sourceText : nullptr, targetSet ? &targetText : nullptr,
                   static_cast<DWORD>(m_writerCount));
  EnableItem(&m_def, kTray, !doc->m_writerIndexes.empty());
  // The DVD facts decide which options the page shows, so a changed medium requires a new
  // evaluation. It runs last, when the page values have already been stored.
  if (tgtRW != doc->m_targetRewritable || srcDVD != doc->m_sourceIsDVD || tgtDVD != doc->m_targetIsDVD ||
      bits != doc->m_targetSpeedBits)
    EvaluateSelection();
  return ready;
}

void CDoc2Sheet::EnablePages(BOOL enable) {
  m_autoloader.EnableControls(enable);
  m_adv.EnableControls(enable);
  for (int id : {kSourceCombo, kWriterList, kBrowse, kTray}) EnableItem(&m_def, id, enable);
}

// Only the text field changes here. The document takes the new path at the next Apply, just as it
// does for a typed one. Cancelling leaves the field as it was.
void CDoc2Sheet::Browse() {
  const CString path = ChooseImageFile(&m_def, TRUE, 584, Options());
  if (!path.IsEmpty()) m_def.m_source.SetWindowText(path);
}

// ---------------------------------------------------------------------------
// View

IMPLEMENT_DYNCREATE(CDoc2View, CScrollView)

CDoc2View::CDoc2View() : m_sheet(this, &m_statPane, &m_writePane) { m_sheet.m_view = this; }

void RegisterImageToDiscView() { RegisterProjectView(158, RUNTIME_CLASS(CDoc2View)); }
