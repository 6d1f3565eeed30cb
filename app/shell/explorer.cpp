/*
 * Runs the device explorer dialog: it fills a tree with devices, reads the medium of a chosen
 * device and hangs its disc, sessions, tracks and indexes below the device row. AddRow stores a
 * full ExpRow for each tree item in m_rows, and the other code gets at a row through RowOf. A
 * click goes from OnNotify to OnClickTree and on to CExpSheet::ShowItem, which enables and fills
 * the pages that fit the row. Read media live in m_discs, and rows refer to them by slot number,
 * so a slot must be freed before its rows' records are erased.
 */
#include "shell/explorer.h"

#include <algorithm>

#include "ui/placement.h"
#include "core/medium.h"
#include "devices/interfaces.h"
#include "shell/mivo_app.h"
#include "shell/options.h"
#include "ui/appext.h"
#include "ui/filedlg.h"
#include "ui/rcscript.h"

namespace {

// A COLORREF keeps blue in its high byte, so 0x7F0000 is a dark blue and not a dark red.
constexpr COLORREF kTrackColour = 0x7F0000;
constexpr COLORREF kIndex0Colour = 0xFF00FF;
constexpr COLORREF kIndexColour = 0x007F00;
constexpr UINT kTextNoMediumToRead = 6676;

CString Msg(UINT id) { return CString(qelui::RcString(id).c_str()); }

// Picks the disc's icon from the type of its first session. The test for an empty layout comes
// first because SessionGet(0) needs a session to exist.
int DiscImage(const CCdxTOC& toc) {
  if (toc.TrackTot() == 0 || toc.SessionTot() == 0) return 9;
  switch (toc.SessionGet(0).m_type) {
    case 0: return 6;
    case 1: return 7;
    case 2:
    case 3: return 8;
    default: return 9;
  }
}

// Uses the same grouping of types as DiscImage, four images further on: type 0 gives 10 here and 6
// there.
int SessionImage(DWORD type) {
  switch (type) {
    case 0: return 10;
    case 1: return 11;
    case 2:
    case 3: return 12;
    default: return 13;
  }
}

int TrackImage(DWORD mode) { return mode == 0 ? 14 : (mode == 1 ? 15 : 16); }

}  // namespace

// ---------------------------------------------------------------------------
// Rows, log and discs

DWORD ExpRow::Word() const {
  // Each value is masked to its width so that a large one can't spill into its neighbour. A device
  // row in a group with kind 2 and field 3 packs to 1 + (2 << 1) + (3 << 25) = 0x06000005.
  return (inGroup ? 1u : 0u) | ((kind & 0xFu) << 1) | ((slot & 0x7Fu) << 5) | ((session & 0x3Fu) << 12) |
         ((track & 0x7Fu) << 18) | ((field & 0x7Fu) << 25);
}

// Undoes Word, but can't restore bits that were masked off: session 70 comes back as 6.
ExpRow ExpRow::FromWord(DWORD word) {
  ExpRow r;
  r.inGroup = (word & 1u) ? TRUE : FALSE;
  r.kind = (word >> 1) & 0xFu;
  r.slot = (word >> 5) & 0x7Fu;
  r.session = (word >> 12) & 0x3Fu;
  r.track = (word >> 18) & 0x7Fu;
  r.field = (word >> 25) & 0x7Fu;
  return r;
}

void CExpLog::Signal(ECdxSignal kind, DWORD value) {
  // The pointer is null until the explorer's constructor sets it, and signals before that are
  // dropped.
  if (!m_pExplorer) return;
  switch (kind) {
    case CdxSignalScan: m_pExplorer->ShowProgress(value); break;
    // A job that starts, ends, aborts or resumes sets the bar back to 0, which also clears the
    // percent text.
    case CdxSignalStartJob:
    case CdxSignalJobDone:
    case CdxSignalAbort:
    case CdxSignalJobResumed: m_pExplorer->ShowProgress(0); break;
    default: break;
  }
}

