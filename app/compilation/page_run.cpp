#include "compilation/page_run.h"

#include <system_error>

#include "shell/mivo_doc.h"
#include "win32/messages.h"
#include "win32/sync.h"

namespace compilation {

WorkerSeam& Workers() {
  static WorkerSeam seam;
  return seam;
}

PageRun::PageRun(CMivoDoc& doc, std::function<void(UINT)> post, std::function<void(UINT)> send,
                 std::function<void()> jobDone)
    : m_doc(doc), m_post(std::move(post)), m_send(std::move(send)), m_jobDone(std::move(jobDone)) {}

PageRun::~PageRun() {
  // A page goes only after its run has ended (closing waits for that); this
  // only keeps a forgotten worker from outliving what it reads.
  if (m_worker.joinable()) {
    // Every wait of a worker also ends on the document's abort event. A
    // worker may be sending to this thread meanwhile (the page's questions,
    // the drives' discs): those are answered while it is waited for.
    m_run = 0;
    if (m_doc.m_abortEvent) ::SetEvent(m_doc.m_abortEvent);
    while (!m_workerReturned) {
      MSG msg;
      ::PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
      ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_SENDMESSAGE);
    }
    m_worker.join();
  }
  CloseObjects();
}

bool PageRun::RequestWrite(const std::string& workFolder) {
  if (workFolder.empty() || m_state == kStateWriteRequested) {
    // Nothing starts: the view's job-done signal takes the button and the
    // job-running word back.
    if (!m_busy && m_jobDone) m_jobDone();
    return false;
  }
  m_state = kStateWriteRequested;
  if (m_post) m_post(kCmdStart);
  return true;
}

bool PageRun::Start(DWORD readOptions, const std::string& workFolder) {
  if (m_busy) return false;
  m_busy = true;
  for (std::vector<BYTE>& b : m_buffers) b.assign(static_cast<size_t>(kBlocksPerBuffer) * kBlockBytes, 0);
  m_fills.fill(0);
  m_doc.m_jobRunning = 1;
  bool write = m_state == kStateWriteRequested || m_state == kStateWriting;

  m_question = ::CreateEvent(nullptr, TRUE, FALSE, nullptr);
  m_preview = ::CreateEvent(nullptr, TRUE, FALSE, nullptr);
  if (!write) {
    m_viewMutex = ::CreateMutex(nullptr, TRUE, nullptr);
    m_viewWave = ::CreateEvent(nullptr, TRUE, FALSE, nullptr);
    m_viewSemaphore = ::CreateSemaphore(nullptr, kRingBuffers, kRingBuffers, nullptr);
  }

  auto session = std::make_unique<CAudioSession>();
  session->targets = m_doc.m_tocList;
  session->workFolder = workFolder;
  session->readOptions = readOptions;
  session->pageState = m_state;
  session->write = write;
  session->run = &m_run;
  session->question = m_question;
  session->preview = m_preview;
  session->viewMutex = m_viewMutex;
  session->viewWave = m_viewWave;
  session->viewSemaphore = m_viewSemaphore;
  session->buffers = &m_buffers;
  session->fills = &m_fills;
  session->ring = &m_ring;
  session->send = m_send;
  if (prepare) prepare(*session);
  m_session = std::move(session);
  if (write) m_doc.m_writerIndexes.push_back(0);

  std::function<void(CAudioSession&)> proc = write ? Workers().runWrite : Workers().runPreview;
  bool ready = m_question && m_preview && (write || (m_viewMutex && m_viewWave && m_viewSemaphore)) && proc;
  m_run = 1;
  if (ready) {
    try {
      CAudioSession* s = m_session.get();
      std::function<void(UINT)> post = m_post;
      std::atomic<bool>* returned = &m_workerReturned;
      *returned = false;
      m_worker = std::thread([proc, s, post, returned] {
        proc(*s);
        // The last acts of the worker: nothing of the page is touched after them.
        if (post) post(kCmdThreadEnded);
        *returned = true;
      });
      return true;
    } catch (const std::system_error&) {
    }
  }
  // No worker: the run ends here as a worker's end would end it.
  m_run = 0;
  ThreadEnded();
  return false;
}

void PageRun::CloseObjects() {
  for (HANDLE* h : {&m_question, &m_preview, &m_viewMutex, &m_viewWave, &m_viewSemaphore}) {
    if (*h) ::CloseHandle(*h);
    *h = nullptr;
  }
}

void PageRun::ThreadEnded() {
  if (!m_busy) return;
  if (m_worker.joinable()) m_worker.join();
  for (std::vector<BYTE>& b : m_buffers) std::vector<BYTE>().swap(b);
  m_fills.fill(0);
  CloseObjects();
  if (m_jobDone) m_jobDone();
  switch (m_state) {
    case kStateDiscPreview:
    case kStateSourcePreview: m_state = kStateDiscLoaded; break;
    case kStateWriteRequested:
    case kStateWriting: m_state = kStateIdleAfterWrite; break;
    default: m_state = kStateTrackLoaded; break;
  }
  if (finish && m_session) finish(*m_session);
  m_session.reset();
  m_busy = false;
  if (m_doc.m_stopEvent) ::SetEvent(m_doc.m_stopEvent);
}

}  // namespace compilation
