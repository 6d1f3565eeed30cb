/*
 * Builds the view of a mastering project: a tab container whose layout page and write page show
 * the same document and are wired to each other. LayoutControls makes the container and pages on
 * its first run, then ConnectPages exchanges the page pointers and gives the write page callbacks
 * into the layout pane. A tab click moves the status pane, which belongs to the write page, under
 * the page in front. The container's commands and their enabled state share one rule,
 * IsContainerCommandEnabled. WM_DESTROY clears both page pointers, so code that uses them must
 * allow for null.
 */
#include "masteringviews/start_view.h"

#include "layout/destination_rows.h"

#include "layout/layout_edit.h"
#include "layout/layout_model.h"
#include "masteringviews/capacity.h"
#include "jobs/erase_view.h"
#include "jobs/job_devices.h"
#include "layout/layout_write_prep.h"
#include "masteringviews/filter_dialog.h"
#include "masteringviews/layout_pane.h"
#include "masteringviews/layout_page.h"
#include "masteringviews/write_view.h"
#include "shell/main_frame.h"
#include "shell/mivo_app.h"
#include "shell/mivo_doc.h"
#include "shell/project_types.h"
#include "shell/shared_controls.h"
#include "ui/toolbar.h"

namespace {

constexpr UINT kContainerId = 1;
constexpr UINT kTabBitmap = 7261;
constexpr UINT kStandardIndicators[] = {0, 59137, 59138, 59139};
// Both tables hold four ids, matching the literal 4 in SetFrameIndicators; a table of another
// length needs that count and the loops changed too.
constexpr UINT kMasteringIndicators[] = {59137, 59138, 59139, 59140};

CRuntimeClass* g_layoutPageClass = nullptr;

CString Text(UINT id) { return CString(qelui::RcString(id).c_str()); }

// Null while there is no application object, the main window is not a CMainFrame or the bar has no
// window; the callers test for it and go on without the bar.
CStatusBar* FrameStatusBar() {
  CMivoApp* app = MivoApp();
  auto* frame = app ? dynamic_cast<CMainFrame*>(app->m_pMainWnd) : nullptr;
  return frame && frame->m_wndStatusBar.m_hWnd ? &frame->m_wndStatusBar : nullptr;
}

}  // namespace

IMPLEMENT_DYNCREATE(CStartView, CScrollView)
IMPLEMENT_DYNCREATE(CStartDVDView, CStartView)

void CStartView::SetLayoutPageClass(CRuntimeClass* viewClass) { g_layoutPageClass = viewClass; }
CRuntimeClass* CStartView::LayoutPageClass() { return g_layoutPageClass; }

// The view's own status pane is never made: the write page's serves.
CStartView::CStartView() : CBaseView(7) {}

CStartView::~CStartView() {
  // The window goes here, while the image list still exists: members are destroyed in reverse
  // order of declaration, so m_images goes before m_container.
  if (m_container && m_container->m_hWnd) m_container->DestroyWindow();
}

// A second call finds the container and returns TRUE at once. When the window can't be created the
// container object is dropped again, so the next call makes a new attempt.
BOOL CStartView::MakeContainer() {
  if (m_container) return TRUE;
  m_images = std::make_unique<CImageList>();
  // When the tab bitmap can't be loaded, an empty 16 by 16 list is created in its place.
  if (!m_images->Create(kTabBitmap, 16, 0, RGB(255, 0, 255))) m_images->Create(16, 16, ILC_COLOR32 | ILC_MASK, 0, 0);
  m_container = std::make_unique<COX3DTabViewContainer>();
  RECT client{};
  GetClientRect(&client);
  if (!m_container->Create(this, client, WS_CHILD | WS_VISIBLE, kContainerId)) {
    m_container.reset();
    return FALSE;
  }
  m_container->SetOffsetExternal(0);
  m_container->SetOffsetInternal(0);
  m_container->SetTabImageList(m_images.get());
  return TRUE;
}

