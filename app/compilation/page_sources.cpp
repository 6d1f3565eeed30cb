// The compilation page's source side beyond the periodic refresh: the
// source tree's menu and its re-reads, the image recorder as a source, the
// capacity display of the target tree's rows and the loading of a row into
// the preview dialog.
#include <algorithm>
#include <cstdio>

#include "compilation/advanced_page.h"
#include "compilation/compilation_page.h"
#include "compilation/page_commands.h"
#include "compilation/row_rules.h"
#include "compilation/wave_view.h"
#include "core/utilities.h"
#include "devices/device_mgr.h"
#include "shell/main_frame.h"
#include "shell/mivo_app.h"
#include "shell/mivo_doc.h"
#include "ui/filedlg.h"
#include "ui/menu.h"
#include "ui/rcscript.h"

namespace compilation {

namespace {

// Resource strings are read anew at each use, so the ids passed here are the only link to the
// shown texts.
std::string Text(UINT id) { return qelui::RcString(id); }

// An empty ending matches nothing, where compare alone would accept any string; the length check
// keeps the start position from wrapping below zero.
bool EndsWith(const std::string& s, const std::string& end) {
  return !end.empty() && s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// The menu's re-read commands and the scan reasons they set.
struct Reread {
  UINT command;
  DWORD reason;
};
// Reason 3, set by 3025, is the one ScanSource tests itself, to force a database lookup; apart
// from that the reasons act through ScanReadOptions.
constexpr Reread kRereads[] = {{3032, 1}, {3024, 2}, {3025, 3}, {3026, 4}, {3033, 5}};

}  // namespace

// Searches by the drive's index field, which need not be its position in m_drives. The pointer
// refers into that vector, so it must not be kept across a change of the list.
const SourceDrive* CDoc6SD::DriveOf(DWORD device) const {
  for (const SourceDrive& d : m_drives)
    if (d.index == device) return &d;
  return nullptr;
}

void CDoc6SD::ShowSources() {
  if (!m_sourceTree.GetSafeHwnd()) return;
  std::vector<SourceDevice> rows;
  for (const SourceDrive& d : m_drives) {
    // Both arrays are indexed by device number and must be sized together, as only m_presence is
    // checked here. A present disc without sessions is shown as no disc.
    const bool read = d.index < m_presence.size() && m_presence[d.index] && m_sourceTocs[d.index].SessionTot();
    SourceDevice row{d.name, d.index, read ? &m_sourceTocs[d.index] : nullptr};
    row.group = d.group;
    row.groupName = d.groupName;
    row.changer = d.changer;
    row.imageRecorder = d.imageRecorder;
    row.recorder = d.recorder;
    rows.push_back(row);
  }
  FillSourceTree(rows);
}

// Returns true only when a newly read disc has been stored, which tells the caller to refill the
// tree. False covers a cancelled dialog, a failed read and files handed on to DropFiles.
bool CDoc6SD::ScanSource(DWORD device) {
  const SourceDrive* d = DriveOf(device);
  if (!m_scanDevices || !d || device >= m_sourceTocs.size()) return false;
  CCdxLog* log = m_doc ? m_doc->m_log : nullptr;
  // The reason serves one scan: it is taken and cleared before the dialog or the read can return
  // early, so a cancelled re-read does not pass it on to the next scan.
  const DWORD reason = m_scanReason;
  m_scanReason = 0;
  std::string image;
  if (d->imageRecorder) {
    if (m_imagePreset && !m_imagePath.empty()) {
      // A re-read opens the same image again without asking.
      m_imagePreset = false;
      image = m_imagePath;
    } else {
      m_imagePreset = false;
      const std::string ext = Text(586), filter = Text(6589);
      CFileDialog ask(TRUE, ext.c_str(), nullptr,
                      OFN_FILEMUSTEXIST | OFN_HIDEREADONLY | OFN_SHOWHELP | OFN_ALLOWMULTISELECT, filter.c_str(), this);
      ask.m_ofn.lpstrTitle = Text(587);
      ask.m_ofn.lpstrInitialDir = m_workFolder;
      // Cancelling returns before ForgetSourceDisc below, so the stored path and disc stay as they
      // are at this point.
      if (ask.DoModal() != IDOK) return false;
      std::vector<std::string> chosen;
      for (POSITION pos = ask.GetStartPosition(); pos != nullptr;)
        chosen.push_back(static_cast<LPCTSTR>(ask.GetNextPathName(pos)));
      if (chosen.size() > 1) {
        // Several files become tracks at once, where the target tree's
        // selected row is (no row: a new disc), as files dropped there from
        // the desktop do; the source stays as it was.
        POINT at{-1, -1};
        // The drop is aimed at the middle of the row: a rectangle from (10, 20) to (110, 36) gives
        // (60, 28). The row is made visible first so that it has a rectangle; if none comes back,
        // (-1, -1) stays and stands for no row.
        if (HTREEITEM row = m_targetTree.GetSelectedItem()) {
          m_targetTree.EnsureVisible(row);
          RECT r{};
          if (m_targetTree.GetItemRect(row, &r)) at = POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
        }
        DropFiles(chosen, at);
        return false;
      }
      // The old disc goes before the new path is set, so a failed read leaves the recorder empty
      // and does not show the old disc under the new image's path.
      ForgetSourceDisc(device);
      m_imagePath = static_cast<LPCTSTR>(ask.GetPathName());
      image = m_imagePath;
    }
  }
  ScanOptionInputs in;
  in.capability = d->capability;
  // Without the advanced page the four options keep the defaults of ScanOptionInputs.
  if (m_advanced) {
    in.isrc = m_advanced->m_isrc != FALSE;
    in.cdText = m_advanced->m_cdText != FALSE;
    in.indexes = m_advanced->m_indexes != FALSE;
    in.pause = m_advanced->m_pause != FALSE;
  }
  in.reason = reason;
  in.driveListBuilt = m_driveListBuilt;
  ScanLookup lookup;
  const LONG state = State();
  // The range test relies on the asking states being numbered without a gap: a state added between
  // these two would count as waiting too.
  const bool waiting = state >= kStateAskOther && state <= kStateAskRequested;
  // The database is asked when its settings ask for lookups, or when the
  // menu's re-read asked for it; never while the writer waits for a disc.
  lookup.ask = m_cddb && !waiting && (m_cddbEnabled || reason == 3);
  lookup.force = reason == 3;
  // A set m_chooseMatch replaces the dialog. Otherwise the dialog asks, and closing it with
  // anything but 1 gives -1, no match chosen.
  lookup.choose = m_chooseMatch ? m_chooseMatch : [](const std::vector<CCdxCDDBEntry>& matches) {
    CCddbEntry chooser(matches);
    return chooser.DoModal() == 1 ? chooser.m_result : -1;
  };
  LONG identity = 0;
  CCdxTOC read;
  // The disc is read into a local TOC and copied only on success, so a failed scan does not leave
  // a half-read one in m_sourceTocs.
  if (!ScanSourceDisc(*m_scanDevices, device, ScanReadOptions(in), lookup, read, identity, log, image)) return false;
  m_sourceTocs[device] = read;
  // Presence is set together with the TOC; the other methods test it before they use the TOC of a
  // device.
  m_presence[device] = 1;
  return true;
}

// Refills the tree itself, so a caller takes what it needs from the selected row beforehand, as
// PrepareSourceReread does with the device number.
void CDoc6SD::ForgetSourceDisc(DWORD device) {
  if (device >= m_sourceTocs.size()) return;
  m_sourceTocs[device].Clear();
  m_presence[device] = 0;
  ShowSources();
}

// Gets the selected disc ready to be read again and returns its device number, or -1 when no disc
// is selected. The scan itself is left to the caller, which posts it.
int CDoc6SD::PrepareSourceReread() {
  HTREEITEM sel = m_sourceTree.GetSafeHwnd() ? m_sourceTree.GetSelectedItem() : nullptr;
  if (!sel) return -1;
  const SourceRowCode code{static_cast<DWORD>(m_sourceTree.GetItemData(sel))};
  // A drive row counts only while it has a child row, that is, while a disc is shown below it.
  const bool disc = code.Kind() == 3 || (code.Kind() == 2 && m_sourceTree.GetChildItem(sel) != nullptr);
  if (!disc) return -1;
  const DWORD device = code.Device();
  const SourceDrive* d = DriveOf(device);
  if (!d) return -1;
  // The image recorder reads the same image again without asking.
  if (d->imageRecorder) m_imagePreset = true;
  ForgetSourceDisc(device);
  return static_cast<int>(device);
}

void CDoc6SD::OnSourceContextMenu(POINT screen) {
  // Only one selected row counts.
  int selected = 0;
  HTREEITEM row = nullptr;
  // The whole tree is walked because GetSelectedItem names one item even when several carry the
  // selected state. The lambda calls itself, hence std::function; a null parent stands for the
  // root level.
  std::function<void(HTREEITEM)> walk = [&](HTREEITEM parent) {
    for (HTREEITEM i = parent ? m_sourceTree.GetChildItem(parent) : m_sourceTree.GetRootItem(); i;
         i = m_sourceTree.GetNextSiblingItem(i)) {
      if (m_sourceTree.GetItemState(i, TVIS_SELECTED) & TVIS_SELECTED) {
        ++selected;
        row = i;
      }
      walk(i);
    }
  };
  walk(nullptr);
  if (selected != 1) return;
  const SourceRowCode code{static_cast<DWORD>(m_sourceTree.GetItemData(row))};
  // Kind 1, the group row above drives, gets no menu, nor does a kind above 6.
  if (code.Kind() < 2 || code.Kind() > 6) return;
  SourceMenuRow r;
  r.kind = code.Kind();
  const DWORD device = code.Device();
  if (const SourceDrive* d = DriveOf(device)) {
    r.imageRecorder = d->imageRecorder;
    r.capability = d->capability;
  }
  const CCdxTOC* disc = device < m_sourceTocs.size() && m_presence[device] ? &m_sourceTocs[device] : nullptr;
  r.present = disc && disc->SessionTot();
  if (r.present) {
    r.audioImage = disc->SessionGet(0).m_type == 0;
    // From kind 5 on the row code names a track; its session and track are checked against the TOC
    // before they serve as indexes.
    if (r.kind >= 5 && code.Session() < disc->SessionTot() &&
        code.Track() < disc->SessionGet(code.Session()).TrackTot())
      r.audioTrack = disc->SessionGet(code.Session()).TrackGet(code.Track()).m_mode == 0;
  }
  r.nativeImage = EndsWith(m_imagePath, Text(6109));
  const SourceMenuState m = SourceMenu(r);
  CMenu menu;
  menu.CreatePopupMenu();
  auto item = [&](UINT id, UINT text, bool on) {
    menu.AppendMenu(MF_STRING | (on ? MF_ENABLED : MF_GRAYED), id, Text(text).c_str());
  };
  item(3028, 6036, m.preview);
  item(3029, 6569, m.open);
  item(3030, 6572, m.close);
  menu.AppendMenu(MF_SEPARATOR);
  item(3032, 7548, m.reread);
  item(3024, 4434, m.cdText);
  item(3025, 6568, m.cddb);
  item(3026, 4435, m.indexes);
  item(3033, 7549, m.pauses);
  // The chosen command comes back to this window as a command message, so the ids above must match
  // those OnSourceCommand handles.
  menu.TrackPopupMenu(TPM_LEFTALIGN | TPM_RIGHTBUTTON, screen.x, screen.y, this);
}

// True means that the id belongs to the source side, even if nothing could be done for lack of a
// suitable row; only an unknown id gives false.
bool CDoc6SD::OnSourceCommand(UINT id) {
  for (const Reread& r : kRereads) {
    if (r.command != id) continue;
    const int device = PrepareSourceReread();
    if (device >= 0) {
      m_scanReason = r.reason;
      // The scan is posted, so the menu command ends before a dialog or a long read begins. The
      // reason must be set first, as ScanSource takes it when the message arrives: 3025 on device
      // 1 sets reason 3 and posts a 1.
      PostMessage(kWmScanDrive, static_cast<WPARAM>(device), 0);
    }
    return true;
  }
  switch (id) {
    case 3029: {
      // Scans the selected drive again; a disc row stands for its drive.
      HTREEITEM sel = m_sourceTree.GetSelectedItem();
      if (!sel) return true;
      const SourceRowCode code{static_cast<DWORD>(m_sourceTree.GetItemData(sel))};
      if (code.Kind() != 2 && code.Kind() != 3) return true;
      // Opening drops a pending preset, so that the image recorder asks for a file and does not
      // reopen the last one.
      m_imagePreset = false;
      if (ScanSource(code.Device())) ShowSources();
      return true;
    }
    case 3030: {
      // Only image recorders are emptied; the discs of other drives stay listed.
      for (const SourceDrive& d : m_drives)
        if (d.imageRecorder) ForgetSourceDisc(d.index);
      m_sourceTree.SelectItem(nullptr);
      m_sourceTree.SetFocus();
      return true;
    }
    case 1974: LoadPreview(false); return true;
    case 3028: LoadPreview(true); return true;
    default: return false;
  }
}

// The return value counts only when handled comes back true; other messages are left to the
// caller.
LRESULT CDoc6SD::OnSourceMessage(UINT msg, WPARAM wp, LPARAM, bool* handled) {
  *handled = true;
  if (msg == kWmScanDrive) {
    const DWORD device = static_cast<DWORD>(wp);
    if (ScanSource(device)) ShowSources();
    // The drive row and what it holds are shown open.
    for (HTREEITEM i = m_sourceTree.GetRootItem(); i; i = m_sourceTree.GetNextSiblingItem(i)) {
      HTREEITEM drive = i;
      // Root rows are either drives or groups with drives below. For a group the inner loop stops
      // at the matching child or ends with null, and then the next root row is tried.
      if (SourceRowCode{static_cast<DWORD>(m_sourceTree.GetItemData(i))}.Kind() == 1)
        for (drive = m_sourceTree.GetChildItem(i); drive; drive = m_sourceTree.GetNextSiblingItem(drive))
          if (SourceRowCode{static_cast<DWORD>(m_sourceTree.GetItemData(drive))}.Device() == device) break;
      if (drive && SourceRowCode{static_cast<DWORD>(m_sourceTree.GetItemData(drive))}.Kind() == 2 &&
          SourceRowCode{static_cast<DWORD>(m_sourceTree.GetItemData(drive))}.Device() == device) {
        m_sourceTree.Expand(drive, TVE_EXPAND);
        break;
      }
    }
    return 0;
  }
  if (msg == kWmRowSize) {
    // The row's handle travels in the message's first parameter; null is allowed and shows an
    // empty display.
    ShowTargetSize(reinterpret_cast<HTREEITEM>(wp));
    return 0;
  }
  *handled = false;
  return 0;
}

void CDoc6SD::WorkFolderChanged(const std::string& folder) {
  m_workFolder = folder;
  // The settings are brought up to date even before the window exists; only the label below needs
  // the window.
  m_targets.Settings().existingFiles = ReadExistingFileNames(folder, m_targets.Settings().texts);
  if (!GetSafeHwnd()) return;
  std::string text;
  if (!folder.empty()) {
    const CString free = CdxGetSizeSmartDescription(CdxGetDiskFreeKB(folder.c_str()));
    const std::string format = Text(4424);
    // The format's length plus both inserted texts plus 8 holds the result as long as string 4424
    // uses each text once; snprintf cuts off anything longer.
    std::vector<char> out(format.size() + folder.size() + static_cast<size_t>(free.GetLength()) + 8);
    std::snprintf(out.data(), out.size(), format.c_str(), folder.c_str(), static_cast<LPCTSTR>(free));
    text = out.data();
  }
  SetDlgItemText(7143, text.c_str());
}

// ---------------------------------------------------------------------------
// The capacity display

void CDoc6SD::ShowTargetSize(HTREEITEM row) {
  // A row's item data is its position in m_refs plus one, so 3 means m_refs[2] and 0 means a row
  // without a reference.
  const DWORD_PTR data = row && m_targetTree.GetSafeHwnd() ? m_targetTree.GetItemData(row) : 0;
  const CCdxTOC* toc = nullptr;
  if (data > 0 && data <= m_refs.size()) {
    const DWORD target = m_refs[data - 1].Target();
    if (target < m_targets.TargetCount()) toc = &m_targets.Toc(target);
  }
  DWORD capacity = m_targets.Settings().capacity;
  bool show = true;
  if (m_advanced) {
    capacity = m_advanced->GetCapacity();
    // Without a capacity the size of a target is not shown.
    show = m_advanced->m_minutes != 0;
  }
  const DWORD size = toc && toc->SessionTot() ? toc->TOCSize(nullptr) : 0;
  // With a target but no capacity set, bar and text keep their last contents. Without a target the
  // code goes on, so the display can still be reset to zero.
  if (toc && !show) return;
  // UsagePercent measures against kMaxCapacity, so the capacity chosen above changes the text but
  // not the bar.
  const int percent = toc ? static_cast<int>(UsagePercent(size)) : 0;
  if (m_usage.GetSafeHwnd()) m_usage.SetPos(percent);
  else SendDlgItemMessage(6821, PBM_SETPOS, static_cast<WPARAM>(percent), 0);
  const std::string text = TargetSizeText(toc, capacity, Text(4470));
  // A set m_statusText receives the text in place of the main window's status bar.
  if (m_statusText) {
    m_statusText(text);
    return;
  }
  if (CMivoApp* app = MivoApp())
    if (auto* frame = dynamic_cast<CMainFrame*>(app->m_pMainWnd))
      if (frame->m_wndStatusBar.m_hWnd) frame->m_wndStatusBar.SetPaneText(1, text.c_str());
}

// Searches the top-level rows only, since each target has its row there. If no row refers to the
// target any more, the display is reset.
void CDoc6SD::TargetChanged(DWORD target) {
  if (!m_targetTree.GetSafeHwnd()) return;
  for (HTREEITEM i = m_targetTree.GetRootItem(); i; i = m_targetTree.GetNextSiblingItem(i)) {
    const DWORD_PTR data = m_targetTree.GetItemData(i);
    if (data > 0 && data <= m_refs.size() && m_refs[data - 1].Target() == target) {
      ShowTargetSize(i);
      return;
    }
  }
  ShowTargetSize(nullptr);
}

// ---------------------------------------------------------------------------
// Loading a row into the preview dialog

void CDoc6SD::LoadPreview(bool source) {
  PreviewLoad load;
  load.source = source;
  if (source) {
    // Only one selected source row is loaded.
    int selected = 0;
    std::function<void(HTREEITEM)> walk = [&](HTREEITEM parent) {
      for (HTREEITEM i = parent ? m_sourceTree.GetChildItem(parent) : m_sourceTree.GetRootItem(); i;
           i = m_sourceTree.GetNextSiblingItem(i)) {
        if (m_sourceTree.GetItemState(i, TVIS_SELECTED) & TVIS_SELECTED) {
          ++selected;
          load.row = i;
        }
        walk(i);
      }
    };
    walk(nullptr);
    if (selected != 1 || !m_run) return;
    load.code.code = static_cast<DWORD>(m_sourceTree.GetItemData(load.row));
    const DWORD device = load.code.Device();
    if (device < m_sourceTocs.size() && m_presence[device]) load.disc = &m_sourceTocs[device];
    // A disc attached to the device's entry in m_devices takes precedence over the stored TOC.
    // Either way load.disc only borrows it and must not outlive it.
    for (const SourceDevice& d : m_devices)
      if (d.index == device && d.disc) load.disc = d.disc;
    // The state changes before m_onPreviewLoad runs, so the receiver already finds the page in the
    // loaded state.
    m_run->SetState(kStateSourceLoaded);
  } else {
    HTREEITEM row = m_targetTree.GetSafeHwnd() ? m_targetTree.GetSelectedItem() : nullptr;
    if (!row || !m_run) return;
    load = TargetLoadOf(row);
    const bool track = load.ref.kind == kRowTrack;
    m_run->SetState(track ? kStateTrackLoaded : kStateDiscLoaded);
  }
  m_previewRow = load.row;
  if (m_onPreviewLoad) m_onPreviewLoad(load);
}

// Collects what the preview needs without changing the page, so both the explicit load and a mere
// selection change can use it. A row without a reference keeps the default one.
CDoc6SD::PreviewLoad CDoc6SD::TargetLoadOf(HTREEITEM row) const {
  PreviewLoad load;
  load.row = row;
  const DWORD_PTR data = m_targetTree.GetItemData(row);
  if (data > 0 && data <= m_refs.size()) load.ref = m_refs[data - 1];
  if (load.ref.kind == kRowTrack && load.ref.Target() < m_targets.TargetCount()) {
    // The preview keeps the whole track: its blocks of 2,352 bytes. A file
    // target's row is its one track.
    const CCdxTOC& toc = m_targets.Toc(load.ref.Target());
    const bool top = m_targetTree.GetParentItem(row) == nullptr;
    const DWORD session = top ? 0 : load.ref.Session(), t = top ? 0 : load.ref.Track();
    // A position outside the TOC leaves the buffer size at its default. A track of 4,500 blocks,
    // one minute of audio, gives 10,584,000 bytes.
    if (session < toc.SessionTot() && t < toc.SessionGet(session).TrackTot())
      load.bufferBytes = toc.SessionGet(session).TrackGet(t).m_size * 2352;
  }
  return load;
}

// ---------------------------------------------------------------------------
// Selection changes

void CDoc6SD::TargetSelectionChanged() {
  // While m_moving is set, selection changes are ignored.
  if (!m_run || !m_targetTree.GetSafeHwnd() || m_moving) return;
  // A preview or a write under way keeps what it plays or writes.
  const LONG state = m_run->State();
  if (m_run->Busy() || state == kStateTrackPreview || state == kStateDiscPreview) return;
  std::vector<HTREEITEM> selected;
  std::function<void(HTREEITEM)> walk = [&](HTREEITEM parent) {
    for (HTREEITEM i = parent ? m_targetTree.GetChildItem(parent) : m_targetTree.GetRootItem(); i;
         i = m_targetTree.GetNextSiblingItem(i)) {
      if (m_targetTree.GetItemState(i, TVIS_SELECTED) & TVIS_SELECTED) selected.push_back(i);
      walk(i);
    }
  };
  walk(nullptr);
  if (selected.empty()) return;
  CWave* wave = Wave();
  // The dialog shows no track (which leaves the page idle, 1224).
  auto clearDialog = [&] {
    if (wave) wave->SetTrack(FALSE, 0, 0, 0, 0);
    m_run->SetState(kStateIdleAfterWrite);
  };
  auto nothingChosen = [&] {
    clearDialog();
    m_previewMode = 2;
  };
  // A fixed row empties the dialog but, unlike nothingChosen, leaves m_previewMode as it was.
  const bool fixed = std::find(m_fixed.begin(), m_fixed.end(), selected.front()) != m_fixed.end();
  // The order of the cases matters: several rows, then a fixed row, then a real choice. A click on
  // the state image of the selected row itself matches none of them and leaves the preview alone.
  if (selected.size() > 1) {
    nothingChosen();
  } else if (fixed) {
    clearDialog();
  } else if (!(m_itemClick && m_targetTree.ClickOnStateImage() && m_targetTree.ClickRow() == selected.front())) {
    // The row the last preview played goes back to its colour.
    PageLinks& links = Links();
    // The handle belongs to one of two trees, and highlightInSource tells which. It is cleared
    // even if that tree has no window, so it cannot be used again later.
    if (links.highlighted) {
      COXTreeCtrl& tree = links.highlightInSource ? static_cast<COXTreeCtrl&>(m_sourceTree)
                                                  : static_cast<COXTreeCtrl&>(m_targetTree);
      if (tree.GetSafeHwnd()) tree.SetItemColor(links.highlighted, CLR_DEFAULT);
      links.highlighted = nullptr;
    }
    PreviewLoad load = TargetLoadOf(selected.front());
    load.play = false;
    const DWORD kind = load.ref.kind;
    if (kind == kRowTarget || kind == kRowSession || kind == kRowTrack) {
      // The dialog is told of a track only; a target or session shows none.
      if (kind != kRowTrack) clearDialog();
      // Emptied first, so that the session count after LoadIntoPreview tells whether this load
      // brought audio; a TOC left from the previous row would pass for a result.
      links.loaded = CCdxTOC();
      LoadIntoPreview(load);
      m_previewRow = load.row;
      if (links.loaded.SessionTot() == 0) {
        // No audio to play (a data track or an empty target).
        nothingChosen();
      } else {
        m_previewMode = 4;
        // Set last, because clearDialog has already put the page at idle for a target or session.
        m_run->SetState(kind == kRowTrack ? kStateTrackLoaded : kStateDiscLoaded);
      }
    } else {
      nothingChosen();
    }
  }
  m_targetTree.SelectDropTarget(nullptr);
}

void CDoc6SD::SourceSelectionChanged() {
  // Changes that arrive while the focus is elsewhere, such as those caused by refilling the tree,
  // do not disturb the loaded preview.
  if (!m_run || m_run->Busy() || !m_sourceTree.GetSafeHwnd() || CWnd::GetFocus() != &m_sourceTree) return;
  if (CWave* wave = Wave()) wave->SetTrack(FALSE, 0, 0, 0, 0);
  m_run->SetState(kStateIdleAfterWrite);
}

}  // namespace compilation
