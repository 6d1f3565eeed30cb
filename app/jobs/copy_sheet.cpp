/*
 * Carries write settings between the document, the write pane and the copy sheet, and lays out the
 * view that holds them. Settings make a round trip: they are fed to the pane, read into a plain
 * value struct, compared with the document and then stored. A speed word packs two speeds, the
 * write speed in its low 16 bits and the read speed in its high 16 bits, so the helpers here
 * change one half and keep the other. The view creates both panes before it initialises the sheet,
 * which works through pointers to them.
 */
#include "jobs/copy_sheet.h"

#include <algorithm>

#include "core/log.h"
#include "jobs/erase_view.h"
#include "jobs/job_devices.h"
#include "jobs/view_layout.h"
#include "shell/mivo_doc.h"
#include "ui/rcscript.h"

namespace {

using jobviews::ChildRect;
using jobviews::StretchStatusPane;
using jobviews::WidenWindow;

constexpr DWORD kNoChanger = 0xFFFFFFFFu;

// Whether the pane shows the source's medium (the reader-to-writer drive
// writes what it reads) or the target's.
BOOL PaneDVD(const CMivoDoc* doc, EWritePaneKind kind) {
  return kind == kWritePaneReaderToWriter ? doc->m_sourceIsDVD : doc->m_targetIsDVD;
}

}  // namespace

// The defaults copy is read by position: 0 to 2 fill the three named words and the options follow
// from 3, so with four options it must hold at least seven entries in this order. The copy count
// and write mode are left as they are.
void ResetWritePaneWords(CMivoDoc* doc) {
  doc->m_cdSpeed = doc->m_defaultsCopy[0];
  doc->m_dvdSpeed = doc->m_defaultsCopy[1];
  doc->m_throughImage = static_cast<BOOL>(doc->m_defaultsCopy[2]);
  for (size_t i = 0; i < doc->m_writerOption.size(); ++i)
    doc->m_writerOption[i] = static_cast<BOOL>(doc->m_defaultsCopy[3 + i]);
}

DWORD WriteModesOf(const CCdxDeviceInfo& writer, BOOL labelPrinter) {
  DWORD modes = 1;
  if (writer.m_FlagsWrite & (1u << 21)) modes |= 2;
  if (writer.m_FlagsWrite & (1u << 20)) modes |= 4;
  if (labelPrinter) modes |= 8;
  if (writer.Rewritable(0)) modes |= 16;
  return modes;
}

DWORD WriteSpeedBitsOf(const CCdxDeviceInfo& writer, BOOL dvd, BOOL rewritable, DWORD known) {
  if (known != 0) return known;
  if (dvd) return rewritable ? writer.m_FlagsSpeedRWDVD : writer.m_FlagsSpeedWDVD;
  return rewritable ? writer.m_FlagsSpeedRW : writer.m_FlagsSpeedW;
}

void FeedWritePane(CWritePane& pane, const CMivoDoc* doc, const CCdxDeviceInfo& writer, BOOL labelPrinter,
                   EWritePaneKind kind) {
  const bool ownDrive = kind == kWritePaneReaderToWriter;
  const BOOL dvd = PaneDVD(doc, kind);
  const BOOL rewritable = ownDrive ? doc->m_sourceRewritable : doc->m_targetRewritable;
  // Reader to writer passes 0 as the known bits, so the target medium's bits can't override the
  // record's own speed word there.
  const DWORD bits = WriteSpeedBitsOf(writer, dvd, rewritable, ownDrive ? 0 : doc->m_targetSpeedBits);
  pane.SetWriteModes(WriteModesOf(writer, labelPrinter), TRUE, TRUE, labelPrinter);
  pane.SetWriterCapabilities(dvd, bits, writer.m_Reserved, static_cast<int>(kind));
  const DWORD word = dvd ? doc->m_dvdSpeed : doc->m_cdSpeed;
  pane.SetChoices(doc->m_copies, doc->m_writeMode, word & 0xFFFFu, static_cast<DWORD>(doc->m_throughImage),
                  doc->m_writerOption[0], doc->m_writerOption[1], doc->m_writerOption[2],
                  static_cast<DWORD>(doc->m_writerOption[3]));
}

