// Per-thread message queues: posting, sending across threads, retrieving and
// dispatching, timers, waits that include the queue, and the descriptor
// through which another event loop learns that the queue has work.
//
// Every queue has a 32-bit word that is bumped (and futex-woken) after each
// change its owner must notice: a posted or sent message, the answer to one
// of its own sends, a timer change. The owner reads the word, looks at the
// queue, and blocks only while the word still holds the value it read, so no
// wake-up is lost and no thread ever polls.

#include <linux/futex.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>
#include <unordered_map>

#include "win32/errors.h"
#include "win32/messages_private.h"
#include "win32/sync.h"
#include "win32/threads.h"

namespace win32::msg {

uint64_t NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

DWORD CurrentThreadId() { return GetCurrentThreadId(); }

namespace {

// At most this many posted messages wait in one queue, as on Windows.
constexpr size_t kPostQuota = 10000;
// A thread that has not looked at its queue for this long counts as hung.
constexpr uint64_t kHungMs = 5000;

struct Registry {
  std::mutex lock;
  std::unordered_map<DWORD, std::shared_ptr<ThreadQueue>> queues;
  UINT_PTR nextTimerId = 0;
};

Registry& R() {
  static Registry* registry = new Registry;
  return *registry;
}

uint32_t* WordAddress(std::atomic<uint32_t>* word) { return reinterpret_cast<uint32_t*>(word); }

void FutexWake(std::atomic<uint32_t>* word) {
  syscall(SYS_futex, WordAddress(word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

// Blocks while *word == expected, at most `milliseconds`. Returns false when
// the time ran out.
bool FutexWait(std::atomic<uint32_t>* word, uint32_t expected, DWORD milliseconds) {
  timespec ts;
  timespec* timeout = nullptr;
  if (milliseconds != INFINITE) {
    ts.tv_sec = milliseconds / 1000;
    ts.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    timeout = &ts;
  }
  long rc = syscall(SYS_futex, WordAddress(word), FUTEX_WAIT_PRIVATE, expected, timeout, nullptr, 0);
  return !(rc == -1 && errno == ETIMEDOUT);
}

// Queue lock held.
bool AnyTimerDue(const ThreadQueue& q, uint64_t now) {
  for (const Timer& t : q.timers) {
    if (t.due <= now) return true;
  }
  return false;
}

// Queue lock held. A timer that came due since the owner last looked.
bool NewTimerDue(const ThreadQueue& q, uint64_t now) {
  for (const Timer& t : q.timers) {
    if (t.due <= now && t.due > q.timersSeen) return true;
  }
  return false;
}

// Queue lock held.
uint64_t NextDue(const ThreadQueue& q) {
  uint64_t next = UINT64_MAX;
  for (const Timer& t : q.timers) next = std::min(next, t.due);
  return next;
}

// Queue lock held. The kinds of input the queue holds now.
DWORD PresentBits(const ThreadQueue& q, uint64_t now) {
  DWORD bits = 0;
  if (!q.posted.empty() || q.quit) bits |= QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
  if (!q.sent.empty()) bits |= QS_SENDMESSAGE;
  if (AnyTimerDue(q, now)) bits |= QS_TIMER;
  return bits;
}

// Queue lock held. Makes the descriptor readable exactly while the queue has
// input, and arms the timer descriptor for the next timer.
void UpdateFd(ThreadQueue& q) {
  if (q.epollFd < 0) return;
  uint64_t now = NowMs();
  uint64_t count;
  while (read(q.timerFd, &count, sizeof(count)) > 0) {
  }
  bool has = !q.posted.empty() || !q.sent.empty() || q.quit || AnyTimerDue(q, now);
  if (has && !q.eventPending) {
    uint64_t one = 1;
    if (write(q.eventFd, &one, sizeof(one)) == sizeof(one)) q.eventPending = true;
  } else if (!has && q.eventPending) {
    while (read(q.eventFd, &count, sizeof(count)) > 0) {
    }
    q.eventPending = false;
  }
  itimerspec arm{};
  uint64_t next = NextDue(q);
  if (!has && next != UINT64_MAX) {
    arm.it_value.tv_sec = static_cast<time_t>(next / 1000);
    arm.it_value.tv_nsec = static_cast<long>(next % 1000) * 1000000L;
  }
  timerfd_settime(q.timerFd, TFD_TIMER_ABSTIME, &arm, nullptr);
}

// Queue lock held. Records new input and wakes the owner.
void Signal(ThreadQueue& q, DWORD bits) {
  q.changedBits |= bits;
  q.word.fetch_add(1, std::memory_order_release);
  FutexWake(&q.word);
  if (q.epollFd >= 0 && !q.eventPending) {
    uint64_t one = 1;
    if (write(q.eventFd, &one, sizeof(one)) == sizeof(one)) q.eventPending = true;
  }
}

void Reply(SentMessage& s, LRESULT result, bool failed) {
  if (s.done.load(std::memory_order_acquire)) return;
  s.result = result;
  s.failed = failed;
  std::shared_ptr<ThreadQueue> sender = s.sender;
  s.done.store(true, std::memory_order_release);
  if (sender) {
    std::lock_guard<std::mutex> guard(sender->lock);
    Signal(*sender, 0);
  }
}

void HandleSent(ThreadQueue& q, const std::shared_ptr<SentMessage>& s) {
  struct Scope {
    ThreadQueue& q;
    SentMessage& s;
    ~Scope() {
      q.receiving.pop_back();
      Reply(s, 0, false);  // no effect when answered; answers 0 when a procedure threw
    }
  } scope{q, *s};
  q.receiving.push_back(s.get());
  LRESULT result = 0;
  if (s->call) {
    result = s->call();
  } else {
    WindowInfo info;
    if (LookupWindow(s->hwnd, &info) && info.threadId == q.threadId) {
      result = CallProcedure(s->hwnd, s->message, s->wParam, s->lParam);
    }
  }
  Reply(*s, result, false);
}

// Handles every message sent to this thread. Returns true if there was one.
bool ProcessSent(ThreadQueue& q) {
  bool any = false;
  for (;;) {
    std::shared_ptr<SentMessage> s;
    {
      std::lock_guard<std::mutex> guard(q.lock);
      q.lastLook = NowMs();
      if (q.sent.empty()) break;
      s = q.sent.front();
      q.sent.pop_front();
      UpdateFd(q);
    }
    HandleSent(q, s);
    any = true;
  }
  return any;
}

// Blocks the owner of `q` while its word holds `expected`.
bool BlockThread(ThreadQueue& q, uint32_t expected, DWORD milliseconds) {
  if (q.hook) {
    if (q.word.load(std::memory_order_acquire) != expected) return true;
    q.waiting.store(true);
    q.hook(milliseconds, q.hookContext);
    q.waiting.store(false);
    return q.word.load(std::memory_order_acquire) != expected;
  }
  q.waiting.store(true);
  bool woken = FutexWait(&q.word, expected, milliseconds);
  q.waiting.store(false);
  return woken;
}

void Shutdown(const std::shared_ptr<ThreadQueue>& q) {
  {
    std::lock_guard<std::mutex> guard(R().lock);
    auto it = R().queues.find(q->threadId);
    if (it != R().queues.end() && it->second == q) R().queues.erase(it);
  }
  InvalidateThreadWindows(q->threadId);
  std::deque<std::shared_ptr<SentMessage>> pending;
  {
    std::lock_guard<std::mutex> guard(q->lock);
    q->alive = false;
    pending.swap(q->sent);
    q->posted.clear();
    q->timers.clear();
    for (int* fd : {&q->epollFd, &q->eventFd, &q->timerFd}) {
      if (*fd >= 0) close(*fd);
      *fd = -1;
    }
  }
  for (auto& s : pending) Reply(*s, 0, true);
}

struct QueueHolder {
  std::shared_ptr<ThreadQueue> queue;
  ~QueueHolder();
};

thread_local bool t_exited = false;
thread_local QueueHolder t_queue;

QueueHolder::~QueueHolder() {
  t_exited = true;
  if (queue) Shutdown(queue);
}

// Messages whose parameters point into the sender's memory: they may be
// sent, never posted.
bool IsSyncOnly(UINT message) {
  switch (message) {
    case WM_CREATE:
    case WM_NCCREATE:
    case WM_SETTEXT:
    case WM_GETTEXT:
    case WM_GETMINMAXINFO:
    case WM_DRAWITEM:
    case WM_MEASUREITEM:
    case WM_DELETEITEM:
    case WM_COMPAREITEM:
    case WM_WINDOWPOSCHANGING:
    case WM_WINDOWPOSCHANGED:
    case WM_COPYDATA:
    case WM_HELP:
    case WM_STYLECHANGING:
    case WM_STYLECHANGED:
    case WM_NCCALCSIZE:
    case WM_MDICREATE: return true;
    default: return false;
  }
}

BOOL PostToQueue(ThreadQueue& q, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, DWORD deadError) {
  std::lock_guard<std::mutex> guard(q.lock);
  if (!q.alive) {
    SetLastError(deadError);
    return FALSE;
  }
  if (q.posted.size() >= kPostQuota) {
    SetLastError(ERROR_NOT_ENOUGH_QUOTA);
    return FALSE;
  }
  MSG msg{};
  msg.hwnd = hwnd;
  msg.message = message;
  msg.wParam = wParam;
  msg.lParam = lParam;
  msg.time = static_cast<DWORD>(NowMs());
  q.posted.push_back(PostedMessage{msg, ++q.postSeq});
  Signal(q, QS_POSTMESSAGE | QS_ALLPOSTMESSAGE);
  return TRUE;
}

struct Filter {
  bool anyWindow = true;
  bool threadOnly = false;  // only messages without a window
  std::vector<HWND> windows;
  UINT first = 0;
  UINT last = 0;
  DWORD kinds = 0;  // QS_ kinds to look at; 0 for all
  uint64_t maxSeq = UINT64_MAX;

  bool InRange(UINT message) const {
    if (first == 0 && last == 0) return true;
    if (first <= last) return message >= first && message <= last;
    return message >= first || message <= last;
  }
  bool WindowOk(HWND hwnd) const {
    if (anyWindow) return true;
    if (threadOnly) return hwnd == nullptr;
    return std::find(windows.begin(), windows.end(), hwnd) != windows.end();
  }
  bool Wants(DWORD kind) const { return kinds == 0 || (kinds & kind) != 0; }
};

bool MakeFilter(HWND hwnd, UINT first, UINT last, Filter* f) {
  f->first = first;
  f->last = last;
  if (!hwnd) return true;
  f->anyWindow = false;
  if (hwnd == reinterpret_cast<HWND>(static_cast<intptr_t>(-1))) {
    f->threadOnly = true;
    return true;
  }
  f->windows = SelfAndDescendants(hwnd);
  if (f->windows.empty()) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  return true;
}

// How long a wait may block before a timer needs attention. With a filter,
// only timers it would take count; with `futureOnly`, timers already due are
// left out (their WM_TIMER was seen or does not concern the wait).
DWORD TimeToNextTimer(ThreadQueue& q, const Filter* f, bool futureOnly) {
  if (f && (!f->Wants(QS_TIMER) || !f->InRange(WM_TIMER))) return INFINITE;
  std::lock_guard<std::mutex> guard(q.lock);
  uint64_t now = NowMs();
  uint64_t next = UINT64_MAX;
  for (const Timer& t : q.timers) {
    if (f && !f->WindowOk(t.hwnd)) continue;
    if (futureOnly && t.due <= now) continue;
    next = std::min(next, t.due);
  }
  if (next == UINT64_MAX) return INFINITE;
  return next <= now ? 0 : static_cast<DWORD>(std::min<uint64_t>(next - now, 0x7FFFFFFF));
}

// Looks at the queue in Windows' order: sent messages (handled here), posted
// messages, the quit flag, due timers.
bool Peek(ThreadQueue& q, MSG* msg, const Filter& f, bool remove) {
  if (f.Wants(QS_SENDMESSAGE)) ProcessSent(q);
  bool found = false;
  {
    std::lock_guard<std::mutex> guard(q.lock);
    uint64_t now = NowMs();
    q.changedBits = 0;
    if (f.Wants(QS_POSTMESSAGE)) {
      for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
        if (it->seq > f.maxSeq) break;
        if (f.WindowOk(it->msg.hwnd) && f.InRange(it->msg.message)) {
          *msg = it->msg;
          if (remove) q.posted.erase(it);
          found = true;
          break;
        }
      }
      if (!found && q.quit && f.InRange(WM_QUIT)) {
        *msg = MSG{};
        msg->message = WM_QUIT;
        msg->wParam = static_cast<WPARAM>(q.quitCode);
        msg->time = static_cast<DWORD>(now);
        if (remove) q.quit = false;
        found = true;
      }
    }
    if (!found && f.Wants(QS_TIMER) && f.InRange(WM_TIMER)) {
      Timer* best = nullptr;
      for (Timer& t : q.timers) {
        if (t.due <= now && f.WindowOk(t.hwnd) && (!best || t.due < best->due)) best = &t;
      }
      if (best) {
        *msg = MSG{};
        msg->hwnd = best->hwnd;
        msg->message = WM_TIMER;
        msg->wParam = best->id;
        msg->lParam = reinterpret_cast<LPARAM>(best->proc);
        msg->time = static_cast<DWORD>(now);
        if (remove) best->due = now + best->elapse;
        found = true;
      }
    }
    q.lastLook = now;
    q.timersSeen = now;
    UpdateFd(q);
  }
  if (found) q.lastMessageTime = static_cast<LONG>(msg->time);
  return found;
}

bool QueueAlive(ThreadQueue& q) {
  std::lock_guard<std::mutex> guard(q.lock);
  return q.alive;
}

std::shared_ptr<ThreadQueue> QueueOfWindowOrCurrent(HWND hwnd) {
  if (!hwnd) return CurrentQueue();
  WindowInfo info;
  if (!LookupWindow(hwnd, &info)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  return info.queue;
}

}  // namespace

std::shared_ptr<ThreadQueue> CurrentQueue() {
  if (t_exited) {
    // The thread is ending: hand out a queue that accepts nothing.
    auto q = std::make_shared<ThreadQueue>();
    q->threadId = CurrentThreadId();
    q->alive = false;
    return q;
  }
  if (!t_queue.queue) {
    auto q = std::make_shared<ThreadQueue>();
    q->threadId = CurrentThreadId();
    q->lastLook = NowMs();
    {
      std::lock_guard<std::mutex> guard(R().lock);
      R().queues[q->threadId] = q;
    }
    t_queue.queue = q;
  }
  return t_queue.queue;
}

bool SendToThread(const std::shared_ptr<ThreadQueue>& target, std::shared_ptr<SentMessage> s, UINT flags,
                  DWORD milliseconds, bool notify) {
  if (notify) {
    std::lock_guard<std::mutex> guard(target->lock);
    if (!target->alive) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return false;
    }
    target->sent.push_back(std::move(s));
    Signal(*target, QS_SENDMESSAGE);
    return true;
  }
  std::shared_ptr<ThreadQueue> me = CurrentQueue();
  s->sender = me;
  {
    std::lock_guard<std::mutex> guard(target->lock);
    if (!target->alive) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return false;
    }
    if ((flags & SMTO_ABORTIFHUNG) && !target->waiting.load() && NowMs() - target->lastLook > kHungMs) {
      SetLastError(ERROR_TIMEOUT);
      return false;
    }
    target->sent.push_back(s);
    Signal(*target, QS_SENDMESSAGE);
  }
  uint64_t deadline = milliseconds == INFINITE ? UINT64_MAX : NowMs() + milliseconds;
  for (;;) {
    uint32_t seen = me->word.load(std::memory_order_acquire);
    if (s->done.load(std::memory_order_acquire)) break;
    if (!(flags & SMTO_BLOCK) && ProcessSent(*me)) continue;
    DWORD wait = INFINITE;
    if (deadline != UINT64_MAX) {
      uint64_t now = NowMs();
      if (now >= deadline) {
        {
          std::lock_guard<std::mutex> guard(target->lock);
          auto it = std::find(target->sent.begin(), target->sent.end(), s);
          if (it != target->sent.end()) target->sent.erase(it);
        }
        if (s->done.load(std::memory_order_acquire)) break;
        SetLastError(ERROR_TIMEOUT);
        return false;
      }
      wait = static_cast<DWORD>(deadline - now);
    }
    BlockThread(*me, seen, wait);
  }
  if (s->failed) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  return true;
}

LRESULT RunOnQueueThread(const std::shared_ptr<ThreadQueue>& target, std::function<LRESULT()> call) {
  if (target->threadId == CurrentThreadId()) return call();
  auto s = std::make_shared<SentMessage>();
  s->call = std::move(call);
  if (!SendToThread(target, s, SMTO_NORMAL, INFINITE, false)) return 0;
  return s->result;
}

void ForgetWindow(const std::shared_ptr<ThreadQueue>& queue, HWND hwnd) {
  if (!queue) return;
  std::lock_guard<std::mutex> guard(queue->lock);
  auto& posted = queue->posted;
  posted.erase(std::remove_if(posted.begin(), posted.end(), [&](const PostedMessage& p) { return p.msg.hwnd == hwnd; }),
               posted.end());
  auto& timers = queue->timers;
  timers.erase(std::remove_if(timers.begin(), timers.end(), [&](const Timer& t) { return t.hwnd == hwnd; }),
               timers.end());
  UpdateFd(*queue);
}

}  // namespace win32::msg

using namespace win32::msg;

// ---------------------------------------------------------------------------
// Posting and sending.

BOOL PostMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (IsSyncOnly(message)) {
    SetLastError(ERROR_MESSAGE_SYNC_ONLY);
    return FALSE;
  }
  if (!hwnd) return PostToQueue(*CurrentQueue(), nullptr, message, wParam, lParam, ERROR_INVALID_THREAD_ID);
  if (hwnd == HWND_BROADCAST) {
    for (HWND top : TopLevelWindows()) PostMessageA(top, message, wParam, lParam);
    return TRUE;
  }
  if (IsDesktop(hwnd)) return TRUE;
  WindowInfo info;
  if (!LookupWindow(hwnd, &info)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return PostToQueue(*info.queue, hwnd, message, wParam, lParam, ERROR_INVALID_WINDOW_HANDLE);
}

BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  if (IsSyncOnly(message)) {
    SetLastError(ERROR_MESSAGE_SYNC_ONLY);
    return FALSE;
  }
  std::shared_ptr<ThreadQueue> q;
  {
    std::lock_guard<std::mutex> guard(R().lock);
    auto it = R().queues.find(threadId);
    if (it != R().queues.end()) q = it->second;
  }
  if (!q) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  return PostToQueue(*q, nullptr, message, wParam, lParam, ERROR_INVALID_THREAD_ID);
}

