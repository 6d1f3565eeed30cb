// Events, mutexes, semaphores, critical sections and the one wait
// implementation behind WaitForSingleObject, WaitForMultipleObjects and the
// message-queue wait. See sync.h for the cell model.
#include "win32/sync.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "win32/errors.h"
#include "win32/named.h"
#include "win32/procinfo.h"

namespace win32 {
namespace {

// How often a wait re-checks whether a mutex owner in another process is
// still alive. A thread of this process abandons its mutexes when it ends,
// which wakes waiters at once; the death of another process is found by this
// re-check only.
constexpr long kForeignOwnerRecheckMs = 50;

long FutexWaitv(struct futex_waitv* waiters, unsigned count, const struct timespec* deadline) {
  return syscall(SYS_futex_waitv, waiters, count, 0, deadline, CLOCK_MONOTONIC);
}

void FutexWakeAll(std::atomic<uint32_t>* word, bool shared) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), shared ? FUTEX_WAKE : FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr,
          nullptr, 0);
}

void LockCell(SyncCell* cell) {
  int rc = pthread_mutex_lock(&cell->lock);
  if (rc == EOWNERDEAD) {
    // A process died inside one of the few statements that run under this
    // lock; the counters are whole words, so the state is usable as it is.
    pthread_mutex_consistent(&cell->lock);
  }
}

// 0 when locked, EBUSY when another thread holds the lock.
int TryLockCell(SyncCell* cell) {
  int rc = pthread_mutex_trylock(&cell->lock);
  if (rc == EOWNERDEAD) {
    pthread_mutex_consistent(&cell->lock);
    return 0;
  }
  return rc;
}

void UnlockCell(SyncCell* cell) { pthread_mutex_unlock(&cell->lock); }

// Marks a change of the cell; call with the lock held, and when it returns
// true, Wake after unlocking. Waiters register in `waiters` under the lock
// before they block, so a cell without registered waiters needs no wake.
// A waiter released by the change may close the object before the wake has
// returned, so every caller holds a reference to the object (or, for a
// latch, to what owns the cell) from before the change until after Wake.
bool Bump(SyncCell* cell) {
  cell->seq.fetch_add(1, std::memory_order_release);
  return cell->waiters > 0;
}

void Wake(SyncCell* cell) { FutexWakeAll(&cell->seq, cell->shared != 0); }

// Mutexes owned by the calling thread, released as abandoned when it ends.
// The list itself is a plain pointer, so that it can be reached safely from
// other thread-exit code whatever order the thread's destructors run in.
thread_local std::vector<Waitable*>* t_owned = nullptr;

struct OwnedMutexesGuard {
  bool armed = false;
  ~OwnedMutexesGuard() { AbandonOwnedMutexes(); }
};
thread_local OwnedMutexesGuard t_ownedGuard;

bool OwnedByCaller(const SyncCell* cell) {
  return cell->count > 0 && cell->ownerTid == CurrentTid() && cell->ownerPid == CurrentPid();
}

void NoteOwned(Waitable* object) {
  object->AddRef();
  if (t_owned == nullptr) {
    t_owned = new std::vector<Waitable*>();
    t_ownedGuard.armed = true;  // makes sure the guard exists and runs at exit
  }
  t_owned->push_back(object);
}

void ForgetOwned(Waitable* object) {
  if (t_owned == nullptr) return;
  auto& items = *t_owned;
  for (auto it = items.begin(); it != items.end(); ++it) {
    if ((*it)->Identity() == object->Identity()) {
      Waitable* held = *it;
      items.erase(it);
      held->Release();
      return;
    }
  }
}

// With the lock held: when the mutex's owner is in another process that has
// ended, the mutex becomes free and abandoned. Returns true when the owner is
// in another process and still alive (the waiter must re-check later).
bool CheckForeignOwner(SyncCell* cell) {
  if (cell->kind != kMutex || cell->count == 0 || cell->ownerPid == CurrentPid()) return false;
  if (ProcessStartTime(cell->ownerPid) == cell->ownerStart && cell->ownerStart != 0) return true;
  cell->count = 0;
  cell->ownerPid = 0;
  cell->ownerTid = 0;
  cell->ownerStart = 0;
  cell->abandoned = 1;
  Bump(cell);
  return false;
}

