// Threads, priorities, counters, interlocked operations and thread-local
// storage.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "win32/windows.h"

namespace {

// Shared between a test and the thread it starts. The test sets `started` before the thread can
// run and keeps the structure alive until the thread has ended. The other fields are atomic
// because the test may read them while the thread is writing.
struct StartProbe {
  HANDLE started;
  std::atomic<DWORD> idSeen{0};
  std::atomic<bool> ran{false};
};

DWORD WINAPI Probe(LPVOID parameter) {
  auto* probe = static_cast<StartProbe*>(parameter);
  probe->idSeen = GetCurrentThreadId();
  probe->ran = true;
  // Signalled last, so a test that sees the event also finds the fields above filled in.
  SetEvent(probe->started);
  return 42;
}

TEST(Threads, CreatedSuspendedRunsOnlyAfterResumeWithItsExitCode) {
  StartProbe probe;
  probe.started = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 2048, Probe, &probe, CREATE_SUSPENDED, &id);
  ASSERT_NE(thread, nullptr);
  EXPECT_NE(id, 0u);
  EXPECT_EQ(GetThreadId(thread), id);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  // A thread that has not started yet counts as active, the same as a running one.
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(probe.started, 50), WAIT_TIMEOUT);
  EXPECT_FALSE(probe.ran.load());
  // Suspend counts stack up before the first start.
  EXPECT_EQ(SuspendThread(thread), 1u);
  // Both calls return the count from before the change. Creation leaves it at 1, the suspend
  // raises it to 2, and this resume returns 2 and leaves 1, so the thread still must not run. The
  // next resume returns 1, reaches 0 and starts it.
  EXPECT_EQ(ResumeThread(thread), 2u);
  EXPECT_EQ(WaitForSingleObject(probe.started, 20), WAIT_TIMEOUT);
  EXPECT_EQ(ResumeThread(thread), 1u);
  ASSERT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
  EXPECT_TRUE(probe.ran.load());
  EXPECT_EQ(probe.idSeen.load(), id);
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 42u);
  // An ended thread has no suspend count left, so resuming it returns 0.
  EXPECT_EQ(ResumeThread(thread), 0u);
  CloseHandle(thread);
  CloseHandle(probe.started);
}

TEST(Threads, SmallRequestedStackIsRaised) {
  // Static because the thread function may not capture anything if it is to convert to a function
  // pointer. It is read only after the wait for the thread.
  static size_t stackSize = 0;
  HANDLE thread = CreateThread(
      nullptr, 2048,
      [](LPVOID) -> DWORD {
        pthread_attr_t attributes;
        pthread_getattr_np(pthread_self(), &attributes);
        pthread_attr_getstacksize(&attributes, &stackSize);
        pthread_attr_destroy(&attributes);
        // Use a good part of it.
        volatile char buffer[256 * 1024];
        // Fills 256 KiB, far beyond the 2048 bytes requested, so the thread would crash on a stack
        // of that size. Returning one of the bytes turns the write into the exit code 1 checked
        // below.
        std::memset(const_cast<char*>(buffer), 1, sizeof buffer);
        return buffer[1000];
      },
      nullptr, 0, nullptr);
  ASSERT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeThread(thread, &code);
  EXPECT_EQ(code, 1u);
  // At least 1 MiB, whatever smaller size was asked for.
  EXPECT_GE(stackSize, 1u << 20);
  CloseHandle(thread);
}

TEST(Threads, ExitThreadSetsTheCode) {
  HANDLE thread = CreateThread(
      nullptr, 0, [](LPVOID) -> DWORD { ExitThread(77); }, nullptr, 0, nullptr);
  ASSERT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 77u);
  CloseHandle(thread);
}

TEST(Threads, DuplicatedPseudoHandleIsARealWaitableHandle) {
  HANDLE fromThread = nullptr;
  HANDLE haveHandle = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  HANDLE finish = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  DWORD idInside = 0;
  std::thread worker([&] {
    // GetCurrentThread gives a pseudo handle that means whichever thread uses it. It has to be
    // duplicated inside the worker; on the main thread it would name the main thread.
    EXPECT_TRUE(DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &fromThread, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    idInside = GetCurrentThreadId();
    SetEvent(haveHandle);
    WaitForSingleObject(finish, INFINITE);
  });
  // The event also orders access to `fromThread` and `idInside`, which are plain variables: the
  // worker writes them before signalling and the main thread reads them after this wait.
  ASSERT_EQ(WaitForSingleObject(haveHandle, 10000), WAIT_OBJECT_0);
  ASSERT_NE(fromThread, nullptr);
  EXPECT_NE(fromThread, GetCurrentThread());
  EXPECT_EQ(GetThreadId(fromThread), idInside);
  // The worker is still held by `finish`, so its handle cannot be signalled yet. The handle works
  // even though the thread came from std::thread and not from CreateThread.
  EXPECT_EQ(WaitForSingleObject(fromThread, 0), WAIT_TIMEOUT);
  SetEvent(finish);
  EXPECT_EQ(WaitForSingleObject(fromThread, 10000), WAIT_OBJECT_0);
  worker.join();
  CloseHandle(fromThread);
  CloseHandle(haveHandle);
  CloseHandle(finish);
}

TEST(Threads, DuplicateHandleAddsAReference) {
  HANDLE event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  HANDLE copy = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), event, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS));
  // Drops one of two references; the event has to live on until the copy is closed as well.
  CloseHandle(event);
  // The copy still works after the original is closed.
  EXPECT_TRUE(SetEvent(copy));
  EXPECT_EQ(WaitForSingleObject(copy, 0), WAIT_OBJECT_0);
  CloseHandle(copy);
}

