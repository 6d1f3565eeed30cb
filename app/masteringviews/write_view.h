// The write page of the CD and DVD mastering projects: the write settings
// sheet beside the write pane, and the project's status pane under them.
// The status pane lives here and moves to the layout page while that page
// is shown; the project's log is bound to this page's window, so the job's
// events, questions and start and abort signals reach this page.
#pragma once

#include "masteringviews/write_sheet.h"
#include "shell/base_view.h"
#include "shell/write_pane.h"

class COX3DTabViewContainer;
class CDoc7View;
class CFSPane;

class CDoc8View : public CBaseView {
  DECLARE_DYNCREATE(CDoc8View)
 public:
  CDoc8View();

  // First call: the status pane, the write pane and the sheet with the
  // pages of the project's kind. Later calls: the write pane takes the
  // page's width, the status pane the rest of the page.
  BOOL LayoutControls() override;
  // The write pane's own check of its values (a bad copy count is refused
  // with its event).
  BOOL CanStartJob() override;
  // The sheet's refresh; nonzero when the project may start.
  BOOL UpdateControls() override;
  // While a job runs its writers and image file stay as they were chosen.
  void SetJobRunning(BOOL running) override;
  void ExcludeChildAreas(CDC* dc) override;
  void OnDraw(CDC* dc) override;
  LRESULT WindowProc(UINT msg, WPARAM wp, LPARAM lp) override;

  void SetContainer(COX3DTabViewContainer* container) { m_container = container; }
  COX3DTabViewContainer* Container() const { return m_container; }
  void SetLayoutPage(CDoc7View* page) { m_layoutPage = page; }
  CDoc7View* LayoutPage() const { return m_layoutPage; }
  void SetLayoutPane(CFSPane* pane) { m_layoutPane = pane; }
  CFSPane* LayoutPane() const { return m_layoutPane; }
  // The layout side as the sheet sees it (the layout model and the
  // pane's capacity display, session rows and CD-Text choice).
  void SetLayoutLink(const SWriteLayoutLink& link) { m_sheet.m_link = link; }
  // The layout pane's left margin, where the page's panes begin once the
  // pane is known (7 until then).
  void SetLeftMargin(int margin) { m_leftMargin = margin; }
  // The next refresh copies the document's write settings into the option
  // page's boxes.
  void RequestRefresh() { m_refreshRequest = TRUE; }
  BOOL RefreshRequested() const { return m_refreshRequest; }
  // Whether the page's command is enabled: 1315 and 1318 never are, the
  // event list's clearing while it holds events.
  BOOL IsPageCommandEnabled(UINT id);

  CWritePane& WritePane() { return m_writePane; }
  CDoc8Sheet& Sheet() { return m_sheet; }

 private:
  COX3DTabViewContainer* m_container = nullptr;
  CDoc7View* m_layoutPage = nullptr;
  BOOL m_refreshRequest = FALSE;
  CFSPane* m_layoutPane = nullptr;
  int m_leftMargin = 7;
  CWritePane m_writePane;
  CDoc8Sheet m_sheet;
};
