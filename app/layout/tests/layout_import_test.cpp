// Import of an old session's file system into the layout: rows against
// isoinfo's listing of an image made by xorriso, malformed images, and
// sources that loop or go too deep.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "core/log.h"
#include "image/iso_import.h"
#include "layout/layout_import.h"
#include "layout_test_support.h"
#include "qeltest/peer_tool.h"
#include "qeltest/temp_folder.h"

using qeltest::Shell;
using qeltest::ShellQuote;

namespace {

// Imports file systems into layout rows and checks the result from outside. FileBlocks serves an
// image to the CCdi reader, AddImportedFileSystem turns what the reader finds into rows below a
// data track, and Rows flattens these into a path map that can be compared with isoinfo's.
// EndlessSource takes the reader's place to supply folders without end, and CaptureLog keeps the
// events an import raises. A layout with a data track and an initialized reader must exist before
// the import, and the records are freed after it.
const std::string kLibcdio = std::string(QEL_TESTDATA_DIR) + "/libcdio/";

// Blocks of an image file, as a disc reader gives them.
class FileBlocks : public CCdiReader {
 public:
  explicit FileBlocks(const std::string& path) : m_in(path, std::ios::binary) {}
  // Describes plain 2048-byte blocks without headers, counted from 0, so block 16 starts at byte
  // 32768. A file that could not be opened is reported here, not in the constructor.
  BOOL Open(DWORD& blockSize, DWORD& headerOffset, DWORD& startAddress) override {
    blockSize = 2048;
    headerOffset = 0;
    startAddress = 0;
    return m_in.good() ? TRUE : FALSE;
  }
  BOOL Read(BYTE* buffer, DWORD address, DWORD count) override {
    // A read past the end leaves the stream in a failed state; without clearing it, later seeks
    // and reads would fail too.
    m_in.clear();
    // Widened before multiplying: block 2097152 lies at 4 GiB, which a 32-bit product would wrap
    // to 0.
    m_in.seekg(static_cast<std::streamoff>(address) * 2048);
    m_in.read(reinterpret_cast<char*>(buffer), static_cast<std::streamsize>(count) * 2048);
    // A partly filled buffer counts as a failure, so blocks beyond a cut-off image are refused.
    return m_in.gcount() == static_cast<std::streamsize>(count) * 2048 ? TRUE : FALSE;
  }
  BOOL Close() override { return TRUE; }

 private:
  std::ifstream m_in;
};

class CaptureLog : public CCdxLog {
 public:
  using CCdxLog::Event;
  // The event belongs to the log once passed in, so its id and text are copied out before it is
  // deleted.
  void Event(SCdxEvent* event) override {
    ids.push_back(event->dwMessageId);
    texts.push_back(event->szText);
    delete event;
  }
  std::vector<DWORD> ids;
  std::vector<std::string> texts;
};

struct Listed {
  ULONGLONG size = 0;
  LONG extent = 0;
  bool folder = false;
};

// isoinfo -l -J: path -> size, extent, folder.
std::map<std::string, Listed> IsoInfo(const std::string& image) {
  std::map<std::string, Listed> tree;
  // Joliet names are read because the importer's rows are compared by their long, mixed-case
  // names. Warnings are dropped so that they can't mix with the listing.
  std::istringstream in(Shell("isoinfo -l -J -i " + ShellQuote(image) + " 2>/dev/null"));
  std::string line, folder;
  const std::string head = "Directory listing of ";
  while (std::getline(in, line)) {
    if (line.rfind(head, 0) == 0) {
      // The heading's path ends in a slash, so folder and name can be joined directly: "/A/" and
      // "C" give "/A/C".
      folder = line.substr(head.size());
      continue;
    }
    if (line.size() < 10 || (line[0] != 'd' && line[0] != '-')) continue;
    // "-r--r--r--   1    0    0      5 Jun  1 2020 [     31 00]  name"
    size_t bracket = line.find('[');
    size_t close = line.find(']', bracket);
    if (bracket == std::string::npos || close == std::string::npos) continue;
    // Skips the bracket and the two blanks after it.
    std::string name = line.substr(close + 3);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    // The importer makes no rows for these two entries, so keeping them would upset the comparison
    // of the counts.
    if (name == "." || name == "..") continue;
    std::istringstream fields(line.substr(0, bracket));
    std::string perms, links, uid, gid;
    ULONGLONG size = 0;
    fields >> perms >> links >> uid >> gid >> size;
    // Conversion skips leading blanks and stops at the next one, so "     31 00" yields 31.
    LONG extent = std::stol(line.substr(bracket + 1));
    tree[folder + name] = {size, extent, line[0] == 'd'};
  }
  return tree;
}

class LayoutImportTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { layouttest::UseResources(); }
  void TearDown() override { model.FreeRecords(model.FirstChild(0)); }
  CLayoutModel model;
  CaptureLog log;
};

