// The image recorder on the road of a job: a folder's layout mounted as an
// image record, copied through the writer into a plain ISO track file (read
// by isoinfo and extracted by osirrox) and into a native image that mounts
// again with the same layout and data.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/startup.h"
#include "devices/device_mgr.h"
#include "devices/foreign_image.h"
#include "devices/image_recorder.h"
#include "devices/native_image.h"
#include "devices_test_support.h"
#include "image/folder_source.h"
#include "image/image_data.h"

using devtest::RecordingLog;

namespace {

class ImageRecorder : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("qel-imgrec-" + std::to_string(getpid()) + "-" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_ / "src" / "docs" / "deep");
    Write("src/readme.txt", "hello\n");
    Write("src/docs/notes.txt", std::string(5000, 'n'));
    Write("src/docs/deep/data.bin", std::string(70000, '\x5A'));
    Write("src/A longer file name.text", "long name\n");
    Write("src/empty.dat", "");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  void Write(const std::string& rel, const std::string& text) { std::ofstream(dir_ / rel, std::ios::binary) << text; }
  std::string Path(const std::string& rel) { return (dir_ / rel).string(); }
  // Copies into "image.cdi" (a native image holds its own path) and keeps
  // the result under the name of the way.
  bool CopyAs(const std::string& way, CCDImage& reader, DWORD flags, RecordingLog& log, DWORD method, DWORD chunk,
              bool kernelCopy = false) {
    const bool ok = Copy(reader, Path("image.cdi"), flags, log, method, chunk, kernelCopy);
    std::filesystem::rename(dir_ / "image.cdi", dir_ / way);
    return ok;
  }

  // Copies every track of the mounted source medium to the target file
  // through the writer, the way a job does.
  // `chunk` blocks go through the caller's buffer at a time; with
  // `kernelCopy` the writer first offers to copy blocks in the kernel.
  bool Copy(CCDImage& reader, const std::string& target, DWORD flags, RecordingLog& log, DWORD method = CdxWriteTAO,
            DWORD chunk = 26, bool kernelCopy = false) {
    bool ok = true;
    CopyInto(reader, target, flags, log, method, chunk, kernelCopy, ok);
    return ok;
  }
  void CopyInto(CCDImage& reader, const std::string& target, DWORD flags, RecordingLog& log, DWORD method, DWORD chunk,
                bool kernelCopy, bool& ok) {
    CCdxTOC toc;
    ASSERT_TRUE(reader.TOCRead(toc, 0));
    if (method != CdxWriteVerify) std::ofstream(target).close();
    CCDImage writer(nullptr, TRUE, 0xFFFFFFFFu, chunk, &log, nullptr);
    CCdxMedium medium;
    medium.SetName(target.c_str(), TRUE);
    ASSERT_TRUE(writer.MediumMount(medium, 0));
    CCdxActiveCluster units(1);
    ASSERT_TRUE(writer.DiscWrite(TRUE, toc, method, nullptr, flags, units));
    for (DWORD s = 0; s < toc.SessionTot(); ++s) {
      ASSERT_TRUE(writer.SessionWrite(TRUE, s));
      for (DWORD t = 0; t < toc.SessionGet(s).TrackTot(); ++t) {
        ECdxCDBlock block = CDX_BLOCK_2048;
        ASSERT_TRUE(writer.TrackWrite(TRUE, t, &block));
        CCdxTrack& track = toc.SessionGet(s).TrackGet(t);
        ASSERT_TRUE(reader.TrackRead(TRUE, track, block, 0));
        DWORD remaining = track.m_length;
        while (remaining > 0) {
          const DWORD copied = kernelCopy ? writer.BlocksCopyFrom(reader, remaining) : 0;
          if (copied != 0) {
            copiedBlocks_ += copied;
            remaining -= copied;
            continue;
          }
          DWORD n = std::min<DWORD>(remaining, chunk);
          BYTE* buffer = static_cast<CCdxCDWriter&>(writer).BufferGet(n);
          ASSERT_NE(buffer, nullptr);
          ASSERT_TRUE(reader.BlocksRead(buffer, n));
          if (!writer.BlocksWrite(buffer, n)) {
            ok = false;
            break;
          }
          remaining -= n;
        }
        // After a failed step the source stops early; only a whole track
        // must end cleanly.
        const BOOL ended = reader.TrackRead(FALSE, track, block, 0);
        if (ok) {
          ASSERT_TRUE(ended);
        }
        const BOOL closed = writer.TrackWrite(FALSE, t, &block);
        if (ok) {
          ASSERT_TRUE(closed);
        }
      }
      ASSERT_TRUE(writer.SessionWrite(FALSE, s));
    }
    ASSERT_TRUE(writer.DiscWrite(FALSE, toc, method, nullptr, flags, units));
    EXPECT_EQ(units.IsUnitActive(0) != 0, ok);
    static_cast<CCdxCDWriter&>(writer).MediumRelease(static_cast<CCdxActiveCluster*>(nullptr));
  }