void FeedWritePaneEmpty(CWritePane& pane, const CMivoDoc* doc, EWritePaneKind kind) {
  pane.SetWriteModes(0, TRUE, TRUE, FALSE);
  pane.SetWriterCapabilities(PaneDVD(doc, kind), 0, 0, 1);
}

BOOL ReadWritePane(CWritePane& pane, SWritePaneValues& v) {
  BOOL o7521 = FALSE, o7523 = FALSE, o7571 = FALSE;
  DWORD choice = 0;
  if (!pane.GetChoices(&v.count, &v.mode, &v.speed, &v.through, &o7521, &o7523, &o7571, &choice)) return FALSE;
  v.options[0] = o7521;
  v.options[1] = o7523;
  v.options[2] = o7571;
  v.options[3] = static_cast<BOOL>(choice);
  return TRUE;
}

// Masking both speeds keeps a change of the read half alone from counting as a difference. Options
// are compared as raw BOOL values.
bool WritePaneDiffers(const CMivoDoc* doc, const SWritePaneValues& v, DWORD speedWord) {
  if (v.count != doc->m_copies || v.mode != doc->m_writeMode || (v.speed & 0xFFFFu) != (speedWord & 0xFFFFu) ||
      v.through != static_cast<DWORD>(doc->m_throughImage))
    return true;
  for (size_t i = 0; i < 4; ++i)
    if (v.options[i] != doc->m_writerOption[i]) return true;
  return false;
}

void StoreWritePane(CMivoDoc* doc, const SWritePaneValues& v, DWORD& speedWord) {
  doc->m_copies = v.count;
  doc->m_writeMode = v.mode;
  // Keeps the read half: 0x00080004 with a pane speed of 0x10 becomes 0x00080010.
  speedWord = (speedWord & 0xFFFF0000u) | (v.speed & 0xFFFFu);
  doc->m_throughImage = static_cast<BOOL>(v.through);
  for (size_t i = 0; i < 4; ++i) doc->m_writerOption[i] = v.options[i];
}

int ReadSpeedOfWord(DWORD word) {
  const DWORD f = word >> 16;
  return f == 0xFFFF ? -1 : static_cast<int>(f);
}

DWORD WordWithReadSpeed(DWORD word, int speed) {
  // Any negative speed is stored as 0xFFFF, which ReadSpeedOfWord turns back into -1: 0x00080010
  // with -1 becomes 0xFFFF0010.
  const DWORD f = speed < 0 ? 0xFFFFu : static_cast<DWORD>(speed) & 0xFFFFu;
  return (word & 0xFFFFu) | (f << 16);
}

SWriterFacts WriterFactsOf(CJobDevices* devices, const SWriterChoice& choice, CCdxLog* log) {
  SWriterFacts facts;
  if (choice.accepted == 0) return facts;
  if (choice.combined.Changer() != kNoChanger) {
    facts.changer = TRUE;
    CCdxDeviceInfo robot;
    // TRUE looks the changer up among the robots rather than the drives. A failed lookup leaves
    // labelPrinter FALSE while changer stays TRUE.
    if (devices && devices->DeviceGet(choice.combined.Changer(), robot, TRUE, log))
      facts.labelPrinter = robot.HasPrinter();
  } else if (choice.combined.Network()) {
    facts.network = TRUE;
    facts.labelPrinter = choice.combined.HasPrinter();
  }
  return facts;
}

// ---------------------------------------------------------------------------
// Sheet

CCopySheet::CCopySheet(CWnd* parent, CStatPane* pane, CWritePane* writePane)
    : CPropertySheet(static_cast<UINT>(128), parent, 0), m_pane(pane), m_writePane(writePane) {
  m_source = qelui::RcString(311).c_str();
}

BOOL CCopySheet::OnInitDialog() {
  CPropertySheet::OnInitDialog();
  m_tabs.AttachToSheet(this);
  // Every page window exists from the start.
  for (int page = GetPageCount() - 1; page >= 0; --page) SetActivePage(page);
  if (!m_autoloaderTab) m_tabs.EnableItem(2, FALSE);
  return TRUE;
}

