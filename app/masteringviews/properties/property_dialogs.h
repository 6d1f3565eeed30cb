// The property dialogs of the mastering layout's rows: the row dialog
// (data track, session, folder and file rows), the disc dialog (the root
// row, or the boot settings alone when the mastering job asks), the audio
// track dialog, and the in-place attribute editor.
//
// Each dialog (template 7273) holds its property sheet as a child window at
// the top-left corner of placeholder 6764. The sheet makes a page's window
// the first time the page is shown; only pages that were made are applied,
// and what an apply stores is decided by the functions of property_rules.h.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "masteringviews/properties/property_rules.h"
#include "ui/afxwin.h"
#include "ui/propsheet.h"
#include "ui/treelist.h"

// What a dialog works on: the pane's layout, the row, the document and the
// layout's disc settings.
struct SPropertyContext {
  CLayoutModel* layout = nullptr;
  LayoutRowId row = 0;
  CMivoDoc* document = nullptr;
  CPriorityListModel* list = nullptr;
  SLayoutDiscSettings* disc = nullptr;
  BOOL writeCdText = FALSE;  // the write settings' CD-Text switch
  BOOL floppyB = FALSE;      // a second floppy is configured
  // Prepares the layout's write again after a change (the layout data
  // base's PrepareWrite(0)); none: nothing.
  std::function<void()> prepareWrite;
  // Message boxes; none: the framework's message box.
  PropertyMessage message;

  void Show(UINT id, const CString& argument = CString(), UINT caption = 0, UINT flags = MB_OK) const;
};

// A page of a row dialog: it knows the context and whether it was added to
// the sheet and initialised.
class CRowPage : public CPropertyPage {
 public:
  CRowPage(UINT templateId, SPropertyContext& context) : CPropertyPage(templateId), m_context(context) {}
  BOOL OnInitDialog() override;
  BOOL m_added = FALSE;
  BOOL m_initialised = FALSE;

 protected:
  SPropertyContext& m_context;
};

// A dialog of template 7273 whose sheet is a child window at 6764.
class CPropertyHost : public CDialog {
 public:
  static constexpr UINT kTemplate = 7273;
  static constexpr int kPlaceholder = 6764;
  CPropertyHost(CPropertySheet& sheet, CWnd* parent);
  BOOL OnInitDialog() override;
  CPropertySheet& Sheet() { return m_sheet; }
  // Adds the page to the sheet and marks it added.
  void Add(CRowPage& page);

 protected:
  CPropertySheet& m_sheet;
};

// ---- the row dialog ----

class CPropDataTrack : public CRowPage {
 public:
  static constexpr UINT kTemplate = 7296;
  explicit CPropDataTrack(SPropertyContext& c) : CRowPage(kTemplate, c) {}
  BOOL OnInitDialog() override;
  BOOL Apply();
};

class CDataTrackSetting : public CRowPage {
 public:
  static constexpr UINT kTemplate = 7304;
  explicit CDataTrackSetting(SPropertyContext& c) : CRowPage(kTemplate, c) {}
  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wp, LPARAM lp) override;
  BOOL Apply();
};

class CTabPropFile : public CRowPage {
 public:
  static constexpr UINT kTemplate = 7276;
  explicit CTabPropFile(SPropertyContext& c) : CRowPage(kTemplate, c) {}
  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wp, LPARAM lp) override;
  BOOL Apply();
};

class CFSPropSheet : public CPropertySheet {
 public:
  explicit CFSPropSheet(SPropertyContext& c);
  CPropDataTrack m_dataTrack;
  CDataTrackSetting m_setting;
  CTabPropFile m_file;
};

class CPropInfo : public CPropertyHost {
 public:
  CPropInfo(SPropertyContext& context, CWnd* parent);
  void OnOK() override;
  CFSPropSheet m_propSheet;

 private:
  SPropertyContext& m_context;
};

// The in-place attribute editor (template 7314), modeless over the
// attribute cell; 7004 applies to the row, IDCANCEL closes.
class CAttEdit : public CDialog {
 public:
  static constexpr UINT kTemplate = 7314;
  CAttEdit(CLayoutModel& layout, LayoutRowId row, CWnd* parent = nullptr);
  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wp, LPARAM lp) override;

 private:
  CLayoutModel& m_layout;
  LayoutRowId m_row;
  COXBitmapButton m_cancel, m_apply;
};

// ---- the disc dialog ----

class CTabPropCD : public CRowPage {
 public:
  static constexpr UINT kTemplate = 7277;
  explicit CTabPropCD(SPropertyContext& c) : CRowPage(kTemplate, c) {}
  BOOL OnInitDialog() override;
  void OnPaint() override;
  LRESULT WindowProc(UINT msg, WPARAM wp, LPARAM lp) override;
  // The click of the chart at a point of the page's client area.
  void ChartClick(POINT point);
  const SDiscChart& Chart() const { return m_chart; }
  CString CatalogText() const;

