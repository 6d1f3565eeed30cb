// Nero images and CUE sheets through the image recorder: the layouts
// against cd-info's reading of the same files, the track data against
// bchunk's, and damaged or forged input refused with its message.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "devices/foreign_image.h"
#include "devices/image_recorder.h"
#include "devices_test_support.h"
#include "qeltest/peer_tool.h"
#include "qeltest/temp_folder.h"

using devtest::RecordingLog;

namespace {

// The trailing slash lets file names be appended directly, as in kData + "p1.nrg".
const std::string kData = std::string(QEL_TESTDATA_DIR) + "/libcdio/";

// One track row of cd-info's listing. lsn counts from the first block after the 150 that precede
// it on a disc, so the tests subtract 150 from the reader's disc addresses before comparing.
struct ListedTrack {
  int lsn;
  bool audio;
};
// Runs cd-info on one image and collects its track rows in printed order. The lead-out's address
// goes into leadOut, which stays -1 when no such row appears, so a failed run shows up as an empty
// list and an impossible lead-out instead of an error.
std::vector<ListedTrack> CdInfo(const std::string& option, const std::string& path, int& leadOut) {
  const std::string text = qeltest::Shell("cd-info --no-device-info --no-cddb " + option + " " +
                                          qeltest::ShellQuote(path) + " 2>&1");
  std::istringstream in(text);
  std::string line;
  std::vector<ListedTrack> tracks;
  leadOut = -1;
  while (std::getline(in, line)) {
    int number = 0, lsn = 0;
    char msf[16] = {}, kind[16] = {};
    // All four fields must convert, which passes over headings and other text. A row such as "1:
    // 00:02:00 000000 audio" gives number 1, lsn 0 and kind "audio". %d reads the address as
    // decimal despite leading zeros, and the width 15 leaves room for the terminator in the
    // 16-byte arrays.
    if (std::sscanf(line.c_str(), " %d: %15s %d %15s", &number, msf, &lsn, kind) == 4) {
      // The lead-out row has the same form as a track row but must stay out of the list, whose
      // size is compared with the reader's track count.
      if (std::string(kind) == "leadout") leadOut = lsn;
      else tracks.push_back({lsn, std::string(kind) == "audio"});
    }
  }
  return tracks;
}

// Reads a whole file into memory. One that cannot be opened gives an empty vector, so a caller has
// to check the size before it indexes or compares.
std::vector<BYTE> Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<BYTE>(std::istreambuf_iterator<char>(in), {});
}

// Reads `blocks` blocks of the open track from its index 1 on.
std::vector<BYTE> ReadFromIndex1(CCDImage& reader, CCdxTrack& track, int type, DWORD blocks) {
  // Whatever was read before a failure is returned, so a short or empty result is the only sign of
  // one; callers check the size first.
  std::vector<BYTE> out;
  if (!reader.TrackRead(TRUE, track, static_cast<ECdxCDBlock>(type), 0)) return out;
  const DWORD size = CdxBlockSizeFromType(type);
  // Block addresses are absolute on the disc, while m_indexes[0] is the distance from the track's
  // start to its index 1. A track starting at 45,150 with 150 there is read from block 45,300.
  DWORD at = track.m_start + track.m_indexes[0];
  while (blocks > 0) {
    // At most 16 blocks are read at a time: 40 blocks go as 16, 16 and 8.
    DWORD n = std::min<DWORD>(blocks, 16);
    BYTE* buffer = reader.BufferGet(n);
    // Leaves the loop instead of returning, so that the track opened above is still closed below.
    if (!reader.BlocksReadAt(buffer, at, n)) break;
    out.insert(out.end(), buffer, buffer + static_cast<size_t>(n) * size);
    at += n;
    blocks -= n;
  }
  reader.TrackRead(FALSE, track, static_cast<ECdxCDBlock>(type), 0);
  return out;
}

