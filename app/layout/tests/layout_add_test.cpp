// Adding paths to the layout: a generated tree added as the user drops it
// and written out through the image engine (xorriso extracts it equal),
// the structure the first addition builds, merge and rename questions,
// link loops and deep trees, names that are no UTF-8, filter files,
// shortcuts, Esc and the refusals.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/utilities.h"
#include "layout/layout_add.h"
#include "layout_test_support.h"
#include "qeltest/peer_tool.h"
#include "qeltest/temp_folder.h"
#include "win32/files.h"
#include "shell/mivo_doc.h"

using namespace layouttest;
using qeltest::Shell;
using qeltest::ShellQuote;

namespace {

void WriteFile(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// A CD-quality WAV file of `frames` silent frames.
void WriteWav(const std::string& path, uint32_t frames) {
  // A frame is two channels of two bytes. One second, 44,100 frames, makes 176,400 bytes of data.
  const uint32_t data = frames * 4;
  std::string h;
  // WAV numbers are little-endian; taking the bytes by shifts gives that order on a machine of
  // either kind.
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) h += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  auto u16 = [&](uint16_t v) {
    h += static_cast<char>(v & 0xFF);
    h += static_cast<char>(v >> 8);
  };
  h += "RIFF";
  // The RIFF size leaves out its own first 8 bytes: the header is 44 bytes long, so 36 of them
  // count, plus the data.
  u32(36 + data);
  h += "WAVEfmt ";
  // The format part is 16 bytes: PCM, two channels, 44,100 frames and 176,400 bytes a second, 4
  // bytes a frame, 16 bits a sample. These must agree with each other for the file to pass as CD
  // audio.
  u32(16);
  u16(1);
  u16(2);
  u32(44100);
  u32(44100 * 4);
  u16(4);
  u16(16);
  h += "data";
  u32(data);
  WriteFile(path, h + std::string(data, '\0'));
}

// Keeps the id and text of each event for later counting. The using line keeps the base class's
// other Event overloads visible, which the override would otherwise hide.
class CaptureLog : public CCdxLog {
 public:
  using CCdxLog::Event;
  void Event(SCdxEvent* event) override {
    ids.push_back(event->dwMessageId);
    texts.push_back(event->szText);
    // The receiver owns the event, so the id and text are copied before it is deleted.
    delete event;
  }
  size_t Count(DWORD id) const { return std::count(ids.begin(), ids.end(), id); }
  std::vector<DWORD> ids;
  std::vector<std::string> texts;
};

// Records what the adder asks of its host without acting on it: DeleteItem notes the row but
// removes nothing. Shortcuts are looked up in the links map, and a path that is not there comes
// back unchanged.
class TestHost : public ILayoutHost {
 public:
  void UpdateCapacityStatus(int mode, BOOL rebuild) override { refreshes.emplace_back(mode, rebuild); }
  void DeleteItem(LayoutRowId row, int) override { deleted.push_back(row); }
  void DeleteSelectedItems() override {}
  void SetPendingDelete(LayoutRowId, int) override {}
  CString ResolveShortcut(const CString& path, CCdxLog*) override {
    resolved.push_back(path.GetString());
    auto it = links.find(path.GetString());
    return it == links.end() ? path : CString(it->second.c_str());
  }
  std::vector<std::pair<int, BOOL>> refreshes;
  std::vector<LayoutRowId> deleted;
  std::vector<std::string> resolved;
  std::map<std::string, std::string> links;
};

// The adder is driven without windows: questions go to the ask callback, messages to the log and
// refreshes to the host, and each keeps a record that the tests compare. Questions take their
// answers from a queue, so a test fixes the whole dialogue beforehand.
class LayoutAddTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { UseResources(); }
  void SetUp() override {
    list.Reset();
    model.InitLayout();
    scan.mode.fileSystem = 0x200 | 0x20000;  // short names with "_", Joliet
    adder.host = &host;
    adder.log = &log;
    // Each question is recorded before it is answered. An empty queue answers Yes, so an
    // unexpected question does not stop the run but shows up in the asked list.
    adder.ask = [this](UINT flags, UINT id, const CString& argument) {
      asked.push_back(id);
      askedText.push_back(argument.GetString());
      (void)flags;
      if (answers.empty()) return kAnswerYes;
      int a = answers.front();
      answers.erase(answers.begin());
      return a;
    };
    src = dir / "src";
    ::mkdir(src.c_str(), 0755);
  }
  void TearDown() override {
    model.FreeRecords(model.FirstChild(0));
    list.Reset();
  }
  LayoutRowId Root() const { return model.nodeSlots[0]; }
  // An empty layout again, whose first addition builds the structure of
  // the disc kind.
  void StartOver(DWORD discKind) {
    // The records are freed while the rows still exist to lead to them.
    model.FreeRecords(model.FirstChild(0));
    model.DeleteAllRows();
    list.Reset();
    // The slots still hold ids of deleted rows, and a slot other than 0 counts as a node that
    // exists.
    model.nodeSlots = {};
    model.totals = SLayoutTotals{};
    model.layoutMode = 0;
    model.InitLayout();
    // Without this the adder would take the structure for built and the next addition would not
    // choose one.
    adder.structureBuilt = 0;
    adder.discKind = discKind;
  }
  // Names of the rows directly below a row, in order.
  std::vector<std::string> Children(LayoutRowId row) const {
    std::vector<std::string> names;
    // Sibling order is kept, so tests that do not care about order sort the result.
    for (LayoutRowId r = model.FirstChild(row); r != 0; r = model.NextSibling(r)) {
      names.push_back(model.Text(r, 0).GetString());
    }
    return names;
  }
  // Gives 0 when there is no such row, which callers use both as a check and as the end of a loop.
  LayoutRowId Child(LayoutRowId row, const std::string& name) const { return model.FindChildByText(row, name.c_str()); }

