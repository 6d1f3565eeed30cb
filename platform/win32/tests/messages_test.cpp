// Window handles and message queues: cross-thread sends, posting order,
// quit, timers, subclassing, destruction, the queue descriptor and waits
// that include the queue.

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "win32/messages.h"
#include "win32/sync.h"
#include "win32/threads.h"

namespace {

using Handler = std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)>;

// Windows of the test class call the Handler passed as creation parameter;
// whatever it leaves alone goes to DefWindowProc.
LRESULT CALLBACK TestProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // The creation parameter is stored at the first message, so all later ones find the handler.
  // What is stored is the pointer itself: the Handler must outlive the window.
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTA*>(lParam);
    SetWindowLongPtr(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* handler = reinterpret_cast<Handler*>(GetWindowLongPtr(hwnd, GWLP_USERDATA));
  // An empty Handler counts as none, which is how tests that need just a plain window use a
  // default-constructed one.
  if (handler && *handler) return (*handler)(hwnd, message, wParam, lParam);
  return DefWindowProc(hwnd, message, wParam, lParam);
}

// The class is registered on the first call. Initialising a static local is thread-safe, which
// matters because LoopThread creates its windows on other threads.
const char* TestClass() {
  static const char* name = [] {
    WNDCLASSA wc{};
    wc.style = CS_GLOBALCLASS;
    wc.lpfnWndProc = TestProc;
    // Room for two 8-byte values; WindowLongsAndExtraBytes uses offset 8 and relies on offset 9
    // being too far.
    wc.cbWndExtra = 16;
    wc.lpszClassName = "QelTestWindow";
    EXPECT_NE(RegisterClassA(&wc), 0);
    return "QelTestWindow";
  }();
  return name;
}

// The id travels in the menu argument, which holds the control id of a child window. The handler
// is passed as a pointer and must stay alive and in place as long as the window does.
HWND MakeWindow(Handler* handler, HWND parent = nullptr, int id = 0, const char* title = "", DWORD style = 0) {
  // A real parent makes the window a child. HWND_MESSAGE is a marker for message-only windows and
  // must not add the style.
  if (parent && parent != HWND_MESSAGE) style |= WS_CHILD;
  return CreateWindowExA(0, TestClass(), title, style, 0, 0, 10, 10, parent,
                         reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), nullptr, handler);
}

// A thread that owns one window and runs a message loop until WM_QUIT.
class LoopThread {
 public:
  // Returns once the window exists, so hwnd() and threadId() are usable at once.
  explicit LoopThread(Handler handler) : handler_(std::move(handler)) {
    std::promise<void> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, &ready] {
      // Thread id and window handle are written before the promise is set; the constructor's wait
      // on it makes both visible to the creating thread.
      threadId_ = GetCurrentThreadId();
      hwnd_ = MakeWindow(&handler_);
      ready.set_value();
      MSG msg;
      // GetMessage gives 0 for WM_QUIT and -1 for an error. Testing for more than 0 ends the loop
      // in both cases.
      while (GetMessage(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessage(&msg);
      }
      // For WM_QUIT, wParam carries the code given to PostQuitMessage.
      exitCode_ = static_cast<int>(msg.wParam);
    });
    started.wait();
  }
  ~LoopThread() { Stop(); }
  // May be called more than once: after the first join the thread is no longer joinable. Once it
  // returns, data written by the handler can be read without a lock, which several tests rely on.
  void Stop() {
    if (!thread_.joinable()) return;
    PostThreadMessage(threadId_, WM_QUIT, 0, 0);
    thread_.join();
  }
  // Waits for a loop that ends by itself.
  void Join() {
    // Does not post a quit, so it waits forever if nothing in the handler ends the loop.
    if (thread_.joinable()) thread_.join();
  }
  HWND hwnd() const { return hwnd_; }
  DWORD threadId() const { return threadId_; }
  int exitCode() const { return exitCode_; }

 private:
  // The window keeps a pointer to this member, so the object must stay where it is until the
  // thread has ended.
  Handler handler_;
  std::thread thread_;
  HWND hwnd_ = nullptr;
  DWORD threadId_ = 0;
  // A plain int written by the loop thread, to be read after Stop or Join. It stays -1 until the
  // loop has ended.
  int exitCode_ = -1;
};

// Values above WM_APP are left to applications, so these two cannot be mistaken for a system
// message.
constexpr UINT kAsk = WM_APP + 1;
constexpr UINT kAskBack = WM_APP + 2;

TEST(CrossThreadSend, ReturnsTheReceiversResult) {
  std::atomic<DWORD> handledOn{0};
  LoopThread receiver([&](HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
    if (message == kAsk) {
      handledOn = GetCurrentThreadId();
      return static_cast<LRESULT>(wParam * 3 + lParam);
    }
    return DefWindowProc(hwnd, message, wParam, lParam);
  });
  // 14 * 3 + 1 = 43, computed on the receiver's thread as the next check shows.
  EXPECT_EQ(SendMessage(receiver.hwnd(), kAsk, 14, 1), 43);
  EXPECT_EQ(handledOn.load(), receiver.threadId());
  // The flag concerns the thread that is handling a send; this thread was the sender.
  EXPECT_FALSE(InSendMessage());
}

TEST(CrossThreadSend, WaitingSenderAnswersSendsMadeToIt) {
  // A sends to B; B's procedure sends back to A's window before answering.
  Handler aHandler = [](HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
    // For the 5 sent below this gives 105, to which B adds 1.
    if (message == kAskBack) return 100 + static_cast<LRESULT>(wParam);
    return DefWindowProc(hwnd, message, wParam, lParam);
  };
  HWND a = MakeWindow(&aHandler);
  ASSERT_TRUE(a);
  std::atomic<bool> bSawSend{false};
  LoopThread b([&](HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
    if (message == kAsk) {
      bSawSend = InSendMessage() != FALSE;
      // The main thread is blocked in its own SendMessage at this point. If it did not answer
      // sends while waiting, both threads would wait for each other forever.
      return SendMessage(a, kAskBack, wParam, 0) + 1;
    }
    return DefWindowProc(hwnd, message, wParam, lParam);
  });
  EXPECT_EQ(SendMessage(b.hwnd(), kAsk, 5, 0), 106);
  EXPECT_TRUE(bSawSend.load());
  DestroyWindow(a);
}

TEST(CrossThreadSend, ReplyMessageReleasesTheSenderEarly) {
  // Manual-reset and not set: the receiver stays in its handler until the sender has got its
  // answer.
  HANDLE goOn = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  std::atomic<DWORD> flagsSeen{0};
  LoopThread receiver([&](HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
    if (message == kAsk) {
      // The sender gets 77 from here; the 5 returned later reaches nobody.
      EXPECT_TRUE(ReplyMessage(77));
      flagsSeen = InSendMessageEx(nullptr);
      WaitForSingleObject(goOn, INFINITE);  // the sender is already running again
      return 5;
    }
    return DefWindowProc(hwnd, message, wParam, lParam);
  });
  // If the reply did not release the sender, SetEvent would not be reached and both threads would
  // hang.
  EXPECT_EQ(SendMessage(receiver.hwnd(), kAsk, 0, 0), 77);
  SetEvent(goOn);
  // The flags are written after the reply, so the sender may get here first. Joining the thread
  // makes sure they are set, and that the event is no longer in use when it is closed.
  receiver.Stop();
  EXPECT_EQ(flagsSeen.load(), static_cast<DWORD>(ISMEX_SEND | ISMEX_REPLIED));
  CloseHandle(goOn);
}

