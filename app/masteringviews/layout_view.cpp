/*
 * Hosts the layout pane (CFSPane) in a scroll view and keeps it in step with the document's target
 * disc. LayoutControls creates the pane on its first call and afterwards only moves and sizes it;
 * methods that need the pane return at once without it. UpdateControls looks at the target's TOC,
 * the writers and the layout mode, enables or disables the tree and may offer to treat an erasable
 * disc as blank. The layout's questionFlag is set while that offer is open and holds further
 * updates back. The find commands share m_search, and a row they find is selected in the tree.
 */
#include "masteringviews/layout_view.h"

#include <algorithm>

#include "core/log.h"
#include "layout/find_dialog.h"
#include "layout/layout_names.h"
#include "masteringviews/layout_pane.h"
#include "shell/mivo_doc.h"
#include "shell/options.h"

namespace {

CString Text(UINT id) {
  CString s;
  s.LoadString(id);
  return s;
}

// A null log drops the event, so callers need not check for one. An empty argument is left out of
// the call rather than passed on as an empty string.
void LayoutEvent(CCdxLog* log, DWORD type, UINT id, const CString& argument = CString()) {
  if (log == nullptr) return;
  const CString source = Text(6058);
  if (argument.IsEmpty()) {
    log->Event(source, type, 3, id, id);
  } else {
    log->Event(source, type, 3, id, id, argument.GetString());
  }
}

// The session of a TOC that is the new open one (nothing written yet).
BOOL IsOpenSession(const CCdxSession& s) { return s.TrackTot() == 0; }

}  // namespace

IMPLEMENT_DYNCREATE(CDoc7View, CScrollView)

CDoc7View::CDoc7View() : CBaseView(15) {}

CDoc7View::~CDoc7View() = default;

// The page rectangle counts only when it has an area; otherwise the client area is used. A failed
// Create drops the pane again, so that the next call tries anew instead of moving a pane without a
// window.
BOOL CDoc7View::LayoutControls() {
  SetScrollSizes(MM_TEXT, SIZE{0, 0});
  RECT area = m_pageRect;
  if (area.right <= area.left || area.bottom <= area.top) GetClientRect(&area);
  if (!m_pane) {
    m_pane = std::make_unique<CFSPane>(this, m_doc);
    m_pane->SetPage(this);
    if (!m_pane->Create(CFSPane::IDD, this)) {
      m_pane.reset();
      return FALSE;
    }
    m_pane->MoveWindow(area.left, area.top, area.right - area.left, area.bottom - area.top);
    m_pane->ShowWindow(SW_SHOW);
    lastNoMedium = FALSE;
    eraseOfferMade = FALSE;
    sessionImported = FALSE;
    m_pane->Layout()->questionFlag = 0;
    // A status window set before the pane existed was only remembered by SetStatusWindow; it is
    // handed over here.
    if (m_statusWindow != nullptr) m_pane->SetStatusPane(m_statusWindow);
    m_controlsExist = TRUE;
    return TRUE;
  }
  // Later calls keep the pane at 600 x 400 or more: a page area of 500 x 450 gives a pane of 600 x
  // 450.
  m_pane->MoveWindow(area.left, area.top, std::max<LONG>(area.right - area.left, 600),
                     std::max<LONG>(area.bottom - area.top, 400));
  return TRUE;
}

void CDoc7View::SetStatusWindow(CWnd* pane) {
  m_statusWindow = pane;
  if (m_pane && pane != nullptr) m_pane->SetStatusPane(pane);
}

// Takes the pane's rectangle out of the clip region, so that painting through this DC leaves it
// alone. GetWindowRect gives screen coordinates, hence the conversion.
void CDoc7View::ExcludeChildAreas(CDC* dc) {
  if (dc == nullptr || !m_pane || m_pane->m_hWnd == nullptr) return;
  RECT r{};
  m_pane->GetWindowRect(&r);
  ScreenToClient(&r);
  dc->ExcludeClipRect(r.left, r.top, r.right, r.bottom);
}

