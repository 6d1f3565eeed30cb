// Track file probing: data images made by xorriso and mkudffs and libcdio's
// raw image in their block layouts, WAV acceptance, MP3 stream information
// and tags as ffprobe reads them, MPEG recognised by its content.
#include <gtest/gtest.h>

#include <cstring>

#include "image/track_probe.h"
#include "media_test_support.h"

using media_test::Probe;
using media_test::ReadAll;
using media_test::ScratchDir;
using media_test::Shell;
using media_test::ExtensibleWav;
using media_test::WriteAll;

QEL_EXPORT extern BOOL g_cdxMP3Decode, g_cdxMP3Encode, g_cdxWMADecode, g_cdxWMAEncode;

namespace {

const std::string kTestData = QEL_TESTDATA_DIR;

// A log that keeps the message numbers of its events.
class RecordingLog : public CCdxLog {
 public:
  using CCdxLog::Event;
  void Event(SCdxEvent* event) override {
    ids.push_back(event->dwMessageId);
    texts.push_back(event->szText);
    delete event;
  }
  std::vector<DWORD> ids;
  std::vector<std::string> texts;
};

struct Probed {
  BOOL ok = FALSE;
  CTrackInfo info;
  std::vector<DWORD> events;
  std::vector<std::string> texts;
};

Probed ProbeFile(const std::string& path, DWORD flags = 0) {
  Probed p;
  CFile64 file;
  DWORD system = 0;
  if (file.Init64(path.c_str(), FALSE, FALSE, &system) != 0) {
    ADD_FAILURE() << "cannot open " << path;
    return p;
  }
  RecordingLog log;
  p.ok = ProbeTrackFile(file, &log, p.info, 1, 1, 0, 0, 0, -1, flags);
  p.events = log.ids;
  p.texts = log.texts;
  return p;
}

class TrackProbe : public ::testing::Test {
 protected:
  void SetUp() override { g_cdxMP3Decode = g_cdxMP3Encode = TRUE; }
  ScratchDir dir_{"probe"};
};

// 2,048-byte blocks wrapped into raw 2,352-byte Mode 1 sectors (sync,
// header, data, EDC/ECC area left zero), behind `pregap` empty sectors.
std::vector<unsigned char> Raw2352(const std::vector<unsigned char>& image, int pregap) {
  std::vector<unsigned char> raw(static_cast<size_t>(pregap) * 2352, 0);
  for (size_t at = 0; at + 2048 <= image.size(); at += 2048) {
    unsigned char sector[2352] = {};
    std::memset(sector + 1, 0xFF, 10);
    sector[15] = 1;
    std::memcpy(sector + 16, image.data() + at, 2048);
    raw.insert(raw.end(), sector, sector + 2352);
  }
  return raw;
}

TEST_F(TrackProbe, DataImagesHitTheirLayouts) {
  std::filesystem::create_directories(dir_.path() / "tree");
  WriteAll(dir_ / "tree/a.txt", {'h', 'i'});
  ASSERT_EQ(Shell("xorriso -as mkisofs -quiet -V 'ISO VOLUME' -o '" + (dir_ / "iso.bin") + "' '" + (dir_ / "tree") +
                  "'"),
            0);
  ASSERT_EQ(Shell("truncate -s 4M '" + (dir_ / "udf.img") +
                  "' && mkudffs -b 2048 --media-type=hd --vid='UDF Volume' '" + (dir_ / "udf.img") + "' >/dev/null"),
            0);
  const auto iso = ReadAll(dir_ / "iso.bin");
  WriteAll(dir_ / "iso2352.raw", Raw2352(iso, 0));
  WriteAll(dir_ / "iso2352pregap.raw", Raw2352(iso, 150));
  WriteAll(dir_ / "udf2352.raw", Raw2352(ReadAll(dir_ / "udf.img"), 0));
  struct Case {
    std::string path;
    DWORD mode, blockType, lead, sessionType;
    const char* name;
    DWORD blockSize;
  };
  const Case cases[] = {
      {dir_ / "iso.bin", 1, 0, 0, 1, "ISO VOLUME", 2048},                // layout 11
      {dir_ / "udf.img", 1, 0, 0, 1, "UDF Volume", 2048},                // layout 1
      {kTestData + "/libcdio/isofs-m1.bin", 1, 2, 0, 1, "CDROM", 2352},  // layout 13
      {dir_ / "iso2352pregap.raw", 1, 2, 150, 1, "ISO VOLUME", 2352},    // layout 18
      {dir_ / "udf2352.raw", 1, 2, 0, 1, "UDF Volume", 2352},            // layout 3
      {dir_ / "iso2352.raw", 1, 2, 0, 1, "ISO VOLUME", 2352},            // layout 13
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const Probed p = ProbeFile(c.path);
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.info.m_kind, CdxTrackData);
    EXPECT_EQ(p.info.m_mode, c.mode);
    EXPECT_EQ(p.info.m_blockType, c.blockType);
    EXPECT_EQ(p.info.m_leadBlocks, c.lead);
    EXPECT_EQ(p.info.m_sessionType, c.sessionType);
    EXPECT_STREQ((LPCSTR)p.info.m_text, c.name);
    const auto size = std::filesystem::file_size(c.path);
    EXPECT_EQ(p.info.m_dataLength, size);
    EXPECT_EQ(p.info.m_lengthBlocks, (size + c.blockSize - 1) / c.blockSize);
    // Flag 0x10 adds 150 blocks.
    EXPECT_EQ(ProbeFile(c.path, 0x10).info.m_lengthBlocks, p.info.m_lengthBlocks + 150);
  }
  // Not an image: no kind, no event; flag 0x10 still counts.
  WriteAll(dir_ / "junk.bin", std::vector<unsigned char>(700000, 0x41));
  const Probed junk = ProbeFile(dir_ / "junk.bin", 0x10);
  EXPECT_FALSE(junk.ok);
  EXPECT_EQ(junk.info.m_kind, CdxTrackRaw);
  EXPECT_TRUE(junk.events.empty());
}

