// CBaseView: the base of every project view. It owns the project's status
// pane, receives the messages of the project's cross-thread log (events,
// questions, signals, copy counts) from the job thread, starts and joins the
// job and tray threads, keeps the start button in step with the project's
// readiness on every periodic update, and offers the event list's edit,
// save and print commands. A derived view lays out its own pages.
#pragma once

#include <cstdint>
#include <memory>

#include "shell/job_session.h"
#include "shell/stat_pane.h"
#include "ui/afxwin.h"
#include "ui/printing.h"
#include "ui/scrollview.h"

class CMivoDoc;
class CCdxDeviceMgr;

// The seconds a pass still needs at `percent` done after `elapsedMs`, at
// its pace so far; -1 while nothing is done or the pass ran too briefly
// for its pace to tell.
LONG SecondsLeftOfPass(UINT percent, DWORD elapsedMs);

// Commands of a project view.
enum : UINT {
  ID_BASEVIEW_SAVE_EVENTS = 1303,
  ID_BASEVIEW_DELETE = 57632,
  ID_BASEVIEW_CLEAR_ALL = 57633,
  ID_BASEVIEW_COPY = 57634,
  ID_BASEVIEW_CUT = 57635,
  ID_BASEVIEW_SELECT_ALL = 57642,
  ID_BASEVIEW_PRINT = 57607,
  ID_BASEVIEW_PRINT_DIRECT = 57608,
  ID_BASEVIEW_PRINT_PREVIEW = 57609,
};

class CBaseView : public CScrollView {
 public:
  explicit CBaseView(DWORD paneFlags);
  ~CBaseView() override;

  LRESULT WindowProc(UINT msg, WPARAM wp, LPARAM lp) override;
  void OnInitialUpdate() override;
  void OnUpdate(CView* sender, LPARAM hint, CObject* hintObject) override;
  void OnDraw(CDC* dc) override;
  BOOL OnPreparePrinting(CPrintInfo* info) override;
  void OnBeginPrinting(CDC* dc, CPrintInfo* info) override;
  void OnPrint(CDC* dc, CPrintInfo* info) override;
  void OnEndPrinting(CDC* dc, CPrintInfo* info) override;
  BOOL OnCmdMsg(UINT id) override;
  // The view's commands (the event list's, printing) answer for their
  // state as IsCommandEnabled says.
  BOOL OnUpdateCmdUI(CCmdUI* ui) override;
  BOOL OnCommand(WPARAM wp, LPARAM lp) override;
  // While the event list has the keyboard focus, its keys (table 131:
  // select all, copy, cut, delete) become the view's commands.
  // Also notes the first input of the user inside the view: a key (not
  // a modifier alone or with Alt), a click, a wheel turn or a drop.
  BOOL PreTranslateMessage(MSG* msg) override;

  // What every project view implements.
  // First call: make and place the child windows, set the minimum size,
  // initialise the status pane and the pages; TRUE when the controls exist.
  // Later calls: place them again for the current size.
  virtual BOOL LayoutControls() = 0;
  // Final check before a job starts; FALSE refuses the start.
  virtual BOOL CanStartJob() = 0;
  // Brings document and pages up to date; TRUE when a job could start now.
  virtual BOOL UpdateControls() = 0;
  // Disables (TRUE) or re-enables (FALSE) what must not change during a job.
  virtual void SetJobRunning(BOOL running) = 0;
  // Takes the child windows' rectangles out of the clip region.
  virtual void ExcludeChildAreas(CDC* dc) = 0;
  // The project's window became the active one (TRUE) or another took its
  // place (FALSE): what the view shows in the main frame's shared bars
  // follows.
  virtual void OnProjectActivated(BOOL /*active*/) {}

  void OnSize(UINT type, int cx, int cy);
  // Whether a command of the view is enabled now (the menus' update rule).
  BOOL IsCommandEnabled(UINT id);
  // Command 1303: asks for a file and writes the event list there as text.
  void OnSaveEvents();
  // Writes the event list as text to `path`; FALSE when there was nothing
  // to write or the file could not be written (an event says which).
  BOOL SaveEventsTo(const CString& path);

  // Examines the source and target media of a copy-type project. The
  // out-flags tell whether a text was produced; TRUE when both are ready.
  static BOOL CheckMedia(CCdxDeviceMgr* devices, CMivoDoc* doc, BOOL& sourceTextSet, CString& sourceText,
                         BOOL& targetTextSet, CString& targetText);

  CMivoDoc* GetMivoDoc() const { return m_doc; }
  CStatPane& StatPane() { return m_statPane; }
  BOOL ControlsExist() const { return m_controlsExist; }
  // Takes the project as it is now as the state it was opened in, while
  // the user has not touched the view.
  void KeepUntouchedState();
  // A command of the main frame's menu or keys reached the project.
  void NoteUserCommand();
  // What counts as the user's input in a project's window: a key (not a
  // modifier alone, not with Alt), a click, a wheel turn or a drop.
  static bool IsUserInput(const MSG* msg);
  CJobSession* JobSession() const { return m_jobSession.get(); }
  CJobSession* TraySession(BOOL reader) const { return (reader ? m_readerTray : m_writerTray).get(); }
  const CString& SourceName() const { return m_sourceName; }

 protected:
  void OnSignal(UINT kind, DWORD value);
  // A progress signal: while a job runs, with the time its pass still
  // needs.
  void ShowProgress(UINT percent);
  // A session's thread (stack 2,048 bytes), started at once.
  BOOL StartThread(CJobSession* session);
  // Waits for the session's thread without a time-out and closes it.
  static void JoinThread(CJobSession* session);

  CBrush m_background;
  char* m_printText = nullptr;
  DWORD m_printTextLength = 0;
  CFont m_printFont;
  HACCEL m_eventListKeys = nullptr;
  int m_lineHeight = 0;
  int m_leftMargin = 0;
  int m_textWidth = 0;
  UINT m_lineCount = 0;
  UINT m_linesPerPage = 0;
  BOOL m_controlsExist = FALSE;
  SIZE m_minimumSize{0, 0};
  POINT m_scrollPos{0, 0};
  CStatPane m_statPane;
  CString m_sourceName;
  CWinApp* m_app = nullptr;
  CMivoDoc* m_doc = nullptr;
  BOOL m_printPreview = FALSE;
  std::unique_ptr<CJobSession> m_jobSession;
  std::unique_ptr<CJobSession> m_readerTray, m_writerTray;
  // Until the user presses a key, clicks or drops something in the view,
  // what its refreshes store in the project (the drives it chose, its
  // counts) is the project as opened, not a change to ask about.
  void NoteUserInput(const MSG* msg);
  bool m_userInput = false;
  // The project's copy count the status pane shows (-1: none yet), and
  // whether a run has reported its copies since.
  int64_t m_copiesShown = -1;
  bool m_copiesReported = false;
  // When the job's current pass began (a pass starts again at 0 percent)
  // and the last percent it reported.
  DWORD m_passStart = 0;
  UINT m_lastPercent = 0;
};
