// The MMC reader over emulated drives: the layout it reads against cd-info's
// reading of the same images, every block type against the image's bytes,
// the audio modes under jitter, skipping and secure reading of damaged
// areas, index points, the blank disc, and the TOC command forms.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <sstream>

#include "devices/reader.h"
#include "emulated_rig.h"
#include "qeltest/peer_tool.h"

using devtest::EmulatedRig;

namespace {

const std::string kData = QEL_TESTDATA_DIR;

class TestReader : public CSCSI3Reader {
 public:
  using CSCSI3Reader::CSCSI3Reader;
  void SetCacheBlocks(DWORD blocks) { m_common.m_CacheSize = blocks * 2352; }
};

std::string DriveIni(const std::string& medium) {
  return "[R]\nVendor=QELEMU\nProduct=READER\nKind=CD-ROM\nMedium=" + medium + "\n";
}

std::unique_ptr<TestReader> OpenReader(EmulatedRig& rig) {
  const auto indexes = rig.Indexes("READER");
  if (indexes.empty()) return nullptr;
  CCdxCDChangerRange range;
  return std::make_unique<TestReader>(rig.manager.get(), indexes[0], 16, range, &rig.log, nullptr);
}

std::vector<BYTE> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<BYTE>(std::istreambuf_iterator<char>(in), {});
}

// The track list cd-info prints for an image: number, LSN, audio?
struct ListedTrack {
  int number;
  int lsn;
  bool audio;
};
std::vector<ListedTrack> CdInfoTracks(const std::string& option, const std::string& path, int& leadOut,
                                      std::string& mcn) {
  const std::string text = qeltest::Shell("cd-info --no-device-info --no-cddb " + option + " " +
                                          qeltest::ShellQuote(path) + " 2>&1");
  std::istringstream in(text);
  std::string line;
  std::vector<ListedTrack> tracks;
  leadOut = -1;
  while (std::getline(in, line)) {
    int number = 0, lsn = 0;
    char msf[16] = {}, kind[16] = {};
    if (std::sscanf(line.c_str(), " %d: %15s %d %15s", &number, msf, &lsn, kind) == 4) {
      if (std::string(kind) == "leadout") leadOut = lsn;
      else tracks.push_back({number, lsn, std::string(kind) == "audio"});
    }
    const std::string tag = "Media Catalog Number (MCN): ";
    if (line.rfind(tag, 0) == 0) mcn = line.substr(tag.size());
  }
  return tracks;
}

// Reads a whole open track with BlocksRead, as a copy job does.
std::vector<BYTE> ReadOpenTrack(CBaseReader& reader, DWORD blocks, DWORD blockSize, bool& ok) {
  std::vector<BYTE> out;
  ok = true;
  DWORD left = blocks;
  while (left > 0) {
    DWORD n = std::min<DWORD>(left, 16);
    BYTE* buffer = reader.BufferGet(n);
    BYTE* at = buffer;
    DWORD count = n;
    if (!reader.BlocksRead(at, count)) {
      ok = false;
      return out;
    }
    out.insert(out.end(), at, at + static_cast<size_t>(count) * blockSize);
    left -= std::min(left, count);
  }
  return out;
}

// ---- opening through the device manager --------------------------------------------

TEST(Reader, DeviceManagerOpensTheMmcReaderForAnMmcDrive) {
  EmulatedRig rig("rdopen", DriveIni(kData + "/libcdio/isofs-m1.cue"));
  rig.Start();
  ASSERT_TRUE(rig.ok);
  const auto indexes = rig.Indexes("READER");
  ASSERT_EQ(indexes.size(), 1u);
  CCdxCDChangerRange range;
  CCdxCDReader* reader = rig.manager->CDReaderOpen(indexes[0], 16, range, &rig.log, nullptr);
  ASSERT_NE(reader, nullptr);
  EXPECT_NE(dynamic_cast<CSCSI3Reader*>(reader), nullptr);
  CCdxMedium medium;
  EXPECT_TRUE(reader->MediumMount(medium, 0));
  CCdxMedium copy;
  EXPECT_TRUE(reader->MediumGet(copy));
  EXPECT_TRUE(rig.manager->CDReaderClose(reader, &rig.log));
}

// ---- the layout against cd-info -------------------------------------------------------

TEST(Reader, LayoutOfCueImagesMatchesCdInfo) {
  QEL_REQUIRE_TOOL("cd-info");
  struct Case {
    const char* sheet;
    DWORD mode;
    const char* label;
  };
  for (const Case& c : {Case{"cdda.cue", 0, ""}, Case{"isofs-m1.cue", 1, "CDROM"}}) {
    const std::string sheet = kData + "/libcdio/" + c.sheet;
    EmulatedRig rig(std::string("rdtoc-") + c.sheet, DriveIni(sheet));
    rig.Start();
    auto reader = OpenReader(rig);
    ASSERT_NE(reader, nullptr);
    CCdxMedium medium;
    ASSERT_TRUE(reader->MediumMount(medium, 0)) << c.sheet;
    CCdxTOC toc;
    ASSERT_TRUE(reader->TOCRead(toc, 0x02)) << c.sheet;
    int leadOut = 0;
    std::string mcn;
    const auto listed = CdInfoTracks("--cue-file", sheet, leadOut, mcn);
    ASSERT_EQ(toc.TrackTot(), listed.size()) << c.sheet;
    const CCdxTrack& track = toc.SessionGet(0).TrackGet(0);
    ASSERT_GE(track.IndexTot(), 2u);
    EXPECT_EQ(static_cast<int>(track.m_start + track.m_indexes[0]) - 150, listed[0].lsn) << c.sheet;
    EXPECT_EQ(track.m_mode, c.mode) << c.sheet;
    EXPECT_EQ(track.m_mode == 0, listed[0].audio) << c.sheet;
    EXPECT_EQ(static_cast<int>(toc.m_capacity) - 150, leadOut) << c.sheet;
    EXPECT_EQ(track.m_start + track.m_length, toc.m_capacity) << c.sheet;
    EXPECT_EQ(toc.m_catalogValid, 1u) << c.sheet;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(toc.m_catalog), 13), mcn) << c.sheet;
    EXPECT_STREQ(static_cast<LPCSTR>(toc.m_title), c.label) << c.sheet;
    EXPECT_EQ(toc.SessionGet(0).m_type, c.mode == 0 ? 0u : 1u) << c.sheet;
  }
}

