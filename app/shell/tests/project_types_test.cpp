#include "shell/project_types.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <vector>

namespace {

// Stand-ins for the nine project views, one class per type code.
CRuntimeClass g_views[9] = {
    {"CViewA", 1, 0xFFFF, nullptr, RUNTIME_CLASS(CObject), nullptr},
    {"CViewB", 1, 0xFFFF, nullptr, RUNTIME_CLASS(CObject), nullptr},
    {"CViewC", 1, 0xFFFF, nullptr, RUNTIME_CLASS(CObject), nullptr},
    {"CViewD", 1, 0xFFFF, nullptr, RUNTIME_CLASS(CObject), nullptr},
    {"CViewE", 1, 0xFFFF, nullptr, RUNTIME_CLASS(CObject), nullptr},
    {"CViewF", 1, 0xFFFF, nullptr, RUNTIME_CLASS(CObject), nullptr},
    {"CViewG", 1, 0xFFFF, nullptr, RUNTIME_CLASS(CObject), nullptr},
    {"CViewH", 1, 0xFFFF, nullptr, RUNTIME_CLASS(CObject), nullptr},
    {"CViewI", 1, 0xFFFF, nullptr, RUNTIME_CLASS(CObject), nullptr},
};
CRuntimeClass* ViewOfCode(int code) { return &g_views[code - 152]; }

// Each test starts from the table as the program starts and puts it back.
class ProjectTypes : public ::testing::Test {
 protected:
  void SetUp() override { std::copy(std::begin(ViewTypeTable), std::end(ViewTypeTable), saved_); }
  void TearDown() override { std::copy(std::begin(saved_), std::end(saved_), ViewTypeTable); }

  static void RegisterAll(std::vector<int> except = {}) {
    for (int code = 152; code <= 160; ++code)
      if (std::find(except.begin(), except.end(), code) == except.end()) {
        ASSERT_TRUE(RegisterProjectView(code, ViewOfCode(code))) << code;
      }
  }
  // Type indexes of the available rows, in row order.
  static std::vector<int> AvailableTypes() {
    std::vector<int> types;
    for (int row = 0; row < CountProjectTypes(); ++row) types.push_back(GetTypeIndexOfRow(row));
    return types;
  }

