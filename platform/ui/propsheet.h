// Property sheets: a tab row over pages that are child dialogs made from
// their templates the first time they are shown, with OK, Cancel, Apply and
// Help buttons. Pages hear PSN_SETACTIVE, PSN_KILLACTIVE (which may refuse
// the change), PSN_APPLY and PSN_RESET as WM_NOTIFY from the sheet.
#pragma once

#include <vector>

#include "ui/dialog.h"

class CPropertySheet;
namespace qelui {
class SheetTabRow;
// A tab's rectangle in the sheet's client co-ordinates; false when there
// is no such tab.
bool SheetTabRect(const CPropertySheet* sheet, int index, RECT* rect);
// The rows the tabs take (they wrap when they do not fit in one).
int SheetTabRows(const CPropertySheet* sheet);
}  // namespace qelui

#ifndef ID_APPLY_NOW
#define ID_APPLY_NOW 0x3021
#endif

class CPropertyPage : public CDialog {
 public:
  explicit CPropertyPage(UINT templateId, UINT captionId = 0);

  virtual BOOL OnSetActive();
  // Default: saves and checks the page's data; FALSE keeps the page.
  virtual BOOL OnKillActive();
  // Default: OnOK; TRUE lets the sheet close.
  virtual BOOL OnApply();
  virtual void OnReset();
  void OnOK() override;
  void OnCancel() override;
  void SetModified(BOOL changed = TRUE);

  BOOL OnNotify(WPARAM wp, LPARAM lp, LRESULT* result) override;
  BOOL OnCommand(WPARAM wp, LPARAM lp) override;

  CPropertySheet* m_pSheet = nullptr;
  UINT m_nIDCaption = 0;
  // The caption shown on the page's tab (from the caption string, else the
  // template's caption).
  std::string TabText() const;
};

struct QelPropSheetHeader {
  DWORD dwFlags = 0;
  UINT nStartPage = 0;
};

class CPropertySheet : public CDialog {
 public:
  explicit CPropertySheet(UINT captionId = 0, CWnd* parent = nullptr, UINT selectPage = 0);
  explicit CPropertySheet(LPCTSTR caption, CWnd* parent = nullptr, UINT selectPage = 0);
  ~CPropertySheet() override;

  void Construct(UINT captionId, CWnd* parent = nullptr, UINT selectPage = 0);
  void AddPage(CPropertyPage* page);
  void RemovePage(int index);
  int GetPageCount() const { return static_cast<int>(m_pages.size()); }
  CPropertyPage* GetPage(int index) const;
  int GetPageIndex(const CPropertyPage* page) const;
  CPropertyPage* GetActivePage() const;
  int GetActiveIndex() const;
  BOOL SetActivePage(int index);
  BOOL SetActivePage(CPropertyPage* page);
  void SetTitle(LPCTSTR title);

  INT_PTR DoModal() override;
  // The sheet as a child window of another window (WS_CHILD in style), or
  // a modeless popup.
  BOOL Create(CWnd* parent, DWORD style = 0, DWORD exStyle = 0);
  // As if the user pressed OK (PSBTN_OK), Cancel (PSBTN_CANCEL) or Apply.
  BOOL PressButton(int button);
  // A disabled tab is drawn greyed and cannot be chosen by a click or by
  // Ctrl+Tab; SetActivePage still shows its page.
  void EnableTab(int index, BOOL enable);
  BOOL IsTabEnabled(int index) const;

  virtual BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wp, LPARAM lp) override;
  // Ctrl+Tab and Ctrl+PgDn show the next page, Ctrl+Shift+Tab and
  // Ctrl+PgUp the previous one; then the dialog's keys.
  BOOL PreTranslateMessage(MSG* msg) override;
  void PostNcDestroy() override;
  // The page area of a sheet made in a window takes a new size: the tab
  // frame around it follows (its tabs wrap anew for the width) and every
  // page window takes the size. The place of the area stays.
  void SetPageAreaSize(int width, int height);
  // PSM_GETTABCONTROL answers with the sheet's tab control (TabControl).
  LRESULT WindowProc(UINT msg, WPARAM wp, LPARAM lp) override;
  BOOL OnNotify(WPARAM wp, LPARAM lp, LRESULT* result) override;
  // The sheet's tabs as a tab control window (made on the first request,
  // in place of the drawn tab row), so that a program class can subclass
  // it; null before the sheet's window exists. Its selection follows the
  // active page, and a choice made on it activates that page.
  HWND TabControl();

  QelPropSheetHeader m_psh;
  std::string m_strCaption;

 protected:
  HWND Build(HWND parent, bool child);
  BOOL ActivatePage(int index);
  BOOL ApplyAll();
  void Layout();

  std::vector<CPropertyPage*> m_pages;
  int m_active = -1;
  friend bool qelui::SheetTabRect(const CPropertySheet*, int, RECT*);
  friend int qelui::SheetTabRows(const CPropertySheet*);
  void PlacePages();
  qelui::SheetTabRow* m_tabs = nullptr;
  HWND m_tabCtrl = nullptr;
  void FillTabControl();
  int m_pageX = 0, m_pageY = 0, m_pageW = 0, m_pageH = 0;
  bool m_child = false;
  std::vector<int> m_disabledTabs;
};
