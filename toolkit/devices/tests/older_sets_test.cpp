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
#include <memory>
#include <string>

#include "core/value_helpers.h"
#include "devices/older_writers.h"
#include "emulated_rig.h"
#include "qeltest/peer_tool.h"
#include "win32/msgbox.h"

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
    BYTE density;     // block descriptor byte 0
    BYTE errorByte;   // page 1 byte 2
    int speedPage;    // page selected for the speed, or -1 for none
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

// ---- recorders ------------------------------------------------------------------------------

std::string WriterSection(const std::string& product, DWORD cls, DWORD affinity) {
  char text[320];
  std::snprintf(text, sizeof(text),
                "[QELEMU %s]\nClass=%lu\nAffinity=%08lXh\nFlags=00000007h\nFlagsWrite=00000400h\n"
                "FlagsSpeedR=00000008h\nFlagsSpeedW=00000008h\nPostGaps=004B4B96h\nBlocksMax=26\n",
                product.c_str(), static_cast<unsigned long>(cls), static_cast<unsigned long>(affinity));
  return text;
}

struct TrackSpec {
  DWORD mode;    // 0 audio, 1 Mode 1
  DWORD blocks;  // after the 150-block index 0
};

// One session of the tracks, numbered from 1, each with a 150-block index 0.
CCdxTOC Layout(const std::vector<TrackSpec>& tracks) {
  CCdxTOC toc;
  toc.m_firstTrack = 1;
  CCdxSession session;
  session.m_type = 0;
  DWORD at = 0;
  for (const TrackSpec& spec : tracks) {
    CCdxTrack track;
    track.m_mode = spec.mode;
    track.m_control = spec.mode != 0 ? 4 : 0;
    track.m_start = at;
    track.m_size = track.m_length = 150 + spec.blocks;
    track.m_indexes.Add(150);
    track.m_indexes.Add(spec.blocks);
    session.m_tracks.Add(track);
    at += track.m_size;
  }
  toc.m_sessions.Add(session);
  toc.m_capacity = 359849;
  return toc;
}

// The bytes a test source delivers for the block at absolute address a.
BYTE Pattern(DWORD a, DWORD i) { return static_cast<BYTE>(a * 7 + i * 13 + (i >> 8)); }

// Writes every track of session 0 through BufferGet / BlocksWrite.
BOOL WriteLayout(CCdxCDWriter& writer, CCdxTOC& toc, DWORD method, DWORD jobFlags, CCdxActiveCluster& units) {
  if (!writer.DiscWrite(TRUE, toc, method, nullptr, jobFlags, units)) return FALSE;
  BOOL ok = writer.SessionWrite(TRUE, 0);
  const CCdxSession& session = toc.SessionGet(0);
  for (DWORD t = 0; ok && t < session.TrackTot(); ++t) {
    ECdxCDBlock type = CDX_BLOCK_2048;
    if (!writer.TrackWrite(TRUE, t, &type)) {
      ok = FALSE;
      break;
    }
    const DWORD size = CdxBlockSizeFromType(type);
    const DWORD mode = session.TrackGet(t).m_mode;
    const DWORD start = toc.TrackAddress(0, t), end = start + session.TrackGet(t).m_size;
    for (DWORD a = start; ok && a < end;) {
      DWORD n = std::min<DWORD>(20, end - a);
      BYTE* buffer = writer.BufferGet(n);
      if (buffer == nullptr || n == 0) {
        ok = FALSE;
        break;
      }
      for (DWORD i = 0; i < n; ++i)
        for (DWORD k = 0; k < size; ++k) buffer[static_cast<size_t>(i) * size + k] = Pattern(a + i, k);
      ok = writer.BlocksWrite(buffer, n);
      writer.BufferRelease();
      a += n;
      (void)mode;
    }
    if (!writer.TrackWrite(FALSE, t, nullptr)) ok = FALSE;
  }
  if (!writer.SessionWrite(FALSE, 0)) ok = FALSE;
  if (!writer.DiscWrite(FALSE, toc, method, nullptr, jobFlags, units)) ok = FALSE;
  return ok;
}