  qeltest::TempFolder dir{"layout-add"};
  std::string src;
  CLayoutModel model;
  CPriorityListModel list;
  // The scan and the adder refer to the model and the list, and members are built in the order of
  // their declaration, so these two must stay below them.
  CLayoutScan scan{model};
  CLayoutAdder adder{model, scan, &list};
  TestHost host;
  CaptureLog log;
  std::vector<int> answers;
  std::vector<UINT> asked;
  std::vector<std::string> askedText;
};

// Nested, long, colliding and non-ASCII names, empty files and folders,
// hidden files.
void MakeTree(const std::string& root) {
  // Parents stand before their children because mkdir makes a single level.
  for (const char* d : {"a", "a/b", "a/b/c", "a/b/c/d", "a/b/c/d/e", "a/b/c/d/e/f", "a/b/c/d/e/f/g", "empty",
                        ".hidden_folder", "Ordner mit Ümlaut"}) {
    ::mkdir((root + "/" + d).c_str(), 0755);
  }
  WriteFile(root + "/readme.txt", "hello\n");
  WriteFile(root + "/README.TXT.bak", "other\n");
  WriteFile(root + "/.hidden", "hidden\n");
  WriteFile(root + "/.hidden_folder/inside", "inside\n");
  WriteFile(root + "/empty.dat", "");
  // With the image root as level 1 and the dropped folder as level 2, folder g is at level 9,
  // beyond the eight of strict ISO 9660.
  WriteFile(root + "/a/b/c/d/e/f/g/deep.bin", std::string(70000, 'x'));
  WriteFile(root + "/Ordner mit Ümlaut/Größe.txt", "umlaut\n");
  WriteFile(root + "/" + std::string(50, 'L') + ".document", "long\n");
  WriteFile(root + "/" + std::string(50, 'L') + ".documentary", "long too\n");
  for (int i = 0; i < 30; ++i) WriteFile(root + "/a/collide_name_" + std::to_string(i) + ".txt", std::to_string(i));
}

}  // namespace

TEST_F(LayoutAddTest, DroppedTreeBuildsTheDataLayoutAndWritesOutEqual) {
  QEL_REQUIRE_TOOL("xorriso");
  MakeTree(src);
  adder.discKind = 2;
  // The list may hold rows of its own after the reset, so the files are counted as a difference.
  const DWORD listRows = list.Rows().RowCount();
  adder.AddPaths({src.c_str()}, Root());

  EXPECT_EQ(model.layoutMode, LayoutMode::kData);
  ASSERT_NE(model.nodeSlots[2], 0u);
  // A dropped folder becomes a row itself, and its contents hang below it.
  EXPECT_EQ(Children(model.nodeSlots[2]), std::vector<std::string>{"src"});
  // Every file and folder of the disk is a row: the counts agree with find.
  const std::string files = Shell("find " + ShellQuote(src) + " -type f | wc -l");
  // find counts src itself as a folder, which matches the row that the dropped folder gets.
  const std::string folders = Shell("find " + ShellQuote(src) + " -type d | wc -l");
  // The output of wc ends in a newline, which is cut off before the comparison.
  EXPECT_EQ(std::to_string(model.totals.fileCount), files.substr(0, files.find_first_of("\n ")));
  EXPECT_EQ(std::to_string(model.totals.folderCount), folders.substr(0, folders.find_first_of("\n ")));
  EXPECT_EQ(list.Rows().RowCount() - listRows, model.totals.fileCount);  // a priority row per file
  // Folder rows show the bytes below them: the whole tree, a deep branch,
  // an empty folder.
  const LayoutRowId top = Child(model.nodeSlots[2], "src");
  EXPECT_EQ(model.Text(top, 1), CdxGetSizeDescription(model.totals.totalBytes, TRUE));
  LayoutRowId branch = Child(top, "a");
  // This walks from a down to e. The one file below it is deep.bin, so the row must show exactly
  // 70,000 bytes.
  for (const char* name : {"b", "c", "d", "e"}) branch = Child(branch, name);
  ASSERT_NE(branch, 0u);
  EXPECT_EQ(model.Text(branch, 1), CdxGetSizeDescription(70000, TRUE));
  EXPECT_EQ(model.Text(Child(top, "empty"), 1), CdxGetSizeDescription(0, TRUE));
  // If both sizes had the same text, the two checks above could not tell a right sum from a wrong
  // one.
  EXPECT_NE(CdxGetSizeDescription(70000, TRUE), CdxGetSizeDescription(0, TRUE));
  ASSERT_FALSE(host.refreshes.empty());
  EXPECT_EQ(host.refreshes.back(), std::make_pair(90, TRUE));
  EXPECT_GE(log.Count(LayoutAddMsg::kAdding), 1u);

  CMivoDoc doc;
  CFSDataBase source;
  source.Attach(&model, &doc);
  CCdpImageData settings = IsoSettings();
  const std::string iso = dir / "t.iso";
  SCdpFailure failure;
  ASSERT_EQ(WriteImage(source, settings, iso, &failure), 0) << CdpFailureText(failure);
  source.ReleaseTempFile();
  const std::string out = dir / "out";
  int status = -1;
  std::string text = Shell("xorriso -osirrox on -indev " + ShellQuote(iso) + " -extract / " + ShellQuote(out) + " 2>&1",
                           &status);
  ASSERT_EQ(status, 0) << text;
  // The image has src as a folder in its root, so the comparison starts one level below the
  // extraction folder.
  text = Shell("diff -r " + ShellQuote(src) + " " + ShellQuote(out + "/src") + " 2>&1", &status);
  EXPECT_EQ(status, 0) << text;
}

