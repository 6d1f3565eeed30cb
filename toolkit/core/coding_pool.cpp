// Raw sector coding spread over worker threads.
#include "core/coding_pool.h"

#include <algorithm>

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

void CCdxCodingPool::RunParts(CCdxRawCoder& coder) {
  for (;;) {
    const DWORD part = m_next.fetch_add(1);
    if (part >= m_parts) return;
    const DWORD first = PartStart(m_count, m_parts, part);
    const DWORD end = PartStart(m_count, m_parts, part + 1);
    if (end > first) (*m_work)(part, first, end - first, coder);
    std::lock_guard<std::mutex> lock(m_lock);
    if (++m_finished == m_parts) m_done.notify_all();
  }
}

void CCdxCodingPool::WorkerLoop(unsigned index) {
  unsigned long long seen = 0;
  std::unique_lock<std::mutex> lock(m_lock);
  for (;;) {
    m_wake.wait(lock, [&] { return m_stop || m_generation != seen; });
    if (m_stop) return;
    seen = m_generation;
    ++m_arrived;
    ++m_busy;
    lock.unlock();
    RunParts(*m_coders[index]);
    lock.lock();
    --m_busy;
    m_done.notify_all();
  }
}

void CCdxCodingPool::Run(DWORD count, DWORD parts, const Work& work) {
  if (parts == 0 || count == 0) return;
  if (parts == 1 || m_workers.empty()) {
    // Small runs never wake a worker.
    for (DWORD part = 0; part < parts; ++part) {
      const DWORD first = PartStart(count, parts, part);
      const DWORD end = PartStart(count, parts, part + 1);
      if (end > first) work(part, first, end - first, *m_coders.back());
    }
    return;
  }
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_work = &work;
    m_count = count;
    m_parts = parts;
    m_finished = 0;
    m_arrived = 0;
    m_next.store(0);
    ++m_generation;
  }
  m_wake.notify_all();
  RunParts(*m_coders.back());
  std::unique_lock<std::mutex> lock(m_lock);
  // Every part is done, and every worker has come and gone: none can look at
  // this run's work later.
  m_done.wait(lock, [&] { return m_finished == m_parts && m_busy == 0 && m_arrived == m_workers.size(); });
  m_work = nullptr;
}
