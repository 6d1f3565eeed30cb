/*
 * Shows the login dialog for a network recorder and writes the answer straight into the caller's
 * record. RunLoginRequest gets the record as a message parameter, so it must stay valid until the
 * modal dialog returns. The fields are filled on opening and the record changes only when the
 * login button is clicked.
 */
#include "jobs/login_dlg.h"

#include <cstdio>
#include <cstring>

#include "devices/net_recorder.h"

namespace {

// Clearing the whole field first wipes a longer earlier entry and guarantees the final zero: a
// 16-byte field takes at most 15 characters.
void CopyField(char* field, size_t size, const CString& text) {
  std::memset(field, 0, size);
  std::strncpy(field, static_cast<LPCSTR>(text), size - 1);
}

}  // namespace

CLoginDlg::CLoginDlg(CCdxNetInfo* record, CWnd* parent) : CDialog(kTemplate, parent), m_record(record) {}

BOOL CLoginDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  SendDlgItemMessage(kUser, EM_LIMITTEXT, kMaxChars, 0);
  SendDlgItemMessage(kPassword, EM_LIMITTEXT, kMaxChars, 0);
  if (m_record != nullptr) {
    // The extra zeroed byte ends the string even when the record's array is filled to its last
    // character.
    char server[sizeof m_record->m_serverName + 1] = {};
    std::memcpy(server, m_record->m_serverName, sizeof m_record->m_serverName);
    char host[sizeof m_record->m_hostName + 1] = {};
    std::memcpy(host, m_record->m_hostName, sizeof m_record->m_hostName);
    SetDlgItemText(kServerName, server);
    SetDlgItemText(kHostName, host);
    char port[16];
    std::snprintf(port, sizeof port, "%d", static_cast<int>(m_record->m_servicePort));
    SetDlgItemText(kPort, port);
  }
  // Both fields start blank even if the record already holds a login.
  SetDlgItemText(kUser, "");
  SetDlgItemText(kPassword, "");
  return TRUE;
}

BOOL CLoginDlg::OnCommand(WPARAM wp, LPARAM lp) {
  if (LOWORD(wp) == kLogin && HIWORD(wp) == BN_CLICKED) {
    if (m_record != nullptr) {
      CString user, password;
      GetDlgItemText(kUser, user);
      GetDlgItemText(kPassword, password);
      CopyField(m_record->m_user, sizeof m_record->m_user, user);
      CopyField(m_record->m_password, sizeof m_record->m_password, password);
    }
    EndDialog(IDOK);
    return TRUE;
  }
  return CDialog::OnCommand(wp, lp);
}

LRESULT RunLoginRequest(CWnd* parent, LPARAM record) {
  CLoginDlg dialog(reinterpret_cast<CCdxNetInfo*>(record), parent);
  // Any other DoModal result, a failure to create the dialog included, is answered as a cancel.
  return dialog.DoModal() == IDOK ? IDOK : IDCANCEL;
}
