// Spreads the raw sector coding (EDC, P and Q parity) of a long run of
// blocks over the processors: the run is cut into contiguous parts, and
// each part is coded by its own CCdxRawCoder on one of a few worker threads
// (the calling thread takes a part as well). Every block is coded exactly
// as one coder would code it alone, so the bytes do not depend on the
// number of threads. Where the processors are busy the workers wake late
// and one thread is faster: the pool keeps the time per block of both ways
// and takes the faster one, trying the other now and then.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/raw_coder.h"

class QEL_EXPORT CCdxCodingPool {
 public:
  // `threads` workers besides the caller; kAuto: the processors less one,
  // at most 7.
  static constexpr unsigned kAuto = 0xFFFFFFFFu;
  explicit CCdxCodingPool(unsigned threads = kAuto);
  ~CCdxCodingPool();
  CCdxCodingPool(const CCdxCodingPool&) = delete;
  CCdxCodingPool& operator=(const CCdxCodingPool&) = delete;

  // The work on one part: blocks [first, first + count) of the run.
  using Work = std::function<void(DWORD part, DWORD first, DWORD count, CCdxRawCoder& coder)>;

  // How many parts a run of `count` blocks is cut into: one per thread, but
  // none shorter than `leastPerPart` blocks (short runs stay on the caller).
  DWORD Parts(DWORD count, DWORD leastPerPart) const;
  // The first block of part `part` when `count` blocks make `parts` parts.
  static DWORD PartStart(DWORD count, DWORD parts, DWORD part);
  // Runs `work` on every part (on the workers and the caller, or on the
  // caller alone, whichever has been faster) and returns when all are done.
  void Run(DWORD count, DWORD parts, const Work& work);

  unsigned Threads() const { return static_cast<unsigned>(m_workers.size()); }

 private:
  // One run: its parts are claimed one by one; a worker that wakes after
  // every part was claimed finds nothing left and never touches `work`.
  struct Job {
    const Work* work = nullptr;
    DWORD count = 0;
    DWORD parts = 0;
    std::atomic<DWORD> next{0};
    std::atomic<DWORD> finished{0};
  };
  void WorkerLoop(unsigned index);
  void RunOnCaller(DWORD count, DWORD parts, const Work& work);
  void RunSpread(DWORD count, DWORD parts, const Work& work);
  void RunParts(Job& job, CCdxRawCoder& coder);

  std::vector<std::thread> m_workers;
  std::vector<std::unique_ptr<CCdxRawCoder>> m_coders;  // one per worker, the caller's last
  std::mutex m_lock;
  std::condition_variable m_wake;
  std::condition_variable m_done;
  std::shared_ptr<Job> m_job;
  unsigned long long m_generation = 0;
  bool m_stop = false;
  // Nanoseconds per block of spread runs and of runs on the caller alone
  // (0: not measured yet), and the runs since the slower way was last tried.
  double m_spreadNs = 0;
  double m_callerNs = 0;
  unsigned m_sinceTrial = 0;
};
