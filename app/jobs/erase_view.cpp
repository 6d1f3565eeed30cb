/*
 * Drives two project forms, one for erasing and one for autoloader cycles, and the scroll views
 * that host them above a status pane. The shared base form lists the devices that its derived form
 * accepts and turns the checked rows into the document's writer indexes, slot range and transfer
 * size. Init fills the list and must follow window creation; EvaluateSelection then keeps the
 * checks compatible and calls ShowChoice, which copies document settings into the controls. Apply
 * goes the other way, writing changed control values to the document and returning whether the job
 * is ready.
 */
#include "jobs/erase_view.h"

#include <algorithm>
#include <cctype>

#include "core/log.h"
#include "devices/device_info.h"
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

using jobviews::ChildRect;
using jobviews::StretchStatusPane;
using jobviews::WidenWindow;

// A device whose Changer() is all ones stands alone; other values are the changer's index, used
// with DeviceGet(..., TRUE, ...).
constexpr DWORD kNoChanger = 0xFFFFFFFFu;
constexpr int kList = 1001, kSummary = 1021, kCount = 1023, kSpin = 1024, kFrame = 1233, kTray = 1242;
// Highest count the form accepts, 32767; ReadCount turns anything larger into 0, which means no
// limit.
constexpr DWORD kUntilStoppedMax = 0x7FFF;

// Overrides the application's device list for the views while it is not null; the pointer is only
// borrowed here.
CJobDevices* g_viewDevices = nullptr;

// Gives the control's rectangle in the dialog's client coordinates, ready for MoveWindow. On
// false, r is left untouched.
bool ItemRect(CWnd* dlg, int id, RECT* r) {
  CWnd* w = dlg->GetDlgItem(id);
  if (!w || !w->m_hWnd) return false;
  w->GetWindowRect(r);
  dlg->ScreenToClient(r);
  return true;
}

// Two standalone drives also count as equal here, because both hold kNoChanger; that is what lets
// several of them be checked together.
bool SameChanger(const CCdxDeviceInfo& a, const CCdxDeviceInfo& b) { return a.Changer() == b.Changer(); }

}  // namespace

CJobDevices* ViewDevices() {
  if (g_viewDevices) return g_viewDevices;
  return ApplicationJobEnvironment().devices;
}

void SetViewDevices(CJobDevices* devices) { g_viewDevices = devices; }

// ---------------------------------------------------------------------------
// The shared form

CWriterFormDlg::CWriterFormDlg(UINT templateId, CBaseView* view) : CDialog(templateId), m_view(view) {
  m_source = Text(311);
  // ReadCount and OnCommand compare the edit text with this exact string, so the same member must
  // be used to display it.
  m_untilStopped = Text(322);
}

BOOL CWriterFormDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  if (!m_list.m_hWnd) m_list.SubclassDlgItem(kList, this);
  if (!m_spin.m_hWnd) m_spin.SubclassDlgItem(kSpin, this);
  m_spin.SetRange32(0, static_cast<int>(kUntilStoppedMax));
  m_tray.Attach(this, kTray, 318, 300);
  // Shows the no-limit text until Init supplies a document; m_initialised is still false, so the
  // resulting EN_CHANGE stores nothing.
  SetCount(0, TRUE);
  return TRUE;
}

// Counts units, not checked rows: one changer row with Cluster() 2 contributes three.
int CWriterFormDlg::WriterCount() const { return static_cast<int>(m_doc ? m_doc->m_writerIndexes.size() : 0); }

// Does nothing before Init has set the document, or when the document has no log.
void CWriterFormDlg::Log(DWORD type, DWORD id) {
  if (m_doc && m_doc->m_log) m_doc->m_log->Event(m_source, type, 3, id, 0xFFFFFFFFu);
}

