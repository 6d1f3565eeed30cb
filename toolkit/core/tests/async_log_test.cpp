// The cross-thread log: delivery order from a worker thread, the message-box
// handshake, sends on the owner thread, dropped repeats and the filter.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "core/async_log.h"

namespace {

constexpr UINT kBarrier = WM_USER + 1;  // lParam: event to set
constexpr UINT kAskFromOwner = WM_USER + 2;
constexpr UINT kEventFromOwner = WM_USER + 3;
constexpr UINT kAnswer = 6;  // IDYES

struct Received {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;  // for events: the message id
};

// A window on its own thread that records what the log delivers and answers
// every question with kAnswer.
class TestWindow {
 public:
  TestWindow() {
    HANDLE ready = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    thread_ = std::thread([this, ready] { Run(ready); });
    WaitForSingleObject(ready, INFINITE);
    CloseHandle(ready);
  }
  ~TestWindow() {
    PostMessage(hwnd_, WM_CLOSE, 0, 0);
    thread_.join();
  }

  HWND hwnd() const { return hwnd_; }
  DWORD threadId() const { return threadId_; }
  CCdxAsyncLog* log = nullptr;  // used by the owner-thread checks

  // Waits until everything posted before this call has been handled.
  void Flush() {
    HANDLE done = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    ASSERT_TRUE(PostMessage(hwnd_, kBarrier, 0, reinterpret_cast<LPARAM>(done)));
    WaitForSingleObject(done, INFINITE);
    CloseHandle(done);
  }

  std::vector<Received> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Received> out;
    out.swap(received_);
    return out;
  }

  // Results of the owner-thread checks.
  std::atomic<int> ownerAnswer{-1};
  std::atomic<bool> ownerCompletionWasNull{false};
  std::atomic<bool> ownerEventArrivedInside{false};

 private:
  static LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<TestWindow*>(GetWindowLongPtr(hwnd, GWLP_USERDATA));
    if (self != nullptr) {
      if (self->Handle(hwnd, message, wParam, lParam)) return 0;
    }
    if (message == WM_DESTROY) PostQuitMessage(0);
    return DefWindowProc(hwnd, message, wParam, lParam);
  }

  void Record(UINT message, WPARAM wParam, LPARAM lParam) {
    std::lock_guard<std::mutex> lock(mutex_);
    received_.push_back({message, wParam, lParam});
  }

  bool Handle(HWND, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
      case WM_CDXLOG_EVENT: {
        auto* event = reinterpret_cast<SCdxEvent*>(lParam);
        Record(message, wParam, static_cast<LPARAM>(event->dwMessageId));
        if (wParam == 1) delete event;
        return true;
      }
      case WM_CDXLOG_MSGBOX: {
        auto* request = reinterpret_cast<SCdxMsgBox*>(lParam);
        Record(message, wParam, static_cast<LPARAM>(request->nFlags));
        request->nResult = kAnswer;
        if (request->hCompletion != nullptr) SetEvent(request->hCompletion);
        return true;
      }
      case WM_CDXLOG_SIGNAL:
      case WM_CDXLOG_COPIES:
      case WM_CDXLOG_MSGBOXKILL: Record(message, wParam, lParam); return true;
      case kBarrier: SetEvent(reinterpret_cast<HANDLE>(lParam)); return true;
      case kAskFromOwner: {
        SCdxMsgBox request{"owner question", 0x24, INVALID_HANDLE_VALUE, IDCANCEL};
        log->MessageBoxA(request);
        ownerAnswer = static_cast<int>(request.nResult);
        ownerCompletionWasNull = request.hCompletion == nullptr;
        return true;
      }
      case kEventFromOwner: {
        Take();
        SCdxEvent* event = new SCdxEvent{};
        event->dwMessageId = 777;
        event->dwLevel = 5;
        log->Event(event);
        std::vector<Received> now = Take();
        ownerEventArrivedInside = now.size() == 1 && now[0].message == WM_CDXLOG_EVENT && now[0].lParam == 777;
        return true;
      }
    }
    return false;
  }

  void Run(HANDLE ready) {
    threadId_ = GetCurrentThreadId();
    WNDCLASSA wc{};
    wc.lpfnWndProc = &TestWindow::Proc;
    wc.lpszClassName = "QelAsyncLogTestWindow";
    RegisterClassA(&wc);  // a second registration of the class fails harmlessly
    hwnd_ = CreateWindowExA(0, "QelAsyncLogTestWindow", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    SetWindowLongPtr(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetEvent(ready);
    MSG msg;
    while (GetMessage(&msg, nullptr, 0, 0) > 0) DispatchMessage(&msg);
  }

  std::thread thread_;
  HWND hwnd_ = nullptr;
  DWORD threadId_ = 0;
  std::mutex mutex_;
  std::vector<Received> received_;
};

SCdxEvent* NewEvent(DWORD id, DWORD level) {
  SCdxEvent* event = new SCdxEvent{};
  event->dwMessageId = id;
  event->dwLevel = level;
  return event;
}

}  // namespace