// A two-session disc, audio then data: the data session's type comes from
// its A0 point, its track is probed for its mode, and it starts 150 blocks
// before its first track's index 1.
TEST(Reader, TwoSessionAudioAndDataDisc) {
  EmulatedRig rig("rd2s", DriveIni(""));
  rig.Start();
  qelemu::Session audio, data;
  audio.tracks = {{1, 1, 0, 0, 0, 1000, 0, false}};
  audio.leadOut = 1000;
  data.tracks = {{2, 2, 4, 1, 12400, 500, 0, false}};
  data.leadOut = 12900;
  rig.Drive("R")->Load(qelemu::Disc::Build(qelemu::kCdRom, {audio, data}, 0x20));
  auto reader = OpenReader(rig);
  CCdxMedium medium;
  ASSERT_TRUE(reader->MediumMount(medium, 0));
  CCdxTOC toc;
  ASSERT_TRUE(reader->TOCRead(toc, 0));
  ASSERT_EQ(toc.SessionTot(), 2u);
  const CCdxTrack& first = toc.SessionGet(0).TrackGet(0);
  const CCdxTrack& second = toc.SessionGet(1).TrackGet(0);
  EXPECT_EQ(first.m_mode, 0u);
  EXPECT_EQ(first.m_start, 0u);
  EXPECT_EQ(first.m_length, 1150u);
  EXPECT_EQ(second.m_mode, 1u);
  EXPECT_EQ(toc.SessionGet(1).m_type, 2u);
  EXPECT_EQ(second.m_start, 12400u);
  EXPECT_EQ(second.m_indexes[0], 150u);
  EXPECT_EQ(second.m_start + second.m_length, 12900u + 150);
  EXPECT_EQ(second.m_sourceSession, 1u);
  EXPECT_EQ(toc.m_capacity, 12900u + 150);
}

// ---- block types ----------------------------------------------------------------------------

TEST(Reader, EveryBlockTypeGivesTheImagesBytes) {
  struct Case {
    const char* sheet;
    const char* bin;
    std::vector<int> types;
  };
  const Case cases[] = {{"isofs-m1.cue", "isofs-m1.bin", {0, 1, 2, 3, 4, 5, 32, 33, 34}},
                        {"cdda.cue", "cdda.bin", {2, 3, 4, 32, 33, 34}}};
  for (const Case& c : cases) {
    EmulatedRig rig(std::string("rdtypes-") + c.sheet, DriveIni(kData + "/libcdio/" + c.sheet));
    rig.Start();
    auto reader = OpenReader(rig);
    CCdxMedium medium;
    ASSERT_TRUE(reader->MediumMount(medium, 0));
    CCdxTOC toc;
    ASSERT_TRUE(reader->TOCRead(toc, 0));
    const std::vector<BYTE> bin = FileBytes(kData + "/libcdio/" + c.bin);
    for (int type : c.types) {
      ASSERT_TRUE(reader->TrackReadOpen(toc, 0, 0, 0, static_cast<ECdxCDBlock>(type))) << type;
      const DWORD size = CdxBlockSizeFromType(reader->DeliveredType());
      DWORD n = 4;
      BYTE* buffer = reader->BufferGet(n);
      ASSERT_TRUE(reader->BlocksReadAt(buffer, 150 + 20, 4)) << c.sheet << " " << type;
      for (DWORD i = 0; i < 4; ++i) {
        const BYTE* raw = &bin[(20 + i) * 2352];
        const BYTE* got = buffer + i * size;
        std::vector<BYTE> want;
        switch (reader->DeliveredType()) {
          case 0: want.assign(raw + 16, raw + 16 + 2048); break;
          case 1: want.assign(raw + 16, raw + 2352); break;
          case 5: want.assign(raw + 12, raw + 2352); break;
          default: want.assign(raw, raw + 2352); break;
        }
        EXPECT_EQ(std::memcmp(got, want.data(), want.size()), 0) << c.sheet << " type " << type << " block " << i;
        // The sub-channel: the Q read from the drive (track 1), or zeros
        // when it was widened from 2,352 bytes.
        const BYTE* sub = got + 2352;
        if (type == 3) {
          EXPECT_EQ(sub[1], 0x01) << c.sheet;
        }
        if (type == 32) {
          EXPECT_TRUE(std::all_of(sub, sub + 16, [](BYTE b) { return b == 0; })) << c.sheet;
        }
        if (type == 34) {
          EXPECT_TRUE(std::all_of(sub, sub + 96, [](BYTE b) { return b == 0; })) << c.sheet;
        }
        if (type == 33 || type == 4) {
          BYTE trackByte = 0;
          for (int bit = 8; bit < 16; ++bit) trackByte = static_cast<BYTE>((trackByte << 1) | ((sub[bit] >> 6) & 1));
          EXPECT_EQ(trackByte, 0x01) << c.sheet << " type " << type;
        }
      }
      EXPECT_TRUE(reader->TrackReadClose(0));
    }
  }
}

TEST(Reader, TrackReadOpenOfAMissingTrackLogs17007) {
  EmulatedRig rig("rdmissing", DriveIni(kData + "/libcdio/cdda.cue"));
  rig.Start();
  auto reader = OpenReader(rig);
  CCdxMedium medium;
  ASSERT_TRUE(reader->MediumMount(medium, 0));
  CCdxTOC toc;
  ASSERT_TRUE(reader->TOCRead(toc, 0));
  EXPECT_FALSE(reader->TrackReadOpen(toc, 0, 1, 0, CDX_BLOCK_2352));
  EXPECT_FALSE(reader->TrackReadOpen(toc, 1, 0, 0, CDX_BLOCK_2352));
  EXPECT_TRUE(rig.log.Has(kCdxMsgTrackInvalid));
}