int CExpDiscArray::AddDisc(CExpDisc& disc) {
  // The test runs before the decrement, so i goes from the last slot down to 0 and an empty array
  // skips the loop. With devices 2, -1, -1, 5 the disc goes into slot 2.
  for (INT_PTR i = GetSize(); i-- > 0;) {
    CExpDisc& slot = ElementAt(i);
    if (slot.m_device != -1) continue;
    slot.m_toc = disc.m_toc;
    slot.m_device = disc.m_device;
    return static_cast<int>(i);
  }
  return static_cast<int>(Add(disc));
}

// Tree rows hold slot numbers, so a free slot in the middle has to stay or later discs would move.
// With devices 2, -1, 5, freeing slot 2 drops slots 2 and 1 and leaves one entry. A slot number
// out of range is ignored.
void CExpDiscArray::FreeDisc(int slot) {
  if (slot < 0 || slot >= GetSize()) return;
  ElementAt(slot).m_toc.Clear();
  ElementAt(slot).m_device = -1;
  while (GetSize() > 0 && ElementAt(GetSize() - 1).m_device == -1) RemoveAt(GetSize() - 1);
}

// ---------------------------------------------------------------------------
// The sheet

CExpSheet::CExpSheet() {
  // The order matters: a page's index equals the ExpItemKind value of the rows it describes, and
  // ShowItem uses the kind as a page number.
  AddPage(&m_page0);
  AddPage(&m_page1);
  AddPage(&m_page2);
  AddPage(&m_page3);
  AddPage(&m_page4);
  AddPage(&m_page5);
  AddPage(&m_page6);
}

void CExpSheet::ShowItem(const ExpRow& row) {
  m_shown = row;
  const DWORD kind = row.kind;
  // Tells a changer group from a group of identical units, whose field is 127 and which has no
  // changer to show.
  const bool changerGroup = kind == ExpKindGroup && row.field <= 64;
  for (DWORD p = 0; p < 7; ++p) {
    // A row gets its own page and those of the levels above it. A track row (kind 5) enables pages
    // 0 to 5, less page 1 when its device stands outside a group.
    bool enabled = p <= kind;
    // A group of identical units ends with no page enabled, so nothing below is filled and the
    // active page stays as it was.
    if (kind == ExpKindGroup) enabled = enabled && changerGroup;
    if (p == 1 && kind >= ExpKindDevice && !row.inGroup) enabled = false;
    EnablePage(static_cast<int>(p), enabled);
  }
  CCdxDeviceMgr* mgr = m_pExplorer ? m_pExplorer->GetDeviceMgr() : nullptr;
  CCdxLog* log = m_pExplorer ? m_pExplorer->GetLog() : nullptr;
  const CExpDisc* disc = nullptr;
  if (kind >= ExpKindDisc && m_pDiscs && row.slot < static_cast<DWORD>(m_pDiscs->GetSize()))
    disc = &m_pDiscs->ElementAt(row.slot);
  // A device row carries the device index itself. Rows below it find the index through their disc,
  // and -1 means there is no device to ask.
  const LONG device = kind == ExpKindDevice ? static_cast<LONG>(row.field) : (disc ? disc->m_device : -1);
  if (IsPageEnabled(0)) m_page0.ShowSystem();
  if (IsPageEnabled(1) && mgr) {
    DWORD changer = 0xFFFFFFFFu;
    CCdxDeviceInfo info;
    if (kind == ExpKindGroup) changer = row.field;
    else if (device >= 0 && mgr->DeviceGet(static_cast<DWORD>(device), info, FALSE, log)) changer = info.m_Changer;
    CCdxDeviceInfo c;
    // TRUE looks the index up among the changers, while the FALSE calls use the main device list.
    if (changer != 0xFFFFFFFFu && mgr->DeviceGet(changer, c, TRUE, log)) m_page1.ShowChanger(c);
  }
  if (IsPageEnabled(2) && mgr && device >= 0) {
    CCdxDeviceInfo info;
    if (mgr->DeviceGet(static_cast<DWORD>(device), info, FALSE, log)) m_page2.m_sheet.ShowDevice(info);
  }
  if (disc) {
    const CCdxTOC& toc = disc->m_toc;
    if (IsPageEnabled(3)) m_page3.ShowDisc(toc);
    if (IsPageEnabled(4)) m_page4.ShowSession(toc, row.session);
    if (IsPageEnabled(5)) m_page5.ShowTrack(toc, row.session, row.track);
    if (IsPageEnabled(6)) m_page6.ShowIndex(toc, row.session, row.track, row.field);
  }
  // Comes after the fills, so that the page shown already has the new row's data.
  if (m_hWnd && IsPageEnabled(static_cast<int>(kind))) SetActivePage(static_cast<int>(kind));
}