// With the lock held: can the calling thread take the object now?
// `pulse` is the pulse generation the waiter saw when it started.
bool IsReady(const SyncCell* cell, uint32_t pulse) {
  switch (cell->kind) {
    case kManualEvent: return cell->count > 0 || cell->pulse != pulse;
    case kAutoEvent: return cell->count > 0 || (cell->pulse != pulse && cell->pulseTokens > 0);
    case kSemaphore: return cell->count > 0;
    case kMutex: return cell->count == 0 || OwnedByCaller(cell);
    case kLatch: return cell->count > 0;
  }
  return false;
}

// With the lock held and IsReady true: takes the object. Returns true when
// the caller took an abandoned mutex.
bool Consume(Waitable* object, uint32_t pulse) {
  SyncCell* cell = object->Cell();
  switch (cell->kind) {
    case kAutoEvent:
      if (cell->count > 0) {
        cell->count = 0;
      } else {
        cell->pulseTokens--;
      }
      return false;
    case kSemaphore: cell->count--; return false;
    case kMutex: {
      if (cell->count == 0) {
        cell->ownerPid = CurrentPid();
        cell->ownerTid = CurrentTid();
        cell->ownerStart = CurrentProcessStart();
        NoteOwned(object);
      }
      cell->count++;
      bool abandoned = cell->abandoned != 0;
      cell->abandoned = 0;
      return abandoned;
    }
    default: return false;
  }
}

struct WaitSlot {
  Waitable* object;
  uint32_t pulse;  // the pulse generation when the wait began
  bool pulseKnown;
  bool registered;  // counted in the cell's waiters
};

// With the cell locked: notes the pulse generation on the first look.
void NotePulse(WaitSlot& slot) {
  if (!slot.pulseKnown) {
    slot.pulse = slot.object->Cell()->pulse;
    slot.pulseKnown = true;
  }
}

void Unregister(WaitSlot& slot) {
  if (slot.registered) {
    slot.object->Cell()->waiters--;
    slot.registered = false;
  }
}

// The objects of one wait; at most MAXIMUM_WAIT_OBJECTS, kept on the stack.
struct SlotList {
  WaitSlot items[MAXIMUM_WAIT_OBJECTS];
  size_t count = 0;
  WaitSlot* begin() { return items; }
  WaitSlot* end() { return items + count; }
  size_t size() const { return count; }
  WaitSlot& operator[](size_t i) { return items[i]; }
  void push_back(const WaitSlot& slot) { items[count++] = slot; }
};

void UnregisterAll(SlotList& slots) {
  for (auto& slot : slots) {
    if (!slot.registered) continue;
    LockCell(slot.object->Cell());
    Unregister(slot);
    UnlockCell(slot.object->Cell());
  }
}

// Locks every cell of a wait-all. Locks are only ever held for a few
// statements, so a lock found busy is waited for on its own (holding none of
// the others) and the round starts again; processes that map the cells at
// different addresses therefore cannot deadlock on the order.
void LockAll(SlotList& slots) {
  for (;;) {
    size_t taken = 0;
    bool busy = false;
    for (; taken < slots.size(); ++taken) {
      if (TryLockCell(slots[taken].object->Cell()) != 0) {
        busy = true;
        break;
      }
    }
    if (!busy) return;
    for (size_t i = 0; i < taken; ++i) UnlockCell(slots[i].object->Cell());
    LockCell(slots[taken].object->Cell());
    UnlockCell(slots[taken].object->Cell());
  }
}

timespec Now() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now;
}