LRESULT SendMessageTimeoutA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeout,
                            DWORD_PTR* result) {
  if (result) *result = 0;
  if (hwnd == HWND_BROADCAST) {
    for (HWND top : TopLevelWindows()) SendMessageTimeoutA(top, message, wParam, lParam, flags, timeout, nullptr);
    return TRUE;
  }
  if (IsDesktop(hwnd)) return TRUE;
  WindowInfo info;
  if (!LookupWindow(hwnd, &info)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (info.threadId == CurrentThreadId()) {
    LRESULT r = CallProcedure(hwnd, message, wParam, lParam);
    if (result) *result = static_cast<DWORD_PTR>(r);
    return TRUE;
  }
  auto s = std::make_shared<SentMessage>();
  s->hwnd = hwnd;
  s->message = message;
  s->wParam = wParam;
  s->lParam = lParam;
  if (!SendToThread(info.queue, s, flags, timeout, false)) return 0;
  if (result) *result = static_cast<DWORD_PTR>(s->result);
  return TRUE;
}

LRESULT SendMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  DWORD_PTR result = 0;
  if (hwnd == HWND_BROADCAST) {
    SendMessageTimeoutA(hwnd, message, wParam, lParam, SMTO_NORMAL, INFINITE, &result);
    return 0;
  }
  WindowInfo info;
  if (!IsDesktop(hwnd) && LookupWindow(hwnd, &info) && info.threadId == CurrentThreadId()) {
    return CallProcedure(hwnd, message, wParam, lParam);
  }
  SendMessageTimeoutA(hwnd, message, wParam, lParam, SMTO_NORMAL, INFINITE, &result);
  return static_cast<LRESULT>(result);
}

