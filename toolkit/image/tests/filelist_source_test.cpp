// File-list source: names and folders from the list, the end of a folder at
// the first missing key, and list entries that are malformed or name files
// that do not exist, which fail the layout with their place in the list.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>

#include "image/engine.h"
#include "image/filelist_source.h"
#include "qeltest/peer_tool.h"
#include "qeltest/temp_folder.h"
#include "win32/files.h"
#include "qeltest/expect_raise.h"

namespace {

using qeltest::Shell;

// Members are initialised in declaration order, so folder has to stay above path, which reads it.
struct ListDir {
  qeltest::TempFolder folder{"qelfl"};
  const std::string path = folder.Path();
};

// The settings hold only a pointer to the caller's source, so the source must stay alive for as
// long as an engine built from them reads it.
CCdpImageData Settings(CCdpFileSysInterface* source) {
  CCdpImageData s;
  s.m_flags = CDP_FLAG_ISO9660 | CDP_FLAG_JOLIET | CDP_FLAG_NO_TRAILER;
  s.SetFileSystemInterface(source);
  return s;
}

}  // namespace

TEST(FileListSource, BuildsTheListedTree) {
  ListDir dir;
  std::ofstream(dir.path + "/one.bin") << "first file";
  std::ofstream(dir.path + "/two.bin") << "second";
  // The list mixes its spelling on purpose: <SubSection> finds [subsection], <f> works like <F>,
  // and blanks around "=" and at the end of a line are ignored. Keys are taken in sequence, so
  // [subsection] yields 0000, finds no 0001 and ends there; 0002 with skipped.dat is never
  // reached.
  std::ofstream(dir.path + "/list.ini") << "[Root]\n"
                                        << "0000=<F><><MixedCase.Txt><><" << dir.path << "/one.bin>\n"
                                        << "0001=<D><SubSection><Folder><><>\n"
                                        << "[subsection]\n"
                                        << "0000 = <f><><inner.dat><INNER.DAT><" << dir.path << "/two.bin>  \n"
                                        << "0002=<f><><skipped.dat><><" << dir.path << "/two.bin>\n";
  CCdpFileListInterface source((dir.path + "/list.ini").c_str());
  CCdpFileData entry;
  // Source value 0 stands for the root, so this walk reads [Root]. The same entry record is filled
  // again by each later call.
  void* find = source.FindFirst(0, &entry);
  ASSERT_NE(find, CDP_INVALID_HANDLE);
  EXPECT_STREQ(entry.m_longName, "MixedCase.Txt");
  // The short-name field of the entry is empty, so the name is made from the long one in upper
  // case.
  EXPECT_STREQ(entry.m_shortName, "MIXEDCASE.TXT");
  // The size comes from the file on disk: "first file" is 10 bytes.
  EXPECT_EQ(entry.m_size, 10u);
  ASSERT_EQ(source.FindNext(find, &entry), 1);
  EXPECT_STREQ(entry.m_longName, "Folder");
  EXPECT_EQ(entry.m_attributes, 0x10u);
  // [Root] has no key 0002, which ends the walk with 0 and not with an error.
  EXPECT_EQ(source.FindNext(find, &entry), 0);
  source.FindClose(find);

  CCdpFileListInterface imageSource((dir.path + "/list.ini").c_str());
  CCdpImageData settings = Settings(&imageSource);
  std::string iso = dir.path + "/out.iso";
  // Starts at a value that is not success, so the 0 checked below must have come from the
  // constructor.
  int result = -1;
  {
    CCdp cdp(nullptr, settings, result);
    ASSERT_EQ(result, 0);
    DWORD bs = 0, off = 0;
    // Start fills bs, which the loop below uses as the number of bytes to write for each block.
    ASSERT_EQ(cdp.Start(bs, off, 117504, 39168, 0), 0);
    std::ofstream out(iso, std::ios::binary);
    for (DWORD i = 0; i < cdp.Size(); ++i) {
      // Each block is borrowed: it is written out before BufferRelease gives it back, and one
      // release answers each successful get.
      BYTE* p = cdp.BufferGet(1);
      ASSERT_NE(p, nullptr);
      out.write(reinterpret_cast<char*>(p), bs);
      cdp.BufferRelease();
    }
    // The end of this block also closes the output stream, so the image is complete on disk before
    // isoinfo opens it.
    EXPECT_EQ(cdp.Stop(FALSE), 0);
  }
  settings.SetFileSystemInterface(nullptr);
  std::string listing = Shell("isoinfo -J -l -i '" + iso + "'");
  EXPECT_NE(listing.find("MixedCase.Txt"), std::string::npos) << listing;
  EXPECT_NE(listing.find("inner.dat"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("skipped.dat"), std::string::npos) << listing;
  // ISO 9660 shows the upper-case names with version ;1. Getting "second" back proves that the
  // entry leads to the data of two.bin, not just that its name is listed.
  EXPECT_EQ(Shell("isoinfo -i '" + iso + "' -x '/FOLDER/INNER.DAT;1'"), "second");
}

TEST(FileListSource, MissingFilesAndMalformedEntriesFailTheLayout) {
  struct Case {
    const char* value;
    const char* reported;
  };
  // The first row is well formed but its file is missing, so the error must name the file. The
  // others break the entry itself: an unknown type letter, an empty name, a folder without a
  // section, and too few fields. Those must be reported by section and key.
  const Case cases[] = {
      {"<F><><gone.txt><><@/gone.txt>", "gone.txt"},
      {"<X><><bad.txt><><@/x>", "[Root] 0000"},
      {"<F><><><><@/x>", "[Root] 0000"},
      {"<D><><nosection><><>", "[Root] 0000"},
      {"<F><><short>", "[Root] 0000"},
  };
  for (const Case& c : cases) {
    ListDir dir;
    std::string value = c.value;
    // "@" stands for the temporary folder, whose path is known only at run time. Rows without it
    // are used as they are.
    size_t at = value.find('@');
    if (at != std::string::npos) value.replace(at, 1, dir.path);
    std::ofstream(dir.path + "/list.ini") << "[Root]\n0000=" << value << "\n";
    CCdpFileListInterface source((dir.path + "/list.ini").c_str());
    CCdpImageData settings = Settings(&source);
    // The layout runs inside the constructor, so the engine can be destroyed at once; the source
    // keeps the error texts.
    int result = -1;
    { CCdp cdp(nullptr, settings, result); }
    settings.SetFileSystemInterface(nullptr);
    EXPECT_EQ(result, kCdpSourceFailed) << c.value;
    // Has to be an ASSERT, because the next line reads element 0.
    ASSERT_EQ(source.LayoutErrors().size(), 1u) << c.value;
    EXPECT_NE(source.LayoutErrors()[0].find(c.reported), std::string::npos) << source.LayoutErrors()[0];
  }
}

// A folder entry that names its own section, or that of a folder it lies
// in, is a cycle: a layout error naming the list, section and key, instead
// of a walk around it until the node table is full.
TEST(FileListSource, SectionCyclesFailTheLayoutWithTheirPlace) {
  struct Case {
    const char* list;
    const char* reported;
  };
  // The rows go from short to long cycles: [Root] lists itself; [A] lists itself under the
  // spelling "a", so the comparison must ignore case; and [A] leads to [B], which leads back to
  // [A]. In the last row key 0000 of [B] is a valid file, so the error must point to 0001.
  const Case cases[] = {
      {"[Root]\n0000=<D><Root><again><><>\n", "list.ini [Root] 0000: the folder \"again\" lists section [Root]"},
      {"[Root]\n0000=<D><A><a><><>\n[A]\n0000=<D><a><self><><>\n", "list.ini [A] 0000: the folder \"self\""},
      {"[Root]\n0000=<D><A><a><><>\n[A]\n0000=<D><B><b><><>\n[B]\n0000=<F><><f><><@/f>\n0001=<D><A><up><><>\n",
       "list.ini [B] 0001: the folder \"up\" lists section [A]"},
  };
  for (const Case& c : cases) {
    ListDir dir;
    std::ofstream(dir.path + "/f") << "file";
    std::string list = c.list;
    size_t at = list.find('@');
    if (at != std::string::npos) list.replace(at, 1, dir.path);
    std::ofstream(dir.path + "/list.ini") << list;
    CCdpFileListInterface source((dir.path + "/list.ini").c_str());
    CCdpImageData settings = Settings(&source);
    int result = -1;
    { CCdp cdp(nullptr, settings, result); }
    settings.SetFileSystemInterface(nullptr);
    EXPECT_EQ(result, kCdpSourceFailed) << c.list;
    ASSERT_EQ(source.LayoutErrors().size(), 1u) << c.list;
    EXPECT_NE(source.LayoutErrors()[0].find(c.reported), std::string::npos) << source.LayoutErrors()[0];
  }
  // A section listed by two folders side by side is no cycle.
  ListDir dir;
  // [Shared] is reached twice but never from within itself. It has no keys, which makes two empty
  // folders and no error.
  std::ofstream(dir.path + "/list.ini") << "[Root]\n0000=<D><Shared><one><><>\n0001=<D><Shared><two><><>\n"
                                        << "[Shared]\n";
  CCdpFileListInterface source((dir.path + "/list.ini").c_str());
  CCdpImageData settings = Settings(&source);
  int result = -1;
  { CCdp cdp(nullptr, settings, result); }
  settings.SetFileSystemInterface(nullptr);
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(source.LayoutErrors().empty());
}

TEST(FileListSource, StaleSourceValueIsAnInvalidArgument) {
  // A list that cannot be read does not fail the constructor; it shows up as a find that yields no
  // handle.
  CCdpFileListInterface source("/nonexistent/list.ini");
  CCdpFileData entry;
  EXPECT_EQ(source.FindFirst(0, &entry), CDP_INVALID_HANDLE);
  // No find has handed out the value 5, so Open must raise instead of returning a handle.
  EXPECT_RAISES(source.Open(5, CCdpObject::eFileData), CInvalidArgException);
}
