// Events, mutexes, semaphores, critical sections and waits within one
// process.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "win32/windows.h"

namespace {

// Threads blocked on an object right now, read under the object's lock.
uint32_t WaitersOf(HANDLE handle) {
  // The cell carries the lock and the waiter count that these tests read. The result of the cast
  // is used directly, so the handle must name an open waitable object.
  win32::SyncCell* cell = win32::HandleAs<win32::Waitable>(handle)->Cell();
  pthread_mutex_lock(&cell->lock);
  // The count is copied while the lock is held and may be out of date once the lock is dropped.
  // The tests therefore use it to learn that threads have arrived, not as a lasting fact.
  uint32_t waiters = cell->waiters;
  pthread_mutex_unlock(&cell->lock);
  return waiters;
}

// Yields until `count` threads block on the object.
void AwaitWaiters(HANDLE handle, uint32_t count) {
  while (WaitersOf(handle) < count) SwitchToThread();
}

// Owns the threads of one test and joins them when the scope ends, also when a failed ASSERT
// returns early. Destroying a std::thread that is still joinable would end the process. The
// threads must be able to finish by then, since the join has no time limit.
struct Waiters {
  std::vector<std::thread> threads;
  ~Waiters() {
    for (auto& thread : threads) thread.join();
  }
};

// Zero timeouts turn the waits into polls of the current state, so nothing here blocks. A wait
// that succeeds on a manual-reset event consumes nothing, which is why only ResetEvent makes the
// later poll time out.
TEST(Events, InitialStateAndManualReset) {
  HANDLE on = CreateEvent(nullptr, TRUE, TRUE, nullptr);
  HANDLE off = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(on, nullptr);
  ASSERT_NE(off, nullptr);
  EXPECT_EQ(WaitForSingleObject(on, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(on, 0), WAIT_OBJECT_0);  // manual: stays set
  EXPECT_EQ(WaitForSingleObject(off, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(ResetEvent(on));
  EXPECT_EQ(WaitForSingleObject(on, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(SetEvent(off));
  EXPECT_EQ(WaitForSingleObject(off, 0), WAIT_OBJECT_0);
  CloseHandle(on);
  CloseHandle(off);
}

TEST(Events, AutoResetReleasesExactlyOneWaiter) {
  HANDLE event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  // Counts the threads that got through: it starts at 0 and gains one post per woken thread. The
  // main thread can thus wait for one wake-up at a time, with a limit, instead of guessing with
  // sleeps.
  HANDLE done = CreateSemaphore(nullptr, 0, 10, nullptr);
  std::atomic<int> woken{0};
  {
    // Declared in an inner scope so that the threads are joined at its closing brace, before the
    // final count is read and the handles they use are closed.
    Waiters waiters;
    for (int i = 0; i < 4; ++i) {
      waiters.threads.emplace_back([&] {
        EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
        // Counted before the semaphore is released, so whoever takes a post from `done` already
        // sees this thread in `woken`.
        woken++;
        ReleaseSemaphore(done, 1, nullptr);
      });
    }
    // All four must be blocked before the signal, otherwise the test would not show that one
    // signal picks a single thread out of several.
    AwaitWaiters(event, 4);
    ASSERT_TRUE(SetEvent(event));
    ASSERT_EQ(WaitForSingleObject(done, 10000), WAIT_OBJECT_0);
    // No second waiter gets through on the same signal, and the event is
    // reset by the release.
    EXPECT_EQ(WaitForSingleObject(done, 200), WAIT_TIMEOUT);
    // The 200 ms wait above gave a wrongly released second thread time to report itself, so a
    // count of 1 here means that none did within that time.
    EXPECT_EQ(woken.load(), 1);
    AwaitWaiters(event, 3);
    for (int i = 0; i < 3; ++i) {
      // The signals go out one at a time. Setting an auto-reset event that is already set adds
      // nothing, so three calls in a row could release fewer than three threads and leave the join
      // hanging.
      SetEvent(event);
      ASSERT_EQ(WaitForSingleObject(done, 10000), WAIT_OBJECT_0);
    }
  }
  EXPECT_EQ(woken.load(), 4);
  // The last released waiter took the signal with it, so 1 + 3 signals for four threads leave the
  // event reset.
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  CloseHandle(event);
  CloseHandle(done);
}

// One SetEvent has to free all three threads, because nothing resets the event in between. The
// join at the end of the inner scope relies on that: a thread left behind would block it.
TEST(Events, ManualResetReleasesAllWaiters) {
  HANDLE event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  std::atomic<int> woken{0};
  {
    Waiters waiters;
    for (int i = 0; i < 3; ++i) {
      waiters.threads.emplace_back([&] {
        EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
        woken++;
      });
    }
    // Makes the signal meet threads that are really blocked. Late arrivals would also pass, since
    // the event stays set, but they would not test the wake-up.
    AwaitWaiters(event, 3);
    SetEvent(event);
  }
  EXPECT_EQ(woken.load(), 3);
  CloseHandle(event);
}

TEST(Events, PulseReleasesCurrentWaitersAndLeavesEventReset) {
  // The same steps run for both kinds of event: with two threads blocked, a manual-reset pulse
  // frees two and an auto-reset pulse frees one.
  for (BOOL manual : {TRUE, FALSE}) {
    HANDLE event = CreateEvent(nullptr, manual, FALSE, nullptr);
    std::atomic<int> woken{0};
    HANDLE done = CreateSemaphore(nullptr, 0, 10, nullptr);
    Waiters waiters;
    for (int i = 0; i < 2; ++i) {
      waiters.threads.emplace_back([&] {
        // Only a successful wait is counted, but `done` is posted either way, so a failed wait
        // shows up as a wrong count rather than as a missing post.
        if (WaitForSingleObject(event, INFINITE) == WAIT_OBJECT_0) woken++;
        ReleaseSemaphore(done, 1, nullptr);
      });
    }
    // A pulse leaves no signal behind for threads that come later. Both must be blocked now, or
    // the waits on `done` below would run into their limit.
    AwaitWaiters(event, 2);
    ASSERT_TRUE(PulseEvent(event));
    ASSERT_EQ(WaitForSingleObject(done, 10000), WAIT_OBJECT_0);
    // One post has been taken already. The manual-reset case expects a second one from the same
    // pulse; the auto-reset case expects none and needs a separate SetEvent to free the remaining
    // thread.
    if (manual) {
      ASSERT_EQ(WaitForSingleObject(done, 10000), WAIT_OBJECT_0);
      EXPECT_EQ(woken.load(), 2);
    } else {
      EXPECT_EQ(WaitForSingleObject(done, 200), WAIT_TIMEOUT) << "an auto-reset pulse releases one waiter";
      EXPECT_EQ(woken.load(), 1);
      AwaitWaiters(event, 1);
      SetEvent(event);
      ASSERT_EQ(WaitForSingleObject(done, 10000), WAIT_OBJECT_0);
      EXPECT_EQ(woken.load(), 2);
    }
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    // Joined by hand because the handles are closed before the destructor of `waiters` runs.
    // Clearing the vector then leaves the destructor nothing to join; joining a thread a second
    // time would throw.
    for (auto& thread : waiters.threads) thread.join();
    waiters.threads.clear();
    CloseHandle(event);
    CloseHandle(done);
  }
}

// Follows the count through 0, 10, 0, 3 and 10 with a maximum of 10. A release either adds its
// whole amount or is refused; it is not cut down to what would still fit.
TEST(Semaphores, MultiCountReleaseAndLimit) {
  HANDLE semaphore = CreateSemaphore(nullptr, 0, 10, nullptr);
  ASSERT_NE(semaphore, nullptr);
  LONG previous = -1;
  ASSERT_TRUE(ReleaseSemaphore(semaphore, 10, &previous));
  EXPECT_EQ(previous, 0);
  // Beyond the maximum: refused and the count is unchanged.
  previous = -1;
  // The out value was set to -1 beforehand, a number no valid count can have, so finding it again
  // shows that a refused release leaves it unwritten.
  EXPECT_FALSE(ReleaseSemaphore(semaphore, 1, &previous));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TOO_MANY_POSTS));
  EXPECT_EQ(previous, -1);
  // Ten polls drain the count from 10 to 0 and the eleventh fails, which also proves that the
  // refused release added nothing.
  for (int i = 0; i < 10; ++i) ASSERT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0) << i;
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT);
  ASSERT_TRUE(ReleaseSemaphore(semaphore, 3, &previous));
  EXPECT_EQ(previous, 0);
  // The count is 3, so 8 more would make 11 and is refused, while 7 more makes exactly 10 and is
  // accepted. The previous value of 3 confirms that the refusal in between changed nothing.
  EXPECT_FALSE(ReleaseSemaphore(semaphore, 8, nullptr));
  EXPECT_TRUE(ReleaseSemaphore(semaphore, 7, &previous));
  EXPECT_EQ(previous, 3);
  // A release of zero is an invalid argument here, not a call that succeeds without effect.
  EXPECT_FALSE(ReleaseSemaphore(semaphore, 0, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  CloseHandle(semaphore);
}

TEST(Semaphores, ReleaseOfSeveralWakesAsManyWaiters) {
  HANDLE semaphore = CreateSemaphore(nullptr, 0, 5, nullptr);
  std::atomic<int> passed{0};
  {
    Waiters waiters;
    for (int i = 0; i < 3; ++i) {
      waiters.threads.emplace_back([&] {
        EXPECT_EQ(WaitForSingleObject(semaphore, INFINITE), WAIT_OBJECT_0);
        passed++;
      });
    }
    AwaitWaiters(semaphore, 3);
    // A single call adds 3, enough for the three blocked threads. Each takes one, so the inner
    // scope can join them and the count is back at 0 afterwards.
    ASSERT_TRUE(ReleaseSemaphore(semaphore, 3, nullptr));
  }
  EXPECT_EQ(passed.load(), 3);
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT);
  CloseHandle(semaphore);
}

TEST(Semaphores, RefusesBadCounts) {
  struct Case {
    LONG initial, maximum;
  } cases[] = {{0, 0}, {-1, 5}, {6, 5}, {1, -1}};
  for (const Case& c : cases) {
    EXPECT_EQ(CreateSemaphore(nullptr, c.initial, c.maximum, nullptr), nullptr) << c.initial << "/" << c.maximum;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
}

TEST(Waits, TimeOutsReturnWaitTimeout) {
  HANDLE event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  // One manual-reset and one auto-reset event, neither set, so the group waits below cover both
  // kinds.
  HANDLE events[2] = {event, CreateEvent(nullptr, FALSE, FALSE, nullptr)};
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitForSingleObject(event, 60), WAIT_TIMEOUT);
  // Only the lower bound is checked, because a busy machine may return late. The limit is 59
  // rather than 60 to leave a millisecond for rounding.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(59));
  // Wait-any, wait-all and a wait-all poll take turns on the same unset pair; each has to report
  // the timeout, not an index.
  EXPECT_EQ(WaitForMultipleObjects(2, events, FALSE, 30), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForMultipleObjects(2, events, TRUE, 30), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForMultipleObjects(2, events, TRUE, 0), WAIT_TIMEOUT);
  CloseHandle(events[0]);
  CloseHandle(events[1]);
}

TEST(Waits, BadArgumentsFail) {
  // The event is set on purpose: a wait that got past the argument checks would succeed at once,
  // so WAIT_FAILED can only come from the checks.
  HANDLE event = CreateEvent(nullptr, TRUE, TRUE, nullptr);
  EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(WaitForMultipleObjects(0, &event, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // One more than MAXIMUM_WAIT_OBJECTS, which is 64.
  std::vector<HANDLE> many(65, event);
  EXPECT_EQ(WaitForMultipleObjects(65, many.data(), FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // The same object twice in a wait-all.
  HANDLE twice[2] = {event, event};
  EXPECT_EQ(WaitForMultipleObjects(2, twice, TRUE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // A handle that is not waitable (a file mapping).
  HANDLE mapping = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, nullptr);
  EXPECT_EQ(WaitForSingleObject(mapping, 0), WAIT_FAILED);
  CloseHandle(mapping);
  CloseHandle(event);
}

TEST(Waits, WaitAnyReturnsLowestSignalledIndex) {
  std::vector<HANDLE> events;
  // Manual-reset events, because the first wait must not use up event 63. It is still set when 17
  // joins it, so the second wait has two candidates and must choose the lower index.
  for (int i = 0; i < MAXIMUM_WAIT_OBJECTS; ++i) events.push_back(CreateEvent(nullptr, TRUE, FALSE, nullptr));
  SetEvent(events[63]);
  EXPECT_EQ(WaitForMultipleObjects(64, events.data(), FALSE, 0), WAIT_OBJECT_0 + 63);
  SetEvent(events[17]);
  EXPECT_EQ(WaitForMultipleObjects(64, events.data(), FALSE, INFINITE), WAIT_OBJECT_0 + 17);
  for (HANDLE event : events) CloseHandle(event);
}

TEST(Waits, WaitAllTakesAllOrNothing) {
  HANDLE ready = CreateEvent(nullptr, FALSE, TRUE, nullptr);     // auto-reset, set
  HANDLE missing = CreateEvent(nullptr, FALSE, FALSE, nullptr);  // auto-reset, not set
  HANDLE semaphore = CreateSemaphore(nullptr, 1, 1, nullptr);
  HANDLE three[3] = {ready, semaphore, missing};
  // Two of the three are available and the third is not. A wait that took objects one by one would
  // leave `ready` reset and the semaphore at 0, which the next two polls would notice.
  EXPECT_EQ(WaitForMultipleObjects(3, three, TRUE, 20), WAIT_TIMEOUT);
  // Nothing was taken by the failed wait.
  EXPECT_EQ(WaitForSingleObject(ready, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
  // The two polls above consumed both signals, so they are supplied again before `missing`
  // completes the set.
  SetEvent(ready);
  ReleaseSemaphore(semaphore, 1, nullptr);
  SetEvent(missing);
  // A wait-all has no single index to report and returns WAIT_OBJECT_0 once the whole set is
  // taken.
  EXPECT_EQ(WaitForMultipleObjects(3, three, TRUE, 0), WAIT_OBJECT_0);
  // All three were taken.
  EXPECT_EQ(WaitForSingleObject(ready, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(missing, 0), WAIT_TIMEOUT);
  for (HANDLE h : three) CloseHandle(h);
}

TEST(Waits, BlockedWaitAllHoldsNothingUntilAllAreSignalled) {
  HANDLE semaphore = CreateSemaphore(nullptr, 1, 1, nullptr);
  HANDLE event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  HANDLE both[2] = {semaphore, event};
  std::thread waiter([&] { EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, INFINITE), WAIT_OBJECT_0); });
  // Until the thread is counted on the event it might not have reached its wait, and the poll of
  // the semaphore would prove nothing.
  AwaitWaiters(event, 1);
  // The blocked wait-all has not taken the semaphore meanwhile.
  ASSERT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
  // Now the event is set but the semaphore is empty, the reverse of the situation before. The
  // waiter may wake to look, but has to go back to waiting.
  SetEvent(event);
  // With the semaphore at 0 the waiter cannot finish; the event stays set.
  AwaitWaiters(semaphore, 1);
  // The thread still counts as waiting on an event that is set, so it has not finished on half of
  // its set.
  EXPECT_EQ(WaitersOf(event), 1u);
  // This completes the pair. The waiter takes both in one step, and the two polls after the join
  // find neither left.
  ReleaseSemaphore(semaphore, 1, nullptr);
  waiter.join();
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  CloseHandle(semaphore);
  CloseHandle(event);
}

TEST(Waits, WaitAnyWakesWhenAThreadEnds) {
  HANDLE stop = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  HANDLE go = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  // A lambda converts to a plain function pointer only if it captures nothing, so the event
  // reaches the thread through the parameter.
  HANDLE thread = CreateThread(
      nullptr, 0,
      [](LPVOID parameter) -> DWORD {
        WaitForSingleObject(static_cast<HANDLE>(parameter), INFINITE);
        return 5;
      },
      go, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  HANDLE both[2] = {stop, thread};
  // The thread cannot end before `go` is set, so neither object is signalled yet and the result
  // does not depend on timing.
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_TIMEOUT);
  SetEvent(go);
  // `stop` is never set, so only the ending thread, at index 1, can satisfy this wait.
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, INFINITE), WAIT_OBJECT_0 + 1);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 5u);
  // The ended thread stays signalled.
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);
  CloseHandle(thread);
  CloseHandle(stop);
  CloseHandle(go);
}

TEST(Mutexes, RecursiveOwnershipAndReleaseByOwnerOnly) {
  // Created with the calling thread as its owner, at depth 1.
  HANDLE mutex = CreateMutex(nullptr, TRUE, nullptr);
  ASSERT_NE(mutex, nullptr);
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);  // owner again: depth 2
  // Ownership belongs to a thread, so the refusals have to be seen from another one: the owner
  // itself would simply go one level deeper.
  std::thread other([&] {
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_TIMEOUT);
    EXPECT_FALSE(ReleaseMutex(mutex));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
  });
  other.join();
  // Two releases undo the two acquisitions. The third finds the mutex without an owner and fails
  // with the same error a foreign thread gets.
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_FALSE(ReleaseMutex(mutex));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
  // A fresh thread proves that the mutex is free; a successful wait on the creating thread could
  // also come from recursion.
  std::thread taker([&] {
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(mutex));
  });
  taker.join();
  CloseHandle(mutex);
}

TEST(Mutexes, OwnerThreadEndingAbandonsTheMutex) {
  HANDLE mutex = CreateMutex(nullptr, FALSE, nullptr);
  // Once by a plain thread that returns, once by ExitThread.
  std::thread holder([&] { EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0); });
  holder.join();
  // An abandoned result still grants ownership, which is why the release after it must succeed.
  // Skipping that release would leave this thread as owner, and the second thread would block on
  // its infinite wait.
  EXPECT_EQ(WaitForSingleObject(mutex, 10000), WAIT_ABANDONED_0);
  EXPECT_TRUE(ReleaseMutex(mutex));
  HANDLE thread = CreateThread(
      nullptr, 0,
      [](LPVOID parameter) -> DWORD {
        WaitForSingleObject(static_cast<HANDLE>(parameter), INFINITE);
        ExitThread(3);
      },
      mutex, 0, nullptr);
  ASSERT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
  // The mutex is placed at index 1 to show that the abandoned result carries the index too:
  // WAIT_ABANDONED_0 + 1.
  HANDLE pair[2] = {CreateEvent(nullptr, TRUE, FALSE, nullptr), mutex};
  EXPECT_EQ(WaitForMultipleObjects(2, pair, FALSE, 10000), WAIT_ABANDONED_0 + 1);
  // The abandoned state is reported once; the caller now owns the mutex.
  EXPECT_TRUE(ReleaseMutex(mutex));
  // An ordinary result this time, as the abandoned mark was cleared by the wait that reported it.
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(mutex));
  CloseHandle(pair[0]);
  CloseHandle(thread);
  CloseHandle(mutex);
}

