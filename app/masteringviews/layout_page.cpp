#include "masteringviews/layout_page.h"

#include <algorithm>

#include "core/log.h"
#include "core/toc.h"
#include "devices/device_mgr.h"
#include "jobs/erase_view.h"
#include "jobs/job_devices.h"
#include "layout/destination_rows.h"
#include "layout/disc_layout.h"
#include "layout/find_dialog.h"
#include "layout/layout_edit.h"
#include "layout/layout_names.h"
#include "layout/layout_preparation.h"
#include "layout/session_import.h"
#include "masteringviews/capacity.h"
#include "masteringviews/layout_pane.h"
#include "masteringviews/write_view.h"
#include "shell/main_frame.h"
#include "shell/mivo_app.h"
#include "shell/mivo_doc.h"
#include "shell/options.h"
#include "ui/appext.h"
#include "ui/editinput.h"
#include "ui/tabviewcontainer.h"

namespace {

CString Text(UINT id) {
  CString s;
  s.LoadString(id);
  return s;
}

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
BOOL IsOpenSession(const CCdxSession& s) { return s.m_type == 4 || s.TrackTot() == 0; }

// A medium with nothing written on it.
BOOL IsBlankToc(const CCdxTOC& toc) {
  for (DWORD s = 0; s < toc.SessionTot(); ++s)
    if (!IsOpenSession(toc.SessionGet(s))) return FALSE;
  return TRUE;
}

CStatusBar* FrameStatusBar() {
  CMivoApp* app = MivoApp();
  auto* frame = app ? dynamic_cast<CMainFrame*>(app->m_pMainWnd) : nullptr;
  return frame && frame->m_wndStatusBar.m_hWnd ? &frame->m_wndStatusBar : nullptr;
}

}  // namespace

IMPLEMENT_DYNCREATE(CDoc7View, CScrollView)

CDoc7View::CDoc7View() : CBaseView(15) {}

CDoc7View::~CDoc7View() = default;

BOOL CDoc7View::LayoutControls() {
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
    // The page is laid out at least 600 x 400 pixels and never below the
    // pane's least size (the pane lays itself out no smaller): a smaller
    // window scrolls the page.
    const SIZE least = m_pane->MinimumSize();
    m_minimumSize = SIZE{std::max<LONG>(600, least.cx), std::max<LONG>(400, least.cy)};
    m_destinations = std::make_unique<CLayoutDestinations>(*m_pane->Layout(), &m_pane->PriorityList());
    m_destinations->document = m_doc;
    // A restored layout came with its writer and next-session rows.
    m_destinations->writerRows = m_pane->RestoredWriterRows();
    m_destinations->nextSessionRow = m_pane->RestoredNextSession();
    // A restored layout was made for the disc as it was last read: another
    // disc in the writer is asked about before the layout takes it.
    if (m_pane->LayoutLoaded() && m_doc != nullptr && m_doc->m_tocList.size() > 1)
      storedMedium = MediumKey(m_doc->m_tocList[1]);
    m_needRows = TRUE;
    lastNoMedium = FALSE;
    eraseOfferMade = FALSE;
    sessionImported = FALSE;
    m_pane->Layout()->questionFlag = 0;
    if (m_statusWindow != nullptr) m_pane->SetStatusPane(m_statusWindow);
    m_controlsExist = TRUE;
    return TRUE;
  }
  // The pane takes the page's scroll extent where it is: its place follows
  // the scroll position.
  RECT at{};
  m_pane->GetWindowRect(&at);
  ScreenToClient(&at);
  const SIZE total = GetTotalSize();
  m_pane->MoveWindow(at.left, at.top, total.cx, total.cy);
  return TRUE;
}

void CDoc7View::SetStatusWindow(CWnd* pane) {
  m_statusWindow = pane;
  if (m_pane && pane != nullptr) m_pane->SetStatusPane(pane);
}

void CDoc7View::ExcludeChildAreas(CDC* dc) {
  if (dc == nullptr || !m_pane || m_pane->m_hWnd == nullptr) return;
  RECT r{};
  m_pane->GetWindowRect(&r);
  ScreenToClient(&r);
  dc->ExcludeClipRect(r.left, r.top, r.right, r.bottom);
}

// --- the idle refresh ---

CCdxDeviceMgr* CDoc7View::Devices() const {
  if (m_devices != nullptr) return m_devices;
  CJobDevices* devices = ViewDevices();
  return devices != nullptr ? devices->Manager() : nullptr;
}

DWORD CDoc7View::MediumKey(const CCdxTOC& toc) {
  // FNV-1a over each written session's type and each track's mode, start
  // and length; a medium without written sessions is 0.
  DWORD h = 2166136261u;
  BOOL written = FALSE;
  auto mix = [&h](DWORD v) {
    for (int i = 0; i < 4; ++i) {
      h ^= (v >> (8 * i)) & 0xFFu;
      h *= 16777619u;
    }
  };
  for (DWORD s = 0; s < toc.SessionTot(); ++s) {
    const CCdxSession& session = toc.SessionGet(s);
    if (IsOpenSession(session)) continue;
    written = TRUE;
    mix(session.m_type);
    for (DWORD t = 0; t < session.TrackTot(); ++t) {
      const CCdxTrack& track = session.TrackGet(t);
      mix(track.m_mode);
      mix(track.SizeKB());
    }
  }
  if (!written) return 0;
  return h == 0 || h == 0xFFFFFFFFu ? 1 : h;
}