TEST_F(TrackProbe, UdfTagCheck) {
  ASSERT_EQ(Shell("truncate -s 4M '" + (dir_ / "udf.img") + "' && mkudffs -b 2048 --media-type=hd '" +
                  (dir_ / "udf.img") + "' >/dev/null"),
            0);
  auto image = ReadAll(dir_ / "udf.img");
  const unsigned char* anchor = image.data() + 256 * 2048;
  WORD id = 0, crcLength = 0;
  DWORD location = 0;
  EXPECT_TRUE(CheckUdfTag(anchor, 2048, &id, &crcLength, &location));
  EXPECT_EQ(id, 2);
  EXPECT_EQ(location, 256u);
  EXPECT_EQ(crcLength, 496);
  std::vector<unsigned char> broken(anchor, anchor + 2048);
  broken[4] ^= 1;  // checksum
  EXPECT_FALSE(CheckUdfTag(broken.data(), 2048, nullptr, nullptr, nullptr));
  broken[4] ^= 1;
  broken[40] ^= 0x80;  // a byte under the CRC
  EXPECT_FALSE(CheckUdfTag(broken.data(), 2048, nullptr, nullptr, nullptr));
  // A CRC length beyond the buffer is cut to it (and then fails here).
  EXPECT_FALSE(CheckUdfTag(anchor, 100, nullptr, nullptr, nullptr));
}

