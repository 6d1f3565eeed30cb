// The wave dialog as a window (offscreen): the time texts of a track, typed
// times and zoom handed on by their timers, play and stop by the page state,
// marker drags on the view, and a picture of a waveform in the view.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "compilation/wave_view.h"
#include "qeltest/scoped_env.h"
#include "qeltest/temp_folder.h"
#include "ui/testkit/uitest.h"

using namespace compilation;

namespace {

class WaveDialogTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    qeluitest::Init();
    qeluitest::UseProgramModule();
  }
  // Lets the dialog's timers run for `ms` milliseconds.
  static void PumpFor(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      qeluitest::Pump();
      Sleep(5);
    }
  }
  static std::string Text(CWnd& w, int id) {
    CString t;
    w.GetDlgItemText(id, t);
    return static_cast<LPCSTR>(t);
  }
  qeltest::TempFolder tmp{"qel-wavedlg"};
};

TEST_F(WaveDialogTest, TimeLineEditsPlayAndPicture) {
  qeltest::ScopedEnv sink("QEL_WAVEOUT_FILE", tmp / "played.raw");
  CWnd host;
  ASSERT_TRUE(host.CreateEx(0, "QelWindow", "", WS_POPUP | WS_VISIBLE, RECT{0, 0, 720, 240}, nullptr, 0));
  LONG state = kStateTrackLoaded;
  std::atomic<LONG> run{0};
  int starts = 0;
  std::vector<std::pair<int, LONG>> edits;
  CWave wave;
  wave.Link({[&] { return state; }, [&](LONG s) { state = s; }, &run, [&] { ++starts; },
             [&](int type, LONG value) {
               edits.push_back({type, value});
               return 1;
             }});
  ASSERT_TRUE(wave.Create(CWave::kTemplate, &host));
  wave.MoveWindow(0, 0, 720, 240);
  wave.ShowWindow(SW_SHOW);
  ASSERT_TRUE(wave.Player().SetFormatPreset(0));

  // A minute of a two-minute source with a pause of two seconds.
  wave.SetTrack(TRUE, 0, 4500, 9000, 150);
  state = kStateTrackLoaded;
  EXPECT_EQ(Text(wave, 7160), "00:02:00 (150)");
  EXPECT_EQ(Text(wave, 7174), "01:00:00 (4500)");
  EXPECT_EQ(Text(wave, 7159), "100%");

  // A typed start reaches the page when its timer fires, less the pause.
  qeluitest::Type(&wave, 7160, "00:04:00");
  PumpFor(700);
  ASSERT_EQ(edits.size(), 1u);
  EXPECT_EQ(edits[0], (std::pair<int, LONG>{2, 300 - 150}));
  EXPECT_EQ(wave.Editor().Start(), 300u);
  qeluitest::Type(&wave, 7174, "01:30:00");
  PumpFor(700);
  ASSERT_EQ(edits.size(), 2u);
  EXPECT_EQ(edits[1], (std::pair<int, LONG>{3, 6750}));
  EXPECT_EQ(wave.Editor().End(), 6750u);

  // Zoom: 50 gives the factor 2 after its timer.
  qeluitest::Type(&wave, 7159, "50");
  PumpFor(1200);
  EXPECT_FLOAT_EQ(wave.Zoom(), 2.0f);
  EXPECT_EQ(Text(wave, 7159), "50%");

  // A drag of the end marker on the view (its width less 10 is the span).
  CWnd& view = wave.View();
  RECT rc;
  view.GetClientRect(&rc);
  const int l = rc.right - 10, h = rc.bottom;
  const int endX = wave.Editor().MarkerX(wave.Editor().End(), l);
  view.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(endX, h / 2));
  view.SendMessage(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(3, h / 2));
  view.SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(3, h / 2));
  EXPECT_EQ(wave.Editor().End(), 9000u);  // left of the start marker: the maximum
  EXPECT_EQ(Text(wave, 7174), "02:00:00 (9000)");
  ASSERT_EQ(edits.size(), 3u);
  EXPECT_EQ(edits[2], (std::pair<int, LONG>{3, 9000}));
  // A right click takes the track from its start (150 since the typed
  // start) plus its pause to the maximum.
  view.SendMessage(WM_RBUTTONUP, 0, MAKELPARAM(50, h / 2));
  EXPECT_EQ(Text(wave, 7160), "00:04:00 (300)");
  EXPECT_EQ(Text(wave, 7174), "02:00:00 (9000)");

  // The waveform of a 20 Hz sine over the first tenth of the view.
  std::vector<BYTE> pcm(15 * kBlockBytes);
  for (size_t f = 0; f < pcm.size() / 4; ++f) {
    const int16_t v = static_cast<int16_t>(std::lround(20000 * std::sin(2 * M_PI * 20 * f / 44100.0)));
    for (int c = 0; c < 2; ++c) {
      pcm[f * 4 + c * 2] = static_cast<BYTE>(v & 0xFF);
      pcm[f * 4 + c * 2 + 1] = static_cast<BYTE>((v >> 8) & 0xFF);
    }
  }
  const WaveScale scale = ComputeWaveScale(0, 150, rc.right, rc.bottom, true);
  PlotWave(wave.View().Image(), pcm.data(), pcm.size(), 0, pcm.size(), scale);
  wave.View().Invalidate();
  qeluitest::Pump();
  std::string folder = tmp.Path();
  if (const char* keep = std::getenv("QEL_TEST_OUTPUT_DIR")) {
    folder = std::string(keep) + "/TimeLineEditsPlayAndPicture";
    std::filesystem::create_directories(folder);
  }
  EXPECT_TRUE(qelui::SaveSnapshot(wave.GetSafeHwnd(), folder + "/wave-dialog.png"));

  // Play in state 1225 opens the player and starts the preview; play again
  // stops it.
  wave.SendMessage(WM_COMMAND, 7156, 0);
  EXPECT_EQ(state, kStateTrackPreview);
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(run.load(), 1);
  EXPECT_FALSE(::IsWindowEnabled(qeluitest::Item(&wave, 7160)));
  wave.SendMessage(WM_COMMAND, 7156, 0);
  EXPECT_EQ(run.load(), 0);
  EXPECT_TRUE(wave.m_stopped);
  wave.Player().Close();
  wave.DestroyWindow();
  host.DestroyWindow();
}

}  // namespace
