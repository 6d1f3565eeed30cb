/*
 * Builds the job sessions the program runs for a project and gives each a route back to the UI
 * thread. InstallJobSessions creates a hidden window and registers two factories, one for project
 * runs and one for tray operations. Each session made gets the application's environment plus a
 * send function: login requests go to the hidden window, other messages to the window of the
 * document's log. The window has to exist before a session is made, because its handle is copied
 * at that moment.
 */
#include "jobs/job_sessions.h"

#include "core/async_log.h"
#include "jobs/login_dlg.h"
#include "shell/mivo_doc.h"

namespace {

// The window of a project's asynchronous log: the project view.
struct AsyncLogAccess : CCdxAsyncLog {
  using CCdxAsyncLog::m_hWnd;
};

HWND LogWindow(CCdxLog* log) {
  auto* async = dynamic_cast<CCdxAsyncLog*>(log);
  // The member pointer formed through the derived struct reaches the base's m_hWnd without casting
  // the log to a type it does not have.
  return async != nullptr ? async->*(&AsyncLogAccess::m_hWnd) : nullptr;
}

HWND g_requestWindow = nullptr;

LRESULT CALLBACK RequestProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_MIVO_LOGIN) return RunLoginRequest(nullptr, lParam);
  return DefWindowProc(hwnd, message, wParam, lParam);
}

}  // namespace

CJobEnvironment DocumentJobEnvironment(CMivoDoc* doc) {
  CJobEnvironment environment = ApplicationJobEnvironment();
  const HWND view = LogWindow(doc->m_log);
  const HWND requests = g_requestWindow;
  environment.sendToView = [view, requests](UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
    // SendMessage holds the job's thread until the dialog closes; with no request window the login
    // counts as cancelled.
    if (message == WM_MIVO_LOGIN)
      return requests != nullptr ? SendMessage(requests, message, wParam, lParam) : IDCANCEL;
    return view != nullptr ? SendMessage(view, message, wParam, lParam) : 1;
  };
  return environment;
}

void InstallJobSessions() {
  if (g_requestWindow == nullptr) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = &RequestProc;
    wc.lpszClassName = "RkwJobRequests";
    RegisterClassA(&wc);
    // Messages sent to a window run on the thread that created it, so this thread shows the login
    // dialogs and must pump messages.
    g_requestWindow = CreateWindowExA(0, "RkwJobRequests", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  }
  JobSessionFactory factory;
  factory.job = [](CMivoDoc* doc) -> std::unique_ptr<CJobSession> {
    return std::make_unique<CMivoJobSession>(std::make_unique<CMivoSession>(doc, DocumentJobEnvironment(doc)));
  };
  factory.tray = [](CMivoDoc* doc, int reader, int eject) -> std::unique_ptr<CJobSession> {
    return std::make_unique<CMivoJobSession>(
        std::make_unique<CMivoSession>(doc, reader, eject, DocumentJobEnvironment(doc)));
  };
  SetJobSessionFactory(factory);
}
