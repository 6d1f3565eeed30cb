/*
 * Checks the text and order of the explorer list's rows: size texts, the sort state behind header
 * clicks, dates read back from their own text, and sorting by column. Sorting works from the
 * displayed texts, so sizes and dates have to be read out of them again. The last test compares
 * the date order with that of ls on real files.
 */
#include "masteringviews/explorer_rows.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/utilities.h"
#include "qeltest/peer_tool.h"
#include "qeltest/temp_folder.h"

namespace {

using namespace explorer;

// Sizes round up to whole KB: 1025 bytes give 2, and 5,000,000,000 / 1024 = 4,882,812.5 gives
// 4,882,813.
TEST(ExplorerRows, SizeTexts) {
  struct SCase {
    ULONGLONG bytes;
    const char* text;
  } cases[] = {{0, "0 KB"},
               {1, "1 KB"},
               {1024, "1 KB"},
               {1025, "2 KB"},
               {2048, "2 KB"},
               {1048577, "1025 KB"},
               {5000000000ull, "4882813 KB"}};
  for (const SCase& c : cases) EXPECT_STREQ(SizeText(c.bytes).GetString(), c.text) << c.bytes;
}

// One state goes through the whole list of clicks, so the order of the entries matters: a new
// column starts ascending, a repeated one turns round.
TEST(ExplorerRows, HeaderClicks) {
  SSortState s;
  const struct {
    int column;
    BOOL ascending;
  } clicks[] = {{1, TRUE}, {1, FALSE}, {2, TRUE}, {2, FALSE}, {2, TRUE}, {0, TRUE}};
  for (const auto& c : clicks) {
    s.Click(c.column);
    EXPECT_EQ(s.column, c.column);
    EXPECT_EQ(s.ascending, c.ascending) << c.column;
  }
}

TEST(ExplorerRows, DatesReadBackAsTheListWritesThem) {
  // The third time lies twelve and a half hours after the second, so both halves of the day are
  // covered.
  for (time_t t : {time_t{86400}, time_t{1700000000}, time_t{1700000000 + 12 * 3600 + 1800}, time_t{1609459199}}) {
    const CString text = CdxCTime2CString(CTime(t), TRUE, TRUE);
    const auto back = ReadLocalDateTime(text);
    // Stops the test before an empty optional is read.
    ASSERT_TRUE(back.has_value()) << text.GetString();
    EXPECT_EQ(*back, t) << text.GetString();
  }
  for (const char* bad : {"", "yesterday", "12", "99/99/2020 1:00:00 AM", "1/2/2020 1:00:00 AM trailing"})
    EXPECT_FALSE(ReadLocalDateTime(bad).has_value()) << bad;
}

// Image and data number the rows in their starting order, from 0 and from 100, so a test can tell
// whether they moved along with the texts.
std::vector<SRow> Rows(const std::vector<std::array<const char*, 4>>& texts) {
  std::vector<SRow> rows;
  LPARAM n = 0;
  for (const auto& t : texts) {
    SRow r;
    for (int i = 0; i < 4; ++i) r.texts[i] = t[i];
    r.image = static_cast<int>(n);
    r.data = 100 + n++;
    rows.push_back(r);
  }
  return rows;
}

std::vector<std::string> Column(const std::vector<SRow>& rows, int column) {
  std::vector<std::string> out;
  for (const SRow& r : rows) out.emplace_back(r.texts[column].GetString());
  return out;
}

TEST(ExplorerRows, SortByColumns) {
  const CString early = CdxCTime2CString(CTime(time_t{1600000000}), TRUE, TRUE);
  const CString late = CdxCTime2CString(CTime(time_t{1700000000}), TRUE, TRUE);
  auto rows = Rows({{"b.txt", "10 KB", "Text", early.GetString()},
                    {"B.txt", "2 KB", "Image", late.GetString()},
                    {"a.txt", "100 KB", "Text", early.GetString()}});
  SortRows(rows, 0, TRUE);  // case-sensitive: capitals first
  EXPECT_EQ(Column(rows, 0), (std::vector<std::string>{"B.txt", "a.txt", "b.txt"}));
  // Everything of a row moves with it.
  EXPECT_EQ(rows[0].data, 101);
  EXPECT_EQ(rows[0].image, 1);
  // As text, "10 KB" and "100 KB" would come before "2 KB".
  SortRows(rows, 1, TRUE);  // by the numbers, not the text
  EXPECT_EQ(Column(rows, 1), (std::vector<std::string>{"2 KB", "10 KB", "100 KB"}));
  SortRows(rows, 1, FALSE);
  EXPECT_EQ(Column(rows, 1), (std::vector<std::string>{"100 KB", "10 KB", "2 KB"}));
  SortRows(rows, 3, FALSE);
  EXPECT_EQ(rows[0].texts[3], late);
  // Rows without a date compare equal with every row: the sort ends and
  // keeps every row.
  auto mixed = Rows(
      {{"x", "", "", "no date"}, {"y", "", "", late.GetString()}, {"z", "", "", ""}, {"w", "", "", early.GetString()}});
  SortRows(mixed, 3, TRUE);
  ASSERT_EQ(mixed.size(), 4u);
  // The order among undated rows is left open, so the names are sorted before the comparison,
  // which then shows just that no row was lost or doubled.
  std::vector<std::string> names = Column(mixed, 0);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"w", "x", "y", "z"}));
}

// Newest first, as ls sorts by modification time.
TEST(ExplorerRows, DateSortAgreesWithLs) {
  // 7 and 7919 share no factor with 40, so the 40 files get 40 different names and 40 different
  // hours in scattered order. Without equal times there is one right order, and the comparison
  // with ls does not hang on how ties are broken.
  qeltest::TempFolder dir("explorer");
  std::vector<SRow> rows;
  const time_t base = 1650000000;
  for (int i = 0; i < 40; ++i) {
    const std::string name = "f" + std::to_string(i * 7 % 40);
    ASSERT_TRUE(qeltest::WriteFileText(dir / name, "x"));
    const time_t when = base + (i * 7919 % 40) * 3600 + 17;
    struct utimbuf times {
      when, when
    };
    ASSERT_EQ(utime((dir / name).c_str(), &times), 0);
    SRow r;
    r.texts[0] = name.c_str();
    r.texts[3] = CdxCTime2CString(CTime(when), TRUE, TRUE);
    rows.push_back(r);
  }
  SortRows(rows, 3, FALSE);
  const std::vector<std::string> ls = qeltest::SplitLines(
      qeltest::Shell("ls -1 --sort=time " + qeltest::ShellQuote(dir.Path())));
  EXPECT_EQ(Column(rows, 0), ls);
}

}  // namespace
