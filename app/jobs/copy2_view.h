// The image to disc project: CDoc2View with the status pane, the write
// pane and the sheet CDoc2Sheet. Its main page CDoc2Def names the image file
// and checks the recorders, its option page CDoc2Adv holds the write options
// and the four layout values suggested for a plain image, and the shared
// autoloader page carries the label texts and changer options. The image
// recorder (device 0) reads the source.
#pragma once

#include <functional>
#include <vector>

#include "jobs/autoloader_page.h"
#include "jobs/bitmap_button_ex.h"
#include "shell/base_view.h"
#include "shell/shared_controls.h"
#include "shell/write_pane.h"
#include "ui/afxwin.h"

class CCdxLog;
class CJobDevices;
class CMivoDoc;
class COptions;
class CDoc2Sheet;

// The option word and mask an image to disc project offers for a writer of
// the write flags `flagsWrite`, with the document's option flags as the
// value (the check box 1138 bit 0x10000 not included).
void ImageToDiscOptions(DWORD flagsWrite, CMivoDoc* doc, DWORD& value, DWORD& mask);

class CDoc2Def : public CPropertyPage {
 public:
  enum { IDD = 157 };
  explicit CDoc2Def(CDoc2Sheet* owner) : CPropertyPage(IDD), m_owner(owner) {}
  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wp, LPARAM lp) override;
  // The source path typed or chosen and the checked writers' names in list
  // order; a network recorder stands for the network image name (made in
  // the work folder when still empty) and ends the walk.
  BOOL CollectNames(CJobDevices* devices, CString& source, CString& networkName, std::vector<CString>& targets,
                    CCdxLog* log);
  // Null keeps the old text; the target text is shown with the writer
  // count when there are writers.
  void SetSummary(const CString* source, const CString* target, DWORD writers);

  CDoc2Sheet* m_owner;
  COXHistoryCombo m_source;
  COXBitmapButtonEx m_tray, m_browse;
  CCheckListBox m_writers;
  CString m_sourceSummary, m_targetSummary;
};

class CDoc2Adv : public CPropertyPage {
 public:
  enum { IDD = 158 };
  explicit CDoc2Adv(CDoc2Sheet* owner) : CPropertyPage(IDD), m_owner(owner) {}
  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wp, LPARAM lp) override;
  void SetValues(BOOL sourceDVD, BOOL targetDVD, DWORD sessionType, DWORD mode, DWORD blockType, DWORD fourth,
                 DWORD value, DWORD mask);
  BOOL GetValues(DWORD& sessionType, DWORD& mode, DWORD& blockType, DWORD& fourth, DWORD& value);
  void EnableControls(BOOL enable);

  CDoc2Sheet* m_owner;
  DWORD m_value = 0, m_mask = 0;
  int m_sessionIndex = 0;
  int m_modeIndex = 0;
  DWORD m_blockType = 2;
  BOOL m_created = FALSE;
  BOOL m_sourceDVD = FALSE, m_targetDVD = FALSE;
  DWORD m_fourth = 0;

 private:
  // The block types a mode offers: audio 2, 3, 4; data 0, 1, 2.
  void FillBlockTypes(int mode);
  bool m_filling = false;
};

class CDoc2Sheet : public CPropertySheet {
 public:
  CDoc2Sheet(CWnd* parent, CStatPane* pane, CWritePane* writePane);
  BOOL OnInitDialog() override;
  BOOL Init(CJobDevices* devices, CMivoDoc* doc);
  void EvaluateSelection();
  BOOL Apply();
  void EnablePages(BOOL enable);
  void Browse();
  COptions* Options() const;
  void SetOptions(COptions* options);
  // The Ctrl key's state as the writer list's evaluation asks it; the
  // keyboard's by default.
  void SetCtrlSource(std::function<bool()> source) { m_ctrl = std::move(source); }

  CString m_source;  // text 311
  CDoc2Def m_def;
  CDoc2Adv m_adv;
  CDoc0Autoloader m_autoloader;
  CStatPane* m_pane;
  CWritePane* m_writePane;
  CMivoDoc* m_doc = nullptr;
  CJobDevices* m_devices = nullptr;
  CBaseView* m_view = nullptr;
  CTabCtrlEx m_tabs;
  CString m_networkName;
  int m_writerCount = 0;

 private:
  // The network image name made in the work folder; empty on failure.
  CString NewNetworkName();
  friend class CDoc2Def;
  COptions* m_options = nullptr;
  std::function<bool()> m_ctrl;
};

class CDoc2View : public CBaseView {
  DECLARE_DYNCREATE(CDoc2View)
 public:
  CDoc2View();
  BOOL LayoutControls() override;
  BOOL CanStartJob() override { return m_writePane.Validate(); }
  BOOL UpdateControls() override { return m_sheet.Apply(); }
  void SetJobRunning(BOOL running) override;
  void ExcludeChildAreas(CDC* dc) override;
  CWritePane m_writePane;
  CDoc2Sheet m_sheet;
};

// Puts the image to disc view (158) into the project type table.
void RegisterImageToDiscView();