timespec AddMs(timespec base, uint64_t ms) {
  base.tv_sec += static_cast<time_t>(ms / 1000);
  base.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (base.tv_nsec >= 1000000000L) {
    base.tv_sec++;
    base.tv_nsec -= 1000000000L;
  }
  return base;
}

bool Before(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

DWORD Fail(DWORD error) {
  SetLastError(error);
  return WAIT_FAILED;
}

}  // namespace

void InitSyncCell(SyncCell* cell, SyncKind kind, int32_t count, int32_t maximum, bool shared) {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  if (shared) {
    pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
  }
  pthread_mutex_init(&cell->lock, &attributes);
  pthread_mutexattr_destroy(&attributes);
  cell->seq.store(0, std::memory_order_relaxed);
  cell->kind = kind;
  cell->shared = shared ? 1 : 0;
  cell->count = count;
  cell->maximum = maximum;
  cell->ownerPid = 0;
  cell->ownerTid = 0;
  cell->ownerStart = 0;
  cell->abandoned = 0;
  cell->waiters = 0;
  cell->pulse = 0;
  cell->pulseTokens = 0;
}

void SignalLatch(SyncCell* cell) {
  LockCell(cell);
  cell->count = 1;
  bool wake = Bump(cell);
  UnlockCell(cell);
  if (wake) Wake(cell);
}

void AbandonOwnedMutexes() {
  std::vector<Waitable*>* owned = t_owned;
  t_owned = nullptr;
  if (owned == nullptr) return;
  std::vector<Waitable*> items;
  items.swap(*owned);
  delete owned;
  for (Waitable* object : items) {
    SyncCell* cell = object->Cell();
    LockCell(cell);
    bool wake = false;
    if (OwnedByCaller(cell)) {
      cell->count = 0;
      cell->ownerPid = 0;
      cell->ownerTid = 0;
      cell->ownerStart = 0;
      cell->abandoned = 1;
      wake = Bump(cell);
    }
    UnlockCell(cell);
    if (wake) Wake(cell);
    object->Release();
  }
}

void WakeWord(std::atomic<uint32_t>* word) { FutexWakeAll(word, false); }

