// Synchronisation objects and waits: critical sections, events, mutexes,
// semaphores, WaitForSingleObject and WaitForMultipleObjects.
//
// Every waitable object keeps its state in a SyncCell: a small record with a
// lock, a 32-bit sequence word that changes whenever the object may have
// become signalled, and the object's counters. Unnamed objects keep the cell in
// process memory, named objects (named.h) in a shared-memory segment, so one
// wait implementation serves both: a waiter checks the cells under their
// locks, notes the sequence words and blocks on all of them at once with
// futex_waitv until one changes.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "win32/kobject.h"
#include "win32/types.h"

#ifndef WINAPI
#define WINAPI
#endif

// ---------------------------------------------------------------------------
// Critical sections: recursive locks local to the process.

typedef struct _CRITICAL_SECTION {
  pthread_mutex_t mutex;
  bool initialized;
} CRITICAL_SECTION, *LPCRITICAL_SECTION, *PCRITICAL_SECTION;

QEL_EXPORT void InitializeCriticalSection(LPCRITICAL_SECTION section);
QEL_EXPORT BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD spinCount);
QEL_EXPORT void EnterCriticalSection(LPCRITICAL_SECTION section);
QEL_EXPORT BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section);
QEL_EXPORT void LeaveCriticalSection(LPCRITICAL_SECTION section);
QEL_EXPORT void DeleteCriticalSection(LPCRITICAL_SECTION section);

// ---------------------------------------------------------------------------
// Wait results.

#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED 0x00000080u
#define WAIT_ABANDONED_0 0x00000080u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu
#define MAXIMUM_WAIT_OBJECTS 64

// Access rights accepted by the Open* calls (checked only for sense).
#define SYNCHRONIZE 0x00100000u
#define STANDARD_RIGHTS_REQUIRED 0x000F0000u
#define EVENT_MODIFY_STATE 0x0002u
#define EVENT_ALL_ACCESS 0x001F0003u
#define MUTEX_MODIFY_STATE 0x0001u
#define MUTEX_ALL_ACCESS 0x001F0001u
#define SEMAPHORE_MODIFY_STATE 0x0002u
#define SEMAPHORE_ALL_ACCESS 0x001F0003u

// ---------------------------------------------------------------------------
// Events, mutexes and semaphores. A non-null name creates or opens a named
// object shared between processes (see named.h); GetLastError() is then
// ERROR_ALREADY_EXISTS when the object already existed.

QEL_EXPORT HANDLE CreateEvent(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCSTR name);
QEL_EXPORT BOOL SetEvent(HANDLE event);
QEL_EXPORT BOOL ResetEvent(HANDLE event);
// Releases the threads waiting at this moment (all of them for a manual-reset
// event, one for an auto-reset event) and leaves the event non-signalled.
QEL_EXPORT BOOL PulseEvent(HANDLE event);

QEL_EXPORT HANDLE CreateMutex(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCSTR name);
QEL_EXPORT BOOL ReleaseMutex(HANDLE mutex);

QEL_EXPORT HANDLE CreateSemaphore(LPSECURITY_ATTRIBUTES attributes, LONG initialCount, LONG maximumCount, LPCSTR name);
QEL_EXPORT BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LPLONG previousCount);

QEL_EXPORT DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
QEL_EXPORT DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);

namespace win32 {

// The state of one waitable object. It may live in memory shared between
// processes, so it holds no pointers.
struct SyncCell {
  pthread_mutex_t lock;       // robust and process-shared when `shared`
  std::atomic<uint32_t> seq;  // futex word: bumped on every change that may satisfy a waiter
  uint32_t kind;              // SyncKind
  uint32_t shared;            // 1 when the cell lives in shared memory
  int32_t count;              // event: 0/1; semaphore: count; mutex: recursion depth (0 = free)
  int32_t maximum;            // semaphore maximum
  int32_t ownerPid;           // mutex owner: process id, thread id and process start time
  int32_t ownerTid;
  uint64_t ownerStart;
  uint32_t abandoned;    // mutex: the last owner ended without releasing it
  uint32_t waiters;      // threads blocked on the cell (for PulseEvent)
  uint32_t pulse;        // PulseEvent generation
  uint32_t pulseTokens;  // auto-reset pulse: waiters still to release
};

enum SyncKind : uint32_t {
  kManualEvent = 1,
  kAutoEvent = 2,
  kMutex = 3,
  kSemaphore = 4,
  kLatch = 5,  // signalled once and for good: the end of a thread or process
};

// Prepares a cell; `shared` makes its lock robust and process-shared.
QEL_EXPORT void InitSyncCell(SyncCell* cell, SyncKind kind, int32_t count, int32_t maximum, bool shared);

// Base of every object that a wait accepts. The cell is owned by the
// subclass (inline for unnamed objects, inside a mapped segment for named
// ones).
class QEL_EXPORT Waitable : public KernelObject {
 public:
  SyncCell* Cell() const { return cell_; }
  // Identifies the underlying object across different handles to it (the
  // same named object opened twice), to refuse duplicates in a wait-all.
  virtual uint64_t Identity() const { return reinterpret_cast<uintptr_t>(cell_); }
  // Called before each blocking round of a wait; process handles use it to
  // start watching the process.
  virtual void BeforeWait() {}

 protected:
  explicit Waitable(SyncCell* cell) : cell_(cell) {}
  SyncCell* cell_;
};

// Signals a latch cell (thread or process ended) and wakes its waiters. The
// caller keeps whatever holds the cell alive until the call has returned.
QEL_EXPORT void SignalLatch(SyncCell* cell);

// Wait on handles plus one extra futex word, for MsgWaitForMultipleObjects.
//
// Waits like WaitForMultipleObjects(count, handles, waitAll, milliseconds)
// (count may be 0) and, in addition, returns WAIT_OBJECT_0 + count as soon as
// *word no longer holds `expected` (checked before blocking, so a change that
// happened before the call is not missed). The objects are checked first in
// each round. The word must be in this process's private memory; whoever
// changes it must call WakeWord(word) afterwards. Passing word == nullptr
// gives plain WaitForMultipleObjects behaviour. Returns WAIT_OBJECT_0 + i,
// WAIT_ABANDONED_0 + i, WAIT_OBJECT_0 + count, WAIT_TIMEOUT or WAIT_FAILED
// (with the last error set).
QEL_EXPORT DWORD WaitForHandlesOrWord(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds,
                                      const std::atomic<uint32_t>* word, uint32_t expected);

// Wakes every thread blocked on `word` in WaitForHandlesOrWord (a private
// futex wake of all waiters). Call it after changing the word.
QEL_EXPORT void WakeWord(std::atomic<uint32_t>* word);

// Releases the mutexes that the calling thread still owns and marks them
// abandoned, waking their waiters. Runs by itself when a thread ends; exposed
// for the thread layer, which calls it before it signals a thread's end.
QEL_EXPORT void AbandonOwnedMutexes();

// Makes the calling thread the owner of a mutex object (a new mutex created
// with initial ownership). A cell that already names the caller as owner
// (count 1, set up before the object was published) is only recorded, so
// that the thread's end abandons it.
QEL_EXPORT void TakeOwnership(Waitable* mutex);

}  // namespace win32
