// The project view base: the log's messages, the job and tray threads, the
// periodic update, the background, and the event list's commands, file and
// printout.
#include "shell/base_view.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/async_log.h"
#include "mfc/exceptions.h"
#include "mfc/file.h"
#include "shell/mivo_app.h"
#include "shell/mivo_doc.h"
#include "shell/options.h"
#include "ui/filedlg.h"
#include "ui/menu.h"
#include "ui/rcscript.h"
#include "win32/sync.h"
#include "win32/threads.h"

namespace {

std::string Str(UINT id) { return qelui::RcString(id); }

constexpr int kPrintWidth = 100;

// The session stays owned by the view's unique_ptr. This thread holds only the raw pointer, so the
// object must live until JoinThread has seen the thread end.
DWORD WINAPI SessionThread(LPVOID parameter) { return static_cast<CJobSession*>(parameter)->RunJob(); }

}  // namespace

// With an application object and its options, the status pane gets two callbacks instead of copied
// values. Both hold raw pointers to the options, and the second also to the application, so those
// objects must outlive the pane's use of them.
CBaseView::CBaseView(DWORD paneFlags)
    : m_background(GetSysColor(COLOR_BTNFACE)), m_statPane(paneFlags, this), m_app(AfxGetApp()) {
  m_sourceName = Str(311).c_str();
  if (CMivoApp* app = MivoApp(); app && app->GetOptions()) {
    COptions* options = app->GetOptions();
    // The settings are read anew on each call, so a change in the options shows the next time the
    // pane asks.
    m_statPane.SetSettingsSource([options] {
      CStatPane::LogSettings s;
      options->GetLogSettings(s.maxEvents, s.maxDays, s.hideLog, s.clearOnWrite, s.confirmOnClear, s.logFilter);
      s.notifyOnInputReq = options->GetNotifyOnInputReq();
      return s;
    });
    m_statPane.SetStartupSource([app, options] {
      CStatPane::StartupInfo info;
      CString text;
      options->GetProcessorText(text);
      info.systemLines.push_back(static_cast<LPCTSTR>(text));
      options->GetSystemVersionText(text);
      info.systemLines.push_back(static_cast<LPCTSTR>(text));
      options->GetVersionText(text);
      info.systemLines.push_back(static_cast<LPCTSTR>(text));
      options->GetOperatorText(text);
      info.systemLines.push_back(static_cast<LPCTSTR>(text));
      info.cdPlayer = app->m_cdPlayer;
      info.autoInsert = app->m_autoInsert;
      info.disconnect = app->m_disconnect;
      return info;
    });
  }
}

CBaseView::~CBaseView() {
  // A view goes after its document was asked to save, so a job has ended;
  // a thread still running is waited for before its session goes.
  for (auto* slot : {&m_jobSession, &m_readerTray, &m_writerTray})
    if (*slot) {
      // The join has to come before the reset, because RunJob is still using the object until the
      // thread ends.
      JoinThread(slot->get());
      slot->reset();
    }
  // Frees the text of a printout that began but never reached OnEndPrinting, which otherwise has
  // already set the pointer to null.
  CMivoDoc::FreeText(m_printText);
}

// ---------------------------------------------------------------------------
// Messages

