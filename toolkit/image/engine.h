// The image engine: CCdp lays an image out from its settings and source
// when it is constructed, and on Start runs a producer thread that writes
// the image block by block into a ring from which the consumer takes the
// blocks in image order. CdpImageFromBaseDir stores an image of a folder in
// a file.
//
// Results: 0 success, else one of the codes of iso_image.h (101-112).
#pragma once

#include "image/async_io.h"
#include "image/block_writer.h"
#include "image/iso_image.h"

class CCdxLog;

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
  // Writes the whole image; 0 or 109.
  int Produce();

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
  // Ends the producer; answers its exit code (109 during an abort: 0).
  int Stop(BOOL abort);
  // The UDF anchor volume descriptor pointer for the last block of the
  // image (2,048 bytes into `buffer`); answers 0.
  int WriteUDFAnchor(BYTE* buffer) const;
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
};

// Builds an image of `folder` into `imageFile`. Answers 1 when the whole
// image was written. Problems of the folder (unlistable folders, links that
// loop, files that change) go to `log` when one is given.
QEL_EXPORT int CdpImageFromBaseDir(LPCSTR folder, LPCSTR imageFile, CCdpImageData& settings, HANDLE abortEvent,
                                   CCdxLog* log = nullptr, int* result = nullptr);