TEST_F(LayoutAddTest, FirstAdditionChoosesTheStructure) {
  const std::string wav = dir / "song.wav", txt = dir / "notes.txt";
  WriteWav(wav, 44100);
  WriteFile(txt, "notes\n");
  struct Case {
    DWORD discKind;
    std::vector<std::string> paths;
    bool ctrl;
    DWORD mode;
    DWORD files;
  };
  // The disc kind, the first path and Ctrl together decide the structure. With kind 7 a song alone
  // makes an audio layout, but the same song after a text file joins a data layout as a second
  // file.
  const std::vector<Case> cases = {
      {2, {txt}, false, LayoutMode::kData, 1},
      {2, {wav}, false, LayoutMode::kData, 1},  // a data file in a data layout
      {7, {wav}, false, LayoutMode::kAudio, 1},
      {7, {wav}, true, LayoutMode::kData, 1},  // Ctrl: plain data
      {7, {txt}, false, LayoutMode::kData, 1},
      {7, {txt, wav}, false, LayoutMode::kData, 2},  // data first: the song is a data file too
      {3, {txt}, false, LayoutMode::kNone, 0},       // nothing fits: the layout starts over
      {5, {txt}, false, LayoutMode::kMixed, 1},
      {1, {txt}, false, LayoutMode::kTwoSessions, 1},
      {9, {txt}, false, LayoutMode::kTwoSessions, 1},  // an unknown kind counts as 1
      {8, {txt}, false, LayoutMode::kDataOther, 1},
      {2, {dir / "missing.txt"}, false, LayoutMode::kNone, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.discKind);
    SCOPED_TRACE(c.paths[0]);
    StartOver(c.discKind);
    // The lambda refers to the case of this round, so it is set again for each one.
    adder.ctrlHeld = [&] { return c.ctrl ? TRUE : FALSE; };
    std::vector<CString> paths;
    for (const std::string& p : c.paths) paths.emplace_back(p.c_str());
    adder.AddPaths(paths, Root());
    EXPECT_EQ(model.layoutMode, c.mode);
    EXPECT_EQ(model.totals.fileCount, c.files);
    if (c.mode == LayoutMode::kNone) {
      EXPECT_EQ(model.ChildCount(Root()), 0u);
      // After an addition that found no place, the structure must count as not built, so that the
      // next one can choose again.
      EXPECT_EQ(adder.structureBuilt, 0u);
    }
    // The busy mark must be off after success and failure alike, or later additions would be
    // locked out.
    EXPECT_FALSE(adder.busy);
    if (c.discKind == 9) {
      EXPECT_EQ(adder.discKind, 1u);
    }  // the reset is kept
  }
}

TEST_F(LayoutAddTest, AudioLayoutGrowsIntoTwoSessionsOrMixed) {
  const std::string wav = dir / "song.wav", txt = dir / "notes.txt";
  WriteWav(wav, 44100);
  WriteFile(txt, "notes\n");
  for (bool onSession : {false, true}) {
    SCOPED_TRACE(onSession);
    StartOver(7);
    adder.AddPaths({wav.c_str()}, Root());
    ASSERT_EQ(model.layoutMode, LayoutMode::kAudio);
    const LayoutRowId session = model.nodeSlots[1];
    // The same text file goes to the root or to the audio session; the target alone decides
    // between two sessions and a mixed one.
    adder.AddPaths({txt.c_str()}, onSession ? session : Root());
    EXPECT_EQ(model.layoutMode, onSession ? LayoutMode::kMixed : LayoutMode::kTwoSessions);
    // The two structures differ in where the data hangs, so the node is asked for and not read
    // from a fixed slot.
    const LayoutRowId data = model.DataNode();
    ASSERT_NE(data, 0u);
    EXPECT_EQ(Children(data), std::vector<std::string>{"notes.txt"});
    EXPECT_EQ(model.totals.fileCount, 2u);
  }
}

