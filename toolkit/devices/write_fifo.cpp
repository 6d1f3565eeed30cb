// The write queue: the ring of blocks, the writer thread of each active unit,
// level reports, and dropping a unit that falls behind.
#include "devices/write_fifo.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
#include <system_error>

#include "core/startup.h"
#include "devices/shared_table.h"
#include "win32/sync.h"
#include "win32/sysinfo.h"

namespace {
constexpr DWORD kTypeWarning = 2, kTypeSystem = 3, kLevel = 5;
constexpr DWORD kDefaultBlockBytes = 78336;
constexpr DWORD kProducerWaitMs = 4000;
constexpr DWORD kStartWaitMs = 300000;
constexpr DWORD kSyncWaitMs = 60000;
constexpr DWORD kStopWaitMs = 1860000;
// While the end of a run waits for a unit, how often the drive is asked to
// judge a unit that has not answered.
constexpr DWORD kEndCheckMs = 250;
// A unit with fewer blocks waiting than a batch waits this long for more
// before it writes what it has, so that units keeping up with the producer
// are woken once per batch instead of once per block.
constexpr DWORD kLoneBlockMs = 2;
// A request that takes this long is a recorder's pace, not a unit answering
// at once (see WriterThread).
constexpr DWORD kSlowRequestMs = 1;
std::atomic<LONG> g_failUnitThread{-1};
}  // namespace

void CWriteFifo::FailUnitThreadOnce(LONG index) { g_failUnitThread = index; }

CWriteFifo::Descriptor* const CWriteFifo::kTimedOut = reinterpret_cast<CWriteFifo::Descriptor*>(
    static_cast<uintptr_t>(-1));

DWORD CWriteFifo::DefaultBlockCount(DWORD blockBytes) {
  if (blockBytes == 0) return 32;
  MEMORYSTATUS status{};
  status.dwLength = sizeof(status);
  GlobalMemoryStatus(&status);
  ULONGLONG count = (static_cast<ULONGLONG>(status.dwAvailPhys) / blockBytes) / 2;
  // A queue sized from free memory alone could take gigabytes; it is bounded.
  const ULONGLONG cap = kMaxQueueBytes / blockBytes;
  if (count > cap) count = cap;
  if (count < 32) count = 32;
  return static_cast<DWORD>(count);
}

CWriteFifo::CWriteFifo(BOOL& ok, CCdxLog* log, DWORD blocks, DWORD blockBytes, DWORD third, LONG timeoutMode,
                       DWORD unitTimeoutMs)
    : m_log(log), m_third(third), m_timeoutMode(timeoutMode), m_stopWaitMs(kStopWaitMs) {
  ok = FALSE;
  CdxLoadString(m_name, kCdxMsgDeviceManager);
  m_unitTimeout = (unitTimeoutMs == 0 || unitTimeoutMs == 0xFFFFFFFFu) ? 180000 : unitTimeoutMs;
  m_B = blockBytes < 2448 ? kDefaultBlockBytes : blockBytes;
  m_N = blocks < 2 ? DefaultBlockCount(m_B) : blocks;
  // A queue that has not run holds nothing: every block is free.
  m_free = m_lastReported = m_N;
  try {
    m_ring.resize(static_cast<size_t>(m_N) * m_B);
    m_desc.resize(m_N);
  } catch (const std::bad_alloc&) {
    m_ring.clear();
    m_desc.clear();
    if (m_log != nullptr) m_log->EventQEL(m_name, kTypeWarning, kLevel, kCdxMsgQueueMemory, 0xFFFFFFFFu);
    return;
  }
  for (DWORD i = 0; i < m_N; ++i) m_desc[i].data = m_ring.data() + static_cast<size_t>(i) * m_B;
  ok = TRUE;
}

CWriteFifo::~CWriteFifo() {
  if (m_started) Stop(TRUE);
}