LRESULT CBaseView::WindowProc(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_DESTROY:
    case WM_NCDESTROY: {
      // Events a job posted that the view no longer shows: their records
      // are the receiver's to free, and the queue drops what is left for a
      // window that is gone.
      MSG queued{};
      // The test of m_hWnd matters: PeekMessage with a null window would take these messages from
      // every window of the thread. The loop runs again at WM_NCDESTROY and so catches an event
      // posted between the two messages.
      while (m_hWnd && ::PeekMessage(&queued, m_hWnd, WM_CDXLOG_EVENT, WM_CDXLOG_EVENT, PM_REMOVE)) {
        if (queued.wParam & 1) delete reinterpret_cast<SCdxEvent*>(queued.lParam);
      }
      break;
    }
    case WM_CDXLOG_EVENT: {
      // Bit 0 of wParam says who owns the record: set, it is deleted here once the pane has taken
      // it in; clear, it stays with the sender. Message box requests follow the same rule.
      auto* event = reinterpret_cast<SCdxEvent*>(lp);
      LRESULT r = m_statPane.AddEvent(event);
      if (wp & 1) delete event;
      return r;
    }
    case WM_CDXLOG_MSGBOX: {
      auto* request = reinterpret_cast<SCdxMsgBox*>(lp);
      LRESULT r = m_statPane.ShowMessageBox(request);
      if (wp & 1) delete request;
      return r;
    }
    case WM_CDXLOG_SIGNAL:
      // The range is tested on the full WPARAM before the cast, so a large 64-bit value cannot be
      // cut down to a valid signal kind.
      if (wp <= 9) OnSignal(static_cast<UINT>(wp), static_cast<DWORD>(lp));
      break;
    case WM_CDXLOG_COPIES: {
      // wParam: the copies wanted (0 until stopped); lParam: the failed
      // ones in the high word, the copies done in the low word. Shown:
      // done of wanted.
      const DWORD value = static_cast<DWORD>(lp);
      // From here on OnUpdate leaves the copy display alone until the project's copy count
      // changes.
      m_copiesReported = true;
      // All bits set is a reset and no count. It has to be caught before the words are split, or
      // it would show as 65,535 copies done.
      if (value == 0xFFFFFFFFu) return m_statPane.SetCopies(0, 0);
      // A run until stopped that has made none yet: as before its start.
      if (wp == 0 && LOWORD(value) == 0) return m_statPane.ShowCopiesToMake(0);
      // With wParam 10 and lParam 0x00020005 the pane shows 5 of 10; the 2 failed copies in the
      // high word are not shown here.
      return m_statPane.SetCopies(LOWORD(value), static_cast<UINT>(wp));
    }
    case WM_CDXLOG_MSGBOXKILL: m_statPane.MessageBox().EndBox(static_cast<UINT>(lp)); return 0;
    case WM_SIZE: {
      // The base handles the message first and the client area is measured afterwards, so the size
      // passed on includes whatever the base changed.
      LRESULT r = CScrollView::WindowProc(msg, wp, lp);
      RECT rc{};
      GetClientRect(&rc);
      OnSize(static_cast<UINT>(wp), rc.right - rc.left, rc.bottom - rc.top);
      return r;
    }
    default: break;
  }
  return CScrollView::WindowProc(msg, wp, lp);
}

