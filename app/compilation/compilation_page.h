// The compilation page: the source tree on the left, the target tree with
// the usage bar on the right. The target tree shows the arrangement's rows
// above the seven fixed rows (new disc, the track-files group and its five
// kinds of files).
#pragma once

#include <deque>
#include <string>
#include <vector>

#include <functional>
#include <memory>

#include "compilation/page_run.h"
#include "core/log.h"
#include "compilation/source_discs.h"
#include "compilation/source_scan.h"
#include "compilation/target_list.h"
#include "compilation/track_tree.h"
#include "shell/shared_controls.h"
#include "shell/splitters.h"
#include "ui/imagelist.h"
#include "ui/propsheet.h"
#include "ui/treelist.h"

namespace compilation {

class CDoc6Ad;
class CWave;
struct PageLinks;

class CDoc6SD : public CPropertyPage {
 public:
  explicit CDoc6SD(std::vector<CCdxTOC>& tocs, ArrangeSettings settings = {});

  BOOL OnInitDialog() override;
  // The page's commands of a run: 1727 write request, 1724 start, 1725
  // thread ended; the others go to the page's base.
  BOOL OnCommand(WPARAM wp, LPARAM lp) override;
  BOOL OnNotify(WPARAM wp, LPARAM lp, LRESULT* result) override;
  // Command 1729 (sent by the writing thread): asks in the status pane for
  // the source disc the session names, and looks at the drives every second
  // until the user answers or the disc arrives.
  void OnAskSourceDisc();
  // Command 1728: deletes the selected target rows, asking 4393 once per
  // command when the setting "Confirmations" asks for it (0x40 targets and
  // sessions, 0x100 tracks). The rows after a "No" stay.
  void DeleteSelected();
  // The setting "Confirmations" (the sheet takes it from the settings store).
  DWORD m_confirmations = 0;
  // Draws the disc-usage ruler into `on`, the strip under the usage bar.
  void PaintRuler(CWnd* on);
  // A click on the state image of a target tree row: a target row's mark
  // toggles; a kind row becomes the default audio file kind, written to the
  // profile as "TrackDefault".
  void ClickStateImage(HTREEITEM row);
  LRESULT WindowProc(UINT msg, WPARAM wp, LPARAM lp) override;

  // Binds the page to its document, its view (which gets the job-done
  // signal) and the advanced page (read options, working folder).
  void Bind(CMivoDoc* doc, CWnd* view, CDoc6Ad* advanced);
  // The run of the page; null before Bind.
  PageRun* Run() { return m_run.get(); }
  LONG State() const { return m_run ? m_run->State() : kStateInitial; }
  // The periodic refresh: takes the working folder from the advanced page
  // and, unless a preview or a write runs, scans every drive whose disc
  // came or went.
  void RefreshSources();
  // The device manager the page scans with, and whether the CD database is
  // asked after a scan (the sheet's client exists).
  void SetSourceDevices(CCdxDeviceMgr* devices, bool cddb);
  // Builds the drive rows once, then scans the drives whose disc changed;
  // true when a drive was scanned.
  bool ScanDrives();
  // Chooses between several matches of the CD database: the index chosen,
  // -1 for none. By default the chooser dialog asks.
  std::function<int(const std::vector<CCdxCDDBEntry>&)> m_chooseMatch;
  // Whether a write could start: a target disc row exists and no preview
  // runs or is loaded from the sources.
  BOOL ReadyFlag() const;
  // Trees, the page's splitter and the advanced page's controls.
  void EnableControls(BOOL enable);
  // The trees, the usage bar and the splitter follow the page's size.
  void Layout();
  const std::string& WorkFolder() const { return m_workFolder; }
  // A new working folder: its files with target extensions count for new
  // target names, and the note under the source tree shows its free space.
  void WorkFolderChanged(const std::string& folder);
  DWORD ReadOptionWord() const { return m_readOptions; }

