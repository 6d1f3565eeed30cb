/*
 * Runs the disc copy project's sheet: it turns the chosen reader and recorders into a set of
 * permitted options, shows them on the pages and stores the user's choices in the document. Init
 * fills the drive lists and EvaluateSelection derives everything that depends on them, refilling
 * the pages from the document. Apply goes the other way: it picks up changed drives, reads the
 * pages into one value record, stores that if it differs, then checks the media. If the check
 * changes the kind of disc, the selection is evaluated once more.
 */
#include "jobs/copy0_view.h"

#include <algorithm>

#include "core/log.h"
#include "jobs/copy1_view.h"
#include "jobs/device_lists.h"
#include "jobs/job_devices.h"
#include "jobs/view_layout.h"
#include "shell/folder_dialog.h"
#include "shell/mivo_doc.h"
#include "shell/project_types.h"
#include "shell/speed_tables.h"
#include "ui/rcscript.h"

namespace {

using jobviews::Text;
using jobviews::EnableItem;
using jobviews::Check;
using jobviews::Checked;

// The option bits the disc copy and reader-to-writer sheets store, each in
// its document flag.
constexpr DWORD kStoredBits[] = {0x1, 0x2, 0x10, 0x1000, 0x4, 0x8, 0x8000, 0x40, 0x2000, 0x4000, 0x20000};
// The option page's boxes that stand for CD-only bits.
constexpr DWORD kCdOnly = 0x931F;

}  // namespace

// Returns the options the drives permit and puts those the document has switched on into `value`.
// In each drive test one shared bit is enough. With fr 0x02000000, fw 0x04000000 and wholeDisc
// true, the tests give 0x8, 0x1 and 0x10, then 0x44, 0x2000, 0x4300 and 0x20000 are added, making
// 0x2635D.
DWORD DiscCopyOptionMask(DWORD fr, DWORD fw, CMivoDoc* doc, bool wholeDisc, DWORD& value) {
  DWORD mask = 0;
  value = 0;
  auto gain = [&](DWORD bit) {
    mask |= bit;
    if (CopyOptionSet(doc, bit)) value |= bit;
  };
  if (!(fr & 0x100) && (fw & 0x0E020000)) gain(0x8);
  if ((fr & 0x0A000000) && (fw & 0x0E040000)) gain(0x1);
  if ((fr & 0x05000000) && (fw & 0x0C010000)) gain(0x2);
  if ((fr & 0x0F000000) && (fw & 0x0E000000)) gain(0x10);
  if ((fr & 0x80) && (fw & 0x08080000)) gain(0x1000);
  if (fw & 0x200) gain(0x8000);
  // These two options, 0x40 and 0x4, are offered whatever the drives report.
  mask |= 0x44;
  if (CopyOptionSet(doc, 0x40)) value |= 0x40;
  if (CopyOptionSet(doc, 0x4)) value |= 0x4;
  // A reversed test: here the recorder's bit takes the option away.
  if (!(fw & 0x10000000)) gain(0x2000);
  if (CopyOptionSet(doc, 0x4000)) value |= 0x4000;
  mask |= 0x4300;
  // The mode is a field under 0x300, not a pair of separate switches. Any stored mode other than
  // 0x200 or 0x300 becomes 0x100, so the field is never zero.
  value |= (doc->m_readMode == 0x200 || doc->m_readMode == 0x300) ? doc->m_readMode : 0x100;
  // Depends on 0x10 having been gained above, so it has to come after that test.
  if (wholeDisc && (mask & 0x10)) gain(0x20000);
  return mask;
}

// ---------------------------------------------------------------------------
// Main page

BOOL CDoc0Def::OnInitDialog() {
  CPropertyPage::OnInitDialog();
  if (!m_writers.m_hWnd) m_writers.SubclassDlgItem(1001, this);
  if (!m_readers.m_hWnd) m_readers.SubclassDlgItem(1003, this);
  if (!m_sourceStatic.m_hWnd) m_sourceStatic.SubclassDlgItem(1020, this);
  if (!m_targetStatic.m_hWnd) m_targetStatic.SubclassDlgItem(1021, this);
  m_readerTray.Attach(this, 1241, 154, 300);
  m_writerTray.Attach(this, 1242, 153, 300);
  // Shows texts that were set before the window existed. The count is 0 because the stored target
  // text may already contain the number of recorders, and a positive count would format it in
  // again.
  SetSummary(&m_sourceSummary, &m_targetSummary, 0);
  return TRUE;
}