TEST_F(LayoutAddTest, RefusedTargetsAddNothing) {
  WriteFile(src + "/f.txt", "x");
  adder.discKind = 2;
  adder.AddPaths({(src + "/f.txt").c_str()}, Root());
  ASSERT_EQ(model.totals.fileCount, 1u);
  const LayoutRowId fileRow = Child(model.nodeSlots[2], "f.txt");
  ASSERT_NE(fileRow, 0u);

  // An imported row, a writer row, a file row and a full target.
  auto* imported = new FSItemInfo;
  imported->Assign("old", FSItemKind::kFolder, "\\", 1, "");
  imported->Data = new FSDataInfo;
  // The record is filled before the row is inserted, so the row has its kind and data from the
  // start; TearDown frees it with the others.
  const LayoutRowId importedRow = model.InsertRow(Root(), kInsertLast, "old", -1, -1, imported);
  auto* writer = new FSItemInfo;
  writer->Assign(FSNodeTag::kWriter, FSItemKind::kWriter, "", 0, "");
  const LayoutRowId writerRow = model.InsertRow(Root(), kInsertLast, "writer", -1, -1, writer);
  WriteFile(src + "/g.txt", "y");
  for (LayoutRowId target : {importedRow, writerRow, fileRow}) {
    adder.AddPaths({(src + "/g.txt").c_str()}, target);
    // The count stays at the one file added at the start, and the refusal must leave the adder
    // ready for the next try.
    EXPECT_EQ(model.totals.fileCount, 1u);
    EXPECT_FALSE(adder.busy);
  }
  // The root accepted a file at the start, so the used blocks are the one reason for this refusal,
  // and the log must say so.
  adder.blocksUsed = 449701;
  adder.AddPaths({(src + "/g.txt").c_str()}, Root());
  EXPECT_EQ(model.totals.fileCount, 1u);
  EXPECT_EQ(log.Count(LayoutAddMsg::kOverCapacity), 1u);
}