BOOL CDoc7View::LayoutFits(DWORD size) const { return capacity::Fits(m_pane->Target(), size, m_pane->Capacity()); }

BOOL CDoc7View::IsActivePage() const {
  if (m_container == nullptr) return TRUE;
  return m_container->GetActivePage() == this;
}

void CDoc7View::TakeWriterNames() {
  if (!m_destinations) return;
  m_destinations->writerNames.clear();
  if (m_writePage != nullptr) {
    CCheckListBox& list = m_writePage->Sheet().m_def.m_list;
    for (int row = 0; row < list.GetCount(); ++row) {
      if (!list.GetCheck(row)) continue;
      CString name;
      list.GetText(row, name);
      m_destinations->writerNames.push_back(name);
    }
  }
  // Writers chosen without the sheet (a project opened before its page
  // showed) are named by the document.
  if (m_destinations->writerNames.empty() && m_doc != nullptr && !m_doc->m_writerIndexes.empty()) {
    for (const CString& name : m_doc->m_targetNames) m_destinations->writerNames.push_back(name);
    if (m_destinations->writerNames.empty()) {
      CString name;
      name.LoadString(kTextCluster);
      m_destinations->writerNames.push_back(name);
    }
  }
  m_destinations->devices = Devices();
  // The job erases through these writers whenever the layout asks for an
  // erase (also one restored with a saved layout).
  if (CLayoutPreparation* prep = DocumentPreparation()) prep->destinations = m_destinations.get();
}

CLayoutPreparation* CDoc7View::DocumentPreparation() const {
  CMasteringLayout* layout = m_doc != nullptr ? CMasteringLayout::Of(*m_doc) : nullptr;
  return layout != nullptr ? layout->preparation.get() : nullptr;
}

void CDoc7View::SetEraseFirst(BOOL erase) {
  if (CLayoutPreparation* prep = DocumentPreparation()) {
    prep->eraseFirst = erase;
    prep->destinations = m_destinations.get();
  }
}

void CDoc7View::SetTargetState(LONG state) {
  if (CLayoutPreparation* prep = DocumentPreparation()) prep->SetTargetState(state);
}

void CDoc7View::StoreTargetToc() {
  std::vector<CCdxTOC>& list = m_doc->m_tocList;
  if (list.empty()) list.push_back(m_doc->m_targetTOC);
  if (list.size() == 1) list.push_back(m_doc->m_targetTOC);
  else list[1] = m_doc->m_targetTOC;
}

// Step 1: the medium in a real recorder. -1: go on; 0/1: the update's
// result.
int CDoc7View::WatchMedium() {
  CMivoDoc& doc = *m_doc;
  CLayoutModel& layout = *m_pane->Layout();
  CLayoutView& tree = m_pane->Tree();
  CCdxTOC& toc = doc.m_targetTOC;
  CCdxDeviceMgr* devices = Devices();
  CCdxDeviceInfo writer;
  if (devices == nullptr || !devices->DeviceGet(doc.m_writerIndexes[0], writer, FALSE, doc.m_log)) return 0;
  if (writer.Virtual() || writer.Network()) {
    m_freshMedium = FALSE;
    return -1;
  }
  if (doc.m_targetChanged || doc.m_noMedium) {
    m_pane->existingDisc = FALSE;
    // The next TOC read is a medium the layout has not seen yet.
    m_freshMedium = TRUE;
  }
  if (m_pane->existingDisc) {
    if (tree.IsWindowEnabled()) tree.EnableWindow(FALSE);
    return 1;
  }
  if (doc.m_targetReady) {
    if (layout.questionFlag != 0) return 1;
    // The medium just read: which one it is.
    if (m_freshMedium && !doc.m_targetChanged && !doc.m_noMedium) {
      seenMedium = MediumKey(toc);
      m_freshMedium = FALSE;
      // The writers' media must be this disc: the state of its first
      // session (0 while it has no written session; a closed disc of one
      // session is no blank disc).
      LONG state = 0;
      if (toc.SessionTot() > 0 && !IsOpenSession(toc.SessionGet(0)))
        state = toc.SessionGet(0).TrackGet(0).m_medium.GetState();
      SetTargetState(state);
    }
    if (layout.layoutMode == LayoutMode::kNone) return -1;
    // A layout without a medium of its own takes the one it meets.
    if (storedMedium == 0xFFFFFFFFu) storedMedium = seenMedium;
    if (toc.SessionTot() > 0) {
      const DWORD size = toc.TOCSize(nullptr);
      if (storedMedium != seenMedium && storedMedium != 0xFFFFFFFFu && seenMedium != 0xFFFFFFFFu) {
        layout.questionFlag = 1;
        tree.EnableWindow(FALSE);
        const int answer = AfxMessageBox(Text(LayoutPageMsg::kMediumChanged), MB_YESNO | MB_ICONQUESTION);
        layout.questionFlag = 0;
        if (answer != IDYES) {
          // The layout stays locked until the medium changes again.
          doc.m_targetReady = FALSE;
          m_mediumRefused = seenMedium;
          return 1;
        }
        m_mediumRefused = 0xFFFFFFFFu;
        ResetLayout();
        storedMedium = 0xFFFFFFFFu;
        tree.EnableWindow(TRUE);
        return 1;
      }
      doc.m_targetReady = LayoutFits(size);
      if (m_mediumRefused == seenMedium && seenMedium != 0xFFFFFFFFu) {
        doc.m_targetReady = FALSE;
        if (tree.IsWindowEnabled()) tree.EnableWindow(FALSE);
        return 1;
      }
      tree.EnableWindow(TRUE);
    }
    return -1;
  }
  // No usable target: the layout is locked unless it is too large, so that
  // rows can still be removed.
  DWORD size = toc.SessionTot() > 0 ? toc.TOCSize(nullptr) : layout.BytesToBlocks(layout.totals.totalBytes);
  // (An empty layout goes on to show what the recorder holds.)
  if (!tree.IsWindowEnabled() && layout.layoutMode != LayoutMode::kNone && !doc.m_noMedium) return 1;
  if (LayoutFits(size) && tree.IsWindowEnabled()) tree.EnableWindow(FALSE);
  return -1;
}