  std::filesystem::path dir_;
  DWORD copiedBlocks_ = 0;  // blocks copied in the kernel
};

int Shell(const std::string& command) { return std::system(command.c_str()); }

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The EDC of a raw sector (ECMA-130 Annex A: polynomial
// (x^16 + x^15 + x^2 + 1)(x^16 + x^2 + x + 1), least significant bit first),
// computed bit by bit here, apart from the toolkit's table-driven coder.
uint32_t Edc(const unsigned char* data, size_t length) {
  uint32_t edc = 0;
  for (size_t i = 0; i < length; ++i) {
    edc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) edc = (edc >> 1) ^ ((edc & 1) ? 0xD8018001u : 0);
  }
  return edc;
}

// Checks every raw Mode 1 block of `raw` from block `first` on: sync
// pattern, user data equal to the 2,048-byte blocks of `user`, and the EDC.
void ExpectRawMode1(const std::string& raw, size_t first, const std::string& user) {
  static const unsigned char sync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
  const size_t blocks = user.size() / 2048;
  ASSERT_GE(raw.size(), (first + blocks) * 2352);
  for (size_t b = 0; b < blocks; ++b) {
    const auto* sector = reinterpret_cast<const unsigned char*>(raw.data() + (first + b) * 2352);
    ASSERT_EQ(std::memcmp(sector, sync, 12), 0) << "block " << b;
    ASSERT_EQ(sector[15], 1) << "block " << b;
    ASSERT_EQ(std::memcmp(sector + 16, user.data() + b * 2048, 2048), 0) << "block " << b;
    const uint32_t edc = Edc(sector, 2064);
    const uint32_t stored = sector[2064] | (sector[2065] << 8) | (sector[2066] << 16) | (uint32_t(sector[2067]) << 24);
    ASSERT_EQ(stored, edc) << "block " << b;
  }
}

