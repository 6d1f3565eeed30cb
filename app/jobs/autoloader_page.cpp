/*
 * Moves label texts, a reject limit and changer flags between the page's controls and a record of
 * pointers supplied by the owning sheet. The members hold the values while no window exists, and
 * OnInitDialog replays them through ExchangeSettings once the controls can take them. Mode 0
 * copies outwards and the other branch takes values in, together with three device facts that
 * decide which controls are enabled. The reject count is kept current by the edit and spin
 * handlers, with m_filling separating the page's own writes from typing.
 */
#include "jobs/autoloader_page.h"

#include <cstdlib>

#include "shell/mivo_app.h"
#include "shell/mivo_doc.h"
#include "shell/options.h"
#include "ui/filedlg.h"

namespace {

// Inclusive bounds: ExchangeSettings treats a limit outside them as switched off, so 1 and 10001
// mean no limit while 2 and 10000 are accepted.
constexpr int kRejectMin = 2, kRejectMax = 10000;

// Gives the control's rectangle in the dialog's client coordinates, the ones MoveTo needs. On
// false, `r` is left as it was, so callers must test the result before using it.
bool ItemRect(CWnd* dlg, int id, RECT* r) {
  CWnd* w = dlg->GetDlgItem(id);
  if (!w || !w->m_hWnd) return false;
  w->GetWindowRect(r);
  dlg->ScreenToClient(r);
  return true;
}

void MoveTo(CWnd* dlg, int id, const RECT& r) {
  if (CWnd* w = dlg->GetDlgItem(id)) w->MoveWindow(r.left, r.top, r.right - r.left, r.bottom - r.top);
}

}  // namespace

// The record borrows the document's fields, so the document must outlive it. A mode 0 exchange
// through it writes straight into those fields, without comparing them or marking the document
// modified.
SAutoloaderExchange AutoloaderExchangeOf(CMivoDoc* doc, int mode, BOOL labelPrinter, BOOL changerWriters,
                                         BOOL networkRecorder) {
  SAutoloaderExchange r;
  r.mode = mode;
  r.label1 = &doc->m_label[0];
  r.label2 = &doc->m_label[1];
  r.label3 = &doc->m_label[2];
  r.label4 = &doc->m_label[3];
  r.label5 = &doc->m_label[4];
  r.rejectLimit = &doc->m_rejectLimit;
  r.changerFlag1 = &doc->m_cycleOnly;
  r.changerFlag2 = &doc->m_skipCleanup;
  r.labelFlag = &doc->m_printFirst;
  r.labelPrinter = labelPrinter;
  r.changerWriters = changerWriters;
  r.networkRecorder = networkRecorder;
  return r;
}

CDoc0Autoloader::CDoc0Autoloader(CPropertySheet* owner) : CPropertyPage(IDD), m_owner(owner) {}

// A store given through SetOptions wins over the application's. The result can be null, and both
// callers check for that.
COptions* CDoc0Autoloader::Options() const {
  if (m_options) return m_options;
  CMivoApp* app = MivoApp();
  return app ? app->GetOptions() : nullptr;
}

// Without a settings store the page takes the simplified form.
BOOL CDoc0Autoloader::SimplifySetting() const {
  COptions* o = Options();
  return o ? (o->GetSimplifyLabel() != 0) : TRUE;
}

void CDoc0Autoloader::SetEdit(int id, const CString& text, bool caretAtEnd) {
  m_filling = true;
  SetDlgItemText(id, text);
  m_filling = false;
  if (caretAtEnd) SendDlgItemMessage(id, EM_SETSEL, static_cast<WPARAM>(text.GetLength()), text.GetLength());
}

void CDoc0Autoloader::Enable(int id, BOOL on) {
  if (CWnd* w = GetDlgItem(id)) w->EnableWindow(on);
}