// ---- READ CD refused ------------------------------------------------------------------------

// Reads block `first` .. first + n - 1 (logical addresses) of an open track
// and compares each with the BIN's raw sector in the delivered type.
void ExpectBinBlocks(CBaseReader& reader, const std::vector<BYTE>& bin, DWORD first, DWORD n, const std::string& what) {
  const DWORD size = CdxBlockSizeFromType(reader.DeliveredType());
  DWORD count = n;
  BYTE* buffer = reader.BufferGet(count);
  ASSERT_TRUE(reader.BlocksReadAt(buffer, 150 + first, n)) << what;
  for (DWORD i = 0; i < n; ++i) {
    const BYTE* raw = &bin[(first + i) * 2352];
    const BYTE* got = buffer + i * size;
    const DWORD offset = reader.DeliveredType() == 0 ? 16 : reader.DeliveredType() == 1 ? 16 : 0;
    const DWORD length = reader.DeliveredType() == 0 ? 2048 : reader.DeliveredType() == 1 ? 2336 : 2352;
    EXPECT_EQ(std::memcmp(got, raw + offset, length), 0) << what << " block " << first + i;
  }
}

// A drive that refuses READ CD as an unknown command: the first failure
// makes the reader take READ CD-DA from then on, for the audio of every
// block type and for data with the fill flag (descrambled); data without
// the fill flag does not fall back. The layout is still read.
TEST(Reader, ReadCdRefusedFallsBackToReadCdDa) {
  struct Case {
    const char* sheet;
    const char* bin;
    DWORD mode;
    DWORD flags;
    std::vector<int> types;
    bool reads;
  };
  const Case cases[] = {{"cdda.cue", "cdda.bin", 0, 0, {2, 3, 4, 32}, true},
                        {"isofs-m1.cue", "isofs-m1.bin", 1, kCdxReadFill, {2}, true},
                        {"isofs-m1.cue", "isofs-m1.bin", 1, 0, {2}, false}};
  for (const Case& c : cases) {
    const std::string what = std::string(c.sheet) + (c.flags != 0 ? " fill" : "");
    EmulatedRig rig("rdnoreadcd-" + std::to_string(&c - cases),
                    DriveIni(kData + "/libcdio/" + c.sheet) + "Features=cdda no-readcd\n");
    rig.Start();
    auto reader = OpenReader(rig);
    ASSERT_NE(reader, nullptr);
    CCdxMedium medium;
    ASSERT_TRUE(reader->MediumMount(medium, 0)) << what;
    CCdxTOC toc;
    ASSERT_TRUE(reader->TOCRead(toc, 0)) << what;
    ASSERT_EQ(toc.TrackTot(), 1u) << what;
    CCdxTrack& track = toc.SessionGet(0).TrackGet(0);
    EXPECT_EQ(track.m_mode, c.mode) << what;
    // The layout's probes already chose READ CD-DA; a new reader finds
    // out again with its first block read.
    reader.reset();
    reader = OpenReader(rig);
    ASSERT_TRUE(reader->MediumMount(medium, 0)) << what;
    rig.Drive("R")->ClearTrace();
    const std::vector<BYTE> bin = FileBytes(kData + "/libcdio/" + c.bin);
    for (int type : c.types) {
      const std::string with = what + " type " + std::to_string(type);
      ASSERT_TRUE(reader->TrackRead(TRUE, track, static_cast<ECdxCDBlock>(type), c.flags)) << with;
      if (!c.reads) {
        DWORD n = 4;
        BYTE* buffer = reader->BufferGet(n);
        EXPECT_FALSE(reader->BlocksReadAt(buffer, 150 + 20, 4)) << with;
      } else {
        ExpectBinBlocks(*reader, bin, 20, 4, with);
        // The sub-channel after the sector: Q of track 1 (type 3), or raw
        // P-W whose Q carries track 1 (type 4).
        if (type == 3 || type == 4) {
          DWORD n = 1;
          BYTE* buffer = reader->BufferGet(n);
          ASSERT_TRUE(reader->BlocksReadAt(buffer, 150 + 30, 1)) << with;
          const BYTE* sub = buffer + 2352;
          BYTE trackByte = sub[1];
          if (type == 4) {
            trackByte = 0;
            for (int bit = 8; bit < 16; ++bit) trackByte = static_cast<BYTE>((trackByte << 1) | ((sub[bit] >> 6) & 1));
          }
          EXPECT_EQ(trackByte, 0x01) << with;
        }
      }
      reader->TrackRead(FALSE, track, static_cast<ECdxCDBlock>(type), kCdxReadRestore);
    }
    // The first READ CD is refused (sent again by the reader's retries,
    // four times at most); after it only READ CD-DA reads.
    int readCd = 0, readCdDa = 0;
    for (const auto& cdb : rig.Drive("R")->Trace()) {
      readCd += cdb[0] == 0xBE ? 1 : 0;
      if (cdb[0] == 0xD8) ++readCdDa;
      else if (readCdDa > 0) {
        EXPECT_NE(cdb[0], 0xBE) << what;
      }
    }
    EXPECT_GE(readCd, 1) << what;
    EXPECT_LE(readCd, c.reads ? 4 : 4 * static_cast<int>(c.types.size())) << what;
    EXPECT_EQ(readCdDa > 0, c.reads) << what;
  }
}

// ---- the generic command set ------------------------------------------------------------------

