#include "compilation/page_run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>

#include "shell/mivo_doc.h"
#include "win32/sync.h"
#include "qeltest/ready.h"

using namespace compilation;

namespace {

// The page's message queue: workers post into it from their threads, the
// test thread handles the commands as the page window would.
class Queue {
 public:
  void Post(UINT command) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_commands.push_back(command);
    m_ready.notify_all();
  }
  // The next command, or 0 when none came within `wait`.
  UINT Next(std::chrono::milliseconds wait = qeltest::kReadyLimit) {
    std::unique_lock<std::mutex> hold(m_lock);
    if (!m_ready.wait_for(hold, wait, [this] { return !m_commands.empty(); })) return 0;
    UINT c = m_commands.front();
    m_commands.pop_front();
    return c;
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_ready;
  std::deque<UINT> m_commands;
};

class RunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Workers() = {};
    CCdxTOC target;
    target.m_text2 = "Disc 01.cdi";
    doc.m_tocList = {target};
  }
  void TearDown() override { Workers() = {}; }

  std::unique_ptr<PageRun> MakePage(Queue& q) {
    return std::make_unique<PageRun>(
        doc, [&q](UINT c) { q.Post(c); },
        [this](UINT c) {
          std::lock_guard<std::mutex> hold(sentLock);
          sent.push_back(c);
        },
        [this] {
          ++jobDone;
          doc.m_jobRunning = 0;
        });
  }

  CMivoDoc doc;
  std::mutex sentLock;
  std::vector<UINT> sent;
  int jobDone = 0;
};

}  // namespace

TEST_F(RunTest, WriteRunsOnAScriptedWorker) {
  Queue q;
  auto page = MakePage(q);
  std::vector<std::string> seen;
  bool previewObjects = true;
  Workers().runWrite = [&](CAudioSession& s) {
    seen.push_back(static_cast<LPCTSTR>(s.targets.at(0).m_text2));
    seen.push_back(s.workFolder);
    previewObjects = s.viewMutex || s.viewWave || s.viewSemaphore;
    EXPECT_EQ(s.run->load(), 1);
    EXPECT_NE(s.question, nullptr);
    EXPECT_EQ(s.buffers->at(9).size(), 48u * 2352u);
  };
  page->SetState(kStateWriting);
  ASSERT_TRUE(page->RequestWrite("/work"));
  EXPECT_EQ(page->State(), kStateWriteRequested);
  ASSERT_EQ(q.Next(), kCmdStart);
  ASSERT_TRUE(page->Start(0x101, "/work"));
  EXPECT_TRUE(page->Busy());
  EXPECT_EQ(doc.m_jobRunning, 1);
  // The document changes after the start; the worker reads its own copy.
  doc.m_tocList.clear();
  ASSERT_EQ(q.Next(), kCmdThreadEnded);
  EXPECT_EQ(doc.m_jobRunning, 1);  // only the job-done signal clears it
  page->ThreadEnded();
  EXPECT_EQ(seen, (std::vector<std::string>{"Disc 01.cdi", "/work"}));
  EXPECT_FALSE(previewObjects);
  EXPECT_EQ(page->State(), kStateIdleAfterWrite);
  EXPECT_FALSE(page->Busy());
  EXPECT_EQ(page->Session(), nullptr);
  EXPECT_TRUE(page->Buffers()[0].empty());
  EXPECT_EQ(page->QuestionEvent(), nullptr);
  EXPECT_EQ(jobDone, 1);
  EXPECT_EQ(doc.m_jobRunning, 0);
  EXPECT_EQ(doc.m_writerIndexes, (std::vector<DWORD>{0}));
}

TEST_F(RunTest, RefusedRequestsRollBack) {
  Queue q;
  auto page = MakePage(q);
  struct Case {
    const char* what;
    LONG state;
    std::string folder;
  } cases[] = {{"no working folder", kStateWriting, ""}, {"already requested", kStateWriteRequested, "/work"}};
  for (const Case& c : cases) {
    jobDone = 0;
    doc.m_jobRunning = 1;
    page->SetState(c.state);
    EXPECT_FALSE(page->RequestWrite(c.folder)) << c.what;
    EXPECT_EQ(jobDone, 1) << c.what;
    EXPECT_EQ(doc.m_jobRunning, 0) << c.what;
    EXPECT_EQ(page->State(), c.state) << c.what;
  }
}

TEST_F(RunTest, AStartWithoutWorkerRollsBack) {
  Queue q;
  auto page = MakePage(q);
  page->SetState(kStateWriteRequested);
  EXPECT_FALSE(page->Start(0, "/work"));
  EXPECT_FALSE(page->Busy());
  EXPECT_EQ(page->RunFlag().load(), 0);
  EXPECT_EQ(page->State(), kStateIdleAfterWrite);
  EXPECT_EQ(jobDone, 1);
  EXPECT_EQ(doc.m_jobRunning, 0);
  EXPECT_EQ(q.Next(std::chrono::milliseconds(50)), 0u);
}