// ---------------------------------------------------------------------------
// The explorer

CCdxExplorer::CCdxExplorer(CWnd* parent, CCdxDeviceMgr* manager)
    : CDialog(kTemplate, parent), m_log(AfxGetResourceHandle()), m_pDeviceMgr(manager) {
  m_log.m_pExplorer = this;
  m_sheet.m_pDiscs = &m_discs;
  m_sheet.m_pExplorer = this;
  // The cast is unchecked, so a page added to this sheet must derive from CExpPageBase.
  for (int i = 0; i < m_sheet.GetPageCount(); ++i) static_cast<CExpPageBase*>(m_sheet.GetPage(i))->m_pExplorer = this;
  // Page 2 holds a sheet of its own, and its inner pages need the pointer too, which the loop
  // above doesn't give them.
  m_sheet.m_page2.SetExplorer(this);
}

CCdxExplorer::~CCdxExplorer() {
  // Stores the scan setting that OnInitDialog loaded with FALSE; TRUE is the storing direction.
  if (COptions* o = Options()) o->ExchangeExplorerScanEx(TRUE, &m_scanEx);
  if (m_sheet.m_hWnd) m_sheet.DestroyWindow();
  m_bitmap.DeleteObject();
}

// Settings given by SetOptions win over the application's. The result can be null, so callers test
// it.
COptions* CCdxExplorer::Options() const {
  if (m_pOptions) return m_pOptions;
  CMivoApp* app = MivoApp();
  return app ? app->GetOptions() : nullptr;
}

BOOL CCdxExplorer::OnInitDialog() {
  CDialog::OnInitDialog();
  if (COptions* o = Options()) o->ExchangeExplorerScanEx(FALSE, &m_scanEx);
  m_progress.SubclassDlgItem(kProgress, this);
  m_tree.SubclassDlgItem(kTree, this);
  SetDlgItemText(kPercent, "");
  m_progress.SetRange(0, 100);
  m_progress.SetPos(0);

  // The sheet at the placeholder's top-left corner; every page built once.
  if (m_sheet.Create(this, WS_CHILD | WS_VISIBLE | WS_TABSTOP, WS_EX_CONTROLPARENT)) {
    RECT sheet{};
    m_sheet.GetWindowRect(&sheet);
    RECT at{0, 0, 0, 0};
    if (CWnd* p = GetDlgItem(kPlace)) {
      p->GetWindowRect(&at);
      // GetWindowRect gives screen coordinates, while MoveWindow on a child wants the parent's
      // client coordinates.
      ScreenToClient(&at);
    }
    m_sheet.MoveWindow(at.left, at.top, sheet.right - sheet.left, sheet.bottom - sheet.top);
    // A property page gets its window when it is first made active, so stepping through them all
    // gives later fills controls to write to.
    for (int i = 0; i < m_sheet.GetPageCount(); ++i) m_sheet.SetActivePage(i);
  }

  // The tree: buttons and lines, tips, three columns.
  m_tree.SetExtendedStyle(m_tree.GetExtendedStyle() | 0x20000000);
  RECT rc{};
  m_tree.GetClientRect(&rc);
  const int scroll = GetSystemMetrics(SM_CXVSCROLL);
  const int width = rc.right - rc.left;
  // The first column gives up the width of a scroll bar so that the columns still fit once one
  // appears. A width of 600 and a bar of 17 give 383, 100 and 100, which leaves 17 free.
  m_tree.InsertColumn(0, Msg(414), LVCFMT_LEFT, width * 2 / 3 - scroll);
  m_tree.InsertColumn(1, Msg(412), LVCFMT_RIGHT, width / 6);
  m_tree.InsertColumn(2, Msg(413), LVCFMT_RIGHT, width / 6);
  // The list has 19 images, numbered 0 to 18, and the image numbers used in this code index into
  // it. Magenta in the bitmap becomes transparent.
  if (m_bitmap.LoadBitmap(kTreeBitmap) && m_images.Create(16, 15, ILC_MASK | ILC_COLOR32, 19, 0)) {
    m_images.Add(&m_bitmap, static_cast<COLORREF>(0xFF00FF));
    m_tree.SetImageList(&m_images, LVSIL_SMALL);
  }
  FillDeviceTree();
  if (HTREEITEM root = m_tree.GetFirstVisibleItem()) {
    m_tree.SelectItem(root);
    // OnNotify reacts to clicks, not to a selection set by code, so the root's pages are filled by
    // a direct call.
    OnClickTree();
    m_tree.Expand(root, TVE_EXPAND);
  }
  return TRUE;
}