// Every way the recorder can take a track file (copied in the kernel, read
// into a small or a large buffer, raw coding on one thread or spread over
// several) stores the same bytes; cmp compares the files.
TEST_F(ImageRecorder, EveryWayOfCopyingATrackFileStoresTheSameBytes) {
  constexpr DWORD kBlocks = 1000;
  std::string data(static_cast<size_t>(kBlocks) * 2048, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 131) ^ (i >> 11));
  const std::string track = Path("track.iso");
  std::ofstream(track, std::ios::binary) << data;

  struct Way {
    const char* name;
    DWORD method;
    DWORD flags;
    DWORD chunk;
    bool kernelCopy;
  };
  const std::vector<std::vector<Way>> groups = {
      {{"image-26", CdxWriteTAO, 0, 26, false},
       {"image-512", CdxWriteTAO, 0, 512, false},
       {"image-kernel", CdxWriteTAO, 0, 512, true}},
      {{"file-26", CdxWriteTAO, kCdxJobTrackFile1, 26, false},
       {"file-kernel", CdxWriteTAO, kCdxJobTrackFile1, 512, true}},
      // 26 blocks are coded on one thread, 512 on several; the kernel copy
      // declines blocks that need coding.
      {{"raw-26", CdxWriteDAO, kCdxJobRaw, 26, false},
       {"raw-512", CdxWriteDAO, kCdxJobRaw, 512, false},
       {"raw-kernel", CdxWriteDAO, kCdxJobRaw, 512, true}},
  };
  RecordingLog log;
  for (const auto& group : groups) {
    for (const Way& way : group) {
      SCOPED_TRACE(way.name);
      CCDImage reader(nullptr, FALSE, 0xFFFFFFFFu, way.chunk, &log, nullptr);
      CCdxMedium medium;
      medium.SetName(track.c_str(), TRUE);
      ASSERT_TRUE(reader.MediumMount(medium, 0));
      copiedBlocks_ = 0;
      EXPECT_TRUE(CopyAs(way.name, reader, way.flags, log, way.method, way.chunk, way.kernelCopy));
      // Blocks stored as they are read go through the kernel from the first
      // chunk wholly inside the data on; blocks that are coded never do.
      if (way.kernelCopy && (way.flags & kCdxJobRaw)) {
        EXPECT_EQ(copiedBlocks_, 0u);
      }
      if (way.kernelCopy && !(way.flags & kCdxJobRaw)) {
        EXPECT_GE(copiedBlocks_, kBlocks + 150 - way.chunk);
      }
      static_cast<CCdxCDReader&>(reader).MediumRelease(static_cast<LONG>(0));
      EXPECT_EQ(Shell("cmp '" + Path(group.front().name) + "' '" + Path(way.name) + "'"), 0);
    }
  }
  // What the files hold, read apart from the recorder: the track file is
  // the source itself; the image holds 150 empty blocks and then the data;
  // the raw image the same data in raw Mode 1 blocks.
  EXPECT_EQ(Shell("cmp '" + track + "' '" + Path("file-kernel") + "'"), 0);
  const std::string image = ReadAll(Path("image-kernel"));
  ASSERT_GE(image.size(), data.size() + 150 * 2048);
  EXPECT_EQ(image.substr(0, 150 * 2048), std::string(150 * 2048, '\0'));
  EXPECT_TRUE(image.compare(150 * 2048, data.size(), data) == 0);
  ExpectRawMode1(ReadAll(Path("raw-512")), 150, data);
}

// A folder's layout stored raw: the same bytes whether the recorder codes
// 26 blocks at a time on one thread or 512 on several, and the user data
// of every raw block is the block of the plain image.
TEST_F(ImageRecorder, RawImageOfALayoutIsTheSameOnOneThreadOrSeveral) {
  Write("src/big.bin", std::string(1200 * 1024, '\x3C'));
  CCdpBaseDirInterface source(Path("src").c_str());
  CCdpImageData settings;
  settings.m_flags = CDP_FLAG_ISO9660 | CDP_FLAG_JOLIET | CDP_FLAG_NO_TRAILER;
  settings.m_capacity = 0xFFFFFFF0u;
  std::strcpy(settings.m_volumeId, "RAWCODING");
  settings.SetFileSystemInterface(&source);
  RecordingLog log;
  const struct {
    const char* name;
    DWORD method;
    DWORD flags;
    DWORD chunk;
  } ways[] = {
      {"plain", CdxWriteTAO, kCdxJobTrackFile1, 26},
      {"raw-26", CdxWriteDAO, kCdxJobRaw, 26},
      {"raw-512", CdxWriteDAO, kCdxJobRaw, 512},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    CCDImage reader(nullptr, FALSE, 0xFFFFFFFFu, way.chunk, &log, nullptr);
    CCdxMedium record;
    record.SetDataBase(&settings, TRUE);
    ASSERT_TRUE(reader.MediumMount(record, 0));
    EXPECT_TRUE(CopyAs(way.name, reader, way.flags, log, way.method, way.chunk));
    static_cast<CCdxCDReader&>(reader).MediumRelease(static_cast<LONG>(0));
  }
  settings.SetFileSystemInterface(nullptr);
  EXPECT_EQ(Shell("cmp '" + Path("raw-26") + "' '" + Path("raw-512") + "'"), 0);
  const std::string plain = ReadAll(Path("plain"));
  ASSERT_GT(plain.size(), 600u * 2048);
  ExpectRawMode1(ReadAll(Path("raw-512")), 150, plain);
}