// A reader the drive database names as a generic SCSI reader (class 2): the
// device manager opens the generic reader, which reads the layout and the
// blocks with READ(10) after MODE SELECT(6) block lengths and audio with
// READ CD-DA, never with READ CD.
TEST(Reader, GenericReaderReadsThroughTheGenericCommands) {
  struct Case {
    const char* sheet;
    const char* bin;
    DWORD mode;
    std::vector<int> types;
  };
  const Case cases[] = {{"isofs-m1.cue", "isofs-m1.bin", 1, {0, 1, 2}}, {"cdda.cue", "cdda.bin", 0, {2}}};
  for (const Case& c : cases) {
    EmulatedRig rig(std::string("rdgeneric-") + c.sheet,
                    "[G]\nVendor=QELEMU\nProduct=GENERIC\nKind=CD-ROM\nFeatures=cdda\nMedium=" + kData + "/libcdio/" +
                        c.sheet + "\n");
    // The shipped database and a section of this drive's own.
    const std::string database = rig.folder + "/qel.inf";
    {
      std::ifstream shipped(std::string(QEL_OUT_DIR) + "/qel.inf", std::ios::binary);
      std::ofstream out(database, std::ios::binary);
      out << shipped.rdbuf() << "\n[QELEMU GENERIC]\nOem=Generic SCSI CD-ROM\n";
    }
    CdxSetDatabasePath(database.c_str());
    rig.Start();
    ASSERT_TRUE(rig.ok);
    const auto indexes = rig.Indexes("GENERIC");
    ASSERT_EQ(indexes.size(), 1u);
    CCdxDeviceInfo info;
    ASSERT_TRUE(rig.manager->DeviceGet(indexes[0], info, FALSE, &rig.log));
    EXPECT_EQ(info.m_Class, static_cast<DWORD>(CdxDeviceGenericReader));
    CCdxCDChangerRange range;
    CCdxCDReader* opened = rig.manager->CDReaderOpen(indexes[0], 16, range, &rig.log, nullptr);
    ASSERT_NE(opened, nullptr) << c.sheet;
    auto* reader = dynamic_cast<CBaseReader*>(opened);
    ASSERT_NE(reader, nullptr) << c.sheet;
    EXPECT_EQ(dynamic_cast<CSCSI3Reader*>(opened), nullptr) << c.sheet;
    CCdxMedium medium;
    ASSERT_TRUE(reader->MediumMount(medium, 0)) << c.sheet;
    CCdxTOC toc;
    ASSERT_TRUE(reader->TOCRead(toc, 0)) << c.sheet;
    ASSERT_EQ(toc.TrackTot(), 1u) << c.sheet;
    CCdxTrack& track = toc.SessionGet(0).TrackGet(0);
    EXPECT_EQ(track.m_mode, c.mode) << c.sheet;
    const std::vector<BYTE> bin = FileBytes(kData + "/libcdio/" + c.bin);
    EXPECT_EQ(track.m_start + track.m_length, 150 + bin.size() / 2352) << c.sheet;
    // The error-recovery page (1) of the last MODE SELECT(6) that carried
    // it: correction and retry bytes.
    auto recovery = [&]() -> std::pair<int, int> {
      std::pair<int, int> found{-1, -1};
      for (const auto& p : rig.Drive("G")->Parameters())
        if (p.size() >= 9 && p[0] == 0x15 && (p[1 + 4] & 0x3F) == 0x01) found = {p[1 + 6], p[1 + 7]};
      return found;
    };
    for (int type : c.types) {
      const std::string with = std::string(c.sheet) + " type " + std::to_string(type);
      ASSERT_TRUE(reader->TrackRead(TRUE, track, static_cast<ECdxCDBlock>(type), 0)) << with;
      EXPECT_EQ(reader->DeliveredType(), static_cast<DWORD>(type)) << with;
      EXPECT_EQ(recovery(), std::make_pair(0, 5)) << with;
      ExpectBinBlocks(*reader, bin, 20, 4, with);
      reader->TrackRead(FALSE, track, static_cast<ECdxCDBlock>(type), kCdxReadRestore);
    }
    // The fill flag reaches the drive when the track is opened: correction
    // off, no retries.
    ASSERT_TRUE(reader->TrackRead(TRUE, track, static_cast<ECdxCDBlock>(c.types[0]), kCdxReadFill)) << c.sheet;
    EXPECT_EQ(recovery(), std::make_pair(1, 0)) << c.sheet;
    reader->TrackRead(FALSE, track, static_cast<ECdxCDBlock>(c.types[0]), kCdxReadRestore);
    for (const auto& cdb : rig.Drive("G")->Trace()) EXPECT_NE(cdb[0], 0xBE) << c.sheet;
    EXPECT_TRUE(rig.manager->CDReaderClose(opened, &rig.log));
  }
}

// ---- audio modes ----------------------------------------------------------------------------

// An audio disc of two tracks of noise (so that every block differs) whose
// first track ends in 40 blocks of silence.
struct NoiseDisc {
  std::shared_ptr<qelemu::Disc> disc;
  std::vector<BYTE> samples;  // LBA 0 on
  static constexpr int kBlocks = 1200, kTrack1 = 900;
  NoiseDisc() {
    qelemu::Session session;
    session.tracks = {{1, 1, 0, 0, 0, kTrack1, 0, false}, {2, 1, 0, 0, kTrack1, kBlocks - kTrack1, 0, false}};
    session.leadOut = kBlocks;
    disc = qelemu::Disc::Build(qelemu::kCdRom, {session});
    samples.assign(static_cast<size_t>(kBlocks) * 2352, 0);
    uint32_t state = 11;
    for (size_t i = 0; i < samples.size(); ++i) {
      const bool silent = i >= static_cast<size_t>(kTrack1 - 40) * 2352 && i < static_cast<size_t>(kTrack1) * 2352;
      state = state * 1664525u + 1013904223u;
      samples[i] = silent ? 0 : static_cast<BYTE>(state >> 24);
    }
    for (int b = 0; b < kBlocks; ++b) disc->Write(b, &samples[static_cast<size_t>(b) * 2352], 2352);
  }
};