BOOL SendNotifyMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (IsSyncOnly(message)) {
    SetLastError(ERROR_MESSAGE_SYNC_ONLY);
    return FALSE;
  }
  if (hwnd == HWND_BROADCAST) {
    for (HWND top : TopLevelWindows()) SendNotifyMessageA(top, message, wParam, lParam);
    return TRUE;
  }
  if (IsDesktop(hwnd)) return TRUE;
  WindowInfo info;
  if (!LookupWindow(hwnd, &info)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (info.threadId == CurrentThreadId()) {
    CallProcedure(hwnd, message, wParam, lParam);
    return TRUE;
  }
  auto s = std::make_shared<SentMessage>();
  s->hwnd = hwnd;
  s->message = message;
  s->wParam = wParam;
  s->lParam = lParam;
  return SendToThread(info.queue, s, SMTO_NORMAL, INFINITE, true) ? TRUE : FALSE;
}

BOOL InSendMessage() { return CurrentQueue()->receiving.empty() ? FALSE : TRUE; }

DWORD InSendMessageEx(LPVOID) {
  auto q = CurrentQueue();
  if (q->receiving.empty()) return ISMEX_NOSEND;
  SentMessage* s = q->receiving.back();
  DWORD flags = s->sender ? ISMEX_SEND : ISMEX_NOTIFY;
  if (s->done.load(std::memory_order_acquire)) flags |= ISMEX_REPLIED;
  return flags;
}

