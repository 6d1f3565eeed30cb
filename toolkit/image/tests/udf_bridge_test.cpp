// UDF bridge structures: descriptor bytes, the tree's sizes and ids, and a
// UDF-only image read back by udfinfo and 7z.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "core/raw_coder.h"
#include "image/iso_image.h"
#include "image/node_source.h"
#include "image/udf_bridge.h"
#include "qeltest/peer_tool.h"
#include "qeltest/temp_folder.h"
#include "win32/byte_order.h"
#include "win32/files.h"

namespace {

// UDF stores its integers least significant byte first, so the tests read each field through these
// at its byte offset in the descriptor.
constexpr auto& Le32 = win32::GetLe32;
constexpr auto& Le16 = win32::GetLe16;

using qeltest::Shell;
bool HaveTool(const char* name) { return qeltest::ToolInstalled(name); }

// The tag's checksum and CRC hold.
void ExpectTag(const BYTE* d, WORD id, DWORD location) {
  EXPECT_EQ(Le16(d), id);
  EXPECT_EQ(Le16(d + 2), 2);
  BYTE sum = 0;
  for (int i = 0; i < 16; ++i) {
    // Byte 4 holds the checksum itself and is left out of the sum, which wraps at 256.
    if (i != 4) sum = static_cast<BYTE>(sum + d[i]);
  }
  EXPECT_EQ(d[4], sum);
  EXPECT_EQ(Le16(d + 8), CdxCRC16(d + 16, Le16(d + 10), 0, 0));
  EXPECT_EQ(Le32(d + 12), location);
}

TEST(UdfBridge, Identifiers) {
  // The first byte gives the bits per character, 8 or 16. Twelve characters therefore take 1 + 12
  // = 13 bytes, or 1 + 2 x 12 = 25 when wide.
  std::vector<BYTE> narrow = UdfChars("VIDEO_TS.IFO", false);
  EXPECT_EQ(narrow.size(), 13u);
  EXPECT_EQ(narrow[0], 8);
  std::vector<BYTE> wide = UdfChars("VIDEO_TS.IFO", true);
  EXPECT_EQ(wide.size(), 25u);
  EXPECT_EQ(wide[0], 16);
  EXPECT_EQ(wide[1], 0);
  EXPECT_EQ(wide[2], 'V');
  // The two UTF-8 bytes are one character, U+00E9, which still fits 8-bit compression.
  EXPECT_EQ(UdfChars("\xC3\xA9", false), (std::vector<BYTE>{8, 0xE9}));
  // File identifiers stop at 255 bytes of whole characters.
  EXPECT_EQ(UdfFileName(std::string(300, 'a'), true).size(), 255u);
  // Both widths end exactly at the limit: 1 + 2 x 127 wide and 1 + 254 narrow.
  EXPECT_EQ(UdfFileName(std::string(300, 'a'), false).size(), 255u);
  EXPECT_EQ(UdfFileName("short", true).size(), 11u);
  CUdfTree longNames(true);
  longNames.m_nodes.resize(2);
  longNames.m_nodes[0].folder = true;
  longNames.m_nodes[0].children = {1};
  // In 16-bit form this name would need 1 + 2 x 200 = 401 bytes, more than the 255 an identifier
  // may have.
  longNames.m_nodes[1].name = std::string(200, 'n');
  longNames.Measure();
  longNames.Place(2);
  BYTE area[2048];
  // A folder's area starts with a 40-byte entry for its parent, so the first child's entry is at
  // 40. Within an entry, byte 19 is the identifier's length and byte 38 its first byte.
  ASSERT_TRUE(longNames.WriteBlock(longNames.m_nodes[0].areaBlock, area, 0));
  // Too long for 16 bits, the name of 8-bit characters is recorded whole
  // with 8-bit compression.
  EXPECT_EQ(area[40 + 19], 201);
  EXPECT_EQ(area[40 + 38], 8);
  EXPECT_EQ(longNames.m_nodes[0].areaBytes, 40u + UdfFidBytes(201));
  BYTE field[32];
  // The last byte of the fixed field counts the bytes in use, compression byte included: 1 + 4 = 5
  // for DISC.
  UdfDString(field, 32, "DISC", false);
  EXPECT_EQ(field[0], 8);
  EXPECT_EQ(std::memcmp(field + 1, "DISC", 4), 0);
  EXPECT_EQ(field[31], 5);
  UdfDString(field, 32, "", true);
  // An empty string has no compression byte either, so first and last byte are both zero.
  EXPECT_EQ(field[0] | field[31], 0);
  UdfDString(field, 32, std::string(40, 'x'), true);  // cut to whole characters
  // Of 32 bytes, 31 can hold text: 1 + 2 x 15 = 31, so 15 of the 40 characters stay.
  EXPECT_EQ(field[31], 31);
  // Characters beyond the basic plane are surrogate pairs, never split: 15
  // units fit, the 15th would be the first half of a pair.
  std::string grins;
  for (int i = 0; i < 8; ++i) grins += "\xF0\x9F\x98\x80";
  UdfDString(field, 32, "AB" + grins, true);
  // AB takes two units and six pairs take twelve. The seventh pair would need units 15 and 16, so
  // the text ends at 14 units, or 29 bytes.
  EXPECT_EQ(field[31], 1 + 2 * 14);
  // U+1F600 is the pair D83D DE00, stored high byte first; after AB it starts at byte 1 + 2 x 2 =
  // 5.
  EXPECT_EQ(field[1 + 2 * 2], 0xD8);
  EXPECT_EQ(field[1 + 2 * 2 + 1], 0x3D);
  EXPECT_EQ(field[1 + 2 * 3], 0xDE);
  EXPECT_EQ(field[1 + 2 * 3 + 1], 0x00);
}

TEST(UdfBridge, Timestamps) {
  BYTE t[12];
  UdfTimestamp(t, FILETIME{0, 0}, 60);
  EXPECT_EQ(Le16(t), 0xF801);
  // 2001-02-03 04:05:06.7891234 UTC shown at UTC+1.
  SYSTEMTIME st{2001, 2, 0, 3, 4, 5, 6, 0};
  FILETIME ft;
  ASSERT_TRUE(SystemTimeToFileTime(&st, &ft));
  // A FILETIME counts units of 100 ns, so 7,891,234 of them add 0.7891234 s. The halves are joined
  // first so that a carry out of the low one is kept.
  ULONGLONG v = ((static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime) + 7891234;
  ft = FILETIME{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)};
  UdfTimestamp(t, ft, 60);
  // The top four bits hold the type, 1 for local time, and the low twelve the offset from UTC in
  // minutes.
  EXPECT_EQ(Le16(t), 0x1000 | 60);
  EXPECT_EQ(Le16(t + 2), 2001);
  EXPECT_EQ(t[6], 5);  // hour in local time
  EXPECT_EQ(t[8], 6);
  // The fraction is split into hundredths of a second, hundreds of microseconds and microseconds:
  // 78, 91 and 23. The last digit, 4, is below a microsecond and is dropped.
  EXPECT_EQ(t[9], 78);
  EXPECT_EQ(t[10], 91);
  EXPECT_EQ(t[11], 23);
  UdfTimestamp(t, ft, -300);
  // A negative offset is a 12-bit two's complement number: -300 becomes 0xED4. The mask removes
  // the type bits before comparing.
  EXPECT_EQ(Le16(t) & 0xFFF, 0xFFF & static_cast<WORD>(-300));
}

TEST(UdfBridge, VolumeDescriptors) {
  SUdfVolume v;
  v.volumeId = "DISC";
  v.volumeSetId = "SET";
  BYTE b[2048];
  // The anchor at sector 256 points to the main descriptor sequence at 32 and the reserve at 48.
  // Each extent is a length followed by a location, and 32,768 bytes are 16 sectors.
  UdfAnchor(b, 256, 32, 48);
  ExpectTag(b, kUdfTagAvdp, 256);
  EXPECT_EQ(Le32(b + 16), 32768u);
  EXPECT_EQ(Le32(b + 20), 32u);
  EXPECT_EQ(Le32(b + 28), 48u);
  UdfLogicalVolume(b, 35, v, 0, 64);
  ExpectTag(b, kUdfTagLvd, 35);
  // The CRC covers what follows the 16-byte tag: 440 fixed bytes and a 6-byte partition map, less
  // 16, make 430.
  EXPECT_EQ(Le16(b + 10), 430);
  // An entity identifier opens with a flags byte, here at 216, so its name starts at 217 and its
  // suffix, with the UDF revision, at 240.
  EXPECT_EQ(std::memcmp(b + 217, "*OSTA UDF Compliant", 19), 0);
  EXPECT_EQ(Le16(b + 240), 0x0102);
  EXPECT_EQ(b[242], 3);
  UdfIntegrity(b, 64, v, 100, 3, 2);
  ExpectTag(b, kUdfTagLvid, 64);
  EXPECT_EQ(Le16(b + 10), 118);
  EXPECT_EQ(Le32(b + 84), 100u);
  // With one partition the implementation use area begins at 88; its 32-byte identifier puts the
  // file count at 120.
  EXPECT_EQ(Le32(b + 120), 3u);
  UdfVolumeRecognition(b, "NSR02");
  // The type byte before the identifier is zero, so a string comparison would stop at once; memcmp
  // looks at all seven bytes.
  EXPECT_EQ(std::memcmp(b, "\0NSR02\x01", 7), 0);
}

TEST(UdfBridge, TreeSizesIdsAndExtents) {
  CUdfTree tree(false);
  tree.m_nodes.resize(2);
  tree.m_nodes[0].folder = true;
  tree.m_nodes[0].children = {1};
  tree.m_nodes[1].name = "VIDEO_TS.IFO";
  tree.m_nodes[1].size = 2ull << 30;
  tree.Measure();
  // The parent entry takes 40 bytes. The child's takes 38 + 13 = 51, padded to a multiple of four:
  // 52.
  EXPECT_EQ(tree.m_nodes[0].areaBytes, 92u);
  EXPECT_EQ(tree.m_nodes[0].linkCount, 1u);
  EXPECT_EQ(tree.m_nodes[0].uniqueId, 0u);
  // The root has id 0 and the next node 16, since UDF keeps the ids between them reserved.
  EXPECT_EQ(tree.m_nodes[1].uniqueId, 16u);
  EXPECT_EQ(UdfFileEntryBytes(tree.m_nodes[0]), 316u);
  // 308 bytes come before the extents, which take 8 bytes each. The folder has one, while the 2
  // GiB file needs three, because an extent's length has only 30 bits.
  EXPECT_EQ(UdfFileEntryBytes(tree.m_nodes[1]), 308u + 24u);
  // Root entry, root area and file entry take blocks 2, 3 and 4; Place returns the first free
  // block.
  EXPECT_EQ(tree.Place(2), 5u);
  tree.m_nodes[1].dataBlock = 5;
  BYTE b[2048];
  ASSERT_TRUE(tree.WriteBlock(tree.m_nodes[1].entryBlock, b, 0));
  ExpectTag(b, kUdfTagFe, 4);
  EXPECT_EQ(Le32(b + 56), 0x80000000u);  // 2 GiB, 64-bit
  EXPECT_EQ(Le32(b + 60), 0u);
  EXPECT_EQ(Le32(b + 172), 24u);
  // 0x3FFFF800 is the largest multiple of 2,048 that 30 bits can hold. Two such extents leave
  // 0x1000 bytes of the 2 GiB for the third.
  EXPECT_EQ(Le32(b + 308), 0x3FFFF800u);
  EXPECT_EQ(Le32(b + 316), 0x3FFFF800u);
  EXPECT_EQ(Le32(b + 324), 0x1000u);
  // Each full extent spans 524,287 blocks, so the third starts at 5 + 1,048,574 = 1,048,579.
  EXPECT_EQ(Le32(b + 328), 5u + 2u * (0x3FFFF800u / 2048u));
  // The extended attributes after the 176 fixed bytes have a tag of their own, with the same block
  // number as the file entry.
  ExpectTag(b + 176, kUdfTagEaHeader, 4);
  ASSERT_TRUE(tree.WriteBlock(tree.m_nodes[0].areaBlock, b, 0));
  ExpectTag(b, kUdfTagFid, 3);
  // 0x0A joins the bits for a directory (0x02) and for the parent entry (0x08).
  EXPECT_EQ(b[18], 0x0A);
  ExpectTag(b + 40, kUdfTagFid, 3);
  EXPECT_EQ(b[40 + 19], 13);
  EXPECT_EQ(b[40 + 38], 8);
  // Block 9 is neither a file entry nor a folder's area, so nothing is written for it.
  EXPECT_FALSE(tree.WriteBlock(9, b, 0));
}

class UdfImage : public ::testing::Test {
 protected:
  qeltest::TempFolder folder_{"udfimage"};
  // Members are initialised in the order they are declared, so this must stay below folder_.
  std::string dir_ = folder_.Path();
};

TEST_F(UdfImage, ToolsReadTheTree) {
  if (!HaveTool("udfinfo") || !HaveTool("7z")) GTEST_SKIP() << "udfinfo or 7z missing";
  std::string src = dir_ + "/src";
  Shell("mkdir -p '" + src + "/Docs/Deep' '" + src + "/Empty'");
  // Each temporary stream closes its file at the end of its statement, so the data is on disk
  // before the image is written. The sizes cover a partly filled block, three blocks, no data and
  // exactly one block.
  std::ofstream(src + "/Docs/Deep/note.txt") << "hello";
  std::ofstream(src + "/Docs/long name with spaces.data") << std::string(5000, 'q');
  std::ofstream(src + "/empty.bin");
  std::ofstream(src + "/root.txt") << std::string(2048, 'r');

  // The same tree as nodes.
  std::unique_ptr<CCdpFileSysNode> root(new CCdpFileSysNode(nullptr, "", "", nullptr, -1, 0));
  // An empty path becomes a null source, which is how a folder is told from a file here.
  auto add = [](CCdpFileSysNode* parent, const std::string& path, const char* name) {
    auto* n = new CCdpFileSysNode(path.empty() ? nullptr : path.c_str(), name, "", nullptr, -1, 0);
    n->Add(parent, FALSE);
    return n;
  };
  CCdpFileSysNode* docs = add(root.get(), "", "Docs");
  CCdpFileSysNode* deep = add(docs, "", "Deep");
  add(deep, src + "/Docs/Deep/note.txt", "note.txt");
  add(docs, src + "/Docs/long name with spaces.data", "long name with spaces.data");
  add(root.get(), "", "Empty");
  add(root.get(), src + "/empty.bin", "empty.bin");
  add(root.get(), src + "/root.txt", "root.txt");
  CCdpDBFSysInterface source(root.get(), nullptr);

  SUdfVolume volume;
  volume.volumeId = "UDF_TEST";
  volume.volumeSetId = "SET";
  GetSystemTimeAsFileTime(&volume.created);
  std::string image = dir_ + "/udf.img";
  ASSERT_EQ(CdpWriteUdfImage(&source, volume, image.c_str()), 1);
  struct stat st {};
  ASSERT_EQ(::stat(image.c_str(), &st), 0);
  EXPECT_EQ(st.st_size % (16 * 2048), 0);

  int status = 0;
  std::string info = Shell("udfinfo '" + image + "'", &status);
  EXPECT_EQ(status, 0) << info;
  EXPECT_NE(info.find("label=UDF_TEST"), std::string::npos) << info;
  EXPECT_NE(info.find("udfrev=1.02"), std::string::npos) << info;

  std::string out = dir_ + "/out";
  std::string x = Shell("7z x -y -o'" + out + "' '" + image + "'", &status);
  ASSERT_EQ(status, 0) << x;
  // diff ends with 0 only when names and contents agree in both directions, so a lost empty folder
  // or a stray extra file also fails the test.
  std::string diff = Shell("diff -r '" + src + "' '" + out + "'", &status);
  EXPECT_EQ(status, 0) << diff;
}

// A source of one sparse file just above 4 GiB.
class BigFileSource : public CCdpFileSysInterface {
 public:
  // The low 32 bits of this size are just 4,096, so a size cut to 32 bits anywhere would show
  // clearly.
  static constexpr ULONGLONG kSize = (4ull << 30) + 4096;
  // Only the root, parent 0, has an entry. The entry passed in is cast to CCdpFileData, so the
  // caller must hand over an object of that type.
  void* FindFirst(DWORD parent, CCdpObject* entry) override {
    if (parent != 0) return CDP_INVALID_HANDLE;
    auto* f = static_cast<CCdpFileData*>(entry);
    std::strcpy(f->m_longName, "big.bin");
    f->m_attributes = 0;
    f->m_size = kSize;
    f->m_sourceValue = 7;
    // The values 1 and 2 are mere marks for an open search and an open file; this class never
    // follows them as pointers.
    return reinterpret_cast<void*>(1);
  }
  int FindNext(void*, CCdpObject*) override { return 0; }
  int FindClose(void*) override { return 1; }
  void* Open(DWORD, CCdpObject::EObjectType) override { return reinterpret_cast<void*>(2); }
  // Every request is filled completely and no end is reported, so the file's length is known from
  // m_size alone.
  int Read(void*, BYTE* buffer, DWORD requested, DWORD& delivered) override {
    std::memset(buffer, 0, requested);
    delivered = requested;
    return 1;
  }
  int Close(void*) override { return 1; }
};

TEST_F(UdfImage, FileAboveFourGiBKeepsItsSize) {
  if (!HaveTool("7z")) GTEST_SKIP() << "7z missing";
  BigFileSource source;
  SUdfVolume volume;
  volume.volumeId = "BIG";
  std::string image = dir_ + "/big.img";
  ASSERT_EQ(CdpWriteUdfImage(&source, volume, image.c_str()), 1);
  int status = 0;
  std::string list = Shell("7z l -slt '" + image + "'", &status);
  ASSERT_EQ(status, 0) << list;
  EXPECT_NE(list.find("Size = " + std::to_string(BigFileSource::kSize)), std::string::npos) << list;
}

}  // namespace