// The shift (in samples) at which `got` equals the disc's samples from
// `first` on, checked away from the edges and up to the silence (where no
// reader can tell its place); -99 when there is none.
int StreamShift(const NoiseDisc& noise, const std::vector<BYTE>& got, int first) {
  const size_t end = std::min(got.size(), static_cast<size_t>(NoiseDisc::kTrack1 - 40 - first) * 2352);
  for (int shift = -8; shift <= 8; ++shift) {
    const long from = static_cast<long>(first) * 2352 + shift * 4;
    bool same = true;
    for (size_t i = 64; i + 64 < end && same; ++i) {
      const long at = from + static_cast<long>(i);
      const BYTE want = at >= 0 && at < static_cast<long>(noise.samples.size()) ? noise.samples[static_cast<size_t>(at)]
                                                                                : 0;
      same = got[i] == want;
    }
    if (same) return shift;
  }
  return -99;
}

TEST(Reader, JitterIsRecoveredInTheOverlapBurstAndSecureModes) {
  EmulatedRig rig("rdjitter", DriveIni(""));
  rig.Start();
  NoiseDisc noise;
  rig.Drive("R")->Load(noise.disc);
  auto reader = OpenReader(rig);
  reader->SetCacheBlocks(40);
  CCdxMedium medium;
  ASSERT_TRUE(reader->MediumMount(medium, 0));
  CCdxTrack track;
  track.m_mode = 0;
  track.m_start = 150;
  track.m_length = NoiseDisc::kTrack1;
  track.m_size = track.m_length;
  rig.Drive("R")->JitterAudio(8);
  for (DWORD mode : {kCdxReadOverlap, kCdxReadBurst, kCdxReadSecure}) {
    // The overlap mode meets an unreadable sector signal on its way and
    // finds its place again.
    if (mode == kCdxReadOverlap) rig.Drive("R")->AddFault({0xBE, 20, 3, 0x01, 0x00, false});
    ASSERT_TRUE(reader->TrackRead(TRUE, track, CDX_BLOCK_2352, mode)) << mode;
    EXPECT_EQ(reader->AudioMode(), mode);
    bool ok = false;
    const std::vector<BYTE> got = ReadOpenTrack(*reader, track.m_length, 2352, ok);
    ASSERT_TRUE(ok) << mode;
    ASSERT_EQ(got.size(), static_cast<size_t>(track.m_length) * 2352) << mode;
    EXPECT_NE(StreamShift(noise, got, 0), -99) << "mode " << std::hex << mode;
    reader->TrackRead(FALSE, track, CDX_BLOCK_2352, kCdxReadRestore);
  }
  // Without correction, reads that each begin with a seek break the stream.
  ASSERT_TRUE(reader->TrackRead(TRUE, track, CDX_BLOCK_2352, 0));
  std::vector<BYTE> plain;
  for (DWORD at = 0; at < 200; at += 10) {
    DWORD n = 10;
    BYTE* buffer = reader->BufferGet(n);
    ASSERT_TRUE(reader->BlocksReadAt(buffer, 150 + 500, 1));
    ASSERT_TRUE(reader->BlocksReadAt(buffer, 150 + at, 10));
    plain.insert(plain.end(), buffer, buffer + 10 * 2352);
  }
  EXPECT_EQ(StreamShift(noise, plain, 0), -99);
}

TEST(Reader, SecureReadsThatNeverAgreeFailWith17591) {
  EmulatedRig rig("rdsecure", DriveIni(""));
  rig.Start();
  NoiseDisc noise;
  noise.disc->unstable = {{0, 200}};
  rig.Drive("R")->Load(noise.disc);
  auto reader = OpenReader(rig);
  CCdxMedium medium;
  ASSERT_TRUE(reader->MediumMount(medium, 0));
  CCdxTrack track;
  track.m_start = 150;
  track.m_length = NoiseDisc::kTrack1;
  ASSERT_TRUE(reader->TrackRead(TRUE, track, CDX_BLOCK_2352, kCdxReadSecure));
  DWORD n = 16;
  BYTE* buffer = reader->BufferGet(n);
  EXPECT_FALSE(reader->BlocksRead(buffer, n));
  EXPECT_TRUE(rig.log.Has(kCdxMsgSecureNoAgreement));
}

// ---- damaged data ---------------------------------------------------------------------------

TEST(Reader, UnreadableRunWithSkipIsReplacedWithOneWarning) {
  EmulatedRig rig("rdskip", DriveIni(kData + "/libcdio/isofs-m1.cue"));
  rig.Start();
  auto reader = OpenReader(rig);
  CCdxMedium medium;
  ASSERT_TRUE(reader->MediumMount(medium, 0));
  CCdxTOC toc;
  ASSERT_TRUE(reader->TOCRead(toc, 0));
  rig.Drive("R")->Medium()->unreadable = {{18, 3}};
  CCdxTrack& track = toc.SessionGet(0).TrackGet(0);
  const std::vector<BYTE> bin = FileBytes(kData + "/libcdio/isofs-m1.bin");
  struct Case {
    DWORD flags;
    bool ok;
  };
  for (const Case& c : {Case{0, false}, Case{kCdxReadSkip, true}}) {
    rig.log.m_ids.clear();
    ASSERT_TRUE(reader->TrackRead(TRUE, track, CDX_BLOCK_2048, c.flags));
    DWORD n = 16;
    BYTE* buffer = reader->BufferGet(n);
    EXPECT_EQ(reader->BlocksReadAt(buffer, 150 + 14, 8), c.ok ? TRUE : FALSE);
    int warnings = 0;
    for (DWORD id : rig.log.m_ids) warnings += id == kCdxMsgBlocksReplaced ? 1 : 0;
    EXPECT_EQ(warnings, c.ok ? 1 : 0);
    if (c.ok)
      for (DWORD i = 0; i < 8; ++i) {
        const bool damaged = 14 + i >= 18 && 14 + i < 21;
        const BYTE* want = &bin[(14 + i) * 2352 + 16];
        const BYTE* got = buffer + i * 2048;
        if (damaged) EXPECT_TRUE(std::all_of(got, got + 2048, [](BYTE b) { return b == 0; })) << i;
        else EXPECT_EQ(std::memcmp(got, want, 2048), 0) << i;
      }
    reader->TrackRead(FALSE, track, CDX_BLOCK_2048, 0);
  }
}

