// Windows Media audio through the track codec: files made by ffmpeg's wmav2
// encoder are probed (duration, tags) and decoded to 44,100 Hz stereo like
// ffmpeg decodes them; seeks restart at the second asked for; files with
// video are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <thread>

#include "image/track_codec.h"
#include "image/track_codec_wma_ring.h"
#include "media/msacm.h"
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
    g_cdxWMAEncode = WmIsAvailable(TRUE);
    if (!g_cdxWMADecode || !g_cdxWMAEncode) GTEST_SKIP() << "FFmpeg offers no ASF/wmav2";
  }
  void TearDown() override { g_cdxWMADecode = g_cdxWMAEncode = FALSE; }

  struct Opened {
    ~Opened() {
      codec.reset();
      file.Deinit64();
    }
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
                  "-c:a wmav2 -b:a 48k '" +
                  wma + "'"),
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

// The track is as long as the decoded samples, not as the header's
// duration with its padding: ffmpeg's decode of the same file gives the
// length in blocks (rounded up), and the samples agree over it.
TEST_F(Wma, LengthComesFromTheDecodedSamples) {
  struct Case {
    const char* name;
    const char* args;
    int slack;  // blocks: resampling may end the stream a few samples apart
  };
  const Case cases[] = {{"10 s stereo at 44,100 Hz", "sine=frequency=440:duration=10 -ar 44100 -ac 2", 0},
                        {"7 s mono at 22,050 Hz", "sine=frequency=300:duration=7 -ar 22050 -ac 1", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string wma = dir_ / "length.wma", ref = dir_ / "length.raw";
    ASSERT_EQ(Shell(std::string("ffmpeg -hide_banner -loglevel error -y -f lavfi -i ") + c.args + " -c:a wmav2 '" +
                    wma + "'"),
              0);
    ASSERT_EQ(Shell("ffmpeg -hide_banner -loglevel error -y -i '" + wma + "' -ar 44100 -ac 2 -f s16le '" + ref + "'"),
              0);
    const Bytes want = ReadAll(ref);
    const long blocks = static_cast<long>((want.size() + 2351) / 2352);
    auto o = Open(wma);
    EXPECT_NEAR(static_cast<long>(o->info.m_lengthBlocks), blocks, c.slack);
    ASSERT_TRUE(o->codec->Seek(0));
    Bytes pcm(static_cast<size_t>(o->info.m_lengthBlocks) * 2352);
    ASSERT_TRUE(o->codec->Read(pcm.data(), static_cast<DWORD>(pcm.size())));
    const size_t common = std::min(pcm.size(), want.size()) / 2;
    EXPECT_GT(Snr(want, pcm.data(), common - 2000), 40.0);
  }
}

TEST_F(Wma, TagsAndSeek) {
  const std::string wma = dir_ / "tagged.wma", ref = dir_ / "tagged.raw";
  ASSERT_EQ(Shell("ffmpeg -hide_banner -loglevel error -y -f lavfi -i "
                  "\"aevalsrc=sin(440*2*PI*t)*0.3+sin(13*t)*0.2:s=44100:d=6\" "
                  "-ac 2 -c:a wmav2 -b:a 128k -metadata title='A Title' -metadata artist='An Artist' "
                  "-metadata album='An Album' -metadata genre=Rock '" +
                  wma + "'"),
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
                  "sine=duration=1 -c:v wmv2 -c:a wmav2 -f asf '" +
                  wmv + "'"),
            0);
  CFile64 file;
  DWORD system = 0;
  ASSERT_EQ(file.Init64(wmv.c_str(), FALSE, FALSE, &system), 0u);
  CTrackInfo info;
  EXPECT_FALSE(ProbeTrackFile(file, nullptr, info, 0, 0, 2, 0, 0, -1, 0));
  EXPECT_EQ(info.m_kind, CdxTrackRaw);
}

