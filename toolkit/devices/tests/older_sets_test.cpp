// The command sets of the older drive families over emulated drives of
// their personalities: the device manager makes each family's object from
// the device database, the readers read data and audio tracks with their
// own block-size pages and read commands, blank discs get their TOC from
// the families' own status answers, and the recorders write layouts with
// their own command sequences that read back as the source.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "core/value_helpers.h"
#include "devices/vendor_sets.h"
#include "emulated_rig.h"

using devtest::EmulatedRig;

namespace {

const std::string kData = QEL_TESTDATA_DIR;

// The shipped device database with the sections of the emulated drives
// appended; the rig's manager reads it when it starts.
void UseDatabase(EmulatedRig& rig, const std::string& sections) {
  std::ifstream in(std::string(QEL_OUT_DIR) + "/qel.inf");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string path = rig.folder + "/qel.inf";
  std::ofstream(path) << text << "\n" << sections;
  CdxSetDatabasePath(path.c_str());
}

std::string ReaderSection(const std::string& product, DWORD cls, DWORD affinity = 0) {
  char text[256];
  std::snprintf(text, sizeof(text),
                "[QELEMU %s]\nClass=%lu\nAffinity=%08lXh\nFlags=00000001h\nFlagsSpeedR=00000008h\nBlocksMax=26\n",
                product.c_str(), static_cast<unsigned long>(cls),
                static_cast<unsigned long>(affinity != 0 ? affinity : cls));
  return text;
}

std::vector<BYTE> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<BYTE>(std::istreambuf_iterator<char>(in), {});
}

// MODE SELECT(6) parameter lists the drive received (without the opcode).
std::vector<std::vector<uint8_t>> ModeSelects(qelemu::Drive* drive) {
  std::vector<std::vector<uint8_t>> lists;
  for (const auto& p : drive->Parameters())
    if (p[0] == 0x15) lists.emplace_back(p.begin() + 1, p.end());
  return lists;
}

// ---- readers -----------------------------------------------------------------------------

// Each reader family reads blocks 20-23 of a data track (Mode 1, 2,048
// bytes) and of an audio track (2,352 bytes) as the image holds them, with
// its own block descriptor (density code, block length, the error page)
// and its own read command; NEC drives never select a speed, MKE drives
// keep 2,048-byte blocks for audio read through D4h.
TEST(OlderSets, ReadersReadDataAndAudioWithTheirOwnCommands) {
  struct Case {
    const char* feature;
    DWORD cls;
    const char* sheet;
    const char* bin;
    int type;
    BYTE readOpcode;
    int readCdbLength;
    BYTE density;    // block descriptor byte 0
    BYTE errorByte;  // page 1 byte 2
    int speedPage;   // page selected for the speed, or -1 for none
    int blockLength;  // in the block descriptor
  };
  const Case cases[] = {
      {"toshiba", CdxDeviceToshiba, "isofs-m1.cue", "isofs-m1.bin", 0, 0xA8, 12, 0x83, 0, 0x20, 2048},
      {"toshiba", CdxDeviceToshiba, "cdda.cue", "cdda.bin", 2, 0xA8, 12, 0x82, 0, 0x20, 2352},
      {"nec", CdxDeviceNEC, "isofs-m1.cue", "isofs-m1.bin", 0, 0x28, 10, 0x00, 0, -1, 2048},
      {"nec", CdxDeviceNEC, "cdda.cue", "cdda.bin", 2, 0xD4, 10, 0x00, 0, -1, 2352},
      {"mke", CdxDeviceMKE, "isofs-m1.cue", "isofs-m1.bin", 0, 0x28, 10, 0x00, 1, 0x20, 2048},
      {"mke", CdxDeviceMKE, "cdda.cue", "cdda.bin", 2, 0xD4, 12, 0x00, 1, 0x20, 2048},
  };
  for (const Case& c : cases) {
    const std::string what = std::string(c.feature) + " " + c.sheet;
    EmulatedRig rig(std::string("old-rd-") + c.feature + "-" + std::to_string(c.type),
                    std::string("[R]\nVendor=QELEMU\nProduct=OLD-R\nKind=CD-ROM\nFeatures=") + c.feature +
                        "\nMedium=" + kData + "/libcdio/" + c.sheet + "\n");
    UseDatabase(rig, ReaderSection("OLD-R", c.cls));
    rig.Start();
    ASSERT_TRUE(rig.ok) << what;
    const auto indexes = rig.Indexes("OLD-R");
    ASSERT_EQ(indexes.size(), 1u) << what;
    CCdxCDChangerRange range;
    CCdxCDReader* opened = rig.manager->CDReaderOpen(indexes[0], 16, range, &rig.log, nullptr);
    ASSERT_NE(opened, nullptr) << what;
    CBaseReader* reader = dynamic_cast<CBaseReader*>(opened);
    ASSERT_NE(reader, nullptr);
    switch (c.cls) {
      case CdxDeviceToshiba: EXPECT_NE(dynamic_cast<CToshibaCDROM*>(opened), nullptr); break;
      case CdxDeviceNEC: EXPECT_NE(dynamic_cast<CNECCDROM*>(opened), nullptr); break;
      default: EXPECT_NE(dynamic_cast<CMkeReader*>(opened), nullptr); break;
    }
    CCdxMedium medium;
    ASSERT_TRUE(reader->MediumMount(medium, 0)) << what;
    CCdxTOC toc;
    ASSERT_TRUE(reader->TOCRead(toc, 0)) << what;
    qelemu::Drive* emu = rig.Drive("R");
    emu->ClearTrace();
    ASSERT_TRUE(reader->TrackReadOpen(toc, 0, 0, 4, static_cast<ECdxCDBlock>(c.type))) << what;
    DWORD n = 4;
    BYTE* buffer = reader->BufferGet(n);
    ASSERT_NE(buffer, nullptr);
    ASSERT_TRUE(reader->BlocksReadAt(buffer, 150 + 20, 4)) << what;
    const std::vector<BYTE> bin = FileBytes(kData + "/libcdio/" + c.bin);
    const DWORD size = c.type == 0 ? 2048 : 2352;
    for (DWORD i = 0; i < 4; ++i) {
      const BYTE* raw = &bin[(20 + i) * 2352];
      EXPECT_EQ(std::memcmp(buffer + i * size, c.type == 0 ? raw + 16 : raw, size), 0) << what << " block " << i;
    }
    int reads = 0;
    for (const auto& cdb : emu->Trace())
      if (cdb[0] == c.readOpcode) {
        ++reads;
        EXPECT_EQ(static_cast<int>(cdb.size()), c.readCdbLength) << what;
        EXPECT_EQ(CdxGet4BytesValue(&cdb[2]), 20u) << what;
      }
    EXPECT_GE(reads, 1) << what;
    bool described = false, speed = false;
    for (const auto& list : ModeSelects(emu)) {
      if (list.size() == 20) {
        described = true;
        EXPECT_EQ(list[4], c.density) << what;
        EXPECT_EQ((list[9] << 16) | (list[10] << 8) | list[11], c.blockLength) << what;
        EXPECT_EQ(list[12], 0x01) << what;
        EXPECT_EQ(list[14], c.errorByte) << what;
        EXPECT_EQ(list[15], 5) << what;
      } else if (list.size() > 4) {
        speed = true;
        EXPECT_EQ(list[4], c.speedPage) << what;
      }
    }
    EXPECT_TRUE(described) << what;
    EXPECT_EQ(speed, c.speedPage >= 0) << what;
    EXPECT_TRUE(reader->TrackReadClose(0));
    EXPECT_TRUE(rig.manager->CDReaderClose(opened, &rig.log));
  }
}

