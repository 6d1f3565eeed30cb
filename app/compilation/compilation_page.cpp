#include "compilation/compilation_page.h"

#include <QWidget>
#include <algorithm>

#include "compilation/advanced_page.h"
#include "compilation/row_rules.h"
#include "core/async_log.h"
#include "shell/mivo_doc.h"
#include "ui/rcscript.h"

namespace compilation {

namespace {

std::string Text(UINT id) { return qelui::RcString(id); }

// A child's rectangle in its parent's client co-ordinates.
RECT Rect(CWnd* w) {
  QWidget* q = w ? w->GetWidget() : nullptr;
  if (!q) return RECT{};
  return RECT{q->x(), q->y(), q->x() + q->width(), q->y() + q->height()};
}

void Put(CWnd* w, int x, int y, int cx, int cy) {
  if (w && w->GetSafeHwnd()) w->MoveWindow(x, y, std::max(0, cx), std::max(0, cy), TRUE);
}

// The controls a run disables: both trees and the splitter between them.
const int kRunControls[] = {7104, 7105, 6762};

}  // namespace

CDoc6SD::CDoc6SD(std::vector<CCdxTOC>& tocs, ArrangeSettings settings)
    : CPropertyPage(7270), m_targets(tocs, std::move(settings)) {}

BOOL CDoc6SD::OnInitDialog() {
  CPropertyPage::OnInitDialog();
  m_sourceTree.SubclassDlgItem(7104, this);
  m_targetTree.SubclassDlgItem(7105, this);
  RECT rc{};
  m_sourceTree.GetClientRect(&rc);
  int w = rc.right - rc.left - 16;
  m_sourceTree.InsertColumn(0, Text(414).c_str(), LVCFMT_LEFT, w * 2 / 3);
  m_sourceTree.InsertColumn(1, Text(412).c_str(), LVCFMT_RIGHT, w / 6);
  m_sourceTree.InsertColumn(2, Text(413).c_str(), LVCFMT_RIGHT, w / 6);
  m_targetTree.GetClientRect(&rc);
  w = rc.right - rc.left - 16;
  // The widths the page's layout gives the target tree's columns.
  m_targetTree.InsertColumn(0, Text(414).c_str(), LVCFMT_LEFT, w / 4);
  m_targetTree.InsertColumn(1, Text(6631).c_str(), LVCFMT_LEFT, w / 4);
  m_targetTree.InsertColumn(2, Text(412).c_str(), LVCFMT_RIGHT, w / 6);
  m_targetTree.InsertColumn(3, Text(413).c_str(), LVCFMT_RIGHT, w / 6);
  m_targetTree.InsertColumn(4, Text(4439).c_str(), LVCFMT_CENTER, w / 4);
  SendDlgItemMessage(6821, PBM_SETRANGE32, 0, 100);
  // The bar between the trees: the source tree on its left, the target
  // tree and the usage bar on its right.
  if (m_split.Attach(this, GetDlgItem(6762))) {
    m_split.AddLeftPane(&m_sourceTree);
    m_split.AddRightPane(&m_targetTree);
    if (CWnd* usage = GetDlgItem(6821)) m_split.AddRightPane(usage);
    m_split.SetMinSizes(60, 120);
  }
  if (m_run) m_run->SetState(kStateInitial);
  FillTargetTree();
  Layout();
  return TRUE;
}

void CDoc6SD::Bind(CMivoDoc* doc, CWnd* view, CDoc6Ad* advanced) {
  m_doc = doc;
  m_view = view;
  m_advanced = advanced;
  if (!doc) return;
  m_readOptions = doc->m_cdSpeed & 0xFFFF0000u;
  m_run = std::make_unique<PageRun>(
      *doc,
      [this](UINT cmd) {
        if (HWND h = GetSafeHwnd()) ::PostMessage(h, WM_COMMAND, cmd, 0);
      },
      [this](UINT cmd) {
        if (HWND h = GetSafeHwnd()) ::SendMessage(h, WM_COMMAND, cmd, 0);
      },
      [this] {
        if (m_view && m_view->GetSafeHwnd())
          ::PostMessage(m_view->GetSafeHwnd(), WM_CDXLOG_SIGNAL, CdxSignalJobDone, 0);
      });
}

void CDoc6SD::RefreshSources() {
  if (m_advanced) m_workFolder = static_cast<LPCTSTR>(m_advanced->m_workFolder);
}

BOOL CDoc6SD::ReadyFlag() const {
  const LONG s = State();
  if (s == kStateTrackPreview || s == kStateDiscPreview || s == kStateSourceLoaded) return FALSE;
  return m_targets.DiscTargetCount() > 0;
}

void CDoc6SD::EnableControls(BOOL enable) {
  if (GetSafeHwnd())
    for (int id : kRunControls)
      if (CWnd* w = GetDlgItem(id)) w->EnableWindow(enable);
  if (m_advanced && m_advanced->GetSafeHwnd()) m_advanced->EnableControls(enable);
}

void CDoc6SD::Layout() {
  if (!GetSafeHwnd()) return;
  RECT client{};
  GetClientRect(&client);
  const int w = client.right, h = client.bottom, m = 5;
  CWnd* note = GetDlgItem(7143);
  CWnd* bar = GetDlgItem(6762);
  CWnd* usage = GetDlgItem(6821);
  const RECT src = Rect(&m_sourceTree);
  const int noteH = note ? Rect(note).bottom - Rect(note).top : 0;
  const int usageH = usage ? std::max<LONG>(8, Rect(usage).bottom - Rect(usage).top) : 0;
  // The source tree keeps its width, at most half of the page.
  const int sw = std::min<int>(src.right - src.left, std::max(60, w / 2));
  Put(&m_sourceTree, m, m, sw, h - m - noteH - 6);
  Put(note, m, h - 3 - noteH, sw, noteH);
  Put(bar, m + sw + 1, m, 3, h - 2 * m);
  const int x0 = m + sw + 5;
  Put(&m_targetTree, x0, m, w - m - x0, h - 2 * m - usageH - 4);
  Put(usage, x0, h - m - usageH, w - m - x0, usageH);
}

LRESULT CDoc6SD::WindowProc(UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_SPLITTER_MOVED) {
    // The note under the source tree follows its left edge and width and
    // stays 3 pixels above the page's bottom.
    CWnd* note = GetDlgItem(7143);
    if (note) {
      RECT client{};
      GetClientRect(&client);
      const RECT src = Rect(&m_sourceTree), n = Rect(note);
      Put(note, src.left, client.bottom - 3 - (n.bottom - n.top), src.right - src.left, n.bottom - n.top);
    }
    return 0;
  }
  if (msg == WM_SIZE) {
    LRESULT r = CPropertyPage::WindowProc(msg, wp, lp);
    Layout();
    return r;
  }
  return CPropertyPage::WindowProc(msg, wp, lp);
}

