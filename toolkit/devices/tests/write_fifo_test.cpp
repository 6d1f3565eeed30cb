// The write queue: blocks reach every unit in order, a failing or lagging
// unit leaves the run while the others finish, sizes and defaults.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "devices/write_fifo.h"
#include "devices_test_support.h"
#include "qeltest/ready.h"

using devtest::RecordingLog;

namespace {

// A cluster of units that record the sequence numbers of the blocks they get.
class FakeCluster : public CCdxQueueDrive {
 public:
  explicit FakeCluster(DWORD mask) : m_mask(mask), m_written(32) {}
  DWORD QueueActiveUnits() override { return m_mask; }
  int ExecuteUnitCdb(CommandRecord& record, DWORD unit, DWORD position) override {
    std::unique_lock<std::mutex> lock(m_lock);
    if (unit == m_failUnit && m_written[unit].size() == m_failAfter) return 1;
    if (unit == m_gatedUnit) {
      m_gatedPosition = position;
      m_gateReached = true;
      m_cv.notify_all();
      m_cv.wait(lock, [&] { return m_gateOpen; });
    }
    DWORD seq;
    std::memcpy(&seq, record.data, 4);
    m_written[unit].push_back(seq);
    m_cv.notify_all();
    return 0;
  }
  void SyncUnitCache(DWORD unit) override {
    std::lock_guard<std::mutex> lock(m_lock);
    m_synced.push_back(unit);
  }
  HANDLE QueueAbortEvent() override { return nullptr; }
  void QueueDropUnit(DWORD unit) override {
    std::lock_guard<std::mutex> lock(m_lock);
    m_droppedUnits.push_back(unit);
  }

  // Whether the unit wrote `count` blocks (a unit that stays asleep with
  // blocks waiting for it never does).
  bool WaitWritten(DWORD unit, size_t count) {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_cv.wait_for(lock, qeltest::kReadyLimit, [&] { return m_written[unit].size() >= count; });
  }
  bool WaitGate() {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_cv.wait_for(lock, qeltest::kReadyLimit, [&] { return m_gateReached; });
  }
  void OpenGate() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_gateOpen = true;
    m_cv.notify_all();
  }

  DWORD m_mask;
  std::mutex m_lock;
  std::condition_variable m_cv;
  std::vector<std::vector<DWORD>> m_written;
  std::vector<DWORD> m_synced;
  std::vector<DWORD> m_droppedUnits;
  DWORD m_failUnit = 99;
  size_t m_failAfter = 0;
  DWORD m_gatedUnit = 99;
  bool m_gateOpen = false;
  bool m_gateReached = false;
  DWORD m_gatedPosition = 0;
};

bool Produce(CWriteFifo& fifo, DWORD from, DWORD count) {
  for (DWORD s = from; s < from + count; ++s) {
    BYTE* data = nullptr;
    CWriteFifo::Descriptor* d = fifo.BufferGet(data);
    if (d == nullptr || d == CWriteFifo::kTimedOut || data == nullptr) return false;
    std::memcpy(data, &s, 4);
    if (!fifo.BufferRelease()) return false;
  }
  return true;
}

std::vector<DWORD> Sequence(DWORD count) {
  std::vector<DWORD> v(count);
  for (DWORD i = 0; i < count; ++i) v[i] = i;
  return v;
}

TEST(WriteFifo, SizesAndDefaults) {
  RecordingLog log;
  BOOL ok = FALSE;
  CWriteFifo small(ok, &log, 40, 100, 128, 0, 0);
  ASSERT_TRUE(ok);
  DWORD n, b;
  small.Geometry(n, b);
  EXPECT_EQ(n, 40u);
  EXPECT_EQ(b, 78336u);
  const DWORD count = CWriteFifo::DefaultBlockCount(78336);
  EXPECT_GE(count, 32u);
  EXPECT_LE(static_cast<ULONGLONG>(count) * 78336, CWriteFifo::kMaxQueueBytes);
  EXPECT_EQ(CWriteFifo::DefaultBlockCount(CWriteFifo::kMaxQueueBytes), 32u);  // minimum kept
}