// With the fill flag a Toshiba reader selects density 0 for a data track and
// the error page without retries; an MKE reader clears its error byte.
TEST(OlderSets, FillFlagChangesTheBlockDescriptor) {
  struct Case {
    const char* feature;
    DWORD cls;
    BYTE density, errorByte;
  };
  const Case cases[] = {{"toshiba", CdxDeviceToshiba, 0x00, 1}, {"mke", CdxDeviceMKE, 0x00, 0}};
  for (const Case& c : cases) {
    EmulatedRig rig(std::string("old-fill-") + c.feature,
                    std::string("[R]\nVendor=QELEMU\nProduct=OLD-R\nKind=CD-ROM\nFeatures=") + c.feature +
                        "\nMedium=" + kData + "/libcdio/isofs-m1.cue\n");
    UseDatabase(rig, ReaderSection("OLD-R", c.cls));
    rig.Start();
    CCdxCDChangerRange range;
    CCdxCDReader* opened = rig.manager->CDReaderOpen(rig.Indexes("OLD-R").at(0), 16, range, &rig.log, nullptr);
    ASSERT_NE(opened, nullptr);
    CBaseReader* reader = dynamic_cast<CBaseReader*>(opened);
    CCdxMedium medium;
    ASSERT_TRUE(reader->MediumMount(medium, 0));
    CCdxTOC toc;
    ASSERT_TRUE(reader->TOCRead(toc, 0));
    rig.Drive("R")->ClearTrace();
    CCdxTrack& track = toc.SessionGet(0).TrackGet(0);
    ASSERT_TRUE(reader->TrackRead(TRUE, track, CDX_BLOCK_2048, kCdxReadFill | kCdxReadPlain)) << c.feature;
    const auto lists = ModeSelects(rig.Drive("R"));
    ASSERT_FALSE(lists.empty());
    ASSERT_EQ(lists[0].size(), 20u);
    EXPECT_EQ(lists[0][4], c.density) << c.feature;
    EXPECT_EQ(lists[0][14], c.errorByte) << c.feature;
    EXPECT_EQ(lists[0][15], 0) << c.feature;
    reader->TrackRead(FALSE, track, CDX_BLOCK_2048, 0);
    rig.manager->CDReaderClose(opened, &rig.log);
  }
}