void CWriteFifo::ReportLevel(bool force) {
  if (m_log == nullptr) return;
  const DWORD moved = m_free > m_lastReported ? m_free - m_lastReported : m_lastReported - m_free;
  if (!force && moved < m_step) return;
  const DWORD level = m_free <= m_step ? 100 : static_cast<DWORD>((static_cast<ULONGLONG>(m_N - m_free) * 100) / m_N);
  m_lastReported = m_free;
  m_log->Cache(level);
}

bool CWriteFifo::JobAborted() {
  if (m_abortRequested) return true;
  HANDLE abort = m_drive != nullptr ? m_drive->QueueAbortEvent() : nullptr;
  if (abort != nullptr && WaitForSingleObject(abort, 0) == WAIT_OBJECT_0) {
    m_aborted = TRUE;
    return true;
  }
  return false;
}

BOOL CWriteFifo::Start(CCdxQueueDrive* drive, BOOL producerTimeout) {
  std::unique_lock<std::mutex> lock(m_lock);
  if (m_started) return TRUE;
  if (drive == nullptr || m_desc.empty()) return FALSE;
  m_drive = drive;
  m_producerTimeout = producerTimeout;
  m_priming = TRUE;
  m_firstSync = TRUE;
  m_ending = m_abortRequested = m_aborted = m_allDone = m_stopOverdue = FALSE;
  m_running = m_dropped = m_droppedLastRun = m_finished = m_completed = m_syncMask = m_threadsStarted = m_producer = 0;
  m_released = 0;
  m_syncPassed = FALSE;
  m_current = nullptr;
  m_step = m_N / 100 > 0 ? m_N / 100 : 1;
  m_free = m_lastReported = m_N;
  m_T = m_N / 10 > 0 ? m_N / 10 : 1;
  for (Descriptor& d : m_desc) d.pending = d.readers = 0;
  if (m_log != nullptr) m_log->Cache(0);

  const DWORD mask = drive->QueueActiveUnits();
  m_unitNumbers.clear();
  for (DWORD u = 0; u < 32; ++u)
    if (mask & (1u << u)) m_unitNumbers.push_back(u);
  m_units = m_active = static_cast<DWORD>(m_unitNumbers.size());
  if (m_units == 0) return FALSE;
  m_pos.assign(m_units, 0);
  m_taken.assign(m_units, 0);
  m_unitFree.assign(m_units, static_cast<LONG>(m_N));
  m_writing.assign(m_units, 0);
  // A batch holds at most a tenth of the ring: the producer is never kept
  // waiting long for blocks a unit has written but not yet given back.
  m_batchMax = m_T;
  // A unit is woken for a batch of an eighth of the ring (2 to 32 blocks,
  // at most a batch's bound).
  m_wakeAt = std::max<DWORD>(2, std::min<DWORD>({m_N / 8, 32, m_batchMax}));
  m_batch.clear();
  for (DWORD i = 0; i < m_units; ++i) {
    m_batch.push_back(std::make_unique<Batch>());
    m_batch.back()->blocks.reserve(m_batchMax);
    m_batch.back()->positions.reserve(m_batchMax);
  }
  m_waiting = m_lone = m_signalled = 0;
  m_blockCv.clear();
  for (DWORD i = 0; i < m_units; ++i) m_blockCv.push_back(std::make_unique<std::condition_variable>());
  drive->m_queueEvent = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  drive->m_queueSize = m_N;
  drive->m_queuePosition = 0;
  drive->m_queueRun = this;
  if (drive->m_queueEvent == nullptr) {
    drive->m_queueRun = nullptr;
    if (m_log != nullptr) m_log->EventQEL(m_name, kTypeSystem, kLevel, GetLastError(), 0xFFFFFFFFu);
    return FALSE;
  }
  drive->QueueWatchStart();
  m_threads.clear();
  try {
    for (DWORD i = 0; i < m_units; ++i) {
      LONG failing = static_cast<LONG>(i);
      if (g_failUnitThread.compare_exchange_strong(failing, -1))
        throw std::system_error(EAGAIN, std::generic_category(), "unit thread");
      m_threads.emplace_back(&CWriteFifo::WriterThread, this, i);
    }
  } catch (const std::system_error&) {
    return AbandonStart(lock, ERROR_NOT_ENOUGH_MEMORY);
  }
  // Every unit's thread must be running before the producer may count on it.
  if (!m_doneCv.wait_for(lock, std::chrono::milliseconds(kStartWaitMs), [&] { return m_threadsStarted >= m_units; }))
    return AbandonStart(lock, ERROR_TIMEOUT);
  m_started = TRUE;
  return TRUE;
}

