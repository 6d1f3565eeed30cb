#include "jobs/write_meter.h"

#include <algorithm>
#include <chrono>

#include "core/log.h"
#include "jobs/job_devices.h"

CWriteMeter::CWriteMeter(CCdxLog* log, CJobDevices* devices, void* queue, DWORD total, DWORD divisor)
    : m_log(log), m_devices(devices), m_queue(queue), m_total(total), m_divisor(divisor ? divisor : 750u) {}

CWriteMeter::~CWriteMeter() {
  if (m_thread.joinable()) Stop(FALSE);
}

DWORD CWriteMeter::Tenths(ULONGLONG blocks, DWORD ms, DWORD divisor) {
  if (ms == 0 || divisor == 0) return 0;
  return static_cast<DWORD>((blocks * 1000000u / ms / divisor + 4) / 10);
}

void CWriteMeter::Handed(DWORD blocks) {
  std::lock_guard<std::mutex> hold(m_countLock);
  m_handedUpTo.push_back((m_handedUpTo.empty() ? 0 : m_handedUpTo.back()) + blocks);
}

void CWriteMeter::Passed(DWORD blocks) {
  std::lock_guard<std::mutex> hold(m_countLock);
  m_passed += blocks;
}

DWORD CWriteMeter::Written() {
  // The queue's level is read with the count held: the job tells of a
  // buffer only after it went into the queue, so a buffer in the queue and
  // not yet told of makes the meter count one buffer too few, never one
  // too many.
  std::lock_guard<std::mutex> hold(m_countLock);
  DWORD used = 0;
  if (m_queue != nullptr && m_devices != nullptr && !m_devices->QueueLevel(m_queue, used)) used = 0;
  const size_t buffers = m_handedUpTo.size();
  const ULONGLONG handed = buffers ? m_handedUpTo.back() : 0;
  // The buffers still in the queue are the last ones handed over (a writer
  // may queue buffers of its own as well: never more than all).
  const ULONGLONG pending = used >= buffers ? handed : handed - m_handedUpTo[buffers - 1 - used];
  return static_cast<DWORD>(std::min<ULONGLONG>(handed - pending + m_passed, 0xFFFFFFFFu));
}

void CWriteMeter::Start() {
  if (m_thread.joinable() || m_log == nullptr) return;
  m_stop = false;
  m_log->Progress(0);
  m_log->Speed(0);
  m_thread = std::thread([this] { Run(); });
}

void CWriteMeter::Stop(BOOL done) {
  if (m_thread.joinable()) {
    {
      std::lock_guard<std::mutex> hold(m_lock);
      m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
  }
  if (m_log == nullptr) return;
  if (done) m_log->Progress(100);
  m_log->Speed(0);
}

void CWriteMeter::Run() {
  using Clock = std::chrono::steady_clock;
  DWORD lastProgress = 0, lastSpeed = 0;
  DWORD sampleBlocks = Written();
  Clock::time_point sampleAt = Clock::now();
  for (;;) {
    {
      std::unique_lock<std::mutex> hold(m_lock);
      if (m_wake.wait_for(hold, std::chrono::milliseconds(kSampleMs), [this] { return m_stop; })) return;
    }
    // The count and its moment are taken together: the progress report
    // below may wait for the window that shows it.
    const DWORD written = Written();
    const Clock::time_point now = Clock::now();
    // Until the pass has ended the last percent stays open: the recorder
    // still flushes its cache and closes what it wrote.
    if (m_total != 0) {
      const DWORD progress = static_cast<DWORD>(
          std::min<ULONGLONG>(99, static_cast<ULONGLONG>(written) * 100 / m_total));
      if (progress != lastProgress) m_log->Progress(lastProgress = progress);
    }
    // The speed over at least a second of writing.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - sampleAt).count();
    if (ms >= 1000) {
      const DWORD speed = Tenths(written >= sampleBlocks ? written - sampleBlocks : 0, static_cast<DWORD>(ms),
                                 m_divisor);
      if (speed != lastSpeed) m_log->Speed(lastSpeed = speed);
      sampleBlocks = written;
      sampleAt = now;
    }
  }
}