// ---- index points, the blank disc, TOC forms ----------------------------------------------

TEST(Reader, IndexPointsOfAnAudioTrackAreFound) {
  EmulatedRig rig("rdindex", DriveIni(""));
  rig.Start();
  qelemu::Session session;
  session.tracks = {{1, 1, 0, 0, 0, 3000, 0, false}, {2, 1, 0, 0, 3150, 1500, 150, false}};
  session.tracks[0].indexes = {1000, 2000};
  session.leadOut = 4650;
  rig.Drive("R")->Load(qelemu::Disc::Build(qelemu::kCdRom, {session}));
  auto reader = OpenReader(rig);
  CCdxMedium medium;
  ASSERT_TRUE(reader->MediumMount(medium, 0));
  CCdxTOC toc;
  ASSERT_TRUE(reader->TOCRead(toc, 0x01));
  const CCdxTrack& first = toc.SessionGet(0).TrackGet(0);
  const CCdxTrack& second = toc.SessionGet(0).TrackGet(1);
  ASSERT_EQ(first.IndexTot(), 4u);
  EXPECT_EQ(first.m_indexes[0], 150u);
  EXPECT_EQ(first.m_indexes[1], 1000u);
  EXPECT_EQ(first.m_indexes[2], 1000u);
  EXPECT_EQ(first.m_indexes[3], 1000u);
  ASSERT_EQ(second.IndexTot(), 2u);
  EXPECT_EQ(second.m_indexes[0], 150u);
  EXPECT_EQ(second.m_start, 3150u);
  EXPECT_EQ(second.m_length, 1650u);
}

// TOCRead's flags on two emulated discs, each read with and without the
// flag: what the flag changes in the layout and in what the drive is asked.
TEST(Reader, TocReadFlags) {
  qelemu::Session audio;
  audio.tracks = {{1, 1, 0, 0, 0, 3000, 0, false}, {2, 1, 0, 0, 3150, 1500, 150, false}};
  audio.tracks[0].isrc = "USQEL2600001";
  audio.leadOut = 4650;
  qelemu::Session data;
  data.tracks = {{1, 1, 4, 1, 0, 3000, 0, false}, {2, 1, 4, 2, 3150, 1500, 150, false}};
  data.leadOut = 4650;
  struct Read {
    CCdxTOC toc;
    std::vector<std::vector<uint8_t>> trace;
    size_t events = 0;
  };
  auto read = [&](const qelemu::Session& session, DWORD flags) {
    Read r;
    EmulatedRig rig("rdflags-" + std::to_string(flags), DriveIni(""));
    rig.Start();
    rig.Drive("R")->Load(qelemu::Disc::Build(qelemu::kCdRom, {session}));
    auto reader = OpenReader(rig);
    CCdxMedium medium;
    EXPECT_TRUE(reader->MediumMount(medium, 0));
    rig.Drive("R")->ClearTrace();
    EXPECT_TRUE(reader->TOCRead(r.toc, flags)) << flags;
    r.trace = rig.Drive("R")->Trace();
    return r;
  };
  auto asked = [](const Read& r, uint8_t op) {
    return std::count_if(r.trace.begin(), r.trace.end(), [&](const auto& cdb) { return cdb[0] == op; });
  };
  // 0x10: READ TRACK INFORMATION of track 1 for its fixed packet size (a
  // pressed disc has none).
  const Read plain = read(audio, 0), packet = read(audio, 0x10);
  EXPECT_GT(asked(packet, 0x52), asked(plain, 0x52));
  EXPECT_EQ(packet.toc.SessionGet(0).TrackGet(0).m_packetSize, 0u);
  // 0x100 (quick): the ISRC (0x04) is not read.
  const Read isrc = read(audio, 0x04), quick = read(audio, 0x104);
  EXPECT_EQ(isrc.toc.SessionGet(0).TrackGet(0).m_isrcValid, 1u);
  EXPECT_EQ(quick.toc.SessionGet(0).TrackGet(0).m_isrcValid, 0u);
  // 0x300: the second data track takes the first one's mode unprobed, and
  // no CD-Text is asked for (0x08).
  const Read probed = read(data, 0x08), unprobed = read(data, 0x308);
  EXPECT_EQ(probed.toc.SessionGet(0).TrackGet(1).m_mode, 2u);
  EXPECT_EQ(unprobed.toc.SessionGet(0).TrackGet(1).m_mode, 1u);
  auto cdTextAsked = [](const Read& r) {
    return std::count_if(r.trace.begin(), r.trace.end(),
                         [](const auto& cdb) { return cdb[0] == 0x43 && (cdb[2] & 0x0F) == 5; });
  };
  EXPECT_EQ(cdTextAsked(unprobed), 0);
  // 0x800: the pregap stays in the track as its read-ahead length.
  const Read kept = read(audio, 0x800);
  EXPECT_EQ(kept.toc.SessionGet(0).TrackGet(1).m_readAhead, 150u);
  EXPECT_EQ(plain.toc.SessionGet(0).TrackGet(1).m_readAhead, 0u);
  // 0x2000: the second audio track's pregap goes to the first track.
  const Read moved = read(audio, 0x2000);
  const CCdxTrack& first = moved.toc.SessionGet(0).TrackGet(0);
  const CCdxTrack& second = moved.toc.SessionGet(0).TrackGet(1);
  EXPECT_EQ(plain.toc.SessionGet(0).TrackGet(1).m_start, 3150u);
  EXPECT_EQ(second.m_start, 3300u);
  EXPECT_EQ(second.m_length, 1500u);
  EXPECT_EQ(second.m_indexes[0], 0u);
  EXPECT_EQ(first.m_start + first.m_length, 3300u);
}

