// The project view base on a test document, driven through its window: the
// log's messages from the UI thread and from a scripted job on its own
// thread, the start/abort/tray signals, the periodic update, the edit
// commands, saving the event list and printing it to PDF.
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "core/async_log.h"
#include "qeltest/peer_tool.h"
#include "qeltest/temp_folder.h"
#include "shell/base_view.h"
#include "shell/mivo_doc.h"
#include "shell_fixture.h"
#include "ui/clipboard.h"
#include "ui/filedlg.h"
#include "ui/placement.h"
#include "ui/testkit/frame_driver.h"
#include "ui/testkit/input.h"
#include "ui/testkit/uitest.h"
#include "win32/resources.h"
#include "win32/sync.h"
#include "win32/threads.h"

// A test can watch chosen heap blocks and count those freed. In a plain
// build the program's operator new and delete go through malloc and free and
// the delete notes a watched block. A sanitizer build keeps the sanitizer's
// own operators (its checks, and the reports it leaves to the libraries'
// own threads) and is told of every free through the sanitizer's hooks.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QEL_TEST_SANITIZER_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// The feature test sits in its own nested #if because a preprocessor without __has_feature could
// not parse the call, even behind a defined() in the same condition.
#define QEL_TEST_SANITIZER_HOOKS 1
#endif
#endif

namespace {

// A click on the middle of a button, as the user's mouse gives it.
void ClickMiddle(CWnd* button) { qeluitest::MouseClick(button->m_hWnd, qeluitest::Middle(button->m_hWnd)); }

// A null slot is free. The slots are a fixed array of atomics because NoteFreed reads them from
// inside operator delete, on whichever thread frees: a container that allocates or frees there
// would call back into the same operators.
std::atomic<void*> g_watched[8];
std::atomic<int> g_watchedFreed{0};

// Runs for frees on different threads, so it takes no lock. When p matches a slot, the slot is
// emptied and the counter goes up by one.
void NoteFreed(const volatile void* p) {
  if (p == nullptr) return;
  for (std::atomic<void*>& slot : g_watched) {
    // Set again in each round, because a failed compare_exchange_strong overwrites expected with
    // the slot's current value.
    void* expected = const_cast<void*>(p);
    // The plain load keeps the common case, a block nobody watches, cheap. The exchange then
    // decides which caller counts the block, and emptying the slot keeps a later block at the same
    // address from being counted too.
    if (slot.load(std::memory_order_relaxed) == expected && slot.compare_exchange_strong(expected, nullptr)) {
      ++g_watchedFreed;
      return;
    }
  }
}
}  // namespace