TEST_F(LayoutAddTest, MergeAndReplaceQuestions) {
  ::mkdir((src + "/docs").c_str(), 0755);
  WriteFile(src + "/docs/x.txt", "first");
  adder.discKind = 2;
  adder.AddPaths({(src + "/docs").c_str()}, Root());
  ASSERT_EQ(model.totals.fileCount, 1u);
  // The disk changes after the first addition: y.txt is new and x.txt now conflicts with its row,
  // so adding the folder again meets both cases.
  WriteFile(src + "/docs/y.txt", "second");
  WriteFile(src + "/docs/x.txt", "first, longer");

  struct Case {
    const char* name;
    DWORD confirmations;
    std::vector<int> answers;
    std::vector<UINT> asked;
    std::vector<std::string> rows;  // below the folder row afterwards
    DWORD cancel;
  };
  // The top bit of an answer means that it holds for the questions still to come; the cast keeps
  // it in an int.
  const int yesAll = kAnswerYes | static_cast<int>(0x80000000u);
  const int noAll = kAnswerNo | static_cast<int>(0x80000000u);
  // With 0x280 both the folder question 4405 and the file question 4402 are on. A plain No to the
  // file skips x.txt and still adds y.txt; No to all ends the addition with cancel set, so y.txt
  // is missing.
  const std::vector<Case> cases = {
      {"no confirmation asked", 0, {}, {}, {"x.txt", "y.txt"}, 0},
      {"folder yes, file yes", 0x280, {kAnswerYes, kAnswerYes}, {4405, 4402}, {"x.txt", "y.txt"}, 0},
      {"folder yes to all", 0x280, {yesAll}, {4405}, {"x.txt", "y.txt"}, 0},
      {"folder no", 0x280, {kAnswerNo}, {4405}, {"x.txt"}, 0},
      {"folder cancel", 0x280, {kAnswerCancel}, {4405}, {"x.txt"}, 1},
      {"file no", 0x280, {kAnswerYes, kAnswerNo}, {4405, 4402}, {"x.txt", "y.txt"}, 0},
      {"file no to all stops", 0x280, {kAnswerYes, noAll}, {4405, 4402}, {"x.txt"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Back to the one folder with x.txt.
    const LayoutRowId folderRow = Child(model.nodeSlots[2], "docs");
    ASSERT_NE(folderRow, 0u);
    // DeleteItemTree takes the file out of the totals and needs the row for that, so the row is
    // deleted after it.
    if (LayoutRowId y = Child(folderRow, "y.txt")) {
      model.DeleteItemTree(y, TRUE);
      model.DeleteRow(y);
    }
    asked.clear();
    // Each case sets its full list of answers, so nothing is left over from the one before.
    answers = c.answers;
    adder.confirmations = c.confirmations;
    adder.AddPaths({(src + "/docs").c_str()}, Root());
    EXPECT_EQ(asked, c.asked);
    std::vector<std::string> rows = Children(folderRow);
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, c.rows);
    EXPECT_EQ(adder.cancel, c.cancel);
    // The folder is merged into its row; a second row named docs would be wrong whatever the
    // answers were.
    EXPECT_EQ(Children(model.nodeSlots[2]), std::vector<std::string>{"docs"});
    EXPECT_EQ(model.totals.fileCount, static_cast<DWORD>(rows.size()));
  }
  // The file questions are asked in the order the folder lists its files;
  // a reused row took the new file's size.
  const LayoutRowId x = Child(Child(model.nodeSlots[2], "docs"), "x.txt");
  // "first, longer" has 13 characters where the first version had 5.
  EXPECT_EQ(model.Record(x)->Data->ByteSize, 13u);
}

TEST_F(LayoutAddTest, LinkLoopsAndDeepTreesEndWithWarnings) {
  // a/b/up -> a (a loop), a/b/self -> . (a loop), and a chain 300 deep.
  ::mkdir((src + "/a").c_str(), 0755);
  ::mkdir((src + "/a/b").c_str(), 0755);
  WriteFile(src + "/a/b/file.txt", "f");
  // A link target is read from the folder that holds the link: from a/b, ../../a leads up to src
  // and down into a again.
  ASSERT_EQ(::symlink("../../a", (src + "/a/b/up").c_str()), 0);
  ASSERT_EQ(::symlink(".", (src + "/a/b/self").c_str()), 0);
  std::string deep = src + "/deep";
  ::mkdir(deep.c_str(), 0755);
  // Each level adds two characters to the path, so even 300 levels stay well within the path
  // length the system takes.
  for (int i = 0; i < 300; ++i) {
    deep += "/d";
    ASSERT_EQ(::mkdir(deep.c_str(), 0755), 0);
  }
  WriteFile(deep + "/bottom.txt", "b");
  adder.discKind = 2;
  adder.AddPaths({src.c_str()}, Root());

  EXPECT_EQ(log.Count(LayoutAddMsg::kFolderLoops), 2u);
  EXPECT_EQ(log.Count(LayoutAddMsg::kFolderTooDeep), 1u);
  const LayoutRowId b = Child(Child(Child(model.nodeSlots[2], "src"), "a"), "b");
  ASSERT_NE(b, 0u);
  // Neither link leaves a row behind; a loop is found before its folder is entered in the layout.
  EXPECT_EQ(Children(b), std::vector<std::string>{"file.txt"});
  // The chain stops at the bound: src is depth 1.
  DWORD depth = 1;
  // The count starts at 1 for src; deep makes 2 and each d one more, until Child finds no further
  // row and gives 0.
  for (LayoutRowId r = Child(Child(model.nodeSlots[2], "src"), "deep"); r != 0; r = Child(r, "d")) ++depth;
  EXPECT_EQ(depth, kScanDepthMost);
  EXPECT_EQ(model.totals.fileCount, 1u);  // bottom.txt lies beyond the bound
}

// Links that lead nowhere or round a circle of links have nothing to add:
// each is named with a warning; a link to a file adds the file.
TEST_F(LayoutAddTest, LinksThatLeadNowhereAreNamed) {
  ::mkdir((src + "/sub").c_str(), 0755);
  WriteFile(src + "/real.txt", "r");
  ASSERT_EQ(::symlink("real.txt", (src + "/good").c_str()), 0);
  // symlink does not check its target, so links to nothing and links in a circle can be made like
  // others.
  ASSERT_EQ(::symlink("missing.txt", (src + "/sub/gone").c_str()), 0);
  ASSERT_EQ(::symlink("round2", (src + "/round1").c_str()), 0);
  ASSERT_EQ(::symlink("round1", (src + "/round2").c_str()), 0);
  adder.discKind = 2;
  adder.AddPaths({src.c_str()}, Root());

  // The folder sub stays although its one entry was left out.
  EXPECT_EQ(Children(Child(model.nodeSlots[2], "src")), (std::vector<std::string>{"good", "real.txt", "sub"}));
  // One warning for each of the two links round a circle and the link to
  // nothing (the rows of the real event list name them: the mastering
  // project's window test).
  EXPECT_EQ(log.Count(LayoutAddMsg::kLinkLeadsNowhere), 3u);
  // A circle of links leads to no folder, so it counts as a link to nowhere and not as a folder
  // loop.
  EXPECT_EQ(log.Count(LayoutAddMsg::kFolderLoops), 0u);
}

TEST_F(LayoutAddTest, NamesThatAreNoUtf8AreLeftOut) {
  WriteFile(src + "/good.txt", "g");
  // The byte 0xFF occurs nowhere in UTF-8. In the name after it, 0xC3 opens a two-byte character
  // but "(" cannot continue one.
  WriteFile(src + "/bad\xff.txt", "b");
  WriteFile(src + "/bad\xc3(.txt", "b");
  adder.discKind = 2;
  answers = {kAnswerYes | static_cast<int>(0x80000000u)};  // the box ticked at the first
  adder.AddPaths({src.c_str()}, Root());
  EXPECT_EQ(Children(Child(model.nodeSlots[2], "src")), std::vector<std::string>{"good.txt"});
  // The ticked box silences the second question but not the log, which still names both files.
  EXPECT_EQ(std::count(asked.begin(), asked.end(), LayoutAddMsg::kNameNotUtf8), 1);
  EXPECT_EQ(log.Count(LayoutAddMsg::kNameNotUtf8), 2u);
  EXPECT_TRUE(adder.nameWarningOff);

  struct Case {
    const char* text;
    bool valid;
  };
  // The string with the sharp s is split because "e" is a hex digit and would otherwise be read as
  // part of the escape before it.
  for (const Case& c : std::vector<Case>{{"plain", true},
                                         {"Gr\xc3\xb6\xc3\x9f"
                                          "e",
                                          true},
                                         {"\xf0\x9f\x8e\xb5", true},
                                         {"\xc0\xaf", false},             // overlong "/"
                                         {"\xed\xa0\x80", false},         // a surrogate
                                         {"\xe2\x82", false},             // cut short
                                         {"\xf4\x90\x80\x80", false}}) {  // beyond U+10FFFF
    EXPECT_EQ(IsValidUtf8(c.text) != FALSE, c.valid) << c.text;
  }
}

TEST_F(LayoutAddTest, FilterFileChoosesPathsAndFolders) {
  ::mkdir((src + "/one").c_str(), 0755);
  ::mkdir((src + "/two").c_str(), 0755);
  WriteFile(src + "/one/keep.txt", "k");
  WriteFile(src + "/one/drop.log", "d");
  WriteFile(src + "/two/other.txt", "o");
  FltAtt rule;
  // Both rules take *.txt. The second also names a folder of the layout, which the addition has to
  // build level by level.
  rule.namePattern = "*.txt";
  FltAtt inFolder = rule;
  inFolder.word = 1;
  inFolder.text = "\\Filtered\\Here";
  const std::string bot = dir / "rules.BOT";
  ASSERT_TRUE(WriteFilterFile(bot.c_str(),
                              {{"a", (src + "/one").c_str(), rule}, {"b", (src + "/two").c_str(), inFolder}}, 0, 0));
  adder.discKind = 2;
  // The bit 0x20 turns on the question whether a filter file is to be used as one or added as a
  // file.
  adder.confirmations = 0x20;
  answers = {kAnswerYes};
  adder.AddPaths({bot.c_str(), (src + "/two/other.txt").c_str()}, Root());
  EXPECT_EQ(asked, std::vector<UINT>{LayoutAddMsg::kFilterQuestion});
  // A filter file dropped together with another path must be reported once.
  EXPECT_EQ(log.Count(LayoutAddMsg::kFilterAlone), 1u);
  const LayoutRowId data = model.nodeSlots[2];
  // drop.log is missing here, which shows that the rule's pattern was applied.
  EXPECT_EQ(Children(Child(data, "one")), std::vector<std::string>{"keep.txt"});
  const LayoutRowId here = Child(Child(data, "Filtered"), "Here");
  ASSERT_NE(here, 0u);
  EXPECT_EQ(Children(Child(here, "two")), std::vector<std::string>{"other.txt"});
  // The rules must not outlast the addition, or they would sift the next one as well.
  EXPECT_FALSE(adder.filterActive);
  EXPECT_TRUE(scan.rules.empty());

  // No: the filter file is added as a plain file.
  asked.clear();
  answers = {kAnswerNo};
  adder.AddPaths({bot.c_str()}, Root());
  // With No the same file becomes an ordinary row in the layout that is already there.
  EXPECT_NE(Child(data, "rules.BOT"), 0u);
}

TEST_F(LayoutAddTest, ShortcutsAreResolvedOrAsked) {
  WriteFile(src + "/target.txt", "t");
  WriteFile(src + "/plain.txt", "p");
  const std::string link = dir / "to target.LNK";
  WriteFile(link, "shortcut");
  // The adder gets the target from the host, so what the file itself holds does not matter here.
  host.links[link] = src + "/target.txt";
  struct Case {
    DWORD confirmations;
    std::vector<int> answers;
    std::vector<std::string> rows;
  };
  const std::vector<Case> cases = {
      {0, {}, {"plain.txt", "target.txt"}},
      {0x20, {kAnswerYes}, {"plain.txt", "target.txt"}},
      {0x20, {kAnswerNo}, {"plain.txt", "to target.LNK"}},
      {0x20, {kAnswerCancel}, {}},  // the shortcut is the first one placed
  };
  for (const Case& c : cases) {
    // The number tells the cases apart in a failure message: confirmations 0x20 give 320 plus the
    // answer.
    SCOPED_TRACE(c.confirmations * 10 + (c.answers.empty() ? 0 : c.answers[0]));
    StartOver(2);
    adder.confirmations = c.confirmations;
    answers = c.answers;
    adder.AddPaths({(src + "/plain.txt").c_str(), link.c_str()}, Root());
    // After the cancel there is no data node, and its slot is 0; the rows then count as an empty
    // list.
    std::vector<std::string> rows = model.nodeSlots[2] != 0 ? Children(model.nodeSlots[2]) : std::vector<std::string>{};
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, c.rows);
  }
}