 private:
  ProjectTypeEntry saved_[kProjectTypeRows];
};

TEST_F(ProjectTypes, NothingAvailableBeforeViewsRegister) {
  EXPECT_EQ(CountProjectTypes(), 0);
  EXPECT_EQ(GetFirstProjectType(), -1);
  EXPECT_EQ(GetTypeIndexOfRow(0), -1);
  EXPECT_EQ(GetProjectCodeOfIndex(0), -1);
  EXPECT_FALSE(IsProjectTypeAvailable(0));
}

TEST_F(ProjectTypes, RegistrationByCode) {
  for (int code : {151, 161, 172, -1, 0}) EXPECT_FALSE(RegisterProjectView(code, &g_views[0])) << code;
  EXPECT_EQ(CountProjectTypes(), 0);
  RegisterAll();
  EXPECT_EQ(CountProjectTypes(), 9);
  EXPECT_EQ(ViewTypeTable[9].pViewClass, nullptr);
  EXPECT_EQ(ViewTypeTable[9].nCode, -1);
  EXPECT_EQ(ViewTypeTable[9].nTypeIndex, -1);
}

TEST_F(ProjectTypes, LookupsOfTheFullTable) {
  RegisterAll();
  // Type index -> code; DVD mastering has type index 8 and stands in row 1.
  struct Case {
    int typeIndex, code;
  } cases[] = {{0, 153}, {8, 152}, {1, 154}, {2, 155}, {3, 156}, {4, 157},
               {5, 158}, {6, 159}, {7, 160}, {9, -1},  {-1, -1}, {100, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typeIndex);
    EXPECT_EQ(GetProjectCodeOfIndex(c.typeIndex), c.code);
    EXPECT_EQ(IsProjectTypeAvailable(c.typeIndex), c.code != -1);
  }
  EXPECT_EQ(AvailableTypes(), (std::vector<int>{0, 8, 1, 2, 3, 4, 5, 6, 7}));
  for (int row : {-1, 9, 10, 1000}) EXPECT_EQ(GetTypeIndexOfRow(row), -1) << row;
  EXPECT_EQ(GetFirstProjectType(), 0);
}

TEST_F(ProjectTypes, RowsBehindAMissingViewAreNotAvailable) {
  // Only the first three views registered: the rest of the table is not
  // reachable although its rows carry codes.
  for (int code : {153, 152, 154}) ASSERT_TRUE(RegisterProjectView(code, ViewOfCode(code)));
  EXPECT_EQ(CountProjectTypes(), 3);
  EXPECT_EQ(AvailableTypes(), (std::vector<int>{0, 8, 1}));
  EXPECT_EQ(GetProjectCodeOfIndex(2), -1);
  EXPECT_FALSE(IsProjectTypeAvailable(7));
}

TEST_F(ProjectTypes, FilterBySetting) {
  struct Case {
    int disableDocs;
    std::vector<int> types;
  } cases[] = {
      {0, {0, 8, 1, 2, 3, 4, 5, 6, 7}},
      {0x2, {0, 1, 2, 3, 4, 5, 6, 7}},         // DVD mastering hidden, CD mastering first
      {0x1, {8, 1, 2, 3, 4, 5, 6, 7}},         // CD mastering hidden, DVD mastering first
      {0x100, {0, 8, 1, 2, 3, 4, 5, 6}},       // autoloader cycle hidden
      {0x0A4, {0, 8, 2, 3, 5, 7}},             // rows 2, 5 and 7
      {0x1FD, {8}},                            // all but DVD mastering
      {0x1FF, {0}},                            // all nine: the first row stays
      {-1, {0}},                               // every bit set
      {0x3FE00, {0, 8, 1, 2, 3, 4, 5, 6, 7}},  // bits above the nine rows
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.disableDocs);
    TearDown();
    RegisterAll();
    FilterProjectTypes(c.disableDocs);
    EXPECT_EQ(AvailableTypes(), c.types);
    EXPECT_EQ(GetFirstProjectType(), c.types.front());
    for (int row = 0; row < kProjectTypeRows; ++row) {
      const ProjectTypeEntry& e = ViewTypeTable[row];
      if (row < static_cast<int>(c.types.size())) {
        // Every kept row keeps its own code and view class.
        EXPECT_EQ(e.pViewClass, ViewOfCode(e.nCode)) << row;
        EXPECT_EQ(GetProjectCodeOfIndex(e.nTypeIndex), e.nCode) << row;
      } else {
        EXPECT_EQ(e.pViewClass, nullptr) << row;
        EXPECT_EQ(e.nCode, -1) << row;
        EXPECT_EQ(e.nTypeIndex, -1) << row;
      }
    }
    for (int t = 0; t <= 8; ++t)
      EXPECT_EQ(IsProjectTypeAvailable(t), std::count(c.types.begin(), c.types.end(), t) == 1) << t;
  }
}

TEST_F(ProjectTypes, FilterDropsRowsWithoutAView) {
  RegisterAll({155, 159});  // reader-to-writer copy and erase have no view
  EXPECT_EQ(CountProjectTypes(), 3);
  FilterProjectTypes(0x2);
  EXPECT_EQ(AvailableTypes(), (std::vector<int>{0, 1, 3, 4, 5, 7}));
}

TEST_F(ProjectTypes, HidingAllWithoutAFirstViewLeavesNothing) {
  RegisterAll({153});
  FilterProjectTypes(0x1FF);
  EXPECT_EQ(CountProjectTypes(), 0);
  EXPECT_EQ(GetFirstProjectType(), -1);
}

}  // namespace
