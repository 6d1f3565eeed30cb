// Image engine tests: images of small trees made here, checked by the
// independent readers isoinfo, xorriso/osirrox, 7z and bsdtar; name
// mapping; multi-extent files; the faults of changing, missing and looping
// sources; aborting the producer.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>

#include "core/tests/capture_log.h"
#include "core/log.h"
#include "image/cdxa.h"
#include "image/engine.h"
#include "image/folder_source.h"
#include "image/iso_names.h"
#include "qeltest/peer_tool.h"
#include "qeltest/temp_folder.h"

namespace {

using qeltest::Shell;

// The temporary stream dies at the end of the statement, so the bytes are flushed and the file is
// closed before the caller goes on to lay out the folder. An existing file is replaced, which is
// how a later test shrinks a source behind the engine's back.
void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

using coretest::CaptureLog;

using TempDir = qeltest::TempFolder;

// Adds the no-trailer flag to what the caller asks for, so that the image ends with the volume and
// block counts can be compared exactly; a test that wants a trailer has to clear the flag again.
// The volume name is the one looked up in isoinfo's output.
CCdpImageData Settings(DWORD flags) {
  CCdpImageData s;
  s.m_flags = flags | CDP_FLAG_NO_TRAILER;
  s.m_capacity = 0xFFFFFFF0u;
  std::strcpy(s.m_volumeId, "TESTVOL");
  return s;
}

// A tree with nested folders, long and non-ASCII names and empty files.
void MakeTree(const std::string& root) {
  ::mkdir((root + "/a").c_str(), 0755);
  ::mkdir((root + "/a/b").c_str(), 0755);
  ::mkdir((root + "/a/b/c").c_str(), 0755);
  ::mkdir((root + "/empty").c_str(), 0755);
  WriteFile(root + "/readme.txt", "hello\n");
  WriteFile(root + "/empty.dat", "");
  // 5,000 bytes fill two sectors and 904 bytes of a third; the size is searched for in xorriso's
  // listing.
  WriteFile(root + "/a/b/c/deep.bin", std::string(5000, 'x'));
  WriteFile(root + "/Größe änderung.txt", "umlaut\n");
  // 89 characters with the extension, above Joliet's 64: the cut leaves 55 of the L's and the 9
  // characters of ".document".
  WriteFile(root + "/" + std::string(80, 'L') + ".document", "long\n");
  std::string big;
  // Gives 13,890 bytes (20 + 270 + 3,600 + 10,000 for the one- to four-digit numbers with their
  // commas), so the file spans seven sectors.
  for (int i = 0; i < 3000; ++i) big += std::to_string(i) + ",";
  WriteFile(root + "/a/numbers.csv", big);
}

}  // namespace

// Dots before the last one turn into underscores, and a folder name loses its last dot too. A
// non-ASCII letter costs one underscore however many UTF-8 bytes it has: the two in "Größe" give
// "GR__E".
TEST(IsoNames, IsoFormKeepsLimitsAndExtension) {
  EXPECT_EQ(IsoFormName("readme.txt", false), "README.TXT");
  EXPECT_EQ(IsoFormName("a.b.c", false), "A_B.C");
  EXPECT_EQ(IsoFormName("dir.name", true), "DIR_NAME");
  EXPECT_EQ(IsoFormName("Größe", false), "GR__E");
  // 55 characters come in and 31 must come out: the stem is cut to 26 so that the dot and HTML
  // survive whole.
  std::string longName = IsoFormName(std::string(50, 'x') + ".html", false);
  EXPECT_EQ(longName.size(), 31u);
  EXPECT_EQ(longName.substr(longName.size() - 5), ".HTML");
  EXPECT_LE(IsoFormName(std::string(50, 'y'), true).size(), kIsoFolderNameMax);
  EXPECT_EQ(JolietFormName("a:b?c", false), u"a_b_c");
  EXPECT_EQ(JolietFormName(std::string(100, 'z') + ".txt", false).size(), 64u);
}