// Source and targets are cleared first, so without a window or a selection the caller gets empty
// names and still TRUE. Targets follow the order of the checked rows.
BOOL CDoc0Def::CollectNames(CJobDevices*, CString& source, std::vector<CString>& targets, CCdxLog*) const {
  source = "";
  targets.clear();
  if (!m_readers.m_hWnd) return TRUE;
  const int sel = m_readers.GetCurSel();
  if (sel >= 0) m_readers.GetLBText(sel, source);
  for (int row = 0; row < m_writers.GetCount(); ++row) {
    if (!m_writers.GetCheck(row)) continue;
    CString name;
    m_writers.GetText(row, name);
    targets.push_back(name);
  }
  return TRUE;
}

// A null pointer keeps the earlier text of that side. Both texts are remembered even without a
// window, for OnInitDialog to show.
void CDoc0Def::SetSummary(const CString* source, const CString* target, int writers) {
  if (source) m_sourceSummary = *source;
  if (target) {
    if (writers > 0)
      m_targetSummary.Format(qelui::RcString(360).c_str(), static_cast<unsigned>(writers),
                             static_cast<LPCTSTR>(*target));
    else m_targetSummary = *target;
  }
  if (!m_hWnd) return;
  SetDlgItemText(1020, m_sourceSummary);
  SetDlgItemText(1021, m_targetSummary);
}

BOOL CDoc0Def::OnCommand(WPARAM wp, LPARAM lp) {
  const int id = LOWORD(wp), code = HIWORD(wp);
  if (id == IDOK || id == IDCANCEL) return TRUE;
  if (code == BN_CLICKED && (id == 1241 || id == 1242)) {
    // The argument is true for the reader's button 1241 and false for the recorders' button 1242.
    if (m_owner->m_pane) m_owner->m_pane->RequestTray(id == 1241);
    return TRUE;
  }
  if (id == 1001 && code == CLBN_CHKCHANGE) {
    // Checks that cannot go together go at once, and Ctrl held while
    // ticking adds the recorders of the same model.
    m_owner->EvaluateSelection();
    return TRUE;
  }
  if (id == 1003 && code == CBN_SELCHANGE) return TRUE;  // taken over at the next update
  return CPropertyPage::OnCommand(wp, lp);
}

// ---------------------------------------------------------------------------
// Option page

void CDoc0Adv::FillCombos(BOOL dvd) {
  // Entries are added in speed index order, so the selected row can be handed to IndexToSpeed as
  // it is. The CD and DVD lists differ, which is why the kind shown is remembered in m_shownDVD.
  if (auto* combo = static_cast<CComboBox*>(GetDlgItem(1106))) {
    combo->ResetContent();
    for (int i = 0; i < SpeedListCount(FALSE, dvd); ++i) {
      const int s = IndexToSpeed(i, FALSE, dvd);
      CString t;
      // A negative speed has no number to print and gets a text from the resources.
      if (s < 0) t = Text(397);
      else t.Format("%dx", s);
      combo->AddString(t);
    }
  }
  ResetCombo(this, 1108);
  if (!dvd) FillSpeedModeCombo(this, 1108);
  m_shownDVD = dvd;
}

BOOL CDoc0Adv::OnInitDialog() {
  CPropertyPage::OnInitDialog();
  FillCombos(m_sourceDVD);
  // Set before SetValues, which shows nothing while it is FALSE.
  m_created = TRUE;
  SetValues(m_sourceDVD, m_targetDVD, m_value, m_mask, IndexToSpeed(m_readIndex, FALSE, m_sourceDVD), m_folder);
  return TRUE;
}

void CDoc0Adv::SetValues(BOOL sourceDVD, BOOL targetDVD, DWORD value, DWORD mask, int readSpeed,
                         const CString& folder) {
  // The row depends on the source's kind, since it indexes the CD or the DVD list. A negative
  // speed is looked up as 0xFFFF.
  m_readIndex = SpeedToIndex(readSpeed < 0 ? 0xFFFFu : static_cast<UINT>(readSpeed), FALSE, sourceDVD);
  m_modeIndex = SpeedModeFromFlags(value & 0x300);
  m_value = value;
  m_mask = mask;
  m_folder = folder;
  m_sourceDVD = sourceDVD;
  m_targetDVD = targetDVD;
  if (m_created) Show();
}

