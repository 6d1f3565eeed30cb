// Rebuilding loaded records into rows, copying and merging branches, the
// drop rule, node location, the size column's removal queue and the name
// editor's limits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "layout/layout_edit.h"
#include "layout_test_support.h"
#include "mfc/exceptions.h"

namespace {

// Drives the layout editor with hand-built records and checks the rows, totals and queues that
// come out. Small helpers build the records a stored layout would hold; the tests feed them to
// InsertItemRow in tree order, session, track, folders, files, because a row's parent is looked up
// among the rows already inserted. The model notes the session and track rows in nodeSlots, which
// the tests use as anchors. Model, priority list and editor belong to the fixture, and records
// that got a row are released together in TearDown.
FSItemInfo* Node(const char* tag, LONG kind) {
  auto* r = new FSItemInfo;
  r->Assign(tag, kind, "", 0, "");
  return r;
}

// The source folder ends in the folder's own name, so "A" gives C:\src\A, while File below keeps
// the parent folder and leaves the name apart.
FSItemInfo* Folder(const char* name, const char* layoutFolder) {
  auto* r = new FSItemInfo;
  r->Assign(name, 0x10, layoutFolder, 0, (std::string("C:\\src\\") + name).c_str());
  r->Data = new FSDataInfo;
  return r;
}

FSItemInfo* File(const char* name, const char* layoutFolder, ULONGLONG size = 10) {
  auto* r = new FSItemInfo;
  r->Assign(name, 0x20, layoutFolder, 0, "C:\\src");
  r->Data = new FSDataInfo;
  r->Data->ByteSize = size;
  return r;
}

// Carries an FSAudioInfo instead of an FSDataInfo, so code under test that reads Data has to cope
// with a record without one.
FSItemInfo* Audio(const char* name) {
  auto* r = new FSItemInfo;
  r->Assign(name, 0x20, "\\", 0, "C:\\music");
  r->Audio = new FSAudioInfo;
  return r;
}

// The editor keeps a reference to the model and the address of the list, so both are declared
// before it: they are built earlier and destroyed later.
class LayoutEditTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { layouttest::UseResources(); }
  void SetUp() override {
    list.Reset();
    model.InitLayout();
  }
  // Starts at the first top-level row and frees what hangs on rows. A record that never got a row
  // is not reached here and has to be freed by its test.
  void TearDown() override { model.FreeRecords(model.FirstChild(0)); }
  CLayoutModel model;
  CPriorityListModel list;
  CLayoutEditor editor{model, &list};
};

}  // namespace

// In the two-session mode slot 1 is the audio session, slot 3 the second session and slot 4 the
// data track below it; with a single data session the track sits in slot 2 instead.
TEST_F(LayoutEditTest, RebuildOfTwoSessionLayoutFindsEveryParent) {
  model.layoutMode = LayoutMode::kTwoSessions;
  // The order matters: A, B and C come before the files inside them. The last record goes back
  // from depth three to \A\, which shows that a shallower parent is still remembered after deeper
  // ones were inserted.
  std::vector<FSItemInfo*> loaded = {
      Node(FSNodeTag::kSession, FSItemKind::kSessionOther),
      Audio("track.wav"),
      Node(FSNodeTag::kSession, FSItemKind::kSession),
      Node(FSNodeTag::kTrackData, FSItemKind::kDataTrack),
      File("top.txt", "\\"),
      Folder("A", "\\"),
      Folder("B", "\\A\\"),
      Folder("C", "\\A\\B\\"),
      File("deep.txt", "\\A\\B\\C\\"),
      File("inA.txt", "\\A\\"),
  };
  for (FSItemInfo* r : loaded) ASSERT_TRUE(editor.InsertItemRow(r)) << r->NameField.GetString();
  // Finds the row by record pointer in a walk over the whole tree; 0 means that no row holds the
  // record.
  auto rowOf = [&](const FSItemInfo* rec) {
    for (LayoutRowId r = model.FirstChild(0); r != 0; r = model.NextInOrder(r)) {
      if (model.Record(r) == rec) return r;
    }
    return LayoutRowId{0};
  };
  EXPECT_EQ(model.Parent(rowOf(loaded[1])), model.nodeSlots[1]);
  EXPECT_EQ(model.Parent(model.nodeSlots[4]), model.nodeSlots[3]);
  EXPECT_EQ(model.Parent(rowOf(loaded[4])), model.nodeSlots[4]);
  EXPECT_EQ(model.Parent(rowOf(loaded[6])), rowOf(loaded[5]));
  EXPECT_EQ(model.Parent(rowOf(loaded[8])), rowOf(loaded[7]));
  EXPECT_EQ(model.Parent(rowOf(loaded[9])), rowOf(loaded[5]));
  // Files get a priority row; the tree row shows the number.
  EXPECT_NE(loaded[4]->Data->PriorityRow, 0u);
  // PriorityRow is an id in the list's own rows, not in the model's, and both rows point at the
  // same record.
  EXPECT_EQ(list.Rows().Record(loaded[4]->Data->PriorityRow), loaded[4]);
}

