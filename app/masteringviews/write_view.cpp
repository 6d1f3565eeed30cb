#include "masteringviews/write_view.h"

#include <algorithm>

#include "jobs/erase_view.h"
#include "shell/mivo_doc.h"
#include "ui/dc.h"

namespace {

RECT ChildRect(CWnd* child) {
  RECT r{};
  if (!child || !child->m_hWnd) return r;
  child->GetWindowRect(&r);
  if (CWnd* parent = child->GetParent()) parent->ScreenToClient(&r);
  return r;
}

}  // namespace

IMPLEMENT_DYNCREATE(CDoc8View, CScrollView)

CDoc8View::CDoc8View()
    : CBaseView(15),
      m_writePane(this, [this](const SCdxEvent& e) { m_statPane.AddEvent(&e); }),
      m_sheet(this, &m_statPane, &m_writePane) {
  m_sheet.m_view = this;
}

BOOL CDoc8View::LayoutControls() {
  if (!m_sheet.m_hWnd) {
    // The keyboard walks the sheet, the write pane and the status pane as
    // the controls of one window, in this order (the order they are made).
    SetWindowLongA(m_hWnd, GWL_EXSTYLE, GetWindowLongA(m_hWnd, GWL_EXSTYLE) | WS_EX_CONTROLPARENT);
    if (!m_sheet.Create(this, WS_CHILD | WS_VISIBLE, WS_EX_TRANSPARENT)) return FALSE;
    // The pages of the project's kind first: the sheet's size follows them.
    m_sheet.AddPages(m_doc->m_dvdFlag);
    if (!m_writePane.Create(CWritePane::IDD, this)) return FALSE;
    if (!m_statPane.Create(CStatPane::IDD, this)) return FALSE;
    m_statPane.Init(&m_doc->m_events, &m_doc->m_modifiedRequest, &m_doc->m_log);
    const RECT s = ChildRect(&m_sheet);
    const int sheetW = s.right - s.left, sheetH = s.bottom - s.top;
    m_sheet.MoveWindow(0, 0, sheetW, sheetH);
    const RECT w = ChildRect(&m_writePane);
    m_writePane.MoveWindow(sheetW, 6, w.right - w.left, w.bottom - w.top);
    m_writePane.ShowWindow(SW_SHOW);
    const RECT p = ChildRect(&m_statPane);
    const int below = std::max<int>(sheetH, 6 + (w.bottom - w.top));
    m_statPane.MoveWindow(7, below, p.right - p.left, p.bottom - p.top);
    m_statPane.ShowWindow(SW_SHOW);
    const RECT placed = ChildRect(&m_statPane);
    m_minimumSize = SIZE{placed.right + 8, placed.bottom + 8};
    m_sheet.Init(ViewDevices(), m_doc);
    return TRUE;
  }
  if (!m_container && !m_layoutPane && !m_sheet.m_link.layout) return TRUE;
  const SIZE total = GetTotalSize();
  const RECT w = ChildRect(&m_writePane);
  const int width = std::max<int>(0, total.cx - m_leftMargin - w.left);
  m_writePane.MoveWindow(w.left, w.top, width, w.bottom - w.top);
  // Below the write pane and the sheet, whichever ends lower.
  const RECT placed = ChildRect(&m_writePane);
  const int bottom = std::max<int>(placed.bottom, ChildRect(&m_sheet).bottom);
  const int x = m_leftMargin, y = bottom + 8;
  // While the layout page is in front the status pane is the layout pane's
  // child and placed by it.
  if (m_statPane.GetParent() == this)
    m_statPane.MoveWindow(x, y, std::max<int>(0, total.cx - x), std::max<int>(0, total.cy - bottom - 16));
  return TRUE;
}

void CDoc8View::SetJobRunning(BOOL running) {
  if (m_sheet.m_def.m_list.m_hWnd) m_sheet.m_def.m_list.EnableWindow(!running);
  if (m_sheet.m_def.m_hWnd) m_sheet.m_def.EnableImageButton(!running && m_doc && !m_doc->m_writerIndexes.empty());
}

BOOL CDoc8View::CanStartJob() { return m_writePane.m_hWnd ? m_writePane.Validate() : FALSE; }

BOOL CDoc8View::UpdateControls() {
  if (!m_sheet.m_hWnd) return FALSE;
  const BOOL request = m_refreshRequest;
  m_refreshRequest = FALSE;
  return m_sheet.Refresh(request);
}

void CDoc8View::ExcludeChildAreas(CDC* dc) {
  if (!dc) return;
  for (CWnd* w : {static_cast<CWnd*>(&m_writePane), static_cast<CWnd*>(&m_sheet), static_cast<CWnd*>(&m_statPane)}) {
    if (!w->m_hWnd || w->GetParent() != this) continue;
    const RECT r = ChildRect(w);
    dc->ExcludeClipRect(r.left, r.top, r.right, r.bottom);
  }
}

void CDoc8View::OnDraw(CDC* dc) {
  if (!m_controlsExist || !dc) return;
  ExcludeChildAreas(dc);
  const SIZE total = GetTotalSize();
  dc->FillSolidRect(0, 0, total.cx, total.cy, GetSysColor(COLOR_BTNFACE));
}

BOOL CDoc8View::IsPageCommandEnabled(UINT id) {
  switch (id) {
    case 1315:
    case 1318: return FALSE;
    case ID_BASEVIEW_CLEAR_ALL: return m_statPane.m_hWnd && !m_statPane.IsEventListEmpty();
    default: return IsCommandEnabled(id);
  }
}

LRESULT CDoc8View::WindowProc(UINT msg, WPARAM wp, LPARAM lp) {
  // The drawing fills the page with the button face.
  if (msg == WM_ERASEBKGND) return 1;
  return CBaseView::WindowProc(msg, wp, lp);
}
