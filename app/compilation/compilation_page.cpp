#include "compilation/compilation_page.h"

#include "compilation/row_rules.h"
#include "ui/rcscript.h"

namespace compilation {

namespace {

std::string Text(UINT id) { return qelui::RcString(id); }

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
  FillTargetTree();
  return TRUE;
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
