// The compilation project's view: the sheet with the compilation page and
// the advanced page above, the status pane below, a splitter bar between
// them and, when shown, the preview pane between the sheet and the bar.
// The view never starts the shared job thread: a start travels from the
// status pane through the view to the compilation page, which starts its
// own worker (see page_run.h).
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "compilation/advanced_page.h"
#include "compilation/compilation_page.h"
#include "shell/base_view.h"
#include "shell/splitters.h"

class CCdxDeviceMgr;

namespace compilation {

// Private message of the view: a start was accepted, ask the page.
constexpr UINT kWmAskPageStart = 1726;
// The view's command that ends a project: stop the worker, or tell the
// closing document that none runs.
constexpr UINT kCmdCloseProject = 11024;
// Routed commands of the view.
constexpr UINT kCmdPreviewLoad = 1315, kCmdPreviewStop = 1316, kCmdRereadSource = 1318;
constexpr UINT kCmdNextTrack = 1320, kCmdPreviousTrack = 1321, kCmdSourceTray = 1322, kCmdTogglePreview = 1323;
constexpr UINT kSplitterId = 2524;

// Where the view places its windows in a client area of `client`.
struct ViewLayout {
  RECT sheet{}, preview{}, bar{}, pane{};
};
// `paneHeight` the status pane's height; `firstSheet`/`firstPreview` the
// heights the sheet and the preview pane had when first laid out.
ViewLayout LayoutOfView(SIZE client, int paneHeight, bool previewShown, int firstSheet, int firstPreview);

// The bar between the upper windows (the sheet, and the preview pane when
// shown) and the status pane. Only the first of two upper windows limits
// the drag; after a drag the first keeps two thirds of the room above the
// bar and the second the rest.
class CyDoc6SplitWnd : public CSplitterBar {
 public:
  BOOL Attach(CWnd* parent, CWnd* control);
  void SetWindows(std::vector<CWnd*> above, std::vector<CWnd*> below, int minAbove, int minBelow);
  void LayoutPanes() override;
  // Answers the bar's WM_CTLCOLORSTATIC with the button face brush.
  BOOL OnChildNotify(UINT msg, WPARAM wp, LPARAM lp, LRESULT* result) override;
  // The drag range of the bar's top edge; FALSE when there is no room.
  BOOL Limits(int& upper, int& lower) { return GetDragLimits(upper, lower); }

  BOOL m_single = FALSE;

 protected:
  BOOL GetDragLimits(int& lowest, int& highest) override;
  bool Vertical() const override { return true; }

 private:
  std::vector<CWnd*> m_above, m_below;
  CBrush m_face;
  int m_minAbove = 0, m_minBelow = 0;
};

class CDoc6View;

class CDoc6Sheet : public CPropertySheet {
 public:
  CDoc6Sheet(CDoc6View* view, CStatPane* pane);
  ~CDoc6Sheet() override;

  // Builds both pages on the document's TOC list (before the window).
  void Build(CMivoDoc* doc);
  BOOL OnInitDialog() override;
  // Binds the device manager and the document to the sheet and the page.
  BOOL Init(CCdxDeviceMgr* devices, CMivoDoc* doc);
  // The sheet and its pages take a new size.
  void Resize(int width, int height);

  CDoc6SD* Page() { return m_page.get(); }
  CDoc6Ad& Advanced() { return m_advanced; }
  CCdxDeviceMgr* Devices() const { return m_devices; }

  std::string m_source;  // the log source of the project's events
  CStatPane* m_pane;
  CMivoDoc* m_doc = nullptr;
  CDoc6View* m_view;
  BOOL m_ready = FALSE;
  BOOL m_cddb = FALSE;

 private:
  std::unique_ptr<CDoc6SD> m_page;
  CDoc6Ad m_advanced;
  CCdxDeviceMgr* m_devices = nullptr;
};

// What builds the preview pane (dialog 7272) of a view; until one is
// installed the view has no preview pane.
using PreviewPaneFactory = std::function<std::unique_ptr<CDialog>(CDoc6View&)>;
PreviewPaneFactory& PreviewPane();
// Where the sheet finds the device manager; the program's by default.
std::function<CCdxDeviceMgr*()>& CompilationDevices();
// The CD database settings the sheet starts the client with; the
// program's settings store by default.
std::function<CddbSettings()>& CompilationCddb();

class CDoc6View : public CBaseView {
  DECLARE_DYNCREATE(CDoc6View)
 public:
  CDoc6View();
  ~CDoc6View() override;

  BOOL LayoutControls() override;
  BOOL CanStartJob() override { return TRUE; }
  BOOL UpdateControls() override;
  void SetJobRunning(BOOL) override {}
  void ExcludeChildAreas(CDC* dc) override;
  LRESULT WindowProc(UINT msg, WPARAM wp, LPARAM lp) override;
  BOOL OnCmdMsg(UINT id) override;
  BOOL OnUpdateCmdUI(CCmdUI* ui) override;
  // Whether a routed command of the view is enabled now.
  BOOL IsViewCommandEnabled(UINT id);

  CDoc6Sheet& Sheet() { return m_sheet; }
  CyDoc6SplitWnd& Splitter() { return m_split; }
  CDialog* Preview() { return m_preview.get(); }
  BOOL PreviewShown() const { return m_previewShown; }
  int PaneHeight() const { return m_paneHeight; }

 private:
  void OnViewSignal(UINT kind, DWORD value);
  // The preview test of the next/previous commands (selector 0, 1) and of
  // the load command (selector 2).
  BOOL PreviewTest(int selector);
  void Place();

  std::unique_ptr<CDialog> m_preview;
  CDoc6Sheet m_sheet;
  RECT m_previewRect{}, m_sheetRect{};
  int m_paneHeight = 0, m_firstPane = 0;
  int m_firstSheet = 0, m_firstPreview = 0;
  CWnd m_barControl;
  CyDoc6SplitWnd m_split;
  BOOL m_previewShown = FALSE;
};

// Puts the compilation view (154) into the project type table.
void RegisterCompilationProjectView();

}  // namespace compilation
