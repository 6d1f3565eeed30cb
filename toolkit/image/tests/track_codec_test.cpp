// The track codec: MP3 decoding against mpg123, WAV conversion against sox,
// MP3 and WAV encoding checked by ffprobe, mpg123 and sox, MPEG sectors
// with their sub-headers, and CD+G packs carried through a companion file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numeric>

#include "core/raw_coder.h"
#include "image/track_codec.h"
#include "media_test_support.h"

using media_test::Probe;
using media_test::ReadAll;
using media_test::ScratchDir;
using media_test::Shell;
using media_test::WriteAll;

QEL_EXPORT extern BOOL g_cdxMP3Decode, g_cdxMP3Encode, g_cdxWMADecode, g_cdxWMAEncode;

namespace {

const std::string kTestData = QEL_TESTDATA_DIR;
using Bytes = std::vector<unsigned char>;

class TrackCodec : public ::testing::Test {
 protected:
  void SetUp() override { g_cdxMP3Decode = g_cdxMP3Encode = TRUE; }

  // Probes `path` and decodes the whole track in reads of `blocks` blocks
  // (a list used round-robin).
  Bytes Decode(const std::string& path, DWORD flags, std::vector<DWORD> reads = {27}, CTrackInfo* probed = nullptr) {
    CFile64 file;
    DWORD system = 0;
    EXPECT_EQ(file.Init64(path.c_str(), FALSE, FALSE, &system), 0u);
    CTrackInfo info;
    EXPECT_TRUE(ProbeTrackFile(file, nullptr, info, 0, 0, 2, 0, 0, -1, flags)) << path;
    if (probed != nullptr) *probed = info;
    DWORD result = 0;
    CCdxTrackCodec codec(result, file, nullptr, FALSE, info);
    EXPECT_EQ(result, 1u);
    if (result != 1) return {};
    EXPECT_TRUE(codec.Seek(0));
    const DWORD size = CdxBlockSizeFromType(static_cast<int>(info.m_blockType));
    Bytes out;
    DWORD done = 0;
    for (size_t i = 0; done < info.m_lengthBlocks; ++i) {
      const DWORD n = std::min(reads[i % reads.size()], info.m_lengthBlocks - done);
      Bytes chunk(static_cast<size_t>(n) * size, 0xCD);
      EXPECT_TRUE(codec.Read(chunk.data(), static_cast<DWORD>(chunk.size())));
      out.insert(out.end(), chunk.begin(), chunk.end());
      done += n;
    }
    return out;
  }

  // The samples of a WAV file's data chunk (ffmpeg and sox write 44 bytes
  // of header when asked for plain PCM).
  static Bytes WavData(const std::string& path) {
    Bytes b = ReadAll(path);
    size_t at = 12;
    while (at + 8 <= b.size()) {
      const DWORD size = b[at + 4] | (b[at + 5] << 8) | (b[at + 6] << 16) | (DWORD(b[at + 7]) << 24);
      if (std::memcmp(b.data() + at, "data", 4) == 0)
        return Bytes(b.begin() + static_cast<long>(at + 8),
                     b.begin() + static_cast<long>(std::min<size_t>(b.size(), at + 8 + size)));
      at += 8 + size + (size & 1);
    }
    return {};
  }