TEST(WriteFifo, EveryUnitGetsEveryBlockInOrder) {
  struct Case {
    DWORD mask;
    DWORD blocks;
    DWORD ring;
  } cases[] = {{0x1, 500, 64}, {0x7, 500, 64}, {0x5, 10, 64} /* ends before the ring fills */, {0xF, 3, 2}};
  for (const Case& c : cases) {
    RecordingLog log;
    BOOL ok = FALSE;
    // Units that race each other on the test's threads would trip the
    // lagging check at random; it is tested on its own below.
    CWriteFifo fifo(ok, &log, c.ring, 2448, 128, 1, 0);
    ASSERT_TRUE(ok);
    FakeCluster drive(c.mask);
    ASSERT_TRUE(fifo.Start(&drive, FALSE));
    ASSERT_TRUE(Produce(fifo, 0, c.blocks));
    EXPECT_TRUE(fifo.Stop(FALSE));
    for (DWORD u = 0; u < 32; ++u) {
      if (c.mask & (1u << u)) EXPECT_EQ(drive.m_written[u], Sequence(c.blocks)) << "unit " << u << " mask " << c.mask;
      else EXPECT_TRUE(drive.m_written[u].empty());
    }
    EXPECT_EQ(fifo.DroppedUnits(), 0u);
    DWORD used, free;
    fifo.Level(used, free);
    EXPECT_EQ(free, c.ring);
  }
}

// A queue that never ran holds no block for the recorders.
TEST(WriteFifo, AQueueThatNeverRanHoldsNothing) {
  RecordingLog log;
  BOOL ok = FALSE;
  CWriteFifo fifo(ok, &log, 40, 2448, 128, 1, 0);
  ASSERT_TRUE(ok);
  DWORD used = 99, free = 0;
  fifo.Level(used, free);
  EXPECT_EQ(used, 0u);
  EXPECT_EQ(free, 40u);
}

TEST(WriteFifo, FailingUnitLeavesAndOthersFinish) {
  RecordingLog log;
  BOOL ok = FALSE;
  CWriteFifo fifo(ok, &log, 16, 2448, 128, 1, 0);
  ASSERT_TRUE(ok);
  FakeCluster drive(0x3);
  drive.m_failUnit = 1;
  drive.m_failAfter = 5;
  ASSERT_TRUE(fifo.Start(&drive, FALSE));
  ASSERT_TRUE(Produce(fifo, 0, 100));
  EXPECT_TRUE(fifo.Stop(FALSE));
  EXPECT_EQ(drive.m_written[0], Sequence(100));
  EXPECT_EQ(drive.m_written[1], Sequence(5));
}

TEST(WriteFifo, LaggingUnitIsDropped) {
  RecordingLog log;
  BOOL ok = FALSE;
  const DWORD N = 100;
  CWriteFifo fifo(ok, &log, N, 2448, 128, 0, 0);
  ASSERT_TRUE(ok);
  FakeCluster drive(0x3);
  drive.m_gatedUnit = 1;  // stuck on its first block
  ASSERT_TRUE(fifo.Start(&drive, FALSE));
  ASSERT_TRUE(Produce(fifo, 0, N));  // the ring is now full for unit 1
  EXPECT_TRUE(drive.WaitWritten(0, N));
  drive.OpenGate();
  ASSERT_TRUE(Produce(fifo, N, 200));
  EXPECT_TRUE(fifo.Stop(FALSE));
  EXPECT_EQ(fifo.DroppedUnits(), 0x2u);
  EXPECT_TRUE(log.Has(kCdxMsgUnitLagging));
  EXPECT_EQ(drive.m_written[0], Sequence(N + 200));
  // It writes at most the blocks it had taken at once (a tenth of the ring)
  // before it is judged.
  EXPECT_LE(drive.m_written[1].size(), N / 10);
  ASSERT_EQ(drive.m_synced.size(), 1u);
  EXPECT_EQ(drive.m_synced[0], 1u);
  // The drive is told, so the unit leaves the cluster's active units.
  EXPECT_EQ(drive.m_droppedUnits, std::vector<DWORD>{1u});
}