TEST(CrossThreadSend, TimeoutGivesUpOnABusyReceiver) {
  HANDLE busy = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  HANDLE release = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  std::atomic<int> asks{0};
  LoopThread receiver([&](HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
    if (message == kAsk) {
      ++asks;
      return 1;
    }
    if (message == kAskBack) {
      // Signalled from inside the handler, so the test knows that the receiver is busy and not
      // merely about to be.
      SetEvent(busy);
      WaitForSingleObject(release, INFINITE);
    }
    return DefWindowProc(hwnd, message, wParam, lParam);
  });
  PostMessage(receiver.hwnd(), kAskBack, 0, 0);  // keeps the receiver busy
  WaitForSingleObject(busy, INFINITE);
  // A value other than 0, to show that a timeout clears the result.
  DWORD_PTR result = 99;
  // Clears any older error, so that ERROR_TIMEOUT must come from the call below.
  SetLastError(0);
  // The receiver is held until release is set further down, so the 50 ms are certain to run out.
  EXPECT_EQ(SendMessageTimeout(receiver.hwnd(), kAsk, 0, 0, SMTO_NORMAL, 50, &result), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
  EXPECT_EQ(result, 0u);
  // Must come before the next send, which has no timeout and would wait forever on a held
  // receiver.
  SetEvent(release);
  // The abandoned request was withdrawn: the next one is the only one seen.
  EXPECT_EQ(SendMessage(receiver.hwnd(), kAsk, 0, 0), 1);
  EXPECT_EQ(asks.load(), 1);
  // The answered send shows that the receiver has left its wait, so the events can be closed while
  // its loop still runs.
  CloseHandle(release);
  CloseHandle(busy);
}

TEST(CrossThreadSend, APumpingThreadIsNotHung) {
  LoopThread receiver([](HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
    if (message == kAsk) return 8;
    return DefWindowProc(hwnd, message, wParam, lParam);
  });
  DWORD_PTR result = 0;
  // The return value tells success from failure; the handler's 8 arrives through the last
  // argument. The 10 seconds are just an upper limit.
  EXPECT_NE(SendMessageTimeout(receiver.hwnd(), kAsk, 0, 0, SMTO_ABORTIFHUNG, 10000, &result), 0);
  EXPECT_EQ(result, 8u);
}

TEST(CrossThreadSend, WindowOfAnEndedThreadAnswersZero) {
  HWND stale = nullptr;
  std::thread([&] {
    // Static because the window keeps a pointer to it and is still there when the lambda's locals
    // are gone; it goes with its thread.
    static Handler handler = [](HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
      if (message == kAsk) return 9;
      return DefWindowProc(hwnd, message, wParam, lParam);
    };
    stale = MakeWindow(&handler);
  }).join();
  ASSERT_TRUE(stale);
  EXPECT_FALSE(IsWindow(stale));
  // The handler would have answered 9. With its thread gone the send returns 0 instead of waiting.
  EXPECT_EQ(SendMessage(stale, kAsk, 0, 0), 0);
  EXPECT_FALSE(PostMessage(stale, kAsk, 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

TEST(CrossThreadSend, ReceiverEndingWhileASendWaitsReleasesTheSender) {
  // Static for the same reason as above: the window lives until its thread has ended.
  static Handler handler = [](HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
    if (message == kAsk) return 9;
    return DefWindowProc(hwnd, message, wParam, lParam);
  };
  std::promise<HWND> created;
  auto window = created.get_future();
  std::thread receiver([&] {
    created.set_value(MakeWindow(&handler));
    // Wait until a send has arrived, then end without answering it.
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, INFINITE, QS_SENDMESSAGE), WAIT_OBJECT_0);
  });
  HWND hwnd = window.get();
  DWORD_PTR result = 1;
  // With no time limit, the receiver's end is the one thing that can release this call. A send
  // left behind would hang the test.
  EXPECT_EQ(SendMessageTimeout(hwnd, kAsk, 0, 0, SMTO_NORMAL, INFINITE, &result), 0);
  EXPECT_EQ(result, 0u);
  receiver.join();
  EXPECT_FALSE(IsWindow(hwnd));
}

TEST(CrossThreadSend, CopyDataReachesTheReceiverDuringTheSend) {
  // Not locked: the receiver writes it, and this thread reads it after Stop has joined.
  std::string received;
  LoopThread receiver([&](HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
    if (message == WM_COPYDATA) {
      auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
      // Copied inside the handler because the sender's buffer is promised just for the length of
      // the send.
      received.assign(static_cast<const char*>(data->lpData), data->cbData);
      return static_cast<LRESULT>(data->dwData);
    }
    return DefWindowProc(hwnd, message, wParam, lParam);
  });
  char payload[] = "job 7";
  // Five bytes, without the terminating zero. The 42 comes back as the handler's result.
  COPYDATASTRUCT data{42, 5, payload};
  EXPECT_EQ(SendMessage(receiver.hwnd(), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data)), 42);
  receiver.Stop();
  EXPECT_EQ(received, "job 7");
}

TEST(CrossThreadSend, NotifyDoesNotWaitAndArrivesBeforePosts) {
  HANDLE release = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  HANDLE busy = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  // Touched by the receiver's thread alone until Stop has joined it.
  std::vector<UINT> seen;
  LoopThread receiver([&](HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
    // Leaves out creation and destruction messages, which would otherwise be part of the recorded
    // order.
    if (message >= WM_APP) seen.push_back(message);
    if (message == WM_APP) {
      SetEvent(busy);
      WaitForSingleObject(release, INFINITE);
    }
    return DefWindowProc(hwnd, message, wParam, lParam);
  });
  PostMessage(receiver.hwnd(), WM_APP, 0, 0);
  WaitForSingleObject(busy, INFINITE);
  // Posted before the notification is sent, yet expected after it.
  PostMessage(receiver.hwnd(), WM_APP + 1, 0, 0);
  // The receiver is busy, yet the notification returns at once.
  EXPECT_TRUE(SendNotifyMessage(receiver.hwnd(), WM_APP + 2, 0, 0));
  SetEvent(release);
  // The quit is posted behind WM_APP + 1, so the loop has delivered both messages before it ends.
  receiver.Stop();
  EXPECT_EQ(seen, (std::vector<UINT>{WM_APP, WM_APP + 2, WM_APP + 1}));
  CloseHandle(release);
  CloseHandle(busy);
}

TEST(Posting, OrderIsKeptAndSentMessagesComeFirst) {
  std::vector<std::pair<UINT, WPARAM>> seen;
  Handler handler = [&](HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
    if (message >= WM_APP) seen.emplace_back(message, wParam);
    return DefWindowProc(hwnd, message, wParam, lParam);
  };
  HWND hwnd = MakeWindow(&handler);
  // Posting to a window of this same thread does no more than queue: nothing is handled until the
  // loop below.
  for (WPARAM i = 0; i < 5; ++i) ASSERT_TRUE(PostMessage(hwnd, kAsk, i, 0));
  // Another thread sends while the posts wait: it is handled on the first look.
  std::thread sender([&] { SendMessage(hwnd, kAskBack, 42, 0); });
  // Returns when the send has arrived, without handling it. MWMO_INPUTAVAILABLE covers a send that
  // was there before the wait began.
  ASSERT_EQ(MsgWaitForMultipleObjectsEx(0, nullptr, INFINITE, QS_SENDMESSAGE, MWMO_INPUTAVAILABLE), WAIT_OBJECT_0);
  MSG msg;
  while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
  // Joined after the loop because the sender returns once its message has been handled here;
  // joining earlier would hang.
  sender.join();
  std::vector<std::pair<UINT, WPARAM>> expected = {{kAskBack, 42}, {kAsk, 0}, {kAsk, 1},
                                                   {kAsk, 2},      {kAsk, 3}, {kAsk, 4}};
  EXPECT_EQ(seen, expected);
  DestroyWindow(hwnd);
}

TEST(Posting, PeekFiltersByWindowAndRange) {
  Handler none;
  HWND a = MakeWindow(&none);
  HWND b = MakeWindow(&none);
  HWND bChild = MakeWindow(&none, b, 7);
  PostMessage(a, WM_APP + 10, 1, 0);
  PostMessage(bChild, WM_APP + 20, 2, 0);
  // Without a window the message belongs to the thread, and just a look without a window filter or
  // with the special value -1 finds it.
  PostMessage(nullptr, WM_APP + 30, 3, 0);
  MSG msg;
  // A window filter includes the window's children.
  ASSERT_TRUE(PeekMessage(&msg, b, 0, 0, PM_NOREMOVE));
  // The message was left in the queue; the range filter further down takes it out.
  EXPECT_EQ(msg.hwnd, bChild);
  // Thread messages only.
  ASSERT_TRUE(PeekMessage(&msg, reinterpret_cast<HWND>(-1), 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_APP + 30u);
  // The range 11 to 19 lies between the two messages still waiting, 10 and 20, and must match
  // neither.
  EXPECT_FALSE(PeekMessage(&msg, nullptr, WM_APP + 11, WM_APP + 19, PM_REMOVE));
  ASSERT_TRUE(PeekMessage(&msg, nullptr, WM_APP + 20, WM_APP + 20, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 2u);
  // Window a's message is the oldest but was passed over by each filter so far; it is the last one
  // left.
  ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.hwnd, a);
  EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
  // An unknown window gives -1 at once. Blocking here would hang the test, as the queue is empty.
  EXPECT_EQ(GetMessage(&msg, reinterpret_cast<HWND>(0x7777), 0, 0), -1);
  DestroyWindow(a);
  DestroyWindow(b);
}

TEST(Posting, PointerMessagesCannotBePosted) {
  Handler none;
  HWND hwnd = MakeWindow(&none);
  // These messages carry pointers to the sender's memory, which may be gone by the time a posted
  // message is read, so posting them is refused.
  for (UINT message : {static_cast<UINT>(WM_SETTEXT), static_cast<UINT>(WM_GETTEXT), static_cast<UINT>(WM_COPYDATA)}) {
    SetLastError(0);
    EXPECT_FALSE(PostMessage(hwnd, message, 0, 0)) << message;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MESSAGE_SYNC_ONLY));
  }
  DestroyWindow(hwnd);
}