std::string CdInfo(const std::string& cue) {
  return qeltest::Shell("cd-info --no-header --no-device-info --no-analyze --cue-file " + qeltest::ShellQuote(cue) +
                        " 2>&1");
}

std::string Line(int number, DWORD lba, const char* kind) {
  char text[64];
  const DWORD a = lba + 150;
  std::snprintf(text, sizeof(text), "%3d: %02u:%02u:%02u  %06u %s", number, a / 4500, (a / 75) % 60, a % 75, lba, kind);
  return text;
}

// Whether the opcodes of `want` appear in the trace in this order (others
// may come between them).
bool InOrder(const std::vector<std::vector<uint8_t>>& trace, const std::vector<int>& want, std::string& seen) {
  size_t k = 0;
  for (const auto& cdb : trace) {
    char hex[4];
    std::snprintf(hex, sizeof(hex), "%02x ", cdb[0]);
    seen += hex;
    if (k < want.size() && cdb[0] == want[k]) ++k;
  }
  return k == want.size();
}

struct Rig {
  std::unique_ptr<EmulatedRig> rig;
  CCdxCDWriter* writer = nullptr;
  CBaseWriter* base = nullptr;
  qelemu::Drive* emu = nullptr;
};

// A recorder of one family opened through the device manager.
Rig OpenRecorder(const std::string& tag, const std::string& feature, const std::string& product, DWORD cls,
                 DWORD affinity, const std::string& medium = "blank CD-R") {
  Rig r;
  r.rig = std::make_unique<EmulatedRig>(tag, "[W]\nVendor=QELEMU\nProduct=" + product +
                                                 "\nKind=CD-RW\nFeatures=" + feature + "\nMedium=" + medium + "\n");
  UseDatabase(*r.rig, WriterSection(product, cls, affinity));
  r.emu = r.rig->Drive("W");
  r.emu->dumpPath = r.rig->folder + "/disc";
  r.rig->Start();
  if (!r.rig->ok) return r;
  CArray<DWORD, DWORD> units;
  for (DWORD i : r.rig->Indexes(product)) units.Add(i);
  CCdxCDChangerRange range;
  r.writer = r.rig->manager->CDWriterOpen(units, 1, 1, 26, range, &r.rig->log, nullptr);
  r.base = dynamic_cast<CBaseWriter*>(r.writer);
  return r;
}