  // ---- What the target tree tells the page (track_tree.cpp)
  // A left click hit a row's picture, state image or label; any other
  // click clears it. Read when the selection changes.
  bool m_itemClick = false;
  // The user let go of the target tree's column header (set once).
  bool m_headerChanged = false;
  // What the preview dialog holds: 2 nothing chosen, 4 a row loaded.
  DWORD m_previewMode = 0;
  // Nothing is chosen for a preview (a click on an expand button): mode 2,
  // page state 1224, the preview dialog's track display cleared. While a
  // run is under way it changes nothing.
  void ResetPreviewSelection();

  TargetArrangement& Targets() { return m_targets; }
  // The reference of a user row of the target tree (null for the fixed rows).
  const LayoutItemRef* RowRef(HTREEITEM row) const;
  COXTreeCtrl& SourceTree() { return m_sourceTree; }
  COXTreeCtrl& TargetTree() { return m_targetTree; }
  // The fixed rows in order: new disc, track files, WAV, MP3, WMA, data
  // track files, MPEG files.
  const std::vector<HTREEITEM>& FixedRows() const { return m_fixed; }
  // Files dropped from the desktop onto the target tree at `client` (the
  // tree's client point): each one (a sound file or an image) is read
  // through the image recorder and its tracks go where the drop lands, as a
  // drop from the source tree puts them (below the rows: a new disc). Files
  // that do not read are left out.
  void DropFiles(const std::vector<std::string>& paths, POINT client);

  // One reader of the source tree: its name and, when a disc was read, its
  // source TOC.
  struct SourceDevice {
    std::string name;
    DWORD index = 0;
    const CCdxTOC* disc = nullptr;
    // The group row the drive sits under: -1 none (see SourceDrive).
    int group = -1;
    std::string groupName;
    DWORD changer = 0xFFFFFFFFu;
    bool imageRecorder = false, recorder = false;  // the drive row's image
  };
  // Builds the source tree: a drive row per device (under its group row
  // when it has one), below it the disc, its sessions, their tracks and,
  // except on a DVD, the tracks' indexes. Rows carry their SourceRowCode.
  void FillSourceTree(const std::vector<SourceDevice>& devices);

  // ---- The source tree's menu, re-reads and the image recorder
  // NM_RCLICK of the source tree: the menu for the one selected row, at
  // `screen`; its commands come back to the page.
  void OnSourceContextMenu(POINT screen);
  // Forgets the disc read in `device`: its rows, its TOC, its presence.
  void ForgetSourceDisc(DWORD device);
  // The device of the selected drive or disc row whose disc was forgotten
  // for a re-read; -1 when the selection holds no disc.
  int PrepareSourceReread();
  // Reads the disc of `device` into the tree with the page's options and
  // the scan reason; the image recorder asks for the image first unless
  // a re-read presets its path. True when a disc (or image) was read.
  bool ScanSource(DWORD device);
  // 0 plain, 1-5 set by the menu's re-read commands for the next scan.
  DWORD m_scanReason = 0;
  const std::string& ImagePath() const { return m_imagePath; }
  // Whether the CD database settings ask for lookups at all; without them
  // only the menu's "ask the CD database" re-read asks.
  void SetCddbEnabled(bool on) { m_cddbEnabled = on; }

  // ---- The target tree's menu and its row commands
  // NM_RCLICK of the target tree (a right click or the menu key): the menu
  // for the selected rows at `screen`; a fixed row or a row without a
  // reference opens none. Its commands come back to the page.
  void OnTargetContextMenu(POINT screen);
  // Command 1980: a new index row below the selected track (or beside the
  // selected index row), whose length the user types next; a track with 99
  // indexes takes none and event 6581 is logged.
  void AddIndexRow();
  // The index row added last and not yet given its length (null for none).
  HTREEITEM NewIndexRow() const { return m_newIndexRow; }
  void ClearNewIndexRow() { m_newIndexRow = nullptr; }
  // Command 1981: the length of the selected track or index row is edited
  // in place.
  void EditSelectedLength();
  // Message 2125 (command 1976): the selected user row's name is edited.
  void RenameSelected();
  // Command 3027 (Ctrl+C in the source tree): the selected source rows are
  // kept for a paste; false when the source tree does not have the focus
  // or nothing droppable is selected.
  bool CopySourceSelection();
  // Ctrl+V in the target tree: what CopySourceSelection kept goes onto the
  // selected target row as a drop from the source would; false when the
  // row refuses it or nothing was copied.
  bool PasteIntoTarget();
  // Command 3031 (the + key of the source tree): the selected source row
  // opens, a drive row with its disc and the disc's sessions, a disc row
  // with its sessions.
  void ExpandSourceRow(HTREEITEM row);

