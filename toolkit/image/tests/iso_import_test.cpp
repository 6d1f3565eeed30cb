// The import reader against isoinfo's and xorriso's listings of the same
// images: images written by xorriso and genisoimage, libcdio's test images
// (Joliet, deep directories, a file in several extents), and damaged or
// forged images that must answer a code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "core/tests/capture_log.h"
#include "image/engine.h"
#include "image/folder_source.h"
#include "image/iso_import.h"
#include "qeltest/peer_tool.h"
#include "qeltest/temp_folder.h"
#include "win32/byte_order.h"

namespace {

const std::string kData = std::string(QEL_TESTDATA_DIR) + "/libcdio/";

// Blocks of an image file, as a disc reader would give them.
class FileBlocks : public CCdiReader {
 public:
  explicit FileBlocks(const std::string& path) : m_in(path, std::ios::binary) {}
  BOOL Open(DWORD& blockSize, DWORD& headerOffset, DWORD& startAddress) override {
    blockSize = 2048;
    headerOffset = 0;
    startAddress = 0;
    return m_in.good() ? TRUE : FALSE;
  }
  BOOL Read(BYTE* buffer, DWORD address, DWORD count) override {
    m_in.clear();
    m_in.seekg(static_cast<std::streamoff>(address) * 2048);
    m_in.read(reinterpret_cast<char*>(buffer), static_cast<std::streamsize>(count) * 2048);
    ++reads;
    return m_in.gcount() == static_cast<std::streamsize>(count) * 2048 ? TRUE : FALSE;
  }
  BOOL Close() override { return TRUE; }
  int reads = 0;

 private:
  std::ifstream m_in;
};

// Blocks held in memory, for forged file systems.
class MemoryBlocks : public CCdiReader {
 public:
  std::vector<BYTE> bytes;
  BOOL Open(DWORD& blockSize, DWORD& headerOffset, DWORD& startAddress) override {
    blockSize = 2048;
    headerOffset = startAddress = 0;
    return TRUE;
  }
  BOOL Read(BYTE* buffer, DWORD address, DWORD count) override {
    const size_t at = static_cast<size_t>(address) * 2048, n = static_cast<size_t>(count) * 2048;
    if (at + n > bytes.size()) return FALSE;
    std::memcpy(buffer, &bytes[at], n);
    return TRUE;
  }
  BOOL Close() override { return TRUE; }
};

struct Entry {
  ULONGLONG size = 0;
  LONG location = 0;
  bool directory = false;
};

// The merged tree: path -> entry, long names.
std::map<std::string, Entry> Tree(CCdi& cdi, DWORD parent = 0, const std::string& path = "") {
  std::map<std::string, Entry> tree;
  CCdpFileData file;
  void* find = cdi.FindFirst(parent, &file);
  if (find == CDP_INVALID_HANDLE) return tree;
  do {
    const std::string name = path + "/" + file.m_longName;
    const bool directory = (file.m_attributes & CDP_ATTR_FOLDER) != 0;
    tree[name] = {file.m_size, file.m_location, directory};
    if (directory) {
      for (auto& [p, e] : Tree(cdi, file.m_sourceValue, name)) tree[p] = e;
    }
  } while (cdi.FindNext(find, &file) != 0);
  cdi.FindClose(find);
  return tree;
}

std::string Normal(std::string name) {
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (name.size() > 1 && name.back() == '.') name.pop_back();
  return name;
}

// isoinfo -l: path -> (summed size, first extent) of every file and folder.
std::map<std::string, Entry> IsoInfo(const std::string& image, bool joliet) {
  const std::string text = qeltest::Shell("isoinfo -l " + std::string(joliet ? "-J " : "") + "-i " +
                                          qeltest::ShellQuote(image) + " 2>/dev/null");
  std::map<std::string, Entry> tree;
  std::istringstream in(text);
  std::string line, folder;
  const std::string head = "Directory listing of ";
  while (std::getline(in, line)) {
    if (line.rfind(head, 0) == 0) {
      folder = line.substr(head.size());
      if (!folder.empty() && folder.back() == '/') folder.pop_back();
      continue;
    }
    // "[ extent flags]  name"; isoinfo leaves out the "]" when the flags
    // print wider than two digits.
    const size_t open = line.find('[');
    if (line.size() < 20 || open == std::string::npos) continue;
    size_t at = open + 1;
    while (at < line.size() && line[at] == ' ') ++at;
    while (at < line.size() && line[at] != ' ') ++at;  // the extent
    while (at < line.size() && line[at] == ' ') ++at;
    while (at < line.size() && line[at] != ' ' && line[at] != ']') ++at;  // the flags
    if (at < line.size() && line[at] == ']') ++at;
    std::string name = line.substr(at);
    while (!name.empty() && name.front() == ' ') name.erase(0, 1);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (name == "." || name == ".." || name.empty()) continue;
    if (name.size() >= 2 && name[name.size() - 2] == ';') name.resize(name.size() - 2);
    unsigned long long size = 0;
    char flags[16] = {};
    std::sscanf(line.c_str(), "%15s %*d %*d %*d %llu", flags, &size);
    long extent = std::strtol(line.c_str() + open + 1, nullptr, 10);
    const std::string path = folder + "/" + name;
    auto it = tree.find(path);
    if (it == tree.end()) {
      tree[path] = {size, static_cast<LONG>(extent), flags[0] == 'd'};
    } else if (!it->second.directory) {
      it->second.size += size;  // a further extent of the same file
    }
  }
  return tree;
}

// xorriso's listing: normalised path -> size (0 for folders).
std::map<std::string, ULONGLONG> Xorriso(const std::string& image) {
  const std::string text = qeltest::Shell("xorriso -rockridge off -indev " + qeltest::ShellQuote(image) +
                                          " -find / -exec lsdl 2>/dev/null");
  std::map<std::string, ULONGLONG> tree;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const size_t quote = line.find('\'');
    if (quote == std::string::npos || line.back() != '\'') continue;
    const std::string path = line.substr(quote + 1, line.size() - quote - 2);
    if (path == "/") continue;
    unsigned long long size = 0;
    std::sscanf(line.c_str(), "%*s %*d %*s %*s %llu", &size);
    tree[Normal(path)] = line[0] == 'd' ? 0 : size;
  }
  return tree;
}

