#include "mfc/winthread.h"

#include "mfc/exceptions.h"
#include "win32/messages.h"

namespace {

thread_local CWinThread* t_currentThread = nullptr;

// Thrown by AfxEndThread and caught at the bottom of the thread.
struct EndThreadRequest {
  UINT exitCode;
  BOOL deleteObject;
};

}  // namespace

IMPLEMENT_DYNCREATE(CWinThread, CObject)

CWinThread::CWinThread()
    : m_pMainWnd(nullptr),
      m_pActiveWnd(nullptr),
      m_bAutoDelete(TRUE),
      m_hThread(nullptr),
      m_nThreadID(0),
      m_pfnThreadProc(nullptr),
      m_pThreadParams(nullptr) {}

CWinThread::CWinThread(AFX_THREADPROC pfnThreadProc, LPVOID pParam) : CWinThread() {
  m_pfnThreadProc = pfnThreadProc;
  m_pThreadParams = pParam;
}

CWinThread::~CWinThread() {
  if (m_hThread != nullptr) CloseHandle(m_hThread);
  m_hThread = nullptr;
}

BOOL CWinThread::CreateThread(DWORD dwCreateFlags, UINT nStackSize, LPSECURITY_ATTRIBUTES lpSecurityAttrs) {
  if (m_hThread != nullptr) return FALSE;
  // Started suspended so that the handle and id are set before the thread
  // body can run (and perhaps delete this object).
  DWORD id = 0;
  HANDLE h = ::CreateThread(lpSecurityAttrs, nStackSize, &CWinThread::ThreadEntry, this,
                            dwCreateFlags | CREATE_SUSPENDED, &id);
  if (h == nullptr) return FALSE;
  m_hThread = h;
  m_nThreadID = id;
  if (!(dwCreateFlags & CREATE_SUSPENDED)) ::ResumeThread(h);
  return TRUE;
}

DWORD CWinThread::ResumeThread() { return ::ResumeThread(m_hThread); }
DWORD CWinThread::SuspendThread() { return ::SuspendThread(m_hThread); }
int CWinThread::GetThreadPriority() { return ::GetThreadPriority(m_hThread); }
BOOL CWinThread::SetThreadPriority(int nPriority) { return ::SetThreadPriority(m_hThread, nPriority); }

BOOL CWinThread::InitInstance() { return FALSE; }

int CWinThread::Run() {
  // A thread's message loop: messages for its windows go to their window
  // procedures until WM_QUIT.
  MSG msg;
  for (;;) {
    BOOL r = GetMessage(&msg, nullptr, 0, 0);
    if (r == 0 || r == -1) break;
    TranslateMessage(&msg);
    DispatchMessage(&msg);
  }
  (void)ExitInstance();
  return static_cast<int>(msg.wParam);
}

int CWinThread::ExitInstance() { return 0; }

void CWinThread::Delete() {
  if (m_bAutoDelete) delete this;
}

DWORD CWinThread::ThreadEntry(LPVOID param) {
  CWinThread* self = static_cast<CWinThread*>(param);
  t_currentThread = self;
  UINT exitCode = 0;
  BOOL deleteObject = TRUE;
  try {
    if (self->m_pfnThreadProc != nullptr) {
      exitCode = self->m_pfnThreadProc(self->m_pThreadParams);
    } else if (!self->InitInstance()) {
      exitCode = static_cast<UINT>(self->ExitInstance());
    } else {
      exitCode = static_cast<UINT>(self->Run());
    }
  } catch (const EndThreadRequest& end) {
    exitCode = end.exitCode;
    deleteObject = end.deleteObject;
  }
  t_currentThread = nullptr;
  if (deleteObject) self->Delete();
  return exitCode;
}

CWinThread* AfxBeginThread(AFX_THREADPROC pfnThreadProc, LPVOID pParam, int nPriority, UINT nStackSize,
                           DWORD dwCreateFlags, LPSECURITY_ATTRIBUTES lpSecurityAttrs) {
  if (pfnThreadProc == nullptr) AfxThrowInvalidArgException();
  CWinThread* thread = new CWinThread(pfnThreadProc, pParam);
  if (!thread->CreateThread(dwCreateFlags | CREATE_SUSPENDED, nStackSize, lpSecurityAttrs)) {
    thread->Delete();
    return nullptr;
  }
  thread->SetThreadPriority(nPriority);
  if (!(dwCreateFlags & CREATE_SUSPENDED)) thread->ResumeThread();
  return thread;
}

CWinThread* AfxBeginThread(CRuntimeClass* pThreadClass, int nPriority, UINT nStackSize, DWORD dwCreateFlags,
                           LPSECURITY_ATTRIBUTES lpSecurityAttrs) {
  if (pThreadClass == nullptr || !pThreadClass->IsDerivedFrom(RUNTIME_CLASS(CWinThread))) {
    AfxThrowInvalidArgException();
  }
  CObject* object = pThreadClass->CreateObject();
  if (object == nullptr) AfxThrowInvalidArgException();
  CWinThread* thread = static_cast<CWinThread*>(object);
  if (!thread->CreateThread(dwCreateFlags | CREATE_SUSPENDED, nStackSize, lpSecurityAttrs)) {
    thread->Delete();
    return nullptr;
  }
  thread->SetThreadPriority(nPriority);
  if (!(dwCreateFlags & CREATE_SUSPENDED)) thread->ResumeThread();
  return thread;
}

void AfxEndThread(UINT nExitCode, BOOL bDelete) {
  if (t_currentThread == nullptr) ExitThread(nExitCode);
  throw EndThreadRequest{nExitCode, bDelete};
}

CWinThread* AfxGetThread() { return t_currentThread; }
