// The machine-wide device table in its named mapping: opening and filling
// it, the guarding mutex, the per-process use count, device records and
// owners, and the checks and repairs of a table another process left behind.
#include "devices/shared_table.h"

#include <cstring>

#include "win32/named.h"
#include "win32/process.h"
#include "win32/threads.h"

namespace {
// Shares device records between processes through a named mapping, with a named mutex as its
// guard. Open takes the mutex, maps and prepares the table, enters the process in the use counts
// and returns with the mutex still held, so the caller must Unlock. Later accesses belong between
// Lock and Unlock, because the record, count and owner methods do not lock by themselves. When the
// previous holder ended without releasing the mutex, Lock has Repair run, or leaves it to Open if
// nothing is mapped yet.
constexpr DWORD kTypeWarning = 2, kTypeSystem = 3, kLevel = 5;

bool Running(DWORD pid) {
  if (pid == GetCurrentProcessId()) return true;
  HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, pid);
  if (process == nullptr) return false;
  DWORD code = 0;
  // A process object can outlive its process while someone holds a handle, so opening it proves
  // nothing; the exit code decides.
  const BOOL ok = GetExitCodeProcess(process, &code);
  CloseHandle(process);
  return ok && code == STILL_ACTIVE;
}
}  // namespace

CCdxSharedDeviceTable::~CCdxSharedDeviceTable() { Close(); }

// Offsets are in bytes and are not checked here. The callers test m_view and the index first.
DWORD CCdxSharedDeviceTable::Get(DWORD offset) const {
  DWORD v;
  std::memcpy(&v, m_view + offset, 4);
  return v;
}
void CCdxSharedDeviceTable::Put(DWORD offset, DWORD value) { std::memcpy(m_view + offset, &value, 4); }

// Acts only when the mark is set, so a mutex that this object does not hold is not released.
void CCdxSharedDeviceTable::ReleaseHeld() {
  if (m_mutex != nullptr && m_held) {
    ReleaseMutex(m_mutex);
    m_held = FALSE;
  }
}

// Closes any earlier table first. On failure the handles are closed again and the mutex is given
// up, so the object can be opened anew.
BOOL CCdxSharedDeviceTable::Open(LPCSTR source, CCdxLog* log, LPCSTR name, DWORD waitMs) {
  Close();
  m_source = source != nullptr ? source : "";
  m_log = log;
  m_name = name != nullptr ? name : "";
  // The objects are the user's own (the platform creates named objects for
  // the owner only), so no other account can read or forge the table.
  SECURITY_ATTRIBUTES attributes{};
  attributes.nLength = sizeof(attributes);
  attributes.lpSecurityDescriptor = nullptr;
  attributes.bInheritHandle = TRUE;
  DWORD error = 0;
  // The mutex is created without ownership, so a new and an existing one are both acquired through
  // Lock, with its timeout and its handling of an abandoned mutex.
  m_mutex = CreateMutex(&attributes, FALSE, m_name + ".mtx");
  if (m_mutex == nullptr) {
    error = GetLastError();
  } else if (!Lock(log, waitMs)) {
    CloseHandle(m_mutex);
    m_mutex = nullptr;
    return FALSE;  // Lock logged why
  } else {
    m_mapping = CreateFileMapping(INVALID_HANDLE_VALUE, &attributes, PAGE_READWRITE, 0, kMappingSize, m_name + ".mmf");
    // Read at once, since the next system call may overwrite it. It is needed even on success, to
    // tell a new mapping from an existing one.
    const DWORD created = GetLastError();
    if (m_mapping != nullptr) {
      m_view = static_cast<BYTE*>(MapViewOfFile(m_mapping, FILE_MAP_ALL_ACCESS, 0, 0, kMappingSize));
      if (m_view == nullptr) error = GetLastError();
    } else {
      error = created;
    }
    if (m_view != nullptr) {
      // A new mapping is filled with empty records. This has to come before the use count is
      // raised, because Clear also wipes the process list.
      if (created != ERROR_ALREADY_EXISTS) Clear();
      else if (m_repairPending) Repair();
      m_repairPending = FALSE;
      // -1 means that no process slot is free, even after dead processes were removed.
      if (ChangeUseCount(+1) == -1) {
        UnmapViewOfFile(m_view);
        m_view = nullptr;
        CloseHandle(m_mapping);
        m_mapping = nullptr;
        if (m_log != nullptr)
          m_log->EventQEL(m_source, kTypeWarning, kLevel, kCdxMsgDeviceTableFull, 0xFFFFFFFFu,
                          static_cast<LPCSTR>(m_name));
        ReleaseHeld();
        CloseHandle(m_mutex);
        m_mutex = nullptr;
        return FALSE;
      }
      return TRUE;
    }
  }
  if (m_log != nullptr) m_log->EventQEL(m_source, kTypeSystem, kLevel, error, 0xFFFFFFFFu);
  if (m_mapping != nullptr) {
    CloseHandle(m_mapping);
    m_mapping = nullptr;
  }
  if (m_mutex != nullptr) {
    ReleaseHeld();
    CloseHandle(m_mutex);
    m_mutex = nullptr;
  }
  return FALSE;
}