TEST(Posting, ThreadMessagesNeedAQueue) {
  std::promise<DWORD> idOut;
  auto id = idOut.get_future();
  HANDLE done = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  // This thread calls no message function and so has no queue. It is kept alive by the event, so
  // the failure below is not that of an ended thread.
  std::thread idle([&] {
    idOut.set_value(GetCurrentThreadId());
    WaitForSingleObject(done, INFINITE);
  });
  SetLastError(0);
  EXPECT_FALSE(PostThreadMessage(id.get(), WM_APP, 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_THREAD_ID));
  SetEvent(done);
  idle.join();
  CloseHandle(done);
}

// Starts at 0, so the -1 expected later also proves that the late call was made and returned.
std::atomic<int> g_lateGetMessage{0};

// Made before the thread's queue, so it is destroyed after the queue is gone.
struct LateLoop {
  ~LateLoop() {
    MSG msg;
    // Runs while the thread's local objects are being destroyed. Blocking here would keep the
    // thread from ending and the test from joining it.
    g_lateGetMessage = GetMessage(&msg, nullptr, 0, 0);
  }
};

TEST(Quit, AnEndingThreadsLoopDoesNotBlock) {
  std::thread([] {
    // Constructed when control reaches this line, before the queue exists. Thread-local objects
    // are destroyed in reverse order, which puts this one after the queue.
    thread_local LateLoop late;
    (void)&late;
    MSG msg;
    PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE);  // creates the queue
  }).join();
  EXPECT_EQ(g_lateGetMessage.load(), -1);
}

TEST(Quit, EndsTheMessageLoopWithItsCode) {
  std::atomic<int> code{0};
  std::thread loop([&] {
    // Gives the thread one posted message that has to come out ahead of the quit.
    PostMessage(nullptr, WM_APP, 0, 0);
    PostQuitMessage(17);
    MSG msg;
    int dispatched = 0;
    while (GetMessage(&msg, nullptr, 0, 0) > 0) ++dispatched;
    EXPECT_EQ(dispatched, 1);  // posted messages before the quit are still delivered
    code = static_cast<int>(msg.wParam);
    // The loop ended with 0 and not with an error: the last message is filled in as WM_QUIT.
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
  });
  loop.join();
  EXPECT_EQ(code.load(), 17);
}

TEST(Quit, WmCloseDestroysAndTheLoopEnds) {
  std::atomic<int> destroyed{0};
  LoopThread window([&](HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
    if (message == WM_DESTROY) {
      ++destroyed;
      PostQuitMessage(3);
      return 0;
    }
    return DefWindowProc(hwnd, message, wParam, lParam);
  });
  HWND hwnd = window.hwnd();
  // The handler leaves WM_CLOSE to DefWindowProc, which destroys the window; that brings
  // WM_DESTROY and with it the quit code 3.
  PostMessage(hwnd, WM_CLOSE, 0, 0);
  // Join and not Stop: a quit posted from here would hide a loop that failed to end by itself.
  window.Join();
  EXPECT_EQ(destroyed.load(), 1);
  EXPECT_EQ(window.exitCode(), 3);
  EXPECT_FALSE(IsWindow(hwnd));
}

