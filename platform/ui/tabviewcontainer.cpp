/*
 * Keeps several views as child windows in one rectangle and shows one of them, chosen by a tab
 * control above. m_pages and the tab items run in parallel, so an index means the same page in
 * both, and m_active is -1 until the first page arrives. Create must succeed before AddPage can
 * make views. A change of selection, from a tab or from a caller, ends in SetActivePage and
 * ShowActive, while a change of size or offset ends in Place.
 */
#include "ui/tabviewcontainer.h"

#include <QWidget>
#include <algorithm>

namespace {
constexpr UINT kTabRowId = 100;
constexpr int kTabRowHeight = 26;
}  // namespace

// Windows are destroyed while their view objects still exist; clearing the vector then deletes the
// views, which the pages own.
COX3DTabViewContainer::~COX3DTabViewContainer() {
  for (Page& p : m_pages)
    if (p.view && p.view->m_hWnd) p.view->DestroyWindow();
  m_pages.clear();
}

BOOL COX3DTabViewContainer::Create(CWnd* parent, const RECT& rect, DWORD style, UINT id) {
  if (!CreateEx(0, "QelWindow", "", style | WS_CHILD, rect, parent, id)) return FALSE;
  RECT r{0, 0, rect.right - rect.left, kTabRowHeight};
  if (!m_tabs.CreateEx(0, "SysTabControl32", "", WS_CHILD | WS_VISIBLE, r, this, kTabRowId)) return FALSE;
  Place();
  return TRUE;
}

CView* COX3DTabViewContainer::AddPage(CRuntimeClass* viewClass, CDocument* document, LPCTSTR title, int image) {
  if (!viewClass || !m_hWnd) return nullptr;
  CObject* object = viewClass->CreateObject();
  auto* view = dynamic_cast<CView*>(object);
  if (!view) {
    delete object;
    return nullptr;
  }
  const RECT r = PageRect();
  // Pages are added but not removed singly, so the count gives each view its own id: the third
  // page gets 0xE902.
  const UINT id = 0xE900 + static_cast<UINT>(m_pages.size());
  if (!view->CreateEx(0, "QelWindow", "", WS_CHILD, r, this, id)) {
    delete view;
    return nullptr;
  }
  if (document) document->AddView(view);
  Page page;
  // From here the page owns the view; on the failure paths above it is still a bare pointer and
  // has to be deleted by hand.
  page.view.reset(view);
  page.title = title ? title : "";
  page.image = image;
  m_pages.push_back(std::move(page));
  m_tabs.InsertItem(static_cast<int>(m_pages.size()) - 1, title ? title : "");
  m_tabs.SetItemImage(static_cast<int>(m_pages.size()) - 1, image);
  // The first page becomes the active one. Later pages leave the selection alone, and ShowActive
  // hides them.
  if (m_active < 0) {
    m_active = 0;
    m_tabs.SetCurSel(0);
  }
  ShowActive();
  // The initial update comes last, when the view has its window, its document and its place among
  // the pages.
  view->OnInitialUpdate();
  return view;
}

CView* COX3DTabViewContainer::GetPage(int index) const {
  if (index < 0 || index >= GetPageCount()) return nullptr;
  return m_pages[static_cast<size_t>(index)].view.get();
}

int COX3DTabViewContainer::FindPage(const CWnd* page) const {
  for (size_t i = 0; i < m_pages.size(); ++i)
    if (page && m_pages[i].view.get() == page) return static_cast<int>(i);
  return -1;
}

// An index out of range, such as the -1 FindPage gives for an unknown or null window, returns
// FALSE and leaves the current page in front.
BOOL COX3DTabViewContainer::SetActivePage(int index) {
  if (index < 0 || index >= GetPageCount()) return FALSE;
  m_active = index;
  // After a click the tab control already has this selection, so it is set only when the change
  // came from a caller.
  if (m_tabs.GetCurSel() != index) m_tabs.SetCurSel(index);
  ShowActive();
  return TRUE;
}

