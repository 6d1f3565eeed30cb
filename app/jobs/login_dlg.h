// CLoginDlg: asks the user for the login of a network recorder. It edits
// the user name and password of the job's network record in place.
#pragma once

#include "ui/afxwin.h"

struct CCdxNetInfo;

class CLoginDlg : public CDialog {
 public:
  static constexpr UINT kTemplate = 7509;
  static constexpr int kUser = 7529;
  static constexpr int kPassword = 7530;
  static constexpr int kServerName = 7573;
  static constexpr int kHostName = 7574;
  static constexpr int kPort = 7575;
  static constexpr int kLogin = 7576;
  // The record keeps 15 characters and a terminating zero.
  static constexpr int kMaxChars = 15;

  explicit CLoginDlg(CCdxNetInfo* record, CWnd* parent = nullptr);
  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wp, LPARAM lp) override;

  CCdxNetInfo* m_record;
};

// The project view's answer to a job's login request (WM_MIVO_LOGIN, lParam
// the network record): runs the dialog modally on the UI thread and answers
// IDOK when the user confirmed.
LRESULT RunLoginRequest(CWnd* parent, LPARAM record);
