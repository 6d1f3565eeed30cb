// The program's factory of job sessions for the project views.
#include "core/async_log.h"
#include "job_fixture.h"
#include "jobs/session_factory.h"

namespace jobtest {
namespace {

// Stands in for the log window. The answer travels back in the box itself and not as the return
// value. Other messages must go to DefWindowProc, or creating the window would fail.
LRESULT CALLBACK CountingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CDXLOG_MSGBOX) {
    auto* box = reinterpret_cast<SCdxMsgBox*>(lParam);
    box->nResult = 7;
    return 0;
  }
  return DefWindowProc(hwnd, message, wParam, lParam);
}

TEST_F(JobTest, FactoryMakesProjectAndTraySessionsOfTheDocument) {
  // A copy, not a reference, because installing the job sessions changes the factory that is read
  // here; the copy is put back at the end for the tests that follow.
  const JobSessionFactory before = GetJobSessionFactory();
  InstallJobSessions();
  const JobSessionFactory& factory = GetJobSessionFactory();
  ASSERT_TRUE(factory.job);
  ASSERT_TRUE(factory.tray);
  auto job = factory.job(doc.get());
  auto* session = dynamic_cast<CMivoJobSession*>(job.get());
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->Session().m_doc, doc.get());
  EXPECT_FALSE(session->Session().m_trayJob);
  EXPECT_EQ(session->Session().m_abortEvent, doc->m_abortEvent);
  // A made-up value: the test just checks that the handle and the thread number come back as they
  // were given.
  HANDLE fake = reinterpret_cast<HANDLE>(0x1234);
  session->SetThread(fake, 77);
  EXPECT_EQ(session->Thread(), fake);
  EXPECT_EQ(session->Session().m_threadId, 77u);
  // The 1 and 0 arrive as the reader and eject flags. Unlike the project session above, this one
  // gets no abort event.
  auto tray = factory.tray(doc.get(), 1, 0);
  auto* traySession = dynamic_cast<CMivoJobSession*>(tray.get());
  ASSERT_NE(traySession, nullptr);
  EXPECT_TRUE(traySession->Session().m_trayJob);
  EXPECT_TRUE(traySession->Session().m_trayReader);
  EXPECT_FALSE(traySession->Session().m_trayEject);
  EXPECT_EQ(traySession->Session().m_abortEvent, nullptr);
  SetJobSessionFactory(before);
}

TEST_F(JobTest, BoxesOfTheJobGoToTheProjectsLogWindow) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = &CountingProc;
  wc.lpszClassName = "QelJobsLogWindow";
  RegisterClassA(&wc);
  HWND window = CreateWindowExA(0, "QelJobsLogWindow", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  // The old log is deleted before its pointer is overwritten. The new one must be in place before
  // the environment is made, as boxes go to the window of the document's log.
  delete doc->m_log;
  doc->m_log = new CCdxAsyncLog(window, GetCurrentThreadId(), nullptr);
  CJobEnvironment environment = DocumentJobEnvironment(doc.get());
  SCdxMsgBox box{"text", 0x40000040u, nullptr, 2};
  EXPECT_EQ(environment.sendToView(WM_CDXLOG_MSGBOX, 0, reinterpret_cast<LPARAM>(&box)), 0);
  // The 7 can come from CountingProc alone, so it proves that the box reached this window and was
  // answered before the call returned.
  EXPECT_EQ(box.nResult, 7u);
  DestroyWindow(window);
}

}  // namespace
}  // namespace jobtest