// The stall the queue event announces (the producer waiting on a full ring
// while another unit has run dry) is answered while it stands, with the
// distance of the held block from the producer, and no longer once the
// producer moves again: a drive woken late drops nobody.
TEST(WriteFifo, StallIsAnsweredOnlyWhileItStands) {
  RecordingLog log;
  BOOL ok = FALSE;
  const DWORD N = 32;
  // With the unit time-out: the test's threads, racing each other, would
  // trip the lagging check at random.
  CWriteFifo fifo(ok, &log, N, 2448, 128, 1, 0);
  ASSERT_TRUE(ok);
  FakeCluster drive(0x3);
  drive.m_gatedUnit = 1;
  ASSERT_TRUE(fifo.Start(&drive, FALSE));
  ASSERT_TRUE(Produce(fifo, 0, N));
  EXPECT_TRUE(drive.WaitGate());
  if (!drive.WaitWritten(0, N)) {
    ADD_FAILURE() << "unit 0 did not write the ring's blocks";
    drive.OpenGate();
    return;
  }
  const DWORD held = drive.m_gatedPosition;   // the gated unit's block ends here
  EXPECT_EQ(fifo.StalledDistance(held), 0u);  // the producer does not wait yet
  std::thread producer([&] { Produce(fifo, N, 10); });
  // Once the producer waits, the gated unit holds the block it waits for
  // (distance 1) and a unit 6 blocks further would not be the one.
  DWORD distance = 0;
  qeltest::WaitUntil([&] { return (distance = fifo.StalledDistance(held)) != 0; });
  EXPECT_EQ(distance, 1u);
  EXPECT_EQ(fifo.StalledDistance((held + 5) % N), 6u);
  drive.OpenGate();
  producer.join();
  EXPECT_EQ(fifo.StalledDistance(held), 0u);
  EXPECT_TRUE(fifo.Stop(FALSE));
  EXPECT_EQ(drive.m_written[0], Sequence(N + 10));
}

// Units keeping up with the producer are woken for a batch of blocks, not
// for each one; blocks fewer than a batch still reach every unit that ran
// dry within moments when the producer stops after them: one unit waits the
// moment and then wakes the others.
TEST(WriteFifo, FewerBlocksThanABatchReachEveryUnitThatRanDry) {
  RecordingLog log;
  BOOL ok = FALSE;
  const DWORD N = 256;  // a unit is woken for 25 blocks
  CWriteFifo fifo(ok, &log, N, 2448, 128, 1, 0);
  ASSERT_TRUE(ok);
  FakeCluster drive(0xF);
  ASSERT_TRUE(fifo.Start(&drive, FALSE));
  const DWORD primed = N - N / 10;
  ASSERT_TRUE(Produce(fifo, 0, primed));
  for (DWORD u = 0; u < 4; ++u) ASSERT_TRUE(drive.WaitWritten(u, primed)) << u;
  // Every unit has nothing left; a moment lets them go to sleep.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(Produce(fifo, primed, 3));
  for (DWORD u = 0; u < 4; ++u) EXPECT_TRUE(drive.WaitWritten(u, primed + 3)) << u;
  EXPECT_TRUE(fifo.Stop(FALSE));
  for (DWORD u = 0; u < 4; ++u) EXPECT_EQ(drive.m_written[u], Sequence(primed + 3)) << u;
}

// A unit that ran dry and went to sleep is woken by the next block, and
// writes it alone after a moment when no second one comes: here the
// producer stops after it (as one reading a slow source does, or one
// waiting on a ring that another unit holds full), and the block must not
// wait for the end of the run.
TEST(WriteFifo, LoneBlockReachesAUnitThatRanDry) {
  RecordingLog log;
  BOOL ok = FALSE;
  const DWORD N = 32;
  CWriteFifo fifo(ok, &log, N, 2448, 128, 1, 0);
  ASSERT_TRUE(ok);
  FakeCluster drive(0x3);
  drive.m_gatedUnit = 1;  // holds every block in the ring meanwhile
  ASSERT_TRUE(fifo.Start(&drive, FALSE));
  const DWORD primed = N - N / 10;  // the units start once the ring is this full
  ASSERT_TRUE(Produce(fifo, 0, primed));
  ASSERT_TRUE(drive.WaitWritten(0, primed));
  // Unit 0 has nothing left; a moment lets it go to sleep, so that the
  // block below finds it waiting instead of still writing (either way it
  // must write the block).
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(Produce(fifo, primed, 1));
  EXPECT_TRUE(drive.WaitWritten(0, primed + 1));
  drive.OpenGate();
  EXPECT_TRUE(fifo.Stop(FALSE));
  EXPECT_EQ(drive.m_written[0], Sequence(primed + 1));
  EXPECT_EQ(drive.m_written[1], Sequence(primed + 1));
}