// Each recorder family writes a data and an audio track track at once and
// session at once with its own command sequence: the dump reads in
// cd-info with the audio track where the layout has it, every written
// block reads back as the source gave it, the WRITEs carry an address only
// on TEAC recorders, and the family's track, session and disc commands come
// in the order of its command description.
TEST(OlderSets, RecordersWriteEachWayWithTheirOwnCommands) {
  struct Case {
    const char* what;
    const char* feature;
    const char* product;
    DWORD cls, affinity, method;
    std::vector<int> order;  // opcodes in this order
    std::vector<int> never;  // opcodes not sent
    bool addressed;          // WRITE(10) carries the LBA
    int codes;               // Sony code records (F8h)
  };
  const Case cases[] = {
      {"philips sao",
       "philips",
       "OLD-PHILIPS",
       CdxDevicePhilips,
       0x00030201,
       CdxWriteDAO,
       {0xEE, 0x15, 0x15, 0x15, 0xED, 0x2A, 0x35, 0xEA},
       {0xE9, 0xE6},
       false,
       0},
      {"philips tao",
       "philips",
       "OLD-PHILIPS",
       CdxDevicePhilips,
       0x00030201,
       CdxWriteTAO,
       {0x15, 0x15, 0x2A, 0x35, 0xEA, 0x15, 0x15, 0x2A, 0x35, 0xEA, 0xE9},
       {0xED, 0xEE},
       false,
       0},
      {"philips f4 tao",
       "philips",
       "OLD-PHILIPS",
       CdxDevicePhilips,
       0x00080205,
       CdxWriteTAO,
       {0x15, 0xE6, 0x2A, 0x35, 0x15, 0xE6, 0x2A, 0x35, 0xE9},
       {0xEA, 0xED},
       false,
       0},
      {"sony sao",
       "sony",
       "OLD-SONY-W1-24",
       CdxDeviceSony,
       0x0000000A,
       CdxWriteDAO,
       {0x1A, 0x15, 0x1A, 0x15, 0xE0, 0xE1},
       {0xF0, 0xF1, 0xF5, 0xF8, 0x2A},
       false,
       0},
      {"sony s4 sao",
       "sony",
       "OLD-SONY-W1-48",
       CdxDeviceSony,
       0x0000000A,
       CdxWriteDAO,
       {0x15, 0xF8, 0xE0, 0xE1, 0xF8, 0xE1},
       {0xF0, 0xF1},
       false,
       2},
      {"sony tao",
       "sony",
       "OLD-SONY-W1-24",
       CdxDeviceSony,
       0x0000000A,
       CdxWriteTAO,
       {0x15, 0xF5, 0xE1, 0xF0, 0x15, 0xF5, 0xE1, 0xF0, 0xF1},
       {0xE0, 0xF8, 0x2A},
       false,
       0},
      {"teac sao",
       "teac",
       "OLD-TEAC",
       CdxDeviceTEAC,
       0x00070020,
       CdxWriteDAO,
       {0x1A, 0x15, 0xE4, 0xB3, 0xC2, 0xB3, 0xC2, 0xC2, 0xEC, 0xEC, 0x2A},
       {0xE1, 0xE3},
       true,
       0},
      {"teac tao",
       "teac",
       "OLD-TEAC",
       CdxDeviceTEAC,
       0x00070020,
       CdxWriteTAO,
       {0x15, 0xE4, 0xB3, 0xC2, 0xEC, 0xEC, 0x2A, 0xE4, 0xB3, 0xC2, 0xE1, 0x15, 0xE4, 0x2A, 0xE1, 0xE4, 0xC2, 0xE3},
       {},
       true,
       0},
      {"yamaha sao",
       "yamaha",
       "OLD-YAMAHA",
       CdxDeviceYamaha,
       0x00000006,
       CdxWriteDAO,
       {0x15, 0xEA, 0xE6, 0x2A, 0x35},
       {0xE9},
       false,
       0},
      {"yamaha tao",
       "yamaha",
       "OLD-YAMAHA",
       CdxDeviceYamaha,
       0x00000006,
       CdxWriteTAO,
       {0x15, 0xE6, 0x2A, 0x35, 0x15, 0xE6, 0x2A, 0x35, 0xE9},
       {0xEA},
       false,
       0},
  };
  int n = 0;
  for (const Case& c : cases) {
    Rig r = OpenRecorder("old-wr-" + std::to_string(n++), c.feature, c.product, c.cls, c.affinity);
    ASSERT_NE(r.base, nullptr) << c.what;
    switch (c.cls) {
      case CdxDevicePhilips: EXPECT_NE(dynamic_cast<CPhilipsWriter*>(r.writer), nullptr) << c.what; break;
      case CdxDeviceSony: EXPECT_NE(dynamic_cast<CSonyWriter*>(r.writer), nullptr) << c.what; break;
      case CdxDeviceTEAC: EXPECT_NE(dynamic_cast<CTEACWriter*>(r.writer), nullptr) << c.what; break;
      default: EXPECT_NE(dynamic_cast<CYamaha*>(r.writer), nullptr) << c.what; break;
    }
    CCdxMedium medium;
    ASSERT_TRUE(r.writer->MediumMount(medium, 0)) << c.what;
    CCdxTOC toc = Layout({{1, 300}, {0, 200}});
    r.emu->ClearTrace();
    CCdxActiveCluster done;
    EXPECT_TRUE(WriteLayout(*r.writer, toc, c.method, 0, done)) << c.what;
    const auto trace = r.emu->Trace();
    std::string seen;
    EXPECT_TRUE(InOrder(trace, c.order, seen)) << c.what << ": " << seen;
    int codes = 0;
    for (const auto& cdb : trace) {
      for (int op : c.never) EXPECT_NE(cdb[0], op) << c.what;
      codes += cdb[0] == 0xF8;
      if (cdb[0] == 0x2A && CdxGet2BytesValue(&cdb[7]) != 0 && !c.addressed) {
        EXPECT_EQ(CdxGet4BytesValue(&cdb[2]), 0u) << c.what;
      }
    }
    EXPECT_EQ(codes, c.codes) << c.what;
    const std::string info = CdInfo(r.rig->folder + "/disc.cue");
    EXPECT_NE(info.find(Line(2, 450, "audio")), std::string::npos) << c.what << "\n" << info;
    // Every block of index 1 that the write flow wrote reads back as sent
    // (track at once leaves the two link blocks at each track's end).
    auto disc = r.emu->Medium();
    const DWORD tail = c.method == CdxWriteTAO ? 2 : 0;
    int differing = 0;
    for (DWORD a = 150; a < 450 - tail; ++a) {
      BYTE user[2048];
      disc->ReadUser(static_cast<int32_t>(a - 150), user);
      for (DWORD i = 0; i < 2048; ++i) differing += user[i] != Pattern(a, i);
    }
    for (DWORD a = 600; a < 800 - tail; ++a) {
      BYTE raw[2352];
      disc->ReadRaw(static_cast<int32_t>(a - 150), raw);
      for (DWORD i = 0; i < 2352; ++i) differing += raw[i] != Pattern(a, i);
    }
    EXPECT_EQ(differing, 0) << c.what;
    r.rig->manager->CDWriterClose(r.writer, &r.rig->log);
  }
}