struct TimerLog {
  std::vector<UINT_PTR> ids;
};

// A timer procedure gets no context argument, so it finds the log through this pointer. A test
// sets it to a local object and has to clear it before that object goes.
TimerLog* g_timerLog = nullptr;

void CALLBACK RecordTimer(HWND, UINT message, UINT_PTR id, DWORD) {
  if (message == WM_TIMER && g_timerLog) g_timerLog->ids.push_back(id);
}

TEST(Timers, WindowTimerDeliversUntilKilled) {
  int ticks = 0;
  Handler handler = [&](HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
    if (message == WM_TIMER && wParam == 5) {
      // Killed from within its own message on the third tick, so a fourth must not be delivered.
      if (++ticks == 3) KillTimer(hwnd, 5);
      return 0;
    }
    return DefWindowProc(hwnd, message, wParam, lParam);
  };
  HWND hwnd = MakeWindow(&handler);
  // For a window timer the id passed in is also the return value.
  EXPECT_EQ(SetTimer(hwnd, 5, 10, nullptr), 5u);
  MSG msg;
  while (ticks < 3 && GetMessage(&msg, nullptr, 0, 0) > 0) DispatchMessage(&msg);
  EXPECT_EQ(ticks, 3);
  EXPECT_FALSE(KillTimer(hwnd, 5));  // already gone
  // Nothing is due any more: a posted marker is the next message.
  PostMessage(hwnd, WM_APP, 0, 0);
  // A timer still running could put WM_TIMER here in place of the marker.
  ASSERT_GT(GetMessage(&msg, nullptr, 0, 0), 0);
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_APP));
  EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
  DestroyWindow(hwnd);
}

TEST(Timers, ThreadTimerCallsItsProcedureAndDoesNotAccumulate) {
  TimerLog log;
  g_timerLog = &log;
  // Without a window the id passed in is 0 and a new one is chosen and returned.
  UINT_PTR id = SetTimer(nullptr, 0, 100, RecordTimer);
  ASSERT_NE(id, 0u);
  // Let several periods pass without looking at the queue.
  HANDLE never = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  // Three periods of 100 ms pass within 350 ms without the queue being read.
  WaitForSingleObject(never, 350);
  CloseHandle(never);
  MSG msg;
  int timers = 0;
  while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_TIMER) ++timers;
    // Dispatching the timer message is what calls RecordTimer.
    DispatchMessage(&msg);
  }
  // A due timer is pending once, however many periods have gone by: one message and not three.
  EXPECT_EQ(timers, 1);
  ASSERT_EQ(log.ids.size(), 1u);
  EXPECT_EQ(log.ids[0], id);
  EXPECT_TRUE(KillTimer(nullptr, id));
  g_timerLog = nullptr;
}

TEST(Timers, DestroyingTheWindowStopsItsTimersAndIdsAreUnique) {
  Handler none;
  HWND hwnd = MakeWindow(&none);
  ASSERT_EQ(SetTimer(hwnd, 1, 10, nullptr), 1u);
  ASSERT_EQ(SetTimer(hwnd, 1, 20, nullptr), 1u);  // the same timer, restarted
  // Destroyed without KillTimer; the failing KillTimer below shows that the timer went with the
  // window.
  DestroyWindow(hwnd);
  EXPECT_FALSE(KillTimer(hwnd, 1));
  // Both calls pass id 0, and each must be given an id of its own.
  UINT_PTR first = SetTimer(nullptr, 0, 1000, nullptr);
  UINT_PTR second = SetTimer(nullptr, 0, 1000, nullptr);
  EXPECT_NE(first, second);
  // Passing an id that is in use restarts that timer with the new period instead of making
  // another.
  EXPECT_EQ(SetTimer(nullptr, first, 2000, nullptr), first);  // restarts the existing one
  EXPECT_TRUE(KillTimer(nullptr, first));
  EXPECT_TRUE(KillTimer(nullptr, second));
  EXPECT_FALSE(KillTimer(nullptr, second));
}

