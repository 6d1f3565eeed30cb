// Raw sector coding spread over worker threads.
#include "core/coding_pool.h"

#include <algorithm>
#include <chrono>

CCdxCodingPool::CCdxCodingPool(unsigned threads) {
  if (threads == kAuto) {
    const unsigned cores = std::thread::hardware_concurrency();
    threads = std::min(cores > 1 ? cores - 1 : 0u, 7u);
  }
  for (unsigned i = 0; i <= threads; ++i) m_coders.push_back(std::make_unique<CCdxRawCoder>());
  for (unsigned i = 0; i < threads; ++i) {
    try {
      m_workers.emplace_back(&CCdxCodingPool::WorkerLoop, this, i);
    } catch (const std::system_error&) {
      break;  // fewer workers; the caller codes the rest
    }
  }
}

CCdxCodingPool::~CCdxCodingPool() {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_stop = true;
  }
  m_wake.notify_all();
  for (std::thread& t : m_workers) t.join();
}

DWORD CCdxCodingPool::Parts(DWORD count, DWORD leastPerPart) const {
  const DWORD most = static_cast<DWORD>(m_workers.size()) + 1;
  const DWORD byLength = leastPerPart == 0 ? count : count / leastPerPart;
  return std::max<DWORD>(1, std::min(most, byLength));
}

DWORD CCdxCodingPool::PartStart(DWORD count, DWORD parts, DWORD part) {
  return static_cast<DWORD>(static_cast<ULONGLONG>(count) * part / parts);
}

void CCdxCodingPool::RunParts(Job& job, CCdxRawCoder& coder) {
  for (;;) {
    const DWORD part = job.next.fetch_add(1);
    if (part >= job.parts) return;
    const DWORD first = PartStart(job.count, job.parts, part);
    const DWORD end = PartStart(job.count, job.parts, part + 1);
    if (end > first) (*job.work)(part, first, end - first, coder);
    if (job.finished.fetch_add(1) + 1 == job.parts) {
      std::lock_guard<std::mutex> lock(m_lock);
      m_done.notify_all();
    }
  }
}

void CCdxCodingPool::WorkerLoop(unsigned index) {
  unsigned long long seen = 0;
  std::unique_lock<std::mutex> lock(m_lock);
  for (;;) {
    m_wake.wait(lock, [&] { return m_stop || m_generation != seen; });
    if (m_stop) return;
    seen = m_generation;
    std::shared_ptr<Job> job = m_job;
    lock.unlock();
    if (job) RunParts(*job, *m_coders[index]);
    lock.lock();
  }
}

void CCdxCodingPool::RunOnCaller(DWORD count, DWORD parts, const Work& work) {
  for (DWORD part = 0; part < parts; ++part) {
    const DWORD first = PartStart(count, parts, part);
    const DWORD end = PartStart(count, parts, part + 1);
    if (end > first) work(part, first, end - first, *m_coders.back());
  }
}

void CCdxCodingPool::Run(DWORD count, DWORD parts, const Work& work) {
  if (parts == 0 || count == 0) return;
  if (parts == 1 || m_workers.empty()) {
    // Small runs never wake a worker.
    RunOnCaller(count, parts, work);
    return;
  }
  // Each way is measured once; then the faster one runs, and every 16th run
  // tries the other, so that a change of the machine's load is noticed.
  bool spread = m_spreadNs == 0 || (m_callerNs != 0 && m_spreadNs <= m_callerNs);
  if (m_spreadNs != 0 && m_callerNs == 0) spread = false;
  if (m_spreadNs != 0 && m_callerNs != 0 && ++m_sinceTrial >= 16) {
    m_sinceTrial = 0;
    spread = !spread;
  }
  const auto start = std::chrono::steady_clock::now();
  if (spread) RunSpread(count, parts, work);
  else RunOnCaller(count, parts, work);
  const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / count;
  double& kept = spread ? m_spreadNs : m_callerNs;
  kept = kept == 0 ? ns : kept * 0.75 + ns * 0.25;
}

void CCdxCodingPool::RunSpread(DWORD count, DWORD parts, const Work& work) {
  auto job = std::make_shared<Job>();
  job->work = &work;
  job->count = count;
  job->parts = parts;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_job = job;
    ++m_generation;
  }
  // As many workers as there are parts besides the caller's.
  const DWORD helpers = std::min<DWORD>(parts - 1, static_cast<DWORD>(m_workers.size()));
  if (helpers == m_workers.size()) {
    m_wake.notify_all();
  } else {
    for (DWORD i = 0; i < helpers; ++i) m_wake.notify_one();
  }
  RunParts(*job, *m_coders.back());
  // Every part was claimed; wait for the ones workers still code. A worker
  // that comes later finds no part left.
  std::unique_lock<std::mutex> lock(m_lock);
  m_done.wait(lock, [&] { return job->finished.load() == job->parts; });
  if (m_job == job) m_job.reset();
}
