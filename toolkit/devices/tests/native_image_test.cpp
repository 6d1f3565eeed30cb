// Native image files: layout and trailer written and read back, track
// offsets by their own block sizes, and damaged files that fail to mount.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "devices/native_image.h"
#include "devices_test_support.h"

using devtest::RecordingLog;

namespace {

// Builds small image files in a scratch directory and checks what CCdxNativeImage writes to them
// and reads from them. Layout supplies a two-track table of contents, and WriteImage puts the
// track bytes on disk first and then has WriteLayout add the layout and trailer behind them. The
// tests work on that result: they compare offsets, read the layout back, or damage a copy and
// expect a particular result. The data size links the steps, since it is both the length of the
// track data and the position where the archive begins.
class NativeImage : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep runs in parallel from sharing, or deleting, each other's
    // directory.
    dir_ = std::filesystem::temp_directory_path() / ("qel-cdi-" + std::to_string(getpid()) + "-" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Path(const char* name) { return (dir_ / name).string(); }

  // One session: a data track of 20 blocks at 2,048 bytes and an audio
  // track of 10 blocks at 2,352 bytes.
  static CCdxTOC Layout() {
    CCdxTOC toc;
    CCdxSession session;
    CCdxTrack data;
    data.m_mode = 1;
    data.m_start = 150;
    data.m_length = 20;
    data.m_size = 20;
    data.m_blockType = CDX_BLOCK_2048;
    CCdxTrack audio;
    audio.m_mode = 0;
    // The audio track starts where the data track ends: 150 + 20 = 170.
    audio.m_start = 170;
    audio.m_length = 10;
    audio.m_size = 10;
    audio.m_blockType = CDX_BLOCK_2352;
    session.m_tracks.Add(data);
    session.m_tracks.Add(audio);
    toc.m_sessions.Add(session);
    toc.m_title = "Image";
    return toc;
  }

  // Writes the track data (each block filled with its track number) and
  // the layout; returns the data size.
  ULONGLONG WriteImage(const std::string& path, CCdxTOC& toc) {
    // For Layout() this is 20 * 2,048 + 10 * 2,352 = 64,480, which must equal the bytes streamed
    // out below.
    const ULONGLONG size = CCdxNativeImage::DataSize(toc);
    {
      // The inner scope closes the stream, so all track data is in the file before CFile64 opens
      // it.
      std::ofstream out(path, std::ios::binary);
      std::vector<char> data(20 * 2048, 1);
      out.write(data.data(), static_cast<std::streamsize>(data.size()));
      std::vector<char> audio(10 * 2352, 2);
      out.write(audio.data(), static_cast<std::streamsize>(audio.size()));
    }
    CFile64 file;
    DWORD error = 0;
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_EQ(file.Init64(path.c_str(), TRUE, FALSE, &error), 0u);
    RecordingLog log;
    EXPECT_TRUE(CCdxNativeImage::WriteLayout(file, toc, size, &log, "test"));
    file.Deinit64();
    return size;
  }

  std::filesystem::path dir_;
};

TEST_F(NativeImage, OffsetsFollowEachTracksBlockSize) {
  CCdxTOC toc = Layout();
  EXPECT_EQ(CCdxNativeImage::TrackOffset(toc, 0, 0), 0u);
  EXPECT_EQ(CCdxNativeImage::TrackOffset(toc, 0, 1), 20u * 2048);
  EXPECT_EQ(CCdxNativeImage::DataSize(toc), 20u * 2048 + 10u * 2352);
  // With this flag the first track's 40,960 bytes no longer count, so the second track's offset
  // drops from 40,960 to 0.
  toc.SessionGet(0).TrackGet(0).m_flags |= 0x10;  // an earlier session's track
  EXPECT_EQ(CCdxNativeImage::TrackOffset(toc, 0, 1), 0u);
}

TEST_F(NativeImage, WrittenImageReadsBack) {
  const std::string path = Path("disc.cdi");
  CCdxTOC toc = Layout();
  const ULONGLONG size = WriteImage(path, toc);
  // Trailer: version 6 and the distance back to the archive.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  // The stream was opened at its end, so the position is the file length.
  const auto length = static_cast<ULONGLONG>(in.tellg());
  in.seekg(-8, std::ios::end);
  unsigned char trailer[8];
  in.read(reinterpret_cast<char*>(trailer), 8);
  DWORD version, locator;
  std::memcpy(&version, trailer, 4);
  std::memcpy(&locator, trailer + 4, 4);
  EXPECT_EQ(version, kCdiVersion6);
  // The locator counts back from the end of the file, trailer included, so subtracting it lands on
  // the first byte after the track data.
  EXPECT_EQ(length - locator, size);

  RecordingLog log;
  CCdxTOC back;
  ULONGLONG dataSize = 0;
  // Fatal, as are the two counts below, because the later checks index into the sessions and
  // tracks.
  ASSERT_EQ(CCdxNativeImage::ReadLayout(path.c_str(), back, dataSize, &log, "test"), CCdxNativeImage::Read);
  EXPECT_EQ(dataSize, size);
  ASSERT_EQ(back.SessionTot(), 1u);
  ASSERT_EQ(back.SessionGet(0).TrackTot(), 2u);
  EXPECT_EQ(back.SessionGet(0).TrackGet(1).m_blockType, static_cast<DWORD>(CDX_BLOCK_2352));
  EXPECT_EQ(back.SessionGet(0).TrackGet(1).m_start, 170u);
  EXPECT_STREQ(back.m_title, "Image");

  // Appending: the stored size of the old trailer is where new data goes.
  CFile64 file;
  DWORD error = 0;
  ASSERT_EQ(file.Init64(path.c_str(), FALSE, FALSE, &error), 0u);
  ULONGLONG stored = 0;
  EXPECT_TRUE(CCdxNativeImage::StoredDataSize(file, stored));
  EXPECT_EQ(stored, size);
  file.Deinit64();
}

TEST_F(NativeImage, EmptyDataWritesNothing) {
  const std::string path = Path("empty.cdi");
  std::ofstream(path).close();
  CFile64 file;
  DWORD error = 0;
  ASSERT_EQ(file.Init64(path.c_str(), TRUE, FALSE, &error), 0u);
  CCdxTOC toc;
  RecordingLog log;
  EXPECT_TRUE(CCdxNativeImage::WriteLayout(file, toc, 0, &log, "test"));
  // A data size of 0 still succeeds, but not even the 8-byte trailer is added.
  EXPECT_EQ(file.GetLength64(), 0u);
  file.Deinit64();
  CCdxTOC back;
  ULONGLONG size = 1;
  // Reopening for output truncates, so the read meets a zero-length file, which counts as Blank
  // and not as a failure.
  std::ofstream(path).close();
  EXPECT_EQ(CCdxNativeImage::ReadLayout(path.c_str(), back, size, &log, "test"), CCdxNativeImage::Blank);
}

TEST_F(NativeImage, DamagedImagesFailToMount) {
  CCdxTOC toc = Layout();
  const std::string good = Path("good.cdi");
  const ULONGLONG size = WriteImage(good, toc);
  const auto length = std::filesystem::file_size(good);
  struct Case {
    const char* name;
    int kind;  // 0 forged locator, 1 archive cut short, 2 archive bytes garbled, 3 short file, 4 no trailer
    CCdxNativeImage::EResult result;
    // 0 means that no message is checked.
    UINT message;
  } cases[] = {{"locator", 0, CCdxNativeImage::Failed, kCdxMsgImageLayoutError},
               {"cut", 1, CCdxNativeImage::Failed, kCdxMsgImageLayoutError},
               {"garbled", 2, CCdxNativeImage::Failed, kCdxMsgImageLayoutError},
               {"short", 3, CCdxNativeImage::Failed, kCdxMsgImageTooShort},
               {"plain", 4, CCdxNativeImage::NotNative, 0}};
  for (const Case& c : cases) {
    const std::string path = Path(c.name);
    std::filesystem::copy_file(good, path);
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    if (c.kind == 0) {
      // Only the last four bytes change. The version still matches, but the distance reaches far
      // beyond the start of the file.
      f.seekp(static_cast<std::streamoff>(length - 4));
      const DWORD forged = 0x7FFFFFF0;
      f.write(reinterpret_cast<const char*>(&forged), 4);
    } else if (c.kind == 1) {
      // Keep the trailer but move it over the archive's second half.
      f.close();
      std::vector<char> bytes(length);
      std::ifstream(path, std::ios::binary).read(bytes.data(), static_cast<std::streamsize>(length));
      // The archive is what lies between the track data and the 8-byte trailer.
      const size_t archive = length - 8 - size;
      std::vector<char> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size + archive / 2));
      // The new locator is valid for the shortened file. With an archive of 200 bytes, the file
      // ends at size + 108 and the locator is 108, so it still points at size; the failure has to
      // come from the archive ending early.
      DWORD tail[2] = {kCdiVersion6, static_cast<DWORD>(archive / 2 + 8)};
      cut.insert(cut.end(), reinterpret_cast<char*>(tail), reinterpret_cast<char*>(tail) + 8);
      std::ofstream(path, std::ios::binary | std::ios::trunc)
          .write(cut.data(), static_cast<std::streamsize>(cut.size()));
    } else if (c.kind == 2) {
      // Overwrites exactly the archive; the length and trailer stay intact, so the archive is
      // found but its content is wrong.
      f.seekp(static_cast<std::streamoff>(size));
      std::vector<char> junk(length - 8 - size, '\xEE');
      f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    } else if (c.kind == 3) {
      f.close();
      // Five bytes cannot hold the 8-byte trailer.
      std::filesystem::resize_file(path, 5);
    } else {
      f.seekp(static_cast<std::streamoff>(length - 8));
      // Replaces the version as well, so the file is taken for some other format, not for a
      // damaged native image.
      f.write("ABCDEFGH", 8);
    }
    // Flushes the patched bytes before ReadLayout opens the file by name; kinds 1 and 3 have
    // closed the stream already.
    if (f.is_open()) f.close();
    RecordingLog log;
    CCdxTOC back;
    ULONGLONG dataSize = 0;
    EXPECT_EQ(CCdxNativeImage::ReadLayout(path.c_str(), back, dataSize, &log, "test"), c.result) << c.name;
    if (c.message != 0) {
      EXPECT_TRUE(log.Has(c.message)) << c.name;
    }
    // No case may leave a partly read layout behind in the caller's table of contents.
    EXPECT_EQ(back.SessionTot(), 0u) << c.name;
  }
}

}  // namespace