DWORD WaitForHandlesOrWord(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds,
                           const std::atomic<uint32_t>* word, uint32_t expected) {
  if (count > MAXIMUM_WAIT_OBJECTS || (count > 0 && handles == nullptr) || (count == 0 && word == nullptr)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  SlotList slots;
  for (DWORD i = 0; i < count; ++i) {
    Waitable* object = HandleAs<Waitable>(handles[i]);
    if (object == nullptr) return Fail(ERROR_INVALID_HANDLE);
    slots.push_back(WaitSlot{object, 0, false, false});
  }
  if (waitAll && count > 1) {
    for (DWORD i = 0; i < count; ++i) {
      for (DWORD j = i + 1; j < count; ++j) {
        if (slots[i].object->Identity() == slots[j].object->Identity()) return Fail(ERROR_INVALID_PARAMETER);
      }
    }
  }
  // Keep the objects alive while we wait, even if another thread closes the
  // handles meanwhile.
  for (auto& slot : slots) slot.object->AddRef();
  struct Hold {
    SlotList& slots;
    ~Hold() {
      for (auto& slot : slots) slot.object->Release();
    }
  } hold{slots};

  // A zero time-out only looks; it never blocks, so it need not register.
  const bool mayBlock = milliseconds != 0;
  const bool infinite = milliseconds == INFINITE;
  const timespec deadline = AddMs(Now(), infinite ? 0 : milliseconds);
  struct futex_waitv waiters[MAXIMUM_WAIT_OBJECTS + 1];
  bool recovered[MAXIMUM_WAIT_OBJECTS] = {};

  for (;;) {
    for (auto& slot : slots) slot.object->BeforeWait();
    bool foreignOwner = false;
    if (waitAll && count > 0) {
      LockAll(slots);
      bool all = true;
      for (DWORD i = 0; i < count; ++i) {
        WaitSlot& slot = slots[i];
        Unregister(slot);
        NotePulse(slot);
        uint32_t before = slot.object->Cell()->seq.load(std::memory_order_relaxed);
        if (CheckForeignOwner(slot.object->Cell())) foreignOwner = true;
        recovered[i] = slot.object->Cell()->seq.load(std::memory_order_relaxed) != before;
        if (!IsReady(slot.object->Cell(), slot.pulse)) all = false;
      }
      if (all) {
        DWORD result = WAIT_OBJECT_0;
        bool abandonedSeen = false;
        for (DWORD i = 0; i < count; ++i) {
          if (Consume(slots[i].object, slots[i].pulse) && !abandonedSeen) {
            abandonedSeen = true;
            result = WAIT_ABANDONED_0 + i;
          }
        }
        for (auto& slot : slots) UnlockCell(slot.object->Cell());
        return result;
      }
      for (DWORD i = 0; i < count; ++i) {
        SyncCell* cell = slots[i].object->Cell();
        if (mayBlock) {
          cell->waiters++;
          slots[i].registered = true;
        }
        waiters[i].val = cell->seq.load(std::memory_order_acquire);
        waiters[i].uaddr = reinterpret_cast<uintptr_t>(&cell->seq);
        waiters[i].flags = FUTEX_32 | (cell->shared ? 0 : FUTEX_PRIVATE_FLAG);
        waiters[i].__reserved = 0;
      }
      for (auto& slot : slots) UnlockCell(slot.object->Cell());
      // A mutex freed from a dead owner may let other waiters go on.
      for (DWORD i = 0; i < count; ++i) {
        if (recovered[i]) Wake(slots[i].object->Cell());
      }
    } else {
      for (DWORD i = 0; i < count; ++i) {
        WaitSlot& slot = slots[i];
        SyncCell* cell = slot.object->Cell();
        LockCell(cell);
        Unregister(slot);
        NotePulse(slot);
        if (CheckForeignOwner(cell)) foreignOwner = true;
        if (IsReady(cell, slot.pulse)) {
          bool abandoned = Consume(slot.object, slot.pulse);
          UnlockCell(cell);
          UnregisterAll(slots);
          return (abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + i;
        }
        if (cell->kind == kAutoEvent && cell->pulse != slot.pulse) {
          // A pulse whose one release went to another waiter.
          slot.pulse = cell->pulse;
        }
        if (mayBlock) {
          cell->waiters++;
          slot.registered = true;
        }
        waiters[i].val = cell->seq.load(std::memory_order_acquire);
        waiters[i].uaddr = reinterpret_cast<uintptr_t>(&cell->seq);
        waiters[i].flags = FUTEX_32 | (cell->shared ? 0 : FUTEX_PRIVATE_FLAG);
        waiters[i].__reserved = 0;
        UnlockCell(cell);
      }
    }

    unsigned used = count;
    if (word != nullptr) {
      uint32_t now = word->load(std::memory_order_acquire);
      if (now != expected) {
        UnregisterAll(slots);
        return WAIT_OBJECT_0 + count;
      }
      waiters[count].val = expected;
      waiters[count].uaddr = reinterpret_cast<uintptr_t>(word);
      waiters[count].flags = FUTEX_32 | FUTEX_PRIVATE_FLAG;
      waiters[count].__reserved = 0;
      used++;
    }

    timespec now = Now();
    if (!infinite && !Before(now, deadline)) {
      UnregisterAll(slots);
      return WAIT_TIMEOUT;
    }
    timespec until = deadline;
    bool bounded = !infinite;
    if (foreignOwner) {
      timespec recheck = AddMs(now, kForeignOwnerRecheckMs);
      if (!bounded || Before(recheck, until)) until = recheck;
      bounded = true;
    }
    long rc = FutexWaitv(waiters, used, bounded ? &until : nullptr);
    if (rc < 0 && errno != EAGAIN && errno != ETIMEDOUT && errno != EINTR) {
      int err = errno;
      UnregisterAll(slots);
      return Fail(Win32ErrorFromErrno(err));
    }
  }
}

}  // namespace win32

using win32::SyncCell;
using win32::Waitable;

namespace {

// An unnamed event, mutex or semaphore: the cell lives in the object.
class LocalSync : public Waitable {
 public:
  LocalSync(win32::SyncKind kind, int32_t count, int32_t maximum) : Waitable(&own_) {
    win32::InitSyncCell(&own_, kind, count, maximum, false);
  }
  ~LocalSync() override { pthread_mutex_destroy(&own_.lock); }
  const char* Kind() const override {
    switch (own_.kind) {
      case win32::kMutex: return "mutex";
      case win32::kSemaphore: return "semaphore";
      default: return "event";
    }
  }

 private:
  SyncCell own_;
};

// The object behind a handle of an accepted kind, with a reference held for
// as long as the call that changes it runs. A waiter that the change
// releases may close the last handle at once; the reference keeps the
// object (and its cell) alive until the wake that follows the change has
// returned.
class HeldObject {
 public:
  HeldObject(HANDLE handle, bool (*accept)(uint32_t kind)) {
    Waitable* object = win32::HandleAs<Waitable>(handle);
    if (object == nullptr || !accept(object->Cell()->kind)) {
      SetLastError(ERROR_INVALID_HANDLE);
      return;
    }
    object->AddRef();
    object_ = object;
  }
  ~HeldObject() {
    if (object_ != nullptr) object_->Release();
  }
  HeldObject(const HeldObject&) = delete;
  HeldObject& operator=(const HeldObject&) = delete;

  explicit operator bool() const { return object_ != nullptr; }
  Waitable* object() const { return object_; }
  SyncCell* cell() const { return object_->Cell(); }

 private:
  Waitable* object_ = nullptr;
};

bool IsEvent(uint32_t kind) { return kind == win32::kManualEvent || kind == win32::kAutoEvent; }
bool IsSemaphore(uint32_t kind) { return kind == win32::kSemaphore; }
bool IsMutex(uint32_t kind) { return kind == win32::kMutex; }

}  // namespace

// ---------------------------------------------------------------------------
// Critical sections

void InitializeCriticalSection(LPCRITICAL_SECTION section) {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&section->mutex, &attributes);
  pthread_mutexattr_destroy(&attributes);
  section->initialized = true;
}

BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD) {
  InitializeCriticalSection(section);
  return TRUE;
}

void EnterCriticalSection(LPCRITICAL_SECTION section) { pthread_mutex_lock(&section->mutex); }

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section) {
  return pthread_mutex_trylock(&section->mutex) == 0 ? TRUE : FALSE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION section) { pthread_mutex_unlock(&section->mutex); }

void DeleteCriticalSection(LPCRITICAL_SECTION section) {
  if (section->initialized) {
    pthread_mutex_destroy(&section->mutex);
    section->initialized = false;
  }
}

// ---------------------------------------------------------------------------
// Events

HANDLE CreateEvent(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCSTR name) {
  win32::SyncKind kind = manualReset ? win32::kManualEvent : win32::kAutoEvent;
  if (name != nullptr && name[0] != '\0') {
    return win32::CreateNamedSync(kind, initialState ? 1 : 0, 1, FALSE, name, attributes);
  }
  SetLastError(ERROR_SUCCESS);
  return win32::ToHandle(new LocalSync(kind, initialState ? 1 : 0, 1));
}

BOOL SetEvent(HANDLE event) {
  HeldObject held(event, IsEvent);
  if (!held) return FALSE;
  SyncCell* cell = held.cell();
  win32::LockCell(cell);
  cell->count = 1;
  bool wake = win32::Bump(cell);
  win32::UnlockCell(cell);
  if (wake) win32::Wake(cell);
  return TRUE;
}

BOOL ResetEvent(HANDLE event) {
  HeldObject held(event, IsEvent);
  if (!held) return FALSE;
  SyncCell* cell = held.cell();
  win32::LockCell(cell);
  cell->count = 0;
  win32::UnlockCell(cell);
  return TRUE;
}

