/*
 * Builds, lays out and drives the window of a compilation project. The first layout call creates
 * the status pane, the optional preview pane, the sheet and the splitter bar; later calls only
 * place them again, using rectangles from a function that does pure arithmetic. Job signals arrive
 * as window messages, change the document's running mark and abort event, and reach the page as
 * posted messages. Menu commands take a similar way: one enable test serves both the menu state
 * and the execution, and most of the work is posted to the page. The document pointer, the page's
 * run and the pane height are the state these paths share.
 */
#include "compilation/compilation_view.h"

#include <algorithm>

#include "core/async_log.h"
#include "devices/device_mgr.h"
#include "shell/main_frame.h"
#include "shell/mivo_app.h"
#include "shell/mivo_doc.h"
#include "shell/project_types.h"
#include "ui/gdi.h"
#include "ui/rcscript.h"
#include "ui/uidefs.h"

namespace compilation {

namespace {

// Gives the rectangle in the parent's client coordinates, the system MoveWindow and
// ExcludeClipRect work in. A null pointer or a window not yet created gives an all-zero rectangle,
// so heights measured from it are 0.
RECT ChildRect(CWnd* child) {
  RECT r{};
  if (!child || !child->m_hWnd) return r;
  child->GetWindowRect(&r);
  if (CWnd* parent = child->GetParent()) parent->ScreenToClient(&r);
  return r;
}

// Sizes that would be negative become 0, and a window that does not exist is skipped, so callers
// may pass optional windows.
void Put(CWnd* w, const RECT& r) {
  if (w && w->GetSafeHwnd())
    w->MoveWindow(r.left, r.top, std::max<int>(0, r.right - r.left), std::max<int>(0, r.bottom - r.top), TRUE);
}

// Margins of the view: the sheet starts 2 pixels down, the bar 7 and the
// status pane 5 pixels in from the left, everything 5 from the right.
// Rows of a tree that are selected.
int SelectedRows(const COXTreeCtrl& tree, HTREEITEM parent = nullptr) {
  int n = 0;
  for (HTREEITEM i = parent ? tree.GetChildItem(parent) : tree.GetRootItem(); i; i = tree.GetNextSiblingItem(i)) {
    if (tree.GetItemState(i, TVIS_SELECTED) & TVIS_SELECTED) ++n;
    // The recursion always passes a real row, never null, so it counts the rows below it and
    // cannot start again at the root.
    n += SelectedRows(tree, i);
  }
  return n;
}

// kBar is the thickness of the splitter bar; the control is created with it and the layout uses it
// again.
constexpr int kTop = 2, kBarLeft = 7, kPaneLeft = 5, kRight = 5, kBar = 4;

}  // namespace

// Pure arithmetic without windows. Example: a client height of 500 and a pane of 150 give h = 343,
// so without a preview the sheet spans 2 to 343, the bar 347 to 351 and the pane 350 to 500. The
// pane thus keeps exactly its height, and bar and pane overlap by one pixel.
ViewLayout LayoutOfView(SIZE client, int paneHeight, bool previewShown, int firstSheet, int firstPreview) {
  ViewLayout l;
  const int w = client.cx;
  // The height above the status pane that the sheet and the preview share.
  const int h = std::max<int>(0, client.cy - paneHeight - 7);
  const int right = std::max(0, w - kRight);
  int barTop = h + 4;
  int paneTop = h + 7;
  if (!previewShown) {
    // The inner max keeps the bottom from rising above the top when the pane leaves no room.
    l.sheet = RECT{0, kTop, right, std::max(kTop, h)};
  } else if (h >= firstSheet + firstPreview + 8) {
    // The sheet ends at two thirds of the shared height. With h = 343 it ends at 228 and the
    // preview spans 232 to 343.
    const int sheetBottom = std::max(kTop, 2 * h / 3);
    l.sheet = RECT{0, kTop, right, sheetBottom};
    l.preview = RECT{0, sheetBottom + 4, right, std::max<int>(sheetBottom + 4, h)};
  } else {
    // Too small: both keep their first heights and the status pane takes
    // what is left below them.
    l.sheet = RECT{0, kTop, right, kTop + firstSheet};
    // With first heights of 300 and 100 the sheet spans 2 to 302 and the preview 306 to 406; the
    // bar then starts at 410 and the pane at 414, whatever the pane height asked for.
    l.preview = RECT{0, l.sheet.bottom + 4, right, l.sheet.bottom + 4 + firstPreview};
    barTop = l.preview.bottom + 4;
    paneTop = l.preview.bottom + 8;
  }
  l.bar = RECT{kBarLeft, barTop, std::max(kBarLeft, w - 3), barTop + kBar};
  l.pane = RECT{kPaneLeft, paneTop, std::max(kPaneLeft, right), std::max<int>(paneTop, client.cy)};
  return l;
}

// ---------------------------------------------------------------------------
// Splitter bar

void CyDoc6SplitWnd::SetWindows(std::vector<CWnd*> above, std::vector<CWnd*> below, int minAbove, int minBelow) {
  // The windows are not owned: the pointers must stay valid as long as the bar can be dragged, or
  // be replaced by another call.
  m_above = std::move(above);
  m_below = std::move(below);
  m_minAbove = minAbove;
  m_minBelow = minBelow;
}

// Each window narrows the range further. With the sheet's top at 2 and a minimum of 60 the bar
// cannot go above 62; with the pane's bottom at 500 and a minimum of 150 it cannot go below 350.
BOOL CyDoc6SplitWnd::GetDragLimits(int& lowest, int& highest) {
  const RECT client = ParentClient();
  lowest = client.top + m_minAbove;
  highest = client.bottom - m_minBelow;
  // With two upper windows only the first one counts.
  const size_t upper = m_above.size() == 2 && !m_single ? 1 : m_above.size();
  for (size_t i = 0; i < upper; ++i) lowest = std::max<int>(lowest, RectInParent(m_above[i]).top + m_minAbove);
  for (CWnd* w : m_below) highest = std::min<int>(highest, RectInParent(w).bottom - m_minBelow);
  return lowest < highest;
}

// Only edges next to the bar, and the split between two upper windows, are moved; the outer edges
// stay where they are.
void CyDoc6SplitWnd::LayoutPanes() {
  const RECT bar = BarRect();
  const int b = bar.top;
  if (!m_above.empty()) {
    if (m_above.size() == 2 && !m_single) {
      // The first gets two thirds of the room above the bar, the second
      // the rest.
      RECT first = RectInParent(m_above[0]);
      // With the bar at 300 the first window ends at 198 and the second spans 201 to 300, which
      // leaves a gap of three pixels between them.
      first.bottom = b - (b / 3 + 2);
      Place(m_above[0], first);
      RECT second = RectInParent(m_above[1]);
      second.top = b - b / 3 + 1;
      second.bottom = second.top + std::max(0, b / 3 - 1);
      Place(m_above[1], second);
    } else {
      RECT first = RectInParent(m_above[0]);
      first.bottom = b - 1;
      Place(m_above[0], first);
    }
  }
  for (CWnd* w : m_below) {
    RECT r = RectInParent(w);
    // Starting one pixel above the bar's lower edge repeats the overlap LayoutOfView uses, so a
    // drag and a new layout agree.
    r.top = bar.bottom - 1;
    Place(w, r);
  }
  if (m_parent) m_parent->Invalidate();
}

BOOL CyDoc6SplitWnd::Attach(CWnd* parent, CWnd* control) {
  if (!AttachBar(parent, control)) return FALSE;
  // The brush is made once and kept as a member, because the system goes on using the handle
  // returned for the colour message.
  if (!m_face.m_hObject) m_face.CreateSolidBrush(GetSysColor(COLOR_BTNFACE));
  Invalidate();
  return TRUE;
}

BOOL CyDoc6SplitWnd::OnChildNotify(UINT msg, WPARAM wp, LPARAM lp, LRESULT* result) {
  // The bar is filled with the button face colour.
  if (msg == WM_CTLCOLORSTATIC && reinterpret_cast<HWND>(lp) == m_hWnd && m_face.m_hObject) {
    if (result) *result = reinterpret_cast<LRESULT>(m_face.m_hObject);
    return TRUE;
  }
  return CSplitterBar::OnChildNotify(msg, wp, lp, result);
}

// ---------------------------------------------------------------------------
// Sheet

CDoc6Sheet::CDoc6Sheet(CDoc6View* view, CStatPane* pane)
    : CPropertySheet(128, view), m_source(qelui::RcString(311)), m_pane(pane), m_view(view) {}

CDoc6Sheet::~CDoc6Sheet() {
  // Pairs with a successful CDDBInit in Init. The device manager is not owned and must still exist
  // when the sheet is destroyed.
  if (m_devices && m_cddb) m_devices->CDDBDeinit();
}

// Has to run before the sheet's window is created, and works only once: a second call, or one
// without a document, changes nothing.
void CDoc6Sheet::Build(CMivoDoc* doc) {
  if (m_page || !doc) return;
  m_doc = doc;
  // The page is never built on an empty list; a new document gets one empty target.
  if (doc->m_tocList.empty()) doc->m_tocList.emplace_back();
  ArrangeSettings settings;
  // A capacity of 0 in the document means none was set, so the default of the settings stays.
  if (doc->m_cdCapacity) settings.capacity = doc->m_cdCapacity;
  m_page = std::make_unique<CDoc6SD>(doc->m_tocList, settings);
  AddPage(m_page.get());
  AddPage(&m_advanced);
}

BOOL CDoc6Sheet::OnInitDialog() {
  BOOL r = CPropertySheet::OnInitDialog();
  // Both pages are made at once; the compilation page is the one shown.
  SetActivePage(1);
  SetActivePage(0);
  return r;
}

// Runs after Build and after the window exists. It fails only when Build made no page; a missing
// device manager or document is accepted and leaves out what depends on it.
BOOL CDoc6Sheet::Init(CCdxDeviceMgr* devices, CMivoDoc* doc) {
  m_devices = devices;
  m_doc = doc;
  if (!m_page) return FALSE;
  m_page->Bind(doc, m_view, &m_advanced);
  if (devices && CompilationCddb()) {
    const CddbSettings cddb = CompilationCddb()();
    // The result is kept because it decides both whether the page gets the database and whether
    // the destructor shuts it down.
    m_cddb = devices->CDDBInit(GetCddbInfo(cddb), doc ? doc->m_log : nullptr);
    // Scans ask the database only when a lookup is switched on (the source
    // menu's re-read asks it all the same).
    m_page->SetCddbEnabled(cddb.local || cddb.update || cddb.remote);
  }
  m_page->SetSourceDevices(devices, m_cddb != FALSE);
  if (CMivoApp* app = MivoApp())
    if (COptions* o = app->GetOptions()) m_page->m_confirmations = static_cast<DWORD>(o->GetConfirmations());
  if (doc) m_advanced.LoadFromDocument(DefaultsOfDocument(*doc, static_cast<LPCTSTR>(doc->m_workFolder)));
  m_page->RefreshSources();
  // The flag is read after the refresh, so that it reflects the sources just listed.
  m_ready = m_page->ReadyFlag();
  return TRUE;
}

void CDoc6Sheet::Resize(int width, int height) {
  if (!GetSafeHwnd()) return;
  MoveWindow(0, kTop, std::max(0, width), std::max(0, height), TRUE);
  // The tab frame and the pages take the sheet's size less the tab row.
  const int dx = width - (m_pageX + m_pageW + 2), dy = height - (m_pageY + m_pageH + 2);
  SetPageAreaSize(m_pageW + dx, m_pageH + dy);
  if (m_page) m_page->Layout();
  m_advanced.Resize();
}

// ---------------------------------------------------------------------------
// View

PreviewPaneFactory& PreviewPane() {
  static PreviewPaneFactory factory;
  return factory;
}

std::function<CddbSettings()>& CompilationCddb() {
  static std::function<CddbSettings()> source = [] {
    CddbSettings s;
    if (CMivoApp* app = MivoApp())
      if (COptions* o = app->GetOptions()) o->GetCddbInfo(s);
    return s;
  };
  return source;
}

// Replaceable through the reference. Null is a valid answer when there is no application object.
std::function<CCdxDeviceMgr*()>& CompilationDevices() {
  static std::function<CCdxDeviceMgr*()> source = [] {
    CMivoApp* app = MivoApp();
    return app ? app->GetDeviceMgr() : nullptr;
  };
  return source;
}

IMPLEMENT_DYNCREATE(CDoc6View, CScrollView)

CDoc6View::CDoc6View() : CBaseView(1), m_sheet(this, &m_statPane) {
  if (CMivoApp* app = MivoApp())
    if (auto* frame = dynamic_cast<CMainFrame*>(app->m_pMainWnd)) {
      static const UINT kTwo[] = {0, 0xE701};
      frame->m_wndStatusBar.SetIndicators(kTwo, 2);
    }
}

CDoc6View::~CDoc6View() {
  if (CMivoApp* app = MivoApp())
    if (auto* frame = dynamic_cast<CMainFrame*>(app->m_pMainWnd)) {
      static const UINT kFour[] = {0, 0xE701, 0xE702, 0xE703};
      frame->m_wndStatusBar.SetIndicators(kFour, 4);
    }
  // The splitter goes first because it holds plain pointers to the sheet, the status pane and the
  // preview. All this happens in the body, while the members themselves still exist.
  if (m_split.GetSafeHwnd()) m_split.DestroyWindow();
  if (m_sheet.GetSafeHwnd()) m_sheet.DestroyWindow();
  if (m_preview && m_preview->GetSafeHwnd()) m_preview->DestroyWindow();
}

// The sheet's window marks whether the controls were made. Without a document nothing is created
// and a later call can try again.
BOOL CDoc6View::LayoutControls() {
  if (!m_sheet.GetSafeHwnd()) {
    if (!m_doc) return FALSE;
    if (!m_statPane.Create(CStatPane::IDD, this)) return FALSE;
    m_statPane.Init(&m_doc->m_events, &m_doc->m_modifiedRequest, &m_doc->m_log);
    // The factory may be absent or return null; the view then works without a preview pane.
    if (const PreviewPaneFactory& f = PreviewPane()) m_preview = f(*this);
    // The order is fixed: the pages must be added before the sheet is created, and Init needs the
    // finished sheet.
    m_sheet.Build(m_doc);
    if (!m_sheet.Create(this, WS_CHILD | WS_VISIBLE, 0)) return FALSE;
    m_sheet.Init(CompilationDevices() ? CompilationDevices()() : nullptr, m_doc);
    // The status pane: its event list and five more rows.
    int rows = 16;
    if (m_statPane.EventList().m_hWnd) rows = CClientDC(&m_statPane.EventList()).GetTextExtent("X").cy + 4;
    const RECT list = ChildRect(&m_statPane.EventList());
    // At least the height of its template, so that its button stays shown.
    m_paneHeight = std::max<int>(ChildRect(&m_statPane).bottom - ChildRect(&m_statPane).top,
                                 list.bottom - list.top + 5 * rows);
    // Kept apart from m_paneHeight, which changes with each drag: this one stays the smallest
    // height a drag may leave.
    m_firstPane = m_paneHeight;
    m_sheetRect = ChildRect(&m_sheet);
    m_firstSheet = m_sheetRect.bottom - m_sheetRect.top;
    if (m_preview) {
      m_previewRect = ChildRect(m_preview.get());
      m_firstPreview = m_previewRect.bottom - m_previewRect.top;
    }
    m_barControl.CreateEx(0, "STATIC", "", WS_CHILD | WS_VISIBLE, RECT{0, 0, 10, kBar}, this, kSplitterId);
    m_split.Attach(this, &m_barControl);
    const RECT pane = ChildRect(&m_statPane);
    // Computed once from the first sizes. A pane of 400 by 150 gives 413 by 278, which leaves the
    // sheet 119 pixels of height.
    m_minimumSize = SIZE{pane.right - pane.left + 8 + kPaneLeft, m_paneHeight + 8 + 120};
    m_statPane.ShowWindow(SW_SHOW);
    Place();
    return TRUE;
  }
  Place();
  return TRUE;
}

// Carries the computed layout out on the windows. A client area below the minimum is laid out as
// if it had the minimum size.
void CDoc6View::Place() {
  RECT client{};
  GetClientRect(&client);
  const SIZE size{std::max<LONG>(client.right, m_minimumSize.cx), std::max<LONG>(client.bottom, m_minimumSize.cy)};
  // Switching the preview on has no effect on the layout when no pane was made.
  const bool preview = m_previewShown && m_preview;
  const ViewLayout l = LayoutOfView(size, m_paneHeight, preview, m_firstSheet, m_firstPreview);
  m_sheet.Resize(l.sheet.right - l.sheet.left, l.sheet.bottom - l.sheet.top);
  m_sheetRect = ChildRect(&m_sheet);
  if (m_preview && m_preview->GetSafeHwnd()) {
    if (preview) {
      Put(m_preview.get(), l.preview);
      m_preview->ShowWindow(SW_SHOW);
      m_previewRect = l.preview;
    } else {
      m_preview->ShowWindow(SW_HIDE);
    }
  }
  Put(&m_split, l.bar);
  Put(&m_statPane, l.pane);
  std::vector<CWnd*> above{&m_sheet};
  if (preview) above.push_back(m_preview.get());
  // Set anew at each layout, because the preview counts as an upper window only while shown and
  // the bar divides its room by that number.
  m_split.SetWindows(above, {&m_statPane}, 60, m_firstPane);
  Invalidate();
}

// The result is also the sheet's ready flag; without a page or document it is FALSE and nothing is
// touched.
BOOL CDoc6View::UpdateControls() {
  CDoc6SD* page = m_sheet.Page();
  if (!page || !m_doc) return FALSE;
  page->RefreshSources();
  if (m_doc->ImagePathsChanged("", {})) {
    m_doc->m_sourceChanged = TRUE;
    m_doc->m_targetChanged = TRUE;
  }
  m_sheet.m_ready = page->ReadyFlag();
  return m_sheet.m_ready;
}

// Takes the sheet and the status pane out of the clip region, so that what is then painted through
// this DC does not draw over them.
void CDoc6View::ExcludeChildAreas(CDC* dc) {
  if (!dc) return;
  for (CWnd* w : {static_cast<CWnd*>(&m_sheet), static_cast<CWnd*>(&m_statPane)}) {
    if (!w->GetSafeHwnd()) continue;
    const RECT r = ChildRect(w);
    dc->ExcludeClipRect(r.left, r.top, r.right, r.bottom);
  }
}

// Keeps the document's running mark, the abort event and the action button in step with the job. A
// start sets the mark, only the job-done signal clears it, and an abort leaves it set until then.
void CDoc6View::OnViewSignal(UINT kind, DWORD value) {
  CMivoDoc* doc = m_doc;
  CDoc6SD* page = m_sheet.Page();
  switch (kind) {
    case CdxSignalStartJob:
    case CdxSignalJobResumed:
      m_statPane.SetActionButton(2);
      if (!doc) return;
      if (doc->m_jobRunning != 0) {
        // A run goes on (after a pause): only the button is armed again.
        m_statPane.SetActionButton(1);
        if (doc->m_abortEvent) ::ResetEvent(doc->m_abortEvent);
        return;
      }
      if (!CanStartJob()) return;
      // Marked before the page is asked, so a second start signal arriving meanwhile takes the
      // branch above and posts no second request.
      doc->m_jobRunning = 1;
      m_statPane.SetActionButton(1);
      m_statPane.PrepareForJob();
      // An abort signalled during an earlier run would otherwise still be set when the new worker
      // looks at the event.
      if (doc->m_abortEvent) ::ResetEvent(doc->m_abortEvent);
      // Posted, so this signal is finished before the page begins. WindowProc turns it into the
      // page's write request.
      PostMessage(kWmAskPageStart, 0, 0);
      return;
    case CdxSignalJobDone:
      m_statPane.SetActionButton(2);
      if (!doc) return;
      if (doc->m_abortEvent) ::ResetEvent(doc->m_abortEvent);
      // Cleared before UpdateControls, which therefore already sees an idle document.
      doc->m_jobRunning = 0;
      doc->m_sourceChanged = TRUE;
      doc->m_targetChanged = TRUE;
      UpdateControls();
      SetJobRunning(FALSE);
      m_statPane.SetProgress(0, 0);
      return;
    case CdxSignalAbort:
      m_statPane.SetActionButton(2);
      if (doc && doc->m_log) doc->m_log->Event(m_sourceName, 0, 6, 210, 0xFFFFFFFFu);
      // The event and the run's own Abort are both used; the worker receives the event through
      // PrepareRun.
      if (doc && doc->m_abortEvent) ::SetEvent(doc->m_abortEvent);
      if (page && page->Run()) page->Run()->Abort();
      return;
    case CdxSignalTray:
      if (doc) doc->m_jobRunning = 1;
      return;
    default: (void)value; return;
  }
}

LRESULT CDoc6View::WindowProc(UINT msg, WPARAM wp, LPARAM lp) {
  CDoc6SD* page = m_sheet.Page();
  // While the worker is busy it is only told to abort and the stop event stays unset; the event is
  // set when the command finds no busy run.
  if (msg == WM_COMMAND && wp == kCmdCloseProject) {
    if (page && page->Run() && page->Run()->Busy()) page->Run()->Abort();
    else if (m_doc && m_doc->m_stopEvent) ::SetEvent(m_doc->m_stopEvent);
    return 0;
  }
  if (msg == kWmAskPageStart) {
    if (page && page->GetSafeHwnd()) page->PostMessage(WM_COMMAND, kCmdWriteRequest, 0);
    return 0;
  }
  if (msg == WM_SPLITTER_MOVED && static_cast<UINT>(lp) == kSplitterId) {
    // The bar moved: the status pane keeps its new height at later sizes.
    m_paneHeight = std::max(0, m_paneHeight - static_cast<int>(static_cast<INT_PTR>(wp)));
    m_sheetRect = ChildRect(&m_sheet);
    // The drag changes only the sheet's outer window; Resize with that same size makes the tab
    // frame and the pages follow.
    m_sheet.Resize(m_sheetRect.right - m_sheetRect.left, m_sheetRect.bottom - m_sheetRect.top);
    return 0;
  }
  if (msg == WM_CDXLOG_SIGNAL) {
    switch (wp) {
      case CdxSignalProgress:
      case CdxSignalScan: return m_statPane.SetProgress(static_cast<UINT>(lp), 0);
      case CdxSignalCache: return m_statPane.SetCacheLevel(static_cast<UINT>(lp));
      case CdxSignalStartJob:
      case CdxSignalJobResumed:
      case CdxSignalAbort:
      case CdxSignalTray: OnViewSignal(static_cast<UINT>(wp), static_cast<DWORD>(lp)); return 0;
      // Job done is the one forwarded signal answered with 1; the others return 0.
      case CdxSignalJobDone: OnViewSignal(static_cast<UINT>(wp), static_cast<DWORD>(lp)); return 1;
      default: return 0;
    }
  }
  return CBaseView::WindowProc(msg, wp, lp);
}

// Next and previous follow what is being previewed, whatever has the focus; load follows the tree
// that has the focus. Selectors 0 and 1 give the same answer.
BOOL CDoc6View::PreviewTest(int selector) {
  CDoc6SD* page = m_sheet.Page();
  if (!page) return FALSE;
  const LONG state = page->State();
  auto sourceOk = [&] {
    HTREEITEM row = page->SourceTree().GetSafeHwnd() ? page->SourceTree().GetSelectedItem() : nullptr;
    if (!row) return false;
    const SourceRowCode code{static_cast<DWORD>(page->SourceTree().GetItemData(row))};
    return code.Kind() == 2 || code.Kind() == 3;
  };
  auto targetOk = [&] {
    HTREEITEM row = page->TargetTree().GetSafeHwnd() ? page->TargetTree().GetSelectedItem() : nullptr;
    if (!row) return false;
    return page->PlaceOfRow(row).kind == PlaceKind::Target;
  };
  if (selector < 2) {
    if (state == kStateSourcePreview) return sourceOk();
    if (state == kStateTrackPreview || state == kStateDiscPreview) return targetOk();
    return FALSE;
  }
  CWnd* focus = CWnd::GetFocus();
  if (focus == &page->SourceTree()) return sourceOk();
  if (focus == &page->TargetTree()) return targetOk();
  return FALSE;
}

BOOL CDoc6View::IsViewCommandEnabled(UINT id) {
  CDoc6SD* page = m_sheet.Page();
  if (!page) return FALSE;
  const LONG state = page->State();
  CWnd* focus = CWnd::GetFocus();
  switch (id) {
    case kCmdPreviewLoad: return PreviewTest(2);
    case kCmdPreviewStop:
      return state == kStateTrackPreview || state == kStateDiscPreview || state == kStateSourcePreview;
    // Exactly one row must be selected, counted through all levels, because the re-read handles a
    // single disc.
    case kCmdRereadSource: return page->SourceTree().GetSafeHwnd() && SelectedRows(page->SourceTree()) == 1;
    case kCmdNextTrack: return PreviewTest(1);
    case kCmdPreviousTrack: return PreviewTest(0);
    case kCmdSourceTray: {
      if (focus != &page->SourceTree() || state == kStateSourcePreview) return FALSE;
      HTREEITEM row = page->SourceTree().GetSelectedItem();
      const SourceRowCode code{row ? static_cast<DWORD>(page->SourceTree().GetItemData(row)) : 0u};
      // The row is tested here as well, since without one the code above was made from 0 and
      // describes nothing.
      return row && (code.Kind() == 2 || code.Kind() == 3);
    }
    case kCmdTogglePreview: return TRUE;
    default: return IsCommandEnabled(id);
  }
}

// A command of this view that is disabled at the moment is still reported as handled, so it does
// not travel on to the base class.
BOOL CDoc6View::OnCmdMsg(UINT id) {
  CDoc6SD* page = m_sheet.Page();
  switch (id) {
    case kCmdTogglePreview:
      m_previewShown = !m_previewShown;
      LayoutControls();
      return TRUE;
    case kCmdPreviewLoad:
      if (page && IsViewCommandEnabled(id)) {
        CWnd* focus = CWnd::GetFocus();
        if (focus == &page->TargetTree()) page->PostMessage(WM_COMMAND, 1974, 0);
        else if (focus == &page->SourceTree()) page->PostMessage(WM_COMMAND, 3028, 0);
      }
      return TRUE;
    case kCmdSourceTray:
      if (page && IsViewCommandEnabled(id)) page->PostMessage(WM_COMMAND, 1990, 0);
      return TRUE;
    case kCmdRereadSource:
      // The selected source disc is forgotten and read again.
      if (page && IsViewCommandEnabled(id)) {
        const int position = page->PrepareSourceReread();
        // A negative position means there is nothing to read again.
        if (position >= 0) page->PostMessage(kWmScanDrive, static_cast<WPARAM>(position), 0);
      }
      return TRUE;
    case kCmdNextTrack:
    case kCmdPreviousTrack:
      // The page gets the same id and does the stepping, with a timer that lets quick presses
      // settle.
      if (page && IsViewCommandEnabled(id)) page->PostMessage(WM_COMMAND, id, 0);
      return TRUE;
    case kCmdPreviewStop:
      if (page && IsViewCommandEnabled(id) && page->Run()) page->Run()->Abort();
      return TRUE;
    default: return CBaseView::OnCmdMsg(id);
  }
}

BOOL CDoc6View::OnUpdateCmdUI(CCmdUI* ui) {
  switch (ui->m_nID) {
    case kCmdPreviewLoad:
    case kCmdPreviewStop:
    case kCmdRereadSource:
    case kCmdNextTrack:
    case kCmdPreviousTrack:
    case kCmdSourceTray:
    // Uses the test that OnCmdMsg repeats before acting, so an item shown as disabled also does
    // nothing.
    case kCmdTogglePreview: ui->Enable(IsViewCommandEnabled(ui->m_nID)); return TRUE;
    default: return CBaseView::OnUpdateCmdUI(ui);
  }
}

void RegisterCompilationProjectView() { RegisterProjectView(154, RUNTIME_CLASS(CDoc6View)); }

}  // namespace compilation
