// The tree of a file-list job read from its stored job description: folders
// from destination paths ("." parts left out, a folder named twice made
// once), ISO names per level, hidden files, skipped records, and the bad
// descriptions (counts, offsets and lengths past the file, server-side paths
// that are no regular file, folder paths too deep) that give a parse error.
#include <gtest/gtest.h>

#include <algorithm>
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

namespace {

// A layout of one data track: pre-gap 150, index 1 of `blocks`.
CCdxTOC Layout(DWORD blocks) {
  CCdxTOC toc;
  CCdxSession session;
  session.m_type = 1;
  CCdxTrack track;
  track.m_mode = 1;
  track.m_length = track.m_size = blocks + 150;
  track.m_indexes.Add(150);
  track.m_indexes.Add(blocks);
  session.m_tracks.Add(track);
  toc.m_sessions.Add(session);
  return toc;
}

// A disc: `written` closed data sessions of 1,000 blocks, then an open one.
CCdxTOC Disc(int written) {
  CCdxTOC disc;
  for (int i = 0; i < written; ++i) disc.m_sessions.Add(Layout(1000).SessionGet(0));
  CCdxSession open;
  open.m_type = CDX_SESSION_NONE;
  disc.m_sessions.Add(open);
  disc.m_capacity = 359849;
  return disc;
}

TEST(PlaceLayoutSession, NewOrAppendedSessionOpenOrClosedWithItsLeastLength) {
  const struct {
    const char* what;
    int written;
    DWORD blocks;
    bool close;
    DWORD sessions, index1;
  } cases[] = {
      {"new disc, closed, short track", 0, 150, true, 1, 300}, {"new disc left open", 0, 150, false, 2, 300},
      {"new disc, long track", 0, 5000, true, 1, 5000},        {"appended, closed, short track", 1, 150, true, 2, 302},
      {"appended, left open", 1, 301, false, 3, 302},          {"appended, long track", 2, 302, true, 3, 302},
  };
  for (const auto& c : cases) {
    CCdxTOC target = Disc(c.written);
    ASSERT_TRUE(PlaceLayoutSession(target, Layout(c.blocks), 4242, c.written > 0, c.close, 2)) << c.what;
    ASSERT_EQ(target.SessionTot(), c.sessions) << c.what;
    CCdxSession& placed = target.SessionGet(static_cast<DWORD>(c.written));
    CCdxTrack& track = placed.TrackGet(0);
    EXPECT_EQ(track.IndexGet(1), c.index1) << c.what;
    // The blocks added are empty ones at the track's end.
    EXPECT_EQ(track.m_length, 150 + c.index1) << c.what;
    EXPECT_EQ(track.m_size, 150 + c.index1) << c.what;
    EXPECT_EQ(track.m_endMargin, c.index1 - c.blocks) << c.what;
    EXPECT_TRUE(track.NeedProcessing()) << c.what;
    EXPECT_EQ(track.m_start, 4242u) << c.what;
    // Behind written sessions the session takes the given type and its track
    // the same mode; a new disc keeps the layout's.
    EXPECT_EQ(placed.m_type, c.written > 0 ? 2u : 1u) << c.what;
    EXPECT_EQ(track.m_mode, c.written > 0 ? 2u : 1u) << c.what;
    for (int s = 0; s < c.written; ++s) EXPECT_EQ(target.SessionGet(static_cast<DWORD>(s)).m_type, 1u) << c.what;
    EXPECT_EQ(target.SessionGet(target.SessionTot() - 1).m_type, c.close ? placed.m_type : DWORD{CDX_SESSION_NONE})
        << c.what;
  }
  // A layout without a track, or without an index 1, changes nothing.
  CCdxTOC noTrack;
  noTrack.m_sessions.Add(CCdxSession());
  CCdxTOC noIndex = Layout(10);
  noIndex.SessionGet(0).TrackGet(0).m_indexes.RemoveAt(1);
  for (const CCdxTOC* layout : {&noTrack, &noIndex}) {
    CCdxTOC target = Disc(1);
    EXPECT_FALSE(PlaceLayoutSession(target, *layout, 0, true, true, 1));
    EXPECT_EQ(target.SessionTot(), 2u);
  }
  EXPECT_TRUE(CanAppendSession(Disc(1)));
  EXPECT_FALSE(CanAppendSession(Disc(0)));
  CCdxTOC closed = Disc(2);
  closed.m_sessions.RemoveAt(2);
  EXPECT_FALSE(CanAppendSession(closed));
}

// Which discs a session behind the written ones fits on alike, and which
// hold audio alone before their open session.
TEST(AppendedDiscs, LayoutsAlikeAndAudioAlone) {
  auto audio = [](CCdxTOC disc, DWORD session) {
    disc.SessionGet(session).m_type = CDX_SESSION_CDDA;
    for (DWORD t = 0; t < disc.SessionGet(session).TrackTot(); ++t) disc.SessionGet(session).TrackGet(t).m_mode = 0;
    return disc;
  };
  CCdxTOC moved = Disc(1);
  moved.SessionGet(0).TrackGet(0).m_start = 11400;
  CCdxTOC longer = Disc(1);
  longer.SessionGet(0).TrackGet(0).m_length += 1;
  CCdxTOC smaller = Disc(1);
  smaller.m_capacity -= 1;
  const struct {
    const char* what;
    CCdxTOC other;
    bool same;
  } alike[] = {{"the same disc", Disc(1), true},    {"one more session", Disc(2), false},
               {"a track elsewhere", moved, false}, {"a longer track", longer, false},
               {"a smaller disc", smaller, false},  {"audio in place of data", audio(Disc(1), 0), false}};
  for (const auto& c : alike) EXPECT_EQ(SameDiscLayout(Disc(1), c.other), c.same) << c.what;
  const struct {
    const char* what;
    CCdxTOC disc;
    bool alone;
  } cases[] = {{"an audio session", audio(Disc(1), 0), true},
               {"two audio sessions", audio(audio(Disc(2), 0), 1), true},
               {"a data session", Disc(1), false},
               {"audio behind data", audio(Disc(2), 1), false},
               {"a blank disc", Disc(0), false}};
  for (const auto& c : cases) EXPECT_EQ(OnlyAudioWritten(c.disc), c.alone) << c.what;
}

// An imported file system as a table: entry i lists its children; entry 0
// is the root.
class TableSource : public CCdpFileSysInterface {
 public:
  struct Item {
    DWORD parent;
    std::string name;
    bool folder;
    LONG location;
    ULONGLONG size;
    DWORD listAs;  // the folder whose entries this one lists (on disc: its extent)
  };
  std::vector<Item> items{{0, "", true, 0, 0, 0}};
  DWORD Add(DWORD parent, const std::string& name, bool folder, LONG location, ULONGLONG size = 0) {
    items.push_back({parent, name, folder, location, size, static_cast<DWORD>(items.size())});
    return static_cast<DWORD>(items.size() - 1);
  }
  std::vector<DWORD> listed;  // folders whose entries were asked for

