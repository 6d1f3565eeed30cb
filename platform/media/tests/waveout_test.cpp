// Sound output by the wave-out calls: the file sink (every byte played lands
// in a file) and ALSA's "null" output, which takes the bytes and plays them
// nowhere, with the window messages a player lives on.
#include "media/waveout.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "qeltest/temp_folder.h"
#include "win32/messages.h"
#include "win32/threads.h"
#include "qeltest/ready.h"

namespace {

struct Received {
  UINT message;
  WPARAM device;
  LPARAM header;
};

std::vector<Received>* g_received = nullptr;

LRESULT CALLBACK RecordProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message >= MM_WOM_OPEN && message <= MM_WOM_DONE && g_received != nullptr)
    g_received->push_back({message, wParam, lParam});
  return DefWindowProc(hwnd, message, wParam, lParam);
}

WAVEFORMATEX CdFormat() {
  WAVEFORMATEX f{};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = 2;
  f.nSamplesPerSec = 44100;
  f.nAvgBytesPerSec = 176400;
  f.nBlockAlign = 4;
  f.wBitsPerSample = 16;
  return f;
}

std::string Bytes(size_t count, int seed) {
  std::string s(count, '\0');
  for (size_t i = 0; i < count; ++i) s[i] = static_cast<char>((i * 7 + static_cast<size_t>(seed)) & 0xFF);
  return s;
}

class WaveOutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static const char* cls = [] {
      WNDCLASSA wc{};
      wc.lpfnWndProc = RecordProc;
      wc.lpszClassName = "QelWaveOutTest";
      RegisterClassA(&wc);
      return "QelWaveOutTest";
    }();
    window = CreateWindowExA(0, cls, "", 0, 0, 0, 1, 1, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    g_received = &received;
    unsetenv("QEL_WAVEOUT_DEVICE");
    unsetenv("QEL_WAVEOUT_FILE");
    unsetenv("QEL_WAVEOUT_FILE_PACED");
  }
  void TearDown() override {
    g_received = nullptr;
    DestroyWindow(window);
    unsetenv("QEL_WAVEOUT_DEVICE");
    unsetenv("QEL_WAVEOUT_FILE");
    unsetenv("QEL_WAVEOUT_FILE_PACED");
  }
  // Opens device 0 with window callbacks and writes ten seconds of sound in
  // eight prepared headers.
  void QueueTenSeconds(HWAVEOUT& out, std::vector<std::string>& buffers, std::vector<WAVEHDR>& headers) {
    const WAVEFORMATEX format = CdFormat();
    ASSERT_EQ(waveOutOpen(&out, 0, &format, reinterpret_cast<DWORD_PTR>(window), 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
    buffers.assign(8, Bytes(220500, 6));
    headers.assign(buffers.size(), WAVEHDR{});
    for (size_t i = 0; i < buffers.size(); ++i) {
      headers[i].lpData = buffers[i].data();
      headers[i].dwBufferLength = static_cast<DWORD>(buffers[i].size());
      ASSERT_EQ(waveOutPrepareHeader(out, &headers[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
      ASSERT_EQ(waveOutWrite(out, &headers[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
  }
  // Dispatches posted messages until `count` wave-out messages came (bounded by the
  // readiness limit).
  void Pump(size_t count) {
    const auto end = std::chrono::steady_clock::now() + qeltest::kReadyLimit;
    MSG msg;
    while (received.size() < count && std::chrono::steady_clock::now() < end) {
      while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
      if (received.size() < count) Sleep(2);
    }
  }
  std::vector<UINT> Messages() const {
    std::vector<UINT> out;
    for (const Received& r : received) out.push_back(r.message);
    return out;
  }
  // Plays `parts` through device `id` and checks the messages: open, one
  // done per header in order with the header done, close.
  void PlayThrough(UINT id, const std::vector<std::string>& parts) {
    const WAVEFORMATEX format = CdFormat();
    HWAVEOUT out = nullptr;
    ASSERT_EQ(waveOutOpen(&out, id, &format, reinterpret_cast<DWORD_PTR>(window), 0, CALLBACK_WINDOW),
              MMSYSERR_NOERROR);
    std::vector<std::string> buffers = parts;
    std::vector<WAVEHDR> headers(parts.size());
    for (size_t i = 0; i < parts.size(); ++i) {
      headers[i].lpData = buffers[i].data();
      headers[i].dwBufferLength = static_cast<DWORD>(buffers[i].size());
      headers[i].dwFlags = WHDR_BEGINLOOP | WHDR_ENDLOOP | WHDR_DONE;
      headers[i].dwLoops = 1;
      ASSERT_EQ(waveOutPrepareHeader(out, &headers[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
      ASSERT_EQ(waveOutWrite(out, &headers[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    Pump(1 + parts.size());
    ASSERT_EQ(received.size(), 1 + parts.size());
    EXPECT_EQ(received[0].message, MM_WOM_OPEN);
    for (size_t i = 0; i < parts.size(); ++i) {
      EXPECT_EQ(received[1 + i].message, MM_WOM_DONE);
      EXPECT_EQ(received[1 + i].device, reinterpret_cast<WPARAM>(out));
      EXPECT_EQ(received[1 + i].header, reinterpret_cast<LPARAM>(&headers[i])) << "headers come back in order";
      EXPECT_TRUE(headers[i].dwFlags & WHDR_DONE);
      EXPECT_FALSE(headers[i].dwFlags & WHDR_INQUEUE);
      EXPECT_EQ(waveOutUnprepareHeader(out, &headers[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
      EXPECT_FALSE(headers[i].dwFlags & WHDR_PREPARED);
    }
    EXPECT_EQ(waveOutReset(out), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
    Pump(2 + parts.size());
    EXPECT_EQ(received.back().message, MM_WOM_CLOSE);
    // The handle is gone.
    EXPECT_EQ(waveOutReset(out), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveOutClose(out), MMSYSERR_INVALHANDLE);
  }

  HWND window = nullptr;
  std::vector<Received> received;
};

TEST_F(WaveOutTest, FileSinkIsTheFirstDeviceAndKeepsEveryWholeFramePlayed) {
  qeltest::TempFolder dir("waveout");
  const UINT without = waveOutGetNumDevs();
  setenv("QEL_WAVEOUT_FILE", (dir / "played.pcm").c_str(), 1);
  ASSERT_EQ(waveOutGetNumDevs(), without + 1);
  WAVEOUTCAPSA caps{};
  ASSERT_EQ(waveOutGetDevCapsA(0, &caps, sizeof caps), MMSYSERR_NOERROR);
  EXPECT_STREQ(caps.szPname, "Wave file");
  EXPECT_EQ(waveOutGetDevCapsA(without + 1, &caps, sizeof caps), MMSYSERR_BADDEVICEID);

  // The second part ends in half a frame: only its whole frames are played.
  const std::string a = Bytes(112896, 1), b = Bytes(4002, 2);
  PlayThrough(WAVE_MAPPER, {a, b});
  EXPECT_EQ(qeltest::ReadFileText(dir / "played.pcm"), a + b.substr(0, 4000));
}

// Set to play at a sound device's pace, the file sink plays on a thread of
// its own: a write returns at once and a reset stops what is playing.
TEST_F(WaveOutTest, PacedFileSinkPlaysOnItsOwnThreadAndAResetStopsIt) {
  qeltest::TempFolder dir("waveout");
  const std::string file = dir / "played.pcm";
  setenv("QEL_WAVEOUT_FILE", file.c_str(), 1);
  setenv("QEL_WAVEOUT_FILE_PACED", "1", 1);
  const std::string a = Bytes(17640, 1), b = Bytes(4002, 2);
  PlayThrough(0, {a, b});
  EXPECT_EQ(qeltest::ReadFileText(file), a + b.substr(0, 4000));

  std::remove(file.c_str());
  received.clear();
  HWAVEOUT out = nullptr;
  std::vector<std::string> buffers;
  std::vector<WAVEHDR> headers;
  // The writes come back long before the last header could have been played.
  QueueTenSeconds(out, buffers, headers);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(headers.back().dwFlags & WHDR_INQUEUE);
  EXPECT_EQ(waveOutClose(out), WAVERR_STILLPLAYING);
  ASSERT_EQ(waveOutReset(out), MMSYSERR_NOERROR);
  for (const WAVEHDR& h : headers) EXPECT_FALSE(h.dwFlags & WHDR_INQUEUE);
  Pump(1 + headers.size());
  EXPECT_EQ(received.size(), 1 + headers.size()) << "one done message per header";
  // What was played before the reset is a start of the sound, in whole frames.
  const std::string played = qeltest::ReadFileText(file);
  EXPECT_LT(played.size(), 8u * 220500u);
  EXPECT_EQ(played.size() % 4, 0u);
  std::string all;
  for (const std::string& part : buffers) all += part;
  EXPECT_EQ(played, all.substr(0, played.size()));
  for (WAVEHDR& h : headers) EXPECT_EQ(waveOutUnprepareHeader(out, &h, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  EXPECT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
}

TEST_F(WaveOutTest, SoundOutputPlaysHeadersInOrderOnItsOwnThread) {
  setenv("QEL_WAVEOUT_DEVICE", "null", 1);
  if (waveOutGetNumDevs() == 0) GTEST_SKIP() << "ALSA's null output cannot be opened here";
  WAVEOUTCAPSA caps{};
  ASSERT_EQ(waveOutGetDevCapsA(0, &caps, sizeof caps), MMSYSERR_NOERROR);
  EXPECT_STREQ(caps.szPname, "Sound output null");
  PlayThrough(0, {Bytes(9408, 3), Bytes(4704, 4), Bytes(9408, 5)});
}

// ALSA's file output writing into a pipe that nobody reads until Release():
// the device's thread stops inside a write once the pipe is full, so the
// headers stay queued for as long as the test needs them to.
class HeldOutput {
 public:
  explicit HeldOutput(const qeltest::TempFolder& dir) : pipe_(dir / "held.pcm") {
    if (mkfifo(pipe_.c_str(), 0600) != 0) return;
    fd_ = ::open(pipe_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ >= 0) setenv("QEL_WAVEOUT_DEVICE", ("file:FILE=" + pipe_ + ",FORMAT=raw").c_str(), 1);
  }
  ~HeldOutput() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  bool Ready() const { return fd_ >= 0; }
  // Reads the pipe from now on, so the device's thread goes on.
  void Release() {
    reader_ = std::thread([this] {
      char buffer[65536];
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 50) > 0 && ::read(fd_, buffer, sizeof buffer) <= 0) Sleep(2);
      }
    });
  }

 private:
  std::string pipe_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread reader_;
};

// A reset takes back headers while the device's thread is in the middle of
// writing one: when it returns every header is done and its done message
// already posted, once each and in the order written.
TEST_F(WaveOutTest, ResetLeavesEveryHeaderDoneWithOneMessageEach) {
  qeltest::TempFolder dir("waveout");
  HeldOutput output(dir);
  ASSERT_TRUE(output.Ready());
  if (waveOutGetNumDevs() == 0) GTEST_SKIP() << "ALSA's file output cannot be opened here";
  HWAVEOUT out = nullptr;
  std::vector<std::string> buffers;
  std::vector<WAVEHDR> headers;
  QueueTenSeconds(out, buffers, headers);
  if (HasFatalFailure()) return;
  // The pipe holds far less than one header: none can have been played.
  for (const WAVEHDR& h : headers) EXPECT_TRUE(h.dwFlags & WHDR_INQUEUE);
  // A queued header cannot be unprepared, nor written again.
  WAVEHDR& last = headers.back();
  EXPECT_EQ(waveOutUnprepareHeader(out, &last, sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
  EXPECT_EQ(waveOutWrite(out, &last, sizeof(WAVEHDR)), MMSYSERR_INVALPARAM);
  EXPECT_EQ(waveOutClose(out), WAVERR_STILLPLAYING);
  output.Release();
  ASSERT_EQ(waveOutReset(out), MMSYSERR_NOERROR);
  for (const WAVEHDR& h : headers) {
    EXPECT_TRUE(h.dwFlags & WHDR_DONE);
    EXPECT_FALSE(h.dwFlags & WHDR_INQUEUE);
  }
  // The messages were posted before the reset returned: no waiting for them.
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  ASSERT_EQ(received.size(), 1 + headers.size()) << "one done message per header";
  for (size_t i = 0; i < headers.size(); ++i) {
    EXPECT_EQ(received[1 + i].message, MM_WOM_DONE);
    EXPECT_EQ(received[1 + i].header, reinterpret_cast<LPARAM>(&headers[i]));
  }
  for (WAVEHDR& h : headers) EXPECT_EQ(waveOutUnprepareHeader(out, &h, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  EXPECT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
}

TEST_F(WaveOutTest, RefusalsTable) {
  qeltest::TempFolder dir("waveout");
  setenv("QEL_WAVEOUT_DEVICE", "no-such-output", 1);
  EXPECT_EQ(waveOutGetNumDevs(), 0u);
  HWAVEOUT out = nullptr;
  WAVEFORMATEX format = CdFormat();
  EXPECT_EQ(waveOutOpen(&out, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL), MMSYSERR_NODRIVER) << "no device at all";

  setenv("QEL_WAVEOUT_FILE", (dir / "played.pcm").c_str(), 1);
  struct Case {
    const char* what;
    std::function<void(WAVEFORMATEX&)> change;
    MMRESULT result;
  } formats[] = {
      {"CD audio", [](WAVEFORMATEX&) {}, MMSYSERR_NOERROR},
      {"mono 8 bits", [](WAVEFORMATEX& f) { f.nChannels = 1, f.wBitsPerSample = 8, f.nBlockAlign = 1; },
       MMSYSERR_NOERROR},
      {"not PCM", [](WAVEFORMATEX& f) { f.wFormatTag = 353; }, WAVERR_BADFORMAT},
      {"24 bits", [](WAVEFORMATEX& f) { f.wBitsPerSample = 24, f.nBlockAlign = 6; }, WAVERR_BADFORMAT},
      {"three channels", [](WAVEFORMATEX& f) { f.nChannels = 3, f.nBlockAlign = 6; }, WAVERR_BADFORMAT},
      {"wrong block align", [](WAVEFORMATEX& f) { f.nBlockAlign = 3; }, WAVERR_BADFORMAT},
      {"no rate", [](WAVEFORMATEX& f) { f.nSamplesPerSec = 0; }, WAVERR_BADFORMAT},
  };
  for (const Case& c : formats) {
    WAVEFORMATEX f = CdFormat();
    c.change(f);
    EXPECT_EQ(waveOutOpen(nullptr, WAVE_MAPPER, &f, 0, 0, WAVE_FORMAT_QUERY), c.result) << c.what;
  }
  EXPECT_EQ(waveOutOpen(&out, WAVE_MAPPER, nullptr, 0, 0, CALLBACK_NULL), WAVERR_BADFORMAT);
  EXPECT_EQ(waveOutOpen(&out, 1, &format, 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);

  // A header must be prepared before it is written.
  ASSERT_EQ(waveOutOpen(&out, 0, &format, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
  std::string data = Bytes(16, 7);
  WAVEHDR header{};
  header.lpData = data.data();
  header.dwBufferLength = 16;
  EXPECT_EQ(waveOutWrite(out, &header, sizeof header), WAVERR_UNPREPARED);
  EXPECT_EQ(waveOutPrepareHeader(out, &header, sizeof header - 1), MMSYSERR_INVALPARAM);
  EXPECT_EQ(waveOutClose(out), MMSYSERR_NOERROR);

  // A file that cannot be made: the device is taken.
  setenv("QEL_WAVEOUT_FILE", (dir / "missing/played.pcm").c_str(), 1);
  EXPECT_EQ(waveOutOpen(&out, 0, &format, 0, 0, CALLBACK_NULL), MMSYSERR_ALLOCATED);
}

}  // namespace