TEST_F(TrackProbe, WavAcceptance) {
  struct Case {
    const char* args;
    DWORD flags;
    bool accepted;
    ULONGLONG chunkBytes;  // the data chunk of one second
  };
  // ffmpeg writes 24-bit PCM in the WAVE_FORMAT_EXTENSIBLE form.
  const Case cases[] = {
      {"-ar 44100 -ac 2 -c:a pcm_s16le", 0, true, 176400},    {"-ar 22050 -ac 2 -c:a pcm_s16le", 0, false, 0},
      {"-ar 22050 -ac 2 -c:a pcm_s16le", 0x40, true, 88200},  {"-ar 44100 -ac 1 -c:a pcm_u8", 0x40, true, 44100},
      {"-ar 48000 -ac 2 -c:a pcm_s16le", 0x40, true, 192000}, {"-ar 96000 -ac 2 -c:a pcm_s16le", 0x40, false, 0},
      {"-ar 44100 -ac 2 -c:a pcm_s24le", 0, false, 0},        {"-ar 44100 -ac 2 -c:a pcm_s24le", 0x40, true, 264600},
      {"-ar 22050 -ac 1 -c:a pcm_s24le", 0x40, true, 66150},  {"-ar 44100 -ac 2 -c:a pcm_s32le", 0x40, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const std::string path = dir_ / "a.wav";
    ASSERT_EQ(Shell(std::string("ffmpeg -hide_banner -loglevel error -y -f lavfi -i sine=frequency=500:duration=1 ") +
                    c.args + " -bitexact '" + path + "'"),
              0);
    const Probed p = ProbeFile(path, c.flags);
    EXPECT_EQ(p.ok, c.accepted ? TRUE : FALSE);
    if (!c.accepted) {
      EXPECT_EQ(p.events, std::vector<DWORD>{kCdxMsgWavFormat});
      // The refusal names the file and says which WAV formats are taken.
      ASSERT_EQ(p.texts.size(), 1u);
      for (const char* part :
           {path.c_str(), "PCM", "16-bit stereo at 44,100 Hz", "24-bit", "8,000 to 48,000 Hz", "conversion"})
        EXPECT_NE(p.texts[0].find(part), std::string::npos) << p.texts[0] << " lacks " << part;
      continue;
    }
    EXPECT_EQ(p.info.m_kind, CdxTrackWav);
    EXPECT_EQ(p.info.m_blockType, 2u);
    EXPECT_EQ(p.info.m_dataOffset, std::filesystem::file_size(path) - c.chunkBytes);
    // One second of sound is 176,400 bytes of 44,100 Hz 16-bit stereo.
    EXPECT_EQ(p.info.m_dataLength, 176400u);
    EXPECT_EQ(p.info.m_lengthBlocks, 75u);
  }
  // WAVE_FORMAT_EXTENSIBLE: PCM at 44,100 Hz, 16-bit stereo is taken as it
  // is; another sub-format (IEEE float) is refused.
  const std::vector<unsigned char> second(176400, 0x11);
  WriteAll(dir_ / "x.wav", ExtensibleWav(second, 2, 44100, 16));
  const Probed extensible = ProbeFile(dir_ / "x.wav", 0);
  EXPECT_TRUE(extensible.ok);
  EXPECT_EQ(extensible.info.m_dataLength, 176400u);
  EXPECT_EQ(extensible.info.m_dataOffset, 12u + 8 + 40 + 8);
  WriteAll(dir_ / "f.wav", ExtensibleWav(second, 2, 44100, 16, 3));
  const Probed floats = ProbeFile(dir_ / "f.wav", 0x40);
  EXPECT_FALSE(floats.ok);
  EXPECT_EQ(floats.events, std::vector<DWORD>{kCdxMsgWavFormat});
  // A file without the chunks: no event.
  WriteAll(dir_ / "b.wav", {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'});
  const Probed bare = ProbeFile(dir_ / "b.wav", 0x40);
  EXPECT_FALSE(bare.ok);
  EXPECT_TRUE(bare.events.empty());
}

TEST_F(TrackProbe, Mp3StreamAndTags) {
  struct Case {
    const char* name;
    const char* args;
    const char* title;
    const char* artist;
    const char* album;
  };
  const std::string longTitle(300, 'T');
  const Case cases[] = {
      {"cbr.mp3",
       "-ar 44100 -ac 2 -b:a 128k -metadata title='  A Title ' -metadata artist=Someone -metadata "
       "album=Record -metadata comment=Note",
       "A Title", "Someone", "Record"},
      {"vbr.mp3", "-ar 44100 -ac 2 -q:a 4 -metadata title=Vbr", "Vbr", "", ""},
      {"mono.mp3", "-ar 22050 -ac 1 -b:a 48k -id3v2_version 3 -metadata title=Mono -metadata artist=Voice", "Mono",
       "Voice", ""},
      {"v1.mp3",
       "-ar 44100 -ac 2 -b:a 96k -write_id3v1 1 -metadata title='Only V1' "
       "-metadata artist='An Artist' -metadata album='An Album' -metadata comment='A Comment'",
       "Only V1", "An Artist", "An Album"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_ / c.name;
    ASSERT_EQ(Shell(std::string("ffmpeg -hide_banner -loglevel error -y -f lavfi -i sine=frequency=440:duration=3 ") +
                    c.args + " '" + path + "'"),
              0);
    if (std::string(c.name) == "v1.mp3") {
      // Only the ID3v1 tag stays: the ID3v2 tag in front is cut off.
      auto bytes = ReadAll(path);
      ASSERT_EQ(std::string(bytes.begin(), bytes.begin() + 3), "ID3");
      const size_t size = 10 + ((bytes[6] << 21) | (bytes[7] << 14) | (bytes[8] << 7) | bytes[9]);
      WriteAll(path, std::vector<unsigned char>(bytes.begin() + static_cast<long>(size), bytes.end()));
      ASSERT_EQ(std::string(bytes.end() - 128, bytes.end() - 125), "TAG");
    }
    const Probed p = ProbeFile(path);
    ASSERT_TRUE(p.ok);
    auto audio = Probe(path, "audio");
    auto format = Probe(path, "format");
    EXPECT_EQ(p.info.m_kind, CdxTrackMp3);
    EXPECT_EQ(p.info.m_avInfo.GetFrequency(), std::stoul(audio["sample_rate"]));
    EXPECT_EQ(p.info.m_avInfo.GetChannel(), std::stoul(audio["channels"]));
    if (std::string(c.name) != "vbr.mp3") {
      EXPECT_EQ(p.info.m_avInfo.GetAudioBitRate() * 1000, std::stoul(audio["bit_rate"]));
    }
    const double seconds = std::atof(format["duration"].c_str());
    EXPECT_NEAR(p.info.m_lengthBlocks / 75.0, seconds, 0.1);
    EXPECT_EQ(p.info.m_dataLength, std::filesystem::file_size(path));
    EXPECT_STREQ((LPCSTR)p.info.m_title, c.title);
    EXPECT_STREQ((LPCSTR)p.info.m_artist, c.artist);
    EXPECT_STREQ((LPCSTR)p.info.m_albumTitle, c.album);
    if (std::string(c.name) == "v1.mp3") {
      EXPECT_STREQ((LPCSTR)p.info.m_description, "A Comment");
      EXPECT_EQ(p.info.m_cdTextValue, 255);  // ffmpeg's "no genre"
    }
  }
  // A 300-byte title keeps its first 255 bytes.
  const std::string path = dir_ / "long.mp3";
  ASSERT_EQ(Shell("ffmpeg -hide_banner -loglevel error -y -f lavfi -i sine=duration=1 -b:a 64k -metadata title=" +
                  longTitle + " '" + path + "'"),
            0);
  EXPECT_EQ(std::string((LPCSTR)ProbeFile(path).info.m_title), longTitle.substr(0, 255));
  // Without MP3 decoding the kind is not recognised.
  g_cdxMP3Decode = FALSE;
  EXPECT_FALSE(ProbeFile(path).ok);
  g_cdxMP3Decode = TRUE;
}

// The samples mpg123 decodes from `mp3` (its WAV output's data bytes / 4).
unsigned long Mpg123Samples(const std::string& mp3, const std::string& wav) {
  if (Shell("mpg123 -q --stereo -w '" + wav + "' '" + mp3 + "'") != 0) return 0;
  std::string out;
  if (Shell("soxi -s '" + wav + "'", &out) != 0) return 0;
  return std::stoul(out);
}

// An MP3 mounts at the length it decodes to: without a Xing/Info header
// (lame -t) a VBR stream whose first frame is quiet plays about three times
// as long as its first frame's bit rate tells; a stream longer or shorter
// than its header says (files joined, a file cut short) plays whole and is
// named in an event.
TEST_F(TrackProbe, Mp3LengthIsTheDecodedLength) {
  for (const char* tool : {"lame", "sox", "mpg123"}) QEL_REQUIRE_TOOL(tool);
  const std::string wav = dir_ / "music.wav";
  ASSERT_EQ(Shell("sox -n -r 44100 -c 2 -b 16 '" + wav + "' synth 8.9 pinknoise vol 0.3 pad 1 0"), 0);
  ASSERT_EQ(Shell("lame --quiet -V2 -t '" + wav + "' '" + (dir_ / "bare.mp3") + "'"), 0);
  ASSERT_EQ(Shell("lame --quiet -V2 '" + wav + "' '" + (dir_ / "xing.mp3") + "'"), 0);
  const auto xing = ReadAll(dir_ / "xing.mp3");
  auto joined = xing;
  joined.insert(joined.end(), xing.begin(), xing.end());
  WriteAll(dir_ / "joined.mp3", joined);
  WriteAll(dir_ / "cut.mp3", std::vector<unsigned char>(xing.begin(), xing.begin() + 60000));
  struct Case {
    const char* name;
    bool reported;  // longer or shorter than its header says
  };
  for (const Case& c :
       {Case{"bare.mp3", false}, Case{"xing.mp3", false}, Case{"joined.mp3", true}, Case{"cut.mp3", true}}) {
    SCOPED_TRACE(c.name);
    const unsigned long samples = Mpg123Samples(dir_ / c.name, dir_ / "decoded.wav");
    ASSERT_GT(samples, 0u);
    const Probed p = ProbeFile(dir_ / c.name);
    ASSERT_TRUE(p.ok);
    const unsigned long blocks = (samples + 587) / 588;
    if (!c.reported) {
      // The header's gapless length, or every frame: what mpg123 decodes.
      EXPECT_EQ(p.info.m_lengthBlocks, blocks);
      EXPECT_TRUE(p.events.empty());
    } else {
      // Every frame counts (the encoder's padding of the first part too):
      // at most two frames more than mpg123 gives, never less.
      EXPECT_GE(p.info.m_lengthBlocks, blocks);
      EXPECT_LE(p.info.m_lengthBlocks * 588ul, samples + 2 * 1152 + 588);
      ASSERT_EQ(p.events, std::vector<DWORD>{kCdxMsgMp3Length});
      EXPECT_NE(p.texts[0].find(c.name), std::string::npos) << p.texts[0];
    }
  }
}

// ID3v2 frames whose sizes do not fit are not read beyond the tag.
TEST_F(TrackProbe, ForgedId3Frames) {
  auto frame = [](const char* id, DWORD size, const std::string& body) {
    std::vector<unsigned char> f(id, id + 4);
    for (int s = 24; s >= 0; s -= 8) f.push_back(static_cast<unsigned char>(size >> s));
    f.push_back(0);
    f.push_back(0);
    f.insert(f.end(), body.begin(), body.end());
    return f;
  };
  auto tag = [](const std::vector<unsigned char>& frames, DWORD size) {
    std::vector<unsigned char> t = {'I', 'D', '3', 3, 0, 0};
    t.push_back((size >> 21) & 0x7F);
    t.push_back((size >> 14) & 0x7F);
    t.push_back((size >> 7) & 0x7F);
    t.push_back(size & 0x7F);
    t.insert(t.end(), frames.begin(), frames.end());
    t.resize(10 + size, 0);
    return t;
  };
  struct Case {
    const char* name;
    std::vector<unsigned char> bytes;
    const char* title;
  };
  auto good = frame("TIT2", 5, std::string("\0Good", 5));
  auto past = frame("TPE1", 60, std::string("\0Beyond", 7));
  std::vector<unsigned char> goodThenPast = good;
  goodThenPast.insert(goodThenPast.end(), past.begin(), past.end());
  const std::vector<Case> cases = {
      {"frame ends inside", tag(good, 40), "Good"},
      {"frame runs past the tag", tag(goodThenPast, 40), "Good"},
      {"empty text frame", tag(frame("TIT2", 0, ""), 30), ""},
      {"comment shorter than its header", tag(frame("COMM", 2, "\0e"), 30), ""},
      {"size all ones", tag(frame("XXXX", 0xFFFFFFFF, "zz"), 30), ""},
      {"tag longer than the file", tag(good, 40000), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<unsigned char> bytes = c.bytes;
    if (std::string(c.name) == "tag longer than the file") bytes.resize(100);
    WriteAll(dir_ / "t.id3", bytes);
    CFile64 file;
    DWORD system = 0;
    ASSERT_EQ(file.Init64((dir_ / "t.id3").c_str(), FALSE, FALSE, &system), 0u);
    CTrackInfo info;
    ReadID3Tags(file, info);
    EXPECT_STREQ((LPCSTR)info.m_title, c.title);
    EXPECT_STREQ((LPCSTR)info.m_artist, "");
    EXPECT_STREQ((LPCSTR)info.m_description, "");
  }
}

TEST_F(TrackProbe, CompanionAndMpegByContent) {
  EXPECT_STREQ((LPCSTR)CdgCompanionName("/x/a.b/song.mp3"), "/x/a.b/song.cdg");
  EXPECT_STREQ((LPCSTR)CdgCompanionName("/x/a.b/song"), "/x/a.cdg");
  std::filesystem::create_directories(dir_.path() / "a.b");
  const std::string mp3 = dir_ / "a.b/song.mp3";
  ASSERT_EQ(Shell("ffmpeg -hide_banner -loglevel error -y -f lavfi -i sine=duration=1 -b:a 64k '" + mp3 + "'"), 0);
  EXPECT_EQ(ProbeFile(mp3).info.m_blockType, 2u);
  WriteAll(dir_ / "a.b/song.cdg", std::vector<unsigned char>(96 * 75, 0));
  EXPECT_EQ(ProbeFile(mp3).info.m_blockType, 4u);

  // An MPEG stream with an unknown extension is found by its first pack.
  const Probed mpeg = ProbeFile(kTestData + "/vcdimager/avseq00.m1p", 0x08);
  ASSERT_TRUE(mpeg.ok);
  EXPECT_EQ(mpeg.info.m_kind, CdxTrackMpeg);
  EXPECT_EQ(mpeg.info.m_blockType, 1u);
  EXPECT_EQ(mpeg.info.m_mode, 2u);
  EXPECT_EQ(mpeg.info.m_leadBlocks, 150u);
  EXPECT_EQ(mpeg.info.m_lengthBlocks, 75u + 2);
  EXPECT_EQ(ProbeFile(kTestData + "/vcdimager/avseq00.m1p", 0x04).info.m_lengthBlocks, 75u + 75);
  EXPECT_EQ(mpeg.info.m_dataLength, 75u * 2324);
}

}  // namespace