// A blank disc's TOC comes from each family's own answer: the medium type
// of the mode page list and READ CAPACITY (Philips, last block 499 on a
// 500-block disc gives the lead-out at block 650), the status page (Sony),
// the refused READ TOC (17919) and READ CAPACITY with byte 9 bit 7 (TEAC).
// Readers and writers alike; one lead-out descriptor or one B0 entry.
TEST(OlderSets, BlankDiscTocOfEachFamily) {
  struct Case {
    const char* feature;
    DWORD cls;
    bool writer;
    BYTE noReadToc;  // the family answers without READ TOC
  };
  const Case cases[] = {{"philips", CdxDevicePhilips, true, 1}, {"philips", CdxDevicePhilips, false, 1},
                        {"sony", CdxDeviceSony, true, 1},       {"sony", CdxDeviceSony, false, 1},
                        {"teac", CdxDeviceTEAC, true, 0},       {"teac", CdxDeviceTEAC, false, 0}};
  int n = 0;
  for (const Case& c : cases) {
    const std::string what = std::string(c.feature) + (c.writer ? " writer" : " reader");
    EmulatedRig rig("old-blank-" + std::to_string(n++),
                    std::string("[W]\nVendor=QELEMU\nProduct=OLD-W\nKind=CD-RW\nFeatures=") + c.feature +
                        "\nMedium=\n");
    UseDatabase(rig, WriterSection("OLD-W", c.cls, c.cls));
    rig.Drive("W")->Load(qelemu::Disc::Blank(qelemu::kCdR, 500));
    rig.Start();
    ASSERT_TRUE(rig.ok);
    CGenericDrive* drive = nullptr;
    CCdxCDChangerRange range;
    CCdxCDReader* reader = nullptr;
    CCdxCDWriter* writer = nullptr;
    if (c.writer) {
      CArray<DWORD, DWORD> units;
      units.Add(rig.Indexes("OLD-W").at(0));
      writer = rig.manager->CDWriterOpen(units, 1, 1, 26, range, &rig.log, nullptr);
      drive = dynamic_cast<CGenericDrive*>(writer);
    } else {
      reader = rig.manager->CDReaderOpen(rig.Indexes("OLD-W").at(0), 16, range, &rig.log, nullptr);
      drive = dynamic_cast<CGenericDrive*>(reader);
    }
    ASSERT_NE(drive, nullptr) << what;
    rig.Drive("W")->ClearTrace();
    BYTE track[804] = {}, full[804] = {};
    ASSERT_TRUE(drive->ReadToc(track, sizeof(track), FALSE, 3)) << what;
    ASSERT_TRUE(drive->ReadToc(full, sizeof(full), TRUE, 3)) << what;
    EXPECT_EQ(track[1], 10) << what;
    EXPECT_EQ(track[6], 0xAA) << what;
    EXPECT_EQ(CdxGet4BytesValue(track + 8), 500u) << what;
    EXPECT_EQ(full[1], 13) << what;
    EXPECT_EQ(full[7], 0xB0) << what;
    EXPECT_EQ(CdxHexMSFToBlocks(full + 12), 650u) << what;
    bool readToc = false;
    for (const auto& cdb : rig.Drive("W")->Trace()) readToc = readToc || cdb[0] == 0x43;
    EXPECT_EQ(readToc, c.noReadToc == 0) << what;
    if (writer != nullptr) rig.manager->CDWriterClose(writer, &rig.log);
    if (reader != nullptr) rig.manager->CDReaderClose(reader, &rig.log);
  }
}