CString COX3DTabViewContainer::GetPageTitle(int index) const {
  if (index < 0 || index >= GetPageCount()) return CString();
  return CString(m_pages[static_cast<size_t>(index)].title.c_str());
}

void COX3DTabViewContainer::SetOffsetExternal(int offset) {
  m_external = offset;
  Place();
}

void COX3DTabViewContainer::SetOffsetInternal(int offset) {
  m_internal = offset;
  Place();
}

BOOL COX3DTabViewContainer::SetPageImage(int index, int image) {
  if (index < 0 || index >= GetPageCount()) return FALSE;
  m_pages[static_cast<size_t>(index)].image = image;
  if (m_tabs.m_hWnd) m_tabs.SetItemImage(index, image);
  return TRUE;
}

void COX3DTabViewContainer::SetTabImageList(CImageList* images) {
  m_images = images;
  if (m_tabs.m_hWnd) m_tabs.SetImageList(images ? images->GetSafeHandle() : nullptr);
}

int COX3DTabViewContainer::GetPageImage(int index) const {
  if (index < 0 || index >= GetPageCount()) return -1;
  return m_pages[static_cast<size_t>(index)].image;
}

RECT COX3DTabViewContainer::PageRect() const {
  RECT client{};
  if (m_hWnd) GetClientRect(&client);
  // With both offsets at 2 the pages start at 2 + 26 + 2 = 30. In a client area only 20 high the
  // bottom is raised to 30 too, giving a height of 0 and not a negative one.
  const int top = m_external + kTabRowHeight + m_internal;
  return RECT{0, top, std::max<LONG>(0, client.right), std::max<LONG>(top, client.bottom)};
}

void COX3DTabViewContainer::Place() {
  if (!m_hWnd) return;
  RECT client{};
  GetClientRect(&client);
  // A client width of 400 and an outside offset of 2 put the row at (2, 2), 396 wide. The pages
  // take the full width.
  if (m_tabs.m_hWnd)
    m_tabs.MoveWindow(m_external, m_external, std::max<int>(0, client.right - 2 * m_external), kTabRowHeight);
  const RECT r = PageRect();
  for (Page& p : m_pages)
    if (p.view && p.view->m_hWnd) p.view->MoveWindow(r.left, r.top, r.right - r.left, r.bottom - r.top);
}

void COX3DTabViewContainer::ShowActive() {
  for (size_t i = 0; i < m_pages.size(); ++i) {
    CView* v = m_pages[i].view.get();
    if (v && v->m_hWnd) v->ShowWindow(static_cast<int>(i) == m_active ? SW_SHOW : SW_HIDE);
  }
}

BOOL COX3DTabViewContainer::OnNotify(WPARAM wp, LPARAM lp, LRESULT* result) {
  auto* hdr = reinterpret_cast<NMHDR*>(lp);
  if (hdr && hdr->idFrom == kTabRowId && static_cast<int>(hdr->code) == static_cast<int>(TCN_SELCHANGE)) {
    SetActivePage(m_tabs.GetCurSel());
    // The parent hears the click once the page is in front.
    if (CWnd* parent = GetParent()) {
      NMHDR click{};
      click.hwndFrom = m_hWnd;
      click.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID());
      click.code = static_cast<UINT>(NM_CLICK);
      // SendMessage returns only after the parent has handled the message, so the header can live
      // on the stack.
      parent->SendMessage(WM_NOTIFY, click.idFrom, reinterpret_cast<LPARAM>(&click));
    }
    if (result) *result = 0;
    return TRUE;
  }
  return CWnd::OnNotify(wp, lp, result);
}

LRESULT COX3DTabViewContainer::WindowProc(UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_SIZE) {
    // The base class handles the new size first; Place then reads the client area and lays out the
    // tabs and every page, hidden ones included.
    const LRESULT r = CWnd::WindowProc(msg, wp, lp);
    Place();
    return r;
  }
  return CWnd::WindowProc(msg, wp, lp);
}