TEST(IsoNames, CollidingNamesStayUniqueAndBounded) {
  CIsoNameSpace<std::string> names(kIsoFileNameMax, false);
  std::set<std::string> seen;
  for (int i = 0; i < 5000; ++i) {
    // The number stands behind forty q's, but a 31-character name has room for only 27 characters
    // before ".TXT". The shortened forms therefore coincide, and Unique has to tell them apart
    // without growing the name or touching the extension.
    std::string n = names.Unique(IsoFormName(std::string(40, 'q') + std::to_string(i) + ".txt", false));
    EXPECT_LE(n.size(), 31u);  // 30 and the dot
    EXPECT_EQ(n.substr(n.size() - 4), ".TXT");
    EXPECT_TRUE(seen.insert(n).second) << n;
  }
  for (int i = 0; i < 50; ++i) {
    // The same full-length name is asked for each time, so a distinguishing mark has to replace
    // characters instead of being appended.
    std::string n = names.Unique(std::string(30, 'd'));  // files without extension
    EXPECT_LE(n.size(), 30u);
    EXPECT_TRUE(seen.insert(n).second) << n;
  }
  CIsoNameSpace<std::u16string> joliet(kJolietNameMax, true);
  std::u16string first = joliet.Unique(JolietFormName(std::string(70, 'n') + ".txt", false));
  std::u16string second = joliet.Unique(JolietFormName(std::string(70, 'n') + ".txt", false));
  EXPECT_EQ(first.size(), 64u);
  EXPECT_EQ(second.size(), 64u);
  EXPECT_NE(first, second);
  // The mark goes before the extension: 58 n's, "~1" and ".txt" make 64 again, where the first
  // name had 60 n's.
  EXPECT_EQ(second.substr(58), u"~1.txt");
}

struct OptionSet {
  const char* name;
  DWORD flags;
};

// GoogleTest finds this through the argument's namespace, so it must stay beside OptionSet.
// Without it a parameter is printed as raw bytes, a pointer value among them.
void PrintTo(const OptionSet& set, std::ostream* os) { *os << set.name; }

class IsoImageChecks : public ::testing::TestWithParam<OptionSet> {};