namespace {

TEST(UdfBridge, VolumeBlocksAroundIsoDescriptors) {
  SUdfVolume v;
  v.volumeId = "V";
  SUdfLayout l;
  // Block numbers passed to UdfVolumeBlock count from this start, while the tags and extents it
  // writes hold sectors of the whole disc: block 256 is tagged 1256.
  l.start = 1000;
  l.isoDescriptors = 3;  // primary, boot record, terminator
  l.partitionStart = 1257;
  l.partitionLength = 50;
  BYTE b[2048];
  // Blocks 16 to 18 belong to the three ISO descriptors and are refused; the UDF recognition
  // sequence follows at 19 to 21.
  EXPECT_FALSE(UdfVolumeBlock(16, b, v, l));
  EXPECT_FALSE(UdfVolumeBlock(18, b, v, l));
  ASSERT_TRUE(UdfVolumeBlock(19, b, v, l));
  EXPECT_EQ(std::memcmp(b + 1, "BEA01", 5), 0);
  ASSERT_TRUE(UdfVolumeBlock(21, b, v, l));
  EXPECT_EQ(std::memcmp(b + 1, "TEA01", 5), 0);
  ASSERT_TRUE(UdfVolumeBlock(22, b, v, l));
  // The gap after the recognition sequence is still supplied as a block, but without an
  // identifier.
  EXPECT_EQ(b[1], 0);
  ASSERT_TRUE(UdfVolumeBlock(50, b, v, l));  // reserve partition descriptor
  ExpectTag(b, kUdfTagPd, 1050);
  EXPECT_EQ(Le32(b + 188), 1257u);
  ASSERT_TRUE(UdfVolumeBlock(35, b, v, l));
  EXPECT_EQ(Le32(b + 436), 1064u);  // integrity sequence
  ASSERT_TRUE(UdfVolumeBlock(256, b, v, l));
  ExpectTag(b, kUdfTagAvdp, 1256);
  EXPECT_EQ(Le32(b + 20), 1032u);
  // The anchor at 256 is the last volume block; the partition begins right after it, at 1257.
  EXPECT_FALSE(UdfVolumeBlock(257, b, v, l));
}

TEST(UdfBridge, TreeFromLaidOutImage) {
  std::unique_ptr<CCdpFileSysNode> root(new CCdpFileSysNode(nullptr, "", "", nullptr, -1, 0));
  auto* docs = new CCdpFileSysNode(nullptr, "Docs", "", nullptr, -1, 0);
  docs->Add(root.get(), FALSE);
  // This file has no source path: its 6,000 bytes are given as lying at sector 400 already.
  auto* old = new CCdpFileSysNode(CDP_NODE_VIRTUAL, "on medium.dat", "", nullptr, 400, 6000);
  old->Add(docs, FALSE);
  CCdpDBFSysInterface source(root.get(), nullptr);
  CImage image(kImgIso | kImgJoliet);
  ASSERT_EQ(image.Walk(&source, nullptr, 0), 0);
  ASSERT_EQ(image.Layout(0), 0);
  CUdfTree tree = CdpUdfTreeFromImage(image, true, 257);
  ASSERT_EQ(tree.m_nodes.size(), 3u);
  EXPECT_EQ(tree.m_nodes[1].name, "Docs");
  EXPECT_TRUE(tree.m_nodes[1].folder);
  // The count is one for the root and one for its subfolder; files add nothing.
  EXPECT_EQ(tree.m_nodes[0].linkCount, 2u);
  EXPECT_EQ(tree.m_nodes[2].name, "on medium.dat");
  EXPECT_EQ(tree.m_nodes[2].size, 6000u);
  // Tree blocks count from the partition's start, so sector 400 becomes block 143.
  EXPECT_EQ(tree.m_nodes[2].dataBlock, 400u - 257u);
  EXPECT_EQ(tree.m_nodes[2].parent, 1u);
  EXPECT_EQ(tree.m_nodes[1].areaBytes, 40u + UdfFidBytes(1 + 2 * 13));
  EXPECT_EQ(image.m_nodes[tree.m_nodes[2].imageNode].sourceLongName, "on medium.dat");
  // Blocks set by a layout of its own, then indexed.
  tree.m_nodes[0].entryBlock = 10;
  tree.m_nodes[0].areaBlock = 20;
  tree.m_nodes[1].entryBlock = 11;
  tree.m_nodes[1].areaBlock = 21;
  tree.m_nodes[2].entryBlock = 30;
  // The blocks above were set by hand instead of by Place, so the lookup that WriteBlock uses has
  // to be built before the first call.
  tree.Index();
  BYTE b[2048];
  ASSERT_TRUE(tree.WriteBlock(30, b, 0));
  ExpectTag(b, kUdfTagFe, 30);
  ASSERT_TRUE(tree.WriteBlock(21, b, 0));
  ExpectTag(b, kUdfTagFid, 21);
  EXPECT_EQ(Le32(b + 24), 10u);  // the parent entry names the root's file entry
  EXPECT_FALSE(tree.WriteBlock(12, b, 0));
}

}  // namespace

