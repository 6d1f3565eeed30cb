// One data track written track at once through the write queue to 1, 8 and
// 31 emulated recorders that answer at once (their data is not kept), beside
// dd of the same bytes to /dev/null, in one run; prints the times and the
// ratio to dd. QEL_BENCH_MIB chooses the size (default 700), QEL_BENCH_UNITS
// the clusters (a list such as "8,31"; default 1, 8 and 31). 31 is the
// largest cluster of drives: the device table holds 32 records and the
// first is always the image recorder.
//
// Two times per cluster: "data" runs from the first block handed to the
// queue until the track is ended (every unit has written the last block and
// the track is closed), less the one-second pause the units take together
// before the first block when there is more than one; "total" adds the
// write flow's waits at the session's and the disc's end.
//
// Beside them, in the same run, two models of the fan-out from one ring of
// the queue's geometry filled by one producer, with a thread per unit that
// has its own cursor. The fair model is the goal's measure: a unit that ran
// dry is woken once for a batch (when two blocks wait for it, as the queue
// wakes its units, or at the end), takes every block that waits, and hands
// each on from the ring without a copy. The per-block model is the earlier
// one, kept for comparison with earlier figures: every waiting unit is woken
// by every block and copies each block out.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/startup.h"
#include "devices/device_mgr.h"
#include "devices/writer.h"

