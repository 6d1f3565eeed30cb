// The preview player: the format preset, playback of the ring's first two
// buffers through the file sink, and WAV files mapped for reading, whole or
// refused when their chunks do not fit.
#include "compilation/wave_preview.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <string>

#include "qeltest/scoped_env.h"
#include "qeltest/temp_folder.h"

namespace {

void Put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void Put16(std::string& s, uint16_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>(v >> 8);
}

// A WAV file: format chunk of `formatSize` bytes (16 or 18), an optional fact
// chunk, and a data chunk that claims `claimed` bytes but holds `held`.
std::string Wav(uint32_t formatSize, bool fact, uint32_t claimed, uint32_t held) {
  std::string s = "RIFF";
  Put32(s, 0);
  s += "WAVEfmt ";
  Put32(s, formatSize);
  Put16(s, 1);
  Put16(s, 2);
  Put32(s, 44100);
  Put32(s, 176400);
  Put16(s, 4);
  Put16(s, 16);
  if (formatSize == 18) Put16(s, 0);
  if (fact) {
    s += "fact";
    Put32(s, 4);
    Put32(s, claimed / 4);
  }
  s += "data";
  Put32(s, claimed);
  for (uint32_t i = 0; i < held; ++i) s += static_cast<char>(i * 3);
  return s;
}

TEST(WavePreview, WaveFilesAreMappedOverTheirHeaderAndData) {
  qeltest::TempFolder dir("wavepreview");
  struct Case {
    const char* what;
    std::string bytes;
    BOOL result;
    DWORD header, data;
  } cases[] = {
      {"plain", Wav(16, false, 4000, 4000), TRUE, 44, 4000},
      {"18-byte format", Wav(18, false, 400, 400), TRUE, 46, 400},
      {"with a fact chunk", Wav(18, true, 400, 400), TRUE, 58, 400},
      {"data past the end", Wav(16, false, 1u << 30, 400), FALSE, 0, 0},
      {"one byte short", Wav(16, false, 401, 400), FALSE, 0, 0},
      {"no data", Wav(16, false, 0, 0), FALSE, 0, 0},
      {"cut in the header", Wav(16, false, 400, 400).substr(0, 30), FALSE, 0, 0},
      {"not a wave file", std::string(100, 'x'), FALSE, 0, 0},
  };
  for (const Case& c : cases) {
    const std::string path = dir / "t.wav";
    ASSERT_TRUE(qeltest::WriteFileText(path, c.bytes));
    CWavePreview player(nullptr);
    player.m_waveFileName = path.c_str();
    EXPECT_EQ(player.OpenWaveFile(), c.result) << c.what;
    EXPECT_EQ(player.FileHeaderSize(), c.header) << c.what;
    EXPECT_EQ(player.FileDataSize(), c.data) << c.what;
    if (c.result) {
      EXPECT_EQ(player.FileFormat().nSamplesPerSec, 44100u) << c.what;
      EXPECT_EQ(player.FileFormat().cbSize, 0) << c.what;
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(player.FileData()), c.data), c.bytes.substr(c.header))
          << c.what;
    }
  }
  // A file that cannot be opened maps nothing and is not an error.
  CWavePreview player(nullptr);
  player.m_waveFileName = (dir / "missing.wav").c_str();
  EXPECT_TRUE(player.OpenWaveFile());
  EXPECT_EQ(player.FileData(), nullptr);
}

// A named pipe under the wave file's name, with no writer: the window that
// opens it goes on at once, and the pipe is no wave file.
TEST(WavePreview, NamedPipeInTheFilesPlaceIsRefusedWithoutWaiting) {
  qeltest::TempFolder dir("wavepreview");
  const std::string fifo = dir / "t.wav";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  CWavePreview player(nullptr);
  player.m_waveFileName = fifo.c_str();
  std::future<BOOL> opened = std::async(std::launch::async, [&] { return player.OpenWaveFile(); });
  const bool waited = opened.wait_for(std::chrono::seconds(60)) != std::future_status::ready;
  if (waited) {
    // A writer lets a blocked open go, so that the test ends.
    const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) close(writer);
  }
  EXPECT_FALSE(opened.get());
  EXPECT_FALSE(waited) << "the open waited for a writer";
  EXPECT_EQ(player.FileData(), nullptr);
}

TEST(WavePreview, PlaybackStartsWithTheRingsFirstTwoBuffers) {
  qeltest::TempFolder dir("wavepreview");
  qeltest::ScopedEnv sink("QEL_WAVEOUT_FILE", dir / "played.pcm");
  std::vector<CString> names;
  ASSERT_TRUE(ListWaveOutDevices(names));
  EXPECT_EQ(names.front(), CString("Wave file"));

  CWavePreview player(nullptr);
  EXPECT_FALSE(player.OpenDevice()) << "no format chosen yet";
  ASSERT_TRUE(player.SetFormatPreset(0));
  EXPECT_EQ(player.Format()->nAvgBytesPerSec, 176400u);
  player.UseDefaultDevice();
  ASSERT_TRUE(player.OpenDevice());

  std::array<std::vector<BYTE>, compilation::kRingBuffers> buffers;
  std::array<DWORD, compilation::kRingBuffers> fills{};
  std::mutex ring;
  for (DWORD i = 0; i < compilation::kRingBuffers; ++i) {
    buffers[i].assign(compilation::kBlocksPerBuffer * compilation::kBlockBytes, static_cast<BYTE>(i + 1));
  }
  fills[0] = 32 * compilation::kBlockBytes;
  fills[1] = 5 * compilation::kBlockBytes;
  player.StartPlayback(buffers, fills, ring);
  EXPECT_EQ(player.m_ringPosition, 2);
  EXPECT_EQ(player.m_queuedBlocks, 37u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(player.Header(i)->dwBufferLength, fills[i]);
    EXPECT_TRUE(player.Header(i)->dwFlags & WHDR_DONE) << "the file sink takes a header at once";
  }
  EXPECT_TRUE(player.Close());
  EXPECT_FALSE(player.Close()) << "closed already";
  const std::string played = qeltest::ReadFileText(dir / "played.pcm");
  EXPECT_EQ(played, std::string(fills[0], '\1') + std::string(fills[1], '\2'));
}

}  // namespace