TEST_F(ImageRecorder, FolderThroughImageRecordIntoTrackFileAndNativeImage) {
  RecordingLog log;
  CCdpBaseDirInterface source(Path("src").c_str());
  CCdpImageData settings;
  settings.m_flags = CDP_FLAG_ISO9660 | CDP_FLAG_JOLIET | CDP_FLAG_NO_TRAILER;
  settings.m_capacity = 0xFFFFFFF0u;
  std::strcpy(settings.m_volumeId, "RECORDER");
  settings.SetFileSystemInterface(&source);

  CCDImage reader(nullptr, FALSE, 0xFFFFFFFFu, 26, &log, nullptr);
  CCdxMedium record;
  record.SetDataBase(&settings, TRUE);
  ASSERT_TRUE(reader.MediumMount(record, 0));
  CCdxTOC layout;
  ASSERT_TRUE(reader.TOCRead(layout, 0));
  ASSERT_EQ(layout.SessionTot(), 1u);
  ASSERT_EQ(layout.TrackTot(), 1u);
  const DWORD blocks = layout.SessionGet(0).TrackGet(0).m_length - 150;
  EXPECT_STREQ(layout.m_title, "RECORDER");

  // Plain track file.
  const std::string iso = Path("out.iso");
  Copy(reader, iso, kCdxJobTrackFile1, log);
  EXPECT_EQ(std::filesystem::file_size(iso), static_cast<uintmax_t>(blocks) * 2048);
  // isoinfo shows the volume with -d and the Joliet tree with -l -J.
  EXPECT_EQ(Shell("isoinfo -d -i '" + iso + "' > '" + Path("isoinfo.txt") + "' 2>&1"), 0);
  EXPECT_EQ(Shell("isoinfo -l -J -i '" + iso + "' >> '" + Path("isoinfo.txt") + "' 2>&1"), 0);
  std::ifstream info(Path("isoinfo.txt"));
  const std::string listing((std::istreambuf_iterator<char>(info)), std::istreambuf_iterator<char>());
  EXPECT_NE(listing.find("RECORDER"), std::string::npos) << listing;
  EXPECT_NE(listing.find("Joliet"), std::string::npos) << listing;
  EXPECT_NE(listing.find("A longer file name.text"), std::string::npos) << listing;
  EXPECT_NE(listing.find("data.bin"), std::string::npos) << listing;
  EXPECT_EQ(Shell("osirrox -indev '" + iso + "' -extract / '" + Path("x") + "' > /dev/null 2>&1"), 0);
  EXPECT_EQ(Shell("diff -r '" + Path("src") + "' '" + Path("x") + "'"), 0);

  // Native image: mounts again with the same layout and data.
  const std::string cdi = Path("out.cdi");
  Copy(reader, cdi, 0, log);
  CCDImage again(nullptr, FALSE, 0xFFFFFFFFu, 26, &log, nullptr);
  CCdxMedium file;
  file.SetName(cdi.c_str(), TRUE);
  ASSERT_TRUE(again.MediumMount(file, 0));
  CCdxTOC back;
  ASSERT_TRUE(again.TOCRead(back, 0));
  ASSERT_EQ(back.SessionTot(), 1u);
  ASSERT_EQ(back.TrackTot(), 1u);
  const CCdxTrack& track = back.SessionGet(0).TrackGet(0);
  EXPECT_EQ(track.m_length, blocks + 150);
  EXPECT_EQ(track.m_mode, 1u);
  EXPECT_EQ(track.m_blockType, static_cast<DWORD>(CDX_BLOCK_2048));
  CCdxTrack copy = track;
  ASSERT_TRUE(again.TrackRead(TRUE, copy, CDX_BLOCK_2048, 0));
  std::vector<BYTE> data(static_cast<size_t>(track.m_length) * 2048);
  BYTE* at = data.data();
  DWORD n = track.m_length;
  ASSERT_TRUE(again.BlocksRead(at, n));
  std::ifstream isoFile(iso, std::ios::binary);
  std::vector<char> expected(static_cast<size_t>(blocks) * 2048);
  isoFile.read(expected.data(), static_cast<std::streamsize>(expected.size()));
  EXPECT_EQ(std::memcmp(data.data() + 150 * 2048, expected.data(), expected.size()), 0);
  // Raw blocks of the same track carry sync and header.
  copy = track;
  ASSERT_TRUE(again.TrackRead(TRUE, copy, CDX_BLOCK_2352, 0));
  std::vector<BYTE> raw(2352 * 2);
  at = raw.data();
  n = 2;
  ASSERT_TRUE(again.BlocksRead(at, n));
  EXPECT_EQ(raw[0], 0x00);
  EXPECT_EQ(raw[1], 0xFF);
  EXPECT_EQ(raw[15], 0x01);  // Mode 1
  static_cast<CCdxCDReader&>(again).MediumRelease(static_cast<LONG>(0));
  // The read-back pass finds the image equal to its source, and a changed
  // byte at the block where it lies.
  EXPECT_TRUE(Copy(reader, cdi, 0, log, CdxWriteVerify));
  {
    std::fstream patch(cdi, std::ios::binary | std::ios::in | std::ios::out);
    patch.seekp(static_cast<std::streamoff>(2048) * 170 + 5);
    patch.put('\x01');
  }
  RecordingLog verifyLog;
  EXPECT_FALSE(Copy(reader, cdi, 0, verifyLog, CdxWriteVerify));
  EXPECT_TRUE(verifyLog.Has(kCdxMsgReadBackDiffers));
  static_cast<CCdxCDReader&>(reader).MediumRelease(static_cast<LONG>(0));
  settings.SetFileSystemInterface(nullptr);
}

