// CDoc7View: the layout page of the CD and DVD mastering projects (page 0 of
// the container view). It hosts the layout pane, keeps the layout tree in
// step with the document and the medium in the project's first writer on
// every idle refresh (locking the tree, the questions about a changed
// medium and about erasing a rewritable disc, the import of the disc's last
// session), and carries the layout side's commands: reset, writer trays,
// find and find next, the filter dialog, the explorer's refresh and
// navigation.
#pragma once

#include <memory>
#include <vector>

#include "layout/layout_names.h"
#include "shell/base_view.h"

class CFSPane;
class CCdxLog;
class CCdxDeviceMgr;
class CCdxTOC;
class CDoc8View;
class CLayoutDestinations;
class CLayoutPreparation;
class COX3DTabViewContainer;

// Messages and texts of the layout page.
namespace LayoutPageMsg {
inline constexpr UINT kEraseOffer = 201;       // the medium holds data: erase it before writing?
inline constexpr UINT kMediumChanged = 580;    // another medium: replace the layout?
inline constexpr UINT kResetLayout = 7452;     // start a new layout?
inline constexpr UINT kImportSession = 7481;   // continue the disc's last session?
inline constexpr UINT kSessionNotRead = 6643;  // nothing found in the session
inline constexpr UINT kSearching = 7486;
inline constexpr UINT kNothingFound = 6612;
inline constexpr UINT kNoMoreFound = 6607;
inline constexpr UINT kNotReady = 6600;
}  // namespace LayoutPageMsg

// Commands of the layout page.
namespace LayoutPageCmd {
inline constexpr UINT kOpenAudio = 1315;
inline constexpr UINT kFilter = 1317;
inline constexpr UINT kRefreshExplorer = 1318;
inline constexpr UINT kReset = 1319;
inline constexpr UINT kTrays = 1322;
inline constexpr UINT kFolderUp = 1324;
inline constexpr UINT kClearEvents = 57633;
inline constexpr UINT kFind = 57636;
inline constexpr UINT kSelectAll = 57642;
inline constexpr UINT kFindNext = 7600;
}  // namespace LayoutPageCmd

// The search of a layout pane's tree from its focused row (the root when
// none): the found row is selected, shown and focused; the layout's
// walk-stop flag is clear afterwards. 0 when nothing was found.
LayoutRowId FindInLayout(CFSPane& pane, SLayoutSearch& search, CCdxLog* log);

class CDoc7View : public CBaseView {
  DECLARE_DYNCREATE(CDoc7View)
 public:
  CDoc7View();
  ~CDoc7View() override;

  BOOL LayoutControls() override;
  BOOL CanStartJob() override { return TRUE; }
  BOOL UpdateControls() override;
  void SetJobRunning(BOOL) override {}
  void ExcludeChildAreas(CDC* dc) override;
  BOOL OnCommand(WPARAM wp, LPARAM lp) override;
  LRESULT WindowProc(UINT msg, WPARAM wp, LPARAM lp) override;

  CFSPane* Pane() const { return m_pane.get(); }
  // The write-settings page (its writer check list, refresh request).
  void SetWritePage(CDoc8View* page) { m_writePage = page; }
  CDoc8View* WritePage() const { return m_writePage; }
  // The status pane of the write-settings page, shown under the layout.
  void SetStatusWindow(CWnd* pane);
  // The rectangle the container gives its pages (page co-ordinates); empty:
  // the page's client area.
  void SetPageRect(const RECT& r) { m_pageRect = r; }

