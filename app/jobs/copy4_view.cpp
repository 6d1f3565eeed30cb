/*
 * Turns the choice of one drive that both reads and writes into the document's reader index,
 * writer list and changer ranges. Init fills the drive list and stores the device index in each
 * row's item data; EvaluateSelection derives the rest from the selected row. A click in the list
 * changes nothing by itself: Apply compares the chosen name with the stored one, evaluates again
 * if they differ, then stores the option pages and checks the media. Init has to come first,
 * because Apply and EvaluateSelection give up without the document.
 */
#include "jobs/copy4_view.h"

#include "core/log.h"
#include "jobs/copy1_view.h"
#include "jobs/job_devices.h"
#include "jobs/view_layout.h"
#include "shell/mivo_doc.h"
#include "shell/project_types.h"

namespace {

using jobviews::EnableItem;

constexpr DWORD kNoChanger = 0xFFFFFFFFu;

}  // namespace

// ---------------------------------------------------------------------------
// Drive page

BOOL CDoc4Def::OnInitDialog() {
  CPropertyPage::OnInitDialog();
  // SubclassDlgItem may only bind an object that has no window yet, so members that already have
  // one are passed over.
  if (!m_drives.m_hWnd) m_drives.SubclassDlgItem(1003, this);
  if (!m_summaryStatic.m_hWnd) m_summaryStatic.SubclassDlgItem(1020, this);
  m_tray.Attach(this, 1241, 154, 300);
  // Apply keeps the summary in m_summary, so a text set before this page had a window still
  // appears.
  SetDlgItemText(1020, m_summary);
  return TRUE;
}

BOOL CDoc4Def::CollectNames(CJobDevices*, CString& name, CCdxLog*) const {
  name = "";
  // Without a list window or a selection the name stays empty, and the result is TRUE all the
  // same.
  const int sel = m_drives.m_hWnd ? m_drives.GetCurSel() : -1;
  if (sel >= 0) m_drives.GetText(sel, name);
  return TRUE;
}

BOOL CDoc4Def::OnCommand(WPARAM wp, LPARAM lp) {
  const int id = LOWORD(wp), code = HIWORD(wp);
  // Enter and Esc arrive as these two commands; swallowing them keeps the base class from running
  // its OK and Cancel handling on the page.
  if (id == IDOK || id == IDCANCEL) return TRUE;
  if (code == BN_CLICKED && id == 1241) {
    if (m_owner->m_pane) m_owner->m_pane->RequestTray(TRUE);
    return TRUE;
  }
  if (id == 1003 && code == LBN_SELCHANGE) return TRUE;  // taken over at the next update
  return CPropertyPage::OnCommand(wp, lp);
}

// ---------------------------------------------------------------------------
// Sheet

CDoc4Sheet::CDoc4Sheet(CWnd* parent, CStatPane* pane, CWritePane* writePane)
    : CCopySheet(parent, pane, writePane), m_def(this), m_adv(this), m_auto(this) {
  AddPage(&m_def);
  AddPage(&m_adv);
  AddPage(&m_auto);
}

BOOL CDoc4Sheet::Init(CJobDevices* devices, CMivoDoc* doc) {
  m_devices = devices;
  m_doc = doc;
  CListBox& list = m_def.m_drives;
  list.ResetContent();
  // Drives that both read and write; a changer once, under its first unit.
  const DWORD total = devices ? devices->DeviceTot(FALSE, doc->m_log) : 0;
  for (DWORD i = 0; i < total; ++i) {
    CCdxDeviceInfo info;
    if (!devices->DeviceGet(i, info, FALSE, doc->m_log)) continue;
    if (info.Reader(0) && info.Writer(0) && !info.Virtual() && !info.Network()) {
      // Rows and device numbers drift apart as soon as a device is left out, so the row carries
      // its device index.
      const int row = list.AddString(DeviceDisplayName(devices, info, doc->m_log));
      list.SetItemData(row, i);
    }
    // Cluster() counts the units after the first. A changer at device 3 with Cluster() 2 moves i
    // to 5, and the loop goes on at device 6.
    if (info.Changer() != kNoChanger) i += info.Cluster();
  }
  const int n = list.GetCount();
  if (n == 0) Warn(236);
  if (n > 0 && !doc->m_sourceName.IsEmpty()) {
    const int row = list.FindStringExact(-1, doc->m_sourceName);
    if (row >= 0) {
      list.SetCurSel(row);
      EvaluateSelection();
      return TRUE;
    }
    Warn(238);
  }
  if (n > 0) {
    // The first drive that is not locked wins; if all are locked, row 0 stays selected.
    int pick = 0;
    for (int row = 0; row < n; ++row)
      if (devices->DeviceIsLocked(static_cast<DWORD>(list.GetItemData(row)), doc->m_log) == 0) {
        pick = row;
        break;
      }
    list.SetCurSel(pick);
  }
  EvaluateSelection();
  return TRUE;
}