  ScratchDir dir_{"codec"};
};

int16_t Sample(const Bytes& b, size_t i) { return static_cast<int16_t>(b[2 * i] | (b[2 * i + 1] << 8)); }

// Signal-to-noise ratio (dB) of `test` against `reference`, 16-bit samples.
double Snr(const Bytes& reference, const Bytes& test, size_t skip) {
  const size_t n = std::min(reference.size(), test.size()) / 2;
  double signal = 0, noise = 0;
  for (size_t i = skip; i < n; ++i) {
    const double r = Sample(reference, i), t = Sample(test, i);
    signal += r * r;
    noise += (r - t) * (r - t);
  }
  return noise == 0 ? 200 : 10 * std::log10(signal / noise);
}

TEST_F(TrackCodec, Mp3DecodesLikeMpg123) {
  struct Case {
    const char* name;
    const char* args;
  };
  const Case cases[] = {
      {"cbr", "-ar 44100 -ac 2 -b:a 128k -metadata title=Tagged"},
      {"vbr", "-ar 44100 -ac 2 -q:a 3"},
      {"mono", "-ar 44100 -ac 1 -b:a 64k"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string mp3 = dir_ / (std::string(c.name) + ".mp3");
    const std::string ref = dir_ / (std::string(c.name) + ".wav");
    ASSERT_EQ(Shell(std::string("ffmpeg -hide_banner -loglevel error -y -f lavfi -i "
                                "sine=frequency=330:duration=4 -af volume=0.5 ") +
                    c.args + " '" + mp3 + "'"),
              0);
    ASSERT_EQ(Shell("mpg123 -q --stereo -w '" + ref + "' '" + mp3 + "'"), 0);
    CTrackInfo info;
    const Bytes pcm = Decode(mp3, 0, {27, 1, 5}, &info);
    const Bytes want = WavData(ref);
    ASSERT_FALSE(want.empty());
    ASSERT_GE(pcm.size(), want.size() > 2352 ? want.size() - 2352 : 0);
    // The same library with the same gapless setting: equal samples; the
    // codec's last block is padded with silence.
    const size_t n = std::min(pcm.size(), want.size());
    EXPECT_EQ(0, std::memcmp(pcm.data(), want.data(), n))
        << "first difference at " << std::mismatch(pcm.begin(), pcm.begin() + n, want.begin()).first - pcm.begin();
    for (size_t i = n; i < pcm.size(); ++i) ASSERT_EQ(pcm[i], 0) << i;
  }
}

// A stream at another rate is converted to 44,100 Hz in step with its
// source: against ffmpeg's conversion of the same file the samples agree
// to the end (a drift of a sample a second leaves about 10 dB at 2 kHz).
TEST_F(TrackCodec, Mp3AtOtherRatesStaysInStepWithFfmpeg) {
  struct Case {
    const char* name;
    const char* args;
  };
  for (const Case& c : {Case{"48k", "-ar 48000 -ac 2 -b:a 192k"}, Case{"32k", "-ar 32000 -ac 2 -b:a 128k"},
                        Case{"22k", "-ar 22050 -ac 2 -b:a 64k"}}) {
    SCOPED_TRACE(c.name);
    const std::string mp3 = dir_ / (std::string(c.name) + ".mp3");
    const std::string ref = dir_ / (std::string(c.name) + ".raw");
    ASSERT_EQ(Shell(std::string("ffmpeg -hide_banner -loglevel error -y -f lavfi -i "
                                "sine=frequency=2000:duration=8 -af volume=0.5 ") +
                    c.args + " '" + mp3 + "'"),
              0);
    ASSERT_EQ(Shell("ffmpeg -hide_banner -loglevel error -y -i '" + mp3 + "' -ar 44100 -ac 2 -f s16le '" + ref + "'"),
              0);
    const Bytes want = ReadAll(ref);
    const Bytes pcm = Decode(mp3, 0, {27, 1, 5});
    ASSERT_FALSE(want.empty());
    // As long as ffmpeg's, the last block completed with silence.
    EXPECT_GE(pcm.size(), want.size());
    EXPECT_LT(pcm.size(), want.size() + 2 * 2352);
    const size_t n = std::min(pcm.size(), want.size());
    // The last second on its own: a drift shows most at the end.
    const Bytes tailWant(want.begin() + static_cast<long>(n - 176400), want.begin() + static_cast<long>(n));
    const Bytes tailPcm(pcm.begin() + static_cast<long>(n - 176400), pcm.begin() + static_cast<long>(n));
    EXPECT_GT(Snr(want, pcm, 0), 30);
    EXPECT_GT(Snr(tailWant, tailPcm, 0), 30);
  }
}

TEST_F(TrackCodec, Mp3SeekRestartsAtItsTime) {
  const std::string mp3 = dir_ / "s.mp3";
  const std::string ref = dir_ / "s.wav";
  ASSERT_EQ(Shell("ffmpeg -hide_banner -loglevel error -y -f lavfi -i sine=frequency=440:duration=6 -af "
                  "volume=0.5 -b:a 128k '" +
                  mp3 + "'"),
            0);
  ASSERT_EQ(Shell("mpg123 -q --stereo -r 44100 -w '" + ref + "' '" + mp3 + "'"), 0);
  const Bytes want = WavData(ref);
  CFile64 file;
  DWORD system = 0;
  ASSERT_EQ(file.Init64(mp3.c_str(), FALSE, FALSE, &system), 0u);
  CTrackInfo info;
  ASSERT_TRUE(ProbeTrackFile(file, nullptr, info, 0, 0, 2, 0, 0, -1, 0));
  DWORD result = 0;
  CCdxTrackCodec codec(result, file, nullptr, FALSE, info);
  ASSERT_EQ(result, 1u);
  Bytes chunk(30 * 2352);
  ASSERT_TRUE(codec.Seek(0));
  ASSERT_TRUE(codec.Read(chunk.data(), 2352 * 3));  // leaves decoded bytes behind
  ASSERT_TRUE(codec.Seek(300));                     // 4 s
  ASSERT_TRUE(codec.Read(chunk.data(), static_cast<DWORD>(chunk.size())));
  // Decoding restarts at the frame that holds 4 s: the samples match the
  // reference a little before 4 s (frames of 1,152 samples), never those
  // left from the first read.
  // reference within two frames of 4 s (a frame holds 1,152 samples; the
  // encoder delay is not trimmed after a seek), never those left from the
  // first read.
  const long target = 4 * 44100;
  long offset = -1;
  for (long at = 0; at + 9216 <= static_cast<long>(want.size() / 4) && offset < 0; ++at)
    if (std::memcmp(want.data() + (at + 4608) * 4, chunk.data() + 4608 * 4, 4 * 4608) == 0) offset = at;
  // mpg123 restarts a few frames early so that the bit reservoir is full.
  EXPECT_GE(offset, target - 8 * 1152) << "decoding restarts near 4 s";
  EXPECT_LE(offset, target + 1152) << "decoding restarts near 4 s";
  EXPECT_FALSE(codec.Seek(75 * 60));  // beyond the end
}

// A VBR stream without a Xing/Info header decodes to its end: every sample
// mpg123 gives, not the length its first frame's bit rate suggests.
TEST_F(TrackCodec, Mp3WithoutLengthHeaderDecodesToItsEnd) {
  for (const char* tool : {"lame", "sox", "mpg123"}) QEL_REQUIRE_TOOL(tool);
  const std::string wav = dir_ / "music.wav", mp3 = dir_ / "bare.mp3", ref = dir_ / "bare.wav";
  ASSERT_EQ(Shell("sox -n -r 44100 -c 2 -b 16 '" + wav + "' synth 8.9 pinknoise vol 0.3 pad 1 0"), 0);
  ASSERT_EQ(Shell("lame --quiet -V2 -t '" + wav + "' '" + mp3 + "'"), 0);
  ASSERT_EQ(Shell("mpg123 -q --stereo -w '" + ref + "' '" + mp3 + "'"), 0);
  const Bytes want = WavData(ref);
  const Bytes pcm = Decode(mp3, 0, {27, 1, 5});
  ASSERT_GT(want.size(), 9u * 176400);
  ASSERT_GE(pcm.size(), want.size());
  EXPECT_LT(pcm.size(), want.size() + 2352);
  EXPECT_EQ(0, std::memcmp(pcm.data(), want.data(), want.size()));
}

TEST_F(TrackCodec, WavPlainReadsUnchanged) {
  const std::string wav = dir_ / "p.wav";
  ASSERT_EQ(Shell("ffmpeg -hide_banner -loglevel error -y -f lavfi -i sine=duration=1.01 -ac 2 -ar 44100 "
                  "-c:a pcm_s16le -bitexact '" +
                  wav + "'"),
            0);
  const Bytes data = WavData(wav);
  const Bytes pcm = Decode(wav, 0, {7, 13});
  ASSERT_GE(pcm.size(), data.size());
  EXPECT_EQ(0, std::memcmp(pcm.data(), data.data(), data.size()));
  for (size_t i = data.size(); i < pcm.size(); ++i) ASSERT_EQ(pcm[i], 0);
}

TEST_F(TrackCodec, WavEightBitMonoBecomesStereo) {
  const std::string wav = dir_ / "m.wav";
  ASSERT_EQ(Shell("ffmpeg -hide_banner -loglevel error -y -f lavfi -i sine=frequency=300:duration=1.3 -ac 1 "
                  "-ar 44100 -c:a pcm_u8 -bitexact '" +
                  wav + "'"),
            0);
  const Bytes data = WavData(wav);
  for (const std::vector<DWORD>& reads : {std::vector<DWORD>{1}, {27}, {2, 49, 5}}) {
    const Bytes pcm = Decode(wav, 0x40, reads);
    ASSERT_EQ(pcm.size() % 2352, 0u);
    ASSERT_GE(pcm.size(), data.size() * 4);
    for (size_t i = 0; i < data.size(); ++i) {
      const int16_t expected = static_cast<int16_t>((data[i] - 128) * 256);
      ASSERT_EQ(Sample(pcm, 2 * i), expected) << i;
      ASSERT_EQ(Sample(pcm, 2 * i + 1), expected) << i;
    }
    // The rest of the last request is silence, not stale bytes.
    for (size_t i = data.size() * 4; i < pcm.size(); ++i) ASSERT_EQ(pcm[i], 0) << i;
  }
}

// 24-bit PCM (ffmpeg writes it as WAVE_FORMAT_EXTENSIBLE) keeps the upper
// 16 bits of every sample: the same samples as ffmpeg's 16-bit output.
TEST_F(TrackCodec, Wav24BitDecodesLikeFfmpeg) {
  const std::string wav = dir_ / "w.wav", ref = dir_ / "w.raw";
  ASSERT_EQ(Shell("ffmpeg -hide_banner -loglevel error -y -f lavfi -i sine=frequency=700:duration=1.2 "
                  "-af volume=0.8 -ac 2 -ar 44100 -c:a pcm_s24le -bitexact '" +
                  wav + "'"),
            0);
  ASSERT_EQ(Shell("ffmpeg -hide_banner -loglevel error -y -i '" + wav + "' -f s16le -ac 2 -ar 44100 '" + ref + "'"), 0);
  const Bytes want = ReadAll(ref);
  ASSERT_EQ(want.size(), 211680u);
  for (const std::vector<DWORD>& reads : {std::vector<DWORD>{1}, {27}, {2, 49, 5}}) {
    CTrackInfo info;
    const Bytes pcm = Decode(wav, 0x40, reads, &info);
    EXPECT_EQ(info.m_dataLength, want.size());
    ASSERT_GE(pcm.size(), want.size());
    EXPECT_EQ(0, std::memcmp(pcm.data(), want.data(), want.size()));
    for (size_t i = want.size(); i < pcm.size(); ++i) ASSERT_EQ(pcm[i], 0) << i;
  }
}

TEST_F(TrackCodec, WavRateConversionAgainstSox) {
  struct Case {
    const char* args;
    double snr;  // dB; 8-bit samples bring their own noise floor
  };
  const Case cases[] = {{"-ar 22050 -ac 2 -c:a pcm_s16le", 50},
                        {"-ar 48000 -ac 2 -c:a pcm_s16le", 50},
                        {"-ar 22050 -ac 1 -c:a pcm_u8", 40},
                        {"-ar 32000 -ac 1 -c:a pcm_s16le", 50},
                        {"-ar 22050 -ac 1 -c:a pcm_s24le", 50}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const std::string wav = dir_ / "in.wav", ref = dir_ / "ref.wav";
    ASSERT_EQ(Shell(std::string("ffmpeg -hide_banner -loglevel error -y -f lavfi -i "
                                "sine=frequency=1000:duration=2 -af volume=0.7 ") +
                    c.args + " -bitexact '" + wav + "'"),
              0);
    ASSERT_EQ(Shell("sox '" + wav + "' -r 44100 -c 2 -b 16 '" + ref + "'"), 0);
    CTrackInfo info;
    const Bytes pcm = Decode(wav, 0x40, {27, 3}, &info);
    EXPECT_EQ(info.m_dataLength, 2ull * 176400);
    EXPECT_EQ(pcm.size(), ((2ull * 176400 + 2351) / 2352) * 2352);
    const Bytes want = WavData(ref);
    // The filter's delay is compensated by its history: samples line up.
    EXPECT_GT(Snr(want, pcm, 4410), c.snr);
  }
}

TEST_F(TrackCodec, ResamplerAndDither) {
  EXPECT_EQ(ResamplerOpen(999, 44100, 2, 4, FALSE, FALSE), nullptr);
  EXPECT_EQ(ResamplerOpen(44100, 100001, 2, 4, FALSE, FALSE), nullptr);
  // A constant comes through a conversion unchanged (the filter's gain is 1).
  SCdxResampler* r = ResamplerOpen(22050, 44100, 1, 4, FALSE, FALSE);
  ASSERT_NE(r, nullptr);
  std::vector<float> in(22050, 0.5f), out;
  const int made = ResamplerProcess(r, in.data(), static_cast<int>(in.size()), out);
  EXPECT_NEAR(made, 44100 - 2 * 11, 4);
  for (int i = 200; i < made - 200; ++i) ASSERT_NEAR(out[static_cast<size_t>(i)], 0.5f, 0.002f) << i;
  ResamplerClose(r);
  // The dither moves a sample by less than one step.
  SCdxDitherRandom* random = DitherRandomCreate();
  ASSERT_NE(random, nullptr);
  std::vector<float> values = {0.25f, -0.25f, 0.999f, -1.5f, 1.5f};
  for (int round = 0; round < 300; ++round) {
    BYTE pcm[10];
    ASSERT_TRUE(FloatToPcm(values.data(), 1, 5, 1, 16, pcm, random));
    EXPECT_NEAR(Sample(Bytes(pcm, pcm + 10), 0), 8192, 1);
    EXPECT_NEAR(Sample(Bytes(pcm, pcm + 10), 1), -8192, 1);
    EXPECT_EQ(Sample(Bytes(pcm, pcm + 10), 3), -32768);
    EXPECT_EQ(Sample(Bytes(pcm, pcm + 10), 4), 32767);
  }
  DitherRandomFree(random);
}

CTrackInfo TargetInfo(LONG kind, DWORD blockType, DWORD quality, DWORD bitRate, DWORD channels) {
  CTrackInfo info;
  info.m_kind = kind;
  info.m_blockType = blockType;
  info.m_avInfo.SetQuality(quality);
  info.m_avInfo.SetAudioBitRate(bitRate);
  info.m_avInfo.SetChannel(channels);
  info.m_avInfo.SetFrequency(44100);
  info.m_title = "Title of the track";
  info.m_artist = "Artist";
  info.m_albumTitle = "Album";
  info.m_cdTextValue = 12;
  return info;
}

// Writes `pcm` through an encoding codec in runs of `run` blocks.
void Encode(const std::string& path, const CTrackInfo& info, const Bytes& pcm, DWORD run = 26) {
  CFile64 file;
  DWORD system = 0;
  ASSERT_EQ(file.Init64(path.c_str(), TRUE, FALSE, &system), 0u);
  DWORD result = 0;
  {
    CCdxTrackCodec codec(result, file, nullptr, TRUE, info);
    ASSERT_EQ(result, 1u);
    const DWORD size = CdxBlockSizeFromType(static_cast<int>(info.m_blockType));
    for (size_t at = 0; at < pcm.size(); at += static_cast<size_t>(run) * size) {
      Bytes chunk(pcm.begin() + static_cast<long>(at),
                  pcm.begin() + static_cast<long>(std::min(pcm.size(), at + static_cast<size_t>(run) * size)));
      ASSERT_TRUE(codec.Write(chunk.data(), static_cast<DWORD>(chunk.size())));
    }
  }
  file.Deinit64();
}

Bytes Sine(double seconds, double frequency) {
  const size_t frames = static_cast<size_t>(seconds * 44100 / 588) * 588;
  Bytes pcm(frames * 4);
  for (size_t i = 0; i < frames; ++i) {
    const int16_t v = static_cast<int16_t>(12000 * std::sin(2 * M_PI * frequency * i / 44100));
    for (int c = 0; c < 2; ++c) {
      pcm[4 * i + 2 * c] = static_cast<unsigned char>(v);
      pcm[4 * i + 2 * c + 1] = static_cast<unsigned char>(v >> 8);
    }
  }
  return pcm;
}

TEST_F(TrackCodec, Mp3Encoding) {
  const Bytes pcm = Sine(5, 440);
  struct Case {
    const char* name;
    DWORD quality, bitRate, channels;
  };
  const Case cases[] = {{"cbr", 1, 192, 2}, {"vbr", 4, 0, 2}, {"mono", 0, 96, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_ / (std::string(c.name) + ".mp3");
    // An older, longer file at the target leaves nothing behind.
    WriteAll(path, Bytes(3'000'000, 0x55));
    Encode(path, TargetInfo(CdxTrackMp3, 2, c.quality, c.bitRate, c.channels), pcm);
    const Bytes bytes = ReadAll(path);
    ASSERT_GT(bytes.size(), 128u);
    EXPECT_LT(bytes.size(), 1'000'000u);
    const Bytes tag(bytes.end() - 128, bytes.end());
    EXPECT_EQ(std::string(tag.begin(), tag.begin() + 3), "TAG");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(tag.data()) + 3), "Title of the track");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(tag.data()) + 33), "Artist");
    EXPECT_EQ(tag[127], 12);
    auto audio = Probe(path, "audio");
    auto format = Probe(path, "format");
    EXPECT_EQ(audio["sample_rate"], "44100");
    EXPECT_EQ(audio["channels"], c.channels == 1 ? "1" : "2");
    if (c.bitRate != 0) {
      EXPECT_EQ(audio["bit_rate"], std::to_string(c.bitRate * 1000));
    }
    EXPECT_NEAR(std::atof(format["duration"].c_str()), 5.0, c.bitRate != 0 ? 0.1 : 0.05);
    std::string out;
    EXPECT_EQ(Shell("mpg123 -t '" + path + "'", &out), 0) << out;
    const std::string ref = dir_ / "back.wav";
    ASSERT_EQ(Shell("mpg123 -q --stereo -r 44100 -w '" + ref + "' '" + path + "'"), 0);
    const Bytes back = WavData(ref);
    // The whole stream is there (the encoder's last frames too); a stream
    // without a header frame adds the encoder's delay and padding.
    EXPECT_GE(back.size(), pcm.size());
    EXPECT_LT(back.size(), pcm.size() + 3 * 1152 * 4);
    if (c.bitRate == 0) {
      // The final VBR header frame sits at the start.
      const std::string head(bytes.begin(), bytes.begin() + 200);
      EXPECT_NE(head.find("Xing"), std::string::npos);
    }
  }
}