BOOL CDoc7View::UpdateControls() {
  if (!m_pane || m_doc == nullptr) return TRUE;
  CMivoDoc& doc = *m_doc;
  CLayoutModel& layout = *m_pane->Layout();
  CLayoutView& tree = m_pane->Tree();
  CCdxTOC& toc = doc.m_targetTOC;
  CCheckListBox* writerList = m_writePage != nullptr ? &m_writePage->Sheet().m_def.m_list : nullptr;
  if (rebuilding) return TRUE;

  // 1. The medium in the first writer.
  if (!doc.m_writerIndexes.empty()) {
    const int watched = WatchMedium();
    if (watched >= 0) return watched;
  }
  // 2. An addition or a question is under way.
  if (m_pane->IsBusy() || layout.questionFlag != 0) return TRUE;

  // 3. An editable layout: the rows above it follow the writers.
  if (layout.layoutMode != LayoutMode::kNone) {
    if (doc.m_tocList.size() == 3 && doc.m_targetReady) {
      toc = doc.m_tocList[2];
      if (!tree.IsWindowEnabled()) {
        tree.EnableWindow(TRUE);
        m_pane->UpdateCapacityStatus(90, FALSE);
      }
    }
    // The writers stay choosable under a layout: the same layout may go to
    // a disc and then to an image file (the rows above it follow below).
    if (writerList != nullptr && writerList->m_hWnd != nullptr && !writerList->IsWindowEnabled())
      writerList->EnableWindow(TRUE);
    if (doc.m_targetChanged && (m_writePage == nullptr || !m_writePage->RefreshRequested()) && m_destinations) {
      TakeWriterNames();
      m_destinations->UpdateWriterNodes();
    }
    return TRUE;
  }

  // 4. The empty layout.
  if (writerList != nullptr && writerList->m_hWnd != nullptr && !m_pane->existingDisc) writerList->EnableWindow(TRUE);
  if (doc.m_targetChanged || doc.m_noMedium) {
    m_pane->SetCapacityRange();
    m_pane->realWriter = FALSE;
    SetEraseFirst(FALSE);
    sessionText = FALSE;
    eraseOfferMade = FALSE;
  }
  // The writers were chosen again and the write page has not yet looked at
  // them: the rows wait for its media check (a new project's first refresh
  // runs before it).
  if (!doc.m_writerIndexes.empty() && doc.m_targetChanged && !doc.m_noMedium) return TRUE;
  if (doc.m_writerIndexes.empty()) {
    // 5. No writer: nothing to lay out on.
    if (layout.RowCount() > 1 || layout.FirstChild(0) != layout.nodeSlots[0]) {
      m_pane->ResetLayout();
      if (m_destinations) m_destinations->writerRows = 0;
    }
    tree.EnableWindow(FALSE);
    m_pane->writableLimit = 0;
    if (doc.m_noMedium != lastNoMedium) m_pane->Invalidate();
    SetEraseFirst(FALSE);
  } else {
    // Writers chosen again: the write page has looked at their medium by
    // now (and may have cleared its change mark), so the rows, the capacity
    // and the medium the layout appends to are made again for the first of
    // them, not left with the disc of the writer chosen before.
    if (doc.m_writerIndexes != m_rowsWriters) {
      m_needRows = TRUE;
      m_rowsWriters = doc.m_writerIndexes;
    }
    // 6./7. With writers: a medium that takes a new session, or another.
    const DWORD sessions = toc.SessionTot();
    BOOL appendable = FALSE;
    if (sessions > 0) {
      const CCdxSession& last = toc.SessionGet(sessions - 1);
      appendable = IsOpenSession(last) || (last.TrackTot() > 0 && last.TrackGet(0).m_medium.IsErasable());
    }
    if ((doc.m_writerIndexes.size() == 1 || doc.m_targetReady) && appendable) {
      ShowAppendableMedium(TRUE);
      return TRUE;
    }
    ShowOtherMedium();
  }
  // 8. The medium went away with the destination.
  if (doc.m_targetChanged && doc.m_noMedium) {
    m_pane->UpdateCapacityStatus(90, FALSE);
    m_pane->Invalidate();
  }
  // 9.
  lastNoMedium = doc.m_noMedium;
  if (!m_pane->existingDisc) eraseOfferMade = FALSE;
  return TRUE;
}

