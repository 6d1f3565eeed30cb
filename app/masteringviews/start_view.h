// The view of a CD and of a DVD mastering project: a container of two pages
// that are views of the same project, the layout page and the write page.
// A click on a tab brings the page to the front and moves the project's one
// status pane to it; the view also owns the main frame's status bar panes
// while it lives, and the commands of the filter dialog, the reset of the
// layout and the clearing of the event list.
#pragma once

#include <memory>

#include "shell/base_view.h"
#include "ui/imagelist.h"
#include "ui/tabviewcontainer.h"

class CDoc8View;

// Commands of the container view.
enum : UINT {
  ID_MASTERING_FILTER = 1317,
  ID_MASTERING_RESET = 1319,
};

class CStartView : public CBaseView {
  DECLARE_DYNCREATE(CStartView)
 public:
  CStartView();
  ~CStartView() override;

  // First call: the two pages, the tab images, the layout page in front
  // and the main frame's four mastering panes. Later calls: the container
  // fills the view less a margin of 4.
  BOOL LayoutControls() override;
  BOOL CanStartJob() override { return TRUE; }
  BOOL UpdateControls() override { return TRUE; }
  void SetJobRunning(BOOL) override {}
  void ExcludeChildAreas(CDC*) override {}
  void OnDraw(CDC* dc) override;
  LRESULT WindowProc(UINT msg, WPARAM wp, LPARAM lp) override;
  BOOL OnNotify(WPARAM wp, LPARAM lp, LRESULT* result) override;
  BOOL OnCmdMsg(UINT id) override;
  BOOL OnUpdateCmdUI(CCmdUI* ui) override;
  // The frame's status bar shows this project's panes and texts while it is
  // active, the program's plain panes when another project is.
  void OnProjectActivated(BOOL active) override;
  // The update rule of the container's commands.
  BOOL IsContainerCommandEnabled(UINT id);

  // A click on a tab, the container's page now in front.
  void OnTabClick();
  // Command 1319: the layout reset without a question.
  void ResetLayout();

  COX3DTabViewContainer* Container() const { return m_container.get(); }
  CView* LayoutPage() const { return m_layoutPage; }
  CDoc8View* WritePage() const { return m_writePage; }
  BOOL FirstHintPending() const { return m_firstHint; }

  // The view class of the layout page, once the layout side provides it
  // (null: the container shows the write page alone).
  static void SetLayoutPageClass(CRuntimeClass* viewClass);
  static CRuntimeClass* LayoutPageClass();

 private:
  BOOL MakeContainer();
  // Tells each page of the other and the write page's sheet of the layout.
  void ConnectPages();
  void SetFrameIndicators(BOOL mastering);
  std::unique_ptr<COX3DTabViewContainer> m_container;
  std::unique_ptr<CImageList> m_images;
  BOOL m_firstHint = TRUE;
  CView* m_layoutPage = nullptr;
  CDoc8View* m_writePage = nullptr;
};

// The DVD mastering project's view: the same, its own run-time class.
class CStartDVDView : public CStartView {
  DECLARE_DYNCREATE(CStartDVDView)
};

// Puts the mastering views (codes 153 and 152) into the project type
// table; call before the application starts.
void RegisterMasteringViews();