// ISRCs and CD-Text of an audio disc read with TOCRead's flags 4 and 8.
TEST(Reader, IsrcAndCdTextAreRead) {
  EmulatedRig rig("rdtext", DriveIni(""));
  rig.Start();
  qelemu::Session session;
  session.tracks = {{1, 1, 0, 0, 0, 3000, 0, false}};
  session.tracks[0].isrc = "USQEL2600001";
  session.leadOut = 3000;
  auto disc = qelemu::Disc::Build(qelemu::kCdRom, {session});
  const std::vector<BYTE> packs = FileBytes(kData + "/libcdio/cdtext.cdt");
  disc->cdText.assign(packs.begin() + (packs.size() % 18), packs.end());
  rig.Drive("R")->Load(disc);
  auto reader = OpenReader(rig);
  CCdxMedium medium;
  ASSERT_TRUE(reader->MediumMount(medium, 0));
  CCdxTOC toc;
  ASSERT_TRUE(reader->TOCRead(toc, 0x0C));
  const CCdxTrack& track = toc.SessionGet(0).TrackGet(0);
  EXPECT_EQ(track.m_isrcValid, 1u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(track.m_isrc), 12), "USQEL2600001");
  if (reader->UnitRecord(0).m_FlagsRead & 0x80) {
    EXPECT_TRUE(toc.CDTextIsAvailable());
    EXPECT_GT(toc.m_albums.GetSize(), 0);
  }
}

TEST(Reader, BlankDiscGivesOneOpenSessionEndingAtTheCapacity) {
  EmulatedRig rig("rdblank", "[W]\nVendor=QELEMU\nProduct=READER\nKind=CD-RW\nMedium=blank CD-R\n");
  rig.Start();
  auto reader = OpenReader(rig);
  CCdxMedium medium;
  ASSERT_TRUE(reader->MediumMount(medium, 0));
  rig.Drive("W")->ClearTrace();
  CCdxTOC toc;
  ASSERT_TRUE(reader->TOCRead(toc, 0));
  ASSERT_EQ(toc.SessionTot(), 1u);
  EXPECT_EQ(toc.SessionGet(0).m_type, static_cast<DWORD>(CDX_SESSION_NONE));
  EXPECT_EQ(toc.SessionGet(0).TrackTot(), 0u);
  // The lead-out is an absolute address, like every address of the TOC:
  // the last possible lead-out's logical address + 150.
  EXPECT_EQ(toc.m_capacity, static_cast<DWORD>(rig.Drive("W")->Medium()->capacity) + 150);
  // The blank disc is answered from the disc information: no READ TOC.
  for (const auto& cdb : rig.Drive("W")->Trace()) EXPECT_NE(cdb[0], 0x43);
}

// The same CD-R, blank and with one closed session the disc still takes
// more after: both TOCs end at the same last possible lead-out.
TEST(Reader, BlankAndAppendableDiscsOfOneMediumHaveOneCapacity) {
  EmulatedRig rig("rdappend", DriveIni(""));
  rig.Start();
  auto reader = OpenReader(rig);
  struct Case {
    const char* name;
    std::shared_ptr<qelemu::Disc> disc;
  };
  qelemu::Session first;
  first.tracks = {{1, 1, 4, 1, 0, 3000, 0, false}};
  first.leadOut = 3000;
  auto appendable = qelemu::Disc::Build(qelemu::kCdR, {first});
  appendable->finalized = false;
  auto blank = qelemu::Disc::Blank(qelemu::kCdR, appendable->capacity);
  std::vector<DWORD> capacities;
  for (const Case& c : {Case{"blank", blank}, Case{"appendable", appendable}}) {
    rig.Drive("R")->Load(c.disc);
    CCdxMedium medium;
    ASSERT_TRUE(reader->MediumMount(medium, 0)) << c.name;
    CCdxTOC toc;
    ASSERT_TRUE(reader->TOCRead(toc, 0)) << c.name;
    EXPECT_EQ(toc.SessionTot(), c.disc == blank ? 1u : 2u) << c.name;
    capacities.push_back(toc.m_capacity);
    reader->MediumRelease(0);
  }
  EXPECT_EQ(capacities[0], static_cast<DWORD>(appendable->capacity) + 150);
  EXPECT_EQ(capacities[1], capacities[0]);
}

TEST(Reader, FullTocIsAskedInTheOtherFormWhenTheFirstFails) {
  EmulatedRig rig("rdtocform", DriveIni(kData + "/libcdio/cdda.cue"));
  rig.Start();
  auto reader = OpenReader(rig);
  CCdxMedium medium;
  ASSERT_TRUE(reader->MediumMount(medium, 0));
  std::vector<BYTE> full(4096);
  const BOOL formatTwo = reader->UnitRecord(0).AffinityReader(0xFF0008u);
  rig.Drive("R")->ClearTrace();
  rig.Drive("R")->AddFault({0x43, 1, 5, 0x24, 0, false});
  ASSERT_TRUE(reader->ReadToc(full.data(), 4096, TRUE, 3));
  std::vector<std::vector<uint8_t>> tocs;
  for (const auto& cdb : rig.Drive("R")->Trace())
    if (cdb[0] == 0x43) tocs.push_back(cdb);
  ASSERT_EQ(tocs.size(), 2u);
  EXPECT_EQ(tocs[0][2] == 2, formatTwo != FALSE);
  EXPECT_EQ(tocs[1][2] == 2, formatTwo == FALSE);
  EXPECT_EQ(tocs[1][9] == 0x80, formatTwo != FALSE);
  EXPECT_EQ(full[3], 1);  // last session 1
}

