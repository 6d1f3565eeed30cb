// Moving rows inside the layout: the refusals of a move (a target inside
// the moved branch among them), moves and copies of data rows, the order of
// audio tracks, and the walk over a selection, which moves or deletes each
// selected branch once.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "layout/layout_move.h"
#include "layout_test_support.h"
#include "qeltest/temp_folder.h"

using namespace layouttest;

namespace {

// A pane that deletes what it is handed.
class DeletingHost : public ILayoutHost {
 public:
  explicit DeletingHost(CLayoutModel& model) : m_model(model) {}
  void UpdateCapacityStatus(int, BOOL) override { ++refreshes; }
  void DeleteItem(LayoutRowId row, int argument) override {
    deleted.push_back(row);
    m_model.DeleteItemTree(row, argument);
    m_model.DeleteRow(row);
  }
  void DeleteSelectedItems() override {
    if (m_pending != 0) DeleteItem(m_pending, m_argument);
    m_pending = 0;
  }
  void SetPendingDelete(LayoutRowId row, int argument) override {
    m_pending = row;
    m_argument = argument;
  }
  CString ResolveShortcut(const CString& path, CCdxLog*) override { return path; }
  std::vector<LayoutRowId> deleted;
  int refreshes = 0;

 private:
  CLayoutModel& m_model;
  LayoutRowId m_pending = 0;
  int m_argument = 0;
};

class LayoutMoveTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { UseResources(); }
  void SetUp() override {
    list.Reset();
    model.InitLayout();
    const std::string src = dir / "src";
    for (const char* d : {"", "/docs", "/docs/deep", "/other"}) ::mkdir((src + d).c_str(), 0755);
    for (const char* f : {"/docs/a.txt", "/docs/b.txt", "/docs/deep/c.txt", "/x.txt"}) {
      std::ofstream(src + f) << f;
    }
    adder.discKind = 2;
    adder.AddPaths({src.c_str()}, model.nodeSlots[0]);
    mover.host = &host;
    adder.host = &host;
    srcRow = Child(model.nodeSlots[2], "src");
    docs = Child(srcRow, "docs");
    other = Child(srcRow, "other");
    a = Child(docs, "a.txt");
    x = Child(srcRow, "x.txt");
    ASSERT_NE(a, 0u);
    ASSERT_NE(other, 0u);
  }
  void TearDown() override {
    model.FreeRecords(model.FirstChild(0));
    list.Reset();
  }
  LayoutRowId Child(LayoutRowId row, const char* name) const { return model.FindChildByText(row, name); }
  std::vector<std::string> Children(LayoutRowId row) const {
    std::vector<std::string> names;
    for (LayoutRowId r = model.FirstChild(row); r != 0; r = model.NextSibling(r)) {
      names.push_back(model.Text(r, 0).GetString());
    }
    return names;
  }

  qeltest::TempFolder dir{"layout-move"};
  CLayoutModel model;
  CPriorityListModel list;
  CLayoutScan scan{model};
  CLayoutAdder adder{model, scan, &list};
  CLayoutEditor editor{model, &list};
  CLayoutMover mover{model, editor, adder};
  DeletingHost host{model};
  LayoutRowId srcRow = 0, docs = 0, other = 0, a = 0, x = 0;
};

}  // namespace