// Controls are attached and laid out first, and the values are filled in last.
BOOL CDoc0Autoloader::OnInitDialog() {
  CPropertyPage::OnInitDialog();
  m_simplified = SimplifySetting();
  m_browse7548.Attach(this, 7548, 6756, 587);
  m_browse7546.Attach(this, 7546, 6756, 587);
  m_browse7547.Attach(this, 7547, 6756, 587);
  if (!m_spin.m_hWnd) m_spin.SubclassDlgItem(1154, this);
  m_spin.SetRange32(kRejectMin, kRejectMax);
  if (m_simplified) {
    RECT button{}, edit{}, hidden{}, own{};
    // The printing program's edit takes the room of its browse button.
    if (ItemRect(this, 7548, &button) && ItemRect(this, 1161, &edit))
      MoveTo(this, 1161, RECT{edit.left, edit.top, button.right, button.bottom});
    // The command edits grow into the room of the hidden parameter edits.
    if (ItemRect(this, 1153, &hidden) && ItemRect(this, 1151, &own))
      MoveTo(this, 1151, RECT{hidden.left, hidden.top, own.right, own.bottom});
    // Same move for the second pair: with the hidden edit at left 10 and the own edit ending at
    // right 200, the own edit then spans 10 to 200.
    if (ItemRect(this, 1155, &hidden) && ItemRect(this, 1152, &own))
      MoveTo(this, 1152, RECT{hidden.left, hidden.top, own.right, own.bottom});
    // Hidden edits keep their texts, so a mode 0 exchange still returns the parameters in 1153 and
    // 1155.
    for (int id : {1155, 1153, 7548})
      if (CWnd* w = GetDlgItem(id)) w->ShowWindow(SW_HIDE);
    SetDlgItemText(7556, qelui::RcString(597).c_str());
  }
  // Must be set before the exchange below, which otherwise returns before touching a control.
  m_created = TRUE;
  // Show what was given before the window existed.
  DWORD limit = m_rejectOn ? m_rejectCount : 0;
  // The pointers lead back to the page's own members, so the exchange changes no text and serves
  // to fill the controls. The device facts have to be passed along because this mode overwrites
  // them.
  SAutoloaderExchange show;
  show.mode = 1;
  show.label1 = &m_text1;
  show.label2 = &m_text2;
  show.label3 = &m_text3;
  show.label4 = &m_text4;
  show.label5 = &m_text5;
  show.rejectLimit = &limit;
  show.changerFlag1 = &m_flag1;
  show.changerFlag2 = &m_flag2;
  show.labelFlag = &m_printFirst;
  show.labelPrinter = m_labelPrinter;
  show.changerWriters = m_changer;
  show.networkRecorder = m_network;
  ExchangeSettings(show);
  return TRUE;
}

// Switching the limit off blanks the edit but leaves m_rejectCount alone, so ticking the box again
// brings the former number back.
void CDoc0Autoloader::ShowRejects() {
  CheckDlgButton(1157, m_rejectOn ? BST_CHECKED : BST_UNCHECKED);
  m_filling = true;
  if (m_rejectOn) {
    SetDlgItemInt(1156, m_rejectCount, FALSE);
    m_spin.SetPos32(static_cast<int>(m_rejectCount & 0xFFFF));
  } else {
    SetDlgItemText(1156, "");
  }
  m_filling = false;
}