TEST(Threads, PrioritiesAreRememberedAndCheckedForRange) {
  HANDLE self = GetCurrentThread();
  EXPECT_EQ(GetThreadPriority(self), THREAD_PRIORITY_NORMAL);
  // Priorities are changed on a thread of their own, so the thread running the tests keeps its
  // normal one.
  std::thread worker([] {
    for (int priority :
         {THREAD_PRIORITY_BELOW_NORMAL, THREAD_PRIORITY_HIGHEST, THREAD_PRIORITY_LOWEST, THREAD_PRIORITY_NORMAL}) {
      EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), priority));
      EXPECT_EQ(GetThreadPriority(GetCurrentThread()), priority);
    }
    EXPECT_FALSE(SetThreadPriority(GetCurrentThread(), 7));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  });
  worker.join();
  // The class applies to the whole process, so it is saved here and put back before the test ends.
  DWORD saved = GetPriorityClass(GetCurrentProcess());
  EXPECT_EQ(saved, NORMAL_PRIORITY_CLASS);
  EXPECT_TRUE(SetPriorityClass(GetCurrentProcess(), HIGH_PRIORITY_CLASS));
  EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), HIGH_PRIORITY_CLASS);
  EXPECT_TRUE(SetPriorityClass(GetCurrentProcess(), saved));
  EXPECT_FALSE(SetPriorityClass(GetCurrentProcess(), 0x12345));
}

TEST(Threads, TerminateThreadIsRefused) {
  HANDLE gate = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  HANDLE thread = CreateThread(
      nullptr, 0,
      [](LPVOID parameter) -> DWORD { return WaitForSingleObject(static_cast<HANDLE>(parameter), INFINITE); }, gate, 0,
      nullptr);
  // The refused call must leave the thread running normally, which it shows by ending on its own
  // once the gate opens.
  EXPECT_FALSE(TerminateThread(thread, 1));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  SetEvent(gate);
  EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
  CloseHandle(thread);
  CloseHandle(gate);
}

TEST(Counters, TickCountsAndPerformanceCounter) {
  ULONGLONG wide = GetTickCount64();
  // Read after the wide count, so the difference is the short time in between. Unsigned
  // subtraction stays right across a wrap: from 0xFFFFFFF0 to 0x10 it gives 32.
  DWORD narrow = GetTickCount();
  // The 32-bit count is the low half of the 64-bit one.
  EXPECT_LE(static_cast<DWORD>(narrow - static_cast<DWORD>(wide)), 1000u);
  LARGE_INTEGER frequency, first, second;
  EXPECT_TRUE(QueryPerformanceFrequency(&frequency));
  // One tick is a nanosecond, so the sleep of 2 ms below must advance the counter by at least
  // 2,000,000.
  EXPECT_EQ(frequency.QuadPart, 1000000000LL);
  EXPECT_TRUE(QueryPerformanceCounter(&first));
  Sleep(2);
  EXPECT_TRUE(QueryPerformanceCounter(&second));
  EXPECT_GE(second.QuadPart - first.QuadPart, 2000000LL);
  EXPECT_GE(GetTickCount64(), wide);
}

TEST(Interlocked, OperationsReturnTheWindowsValues) {
  LONG value = 5;
  // Increment and decrement return the new value, while the exchange calls return the old one.
  // That is why adding 3 to 9 yields 9 and leaves 12.
  EXPECT_EQ(InterlockedIncrement(&value), 6);
  EXPECT_EQ(InterlockedDecrement(&value), 5);
  EXPECT_EQ(InterlockedExchange(&value, 9), 5);
  EXPECT_EQ(InterlockedExchangeAdd(&value, 3), 9);
  EXPECT_EQ(value, 12);
  // The compare-exchange returns the old value whether or not it stored anything, so the caller
  // learns of success by comparing the result with the expected value: 12 against 11 fails, 12
  // against 12 stores 1.
  EXPECT_EQ(InterlockedCompareExchange(&value, 1, 11), 12);  // no match: unchanged
  EXPECT_EQ(value, 12);
  EXPECT_EQ(InterlockedCompareExchange(&value, 1, 12), 12);
  EXPECT_EQ(value, 1);
  // Two threads add 100000 each to one variable. With plain increments some updates could
  // overwrite each other, and the sum would fall short of 200000.
  LONG shared = 0;
  std::thread a([&] {
    for (int i = 0; i < 100000; ++i) InterlockedIncrement(&shared);
  });
  std::thread b([&] {
    for (int i = 0; i < 100000; ++i) InterlockedIncrement(&shared);
  });
  a.join();
  b.join();
  EXPECT_EQ(shared, 200000);
}

TEST(ThreadLocalStorage, ValuesArePerThread) {
  DWORD index = TlsAlloc();
  ASSERT_NE(index, TLS_OUT_OF_INDEXES);
  int mine = 1, theirs = 2;
  EXPECT_TRUE(TlsSetValue(index, &mine));
  std::thread other([&] {
    // The index is shared by both threads but the slot behind it is not: a thread that has stored
    // nothing reads null, even though the main thread has already set its own value.
    EXPECT_EQ(TlsGetValue(index), nullptr);
    TlsSetValue(index, &theirs);
    EXPECT_EQ(TlsGetValue(index), &theirs);
  });
  other.join();
  // The other thread stored its pointer under the same index and has ended, and neither may affect
  // the value held here.
  EXPECT_EQ(TlsGetValue(index), &mine);
  EXPECT_TRUE(TlsFree(index));
}

}  // namespace
