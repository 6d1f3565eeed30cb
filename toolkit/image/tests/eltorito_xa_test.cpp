// El Torito catalogue and boot record, CD-ROM XA records.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/raw_coder.h"
#include "image/cdxa.h"
#include "image/eltorito.h"
#include "image/node_source.h"
#include "qeltest/peer_tool.h"
#include "qeltest/temp_folder.h"
#include "win32/byte_order.h"

namespace {

// A constant reference bound to the function, which gives it a short local name. It reads a 16-bit
// value stored low byte first.
constexpr auto& Le16 = win32::GetLe16;

// An entry of 32 bytes has room for 19 bytes of selection criteria, and every further 32-byte
// extension record carries 30 more. So 19 bytes need no extension, 20 to 49 need one (19 + 30 =
// 49), and 50 need a second one, giving 96 bytes.
TEST(ElTorito, EntrySizes) {
  struct Case {
    size_t criteria;
    DWORD bytes;
  } cases[] = {{0, 32}, {19, 32}, {20, 64}, {49, 64}, {50, 96}};
  for (const Case& c : cases) {
    SCdpBootImage image;
    image.selection.assign(c.criteria, 0x5A);
    EXPECT_EQ(CdpBootEntryBytes(image), c.bytes) << c.criteria;
  }
}

TEST(ElTorito, DefaultCatalogue) {
  SCdpBootCatalog catalog;
  catalog.present = true;
  catalog.defaultEntry.mediaType = 2;
  catalog.defaultEntry.loadSegment = 0x07C0;
  catalog.defaultEntry.systemType = 6;
  catalog.defaultEntry.sectorCount = 4;
  catalog.defaultEntry.loadAddress = 0x1234;
  // Counts the records in use, 32 bytes for the validation entry and 32 for the default entry. The
  // generated catalogue is still padded to a whole sector of 2048 bytes.
  EXPECT_EQ(catalog.Bytes(), 64u);
  std::vector<BYTE> bytes = CdpBootCatalogBytes(catalog);
  ASSERT_EQ(bytes.size(), 2048u);
  // Platform 0 and no id string: the checksum is 0x55AA.
  EXPECT_EQ(bytes[0], 1);
  // All 16-bit words of the validation entry must add up to 0 modulo 65536. The words that are not
  // zero are 0x0001 at the start and the key word 0xAA55 at the end. Their sum is 0xAA56, and
  // 0x10000 - 0xAA56 = 0x55AA.
  EXPECT_EQ(Le16(&bytes[28]), 0x55AA);
  EXPECT_EQ(bytes[30], 0x55);
  EXPECT_EQ(bytes[31], 0xAA);
  const BYTE* e = &bytes[32];
  // The test never sets the boot indicator, so 0x88, which means bootable, comes from the default
  // of the entry.
  EXPECT_EQ(e[0], 0x88);
  EXPECT_EQ(e[1], 2);
  EXPECT_EQ(Le16(e + 2), 0x07C0);
  EXPECT_EQ(e[4], 6);
  EXPECT_EQ(Le16(e + 6), 4);
  EXPECT_EQ(Le16(e + 8), 0x1234);
  for (size_t i = 64; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], 0) << i;
}

TEST(ElTorito, ChecksumAndExtensionsAndSections) {
  SCdpBootCatalog catalog;
  catalog.present = true;
  catalog.platformId = 0xEF;
  std::strcpy(catalog.idString, "Some vendor id");
  // One byte more than the entry can hold: 19 stay in the entry and the twentieth goes into an
  // extension record at offset 64.
  catalog.defaultEntry.selection.assign(20, 0x11);
  SCdpBootSectionInfo section;
  section.platformId = 0xEF;
  std::strcpy(section.idString, "section");
  section.entries.resize(2);
  catalog.sections.push_back(section);
  // The parts are the validation entry, the default entry with its extension, the section header
  // and two section entries. They start at offsets 0, 32, 96 and 128, and the total is 192.
  EXPECT_EQ(catalog.Bytes(), 32u + 64u + 32u + 64u);
  std::vector<BYTE> bytes = CdpBootCatalogBytes(catalog);
  WORD sum = 0;
  // The cast drops the carry after every addition, because the checksum rule holds modulo 65536.
  // Platform and id string are both filled in here, so they take part in the sum.
  for (int i = 0; i < 32; i += 2) sum = static_cast<WORD>(sum + Le16(&bytes[i]));
  EXPECT_EQ(sum, 0);
  EXPECT_EQ(bytes[32 + 1], 0x20);  // extension records follow
  EXPECT_EQ(bytes[64], 0x44);
  EXPECT_EQ(bytes[65], 0x00);  // the last extension
  // Criteria in an extension begin at its third byte. This is the twentieth byte of 0x11, and the
  // 0 after it shows that the rest is padding.
  EXPECT_EQ(bytes[66], 0x11);
  EXPECT_EQ(bytes[67], 0x00);
  // A header id of 0x91 marks the final section, while 0x90 would announce another header after
  // this one.
  EXPECT_EQ(bytes[96], 0x91);  // the last section
  EXPECT_EQ(Le16(&bytes[98]), 2);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[100])), "section");
}

