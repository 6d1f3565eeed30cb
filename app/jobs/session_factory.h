// The program's job sessions in the project views: the factory that the
// views use to start a project's job or a tray operation makes a
// CMivoSession, and job requests that need the UI thread (the login of a
// network recorder) are answered there.
#pragma once

#include <memory>

#include "jobs/mivo_session.h"
#include "shell/job_session.h"

class CMivoJobSession : public CJobSession {
 public:
  explicit CMivoJobSession(std::unique_ptr<CMivoSession> session) : m_session(std::move(session)) {}
  DWORD RunJob() override { return m_session->RunJob(); }
  void SetThread(HANDLE thread, DWORD threadId) override {
    m_session->m_thread = thread;
    m_session->m_threadId = threadId;
  }
  HANDLE Thread() const override { return m_session->m_thread; }
  CMivoSession& Session() { return *m_session; }

 private:
  std::unique_ptr<CMivoSession> m_session;
};

// The environment of a session of `doc`: the application's devices and
// settings, and the way to the UI thread (the project view's window for the
// log's boxes, the window layer's UI-thread call for the login dialog).
CJobEnvironment DocumentJobEnvironment(CMivoDoc* doc);

// Installs the factory of the project views; call on the UI thread at
// start-up (it makes the request window there).
void InstallJobSessions();