TEST_F(ImageRecorder, DamagedNativeImageDoesNotMount) {
  RecordingLog log;
  const std::string path = Path("bad.cdi");
  std::ofstream out(path, std::ios::binary);
  std::string body(4096, 'x');
  out << body;
  const DWORD trailer[2] = {0x80000006u, 100};  // locator into the data: no layout there
  out.write(reinterpret_cast<const char*>(trailer), 8);
  out.close();
  CCDImage reader(nullptr, FALSE, 0xFFFFFFFFu, 26, &log, nullptr);
  CCdxMedium medium;
  medium.SetName(path.c_str(), TRUE);
  EXPECT_FALSE(reader.MediumMount(medium, 0));
  EXPECT_EQ(medium.GetState(), -1);
  EXPECT_TRUE(log.Has(kCdxMsgImageLayoutError));
  CCdxMedium none;
  EXPECT_FALSE(reader.MediumGet(none));
}

TEST_F(ImageRecorder, MountAfterKeepingReleaseReusesTheMediumData) {
  RecordingLog log;
  const std::string path = Path("track.iso");
  std::ofstream(path, std::ios::binary) << std::string(4 * 2048, 'q');
  CCDImage reader(nullptr, FALSE, 0xFFFFFFFFu, 26, &log, nullptr);
  CCdxMedium medium;
  medium.SetName(path.c_str(), TRUE);
  ASSERT_TRUE(reader.MediumMount(medium, 0));
  CCdxCDReader& r = reader;
  ASSERT_TRUE(r.MediumRelease(static_cast<LONG>(-1)));
  CCdxMedium none;
  EXPECT_FALSE(reader.MediumGet(none));
  // The file is gone, but the kept medium data still holds it open.
  std::filesystem::remove(path);
  ASSERT_TRUE(reader.MediumMount(medium, 0xFFFFFFFFu));
  CCdxTOC toc;
  ASSERT_TRUE(reader.TOCRead(toc, 0));
  ASSERT_EQ(toc.TrackTot(), 1u);
  CCdxTrack track = toc.SessionGet(0).TrackGet(0);
  EXPECT_EQ(track.m_length, 4u + 150);
  ASSERT_TRUE(reader.TrackRead(TRUE, track, CDX_BLOCK_2048, 0));
  std::vector<BYTE> data(154 * 2048);
  BYTE* at = data.data();
  DWORD n = 154;
  ASSERT_TRUE(reader.BlocksRead(at, n));
  EXPECT_EQ(data[150 * 2048], 'q');
  EXPECT_EQ(data[153 * 2048 + 2047], 'q');
  EXPECT_TRUE(r.MediumRelease(static_cast<LONG>(0)));
  EXPECT_FALSE(reader.MediumMount(medium, 0xFFFFFFFFu));  // released for good
}