BOOL CWriteFifo::AbandonStart(std::unique_lock<std::mutex>& lock, DWORD error) {
  // The threads made so far find the run ended (and no block in it) and
  // leave; only they count as units now.
  m_abortRequested = TRUE;
  m_units = m_active = static_cast<DWORD>(m_threads.size());
  WakeUnits();
  lock.unlock();
  for (std::thread& t : m_threads) t.join();
  // Without the queue's lock: the watcher asks the queue about the run.
  m_drive->QueueWatchStop();
  lock.lock();
  m_threads.clear();
  CloseHandle(m_drive->m_queueEvent);
  m_drive->m_queueEvent = nullptr;
  m_drive->m_queueRun = nullptr;
  if (m_log != nullptr) m_log->EventQEL(m_name, kTypeSystem, kLevel, error, 0xFFFFFFFFu);
  return FALSE;
}

void CWriteFifo::WriterThread(DWORD index) {
  std::unique_lock<std::mutex> lock(m_lock);
  const DWORD i = index;
  m_running |= 1u << i;
  if (m_active > 1) m_syncMask |= 1u << i;
  ++m_threadsStarted;
  if (m_threadsStarted == m_units) m_doneCv.notify_all();
  const DWORD unit = m_unitNumbers[i];
  const DWORD bit = 1u << i;
  Batch& batch = *m_batch[i];
  bool marker = false;
  for (;;) {
    Descriptor* d = NextBlock(i, lock);
    if (d == nullptr || (m_dropped & bit)) break;
    if (d->record.flags & kCmdMarker) {
      marker = true;
      BlockDone(d, i);
      continue;
    }
    batch.blocks.assign(1, d);
    batch.positions.assign(1, static_cast<DWORD>(m_pos[i]));
    batch.given = 0;
    batch.written.store(0, std::memory_order_relaxed);
    // The units wait for one another after the first block that follows a
    // marker: that block is written alone.
    if (!marker) ExtendBatch(i, batch);
    // Blocks the unit had taken before this batch.
    const ULONGLONG before = m_taken[i] - batch.blocks.size();
    lock.unlock();
    int result = 0;
    size_t written = 0;
    for (; written < batch.blocks.size(); ++written) {
      if (written > 0) {
        if (batch.takenOut.load(std::memory_order_acquire)) break;
        // The producer waits on a full ring, or nearly a whole ring waits for
        // the unit: the blocks written go back now, and the unit is judged
        // on what it has left (see Lagging), as between single blocks.
        if (m_ringFull.load(std::memory_order_relaxed)) break;
        const ULONGLONG waiting = m_released.load(std::memory_order_relaxed) - (before + written);
        if (waiting + m_T / 10 + 1 > m_N) break;
      }
      const auto sent = std::chrono::steady_clock::now();
      result = m_drive->ExecuteUnitCdb(batch.blocks[written]->record, unit, batch.positions[written]);
      if (result != 0) break;
      // The producer may take the blocks written so far back while the unit
      // is inside a later request (see CollectWritten).
      batch.written.store(written + 1, std::memory_order_release);
      if (std::chrono::steady_clock::now() - sent >= std::chrono::milliseconds(kSlowRequestMs)) {
        // A unit writing at a recorder's pace gives each block back as it is
        // written: the queue's level, and the job's progress, follow it.
        lock.lock();
        for (; batch.given <= written; ++batch.given) BlockDone(batch.blocks[batch.given], i);
        lock.unlock();
      }
    }
    lock.lock();
    if (result == 0 && written < batch.blocks.size() && !(m_finished & bit)) {
      // The blocks not begun are left for the unit's next turn.
      const size_t left = batch.blocks.size() - written;
      m_pos[i] = static_cast<LONG>((static_cast<size_t>(m_pos[i]) + m_N - left) % m_N);
      m_taken[i] -= left;
      batch.blocks.resize(written);
      batch.positions.resize(written);
    }
    bool read = false;
    for (Descriptor* b : batch.blocks) {
      if (!(b->readers & bit)) continue;
      b->readers &= ~bit;
      read = true;
    }
    if (read) m_producerCv.notify_all();
    // Taken out while the batch ran: the run already went on without it.
    if (m_finished & bit) {
      batch.blocks.clear();
      m_dropped |= bit;
      break;
    }
    if (result != 0) {
      for (size_t k = batch.given; k <= written && k < batch.blocks.size(); ++k) BlockDone(batch.blocks[k], i);
      batch.blocks.clear();
      if (result == 2) m_dropped |= bit;
      break;
    }
    if (marker && m_units > 1 && !m_syncPassed) {
      // The first marker of a run holds the units until every one has
      // written up to it.
      m_syncMask &= ~bit;
      if (m_syncMask == 0) {
        m_syncPassed = TRUE;
        m_unitsCv.notify_all();
      } else if (!m_unitsCv.wait_for(lock, std::chrono::milliseconds(kSyncWaitMs),
                                     [&] { return m_syncPassed || m_abortRequested; })) {
        DWORD late = 0;
        if (m_firstSync) {
          m_firstSync = FALSE;
          late = m_syncMask & ~m_dropped;
          m_dropped |= m_syncMask;
        }
        m_syncMask = 0;
        m_syncPassed = TRUE;
        m_unitsCv.notify_all();
        TellDropped(late, lock);
      }
    }
    marker = false;
    for (size_t k = batch.given; k < batch.blocks.size(); ++k) BlockDone(batch.blocks[k], i);
    batch.blocks.clear();
  }
  // A unit the queue took out leaves the drive's cluster too: the job
  // must not count it among the units that wrote everything.
  if (m_dropped & (1u << i)) TellDropped(1u << i, lock);
  UnitExit(i);
  if (m_running == 0) {
    const DWORD dropped = m_dropped;
    lock.unlock();
    for (DWORD k = 0; k < m_units; ++k)
      if (dropped & (1u << k)) m_drive->SyncUnitCache(m_unitNumbers[k]);
    lock.lock();
    m_droppedLastRun = m_dropped;
    m_dropped = 0;
    m_allDone = TRUE;
    m_doneCv.notify_all();
    m_producerCv.notify_all();
  }
}