// Empty records are not simply zero bytes: each slot gets the stored form of a default
// CCdxDeviceInfo. The rest of the mapping, including processes, is zeroed.
void CCdxSharedDeviceTable::Clear() {
  std::memset(m_view, 0, kOffProcesses);
  CCdxDeviceInfo cleared;  // network record zeroed by the constructor
  BYTE record[CCdxDeviceInfo::kSize];
  cleared.Store(record);
  for (DWORD i = 0; i < kMainMax; ++i)
    std::memcpy(m_view + kOffMain + i * CCdxDeviceInfo::kSize, record, sizeof(record));
  for (DWORD i = 0; i < kChangerMax; ++i)
    std::memcpy(m_view + kOffChanger + i * CCdxDeviceInfo::kSize, record, sizeof(record));
  std::memset(m_view + kOffProcesses, 0, kMappingSize - kOffProcesses);
}

// TRUE means the calling thread owns the mutex and must give it back with Unlock. A missing mutex,
// a timeout or a failed wait returns FALSE.
BOOL CCdxSharedDeviceTable::Lock(CCdxLog* log, DWORD waitMs) {
  if (m_mutex == nullptr) return FALSE;
  const DWORD result = WaitForSingleObject(m_mutex, waitMs);
  if (result == WAIT_OBJECT_0) {
    m_held = TRUE;
    return TRUE;
  }
  // An abandoned wait still hands over ownership, so the mark is set just as after a normal wait.
  if (result == WAIT_ABANDONED) {
    // A toolkit process ended while it held the table. Stopping here would
    // leave every toolkit program of the machine without devices, so the
    // table is checked and repaired and the work goes on.
    m_held = TRUE;
    if (m_view != nullptr) Repair();
    else m_repairPending = TRUE;  // Open repairs once the table is mapped
    if (log != nullptr)
      log->EventQEL(m_source, kTypeWarning, kLevel, kCdxMsgDeviceTableRepaired, 0xFFFFFFFFu,
                    static_cast<LPCSTR>(m_name));
    return TRUE;
  }
  if (log != nullptr) {
    if (result == WAIT_TIMEOUT)
      log->EventQEL(m_source, kTypeWarning, kLevel, kCdxMsgDeviceTableTimeout, 0xFFFFFFFFu,
                    static_cast<LPCSTR>(m_name));
    else log->EventQEL(m_source, kTypeSystem, kLevel, GetLastError(), 0xFFFFFFFFu);
  }
  return FALSE;
}

BOOL CCdxSharedDeviceTable::Unlock(CCdxLog* log) {
  if (m_mutex == nullptr) return FALSE;
  // The mark is cleared while the mutex is still held: threads sharing this
  // object take turns, and once the mutex is released another thread's Lock
  // sets the mark at once.
  const BOOL held = m_held;
  m_held = FALSE;
  if (!ReleaseMutex(m_mutex)) {
    // The mutex was not released, so the mark goes back and Close can still try to release it.
    m_held = held;
    if (log != nullptr) log->EventQEL(m_source, kTypeSystem, kLevel, GetLastError(), 0xFFFFFFFFu);
    return FALSE;
  }
  return TRUE;
}

