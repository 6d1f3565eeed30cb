/*
 * Checks the console's helpers for switches, the stored window position, display texts, image
 * files, job flags, number parsing, writer status and list rows. The tests call them directly and
 * create no window and no server; the cue sheet test alone writes files, in a temporary folder.
 * Cases mostly sit in tables walked by a loop, which streams the input into the message so a
 * failure names its case. The tests share no state and can run in any order. Expected values are
 * spelled out as literals, so a changed text, text id or bit layout shows up here.
 */
#include "console_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "qeltest/temp_folder.h"

namespace console {
namespace {

// A switch counts only when the whole argument equals it, in lower case: "-iB" does not turn on
// invisible, nor does "-I".
TEST(ConsoleSwitches, WholeArgumentsOnly) {
  const struct {
    std::vector<std::string> args;
    bool remove, kill, invisible, byToolkit;
  } cases[] = {
      {{}, false, false, false, false},
      {{"-b", "-i"}, false, false, true, true},
      {{"-k"}, false, true, false, false},
      {{"-remove"}, true, false, false, false},
      // A path or word that holds a switch is no switch.
      {{"/opt/my-kit/-k/x"}, false, false, false, false},
      {{"-kill", "-iB"}, false, false, false, false},
      {{"-K", "-I"}, false, false, false, false},
  };
  for (const auto& c : cases) {
    Switches s = ParseSwitches(c.args);
    // The first case has no arguments, so args[0] may not be read there.
    std::string what = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(s.remove, c.remove) << what;
    EXPECT_EQ(s.kill, c.kill) << what;
    EXPECT_EQ(s.invisible, c.invisible) << what;
    EXPECT_EQ(s.byToolkit, c.byToolkit) << what;
  }
}

TEST(ConsoleWindowPos, BadValuesGiveTheDefaultRecord) {
  WindowPos stored = DefaultWindowPos(1000);
  // These values go through bytes and back. The 640 differs from the default 300, so a good record
  // wrongly replaced by the default fails below.
  stored.words[1] = 40;
  stored.words[3] = 640;
  stored.words[5] = 1;
  std::string good = WindowPosToBytes(stored);
  std::string zeroWidth = good;
  // Each word takes two bytes, so bytes 6 and 7 are words[3]. Clearing them turns 640 into 0 and
  // leaves the length right, which shows that the content is checked as well as the size.
  zeroWidth[6] = zeroWidth[7] = 0;
  const struct {
    std::string bytes;
    bool useDefault;
  } cases[] = {{good, false},      {zeroWidth, true}, {std::string(200, '\0'), true}, {good.substr(0, 199), true},
               {good + "x", true}, {"", true}};
  for (const auto& c : cases) {
    // Starts false for each case, so a true can only come from the call.
    bool useDefault = false;
    WindowPos p = WindowPosFromBytes(c.bytes, 1000, &useDefault);
    EXPECT_EQ(useDefault, c.useDefault) << c.bytes.size();
    if (c.useDefault) {
      // The default for 1000: 690 and 300 add up to 990, ten less than the value passed in.
      EXPECT_EQ(p.words[2], 690);
      EXPECT_EQ(p.words[3], 300);
      EXPECT_EQ(p.words[4], 450);
      EXPECT_EQ(p.words[kJobColumnsWord + 11], 150);
      EXPECT_EQ(p.words[kLogColumnsWord + 1], 300);
    } else {
      EXPECT_EQ(p.words[1], 40);
      EXPECT_EQ(p.words[3], 640);
      EXPECT_TRUE(p.topmost());
    }
  }
}

TEST(ConsoleTexts, SizesAndGroupedNumbers) {
  Separators comma{",", "."}, german{".", ","};
  // Sizes are cut, not rounded: 1536 bytes are 1.5 KB and show as 1 KB, but a single byte still
  // shows as 1 KB and not 0. The unit changes before four digits are needed: 1023 KB is 0.999 MB
  // and shows as "0.99 MB". From MB on three digits are kept (1.50, 20.5, 150). GB does not move
  // on to a larger unit, so 1500 GB gets a group separator.
  const struct {
    uint64_t bytes;
    Separators sep;
    const char* text;
  } sizes[] = {{0, comma, "0 KB"},
               {1, comma, "1 KB"},
               {1536, comma, "1 KB"},
               {999ull * 1024, comma, "999 KB"},
               {1023ull * 1024, comma, "0.99 MB"},
               {1572864, comma, "1.50 MB"},
               {1572864, german, "1,50 MB"},
               {150ull * 1024 * 1024, comma, "150 MB"},
               {20ull * 1024 * 1024 + 512 * 1024, comma, "20.5 MB"},
               {3ull * 1024 * 1024 * 1024, comma, "3.00 GB"},
               {1500ull * 1024 * 1024 * 1024, comma, "1,500 GB"}};
  for (const auto& c : sizes) EXPECT_EQ(SizeText(c.bytes, c.sep), c.text) << c.bytes;
  EXPECT_EQ(GroupedNumber(1234567, "%.0f"), "1,234,567");
  EXPECT_EQ(GroupedNumber(-1234, "%.0f"), "-1,234");
  EXPECT_EQ(GroupedNumber(999, "%.0f"), "999");
  // The separator passed in only groups the whole digits; the decimal point comes from the format,
  // hence two dots here.
  EXPECT_EQ(GroupedNumber(1234.5, "%.1f", "."), "1.234.5");
}

TEST(ConsoleTexts, PathsAndExtensions) {
  EXPECT_EQ(FileNamePart("/a/b/c.iso"), "c.iso");
  EXPECT_EQ(FileNamePart("C:\\dir\\"), "");
  EXPECT_EQ(FileNamePart("plain"), "plain");
  EXPECT_EQ(ChangeExtension("/opt/qel/qelsrvc", "pdf"), "/opt/qel/qelsrvc.pdf");
  // Only a dot after the last slash starts an extension, so the one in "q.el" is left alone. The
  // new extension may come with or without its dot.
  EXPECT_EQ(ChangeExtension("/opt/q.el/console.bin", ".pdf"), "/opt/q.el/console.pdf");
  EXPECT_EQ(ChangeExtension("/opt/q.el/console", "pdf"), "/opt/q.el/console.pdf");
  // The last extension must match in full, in either case: "iso2" and "is" fail, "g.iso.txt"
  // counts as txt, and "iso" without a dot has no extension.
  const struct {
    const char* path;
    bool image;
  } drops[] = {{"a.iso", true},   {"A.CUE", true}, {"b.Nrg", true}, {"c.cdi", true},     {"d.bin", false},
               {"e.iso2", false}, {"iso", false},  {"f.is", false}, {"g.iso.txt", false}};
  for (const auto& d : drops) EXPECT_EQ(IsImageExtension(d.path), d.image) << d.path;
}

TEST(ConsoleImageCheck, CueSheetsNeedTheirFiles) {
  qeltest::TempFolder dir("console-cue");
  std::string folder = dir.Path();
  // The temporary stream closes at the end of the statement, so the file is complete before a
  // sheet refers to it.
  std::ofstream(folder + "/track.bin") << std::string(2352, 'x');
  // Exists with zero length: a sheet that names it is refused like one whose file is missing.
  std::ofstream(folder + "/empty.bin");
  std::ofstream(folder + "/text.cdt") << "packs";
  // Names are looked up in the sheet's own folder without regard to case, so "TRACK.BIN" finds
  // track.bin. A sheet that names no FILE at all fails too.
  const struct {
    const char* sheet;
    bool ok, companions;
  } cases[] = {
      {"FILE \"track.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n", true, true},
      {"CDTEXTFILE \"text.cdt\"\nFILE \"TRACK.BIN\" BINARY\n  TRACK 01 AUDIO\n", true, true},
      {"FILE \"missing.bin\" BINARY\n  TRACK 01 MODE1/2352\n", false, false},
      {"FILE \"empty.bin\" BINARY\n  TRACK 01 MODE1/2352\n", false, false},
      {"CDTEXTFILE \"gone.cdt\"\nFILE \"track.bin\" BINARY\n", false, false},
      {"TRACK 01 AUDIO\n", false, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string path = folder + "/sheet" + std::to_string(n++) + ".cue";
    std::ofstream(path) << c.sheet;
    ImageCheck check = CheckImageFile(path);
    EXPECT_EQ(check.ok, c.ok) << c.sheet;
    EXPECT_EQ(check.companions, c.companions) << c.sheet;
  }
  // Other images and sheets that cannot be opened pass.
  EXPECT_TRUE(CheckImageFile(folder + "/track.bin").ok);
  EXPECT_TRUE(CheckImageFile(folder + "/nothing.cue").ok);
}

TEST(ConsoleSend, JobFlagWords) {
  // With kQuality the low bits of the write flags carry the trackbar position. Position minus 2
  // goes into the low byte as a signed value: 0 gives -2, stored as 0xFE, and 4 gives 0x02. Verify
  // adds 0x8000000 to the first word and leaves the second alone.
  const struct {
    uint32_t writeFlags;
    int speed;
    bool verify;
    uint32_t first, second;
  } cases[] = {
      {0, 8, false, 0, 0},
      {0, 8, true, 0x8000000u, 0},
      {kRaw, 8, false, 0x208u, 4},
      {kTao | kPostGap, 4, false, 0x4u, 7},
      {kRw | kCdText | kPq, 16, false, 0x10u + 0xC00u + 0x2000u + 0x100000u, 4},
      {kOptimize, 0, false, 0x10000000u, 4},
      // Maximize quality at the left end of the trackbar: -2.
      {kQuality | 0, 24, false, 0x20000000u | 0xFEu, 4},
      {kQuality | 4, 24, true, 0x8000000u | 0x20000000u | 0x2u, 4},
  };
  for (const auto& c : cases) {
    JobFlags f = SendJobFlags(c.writeFlags, c.speed, c.verify);
    EXPECT_EQ(f.first, c.first) << c.writeFlags;
    EXPECT_EQ(f.second, c.second) << c.writeFlags;
  }
}

TEST(ConsoleNumbers, PortsAndCounts) {
  // A port is digits only, from 1 to 65535. "99999" has an allowed length but is too large.
  const struct {
    const char* text;
    bool ok;
    int port;
  } ports[] = {{"3700", true, 3700}, {"1", true, 1},      {"65535", true, 65535}, {"0", false, 0},
               {"", false, 0},       {"65536", false, 0}, {"99999", false, 0},    {"12a", false, 0},
               {"-5", false, 0},     {"123456", false, 0}};
  for (const auto& p : ports) {
    int port = 0;
    EXPECT_EQ(ParsePort(p.text, &port), p.ok) << p.text;
    if (p.ok) {
      EXPECT_EQ(port, p.port);
    }
  }
  // Starts at -1 so that the 0 must have been written by the call. An empty count is valid and
  // means 0, whereas an empty port is refused.
  int v = -1;
  EXPECT_TRUE(ParseCount("", 5, &v));
  EXPECT_EQ(v, 0);
  EXPECT_FALSE(ParseCount("123456", 5, &v));
  EXPECT_FALSE(ParseCount("1x", 5, &v));
}

TEST(ConsoleStatus, LastErrorDecoding) {
  // The code is the low half of the top byte. In the -34 case the OR gives 0xFFFFFFDE, whose top
  // byte is 0xFF, yet the code is 15. Codes 3 and 6 share one text, and 0 and 15 have none.
  const struct {
    uint32_t result;
    int code;
    int32_t error;
    int text;
  } cases[] = {{0x01000000u, 1, 0, 296},
               {0x02000000u, 2, 0, 292},
               {0x03000000u, 3, 0, 294},
               {0x06000000u, 6, 0, 294},
               {0x0F000000u | 0xFFFFFFDEu, 15, -34, 0},  // -34 with every status bit set
               {0x00000000u, 0, 0, 0}};
  for (const auto& c : cases) {
    WriterStatus s = DecodeLastError(static_cast<int32_t>(c.result));
    EXPECT_EQ(s.code, c.code) << std::hex << c.result;
    EXPECT_EQ(s.error, c.error) << std::hex << c.result;
    EXPECT_EQ(WriterStatusString(s.code), c.text);
  }
}

TEST(ConsoleRows, JobTextsAndNumbers) {
  uint8_t record[kJobRecord] = {};
  // Stores a number low byte first, as the record holds it: 1572864 (0x180000) becomes 00 00 18
  // 00.
  auto put = [&](size_t o, uint32_t v) {
    for (int i = 0; i < 4; ++i) record[o + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
  };
  put(0, 17);
  put(4, 3);
  put(16, 3);
  put(20, 0);
  put(24, 1572864);
  put(44, 1);
  put(48, 1);
  put(52, 5);
  put(56, 0x8000000u);
  // Copies no terminator; the zeroed record ends the text.
  std::memcpy(record + 106, "Backup", 6);
  std::memcpy(record + 207, "anna", 4);
  std::memcpy(record + 223, "10.0.0.10", 9);
  JobView j = ReadJob(record);
  // Returns the id itself, so the expected texts show which string was picked.
  auto strings = [](int id) { return "#" + std::to_string(id); };
  std::vector<std::string> t = JobRowTexts(j, strings, Separators{});
  EXPECT_EQ(t[0], "[17]");
  EXPECT_EQ(t[1], "#451");
  EXPECT_EQ(t[2], "Backup");
  EXPECT_EQ(t[3], "?");
  EXPECT_EQ(t[4], "#107");
  EXPECT_EQ(t[7], "#200X");
  EXPECT_EQ(t[8], "1.50 MB");
  EXPECT_EQ(t[10], "anna");
  EXPECT_EQ(t[11], "10.0.0.10");
  EXPECT_EQ(JobIcon(j), 3);
  bool inTransfer = false;
  EXPECT_EQ(JobNumberOfRow("[17]", &inTransfer), 17);
  EXPECT_TRUE(inTransfer);
  // The flag is still true from the call before, so this also proves that a plain number clears
  // it.
  EXPECT_EQ(JobNumberOfRow("42", &inTransfer), 42);
  EXPECT_FALSE(inTransfer);
}

TEST(ConsoleRows, SortOrderOfTwoTexts) {
  // Results are exactly -1, 0 or 1, and descending leaves 0 as it is. As plain text "1.5 GB" comes
  // before "10 KB", because a dot sorts before a zero.
  const struct {
    const char *a, *b;
    int column;
    bool jobs, descending;
    int expected;
  } cases[] = {
      {"9", "10", 0, true, false, -1},         // job numbers by value, not as text
      {"[12]", "11", 0, true, false, 1},       // a job being received by its number
      {"10", "9", 5, true, false, 1},          // copies
      {"3", "3", 6, true, false, 0},           // copied
      {"12X", "8X", 7, true, false, 1},        // speed by its leading number
      {"12X", "8X", 7, true, true, -1},        // descending reverses
      {"1.5 GB", "10 KB", 8, true, false, 0},  // sizes compare equal
      {"1.5 GB", "10 KB", 9, true, true, 0},
      {"alpha", "Beta", 2, true, false, -1},  // text without regard to case
      {"ALPHA", "alpha", 10, true, false, 0},
      {"alpha", "Beta", 2, true, true, 1},
      {"9", "10", 0, false, false, 1},  // other lists: every column as text
      {"1.5 GB", "10 KB", 8, false, false, -1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CompareRowTexts(c.a, c.b, c.column, c.jobs, c.descending), c.expected)
        << c.a << " / " << c.b << " column " << c.column << (c.jobs ? " jobs" : " other");
}

TEST(ConsoleRows, WriterTexts) {
  WriterView w;
  w.name = "Unit 1";
  w.job = 5;
  w.progress = -3;
  w.speed = 3;
  w.realSpeed = 24;
  // 11279 seconds: shown as hours and two-digit minutes, "3:07", with the 59 seconds dropped.
  w.seconds = 3 * 3600 + 7 * 60 + 59;
  auto strings = [](int id) { return id == 200 ? std::string("2.4/3") : "#" + std::to_string(id); };
  std::vector<std::string> t = WriterRowTexts(w, strings);
  EXPECT_EQ(t[1], "5");
  EXPECT_EQ(t[2], "#242");
  EXPECT_EQ(t[3], "2.4/3X [2.4X]");
  EXPECT_EQ(t[6], "3:07");
  // Progress is still -3 and the real speed still 24, yet their texts go empty once job and speed
  // are 0.
  w.job = 0;
  w.speed = 0;
  t = WriterRowTexts(w, strings);
  EXPECT_EQ(t[1], "");
  EXPECT_EQ(t[2], "");
  EXPECT_EQ(t[3], "");
}

}  // namespace
}  // namespace console