TEST(WriteFifo, MarkerBringsUnitsIntoStep) {
  RecordingLog log;
  BOOL ok = FALSE;
  CWriteFifo fifo(ok, &log, 8, 2448, 128, 1, 0);
  ASSERT_TRUE(ok);
  FakeCluster drive(0x3);
  ASSERT_TRUE(fifo.Start(&drive, FALSE));
  ASSERT_TRUE(Produce(fifo, 0, 3));
  BYTE* data = nullptr;
  CWriteFifo::Descriptor* d = fifo.BufferGet(data);
  ASSERT_NE(d, nullptr);
  d->record.flags |= kCmdMarker;
  fifo.BufferRelease();
  ASSERT_TRUE(Produce(fifo, 3, 20));
  EXPECT_TRUE(fifo.Stop(FALSE));
  EXPECT_EQ(drive.m_written[0], Sequence(23));
  EXPECT_EQ(drive.m_written[1], Sequence(23));
  EXPECT_EQ(fifo.DroppedUnits(), 0u);
}

TEST(WriteFifo, StartStopRepeatsAndAbortEnds) {
  RecordingLog log;
  BOOL ok = FALSE;
  CWriteFifo fifo(ok, &log, 16, 2448, 128, 0, 0);
  ASSERT_TRUE(ok);
  FakeCluster drive(0x1);
  for (int run = 0; run < 3; ++run) {
    ASSERT_TRUE(fifo.Start(&drive, FALSE));
    ASSERT_TRUE(Produce(fifo, 0, 4));
    EXPECT_TRUE(fifo.Stop(run == 2));
  }
  // After the aborted run BufferGet answers nothing.
  BYTE* data = nullptr;
  EXPECT_EQ(fifo.BufferGet(data), nullptr);
}

// A unit thread that cannot be created fails the start: the threads made
// before it leave, the drive is let go, the failure is logged, and the next
// start runs as usual.
TEST(WriteFifo, StartFailsWhenAUnitThreadCannotBeCreated) {
  for (LONG failing : {0L, 2L}) {
    SCOPED_TRACE(failing);
    RecordingLog log;
    BOOL ok = FALSE;
    CWriteFifo fifo(ok, &log, 16, 2448, 128, 1, 0);
    ASSERT_TRUE(ok);
    FakeCluster drive(0x7);
    CWriteFifo::FailUnitThreadOnce(failing);
    EXPECT_FALSE(fifo.Start(&drive, FALSE));
    EXPECT_EQ(drive.m_queueRun, nullptr);
    EXPECT_EQ(drive.m_queueEvent, nullptr);
    EXPECT_TRUE(log.Has(ERROR_NOT_ENOUGH_MEMORY));
    for (const auto& written : drive.m_written) EXPECT_TRUE(written.empty());
    ASSERT_TRUE(fifo.Start(&drive, FALSE));
    ASSERT_TRUE(Produce(fifo, 0, 20));
    EXPECT_TRUE(fifo.Stop(FALSE));
    for (DWORD u = 0; u < 3; ++u) EXPECT_EQ(drive.m_written[u], Sequence(20)) << u;
  }
}

// A unit whose command never ends outlasts Stop's bound (here none): Stop
// then has its drive take it out through the queue event, as a drive does
// for a unit that stopped answering, and answers FALSE once its thread has
// left.
// The unit's command waits for the event only (and, as a fallback, for the
// test's generous limit, which counts as a failure).
class SilentUnitCluster : public FakeCluster {
 public:
  SilentUnitCluster() : FakeCluster(0x2) {}
  int ExecuteUnitCdb(CommandRecord& record, DWORD unit, DWORD position) override {
    if (unit != 1) return FakeCluster::ExecuteUnitCdb(record, unit, position);
    {
      std::lock_guard<std::mutex> lock(m_lock);
      m_silentStarted = true;
      m_cv.notify_all();
    }
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < limit) {
      if (WaitForSingleObject(m_queueEvent, 1000) != WAIT_OBJECT_0) continue;
      if (m_queueRun != nullptr && m_queueRun->StalledDistance(position) != 0) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_takenOut = true;
        return 2;
      }
    }
    return 1;
  }
  void WaitSilent() {
    std::unique_lock<std::mutex> lock(m_lock);
    m_cv.wait(lock, [&] { return m_silentStarted; });
  }
  bool m_silentStarted = false;
  bool m_takenOut = false;
};

