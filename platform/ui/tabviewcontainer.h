// A container of views of one document shown as pages under a row of tabs.
// A click on a tab shows that page and then reaches the container's parent
// as WM_NOTIFY with NM_CLICK (the container's id as the sender), so the
// parent can act on the page now in front.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ui/commctrl.h"
#include "ui/frame.h"
#include "ui/imagelist.h"

class COX3DTabViewContainer : public CWnd {
 public:
  COX3DTabViewContainer() = default;
  ~COX3DTabViewContainer() override;

  BOOL Create(CWnd* parent, const RECT& rect, DWORD style = WS_CHILD | WS_VISIBLE, UINT id = 1);

  // Makes a view of `viewClass` for `document` as the last page, with its
  // tab title and tab image; the view gets its initial update. Null when
  // the class makes no view or its window cannot be made.
  CView* AddPage(CRuntimeClass* viewClass, CDocument* document, LPCTSTR title, int image = -1);
  int GetPageCount() const { return static_cast<int>(m_pages.size()); }
  CView* GetPage(int index) const;
  // The index of the page whose window is `page`; -1 when none.
  int FindPage(const CWnd* page) const;
  CView* GetActivePage() const { return GetPage(m_active); }
  int GetActivePageIndex() const { return m_active; }
  BOOL SetActivePage(int index);
  BOOL SetActivePage(const CWnd* page) { return SetActivePage(FindPage(page)); }
  CString GetPageTitle(int index) const;

  // Space around the tab row (outside) and between the tabs and the pages
  // (inside); each change places the pages again.
  void SetOffsetExternal(int offset);
  void SetOffsetInternal(int offset);
  // The images of the tabs (not owned); each page shows its image index.
  void SetTabImageList(CImageList* images);
  CImageList* GetTabImageList() const { return m_images; }
  BOOL SetPageImage(int index, int image);
  int GetPageImage(int index) const;

  // The tab row (a tab control): tests click it as a user does.
  CTabCtrl& TabRow() { return m_tabs; }
  // The rectangle the pages take, in the container's client co-ordinates.
  RECT PageRect() const;

  LRESULT WindowProc(UINT msg, WPARAM wp, LPARAM lp) override;
  BOOL OnNotify(WPARAM wp, LPARAM lp, LRESULT* result) override;

 private:
  struct Page {
    std::unique_ptr<CView> view;
    std::string title;
    int image = -1;
  };
  void Place();
  void ShowActive();
  CTabCtrl m_tabs;
  std::vector<Page> m_pages;
  int m_active = -1;
  int m_external = 2, m_internal = 2;
  CImageList* m_images = nullptr;
};
