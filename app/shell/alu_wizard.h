// The autoloader setup wizard: finds the recorders of a known disc changer,
// opens them as one writer and walks the user through the changer's setup
// operations page by page; at the end it records in the device database
// whether the changer has its option.
#pragma once

#include "devices/device_mgr.h"
#include "ui/afxwin.h"

enum AutoloaderModel { AutoloaderNone = 0, AutoloaderALU100d = 1, AutoloaderALW1008 = 2, AutoloaderALW1004P = 3 };

class CALUWizardDlg : public CDialog {
 public:
  static constexpr UINT kTemplate = 7505;
  static constexpr int kDetail1 = 1008;
  static constexpr int kClose = 1001;
  static constexpr int kName = 1007;
  static constexpr int kNext = 1003;
  static constexpr int kBack = 1002;
  static constexpr int kStep = 1006;
  static constexpr int kDetail2 = 1010;
  static constexpr int kDetail3 = 1011;
  static constexpr int kDetail4 = 1012;
  static constexpr UINT kIcon = 128;
  // The device database section the option flag is kept in (every model).
  static constexpr const char* kSection = "NISTEC ALU-100d";

  CALUWizardDlg(CCdxDeviceMgr* manager, CCdxLog* log, CWnd* parent = nullptr);
  ~CALUWizardDlg() override;

  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnCommand(WPARAM wp, LPARAM lp) override;
  void OnCancel() override;

  void DetectChanger();
  void StepAutoloader(DWORD step, BOOL forward);
  void StepLoaderWriter(DWORD step, BOOL forward);
  void OnClose();
  void OnBack();
  void OnNext();
  void ReleaseWriter();
  void WriteOptionFlag(BOOL set);

  CString m_name, m_stepText, m_detail1, m_detail2, m_detail3, m_detail4;
  CCdxDeviceMgr* m_pDeviceMgr;
  CCdxLog* m_pLog;
  CCdxCDWriter* m_pWriter = nullptr;
  CCdxCDChangerRange m_range;
  CArray<DWORD, DWORD> m_units;
  DWORD m_blocks = 16;
  BOOL m_option = FALSE;
  AutoloaderModel m_model = AutoloaderNone;
  DWORD m_step = 0;

 protected:
  // The device table and the writer, through the device manager; tests
  // give their own.
  virtual DWORD DeviceTot(BOOL changer);
  virtual BOOL DeviceGet(DWORD index, CCdxDeviceInfo& info, BOOL changer);
  virtual CCdxCDWriter* OpenWriter(DWORD maximum);
  virtual void CloseWriter(CCdxCDWriter* writer);
  // "qel.inf" in the toolkit library's folder; empty when the library's
  // path cannot be had.
  virtual CString DatabaseFile();

 private:
  BOOL Op(DWORD code);
  void Texts(UINT step, UINT d1, UINT d2, UINT d3);
  void Buttons(int back, int next, int close);  // -1 leaves a button as it is
  void Refresh() { UpdateData(FALSE); }
};