// Rebuilds the list from the devices and restores the document's selection. A null devices pointer
// gives an empty list, but doc must not be null.
BOOL CWriterFormDlg::Init(CJobDevices* devices, CMivoDoc* doc) {
  m_devices = devices;
  m_doc = doc;
  m_list.ResetContent();
  const DWORD total = devices ? devices->DeviceTot(FALSE, doc->m_log) : 0;
  for (DWORD i = 0; i < total; ++i) {
    CCdxDeviceInfo info;
    if (!devices->DeviceGet(i, info, FALSE, doc->m_log)) continue;
    if (Lists(i, info)) {
      CString name;
      if (info.Changer() != kNoChanger) devices->ChangerDescription(info, name, doc->m_log);
      else info.Name(name, TRUE, TRUE);
      const int row = m_list.AddString(name);
      // Rows can be fewer than devices and in another order, so each row carries its device index;
      // every later lookup goes through this item data, never the row number.
      m_list.SetItemData(row, i);
    }
    // A changer is listed once, under its first unit.
    if (info.Changer() != kNoChanger) i += info.Cluster();
  }
  const int n = m_list.GetCount();
  if (n == 0) Log(1, 237);
  // The document's writers, found again by name.
  int found = 0, checked = 0;
  CCdxDeviceInfo reference;
  for (const CString& name : doc->m_targetNames) {
    const int row = m_list.FindStringExact(-1, name);
    if (row < 0) continue;
    CCdxDeviceInfo info;
    devices->DeviceGet(static_cast<DWORD>(m_list.GetItemData(row)), info, FALSE, doc->m_log);
    // The first name found sets the reference. A later writer that does not match it still counts
    // as found but stays unchecked, so event 239 reports missing names only.
    if (found++ == 0) reference = info;
    if (info.AffinityWriter(reference)) {
      m_list.SetCheck(row, 1);
      ++checked;
    }
  }
  if (found != static_cast<int>(doc->m_targetNames.size())) Log(1, 239);
  // With none of the stored writers present, the first unlocked device is checked, or row 0 when
  // all are locked.
  if (found == 0 && n > 0) {
    int pick = 0;
    for (int row = 0; row < n; ++row) {
      if (devices->DeviceIsLocked(static_cast<DWORD>(m_list.GetItemData(row)), doc->m_log) == 0) {
        pick = row;
        break;
      }
    }
    m_list.SetCheck(pick, 1);
  }
  // Set before the evaluation but after the list is filled; from here on, typing in the count box
  // reaches the document.
  m_initialised = true;
  EvaluateSelection();
  return TRUE;
}

// Makes the checks consistent and derives the document's writer data from them. The first pass
// accepts rows from the top and unchecks misfits; the second greys out rows that could not be
// added. It rebuilds m_writerIndexes from scratch, so it can be run again at will.
void CWriterFormDlg::EvaluateSelection() {
  if (!m_doc) return;
  CMivoDoc* doc = m_doc;
  doc->m_writerIndexes.clear();
  const int n = m_list.GetCount();
  CCdxDeviceInfo reference;
  bool any = false, changer = false;
  for (int row = 0; row < n; ++row) {
    if (!m_list.GetCheck(row)) continue;
    const DWORD index = static_cast<DWORD>(m_list.GetItemData(row));
    CCdxDeviceInfo info;
    m_devices->DeviceGet(index, info, FALSE, doc->m_log);
    if (any) {
      // A changer must be the sole selection: once one is accepted, every later checked row is
      // cleared. Standalone drives may be combined if they match the reference.
      if (changer || !info.AffinityWriter(reference) || !SameChanger(info, reference)) {
        m_list.SetCheck(row, 0);
        continue;
      }
      // The reference absorbs each accepted writer, so the limits read from it below reflect the
      // whole group rather than the first drive.
      reference.Minimum(info);
    } else {
      reference = info;
      any = true;
    }
    doc->m_writerIndexes.push_back(index);
    if (info.Changer() != kNoChanger) {
      changer = true;
      // Adds the changer's remaining units, which have no rows of their own: index 4 with
      // Cluster() 2 yields 4, 5 and 6.
      for (DWORD u = 1; u <= info.Cluster(); ++u) doc->m_writerIndexes.push_back(index + u);
    }
  }
  for (int row = 0; row < n; ++row) {
    // With nothing checked, every row stays enabled so that a first choice is possible. Checked
    // rows also stay enabled, so they can be unchecked.
    BOOL on = TRUE;
    if (any && !m_list.GetCheck(row)) {
      CCdxDeviceInfo info;
      m_devices->DeviceGet(static_cast<DWORD>(m_list.GetItemData(row)), info, FALSE, doc->m_log);
      on = !changer && SameChanger(info, reference) && info.AffinityWriter(reference);
    }
    m_list.Enable(row, on);
  }
  if (any) {
    doc->m_blocksPerTransfer = reference.m_BlocksMax;
    if (reference.Changer() == kNoChanger) {
      // A standalone drive gets a main range of one at position 0 and an empty reject range.
      doc->m_writerRange.MainSet(1, 0);
      doc->m_writerRange.RejectSet(0, 0xFFFFFFFFu);
    } else {
      CCdxDeviceInfo robot;
      m_devices->DeviceGet(reference.Changer(), robot, TRUE, doc->m_log);
      // The reject slots are the last ones: with m_MediumMax 50 and m_Reject 5, the main range is
      // 45 from 0 and the reject range is 5 from 45.
      const DWORD s = robot.m_MediumMax - robot.m_Reject;
      doc->m_writerRange.MainSet(s, 0);
      doc->m_writerRange.RejectSet(robot.m_Reject, s);
    }
  }
  // Comes last because the derived forms fill their controls from the document and enable them
  // according to whether a writer remains.
  ShowChoice(any);
  EnableItem(this, kTray, any);
}