namespace {

class QuietLog : public CCdxLog {
 public:
  using CCdxLog::Event;
  void Event(SCdxEvent* event) override { delete event; }
};

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Writes `blocks` blocks of one Mode 1 track to `units` recorders; seconds
// in all, and in `data` the seconds until the queue had no block left.
double WriteTrack(const std::string& folder, DWORD units, DWORD blocks, double& data) {
  const std::string ini = folder + "/drives-" + std::to_string(units) + ".ini";
  {
    std::ofstream out(ini);
    for (DWORD u = 0; u < units; ++u)
      out << "[U" << u << "]\nVendor=QELEMU\nProduct=BENCH\nKind=CD-RW\nFeatures=discard\nMedium=blank CD-R\n";
  }
  setenv("QEL_EMULATED_DRIVES", ini.c_str(), 1);
  QuietLog log;
  BOOL ok = FALSE;
  CCdxDeviceMgr manager(ok, 10000, &log, 0, 0);
  if (!ok) return -1;
  std::vector<DWORD> indexes;
  for (DWORD i = 0; i < manager.DeviceTot(FALSE, &log); ++i) {
    CCdxDeviceInfo info;
    if (manager.DeviceGet(i, info, FALSE, &log) && std::string(info.m_Product) == "BENCH") indexes.push_back(i);
  }
  if (indexes.size() != units) {
    std::printf("%u of %u drives listed (the device table holds %u records, the image recorder first)\n",
                static_cast<unsigned>(indexes.size()), static_cast<unsigned>(units),
                static_cast<unsigned>(CCdxSharedDeviceTable::kMainMax));
    return -2;
  }
  CSCSI3Writer writer(&manager, indexes.data(), static_cast<LONG>(units), 26, &log, nullptr);
  CCdxMedium medium;
  if (!writer.MediumMount(medium, 0)) return -3;
  CCdxTOC toc;
  toc.m_firstTrack = 1;
  CCdxSession session;
  CCdxTrack track;
  track.m_mode = 1;
  track.m_control = 4;
  track.m_size = track.m_length = 150 + blocks;
  track.m_indexes.Add(150);
  track.m_indexes.Add(blocks);
  session.m_tracks.Add(track);
  toc.m_sessions.Add(session);
  toc.m_capacity = 359849;
  BOOL fifoOk = FALSE;
  CWriteFifo fifo(fifoOk, &log, 256, 32 * 2048, 128, 1, 0);
  if (!fifoOk) return -1;
  const auto start = std::chrono::steady_clock::now();
  CCdxActiveCluster done;
  writer.DiscWrite(TRUE, toc, CdxWriteTAO, &fifo, 0, done);
  writer.SessionWrite(TRUE, 0);
  ECdxCDBlock type = CDX_BLOCK_2048;
  writer.TrackWrite(TRUE, 0, &type);
  std::chrono::steady_clock::time_point first{};
  for (DWORD a = 0; a < 150 + blocks;) {
    DWORD n = std::min<DWORD>(32, 150 + blocks - a);
    BYTE* buffer = writer.BufferGet(n);
    if (buffer == reinterpret_cast<BYTE*>(-1)) continue;
    if (buffer == nullptr) return -1;
    if (a == 0) first = std::chrono::steady_clock::now();
    std::memset(buffer, static_cast<int>(a & 0xFF), static_cast<size_t>(n) * 2048);
    writer.BlocksWrite(buffer, n);
    writer.BufferRelease();
    a += n;
  }
  // Every unit has written every block once the track is ended: the queue
  // is stopped there after its last blocks.
  writer.TrackWrite(FALSE, 0, nullptr);
  data = Seconds(first);
  writer.SessionWrite(FALSE, 0);
  writer.DiscWrite(FALSE, toc, CdxWriteTAO, &fifo, 0, done);
  const double seconds = Seconds(start);
  unsetenv("QEL_EMULATED_DRIVES");
  if (done.GetTotActiveUnit() != units) std::printf("(%u of %u units finished)\n", done.GetTotActiveUnit(), units);
  return seconds;
}

// The per-block model: `units` threads take every block of a ring of
// `ringBlocks` blocks of `blockBytes` each, written by one producer in
// pieces of `piece` blocks; seconds until every unit took the last block.
double OneRingModel(DWORD units, DWORD blocks, DWORD ringBlocks, DWORD blockBytes, DWORD piece) {
  std::vector<BYTE> ring(static_cast<size_t>(ringBlocks) * blockBytes);
  std::mutex lock;
  std::condition_variable unitsCv, producerCv;
  ULONGLONG released = 0;  // blocks handed over
  std::vector<ULONGLONG> taken(units, 0);
  auto slowest = [&] {
    ULONGLONG least = released;
    for (ULONGLONG t : taken) least = std::min(least, t);
    return least;
  };
  const DWORD total = blocks / (blockBytes / 2048);
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (DWORD u = 0; u < units; ++u) {
    threads.emplace_back([&, u] {
      std::vector<BYTE> own(blockBytes);
      for (;;) {
        ULONGLONG at;
        {
          std::unique_lock<std::mutex> guard(lock);
          unitsCv.wait(guard, [&] { return taken[u] < released || taken[u] >= total; });
          if (taken[u] >= total) return;
          at = taken[u];
        }
        std::memcpy(own.data(), ring.data() + (at % ringBlocks) * blockBytes, blockBytes);
        std::lock_guard<std::mutex> guard(lock);
        ++taken[u];
        if (slowest() + ringBlocks > released) producerCv.notify_one();
      }
    });
  }
  for (ULONGLONG at = 0; at < total;) {
    const DWORD n = static_cast<DWORD>(std::min<ULONGLONG>(piece, total - at));
    {
      std::unique_lock<std::mutex> guard(lock);
      producerCv.wait(guard, [&] { return slowest() + ringBlocks >= released + n; });
    }
    for (DWORD k = 0; k < n; ++k)
      std::memset(ring.data() + ((at + k) % ringBlocks) * blockBytes, static_cast<int>(at & 0xFF), blockBytes);
    {
      std::lock_guard<std::mutex> guard(lock);
      released += n;
    }
    unitsCv.notify_all();
    at += n;
  }
  for (std::thread& t : threads) t.join();
  return Seconds(start);
}

// Where the fair model hands a block on: a unit that keeps no data, as the
// emulated recorders of the bench do, takes the block's place and length.
std::atomic<uintptr_t> g_handedOn{0};
void HandOn(const BYTE* block, DWORD bytes) {
  g_handedOn.store(reinterpret_cast<uintptr_t>(block) + bytes, std::memory_order_relaxed);
}

// The fair model: `units` threads take every block of a ring of
// `ringBlocks` blocks of `blockBytes` each, written block by block by one
// producer. A unit that has run dry is woken once two blocks wait for it (or
// the last one), takes every block waiting and hands each on from the ring;
// the producer, waiting on a full ring, is woken when the slowest unit moves.
// Seconds until every unit took the last block.
double FairRingModel(DWORD units, DWORD blocks, DWORD ringBlocks, DWORD blockBytes) {
  struct Unit {
    std::condition_variable wake;
    ULONGLONG taken = 0;
    bool waiting = false;
  };
  std::vector<BYTE> ring(static_cast<size_t>(ringBlocks) * blockBytes);
  std::vector<Unit> unit(units);
  std::mutex lock;
  std::condition_variable producerCv;
  bool producerWaiting = false;
  ULONGLONG released = 0;
  const ULONGLONG total = blocks / (blockBytes / 2048);
  auto slowest = [&] {
    ULONGLONG least = released;
    for (const Unit& u : unit) least = std::min(least, u.taken);
    return least;
  };
  // Whether a unit that waits has a batch to take.
  auto batch = [&](const Unit& u) { return released - u.taken >= 2 || (released == total && u.taken < total); };
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (DWORD u = 0; u < units; ++u) {
    threads.emplace_back([&, u] {
      Unit& me = unit[u];
      std::unique_lock<std::mutex> guard(lock);
      for (;;) {
        if (!batch(me) && me.taken < total) {
          me.waiting = true;
          me.wake.wait(guard, [&] { return batch(me); });
          me.waiting = false;
        }
        if (me.taken >= total) return;
        const ULONGLONG from = me.taken, to = released;
        guard.unlock();
        for (ULONGLONG at = from; at < to; ++at) HandOn(ring.data() + (at % ringBlocks) * blockBytes, blockBytes);
        guard.lock();
        me.taken = to;
        if (producerWaiting) producerCv.notify_one();
      }
    });
  }
  for (ULONGLONG at = 0; at < total; ++at) {
    {
      std::unique_lock<std::mutex> guard(lock);
      producerWaiting = true;
      producerCv.wait(guard, [&] { return slowest() + ringBlocks > released; });
      producerWaiting = false;
    }
    std::memset(ring.data() + (at % ringBlocks) * blockBytes, static_cast<int>(at & 0xFF), blockBytes);
    std::lock_guard<std::mutex> guard(lock);
    ++released;
    for (Unit& u : unit)
      if (u.waiting && batch(u)) u.wake.notify_one();
  }
  for (std::thread& t : threads) t.join();
  return Seconds(start);
}

}  // namespace

