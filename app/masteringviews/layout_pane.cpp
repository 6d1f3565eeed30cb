/*
 * Runs the mastering window's layout pane: explorer panes feed files into a layout tree, and a
 * capacity bar with a ruler measures the result against the target disc. User input reaches the
 * tree control or the pane's message handlers, which pass it to the layout's adder, mover or
 * editor; these change the shared row model, and UpdateCapacityStatus then prepares and measures
 * the target. The rows, totals, mode and the five node slots live in the model, so code that
 * removes rows must also clear slots and remembered tree items. OnInitDialog has to attach the
 * controls and set the callbacks before BindLayout connects the document's layout and restores a
 * saved one. While a question is open, questionFlag keeps the tree from accepting edits.
 */
#include "masteringviews/layout_pane.h"

#include <unistd.h>

#include <algorithm>

#include "core/utilities.h"
#include "devices/device_mgr.h"
#include "layout/destination_rows.h"
#include "layout/disc_layout.h"
#include "layout/layout_names.h"
#include "jobs/erase_view.h"
#include "jobs/job_devices.h"
#include "layout/layout_preparation.h"
#include "layout/session_import.h"
#include "masteringviews/filter_dialog.h"
#include "masteringviews/layout_page.h"
#include "masteringviews/menu_states.h"
#include "masteringviews/pane_rules.h"
#include "masteringviews/properties_seam.h"
#include "masteringviews/shortcut.h"
#include "masteringviews/status_texts.h"
#include "shell/mivo_app.h"
#include "shell/mivo_doc.h"
#include "shell/options.h"
#include "shell/pro_pages.h"
#include "shell/system_image_list.h"
#include "ui/appext.h"
#include "ui/capture.h"
#include "ui/editinput.h"

#include "win32/path_parts.h"
#include "win32/shellexec.h"

namespace {

CString Text(UINT id) {
  CString s;
  s.LoadString(id);
  return s;
}

// The id 2048 marks a separator, and the text id is then ignored, so the menu tables can carry 0
// there.
void AppendItem(CMenu& menu, UINT id, UINT text) {
  if (id == 2048) {
    menu.AppendMenu(MF_SEPARATOR, 2048, "");
  } else {
    menu.AppendMenu(MF_STRING | MF_ENABLED, id, Text(text));
  }
}

// Where the mouse pointer is, in screen co-ordinates.
POINT CursorPos() {
  POINT p{0, 0};
  ::GetCursorPos(&p);
  return p;
}

// A COLORREF keeps red in its lowest byte, so 255 equals RGB(255, 0, 0).
constexpr COLORREF kHighlight = 255;  // red
constexpr int kMargin = 4, kTop = 8;

}  // namespace

// --- the layout tree of the pane ---

BOOL CFSTreeView::PreTranslateMessage(MSG* msg) {
  // Escape belongs to an open label edit first. Without one, cancelFilter is asked, and it returns
  // FALSE when no filter waits, so the key then goes on to the base class as usual.
  if (msg->message == WM_KEYDOWN && msg->wParam == VK_ESCAPE && GetEditControl() == nullptr && cancelFilter &&
      cancelFilter())
    return TRUE;
  return CLayoutView::PreTranslateMessage(msg);
}