  void* FindFirst(DWORD parent, CCdpObject* entry) override {
    listed.push_back(parent);
    auto* cursor = new Cursor{parent < items.size() ? items[parent].listAs : parent, 0};
    if (!Next(cursor, entry)) {
      delete cursor;
      return CDP_INVALID_HANDLE;
    }
    return cursor;
  }
  int FindNext(void* find, CCdpObject* entry) override { return Next(static_cast<Cursor*>(find), entry) ? 1 : 0; }
  int FindClose(void* find) override {
    delete static_cast<Cursor*>(find);
    return 1;
  }

 private:
  struct Cursor {
    DWORD parent;
    size_t at;
  };
  bool Next(Cursor* c, CCdpObject* entry) {
    auto* file = static_cast<CCdpFileData*>(entry);
    for (; c->at < items.size(); ++c->at) {
      const Item& item = items[c->at];
      if (c->at == 0 || item.parent != c->parent) continue;
      *file = CCdpFileData();
      std::strcpy(file->m_longName, item.name.c_str());
      std::strcpy(file->m_shortName, item.name.c_str());
      file->m_attributes = item.folder ? CDP_ATTR_FOLDER : CDP_ATTR_VIRTUAL;
      file->m_location = item.location;
      file->m_size = item.size;
      file->m_sourceValue = static_cast<DWORD>(c->at);
      ++c->at;
      return true;
    }
    return false;
  }
};

TEST(MergeImportedTree, OlderFilesJoinTheTreeWhereItHasNoneOfTheirName) {
  TableSource disc;
  DWORD docs = disc.Add(0, "Docs", true, 30);
  disc.Add(docs, "a.txt", false, 40, 5000);  // blocks 40-42
  disc.Add(docs, "kept.txt", false, 43, 1);
  disc.Add(0, "root.txt", false, 50, 2048);  // replaced by the job's file
  disc.Add(0, "old.txt", false, 60, 0);
  // Loop holds a folder whose extent is Loop's own.
  DWORD loop = disc.Add(0, "Loop", true, 70);
  DWORD again = disc.Add(loop, "Again", true, 70);
  disc.items[again].listAs = loop;
  disc.Add(0, "File", true, 80);  // a folder where the job has a file

  CCdpFileSysNode root(nullptr, "\\", "", nullptr, -1, 0);
  auto* docsNode = new CCdpFileSysNode(nullptr, "docs", "DOCS", nullptr, -1, 0);
  docsNode->Add(&root, FALSE);
  auto* mine = new CCdpFileSysNode("/dev/null", "root.txt", "ROOT.TXT", nullptr, -1, 7);
  mine->Add(&root, FALSE);
  auto* file = new CCdpFileSysNode("/dev/null", "File", "FILE", nullptr, -1, 7);
  file->Add(&root, FALSE);
  LONG lowest = -1, highest = -1;
  ASSERT_TRUE(MergeImportedTree(disc, &root, 0, &lowest, &highest));
  // Docs is met by its name whatever the case; the job's root.txt stays.
  EXPECT_EQ(root.SearchFileSystem("Docs"), docsNode);
  ASSERT_NE(root.SearchFileSystem("docs\\a.txt"), nullptr);
  EXPECT_TRUE(root.SearchFileSystem("docs\\a.txt")->IsVirtual());
  EXPECT_EQ(root.SearchFileSystem("docs\\a.txt")->GetLocation(), 40);
  EXPECT_NE(root.SearchFileSystem("docs\\kept.txt"), nullptr);
  EXPECT_EQ(root.SearchFileSystem("root.txt"), mine);
  EXPECT_FALSE(mine->IsVirtual());
  EXPECT_NE(root.SearchFileSystem("old.txt"), nullptr);
  // The loop is entered once; a folder is not merged into a file.
  ASSERT_NE(root.SearchFileSystem("Loop"), nullptr);
  EXPECT_NE(root.SearchFileSystem("Loop\\Again"), nullptr);
  EXPECT_EQ(root.SearchFileSystem("Loop\\Again\\Again"), nullptr);
  EXPECT_EQ(std::count(disc.listed.begin(), disc.listed.end(), again), 0);
  EXPECT_EQ(root.SearchFileSystem("File"), file);
  EXPECT_EQ(std::count(disc.listed.begin(), disc.listed.end(), 80u), 0);
  // Files from block 40 (a.txt) to block 60 (old.txt, empty; root.txt ends at 51).
  EXPECT_EQ(lowest, 40);
  EXPECT_EQ(highest, 60);

  // A chain of folders deeper than the bound is cut there.
  TableSource deep;
  DWORD at = 0;
  for (int level = 0; level < 10; ++level) at = deep.Add(at, "d", true, 100 + level);
  CCdpFileSysNode deepRoot(nullptr, "\\", "", nullptr, -1, 0);
  ASSERT_TRUE(MergeImportedTree(deep, &deepRoot, 0, nullptr, nullptr, 3));
  EXPECT_NE(deepRoot.SearchFileSystem("d\\d\\d\\d"), nullptr);
  EXPECT_EQ(deepRoot.SearchFileSystem("d\\d\\d\\d\\d"), nullptr);
}

}  // namespace