// Rows of an earlier session: copied into the data track (they stay where
// they are), into a new data layout when the layout has no structure yet,
// and refused by an audio project.
TEST_F(LayoutMoveTest, ImportedRowsAreCopiedIntoTheDataTrack) {
  auto imported = [&](LayoutRowId parent, const char* name, BOOL folder) {
    auto* rec = new FSItemInfo;
    rec->Assign(name, folder ? FSItemKind::kFolder : FSItemKind::kArchive, "\\", 1, "\\old");
    rec->Data = new FSDataInfo;
    rec->Data->DiscAddress = 40;
    rec->Data->ByteSize = folder ? 0 : 5;
    return model.InsertRow(parent, kInsertLast, name, -1, -1, rec);
  };
  struct Case {
    const char* name;
    DWORD discKind;
    bool empty;  // the layout has no structure
    int refusal;
    DWORD layoutMode;
  };
  for (const Case& c : {Case{"into the data track", 2, false, MoveRefusal::kNone, LayoutMode::kData},
                        Case{"into a layout without structure", 7, true, MoveRefusal::kNone, LayoutMode::kData},
                        Case{"audio project", 3, false, MoveRefusal::kNotMovable, LayoutMode::kData}}) {
    SCOPED_TRACE(c.name);
    if (c.empty) {
      model.FreeRecords(model.FirstChild(0));
      model.DeleteAllRows();
      list.Reset();
      model.nodeSlots = {};
      model.totals = SLayoutTotals{};
      model.layoutMode = LayoutMode::kNone;
      model.InitLayout();
    }
    adder.discKind = c.discKind;
    int dropped = 0, added = 0;
    mover.dropOpenSession = [&] { ++dropped; };
    mover.addNextSession = [&] { ++added; };
    // An imported track of the disc with its tree read.
    auto* trackRec = new FSItemInfo;
    trackRec->Assign(FSNodeTag::kImportedTrackData, FSItemKind::kImportedDataTrack, CString(), 1, "0:0");
    const LayoutRowId track = model.InsertRow(model.nodeSlots[0], kInsertLast, "Track 1", -1, -1, trackRec);
    const LayoutRowId old = imported(track, "oldfolder", TRUE);
    imported(old, "old.txt", FALSE);
    const DWORD before = model.nodeSlots[2] != 0 ? model.ChildCount(model.nodeSlots[2]) : 0;
    EXPECT_EQ(mover.MoveItem(old, model.nodeSlots[0]), c.refusal);
    EXPECT_EQ(model.layoutMode, c.layoutMode);
    EXPECT_TRUE(model.IsRow(old));
    const bool copied = c.refusal == MoveRefusal::kNone;
    EXPECT_EQ(model.ChildCount(model.nodeSlots[2]), before + (copied ? 1 : 0));
    if (copied) {
      const LayoutRowId copy = model.LastChild(model.nodeSlots[2]);
      EXPECT_STREQ(model.Text(copy, 0), "oldfolder");
      EXPECT_EQ(Children(copy), std::vector<std::string>{"old.txt"});
    }
    EXPECT_EQ(dropped, c.empty ? 1 : 0);
    EXPECT_EQ(added, c.empty ? 1 : 0);
    model.DeleteItemTree(track, FALSE);
    model.DeleteRow(track);
  }
}

TEST_F(LayoutMoveTest, RefusalsLeaveTheLayoutAlone) {
  auto* imported = new FSItemInfo;
  imported->Assign("old", FSItemKind::kFolder, "\\", 1, "");
  imported->Data = new FSDataInfo;
  const LayoutRowId importedRow = model.InsertRow(model.nodeSlots[0], kInsertLast, "old", -1, -1, imported);
  struct Case {
    const char* name;
    LayoutRowId source, target;
    int refusal;
  };
  const std::vector<Case> cases = {
      {"the same row", docs, docs, MoveRefusal::kNoRows},
      {"no row", 0, docs, MoveRefusal::kNoRows},
      {"into its own subtree", srcRow, other, MoveRefusal::kNoRows},
      {"into its own child folder", docs, Child(docs, "deep"), MoveRefusal::kNoRows},
      {"the disc row holds every row", model.nodeSlots[0], importedRow, MoveRefusal::kNoRows},
      {"the session", model.nodeSlots[1], importedRow, MoveRefusal::kStructuralSource},
      {"the data track", model.nodeSlots[2], importedRow, MoveRefusal::kStructuralSource},
      {"onto an imported row", a, importedRow, MoveRefusal::kImportedTarget},
      {"onto its own parent", a, docs, MoveRefusal::kOwnParent},
      {"a file onto a file", a, x, MoveRefusal::kDataOntoNonFolder},
  };
  const DWORD files = model.totals.fileCount, rows = model.RowCount();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mover.MoveItem(c.source, c.target), c.refusal);
    EXPECT_EQ(model.totals.fileCount, files);
    EXPECT_EQ(model.RowCount(), rows);
  }
}