// The tests run in a fixed order: the boot command, a file drop, a waiting filter, the layout
// keys, then the base class. The pane supplies the callbacks in OnInitDialog, and one that is not
// set lets its message fall through.
LRESULT CFSTreeView::WindowProc(UINT msg, WPARAM wp, LPARAM lp) {
  // Sent to the tree window, this command id asks for the boot settings. The same id sent to the
  // pane reaches CFSPane::OnCommand and reads a session row instead, so the two must not be routed
  // to the same window.
  if (msg == WM_COMMAND && LOWORD(wp) == FSPaneCmd::kReadSession && Model() != nullptr) {
    // The mastering job's boot question: the sheet, then the job goes on.
    HandleBootCommand(*Model(), showBootSettings);
    return 0;
  }
  if (msg == WM_DROPFILES && filesDropped) {
    auto drop = reinterpret_cast<HDROP>(wp);
    std::vector<std::string> paths;
    // The index 0xFFFFFFFF asks DragQueryFile for the number of files instead of a name.
    const UINT count = DragQueryFile(drop, 0xFFFFFFFFu, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
      // With a null buffer the call returns the length without the terminator. A path of 4
      // characters gives a string of size 4, and the second call is told 5, because the string's
      // storage has room for the closing null as well.
      std::string path(DragQueryFile(drop, i, nullptr, 0), '\0');
      DragQueryFile(drop, i, path.data(), static_cast<UINT>(path.size() + 1));
      paths.push_back(path);
    }
    POINT at{0, 0};
    DragQueryPoint(drop, &at);
    // DragFinish frees the drop handle, so the paths and the drop point have to be copied out
    // before it. The callback below works on those copies alone.
    DragFinish(drop);
    if (!paths.empty()) filesDropped(paths, at);
    return 0;
  }
  if (filterPending && filterPending()) {
    // While a filter waits: the pointer shows where it would go, a left
    // click on a row drops it there; the press itself does nothing else.
    const POINT at{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
    // The coordinates were taken as signed 16-bit values, since a captured mouse can report
    // positions left of or above the window. Moving only updates the highlight and still reaches
    // the base class, while the button messages end here, so that a click meant for the filter
    // does not also select or drag a row.
    switch (msg) {
      case WM_MOUSEMOVE:
        if (filterHover) filterHover(at);
        break;
      case WM_LBUTTONDOWN:
      case WM_LBUTTONDBLCLK: return 0;
      case WM_LBUTTONUP:
        if (filterDrop) filterDrop(at);
        return 0;
      default: break;
    }
  }
  // Delete counts only without Shift and Ctrl and is sent with code 0; Ctrl+C, Ctrl+X and Ctrl+V
  // are sent with the mover's own codes. Any other key or combination stays with the base class,
  // for example for moving the caret.
  if (msg == WM_KEYDOWN && layoutKey) {
    const bool shift = GetKeyState(VK_SHIFT) < 0, control = GetKeyState(VK_CONTROL) < 0;
    UINT code = 0;
    bool taken = false;
    if (wp == VK_DELETE && !shift && !control) {
      taken = true;
    } else if (control && !shift && (wp == 'C' || wp == 'X' || wp == 'V')) {
      code = wp == 'C' ? CLayoutMover::kCodeCopy : wp == 'X' ? CLayoutMover::kCodeCut : CLayoutMover::kCodePaste;
      taken = true;
    }
    if (taken) {
      layoutKey(static_cast<UINT>(wp), code);
      return 0;
    }
  }
  return CLayoutView::WindowProc(msg, wp, lp);
}

// --- construction ---

BOOL CFSPane::WritesCdText() const { return writeCdText || (m_doc != nullptr && m_doc->m_option[4] != 0); }

// With a document the pane works on the layout MakeFor returns for it; without one it creates a
// layout of its own. Members are initialised in the order of their declaration, so m_ownLayout
// must be declared before m_layout, and m_layout before the members that are taken from it.
CFSPane::CFSPane(CWnd* parent, CMivoDoc* doc)
    : CDialog(IDD, parent),
      m_doc(doc),
      m_ownLayout(doc != nullptr ? nullptr : std::make_unique<CMasteringLayout>(nullptr)),
      m_layout(doc != nullptr ? CMasteringLayout::MakeFor(*doc) : *m_ownLayout),
      m_model(m_layout.model),
      m_priority(m_layout.priority),
      m_scan(m_layout.scan.get()),
      m_adder(m_layout.adder.get()),
      m_editor(m_layout.editor.get()),
      m_mover(m_layout.mover.get()) {
  m_adder->host = this;
  m_mover->host = this;
  m_model.capacityRefresh = [this](int mode, BOOL rebuild) { UpdateCapacityStatus(mode, rebuild); };
}

CFSPane::~CFSPane() {
  // The layout stays with the document; what reaches into the pane goes.
  m_tree.Attach(nullptr);
  m_priorityView.AttachList(nullptr);
  m_layout.DetachView();
  // OnInitDialog stores a callback here that captures this pane. The document outlives the pane,
  // so the callback has to go before the pane does, or a later key would call into a destroyed
  // object.
  if (m_doc != nullptr) m_doc->m_layoutKeys = nullptr;
}

void CFSPane::SetOptions(COptions* options) {
  m_options = options;
  TakeOptionSwitches();
}

void CFSPane::TakeOptionSwitches() {
  // "Defaults" bit 0x10000: tracks taken from files and images bring their
  // CD-Text (their titles name the rows).
  COptions* o = Options();
  const BOOL cdText = o != nullptr && (o->GetDefaults() & 0x10000u) != 0;
  m_adder->cdTextNames = cdText;
  if (m_layout.prep) m_layout.prep->cdTextFromSources = cdText;
}

// Options set on the pane win over those of the application. The result can be null when neither
// exists, so callers test it and fall back to their own default, such as no confirmation bits.
COptions* CFSPane::Options() const {
  if (m_options != nullptr) return m_options;
  CMivoApp* app = MivoApp();
  return app != nullptr ? app->GetOptions() : nullptr;
}

// The preparation may not exist yet when this is called. m_devices therefore keeps the manager,
// and BindLayout hands it to MakeSource; a manager set here also stops BindLayout from looking for
// one itself.
void CFSPane::SetDevices(CCdxDeviceMgr* devices) {
  if (m_layout.prep) m_layout.prep->devices = devices;
  // The adder reads dropped images through them too.
  if (m_adder) m_adder->devices = devices;
  m_devices = devices;
}

DWORD CFSPane::Confirmations() const {
  COptions* o = Options();
  return o != nullptr ? static_cast<DWORD>(o->GetConfirmations()) : 0;
}

// --- initialisation ---

void CFSPane::BuildMenus() {
  m_treeMenu.CreatePopupMenu();
  // Each pair is a command id and the string id of its text; 2048 with 0 gives a separator. All
  // items start enabled, and ContextMenu adjusts those its rules name before a row menu is shown.
  for (auto [id, text] : std::initializer_list<std::pair<UINT, UINT>>{{6009, 4452},
                                                                      {6135, 6644},
                                                                      {57636, 6606},
                                                                      {1319, 581},
                                                                      {2048, 0},
                                                                      {6004, 4453},
                                                                      {6002, 4454},
                                                                      {2048, 0},
                                                                      {6017, 4455},
                                                                      {6016, 4456},
                                                                      {6018, 4457},
                                                                      {2048, 0},
                                                                      {6007, 4458},
                                                                      {2048, 0},
                                                                      {6003, 4459}}) {
    AppendItem(m_treeMenu, id, text);
  }
  m_indexMenu.CreatePopupMenu();
  AppendItem(m_indexMenu, 6020, 6056);
  AppendItem(m_indexMenu, 6022, 6055);
  AppendItem(m_indexMenu, 6021, 4453);
  m_sessionMenu.CreatePopupMenu();
  AppendItem(m_sessionMenu, 6026, 6072);
  m_priorityMenu.CreatePopupMenu();
  AppendItem(m_priorityMenu, 6008, 4460);
}

// The order matters: the controls are subclassed before anything uses their window handles, the
// images and callbacks are set before rows appear, and BindLayout comes near the end because it
// may restore a whole saved layout. Relayout runs last, when everything it places exists.
BOOL CFSPane::OnInitDialog() {
  CDialog::OnInitDialog();
  m_layoutLoaded = FALSE;
  m_relayoutPending = FALSE;
  if (COptions* o = Options()) m_hideLog = o->HideLog != 0;
  BuildMenus();
  m_initialised = TRUE;
  m_pendingDelete = 0;
  m_highlightTree = m_highlightPriority = nullptr;
  m_deleting = FALSE;

  RECT client{};
  GetWindowRect(&client);
  // The size the dialog has at this point becomes the smallest size ComputeLayout works with.
  m_minimum = SIZE{client.right - client.left, client.bottom - client.top};

  m_tree.SubclassDlgItem(kLayoutTree, this);
  m_priorityView.SubclassDlgItem(kPriorityList, this);
  m_folderTree.SubclassDlgItem(kFolderTree, this);
  m_fileList.SubclassDlgItem(kFileList, this);
  m_bar.SubclassDlgItem(kCapacityBar, this);
  m_priorityView.ShowWindow(SW_HIDE);
  m_tree.layoutKey = [this](UINT key, UINT code) {
    // While a label is being edited, Delete and the clipboard keys belong to the edit control, and
    // a disabled tree must not change the layout.
    if (!IsTreeEnabled() || m_tree.GetEditControl() != nullptr) return;
    // The clipboard keys come with Ctrl held (a paste copies).
    m_keyWithCtrl = code != 0;
    m_mover->OnKeyDown(key, code, m_tree.CaretRow());
    // The flag stands for Ctrl only during this one call. Left set, it would make ctrlHeld report
    // Ctrl for later mouse drags and additions as well.
    m_keyWithCtrl = FALSE;
  };
  // Files and folders dragged from the desktop's file manager: the row
  // under the pointer shows the drop highlight while they hover, and the
  // drop adds them there.
  DragAcceptFiles(m_tree.m_hWnd, TRUE);
  qelui::SetDropHoverHandler(m_tree.m_hWnd, [this](const POINT* at) {
    // A null point means that no position is hovered any more, and selecting a null item takes the
    // highlight away. A disabled tree shows no highlight either, which matches DropDesktopFiles
    // refusing the drop.
    m_tree.SelectDropTarget(at != nullptr && IsTreeEnabled() ? m_tree.HitTest(*at) : nullptr);
  });
  m_tree.filesDropped = [this](const std::vector<std::string>& paths, POINT at) { DropDesktopFiles(paths, at); };
  // The filter dialog's filter waiting to be dropped: the row under the
  // pointer shows the drop highlight, a click drops it.
  m_tree.filterPending = [] { return PendingFilterDrop().pending; };
  m_tree.filterHover = [this](POINT at) { m_tree.SelectDropTarget(IsTreeEnabled() ? m_tree.HitTest(at) : nullptr); };
  m_tree.filterDrop = [this](POINT at) { DropPendingFilter(at); };
  m_tree.cancelFilter = [this] {
    // FALSE tells PreTranslateMessage that the key was not used, so Escape keeps its normal effect
    // when no filter waits.
    if (!PendingFilterDrop().pending) return FALSE;
    CancelPendingFilter();
    return TRUE;
  };

  AddLayoutTreeColumns(m_tree);
  AddPriorityListColumns(m_priorityView);
  m_fileList.SetupColumns();

  // The row icons: the desktop's small icons, then bitmap 7261.
  m_systemImages = std::make_unique<CSystemImageList>();
  m_images = std::make_unique<CImageList>();
  m_images->Create(16, 16, ILC_COLOR24 | ILC_MASK, 0, 32);
  CBitmap icons;
  if (icons.LoadBitmap(kRowIcons)) {
    // Magenta is the transparent colour of the bitmap. Add returns the index of the first new
    // image, and row icons are addressed as iconBase plus an offset; after a failed Add the -1 is
    // replaced by 0 so that these sums stay valid numbers.
    m_model.iconBase = m_images->Add(&icons, RGB(255, 0, 255));
    if (m_model.iconBase < 0) m_model.iconBase = 0;
  }
  m_systemImages->SetDestination(m_images.get());
  m_tree.SetImageList(m_images.get(), LVSIL_SMALL);
  m_priorityView.SetImageList(m_images.get(), LVSIL_SMALL);

  // The explorer panes follow the layout.
  SExplorerLink link;
  link.treeEnabled = [this] { return IsTreeEnabled(); };
  link.dragBegins = [this] {
    // The row id 0 stands above the top rows, so starting at FirstChild(0) and following
    // NextInOrder walks through the rows of the tree. The old selection is cleared because the
    // highlight now shows where the dragged files would land.
    for (LayoutRowId r = m_model.FirstChild(0); r != 0; r = m_model.NextInOrder(r)) {
      if (m_model.State(r) & kRowSelected) m_model.SetState(r, 0, kRowSelected);
    }
    m_tree.SelectDropTarget(m_tree.ItemOf(m_model.nodeSlots[0]));
  };
  link.dragMoves = [this](POINT screen) {
    const LayoutRowId row = TreeRowAt(screen);
    // Where no row lies under the pointer, the disc row in slot 0 is highlighted, because
    // DropExplorerPaths adds to that row when the drop hits an empty part of the tree.
    m_tree.SelectDropTarget(m_tree.ItemOf(row != 0 ? row : m_model.nodeSlots[0]));
  };
  link.dropped = [this](const std::vector<CString>& paths, POINT screen) { DropExplorerPaths(paths, screen); };
  link.dragCancelled = [this] { m_tree.SelectDropTarget(nullptr); };
  link.addToLayout = [this](const std::vector<CString>& paths) {
    if (!IsTreeEnabled()) return;
    m_adder->AddPaths(paths, m_model.nodeSlots[0]);
  };
  link.log = m_doc != nullptr ? m_doc->m_log : nullptr;
  m_folderTree.link = link;
  m_fileList.link = link;
  // A rename in one pane shows in the other.
  m_folderTree.renameHooks.failed = ShowRenameError;
  m_fileList.renameHooks.failed = ShowRenameError;
  m_folderTree.renameHooks.renamed = [this](const std::string& from, const std::string& to) {
    const std::string shown = m_fileList.Folder();
    // The shown folder is affected if it is the renamed one or lies below it. With "/a/b" renamed
    // to "/a/c", a list showing "/a/b/d" moves to "/a/c" plus "/d". The test for the slash keeps
    // "/a/bx" from matching.
    if (shown == from ||
        (shown.size() > from.size() && shown.compare(0, from.size(), from) == 0 && shown[from.size()] == '/')) {
      m_fileList.PopulateList(to + shown.substr(from.size()));
    } else if (!shown.empty()) {
      m_fileList.Refresh();
    }
  };
  m_fileList.renameHooks.renamed = [this](const std::string& from, const std::string&) {
    // The folder tree is rebuilt only if it holds an item for the old path; renaming a plain file
    // that has no item there leaves it alone.
    if (m_folderTree.FindPath(from) != nullptr) m_folderTree.Refresh();
  };
  // This has to be TRUE before the first selection below, because the resulting selection change
  // fills the file list only while the flag is set.
  m_populate = TRUE;
  if (m_folderTree.InitializeTree()) {
    HTREEITEM first = m_folderTree.GetRootItem();
    m_folderTree.FillItem(first);
    HTREEITEM child = m_folderTree.GetChildItem(first);
    // The first child of the root is selected, or the root itself when it has no children.
    m_folderTree.SelectItem(child != nullptr ? child : first);
  }

  // Splitters.
  if (CWnd* bar = GetDlgItem(kBarFolderList)) {
    m_barFolderList.Attach(this, bar);
    m_barFolderList.AddLeftPane(&m_folderTree);
    m_barFolderList.AddRightPane(&m_fileList);
  }
  if (CWnd* bar = GetDlgItem(kBarTreeList)) {
    m_barTreeList.Attach(this, bar);
    // The bar between the folder tree and the file list counts as a top pane too, so it is resized
    // together with the two panes it separates when the lower bar moves.
    m_barTreeList.AddTopPane(&m_barFolderList);
    m_barTreeList.AddTopPane(&m_folderTree);
    m_barTreeList.AddTopPane(&m_fileList);
    m_barTreeList.AddBottomPane(&m_tree);
    m_barTreeList.AddBottomPane(&m_priorityView);
  }
  if (CWnd* bar = GetDlgItem(kBarStatus)) {
    m_barStatus.Attach(this, bar);
    m_barStatus.SetMinSizes(80, 20);
    m_barStatus.AddTopPane(&m_bar, TRUE);
    m_barStatus.AddTopPane(&m_tree, FALSE);
    m_barStatus.AddTopPane(&m_priorityView, FALSE);
  }

  // The layout's own operations (their events go to the document's log,
  // which the layout reads from the document when it logs).
  m_adder->confirmations = Confirmations();
  m_adder->ask = [this](UINT flags, UINT id, const CString& argument) -> int {
    CString format = Text(id), text;
    // With no argument the text is shown exactly as loaded. Only with an argument does it serve as
    // a format string, so a text with a placeholder has to be given one.
    if (argument.IsEmpty()) {
      text = format;
    } else {
      text.Format(format, argument.GetString());
    }
    return AfxMessageBox(text, flags);
  };
  // Ctrl counts as held either because a clipboard key is being handled right now or because the
  // key is physically down, which the high bit of GetKeyState reports.
  m_adder->ctrlHeld = [this] { return m_keyWithCtrl || (GetKeyState(VK_CONTROL) & 0x8000) != 0 ? TRUE : FALSE; };
  m_adder->escapePressed = [] { return FALSE; };
  m_adder->icons = [this](const CString& path, BOOL folder, int& image, int& openImage) {
    const std::string p = path.GetString();
    const std::string name = win32::PathName(p, win32::Separators::kSlash);
    image = m_systemImages->GetFileIcon(name, p, FALSE, TRUE, folder, nullptr, TRUE);
    // Folders get a second image for their open state, while a file uses the same image for both.
    openImage = folder ? m_systemImages->GetFileIcon(name, p, TRUE, TRUE, folder, nullptr, TRUE) : image;
  };
  m_adder->modified = [this] {
    if (m_doc != nullptr) m_doc->SetModifiedFlag(TRUE);
  };
  // This copies the callback, so it must come after the adder's own has been set.
  m_mover->ctrlHeld = m_adder->ctrlHeld;
  m_mover->explorerPaths = [this](UINT code) {
    std::vector<CString> paths;
    // The code says which explorer pane the files come from: the file list for kCodeRightPane,
    // otherwise the selected folders of the folder tree.
    if (code == CLayoutMover::kCodeRightPane) {
      for (const std::string& p : m_fileList.SelectedPaths()) paths.push_back(CString(p.c_str()));
    } else {
      m_folderTree.CollectSelectedPaths(m_folderTree.GetRootItem(), paths);
    }
    return paths;
  };
  m_mover->startRename = [this](LayoutRowId row) { m_tree.EditLabel(m_tree.ItemOf(row), 0); };
  // The open-session row of the writer rows goes while a move gives the
  // layout its first structure, and comes back after it.
  m_mover->dropOpenSession = [this] {
    if (m_page != nullptr && m_page->Destinations() != nullptr) m_page->Destinations()->DropOpenSessionNode();
  };
  m_mover->addNextSession = [this] {
    if (m_page != nullptr && m_page->Destinations() != nullptr) m_page->Destinations()->AddNextSessionNode();
  };
  if (m_doc != nullptr) {
    m_doc->m_layoutKeys = [this](UINT key, UINT, UINT flags) { m_mover->OnKeyDown(key, flags, m_tree.CaretRow()); };
  }
  m_tree.showBootSettings = [this] {
    SLayoutPropertiesCall call;
    call.parent = this;
    call.layout = &m_model;
    call.row = m_model.nodeSlots[0];
    call.record = m_model.Record(call.row);
    call.document = m_doc;
    call.database = m_layout.database.get();
    call.priorityList = &m_priority;
    call.disc = &m_discSettings;
    call.writeCdText = WritesCdText();
    call.floppyB = floppyB;
    OpenLayoutProperties(ELayoutPropertiesDialog::Boot, call);
  };

  // This may place saved rows, move the capacity bar and call the adder, so the controls, row
  // icons and callbacks above must be ready by now.
  BindLayout();
  m_tree.StartDragTimer();
  // The pane draws the ruler under the capacity bar itself.
  qelui::PaintThroughWindow(m_hWnd);
  Relayout();
  return TRUE;
}

// The layout a project file brought: the source of the first track of the
// target TOC (up to its last written session) that holds a layout, else
// the first track of the first session of the list's fourth entry. Null
// when there is none.
static CFSDataBase* SavedLayoutSource(CMivoDoc& doc) {
  auto sourceOf = [](const CCdxTrack& track) -> CFSDataBase* {
    // Three things have to hold before a track counts: its medium is a database, the file system
    // interface really is a CFSDataBase (the cast gives null otherwise), and that source still
    // holds a loaded layout.
    if (!track.m_medium.IsDataBase()) return nullptr;
    CCdpImageData* record = track.m_medium.GetDataBase();
    auto* source = dynamic_cast<CFSDataBase*>(record->GetFileSystemInterface());
    return source != nullptr && source->loadedLayout != nullptr ? source : nullptr;
  };
  const CCdxTOC& target = doc.m_targetTOC;
  for (DWORD s = 0; s < target.SessionTot(); ++s) {
    const CCdxSession& session = target.SessionGet(s);
    if (session.m_type == 4) break;  // the open session: nothing written after it
    for (DWORD t = 0; t < session.TrackTot(); ++t) {
      if (CFSDataBase* source = sourceOf(session.TrackGet(t))) return source;
    }
  }
  // The tests stop at the first that fails, so the fourth entry is looked at only if the list has
  // one, and its first track only if the first session has tracks.
  if (doc.m_tocList.size() >= 4 && doc.m_tocList[3].SessionTot() > 0 && doc.m_tocList[3].SessionGet(0).TrackTot() > 0) {
    return sourceOf(doc.m_tocList[3].SessionGet(0).TrackGet(0));
  }
  return nullptr;
}

// Runs once the controls exist. It finds the devices, creates the source, copies the document's
// settings into scan and adder, attaches the views and finally fills in a saved layout. Without a
// document no preparation is made, which is why other methods test m_layout.preparation before
// using it.
void CFSPane::BindLayout() {
  if (m_devices == nullptr) {
    CMivoApp* app = MivoApp();
    m_devices = app != nullptr ? app->GetDeviceMgr() : nullptr;
    // Else the devices the program's views use.
    if (m_devices == nullptr && ViewDevices() != nullptr) m_devices = ViewDevices()->Manager();
  }
  // The lines below use prep and database without a test, so MakeSource has to come first.
  m_layout.MakeSource(m_devices);
  m_layout.prep->host = this;
  TakeOptionSwitches();
  // The project file keeps, beside the rows, what the pane holds of the
  // layout: the writable limit, the erase-first choice, the disc texts.
  m_layout.database->beforeStore = [this](CFS& stream) {
    // The value 0xFFFFFFFF is stored as 0. On reading, RestoreLayout takes 0 to mean that the
    // pane's own value stays, so the two places have to change together.
    stream.writableLimit = writableLimit == 0xFFFFFFFFu ? 0 : writableLimit;
    stream.eraseBeforeWrite = m_layout.preparation && m_layout.preparation->eraseFirst ? 1 : 0;
    stream.discTexts = m_discSettings.discTexts;
    stream.cdTextCodes = m_discSettings.cdTextCodes;
    stream.imagePath = m_adder->imagePath;
    // The state the medium of the disc's first session had.
    stream.storedMediumStatus = m_layout.preparation ? static_cast<DWORD>(m_layout.preparation->TargetState())
                                                     : 0xFFFFFFFFu;
  };
  std::shared_ptr<CFS> saved;
  if (m_doc != nullptr) {
    m_scan->mode.fileSystem = m_doc->m_fileSystem;
    m_adder->discKind = m_doc->m_mediumKind;
    m_adder->sourceDrive.driveProps = &m_doc->m_driveProps;
    m_adder->sourceDrive.writers = &m_doc->m_writerIndexes;
    TakeDocumentExclusions();
    if (m_doc->m_tocList.size() >= 3 && m_doc->m_tocList[2].SessionTot() > 0) {
      // A saved layout: its TOC is the target again.
      m_doc->m_targetTOC = m_doc->m_tocList[2];
      // The target TOC was replaced just above because the search starts there. Moving the layout
      // out leaves the source without one, so the same saved layout cannot be found and restored a
      // second time.
      if (CFSDataBase* source = SavedLayoutSource(*m_doc)) saved = std::move(source->loadedLayout);
    } else {
      // A new layout: the target TOC is the list's one entry.
      m_doc->m_tocList.clear();
      m_doc->m_tocList.push_back(m_doc->m_targetTOC);
    }
    m_layout.MakePreparation(m_tree.m_hWnd, this);
  }
  m_tree.Attach(&m_model);
  m_priority.Reset();
  m_priorityView.AttachList(&m_priority);
  // The views are attached and the priority list is emptied before this, so that the restored rows
  // appear in them and are not wiped by the reset.
  if (saved != nullptr) RestoreLayout(*saved);
  SetCapacityRange();
}

// Needs a document, since m_doc is used here without a test. BindLayout keeps to this by looking
// for a saved layout only when it has one.
void CFSPane::RestoreLayout(CFS& saved) {
  // The tracks of the saved TOCs name the layout's image record as it was
  // read from the file; from now on they name the pane's own.
  CCdpImageData* own = &m_layout.prep->imageRecord;
  auto rebind = [own](CCdxTOC& toc) {
    for (DWORD s = 0; s < toc.SessionTot(); ++s) {
      CCdxSession& session = toc.SessionGet(s);
      for (DWORD t = 0; t < session.TrackTot(); ++t) {
        CCdxMedium& medium = session.TrackGet(t).m_medium;
        if (medium.IsDataBase() && medium.GetDataBase() != own) medium.SetDataBase(own, FALSE);
      }
    }
  };
  rebind(m_doc->m_targetTOC);
  for (CCdxTOC& toc : m_doc->m_tocList) rebind(toc);

  // A stream with no more than one loaded record counts as having no rows of its own. The layout
  // mode is then set back to kNone further down, whatever the stream brought.
  const BOOL rows = saved.loaded.size() > 1;
  if (saved.writableLimit != 0) writableLimit = saved.writableLimit;
  m_discSettings.discTexts = saved.discTexts;
  m_discSettings.cdTextCodes = saved.cdTextCodes;
  m_adder->imagePath = saved.imagePath;
  if (m_layout.preparation) {
    m_layout.preparation->eraseFirst = saved.eraseBeforeWrite != 0;
    m_layout.preparation->SetTargetState(static_cast<LONG>(saved.storedMediumStatus));
  }
  // The rows above the layout: the writers the project names, the disc row
  // below them (the layout's rows go there), as the layout page builds them.
  CLayoutDestinations destinations(m_model, &m_priority);
  destinations.document = m_doc;
  for (const CString& name : m_doc->m_targetNames) destinations.writerNames.push_back(name);
  m_restoredWriterRows = 0;
  m_restoredNextSession = FALSE;
  // The writer rows have to be in place before GiveTo below, because the saved rows hang under the
  // disc row that is built with them. A project without writer names skips this and keeps the
  // state taken from the stream.
  if (!destinations.writerNames.empty() && destinations.BuildWriterNodes()) {
    m_restoredWriterRows = destinations.writerRows;
    // The medium in the writer as it was last read: its written sessions
    // show before the layout's own.
    const BOOL discKnown = m_doc->m_tocList.size() > 1 && m_doc->m_tocList[1].SessionTot() > 0;
    if (discKnown) ImportDiscLayout(m_model, m_doc->m_tocList[1], m_doc->m_dvdFlag);
    // The state the writers' media must have is that of the disc's first
    // session (0: a blank disc, its first session the open one).
    LONG state = 0;
    // This replaces the stored medium state set above. It becomes the state of the first track's
    // medium if the disc's first session is not the open one (type 4) and has tracks; otherwise it
    // stays 0.
    if (discKnown) {
      const CCdxSession& first = m_doc->m_tocList[1].SessionGet(0);
      if (first.m_type != 4 && first.TrackTot() > 0) state = first.TrackGet(0).m_medium.GetState();
    }
    if (m_layout.preparation) m_layout.preparation->SetTargetState(state);
  }
  {
    CWaitCursor wait;
    try {
      saved.GiveTo(m_model, *m_editor);
    } catch (CException* e) {
      // A record that has no place in the tree: what was placed stays.
      e->Delete();
    }
  }
  // Either sign is enough: the flag in the stream or a layout mode that the restored rows have
  // set. The adder and NewFolder rely on it to match the mode.
  m_adder->structureBuilt = saved.structureBuilt != 0 || m_model.layoutMode != LayoutMode::kNone ? 1 : 0;
  m_editor->LocateLayoutNodes();
  // A disc left open after the write shows the session that follows.
  const BOOL closes = m_doc->m_dvdFlag ? m_doc->m_closeDVD : m_doc->m_closeCD;
  // The row for a following session is shown only if there are restored rows, the layout has a
  // mode, and the close option for the target's disc type is off.
  if (rows && m_model.layoutMode != LayoutMode::kNone && !closes) {
    destinations.AddNextSessionNode();
    m_restoredNextSession = destinations.nextSessionRow;
  }
  ExpandStructure();
  // Must be set before UpdateCapacityStatus below, which passes it on to PrepareWrite as the sign
  // that the layout was restored.
  m_layoutLoaded = TRUE;
  m_relayoutPending = TRUE;
  if (rows && m_model.layoutMode != LayoutMode::kNone) {
    RefreshDataSizes();
    UpdateCapacityStatus(capacity::kAfterEdit, TRUE);
  } else {
    // With mode kNone, zero totals and a target without sessions, UpdateCapacityStatus shows its
    // summary instead of a measured size.
    m_model.layoutMode = LayoutMode::kNone;
    m_model.totals = SLayoutTotals{};
  }
  // A layout for a recorder of its own (not the image recorder, not a
  // network recorder). A project just opened names its writers; the write
  // page chooses the devices behind the names later.
  realWriter = FALSE;
  if (m_devices != nullptr) {
    CCdxDeviceInfo writer;
    BOOL known = FALSE;
    // A known writer index is used directly. Otherwise the devices are searched for the first
    // target name, and the loop ends at the first match with its data in writer. If none matches,
    // known is FALSE and realWriter stays FALSE, whatever the last device looked at was.
    if (!m_doc->m_writerIndexes.empty()) {
      known = m_devices->DeviceGet(m_doc->m_writerIndexes[0], writer, FALSE, m_doc->m_log);
    } else if (!m_doc->m_targetNames.empty()) {
      const DWORD count = m_devices->DeviceTot(FALSE, m_doc->m_log);
      for (DWORD i = 0; i < count && !known; ++i) {
        CString name;
        known = m_devices->DeviceGet(i, writer, FALSE, m_doc->m_log) && writer.Name(name, TRUE, TRUE) &&
                name == m_doc->m_targetNames[0];
      }
    }
    realWriter = known && !writer.Virtual() && !writer.Network();
  }
}

// --- state the pages read ---

BOOL CFSPane::IsTreeEnabled() const {
  // Both conditions are needed: the window may be enabled while questionFlag is still set by a
  // running operation. The key, drop, edit and explorer handlers ask this before they change the
  // layout.
  if (m_tree.m_hWnd == nullptr) return FALSE;
  return m_tree.IsWindowEnabled() && m_model.questionFlag == 0;
}

BOOL CFSPane::IsBusy() const { return m_adder->busy || m_model.questionFlag != 0 || m_deleting; }

// The records are freed while the rows still lead to them, and only then do the rows go. Slots,
// totals and mode are cleared before InitLayout starts the layout afresh. The highlight items and
// the pending row referred to deleted rows, so they are forgotten as well.
void CFSPane::ResetLayout() {
  m_model.FreeRecords(m_model.FirstChild(0));
  m_model.DeleteAllRows();
  m_priority.Reset();
  m_model.nodeSlots = {};
  m_model.totals = SLayoutTotals{};
  m_model.layoutMode = LayoutMode::kNone;
  m_model.InitLayout();
  m_adder->structureBuilt = 0;
  m_highlightTree = m_highlightPriority = nullptr;
  m_pendingDelete = 0;
  UpdateCapacityStatus(capacity::kAfterEdit, TRUE);
}

// A null pane is only remembered. Any other becomes a child window of this dialog, joins the lower
// splitter and is placed at once, with its current height taken as the wanted one by Relayout.
void CFSPane::SetStatusPane(CWnd* pane) {
  m_statusPane = pane;
  if (pane == nullptr) return;
  ::SetParent(pane->m_hWnd, m_hWnd);
  m_barStatus.AddBottomPane(pane, FALSE);
  Relayout();
}

// --- size layout ---

CFSPane::SLayoutRects CFSPane::ComputeLayout(int width, int height, int statusHeight) const {
  // A window smaller than the initial size is laid out as if it had that size, so the controls run
  // past its edge instead of shrinking to nothing.
  const int W = std::max<int>(width, m_minimum.cx);
  const int H = std::max<int>(height, m_minimum.cy);
  const int g = W - 19;
  const int f = H - statusHeight - 56;
  SLayoutRects r{};
  // The upper panes take two fifths each way. With W = 519, g is 500 and leftWidth 200: the folder
  // tree spans 4 to 204 and the file list 208 to 506, the same right edge as the tree below. With
  // H = 536 and a status height of 80, f is 400, so the upper panes span 8 to 168.
  const int leftWidth = 2 * g / 5, topHeight = 2 * f / 5;
  r.folderTree = RECT{kMargin, kTop, kMargin + leftWidth, kTop + topHeight};
  const int listLeft = kMargin + leftWidth + 4;
  r.fileList = RECT{listLeft, kTop, listLeft + (g - leftWidth - 2), kTop + topHeight};
  const int treeTop = topHeight + 12;
  // Continuing that example, the tree gets three fifths of f and spans 172 to 412. The bar follows
  // to 424, the lower splitter lies at 442 to 446 and the status pane at 446 to 526. The 18 pixels
  // between bar and splitter are needed by the ruler and its labels.
  r.tree = RECT{kMargin, treeTop, kMargin + g + 2, treeTop + 3 * f / 5};
  r.barTreeList = RECT{kMargin, treeTop - 2, kMargin + g + 2, treeTop + 2};
  r.barFolderList = RECT{listLeft - 2, kTop, listLeft, kTop + topHeight};
  r.capacity = RECT{kMargin, r.tree.bottom, kMargin + g + 2, r.tree.bottom + 12};
  r.status = RECT{kMargin, r.tree.bottom + 34, kMargin + g + 2, r.tree.bottom + 34 + statusHeight};
  r.barStatus = RECT{kMargin, r.tree.bottom + 30, kMargin + g + 2, r.tree.bottom + 34};
  return r;
}

void CFSPane::ShowStatusTexts() {
  if (m_statusBar != nullptr)
    for (int i = 0; i < 4; ++i) m_statusBar->SetText(m_statusTexts[i], i, 0);
}

void CFSPane::Relayout() {
  // Size messages can arrive before OnInitDialog has run, and there is nothing to place until
  // then.
  if (!m_initialised || m_hWnd == nullptr) return;
  RECT client{};
  GetClientRect(&client);
  int statusHeight = 80;
  if (!m_hideLog && m_statusPane != nullptr && m_statusPane->m_hWnd != nullptr) {
    // While the priority list is shown, the height measured earlier is used again. A negative
    // saved height means that none was measured yet, and a pane that reports no height gets the
    // default of 80.
    if (m_priorityShown && m_savedStatusHeight >= 0) {
      statusHeight = m_savedStatusHeight;
    } else {
      RECT pane{};
      m_statusPane->GetWindowRect(&pane);
      statusHeight = pane.bottom - pane.top;
      if (statusHeight <= 0) statusHeight = 80;
      m_savedStatusHeight = statusHeight;
    }
  }
  const SLayoutRects r = ComputeLayout(client.right, client.bottom, statusHeight);
  auto place = [](CWnd& w, const RECT& rc) {
    if (w.m_hWnd != nullptr) w.MoveWindow(rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top);
  };
  place(m_folderTree, r.folderTree);
  place(m_fileList, r.fileList);
  place(m_tree, r.tree);
  // The priority list gets the same rectangle as the tree, because ShowPriorityList shows only one
  // of the two at a time.
  place(m_priorityView, r.tree);
  place(m_bar, r.capacity);
  place(m_barTreeList, r.barTreeList);
  place(m_barFolderList, r.barFolderList);
  place(m_barStatus, r.barStatus);
  if (m_statusPane != nullptr && m_statusPane->m_hWnd != nullptr) place(*m_statusPane, r.status);
  Invalidate();
}

void CFSPane::ShowPriorityList(BOOL show) {
  // Leaving early for an unchanged state avoids rewriting the priority column and starting the
  // list's timer again.
  if (show == m_priorityShown) return;
  m_priorityShown = show;
  if (show) {
    m_tree.ShowWindow(SW_HIDE);
    m_priorityView.ShowWindow(SW_SHOW);
    m_priorityView.StartDragTimer();
    m_priorityView.Expand(m_priorityView.GetRootItem(), TVE_EXPAND);
    return;
  }
  // Each file's priority goes into column 4 of the tree.
  const LayoutRowId dataNode = m_model.DataNode();
  if (dataNode != 0) {
    // NextInOrder runs on past the end of a branch, so IsBelow ends the loop at the first row
    // outside the data node. Folders and rows without file data have no priority to show and are
    // skipped.
    for (LayoutRowId r = m_model.FirstChild(dataNode); r != 0 && m_model.IsBelow(r, dataNode);
         r = m_model.NextInOrder(r)) {
      const FSItemInfo* rec = m_model.Record(r);
      if (rec == nullptr || rec->Data == nullptr || rec->IsFolder()) continue;
      CString text;
      text.Format("%ld", static_cast<long>(rec->Data->Priority));
      m_model.SetText(r, 4, text);
    }
  }
  m_priorityView.ShowWindow(SW_HIDE);
  m_tree.ShowWindow(SW_SHOW);
}

// --- capacity display ---

capacity::STarget CFSPane::Target() const {
  capacity::STarget t;
  if (m_doc == nullptr) return t;
  t.dvd = m_doc->m_targetIsDVD || m_doc->m_mediumKind == 8;
  t.cdBlockLimit = m_doc->m_cdCapacity;
  t.dvdBlockLimit = m_doc->m_dvdCapacity;
  // Bit 0x8000 of the default settings allows overburning. Without options it keeps the default of
  // STarget.
  if (COptions* o = Options()) t.overburn = (o->GetDefaults() & 0x8000) != 0;
  t.capacityWord = m_doc->m_targetTOC.m_capacity;
  // FALSE only when the first writer index is 0. An empty list of writers counts as having a
  // device.
  t.hasDevice = m_doc->m_writerIndexes.empty() || m_doc->m_writerIndexes[0] != 0;
  t.dualLayerMedium = m_doc->m_targetTOC.m_medium.IsDualLayer();
  return t;
}

void CFSPane::SetCapacityRange() {
  const capacity::STarget t = Target();
  const capacity::SBarRange range = capacity::BarRange(t);
  m_capacity = capacity::LayoutCapacity(t);
  // The scale of the bar and the capacity of the layout are separate values: m_capacity is kept
  // even when the bar has no window yet.
  if (m_bar.m_hWnd != nullptr) {
    m_bar.SetRange(0, static_cast<int>(range.maximum));
    m_bar.SetGradientStart(static_cast<int>(range.gradientStart));
  }
}

// Measures the target and spreads the result to the status texts, the bar, the event log and the
// document's m_targetReady. The mode is only passed on to choose the warning. With rebuild the
// target is prepared again first; without it the TOC is measured as it stands, which suits callers
// that are still in the middle of a change.
void CFSPane::UpdateCapacityStatus(int mode, BOOL rebuild) {
  if (m_doc == nullptr) return;
  // The capacity is the target's, computed here and not by the ruler's
  // paint, so that a page that is not shown still measures against the
  // current target.
  const capacity::STarget target = Target();
  m_capacity = capacity::LayoutCapacity(target);
  // The settings may have changed since the last addition or preparation.
  TakeOptionSwitches();
  if (rebuild && m_layout.prep) {
    m_layout.prep->restoredLayout = m_layoutLoaded;
    // This has to run before the TOC is read below, so that the measured size belongs to the
    // current rows.
    m_layout.prep->PrepareWrite(m_layoutLoaded);
  }
  CCdxTOC& toc = m_doc->m_targetTOC;
  capacity::SStatusInput in;
  in.target = target;
  in.layoutMode = m_model.layoutMode;
  // True if there are more rows than the structure itself needs. A data layout fills slots 0 to 2,
  // so the sum is 3 and a fourth row counts as the user's. In an audio layout slot 2 repeats slot
  // 1 and must not be counted twice, which makes the sum 2.
  in.userRows = m_model.RowCount() > 1u + (m_model.nodeSlots[1] != 0) +
                                         (m_model.nodeSlots[2] != 0 && m_model.nodeSlots[2] != m_model.nodeSlots[1]) +
                                         (m_model.nodeSlots[3] != 0) + (m_model.nodeSlots[4] != 0);
  in.files = m_model.totals.fileCount;
  in.folders = m_model.totals.folderCount;
  // The counter is 2 when there are no audio tracks, so a value of 5 means 3 tracks. The test
  // keeps a smaller value from wrapping round in the unsigned subtraction.
  in.audioTracks = m_model.totals.audioTracks >= 2 ? m_model.totals.audioTracks - 2 : 0;
  in.byteTotal = m_model.totals.totalBytes;
  in.sourceSize = m_layout.database ? m_layout.database->Size() : 0;
  in.discKind = static_cast<int>(m_doc->m_mediumKind);
  DWORD used = 0;
  BOOL haveCount = TRUE;
  if (toc.SessionTot() > 0) {
    DWORD freeBlocks = 0;
    in.used = toc.TOCSize(&freeBlocks);
    in.tocSize = in.used;
    in.kb = toc.SizeKB();
    if (toc.m_capacity == 0) {
      // A target that does not know its capacity (an image file's) is
      // measured against the layout's capacity, not against none.
      in.target.capacityWord = m_capacity;
      // With a capacity of 360000 blocks and 100000 used, 260000 are free. If more is used than
      // fits, the result is 0 and not a huge unsigned number.
      freeBlocks = m_capacity > in.used ? m_capacity - in.used : 0;
    }
    in.freeBlocks = freeBlocks;
  } else if (m_model.layoutMode == LayoutMode::kNone) {
    // No sessions and no structure: there is nothing to measure, so only the general texts are
    // asked for.
    in.summary = TRUE;
    in.used = 0xFFFFFFFFu;
  } else {
    in.used = 0;
    in.kb = 0;
    in.freeBlocks = m_capacity;
    haveCount = FALSE;
  }
  const capacity::SStatusTexts texts = capacity::StatusTexts(in);
  used = haveCount ? texts.used : texts.used;
  for (int i = 0; i < 3; ++i) m_statusTexts[i] = texts.pane[i];
  if (in.summary) {
    // Forgetting the logged warning lets the next overfull layout be reported again. The return
    // leaves the bar and m_targetReady as they were.
    m_overfullLogged = 0;
    if (m_statusBar != nullptr)
      for (int i = 0; i < 3; ++i) m_statusBar->SetText(m_statusTexts[i], i, 0);
    return;
  }
  if (m_bar.m_hWnd != nullptr) m_bar.SetPos(static_cast<int>(capacity::BarPosition(target, used)));
  capacity::SLimits limits;
  limits.writableLimit = writableLimit;
  limits.capacity = m_capacity;
  limits.existingDisc = existingDisc;
  const UINT warning = capacity::WarningText(target, mode, used, limits);
  m_statusTexts[3] = warning != 0 ? Text(warning) : CString();
  // The reason that Start is refused stands in the event list as well.
  const BOOL overfull = warning == 4400 || warning == 6599;
  // Each overfull warning is logged when it first appears, not at every update. m_overfullLogged
  // holds its id, so the same warning stays silent while the user goes on editing, and a change
  // from 4400 to 6599 is logged again.
  if (overfull && warning != m_overfullLogged && m_doc->m_log != nullptr)
    m_doc->m_log->Event(Text(6058).GetString(), 1, 3, warning, warning);
  // Warning 6020 leaves the memory as it is. The sequence 4400, 6020, 4400 is therefore logged
  // once, whereas 4400, no warning, 4400 is logged twice.
  if (warning != 6020) m_overfullLogged = overfull ? warning : 0;
  if (m_statusBar != nullptr)
    for (int i = 0; i < 4; ++i) m_statusBar->SetText(m_statusTexts[i], i, 0);
  if (toc.SessionTot() > 0) {
    const DWORD size = toc.TOCSize(nullptr);
    // With sessions the size is read from the TOC itself; without any, the figure from the status
    // texts has to serve. This result decides whether the target counts as ready.
    m_doc->m_targetReady = capacity::Fits(target, size, m_capacity);
  } else {
    m_doc->m_targetReady = capacity::Fits(target, used, m_capacity);
  }
  if (m_hWnd != nullptr) Invalidate();
}

void CFSPane::PaintRuler(CDC* dc) {
  if (m_bar.m_hWnd == nullptr || dc == nullptr) return;
  RECT r{};
  m_bar.GetWindowRect(&r);
  // The bar's rectangle comes in screen co-ordinates, but the ruler is drawn on the pane and not
  // on the bar, so it is converted to the pane's own.
  ScreenToClient(&r);
  const capacity::STarget t = Target();
  const capacity::SRuler ruler = capacity::Ruler(t, r.right - r.left, existingDisc);
  CFont font;
  font.CreateFont(12, FW_NORMAL, FALSE, Text(6553));
  CGdiObject* oldFont = dc->SelectObject(&font);
  CPen white(PS_SOLID, 1, RGB(255, 255, 255));
  CPen dark(PS_SOLID, 1, RGB(64, 64, 64));
  CPen red(PS_SOLID, 2, kHighlight);
  CGdiObject* oldPen = dc->SelectObject(&white);
  // A white line directly below a dark one gives an engraved look. The ticks repeat this sideways,
  // with the white line one pixel to the right of the dark one.
  dc->MoveTo(r.left, r.bottom + 3);
  dc->LineTo(r.right, r.bottom + 3);
  dc->SelectObject(&dark);
  dc->MoveTo(r.left, r.bottom + 2);
  dc->LineTo(r.right, r.bottom + 2);
  // A negative markX means there is no mark. Otherwise the red line runs from the mark to the
  // right end of the ruler.
  if (ruler.markX >= 0) {
    dc->SelectObject(&red);
    dc->MoveTo(r.left + ruler.markX, r.bottom + 4);
    dc->LineTo(r.right - 1, r.bottom + 4);
  }
  dc->SetBkMode(TRANSPARENT);
  for (size_t j = 0; j < ruler.ticks.size(); ++j) {
    const capacity::STick& tick = ruler.ticks[j];
    const int x = r.left + tick.x;
    dc->SelectObject(&dark);
    dc->MoveTo(x, r.bottom + 2);
    dc->LineTo(x, r.bottom + 2 + tick.length);
    dc->SelectObject(&white);
    dc->MoveTo(x + 1, r.bottom + 2);
    dc->LineTo(x + 1, r.bottom + 2 + tick.length);
    // Only major ticks carry a label, but j counts the minor ones too, so the value fits the
    // position. On a CD tick 4 reads "20:00:00" (4 times 5 minutes); on a DVD the size is j times
    // the ruler's unit.
    if (!tick.major) continue;
    CString label;
    if (t.dvd) {
      label = CdxGetSizeSmartDescription(static_cast<ULONGLONG>(j) * ruler.unit);
    } else {
      label.Format("%02ld:00:00", static_cast<long>(j * 5));
    }
    const SIZE extent = dc->GetTextExtent(label);
    int left = x - extent.cx / 2;
    // Labels are centred on their tick except at the ends: the first starts 5 pixels inside the
    // left edge and the last ends 5 pixels inside the right edge, so neither is cut off.
    if (j == 0) left = r.left + 5;
    if (j + 1 == ruler.ticks.size()) left = r.right - 5 - extent.cx;
    dc->TextOut(left, r.bottom + 5, label);
  }
  // The old objects must be selected again before the local pens and the font are destroyed at the
  // end of the method, since a GDI object may not be deleted while a device context uses it.
  dc->SelectObject(oldPen);
  dc->SelectObject(oldFont);
}

void CFSPane::OnPaint() {
  CPaintDC dc(this);
  PaintRuler(&dc);
}

// --- deleting ---

void CFSPane::SetPendingDelete(LayoutRowId row, int argument) {
  m_pendingDelete = row;
  m_pendingDeleteArgument = argument;
}

void CFSPane::RefreshDataSizes() {
  const LayoutRowId node = m_model.DataNode();
  // An audio layout has no data rows whose sizes could be added up.
  if (node == 0 || m_model.layoutMode == LayoutMode::kAudio) return;
  m_editor->UpdateItemSizeColumn(node, FALSE);
  // Folder rows show the bytes below them, as after an addition.
  m_model.UpdateSizeColumns(node);
}

// Removes one row with all below it, then settles what the layout has become: the same mode, a
// simpler mode, or no structure at all. Row 0 means the caret row, and a row without a record is
// left alone. m_deleting makes IsBusy report TRUE meanwhile, so every way out has to clear it.
void CFSPane::DeleteItem(LayoutRowId row, int argument) {
  m_deleting = TRUE;
  m_layoutLoaded = FALSE;
  m_editor->LocateLayoutNodes();
  if (row == 0) row = m_tree.CaretRow();
  FSItemInfo* rec = m_model.Record(row);
  if (rec == nullptr) {
    m_deleting = FALSE;
    return;
  }
  // What the record says is read now, because removing the row frees the record; rec is set to
  // null afterwards so that it is not used again.
  const BOOL isSession = rec->IsTag(FSNodeTag::kSession);
  const BOOL isDataTrack = rec->IsTag(FSNodeTag::kTrackData);
  const LayoutRowId parent = m_model.Parent(row);
  const DWORD mode = m_model.layoutMode;
  const int discKind = m_doc != nullptr ? static_cast<int>(m_doc->m_mediumKind) : 7;
  BOOL sessionDeleted = isSession;
  auto removeRow = [this](LayoutRowId r, int arg) {
    if (!m_model.IsRow(r)) return;
    for (LayoutRowId& slot : m_model.nodeSlots) {
      // A slot that names the row or something below it would point at a deleted row. This check
      // must come before the deletion, as IsBelow needs the rows to be still in the tree.
      if (slot != 0 && (slot == r || m_model.IsBelow(slot, r))) slot = 0;
    }
    m_model.DeleteItemTree(r, arg);
    m_model.DeleteRow(r);
  };
  // Two-session layouts delete rows the same way as the other modes (the
  // row's records and totals, then the row).
  (void)discKind;
  removeRow(row, argument);
  // No rebuild is asked for here, since the slots and the mode are only brought into line below.
  UpdateCapacityStatus(capacity::kAfterEdit, FALSE);
  rec = nullptr;

  SLayoutTotals& t = m_model.totals;
  const DWORD audioTracks = t.audioTracks >= 2 ? t.audioTracks - 2 : 0;
  const BOOL anything = t.totalBytes != 0 || audioTracks != 0 || t.folderCount != 0 || t.fileCount != 0;
  const BOOL dataMode = mode == LayoutMode::kData || mode == LayoutMode::kDataOther;
  if (anything) {
    // A mixed layout loses one of its halves. Without the data track it becomes an audio layout,
    // in which the session row also serves as the track parent in slot 2. Without its last audio
    // track it becomes a plain data layout.
    if (mode == LayoutMode::kMixed) {
      if (isDataTrack) {
        // The audio tracks stay: the session becomes an audio layout.
        m_model.layoutMode = LayoutMode::kAudio;
        const LayoutRowId session = m_model.nodeSlots[1];
        m_model.SetImages(session, m_model.iconBase + LayoutIcon::kSessionOther,
                          m_model.iconBase + LayoutIcon::kSessionOther);
        if (FSItemInfo* s = m_model.Record(session)) s->Kind = FSItemKind::kSessionOther;
        m_model.nodeSlots[2] = session;
        m_layoutLoaded = TRUE;
      } else if (audioTracks == 0) {
        m_model.layoutMode = LayoutMode::kData;
      }
    } else if (mode == LayoutMode::kTwoSessions && sessionDeleted) {
      // Deleting the first session has already cleared slot 1, so the second session moves from
      // slots 3 and 4 to 1 and 2 and the layout is a data one. If instead the second session went
      // and audio tracks remain, the first session stays as an audio layout with slot 2 equal to
      // slot 1.
      if (row == m_model.nodeSlots[1] || audioTracks == 0 || m_model.nodeSlots[1] == 0) {
        m_model.nodeSlots[1] = m_model.nodeSlots[3];
        m_model.nodeSlots[2] = m_model.nodeSlots[4];
        m_model.nodeSlots[3] = m_model.nodeSlots[4] = 0;
        t.audioTracks = 2;
        m_model.layoutMode = LayoutMode::kData;
      } else {
        m_model.layoutMode = LayoutMode::kAudio;
        m_model.nodeSlots[2] = m_model.nodeSlots[1];
        m_model.nodeSlots[3] = m_model.nodeSlots[4] = 0;
        m_layoutLoaded = TRUE;
      }
    }
  } else if (!dataMode || t.fileCount == 0) {
    // Nothing is left: the layout starts again without a structure.
    for (LayoutRowId r = m_model.FirstChild(m_model.nodeSlots[0]); r != 0;) {
      // The next sibling has to be fetched first, because removeRow may delete r. Generated
      // session rows, such as those imported from the disc, stay; only the layout's own sessions
      // go.
      const LayoutRowId next = m_model.NextSibling(r);
      const FSItemInfo* s = m_model.Record(r);
      if (s != nullptr && (s->IsTag(FSNodeTag::kSession) && !s->IsGenerated())) removeRow(r, 1);
      r = next;
    }
    // Slot 0, the disc row, outlives the empty layout, so it is saved across the clearing of the
    // slots.
    const LayoutRowId root = m_model.nodeSlots[0];
    m_model.nodeSlots = {};
    m_model.nodeSlots[0] = root;
    t = SLayoutTotals{};
    m_model.layoutMode = LayoutMode::kNone;
    m_adder->structureBuilt = 0;
    if (m_layout.prep) m_layout.prep->PrepareWrite(FALSE);
  }
  // The parent may itself have been removed by the loop above, so it is checked again before its
  // size is brought up to date.
  if (m_model.IsRow(parent) && m_model.layoutMode != LayoutMode::kAudio) m_editor->UpdateItemSizeColumn(parent, FALSE);
  m_tree.SelectDropTarget(nullptr);
  m_deleting = FALSE;
}

void CFSPane::DeleteSelectedItems() {
  // A row set by SetPendingDelete is deleted without a question, and the selection is not touched
  // in this call.
  if (m_pendingDelete != 0) {
    DeleteItem(m_pendingDelete, m_pendingDeleteArgument);
    m_highlightTree = nullptr;
    if (m_doc != nullptr) m_doc->m_targetReady = TRUE;
    m_pendingDelete = 0;
    return;
  }
  int selected = 0;
  for (LayoutRowId r = m_model.FirstChild(0); r != 0; r = m_model.NextInOrder(r)) {
    if (m_model.State(r) & kRowSelected) ++selected;
  }
  const DWORD confirmations = Confirmations();
  auto ask = [this]() {
    // The message box runs its own message loop, so the flag and the disabled tree keep keys,
    // drops and timers from changing the rows that the question is about.
    m_model.questionFlag = 1;
    m_tree.EnableWindow(FALSE);
    const int answer = AfxMessageBox(Text(4393), MB_YESNO | MB_ICONQUESTION);
    m_tree.EnableWindow(TRUE);
    m_model.questionFlag = 0;
    return answer == IDYES;
  };
  // With one selected row, or none, the caret row is deleted through DeleteItem. Several rows go
  // through the mover with its delete flag, and the question is asked once for all of them.
  if (selected <= 1) {
    const LayoutRowId row = m_tree.CaretRow();
    const FSItemInfo* rec = m_model.Record(row);
    if (rec != nullptr) {
      const BOOL asks = panerules::DeleteAsks(1, rec->IsFolder() && rec->Data != nullptr, rec->Data != nullptr,
                                              confirmations);
      if (!asks || ask()) DeleteItem(row, 1);
    }
  } else {
    const BOOL asks = panerules::DeleteAsks(selected, TRUE, TRUE, confirmations);
    if (!asks || ask()) m_mover->MoveSelectedItems(TRUE, 0);
  }
  RefreshDataSizes();
  // The highlighted item may be gone. Kept, it would make Highlight reset the colour of a deleted
  // item at the next caret change.
  m_highlightTree = nullptr;
  if (m_doc != nullptr) m_doc->m_targetReady = TRUE;
  UpdateCapacityStatus(capacity::kAfterEdit, TRUE);
  m_pendingDelete = 0;
}

CString CFSPane::ResolveShortcut(const CString& path, CCdxLog* log) { return ::ResolveShortcut(path, log); }

// --- editing commands ---

LayoutRowId CFSPane::NewFolder() {
  BOOL built = FALSE;
  if (m_model.layoutMode == LayoutMode::kNone) {
    // AppendDataSession puts its session and track into slots 3 and 4, the places of a second
    // session. As this is the first, they are moved to slots 1 and 2, where a data layout keeps
    // them.
    m_model.AppendDataSession();
    m_model.nodeSlots[1] = m_model.nodeSlots[3];
    m_model.nodeSlots[2] = m_model.nodeSlots[4];
    m_model.nodeSlots[3] = m_model.nodeSlots[4] = 0;
    m_model.layoutMode = LayoutMode::kData;
    m_adder->structureBuilt = 1;
    built = TRUE;
  }
  LayoutRowId parent = built ? m_model.nodeSlots[2] : m_tree.CaretRow();
  const FSItemInfo* parentRec = m_model.Record(parent);
  // A new folder can go into a folder or a data track. With the caret on anything else, such as a
  // file, it goes to the top of the data track instead.
  if (parentRec == nullptr || !(parentRec->IsFolder() || parentRec->IsTag(FSNodeTag::kTrackData))) {
    parent = m_model.DataNode();
  }
  if (m_model.Record(parent) == nullptr) return 0;
  CString name = Text(4477);
  if (!name.IsEmpty()) name = name.Mid(1);
  if (name.IsEmpty()) name = "New folder";
  // The name is made unique among the siblings.
  CString unique = name;
  // Numbering starts at 2: if "New folder" is taken, "New folder (2)" is tried, then "New folder
  // (3)", until no sibling has that text.
  for (int n = 2; m_model.FindChildByText(parent, unique) != 0; ++n) unique.Format("%s (%d)", name.GetString(), n);
  auto* rec = new FSItemInfo;
  rec->Assign(unique, FSItemKind::kFolder, m_model.GetItemPath(parent), 0, CString());
  rec->Data = new FSDataInfo;
  rec->Data->Priority = 0;
  CString iso = MakeShortName(unique, (m_scan->mode.fileSystem & 0x200) != 0);
  // A short name that is taken is cut to six characters and given a number, so "ABCDEFGH" becomes
  // "ABCDEF1", then "ABCDEF2". The search stops after 999 to keep the number within three digits.
  for (int n = 1; m_model.FindSiblingByName(parent, iso, 0) != 0 && n < 1000; ++n) {
    iso.Format("%s%d", MakeShortName(unique, TRUE).Left(6).GetString(), n);
  }
  rec->SetNames(iso, unique);
  rec->ParentRow = parent;
  const time_t now = time(nullptr);
  int image = -1, openImage = -1;
  if (m_adder->icons) m_adder->icons(CString("/"), TRUE, image, openImage);
  const LayoutRowId row = m_model.InsertRow(parent, kInsertLast, unique, image, openImage, rec);
  // The row did not take the record, so the record and its data part still belong to this method
  // and are freed one after the other.
  if (row == 0) {
    delete rec->Data;
    delete rec;
    return 0;
  }
  m_model.SetText(row, 1, explorer::SizeText(0));
  m_model.SetText(row, 2, FormatLayoutDate(now));
  m_model.SetText(row, 3, "D");
  m_model.SetCellImage(row, 3, m_model.iconBase + LayoutIcon::kAttribute);
  m_model.SetText(row, 5, "\\");
  // The row was inserted directly and not through the adder, so the folder total is raised by
  // hand. DeleteItem relies on the totals to tell whether anything is left.
  m_model.totals.folderCount += 1;
  m_model.ExpandBranch(parent, TRUE);
  if (built) UpdateCapacityStatus(capacity::kAfterEdit, TRUE);
  if (m_tree.m_hWnd != nullptr) {
    m_tree.SetFocus();
    m_tree.SelectItem(m_tree.ItemOf(row));
  }
  return row;
}

BOOL CFSPane::OpenSource(LayoutRowId row) {
  const FSItemInfo* rec = m_model.Record(row);
  if (rec == nullptr) return FALSE;
  // An audio track keeps its whole source path (file or image) where a
  // data row keeps the folder it was read from.
  const CString path = rec->Audio != nullptr ? rec->SourceFolder : rec->SourcePath();
  if (path.IsEmpty()) return FALSE;
  // ShellExecute reports success with a value above 32; smaller values are error codes.
  return reinterpret_cast<INT_PTR>(ShellExecute(m_hWnd, "open", path, nullptr, nullptr, SW_SHOW)) > 32;
}

INT_PTR CFSPane::ShowProperties(LayoutRowId row) {
  // Without a row the disc's properties are shown. A row that has no record, such as an index row,
  // gives -1 and opens nothing.
  if (row == 0) row = m_model.nodeSlots[0];
  FSItemInfo* rec = m_model.Record(row);
  if (rec == nullptr) return -1;
  const ELayoutPropertiesDialog kind = ChooseLayoutPropertiesDialog(rec);
  SLayoutPropertiesCall call;
  call.parent = this;
  call.layout = &m_model;
  call.row = row;
  call.record = rec;
  call.images = m_images.get();
  call.document = m_doc;
  call.database = m_layout.database.get();
  call.priorityList = &m_priority;
  call.disc = &m_discSettings;
  call.writeCdText = WritesCdText();
  call.floppyB = floppyB;
  call.prepareWrite = [this] {
    if (m_layout.prep) m_layout.prep->PrepareWrite(FALSE);
  };
  const INT_PTR result = OpenLayoutProperties(kind, call);
  if (result == IDOK) {
    // The dialog changes only the pane's own settings, so after OK they are passed on to the scan
    // and the document before the capacity is shown again.
    ApplyDiscExclusions();
    UpdateCapacityStatus(capacity::kAfterEdit, FALSE);
  }
  return result;
}

void CFSPane::TakeDocumentExclusions() {
  if (m_doc != nullptr) {
    // Here the document is the source: its list and dates replace the pane's settings, which then
    // go to the scan. ApplyDiscExclusions carries changes the other way. Without a document the
    // scan takes the pane's settings as they are.
    m_discSettings.exclusions.clear();
    for (const std::string& e : CPrePage3::SplitExtensions(m_doc->m_extensionList.GetString()))
      m_discSettings.exclusions.push_back(CString(e.c_str()));
    m_discSettings.dateFrom = static_cast<time_t>(m_doc->m_dateFrom);
    m_discSettings.dateTo = static_cast<time_t>(m_doc->m_dateTo);
  }
  m_scan->extensionList = m_discSettings.exclusions;
  m_scan->dateFrom = m_discSettings.dateFrom;
  m_scan->dateTo = m_discSettings.dateTo;
}

void CFSPane::ApplyDiscExclusions() {
  m_scan->extensionList = m_discSettings.exclusions;
  m_scan->dateFrom = m_discSettings.dateFrom;
  m_scan->dateTo = m_discSettings.dateTo;
  if (m_doc == nullptr) return;
  std::vector<std::string> list;
  for (const CString& e : m_discSettings.exclusions) list.emplace_back(e.GetString());
  const CString joined = CPrePage3::JoinExtensions(list).c_str();
  const LONGLONG from = static_cast<LONGLONG>(m_discSettings.dateFrom);
  const LONGLONG to = static_cast<LONGLONG>(m_discSettings.dateTo);
  // Returning when nothing differs keeps a dialog closed with OK but without changes from marking
  // the document as modified.
  if (joined == m_doc->m_extensionList && from == m_doc->m_dateFrom && to == m_doc->m_dateTo) return;
  m_doc->m_extensionList = joined;
  m_doc->m_dateFrom = from;
  m_doc->m_dateTo = to;
  m_doc->SetModifiedFlag(TRUE);
}

// --- the target disc's sessions and the index rows ---

BOOL CFSPane::ReadSessionRow(LayoutRowId row, BOOL opened) {
  // m_readingSession stops a second read from starting while one runs, since the import changes
  // rows and messages can arrive meanwhile.
  if (m_doc == nullptr || m_readingSession || !m_model.IsRow(row)) return FALSE;
  const FSItemInfo* rec = m_model.Record(row);
  if (rec == nullptr || rec->Kind != FSItemKind::kImportedDataTrack || !rec->IsGenerated()) return FALSE;
  // Only a track not read yet: its first child is the placeholder.
  const LayoutRowId first = m_model.FirstChild(row);
  // The placeholder is recognised by having no record and by its text. Once real rows have
  // replaced it, this test fails, so opening the track again does not read the disc again.
  if (first == 0 || m_model.Record(first) != nullptr || m_model.Text(first, 0) != Text(kTextImportPlaceholder))
    return FALSE;
  // Opening a row by expanding it reads the disc only if the user can have done it: the tree is
  // visible and enabled, and the page is not rebuilding its rows. The menu command passes FALSE
  // and skips these tests.
  if (opened && (m_tree.m_hWnd == nullptr || !m_tree.IsWindowVisible() || !IsTreeEnabled() ||
                 (m_page != nullptr && m_page->rebuilding)))
    return FALSE;
  if ((m_layout.preparation && m_layout.preparation->eraseFirst) || !m_doc->m_targetReady || m_doc->m_targetChanged)
    return FALSE;
  // The record's source names "session:track" (a missing track is 0).
  const CString numbers = rec->SourceFolder;
  const int colon = numbers.Find(':');
  const CString sessionText = colon >= 0 ? numbers.Left(colon) : numbers;
  const CString trackText = colon >= 0 ? numbers.Mid(colon + 1) : CString();
  char* end = nullptr;
  // "2:5" gives session 2 and track 5, while "2" and "2:" both give track 0. Text after the
  // digits, as in "2x", is refused through the end pointer, and so is a number above 65535.
  const unsigned long session = std::strtoul(sessionText.GetString(), &end, 10);
  if (sessionText.IsEmpty() || end == nullptr || *end != '\0') return FALSE;
  const unsigned long track = trackText.IsEmpty() ? 0 : std::strtoul(trackText.GetString(), &end, 10);
  if (!trackText.IsEmpty() && (end == nullptr || *end != '\0')) return FALSE;
  if (session > 0xFFFFu || track > 0xFFFFu) return FALSE;

  CWaitCursor wait;
  SSessionImport how;
  how.document = m_doc;
  how.devices = m_devices;
  if (how.devices == nullptr && ViewDevices() != nullptr) how.devices = ViewDevices()->Manager();
  how.discKind = m_doc->m_mediumKind;
  BOOL busy = FALSE;
  how.busy = &busy;
  m_readingSession = TRUE;
  ImportSessionFileSystem(m_model, row, static_cast<DWORD>(session), static_cast<DWORD>(track), how);
  m_readingSession = FALSE;
  const LayoutRowId child = m_model.FirstChild(row);
  // Success is judged by the rows: the first child now has a record, which the placeholder did not
  // have.
  const BOOL read = child != 0 && m_model.Record(child) != nullptr;
  if (read) m_model.SetState(row, kRowExpanded, kRowExpanded);
  return read;
}

BOOL CFSPane::IndexTimeEditable(LayoutRowId row) const {
  // An index row is recognised by having no record of its own while its parent is an audio track.
  if (row == 0 || !m_model.IsRow(row) || m_model.Record(row) != nullptr || !IsTreeEnabled()) return FALSE;
  const FSItemInfo* track = m_model.Record(m_model.Parent(row));
  return track != nullptr && track->Audio != nullptr;
}

LayoutRowId CFSPane::AddIndexRow(LayoutRowId focused) {
  if (m_page == nullptr || m_page->Destinations() == nullptr || !IsTreeEnabled()) return 0;
  const LayoutRowId row = m_page->Destinations()->AddTrackIndexItem(focused);
  if (row == 0) return 0;
  // Remembered so that the commit can tell a row that was just added from one that existed before.
  // It has to be set before the edit of column 7 starts.
  m_addedIndexRow = row;
  m_tree.SelectItem(m_tree.ItemOf(row));
  m_tree.EditLabel(m_tree.ItemOf(row), 7);
  return row;
}

EIndexCommit CFSPane::CommitIndexEdit(LayoutRowId row, const CString* typed) {
  if (m_doc == nullptr) return EIndexCommit::kDropped;
  // A cancelled edit arrives as null and is handed on as an empty text, together with the row that
  // was added last. Only a real change marks the document as modified.
  const EIndexCommit done = CommitIndexTime(m_model, *m_doc, row, typed != nullptr ? *typed : CString(),
                                            m_addedIndexRow, this, m_layout.prep.get());
  if (done == EIndexCommit::kChanged) m_doc->SetModifiedFlag(TRUE);
  return done;
}

BOOL CFSPane::OpenAttributeEditor(LayoutRowId row) {
  FSItemInfo* rec = m_model.Record(row);
  if (rec == nullptr || rec->Data == nullptr || rec->IsGenerated() || !IsTreeEnabled()) return FALSE;
  SLayoutPropertiesCall call;
  call.parent = this;
  call.layout = &m_model;
  call.row = row;
  call.record = rec;
  call.document = m_doc;
  call.database = m_layout.database.get();
  RECT cell{};
  // The row is scrolled into view first, so that the rectangle read next is where the user sees
  // the cell.
  if (m_tree.m_hWnd != nullptr) m_tree.EnsureVisible(m_tree.ItemOf(row));
  if (m_tree.m_hWnd != nullptr && m_tree.GetItemRect(m_tree.ItemOf(row), &cell, 3)) {
    POINT corner{cell.left, cell.top};
    // The cell's corner goes from the tree's co-ordinates to the screen and from there to the
    // pane's, because the pane is the parent of the editor that opens over the cell.
    m_tree.ClientToScreen(&corner);
    ScreenToClient(&corner);
    call.cell = RECT{corner.x, corner.y, corner.x + (cell.right - cell.left), corner.y + (cell.bottom - cell.top)};
  }
  return OpenLayoutProperties(ELayoutPropertiesDialog::Attributes, call) >= 0;
}

CMenu* CFSPane::ContextMenu(LayoutRowId row) {
  // A null result means no menu: the click was on no row, or the row is not selected.
  if (row == 0 || !(m_model.State(row) & kRowSelected)) return nullptr;
  layoutmenu::SRow r;
  const FSItemInfo* rec = m_model.Record(row);
  r.hasRecord = rec != nullptr;
  r.text = m_model.Text(row, 0);
  if (rec != nullptr) {
    r.tag = rec->NameField;
    r.kind = rec->Kind;
    r.notSaved = rec->IsGenerated();
    r.hasAudio = rec->Audio != nullptr;
  } else {
    // The pause of the parent track lives in the target TOC's track (the
    // record keeps none): index 0 is then deletable.
    r.parentPause = 0;
  }
  if (const LayoutRowId child = m_model.FirstChild(row)) {
    const FSItemInfo* c = m_model.Record(child);
    r.firstChildKind = c != nullptr ? c->Kind : -1;
    r.firstChildHasAudio = c != nullptr && c->Audio != nullptr;
    r.firstChildIsPlaceholder = m_model.Text(child, 0) == Text(7454);
  }
  layoutmenu::SState s;
  s.selected = 0;
  for (LayoutRowId x = m_model.FirstChild(0); x != 0; x = m_model.NextInOrder(x)) {
    if (m_model.State(x) & kRowSelected) ++s.selected;
  }
  s.layoutMode = m_model.layoutMode;
  s.discKind = m_doc != nullptr ? static_cast<int>(m_doc->m_mediumKind) : 0;
  // An empty row clipboard is passed as -2, otherwise the number of rows in it. Copied explorer
  // paths are reported separately.
  s.clipboardState = m_mover->clipRows.empty() ? -2 : static_cast<int>(m_mover->clipRows.size());
  s.clipboardPaths = !m_mover->clipPaths.empty();
  s.eraseBeforeWrite = m_layout.preparation ? m_layout.preparation->eraseFirst : FALSE;
  s.targetReady = m_doc != nullptr ? m_doc->m_targetReady : FALSE;
  s.destinationChanged = m_doc != nullptr ? m_doc->m_targetChanged : FALSE;
  const layoutmenu::SChoice choice = layoutmenu::Choose(r, s);
  CMenu* menu = choice.menu == layoutmenu::EMenu::Tree       ? &m_treeMenu
                : choice.menu == layoutmenu::EMenu::IndexRow ? &m_indexMenu
                                                             : &m_sessionMenu;
  // Only the items named change; the others keep their state.
  for (const layoutmenu::SItem& item : choice.items) {
    // The read command is enabled or greyed in the session menu, whichever menu is about to be
    // shown; the other items belong to the chosen menu.
    CMenu* target = item.id == FSPaneCmd::kReadSession ? &m_sessionMenu : menu;
    target->EnableMenuItem(item.id, MF_BYCOMMAND | (item.enabled ? MF_ENABLED : MF_GRAYED));
  }
  return menu;
}

// --- explorer drops ---

LayoutRowId CFSPane::TreeRowAt(POINT screen) const {
  if (m_tree.m_hWnd == nullptr) return 0;
  RECT r{};
  m_tree.GetWindowRect(&r);
  // The right and bottom edges lie outside the window. The result is 0 both outside the tree and
  // on its empty area, so a caller that has to tell these apart must test the rectangle itself.
  if (screen.x < r.left || screen.x >= r.right || screen.y < r.top || screen.y >= r.bottom) return 0;
  POINT client = screen;
  m_tree.ScreenToClient(&client);
  return m_tree.RowOf(m_tree.HitTest(client));
}

void CFSPane::PrepareAdder() {
  // Refreshes what may have changed since the last addition: the confirmation settings, the kind
  // of disc, the session count and the capacity last worked out. Each way of dropping files calls
  // this before the adder runs.
  m_adder->confirmations = Confirmations();
  if (m_doc != nullptr) {
    m_adder->discKind = m_doc->m_mediumKind;
    m_adder->blockLimit = m_capacity;
    m_adder->targetSessions = m_doc->m_targetTOC.SessionTot();
  }
}

void CFSPane::DropExplorerPaths(const std::vector<CString>& paths, POINT screen) {
  m_tree.SelectDropTarget(nullptr);
  if (m_tree.m_hWnd == nullptr || paths.empty() || !IsTreeEnabled()) return;
  RECT r{};
  m_tree.GetWindowRect(&r);
  // A drop outside the tree is ignored, whereas one on its empty area goes to the disc row.
  // TreeRowAt gives 0 for both, hence the separate test here.
  if (screen.x < r.left || screen.x >= r.right || screen.y < r.top || screen.y >= r.bottom) return;
  LayoutRowId target = TreeRowAt(screen);
  if (target == 0) target = m_model.nodeSlots[0];
  PrepareAdder();
  m_adder->AddPaths(paths, target);
  RefreshDataSizes();
  ExpandStructure();
  UpdateCapacityStatus(1, TRUE);
}

void CFSPane::DropDesktopFiles(const std::vector<std::string>& paths, POINT client) {
  m_tree.SelectDropTarget(nullptr);
  if (m_tree.m_hWnd == nullptr || paths.empty() || !IsTreeEnabled()) return;
  PrepareAdder();
  m_adder->OnDropFiles(paths, m_tree.RowOf(m_tree.HitTest(client)));
  RefreshDataSizes();
  ExpandStructure();
  UpdateCapacityStatus(1, TRUE);
}

namespace {

// Rows a filter may be dropped on: the disc, a data session, a data track
// and folders.
BOOL TakesFilter(const FSItemInfo* r) {
  if (r == nullptr) return FALSE;
  if (r->IsTag(FSNodeTag::kRoot) || r->IsTag(FSNodeTag::kTrackData)) return TRUE;
  if (r->Kind == FSItemKind::kSession || r->Kind == FSItemKind::kHiddenSession) return TRUE;
  // Folder rows of tracks imported from the disc are refused, as their content is already written.
  return r->Data != nullptr && r->Audio == nullptr && r->IsFolder() && !r->IsTag(FSNodeTag::kImportedTrackData) &&
         r->Kind != FSItemKind::kImportedDataTrack && r->Kind != FSItemKind::kImportedAudioTrack;
}

void LayoutEvent(CCdxLog* log, UINT id) {
  if (log == nullptr) return;
  const CString source = Text(6058);
  log->Event(source.GetString(), 0, 3, id, id);
}

}  // namespace

BOOL CFSPane::DropPendingFilter(POINT client) {
  SPendingFilterDrop& pending = PendingFilterDrop();
  // FALSE means only that no filter was waiting. A click that misses the rows or hits an
  // unsuitable one still returns TRUE and keeps the filter waiting, so the user can try another
  // row.
  if (!pending.pending) return FALSE;
  m_tree.SelectDropTarget(nullptr);
  if (m_tree.m_hWnd == nullptr || !IsTreeEnabled()) return TRUE;
  CCdxLog* log = m_doc != nullptr ? m_doc->m_log : nullptr;
  if (m_doc != nullptr && m_doc->m_mediumKind == 3) {
    // An audio layout holds no files a filter could choose.
    LayoutEvent(log, kTextFilterAudio);
    CancelPendingFilter();
    return TRUE;
  }
  const LayoutRowId row = m_tree.RowOf(m_tree.HitTest(client));
  if (row == 0) return TRUE;
  if (!TakesFilter(m_model.Record(row))) {
    LayoutEvent(log, kTextFilterRow);
    return TRUE;
  }
  const CString path = pending.path;
  // The path is copied before this, because pending refers to the shared state. Clearing it before
  // the addition lets the tree treat clicks normally again, even if the adder opens a question.
  pending = SPendingFilterDrop{};
  PrepareAdder();
  m_adder->pendingFilter = path;
  m_adder->AddPaths({path}, row);
  RefreshDataSizes();
  ExpandStructure();
  UpdateCapacityStatus(1, TRUE);
  return TRUE;
}

void CFSPane::CancelPendingFilter() {
  SPendingFilterDrop& pending = PendingFilterDrop();
  if (!pending.pending) return;
  m_tree.SelectDropTarget(nullptr);
  // A filter file the dialog wrote for this drop alone goes with it.
  SFilterFile file;
  // The file is removed only if it can be read as a filter and is marked temporary; a filter the
  // user has saved stays on disk.
  if (!pending.path.IsEmpty() && ReadFilterFile(pending.path, file) && file.temporary != 0)
    ::unlink(pending.path.GetString());
  pending = SPendingFilterDrop{};
}

void CFSPane::ExpandStructure() {
  if (m_tree.m_hWnd == nullptr) return;
  for (int slot = 0; slot < 5; ++slot) {
    // Slots that lead to no item in the tree are skipped, so this works for a layout with any part
    // of its structure missing.
    if (HTREEITEM item = m_tree.ItemOf(m_model.nodeSlots[slot])) m_tree.Expand(item, TVE_EXPAND);
  }
}

// --- messages ---

void CFSPane::Highlight(COXTreeCtrl& tree, HTREEITEM& last, int columns, BOOL always) {
  HTREEITEM focused = tree.GetSelectedItem();
  // Nothing is done while the caret stays on the same row. Otherwise the old row gets its default
  // colour back before the new one is coloured. The caller's remembered item must be cleared when
  // its row is deleted, since it is used here without a check.
  if (focused == last) return;
  if (last != nullptr) {
    for (int c = 0; c < columns; ++c) tree.SetItemColor(last, CLR_DEFAULT, c);
  }
  last = nullptr;
  if (focused != nullptr && (always || m_model.layoutMode != LayoutMode::kNone)) {
    for (int c = 0; c < columns; ++c) tree.SetItemColor(focused, kHighlight, c);
    last = focused;
  }
  tree.SelectDropTarget(nullptr);
}

// TRUE means the message is finished and WindowProc returns the result given here; FALSE lets the
// dialog's default handling follow. For the start of a label edit, a result of 1 forbids the edit.
BOOL CFSPane::OnNotify(NMHDR* hdr, LRESULT* result) {
  const int id = static_cast<int>(hdr->idFrom);
  const int code = static_cast<int>(hdr->code);
  *result = 0;
  if (id == kFolderTree) {
    if (code == TVN_BEGINDRAG) {
      auto* nm = reinterpret_cast<NMTREEVIEW*>(hdr);
      m_folderTree.OnBeginDrag(nm->ptDrag);
      return TRUE;
    }
    if (code == TVN_ITEMEXPANDED) {
      m_folderTree.OnItemExpanded(reinterpret_cast<NMTREEVIEW*>(hdr)->itemNew.hItem);
      return TRUE;
    }
    if (code == TVN_SELCHANGED) {
      HTREEITEM item = reinterpret_cast<NMTREEVIEW*>(hdr)->itemNew.hItem;
      m_folderTree.FillItem(item);
      if (m_populate) m_fileList.PopulateList(m_folderTree.GetItemPath(item));
      return TRUE;
    }
    if (code == static_cast<int>(NM_RCLICK)) {
      POINT p = CursorPos();
      POINT client = p;
      m_folderTree.ScreenToClient(&client);
      m_folderTree.ShowShellMenu(m_folderTree.HitTest(client), p);
      return TRUE;
    }
  } else if (id == kFileList) {
    if (code == LVN_BEGINDRAG) {
      m_fileList.OnBeginDrag();
      return TRUE;
    }
    if (code == static_cast<int>(NM_DBLCLK)) {
      auto* nm = reinterpret_cast<NMITEMACTIVATE*>(hdr);
      // While a row is being opened, a selection change in the folder tree must not fill the file
      // list as well, so the flag that allows this is off until OpenRow returns.
      m_populate = FALSE;
      m_fileList.OpenRow(nm->iItem, &m_folderTree);
      m_populate = TRUE;
      return TRUE;
    }
    if (code == LVN_COLUMNCLICK) {
      m_fileList.SortByColumn(reinterpret_cast<NMLISTVIEW*>(hdr)->iSubItem);
      return TRUE;
    }
    if (code == static_cast<int>(NM_RCLICK)) {
      auto* nm = reinterpret_cast<NMITEMACTIVATE*>(hdr);
      POINT p = CursorPos();
      m_fileList.ShowShellMenu(nm->iItem, p);
      return TRUE;
    }
  } else if (id == kLayoutTree) {
    if (code == static_cast<int>(NM_RCLICK)) {
      // A right click during a drag from the explorer panes belongs to that drag and must not open
      // a menu.
      if (m_folderTree.Dragging() || m_fileList.Dragging()) return TRUE;
      CMenu* menu = ContextMenu(m_tree.CaretRow());
      if (menu != nullptr) {
        POINT p = CursorPos();
        menu->TrackPopupMenu(TPM_RIGHTBUTTON, p.x, p.y, this);
      }
      return TRUE;
    }
    if (code == LVN_ITEMCHANGED) {
      // Without the focus the caret change did not come from the user working in the tree, so the
      // red row stays where it is.
      if (GetFocus() == &m_tree) Highlight(m_tree, m_highlightTree, kLayoutColumns, FALSE);
      return TRUE;
    }
    if (code == static_cast<int>(NM_DBLCLK)) {
      // The attribute column opens its own editor.
      auto* nm = reinterpret_cast<NMITEMACTIVATE*>(hdr);
      if (nm->iSubItem == 3) OpenAttributeEditor(m_tree.CaretRow());
      return FALSE;
    }
    if (code == LVN_BEGINDRAG) {
      POINT p = CursorPos();
      m_tree.ScreenToClient(&p);
      m_tree.BeginRowDrag(p);
      return TRUE;
    }
    if (code == TVN_ITEMEXPANDED) {
      // A track of the target disc is read when it is first opened.
      auto* nm = reinterpret_cast<NMTREEVIEW*>(hdr);
      // The notice comes for closing a row too, but only opening one may read the disc.
      if (nm->action == TVE_EXPAND) ReadSessionRow(m_tree.RowOf(nm->itemNew.hItem), TRUE);
      return TRUE;
    }
    if ((code == LVN_BEGINLABELEDIT || code == LVN_ENDLABELEDIT) &&
        reinterpret_cast<NMLVDISPINFO*>(hdr)->item.iSubItem == 7) {
      auto* nm = reinterpret_cast<NMLVDISPINFO*>(hdr);
      LayoutRowId row = m_tree.RowOf(m_tree.GetItemFromIndex(nm->item.iItem));
      // The edited item is looked up by its index, and the caret row serves if that gives no row.
      if (row == 0) row = m_tree.CaretRow();
      if (code == LVN_BEGINLABELEDIT) {
        *result = IndexTimeEditable(row) ? 0 : 1;
        return TRUE;
      }
      const CString typed = nm->item.pszText != nullptr ? CString(nm->item.pszText) : CString();
      // A null text from the control means that the edit was cancelled. It is passed on as null
      // and not as an empty text, so CommitIndexEdit can see the difference.
      CommitIndexEdit(row, nm->item.pszText != nullptr ? &typed : nullptr);
      *result = 0;  // the commit wrote the cell (or dropped the row)
      return TRUE;
    }
    if (code == LVN_BEGINLABELEDIT || code == LVN_ENDLABELEDIT) {
      auto* nm = reinterpret_cast<NMLVDISPINFO*>(hdr);
      if (nm->item.iSubItem != 0) return FALSE;
      const LayoutRowId row = m_tree.CaretRow();
      if (code == LVN_BEGINLABELEDIT) {
        *result = NameEditable(row) ? 0 : 1;
        return TRUE;
      }
      // A cancelled edit has no text and leaves the name as it was.
      if (nm->item.pszText != nullptr) CommitName(row, CString(nm->item.pszText));
      *result = 0;  // the row shows what the commit left in it
      return TRUE;
    }
  } else if (id == kPriorityList) {
    if (code == static_cast<int>(NM_RCLICK)) {
      POINT p = CursorPos();
      m_priorityMenu.TrackPopupMenu(TPM_RIGHTBUTTON, p.x, p.y, this);
      return TRUE;
    }
    if (code == LVN_ITEMCHANGED) {
      Highlight(m_priorityView, m_highlightPriority, 3, TRUE);
      return TRUE;
    }
  }
  return FALSE;
}

BOOL CFSPane::NameEditable(LayoutRowId row) const {
  const FSItemInfo* rec = m_model.Record(row);
  if (rec == nullptr || !IsTreeEnabled() || rec->IsGenerated() || rec->Kind == FSItemKind::kHiddenSession) return FALSE;
  // The disc and track rows carry the volume name and the track texts,
  // which their property pages edit.
  return !rec->IsTag(FSNodeTag::kSession) && !rec->IsTag(FSNodeTag::kCluster) && !rec->IsTag(FSNodeTag::kWriter) &&
         !rec->IsTag(FSNodeTag::kRoot) && !rec->IsTag(FSNodeTag::kTrackData) && !rec->IsTag(FSNodeTag::kTrackAudio);
}

ENameCommit CFSPane::CommitName(LayoutRowId row, const CString& typed) {
  // The row is tested again because the layout may have changed while the label was being edited.
  if (!NameEditable(row)) return ENameCommit::kRefused;
  SNameCommit how;
  how.mode = m_scan->mode;
  how.mode.dvd = m_doc != nullptr && m_doc->m_dvdFlag;
  // For a DVD the four bits from bit 20 decide: 0x00200000 shifted right by 20 gives 2, which asks
  // for short names. For other discs it is bit 0x200, the same one that NewFolder tests.
  how.shortFolderNames = how.mode.dvd ? ((how.mode.fileSystem >> 20) & 0xF) == 2 : (how.mode.fileSystem & 0x200) != 0;
  how.list = &m_priority;
  how.showMessage = [](UINT id, const CString& argument) {
    CString text;
    if (argument.IsEmpty()) {
      text = Text(id);
    } else {
      text.Format(Text(id), argument.GetString());
    }
    AfxMessageBox(text, MB_OK | MB_ICONINFORMATION);
  };
  const ENameCommit done = CommitItemName(m_model, row, typed, how);
  if (done == ENameCommit::kRenamed && m_doc != nullptr) m_doc->SetModifiedFlag(TRUE);
  return done;
}

BOOL CFSPane::OnCommand(WPARAM wp, LPARAM lp) {
  const UINT id = LOWORD(wp);
  const LayoutRowId focused = m_tree.CaretRow();
  switch (id) {
    case FSPaneCmd::kRename: m_tree.EditLabel(m_tree.ItemOf(focused), 0); return TRUE;
    case FSPaneCmd::kProperties: ShowProperties(focused); return TRUE;
    case FSPaneCmd::kDelete: DeleteSelectedItems(); return TRUE;
    case FSPaneCmd::kShowPriority: ShowPriorityList(TRUE); return TRUE;
    case FSPaneCmd::kShowTree: ShowPriorityList(FALSE); return TRUE;
    case FSPaneCmd::kNewFolder: NewFolder(); return TRUE;
    // The menu commands take the same way through the mover as the keys, so both follow the same
    // rules; deleting an index row is sent as a plain Delete with code 0.
    case FSPaneCmd::kCopy: m_mover->OnKeyDown('C', CLayoutMover::kCodeCopy, focused); return TRUE;
    case FSPaneCmd::kCut: m_mover->OnKeyDown('X', CLayoutMover::kCodeCut, focused); return TRUE;
    case FSPaneCmd::kPaste: m_mover->OnKeyDown('V', CLayoutMover::kCodePaste, focused); return TRUE;
    case FSPaneCmd::kDeleteIndex: m_mover->OnKeyDown(VK_DELETE, 0, focused); return TRUE;
    case FSPaneCmd::kAddIndex: AddIndexRow(focused); return TRUE;
    case FSPaneCmd::kReadSession:
      // The row is expanded only after a successful read. The expansion notice that follows finds
      // no placeholder any more and does not read again.
      if (ReadSessionRow(focused, FALSE)) m_tree.Expand(m_tree.ItemOf(focused), TVE_EXPAND);
      return TRUE;
    case FSPaneCmd::kEditIndex: m_tree.EditLabel(m_tree.ItemOf(focused), 7); return TRUE;
    case FSPaneCmd::kOpen: OpenSource(focused); return TRUE;
    case FSPaneCmd::kReset:
      // The flag and the disabled tree cover the whole reset, including a question the page may
      // ask, so IsBusy reports TRUE until the rows are settled again.
      m_model.questionFlag = 1;
      m_tree.EnableWindow(FALSE);
      if (m_page != nullptr) m_page->ResetLayout();
      m_model.questionFlag = 0;
      m_tree.EnableWindow(TRUE);
      return TRUE;
    case FSPaneCmd::kFind:
      if (m_page != nullptr) m_page->Find();
      return TRUE;
    case FSPaneCmd::kFindNext:
      if (m_page != nullptr) m_page->FindNext();
      return TRUE;
    default: break;
  }
  return CDialog::OnCommand(wp, lp);
}

LRESULT CFSPane::WindowProc(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_NOTIFY: {
      LRESULT result = 0;
      if (OnNotify(reinterpret_cast<NMHDR*>(lp), &result)) return result;
      break;
    }
    case WM_SIZE: {
      // The base class handles the new size first; the controls are then placed in the client area
      // that results.
      const LRESULT r = CDialog::WindowProc(msg, wp, lp);
      if (m_initialised) Relayout();
      return r;
    }
    case WM_SPLITTER_MOVED: Invalidate(); return 0;
    default: break;
  }
  return CDialog::WindowProc(msg, wp, lp);
}
