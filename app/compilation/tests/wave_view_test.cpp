// The waveform: its scale (never 0), the plot of a sine drawn off screen and
// saved as a PNG, reads bounded by the mapping, and the drawing thread.
#include "compilation/wave_view.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "qeltest/peer_tool.h"
#include "qeltest/scoped_env.h"
#include "qeltest/ready.h"
#include "qeltest/temp_folder.h"
#include "ui/testkit/compilation_driver.h"
#include "win32/sync.h"

using namespace compilation;

namespace {

TEST(WaveScaleTest, ScaleAndAmplitudeStayAtLeastOne) {
  struct Case {
    DWORD start, end;
    int width, height;
    bool stereo;
    DWORD perPixel;
    LONG amplitude;
  } cases[] = {
      {0, 150, 410, 200, true, 150 * 2352 / 400, (100 * 100000 - 1200000) >> 16},
      {75, 225, 8, 200, true, 150 * 2352 / 8, (100 * 100000 - 1200000) >> 16},  // narrow: divided by the width
      {0, 150, 0, 200, true, 1, (100 * 100000 - 1200000) >> 16},                // no width
      {100, 100, 410, 200, true, 1, (100 * 100000 - 1200000) >> 16},            // empty selection
      {200, 100, 410, 200, true, 1, (100 * 100000 - 1200000) >> 16},            // reversed selection
      {0, 150, 410, 200, false, 150 * 2352 / 400, (100 * 100000 - 1200000) / 255},
      {0, 150, 410, 10, true, 150 * 2352 / 400, 1},  // too low for a positive factor
  };
  for (const Case& c : cases) {
    const WaveScale s = ComputeWaveScale(c.start, c.end, c.width, c.height, c.stereo);
    EXPECT_EQ(s.bytesPerPixel, c.perPixel) << c.start << "-" << c.end << " w" << c.width;
    EXPECT_EQ(s.amplitude, c.amplitude) << c.height;
  }
}

// A sine of 20 Hz, 15 blocks (0.2 s, four periods), plotted into a 410 x 200
// image: both channels follow it and the PNG shows four waves in each half.
TEST(WaveImageTest, SineIsPlottedInBothHalves) {
  std::vector<BYTE> pcm(15 * kBlockBytes);
  const size_t frames = pcm.size() / 4;
  for (size_t f = 0; f < frames; ++f) {
    const int16_t v = static_cast<int16_t>(std::lround(20000 * std::sin(2 * M_PI * 20 * f / 44100.0)));
    for (int c = 0; c < 2; ++c) {
      pcm[f * 4 + c * 2] = static_cast<BYTE>(v & 0xFF);
      pcm[f * 4 + c * 2 + 1] = static_cast<BYTE>((v >> 8) & 0xFF);
    }
  }
  WaveImage image;
  image.Reset(410, 200);
  const WaveScale scale = ComputeWaveScale(0, 15, 410, 200, true);
  // A view that claims more than is mapped reads only what is there.
  const size_t reached = PlotWave(image, pcm.data(), pcm.size(), 0, pcm.size() * 4, scale);
  EXPECT_LE(reached, pcm.size());
  const std::vector<uint32_t> px = image.Pixels();
  auto black = [&](int x, int y) { return px[static_cast<size_t>(y) * 410 + x] == 0xFF000000u; };
  // The upper half holds the left channel around y = 47, the lower the right
  // around y = 153; the crests of the first period lie at x = 100 / 4 / 4.
  int upper = 0, lower = 0;
  for (int x = 0; x < 400; ++x)
    for (int y = 0; y < 200; ++y)
      if (black(x, y)) (y < 100 ? upper : lower)++;
  EXPECT_GT(upper, 300);
  EXPECT_EQ(upper, lower);
  int top = 200;
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 400; ++x)
      if (black(x, y)) top = std::min(top, y);
  EXPECT_EQ(top, 50 - static_cast<int>(static_cast<long long>(scale.amplitude) * 20000 / 100000) - 3);

  qeluitest::Picture png;
  png.width = 410;
  png.height = 200;
  png.pixels = px;
  std::string folder;
  std::unique_ptr<qeltest::TempFolder> tmp;
  if (const char* keep = std::getenv("QEL_TEST_OUTPUT_DIR")) {
    folder = std::string(keep) + "/SineIsPlottedInBothHalves";
    std::filesystem::create_directories(folder);
  } else {
    tmp = std::make_unique<qeltest::TempFolder>("qel-wave");
    folder = tmp->Path();
  }
  EXPECT_TRUE(qeluitest::SavePng(png, folder + "/sine-wave.png"));
}