TEST_F(TrackCodec, WavEncoding) {
  const Bytes pcm = Sine(1, 1000);
  const std::string path = dir_ / "w.wav";
  WriteAll(path, Bytes(1'000'000, 0x11));
  Encode(path, TargetInfo(CdxTrackWav, 2, 0, 0, 2), pcm, 7);
  std::string out;
  ASSERT_EQ(Shell("sox --i '" + path + "'", &out), 0) << out;
  EXPECT_NE(out.find("Sample Rate    : 44100"), std::string::npos) << out;
  EXPECT_NE(out.find("Channels       : 2"), std::string::npos) << out;
  EXPECT_EQ(WavData(path), pcm);
  EXPECT_EQ(std::filesystem::file_size(path), 44 + pcm.size());
}

TEST_F(TrackCodec, MpegSectorsAndSubHeaders) {
  const std::string path = kTestData + "/vcdimager/avseq00.m1p";
  CFile64 file;
  DWORD system = 0;
  ASSERT_EQ(file.Init64(path.c_str(), FALSE, FALSE, &system), 0u);
  CTrackInfo info;
  ASSERT_TRUE(ProbeTrackFile(file, nullptr, info, 0, 0, 2, 0, 0, -1, 0x08));
  const Bytes source = ReadAll(path);
  for (DWORD blockType : {1u, 2u}) {
    SCOPED_TRACE(blockType);
    info.m_blockType = blockType;
    const DWORD size = CdxBlockSizeFromType(static_cast<int>(blockType));
    const DWORD lead = size == 2336 ? 8 : 24;
    DWORD result = 0;
    CCdxTrackCodec codec(result, file, nullptr, FALSE, info);
    ASSERT_EQ(result, 1u);
    ASSERT_TRUE(codec.Seek(0));
    const DWORD total = info.m_leadBlocks + info.m_lengthBlocks + 3;
    Bytes all;
    for (DWORD done = 0; done < total; done += 20) {
      const DWORD n = std::min(20u, total - done);
      Bytes chunk(static_cast<size_t>(n) * size);
      ASSERT_TRUE(codec.Read(chunk.data(), static_cast<DWORD>(chunk.size())));
      all.insert(all.end(), chunk.begin(), chunk.end());
    }
    CCdxRawCoder coder;
    for (DWORD s = 0; s < total; ++s) {
      const unsigned char* block = all.data() + static_cast<size_t>(s) * size;
      const unsigned char* sub = block + lead - 8;
      const unsigned char* payload = block + lead;
      const bool data = s >= 150 && s < 150 + 75;
      const bool inTrack = s >= 150 && s < 150 + 77;  // the track runs 2 sectors past the data
      if (data) {
        ASSERT_EQ(0, std::memcmp(payload, source.data() + static_cast<size_t>(s - 150) * 2324, 2324)) << s;
        const BYTE want = static_cast<BYTE>(s == 150 + 74 ? 0xE2 : 0x62);
        EXPECT_EQ(sub[0], 1);
        EXPECT_EQ(sub[1], 1);
        EXPECT_EQ(sub[2], want) << s;
        EXPECT_EQ(sub[3], 0x80);
      } else {
        EXPECT_EQ(sub[2], inTrack ? 0x60 : 0x20) << s;
        EXPECT_EQ(sub[0], 0);
      }
      EXPECT_EQ(0, std::memcmp(sub, sub + 4, 4));
      // The sector's EDC is complete.
      EXPECT_EQ(coder.CheckBlocks(sub, 2, 1, 1, static_cast<LONG>(s)), 1u) << s;
    }
  }
  // Encoding keeps the payloads of non-empty blocks.
  const std::string out = dir_ / "out.mpg";
  CTrackInfo target;
  target.m_kind = CdxTrackMpeg;
  target.m_blockType = 1;
  Bytes blocks(4 * 2336, 0);
  for (int i = 0; i < 4; ++i) std::memset(blocks.data() + i * 2336 + 8 + 100, 0x30 + i, 50);
  blocks[1 * 2336 + 8 + 2] = 1;   // bytes 0-3 not zero
  blocks[2 * 2336 + 8 + 17] = 1;  // bytes 16-19 not zero
  blocks[3 * 2336 + 8 + 0] = 0;   // both zero: dropped
  Encode(out, target, blocks);
  const Bytes written = ReadAll(out);
  ASSERT_EQ(written.size(), 2u * 2324);
  EXPECT_EQ(written[2], 1);
  EXPECT_EQ(written[2324 + 17], 1);
}