// Adds the item and its record together, so new rows should come through here. Returns null when
// the insert fails, and callers then leave out that row's children.
HTREEITEM CCdxExplorer::AddRow(LPCTSTR text, int image, HTREEITEM parent, const ExpRow& row) {
  HTREEITEM item = m_tree.InsertItem(text, image, image, parent);
  if (!item) return nullptr;
  m_tree.SetItemData(item, row.Word());
  m_rows[item] = row;
  return item;
}

ExpRow CCdxExplorer::RowOf(HTREEITEM item) const {
  auto it = m_rows.find(item);
  return it == m_rows.end() ? ExpRow{} : it->second;
}

// Erases the records of a row and of all rows below it, but not the tree items. It walks the
// children still in the tree, so it has to run before DeleteItem.
void CCdxExplorer::DeleteRows(HTREEITEM item) {
  for (HTREEITEM c = m_tree.GetChildItem(item); c; c = m_tree.GetNextSiblingItem(c)) DeleteRows(c);
  m_rows.erase(item);
}

// Builds the device rows in one pass over the main list. A device with m_Cluster above 0 or with a
// changer opens a group, and the next device with m_Cluster 0 is its last member. Without
// changers, m_Cluster values 2, 1, 0, 0 put the first three devices in a group and the fourth
// under the root.
void CCdxExplorer::FillDeviceTree() {
  HTREEITEM root = AddRow(Msg(402), 0, TVI_ROOT, ExpRow{});
  if (!m_pDeviceMgr || !root) return;
  const DWORD n = m_pDeviceMgr->DeviceTot(FALSE, &m_log);
  HTREEITEM group = nullptr;
  for (DWORD i = 0; i < n; ++i) {
    CCdxDeviceInfo info;
    if (!m_pDeviceMgr->DeviceGet(i, info, FALSE, &m_log)) return;
    if (!group && (info.m_Cluster > 0 || info.HasChanger())) {
      ExpRow g;
      g.kind = ExpKindGroup;
      g.inGroup = TRUE;
      CString text;
      int image;
      if (!info.HasChanger()) {
        CString name;
        info.Name(name, FALSE, FALSE);
        text.Format(Msg(403), static_cast<LPCTSTR>(name));
        image = 1;
        g.field = kExpIdenticalGroup;
      } else {
        CCdxDeviceInfo changer;
        if (!m_pDeviceMgr->DeviceGet(info.m_Changer, changer, TRUE, &m_log)) return;
        changer.Name(text, TRUE, TRUE);
        image = 2;
        // ShowItem takes a field up to 64 as a changer index, so this value must stay apart from
        // kExpIdenticalGroup.
        g.field = info.m_Changer;
      }
      group = AddRow(text, image, root, g);
    }
    ExpRow d;
    d.kind = ExpKindDevice;
    d.inGroup = group ? TRUE : FALSE;
    d.field = i;
    CString name;
    info.Name(name, TRUE, TRUE);
    int image = info.m_Affinity == kCdxAffinityVirtual ? 5 : ((info.Writer(0) || info.Rewritable(0)) ? 4 : 3);
    AddRow(name, image, group ? group : root, d);
    // Closed after the row is added, because the device with m_Cluster 0 still belongs to the
    // group.
    if (info.m_Cluster == 0) group = nullptr;
  }
}