// The write page read the target again under a layout (other writers, or
// another image file). The layout stays; the writer rows name the writers
// now chosen. A layout begun on a blank medium begins the new target when
// that is blank too: the medium the write assembles the target from and its
// capacity follow it, and the target is assembled again from the layout at
// once (the job takes it as it stands when the start comes first), and the
// job looks for blank media in the new writers. A layout appended to a
// written disc keeps the disc it was made for.
void CDoc7View::TargetReadAgain() {
  if (!m_pane || m_doc == nullptr) return;
  CMivoDoc& doc = *m_doc;
  if (m_pane->Layout()->layoutMode == LayoutMode::kNone) return;
  m_rowsWriters = doc.m_writerIndexes;
  if (m_destinations) {
    TakeWriterNames();
    m_destinations->UpdateWriterNodes();
  }
  std::vector<CCdxTOC>& list = doc.m_tocList;
  const CCdxTOC& read = doc.m_targetTOC;
  if (!doc.m_targetReady || list.size() < 2 || !IsBlankToc(list[1]) || !IsBlankToc(read)) {
    m_pane->Invalidate();
    return;
  }
  const DWORD capacity = read.m_capacity;
  list[1] = read;
  // The writers' media are blank ones now, whatever the disc written before.
  SetEraseFirst(FALSE);
  SetTargetState(0);
  for (size_t i = 2; i < list.size() && capacity != 0; ++i) list[i].m_capacity = capacity;
  m_pane->SetCapacityRange();
  m_pane->UpdateCapacityStatus(90, TRUE);
  m_pane->Invalidate();
}

// Step 6: the target medium takes a new session.
void CDoc7View::ShowAppendableMedium(BOOL) {
  CMivoDoc& doc = *m_doc;
  CLayoutModel& layout = *m_pane->Layout();
  CLayoutView& tree = m_pane->Tree();
  CCdxTOC& toc = doc.m_targetTOC;
  const DWORD sessions = toc.SessionTot();
  const BOOL lastNew = IsOpenSession(toc.SessionGet(sessions - 1));
  if (lastNew) {
    if (!m_pane->existingDisc) tree.EnableWindow(TRUE);
  } else {
    tree.EnableWindow(FALSE);
  }
  if (doc.m_noMedium != lastNoMedium || doc.m_targetChanged || m_needRows || m_viewRows) {
    rebuilding = TRUE;
    TakeWriterNames();
    if (m_destinations && m_destinations->BuildWriterNodes()) {
      m_needRows = FALSE;
      m_viewRows = FALSE;
      ImportDiscLayout(layout, toc, doc.m_dvdFlag);
      if (!doc.m_targetReady) {
        toc.m_sessions.RemoveAll();
        CCdxSession open;
        open.m_type = 4;
        toc.m_sessions.Add(open);
        toc.m_capacity = m_pane->Capacity();
      }
      m_pane->existingDisc = FALSE;
      StoreTargetToc();
      DWORD freeBlocks = 0;
      toc.TOCSize(&freeBlocks);
      if (freeBlocks == 0 && doc.m_writerIndexes[0] == 0) freeBlocks = m_pane->Capacity();
      freeSpace = freeBlocks;
      m_pane->writableLimit = freeBlocks;
      if (IsOpenSession(toc.SessionGet(toc.SessionTot() - 1))) m_destinations->AddNextSessionNode();
      m_pane->SetCapacityRange();
      m_pane->Invalidate();
    }
    rebuilding = FALSE;
  }
  if ((layout.layoutMode != LayoutMode::kNone || doc.m_noMedium == lastNoMedium) && !doc.m_targetChanged &&
      !m_pane->existingDisc && layout.RowCount() > 1 && toc.SessionTot() > 0) {
    const LayoutRowId disc = layout.nodeSlots[0];
    if (layout.layoutMode == LayoutMode::kNone && !sessionText && disc != 0) {
      CString text;
      if (layout.RowCount() != 0) FormatDiscSummary(TRUE, TRUE, toc, text);
      if (text.IsEmpty()) text = Text(doc.m_dvdFlag ? 6061 : 6060);
      layout.SetText(disc, 0, text);
      CPriorityListModel& list = m_pane->PriorityList();
      if (list.Rows().RowCount() > 0) list.Rows().SetText(list.Root(), 0, text);
    }
    const DWORD l = toc.SessionTot();
    if (doc.m_targetReady && IsActivePage() && (!sessionImported || !eraseOfferMade)) {
      if (!sessionImported) {
        if (IsOpenSession(toc.SessionGet(l - 1)) && l > 1 && doc.m_autoImport) {
          const CCdxSession& written = toc.SessionGet(l - 2);
          if (written.TrackTot() > 0 && written.TrackGet(written.TrackTot() - 1).m_mode != 0) {
            BOOL import = TRUE;
            if ((m_pane->Confirmations() & 0x800) != 0) {
              layout.questionFlag = 1;
              tree.EnableWindow(FALSE);
              CCheckListBox* writerList = m_writePage != nullptr ? &m_writePage->Sheet().m_def.m_list : nullptr;
              if (writerList != nullptr && writerList->m_hWnd != nullptr) writerList->EnableWindow(FALSE);
              import = AfxMessageBox(Text(LayoutPageMsg::kImportSession), MB_YESNO | MB_ICONQUESTION) == IDYES;
              tree.EnableWindow(TRUE);
              if (writerList != nullptr && writerList->m_hWnd != nullptr) writerList->EnableWindow(TRUE);
              layout.questionFlag = 0;
            }
            if (import) {
              Invalidate();
              ImportSession(l - 2);
            }
          }
        }
        sessionImported = TRUE;
      }
      if (!eraseOfferMade) OfferMediumErase();
    }
    if (doc.m_targetReady && IsActivePage()) {
      sessionText = TRUE;
      if (m_destinations) m_destinations->MarkWriterDriveLetters();
    }
  }
  lastNoMedium = doc.m_noMedium;
}