  // --- the page's operations ---
  // Command 1319: asks 7452 (when `ask`), then takes the layout's session
  // rows away and rebuilds the rows of the writers and their medium.
  void ResetLayout(BOOL ask = TRUE);
  // The write page read the target again while the layout holds rows: the
  // writer rows follow, and a layout begun on a blank medium takes the new
  // blank target (its capacity) and is assembled on it.
  void TargetReadAgain();
  // Asks 201 when the target medium is rewritable and holds data; on Yes
  // the layout is written onto the erased medium. Returns 1.
  int OfferMediumErase();
  // Reads session `session` of the target disc into the layout (the next
  // session continues it). Returns 1.
  int ImportSession(DWORD session);
  // Command 57636: the find dialog, then the search.
  void Find();
  // The search of the find dialog's text from the focused row: the found
  // row is selected, shown and focused. 0 when nothing was found.
  LayoutRowId FindText();
  SLayoutSearch& Search() { return m_search; }
  // Command 7600: the search again from the top.
  void FindNext();
  // Command 1322: ejects (or with Ctrl loads) the trays of the selected
  // writers, or of all writers while the tree is locked. Whether the
  // command is enabled now.
  void Trays(BOOL load);
  BOOL TraysEnabled() const;
  // Whether a routed command of the page is enabled now.
  BOOL IsPageCommandEnabled(UINT id) const;

  // The container whose active page decides when questions are asked (none:
  // the page counts as shown).
  void SetContainer(COX3DTabViewContainer* container) { m_container = container; }
  // The device manager of the writers (by default the program's).
  void SetDevices(CCdxDeviceMgr* devices) { m_devices = devices; }
  CCdxDeviceMgr* Devices() const;
  // The rows above the disc row and the writers behind them.
  CLayoutDestinations* Destinations() const { return m_destinations.get(); }

  // A word that tells two written media apart: their sessions, tracks and
  // sizes (-1 for a TOC without written sessions).
  static DWORD MediumKey(const CCdxTOC& toc);

  BOOL eraseOfferMade = FALSE;
  BOOL sessionImported = FALSE;
  BOOL lastNoMedium = FALSE;
  std::vector<DWORD> trayWriters;
  // The written medium the layout was made for (-1: none yet) and the one
  // the last update saw in the first writer.
  DWORD storedMedium = 0xFFFFFFFFu;
  DWORD seenMedium = 0xFFFFFFFFu;
  // The tree shows the target disc's root summary; the destination rows
  // are being rebuilt.
  BOOL sessionText = FALSE;
  BOOL rebuilding = FALSE;
  // The free blocks of the target medium as last read.
  DWORD freeSpace = 0;

 private:
  // The writer names of the write page's checked writers, into the
  // destination rows.
  void TakeWriterNames();
  // Erase before the write (the job reads it through the layout's
  // preparation).
  void SetEraseFirst(BOOL erase);
  // The state the writers' media must have (the layout's disc's first
  // session; -1: whatever the write meets).
  void SetTargetState(LONG state);
  // The job's preparation of the document's layout; null when none.
  CLayoutPreparation* DocumentPreparation() const;
  BOOL IsActivePage() const;
  // The target TOC as TOC-list entry 1.
  void StoreTargetToc();
  // Steps of the idle refresh.
  int WatchMedium();
  BOOL LayoutFits(DWORD size) const;
  void ShowAppendableMedium(BOOL appendable);
  void ShowOtherMedium();
  LayoutRowId SessionTrackRow(DWORD session, DWORD& track) const;

  COX3DTabViewContainer* m_container = nullptr;
  CCdxDeviceMgr* m_devices = nullptr;
  // The next TOC read is a medium the page has not looked at yet.
  BOOL m_freshMedium = TRUE;
  // The destination rows are to be made at the next update.
  BOOL m_needRows = TRUE;
  // The writers the destination rows were last asked for.
  std::vector<DWORD> m_rowsWriters;
  // The rows show the medium (locked), not an editable layout.
  BOOL m_viewRows = FALSE;
  // The medium whose use for the layout was refused (question 580 answered
  // No), -1: none.
  DWORD m_mediumRefused = 0xFFFFFFFFu;
  // The tray command's state as last decided (a focused row without a
  // record keeps it).
  mutable BOOL m_lastTraysEnabled = FALSE;
  std::unique_ptr<CLayoutDestinations> m_destinations;
  std::unique_ptr<CFSPane> m_pane;
  SLayoutSearch m_search;
  CDoc8View* m_writePage = nullptr;
  CWnd* m_statusWindow = nullptr;
  RECT m_pageRect{0, 0, 0, 0};
};
