/*
 * Runs the page on which tracks from source discs are arranged into targets: two trees, a usage
 * bar with a ruler, and a run that previews or writes. m_targets holds the arrangement; drops and
 * deletions change it first, then FillTargetTree rebuilds the rows, whose item data leads back to
 * it through m_refs. WindowProc steers drags, timers and teardown, while OnNotify and OnCommand
 * turn tree events and commands into calls. Bind must be given a document before a run can start,
 * because it creates m_run, whose callbacks send their commands back to this window.
 */
#include "compilation/compilation_page.h"

#include <cstdio>
#include <algorithm>

#include "compilation/advanced_page.h"
#include "compilation/page_commands.h"
#include "compilation/row_rules.h"
#include "core/async_log.h"
#include "devices/device_mgr.h"
#include "shell/mivo_doc.h"
#include "ui/appext.h"
#include "ui/gdi.h"
#include "ui/rcscript.h"

namespace compilation {

namespace {

std::string Text(UINT id) { return qelui::RcString(id); }

// A child's rectangle in its parent's client co-ordinates.
RECT Rect(CWnd* w) {
  RECT r{};
  // A missing or windowless control gives an all-zero rectangle, so callers can subtract its edges
  // and get a size of 0.
  if (!w || !w->m_hWnd) return r;
  w->GetWindowRect(&r);
  if (CWnd* parent = w->GetParent()) parent->ScreenToClient(&r);
  return r;
}

// Negative sizes become 0, which lets Layout subtract margins freely on a very small page. A null
// pointer or a control without a window is ignored.
void Put(CWnd* w, int x, int y, int cx, int cy) {
  if (w && w->GetSafeHwnd()) w->MoveWindow(x, y, std::max(0, cx), std::max(0, cy), TRUE);
}

// The strip under the usage bar that the page draws its ruler into.
class RulerStrip : public CWnd {
 public:
  explicit RulerStrip(compilation::CDoc6SD* page) : m_page(page) {}
  void OnPaint() override { m_page->PaintRuler(this); }

 private:
  compilation::CDoc6SD* m_page;
};

// The controls a run disables: both trees and the splitter between them.
const int kRunControls[] = {7104, 7105, 6762};

}  // namespace

CDoc6SD::CDoc6SD(std::vector<CCdxTOC>& tocs, ArrangeSettings settings)
    : CPropertyPage(7270), m_targets(tocs, std::move(settings)) {}

BOOL CDoc6SD::OnInitDialog() {
  CPropertyPage::OnInitDialog();
  m_sourceTree.SubclassDlgItem(7104, this);
  m_targetTree.SubclassDlgItem(7105, this);
  // Files dragged from the desktop's file manager may land on the target
  // tree (WM_DROPFILES).
  DragAcceptFiles(m_targetTree.m_hWnd, TRUE);
  RECT rc{};
  m_sourceTree.GetClientRect(&rc);
  // The three columns share this width: a client width of 316 leaves 300, split into 200, 50 and
  // 50.
  int w = rc.right - rc.left - 16;
  m_sourceTree.InsertColumn(0, Text(414).c_str(), LVCFMT_LEFT, w * 2 / 3);
  m_sourceTree.InsertColumn(1, Text(412).c_str(), LVCFMT_RIGHT, w / 6);
  m_sourceTree.InsertColumn(2, Text(413).c_str(), LVCFMT_RIGHT, w / 6);
  m_targetTree.GetClientRect(&rc);
  w = rc.right - rc.left - 16;
  // The names take two thirds of the width; the other columns scroll in.
  m_targetTree.InsertColumn(0, Text(414).c_str(), LVCFMT_LEFT, w * 2 / 3);
  m_targetTree.InsertColumn(1, Text(6631).c_str(), LVCFMT_LEFT, w / 4);
  m_targetTree.InsertColumn(2, Text(412).c_str(), LVCFMT_RIGHT, w / 6);
  m_targetTree.InsertColumn(3, Text(413).c_str(), LVCFMT_RIGHT, w / 6);
  m_targetTree.InsertColumn(4, Text(4439).c_str(), LVCFMT_CENTER, w / 4);
  // The usage bar's colour turns at the capacity of a target (minutes).
  if (m_usage.SubclassDlgItem(6821, this)) {
    m_usage.SetRange(0, 100);
    m_usage.SetGradientStart(static_cast<int>(m_targets.Settings().capacity / kBlocksPerMinute));
  }
  // Both trees draw their rows' images from the program's row icons.
  m_rowImages = std::make_unique<CImageList>();
  // Both trees share this one list, and the page keeps it as a member so that the images outlive
  // this method.
  m_rowImages->Create(16, 16, ILC_COLOR24 | ILC_MASK, 33, 43);
  CBitmap icons;
  // Magenta is the mask colour: pixels of that colour in the bitmap are drawn transparent.
  if (icons.LoadBitmap(7261)) m_rowImages->Add(&icons, RGB(255, 0, 255));
  m_sourceTree.SetImageList(m_rowImages.get(), LVSIL_SMALL);
  m_targetTree.SetImageList(m_rowImages.get(), LVSIL_SMALL);
  // The bar between the trees: the source tree on its left, the target
  // tree and the usage bar on its right.
  if (m_split.Attach(this, GetDlgItem(6762))) {
    m_split.AddLeftPane(&m_sourceTree);
    m_split.AddRightPane(&m_targetTree);
    if (CWnd* usage = GetDlgItem(6821)) m_split.AddRightPane(usage);
    m_split.SetMinSizes(60, 120);
  }
  // m_run is null when no document was bound.
  if (m_run) m_run->SetState(kStateInitial);
  FillTargetTree();
  Layout();
  return TRUE;
}

// Connects the page to its document, view and advanced page and creates the run. The first
// callback posts its command, so the caller goes on at once; the second sends it and returns only
// after the page has dealt with it; the third tells the view that the job is done. Each looks up
// the window at the time of the call, since the page may not have one. A null document leaves
// m_run untouched.
void CDoc6SD::Bind(CMivoDoc* doc, CWnd* view, CDoc6Ad* advanced) {
  m_doc = doc;
  m_view = view;
  m_advanced = advanced;
  if (!doc) return;
  // Only the speed in the high word is taken over here, for example 0x00B00000 from 0x00B00123.
  // StartRun sets both halves anew from the advanced page before a write.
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
  AttachRun();
}

// A changed working folder is taken over first, whatever the state; only the drive scan is held
// back while a preview, a write or a loaded source is in progress.
void CDoc6SD::RefreshSources() {
  if (m_advanced && m_workFolder != static_cast<LPCTSTR>(m_advanced->m_workFolder))
    WorkFolderChanged(static_cast<LPCTSTR>(m_advanced->m_workFolder));
  switch (State()) {
    case kStateTrackPreview:
    case kStateDiscPreview:
    case kStateWriteRequested:
    case kStateWriting:
    case kStateSourceLoaded:
    case kStateSourcePreview: return;
    default: break;
  }
  ScanDrives();
}

void CDoc6SD::SetSourceDevices(CCdxDeviceMgr* devices, bool cddb) {
  m_scanDevices = devices;
  m_cddb = cddb;
}

// Compares each drive's present state with the one remembered in m_presence and reads only the
// drives that changed. The result is true when a disc has arrived since the last call, not when
// one was removed; the timer in WindowProc relies on that to answer an open question.
bool CDoc6SD::ScanDrives() {
  if (!m_scanDevices) return false;
  CCdxLog* log = m_doc ? m_doc->m_log : nullptr;
  if (!m_driveListBuilt) {
    m_drives = BuildDriveList(*m_scanDevices, log);
    // The two vectors are indexed by drive index, so they are sized by the highest index and not
    // by the number of drives: drives 0 and 3 need four slots.
    DWORD count = 0;
    for (const SourceDrive& d : m_drives) count = std::max<DWORD>(count, d.index + 1);
    m_sourceTocs.assign(count, CCdxTOC());
    m_presence.assign(count, 0);
    m_driveListBuilt = true;
  }
  // An empty or missing tree counts as a change, so the drives are listed the first time even if
  // no disc is in them.
  bool scanned = false, changed = !m_sourceTree.GetSafeHwnd() || m_sourceTree.GetCount() == 0;
  for (const SourceDrive& d : m_drives) {
    // Image recorders hold no disc to look for, and a locked drive is left alone; its remembered
    // state stays as it is.
    if (d.imageRecorder || m_scanDevices->DeviceIsLocked(d.index, log)) continue;
    const DWORD present = ProbeSourceDrive(*m_scanDevices, d.index, log) ? 1 : 0;
    if (present == m_presence[d.index]) continue;
    m_presence[d.index] = present;
    changed = true;
    // The old contents go before the new disc is read, so a removed or unreadable disc leaves no
    // tracks of its predecessor behind.
    m_sourceTocs[d.index].Clear();
    if (!present) continue;
    // A failed read is remembered as no disc, so the next scan finds a difference again and makes
    // another attempt.
    if (!ScanSource(d.index)) m_presence[d.index] = 0;
    scanned = true;
  }
  if (changed) ShowSources();
  return scanned;
}

// Says whether a run could be offered: there must be at least one disc target, and neither a
// preview nor a loaded source may be active.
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

// Places the children from the bottom edge upwards, so that the trees take what the fixed-height
// parts leave. It is called after each WM_SIZE and once from OnInitDialog.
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
  // Under the usage bar the ruler takes 20 pixels.
  constexpr int kRuler = 20;
  // With a height of 400 and a usage bar of 16, the tree gets 400 - 10 - 16 - 4 - 20 = 350 and
  // ends at 355; the bar starts at 359, which leaves the gap of 4 pixels.
  Put(&m_targetTree, x0, m, w - m - x0, h - 2 * m - usageH - 4 - kRuler);
  Put(usage, x0, h - m - usageH - kRuler, w - m - x0, usageH);
  if (usage) {
    // The strip is created on the first layout and only moved afterwards. Its starting size does
    // not matter, as Put sets the real one right away.
    if (!m_ruler) {
      m_ruler = std::make_unique<RulerStrip>(this);
      m_ruler->CreateEx(0, "QelWindow", "", WS_CHILD | WS_VISIBLE, RECT{0, 0, 10, 10}, this, 0);
    }
    // Starts 2 pixels left of the bar and one pixel above its lower edge; PaintRuler corrects for
    // this shift by comparing both rectangles.
    Put(m_ruler.get(), x0 - 2, h - m - kRuler - 1, w - m - x0 + 4, kRuler + 1);
    m_ruler->Invalidate();
  }
}