TEST(AsyncLog, WorkerDeliveryKeepsTheOrderOfCalls) {
  TestWindow window;
  CCdxAsyncLog log(window.hwnd(), window.threadId(), nullptr);
  // Interleaved events, signals and copy counts from this (worker) thread.
  std::vector<Received> expected;
  for (DWORD i = 0; i < 200; ++i) {
    log.Event(NewEvent(1000 + i, 3));
    expected.push_back({WM_CDXLOG_EVENT, 1, static_cast<LPARAM>(1000 + i)});
    log.Progress(i);
    expected.push_back({WM_CDXLOG_SIGNAL, 0, static_cast<LPARAM>(i)});
    if (i % 50 == 0) {
      log.Copies(i, 0x12345, 3);
      expected.push_back({WM_CDXLOG_COPIES, i, static_cast<LPARAM>((3u << 16) | 0x2345u)});
    }
  }
  log.MessageBoxKill(4);
  expected.push_back({WM_CDXLOG_MSGBOXKILL, 0, 4});
  window.Flush();
  std::vector<Received> got = window.Take();
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].message, expected[i].message) << i;
    EXPECT_EQ(got[i].wParam, expected[i].wParam) << i;
    EXPECT_EQ(got[i].lParam, expected[i].lParam) << i;
  }
}

TEST(AsyncLog, EventsFromSeveralWorkersKeepEachWorkersOrder) {
  TestWindow window;
  CCdxAsyncLog log(window.hwnd(), window.threadId(), nullptr);
  constexpr int kThreads = 4;
  constexpr DWORD kEach = 300;
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&log, t] {
      for (DWORD i = 0; i < kEach; ++i) log.Event(NewEvent(t * 100000 + i, 3));
    });
  }
  for (auto& w : workers) w.join();
  window.Flush();
  std::vector<Received> got = window.Take();
  ASSERT_EQ(got.size(), kThreads * kEach);
  DWORD next[kThreads] = {};
  for (const Received& r : got) {
    int t = static_cast<int>(r.lParam / 100000);
    ASSERT_LT(t, kThreads);
    EXPECT_EQ(static_cast<DWORD>(r.lParam % 100000), next[t]++);
  }
}

TEST(AsyncLog, QuestionFromWorkerReturnsTheStoredAnswer) {
  TestWindow window;
  CCdxAsyncLog log(window.hwnd(), window.threadId(), nullptr);
  log.Event(NewEvent(1, 3));  // queued ahead of the question
  SCdxMsgBox request{"question", 0x23, nullptr, IDCANCEL};
  log.MessageBoxA(request);
  // Only the window writes kAnswer, so the call returned after it answered,
  // and the event posted earlier was handled before the question.
  EXPECT_EQ(request.nResult, kAnswer);
  std::vector<Received> got = window.Take();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].message, WM_CDXLOG_EVENT);
  EXPECT_EQ(got[1].message, WM_CDXLOG_MSGBOX);
  EXPECT_EQ(got[1].lParam, 0x23);
}

