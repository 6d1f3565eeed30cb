// Threads as waitable kernel objects, priorities, time and counters.
#include "win32/threads.h"

#include <link.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <mutex>

#include "win32/errors.h"
#include "win32/procinfo.h"
#include "win32/process.h"

namespace win32 {
namespace {

// A Windows thread reserves 1 MB of stack by default and at least that much
// whatever smaller size it asks for; threads here get no less.
constexpr size_t kMinimumStack = 1u << 20;

// The C library carves a thread's static TLS blocks out of the stack it is
// given. They are small in a plain program, but a runtime may keep large
// per-thread state there (ThreadSanitizer's is about 800 KB), which would
// leave a thread little of the stack it asked for; a stack of a given size
// is enlarged by them.
size_t StaticTlsBytes() {
  // Worked out once, on the first call that needs it; C++ makes other threads wait for that first
  // run. Modules loaded afterwards are not counted.
  static const size_t bytes = [] {
    size_t total = 0;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
          for (int i = 0; i < info->dlpi_phnum; ++i) {
            const ElfW(Phdr)& header = info->dlpi_phdr[i];
            // Adding the alignment leaves room for padding in front of the block: a size of 100
            // with alignment 64 counts as 164.
            if (header.p_type == PT_TLS) *static_cast<size_t*>(data) += header.p_memsz + header.p_align;
          }
          // A nonzero result would end the walk before the remaining modules were counted.
          return 0;
        },
        &total);
    return total;
  }();
  return bytes;
}

class ThreadObject : public Waitable {
 public:
  // The base class receives the address of own_ before that member is constructed, so the cell can
  // be set up no earlier than in this body.
  ThreadObject() : Waitable(&own_) { InitSyncCell(&own_, kLatch, 0, 0, false); }
  ~ThreadObject() override { pthread_mutex_destroy(&own_.lock); }
  const char* Kind() const override { return "thread"; }

  // Start-up handshake and suspend count, for threads made by CreateThread.
  std::mutex gate;
  // Signals two different events, the thread having started and the suspend count reaching zero,
  // so waiters test their own condition under gate.
  std::condition_variable gateChanged;
  // Guarded by gate, like started. It holds a thread back before its start routine and has no
  // effect on one that is already past that point.
  DWORD suspendCount = 0;
  bool started = false;

  LPTHREAD_START_ROUTINE start = nullptr;
  LPVOID parameter = nullptr;
  std::atomic<int32_t> tid{0};
  std::atomic<DWORD> exitCode{STILL_ACTIVE};
  // The code the thread will end with. It stays apart from exitCode, which reads STILL_ACTIVE
  // until Finish publishes the final value.
  std::atomic<DWORD> pendingExitCode{0};
  std::atomic<int> priority{THREAD_PRIORITY_NORMAL};
  std::atomic<bool> finished{false};

 private:
  SyncCell own_;
};

// Records a thread's end: releases its mutexes as abandoned, then signals
// its handle.
void Finish(ThreadObject* thread, DWORD code) {
  // A thread made by CreateThread gets here twice, from the guard in ThreadMain and from the
  // destructor of Self; the exchange lets the first call through and stops the second.
  if (thread->finished.exchange(true)) return;
  AbandonOwnedMutexes();
  // Stored before the latch is signalled, so that a waiter who wakes up reads the final code.
  thread->exitCode.store(code);
  SignalLatch(thread->Cell());
}

// The calling thread's object; made on first use for threads that did not
// come from CreateThread, and finished when the thread ends.
struct Self {
  // Owns one reference, dropped when the thread's locals are destroyed. Handles given out hold
  // their own references and may outlive it.
  ThreadObject* object = nullptr;
  ~Self() {
    if (object != nullptr) {
      Finish(object, object->pendingExitCode.load());
      object->Release();
    }
  }
};
thread_local Self t_self;

ThreadObject* CurrentThreadObject() {
  if (t_self.object == nullptr) {
    auto* object = new ThreadObject();
    object->tid = CurrentTid();
    // There is no start-up handshake for such a thread, so it counts as running from the outset,
    // which SetThreadPriority relies on.
    object->started = true;
    t_self.object = object;
  }
  return t_self.object;
}