// Handles the signals on the window's side. A start or tray signal creates a session and its
// thread, and the matching done signal joins the thread and drops the session. An abort only sets
// an event in between. The document's m_jobRunning is the shared mark that work is under way, and
// OnUpdate stands still while it is set.
void CBaseView::OnSignal(UINT kind, DWORD value) {
  CMivoDoc* doc = m_doc;
  switch (kind) {
    case CdxSignalProgress:
    case CdxSignalScan: ShowProgress(value); break;
    case CdxSignalCache: m_statPane.SetCacheLevel(value); break;
    case CdxSignalStartJob:
    case CdxSignalJobResumed: {
      // The button has three states: 0 when a job could start, 1 while one runs, 2 when none can
      // start. Setting 2 first lets each refusal below simply break; a later OnUpdate brings back
      // 0 once UpdateControls agrees.
      m_statPane.SetActionButton(2);
      if (!doc) break;
      // A start that arrives while work is under way creates no second session; it only puts the
      // button back to its running state.
      if (doc->m_jobRunning == 1) {
        m_statPane.SetActionButton(1);
        break;
      }
      const JobSessionFactory& factory = GetJobSessionFactory();
      // Without a job object nothing can run: the start is refused.
      if (!factory.job || !CanStartJob()) break;
      doc->m_jobRunning = 1;
      m_statPane.SetActionButton(1);
      m_statPane.PrepareForJob();
      m_passStart = ::GetTickCount();
      m_lastPercent = 0;
      m_statPane.ShowRunProgress(0, -1);
      SetJobRunning(TRUE);
      // The event is a manual-reset one and stays set after an abort. Unless it is cleared before
      // the thread starts, the new job would find the previous job's abort.
      if (doc->m_abortEvent) ::ResetEvent(doc->m_abortEvent);
      m_jobSession = factory.job(doc);
      if (!m_jobSession || !StartThread(m_jobSession.get())) {
        // No thread: back to idle as if the job had ended at once.
        m_jobSession.reset();
        doc->m_jobRunning = 0;
        SetJobRunning(FALSE);
        m_statPane.SetActionButton(2);
      }
      break;
    }
    case CdxSignalJobDone:
      m_statPane.SetActionButton(2);
      // The thread is joined first: only then can the abort event be cleared without hiding it
      // from the job, and the session be dropped without taking it from under RunJob.
      if (m_jobSession) JoinThread(m_jobSession.get());
      if (doc && doc->m_abortEvent) ::ResetEvent(doc->m_abortEvent);
      m_jobSession.reset();
      if (!doc) break;
      doc->m_jobRunning = 0;
      // The job may have changed what is in the drives. With both marks set, the next CheckMedia
      // examines the media again instead of keeping the earlier readiness.
      doc->m_sourceChanged = 1;
      doc->m_targetChanged = 1;
      UpdateControls();
      SetJobRunning(FALSE);
      m_statPane.ClearProgress();
      break;
    case CdxSignalAbort:
      m_statPane.SetActionButton(2);
      if (!doc) break;
      if (doc->m_log) doc->m_log->Event(m_sourceName, 0, 6, 210, 0xFFFFFFFFu);
      // This only asks the job to stop. The session and m_jobRunning stay as they are until the
      // job's own done signal arrives and cleans up.
      if (doc->m_abortEvent) ::SetEvent(doc->m_abortEvent);
      break;
    case CdxSignalTray: {
      if (!doc) break;
      doc->m_jobRunning = 1;
      // The low word picks the drive, nonzero for the reader and 0 for the writer; the high word
      // goes to the session as the eject value. So 0x00010001 uses m_readerTray with eject 1.
      const int unit = LOWORD(value), eject = HIWORD(value);
      std::unique_ptr<CJobSession>& slot = unit ? m_readerTray : m_writerTray;
      // Each side has one tray session at a time, so a request for a side that is still busy is
      // dropped.
      if (slot) break;
      const JobSessionFactory& factory = GetJobSessionFactory();
      if (factory.tray) slot = factory.tray(doc, unit, eject);
      if (slot && !StartThread(slot.get())) slot.reset();
      // If no tray session came about, the mark set above is taken back, unless the other tray or
      // a job still needs it.
      if (!m_readerTray && !m_writerTray && !m_jobSession) doc->m_jobRunning = 0;
      break;
    }
    case CdxSignalTrayDone: {
      // Here the whole value picks the side, nonzero for the reader, as there is no eject part.
      std::unique_ptr<CJobSession>& slot = value ? m_readerTray : m_writerTray;
      if (slot) {
        JoinThread(slot.get());
        slot.reset();
      }
      if (doc && !m_readerTray && !m_writerTray) doc->m_jobRunning = 0;
      break;
    }
    case CdxSignalSpeed: m_statPane.SetSpeed(value); break;
    default: break;
  }
}

void CBaseView::ShowProgress(UINT percent) {
  if (percent > 100) return;
  // Progress without a job session, such as a scan's, has no pass to time, so -1 is given for the
  // time left.
  if (!m_jobSession) {
    m_statPane.ShowRunProgress(percent, -1);
    return;
  }
  // A job's passes (test write, write, verify, each copy) each count from
  // 0 again: the time left is that of the pass going on.
  const DWORD now = ::GetTickCount();
  // A fall in the percentage also marks a new pass, in case its 0 never arrived: 98 followed by 3
  // restarts the clock.
  if (percent == 0 || percent < m_lastPercent) m_passStart = now;
  m_lastPercent = percent;
  // Both tick counts are unsigned 32-bit values, so the difference stays right even when
  // GetTickCount wraps around during a pass.
  m_statPane.ShowRunProgress(percent, SecondsLeftOfPass(percent, now - m_passStart));
}

LONG SecondsLeftOfPass(UINT percent, DWORD elapsedMs) {
  // Below a second and a percent the pace says nothing yet.
  if (percent == 0 || percent > 100 || elapsedMs < 1000) return -1;
  // 30,000 ms at 25 percent gives 30,000 * 75 / 25 = 90,000 ms, or 90 seconds left. The product is
  // taken in 64 bits because it could pass 32 bits after about twelve hours.
  const ULONGLONG left = static_cast<ULONGLONG>(elapsedMs) * (100 - percent) / percent;
  // Adding 500 rounds to the nearest second: 1,499 ms becomes 1 and 1,500 ms becomes 2.
  return static_cast<LONG>((left + 500) / 1000);
}