TEST(WriteFifo, StopPastItsBoundTakesOutTheUnitThatDoesNotAnswer) {
  RecordingLog log;
  BOOL ok = FALSE;
  CWriteFifo fifo(ok, &log, 16, 2448, 128, 1, 0);
  ASSERT_TRUE(ok);
  fifo.SetStopWait(0);
  SilentUnitCluster drive;
  ASSERT_TRUE(fifo.Start(&drive, FALSE));
  // Fifteen of sixteen blocks end the priming: the unit starts writing.
  ASSERT_TRUE(Produce(fifo, 0, 15));
  drive.WaitSilent();
  EXPECT_FALSE(fifo.Stop(FALSE));
  EXPECT_TRUE(drive.m_takenOut);
  EXPECT_EQ(drive.m_queueRun, nullptr);
  EXPECT_EQ(drive.m_droppedUnits, std::vector<DWORD>{1});
}

// A drive that takes unit 1 out while its first WRITE still runs, as a
// drive's watcher does with a unit that stopped answering, and keeps that
// request reading its block until unit 0 has written well past a whole ring.
class TakenOutCluster : public FakeCluster {
 public:
  TakenOutCluster(DWORD blockBytes, size_t until) : FakeCluster(0x3), m_blockBytes(blockBytes), m_until(until) {}
  int ExecuteUnitCdb(CommandRecord& record, DWORD unit, DWORD position) override {
    if (unit != 1) return FakeCluster::ExecuteUnitCdb(record, unit, position);
    // The request holds the block's memory, as a transport request holds
    // its data pointer; the record itself is the queue's again once the unit
    // is out.
    ++m_unitOneRequests;
    const BYTE* data = record.data;
    const std::vector<BYTE> before(data, data + m_blockBytes);
    m_queueRun->UnitTakenOut(1);
    m_othersWentOn = WaitWritten(0, m_until);
    m_blockKept = std::memcmp(before.data(), data, m_blockBytes) == 0;
    return m_answer;
  }
  // What the request answers in the end: the drive's "taken out", or a
  // success that came too late (the queue goes by the take-out either way).
  int m_answer = 2;
  DWORD m_blockBytes;
  size_t m_until;
  bool m_othersWentOn = false;
  bool m_blockKept = false;
  int m_unitOneRequests = 0;
};

// The queue goes on without a unit taken out while its request runs, and
// the producer, coming round to the block that request still reads, fills
// other memory: the request reads what it was given until it ends.
// With a ring of 8 a unit takes one block at a time; with 64 it takes
// several at once, and the request taken out is the first of its batch: the
// unit sends none of the others, even when that request answers success.
TEST(WriteFifo, AUnitTakenOutMidRequestKeepsItsBlockUntilTheRequestEnds) {
  struct Case {
    DWORD ring;
    int answer;
  };
  for (const Case c : {Case{8, 2}, Case{64, 2}, Case{64, 0}}) {
    SCOPED_TRACE(::testing::Message() << "ring " << c.ring << ", answer " << c.answer);
    const DWORD kRing = c.ring;
    constexpr DWORD kBlockBytes = 2448;
    const DWORD kBlocks = 5 * kRing;
    RecordingLog log;
    BOOL ok = FALSE;
    CWriteFifo fifo(ok, &log, kRing, kBlockBytes, 128, 1, 0);
    ASSERT_TRUE(ok);
    TakenOutCluster drive(kBlockBytes, 3 * kRing);
    drive.m_answer = c.answer;
    ASSERT_TRUE(fifo.Start(&drive, FALSE));
    // Every block carries its sequence number over its whole length.
    for (DWORD s = 0; s < kBlocks; ++s) {
      BYTE* data = nullptr;
      CWriteFifo::Descriptor* d = fifo.BufferGet(data);
      ASSERT_TRUE(d != nullptr && d != CWriteFifo::kTimedOut && data != nullptr) << s;
      std::memset(data, static_cast<int>(s + 1), kBlockBytes);
      std::memcpy(data, &s, 4);
      ASSERT_TRUE(fifo.BufferRelease());
    }
    EXPECT_TRUE(fifo.Stop(FALSE));
    EXPECT_TRUE(drive.m_othersWentOn);
    EXPECT_TRUE(drive.m_blockKept);
    EXPECT_EQ(drive.m_written[0], Sequence(kBlocks));
    EXPECT_TRUE(drive.m_written[1].empty());
    EXPECT_EQ(drive.m_unitOneRequests, 1);
    EXPECT_EQ(fifo.DroppedUnits(), 0x2u);
    EXPECT_EQ(drive.m_droppedUnits, std::vector<DWORD>{1});
  }
}

}  // namespace