TEST(Mutexes, WaiterWakesWhenOwnerReleases) {
  HANDLE mutex = CreateMutex(nullptr, TRUE, nullptr);
  std::atomic<bool> got{false};
  std::thread waiter([&] {
    EXPECT_EQ(WaitForSingleObject(mutex, INFINITE), WAIT_OBJECT_0);
    got = true;
    ReleaseMutex(mutex);
  });
  // Once the thread is counted as blocked, a false `got` means that the mutex holds it back, not
  // that it has yet to start.
  AwaitWaiters(mutex, 1);
  EXPECT_FALSE(got.load());
  ReleaseMutex(mutex);
  waiter.join();
  EXPECT_TRUE(got.load());
  CloseHandle(mutex);
}

// A waiter that an event, semaphore or mutex releases may close the last
// handle at once, while the signalling call is still waking it; the object
// must stay alive until that call has returned. Many short rounds, each with
// its own object, so that some close lands inside the wake; the sanitizer
// builds report a use of the freed object.
TEST(Waits, WaiterMayCloseTheObjectWhileTheSignalStillWakes) {
  // One row for each way of waking a thread. The function pointers give calls with different
  // parameters one common shape.
  struct Case {
    const char* name;
    HANDLE (*create)();
    BOOL (*signal)(HANDLE);
    bool releaseAfterWait;    // a mutex goes back before its handle is closed
    bool onlyCurrentWaiters;  // a pulse releases only threads already waiting
  };
  // Each object starts out unavailable to the waiter: unset, at count 0, or owned by the main
  // thread, which creates the mutex and so may release it.
  const Case cases[] = {
      {"SetEvent", [] { return CreateEvent(nullptr, FALSE, FALSE, nullptr); }, [](HANDLE h) { return SetEvent(h); },
       false, false},
      {"PulseEvent", [] { return CreateEvent(nullptr, TRUE, FALSE, nullptr); }, [](HANDLE h) { return PulseEvent(h); },
       false, true},
      {"ReleaseSemaphore", [] { return CreateSemaphore(nullptr, 0, 1, nullptr); },
       [](HANDLE h) { return ReleaseSemaphore(h, 1, nullptr); }, false, false},
      {"ReleaseMutex", [] { return CreateMutex(nullptr, TRUE, nullptr); }, [](HANDLE h) { return ReleaseMutex(h); },
       true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int round = 0; round < 300; ++round) {
      HANDLE object = c.create();
      ASSERT_NE(object, nullptr);
      std::thread waiter([&] {
        // The limit makes a lost wake-up fail the test instead of hanging it.
        EXPECT_EQ(WaitForSingleObject(object, 10000), WAIT_OBJECT_0);
        if (c.releaseAfterWait) ReleaseMutex(object);
        CloseHandle(object);
      });
      // The other calls go out as soon as the waiter is on its way, so that
      // its close meets them at different points.
      if (c.onlyCurrentWaiters) AwaitWaiters(object, 1);
      // The last use of the handle on this thread. From here it may already be closed, because
      // closing it is the waiter's job.
      EXPECT_TRUE(c.signal(object));
      // Ends the round before `object`, which the thread captured by reference, goes out of scope.
      waiter.join();
    }
  }
}