TEST_F(LayoutEditTest, RebuildRefusesARecordThatSkipsALevel) {
  model.layoutMode = LayoutMode::kData;
  ASSERT_TRUE(editor.InsertItemRow(Node(FSNodeTag::kSession, FSItemKind::kSession)));
  ASSERT_TRUE(editor.InsertItemRow(Node(FSNodeTag::kTrackData, FSItemKind::kDataTrack)));
  // None of the folders A, B and C exists yet, so there is no row this file could hang under.
  FSItemInfo* orphan = File("x.txt", "\\A\\B\\C\\");
  // The thrown exception object is the catcher's to delete.
  bool refused = false;
  try {
    editor.InsertItemRow(orphan);
  } catch (CArchiveException* e) {
    refused = true;
    e->Delete();
  }
  EXPECT_TRUE(refused);
  // The refused record got no row and stays with the caller, so TearDown would miss it.
  FreeItemRecords(orphan);
  // Deep layouts beyond 256 levels rebuild: the depth nodeSlots grow.
  CString folder = "\\";
  for (int i = 0; i < 300; ++i) {
    std::string name = "d" + std::to_string(i);
    ASSERT_TRUE(editor.InsertItemRow(Folder(name.c_str(), folder)));
    folder += name.c_str();
    folder += "\\";
  }
  FSItemInfo* leaf = File("leaf.txt", folder);
  ASSERT_TRUE(editor.InsertItemRow(leaf));
  LayoutRowId r = model.FirstChild(model.nodeSlots[2]);
  int depth = 0;
  // Each folder has a single child, so following first children reaches the leaf: 299 steps from
  // d0 to d299 and one more to the file make 300.
  while (model.FirstChild(r) != 0) {
    r = model.FirstChild(r);
    ++depth;
  }
  EXPECT_EQ(model.Record(r), leaf);
  EXPECT_EQ(depth, 300);
}

TEST_F(LayoutEditTest, CopyAndMergeOfBranches) {
  model.layoutMode = LayoutMode::kData;
  editor.InsertItemRow(Node(FSNodeTag::kSession, FSItemKind::kSession));
  editor.InsertItemRow(Node(FSNodeTag::kTrackData, FSItemKind::kDataTrack));
  // The parts of a name field are parted by two characters, a backslash and a zero digit, not by a
  // NUL, so the whole field fits in a C string.
  FSItemInfo* a = Folder("A\\0A\\0A", "\\");
  editor.InsertItemRow(a);
  editor.InsertItemRow(File("f.txt\\0F.TXT\\0f.txt", "\\A\\", 100));
  FSItemInfo* b = Folder("B\\0B\\0B", "\\");
  editor.InsertItemRow(b);
  FSItemInfo* existing = File("f.txt\\0F.TXT\\0f.txt", "\\B\\", 40);
  editor.InsertItemRow(existing);
  // Sets a known starting total, 100 bytes in A plus 40 in B, whatever the inserts counted.
  model.totals.totalBytes = 140;
  LayoutRowId rowA = model.FirstChild(model.nodeSlots[2]);
  LayoutRowId rowB = model.NextSibling(rowA);

  // Merge A's file into B with confirmations off: overwritten, totals
  // corrected by the size difference.
  LayoutRowId fileA = model.FirstChild(rowA);
  // The merge answers with the row that was already in B and adds none. Its record goes from 40 to
  // 100 bytes, so the total becomes 140 - 40 + 100 = 200.
  EXPECT_EQ(editor.MergeItem(fileA, rowB), model.FirstChild(rowB));
  EXPECT_EQ(existing->Data->ByteSize, 100u);
  EXPECT_EQ(model.totals.totalBytes, 200u);
  EXPECT_EQ(model.ChildCount(rowB), 1u);

  // Asked and cancelled: the branch copy stops.
  editor.confirmations = 0x80 | 0x200;
  std::vector<UINT> asked;
  // Notes the message and cancels. The track already holds a folder A, so copying A there asks
  // once; a single entry in the list shows that the walk did not go on to ask about f.txt.
  editor.ask = [&asked](UINT message, const CString&) {
    asked.push_back(message);
    return kMergeCancel;
  };
  EXPECT_EQ(editor.CopyItemTree(rowA, model.nodeSlots[2], kInsertLast, 1), 0u);
  EXPECT_EQ(model.walkStopFlag, 1u);
  EXPECT_EQ(asked, std::vector<UINT>{4405});
  // The stop flag outlives the cancelled call, so it is cleared before the next copy walks the
  // tree.
  model.walkStopFlag = 0;

  // A plain copy duplicates the branch with new records.
  DWORD files = model.totals.fileCount;
  // B holds no folder A, so a new branch appears: one folder with one file, which raises the file
  // count by one and gets a priority row of its own.
  LayoutRowId copy = editor.CopyItemTree(rowA, rowB, kInsertLast, 0);
  ASSERT_NE(copy, 0u);
  EXPECT_NE(model.Record(copy), a);
  EXPECT_EQ(model.ChildCount(copy), 1u);
  EXPECT_EQ(model.totals.fileCount, files + 1);
  EXPECT_NE(model.Record(model.FirstChild(copy))->Data->PriorityRow, 0u);

  // An imported data track is never copied.
  auto* imported = new FSItemInfo;
  imported->Assign(FSNodeTag::kImportedTrackData, FSItemKind::kImportedDataTrack, "", 1, "0:1");
  LayoutRowId importedRow = model.InsertRow(model.nodeSlots[1], kInsertLast, "old", 0, 0, imported);
  // The refusal is reported by handing back the target row, not 0, and so differs from a cancelled
  // copy.
  EXPECT_EQ(editor.CopyItem(importedRow, rowB, kInsertLast), rowB);
}