DWORD CWriterFormDlg::ReadCount() const {
  CString text;
  GetDlgItemText(kCount, text);
  const std::string s = static_cast<LPCTSTR>(text);
  // The nine-character limit keeps std::stoul within range. Empty text, "12a" and "40000" all read
  // as 0, the same as the no-limit text.
  if (s == static_cast<LPCTSTR>(m_untilStopped) || s.empty() || s.size() > 9) return 0;
  if (!std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c) != 0; })) return 0;
  const unsigned long n = std::stoul(s);
  return n > kUntilStoppedMax ? 0 : static_cast<DWORD>(n);
}

void CWriterFormDlg::SetCount(DWORD n, BOOL moveSpin) {
  // Setting the edit text sends EN_CHANGE before the call returns; the flag stops OnCommand from
  // treating it as typing and calling back into here.
  m_setting = true;
  if (n != 0) {
    m_countText.Format("%lu", static_cast<unsigned long>(n));
    SetDlgItemText(kCount, m_countText);
  } else {
    SetDlgItemText(kCount, m_untilStopped);
  }
  if (moveSpin) m_spin.SetPos32(static_cast<int>(n & 0xFFFF));
  CString shown;
  GetDlgItemText(kCount, shown);
  // Puts the caret at the end, since replacing the text would otherwise disturb typing.
  SendDlgItemMessage(kCount, EM_SETSEL, static_cast<WPARAM>(shown.GetLength()), shown.GetLength());
  m_setting = false;
}

// Returns true if the checked names differ from the stored ones, order included. An unchanged
// selection skips the evaluation, so the controls are not refilled.
bool CWriterFormDlg::StoreNames() {
  std::vector<CString> names;
  for (int row = 0; row < m_list.GetCount(); ++row) {
    if (!m_list.GetCheck(row)) continue;
    CString t;
    m_list.GetText(row, t);
    names.push_back(t);
  }
  if (names == m_doc->m_targetNames) return false;
  EvaluateSelection();
  // The evaluation may have cleared checks that cannot go together.
  names.clear();
  for (int row = 0; row < m_list.GetCount(); ++row) {
    if (!m_list.GetCheck(row)) continue;
    CString t;
    m_list.GetText(row, t);
    names.push_back(t);
  }
  // The names are those that survived the evaluation; storing the first list would make the next
  // call see another change.
  m_doc->m_targetNames = names;
  m_doc->m_modifiedRequest = TRUE;
  m_doc->m_targetChanged = TRUE;
  return true;
}

