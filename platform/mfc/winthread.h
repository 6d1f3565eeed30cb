// CWinThread: a thread of the framework on the win32 layer's threads.
//
// AfxBeginThread starts a worker (a controlling function and its
// parameter) or a thread of a CWinThread-derived class (InitInstance, Run,
// ExitInstance). With m_bAutoDelete (the default) the object deletes itself
// when the thread ends, closing its thread handle; a caller that waits on
// m_hThread after starting such a thread takes its own handle first
// (DuplicateHandle) or clears m_bAutoDelete before the thread may end
// (start it with CREATE_SUSPENDED).
#pragma once

#include "mfc/object.h"
#include "win32/threads.h"
#include "win32/types.h"

class CWnd;

typedef UINT (*AFX_THREADPROC)(LPVOID);

class QEL_EXPORT CWinThread : public CObject {
  DECLARE_DYNCREATE(CWinThread)
 public:
  CWinThread();
  CWinThread(AFX_THREADPROC pfnThreadProc, LPVOID pParam);
  ~CWinThread() override;
  CWinThread(const CWinThread&) = delete;
  CWinThread& operator=(const CWinThread&) = delete;

  // Starts the thread; FALSE when it cannot be created.
  BOOL CreateThread(DWORD dwCreateFlags = 0, UINT nStackSize = 0, LPSECURITY_ATTRIBUTES lpSecurityAttrs = nullptr);
  DWORD ResumeThread();
  DWORD SuspendThread();
  int GetThreadPriority();
  BOOL SetThreadPriority(int nPriority);
  operator HANDLE() const { return m_hThread; }

  // For threads of a derived class: InitInstance returning FALSE ends the
  // thread at once (through ExitInstance); otherwise Run runs and its result
  // is the exit code.
  virtual BOOL InitInstance();
  virtual int Run();
  virtual int ExitInstance();
  // Deletes the object when m_bAutoDelete is set.
  virtual void Delete();

  CWnd* m_pMainWnd;
  CWnd* m_pActiveWnd;
  BOOL m_bAutoDelete;
  HANDLE m_hThread;
  DWORD m_nThreadID;
  AFX_THREADPROC m_pfnThreadProc;
  LPVOID m_pThreadParams;

 private:
  static DWORD ThreadEntry(LPVOID param);
};

QEL_EXPORT CWinThread* AfxBeginThread(AFX_THREADPROC pfnThreadProc, LPVOID pParam,
                                      int nPriority = THREAD_PRIORITY_NORMAL, UINT nStackSize = 0,
                                      DWORD dwCreateFlags = 0, LPSECURITY_ATTRIBUTES lpSecurityAttrs = nullptr);
QEL_EXPORT CWinThread* AfxBeginThread(CRuntimeClass* pThreadClass, int nPriority = THREAD_PRIORITY_NORMAL,
                                      UINT nStackSize = 0, DWORD dwCreateFlags = 0,
                                      LPSECURITY_ATTRIBUTES lpSecurityAttrs = nullptr);
// Ends the calling thread (which must have been started by AfxBeginThread)
// with the exit code, unwinding its stack.
[[noreturn]] QEL_EXPORT void AfxEndThread(UINT nExitCode, BOOL bDelete = TRUE);
// The CWinThread of the calling thread; null for threads not started by
// AfxBeginThread.
QEL_EXPORT CWinThread* AfxGetThread();