TEST_F(LayoutEditTest, DropRule) {
  model.layoutMode = LayoutMode::kData;
  editor.InsertItemRow(Node(FSNodeTag::kSession, FSItemKind::kSession));
  editor.InsertItemRow(Node(FSNodeTag::kTrackData, FSItemKind::kDataTrack));
  editor.InsertItemRow(Folder("A", "\\"));
  editor.InsertItemRow(File("f.txt", "\\"));
  // Built just like f.txt apart from the name, so the name alone makes the drop rule treat it as
  // audio in the cases below.
  editor.InsertItemRow(File("song.mp3", "\\"));
  LayoutRowId folder = model.FirstChild(model.nodeSlots[2]);
  LayoutRowId file = model.NextSibling(folder);
  LayoutRowId song = model.NextSibling(file);
  auto* writerRec = Node(FSNodeTag::kWriter, FSItemKind::kWriter);
  LayoutRowId writer = model.InsertRow(0, kInsertLast, "writer", 0, 0, writerRec);
  struct Case {
    const char* what;
    LayoutRowId dragged, target;
    BOOL allowed;
  } cases[] = {
      {"file onto folder", file, folder, TRUE},
      {"file onto file", file, song, FALSE},
      {"audio file onto file", song, file, TRUE},
      {"file onto writer", file, writer, FALSE},
      {"file onto data track", file, model.nodeSlots[2], TRUE},
  };
  for (const Case& c : cases) EXPECT_EQ(editor.DropAllowed(c.dragged, c.target), c.allowed) << c.what;
  // The same rows judged in another mode: neither the session nor the root row takes the file.
  model.layoutMode = LayoutMode::kTwoSessions;
  EXPECT_FALSE(editor.DropAllowed(file, model.nodeSlots[1]));
  EXPECT_FALSE(editor.DropAllowed(file, model.nodeSlots[0]));
}

TEST_F(LayoutEditTest, LocateNodesSkipsGeneratedRows) {
  model.layoutMode = LayoutMode::kAudio;
  auto* generated = Node(FSNodeTag::kSession, FSItemKind::kSessionOther);
  // The generated session comes first among the siblings. It has to be passed over, and the search
  // has to stop at the next one instead of running on to the last.
  generated->SetGenerated(TRUE);
  model.InsertRow(model.nodeSlots[0], kInsertLast, "old", 0, 0, generated);
  LayoutRowId own = model.InsertRow(model.nodeSlots[0], kInsertLast, "own", 0, 0,
                                    Node(FSNodeTag::kSession, FSItemKind::kSessionOther));
  model.InsertRow(model.nodeSlots[0], kInsertLast, "later", 0, 0, Node(FSNodeTag::kSession, FSItemKind::kSessionOther));
  editor.LocateLayoutNodes();
  EXPECT_EQ(editor.sessionNode, own);
}