// Returns the process ids by slot, 0 for a free one. With purge set, slots of ended processes are
// emptied along with their use counts; device owners are left for Repair.
std::vector<DWORD> CCdxSharedDeviceTable::PurgeDeadProcesses(BOOL purge) {
  std::vector<DWORD> ids(kProcessMax, 0);
  if (m_view == nullptr) return ids;
  const DWORD self = GetCurrentProcessId();
  for (DWORD i = 0; i < kProcessMax; ++i) {
    DWORD pid = Get(kOffProcesses + 4 * i);
    if (purge && pid != 0 && pid != self && !Running(pid)) {
      Put(kOffProcesses + 4 * i, 0);
      Put(kOffUseCounts + 4 * i, 0);
      pid = 0;
    }
    ids[i] = pid;
  }
  return ids;
}

// Only the sign of delta matters. With counts of 2 and 1, zero returns 3, a positive delta 4 and a
// negative one 2. Without a view, or with no slot for a new process, the result is -1.
LONG CCdxSharedDeviceTable::ChangeUseCount(int delta) {
  if (m_view == nullptr) return -1;
  PurgeDeadProcesses(TRUE);
  const DWORD self = GetCurrentProcessId();
  int own = -1, empty = -1;
  LONG sum = 0;
  for (DWORD i = 0; i < kProcessMax; ++i) {
    const DWORD pid = Get(kOffProcesses + 4 * i);
    if (pid == self && own < 0) own = static_cast<int>(i);
    if (pid == 0 && empty < 0) empty = static_cast<int>(i);
    // A count beyond any sane number of managers is a damaged entry.
    DWORD count = Get(kOffUseCounts + 4 * i);
    // The damaged entry counts as one user in the sum; the stored value is left to Repair.
    if (count > 0xFFFFu) count = 1;
    sum += static_cast<LONG>(count);
  }
  if (delta == 0) return sum;
  if (delta > 0) {
    if (own < 0) {
      if (empty < 0) return -1;
      own = empty;
      Put(kOffProcesses + 4 * own, self);
      Put(kOffUseCounts + 4 * own, 0);
    }
    Put(kOffUseCounts + 4 * own, Get(kOffUseCounts + 4 * own) + 1);
    return sum + 1;
  }
  // A process that is not listed has nothing to give back, so the sum is unchanged.
  if (own < 0) return sum;
  const DWORD count = Get(kOffUseCounts + 4 * own);
  // The last use of this process frees its slot for another one.
  if (count <= 1) {
    Put(kOffProcesses + 4 * own, 0);
    Put(kOffUseCounts + 4 * own, 0);
  } else {
    Put(kOffUseCounts + 4 * own, count - 1);
  }
  return sum - (count > 0 ? 1 : 0);
}

void CCdxSharedDeviceTable::Close() {
  if (m_mutex != nullptr && m_mapping != nullptr && m_view != nullptr) {
    // When no user is left, the area before the process list is zeroed, so stale devices do not
    // remain if the mapping lives on.
    if (ChangeUseCount(-1) == 0) std::memset(m_view, 0, kOffProcesses);
  }
  if (m_view != nullptr) {
    UnmapViewOfFile(m_view);
    m_view = nullptr;
  }
  if (m_mapping != nullptr) {
    CloseHandle(m_mapping);
    m_mapping = nullptr;
  }
  if (m_mutex != nullptr) {
    // The mutex goes last, after the view and the mapping, so the table is no longer touched once
    // another process may enter.
    ReleaseHeld();
    CloseHandle(m_mutex);
    m_mutex = nullptr;
  }
}

DWORD CCdxSharedDeviceTable::Count(BOOL changer) const {
  if (m_view == nullptr) return 0;
  const DWORD count = Get(changer ? kOffChangerCount : kOffMainCount);
  const DWORD max = changer ? kChangerMax : kMainMax;
  // A damaged count is cut to the table's size, so loops over the records stay inside it.
  return count > max ? max : count;
}

