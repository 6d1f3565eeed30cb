// Work handed to the UI thread from a worker thread, waited for and posted,
// and from the UI thread itself.
#include <gtest/gtest.h>

#include <QApplication>
#include <QThread>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ui/afxwin.h"
#include "ui/uithread.h"
#include "ui/testkit/uitest.h"

namespace {

// Lets the UI thread drain its queue until `done` holds (the queue's
// descriptor wakes the event loop when work arrives).
template <class Done>
void PumpUntil(Done done) {
  while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 100);
}

TEST(UiThread, WorkerWaitsWhileTheUiThreadRunsItsWork) {
  qeluitest::Init();
  QThread* const ui = QThread::currentThread();
  std::atomic<bool> finished{false};
  bool ranOnUi = false, returned = false;
  int seenAfterReturn = 0;
  std::thread worker([&] {
    int local = 1;
    returned = qelui::RunOnUiThread([&] {
      ranOnUi = QThread::currentThread() == ui;
      local = 42;  // the caller's own variable, by reference
    });
    seenAfterReturn = local;  // the work has run once the call returns
    finished = true;
  });
  PumpUntil([&] { return finished.load(); });
  worker.join();
  EXPECT_TRUE(returned);
  EXPECT_TRUE(ranOnUi);
  EXPECT_EQ(seenAfterReturn, 42);
}

TEST(UiThread, OnTheUiThreadWaitedWorkRunsInPlaceAndPostedWorkLater) {
  qeluitest::Init();
  std::vector<std::string> order;
  EXPECT_TRUE(qelui::RunOnUiThread([&] { order.push_back("run"); }));
  EXPECT_TRUE(qelui::PostToUiThread([&] { order.push_back("posted"); }));
  order.push_back("after");
  PumpUntil([&] { return order.size() == 3; });
  EXPECT_EQ(order, (std::vector<std::string>{"run", "after", "posted"}));
}

TEST(UiThread, PostedWorkFromAWorkerRunsOnTheUiThreadInOrder) {
  qeluitest::Init();
  QThread* const ui = QThread::currentThread();
  std::vector<int> order;  // touched on the UI thread only
  std::atomic<int> offUi{0};
  std::atomic<bool> posted{false};
  std::thread worker([&] {
    for (int k = 1; k <= 5; ++k)
      EXPECT_TRUE(qelui::PostToUiThread([&, k] {
        if (QThread::currentThread() != ui) ++offUi;
        order.push_back(k);
      }));
    posted = true;
  });
  // The worker does not wait for its work: it finishes before the UI
  // thread looks at its queue.
  worker.join();
  EXPECT_TRUE(posted);
  EXPECT_TRUE(order.empty());
  PumpUntil([&] { return order.size() == 5; });
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(offUi.load(), 0);
}

}  // namespace