BOOL CDoc6SD::OnCommand(WPARAM wp, LPARAM lp) {
  if (lp == 0 && m_run) {
    switch (LOWORD(wp)) {
      case kCmdWriteRequest:
        m_run->RequestWrite(m_workFolder);
        return TRUE;
      case kCmdStart:
        StartRun();
        return TRUE;
      case kCmdThreadEnded:
        EndRun();
        return TRUE;
      default: break;
    }
  }
  return CPropertyPage::OnCommand(wp, lp);
}

void CDoc6SD::StartRun() {
  PageRun& run = *m_run;
  if (run.Busy()) return;
  const LONG state = run.State();
  const bool write = state == kStateWriteRequested || state == kStateWriting;
  if (write) {
    // A write with no target row selected, or with a disc row selected,
    // writes every target; a session or track row keeps the request.
    HTREEITEM sel = m_targetTree.GetSafeHwnd() ? m_targetTree.GetSelectedItem() : nullptr;
    DWORD_PTR data = sel ? m_targetTree.GetItemData(sel) : 0;
    if (data == 0 || data > m_refs.size() || m_refs[data - 1].kind == kRowTarget) run.SetState(kStateWriting);
    DWORD options = 0, speed = 0;
    if (m_advanced) m_advanced->GetReadOptions(options, speed);
    m_readOptions = (speed & 0xFFFF0000u) | (options & 0xFFFFu);
    if (m_doc) {
      const DWORD jitter = options & 0x300;
      m_doc->m_readMode = jitter == 0x200 || jitter == 0x300 ? jitter : 0x100;
    }
    if (m_sourceTree.GetSafeHwnd()) m_sourceTree.SelectItem(nullptr);
    if (m_targetTree.GetSafeHwnd()) m_targetTree.SelectItem(nullptr);
    m_targets.RefreshTargetRows();
    if (GetSafeHwnd()) FillTargetTree();
  }
  EnableControls(FALSE);
  if (!run.Start(m_readOptions, m_workFolder)) EnableControls(TRUE);
}