ThreadObject* ThreadFrom(HANDLE handle) {
  // The pseudo handle stands for whichever thread uses it, so it is resolved on each call.
  if (handle == QEL_PSEUDO_THREAD_HANDLE) return CurrentThreadObject();
  return HandleAs<ThreadObject>(handle);
}

// Nice values run the other way from Windows priorities: a higher number gets less processor time.
int NiceFor(int priority) {
  switch (priority) {
    case THREAD_PRIORITY_IDLE: return 19;
    case THREAD_PRIORITY_LOWEST: return 10;
    case THREAD_PRIORITY_BELOW_NORMAL: return 5;
    case THREAD_PRIORITY_NORMAL: return 0;
    case THREAD_PRIORITY_ABOVE_NORMAL: return -5;
    case THREAD_PRIORITY_HIGHEST: return -10;
    default: return -15;  // time critical
  }
}

// Linux applies this to the single thread whose id is given. An id of 0 would mean the caller, so
// it must not be used before the thread has stored its own id.
void ApplyPriority(int32_t tid, int priority) {
  // Raising a priority needs privileges that programs here usually lack; the
  // value is then only remembered.
  setpriority(PRIO_PROCESS, static_cast<id_t>(tid), NiceFor(priority));
}

void* ThreadMain(void* argument) {
  auto* thread = static_cast<ThreadObject*>(argument);
  t_self.object = thread;  // the reference made for this thread
  // Must come before started is set, because CreateThread reads the id as soon as it sees that
  // flag.
  thread->tid.store(CurrentTid());
  {
    std::unique_lock<std::mutex> lock(thread->gate);
    thread->started = true;
    thread->gateChanged.notify_all();
    // Returns at once unless the thread was created suspended; otherwise ResumeThread ends the
    // wait.
    thread->gateChanged.wait(lock, [thread] { return thread->suspendCount == 0; });
  }
  // SetThreadPriority only stores a value while the thread is held back, so it is put into effect
  // here.
  if (thread->priority.load() != THREAD_PRIORITY_NORMAL) ApplyPriority(thread->tid, thread->priority.load());
  // ExitThread unwinds through here; the guard records its code.
  struct EndGuard {
    ThreadObject* thread;
    ~EndGuard() { Finish(thread, thread->pendingExitCode.load()); }
  } guard{thread};
  DWORD code = thread->start(thread->parameter);
  // Has to be stored before guard goes out of scope, since its destructor reads it. ExitThread
  // skips this line, having stored its own code already.
  thread->pendingExitCode.store(code);
  return nullptr;
}

std::atomic<DWORD> g_priorityClass{NORMAL_PRIORITY_CLASS};

}  // namespace

HANDLE DuplicateCurrentThread() {
  ThreadObject* object = CurrentThreadObject();
  // The new handle needs a reference of its own, separate from the one in t_self. Unlike the
  // pseudo handle, it still names this thread when another thread uses it.
  object->AddRef();
  return ToHandle(object);
}

}  // namespace win32

