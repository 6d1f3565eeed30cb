// The importer's block source over the image recorder: the file system of a
// CUE image's data track imported through it equals isoinfo's listing of
// the same track (extracted by bchunk); transfers and failures.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "devices/image_recorder.h"
#include "devices/reader_import.h"
#include "devices_test_support.h"
#include "image/iso_import.h"
#include "qeltest/peer_tool.h"
#include "qeltest/temp_folder.h"

using devtest::RecordingLog;

namespace {

const std::string kData = std::string(QEL_TESTDATA_DIR) + "/libcdio/";

// The image recorder, counting the blocks of each BlocksReadAt.
class CountingImage : public CCDImage {
 public:
  using CCDImage::CCDImage;
  BOOL BlocksReadAt(BYTE* buffer, DWORD address, DWORD blocks) override {
    transfers.push_back(blocks);
    return CCDImage::BlocksReadAt(buffer, address, blocks);
  }
  std::vector<DWORD> transfers;
};

TEST(ReaderImport, ImportsTheDataTrackOfAnImage) {
  RecordingLog log;
  CountingImage reader(nullptr, FALSE, 0xFFFFFFFFu, 26, &log, nullptr);
  CCdxMedium medium;
  medium.SetName((kData + "isofs-m1.cue").c_str(), TRUE);
  ASSERT_TRUE(reader.MediumMount(medium, 0));
  CCdxTOC toc;
  ASSERT_TRUE(reader.TOCRead(toc, 0));
  CCdxReaderImport source(reader, toc, 0, 0, &log);
  CCdi cdi;
  ASSERT_EQ(cdi.Initialize(&source, FALSE), 0u);
  CCdpImageData info;
  cdi.GetInfo(info);
  EXPECT_STREQ(info.m_volumeId, "CDROM");
  EXPECT_EQ(info.m_startAddress, toc.TrackAddress(0, 0));
  // Every file against isoinfo's listing of the track that bchunk extracts.
  if (qeltest::ToolInstalled("bchunk") && qeltest::ToolInstalled("isoinfo")) {
    qeltest::TempFolder folder("readerimport");
    ASSERT_TRUE(qeltest::RunTool("bchunk " + qeltest::ShellQuote(kData + "isofs-m1.bin") + " " +
                                 qeltest::ShellQuote(kData + "isofs-m1.cue") + " " +
                                 qeltest::ShellQuote(folder.Path() + "/t"))
                    .Ok());
    const std::string listing = qeltest::Shell("isoinfo -l -i " + qeltest::ShellQuote(folder.Path() + "/t01.iso") +
                                               " 2>/dev/null");
    CCdpFileData file;
    void* find = cdi.FindFirst(0, &file);
    ASSERT_NE(find, CDP_INVALID_HANDLE);
    int files = 0;
    do {
      ++files;
      char extent[32];
      std::snprintf(extent, sizeof(extent), "[%7ld", static_cast<long>(file.m_location));
      EXPECT_NE(listing.find(extent), std::string::npos) << file.m_shortName;
      EXPECT_NE(listing.find(std::string(file.m_shortName)), std::string::npos) << file.m_shortName;
    } while (cdi.FindNext(find, &file) != 0);
    cdi.FindClose(find);
    EXPECT_GT(files, 0);
  }
  // Reads larger than one transfer are split into the reader's size.
  DWORD size = 0, offset = 0, start = 0;
  ASSERT_TRUE(source.Open(size, offset, start));
  reader.transfers.clear();
  std::vector<BYTE> buffer(60 * 2048);
  EXPECT_TRUE(source.Read(buffer.data(), 16, 60));
  ASSERT_FALSE(reader.transfers.empty());
  for (DWORD n : reader.transfers) EXPECT_LE(n, source.BlocksPerTransfer());
  EXPECT_EQ(std::memcmp(buffer.data() + 1, "CD001", 5), 0);
  reader.transfers.clear();
  EXPECT_TRUE(source.Read(buffer.data(), 16, 0));
  EXPECT_TRUE(reader.transfers.empty());
  source.Close();
}

TEST(ReaderImport, OpenOfATrackOutsideTheLayoutFails) {
  RecordingLog log;
  CCDImage reader(nullptr, FALSE, 0xFFFFFFFFu, 26, &log, nullptr);
  CCdxMedium medium;
  medium.SetName((kData + "isofs-m1.cue").c_str(), TRUE);
  ASSERT_TRUE(reader.MediumMount(medium, 0));
  CCdxTOC toc;
  ASSERT_TRUE(reader.TOCRead(toc, 0));
  CCdxReaderImport source(reader, toc, 0, 3, &log);
  DWORD size = 0, offset = 0, start = 0;
  EXPECT_FALSE(source.Open(size, offset, start));
  EXPECT_EQ(size, 0xFFFFFFFFu);
  EXPECT_EQ(start, 0xFFFFFFFFu);
  EXPECT_TRUE(log.Has(17007));
  CCdi cdi;
  EXPECT_EQ(cdi.Initialize(&source, FALSE), static_cast<DWORD>(CdiNoReader));
  // A Mode 2 track gives 2,336-byte blocks with the user bytes at 8.
  CCdxTOC mode2 = toc;
  mode2.SessionGet(0).TrackGet(0).m_mode = 2;
  CCdxReaderImport second(reader, mode2, 0, 0, &log);
  ASSERT_TRUE(second.Open(size, offset, start));
  EXPECT_EQ(size, 2336u);
  EXPECT_EQ(offset, 8u);
  second.Close();
}

}  // namespace