// The new thread may already be inside RunJob before SetThread stores its handle, so RunJob must
// not count on the handle at its beginning. On FALSE the session still belongs to the caller,
// which has to drop it.
BOOL CBaseView::StartThread(CJobSession* session) {
  DWORD id = 0;
  HANDLE thread = ::CreateThread(nullptr, 2048, SessionThread, session, 0, &id);
  if (!thread) return FALSE;
  session->SetThread(thread, id);
  return TRUE;
}

// A null session or one without a thread returns at once. The wait blocks the window's own thread,
// so a session must not send the window a message and wait for the answer after its done signal;
// neither side would get on.
void CBaseView::JoinThread(CJobSession* session) {
  HANDLE thread = session ? session->Thread() : nullptr;
  if (!thread) return;
  // The job posted its last signal as its last action: the wait is short.
  ::WaitForSingleObject(thread, INFINITE);
  ::CloseHandle(thread);
  // With the handle cleared, a second join of the same session does nothing.
  session->SetThread(nullptr, 0);
}

// ---------------------------------------------------------------------------
// Framework

void CBaseView::OnInitialUpdate() {
  // With a document of another type m_doc stays null and no controls are made; the other methods
  // test for both.
  m_doc = dynamic_cast<CMivoDoc*>(GetDocument());
  if (!m_doc) return;
  // One abort event per document: a second view of it uses the same one.
  if (!m_doc->m_abortEvent) m_doc->m_abortEvent = ::CreateEvent(nullptr, TRUE, FALSE, nullptr);
  // The first call creates the controls and sets the minimum size, which OnSize below needs to
  // work out the scroll range.
  m_controlsExist = LayoutControls();
  RECT rc{};
  GetClientRect(&rc);
  OnSize(0, rc.right - rc.left, rc.bottom - rc.top);
  KeepUntouchedState();
}

// Does nothing once this view had input, any view marked the document as touched, a job runs, or
// no saved state exists yet. Otherwise the current project becomes the new saved state and counts
// as unmodified.
void CBaseView::KeepUntouchedState() {
  if (m_userInput || !m_controlsExist || (m_doc && m_doc->m_userTouched) || !m_doc || m_doc->m_jobRunning ||
      m_doc->m_savedState.empty())
    return;
  m_doc->m_modifiedRequest = FALSE;
  m_doc->SetModifiedFlag(FALSE);
  m_doc->KeepProjectState();
}

void CBaseView::OnUpdate(CView*, LPARAM, CObject*) {
  // Updates stop during a job, so the button and the copy display are then driven by signals
  // alone, and during a print preview until OnEndPrinting.
  if (!m_controlsExist || !m_doc || m_doc->m_jobRunning || m_printPreview) return;
  // UpdateControls may itself change the project, so it runs before the copy count and the
  // modified request are looked at.
  const int state = UpdateControls() ? 0 : 2;
  if (m_statPane.GetActionButton() != state) m_statPane.SetActionButton(state);
  // The copies a run will make, until a run reports its own (its result
  // stays until the count is changed).
  if (m_copiesShown != static_cast<int64_t>(m_doc->m_copies)) m_copiesReported = false;
  // Suppose a run of 3 copies has reported its result. It stays visible while the count is 3;
  // setting 5 clears the report mark above, and the 5 copies to make are shown.
  if (!m_copiesReported) {
    m_copiesShown = m_doc->m_copies;
    m_statPane.ShowCopiesToMake(m_doc->m_copies);
  }
  // This has to come before the test of m_modifiedRequest: in an untouched project it withdraws
  // the request that the refresh itself may have raised.
  KeepUntouchedState();
  if (m_doc->m_modifiedRequest) {
    m_doc->SetModifiedFlag(TRUE);
    m_doc->m_modifiedRequest = FALSE;
  }
}

void CBaseView::OnSize(UINT, int cx, int cy) {
  // Setting the scroll sizes can move the scroll position, so the position is read afterwards and
  // the children are placed last.
  SetScrollSizes(MM_TEXT, FillingSize(m_minimumSize, cx, cy));
  m_scrollPos = GetDeviceScrollPosition();
  if (m_controlsExist) LayoutControls();
}