  // ---- The capacity display (message 1731)
  // The size text of the row's target goes to the frame's status bar and
  // the usage bar shows its share of a full disc; no row or a fixed row
  // shows zeros.
  void ShowTargetSize(HTREEITEM row);
  // Where the size text goes; by default pane 1 of the main frame's bar.
  std::function<void(const std::string&)> m_statusText;

  // ---- Loading a row into the preview dialog (commands 1974, 3028)
  struct PreviewLoad {
    bool source = false;  // a source row (3028) or a target row (1974)
    HTREEITEM row = nullptr;
    LayoutItemRef ref;              // target rows
    SourceRowCode code;             // source rows
    const CCdxTOC* disc = nullptr;  // the source row's disc
    DWORD bufferBytes = 0;          // a target track: its blocks x 2,352
    // The dialog starts playing it; false for a row only chosen (a
    // selection change): the preview waits for the play command.
    bool play = true;
  };
  // Loads the selected row of the target tree (1974) or of the source tree
  // (3028): the page state tells what is loaded; the preview dialog is told
  // through m_onPreviewLoad.
  void LoadPreview(bool source);
  std::function<void(const PreviewLoad&)> m_onPreviewLoad;
  HTREEITEM PreviewRow() const { return m_previewRow; }

  // ---- Selection changes (LVN_ITEMCHANGED of the trees)
  // The target tree's selection changed: one target, session or track row
  // (not just clicked on its state image) is loaded for a preview without
  // playing it (1228 or 1225, mode 4); other rows, several rows or a fixed
  // row leave nothing loaded (1224, mode 2, the dialog's track display
  // cleared). Nothing changes during a move or while a run is under way.
  void TargetSelectionChanged();
  // A source row became selected while the source tree has the focus:
  // nothing is loaded from the target tree any more (1224, the dialog's
  // track display cleared).
  void SourceSelectionChanged();

  // Builds the target tree again from the arrangement.
  void FillTargetTree();
  // The place a drop on `row` of the target tree lands on.
  DropPlace PlaceOfRow(HTREEITEM row) const;

  std::vector<CCAudioDisc> m_sourceDiscs;

  // Drags from the source tree, and moves within the target tree.
  bool Dragging() const { return m_dragging || m_moving; }
  bool DropAllowedNow() const { return m_dropAllowed; }
  // The cursor shown during a drag: 0 the arrow, 7158 refused.
  UINT DragCursor() const { return m_dragCursor; }
  const SourceDrag& Drag() const { return m_drag; }
  // Events of the arrangement (4404, 6077 ...) go to this log when set.
  std::function<void(const ArrangeEvent&)> m_onEvent;

  // --- Row commands, preview loads, tray and the workers' side of a run
  // (page_commands.cpp) ---
  // FALSE for commands handled elsewhere.
  BOOL OnPageCommand(UINT id, LPARAM lp);
  // A double click on a source drive row without rows below it.
  BOOL OnPageNotify(const NMHDR* hdr, LRESULT* result);
  void OnTimer(UINT_PTR id) override;
  // Ties the run to the workers' side of the page and to the preview
  // dialog (at Bind).
  void AttachRun();
  // A loaded row's tracks go to the preview dialog, which starts playing.
  void LoadIntoPreview(const PreviewLoad& load);
  // Fills a new run's worker side from the page, and lets it go after.
  void PrepareRun(CAudioSession& session);
  void FinishRun(CAudioSession& session);
  // A name typed into the target tree was refused (1986, 1987, 1989): the
  // reason `text` in an information box (through the document's log when
  // the page has one) while the page is disabled, then the name of the
  // selected row is edited again.
  void RefuseName(UINT text);
  // The target tree built again from the document's TOC list (a project
  // opened from a file); the tracks' source discs are registered first.
  void RebuildTargetTree();
  PageLinks& Links();
  // The view's preview dialog, when it has one.
  CWave* Wave() const;