BOOL CWriterFormDlg::OnCommand(WPARAM wp, LPARAM lp) {
  const int id = LOWORD(wp), code = HIWORD(wp);
  // Enter and Escape stay in the form.
  if (id == IDOK || id == IDCANCEL) return TRUE;
  if (id == kCount && code == EN_CHANGE) {
    if (m_initialised && !m_setting) {
      CString text;
      GetDlgItemText(kCount, text);
      // Unusable input, an emptied box and a typed 0 all turn into the no-limit text at once. The
      // spin position is left alone.
      if (ReadCount() == 0 && text != m_untilStopped) SetCount(0, FALSE);
      StoreCount();
    }
    return TRUE;
  }
  if (id == kTray && code == BN_CLICKED) {
    if (m_view) m_view->StatPane().RequestTray(FALSE);
    return TRUE;
  }
  return CDialog::OnCommand(wp, lp);
}

// The count the user typed is the project's at once (0: "No limit"), not
// only at the next refresh: a save or a start right after the typing takes
// what the box shows.
void CWriterFormDlg::StoreCount() {
  // Without a writer the box shows a placeholder 0, which must not replace the stored count.
  if (!m_doc || m_doc->m_writerIndexes.empty()) return;
  const DWORD count = ReadCount();
  if (count == m_doc->m_copies) return;
  m_doc->m_copies = count;
  m_doc->SetModifiedFlag(TRUE);
  m_doc->m_modifiedRequest = TRUE;
  // The status pane says what a run will make at once too.
  if (m_view) m_view->StatPane().ShowCopiesToMake(count);
}

BOOL CWriterFormDlg::OnNotify(WPARAM wp, LPARAM lp, LRESULT* result) {
  auto* hdr = reinterpret_cast<NMHDR*>(lp);
  if (hdr && static_cast<int>(hdr->idFrom) == kSpin && static_cast<int>(hdr->code) == UDN_DELTAPOS) {
    // The count moves by the spin's step from what the edit shows.
    const int step = reinterpret_cast<NMUPDOWN*>(lp)->iDelta;
    // From the no-limit text, a step of +1 gives 1; from 1, a step of -1 gives 0 and brings the
    // text back. The clamp holds the result at either end.
    const int next = std::clamp(static_cast<int>(ReadCount()) + step, 0, static_cast<int>(kUntilStoppedMax));
    SetCount(static_cast<DWORD>(next), FALSE);
    m_spin.SetPos32(static_cast<int>(ReadCount()));
    // Needed explicitly because SetCount suppressed the EN_CHANGE path that normally stores the
    // count.
    StoreCount();
    *result = 1;  // the position is set here
    return TRUE;
  }
  return CDialog::OnNotify(wp, lp, result);
}

// ---------------------------------------------------------------------------
// Erase

int CDoc5Dlg::RadioOfEraseWord(DWORD word) { return word == 1 ? 0 : word == 0 ? 1 : 2; }
// Reverses RadioOfEraseWord for words 0, 1 and 2: the first two radios are swapped against their
// words. Any other word shows as radio 2 and comes back as 2.
DWORD CDoc5Dlg::EraseWordOfRadio(int radio) { return radio == 0 ? 1 : radio == 1 ? 0 : 2; }

BOOL CDoc5Dlg::Lists(DWORD, const CCdxDeviceInfo& info) {
  return info.Rewritable(0) && !info.Virtual() && !info.Network();
}

void CDoc5Dlg::ShowChoice(bool writers) {
  if (writers) {
    SetCount(m_doc->m_copies, TRUE);
    m_radio = RadioOfEraseWord(m_doc->m_eraseWord);
    CheckRadioButton(1236, 1239, m_radio == 0 ? 1236 : m_radio == 1 ? 1238 : 1239);
  } else {
    SetCount(0, TRUE);
    // Marks that no radio is chosen, so Apply keeps the document's erase word; id 0 below matches
    // no button and clears the group.
    m_radio = -1;
    CheckRadioButton(1236, 1239, 0);
  }
  EnableOwn(writers);
}