BOOL ReplyMessage(LRESULT result) {
  auto q = CurrentQueue();
  if (q->receiving.empty()) return FALSE;
  SentMessage* s = q->receiving.back();
  if (!s->sender || s->done.load(std::memory_order_acquire)) return FALSE;
  Reply(*s, result, false);
  return TRUE;
}

// ---------------------------------------------------------------------------
// Retrieving and dispatching.

BOOL GetMessageA(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax) {
  if (!msg) {
    SetLastError(ERROR_NOACCESS);
    return -1;
  }
  Filter f;
  if (!MakeFilter(hwnd, filterMin, filterMax, &f)) return -1;
  auto q = CurrentQueue();
  if (!QueueAlive(*q)) {  // the thread is ending: nothing can arrive any more
    SetLastError(ERROR_INVALID_THREAD_ID);
    return -1;
  }
  for (;;) {
    uint32_t seen = q->word.load(std::memory_order_acquire);
    if (Peek(*q, msg, f, true)) return msg->message == WM_QUIT ? FALSE : TRUE;
    BlockThread(*q, seen, TimeToNextTimer(*q, &f, false));
  }
}

BOOL PeekMessageA(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags) {
  if (!msg) {
    SetLastError(ERROR_NOACCESS);
    return FALSE;
  }
  Filter f;
  if (!MakeFilter(hwnd, filterMin, filterMax, &f)) return FALSE;
  f.kinds = removeFlags >> 16;
  return Peek(*CurrentQueue(), msg, f, (removeFlags & PM_REMOVE) != 0) ? TRUE : FALSE;
}

