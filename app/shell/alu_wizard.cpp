/*
 * Guides the user through setting up a disc changer, one page at a time. Detection scans the
 * devices for a unit that sits in a known changer, and opens a writer on the units it collects.
 * The Next and Back buttons then move m_step, and the model picks which of two step routines runs
 * the page. Each routine sends numbered setup commands through that writer and sets texts and
 * buttons from the results. A successful last command stores the option state in qel.inf, and
 * every way out gives the writer back.
 */
#include "shell/alu_wizard.h"

#include <cstdio>

#include "core/utilities.h"
#include "devices/interfaces.h"
#include "ui/rcscript.h"
#include "win32/path_parts.h"
#include "win32/profile.h"

namespace {

constexpr DWORD kOptionQuery = 138;
constexpr DWORD kSetup = 139;
// Marks a unit without a changer, and also fills the unused arguments of Control.
constexpr DWORD kNone = 0xFFFFFFFFu;
constexpr DWORD kOptionBit = 0x2000;

CString Msg(UINT id) { return id ? CString(qelui::RcString(id).c_str()) : CString(); }

}  // namespace

CALUWizardDlg::CALUWizardDlg(CCdxDeviceMgr* manager, CCdxLog* log, CWnd* parent)
    : CDialog(kTemplate, parent), m_pDeviceMgr(manager), m_pLog(log) {}

// The writer is closed through the device manager, so the manager must outlive the dialog.
CALUWizardDlg::~CALUWizardDlg() { ReleaseWriter(); }

DWORD CALUWizardDlg::DeviceTot(BOOL changer) { return m_pDeviceMgr ? m_pDeviceMgr->DeviceTot(changer, m_pLog) : 0; }

BOOL CALUWizardDlg::DeviceGet(DWORD index, CCdxDeviceInfo& info, BOOL changer) {
  return m_pDeviceMgr ? m_pDeviceMgr->DeviceGet(index, info, changer, m_pLog) : FALSE;
}

CCdxCDWriter* CALUWizardDlg::OpenWriter(DWORD maximum) {
  if (!m_pDeviceMgr) return nullptr;
  return m_pDeviceMgr->CDWriterOpen(m_units, 1, maximum, m_blocks, m_range, m_pLog, nullptr);
}

void CALUWizardDlg::CloseWriter(CCdxCDWriter* writer) {
  if (m_pDeviceMgr) m_pDeviceMgr->CDWriterClose(writer, m_pLog);
}

// Returns an empty string when no folder can be found, and WriteOptionFlag then writes nothing. No
// separator is added before the file name, so the folder must already end in one.
CString CALUWizardDlg::DatabaseFile() {
  CString library;
  if (!CdxGetLibraryPathName(library) || library.IsEmpty()) return CString();
  std::string path = static_cast<LPCTSTR>(library);
  const std::string folder = win32::PathFolder(path);
  if (folder.empty()) return CString();
  return CString((folder + "qel.inf").c_str());
}

void CALUWizardDlg::DoDataExchange(CDataExchange* dx) {
  DDX_Text(dx, kName, m_name);
  DDX_Text(dx, kStep, m_stepText);
  DDX_Text(dx, kDetail1, m_detail1);
  DDX_Text(dx, kDetail2, m_detail2);
  DDX_Text(dx, kDetail3, m_detail3);
  DDX_Text(dx, kDetail4, m_detail4);
}

BOOL CALUWizardDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  if (CWnd* back = GetDlgItem(kBack)) back->EnableWindow(FALSE);
  m_pWriter = nullptr;
  m_step = 0;
  m_stepText = Msg(7630);
  m_detail1.Empty();
  m_detail2.Empty();
  m_detail3.Empty();
  m_detail4.Empty();
  Refresh();
  // The model is cleared here and not in DetectChanger, which sets it only when a name matches. A
  // later detection therefore starts with the model found before.
  m_model = AutoloaderNone;
  DetectChanger();
  return TRUE;
}

