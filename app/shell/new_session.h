// The new-project chooser: the available project types with their pictures
// and descriptions, whether a project opens at start-up, and whether new
// projects load (and closing ones save) the per-type defaults.
#pragma once

#include "ui/afxwin.h"

class CNewSession : public CDialog {
 public:
  static constexpr UINT kTemplate = 134;
  static constexpr int kTypeList = 1009;
  static constexpr int kDescription = 1010;
  static constexpr int kStartUp = 1001;
  static constexpr int kLoadSave = 7521;
  static constexpr UINT kTypeBitmap = 145;

  explicit CNewSession(CWnd* parent = nullptr);

  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnNotify(WPARAM wp, LPARAM lp, LRESULT* result) override;
  void OnOK() override;
  void OnItemChanged();
  void OnDblClk();

  CListCtrl m_list;
  CImageList m_images;
  CString m_description;
  int m_startUp = FALSE;
  int m_loadSave = FALSE;
  int m_type = -1;  // the preset, then the chosen type index

 private:
  int SelectedRow() const;
};
