// The file filter dialog of the mastering projects: five pages that state
// which files below a source folder are wanted (name, date, attributes,
// size, contained text), a list of such rules, filter files (".bot") to keep
// them, and the hand-over of a filter to the layout, which the user then
// drops on a layout folder like a dragged file.
#pragma once

#include <vector>

#include "jobs/bitmap_button_ex.h"
#include "layout/layout_scan.h"
#include "ui/afxwin.h"
#include "ui/historycombo.h"
#include "ui/treelist.h"

class COptions;
class CFSFilter;

// The filter handed to the layout: the filter file and whether a drop of
// it is pending. One per process; the layout tree takes or cancels it.
struct SPendingFilterDrop {
  CString path;
  BOOL pending = FALSE;
};
SPendingFilterDrop& PendingFilterDrop();

// What a filter file holds besides its rules.
struct SFilterFile {
  DWORD listMode = 0;
  DWORD temporary = 0;
  std::vector<SFilterFileRule> rules;
};
// Reads a whole filter file; FALSE (nothing read) for another version, a
// short or damaged file, or one that cannot be opened.
BOOL ReadFilterFile(const CString& path, SFilterFile& file);

// A page of the filter sheet: any change of its controls tells the dialog
// that the filter was modified.
class CBotPage : public CPropertyPage {
 public:
  CBotPage(UINT templateId, CFSFilter* owner) : CPropertyPage(templateId), m_owner(owner) {}
  BOOL OnCommand(WPARAM wp, LPARAM lp) override;
  BOOL PreTranslateMessage(MSG* msg) override;
  void FillCombo(int id, std::initializer_list<UINT> texts);
  int ComboIndex(int id) const;
  void SetComboIndex(int id, int index);
  CFSFilter* m_owner;
  // Enter is swallowed by page 0 too; Esc by pages 0 to 3.
  BOOL m_swallowEnter = FALSE, m_swallowEscape = TRUE;
};

class CBotPage0 : public CBotPage {
 public:
  enum { IDD = 7315 };
  explicit CBotPage0(CFSFilter* owner) : CBotPage(IDD, owner) { m_swallowEnter = TRUE; }
  BOOL OnInitDialog() override;
};

class CBotPage1 : public CBotPage {
 public:
  enum { IDD = 7316 };
  explicit CBotPage1(CFSFilter* owner) : CBotPage(IDD, owner) {}
  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wp, LPARAM lp) override;
  BOOL OnNotify(WPARAM wp, LPARAM lp, LRESULT* result) override;
  // Date rule 3 shows both date and time pairs, 1, 2 and 4 the first, 5
  // the days edit, 0 none.
  void ShowForRule(int rule);
  CSpinButtonCtrl m_days;
  BOOL m_setting = FALSE;
};

class CBotPage2 : public CBotPage {
 public:
  enum { IDD = 7317 };
  explicit CBotPage2(CFSFilter* owner) : CBotPage(IDD, owner) {}
  BOOL OnInitDialog() override;
};

class CBotPage3 : public CBotPage {
 public:
  enum { IDD = 7318 };
  explicit CBotPage3(CFSFilter* owner) : CBotPage(IDD, owner) {}
  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wp, LPARAM lp) override;
  // Size rule 3 shows both sizes, 1, 2 and 4 the first, 0 none.
  void ShowForRule(int rule);
};

class CBotPage4 : public CBotPage {
 public:
  enum { IDD = 7319 };
  explicit CBotPage4(CFSFilter* owner) : CBotPage(IDD, owner) { m_swallowEscape = FALSE; }
  BOOL OnInitDialog() override;
};

class CFilterSheet : public CPropertySheet {
 public:
  explicit CFilterSheet(CFSFilter* owner);
  CBotPage0 m_page0;
  CBotPage1 m_page1;
  CBotPage2 m_page2;
  CBotPage3 m_page3;
  CBotPage4 m_page4;
};

class CFSFilter : public CDialog {
 public:
  enum { IDD = 6753 };
  static constexpr UINT_PTR kSummaryTimer = 1;
  static constexpr UINT kSummaryMs = 2000;

  explicit CFSFilter(CWnd* parent = nullptr);
  ~CFSFilter() override;

  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wp, LPARAM lp) override;
  BOOL OnNotify(WPARAM wp, LPARAM lp, LRESULT* result) override;
  BOOL PreTranslateMessage(MSG* msg) override;
  LRESULT WindowProc(UINT msg, WPARAM wp, LPARAM lp) override;
  void OnOK() override;
  void OnTimer(UINT_PTR id) override;

  // The settings store for "WorkFolder" and "TempFolder"; by default the
  // running application's.
  void SetOptions(COptions* options) { m_options = options; }
  COptions* Options() const;

  // The pages' values as a rule.
  void ReadPages(FltAtt& rule);
  // Shows a rule on the pages; with a row its path, else the dialog's path.
  void ShowRule(const FltAtt& rule, int row);
  void ClearPages();
  // The summary of every page (the timer's work), and the enabling that
  // follows from them.
  void UpdateSummaries();
  void SetListMode(BOOL list);
  // Writes the filter file; `temporary` is its temporary flag.
  BOOL WriteFile(const CString& path, DWORD temporary);
  // A new temporary filter file in the temp folder; empty when none could
  // be written.
  CString WriteTemporaryFile();
  // Opens a filter file into the dialog (no question, no file chooser).
  BOOL OpenFile(const CString& path);
  // Called by the pages on every change.
  void PageChanged() {
    if (!m_filling) m_unchanged = FALSE;
  }

  // The commands.
  void OnNew();
  void OnOpen();
  void OnSave();
  void OnSaveAs();
  // Apply; `quiet` for the click on the filter picture (no message 5016).
  void OnApply(BOOL quiet = FALSE);
  void OnAddRule(BOOL thenListMode);
  void OnDeleteRule();
  void OnListClick();
  void OnBrowse();
  BOOL ValidatePath();
  BOOL ValidateFolderName();

  CString PathText() const;
  int RuleCount() const { return static_cast<int>(m_rules.size()); }
  int SelectedRow() const;

  CFilterSheet m_sheet;
  CString m_fileName;
  BOOL m_unchanged = TRUE;
  BOOL m_listMode = FALSE;
  DWORD m_temporary = 0;
  FltAtt m_working;
  int m_shownRow = -1;
  COXHistoryCombo m_history;
  COXTreeCtrl m_list;
  // The rules of the list's rows, in row order.
  std::vector<FltAtt> m_rules;
  CString m_defaultPath;
  CString m_pathText;
  int m_fullHeight = 0, m_shortHeight = 0;
  COXBitmapButtonEx m_addButton, m_deleteButton, m_browseButton;
  // Set while the dialog fills its controls itself.
  BOOL m_filling = FALSE;

 private:
  // Asks 5008 when modified: FALSE for Cancel; Yes saves first.
  BOOL AskSave();
  void SetTitleFor(const CString& name);
  void ReadPagesIntoCurrent();
  void CommitShownRow();
  void Message(UINT id, UINT type);
  COptions* m_options = nullptr;
};