BOOL CDoc7View::UpdateControls() {
  if (!m_pane || m_doc == nullptr) return TRUE;
  CLayoutModel& layout = *m_pane->Layout();
  CLayoutView& tree = m_pane->Tree();
  CMivoDoc& doc = *m_doc;
  // A message box runs its own message loop, so this method can be entered again while the erase
  // offer is open; the flag then prevents a second question.
  if (m_pane->IsBusy() || layout.questionFlag != 0) return TRUE;
  CCdxTOC& toc = doc.m_targetTOC;
  // A medium that already holds data and could be erased: offer it once.
  if (!eraseOfferMade && doc.m_targetReady && toc.SessionTot() > 0 && layout.layoutMode == LayoutMode::kNone) {
    OfferMediumErase();
  }
  if (layout.layoutMode != LayoutMode::kNone) {
    // toc is a reference, so the assignment overwrites the document's target TOC with entry 2 of
    // the list. This happens only with exactly three entries and a ready target, and a disabled
    // tree is opened again.
    if (doc.m_tocList.size() == 3 && doc.m_targetReady) {
      toc = doc.m_tocList[2];
      if (!tree.IsWindowEnabled()) {
        tree.EnableWindow(TRUE);
        m_pane->UpdateCapacityStatus(90, FALSE);
      }
    }
    return TRUE;
  }
  if (doc.m_targetChanged || lastNoMedium) {
    m_pane->SetCapacityRange();
    // A changed target clears the mark, so that a later call can make the offer for the new
    // medium.
    eraseOfferMade = eraseOfferMade && !doc.m_targetChanged;
  }
  // With a writer and existingDisc set neither branch runs, and the tree keeps the state it has.
  if (doc.m_writerIndexes.empty()) {
    tree.EnableWindow(FALSE);
    m_pane->writableLimit = 0;
  } else if (!m_pane->existingDisc) {
    tree.EnableWindow(TRUE);
  }
  lastNoMedium = FALSE;
  return TRUE;
}

int CDoc7View::OfferMediumErase() {
  if (!m_pane || m_doc == nullptr) return 1;
  CCdxTOC& toc = m_doc->m_targetTOC;
  // Leaving on a first session without tracks also guarantees that TrackGet(0) below has a track
  // to return.
  if (toc.SessionTot() == 0 || IsOpenSession(toc.SessionGet(0))) return 1;
  const CCdxSession& first = toc.SessionGet(0);
  const CCdxMedium& medium = first.TrackGet(0).m_medium;
  if (!medium.IsErasable()) return 1;
  CLayoutModel& layout = *m_pane->Layout();
  CLayoutView& tree = m_pane->Tree();
  layout.questionFlag = 1;
  eraseOfferMade = TRUE;
  tree.EnableWindow(FALSE);
  const int answer = AfxMessageBox(Text(LayoutPageMsg::kEraseOffer), MB_YESNO | MB_ICONQUESTION);
  if (answer != IDYES) {
    m_pane->WritePrep();
    // A disc that is kept takes input only if its last session has no tracks yet; otherwise the
    // tree stays disabled.
    tree.EnableWindow(IsOpenSession(toc.SessionGet(toc.SessionTot() - 1)));
    layout.questionFlag = 0;
    return 1;
  }
  // The medium is written as if blank; the job erases it first.
  const DWORD capacity = m_doc->m_targetIsDVD ? std::min<DWORD>(m_doc->m_dvdCapacity, 5000000)
                                              : std::min<DWORD>(m_doc->m_cdCapacity, 449700);
  // medium refers into the first session, which RemoveAll destroys, so its value is copied
  // beforehand. The single session added next has no tracks and therefore passes IsOpenSession.
  const CCdxMedium keep = medium;
  toc.m_sessions.RemoveAll();
  CCdxSession open;
  toc.m_sessions.Add(open);
  // Capped by disc type: a CD capacity of 500000 is stored as 449700, a smaller one unchanged.
  toc.m_capacity = capacity;
  toc.m_medium = keep;
  if (m_doc->m_tocList.size() < 2) m_doc->m_tocList.resize(2);
  m_doc->m_tocList[1] = toc;
  lastNoMedium = TRUE;
  m_pane->SetCapacityRange();
  m_pane->UpdateCapacityStatus(0, FALSE);
  tree.EnableWindow(TRUE);
  layout.questionFlag = 0;
  return 1;
}

int CDoc7View::ImportSession(DWORD session) {
  (void)session;
  LayoutEvent(m_doc != nullptr ? m_doc->m_log : nullptr, 2, LayoutPageMsg::kSessionNotRead);
  return 1;
}

