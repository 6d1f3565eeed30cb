// The submit data record: sizes, offsets and the fields the server reads.
#include <gtest/gtest.h>

#include "qeltest/temp_folder.h"
#include "submit_record.h"

namespace {

using namespace qelnet_script;

// Reads four bytes, least significant first, so 04 03 02 01 gives 0x01020304. The last byte is
// widened before its shift because 0x80 or more would not fit a signed int there. Nothing checks
// bounds: at + 3 must lie inside the record.
uint32_t Get32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t(b[at + 3]) << 24);
}

// An empty dir leaves the destination and its type at their defaults; otherwise both are set
// together.
SourceData Source(const std::string& path, uint64_t size, const std::string& dir = "") {
  SourceData s;
  s.SetSourcePath(path);
  s.size = size;
  if (!dir.empty()) {
    s.destination = dir;
    s.destinationType = kDestinationFolder;
  }
  return s;
}

// Offsets stored in the record count from byte 12, so a stored 424 is looked up at b[436].
TEST(QelnetSubmitRecord, OneSourceFile) {
  JobOrderOptions order;
  order.sourceType = kAnyFiles;
  order.quantity = 3;
  order.writingFlags.word[1] = 0x2;
  order.sources.push_back(Source("\\data\\abcde", 10, "\\d"));
  JobOrderData data;
  ASSERT_EQ(data.InitInstance(&order, 0x01020304), 0);
  const auto& b = data.Record();
  // 443 is 12 + 44 + 340 bytes before the source list, one 40-byte source entry, 5 for the name
  // and 2 for the destination. It is an assert because the reads below would run past a shorter
  // record.
  ASSERT_EQ(b.size(), 443u);
  EXPECT_EQ(b[0], 5);
  EXPECT_EQ(Get32(b, 4), 443u);
  EXPECT_EQ(Get32(b, 8), 0x01020304u);
  EXPECT_EQ(Get32(b, 12), 0x11111111u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[16])), "4.60.00.1214");
  EXPECT_EQ(b[12 + 24], 1);
  EXPECT_EQ(Get32(b, 12 + 28), 1u);
  EXPECT_EQ(Get32(b, 12 + 32), 44u);
  EXPECT_EQ(Get32(b, 12 + 36), 384u);
  EXPECT_EQ(Get32(b, 12 + 40), 384u);
  EXPECT_EQ(Get32(b, 12 + 44 + 12), 3u);    // quantity
  EXPECT_EQ(Get32(b, 12 + 44 + 28), 0x2u);  // second flag word
  const size_t s = 12 + 384;
  EXPECT_EQ(b[s + 1], 5);  // name length
  EXPECT_EQ(b[s + 2], 1);  // folder destination
  EXPECT_EQ(b[s + 3], 2);
  EXPECT_EQ(b[s + 5], 1);             // content follows
  EXPECT_EQ(Get32(b, s + 12), 424u);  // name right after the source list
  // The strings are packed without terminators, so name and destination are read as one run of 5 +
  // 2 bytes.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[12 + 424]), 7), "abcde\\d");
  EXPECT_EQ(Get32(b, s + 8), 429u);
  EXPECT_EQ(Get32(b, s + 28), 10u);
  // The content offset is 429 + 2 = 431, which is also 443 - 12: content is numbered on from the
  // end of the record.
  EXPECT_EQ(Get32(b, s + 36), 431u);
}

