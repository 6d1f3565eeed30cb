// The file system of the target disc's session read into the layout when
// its track row is expanded: the imported rows equal xorriso's listing of
// a disc grown by two xorriso runs; audio projects, tracks outside the
// target and unreadable file systems leave the placeholder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "core/tests/capture_log.h"
#include "core/log.h"
#include "core/startup.h"
#include "devices/device_mgr.h"
#include "devices/reader.h"
#include "image/iso_import.h"
#include "layout/disc_layout.h"
#include "layout/session_import.h"
#include "layout_test_support.h"
#include "qeltest/peer_tool.h"
#include "qeltest/temp_folder.h"
#include "shell/mivo_doc.h"

using qeltest::Shell;
using qeltest::ShellQuote;

namespace {

using coretest::CaptureLog;

// The paths of the imported rows below a row.
std::set<std::string> ImportedPaths(const CLayoutModel& m, LayoutRowId under) {
  // A folder's SourceFolder is its own path, while a file's is its parent, so the name is
  // appended: "\one" and a.txt give /one/a.txt. In the disc's root the separator is already there.
  // A set hides duplicates, which is why the test below also counts children.
  std::set<std::string> paths;
  for (LayoutRowId r = m.FirstChild(under); r != 0 && m.IsBelow(r, under); r = m.NextInOrder(r)) {
    const FSItemInfo* rec = m.Record(r);
    if (rec == nullptr) continue;
    std::string path = rec->IsFolder() ? std::string(rec->SourceFolder.GetString())
                                       : std::string(rec->SourceFolder.GetString()) +
                                             (rec->SourceFolder == "\\" ? "" : "\\") + rec->GetName().GetString();
    for (char& c : path) c = c == '\\' ? '/' : c;
    paths.insert(path);
  }
  return paths;
}

// Runs the import against a real device manager, with image files standing in for discs. A test
// calls Insert first, which fills the target TOC and sets track, and then passes track and how to
// the import.
class SessionImportTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { layouttest::UseResources(); }
  void SetUp() override {
    const std::string database = std::string(QEL_OUT_DIR) + "/qel.inf";
    // A skip here leaves devices null; TearDown still runs, and resetting an empty pointer does
    // nothing.
    if (!std::ifstream(database)) GTEST_SKIP() << "device database not built";
    // The process id keeps test processes that run at the same time from sharing one namespace.
    setenv("QEL_OBJECT_NAMESPACE", ("qeltest-sessimport-" + std::to_string(getpid()) + "-").c_str(), 1);
    CdxSetDatabasePath(database.c_str());
    BOOL ok = FALSE;
    devices = std::make_unique<CCdxDeviceMgr>(ok, 5000, &log, 0, 0);
    ASSERT_TRUE(ok);
    doc.m_log = &log;
    doc.m_writerIndexes = {0};
    how.document = &doc;
    how.devices = devices.get();
    how.busy = &busy;
    model.InitLayout();
  }
  void TearDown() override {
    doc.m_log = nullptr;
    model.FreeRecords(model.FirstChild(0));
    devices.reset();
  }
  // The medium in the writer (the image recorder): its TOC becomes the
  // target and its tracks rows with a placeholder below the disc row.
  void Insert(const std::string& image) {
    CCdxDeviceInfo recorder;
    ASSERT_TRUE(devices->DeviceGet(0, recorder, FALSE, &log));
    CCdxCDChangerRange range;
    CCdxCDReader* reader = devices->CDReaderOpen(0, recorder.m_BlocksMax, range, &log, nullptr);
    ASSERT_NE(reader, nullptr);
    CCdxMedium medium;
    medium.SetName(image.c_str(), TRUE);
    ASSERT_TRUE(reader->MediumMount(medium, 0));
    doc.m_targetTOC.Clear();
    ASSERT_TRUE(reader->TOCRead(doc.m_targetTOC, 0));
    // The test's own reader is released and closed before any import starts, so the two never
    // overlap.
    reader->MediumRelease(1);
    devices->CDReaderClose(reader, &log);
    ImportDiscLayout(model, doc.m_targetTOC, FALSE);
    for (LayoutRowId r = model.FirstChild(0); r != 0; r = model.NextInOrder(r)) {
      // There is no break, so the last data track in row order is kept when the disc has more than
      // one. Row id 0 means no row, which the assertion after the loop relies on.
      if (model.Record(r) != nullptr && model.Record(r)->Kind == FSItemKind::kImportedDataTrack) track = r;
    }
    ASSERT_NE(track, 0u);
  }
  std::vector<std::string> Children(LayoutRowId row) const {
    std::vector<std::string> texts;
    for (LayoutRowId r = model.FirstChild(row); r != 0; r = model.NextSibling(r))
      texts.push_back(model.Text(r, 0).GetString());
    return texts;
  }