void ExpectSameAsTools(const std::string& image, bool joliet, bool xorrisoToo = true, DWORD flags = 0) {
  FileBlocks blocks(image);
  CCdi cdi;
  ASSERT_EQ(cdi.Initialize(&blocks, FALSE), 0u) << image;
  CCdpImageData info;
  cdi.GetInfo(info);
  EXPECT_EQ(info.m_flags & flags, flags) << image;
  const auto ours = Tree(cdi);
  const auto listed = IsoInfo(image, joliet);
  ASSERT_FALSE(listed.empty()) << image;
  EXPECT_EQ(ours.size(), listed.size()) << image;
  for (const auto& [path, entry] : listed) {
    auto it = ours.find(path);
    ASSERT_NE(it, ours.end()) << image << " " << path;
    EXPECT_EQ(it->second.directory, entry.directory) << path;
    if (!entry.directory) {
      EXPECT_EQ(it->second.size, entry.size) << path;
      EXPECT_EQ(it->second.location, entry.location) << path;
    }
  }
  if (!xorrisoToo || !qeltest::ToolInstalled("xorriso")) return;
  const auto xorriso = Xorriso(image);
  EXPECT_EQ(xorriso.size(), ours.size()) << image;
  for (const auto& [path, entry] : ours) {
    auto it = xorriso.find(Normal(path));
    ASSERT_NE(it, xorriso.end()) << image << " " << path;
    if (!entry.directory) {
      EXPECT_EQ(it->second, entry.size) << path;
    }
  }
}

// A tree of folders and files for the tools to write.
std::string MakeTree(const std::string& root) {
  namespace fs = std::filesystem;
  fs::create_directories(root + "/Documents/Letters and Notes");
  fs::create_directories(root + "/empty folder");
  fs::create_directories(root + "/a/b/c/d/e/f/g/h/i");
  std::ofstream(root + "/readme.txt") << "hello";
  std::ofstream(root + "/A rather long file name beyond eight dot three.text") << std::string(5000, 'x');
  std::ofstream(root + "/Documents/Letters and Notes/letter one.txt") << std::string(70000, 'l');
  std::ofstream(root + "/Documents/empty.dat").close();
  std::ofstream(root + "/Documents/also empty.dat").close();
  std::ofstream(root + "/a/b/c/d/e/f/g/h/i/deep.bin") << std::string(3000, 'd');
  std::ofstream(root + "/a/b/c/d/e/f/g/h/i/f.txt") << "nine folders down";
  return root;
}