// A kept medium data that will not be mounted again is freed through its
// medium: not while a recorder has it mounted, and only once.
TEST_F(ImageRecorder, KeptMediumDataIsFreedThroughItsMedium) {
  RecordingLog log;
  const std::string path = Path("kept.iso");
  std::ofstream(path, std::ios::binary) << std::string(4 * 2048, 'k');
  CCDImage reader(nullptr, FALSE, 0xFFFFFFFFu, 26, &log, nullptr);
  CCdxCDReader& r = reader;
  CCdxMedium medium;
  medium.SetName(path.c_str(), TRUE);
  ASSERT_TRUE(reader.MediumMount(medium, 0));
  EXPECT_FALSE(CCDImage::ReleaseKept(medium)) << "mounted, not kept";
  ASSERT_TRUE(r.MediumRelease(static_cast<LONG>(-1)));
  ASSERT_TRUE(reader.MediumMount(medium, 0xFFFFFFFFu));
  EXPECT_FALSE(CCDImage::ReleaseKept(medium)) << "mounted again";
  ASSERT_TRUE(r.MediumRelease(static_cast<LONG>(-1)));
  CCdxMedium copy = medium;  // the link travels with copies of the medium
  EXPECT_TRUE(CCDImage::ReleaseKept(copy));
  EXPECT_FALSE(CCDImage::ReleaseKept(medium));
  // Nothing left to reuse: the file is gone and the mount fails.
  std::filesystem::remove(path);
  EXPECT_FALSE(reader.MediumMount(medium, 0xFFFFFFFFu));
}