TEST_F(LayoutAddTest, EscapeStopsTheScanAndKeepsWhatWasAdded) {
  for (int f = 0; f < 5; ++f) {
    const std::string folder = src + "/f" + std::to_string(f);
    ::mkdir(folder.c_str(), 0755);
    for (int i = 0; i < 20; ++i) WriteFile(folder + "/" + std::to_string(i), "x");
  }
  int polls = 0;
  // With no waiting time between polls, the stop depends on the number of polls and not on the
  // speed of the machine.
  adder.escapePollMs = 0;
  // The first 30 polls say no and the 31st says stop, somewhere inside the 100 files.
  adder.escapePressed = [&] { return ++polls > 30 ? TRUE : FALSE; };
  adder.discKind = 2;
  adder.AddPaths({src.c_str(), (dir / "after").c_str()}, Root());
  EXPECT_EQ(log.Count(LayoutAddMsg::kStopped), 1u);
  // The exact number depends on where the scan polls, so the check is just that some files came in
  // and some did not.
  EXPECT_GT(model.totals.fileCount, 0u);
  EXPECT_LT(model.totals.fileCount, 100u);
  EXPECT_EQ(model.layoutMode, LayoutMode::kData);
  EXPECT_FALSE(adder.busy);
}

TEST_F(LayoutAddTest, DesktopDropsLeaveOutNamesThatAreNoUtf8) {
  const std::string good = src + "/good.txt", bad = src + "/bad\xfe.txt";
  WriteFile(good, "g");
  WriteFile(bad, "b");
  adder.discKind = 2;
  // The unusable name stands first, so the good one after it must survive its removal.
  adder.OnDropFiles({bad, good}, 0);
  EXPECT_EQ(Children(model.nodeSlots[2]), std::vector<std::string>{"good.txt"});
  EXPECT_EQ(log.Count(LayoutAddMsg::kNameNotUtf8), 1u);
  EXPECT_EQ(asked, std::vector<UINT>{LayoutAddMsg::kNameNotUtf8});
  // The target row was lit for the drop and must not stay so.
  EXPECT_EQ(model.State(Root()) & kRowDropHilited, 0u);
  // Only unusable names: nothing happens at all.
  adder.OnDropFiles({bad}, 0);
  EXPECT_EQ(model.totals.fileCount, 1u);
}