void CStartView::SetFrameIndicators(BOOL mastering) {
  CStatusBar* bar = FrameStatusBar();
  if (!bar) return;
  if (!mastering) {
    // What this project put there goes with it: another project's window
    // shows the program's idle text, not this layout's counts.
    bar->SetIndicators(kStandardIndicators, 4);
    bar->SetPaneText(0, Text(57345));
    for (int i = 1; i < 4; ++i) bar->SetPaneText(i, "");
    return;
  }
  bar->SetIndicators(kMasteringIndicators, 4);
  // Pane 1 stretches over the space the others leave; panes 0, 2 and 3 get widths of 180, 50 and
  // 120. The texts are blanked here, so they have to be written again after the switch, as
  // OnProjectActivated does.
  const int widths[] = {180, 0, 50, 120};
  for (int i = 0; i < 4; ++i) {
    bar->SetPaneInfo(i, kMasteringIndicators[i], i == 1 ? SBPS_STRETCH : SBPS_NORMAL, widths[i]);
    bar->SetPaneText(i, "");
  }
}

// Needs both pages to have been added already. Without a write page there is nothing to join; a
// layout page of a class other than CDoc7View gets just the status pane as a child, with no
// callbacks.
void CStartView::ConnectPages() {
  auto* layoutPage = dynamic_cast<CDoc7View*>(m_layoutPage);
  if (!m_writePage) return;
  CStatPane& status = m_writePage->StatPane();
  if (!layoutPage) {
    if (m_layoutPage && status.m_hWnd) status.SetParent(m_layoutPage);
    return;
  }
  layoutPage->SetWritePage(m_writePage);
  m_writePage->SetLayoutPage(layoutPage);
  CFSPane* pane = layoutPage->Pane();
  if (pane) {
    m_writePage->SetLayoutPane(pane);
    // The callbacks hold bare pointers to the pane and the page, so they may be called just as
    // long as the layout page lives.
    SWriteLayoutLink link;
    link.layout = pane->Layout();
    link.treeEnabled = [pane] { return pane->IsTreeEnabled(); };
    link.updateCapacity = [pane](int mode, BOOL rebuild) { pane->UpdateCapacityStatus(mode, rebuild); };
    // The CD-Text pages of the layout's property dialogs are open only
    // while the chosen recorders can write CD-Text.
    link.setCDTextPossible = [pane](BOOL possible) { pane->DiscSettings().cdTextPossible = possible; };
    link.targetReadAgain = [layoutPage] { layoutPage->TargetReadAgain(); };
    // The close-disc box and the image file's name open and close the
    // layout's next session.
    link.addNextSessionNode = [layoutPage, pane] {
      if (CLayoutDestinations* rows = layoutPage->Destinations()) rows->AddNextSessionNode();
      pane->Invalidate();
    };
    link.dropOpenSessionNode = [layoutPage, pane] {
      if (CLayoutDestinations* rows = layoutPage->Destinations()) rows->DropOpenSessionNode();
      pane->Invalidate();
    };
    m_writePage->SetLayoutLink(link);
    if (CStatusBar* bar = FrameStatusBar()) pane->SetStatusBar(bar);
    // The layout is measured through the image recorder of the project's
    // device manager.
    if (CLayoutWritePrep* prep = pane->WritePrep(); prep && !prep->devices && ViewDevices())
      prep->devices = ViewDevices()->Manager();
    // Comes after the link and the device manager are in place, so that the refresh can work with
    // both.
    m_writePage->RequestRefresh();
  }
  // The status pane shows under the layout while the layout page is in front.
  if (status.m_hWnd) {
    // The casts give both branches the one type the conditional operator needs. A page without a
    // pane takes the status pane itself.
    status.SetParent(pane ? static_cast<CWnd*>(pane) : static_cast<CWnd*>(layoutPage));
    layoutPage->SetStatusWindow(&status);
  }
}