// The order of the tests matters. Source messages come first, and a running drag takes mouse,
// timer and capture messages before the general timer code sees them. What is not used up here
// reaches the base class at the end.
LRESULT CDoc6SD::WindowProc(UINT msg, WPARAM wp, LPARAM lp) {
  bool handled = false;
  const LRESULT sourceResult = OnSourceMessage(msg, wp, lp, &handled);
  if (handled) return sourceResult;
  if (msg == kWmRenameRow) {
    RenameSelected();
    return 0;
  }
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
  if (Dragging()) {
    // The page holds the capture, so the cursor may be left of or above it. The casts to short
    // keep such positions negative: a low word of 0xFFF6 becomes -10 and not 65526.
    const POINT pt{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
    switch (msg) {
      case WM_MOUSEMOVE: DragOver(pt); return 0;
      case WM_LBUTTONUP: EndDrag(pt, (wp & MK_CONTROL) != 0); return 0;
      case WM_TIMER:
        if (wp == 2) {
          ScrollTick();
          return 0;
        }
        if (wp == 10 && m_dragging) {
          // The cursor rested on the collapsed track-files group.
          KillTimer(10);
          if (m_fixed.size() > 1) m_targetTree.Expand(m_fixed[1], TVE_EXPAND);
          return 0;
        }
        break;
      case WM_CAPTURECHANGED:
        // The capture went elsewhere: the drag ends without a drop.
        if (reinterpret_cast<HWND>(lp) != GetSafeHwnd()) {
          // lp carries a window handle in this message, so pt is no real position. The drop must
          // be refused before EndDrag runs, or it could land on whatever row lies there.
          m_dropAllowed = false;
          EndDrag(pt, false);
        }
        return 0;
      default: break;
    }
  }
  if (msg == WM_TIMER && wp == 1628) {
    // While the writer waits for a disc the drives are looked at every
    // second; a disc that arrived answers "look again".
    if (m_asking) {
      // A wait of 0 only looks at the event, so the user interface never blocks on the answer.
      if (m_ask.hCompletion && ::WaitForSingleObject(m_ask.hCompletion, 0) == WAIT_OBJECT_0) {
        // The user answered.
        KillTimer(1628);
        m_asking = false;
      } else if (ScanDrives()) {
        // ScanDrives returns true just for a newly arrived disc; the question is then answered on
        // the user's behalf.
        EndQuestion(1);
      }
    } else {
      KillTimer(1628);
    }
    return 0;
  }
  if (msg == WM_SIZE) {
    // The base class handles the new size first, then the children are arranged within it.
    LRESULT r = CPropertyPage::WindowProc(msg, wp, lp);
    Layout();
    return r;
  }
  if (msg == WM_DESTROY) {
    LRESULT r = CPropertyPage::WindowProc(msg, wp, lp);
    // The drives held while the project was open go back to the system.
    if (m_driveListBuilt && m_scanDevices)
      m_scanDevices->FilterDrive(static_cast<DWORD>(-1), FALSE, m_doc ? m_doc->m_log : nullptr);
    // The row references of every target tree row (targets, sessions,
    // tracks, indexes) go with the rows; a row asked about afterwards has
    // none.
    std::vector<LayoutItemRef>().swap(m_refs);
    return r;
  }
  return CPropertyPage::WindowProc(msg, wp, lp);
}

// ---------------------------------------------------------------------------
// Drags

BOOL CDoc6SD::OnNotify(WPARAM wp, LPARAM lp, LRESULT* result) {
  const NMHDR* hdr = reinterpret_cast<const NMHDR*>(lp);
  if (OnPageNotify(hdr, result)) return TRUE;
  if (hdr && (hdr->idFrom == 7105 || hdr->idFrom == 7104) && hdr->code == static_cast<UINT>(LVN_ITEMCHANGED)) {
    // Only a row's selection counts (not its mark or its other states).
    const NMLISTVIEW* nm = reinterpret_cast<const NMLISTVIEW*>(lp);
    // The exclusive or leaves the bits that differ between old and new state, so a change of focus
    // or state image alone does not get through.
    if ((nm->uOldState ^ nm->uNewState) & LVIS_SELECTED) {
      if (hdr->idFrom == 7105) TargetSelectionChanged();
      else if (nm->uNewState & LVIS_SELECTED) SourceSelectionChanged();
    }
    return CPropertyPage::OnNotify(wp, lp, result);
  }
  if (hdr && hdr->idFrom == 7105 && hdr->code == static_cast<UINT>(NM_CLICK)) {
    // Only a click on a row's state image counts.
    const NMITEMACTIVATE* nm = reinterpret_cast<const NMITEMACTIVATE*>(lp);
    UINT flags = 0;
    HTREEITEM row = m_targetTree.HitTest(nm->ptAction, &flags);
    if (row && (flags & TVHT_ONITEMSTATEICON)) ClickStateImage(row);
    // The capacity display follows the clicked row's target (the tree
    // asked already for a click on the row's picture or label).
    if (row && !m_itemClick) PostMessage(kWmRowSize, reinterpret_cast<WPARAM>(row), 0);
    return CPropertyPage::OnNotify(wp, lp, result);
  }
  if (hdr && hdr->idFrom == 7104 && hdr->code == static_cast<UINT>(NM_RCLICK)) {
    const NMITEMACTIVATE* nm = reinterpret_cast<const NMITEMACTIVATE*>(lp);
    POINT at = nm->ptAction;
    m_sourceTree.ClientToScreen(&at);
    OnSourceContextMenu(at);
    if (result) *result = 0;
    return TRUE;
  }
  if (hdr && hdr->idFrom == 7105 && hdr->code == static_cast<UINT>(NM_RCLICK)) {
    const NMITEMACTIVATE* nm = reinterpret_cast<const NMITEMACTIVATE*>(lp);
    // A right click on a row that is not selected makes it the selection
    // first (the menu key asks for the selected rows as they are).
    if (!m_targetTree.KeyboardMenu()) {
      HTREEITEM row = m_targetTree.HitTest(nm->ptAction);
      if (row && !(m_targetTree.GetItemState(row, TVIS_SELECTED) & TVIS_SELECTED)) m_targetTree.SelectItem(row);
    }
    POINT at = nm->ptAction;
    m_targetTree.ClientToScreen(&at);
    OnTargetContextMenu(at);
    if (result) *result = 0;
    return TRUE;
  }
  if (hdr && hdr->idFrom == 7104 && hdr->code == static_cast<UINT>(LVN_BEGINRDRAG)) {
    // The right button does not drag.
    if (result) *result = 0;
    return TRUE;
  }
  // Ignored while a drag is under way, since a second start would overwrite m_drag and the moved
  // rows of the first.
  if (hdr && hdr->code == static_cast<UINT>(LVN_BEGINDRAG) && !Dragging()) {
    // Where the row was pressed, in the page's co-ordinates.
    const NMLISTVIEW* nm = reinterpret_cast<const NMLISTVIEW*>(lp);
    m_pressAt = nm->ptAction;
    if (CWnd* tree = GetDlgItem(static_cast<int>(hdr->idFrom))) {
      tree->ClientToScreen(&m_pressAt);
      ScreenToClient(&m_pressAt);
    }
    if (hdr->idFrom == 7104) BeginSourceDrag();
    else if (hdr->idFrom == 7105) BeginTargetMove();
    if (result) *result = 0;
    return TRUE;
  }
  return CPropertyPage::OnNotify(wp, lp, result);
}

// Puts the writer's request for a certain source disc to the user. It names the disc, moves the
// run to the matching waiting state, hands the message box to the session and starts the
// one-second timer that looks for the disc. EndQuestion is the counterpart that leads the state
// back.
void CDoc6SD::OnAskSourceDisc() {
  CAudioSession* session = m_run ? m_run->Session() : nullptr;
  // One question at a time: m_ask and m_askText are members that the open question still uses, so
  // they must not be rewritten under it.
  if (!session || m_asking) return;
  const DWORD identity = session->askIdentity;
  std::string name;
  for (const CCAudioDisc& d : m_sourceDiscs)
    if (d.identity == identity) name = d.name.empty() ? Text(4426) + std::to_string(d.number) : d.name;
  const std::string format = Text(6031);
  // The name replaces its placeholder in the format, so both lengths plus 16 leave enough room for
  // the text and its terminator.
  std::vector<char> text(format.size() + name.size() + 16);
  std::snprintf(text.data(), text.size(), format.c_str(), name.c_str());
  // Kept in a member because m_ask points at these characters for as long as the question is open,
  // which is longer than this call.
  m_askText = text.data();
  // The page waits in a state of the run it interrupts (unless the writer
  // set one already).
  const LONG now = m_run->State();
  if (now < kStateAskOther || now > kStateAskRequested) switch (now) {
      case kStateTrackPreview: m_run->SetState(kStateAskTrackPreview); break;
      case kStateWriting: m_run->SetState(kStateAskWriting); break;
      case kStateWriteRequested: m_run->SetState(kStateAskRequested); break;
      default: m_run->SetState(kStateAskOther); break;
    }
  m_ask = SCdxMsgBox{m_askText.c_str(), 0x40000040, m_run->QuestionEvent(), IDCANCEL};
  // Cleared before the session gets the request. A signal left from an earlier question would
  // otherwise make the first timer tick take this one as answered.
  if (m_ask.hCompletion) ::ResetEvent(m_ask.hCompletion);
  session->request = &m_ask;
  m_asking = true;
  SetTimer(1628, 1000, nullptr);
  // The status pane shows the question without blocking; its answer sets
  // the question event.
  if (m_view && m_view->GetSafeHwnd()) m_view->SendMessage(WM_CDXLOG_MSGBOX, 0, reinterpret_cast<LPARAM>(&m_ask));
}

// Closes an open question with the given answer and returns the run from its waiting state to the
// state it interrupted; a waiting state without a case of its own leads to the disc preview.
// Without an open question only the timer is stopped.
void CDoc6SD::EndQuestion(UINT answer) {
  KillTimer(1628);
  if (!m_asking) return;
  m_asking = false;
  switch (m_run->State()) {
    case kStateAskTrackPreview: m_run->SetState(kStateTrackPreview); break;
    case kStateAskRequested: m_run->SetState(kStateWriteRequested); break;
    case kStateAskWriting: m_run->SetState(kStateWriting); break;
    default: m_run->SetState(kStateDiscPreview); break;
  }
  if (m_view && m_view->GetSafeHwnd()) m_view->SendMessage(WM_CDXLOG_MSGBOXKILL, 0, answer);
}

// Works in two passes: it first collects the references of the selected rows and then deletes from
// the arrangement. The references are copied, since the rows and m_refs are rebuilt afterwards.
// Fixed rows have no reference and are passed over.
void CDoc6SD::DeleteSelected() {
  if (Dragging() || !m_targetTree.GetSafeHwnd()) return;
  std::vector<std::pair<LayoutItemRef, bool>> rows;  // reference, file target row
  std::function<void(HTREEITEM)> walk = [&](HTREEITEM parent) {
    for (HTREEITEM i = parent ? m_targetTree.GetChildItem(parent) : m_targetTree.GetRootItem(); i;
         i = m_targetTree.GetNextSiblingItem(i)) {
      const DWORD_PTR data = m_targetTree.GetItemData(i);
      if ((m_targetTree.GetItemState(i, TVIS_SELECTED) & TVIS_SELECTED) && data > 0 && data <= m_refs.size())
        rows.push_back({m_refs[data - 1], m_targetTree.GetParentItem(i) == nullptr});
      walk(i);
    }
  };
  walk(nullptr);
  // The question is put at most once per call. A no ends the loop below, so once asked is set, any
  // later row may count as confirmed.
  bool asked = false;
  auto confirmed = [&](DWORD bit) {
    if (!(m_confirmations & bit) || asked) return true;
    asked = true;
    // The trees and the advanced page stay disabled while the question shows.
    EnableControls(FALSE);
    const bool yes = AfxMessageBox(Text(4393).c_str(), MB_YESNO | MB_ICONQUESTION) == IDYES;
    EnableControls(TRUE);
    return yes;
  };
  bool changed = false;
  // Runs from the last row to the first, so that a deletion does not shift the numbers of rows
  // still to come. With tracks 1 and 3 selected, 3 goes first; the other way round, track 3 would
  // have become track 2 by its turn.
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    const LayoutItemRef& r = it->first;
    if (r.kind == kRowTarget || (r.kind == kRowTrack && it->second)) {
      if (!confirmed(r.kind == kRowTarget ? 0x40 : 0x100)) break;
      m_targets.DeleteTarget(r.Target());
    } else if (r.kind == kRowSession) {
      if (!confirmed(0x40)) break;
      m_targets.DeleteSession(r.Target(), r.Session());
    } else if (r.kind == kRowTrack) {
      if (!confirmed(0x100)) break;
      m_targets.DeleteTrack(r.Target(), r.Session(), r.Track());
    } else {
      continue;
    }
    changed = true;
  }
  // A refusal or a selection of nothing but index rows leaves the tree and the document's modified
  // flag alone. Rows deleted before a refusal still count as a change.
  if (!changed) return;
  m_targets.RefreshTargetRows();
  FillTargetTree();
  FlushEvents();
  if (m_doc) m_doc->SetModifiedFlag(TRUE);
}

