// CWinThread, AfxBeginThread and the sync objects.
#include <gtest/gtest.h>

#include <atomic>

#include "mfc/afx.h"
#include "qeltest/expect_raise.h"

namespace {

struct Work {
  HANDLE done = nullptr;
  std::atomic<int> runs{0};
  CWinThread* seenSelf = nullptr;
  int priority = 0;
};

UINT Worker(LPVOID p) {
  Work* w = static_cast<Work*>(p);
  w->seenSelf = AfxGetThread();
  w->priority = AfxGetThread()->GetThreadPriority();
  w->runs++;
  SetEvent(w->done);
  return 42;
}

UINT Ender(LPVOID p) {
  Work* w = static_cast<Work*>(p);
  w->runs++;
  AfxEndThread(7, FALSE);
}

class CCountingThread : public CWinThread {
  DECLARE_DYNCREATE(CCountingThread)
 public:
  static std::atomic<int> s_inits;
  static std::atomic<int> s_exits;
  BOOL InitInstance() override {
    s_inits++;
    return FALSE;  // ends at once
  }
  int ExitInstance() override {
    s_exits++;
    return 3;
  }
};
std::atomic<int> CCountingThread::s_inits{0};
std::atomic<int> CCountingThread::s_exits{0};
IMPLEMENT_DYNCREATE(CCountingThread, CWinThread)

}  // namespace

TEST(CWinThreadTest, WorkerRunsAndKeepsItsObjectWhenAsked) {
  Work w;
  w.done = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  CWinThread* t = AfxBeginThread(Worker, &w, THREAD_PRIORITY_BELOW_NORMAL, 0, CREATE_SUSPENDED);
  ASSERT_NE(t, nullptr);
  EXPECT_NE(t->m_nThreadID, 0u);
  t->m_bAutoDelete = FALSE;
  EXPECT_EQ(w.runs.load(), 0);  // suspended until resumed
  t->ResumeThread();
  ASSERT_EQ(WaitForSingleObject(t->m_hThread, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(w.runs.load(), 1);
  EXPECT_EQ(w.seenSelf, t);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(t->m_hThread, &code));
  EXPECT_EQ(code, 42u);
  delete t;
  CloseHandle(w.done);
  EXPECT_EQ(AfxGetThread(), nullptr);
}

TEST(CWinThreadTest, AutoDeleteAndEndThread) {
  Work w;
  w.done = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  CWinThread* t = AfxBeginThread(Worker, &w);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(WaitForSingleObject(w.done, 10000), WAIT_OBJECT_0);

  CWinThread* e = AfxBeginThread(Ender, &w, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
  HANDLE mine = nullptr;
  ASSERT_TRUE(
      DuplicateHandle(GetCurrentProcess(), e->m_hThread, GetCurrentProcess(), &mine, 0, FALSE, DUPLICATE_SAME_ACCESS));
  e->ResumeThread();
  ASSERT_EQ(WaitForSingleObject(mine, 10000), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(mine, &code));
  EXPECT_EQ(code, 7u);
  CloseHandle(mine);
  delete e;  // AfxEndThread(.., FALSE) left the object alive
  // The first, self-deleting thread cannot be joined and may still be inside
  // SetEvent: the event outlives that call by itself.
  CloseHandle(w.done);
}

TEST(CWinThreadTest, ThreadOfARuntimeClass) {
  const int inits = CCountingThread::s_inits.load();
  const int exits = CCountingThread::s_exits.load();
  CWinThread* t = AfxBeginThread(RUNTIME_CLASS(CCountingThread), THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(t->IsKindOf(RUNTIME_CLASS(CCountingThread)));
  t->m_bAutoDelete = FALSE;
  t->ResumeThread();
  ASSERT_EQ(WaitForSingleObject(t->m_hThread, 10000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeThread(t->m_hThread, &code);
  EXPECT_EQ(code, 3u);
  EXPECT_EQ(CCountingThread::s_inits.load(), inits + 1);
  EXPECT_EQ(CCountingThread::s_exits.load(), exits + 1);
  delete t;
  EXPECT_RAISES(AfxBeginThread(RUNTIME_CLASS(CFile)), CInvalidArgException);
}

TEST(SyncObjectsTest, CriticalSectionIsRecursiveAndSingleLockReleases) {
  CCriticalSection cs;
  {
    CSingleLock lock(&cs, TRUE);
    EXPECT_TRUE(lock.IsLocked());
    EXPECT_TRUE(cs.Lock());  // the same thread again
    cs.Unlock();
  }
  std::atomic<int> got{-1};
  HANDLE other = nullptr;
  struct Args {
    CCriticalSection* cs;
    std::atomic<int>* got;
  } args{&cs, &got};
  other = CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        Args* a = static_cast<Args*>(p);
        *a->got = a->cs->Lock(0) ? 1 : 0;
        if (*a->got == 1) a->cs->Unlock();
        return 0;
      },
      &args, 0, nullptr);
  ASSERT_EQ(WaitForSingleObject(other, 10000), WAIT_OBJECT_0);
  CloseHandle(other);
  EXPECT_EQ(got.load(), 1);  // free again after the CSingleLock ended

  cs.Lock();
  args.got->store(-1);
  other = CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        Args* a = static_cast<Args*>(p);
        *a->got = a->cs->Lock(20) ? 1 : 0;
        return 0;
      },
      &args, 0, nullptr);
  ASSERT_EQ(WaitForSingleObject(other, 10000), WAIT_OBJECT_0);
  CloseHandle(other);
  EXPECT_EQ(got.load(), 0);  // held by this thread: the timed lock gives up
  cs.Unlock();

  CEvent ev(FALSE, TRUE);
  EXPECT_FALSE(ev.Lock(0));
  ev.SetEvent();
  EXPECT_TRUE(ev.Lock(0));
  CMutex mutex;
  CSingleLock ml(&mutex);
  EXPECT_TRUE(ml.Lock());
  EXPECT_TRUE(ml.Unlock());
}
