// The status pane of a project view: the project's event list with its
// details, the job's status groups (progress, write cache, copies, speed),
// the start/abort button, and the message box that the job's questions
// appear in, placed over the status groups.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/event.h"
#include "core/log.h"
#include "shell/shared_controls.h"
#include "ui/afxwin.h"

class CStatPane;
namespace qelui {
class LocalLoop;
}

// The in-pane message box (template 152): answers one SCdxMsgBox request.
class CStatMessageBox : public CDialog {
 public:
  enum { IDD = 152 };
  explicit CStatMessageBox(CStatPane* owner);

  // Keeps the request and puts the box up over the pane's status area. A
  // request without a completion event (asked on the UI thread) returns
  // only once it is answered: a local loop runs until then.
  void Show(SCdxMsgBox* request);
  // Stores the answer (bit 0x80000000 added when 1242 is ticked), releases
  // the sender and takes the box down. Nothing without a request.
  void EndBox(UINT answer);
  BOOL IsUp() const { return m_request != nullptr; }
  // The answer value of an answer button (0 for a hidden one).
  UINT AnswerOf(int buttonId) const;

  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wp, LPARAM lp) override;
  BOOL PreTranslateMessage(MSG* msg) override;

 private:
  BOOL m_statusShownBefore = FALSE;
  UINT m_answers[5] = {0, 0, 0, 0, 0};
  qelui::LocalLoop* m_loop = nullptr;  // the local loop of a UI-thread request
  SCdxMsgBox* m_request = nullptr;
  CStatPane* m_owner;
  CPostIt m_background;
};

// The answer buttons' captions and values for a request's flags
// (flags & 0x4000000F); unused buttons have caption 0.
struct StatBoxButtons {
  UINT caption[5];
  UINT value[5];
};
StatBoxButtons StatBoxButtonsFor(UINT flags);

class CStatPane : public CDialog {
 public:
  enum { IDD = 149 };
  enum { kProgress = 0x1, kCache = 0x2, kCopies = 0x4, kSpeed = 0x8 };
  // The event-list settings, read when the project opens and a job starts.
  struct LogSettings {
    int maxEvents = 0, maxDays = 0, hideLog = 0, clearOnWrite = 0, confirmOnClear = 0, logFilter = 6;
    // The sound of a question: MessageBeep(value - 1); -1 plays none.
    int notifyOnInputReq = -1;
  };
  // What the project's log starts with besides its opening event: the
  // system-information lines and the drive-stress findings.
  struct StartupInfo {
    std::vector<std::string> systemLines;
    BOOL cdPlayer = FALSE, autoInsert = FALSE, disconnect = TRUE;
  };

  CStatPane(DWORD flags, CWnd* view);

  // Where the pane reads its settings; without one every setting is 0.
  void SetSettingsSource(std::function<LogSettings()> source) { m_settings = std::move(source); }
  // Where Init takes the start-up events from; without one only the
  // opening event is logged.
  void SetStartupSource(std::function<StartupInfo()> source) { m_startup = std::move(source); }
  // Creates the project's log (bound to the view's window) into the slot,
  // trims the stored events and fills the list. Returns 1.
  BOOL Init(std::vector<SCdxEvent>* events, BOOL* modified, CCdxLog** logSlot);
  // Uses an existing log (the document's, or a test's).
  void AttachLog(CCdxLog* log) { m_log = log; }

  BOOL AddEvent(const SCdxEvent* event);
  BOOL ShowMessageBox(SCdxMsgBox* request);
  BOOL SetProgress(UINT percent, UINT seconds);
  // The progress of a running pass: the percent and the time the pass
  // still needs, or the percent alone while that is not known (-1).
  BOOL ShowRunProgress(UINT percent, LONG secondsLeft);
  // No job runs: the bar is empty and the line says nothing (a percent and
  // a time there would tell of a run that is not going).
  BOOL ClearProgress();
  BOOL SetCacheLevel(UINT percent);
  BOOL SetCopies(UINT a, UINT b);
  // Before a run: none made of the copies the project asks for ("0" for
  // as many as the user feeds in).
  BOOL ShowCopiesToMake(DWORD wanted);
  BOOL SetSpeed(UINT tenths);
  BOOL SetActionButton(int state);
  int GetActionButton() const { return m_button; }
  BOOL PrepareForJob();
  BOOL ClearEvents();
  BOOL SelectAllEvents();
  BOOL DeleteSelectedEvents();
  BOOL CopySelectedEvents();
  BOOL CutSelectedEvents();
  // A pane whose window was never made passes delete, copy and cut to the
  // project's layout tree as the keys Delete, Ctrl+C and Ctrl+X.
  BOOL PassToLayoutTree(UINT key, UINT flags);
  BOOL HasSelectedEvents();
  BOOL IsEventListEmpty() const;
  BOOL IsEventListFocused();
  void RequestTray(BOOL reader);
  void ShowStatusControls(BOOL show);
  BOOL StatusShown() const { return m_statusShown; }
  CStatMessageBox& MessageBox() { return m_box; }
  CListCtrlEx& EventList() { return m_list; }
  // The area the message box is placed in (client co-ordinates).
  RECT StatusArea();

  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wp, LPARAM lp) override;
  BOOL OnNotify(WPARAM wp, LPARAM lp, LRESULT* result) override;
  LRESULT WindowProc(UINT msg, WPARAM wp, LPARAM lp) override;
  // Keeps the event list's margins to the pane's edges and widens the
  // details with it; never below the template's size.
  void OnSize(int cx, int cy);
  LogSettings Settings() const { return m_settings ? m_settings() : LogSettings{}; }

 private:
  void AddOwnEvent(DWORD id, DWORD type, const std::string& text);
  BOOL InsertEventRow(int row, const SCdxEvent& event);
  void ShowEventDetails(const SCdxEvent* event);
  void ShowTopEvent();
  void RemoveOldEvents(int days, BOOL updateList);
  void ShowGroups(BOOL show, BOOL hideCleared);
  void Modified() {
    if (m_modified) *m_modified = 1;
  }

  std::string m_source;
  CStatMessageBox m_box;
  CWnd* m_view;
  CCdxLog* m_log = nullptr;
  DWORD m_flags;
  int m_button = 2;
  BOOL m_statusShown = FALSE;
  BOOL m_initialised = FALSE;
  int m_maxEvents = 0;
  std::string m_copiesFormat, m_cacheFormat, m_progressFormat;
  std::vector<SCdxEvent>* m_events = nullptr;
  BOOL* m_modified = nullptr;
  std::function<LogSettings()> m_settings;
  std::function<StartupInfo()> m_startup;
  int m_minWidth = 0, m_minHeight = 0, m_listMargin = 0;
  CImageList m_images;
  CListCtrlEx m_list;
  CPostIt m_area;
};