// Handles two sorts of state image: on the WAV, MP3 and WMA rows it chooses the default audio
// kind, on a target row it switches the mark. Both are locked during the two preview states.
void CDoc6SD::ClickStateImage(HTREEITEM row) {
  const LONG state = State();
  if (!row || state == kStateTrackPreview || state == kStateDiscPreview) return;
  for (size_t i = 0; i < m_fixed.size(); ++i) {
    if (m_fixed[i] != row) continue;
    ArrangeSettings& s = m_targets.Settings();
    // Fixed rows 2, 3, 4 are the WAV, MP3 and WMA rows.
    s.defaultAudioKind = ClickKindRow(static_cast<int>(i) - 2, s.defaultAudioKind, s.mp3Available, s.wmaAvailable);
    // Kind numbers run against the row order. With default 1, k = 1 gives 2 - 1 = 1, so fixed row
    // 3 gets image 6 and its two neighbours get 5.
    for (DWORD k = 0; k < 3; ++k)
      m_targetTree.SetItemState(m_fixed[2 + k], INDEXTOSTATEIMAGEMASK(2 - k == s.defaultAudioKind ? 6 : 5),
                                TVIS_STATEIMAGEMASK);
    if (CWinApp* app = AfxGetApp())
      app->WriteProfileInt("Settings", "TrackDefault", static_cast<int>(s.defaultAudioKind));
    return;
  }
  const DWORD_PTR data = m_targetTree.GetItemData(row);
  // Item data is the position in m_refs plus one. 0 stands for a row without a reference, such as
  // the fixed rows, and must not be used to index.
  if (data == 0 || data > m_refs.size()) return;
  const LayoutItemRef& r = m_refs[data - 1];
  const bool targetRow = r.kind == kRowTarget || (r.kind == kRowTrack && m_targetTree.GetParentItem(row) == nullptr);
  if (!targetRow) return;
  DWORD flags = 0;
  const bool marked = m_targets.IsTargetMarked(r.Target(), flags);
  // Mark 1 means marked and 2 unmarked, whereas the state image is 2 for marked and 1 for
  // unmarked. The copy in m_refs is changed too, so that it agrees with the arrangement.
  m_targets.MarkTarget(r.Target(), marked ? 2 : 1);
  m_refs[data - 1].mark = marked ? 2 : 1;
  m_targetTree.SetItemState(row, INDEXTOSTATEIMAGEMASK(marked ? 1 : 2), TVIS_STATEIMAGEMASK);
}