// Writes `seconds` of a 16-bit stereo sine through an encoding codec.
void EncodeWma(const std::string& path, DWORD kbps, DWORD rate, DWORD channels, double seconds) {
  CTrackInfo info;
  info.m_kind = CdxTrackWma;
  info.m_blockType = 2;
  info.m_avInfo.SetAudioBitRate(kbps);
  info.m_avInfo.SetFrequency(rate);
  info.m_avInfo.SetChannel(channels);
  info.m_avInfo.SetSample(16);
  info.m_title = "Written Title";
  info.m_artist = "Written Artist";
  info.m_albumTitle = "Written Album";
  CFile64 file;
  DWORD system = 0;
  ASSERT_EQ(file.Init64(path.c_str(), TRUE, FALSE, &system), 0u);
  DWORD result = 0;
  {
    CCdxTrackCodec codec(result, file, nullptr, TRUE, info);
    ASSERT_EQ(result, 1u);
    const size_t blocks = static_cast<size_t>(seconds * 75);
    Bytes pcm(26 * 2352);
    size_t frame = 0;
    for (size_t done = 0; done < blocks; done += 26) {
      for (size_t i = 0; i < pcm.size() / 4; ++i, ++frame) {
        const int16_t v = static_cast<int16_t>(9000 * std::sin(2 * M_PI * 500 * frame / 44100.0));
        for (int c = 0; c < 2; ++c) {
          pcm[4 * i + 2 * c] = static_cast<unsigned char>(v);
          pcm[4 * i + 2 * c + 1] = static_cast<unsigned char>(v >> 8);
        }
      }
      ASSERT_TRUE(codec.Write(pcm.data(), static_cast<DWORD>(pcm.size())));
    }
  }
  file.Deinit64();
}

TEST_F(Wma, WrittenFilesReadBackWithTheirProfiles) {
  struct Case {
    DWORD kbps, rate, channels;
  };
  // 128 kbit/s stereo takes a system profile; 64 kbit/s mono at 32,000 Hz
  // has none and builds the custom profile from the best format of tag 353.
  for (const Case& c : {Case{128, 44100, 2}, Case{64, 32000, 1}}) {
    SCOPED_TRACE(c.kbps);
    const std::string path = dir_ / "out.wma";
    EncodeWma(path, c.kbps, c.rate, c.channels, 4);
    std::string out;
    ASSERT_EQ(Shell("ffprobe -v error -show_entries format=format_name:stream=codec_name,sample_rate,channels,"
                    "bit_rate:format_tags=title,artist,author,album -of default=nw=1 '" +
                        path + "'",
                    &out),
              0)
        << out;
    EXPECT_NE(out.find("format_name=asf"), std::string::npos) << out;
    EXPECT_NE(out.find("codec_name=wmav2"), std::string::npos) << out;
    EXPECT_NE(out.find("sample_rate=" + std::to_string(c.rate)), std::string::npos) << out;
    EXPECT_NE(out.find("channels=" + std::to_string(c.channels)), std::string::npos) << out;
    EXPECT_NE(out.find("bit_rate=" + std::to_string(c.kbps * 1000)), std::string::npos) << out;
    EXPECT_NE(out.find("Written Title"), std::string::npos) << out;
    EXPECT_NE(out.find("Written Artist"), std::string::npos) << out;
    EXPECT_NE(out.find("Written Album"), std::string::npos) << out;
    // And the probe reads it back.
    auto o = Open(path);
    EXPECT_STREQ((LPCSTR)o->info.m_title, "Written Title");
    EXPECT_NEAR(o->info.m_lengthBlocks, 300, 20);  // the last frame is padded
  }
  // The system profiles: one at 128 kbit/s stereo, none at 64 kbit/s mono
  // 32,000 Hz.
  IWMProfileManager* manager = nullptr;
  ASSERT_EQ(WMCreateProfileManager(&manager), S_OK);
  DWORD count = 0;
  manager->GetSystemProfileCount(&count);
  bool has128 = false, has64mono = false;
  for (DWORD i = 0; i < count; ++i) {
    IWMProfile* profile = nullptr;
    ASSERT_EQ(manager->LoadSystemProfile(i, &profile), S_OK);
    IWMStreamConfig* stream = nullptr;
    ASSERT_EQ(profile->GetStream(0, &stream), S_OK);
    IWMMediaProps* props = nullptr;
    ASSERT_EQ(stream->QueryInterface(IID_IWMMediaProps, reinterpret_cast<void**>(&props)), S_OK);
    DWORD size = 0;
    props->GetMediaType(nullptr, &size);
    std::vector<BYTE> memory(size);
    auto* type = reinterpret_cast<WM_MEDIA_TYPE*>(memory.data());
    ASSERT_EQ(props->GetMediaType(type, &size), S_OK);
    WAVEFORMATEX f;
    std::memcpy(&f, type->pbFormat, sizeof f);
    DWORD bitrate = 0;
    stream->GetBitrate(&bitrate);
    has128 |= bitrate == 128000 && f.nChannels == 2 && f.nSamplesPerSec == 44100;
    has64mono |= bitrate == 64000 && f.nChannels == 1 && f.nSamplesPerSec == 32000;
    props->Release();
    stream->Release();
    profile->Release();
  }
  manager->Release();
  EXPECT_TRUE(has128);
  EXPECT_FALSE(has64mono);
}

