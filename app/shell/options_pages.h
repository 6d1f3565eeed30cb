// The ten general pages of the options sheet. Each page keeps the values it
// edits as members; the sheet copies the settings in before it opens and
// back after OK. The pages never touch the store or the profile.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "ui/afxwin.h"

// Page 0: verification.
class COptionsPage0 : public CPropertyPage {
 public:
  COptionsPage0() : CPropertyPage(340) {}
  int m_value = 1;  // "VerifyEvery"
  int m_radio = 0;  // 0: radio 1078, 1: 1079, 2: 1080
  int m_count = 2;
  int m_verifyImage = 1;
  int m_mode2 = 1;

  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  void OnOK() override;
  BOOL OnCommand(WPARAM wp, LPARAM lp) override;

 private:
  void ChooseRadio(int radio);
};

// Page 1: folders and write cache.
class COptionsPage1 : public CPropertyPage {
 public:
  COptionsPage1() : CPropertyPage(334) {}
  CString m_temp, m_work;
  int m_cache = 128;

  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  void OnOK() override;
  BOOL OnCommand(WPARAM wp, LPARAM lp) override;
};

// Page 2: event list.
class COptionsPage2 : public CPropertyPage {
 public:
  COptionsPage2() : CPropertyPage(335) {}
  int m_events = 10, m_eventsOn = 0;
  int m_days = 1, m_daysOn = 0;
  int m_hideLog = 0, m_clearOnWrite = 0, m_confirmOnClear = 0, m_logFilter = 3;

  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  void OnOK() override;
  BOOL OnCommand(WPARAM wp, LPARAM lp) override;

 private:
  void OnLimitCheck(int check, int edit, int spin, int& count);
  void OnClearOnWrite();
  int m_rememberConfirm = 0;
};

// Page 3: project defaults, speeds, capacities.
class COptionsPage3 : public CPropertyPage {
 public:
  COptionsPage3() : CPropertyPage(336) {}
  DWORD m_defaults = 0;
  int m_copies = 1;
  int m_cdRead = 0, m_dvdRead = 0, m_cdWrite = 0, m_dvdWrite = 0;  // combo indexes
  UINT m_maxCD = 1, m_maxDVD = 1;
  int m_jitter = 0;
  int m_burn = 1;

  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  void OnOK() override;
  BOOL OnCommand(WPARAM wp, LPARAM lp) override;
  BOOL OnNotify(WPARAM wp, LPARAM lp, LRESULT* result) override;

  // The copy count shown by edit 1023: digits alone below 32768 count as
  // that number; string 322 and anything else as 0.
  int ParseCopies() const;

 private:
  void ShowCopies(int n);
  void OnCheck(int id);
  bool Checked(int id) const { return IsDlgButtonChecked(id) == BST_CHECKED; }
  void SetCheck(int id, bool on) { CheckDlgButton(id, on ? BST_CHECKED : BST_UNCHECKED); }
  void EnableItem(int id, bool on) { GetDlgItem(id)->EnableWindow(on); }
  bool ItemEnabled(int id) const { return GetDlgItem(id)->IsWindowEnabled(); }
  bool m_remember1007 = false;  // bit 11 while 1034 is off
  bool m_remember1100 = false;  // bit 1 while 1100 is disabled
  bool m_settingCopies = false;
};

// Page 4: notification sounds.
class COptionsPage4 : public CPropertyPage {
 public:
  COptionsPage4() : CPropertyPage(337) {}
  int m_value[3] = {1, 17, 49};  // "NotifyOnOK", "NotifyOnError", "NotifyOnInputReq"
  static constexpr int kCheck[3] = {1087, 1090, 1093};
  static constexpr int kCode[3] = {1, 17, 49};

  BOOL OnInitDialog() override;
  void OnOK() override;
  BOOL OnCommand(WPARAM wp, LPARAM lp) override;

 private:
  void OnGroupCheck(int group);
  int m_choice[3] = {0, 0, 0};  // remembered value of the radio choice
};

// Page 5: confirmations.
class COptionsPage5 : public CPropertyPage {
 public:
  COptionsPage5() : CPropertyPage(338) {}
  int m_mask = 8191;
  void DoDataExchange(CDataExchange* dx) override;
  void OnOK() override;
};

// Page 6: operator.
class COptionsPage6 : public CPropertyPage {
 public:
  COptionsPage6() : CPropertyPage(339) {}
  CString m_info, m_id, m_notes;
  void DoDataExchange(CDataExchange* dx) override;
};

// Page 7: label printing and autoloader cycle.
class COptionsPage7 : public CPropertyPage {
 public:
  COptionsPage7() : CPropertyPage(341) {}
  CString m_cmdGood, m_cmdBad, m_goodParam, m_badParam, m_printApp;
  int m_rejects = 0, m_rejectsOn = 0;
  int m_cycleOnly = 0, m_skipCleanup = 0, m_printFirst = 0, m_simplify = 1;
  CString m_workFolder;  // start folder of the browse dialogs

  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wp, LPARAM lp) override;

 private:
  void Browse(int edit);
  void ApplySimplify();
  void SetEditText(int id, const CString& text, bool caretAtEnd);
  COXBitmapButton m_browse[3];
  bool m_filling = false;
};

// Page 8: autoloader options.
class COptionsPage8 : public CPropertyPage {
 public:
  COptionsPage8() : CPropertyPage(355) {}
  int m_wait = 0, m_eject = 2, m_mix = 2;  // radio indexes
  void DoDataExchange(CDataExchange* dx) override;
};

// Page 9: language.
class COptionsPage9 : public CPropertyPage {
 public:
  COptionsPage9() : CPropertyPage(1335) {}
  WORD m_language = 0;
  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wp, LPARAM lp) override;
};