// Files on a disc in an optical drive (the folder's mount registered as the
// disc of drive E:) pass the source-drive gate: the drive's properties,
// the project's first writer and the answers decide whether they are added,
// counted as sources of E:, read into the buffer file or added without
// content; deleting them takes their source count back.
TEST_F(LayoutAddTest, FilesOnAnOpticalDrivePassTheSourceDriveGate) {
  const std::string disc = src + "/disc";
  ::mkdir(disc.c_str(), 0755);
  WriteFile(disc + "/small.txt", std::string(10, 's'));
  WriteFile(disc + "/big.bin", std::string(5000, 'b'));
  WriteFile(disc + "/empty.txt", "");
  // The drive is recognised by its mount, so the mount of the temporary folder itself is
  // registered as the disc of E:.
  const std::string device = win32::MountSourceOf(disc);
  if (device.empty()) GTEST_SKIP() << "no mount table";
  win32::RegisterOpticalDrives({{'E', device}});
  constexpr DWORD kE = 4;
  // Drives count from A = 0, so E is 4. Checked first, because without this match the gate below
  // would not be reached.
  ASSERT_EQ(SourceDriveIndex(CString((disc + "/small.txt").c_str())), kE);

  const int tick = static_cast<int>(0x80000000u);
  struct Case {
    const char* name;
    DWORD props, firstWriter, confirmations;
    std::vector<int> answers;
    std::vector<UINT> asked;
    DWORD files, sources;
    std::vector<std::string> buffered;  // the files read into the buffer file
    BOOL noContent;
    DWORD cancel;
  };
  // In the last case the size word 2 stands for 2,000 bytes: small.txt with 10 is buffered and
  // big.bin with 5,000 is not. empty.txt has nothing to buffer and is missing from that list in
  // both buffering cases.
  const std::vector<Case> cases = {
      {"writer's drive, added without content", 1, 1, 0, {3 | tick}, {kMsgSourceOnWriterDrive}, 3, 0, {}, TRUE, 0},
      {"writer's drive, skipped", 1, 1, 0, {4 | tick}, {kMsgSourceOnWriterDrive}, 0, 0, {}, FALSE, 0},
      {"writer's drive, stopped", 1, 1, 0, {2}, {kMsgSourceOnWriterDrive}, 0, 0, {}, FALSE, 1},
      {"other drive, buffered as answered",
       0,
       1,
       0x400,
       {5 | tick},
       {kMsgSourceOnOtherDrive},
       3,
       3,
       {"big.bin", "small.txt"},
       FALSE,
       0},
      {"other drive, image recorder writes: not asked", 0, 0, 0x400, {}, {}, 3, 3, {}, FALSE, 0},
      // Size word 2: files up to 2,000 bytes.
      {"drive of mode 3: files up to its size word buffered",
       6 | (2 << 8),
       1,
       0,
       {},
       {},
       3,
       3,
       {"small.txt"},
       FALSE,
       0},
  };
  // One word per drive; just the entry for E: changes from case to case.
  std::vector<DWORD> props(27, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartOver(2);
    props[kE] = c.props;
    adder.sourceDrive.driveProps = &props;
    adder.sourceDrive.firstWriter = c.firstWriter;
    adder.confirmations = c.confirmations;
    answers = c.answers;
    asked.clear();
    adder.AddPaths({disc.c_str()}, Root());
    EXPECT_EQ(asked, c.asked);
    EXPECT_EQ(adder.cancel, c.cancel);
    EXPECT_EQ(model.totals.fileCount, c.files);
    // Files added without content are not read from the disc, so three such files still give a
    // source count of 0.
    EXPECT_EQ(model.totals.driveCounts[kE], c.sources);
    EXPECT_EQ(model.totals.bufferFiles, c.buffered.size());
    const LayoutRowId folder = model.nodeSlots[2] != 0 ? Child(model.nodeSlots[2], "disc") : 0;
    // Skipped and stopped additions have no rows to look at.
    if (c.files == 0) continue;
    ASSERT_NE(folder, 0u);
    std::vector<std::string> buffered;
    ULONGLONG bufferedBytes = 0;
    for (LayoutRowId r = model.FirstChild(folder); r != 0; r = model.NextSibling(r)) {
      const FSDataInfo* data = model.Record(r)->Data;
      EXPECT_EQ(data->NoContent != 0, c.noContent != FALSE) << model.Text(r, 0).GetString();
      if (data->BufferContent != 0) {
        buffered.push_back(model.Text(r, 0).GetString());
        bufferedBytes += data->ByteSize;
      }
    }
    std::sort(buffered.begin(), buffered.end());
    EXPECT_EQ(buffered, c.buffered);
    // The total must equal the sum over the marked rows: 10 + 5,000 = 5,010 when the answer was to
    // buffer.
    EXPECT_EQ(model.totals.bufferBytes, bufferedBytes);
    // The counts are taken back from the records of the tree, so this must come before the rows
    // go.
    model.DeleteItemTree(folder, TRUE);
    model.DeleteRow(folder);
    EXPECT_EQ(model.totals.driveCounts[kE], 0u);
    EXPECT_EQ(model.totals.bufferBytes, 0u);
  }
  // The registration is not part of the fixture and would otherwise stay in force for the tests
  // that follow.
  win32::RegisterOpticalDrives({});
}

