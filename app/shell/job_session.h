// The job seam between a project view and the object that runs a project's
// job or tray operation on its own thread. The view creates a session when
// the status pane asks for a start (signal 3/6) or a tray operation
// (signal 7), runs CJobSession::RunJob on a new thread, stores the thread
// in the session, waits for the thread when the job reports its end
// (signal 4/8) and deletes the session. Aborting goes through the
// document's abort event, which the running job polls.
//
// The program installs the factories of its real job object at start-up;
// tests install scripted jobs. Without a factory no session is created and
// a start or tray request does nothing.
#pragma once

#include <functional>
#include <memory>

#include "win32/types.h"

class CMivoDoc;

class CJobSession {
 public:
  virtual ~CJobSession() = default;
  // The thread body: runs the job to its end and returns its result. The
  // job posts its last signal (4 for a project job, 8 for a tray job) on
  // the document's log as its last action.
  virtual DWORD RunJob() = 0;
  // Written by the view once the thread is running.
  virtual void SetThread(HANDLE thread, DWORD threadId) = 0;
  virtual HANDLE Thread() const = 0;
};

struct JobSessionFactory {
  // A project job for the document.
  std::function<std::unique_ptr<CJobSession>(CMivoDoc* doc)> job;
  // A tray job: `reader` non-zero for the project's reader, 0 for its
  // writers; `eject` non-zero to unload, 0 to load.
  std::function<std::unique_ptr<CJobSession>(CMivoDoc* doc, int reader, int eject)> tray;
};

// Installs the factories for the whole process (empty members remove them);
// returns the previous ones.
JobSessionFactory SetJobSessionFactory(JobSessionFactory factory);
const JobSessionFactory& GetJobSessionFactory();
