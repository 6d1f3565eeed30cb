// The compilation page's row commands, its preview loads, the tray, the
// next/previous timers and what a start hands to its worker.
#include "compilation/page_commands.h"

#include <algorithm>

#include "compilation/advanced_page.h"
#include "compilation/compilation_page.h"
#include "compilation/compilation_view.h"
#include "compilation/track_timing.h"
#include "compilation/wave_view.h"
#include "masteringviews/properties/compilation_dialogs.h"
#include "win32/sysinfo.h"
#include "shell/mivo_app.h"
#include "shell/mivo_doc.h"
#include "shell/options.h"
#include "core/value_helpers.h"
#include "ui/rcscript.h"
#include "win32/sync.h"

namespace compilation {

namespace {

// Posted by the preview worker and by next/previous: the next (previous)
// track plays, its row is shown.
constexpr UINT kCmdHighlightNext = 1734, kCmdHighlightPrevious = 1735;
constexpr UINT kCmdPlayStop = 7156;
// The colour of the row being played.
constexpr COLORREF kPlayingColour = RGB(0, 0, 255);

bool IsAudioTrack(const CCdxTrack& t) { return t.m_mode == 0; }

}  // namespace

PageLinks::PageLinks() { preview.step = ::CreateEvent(nullptr, TRUE, FALSE, nullptr); }

PageLinks::~PageLinks() {
  if (preview.step) ::CloseHandle(preview.step);
}

DWORD SourceIdentity(const CCdxTOC& toc) {
  // A dropped track carries its disc's identity (see SourceTracks).
  return toc.SessionTot() > 0 ? static_cast<DWORD>(toc.m_medium.GetState()) : 0;
}

void InstallCompilationRun() {
  Workers().runWrite = [](CAudioSession& s) {
    if (s.writePage) RunWrite(s, *s.writePage);
  };
  Workers().runPreview = [](CAudioSession& s) {
    if (s.previewPage) RunPreview(s, *s.previewPage);
  };
  PreviewPane() = [](CDoc6View& view) -> std::unique_ptr<CDialog> {
    auto wave = std::make_unique<CWave>();
    if (!wave->Create(CWave::kTemplate, &view)) return nullptr;
    wave->ShowWindow(SW_HIDE);
    wave->Player().SetFormatPreset(0);
    wave->Player().UseDefaultDevice();
    return wave;
  };
}

PageLinks& CDoc6SD::Links() {
  if (!m_links) m_links = std::make_shared<PageLinks>();
  return *m_links;
}

CWave* CDoc6SD::Wave() const {
  auto* view = dynamic_cast<CDoc6View*>(m_view);
  return view ? dynamic_cast<CWave*>(view->Preview()) : nullptr;
}

void CDoc6SD::AttachRun() {
  Links();
  m_run->prepare = [this](CAudioSession& s) { PrepareRun(s); };
  m_run->finish = [this](CAudioSession& s) { FinishRun(s); };
  m_onPreviewLoad = [this](const PreviewLoad& load) { LoadIntoPreview(load); };
  RebuildTargetTree();
  CWave* wave = Wave();
  if (!wave) return;
  CWave::PageLink link;
  link.state = [this] { return State(); };
  link.setState = [this](LONG s) {
    if (m_run) m_run->SetState(s);
  };
  link.run = &m_run->RunFlag();
  link.start = [this] {
    if (GetSafeHwnd()) PostMessage(WM_COMMAND, kCmdStart, 0);
  };
  link.edit = [this](int type, LONG value) {
    // The wave editor's typed or dragged times act on the selected target
    // track row.
    HTREEITEM row = m_targetTree.GetSafeHwnd() ? m_targetTree.GetSelectedItem() : nullptr;
    const DWORD_PTR data = row ? m_targetTree.GetItemData(row) : 0;
    if (data == 0 || data > m_refs.size() || m_refs[data - 1].kind != kRowTrack) return 0;
    const LayoutItemRef ref = m_refs[data - 1];
    if (ref.Target() >= m_targets.TargetCount()) return 0;
    CCdxTOC& toc = m_doc->m_tocList[ref.Target()];
    if (ref.Session() >= toc.SessionTot() || ref.Track() >= toc.SessionGet(ref.Session()).TrackTot()) return 0;
    CCdxTrack& track = toc.SessionGet(ref.Session()).TrackGet(ref.Track());
    DWORD free = FreeBlocks(toc, m_targets.Settings().capacity);
    if (ref.subKind == kSubTrackFileMode1 || ref.subKind == kSubTrackFileMode2) free = std::max(free, track.m_length);
    const TimingEdit e = EditTrackTiming(track, type, value, free);
    // The indexes end where the track now ends.
    if (e.result) FitTrackIndexes(track);
    if (e.full && m_doc && m_doc->m_log)
      m_doc->m_log->Event(qelui::RcString(6076).c_str(), 1, 3, kTextTargetFull, kTextTargetFull);
    if (CWave* w = Wave(); w && (e.resetDisplay || e.full || e.result))
      w->SetTrack(TRUE, track.m_start, track.m_size, track.m_length, track.m_preGap);
    if (e.result) {
      m_targets.RefreshTargetRows();
      FillTargetTree();
      if (m_doc) m_doc->SetModifiedFlag(TRUE);
    }
    return e.result;
  };
  wave->Link(std::move(link));
}

void CDoc6SD::PrepareRun(CAudioSession& session) {
  PageLinks& links = Links();
  COptions* options = MivoApp() ? MivoApp()->GetOptions() : nullptr;
  auto fill = [&](WritePage& w) {
    w.devices = m_scanDevices;
    w.log = m_doc ? m_doc->m_log : nullptr;
    w.abort = m_doc ? m_doc->m_abortEvent : nullptr;
    const DWORD defaults = options ? options->GetDefaults() : 0;
    w.defaults = defaults;
    w.defaultFlags = defaults & 0x1F;
    w.mode2SoftEdc = options && options->GetMode2SoftEDCECC() ? TRUE : FALSE;
    w.jitter = m_doc && m_doc->m_readMode ? m_doc->m_readMode : 0x100;
    w.transferLimit = m_doc ? m_doc->m_blocksPerTransfer : 0;
    w.writers = {0};
    w.writerRange = m_doc ? m_doc->m_writerRange : CCdxCDChangerRange();
    // The discs in the drives are those the source tree scanned; the tree
    // lives on this thread, so a worker asks for them here.
    w.driveIdentities = [this, &links] {
      std::vector<DWORD> ids;
      if (HWND h = GetSafeHwnd()) {
        ::SendMessage(h, WM_COMMAND, kCmdDriveIdentities, 0);
        ids = links.identities;
      }
      return ids;
    };
    w.isMarked = [this](DWORD n, DWORD& flags) { return m_targets.IsTargetMarked(n, flags); };
    w.markWritten = [this](DWORD n) { m_targets.MarkTarget(n, 2); };
    // The page sets its own question state when asked (on its thread).
    w.state = nullptr;
    w.askedIdentity = 0;
    w.answer = 0;
    w.continueFlag = 1;
  };
  if (session.write) {
    // Every target gets the file name the write uses: its display name
    // with the extension of its kind.
    const TargetTexts texts = LoadTargetTexts();
    for (size_t n = 0; n < session.targets.size(); ++n) {
      CCdxTOC& toc = session.targets[n];
      const bool mpeg = toc.SessionTot() > 0 && toc.SessionGet(0).TrackTot() > 0 &&
                        toc.SessionGet(0).TrackGet(0).m_codec == 4;
      toc.m_title = CompleteTargetName(static_cast<LPCSTR>(toc.m_text2), TargetArrangement::TargetKind(toc),
                                       TargetFlags(toc), mpeg, mpeg, texts)
                        .c_str();
      if (m_doc && n < m_doc->m_tocList.size()) m_doc->m_tocList[n].m_title = toc.m_title;
    }
    fill(links.write);
    session.writePage = &links.write;
    return;
  }
  PreviewPage& p = links.preview;
  fill(p.source);
  p.previewToc = links.loaded;
  p.wave = Wave();
  p.position = 0;
  // Next and previous count from the start on, even before the worker has
  // begun its first track.
  p.lastIndex = p.previewToc.SessionTot() > 0 && p.previewToc.SessionGet(0).TrackTot() > 0
                    ? p.previewToc.SessionGet(0).TrackTot() - 1
                    : 0;
  p.playbackStarted = 0;
  p.bufferIndex = 0;
  links.pending = {false, false};
  if (p.step) ::ResetEvent(p.step);
  p.highlightNext = [this] {
    if (HWND h = GetSafeHwnd()) ::PostMessage(h, WM_COMMAND, kCmdHighlightNext, 0);
  };
  p.highlightPrevious = [this] {
    if (HWND h = GetSafeHwnd()) ::PostMessage(h, WM_COMMAND, kCmdHighlightPrevious, 0);
  };
  // The capture buffer was sized when the track was loaded and made when
  // the player opened.
  if (p.wave) p.wave->Attach(&session);
  session.previewPage = &p;
  // The first row to play is shown.
  if (links.highlighted) {
    COXTreeCtrl& tree = links.highlightInSource ? static_cast<COXTreeCtrl&>(m_sourceTree)
                                                : static_cast<COXTreeCtrl&>(m_targetTree);
    tree.SetItemColor(links.highlighted, kPlayingColour);
  }
}

void CDoc6SD::FinishRun(CAudioSession& session) {
  PageLinks& links = Links();
  KillTimer(kTimerNext);
  KillTimer(kTimerPrevious);
  links.pending = {false, false};
  if (session.previewPage) {
    if (CWave* wave = Wave()) wave->Attach(nullptr);
    if (links.highlighted) {
      COXTreeCtrl& tree = links.highlightInSource ? static_cast<COXTreeCtrl&>(m_sourceTree)
                                                  : static_cast<COXTreeCtrl&>(m_targetTree);
      if (tree.GetSafeHwnd()) tree.SetItemColor(links.highlighted, CLR_DEFAULT);
    }
    return;
  }
  // Targets written lost their marks: the rows show it.
  if (GetSafeHwnd()) FillTargetTree();
}

void CDoc6SD::LoadIntoPreview(const PreviewLoad& load) {
  // The tracks to play: a track row itself; a disc, session, drive or
  // source disc row the audio tracks of its (first) session, a leading data
  // track passed over. Nothing to play: the dialog is not asked to play.
  PageLinks& links = Links();
  CCdxTOC loaded;
  loaded.m_firstSession = loaded.m_firstTrack = 1;
  CCdxSession tracks;
  HTREEITEM first = nullptr;
  COXTreeCtrl& tree = load.source ? static_cast<COXTreeCtrl&>(m_sourceTree) : static_cast<COXTreeCtrl&>(m_targetTree);
  auto addSession = [&](const CCdxSession& src, HTREEITEM firstRow) {
    HTREEITEM r = firstRow;
    for (DWORD t = 0; t < src.TrackTot(); ++t, r = r ? tree.GetNextSiblingItem(r) : nullptr) {
      if (!IsAudioTrack(src.TrackGet(t))) continue;
      if (!first) first = r;
      tracks.m_tracks.Add(src.TrackGet(t));
    }
  };
  if (load.source) {
    const CCdxTOC* disc = load.disc;
    const SourceRowCode code = load.code;
    if (!disc) return;
    if (code.Kind() == 5) {
      if (code.Session() >= disc->SessionTot() || code.Track() >= disc->SessionGet(code.Session()).TrackTot()) return;
      if (!IsAudioTrack(disc->SessionGet(code.Session()).TrackGet(code.Track()))) return;
      tracks.m_tracks.Add(disc->SessionGet(code.Session()).TrackGet(code.Track()));
      first = load.row;
    } else if (code.Kind() >= 2 && code.Kind() <= 4) {
      const DWORD s = code.Kind() == 4 ? code.Session() : 0;
      if (s >= disc->SessionTot()) return;
      HTREEITEM r = load.row;
      while (r && SourceRowCode{static_cast<DWORD>(tree.GetItemData(r))}.Kind() < 5) r = tree.GetChildItem(r);
      addSession(disc->SessionGet(s), r);
    }
  } else {
    const LayoutItemRef& ref = load.ref;
    if (ref.kind == 0 || ref.Target() >= m_targets.TargetCount()) return;
    const CCdxTOC& toc = m_targets.Toc(ref.Target());
    if (ref.kind == kRowTrack) {
      // A file target's row is its one track.
      const bool top = m_targetTree.GetParentItem(load.row) == nullptr;
      const DWORD s = top ? 0 : ref.Session(), t = top ? 0 : ref.Track();
      if (s >= toc.SessionTot() || t >= toc.SessionGet(s).TrackTot()) return;
      const CCdxTrack& track = toc.SessionGet(s).TrackGet(t);
      if (!IsAudioTrack(track)) return;
      tracks.m_tracks.Add(track);
      first = load.row;
      if (CWave* wave = Wave()) {
        wave->SetTrack(TRUE, track.m_start, track.m_size, track.m_length, track.m_preGap);
        wave->SetCaptureSize(load.bufferBytes);
      }
    } else if (ref.kind == kRowTarget || ref.kind == kRowSession) {
      const DWORD s = ref.kind == kRowTarget ? 0 : ref.Session();
      if (s >= toc.SessionTot()) return;
      HTREEITEM session = ref.kind == kRowTarget ? m_targetTree.GetChildItem(load.row) : load.row;
      addSession(toc.SessionGet(s), session ? m_targetTree.GetChildItem(session) : nullptr);
    }
  }
  if (tracks.TrackTot() == 0) return;
  loaded.m_sessions.Add(tracks);
  links.loaded = loaded;
  links.highlighted = first;
  links.highlightInSource = load.source;
  CWave* wave = Wave();
  // A target track draws its waveform when the advanced page asks for it.
  if (wave && !load.source) wave->m_captureFlag = m_advanced && m_advanced->m_capture ? 1 : 0;
  if (!load.play) return;
  if (wave) wave->PostMessage(WM_COMMAND, kCmdPlayStop, 0);
  if (auto* view = dynamic_cast<CDoc6View*>(m_view)) view->StatPane().SetActionButton(2);
}

BOOL CDoc6SD::OnPageCommand(UINT id, LPARAM lp) {
  PageLinks& links = Links();
  switch (id) {
    case kCmdDriveIdentities: {
      links.identities.assign(m_sourceTocs.size(), 0);
      for (size_t i = 0; i < m_sourceTocs.size(); ++i)
        if (i < m_presence.size() && m_presence[i]) links.identities[i] = SourceIdentity(m_sourceTocs[i]);
      return TRUE;
    }
    case kCmdHighlightNext:
    case kCmdHighlightPrevious: {
      if (!links.highlighted) return TRUE;
      COXTreeCtrl& tree = links.highlightInSource ? static_cast<COXTreeCtrl&>(m_sourceTree)
                                                  : static_cast<COXTreeCtrl&>(m_targetTree);
      HTREEITEM next = id == kCmdHighlightNext ? tree.GetNextSiblingItem(links.highlighted)
                                               : tree.GetPrevSiblingItem(links.highlighted);
      tree.SetItemColor(links.highlighted, CLR_DEFAULT);
      if (next) {
        links.highlighted = next;
        tree.SetItemColor(next, kPlayingColour);
      }
      return TRUE;
    }
    case kCmdRowProperties: {
      // Properties of the selected target or track row, edited on a copy
      // of its target's TOC that replaces the document's only on OK.
      HTREEITEM row = m_targetTree.GetSafeHwnd() ? m_targetTree.GetSelectedItem() : nullptr;
      const DWORD_PTR data = row ? m_targetTree.GetItemData(row) : 0;
      if (data == 0 || data > m_refs.size() || !m_doc) return TRUE;
      const LayoutItemRef ref = m_refs[data - 1];
      if ((ref.kind != kRowTarget && ref.kind != kRowTrack) || ref.Target() >= m_doc->m_tocList.size()) return TRUE;
      CCdxTOC& toc = m_doc->m_tocList[ref.Target()];
      if (ref.kind == kRowTrack &&
          (ref.Session() >= toc.SessionTot() || ref.Track() >= toc.SessionGet(ref.Session()).TrackTot()))
        return TRUE;
      CPropAudio dialog(this, ref.kind == kRowTarget ? CPropAudio::kTargetRow : CPropAudio::kTrackRow,
                        static_cast<int>(ref.subKind));
      const ArrangeSettings& settings = m_targets.Settings();
      dialog.m_mp3Available = settings.mp3Available ? TRUE : FALSE;
      dialog.m_wmaAvailable = settings.wmaAvailable ? TRUE : FALSE;
      dialog.m_discTitle = toc.m_albums.GetSize() > 0 ? toc.m_albums[0].m_texts[0] : m_targetTree.GetItemText(row, 0);
      dialog.m_column1 = m_targetTree.GetItemText(row, 1);
      dialog.m_session = ref.Session();
      dialog.m_track = ref.Track();
      dialog.m_toc = toc;
      dialog.m_freeBlocks = FreeBlocks(toc, settings.capacity);
      if (ref.kind == kRowTrack) {
        dialog.m_flags = toc.SessionGet(ref.Session()).TrackGet(ref.Track()).m_flags;
        dialog.m_targetFlags = TargetFlags(toc);
      } else {
        dialog.m_flags = TargetFlags(toc);
      }
      const INT_PTR answer = dialog.DoModal();
      if (answer == IDOK) {
        toc = dialog.m_toc;
        if (ref.kind == kRowTarget) {
          TargetFlags(toc) = dialog.m_flags;
          if (toc.m_albums.GetSize() > 0) toc.m_albums[0].m_texts[0] = dialog.m_discTitle;
        } else {
          CCdxTrack& track = toc.SessionGet(ref.Session()).TrackGet(ref.Track());
          track.m_flags = dialog.m_flags;
          if (ref.subKind == kSubAudioFile) {
            TargetFlags(toc) = dialog.m_targetFlags;
            // A file name keeps its stem and takes the extension of the
            // format chosen.
            std::string name = static_cast<LPCSTR>(toc.m_text2);
            const size_t dot = name.rfind('.');
            if (dot != std::string::npos)
              toc.m_text2 =
                  (name.substr(0, dot) + TargetExtension(TargetFlags(toc), kSubAudioFile, LoadTargetTexts())).c_str();
          }
          if (CWave* wave = Wave()) wave->SetTrack(TRUE, track.m_start, track.m_size, track.m_length, track.m_preGap);
        }
        m_doc->SetModifiedFlag(TRUE);
      }
      m_targets.RefreshTargetRows();
      FillTargetTree();
      m_targetTree.SetFocus();
      return TRUE;
    }
    case kCmdTray: {
      // Loads (Ctrl held) or ejects the medium of the selected source drive.
      HTREEITEM row = m_sourceTree.GetSafeHwnd() ? m_sourceTree.GetSelectedItem() : nullptr;
      if (!row || !m_scanDevices) return TRUE;
      const SourceRowCode code{static_cast<DWORD>(m_sourceTree.GetItemData(row))};
      CCdxLog* log = m_doc ? m_doc->m_log : nullptr;
      CCdxDeviceInfo info;
      if (!m_scanDevices->DeviceGet(code.Device(), info, FALSE, log)) return TRUE;
      CCdxCDChangerRange range;
      range.MainSet(1, 0);
      range.RejectSet(0, static_cast<DWORD>(-1));
      CCdxCDReader* reader = m_scanDevices->CDReaderOpen(code.Device(), info.m_BlocksMax, range, log, nullptr);
      if (!reader) return TRUE;
      if (::GetAsyncKeyState(VK_CONTROL) & 0x8000) reader->MediumLoad();
      else reader->MediumUnload();
      m_scanDevices->CDReaderClose(reader, log);
      return TRUE;
    }
    case kCmdNextTrack:
    case kCmdPreviousTrack: {
      CAudioSession* session = m_run ? m_run->Session() : nullptr;
      if (!session || !session->previewPage) return TRUE;
      const int which = id == kCmdNextTrack ? 0 : 1;
      const UINT_PTR timer = which == 0 ? kTimerNext : kTimerPrevious;
      if (links.pending[which]) KillTimer(timer);
      // Each press steps at once; the worker goes on once the presses have
      // settled for a moment.
      if (which == 0) links.preview.NextPreviewTrack(*session, 0);
      else links.preview.PreviousPreviewTrack(*session, 0);
      SetTimer(timer, kNextPreviousDelayMs, nullptr);
      links.pending[which] = true;
      return TRUE;
    }
    case kCmdMenuDelete: PostMessage(WM_COMMAND, kCmdDeleteRows, 0); return TRUE;
    case kCmdRenameRow: PostMessage(kWmRenameRow, 0, 0); return TRUE;
    case kCmdAddIndex: AddIndexRow(); return TRUE;
    case kCmdEditLength: EditSelectedLength(); return TRUE;
    case kCmdCopySources: CopySourceSelection(); return TRUE;
    case kCmdExpandSource:
      if (m_sourceTree.GetSafeHwnd()) ExpandSourceRow(m_sourceTree.GetSelectedItem());
      return TRUE;
    case kCmdEditDone:
    case kCmdTypeChanged:
      // The rows follow the TOCs: names, kinds and images come back with
      // the tree.
      m_targets.RefreshTargetRows();
      FillTargetTree();
      return TRUE;
    case kCmdNameUsed:
    case kCmdNameEmpty:
    case kCmdNameInvalid: {
      // A name refused: the reason, with the page disabled meanwhile, then
      // the name of the same row is edited again.
      RefuseName(id == kCmdNameUsed ? 6106 : id == kCmdNameEmpty ? 6543 : 6605);
      return TRUE;
    }
    case kCmdLengthChanged: {
      // A track whose length was edited in the tree is loaded into the
      // preview again.
      HTREEITEM row = reinterpret_cast<HTREEITEM>(lp);
      const DWORD_PTR data = row ? m_targetTree.GetItemData(row) : 0;
      if (data == 0 || data > m_refs.size() || !m_run || m_run->Busy()) return TRUE;
      const LayoutItemRef ref = m_refs[data - 1];
      if (ref.kind != kRowTrack || ref.Target() >= m_targets.TargetCount()) return TRUE;
      const CCdxTOC& toc = m_targets.Toc(ref.Target());
      const bool top = m_targetTree.GetParentItem(row) == nullptr;
      const DWORD s = top ? 0 : ref.Session(), t = top ? 0 : ref.Track();
      if (s >= toc.SessionTot() || t >= toc.SessionGet(s).TrackTot()) return TRUE;
      const CCdxTrack& track = toc.SessionGet(s).TrackGet(t);
      m_run->SetState(kStateTrackLoaded);
      CCdxTOC loaded;
      loaded.m_firstSession = loaded.m_firstTrack = 1;
      CCdxSession one;
      one.m_tracks.Add(track);
      loaded.m_sessions.Add(one);
      links.loaded = loaded;
      links.highlighted = row;
      links.highlightInSource = false;
      if (CWave* wave = Wave(); wave && row == m_targetTree.GetSelectedItem())
        wave->SetTrack(TRUE, track.m_start, track.m_size, track.m_length, track.m_preGap);
      return TRUE;
    }
    default: break;
  }
  return FALSE;
}

BOOL CDoc6SD::OnPageNotify(const NMHDR* hdr, LRESULT* result) {
  if (!hdr || hdr->idFrom != 7104 || hdr->code != static_cast<UINT>(NM_DBLCLK) || !m_sourceTree.GetSafeHwnd())
    return FALSE;
  // A double click on a drive row without rows below it reads its disc
  // and opens the row.
  HTREEITEM row = m_sourceTree.GetSelectedItem();
  if (!row || m_sourceTree.GetChildItem(row)) return FALSE;
  const SourceRowCode code{static_cast<DWORD>(m_sourceTree.GetItemData(row))};
  if (code.Kind() != 2) return FALSE;
  const DWORD device = code.Device();
  if (ScanSource(device)) ShowSources();
  std::function<HTREEITEM(HTREEITEM)> find = [&](HTREEITEM parent) -> HTREEITEM {
    for (HTREEITEM i = parent ? m_sourceTree.GetChildItem(parent) : m_sourceTree.GetRootItem(); i;
         i = m_sourceTree.GetNextSiblingItem(i)) {
      const SourceRowCode c{static_cast<DWORD>(m_sourceTree.GetItemData(i))};
      if (c.Kind() == 2 && c.Device() == device) return i;
      if (c.Kind() < 2)
        if (HTREEITEM in = find(i)) return in;
    }
    return nullptr;
  };
  if (HTREEITEM drive = find(nullptr); drive && m_sourceTree.GetChildItem(drive)) {
    m_sourceTree.Expand(drive, TVE_EXPAND);
    m_sourceTree.SelectItem(drive);
  }
  if (result) *result = 0;
  return TRUE;
}

void CDoc6SD::OnTimer(UINT_PTR id) {
  if (id != kTimerNext && id != kTimerPrevious) {
    CPropertyPage::OnTimer(id);
    return;
  }
  PageLinks& links = Links();
  KillTimer(id);
  const int which = id == kTimerNext ? 0 : 1;
  links.pending[which] = false;
  CAudioSession* session = m_run ? m_run->Session() : nullptr;
  if (!session || !session->previewPage) return;
  if (which == 0) links.preview.NextPreviewTrack(*session, 1);
  else links.preview.PreviousPreviewTrack(*session, 1);
}

void CDoc6SD::RebuildTargetTree() {
  if (m_doc) {
    // A row record addresses at most 127 targets and 63 sessions, and a
    // session holds at most 99 tracks of 99 indexes: a list from a file
    // that holds more (no disc does) is cut to what the rows can name, so
    // that no row stands for another target's track, and the user is told.
    std::vector<CCdxTOC>& list = m_doc->m_tocList;
    bool cut = false;
    if (list.size() > kRowMaxTargets) {
      list.resize(kRowMaxTargets);
      cut = true;
    }
    for (CCdxTOC& toc : list) {
      while (toc.SessionTot() > kRowMaxSessions) {
        toc.m_sessions.RemoveAt(static_cast<INT_PTR>(toc.SessionTot()) - 1);
        cut = true;
      }
      for (DWORD s = 0; s < toc.SessionTot(); ++s) {
        CCdxSession& session = toc.SessionGet(s);
        while (session.TrackTot() > kMaxTracks) {
          session.m_tracks.RemoveAt(static_cast<INT_PTR>(session.TrackTot()) - 1);
          cut = true;
        }
        for (DWORD t = 0; t < session.TrackTot(); ++t) {
          CCdxTrack& track = session.TrackGet(t);
          if (track.IndexTot() <= kRowMaxIndexes) continue;
          // The last index kept takes the length of those left out.
          DWORD rest = 0;
          for (DWORD i = kRowMaxIndexes; i < track.IndexTot(); ++i) rest += track.m_indexes[static_cast<INT_PTR>(i)];
          track.m_indexes.SetSize(kRowMaxIndexes);
          track.m_indexes[kRowMaxIndexes - 1] += rest;
          cut = true;
        }
      }
    }
    if (cut && m_doc->m_log) m_doc->m_log->Event(qelui::RcString(6076).c_str(), 2, 3, kTextProjectCut, kTextProjectCut);
    // Every track names the disc it comes from: the source disc records
    // that give column 1 its text are made again from the tracks.
    for (const CCdxTOC& toc : list)
      for (DWORD s = 0; s < toc.SessionTot(); ++s)
        for (DWORD t = 0; t < toc.SessionGet(s).TrackTot(); ++t) {
          const DWORD identity = static_cast<DWORD>(toc.SessionGet(s).TrackGet(t).m_medium.GetState());
          bool known = false;
          for (const CCAudioDisc& d : m_sourceDiscs) known = known || d.identity == identity;
          if (!known) RegisterSourceDisc(m_sourceDiscs, CCdxTOC(), identity);
        }
  }
  m_targets.RefreshTargetRows();
  if (m_targetTree.GetSafeHwnd()) FillTargetTree();
}

}  // namespace compilation