// Path inside the old session of every imported row: path -> row.
std::map<std::string, LayoutRowId> Rows(const CLayoutModel& m, LayoutRowId under) {
  std::map<std::string, LayoutRowId> rows;
  // NextInOrder runs on into rows after the branch, so IsBelow ends the walk.
  for (LayoutRowId r = m.FirstChild(under); r != 0 && m.IsBelow(r, under); r = m.NextInOrder(r)) {
    const FSItemInfo* rec = m.Record(r);
    // A folder's SourceFolder already includes its own name, a file's does not. For a file in the
    // root the separator is left out, since "\" already ends in one: "\" and top.txt give
    // "/top.txt", not "//top.txt".
    std::string path = rec->IsFolder() ? std::string(rec->SourceFolder.GetString())
                                       : std::string(rec->SourceFolder.GetString()) +
                                             (rec->SourceFolder == "\\" ? "" : "\\") + rec->GetName().GetString();
    for (char& c : path) c = c == '\\' ? '/' : c;
    rows[path] = r;
  }
  return rows;
}

}  // namespace

TEST_F(LayoutImportTest, RowsMatchTheListingOfAnotherTool) {
  QEL_REQUIRE_TOOL("xorriso");
  QEL_REQUIRE_TOOL("isoinfo");
  qeltest::TempFolder dir;
  std::string tree = dir / "tree";
  // The empty string creates the tree folder itself, and parents precede children because mkdir
  // makes one level at a time.
  for (const char* d : {"", "/A", "/A/C", "/B", "/B/deeper", "/B/deeper/still"}) ::mkdir((tree + d).c_str(), 0755);
  std::ofstream(tree + "/top.txt") << "top\n";
  // The contents cover a name with a blank, files of several blocks (5000 bytes take 3, 70000 take
  // 35), a deeply nested long name and a file without content.
  std::ofstream(tree + "/A/in a.dat") << std::string(5000, 'a');
  std::ofstream(tree + "/A/C/c.bin") << std::string(70000, 'c');
  std::ofstream(tree + "/B/deeper/still/Long file name here.text") << "long";
  std::ofstream(tree + "/B/empty");
  std::string iso = dir / "t.iso";
  int status = -1;
  Shell("xorriso -as mkisofs -J -o " + ShellQuote(iso) + " " + ShellQuote(tree) + " 2>&1", &status);
  ASSERT_EQ(status, 0);

  LayoutRowId track = layouttest::MakeDataLayout(model);
  FileBlocks blocks(iso);
  CCdi cdi;
  ASSERT_EQ(cdi.Initialize(&blocks, FALSE), 0u);
  CCdpFileData entry;
  // With this start value the import covers the image from its root, as the comparison with the
  // full listing shows.
  entry.m_sourceValue = 0xFFFFFFFFu;
  SImportOptions options;
  options.log = &log;
  EXPECT_NE(AddImportedFileSystem(model, track, cdi, entry, options), -1);
  EXPECT_TRUE(log.ids.empty());

  const auto listed = IsoInfo(iso);
  const auto rows = Rows(model, track);
  ASSERT_FALSE(listed.empty());
  // Equal counts, together with a hit for each listed path below, mean that neither side has a
  // path the other lacks.
  EXPECT_EQ(rows.size(), listed.size());
  for (const auto& [path, item] : listed) {
    auto it = rows.find(path);
    // Fatal, because the iterator is dereferenced next.
    ASSERT_NE(it, rows.end()) << path;
    const FSItemInfo* rec = model.Record(it->second);
    EXPECT_TRUE(rec->IsGenerated()) << path;
    EXPECT_EQ(rec->IsFolder() != 0, item.folder) << path;
    if (!item.folder) {
      EXPECT_EQ(rec->Data->ByteSize, item.size) << path;
      EXPECT_EQ(rec->Data->DiscAddress, item.extent) << path;
      // The mask is compared with itself so that all its bits must be set, not just one of them.
      EXPECT_EQ(rec->Kind & kFSKindFromOldSession, kFSKindFromOldSession) << path;
    }
  }
  // Folder paths and the layout path of a row two levels down.
  EXPECT_STREQ(model.Record(rows.at("/A"))->SourceFolder, "\\A");
  EXPECT_STREQ(model.Record(rows.at("/B"))->SourceFolder, "\\B");
  EXPECT_STREQ(model.Record(rows.at("/A/C"))->SourceFolder, "\\A\\C");
  // The layout folder ends in a separator, unlike the source folder; column 5 adds the file name
  // to it.
  EXPECT_STREQ(model.Record(rows.at("/A/C/c.bin"))->LayoutFolder, "\\A\\C\\");
  EXPECT_STREQ(model.Text(rows.at("/A/C/c.bin"), 5), "\\A\\C\\c.bin");
  EXPECT_EQ(model.EditMode(rows.at("/top.txt"), 4), 1);
  EXPECT_EQ(model.TextColor(rows.at("/top.txt"), 1), 0x808080u);
}