TEST(Timers, ChildOfAnEndedThreadsWindowLosesItsTimers) {
  // Static, as the parent window is torn down when its thread ends, and both windows hold a
  // pointer to it.
  static Handler none;
  std::promise<HWND> created;
  auto parentFuture = created.get_future();
  HANDLE childMade = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  std::thread owner([&] {
    created.set_value(MakeWindow(&none));
    // Keeps the parent alive until the child and its timer exist.
    WaitForSingleObject(childMade, INFINITE);
  });
  HWND parent = parentFuture.get();
  // A child on this thread; no WM_PARENTNOTIFY, as the owner does not pump.
  HWND child = CreateWindowExA(WS_EX_NOPARENTNOTIFY, TestClass(), "", WS_CHILD, 0, 0, 1, 1, parent,
                               reinterpret_cast<HMENU>(1), nullptr, &none);
  ASSERT_TRUE(child);
  // The timer belongs to the child's thread, this one, and not to the thread that is about to end.
  ASSERT_NE(SetTimer(child, 1, 10, nullptr), 0u);
  SetEvent(childMade);
  owner.join();
  EXPECT_FALSE(IsWindow(parent));
  // The child goes with its parent although it was created on another thread.
  EXPECT_FALSE(IsWindow(child));
  // Five periods of the 10 ms timer pass here, so one that survived would end the wait early.
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_TIMER), WAIT_TIMEOUT);
  MSG msg;
  EXPECT_FALSE(PeekMessage(&msg, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
  CloseHandle(childMade);
}

TEST(Timers, ForgedTimerMessageDoesNotCallAnAddress) {
  TimerLog log;
  g_timerLog = &log;
  MSG forged{};
  forged.message = WM_TIMER;
  forged.wParam = 1234;
  // Shaped like a real timer message, which carries the procedure's address here. As no timer 1234
  // was set, dispatching it must not call that address.
  forged.lParam = reinterpret_cast<LPARAM>(&RecordTimer);
  DispatchMessage(&forged);
  EXPECT_TRUE(log.ids.empty());
  g_timerLog = nullptr;
}

TEST(Windows, SubclassingThroughTheWindowProcedure) {
  Handler handler = [](HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
    if (message == kAsk) return 10;
    return DefWindowProc(hwnd, message, wParam, lParam);
  };
  HWND hwnd = MakeWindow(&handler);
  // Static so that the lambda below needs no capture; one with captures could not be converted to
  // a WNDPROC.
  static WNDPROC original = nullptr;
  WNDPROC sub = [](HWND h, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
    if (message == kAsk) return CallWindowProc(original, h, message, wParam, lParam) + 1;
    if (message == kAskBack) return 50;
    return CallWindowProc(original, h, message, wParam, lParam);
  };
  // The old procedure is returned by the call that installs the new one. No message reaches the
  // window in between, as both steps happen on its own thread.
  original = reinterpret_cast<WNDPROC>(SetWindowLongPtr(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(sub)));
  EXPECT_EQ(original, &TestProc);
  // The old procedure answers 10 and the new one adds 1.
  EXPECT_EQ(SendMessage(hwnd, kAsk, 0, 0), 11);
  // Answered by the new procedure alone; the handler does not know this message.
  EXPECT_EQ(SendMessage(hwnd, kAskBack, 0, 0), 50);
  SetWindowLongPtr(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(original));
  EXPECT_EQ(SendMessage(hwnd, kAsk, 0, 0), 10);
  DestroyWindow(hwnd);
}

TEST(Windows, DestroyOrderAndStaleHandles) {
  std::vector<std::string> events;
  // Sized once and never grown: each window holds a pointer to its element, which a reallocation
  // would move.
  std::vector<Handler> handlers(4);
  std::vector<HWND> w(4);
  const char* names[] = {"parent", "child", "grandchild", "second"};
  for (int i = 0; i < 4; ++i) {
    handlers[i] = [&events, name = std::string(names[i])](HWND hwnd, UINT message, WPARAM wParam,
                                                          LPARAM lParam) -> LRESULT {
      if (message == WM_DESTROY) events.push_back("destroy " + name);
      if (message == WM_NCDESTROY) {
        events.push_back("ncdestroy " + name);
        // The handle must still be valid during the very last message.
        EXPECT_TRUE(IsWindow(hwnd));
      }
      return DefWindowProc(hwnd, message, wParam, lParam);
    };
  }
  // Creates a tree: the parent holds child and second, and child holds grandchild.
  w[0] = MakeWindow(&handlers[0]);
  w[1] = MakeWindow(&handlers[1], w[0], 1);
  w[2] = MakeWindow(&handlers[2], w[1], 2);
  w[3] = MakeWindow(&handlers[3], w[0], 3);
  ASSERT_TRUE(DestroyWindow(w[0]));
  // WM_DESTROY runs from the top down, each child with its own subtree before the next.
  // WM_NCDESTROY runs from the bottom up, so a parent finishes after all its children.
  std::vector<std::string> expected = {"destroy parent",   "destroy child",        "destroy grandchild",
                                       "destroy second",   "ncdestroy grandchild", "ncdestroy child",
                                       "ncdestroy second", "ncdestroy parent"};
  EXPECT_EQ(events, expected);
  for (HWND hwnd : w) EXPECT_FALSE(IsWindow(hwnd));
  // A new window may reuse a slot; the old handle stays stale.
  Handler none;
  HWND fresh = MakeWindow(&none);
  EXPECT_TRUE(IsWindow(fresh));
  for (HWND hwnd : w) {
    // Even if the slot is used again, the handle value has to differ, or an old handle would reach
    // the new window.
    EXPECT_NE(hwnd, fresh);
    EXPECT_FALSE(IsWindow(hwnd));
  }
  EXPECT_FALSE(DestroyWindow(w[0]));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  DestroyWindow(fresh);
}

TEST(Windows, CreationMessagesAndFailures) {
  std::vector<UINT> seen;
  Handler refuse = [&](HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
    seen.push_back(message);
    // Refusing at WM_CREATE comes after WM_NCCREATE has succeeded, so the window exists and must
    // be taken down with both destroy messages before null is returned.
    if (message == WM_CREATE) return -1;
    return DefWindowProc(hwnd, message, wParam, lParam);
  };
  EXPECT_EQ(MakeWindow(&refuse, nullptr, 0, "x"), nullptr);
  std::vector<UINT> expected = {WM_NCCREATE, WM_CREATE, WM_DESTROY, WM_NCDESTROY};
  EXPECT_EQ(seen, expected);

  Handler none;
  SetLastError(0);
  // Called directly because MakeWindow adds WS_CHILD just when there is a parent.
  EXPECT_EQ(CreateWindowExA(0, TestClass(), "", WS_CHILD, 0, 0, 1, 1, nullptr, nullptr, nullptr, &none), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TLW_WITH_WSCHILD));
  EXPECT_EQ(CreateWindowExA(0, "NoSuchClass", "", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANNOT_FIND_WND_CLASS));
}

TEST(Windows, TextIdsParentsAndSearch) {
  Handler none;
  HWND top = MakeWindow(&none, nullptr, 0, "Qel Search Target");
  HWND a = MakeWindow(&none, top, 101, "first");
  HWND b = MakeWindow(&none, top, 102, "second");
  HWND bChild = MakeWindow(&none, b, 201);
  char text[64];
  EXPECT_EQ(GetWindowText(top, text, sizeof(text)), 17);
  EXPECT_STREQ(text, "Qel Search Target");
  EXPECT_TRUE(SetWindowText(a, "renamed"));
  EXPECT_EQ(GetWindowTextLength(a), 7);
  // A buffer of 4 holds three characters and the terminating zero; the returned length leaves out
  // the zero.
  EXPECT_EQ(GetWindowText(a, text, 4), 3);
  EXPECT_STREQ(text, "ren");
  // A cut never splits a UTF-8 character ("é" is two bytes).
  SetWindowText(a, "caf\xc3\xa9");
  // Five bytes leave room for four, but the fourth would be the first half of "é", so the text
  // stops after three.
  EXPECT_EQ(GetWindowText(a, text, 5), 3);
  EXPECT_STREQ(text, "caf");

  EXPECT_EQ(GetDlgItem(top, 102), b);
  EXPECT_EQ(GetDlgItem(top, 201), nullptr);  // grandchildren are not dialog items
  EXPECT_EQ(GetDlgCtrlID(bChild), 201);
  EXPECT_EQ(GetParent(bChild), b);
  EXPECT_EQ(GetParent(top), nullptr);
  EXPECT_EQ(GetAncestor(bChild, GA_ROOT), top);
  EXPECT_TRUE(IsChild(top, bChild));
  EXPECT_FALSE(IsChild(a, bChild));

  // Class name and title are both matched without regard to case.
  EXPECT_EQ(FindWindow("qeltestwindow", "QEL SEARCH TARGET"), top);
  EXPECT_EQ(FindWindow(nullptr, "no such title"), nullptr);
  EXPECT_EQ(FindWindowEx(top, nullptr, nullptr, "second"), b);
  // The search starts behind window a, so the first sibling of the class after it is b.
  EXPECT_EQ(FindWindowEx(top, a, TestClass(), nullptr), b);

  std::vector<HWND> visited;
  // The callback cannot capture, so the list travels through the LPARAM.
  EnumChildWindows(
      top,
      [](HWND hwnd, LPARAM lParam) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(lParam)->push_back(hwnd);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&visited));
  // All descendants are visited, not just direct children, and each in the order of the tree.
  EXPECT_EQ(visited, (std::vector<HWND>{a, b, bChild}));

  // Re-parenting: a window cannot go below its own descendant.
  SetLastError(0);
  EXPECT_EQ(SetParent(b, bChild), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // SetParent returns the previous parent, which is null for a failure like the one above.
  EXPECT_EQ(SetParent(bChild, a), b);
  EXPECT_EQ(GetParent(bChild), a);
  EXPECT_EQ(GetDlgItem(a, 201), bChild);

  DWORD pid = 0;
  EXPECT_EQ(GetWindowThreadProcessId(top, &pid), GetCurrentThreadId());
  EXPECT_EQ(pid, GetCurrentProcessId());
  // Takes the three windows below it along.
  DestroyWindow(top);
}

