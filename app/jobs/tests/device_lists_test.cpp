// The writer check list of the copy projects over fake device records: which
// writers go together, the reader's own drive, changers, the Ctrl shortcut
// and the changer ranges.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "fake_devices.h"
#include "jobs/device_lists.h"
#include "jobs/job_devices.h"
#include "shell/mivo_doc.h"
#include "ui/testkit/uitest.h"

namespace {

using Records = jobtest::FakeRecords;

// Checks which drives may write together, and the ranges and transfer size a copy gets, using
// in-memory device records in place of hardware. Writer() builds a recorder that belongs to no
// changer unless one is given. The fixture puts the records into a real check list box, sets
// checks, and hands the list to EvaluateWriterList, which both returns a choice and changes the
// list's checks and enabled rows. State() then turns those rows into one character each for
// comparison. The range test bypasses the list and passes a hand-made choice to SetCopyRanges.
CCdxDeviceInfo Writer(const char* product, DWORD cls = 1, DWORD changer = 0xFFFFFFFFu, DWORD cluster = 0,
                      const char* vendor = "QELEMU") {
  CCdxDeviceInfo d;
  std::snprintf(d.m_Vendor, sizeof d.m_Vendor, "%s", vendor);
  std::snprintf(d.m_Product, sizeof d.m_Product, "%s", product);
  d.m_BusKind = 2;
  d.m_Class = cls;
  d.m_Affinity = 0x00020002u;
  d.m_Flags = 0x7u;  // reads and writes CDs
  d.m_Changer = changer;
  d.m_Cluster = cluster;
  d.m_BlocksMax = 26;
  return d;
}

class WriterList : public ::testing::Test {
 protected:
  // The template must be registered before SetUp creates dialog 400. CCheckListBox draws its own
  // boxes and keeps the text, hence the owner-draw and has-strings styles.
  static void SetUpTestSuite() {
    qeluitest::Init();
    qeluitest::UseScript(R"rc(
400 DIALOGEX 0, 0, 200, 120
STYLE DS_SETFONT | WS_POPUP
FONT 8, "MS Shell Dlg"
BEGIN
    LISTBOX 1001, 5, 5, 150, 100, LBS_OWNERDRAWFIXED | LBS_HASSTRINGS | LBS_NOTIFY
END
)rc");
  }
  void SetUp() override {
    ASSERT_TRUE(dlg.Create(400));
    ASSERT_TRUE(list.SubclassDlgItem(1001, &dlg));
  }
  void TearDown() override { dlg.DestroyWindow(); }
  // Lists every device as its own entry (item data = index).
  void List() {
    list.ResetContent();
    for (DWORD i = 0; i < records.devices.size(); ++i) {
      // The list box has no sort style, so rows keep the record order. The check strings and
      // State() rely on that, since they address devices by row.
      const int row = list.AddString(records.devices[i].m_Product);
      list.SetItemData(row, i);
    }
  }
  std::string State() {
    std::string s;
    for (int i = 0; i < list.GetCount(); ++i)
      s += list.GetCheck(i) ? (list.IsEnabled(i) ? "X" : "x") : (list.IsEnabled(i) ? "." : "-");
    return s;
  }
  Records records;
  CDialog dlg;
  CCheckListBox list;
};

TEST_F(WriterList, SelectionTable) {
  // Rows 0, 1 and 5 share a model and class, row 2 differs in class, and rows 3 and 4 are two
  // units of changer 0. Checking row 0 therefore leaves 1 and 5 enabled and turns 2, 3 and 4 off.
  records.devices = {Writer("A"), Writer("A"), Writer("B", 2), Writer("U", 1, 0, 1), Writer("U", 1, 0, 0), Writer("A")};
  const struct {
    const char* what;
    std::string checks;  // per entry, '1' checked
    int reader;
    bool ctrl;
    std::string state;  // X checked, . enabled, - disabled, x checked but disabled
    std::vector<DWORD> writers;
  } cases[] = {
      {"nothing checked: all enabled", "000000", -1, false, "......", {}},
      {"one writer: other classes and the changer off", "100000", -1, false, "X.---.", {0}},
      {"a refused second writer loses its check", "101000", -1, false, "X.---.", {0}},
      {"two of one group", "110000", -1, false, "XX---.", {0, 1}},
      {"the changer alone, with all its units", "000100", -1, false, "---X--", {3, 4}},
      {"a changer ends the list", "100100", -1, false, "X.---.", {0}},
      {"the reader's own drive is no writer", "100000", 0, false, "-.....", {}},
      {"Ctrl adds the same model", "100000", -1, true, "XX---X", {0, 1, 5}},
      {"Ctrl skips the reader's drive", "010000", 0, true, "-X---X", {1, 5}},
      {"without Ctrl nothing is added", "010000", -1, false, ".X---.", {1}},
  };
  for (const auto& c : cases) {
    // Refilling drops the checks and disabled rows that the previous case's evaluation left
    // behind.
    List();
    for (int i = 0; i < list.GetCount(); ++i) list.SetCheck(i, c.checks[static_cast<size_t>(i)] == '1');
    SWriterChoice choice = EvaluateWriterList(&records, list, c.reader, c.ctrl, nullptr);
    EXPECT_EQ(State(), c.state) << c.what;
    EXPECT_EQ(choice.writers, c.writers) << c.what;
  }
}

TEST_F(WriterList, TheReadersChangerUnitHandsOverToTheNextUnit) {
  records.devices = {Writer("U", 1, 0, 1), Writer("U", 1, 0, 0)};
  List();
  // Row 0 is both the reader and the checked entry, yet the choice is not empty as it would be for
  // a stand-alone drive: unit 1 of the same changer takes over.
  list.SetCheck(0, 1);
  SWriterChoice choice = EvaluateWriterList(&records, list, 0, false, nullptr);
  EXPECT_EQ(choice.writers, (std::vector<DWORD>{1})) << "the next unit writes";
  EXPECT_TRUE(choice.changer);
}

TEST_F(WriterList, ChangerRangesOfADiscCopy) {
  CCdxDeviceInfo robotA, robotB;
  robotA.m_MediumMax = 100;
  robotA.m_Reject = 4;
  robotB.m_MediumMax = 50;
  robotB.m_Reject = 2;
  records.changers = {robotA, robotB};
  const struct {
    const char* what;
    DWORD readerChanger, writerChanger;
    // Each pair is a count and a first position. Changer 1 holds 50 with 2 for rejects, so main is
    // 48 from 0 and reject is 2 from 48. When the reader shares changer 0, one more place is left
    // out at the start: 100 - 4 - 1 = 95 from 1, with rejects from 96. Without a changer the
    // reject count is 0 and its start is 0xFFFFFFFF.
    DWORD main[2], reject[2], readerReject[2];
  } cases[] = {
      {"stand-alone drives", 0xFFFFFFFFu, 0xFFFFFFFFu, {1, 0}, {0, 0xFFFFFFFFu}, {0, 0xFFFFFFFFu}},
      {"writers in a changer", 0xFFFFFFFFu, 1, {48, 0}, {2, 48}, {0, 0xFFFFFFFFu}},
      {"reader and writers in one changer", 0, 0, {95, 1}, {4, 96}, {4, 96}},
      {"reader and writers in two changers", 0, 1, {48, 0}, {2, 48}, {4, 96}},
  };
  for (const auto& c : cases) {
    CMivoDoc doc;
    SWriterChoice choice;
    choice.combined = Writer("W", 1, c.writerChanger);
    // The writers' limit of 20 lies below the reader's 32, and the document must end up with the
    // lower one.
    choice.combined.m_BlocksMax = 20;
    CCdxDeviceInfo reader = Writer("R", 1, c.readerChanger);
    reader.m_BlocksMax = 32;
    SetCopyRanges(&records, &doc, reader, choice);
    DWORD a = 0, b = 0;
    doc.m_writerRange.MainGet(a, b);
    EXPECT_EQ(a, c.main[0]) << c.what;
    EXPECT_EQ(b, c.main[1]) << c.what;
    doc.m_writerRange.RejectGet(a, b);
    EXPECT_EQ(a, c.reject[0]) << c.what;
    EXPECT_EQ(b, c.reject[1]) << c.what;
    doc.m_readerRange.RejectGet(a, b);
    EXPECT_EQ(a, c.readerReject[0]) << c.what;
    EXPECT_EQ(b, c.readerReject[1]) << c.what;
    EXPECT_EQ(doc.m_blocksPerTransfer, 20u) << c.what;
  }
}

TEST_F(WriterList, FillingFindsTheProjectsWritersByName) {
  records.devices = {Writer("ROM"), Writer("A"), Writer("B", 2), Writer("U", 1, 0, 1), Writer("U", 1, 0, 0)};
  records.devices[0].m_Flags = 0x1;  // reads only
  CMivoDoc doc;
  doc.m_readerIndex = 1;
  // A stored name is vendor and product joined by a space. Device 1 is also the reader here, but a
  // match by name still checks it.
  doc.m_targetNames = {"QELEMU A", "QELEMU B"};
  FillWriterList(&records, &doc, list, "test");
  ASSERT_EQ(list.GetCount(), 3) << "readers only and a changer's further units are not listed";
  EXPECT_EQ(list.GetCheck(0), 1);
  EXPECT_EQ(list.GetCheck(1), 0) << "another command set than the first name's";
  // Nothing found: the first free writer that is not the reader's drive.
  list.SetCheck(0, 0);
  doc.m_targetNames = {"QELEMU GONE"};
  // Rows are now offset from device indexes: row 0 is device 1, the reader, and row 1 is device 2,
  // which is locked. The fallback passes over both and checks the changer in row 2.
  records.locked = {2};
  FillWriterList(&records, &doc, list, "test");
  EXPECT_EQ(list.GetCheck(0), 0);
  EXPECT_EQ(list.GetCheck(1), 0);
  EXPECT_EQ(list.GetCheck(2), 1);
}

}  // namespace