void CWriteFifo::WakeUnits() {
  m_unitsCv.notify_all();
  for (auto& cv : m_blockCv) cv->notify_all();
}

void CWriteFifo::TellDropped(DWORD indexes, std::unique_lock<std::mutex>& lock) {
  if (indexes == 0) return;
  lock.unlock();
  for (DWORD k = 0; k < m_units; ++k)
    if (indexes & (1u << k)) m_drive->QueueDropUnit(m_unitNumbers[k]);
  lock.lock();
}

// Whether some running unit other than `except` has (nearly) nothing left
// to write: fewer than T blocks wait for it.
bool CWriteFifo::UnitRunningDry(DWORD except) const {
  for (DWORD k = 0; k < m_units; ++k)
    if (k != except && m_pos[k] >= 0 && m_unitFree[k] + WrittenHeld(k) > static_cast<LONG>(m_N - m_T)) return true;
  return false;
}

LONG CWriteFifo::WrittenHeld(DWORD k) const {
  const Batch& batch = *m_batch[k];
  const size_t written = std::min(batch.written.load(std::memory_order_acquire), batch.blocks.size());
  return written > batch.given ? static_cast<LONG>(written - batch.given) : 0;
}

// Whether unit i lags: nearly a whole ring waits for it (fewer than T / 10
// + 1 blocks short of the ring), it is more than T blocks behind the mean
// of the running units, and its lag leaves another unit without data.
// Distances are counted from the producer: a unit with nothing waiting
// stands a whole ring ahead of it. A lag that leaves every unit blocks to
// write costs nothing (units that woke a moment apart after a pause stand
// so), and the unit is kept.
bool CWriteFifo::Lagging(DWORD i) const {
  const ULONGLONG N = m_N, T = m_T;
  ULONGLONG sum = 0;
  // Blocks a unit took in its batch and has not written yet still wait for
  // it.
  for (DWORD k = 0; k < m_units; ++k)
    if (m_pos[k] >= 0) sum += m_released - m_taken[k] + m_batch[k]->blocks.size() - m_batch[k]->given - WrittenHeld(k);
  const ULONGLONG di = N - (m_released - m_taken[i]);
  const ULONGLONG dm = N - sum / m_active;
  return di < T / 10 + 1 && di < dm && dm - di > T && UnitRunningDry(i);
}