// Mounts each image and compares its table of contents with cd-info's listing, track by track and
// at the lead-out.
TEST(ForeignImage, LayoutsMatchCdInfo) {
  QEL_REQUIRE_TOOL("cd-info");
  // cd-info refuses the sheets with a bad catalogue number; they are read
  // as the sheet of the same data file without one.
  struct Case {
    const char* file;
    // The file given to cd-info, which differs from the one mounted only for the sheets cd-info
    // refuses.
    const char* listed;
    const char* option;
    // Whether the table of contents should report a valid catalogue number. A bad number costs
    // only the number: the sheet must still mount.
    bool catalog;
  };
  const Case cases[] = {{"cdda.cue", "cdda.cue", "--cue-file", true},
                        {"isofs-m1.cue", "isofs-m1.cue", "--cue-file", true},
                        {"cdda_4_5.cue", "cdda_4_5.cue", "--cue-file", false},
                        {"bad-cat1.cue", "cdda.cue", "--cue-file", false},
                        {"bad-cat2.cue", "cdda.cue", "--cue-file", false},
                        {"bad-cat3.cue", "cdda.cue", "--cue-file", false},
                        {"p1.nrg", "p1.nrg", "--nrg-file", false},
                        // The older form ("NERO" footer) with track-at-once
                        // entries (ETNF): five Mode 2 tracks.
                        {"videocd.nrg", "videocd.nrg", "--nrg-file", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    RecordingLog log;
    CCDImage reader(nullptr, FALSE, 0xFFFFFFFFu, 26, &log, nullptr);
    CCdxMedium medium;
    medium.SetName((kData + c.file).c_str(), TRUE);
    ASSERT_TRUE(reader.MediumMount(medium, 0));
    CCdxTOC toc;
    ASSERT_TRUE(reader.TOCRead(toc, 0));
    int leadOut = 0;
    const auto listed = CdInfo(c.option, kData + c.listed, leadOut);
    // Has to stop the test on a mismatch, because listed[k] is indexed below for each track the
    // reader reports.
    ASSERT_EQ(toc.TrackTot(), listed.size());
    // k runs on across sessions, since cd-info's rows form one flat list while t starts again at 0
    // in each session.
    DWORD k = 0;
    for (DWORD s = 0; s < toc.SessionTot(); ++s)
      for (DWORD t = 0; t < toc.SessionGet(s).TrackTot(); ++t, ++k) {
        const CCdxTrack& track = toc.SessionGet(s).TrackGet(t);
        ASSERT_GE(track.IndexTot(), 2u);
        // Index 1 in cd-info's counting: a track with m_start 0 and m_indexes[0] 150 gives 0 + 150
        // - 150 = 0.
        EXPECT_EQ(static_cast<int>(track.m_start + track.m_indexes[0]) - 150, listed[k].lsn) << k;
        EXPECT_EQ(track.m_mode == 0, listed[k].audio) << k;
      }
    EXPECT_EQ(static_cast<int>(toc.m_capacity) - 150, leadOut);
    EXPECT_EQ(toc.m_catalogValid != 0, c.catalog);
    EXPECT_FALSE(log.Has(kCdxMsgNotThisImage));
  }
}

// A sheet whose track 1 starts with INDEX 00 at 00:00:00 (a hidden track
// before track 1) puts the data file's first block at disc block 0 as
// cd-info reads it, behind the 150 blocks no disc holds; index 1 reads the
// file from its own position on. A sheet with INDEX 01 alone stays as it
// was.
TEST(ForeignImage, AHiddenFirstTrackHasCdInfosAddresses) {
  QEL_REQUIRE_TOOL("cd-info");
  qeltest::TempFolder folder("foreign-hidden");
  // 525 blocks, each block filled with its own number.
  std::vector<BYTE> data(525 * 2352);
  // The values run from 1 to 251, so neighbouring blocks differ and none looks like a zero-filled
  // one. Block 375, for example, is filled with 375 % 251 + 1 = 125.
  for (size_t b = 0; b < 525; ++b) std::memset(&data[b * 2352], static_cast<int>(b % 251) + 1, 2352);
  struct Case {
    const char* name;
    const char* sheet;
  };
  // At 75 blocks a second, 00:02:00 is block 150 and 00:05:00 is block 375. Index 1 of track 1 is
  // thus expected at 150 in the hidden layout and at 0 in the plain one, and that of track 2 at
  // 375 in both.
  const Case cases[] = {{"hidden",
                         "  TRACK 01 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n"
                         "  TRACK 02 AUDIO\n    INDEX 00 00:04:00\n    INDEX 01 00:05:00\n"},
                        {"plain",
                         "  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                         "  TRACK 02 AUDIO\n    INDEX 00 00:04:00\n    INDEX 01 00:05:00\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bin = folder.Path() + "/" + c.name + ".bin", cue = folder.Path() + "/" + c.name + ".cue";
    // The temporary stream closes at the end of the statement, so the data is on disk before the
    // reader or cd-info opens it.
    std::ofstream(bin, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    std::ofstream(cue) << "FILE \"" << c.name << ".bin\" BINARY\n" << c.sheet;
    RecordingLog log;
    CCDImage reader(nullptr, FALSE, 0xFFFFFFFFu, 26, &log, nullptr);
    CCdxMedium medium;
    medium.SetName(cue.c_str(), TRUE);
    ASSERT_TRUE(reader.MediumMount(medium, 0));
    CCdxTOC toc;
    ASSERT_TRUE(reader.TOCRead(toc, 0));
    int leadOut = 0;
    const auto listed = CdInfo("--cue-file", cue, leadOut);
    ASSERT_EQ(listed.size(), 2u);
    ASSERT_EQ(toc.TrackTot(), 2u);
    for (DWORD t = 0; t < 2; ++t) {
      CCdxTrack& track = toc.SessionGet(0).TrackGet(t);
      const int lsn = static_cast<int>(track.m_start + track.m_indexes[0]) - 150;
      EXPECT_EQ(lsn, listed[t].lsn) << t;
      // Index 1 holds the file's blocks from that address on.
      const auto read = ReadFromIndex1(reader, track, 2, 3);
      // The comparison below covers only read.size() bytes, so a short read would otherwise pass
      // unnoticed.
      ASSERT_EQ(read.size(), 3u * 2352) << t;
      // In both layouts cd-info's address equals the block number in the data file, so it serves
      // as the file offset too: track 2 is compared from 375 * 2352 = byte 882,000.
      EXPECT_EQ(0, std::memcmp(read.data(), &data[static_cast<size_t>(listed[t].lsn) * 2352], read.size())) << t;
    }
    EXPECT_EQ(static_cast<int>(toc.m_capacity) - 150, leadOut);
    static_cast<CCdxCDReader&>(reader).MediumRelease(static_cast<LONG>(0));
  }
}

// Lets bchunk extract track 1 of each sheet and expects the reader to deliver the same bytes from
// index 1 on.
TEST(ForeignImage, TrackDataEqualsBchunksOutput) {
  QEL_REQUIRE_TOOL("bchunk");
  qeltest::TempFolder folder("foreign-bchunk");
  struct Case {
    const char* sheet;
    const char* bin;
    const char* written;  // bchunk's file for track 1
    // Block type asked of the reader, chosen to match bchunk's output: 2 for the 2,352-byte audio
    // blocks in the WAV file, 0 for the user data alone in the ISO file.
    int type;
    size_t skip;  // header bytes of that file
  };
  for (const Case& c :
       {Case{"cdda.cue", "cdda.bin", "a01.wav", 2, 44}, Case{"isofs-m1.cue", "isofs-m1.bin", "a01.iso", 0, 0}}) {
    SCOPED_TRACE(c.sheet);
    const std::string base = folder.Path() + "/a";
    // With -w bchunk writes audio tracks as WAV. It adds the track number and extension to the
    // base name, so "a" becomes a01.wav or a01.iso.
    ASSERT_TRUE(qeltest::RunTool("bchunk -w " + qeltest::ShellQuote(kData + c.bin) + " " +
                                 qeltest::ShellQuote(kData + c.sheet) + " " + qeltest::ShellQuote(base))
                    .Ok());
    const std::vector<BYTE> expected = Bytes(folder.Path() + "/" + c.written);
    // Keeps the unsigned subtractions below from wrapping and ensures there is data to compare.
    ASSERT_GT(expected.size(), c.skip);
    RecordingLog log;
    CCDImage reader(nullptr, FALSE, 0xFFFFFFFFu, 26, &log, nullptr);
    CCdxMedium medium;
    medium.SetName((kData + c.sheet).c_str(), TRUE);
    ASSERT_TRUE(reader.MediumMount(medium, 0));
    CCdxTOC toc;
    ASSERT_TRUE(reader.TOCRead(toc, 0));
    CCdxTrack& track = toc.SessionGet(0).TrackGet(0);
    const DWORD size = CdxBlockSizeFromType(c.type);
    // The division drops a partial last block; the size check after the read then fails, so an
    // output that is not whole blocks cannot pass.
    const DWORD blocks = static_cast<DWORD>((expected.size() - c.skip) / size);
    const std::vector<BYTE> got = ReadFromIndex1(reader, track, c.type, blocks);
    ASSERT_EQ(got.size(), expected.size() - c.skip);
    EXPECT_EQ(std::memcmp(got.data(), expected.data() + c.skip, got.size()), 0);
  }
}

// Checks the reader against the raw image file itself, with no outside tool: the bytes of track 2
// must be those found at the offset worked out from the layout.
TEST(ForeignImage, NeroTrackDataIsTheImagesBytes) {
  RecordingLog log;
  CCDImage reader(nullptr, FALSE, 0xFFFFFFFFu, 26, &log, nullptr);
  CCdxMedium medium;
  medium.SetName((kData + "p1.nrg").c_str(), TRUE);
  ASSERT_TRUE(reader.MediumMount(medium, 0));
  CCdxTOC toc;
  ASSERT_TRUE(reader.TOCRead(toc, 0));
  ASSERT_EQ(toc.TrackTot(), 2u);
  const std::vector<BYTE> image = Bytes(kData + "p1.nrg");
  // Track 2 begins after track 1's blocks in the file; its index 1 after
  // its own pregap.
  CCdxTrack& second = toc.SessionGet(0).TrackGet(1);
  const CCdxTrack& first = toc.SessionGet(0).TrackGet(0);
  const std::vector<BYTE> got = ReadFromIndex1(reader, second, 2, 2);
  // Counts from the start of the file, where track 1's data begins, at 2,352 bytes a block: all of
  // track 1, then track 2's blocks before its index 1.
  const size_t offset = (static_cast<size_t>(first.m_length) + second.m_indexes[0]) * 2352;
  ASSERT_EQ(got.size(), 2u * 2352);
  EXPECT_EQ(std::memcmp(got.data(), &image[offset], got.size()), 0);
  EXPECT_TRUE(toc.CDTextIsAvailable());
}

TEST(ForeignImage, OlderTrackAtOnceNeroTracksAreTheImagesBytes) {
  // videocd.nrg's ETNF entries: each track's 2,336-byte blocks at its
  // offset in the file.
  const DWORD offsets[] = {0, 1579136, 1754336, 1929536, 2104736};
  const std::vector<BYTE> image = Bytes(kData + "videocd.nrg");
  RecordingLog log;
  CCDImage reader(nullptr, FALSE, 0xFFFFFFFFu, 26, &log, nullptr);
  CCdxMedium medium;
  medium.SetName((kData + "videocd.nrg").c_str(), TRUE);
  ASSERT_TRUE(reader.MediumMount(medium, 0));
  EXPECT_FALSE(log.Has(kCdxMsgUnknownTrackFile));
  CCdxTOC toc;
  ASSERT_TRUE(reader.TOCRead(toc, 0));
  ASSERT_EQ(toc.TrackTot(), 5u);
  for (DWORD t = 0; t < 5; ++t) {
    SCOPED_TRACE(t);
    CCdxTrack& track = toc.SessionGet(0).TrackGet(t);
    EXPECT_EQ(track.m_mode, 2u);
    // Block type 1 is the 2,336-byte form, the same type the read below asks for.
    EXPECT_EQ(track.m_blockType, 1u);
    const std::vector<BYTE> got = ReadFromIndex1(reader, track, 1, 3);
    ASSERT_EQ(got.size(), 3u * 2336);
    EXPECT_EQ(std::memcmp(got.data(), &image[offsets[t]], got.size()), 0);
  }
}

// ---- refused input ---------------------------------------------------------------------------

TEST(ForeignImage, DamagedAndForgedInputIsRefusedWithItsMessage) {
  qeltest::TempFolder folder("foreign-bad");
  const std::vector<BYTE> nero = Bytes(kData + "p1.nrg");
  ASSERT_GT(nero.size(), 1000u);
  const size_t area = 1063104;  // where p1.nrg's chunks begin
  // Writes a copy of the intact image with one change applied and returns its path. Each forgery
  // starts again from the original bytes, so a refusal can be traced to that change alone.
  auto forged = [&](const std::string& name, auto change) {
    std::vector<BYTE> bytes = nero;
    change(bytes);
    const std::string path = folder.Path() + "/" + name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  };
  // Stores a number with its highest byte first, the order Nero images use: 10 becomes 00 00 00
  // 0A.
  auto put32 = [](std::vector<BYTE>& b, size_t at, DWORD v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<BYTE>(v >> (24 - 8 * i));
  };
  // The last eight bytes of the file hold the 64-bit position of the first chunk. The high half is
  // set to 0 and the low half to 100 bytes beyond the file's end.
  const std::string pastEnd = forged("past-end.nrg", [&](std::vector<BYTE>& b) {
    put32(b, b.size() - 8, 0);
    put32(b, b.size() - 4, static_cast<DWORD>(b.size() + 100));
  });
  // A chunk opens with a four-byte name and a four-byte size. The first one here takes 8 + 6 * 8 =
  // 56 bytes, so this overwrites the first number in the data of the second.
  const std::string smallDao = forged("dao10.nrg", [&](std::vector<BYTE>& b) { put32(b, area + 56 + 8, 10); });
  // The CD-Text chunk claims more packs than the file holds.
  const std::string textPastEnd = forged("cdtx.nrg",
                                         [&](std::vector<BYTE>& b) { put32(b, area + 170 + 4, 0x7FFFFFF0u); });
  // Cue positions (track 2's index 0 and 1 entries) near the 32-bit
  // limit, and below the disc's first address.
  const std::string positionNearLimit = forged("position-limit.nrg", [&](std::vector<BYTE>& b) {
    // Cue entries are eight bytes long with the position in their second half, and the first
    // follows the chunk's eight-byte header. Offsets 32 and 40 are therefore the fourth and fifth
    // entries. 0x7FFFFFFF is the largest signed 32-bit value, so adding even one block to it would
    // overflow.
    put32(b, area + 32 + 4, 0x7FFFFF00u);
    put32(b, area + 40 + 4, 0x7FFFFFFFu);
  });
  // Positions are signed, so 0x80000000 is the lowest one possible, -2,147,483,648.
  const std::string positionBelowStart = forged("position-below.nrg",
                                                [&](std::vector<BYTE>& b) { put32(b, area + 32 + 4, 0x80000000u); });
  const std::string empty = folder.Path() + "/empty.cue";
  std::ofstream(empty).close();
  const std::string huge = folder.Path() + "/huge.cue";
  // The FILE line is 23 characters with its line end, so the sheet comes to 102,401 bytes, one
  // more than 100 * 1024. No cdda.bin is put in this folder, yet the message expected is not the
  // one for an absent data file.
  std::ofstream(huge) << "FILE \"cdda.bin\" BINARY\n" << std::string(102401 - 23, ' ');
  const std::string twoFiles = folder.Path() + "/two.cue";
  // Both FILE lines name the same existing data file by its full path, so the second FILE line is
  // what sets this sheet apart from a valid one.
  std::ofstream(twoFiles) << "FILE \"" << kData << "cdda.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nFILE \""
                          << kData << "cdda.bin\" BINARY\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n";
  const std::string beyond = folder.Path() + "/beyond.cue";
  // Index 1 of track 2 at 10:00:00 is block 45,000, or 105,840,000 bytes into the data file.
  std::ofstream(beyond) << "FILE \"" << kData
                        << "cdda.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 10:00:00\n";
  struct Case {
    std::string path;
    UINT message;
  };
  const Case cases[] = {{kData + "bad-mode1.cue", kCdxMsgNotThisImage},
                        {kData + "bad-msf-1.cue", kCdxMsgNotThisImage},
                        {kData + "bad-msf-2.cue", kCdxMsgNotThisImage},
                        {kData + "bad-msf-3.cue", kCdxMsgNotThisImage},
                        {kData + "p1.cue", kCdxMsgImageFileMissing},
                        {positionBelowStart, kCdxMsgNotThisImage},
                        {positionNearLimit, kCdxMsgNotThisImage},
                        {pastEnd, kCdxMsgNotThisImage},
                        {smallDao, kCdxMsgNotThisImage},
                        {textPastEnd, kCdxMsgNotThisImage},
                        {huge, kCdxMsgNotThisImage},
                        {twoFiles, kCdxMsgNotThisImage},
                        {beyond, kCdxMsgNotThisImage}};
  // Calls the two readers directly instead of mounting, which gives access to the outcome and to
  // the events in their order.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    CFile64 file;
    DWORD system = 0;
    ASSERT_EQ(file.Init64(c.path.c_str(), FALSE, FALSE, &system), 0u);
    CCdxTOC toc;
    SCdxForeignImage read = CdxReadNeroImage(file, c.path.c_str(), toc);
    // The CUE reader gets the file only when the Nero reader does not recognise it. A forged Nero
    // image must be refused by the Nero reader and never tried as a sheet.
    if (read.outcome == SCdxForeignImage::NotThisKind) read = CdxReadCueSheet(file, c.path.c_str(), toc);
    // Closed ahead of the checks, since a failing ASSERT returns from the test at once.
    file.Deinit64();
    EXPECT_EQ(read.outcome, SCdxForeignImage::Refused);
    ASSERT_FALSE(read.events.empty());
    // Only the first event is compared; further ones may follow it.
    EXPECT_EQ(read.events.front().first, c.message);
  }
  // An empty sheet is refused by the CUE reader itself.
  CFile64 file;
  DWORD system = 0;
  ASSERT_EQ(file.Init64(empty.c_str(), FALSE, FALSE, &system), 0u);
  CCdxTOC toc;
  EXPECT_EQ(CdxReadCueSheet(file, empty.c_str(), toc).outcome, SCdxForeignImage::Refused);
  file.Deinit64();
  // Mounted, a refused sheet fails the mount with 17524.
  RecordingLog log;
  CCDImage reader(nullptr, FALSE, 0xFFFFFFFFu, 26, &log, nullptr);
  CCdxMedium medium;
  medium.SetName((kData + "bad-msf-2.cue").c_str(), TRUE);
  EXPECT_FALSE(reader.MediumMount(medium, 0));
  EXPECT_TRUE(log.Has(kCdxMsgNotThisImage));
}

// Times are minutes, seconds and frames, with 75 frames to the second.
TEST(ForeignImage, CueTimesAreReadByField) {
  struct Case {
    const char* text;
    BOOL ok;
    DWORD blocks;
  };
  // 01:02:03 is (1 * 60 + 2) * 75 + 3 = 4,653. Seconds end at 59 and frames at 74, so 90 seconds
  // or 100 frames are refused rather than carried over, while minutes may go past 99.
  const Case cases[] = {{"00:00:00", TRUE, 0},   {"10:00:00", TRUE, 45000}, {"01:02:03", TRUE, 4653},
                        {"00:00:100", FALSE, 0}, {"00:90:00", FALSE, 0},    {"00:59:74", TRUE, 4499},
                        {"xx:yy:0", FALSE, 0},   {"00:00", FALSE, 0},       {"100:00:00", TRUE, 450000}};
  for (const Case& c : cases) {
    DWORD blocks = 0;
    EXPECT_EQ(CdxParseCueTime(c.text, blocks), c.ok) << c.text;
    // The block count is compared only for accepted text; nothing is expected of it after a
    // refusal.
    if (c.ok) {
      EXPECT_EQ(blocks, c.blocks) << c.text;
    }
  }
}

// A Mode 1 track whose only index is 01 at 00:00:00 and an audio track
// with a PREGAP of 00:02:00 and its index 01 at 10:00:00: track 1 gets a
// generated pregap, track 2 starts at block 45,150 with a pregap that is
// not in the data file.
TEST(ForeignImage, PregapsThatAreNotInTheDataFile) {
  qeltest::TempFolder folder("foreign-pregap");
  // Spelled differently from the "data.bin" in the sheet on purpose, for the check at the end.
  const std::string data = folder.Path() + "/Data.BIN";
  std::ofstream(data).close();
  // Only the layout is read, so the file needs the right length but no content: 45,000 blocks for
  // track 1 and 300 for track 2.
  std::filesystem::resize_file(data, (45000ull + 300) * 2352);
  const std::string sheet = folder.Path() + "/disc.cue";
  std::ofstream(sheet) << "FILE \"data.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
                          "  TRACK 02 AUDIO\n    PREGAP 00:02:00\n    INDEX 01 10:00:00\n";
  CFile64 file;
  DWORD system = 0;
  ASSERT_EQ(file.Init64(sheet.c_str(), FALSE, FALSE, &system), 0u);
  CCdxTOC toc;
  const SCdxForeignImage read = CdxReadCueSheet(file, sheet.c_str(), toc);
  file.Deinit64();
  ASSERT_EQ(read.outcome, SCdxForeignImage::Read);
  ASSERT_EQ(toc.TrackTot(), 2u);
  const CCdxTrack& first = toc.SessionGet(0).TrackGet(0);
  const CCdxTrack& second = toc.SessionGet(0).TrackGet(1);
  EXPECT_EQ(first.m_start, 0u);
  EXPECT_EQ(first.m_preGap, 150u);
  EXPECT_EQ(first.m_indexes[0], 150u);
  // 150 generated blocks plus the 45,000 that the data file holds before track 2's index 1. The
  // next track starts right behind them.
  EXPECT_EQ(first.m_length, 45150u);
  EXPECT_EQ(second.m_start, 45150u);
  EXPECT_EQ(second.m_preGap, 150u);
  EXPECT_EQ(second.m_indexes[0], 150u);
  EXPECT_EQ(second.m_indexes[1], 300u);
  // The 150 pregap blocks, which take nothing from the data file, plus the file's last 300; the
  // two m_indexes values above add up to the same 450.
  EXPECT_EQ(second.m_length, 450u);
  // The data file was found ignoring case.
  EXPECT_EQ(std::string(static_cast<LPCSTR>(read.dataFile)), data);
}

}  // namespace