void CBaseView::OnDraw(CDC* dc) {
  if (!m_controlsExist || !dc) return;
  // The children's areas leave the clip region before the fill; otherwise the background would be
  // painted over them.
  ExcludeChildAreas(dc);
  const SIZE total = GetTotalSize();
  dc->FillSolidRect(0, 0, total.cx, total.cy, GetSysColor(COLOR_BTNFACE));
  DrawViewFrame(dc, this, total);
}

// ---------------------------------------------------------------------------
// Commands

BOOL CBaseView::IsCommandEnabled(UINT id) {
  switch (id) {
    case ID_BASEVIEW_DELETE:
    case ID_BASEVIEW_COPY:
    case ID_BASEVIEW_CUT: return m_controlsExist && m_statPane.HasSelectedEvents();
    case ID_BASEVIEW_CLEAR_ALL:
    case ID_BASEVIEW_SELECT_ALL: return m_controlsExist && m_doc && !m_doc->m_events.empty();
    // Saving stays enabled for an empty list too; SaveEventsTo then logs an event and writes no
    // file.
    case ID_BASEVIEW_SAVE_EVENTS: return TRUE;
    // The print commands also end up here as disabled, so OnUpdateCmdUI enables them itself
    // without asking this method.
    default: return FALSE;
  }
}

BOOL CBaseView::OnUpdateCmdUI(CCmdUI* ui) {
  switch (ui->m_nID) {
    case ID_BASEVIEW_DELETE:
    case ID_BASEVIEW_COPY:
    case ID_BASEVIEW_CUT:
    case ID_BASEVIEW_CLEAR_ALL:
    case ID_BASEVIEW_SELECT_ALL:
    case ID_BASEVIEW_SAVE_EVENTS: ui->Enable(IsCommandEnabled(ui->m_nID)); return TRUE;
    // Printing an empty event list says that there is nothing to print.
    case ID_BASEVIEW_PRINT:
    case ID_BASEVIEW_PRINT_DIRECT:
    case ID_BASEVIEW_PRINT_PREVIEW: ui->Enable(TRUE); return TRUE;
    default: return CScrollView::OnUpdateCmdUI(ui);
  }
}

BOOL CBaseView::OnCommand(WPARAM wp, LPARAM lp) {
  // A zero lp means a menu or accelerator command; a control's notification carries its window
  // handle there. The high word, which is 1 for accelerators, is cut off to leave the command's
  // ID.
  if (lp == 0 && OnCmdMsg(LOWORD(wp))) return TRUE;
  return CScrollView::OnCommand(wp, lp);
}

BOOL CBaseView::PreTranslateMessage(MSG* msg) {
  // Noted before any translation, since a key turned into a command below returns early and would
  // otherwise not count as input.
  NoteUserInput(msg);
  if (msg && (msg->message == WM_KEYDOWN || msg->message == WM_SYSKEYDOWN) && m_statPane.GetSafeHwnd() &&
      m_statPane.IsEventListFocused()) {
    if (!m_eventListKeys) m_eventListKeys = LoadAcceleratorsFromModule(131);
    // TranslateAccelerator sends WM_COMMAND to this window, so the key arrives through OnCommand
    // and OnCmdMsg like a menu choice.
    if (m_eventListKeys && TranslateAccelerator(m_hWnd, m_eventListKeys, msg)) return TRUE;
  }
  return CScrollView::PreTranslateMessage(msg);
}

void CBaseView::NoteUserInput(const MSG* msg) {
  // The mark is set once and never taken back, so later messages leave here at once.
  if (m_userInput || !IsUserInput(msg)) return;
  m_userInput = true;
  if (m_doc) m_doc->m_userTouched = true;
}

void CBaseView::NoteUserCommand() {
  m_userInput = true;
  if (m_doc) m_doc->m_userTouched = true;
}

bool CBaseView::IsUserInput(const MSG* msg) {
  if (!msg) return false;
  switch (msg->message) {
    case WM_KEYDOWN:
      // A modifier key alone changes nothing; keys with Alt (WM_SYSKEYDOWN)
      // open the main frame's menus.
      return msg->wParam != VK_SHIFT && msg->wParam != VK_CONTROL && msg->wParam != VK_MENU;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDBLCLK:
    case WM_MOUSEWHEEL:
    case WM_DROPFILES: return true;
    default: return false;
  }
}