// Rebuilds the unit list, the ranges and the option, then opens one writer for all the units
// collected. Call it only while no writer is held, because m_pWriter is overwritten without being
// closed.
void CALUWizardDlg::DetectChanger() {
  m_option = FALSE;
  m_range.MainSet(1, 0);
  m_range.RejectSet(0, kNone);
  m_name = "No Changer found";
  // A repeated detection starts from an empty list.
  m_units.RemoveAll();
  const DWORD n = DeviceTot(FALSE);
  for (DWORD i = 1; i < n; ++i) {
    CCdxDeviceInfo unit;
    if (!DeviceGet(i, unit, FALSE)) break;
    // A unit outside any changer is skipped, while a failed device query ends the scan and keeps
    // the units found so far.
    if (unit.m_Changer == kNone) continue;
    CCdxDeviceInfo changer;
    if (!DeviceGet(unit.m_Changer, changer, TRUE)) break;
    changer.Name(m_name, TRUE, TRUE);
    if (m_name.Find("NISTEC ALU-100d") >= 0) m_model = AutoloaderALU100d;
    else if (m_name.Find("NISTEC ALW-1008") >= 0) m_model = AutoloaderALW1008;
    else if (m_name.Find("NISTEC ALW-1004P") >= 0) m_model = AutoloaderALW1004P;
    if (m_model == AutoloaderNone) continue;
    m_stepText = Msg(7623);
    m_blocks = 16;
    // The two ranges share out m_MediumMax. With a maximum of 100 and a reject count of 10, the
    // calls receive (90, 0) and (10, 90).
    m_range.MainSet(changer.m_MediumMax - changer.m_Reject, 0);
    m_range.RejectSet(changer.m_Reject, changer.m_MediumMax - changer.m_Reject);
    m_units.Add(i);
  }
  if (m_units.GetSize() > 0) {
    m_pWriter = OpenWriter(static_cast<DWORD>(m_units.GetSize()));
    if (m_pWriter) {
      m_option = m_pWriter->Control(kOptionQuery, 0, kNone, kNone);
      if (CWnd* name = GetDlgItem(kName)) name->EnableWindow(TRUE);
    }
  }
  Refresh();
  if (!m_pWriter)
    if (CWnd* next = GetDlgItem(kNext)) next->EnableWindow(FALSE);
}

// Without a writer this returns FALSE, so a step sees the same result as for a failed command.
BOOL CALUWizardDlg::Op(DWORD code) { return m_pWriter ? m_pWriter->Control(kSetup, code, kNone, kNone) : FALSE; }

// An id of 0 gives an empty text, so a page clears the detail lines it does not use.
void CALUWizardDlg::Texts(UINT step, UINT d1, UINT d2, UINT d3) {
  m_stepText = Msg(step);
  m_detail1 = Msg(d1);
  m_detail2 = Msg(d2);
  m_detail3 = Msg(d3);
  m_detail4.Empty();
  Refresh();
}

// 1 enables a button, 0 disables it and a negative value leaves it as it is. Buttons(-1, -1, 1)
// after a failed command thus only turns Close on.
void CALUWizardDlg::Buttons(int back, int next, int close) {
  const std::pair<int, int> set[] = {{kBack, back}, {kNext, next}, {kClose, close}};
  for (auto [id, on] : set)
    if (on >= 0)
      if (CWnd* w = GetDlgItem(id)) w->EnableWindow(on ? TRUE : FALSE);
}

void CALUWizardDlg::ReleaseWriter() {
  if (!m_pWriter) return;
  CloseWriter(m_pWriter);
  // Clearing the pointer makes a second release harmless and tells step 1 to detect again.
  m_pWriter = nullptr;
}

// The step is the page being entered, and forward tells whether Next or Back led there. Several
// pages send a different command for each direction.
void CALUWizardDlg::StepAutoloader(DWORD step, BOOL forward) {
  BOOL ok = FALSE;
  switch (step) {
    case 0:
      // The model survives the release, so Next still finds the right step routine.
      ReleaseWriter();
      m_name.Empty();
      Texts(7630, 0, 0, 0);
      if (CWnd* d = GetDlgItem(kDetail1)) d->ShowWindow(SW_HIDE);
      Buttons(0, 1, 1);
      return;
    case 1:
      Buttons(-1, 0, 0);
      if (CWnd* d = GetDlgItem(kDetail1)) d->ShowWindow(SW_SHOW);
      m_detail1.Empty();
      m_detail2.Empty();
      m_detail3.Empty();
      m_detail4.Empty();
      if (forward) {
        // Back on the first page the writer was given back: look again.
        if (!m_pWriter) DetectChanger();
        m_stepText = Msg(7623);
        Refresh();
        ok = m_model == AutoloaderALU100d && m_pWriter;
      } else {
        Buttons(0, -1, -1);
        ok = Op(4);
      }
      if (ok) m_stepText = Msg(7629);
      Refresh();
      Buttons(ok ? 1 : -1, ok ? 1 : -1, 1);
      return;
    case 2:
      Texts(7624, 7633, 7634, 7635);
      Buttons(forward ? -1 : 0, 0, 0);
      ok = forward ? Op(1) : Op(5);
      Buttons(ok ? 1 : -1, ok ? 1 : -1, 1);
      return;
    case 3:
      Texts(7625, 7636, 7637, 7638);
      Buttons(0, 0, 0);
      if (forward) {
        ok = Op(2);
      } else {
        // Coming back, the command's result is taken as the new option state, which decides
        // whether step 4 is shown or skipped.
        m_option = Op(10);
        ok = TRUE;
      }
      Buttons(-1, -1, 1);
      // Without the option a failed command does not block the way on.
      if (ok || !m_option) Buttons(1, 1, -1);
      return;
    case 4:
      if (!m_option) {
        // Steps 4 and 5 apply only with the option. Setting m_step to 6 as well makes the
        // following Next reach step 7 rather than 5.
        m_step = 6;
        StepAutoloader(6, TRUE);
        return;
      }
      Texts(7626, 7639, 7640, 0);
      Buttons(0, 0, 0);
      ok = Op(6);
      Buttons(ok ? 1 : -1, ok ? 1 : -1, 1);
      return;
    case 5:
      if (!m_option) return;
      Texts(7628, 7641, 7642, 7643);
      if (!forward) return;
      Buttons(0, 0, 0);
      ok = Op(7);
      Buttons(ok ? 1 : -1, ok ? 1 : -1, 1);
      return;
    case 6:
      if (m_option) Texts(7632, 7644, 7645, 0);
      else Texts(7626, 7644, 0, 0);
      Buttons(0, 0, 0);
      ok = Op(3);
      if (ok) {
        if (CWnd* next = GetDlgItem(kNext)) {
          next->SetWindowText(Msg(7627));
          next->EnableWindow(TRUE);
        }
        // The flag is stored only once the device has accepted the final command.
        WriteOptionFlag(m_option);
      }
      return;
    case 7:
      Texts(7627, 0, 0, 0);
      ReleaseWriter();
      EndDialog(IDOK);
      return;
    default: return;
  }
}

