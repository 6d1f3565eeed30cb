// The tree of a file-list job read from its stored job description: folders
// from destination paths ("." parts left out, a folder named twice made
// once), ISO names per level, hidden files, skipped records, and the bad
// descriptions (counts, offsets and lengths past the file, server-side paths
// that are no regular file, folder paths too deep) that give a parse error.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "file_list_layout.h"
#include "qeltest/temp_folder.h"

namespace {

struct Entry {
  BYTE kind = 0;  // destination kind: 1 folder, 2 file, else root
  std::string source, dest, iso, data, serverPath;
  BYTE marker = 1;
  bool hidden = false;
};

void Put32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
}

// A stored job description (from J+0) with the entries' data behind it.
std::string Description(const std::vector<Entry>& entries, const std::string& volume = "") {
  const size_t list = 44 + 340;
  std::string head(list + 40 * entries.size(), '\0');
  Put32(head, 0, 0x11111111u);
  head[24] = 1;
  Put32(head, 28, static_cast<uint32_t>(entries.size()));
  Put32(head, 32, 44);
  Put32(head, 36, list);
  Put32(head, 40, list);
  std::string texts;
  auto put = [&](const std::string& text) {
    size_t at = head.size() + texts.size();
    texts += text;
    return static_cast<uint32_t>(at);
  };
  head[44 + 7] = static_cast<char>(volume.size());
  Put32(head, 44 + 16, volume.empty() ? 0 : put(volume));
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    size_t at = list + 40 * i;
    head[at + 1] = static_cast<char>(e.source.size());
    head[at + 2] = static_cast<char>(e.kind);
    head[at + 3] = static_cast<char>(e.dest.size());
    head[at + 4] = static_cast<char>(e.iso.size());
    head[at + 6] = e.hidden ? 1 : 0;
    Put32(head, at + 12, put(e.source));
    Put32(head, at + 8, e.dest.empty() ? 0 : put(e.dest));
    Put32(head, at + 16, e.iso.empty() ? 0 : put(e.iso));
    if (!e.serverPath.empty()) {
      head[at + 5] = static_cast<char>(0x80 | (e.serverPath.size() >> 8));
      head[at + 7] = static_cast<char>(e.serverPath.size() & 0xFF);
      put(e.serverPath);
    } else {
      head[at + 5] = static_cast<char>(e.marker);
    }
  }
  std::string out = head + texts;
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    size_t at = list + 40 * i;
    Put32(out, at + 28, static_cast<uint32_t>(e.data.size()));
    Put32(out, at + 36, e.data.empty() ? 0 : static_cast<uint32_t>(out.size()));
    out += e.data;
  }
  return out;
}

class FileListLayoutTest : public ::testing::Test {
 protected:
  int Build(const std::string& description, FileListLayout& layout) {
    std::string path = folder_ / "job.cdi";
    std::ofstream(path, std::ios::binary) << description;
    return BuildFileListTree(path, layout);
  }
  // "path|iso name" of every node below the root, depth first.
  static void Collect(const CCdpFileSysNode* node, const std::string& prefix, std::vector<std::string>& out) {
    for (const CCdpFileSysNode* child = node->FirstChild(); child != nullptr; child = child->NextSibling()) {
      std::string path = prefix + "\\" + static_cast<const char*>(child->m_longName);
      out.push_back(path + "|" + static_cast<const char*>(child->m_shortName) + (child->IsDir() ? "/" : "") +
                    ((child->m_attributes & CDP_ATTR_HIDDEN) != 0 ? " hidden" : ""));
      Collect(child, path, out);
    }
  }
  qeltest::TempFolder folder_;
};

