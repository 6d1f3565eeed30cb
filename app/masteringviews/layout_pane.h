// CFSPane: the dialog (template 7267) that fills the layout page of a CD or
// DVD mastering project. Above: the folder tree (7002) and the file list
// (7003) of the local file system; below them the layout tree (7168) or, in
// its place, the priority list (7171); under those the capacity bar (7006)
// with its ruler and, under a third splitter, the project's status pane.
// The pane shows and edits the layout its document owns (CMasteringLayout:
// the model, the file-system source, the adding/moving/key code and the
// write preparation), and it is the layout's host while it shows it: the
// layout's operations reach the pane's capacity display, deletions and
// shortcut resolution through ILayoutHost.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "layout/fs_database.h"
#include "layout/index_edit.h"
#include "layout/layout_add.h"
#include "layout/layout_edit.h"
#include "layout/layout_editors.h"
#include "layout/layout_host.h"
#include "layout/layout_model.h"
#include "layout/layout_move.h"
#include "layout/layout_preparation.h"
#include "layout/layout_scan.h"
#include "layout/layout_stream.h"
#include "layout/layout_tree_view.h"
#include "layout/priority_list.h"
#include "layout/layout_write_prep.h"
#include "masteringviews/capacity.h"
#include "masteringviews/explorer_panes.h"
#include "masteringviews/properties/property_rules.h"
#include "shell/shared_controls.h"
#include "shell/splitters.h"
#include "ui/afxwin.h"
#include "ui/menu.h"

class CMivoDoc;
class CDoc7View;
class CSystemImageList;
class COptions;
class CCdxDeviceMgr;

// Commands of the layout pane (sent by its menus).
namespace FSPaneCmd {
inline constexpr UINT kRename = 6002;
inline constexpr UINT kProperties = 6003;
inline constexpr UINT kDelete = 6004;
inline constexpr UINT kShowPriority = 6007;
inline constexpr UINT kShowTree = 6008;
inline constexpr UINT kNewFolder = 6009;
inline constexpr UINT kCopy = 6016;
inline constexpr UINT kCut = 6017;
inline constexpr UINT kPaste = 6018;
inline constexpr UINT kAddIndex = 6020;
inline constexpr UINT kDeleteIndex = 6021;
inline constexpr UINT kEditIndex = 6022;
inline constexpr UINT kReadSession = 6026;
inline constexpr UINT kOpen = 6135;
inline constexpr UINT kFind = 57636;
inline constexpr UINT kReset = 1319;
inline constexpr UINT kFindNext = 7600;
}  // namespace FSPaneCmd

// The layout tree of the pane: the layout view that also takes the
// mastering job's command 6026 (the boot settings; the job then waits for
// the layout's boot event).
class CFSTreeView : public CLayoutView {
 public:
  std::function<void()> showBootSettings;
  // Esc while the filter dialog's filter waits to be dropped: this gives it
  // up (the pane's), in place of ending a row drag.
  std::function<BOOL()> cancelFilter;
  // Delete and the clipboard keys (Ctrl+C, Ctrl+X, Ctrl+V) of the tree, as
  // the menu commands send them (the pane's); the arrows, F2 and the rest
  // keep the tree's own handling.
  std::function<void(UINT key, UINT code)> layoutKey;
  // Files dropped from the desktop at a client point (the pane's).
  std::function<void(const std::vector<std::string>& paths, POINT at)> filesDropped;
  // The filter dialog's filter waiting for a click on a row: whether one
  // waits, the pointer moving over the tree, the click's release.
  std::function<bool()> filterPending;
  std::function<void(POINT at)> filterHover;
  std::function<void(POINT at)> filterDrop;
  LRESULT WindowProc(UINT msg, WPARAM wp, LPARAM lp) override;
  BOOL PreTranslateMessage(MSG* msg) override;
};

