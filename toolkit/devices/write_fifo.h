// The write queue: a ring of data blocks between the job thread that
// produces a write and the recorders of a cluster. One writer thread per
// active unit writes every block to its own unit, so the units of a cluster
// write the same data at once; a unit that falls too far behind is dropped
// and the others go on.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/log.h"
#include "mfc/cstring.h"
#include "win32/windows.h"

// The description of one drive command (flags, event level, direction,
// transfer length, CDB length, data, 16 CDB bytes). The queue carries one
// per block.
struct CommandRecord {
  DWORD flags = 0;
  DWORD level = 0;
  DWORD direction = 0;
  DWORD length = 0;
  DWORD cdbLength = 0;
  BYTE* data = nullptr;
  BYTE cdb[16] = {};
};
constexpr DWORD kCmdMarker = 0x02;       // no command: brings the units into step
constexpr DWORD kCmdSecondSlots = 0x10;  // second set of request slots

// What the drive asks of the queue run when the queue event wakes it: how
// far the block ending at `position` lies ahead of the producer (1 = the
// block the producer waits for) while the producer still waits on a full
// ring and some other unit has run dry; 0 when that stall is over (the
// event came late).
class QEL_EXPORT CCdxQueueStall {
 public:
  virtual ~CCdxQueueStall() = default;
  virtual DWORD StalledDistance(DWORD position) = 0;
  // The drive took `unit` out of the run while the unit's request still
  // runs on the unit's queue thread: the queue goes on without the unit at
  // once, and the block that request reads is not filled again while it
  // runs.
  virtual void UnitTakenOut(DWORD) {}
};

// What the queue needs of the drive object whose units it feeds.
class QEL_EXPORT CCdxQueueDrive {
 public:
  virtual ~CCdxQueueDrive() = default;
  // The active units of the cluster (bit n = unit n).
  virtual DWORD QueueActiveUnits() = 0;
  // Runs the record on one unit: 0 done, 1 the unit failed, 2 the drive
  // dropped the unit for lagging.
  virtual int ExecuteUnitCdb(CommandRecord& record, DWORD unit, DWORD position) = 0;
  virtual void SyncUnitCache(DWORD unit) = 0;
  // The job's abort event (may be null).
  virtual HANDLE QueueAbortEvent() = 0;
  // The queue took the unit out of the run: it leaves the cluster's active
  // units (its write is no longer complete) and is kept as dropped.
  virtual void QueueDropUnit(DWORD unit) = 0;
  // A run starts and ends (its queue event is in place all that time). A
  // drive that runs a unit's requests on the unit's queue thread watches
  // them meanwhile, as a unit waiting for its request would.
  virtual void QueueWatchStart() {}
  virtual void QueueWatchStop() {}

  // Set by the queue for the drive's own lagging check.
  HANDLE m_queueEvent = nullptr;
  DWORD m_queuePosition = 0;
  DWORD m_queueSize = 0;
  CCdxQueueStall* m_queueRun = nullptr;
};

// Message numbers.
constexpr UINT kCdxMsgUnitLagging = 17005;
constexpr UINT kCdxMsgQueueMemory = 17267;

class QEL_EXPORT CWriteFifo : public CCdxQueueStall {
 public:
  // One block of the ring.
  struct Descriptor {
    CommandRecord record;
    DWORD pending = 0;  // units that still have to write the block
    BYTE* data = nullptr;
    // Units taken out of the run whose request still reads `data`.
    DWORD readers = 0;
  };

  CWriteFifo(BOOL& ok, CCdxLog* log, DWORD blocks, DWORD blockBytes, DWORD third, LONG timeoutMode,
             DWORD unitTimeoutMs);
  ~CWriteFifo();
  CWriteFifo(const CWriteFifo&) = delete;
  CWriteFifo& operator=(const CWriteFifo&) = delete;

  // Block count from the available memory for blocks of `blockBytes`: half
  // of what fits, at least 32 and at most what fits into the size bound.
  static DWORD DefaultBlockCount(DWORD blockBytes);
  static constexpr ULONGLONG kMaxQueueBytes = 256ull * 1024 * 1024;

  BOOL Start(CCdxQueueDrive* drive, BOOL producerTimeout);
  // The descriptor of a free block and its data; kTimedOut after 4,000 ms
  // with the producer time-out; null when the run ended.
  Descriptor* BufferGet(BYTE*& data);
  BOOL BufferRelease();
  BOOL Stop(BOOL abort);
  void Level(DWORD& used, DWORD& free);
  void Geometry(DWORD& blocks, DWORD& blockBytes) const {
    blocks = m_N;
    blockBytes = m_B;
  }
  DWORD DroppedUnits();
  BOOL Aborted() const { return m_aborted; }
  DWORD StalledDistance(DWORD position) override;
  void UnitTakenOut(DWORD unit) override;
  // How long Stop waits for the units to finish before it takes the ones
  // still writing out (30 min beyond a unit command's default bound).
  void SetStopWait(DWORD ms) { m_stopWaitMs = ms; }
  // A seam for tests: creating the unit thread of index `index` fails once
  // (the next Start of any queue); -1 clears it.
  static void FailUnitThreadOnce(LONG index);

  static Descriptor* const kTimedOut;