void CCopySheet::EnableAutoloaderTab(BOOL enable) {
  m_autoloaderTab = enable;
  // Before the tabs are attached just the flag is kept, and OnInitDialog applies it; the count
  // check covers sheets with fewer than three pages.
  if (m_tabs.m_hWnd && m_tabs.GetItemCount() > 2) m_tabs.EnableItem(2, enable);
}

void CCopySheet::Warn(DWORD id) {
  if (m_doc && m_doc->m_log) m_doc->m_log->Event(m_source, 1, 3, id, 0xFFFFFFFFu);
}

// ---------------------------------------------------------------------------
// View

CWritePaneView::CWritePaneView()
    : CBaseView(0xF), m_writePane(this, [this](const SCdxEvent& e) { m_statPane.AddEvent(&e); }) {}

BOOL CWritePaneView::LayoutControls() {
  CCopySheet& sheet = Sheet();
  // The sheet's window handle tells the first call, which creates everything, from later ones,
  // which just resize the panes.
  if (!sheet.m_hWnd) {
    if (!m_statPane.Create(CStatPane::IDD, this)) return FALSE;
    if (!m_writePane.Create(CWritePane::IDD, this)) return FALSE;
    if (!sheet.Create(this, WS_CHILD | WS_VISIBLE, 0)) return FALSE;
    const RECT s = ChildRect(&sheet);
    const int w = s.right - s.left, h = s.bottom - s.top;
    // Shifting and shrinking by 2 keeps the right and bottom edges at w and h: a 400 by 300 sheet
    // becomes 398 by 298 at (2, 2). The panes can therefore start at x = w and y = h without
    // overlapping it.
    sheet.MoveWindow(2, 2, w - 2, h - 2);
    const RECT p = ChildRect(&m_statPane);
    m_statPane.MoveWindow(7, h, p.right - p.left, p.bottom - p.top);
    const RECT q = ChildRect(&m_writePane);
    m_writePane.MoveWindow(w, 8, q.right - q.left, q.bottom - q.top);
    // The view scrolls to whichever pane ends further right: the write
    // pane beside the sheet may reach past the status pane below them.
    const RECT placed = ChildRect(&m_statPane), beside = ChildRect(&m_writePane);
    m_minimumSize = SIZE{std::max(placed.right, beside.right) + 8, placed.bottom + 8};
    m_statPane.Init(&m_doc->m_events, &m_doc->m_modifiedRequest, &m_doc->m_log);
    m_statPane.ShowWindow(SW_SHOW);
    m_writePane.ShowWindow(SW_SHOW);
    sheet.Init(ViewDevices(), m_doc);
    return TRUE;
  }
  // The status pane fills the rest of the view with an 8-pixel margin; the
  // write pane follows the width, and ends no further right than the status
  // pane (a write pane that reaches past it keeps the view's margin too).
  if (const int dx = StretchStatusPane(*this, m_statPane); dx != 0) {
    const RECT q = ChildRect(&m_writePane);
    const int right = std::min<int>(q.right + dx, ChildRect(&m_statPane).right);
    // With a right edge of 500, dx of 40 and the status pane ending at 520, the pane ends at 520,
    // not 540. The lower bound of 0 prevents a negative width when the view becomes very narrow.
    m_writePane.MoveWindow(q.left, q.top, std::max<int>(0, right - q.left), q.bottom - q.top);
  }
  return TRUE;
}

void CWritePaneView::SetJobRunning(BOOL running) {
  m_writePane.EnableControls(!running);
  Sheet().EnablePages(!running);
}

// Cuts the child windows out of the clip region so that later drawing on dc doesn't paint over
// them; a child without a window yet is skipped.
void CWritePaneView::ExcludeChildAreas(CDC* dc) {
  if (!dc) return;
  for (CWnd* w : {static_cast<CWnd*>(&m_writePane), static_cast<CWnd*>(&Sheet()), static_cast<CWnd*>(&m_statPane)}) {
    if (!w->m_hWnd) continue;
    const RECT r = ChildRect(w);
    dc->ExcludeClipRect(r.left, r.top, r.right, r.bottom);
  }
}