void CDoc5Dlg::EnableOwn(BOOL enable) {
  for (int id : {kCount, kSpin, 1236, 1238, 1239}) EnableItem(this, id, enable);
}

BOOL CDoc5Dlg::Apply() {
  if (!m_doc) return FALSE;
  // Must come first, because it may rebuild the writer indexes tested next.
  StoreNames();
  const bool writers = !m_doc->m_writerIndexes.empty();
  if (writers) {
    const DWORD count = ReadCount();
    const int checked = GetCheckedRadioButton(1236, 1239);
    // If no button is checked, the previous m_radio stands.
    m_radio = checked == 1236 ? 0 : checked == 1238 ? 1 : checked == 1239 ? 2 : m_radio;
    const DWORD word = m_radio < 0 ? m_doc->m_eraseWord : EraseWordOfRadio(m_radio);
    if (word != m_doc->m_eraseWord || count != m_doc->m_copies) {
      m_doc->m_eraseWord = word;
      m_doc->m_copies = count;
      m_doc->SetModifiedFlag(TRUE);
      m_doc->m_modifiedRequest = TRUE;
    }
  }
  BOOL sourceSet = FALSE, targetSet = FALSE;
  CString sourceText, targetText;
  const BOOL ready = CBaseView::CheckMedia(m_devices ? m_devices->Manager() : nullptr, m_doc, sourceSet, sourceText,
                                           targetSet, targetText);
  // The check describes the medium only when it read it again; until then
  // the last description stands.
  if (targetSet) m_targetText = targetText;
  CString summary;
  if (writers)
    summary.Format(qelui::RcString(360).c_str(), static_cast<unsigned>(WriterCount()),
                   static_cast<LPCTSTR>(m_targetText));
  else summary = m_targetText;
  // The control is written only when the text differs, so repeated calls do not repaint it.
  if (summary != m_summary) {
    m_summary = summary;
    SetDlgItemText(kSummary, m_summary);
  }
  EnableItem(this, kTray, writers);
  return ready;
}

// Unlike EnableOwn, this also covers the device list and the tray button.
void CDoc5Dlg::EnableControls(BOOL enable) {
  for (int id : {kList, kCount, kSpin, 1236, 1238, 1239, kTray}) EnableItem(this, id, enable);
}

// ---------------------------------------------------------------------------
// Autoloader cycle

COptions* CDoc9Dlg::Options() const {
  if (m_options) return m_options;
  CMivoApp* app = MivoApp();
  return app ? app->GetOptions() : nullptr;
}

BOOL CDoc9Dlg::OnInitDialog() {
  CWriterFormDlg::OnInitDialog();
  COptions* o = Options();
  // Without options the simplified layout is used.
  m_simplify = o ? (o->GetSimplifyLabel() != 0) : TRUE;
  m_browseProgram.Attach(this, 7545, 6756, 587);
  m_browseCommand.Attach(this, 7546, 6756, 587);
  if (m_simplify) {
    RECT button{}, param{}, program{}, command{};
    // All four rectangles are measured before anything moves; if one control is missing, the
    // positions stay as they are.
    const bool have = ItemRect(this, 7545, &button) && ItemRect(this, 1154, &param) && ItemRect(this, 1153, &program) &&
                      ItemRect(this, 1151, &command);
    for (int id : {7545, 1154})
      if (CWnd* w = GetDlgItem(id)) w->ShowWindow(SW_HIDE);
    SetDlgItemText(7548, Text(597));
    if (have) {
      // The label text takes the browse button's room, the command file
      // the room of the parameters.
      GetDlgItem(1153)->MoveWindow(program.left, program.top, button.right - program.left,
                                   program.bottom - program.top);
      GetDlgItem(1151)->MoveWindow(param.left, command.top, command.right - param.left, command.bottom - command.top);
    }
  }
  return TRUE;
}

