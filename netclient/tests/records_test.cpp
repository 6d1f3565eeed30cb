// Record conversions, reply assembly and the CUE sheet scan of the job
// dialogue client.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "block.h"
#include "dialogue.h"
#include "qeltest/temp_folder.h"

namespace {

using namespace netclient;

// Each character takes two bytes, low byte first, and unused units stay zero, so Utf16(u"Job",
// 101) gives 202 bytes of which six are set. A text of `units` characters or more is cut there and
// has no terminating zero.
std::vector<uint8_t> Utf16(const std::u16string& text, size_t units) {
  std::vector<uint8_t> wire(2 * units, 0);
  for (size_t i = 0; i < text.size() && i < units; ++i) PutU16(wire.data(), 2 * i, static_cast<uint16_t>(text[i]));
  return wire;
}

// The width counts the terminating zero. With 16 bytes, 15 remain for text: seven two-byte
// characters take 14 and an eighth does not fit, just as 14 letters leave one byte, too few for
// the two-byte character after them. The four-byte character and "x" fill a width of 6 exactly.
TEST(RecordsTest, WireTextsAreCutOnWholeCharacters) {
  const struct {
    std::u16string wire;
    size_t width;
    const char* field;
  } cases[] = {
      {u"System", 16, "System"},
      {u"abcdefghijklmnopqrst", 16, "abcdefghijklmno"},
      {u"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", 16,
       "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"},
      {u"abcdefghijklmn\u00e9", 16, "abcdefghijklmn"},
      {u"\U0001F600x", 6, "\xf0\x9f\x98\x80x"},
      {u"a\xd800"
       u"b",
       16, "a?b"},
  };
  for (const auto& c : cases) {
    const std::vector<uint8_t> wire = Utf16(c.wire, 32);
    char field[64];
    // The filler makes both kinds of error visible: a missing terminating zero lets the string run
    // into the Z bytes, and a write past the width changes field[c.width].
    std::memset(field, 'Z', sizeof field);
    Utf16ToField(wire.data(), 32, field, c.width);
    EXPECT_STREQ(field, c.field);
    EXPECT_EQ(field[c.width], 'Z');  // nothing written past the field
  }
  uint8_t back[32];
  // The last byte announces two more bytes, but the text ends there. It still takes one unit, and
  // the unit after it must be zero.
  FieldToUtf16("\xc3\xa9t\xe9", 16, back, 16);  // a malformed byte becomes "?"
  EXPECT_EQ(GetU16(back, 0), 0xE9);
  EXPECT_EQ(GetU16(back, 2), 't');
  EXPECT_EQ(GetU16(back, 4), '?');
  EXPECT_EQ(GetU16(back, 6), 0);
}

TEST(RecordsTest, ListRepliesAreAssembledAcrossReceives) {
  // Three whole records are followed by 100 stray bytes, too few to make a fourth record.
  std::vector<uint8_t> wire(3 * kJobWire + 100, 0);
  for (int i = 0; i < 3; ++i) {
    PutI32(wire.data(), i * kJobWire, 7 + i);
    const auto name = Utf16(u"Job", 101);
    std::memcpy(wire.data() + i * kJobWire + 106, name.data(), name.size());
  }
  // There is room for two records while three arrive. The third must still raise the count and the
  // needed size, so that a caller can learn how large a data area to supply.
  std::vector<uint8_t> out(2 * kJobRecord, 0xEE);
  ReplyRecords records(kReqEnumJobs, out.data(), out.size());
  // Pieces that cut records anywhere; a trailing part record is not counted.
  for (size_t at = 0; at < wire.size(); at += 101)
    records.Add(wire.data() + at, std::min<size_t>(101, wire.size() - at));
  EXPECT_EQ(records.count(), 3);
  EXPECT_EQ(records.needed(), static_cast<int32_t>(3 * kJobRecord));
  EXPECT_EQ(GetI32(out.data(), 0), 7);
  EXPECT_EQ(GetI32(out.data(), kJobRecord), 8);
  EXPECT_STREQ(reinterpret_cast<char*>(out.data() + 106), "Job");
}

TEST(RecordsTest, SetupBlockNeedsAllItsBytes) {
  std::vector<uint8_t> wire(kSetupWire, 0);
  wire[0] = 0x42;
  const auto name = Utf16(u"Studio", 51);
  // The same name lies at 2258 on the wire and at 2207 in the record, so an offset of one layout
  // cannot be used in the other.
  std::memcpy(wire.data() + 2258, name.data(), name.size());
  std::vector<uint8_t> out(kSetupRecord, 0xEE);
  {
    ReplyRecords short_(kReqServerSetup, out.data(), out.size());
    short_.Add(wire.data(), kSetupWire - 1);
    EXPECT_EQ(out[0], 0xEE);  // 9,243 bytes leave the data area as it was
  }
  ReplyRecords whole(kReqServerSetup, out.data(), out.size());
  // The split at 5000 leaves 4,244 bytes for the second call; conversion has to wait until both
  // pieces have arrived.
  whole.Add(wire.data(), 5000);
  whole.Add(wire.data() + 5000, kSetupWire - 5000);
  EXPECT_EQ(out[0], 0x42);
  EXPECT_STREQ(reinterpret_cast<char*>(out.data() + 2207), "Studio");
  std::vector<uint8_t> back(kSetupWire);
  SetupToWire(out.data(), back.data());
  EXPECT_EQ(std::memcmp(back.data() + 2258, name.data(), name.size()), 0);
}

TEST(RecordsTest, UserAndHostEntriesKeepTheirSecondField) {
  // `again` starts uninitialised, so the memcmp below passes only if the conversion back sets
  // every byte of the record, unused ones included.
  uint8_t record[kUserHostRecord] = {}, wire[kUserHostWire], again[kUserHostRecord];
  PutI32(record, 0, 1);
  std::strcpy(reinterpret_cast<char*>(record + 64), "Operator");
  std::strcpy(reinterpret_cast<char*>(record + 80), "Secret");
  UserHostToWire(record, wire);
  UserHostFromWire(wire, again);
  EXPECT_EQ(std::memcmp(record, again, sizeof record), 0);
  // Clearing the record also sets the number at offset 0 back to 0. With 1 there, offset 80 held a
  // text; here it holds a 32-bit number, which must not be converted as characters.
  std::memset(record, 0, sizeof record);
  std::strcpy(reinterpret_cast<char*>(record + 64), "10.0.0.7");
  PutI32(record, 80, 0x01020304);
  UserHostToWire(record, wire);
  EXPECT_EQ(GetI32(wire, 96), 0x01020304);
  UserHostFromWire(wire, again);
  EXPECT_EQ(std::memcmp(record, again, sizeof record), 0);
}

TEST(RecordsTest, CueSheetsNameTheirFiles) {
  qeltest::TempFolder folder("cue");
  const std::string dir = folder.Path();
  // The name on disk differs in case from most of the sheets, and the scan must return the disk's
  // spelling. The 2,352 bytes are the size expected in binarySize.
  std::ofstream(dir + "/My Disc.BIN") << std::string(2352, 'b');
  std::ofstream(dir + "/text.cdt") << "cdtext";
  // This file exists but holds nothing, so its sheet is refused because of the size and not
  // because of a missing file.
  std::ofstream(dir + "/empty.bin");
  const struct {
    const char* sheet;
    bool usable;
    bool cdText;
  } cases[] = {
      {"FILE \"my disc.bin\" BINARY\n  TRACK 01 MODE1/2352\n", true, false},
      {"   file \"C:\\elsewhere\\My Disc.bin\" binary\r\n", true, false},
      {"CDTEXTFILE \"text.cdt\"\nFILE \"My Disc.BIN\" BINARY\n", true, true},
      {"CDTEXTFILE \"missing.cdt\"\nFILE \"My Disc.BIN\" BINARY\n", false, false},
      {"FILE \"audio.wav\" WAVE\n", false, false},
      {"FILE \"empty.bin\" BINARY\n", false, false},
      {"FILE \"a\"b\"c\" BINARY\n", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    const std::string sheet = dir + "/disc.cue";
    std::ofstream(sheet, std::ios::trunc) << c.sheet;
    CueSet set;
    // A refused sheet is checked by its result alone; the contents of `set` are compared for
    // usable sheets only.
    EXPECT_EQ(CueSheetScan(sheet, &set), c.usable) << c.sheet;
    if (!c.usable) continue;
    EXPECT_EQ(set.binary, dir + "/My Disc.BIN");
    EXPECT_EQ(set.binarySize, 2352u);
    EXPECT_EQ(!set.cdText.empty(), c.cdText);
  }
  CueSet set;
  EXPECT_FALSE(CueSheetScan(dir + "/none.cue", &set));
}

}  // namespace