// Units of one cluster that disagree about a blank disc fail the TOC read
// with 17863.
TEST(OlderSets, ClusterThatDisagreesAboutABlankDiscFails) {
  const std::string written = kData + "/libcdio/isofs-m1.cue";
  struct Case {
    const char* feature;
    DWORD cls;
  };
  const Case cases[] = {{"philips", CdxDevicePhilips}, {"sony", CdxDeviceSony}, {"teac", CdxDeviceTEAC}};
  for (const Case& c : cases) {
    EmulatedRig rig(std::string("old-mixed-") + c.feature,
                    std::string("[A]\nVendor=QELEMU\nProduct=OLD-W\nKind=CD-RW\nFeatures=") + c.feature +
                        "\nMedium=blank CD-R\n[B]\nVendor=QELEMU\nProduct=OLD-W\nKind=CD-RW\nFeatures=" + c.feature +
                        "\nMedium=" + written + "\n");
    UseDatabase(rig, WriterSection("OLD-W", c.cls, c.cls));
    rig.Start();
    CArray<DWORD, DWORD> units;
    for (DWORD i : rig.Indexes("OLD-W")) units.Add(i);
    ASSERT_EQ(units.GetSize(), 2) << c.feature;
    CCdxCDChangerRange range;
    CCdxCDWriter* writer = rig.manager->CDWriterOpen(units, 2, 2, 26, range, &rig.log, nullptr);
    CGenericDrive* drive = dynamic_cast<CGenericDrive*>(writer);
    ASSERT_NE(drive, nullptr) << c.feature;
    // The blank unit must be the first active one for the blank path.
    if (rig.Drive("A")->Medium()->IsBlank() != (drive->UnitRecord(0).m_Target == 0)) {
      rig.Drive("A")->Load(qelemu::Disc::Load(written, false));
      rig.Drive("B")->Load(qelemu::Disc::Blank(qelemu::kCdR));
    }
    BYTE track[804] = {};
    EXPECT_FALSE(drive->ReadToc(track, sizeof(track), FALSE, 3)) << c.feature;
    EXPECT_TRUE(rig.log.Has(kCdxMsgTocFailed)) << c.feature;
    rig.manager->CDWriterClose(writer, &rig.log);
  }
}

