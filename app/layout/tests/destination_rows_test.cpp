// Destination rows of a layout: writer and cluster rows above the disc row
// as the project's writers change, the extra session row of a disc left
// open, new index rows, the erase step and an erase through the image
// recorder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/tests/capture_log.h"
#include "core/log.h"
#include "core/startup.h"
#include "devices/device_mgr.h"
#include "layout/destination_rows.h"
#include "layout/priority_list.h"
#include "layout_test_support.h"
#include "qeltest/temp_folder.h"
#include "shell/mivo_doc.h"

using namespace layouttest;

namespace {

// LoadString's result is dropped here, so the tests below check separately that some of these
// texts are not empty. Without that check, two missing strings would compare as equal.
CString Text(UINT id) {
  CString s;
  s.LoadString(id);
  return s;
}

// Keeps the progress values signalled as well as the events' message numbers.
class CaptureLog : public coretest::CaptureLog {
 public:
  // Signals of other kinds are dropped without a call to the base class. The message numbers read
  // from `ids` reach the base by another way.
  void Signal(ECdxSignal kind, DWORD value) override {
    if (kind == CdxSignalProgress) progress.push_back(value);
  }
  std::vector<DWORD> progress;
};

// `dest` keeps hold of the model, the list and the document, so it is declared last: members are
// destroyed in reverse order, and it goes before what it refers to.
class DestinationRowsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { UseResources(); }
  void SetUp() override {
    list.Reset();
    doc.m_log = &log;
    dest.document = &doc;
  }
  void TearDown() override {
    doc.m_log = nullptr;
    // Row 0 is the parent of the top-level rows, so this starts at the first of them. The records
    // in the rows come from `new` and are released here, not by the tests.
    model.FreeRecords(model.FirstChild(0));
    list.Reset();
  }
  // Lists column 0 of the direct children only, in sibling order. A parent of 0 gives the
  // top-level rows.
  std::vector<std::string> Texts(LayoutRowId parent) const {
    std::vector<std::string> texts;
    for (LayoutRowId r = model.FirstChild(parent); r != 0; r = model.NextSibling(r)) {
      texts.push_back(model.Text(r, 0).GetString());
    }
    return texts;
  }
  // Images are stored with the model's `iconBase` added. Taking it off lets the tests name an icon
  // by its plain position, whatever the base is.
  int Icon(LayoutRowId row) const { return model.Image(row) - model.iconBase; }

  CaptureLog log;
  CMivoDoc doc;
  CLayoutModel model;
  CPriorityListModel list;
  CLayoutDestinations dest{model, &list};
};

TEST_F(DestinationRowsTest, WriterRowsStandAboveTheDiscRow) {
  struct Case {
    std::vector<CString> names;
    BOOL built;
    std::vector<std::string> top, below;  // top-level rows, rows below the top row
    int topIcon;
  };
  const std::string disc = Text(6060).GetString();
  const std::string cluster = Text(kTextCluster).GetString();
  // The cluster row has a text of its own to show.
  ASSERT_FALSE(cluster.empty());
  // One writer is the top row itself, with the disc row below it. From two writers on, a cluster
  // row is on top and the writers come before the disc row as its siblings. Without a writer
  // nothing is built and the result is FALSE; the icon of -1 is never compared, as the loop goes
  // on to the next case first.
  const std::vector<Case> cases = {
      {{}, FALSE, {}, {}, -1},
      {{"Writer A"}, TRUE, {"Writer A"}, {disc}, 4},
      {{"Writer A", "Writer B"}, TRUE, {cluster}, {"Writer A", "Writer B", disc}, 1},
  };
  // The cases share one model, so each build has to replace the rows of the build before. A
  // leftover writer row would show up in the exact comparison of the top-level texts.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names.size());
    dest.writerNames = c.names;
    EXPECT_EQ(dest.BuildWriterNodes(), c.built);
    EXPECT_EQ(Texts(0), c.top);
    if (c.top.empty()) continue;
    const LayoutRowId top = model.FirstChild(0);
    EXPECT_EQ(Texts(top), c.below);
    EXPECT_EQ(Icon(top), c.topIcon);
    EXPECT_EQ(model.EditMode(top, 0), 3);
    const LayoutRowId root = model.nodeSlots[0];
    // A row id of 0 means that there is no row, so this must hold before the record is looked up.
    ASSERT_NE(root, 0u);
    EXPECT_TRUE(model.Record(root)->IsTag(FSNodeTag::kRoot));
    EXPECT_EQ(Icon(root), 9);
    // A writer row built this way is not marked as generated, unlike the one that ResetLayout
    // makes for the medium view.
    EXPECT_EQ(model.Record(top)->IsGenerated(), FALSE);
  }
}

