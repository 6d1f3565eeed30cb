// Reading job order files: the [ORDER] keys, labels, local sources with
// folder spanning, the source mix and disc size checks, and the command
// line's precedence.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "job_order.h"
#include "play_time.h"
#include "qeltest/peer_tool.h"
#include "qeltest/temp_folder.h"

namespace {

using namespace qelnet_script;

TEST(QelnetJobOrder, OrderKeys) {
  struct Case {
    const char* line;
    int code;
    // Left null where there is only a code to check, as in the refused lines.
    std::function<void(const JobOrderOptions&)> check;
  };
  // 256 characters is one more than a one-byte length can state.
  const std::string longText(256, 'x');
  // The rows show two ways of failing. A text key needs its quotes, and without them the line is
  // refused with that key's code. A number key needs its "=", but a value that is no number is
  // accepted and leaves the default, so "Port = forty" gives 3700 and "Port 4000" gives 103.
  // Values such as "Iso", "dvd" and "y" are matched without regard to case, and an unknown key
  // such as Colour is passed over.
  const Case cases[] = {
      {"Username = \"ann\"", 0, [](auto& o) { EXPECT_EQ(o.userName, "ann"); }},
      {"Username = ann", 100, nullptr},
      {"Password = \"\"", 0, [](auto& o) { EXPECT_EQ(o.password, ""); }},
      {"Password = pw", 101, nullptr},
      {"LocalServerLink = \"yes\"", 0, [](auto& o) { EXPECT_TRUE(o.localServerLink); }},
      {"LocalServerLink = Y", 130, nullptr},
      {"Server = \"127.0.0.1\"", 0,
       [](auto& o) {
         EXPECT_EQ(o.serverAddress, 0x0100007fu);
         EXPECT_TRUE(o.serverIsLocal);
       }},
      {"Server = \"300.1.1.1\"", 20, nullptr},
      {"Server = 127.0.0.1", 102, nullptr},
      {"VolumeName = \"9 Server Disc\"", 102, nullptr},  // Server is tried first
      {"Port = 4000", 0, [](auto& o) { EXPECT_EQ(o.port, 4000u); }},
      {"Port = forty", 0, [](auto& o) { EXPECT_EQ(o.port, 3700u); }},
      {"Port 4000", 103, nullptr},
      {"SourceType = \"Iso\"", 0, [](auto& o) { EXPECT_EQ(o.sourceType, 2u); }},
      {"SourceType = \"*\"", 0, [](auto& o) { EXPECT_EQ(o.sourceType, 0u); }},
      {"SourceType = \"udf\"", 23, nullptr},
      {"SourceType = *", 124, nullptr},
      {"VolumeName = \"Release 1\"", 0, [](auto& o) { EXPECT_EQ(o.volumeName, "Release 1"); }},
      {"DiscType = \"dvd\"", 0,
       [](auto& o) {
         EXPECT_EQ(o.discType, 4u);
         EXPECT_EQ(o.discSize, 2304000);
       }},
      {"DiscType = \"CD-DA\"", 0, [](auto& o) { EXPECT_EQ(o.discType, 1u); }},
      {"DiscType = \"BD\"", 22, nullptr},
      {"DiscType = CD-ROM", 105, nullptr},
      {"DiscSize = 1500", 0,
       [](auto& o) {
         EXPECT_EQ(o.discSize, 1500);
         // The size is in sectors, and a CD plays 75 of them per second: 1500 / 75 = 20.
         EXPECT_EQ(o.discSeconds, 20u);
       }},
      {"DiscSize = lots", 0, [](auto& o) { EXPECT_EQ(o.discSize, 360000); }},
      {"DiscSize 5", 127, nullptr},
      {"WritingFlags = \"oq2\"", 0, [](auto& o) { EXPECT_EQ(o.writingFlags.word[0], 0x10000000u); }},
      {"WritingFlags = o", 125, nullptr},
      {"WritingSpeed = 8", 0, [](auto& o) { EXPECT_EQ(o.writingSpeed, 8u); }},
      {"WritingSpeed = max", 0, [](auto& o) { EXPECT_EQ(o.writingSpeed, 0u); }},
      {"Quantity = 3", 0, [](auto& o) { EXPECT_EQ(o.quantity, 3u); }},
      {"Quantity = some", 0, [](auto& o) { EXPECT_EQ(o.quantity, 1u); }},
      {"Quantity 3", 106, nullptr},
      {"Label = \"y\"", 0, [](auto& o) { EXPECT_TRUE(o.label); }},
      {"Label = \"1\"", 0, [](auto& o) { EXPECT_FALSE(o.label); }},
      {"Label = Y", 109, nullptr},
      {"Compress = \"Y\"", 0, [](auto& o) { EXPECT_TRUE(o.compress); }},
      {"CopyProtection = N", 110, nullptr},
      {"PreserveTimestamp = Y", 128, nullptr},
      {"IgnoreInaccessibleFiles = \"Y\"", 0, [](auto& o) { EXPECT_TRUE(o.ignoreInaccessibleFiles); }},
      {"ResultReportType = 2", 0, [](auto& o) { EXPECT_EQ(o.resultReportType, 2u); }},
      {"ResultReportType = x", 0, [](auto& o) { EXPECT_EQ(o.resultReportType, 0u); }},
      {"ResultReportType 2", 111, nullptr},
      {"ResultReportDest = x", 112, nullptr},
      {"Colour = \"red\"", 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // A new order for each line, so that the defaults are checked and not the value of an earlier
    // row.
    JobOrderOptions order;
    EXPECT_EQ(order.ParseOrderSection(std::string(c.line) + "\n", 7), c.code);
    if (c.check) c.check(order);
  }
  // Texts that do not fit the record's one-byte length fields.
  JobOrderOptions order;
  EXPECT_EQ(order.ParseOrderSection("VolumeName = \"" + longText + "\"\n", 1), 104);
  EXPECT_EQ(order.ParseOrderSection("ResultReportDest = \"" + longText + "\"\n", 1), 112);
  // Dropping one character leaves 255, the longest text that fits, and it is accepted.
  EXPECT_EQ(order.ParseOrderSection("VolumeName = \"" + longText.substr(1) + "\"\n", 1), 0);
}

TEST(QelnetJobOrder, IsoNames) {
  struct Case {
    const char* iso;
    const char* destination;
    bool ok;
  };
  // A name may have eight characters before the dot and three after it, so NINECHARS (nine) and
  // TEXT (four) fail. A path needs a destination with the same number of levels: \DOCS\A.TXT
  // matches \My Documents\long name.txt with two parts, but not \My Documents\Sub\x.txt with
  // three, and is refused when there is no destination.
  const Case cases[] = {
      {"SHORT.TXT", nullptr, true},
      {"SHORT.TEXT", nullptr, false},
      {"NINECHARS.TXT", nullptr, false},
      {"\\DOCS", "\\My Documents", true},
      {"\\DOCS\\A.TXT", "\\My Documents\\long name.txt", true},
      {"\\DOCS\\A.TXT", "\\My Documents\\Sub\\x.txt", false},
      {"\\DIR\\F.TXT", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.iso);
    // A std::string must not be built from a null pointer, so a missing destination becomes an
    // empty text here and is passed on as null below.
    std::string destination = c.destination ? c.destination : "";
    EXPECT_EQ(ValidISOName(c.iso, c.destination ? &destination : nullptr), c.ok);
  }
}

// A job order file in a temporary folder, read with a command line.
struct OrderRun {
  qeltest::TempFolder folder{"qelnet-order"};
  CmdLineOptions options;
  JobOrderOptions order;
  // Writes the text, points the options at it and returns the parser's code. The options are
  // filled directly and not through the command line parser, so a test sets forced or given values
  // before it calls this.
  int Read(const std::string& text) {
    // EXPECT and not ASSERT, because ASSERT returns without a value and would not compile in a
    // function that returns int.
    EXPECT_TRUE(qeltest::WriteFileText(folder / "order.job", text));
    options.jobOrderFile = folder / "order.job";
    return ParseJobOrderFile(options, &order);
  }
  std::string Path(const std::string& name) { return folder / name; }
};

// Ends with the [SOURCES] heading so that a test can append its source lines. The lines here end
// in CR LF while the appended ones end in LF, so both endings are read in one file.
const char kDataOrder[] = "[ORDER]\r\nSourceType = \"*\"\r\nDiscType = \"CD-ROM\"\r\n\r\n[SOURCES]\r\n";

TEST(QelnetJobOrder, FolderIsSpannedWithItsOwnEntries) {
  OrderRun run;
  ASSERT_EQ(mkdir(run.Path("d").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(run.Path("d/sub").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(run.Path("d/empty").c_str(), 0755), 0);
  ASSERT_TRUE(qeltest::WriteFileText(run.Path("d/a.txt"), "aaaa"));
  ASSERT_TRUE(qeltest::WriteFileText(run.Path("d/.hidden"), "h"));
  ASSERT_TRUE(qeltest::WriteFileText(run.Path("d/sub/b.txt"), "bbbbbbbb"));
  const std::string d = run.Path("d");
  // The destination is written with "/" and is expected back as "\Data".
  ASSERT_EQ(run.Read(std::string(kDataOrder) + "<Src: \"" + d + "\"> <DestDir: \"/Data\">\n"), 0);
  struct Expected {
    std::string path, destination;
    uint64_t size;
    uint8_t attributes;
  };
  const std::string b = d;
  // The order of the entries is part of the check: a folder comes first as its own entry ending in
  // "\.", with size 0, and its contents follow by name. That entry is the sole trace of the empty
  // folder. The name with a leading dot is kept and has attribute 1, the others 0.
  std::vector<Expected> expected = {
      {b + "\\.", "\\Data\\.", 0, 0},           {b + "\\.hidden", "\\Data", 1, 1},
      {b + "\\a.txt", "\\Data", 4, 0},          {b + "\\empty\\.", "\\Data\\empty\\.", 0, 0},
      {b + "\\sub\\.", "\\Data\\sub\\.", 0, 0}, {b + "\\sub\\b.txt", "\\Data\\sub", 8, 0},
  };
  // The folder path itself keeps its "/" turned to "\".
  for (Expected& e : expected) std::replace(e.path.begin(), e.path.end(), '/', '\\');
  // Stops on a wrong count, since the loop below indexes both lists by the expected size.
  ASSERT_EQ(run.order.sources.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].path);
    EXPECT_EQ(run.order.sources[i].sourcePath, expected[i].path);
    EXPECT_EQ(run.order.sources[i].destination, expected[i].destination);
    EXPECT_EQ(run.order.sources[i].destinationType, kDestinationFolder);
    EXPECT_EQ(run.order.sources[i].size, expected[i].size);
    EXPECT_EQ(run.order.sources[i].attributes, expected[i].attributes);
  }
  // The file sizes add up to 1 + 4 + 8 = 13; folder entries add nothing.
  EXPECT_EQ(run.order.accumulatedSize, 13u);
}

TEST(QelnetJobOrder, SourceRefusals) {
  struct Case {
    std::string sources;
    int code;
  };
  qeltest::TempFolder data("qelnet-src");
  ASSERT_TRUE(qeltest::WriteFileText(data / "f.txt", "x"));
  const std::string f = data / "f.txt";
  // An empty or unquoted destination folder gives 120, and a file destination that is a lone
  // backslash or too long gives 121. A folder cannot be sent to a file destination (32). /dev/null
  // exists but is a device and no regular file, so it gives 24 and not the 9 of a missing file.
  const Case cases[] = {
      {"<Src: \"" + data / "missing.txt" + "\">\n", 9},
      {"<Src: \"" + data.Path() + "\"> <DestFile: \"\\x.txt\">\n", 32},
      {"<Src: \"" + f + "\"> <DestDir: \"\">\n", 120},
      {"<Src: \"" + f + "\"> <DestDir: \\x>\n", 120},
      {"<Src: \"" + f + "\"> <DestFile: \"\\\">\n", 121},
      {"<Src: \"" + f + "\"> <DestISOName: \"TOOLONGNAME.TXT\">\n", 48},
      {"<Src: \"" + f + "\"> <DestISOName: SHORT>\n", 122},
      {"<Src: " + f + ">\n", 119},
      {"<Src: \"" + f + "\"> <DestFile: \"\\" + std::string(256, 'n') + "\">\n", 121},
      {"<Src: \"/dev/null\">\n", 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sources);
    // Each case gets its own folder, options and order, so no source of an earlier case is left in
    // the list.
    OrderRun run;
    EXPECT_EQ(run.Read(std::string(kDataOrder) + c.sources), c.code);
  }
}

// The final checks: mix of source types and the disc size.
TEST(QelnetJobOrder, MixAndSizeChecks) {
  qeltest::TempFolder data("qelnet-mix");
  ASSERT_TRUE(qeltest::WriteFileText(data / "a.iso", std::string(2048, 'i')));
  // One byte shorter than a.iso, so that the two files fall on either side of the size limit
  // below.
  ASSERT_TRUE(qeltest::WriteFileText(data / "b.iso", std::string(2047, 'i')));
  ASSERT_TRUE(qeltest::WriteFileText(data / "t.txt", "t"));
  auto src = [&](const char* name) { return "<Src: \"" + data / name + "\">\n"; };
  struct Case {
    std::string text;
    int code;
  };
  // An iso order takes exactly one source, and an audio disc takes neither data files nor an
  // image. At a disc size of 301 the file of 2048 bytes is refused with 40 and the one of 2047
  // accepted, so the limit lies between them; the CD-XA row is accepted even with a size of 1. In
  // the last row, the missing file stands under an unknown heading and is not looked up.
  const Case cases[] = {
      {"[ORDER]\nDiscType = \"CD-ROM\"\n[SOURCES]\n" + src("t.txt"), 23},  // no SourceType
      {"[ORDER]\nSourceType = \"iso\"\n[SOURCES]\n" + src("a.iso"), 0},
      {"[ORDER]\nSourceType = \"iso\"\n[SOURCES]\n" + src("a.iso") + src("b.iso"), 23},
      {"[ORDER]\nSourceType = \"iso\"\n[SOURCES]\n" + src("a.iso") + src("t.txt"), 23},
      {"[ORDER]\nSourceType = \"*\"\nDiscType = \"CD-DA\"\n[SOURCES]\n" + src("t.txt"), 23},
      {"[ORDER]\nSourceType = \"iso\"\nDiscType = \"CD-DA\"\n[SOURCES]\n" + src("a.iso"), 23},
      {"[ORDER]\nSourceType = \"*\"\nDiscType = \"CD-HYBRID\"\n[SOURCES]\n" + src("t.txt"), 22},
      {"[ORDER]\nSourceType = \"*\"\nDiscSize = 301\n[SOURCES]\n" + src("a.iso"), 40},
      {"[ORDER]\nSourceType = \"*\"\nDiscSize = 301\n[SOURCES]\n" + src("b.iso"), 0},
      {"[ORDER]\nSourceType = \"*\"\nDiscType = \"CD-XA\"\nDiscSize = 1\n[SOURCES]\n" + src("a.iso"), 0},
      {"[ORDER]\nSourceType = \"*\"\n[NOTES]\n<Src: \"/missing\">\n[SOURCES]\n" + src("t.txt"), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    OrderRun run;
    EXPECT_EQ(run.Read(c.text), c.code);
  }
}

// Builds the header of a WAV file that claims dataLength bytes of sound but holds none. Long
// recordings can so be tested with files of 44 bytes, as the play time is worked out from the
// header fields.
std::string Wav(uint32_t dataLength, uint16_t format = 1, bool listChunk = false) {
  // WAV numbers are little-endian, so the low byte is written first.
  auto u32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  auto u16 = [](uint16_t v) { return std::string{char(v), char(v >> 8)}; };
  // 36 is what follows the size field before the sound: 4 for "WAVE", 8 + 16 for the format chunk
  // and 8 for the data chunk's head. The byte rate is 44100 * 2 channels * 2 bytes = 176400.
  std::string w = "RIFF" + u32(36 + dataLength) + "WAVE" + "fmt " + u32(16) + u16(format) + u16(2) + u32(44100) +
                  u32(176400) + u16(4) + u16(16);
  // An extra chunk before the data makes the reader step over chunks instead of expecting the data
  // at a fixed place.
  if (listChunk) w += "LIST" + u32(4) + "INFO";
  return w + "data" + u32(dataLength);
}

TEST(QelnetPlayTime, Estimates) {
  qeltest::TempFolder data("qelnet-play");
  // 176400000 bytes at 176400 bytes per second are 1000 seconds.
  ASSERT_TRUE(qeltest::WriteFileText(data / "plain.wav", Wav(176400000)));
  ASSERT_TRUE(qeltest::WriteFileText(data / "list.wav", Wav(176400000, 1, true)));
  // Format 3 is floating-point sound, for which no estimate is made.
  ASSERT_TRUE(qeltest::WriteFileText(data / "float.wav", Wav(176400, 3)));
  // 30 bytes end inside the format chunk, which runs from byte 20 to byte 36.
  ASSERT_TRUE(qeltest::WriteFileText(data / "short.wav", Wav(176400).substr(0, 30)));
  ASSERT_TRUE(qeltest::WriteFileText(data / "text.wav", "not a wave file at all"));
  EXPECT_EQ(WavPlayTime(data / "plain.wav"), 1000);
  EXPECT_EQ(WavPlayTime(data / "list.wav"), 1000);
  EXPECT_EQ(WavPlayTime(data / "float.wav"), -1);
  EXPECT_EQ(WavPlayTime(data / "short.wav"), -1);
  EXPECT_EQ(WavPlayTime(data / "text.wav"), -1);
  // A file that cannot be opened gives the same -1 as one that cannot be understood.
  EXPECT_EQ(WavPlayTime(data / "missing.wav"), -1);

  struct Mp3 {
    std::string head;
    int64_t seconds;
  };
  // In the first row, 4800000 bytes * 8 / 128000 bits per second = 300 seconds. The rows with -1
  // have header fields from which no frame can be worked out, or no frame at all.
  const Mp3 mp3s[] = {
      {"\xFF\xFB\x90\x00", 300},             // MPEG-1 layer III 128 kbit/s 44.1 kHz
      {"ID3\xFF\x12\xFF\xFB\x90\x00", 300},  // the first sync pair after other bytes
      {"\xFF\xF3\x80\x00", 296},             // MPEG-2 layer III 64 kbit/s 22.05 kHz
      {"\xFF\xFB\xF0\x00", -1},              // bit-rate index 15
      {"\xFF\xFB\x9C\x00", -1},              // sample-rate index 3
      {"\xFF\xEB\x90\x00", -1},              // version 1 (reserved)
      {"\xFF\xF9\x90\x00", -1},              // layer 0
      {"\xFF\xFB\x00\x00", -1},              // free format at 44.1 kHz
      {"no frame here", -1},
  };
  int n = 0;
  for (const Mp3& m : mp3s) {
    std::string name = data / ("f" + std::to_string(++n) + ".mp3");
    std::string body = m.head;
    // A string made from a literal ends at its first zero byte, so the \x00 written in the heads
    // above are lost. Filling up with zeros puts them back and also brings the file to the size
    // the times are based on.
    body.resize(4800000, '\0');
    ASSERT_TRUE(qeltest::WriteFileText(name, body));
    EXPECT_EQ(Mp3PlayTime(name), m.seconds) << n;
  }

  ASSERT_TRUE(qeltest::WriteFileText(data / "a.wma", std::string(1600000, 'w')));
  // The estimate takes 16000 bytes per second: 1600000 / 16000 = 100.
  EXPECT_EQ(WmaPlayTime(data / "a.wma"), 100);
  // Sizes of 2 GiB and more keep their true time.
  ASSERT_EQ(truncate((data / "a.wma").c_str(), 3LL << 30), 0);
  // The file has been extended to 3221225472 bytes without writing them, which is more than a
  // signed 32-bit number holds. The result is 201326 whole seconds.
  EXPECT_EQ(WmaPlayTime(data / "a.wma"), (3LL << 30) / 16000);
}

// The estimates against other tools' durations of files they made: sox
// writes WAV files (soxi measures), ffmpeg MP3 files at constant bit rates
// (ffprobe measures, mpg123 decodes them whole and reports the time).
TEST(QelnetPlayTime, MatchOtherToolsWithinASecond) {
  QEL_REQUIRE_TOOL("sox");
  QEL_REQUIRE_TOOL("soxi");
  QEL_REQUIRE_TOOL("ffmpeg");
  QEL_REQUIRE_TOOL("ffprobe");
  QEL_REQUIRE_TOOL("mpg123");
  qeltest::TempFolder folder("qelnet-play");
  struct Case {
    const char* name;
    std::string make;
  };
  const std::string lavfi = "ffmpeg -loglevel error -y -f lavfi -i ";
  const Case cases[] = {
      {"a.wav", "sox -n -r 44100 -c 2 -b 16 a.wav synth 7.3 sine 440"},
      {"b.wav", "sox -n -r 22050 -c 1 -b 16 b.wav synth 61.5 sine 300"},
      {"c.mp3", lavfi + "sine=frequency=440:duration=7.3 -ac 2 -ar 44100 -c:a libmp3lame -b:a 128k c.mp3"},
      {"d.mp3", lavfi + "sine=frequency=300:duration=95.2 -ac 2 -ar 44100 -c:a libmp3lame -b:a 192k d.mp3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder / c.name;
    // The commands name their output without a folder, so they have to run inside the temporary
    // one.
    ASSERT_EQ(qeltest::RunTool("cd " + qeltest::ShellQuote(folder.Path()) + " && " + c.make).status, 0);
    const bool mp3 = std::string(c.name).find(".mp3") != std::string::npos;
    const double measured = std::atof(
        qeltest::Shell(mp3 ? "ffprobe -v error -show_entries format=duration -of csv=p=0 " + qeltest::ShellQuote(path)
                           : "soxi -D " + qeltest::ShellQuote(path))
            .c_str());
    // atof gives 0 for output that is no number, so a measuring tool that failed is caught here
    // and not compared.
    ASSERT_GT(measured, 1.0);
    const int64_t estimate = mp3 ? qelnet_script::Mp3PlayTime(path) : qelnet_script::WavPlayTime(path);
    // The estimate is in whole seconds while the measured time has a fraction, hence the tolerance
    // of one second.
    EXPECT_NEAR(static_cast<double>(estimate), measured, 1.0);
    if (mp3) {
      // mpg123 prints "[m:ss] Decoding of ... finished." after decoding.
      std::string decoded = qeltest::RunTool("mpg123 -t " + qeltest::ShellQuote(path)).output;
      size_t at = decoded.find("] Decoding of");
      ASSERT_NE(at, std::string::npos) << decoded;
      // Other brackets may come earlier in the output, so the opening one is searched backwards
      // from the closing one.
      size_t open = decoded.rfind('[', at);
      int minutes = 0, seconds = 0;
      // Both numbers must be read; "[1:35]" gives 1 and 35, compared below as 95 seconds.
      ASSERT_EQ(std::sscanf(decoded.c_str() + open, "[%d:%d]", &minutes, &seconds), 2) << decoded;
      EXPECT_NEAR(static_cast<double>(estimate), minutes * 60 + seconds, 1.0) << decoded;
    }
  }
}

TEST(QelnetJobOrder, AudioFitsTheDiscInSeconds) {
  qeltest::TempFolder data("qelnet-audio");
  // At 176400 bytes per second this is 4795 seconds of sound, and the next file is one second
  // longer. With the same pause the first fits and the second gives 40, so the two mark the limit
  // to the second.
  ASSERT_TRUE(qeltest::WriteFileText(data / "fits.wav", Wav(4795u * 176400)));
  ASSERT_TRUE(qeltest::WriteFileText(data / "over.wav", Wav(4796u * 176400)));
  for (auto [name, code] : {std::pair{"fits.wav", 0}, std::pair{"over.wav", 40}}) {
    OrderRun run;
    EXPECT_EQ(run.Read("[ORDER]\nSourceType = \"*\"\nDiscType = \"CD-DA\"\n[SOURCES]\n<Src: \"" + data / name +
                       "\"> <PauseLength: 3>\n"),
              code)
        << name;
    // This holds for the refused order too: the source is already in the list when the size is
    // found too large.
    ASSERT_EQ(run.order.sources.size(), 1u);
    EXPECT_EQ(run.order.sources[0].pauseLength, 3u);
    EXPECT_EQ(run.order.sources[0].kind, kWav);
  }
}

TEST(QelnetJobOrder, Labels) {
  qeltest::TempFolder data("qelnet-label");
  ASSERT_TRUE(qeltest::WriteFileText(data / "logo.bmp", std::string(100, 'b')));
  // Differs from the file above in the case of its extension alone, so the file system must tell
  // the two names apart or this write would replace logo.bmp.
  ASSERT_TRUE(qeltest::WriteFileText(data / "logo.BMP", "B"));
  // Three lines of three bytes each: the tests below rely on three keys and nine bytes.
  ASSERT_TRUE(qeltest::WriteFileText(data / "keys.txt", "K1\nK2\nK3\n"));
  ASSERT_TRUE(qeltest::WriteFileText(data / "t.txt", "t"));
  // Label has to be "Y" for the label lines to be read, and the quantity of 3 is just covered by
  // the three product keys.
  const std::string head = "[ORDER]\nSourceType = \"*\"\nLabel = \"Y\"\nQuantity = 3\n[LABEL]\n";
  const std::string tail = "[SOURCES]\n<Src: \"" + data / "t.txt" + "\">\n";
  struct Case {
    std::string labels;
    bool forced;
    int code;
  };
  // A second image gives 34 and a second UPC 33, even where the data is the same or valid by
  // itself. A known label without quoted data gives 113, while an unknown one such as Sticker is
  // passed over.
  const Case cases[] = {
      {"Image = <Data: \"" + data / "logo.bmp" + "\">\n", false, 0},
      {"Image = <Data: \"" + data / "logo.BMP" + "\">\n", false, 113},
      {"Image = <Data: \"" + data / "none.bmp" + "\">\n", false, 9},
      {"Image = <Data: \"" + data / "logo.bmp" + "\">\nImage = <Data: \"" + data / "logo.bmp" + "\">\n", false, 34},
      {"UPC = <Data: \"1\">\nUPC = <Data: \"2\">\n", false, 33},
      {"Image =\n", false, 113},
      {"Text = <Data: unquoted>\n", false, 113},
      {"ProductKey = <Data: \"" + data / "keys.txt" + "\">\n", false, 0},
      {"Sticker = <Data: \"x\">\n", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.labels);
    OrderRun run;
    run.options.forced = c.forced;
    EXPECT_EQ(run.Read(head + c.labels + tail), c.code);
  }
  {
    OrderRun run;
    ASSERT_EQ(run.Read(head + "Text = <Data: \"Hi!\"> <FontSize: 20> <FontColor: \"Blue\"> <FontBold: \"y\">\n" +
                       "ProductKey = <Data: \"" + data / "keys.txt" + "\">\n" + tail),
              0);
    ASSERT_EQ(run.order.labels.size(), 2u);
    const LabelData& text = run.order.labels[0];
    EXPECT_EQ(text.kind, kLabelText);
    EXPECT_EQ(text.dataLength, 3u);
    // No font was named in the text above, so this is the default.
    EXPECT_EQ(text.fontName, "Courier");
    EXPECT_EQ(text.fontSize, 20u);
    EXPECT_EQ(text.fontColor, 0x0000FFu);
    EXPECT_EQ(text.bold, 1);
    // For a product key the length is that of the file, 9 bytes, and not of its path; the keys are
    // counted by line.
    EXPECT_EQ(run.order.labels[1].dataLength, 9u);
    EXPECT_EQ(run.order.productKeys, 3u);
  }
  {
    // More discs than product keys: refused, unless forced.
    OrderRun run;
    std::string text = "[ORDER]\nSourceType = \"*\"\nLabel = \"Y\"\nQuantity = 4\n[LABEL]\nProductKey = <Data: \"" +
                       data / "keys.txt" + "\">\n" + tail;
    // Four discs need four keys and the file has three.
    EXPECT_EQ(run.Read(text), 36);
    OrderRun forced;
    forced.options.forced = true;
    EXPECT_EQ(forced.Read(text), 0);
  }
  {
    // With Label N the [LABEL] lines are not read.
    OrderRun run;
    // The image does not exist, so reading its line would end with 9 instead of 0.
    EXPECT_EQ(run.Read("[ORDER]\nSourceType = \"*\"\n[LABEL]\nImage = <Data: \"missing.bmp\">\n" + tail), 0);
    EXPECT_TRUE(run.order.labels.empty());
  }
}

TEST(QelnetJobOrder, CommandLineTakesPrecedence) {
  qeltest::TempFolder data("qelnet-cl");
  ASSERT_TRUE(qeltest::WriteFileText(data / "t.txt", "t"));
  // "Port 99" lacks its "=", so the order can be read only when the port comes from the command
  // line.
  const std::string text =
      "[ORDER]\nSourceType = \"*\"\nPort 99\nQuantity = 2\nWritingSpeed = 4\n"
      "IgnoreInaccessibleFiles = \"N\"\n[SOURCES]\n<Src: \"" +
      data / "t.txt" + "\">\n";
  {
    OrderRun run;
    EXPECT_EQ(run.Read(text), 103);
  }
  OrderRun run;
  run.options.given.port = true;
  run.options.port = 4100;
  run.options.given.quantity = true;
  run.options.quantity = 5;
  // These two values are what a plain "-i" leaves behind.
  run.options.ignoreLevel = 255;
  run.options.ignoreGiven = true;
  // The same text that gave 103 is now accepted, because a key already given on the command line
  // is not parsed.
  EXPECT_EQ(run.Read(text), 0);
  EXPECT_EQ(run.order.port, 4100u);
  EXPECT_EQ(run.order.quantity, 5u);
  // No speed was given on the command line, so the file's value stands.
  EXPECT_EQ(run.order.writingSpeed, 4u);
  // The file says "N", but the option wins.
  EXPECT_TRUE(run.order.ignoreInaccessibleFiles);
}

}  // namespace