// Builds the image once per option set and hands the same file to one reader after another. A Mode
// 2 image is first reduced to its user data under the same path, so the checks after that step
// need not know which form the engine wrote.
TEST_P(IsoImageChecks, IndependentReadersAgree) {
  TempDir dir;
  std::string src = dir.Path() + "/src";
  ::mkdir(src.c_str(), 0755);
  MakeTree(src);
  std::string iso = dir.Path() + "/out.iso";
  CCdpImageData settings = Settings(GetParam().flags);
  int result = -1;
  ASSERT_EQ(CdpImageFromBaseDir(src.c_str(), iso.c_str(), settings, nullptr, nullptr, &result), 1) << result;
  if (GetParam().flags & CDP_FLAG_XA) {
    // Mode 2 stream: 2,352-byte blocks, subheader twice at 16, user data at
    // 24. The readers get the user data; every subheader is checked here.
    std::ifstream in(iso, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(raw.size() % 2352, 0u);
    std::string cooked;
    size_t blocks = raw.size() / 2352;
    int eorEof = 0;
    for (size_t b = 0; b < blocks; ++b) {
      std::string sector = raw.substr(b * 2352, 2352);
      auto* bytes = reinterpret_cast<BYTE*>(sector.data());
      bytes[15] = 2;  // the consumer's header; the engine leaves it to the raw coder
      // Bit 0x20 of the submode byte marks a form 2 sector. The form is taken from the sector
      // itself and then passed to the validity check.
      bool form2 = (bytes[18] & 0x20) != 0;
      EXPECT_TRUE(CdpXaSubheaderValid(bytes, form2)) << "block " << b;
      // Submode bit 0x01 ends a record and 0x80 ends a file; a block is counted only if it carries
      // both.
      if ((bytes[18] & 0x81) == 0x81) ++eorEof;
      cooked += sector.substr(24, 2048);
    }
    EXPECT_GE(eorEof, 3);  // descriptor set end, directories, path tables
    // The XA signature sits 1,024 bytes into the primary volume descriptor in block 16, at byte 16
    // * 2352 + 24 + 1024 = 38,680 of the raw stream.
    ASSERT_EQ(static_cast<BYTE>(raw[(16 * 2352) + 24 + 1024]), 'C');
    EXPECT_EQ(raw.substr(16 * 2352 + 24 + 1024, 8), "CD-XA001");
    // Has to come before the readers and the stat below, which count in 2,048-byte blocks.
    std::ofstream(iso, std::ios::binary | std::ios::trunc) << cooked;
  }
  bool joliet = (GetParam().flags & CDP_FLAG_JOLIET) != 0;

  std::string d = Shell("isoinfo -d -i '" + iso + "'");
  EXPECT_NE(d.find("Volume id: TESTVOL"), std::string::npos) << d;
  EXPECT_NE(d.find("Logical block size is: 2048"), std::string::npos) << d;
  // Compares in both directions: Joliet must be reported when asked for and must be absent when
  // not.
  EXPECT_EQ(d.find("Joliet with UCS level") != std::string::npos, joliet) << d;
  struct stat st;
  ASSERT_EQ(::stat(iso.c_str(), &st), 0);
  // The volume size recorded in the descriptor must equal the file's own block count; this holds
  // because no trailer follows the volume.
  EXPECT_NE(d.find("Volume size is: " + std::to_string(st.st_size / 2048)), std::string::npos) << d;

  std::string l = Shell("isoinfo -l -i '" + iso + "'");
  EXPECT_NE(l.find("README.TXT;1"), std::string::npos) << l;
  EXPECT_NE(l.find("Directory listing of /A/B/C/"), std::string::npos) << l;
  EXPECT_NE(l.find("DEEP.BIN;1"), std::string::npos) << l;
  if (joliet) {
    std::string j = Shell("isoinfo -J -j iso8859-1 -l -i '" + iso + "'");
    // The names are searched for as Latin-1 bytes, as isoinfo was told to print them. The literal
    // is split because "e" is a hex digit and would otherwise be read as part of the \xDF escape.
    EXPECT_NE(j.find("Gr\xF6\xDF"
                     "e \xE4nderung.txt"),
              std::string::npos)
        << j;
    EXPECT_NE(j.find("Directory listing of /a/b/c/"), std::string::npos) << j;
    EXPECT_NE(j.find(std::string(55, 'L')), std::string::npos) << j;

    // osirrox reads the Joliet tree back; contents and names equal the source
    // except the one name cut to the Joliet limit.
    std::string out = dir.Path() + "/x";
    int rc = 0;
    std::string x = Shell("osirrox -joliet on -indev '" + iso + "' -extract / '" + out + "'", &rc);
    ASSERT_EQ(rc, 0) << x;
    // Entries in a folder without write permission cannot be deleted, so the owner gets it back
    // before the extracted tree has to be removed.
    Shell("chmod -R u+w '" + out + "'");
    std::string cut = std::string(80, 'L') + ".document";
    // diff would report the shortened name as present on one side only. One pattern excludes the
    // full source name, the other whatever begins with the 55 L's that the cut leaves.
    std::string diff = Shell("diff -r -x '" + cut + "' -x '" + cut.substr(0, 55) + "*' '" + src + "' '" + out + "'",
                             &rc);
    EXPECT_EQ(rc, 0) << diff;
    std::string find = Shell("xorriso -joliet on -indev '" + iso + "' -find / -exec lsdl");
    EXPECT_NE(find.find("/a/b/c/deep.bin"), std::string::npos) << find;
    EXPECT_NE(find.find("5000"), std::string::npos) << find;
  }
  // 7z and bsdtar see the same set of names.
  std::string tarList = Shell("bsdtar -tf '" + iso + "' | sed -e 's,/$,,' -e 's,^\\./,,' | grep -v '^\\.$' | sort");
  // Both listings are brought to bare sorted paths before they are compared: bsdtar's lose the
  // trailing slash of folders, a leading "./" and the entry for the root, and 7z's lose the "Path
  // = " label.
  std::string zList = Shell("7z l -ba -slt '" + iso + "' | sed -n 's/^Path = //p' | sort");
  EXPECT_EQ(tarList, zList);
  EXPECT_NE(zList.find(joliet ? "a/b/c/deep.bin" : "A/B/C/DEEP.BIN"), std::string::npos) << zList;
}

// The last argument makes the test's name suffix from the set's name, so a name may hold only
// letters, digits and underscores and must differ from the others.
INSTANTIATE_TEST_SUITE_P(Options, IsoImageChecks,
                         ::testing::Values(OptionSet{"iso", CDP_FLAG_ISO9660},
                                           OptionSet{"joliet", CDP_FLAG_ISO9660 | CDP_FLAG_JOLIET},
                                           OptionSet{"mode2", CDP_FLAG_ISO9660 | CDP_FLAG_JOLIET | CDP_FLAG_XA}),
                         [](const auto& info) { return std::string(info.param.name); });

// Large files go into the image in the kernel, small ones through the
// buffer between them; both land where the layout put them, a last partial
// sector zero-filled, and a hole reads as zeros.
TEST(IsoImage, LargeAndSmallFilesKeepTheirBytes) {
  TempDir dir;
  std::string src = dir.Path() + "/src";
  ::mkdir(src.c_str(), 0755);
  // Bytes from a linear congruential sequence, whose unsigned overflow is well defined. The
  // content varies within a file and with the seed, so a swapped, repeated or shifted sector shows
  // up in the diff, which a constant fill would hide.
  auto pattern = [](size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    unsigned v = seed;
    for (char& c : bytes) {
      v = v * 1103515245u + 12345u;
      c = static_cast<char>(v >> 24);
    }
    return bytes;
  };
  // The sizes sit around sector bounds: under one sector, exactly 512 sectors, one byte into a
  // second sector, and 1,536 sectors plus 123 bytes. The letter prefixes alternate small and large
  // files in name order.
  const struct {
    const char* name;
    size_t size;
  } files[] = {
      {"a_small.txt", 100},    {"b_whole_sectors.bin", 1u << 20},
      {"c_small.txt", 2049},   {"d_ragged.bin", (3u << 20) + 123},
      {"e_last_small.txt", 7},
  };
  for (size_t i = 0; i < std::size(files); ++i) WriteFile(src + "/" + files[i].name, pattern(files[i].size, i + 1));
  // A sparse file: a 2 MiB hole, then data.
  const std::string sparse = src + "/f_sparse.bin";
  {
    std::ofstream out(sparse, std::ios::binary);
    // Writing after a seek past the end leaves the skipped 2 MiB, or 1,024 sectors, as a hole; the
    // file is 2,102,152 bytes long.
    out.seekp(2 << 20);
    out << pattern(5000, 99);
  }
  for (const OptionSet& set : {OptionSet{"joliet", CDP_FLAG_ISO9660 | CDP_FLAG_JOLIET},
                               OptionSet{"mode2", CDP_FLAG_ISO9660 | CDP_FLAG_JOLIET | CDP_FLAG_XA}}) {
    SCOPED_TRACE(set.name);
    std::string iso = dir.Path() + "/" + set.name + ".iso";
    CCdpImageData settings = Settings(set.flags);
    int result = -1;
    ASSERT_EQ(CdpImageFromBaseDir(src.c_str(), iso.c_str(), settings, nullptr, nullptr, &result), 1) << result;
    if (set.flags & CDP_FLAG_XA) {
      std::ifstream in(iso, std::ios::binary);
      std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      ASSERT_EQ(raw.size() % 2352, 0u);
      std::string cooked;
      // Keeps bytes 24 to 2,071 of each raw block, which the readers can then address as plain
      // 2,048-byte sectors.
      for (size_t b = 0; b < raw.size() / 2352; ++b) cooked += raw.substr(b * 2352 + 24, 2048);
      std::ofstream(iso, std::ios::binary | std::ios::trunc) << cooked;
    }
    std::string out = dir.Path() + "/x-" + set.name;
    int rc = 0;
    std::string x = Shell("osirrox -joliet on -indev '" + iso + "' -extract / '" + out + "'", &rc);
    ASSERT_EQ(rc, 0) << x;
    // No name here exceeds the Joliet limit, so the trees are compared without exclusions.
    std::string diff = Shell("diff -r '" + src + "' '" + out + "'", &rc);
    EXPECT_EQ(rc, 0) << diff;
  }
}

TEST(IsoImage, FileAbove4GiBIsRecordedWithMultipleExtents) {
  TempDir dir;
  std::string src = dir.Path() + "/src";
  ::mkdir(src.c_str(), 0755);
  std::string big = src + "/huge.bin";
  ULONGLONG size = 0x100000000ull + 4096 + 100;
  // The comma expression first creates the empty file and then yields its path; truncate extends
  // it to 4,294,971,492 bytes without writing data.
  ASSERT_EQ(::truncate((WriteFile(big, ""), big.c_str()), static_cast<off_t>(size)), 0);
  WriteFile(src + "/after.txt", "after\n");
  // Lay out only: the listing is checked from the layout's records without
  // writing 4 GiB.
  CCdpBaseDirInterface source(src.c_str());
  CCdpImageData settings = Settings(CDP_FLAG_ISO9660 | CDP_FLAG_JOLIET);
  // The settings are given the address of a local object. The source is declared before the
  // settings and the engine, so it outlives both, and the test withdraws it again at the end.
  settings.SetFileSystemInterface(&source);
  int result = -1;
  // The constructor already makes the layout and answers its code in result; producing data waits
  // for Start.
  CCdp cdp(nullptr, settings, result);
  ASSERT_EQ(result, 0);
  CImage* image = cdp.Engine()->Image();
  DWORD huge = 0;
  // Node 0 is the root, so the search begins at 1 and 0 can stand for "not found".
  for (DWORD i = 1; i < image->m_nodes.Count(); ++i) {
    if (image->m_nodes[i].sourceLongName == "huge.bin") huge = i;
  }
  ASSERT_NE(huge, 0u);
  EXPECT_EQ(CImage::ExtentCount(image->m_nodes[huge]), 2u);
  std::vector<BYTE> recs;
  image->AppendRecords(recs, huge, EHierarchy::Iso, ERecord::Entry, 0);
  // Both records carry the same name and so have the same length; twice the first record's length
  // byte must account for the whole buffer.
  ASSERT_EQ(recs.size(), 2u * recs[0]);
  // Reads the little-endian half of a field stored in both byte orders. The casts come before the
  // shifts, so a high byte is not shifted into the sign bit of an int.
  auto le32 = [&](size_t at) {
    return DWORD(recs[at]) | DWORD(recs[at + 1]) << 8 | DWORD(recs[at + 2]) << 16 | DWORD(recs[at + 3]) << 24;
  };
  // 0xFFFFF800 is the largest multiple of 2,048 that fits in 32 bits. A full extent has to end on
  // a sector bound so that the next can continue directly after it.
  EXPECT_EQ(le32(10), 0xFFFFF800u);
  // Flag 0x80 says that another extent of the same file follows, so it is set on the first record
  // and clear on the last.
  EXPECT_EQ(recs[25] & 0x80, 0x80);
  size_t second = recs[0];
  // The rest is 4,294,971,492 - 4,294,965,248 = 6,244 bytes.
  EXPECT_EQ(le32(second + 10), DWORD(size - 0xFFFFF800ull));
  EXPECT_EQ(recs[second + 25] & 0x80, 0);
  // The second extent starts 2,097,151 sectors after the first, without a gap.
  EXPECT_EQ(le32(second + 2), le32(2) + 0xFFFFF800u / 2048);
  settings.SetFileSystemInterface(nullptr);
}

TEST(IsoImage, FileBetween2And4GiBGetsItsTrueLength) {
  CImageNode node;
  // 3 GiB would be negative as a signed 32-bit number; it must still count as one extent. The two
  // values below are the exact limit and one byte above it.
  node.recordedSize = 0xC0000000ull;
  EXPECT_EQ(CImage::ExtentCount(node), 1u);
  node.recordedSize = 0xFFFFF800ull;
  EXPECT_EQ(CImage::ExtentCount(node), 1u);
  node.recordedSize = 0xFFFFF801ull;
  EXPECT_EQ(CImage::ExtentCount(node), 2u);
}

TEST(IsoImage, TwoFilesLayoutAsDocumented) {
  TempDir dir;
  WriteFile(dir.Path() + "/A", "a");
  WriteFile(dir.Path() + "/B", "b");
  CCdpBaseDirInterface source(dir.Path().c_str());
  CCdpImageData settings = Settings(CDP_FLAG_ISO9660);
  settings.SetFileSystemInterface(&source);
  int result = -1;
  CCdp cdp(nullptr, settings, result);
  ASSERT_EQ(result, 0);
  CImage* image = cdp.Engine()->Image();
  EXPECT_EQ(image->m_nodes[0].recordedSize, 2048u);
  // The root's path table record is 8 fixed bytes, a one-byte name and a padding byte.
  EXPECT_EQ(image->m_pathTables[0].bytes, 10u);
  EXPECT_EQ(image->m_pathTables[0].address, 18u);
  // Blocks 16 and 17 hold the descriptors and 18 and 19 the two byte orders of the path table. The
  // root follows at 20, the files at 21 and 22, and the total is 23 blocks.
  EXPECT_EQ(image->m_nodes[0].dataAddress, 20u);
  EXPECT_EQ(image->m_nodes[1].dataAddress, 21u);
  EXPECT_EQ(image->m_nodes[2].dataAddress, 22u);
  EXPECT_EQ(cdp.Size(), 23u);
  settings.SetFileSystemInterface(nullptr);
}

TEST(IsoImage, FileThatChangedSizeFailsTheProduction) {
  TempDir dir;
  std::string src = dir.Path() + "/src";
  ::mkdir(src.c_str(), 0755);
  WriteFile(src + "/file.bin", std::string(10000, 'x'));
  CCdpBaseDirInterface source(src.c_str());
  CCdpImageData settings = Settings(CDP_FLAG_ISO9660);
  settings.SetFileSystemInterface(&source);
  int result = -1;
  CCdp cdp(nullptr, settings, result);
  ASSERT_EQ(result, 0);
  WriteFile(src + "/file.bin", std::string(100, 'x'));  // shrinks after the layout
  DWORD bs = 0, off = 0;
  // Start still succeeds, because the shrunken file is noticed only when its data is read for the
  // image.
  ASSERT_EQ(cdp.Start(bs, off, 117504, 39168, 0), 0);
  DWORD blocks = 0;
  while (blocks < cdp.Size()) {
    // A null answer is how the consumer learns that production ended early. Each successful
    // BufferGet is paired with a BufferRelease, which gives the space back to the producer.
    if (cdp.BufferGet(1) == nullptr) break;
    cdp.BufferRelease();
    ++blocks;
  }
  EXPECT_LT(blocks, cdp.Size());
  // Stop answers the cause that BufferGet could not give, and Failure then names the file and the
  // item being read.
  EXPECT_EQ(cdp.Stop(FALSE), kCdpSourceFailed);
  EXPECT_EQ(cdp.Failure().path, src + "/file.bin");
  EXPECT_EQ(cdp.Failure().item, "file data");
  settings.SetFileSystemInterface(nullptr);
}

TEST(IsoImage, UnlistableFolderAndLinkLoopAreLayoutErrors) {
  TempDir dir;
  std::string src = dir.Path() + "/src";
  ::mkdir(src.c_str(), 0755);
  ::mkdir((src + "/sub").c_str(), 0755);
  // The target is resolved from the link's own folder, so "up" leads back to src, an ancestor of
  // the link.
  ASSERT_EQ(::symlink("..", (src + "/sub/up").c_str()), 0);
  CCdpBaseDirInterface source(src.c_str());
  CCdpImageData settings = Settings(CDP_FLAG_ISO9660);
  settings.SetFileSystemInterface(&source);
  int result = -1;
  { CCdp cdp(nullptr, settings, result); }
  EXPECT_EQ(result, kCdpSourceFailed);
  // Must be an ASSERT: the lines below index the first entry.
  ASSERT_FALSE(source.LayoutErrors().empty());
  EXPECT_NE(source.LayoutErrors()[0].find("/sub/up"), std::string::npos);
  EXPECT_NE(source.LayoutErrors()[0].find("loop"), std::string::npos);
  settings.SetFileSystemInterface(nullptr);

  // Root may list a folder whatever its mode, so this half runs only for ordinary users.
  if (::geteuid() != 0) {
    ::unlink((src + "/sub/up").c_str());
    ::chmod((src + "/sub").c_str(), 0);
    // A new source starts with an empty error list, so the first entry belongs to this layout and
    // not to the link loop. The mode is restored afterwards so that the folder can be removed.
    CCdpBaseDirInterface locked(src.c_str());
    settings.SetFileSystemInterface(&locked);
    { CCdp cdp(nullptr, settings, result); }
    EXPECT_EQ(result, kCdpSourceFailed);
    ASSERT_FALSE(locked.LayoutErrors().empty());
    EXPECT_NE(locked.LayoutErrors()[0].find("/sub"), std::string::npos);
    ::chmod((src + "/sub").c_str(), 0755);
    settings.SetFileSystemInterface(nullptr);
  }
}

TEST(IsoImage, DeepTreeNeedsNoDeepStack) {
  TempDir dir;
  std::string path = dir.Path();
  for (int i = 0; i < 300; ++i) {
    path += "/d";
    ::mkdir(path.c_str(), 0755);
  }
  CCdpBaseDirInterface source(dir.Path().c_str());
  CCdpImageData settings = Settings(CDP_FLAG_ISO9660 | CDP_FLAG_JOLIET);
  settings.SetFileSystemInterface(&source);
  int result = -1;
  CCdp cdp(nullptr, settings, result);
  EXPECT_EQ(result, 0);
  // The 300 nested folders and the root.
  EXPECT_EQ(cdp.Engine()->Image()->m_pathTables[0].folders.size(), 301u);
  settings.SetFileSystemInterface(nullptr);
}

TEST(IsoImage, AbortEndsTheProducerPromptly) {
  TempDir dir;
  WriteFile(dir.Path() + "/f.bin", std::string(4 << 20, 'z'));
  CCdpBaseDirInterface source(dir.Path().c_str());
  CCdpImageData settings = Settings(CDP_FLAG_ISO9660);
  settings.SetFileSystemInterface(&source);
  // A manual-reset event, initially unset: once signalled it stays so, and a wait by one party
  // does not use up the signal for another.
  HANDLE abort = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  int result = -1;
  CCdp cdp(abort, settings, result);
  ASSERT_EQ(result, 0);
  DWORD bs = 0, off = 0;
  ASSERT_EQ(cdp.Start(bs, off, 117504, 39168, 0), 0);
  // The 4 MiB file alone is 2,048 blocks, far more than the 117,504 bytes given to Start can hold,
  // so the producer cannot have finished when Stop is called.
  ASSERT_NE(cdp.BufferGet(4), nullptr);  // the producer is under way and then blocks on the full ring
  cdp.BufferRelease();
  // An abort that was asked for is not a failure, so the answer is 0.
  EXPECT_EQ(cdp.Stop(TRUE), 0);
  // A zero timeout only polls: Stop(TRUE) must have signalled the caller's event by the time it
  // returns.
  EXPECT_EQ(WaitForSingleObject(abort, 0), WAIT_OBJECT_0);
  EXPECT_FALSE(cdp.IsRunning());
  CloseHandle(abort);
  settings.SetFileSystemInterface(nullptr);
}

TEST(IsoImage, BufferGetStopsAtTheEnd) {
  TempDir dir;
  WriteFile(dir.Path() + "/A", "a");
  CCdpBaseDirInterface source(dir.Path().c_str());
  CCdpImageData settings = Settings(CDP_FLAG_ISO9660);
  settings.SetFileSystemInterface(&source);
  int result = -1;
  CCdp cdp(nullptr, settings, result);
  ASSERT_EQ(result, 0);
  DWORD size = cdp.Size();
  DWORD bs = 0, off = 0;
  // The sizes are derived from the image so that a request for size + 1 blocks is refused for
  // passing the end, not for lack of room.
  ASSERT_EQ(cdp.Start(bs, off, 3 * (size + 1) * 2048, (size + 1) * 2048, 0), 0);
  EXPECT_EQ(bs, 2048u);
  // A refused request must consume nothing. With 22 blocks, 23 is refused, 21 succeeds, 2 is
  // refused with one block left, and 1 succeeds.
  EXPECT_EQ(cdp.BufferGet(size + 1), nullptr);
  ASSERT_NE(cdp.BufferGet(size - 1), nullptr);
  cdp.BufferRelease();
  EXPECT_EQ(cdp.BufferGet(2), nullptr);
  ASSERT_NE(cdp.BufferGet(1), nullptr);
  cdp.BufferRelease();
  EXPECT_EQ(cdp.Stop(FALSE), 0);
  settings.SetFileSystemInterface(nullptr);
}

// A Mode 2 (CD-ROM XA) image asked for as bare 2,048-byte blocks, as an
// ISO file is written: every block comes, its trailer as zero blocks, and
// the file is an ISO image that the readers open.
TEST(IsoImage, AMode2ImageStreamsWholeAsBareUserData) {
  QEL_REQUIRE_TOOL("isoinfo");
  QEL_REQUIRE_TOOL("osirrox");
  TempDir dir;
  const std::string src = dir.Path() + "/src";
  ::mkdir(src.c_str(), 0755);
  ::mkdir((src + "/docs").c_str(), 0755);
  WriteFile(src + "/readme.txt", "hello\n");
  WriteFile(src + "/docs/Größe.bin", std::string(70000, 'g'));
  CCdpBaseDirInterface source(src.c_str());
  CCdpImageData settings = Settings(CDP_FLAG_ISO9660 | CDP_FLAG_JOLIET | CDP_FLAG_XA);
  // Settings switches the trailer off, so the flag has to go before the trailer length below can
  // count.
  settings.m_flags &= ~CDP_FLAG_NO_TRAILER;
  settings.m_trailer = 150;
  settings.SetFileSystemInterface(&source);
  int result = -1;
  CCdp cdp(nullptr, settings, result);
  ASSERT_EQ(result, 0);
  ASSERT_TRUE(cdp.Engine()->IsXa());
  const DWORD size = cdp.Size();
  // Asking for 2,048 overrides the 2,352-byte blocks in which an XA image is otherwise delivered,
  // as the tests above read it.
  DWORD bs = 2048, off = 0;
  const DWORD most = 26;  // what a recorder takes at a time
  ASSERT_EQ(cdp.Start(bs, off, 4 * 2448 * 512, 2448 * 512, 0), 0);
  std::string image;
  for (DWORD left = size; left > 0;) {
    const DWORD n = std::min(left, most);
    const BYTE* p = cdp.BufferGet(n);
    ASSERT_NE(p, nullptr) << "block " << size - left << " of " << size;
    // The bytes are copied before the release, after which the producer may reuse that space.
    image.append(reinterpret_cast<const char*>(p), static_cast<size_t>(n) * 2048);
    cdp.BufferRelease();
    left -= n;
  }
  EXPECT_EQ(cdp.Stop(FALSE), 0);
  settings.SetFileSystemInterface(nullptr);
  EXPECT_EQ(image.substr(image.size() - 150 * 2048), std::string(150 * 2048, '\0'));
  const std::string iso = dir.Path() + "/out.iso";
  std::ofstream(iso, std::ios::binary) << image;
  const std::string d = Shell("isoinfo -d -i '" + iso + "'");
  EXPECT_NE(d.find("Volume id: TESTVOL"), std::string::npos) << d;
  int rc = 0;
  const std::string out = dir.Path() + "/x";
  const std::string x = Shell("osirrox -indev '" + iso + "' -extract / '" + out + "' 2>&1", &rc);
  ASSERT_EQ(rc, 0) << x;
  const std::string diff = Shell("diff -r '" + src + "' '" + out + "'", &rc);
  EXPECT_EQ(rc, 0) << diff;
}

// The consumer that gives up on a production that had already failed (it
// sets the abort, as a job does after a read error, and stops the engine)
// still gets the failure and its reason, in the answer and in the log.
TEST(IsoImage, AProductionFailureBeforeTheAbortIsStillReported) {
  TempDir dir;
  WriteFile(dir.Path() + "/A", "a");
  CCdpBaseDirInterface source(dir.Path().c_str());
  CCdpImageData settings = Settings(CDP_FLAG_ISO9660);
  settings.SetFileSystemInterface(&source);
  HANDLE abort = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  int result = -1;
  CCdp cdp(abort, settings, result);
  ASSERT_EQ(result, 0);
  CaptureLog log;
  cdp.SetLog(&log);
  // Blocks of 2,048 bytes whose data would start 8 bytes in: no sector fits.
  DWORD bs = 2048, off = 8;
  // The mismatch does not fail Start; it ends production, and the consumer first sees it as a null
  // block.
  ASSERT_EQ(cdp.Start(bs, off, 117504, 39168, 0), 0);
  EXPECT_EQ(cdp.BufferGet(1), nullptr);
  // Set only after the failure has been seen, so Stop finds both an abort and an earlier failure
  // and must report the failure.
  SetEvent(abort);
  EXPECT_EQ(cdp.Stop(FALSE), kCdpProductionFailed);
  EXPECT_NE(cdp.Failure().reason.find("form"), std::string::npos) << cdp.Failure().reason;
  ASSERT_FALSE(log.ids.empty());
  // The message id is a fixed base plus the failure code, so the log and Stop name the same cause.
  EXPECT_EQ(log.ids[0], 16688u + kCdpProductionFailed);
  CloseHandle(abort);
  settings.SetFileSystemInterface(nullptr);
}

namespace {

// Streams the image of `settings` into a sparse file: blocks that are all
// zero become holes, so an image holding a 4 GiB sparse file costs little
// disk.
bool StreamSparse(CCdpImageData& settings, const std::string& path) {
  int result = -1;
  CCdp cdp(nullptr, settings, result);
  if (result != 0) return false;
  DWORD bs = 0, off = 0;
  const DWORD chunk = 256;
  if (cdp.Start(bs, off, 3 * chunk * 2048, chunk * 2048, 0) != 0) return false;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  static const std::vector<BYTE> zero(chunk * 2048, 0);
  DWORD remaining = cdp.Size();
  long long at = 0;
  while (remaining > 0) {
    DWORD n = std::min<DWORD>(remaining, chunk);
    BYTE* p = cdp.BufferGet(n);
    if (p == nullptr) break;
    size_t bytes = static_cast<size_t>(n) * bs;
    // One non-zero byte causes the whole chunk to be written; otherwise only the position moves on
    // and the file keeps a hole there.
    if (std::memcmp(p, zero.data(), bytes) != 0) {
      ::fseeko(f, at, SEEK_SET);
      std::fwrite(p, 1, bytes, f);
    }
    at += static_cast<long long>(bytes);
    cdp.BufferRelease();
    remaining -= n;
  }
  std::fflush(f);
  // Sets the full length, which would fall short if the last chunks were holes. The flush before
  // it keeps buffered data ahead of this call on the bare descriptor.
  bool ok = remaining == 0 && ::ftruncate(::fileno(f), at) == 0;
  std::fclose(f);
  // Stop stands first in the condition so that it runs even when writing has failed.
  return cdp.Stop(FALSE) == 0 && ok;
}

}  // namespace

TEST(IsoImage, ReadersSeeTheWholeSizeOfAFileAbove4GiB) {
  TempDir dir;
  std::string src = dir.Path() + "/src";
  ::mkdir(src.c_str(), 0755);
  std::string big = src + "/huge.bin";
  const ULONGLONG size = 0x100000000ull + 4096 + 100;
  WriteFile(big, "");
  ASSERT_EQ(::truncate(big.c_str(), static_cast<off_t>(size)), 0);
  WriteFile(src + "/after.txt", "after\n");
  CCdpBaseDirInterface source(src.c_str());
  CCdpImageData settings = Settings(CDP_FLAG_ISO9660 | CDP_FLAG_JOLIET);
  settings.SetFileSystemInterface(&source);
  std::string iso = dir.Path() + "/big.iso";
  ASSERT_TRUE(StreamSparse(settings, iso));
  settings.SetFileSystemInterface(nullptr);
  std::string lsdl = Shell("xorriso -indev '" + iso + "' -find / -exec lsdl");
  // The extents must be added up to one file of 4,294,971,492 bytes, in the ISO 9660 tree here and
  // in the Joliet tree below.
  EXPECT_NE(lsdl.find(std::to_string(size)), std::string::npos) << lsdl;
  std::string jl = Shell("xorriso -joliet on -indev '" + iso + "' -find / -exec lsdl");
  EXPECT_NE(jl.find(std::to_string(size)), std::string::npos) << jl;
  EXPECT_NE(jl.find("huge.bin"), std::string::npos) << jl;
  // isoinfo lists one record per extent: 0xFFFFF800 bytes and the rest.
  std::string l = Shell("isoinfo -l -i '" + iso + "'");
  EXPECT_NE(l.find("4294965248"), std::string::npos) << l;
  EXPECT_NE(l.find(std::to_string(size - 0xFFFFF800ull)), std::string::npos) << l;
  // The small file after the big one reads back intact.
  std::string after = Shell("isoinfo -i '" + iso + "' -x '/AFTER.TXT;1'");
  // Reading this file depends on its address lying past both extents, 2,097,151 and 4 sectors
  // long; a wrapped or truncated length would have placed it elsewhere.
  EXPECT_EQ(after, "after\n");
}
