// The registry of the running server's threads, which lets shutdown end
// and join every one of them before any server object is destroyed.
#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "win32/windows.h"

// Every thread of the running server. Whoever starts a server thread
// registers it with the way to ask it to end (close its socket, set its
// event). Shutdown asks all of them and waits for each to end before any
// server object is destroyed, so no thread ever uses a destroyed object.
class ServerThreads {
 public:
  // Takes the handle. A thread registered after shutdown began is asked to
  // end at once.
  void Add(HANDLE thread, std::function<void()> requestStop);
  // Asks every registered thread to end, waits for all of them (also for
  // threads registered meanwhile) and closes their handles.
  void StopAndJoinAll();
  size_t Count();

 private:
  struct Entry {
    HANDLE thread;
    std::function<void()> requestStop;
  };
  std::mutex lock_;
  std::vector<Entry> entries_;
  bool stopping_ = false;
};

// The process's thread set.
ServerThreads& RunningServerThreads();