// An MKE reader answers the TOC of a blank disc from its blank check (E9h):
// one lead-out descriptor at the capacity (track TOC) or one B0 entry
// (full TOC), without a READ TOC. On a written disc READ TOC runs.
TEST(OlderSets, MkeReaderAnswersABlankDiscFromItsBlankCheck) {
  EmulatedRig rig("old-mke-blank", "[R]\nVendor=QELEMU\nProduct=OLD-R\nKind=CD-RW\nFeatures=mke\nMedium=blank CD-R\n");
  UseDatabase(rig, ReaderSection("OLD-R", CdxDeviceMKE));
  rig.Start();
  CCdxCDChangerRange range;
  CCdxCDReader* opened = rig.manager->CDReaderOpen(rig.Indexes("OLD-R").at(0), 16, range, &rig.log, nullptr);
  CMkeReader* reader = dynamic_cast<CMkeReader*>(opened);
  ASSERT_NE(reader, nullptr);
  qelemu::Drive* emu = rig.Drive("R");
  const DWORD capacity = static_cast<DWORD>(emu->Medium()->capacity);
  emu->ClearTrace();
  BYTE track[804] = {}, full[804] = {};
  ASSERT_TRUE(reader->ReadToc(track, sizeof(track), FALSE, 3));
  ASSERT_TRUE(reader->ReadToc(full, sizeof(full), TRUE, 3));
  EXPECT_EQ(track[1], 10);
  EXPECT_EQ(track[6], 0xAA);
  EXPECT_EQ(CdxGet4BytesValue(track + 8), capacity);
  EXPECT_EQ(full[1], 13);
  EXPECT_EQ(full[7], 0xB0);
  EXPECT_EQ(CdxHexMSFToBlocks(full + 12), capacity + 150);
  for (const auto& cdb : emu->Trace()) EXPECT_NE(cdb[0], 0x43);
  EXPECT_EQ(emu->Trace().size(), 2u);

  emu->Load(qelemu::Disc::Load(kData + "/libcdio/isofs-m1.cue", false));
  emu->ClearTrace();
  ASSERT_TRUE(reader->ReadToc(track, sizeof(track), FALSE, 3));
  EXPECT_EQ(track[6], 0x01);
  bool readToc = false;
  for (const auto& cdb : emu->Trace()) readToc = readToc || cdb[0] == 0x43;
  EXPECT_TRUE(readToc);
  rig.manager->CDReaderClose(opened, &rig.log);
}

// MKE vendor sense codes: 18288 + ASC with the family's action (ASC C0h
// fails and is logged); ASC A9h is 17967 and fails without an event.
TEST(OlderSets, MkeReaderSenseCodes) {
  struct Case {
    BYTE asc;
    UINT message;
    bool logged;
  };
  const Case cases[] = {{0xC0, 18288 + 0xC0, true}, {0xA9, 17967, false}, {0x90, 18288 + 0x90, true}};
  for (const Case& c : cases) {
    EmulatedRig rig("old-mke-sense-" + std::to_string(c.asc),
                    "[R]\nVendor=QELEMU\nProduct=OLD-R\nKind=CD-ROM\nFeatures=mke\nMedium=" + kData +
                        "/libcdio/isofs-m1.cue\n");
    UseDatabase(rig, ReaderSection("OLD-R", CdxDeviceMKE));
    rig.Start();
    CCdxCDChangerRange range;
    CCdxCDReader* opened = rig.manager->CDReaderOpen(rig.Indexes("OLD-R").at(0), 16, range, &rig.log, nullptr);
    CMkeReader* reader = dynamic_cast<CMkeReader*>(opened);
    ASSERT_NE(reader, nullptr);
    CCdxMedium medium;
    ASSERT_TRUE(reader->MediumMount(medium, 0));
    CCdxTOC toc;
    ASSERT_TRUE(reader->TOCRead(toc, 0));
    ASSERT_TRUE(reader->TrackReadOpen(toc, 0, 0, 0, CDX_BLOCK_2048));
    for (int k = 0; k < 6; ++k) rig.Drive("R")->AddFault({0x28, 1, 3, c.asc, 0, false});  // outlasts the retries
    DWORD n = 1;
    BYTE* buffer = reader->BufferGet(n);
    EXPECT_FALSE(reader->BlocksReadAt(buffer, 150 + 20, 1)) << int(c.asc);
    EXPECT_EQ(reader->UnitError(0), c.message) << int(c.asc);
    EXPECT_EQ(rig.log.Has(c.message), c.logged) << int(c.asc);
    reader->TrackReadClose(0);
    rig.manager->CDReaderClose(opened, &rig.log);
  }
}

}  // namespace