void CCdxExplorer::OnClickTree() {
  HTREEITEM item = m_tree.GetSelectedItem();
  if (!item) return;
  const ExpRow row = RowOf(item);
  CWnd* read = GetDlgItem(kRead);
  CWnd* check = GetDlgItem(kScanEx);
  if (row.kind == ExpKindDevice) {
    // The box is set when Read goes from disabled to enabled. Moving from one device row to
    // another leaves both controls as they are.
    if (read && !read->IsWindowEnabled()) {
      CheckDlgButton(kScanEx, m_scanEx ? BST_CHECKED : BST_UNCHECKED);
      if (check) check->EnableWindow(TRUE);
      read->EnableWindow(TRUE);
    }
  } else {
    // Unchecking by code sends no BN_CLICKED, so m_scanEx keeps the user's choice for the next
    // device row.
    CheckDlgButton(kScanEx, BST_UNCHECKED);
    if (check) check->EnableWindow(FALSE);
    if (read) read->EnableWindow(FALSE);
  }
  m_sheet.ShowItem(row);
}

void CCdxExplorer::OnDblClickTree() {
  HTREEITEM item = m_tree.GetSelectedItem();
  if (!item) return;
  // A row with child rows (a disc, a session, a track with its index rows)
  // opens or closes, as a tree's double click does; the tree-list leaves
  // that to its owner.
  if (m_tree.ItemHasChildren(item)) {
    m_tree.Expand(item, TVE_TOGGLE);
    return;
  }
  CWnd* read = GetDlgItem(kRead);
  if (read && read->IsWindowEnabled()) OnReadMedium();
}

void CCdxExplorer::OnReadMedium() {
  HTREEITEM item = m_tree.GetSelectedItem();
  if (!item || RowOf(item).kind != ExpKindDevice) return;
  if (HTREEITEM child = m_tree.GetChildItem(item)) {
    // The slot must be read before DeleteRows erases the record. After that RowOf would return the
    // root's record with slot 0, and a wrong disc would be freed.
    m_discs.FreeDisc(static_cast<int>(RowOf(child).slot));
    DeleteRows(child);
    m_tree.DeleteItem(child);
  }
  CWnd* read = GetDlgItem(kRead);
  CWnd* ok = GetDlgItem(IDOK);
  if (read) read->EnableWindow(FALSE);
  if (ok) ok->EnableWindow(FALSE);
  CWnd* check = GetDlgItem(kScanEx);
  // The scan is quick unless the box is both enabled and checked.
  const BOOL quick = !(check && check->IsWindowEnabled() && IsDlgButtonChecked(kScanEx) == BST_CHECKED);
  ReadMedium(item, quick);
  if (m_tree.ItemHasChildren(item)) m_tree.Expand(item, TVE_EXPAND);
  if (read) read->EnableWindow(TRUE);
  if (ok) ok->EnableWindow(TRUE);
}