// A folder of local files added with a recorder chosen and every
// confirmation on: the files are not asked about one by one. Names longer
// than the file system takes are asked about once, and that answer stands
// for the whole addition.
TEST_F(LayoutAddTest, AFolderOfLocalFilesAsksAtMostOnceAboutChangedNames) {
  const std::string folder = src + "/many";
  ::mkdir(folder.c_str(), 0755);
  // These names have 75 characters, more than the 64 of Joliet, and differ in the 71st, so a plain
  // cut would make all three the same.
  for (int i = 0; i < 3; ++i) WriteFile(folder + "/" + std::string(70, 'n') + std::to_string(i) + ".txt", "long");
  for (int i = 0; i < 4; ++i) WriteFile(folder + "/short" + std::to_string(i) + ".txt", "short");
  std::vector<DWORD> props(27, 0);
  struct Case {
    const char* name;
    std::vector<int> answers;
    DWORD files;  // -1: any (a stop keeps what came before it)
    DWORD cancel;
  };
  // Three long and four short names make 7 files; refusing the changed names leaves the four short
  // ones.
  const std::vector<Case> cases = {
      {"the changed names taken", {kAnswerYes}, 7, 0},
      {"the changed names refused", {kAnswerNo}, 4, 0},
      {"the addition stopped", {kAnswerCancel}, static_cast<DWORD>(-1), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartOver(2);
    adder.sourceDrive.driveProps = &props;
    adder.sourceDrive.firstWriter = 2;  // a recorder, not the image recorder
    // Every confirmation bit is on, so a question about single files would appear in the asked
    // list.
    adder.confirmations = 0xFFFFFFFFu;
    answers = c.answers;
    asked.clear();
    adder.AddPaths({folder.c_str()}, Root());
    // The queue holds one answer, and an empty one says Yes; a repeated question would thus be
    // answered but make this list longer than one.
    EXPECT_EQ(asked, std::vector<UINT>{LayoutAddMsg::kChangedName});
    if (c.files != static_cast<DWORD>(-1)) {
      EXPECT_EQ(model.totals.fileCount, c.files);
    }
    EXPECT_EQ(adder.cancel, c.cancel);
  }
}