  // Members are destroyed in reverse order: how goes before the objects it points to, doc and
  // devices before the log, and the folder with the images last.
  qeltest::TempFolder dir{"session-import"};
  CaptureLog log;
  std::unique_ptr<CCdxDeviceMgr> devices;
  CMivoDoc doc;
  CLayoutModel model;
  BOOL busy = FALSE;
  SSessionImport how;
  LayoutRowId track = 0;
};

TEST_F(SessionImportTest, ImportedRowsEqualTheListingOfTheGrownDisc) {
  QEL_REQUIRE_TOOL("xorriso");
  const std::string src = dir / "src";
  // mkdir makes one level at a time, so the empty entry creates src itself and parents stand
  // before their children.
  for (const char* d : {"", "/one", "/two", "/two/sub", "/two/sub/deeper"}) ::mkdir((src + d).c_str(), 0755);
  std::ofstream(src + "/one/a.txt") << "a\n";
  // 5000 and 70000 bytes need 3 and 35 blocks of 2048 bytes, so files longer than one block are
  // covered too.
  std::ofstream(src + "/one/Long name of a file.text") << std::string(5000, 'l');
  std::ofstream(src + "/two/sub/b.bin", std::ios::binary) << std::string(70000, 'b');
  std::ofstream(src + "/two/sub/deeper/c.txt") << "c";
  const std::string image = dir / "ms.iso";
  int status = -1;
  Shell("xorriso -dev " + ShellQuote(image) + " -volid GROWN -joliet on -map " + ShellQuote(src + "/one") +
            " /one 2>&1",
        &status);
  ASSERT_EQ(status, 0);
  // The second run adds /two to the same image, so a correct import must show both this run's
  // files and those of the first.
  Shell("xorriso -dev " + ShellQuote(image) + " -joliet on -map " + ShellQuote(src + "/two") + " /two 2>&1", &status);
  ASSERT_EQ(status, 0);
  std::set<std::string> listed;
  std::istringstream in(Shell("xorriso -indev " + ShellQuote(image) + " -find / -exec lsdl 2>/dev/null"));
  // Takes the quoted path at the end of a listing line. At least one character must follow the
  // slash, so the root itself is not listed. That leaves eight: /one with two files, and /two,
  // sub, b.bin, deeper and c.txt.
  std::regex quoted(R"('(/[^']+)'$)");
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_search(line, m, quoted)) listed.insert(m[1]);
  }
  ASSERT_EQ(listed.size(), 8u);

  Insert(image);
  const CString placeholder = [] {
    CString s;
    s.LoadString(kTextImportPlaceholder);
    return s;
  }();
  ASSERT_EQ(Children(track), std::vector<std::string>{placeholder.GetString()});
  EXPECT_TRUE(ImportSessionFileSystem(model, track, 0, 0, how));
  EXPECT_FALSE(busy);
  EXPECT_EQ(ImportedPaths(model, track), listed);
  EXPECT_STREQ(model.volumeTexts[0], "GROWN");
  // Expanding again reads the disc again: the same rows, once.
  model.volumeTexts[0] = "Mine";
  EXPECT_TRUE(ImportSessionFileSystem(model, track, 0, 0, how));
  EXPECT_EQ(ImportedPaths(model, track), listed);
  // A second import that added rows without clearing the first would still pass the set
  // comparison; two direct children, /one and /two, rule that out.
  EXPECT_EQ(model.ChildCount(track), 2u);
  // The first import stored the disc's name; a name that was changed afterwards is kept.
  EXPECT_STREQ(model.volumeTexts[0], "Mine");
  // Imported files are already on the disc and don't count as files to be added.
  EXPECT_EQ(model.totals.fileCount, 0u);
}