void CDoc0Adv::Show() {
  // 1. The source's kind: the DVD read list and no modes, or the CD ones.
  if (m_sourceDVD != m_shownDVD) FillCombos(m_sourceDVD);
  // Only these copies lose the CD bits; m_value and m_mask keep them. For a DVD source a value of
  // 0x2312 shrinks to 0x2000. The mode bits 0x300 go as well, which disables the mode list further
  // down.
  DWORD value = m_value, mask = m_mask;
  if (m_sourceDVD) {
    value &= ~kCdOnly;
    mask &= ~kCdOnly;
  }
  auto show = [&](int id, DWORD bit) {
    Check(this, id, (value & bit) != 0);
    EnableItem(this, id, (mask & bit) != 0);
  };
  // 2-3. The whole disc forces four boxes on; overburn and cutting exclude
  // each other.
  ShowSharedCopyOptions(this, value, mask);
  // 4. Index positions and track at once exclude each other.
  show(1037, 0x4);
  show(1137, 0x8000);
  // If both bits are set, 0x4 wins: 1137 is unchecked and disabled, and 1037 stays as shown.
  if (value & 0x4) {
    Check(this, 1137, FALSE);
    EnableItem(this, 1137, FALSE);
  } else if (value & 0x8000) {
    Check(this, 1037, FALSE);
    EnableItem(this, 1037, FALSE);
  }
  // 5. The mode, the folder and the read speed.
  SendDlgItemMessage(1108, CB_SETCURSEL, m_sourceDVD ? static_cast<WPARAM>(-1) : static_cast<WPARAM>(m_modeIndex));
  EnableItem(this, 1108, (mask & 0x300) != 0);
  SetDlgItemText(1243, m_folder);
  SendDlgItemMessage(1106, CB_SETCURSEL, static_cast<WPARAM>(m_readIndex));
}

// Before the window exists the values last given come back unchanged; afterwards the controls
// decide.
BOOL CDoc0Adv::GetValues(DWORD& value, int& readSpeed, CString& folder) {
  if (!m_created) {
    value = m_value;
    readSpeed = IndexToSpeed(m_readIndex, FALSE, m_sourceDVD);
    folder = m_folder;
    return TRUE;
  }
  value = 0;
  auto take = [&](int id, DWORD bit) {
    if (Checked(this, id)) value |= bit;
  };
  // For a DVD source these boxes are not read and the mode bits stay 0, which StoreCopyPages turns
  // into 0x100.
  if (!m_sourceDVD) {
    take(1030, 0x1);
    take(1033, 0x2);
    take(1217, 0x10);
    take(1038, 0x1000);
    take(1037, 0x4);
    take(1031, 0x8);
    take(1137, 0x8000);
    value |= SpeedModeToFlags(static_cast<int>(SendDlgItemMessage(1108, CB_GETCURSEL)));
  }
  take(1035, 0x40);
  take(1163, 0x2000);
  take(1162, 0x4000);
  take(1164, 0x20000);
  m_readIndex = static_cast<int>(SendDlgItemMessage(1106, CB_GETCURSEL));
  readSpeed = IndexToSpeed(m_readIndex, FALSE, m_sourceDVD);
  GetDlgItemText(1243, folder);
  return TRUE;
}

// Switching on is not unconditional: a box comes back only if its bit is in m_mask. Before the
// window exists the call has no effect and is not remembered.
void CDoc0Adv::EnableControls(BOOL enable) {
  if (!m_created) return;
  const struct {
    int id;
    DWORD bit;
  } boxes[] = {{1030, 0x1}, {1033, 0x2},  {1217, 0x10},   {1038, 0x1000}, {1037, 0x4},
               {1031, 0x8}, {1035, 0x40}, {1163, 0x2000}, {1162, 0x4000}, {1137, 0x8000}};
  for (const auto& b : boxes) EnableItem(this, b.id, enable && (m_mask & b.bit) != 0);
  if (enable) {
    // A box whose partner is checked stays off.
    if (Checked(this, 1163)) EnableItem(this, 1162, FALSE);
    if (Checked(this, 1162)) EnableItem(this, 1163, FALSE);
    if (Checked(this, 1037)) EnableItem(this, 1137, FALSE);
    if (Checked(this, 1137)) EnableItem(this, 1037, FALSE);
  }
  // Kept out of the table because it needs three mask bits together: 0x16 is enough, 0x14 is not.
  EnableItem(this, 1164, enable && (m_mask & 0x2) && (m_mask & 0x4) && (m_mask & 0x10));
  for (int id : {1106, 1108, 1243, 1002}) EnableItem(this, id, enable);
}

