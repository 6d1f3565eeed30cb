// MPEG analysis of program streams in 2,324-byte sectors, checked against
// ffprobe on Video CD and Super Video CD streams, pack realignment, and the
// repair of DVD-Video IFO files checked with dvdauthor's output and lsdvd.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstring>

#include "image/mpeg_info.h"
#include "media_test_support.h"
#include "win32/files.h"

using media_test::Probe;
using media_test::ReadAll;
using media_test::Shell;
using media_test::ScratchDir;
using media_test::WriteAll;

namespace {

// Each MPEG test gets a stream from the test data or from ffmpeg, runs it through Analyse and
// compares the result with what ffprobe says of the same file or with numbers worked out from how
// the bytes were built. Lower-level tests hand sectors of 2,324 bytes straight to the classifier
// and the pack aligner. The DVD tests share a fixture that authors a folder with two title sets;
// they first call MakeConsistent, since dvdauthor's own output already needs one repair, and then
// damage the folder. FixDVDIfo leaves that folder alone and answers pairs of file and working
// copy, which Apply puts in place.
const std::string kTestData = QEL_TESTDATA_DIR;

// `ok` starts as FALSE, so a file that could not be opened looks the same to a test as one the
// analysis refused.
struct Info {
  BOOL ok = FALSE;
  CCdxAVInfo av;
};

Info Analyse(const std::string& path, BOOL scan) {
  Info info;
  CFile64 file;
  DWORD system = 0;
  // Init64 answers 0 on success; anything else ends here with `ok` still FALSE.
  if (file.Init64(path.c_str(), FALSE, FALSE, &system) != 0) return info;
  // An odd starting position that is neither 0 nor a sector boundary, so that the check after the
  // call can tell a restored position from a rewound one.
  file.Seek64(100, CFile::begin);
  info.ok = CdxGetMPEGInfo(file, info.av, scan, nullptr, nullptr);
  EXPECT_EQ(file.GetPosition64(), 100u) << "the file position is restored";
  return info;
}

// Turns ffprobe's fractions into numbers: "30000/1001" gives 29.97, since atof stops at the slash
// for the numerator. Text without a slash is read as a plain number, and a zero denominator
// answers 0 instead of dividing.
double Ratio(const std::string& text) {
  const auto slash = text.find('/');
  if (slash == std::string::npos) return std::atof(text.c_str());
  const double d = std::atof(text.c_str() + slash + 1);
  return d == 0 ? 0 : std::atof(text.c_str()) / d;
}

// The pel aspect ratio ffmpeg reports (sample aspect = 1 / pel aspect with
// its own table) mapped to the ISO/IEC 11172-2 table entry we store.
DWORD AspectFromFfprobe(const std::string& sar, DWORD width, DWORD height) {
  struct Row {
    const char* sar;
    DWORD value;
  };
  // Matched as exact text, so an equal ratio written with other numbers is not found. Two
  // spellings each lead to 9375 and to 11250; the values are ten-thousandths, 10000 being square
  // pels.
  static const Row kRows[] = {{"1:1", 10000}, {"178:163", 9375}, {"10:11", 11250}, {"59:54", 9375}, {"40:33", 11250}};
  for (const Row& row : kRows)
    if (sar == row.sar) return row.value;
  // ADD_FAILURE does not stop the test; the 0 returned then makes the caller's comparison fail as
  // well.
  ADD_FAILURE() << "unexpected sample aspect " << sar << " for " << width << "x" << height;
  return 0;
}

// An ASSERT in here leaves this helper but not the calling test, which goes on with its own
// checks. A field ffprobe did not print reads as an empty string from the map, and std::stoul
// throws on that, which fails the test.
void ExpectLikeFfprobe(const std::string& path, const Info& info, bool checkDuration) {
  ASSERT_TRUE(info.ok) << path;
  auto video = Probe(path, "video");
  auto audio = Probe(path, "audio");
  const CCdxAVInfo& av = info.av;
  EXPECT_EQ(av.GetHSize(), std::stoul(video["width"]));
  EXPECT_EQ(av.GetVSize(), std::stoul(video["height"]));
  // The rate is held in ten-thousandths with the last digit cleared. 30000/1001 is 29.97003, times
  // 10000 and rounded 299700; dividing and multiplying by 10 keeps 299700. 25 gives 250000.
  EXPECT_EQ(av.GetFrameRate(), static_cast<DWORD>(std::floor(Ratio(video["r_frame_rate"]) * 10000 + 0.5)) / 10 * 10)
      << video["r_frame_rate"];
  EXPECT_EQ(av.GetVers(), video["codec_name"] == "mpeg1video" ? 1u : 2u);
  if (av.GetVers() == 1) {
    EXPECT_EQ(av.GetAspectRatio(), AspectFromFfprobe(video["sample_aspect_ratio"], av.GetHSize(), av.GetVSize()));
  }
  // ffprobe prints "N/A" where it knows no bit rate; there is then nothing to compare with.
  if (video["bit_rate"] != "N/A" && !video["bit_rate"].empty()) {
    EXPECT_EQ(av.GetVideoBitRate(), std::stoul(video["bit_rate"]));
  }
  EXPECT_EQ(av.GetLayer(), audio["codec_name"] == "mp2" ? 2u : 0u);
  EXPECT_EQ(av.GetFrequency(), std::stoul(audio["sample_rate"]));
  EXPECT_EQ(av.GetChannel(), std::stoul(audio["channels"]));
  // The audio rate is kept in thousands of bits per second, so 224 here matches ffprobe's 224000.
  // The video rate above is compared without scaling.
  EXPECT_EQ(av.GetAudioBitRate() * 1000, std::stoul(audio["bit_rate"]));
  EXPECT_TRUE(av.IsTypeVideo());
  EXPECT_TRUE(av.IsTypeAudio());
  const auto size = std::filesystem::file_size(path);
  EXPECT_EQ(av.GetRelStart(), 0u);
  // Integer division: bytes behind the last full sector would not count.
  EXPECT_EQ(av.GetRelSize(), size / 2324) << "every pack fills its sector";
  if (checkDuration) {
    const double duration = std::atof(video["duration"].c_str());
    // Play length is counted in 75ths of a second, so a clip of 3 s has about 225 frames. The play
    // time below is the same length cut down to whole seconds: 224 frames give 2.
    EXPECT_NEAR(av.GetPlayFrames() / 75.0, duration, 0.5);
    EXPECT_EQ(av.GetPlayTime(), static_cast<DWORD>(av.GetPlayFrames() / 75));
  }
}

TEST(MpegInfo, VideoCdTestStreamsAgreeWithFfprobe) {
  for (const char* name : {"avseq00.m1p", "item0000.m1p"}) {
    SCOPED_TRACE(name);
    const std::string path = kTestData + "/vcdimager/" + name;
    const Info info = Analyse(path, TRUE);
    ASSERT_TRUE(info.ok);
    auto video = Probe(path, "video");
    EXPECT_EQ(info.av.GetHSize(), std::stoul(video["width"]));
    EXPECT_EQ(info.av.GetVSize(), std::stoul(video["height"]));
    EXPECT_EQ(info.av.GetVers(), 1u);
    // `name` is a plain char pointer, so it is wrapped in a string to compare the text and not the
    // addresses. The motion stream gets the full comparison; the still item is held to picture
    // size, version and type.
    if (std::string(name) == "avseq00.m1p") {
      ExpectLikeFfprobe(path, info, true);
      EXPECT_EQ(info.av.GetNorm(), 2u);  // 352 x 288 at 25 frames/s
    } else {
      // A high-resolution still item: its first still packs set the type.
      EXPECT_TRUE(info.av.IsTypeStill());
    }
  }
}

// One ffmpeg target with the picture size and rate to generate, followed by the MPEG version and
// norm the analysis must answer. The rate stays text because it goes into the command line as it
// is.
struct Target {
  const char* target;
  const char* size;
  const char* rate;
  DWORD version;
  DWORD norm;
};

class MpegTargets : public ::testing::TestWithParam<Target> {};

TEST_P(MpegTargets, FfmpegOutputAgreesWithFfprobe) {
  const Target& t = GetParam();
  ScratchDir dir("mpeg");
  const std::string path = dir / "clip.mpg";
  // `-g 12` limits the distance between I-pictures to 12 pictures, on which the scan point count
  // below rests. ASSERT stops the test here if ffmpeg fails, as there would be no clip to analyse.
  ASSERT_EQ(Shell(std::string("ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=") + t.size +
                  ":rate=" + t.rate + " -f lavfi -i sine=frequency=440:sample_rate=44100 -t 3 -target " + t.target +
                  " -g 12 '" + path + "'"),
            0);
  const Info info = Analyse(path, TRUE);
  ExpectLikeFfprobe(path, info, true);
  EXPECT_EQ(info.av.GetVers(), t.version);
  EXPECT_EQ(info.av.GetNorm(), t.norm);
  CDWordArray points;
  // With a play length of 225 frames, 225 / 75 * 2 = 6 points are expected, and the tolerance of
  // 1.5 lets 5 to 7 pass.
  info.av.GetScanPoint(points);
  // An I-picture about every half second (12 pictures): one point each.
  EXPECT_NEAR(static_cast<double>(points.GetSize()), info.av.GetPlayFrames() / 75.0 * 2, 1.5);
  // Strictly rising: with I-pictures this close together no two points may fall on the same one,
  // unlike in the one-second test below.
  for (INT_PTR i = 1; i < points.GetSize(); ++i) EXPECT_LT(points[i - 1], points[i]);

  // Without the scan the analysis stops at the first video sector.
  const Info quick = Analyse(path, FALSE);
  ASSERT_TRUE(quick.ok);
  EXPECT_EQ(quick.av.GetHSize(), info.av.GetHSize());
  // The extent is known without the scan too, but the play length is not and stays 0.
  EXPECT_EQ(quick.av.GetRelSize(), std::filesystem::file_size(path) / 2324);
  EXPECT_EQ(quick.av.GetPlayFrames(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Targets, MpegTargets,
                         ::testing::Values(Target{"pal-vcd", "352x288", "25", 1, 2},
                                           Target{"ntsc-vcd", "352x240", "30000/1001", 1, 3},
                                           Target{"pal-svcd", "480x576", "25", 2, 5},
                                           Target{"ntsc-svcd", "480x480", "30000/1001", 2, 6}),
                         [](const ::testing::TestParamInfo<Target>& info) {
                           // GoogleTest allows letters, digits and underscores in these names, so
                           // "pal-vcd" has to become "pal_vcd".
                           std::string name = info.param.target;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

TEST(MpegInfo, OneSecondIPicturesRepeatEachScanPoint) {
  ScratchDir dir("mpeg");
  const std::string path = dir / "clip.mpg";
  // `-g 25` at 25 pictures a second puts the I-pictures one second apart. The huge scene-change
  // threshold keeps the encoder from adding others in between, which would break the pairs checked
  // below.
  ASSERT_EQ(Shell("ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=352x288:rate=25 -f lavfi -i "
                  "sine=sample_rate=44100 -t 4 -target pal-vcd -g 25 -sc_threshold 1000000000 '" +
                  path + "'"),
            0);
  const Info info = Analyse(path, TRUE);
  ASSERT_TRUE(info.ok);
  CDWordArray points;
  info.av.GetScanPoint(points);
  // Guards the indexing below; a clip of 4 s with half-second steps should give about 8 points.
  ASSERT_GE(points.GetSize(), 6);
  // Points at 0.5 s steps: every I-picture after the first stands for two.
  for (INT_PTR i = 1; i + 1 < points.GetSize(); i += 2) EXPECT_EQ(points[i], points[i + 1]) << i;
  EXPECT_LT(points[0], points[1]);
}

TEST(MpegInfo, LeadingAndTrailingZeroSectors) {
  ScratchDir dir("mpeg");
  const auto clip = ReadAll(kTestData + "/vcdimager/avseq00.m1p");
  // 30 empty sectors in front and 5 behind the clip. The start must come out as 30, and the size
  // must be that of the clip alone, with neither padding counted.
  std::vector<unsigned char> bytes(30 * 2324, 0);
  bytes.insert(bytes.end(), clip.begin(), clip.end());
  bytes.insert(bytes.end(), 5 * 2324, 0);
  WriteAll(dir / "padded.mpg", bytes);
  const Info info = Analyse(dir / "padded.mpg", TRUE);
  ASSERT_TRUE(info.ok);
  EXPECT_EQ(info.av.GetRelStart(), 30u);
  EXPECT_EQ(info.av.GetRelSize(), clip.size() / 2324);
}

TEST(MpegInfo, BadInputIsRefusedWithoutHarm) {
  ScratchDir dir("mpeg");
  const auto clip = ReadAll(kTestData + "/vcdimager/avseq00.m1p");
  struct Case {
    const char* name;
    std::vector<unsigned char> bytes;
    // What CdxGetMPEGInfo must return, not whether it finds a stream: even an empty file is
    // answered with TRUE.
    bool accepted;
  };
  std::vector<unsigned char> junk(4 * 2324);
  // A fixed pattern, the same in each run, starting 3, 10, 17, so that the file does not begin
  // with a pack start code.
  for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<unsigned char>(i * 7 + 3);
  // Three whole sectors and the first 1,000 bytes of a fourth.
  std::vector<unsigned char> truncated(clip.begin(), clip.begin() + 2324 * 3 + 1000);
  // Packs whose packet and system-header lengths point far past the sector.
  std::vector<unsigned char> forged(clip.begin(), clip.begin() + 2324 * 4);
  for (int s = 0; s < 4; ++s) {
    unsigned char* p = forged.data() + s * 2324;
    // Starts behind the 12-byte pack header, so the pack itself is still recognised, and gives
    // each start code found after it a length of 0xFFFF, or 65535. The bound keeps the writes
    // inside the sector: the last `i` is 2317 and touches byte 2322 at most.
    for (int i = 12; i + 6 < 2324; ++i)
      if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) {
        p[i + 4] = 0xFF;
        p[i + 5] = 0xFF;
      }
  }
  // The file ends right after the start code, before any field of the pack header.
  std::vector<unsigned char> endOnly = {0, 0, 1, 0xBA};
  std::vector<unsigned char> mpeg3(clip.begin(), clip.begin() + 2324);
  mpeg3[4] = 0xC0;  // version bits 11
  std::vector<Case> cases = {{"empty", {}, true},
                             {"junk", junk, false},
                             {"truncated", truncated, true},
                             {"forged lengths", forged, true},
                             {"pack start only", endOnly, true},
                             {"unknown pack version", mpeg3, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteAll(dir / "bad.mpg", c.bytes);
    const Info info = Analyse(dir / "bad.mpg", TRUE);
    EXPECT_EQ(info.ok, c.accepted ? TRUE : FALSE);
    // The same bytes also go directly to the sector functions, filled up with zeros to four
    // sectors since those read whole sectors. No case is longer than that, so nothing is cut off.
    std::vector<unsigned char> sector(c.bytes);
    sector.resize(2324 * 4, 0);
    DWORD kind = 7;
    BOOL end = 2;
    for (int s = 0; s < 4; ++s) CdxGetMPEGType(sector.data() + s * 2324, &kind, &end);
    // The answers of these calls are not compared; what counts is that they return and that the
    // carried bytes stay at or below 8,000, within the 8,196 provided, whatever the lengths claim.
    std::vector<BYTE> carry(8196);
    DWORD carried = 0;
    AlignMpegPacks(sector.data(), carry.data(), &carried, static_cast<DWORD>(sector.size()));
    EXPECT_LE(carried, 8000u);
  }
}

TEST(MpegInfo, SectorTypes) {
  const auto clip = ReadAll(kTestData + "/vcdimager/avseq00.m1p");
  // `end` becomes a sector that opens with the program end code 00 00 01 B9 and holds filler after
  // it.
  std::vector<unsigned char> zero(2324, 0), end(2324, 0xAA);
  end[0] = end[1] = 0;
  end[2] = 1;
  end[3] = 0xB9;
  DWORD kind = 99;
  EXPECT_EQ(CdxGetMPEGType(zero.data(), &kind, nullptr), 16u);
  // Both output pointers may be null, as the callers here leave out what they do not need.
  EXPECT_EQ(CdxGetMPEGType(end.data(), nullptr, nullptr), 32u);
  // The first sector lists video (0xE0) first in its system header; the
  // second audio (0xC0); both hold only padding.
  EXPECT_EQ(CdxGetMPEGType(clip.data(), &kind, nullptr), 16u);
  EXPECT_EQ(kind, 1u);
  EXPECT_EQ(CdxGetMPEGType(clip.data() + 2324, &kind, nullptr), 16u);
  // The return value is 16 for both padding sectors, so `kind` is what tells the video one from
  // the audio one.
  EXPECT_EQ(kind, 2u);
  EXPECT_EQ(CdxGetMPEGType(clip.data() + 2 * 2324, nullptr, nullptr), 1u);
  EXPECT_EQ(CdxGetMPEGType(clip.data() + 17 * 2324, nullptr, nullptr), 2u);
}

TEST(MpegInfo, NormTable) {
  struct Case {
    DWORD w, h;
    double rate;
    DWORD norm;
  };
  // Neither size nor rate settles the norm alone: 352 x 240 gives 4 at 23.976 but 3 at 29.97, and
  // 352 x 288 gives 2 at 25 but 3 at 30.
  const Case cases[] = {{352, 240, 23.976, 4}, {352, 288, 25, 2},   {352, 240, 29.97, 3}, {480, 576, 25, 5},
                        {480, 480, 29.97, 6},  {704, 576, 25, 6},   {352, 288, 30, 3},    {720, 576, 24, 5},
                        {352, 576, 24, 2},     {720, 480, 29.97, 6}};
  for (const Case& c : cases) EXPECT_EQ(CdxMpegNormOf(c.w, c.h, c.rate), c.norm) << c.w << "x" << c.h << "@" << c.rate;
}

// An audio pack of 2,300 bytes followed by the next pack: the realignment
// pads the audio pack to its sector and carries the pushed-out bytes.
TEST(MpegInfo, ShortAudioPacksAreRealigned) {
  const auto clip = ReadAll(kTestData + "/vcdimager/avseq00.m1p");
  const unsigned char* audio = clip.data() + 17 * 2324;
  // The packet follows the 12-byte pack header, and the fourth byte of its start code is the
  // stream number. This makes sure that sector 17 is audio before the test rewrites its length.
  ASSERT_EQ(audio[12 + 3], 0xC0);
  // Make the audio packet 2,300 - 12 bytes long (pack of 2,300 bytes).
  std::vector<unsigned char> pack(audio, audio + 2300);
  // The length field counts what follows the packet's first 6 bytes: 2300 - 12 - 6 = 2282, or
  // 0x08EA, stored high byte first as 08 EA.
  const DWORD length = 2300 - 12 - 6;
  pack[12 + 4] = static_cast<unsigned char>(length >> 8);
  pack[12 + 5] = static_cast<unsigned char>(length);
  std::vector<unsigned char> stream;
  for (int i = 0; i < 3; ++i) stream.insert(stream.end(), pack.begin(), pack.end());
  // Three packs take 6,900 bytes; 72 zeros fill the buffer up to three sectors, 6,972 bytes.
  stream.resize(3 * 2324, 0);
  std::vector<BYTE> carry(8196, 0xEE);
  DWORD carried = 0;
  // The aligner works in place, so it gets a copy; `stream` is needed unaligned for the file
  // below.
  std::vector<unsigned char> buffer(stream);
  EXPECT_EQ(AlignMpegPacks(buffer.data(), carry.data(), &carried, static_cast<DWORD>(buffer.size())), TRUE);
  for (int s = 0; s < 3; ++s) {
    // Pack 1 has moved from byte 2300 to 2324 and pack 2 from 4600 to 4648, each with its content
    // unchanged.
    EXPECT_EQ(0, std::memcmp(buffer.data() + s * 2324, pack.data(), 2300)) << s;
    for (int i = 2300; i < 2324; ++i) ASSERT_EQ(buffer[s * 2324 + i], 0) << s << " " << i;
  }
  // Two sectors pushed 24 bytes each out of the buffer, and the third sector
  // reached its end inside the zeros.
  EXPECT_EQ(carried, 48u);
  // The file scan analyses each pack as one sector.
  ScratchDir dir("mpeg");
  WriteAll(dir / "short.mpg", std::vector<unsigned char>(stream.begin(), stream.begin() + 3 * 2300));
  const Info info = Analyse(dir / "short.mpg", TRUE);
  ASSERT_TRUE(info.ok);
  EXPECT_EQ(info.av.GetLayer(), 2u);
  EXPECT_EQ(info.av.GetFrequency(), 44100u);
  // The file has 6,900 bytes, which divided by 2,324 would give 2; the answer 3 shows that packs
  // were counted and not bytes.
  EXPECT_EQ(info.av.GetRelSize(), 3u);
  // Without a carry area the short pack is still accepted; a video pack
  // that ends early is not.
  std::vector<unsigned char> video(clip.begin() + 2 * 2324, clip.begin() + 3 * 2324);
  EXPECT_EQ(AlignMpegPacks(video.data(), nullptr, nullptr, 2324), TRUE);
  // The packet now ends at byte 12 + 6 + 100 = 118, far before the end of the sector.
  video[12 + 4] = 0;
  video[12 + 5] = 100;
  EXPECT_EQ(AlignMpegPacks(video.data(), nullptr, nullptr, 2324), FALSE);
}

// ---- DVD-Video IFO repair ------------------------------------------------------

DWORD Be32At(const std::vector<unsigned char>& b, size_t at) {
  // Reads a big-endian number: 00 00 01 02 gives 258. The upper bytes are widened before the
  // shift, since a byte of 0x80 or more moved up by 24 would not fit a signed int. The caller must
  // ensure that `at + 3` lies inside the vector.
  return (DWORD(b[at]) << 24) | (DWORD(b[at + 1]) << 16) | (DWORD(b[at + 2]) << 8) | b[at + 3];
}

// Each test gets its own authored folder, so damage done by one cannot reach another. A skip or a
// failed ASSERT in SetUp also keeps the test body from running.
class DvdFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!media_test::Have("dvdauthor") || !media_test::Have("lsdvd")) GTEST_SKIP() << "dvdauthor or lsdvd missing";
    const std::string clip = dir_ / "clip.mpg";
    ASSERT_EQ(Shell("ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i "
                    "sine=sample_rate=48000 -t 2 -target pal-dvd '" +
                    clip + "'"),
              0);
    // Two title sets, so that the second one's start sector depends on the
    // first one's size.
    const std::string xml = dir_ / "dvd.xml";
    WriteAll(xml, Bytes("<dvdauthor><vmgm/><titleset><titles><pgc><vob file=\"" + clip +
                        "\"/></pgc></titles></titleset><titleset><titles><pgc><vob file=\"" + clip +
                        "\"/></pgc></titles></titleset></dvdauthor>"));
    std::string out;
    ASSERT_EQ(Shell("VIDEO_FORMAT=PAL dvdauthor -o '" + (dir_ / "dvd") + "' -x '" + xml + "'", &out), 0) << out;
    folder_ = dir_ / "dvd/VIDEO_TS";
    // The working copies go here, outside VIDEO_TS, so that they do not mix with the files being
    // measured.
    std::filesystem::create_directories(dir_.path() / "work");
  }
  // Puts each working copy in place of the file it stands for.
  std::map<std::string, std::string> Apply(const CStringArray& pairs) {
    std::map<std::string, std::string> copies;
    // The array alternates file and copy: entries 0 and 1 are the first pair, 2 and 3 the next.
    for (INT_PTR i = 0; i + 1 < pairs.GetSize(); i += 2) copies[std::string(pairs[i])] = std::string(pairs[i + 1]);
    for (const auto& [file, copy] : copies) {
      std::string path = file;
      // The answered paths have a backslash before the file name, which is no separator on this
      // platform.
      std::replace(path.begin(), path.end(), '\\', '/');
      std::filesystem::copy_file(copy, path, std::filesystem::copy_options::overwrite_existing);
    }
    // A loop of its own, because an IFO and its BUP share one working copy: removing it right
    // after the first use would leave nothing for the second. Removing it twice does no harm, as a
    // missing file is not an error here.
    for (const auto& [file, copy] : copies) std::filesystem::remove(copy);
    return copies;
  }
  // dvdauthor leaves room behind the video manager (its set ends at sector
  // 31); the sums count the files as they lie one after the other, so the
  // first repair moves the manager's end and the title sets' starts.
  void MakeConsistent() {
    // Sizes are in DVD sectors of 2,048 bytes. The IFO counts twice in these sums because its BUP
    // is equally long.
    const DWORD vmgIfo = std::filesystem::file_size(folder_ + "/VIDEO_TS.IFO") / 2048;
    const DWORD set1 = 2 * std::filesystem::file_size(folder_ + "/VTS_01_0.IFO") / 2048 +
                       std::filesystem::file_size(folder_ + "/VTS_01_1.VOB") / 2048;
    CStringArray pairs;
    ASSERT_EQ(FixDVDIfo(folder_.c_str(), pairs, (dir_ / "work").c_str()), 1u);
    ASSERT_EQ(pairs.GetSize(), 4) << "only the manager's IFO and BUP";
    Apply(pairs);
    const auto vmg = ReadAll(folder_ + "/VIDEO_TS.IFO");
    // Sectors count from 0, so the last one is the length less 1: with an IFO of 5 sectors the
    // manager covers 0 to 9 and the first title set starts at 10.
    EXPECT_EQ(Be32At(vmg, 12), 2 * vmgIfo - 1);
    // Offset 196 holds the title table's sector within the IFO. The table has an 8-byte header and
    // entries of 12 bytes, with the start sector of the title set at byte 8 of an entry: table +
    // 16 for the first title, table + 28 for the second.
    const size_t table = Be32At(vmg, 196) * 2048;
    EXPECT_EQ(Be32At(vmg, table + 8 + 8), 2 * vmgIfo);
    EXPECT_EQ(Be32At(vmg, table + 8 + 12 + 8), 2 * vmgIfo + set1);
    std::string out;
    EXPECT_EQ(Shell("lsdvd '" + (dir_ / "dvd") + "'", &out), 0) << out;
    EXPECT_NE(out.find("Title: 02"), std::string::npos) << out;
  }
  static std::vector<unsigned char> Bytes(const std::string& s) { return {s.begin(), s.end()}; }
  ScratchDir dir_{"dvd"};
  std::string folder_;
};

TEST_F(DvdFolder, ConsistentFolderAnswersZero) {
  MakeConsistent();
  CStringArray pairs;
  // An entry left from earlier use must be gone afterwards, even when there is nothing to repair.
  pairs.Add("stale");
  EXPECT_EQ(FixDVDIfo(folder_.c_str(), pairs, (dir_ / "work").c_str()), 0u);
  EXPECT_EQ(pairs.GetSize(), 0);
}

TEST_F(DvdFolder, GrownVobGetsCorrectedCopies) {
  MakeConsistent();
  const std::string vob = folder_ + "/VTS_01_1.VOB";
  const auto before = std::filesystem::file_size(vob);
  // Appends ten sectors of zeros. The IFOs are read after this but before the repair, as the basis
  // for the comparisons.
  std::filesystem::resize_file(vob, before + 10 * 2048);
  const auto vts1 = ReadAll(folder_ + "/VTS_01_0.IFO");
  const auto vmg = ReadAll(folder_ + "/VIDEO_TS.IFO");

  CStringArray pairs;
  ASSERT_EQ(FixDVDIfo(folder_.c_str(), pairs, (dir_ / "work").c_str()), 1u);
  // Four pairs: the IFO and BUP of the first title set and those of the manager.
  ASSERT_EQ(pairs.GetSize(), 8);
  std::map<std::string, std::string> copies;
  for (INT_PTR i = 0; i < pairs.GetSize(); i += 2) copies[std::string(pairs[i])] = std::string(pairs[i + 1]);
  const std::string base = folder_ + "\\";
  for (const char* name : {"VTS_01_0.IFO", "VTS_01_0.BUP", "VIDEO_TS.IFO", "VIDEO_TS.BUP"})
    ASSERT_TRUE(copies.count(base + name)) << name;
  EXPECT_EQ(copies[base + "VTS_01_0.IFO"], copies[base + "VTS_01_0.BUP"]);
  EXPECT_NE(copies[base + "VTS_01_0.IFO"], copies[base + "VIDEO_TS.IFO"]);
  EXPECT_EQ(copies.count(base + "VTS_02_0.IFO"), 0u) << "the second title set did not change";

  const auto vts1Fixed = ReadAll(copies[base + "VTS_01_0.IFO"]);
  const auto vmgFixed = ReadAll(copies[base + "VIDEO_TS.IFO"]);
  ASSERT_EQ(vts1Fixed.size(), vts1.size());
  EXPECT_EQ(Be32At(vts1Fixed, 12), Be32At(vts1, 12) + 10) << "last sector of the title set";
  // Bytes 12 to 15 hold the last sector, checked above; the rest must be identical.
  for (size_t i = 0; i < vts1.size(); ++i)
    if (i < 12 || i >= 16) {
      ASSERT_EQ(vts1Fixed[i], vts1[i]) << "only the one field changes, byte " << i;
    }
  // The title table: the second title's title set starts 10 sectors later.
  const size_t table = Be32At(vmg, 196) * 2048;
  const DWORD titles = (vmg[table] << 8) | vmg[table + 1];
  ASSERT_EQ(titles, 2u);
  // The first title set grows behind its own start, so its start sector stays the same.
  EXPECT_EQ(Be32At(vmgFixed, table + 8 + 8), Be32At(vmg, table + 8 + 8));
  EXPECT_EQ(Be32At(vmgFixed, table + 8 + 12 + 8), Be32At(vmg, table + 8 + 12 + 8) + 10);
  // The folder's own files are untouched.
  EXPECT_EQ(ReadAll(folder_ + "/VTS_01_0.IFO"), vts1);

  // A folder with the copies in place reads with lsdvd and is consistent.
  Apply(pairs);
  std::string out;
  EXPECT_EQ(Shell("lsdvd '" + (dir_ / "dvd") + "'", &out), 0) << out;
  EXPECT_NE(out.find("Title: 02"), std::string::npos) << out;
  CStringArray again;
  // A repaired folder must need no second repair.
  EXPECT_EQ(FixDVDIfo(folder_.c_str(), again, (dir_ / "work").c_str()), 0u);
}

TEST_F(DvdFolder, ForgedTitleTablesDoNotCrash) {
  MakeConsistent();
  auto vmg = ReadAll(folder_ + "/VIDEO_TS.IFO");
  const size_t table = Be32At(vmg, 196) * 2048;
  struct Case {
    const char* name;
    size_t at;
    std::vector<unsigned char> bytes;
  };
  // Byte 6 of a table entry is its title set number. The last case names sector 0x7FFFFFFF; times
  // 2,048 that is a byte offset too large for 32 bits.
  const std::vector<Case> cases = {
      {"title count 65535", table, {0xFF, 0xFF}},
      {"title set 0 and 200", table + 8 + 6, {0}},
      {"title set beyond the sets found", table + 8 + 12 + 6, {7}},
      {"table sector far outside", 196, {0x7F, 0xFF, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the good table, so the damage does not add up.
    auto forged = vmg;
    std::copy(c.bytes.begin(), c.bytes.end(), forged.begin() + static_cast<long>(c.at));
    // This case needs two separate bytes changed, and the table of cases holds one place each; the
    // second title's number is set here.
    if (std::string(c.name) == "title set 0 and 200") forged[table + 8 + 12 + 6] = 200;
    WriteAll(folder_ + "/VIDEO_TS.IFO", forged);
    CStringArray pairs;
    const DWORD result = FixDVDIfo(folder_.c_str(), pairs, (dir_ / "work").c_str());
    // Entries naming no title set found are skipped; nothing else is wrong.
    // A count running past the real entries reads on only inside the IFO.
    if (c.at != table) {
      EXPECT_EQ(result, 0u);
      EXPECT_EQ(pairs.GetSize(), 0);
    }
    // The copies sit at the odd entries. They are removed without being applied, so the next case
    // starts with an empty work folder.
    for (INT_PTR i = 1; i < pairs.GetSize(); i += 2) std::filesystem::remove(std::string(pairs[i]));
  }
  // A truncated IFO: fields beyond its end are not read.
  WriteAll(folder_ + "/VTS_01_0.IFO", std::vector<unsigned char>(20, 0));
  CStringArray pairs;
  // 20 bytes still include the last-sector field at 12 but end long before offset 196. The answer
  // is not checked; the call has to return.
  FixDVDIfo(folder_.c_str(), pairs, (dir_ / "work").c_str());
  for (INT_PTR i = 1; i < pairs.GetSize(); i += 2) std::filesystem::remove(std::string(pairs[i]));
  WriteAll(folder_ + "/VIDEO_TS.IFO", vmg);
}

}  // namespace