// The producer waits on a full ring while some running unit has (nearly)
// nothing left to write: the unit holding the oldest block holds them all.
bool CWriteFifo::Stalled() const {
  if (m_ending || m_abortRequested || m_active < 2 || !m_producerWaiting || m_free != 0) return false;
  return UnitRunningDry(0xFFFFFFFFu);
}

// The run ends (every block released) and some unit has written all of
// them, while another still runs: the job waits for that one alone. No
// producer waits then, so the stall above never shows; a unit whose request
// does not answer here would hold the end of the write until the queue's
// last bound.
bool CWriteFifo::EndStalled() const {
  if (!m_ending || m_abortRequested || m_running == 0) return false;
  return m_completed != 0;
}

DWORD CWriteFifo::StalledDistance(DWORD position) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (position >= m_N) return 0;
  // At the end each running unit's request is the one the job waits for.
  if (EndStalled() || (m_stopOverdue && m_running != 0)) return 1;
  if (!Stalled()) return 0;
  const DWORD ahead = position >= m_producer ? position - m_producer : m_N - m_producer + position;
  // At distance 0 nothing waits for the unit after its current block.
  return ahead == 0 ? m_N : ahead;
}

void CWriteFifo::CollectWritten() {
  for (DWORD k = 0; k < m_units; ++k) {
    Batch& batch = *m_batch[k];
    const size_t written = std::min(batch.written.load(std::memory_order_acquire), batch.blocks.size());
    for (; batch.given < written; ++batch.given) BlockDone(batch.blocks[batch.given], k);
  }
}

void CWriteFifo::ExtendBatch(DWORD i, Batch& batch) {
  const LONG N = static_cast<LONG>(m_N);
  while (batch.blocks.size() < m_batchMax) {
    // Blocks released for the unit and not yet taken.
    const LONG waiting = N - m_unitFree[i] - static_cast<LONG>(batch.blocks.size());
    if (waiting <= 0) return;
    Descriptor* d = &m_desc[static_cast<size_t>(m_pos[i])];
    if (d->record.flags & kCmdMarker) return;
    m_pos[i] = (m_pos[i] + 1) % N;
    ++m_taken[i];
    batch.blocks.push_back(d);
    batch.positions.push_back(static_cast<DWORD>(m_pos[i]));
  }
}