// Draws the scale below the usage bar: base line, marks with labels and a red part for what lies
// beyond the capacity. Painting is also the moment when a capacity changed on the advanced page
// reaches the bar.
void CDoc6SD::PaintRuler(CWnd* on) {
  CPaintDC dc(on);
  CWnd* usage = GetDlgItem(6821);
  if (!dc.GetSafeHdc() || !usage) return;
  // The bar's edges in the strip's co-ordinates; the strip starts 2 pixels
  // left of the bar, one pixel above its bottom.
  const RECT bar = Rect(usage), strip = Rect(on);
  const int left = bar.left - strip.left, right = bar.right - strip.left, b = bar.bottom - strip.top;
  // The capacity set on the advanced page; a new one moves the bar's
  // colour change to its minutes.
  const DWORD set = m_advanced ? m_advanced->GetCapacity() : m_targets.Settings().capacity;
  // Zero and values from kMaxCapacity on leave the colour change where it is. Comparing with
  // m_rulerCapacity keeps each paint from invalidating the bar again.
  if (set != 0 && set < kMaxCapacity && set != m_rulerCapacity && m_usage.GetSafeHwnd()) {
    m_usage.SetGradientStart(static_cast<int>(set / kBlocksPerMinute));
    m_usage.Invalidate();
  }
  m_rulerCapacity = set;
  const DWORD capacity = std::min<DWORD>(set, kMaxCapacity);
  const Ruler ruler = RulerLayout(left, right, capacity);
  const COLORREF red = RGB(250, 0, 0), white = RGB(255, 255, 255), ink = GetSysColor(COLOR_WINDOWTEXT);
  // A cell height of 12 pixels: characters of about 10.
  CFont font;
  font.CreateFont(-10, FW_NORMAL, FALSE, "");
  dc.SelectObject(&font);
  dc.SetBkMode(TRANSPARENT);
  dc.SetTextColor(ink);
  CPen inkPen(PS_SOLID, 1, ink), whitePen(PS_SOLID, 1, white), redPen(PS_SOLID, 1, red);
  // Lines with both ends drawn.
  auto line = [&](CPen& pen, int x1, int y1, int x2, int y2) {
    dc.SelectObject(&pen);
    dc.MoveTo(x1, y1);
    dc.LineTo(x2, y2);
  };
  line(inkPen, left, b + 1, right, b + 1);
  line(whitePen, left + 1, b + 2, right, b + 2);
  // A negative overFrom means that there is no part beyond the capacity to draw.
  if (ruler.overFrom >= 0) {
    // The part beyond the capacity.
    line(redPen, ruler.overFrom, b + 3, right - 2, b + 3);
    line(redPen, ruler.overFrom, b + 4, right - 2, b + 4);
  }
  const std::string format = Text(6512);
  for (const RulerMark& m : ruler.marks) {
    line(inkPen, m.x, b + 2, m.x, b + m.bottom);
    line(whitePen, m.x + 1, b + 2, m.x + 1, b + m.bottom);
    if (!m.label) continue;
    const DWORD blocks = m.minutes * kBlocksPerMinute;
    char text[64];
    std::snprintf(text, sizeof text, format.c_str(), static_cast<unsigned>(m.minutes), 0u, 0u,
                  static_cast<unsigned>(blocks));
    const int w = static_cast<int>(dc.GetTextExtent(text).cx);
    int x = m.x + 4;
    // A label is centred on its mark unless it would pass the right edge. With right = 600 and a
    // width of 40, a mark at 200 puts the text at 180, while one at 590 would reach 610, so its
    // text starts at 600 - 3 - 40 = 557. Minute 0 keeps its place right of the mark.
    if (m.minutes > 0) x = m.x + w / 2 < right ? m.x - w / 2 : right - 3 - w;
    dc.TextOut(x, b + 6, text);
  }
  line(inkPen, right - 1, b + 2, right - 1, b + 12);
  line(whitePen, right, b + 2, right, b + 12);
  // The right edge stands for minute 100, the upper end of the range that OnInitDialog gives the
  // usage bar.
  const char* end = "100:00:00";
  dc.TextOut(right - 3 - static_cast<int>(dc.GetTextExtent(end).cx), b + 6, end);
}

// Walks the whole tree, collapsed branches included, and returns the selected rows from top to
// bottom. The disc is looked up by drive index and stays null when no listed device matches.
std::vector<SelectedSource> CDoc6SD::SelectedSources() const {
  std::vector<SelectedSource> out;
  std::function<void(HTREEITEM)> walk = [&](HTREEITEM parent) {
    for (HTREEITEM i = parent ? m_sourceTree.GetChildItem(parent) : m_sourceTree.GetRootItem(); i;
         i = m_sourceTree.GetNextSiblingItem(i)) {
      if (m_sourceTree.GetItemState(i, TVIS_SELECTED) & TVIS_SELECTED) {
        SelectedSource r;
        r.code.code = static_cast<DWORD>(m_sourceTree.GetItemData(i));
        for (const SourceDevice& d : m_devices)
          if (d.index == r.code.Device()) r.disc = d.disc;
        out.push_back(r);
      }
      walk(i);
    }
  };
  walk(nullptr);
  return out;
}

// Reduces a selection to what a drag needs: the kind of content, its size and whether it is a
// single track. The result is false and drag stays unwritten when no row has usable content or the
// analysis finds nothing to drag.
bool CDoc6SD::AnalyseSources(const std::vector<SelectedSource>& rows, SourceDrag* drag) const {
  std::vector<SourceSelectionRow> analysed;
  for (const SelectedSource& r : rows) {
    // Drives and discs without a disc read, and rows of other kinds, give
    // nothing to drag.
    const DWORD kind = r.code.Kind();
    // Kinds 2 to 5 are drive, disc, session and track rows. Groups (1) and index rows (6) fall
    // outside and are skipped without spoiling the rest of the selection.
    if (kind < 2 || kind > 5 || r.disc == nullptr || r.disc->SessionTot() == 0) continue;
    analysed.push_back(SourceSelectionRow{kind, r.disc, r.code.Session(), r.code.Track()});
  }
  if (analysed.empty()) return false;
  const DragAnalysis a = AnalyseSourceSelection(analysed);
  if (a.kind == kSubNothing) return false;
  *drag = SourceDrag{a.kind, a.size, a.mpeg, false};
  // Only a selection of one row can be a single track. For a drive or disc row the first session
  // decides; it exists, because discs without sessions were left out above.
  if (analysed.size() == 1) {
    const SourceSelectionRow& r = analysed[0];
    if (r.kind == 5) drag->singleTrack = true;
    else if (r.kind == 3 || r.kind == 2) drag->singleTrack = r.disc->SessionGet(0).TrackTot() == 1;
    else if (r.kind == 4 && r.session < r.disc->SessionTot())
      drag->singleTrack = r.disc->SessionGet(r.session).TrackTot() == 1;
  }
  return true;
}