// Step 7: a medium that takes no new session (closed, or none).
void CDoc7View::ShowOtherMedium() {
  CMivoDoc& doc = *m_doc;
  CLayoutModel& layout = *m_pane->Layout();
  CLayoutView& tree = m_pane->Tree();
  CCdxTOC& toc = doc.m_targetTOC;
  const BOOL dvd = doc.m_dvdFlag;
  CCdxDeviceMgr* devices = Devices();
  CCdxDeviceInfo writer;
  const BOOL known = devices != nullptr && devices->DeviceGet(doc.m_writerIndexes[0], writer, FALSE, doc.m_log);
  const BOOL imageRecorder = known && (writer.Virtual() || writer.Network());
  CCdxMedium probe;
  probe.SetType(dvd ? CDX_MEDIUM_DVDRW_SEQ : CDX_MEDIUM_CDRW);
  probe.SetSize(dvd ? doc.m_dvdCapacity : doc.m_cdCapacity);
  TakeWriterNames();
  BOOL probed = TRUE;
  if (imageRecorder && m_destinations) probed = m_destinations->ProbeWriterMedium(probe);
  const BOOL locked = (imageRecorder && !probed) || doc.m_targetNames.size() != 1 || !doc.m_targetReady ||
                      (imageRecorder && !probe.IsErasable() && probe.GetState() != CDX_STATE_BLANK && probed &&
                       toc.SessionTot() > 0);
  const BOOL rowsChanged = doc.m_noMedium != lastNoMedium || doc.m_targetChanged;
  if (locked) {
    if (!m_pane->existingDisc || layout.RowCount() == 0 || !doc.m_targetReady) {
      if (rowsChanged || m_needRows || !m_viewRows) {
        if (m_destinations && m_destinations->ResetLayout()) {
          m_needRows = FALSE;
          m_viewRows = TRUE;
          if (toc.SessionTot() > 0) {
            ImportDiscLayout(layout, toc, dvd);
            m_pane->existingDisc = TRUE;
          }
        }
      }
      tree.EnableWindow(FALSE);
      m_pane->writableLimit = m_pane->existingDisc && toc.TrackTot() > 0 ? toc.TOCSize(nullptr) : 0;
      if (!doc.m_targetReady) {
        if (CStatusBar* bar = FrameStatusBar()) bar->SetPaneText(3, Text(LayoutPageMsg::kNotReady));
      }
      eraseOfferMade = TRUE;
    }
    if (m_pane->existingDisc) tree.EnableWindow(FALSE);
    if (rowsChanged) m_pane->Invalidate();
    return;
  }
  if (!rowsChanged && !m_needRows && !m_viewRows && !m_pane->existingDisc) return;
  const DWORD sessions = toc.SessionTot();
  const BOOL appendable = sessions > 0 && IsOpenSession(toc.SessionGet(sessions - 1));
  if (m_destinations && m_destinations->BuildWriterNodes()) {
    m_needRows = FALSE;
    m_viewRows = FALSE;
    toc.m_sessions.RemoveAll();
    CCdxSession open;
    open.m_type = 4;
    toc.m_sessions.Add(open);
    if (toc.m_capacity == 0) toc.m_capacity = dvd ? doc.m_dvdCapacity : m_pane->Capacity();
    m_pane->existingDisc = FALSE;
    StoreTargetToc();
    if (appendable) {
      DWORD freeBlocks = 0;
      toc.TOCSize(&freeBlocks);
      freeSpace = freeBlocks;
      m_pane->writableLimit = toc.m_capacity;
    } else {
      freeSpace = m_pane->Capacity();
      m_pane->writableLimit = m_pane->Capacity();
    }
    if (imageRecorder) {
      SetEraseFirst(FALSE);
      SetTargetState(0);
    } else {
      m_pane->realWriter = TRUE;
    }
    m_destinations->AddNextSessionNode();
    tree.EnableWindow(TRUE);
    m_pane->SetCapacityRange();
    m_pane->Invalidate();
  }
}