TEST(Windows, MessageOnlyWindowsAreFoundOnlyUnderTheirRoot) {
  Handler none;
  HWND hidden = MakeWindow(&none, HWND_MESSAGE, 0, "Qel Message Only");
  ASSERT_TRUE(hidden);
  EXPECT_EQ(FindWindow(nullptr, "Qel Message Only"), nullptr);
  // Naming HWND_MESSAGE as the parent searches the message-only windows, which an ordinary search
  // leaves out.
  EXPECT_EQ(FindWindowEx(HWND_MESSAGE, nullptr, nullptr, "Qel Message Only"), hidden);
  PostMessage(hidden, WM_APP, 0, 0);
  MSG msg;
  // Being hidden from searches does not cut the window off from posted messages.
  EXPECT_TRUE(PeekMessage(&msg, hidden, 0, 0, PM_REMOVE));
  DestroyWindow(hidden);
}

TEST(Windows, WindowLongsAndExtraBytes) {
  Handler none;
  HWND hwnd = MakeWindow(&none, nullptr, 0, "", WS_POPUP);
  // TestProc stored the handler's address here during WM_NCCREATE.
  EXPECT_EQ(GetWindowLongPtr(hwnd, GWLP_USERDATA), reinterpret_cast<LONG_PTR>(&none));
  // The previous value is returned, and extra bytes start out as zero.
  EXPECT_EQ(SetWindowLongPtr(hwnd, 8, 0x1122334455667788), 0);
  EXPECT_EQ(GetWindowLongPtr(hwnd, 8), 0x1122334455667788);
  // The 32-bit read at the same offset gets the low half of the value.
  EXPECT_EQ(GetWindowLong(hwnd, 8), static_cast<LONG>(0x55667788));
  // The class has 16 extra bytes: offset 9 would read past them.
  SetLastError(0);
  EXPECT_EQ(GetWindowLongPtr(hwnd, 9), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_INDEX));
  // A negative index that names no known field fails like an offset out of range.
  EXPECT_EQ(GetWindowLongPtr(hwnd, -100), 0);
  EXPECT_EQ(static_cast<DWORD>(GetWindowLong(hwnd, GWL_STYLE)) & WS_POPUP, static_cast<DWORD>(WS_POPUP));
  SetWindowLong(hwnd, GWL_EXSTYLE, WS_EX_TOPMOST);
  EXPECT_EQ(GetWindowLong(hwnd, GWL_EXSTYLE), WS_EX_TOPMOST);
  EXPECT_EQ(GetClassLongPtr(hwnd, GCL_CBWNDEXTRA), 16u);
  char name[32];
  EXPECT_EQ(GetClassName(hwnd, name, sizeof(name)), 13);
  EXPECT_STREQ(name, "QelTestWindow");
  DestroyWindow(hwnd);
}

TEST(Windows, VisibilityAndEnabledState) {
  std::vector<std::pair<UINT, WPARAM>> seen;
  Handler handler = [&](HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
    if (message == WM_SHOWWINDOW || message == WM_ENABLE) seen.emplace_back(message, wParam);
    return DefWindowProc(hwnd, message, wParam, lParam);
  };
  HWND parent = MakeWindow(&handler);
  HWND child = MakeWindow(&handler, parent, 1, "", WS_VISIBLE);
  // A window counts as visible when its parents are visible too, whatever its own style says.
  EXPECT_FALSE(IsWindowVisible(child));  // the parent is hidden
  // The result tells whether the window was visible before the call, not whether the call worked.
  EXPECT_FALSE(ShowWindow(parent, SW_SHOW));
  EXPECT_TRUE(IsWindowVisible(child));
  EXPECT_TRUE(ShowWindow(parent, SW_SHOW));  // was visible; no second message
  // Here the result tells whether the window was disabled before: false now, true for the second
  // call.
  EXPECT_FALSE(EnableWindow(child, FALSE));
  EXPECT_FALSE(IsWindowEnabled(child));
  EXPECT_TRUE(EnableWindow(child, TRUE));
  ShowWindow(parent, SW_MINIMIZE);
  EXPECT_TRUE(IsIconic(parent));
  ShowWindow(parent, SW_RESTORE);
  EXPECT_FALSE(IsIconic(parent));
  std::vector<std::pair<UINT, WPARAM>> expected = {{WM_SHOWWINDOW, TRUE},
                                                   {WM_SHOWWINDOW, TRUE},
                                                   {WM_ENABLE, FALSE},
                                                   {WM_ENABLE, TRUE}};
  // Minimising and restoring add no WM_SHOWWINDOW, so two such messages are expected in all.
  EXPECT_EQ(seen, expected);
  DestroyWindow(parent);
}

TEST(Classes, NamesIgnoreCaseAndBelongToTheirModule) {
  // Made-up module handles: they serve as keys to tell registrations apart.
  auto module1 = reinterpret_cast<HINSTANCE>(0x1000);
  auto module2 = reinterpret_cast<HINSTANCE>(0x2000);
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProc;
  wc.hInstance = module1;
  wc.lpszClassName = "QelLocalClass";
  ATOM atom = RegisterClass(&wc);
  ASSERT_NE(atom, 0);
  // The same name in the same module is refused, unlike the registration for the second module
  // below.
  EXPECT_EQ(RegisterClass(&wc), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_ALREADY_EXISTS));
  wc.hInstance = module2;
  // Spelled in capitals, the name still gives the same atom, so atoms ignore case and are shared
  // between modules.
  wc.lpszClassName = "QELLOCALCLASS";
  EXPECT_EQ(RegisterClass(&wc), atom);  // another module may use the name

  HWND hwnd = CreateWindowA("qellocalclass", "", 0, 0, 0, 1, 1, nullptr, nullptr, module1, nullptr);
  ASSERT_TRUE(hwnd);
  EXPECT_EQ(GetClassLongPtr(hwnd, GCLP_HMODULE), reinterpret_cast<ULONG_PTR>(module1));
  // No class of this name is registered for this third module, and those of other modules are not
  // used in its place.
  EXPECT_EQ(CreateWindowA("QelLocalClass", "", 0, 0, 0, 1, 1, nullptr, nullptr, reinterpret_cast<HINSTANCE>(0x3000),
                          nullptr),
            nullptr);
  // A class cannot be removed while one of its windows exists; after DestroyWindow the same call
  // works.
  EXPECT_FALSE(UnregisterClass("QelLocalClass", module1));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_HAS_WINDOWS));
  DestroyWindow(hwnd);
  EXPECT_TRUE(UnregisterClass("QelLocalClass", module1));
  // The atom stays usable here because the second module's registration outlasts that of the
  // first.
  EXPECT_TRUE(UnregisterClass(MAKEINTATOM(atom), module2));
  EXPECT_FALSE(UnregisterClass("QelLocalClass", module2));
}