TEST(AsyncLog, QuestionsFromManyWorkersAreAnsweredOneByOne) {
  TestWindow window;
  CCdxAsyncLog log(window.hwnd(), window.threadId(), nullptr);
  std::atomic<int> answered{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < 6; ++t) {
    workers.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        SCdxMsgBox request{"q", 0x24, nullptr, IDCANCEL};
        log.MessageBoxA(request);
        if (request.nResult == kAnswer) ++answered;
      }
    });
  }
  for (auto& w : workers) w.join();
  EXPECT_EQ(answered.load(), 120);
}

TEST(AsyncLog, NumberedQuestionFromWorkerGoesThroughTheWindow) {
  TestWindow window;
  CCdxAsyncLog log(window.hwnd(), window.threadId(), nullptr);
  // No text exists for this number: the fallback text is asked instead.
  EXPECT_EQ(log.MessageBoxQEL(0x21, 1), static_cast<int>(kAnswer));
}

TEST(AsyncLog, OwnerThreadQuestionIsAnsweredWithinTheSend) {
  TestWindow window;
  CCdxAsyncLog log(window.hwnd(), window.threadId(), nullptr);
  window.log = &log;
  PostMessage(window.hwnd(), kAskFromOwner, 0, 0);
  window.Flush();
  EXPECT_EQ(window.ownerAnswer.load(), static_cast<int>(kAnswer));
  EXPECT_TRUE(window.ownerCompletionWasNull.load());
}

TEST(AsyncLog, OwnerThreadEventArrivesBeforeTheCallReturns) {
  TestWindow window;
  CCdxAsyncLog log(window.hwnd(), window.threadId(), nullptr);
  window.log = &log;
  PostMessage(window.hwnd(), kEventFromOwner, 0, 0);
  window.Flush();
  EXPECT_TRUE(window.ownerEventArrivedInside.load());
}

TEST(AsyncLog, RepeatedSignalsAreDropped) {
  TestWindow window;
  CCdxAsyncLog log(window.hwnd(), window.threadId(), nullptr);
  log.Signal(CdxSignalProgress, 50);
  log.Signal(CdxSignalProgress, 50);  // dropped
  log.Signal(CdxSignalSpeed, 50);     // other kind: delivered
  log.Cache(10);
  log.Progress(51);
  log.Cache(10);  // same cache value: dropped
  log.Cache(11);
  log.Speed(50);  // differs from the last signal (progress 51)
  window.Flush();
  std::vector<Received> got = window.Take();
  struct Want {
    WPARAM kind;
    LPARAM value;
  };
  const Want want[] = {{0, 50}, {9, 50}, {2, 10}, {0, 51}, {2, 11}, {9, 50}};
  ASSERT_EQ(got.size(), std::size(want));
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].message, WM_CDXLOG_SIGNAL);
    EXPECT_EQ(got[i].wParam, want[i].kind) << i;
    EXPECT_EQ(got[i].lParam, want[i].value) << i;
  }
}

TEST(AsyncLog, FilterLevelDecidesWhatReachesTheWindow) {
  TestWindow window;
  CCdxAsyncLog log(window.hwnd(), window.threadId(), nullptr);
  EXPECT_EQ(log.MaskGet(), 3u);
  EXPECT_EQ(log.MaskSet(4), 3u);
  log.Event(NewEvent(1, 4));  // equal to the filter: passes
  log.Event(NewEvent(2, 3));  // below: freed without reaching the window
  log.Event(NewEvent(3, 5));
  window.Flush();
  std::vector<Received> got = window.Take();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].lParam, 1);
  EXPECT_EQ(got[1].lParam, 3);
}

TEST(AsyncLog, EventsAndQuestionsToAVanishedWindowDoNotHang) {
  HWND gone;
  DWORD thread;
  {
    TestWindow window;
    gone = window.hwnd();
    thread = window.threadId();
  }
  CCdxAsyncLog log(gone, thread, nullptr);
  log.Event(NewEvent(1, 5));  // freed here, not leaked
  SCdxMsgBox request{"q", 0x24, nullptr, IDCANCEL};
  log.MessageBoxA(request);
  EXPECT_EQ(request.nResult, static_cast<UINT>(IDCANCEL));
}