// Null pointers in the record are skipped in both directions, so a caller may exchange just some
// of the values. Before the window exists, mode 0 returns the members as last set.
void CDoc0Autoloader::ExchangeSettings(const SAutoloaderExchange& r) {
  if (r.mode == 0) {
    if (m_created) {
      GetDlgItemText(1151, m_text3);
      GetDlgItemText(1152, m_text5);
      GetDlgItemText(1161, m_text1);
      GetDlgItemText(1155, m_text4);
      GetDlgItemText(1153, m_text2);
      m_printFirst = IsDlgButtonChecked(1160) == BST_CHECKED;
      m_rejectOn = IsDlgButtonChecked(1157) == BST_CHECKED;
      m_flag1 = IsDlgButtonChecked(1158) == BST_CHECKED;
      m_flag2 = IsDlgButtonChecked(1159) == BST_CHECKED;
    }
    if (r.label3) *r.label3 = m_text3;
    if (r.label5) *r.label5 = m_text5;
    if (r.label1) *r.label1 = m_text1;
    if (r.label4) *r.label4 = m_text4;
    if (r.label2) *r.label2 = m_text2;
    if (r.labelFlag) *r.labelFlag = m_printFirst;
    // One number carries both switch and count: 25 with the box checked gives 25, unchecked gives
    // 0.
    if (r.rejectLimit) *r.rejectLimit = m_rejectOn ? m_rejectCount : 0;
    if (r.changerFlag1) *r.changerFlag1 = m_flag1;
    if (r.changerFlag2) *r.changerFlag2 = m_flag2;
    return;
  }
  m_network = r.networkRecorder;
  m_labelPrinter = r.labelPrinter;
  m_changer = r.changerWriters;
  if (r.label3) m_text3 = *r.label3;
  if (r.label5) m_text5 = *r.label5;
  if (r.label1) m_text1 = *r.label1;
  if (r.label2) m_text2 = *r.label2;
  if (r.label4) m_text4 = *r.label4;
  if (r.changerFlag1) m_flag1 = *r.changerFlag1;
  if (r.changerFlag2) m_flag2 = *r.changerFlag2;
  if (r.labelFlag) m_printFirst = *r.labelFlag;
  if (r.rejectLimit) {
    DWORD limit = *r.rejectLimit;
    m_rejectOn = limit >= static_cast<DWORD>(kRejectMin) && limit <= static_cast<DWORD>(kRejectMax);
    // A limit of 0 turns the box off and parks the count at 2, the number shown if the user ticks
    // it later.
    m_rejectCount = m_rejectOn ? limit : kRejectMin;
  }
  if (!m_created) return;
  SetEdit(1151, m_text3, true);
  SetEdit(1152, m_text5, true);
  SetEdit(1161, m_text1, true);
  SetEdit(1153, m_text2, false);
  SetEdit(1155, m_text4, false);
  CheckDlgButton(1158, m_flag1 ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(1159, m_flag2 ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(1160, m_printFirst ? BST_CHECKED : BST_UNCHECKED);
  ShowRejects();
  const BOOL p = m_labelPrinter, n = m_network, c = m_changer, s = SimplifySetting();
  for (int id : {7556, 7557, 7558, 7559, 1151}) Enable(id, p);
  for (int id : {1152, 1155, 1160, 1153}) Enable(id, p && !n);
  // In the simplified form the printing program and its browse button stay available with a
  // network recorder; otherwise such a recorder disables them.
  Enable(1161, p && (s || !n));
  Enable(7548, p && (s || !n));
  Enable(7546, p);
  Enable(7547, p && !n);
  for (int id : {1157, 1158, 1159}) Enable(id, c);
  Enable(1156, c && m_rejectOn);
  Enable(1154, c && m_rejectOn);
}

void CDoc0Autoloader::EnableControls(BOOL e) {
  if (!m_created) return;
  const BOOL p = m_labelPrinter, n = m_network;
  Enable(1151, e && p);
  Enable(1152, e && p);
  for (int id : {1161, 1153, 1155, 1160}) Enable(id, e && p && !n);
  // The three browse buttons follow the printing program's edit.
  CWnd* program = GetDlgItem(1161);
  // Read back from the window, so 1161 must already have its new state from the loop above.
  const BOOL browse = program && program->IsWindowEnabled();
  for (int id : {7548, 7546, 7547}) Enable(id, browse);
  for (int id : {1157, 1158, 1159}) Enable(id, e);
  const BOOL on = IsDlgButtonChecked(1157) == BST_CHECKED;
  Enable(1156, e && on);
  Enable(1154, e && on);
}

// Puts the chosen path into `edit`; cancelling leaves the edit as it was. The work folder is
// offered as the starting place only if one is set.
void CDoc0Autoloader::Browse(int edit, UINT filter) {
  std::string filterText = qelui::RcString(filter);
  CFileDialog dlg(TRUE, nullptr, nullptr, OFN_FILEMUSTEXIST | OFN_HIDEREADONLY | OFN_SHOWHELP, filterText.c_str(),
                  this);
  dlg.m_ofn.lpstrTitle = qelui::RcString(587);
  CString work;
  if (COptions* o = Options()) o->GetWorkFolder(work);
  if (!work.IsEmpty()) dlg.m_ofn.lpstrInitialDir = static_cast<LPCTSTR>(work);
  if (dlg.DoModal() != IDOK) return;
  SetEdit(edit, dlg.GetPathName(), true);
}

BOOL CDoc0Autoloader::OnCommand(WPARAM wp, LPARAM lp) {
  const int id = LOWORD(wp), code = HIWORD(wp);
  // Enter and Escape stay on the page.
  if (id == IDOK || id == IDCANCEL) return TRUE;
  if (code == BN_CLICKED) {
    const UINT commandFilter = m_simplified ? 7658 : 7648;
    switch (id) {
      case 7548: Browse(1161, 7647); return TRUE;
      case 7546: Browse(1151, commandFilter); return TRUE;
      case 7547: Browse(1152, commandFilter); return TRUE;
      case 1157:
        m_rejectOn = IsDlgButtonChecked(1157) == BST_CHECKED;
        Enable(1154, m_rejectOn);
        Enable(1156, m_rejectOn);
        ShowRejects();
        return TRUE;
      default: break;
    }
  }
  if (code == EN_CHANGE && id == 1156) {
    // The page's own writes to the edit also raise EN_CHANGE, and m_filling keeps them from being
    // taken as typing. An emptied edit gives 0 through atol, which a mode 0 exchange hands out as
    // no limit.
    if (!m_filling && IsDlgButtonChecked(1157) == BST_CHECKED) {
      CString text;
      GetDlgItemText(1156, text);
      m_rejectCount = static_cast<DWORD>(std::atol(static_cast<LPCTSTR>(text)));
      m_spin.SetPos32(static_cast<int>(m_rejectCount & 0xFFFF));
    }
    return TRUE;
  }
  return CPropertyPage::OnCommand(wp, lp);
}

void CDoc0Autoloader::OnVScroll(UINT code, UINT pos, CWnd* bar) {
  // The spin's position becomes the count directly, but only while the limit is on, so a
  // remembered count is not overwritten.
  if (bar && bar->GetDlgCtrlID() == 1154 && m_rejectOn) m_rejectCount = static_cast<DWORD>(m_spin.GetPos32());
  CPropertyPage::OnVScroll(code, pos, bar);
}