void CCdxExplorer::ReadMedium(HTREEITEM row, BOOL quick) {
  if (!m_pDeviceMgr) return;
  const DWORD device = RowOf(row).field;
  CCdxDeviceInfo info;
  if (!m_pDeviceMgr->DeviceGet(device, info, FALSE, &m_log) || !info.Reader(0)) return;
  CCdxMedium medium;
  if (info.m_Affinity == kCdxAffinityVirtual) {
    std::string ext = qelui::RcString(586), filter = qelui::RcString(584);
    CFileDialog dlg(TRUE, ext.c_str(), nullptr, OFN_FILEMUSTEXIST | OFN_HIDEREADONLY | OFN_SHOWHELP, filter.c_str(),
                    this);
    dlg.m_ofn.lpstrTitle = qelui::RcString(587);
    if (COptions* o = Options()) {
      CString work;
      o->GetWorkFolder(work);
      if (!work.IsEmpty()) dlg.m_ofn.lpstrInitialDir = static_cast<LPCTSTR>(work);
    }
    if (dlg.DoModal() != IDOK) return;
    medium.SetName(dlg.GetPathName(), TRUE);
  } else {
    medium.SetIndex(0, TRUE);
  }
  CCdxCDChangerRange range;
  range.MainSet(1, 0);
  range.RejectSet(0, 0xFFFFFFFFu);
  CCdxCDReader* reader = m_pDeviceMgr->CDReaderOpen(device, info.m_BlocksMax, range, &m_log, nullptr);
  if (!reader) return;
  {
    CWaitCursor wait;
    CExpDisc disc;
    disc.m_device = static_cast<LONG>(device);
    // A drive reports a changed medium once before it answers ready: a
    // second look keeps a disc inserted since the last read from being
    // taken for no disc.
    const BOOL ready = reader->WaitReady(0, &medium, FALSE, nullptr) || reader->WaitReady(0, &medium, FALSE, nullptr);
    // A drive without a medium says so rather than showing nothing.
    if (!ready && info.m_Affinity != kCdxAffinityVirtual)
      AfxMessageBox(qelui::RcString(kTextNoMediumToRead).c_str(), MB_OK | MB_ICONINFORMATION);
    if (ready && reader->MediumMount(medium, 0)) {
      if (medium.GetState() >= 0) {
        // A quick read passes 0x100 alone. A full read adds up what the drive's read flags allow:
        // m_FlagsRead 0x04000080 gives 0x1 + 0x6 + 0x8 = 0xF. Bit 0x100 of m_FlagsRead counts the
        // other way round, and its absence adds 0x6.
        DWORD flags = 0x100;
        if (!quick) {
          flags = 0;
          if (info.m_FlagsRead & 0x0C000000u) flags += 0x1;
          if (!(info.m_FlagsRead & 0x100u)) flags += 0x6;
          if (info.m_FlagsRead & 0x80u) flags += 0x8;
        }
        if (reader->TOCRead(disc.m_toc, flags)) {
          // The layout describes the medium that was mounted for it.
          if (disc.m_toc.m_medium.GetMediumType() == 0 && medium.GetMediumType() != 0) disc.m_toc.UpdateMedium(medium);
          InsertMediumTree(row, disc);
        }
      }
      // Pairs with MediumMount whether or not the layout could be read, and comes before the
      // reader is closed.
      reader->MediumRelease(0);
    }
    m_pDeviceMgr->CDReaderClose(reader, &m_log);
  }
}