// Vendor sense codes become each family's messages with its actions.
TEST(OlderSets, SenseCodesOfTheRecorderFamilies) {
  struct Case {
    const char* feature;
    DWORD cls;
    BYTE opcode, cdb4, asc, ascq;
    UINT message;
    BYTE action;
  };
  const Case cases[] = {
      {"philips", CdxDevicePhilips, 0x1B, 3, 0x3A, 0, 17834, 0xC2},
      {"philips", CdxDevicePhilips, 0x43, 0, 0x81, 0, 17919, 0xFF},  // the action of ASC 8Fh
      {"sony", CdxDeviceSony, 0x2A, 0, 0xC5, 0, 20240 + 0xC5, 0x01},
      {"sony", CdxDeviceSony, 0x2A, 0, 0xD4, 0, 20240 + 0xD4, 0xC2},
      {"sony", CdxDeviceSony, 0x2A, 0, 0xBF, 0, 17776 + 0xBF, 0xFE},  // the default table
      {"teac", CdxDeviceTEAC, 0x2A, 0, 0xD7, 0, 17967, 0xC1},
      {"teac", CdxDeviceTEAC, 0x2A, 0, 0xCE, 0, 18032 + 0xCE, 0x42},
      {"teac", CdxDeviceTEAC, 0x2A, 0, 0xB0, 0, 18032 + 0xB0, 0x01},
      {"yamaha", CdxDeviceYamaha, 0x2A, 0, 0x0C, 0x09, 17776 + 0xAD, 0xFE},
      {"yamaha", CdxDeviceYamaha, 0x2A, 0, 0x8F, 0, 17776 + 0x8F, 0xC2},
      {"yamaha", CdxDeviceYamaha, 0x2A, 0, 0x00, 0, 17776, 0x0F},
  };
  int n = 0;
  for (const Case& c : cases) {
    Rig r = OpenRecorder("old-sense-" + std::to_string(n++), c.feature, "OLD-W", c.cls, c.cls);
    ASSERT_NE(r.base, nullptr) << c.feature;
    CommandRecord command;
    CSCSI::InitCommandRecord(command);
    command.cdb[0] = c.opcode;
    command.cdb[4] = c.cdb4;
    BYTE sense[18] = {0x70, 0, 5};
    sense[12] = c.asc;
    sense[13] = c.ascq;
    BYTE action = 0;
    EXPECT_EQ(r.base->SenseToMessage(command, sense, action), c.message) << c.feature << " " << int(c.asc);
    const BYTE want = c.action == 0xFF   ? SenseActionTable[0x8F]
                      : c.action == 0xFE ? SenseActionTable[c.ascq == 0x09 ? 0xAD : c.asc]
                                         : c.action;
    EXPECT_EQ(action, want) << c.feature << " " << int(c.asc);
    r.rig->manager->CDWriterClose(r.writer, &r.rig->log);
  }
}

// A TEAC laser test that reports a weak laser (ASC CEh) asks with 17601
// whether to go on: Cancel stops the write before any data, OK goes on.
TEST(OlderSets, TeacLaserTestWarningAsksWhetherToGoOn) {
  struct Case {
    int answer;
    bool written;
  };
  const Case cases[] = {{IDCANCEL, false}, {IDOK, true}};
  int n = 0;
  for (const Case& c : cases) {
    Rig r = OpenRecorder("old-laser-" + std::to_string(n++), "teac", "OLD-TEAC", CdxDeviceTEAC, 0x00070020);
    ASSERT_NE(r.base, nullptr);
    CCdxMedium medium;
    ASSERT_TRUE(r.writer->MediumMount(medium, 0));
    std::vector<std::string> asked;
    auto previous = SetMessageBoxHandler([&](HWND, const std::string& text, const std::string&, UINT) {
      asked.push_back(text);
      return c.answer;
    });
    r.emu->AddFault({0xEC, 1, 1, 0xCE, 0, false});
    CCdxTOC toc = Layout({{1, 100}});
    CCdxActiveCluster done;
    const BOOL ok = WriteLayout(*r.writer, toc, CdxWriteDAO, 0, done);
    SetMessageBoxHandler(previous);
    EXPECT_EQ(asked.size(), 1u) << c.answer;
    EXPECT_EQ(ok != FALSE, c.written) << c.answer;
    bool data = false;
    for (const auto& cdb : r.emu->Trace()) data = data || (cdb[0] == 0x2A && CdxGet2BytesValue(&cdb[7]) != 0);
    EXPECT_EQ(data, c.written) << c.answer;
    r.rig->manager->CDWriterClose(r.writer, &r.rig->log);
  }
}