// A disc made on Linux with a symbolic link (Rock Ridge only; Joliet cannot
// hold it) is imported without the link, which the event list names.
TEST_F(SessionImportTest, ALinkOnTheDiscIsLeftOutAndNamed) {
  QEL_REQUIRE_TOOL("xorriso");
  const std::string src = dir / "linked";
  ::mkdir(src.c_str(), 0755);
  ::mkdir((src + "/docs").c_str(), 0755);
  std::ofstream(src + "/docs/a.txt") << "a\n";
  ASSERT_EQ(::symlink("docs/a.txt", (src + "/shortcut").c_str()), 0);
  const std::string image = dir / "linked.iso";
  int status = -1;
  // The folder is mapped onto the root, so its own name does not appear and docs lies directly
  // below /.
  Shell("xorriso -dev " + ShellQuote(image) + " -joliet on -rockridge on -map " + ShellQuote(src) + " / 2>&1", &status);
  ASSERT_EQ(status, 0);
  Insert(image);
  // Drops what mounting the image logged, so the counts below belong to the import alone.
  log.ids.clear();
  EXPECT_TRUE(ImportSessionFileSystem(model, track, 0, 0, how));
  EXPECT_EQ(ImportedPaths(model, track), (std::set<std::string>{"/docs", "/docs/a.txt"}));
  EXPECT_EQ(log.Count(kMsgImportUnreadable), 0u);
  // The link costs one event of its own, while the import as a whole still counts as readable.
  EXPECT_EQ(log.Count(kCdiMsgLeftOut), 1u);
}

TEST_F(SessionImportTest, NothingToReadLeavesThePlaceholder) {
  const std::string image = dir / "plain.iso";
  // Blocks of a data track that hold no file system.
  std::ofstream(image, std::ios::binary) << std::string(2048 * 40, '\0');
  Insert(image);
  const std::vector<std::string> before = Children(track);
  struct Case {
    const char* name;
    DWORD discKind, session;
    BOOL result;
    UINT event;  // 0: none
  };
  // Only the audio project returns FALSE. A session number outside the target is passed over
  // without an event, and a track without a file system is reported but still returns TRUE.
  for (const Case& c :
       {Case{"audio project", 3, 0, FALSE, kMsgImportAudioProject}, Case{"session outside the target", 2, 5, TRUE, 0},
        Case{"no file system on the track", 2, 0, TRUE, kMsgImportUnreadable}}) {
    SCOPED_TRACE(c.name);
    log.ids.clear();
    how.discKind = c.discKind;
    EXPECT_EQ(ImportSessionFileSystem(model, track, c.session, 0, how), c.result);
    EXPECT_EQ(Children(track), before);
    // Adding both counts shows that the other event was not logged as well.
    EXPECT_EQ(log.Count(kMsgImportAudioProject) + log.Count(kMsgImportUnreadable), c.event != 0 ? 1u : 0u);
    if (c.event != 0) {
      EXPECT_EQ(log.Count(c.event), 1u);
      // The event has a message to show.
      CString message;
      message.LoadString(c.event);
      EXPECT_FALSE(message.IsEmpty());
    }
    EXPECT_FALSE(busy);
  }
}

}  // namespace