TEST(Messages, RegisteredMessageNumbers) {
  UINT autoPlay = RegisterWindowMessage("QueryCancelAutoPlay");
  // Registered messages get numbers from 0xC000 to 0xFFFF, apart from the WM_APP range used
  // elsewhere in these tests.
  EXPECT_GE(autoPlay, 0xC000u);
  EXPECT_LE(autoPlay, 0xFFFFu);
  EXPECT_EQ(RegisterWindowMessage("querycancelautoplay"), autoPlay);
  UINT taskbar = RegisterWindowMessage("TaskbarCreated");
  EXPECT_NE(taskbar, autoPlay);
  std::atomic<UINT> fromThread{0};
  // The number belongs to the name and not to the thread that asked.
  std::thread([&] { fromThread = RegisterWindowMessage("TaskbarCreated"); }).join();
  EXPECT_EQ(fromThread.load(), taskbar);
  EXPECT_EQ(RegisterWindowMessage(""), 0u);
  EXPECT_EQ(RegisterWindowMessage(nullptr), 0u);
}

TEST(QueueDescriptor, BecomesReadableOnAPostFromAnotherThread) {
  MSG msg;
  // Tests share this thread, so messages left by an earlier one are removed first; otherwise the
  // descriptor could be readable from the start.
  while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
  }
  int fd = win32::GetThreadQueueFd();
  ASSERT_GE(fd, 0);
  pollfd p{fd, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 0), 0);
  DWORD me = GetCurrentThreadId();
  // The thread has been joined before the poll, so the post is certain to have been made.
  std::thread([me] { PostThreadMessage(me, WM_APP + 5, 8, 0); }).join();
  ASSERT_EQ(poll(&p, 1, 10000), 1);
  int exitCode = 0;
  // True means that no quit was met, and the queue is empty afterwards.
  EXPECT_TRUE(win32::ProcessPendingMessages(&exitCode));
  EXPECT_EQ(poll(&p, 1, 0), 0);  // drained
  // A due timer makes it readable too, and the quit flag ends the drain.
  UINT_PTR timer = SetTimer(nullptr, 0, 10, nullptr);
  ASSERT_EQ(poll(&p, 1, 10000), 1);
  // The timer is killed before the drain, leaving the quit as what ends it.
  KillTimer(nullptr, timer);
  PostQuitMessage(4);
  // False reports the quit, and its code is written to exitCode.
  EXPECT_FALSE(win32::ProcessPendingMessages(&exitCode));
  EXPECT_EQ(exitCode, 4);
}

TEST(QueueDescriptor, PreTranslateSeesPostedMessagesFirst) {
  Handler handler = [](HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
    if (message == WM_APP) ADD_FAILURE() << "swallowed message reached the window";
    return DefWindowProc(hwnd, message, wParam, lParam);
  };
  HWND hwnd = MakeWindow(&handler);
  PostMessage(hwnd, WM_APP, 0, 0);
  int swallowed = 0;
  int exitCode;
  // The callback sees each message before it is dispatched. Returning true keeps it from the
  // window, whose handler would record a failure.
  EXPECT_TRUE(win32::ProcessPendingMessages(
      &exitCode,
      [](MSG* msg, void* context) {
        ++*static_cast<int*>(context);
        return true;
      },
      &swallowed));
  EXPECT_EQ(swallowed, 1);
  DestroyWindow(hwnd);
}

TEST(QueueDescriptor, WaitHookReplacesTheBlockingStep) {
  struct Hook {
    int fd;
    HANDLE entered;
    int calls = 0;
    // Static so that it fits a plain function pointer; the object comes back through the context
    // argument.
    static void Wait(DWORD milliseconds, void* context) {
      auto* self = static_cast<Hook*>(context);
      ++self->calls;
      SetEvent(self->entered);
      pollfd p{self->fd, POLLIN, 0};
      // poll takes a negative timeout as "no limit", so INFINITE has to be translated.
      poll(&p, 1, milliseconds == INFINITE ? -1 : static_cast<int>(milliseconds));
    }
  };
  std::atomic<int> got{0};
  std::promise<HWND> created;
  auto window = created.get_future();
  HANDLE entered = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  std::thread loop([&] {
    // Asked for on the loop's own thread, because the descriptor is that of the calling thread.
    Hook hook{win32::GetThreadQueueFd(), entered};
    win32::SetThreadWaitHook(&Hook::Wait, &hook);
    HWND self = nullptr;
    static Handler handler = [](HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
      if (message == kAsk) return 5;
      return DefWindowProc(hwnd, message, wParam, lParam);
    };
    self = MakeWindow(&handler);
    created.set_value(self);
    MSG msg;
    while (GetMessage(&msg, nullptr, 0, 0) > 0) {
      if (msg.message == WM_APP) ++got;
      DispatchMessage(&msg);
    }
    EXPECT_GE(hook.calls, 1);
    // Removed before the hook object goes out of scope, as the thread still makes calls that could
    // wait.
    win32::SetThreadWaitHook(nullptr, nullptr);
    DestroyWindow(self);
  });
  HWND hooked = window.get();
  WaitForSingleObject(entered, INFINITE);  // the loop blocks in the hook now
  // The receiver sits in poll inside the hook, so a send must make the descriptor readable too or
  // this call would not return.
  EXPECT_EQ(SendMessage(hooked, kAsk, 0, 0), 5);
  PostMessage(hooked, WM_APP, 0, 0);
  // The quit is posted behind WM_APP, so the loop counts that message before it ends.
  PostMessage(hooked, WM_QUIT, 0, 0);
  loop.join();
  EXPECT_EQ(got.load(), 1);
  CloseHandle(entered);
}