void CCdxExplorer::InsertMediumTree(HTREEITEM deviceRow, CExpDisc& disc) {
  const int slot = m_discs.AddDisc(disc);
  // Refers to the stored copy, not to the caller's disc. Adding another disc could move the
  // array's elements, so none may be added while this reference is in use.
  const CCdxTOC& toc = m_discs.ElementAt(slot).m_toc;
  ExpRow d;
  d.kind = ExpKindDisc;
  d.inGroup = RowOf(deviceRow).inGroup;
  d.slot = static_cast<DWORD>(slot);
  CString name, kind, address, length;
  // 0xFFFFFFFF means that no session, track or index is chosen, so this call describes the whole
  // disc. The calls below fill in one more number per level.
  toc.Description(name, kind, address, length, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, FALSE);
  HTREEITEM discRow = AddRow(kind, DiscImage(toc), deviceRow, d);
  if (!discRow) return;
  m_tree.SetItemText(discRow, address, 1);
  m_tree.SetItemText(discRow, length, 2);
  const BOOL dvd = toc.m_medium.IsDVD();
  for (DWORD s = 0; s < toc.SessionTot(); ++s) {
    const CCdxSession& session = toc.SessionGet(s);
    toc.Description(name, kind, address, length, s, 0xFFFFFFFFu, 0xFFFFFFFFu, FALSE);
    // Each level copies the record above it, so a row at any depth carries the slot, the group
    // mark and its parents' numbers.
    ExpRow sr = d;
    sr.kind = ExpKindSession;
    sr.session = s;
    HTREEITEM sRow = AddRow(name + " " + kind, SessionImage(session.m_type), discRow, sr);
    if (!sRow) continue;
    m_tree.SetItemText(sRow, address, 1);
    m_tree.SetItemText(sRow, length, 2);
    for (DWORD t = 0; t < session.TrackTot(); ++t) {
      const CCdxTrack& track = session.TrackGet(t);
      toc.Description(name, kind, address, length, s, t, 0xFFFFFFFFu, FALSE);
      ExpRow tr = sr;
      tr.kind = ExpKindTrack;
      tr.track = t;
      HTREEITEM tRow = AddRow(name + " " + kind, TrackImage(track.m_mode), sRow, tr);
      if (!tRow) continue;
      m_tree.SetItemText(tRow, address, 1);
      m_tree.SetItemText(tRow, length, 2);
      for (int c = 0; c < 3; ++c) m_tree.SetItemColor(tRow, kTrackColour, c);
      if (dvd) continue;
      for (DWORD i = 0; i < track.IndexTot(); ++i) {
        // Indexes without length get no row, but the numbering keeps the gap: lengths 0, 5000 and
        // 300 give rows for indexes 1 and 2.
        if (track.m_indexes[static_cast<INT_PTR>(i)] == 0) continue;
        toc.Description(name, kind, address, length, s, t, i, FALSE);
        ExpRow ir = tr;
        ir.kind = ExpKindIndex;
        ir.field = i;
        HTREEITEM iRow = AddRow(name + " " + kind, i == 0 ? 17 : 18, tRow, ir);
        if (!iRow) continue;
        m_tree.SetItemText(iRow, address, 1);
        m_tree.SetItemText(iRow, length, 2);
        for (int c = 0; c < 3; ++c) m_tree.SetItemColor(iRow, i == 0 ? kIndex0Colour : kIndexColour, c);
      }
    }
    m_tree.Expand(sRow, TVE_EXPAND);
  }
  m_tree.Expand(discRow, TVE_EXPAND);
}

// Climbs from the selection to the nearest row of the wanted kind, so an alias set while a track
// is selected still reaches its device or changer row. Only the text changes; the row's record
// stays, and without a match nothing happens.
void CCdxExplorer::RenameTreeItem(LPCTSTR text, BOOL deviceRow) {
  const DWORD wanted = deviceRow ? ExpKindDevice : ExpKindGroup;
  for (HTREEITEM item = m_tree.GetSelectedItem(); item; item = m_tree.GetParentItem(item)) {
    if (RowOf(item).kind != wanted) continue;
    m_tree.SetItemText(item, text ? text : "", 0);
    m_tree.UpdateWindow();
    return;
  }
}

void CCdxExplorer::ShowProgress(DWORD value) {
  value = std::min<DWORD>(value, 100);
  CString text;
  if (value != 0) text.Format(Msg(404), static_cast<unsigned long>(value));
  SetDlgItemText(kPercent, text);
  // The bar has no window until OnInitDialog subclasses it.
  if (m_progress.m_hWnd) m_progress.SetPos(static_cast<int>(value));
}

BOOL CCdxExplorer::OnCommand(WPARAM wp, LPARAM lp) {
  if (HIWORD(wp) == BN_CLICKED) {
    switch (LOWORD(wp)) {
      case kRead: OnReadMedium(); return TRUE;
      case kScanEx: m_scanEx = IsDlgButtonChecked(kScanEx) == BST_CHECKED ? 1 : 0; return TRUE;
      default: break;
    }
  }
  return CDialog::OnCommand(wp, lp);
}

BOOL CCdxExplorer::OnNotify(WPARAM wp, LPARAM lp, LRESULT* result) {
  auto* hdr = reinterpret_cast<NMHDR*>(lp);
  if (hdr && static_cast<int>(hdr->idFrom) == kTree) {
    // The NM_ codes are negative numbers held in an unsigned field, hence the cast to UINT.
    if (hdr->code == static_cast<UINT>(NM_CLICK)) {
      OnClickTree();
      return TRUE;
    }
    if (hdr->code == static_cast<UINT>(NM_DBLCLK)) {
      OnDblClickTree();
      return TRUE;
    }
  }
  return CDialog::OnNotify(wp, lp, result);
}
