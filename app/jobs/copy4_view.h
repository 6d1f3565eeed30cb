// The reader to writer project: one drive (or the units of one changer)
// reads the disc and writes the copies. CDoc4View has status pane, write
// pane and the sheet CDoc4Sheet with the drive page CDoc4Def, the option
// page of the disc copy and the autoloader page. The through-image word
// of the write pane decides whether the copy goes through a temporary
// image file.
#pragma once

#include <vector>

#include "jobs/copy0_view.h"

class CDoc4Def : public CPropertyPage {
 public:
  enum { IDD = 186 };
  explicit CDoc4Def(CCopySheet* owner) : CPropertyPage(IDD), m_owner(owner) {}
  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wp, LPARAM lp) override;
  // The selected drive's display name; empty without one.
  BOOL CollectNames(CJobDevices* devices, CString& name, CCdxLog* log) const;

  CCopySheet* m_owner;
  COXBitmapButtonEx m_tray;
  CListBox m_drives;
  CString m_summary;
  CStaticEx m_summaryStatic;
};

class CDoc4Sheet : public CCopySheet {
 public:
  CDoc4Sheet(CWnd* parent, CStatPane* pane, CWritePane* writePane);
  BOOL Init(CJobDevices* devices, CMivoDoc* doc) override;
  void EvaluateSelection() override;
  BOOL Apply() override;
  void EnablePages(BOOL enable) override;

  CDoc4Def m_def;
  CDoc0Adv m_adv;
  CDoc0Autoloader m_auto;
  BOOL m_labelPrinter = FALSE, m_changer = FALSE;
};

class CDoc4View : public CWritePaneView {
  DECLARE_DYNCREATE(CDoc4View)
 public:
  CDoc4View();
  CCopySheet& Sheet() override { return m_sheet; }
  CDoc4Sheet m_sheet;
};
