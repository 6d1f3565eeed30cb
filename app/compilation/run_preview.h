// The preview worker of the compilation page: it reads the audio blocks of
// the tracks to be played, one track after the other, into the page's ring
// of ten buffers, from which the wave dialog's player keeps two wave-out
// headers playing. The ring's semaphore keeps the worker at most ten
// buffers ahead; while one track plays, the worker also copies the track
// into the capture buffer from which the waveform is drawn.
//
// Every wait of the worker also ends on the abort event, so that a closing
// page never waits for a worker that cannot wake.
#pragma once

#include <atomic>
#include <functional>

#include "compilation/run_write.h"

namespace compilation {

class CWave;

// The page's side of a preview.
struct PreviewPage {
  // The reader side (devices, log, abort event, drives and the disc
  // question) as the writing worker uses it.
  WritePage source;
  // One session whose tracks are played.
  CCdxTOC previewToc;
  // The wave dialog that owns the player, the received-blocks count and the
  // capture buffer.
  CWave* wave = nullptr;
  // The page moves its highlighted row to the next or the previous row.
  std::function<void()> highlightNext, highlightPrevious;
  // The step event (manual reset): set when the user's next/previous presses
  // have settled.
  HANDLE step = nullptr;

  std::atomic<DWORD> blocksPerRead{16};
  std::atomic<DWORD> bufferIndex{0};
  std::atomic<LONG> playbackStarted{0};
  std::atomic<DWORD> position{0};   // the preview position
  std::atomic<DWORD> lastIndex{0};  // the last preview index (the page's start sets it)

  // Next/previous: with `settled` 0 they move the position by one (within
  // the tracks) and set the skip flag; with 1 they only set the step event.
  void NextPreviewTrack(CAudioSession& session, int settled);
  void PreviousPreviewTrack(CAudioSession& session, int settled);
};

// The worker the page's start runs for a preview; returns 0.
DWORD RunPreview(CAudioSession& session, PreviewPage& page);
// The seam entry of a page's previews: Workers().runPreview = PreviewWorker(page).
inline std::function<void(CAudioSession&)> PreviewWorker(PreviewPage& page) {
  return [&page](CAudioSession& session) { RunPreview(session, page); };
}

}  // namespace compilation