void CDoc0Adv::BrowseFolder() {
  // Takes over what was typed in the edit, so the dialog is given the folder now on screen rather
  // than the last one set.
  GetDlgItemText(1243, m_folder);
  CFolderDialog dlg(m_folder, 0);
  dlg.m_ofn.lpstrTitle = qelui::RcString(335);
  if (dlg.DoModal() != IDOK) return;
  SetDlgItemText(1243, m_folder);
}

BOOL CDoc0Adv::OnCommand(WPARAM wp, LPARAM lp) {
  const int id = LOWORD(wp), code = HIWORD(wp);
  if (id == IDOK || id == IDCANCEL) return TRUE;
  // The shared handler sees each click first; only clicks it does not claim reach the switch.
  if (code == BN_CLICKED && CopyOptionClick(this, id, m_mask, m_value)) return TRUE;
  if (code == BN_CLICKED) {
    switch (id) {
      // Unchecking one of the two boxes frees its partner only if the mask permits the partner, so
      // a click cannot enable an option the drives lack.
      case 1037: EnableItem(this, 1137, (m_mask & 0x8000) && !Checked(this, 1037)); return TRUE;
      case 1137: EnableItem(this, 1037, (m_mask & 0x4) && !Checked(this, 1137)); return TRUE;
      case 1002: BrowseFolder(); return TRUE;
      default: break;
    }
  }
  return CPropertyPage::OnCommand(wp, lp);
}

// ---------------------------------------------------------------------------
// Values of the pages

BOOL ReadCopyPages(CWritePane& pane, CDoc0Adv& adv, CDoc0Autoloader& autoloader, SCopyPageValues& v) {
  // A FALSE from either read leaves `v` partly filled, so the caller must not store it. The label
  // slots match the order of the document's m_label.
  if (!ReadWritePane(pane, v.pane)) return FALSE;
  if (!adv.GetValues(v.value, v.readSpeed, v.folder)) return FALSE;
  SAutoloaderExchange record;
  record.mode = 0;
  record.label1 = &v.label[0];
  record.label2 = &v.label[1];
  record.label3 = &v.label[2];
  record.label4 = &v.label[3];
  record.label5 = &v.label[4];
  record.rejectLimit = &v.rejectLimit;
  record.changerFlag1 = &v.cycleOnly;
  record.changerFlag2 = &v.skipCleanup;
  record.labelFlag = &v.printFirst;
  autoloader.ExchangeSettings(record);
  return TRUE;
}

// Compares everything before writing anything, so an update without changes leaves the document
// unmodified and returns FALSE.
BOOL StoreCopyPages(CMivoDoc* doc, const SCopyPageValues& v, DWORD& readWord, DWORD& writeWord) {
  const DWORD mode = v.value & 0x300;
  // Same rule as in DiscCopyOptionMask. Without it, a page that returned no mode would always
  // differ from a stored 0x100.
  const DWORD storedMode = mode == 0x200 || mode == 0x300 ? mode : 0x100;
  bool differs = storedMode != doc->m_readMode || v.folder != doc->m_tempFolder ||
                 WordWithReadSpeed(readWord, v.readSpeed) != readWord || v.rejectLimit != doc->m_rejectLimit ||
                 v.cycleOnly != doc->m_cycleOnly || v.skipCleanup != doc->m_skipCleanup ||
                 v.printFirst != doc->m_printFirst;
  for (size_t i = 0; i < 5; ++i) differs = differs || v.label[i] != doc->m_label[i];
  for (DWORD b : kStoredBits)
    if (BOOL* f = CopyOptionFlag(doc, b); f && ((*f != 0) != ((v.value & b) != 0))) differs = true;
  // The read and the write half may share one word (reader to writer).
  differs = differs || WritePaneDiffers(doc, v.pane, writeWord);
  if (!differs) return FALSE;
  // Bits for which CopyOptionFlag returns null are passed over here, as in the comparison above.
  for (DWORD b : kStoredBits)
    if (BOOL* f = CopyOptionFlag(doc, b)) *f = (v.value & b) != 0;
  doc->m_readMode = storedMode;
  doc->m_tempFolder = v.folder;
  for (size_t i = 0; i < 5; ++i) doc->m_label[i] = v.label[i];
  doc->m_rejectLimit = v.rejectLimit;
  doc->m_cycleOnly = v.cycleOnly;
  doc->m_skipCleanup = v.skipCleanup;
  doc->m_printFirst = v.printFirst;
  // Written before the write pane is stored: both references may name the same word, and the pane
  // then works on one that already holds the new read speed.
  readWord = WordWithReadSpeed(readWord, v.readSpeed);
  StoreWritePane(doc, v.pane, writeWord);
  doc->SetModifiedFlag(TRUE);
  // Set for any difference, even if only a label text or a flag changed.
  doc->m_sourceChanged = TRUE;
  doc->m_targetChanged = TRUE;
  return TRUE;
}