#include "image/block_writer.h"
#include "image/eltorito.h"

namespace {

// Keeps what the emitters write; fails after `limit` bytes.
class CaptureWriter : public CCdpWriter {
 public:
  explicit CaptureWriter(size_t limit = ~size_t{0}) : CCdpWriter(nullptr, 0, 2048, 0), m_limit(limit) {}
  BOOL WriteBytes(const BYTE* bytes, DWORD count) override {
    // A write that would pass the limit is refused whole, so m_bytes keeps only complete writes.
    if (m_bytes.size() + count > m_limit) return FALSE;
    m_bytes.insert(m_bytes.end(), bytes, bytes + count);
    return TRUE;
  }
  std::vector<BYTE> m_bytes;
  size_t m_limit;
};

TEST(UdfBridge, Emitters) {
  SUdfVolume v;
  v.volumeId = "EMIT";
  SUdfLayout l;
  l.isoDescriptors = 3;
  CaptureWriter writer;
  ASSERT_TRUE(UdfEmitVolumeStructures(writer, v, l));
  // The output runs from sector 19, after three ISO descriptors, through 255. The anchor at 256 is
  // not part of it.
  ASSERT_EQ(writer.m_bytes.size(), (256u - 19u) * 2048u);
  EXPECT_EQ(std::memcmp(writer.m_bytes.data() + 1, "BEA01", 5), 0);
  ExpectTag(writer.m_bytes.data() + (32 - 19) * 2048, kUdfTagPvd, 32);

  CUdfTree tree(true);
  tree.m_nodes.resize(1);
  tree.m_nodes[0].folder = true;
  tree.Measure();
  EXPECT_EQ(tree.Place(2), 4u);
  CaptureWriter sets;
  ASSERT_TRUE(UdfEmitFileSet(sets, v, tree, 0));
  // The file set took blocks 0 and 1, so the tree's two blocks must follow from 2 for their tags
  // to match their places.
  ASSERT_TRUE(UdfEmitTreeBlocks(sets, tree, 2, 2, 0));
  ASSERT_EQ(sets.m_bytes.size(), 4u * 2048u);
  ExpectTag(sets.m_bytes.data(), kUdfTagFsd, 0);
  EXPECT_EQ(Le32(sets.m_bytes.data() + 404), 2u);  // root entry
  ExpectTag(sets.m_bytes.data() + 2048, kUdfTagTd, 1);
  ExpectTag(sets.m_bytes.data() + 4096, kUdfTagFe, 2);
  ExpectTag(sets.m_bytes.data() + 6144, kUdfTagFid, 3);
  EXPECT_FALSE(UdfEmitTreeBlocks(sets, tree, 4, 1, 0));  // no such block

  // Room for two blocks lets the emitter begin and then fail at a later one.
  CaptureWriter full(4096);
  EXPECT_FALSE(UdfEmitVolumeStructures(full, v, l));  // the writer's failure ends the emitter
}

TEST(ElTorito, CatalogueEmitter) {
  SCdpBootCatalog catalog;
  catalog.present = true;
  CaptureWriter writer;
  ASSERT_TRUE(CdpEmitBootCatalog(catalog, writer));
  EXPECT_EQ(writer.m_bytes, CdpBootCatalogBytes(catalog));
  CaptureWriter none;
  // A catalogue that is not present counts as success with nothing written.
  EXPECT_TRUE(CdpEmitBootCatalog(SCdpBootCatalog(), none));
  EXPECT_TRUE(none.m_bytes.empty());
}

}  // namespace

