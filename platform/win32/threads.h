// Threads, priorities, sleeping, counters and interlocked operations.
#pragma once

#include "win32/kobject.h"
#include "win32/sync.h"
#include "win32/types.h"

#ifndef WINAPI
#define WINAPI
#endif

typedef DWORD(WINAPI* LPTHREAD_START_ROUTINE)(LPVOID parameter);

#define CREATE_SUSPENDED 0x00000004u
#define STACK_SIZE_PARAM_IS_A_RESERVATION 0x00010000u
#define STILL_ACTIVE 259u
#define THREAD_ALL_ACCESS 0x001FFFFFu
#define THREAD_QUERY_INFORMATION 0x0040u
#define THREAD_SET_INFORMATION 0x0020u

#define THREAD_PRIORITY_IDLE (-15)
#define THREAD_PRIORITY_LOWEST (-2)
#define THREAD_PRIORITY_BELOW_NORMAL (-1)
#define THREAD_PRIORITY_NORMAL 0
#define THREAD_PRIORITY_ABOVE_NORMAL 1
#define THREAD_PRIORITY_HIGHEST 2
#define THREAD_PRIORITY_TIME_CRITICAL 15
#define THREAD_PRIORITY_ERROR_RETURN 0x7FFFFFFF

#define IDLE_PRIORITY_CLASS 0x00000040u
#define BELOW_NORMAL_PRIORITY_CLASS 0x00004000u
#define NORMAL_PRIORITY_CLASS 0x00000020u
#define ABOVE_NORMAL_PRIORITY_CLASS 0x00008000u
#define HIGH_PRIORITY_CLASS 0x00000080u
#define REALTIME_PRIORITY_CLASS 0x00000100u

#define TLS_OUT_OF_INDEXES 0xFFFFFFFFu

// Starts a thread running `start(parameter)`. A stack size below what the
// platform needs is raised (a Windows thread reserves at least 1 MB whatever
// it asks for; so does this one). With CREATE_SUSPENDED the thread waits
// until ResumeThread brings its suspend count to 0. The handle is signalled
// when the thread ends.
QEL_EXPORT HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                               LPVOID parameter, DWORD flags, LPDWORD threadId);
// Suspend counts work for a thread created suspended that has not started
// yet; a running thread cannot be suspended here ((DWORD)-1,
// ERROR_NOT_SUPPORTED).
QEL_EXPORT DWORD ResumeThread(HANDLE thread);
QEL_EXPORT DWORD SuspendThread(HANDLE thread);
[[noreturn]] QEL_EXPORT void ExitThread(DWORD exitCode);
// Forcing another thread to end is not offered (FALSE, ERROR_NOT_SUPPORTED):
// threads are asked to stop through an event and waited for.
QEL_EXPORT BOOL TerminateThread(HANDLE thread, DWORD exitCode);
QEL_EXPORT BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
QEL_EXPORT DWORD GetThreadId(HANDLE thread);

QEL_EXPORT HANDLE GetCurrentThread();
QEL_EXPORT DWORD GetCurrentThreadId();
QEL_EXPORT HANDLE GetCurrentProcess();
QEL_EXPORT DWORD GetCurrentProcessId();

// Priorities map to nice values of the thread where the system permits the
// change; otherwise the value is only remembered. GetThreadPriority answers
// the last value set.
QEL_EXPORT BOOL SetThreadPriority(HANDLE thread, int priority);
QEL_EXPORT int GetThreadPriority(HANDLE thread);
// The priority class is remembered, not applied.
QEL_EXPORT BOOL SetPriorityClass(HANDLE process, DWORD priorityClass);
QEL_EXPORT DWORD GetPriorityClass(HANDLE process);

QEL_EXPORT void Sleep(DWORD milliseconds);
QEL_EXPORT BOOL SwitchToThread();
// Milliseconds since the system started; GetTickCount wraps after 49.7 days.
QEL_EXPORT DWORD GetTickCount();
QEL_EXPORT ULONGLONG GetTickCount64();
QEL_EXPORT BOOL QueryPerformanceCounter(LARGE_INTEGER* count);
QEL_EXPORT BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);

QEL_EXPORT DWORD TlsAlloc();
QEL_EXPORT BOOL TlsFree(DWORD index);
QEL_EXPORT LPVOID TlsGetValue(DWORD index);
QEL_EXPORT BOOL TlsSetValue(DWORD index, LPVOID value);

inline LONG InterlockedIncrement(LONG volatile* value) { return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST); }
inline LONG InterlockedDecrement(LONG volatile* value) { return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST); }
inline LONG InterlockedExchange(LONG volatile* target, LONG value) {
  return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchangeAdd(LONG volatile* target, LONG value) {
  return __atomic_fetch_add(target, value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedCompareExchange(LONG volatile* target, LONG exchange, LONG comparand) {
  __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}
inline LPVOID InterlockedExchangePointer(LPVOID volatile* target, LPVOID value) {
  return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
inline LPVOID InterlockedCompareExchangePointer(LPVOID volatile* target, LPVOID exchange, LPVOID comparand) {
  __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}

namespace win32 {
// A new real handle to the calling thread (DuplicateHandle of the pseudo
// handle).
QEL_EXPORT HANDLE DuplicateCurrentThread();
}  // namespace win32