TEST(ElTorito, BootRecordDescriptor) {
  BYTE s[2048];
  // The buffer is deliberately not cleared first, so the zero checked at offset 30 has to be
  // written by the function.
  CdpBootRecordDescriptor(s, 0x21);
  EXPECT_EQ(s[0], 0);
  // The string is split because the compiler would otherwise read the E after \x01 as a third hex
  // digit. The 29 bytes are five for CD001, one for the version and 23 for the boot system name.
  EXPECT_EQ(std::memcmp(s + 1,
                        "CD001\x01"
                        "EL TORITO SPECIFICATION",
                        29),
            0);
  EXPECT_EQ(s[30], 0);
  EXPECT_EQ(Le16(s + 71), 0x21);
}

TEST(ElTorito, ReadsBootDescriptionFromNodeSource) {
  std::unique_ptr<CCdpFileSysNode> root(new CCdpFileSysNode(nullptr, "", "", nullptr, -1, 0));
  CCdpDBFSysInterface source(root.get(), nullptr);
  SCdpBootCatalog catalog;
  // Having no boot image is not an error: the result is 0, and present stays false to tell the
  // caller that no catalogue is needed.
  EXPECT_EQ(CdpReadBootCatalog(&source, catalog), 0);
  EXPECT_FALSE(catalog.present);
  EXPECT_EQ(catalog.Bytes(), 0u);

  std::string path = ::testing::TempDir() + "/eltorito_boot_" + std::to_string(::getpid()) + ".img";
  std::ofstream(path, std::ios::binary) << std::string(2048, 'B');
  source.SetBoot(path.c_str(), "ID", 0, 0x7C0, 0, 0, 4);
  ASSERT_EQ(CdpReadBootCatalog(&source, catalog), 0);
  ASSERT_TRUE(catalog.present);
  EXPECT_STREQ(catalog.idString, "ID");
  EXPECT_EQ(catalog.defaultEntry.bootIndicator, 0x88);
  // The size is that of the file on disk, as SetBoot was not given 2048.
  EXPECT_EQ(catalog.defaultEntry.byteSize, 2048u);
  EXPECT_EQ(catalog.sections.size(), 0u);
  EXPECT_EQ(catalog.Images().size(), 1u);
  std::remove(path.c_str());
}

// A source whose boot description is broken in the ways the layout must
// refuse.
class BrokenBootSource : public CCdpFileSysInterface {
 public:
  // Fault 0 offers no default entry, 2 makes a section's own enumeration fail, and 3 keeps
  // offering sections, nine in place of one. Fault 1 is the sound description that shows the other
  // refusals are not caused by the fake itself.
  explicit BrokenBootSource(int fault) : m_fault(fault) {}
  // The handles 1 and 2 are mere tokens for the catalogue level and the level inside a section,
  // and are never dereferenced. The entry is not filled in either.
  void* FindFirst(DWORD parent, CCdpObject* entry) override {
    if (parent == 0) return reinterpret_cast<void*>(1);
    return m_fault == 2 ? CDP_INVALID_HANDLE : reinterpret_cast<void*>(2);
  }
  int FindNext(void* find, CCdpObject* entry) override {
    if (m_fault == 0) return 0;  // no default entry
    if (find == reinterpret_cast<void*>(1)) {
      if (entry->Type() == CCdpObject::eBootEntry) return 1;
      // The answer 5 announces a section, and the counter limits how many there are. With fault 1
      // the first call compares 0 < 1 and offers one, and the second compares 1 < 1 and ends with
      // 0.
      return m_sections++ < (m_fault == 3 ? 9 : 1) ? 5 : 0;
    }
    return 0;
  }
  int FindClose(void*) override { return 1; }
  int m_fault;
  int m_sections = 0;
};

