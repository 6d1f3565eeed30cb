#include "compilation/run_preview.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "compilation/wave_view.h"
#include "win32/sync.h"

namespace compilation {

namespace {

// Waits for `object` or the abort event; true when `object` was signalled.
bool WaitOrAbort(HANDLE object, HANDLE abort) {
  if (object == nullptr) return false;
  HANDLE handles[2] = {object, abort};
  const DWORD got = ::WaitForMultipleObjects(abort != nullptr ? 2 : 1, handles, FALSE, INFINITE);
  return got == WAIT_OBJECT_0;
}

// The playback headers that waited for data go back to the player as
// finished ones, so that they take what has come since (a header that finds
// nothing yet waits again).
void HandBack(CWave* wave, const CAudioSession::WaitingHeaders& headers) {
  for (void* header : headers)
    if (header != nullptr)
      ::PostMessageA(wave->Player().Owner(), MM_WOM_DONE, reinterpret_cast<WPARAM>(wave->Player().Handle()),
                     reinterpret_cast<LPARAM>(header));
}

}  // namespace

void PreviewPage::NextPreviewTrack(CAudioSession& session, int settled) {
  if (settled) {
    if (step) ::SetEvent(step);
    return;
  }
  if (position < lastIndex) {
    ++position;
    session.skip = 1;
    if (highlightNext) highlightNext();
  }
}

void PreviewPage::PreviousPreviewTrack(CAudioSession& session, int settled) {
  if (settled) {
    if (step) ::SetEvent(step);
    return;
  }
  if (position > 0) {
    --position;
    session.skip = 1;
    if (highlightPrevious) highlightPrevious();
  }
}

DWORD RunPreview(CAudioSession& session, PreviewPage& page) {
  CAudioWriter source(session, page.source);
  CWave* wave = page.wave;
  const HANDLE abort = page.source.abort;
  std::atomic<LONG>& run = *session.run;
  // The position and the skip flag start where the page's start set them:
  // a next or previous press made since then, while the source is still
  // being opened, already counts.
  if (page.previewToc.SessionTot() == 0 || page.previewToc.SessionGet(0).TrackTot() == 0 || wave == nullptr) {
    page.previewToc.Clear();
    return 0;
  }
  CCdxSession& tracks = page.previewToc.SessionGet(0);
  page.lastIndex = tracks.TrackTot() - 1;
  const LONG state = static_cast<LONG>(session.pageState);

  // Left by next or previous: once the presses have settled (the step
  // event) the track they reached is the next one read.
  auto settle = [&](DWORD& i) {
    if (!WaitOrAbort(page.step, abort)) return false;
    ::ResetEvent(page.step);
    session.skip = 0;
    i = page.position;
    return true;
  };

  for (DWORD i = std::min<DWORD>(page.position, page.lastIndex); i < tracks.TrackTot() && run != 0;) {
    if (session.skip != 0) {
      // Pressed before this track was read: nothing of it is read.
      if (!settle(i)) run = 0;
      continue;
    }
    CCdxTrack& track = tracks.TrackGet(i);
    if (track.m_mode != 0) break;
    // The ring is empty at a track's start: all ten slots are free again,
    // also after a track that was left before the player had handed back
    // every buffer it filled (else the next track could stall before its
    // playback began).
    if (session.viewSemaphore) {
      while (::WaitForSingleObject(session.viewSemaphore, 0) == WAIT_OBJECT_0) {
      }
      ::ReleaseSemaphore(session.viewSemaphore, kRingBuffers, nullptr);
    }
    CCdxDeviceInfo device;
    int changed = 0;
    if (!source.OpenSourceForTrack(&track, device, &changed)) break;
    CCdxCDReader* reader = source.Reader();
    if (reader == nullptr) break;
    if (session.skip != 0) continue;  // pressed while the source was opened

    page.blocksPerRead = 16;
    page.playbackStarted = 0;
    page.bufferIndex = 0;
    {
      std::lock_guard<std::mutex> hold(*session.ring);
      session.fills->fill(0);
      session.filledBuffers = 0;
      session.trackRead = false;
      session.starved = {};
    }
    wave->Player().m_ringPosition = 0;
    wave->Player().m_queuedBlocks = 0;
    wave->Player().m_takenBuffers = 0;
    wave->m_received = 0;
    wave->m_doneCounter = 0;

    DWORD flags = 4;
    if (track.m_sourcePosition == 0) flags = 0xA0000004u;
    if (track.m_sourcePosition == page.lastIndex) flags |= 0x40000000u;
    const BOOL began = reader->TrackRead(TRUE, track, CDX_BLOCK_2352, flags);
    if (began) {
      DWORD remainder = track.m_size;
      int reads = 0;  // reads into the current ring buffer
      while (remainder != 0 && run != 0 && session.skip == 0) {
        DWORD n = std::min<DWORD>(page.blocksPerRead, remainder);
        const DWORD wanted = n;
        BYTE* buffer = reader->BufferGet(n);
        if (buffer == nullptr || !reader->BlocksRead(buffer, n)) {
          run = 0;
          break;
        }
        if (buffer == reinterpret_cast<BYTE*>(-1)) continue;  // nothing delivered: read again
        n = std::min(n, remainder);
        bool completed = false;
        CAudioSession::WaitingHeaders starved{};
        {
          std::lock_guard<std::mutex> hold(*session.ring);
          wave->CaptureBlocks(buffer, n, wave->m_received);
          wave->m_received += n;
          const DWORD index = page.bufferIndex;
          std::vector<BYTE>& ring = (*session.buffers)[index];
          DWORD& fill = (*session.fills)[index];
          // A ring buffer takes what still fits in it, never more.
          const DWORD bytes = std::min<DWORD>(n * kBlockBytes,
                                              ring.size() > fill ? static_cast<DWORD>(ring.size()) - fill : 0);
          std::memcpy(ring.data() + fill, buffer, bytes);
          fill += bytes;
          if (n == wanted && reads == 0) {
            reads = 1;
          } else {
            completed = true;
            ++session.filledBuffers;
            starved = std::exchange(session.starved, {});
          }
        }
        HandBack(wave, starved);
        if (completed) {
          page.bufferIndex = (page.bufferIndex + 1) % kRingBuffers;
          {
            std::lock_guard<std::mutex> hold(*session.ring);
            (*session.fills)[page.bufferIndex] = 0;
          }
          reads = 0;
          if (!WaitOrAbort(session.viewSemaphore, abort)) {
            run = 0;
            reader->BufferRelease();
            break;
          }
        }
        if (!page.playbackStarted && (page.bufferIndex >= 5 || n < wanted || n == remainder) &&
            !(run == 0 && session.skip != 0)) {
          wave->Player().StartPlayback(*session.buffers, *session.fills, *session.ring);
          page.playbackStarted = 1;
        }
        remainder -= n;
        if (!reader->BufferRelease()) run = 0;
      }
      reader->TrackRead(FALSE, track, CDX_BLOCK_2352, flags);
    }
    {
      // Read to its end (or stopped): the last, partly filled buffer counts,
      // and a header waiting for data learns that no more comes.
      CAudioSession::WaitingHeaders starved{};
      {
        std::lock_guard<std::mutex> hold(*session.ring);
        if ((*session.fills)[page.bufferIndex] != 0) ++session.filledBuffers;
        session.trackRead = true;
        starved = std::exchange(session.starved, {});
      }
      HandBack(wave, starved);
    }

    if (!page.playbackStarted && session.skip == 0) {
      if (!began) break;
      ++i;
      continue;
    }
    if (page.playbackStarted && state != kStateDiscPreview && state != kStateSourcePreview) {
      // One track: the player drains what was read (it sets "Preview"
      // once every block was queued and both headers came back), then the
      // run ends and with it the waveform's drawing thread. A stop request
      // clears the run flag earlier and the player stops at once.
      const bool drained = WaitOrAbort(session.preview, abort);
      run = 0;
      if (!drained) {
        wave->Player().Close();
        wave->m_playerOpen = FALSE;
      }
      if (session.viewWave) ::SetEvent(session.viewWave);
      if (wave->m_captureFlag == 1 && session.viewMutex != nullptr && WaitOrAbort(session.viewMutex, abort))
        ::ReleaseMutex(session.viewMutex);
      break;
    }
    // The player sets "Preview" once both of its headers are back: at the
    // track's end, or at once when the track is left.
    if (page.playbackStarted && !WaitOrAbort(session.preview, abort)) run = 0;
    if (i == page.lastIndex && session.skip == 0) {
      ::ResetEvent(session.preview);
      run = 0;
      break;
    }
    page.playbackStarted = 0;
    ::ResetEvent(session.preview);
    if (session.skip != 0) {
      if (!settle(i)) run = 0;
    } else if (run != 0) {
      page.position = i + 1;
      if (page.highlightNext) page.highlightNext();
      ++i;
    }
  }
  page.previewToc.Clear();
  return 0;
}

}  // namespace compilation