// UpdateWriterNodes changes only what stands above the disc row. Callers may hold the disc row's
// id over the change, so the test compares the id and the number of rows below it, not just the
// texts.
TEST_F(DestinationRowsTest, ChangedWritersKeepTheLayoutBelowTheDiscRow) {
  struct Case {
    const char* name;
    std::vector<CString> before, after;
    std::vector<std::string> top, below;
  };
  const std::string disc = Text(6060).GetString();
  const std::string cluster = Text(kTextCluster).GetString();
  // The cases cross the border between one and two writers both ways, as that is where the cluster
  // row comes and goes. With no writer left a top row remains with a text of its own, while
  // BuildWriterNodes without names builds no rows at all.
  const std::vector<Case> cases = {
      {"one to two", {"A"}, {"A", "B"}, {cluster}, {"A", "B", disc}},
      {"two to one", {"A", "B"}, {"B"}, {"B"}, {disc}},
      {"two to three", {"A", "B"}, {"C", "D", "E"}, {cluster}, {"C", "D", "E", disc}},
      {"one renamed", {"A"}, {"Z"}, {"Z"}, {disc}},
      {"none left", {"A"}, {}, {Text(kTextNoWriter).GetString()}, {disc}},
  };
  // The top row without a writer shows a text of its own.
  ASSERT_FALSE(Text(kTextNoWriter).IsEmpty());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dest.writerNames = c.before;
    ASSERT_TRUE(dest.BuildWriterNodes());
    // The disc row gets a session below it first; otherwise an update that rebuilt the disc row
    // empty would pass unnoticed.
    model.AppendDataSession();
    const LayoutRowId root = model.nodeSlots[0];
    const DWORD rowsBelow = model.ChildCount(root);
    dest.writerNames = c.after;
    dest.UpdateWriterNodes();
    EXPECT_EQ(Texts(0), c.top);
    EXPECT_EQ(Texts(model.FirstChild(0)), c.below);
    EXPECT_EQ(model.nodeSlots[0], root);
    EXPECT_EQ(model.ChildCount(root), rowsBelow);
    if (c.after.size() > 1) {
      EXPECT_TRUE(model.Record(model.FirstChild(0))->IsTag(FSNodeTag::kCluster));
    }
  }
}

// The document names no target here, so the disc row takes the text for a missing medium and icon
// 24, where BuildWriterNodes gives it icon 9.
TEST_F(DestinationRowsTest, MediumViewNamesTheDiscAfterTheTarget) {
  dest.writerNames = {"Writer A"};
  ASSERT_TRUE(dest.ResetLayout());
  EXPECT_EQ(dest.writerRows, 1u);
  const LayoutRowId root = model.nodeSlots[0];
  EXPECT_STREQ(model.Text(root, 0), Text(kTextNoMedium));
  EXPECT_EQ(Icon(root), 24);
  EXPECT_TRUE(model.Record(model.FirstChild(0))->IsGenerated());
}