TEST(ElTorito, RefusesBrokenDescriptions) {
  struct Case {
    int fault;
    int result;
  } cases[] = {{0, kCdpBootNoDefaultEntry}, {2, kCdpBootEmptySection}, {3, kCdpBootWrongType}};
  for (const Case& c : cases) {
    BrokenBootSource source(c.fault);
    SCdpBootCatalog catalog;
    EXPECT_EQ(CdpReadBootCatalog(&source, catalog), c.result) << c.fault;
    // A refused description must leave present false, so a caller that looks only at the catalogue
    // does not write a half-read one.
    EXPECT_FALSE(catalog.present);
  }
  BrokenBootSource good(1);
  SCdpBootCatalog catalog;
  EXPECT_EQ(CdpReadBootCatalog(&good, catalog), 0);
  EXPECT_EQ(catalog.sections.size(), 1u);
}

// ---- CD-ROM XA ----------------------------------------------------------------

TEST(CdXa, AttributeWords) {
  // Each permission bit n moves to bit 2n, so 0x3F becomes 0x0555. Adding 0x0800 for Form 1 gives
  // 0x0D55, and 0x8000 for a directory gives 0x8D55.
  EXPECT_EQ(CdpXaAttributes(true, CDP_ATTR_FOLDER, 0x3F), 0x8D55);
  EXPECT_EQ(CdpXaAttributes(false, 0, 0x3F), 0x0D55);
  // Bits 0, 2 and 4 of 0x15 move to bits 0, 4 and 8, giving 0x0111. A file with subheaders is
  // marked as Form 2 by 0x1000 instead of 0x0800.
  EXPECT_EQ(CdpXaAttributes(false, CDP_ATTR_XA_SUBHEADER, 0x15), 0x1111);
  EXPECT_EQ(CdpXaAttributes(false, CDP_ATTR_CDDA, 0), 0x4000);
  BYTE field[14];
  // The three numbers are stored high byte first, unlike the low-byte-first fields of the boot
  // catalogue.
  CdpXaSystemUse(field, 0x0102, 0x0304, 0x8D55);
  const BYTE expected[14] = {1, 2, 3, 4, 0x8D, 0x55, 'X', 'A', 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(field, expected, 14), 0);
}

TEST(CdXa, Label) {
  BYTE d[2048];
  std::memset(d, 0, sizeof(d));
  std::memset(d + 8, ' ', 32);
  // The fill reaches past the label's 24 bytes, so the untouched 0xEE at 1048 proves that writing
  // stops at 1047.
  std::memset(d + 1024, 0xEE, 40);
  CdpXaLabel(d, "START");
  EXPECT_EQ(std::memcmp(d + 1024, "CD-XA001", 8), 0);
  EXPECT_EQ(d[1032], 0);
  EXPECT_EQ(d[1033], 0);
  EXPECT_EQ(std::memcmp(d + 1034, "START\0\0\0", 8), 0);
  EXPECT_EQ(d[1047], 0);
  EXPECT_EQ(d[1048], 0xEE);
  EXPECT_EQ(std::memcmp(d + 8, "CD-RTOS CD-BRIDGE    ", 21), 0);
  // The system identifier is replaced only while it is blank. With a name already there, a second
  // call must leave it alone.
  std::memcpy(d + 8, "LINUX", 5);
  CdpXaLabel(d, nullptr);
  EXPECT_EQ(std::memcmp(d + 8, "LINUX", 5), 0);
}

TEST(CdXa, SubheaderRulesOnCodedSectors) {
  // A Form 1 and a Form 2 sector as the stream carries them (subheader twice
  // at 16-23, user data from 24), completed by the raw coder.
  struct Case {
    // In the submode byte 0x08 means data and 0x20 means Form 2, while 0x89 adds the end-of-record
    // and end-of-file bits to data. A submode of 0 is refused because a Form 1 sector needs its
    // data bit, and 0x20 is refused when the caller expects Form 1.
    BYTE submode;
    bool form2;
    bool valid;
  } cases[] = {
      {0x08, false, true}, {0x89, false, true}, {0x20, true, true}, {0x20, false, false}, {0x00, false, false}};
  for (const Case& c : cases) {
    BYTE s[2352] = {};
    std::memset(s + 1, 0xFF, 10);
    s[15] = 2;
    BYTE sub[4] = {0, 0, c.submode, 0};
    std::memcpy(s + 16, sub, 4);
    std::memcpy(s + 20, sub, 4);
    std::memset(s + 24, 0x5A, 2048);
    // The EDC must be in place before the ECC is computed, because the parity also covers the EDC
    // bytes. In the other order the parity would be stale and the sector would not check as clean.
    CdxCDBlockEDC32(s);
    CdxCDBlockECC(s);
    EXPECT_EQ(CdpXaSubheaderValid(s, c.form2), c.valid) << int(c.submode);
    EXPECT_EQ(CdxCDBlockCorrect(s), CDX_CORRECT_CLEAN);
    // Offset 20 begins the second copy of the subheader. One changed bit there must be enough to
    // refuse even the sectors that were valid a moment ago.
    s[20] ^= 1;  // the copies differ
    EXPECT_FALSE(CdpXaSubheaderValid(s, c.form2));
  }
}

}  // namespace