TEST_F(LayoutImportTest, MalformedImagesImportWithoutCrash) {
  for (const char* name : {"deep-directory.iso", "bad-dir.iso", "malformed.iso", "malformed2.iso"}) {
    SCOPED_TRACE(name);
    CLayoutModel m;
    LayoutRowId track = layouttest::MakeDataLayout(m);
    FileBlocks blocks(kLibcdio + name);
    CCdi cdi;
    if (cdi.Initialize(&blocks, FALSE) != 0) {
      // This model is local to the loop, so the fixture's TearDown does not free its records.
      m.FreeRecords(m.FirstChild(0));
      continue;  // refused by the importer: nothing to add
    }
    CCdpFileData entry;
    entry.m_sourceValue = 0xFFFFFFFFu;
    SImportOptions options;
    options.log = &log;
    // The result is left unread, as a broken image may import in part or not at all; what must
    // hold is that each row made has a record.
    AddImportedFileSystem(m, track, cdi, entry, options);
    for (LayoutRowId r = m.FirstChild(track); r != 0 && m.IsBelow(r, track); r = m.NextInOrder(r)) {
      ASSERT_NE(m.Record(r), nullptr);
    }
    m.FreeRecords(m.FirstChild(0));
  }
}

namespace {

// A source whose folders hold themselves (loop) or always one more folder
// (endless depth).
class EndlessSource : public CCdpFileSysInterface {
 public:
  explicit EndlessSource(bool loop) : m_loop(loop) {}
  // Answers with one folder entry. In loop mode its value is 7 at each level, so the folder
  // contains itself; otherwise it is the parent's value plus one, so no value comes twice and only
  // a depth limit can end the descent.
  void* FindFirst(DWORD parent, CCdpObject* entry) override {
    auto& e = static_cast<CCdpFileData&>(*entry);
    e.m_sourceValue = m_loop ? 7 : parent + 1;
    e.m_attributes = 0x10;
    std::strcpy(e.m_longName, "again");
    std::strcpy(e.m_shortName, "AGAIN");
    ++calls;
    // Ends the descent after 100000 calls, so an import without a working limit fails the test
    // instead of running on.
    return calls > 100000 ? CDP_INVALID_HANDLE : reinterpret_cast<void*>(1);
  }
  // No second entry, so the number of FindFirst calls equals the number of levels opened.
  int FindNext(void*, CCdpObject*) override { return 0; }
  int FindClose(void*) override {
    ++closes;
    return 1;
  }
  int calls = 0, closes = 0;

 private:
  bool m_loop;
};

}  // namespace

TEST_F(LayoutImportTest, LoopsAndEndlessDepthStopWithAnEvent) {
  for (bool loop : {true, false}) {
    SCOPED_TRACE(loop ? "loop" : "depth");
    CLayoutModel m;
    LayoutRowId track = layouttest::MakeDataLayout(m);
    EndlessSource source(loop);
    CaptureLog events;
    CCdpFileData entry;
    entry.m_sourceValue = 0xFFFFFFFFu;
    SImportOptions options;
    options.log = &events;
    EXPECT_EQ(AddImportedFileSystem(m, track, source, entry, options), -1);
    // Exactly one event: the levels above must not report the stop again while they unwind. Fatal,
    // since the first id is read next.
    ASSERT_EQ(events.ids.size(), 1u);
    EXPECT_EQ(events.ids[0], kMsgImportStopped);
    EXPECT_EQ(source.calls, source.closes);  // every level closed
    EXPECT_LE(source.calls, static_cast<int>(kImportDepthMost) + 1);
    m.FreeRecords(m.FirstChild(0));
  }
}