CWriteFifo::Descriptor* CWriteFifo::NextBlock(DWORD i, std::unique_lock<std::mutex>& lock) {
  const LONG N = static_cast<LONG>(m_N);
  for (;;) {
    if (JobAborted()) return nullptr;
    // Lagging check: a unit far behind the mean of the units, close to
    // being overtaken by the producer, leaves the run.
    if (m_timeoutMode == 0 && m_active > 1 && !m_ending) {
      if (Lagging(i)) {
        m_dropped |= 1u << i;
        if (m_log != nullptr) m_log->EventQEL(m_name, kTypeWarning, kLevel, kCdxMsgUnitLagging, 0xFFFFFFFFu);
        return nullptr;
      }
      // Nearly dry while the producer waits: the drive looks for the unit
      // that holds the ring.
      const ULONGLONG waiting = m_released - m_taken[i];
      if (m_producerWaiting && waiting + m_T < m_N && m_unitFree[i] > N - static_cast<LONG>(m_T) &&
          m_drive->m_queueEvent != nullptr)
        SetEvent(m_drive->m_queueEvent);
    }
    // A unit goes on once a batch's worth of blocks waits for it (each wake
    // and each turn at the lock then serves many blocks), with fewer once its
    // moment for more has passed, and with whatever waits at the end.
    const LONG pending = N - m_unitFree[i];
    const LONG batch = static_cast<LONG>(m_wakeAt);
    if (!m_priming && (pending >= batch || (pending >= 1 && (m_writing[i] || m_ending)))) break;
    if (pending <= 0 && m_ending) {
      m_completed |= 1u << i;
      return nullptr;
    }
    // A dry unit goes on at its first block (it is woken for it only when
    // no other unit waits the moment for more, see BufferRelease, and then
    // waits that moment below); one with blocks waiting, at a batch.
    const LONG need = pending <= 0 ? 1 : batch;
    auto ready = [&] {
      const LONG waiting = N - m_unitFree[i];
      return m_abortRequested || (!m_priming && (waiting >= need || (waiting >= 1 && m_ending))) ||
             (waiting <= 0 && m_ending);
    };
    std::condition_variable& wake = *m_blockCv[i];
    m_waiting |= 1u << i;
    if (pending >= 1 && !m_priming) {
      m_lone |= 1u << i;
      if (!wake.wait_for(lock, std::chrono::milliseconds(kLoneBlockMs), ready)) {
        m_writing[i] = 1;
        // The moment is over for the units asleep on fewer blocks too: this
        // one waited it for them all.
        WakeLoneSleepers();
      }
      m_lone &= ~(1u << i);
    } else if (m_timeoutMode == 0) {
      wake.wait(lock, ready);
    } else if (!wake.wait_for(lock, std::chrono::milliseconds(m_unitTimeout), ready)) {
      if (m_drive->m_queueEvent != nullptr) SetEvent(m_drive->m_queueEvent);
    }
    m_waiting &= ~(1u << i);
    m_signalled &= ~(1u << i);
  }
  m_writing[i] = 0;
  Descriptor* d = &m_desc[static_cast<size_t>(m_pos[i])];
  m_pos[i] = (m_pos[i] + 1) % N;
  ++m_taken[i];
  return d;
}

void CWriteFifo::BlockDone(Descriptor* d, DWORD i) {
  const DWORD bit = 1u << i;
  if (!(d->pending & bit)) return;
  d->pending &= ~bit;
  ++m_unitFree[i];
  if (d->pending == 0) {
    ++m_free;
    ReportLevel(false);
    m_producerCv.notify_all();
  }
}

void CWriteFifo::ReleaseUnit(DWORD i) {
  const DWORD bit = 1u << i;
  if (m_finished & bit) return;
  m_finished |= bit;
  --m_active;
  // The blocks this unit leaves unwritten no longer wait for it.
  for (Descriptor& d : m_desc) {
    if (!(d.pending & bit)) continue;
    d.pending &= ~bit;
    if (d.pending == 0) ++m_free;
  }
  m_pos[i] = -1;
  m_unitFree[i] = -1;
  m_syncMask &= ~bit;
  if (m_syncMask == 0) m_syncPassed = TRUE;
}

void CWriteFifo::UnitExit(DWORD i) {
  ReleaseUnit(i);
  m_running &= ~(1u << i);
  WakeUnits();
  m_producerCv.notify_all();
}

void CWriteFifo::UnitTakenOut(DWORD unit) {
  std::lock_guard<std::mutex> lock(m_lock);
  DWORD i = 0;
  while (i < m_units && m_unitNumbers[i] != unit) ++i;
  // Only a unit inside its request: one between requests (or leaving) goes
  // by the answer its request gave.
  if (i == m_units || m_batch[i]->blocks.empty() || (m_finished & (1u << i))) return;
  const DWORD bit = 1u << i;
  m_dropped |= bit;
  // The request still reads its block, and the unit's thread may begin one
  // more of its batch before it sees it was taken out: the producer fills
  // none of the batch's blocks again until the thread is back (see
  // BufferGet).
  Batch& batch = *m_batch[i];
  for (size_t k = batch.given; k < batch.blocks.size(); ++k) batch.blocks[k]->readers |= bit;
  batch.takenOut.store(true, std::memory_order_release);
  ReleaseUnit(i);
  WakeUnits();
  m_producerCv.notify_all();
}