TEST_F(LayoutMoveTest, DataRowsMoveOrCopy) {
  struct Case {
    const char* name;
    bool ctrl;
    DWORD clipSource;
    bool stays;  // the source row is still in its old place
  };
  for (const Case& c : {Case{"move", false, 0, false}, Case{"Ctrl copies", true, 0, true},
                        Case{"a copied clipboard copies", false, 1, true}}) {
    SCOPED_TRACE(c.name);
    const LayoutRowId b = Child(docs, "b.txt");
    ASSERT_NE(b, 0u);
    mover.ctrlHeld = [&] { return c.ctrl ? TRUE : FALSE; };
    mover.clipSource = c.clipSource;
    const DWORD files = model.totals.fileCount;
    EXPECT_EQ(mover.MoveItem(b, other), MoveRefusal::kNone);
    EXPECT_NE(Child(other, "b.txt"), 0u);
    EXPECT_EQ(Child(docs, "b.txt") != 0, c.stays);
    EXPECT_EQ(model.totals.fileCount, c.stays ? files + 1 : files);
    // Back to the start for the next case.
    for (LayoutRowId r : {Child(other, "b.txt")}) {
      model.DeleteItemTree(r, TRUE);
      model.DeleteRow(r);
    }
    if (Child(docs, "b.txt") == 0) {
      adder.AddPath((dir / "src/docs/b.txt").c_str(), docs);
    }
  }
}

TEST_F(LayoutMoveTest, SelectionIsWalkedOnceFromASnapshot) {
  // docs and a.txt below it are both selected: the branch moves once.
  for (LayoutRowId r : {docs, a, x}) model.SetState(r, kRowSelected, kRowSelected);
  mover.MoveSelectedItems(FALSE, other);
  EXPECT_EQ(Children(srcRow), std::vector<std::string>{"other"});
  EXPECT_EQ(Children(other), (std::vector<std::string>{"docs", "x.txt"}));
  EXPECT_EQ(Children(Child(other, "docs")), (std::vector<std::string>{"a.txt", "b.txt", "deep"}));
  EXPECT_EQ(model.totals.fileCount, 4u);

  // A selection holding the drop target's ancestor is refused, not walked
  // into its own growth.
  const DWORD rows = model.RowCount();
  model.SetState(srcRow, kRowSelected, kRowSelected);
  mover.MoveSelectedItems(FALSE, Child(other, "docs"));
  EXPECT_EQ(model.RowCount(), rows);

  // Delete mode: each selected branch once, structural rows only deselected.
  for (LayoutRowId r : {Child(other, "docs"), Child(Child(other, "docs"), "a.txt"), model.nodeSlots[2]}) {
    model.SetState(r, kRowSelected, kRowSelected);
  }
  const LayoutRowId docsNow = Child(other, "docs");
  host.deleted.clear();
  mover.MoveSelectedItems(TRUE, 0);
  EXPECT_EQ(host.deleted, std::vector<LayoutRowId>{docsNow});
  EXPECT_EQ(Children(other), std::vector<std::string>{"x.txt"});
  EXPECT_EQ(model.totals.fileCount, 1u);
  EXPECT_EQ(model.State(model.nodeSlots[2]) & kRowSelected, 0u);
}

TEST_F(LayoutMoveTest, ClipboardKeys) {
  // Ctrl+C on a selected row, Ctrl+V onto a folder: a copy; the clipboard
  // keeps the row for further pastes.
  bool ctrl = true;
  mover.ctrlHeld = [&] { return ctrl ? TRUE : FALSE; };
  model.SetState(x, kRowSelected, kRowSelected);
  EXPECT_TRUE(mover.OnKeyDown('C', 0, x));
  EXPECT_EQ(mover.clipRows, std::vector<LayoutRowId>{x});
  EXPECT_TRUE(mover.OnKeyDown('V', 0, other));
  EXPECT_NE(Child(other, "x.txt"), 0u);
  EXPECT_NE(Child(srcRow, "x.txt"), 0u);
  EXPECT_EQ(mover.clipRows.size(), 1u);

  // The pane's Cut and Paste (Ctrl not held): the rows move and the
  // clipboard empties.
  ctrl = false;
  model.SetState(x, 0, kRowSelected);
  model.SetState(a, kRowSelected, kRowSelected);
  EXPECT_TRUE(mover.OnKeyDown('X', CLayoutMover::kCodeCut, a));
  EXPECT_TRUE(mover.OnKeyDown('V', CLayoutMover::kCodePaste, other));
  EXPECT_NE(Child(other, "a.txt"), 0u);
  EXPECT_EQ(Child(docs, "a.txt"), 0u);
  EXPECT_TRUE(mover.clipRows.empty());
  EXPECT_FALSE(mover.cutFlag);

  // Paths copied in an explorer pane go through the adding code.
  mover.explorerPaths = [&](UINT code) {
    EXPECT_EQ(code, CLayoutMover::kCodeRightPane);
    return std::vector<CString>{(dir / "src/docs/deep/c.txt").c_str()};
  };
  EXPECT_TRUE(mover.OnKeyDown('C', CLayoutMover::kCodeRightPane, 0));
  EXPECT_TRUE(mover.OnKeyDown('V', CLayoutMover::kCodePaste, other));
  EXPECT_NE(Child(other, "c.txt"), 0u);

  // Keys without their condition are swallowed; F2 renames only what may
  // be renamed.
  std::vector<LayoutRowId> renamed;
  mover.startRename = [&](LayoutRowId row) { renamed.push_back(row); };
  EXPECT_TRUE(mover.OnKeyDown(113, 0, model.nodeSlots[1]));
  EXPECT_TRUE(mover.OnKeyDown(113, 0, x));
  EXPECT_EQ(renamed, std::vector<LayoutRowId>{x});
  EXPECT_TRUE(mover.OnKeyDown('V', 0, other) == TRUE);  // no Ctrl: nothing
  EXPECT_TRUE(mover.OnKeyDown(39, 0, docs));
  EXPECT_NE(model.State(docs) & kRowExpanded, 0u);
  EXPECT_TRUE(mover.OnKeyDown(37, 0, docs));
  EXPECT_EQ(model.State(docs) & kRowExpanded, 0u);
  EXPECT_FALSE(mover.OnKeyDown('Q', 0, docs));
}