// A file that no reader recognises is not a disc, whatever its length; a
// headerless file is taken as a raw track only by its name.
TEST_F(ImageRecorder, UnrecognisedFilesMountOnlyByTheirName) {
  const std::string sync("\x00\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x00", 12);
  std::string rawMode2 = sync + std::string("\x00\x02\x00\x02", 4) + std::string(2352 - 16, 'r');
  rawMode2 += rawMode2;
  struct Case {
    const char* name;
    std::string bytes;
    bool mounts;
    DWORD mode, blockType, blocks;
  };
  const Case cases[] = {
      {"junk.dat", std::string(4 * 2048, 'j'), false, 0, 0, 0},
      {"junk-cd", std::string(3 * 2352, 'j'), false, 0, 0, 0},
      {"junk.txt", std::string(2 * 2048 * 2352, 'j'), false, 0, 0, 0},
      {"track.iso", std::string(4 * 2048, 'q'), true, 1, CDX_BLOCK_2048, 4},
      {"TRACK.ISO", std::string(4 * 2048, 'q'), true, 1, CDX_BLOCK_2048, 4},
      // Data tracks cut short inside a block are no tracks.
      {"cut.iso", std::string(4 * 2048 + 100, 'q'), false, 0, 0, 0},
      {"short.iso", std::string(1000, 'q'), false, 0, 0, 0},
      {"cut.bin", rawMode2.substr(0, 2352 + 700), false, 0, 0, 0},
      {"audio.bin", std::string(3 * 2352, 'a'), true, 0, CDX_BLOCK_2352, 3},
      {"raw.bin", rawMode2, true, 2, CDX_BLOCK_2352, 2},
      {"cooked.bin", std::string(5 * 2048, 'c'), true, 1, CDX_BLOCK_2048, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write(c.name, c.bytes);
    RecordingLog log;
    CCDImage reader(nullptr, FALSE, 0xFFFFFFFFu, 26, &log, nullptr);
    CCdxMedium medium;
    medium.SetName(Path(c.name).c_str(), TRUE);
    ASSERT_EQ(reader.MediumMount(medium, 0) != FALSE, c.mounts);
    if (!c.mounts) {
      EXPECT_EQ(medium.GetState(), -1);
      EXPECT_TRUE(log.Has(kCdxMsgNotThisImage));
      CCdxMedium none;
      EXPECT_FALSE(reader.MediumGet(none));
      continue;
    }
    EXPECT_TRUE(log.Has(kCdxMsgUnknownTrackFile));
    CCdxTOC toc;
    ASSERT_TRUE(reader.TOCRead(toc, 0));
    ASSERT_EQ(toc.TrackTot(), 1u);
    const CCdxTrack& track = toc.SessionGet(0).TrackGet(0);
    EXPECT_EQ(track.m_mode, c.mode);
    EXPECT_EQ(track.m_blockType, c.blockType);
    EXPECT_EQ(track.m_length, c.blocks + 150);
    static_cast<CCdxCDReader&>(reader).MediumRelease(static_cast<LONG>(0));
  }
}

TEST_F(ImageRecorder, EmptyFileIsABlankMedium) {
  RecordingLog log;
  const std::string path = Path("blank.cdi");
  std::ofstream(path).close();
  CCDImage writer(nullptr, TRUE, 0xFFFFFFFFu, 26, &log, nullptr);
  CCdxMedium medium;
  medium.SetName(path.c_str(), TRUE);
  ASSERT_TRUE(writer.MediumMount(medium, 0));
  EXPECT_EQ(medium.GetState(), 0);
  CCdxTOC toc;
  ASSERT_TRUE(writer.TOCRead(toc, 0));
  ASSERT_EQ(toc.SessionTot(), 1u);
  EXPECT_EQ(toc.SessionGet(0).m_type, 4u);
  EXPECT_LE(toc.m_capacity, 449700u);
  DWORD level = 7;
  EXPECT_FALSE(writer.BufferLevel(level));
  EXPECT_EQ(level, 0u);
  EXPECT_FALSE(writer.BlocksWriteAt(nullptr, 0, 1));
  EXPECT_TRUE(static_cast<CCdxCDWriter&>(writer).Control(181, 1, 2, 3));
}

// Erasing an image leaves a blank medium: state 0, one open session, no
// data in the file.
TEST_F(ImageRecorder, ErasedImageIsBlank) {
  RecordingLog log;
  const std::string path = Path("erase.iso");
  std::ofstream(path, std::ios::binary) << std::string(6 * 2048, 'e');
  CCDImage writer(nullptr, TRUE, 0xFFFFFFFFu, 26, &log, nullptr);
  CCdxMedium medium;
  medium.SetName(path.c_str(), TRUE);
  ASSERT_TRUE(writer.MediumMount(medium, 0));
  CCdxActiveCluster units;
  ASSERT_TRUE(writer.MediumErase(0, units));
  CCdxMedium erased;
  ASSERT_TRUE(writer.MediumGet(erased));
  EXPECT_EQ(erased.GetState(), 0);
  CCdxTOC toc;
  ASSERT_TRUE(writer.TOCRead(toc, 0));
  ASSERT_EQ(toc.SessionTot(), 1u);
  EXPECT_EQ(toc.SessionGet(0).m_type, 4u);
  EXPECT_EQ(toc.TrackTot(), 0u);
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
  static_cast<CCdxCDWriter&>(writer).MediumRelease(static_cast<CCdxActiveCluster*>(nullptr));
}

// In a child run under strace: copies a track file of 20 MiB into a native
// image the way a job does, in the folder the parent names.
TEST(ImageRecorderChild, CopyTrackFile) {
  const char* folder = devtest::ChildAction();
  if (folder == nullptr) GTEST_SKIP() << "runs only as a child of another test";
  const std::filesystem::path dir(folder);
  std::string data(20u << 20, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 29 + (i >> 12));
  std::ofstream((dir / "track.iso").string(), std::ios::binary) << data;
  CCDImage reader(nullptr, FALSE, 0xFFFFFFFFu, 512, nullptr, nullptr);
  CCdxMedium source;
  source.SetName((dir / "track.iso").c_str(), TRUE);
  ASSERT_TRUE(reader.MediumMount(source, 0));
  CCdxTOC toc;
  ASSERT_TRUE(reader.TOCRead(toc, 0));
  const std::string target = (dir / "image.cdi").string();
  std::ofstream(target).close();
  CCDImage writer(nullptr, TRUE, 0xFFFFFFFFu, 512, nullptr, nullptr);
  CCdxMedium medium;
  medium.SetName(target.c_str(), TRUE);
  ASSERT_TRUE(writer.MediumMount(medium, 0));
  CCdxActiveCluster units(1);
  ASSERT_TRUE(writer.DiscWrite(TRUE, toc, CdxWriteTAO, nullptr, 0, units));
  ASSERT_TRUE(writer.SessionWrite(TRUE, 0));
  ECdxCDBlock block = CDX_BLOCK_2048;
  ASSERT_TRUE(writer.TrackWrite(TRUE, 0, &block));
  CCdxTrack& track = toc.SessionGet(0).TrackGet(0);
  ASSERT_TRUE(reader.TrackRead(TRUE, track, block, 0));
  for (DWORD left = track.m_length; left > 0;) {
    DWORD n = writer.BlocksCopyFrom(reader, left);
    if (n == 0) {
      n = std::min<DWORD>(left, 512);
      BYTE* buffer = static_cast<CCdxCDWriter&>(writer).BufferGet(n);
      ASSERT_TRUE(reader.BlocksRead(buffer, n));
      ASSERT_TRUE(writer.BlocksWrite(buffer, n));
    }
    left -= n;
  }
  ASSERT_TRUE(reader.TrackRead(FALSE, track, block, 0));
  ASSERT_TRUE(writer.TrackWrite(FALSE, 0, &block));
  ASSERT_TRUE(writer.SessionWrite(FALSE, 0));
  ASSERT_TRUE(writer.DiscWrite(FALSE, toc, CdxWriteTAO, nullptr, 0, units));
  static_cast<CCdxCDWriter&>(writer).MediumRelease(static_cast<CCdxActiveCluster*>(nullptr));
  static_cast<CCdxCDReader&>(reader).MediumRelease(static_cast<LONG>(0));
}

// In a child run: mounts the temporary image the parent names (deleted when
// closed), keeps its medium data with MediumRelease(-1) and ends.
TEST(ImageRecorderChild, KeepTemporaryImage) {
  const char* path = devtest::ChildAction();
  if (path == nullptr) GTEST_SKIP() << "runs only as a child of another test";
  CCDImage writer(nullptr, TRUE, 0xFFFFFFFFu, 26, nullptr, nullptr);
  CCdxMedium medium;
  medium.SetName(path, TRUE);
  ASSERT_TRUE(writer.MediumMount(medium, 0x04));
  ASSERT_TRUE(static_cast<CCdxCDReader&>(writer).MediumRelease(static_cast<LONG>(-1)));
}

// A medium data kept for a later mount that never comes is freed when the
// process ends: its temporary image does not stay behind (and nothing is
// left for LeakSanitizer in sanitizer builds).
TEST_F(ImageRecorder, KeptTemporaryImageIsRemovedWhenTheProcessEnds) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string image = Path("temporary.cdi");
  std::ofstream(image).close();
  ASSERT_EQ(Shell("QEL_DEVTEST_CHILD='" + image + "' '" + self +
                  "' --gtest_filter=ImageRecorderChild.KeepTemporaryImage > /dev/null 2>&1"),
            0);
  EXPECT_FALSE(std::filesystem::exists(image));
}