TEST_F(FileListLayoutTest, FoldersNamesAndIsoNamesFromTheRecords) {
  std::vector<Entry> entries = {
      {1, "a.txt", "Docs\\.", "", "A"},
      {1, "b.txt", "Docs", "", "BB", "", 1, true},
      {2, "x.bin", "Dir1\\Dir2\\new.txt", "D1\\D2\\NEW.TXT", "XYZ"},
      {1, ".", "Empty", "EMPTY_ISO"},
      {0, "gone.txt", "", "", "", "", 0},
      {0, "root.txt", "", "ROOT.TXT", "R"},
  };
  FileListLayout layout;
  ASSERT_EQ(Build(Description(entries, "VOL"), layout), 0);
  EXPECT_EQ(layout.volumeName, "VOL");
  EXPECT_EQ(layout.files, 4);
  std::vector<std::string> nodes;
  Collect(layout.root.get(), "", nodes);
  EXPECT_EQ(nodes, (std::vector<std::string>{"\\Docs|Docs/", "\\Docs\\a.txt|a.txt", "\\Docs\\b.txt|b.txt hidden",
                                              "\\Dir1|D1/", "\\Dir1\\Dir2|D2/", "\\Dir1\\Dir2\\new.txt|NEW.TXT",
                                              "\\Empty|EMPTY_ISO/", "\\root.txt|ROOT.TXT"}));
  // File data: the job file at the record's offset, the record's size.
  CCdpFileSysNode* file = layout.root->SearchFileSystem("Dir1\\Dir2\\new.txt");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->GetSize(), 3u);
  LONG low = 0, high = 0;
  file->GetOffset(low, high);
  std::string description = Description(entries, "VOL");
  EXPECT_EQ(high, 0);
  EXPECT_EQ(description.substr(static_cast<size_t>(low), 3), "XYZ");
}

TEST_F(FileListLayoutTest, ServerSidePathsMustBeRegularFiles) {
  std::string local = folder_ / "local.bin";
  std::ofstream(local) << "local data";
  FileListLayout layout;
  ASSERT_EQ(Build(Description({{0, "l.bin", "", "", "", local}}), layout), 0);
  CCdpFileSysNode* node = layout.root->SearchFileSystem("l.bin");
  ASSERT_NE(node, nullptr);
  EXPECT_STREQ(static_cast<const char*>(node->m_sourceText), local.c_str());
  for (const std::string& path : {std::string("relative.bin"), folder_ / "missing.bin", folder_.Path()}) {
    FileListLayout bad;
    EXPECT_EQ(Build(Description({{0, "l.bin", "", "", "", path}}), bad), -1) << path;
  }
}

TEST_F(FileListLayoutTest, BadDescriptionsAreParseErrors) {
  const std::string good = Description({{1, "a.txt", "Docs", "", "A"}});
  const size_t entry = 44 + 340;
  struct Case {
    const char* what;
    size_t at;
    uint32_t value;
  };
  const Case cases[] = {
      {"source count past the file", 28, 100000},
      {"source list offset past the file", 40, 0xFFFFFFF0u},
      {"source name offset past the file", entry + 12, 0x7FFFFFFFu},
      {"destination name offset past the file", entry + 8, 0xFFFFFF00u},
      {"data size past the file", entry + 28, 0x10000},
      {"data offset past the file", entry + 36, 0xFFFFFFFFu},
      {"volume name offset past the file", 44 + 16, 0xFFFFFFF0u},
  };
  for (const Case& c : cases) {
    std::string bad = good;
    Put32(bad, c.at, c.value);
    if (std::strcmp(c.what, "volume name offset past the file") == 0) bad[44 + 7] = 4;
    FileListLayout layout;
    EXPECT_EQ(Build(bad, layout), -1) << c.what;
  }
  FileListLayout shortFile;
  EXPECT_EQ(Build(good.substr(0, 100), shortFile), -1);
  // A folder path deeper than the limit.
  std::string deep;
  for (int i = 0; i <= kMaxLayoutDepth; ++i) deep += "d\\";
  FileListLayout tooDeep;
  EXPECT_EQ(Build(Description({{1, "a.txt", deep, "", "A"}}), tooDeep), -1);
  // A file where a folder is wanted.
  FileListLayout clash;
  EXPECT_EQ(Build(Description({{0, "x", "", "", "1"}, {1, "a.txt", "x", "", "A"}}), clash), -1);
  FileListLayout missing;
  EXPECT_EQ(BuildFileListTree(folder_ / "none.cdi", missing), -2);
}

}  // namespace