TEST(IsoImport, ImagesOfOtherToolsMatchTheirListings) {
  QEL_REQUIRE_TOOL("isoinfo");
  qeltest::TempFolder folder("isoimport-tools");
  const std::string tree = MakeTree(folder.Path() + "/tree");
  struct Case {
    const char* name;
    const char* command;
    DWORD flags;      // file systems that must be found
    bool xorrisoToo;  // xorriso lists the Rock Ridge relocation folder beside the Joliet tree
  };
  // With Rock Ridge (-R) genisoimage moves the folders below the eighth
  // level into RR_MOVED in the ISO 9660 tree; Joliet and UDF keep them in
  // place.
  const Case cases[] = {{"xorriso.iso", "xorriso -as mkisofs -quiet -J -o %s %t", CDP_FLAG_ISO9660 | CDP_FLAG_JOLIET,
                         true},
                        {"genisoimage.iso", "genisoimage -quiet -J -udf -o %s %t",
                         CDP_FLAG_ISO9660 | CDP_FLAG_JOLIET | CDP_FLAG_UDF, true},
                        {"genisoimage-rr.iso", "genisoimage -quiet -J -R -o %s %t", CDP_FLAG_ISO9660 | CDP_FLAG_JOLIET,
                         false},
                        {"genisoimage-rr-udf.iso", "genisoimage -quiet -J -R -udf -o %s %t",
                         CDP_FLAG_ISO9660 | CDP_FLAG_JOLIET | CDP_FLAG_UDF, false}};
  for (const Case& c : cases) {
    const std::string tool = std::string(c.command).substr(0, std::string(c.command).find(' '));
    if (!qeltest::ToolInstalled(tool)) continue;
    const std::string image = folder.Path() + "/" + c.name;
    std::string command = c.command;
    command.replace(command.find("%s"), 2, qeltest::ShellQuote(image));
    command.replace(command.find("%t"), 2, qeltest::ShellQuote(tree));
    ASSERT_TRUE(qeltest::RunTool(command).Ok()) << command;
    ExpectSameAsTools(image, true, c.xorrisoToo, c.flags);
  }
}

// 7z's listing (it reads the Joliet tree): path -> size (0 for folders).
std::map<std::string, ULONGLONG> SevenZip(const std::string& image) {
  const std::string text = qeltest::Shell("7z l -slt -ba " + qeltest::ShellQuote(image) + " 2>/dev/null");
  std::map<std::string, ULONGLONG> tree;
  std::istringstream in(text);
  std::string line, path;
  while (std::getline(in, line)) {
    if (line.rfind("Path = ", 0) == 0) {
      path = "/" + line.substr(7);
      tree[path] = 0;
    } else if (line.rfind("Size = ", 0) == 0 && !path.empty()) {
      tree[path] = std::strtoull(line.c_str() + 7, nullptr, 10);
    }
  }
  return tree;
}