// R-W packs of a CD+G stream: written through a block-type-4 track they go
// to the companion, and read back each block carries what it was written
// with; ffmpeg's CD+G decoder reads the companion.
TEST_F(TrackCodec, CdgThroughTheCompanion) {
  const DWORD blocks = 300;
  // Packs P[0..blocks) with two empty packs in front and behind, interleaved
  // as a disc carries them: block b holds symbols of P[b-2..b].
  Bytes packs(static_cast<size_t>(blocks + 4) * 96, 0);
  for (DWORD b = 0; b < blocks; ++b) {
    for (int p = 0; p < 4; ++p) {
      unsigned char* pack = packs.data() + static_cast<size_t>(b + 2) * 96 + 24 * p;
      pack[0] = 0x09;                      // CD+G
      pack[1] = (b + p) % 3 == 0 ? 1 : 6;  // memory preset, tile block
      for (int i = 4; i < 20; ++i) pack[i] = static_cast<unsigned char>((b * 7 + p * 3 + i) & 0x3F);
    }
  }
  const Bytes plain = packs;
  CCdxRawCoder coder;
  coder.InterleaveRWPacks(packs.data(), blocks + 4);
  const Bytes audio = Sine(blocks / 75.0, 200);
  Bytes input(static_cast<size_t>(blocks) * 2448);
  for (DWORD b = 0; b < blocks; ++b) {
    std::memcpy(input.data() + static_cast<size_t>(b) * 2448, audio.data() + static_cast<size_t>(b) * 2352, 2352);
    std::memcpy(input.data() + static_cast<size_t>(b) * 2448 + 2352, packs.data() + static_cast<size_t>(b + 2) * 96,
                96);
  }
  const std::string wav = dir_ / "karaoke.wav";
  Encode(wav, TargetInfo(CdxTrackWav, 4, 0, 0, 2), input, 25);
  EXPECT_EQ(WavData(wav), audio);
  // The companion holds the de-interleaved packs two places late: P[m] at
  // place m + 2 (with parity added by the interleaving).
  const Bytes companion = ReadAll(dir_ / "karaoke.cdg");
  ASSERT_EQ(companion.size(), static_cast<size_t>(blocks + 2) * 96);
  for (DWORD m = 0; m + 2 < blocks; ++m)
    for (int p = 0; p < 4; ++p)
      for (int i : {0, 1, 4, 10, 19})
        ASSERT_EQ(companion[static_cast<size_t>(m + 2) * 96 + 24 * p + i] & 0x3F,
                  plain[static_cast<size_t>(m + 2) * 96 + 24 * p + i])
            << m << " " << p << " " << i;
  std::string out;
  EXPECT_EQ(Shell("ffmpeg -hide_banner -loglevel error -i '" + (dir_ / "karaoke.cdg") + "' -f null -", &out), 0) << out;

  CTrackInfo probed;
  const Bytes back = Decode(wav, 0, {11, 40}, &probed);
  ASSERT_EQ(probed.m_blockType, 4u);
  ASSERT_EQ(back.size(), static_cast<size_t>(blocks) * 2448);
  for (DWORD b = 0; b < blocks; ++b) {
    ASSERT_EQ(0, std::memcmp(back.data() + static_cast<size_t>(b) * 2448, audio.data() + static_cast<size_t>(b) * 2352,
                             2352))
        << b;
    // The R-W bits (low six) of each block come back as written; the last
    // two blocks also carry packs that begin behind the track.
    if (b + 2 >= blocks) continue;
    for (int i = 0; i < 96; ++i)
      ASSERT_EQ(back[static_cast<size_t>(b) * 2448 + 2352 + i] & 0x3F,
                input[static_cast<size_t>(b) * 2448 + 2352 + i] & 0x3F)
          << b << " " << i;
  }
}

}  // namespace