// ---------------------------------------------------------------------------
// Sheet

CDoc0Sheet::CDoc0Sheet(CWnd* parent, CStatPane* pane, CWritePane* writePane)
    : CCopySheet(parent, pane, writePane), m_def(this), m_adv(this), m_auto(this) {
  AddPage(&m_def);
  AddPage(&m_adv);
  AddPage(&m_auto);
}

BOOL CDoc0Sheet::Init(CJobDevices* devices, CMivoDoc* doc) {
  // Both pointers must be set before EvaluateSelection, which returns at once without them.
  m_devices = devices;
  m_doc = doc;
  FillReaderList(devices, doc, m_def.m_readers, m_source);
  // The fallback recorder is not the reader's own drive.
  const int sel = m_def.m_readers.GetCurSel();
  // The list's item data holds the device index, which need not equal the row; -1 stands for no
  // reader.
  doc->m_readerIndex = sel >= 0 ? static_cast<int>(m_def.m_readers.GetItemData(sel)) : -1;
  FillWriterList(devices, doc, m_def.m_writers, m_source);
  EvaluateSelection();
  return TRUE;
}

// Recomputes everything that follows from the drive lists. A reader that DeviceGet cannot deliver
// counts as none, and then, as with no accepted recorder, value and mask stay 0 and the write pane
// is fed as empty.
void CDoc0Sheet::EvaluateSelection() {
  CMivoDoc* doc = m_doc;
  if (!doc || !m_devices) return;
  ResetWritePaneWords(doc);
  const int sel = m_def.m_readers.GetCurSel();
  doc->m_readerIndex = sel >= 0 ? static_cast<int>(m_def.m_readers.GetItemData(sel)) : -1;
  // GetAsyncKeyState returns a signed short whose top bit means the key is down, hence the test
  // for a negative value.
  const bool ctrl = GetAsyncKeyState(VK_CONTROL) < 0;
  m_choice = EvaluateWriterList(m_devices, m_def.m_writers, doc->m_readerIndex, ctrl, doc->m_log);
  doc->m_writerIndexes = m_choice.writers;
  CCdxDeviceInfo reader;
  const bool haveReader = doc->m_readerIndex >= 0 &&
                          m_devices->DeviceGet(static_cast<DWORD>(doc->m_readerIndex), reader, FALSE, doc->m_log);
  DWORD value = 0, mask = 0;
  // Reset first, so facts about earlier recorders do not linger when no usable pair is left.
  m_facts = SWriterFacts();
  if (haveReader && m_choice.accepted > 0) {
    SetCopyRanges(m_devices, doc, reader, m_choice);
    m_facts = WriterFactsOf(m_devices, m_choice, doc->m_log);
    // Uses the recorders' combined flags, giving one mask for the whole selection.
    mask = DiscCopyOptionMask(reader.m_FlagsRead, m_choice.combined.m_FlagsWrite, doc, true, value);
    if (m_writePane) FeedWritePane(*m_writePane, doc, m_choice.combined, m_facts.labelPrinter, kWritePaneDiscCopy);
  } else if (m_writePane) {
    FeedWritePaneEmpty(*m_writePane, doc, kWritePaneDiscCopy);
  }
  const DWORD readWord = doc->m_sourceIsDVD ? doc->m_dvdSpeed : doc->m_cdSpeed;
  // This and the exchange below refill both pages from the document, so edits not yet stored give
  // way to the document's values.
  m_adv.SetValues(doc->m_sourceIsDVD, doc->m_targetIsDVD, value, mask, ReadSpeedOfWord(readWord), doc->m_tempFolder);
  m_auto.ExchangeSettings(AutoloaderExchangeOf(doc, 1, m_facts.labelPrinter, m_facts.changer, m_facts.network));
  EnableAutoloaderTab(m_facts.changer || m_facts.network);
  if (m_facts.changer && !m_facts.labelPrinter && m_auto.m_hWnd) {
    // A changer without a printer prints no labels: the next update stores
    // the emptied texts.
    for (int id : {1161, 1153, 1151, 1155, 1152}) m_auto.SetDlgItemText(id, "");
    Check(&m_auto, 1160, FALSE);
  }
}

