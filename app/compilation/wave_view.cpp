#include "compilation/wave_view.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "win32/sync.h"

namespace compilation {

WaveScale ComputeWaveScale(DWORD selectionStart, DWORD selectionEnd, int width, int height, bool stereo,
                           WaveScale previous) {
  WaveScale scale = previous;
  const unsigned long long bytes =
      selectionEnd > selectionStart ? static_cast<unsigned long long>(selectionEnd - selectionStart) * kBlockBytes : 0;
  if (width > 10)
    scale.bytesPerPixel = static_cast<DWORD>(bytes / static_cast<unsigned>(width - 10));
  else if (width >= 1)
    scale.bytesPerPixel = static_cast<DWORD>(bytes / static_cast<unsigned>(width));
  const long long a = static_cast<long long>(height / 2) * 100000 - 1200000;
  scale.amplitude = static_cast<LONG>(stereo ? (a >> 16) : a / 255);
  // The drawing divides by the scale: a zero width or an empty selection
  // must not make it 0.
  scale.bytesPerPixel = std::max<DWORD>(scale.bytesPerPixel, 1);
  scale.amplitude = std::max<LONG>(scale.amplitude, 1);
  return scale;
}

void WaveImage::Reset(int width, int height) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_width = std::max(width, 0);
  m_height = std::max(height, 0);
  m_pixels.assign(static_cast<size_t>(m_width) * m_height, 0xFFFFFFFFu);
}

void WaveImage::Plot(int x, int y, uint32_t colour) {
  if (x < 0 || y < 0 || x >= m_width || y >= m_height) return;
  m_pixels[static_cast<size_t>(y) * m_width + x] = colour;
}

std::vector<uint32_t> WaveImage::Pixels() const {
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
  for (; capture != nullptr && at + 4 <= end; at += 32) {
    const int16_t left = static_cast<int16_t>(capture[at] | (capture[at + 1] << 8));
    const int16_t right = static_cast<int16_t>(capture[at + 2] | (capture[at + 3] << 8));
    const int x = static_cast<int>(at / perPixel) - scrollX;
    const int yl = static_cast<int>(h / 4 - static_cast<long long>(scale.amplitude) * left / 100000 - 3);
    const int yr = static_cast<int>(3 * h / 4 - static_cast<long long>(scale.amplitude) * right / 100000 + 3);
    image.Plot(x, yl, 0xFF000000u);
    image.Plot(x, yr, 0xFF000000u);
  }
  return std::max(std::min(at, end), from);
}

void WaveDrawThread(CWave& wave, CAudioSession& session, WaveImage& image, WaveScale scale,
                    std::function<void()> ended) {
  constexpr size_t kRingBytes = 32 * kBlockBytes;  // what one ring buffer holds
  size_t offset = 0, drawn = 0;
  while (session.run != nullptr && *session.run != 0) {
    const size_t have = std::min(static_cast<size_t>(wave.m_received) * kBlockBytes, wave.CaptureBytes());
    if (offset + 4 <= have && wave.Capture() != nullptr) {
      const size_t to = std::min(have, offset + (kRingBytes - drawn));
      const size_t reached = PlotWave(image, wave.Capture(), wave.CaptureBytes(), offset, to, scale);
      drawn += reached - offset;
      offset = reached;
    }
    if (drawn >= kRingBytes || offset + 4 > have) {
      // Paced by the player's refills; a short wait keeps a stop noticed.
      if (session.viewWave != nullptr && ::WaitForSingleObject(session.viewWave, 50) == WAIT_OBJECT_0)
        ::ResetEvent(session.viewWave);
      drawn = 0;
    }
  }
  if (ended) ended();
}

CWave::CWave(HWND owner) : m_player(owner) {}

CWave::~CWave() {
  if (m_playerOpen) m_player.Close();
  ReleaseCapture();
}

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
  if (at >= m_captureBytes) return;
  const size_t bytes = std::min(static_cast<size_t>(blocks) * kBlockBytes, m_captureBytes - at);
  std::memcpy(m_capture + at, data, bytes);
}