void CCdxSharedDeviceTable::SetCount(BOOL changer, DWORD count) {
  if (m_view == nullptr) return;
  const DWORD max = changer ? kChangerMax : kMainMax;
  Put(changer ? kOffChangerCount : kOffMainCount, count > max ? max : count);
}

BOOL CCdxSharedDeviceTable::GetRecord(BOOL changer, DWORD index, CCdxDeviceInfo& info) const {
  // The index is checked against the table's size and not against the current count, so slots
  // beyond the count can be read too.
  if (m_view == nullptr || index >= (changer ? kChangerMax : kMainMax)) return FALSE;
  info.Load(m_view + (changer ? kOffChanger : kOffMain) + index * CCdxDeviceInfo::kSize);
  return TRUE;
}

BOOL CCdxSharedDeviceTable::SetRecord(BOOL changer, DWORD index, const CCdxDeviceInfo& info) {
  if (m_view == nullptr || index >= (changer ? kChangerMax : kMainMax)) return FALSE;
  info.Store(m_view + (changer ? kOffChanger : kOffMain) + index * CCdxDeviceInfo::kSize);
  return TRUE;
}

DWORD CCdxSharedDeviceTable::Owner(DWORD index) const {
  // An index out of range gives 0, the same answer as a device without an owner.
  if (m_view == nullptr || index >= kMainMax) return 0;
  return Get(kOffOwners + 4 * index);
}

BOOL CCdxSharedDeviceTable::SetOwner(DWORD index, DWORD processId) {
  if (m_view == nullptr || index >= kMainMax) return FALSE;
  Put(kOffOwners + 4 * index, processId);
  return TRUE;
}

// Returns the number of corrections. The mutex must be held; Lock and Open call it in that state.
DWORD CCdxSharedDeviceTable::Repair() {
  if (m_view == nullptr) return 0;
  DWORD repairs = 0;
  // The ids are copied first because the purge does not report what it removed; comparing slot by
  // slot shows it.
  const std::vector<DWORD> before = [&] {
    std::vector<DWORD> ids(kProcessMax);
    for (DWORD i = 0; i < kProcessMax; ++i) ids[i] = Get(kOffProcesses + 4 * i);
    return ids;
  }();
  const std::vector<DWORD> alive = PurgeDeadProcesses(TRUE);
  for (DWORD i = 0; i < kProcessMax; ++i) {
    if (before[i] != alive[i]) ++repairs;
    const DWORD count = Get(kOffUseCounts + 4 * i);
    // A free slot must have a count of 0 and a used one at least 1. A live process with 0 or an
    // absurd value is set to 1, so its entry is kept.
    if (alive[i] == 0 && count != 0) {
      Put(kOffUseCounts + 4 * i, 0);
      ++repairs;
    } else if (alive[i] != 0 && (count == 0 || count > 0xFFFFu)) {
      Put(kOffUseCounts + 4 * i, 1);
      ++repairs;
    }
  }
  for (BOOL changer : {FALSE, TRUE}) {
    const DWORD raw = Get(changer ? kOffChangerCount : kOffMainCount);
    const DWORD count = Count(changer);
    if (raw != count) {
      SetCount(changer, count);
      ++repairs;
    }
    const DWORD base = changer ? kOffChanger : kOffMain;
    for (DWORD i = 0; i < count; ++i) {
      // The value at byte 124 of a record must equal its position: record 3 has to hold 3.
      if (Get(base + i * CCdxDeviceInfo::kSize + 124) != i) {
        Put(base + i * CCdxDeviceInfo::kSize + 124, i);
        ++repairs;
      }
    }
  }
  for (DWORD i = 0; i < kMainMax; ++i) {
    const DWORD owner = Owner(i);
    if (owner == 0) continue;
    bool attached = false;
    for (DWORD pid : alive) attached = attached || pid == owner;
    // An owner stays only if it is a listed live process and the device lies below the main count.
    // Both were put right above, so this check has to come last.
    if (!attached || i >= Count(FALSE)) {
      SetOwner(i, 0);
      ++repairs;
    }
  }
  return repairs;
}