int CDoc7View::OfferMediumErase() {
  if (!m_pane || m_doc == nullptr) return 1;
  CCdxTOC& toc = m_doc->m_targetTOC;
  if (toc.SessionTot() == 0 || IsOpenSession(toc.SessionGet(0))) return 1;
  const CCdxSession& first = toc.SessionGet(0);
  if (first.TrackTot() == 0) return 1;
  const CCdxMedium& medium = first.TrackGet(0).m_medium;
  if (!medium.IsErasable()) return 1;
  CLayoutModel& layout = *m_pane->Layout();
  CLayoutView& tree = m_pane->Tree();
  CCheckListBox* writerList = m_writePage != nullptr ? &m_writePage->Sheet().m_def.m_list : nullptr;
  const BOOL listShown = writerList != nullptr && writerList->m_hWnd != nullptr;
  layout.questionFlag = 1;
  eraseOfferMade = TRUE;
  tree.EnableWindow(FALSE);
  if (listShown) writerList->EnableWindow(FALSE);
  m_pane->CapacityBar().Invalidate();
  const int answer = AfxMessageBox(Text(LayoutPageMsg::kEraseOffer), MB_YESNO | MB_ICONQUESTION);
  if (answer != IDYES) {
    SetEraseFirst(FALSE);
    tree.EnableWindow(IsOpenSession(toc.SessionGet(toc.SessionTot() - 1)));
    if (listShown) writerList->EnableWindow(TRUE);
    layout.questionFlag = 0;
    return 1;
  }
  // The medium is written as if blank; the job erases it first (and the
  // writers' media are then blank ones).
  SetEraseFirst(TRUE);
  SetTargetState(0);
  const DWORD capacity = m_doc->m_dvdFlag ? std::min<DWORD>(m_doc->m_dvdCapacity, 5000000)
                                          : std::min<DWORD>(m_doc->m_cdCapacity, capacity::kCDMaximum);
  toc.m_sessions.RemoveAll();
  CCdxSession open;
  open.m_type = 4;
  toc.m_sessions.Add(open);
  // The blank medium's capacity goes with the stored TOC: the write
  // preparation builds the target from it (the written disc's capacity
  // would refuse any layout).
  toc.m_capacity = capacity;
  StoreTargetToc();
  lastNoMedium = TRUE;
  m_pane->SetCapacityRange();
  m_pane->UpdateCapacityStatus(0, FALSE);
  tree.EnableWindow(TRUE);
  if (listShown) writerList->EnableWindow(TRUE);
  layout.questionFlag = 0;
  return 1;
}

LayoutRowId CDoc7View::SessionTrackRow(DWORD session, DWORD& track) const {
  // The disc's sessions stand below the disc row in TOC order (the new
  // open session shows no row); the import goes below the session's last
  // data track.
  const CCdxTOC& toc = m_doc->m_targetTOC;
  if (session >= toc.SessionTot()) return 0;
  const CLayoutModel& layout = *m_pane->Layout();
  DWORD index = 0;
  for (LayoutRowId row = layout.FirstChild(layout.nodeSlots[0]); row != 0; row = layout.NextSibling(row)) {
    const FSItemInfo* rec = layout.Record(row);
    if (rec == nullptr || !rec->IsTag(FSNodeTag::kSession) ||
        (rec->Kind != FSItemKind::kSession && rec->Kind != FSItemKind::kSessionOther))
      continue;
    if (row == layout.nodeSlots[1] || row == layout.nodeSlots[3]) continue;
    while (index < toc.SessionTot() && IsOpenSession(toc.SessionGet(index))) ++index;
    if (index == session) {
      LayoutRowId found = 0;
      DWORD t = 0;
      for (LayoutRowId child = layout.FirstChild(row); child != 0; child = layout.NextSibling(child), ++t) {
        const FSItemInfo* c = layout.Record(child);
        if (c != nullptr && c->Kind == FSItemKind::kImportedDataTrack) {
          found = child;
          track = t;
        }
      }
      return found;
    }
    ++index;
  }
  return 0;
}