// Discs made on Linux whose ISO 9660 tree holds entries that their Joliet
// tree does not (a Rock Ridge link, a path longer than Joliet's 240 bytes,
// an entry hidden from Joliet) import everything Joliet names, as 7z and
// isoinfo -J list it, entries only Joliet holds (hidden from ISO 9660)
// included; what is left out is named. A resource fork, which Joliet does
// not hold, stays with its file.
TEST(IsoImport, EntriesOnlyTheIsoTreeHoldsAreLeftOutAndNamed) {
  for (const char* tool : {"isoinfo", "7z", "xorriso", "genisoimage"}) QEL_REQUIRE_TOOL(tool);
  qeltest::TempFolder folder("isoimport-leftout");
  namespace fs = std::filesystem;
  const std::string tree = folder.Path() + "/tree";
  fs::create_directories(tree + "/docs");
  std::ofstream(tree + "/readme.txt") << "hello";
  std::ofstream(tree + "/docs/a.txt") << std::string(3000, 'a');
  fs::create_symlink("readme.txt", tree + "/link");
  std::string deep = tree + "/deep", deepIso = "\\deep";
  for (int i = 1; i <= 5; ++i) {
    const std::string name = "folder_with_a_rather_long_name_number_0" + std::to_string(i) + "_xxxxxxxxxx";
    deep += "/" + name;
    if (i <= 2) deepIso += "\\" + name;
  }
  fs::create_directories(deep);
  std::ofstream(deep + "/deepfile.txt") << "deep";
  // A file with a resource fork (an AppleDouble companion).
  const std::string apple = folder.Path() + "/apple";
  fs::create_directories(apple);
  std::ofstream(apple + "/file.txt") << "data";
  {
    std::vector<BYTE> header(50 + 32 + 80, 0);
    const BYTE fixed[] = {0, 5, 0x16, 7, 0, 2, 0, 0};
    std::memcpy(header.data(), fixed, 8);
    header[25] = 2;  // two entries: Finder information and resource fork
    const DWORD entries[2][3] = {{9, 50, 32}, {2, 82, 80}};
    for (int e = 0; e < 2; ++e)
      for (int k = 0; k < 3; ++k)
        for (int b = 0; b < 4; ++b) header[26 + e * 12 + k * 4 + b] = static_cast<BYTE>(entries[e][k] >> (24 - 8 * b));
    std::memcpy(&header[50], "TEXTttxt", 8);
    std::ofstream(apple + "/._file.txt", std::ios::binary)
        .write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
  }
  struct Case {
    const char* name;
    std::string command;
    std::vector<std::string> leftOut;
  };
  const Case cases[] = {
      {"links.iso", "xorriso -as mkisofs -quiet -J -R -o %s " + tree, {deepIso + "\\FOLDER_W\\", "\\LINK."}},
      {"hidden.iso", "genisoimage -quiet -J -hide-joliet readme.txt -hide docs/a.txt -o %s " + tree, {"\\README.TXT"}},
      {"apple.iso", "genisoimage -quiet -J -r -apple --osx-double -o %s " + apple, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string image = folder.Path() + "/" + c.name;
    std::string command = c.command;
    command.replace(command.find("%s"), 2, qeltest::ShellQuote(image));
    ASSERT_TRUE(qeltest::RunTool(command).Ok()) << command;
    ExpectSameAsTools(image, true, false);
    FileBlocks blocks(image);
    CCdi cdi;
    ASSERT_EQ(cdi.Initialize(&blocks, FALSE), 0u);
    const auto ours = Tree(cdi);
    const auto listed = SevenZip(image);
    ASSERT_FALSE(listed.empty());
    EXPECT_EQ(ours.size(), listed.size());
    for (const auto& [path, size] : listed) {
      auto it = ours.find(path);
      ASSERT_NE(it, ours.end()) << path;
      EXPECT_EQ(it->second.size, size) << path;
    }
    EXPECT_EQ(cdi.LeftOut(), c.leftOut);
    coretest::CaptureLog log;
    cdi.LogLeftOut(&log);
    ASSERT_EQ(log.texts.size(), c.leftOut.size());
    for (size_t k = 0; k < c.leftOut.size(); ++k) EXPECT_NE(log.texts[k].find(c.leftOut[k]), std::string::npos);
  }
  // The fork is the only child of its file: 80 bytes, the associated file.
  FileBlocks blocks(folder.Path() + "/apple.iso");
  CCdi cdi;
  ASSERT_EQ(cdi.Initialize(&blocks, FALSE), 0u);
  CCdpFileData file, fork;
  void* find = cdi.FindFirst(0, &file);
  ASSERT_NE(find, CDP_INVALID_HANDLE);
  EXPECT_STREQ(file.m_longName, "file.txt");
  EXPECT_EQ(file.m_size, 4u);
  void* child = cdi.FindFirst(file.m_sourceValue, &fork);
  ASSERT_NE(child, CDP_INVALID_HANDLE);
  EXPECT_EQ(fork.m_size, 80u);
  EXPECT_EQ(cdi.FindNext(child, &fork), 0);
  cdi.FindClose(child);
  cdi.FindClose(find);
}

TEST(IsoImport, LibcdioImagesMatchTheirListings) {
  QEL_REQUIRE_TOOL("isoinfo");
  struct Case {
    const char* image;
    bool joliet;
    bool xorriso;
  };
  for (const Case& c : {Case{"joliet.iso", true, true}, Case{"copying.iso", false, true},
                        Case{"multi_extent_8k.iso", false, true}, Case{"multi_extent_8k_joliet.iso", true, true}})
    ExpectSameAsTools(kData + c.image, c.joliet, c.xorriso);
}

// deep-directory.iso has no Joliet tree and moves its folders below the
// eighth level into RR_MOVED (Rock Ridge). isoinfo -l shows the ISO 9660
// records as they lie; xorriso follows the links and lists the folders in
// place, without RR_MOVED, and so does the import.
TEST(IsoImport, RockRidgeRelocatedFoldersStandInTheirPlace) {
  QEL_REQUIRE_TOOL("xorriso");
  const std::string image = kData + "deep-directory.iso";
  FileBlocks blocks(image);
  CCdi cdi;
  ASSERT_EQ(cdi.Initialize(&blocks, FALSE), 0u);
  const auto ours = Tree(cdi);
  const auto xorriso = Xorriso(image);
  ASSERT_FALSE(xorriso.empty());
  EXPECT_EQ(ours.size(), xorriso.size());
  for (const auto& [path, entry] : ours) {
    auto it = xorriso.find(Normal(path));
    ASSERT_NE(it, xorriso.end()) << path;
    if (!entry.directory) {
      EXPECT_EQ(it->second, entry.size) << path;
    }
  }
  auto deepest = ours.find("/1/2/3/4/5/6/7/8/9/10/11/12/13/14/14.TXT");
  ASSERT_NE(deepest, ours.end());
  // The file's own extent, as isoinfo lists it under RR_MOVED.
  EXPECT_EQ(deepest->second.location, IsoInfo(image, false).at("/RR_MOVED/14/14.TXT").location);
}

// Long Rock Ridge names continue in continuation areas (CE): reading the
// relocation entries costs no block read per file.
TEST(IsoImport, RockRidgeContinuationAreasAreNotReadPerFile) {
  QEL_REQUIRE_TOOL("genisoimage");
  qeltest::TempFolder folder("isoimport-ce");
  auto reads = [&](const std::string& name, size_t nameLength) {
    const std::string tree = folder.Path() + "/" + name;
    std::filesystem::create_directories(tree + "/a/b/c/d/e/f/g/h/i");
    std::ofstream(tree + "/a/b/c/d/e/f/g/h/i/f.txt") << "deep";
    for (int i = 0; i < 60; ++i) {
      std::string file = std::to_string(i) + "-";
      file += std::string(nameLength - file.size(), 'n');
      std::ofstream(tree + "/" + file) << i;
    }
    const std::string image = tree + ".iso";
    EXPECT_TRUE(qeltest::RunTool("genisoimage -quiet -J -joliet-long -R -o " + qeltest::ShellQuote(image) + " " +
                                 qeltest::ShellQuote(tree))
                    .Ok());
    FileBlocks blocks(image);
    CCdi cdi;
    EXPECT_EQ(cdi.Initialize(&blocks, FALSE), 0u) << name;
    EXPECT_EQ(Tree(cdi).size(), 60u + 10u) << name;
    return blocks.reads;
  };
  const int shortNames = reads("short", 12), longNames = reads("long", 200);
  EXPECT_LT(longNames, shortNames + 10);
}

TEST(IsoImport, TheMergedTreeTakesJolietNamesAndKeepsTheIsoNameShort) {
  FileBlocks blocks(kData + "joliet.iso");
  CCdi cdi;
  ASSERT_EQ(cdi.Initialize(&blocks, FALSE), 0u);
  CCdpImageData info;
  cdi.GetInfo(info);
  EXPECT_EQ(info.m_flags & (CDP_FLAG_ISO9660 | CDP_FLAG_JOLIET), CDP_FLAG_ISO9660 | CDP_FLAG_JOLIET);
  BYTE pvd[2048];
  cdi.GetPVD(pvd);
  EXPECT_EQ(std::memcmp(pvd + 1, "CD001", 5), 0);
  CCdpFileData folder;
  void* find = cdi.FindFirst(0, &folder);
  ASSERT_NE(find, CDP_INVALID_HANDLE);
  EXPECT_STREQ(folder.m_longName, "libcdio");
  cdi.FindClose(find);
  CCdpFileData file;
  find = cdi.FindFirst(folder.m_sourceValue, &file);
  ASSERT_NE(find, CDP_INVALID_HANDLE);
  bool sawLong = false;
  do {
    EXPECT_NE(file.m_attributes & (CDP_ATTR_VIRTUAL | CDP_ATTR_FOLDER), 0u);
    if (std::string(file.m_longName) == "README.libcdio") {
      sawLong = true;
      EXPECT_STRNE(file.m_shortName, file.m_longName);
      EXPECT_EQ(std::strchr(file.m_shortName, ';'), nullptr);
    }
  } while (cdi.FindNext(find, &file) != 0);
  cdi.FindClose(find);
  EXPECT_TRUE(sawLong);
  EXPECT_EQ(cdi.Deinitialize(), 0u);
  EXPECT_EQ(cdi.FindFirst(0, &file), CDP_INVALID_HANDLE);
}

// An image of our own engine with ISO 9660, Joliet and the UDF bridge: the
// three trees merge, and the UDF names win.
TEST(IsoImport, ImagesOfOurEngineMergeTheirThreeTrees) {
  QEL_REQUIRE_TOOL("isoinfo");
  qeltest::TempFolder folder("isoimport-engine");
  const std::string tree = MakeTree(folder.Path() + "/tree");
  const std::string image = folder.Path() + "/engine.iso";
  CCdpImageData settings;
  settings.m_flags = CDP_FLAG_ISO9660 | CDP_FLAG_JOLIET | CDP_FLAG_UDF | CDP_FLAG_NO_TRAILER;
  settings.m_capacity = 0xFFFFFFF0u;
  int result = 0;
  ASSERT_TRUE(CdpImageFromBaseDir(tree.c_str(), image.c_str(), settings, nullptr, nullptr, &result)) << result;
  ExpectSameAsTools(image, true, true, CDP_FLAG_ISO9660 | CDP_FLAG_JOLIET | CDP_FLAG_UDF);
  // Without its ISO 9660 descriptors the image is read from UDF alone.
  std::vector<BYTE> bytes;
  {
    std::ifstream in(image, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  MemoryBlocks udfOnly;
  udfOnly.bytes = bytes;
  for (size_t b = 16; b < 32; ++b)
    if (std::memcmp(&udfOnly.bytes[b * 2048 + 1], "CD001", 5) == 0) udfOnly.bytes[b * 2048 + 1] = 'X';
  CCdi cdi;
  ASSERT_EQ(cdi.Initialize(&udfOnly, FALSE), 0u);
  CCdpImageData info;
  cdi.GetInfo(info);
  EXPECT_EQ(info.m_flags & (CDP_FLAG_ISO9660 | CDP_FLAG_UDF), CDP_FLAG_UDF);
  const auto udf = Tree(cdi);
  FileBlocks blocks(image);
  CCdi merged;
  ASSERT_EQ(merged.Initialize(&blocks, FALSE), 0u);
  const auto all = Tree(merged);
  ASSERT_EQ(udf.size(), all.size());
  for (const auto& [path, entry] : all) {
    auto it = udf.find(path);
    ASSERT_NE(it, udf.end()) << path;
    EXPECT_EQ(it->second.directory, entry.directory) << path;
    if (!entry.directory && entry.size > 0) {
      EXPECT_EQ(it->second.size, entry.size) << path;
      EXPECT_EQ(it->second.location, entry.location) << path;
    }
  }
}

// Writes the image of `folder` as our engine produces it into a sparse
// file: blocks that are all zeros are skipped over, so a file of holes in
// the source costs no disk space in the image either. Answers the result.
int SparseImage(const std::string& folder, const std::string& image, CCdpImageData& settings) {
  CCdpBaseDirInterface source(folder.c_str());
  settings.SetFileSystemInterface(&source);
  int result = 0;
  CCdp cdp(nullptr, settings, result);
  if (result != 0) return result;
  DWORD blockSize = 0, offset = 0;
  result = cdp.Start(blockSize, offset, 8u << 20, 1u << 20, THREAD_PRIORITY_NORMAL);
  if (result != 0) return result;
  const int fd = ::open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  DWORD remaining = cdp.Size();
  const off_t total = static_cast<off_t>(remaining) * blockSize;
  const DWORD piece = (1u << 20) / blockSize;
  off_t at = 0;
  while (fd >= 0 && remaining > 0) {
    DWORD n = std::min(remaining, piece);
    BYTE* blocks = cdp.BufferGet(n);
    if (blocks == nullptr) break;
    const size_t bytes = static_cast<size_t>(n) * blockSize;
    const bool zero = std::all_of(blocks, blocks + bytes, [](BYTE b) { return b == 0; });
    const bool written = zero || ::pwrite(fd, blocks, bytes, at) == static_cast<ssize_t>(bytes);
    cdp.BufferRelease();
    if (!written) break;
    at += static_cast<off_t>(bytes);
    remaining -= n;
  }
  if (fd >= 0) {
    if (::ftruncate(fd, total) != 0) remaining = 1;
    ::close(fd);
  }
  const int stop = cdp.Stop(remaining > 0 ? TRUE : FALSE);
  settings.SetFileSystemInterface(nullptr);
  return remaining > 0 ? (stop != 0 ? stop : -1) : stop;
}

// A sparse file above 4 GiB in an image of our engine (ISO 9660 in several
// extents, Joliet, UDF with a 64-bit length): the import finds it as one
// file with its whole size at its first extent, as isoinfo and xorriso list
// it, and the bytes at its start and end are where that extent says. The
// source and the image are sparse files (a few MiB on disk).
TEST(IsoImport, EngineImageWithASparseFileAbove4GiB) {
  QEL_REQUIRE_TOOL("isoinfo");
  qeltest::TempFolder folder("isoimport-large");
  struct statvfs fs {};
  if (::statvfs(folder.Path().c_str(), &fs) != 0 ||
      static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize < (256ull << 20))
    GTEST_SKIP() << "less than 256 MiB free";
  const std::string tree = folder.Path() + "/tree";
  std::filesystem::create_directories(tree + "/big");
  std::ofstream(tree + "/small.txt") << "small";
  const unsigned long long size = (4ull << 30) + 3 * 2048 + 100;
  const std::string head = "start of the large file", tail = "end of the large file";
  {
    const int fd = ::open((tree + "/big/large.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ASSERT_EQ(::pwrite(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
    ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(size - tail.size())),
              static_cast<ssize_t>(tail.size()));
    ::close(fd);
  }
  struct stat st {};
  ASSERT_EQ(::stat((tree + "/big/large.bin").c_str(), &st), 0);
  if (static_cast<unsigned long long>(st.st_blocks) * 512 > (64ull << 20))
    GTEST_SKIP() << "the file system keeps no sparse files";
  const std::string image = folder.Path() + "/large.iso";
  CCdpImageData settings;
  settings.m_flags = CDP_FLAG_ISO9660 | CDP_FLAG_JOLIET | CDP_FLAG_UDF | CDP_FLAG_NO_TRAILER;
  settings.m_capacity = 0xFFFFFFF0u;
  ASSERT_EQ(SparseImage(tree, image, settings), 0);
  ASSERT_EQ(::stat(image.c_str(), &st), 0);
  EXPECT_GT(static_cast<unsigned long long>(st.st_size), size);
  EXPECT_LT(static_cast<unsigned long long>(st.st_blocks) * 512, 64ull << 20);
  ExpectSameAsTools(image, true, true, CDP_FLAG_ISO9660 | CDP_FLAG_JOLIET | CDP_FLAG_UDF);
  FileBlocks blocks(image);
  CCdi cdi;
  ASSERT_EQ(cdi.Initialize(&blocks, FALSE), 0u);
  const auto ours = Tree(cdi);
  auto large = ours.find("/big/large.bin");
  ASSERT_NE(large, ours.end());
  EXPECT_EQ(large->second.size, size);
  // The file's bytes lie from its first extent on, in one run.
  std::ifstream in(image, std::ios::binary);
  std::string got(head.size(), '\0');
  in.seekg(static_cast<std::streamoff>(large->second.location) * 2048);
  in.read(got.data(), static_cast<std::streamsize>(got.size()));
  EXPECT_EQ(got, head);
  got.assign(tail.size(), '\0');
  in.seekg(static_cast<std::streamoff>(large->second.location) * 2048 +
           static_cast<std::streamoff>(size - tail.size()));
  in.read(got.data(), static_cast<std::streamsize>(got.size()));
  EXPECT_EQ(got, tail);
}

// ---- damaged and forged images --------------------------------------------------------------

using win32::PutBoth32;

// A minimal ISO 9660 volume: descriptors at 16 and 17, the root at 20.
MemoryBlocks SmallVolume(DWORD rootLength = 2048) {
  MemoryBlocks m;
  m.bytes.assign(64 * 2048, 0);
  BYTE* pvd = &m.bytes[16 * 2048];
  pvd[0] = 1;
  std::memcpy(pvd + 1, "CD001", 5);
  pvd[6] = 1;
  PutBoth32(pvd + 80, 64);
  BYTE* root = pvd + 156;
  root[0] = 34;
  PutBoth32(root + 2, 20);
  PutBoth32(root + 10, rootLength);
  root[25] = 2;
  root[32] = 1;
  BYTE* end = &m.bytes[17 * 2048];
  end[0] = 255;
  std::memcpy(end + 1, "CD001", 5);
  end[6] = 1;
  return m;
}

// A directory record at `at`; returns its length.
size_t Record(BYTE* at, DWORD extent, DWORD length, BYTE flags, const std::string& name) {
  const size_t size = 33 + name.size() + (name.size() % 2 == 0 ? 1 : 0);
  std::memset(at, 0, size);
  at[0] = static_cast<BYTE>(size);
  PutBoth32(at + 2, extent);
  PutBoth32(at + 10, length);
  at[25] = flags;
  at[32] = static_cast<BYTE>(name.size());
  std::memcpy(at + 33, name.data(), name.size());
  return size;
}

// A directory record with a system use area; returns its length.
size_t RecordWithSystemUse(BYTE* at, DWORD extent, DWORD length, BYTE flags, const std::string& name,
                           const std::vector<BYTE>& systemUse) {
  const size_t base = Record(at, extent, length, flags, name);
  std::memcpy(at + base, systemUse.data(), systemUse.size());
  at[0] = static_cast<BYTE>(base + systemUse.size());
  return base + systemUse.size();
}

// Rock Ridge entries: SP (in the root's "." record), CL and CE.
std::vector<BYTE> SpEntry() { return {'S', 'P', 7, 1, 0xBE, 0xEF, 0}; }
std::vector<BYTE> ClEntry(DWORD extent) {
  std::vector<BYTE> e{'C', 'L', 12, 1, 0, 0, 0, 0, 0, 0, 0, 0};
  PutBoth32(e.data() + 4, extent);
  return e;
}
std::vector<BYTE> CeEntry(DWORD block, DWORD offset, DWORD length) {
  std::vector<BYTE> e(28, 0);
  e[0] = 'C', e[1] = 'E', e[2] = 28, e[3] = 1;
  PutBoth32(e.data() + 4, block);
  PutBoth32(e.data() + 12, offset);
  PutBoth32(e.data() + 20, length);
  return e;
}

// A Rock Ridge volume whose root holds one file record "X" with the given
// system use entries.
MemoryBlocks RockRidgeVolume(const std::vector<BYTE>& systemUse) {
  MemoryBlocks m = SmallVolume();
  BYTE* dir = &m.bytes[20 * 2048];
  size_t at = RecordWithSystemUse(dir, 20, 2048, 2, std::string(1, '\0'), SpEntry());
  at += Record(dir + at, 20, 2048, 2, std::string(1, '\1'));
  RecordWithSystemUse(dir + at, 30, 0, 0, "X", systemUse);
  return m;
}

TEST(IsoImport, DamagedAndForgedImagesAnswerACode) {
  // Images of other tools that must not be read as sound.
  for (const char* image : {"malformed.iso", "bad-dir.iso"}) {
    FileBlocks blocks(kData + image);
    CCdi cdi;
    const DWORD code = cdi.Initialize(&blocks, FALSE);
    EXPECT_NE(code, 1u) << image;
    Tree(cdi);  // whatever was read can be walked
  }
  struct Case {
    const char* name;
    DWORD expected;
  };
  // A folder whose only entry is a folder at the root's own extent.
  MemoryBlocks loop = SmallVolume();
  {
    BYTE* dir = &loop.bytes[20 * 2048];
    size_t at = Record(dir, 20, 2048, 2, std::string(1, '\0'));
    at += Record(dir + at, 20, 2048, 2, std::string(1, '\1'));
    at += Record(dir + at, 21, 2048, 2, "SUB");
    BYTE* sub = &loop.bytes[21 * 2048];
    size_t s = Record(sub, 21, 2048, 2, std::string(1, '\0'));
    s += Record(sub + s, 20, 2048, 2, std::string(1, '\1'));
    Record(sub + s, 20, 2048, 2, "BACK");
  }
  // A root that claims a gigabyte.
  MemoryBlocks huge = SmallVolume(1u << 30);
  // A root whose extent ends within its first record.
  MemoryBlocks shortRoot = SmallVolume(20);
  {
    BYTE* dir = &shortRoot.bytes[20 * 2048];
    Record(dir, 20, 20, 2, std::string(1, '\0'));
  }
  // More files than the table holds: 8 MiB of records naming one file.
  MemoryBlocks full;
  {
    const DWORD blocks = 4096;
    full = SmallVolume(blocks * 2048);
    full.bytes.resize((20 + blocks + 1) * 2048, 0);
    PutBoth32(&full.bytes[16 * 2048 + 80], 20 + blocks + 1);
    BYTE* dir = &full.bytes[20 * 2048];
    for (DWORD b = 0; b < blocks; ++b) {
      BYTE* block = dir + static_cast<size_t>(b) * 2048;
      size_t at = 0;
      if (b == 0) {
        at += Record(block, 20, blocks * 2048, 2, std::string(1, '\0'));
        at += Record(block + at, 20, blocks * 2048, 2, std::string(1, '\1'));
      }
      while (at + 40 <= 2048) at += Record(block + at, 20 + blocks, 10, 0, "F.TXT;1");
    }
  }
  // Rock Ridge: a child link back to the root, a child link to a block
  // that holds no folder, a continuation area that continues in itself
  // and one beyond the volume.
  MemoryBlocks linkLoop = RockRidgeVolume(ClEntry(20));
  MemoryBlocks linkNowhere = RockRidgeVolume(ClEntry(40));
  MemoryBlocks endless = RockRidgeVolume(CeEntry(30, 0, 28));
  {
    const auto ce = CeEntry(30, 0, 28);
    std::memcpy(&endless.bytes[30 * 2048], ce.data(), ce.size());
  }
  MemoryBlocks outside = RockRidgeVolume(CeEntry(5000, 0, 28));
  struct Forged {
    const char* name;
    MemoryBlocks* blocks;
    DWORD expected;
  };
  for (const Forged& f :
       {Forged{"loop", &loop, CdiUnreadable}, Forged{"huge extent", &huge, CdiUnreadable},
        Forged{"short directory", &shortRoot, CdiShortDirectory}, Forged{"table overflow", &full, CdiTableFull},
        Forged{"child link loop", &linkLoop, CdiUnreadable},
        Forged{"child link to no folder", &linkNowhere, CdiUnreadable},
        Forged{"endless continuation", &endless, CdiUnreadable},
        Forged{"continuation outside", &outside, CdiUnreadable}}) {
    CCdi cdi;
    EXPECT_EQ(cdi.Initialize(f.blocks, FALSE), f.expected) << f.name;
  }
  // A volume partition descriptor (type 3) is not read.
  MemoryBlocks partition = SmallVolume();
  partition.bytes[16 * 2048] = 3;
  CCdi cdi;
  EXPECT_EQ(cdi.Initialize(&partition, FALSE), static_cast<DWORD>(CdiNoFileSystem));
}

}  // namespace
