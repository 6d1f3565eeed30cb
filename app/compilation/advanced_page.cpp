/*
 * Carries the read and target settings from the document into dialog controls and hands them on as
 * an option word, a speed word and a capacity. DefaultsOfDocument gathers the starting values and
 * LoadFromDocument stores them in the members, which keep them until OnInitDialog has filled the
 * combo boxes. From then on DoDataExchange moves values both ways between members and controls.
 * SetReadSettings and GetReadOptions also work before the window exists, on the members alone. The
 * pause option depends on the index option throughout, so code that changes one has to look after
 * the other.
 */
#include "compilation/advanced_page.h"

#include <vector>

#include "shell/folder_dialog.h"
#include "shell/mivo_doc.h"
#include "shell/speed_tables.h"
#include "ui/rcscript.h"
#include "win32/files.h"

namespace compilation {

namespace {

bool Clicked(WPARAM wp, int id) { return LOWORD(wp) == id && HIWORD(wp) == BN_CLICKED; }

// The controls the page enables and disables as a whole.
const int kControls[] = {7038, 7032, 7031, 7503, 6767, 7103, 7023, 6844, 6809, 7025, 7002};

}  // namespace

AdvancedDefaults DefaultsOfDocument(const CMivoDoc& doc, const std::string& workFolder) {
  AdvancedDefaults d;
  d.indexes = doc.m_option[1] != FALSE;  // "Defaults" 0x400
  d.isrc = doc.m_option[5] != FALSE;     // "Defaults" 0x200
  d.cdText = doc.m_option[4] != FALSE;   // "Defaults" 0x10000
  d.pause = doc.m_option[11] != FALSE;   // "AddTwoSecIndex0"
  d.capture = doc.m_option[12] != FALSE;
  d.workFolder = workFolder;
  d.readSpeed = (doc.m_cdSpeed >> 16) & 0xFFFF;
  // The speed sits in the high word, so 0x00B00000 gives 0xB0. A high word of 0xFFFF is widened to
  // the full 32-bit value before LoadFromDocument passes it to SpeedToIndex.
  if (d.readSpeed == 0xFFFF) d.readSpeed = 0xFFFFFFFF;
  d.cdCapacityBlocks = doc.m_cdCapacity;
  d.jitter = doc.m_readMode;
  return d;
}

void CDoc6Ad::LoadFromDocument(const AdvancedDefaults& d) {
  m_indexes = d.indexes;
  m_isrc = d.isrc;
  m_workFolder = d.workFolder.c_str();
  if (m_workFolder.IsEmpty()) {
    // One character more than GetTempPath is told about, all zero, so the text stays terminated
    // even if the call fails; the folder is then simply empty.
    std::vector<char> temp(1025, '\0');
    ::GetTempPath(1024, temp.data());
    m_workFolder = temp.data();
  }
  m_cdText = d.cdText;
  m_speedIndex = static_cast<int>(SpeedToIndex(d.readSpeed));
  m_minutes = d.cdCapacityBlocks / kBlocksPerMinute;
  m_capture = d.capture;
  m_docPause = d.pause;
  // Indexes and pause exclude each other. The document's own choice stays in m_docPause, from
  // which OnIndexOption restores it once indexes are switched off.
  m_pause = m_indexes ? FALSE : d.pause;
  m_jitter = d.jitter;
  if (GetSafeHwnd()) {
    UpdateData(FALSE);
    GetDlgItem(7503)->EnableWindow(!m_indexes);
  }
}

BOOL CDoc6Ad::OnInitDialog() {
  CPropertyPage::OnInitDialog();
  ResetCombo(this, 1108);
  FillSpeedModeCombo(this, 1108);
  SendDlgItemMessage(6767, UDM_SETRANGE32, 1, 100);
  ResetCombo(this, 7103);
  for (UINT id : {380u, 381u, 383u, 385u, 397u})
    SendDlgItemMessage(7103, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(qelui::RcString(id).c_str()));
  m_initialised = TRUE;
  // Has to follow m_initialised = TRUE, since SetReadSettings returns before touching the controls
  // otherwise. The speed goes in as a factor because the method converts it back to an index
  // itself.
  SetReadSettings(m_passedThrough, m_jitter, m_modeMask, IndexToSpeed(static_cast<DWORD>(m_speedIndex)));
  UpdateData(FALSE);
  GetDlgItem(7503)->EnableWindow(!m_indexes);
  return TRUE;
}

void CDoc6Ad::DoDataExchange(CDataExchange* dx) {
  DDX_Check(dx, 7023, m_capture);
  DDX_Text(dx, 7025, m_workFolder);
  DDX_Check(dx, 7038, m_cdText);
  DDX_Check(dx, 7032, m_indexes);
  DDX_Check(dx, 7031, m_isrc);
  DDX_Check(dx, 7503, m_pause);
  DDX_Text(dx, 6809, m_minutes);
  DDX_CBIndex(dx, 7103, m_speedIndex);
}

void CDoc6Ad::SetReadSettings(DWORD options, DWORD jitter, DWORD modeMask, DWORD speedFactor) {
  m_passedThrough = options;
  m_modeMask = modeMask;
  m_speedIndex = static_cast<int>(SpeedToIndex(speedFactor));
  m_readMode = static_cast<int>(SpeedModeFromFlags(jitter));
  if (!m_initialised || !GetSafeHwnd()) return;
  SendDlgItemMessage(1108, CB_SETCURSEL, static_cast<WPARAM>(m_readMode), 0);
  GetDlgItem(1108)->EnableWindow((modeMask & 0x300) != 0);
  UpdateData(FALSE);
}

// Both outputs are filled even when the data exchange fails, from what the members hold at that
// moment; only the result tells the caller. Before the page is shown the result stays TRUE.
BOOL CDoc6Ad::GetReadOptions(DWORD& options, DWORD& speed) {
  BOOL result = TRUE;
  ReadOptionInputs in;
  in.initialised = m_initialised && GetSafeHwnd();
  in.passedThrough = m_passedThrough;
  if (in.initialised) {
    result = UpdateData(TRUE);
    LRESULT sel = SendDlgItemMessage(1108, CB_GETCURSEL, 0, 0);
    // CB_GETCURSEL answers -1 when nothing is selected; the last known mode is kept then.
    if (sel >= 0) m_readMode = static_cast<int>(sel);
  }
  in.indexes = m_indexes;
  in.cdText = m_cdText;
  in.isrc = m_isrc;
  in.readMode = static_cast<DWORD>(m_readMode);
  in.speedIndex = static_cast<DWORD>(m_speedIndex);
  options = ReadOptions(in, speed);
  return result;
}

DWORD CDoc6Ad::GetCapacity() { return CapacityBlocks(m_minutes); }

void CDoc6Ad::EnableControls(BOOL enable) {
  if (!GetSafeHwnd()) return;
  for (int id : kControls)
    if (CWnd* c = GetDlgItem(id)) c->EnableWindow(enable);
  // The pause option follows the index option again when enabled.
  if (enable) GetDlgItem(7503)->EnableWindow(!m_indexes);
}

void CDoc6Ad::Resize() {
  CWnd* frame = GetDlgItem(6815);
  if (!frame) return;
  RECT client, self, box;
  GetClientRect(&client);
  GetWindowRect(&self);
  frame->GetWindowRect(&box);
  int left = box.left - self.left, top = box.top - self.top;
  frame->MoveWindow(left, top, box.right - box.left, client.bottom - top);
}

// The first exchange fetches the new state of the check box, the second shows the pause value that
// follows from it. Without the first, m_indexes would still hold the state before the click.
void CDoc6Ad::OnIndexOption() {
  UpdateData(TRUE);
  if (m_indexes) {
    m_pause = FALSE;
    UpdateData(FALSE);
    GetDlgItem(7503)->EnableWindow(FALSE);
  } else {
    m_pause = m_docPause;
    GetDlgItem(7503)->EnableWindow(TRUE);
    UpdateData(FALSE);
  }
}

void CDoc6Ad::OnBrowse() {
  // The picker works on a copy, so cancelling leaves m_workFolder as it was.
  CString chosen = m_workFolder;
  CFolderDialog picker(chosen, 0);
  if (picker.DoModal() != IDOK) return;
  m_workFolder = chosen;
  UpdateData(FALSE);
  LRESULT length = SendDlgItemMessage(7025, WM_GETTEXTLENGTH, 0, 0);
  // The caret after the last character, so that the end of the path shows.
  SendDlgItemMessage(7025, EM_SETSEL, static_cast<WPARAM>(length), length);
}

BOOL CDoc6Ad::OnCommand(WPARAM wp, LPARAM lp) {
  if (Clicked(wp, 7032)) {
    OnIndexOption();
  } else if (Clicked(wp, 7503)) {
    UpdateData(TRUE);
  } else if (Clicked(wp, 7002)) {
    OnBrowse();
  } else {
    return CPropertyPage::OnCommand(wp, lp);
  }
  return TRUE;
}

}  // namespace compilation