int CDoc7View::ImportSession(DWORD session) {
  if (!m_pane || m_doc == nullptr) return 1;
  CMivoDoc& doc = *m_doc;
  CLayoutModel& layout = *m_pane->Layout();
  CWaitCursor wait;
  DWORD track = 0;
  const LayoutRowId trackRow = SessionTrackRow(session, track);
  if (trackRow == 0) {
    LayoutEvent(doc.m_log, 2, LayoutPageMsg::kSessionNotRead);
    return 1;
  }
  SSessionImport how;
  how.document = &doc;
  how.devices = Devices();
  how.discKind = doc.m_mediumKind;
  BOOL busy = FALSE;
  how.busy = &busy;
  ImportSessionFileSystem(layout, trackRow, session, track, how);
  const LayoutRowId first = layout.FirstChild(trackRow);
  if (first == 0 || layout.Record(first) == nullptr) {
    // Nothing came from the disc: the row keeps its placeholder.
    LayoutEvent(doc.m_log, 2, LayoutPageMsg::kSessionNotRead);
    return 1;
  }
  eraseOfferMade = TRUE;
  if (m_destinations) m_destinations->DropOpenSessionNode();
  // The new session continues the imported file system: its data track
  // holds a copy of the imported rows.
  {
    auto guard = layout.WriteLock();
    layout.AppendDataSession();
    layout.nodeSlots[1] = layout.nodeSlots[3];
    layout.nodeSlots[2] = layout.nodeSlots[4];
    layout.nodeSlots[3] = layout.nodeSlots[4] = 0;
    layout.layoutMode = doc.m_mediumKind == 8 ? LayoutMode::kDataOther : LayoutMode::kData;
  }
  m_pane->Adder().structureBuilt = 1;
  CLayoutEditor editor(layout, &m_pane->PriorityList());
  layout.walkStopFlag = 0;
  for (LayoutRowId child = layout.FirstChild(trackRow); child != 0; child = layout.NextSibling(child))
    editor.CopyItemTree(child, layout.nodeSlots[2], kInsertLast, 0);
  layout.ExpandBranch(layout.nodeSlots[2], TRUE);
  layout.SetState(layout.nodeSlots[1], kRowExpanded, kRowExpanded);
  storedMedium = seenMedium;
  m_pane->UpdateCapacityStatus(90, TRUE);
  if (m_destinations) m_destinations->AddNextSessionNode();
  return 1;
}

void CDoc7View::ResetLayout(BOOL ask) {
  if (!m_pane) return;
  if (ask && AfxMessageBox(Text(LayoutPageMsg::kResetLayout), MB_YESNO | MB_ICONQUESTION) != IDYES) return;
  CLayoutModel& layout = *m_pane->Layout();
  if (layout.layoutMode != LayoutMode::kNone) {
    // The layout's own sessions go; the disc's stay.
    CLayoutEditor editor(layout, &m_pane->PriorityList());
    editor.LocateLayoutNodes();
    if (layout.layoutMode == LayoutMode::kTwoSessions && editor.secondSession != 0 &&
        layout.IsRow(editor.secondSession))
      m_pane->DeleteItem(editor.secondSession, 1);
    if (editor.sessionNode != 0 && layout.IsRow(editor.sessionNode)) m_pane->DeleteItem(editor.sessionNode, 1);
    // Whatever the deletes left of the layout's structure goes too.
    if (layout.layoutMode != LayoutMode::kNone) {
      m_pane->ResetLayout();
      m_needRows = TRUE;
    }
    eraseOfferMade = FALSE;
    if (m_doc != nullptr) m_doc->m_targetReady = TRUE;
    m_pane->UpdateCapacityStatus(90, TRUE);
  }
  sessionText = FALSE;
  layout.volumeTexts = {};
  if (m_doc != nullptr) layout.volumeTexts[0] = m_doc->m_volume[0];
  {
    // The disc's texts go; its exclusions stay (they are the project's).
    SLayoutDiscSettings& disc = m_pane->DiscSettings();
    SLayoutDiscSettings fresh;
    fresh.exclusions = disc.exclusions;
    fresh.dateFrom = disc.dateFrom;
    fresh.dateTo = disc.dateTo;
    fresh.cdTextPossible = disc.cdTextPossible;
    disc = fresh;
  }
  storedMedium = 0xFFFFFFFFu;
  m_mediumRefused = 0xFFFFFFFFu;
  // The next write takes the state of whatever medium it meets.
  SetTargetState(-1);
  // Each checked writer is taken off and put back: the rows of the writers
  // and of their medium are made again.
  if (m_writePage != nullptr && m_doc != nullptr) {
    CCheckListBox& list = m_writePage->Sheet().m_def.m_list;
    for (int row = 0; row < list.GetCount(); ++row) {
      if (!list.GetCheck(row)) continue;
      list.SetCheck(row, 0);
      m_doc->UpdateAllViews(nullptr);
      list.SetCheck(row, 1);
    }
  }
  if (m_doc != nullptr) m_doc->m_targetChanged = TRUE;
  m_needRows = TRUE;
  if (m_doc != nullptr) m_doc->UpdateAllViews(nullptr);
}

void CDoc7View::Find() {
  if (!m_pane) return;
  CFSFileFind dialog(m_pane.get());
  dialog.search = &m_search;
  if (dialog.DoModal() != IDOK) return;
  FindText();
}

LayoutRowId FindInLayout(CFSPane& pane, SLayoutSearch& search, CCdxLog* log) {
  CLayoutModel& layout = *pane.Layout();
  layout.walkStopFlag = 0;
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
  const LayoutRowId found = RunLayoutFind(layout, m_search, layout.nodeSlots[0],
                                          m_doc != nullptr ? m_doc->m_log : nullptr);
  layout.walkStopFlag = 0;
  if (found != 0) {
    m_pane->Tree().EnsureVisible(m_pane->Tree().ItemOf(found));
    m_pane->Tree().SelectItem(m_pane->Tree().ItemOf(found));
  }
}

BOOL CDoc7View::TraysEnabled() const {
  if (!m_pane || rebuilding) return FALSE;
  CLayoutModel& layout = *m_pane->Layout();
  const LayoutRowId focused = m_pane->Tree().CaretRow();
  if (focused == 0) return !m_pane->Tree().IsWindowEnabled();
  const FSItemInfo* rec = layout.Record(focused);
  if (rec == nullptr) return m_lastTraysEnabled;
  m_lastTraysEnabled = rec->IsTag(FSNodeTag::kWriter) || rec->IsTag(FSNodeTag::kCluster);
  return m_lastTraysEnabled;
}