BOOL PulseEvent(HANDLE event) {
  HeldObject held(event, IsEvent);
  if (!held) return FALSE;
  SyncCell* cell = held.cell();
  win32::LockCell(cell);
  cell->pulse++;
  cell->pulseTokens = (cell->kind == win32::kAutoEvent && cell->waiters > 0) ? 1 : 0;
  cell->count = 0;
  bool wake = win32::Bump(cell);
  win32::UnlockCell(cell);
  if (wake) win32::Wake(cell);
  return TRUE;
}

// ---------------------------------------------------------------------------
// Mutexes

HANDLE CreateMutex(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCSTR name) {
  if (name != nullptr && name[0] != '\0') {
    return win32::CreateNamedSync(win32::kMutex, 0, 0, initialOwner, name, attributes);
  }
  auto* mutex = new LocalSync(win32::kMutex, 0, 0);
  if (initialOwner) {
    win32::LockCell(mutex->Cell());
    win32::Consume(mutex, 0);
    win32::UnlockCell(mutex->Cell());
  }
  SetLastError(ERROR_SUCCESS);
  return win32::ToHandle(mutex);
}

namespace win32 {
void TakeOwnership(Waitable* mutex) {
  SyncCell* cell = mutex->Cell();
  LockCell(cell);
  if (OwnedByCaller(cell)) {
    // Made owned before other processes could see it: only note the owner.
    NoteOwned(mutex);
  } else {
    Consume(mutex, 0);
  }
  UnlockCell(cell);
}
}  // namespace win32

BOOL ReleaseMutex(HANDLE mutex) {
  HeldObject held(mutex, IsMutex);
  if (!held) return FALSE;
  Waitable* object = held.object();
  SyncCell* cell = held.cell();
  win32::LockCell(cell);
  if (!win32::OwnedByCaller(cell)) {
    win32::UnlockCell(cell);
    SetLastError(ERROR_NOT_OWNER);
    return FALSE;
  }
  bool freed = --cell->count == 0;
  bool wake = false;
  if (freed) {
    cell->ownerPid = 0;
    cell->ownerTid = 0;
    cell->ownerStart = 0;
    wake = win32::Bump(cell);
  }
  win32::UnlockCell(cell);
  if (wake) win32::Wake(cell);
  if (freed) win32::ForgetOwned(object);
  return TRUE;
}

// ---------------------------------------------------------------------------
// Semaphores

HANDLE CreateSemaphore(LPSECURITY_ATTRIBUTES attributes, LONG initialCount, LONG maximumCount, LPCSTR name) {
  if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (name != nullptr && name[0] != '\0') {
    return win32::CreateNamedSync(win32::kSemaphore, initialCount, maximumCount, FALSE, name, attributes);
  }
  SetLastError(ERROR_SUCCESS);
  return win32::ToHandle(new LocalSync(win32::kSemaphore, initialCount, maximumCount));
}

BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LPLONG previousCount) {
  HeldObject held(semaphore, IsSemaphore);
  if (!held) return FALSE;
  SyncCell* cell = held.cell();
  if (releaseCount <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  win32::LockCell(cell);
  if (static_cast<int64_t>(cell->count) + releaseCount > cell->maximum) {
    win32::UnlockCell(cell);
    SetLastError(ERROR_TOO_MANY_POSTS);
    return FALSE;
  }
  if (previousCount != nullptr) *previousCount = cell->count;
  cell->count += releaseCount;
  bool wake = win32::Bump(cell);
  win32::UnlockCell(cell);
  if (wake) win32::Wake(cell);
  return TRUE;
}

// ---------------------------------------------------------------------------
// Waits

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return win32::WaitForHandlesOrWord(1, &handle, FALSE, milliseconds, nullptr, 0);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
  if (count == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  return win32::WaitForHandlesOrWord(count, handles, waitAll, milliseconds, nullptr, 0);
}