// Starts a drag from the source tree, provided that the selection holds something that can be
// dragged. From here on WindowProc receives the mouse until EndDrag clears up.
void CDoc6SD::BeginSourceDrag() {
  if (!AnalyseSources(SelectedSources(), &m_drag)) return;
  m_dragging = true;
  m_dropAllowed = false;
  m_hover = nullptr;
  m_ticks = 0;
  // The drag begins where the row was pressed.
  POINT at = m_pressAt;
  m_cursor = at;
  HTREEITEM first = m_sourceTree.GetSelectedItem();
  m_dragImage.reset(first ? m_sourceTree.CreateDragImage(first) : nullptr);
  if (m_dragImage) {
    m_dragImage->BeginDrag(0, POINT{-15, -15});
    CImageList::DragEnter(this, at);
  }
  // Timer 2 drives ScrollTick every 20 ms, even while the mouse rests. The capture brings mouse
  // messages to the page although the button went down in the tree.
  SetTimer(2, 20, nullptr);
  SetCapture();
}

// Starts moving rows within the target tree. A single selected row that cannot move cancels the
// whole move, so the user never ends up with only part of the selection moved.
void CDoc6SD::BeginTargetMove() {
  m_moved.clear();
  bool refused = false;
  std::function<void(HTREEITEM)> walk = [&](HTREEITEM parent) {
    for (HTREEITEM i = parent ? m_targetTree.GetChildItem(parent) : m_targetTree.GetRootItem(); i && !refused;
         i = m_targetTree.GetNextSiblingItem(i)) {
      if (m_targetTree.GetItemState(i, TVIS_SELECTED) & TVIS_SELECTED) {
        const DWORD_PTR data = m_targetTree.GetItemData(i);
        // Fixed rows, target rows, file targets, index rows and
        // placeholders do not move.
        const LayoutItemRef* r = data > 0 && data <= m_refs.size() ? &m_refs[data - 1] : nullptr;
        const bool fileTrack = r && r->kind == kRowTrack && m_targetTree.GetParentItem(i) == nullptr;
        if (!r || r->kind == kRowTarget || fileTrack || r->kind == kRowIndex || r->subKind == kSubPlaceholder) {
          refused = true;
          return;
        }
        // A track number of -1 stands for the whole session: {0, 1, -1} is the second session of
        // the first target.
        if (r->kind == kRowSession) m_moved.push_back({r->Target(), r->Session(), -1});
        else m_moved.push_back({r->Target(), r->Session(), static_cast<int>(r->Track())});
      }
      walk(i);
    }
  };
  walk(nullptr);
  if (refused || m_moved.empty()) {
    m_moved.clear();
    return;
  }
  const DragAnalysis a = m_targets.MoveKind(m_moved);
  if (a.kind == kSubNothing) return;
  m_drag = SourceDrag{a.kind, a.size, a.mpeg, false};
  m_moving = true;
  m_dropAllowed = false;
  m_hover = nullptr;
  m_ticks = 0;
  m_cursor = m_pressAt;
  SetTimer(2, 20, nullptr);
  SetCapture();
}

// Takes a point in the page's co-ordinates and goes through screen co-ordinates to the tree's own.
// Outside the tree's client area the result is null; inside tells that case from an empty spot
// within the tree.
HTREEITEM CDoc6SD::TargetRowAt(POINT pt, bool* inside) const {
  POINT p = pt;
  ClientToScreen(&p);
  m_targetTree.ScreenToClient(&p);
  RECT r{};
  m_targetTree.GetClientRect(&r);
  const bool in = p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
  if (inside) *inside = in;
  return in ? m_targetTree.HitTest(p) : nullptr;
}

void CDoc6SD::ShowCursor(UINT id) {
  // DragOver calls this on every mouse move, so the cursor resource is loaded only when the shape
  // really changes. An id of 0 takes the special cursor away.
  if (id == m_dragCursor) return;
  m_dragCursor = id;
  qelui::SetWindowCursor(GetSafeHwnd(), id ? qelui::LoadCursorResource(static_cast<int>(id)) : nullptr);
}

// Follows the cursor during both sorts of drag: it moves the image, highlights the row below and
// decides whether a drop is allowed there. EndDrag relies on the decision stored in m_dropAllowed.
void CDoc6SD::DragOver(POINT pt) {
  if (m_dragImage) CImageList::DragMove(POINT{pt.x, pt.y + 10});
  // Windows also sends WM_MOUSEMOVE when the cursor has not moved, so the positions are compared
  // before the pending expansion is dropped.
  if (pt.x != m_cursor.x || pt.y != m_cursor.y) {
    // The cursor left the place it rested at: no expansion for it.
    KillTimer(10);
  }
  m_cursor = pt;
  bool inside = false;
  HTREEITEM row = TargetRowAt(pt, &inside);
  bool allowed = false;
  if (row) {
    const DropPlace place = PlaceOfRow(row);
    allowed = m_dragging ? m_targets.DropAllowed(place, m_drag) : m_targets.MoveAllowed(place, m_moved);
    if (place.kind == PlaceKind::FilesGroup && !(m_targetTree.GetItemState(row, TVIS_EXPANDED) & TVIS_EXPANDED))
      SetTimer(10, 700, nullptr);
  }
  // The highlight is set only on a change of row, which spares the tree a repaint for each move
  // within the same one.
  if (row != m_hover) {
    m_hover = row;
    m_targetTree.SelectDropTarget(row);
  }
  m_dropAllowed = allowed;
  ShowCursor(allowed ? 0 : 7158);
}

// Scrolls the target tree while the cursor is near or beyond its top or bottom edge. The zones
// begin 10 pixels inside the tree and have no outer limit, but the cursor must stay between the
// left and right edges.
void CDoc6SD::ScrollTick() {
  ++m_ticks;
  POINT p = m_cursor;
  ClientToScreen(&p);
  m_targetTree.ScreenToClient(&p);
  RECT r{};
  m_targetTree.GetClientRect(&r);
  if (p.x <= r.left || p.x >= r.right) return;
  int past = 0;
  UINT code = 0;
  if (p.y < r.top + 10) {
    past = r.top + 10 - p.y;
    code = SB_LINEUP;
  } else if (p.y > r.bottom - 10) {
    past = p.y - (r.bottom - 10);
    code = SB_LINEDOWN;
  } else {
    return;
  }
  // Further past the line scrolls more often: one line every (6 - d/20)
  // ticks, every tick from 120 pixels on.
  const int every = 6 - past / 20;
  // 40 pixels past the line give 6 - 2 = 4, so one line every fourth tick, or 80 ms. The test for
  // 0 or less must come first, because a remainder by 0 is not defined.
  if (every <= 0 || m_ticks % every == 0) m_targetTree.SendMessage(WM_VSCROLL, code, 0);
}

void CDoc6SD::FlushEvents() {
  if (m_onEvent)
    for (const ArrangeEvent& e : m_targets.Events()) m_onEvent(e);
  // Events are dropped even without a listener, so they neither pile up nor reach one that is set
  // later.
  m_targets.ClearEvents();
}