// A failed command's event carries the text of its own message, never the
// fallback for messages without one: the drive's check conditions over a
// table of sense data (sense key, ASC, ASCQ), each logged as 17776 + ASC
// (17265 when the drive gives no reason). A code the standards leave
// unassigned has no text, and the fallback shows for it.
TEST(Reader, DriveErrorsAreLoggedWithTheirOwnTexts) {
  EmulatedRig rig("rdtexts", DriveIni(kData + "/libcdio/isofs-m1.cue"));
  rig.Start();
  auto reader = OpenReader(rig);
  ASSERT_NE(reader, nullptr);
  CCdxMedium medium;
  ASSERT_TRUE(reader->MediumMount(medium, 0));
  CString fallback;
  ASSERT_TRUE(CdxLoadString(fallback, kCdxMsgNoText));
  struct Case {
    uint8_t key, asc, ascq;
    DWORD message;
    bool described;
  };
  const Case cases[] = {
      {0x2, 0x04, 0x01, kCdxMsgAscBase + 0x04, true},   // becoming ready
      {0x3, 0x0C, 0x00, kCdxMsgAscBase + 0x0C, true},   // write error
      {0x3, 0x11, 0x05, kCdxMsgAscBase + 0x11, true},   // unrecovered read error
      {0x1, 0x18, 0x00, kCdxMsgAscBase + 0x18, true},   // corrected: a warning
      {0x5, 0x20, 0x00, kCdxMsgAscBase + 0x20, true},   // invalid command
      {0x5, 0x21, 0x00, kCdxMsgAscBase + 0x21, true},   // address out of range
      {0x5, 0x24, 0x00, kCdxMsgAscBase + 0x24, true},   // invalid field in CDB
      {0x6, 0x28, 0x00, kCdxMsgAscBase + 0x28, true},   // medium may have changed
      {0x6, 0x29, 0x00, kCdxMsgAscBase + 0x29, true},   // reset
      {0x5, 0x2C, 0x00, kCdxMsgAscBase + 0x2C, true},   // command sequence error
      {0x5, 0x30, 0x00, kCdxMsgAscBase + 0x30, true},   // incompatible medium
      {0x2, 0x3A, 0x00, kCdxMsgAscBase + 0x3A, true},   // medium not present
      {0x4, 0x44, 0x00, kCdxMsgAscBase + 0x44, true},   // internal failure
      {0x3, 0x57, 0x00, kCdxMsgAscBase + 0x57, true},   // TOC not recoverable
      {0x5, 0x63, 0x00, kCdxMsgAscBase + 0x63, true},   // end of user area
      {0x5, 0x64, 0x00, kCdxMsgAscBase + 0x64, true},   // illegal mode for the track
      {0x5, 0x6F, 0x00, kCdxMsgAscBase + 0x6F, true},   // key exchange failed
      {0x3, 0x72, 0x00, kCdxMsgAscBase + 0x72, true},   // session fixation error
      {0x3, 0x73, 0x03, kCdxMsgAscBase + 0x73, true},   // power calibration error
      {0x0, 0x00, 0x00, kCdxMsgSenseKeyZero, true},     // no reason given
      {0x5, 0x7A, 0x00, kCdxMsgAscBase + 0x7A, false},  // unassigned
  };
  std::set<std::string> texts;
  for (const Case& c : cases) {
    std::ostringstream name;
    name << std::hex << int(c.key) << "/" << int(c.asc) << "/" << int(c.ascq);
    {
      std::lock_guard<std::mutex> lock(rig.log.m_lock);
      rig.log.m_ids.clear();
      rig.log.m_texts.clear();
    }
    // Enough failures to outlast the retries.
    for (int k = 0; k < 6; ++k) rig.Drive("R")->AddFault({0x28, 1, c.key, c.asc, c.ascq, false});
    std::vector<BYTE> block(2048);
    reader->Read10(166, block.data(), 1, 5, FALSE);
    // Without level and retries, take up the failures left over.
    for (int k = 0; k < 6; ++k) reader->Read10(166, block.data(), 1, 0, FALSE);
    CString own;
    CdxLoadString(own, c.message);
    EXPECT_EQ(!own.IsEmpty(), c.described) << name.str();
    std::lock_guard<std::mutex> lock(rig.log.m_lock);
    bool logged = false;
    for (size_t i = 0; i < rig.log.m_ids.size(); ++i) {
      if (rig.log.m_ids[i] != c.message) continue;
      logged = true;
      const std::string& text = rig.log.m_texts[i];
      // The message's text, then the command and its sense data.
      const std::string expected = c.described ? std::string(own) : std::string(fallback);
      EXPECT_EQ(text.rfind(expected + " (CDB: 28", 0), 0u) << name.str() << ": " << text;
      if (c.described) {
        EXPECT_NE(text.rfind(std::string(fallback), 0), 0u) << name.str() << ": " << text;
        texts.insert(expected);
      }
      char sense[32];
      std::snprintf(sense, sizeof sense, "Sense: %02x%02x%02x)", c.key, c.asc, c.ascq);
      EXPECT_NE(text.find(sense), std::string::npos) << name.str() << ": " << text;
    }
    EXPECT_TRUE(logged) << name.str() << " " << ::testing::PrintToString(rig.log.m_texts);
  }
  // Each code says something of its own.
  EXPECT_EQ(texts.size(), std::size(cases) - 1);
}

TEST(Reader, MountOfADriveThatStaysNotReadyAnswersNoMedium) {
  EmulatedRig rig("rdnotready", DriveIni(kData + "/libcdio/cdda.cue"));
  rig.Start();
  auto reader = OpenReader(rig);
  rig.Drive("R")->NotReadyFor(8000);
  CCdxMedium medium;
  EXPECT_FALSE(reader->MediumMount(medium, 0));
  EXPECT_EQ(medium.GetState(), CDX_STATE_NO_MEDIUM);
}

}  // namespace