#include <array>
#include <cstdio>

#include "win32/files.h"

namespace {

using qeltest::Shell;

// dumpet reads the boot record and catalogue we write in front of a boot
// image served by the node-tree source, and dumps that image unchanged.
TEST(ElTorito, DumpetReadsCatalogueAndImage) {
  QEL_REQUIRE_TOOL("dumpet");
  qeltest::TempFolder folder("eltorito");
  const std::string dir = folder.Path();
  std::string bootPath = dir + "/boot.img";
  std::string boot(2048, '\0');
  // The pattern repeats only every 256 bytes, so data shifted by a smaller distance would fail the
  // comparison at the end.
  for (size_t i = 0; i < boot.size(); ++i) boot[i] = static_cast<char>(i * 7 + 1);
  std::ofstream(bootPath, std::ios::binary) << boot;

  std::unique_ptr<CCdpFileSysNode> root(new CCdpFileSysNode(nullptr, "", "", nullptr, -1, 0));
  CCdpDBFSysInterface source(root.get(), nullptr);
  ASSERT_TRUE(source.SetBoot(bootPath.c_str(), "QEL TEST", 0, 0x07C0, 0, 0, 4));
  SCdpBootCatalog catalog;
  ASSERT_EQ(CdpReadBootCatalog(&source, catalog), 0);
  // Blocks 16 to 18 hold the primary descriptor, the boot record and the terminator, so the
  // catalogue takes 19 and the boot image 20. The load address is set before the catalogue bytes
  // are generated, since reading the boot description cannot know where the image will be placed.
  const DWORD catalogBlock = 19, imageBlock = 20;
  catalog.defaultEntry.loadAddress = imageBlock;

  std::vector<BYTE> image(24 * 2048, 0);
  BYTE* pvd = &image[16 * 2048];  // just enough of a primary descriptor
  pvd[0] = 1;
  std::memcpy(pvd + 1, "CD001\x01", 6);
  CdpBootRecordDescriptor(&image[17 * 2048], catalogBlock);
  BYTE* end = &image[18 * 2048];
  end[0] = 255;
  std::memcpy(end + 1, "CD001\x01", 6);
  std::vector<BYTE> bytes = CdpBootCatalogBytes(catalog);
  std::memcpy(&image[catalogBlock * 2048], bytes.data(), bytes.size());
  void* data = source.Open(catalog.defaultEntry.sourceValue, CCdpObject::eBootEntry);
  ASSERT_NE(data, INVALID_HANDLE_VALUE);
  DWORD got = 0;
  ASSERT_EQ(source.Read(data, &image[imageBlock * 2048], 2048, got), 1);
  EXPECT_EQ(got, 2048u);
  source.Close(data);
  std::string imagePath = dir + "/boot.iso";
  std::ofstream(imagePath, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());

  int status = 0;
  // The change of directory matters because dumpet writes its dump, boot.iso.0, into the current
  // one, and the comparison below looks for it in the temporary folder.
  std::string report = Shell("cd '" + dir + "' && dumpet -i boot.iso -d", &status);
  ASSERT_EQ(status, 0) << report;
  for (const char* line : {"PlatformId: 0x00", "ID: \"QEL TEST\"", "Entry is bootable", "emulation type: no emulation",
                           "load segment: 0x07c0", "Load Sectors: 4", "Load LBA: 20"}) {
    EXPECT_NE(report.find(line), std::string::npos) << line << "\n" << report;
  }
  // dumpet may dump more than the load sectors; the image leads its dump.
  std::string cmp = Shell("cmp -n 2048 '" + dir + "/boot.iso.0' '" + bootPath + "'", &status);
  EXPECT_EQ(status, 0) << cmp;
}

}  // namespace