// Ends either sort of drag, with or without a drop. Timers, image, capture, cursor and highlight
// are cleared up in any case before it is decided whether something lands.
void CDoc6SD::EndDrag(POINT pt, bool copy) {
  KillTimer(10);
  KillTimer(2);
  if (m_dragImage) {
    CImageList::DragLeave(this);
    CImageList::EndDrag();
    m_dragImage.reset();
  }
  const bool fromSource = m_dragging;
  // Both flags are cleared before the capture is released. ReleaseCapture sends WM_CAPTURECHANGED
  // straight back to WindowProc, and the drag must no longer count as running when it arrives.
  m_dragging = m_moving = false;
  if (::GetCapture() == GetSafeHwnd()) ::ReleaseCapture();
  ShowCursor(0);
  HTREEITEM row = TargetRowAt(pt);
  // The last DragOver decided whether a drop is allowed; the row is looked up again only to find
  // where the button was released.
  const bool allowed = m_dropAllowed && row != nullptr;
  m_dropAllowed = false;
  m_hover = nullptr;
  m_targetTree.SelectDropTarget(nullptr);
  if (!allowed) return;
  m_targetTree.SetFocus();
  const DropPlace place = PlaceOfRow(row);
  if (fromSource) {
    const std::vector<DroppedTrack> tracks = SourceTracks(SelectedSources(), m_sourceDiscs);
    m_targets.DropFromSource(place, m_drag, tracks);
  } else {
    m_targets.MoveRows(place, m_moved, copy);
  }
  AfterDrop(place);
}

// Takes files dropped from outside, reads each as a disc through the first image recorder and adds
// them as one drop. Nothing happens during a drag or a run, with the tree disabled, or without
// such a recorder. The point is in the target tree's own co-ordinates, as HitTest gets it
// unchanged.
void CDoc6SD::DropFiles(const std::vector<std::string>& paths, POINT client) {
  if (!m_scanDevices || !m_targetTree.GetSafeHwnd() || !m_targetTree.IsWindowEnabled() || paths.empty()) return;
  if (m_dragging || m_moving || (m_run && m_run->Busy())) return;
  const SourceDrive* recorder = nullptr;
  for (const SourceDrive& d : m_drives)
    if (d.imageRecorder && !recorder) recorder = &d;
  if (!recorder) return;
  DropPlace place = PlaceOfRow(m_targetTree.HitTest(client));
  // Files dropped on an empty spot, or on a row that is no drop place, start a new disc.
  if (place.kind == PlaceKind::None) place.kind = PlaceKind::NewDisc;
  CCdxLog* log = m_doc ? m_doc->m_log : nullptr;
  ScanOptionInputs in;
  in.driveListBuilt = m_driveListBuilt;
  ScanLookup lookup;
  std::vector<SelectedSource> rows;
  for (const std::string& path : paths) {
    CCdxTOC toc;
    LONG identity = 0;
    // A file that does not read is named by the recorder's own event.
    if (!ScanSourceDisc(*m_scanDevices, recorder->index, ScanReadOptions(in), lookup, toc, identity, log, path))
      continue;
    m_fileDiscs.push_back(toc);
    SelectedSource row;
    row.code = SourceRowCode::Make(3, recorder->index);
    // The row keeps a pointer into m_fileDiscs while further files are added in the loop, so that
    // container must leave its elements in place when it grows.
    row.disc = &m_fileDiscs.back();
    rows.push_back(row);
  }
  SourceDrag drag;
  // One readable file is enough to go on; with none, the arrangement and the document stay as they
  // were.
  if (rows.empty() || !AnalyseSources(rows, &drag)) return;
  m_targetTree.SetFocus();
  m_targets.DropFromSource(place, drag, SourceTracks(rows, m_sourceDiscs));
  AfterDrop(place);
}

// Brings the display up to date after a drop. It works with the numbers in place and not with a
// row handle, since FillTargetTree deletes all rows and builds new ones.
void CDoc6SD::AfterDrop(const DropPlace& place) {
  m_targets.RefreshTargetRows();
  FillTargetTree();
  FlushEvents();
  // The usage bar and the size text show the target that took the rows; a
  // new disc is the last disc target.
  if (place.kind == PlaceKind::Target || place.kind == PlaceKind::Session || place.kind == PlaceKind::Track)
    TargetChanged(place.target);
  else if (place.kind == PlaceKind::NewDisc && m_targets.DiscTargetCount() > 0)
    TargetChanged(m_targets.DiscTargetCount() - 1);
  else ShowTargetSize(nullptr);
  if (m_doc) m_doc->SetModifiedFlag(TRUE);
}

// Offers a command to the source part, then to the page commands, and handles what is left itself.
// The run's own commands arrive here from the callbacks set in Bind, with lp = 0, and are ignored
// while there is no run.
BOOL CDoc6SD::OnCommand(WPARAM wp, LPARAM lp) {
  if (lp == 0 && OnSourceCommand(LOWORD(wp))) return TRUE;
  if (OnPageCommand(LOWORD(wp), lp)) return TRUE;
  if (lp == 0 && LOWORD(wp) == 1728) {
    DeleteSelected();
    return TRUE;
  }
  if (lp == 0 && m_run) {
    switch (LOWORD(wp)) {
      case kCmdWriteRequest: m_run->RequestWrite(m_workFolder); return TRUE;
      case kCmdStart: StartRun(); return TRUE;
      case kCmdThreadEnded: EndRun(); return TRUE;
      case kCmdAskSourceDisc: OnAskSourceDisc(); return TRUE;
      default: break;
    }
  }
  return CPropertyPage::OnCommand(wp, lp);
}

// Starts the preview or write that the run's state asks for. A write first collects the read
// settings and clears both selections; a preview goes ahead with the m_readOptions already there.
// The call has no effect while a run is busy.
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
    // The selection has to be examined here, before the trees are cleared below, as it decides
    // whether the state moves on to kStateWriting.
    if (data == 0 || data > m_refs.size() || m_refs[data - 1].kind == kRowTarget) run.SetState(kStateWriting);
    DWORD options = 0, speed = 0;
    if (m_advanced) m_advanced->GetReadOptions(options, speed);
    // Speed goes in the high word, options in the low one: 0x00B00000 and 0x0123 make 0x00B00123.
    m_readOptions = (speed & 0xFFFF0000u) | (options & 0xFFFFu);
    if (m_doc) {
      const DWORD jitter = options & 0x300;
      // Only 0x200 and 0x300 pass unchanged; 0x100 and a value without either bit both become
      // 0x100, so the document never gets a mode of 0.
      m_doc->m_readMode = jitter == 0x200 || jitter == 0x300 ? jitter : 0x100;
    }
    if (m_sourceTree.GetSafeHwnd()) m_sourceTree.SelectItem(nullptr);
    if (m_targetTree.GetSafeHwnd()) m_targetTree.SelectItem(nullptr);
    m_targets.RefreshTargetRows();
    if (GetSafeHwnd()) FillTargetTree();
  }
  EnableControls(FALSE);
  // The controls are disabled before the start so that the arrangement cannot change under the
  // run. If it does not start, they are released here, since no EndRun would follow.
  if (!run.Start(m_readOptions, m_workFolder)) EnableControls(TRUE);
}

void CDoc6SD::EndRun() {
  if (!m_run->Busy()) return;
  // Read before ThreadEnded is called, because the state may change there and the test below needs
  // to know what kind of run it was.
  const LONG state = m_run->State();
  m_run->ThreadEnded();
  EnableControls(TRUE);
  // A write made files in the working folder: new names count them.
  if (state == kStateWriteRequested || state == kStateWriting)
    m_targets.Settings().existingFiles = ReadExistingFileNames(m_workFolder, m_targets.Settings().texts);
}