TEST(QelnetSubmitRecord, LabelsAndFolderEntries) {
  JobOrderOptions order;
  LabelData text;
  text.kind = kLabelText;
  text.data = "Hey";
  text.fontName = "Courier";
  LabelData keys;
  keys.kind = kLabelProductKey;
  keys.data = "\\k.txt";
  keys.dataLength = 30;
  order.labels = {text, keys};
  order.sources.push_back(Source("\\d\\.", 0, "\\x\\."));
  order.sources.push_back(Source("\\d\\f", 1000, "\\x"));
  JobOrderData data;
  ASSERT_EQ(data.InitInstance(&order, 1), 0);
  const auto& b = data.Record();
  // Courier and Hey, then name plus destination of each source: 7 + 3 + 5 + 3 = 18, for a record
  // of 542 bytes. The path of the key file is not packed, so it is missing from the sum.
  const size_t texts = 7 + 3 + (1 + 4) + (1 + 2);
  ASSERT_EQ(b.size(), 12 + 44 + 340 + 2 * 24 + 2 * 40 + texts);
  const size_t l0 = 12 + 384, l1 = l0 + 24;
  EXPECT_EQ(b[l0 + 0], 2);
  EXPECT_EQ(b[l0 + 3], 12);
  EXPECT_EQ(b[l0 + 4], 7);
  EXPECT_EQ(Get32(b, l0 + 12), 3u);
  EXPECT_EQ(b[l1 + 0], 5);
  EXPECT_EQ(b[l1 + 3], 12);
  EXPECT_EQ(b[l1 + 4], 0);
  EXPECT_EQ(Get32(b, l1 + 12), 30u);
  const uint32_t end = static_cast<uint32_t>(b.size() - 12);
  EXPECT_EQ(Get32(b, l1 + 20), end);  // first content after the record
  const size_t s0 = 12 + 384 + 48, s1 = s0 + 40;
  EXPECT_EQ(Get32(b, s0 + 28), 0u);  // the folder entry has no content
  EXPECT_EQ(Get32(b, s0 + 36), 0u);
  EXPECT_EQ(Get32(b, s1 + 28), 1000u);
  // The 30 bytes of the key label come first, at 530, so this file starts at 560.
  EXPECT_EQ(Get32(b, s1 + 36), end + 30);
}

TEST(QelnetSubmitRecord, LocalServerLinks) {
  qeltest::TempFolder folder("qelnet-link");
  ASSERT_TRUE(qeltest::WriteFileText(folder / "f.bin", "12345"));
  ASSERT_TRUE(qeltest::WriteFileText(folder / "s.mp3", "123"));
  for (bool local : {true, false}) {
    SCOPED_TRACE(local);
    // Built anew in each pass, because InitInstance may change the order it is given.
    JobOrderOptions order;
    order.localServerLink = true;
    order.serverIsLocal = local;
    order.sources.push_back(Source(folder / "f.bin", 5));
    order.sources.push_back(Source(folder / "s.mp3", 3));
    JobOrderData data;
    ASSERT_EQ(data.InitInstance(&order, 1), 0);
    const auto& b = data.Record();
    const size_t s0 = 12 + 384, s1 = s0 + 40;
    // The 6 counts the separator and f.bin.
    const size_t pathLength = folder.Path().size() + 6;
    if (local) {
      // The path length is split: the bits above the low eight share this byte with the 0x80 mark,
      // and the low eight go two bytes further on. A length of 300 would give 0x81 and 0x2C.
      EXPECT_EQ(b[s0 + 5], 0x80 | (pathLength >> 8));
      EXPECT_EQ(b[s0 + 7], pathLength & 0xFF);
      EXPECT_EQ(b.size(), 12 + 384 + 80 + 5 + 5 + pathLength);
      // The link adds no content; the audio file still sends its bytes.
      EXPECT_EQ(Get32(b, s1 + 36), Get32(b, s0 + 36));
    } else {
      // With a server elsewhere, InitInstance clears the request in the caller's order and the
      // file is sent as ordinary content, so the next offset moves on by its 5 bytes.
      EXPECT_FALSE(order.localServerLink);
      EXPECT_EQ(b[s0 + 5], 1);
      EXPECT_EQ(Get32(b, s1 + 36), Get32(b, s0 + 36) + 5);
    }
    EXPECT_EQ(b[s1 + 5], 1);
  }
  EXPECT_TRUE(IsFixedDrivePath(folder / "f.bin"));
  EXPECT_FALSE(IsFixedDrivePath("relative/f.bin"));
  EXPECT_FALSE(IsFixedDrivePath(""));
}

}  // namespace