// A TEAC T1 recorder marks the WRITE that ends at the end of the announced
// area with byte 9 = 0, every other one with 80h, and sends no empty WRITE
// after the data.
TEST(OlderSets, TeacT1MarksTheLastWriteOfTheArea) {
  Rig r = OpenRecorder("old-t1", "teac", "OLD-TEAC", CdxDeviceTEAC, 0x00060020);
  ASSERT_NE(r.base, nullptr);
  CCdxMedium medium;
  ASSERT_TRUE(r.writer->MediumMount(medium, 0));
  CCdxTOC toc = Layout({{1, 300}});
  r.emu->ClearTrace();
  CCdxActiveCluster done;
  ASSERT_TRUE(WriteLayout(*r.writer, toc, CdxWriteDAO, 0, done));
  std::vector<std::vector<uint8_t>> writes;
  int empty = 0;
  for (const auto& cdb : r.emu->Trace())
    if (cdb[0] == 0x2A) {
      if (CdxGet2BytesValue(&cdb[7]) != 0) writes.push_back(cdb);
      else ++empty;
    }
  ASSERT_GT(writes.size(), 2u);
  for (size_t i = 0; i + 1 < writes.size(); ++i) EXPECT_EQ(writes[i][9], 0x80) << i;
  EXPECT_EQ(writes.back()[9], 0x00);
  EXPECT_EQ(CdxGet4BytesValue(&writes.back()[2]) + CdxGet2BytesValue(&writes.back()[7]), 450u - 150u);
  EXPECT_EQ(empty, 0);
  r.rig->manager->CDWriterClose(r.writer, &r.rig->log);
}