#include <algorithm>
#include <filesystem>

namespace {

namespace fs = std::filesystem;

void AddTree(CCdpFileSysNode* parent, const fs::path& folder) {
  std::vector<fs::directory_entry> entries{fs::directory_iterator(folder), fs::directory_iterator()};
  // A directory iterator gives its entries in no fixed order; sorting makes the node order the
  // same on each run.
  std::sort(entries.begin(), entries.end(),
            [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path() < b.path(); });
  for (const fs::directory_entry& e : entries) {
    std::string name = e.path().filename().string();
    bool folderEntry = e.is_directory();
    auto* node = new CCdpFileSysNode(folderEntry ? nullptr : e.path().c_str(), name.c_str(), "", nullptr, -1, 0);
    node->Add(parent, FALSE);
    // The node is already attached to its parent when its own contents are added below it.
    if (folderEntry) AddTree(node, e.path());
  }
}

// A VIDEO_TS made by dvdauthor from a short clip, in a UDF volume with 8-bit
// identifiers: lsdvd reads the title straight from the image (through its
// own UDF reader) and from the folder 7z extracts.
TEST_F(UdfImage, DvdVideoFolderReadByLsdvd) {
  for (const char* tool : {"ffmpeg", "dvdauthor", "lsdvd", "7z"}) {
    if (!HaveTool(tool)) GTEST_SKIP() << tool << " missing";
  }
  int status = 0;
  std::string log = Shell("cd '" + dir_ +
                              "' && ffmpeg -loglevel error -f lavfi -i testsrc=size=720x576:rate=25 -t 1 "
                              "-target pal-dvd -an clip.mpg",
                          &status);
  ASSERT_EQ(status, 0) << log;
  // The second run, with -T, writes the disc's table of contents from the title set the first run
  // made, so the order matters.
  log = Shell("cd '" + dir_ +
                  "' && VIDEO_FORMAT=PAL dvdauthor -o dvd -t clip.mpg && VIDEO_FORMAT=PAL dvdauthor -o dvd -T",
              &status);
  ASSERT_EQ(status, 0) << log;

  std::unique_ptr<CCdpFileSysNode> root(new CCdpFileSysNode(nullptr, "", "", nullptr, -1, 0));
  AddTree(root.get(), fs::path(dir_) / "dvd");
  CCdpDBFSysInterface source(root.get(), nullptr);
  SUdfVolume volume;
  volume.volumeId = "DVD_TEST";
  volume.wideIds = false;
  GetSystemTimeAsFileTime(&volume.created);
  std::string image = dir_ + "/dvd.img";
  ASSERT_EQ(CdpWriteUdfImage(&source, volume, image.c_str()), 1);

  std::string direct = Shell("lsdvd '" + image + "'", &status);
  EXPECT_EQ(status, 0) << direct;
  EXPECT_NE(direct.find("Title: 01, Length: 00:00:01"), std::string::npos) << direct;

  std::string out = dir_ + "/out";
  log = Shell("7z x -y -o'" + out + "' '" + image + "'", &status);
  ASSERT_EQ(status, 0) << log;
  log = Shell("diff -r '" + dir_ + "/dvd' '" + out + "'", &status);
  EXPECT_EQ(status, 0) << log;
  std::string extracted = Shell("lsdvd '" + out + "'", &status);
  EXPECT_EQ(status, 0) << extracted;
  EXPECT_NE(extracted.find("Title: 01, Length: 00:00:01"), std::string::npos) << extracted;
}

}  // namespace
