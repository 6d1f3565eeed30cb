// The registry of the running server's threads; see server_threads.h.
#include "server_threads.h"

void ServerThreads::Add(HANDLE thread, std::function<void()> requestStop) {
  if (thread == nullptr) return;
  bool stopNow;
  {
    std::lock_guard<std::mutex> guard(lock_);
    entries_.push_back(Entry{thread, requestStop});
    // Read under the same lock as the insertion: either StopAndJoinAll's copy holds this thread or
    // the flag is seen here, so it gets its stop request.
    stopNow = stopping_;
  }
  if (stopNow && requestStop) requestStop();
}

void ServerThreads::StopAndJoinAll() {
  std::vector<Entry> batch;
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopping_ = true;
    batch = entries_;
  }
  for (Entry& entry : batch) {
    if (entry.requestStop) entry.requestStop();
  }
  for (;;) {
    Entry entry{};
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (entries_.empty()) {
        // Cleared under the lock that found the list empty, so the set can be used again.
        stopping_ = false;
        return;
      }
      entry = entries_.front();
      entries_.erase(entries_.begin());
    }
    // Waits without the lock, so a thread that is still ending can call Add.
    WaitForSingleObject(entry.thread, INFINITE);
    CloseHandle(entry.thread);
  }
}

size_t ServerThreads::Count() {
  std::lock_guard<std::mutex> guard(lock_);
  return entries_.size();
}

ServerThreads& RunningServerThreads() {
  static ServerThreads threads;
  return threads;
}