TEST(QueueDescriptor, ADueTimerOfAnotherWindowDoesNotShortenAFilteredWait) {
  struct Hook {
    int fd;
    HANDLE entered;
    // A marker for "not set yet": just the first wait after the hook is installed is of interest.
    DWORD firstWait = 12345;
    static void Wait(DWORD milliseconds, void* context) {
      auto* self = static_cast<Hook*>(context);
      if (self->firstWait == 12345) self->firstWait = milliseconds;
      SetEvent(self->entered);
      pollfd p{self->fd, POLLIN, 0};
      poll(&p, 1, milliseconds == INFINITE ? -1 : static_cast<int>(milliseconds));
    }
  };
  HANDLE entered = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  std::promise<HWND> created;
  auto window = created.get_future();
  DWORD firstWait = 0;
  std::thread loop([&] {
    Hook hook{win32::GetThreadQueueFd(), entered};
    Handler none;
    HWND wanted = MakeWindow(&none);
    HWND other = MakeWindow(&none);
    SetTimer(other, 1, 10, nullptr);
    MSG msg;
    // Wait until the other window's timer is due, seen and left in place.
    while (!PeekMessage(&msg, other, WM_TIMER, WM_TIMER, PM_NOREMOVE)) {
      // Sleeps until a timer is due instead of looking again and again.
      MsgWaitForMultipleObjects(0, nullptr, FALSE, INFINITE, QS_TIMER);
    }
    // Installed once the other timer is due, so none of the waits needed to get there is recorded.
    win32::SetThreadWaitHook(&Hook::Wait, &hook);
    created.set_value(wanted);
    EXPECT_GT(GetMessage(&msg, wanted, 0, 0), 0);
    EXPECT_EQ(msg.hwnd, wanted);
    win32::SetThreadWaitHook(nullptr, nullptr);
    // Copied out before the hook goes; the main thread reads it after the join.
    firstWait = hook.firstWait;
    DestroyWindow(wanted);
    DestroyWindow(other);
  });
  HWND wanted = window.get();
  WaitForSingleObject(entered, INFINITE);
  PostMessage(wanted, WM_APP, 0, 0);
  loop.join();
  // A timer that the filter excludes must not turn the wait into one of zero length, which would
  // make the loop spin.
  EXPECT_EQ(firstWait, INFINITE);
  CloseHandle(entered);
}

TEST(MsgWait, WakesOnAnEventAndOnAPostedMessage) {
  // Auto-reset: the wait that reports the event also clears it, so it cannot answer the later
  // waits.
  HANDLE event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  MSG msg;
  while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
  }
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 0, QS_ALLINPUT), WAIT_TIMEOUT);
  std::thread([event] { SetEvent(event); }).join();
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, INFINITE, QS_ALLINPUT), WAIT_OBJECT_0);

  DWORD me = GetCurrentThreadId();
  std::thread poster([me] { PostThreadMessage(me, WM_APP, 0, 0); });
  // The queue counts as one more object behind the handles: with one handle it is index 1.
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, INFINITE, QS_POSTMESSAGE), WAIT_OBJECT_0 + 1);
  poster.join();
  // Input already seen by a look at the queue does not wake the next wait,
  // unless MWMO_INPUTAVAILABLE asks for it.
  EXPECT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 0, QS_ALLINPUT), WAIT_TIMEOUT);
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(1, &event, 0, QS_ALLINPUT, MWMO_INPUTAVAILABLE), WAIT_OBJECT_0 + 1);
  // The high half lists what is in the queue, seen or not; the low half just what is new.
  EXPECT_NE(GetQueueStatus(QS_POSTMESSAGE) >> 16, 0u);
  EXPECT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
  CloseHandle(event);
}

TEST(MsgWait, WaitMessageReturnsOnNewInputAndAnswersSends) {
  Handler handler = [](HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
    if (message == kAsk) return 21;
    return DefWindowProc(hwnd, message, wParam, lParam);
  };
  HWND hwnd = MakeWindow(&handler);
  MSG msg;
  while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
  }
  std::atomic<LRESULT> answer{0};
  DWORD me = GetCurrentThreadId();
  // The helper's send is answered inside WaitMessage; its post then ends it.
  std::thread helper([&] {
    answer = SendMessage(hwnd, kAsk, 0, 0);
    PostThreadMessage(me, WM_APP, 0, 0);
  });
  // Returns for the post and not for the send, which is answered on the way.
  EXPECT_TRUE(WaitMessage());
  helper.join();
  EXPECT_EQ(answer.load(), 21);
  // Read once and kept, because asking also clears the "new" half, as the second call shows.
  DWORD status = GetQueueStatus(QS_POSTMESSAGE);
  EXPECT_EQ(HIWORD(status), static_cast<WORD>(QS_POSTMESSAGE));
  EXPECT_EQ(LOWORD(status), static_cast<WORD>(QS_POSTMESSAGE));
  EXPECT_EQ(LOWORD(GetQueueStatus(QS_POSTMESSAGE)), 0);  // no longer new
  // Neither the wait nor the status calls took the message out of the queue.
  EXPECT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_APP));
  DestroyWindow(hwnd);
}

// Records observer calls with the thread they ran on.
class RecordingObserver : public win32::WindowObserver {
 public:
  void OnWindowCreating(HWND hwnd, const CREATESTRUCTA& create) override {
    Add("creating", create.cx);
    // Attached while the window is being created and read back in OnWindowDestroyed, where a 1
    // shows that it is still attached.
    win32::SetWindowExtension(hwnd, this);
  }
  void OnWindowCreated(HWND) override { Add("created", 0); }
  void OnWindowDestroyed(HWND hwnd) override { Add("destroyed", win32::GetWindowExtension(hwnd) == this); }
  void OnWindowShown(HWND, int, bool visible) override { Add("shown", visible); }
  void OnWindowEnabled(HWND, bool enabled) override { Add("enabled", enabled); }
  void OnWindowTextChanged(HWND, const char* text) override { Add(std::string("text ") + text, 0); }
  // Locked because calls come from the window's thread. The test reads the lists without the lock
  // after that thread has ended.
  void Add(std::string what, int value) {
    std::lock_guard<std::mutex> guard(lock);
    calls.push_back(what + " " + std::to_string(value));
    threads.push_back(GetCurrentThreadId());
  }
  std::mutex lock;
  std::vector<std::string> calls;
  std::vector<DWORD> threads;
};

TEST(Observer, SeesChangesOnTheWindowsThread) {
  RecordingObserver observer;
  // Set on this thread but called on the window's, and in place before the window is created so
  // that the creation is seen.
  win32::SetWindowObserver(&observer);
  {
    LoopThread window([](HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
      if (message == WM_CLOSE) {
        DestroyWindow(hwnd);
        PostQuitMessage(0);
        return 0;
      }
      return DefWindowProc(hwnd, message, wParam, lParam);
    });
    // Changes asked for from this thread run on the window's thread.
    ShowWindow(window.hwnd(), SW_SHOW);
    EnableWindow(window.hwnd(), FALSE);
    SetWindowText(window.hwnd(), "hello");
    // Returns after the handler has destroyed the window, so "destroyed" is recorded before Stop
    // is called.
    SendMessage(window.hwnd(), WM_CLOSE, 0, 0);
    window.Stop();
    // The 10 is the width that MakeWindow passes. The empty title is reported between creating and
    // created, and the two spaces in its line surround that empty text.
    std::vector<std::string> expected = {"creating 10", "text  0",      "created 0",  "shown 1",
                                         "enabled 0",   "text hello 0", "destroyed 1"};
    EXPECT_EQ(observer.calls, expected);
    for (DWORD t : observer.threads) EXPECT_EQ(t, window.threadId());
  }
  // Cleared after the inner block has ended the window's thread, and before the observer itself is
  // destroyed.
  win32::SetWindowObserver(nullptr);
}

}  // namespace