// The first run builds the pages and returns without placing the container, which keeps the full
// client area until a later call applies the margin. FALSE comes back just when the container
// can't be made.
BOOL CStartView::LayoutControls() {
  if (!m_controlsExist && (!m_container || m_container->GetPageCount() == 0)) {
    m_minimumSize = SIZE{0, 0};
    if (!MakeContainer()) return FALSE;
    // The flag decides the caption of the write page's tab; a missing document counts as not DVD.
    const BOOL dvd = m_doc && m_doc->m_dvdFlag;
    if (g_layoutPageClass) m_layoutPage = m_container->AddPage(g_layoutPageClass, m_doc, Text(4386), 0);
    m_writePage = dynamic_cast<CDoc8View*>(
        m_container->AddPage(RUNTIME_CLASS(CDoc8View), m_doc, Text(dvd ? 4398 : 4385), 1));
    if (m_layoutPage) m_container->SetPageImage(m_container->FindPage(m_layoutPage), 23);
    if (m_writePage) {
      m_container->SetPageImage(m_container->FindPage(m_writePage), 4);
      m_writePage->SetContainer(m_container.get());
    }
    m_container->SetActivePage(m_layoutPage ? static_cast<CWnd*>(m_layoutPage) : static_cast<CWnd*>(m_writePage));
    ConnectPages();
    SetFrameIndicators(TRUE);
    return TRUE;
  }
  if (m_container) {
    RECT client{};
    GetClientRect(&client);
    // The margin takes 8 off each dimension: a client area of 808 by 608 gives 800 by 600, and one
    // smaller than 8 gives 0 rather than a negative size.
    m_container->MoveWindow(client.left + 4, client.top + 4, std::max<int>(0, client.right - client.left - 8),
                            std::max<int>(0, client.bottom - client.top - 8));
  }
  return TRUE;
}

void CStartView::OnDraw(CDC* dc) {
  if (!m_controlsExist || !dc) return;
  const SIZE total = GetTotalSize();
  dc->FillSolidRect(0, 0, total.cx, total.cy, GetSysColor(COLOR_BTNFACE));
  DrawViewFrame(dc, this, total);
}

void CStartView::OnTabClick() {
  if (!m_container) return;
  CView* active = m_container->GetActivePage();
  // The cast yields null for a missing page and for one that does not scroll, so both are passed
  // over.
  for (CView* page : {m_layoutPage, static_cast<CView*>(m_writePage)})
    if (auto* scroll = dynamic_cast<CScrollView*>(page)) scroll->ScrollToPosition(POINT{0, 0});
  if (!m_writePage) return;
  CStatPane& pane = m_writePage->StatPane();
  if (active && active == m_layoutPage) {
    if (m_firstHint && m_layoutPage->IsWindowVisible() && m_layoutPage->IsWindowEnabled() && m_doc) {
      // The first look at an empty layout names what the disc kind takes.
      const CLayoutModel* layout = m_writePage->Sheet().m_link.layout;
      if (!layout || layout->layoutMode == LayoutMode::kNone) {
        const UINT hint = capacity::DiscKindHint(static_cast<int>(m_doc->m_mediumKind));
        if (CStatusBar* bar = FrameStatusBar()) bar->SetPaneText(2, hint ? Text(hint) : CString());
      }
    }
    // Spent by the first click that brings up the layout page, even when no hint was shown because
    // the page was hidden or the layout already had a mode.
    m_firstHint = FALSE;
    if (pane.m_hWnd) {
      auto* layoutPage = dynamic_cast<CDoc7View*>(m_layoutPage);
      CFSPane* layoutPane = layoutPage ? layoutPage->Pane() : nullptr;
      pane.SetParent(layoutPane ? static_cast<CWnd*>(layoutPane) : static_cast<CWnd*>(m_layoutPage));
      if (layoutPage) layoutPage->SetStatusWindow(&pane);
    }
  } else if (active && active == m_writePage) {
    // The status pane is back under the write page before that page arranges its controls.
    if (pane.m_hWnd) pane.SetParent(m_writePage);
    m_writePage->LayoutControls();
    // A layout changed while the write page was away is measured now.
    auto* layoutPage = dynamic_cast<CDoc7View*>(m_layoutPage);
    if (CFSPane* layoutPane = layoutPage ? layoutPage->Pane() : nullptr; layoutPane && layoutPane->RelayoutPending()) {
      // The flag is cleared after the measuring, so the next click does not measure an unchanged
      // layout again.
      layoutPane->UpdateCapacityStatus(90, TRUE);
      layoutPane->SetRelayoutPending(FALSE);
    }
  }
}

