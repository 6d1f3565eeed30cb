#include "jobs/session_factory.h"

#include "core/async_log.h"
#include "jobs/login_dlg.h"
#include "shell/mivo_doc.h"
#include "ui/uithread.h"

namespace {

// The window of a project's asynchronous log: the project view.
HWND LogWindow(CCdxLog* log) {
  auto* async = dynamic_cast<CCdxAsyncLog*>(log);
  return async != nullptr ? async->Window() : nullptr;
}

}  // namespace

CJobEnvironment DocumentJobEnvironment(CMivoDoc* doc) {
  CJobEnvironment environment = ApplicationJobEnvironment();
  const HWND view = LogWindow(doc->m_log);
  environment.sendToView = [view](UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
    // A job's login request is answered by a dialog on the UI thread while
    // the job waits (no project view needed).
    if (message == WM_MIVO_LOGIN) {
      LRESULT answer = IDCANCEL;
      qelui::RunOnUiThread([&answer, lParam] { answer = RunLoginRequest(nullptr, lParam); });
      return answer;
    }
    return view != nullptr ? SendMessage(view, message, wParam, lParam) : 1;
  };
  return environment;
}

void InstallJobSessions() {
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
