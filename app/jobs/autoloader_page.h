// CDoc0Autoloader: the page of label texts and changer options shared by
// the sheets of the disc copy, image to disc and reader to writer projects
// and by the mastering write-settings sheet. The sheet that owns it moves
// values in and out through ExchangeSettings only.
#pragma once

#include "jobs/bitmap_button_ex.h"
#include "ui/afxwin.h"

class CMivoDoc;
class COptions;

// One exchange with the page. Mode 0 reads the page into the values the
// pointers name; mode 1 shows them and takes the three device facts.
struct SAutoloaderExchange {
  int mode = 0;
  CString* label3 = nullptr;     // command text, good discs ("CDPrinterCmdGood")
  CString* label5 = nullptr;     // command text, bad discs ("CDPrinterCmdBad")
  CString* label1 = nullptr;     // printing program ("CDPrinterPrintApp")
  CString* label2 = nullptr;     // parameters, good discs ("CDPrinterGoodParam")
  CString* label4 = nullptr;     // parameters, bad discs ("CDPrinterBadParam")
  DWORD* rejectLimit = nullptr;  // 0 = none, else 2..10,000
  BOOL* changerFlag1 = nullptr;  // cycle only
  BOOL* changerFlag2 = nullptr;  // skip clean-up
  BOOL* labelFlag = nullptr;     // print first
  BOOL labelPrinter = FALSE;     // mode 1 only
  BOOL changerWriters = FALSE;
  BOOL networkRecorder = FALSE;
};

// The record for the document's own label fields (m_label, m_rejectLimit,
// m_cycleOnly, m_skipCleanup, m_printFirst).
SAutoloaderExchange AutoloaderExchangeOf(CMivoDoc* doc, int mode, BOOL labelPrinter = FALSE,
                                         BOOL changerWriters = FALSE, BOOL networkRecorder = FALSE);

class CDoc0Autoloader : public CPropertyPage {
 public:
  enum { IDD = 342 };
  explicit CDoc0Autoloader(CPropertySheet* owner);

  void ExchangeSettings(const SAutoloaderExchange& record);
  // Enables the controls for `enable` (FALSE while a job runs) and the
  // device facts last shown.
  void EnableControls(BOOL enable);

  // The settings store read for "SimplifyLabel" and "WorkFolder"; by
  // default the running application's.
  void SetOptions(COptions* options) { m_options = options; }

  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wp, LPARAM lp) override;
  void OnVScroll(UINT code, UINT pos, CWnd* bar) override;

  // In member order, as the sheets and tests read them.
  BOOL m_created = FALSE;
  BOOL m_network = FALSE;
  BOOL m_changer = FALSE;
  BOOL m_simplified = TRUE;
  CPropertySheet* m_owner = nullptr;
  BOOL m_labelPrinter = FALSE;
  COXBitmapButtonEx m_browse7548, m_browse7546, m_browse7547;
  CSpinButtonCtrl m_spin;
  DWORD m_rejectCount = 2;
  BOOL m_rejectOn = FALSE;

 private:
  COptions* Options() const;
  BOOL SimplifySetting() const;
  void Browse(int edit, UINT filter);
  void SetEdit(int id, const CString& text, bool caretAtEnd);
  void ShowRejects();
  void Enable(int id, BOOL on);
  // The values before the page window exists (and shown by OnInitDialog).
  CString m_text1, m_text2, m_text3, m_text4, m_text5;
  BOOL m_flag1 = FALSE, m_flag2 = FALSE, m_printFirst = FALSE;
  COptions* m_options = nullptr;
  bool m_filling = false;
};