BOOL CStartView::OnNotify(WPARAM wp, LPARAM lp, LRESULT* result) {
  auto* hdr = reinterpret_cast<NMHDR*>(lp);
  // Notifications with id 0 stop here with result 0 and do not reach the base class; a tab click
  // is handled and then passed on to it as well.
  if (hdr && hdr->idFrom == 0) {
    if (result) *result = 0;
    return FALSE;
  }
  if (hdr && hdr->idFrom == kContainerId && static_cast<int>(hdr->code) == static_cast<int>(NM_CLICK)) OnTabClick();
  return CBaseView::OnNotify(wp, lp, result);
}

// Asked by OnUpdateCmdUI for the display and again by OnCmdMsg before running, so a disabled
// command that arrives all the same does nothing. Clearing the events works from either page; the
// other commands listed here need the layout page in front.
BOOL CStartView::IsContainerCommandEnabled(UINT id) {
  const BOOL layoutInFront = m_container && m_layoutPage && m_container->GetActivePage() == m_layoutPage &&
                             m_layoutPage->IsWindowVisible();
  const CLayoutModel* layout = m_writePage ? m_writePage->Sheet().m_link.layout : nullptr;
  switch (id) {
    case ID_MASTERING_FILTER: return layoutInFront && m_writePage && m_writePage->Sheet().m_link.TreeEnabled();
    case ID_MASTERING_RESET:
      // A reset is also allowed when no layout is linked; with one, both flags must be 0.
      return layoutInFront && (!layout || (layout->questionFlag == 0 && layout->walkStopFlag == 0));
    case ID_BASEVIEW_CLEAR_ALL:
      return m_writePage && m_writePage->StatPane().m_hWnd && !m_writePage->StatPane().IsEventListEmpty();
    case LayoutPageCmd::kOpenAudio:
    case LayoutPageCmd::kRefreshExplorer: {
      const auto* page = dynamic_cast<const CDoc7View*>(m_layoutPage);
      return layoutInFront && page != nullptr && page->IsPageCommandEnabled(id);
    }
    default: return IsCommandEnabled(id);
  }
}

void CStartView::ResetLayout() {
  if (!m_writePage) return;
  // The layout's own session rows go (the second one of two sessions
  // first); the erase offer and the session text start over.
  if (auto* page = dynamic_cast<CDoc7View*>(m_layoutPage); page && page->Pane()) {
    CFSPane& pane = *page->Pane();
    CLayoutModel& layout = *pane.Layout();
    if (layout.layoutMode != LayoutMode::kNone) {
      CLayoutEditor editor(layout, &pane.PriorityList());
      // Must run before the two session numbers are read; 0 means there is none. IsRow is asked
      // again for the first session because the second may just have been deleted.
      editor.LocateLayoutNodes();
      if (layout.layoutMode == LayoutMode::kTwoSessions && editor.secondSession != 0 &&
          layout.IsRow(editor.secondSession))
        pane.DeleteItem(editor.secondSession, 1);
      if (editor.sessionNode != 0 && layout.IsRow(editor.sessionNode)) pane.DeleteItem(editor.sessionNode, 1);
      page->eraseOfferMade = FALSE;
    }
    page->sessionText = FALSE;
  }
  // Each checked writer is taken off and put back: the destination rows
  // are made again for each.
  CCheckListBox& list = m_writePage->Sheet().m_def.m_list;
  // The views are updated while a row is off; the return of its check reaches them in the next
  // round or by the call after the loop. Two checked writers therefore give three updates: first
  // off, second off, both on.
  for (int row = 0; row < list.GetCount(); ++row) {
    if (!list.GetCheck(row)) continue;
    list.SetCheck(row, 0);
    if (m_doc) m_doc->UpdateAllViews(nullptr);
    list.SetCheck(row, 1);
  }
  if (m_doc) m_doc->UpdateAllViews(nullptr);
}