BOOL TranslateMessage(const MSG*) { return FALSE; }

LRESULT DispatchMessageA(const MSG* msg) {
  if (!msg) return 0;
  if (msg->message == WM_TIMER && msg->lParam) {
    // Only a procedure that a live timer of this thread names is called, so
    // a forged WM_TIMER cannot make the thread jump to an arbitrary address.
    auto proc = reinterpret_cast<TIMERPROC>(msg->lParam);
    auto q = CurrentQueue();
    bool known = false;
    {
      std::lock_guard<std::mutex> guard(q->lock);
      for (const Timer& t : q->timers) {
        if (t.hwnd == msg->hwnd && t.id == msg->wParam && t.proc == proc) known = true;
      }
    }
    if (known) proc(msg->hwnd, WM_TIMER, msg->wParam, static_cast<DWORD>(NowMs()));
    return 0;
  }
  if (!msg->hwnd) return 0;
  WindowInfo info;
  if (!LookupWindow(msg->hwnd, &info)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (info.threadId != CurrentThreadId()) {
    SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
    return 0;
  }
  return CallProcedure(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

BOOL WaitMessage() {
  auto q = CurrentQueue();
  if (!QueueAlive(*q)) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  for (;;) {
    uint32_t seen = q->word.load(std::memory_order_acquire);
    ProcessSent(*q);
    {
      std::lock_guard<std::mutex> guard(q->lock);
      if ((q->changedBits & (QS_ALLINPUT & ~QS_SENDMESSAGE)) || NewTimerDue(*q, NowMs())) return TRUE;
    }
    BlockThread(*q, seen, TimeToNextTimer(*q, nullptr, true));
  }
}

void PostQuitMessage(int exitCode) {
  auto q = CurrentQueue();
  std::lock_guard<std::mutex> guard(q->lock);
  q->quit = true;
  q->quitCode = exitCode;
  Signal(*q, QS_POSTMESSAGE | QS_ALLPOSTMESSAGE);
}

LONG GetMessageTime() { return CurrentQueue()->lastMessageTime; }

DWORD GetMessagePos() { return 0; }

DWORD GetQueueStatus(UINT flags) {
  auto q = CurrentQueue();
  std::lock_guard<std::mutex> guard(q->lock);
  uint64_t now = NowMs();
  DWORD present = PresentBits(*q, now);
  DWORD changed = q->changedBits | (NewTimerDue(*q, now) ? QS_TIMER : 0);
  q->changedBits &= ~flags;
  if (flags & QS_TIMER) q->timersSeen = now;
  return static_cast<DWORD>(MAKELONG(changed & flags, present & flags));
}

UINT RegisterWindowMessageA(LPCSTR name) {
  if (!name || IS_INTRESOURCE(name) || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  UINT id = RegisterMessageName(name);
  if (!id) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return id;
}

// ---------------------------------------------------------------------------
// Timers.

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc) {
  elapse = std::max<UINT>(USER_TIMER_MINIMUM, std::min<UINT>(elapse, USER_TIMER_MAXIMUM));
  std::shared_ptr<ThreadQueue> q = QueueOfWindowOrCurrent(hwnd);
  if (!q) return 0;
  std::lock_guard<std::mutex> guard(q->lock);
  if (!q->alive) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  uint64_t due = NowMs() + elapse;
  UINT_PTR result = 0;
  for (Timer& t : q->timers) {
    if (t.hwnd == hwnd && t.id == id && (hwnd || id)) {
      t.elapse = elapse;
      t.proc = proc;
      t.due = due;
      result = hwnd ? (id ? id : 1) : id;
      break;
    }
  }
  if (!result) {
    if (!hwnd) {
      // Thread timers get their id from the system, unique in the process.
      std::lock_guard<std::mutex> registryGuard(R().lock);
      if (++R().nextTimerId == 0) ++R().nextTimerId;
      id = R().nextTimerId;
    }
    q->timers.push_back(Timer{hwnd, id, elapse, proc, due});
    result = id ? id : 1;
  }
  Signal(*q, 0);
  UpdateFd(*q);
  return result;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
  std::shared_ptr<ThreadQueue> q = QueueOfWindowOrCurrent(hwnd);
  if (!q) return FALSE;
  std::lock_guard<std::mutex> guard(q->lock);
  auto it = std::find_if(q->timers.begin(), q->timers.end(),
                         [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
  if (it == q->timers.end()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  q->timers.erase(it);
  UpdateFd(*q);
  return TRUE;
}

// ---------------------------------------------------------------------------
// Waits that include the queue.

DWORD MsgWaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, DWORD milliseconds, DWORD wakeMask, DWORD flags) {
  if (count >= MAXIMUM_WAIT_OBJECTS || (count && !handles)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  auto q = CurrentQueue();
  uint64_t deadline = milliseconds == INFINITE ? UINT64_MAX : NowMs() + milliseconds;
  for (;;) {
    uint32_t seen = q->word.load(std::memory_order_acquire);
    uint64_t now = NowMs();
    {
      std::lock_guard<std::mutex> guard(q->lock);
      DWORD bits = (flags & MWMO_INPUTAVAILABLE) ? PresentBits(*q, now)
                                                 : (q->changedBits | (NewTimerDue(*q, now) ? QS_TIMER : 0));
      if (bits & wakeMask) return WAIT_OBJECT_0 + count;
    }
    DWORD remaining = deadline == UINT64_MAX ? INFINITE : (now >= deadline ? 0 : static_cast<DWORD>(deadline - now));
    DWORD wait = remaining;
    if (wakeMask & QS_TIMER) wait = std::min(wait, TimeToNextTimer(*q, nullptr, true));
    DWORD r;
    if (count == 0) {
      q->waiting.store(true);
      r = FutexWait(&q->word, seen, wait) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
      q->waiting.store(false);
    } else {
      q->waiting.store(true);
      r = win32::WaitForHandlesOrWord(count, handles, (flags & MWMO_WAITALL) ? TRUE : FALSE, wait, &q->word, seen);
      q->waiting.store(false);
    }
    if (r == WAIT_OBJECT_0 + count) continue;
    if (r == WAIT_TIMEOUT) {
      if (remaining != INFINITE && NowMs() >= deadline) {
        std::lock_guard<std::mutex> guard(q->lock);
        DWORD bits = (flags & MWMO_INPUTAVAILABLE) ? PresentBits(*q, NowMs())
                                                   : (q->changedBits | (NewTimerDue(*q, NowMs()) ? QS_TIMER : 0));
        return (bits & wakeMask) ? WAIT_OBJECT_0 + count : WAIT_TIMEOUT;
      }
      continue;
    }
    return r;
  }
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds, DWORD wakeMask) {
  return MsgWaitForMultipleObjectsEx(count, handles, milliseconds, wakeMask, waitAll ? MWMO_WAITALL : 0);
}

// ---------------------------------------------------------------------------
// Hooks for another event loop.

namespace win32 {

int GetThreadQueueFd() {
  auto q = CurrentQueue();
  std::lock_guard<std::mutex> guard(q->lock);
  if (!q->alive) return -1;
  if (q->epollFd >= 0) return q->epollFd;
  int eventFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  int timerFd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
  int epollFd = epoll_create1(EPOLL_CLOEXEC);
  bool ok = eventFd >= 0 && timerFd >= 0 && epollFd >= 0;
  for (int fd : {eventFd, timerFd}) {
    if (!ok) break;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    ok = epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &ev) == 0;
  }
  if (!ok) {
    SetLastErrorFromErrno();
    for (int fd : {eventFd, timerFd, epollFd}) {
      if (fd >= 0) close(fd);
    }
    return -1;
  }
  q->eventFd = eventFd;
  q->timerFd = timerFd;
  q->epollFd = epollFd;
  q->eventPending = false;
  UpdateFd(*q);
  return epollFd;
}

bool ProcessPendingMessages(int* exitCode, PreTranslateProc preTranslate, void* context) {
  auto q = CurrentQueue();
  Filter f;
  {
    // Messages posted while these are handled wait for the next round, so a
    // steady stream of posts cannot keep the caller's event loop away.
    std::lock_guard<std::mutex> guard(q->lock);
    f.maxSeq = q->postSeq;
  }
  MSG m;
  while (Peek(*q, &m, f, true)) {
    if (m.message == WM_QUIT) {
      if (exitCode) *exitCode = static_cast<int>(m.wParam);
      return false;
    }
    if (preTranslate && preTranslate(&m, context)) continue;
    TranslateMessage(&m);
    DispatchMessageA(&m);
  }
  return true;
}

void SetThreadWaitHook(ThreadWaitHook hook, void* context) {
  auto q = CurrentQueue();
  if (hook && GetThreadQueueFd() < 0) return;
  q->hook = hook;
  q->hookContext = context;
}

}  // namespace win32