void CDoc6SD::EndRun() {
  if (!m_run->Busy()) return;
  m_run->ThreadEnded();
  EnableControls(TRUE);
}

HTREEITEM CDoc6SD::AddRow(const TargetRow& row, HTREEITEM parent) {
  HTREEITEM item = m_targetTree.InsertItem(row.text.c_str(), parent, TVI_LAST);
  m_refs.push_back(row.ref);
  m_targetTree.SetItemData(item, m_refs.size());
  const CCdxTOC& toc = m_targets.Toc(row.ref.Target());
  CString name, kind, address, length;
  if (row.ref.kind == kRowTarget || (row.ref.kind == kRowTrack && parent == TVI_ROOT)) {
    toc.Description(name, kind, address, length, static_cast<DWORD>(-1), 0, 0, FALSE);
    m_targetTree.SetItemState(item, INDEXTOSTATEIMAGEMASK(row.ref.mark == 1 ? 2 : 1), TVIS_STATEIMAGEMASK);
  } else if (row.ref.kind == kRowSession) {
    if (row.ref.subKind != kSubPlaceholder && row.ref.Track() != 0)
      toc.Description(name, kind, address, length, row.ref.Session(), static_cast<DWORD>(-1), 0, FALSE);
  } else if (row.ref.kind == kRowTrack) {
    toc.Description(name, kind, address, length, row.ref.Session(), row.ref.Track(), static_cast<DWORD>(-1), FALSE);
    // Column 1 names the source disc the track comes from.
    for (const CCAudioDisc& d : m_sourceDiscs) {
      if (d.identity != row.ref.identity) continue;
      std::string source = d.name.empty() ? Text(4426) + std::to_string(d.number) : d.name;
      m_targetTree.SetItemText(item, source.c_str(), 1);
    }
  } else if (row.ref.kind == kRowIndex) {
    toc.Description(name, kind, address, length, row.ref.Session(), row.ref.Track(), row.ref.Index(), FALSE);
  }
  m_targetTree.SetItemText(item, address, 2);
  m_targetTree.SetItemText(item, length, 3);
  for (const TargetRow& child : row.children) AddRow(child, item);
  if (row.ref.kind == kRowTarget || row.ref.kind == kRowSession) m_targetTree.Expand(item, TVE_EXPAND);
  return item;
}

