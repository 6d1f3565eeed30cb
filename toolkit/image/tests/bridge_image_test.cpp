// Images with the El Torito boot catalogue and the UDF bridge beside the
// ISO 9660 / Joliet hierarchies, built from small trees made here through
// the folder source and the node-tree source, and read back by xorriso,
// osirrox, dumpet, udfinfo, 7z and isoinfo.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "image/engine.h"
#include "image/node_source.h"
#include "qeltest/peer_tool.h"
#include "qeltest/temp_folder.h"
#include "win32/files.h"

namespace {

namespace fs = std::filesystem;

using qeltest::Shell;

std::string Lower(std::string s) {
  // The lambda takes unsigned char because std::tolower is undefined for a negative plain char
  // other than EOF.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

using TempDir = qeltest::TempFolder;

// Nested folders, an empty folder and file, a long name and a file of
// several blocks.
void MakeTree(const fs::path& root) {
  // This also creates root and the folders between, so callers pass a path that does not exist
  // yet.
  fs::create_directories(root / "docs" / "deep" / "deeper");
  fs::create_directories(root / "empty");
  std::ofstream(root / "readme.txt") << "hello\n";
  // Opening and dropping the stream leaves a file of 0 bytes, the case of an entry without data
  // blocks.
  std::ofstream(root / "empty.dat");
  std::string data;
  // The values 0 to 27993 take 18411 digits and 4000 semicolons, 22411 bytes in all. That needs 11
  // blocks of 2048 bytes, the last one partly filled.
  for (int i = 0; i < 4000; ++i) data += std::to_string(i * 7) + ";";
  std::ofstream(root / "docs" / "deep" / "deeper" / "numbers.csv") << data;
  std::ofstream(root / "docs" / "A long name beyond ISO level one.text") << "long\n";
}

// Copies a folder on disk into a node tree, depth first. Each node is made with new and handed to
// its parent through Add, and the callers keep just the root in a smart pointer. A file node gets
// its path on disk as first argument, a folder node gets null and only a name.
void AddTree(CCdpFileSysNode* parent, const fs::path& folder) {
  std::vector<fs::directory_entry> entries{fs::directory_iterator(folder), fs::directory_iterator()};
  // directory_iterator gives entries in an unspecified order. Sorting makes the tree, and so the
  // layout, the same on every run.
  std::sort(entries.begin(), entries.end(),
            [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path() < b.path(); });
  for (const fs::directory_entry& e : entries) {
    std::string name = e.path().filename().string();
    if (e.is_directory()) {
      auto* node = new CCdpFileSysNode(nullptr, name.c_str(), "", nullptr, -1, 0);
      node->Add(parent, FALSE);
      // The folder is already attached to its parent when its own entries are added, so parents
      // come before children throughout.
      AddTree(node, e.path());
    } else {
      auto* node = new CCdpFileSysNode(e.path().c_str(), name.c_str(), "", nullptr, -1, 0);
      node->Add(parent, FALSE);
    }
  }
}

// Common settings of the tests. The trailer is switched off here whatever flags are passed, so a
// test that wants one must clear that flag afterwards. Callers set the file system source, the
// start address or a smaller capacity on the returned value.
CCdpImageData Settings(DWORD flags) {
  CCdpImageData s;
  s.m_flags = flags | CDP_FLAG_NO_TRAILER | CDP_FLAG_DATE_FIXED;
  // Counted in blocks, and large enough never to limit a forward layout here. The backward test
  // replaces it.
  s.m_capacity = 0xFFFFFFF0u;
  s.m_fixedDate = FILETIME{0x2A3B4C00u, 0x01D9A000u};
  // SYSTEMTIME holds the day of the week in its third field and the day of the month in the
  // fourth, so the 0 is the weekday.
  s.m_volumeDate = SYSTEMTIME{2024, 5, 0, 17, 12, 30, 0, 0};
  // isoinfo and udfinfo are expected to report this name, so changing it means changing those
  // checks too.
  std::strcpy(s.m_volumeId, "BRIDGEVOL");
  return s;
}

// Builds the image of the settings' source into a file; the layout result
// or 0.
int BuildImageFile(CCdpImageData& settings, const std::string& path) {
  int result = 0;
  // The constructor already computes the layout and reports through result. Tests that inspect
  // addresses stop after this step and never call Start.
  CCdp cdp(nullptr, settings, result);
  if (result != 0) return result;
  DWORD blockSize = 0, dataOffset = 0;
  // blockSize is 0 until Start has filled it, and the write below multiplies by it.
  result = cdp.Start(blockSize, dataOffset, 117504, 39168, THREAD_PRIORITY_NORMAL);
  if (result != 0) return result;
  std::ofstream out(path, std::ios::binary);
  DWORD remaining = cdp.Size();
  while (remaining > 0) {
    // Size counts blocks, and the image is fetched in runs of at most 16. An image of 40 blocks is
    // read as 16, 16 and 8.
    DWORD n = std::min<DWORD>(remaining, 16);
    BYTE* blocks = cdp.BufferGet(n);
    // A null buffer ends the loop with remaining still above 0, which marks the image as
    // incomplete for the two steps after it.
    if (blocks == nullptr) break;
    out.write(reinterpret_cast<const char*>(blocks), static_cast<std::streamsize>(n) * blockSize);
    // Each buffer is released after its bytes are written and before the next one is requested.
    cdp.BufferRelease();
    remaining -= n;
  }
  // Stop runs after a short read as well, with TRUE telling it that the blocks were not all taken.
  // In that case -1 is returned whatever Stop answered.
  int stop = cdp.Stop(remaining > 0 ? TRUE : FALSE);
  if (remaining != 0) return -1;
  return stop;
}

// The boot image: 4 sectors of varied bytes.
void MakeBootImage(const std::string& path) {
  std::string bytes(4 * 2048, '\0');
  // The term i / 2048 keeps the sectors apart. As 2048 * 131 is a multiple of 256, the four
  // sectors would otherwise be identical and a swapped or repeated sector would pass the
  // comparison. The first bytes of the sectors are 0, 1, 2 and 3.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131 + i / 2048) & 0xFF);
  // Bytes 510 and 511 carry the usual signature at the end of a PC boot sector.
  bytes[510] = '\x55';
  bytes[511] = '\xAA';
  std::ofstream(path, std::ios::binary) << bytes;
}

// One image variant. The name becomes part of the test's name, so it must be unique and made of
// letters, digits or underscores. The boot image is set in the node branch, so a case with boot
// needs nodeSource as well.
struct BridgeCase {
  const char* name;
  bool boot;
  bool nodeSource;
  bool udf;
};

class BridgeImage : public ::testing::TestWithParam<BridgeCase> {};

// Builds one image of the variant, then lets independent readers look at each file system in it.
// The folder source goes through CdpImageFromBaseDir, the node source through AddTree and
// BuildImageFile, and both must satisfy the same checks.
TEST_P(BridgeImage, ReadersSeeEveryFileSystem) {
  const BridgeCase& c = GetParam();
  TempDir dir;
  ASSERT_FALSE(dir.Path().empty());
  const fs::path src = fs::path(dir.Path()) / "src";
  MakeTree(src);
  const std::string boot = dir.Path() + "/boot.img";
  MakeBootImage(boot);
  const std::string img = dir.Path() + "/bridge.iso";

  DWORD flags = CDP_FLAG_ISO9660 | CDP_FLAG_JOLIET | (c.udf ? CDP_FLAG_UDF : 0) | (c.boot ? CDP_FLAG_BOOT : 0);
  CCdpImageData settings = Settings(flags);
  // source is given a raw pointer to the root, so root is declared first and destroyed last.
  std::unique_ptr<CCdpFileSysNode> root;
  std::unique_ptr<CCdpDBFSysInterface> source;
  if (c.nodeSource) {
    root.reset(new CCdpFileSysNode(nullptr, "", "", nullptr, -1, 0));
    AddTree(root.get(), src);
    source = std::make_unique<CCdpDBFSysInterface>(root.get(), nullptr);
    if (c.boot) {
      // The load count of 4 is in the 512-byte sectors of El Torito, 2048 bytes of the 8192-byte
      // image. The segment 0x07C0 and this count come back in the xorriso and dumpet checks.
      ASSERT_TRUE(source->SetBoot(boot.c_str(), "QEL BOOT TEST", 0, 0x07C0, 0, 0, 4));
    }
    // The source has to be in the settings before the build, since the CCdp constructor lays out
    // the tree from them.
    settings.SetFileSystemInterface(source.get());
    ASSERT_EQ(BuildImageFile(settings, img), 0);
  } else {
    int result = -1;
    // Success is 1 here but 0 from BuildImageFile. The layout's own result arrives separately and
    // is printed when the call fails.
    ASSERT_EQ(CdpImageFromBaseDir(src.c_str(), img.c_str(), settings, nullptr, nullptr, &result), 1) << result;
  }
  ASSERT_EQ(fs::file_size(img) % 2048, 0u);

  int status = -1;
  // ISO 9660 and Joliet still read as before.
  std::string pvd = Shell("isoinfo -d -i '" + img + "'", &status);
  // One status variable serves all the tools. It holds the exit code of the latest Shell call, so
  // it must be checked before the next one.
  EXPECT_EQ(status, 0) << pvd;
  EXPECT_NE(pvd.find("Volume id: BRIDGEVOL"), std::string::npos) << pvd;
  EXPECT_NE(pvd.find("Joliet"), std::string::npos) << pvd;
  std::string joliet = Shell("isoinfo -J -f -i '" + img + "'", &status);
  EXPECT_NE(joliet.find("/docs/deep/deeper/numbers.csv"), std::string::npos) << joliet;
  EXPECT_NE(joliet.find("/docs/A long name beyond ISO level one.text"), std::string::npos) << joliet;
  std::string iso = Shell("isoinfo -f -i '" + img + "'", &status);
  // On the ISO side names are in capitals and carry the version suffix ;1, while Joliet keeps the
  // original spelling.
  EXPECT_NE(iso.find("/DOCS/DEEP/DEEPER/NUMBERS.CSV;1"), std::string::npos) << iso;

  // UDF: udfinfo reads the volume, 7z extracts the UDF side.
  if (!c.udf) {
    // udfinfo must refuse an image without UDF. This shows that its success in the other cases
    // comes from the UDF structures and not from the ISO ones.
    Shell("udfinfo '" + img + "'", &status);
    EXPECT_NE(status, 0);
  }
  if (c.udf) {
    std::string udf = Shell("udfinfo '" + img + "'", &status);
    EXPECT_EQ(status, 0) << udf;
    EXPECT_NE(udf.find("BRIDGEVOL"), std::string::npos) << udf;
    EXPECT_NE(udf.find("udfrev=1.02"), std::string::npos) << udf;
    std::string listing = Shell("7z l -slt '" + img + "'", &status);
    // An image with both file systems can be opened either way. This makes sure that 7z chose UDF,
    // so that the extraction below tests the UDF tree.
    EXPECT_NE(listing.find("Type = Udf"), std::string::npos) << listing;
    const std::string out = dir.Path() + "/out";
    std::string extract = Shell("7z x -y -o'" + out + "' '" + img + "'", &status);
    ASSERT_EQ(status, 0) << extract;
    // diff also reports names that exist on one side only. The empty folder and file must
    // therefore survive, and a boot catalogue must not show up as an extra file in the UDF tree.
    std::string diff = Shell("diff -r '" + src.string() + "' '" + out + "'", &status);
    EXPECT_EQ(status, 0) << diff;
  }

  // El Torito as xorriso and dumpet see it.
  std::string report = Shell("xorriso -indev '" + img + "' -report_el_torito plain", &status);
  // This overwrites xorriso's exit code, so the status checked further down is dumpet's.
  std::string dump = Shell("dumpet -i '" + img + "'", &status);
  if (!c.boot) {
    // The report is lowered first so that a different capitalisation of the message cannot hide a
    // boot entry.
    EXPECT_EQ(Lower(report).find("el torito boot img"), std::string::npos) << report;
    return;
  }
  EXPECT_NE(report.find("El Torito catalog  : "), std::string::npos) << report;
  // The columns are number, platform, bootable, emulation, load segment, partition type and load
  // size. The text stops before the block address, which depends on the layout.
  EXPECT_NE(report.find("El Torito boot img :   1  BIOS  y   none  0x07c0  0x00      4"), std::string::npos) << report;
  EXPECT_EQ(status, 0) << dump;
  // The key bytes are those that close the catalogue's validation entry, not the signature inside
  // the boot image.
  for (const char* line :
       {"PlatformId: 0x00 (80x86)", "ID: \"QEL BOOT TEST\"", "Key bytes: 0x55aa", "Entry is bootable",
        "Boot Media emulation type: no emulation", "Media load segment: 0x07c0", "Load Sectors: 4 (0x0004)"}) {
    EXPECT_NE(dump.find(line), std::string::npos) << line << "\n" << dump;
  }
  const std::string boots = dir.Path() + "/boots";
  std::string got = Shell("osirrox -indev '" + img + "' -extract_boot_images '" + boots + "/'", &status);
  EXPECT_EQ(status, 0) << got;
  // Compares the whole extracted image with the source file, so a wrong block address fails here
  // even if the catalogue fields are right.
  std::string cmp = Shell("cmp '" + boot + "' '" + boots + "/eltorito_img1_bios.img'", &status);
  EXPECT_EQ(status, 0) << cmp;
}

// The first two cases compare the two sources without boot and leave the test at the early return.
// The last one alone has no UDF and so runs the check that udfinfo refuses the image.
INSTANTIATE_TEST_SUITE_P(Options, BridgeImage,
                         ::testing::Values(BridgeCase{"folder", false, false, true},
                                           BridgeCase{"node", false, true, true},
                                           BridgeCase{"nodeboot", true, true, true},
                                           BridgeCase{"nodebootnoudf", true, true, false}),
                         [](const ::testing::TestParamInfo<BridgeCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// With a trailer the image ends on a multiple of 16 blocks and its last
// block is the end anchor (tag 2 recording its own address), as the engine
// also builds it on request.
TEST(BridgeImageTrailer, LastBlockIsTheEndAnchor) {
  TempDir dir;
  ASSERT_FALSE(dir.Path().empty());
  const fs::path src = fs::path(dir.Path()) / "src";
  MakeTree(src);
  const std::string img = dir.Path() + "/trailer.iso";
  CCdpImageData settings = Settings(CDP_FLAG_ISO9660 | CDP_FLAG_JOLIET | CDP_FLAG_UDF);
  // Settings has set this flag, and it must go before the trailer length can take effect.
  settings.m_flags &= ~CDP_FLAG_NO_TRAILER;
  settings.m_trailer = 150;
  std::vector<BYTE> requested(2048);
  {
    // The node tree is laid out only to obtain the anchor block on request. The image itself is
    // built from the folder source below, so the later byte comparison also requires both sources
    // to give the same layout.
    std::unique_ptr<CCdpFileSysNode> root(new CCdpFileSysNode(nullptr, "", "", nullptr, -1, 0));
    AddTree(root.get(), src);
    CCdpDBFSysInterface source(root.get(), nullptr);
    // A copy, so that the pointer to the local source does not stay in the settings used after
    // this scope.
    CCdpImageData nodeSettings = settings;
    nodeSettings.SetFileSystemInterface(&source);
    int result = -1;
    CCdp cdp(nullptr, nodeSettings, result);
    ASSERT_EQ(result, 0);
    EXPECT_EQ(cdp.Size() % 16, 0u);
    // At least and not exactly 150, because the trailer can grow to bring the end to a multiple of
    // 16 blocks.
    EXPECT_GE(cdp.Engine()->Trailer(), 150u);
    EXPECT_EQ(cdp.WriteUDFAnchor(requested.data()), 0);
  }
  int result = -1;
  ASSERT_EQ(CdpImageFromBaseDir(src.c_str(), img.c_str(), settings, nullptr, nullptr, &result), 1) << result;
  std::ifstream in(img, std::ios::binary);
  // The extra parentheses around the first iterator keep the line from being parsed as a function
  // declaration.
  std::vector<BYTE> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(bytes.size() % (16 * 2048), 0u);
  const size_t blocks = bytes.size() / 2048;
  const BYTE* last = bytes.data() + (blocks - 1) * 2048;
  EXPECT_EQ(last[0] | (last[1] << 8), 2);
  // The tag's own address is little-endian in bytes 12 to 15: 2C 01 00 00 would be block 300. The
  // top byte is cast before the shift because a value from 0x80 up would overflow int.
  DWORD location = last[12] | (last[13] << 8) | (last[14] << 16) | (static_cast<DWORD>(last[15]) << 24);
  EXPECT_EQ(location, blocks - 1);
  EXPECT_TRUE(std::equal(requested.begin(), requested.end(), last));
  // The block before the trailer's zeros is the anchor that ends the
  // partition; the trailer's other blocks are zero.
  const BYTE* secondLast = last - 2048;
  EXPECT_TRUE(std::all_of(secondLast, secondLast + 2048, [](BYTE b) { return b == 0; }));
  int status = -1;
  std::string udf = Shell("udfinfo '" + img + "'", &status);
  EXPECT_EQ(status, 0) << udf;
  // diff runs only if 7z succeeded, so the one status covers both. 7z's output is dropped to leave
  // just the differences in the failure message.
  std::string diff = Shell("7z x -y -o'" + dir.Path() + "/out' '" + img + "' >/dev/null && diff -r '" + src.string() +
                               "' '" + dir.Path() + "/out'",
                           &status);
  EXPECT_EQ(status, 0) << diff;
}

}  // namespace

namespace {

// A VIDEO_TS folder's files are laid out in DVD-Video order ahead of every
// other file, and UDF then records 8-bit identifiers; the settings can
// switch the order off.
TEST(BridgeImageDvd, VideoFilesInDvdOrder) {
  TempDir dir;
  ASSERT_FALSE(dir.Path().empty());
  const fs::path src = fs::path(dir.Path()) / "src";
  // The folder's name is in small letters, so the DVD order must not depend on its case.
  fs::create_directories(src / "video_ts");
  std::ofstream(src / "aaa.txt") << "first by name\n";
  // The expected order on the disc: within each set the IFO, then the VOBs, then the BUP. By name
  // the BUP would come first, so this order cannot arise from plain sorting.
  const char* const order[] = {"VIDEO_TS.IFO", "VIDEO_TS.VOB", "VIDEO_TS.BUP", "VTS_01_0.IFO", "VTS_01_1.VOB",
                               "VTS_01_2.VOB", "VTS_01_0.BUP", "VTS_02_0.IFO", "VTS_02_1.VOB", "VTS_02_0.BUP"};
  // 3000 bytes take two blocks, so each file has an address of its own and the strict comparisons
  // below can hold.
  for (const char* name : order) std::ofstream(src / "video_ts" / name) << std::string(3000, name[4]);
  // By name this file precedes the DVD files of its folder, yet it has to follow them on the disc.
  std::ofstream(src / "video_ts" / "OTHER.DAT") << "x";

  for (bool off : {false, true}) {
    std::unique_ptr<CCdpFileSysNode> root(new CCdpFileSysNode(nullptr, "", "", nullptr, -1, 0));
    AddTree(root.get(), src);
    CCdpDBFSysInterface source(root.get(), nullptr);
    CCdpImageData settings = Settings(CDP_FLAG_ISO9660 | CDP_FLAG_JOLIET | CDP_FLAG_UDF |
                                      (off ? CDP_FLAG_UDF_NO_DVD_ORDER : 0));
    settings.SetFileSystemInterface(&source);
    int result = -1;
    CCdp cdp(nullptr, settings, result);
    ASSERT_EQ(result, 0);
    const CImage& image = *cdp.Engine()->Image();
    // Finds the first block of a file by its exact long name and answers 0 if no node has it.
    auto address = [&](const std::string& name) {
      for (DWORD i = 1; i < image.m_nodes.Count(); ++i) {
        if (image.m_nodes[i].sourceLongName == name) return image.m_nodes[i].dataAddress;
      }
      return DWORD{0};
    };
    // wideIds is false while the DVD order is on, which is the 8-bit form of identifiers, and true
    // once it is switched off.
    EXPECT_EQ(image.m_udfVolume.wideIds, off);
    if (off) {
      EXPECT_LT(address("aaa.txt"), address("VIDEO_TS.IFO"));
      // With the order off plain names decide, and BUP sorts before IFO.
      EXPECT_LT(address("VTS_01_0.BUP"), address("VTS_01_0.IFO"));
      continue;
    }
    // Comparing neighbours is enough: nine comparisons fix the order of all ten files, and the two
    // below then place the last of them ahead of the other files.
    for (size_t i = 1; i < std::size(order); ++i) {
      EXPECT_LT(address(order[i - 1]), address(order[i])) << order[i];
    }
    EXPECT_LT(address("VTS_02_0.BUP"), address("aaa.txt"));
    EXPECT_LT(address("VTS_02_0.BUP"), address("OTHER.DAT"));
  }
}

}  // namespace

namespace {

bool HaveTool(const char* tool) { return qeltest::ToolInstalled(tool); }

// The DVD option set: a VIDEO_TS made by dvdauthor from a short clip, laid
// out by the engine as ISO 9660 + Joliet + UDF in DVD-Video order; lsdvd
// reads the title from the image, 7z's extraction gives the tree back and
// isoinfo still reads the ISO side.
TEST(BridgeImageDvd, DvdauthorFolderReadByLsdvd) {
  // The tools are looked for before any work is done, and a missing one skips the test instead of
  // failing it.
  for (const char* tool : {"ffmpeg", "dvdauthor", "lsdvd", "7z"}) {
    if (!HaveTool(tool)) GTEST_SKIP() << tool << " missing";
  }
  TempDir dir;
  ASSERT_FALSE(dir.Path().empty());
  int status = 0;
  // The first dvdauthor call writes the title set from the clip, and the second adds the disc's
  // table of contents for it, so their order matters. The clip lasts one second, which is the
  // length lsdvd must report.
  std::string log = Shell("cd '" + dir.Path() +
                              "' && ffmpeg -loglevel error -f lavfi -i testsrc=size=720x576:rate=25 -t 1 "
                              "-target pal-dvd -an clip.mpg && VIDEO_FORMAT=PAL dvdauthor -o dvd -t clip.mpg && "
                              "VIDEO_FORMAT=PAL dvdauthor -o dvd -T",
                          &status);
  ASSERT_EQ(status, 0) << log;
  const std::string src = dir.Path() + "/dvd";
  const std::string img = dir.Path() + "/dvd.iso";
  CCdpImageData settings = Settings(CDP_FLAG_ISO9660 | CDP_FLAG_JOLIET | CDP_FLAG_UDF);
  int result = -1;
  ASSERT_EQ(CdpImageFromBaseDir(src.c_str(), img.c_str(), settings, nullptr, nullptr, &result), 1) << result;

  std::string direct = Shell("lsdvd '" + img + "'", &status);
  EXPECT_EQ(status, 0) << direct;
  EXPECT_NE(direct.find("Title: 01, Length: 00:00:01"), std::string::npos) << direct;
  const std::string out = dir.Path() + "/out";
  log = Shell("7z x -y -o'" + out + "' '" + img + "' && diff -r '" + src + "' '" + out + "'", &status);
  EXPECT_EQ(status, 0) << log;
  std::string iso = Shell("isoinfo -f -i '" + img + "'", &status);
  EXPECT_NE(iso.find("/VIDEO_TS/VTS_01_1.VOB;1"), std::string::npos) << iso;
}

}  // namespace

namespace {

// A file of more than 4 GiB: ISO 9660 records it in several extents, UDF
// with its full size in one file entry (short descriptors of at most
// 0x3FFFF800 bytes). Laid out only; the sparse file is never read.
TEST(BridgeImageLarge, FileAbove4GiBHasItsFullSizeInUdf) {
  TempDir dir;
  ASSERT_FALSE(dir.Path().empty());
  const fs::path src = fs::path(dir.Path()) / "src";
  fs::create_directories(src);
  // The suffix makes the product 64 bits wide. The size is 5368709243 bytes, 0x14000007B.
  const ULONGLONG size = 5ull * 1024 * 1024 * 1024 + 123;
  { std::ofstream(src / "large.bin"); }
  // The stream above is closed by its braces before the file is extended.
  fs::resize_file(src / "large.bin", size);
  std::unique_ptr<CCdpFileSysNode> root(new CCdpFileSysNode(nullptr, "", "", nullptr, -1, 0));
  AddTree(root.get(), src);
  CCdpDBFSysInterface source(root.get(), nullptr);
  CCdpImageData settings = Settings(CDP_FLAG_ISO9660 | CDP_FLAG_JOLIET | CDP_FLAG_UDF);
  settings.SetFileSystemInterface(&source);
  int result = -1;
  CCdp cdp(nullptr, settings, result);
  ASSERT_EQ(result, 0);
  const CImage& image = *cdp.Engine()->Image();
  // The root folder and the one file, which is therefore node 1.
  ASSERT_EQ(image.m_udf.m_nodes.size(), 2u);
  const SUdfNode& file = image.m_udf.m_nodes[1];
  EXPECT_EQ(file.size, size);
  // An ISO 9660 extent records its length in 32 bits, and 5368709243 is more than one such field
  // can hold, so two are needed.
  EXPECT_EQ(CImage::ExtentCount(image.m_nodes[file.imageNode]), 2u);
  // The file's data lies in the partition, at the ISO side's address.
  EXPECT_EQ(file.dataBlock + image.m_udfLayout.partitionStart, image.m_nodes[file.imageNode].dataAddress);
  std::vector<BYTE> entry(2048);
  // At the descriptor limit named above the size takes six descriptors: five cover 5368698880
  // bytes and the sixth the last 10363.
  ASSERT_TRUE(image.m_udf.WriteBlock(file.entryBlock, entry.data(), 0));
  ULONGLONG length = 0;
  // The length is little-endian in bytes 56 to 63, read from the top down. The bytes 7B 00 00 40
  // 01 00 00 00 give 1 at i = 4, 0x140 at i = 3 and 0x14000007B at the end.
  for (int i = 7; i >= 0; --i) length = (length << 8) | entry[56 + i];
  EXPECT_EQ(length, size);
  // 261 is the tag of a file entry in UDF, stored as 05 01.
  EXPECT_EQ(entry[0] | (entry[1] << 8), 261);
  // The partition reaches the end anchor past the file's last block.
  EXPECT_GE(static_cast<ULONGLONG>(image.m_udfLayout.partitionStart) + image.m_udfLayout.partitionLength,
            image.m_nodes[file.imageNode].dataAddress + (size + 2047) / 2048);
}

// A backward layout keeps the capacity's last block for the end anchor.
TEST(BridgeImageLarge, BackwardLayoutEndsWithTheAnchorAtTheCapacity) {
  TempDir dir;
  ASSERT_FALSE(dir.Path().empty());
  const fs::path src = fs::path(dir.Path()) / "src";
  MakeTree(src);
  const std::string img = dir.Path() + "/backward.iso";
  CCdpImageData settings = Settings(CDP_FLAG_ISO9660 | CDP_FLAG_JOLIET | CDP_FLAG_UDF | CDP_FLAG_AT_END);
  // A backward layout reaches up to the capacity, so the file has 1000 blocks however small the
  // tree is. With the default capacity it would be close to 8 TiB.
  settings.m_capacity = 1000;
  int result = -1;
  ASSERT_EQ(CdpImageFromBaseDir(src.c_str(), img.c_str(), settings, nullptr, nullptr, &result), 1) << result;
  ASSERT_EQ(fs::file_size(img), 1000u * 2048);
  int status = -1;
  std::string udf = Shell("udfinfo '" + img + "'", &status);
  EXPECT_EQ(status, 0) << udf;
  std::string diff = Shell("7z x -y -o'" + dir.Path() + "/out' '" + img + "' >/dev/null && diff -r '" + src.string() +
                               "' '" + dir.Path() + "/out'",
                           &status);
  EXPECT_EQ(status, 0) << diff;
  std::string iso = Shell("isoinfo -J -f -i '" + img + "'", &status);
  EXPECT_NE(iso.find("/docs/deep/deeper/numbers.csv"), std::string::npos) << iso;
}

}  // namespace

namespace {

// A later session (start address above 0) has its UDF partition from block
// 257 on; every UDF address of the tree counts from there.
TEST(BridgeImageLarge, LaterSessionPartitionStartsAt257) {
  TempDir dir;
  ASSERT_FALSE(dir.Path().empty());
  const fs::path src = fs::path(dir.Path()) / "src";
  MakeTree(src);
  std::unique_ptr<CCdpFileSysNode> root(new CCdpFileSysNode(nullptr, "", "", nullptr, -1, 0));
  AddTree(root.get(), src);
  CCdpDBFSysInterface source(root.get(), nullptr);
  CCdpImageData settings = Settings(CDP_FLAG_ISO9660 | CDP_FLAG_JOLIET | CDP_FLAG_UDF);
  // Laid out only. The addresses below are absolute, so they include these 20000 blocks.
  settings.m_startAddress = 20000;
  settings.SetFileSystemInterface(&source);
  int result = -1;
  CCdp cdp(nullptr, settings, result);
  ASSERT_EQ(result, 0);
  const CImage& image = *cdp.Engine()->Image();
  EXPECT_EQ(image.m_udfLayout.partitionStart, 257u);
  EXPECT_EQ(image.m_udfLayout.start, 20000u);
  for (const CImgStruct& item : image.m_items) {
    if (item.type == ECdpItem::UdfFileSet) {
      // The file set is at 20000 + 257. Counted from the partition start at 257 that is block
      // 20000, as fileSetBlock says below.
      EXPECT_EQ(item.location, 20257u);
    }
    if (item.type == ECdpItem::UdfEndAnchor) {
      // m_endAddress is the first block after the image, so the anchor is the block before it.
      EXPECT_EQ(item.location + 1, image.m_endAddress);
    }
  }
  EXPECT_EQ(image.m_udfLayout.fileSetBlock, 20000u);
  // The partition runs from 257 up to the anchor, which it leaves out. An end address of 21000
  // would give 21000 - 1 - 257 = 20742 blocks.
  EXPECT_EQ(image.m_udfLayout.partitionLength, image.m_endAddress - 1 - 257);
  for (const SUdfNode& n : image.m_udf.m_nodes) {
    // Folders and empty files are left out, as the comparison concerns file data alone.
    if (!n.folder && n.size != 0) {
      EXPECT_EQ(n.dataBlock + 257, image.m_nodes[n.imageNode].dataAddress);
    }
  }
}

}  // namespace