// A track dropped on the data session of a mixed layout becomes a data file
// of its data track (the same file, its size counted); the track row goes,
// or stays when Ctrl is held.
TEST_F(LayoutMoveTest, TrackDroppedOnTheDataSessionBecomesADataFile) {
  const std::string wav = dir / "tone.wav";
  {
    // 1,000 silent CD-quality frames.
    std::string h = "RIFF";
    auto u32 = [&](uint32_t v) {
      for (int i = 0; i < 4; ++i) h += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    auto u16 = [&](uint16_t v) {
      h += static_cast<char>(v & 0xFF);
      h += static_cast<char>(v >> 8);
    };
    u32(36 + 4000);
    h += "WAVEfmt ";
    u32(16);
    u16(1);
    u16(2);
    u32(44100);
    u32(44100 * 4);
    u16(4);
    u16(16);
    h += "data";
    u32(4000);
    std::ofstream(wav, std::ios::binary) << h << std::string(4000, '\0');
  }
  struct Case {
    const char* name;
    bool ctrl;
  };
  for (const Case& c : {Case{"moved", false}, Case{"copied with Ctrl", true}}) {
    SCOPED_TRACE(c.name);
    adder.discKind = 7;
    adder.AddPath(wav.c_str(), model.nodeSlots[1]);
    ASSERT_EQ(model.layoutMode, LayoutMode::kMixed);
    const LayoutRowId session = model.nodeSlots[1];
    LayoutRowId trackRow = 0;
    for (LayoutRowId r = model.FirstChild(session); r != 0; r = model.NextSibling(r)) {
      if (model.Record(r) != nullptr && model.Record(r)->Audio != nullptr) trackRow = r;
    }
    ASSERT_NE(trackRow, 0u);
    const DWORD files = model.totals.fileCount;
    const ULONGLONG bytes = model.totals.totalBytes;
    mover.ctrlHeld = [&] { return c.ctrl ? TRUE : FALSE; };
    EXPECT_EQ(mover.MoveItem(trackRow, session), MoveRefusal::kNone);
    const LayoutRowId file = Child(model.nodeSlots[2], "tone.wav");
    ASSERT_NE(file, 0u);
    const FSItemInfo* rec = model.Record(file);
    ASSERT_NE(rec->Data, nullptr);
    EXPECT_EQ(rec->Audio, nullptr);
    EXPECT_EQ(rec->SourcePath(), CString(wav.c_str()));
    EXPECT_EQ(rec->Data->ByteSize, 4044u);
    EXPECT_EQ(model.totals.totalBytes, bytes + 4044);
    EXPECT_EQ(model.IsRow(trackRow) && model.Record(trackRow) != nullptr, c.ctrl);
    EXPECT_EQ(model.totals.fileCount, c.ctrl ? files + 1 : files);
    // Back to the data layout for the next case.
    model.DeleteItemTree(file, TRUE);
    model.DeleteRow(file);
    if (model.IsRow(trackRow)) {
      model.DeleteItemTree(trackRow, TRUE);
      model.DeleteRow(trackRow);
    }
    model.layoutMode = LayoutMode::kData;
    model.nodeSlots[3] = 0;
  }
}
