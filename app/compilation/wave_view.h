// The wave dialog's player side and the waveform: the handler of the
// wave-out messages that refills the player's headers from the page's ring,
// the capture buffer of the track being played, and the waveform's scale and
// plot (drawn off screen by a drawing thread; only the UI thread paints).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "compilation/page_run.h"
#include "compilation/wave_editor.h"
#include "compilation/wave_preview.h"
#include "ui/dialog.h"

namespace compilation {

// The scale of the waveform: bytes of the capture buffer per pixel and the
// amplitude factor, for a view of `width` x `height` pixels showing the
// selection. Both stay at least 1, whatever the width or selection.
struct WaveScale {
  DWORD bytesPerPixel = 1;
  LONG amplitude = 1;
};
WaveScale ComputeWaveScale(DWORD selectionStart, DWORD selectionEnd, int width, int height, bool stereo,
                           WaveScale previous = {});

// An off-screen image of the waveform: 32-bit pixels (0xAARRGGBB), white at
// first. The drawing thread plots into it under its lock.
class WaveImage {
 public:
  void Reset(int width, int height);
  void Plot(int x, int y, uint32_t colour);
  int Width() const { return m_width; }
  int Height() const { return m_height; }
  std::vector<uint32_t> Pixels() const;
  std::mutex& Lock() const { return m_lock; }

 private:
  mutable std::mutex m_lock;
  int m_width = 0, m_height = 0;
  std::vector<uint32_t> m_pixels;
};

// Plots the 16-bit stereo samples of capture[from, to) into `image` with
// `scale`: every eighth sample pair, left channel in the upper half, right
// channel in the lower half. Reads stop at `size`, the bytes mapped.
// Returns the offset reached.
size_t PlotWave(WaveImage& image, const BYTE* capture, size_t size, size_t from, size_t to, const WaveScale& scale,
                int scrollX = 0);

// The waveform's drawing thread: while the run flag is set it plots what
// the capture buffer holds (up to the blocks received, never past the
// mapping) into `image`, one ring buffer's worth between the "ViewWave"
// signals; when the run ends it calls `ended` (the view then releases
// "ViewMutex"). Only the UI thread paints the image.
class CWave;
void WaveDrawThread(CWave& wave, CAudioSession& session, WaveImage& image, WaveScale scale,
                    std::function<void()> ended);

class CWave;

// The drawing area of the wave dialog (control 1124): the time line with
// the selection and, while one track plays, the waveform image.
class CSViewWave : public CWnd {
 public:
  explicit CSViewWave(CWave& dialog) : m_dialog(dialog) {}
  WaveImage& Image() { return m_image; }
  void OnPaint() override;
  LRESULT WindowProc(UINT msg, WPARAM wp, LPARAM lp) override;

 private:
  CWave& m_dialog;
  WaveImage m_image;
};

// The wave dialog (template 7272): the selected track's time line, play and
// stop, and the player's side of a preview (wave-out messages, capture).
class CWave : public CDialog {
 public:
  static constexpr UINT kTemplate = 7272;

  // What the dialog asks of the compilation page.
  struct PageLink {
    std::function<LONG()> state;
    std::function<void(LONG)> setState;
    std::atomic<LONG>* run = nullptr;
    std::function<void()> start;                    // posts the start command 1724
    std::function<int(int type, LONG value)> edit;  // the page's timing edit (2 start, 3 end)
  };

  // `owner` receives the wave-out messages when the dialog has no window
  // (the player is otherwise made for the dialog at its initialisation).
  explicit CWave(HWND owner = nullptr);
  ~CWave() override;
  CWave(const CWave&) = delete;
  CWave& operator=(const CWave&) = delete;

  void Link(PageLink link) { m_link = std::move(link); }
  // The run the player serves (null outside a preview).
  void Attach(CAudioSession* session) { m_session = session; }
  CWavePreview& Player() { return *m_player; }
  CWaveEditor& Editor() { return m_editor; }
  CSViewWave& View() { return m_view; }
  float Zoom() const { return m_zoom; }

  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wp, LPARAM lp) override;
  BOOL OnNotify(WPARAM wp, LPARAM lp, LRESULT* result) override;
  void OnTimer(UINT_PTR id) override;
  LRESULT WindowProc(UINT msg, WPARAM wp, LPARAM lp) override;

  void SetTrack(BOOL enabled, DWORD start, DWORD size, DWORD extent, DWORD pause);
  void EnableEditing(BOOL ended);
  // Play/stop (command 7156) by the page state.
  void PlayStop();
  void StopPreview();
  // Places the view and the controls in the client area.
  void Layout();
  // A marker drag ended: the page is asked to apply the new end and/or
  // start (as typed times would be), and the texts follow.
  void MarkersMoved(bool start, bool end);

  // Capture: the size of the buffer for the track to be played; the
  // buffer is made when the device opens (MM_WOM_OPEN).
  void SetCaptureSize(size_t bytes) { m_captureBytes = bytes; }
  bool Capturing() const { return m_captureValid; }
  BYTE* Capture() { return m_capture; }
  size_t CaptureBytes() const { return m_captureValid ? m_captureBytes : 0; }
  // Copies blocks the worker read into the capture buffer at block
  // `received`; what would pass the mapping is not copied.
  void CaptureBlocks(const BYTE* data, DWORD blocks, DWORD received);

  // Handles MM_WOM_OPEN, MM_WOM_CLOSE and MM_WOM_DONE; FALSE when the
  // message is not to be passed on.
  BOOL OnWaveOut(UINT message, WAVEHDR* header);

  std::atomic<DWORD> m_received{0};  // blocks of the current track read so far
  std::atomic<LONG> m_captureFlag{1};
  BOOL m_playerOpen = FALSE;
  BOOL m_stopped = TRUE;
  std::atomic<DWORD> m_doneCounter{0};

 private:
  void Refill(WAVEHDR* header);
  void TrackFinished(bool close);
  enum class NextStep { kRefill, kFinished, kWait };
  NextStep StepAfterHeader(WAVEHDR* header);
  void ReleaseCapture();
  void ShowTexts();
  void ApplyTimedEdit(UINT_PTR timer);

  PageLink m_link;
  CAudioSession* m_session = nullptr;
  std::unique_ptr<CWavePreview> m_player;
  CWaveEditor m_editor;
  CSViewWave m_view{*this};
  float m_zoom = 1.0f;
  bool m_quiet = false;  // texts being set by the dialog itself
  BYTE* m_capture = nullptr;
  size_t m_captureBytes = 0;
  bool m_captureValid = false;
  int m_captureFd = -1;
};

}  // namespace compilation