CWriteFifo::Descriptor* CWriteFifo::BufferGet(BYTE*& data) {
  data = nullptr;
  std::unique_lock<std::mutex> lock(m_lock);
  if (!m_started) return nullptr;
  m_producerWaiting = TRUE;
  if (m_free == 0) {
    // Blocks written in batches still running are free; units holding a
    // batch give back what they write from now on at once.
    CollectWritten();
    if (m_free == 0) m_ringFull.store(true, std::memory_order_relaxed);
  }
  // Units that ran dry before the producer began to wait saw no waiting
  // producer and asked nobody to look for the unit holding the ring; they
  // sleep until a block comes, and none comes: the producer asks itself.
  if (m_timeoutMode == 0 && Stalled() && m_drive->m_queueEvent != nullptr) SetEvent(m_drive->m_queueEvent);
  // Units taken out whose request still runs no longer count.
  const auto writing = [&] { return m_running & ~m_finished; };
  auto ready = [&] { return m_free > 0 || m_allDone || writing() == 0 || m_abortRequested; };
  bool got;
  if (m_producerTimeout) got = m_producerCv.wait_for(lock, std::chrono::milliseconds(kProducerWaitMs), ready);
  else {
    m_producerCv.wait(lock, ready);
    got = true;
  }
  m_producerWaiting = FALSE;
  m_ringFull.store(false, std::memory_order_relaxed);
  if (!got) return kTimedOut;
  if (m_free == 0 || m_allDone || writing() == 0 || m_abortRequested) return nullptr;
  Descriptor* d = &m_desc[m_producer];
  if (d->readers != 0) {
    // A unit taken out of the run still reads the block, and its request may
    // last until the command time-out: the block gets memory of its own, and
    // the old memory is left to the request. Without memory to spare, the
    // producer waits for the request to end.
    std::unique_ptr<BYTE[]> fresh(new (std::nothrow) BYTE[m_B]);
    if (fresh != nullptr) {
      d->data = fresh.get();
      m_renewed.push_back(std::move(fresh));
      d->readers = 0;
    } else {
      m_producerCv.wait(lock, [&] { return d->readers == 0 || m_abortRequested; });
      if (m_abortRequested) return nullptr;
    }
  }
  m_producer = (m_producer + 1) % m_N;
  m_drive->m_queuePosition = m_producer;
  --m_free;
  d->record = CommandRecord();
  d->record.level = 5;
  d->record.data = d->data;
  m_current = d;
  data = d->data;
  return d;
}

BOOL CWriteFifo::BufferRelease() {
  std::lock_guard<std::mutex> lock(m_lock);
  Descriptor* d = m_current;
  if (d == nullptr) return TRUE;
  m_current = nullptr;
  d->record.flags |= kCmdSecondSlots;
  // A unit taken out whose request still runs writes no more blocks.
  d->pending = m_running & ~m_finished;
  if (d->pending == 0) {
    ++m_free;  // nobody writes it any more
  } else {
    for (DWORD k = 0; k < m_units; ++k)
      if ((m_running & (1u << k)) && m_unitFree[k] > 0) --m_unitFree[k];
    ++m_released;
  }
  ReportLevel(false);
  // Priming ends once the ring is nine tenths full; then every unit goes.
  if (m_priming) {
    if (m_free <= m_N / 10) {
      m_priming = FALSE;
      WakeUnits();
    }
    return TRUE;
  }
  // Otherwise a waiting unit is woken once a batch's worth of blocks waits
  // for it. Fewer blocks must not stay unwritten when the producer stops
  // between blocks or waits on a full ring: one unit asleep on fewer is
  // woken to wait a moment for more, and wakes the others asleep on theirs
  // when none comes (one wake for the moment instead of one per unit).
  DWORD lonely = 0;      // asleep on fewer blocks, not yet woken
  bool watched = false;  // some unit waits (or is about to wait) that moment
  for (DWORD k = 0; m_waiting != 0 && k < m_units; ++k) {
    const DWORD bit = 1u << k;
    if (!(m_waiting & bit) || m_unitFree[k] < 0) continue;
    const LONG waiting = static_cast<LONG>(m_N) - m_unitFree[k];
    if (waiting >= static_cast<LONG>(m_wakeAt)) {
      Signal(k);
    } else if (waiting >= 1) {
      if (m_lone & bit || m_signalled & bit) watched = true;
      else lonely |= bit;
    }
  }
  if (lonely != 0 && !watched) {
    DWORD k = 0;
    while (!(lonely & (1u << k))) ++k;
    Signal(k);
  }
  return TRUE;
}