// What the copy asks of the kernel, seen by strace: the image is flushed
// once (fdatasync, never fsync), the track file it reads never; the data
// goes through copy_file_range, and the write-back of the image starts
// while the copy goes on (sync_file_range).
TEST_F(ImageRecorder, OneFlushPerWrittenImageAndNoneForTheSource) {
  if (Shell("strace -qq -o /dev/null true > /dev/null 2>&1") != 0) GTEST_SKIP() << "strace cannot trace here";
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string trace = Path("trace.txt");
  // LeakSanitizer cannot run under a tracer (sanitizer builds); the other
  // runs of the child check its leaks.
  ASSERT_EQ(Shell("QEL_DEVTEST_CHILD='" + dir_.string() + "' ASAN_OPTIONS=detect_leaks=0 strace -f -qq -e " +
                  "trace=fsync,fdatasync,copy_file_range," + "sync_file_range -o '" + trace + "' '" + self +
                  "' --gtest_filter=ImageRecorderChild.CopyTrackFile > /dev/null 2>&1"),
            0);
  std::ifstream in(trace);
  std::map<std::string, int> calls;
  for (std::string line; std::getline(in, line);) {
    // "<pid> name(arguments) = result", the pid padded with spaces
    const size_t name = line.find_first_not_of(' ', line.find(' '));
    if (name == std::string::npos) continue;
    calls[line.substr(name, line.find('(', name) - name)]++;
  }
  EXPECT_EQ(calls["fdatasync"], 1);
  EXPECT_EQ(calls["fsync"], 0);
  EXPECT_GE(calls["copy_file_range"], 1);
  EXPECT_GE(calls["sync_file_range"], 2);
  EXPECT_EQ(std::filesystem::file_size(Path("image.cdi")) > (20u << 20), true);
}

}  // namespace