void CWave::Refill(WAVEHDR* header) {
  if (m_session == nullptr || m_session->buffers == nullptr || m_session->fills == nullptr) return;
  const int pos = m_player.m_ringPosition;
  {
    std::lock_guard<std::mutex> hold(*m_session->ring);
    std::vector<BYTE>& buffer = (*m_session->buffers)[pos];
    const DWORD fill = std::min<DWORD>({(*m_session->fills)[pos], static_cast<DWORD>(buffer.size()),
                                        CWavePreview::kPlaybackBytes});
    std::memcpy(header->lpData, buffer.data(), fill);
    header->dwBufferLength = fill;
    waveOutWrite(m_player.Handle(), header, sizeof(WAVEHDR));
    m_player.m_queuedBlocks += fill / kBlockBytes;
  }
  if (m_session->viewSemaphore) ::ReleaseSemaphore(m_session->viewSemaphore, 1, nullptr);
  m_doneCounter = 0;
  m_player.m_ringPosition = (pos + 1) % static_cast<int>(kRingBuffers);
}

void CWave::TrackFinished(bool close) {
  if (m_doneCounter == 1) {
    if (close) {
      m_player.Close();
      m_playerOpen = FALSE;
    } else {
      m_player.Reset();
    }
    if (m_session->preview) ::SetEvent(m_session->preview);
  }
  if (m_session->viewSemaphore) ::ReleaseSemaphore(m_session->viewSemaphore, 1, nullptr);
  ++m_doneCounter;
}

BOOL CWave::OnWaveOut(UINT message, WAVEHDR* header) {
  if (message == MM_WOM_OPEN) {
    m_received = 0;
    if (m_captureFlag == 1) {
      m_captureFlag = 0;
      ReleaseCapture();
      const char* tmp = std::getenv("TMPDIR");
      std::string path = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/qelwaveXXXXXX";
      const int fd = ::mkstemp(path.data());
      bool ok = fd >= 0 && m_captureBytes > 0;
      if (fd >= 0) ::unlink(path.c_str());  // gone when closed
      if (ok) ok = ::ftruncate(fd, static_cast<off_t>(m_captureBytes)) == 0;
      void* view = ok ? mmap(nullptr, m_captureBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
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
  if (message != MM_WOM_DONE || !m_playerOpen || m_session == nullptr || header == nullptr) return TRUE;

  const LONG state = static_cast<LONG>(m_session->pageState);
  const bool running = m_session->run != nullptr && *m_session->run != 0;
  const bool several = state == kStateDiscPreview || state == kStateSourcePreview;
  const DWORD received = m_received;
  auto bufferExists = [&] { return !(*m_session->buffers)[m_player.m_ringPosition].empty(); };

  if (several) {
    if (!running || m_session->skip != 0) {
      if (m_doneCounter == 1) {
        m_player.Reset();
        if (m_session->viewSemaphore) ::ReleaseSemaphore(m_session->viewSemaphore, 1, nullptr);
      }
      if (m_session->preview) ::SetEvent(m_session->preview);
      ++m_doneCounter;
    } else if (m_player.m_queuedBlocks >= received) {
      TrackFinished(false);
    } else if (bufferExists()) {
      Refill(header);
    }
    return TRUE;
  }
  if (m_captureFlag == 0) {
    if (!running) {
      m_player.Close();
      m_playerOpen = FALSE;
      if (m_session->viewSemaphore) ::ReleaseSemaphore(m_session->viewSemaphore, 1, nullptr);
      if (m_session->preview) ::SetEvent(m_session->preview);
    } else if (m_player.m_queuedBlocks < received) {
      if (bufferExists()) {
        Refill(header);
      } else {
        m_player.Close();
        m_playerOpen = FALSE;
      }
    } else {
      TrackFinished(false);
    }
    return TRUE;
  }
  // One track with the capture on.
  if (!running) {
    if (m_doneCounter == 1) {
      m_player.Close();
      m_playerOpen = FALSE;
      if (m_session->preview) ::SetEvent(m_session->preview);
      if (m_session->viewWave) ::SetEvent(m_session->viewWave);
    }
    if (m_session->viewSemaphore) ::ReleaseSemaphore(m_session->viewSemaphore, 1, nullptr);
    ++m_doneCounter;
  } else {
    if (m_player.m_queuedBlocks < received)
      Refill(header);
    else
      TrackFinished(true);
    if (m_session->viewWave) ::SetEvent(m_session->viewWave);
  }
  return TRUE;
}

}  // namespace compilation
