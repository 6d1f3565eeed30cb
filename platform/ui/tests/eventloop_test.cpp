// The program's event loop: nested loops that end with a code and run idle
// work, pumps that keep posted work going, and descriptors whose readiness
// runs work on the UI thread.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ui/afxwin.h"
#include "ui/eventloop.h"
#include "ui/testkit/uitest.h"
#include "ui/uithread.h"

namespace {

TEST(EventLoop, LocalLoopRunsIdleWorkUntilItIsDoneAndEndsWithTheCodeGiven) {
  qeluitest::Init();
  qelui::LocalLoop loop;
  int idleCalls = 0;
  bool postedRan = false;
  ASSERT_TRUE(qelui::PostToUiThread([&] { postedRan = true; }));
  const int code = loop.Run([&] {
    if (++idleCalls < 3) return true;
    // Done: the loop ends once the work posted now has run.
    EXPECT_TRUE(qelui::PostToUiThread([&] { loop.Exit(7); }));
    return false;
  });
  EXPECT_EQ(code, 7);
  EXPECT_TRUE(postedRan);
  EXPECT_EQ(idleCalls, 3);  // no idle call once it said it was done
}

TEST(EventLoop, PumpsRunPostedWork) {
  qeluitest::Init();
  std::vector<std::string> ran;
  for (bool withInput : {false, true}) {
    ASSERT_TRUE(qelui::PostToUiThread([&ran, withInput] { ran.push_back(withInput ? "with" : "without"); }));
    qelui::PumpFor(50, withInput);
  }
  ASSERT_TRUE(qelui::PostToUiThread([&ran] { ran.push_back("waiting"); }));
  // The queue's descriptor tells the loop once it is looked at.
  for (int i = 0; i < 100 && ran.size() < 3; ++i) qelui::PumpFor(10, true);
  qelui::PumpWaiting();
  EXPECT_EQ(ran, (std::vector<std::string>{"without", "with", "waiting"}));
}

TEST(EventLoop, ReadableDescriptorsRunTheirWorkUntilTheWatchStops) {
  qeluitest::Init();
  int pipeEnds[2];
  ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK), 0);
  qelui::LocalLoop loop;
  std::string read;
  int calls = 0;
  qelui::ReadWatch* watch = qelui::WatchReadable(pipeEnds[0], [&](qelui::ReadWatch* self) {
    ++calls;
    char c = 0;
    while (::read(pipeEnds[0], &c, 1) == 1) read.push_back(c);
    // Stopped from inside its own work, after the first byte.
    qelui::StopWatching(self);
    loop.Exit(1);
  });
  ASSERT_NE(watch, nullptr);
  ASSERT_EQ(::write(pipeEnds[1], "a", 1), 1);
  EXPECT_EQ(loop.Run(), 1);
  EXPECT_EQ(read, "a");
  // Bytes after the stop reach no work.
  ASSERT_EQ(::write(pipeEnds[1], "b", 1), 1);
  qelui::PumpFor(100, true);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(read, "a");
  ::close(pipeEnds[0]);
  ::close(pipeEnds[1]);
}

}  // namespace