 private:
  HTREEITEM AddRow(const TargetRow& row, HTREEITEM parent);
  // What a target row gives the preview: its reference and, for a track,
  // the buffer its blocks need.
  PreviewLoad TargetLoadOf(HTREEITEM row) const;
  void StartRun();
  void EndRun();
  void BeginSourceDrag();
  void BeginTargetMove();
  // During a drag: the cursor at `pt` (page client co-ordinates).
  void DragOver(POINT pt);
  void EndDrag(POINT pt, bool copy);
  void ScrollTick();
  void ShowCursor(UINT id);
  // The target tree's row under a point of the page.
  HTREEITEM TargetRowAt(POINT pt, bool* inside = nullptr) const;
  std::vector<SelectedSource> SelectedSources() const;
  // What the source rows give a drag or a copy; false when nothing of them
  // can be dropped.
  bool AnalyseSources(const std::vector<SelectedSource>& rows, SourceDrag* drag) const;
  // After a drop onto `place`: rows, events, the capacity display and the
  // document's modified flag.
  void AfterDrop(const DropPlace& place);
  void FlushEvents();

  std::vector<SourceDevice> m_devices;
  // The source tree from the drive list and what was read.
  void ShowSources();
  const SourceDrive* DriveOf(DWORD device) const;
  // The source menu's commands, 1974 and 3028; false for other commands.
  bool OnSourceCommand(UINT id);
  // Messages 1730 (scan a drive again) and 1731 (capacity display).
  LRESULT OnSourceMessage(UINT msg, WPARAM wp, LPARAM lp, bool* handled);
  void TargetChanged(DWORD target);
  std::string m_imagePath;
  bool m_imagePreset = false, m_cddbEnabled = true;
  HTREEITEM m_previewRow = nullptr;
  CCdxDeviceMgr* m_scanDevices = nullptr;
  bool m_cddb = false, m_driveListBuilt = false;
  std::vector<SourceDrive> m_drives;
  std::vector<CCdxTOC> m_sourceTocs;  // by device index
  std::deque<CCdxTOC> m_fileDiscs;    // the discs of files dropped onto the targets
  std::vector<DWORD> m_presence;      // by device index
  std::string m_askText;
  SCdxMsgBox m_ask{};
  bool m_asking = false;
  void EndQuestion(UINT answer);
  bool m_dragging = false, m_moving = false, m_dropAllowed = false;
  SourceDrag m_drag;
  std::vector<TargetArrangement::MovedRow> m_moved;
  HTREEITEM m_hover = nullptr;
  POINT m_cursor{}, m_pressAt{};
  int m_ticks = 0;
  UINT m_dragCursor = 0;
  std::unique_ptr<CImageList> m_dragImage;
  std::unique_ptr<CImageList> m_rowImages;  // of both trees (bitmap 7261)
  CGradientProgressCtrl m_usage;            // the usage bar 6821
  DWORD m_rulerCapacity = 0;                // the capacity the ruler last drew
  std::unique_ptr<CWnd> m_ruler;            // the strip under the usage bar

  CMivoDoc* m_doc = nullptr;
  CWnd* m_view = nullptr;
  CDoc6Ad* m_advanced = nullptr;
  std::shared_ptr<PageLinks> m_links;  // outlives the run's worker
  std::string m_workFolder;
  DWORD m_readOptions = 0;
  CxSplitterWnd m_split;

  TargetArrangement m_targets;
  CPTreeSource m_sourceTree;
  CPTree m_targetTree;
  std::vector<HTREEITEM> m_fixed;
  std::vector<LayoutItemRef> m_refs;  // item data of the user rows (index + 1)
  HTREEITEM m_newIndexRow = nullptr;
  // What Ctrl+C in the source tree kept: the selected rows, with copies of
  // their discs (the source tree may read other discs before the paste).
  struct CopiedSources {
    std::vector<SelectedSource> rows;
    std::vector<std::unique_ptr<CCdxTOC>> discs;
    SourceDrag drag;
  };
  CopiedSources m_copied;

  // Declared last, so that it goes first: a worker still running when the
  // page goes ends while everything it reads (targets, trees) is there.
  std::unique_ptr<PageRun> m_run;
};

}  // namespace compilation