int main() {
  const char* mib = std::getenv("QEL_BENCH_MIB");
  const DWORD megabytes = mib != nullptr ? static_cast<DWORD>(std::atoi(mib)) : 700;
  const DWORD blocks = megabytes * 512;
  const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                       ("qel-writer-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  // dd of the same bytes to /dev/null.
  const std::string file = (folder / "track.bin").string();
  {
    std::ofstream out(file, std::ios::binary);
    std::vector<char> chunk(32 * 2048);
    for (DWORD a = 0; a < blocks; a += 32) out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
  }
  const auto ddStart = std::chrono::steady_clock::now();
  const std::string dd = "dd if=" + file + " of=/dev/null bs=64k 2>/dev/null";
  if (std::system(dd.c_str()) != 0) return 1;
  const double ddSeconds = Seconds(ddStart);
  std::printf("dd: %.2f s for %u MiB\n", ddSeconds, megabytes);
  std::vector<DWORD> clusters{1u, 8u, CCdxSharedDeviceTable::kMainMax - 1};
  if (const char* chosen = std::getenv("QEL_BENCH_UNITS")) {
    clusters.clear();
    for (const char* at = chosen; *at != '\0';) {
      char* end = nullptr;
      const unsigned long units = std::strtoul(at, &end, 10);
      if (end == at) break;
      if (units >= 1 && units < CCdxSharedDeviceTable::kMainMax) clusters.push_back(static_cast<DWORD>(units));
      at = *end == ',' ? end + 1 : end;
    }
  }
  for (const DWORD units : clusters) {
    // The queue's geometry: 256 blocks of 32 sectors, filled 32 sectors at
    // a time.
    const double fair = FairRingModel(units, blocks, 256, 32 * 2048);
    const double perBlock = OneRingModel(units, blocks, 256, 32 * 2048, 1);
    double data = 0;
    const double seconds = WriteTrack(folder.string(), units, blocks, data);
    // The units of a cluster pause together for one second before the
    // first block.
    if (units > 1) data -= 1.0;
    if (seconds < 0) {
      std::printf("%2u units: failed (%.0f); the fair model %.2f s, the per-block model %.2f s\n", units, seconds, fair,
                  perBlock);
      continue;
    }
    std::printf(
        "%2u units: data %.2f s (%.2f x dd, %.2f x dd per unit), total %.2f s (%.2f x dd); "
        "the fair model %.2f s: %.2f x (goal <= 1.30 x); the per-block model %.2f s: %.2f x\n",
        units, data, data / ddSeconds, data / ddSeconds / units, seconds, seconds / ddSeconds, fair, data / fair,
        perBlock, data / perBlock);
  }
  std::filesystem::remove_all(folder);
  return 0;
}