TEST_F(LayoutEditTest, EmptyScannedFoldersAreQueuedAndRemoved) {
  model.layoutMode = LayoutMode::kData;
  editor.InsertItemRow(Node(FSNodeTag::kSession, FSItemKind::kSession));
  editor.InsertItemRow(Node(FSNodeTag::kTrackData, FSItemKind::kDataTrack));
  FSItemInfo* empty = Folder("empty", "\\");
  empty->Data->ScanMark = 1;
  editor.InsertItemRow(empty);
  FSItemInfo* full = Folder("full", "\\");
  // Marked like the empty folder, so only the file inside keeps this one out of the queue.
  full->Data->ScanMark = 1;
  editor.InsertItemRow(full);
  editor.InsertItemRow(File("x", "\\full\\", 5000));
  LayoutRowId emptyRow = model.FirstChild(model.nodeSlots[2]);
  LayoutRowId fullRow = model.NextSibling(emptyRow);
  editor.UpdateItemSizeColumn(emptyRow, TRUE);
  // Repeated on purpose: a row that is already queued must not be queued twice, or its removal
  // would meet an id that is gone.
  editor.UpdateItemSizeColumn(emptyRow, TRUE);
  editor.UpdateItemSizeColumn(fullRow, TRUE);
  EXPECT_EQ(editor.removalQueue, std::vector<LayoutRowId>{emptyRow});
  EXPECT_FALSE(model.Text(fullRow, 1).IsEmpty());
  // Updating the column only queues the row; the tree changes here, so a walk that updates sizes
  // does not lose the row it stands on.
  editor.DeletePendingRows();
  EXPECT_FALSE(model.IsRow(emptyRow));
  EXPECT_TRUE(model.IsRow(fullRow));
  EXPECT_TRUE(editor.removalQueue.empty());
}

TEST_F(LayoutEditTest, NameEditorLimits) {
  model.layoutMode = LayoutMode::kData;
  editor.InsertItemRow(Node(FSNodeTag::kSession, FSItemKind::kSession));
  editor.InsertItemRow(Node(FSNodeTag::kTrackData, FSItemKind::kDataTrack));
  editor.InsertItemRow(File("f.txt", "\\"));
  LayoutRowId file = model.FirstChild(model.nodeSlots[2]);
  model.SetText(model.nodeSlots[0], 0, "MYVOLUME, 650 MB");
  struct Case {
    BOOL dvd;
    DWORD fileSystem;
    int fileLimit;
  } cases[] = {{FALSE, 0, 64}, {FALSE, 0x4000, 100}, {TRUE, 0x2000000, 64}, {TRUE, 0x1000000, 100}, {TRUE, 0, 100}};
  for (const Case& c : cases) {
    editor.mode.dvd = c.dvd;
    editor.mode.fileSystem = c.fileSystem;
    EXPECT_EQ(editor.NameEditLimit(file), c.fileLimit) << c.dvd << " " << std::hex << c.fileSystem;
    EXPECT_EQ(editor.NameEditLimit(model.nodeSlots[0]), 32);
    EXPECT_EQ(editor.NameEditLimit(model.nodeSlots[2]), 32);
  }
  // The root row shows more than the name, so the editor gets just the part before the comma.
  EXPECT_STREQ(editor.NameEditText(model.nodeSlots[0]), "MYVOLUME");
  EXPECT_STREQ(editor.NameEditText(file), "f.txt");
}

TEST_F(LayoutEditTest, PrefixAndSiblingNames) {
  model.layoutMode = LayoutMode::kData;
  editor.InsertItemRow(Node(FSNodeTag::kSession, FSItemKind::kSession));
  editor.InsertItemRow(Node(FSNodeTag::kTrackData, FSItemKind::kDataTrack));
  editor.InsertItemRow(Folder("dir\\0DIR\\0Long Dir", "\\"));
  // The layout path names the parent by its third name part, Long Dir, not by dir or DIR.
  editor.InsertItemRow(File("in.txt\\0IN.TXT\\0", "\\Long Dir\\"));
  LayoutRowId dir = model.FirstChild(model.nodeSlots[2]);
  EXPECT_TRUE(editor.HasChildWithAltName(model.nodeSlots[2], "long dir", FALSE));
  // The same lower-case text is found with FALSE but not with TRUE, where the difference in case
  // counts.
  EXPECT_FALSE(editor.HasChildWithAltName(model.nodeSlots[2], "long dir", TRUE));
  // The prefix goes before the alternative name if there is one, else before the source name, and
  // the result is stored as the second part with the third left empty. So Long Dir becomes X_Long
  // Dir, and in.txt becomes X_in.txt although it had IN.TXT. TRUE takes the children along.
  editor.PrefixItemNames(dir, "X_", TRUE);
  EXPECT_STREQ(model.Record(dir)->NameField, "dir\\0X_Long Dir\\0");
  EXPECT_STREQ(model.Record(model.FirstChild(dir))->NameField, "in.txt\\0X_in.txt\\0");
  // Found without a ReindexRow call in the test, so the renaming keeps the name index up to date
  // itself.
  EXPECT_EQ(model.FindSiblingByName(model.nodeSlots[2], "X_LONG DIR", 0), dir);
  DWORD count = 0;
  model.SetState(dir, kRowSelected, kRowSelected);
  model.SetState(model.nodeSlots[2], kRowSelected, kRowSelected);
  // Both the track and the folder are selected, but just the folder is collected: a track is not
  // an item here.
  editor.CollectSelectedItems(model.nodeSlots[0], count);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(editor.selection, std::vector<LayoutRowId>{dir});
}