// Accepts only units in a changer whose own record can be read and has flag 0x2000 set.
BOOL CDoc9Dlg::Lists(DWORD, const CCdxDeviceInfo& info) {
  if (info.Changer() == kNoChanger) return FALSE;
  CCdxDeviceInfo robot;
  if (!m_devices->DeviceGet(info.Changer(), robot, TRUE, m_doc->m_log)) return FALSE;
  return (robot.m_FlagsRobot & 0x2000u) != 0;
}

void CDoc9Dlg::ShowChoice(bool writers) {
  if (writers) {
    SetCount(m_doc->m_copies, TRUE);
    CheckDlgButton(1159, m_doc->m_skipCleanup ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(1158, m_doc->m_cycleOnly ? BST_CHECKED : BST_UNCHECKED);
    // SetCount clears m_setting on leaving, so it is raised again here for the text fields. Edit
    // 1153 holds label 0, 1154 label 1 and 1151 label 2; Apply uses the same mapping.
    m_setting = true;
    SetDlgItemText(1153, m_doc->m_label[0]);
    SendDlgItemMessage(1153, EM_SETSEL, m_doc->m_label[0].GetLength(), m_doc->m_label[0].GetLength());
    SetDlgItemText(1151, m_doc->m_label[2]);
    SendDlgItemMessage(1151, EM_SETSEL, m_doc->m_label[2].GetLength(), m_doc->m_label[2].GetLength());
    SetDlgItemText(1154, m_doc->m_label[1]);
    m_setting = false;
  } else {
    SetCount(0, TRUE);
  }
  EnableOwn(writers);
}

void CDoc9Dlg::EnableOwn(BOOL enable) {
  for (int id : {kCount, kSpin, 1158, 1159, 1151, 1153, 1154}) EnableItem(this, id, enable);
  CWnd* program = GetDlgItem(1153);
  // Both browse buttons follow the real state of edit 1153 rather than the argument, so they must
  // be handled after the loop.
  const BOOL browse = program && program->IsWindowEnabled();
  EnableItem(this, 7545, browse);
  EnableItem(this, 7546, browse);
}

BOOL CDoc9Dlg::Apply() {
  if (!m_doc) return FALSE;
  StoreNames();
  const bool writers = !m_doc->m_writerIndexes.empty();
  if (writers) {
    const DWORD count = ReadCount();
    const BOOL cycle = IsDlgButtonChecked(1158) == BST_CHECKED;
    const BOOL skip = IsDlgButtonChecked(1159) == BST_CHECKED;
    CString t1, t2, t3;
    GetDlgItemText(1151, t3);
    GetDlgItemText(1153, t1);
    GetDlgItemText(1154, t2);
    if (count != m_doc->m_copies || cycle != m_doc->m_cycleOnly || skip != m_doc->m_skipCleanup ||
        t1 != m_doc->m_label[0] || t2 != m_doc->m_label[1] || t3 != m_doc->m_label[2]) {
      m_doc->m_copies = count;
      m_doc->m_cycleOnly = cycle;
      m_doc->m_skipCleanup = skip;
      m_doc->m_label[0] = t1;
      m_doc->m_label[1] = t2;
      m_doc->m_label[2] = t3;
      m_doc->SetModifiedFlag(TRUE);
      m_doc->m_modifiedRequest = TRUE;
    }
  }
  EnableItem(this, kTray, writers);
  // Readiness here needs just a selected writer; unlike the erase form, no media check is made.
  m_doc->m_targetReady = writers && m_list.GetCount() > 0;
  return m_doc->m_targetReady;
}

void CDoc9Dlg::EnableControls(BOOL enable) {
  for (int id : {kList, kCount, kSpin, 1158, 1159, 1151, 1153, 1154, 7545, 7546, kTray}) EnableItem(this, id, enable);
}

void CDoc9Dlg::Browse(int edit, UINT filter) {
  std::string filterText = qelui::RcString(filter);
  CFileDialog dlg(TRUE, nullptr, nullptr, OFN_FILEMUSTEXIST | OFN_HIDEREADONLY | OFN_SHOWHELP, filterText.c_str(),
                  this);
  dlg.m_ofn.lpstrTitle = qelui::RcString(587);
  CString work;
  if (COptions* o = Options()) o->GetWorkFolder(work);
  // The dialog keeps a pointer into work, which therefore has to live until DoModal returns.
  if (!work.IsEmpty()) dlg.m_ofn.lpstrInitialDir = static_cast<LPCTSTR>(work);
  if (dlg.DoModal() != IDOK) return;
  const CString path = dlg.GetPathName();
  SetDlgItemText(edit, path);
  SendDlgItemMessage(edit, EM_SETSEL, path.GetLength(), path.GetLength());
}

BOOL CDoc9Dlg::OnCommand(WPARAM wp, LPARAM lp) {
  const int id = LOWORD(wp), code = HIWORD(wp);
  if (code == BN_CLICKED && id == 7545) {
    Browse(1153, 7647);
    return TRUE;
  }
  if (code == BN_CLICKED && id == 7546) {
    Browse(1151, m_simplify ? 7658 : 7648);
    return TRUE;
  }
  return CWriterFormDlg::OnCommand(wp, lp);
}

// ---------------------------------------------------------------------------
// The view

IMPLEMENT_DYNCREATE(CDoc5View, CScrollView)
IMPLEMENT_DYNCREATE(CDoc9View, CScrollView)

BOOL CFormProjectView::LayoutControls() {
  CWriterFormDlg& form = Form();
  // The first call builds both windows; later calls only adjust widths.
  if (!form.m_hWnd) {
    if (!m_statPane.Create(CStatPane::IDD, this)) return FALSE;
    if (!form.Create(form.m_nIDTemplate, this)) return FALSE;
    const RECT f = ChildRect(&form);
    const int formHeight = f.bottom - f.top;
    form.MoveWindow(7, 7, f.right - f.left, formHeight);
    const RECT s = ChildRect(&m_statPane);
    // The form starts at 7, so a height of 300 ends at 307 and the pane at 311 leaves a gap of 4.
    m_statPane.MoveWindow(7, formHeight + 11, s.right - s.left, s.bottom - s.top);
    const RECT placed = ChildRect(&m_statPane);
    m_minimumSize = SIZE{placed.right + 8, placed.bottom + 8};
    m_statPane.Init(&m_doc->m_events, &m_doc->m_modifiedRequest, &m_doc->m_log);
    form.ShowWindow(SW_SHOW);
    m_statPane.ShowWindow(SW_SHOW);
    // Runs after Create, whose OnInitDialog attaches the list and spin controls that Init uses.
    form.Init(ViewDevices(), m_doc);
    return TRUE;
  }
  if (const int dx = StretchStatusPane(*this, m_statPane); dx != 0) {
    const RECT f = ChildRect(&form);
    // The form and its frame grow or shrink by the same dx as the status pane, but never below
    // zero width.
    form.MoveWindow(f.left, f.top, std::max<int>(0, f.right - f.left + dx), f.bottom - f.top);
    RECT frame{};
    if (ItemRect(&form, kFrame, &frame))
      form.GetDlgItem(kFrame)->MoveWindow(frame.left, frame.top, std::max<int>(0, frame.right - frame.left + dx),
                                          frame.bottom - frame.top);
  }
  return TRUE;
}

// Cuts both child windows out of the clip region, so painting the view's background does not draw
// over them and flicker.
void CFormProjectView::ExcludeChildAreas(CDC* dc) {
  if (!dc) return;
  for (CWnd* w : {static_cast<CWnd*>(&Form()), static_cast<CWnd*>(&m_statPane)}) {
    if (!w->m_hWnd) continue;
    const RECT r = ChildRect(w);
    dc->ExcludeClipRect(r.left, r.top, r.right, r.bottom);
  }
}

void RegisterFormProjectViews() {
  // RUNTIME_CLASS depends on the IMPLEMENT_DYNCREATE entries above, which let the views be created
  // by class.
  RegisterProjectView(159, RUNTIME_CLASS(CDoc5View));
  RegisterProjectView(160, RUNTIME_CLASS(CDoc9View));
}
