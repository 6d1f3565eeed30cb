// Windows Media audio through the track codec: files made by ffmpeg's wmav2
// encoder are probed (duration, tags) and decoded to 44,100 Hz stereo like
// ffmpeg decodes them; seeks restart at the second asked for; files with
// video are refused.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "image/track_codec.h"
#include "media/wmvcore.h"
#include "media_test_support.h"

using media_test::ReadAll;
using media_test::ScratchDir;
using media_test::Shell;

QEL_EXPORT extern BOOL g_cdxMP3Decode, g_cdxMP3Encode, g_cdxWMADecode, g_cdxWMAEncode;

namespace {

using Bytes = std::vector<unsigned char>;

int16_t At(const Bytes& b, size_t i) { return static_cast<int16_t>(b[2 * i] | (b[2 * i + 1] << 8)); }

double Snr(const Bytes& reference, const unsigned char* test, size_t samples) {
  double signal = 0, noise = 0;
  for (size_t i = 0; i < samples; ++i) {
    const double r = At(reference, i), t = static_cast<int16_t>(test[2 * i] | (test[2 * i + 1] << 8));
    signal += r * r;
    noise += (r - t) * (r - t);
  }
  return noise == 0 ? 200 : 10 * std::log10(signal / noise);
}

class Wma : public ::testing::Test {
 protected:
  void SetUp() override {
    g_cdxWMADecode = WmIsAvailable(FALSE);
    if (!g_cdxWMADecode) GTEST_SKIP() << "FFmpeg offers no ASF/wmav2";
  }
  void TearDown() override { g_cdxWMADecode = FALSE; }

  struct Opened {
    CFile64 file;
    CTrackInfo info;
    std::unique_ptr<CCdxTrackCodec> codec;
  };
  std::unique_ptr<Opened> Open(const std::string& path) {
    auto o = std::make_unique<Opened>();
    DWORD system = 0;
    EXPECT_EQ(o->file.Init64(path.c_str(), FALSE, FALSE, &system), 0u);
    EXPECT_TRUE(ProbeTrackFile(o->file, nullptr, o->info, 0, 0, 2, 0, 0, -1, 0));
    DWORD result = 0;
    o->codec = std::make_unique<CCdxTrackCodec>(result, o->file, nullptr, FALSE, o->info);
    EXPECT_EQ(result, 1u);
    return o;
  }
  ScratchDir dir_{"wma"};
};

TEST_F(Wma, MonoFileDecodesToStereoLikeFfmpeg) {
  const std::string wma = dir_ / "mono.wma", ref = dir_ / "mono.raw";
  ASSERT_EQ(Shell("ffmpeg -hide_banner -loglevel error -y -f lavfi -i sine=frequency=700:duration=5 -ar 22050 -ac 1 "
                  "-c:a wmav2 -b:a 48k '" + wma + "'"),
            0);
  ASSERT_EQ(Shell("ffmpeg -hide_banner -loglevel error -y -i '" + wma + "' -ar 44100 -ac 2 -f s16le '" + ref + "'"), 0);
  auto o = Open(wma);
  EXPECT_EQ(o->info.m_kind, CdxTrackWma);
  EXPECT_NEAR(o->info.m_lengthBlocks, 375, 3);
  // The reader's output: 44,100 Hz stereo.
  EXPECT_EQ(o->codec->Info().m_avInfo.GetFrequency(), 44100u);
  EXPECT_EQ(o->codec->Info().m_avInfo.GetChannel(), 2u);
  ASSERT_TRUE(o->codec->Seek(0));
  Bytes pcm;
  // 60 blocks (141,120 bytes) exceed the ring's threshold: taken in pieces.
  for (DWORD done = 0; done < o->info.m_lengthBlocks + 10;) {
    const DWORD n = done % 2 ? 60 : 13;
    Bytes chunk(static_cast<size_t>(n) * 2352, 0xCD);
    ASSERT_TRUE(o->codec->Read(chunk.data(), static_cast<DWORD>(chunk.size())));
    pcm.insert(pcm.end(), chunk.begin(), chunk.end());
    done += n;
  }
  const Bytes want = ReadAll(ref);
  ASSERT_GT(want.size(), 4u * 44100 * 4);
  EXPECT_GT(Snr(want, pcm.data(), want.size() / 2 - 2000), 40.0);
  // Behind the stream: zeros.
  for (size_t i = want.size() + 8192; i < pcm.size(); ++i) ASSERT_EQ(pcm[i], 0) << i;
}

TEST_F(Wma, TagsAndSeek) {
  const std::string wma = dir_ / "tagged.wma", ref = dir_ / "tagged.raw";
  ASSERT_EQ(Shell("ffmpeg -hide_banner -loglevel error -y -f lavfi -i \"aevalsrc=sin(440*2*PI*t)*0.3+sin(13*t)*0.2:s=44100:d=6\" "
                  "-ac 2 -c:a wmav2 -b:a 128k -metadata title='A Title' -metadata artist='An Artist' "
                  "-metadata album='An Album' -metadata genre=Rock '" + wma + "'"),
            0);
  ASSERT_EQ(Shell("ffmpeg -hide_banner -loglevel error -y -i '" + wma + "' -ar 44100 -ac 2 -f s16le '" + ref + "'"), 0);
  auto o = Open(wma);
  EXPECT_STREQ((LPCSTR)o->info.m_title, "A Title");
  EXPECT_STREQ((LPCSTR)o->info.m_artist, "An Artist");
  EXPECT_STREQ((LPCSTR)o->info.m_albumTitle, "An Album");
  EXPECT_STREQ((LPCSTR)o->info.m_genre, "Rock");
  EXPECT_EQ(o->codec->Info().m_avInfo.GetAudioBitRate(), 128u);
  Bytes chunk(20 * 2352);
  ASSERT_TRUE(o->codec->Seek(0));
  ASSERT_TRUE(o->codec->Read(chunk.data(), static_cast<DWORD>(chunk.size())));
  // Block 187 lies in second 2: the reader restarts at 2 s.
  ASSERT_TRUE(o->codec->Seek(187));
  ASSERT_TRUE(o->codec->Read(chunk.data(), static_cast<DWORD>(chunk.size())));
  const Bytes want = ReadAll(ref);
  const size_t from = 2 * 44100 * 2;  // samples (both channels)
  EXPECT_GT(Snr(Bytes(want.begin() + static_cast<long>(from * 2), want.end()), chunk.data(), chunk.size() / 2), 30.0);
}

TEST_F(Wma, FileWithVideoIsRefused) {
  const std::string wmv = dir_ / "clip.wma";
  ASSERT_EQ(Shell("ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=duration=1:size=64x48 -f lavfi -i "
                  "sine=duration=1 -c:v wmv2 -c:a wmav2 -f asf '" + wmv + "'"),
            0);
  CFile64 file;
  DWORD system = 0;
  ASSERT_EQ(file.Init64(wmv.c_str(), FALSE, FALSE, &system), 0u);
  CTrackInfo info;
  EXPECT_FALSE(ProbeTrackFile(file, nullptr, info, 0, 0, 2, 0, 0, -1, 0));
  EXPECT_EQ(info.m_kind, CdxTrackRaw);
}

}  // namespace