// The container's own commands return TRUE even when disabled, so they count as handled and do not
// reach the base class.
BOOL CStartView::OnCmdMsg(UINT id) {
  switch (id) {
    case ID_MASTERING_FILTER:
      if (IsContainerCommandEnabled(id)) {
        CFSFilter dialog;
        dialog.DoModal();
      }
      return TRUE;
    case ID_MASTERING_RESET:
      if (IsContainerCommandEnabled(id)) ResetLayout();
      return TRUE;
    case ID_BASEVIEW_CLEAR_ALL:
      // The rule has already checked that the write page exists, so it is used here without a
      // test.
      if (IsContainerCommandEnabled(id)) m_writePage->StatPane().ClearEvents();
      return TRUE;
    case LayoutPageCmd::kOpenAudio:
    case LayoutPageCmd::kRefreshExplorer:
      // The layout page's own commands, while it is in front.
      if (IsContainerCommandEnabled(id)) m_layoutPage->SendMessage(WM_COMMAND, id, 0);
      return TRUE;
    default: return CBaseView::OnCmdMsg(id);
  }
}

// SetFrameIndicators blanks the panes, so the layout pane must write its texts after it, not
// before.
void CStartView::OnProjectActivated(BOOL active) {
  if (!m_controlsExist) return;
  SetFrameIndicators(active);
  auto* layoutPage = dynamic_cast<CDoc7View*>(m_layoutPage);
  if (CFSPane* pane = layoutPage ? layoutPage->Pane() : nullptr; active && pane) pane->ShowStatusTexts();
}

BOOL CStartView::OnUpdateCmdUI(CCmdUI* ui) {
  switch (ui->m_nID) {
    case ID_MASTERING_FILTER:
    case ID_MASTERING_RESET:
    case ID_BASEVIEW_CLEAR_ALL:
    case LayoutPageCmd::kOpenAudio:
    case LayoutPageCmd::kRefreshExplorer: ui->Enable(IsContainerCommandEnabled(ui->m_nID)); return TRUE;
    default: return CBaseView::OnUpdateCmdUI(ui);
  }
}

LRESULT CStartView::WindowProc(UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_DESTROY) {
    // The bar is this project's only while its window is the active one.
    CMivoApp* app = MivoApp();
    auto* frame = app ? dynamic_cast<CMainFrame*>(app->m_pMainWnd) : nullptr;
    CMDIChildWnd* active = frame ? frame->MDIGetActive() : nullptr;
    if (!active || active->GetActiveView() == this) SetFrameIndicators(FALSE);
    // The container's window goes before the base class sees the message, and the page pointers
    // are cleared with it, so a later call finds null instead of a destroyed page.
    if (m_container && m_container->m_hWnd) m_container->DestroyWindow();
    m_layoutPage = nullptr;
    m_writePage = nullptr;
  }
  return CBaseView::WindowProc(msg, wp, lp);
}

// A class set earlier through SetLayoutPageClass is kept.
void RegisterMasteringViews() {
  // Without the layout page the projects keep their stand-in views.
  if (!g_layoutPageClass) g_layoutPageClass = RUNTIME_CLASS(CDoc7View);
  RegisterProjectView(153, RUNTIME_CLASS(CStartView));
  RegisterProjectView(152, RUNTIME_CLASS(CStartDVDView));
}