// The enabled state is checked again here because a command can arrive without a menu having asked
// for it. A disabled command still returns TRUE, so it counts as handled and is not passed on to
// the base.
BOOL CBaseView::OnCmdMsg(UINT id) {
  switch (id) {
    case ID_BASEVIEW_SAVE_EVENTS: OnSaveEvents(); return TRUE;
    case ID_BASEVIEW_CLEAR_ALL:
      if (IsCommandEnabled(id)) m_statPane.ClearEvents();
      return TRUE;
    case ID_BASEVIEW_SELECT_ALL:
      if (IsCommandEnabled(id)) m_statPane.SelectAllEvents();
      return TRUE;
    case ID_BASEVIEW_DELETE:
      if (IsCommandEnabled(id)) m_statPane.DeleteSelectedEvents();
      return TRUE;
    case ID_BASEVIEW_COPY:
      if (IsCommandEnabled(id)) m_statPane.CopySelectedEvents();
      return TRUE;
    case ID_BASEVIEW_CUT:
      if (IsCommandEnabled(id)) m_statPane.CutSelectedEvents();
      return TRUE;
    case ID_BASEVIEW_PRINT:
    case ID_BASEVIEW_PRINT_DIRECT: OnFilePrint(); return TRUE;
    case ID_BASEVIEW_PRINT_PREVIEW: OnFilePrintPreview(); return TRUE;
    default: return CScrollView::OnCmdMsg(id);
  }
}

void CBaseView::OnSaveEvents() {
  const std::string ext = Str(349), filter = Str(348);
  CFileDialog dlg(FALSE, ext.c_str(), nullptr, 0x8816, filter.c_str(), this);
  dlg.m_ofn.lpstrTitle = Str(350);
  if (dlg.DoModal() != IDOK) return;
  SaveEventsTo(dlg.GetPathName());
}

BOOL CBaseView::SaveEventsTo(const CString& path) {
  if (!m_doc) return FALSE;
  CCdxLog* log = m_doc->m_log;
  DWORD length = 0;
  // A null text means there is nothing to write. No file is created then, and only the event that
  // names the path is logged.
  char* text = m_doc->EventsToText(kPrintWidth, length);
  BOOL written = FALSE;
  if (text) {
    CFile file;
    CFileException error;
    int cause = CFileException::none;
    if (file.Open(path, CFile::modeCreate | CFile::modeWrite | CFile::shareExclusive, &error)) {
      try {
        file.Write(text, length);
        file.Close();
        // Set only after Close, because data still held back may fail to be written there. Open
        // reports its failure through the error object, while Write and Close throw; both ways end
        // in the same cause.
        written = TRUE;
      } catch (CFileException* e) {
        cause = e->m_cause;
        e->Delete();
      }
    } else {
      cause = error.m_cause;
    }
    if (!written && log) log->Event(m_sourceName, 3, 3, static_cast<DWORD>(cause), 0);
  }
  if (!written && log) log->Event(m_sourceName, 2, 3, 351, 351, static_cast<LPCSTR>(path));
  CMivoDoc::FreeText(text);
  return written;
}

// ---------------------------------------------------------------------------
// Printing

BOOL CBaseView::OnPreparePrinting(CPrintInfo* info) { return DoPreparePrinting(info); }

