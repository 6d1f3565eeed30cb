// The image engine: CCdp lays an image out from its settings and source
// when it is constructed, and on Start runs a producer thread that writes
// the image block by block into a ring from which the consumer takes the
// blocks in image order. CdpImageFromBaseDir stores an image of a folder in
// a file.
//
// Results: 0 success, else one of the codes of iso_image.h (101-112).
#pragma once

#include <atomic>
#include <string>

#include "image/async_io.h"
#include "image/block_writer.h"
#include "image/iso_image.h"

class CCdxLog;

// Message texts of the engine's failures in the toolkit's resource module
// (each logged under message number 16688 + result).
constexpr DWORD kCdpTextLayoutProblem = 16801;      // "%s cannot go into the image: %s." (path, reason)
constexpr DWORD kCdpTextProductionProblem = 16802;  // item, path, reason
constexpr DWORD kCdpTextTooManyEntries = 16803;     // count, limit
constexpr DWORD kCdpTextBare = 16804;               // "%s": a text already expanded

// What made a layout or a production fail: the result and the words of the
// message that says what failed and where.
struct SCdpFailure {
  int result = 0;
  DWORD textId = 0;  // one of the kCdpText... formats, 0 when nothing is known
  std::string item;  // the item being written (production failures)
  std::string path;  // the whole path of the entry that failed
  std::string reason;
  ULONGLONG count = 0, limit = 0;
};

// The text of a failure, expanded from its format in the toolkit's
// resource module (empty when nothing is known).
QEL_EXPORT std::string CdpFailureText(const SCdpFailure& failure);
// Logs a failure as an error with message number 16688 + result. A text
// longer than one event record holds continues in further records, so that
// the whole path is kept.
QEL_EXPORT void CdpLogFailure(CCdxLog* log, const SCdpFailure& failure);
// Logs `text` (already expanded) under `messageId`, in as many records as
// it needs.
QEL_EXPORT void CdpLogText(CCdxLog* log, LPCSTR source, DWORD messageId, const std::string& text);

class QEL_EXPORT CImageEngine {
 public:
  // Builds the layout; `*result` gets 0 or the layout's result.
  CImageEngine(CCdpImageData& settings, int* result);
  virtual ~CImageEngine();
  CImageEngine(const CImageEngine&) = delete;
  CImageEngine& operator=(const CImageEngine&) = delete;

  // Hands the writer to the engine and opens the ring; 0 on failure.
  BOOL Begin(CCdpWriter* writer, CCdxAsyncIO* ring);
  void End() { m_started = FALSE; }
  // Writes the whole image; 0, 109 (the ring or the writer failed) or 112
  // (the source could not deliver a file as laid out). Failure() says
  // which item and path failed.
  int Produce();
  const SCdpFailure& Failure() const { return m_failure; }

  DWORD StartAddress() const { return m_start; }
  DWORD EndAddress() const { return m_image ? m_image->m_endAddress : 0; }
  DWORD Trailer() const { return m_trailer; }
  bool IsXa() const { return m_image && (m_image->m_options & kImgXa) != 0; }
  CImage* Image() const { return m_image; }

 private:
  CCdpFileSysInterface* m_source;
  CCdpWriter* m_writer;
  CImage* m_image;
  DWORD m_start;
  DWORD m_trailer;
  FILETIME m_fixedDate;
  SHORT m_fixedZone;
  BOOL m_started;
  SCdpFailure m_failure;

  int ProductionFailed(const CImgStruct& item);
};

class QEL_EXPORT CCdp {
 public:
  CCdp(HANDLE abortEvent, CCdpImageData& settings, int& result);
  CCdp(const CCdp&) = default;
  CCdp& operator=(const CCdp&) = default;
  virtual ~CCdp();

  // Blocks of the image: end address + trailer - start address.
  DWORD Size() const;
  // Starts the producer; block size and data offset 0 are replaced by
  // 2048/0 (XA: 2352/24) and written back. Answers a result.
  int Start(DWORD& blockSize, DWORD& dataOffset, DWORD ringBytes, DWORD requestBytes, int priority);
  // The next `blocks` blocks, or null (past the end, production failed,
  // abort).
  BYTE* BufferGet(DWORD blocks);
  BOOL BufferRelease();
  // Ends the producer; answers its exit code (109 during an abort: 0; a
  // production that had failed before the abort was asked for keeps its
  // code, so the consumer that gives up on it still learns why).
  int Stop(BOOL abort);
  // Produces the whole image into the file `fd` in the calling thread, in
  // pieces of up to `bufferBytes` (large file contents copied in the
  // kernel), instead of Start, BufferGet and Stop. Block size and data
  // offset as with Start. Answers a result (0: every block written).
  int ProduceInto(int fd, DWORD& blockSize, DWORD& dataOffset, DWORD bufferBytes, DWORD requestBytes);
  // The UDF anchor volume descriptor pointer for the last block of the
  // image (2,048 bytes into `buffer`); answers 0.
  int WriteUDFAnchor(BYTE* buffer) const;
  // What made the layout or the production fail (result 0 when nothing
  // did); the same text goes to the log set with SetLog when the producer
  // ends with an error.
  const SCdpFailure& Failure() const;
  void SetLog(CCdxLog* log) { m_log = log; }
  BOOL IsReady() const { return m_ready; }
  BOOL IsRunning() const { return m_running; }
  CImageEngine* Engine() const { return m_engine; }

 private:
  static DWORD WINAPI Process(LPVOID self);
  void AbortTrigger();
  void AbortClear();
  BOOL AbortIsPending() const;

  CImageEngine* m_engine;
  CCdpWriter* m_writer;
  CCdxAsyncIO* m_ring;
  BOOL m_ready;
  BOOL m_running;
  HANDLE m_abortEvent;
  HANDLE m_consumerThread;
  HANDLE m_producerThread;
  DWORD m_producerId;
  DWORD m_totalBlocks;
  DWORD m_blockSize;
  DWORD m_blocksOut;
  CCdxLog* m_log = nullptr;
  // The producer ended with a failure while no abort was pending.
  std::atomic<bool> m_failedUnasked{false};
};

// Builds an image of `folder` into `imageFile`. Answers 1 when the whole
// image was written. Problems of the folder (unlistable folders, links that
// loop, files that change) go to `log` when one is given; `result` gets the
// result code and `failure` what failed, with the path. An image file that
// this call created is removed again when the image could not be written
// whole.
QEL_EXPORT int CdpImageFromBaseDir(LPCSTR folder, LPCSTR imageFile, CCdpImageData& settings, HANDLE abortEvent,
                                   CCdxLog* log = nullptr, int* result = nullptr, SCdpFailure* failure = nullptr);
