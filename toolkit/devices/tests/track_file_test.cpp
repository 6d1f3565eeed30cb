// Track files in the image recorder: an MP3, a WAV and an MPEG stream
// mounted through the probe and a decoding codec; one track stored as a
// plain WAV or MP3 file through an encoding codec (job flag 0x4000), and a
// codec that cannot store the blocks failing the track.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "devices/image_recorder.h"
#include "devices/interfaces.h"
#include "devices_test_support.h"
#include "image/track_codec.h"

using devtest::RecordingLog;

QEL_EXPORT extern BOOL g_cdxMP3Decode, g_cdxMP3Encode;

namespace {

int Shell(const std::string& command, std::string* output = nullptr) {
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  std::string text;
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) text.append(chunk, n);
  const int status = ::pclose(pipe);
  if (output != nullptr) *output = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<unsigned char> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<unsigned char> WavData(const std::string& path) {
  const auto b = ReadAll(path);
  size_t at = 12;
  while (at + 8 <= b.size()) {
    const DWORD size = b[at + 4] | (b[at + 5] << 8) | (b[at + 6] << 16) | (DWORD(b[at + 7]) << 24);
    if (std::memcmp(b.data() + at, "data", 4) == 0)
      return {b.begin() + static_cast<long>(at + 8), b.begin() + static_cast<long>(std::min(b.size(), at + 8 + size))};
    at += 8 + size + (size & 1);
  }
  return {};
}

class TrackFile : public ::testing::Test {
 protected:
  void SetUp() override {
    g_cdxMP3Decode = g_cdxMP3Encode = TRUE;
    dir_ = std::filesystem::temp_directory_path() / ("qel-trackfile-" + std::to_string(getpid()) + "-" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Path(const std::string& name) { return (dir_ / name).string(); }

  // Reads the whole first track of the mounted medium in `block` type.
  static std::vector<unsigned char> ReadTrack(CCDImage& reader, CCdxTrack& track, ECdxCDBlock block) {
    const DWORD size = CdxBlockSizeFromType(block);
    std::vector<unsigned char> out;
    EXPECT_TRUE(reader.TrackRead(TRUE, track, block, 0));
    for (DWORD done = 0; done < track.m_length;) {
      DWORD n = std::min<DWORD>(31, track.m_length - done);
      std::vector<unsigned char> chunk(static_cast<size_t>(n) * size);
      BYTE* buffer = chunk.data();
      EXPECT_TRUE(reader.BlocksRead(buffer, n));
      out.insert(out.end(), chunk.begin(), chunk.end());
      done += n;
    }
    EXPECT_TRUE(reader.TrackRead(FALSE, track, block, 0));
    return out;
  }

  // Stores the first track of `toc`, read from `reader`, into `target` as a
  // plain track file; answers whether every step succeeded.
  bool Store(CCDImage& reader, CCdxTOC toc, const std::string& target, RecordingLog& log) {
    std::ofstream(target).close();
    CCDImage writer(nullptr, TRUE, 0xFFFFFFFFu, 26, &log, nullptr);
    CCdxMedium medium;
    medium.SetName(target.c_str(), TRUE);
    if (!writer.MediumMount(medium, 0)) return false;
    CCdxActiveCluster units(1);
    bool ok = writer.DiscWrite(TRUE, toc, CdxWriteTAO, nullptr, kCdxJobTrackFile1, units) &&
              writer.SessionWrite(TRUE, 0);
    ECdxCDBlock block = CDX_BLOCK_2048;
    CCdxTrack& track = toc.SessionGet(0).TrackGet(0);
    ok = ok && writer.TrackWrite(TRUE, 0, &block) && reader.TrackRead(TRUE, track, block, 0);
    for (DWORD done = 0; ok && done < track.m_length;) {
      DWORD n = std::min<DWORD>(26, track.m_length - done);
      BYTE* buffer = static_cast<CCdxCDWriter&>(writer).BufferGet(n);
      ok = buffer != nullptr && reader.BlocksRead(buffer, n) && writer.BlocksWrite(buffer, n);
      done += n;
    }
    reader.TrackRead(FALSE, track, block, 0);
    ok = writer.TrackWrite(FALSE, 0, &block) && ok;
    ok = writer.SessionWrite(FALSE, 0) && ok;
    ok = writer.DiscWrite(FALSE, toc, CdxWriteTAO, nullptr, kCdxJobTrackFile1, units) && ok;
    static_cast<CCdxCDWriter&>(writer).MediumRelease(static_cast<CCdxActiveCluster*>(nullptr));
    return ok;
  }

  std::filesystem::path dir_;
};

TEST_F(TrackFile, Mp3MountsAsOneAudioTrackDecodedByTheCodec) {
  const std::string mp3 = Path("song.mp3"), ref = Path("song.wav");
  ASSERT_EQ(Shell("ffmpeg -hide_banner -loglevel error -y -f lavfi -i sine=frequency=500:duration=2 -b:a 128k "
                  "-metadata title=Song -metadata artist=Band '" +
                  mp3 + "'"),
            0);
  ASSERT_EQ(Shell("mpg123 -q --stereo -r 44100 -w '" + ref + "' '" + mp3 + "'"), 0);
  RecordingLog log;
  CCDImage reader(nullptr, FALSE, 0xFFFFFFFFu, 26, &log, nullptr);
  CCdxMedium medium;
  medium.SetName(mp3.c_str(), TRUE);
  ASSERT_TRUE(reader.MediumMount(medium, 0));
  CCdxTOC toc;
  ASSERT_TRUE(reader.TOCRead(toc, 0));
  ASSERT_EQ(toc.SessionTot(), 1u);
  ASSERT_EQ(toc.SessionGet(0).TrackTot(), 1u);
  CCdxTrack& track = toc.SessionGet(0).TrackGet(0);
  EXPECT_EQ(track.m_mode, 0u);
  EXPECT_EQ(track.m_codec, 3u);
  EXPECT_EQ(track.m_preGap, 150u);
  EXPECT_EQ(track.m_length, 150u + 150);  // two seconds and the pregap
  ASSERT_EQ(track.m_cdText.GetSize(), 1);
  EXPECT_STREQ((LPCSTR)track.m_cdText[0].m_texts[CCdxTextTrack::kTitle], "Song");
  ASSERT_EQ(toc.m_albums.GetSize(), 1);
  EXPECT_STREQ((LPCSTR)toc.m_albums[0].m_texts[CCdxTextAlbum::kPerformer], "Band");
  EXPECT_FALSE(log.Has(kCdxMsgUnknownTrackFile));

  const auto blocks = ReadTrack(reader, track, CDX_BLOCK_2352);
  const auto want = WavData(ref);
  ASSERT_EQ(blocks.size(), 300u * 2352);
  EXPECT_EQ(std::vector<unsigned char>(blocks.begin(), blocks.begin() + 150 * 2352),
            std::vector<unsigned char>(150 * 2352, 0));
  const size_t n = std::min(want.size(), blocks.size() - 150 * 2352);
  EXPECT_EQ(0, std::memcmp(blocks.data() + 150 * 2352, want.data(), n));

  // Stored again as a plain track file through the writer's codec: the
  // track's kind (MP3) with its texts, or WAV for an audio track of no kind.
  ASSERT_TRUE(Store(reader, toc, Path("copy.mp3"), log));
  std::string out;
  ASSERT_EQ(Shell("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels -of csv=p=0 '" +
                      Path("copy.mp3") + "'",
                  &out),
            0);
  EXPECT_EQ(out, "mp3,44100,1\n");  // the track's stream information: a mono source
  const auto mp3Copy = ReadAll(Path("copy.mp3"));
  ASSERT_GT(mp3Copy.size(), 128u);
  EXPECT_EQ(std::string(mp3Copy.end() - 128, mp3Copy.end() - 124), "TAGS");
  toc.SessionGet(0).TrackGet(0).m_codec = 0xFFFFFFFFu;
  ASSERT_TRUE(Store(reader, toc, Path("copy.wav"), log));
  ASSERT_EQ(Shell("sox --i '" + Path("copy.wav") + "'", &out), 0) << out;
  const auto copy = WavData(Path("copy.wav"));
  ASSERT_EQ(copy.size(), 150u * 2352);
  EXPECT_EQ(0, std::memcmp(copy.data(), want.data(), std::min(copy.size(), want.size())));
  static_cast<CCdxCDReader&>(reader).MediumRelease(static_cast<LONG>(0));
}

TEST_F(TrackFile, WavWithConversionAndMpegMount) {
  const std::string wav = Path("low.wav");
  ASSERT_EQ(Shell("ffmpeg -hide_banner -loglevel error -y -f lavfi -i sine=duration=1 -ar 22050 -ac 1 '" + wav + "'"),
            0);
  RecordingLog log;
  {
    // Without mount bit 0x80 the WAV needs a conversion it may not make:
    // refused with 17532.
    CCDImage reader(nullptr, FALSE, 0xFFFFFFFFu, 26, &log, nullptr);
    CCdxMedium medium;
    medium.SetName(wav.c_str(), TRUE);
    reader.MediumMount(medium, 0);
    EXPECT_TRUE(log.Has(kCdxMsgWavFormat));
  }
  CCDImage reader(nullptr, FALSE, 0xFFFFFFFFu, 26, &log, nullptr);
  CCdxMedium medium;
  medium.SetName(wav.c_str(), TRUE);
  // 0x800 (an image-file hint) has no meaning for the probe.
  ASSERT_TRUE(reader.MediumMount(medium, 0x80 | 0x800));
  CCdxTOC toc;
  ASSERT_TRUE(reader.TOCRead(toc, 0));
  CCdxTrack& track = toc.SessionGet(0).TrackGet(0);
  EXPECT_EQ(track.m_length, 150u + 75);
  const auto blocks = ReadTrack(reader, track, CDX_BLOCK_2352);
  ASSERT_EQ(blocks.size(), 225u * 2352);
  // Stereo: both channels of every frame hold the same sample (up to the
  // dither's step).
  auto sample = [&](size_t at) { return static_cast<int16_t>(blocks[at] | (blocks[at + 1] << 8)); };
  for (size_t f = 150 * 588; f < 225 * 588; f += 97) ASSERT_NEAR(sample(f * 4), sample(f * 4 + 2), 1) << f;
  static_cast<CCdxCDReader&>(reader).MediumRelease(static_cast<LONG>(0));

  // A Video CD stream: Mode 2 sectors whose user data are the packs.
  const std::string mpeg = std::string(QEL_TESTDATA_DIR) + "/vcdimager/avseq00.m1p";
  CCDImage vcd(nullptr, FALSE, 0xFFFFFFFFu, 26, &log, nullptr);
  CCdxMedium video;
  video.SetName(mpeg.c_str(), TRUE);
  ASSERT_TRUE(vcd.MediumMount(video, 0x08));
  CCdxTOC layout;
  ASSERT_TRUE(vcd.TOCRead(layout, 0));
  CCdxTrack& sequence = layout.SessionGet(0).TrackGet(0);
  EXPECT_EQ(sequence.m_mode, 2u);
  EXPECT_EQ(sequence.m_codec, 4u);
  EXPECT_EQ(sequence.m_length, 75u + 2 + 150);
  const auto sectors = ReadTrack(vcd, sequence, CDX_BLOCK_2352);
  const auto source = ReadAll(mpeg);
  for (size_t s = 0; s < 75; ++s)
    ASSERT_EQ(0, std::memcmp(sectors.data() + (150 + s) * 2352 + 24, source.data() + s * 2324, 2324)) << s;
  static_cast<CCdxCDReader&>(vcd).MediumRelease(static_cast<LONG>(0));
}

// A codec that cannot store what it is given (MPEG payloads from 2,048-byte
// blocks) fails the track with 17526 instead of dropping the data.
TEST_F(TrackFile, CodecThatCannotStoreFailsTheTrack) {
  std::vector<unsigned char> data(300 * 2048, 0x21);
  std::ofstream(Path("data.iso"), std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());
  RecordingLog log;
  CCDImage reader(nullptr, FALSE, 0xFFFFFFFFu, 26, &log, nullptr);
  CCdxMedium medium;
  medium.SetName(Path("data.iso").c_str(), TRUE);
  ASSERT_TRUE(reader.MediumMount(medium, 0));
  CCdxTOC toc;
  ASSERT_TRUE(reader.TOCRead(toc, 0));
  toc.SessionGet(0).TrackGet(0).m_codec = CdxTrackMpeg;
  EXPECT_FALSE(Store(reader, toc, Path("out.mpg"), log));
  EXPECT_TRUE(log.Has(kCdxMsgReadWriteFailed));
  static_cast<CCdxCDReader&>(reader).MediumRelease(static_cast<LONG>(0));
}

}  // namespace