void CDoc6SD::FillSourceTree(const std::vector<SourceDevice>& devices) {
  m_sourceTree.DeleteAllItems();
  for (const SourceDevice& d : devices) {
    bool present = d.disc && d.disc->SessionTot();
    HTREEITEM drive = m_sourceTree.InsertItem(d.name.c_str());
    m_sourceTree.SetItemData(drive, SourceRowCode::Make(2, d.index, 0, 0, present ? 1 : 0).code);
    if (!present) continue;
    const CCdxTOC& toc = *d.disc;
    CString name, kind, address, length;
    toc.Description(name, kind, address, length, static_cast<DWORD>(-1), 0, 0, FALSE);
    std::string title = toc.m_albums.GetSize() ? std::string(static_cast<LPCTSTR>(toc.m_albums[0].m_texts[0])) : "";
    HTREEITEM disc = m_sourceTree.InsertItem(title.empty() ? static_cast<LPCTSTR>(name) : title.c_str(), drive);
    m_sourceTree.SetItemData(disc, SourceRowCode::Make(3, d.index, toc.SessionTot()).code);
    m_sourceTree.SetItemText(disc, address, 1);
    m_sourceTree.SetItemText(disc, length, 2);
    for (DWORD s = 0; s < toc.SessionTot(); ++s) {
      toc.Description(name, kind, address, length, s, static_cast<DWORD>(-1), 0, FALSE);
      HTREEITEM session = m_sourceTree.InsertItem(name, disc);
      m_sourceTree.SetItemData(session, SourceRowCode::Make(4, d.index, s).code);
      m_sourceTree.SetItemText(session, address, 1);
      m_sourceTree.SetItemText(session, length, 2);
      for (DWORD t = 0; t < toc.SessionGet(s).TrackTot(); ++t) {
        toc.Description(name, kind, address, length, s, t, static_cast<DWORD>(-1), FALSE);
        const CCdxTrack& track = toc.SessionGet(s).TrackGet(t);
        std::string text = track.m_cdText.GetSize() ? std::string(static_cast<LPCTSTR>(track.m_cdText[0].m_texts[0]))
                                                     : std::string(static_cast<LPCTSTR>(name));
        HTREEITEM row = m_sourceTree.InsertItem(text.c_str(), session);
        m_sourceTree.SetItemData(row, SourceRowCode::Make(5, d.index, s, t).code);
        m_sourceTree.SetItemText(row, address, 1);
        m_sourceTree.SetItemText(row, length, 2);
      }
      m_sourceTree.Expand(session, TVE_EXPAND);
    }
    m_sourceTree.Expand(disc, TVE_EXPAND);
    m_sourceTree.Expand(drive, TVE_EXPAND);
  }
}

void CDoc6SD::FillTargetTree() {
  m_targetTree.DeleteAllItems();
  m_refs.clear();
  m_fixed.clear();
  for (const TargetRow& row : m_targets.Rows()) AddRow(row, TVI_ROOT);
  const ArrangeSettings& s = m_targets.Settings();
  m_fixed.push_back(m_targetTree.InsertItem(Text(4438).c_str(), TVI_ROOT, TVI_LAST));
  HTREEITEM files = m_targetTree.InsertItem(Text(6024).c_str(), TVI_ROOT, TVI_LAST);
  m_fixed.push_back(files);
  for (UINT id : {6594u, 6595u, 6596u, 6597u, 6598u}) m_fixed.push_back(m_targetTree.InsertItem(Text(id).c_str(), files));
  for (DWORD k = 0; k < 3; ++k) {
    // Kind rows WAV (2), MP3 (1), WMA (0): state image 6 for the default.
    DWORD kind = 2 - k;
    m_targetTree.SetItemState(m_fixed[2 + k], INDEXTOSTATEIMAGEMASK(kind == s.defaultAudioKind ? 6 : 5),
                              TVIS_STATEIMAGEMASK);
  }
  m_targetTree.Expand(files, TVE_EXPAND);
}

DropPlace CDoc6SD::PlaceOfRow(HTREEITEM row) const {
  DropPlace p;
  if (row == nullptr) return p;
  for (size_t i = 0; i < m_fixed.size(); ++i)
    if (m_fixed[i] == row) {
      p.kind = static_cast<PlaceKind>(static_cast<int>(PlaceKind::NewDisc) + static_cast<int>(i));
      return p;
    }
  DWORD_PTR data = m_targetTree.GetItemData(row);
  if (data == 0 || data > m_refs.size()) return p;
  const LayoutItemRef& r = m_refs[data - 1];
  p.target = r.Target();
  p.session = r.Session();
  p.track = r.Track();
  switch (r.kind) {
    case kRowTarget: p.kind = PlaceKind::Target; break;
    case kRowSession: p.kind = PlaceKind::Session; break;
    case kRowTrack: p.kind = m_targetTree.GetParentItem(row) ? PlaceKind::Track : PlaceKind::Target; break;
    default: p.kind = PlaceKind::None; break;
  }
  return p;
}

}  // namespace compilation