class CFSPane : public CDialog, public ILayoutHost {
 public:
  enum { IDD = 7267 };
  // Control ids of the template.
  enum : int {
    kFolderTree = 7002,
    kFileList = 7003,
    kCapacityBar = 7006,
    kLayoutTree = 7168,
    kPriorityList = 7171,
    kBarTreeList = 7165,
    kBarFolderList = 7166,
    kBarStatus = 7167,
  };
  // The bitmap of the layout's row icons (mask colour 0xFF00FF).
  static constexpr UINT kRowIcons = 7261;

  CFSPane(CWnd* parent, CMivoDoc* doc);
  ~CFSPane() override;

  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wp, LPARAM lp) override;
  LRESULT WindowProc(UINT msg, WPARAM wp, LPARAM lp) override;
  void OnPaint() override;

  // --- what the layout page and the write page use ---
  // The layout tree takes input (FALSE while the layout is locked or a
  // question is open).
  BOOL IsTreeEnabled() const;
  // Destination rows are being rebuilt, an addition runs or a question
  // waits for its answer.
  BOOL IsBusy() const;
  // Empties the layout to a fresh root row (no structure, counters reset).
  void ResetLayout();
  CLayoutModel* Layout() { return &m_model; }
  CFSDataBase* Database() { return m_layout.database.get(); }
  CLayoutWritePrep* WritePrep() { return m_layout.prep.get(); }
  // The job's preparation of the layout; null before the layout is bound
  // or without a document.
  CLayoutPreparation* Preparation() { return m_layout.preparation.get(); }
  CFSTreeView& Tree() { return m_tree; }
  CPriorityView& PriorityView() { return m_priorityView; }
  CPriorityListModel& PriorityList() { return m_priority; }
  CLayoutAdder& Adder() { return *m_adder; }
  CLayoutScan& Scan() { return *m_scan; }
  CLayoutMover& Mover() { return *m_mover; }
  CLeftExp& FolderTree() { return m_folderTree; }
  CRightExp& FileList() { return m_fileList; }
  CGradientProgressCtrl& CapacityBar() { return m_bar; }
  CMivoDoc* Document() const { return m_doc; }
  // Whether the project writes CD-Text: the write settings' CD-Text box
  // (the document's option 4), or the switch a caller set.
  BOOL WritesCdText() const;
  void SetPage(CDoc7View* page) { m_page = page; }
  // Stores the status pane, makes it a child of the pane and the lower side
  // of bar 7167.
  void SetStatusPane(CWnd* pane);
  // The status bar whose panes 0-3 show the counts, the capacity, the disc
  // kind's hint and the warning (the main frame's; tests give their own).
  void SetStatusBar(CStatusBarCtrl* bar) { m_statusBar = bar; }
  // The priority list is shown in place of the tree.
  BOOL PriorityShown() const { return m_priorityShown; }
  void ShowPriorityList(BOOL show);
  // The settings store ("Confirmations", "Defaults", "HideLog"); by default
  // the program's.
  void SetOptions(COptions* options);
  COptions* Options() const;
  DWORD Confirmations() const;
  // The device manager the write preparation measures the layout with (the
  // image recorder); by default the program's.
  void SetDevices(CCdxDeviceMgr* devices);

  // --- capacity display ---
  // The target as the display knows it (document, settings, tree).
  capacity::STarget Target() const;
  // Sets the bar's range for the target and the capacity the layout is
  // measured against (kept in the pane; the ruler's paint only reads it).
  void SetCapacityRange();
  DWORD Capacity() const { return m_capacity; }
  // The texts last written to status panes 0-3.
  const CString& StatusText(int pane) const { return m_statusTexts[pane]; }
  // Puts the texts of the last measure into the status bar again (the
  // project's window became the active one).
  void ShowStatusTexts();
  // The layout tree's writable limit and its existing-disc flag.
  DWORD writableLimit = 0xFFFFFFFFu;
  BOOL existingDisc = FALSE;
  // The first writer is a recorder of its own (not the image recorder nor
  // a network recorder).
  BOOL realWriter = FALSE;

  // --- ILayoutHost ---
  void UpdateCapacityStatus(int mode, BOOL rebuild) override;
  void DeleteItem(LayoutRowId row, int argument) override;
  void DeleteSelectedItems() override;
  void SetPendingDelete(LayoutRowId row, int argument) override;
  CString ResolveShortcut(const CString& path, CCdxLog* log) override;
  BOOL RelayoutPending() const override { return m_relayoutPending; }
  void ClearLayoutLoaded() override { m_layoutLoaded = FALSE; }
  void SetRelayoutPending(BOOL pending) { m_relayoutPending = pending; }
  BOOL LayoutLoaded() const { return m_layoutLoaded; }
  // What the restored layout got of the rows the layout page keeps: the
  // writer rows above the disc row, the next-session row.
  DWORD RestoredWriterRows() const { return m_restoredWriterRows; }
  BOOL RestoredNextSession() const { return m_restoredNextSession; }
  BOOL Deleting() const { return m_deleting; }

  // --- editing commands ---
  // A new folder below the focused folder (a new data layout first when
  // the layout is empty). The row, 0 when none could be made.
  LayoutRowId NewFolder();
  // Opens a row's source file with the desktop's opener.
  BOOL OpenSource(LayoutRowId row);
  // The Properties of a row through the mastering views' seam (a writer or
  // cluster row opens the device explorer). The dialog's result, -1 for
  // none.
  INT_PTR ShowProperties(LayoutRowId row);
  // The disc settings the disc dialogs read and store.
  SLayoutDiscSettings& DiscSettings() { return m_discSettings; }
  // The write settings' CD-Text switch and a configured second floppy, as
  // the property dialogs get them.
  BOOL writeCdText = FALSE;
  BOOL floppyB = FALSE;
  // Whether a row's name may be edited in place (not a session, writer,
  // cluster or generated row), and the end of such an edit: the name
  // checked and taken into the row's record and the writing order.
  BOOL NameEditable(LayoutRowId row) const;
  ENameCommit CommitName(LayoutRowId row, const CString& typed);
  // The extensions and dates that keep files out of an addition: the
  // project's (document) become the disc dialog's and the scan's, and the
  // disc dialog's, once confirmed, the project's and the scan's.
  void TakeDocumentExclusions();
  void ApplyDiscExclusions();
  // Reads the file system of a track of the target disc into its row (the
  // row of a track not read yet, with its placeholder child): on the
  // session-read command, or when the row is opened (`opened`: only while
  // the tree is shown and takes input). TRUE when the disc was read.
  BOOL ReadSessionRow(LayoutRowId row, BOOL opened);
  // A new index row below the focused index row's track, its time editor
  // started; 0 when none was made.
  LayoutRowId AddIndexRow(LayoutRowId focused);
  // The end of an index time edit (column 7) of `row`; a cancelled edit
  // passes no text (a row just added then goes again).
  EIndexCommit CommitIndexEdit(LayoutRowId row, const CString* typed);
  // Whether column 7 of a row is an index time that may be edited.
  BOOL IndexTimeEditable(LayoutRowId row) const;
  // The attribute editor over the attribute cell (column 3) of a file or
  // folder row; FALSE for other rows.
  BOOL OpenAttributeEditor(LayoutRowId row);
  // The menu a right click on `row` opens, with its items' states set; null
  // when the row opens none.
  CMenu* ContextMenu(LayoutRowId row);
  CMenu& TreeMenu() { return m_treeMenu; }
  CMenu& IndexMenu() { return m_indexMenu; }
  CMenu& SessionMenu() { return m_sessionMenu; }
  CMenu& PriorityMenu() { return m_priorityMenu; }
  // Adds paths dragged from the explorer panes and dropped at a screen
  // point: on the layout tree at the row under it (none: the disc row),
  // elsewhere nothing.
  void DropExplorerPaths(const std::vector<CString>& paths, POINT screen);
  // Files and folders dropped from the desktop onto the layout tree at a
  // point of its client area: added at the row there (none: the disc row);
  // names that are no UTF-8 are left out with their message.
  void DropDesktopFiles(const std::vector<std::string>& paths, POINT client);
  // The filter the filter dialog handed over, dropped at a point of the
  // tree's client area: added at a folder, data track, data session or the
  // disc row; another row logs event 6623 and keeps it waiting; an audio
  // layout logs 6625 and gives it up. FALSE when no filter waits.
  BOOL DropPendingFilter(POINT client);
  // Gives the waiting filter up (Esc); its temporary file is deleted.
  void CancelPendingFilter();
  static constexpr UINT kTextFilterRow = 6623, kTextFilterAudio = 6625;

  // The size layout of a client area W x H (raised to the minimum size).
  struct SLayoutRects {
    RECT folderTree, fileList, tree, barTreeList, barFolderList, capacity, status, barStatus;
  };
  SLayoutRects ComputeLayout(int width, int height, int statusHeight) const;
  SIZE MinimumSize() const { return m_minimum; }

 private:
  void BuildMenus();
  void Relayout();
  void BindLayout();
  // The settings the layout's additions and preparations read ("Defaults"
  // bit 0x10000: CD-Text from the sources).
  void TakeOptionSwitches();
  // Moves a layout read from the project file into the live tree.
  void RestoreLayout(CFS& saved);
  BOOL OnNotify(NMHDR* hdr, LRESULT* result);
  void Highlight(COXTreeCtrl& tree, HTREEITEM& last, int columns, BOOL always);
  void PaintRuler(CDC* dc);
  LayoutRowId TreeRowAt(POINT screen) const;
  // The adder takes the project's confirmations, disc kind and capacity.
  void PrepareAdder();
  void RefreshDataSizes();
  // Opens the structural rows (root, sessions, data tracks).
  void ExpandStructure();

  CMivoDoc* m_doc;
  // The layout shown: the document's, made for it when the pane is made;
  // without a document the pane's own.
  std::unique_ptr<CMasteringLayout> m_ownLayout;
  CMasteringLayout& m_layout;
  CLayoutModel& m_model;
  CPriorityListModel& m_priority;
  CLayoutScan* const m_scan;
  CLayoutAdder* const m_adder;
  CLayoutEditor* const m_editor;
  CLayoutMover* const m_mover;
  CDoc7View* m_page = nullptr;
  BOOL m_initialised = FALSE;
  SIZE m_minimum{0, 0};
  int m_treeRightMargin = 0;
  BOOL m_layoutLoaded = FALSE;
  DWORD m_restoredWriterRows = 0;
  BOOL m_restoredNextSession = FALSE;
  HTREEITEM m_highlightTree = nullptr, m_highlightPriority = nullptr;
  BOOL m_populate = TRUE;
  BOOL m_deleting = FALSE;
  BOOL m_relayoutPending = FALSE;
  BOOL m_hideLog = FALSE;
  CWnd* m_statusPane = nullptr;
  int m_savedStatusHeight = -1;
  LayoutRowId m_pendingDelete = 0;
  LayoutRowId m_addedIndexRow = 0;
  BOOL m_readingSession = FALSE;
  int m_pendingDeleteArgument = 1;
  BOOL m_priorityShown = FALSE;
  BOOL m_keyWithCtrl = FALSE;
  DWORD m_capacity = 0;
  CString m_statusTexts[4];
  // The overfull warning last put into the event list (0: the layout
  // fitted since), so that each time the layout grows too big it is said
  // once.
  UINT m_overfullLogged = 0;
  CStatusBarCtrl* m_statusBar = nullptr;
  COptions* m_options = nullptr;
  CCdxDeviceMgr* m_devices = nullptr;

  SLayoutDiscSettings m_discSettings;

  CxSplitterWnd m_barFolderList;
  CySplitterWnd m_barTreeList;
  CMultiYSplitterWnd m_barStatus;
  CLeftExp m_folderTree;
  CRightExp m_fileList;
  CFont m_font;
  std::unique_ptr<CSystemImageList> m_systemImages;
  std::unique_ptr<CImageList> m_images;
  CPriorityView m_priorityView;
  CGradientProgressCtrl m_bar;
  CFSTreeView m_tree;
  CMenu m_priorityMenu, m_treeMenu, m_indexMenu, m_sessionMenu;
};