TEST_F(RunTest, AbortEndsAPreview) {
  Queue q;
  auto page = MakePage(q);
  std::atomic<int> turns{0};
  Workers().runPreview = [&](CAudioSession& s) {
    EXPECT_NE(s.viewSemaphore, nullptr);
    while (s.run->load() == 1) {
      ++turns;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  page->SetState(kStateDiscPreview);
  ASSERT_TRUE(page->Start(0, "/work"));
  while (turns < 3) std::this_thread::yield();
  page->Abort();
  ASSERT_EQ(q.Next(), kCmdThreadEnded);
  page->ThreadEnded();
  EXPECT_EQ(page->State(), kStateDiscLoaded);
  EXPECT_FALSE(page->Busy());
}

// The writer asks for a disc (1729) and waits on its page's event; a second
// project running at the same time has objects of its own.
TEST_F(RunTest, DiscQuestionsStayWithTheirPage) {
  Queue qa, qb;
  auto a = MakePage(qa);
  auto b = MakePage(qb);
  std::atomic<DWORD> waitB{0};
  Workers().runWrite = [&](CAudioSession& s) {
    s.send(kCmdAskSourceDisc);
    DWORD r;
    do r = ::WaitForSingleObject(s.question, 20);
    while (r == WAIT_TIMEOUT && s.run->load() == 1);
    if (s.pageState == kStateWriting) waitB = r;
  };
  a->SetState(kStateWriteRequested);
  b->SetState(kStateWriting);
  ASSERT_TRUE(a->Start(0, "/a"));
  ASSERT_TRUE(b->Start(0, "/b"));
  ASSERT_NE(a->QuestionEvent(), b->QuestionEvent());
  ::SetEvent(a->QuestionEvent());  // the page's answer to its own writer
  ASSERT_EQ(qa.Next(), kCmdThreadEnded);
  a->ThreadEnded();
  EXPECT_TRUE(b->Busy());
  EXPECT_EQ(qb.Next(std::chrono::milliseconds(100)), 0u);  // b's writer still waits
  b->Abort();
  ASSERT_EQ(qb.Next(), kCmdThreadEnded);
  b->ThreadEnded();
  EXPECT_EQ(waitB.load(), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(sent, (std::vector<UINT>{kCmdAskSourceDisc, kCmdAskSourceDisc}));
}

// Closing during a disc question: the close waits until the worker has
// ended and the thread-ended command has run; nothing is freed before.
TEST_F(RunTest, CloseDuringAQuestionFreesNothingEarly) {
  Queue q;
  auto page = MakePage(q);
  std::atomic<bool> asked{false};
  Workers().runWrite = [&](CAudioSession& s) {
    asked = true;
    while (::WaitForSingleObject(s.question, 5) == WAIT_TIMEOUT && s.run->load() == 1) {
    }
    // Still reads its session and the page's ring after the abort.
    std::lock_guard<std::mutex> hold(*s.ring);
    s.fills->at(0) = static_cast<DWORD>(s.targets.size());
    (*s.buffers)[0][0] = 1;
  };
  page->SetState(kStateWriting);
  ASSERT_TRUE(page->Start(0, "/work"));
  while (!asked) std::this_thread::yield();
  doc.m_stopEvent = ::CreateEvent(nullptr, TRUE, FALSE, nullptr);
  page->Abort();  // signal 5 of the close
  EXPECT_EQ(doc.m_jobRunning, 1);
  EXPECT_NE(page->Session(), nullptr);
  // The close pumps until the job-running word is 0.
  while (doc.m_jobRunning != 0) {
    UINT c = q.Next();
    ASSERT_EQ(c, kCmdThreadEnded);
    page->ThreadEnded();
  }
  EXPECT_EQ(::WaitForSingleObject(doc.m_stopEvent, 0), static_cast<DWORD>(WAIT_OBJECT_0));
  ::CloseHandle(doc.m_stopEvent);
  doc.m_stopEvent = nullptr;
  page.reset();
}

TEST(CaptureBuffer, HoldsTheWholeTrack) {
  struct Case {
    DWORD blocks;
    size_t bytes;
  } cases[] = {{0, 0}, {1, 2352}, {17850, 41983200}, {449700, 1057694400}};  // 3:58 and 99:56
  for (const Case& c : cases) EXPECT_EQ(CaptureBufferBytes(c.blocks), c.bytes) << c.blocks;
}