TEST_F(Wma, FormatChoiceScoresRateBitRateChannelsAndBits) {
  struct Case {
    DWORD bitRate, rate, channels;
    DWORD wantRate, wantChannels, wantBitRate;
  };
  const Case cases[] = {
      {64000, 32000, 1, 32000, 1, 64000},  // exact
      {20000, 22050, 2, 22050, 2, 24000},  // below the encoder's least rate: the nearest
      {128000, 44100, 2, 44100, 2, 128000},
  };
  for (const Case& c : cases) {
    CCodecInfo info;
    EXPECT_EQ(info.Find(WAVE_FORMAT_WMAUDIO2, c.bitRate, c.rate, c.channels, 16), 0);
    ASSERT_NE(info.Format(), nullptr);
    EXPECT_EQ(info.Format()->wFormatTag, WAVE_FORMAT_WMAUDIO2);
    EXPECT_EQ(info.Format()->nSamplesPerSec, c.wantRate);
    EXPECT_EQ(info.Format()->nChannels, c.wantChannels);
    EXPECT_EQ(info.Format()->nAvgBytesPerSec * 8, c.wantBitRate);
    EXPECT_EQ(info.Drivers(), 1u);
  }
  CCodecInfo none;
  EXPECT_EQ(none.Find(0x55, 128000, 44100, 2, 16), 0);  // a tag no driver has
  EXPECT_EQ(none.Format(), nullptr);
}

// The codec's caller waits in the ring for the reader's delivery thread. A
// delivery thread that ends without the end of the stream (its decoder
// died), or that stays silent past the stall time, fails the caller's read
// instead of holding it for ever; a thread that delivers and ends the stream
// hands over its data. The stand-in delivery thread talks to the callback and
// the ring as a reader does.
TEST(WmaRing, TheCallersReadEndsWhenTheDeliveryThreadDiesOrHangs) {
  enum Producer { kDelivers, kDies, kStaysSilent };
  const struct {
    const char* name;
    Producer producer;
    DWORD stallMs;
    bool data;
  } cases[] = {{"delivers and ends the stream", kDelivers, kWmaStallMs, true},
               {"ends without the end of the stream", kDies, kWmaStallMs, false},
               {"stays silent past the stall time", kStaysSilent, 300, false}};
  for (const auto& c : cases) {
    auto* callback = new CRCallback;
    callback->m_ring = new CWmaAsyncIO(kRingLength, 0, kRingThreshold, callback->m_endEvent, callback->m_abort,
                                       c.stallMs);
    ASSERT_TRUE(callback->m_ring->Open()) << c.name;
    std::promise<void> release;
    std::thread delivery([&, future = release.get_future()]() mutable {
      callback->OnStatus(WMT_STARTED, S_OK, WMT_TYPE_DWORD, nullptr, nullptr);
      if (c.producer == kDelivers) {
        BYTE* space = callback->m_ring->WriteBufferGet(4000);
        std::memset(space, 0x5A, 4000);
        callback->m_ring->WriteBufferRelease();
        callback->OnStatus(WMT_EOF, S_OK, WMT_TYPE_DWORD, nullptr, nullptr);
      } else if (c.producer == kStaysSilent) {
        future.wait();  // alive, but never delivering
      }
    });
    auto read = std::async(std::launch::async, [&] {
      const BYTE* block = callback->m_ring->ReadBufferGet(8192);
      return block == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(block), 8192);
    });
    const bool returned = read.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    release.set_value();
    delivery.join();
    if (!returned) {
      // Release the waiting read before the case fails.
      SetEvent(callback->m_abort);
      read.wait();
    }
    ASSERT_TRUE(returned) << c.name;
    const std::string block = read.get();
    if (c.data) {
      // The stream's end: what was delivered, then zeros.
      ASSERT_EQ(block.size(), 8192u) << c.name;
      EXPECT_EQ(block.substr(0, 4000), std::string(4000, '\x5A')) << c.name;
      EXPECT_EQ(block.substr(4000), std::string(4192, '\0')) << c.name;
    } else {
      EXPECT_TRUE(block.empty()) << c.name;
    }
    EXPECT_EQ(callback->m_deliveryLost.load() != FALSE, c.producer != kDelivers) << c.name;
    callback->Release();
  }
}

}  // namespace
