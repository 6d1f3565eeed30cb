// One start of the compilation page: the parameter block a worker runs on
// (CAudioSession), the seam through which a start reaches the writing and
// preview workers, and the page's side of a run (start command 1724, abort,
// thread-ended command 1725) without its windows.
//
// Every page owns its own unnamed kernel objects, so two projects running at
// once never wake each other's workers or share a ring. The flags a worker
// polls are atomics; the document fields it reads are copied into the
// session when the run starts.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "core/toc.h"
#include "win32/types.h"

class CMivoDoc;

namespace compilation {

struct WritePage;
struct PreviewPage;

constexpr DWORD kBlockBytes = 2352;
constexpr DWORD kRingBuffers = 10;
constexpr DWORD kBlocksPerBuffer = 48;

// Bytes the preview dialog's capture buffer needs for a track of `blocks`.
inline size_t CaptureBufferBytes(DWORD blocks) { return static_cast<size_t>(blocks) * kBlockBytes; }

// Page states.
enum PageState : LONG {
  kStateInitial = 6,
  kStateIdleAfterWrite = 1224,
  kStateTrackLoaded = 1225,
  kStateTrackPreview = 1226,
  kStateDiscLoaded = 1228,
  kStateDiscPreview = 1229,
  kStateWriteRequested = 1230,
  kStateWriting = 1232,
  kStateAskOther = 1233,
  kStateAskTrackPreview = 1234,
  kStateAskWriting = 1235,
  kStateAskRequested = 1236,
  kStateSourceLoaded = 1238,
  kStateSourcePreview = 1239,
};

// Commands of the page that a run uses.
constexpr UINT kCmdStart = 1724;
constexpr UINT kCmdThreadEnded = 1725;
constexpr UINT kCmdWriteRequest = 1727;
constexpr UINT kCmdAskSourceDisc = 1729;

// The parameter block of one start. The page owns it and deletes it on the
// thread-ended command; the worker reads it until it posts that command.
class CAudioSession {
 public:
  // Copied from the document and the page at the start.
  std::vector<CCdxTOC> targets;
  std::string workFolder;
  DWORD readOptions = 0;
  DWORD pageState = 0;
  bool write = false;

  // Shared with the page (the page's objects, alive until the run ends).
  std::atomic<LONG>* run = nullptr;  // the worker keeps going while it is 1
  std::atomic<LONG> skip{0}, playback{0}, capture{0};
  HANDLE question = nullptr;  // set when the page answered a disc question
  HANDLE preview = nullptr;
  HANDLE viewMutex = nullptr, viewWave = nullptr, viewSemaphore = nullptr;  // preview runs only
  std::array<std::vector<BYTE>, kRingBuffers>* buffers = nullptr;
  std::array<DWORD, kRingBuffers>* fills = nullptr;
  std::mutex* ring = nullptr;
  // The reading side of a preview, under `ring`: ring buffers filled for
  // the current track (the last, partly filled one counts once the whole
  // track is read), whether it is, and the playback headers the player
  // could not refill for want of data (both of its headers when the source
  // is slower than playback); the reader hands them back to the player (as
  // finished headers) when more comes.
  using WaitingHeaders = std::array<void*, 2>;  // the player has two headers
  DWORD filledBuffers = 0;
  bool trackRead = false;
  WaitingHeaders starved{};

  // Sends a command to the page and waits for its handling (the disc
  // question 1729); posts are the page's own business.
  std::function<void(UINT)> send;

  // The disc question: the writer sets the identity of the source disc it
  // needs, sends 1729 and waits on `question`; once the event is set the
  // answer (1 look again, else give up) is in request->nResult.
  std::atomic<DWORD> askIdentity{0};
  const SCdxMsgBox* request = nullptr;

  // The page's side of this run as the workers read it (set by the page
  // before the worker starts; the page keeps both alive until the run ends).
  WritePage* writePage = nullptr;
  PreviewPage* previewPage = nullptr;
};

// How a start reaches its worker. The writing and preview workers fill it
// when the program starts; tests fill it with scripted workers. A worker
// runs on its own thread and returns when it is done or the run flag is 0;
// the page is told (command 1725) after it has returned.
struct WorkerSeam {
  std::function<void(CAudioSession&)> runWrite;
  std::function<void(CAudioSession&)> runPreview;
};
WorkerSeam& Workers();

// The page's side of a run.
class PageRun {
 public:
  // `post` posts a command to the page (the UI thread); `send` sends one and
  // waits; `jobDone` posts the job-done signal (4) to the view.
  PageRun(CMivoDoc& doc, std::function<void(UINT)> post, std::function<void(UINT)> send, std::function<void()> jobDone);
  ~PageRun();

  LONG State() const { return m_state; }
  void SetState(LONG state) { m_state = state; }
  bool Busy() const { return m_busy; }
  std::atomic<LONG>& RunFlag() { return m_run; }
  CAudioSession* Session() { return m_session.get(); }
  HANDLE QuestionEvent() const { return m_question; }
  const std::array<std::vector<BYTE>, kRingBuffers>& Buffers() const { return m_buffers; }

  // Command 1727: true when the start command was posted.
  bool RequestWrite(const std::string& workFolder);
  // Command 1724: starts the worker of the page state (a write in 1230 and
  // 1232, else a preview). False when no worker could start: the run is then
  // rolled back at once as the thread-ended command does.
  bool Start(DWORD readOptions, const std::string& workFolder);
  // Abort (signal 5): the worker sees the run flag at 0 and ends by itself.
  void Abort() { m_run = 0; }
  // Command 1725.
  void ThreadEnded();

  // Called on the UI thread with the new session before its worker starts,
  // and with the session after its worker has ended (before it goes).
  std::function<void(CAudioSession&)> prepare, finish;

 private:
  void CloseObjects();

  CMivoDoc& m_doc;
  std::function<void(UINT)> m_post, m_send;
  std::function<void()> m_jobDone;
  LONG m_state = kStateInitial;
  bool m_busy = false;
  std::atomic<LONG> m_run{0};
  std::array<std::vector<BYTE>, kRingBuffers> m_buffers;
  std::array<DWORD, kRingBuffers> m_fills{};
  std::mutex m_ring;
  HANDLE m_question = nullptr, m_preview = nullptr;
  HANDLE m_viewMutex = nullptr, m_viewWave = nullptr, m_viewSemaphore = nullptr;
  std::unique_ptr<CAudioSession> m_session;
  std::thread m_worker;
  std::atomic<bool> m_workerReturned{false};  // set by the worker as its last act
};

}  // namespace compilation