// The shorter sequence of the other two models. It borrows the first and the closing page of
// StepAutoloader, where its step 3 is step 7.
void CALUWizardDlg::StepLoaderWriter(DWORD step, BOOL forward) {
  switch (step) {
    case 0: StepAutoloader(0, forward); return;
    case 1: {
      Buttons(-1, 0, 0);
      if (CWnd* d = GetDlgItem(kDetail1)) d->ShowWindow(SW_SHOW);
      m_detail1.Empty();
      m_detail2.Empty();
      m_detail3.Empty();
      m_detail4.Empty();
      BOOL ok = TRUE;
      if (forward) {
        if (!m_pWriter) DetectChanger();
        m_stepText = Msg(7623);
        Refresh();
        ok = (m_model == AutoloaderALW1008 || m_model == AutoloaderALW1004P) && m_pWriter;
      } else {
        Buttons(0, -1, -1);
      }
      if (ok) m_stepText = Msg(7629);
      Refresh();
      Buttons(ok ? 1 : -1, ok ? 1 : -1, 1);
      return;
    }
    case 2: {
      if (m_option) Texts(7632, 7644, 7645, 0);
      else Texts(7626, 7644, 0, 0);
      Buttons(0, 0, 0);
      Op(11);
      if (m_option) Op(12);
      // Only this last command decides whether the user can finish.
      const BOOL ok = Op(3);
      if (ok) {
        if (CWnd* next = GetDlgItem(kNext)) {
          next->SetWindowText(Msg(7627));
          next->EnableWindow(TRUE);
        }
        WriteOptionFlag(m_option);
      }
      return;
    }
    case 3: StepAutoloader(7, forward); return;
    default: return;
  }
}

void CALUWizardDlg::OnBack() {
  if (m_model == AutoloaderNone || m_step == 0) return;
  --m_step;
  if (m_model == AutoloaderALU100d) StepAutoloader(m_step, FALSE);
  else StepLoaderWriter(m_step, FALSE);
}

void CALUWizardDlg::OnNext() {
  if (m_model == AutoloaderNone) return;
  ++m_step;
  if (m_model == AutoloaderALU100d) StepAutoloader(m_step, TRUE);
  else StepLoaderWriter(m_step, TRUE);
}

void CALUWizardDlg::OnClose() {
  // Leaving from step 2 sends the same command as going back from it to step 1, and it must go out
  // before the writer is released.
  if (m_step == 2) {
    m_stepText = Msg(7631);
    Refresh();
    Buttons(0, 0, 0);
    if (m_pWriter) Op(4);
  }
  ReleaseWriter();
  EndDialog(0);
}

void CALUWizardDlg::OnCancel() {
  // Escape and the window's close box give the writer back as well.
  ReleaseWriter();
  CDialog::OnCancel();
}

BOOL CALUWizardDlg::OnCommand(WPARAM wp, LPARAM lp) {
  if (HIWORD(wp) == BN_CLICKED) {
    switch (LOWORD(wp)) {
      case kClose: OnClose(); return TRUE;
      case kBack: OnBack(); return TRUE;
      case kNext: OnNext(); return TRUE;
      default: break;
    }
  }
  return CDialog::OnCommand(wp, lp);
}

// Changes one bit and keeps the others, and skips the write when the bit is already as wanted.
// Setting it in flags of 1 gives 0x2001, stored as " 00002001h".
void CALUWizardDlg::WriteOptionFlag(BOOL set) {
  DWORD flags = CdxGetProfileDWord(kSection, "Flags", 0);
  if (set) {
    if (flags & kOptionBit) return;
    flags |= kOptionBit;
  } else {
    if (!(flags & kOptionBit)) return;
    flags &= ~kOptionBit;
  }
  const CString file = DatabaseFile();
  if (file.IsEmpty()) return;
  char value[32];
  std::snprintf(value, sizeof value, " %08xh", static_cast<unsigned>(flags));
  WritePrivateProfileString(kSection, "Flags", value, file);
  // With the first three arguments null, Win32 flushes its cached copy of the file.
  WritePrivateProfileString(nullptr, nullptr, nullptr, file);
}