// A Philips reader of each family reads audio blocks as the image holds
// them: through READ(10) with 2,352-byte blocks, or READ CD-DA on F1 and
// F4 drives; the block length and the error page go in two lists, the
// speed in page 23h (byte 8 the factor, a fixed 4 on F4 drives) or 31h on
// F1 drives (the factor in the high nibble).
TEST(OlderSets, PhilipsReaderFamilies) {
  struct Case {
    const char* what;
    DWORD affinity;
    BYTE audioRead;
    BYTE speedPage;
    int speedAt;
    BYTE speedValue;
  };
  const Case cases[] = {{"plain", 0x00000201, 0x28, 0x23, 8, 4},
                        {"f1", 0x00000203, 0xD8, 0x31, 7, 0x40},
                        {"f4", 0x00000205, 0xD8, 0x23, 6, 4}};
  for (const Case& c : cases) {
    EmulatedRig rig(std::string("old-philips-rd-") + c.what,
                    "[R]\nVendor=QELEMU\nProduct=OLD-R\nKind=CD-ROM\nFeatures=philips cdda\nMedium=" + kData +
                        "/libcdio/cdda.cue\n");
    UseDatabase(rig, ReaderSection("OLD-R", CdxDevicePhilips, c.affinity));
    rig.Start();
    CCdxCDChangerRange range;
    CCdxCDReader* opened = rig.manager->CDReaderOpen(rig.Indexes("OLD-R").at(0), 16, range, &rig.log, nullptr);
    CPhilipsReader* reader = dynamic_cast<CPhilipsReader*>(opened);
    ASSERT_NE(reader, nullptr) << c.what;
    CCdxMedium medium;
    ASSERT_TRUE(reader->MediumMount(medium, 0)) << c.what;
    CCdxTOC toc;
    ASSERT_TRUE(reader->TOCRead(toc, 0)) << c.what;
    qelemu::Drive* emu = rig.Drive("R");
    emu->ClearTrace();
    ASSERT_TRUE(reader->TrackReadOpen(toc, 0, 0, 4, CDX_BLOCK_2352)) << c.what;
    DWORD n = 4;
    BYTE* buffer = reader->BufferGet(n);
    ASSERT_TRUE(reader->BlocksReadAt(buffer, 150 + 20, 4)) << c.what;
    const std::vector<BYTE> bin = FileBytes(kData + "/libcdio/cdda.bin");
    EXPECT_EQ(std::memcmp(buffer, &bin[20 * 2352], 4 * 2352), 0) << c.what;
    bool read = false;
    for (const auto& cdb : emu->Trace()) read = read || (cdb[0] == c.audioRead && CdxGet4BytesValue(&cdb[2]) == 20);
    EXPECT_TRUE(read) << c.what;
    bool length = false, errorPage = false, speed = false;
    for (const auto& list : ModeSelects(emu)) {
      if (list.size() == 12 && list[3] == 8) length = ((list[9] << 16) | (list[10] << 8) | list[11]) == 2352;
      if (list.size() == 12 && list[4] == 0x01) errorPage = list[6] == 0 && list[7] == 5;
      if (list.size() > 4 && list[4] == c.speedPage) speed = list[c.speedAt] == c.speedValue;
    }
    EXPECT_TRUE(length) << c.what;
    EXPECT_TRUE(errorPage) << c.what;
    EXPECT_TRUE(speed) << c.what;
    reader->TrackReadClose(0);
    rig.manager->CDReaderClose(opened, &rig.log);
  }
}

// A Philips F4 recorder writing a Mode 2 track of mixed Form 1 and Form 2
// blocks sends each block shrunk to 2,056 or 2,332 bytes with opcode 40h;
// the disc holds every block's sub-header and data as the source gave them.
TEST(OlderSets, PhilipsF4CompactsMode2Blocks) {
  Rig r = OpenRecorder("old-f4-mode2", "philips", "OLD-PHILIPS", CdxDevicePhilips, 0x00080205);
  ASSERT_NE(r.base, nullptr);
  CCdxMedium medium;
  ASSERT_TRUE(r.writer->MediumMount(medium, 0));
  CCdxTOC toc = Layout({{2, 200}});
  toc.SessionGet(0).m_type = 2;
  r.emu->ClearTrace();
  CCdxActiveCluster done;
  ASSERT_TRUE(WriteLayout(*r.writer, toc, CdxWriteTAO, 0, done));
  int compacted = 0, plain = 0, forms[2] = {0, 0};
  for (const auto& cdb : r.emu->Trace()) {
    compacted += cdb[0] == 0x40;
    plain += cdb[0] == 0x2A && CdxGet2BytesValue(&cdb[7]) != 0;
  }
  EXPECT_GT(compacted, 0);
  EXPECT_EQ(plain, 0);
  auto disc = r.emu->Medium();
  int differing = 0;
  for (DWORD a = 150; a < 350 - 2; ++a) {  // index 1 less the two link blocks
    BYTE user[2048];
    disc->ReadUser(static_cast<int32_t>(a - 150), user);
    for (DWORD i = 0; i < 2048; ++i) differing += user[i] != Pattern(a, 8 + i);
    ++forms[(Pattern(a, 2) & 0x20) ? 1 : 0];
  }
  EXPECT_EQ(differing, 0);
  EXPECT_GT(forms[0], 0);  // the source held both forms
  EXPECT_GT(forms[1], 0);
  r.rig->manager->CDWriterClose(r.writer, &r.rig->log);
}

}  // namespace