TEST(CriticalSections, AreRecursiveAndExclusive) {
  CRITICAL_SECTION section;
  InitializeCriticalSection(&section);
  EnterCriticalSection(&section);
  // The owner gets in again at depth 2, which is why two leaves follow.
  EXPECT_TRUE(TryEnterCriticalSection(&section));
  // The try variant returns at once, so a section held by the main thread gives a result here
  // instead of a deadlock.
  std::thread other([&] { EXPECT_FALSE(TryEnterCriticalSection(&section)); });
  other.join();
  LeaveCriticalSection(&section);
  LeaveCriticalSection(&section);
  // Tried from another thread, since only there does success show that both levels were left.
  std::thread after([&] {
    EXPECT_TRUE(TryEnterCriticalSection(&section));
    LeaveCriticalSection(&section);
  });
  after.join();
  DeleteCriticalSection(&section);
}

TEST(QueueWordWait, WakesOnWordChangeAndReportsObjectsFirst) {
  std::atomic<uint32_t> word{0};
  HANDLE event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  // Word already different: returns at once with index count.
  EXPECT_EQ(win32::WaitForHandlesOrWord(1, &event, FALSE, INFINITE, &word, 7), WAIT_OBJECT_0 + 1);
  // The word equals the expected 0 and the event is not set, so only the time limit can end this
  // wait.
  EXPECT_EQ(win32::WaitForHandlesOrWord(1, &event, FALSE, 20, &word, 0), WAIT_TIMEOUT);
  std::thread changer([&] {
    while (WaitersOf(event) < 1) SwitchToThread();
    // The word changes before the wake. The other way round, the waiter could wake, find the old
    // value and go back to sleep with no further wake to come.
    word.store(1);
    win32::WakeWord(&word);
  });
  // The word reports as the index after the last handle: with one handle that is WAIT_OBJECT_0 +
  // 1.
  EXPECT_EQ(win32::WaitForHandlesOrWord(1, &event, FALSE, INFINITE, &word, 0), WAIT_OBJECT_0 + 1);
  changer.join();
  // A signalled object comes before a changed word.
  SetEvent(event);
  EXPECT_EQ(win32::WaitForHandlesOrWord(1, &event, FALSE, INFINITE, &word, 0), WAIT_OBJECT_0);
  // No handles at all: only the word.
  EXPECT_EQ(win32::WaitForHandlesOrWord(0, nullptr, FALSE, 10, &word, 1), WAIT_TIMEOUT);
  // The word is 1 by now, so expecting 1 ran out of time above, while expecting 0 returns at once.
  // With no handles the index of the word is 0.
  EXPECT_EQ(win32::WaitForHandlesOrWord(0, nullptr, FALSE, 10, &word, 0), WAIT_OBJECT_0);
  CloseHandle(event);
}

}  // namespace
