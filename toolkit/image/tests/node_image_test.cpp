// The node-tree source through the image engine: the same tree gives the
// same image as the folder source.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "image/engine.h"
#include "image/node_source.h"
#include "win32/files.h"

namespace {

namespace fs = std::filesystem;

// Nodes for every entry below `folder`, in name order.
void AddTree(CCdpFileSysNode* parent, const fs::path& folder) {
  std::vector<fs::directory_entry> entries{fs::directory_iterator(folder), fs::directory_iterator()};
  std::sort(entries.begin(), entries.end(),
            [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path() < b.path(); });
  for (const fs::directory_entry& e : entries) {
    std::string name = e.path().filename().string();
    CCdpFileSysNode* node = nullptr;
    if (e.is_directory()) {
      node = new CCdpFileSysNode(nullptr, name.c_str(), "", nullptr, -1, 0);
      node->Add(parent, FALSE);
      AddTree(node, e.path());
    } else {
      node = new CCdpFileSysNode(e.path().c_str(), name.c_str(), "", nullptr, -1, 0);
      node->Add(parent, FALSE);
    }
  }
}

// The whole image of the settings' source, or empty on failure.
std::vector<BYTE> BuildImage(CCdpImageData& settings) {
  int result = 0;
  CCdp cdp(nullptr, settings, result);
  if (result != 0) return {};
  DWORD blockSize = 0, dataOffset = 0;
  if (cdp.Start(blockSize, dataOffset, 117504, 39168, THREAD_PRIORITY_NORMAL) != 0) return {};
  std::vector<BYTE> image;
  DWORD remaining = cdp.Size();
  while (remaining > 0) {
    DWORD n = std::min<DWORD>(remaining, 16);
    BYTE* blocks = cdp.BufferGet(n);
    if (blocks == nullptr) break;
    image.insert(image.end(), blocks, blocks + static_cast<size_t>(n) * blockSize);
    cdp.BufferRelease();
    remaining -= n;
  }
  int stop = cdp.Stop(remaining > 0 ? TRUE : FALSE);
  if (remaining != 0 || stop != 0) return {};
  return image;
}

CCdpImageData Settings(DWORD flags) {
  CCdpImageData s;
  s.m_flags = flags | CDP_FLAG_NO_TRAILER | CDP_FLAG_DATE_FIXED;
  s.m_capacity = 0xFFFFFFF0u;
  s.m_fixedDate = FILETIME{0x2A3B4C00u, 0x01D9A000u};
  s.m_volumeDate = SYSTEMTIME{2024, 5, 0, 17, 12, 30, 0, 0};
  std::strcpy(s.m_volumeId, "SAMETREE");
  return s;
}

TEST(NodeImage, SameImageAsFolderSource) {
  std::string dir = win32::CreateUniqueTempFolder("nodeimage");
  ASSERT_FALSE(dir.empty());
  fs::path src = fs::path(dir) / "src";
  fs::create_directories(src / "docs" / "deep");
  fs::create_directories(src / "empty");
  std::ofstream(src / "readme.txt") << "hello\n";
  std::ofstream(src / "empty.dat");
  std::ofstream(src / "docs" / "deep" / "data.bin") << std::string(5000, 'x');
  std::ofstream(src / "docs" / "A long name for Joliet only.text") << "long\n";

  for (DWORD flags : {CDP_FLAG_ISO9660, CDP_FLAG_ISO9660 | CDP_FLAG_JOLIET}) {
    CCdpImageData folderSettings = Settings(flags);
    std::string folderImage = dir + "/folder.iso";
    int result = -1;
    ASSERT_EQ(CdpImageFromBaseDir(src.c_str(), folderImage.c_str(), folderSettings, nullptr, nullptr, &result), 1)
        << result;
    std::ifstream in(folderImage, std::ios::binary);
    std::vector<BYTE> expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    std::unique_ptr<CCdpFileSysNode> root(new CCdpFileSysNode(nullptr, "", "", nullptr, -1, 0));
    AddTree(root.get(), src);
    CCdpDBFSysInterface source(root.get(), nullptr);
    CCdpImageData nodeSettings = Settings(flags);
    nodeSettings.SetFileSystemInterface(&source);
    std::vector<BYTE> image = BuildImage(nodeSettings);
    ASSERT_FALSE(image.empty());
    ASSERT_EQ(image.size(), expected.size()) << flags;
    EXPECT_TRUE(image == expected) << "images differ, flags " << flags;
    // The source's estimate covers the image.
    EXPECT_GE(source.Size(), image.size() / 2048);
  }
  fs::remove_all(dir);
}

}  // namespace
