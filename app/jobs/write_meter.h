// Progress and speed of one write pass as the recorder makes them. The job
// hands its blocks to the writer, which puts them into the write queue and
// returns at once; the recorders write them from there, long after the job
// has handed over the last one (a queue larger than the disc is never
// drained before the end of the pass). Counting what was handed over would
// show 100% and no speed while the recorder still writes, so the meter
// counts the blocks handed over less those still waiting in the queue, on a
// thread of its own that keeps reporting while the job waits for the end of
// the pass (cache flush, closing the session). 100% is shown only when the
// pass has ended. The queue counts buffers (each holds up to a transfer of
// blocks), so the meter remembers how many blocks each buffer held.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "win32/windows.h"

class CCdxLog;
class CJobDevices;

class CWriteMeter {
 public:
  // `total`: the blocks the pass counts for 100%; `divisor`: ten times the
  // blocks a second of the medium's 1X speed, 750 on CD (150 KiB/s), 6925
  // on DVD (1,385 KiB/s). Speeds are reported in tenths of X.
  CWriteMeter(CCdxLog* log, CJobDevices* devices, void* queue, DWORD total, DWORD divisor);
  ~CWriteMeter();
  CWriteMeter(const CWriteMeter&) = delete;
  CWriteMeter& operator=(const CWriteMeter&) = delete;

  // Starts reporting (progress 0 and speed 0 first).
  void Start();
  // The job handed the writer one buffer of `blocks` (one block of the
  // write queue).
  void Handed(DWORD blocks);
  // The job counts `blocks` as done without writing them (a track a pass
  // leaves out, the space between sessions).
  void Passed(DWORD blocks);
  // Ends reporting; `done`: the pass ended well, progress becomes 100.
  // Speed goes back to 0 either way.
  void Stop(BOOL done);

  // The speed in tenths of the nominal factor of `blocks` written in `ms`.
  static DWORD Tenths(ULONGLONG blocks, DWORD ms, DWORD divisor);
  // How often the meter looks at the queue.
  static constexpr DWORD kSampleMs = 200;

 private:
  void Run();
  DWORD Written();

  CCdxLog* m_log;
  CJobDevices* m_devices;
  void* m_queue;
  DWORD m_total, m_divisor;
  // The blocks handed over up to and including each buffer, in order: the
  // queue's used entries are the last ones.
  std::mutex m_countLock;
  std::vector<ULONGLONG> m_handedUpTo;
  ULONGLONG m_passed = 0;
  std::thread m_thread;
  std::mutex m_lock;
  std::condition_variable m_wake;
  bool m_stop = false;
};