void CDoc7View::ResetLayout() {
  if (!m_pane) return;
  if (AfxMessageBox(Text(LayoutPageMsg::kResetLayout), MB_YESNO | MB_ICONQUESTION) != IDYES) return;
  CLayoutModel& layout = *m_pane->Layout();
  // The mode has to be read before the pane's reset, which empties the layout. Only a layout that
  // had content makes the erase offer possible again.
  if (layout.layoutMode != LayoutMode::kNone) {
    eraseOfferMade = FALSE;
    if (m_doc != nullptr) m_doc->m_targetReady = TRUE;
  }
  m_pane->ResetLayout();
  layout.volumeTexts = {};
  m_pane->DiscSettings() = SLayoutDiscSettings{};
}

void CDoc7View::Find() {
  if (!m_pane) return;
  CFSFileFind dialog(m_pane.get());
  // The dialog gets the view's own search record, which FindNext later uses to repeat the search
  // without asking.
  dialog.search = &m_search;
  if (dialog.DoModal() != IDOK) return;
  FindText();
}

LayoutRowId FindInLayout(CFSPane& pane, SLayoutSearch& search, CCdxLog* log) {
  CLayoutModel& layout = *pane.Layout();
  layout.walkStopFlag = 0;
  // The search starts at the selected row or, with none selected, at the row in nodeSlots[0].
  const LayoutRowId caret = pane.Tree().CaretRow();
  const LayoutRowId found = RunLayoutFind(layout, search, caret != 0 ? caret : layout.nodeSlots[0], log);
  if (found != 0) {
    CLayoutView& tree = pane.Tree();
    tree.EnsureVisible(tree.ItemOf(found));
    tree.SelectItem(tree.ItemOf(found));
    tree.SetFocus();
  }
  // A successful search leaves the walk-stop flag set; it is cleared once
  // the row is selected, so that later copies of branches run.
  layout.walkStopFlag = 0;
  return found;
}

LayoutRowId CDoc7View::FindText() {
  if (!m_pane) return 0;
  return FindInLayout(*m_pane, m_search, m_doc != nullptr ? m_doc->m_log : nullptr);
}

void CDoc7View::FindNext() {
  if (!m_pane || m_search.text.IsEmpty()) return;
  CLayoutModel& layout = *m_pane->Layout();
  layout.walkStopFlag = 0;
  const LayoutRowId found =
      RunLayoutFind(layout, m_search, layout.nodeSlots[0], m_doc != nullptr ? m_doc->m_log : nullptr);
  layout.walkStopFlag = 0;
  if (found != 0) {
    m_pane->Tree().EnsureVisible(m_pane->Tree().ItemOf(found));
    m_pane->Tree().SelectItem(m_pane->Tree().ItemOf(found));
  }
}

void CDoc7View::Trays(BOOL load) { (void)load; }

BOOL CDoc7View::OnCommand(WPARAM wp, LPARAM lp) {
  switch (LOWORD(wp)) {
    case LayoutPageCmd::kReset: ResetLayout(); return TRUE;
    case LayoutPageCmd::kFind: Find(); return TRUE;
    case LayoutPageCmd::kFindNext: FindNext(); return TRUE;
    case LayoutPageCmd::kRefreshExplorer:
      if (m_pane) {
        m_pane->FileList().Refresh();
        m_pane->FolderTree().Refresh();
      }
      return TRUE;
    case LayoutPageCmd::kFolderUp:
      if (m_pane) m_pane->FileList().FolderUp(m_pane->FolderTree());
      return TRUE;
    case LayoutPageCmd::kSelectAll:
      if (m_pane) m_pane->FileList().SelectAll();
      return TRUE;
    default: break;
  }
  return CBaseView::OnCommand(wp, lp);
}

LRESULT CDoc7View::WindowProc(UINT msg, WPARAM wp, LPARAM lp) {
  // The base class handles the message first. The pane's window is then destroyed if it still
  // exists, and only after that the object, so that no window outlives the C++ object serving its
  // messages.
  if (msg == WM_DESTROY && m_pane) {
    const LRESULT r = CBaseView::WindowProc(msg, wp, lp);
    if (m_pane->m_hWnd != nullptr) m_pane->DestroyWindow();
    m_pane.reset();
    return r;
  }
  return CBaseView::WindowProc(msg, wp, lp);
}