void CDoc4Sheet::EvaluateSelection() {
  CMivoDoc* doc = m_doc;
  if (!doc || !m_devices) return;
  ResetWritePaneWords(doc);
  doc->m_writerIndexes.clear();
  const int sel = m_def.m_drives.GetCurSel();
  doc->m_readerIndex = sel >= 0 ? static_cast<int>(m_def.m_drives.GetItemData(sel)) : -1;
  CCdxDeviceInfo drive;
  const bool have = doc->m_readerIndex >= 0 &&
                    m_devices->DeviceGet(static_cast<DWORD>(doc->m_readerIndex), drive, FALSE, doc->m_log) &&
                    drive.Cluster() != kNoChanger;
  m_labelPrinter = FALSE;
  m_changer = FALSE;
  DWORD value = 0, mask = 0;
  if (have) {
    // The drive writes what it reads; a changer's every unit writes.
    const DWORD d = static_cast<DWORD>(doc->m_readerIndex);
    // For a changer at device 3 with Cluster() 2 the writers become 3, 4 and 5, while the reader
    // stays 3.
    doc->m_writerIndexes.push_back(d);
    if (drive.Changer() != kNoChanger)
      for (DWORD u = 1; u <= drive.Cluster(); ++u) doc->m_writerIndexes.push_back(d + u);
    doc->m_blocksPerTransfer = drive.m_BlocksMax;
    if (drive.Changer() == kNoChanger) {
      doc->m_readerRange.MainSet(1, 0);
      doc->m_readerRange.RejectSet(0, 0xFFFFFFFFu);
    } else {
      CCdxDeviceInfo robot;
      m_devices->DeviceGet(drive.Changer(), robot, TRUE, doc->m_log);
      // The reject slots lie behind the main ones: MediumMax 100 with Reject 10 gives MainSet(90,
      // 0) and RejectSet(10, 90).
      const DWORD s = robot.m_MediumMax - robot.m_Reject;
      doc->m_readerRange.MainSet(s, 0);
      doc->m_readerRange.RejectSet(robot.m_Reject, s);
      m_changer = TRUE;
      m_labelPrinter = robot.HasPrinter();
    }
    doc->m_writerRange = doc->m_readerRange;
    mask = DiscCopyOptionMask(drive.m_FlagsRead, drive.m_FlagsWrite, doc, false, value);
    if (m_writePane) FeedWritePane(*m_writePane, doc, drive, m_labelPrinter, kWritePaneReaderToWriter);
  } else if (m_writePane) {
    FeedWritePaneEmpty(*m_writePane, doc, kWritePaneReaderToWriter);
  }
  const DWORD word = doc->m_sourceIsDVD ? doc->m_dvdSpeed : doc->m_cdSpeed;
  m_adv.SetValues(doc->m_sourceIsDVD, doc->m_sourceIsDVD, value, mask, ReadSpeedOfWord(word), doc->m_tempFolder);
  m_auto.ExchangeSettings(AutoloaderExchangeOf(doc, 1, m_labelPrinter, m_changer, FALSE));
  EnableAutoloaderTab(m_changer);
}

BOOL CDoc4Sheet::Apply() {
  CMivoDoc* doc = m_doc;
  if (!doc) return FALSE;
  CString name;
  m_def.CollectNames(m_devices, name, doc->m_log);
  if (doc->ImagePathsChanged(name, std::vector<CString>())) {
    EvaluateSelection();
    doc->m_sourceName = name;
    doc->m_targetNames.clear();
    doc->m_sourceChanged = TRUE;
    doc->m_targetChanged = TRUE;
  }
  SCopyPageValues v;
  if (doc->m_readerIndex >= 0 && !doc->m_writerIndexes.empty() && m_writePane &&
      ReadCopyPages(*m_writePane, m_adv, m_auto, v)) {
    // One drive, one medium: both halves live in the source kind's word.
    DWORD& word = doc->m_sourceIsDVD ? doc->m_dvdSpeed : doc->m_cdSpeed;
    // The name is stored here only when StoreCopyPages succeeds.
    if (StoreCopyPages(doc, v, word, word)) doc->m_sourceName = name;
  }
  // CheckMedia gets the document and may find another kind of disc. The old kind is kept for the
  // comparison below, because the pages were filled from the speed word of that kind and must then
  // be filled again.
  const BOOL srcDVD = doc->m_sourceIsDVD, srcRW = doc->m_sourceRewritable;
  BOOL sourceSet = FALSE, targetSet = FALSE;
  CString sourceText, targetText;
  const BOOL ready = CBaseView::CheckMedia(m_devices ? m_devices->Manager() : nullptr, doc, sourceSet, sourceText,
                                           targetSet, targetText);
  if (sourceSet) {
    m_def.m_summary = sourceText;
    m_def.SetDlgItemText(1020, m_def.m_summary);
  }
  EnableItem(&m_def, 1241, doc->m_readerIndex >= 0);
  if (srcDVD != doc->m_sourceIsDVD || srcRW != doc->m_sourceRewritable) EvaluateSelection();
  return ready;
}

void CDoc4Sheet::EnablePages(BOOL enable) {
  m_auto.EnableControls(enable);
  m_adv.EnableControls(enable);
  for (int id : {1003, 1241}) EnableItem(&m_def, id, enable);
}

// ---------------------------------------------------------------------------
// View

IMPLEMENT_DYNCREATE(CDoc4View, CScrollView)

CDoc4View::CDoc4View() : m_sheet(this, &m_statPane, &m_writePane) { m_sheet.m_view = this; }

void RegisterCopyProjectViews() {
  RegisterProjectView(155, RUNTIME_CLASS(CDoc4View));
  RegisterProjectView(156, RUNTIME_CLASS(CDoc0View));
}