TEST_F(DestinationRowsTest, NextSessionRowFollowsTheMediumAndItsClosing) {
  // Type 4 stands for an open session and gets no tracks. Any other type gets one track of 1000
  // blocks, whose index entries of 150 and 850 add up to its length, with the type used as the
  // track's mode too.
  auto session = [](DWORD type) {
    CCdxSession s;
    s.m_type = type;
    if (type != 4) {
      CCdxTrack t;
      t.m_mode = type;
      t.m_length = t.m_size = 1000;
      t.m_indexes.Add(150);
      t.m_indexes.Add(850);
      s.m_tracks.Add(t);
    }
    return s;
  };
  struct Case {
    const char* name;
    DWORD layoutMode;
    BOOL closeCD;
    std::vector<DWORD> medium;  // session types
    bool row;
    DWORD sessionsAfter;
  };
  // The target's TOC is changed along with the rows. In the first case {1} becomes two sessions,
  // as an open one is appended; with closing asked for, {1, 4} shrinks to one session and no row
  // is added. A blank medium gets the row, but its TOC stays without sessions.
  const std::vector<Case> cases = {
      {"new layout on a closed disc's last session gets an open one", 0, FALSE, {1}, true, 2},
      {"open disc", 0, FALSE, {1, 4}, true, 2},
      {"blank medium without sessions", 0, FALSE, {}, true, 0},
      {"closed after the write: the open session goes", LayoutMode::kData, TRUE, {1, 4}, false, 1},
      {"left open after the write", LayoutMode::kData, FALSE, {1, 4}, true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dest.writerNames = {"W"};
    ASSERT_TRUE(dest.BuildWriterNodes());
    doc.m_targetTOC.Clear();
    doc.m_targetTOC.m_capacity = 359847;
    for (DWORD type : c.medium) doc.m_targetTOC.m_sessions.Add(session(type));
    doc.m_closeCD = c.closeCD;
    model.layoutMode = c.layoutMode;
    const LayoutRowId root = model.nodeSlots[0];
    dest.AddNextSessionNode();
    dest.AddNextSessionNode();  // once only
    EXPECT_EQ(doc.m_targetTOC.SessionTot(), c.sessionsAfter);
    EXPECT_EQ(model.ChildCount(root), c.row ? 1u : 0u);
    EXPECT_EQ(dest.nextSessionRow != FALSE, c.row);
    if (!c.row) continue;
    const LayoutRowId extra = model.LastChild(root);
    // The extra row carries the record that the model itself holds as its hidden session, so it
    // can be recognised by comparing record pointers.
    EXPECT_EQ(model.Record(extra), model.HiddenSession());
    EXPECT_EQ(Icon(extra), 13);
    if (c.medium.empty()) {
      EXPECT_FALSE(Text(kTextNextSession).IsEmpty());
      EXPECT_STREQ(model.Text(extra, 0), Text(kTextNextSession));
    }
    // The row goes while the medium's last session is open.
    dest.DropOpenSessionNode();
    // The empty medium is tested first: `sessionsAfter` is 0 there, and 0 - 1 would wrap around to
    // a huge session number.
    EXPECT_EQ(model.ChildCount(root),
              c.medium.empty() || doc.m_targetTOC.SessionGet(c.sessionsAfter - 1).m_type == 4 ? 0u : 1u);
  }
  // A last session that is not open keeps the row.
  ASSERT_TRUE(dest.BuildWriterNodes());
  doc.m_targetTOC.Clear();
  doc.m_targetTOC.m_sessions.Add(session(4));
  dest.AddNextSessionNode();
  // The open session is replaced after the row was made, so DropOpenSessionNode has to look at the
  // TOC as it is now and not at what it was when the row was added.
  doc.m_targetTOC.m_sessions[0] = session(1);
  dest.DropOpenSessionNode();
  EXPECT_EQ(model.ChildCount(model.nodeSlots[0]), 1u);
  EXPECT_TRUE(dest.nextSessionRow);
}

TEST_F(DestinationRowsTest, IndexRowIsAddedBelowTheTrackOfTheTarget) {
  dest.writerNames = {"W"};
  ASSERT_TRUE(dest.BuildWriterNodes());
  model.InsertFirstSession();
  auto* rec = new FSItemInfo;
  rec->Audio = new FSAudioInfo;
  // Track positions count from 0, so this ties the row to the only track of the target's session
  // added below.
  rec->Audio->SourceTrack = 0;
  const LayoutRowId track = model.InsertRow(model.nodeSlots[1], kInsertLast, "Track", 14, 14, rec);
  const LayoutRowId index0 = model.InsertRow(track, kInsertLast, "[00]", 17, 17, nullptr);
  CCdxSession session;
  CCdxTrack t;
  t.m_length = t.m_size = 1000;
  t.m_indexes.Add(150);
  t.m_indexes.Add(850);
  session.m_tracks.Add(t);
  doc.m_targetTOC.m_sessions.Add(session);
  std::vector<std::pair<LayoutRowId, int>> edits;
  // The callback stands in for the view's cell editor and notes which cell would be opened.
  dest.startEdit = [&](LayoutRowId row, int column) { edits.emplace_back(row, column); };

  // The call is given an index row, yet the new row goes below that row's parent, the track, as
  // its last child.
  const LayoutRowId added = dest.AddTrackIndexItem(index0);
  ASSERT_NE(added, 0u);
  EXPECT_EQ(model.Parent(added), track);
  EXPECT_EQ(model.LastChild(track), added);
  // The number comes from the target's track, not from the rows: two index entries there make the
  // new one [02], although the layout shows just the [00] row.
  EXPECT_STREQ(model.Text(added, 0), CString("[02]") + Text(6046));
  EXPECT_STREQ(model.Text(added, 6), "00:00:00");
  EXPECT_STREQ(model.Text(added, 7), "00:00:00");
  EXPECT_EQ(edits, (std::vector<std::pair<LayoutRowId, int>>{{added, 7}}));
  // No track of the target behind the row: nothing is added.
  rec->Audio->SourceTrack = 5;
  EXPECT_EQ(dest.AddTrackIndexItem(index0), 0u);
  EXPECT_EQ(dest.AddTrackIndexItem(track), 0u);
  EXPECT_EQ(model.ChildCount(track), 2u);
}

TEST(EraseStep, SpeedsGiveAStepOfAtLeastOne) {
  struct Case {
    DWORD speed, step;
  };
  // Speeds 0 and 200 give the same step as speed 4, while 128 still gives 1. The pair 60 and 61
  // marks the edge where the step falls from 6 to 1.
  for (const Case& c :
       {Case{0, 90}, Case{200, 90}, Case{4, 90}, Case{8, 42}, Case{24, 12}, Case{60, 6}, Case{61, 1}, Case{128, 1}}) {
    EXPECT_EQ(CLayoutDestinations::EraseStep(c.speed), c.step) << c.speed;
  }
}

TEST_F(DestinationRowsTest, EraseThroughTheImageRecorderLeavesABlankImage) {
  const std::string database = std::string(QEL_OUT_DIR) + "/qel.inf";
  if (!std::ifstream(database)) GTEST_SKIP() << "device database not built";
  // The process id in the namespace keeps test runs at the same time from sharing the device
  // manager's named objects.
  setenv("QEL_OBJECT_NAMESPACE", ("qeltest-erase-" + std::to_string(getpid()) + "-").c_str(), 1);
  CdxSetDatabasePath(database.c_str());
  BOOL ok = FALSE;
  auto devices = std::make_unique<CCdxDeviceMgr>(ok, 5000, &log, 0, 0);
  ASSERT_TRUE(ok);
  qeltest::TempFolder dir{"erase"};
  const std::string image = dir / "target.iso";
  // The image starts with 2048 * 20 = 40960 bytes, so a shorter file afterwards shows that the old
  // contents are gone.
  std::ofstream(image, std::ios::binary) << std::string(2048 * 20, 'x');
  // Writer index 0 is the image recorder, and the target name is the image file it writes to.
  doc.m_writerIndexes = {0};
  doc.m_targetNames = {CString(image.c_str())};
  doc.m_cdCapacity = 359847;
  dest.devices = devices.get();
  int sleeps = 0;
  // Replaces the real pause, so the test does not wait, and checks the length that was asked for.
  dest.sleep = [&](DWORD ms) {
    EXPECT_EQ(ms, 2000u);
    ++sleeps;
  };
  EXPECT_TRUE(dest.EraseTargetMedium());
  EXPECT_EQ(log.ids.front(), kEventErasing);
  ASSERT_FALSE(log.progress.empty());
  EXPECT_EQ(log.progress.front(), 0u);
  EXPECT_EQ(log.progress.back(), 100u);
  std::ifstream erased(image, std::ios::binary | std::ios::ate);
  // The stream was opened at its end, so tellg gives the size. If the file were gone, tellg would
  // give -1, which becomes a huge size_t and fails the check too.
  EXPECT_LT(static_cast<size_t>(erased.tellg()), 2048u * 20);
  // The image recorder holds a usable medium.
  CCdxMedium medium;
  medium.SetName(image.c_str(), TRUE);
  EXPECT_TRUE(dest.ProbeWriterMedium(medium));
  // A flag that is not zero makes the probe fail, though the same medium was accepted just before.
  DWORD busy = 1;
  dest.busyFlag = &busy;
  EXPECT_FALSE(dest.ProbeWriterMedium(medium));
  dest.busyFlag = nullptr;
  // Bit 0 marks a drive of the project's writers. It is set in all 27 entries first, so the test
  // sees it being cleared for A: to Z: while the entry for other paths, 26, keeps it.
  doc.m_driveProps.assign(27, 1);
  EXPECT_TRUE(dest.MarkWriterDriveLetters());
  // The image recorder has no drive letter: no drive is a writer's.
  for (size_t i = 0; i < 26; ++i) EXPECT_EQ(doc.m_driveProps[i] & 1, 0u) << i;
  EXPECT_EQ(doc.m_driveProps[26], 1u);
  // The manager goes before the database path is reset. The path is a setting of the whole process
  // and would otherwise stay in force for later tests.
  devices.reset();
  CdxSetDatabasePath(nullptr);
}

}  // namespace