 private:
  // The chart's ellipses and their regions, made once for the frame.
  void LayoutChart();
  SDiscUsage m_usage;
  SDiscChart m_chart;
  std::vector<std::unique_ptr<CRgn>> m_regions;
  CRgn m_centre;
};

class CExclude : public CRowPage {
 public:
  static constexpr UINT kTemplate = 7300;
  explicit CExclude(SPropertyContext& c) : CRowPage(kTemplate, c) {}
  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wp, LPARAM lp) override;
  BOOL OnNotify(WPARAM wp, LPARAM lp, LRESULT* result) override;
  BOOL PreTranslateMessage(MSG* msg) override;
  LRESULT WindowProc(UINT msg, WPARAM wp, LPARAM lp) override;
  BOOL Apply();
  std::vector<CString> Items() const;
  COXTreeCtrl& List() { return m_list; }
  // Starts editing the label of an item (the list keeps at most 3
  // characters).
  void EditItem(int item);

 private:
  void AddItem();
  void RemoveSelected();
  // The end of an edit: TRUE when the text was taken.
  BOOL EndEdit(int item, const CString& text);
  // A flat tree-list: a list view with in-place label editing.
  COXTreeCtrl m_list;
  COXBitmapButton m_add, m_remove;
};

class CCDTest : public CRowPage {
 public:
  static constexpr UINT kTemplate = 7310;
  explicit CCDTest(SPropertyContext& c) : CRowPage(kTemplate, c) {}
  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wp, LPARAM lp) override;
  BOOL Apply();

 private:
  std::vector<std::pair<CString, DWORD>> m_languages, m_genres;
};

class CBootSetting : public CRowPage {
 public:
  static constexpr UINT kTemplate = 7305;
  explicit CBootSetting(SPropertyContext& c) : CRowPage(kTemplate, c) {}
  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wp, LPARAM lp) override;
  BOOL Apply();
  SBootPage Read() const;

 private:
  void FillEmulation(int sourceValue, int position);
};

class CPropCDSheet : public CPropertySheet {
 public:
  explicit CPropCDSheet(SPropertyContext& c);
  CTabPropCD m_usage;
  CExclude m_exclude;
  CCDTest m_cdText;
  CBootSetting m_boot;
};

class CPropCD : public CPropertyHost {
 public:
  // `withRow` FALSE: the boot settings alone (the mastering job's question).
  CPropCD(SPropertyContext& context, BOOL withRow, CWnd* parent);
  void OnOK() override;
  CPropCDSheet m_propSheet;

 private:
  SPropertyContext& m_context;
  BOOL m_withRow;
};

// ---- the audio track dialog ----

class CTabGenPropTrack : public CRowPage {
 public:
  static constexpr UINT kTemplate = 7298;
  explicit CTabGenPropTrack(SPropertyContext& c) : CRowPage(kTemplate, c) {}
  BOOL OnInitDialog() override;
  BOOL Apply();
};

class TrkCDText : public CRowPage {
 public:
  static constexpr UINT kTemplate = 6739;
  explicit TrkCDText(SPropertyContext& c) : CRowPage(kTemplate, c) {}
  BOOL OnInitDialog() override;
  BOOL Apply();
  BOOL Shown() const;
};

class CAudioPropSheet : public CPropertySheet {
 public:
  explicit CAudioPropSheet(SPropertyContext& c);
  CTabGenPropTrack m_general;
  TrkCDText m_text;
};

class CGenAudioTrack : public CPropertyHost {
 public:
  CGenAudioTrack(SPropertyContext& context, CWnd* parent);
  BOOL OnInitDialog() override;
  void OnOK() override;
  CAudioPropSheet m_propSheet;

 private:
  SPropertyContext& m_context;
};

// ---- opening the dialogs ----

// The dialog a layout row's properties open in: the disc dialog for the
// root row, the row dialog for session and data-track rows and rows with a
// data record, the audio track dialog for other rows with an audio record.
enum class ERowDialog { kNone, kRow, kDisc, kAudioTrack };
ERowDialog RowDialogFor(const FSItemInfo* record);
// Runs the row's dialog modally; 0 when the row has none.
INT_PTR ShowRowProperties(SPropertyContext& context, CWnd* parent);
// The boot settings alone, as the mastering job's boot question shows them
// (the layout tree's command 6026, HandleBootCommand).
INT_PTR ShowBootSettings(SPropertyContext& context, CWnd* parent);