void CWriteFifo::Signal(DWORD k) {
  const DWORD bit = 1u << k;
  if (m_signalled & bit) return;
  m_signalled |= bit;
  m_blockCv[k]->notify_one();
}

void CWriteFifo::WakeLoneSleepers() {
  for (DWORD k = 0; k < m_units; ++k) {
    const DWORD bit = 1u << k;
    if (!(m_waiting & bit) || (m_lone & bit) || m_unitFree[k] < 0) continue;
    if (static_cast<LONG>(m_N) - m_unitFree[k] < 1) continue;
    m_writing[k] = 1;
    Signal(k);
  }
}

BOOL CWriteFifo::Stop(BOOL abort) {
  std::unique_lock<std::mutex> lock(m_lock);
  if (!m_started) return TRUE;
  // A run that ends before the ring filled still writes every block.
  m_priming = FALSE;
  if (abort) m_abortRequested = TRUE;
  else m_ending = TRUE;
  WakeUnits();
  m_producerCv.notify_all();
  auto finished = [&] { return m_allDone || m_running == 0; };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_stopWaitMs);
  while (!finished() && std::chrono::steady_clock::now() < deadline) {
    m_doneCv.wait_for(lock, std::chrono::milliseconds(kEndCheckMs), finished);
    // Units that wrote everything wait for the others: the drive of a unit
    // that stopped answering takes it out (as the lagging check does during
    // the run) instead of holding the job until the bound.
    if (!finished() && EndStalled() && m_drive->m_queueEvent != nullptr) SetEvent(m_drive->m_queueEvent);
  }
  const bool done = finished();
  if (!done) {
    // Past the bound: the run is aborted, and a unit still inside a command
    // is taken out by its drive, which the queue event asks to judge it (as
    // the lagging check does); the request is reclaimed and the thread
    // leaves. The threads are joined only then: the queue's state they use
    // stays in place until every one has left, and a drive's wait for its
    // command is bounded by the command time-out even when it does not
    // answer the event.
    m_abortRequested = TRUE;
    m_stopOverdue = TRUE;
    WakeUnits();
    while (m_running != 0) {
      if (m_drive->m_queueEvent != nullptr) SetEvent(m_drive->m_queueEvent);
      m_doneCv.wait_for(lock, std::chrono::milliseconds(kEndCheckMs), [&] { return m_running == 0; });
    }
  }
  lock.unlock();
  for (std::thread& t : m_threads) t.join();
  if (m_drive != nullptr) m_drive->QueueWatchStop();
  lock.lock();
  m_threads.clear();
  if (m_drive != nullptr && m_drive->m_queueEvent != nullptr) {
    CloseHandle(m_drive->m_queueEvent);
    m_drive->m_queueEvent = nullptr;
  }
  if (m_drive != nullptr) m_drive->m_queueRun = nullptr;
  if (m_log != nullptr) m_log->Cache(0);
  m_started = FALSE;
  return done ? TRUE : FALSE;
}

void CWriteFifo::Level(DWORD& used, DWORD& free) {
  std::lock_guard<std::mutex> lock(m_lock);
  used = m_N - m_free;
  free = m_free;
}

DWORD CWriteFifo::DroppedUnits() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_droppedLastRun | m_dropped;
}