// Inserts one row with its image, texts and attribute letters, then calls itself for the children.
// A track row directly at the root is a file target and is treated like a target in several
// places, hence the tests for TVI_ROOT.
HTREEITEM CDoc6SD::AddRow(const TargetRow& row, HTREEITEM parent) {
  // Row images: targets and sessions by their kind, tracks by their mode
  // (a file target by its file kind), index 0 (the pause) and the others.
  int image = -1;
  const DWORD sub = row.ref.subKind;
  if (row.ref.kind == kRowTarget) image = RowKindImage(sub, true);
  else if (row.ref.kind == kRowSession) image = RowKindImage(sub, false);
  else if (row.ref.kind == kRowTrack)
    image = TrackRowImage(parent == TVI_ROOT ? TargetFlags(m_targets.Toc(row.ref.Target())) : 0, sub,
                          sub == 1 || sub == 8 || sub == kSubTrackFileMode1   ? 15
                          : sub == 2 || sub == 9 || sub == kSubTrackFileMode2 ? 16
                                                                              : 14);
  else if (row.ref.kind == kRowIndex) image = row.ref.Index() == 0 ? 17 : 18;
  HTREEITEM item = m_targetTree.InsertItem(row.text.c_str(), image, image, parent, TVI_LAST);
  m_refs.push_back(row.ref);
  // The size after the push is the position plus one, so the first row gets 1 and 0 stays free for
  // rows without a reference. Nothing may be taken out of m_refs while these rows exist.
  m_targetTree.SetItemData(item, m_refs.size());
  const CCdxTOC& toc = m_targets.Toc(row.ref.Target());
  CString name, kind, address, length;
  if (row.ref.kind == kRowTarget || (row.ref.kind == kRowTrack && parent == TVI_ROOT)) {
    toc.Description(name, kind, address, length, static_cast<DWORD>(-1), 0, 0, FALSE);
    m_targetTree.SetItemState(item, INDEXTOSTATEIMAGEMASK(row.ref.mark == 1 ? 2 : 1), TVIS_STATEIMAGEMASK);
  } else if (row.ref.kind == kRowSession) {
    // A placeholder session has nothing to describe, so its address and length columns stay empty.
    if (row.ref.subKind != kSubPlaceholder && row.ref.Track() != 0)
      toc.Description(name, kind, address, length, row.ref.Session(), static_cast<DWORD>(-1), 0, FALSE);
  } else if (row.ref.kind == kRowTrack) {
    toc.Description(name, kind, address, length, row.ref.Session(), row.ref.Track(), static_cast<DWORD>(-1), FALSE);
    // Column 1 names the source the track comes from: its CD-Text title
    // (6602) or its number on the source disc (6562), and that disc.
    for (const CCAudioDisc& d : m_sourceDiscs) {
      if (d.identity != row.ref.identity) continue;
      const std::string disc = d.name.empty() ? Text(4426) + std::to_string(d.number) : d.name;
      const DWORD s = row.ref.Session(), t = row.ref.Track();
      // The numbers are checked against the contents before use; a row that points outside them
      // gets no track, and its own number is shown instead of the source position.
      const CCdxTrack* track = s < toc.SessionTot() && t < toc.SessionGet(s).TrackTot() ? &toc.SessionGet(s).TrackGet(t)
                                                                                        : nullptr;
      const std::string title = track && track->m_cdText.GetSize()
                                    ? std::string(static_cast<LPCTSTR>(track->m_cdText[0].m_texts[0]))
                                    : std::string();
      // Each format gets its own arguments: 6562 a number and the disc, 6602 the title and the
      // disc. A changed text resource must keep their order and types. The stored source position
      // counts from 0, so 1 is added for display.
      const std::string format = Text(title.empty() ? 6562 : 6602);
      std::vector<char> source(format.size() + disc.size() + title.size() + 16);
      if (title.empty())
        std::snprintf(source.data(), source.size(), format.c_str(),
                      static_cast<int>(track ? track->m_sourcePosition + 1 : t + 1), disc.c_str());
      else std::snprintf(source.data(), source.size(), format.c_str(), title.c_str(), disc.c_str());
      m_targetTree.SetItemText(item, source.data(), 1);
    }
  } else if (row.ref.kind == kRowIndex) {
    // An index row: its name and kind ("Index 01 ..."), its place and length.
    toc.Description(name, kind, address, length, row.ref.Session(), row.ref.Track(), row.ref.Index(), FALSE);
    const std::string label = std::string(static_cast<LPCTSTR>(name)) + " " + static_cast<LPCTSTR>(kind);
    m_targetTree.SetItemText(item, label.c_str(), 0);
  }
  m_targetTree.SetItemText(item, address, 2);
  m_targetTree.SetItemText(item, length, 3);
  // Column 4: the attribute letters of a target by its flag word, of a
  // track by its own. A file target's row reads the target's word without
  // its file-type bits (they share bits with the track letters).
  if (row.ref.kind == kRowTarget) {
    m_targetTree.SetItemText(item, AttributeText(TargetFlags(toc), kRowTarget, row.ref.subKind).c_str(),
                             kColAttributes);
  } else if (row.ref.kind == kRowTrack && parent == TVI_ROOT) {
    const DWORD flags = TargetFlags(toc) & ~(kFlagWav | kFlagMp3 | kFlagWma | kFlagMpeg);
    m_targetTree.SetItemText(item, AttributeText(flags, kRowTrack, row.ref.subKind).c_str(), kColAttributes);
  } else if (row.ref.kind == kRowTrack && row.ref.Session() < toc.SessionTot() &&
             row.ref.Track() < toc.SessionGet(row.ref.Session()).TrackTot()) {
    const DWORD flags = toc.SessionGet(row.ref.Session()).TrackGet(row.ref.Track()).m_flags;
    m_targetTree.SetItemText(item, AttributeText(flags, kRowTrack, row.ref.subKind).c_str(), kColAttributes);
  }
  for (const TargetRow& child : row.children) AddRow(child, item);
  // Expanding comes after the children are inserted, because a row without children has nothing to
  // open.
  if (row.ref.kind == kRowTarget || row.ref.kind == kRowSession) m_targetTree.Expand(item, TVE_EXPAND);
  return item;
}