BOOL CDoc7View::IsPageCommandEnabled(UINT id) const {
  if (!m_pane) return FALSE;
  const CLayoutModel& layout = *m_pane->Layout();
  switch (id) {
    case LayoutPageCmd::kReset: return !rebuilding && layout.questionFlag == 0;
    case LayoutPageCmd::kTrays: return TraysEnabled();
    case LayoutPageCmd::kFilter: return m_pane->IsTreeEnabled();
    case LayoutPageCmd::kOpenAudio: {
      // The focused row is an audio track (it has a source to open).
      if (!m_pane->IsTreeEnabled()) return FALSE;
      const FSItemInfo* rec = layout.Record(m_pane->Tree().CaretRow());
      return rec != nullptr && rec->Audio != nullptr;
    }
    case LayoutPageCmd::kRefreshExplorer: {
      // The keyboard is in the explorer's list or folder tree.
      const CWnd* focus = CWnd::GetFocus();
      const HWND h = focus != nullptr ? focus->GetSafeHwnd() : nullptr;
      return h != nullptr && (h == m_pane->FileList().m_hWnd || h == m_pane->FolderTree().m_hWnd);
    }
    default: return TRUE;
  }
}

void CDoc7View::Trays(BOOL load) {
  trayWriters.clear();
  if (!m_pane || m_doc == nullptr || m_doc->m_writerIndexes.empty()) return;
  CLayoutModel& layout = *m_pane->Layout();
  CLayoutView& tree = m_pane->Tree();
  const LayoutRowId focused = tree.CaretRow();
  if (focused != 0) {
    for (LayoutRowId row = layout.FirstChild(0); row != 0; row = layout.NextInOrder(row)) {
      if ((layout.State(row) & kRowSelected) == 0 && row != focused) continue;
      const FSItemInfo* rec = layout.Record(row);
      if (rec != nullptr && rec->IsTag(FSNodeTag::kCluster)) {
        trayWriters.assign(m_doc->m_writerIndexes.begin(), m_doc->m_writerIndexes.end());
        break;
      }
      if (rec == nullptr || !rec->IsTag(FSNodeTag::kWriter)) break;
      // Writer i of the project has kind 10000 + i; a row made for the
      // medium's view (kind 0) stands for the first.
      const LONG i = rec->Kind >= FSItemKind::kWriter ? rec->Kind - FSItemKind::kWriter : 0;
      if (i >= 0 && static_cast<size_t>(i) < m_doc->m_writerIndexes.size())
        trayWriters.push_back(m_doc->m_writerIndexes[static_cast<size_t>(i)]);
    }
  } else if (!tree.IsWindowEnabled()) {
    trayWriters.assign(m_doc->m_writerIndexes.begin(), m_doc->m_writerIndexes.end());
  }
  if (trayWriters.empty()) return;
  CCdxDeviceMgr* devices = Devices();
  if (devices == nullptr) return;
  CArray<DWORD, DWORD> units;
  for (DWORD w : trayWriters) units.Add(w);
  CCdxCDWriter* writer = devices->CDWriterOpen(units, static_cast<DWORD>(units.GetSize()),
                                               static_cast<DWORD>(units.GetSize()), m_doc->m_blocksPerTransfer,
                                               m_doc->m_writerRange, m_doc->m_log, m_doc->m_abortEvent);
  if (writer == nullptr) return;
  if (load) writer->MediumLoad();
  else writer->MediumUnload();
  devices->CDWriterClose(writer, m_doc->m_log);
  if (focused == 0) trayWriters.clear();
}

BOOL CDoc7View::OnCommand(WPARAM wp, LPARAM lp) {
  switch (LOWORD(wp)) {
    case LayoutPageCmd::kReset:
      if (IsPageCommandEnabled(LayoutPageCmd::kReset)) ResetLayout();
      return TRUE;
    case LayoutPageCmd::kTrays:
      if (TraysEnabled()) Trays((GetKeyState(VK_CONTROL) & 0x8000) != 0);
      return TRUE;
    case LayoutPageCmd::kFind: Find(); return TRUE;
    case LayoutPageCmd::kFindNext: FindNext(); return TRUE;
    case LayoutPageCmd::kOpenAudio:
      // The audio track's source opens with the desktop's opener.
      if (IsPageCommandEnabled(LayoutPageCmd::kOpenAudio)) m_pane->OpenSource(m_pane->Tree().CaretRow());
      return TRUE;
    case LayoutPageCmd::kRefreshExplorer:
      if (m_pane && IsPageCommandEnabled(LayoutPageCmd::kRefreshExplorer)) {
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
  if (msg == WM_DESTROY && m_pane) {
    const LRESULT r = CBaseView::WindowProc(msg, wp, lp);
    if (m_pane->m_hWnd != nullptr) m_pane->DestroyWindow();
    m_pane.reset();
    return r;
  }
  return CBaseView::WindowProc(msg, wp, lp);
}