 private:
  // The blocks each unit's thread took at once and is writing (none between
  // batches), and whether the unit was taken out of the run meanwhile (read
  // by the unit's thread between the blocks of its batch, without the lock).
  struct Batch {
    std::vector<Descriptor*> blocks;
    std::vector<DWORD> positions;
    // How many of the blocks the unit has written (set by the unit's
    // thread without the lock), and how many of them were given back.
    std::atomic<size_t> written{0};
    size_t given = 0;
    std::atomic<bool> takenOut{false};
  };

  void WriterThread(DWORD index);
  Descriptor* NextBlock(DWORD i, std::unique_lock<std::mutex>& lock);
  // Takes the blocks that follow the first of unit i's batch and wait for it
  // (none of them a marker), up to the batch bound.
  void ExtendBatch(DWORD i, Batch& batch);
  // Gives back the blocks the units have written in the batches they are
  // still writing: the producer waits for them on a full ring.
  void CollectWritten();
  void BlockDone(Descriptor* d, DWORD i);
  void UnitExit(DWORD i);
  // Takes unit i out of the run's accounts (once): the blocks it leaves
  // unwritten no longer wait for it.
  void ReleaseUnit(DWORD i);
  void ReportLevel(bool force);
  bool JobAborted();
  bool Stalled() const;
  bool EndStalled() const;
  bool UnitRunningDry(DWORD except) const;
  // Blocks unit k has written in its batch and not yet given back.
  LONG WrittenHeld(DWORD k) const;
  bool Lagging(DWORD i) const;
  void TellDropped(DWORD indexes, std::unique_lock<std::mutex>& lock);
  // Wakes every unit thread, whatever it waits for.
  void WakeUnits();
  // Wakes waiting unit k unless it was woken already.
  void Signal(DWORD k);
  // Wakes the units asleep on fewer blocks than a batch to write them.
  void WakeLoneSleepers();
  // Ends the units started so far and undoes Start; answers FALSE.
  BOOL AbandonStart(std::unique_lock<std::mutex>& lock, DWORD error);

  CCdxLog* m_log;
  CString m_name;
  DWORD m_N = 0;
  DWORD m_B = 0;
  DWORD m_third = 0;
  LONG m_timeoutMode = 0;
  DWORD m_unitTimeout = 180000;
  DWORD m_stopWaitMs;
  std::vector<BYTE> m_ring;
  std::vector<Descriptor> m_desc;
  // Memory given to blocks whose earlier memory a unit taken out still
  // read when the producer came round to them; that memory is left alone
  // until the queue is destroyed.
  std::vector<std::unique_ptr<BYTE[]>> m_renewed;
  // Each unit's batch.
  std::vector<std::unique_ptr<Batch>> m_batch;
  // The most blocks a unit takes at once: the blocks of a batch are given
  // back together when it is written.
  DWORD m_batchMax = 1;
  // How many blocks wait for a unit before it is woken for them.
  DWORD m_wakeAt = 2;

  std::mutex m_lock;
  std::condition_variable m_unitsCv;
  // One per unit: a unit waiting for blocks is woken alone, and only when
  // its wait is over (a first block for a unit that ran dry, a second for
  // one that holds a lone block, or the run changed).
  std::vector<std::unique_ptr<std::condition_variable>> m_blockCv;
  std::condition_variable m_producerCv;
  std::condition_variable m_doneCv;
  std::vector<std::thread> m_threads;

  CCdxQueueDrive* m_drive = nullptr;
  BOOL m_started = FALSE;
  BOOL m_priming = FALSE;
  BOOL m_ending = FALSE;
  BOOL m_abortRequested = FALSE;
  BOOL m_aborted = FALSE;
  BOOL m_producerTimeout = FALSE;
  BOOL m_producerWaiting = FALSE;
  // The producer waits on a full ring (read by units between the blocks of
  // a batch, without the lock).
  std::atomic<bool> m_ringFull{false};
  BOOL m_allDone = FALSE;
  // Stop's bound passed: every unit still writing is the one the job waits
  // for, and its drive takes it out when asked through the queue event.
  BOOL m_stopOverdue = FALSE;
  BOOL m_firstSync = FALSE;
  DWORD m_free = 0;
  DWORD m_lastReported = 0;
  DWORD m_step = 1;
  DWORD m_producer = 0;
  Descriptor* m_current = nullptr;
  DWORD m_running = 0;
  DWORD m_dropped = 0;
  DWORD m_finished = 0;
  DWORD m_completed = 0;  // units that wrote every block of the run
  DWORD m_syncMask = 0;
  BOOL m_syncPassed = FALSE;
  DWORD m_threadsStarted = 0;
  DWORD m_units = 0;
  DWORD m_active = 0;
  DWORD m_T = 1;
  DWORD m_droppedLastRun = 0;
  // Blocks released by the producer and taken by each unit in this run;
  // their difference is what waits for the unit, without the ambiguity of
  // ring positions (a unit with nothing waiting and one a whole ring behind
  // stand at the same position).
  // (Read by units between the blocks of a batch, without the lock.)
  std::atomic<ULONGLONG> m_released{0};
  std::vector<ULONGLONG> m_taken;
  std::vector<DWORD> m_unitNumbers;
  std::vector<LONG> m_pos;
  std::vector<LONG> m_unitFree;
  // Units waiting in NextBlock (bit = index), those of them that hold fewer
  // blocks than a batch and wait a moment for more, and the units whose
  // moment has passed: such a unit takes whatever waits for it.
  DWORD m_waiting = 0;
  DWORD m_lone = 0;
  // Waiting units already woken that have not run yet: they are not woken
  // again.
  DWORD m_signalled = 0;
  std::vector<char> m_writing;
};