void CBaseView::OnBeginPrinting(CDC* dc, CPrintInfo* info) {
  m_printPreview = info ? info->m_bPreview : FALSE;
  const int points = std::atoi(Str(353).c_str());
  // A point is 1/72 inch: 10 points at 600 dots per inch give 6,000 / 72 = 83 device units.
  const int height = points * dc->GetDeviceCaps(LOGPIXELSY) / 72;
  m_printFont.DeleteObject();
  m_printFont.CreateFont(height, FW_NORMAL, FALSE, Str(352).c_str());
  // Text left over from an earlier start without an end is released before new text is fetched.
  CMivoDoc::FreeText(m_printText);
  m_printTextLength = 0;
  m_printText = m_doc ? m_doc->EventsToText(kPrintWidth, m_printTextLength) : nullptr;
  // With nothing to print, an event is logged and the page loop is stopped before any page is
  // made.
  if (!m_printText) {
    if (m_doc && m_doc->m_log) m_doc->m_log->Event(m_sourceName, 2, 3, 356, 356, m_doc->GetTitle().c_str());
    if (info) {
      info->SetMaxPage(0);
      info->m_bContinuePrinting = FALSE;
    }
    return;
  }
  m_lineCount = static_cast<UINT>(CMivoDoc::CountTextLines(m_printText, m_printTextLength));
  dc->SelectObject(&m_printFont);
  TEXTMETRIC tm{};
  dc->GetTextMetrics(&tm);
  // At least 1, because the line height is a divisor further down.
  m_lineHeight = std::max<int>(1, tm.tmHeight + tm.tmExternalLeading);
  // The width of a full line is measured on hyphens, so it holds for the text only as long as the
  // font in string 352 has a fixed pitch.
  m_textWidth = dc->GetTextExtent(std::string(kPrintWidth, '-').c_str()).cx;
  // Seven line heights are kept free: five above the text for the header and its rule, two below.
  // A page 6,600 units high with lines of 100 holds (6,600 - 700) / 100 = 59 lines.
  m_linesPerPage = static_cast<UINT>(std::max(1, (dc->GetDeviceCaps(VERTRES) - 7 * m_lineHeight) / m_lineHeight));
  // Rounds up: 120 lines at 59 a page give (120 + 58) / 59 = 3 pages. A text without lines still
  // gets one page with the header.
  const UINT pages = std::max<UINT>(1, (m_lineCount + m_linesPerPage - 1) / m_linesPerPage);
  if (info) info->SetMaxPage(pages);
  m_leftMargin = (dc->GetDeviceCaps(HORZRES) - m_textWidth) / 2;
}

void CBaseView::OnPrint(CDC* dc, CPrintInfo* info) {
  if (!m_printText || !info || !m_doc) return;
  // Selected again for each page, so that a page does not depend on the context still holding the
  // choice made in OnBeginPrinting.
  dc->SelectObject(&m_printFont);
  const UINT page = info->m_nCurPage;
  char pageText[128];
  // String 331 serves as the format, so it must not hold more than one conversion, and that one
  // must fit an unsigned number.
  std::snprintf(pageText, sizeof pageText, Str(331).c_str(), page);
  std::string header = m_doc->GetTitle();
  const size_t used = header.size() + std::strlen(pageText);
  // Spaces push the page text to the right edge: a title of 30 characters and a page text of 8 get
  // 62 between them. When both fill the width already, they follow each other directly.
  if (used < static_cast<size_t>(kPrintWidth)) header.append(kPrintWidth - used, ' ');
  header += pageText;
  dc->TextOut(m_leftMargin, 2 * m_lineHeight, header.c_str());
  // With lines of 100 units the rule is drawn at 200 + 150 = 350, between the header at 200 and
  // the first text line at 500.
  const int ruleY = 2 * m_lineHeight + 3 * m_lineHeight / 2;
  dc->MoveTo(m_leftMargin, ruleY);
  dc->LineTo(m_leftMargin + m_textWidth, ruleY);
  // Needed before the subtraction below, where an unsigned count of 0 minus 1 would wrap around to
  // a huge last line.
  if (m_lineCount == 0) return;
  const UINT first = (page - 1) * m_linesPerPage;
  const UINT last = std::min(first + m_linesPerPage - 1, m_lineCount - 1);
  for (UINT line = first; line <= last && first < m_lineCount; ++line) {
    CString text = CMivoDoc::GetTextLine(m_printText, m_printTextLength, static_cast<int>(line));
    dc->TextOut(m_leftMargin, static_cast<int>(5 + line - first) * m_lineHeight, text);
  }
}

void CBaseView::OnEndPrinting(CDC*, CPrintInfo*) {
  CMivoDoc::FreeText(m_printText);
  // Set to null so that neither the destructor nor the next OnBeginPrinting frees the same text
  // again.
  m_printText = nullptr;
  m_printTextLength = 0;
  m_printFont.DeleteObject();
  // Lets OnUpdate resume after a preview.
  m_printPreview = FALSE;
}