// Rebuilds the source tree from the device list: group, drive, disc, session, track and index
// rows. Each row's item data is a packed SourceRowCode with kind, drive and position, from which
// SelectedSources later works out what was chosen.
void CDoc6SD::FillSourceTree(const std::vector<SourceDevice>& devices) {
  m_devices = devices;
  // All row handles become invalid with the next line, so the remembered preview row is given up
  // first.
  m_previewRow = nullptr;
  m_sourceTree.DeleteAllItems();
  int openGroup = -1;
  HTREEITEM groupRow = nullptr;
  for (const SourceDevice& d : devices) {
    const bool grouped = d.group >= 0;
    // A group row is added whenever the group differs from that of the device before. Members must
    // therefore follow each other: the order 0, 0, -1, 0 would produce two rows for group 0.
    if (grouped && d.group != openGroup) {
      // A changer's group row carries the changer's index; a cluster's none.
      const bool changer = d.changer != 0xFFFFFFFFu;
      groupRow = m_sourceTree.InsertItem(d.groupName.c_str(), changer ? 2 : 1, changer ? 2 : 1);
      m_sourceTree.SetItemData(groupRow, SourceRowCode::Make(1, 0, 0, 0, changer ? d.changer & 0x7F : 0, true).code);
    }
    openGroup = grouped ? d.group : -1;
    bool present = d.disc && d.disc->SessionTot();
    const int driveImage = d.imageRecorder ? 5 : d.recorder ? 4 : 3;
    HTREEITEM drive = m_sourceTree.InsertItem(d.name.c_str(), driveImage, driveImage, grouped ? groupRow : TVI_ROOT);
    // The index field of a drive row tells whether a disc with sessions is present: 1 if so, 0 if
    // not.
    m_sourceTree.SetItemData(drive, SourceRowCode::Make(2, d.index, 0, 0, present ? 1 : 0, grouped).code);
    if (grouped) m_sourceTree.Expand(groupRow, TVE_EXPAND);
    if (!present) continue;
    const CCdxTOC& toc = *d.disc;
    CString name, kind, address, length;
    toc.Description(name, kind, address, length, static_cast<DWORD>(-1), 0, 0, FALSE);
    // The disc's kind, or its CD-Text title and performer.
    std::string title = static_cast<LPCTSTR>(kind);
    if (toc.m_albums.GetSize()) {
      const CCdxTextAlbum& album = toc.m_albums[0];
      title = static_cast<LPCTSTR>(album.m_texts[CCdxTextAlbum::kTitle]);
      const std::string performer = static_cast<LPCTSTR>(album.m_texts[CCdxTextAlbum::kPerformer]);
      if (!performer.empty()) title += Text(6105) + performer;
    }
    // Disc images: 6 audio, 7 data, 8 other data, 9 empty or open.
    const DWORD first = toc.SessionTot() && toc.SessionGet(0).TrackTot() ? toc.SessionGet(0).m_type : 4;
    const int discImage = first == 4 ? 9 : first == 1 ? 7 : first == 0 ? 6 : 8;
    HTREEITEM disc = m_sourceTree.InsertItem(title.c_str(), discImage, discImage, drive);
    // A disc row carries the number of sessions in the field where session and track rows keep
    // their session number.
    m_sourceTree.SetItemData(disc, SourceRowCode::Make(3, d.index, toc.SessionTot(), 0, 0, grouped).code);
    m_sourceTree.SetItemText(disc, address, 1);
    m_sourceTree.SetItemText(disc, length, 2);
    // A DVD's tracks have no index rows.
    const bool indexRows = !toc.IsDVD();
    for (DWORD s = 0; s < toc.SessionTot(); ++s) {
      toc.Description(name, kind, address, length, s, static_cast<DWORD>(-1), 0, FALSE);
      const DWORD type = toc.SessionGet(s).m_type;
      const int sessionImage = type == 4 ? 13 : type == 1 ? 11 : type == 0 ? 10 : 12;
      HTREEITEM session = m_sourceTree.InsertItem(name, sessionImage, sessionImage, disc);
      m_sourceTree.SetItemData(session, SourceRowCode::Make(4, d.index, s, 0, 0, grouped).code);
      m_sourceTree.SetItemText(session, address, 1);
      m_sourceTree.SetItemText(session, length, 2);
      for (DWORD t = 0; t < toc.SessionGet(s).TrackTot(); ++t) {
        toc.Description(name, kind, address, length, s, t, static_cast<DWORD>(-1), FALSE);
        const CCdxTrack& track = toc.SessionGet(s).TrackGet(t);
        // "01 <title>", or the track's kind without CD-Text.
        const std::string title = track.m_cdText.GetSize()
                                      ? std::string(static_cast<LPCTSTR>(track.m_cdText[0].m_texts[0]))
                                      : std::string(static_cast<LPCTSTR>(kind));
        const std::string format = Text(4428);
        std::vector<char> text(format.size() + title.size() + 16);
        std::snprintf(text.data(), text.size(), format.c_str(), static_cast<int>(t + 1), title.c_str());
        const int trackImage = track.m_mode == 0 ? 14 : track.m_mode == 1 ? 15 : 16;
        HTREEITEM row = m_sourceTree.InsertItem(text.data(), trackImage, trackImage, session);
        m_sourceTree.SetItemData(row, SourceRowCode::Make(5, d.index, s, t, 0, grouped).code);
        m_sourceTree.SetItemText(row, address, 1);
        m_sourceTree.SetItemText(row, length, 2);
        if (!indexRows) continue;
        for (DWORD j = 0; j < track.IndexTot() && j < 128; ++j) {
          // An index whose entry is 0 gets no row. The label still uses the true number j, so a
          // gap does not renumber the later ones.
          if (track.m_indexes[static_cast<INT_PTR>(j)] == 0) continue;
          toc.Description(name, kind, address, length, s, t, j, FALSE);
          const std::string label = std::string(static_cast<LPCTSTR>(name)) + " " + static_cast<LPCTSTR>(kind);
          HTREEITEM index = m_sourceTree.InsertItem(label.c_str(), j == 0 ? 17 : 18, j == 0 ? 17 : 18, row);
          m_sourceTree.SetItemData(index, SourceRowCode::Make(6, d.index, s, t, j, grouped).code);
          m_sourceTree.SetItemText(index, address, 1);
          m_sourceTree.SetItemText(index, length, 2);
        }
      }
      m_sourceTree.Expand(session, TVE_EXPAND);
    }
    m_sourceTree.Expand(disc, TVE_EXPAND);
    m_sourceTree.Expand(drive, TVE_EXPAND);
  }
}

// Rebuilds the target tree from the arrangement, followed by the fixed rows. m_refs and m_fixed
// are emptied together with the rows, since both describe rows that no longer exist; handles kept
// from before must not be used after this call.
void CDoc6SD::FillTargetTree() {
  m_targetTree.DeleteAllItems();
  m_refs.clear();
  m_fixed.clear();
  for (const TargetRow& row : m_targets.Rows()) AddRow(row, TVI_ROOT);
  const ArrangeSettings& s = m_targets.Settings();
  // The order in which rows enter m_fixed is a contract. PlaceOfRow turns the position into a
  // PlaceKind, WindowProc expands entry 1 as the files group, and entries 2 to 4 are the audio
  // kinds.
  m_fixed.push_back(m_targetTree.InsertItem(Text(4438).c_str(), 20, 20, TVI_ROOT, TVI_LAST));
  const int group = FilesGroupImage(s.defaultAudioKind);
  HTREEITEM files = m_targetTree.InsertItem(Text(6024).c_str(), group, group, TVI_ROOT, TVI_LAST);
  m_fixed.push_back(files);
  // WAV, MP3 (41 without its codec), WMA (42), data track files, MPEG.
  const int kinds[] = {14, s.mp3Available ? 32 : 41, s.wmaAvailable ? 33 : 42, 15, 16};
  const UINT texts[] = {6594u, 6595u, 6596u, 6597u, 6598u};
  for (int i = 0; i < 5; ++i)
    m_fixed.push_back(m_targetTree.InsertItem(Text(texts[i]).c_str(), kinds[i], kinds[i], files));
  for (DWORD k = 0; k < 3; ++k) {
    // Kind rows WAV (2), MP3 (1), WMA (0): state image 6 for the default.
    DWORD kind = 2 - k;
    m_targetTree.SetItemState(m_fixed[2 + k], INDEXTOSTATEIMAGEMASK(kind == s.defaultAudioKind ? 6 : 5),
                              TVIS_STATEIMAGEMASK);
  }
  m_targetTree.Expand(files, TVE_EXPAND);
}

// Tells the user why a name was refused and opens the same cell for editing again. The page is
// disabled while the message shows, so that no other row can be edited meanwhile.
void CDoc6SD::RefuseName(UINT text) {
  EnableWindow(FALSE);
  const std::string reason = Text(text);
  if (m_doc && m_doc->m_log) {
    SCdxMsgBox box{};
    box.lpszText = reason.c_str();
    box.nFlags = MB_OK | MB_ICONINFORMATION;
    box.nResult = IDCANCEL;
    m_doc->m_log->MessageBoxA(box);
  } else {
    AfxMessageBox(reason.c_str(), MB_OK | MB_ICONINFORMATION);
  }
  EnableWindow(TRUE);
  // The tree keeps the row whose name it refused selected (taken after the
  // box: the trees may have been built again meanwhile).
  if (!GetSafeHwnd() || !m_targetTree.GetSafeHwnd()) return;
  HTREEITEM row = m_targetTree.GetSelectedItem();
  // After a rebuild the selection may be gone or lie on a row without a reference, such as a fixed
  // one; there is no name to edit then.
  if (!row || !RowRef(row)) return;
  m_targetTree.SetFocus();
  m_targetTree.EditCell(row, kColName);
}

// Translates a tree row into a place for drops. The kind has to be tested before the numbers are
// used: a null or unknown row leaves them at their defaults, and an index row fills them in
// although its kind is None.
DropPlace CDoc6SD::PlaceOfRow(HTREEITEM row) const {
  DropPlace p;
  if (row == nullptr) return p;
  for (size_t i = 0; i < m_fixed.size(); ++i)
    if (m_fixed[i] == row) {
      // Position 0 gives NewDisc itself and position 1 the next kind, FilesGroup. The enumeration
      // and the insertion order in FillTargetTree must be changed together.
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
    // A track row without a parent is a file target, so dropping on it addresses the target and
    // not a track inside it.
    case kRowTrack: p.kind = m_targetTree.GetParentItem(row) ? PlaceKind::Track : PlaceKind::Target; break;
    default: p.kind = PlaceKind::None; break;
  }
  return p;
}

}  // namespace compilation
