// The disc copy project: CDoc0View with status pane, write pane and the
// sheet CDoc0Sheet, whose main page CDoc0Def chooses the reader and the
// recorders, whose option page CDoc0Adv (shared with reader to writer)
// holds the copy options, the read speed and the temporary image folder,
// and whose third page is the autoloader page.
#pragma once

#include <vector>

#include "jobs/autoloader_page.h"
#include "jobs/bitmap_button_ex.h"
#include "jobs/copy_sheet.h"
#include "shell/shared_controls.h"
#include "ui/afxwin.h"

class CCdxLog;

// The copy options a reader (FlagsRead `fr`) and writers (FlagsWrite `fw`)
// allow, and the document's checked ones among them: returns the mask and
// sets `value`. `wholeDisc` adds the whole-disc option where raw reading
// is possible (disc copy; reader to writer has no such option).
DWORD DiscCopyOptionMask(DWORD fr, DWORD fw, CMivoDoc* doc, bool wholeDisc, DWORD& value);

class CDoc0Def : public CPropertyPage {
 public:
  enum { IDD = 107 };
  explicit CDoc0Def(CCopySheet* owner) : CPropertyPage(IDD), m_owner(owner) {}
  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wp, LPARAM lp) override;
  // The selected reader's display name (empty without one) and the names of
  // the checked recorders, in list order.
  BOOL CollectNames(CJobDevices* devices, CString& source, std::vector<CString>& targets, CCdxLog* log) const;
  // Null keeps a text; the target text reads "<n> recorders: ..." for n > 0.
  void SetSummary(const CString* source, const CString* target, int writers);

  CCopySheet* m_owner;
  COXBitmapButtonEx m_readerTray, m_writerTray;
  CCheckListBox m_writers;
  CComboBox m_readers;
  CStaticEx m_sourceStatic, m_targetStatic;
  CString m_sourceSummary, m_targetSummary;
};

class CDoc0Adv : public CPropertyPage {
 public:
  enum { IDD = 109 };
  explicit CDoc0Adv(CPropertySheet* owner) : CPropertyPage(IDD), m_owner(owner) {}
  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wp, LPARAM lp) override;
  void SetValues(BOOL sourceDVD, BOOL targetDVD, DWORD value, DWORD mask, int readSpeed, const CString& folder);
  BOOL GetValues(DWORD& value, int& readSpeed, CString& folder);
  void EnableControls(BOOL enable);
  // The folder picker of button 1002.
  void BrowseFolder();

  CPropertySheet* m_owner;
  DWORD m_value = 0, m_mask = 0;
  CString m_folder;
  BOOL m_created = FALSE, m_sourceDVD = FALSE, m_targetDVD = FALSE;
  int m_readIndex = -1;  // the maximum until set
  int m_modeIndex = 0;

 private:
  void FillCombos(BOOL dvd);
  void Show();
  BOOL m_shownDVD = FALSE;
};

class CDoc0Sheet : public CCopySheet {
 public:
  CDoc0Sheet(CWnd* parent, CStatPane* pane, CWritePane* writePane);
  BOOL Init(CJobDevices* devices, CMivoDoc* doc) override;
  void EvaluateSelection() override;
  BOOL Apply() override;
  void EnablePages(BOOL enable) override;

  CDoc0Def m_def;
  CDoc0Adv m_adv;
  CDoc0Autoloader m_auto;
  SWriterChoice m_choice;  // of the last evaluation
  SWriterFacts m_facts;
};

class CDoc0View : public CWritePaneView {
  DECLARE_DYNCREATE(CDoc0View)
 public:
  CDoc0View();
  CCopySheet& Sheet() override { return m_sheet; }
  CDoc0Sheet m_sheet;
};

// What the disc copy and reader-to-writer sheets store from the option
// page, the write pane and the autoloader page.
struct SCopyPageValues {
  DWORD value = 0;
  int readSpeed = -1;
  CString folder;
  SWritePaneValues pane;
  CString label[5];
  DWORD rejectLimit = 0;
  BOOL cycleOnly = FALSE, skipCleanup = FALSE, printFirst = FALSE;
};
// Reads the three; FALSE when the pane or the option page could not be read.
BOOL ReadCopyPages(CWritePane& pane, CDoc0Adv& adv, CDoc0Autoloader& autoloader, SCopyPageValues& v);
// Compares with the document and, when anything differs, stores all of
// it, marks the document modified and asks for the media again. The read
// speed goes into `readWord`'s high half, the pane's speed into
// `writeWord`'s low half. TRUE when something was stored.
BOOL StoreCopyPages(CMivoDoc* doc, const SCopyPageValues& v, DWORD& readWord, DWORD& writeWord);

// Puts the disc copy (156) and reader to writer (155) views into the
// project type table; call before the application starts.
void RegisterCopyProjectViews();