#ifdef QEL_TEST_SANITIZER_HOOKS
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));
namespace {
// Does nothing: the hooks are installed as a pair, and only frees matter here.
void NoteAllocated(const volatile void*, size_t) {}
// Installed while the program's globals are initialized. The result is kept so that the test that
// counts frees can fail on a missing hook instead of on a puzzling count of 0.
const bool g_hooksInstalled = __sanitizer_install_malloc_and_free_hooks(NoteAllocated, NoteFreed) != 0;
}  // namespace
#else
// A request for 0 bytes asks malloc for 1, since malloc(0) may return null and that would be taken
// for lack of memory and thrown as bad_alloc.
void* operator new(size_t n) {
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n) {
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
// The nothrow forms report failure as null. They are replaced along with the throwing forms so
// that their blocks come from malloc as well, which the deletes below rely on when they call free.
void* operator new(size_t n, const std::nothrow_t&) noexcept { return std::malloc(n == 0 ? 1 : n); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return std::malloc(n == 0 ? 1 : n); }
// The block is noted before it is freed. The other way round, another thread could be given the
// same address and watch it before the note, and its live block would be counted as freed.
void operator delete(void* p) noexcept {
  NoteFreed(p);
  std::free(p);
}
void operator delete[](void* p) noexcept {
  NoteFreed(p);
  std::free(p);
}
// The sized forms are what a compiler may pick when it knows the type's size, so they have to note
// the block as well. The size itself is not needed by free.
void operator delete(void* p, size_t) noexcept {
  NoteFreed(p);
  std::free(p);
}
void operator delete[](void* p, size_t) noexcept {
  NoteFreed(p);
  std::free(p);
}
#endif

namespace {
// Watches `p` until it is freed (false when every slot is taken).
bool Watch(void* p) {
  // The exchange from null claims a slot in one step, so two threads that watch at the same time
  // end up in different slots.
  for (std::atomic<void*>& slot : g_watched) {
    void* expected = nullptr;
    if (slot.compare_exchange_strong(expected, p)) return true;
  }
  return false;
}

void Unwatch() {
  // Slots first, then the counter: a watched block freed while the slots are being emptied may
  // still raise the counter, and the reset after the loop wipes that out.
  for (std::atomic<void*>& slot : g_watched) slot = nullptr;
  g_watchedFreed = 0;
}
}  // namespace

namespace {

using qeluitest::Snap;

// A job whose body is the test's.
class ScriptedJob : public CJobSession {
 public:
  // The body runs on the thread that calls RunJob, not on the test's, so whatever it captures by
  // reference must outlive the job.
  explicit ScriptedJob(std::function<DWORD()> body) : m_body(std::move(body)) {}
  DWORD RunJob() override {
    // Stored before the body starts, so a test that has seen an effect of the body can rely on the
    // id. It is atomic because the job's thread writes it and the test's thread reads it.
    threadId = GetCurrentThreadId();
    return m_body();
  }
  void SetThread(HANDLE thread, DWORD id) override {
    m_thread = thread;
    // The id handed over by whoever started the thread, kept apart from threadId so that a test
    // can compare the two.
    storedId = id;
  }
  HANDLE Thread() const override { return m_thread; }
  std::atomic<DWORD> threadId{0};
  DWORD storedId = 0;

 private:
  std::function<DWORD()> m_body;
  HANDLE m_thread = nullptr;
};

// A project view with only the status pane on it.
class TestView : public CBaseView {
 public:
  TestView() : CBaseView(0xF) {
    // Every level reaches the list.
    m_statPane.SetSettingsSource([] {
      CStatPane::LogSettings s;
      s.logFilter = 0;
      return s;
    });
  }
  BOOL LayoutControls() override {
    ++layouts;
    RECT rc{};
    GetClientRect(&rc);
    // The first call creates the pane and ties it to the document's event list, modified request
    // and log, so m_doc must be set by then. Later calls just move the pane.
    if (!m_statPane.GetSafeHwnd()) {
      if (!m_statPane.Create(CStatPane::IDD, this)) return FALSE;
      m_minimumSize = {500, 300};
      m_statPane.Init(&m_doc->m_events, &m_doc->m_modifiedRequest, &m_doc->m_log);
      m_statPane.ShowWindow(SW_SHOW);
    }
    // The pane does not shrink below m_minimumSize: a client area of 300 x 200 still gives a pane
    // of 500 x 300. The two numbers here have to stay equal to that minimum.
    m_statPane.MoveWindow(0, 0, std::max<int>(rc.right, 500), std::max<int>(rc.bottom, 300));
    return TRUE;
  }
  BOOL CanStartJob() override { return canStart; }
  BOOL UpdateControls() override {
    ++updates;
    return ready;
  }
  void SetJobRunning(BOOL running) override { runningCalls.push_back(running); }
  void ExcludeChildAreas(CDC*) override {}

  // The test sets canStart and ready to choose what the view answers; the counters and
  // runningCalls record how often and with what the base class called back.
  BOOL canStart = TRUE, ready = TRUE;
  int layouts = 0, updates = 0;
  std::vector<BOOL> runningCalls;
};

// Returns a heap record that the caller owns. Sent or posted with an event message it passes to
// the receiver, which is why it comes from new. Fields not set here are zero, and a text too long
// for its array is cut and still terminated.
SCdxEvent* NewEvent(DWORD id, const char* text) {
  auto* e = new SCdxEvent{};
  e->dwMessageId = id;
  GetLocalTime(&e->stTime);
  e->dwLevel = 6;
  std::snprintf(e->szSource, sizeof e->szSource, "%s", "Test job");
  std::snprintf(e->szText, sizeof e->szText, "%s", text);
  return e;
}

// Runs the UI thread's events until `done` holds (at most a minute, which
// only a hung thread reaches).
bool PumpUntil(const std::function<bool()>& done) {
  // 6000 rounds of 10 ms make the minute. The condition is asked once more after the loop, so a
  // change made by the last round still counts.
  for (int i = 0; i < 6000 && !done(); ++i) {
    qeluitest::Pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// Replaces the job factories with scripted ones and opens views on one shared document. A test
// sets jobBody before it starts a job, since the factory copies the body at that moment.
class BaseViewTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    std::string err;
    messages = win32::LoadResourceModule((std::string(QEL_OUT_DIR) + "/rkw1033.rc").c_str(), &err);
    ASSERT_NE(messages, nullptr) << err;
    // The first function makes the main job, the second a tray job. Both capture the fixture, so
    // TearDown has to put the previous factories back before the fixture goes.
    previous = SetJobSessionFactory(
        JobSessionFactory{[this](CMivoDoc*) -> std::unique_ptr<CJobSession> {
                            ++jobsMade;
                            auto job = std::make_unique<ScriptedJob>(jobBody);
                            // A plain pointer beside the unique_ptr that is handed out: it is
                            // valid just as long as the new owner keeps the job.
                            lastJob = job.get();
                            return job;
                          },
                          [this](CMivoDoc*, int reader, int eject) -> std::unique_ptr<CJobSession> {
                            trays.push_back({reader, eject});
                            return std::make_unique<ScriptedJob>([this] {
                              // A tray job stays in its body until the test sets trayRelease,
                              // which lets a test hold two of them at the same time.
                              WaitForSingleObject(trayRelease, INFINITE);
                              return DWORD{0};
                            });
                          }});
    // Manual reset, so that one SetEvent lets both tray jobs through and later waits pass as well.
    trayRelease = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  }
  void TearDown() override {
    // Comes first because a test that ended early may have left a tray job waiting without a time
    // limit.
    SetEvent(trayRelease);
    // The views go before the document they show and before the host window they are children of.
    for (auto& v : views) {
      v->DestroyWindow();
      v.reset();
    }
    doc.reset();
    host.DestroyWindow();
    SetJobSessionFactory(previous);
    CloseHandle(trayRelease);
    ShellTest::TearDown();
  }
  // A view on the test document, initial update done.
  TestView* Open() {
    // Host and document are made on the first call and reused, so a second Open gives a second
    // view on the same document.
    if (!host.GetSafeHwnd()) {
      EXPECT_TRUE(host.CreateEx(0, "QelWindow", "", WS_POPUP | WS_VISIBLE, RECT{0, 0, 720, 420}, nullptr, 0));
    }
    if (!doc) {
      doc = std::make_unique<CMivoDoc>();
      doc->SetTitle("Backup disc");
    }
    auto view = std::make_unique<TestView>();
    EXPECT_TRUE(view->CreateEx(0, "QelWindow", "", WS_CHILD | WS_VISIBLE, RECT{0, 0, 720, 420}, &host, 0xE900));
    doc->AddView(view.get());
    // The log takes the view's window handle, so it can be made only after CreateEx. It stays
    // bound to the first view's window and to this UI thread when more views are opened.
    if (!doc->m_log) doc->m_log = new CCdxAsyncLog(view->GetSafeHwnd(), GetCurrentThreadId(), messages);
    view->OnInitialUpdate();
    views.push_back(std::move(view));
    // The fixture keeps ownership; the pointer is good until TearDown.
    return views.back().get();
  }
  std::string Text(TestView* v, int id) {
    CString s;
    v->StatPane().GetDlgItemText(id, s);
    return static_cast<LPCTSTR>(s);
  }
  std::vector<DWORD> Ids() {
    std::vector<DWORD> ids;
    for (const SCdxEvent& e : doc->m_events) ids.push_back(e.dwMessageId);
    return ids;
  }
  // SendMessage returns after the view has handled the signal, so a test can check the result on
  // the next line without pumping.
  LRESULT Signal(TestView* v, UINT kind, DWORD value) { return v->SendMessage(WM_CDXLOG_SIGNAL, kind, value); }

  HINSTANCE messages = nullptr;
  JobSessionFactory previous;
  std::function<DWORD()> jobBody = [] { return DWORD{0}; };
  int jobsMade = 0;
  ScriptedJob* lastJob = nullptr;
  std::vector<std::pair<int, int>> trays;
  HANDLE trayRelease = nullptr;
  CWnd host;
  std::unique_ptr<CMivoDoc> doc;
  std::vector<std::unique_ptr<TestView>> views;
};

TEST_F(BaseViewTest, LogMessagesReachTheStatusPane) {
  TestView* v = Open();
  struct {
    const char* what;
    UINT msg;
    WPARAM wp;
    LPARAM lp;
    int id;
    const char* shown;
  } cases[] = {
      // No job runs: no time to tell.
      {"progress", WM_CDXLOG_SIGNAL, 0, 42, 1030, "42%"},
      {"scan", WM_CDXLOG_SIGNAL, 1, 7, 1030, "7%"},
      {"cache", WM_CDXLOG_SIGNAL, 2, 77, 1031, "77%"},
      {"speed 0", WM_CDXLOG_SIGNAL, 9, 0, 1106, "0X"},
      {"speed 15", WM_CDXLOG_SIGNAL, 9, 15, 1106, "1.5X"},
      {"speed 40", WM_CDXLOG_SIGNAL, 9, 40, 1106, "4X"},
      {"kind above 9 ignored", WM_CDXLOG_SIGNAL, 10, 99, 1106, "4X"},
      // Copies: wanted in wParam, failed and done in lParam's words.
      {"copies", WM_CDXLOG_COPIES, 5, 0x00010002, 1023, "2 of 5"},
      {"one copy done, none failed", WM_CDXLOG_COPIES, 1, 0x00000001, 1023, "1 of 1"},
      {"until stopped", WM_CDXLOG_COPIES, 0, 0x00000003, 1023, "3"},
      {"copies cleared", WM_CDXLOG_COPIES, 0, 0xFFFFFFFFu, 1023, "0 of 0"},
  };
  // The rows share one view and depend on their order: the kind 10 row expects the 4X left by the
  // row before it. Speeds come in tenths, so 15 shows as 1.5X. In 0x00010002 the low word says 2
  // copies done and the high word 1 failed, shown as 2 of 5.
  for (auto& c : cases) {
    v->SendMessage(c.msg, c.wp, c.lp);
    EXPECT_EQ(Text(v, c.id), c.shown) << c.what;
  }
  const size_t before = doc->m_events.size();
  v->SendMessage(WM_CDXLOG_EVENT, 1, reinterpret_cast<LPARAM>(NewEvent(4711, "Track 1 read.")));
  ASSERT_EQ(doc->m_events.size(), before + 1);
  EXPECT_EQ(doc->m_events.back().dwMessageId, 4711u);
  // Row 0 is the newest event, while the document appends at the back, so the list runs in the
  // opposite order to m_events.
  EXPECT_EQ(v->StatPane().EventList().GetItemText(0, 1), CString("Track 1 read."));
  Snap(v, "base_view");
}

TEST_F(BaseViewTest, JobRunsOnItsOwnThreadAndItsQuestionIsAnsweredInThePane) {
  TestView* v = Open();
  std::atomic<UINT> answer{0};
  // Holds the job at 60% until the test has read the line. Without it the job could end first, and
  // the end clears the percent and the time.
  HANDLE go = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  jobBody = [&] {
    CCdxLog* log = doc->m_log;
    log->Event(NewEvent(5000, "Writing started."));
    log->Progress(50);
    log->Speed(15);
    log->Copies(4, 1, 3);
    // The call holds the job's thread until the UI thread has the answer, so nResult can be read
    // right after it. What the job logged before the question is in the pane by the time the box
    // is up.
    SCdxMsgBox request{"Write another copy?", MB_YESNO | 0x80000000u, nullptr, IDCANCEL};
    log->MessageBoxA(request);
    answer = request.nResult;
    // A second later the pass has a pace: the line tells the time left.
    Sleep(1100);
    // The 1100 ms pause takes the pass beyond what counts as too brief: in the table of the
    // PassProgress test 500 ms gives no estimate and 1000 ms does.
    log->Progress(60);
    WaitForSingleObject(go, INFINITE);
    log->Signal(CdxSignalJobDone, 0);
    return DWORD{0};
  };
  doc->UpdateAllViews(nullptr, -1, nullptr);  // the idle update: ready
  // The one button 1039 has three states in these tests: 0 when a click starts a job, 1 when a
  // click aborts the running one, 2 when it offers neither.
  ASSERT_EQ(v->StatPane().GetActionButton(), 0);
  ClickMiddle(v->StatPane().GetDlgItem(1039));  // start
  ASSERT_NE(v->JobSession(), nullptr);
  EXPECT_EQ(LONG{doc->m_jobRunning}, 1);
  EXPECT_EQ(v->StatPane().GetActionButton(), 1);
  EXPECT_EQ(v->runningCalls, std::vector<BOOL>{TRUE});
  CStatMessageBox& box = v->StatPane().MessageBox();
  ASSERT_TRUE(PumpUntil([&] { return box.IsUp(); }));
  EXPECT_NE(lastJob->threadId.load(), GetCurrentThreadId());
  EXPECT_EQ(lastJob->threadId.load(), lastJob->storedId);
  // rfind with position 0 tests for a prefix, because a time left may follow the percent.
  EXPECT_EQ(Text(v, 1030).rfind("50%", 0), 0u) << Text(v, 1030);
  EXPECT_EQ(Text(v, 1106), "1.5X");
  EXPECT_EQ(Text(v, 1023), "1 of 4");
  EXPECT_EQ(doc->m_events.back().dwMessageId, 5000u);
  Snap(v, "base_view_box");
  ClickMiddle(box.GetDlgItem(1242));
  ClickMiddle(box.GetDlgItem(1033));
  ASSERT_TRUE(PumpUntil([&] { return Text(v, 1030).rfind("60%", 0) == 0; }));
  EXPECT_TRUE(std::regex_match(Text(v, 1030), std::regex(R"(60% \(\d+:\d\d min\))"))) << Text(v, 1030);
  // Cleared while the job is held at the event, so the 1s checked below can come only from the
  // job's end.
  doc->m_sourceChanged = doc->m_targetChanged = 0;
  SetEvent(go);
  ASSERT_TRUE(PumpUntil([&] { return v->JobSession() == nullptr; }));
  // 7 is IDNO, the answer given by button 1033; the top bit comes back set together with it.
  EXPECT_EQ(answer.load(), 0x80000007u);
  EXPECT_EQ(LONG{doc->m_jobRunning}, 0);
  EXPECT_EQ(doc->m_sourceChanged, 1);
  EXPECT_EQ(doc->m_targetChanged, 1);
  EXPECT_EQ(v->runningCalls, (std::vector<BOOL>{TRUE, FALSE}));
  EXPECT_EQ(Text(v, 1030), "") << "no run goes: no percent, no time";
  EXPECT_EQ(v->StatPane().GetActionButton(), 2) << "until the next periodic update";
  CloseHandle(go);
}

// Events a job's thread posted that the view has not taken yet when it is
// closed: the view frees their records as it goes (the queue drops the
// messages of a window that is gone, and with them the records).
TEST_F(BaseViewTest, EventsStillQueuedWhenTheViewGoesAreFreed) {
  TestView* v = Open();
  // Has to stay within the eight slots of g_watched, or Watch fails.
  constexpr int kEvents = 4;
#ifdef QEL_TEST_SANITIZER_HOOKS
  ASSERT_TRUE(g_hooksInstalled);
#endif
  Unwatch();
  std::thread job([&] {
    for (int i = 0; i < kEvents; ++i) {
      SCdxEvent* event = NewEvent(800 + i, "Queued when the view went.");
      // Watched before it is handed to the log, because from then on the record belongs to the
      // receiver and could be freed at any time.
      EXPECT_TRUE(Watch(event));
      doc->m_log->Event(event);
    }
  });
  // The UI thread waits here without pumping, so the four messages stay in its queue and the count
  // below must still be 0.
  job.join();
  EXPECT_EQ(g_watchedFreed.load(), 0) << "still queued";
  const size_t shown = doc->m_events.size();
  v->DestroyWindow();
  EXPECT_EQ(g_watchedFreed.load(), kEvents);
  EXPECT_EQ(doc->m_events.size(), shown) << "a view that goes shows nothing more";
  Unwatch();
}

TEST_F(BaseViewTest, StartDuringAJobOnlyArmsAbortAndAbortReachesTheJob) {
  TestView* v = Open();
  std::atomic<bool> sawAbort{false};
  jobBody = [&] {
    // The limit of ten seconds lets the job end, with sawAbort false, when the abort does not
    // arrive.
    sawAbort = WaitForSingleObject(doc->m_abortEvent, 10000) == WAIT_OBJECT_0;
    doc->m_log->Signal(CdxSignalJobDone, 0);
    return DWORD{0};
  };
  Signal(v, CdxSignalStartJob, 0);
  ASSERT_EQ(jobsMade, 1);
  Signal(v, CdxSignalStartJob, 0);
  EXPECT_EQ(jobsMade, 1) << "no second thread";
  EXPECT_EQ(v->StatPane().GetActionButton(), 1);
  ClickMiddle(v->StatPane().GetDlgItem(1039));  // abort
  EXPECT_EQ(doc->m_events.back().dwMessageId, 210u);
  EXPECT_STRNE(doc->m_events.back().szText, "");
  EXPECT_EQ(v->StatPane().GetActionButton(), 2);
  ASSERT_TRUE(PumpUntil([&] { return v->JobSession() == nullptr; }));
  EXPECT_TRUE(sawAbort.load());
  // A wait of 0 ms just asks for the state: a timeout means the event is not set.
  EXPECT_EQ(WaitForSingleObject(doc->m_abortEvent, 0), WAIT_TIMEOUT) << "reset for the next job";
}

TEST_F(BaseViewTest, RefusedStartMakesNoJob) {
  TestView* v = Open();
  struct {
    const char* what;
    BOOL canStart;
    bool factory;
  } cases[] = {{"view refuses", FALSE, true}, {"no job object", TRUE, false}};
  for (auto& c : cases) {
    v->canStart = c.canStart;
    // Saved and put back in each row, so that the empty factory of one row does not reach the
    // next.
    JobSessionFactory saved = GetJobSessionFactory();
    if (!c.factory) SetJobSessionFactory({});
    Signal(v, CdxSignalStartJob, 0);
    SetJobSessionFactory(saved);
    EXPECT_EQ(jobsMade, 0) << c.what;
    EXPECT_EQ(v->JobSession(), nullptr) << c.what;
    EXPECT_EQ(LONG{doc->m_jobRunning}, 0) << c.what;
    EXPECT_EQ(v->StatPane().GetActionButton(), 2) << c.what;
    EXPECT_TRUE(v->runningCalls.empty()) << c.what;
  }
}

TEST_F(BaseViewTest, TrayJobsRunBesideEachOtherAndEndOneByOne) {
  TestView* v = Open();
  Signal(v, CdxSignalTray, 0x00010001);  // reader, eject
  Signal(v, CdxSignalTray, 0x00010001);  // the reader's tray runs: ignored
  Signal(v, CdxSignalTray, 0x00000000);  // writers, load
  EXPECT_EQ(trays, (std::vector<std::pair<int, int>>{{1, 1}, {0, 0}}));
  EXPECT_NE(v->TraySession(TRUE), nullptr);
  EXPECT_NE(v->TraySession(FALSE), nullptr);
  // Still 1 with two tray jobs going: m_jobRunning is a flag, not a count, and it drops to 0 when
  // the last of them is done.
  EXPECT_EQ(LONG{doc->m_jobRunning}, 1);
  SetEvent(trayRelease);
  // The scripted tray body sends no signal when it returns, so the test reports the end itself,
  // with 1 for the reader and 0 for the writers.
  Signal(v, CdxSignalTrayDone, 1);
  EXPECT_EQ(v->TraySession(TRUE), nullptr);
  EXPECT_EQ(LONG{doc->m_jobRunning}, 1) << "the writers' tray job is still there";
  Signal(v, CdxSignalTrayDone, 0);
  EXPECT_EQ(v->TraySession(FALSE), nullptr);
  EXPECT_EQ(LONG{doc->m_jobRunning}, 0);
}

TEST_F(BaseViewTest, PeriodicUpdateFollowsReadiness) {
  TestView* v = Open();
  struct {
    const char* what;
    BOOL ready;
    LONG running;
    int button;
  } cases[] = {
      {"ready", TRUE, 0, 0},
      {"not ready", FALSE, 0, 2},
      {"job running: left alone", TRUE, 1, 2},
      {"ready again", TRUE, 0, 0},
  };
  // The order of the rows matters. In the running row the button keeps the 2 from the row before
  // and UpdateControls is not called, although the view would say it is ready.
  for (auto& c : cases) {
    v->ready = c.ready;
    doc->m_jobRunning = c.running;
    const int updates = v->updates;
    doc->UpdateAllViews(nullptr, -1, nullptr);
    EXPECT_EQ(v->StatPane().GetActionButton(), c.button) << c.what;
    EXPECT_EQ(v->updates, updates + (c.running ? 0 : 1)) << c.what;
  }
  doc->SetModifiedFlag(FALSE);
  // The update turns the request into the document's modified flag and clears it, so one request
  // is taken once.
  doc->m_modifiedRequest = TRUE;
  doc->UpdateAllViews(nullptr, -1, nullptr);
  EXPECT_TRUE(doc->IsModified());
  EXPECT_FALSE(doc->m_modifiedRequest);
}

TEST_F(BaseViewTest, ViewsOfOneDocumentShareItsAbortEvent) {
  Open();
  HANDLE first = doc->m_abortEvent;
  ASSERT_NE(first, nullptr);
  Open();
  EXPECT_EQ(doc->m_abortEvent, first);
}

// The view is its window's size, never less than its minimum (500 x 300);
// a window lower than the minimum but wide enough gets a vertical bar only,
// whose room comes off the view's width.
TEST_F(BaseViewTest, SizeKeepsTheMinimumAndLaysOutAgain) {
  TestView* v = Open();
  const int layouts = v->layouts;
  const int bar = GetSystemMetrics(SM_CXVSCROLL);
  struct {
    int cx, cy;
    LONG totalX, totalY;
    bool across;  // a horizontal bar
  } cases[] = {{300, 200, 500, 300, true}, {800, 250, 800 - bar, 300, false}, {900, 700, 900, 700, false}};
  // 300 x 200 is below the minimum both ways, so the view stays 500 x 300 and needs a horizontal
  // bar. At 800 x 250 the vertical bar takes its room first, and the width left is still above
  // 500.
  for (auto& c : cases) {
    v->MoveWindow(0, 0, c.cx, c.cy);
    qeluitest::Pump();
    EXPECT_EQ(v->GetTotalSize().cx, c.totalX) << c.cx;
    EXPECT_EQ(v->GetTotalSize().cy, c.totalY) << c.cy;
    EXPECT_EQ(qeluitest::ScrollBarShown(v->m_hWnd, false), c.across) << c.cx;
  }
  EXPECT_GT(v->layouts, layouts);
}

TEST_F(BaseViewTest, EditCommandsFollowTheSelection) {
  TestView* v = Open();
  for (DWORD id : {601u, 602u, 603u, 604u})
    v->SendMessage(WM_CDXLOG_EVENT, 1, reinterpret_cast<LPARAM>(NewEvent(id, ("event " + std::to_string(id)).c_str())));
  EXPECT_FALSE(v->IsCommandEnabled(ID_BASEVIEW_COPY));
  EXPECT_TRUE(v->IsCommandEnabled(ID_BASEVIEW_SELECT_ALL));
  EXPECT_TRUE(v->IsCommandEnabled(ID_BASEVIEW_SAVE_EVENTS));
  v->OnCmdMsg(ID_BASEVIEW_SELECT_ALL);
  EXPECT_TRUE(v->IsCommandEnabled(ID_BASEVIEW_COPY));
  EXPECT_TRUE(v->IsCommandEnabled(ID_BASEVIEW_CUT));
  EXPECT_TRUE(v->IsCommandEnabled(ID_BASEVIEW_DELETE));
  v->OnCmdMsg(ID_BASEVIEW_COPY);
  ASSERT_TRUE(OpenClipboard(nullptr));
  HANDLE h = GetClipboardData(CF_TEXT);
  ASSERT_NE(h, nullptr);
  // The text is copied while the clipboard is open, because the handle belongs to the clipboard
  // and may be gone after CloseClipboard. For the same reason the test does not free it.
  const std::string copied(static_cast<const char*>(GlobalLock(h)));
  GlobalUnlock(h);
  CloseClipboard();
  EXPECT_NE(copied.find("event 601"), std::string::npos);
  EXPECT_LT(copied.find("event 601"), copied.find("event 604")) << "older first";
  v->OnCmdMsg(ID_BASEVIEW_CLEAR_ALL);
  EXPECT_TRUE(doc->m_events.empty());
  EXPECT_FALSE(v->IsCommandEnabled(ID_BASEVIEW_CLEAR_ALL));
  EXPECT_FALSE(v->IsCommandEnabled(ID_BASEVIEW_SELECT_ALL));
}

TEST_F(BaseViewTest, SavesTheEventListAsText) {
  TestView* v = Open();
  qeltest::TempFolder dir("baseview");
  v->SendMessage(WM_CDXLOG_EVENT, 1, reinterpret_cast<LPARAM>(NewEvent(700, "Disc closed.")));
  DWORD length = 0;
  char* expected = doc->EventsToText(100, length);
  ASSERT_NE(expected, nullptr);
  // Built from the returned length, then the buffer goes back through FreeText, the document's own
  // counterpart to EventsToText.
  const std::string want(expected, length);
  CMivoDoc::FreeText(expected);

  std::string asked;
  // Answers in place of the file dialog: it notes the title and picks the path. The setter returns
  // the hook that was there before, which goes back after the command.
  auto hook = qelui::SetFileDialogHook([&](CFileDialog* d) -> INT_PTR {
    asked = d->m_ofn.lpstrTitle;
    return d->ChooseFile(dir / "events.txt") ? IDOK : IDCANCEL;
  });
  v->OnCmdMsg(ID_BASEVIEW_SAVE_EVENTS);
  qelui::SetFileDialogHook(hook);
  EXPECT_EQ(asked, qelui::RcString(350));
  EXPECT_EQ(qeltest::ReadFileText(dir / "events.txt"), want);
  EXPECT_NE(want.find("Disc closed."), std::string::npos);

  // A folder that does not exist: the cause and the path are logged.
  const size_t before = doc->m_events.size();
  EXPECT_FALSE(v->SaveEventsTo((dir / "missing/events.txt").c_str()));
  // Two events in a fixed order: first the cause, with type 3, then event 351 with the path.
  ASSERT_EQ(doc->m_events.size(), before + 2);
  EXPECT_EQ(doc->m_events[before].dwType, 3u);
  EXPECT_EQ(doc->m_events[before + 1].dwMessageId, 351u);
  EXPECT_NE(std::string(doc->m_events[before + 1].szText).find("missing/events.txt"), std::string::npos);

  // No events: nothing written, 351 logged.
  doc->m_events.clear();
  EXPECT_FALSE(v->SaveEventsTo((dir / "empty.txt").c_str()));
  EXPECT_FALSE(std::filesystem::exists(dir / "empty.txt"));
  EXPECT_EQ(doc->m_events.back().dwMessageId, 351u);
}

TEST_F(BaseViewTest, PrintsTheEventListToPdf) {
  if (!qeltest::ToolInstalled("pdftotext") || !qeltest::ToolInstalled("pdfinfo")) GTEST_SKIP() << "poppler-utils";
  TestView* v = Open();
  qeltest::TempFolder dir("baseview");
  for (int i = 1; i <= 150; ++i) {
    char text[64];
    std::snprintf(text, sizeof text, "Block range %03d verified.", i);
    std::unique_ptr<SCdxEvent> e(NewEvent(800 + i, text));
    // The list stores a copy, so the unique_ptr frees the original. Adding straight to the
    // document skips the event message and the pane.
    doc->m_events.push_back(*e);
  }
  const std::string pdf = dir / "events.pdf";
  const std::string old = qelui::SetPrintToPdf(pdf);
  v->OnCmdMsg(ID_BASEVIEW_PRINT);
  qelui::SetPrintToPdf(old);
  const int pages = qelui::LastPrintedPages();
  EXPECT_GE(pages, 2);
  const std::string info = qeltest::Shell("pdfinfo " + qeltest::ShellQuote(pdf));
  const size_t at = info.find("Pages:");
  ASSERT_NE(at, std::string::npos) << info;
  // The 6 skips the label "Pages:", and atoi passes over the blanks before the number.
  EXPECT_EQ(std::atoi(info.c_str() + at + 6), pages) << info;
  const std::string first = qeltest::Shell("pdftotext -layout -f 1 -l 1 " + qeltest::ShellQuote(pdf) + " -");
  const std::string last = qeltest::Shell("pdftotext -layout -f " + std::to_string(pages) + " -l " +
                                          std::to_string(pages) + " " + qeltest::ShellQuote(pdf) + " -");
  char page1[64], pageN[64];
  // String 331 serves as the format and takes the page number, so the test follows the resource
  // text rather than a fixed wording.
  std::snprintf(page1, sizeof page1, qelui::RcString(331).c_str(), 1);
  std::snprintf(pageN, sizeof pageN, qelui::RcString(331).c_str(), pages);
  EXPECT_NE(first.find("Backup disc"), std::string::npos) << first;
  EXPECT_NE(first.find(page1), std::string::npos);
  EXPECT_NE(first.find("Block range 001 verified."), std::string::npos);
  EXPECT_EQ(first.find("Block range 150 verified."), std::string::npos);
  EXPECT_NE(last.find(pageN), std::string::npos);
  EXPECT_NE(last.find("Block range 150 verified."), std::string::npos);

  // Nothing to print: event 356 and no page.
  doc->m_events.clear();
  // A second print with an empty list must bring the page count back to 0, not leave that of the
  // first.
  qelui::SetPrintToPdf(dir / "empty.pdf");
  v->OnCmdMsg(ID_BASEVIEW_PRINT);
  qelui::SetPrintToPdf(old);
  EXPECT_EQ(qelui::LastPrintedPages(), 0);
  ASSERT_FALSE(doc->m_events.empty());
  EXPECT_EQ(doc->m_events.back().dwMessageId, 356u);
  EXPECT_NE(std::string(doc->m_events.back().szText).find("Backup disc"), std::string::npos);
}

TEST_F(BaseViewTest, EventListKeysBecomeTheViewsCommands) {
  TestView* v = Open();
  for (DWORD id : {611u, 612u, 613u})
    v->SendMessage(WM_CDXLOG_EVENT, 1, reinterpret_cast<LPARAM>(NewEvent(id, ("key " + std::to_string(id)).c_str())));
  CListCtrlEx& list = v->StatPane().EventList();
  qeluitest::Activate(host.m_hWnd);
  list.SetFocus();
  ASSERT_TRUE(v->StatPane().IsEventListFocused());
  HWND w = list.m_hWnd;
  qeluitest::KeyClick(w, 'A', qeluitest::kControl);  // select all
  EXPECT_EQ(list.GetSelectedCount(), static_cast<UINT>(doc->m_events.size()));
  // Takes the selection off every row but row 0, the newest. Delete then removes event 613, and
  // 612 becomes the last one in the document.
  for (int row = 1; row < list.GetItemCount(); ++row) list.SetItemState(row, 0, LVIS_SELECTED);
  qeluitest::KeyClick(w, VK_DELETE);  // the newest event goes
  EXPECT_EQ(Ids().back(), 612u);
  // Keys of other windows are theirs.
  v->SetFocus();
  const size_t before = doc->m_events.size();
  // The same key sent to the view's own window, with the focus off the list, must delete nothing.
  qeluitest::KeyClick(v->m_hWnd, VK_DELETE);
  EXPECT_EQ(doc->m_events.size(), before);
}

// The time a pass still needs, at the pace it went so far.
TEST(PassProgress, TimeLeftFollowsThePaceSoFar) {
  const struct {
    UINT percent;
    DWORD elapsedMs;
    LONG left;
  } cases[] = {
      {0, 60000, -1},     // nothing done: no pace
      {10, 500, -1},      // too brief to tell
      {10, 1000, 9},      // 1 s for 10%: 9 s for the rest
      {25, 60000, 180},   // a minute for a quarter
      {50, 125000, 125},  // half in 2:05
      {99, 99000, 1},    {100, 300000, 0}, {101, 1000, -1},
  };
  // The time left is the elapsed time times the percent still open, divided by the percent done:
  // 60 s at 25% gives 60 * 75 / 25 = 180 s. A result of -1 means no estimate, which also covers a
  // percent above 100.
  for (const auto& c : cases)
    EXPECT_EQ(SecondsLeftOfPass(c.percent, c.elapsedMs), c.left) << c.percent << "% after " << c.elapsedMs << " ms";
}

}  // namespace
