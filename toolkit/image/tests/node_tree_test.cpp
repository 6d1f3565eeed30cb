// Node trees, the node-tree source and the Finder information functions.
#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "image/finder_info.h"
#include "image/node_source.h"
#include "image/node_tree.h"
#include "qeltest/temp_folder.h"
#include "win32/files.h"
#include "win32/kobject.h"

namespace {

class TempDir : public qeltest::TempFolder {
 public:
  TempDir() : TempFolder("nodetree") {}
  std::string File(const std::string& name, const std::string& content) const {
    std::string p = *this / name;
    qeltest::WriteFileText(p, content);
    return p;
  }
  const std::string& path() const { return Path(); }
};

bool XattrsWork(const std::string& dir) {
  std::string probe = dir + "/xattr.probe";
  std::ofstream(probe) << "x";
  return ::setxattr(probe.c_str(), "user.qel.probe", "1", 1, 0) == 0;
}

// A folder node with its children; the returned root owns them.
CCdpFileSysNode* Folder(CCdpFileSysNode* parent, const char* name) {
  auto* node = new CCdpFileSysNode(nullptr, name, "", nullptr, -1, 0);
  if (parent != nullptr) node->Add(parent, FALSE);
  return node;
}

CCdpFileSysNode* Virtual(CCdpFileSysNode* parent, const char* name, LONG location, ULONGLONG size) {
  auto* node = new CCdpFileSysNode(CDP_NODE_VIRTUAL, name, "", nullptr, location, size);
  node->Add(parent, FALSE);
  return node;
}

TEST(FileSysNode, DefaultsAndMarkers) {
  CCdpFileSysNode plain;
  EXPECT_TRUE(plain.m_sourceText.IsEmpty());
  EXPECT_EQ(plain.GetSize(), 0xFFFFFFFFu);
  EXPECT_EQ(plain.GetLocation(), -1);
  EXPECT_EQ(plain.m_priority, -1);
  EXPECT_EQ(plain.m_xaPermissions, 0x3F);
  EXPECT_FALSE(CdpTimeIsSet(plain.m_creationTime));

  CCdpFileSysNode folder(nullptr, "Docs", nullptr, nullptr, 77, 999);
  EXPECT_STREQ(folder.m_sourceText, CDP_NODE_DIRECTORY);
  EXPECT_TRUE(folder.IsDir());
  EXPECT_EQ(folder.GetSize(), 0u);
  EXPECT_EQ(folder.GetLocation(), -1);
  EXPECT_STREQ(folder.m_shortName, "Docs");

  FILETIME t{0x12345678u, 0x01D00000u};
  CCdpFileSysNode onMedium(CDP_NODE_VIRTUAL, "old.dat", "OLD.DAT", &t, 1234, 5000);
  EXPECT_TRUE(onMedium.IsVirtual());
  EXPECT_EQ(onMedium.GetLocation(), 1234);
  EXPECT_EQ(onMedium.GetSize(), 5000u);
  EXPECT_EQ(onMedium.m_lastWriteTime.dwLowDateTime, t.dwLowDateTime);
  EXPECT_EQ(onMedium.m_lastAccessTime.dwHighDateTime, t.dwHighDateTime);

  CCdpFileSysNode missing("/nonexistent/qel/file.bin", "file.bin", "", nullptr, 5, 10);
  EXPECT_EQ(missing.GetSize(), 0xFFFFFFFFu);
  EXPECT_EQ(missing.m_attributes, 0u);
  EXPECT_EQ(missing.GetLocation(), -1);
}

TEST(FileSysNode, FromDiskFile) {
  TempDir dir;
  std::string path = dir.File("a long file name.text", std::string(3000, 'x'));
  CCdpFileSysNode node(path.c_str(), "a long file name.text", nullptr, nullptr, 9, 1);
  EXPECT_EQ(node.GetSize(), 3000u);
  EXPECT_FALSE(node.IsDir());
  EXPECT_TRUE(CdpTimeIsSet(node.m_lastWriteTime));
  EXPECT_FALSE(node.m_shortName.IsEmpty());  // the 8.3 alias of a long name
  EXPECT_NE(node.m_shortName, node.m_longName);
  CCdpFileSysNode named(path.c_str(), "x.txt", "", nullptr, 9, 1);
  EXPECT_STREQ(named.m_shortName, "x.txt");
}

TEST(FileSysNode, FromEntry) {
  CCdpFileData entry;
  std::strcpy(entry.m_longName, "Readme.txt");
  entry.m_attributes = CDP_ATTR_VIRTUAL;
  entry.m_location = 500;
  entry.m_size = 123;
  entry.m_xaPermissions = 0x15;
  entry.m_macInfo[0] = 0xAB;
  CCdpFileSysNode a(entry, nullptr);
  EXPECT_STREQ(a.m_sourceText, CDP_NODE_VIRTUAL);
  EXPECT_EQ(a.GetLocation(), 500);
  EXPECT_EQ(a.m_positionHigh, -1);
  EXPECT_EQ(a.m_xaPermissions, 0x15);
  EXPECT_EQ(a.m_macInfo[0], 0xAB);
  entry.m_attributes = CDP_ATTR_FOLDER;
  CCdpFileSysNode b(entry, "");
  EXPECT_STREQ(b.m_sourceText, CDP_NODE_DIRECTORY);
  CCdpFileSysNode c(entry, "/data/x");
  EXPECT_STREQ(c.m_sourceText, "/data/x");
}

TEST(FileSysNode, SourceValuesNameLiveNodesOnly) {
  auto* root = Folder(nullptr, "");
  auto* child = Folder(root, "sub");
  DWORD value = child->GetSourceValue();
  EXPECT_NE(value, 0u);
  EXPECT_NE(value, root->GetSourceValue());
  EXPECT_EQ(CdpNodeFromSourceValue(value), child);
  delete root;
  EXPECT_EQ(CdpNodeFromSourceValue(value), nullptr);
  EXPECT_EQ(CdpNodeFromSourceValue(0), nullptr);
}

TEST(FileSysNode, SearchFileSystem) {
  std::unique_ptr<CCdpFileSysNode> root(Folder(nullptr, ""));
  auto* docs = Folder(root.get(), "Docs");
  auto* inner = Folder(docs, "Inner");
  auto* file = Virtual(inner, "Note.TXT", 30, 10);
  struct Case {
    const char* path;
    CCdpFileSysNode* expected;
  } cases[] = {
      {"Docs\\Inner\\Note.TXT", file},
      {"\\docs\\INNER\\note.txt", file},
      {"DOCS", docs},
      {"\\Docs\\Inner", inner},
      {"Docs\\\\Inner", nullptr},
      {"", nullptr},
      {"\\", nullptr},
      {"Docs\\Inner\\Note.TXT\\below", nullptr},
      {"Docs\\Missing", nullptr},
      {"Docs\\Inner\\", nullptr},
  };
  for (const Case& c : cases) EXPECT_EQ(root->SearchFileSystem(c.path), c.expected) << c.path;
  EXPECT_EQ(root->SearchFileSystem(nullptr), nullptr);
  std::string tooLong(300, 'a');
  EXPECT_EQ(root->SearchFileSystem(tooLong.c_str()), nullptr);
}

TEST(FileSysNode, TotalSize) {
  std::unique_ptr<CCdpFileSysNode> folder(Folder(nullptr, "f"));
  // Plain files of known size without a disk file behind them.
  auto* one = new CCdpFileSysNode(CDP_NODE_VIRTUAL, "one", "", nullptr, -1, 1);
  one->m_attributes = 0;
  one->Add(folder.get(), FALSE);
  auto* two = new CCdpFileSysNode(CDP_NODE_VIRTUAL, "two", "", nullptr, -1, 2049);
  two->m_attributes = 0;
  two->Add(folder.get(), FALSE);
  EXPECT_EQ(folder->GetTotalSize(), 6144u);
  // A virtual file adds nothing; children of a virtual node still count.
  auto* onMedium = Virtual(folder.get(), "old", 100, 1 << 30);
  EXPECT_EQ(folder->GetTotalSize(), 6144u);
  auto* below = new CCdpFileSysNode(CDP_NODE_VIRTUAL, "below", "", nullptr, -1, 10);
  below->m_attributes = 0;
  below->Add(onMedium, FALSE);
  EXPECT_EQ(folder->GetTotalSize(), 8192u);
  // A size not yet known counts as 4 GiB.
  CCdpFileSysNode unknown;
  EXPECT_EQ(unknown.GetTotalSize(), 4ull << 30);
}

// ---- node-tree source ------------------------------------------------------------

TEST(NodeSource, EmptyRootSize) {
  std::unique_ptr<CCdpFileSysNode> root(Folder(nullptr, ""));
  CCdpDBFSysInterface source(root.get(), nullptr);
  EXPECT_EQ(source.Size(), 300u);
  EXPECT_EQ(source.GetFileSys(), root.get());
  EXPECT_EQ(source.GetDataBase(), root.get());
  CCdpFileData entry;
  EXPECT_EQ(source.FindFirst(0, &entry), CDP_INVALID_HANDLE);
}

TEST(NodeSource, WalksTreeAndReadsData) {
  TempDir dir;
  std::string data = dir.File("payload.bin", "0123456789");
  std::unique_ptr<CCdpFileSysNode> root(Folder(nullptr, ""));
  auto* sub = Folder(root.get(), "sub");
  auto* file = new CCdpFileSysNode(data.c_str(), "payload.bin", "", nullptr, -1, 0);
  file->Add(sub, FALSE);
  auto* second = Virtual(sub, "second", 700, 4096);
  FILETIME t{1, 2};
  second->m_lastWriteTime = t;

  CCdpDBFSysInterface source(root.get(), nullptr);
  CCdpFileData entry;
  void* top = source.FindFirst(0, &entry);
  ASSERT_NE(top, CDP_INVALID_HANDLE);
  EXPECT_STREQ(entry.m_longName, "sub");
  EXPECT_STREQ(entry.m_shortName, "sub");
  EXPECT_EQ(entry.m_attributes, CDP_ATTR_FOLDER);
  EXPECT_EQ(entry.m_size, 0u);
  EXPECT_TRUE(CdpTimeIsSet(entry.m_creationTime));  // the source's default time
  DWORD subValue = entry.m_sourceValue;

  // Two enumerations open at once.
  CCdpFileData inner;
  void* below = source.FindFirst(subValue, &inner);
  ASSERT_NE(below, CDP_INVALID_HANDLE);
  EXPECT_STREQ(inner.m_longName, "payload.bin");
  EXPECT_EQ(inner.m_size, 10u);
  DWORD fileValue = inner.m_sourceValue;
  EXPECT_EQ(source.FindNext(top, &entry), 0);
  ASSERT_EQ(source.FindNext(below, &inner), 1);
  EXPECT_STREQ(inner.m_longName, "second");
  EXPECT_EQ(inner.m_location, 700);
  EXPECT_EQ(inner.m_lastWriteTime.dwHighDateTime, 2u);
  EXPECT_EQ(source.FindNext(below, &inner), 0);
  EXPECT_EQ(source.FindClose(below), 1);
  EXPECT_EQ(source.FindClose(below), 0);  // already closed
  EXPECT_EQ(source.FindClose(top), 1);
  EXPECT_EQ(source.FindClose(CDP_INVALID_HANDLE), 0);

  void* handle = source.Open(fileValue, CCdpObject::eFileData);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  BYTE buffer[32] = {};
  DWORD got = 0;
  ASSERT_EQ(source.Read(handle, buffer, sizeof(buffer), got), 1);
  EXPECT_EQ(got, 10u);
  EXPECT_EQ(std::memcmp(buffer, "0123456789", 10), 0);
  EXPECT_EQ(source.Close(handle), 1);

  // Values that name no node, folders and other object types do not open.
  EXPECT_EQ(source.Open(subValue, CCdpObject::eFileData), INVALID_HANDLE_VALUE);
  EXPECT_EQ(source.Open(0x7FFFFFF0u, CCdpObject::eFileData), INVALID_HANDLE_VALUE);
  EXPECT_EQ(source.Open(fileValue, CCdpObject::eFirst16Blocks), INVALID_HANDLE_VALUE);
  EXPECT_EQ(source.Open(0, CCdpObject::eBootEntry), INVALID_HANDLE_VALUE);  // no boot image
  // 10 bytes -> 1 block, the second file is virtual.
  EXPECT_EQ(source.Size(), 301u);
}

TEST(NodeSource, BootCatalogueEntries) {
  TempDir dir;
  std::string image = dir.File("boot.img", std::string(5000, '\xAA'));
  std::unique_ptr<CCdpFileSysNode> root(Folder(nullptr, ""));
  CCdpDBFSysInterface source(root.get(), nullptr);
  CCdpBootValidation validation;
  EXPECT_EQ(source.FindFirst(0, &validation), CDP_INVALID_HANDLE);  // no boot image yet

  EXPECT_FALSE(source.SetBoot((dir.path() + "/missing.img").c_str(), "X", 0, 0, 0, 0, 4));
  EXPECT_EQ(source.BootSize(), 0u);
  ASSERT_TRUE(source.SetBoot(image.c_str(), "An identification text longer than 24", 2, 0x7C0, 0, 0, 4));
  EXPECT_EQ(source.BootSize(), 5000u);
  EXPECT_EQ(source.Size(), 300u + 3u);

  EXPECT_EQ(source.FindFirst(0, &validation), CDP_BOOT_HANDLE);
  EXPECT_EQ(validation.m_platformId, 0);
  EXPECT_EQ(validation.m_size, 0u);
  EXPECT_EQ(std::string(validation.m_idString), "An identification text l");
  CCdpBootEntry entry;
  entry.m_sourceValue = validation.m_sourceValue;
  ASSERT_EQ(source.FindNext(CDP_BOOT_HANDLE, &entry), 1);
  EXPECT_EQ(entry.m_sourceValue, validation.m_sourceValue + 1);
  EXPECT_EQ(entry.m_bootIndicator, 0x88);
  EXPECT_EQ(entry.m_mediaType, 2);
  EXPECT_EQ(entry.m_loadSegment, 0x7C0);
  EXPECT_EQ(entry.m_sectorCount, 4);
  EXPECT_EQ(entry.m_size, 5000u);
  CCdpBootSection section;
  EXPECT_EQ(source.FindNext(CDP_BOOT_HANDLE, &section), 0);
  EXPECT_EQ(source.FindClose(CDP_BOOT_HANDLE), 1);

  void* handle = source.Open(entry.m_sourceValue, CCdpObject::eBootEntry);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  std::vector<BYTE> buffer(8192);
  DWORD got = 0;
  ASSERT_EQ(source.Read(handle, buffer.data(), static_cast<DWORD>(buffer.size()), got), 1);
  EXPECT_EQ(got, 5000u);
  source.Close(handle);
}

// ---- Finder information ---------------------------------------------------------

TEST(FinderInfo, FileMapRoundTrip) {
  SCdpMacFileInfo info{0x54455854u /*TEXT*/, 0x74747874u /*ttxt*/, 0x0100, 0, 0x12, 0x3456};
  CCdpMacFileInfoMap map(info);
  const BYTE expected[16] = {'T', 'E', 'X', 'T', 't', 't', 'x', 't', 0x01, 0x00, 0x00, 0x12, 0x34, 0x56, 0, 0};
  EXPECT_EQ(std::memcmp(map.m_data, expected, 16), 0);
  SCdpMacFileInfo back{};
  map.TranslateToCdpFormat(back);
  EXPECT_EQ(back.fileType, info.fileType);
  EXPECT_EQ(back.creator, info.creator);
  EXPECT_EQ(back.finderFlags, info.finderFlags);
  EXPECT_EQ(back.iconVertical, 0x12u);
  EXPECT_EQ(back.iconHorizontal, 0x3456u);
  CCdpMacFileInfoMap copy;
  copy = map;
  EXPECT_EQ(std::memcmp(copy.m_data, map.m_data, 16), 0);
  copy.Init();
  EXPECT_EQ(copy.m_data[0], 0);
}

TEST(FinderInfo, DirMapOrder) {
  SCdpMacDirInfo info{};
  info.left = 10;
  info.top = 20;
  info.right = 300;
  info.bottom = 400;
  info.finderFlags = 0x4000;
  info.vertical = 5;
  info.horizontal = 6;
  info.view = 0x0100;
  CCdpMacDirInfoMap map(info);
  const BYTE expected[16] = {0, 20, 0, 10, 0x01, 0x90, 0x01, 0x2C, 0x40, 0, 0, 5, 0, 6, 0x01, 0};
  EXPECT_EQ(std::memcmp(map.m_data, expected, 16), 0);
  SCdpMacDirInfo back{};
  map.TranslateToCdpFormat(back);
  EXPECT_EQ(back.left, 10u);
  EXPECT_EQ(back.top, 20u);
  EXPECT_EQ(back.right, 300u);
  EXPECT_EQ(back.bottom, 400u);
  EXPECT_EQ(back.view, 0x0100);
  BYTE block[44] = {};
  CdpStoreMacInfo(back, block);
  EXPECT_EQ(block[0], 10);
  EXPECT_EQ(block[8], 0x2C);
  EXPECT_EQ(block[9], 0x01);
  EXPECT_EQ(block[28], 0x00);
  EXPECT_EQ(block[29], 0x01);
  CCdpMacFileExtInfoMap ext;
  CCdpMacDirExtInfoMap dirExt(info);
  EXPECT_EQ(ext.m_data[0] | dirExt.m_data[15], 0);
}

TEST(FinderInfo, LoadFromStreams) {
  TempDir dir;
  std::string path = dir.File("mac file", "data fork");
  CCdpFileData entry;
  EXPECT_FALSE(CdpLoadFinderInfo(path.c_str(), entry));
  CString plain(path.c_str());
  EXPECT_EQ(CdpLoadForkInfo(plain, entry), INVALID_HANDLE_VALUE);
  if (!XattrsWork(dir.path())) GTEST_SKIP() << "file system keeps no user extended attributes";

  // Only bytes 16 to 31 of the record are Finder information.
  std::vector<BYTE> afp(60, 0xEE);
  std::memcpy(afp.data() + 16, "APPLaust\x01\x02\x00\x03\x00\x04\xFF\xFF", 16);
  ASSERT_TRUE(win32::WriteFileStream(path.c_str(), ":AFP_AfpInfo", afp));
  ASSERT_TRUE(CdpLoadFinderInfo(path.c_str(), entry));
  SCdpMacFileInfo info{};
  CdpLoadMacInfo(entry.m_macInfo, info);
  EXPECT_EQ(info.fileType, 0x4150504Cu);
  EXPECT_EQ(info.creator, 0x61757374u);
  EXPECT_EQ(info.finderFlags, 0x0102);
  EXPECT_EQ(info.iconVertical, 3u);
  EXPECT_EQ(info.iconHorizontal, 4u);
  EXPECT_EQ(entry.m_macInfo[20], 0);  // the file form ends at 20 bytes

  CCdpFileData folder;
  folder.m_attributes = CDP_ATTR_FOLDER;
  ASSERT_TRUE(CdpLoadFinderInfo(path.c_str(), folder));
  SCdpMacDirInfo dirInfo{};
  CdpLoadMacInfo(folder.m_macInfo, dirInfo);
  EXPECT_EQ(dirInfo.top, 0x4150u);
  EXPECT_EQ(dirInfo.left, 0x504Cu);
  EXPECT_EQ(dirInfo.view, 0xFFFFu);

  // An empty fork is no fork; a filled one is measured.
  ASSERT_TRUE(win32::WriteFileStream(path.c_str(), ":AFP_Resource", {}));
  CString forkPath(path.c_str());
  EXPECT_EQ(CdpLoadForkInfo(forkPath, entry), INVALID_HANDLE_VALUE);
  ASSERT_TRUE(win32::WriteFileStream(path.c_str(), ":AFP_Resource", std::vector<BYTE>(777, 1)));
  CCdpFileData fork;
  HANDLE search = CdpLoadForkInfo(forkPath, fork);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  EXPECT_EQ(fork.m_size, 777u);
  EXPECT_EQ(fork.m_priority, -1);
  EXPECT_EQ(fork.m_location, -1);
  EXPECT_STREQ(fork.m_longName, "mac file");
  EXPECT_EQ(std::string(forkPath), path + ":AFP_Resource");
  ::FindClose(search);
}

// A node whose source is a file's resource fork (the path CdpLoadForkInfo
// answers) is read from the fork.
TEST(NodeSource, ServesResourceForks) {
  TempDir dir;
  std::string path = dir.File("with fork", "data");
  if (!XattrsWork(dir.path())) GTEST_SKIP() << "file system keeps no user extended attributes";
  std::vector<BYTE> fork(3000);
  for (size_t i = 0; i < fork.size(); ++i) fork[i] = static_cast<BYTE>(i % 251);
  ASSERT_TRUE(win32::WriteFileStream(path.c_str(), ":AFP_Resource", fork));
  CString forkPath(path.c_str());
  CCdpFileData entry;
  HANDLE search = CdpLoadForkInfo(forkPath, entry);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  ::FindClose(search);

  std::unique_ptr<CCdpFileSysNode> root(Folder(nullptr, ""));
  auto* node = new CCdpFileSysNode(entry, forkPath);
  node->Add(root.get(), FALSE);
  auto* missing = new CCdpFileSysNode(entry, (dir.path() + "/none:AFP_Resource").c_str());
  missing->Add(root.get(), FALSE);
  CCdpDBFSysInterface source(root.get(), nullptr);
  EXPECT_EQ(source.Open(missing->GetSourceValue(), CCdpObject::eFileData), INVALID_HANDLE_VALUE);
  void* data = source.Open(node->GetSourceValue(), CCdpObject::eFileData);
  ASSERT_NE(data, INVALID_HANDLE_VALUE);
  std::vector<BYTE> read;
  BYTE buffer[2048];
  DWORD got = 0;
  do {
    ASSERT_EQ(source.Read(data, buffer, sizeof(buffer), got), 1);
    read.insert(read.end(), buffer, buffer + got);
  } while (got != 0);
  EXPECT_EQ(read, fork);
  EXPECT_EQ(source.Close(data), 1);
}

}  // namespace