using win32::ThreadObject;

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T stackSize, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD flags, LPDWORD threadId) {
  if (start == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* thread = new ThreadObject();
  thread->start = start;
  thread->parameter = parameter;
  thread->suspendCount = (flags & CREATE_SUSPENDED) ? 1 : 0;
  // Taken before the thread exists: a short thread could otherwise end and drop its reference
  // before it was ever added.
  thread->AddRef();  // the thread's own reference

  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  // Nobody joins these threads; their end is learned from the latch in the object.
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  size_t defaultStack = 0;
  pthread_attr_getstacksize(&attributes, &defaultStack);
  // A size of 0 keeps the pthread default. A request for 64 KB is raised to 1 MB first, and the
  // static TLS bytes are added after that, so they don't eat into the minimum.
  if (stackSize != 0) {
    size_t wanted = stackSize;
    if (wanted < win32::kMinimumStack) wanted = win32::kMinimumStack;
    wanted += win32::StaticTlsBytes();
    if (wanted < static_cast<size_t>(PTHREAD_STACK_MIN)) wanted = PTHREAD_STACK_MIN;
    pthread_attr_setstacksize(&attributes, wanted);
  }
  pthread_t handle;
  int rc = pthread_create(&handle, &attributes, win32::ThreadMain, thread);
  pthread_attr_destroy(&attributes);
  if (rc != 0) {
    // No thread came into being to drop its share, so both references, the caller's and the
    // thread's, are released here.
    thread->Release();
    thread->Release();
    SetLastError(Win32ErrorFromErrno(rc));
    return nullptr;
  }
  {
    // Wait for the new thread to report its id.
    std::unique_lock<std::mutex> lock(thread->gate);
    // Testing started covers the case where the new thread notified before this wait began. A
    // suspended thread reports as well, so this doesn't hang on CREATE_SUSPENDED.
    thread->gateChanged.wait(lock, [thread] { return thread->started; });
  }
  if (threadId != nullptr) *threadId = static_cast<DWORD>(thread->tid.load());
  SetLastError(ERROR_SUCCESS);
  return win32::ToHandle(thread);
}

DWORD ResumeThread(HANDLE handle) {
  ThreadObject* thread = win32::ThreadFrom(handle);
  if (thread == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return static_cast<DWORD>(-1);
  }
  std::lock_guard<std::mutex> lock(thread->gate);
  DWORD previous = thread->suspendCount;
  // Wakes the thread on the step from 1 to 0 alone: a count of 2 drops to 1 and the thread stays
  // held. The result is the count before the call, 0 for a running thread.
  if (previous > 0 && --thread->suspendCount == 0) thread->gateChanged.notify_all();
  return previous;
}

DWORD SuspendThread(HANDLE handle) {
  ThreadObject* thread = win32::ThreadFrom(handle);
  if (thread == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return static_cast<DWORD>(-1);
  }
  std::lock_guard<std::mutex> lock(thread->gate);
  // A thread that has been let go can't be stopped again. One still held at its start can be
  // suspended further, and then needs as many resumes.
  if (thread->suspendCount == 0) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return static_cast<DWORD>(-1);
  }
  return thread->suspendCount++;
}

void ExitThread(DWORD exitCode) {
  // For a thread not made by CreateThread this creates the object, so that the destructor of Self
  // has a code to record.
  win32::CurrentThreadObject()->pendingExitCode.store(exitCode);
  // With glibc this unwinds the stack, so destructors run; a catch (...) on the way that doesn't
  // rethrow ends the process.
  pthread_exit(nullptr);
}

BOOL TerminateThread(HANDLE, DWORD) {
  SetLastError(ERROR_NOT_SUPPORTED);
  return FALSE;
}

