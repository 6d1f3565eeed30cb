// The priority list's rows, drops and auto-scroll pace.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "layout/priority_list.h"
#include "layout_test_support.h"

namespace {

// The five files f0 to f4 get priorities 0, 5, 10, 15 and 20, and index i means the same file in
// records and rows. The fixture owns the records and frees them in TearDown.
class PriorityListTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { layouttest::UseResources(); }
  void SetUp() override {
    list.Reset();
    for (int i = 0; i < 5; ++i) {
      auto* rec = new FSItemInfo;
      rec->Assign(("f" + std::to_string(i)).c_str(), 0x20, "\\", 0, "C:\\src");
      rec->Data = new FSDataInfo;
      rec->Data->Priority = i * 5;
      records.push_back(rec);
      rows.push_back(list.AddFile(rec, "C:\\src\\f"));
    }
  }
  void TearDown() override {
    for (FSItemInfo* r : records) FreeItemRecords(r);
  }
  std::vector<std::string> Order() {
    std::vector<std::string> out;
    // Only direct children of the root are followed, and id 0 ends the walk, so the result is the
    // order shown on screen.
    for (LayoutRowId r = list.Rows().FirstChild(list.Root()); r != 0; r = list.Rows().NextSibling(r)) {
      out.push_back(list.Rows().Text(r, 0).GetString());
    }
    return out;
  }
  CPriorityListModel list;
  std::vector<FSItemInfo*> records;
  std::vector<LayoutRowId> rows;
};

}  // namespace

TEST_F(PriorityListTest, RowsCarryTheRecordAndItsNumber) {
  EXPECT_EQ(records[2]->Data->PriorityRow, rows[2]);
  EXPECT_STREQ(list.Rows().Text(rows[2], 1), "10");
  EXPECT_EQ(list.Rows().Record(rows[2]), records[2]);
}

TEST_F(PriorityListTest, TwoSelectedRowsFollowTheTargetWithOneNumber) {
  // f1 and f3 selected, dropped after f4 (priority 20).
  list.Rows().SetState(rows[1], kRowSelected, kRowSelected);
  list.Rows().SetState(rows[3], kRowSelected, kRowSelected);
  LayoutRowId caret = 0;
  // Only f1 is passed as dragged; f3 moves along because it is selected. Both get the target's
  // priority plus one, 20 + 1 = 21, and f3 ends up in front of f1.
  ASSERT_TRUE(list.Drop(rows[1], rows[4], caret));
  EXPECT_EQ(Order(), (std::vector<std::string>{"f0", "f2", "f4", "f3", "f1"}));
  EXPECT_EQ(records[1]->Data->Priority, 21);
  EXPECT_EQ(records[3]->Data->Priority, 21);
  // Row ids are read back from the records, not from rows, so the check doesn't depend on the ids
  // surviving the drop.
  EXPECT_EQ(caret, records[3]->Data->PriorityRow);
  EXPECT_STREQ(list.Rows().Text(records[1]->Data->PriorityRow, 1), "21");
}

TEST_F(PriorityListTest, RefusedDrops) {
  struct Case {
    const char* what;
    int dragged;
    int target;  // -1 root, -2 writer, -3 cluster
    bool fixedOnDisc;
    bool targetSelected;
  } cases[] = {
      {"onto itself", 1, 1, false, false},    {"onto the root mirror", 1, -1, false, false},
      {"onto a writer", 1, -2, false, false}, {"onto a cluster", 1, -3, false, false},
      {"fixed on disc", 1, 3, true, false},   {"onto a selected row", 1, 3, false, true},
  };
  for (const Case& c : cases) {
    LayoutRowId writer = list.Rows().FirstChild(0);
    LayoutRowId cluster = list.Rows().NextSibling(writer);
    LayoutRowId target = c.target == -1   ? list.Root()
                         : c.target == -2 ? writer
                         : c.target == -3 ? cluster
                                          : rows[c.target];
    // An address of -1 marks a file that is not on the disc yet; it is put back after the case so
    // that the next one starts from the same state.
    records[c.dragged]->Data->DiscAddress = c.fixedOnDisc ? 1000 : -1;
    list.Rows().SetState(target, c.targetSelected ? kRowSelected : 0, kRowSelected);
    LayoutRowId caret = 0;
    EXPECT_FALSE(list.Drop(rows[c.dragged], target, caret)) << c.what;
    EXPECT_EQ(Order(), (std::vector<std::string>{"f0", "f1", "f2", "f3", "f4"})) << c.what;
    EXPECT_EQ(records[c.dragged]->Data->Priority, c.dragged * 5) << c.what;
    list.Rows().SetState(target, 0, kRowSelected);
    records[c.dragged]->Data->DiscAddress = -1;
  }
}

TEST_F(PriorityListTest, ScrollPace) {
  struct Case {
    int y;
    int divisor;
    // With a range of 0 to 200, 30 outside either edge gives 4, 150 outside gives 1, 5 inside
    // gives 6, and 50 gives no scrolling.
    bool up;
  } cases[] = {{50, 0, false}, {-30, 4, true}, {-150, 1, true}, {5, 6, true}, {230, 4, false}, {195, 6, false}};
  for (const Case& c : cases) {
    // Starting from the opposite of the expected value proves that ScrollDivisor wrote the
    // direction.
    bool up = !c.up;
    EXPECT_EQ(CPriorityListModel::ScrollDivisor(c.y, 0, 200, up), c.divisor) << c.y;
    if (c.divisor != 0) {
      EXPECT_EQ(up, c.up) << c.y;
    }
  }
}