// The order matters: drive changes are taken over first, the pages are stored next, and the media
// are checked last. The result tells whether that check found the job ready.
BOOL CDoc0Sheet::Apply() {
  CMivoDoc* doc = m_doc;
  if (!doc) return FALSE;
  CString source;
  std::vector<CString> targets;
  m_def.CollectNames(m_devices, source, targets, doc->m_log);
  if (doc->ImagePathsChanged(source, targets)) {
    EvaluateSelection();
    // Names are collected again because the evaluation may have changed which recorders are
    // checked; the first set served only for the comparison.
    m_def.CollectNames(m_devices, doc->m_sourceName, doc->m_targetNames, doc->m_log);
    doc->m_sourceChanged = TRUE;
    doc->m_targetChanged = TRUE;
  }
  SCopyPageValues v;
  if (doc->m_readerIndex >= 0 && !doc->m_writerIndexes.empty() && m_writePane &&
      ReadCopyPages(*m_writePane, m_adv, m_auto, v)) {
    // References into the document, chosen by disc kind. If source and target are both CD or both
    // DVD, they name the same word.
    DWORD& readWord = doc->m_sourceIsDVD ? doc->m_dvdSpeed : doc->m_cdSpeed;
    DWORD& writeWord = doc->m_targetIsDVD ? doc->m_dvdSpeed : doc->m_cdSpeed;
    StoreCopyPages(doc, v, readWord, writeWord);
  }
  // Remembers the disc facts before CheckMedia, which is given the document, so that a change can
  // be noticed below.
  const BOOL srcDVD = doc->m_sourceIsDVD, tgtDVD = doc->m_targetIsDVD, tgtRW = doc->m_targetRewritable;
  const DWORD tgtBits = doc->m_targetSpeedBits;
  BOOL sourceSet = FALSE, targetSet = FALSE;
  CString sourceText, targetText;
  const BOOL ready = CBaseView::CheckMedia(m_devices ? m_devices->Manager() : nullptr, doc, sourceSet, sourceText,
                                           targetSet, targetText);
  // A side for which the check set no text passes null and keeps its earlier summary.
  m_def.SetSummary(sourceSet ? &sourceText : nullptr, targetSet ? &targetText : nullptr, m_choice.accepted);
  EnableItem(&m_def, 1241, doc->m_readerIndex >= 0);
  EnableItem(&m_def, 1242, !doc->m_writerIndexes.empty());
  // The speed lists and permitted options depend on these facts, so a change means the pages must
  // be worked out again.
  if (srcDVD != doc->m_sourceIsDVD || tgtDVD != doc->m_targetIsDVD || tgtRW != doc->m_targetRewritable ||
      tgtBits != doc->m_targetSpeedBits)
    EvaluateSelection();
  return ready;
}

// The option and autoloader pages weigh the flag against their own masks and device facts, while
// the four controls of the main page simply follow it.
void CDoc0Sheet::EnablePages(BOOL enable) {
  m_auto.EnableControls(enable);
  m_adv.EnableControls(enable);
  for (int id : {1003, 1001, 1241, 1242}) EnableItem(&m_def, id, enable);
}

// ---------------------------------------------------------------------------
// View

IMPLEMENT_DYNCREATE(CDoc0View, CScrollView)

CDoc0View::CDoc0View() : m_sheet(this, &m_statPane, &m_writePane) { m_sheet.m_view = this; }
