// Internals shared by the window manager (window_table.cpp,
// window_classes.cpp) and the thread queues (msgqueue.cpp). Not for use
// outside platform/win32.
//
// Locking: the window table has one lock, every thread queue its own. No code
// holds both at once, and no lock is held while a window procedure, a timer
// procedure or an observer runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "win32/messages.h"

namespace win32::msg {

// Milliseconds of the monotonic clock.
uint64_t NowMs();
// The calling thread's id as GetCurrentThreadId reports it.
DWORD CurrentThreadId();

struct ThreadQueue;

// One message sent to another thread, or an internal call that has to run on
// the thread that owns a window (`call` set instead of a procedure call).
struct SentMessage {
  HWND hwnd = nullptr;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  std::function<LRESULT()> call;
  std::shared_ptr<ThreadQueue> sender;  // null for SendNotifyMessage
  LRESULT result = 0;
  bool failed = false;  // the receiving thread ended before answering
  std::atomic<bool> done{false};
};

struct PostedMessage {
  MSG msg;
  uint64_t seq;
};

struct Timer {
  HWND hwnd;
  UINT_PTR id;
  UINT elapse;
  TIMERPROC proc;
  uint64_t due;
};

struct ThreadQueue {
  DWORD threadId = 0;
  // Futex word: bumped after every change that a waiting owner must see.
  std::atomic<uint32_t> word{0};
  std::atomic<bool> waiting{false};

  std::mutex lock;  // guards everything below up to the descriptors
  std::deque<PostedMessage> posted;
  std::deque<std::shared_ptr<SentMessage>> sent;
  std::vector<Timer> timers;
  uint64_t postSeq = 0;
  bool quit = false;
  int quitCode = 0;
  bool alive = true;
  DWORD changedBits = 0;    // QS_ kinds that arrived since the owner last looked
  uint64_t lastLook = 0;    // when the owner last looked at the queue (hang check)
  uint64_t timersSeen = 0;  // when the owner last looked for posted input and timers
  int epollFd = -1;         // readable while eventFd or timerFd is
  int eventFd = -1;
  int timerFd = -1;
  bool eventPending = false;

  // Touched by the owning thread only.
  std::vector<SentMessage*> receiving;  // sent messages being handled, innermost last
  LONG lastMessageTime = 0;
  ThreadWaitHook hook = nullptr;
  void* hookContext = nullptr;
};

// The calling thread's queue, created on first use.
std::shared_ptr<ThreadQueue> CurrentQueue();

// Sends (waiting for the answer) or, with `notify`, queues a message or call
// to a window's thread. Returns false when the receiving thread has ended or
// the time ran out (last error ERROR_TIMEOUT).
bool SendToThread(const std::shared_ptr<ThreadQueue>& target, std::shared_ptr<SentMessage> message, UINT flags,
                  DWORD milliseconds, bool notify);

// Runs `call` on the thread of a window's queue: directly when that is the
// calling thread, else as a sent call; returns 0 when that thread has ended.
LRESULT RunOnQueueThread(const std::shared_ptr<ThreadQueue>& target, std::function<LRESULT()> call);

// Drops the posted messages and timers of a destroyed window.
void ForgetWindow(const std::shared_ptr<ThreadQueue>& queue, HWND hwnd);

// ---- provided by the window table ----

struct WindowInfo {
  DWORD threadId = 0;
  std::shared_ptr<ThreadQueue> queue;
};
// Thread and queue of a live window; false for stale handles and the desktop.
bool LookupWindow(HWND hwnd, WindowInfo* info);
// Calls the current procedure of a window (on the calling thread); 0 when the
// handle is stale.
LRESULT CallProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// The window and all its descendants.
std::vector<HWND> SelfAndDescendants(HWND hwnd);
// Top-level windows, topmost first.
std::vector<HWND> TopLevelWindows();
// Makes every window of an ending thread invalid without calling procedures.
void InvalidateThreadWindows(DWORD threadId);
bool IsDesktop(HWND hwnd);
// The number of a registered message name (shared with class atoms).
UINT RegisterMessageName(LPCSTR name);

}  // namespace win32::msg
