/*
 * Runs the wave dialog: playback, the captured waveform and the editing of the selection. Device
 * messages reach OnWaveOut, which refills a returned header from the ring or, at the end of a
 * track, signals the session's events. CaptureBlocks stores audio in a mapped temporary file, from
 * which WaveDrawThread plots points into the WaveImage that the view copies when painting. Mouse
 * drags change the CWaveEditor and then report through m_link.edit, while typed times are applied
 * only if m_link.edit accepts them. The ring's mutex guards the buffers and their counters; the
 * image has its own lock.
 */
#include "compilation/wave_view.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ui/capture.h"
#include "ui/dc.h"
#include "ui/rcscript.h"
#include "ui/uidefs.h"
#include "ui/uitypes.h"
#include "win32/sync.h"

namespace compilation {

// Works out how many bytes share one pixel column and how tall a sample is drawn. A width below 1
// keeps the previous bytes per pixel. A height of 200 gives a = 100 * 100000 - 1200000 = 8800000,
// so the amplitude is 134 in stereo and 34509 otherwise.
WaveScale ComputeWaveScale(DWORD selectionStart, DWORD selectionEnd, int width, int height, bool stereo,
                           WaveScale previous) {
  WaveScale scale = previous;
  const unsigned long long bytes = selectionEnd > selectionStart
                                       ? static_cast<unsigned long long>(selectionEnd - selectionStart) * kBlockBytes
                                       : 0;
  if (width > 10) scale.bytesPerPixel = static_cast<DWORD>(bytes / static_cast<unsigned>(width - 10));
  else if (width >= 1) scale.bytesPerPixel = static_cast<DWORD>(bytes / static_cast<unsigned>(width));
  const long long a = static_cast<long long>(height / 2) * 100000 - 1200000;
  scale.amplitude = static_cast<LONG>(stereo ? (a >> 16) : a / 255);
  // The drawing divides by the scale: a zero width or an empty selection
  // must not make it 0.
  scale.bytesPerPixel = std::max<DWORD>(scale.bytesPerPixel, 1);
  // Heights up to 25 make the amplitude 0 or negative, which would flatten or invert the curve.
  scale.amplitude = std::max<LONG>(scale.amplitude, 1);
  return scale;
}

void WaveImage::Reset(int width, int height) {
  std::lock_guard<std::mutex> hold(m_lock);
  // A negative size becomes 0, since converted to size_t it would ask for an enormous buffer.
  m_width = std::max(width, 0);
  m_height = std::max(height, 0);
  m_pixels.assign(static_cast<size_t>(m_width) * m_height, 0xFFFFFFFFu);
}

// Takes no lock, because PlotWave already holds it around its whole loop. Points outside the image
// are dropped, so callers need not clip.
void WaveImage::Plot(int x, int y, uint32_t colour) {
  if (x < 0 || y < 0 || x >= m_width || y >= m_height) return;
  m_pixels[static_cast<size_t>(y) * m_width + x] = colour;
}

std::vector<uint32_t> WaveImage::Pixels() const {
  // The caller gets a copy, so a slow paint does not hold up the drawing thread.
  std::lock_guard<std::mutex> hold(m_lock);
  return m_pixels;
}

size_t PlotWave(WaveImage& image, const BYTE* capture, size_t size, size_t from, size_t to, const WaveScale& scale,
                int scrollX) {
  std::lock_guard<std::mutex> hold(image.Lock());
  const int h = image.Height();
  const DWORD perPixel = std::max<DWORD>(scale.bytesPerPixel, 1);
  size_t at = from;
  // Four bytes (one sample pair) are read at each step: never past the
  // bytes that are mapped.
  const size_t end = std::min(to, size);
  // A step of 32 bytes plots one sample pair out of every eight.
  for (; capture != nullptr && at + 4 <= end; at += 32) {
    const int16_t left = static_cast<int16_t>(capture[at] | (capture[at + 1] << 8));
    const int16_t right = static_cast<int16_t>(capture[at + 2] | (capture[at + 3] << 8));
    const int x = static_cast<int>(at / perPixel) - scrollX;
    // Each channel has its own centre line. With a height of 200, silence lies at 50 - 3 = 47 and
    // 150 + 3 = 153; at amplitude 134 a left sample of 32767 rises by 43 to y = 4.
    const int yl = static_cast<int>(h / 4 - static_cast<long long>(scale.amplitude) * left / 100000 - 3);
    const int yr = static_cast<int>(3 * h / 4 - static_cast<long long>(scale.amplitude) * right / 100000 + 3);
    image.Plot(x, yl, 0xFF000000u);
    image.Plot(x, yr, 0xFF000000u);
  }
  // The last step can overshoot: from 0 to an end of 100, at finishes at 128 and 100 is returned.
  // The result is never below from, so the caller's unsigned subtraction cannot wrap.
  return std::max(std::min(at, end), from);
}

void WaveDrawThread(CWave& wave, CAudioSession& session, WaveImage& image, WaveScale scale,
                    std::function<void()> ended) {
  constexpr size_t kRingBytes = 32 * kBlockBytes;  // what one ring buffer holds
  size_t offset = 0, drawn = 0;
  while (session.run != nullptr && *session.run != 0) {
    // m_received counts blocks, and the cap keeps the drawing inside the mapping even when more
    // has been received than it holds.
    const size_t have = std::min(static_cast<size_t>(wave.m_received) * kBlockBytes, wave.CaptureBytes());
    if (offset + 4 <= have && wave.Capture() != nullptr) {
      // At most one ring buffer's worth is drawn before the next wait, which keeps the waveform in
      // step with playback.
      const size_t to = std::min(have, offset + (kRingBytes - drawn));
      const size_t reached = PlotWave(image, wave.Capture(), wave.CaptureBytes(), offset, to, scale);
      drawn += reached - offset;
      offset = reached;
    }
    if (drawn >= kRingBytes || offset + 4 > have) {
      // Paced by the player's refills; a short wait keeps a stop noticed.
      if (session.viewWave != nullptr && ::WaitForSingleObject(session.viewWave, 50) == WAIT_OBJECT_0)
        ::ResetEvent(session.viewWave);
      // A new allowance starts whether the event was set or the wait ran out.
      drawn = 0;
    }
  }
  // Called on the drawing thread, after its last access to the capture and the image.
  if (ended) ended();
}

CWave::CWave(HWND owner) : m_editor(LoadWaveEditorTexts()) {
  // Without an owner the player is created later, in OnInitDialog, once the dialog has a window to
  // receive the device's messages.
  if (owner != nullptr) m_player = std::make_unique<CWavePreview>(owner);
}

CWave::~CWave() {
  if (m_playerOpen && m_player) m_player->Close();
  ReleaseCapture();
}

// Leaves m_captureBytes alone, because the next MM_WOM_OPEN sizes the new temporary file by it.
void CWave::ReleaseCapture() {
  if (m_capture != nullptr) munmap(m_capture, m_captureBytes);
  m_capture = nullptr;
  m_captureValid = false;
  if (m_captureFd >= 0) ::close(m_captureFd);
  m_captureFd = -1;
}

void CWave::CaptureBlocks(const BYTE* data, DWORD blocks, DWORD received) {
  if (!m_captureValid || m_capture == nullptr) return;
  const size_t at = static_cast<size_t>(received) * kBlockBytes;
  // Also keeps the subtraction below from wrapping. With room for 10 blocks, 5 blocks arriving at
  // position 8 are cut to 2.
  if (at >= m_captureBytes) return;
  const size_t bytes = std::min(static_cast<size_t>(blocks) * kBlockBytes, m_captureBytes - at);
  std::memcpy(m_capture + at, data, bytes);
}

// Copies the next ring buffer into a header the device has returned and queues it again. The
// caller must first have learned from StepAfterHeader that a filled buffer is waiting, since this
// method does not check.
void CWave::Refill(WAVEHDR* header) {
  if (m_session == nullptr || m_session->buffers == nullptr || m_session->fills == nullptr) return;
  const int pos = m_player->m_ringPosition;
  {
    std::lock_guard<std::mutex> hold(*m_session->ring);
    std::vector<BYTE>& buffer = (*m_session->buffers)[pos];
    const DWORD fill = std::min<DWORD>(
        {(*m_session->fills)[pos], static_cast<DWORD>(buffer.size()), CWavePreview::kPlaybackBytes});
    std::memcpy(header->lpData, buffer.data(), fill);
    // The length is set anew each time, so a partly filled last buffer plays only its own bytes.
    header->dwBufferLength = fill;
    waveOutWrite(m_player->Handle(), header, sizeof(WAVEHDR));
    m_player->m_queuedBlocks += fill / kBlockBytes;
    ++m_player->m_takenBuffers;
  }
  // Released after the mutex is given up, so a thread woken by it can lock the ring at once.
  if (m_session->viewSemaphore) ::ReleaseSemaphore(m_session->viewSemaphore, 1, nullptr);
  // A header is playing again, so the count of headers that came back for good starts over.
  m_doneCounter = 0;
  // With ten buffers, position 9 is followed by 0.
  m_player->m_ringPosition = (pos + 1) % static_cast<int>(kRingBuffers);
}

// Called once for each header that returns after the end of the track. The first call only raises
// the counter from 0 to 1; the second finds 1, meaning both headers are back, and resets or closes
// the device before setting the preview event.
void CWave::TrackFinished(bool close) {
  if (m_doneCounter == 1) {
    if (close) {
      m_player->Close();
      m_playerOpen = FALSE;
    } else {
      m_player->Reset();
    }
    if (m_session->preview) ::SetEvent(m_session->preview);
  }
  if (m_session->viewSemaphore) ::ReleaseSemaphore(m_session->viewSemaphore, 1, nullptr);
  ++m_doneCounter;
}

// What a finished playback header does next: the track has ended once the
// reader has read all of it and every buffer it filled was handed over; a
// buffer the reader has filled is handed over; otherwise the reader is
// behind (a source slower than playback), and the header waits for it.
CWave::NextStep CWave::StepAfterHeader(WAVEHDR* header) {
  std::lock_guard<std::mutex> hold(*m_session->ring);
  // Tested before trackRead, so buffers still in the ring are played after the reader has
  // finished. With 7 filled and 6 taken the header is refilled; with 7 taken the track is over.
  if (m_player->m_takenBuffers < m_session->filledBuffers) return NextStep::kRefill;
  if (m_session->trackRead) return NextStep::kFinished;
  // Both of the player's headers may wait: each is kept until the reader
  // hands it back.
  for (void*& waiting : m_session->starved) {
    if (waiting == nullptr || waiting == header) {
      waiting = header;
      break;
    }
  }
  return NextStep::kWait;
}

// Handles the device's open, close and done messages. It returns FALSE only when the capture file
// cannot be set up, and WindowProc then skips the base class.
BOOL CWave::OnWaveOut(UINT message, WAVEHDR* header) {
  if (message == MM_WOM_OPEN) {
    m_received = 0;
    if (m_captureFlag == 1) {
      // Cleared until the mapping succeeds, so a failure on the way leaves the flag at 0 and the
      // done messages take the branch without capture.
      m_captureFlag = 0;
      ReleaseCapture();
      const char* tmp = std::getenv("TMPDIR");
      std::string path = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/qelwaveXXXXXX";
      const int fd = ::mkstemp(path.data());
      bool ok = fd >= 0 && m_captureBytes > 0;
      if (fd >= 0) ::unlink(path.c_str());  // gone when closed
      // The file needs its full length before it is mapped, since touching pages past its end
      // would fault.
      if (ok) ok = ::ftruncate(fd, static_cast<off_t>(m_captureBytes)) == 0;
      void* view = ok ? mmap(nullptr, m_captureBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
      // The mapping keeps the unlinked file alive, so the descriptor is no longer needed.
      if (fd >= 0) ::close(fd);
      if (view == MAP_FAILED) return FALSE;  // playback goes on without the waveform
      m_capture = static_cast<BYTE*>(view);
      m_captureValid = true;
      m_captureFlag = 1;
    }
    return TRUE;
  }
  if (message == MM_WOM_CLOSE) {
    if (m_captureFlag == 1) ReleaseCapture();
    return TRUE;
  }
  // Done messages may still be queued when the player closes, and their headers are deleted by
  // then; m_playerOpen keeps such pointers from being used.
  if (message != MM_WOM_DONE || !m_playerOpen || m_session == nullptr || header == nullptr) return TRUE;

  const LONG state = static_cast<LONG>(m_session->pageState);
  const bool running = m_session->run != nullptr && *m_session->run != 0;
  const bool several = state == kStateDiscPreview || state == kStateSourcePreview;
  auto bufferExists = [&] { return !(*m_session->buffers)[m_player->m_ringPosition].empty(); };

  if (several) {
    if (!running || m_session->skip != 0) {
      // The track is left: once both headers are back the worker may go
      // on. Set earlier, the second header's return would set "Preview"
      // again after the worker had reset it, and end the next track at its
      // start.
      if (m_doneCounter == 1) {
        m_player->Reset();
        if (m_session->viewSemaphore) ::ReleaseSemaphore(m_session->viewSemaphore, 1, nullptr);
        if (m_session->preview) ::SetEvent(m_session->preview);
      }
      ++m_doneCounter;
    } else {
      const NextStep next = StepAfterHeader(header);
      // Only resets the device, which stays open for the next track.
      if (next == NextStep::kFinished) TrackFinished(false);
      else if (next == NextStep::kRefill && bufferExists()) Refill(header);
    }
    return TRUE;
  }
  if (m_captureFlag == 0) {
    if (!running) {
      // Without a capture the first header to return closes the device; the m_playerOpen test
      // above drops the second one.
      m_player->Close();
      m_playerOpen = FALSE;
      if (m_session->viewSemaphore) ::ReleaseSemaphore(m_session->viewSemaphore, 1, nullptr);
      if (m_session->preview) ::SetEvent(m_session->preview);
    } else {
      const NextStep next = StepAfterHeader(header);
      if (next == NextStep::kFinished) {
        TrackFinished(false);
      } else if (next == NextStep::kRefill) {
        if (bufferExists()) {
          Refill(header);
        } else {
          m_player->Close();
          m_playerOpen = FALSE;
        }
      }
    }
    return TRUE;
  }
  // One track with the capture on.
  if (!running) {
    // With a capture, closing waits for the second header, because MM_WOM_CLOSE releases the
    // mapping.
    if (m_doneCounter == 1) {
      m_player->Close();
      m_playerOpen = FALSE;
      if (m_session->preview) ::SetEvent(m_session->preview);
      // Ends the drawing thread's wait early, so it sees the cleared run flag without sitting out
      // the 50 ms.
      if (m_session->viewWave) ::SetEvent(m_session->viewWave);
    }
    if (m_session->viewSemaphore) ::ReleaseSemaphore(m_session->viewSemaphore, 1, nullptr);
    ++m_doneCounter;
  } else {
    const NextStep next = StepAfterHeader(header);
    if (next == NextStep::kRefill) Refill(header);
    else if (next == NextStep::kFinished) TrackFinished(true);
    // Each returned header lets the drawing thread plot its next portion.
    if (m_session->viewWave) ::SetEvent(m_session->viewWave);
  }
  return TRUE;
}

// ---- the dialog -----------------------------------------------------------

namespace {

constexpr UINT kCmdPlayStop = 7156;
constexpr UINT kButtonPlay = 7157;
constexpr UINT kCmdOpenWave = 7035;
constexpr int kEditZoom = 7159, kEditStart = 7160, kEditEnd = 7174, kSpinZoom = 7183;
constexpr UINT_PTR kTimerZoom = 1624, kTimerStart = 1625, kTimerEnd = 1626;
constexpr UINT kViewId = 1124;
const int kEditControls[] = {kEditZoom, kEditStart, kEditEnd, kSpinZoom, static_cast<int>(kButtonPlay)};

}  // namespace

BOOL CWave::OnInitDialog() {
  CDialog::OnInitDialog();
  m_stopped = TRUE;
  m_zoom = 1.0f;
  if (!m_player) m_player = std::make_unique<CWavePreview>(m_hWnd);
  const std::string name = qelui::RcString(6516);
  m_view.CreateEx(WS_EX_CLIENTEDGE, "QelWindow", name.c_str(), WS_CHILD | WS_VISIBLE | WS_BORDER, RECT{5, 5, 105, 105},
                  this, kViewId);
  // 101 lies above the limit of 100 and so yields the text for the whole range.
  SetDlgItemText(kEditZoom, m_editor.ApplyZoomText("101").text.c_str());
  SetTrack(FALSE, 0, 0, 0, 0);
  Layout();
  return TRUE;
}

void CWave::Layout() {
  if (m_hWnd == nullptr || m_view.GetSafeHwnd() == nullptr) return;
  RECT rc;
  GetClientRect(&rc);
  // The controls sit in a row along the bottom; the view fills the rest.
  int top = rc.bottom;
  // Finds the upper edge of the highest control that exists; a missing one is skipped.
  for (int id : {kEditZoom, kEditStart, kEditEnd, static_cast<int>(kButtonPlay)}) {
    if (CWnd* c = GetDlgItem(id)) {
      RECT r;
      c->GetWindowRect(&r);
      ScreenToClient(&r);
      top = std::min<int>(top, r.top);
    }
  }
  // The view begins at y = 5, so controls at 200 give a height of 190 and leave a gap of 5 pixels
  // above them.
  const int height = std::max<int>(top - 10, 20);
  m_view.MoveWindow(5, 5, std::max<int>(rc.right - rc.left - 10, 20), height);
  RECT view;
  m_view.GetClientRect(&view);
  // The image follows the client area, and resizing it wipes the waveform plotted so far.
  m_view.Image().Reset(view.right - view.left, view.bottom - view.top);
}

void CWave::ShowTexts() {
  // Texts set here are no typing: their change notifications start no timer.
  m_quiet = true;
  SetDlgItemText(kEditStart, m_editor.Start() || m_editor.Maximum() ? m_editor.StartText().c_str() : "");
  SetDlgItemText(kEditEnd, m_editor.Maximum() ? m_editor.EndText().c_str() : "");
  m_quiet = false;
}

void CWave::SetTrack(BOOL enabled, DWORD start, DWORD size, DWORD extent, DWORD pause) {
  m_editor.SetTrack(enabled != FALSE, start, size, extent, pause);
  for (int id : kEditControls)
    if (CWnd* c = GetDlgItem(id)) c->EnableWindow(enabled);
  // Unloading the track also reports the idle state to the page, if it has connected a callback.
  if (!enabled && m_link.setState) m_link.setState(kStateIdleAfterWrite);
  if (m_hWnd) {
    ShowTexts();
    m_quiet = true;
    SetDlgItemText(kEditZoom, enabled ? m_editor.ApplyZoomText("101").text.c_str() : "");
    m_quiet = false;
    m_view.Invalidate();
  }
}

// FALSE marks the start of a preview and locks the edits; TRUE marks its end and unlocks them, but
// only while the state is still that of a single-track preview.
void CWave::EnableEditing(BOOL ended) {
  const LONG state = m_link.state ? m_link.state() : kStateTrackLoaded;
  if (!ended) {
    // One track plays (1226); a disc or source preview keeps its state, so
    // that the worker plays every track and the page ends in the state it
    // came from.
    if (state == kStateTrackLoaded && m_link.setState) m_link.setState(kStateTrackPreview);
    m_stopped = FALSE;
    // PlayStop calls this before m_link.start, so the flag is already 1 when the work begins.
    if (m_link.run) *m_link.run = 1;
    for (int id : {kEditZoom, kEditStart, kEditEnd, kSpinZoom})
      if (CWnd* c = GetDlgItem(id)) c->EnableWindow(FALSE);
    return;
  }
  if (state == kStateTrackPreview)
    for (int id : {kEditZoom, kEditStart, kEditEnd})
      if (CWnd* c = GetDlgItem(id)) c->EnableWindow(TRUE);
}

void CWave::StopPreview() {
  if (!m_stopped) {
    // Only the flag is cleared here; the device stays open and m_playerOpen keeps its value.
    if (m_playerOpen && m_link.run) *m_link.run = 0;
    m_stopped = TRUE;
  }
}

void CWave::PlayStop() {
  const LONG state = m_link.state ? m_link.state() : 0;
  // The result is kept in m_playerOpen, without which OnWaveOut would ignore the finished headers.
  auto open = [&] { return m_player && (m_playerOpen = m_player->OpenDevice()) != FALSE; };
  switch (state) {
    case kStateTrackLoaded:
      if (open()) {
        if (m_link.setState) m_link.setState(kStateTrackPreview);
        EnableEditing(FALSE);
        if (m_link.start) m_link.start();
      }
      break;
    // A second press during any of the previews stops it instead of starting another.
    case kStateTrackPreview:
    case kStateDiscPreview:
    case kStateSourcePreview:
      if (m_playerOpen && m_link.run) *m_link.run = 0;
      m_stopped = TRUE;
      break;
    case kStateDiscLoaded:
      // A preview of several tracks keeps no waveform: with the flag at 0, MM_WOM_OPEN creates no
      // temporary file.
      m_captureFlag = 0;
      if (open()) {
        if (m_link.setState) m_link.setState(kStateDiscPreview);
        EnableEditing(FALSE);
        if (m_link.start) m_link.start();
      }
      break;
    case kStateSourceLoaded:
      if (open()) {
        m_captureFlag = 0;
        if (m_link.setState) m_link.setState(kStateSourcePreview);
        EnableEditing(FALSE);
        if (m_link.start) m_link.start();
      }
      break;
    default: break;
  }
}

BOOL CWave::OnCommand(WPARAM wp, LPARAM lp) {
  const UINT id = LOWORD(wp), code = HIWORD(wp);
  if (id == kCmdPlayStop || (id == kButtonPlay && code == BN_CLICKED)) {
    PlayStop();
    return TRUE;
  }
  if (id == kCmdOpenWave) {
    if (m_player) m_player->OpenWaveFile();
    return TRUE;
  }
  if (code == EN_CHANGE && m_quiet) return TRUE;
  if (code == EN_CHANGE && (id == kEditStart || id == kEditEnd)) {
    // Setting a running timer again restarts it, so the time is applied 500 ms after the last
    // keystroke. In other states the change is swallowed.
    if (m_link.state && m_link.state() == kStateTrackLoaded) SetTimer(id == kEditStart ? kTimerStart : kTimerEnd, 500);
    return TRUE;
  }
  if (code == EN_CHANGE && id == kEditZoom) {
    SetTimer(kTimerZoom, 1000);
    return TRUE;
  }
  return CDialog::OnCommand(wp, lp);
}

BOOL CWave::OnNotify(WPARAM wp, LPARAM lp, LRESULT* result) {
  auto* hdr = reinterpret_cast<NMHDR*>(lp);
  if (hdr != nullptr && hdr->idFrom == static_cast<UINT_PTR>(kSpinZoom) &&
      hdr->code == static_cast<UINT>(UDN_DELTAPOS)) {
    auto* ud = reinterpret_cast<NMUPDOWN*>(lp);
    CString text;
    GetDlgItemText(kEditZoom, text);
    // The new value comes from the edit's text rather than the spin control's position; the
    // nonzero result set below stops the control from moving that position itself.
    SetDlgItemText(kEditZoom, m_editor.SpinZoom(static_cast<LPCSTR>(text), ud->iDelta).c_str());
    SetTimer(kTimerZoom, 1000);
    *result = 1;
    return TRUE;
  }
  return CDialog::OnNotify(wp, lp, result);
}

void CWave::ApplyTimedEdit(UINT_PTR timer) {
  CString text;
  GetDlgItemText(timer == kTimerStart ? kEditStart : kEditEnd, text);
  // "mm:ss:ff" to blocks.
  unsigned m = 0, sec = 0, f = 0;
  // Text that does not parse is replaced by the current times. Anything after the third number is
  // ignored, so the block count in brackets that FormatBlocks writes does no harm.
  if (std::sscanf(static_cast<LPCSTR>(text), "%u:%u:%u", &m, &sec, &f) != 3) {
    ShowTexts();
    return;
  }
  // "01:02:10" gives (60 + 2) * 75 + 10 = 4660 blocks.
  const LONG blocks = static_cast<LONG>((m * 60 + sec) * 75 + f);
  if (timer == kTimerStart) {
    const int r = m_link.edit ? m_link.edit(2, blocks - static_cast<LONG>(m_editor.Offset())) : 0;
    // The end stays in place because the size is taken from it. With an offset of 150 and an end
    // of 6000, typing 1000 blocks passes start 850 and size 5150, which SetTrack turns back into
    // 1000 to 6000.
    if (r == 1)
      m_editor.SetTrack(true, static_cast<DWORD>(blocks) - m_editor.Offset(),
                        m_editor.End() - (blocks - m_editor.Offset()), m_editor.Maximum(), m_editor.Offset());
  } else {
    const int r = m_link.edit ? m_link.edit(3, blocks) : 0;
    if (r == 1) {
      // SetTrack adds the pause again, so it has to be taken off the start first.
      const DWORD start = m_editor.Start() - m_editor.Offset();
      m_editor.SetTrack(true, start, static_cast<DWORD>(blocks) - start, m_editor.Maximum(), m_editor.Offset());
    }
  }
  ShowTexts();
  m_view.Invalidate();
}

void CWave::MarkersMoved(bool start, bool end) {
  if (end && m_link.edit) m_link.edit(3, static_cast<LONG>(m_editor.End()));
  // The page receives the start without the pause, as in ApplyTimedEdit: a marker at 1150 with an
  // offset of 150 is reported as 1000.
  if (start && m_link.edit) m_link.edit(2, static_cast<LONG>(m_editor.Start()) - static_cast<LONG>(m_editor.Offset()));
  ShowTexts();
  m_view.Invalidate();
}

void CWave::OnTimer(UINT_PTR id) {
  // Window timers repeat until killed, and each of these is meant to fire once per edit.
  KillTimer(id);
  if (id == kTimerZoom) {
    CString text;
    GetDlgItemText(kEditZoom, text);
    const CWaveEditor::Zoom z = m_editor.ApplyZoomText(static_cast<LPCSTR>(text));
    m_zoom = z.factor;
    // Without this, writing the normalised text would count as typing and start the zoom timer
    // again, once a second without end.
    m_quiet = true;
    SetDlgItemText(kEditZoom, z.text.c_str());
    m_quiet = false;
    m_view.Invalidate();
    return;
  }
  if (id == kTimerStart || id == kTimerEnd) {
    ApplyTimedEdit(id);
    return;
  }
  CDialog::OnTimer(id);
}

LRESULT CWave::WindowProc(UINT msg, WPARAM wp, LPARAM lp) {
  // The open, close and done messages have consecutive numbers, so one range test covers them; lp
  // holds the header for a done message.
  if (msg >= MM_WOM_OPEN && msg <= MM_WOM_DONE) {
    if (!OnWaveOut(msg, reinterpret_cast<WAVEHDR*>(lp))) return 0;
  } else if (msg == WM_SIZE) {
    // The base class handles the new size first, then the view is fitted to the resulting client
    // area.
    const LRESULT r = CDialog::WindowProc(msg, wp, lp);
    Layout();
    return r;
  }
  return CDialog::WindowProc(msg, wp, lp);
}

// ---- the view ---------------------------------------------------------------

void CSViewWave::OnPaint() {
  CPaintDC dc(this);
  RECT rc;
  GetClientRect(&rc);
  const int w = rc.right - rc.left, h = rc.bottom - rc.top;
  CWaveEditor& e = m_dialog.Editor();
  dc.FillSolidRect(&rc, RGB(255, 255, 255));
  if (e.Maximum() != 0 && w > 10) {
    // The band of the source and the selection on it.
    const int top = h / 10, bottom = h - 2 * h / 10;
    dc.FillSolidRect(5, top, w - 10, bottom - top, RGB(0xD2, 0xD2, 0xD2));
    const int l = w - 10;
    const int x0 = e.MarkerX(e.Start(), l) + 6, x1 = e.MarkerX(e.End(), l) + 6;
    if (x1 > x0) dc.FillSolidRect(x0, top, x1 - x0, bottom - top, RGB(0xF0, 0xD2, 0xD2));
    // Ticks every 5 seconds (every minute past 90 minutes).
    const DWORD unit = e.Maximum() <= 406000 ? 375 : e.Maximum() <= 1600000 ? 4500 : 9000;
    CPen pen(PS_SOLID, 1, RGB(200, 0, 0));
    CGdiObject* old = dc.SelectObject(&pen);
    // 375 blocks are 5 seconds, 4500 a minute and 9000, used past 1600000, two minutes. At 406000
    // blocks the smallest step still draws 1083 ticks.
    for (DWORD v = 0; v <= e.Maximum(); v += unit) {
      const int x = e.MarkerX(v, l) + 5;
      dc.MoveTo(x, bottom);
      dc.LineTo(x, bottom + 4);
    }
    // The pen must be out of the device context before it is destroyed at the end of this block.
    dc.SelectObject(old);
  }
  // The waveform plotted by the drawing thread.
  const std::vector<uint32_t> px = m_image.Pixels();
  const int iw = m_image.Width(), ih = m_image.Height();
  // Only black points are painted, so the band and the selection show through the rest of the
  // image.
  for (int y = 0; y < ih && y < h; ++y)
    for (int x = 0; x < iw && x < w; ++x)
      if (px[static_cast<size_t>(y) * iw + x] == 0xFF000000u) dc.FillSolidRect(x, y, 1, 1, RGB(0, 0, 0));
}

LRESULT CSViewWave::WindowProc(UINT msg, WPARAM wp, LPARAM lp) {
  CWaveEditor& e = m_dialog.Editor();
  // The casts keep the sign: while the mouse is captured, a position left of or above the view is
  // negative.
  const int x = static_cast<short>(LOWORD(lp)), y = static_cast<short>(HIWORD(lp));
  RECT rc;
  GetClientRect(&rc);
  const int w = rc.right - rc.left, h = rc.bottom - rc.top;
  switch (msg) {
    case WM_LBUTTONDOWN:
      // Capturing the mouse keeps moves and the release coming when the pointer leaves the view.
      if (e.ButtonDown(x, y, h, w - 10) != CWaveEditor::kDragNone) SetCapture();
      return 0;
    case WM_MOUSEMOVE:
      // A range drag changes nothing while moving; its two ends are set when the button is
      // released.
      if (e.DragState() == CWaveEditor::kDragStart || e.DragState() == CWaveEditor::kDragEnd) {
        if (e.DragMarker(x, w - 10, w)) Invalidate();
      }
      return 0;
    case WM_LBUTTONUP: {
      if (GetCapture() == this) ::ReleaseCapture();
      // Read before DropRange or EndDrag sets the state back to none.
      const CWaveEditor::Drag drag = e.DragState();
      if (drag == CWaveEditor::kDragRange) {
        if (e.DropRange(x, w)) m_dialog.MarkersMoved(true, true);
      } else {
        e.EndDrag();
        // Only the marker that was dragged is reported, even if the last move left it where it
        // was.
        if (drag != CWaveEditor::kDragNone)
          m_dialog.MarkersMoved(drag == CWaveEditor::kDragStart, drag == CWaveEditor::kDragEnd);
      }
      Invalidate();
      return 0;
    }
    case WM_RBUTTONUP:
      e.RightClick();
      m_dialog.MarkersMoved(true, true);
      return 0;
    default: break;
  }
  return CWnd::WindowProc(msg, wp, lp);
}

}  // namespace compilation