TEST(WaveImageTest, DrawingThreadPlotsWhatWasReceivedAndEndsWithTheRun) {
  CWave wave(nullptr);
  wave.SetCaptureSize(64 * kBlockBytes);
  ASSERT_TRUE(wave.OnWaveOut(MM_WOM_OPEN, nullptr));
  ASSERT_TRUE(wave.Capturing());
  std::vector<BYTE> loud(8 * kBlockBytes);
  for (size_t i = 0; i + 1 < loud.size(); i += 2) loud[i + 1] = 0x40;  // 16384 in both channels
  wave.CaptureBlocks(loud.data(), 8, 0);
  wave.m_received = 8;
  CAudioSession session;
  std::atomic<LONG> run{1};
  session.run = &run;
  // Set, as by a refill of the player: the thread takes (resets) it once it
  // has drawn everything received so far.
  session.viewWave = ::CreateEvent(nullptr, TRUE, TRUE, nullptr);
  WaveImage image;
  image.Reset(100, 100);
  std::atomic<bool> ended{false};
  std::thread drawer(WaveDrawThread, std::ref(wave), std::ref(session), std::ref(image),
                     ComputeWaveScale(0, 64, 100, 100, true), [&] { ended = true; });
  EXPECT_TRUE(qeltest::WaitUntil([&] { return ::WaitForSingleObject(session.viewWave, 0) == WAIT_TIMEOUT; }));
  run = 0;
  drawer.join();
  EXPECT_TRUE(ended.load());
  const std::vector<uint32_t> px = image.Pixels();
  // Eight of 64 blocks were received: the plot covers the first eighth of
  // the width (x 0..11) and nothing beyond it.
  int maxX = -1;
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 100; ++x)
      if (px[static_cast<size_t>(y) * 100 + x] == 0xFF000000u) maxX = std::max(maxX, x);
  EXPECT_GE(maxX, 10);
  EXPECT_LE(maxX, 13);
  ::CloseHandle(session.viewWave);
  wave.OnWaveOut(MM_WOM_CLOSE, nullptr);
}

// A source read more slowly than the device plays: a playback header that
// comes back before the reader has filled the next ring buffer waits for it
// (the track does not end at the last block read so far), takes the buffer
// once it is filled, and the track ends only after the reader has read all
// of it and every filled buffer was played.
TEST(WavePlayerTest, HeaderWaitsForTheReaderAndTheTrackEndsAfterItsLastBuffer) {
  qeltest::TempFolder tmp("waveplayer");
  qeltest::ScopedEnv sink("QEL_WAVEOUT_FILE", tmp / "played.raw");
  // The device's messages go to a window nobody pumps: the test hands the
  // headers back itself.
  static const char* cls = [] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "QelWavePlayerTest";
    RegisterClassA(&wc);
    return "QelWavePlayerTest";
  }();
  HWND window = CreateWindowExA(0, cls, "", 0, 0, 0, 1, 1, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  CWave wave(window);
  ASSERT_TRUE(wave.Player().SetFormatPreset(0));
  ASSERT_TRUE(wave.Player().OpenDevice());
  wave.m_playerOpen = TRUE;
  wave.m_captureFlag = 0;
  std::array<std::vector<BYTE>, kRingBuffers> buffers;
  for (auto& b : buffers) b.assign(static_cast<size_t>(kBlocksPerBuffer) * kBlockBytes, 0);
  std::array<DWORD, kRingBuffers> fills{};
  std::mutex ring;
  std::atomic<LONG> run{1};
  CAudioSession session;
  session.buffers = &buffers;
  session.fills = &fills;
  session.ring = &ring;
  session.run = &run;
  session.pageState = kStateDiscPreview;
  session.preview = ::CreateEvent(nullptr, TRUE, FALSE, nullptr);
  wave.Attach(&session);
  const DWORD full = kBlocksPerBuffer * kBlockBytes;
  // The reader filled two buffers and playback started with them.
  fills[0] = fills[1] = full;
  session.filledBuffers = 2;
  wave.m_received = 2 * kBlocksPerBuffer;
  wave.Player().StartPlayback(buffers, fills, ring);
  WAVEHDR* first = wave.Player().Header(0);
  WAVEHDR* second = wave.Player().Header(1);

  // Both come back while the reader is still on the third buffer.
  fills[2] = full / 2;
  wave.m_received = 2 * kBlocksPerBuffer + kBlocksPerBuffer / 2;
  // Both wait for the reader, and both are kept for it to hand back.
  wave.OnWaveOut(MM_WOM_DONE, first);
  wave.OnWaveOut(MM_WOM_DONE, second);
  EXPECT_EQ(session.starved, (CAudioSession::WaitingHeaders{first, second}));
  EXPECT_EQ(wave.Player().m_takenBuffers, 2u);
  EXPECT_EQ(::WaitForSingleObject(session.preview, 0), static_cast<DWORD>(WAIT_TIMEOUT));

  // The third buffer is filled and the reader hands both back: the first
  // takes it whole, the second waits again.
  fills[2] = full;
  session.filledBuffers = 3;
  session.starved = {};
  wave.OnWaveOut(MM_WOM_DONE, first);
  EXPECT_EQ(wave.Player().m_takenBuffers, 3u);
  EXPECT_EQ(first->dwBufferLength, full);
  wave.OnWaveOut(MM_WOM_DONE, second);
  EXPECT_EQ(session.starved, (CAudioSession::WaitingHeaders{second, nullptr}));
  EXPECT_EQ(::WaitForSingleObject(session.preview, 0), static_cast<DWORD>(WAIT_TIMEOUT));

  // The reader has read the whole track and hands back the waiting header:
  // the headers that come back now end it.
  session.trackRead = true;
  session.starved = {};
  wave.OnWaveOut(MM_WOM_DONE, second);
  wave.OnWaveOut(MM_WOM_DONE, first);
  EXPECT_EQ(::WaitForSingleObject(session.preview, 0), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_EQ(wave.Player().m_takenBuffers, 3u);
  wave.Player().Close();
  wave.m_playerOpen = FALSE;
  ::CloseHandle(session.preview);
  DestroyWindow(window);
}

}  // namespace