// A thread that returns the value of STILL_ACTIVE itself looks as if it were running, so waiting
// on the handle is the way to learn that it ended.
BOOL GetExitCodeThread(HANDLE handle, LPDWORD exitCode) {
  ThreadObject* thread = win32::ThreadFrom(handle);
  if (thread == nullptr || exitCode == nullptr) {
    SetLastError(thread == nullptr ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *exitCode = thread->exitCode.load();
  return TRUE;
}

DWORD GetThreadId(HANDLE handle) {
  ThreadObject* thread = win32::ThreadFrom(handle);
  if (thread == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return static_cast<DWORD>(thread->tid.load());
}

HANDLE GetCurrentThread() { return QEL_PSEUDO_THREAD_HANDLE; }
DWORD GetCurrentThreadId() { return static_cast<DWORD>(win32::CurrentTid()); }
HANDLE GetCurrentProcess() { return QEL_PSEUDO_PROCESS_HANDLE; }
DWORD GetCurrentProcessId() { return static_cast<DWORD>(win32::CurrentPid()); }

BOOL SetThreadPriority(HANDLE handle, int priority) {
  ThreadObject* thread = win32::ThreadFrom(handle);
  if (thread == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Other values are turned away here because NiceFor would treat them as time critical.
  switch (priority) {
    case THREAD_PRIORITY_IDLE:
    case THREAD_PRIORITY_LOWEST:
    case THREAD_PRIORITY_BELOW_NORMAL:
    case THREAD_PRIORITY_NORMAL:
    case THREAD_PRIORITY_ABOVE_NORMAL:
    case THREAD_PRIORITY_HIGHEST:
    case THREAD_PRIORITY_TIME_CRITICAL: break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return FALSE;
  }
  // Stored before the gate is checked: a thread still held back then finds the value when it is
  // resumed, and a running one gets it below.
  thread->priority.store(priority);
  bool running;
  {
    std::lock_guard<std::mutex> lock(thread->gate);
    running = thread->started && thread->suspendCount == 0;
  }
  // The system may give the id of an ended thread to a new one, hence the test of finished.
  if (running && !thread->finished.load()) win32::ApplyPriority(thread->tid, priority);
  return TRUE;
}

int GetThreadPriority(HANDLE handle) {
  ThreadObject* thread = win32::ThreadFrom(handle);
  if (thread == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return THREAD_PRIORITY_ERROR_RETURN;
  }
  return thread->priority.load();
}

// The class is kept for GetPriorityClass and changes no scheduling; the handle is ignored.
BOOL SetPriorityClass(HANDLE, DWORD priorityClass) {
  switch (priorityClass) {
    case IDLE_PRIORITY_CLASS:
    case BELOW_NORMAL_PRIORITY_CLASS:
    case NORMAL_PRIORITY_CLASS:
    case ABOVE_NORMAL_PRIORITY_CLASS:
    case HIGH_PRIORITY_CLASS:
    case REALTIME_PRIORITY_CLASS: win32::g_priorityClass.store(priorityClass); return TRUE;
    default: SetLastError(ERROR_INVALID_PARAMETER); return FALSE;
  }
}

DWORD GetPriorityClass(HANDLE) { return win32::g_priorityClass.load(); }

void Sleep(DWORD milliseconds) {
  if (milliseconds == 0) {
    sched_yield();
    return;
  }
  if (milliseconds == INFINITE) {
    // pause returns after a signal handler has run, so the loop is what makes the sleep endless.
    for (;;) pause();
  }
  // Split so that the nanoseconds stay below one second: 1500 ms become 1 s and 500,000,000 ns.
  timespec remaining{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
  // An interrupted nanosleep writes back the time left, so the next round finishes the sleep
  // instead of starting it over.
  while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

BOOL SwitchToThread() { return sched_yield() == 0 ? TRUE : FALSE; }

ULONGLONG GetTickCount64() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<ULONGLONG>(now.tv_sec) * 1000u + static_cast<ULONGLONG>(now.tv_nsec / 1000000L);
}

// Keeps the low 32 bits, which wrap to 0 after about 49.7 days; unsigned subtraction of two
// readings stays right across one wrap.
DWORD GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }

BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
  if (count == nullptr) return FALSE;
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Counts nanoseconds, so QueryPerformanceFrequency has to report 1,000,000,000; change one and
  // the other must follow.
  count->QuadPart = static_cast<LONGLONG>(now.tv_sec) * 1000000000LL + now.tv_nsec;
  return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
  if (frequency == nullptr) return FALSE;
  frequency->QuadPart = 1000000000LL;
  return TRUE;
}

DWORD TlsAlloc() {
  pthread_key_t key;
  // No destructor is registered, so whatever a thread stored in the slot is not freed when it
  // ends.
  if (pthread_key_create(&key, nullptr) != 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return TLS_OUT_OF_INDEXES;
  }
  return static_cast<DWORD>(key);
}

BOOL TlsFree(DWORD index) {
  if (pthread_key_delete(static_cast<pthread_key_t>(index)) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}

LPVOID TlsGetValue(DWORD index) {
  // Null is a legal stored value, so the cleared error code tells the caller that a null result is
  // no failure.
  SetLastError(ERROR_SUCCESS);
  return pthread_getspecific(static_cast<pthread_key_t>(index));
}

BOOL TlsSetValue(DWORD index, LPVOID value) {
  if (pthread_setspecific(static_cast<pthread_key_t>(index), value) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}
