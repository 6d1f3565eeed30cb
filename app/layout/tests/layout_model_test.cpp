// The layout records and the layout model: names, defaults, rows and their
// indexes, totals, freeing, paths and block arithmetic.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/utilities.h"
#include "layout/layout_model.h"
#include "layout_test_support.h"
#include "win32/sync.h"
#include "qeltest/temp_folder.h"
#include "ui/testkit/uitest.h"

namespace {

// Exercises the layout's records and the row model directly, without an editor. Records hold
// names, sources and sizes; rows, known by ids, link them into a tree and hold the column cells
// and look-up indexes. Inserting a row does not touch the totals: CountAddedRow adds to them and
// DeleteItemTree takes away, calling back for priority rows and capacity. Tests that attach
// records to rows free them with FreeRecords at the end, as the fixture has no teardown.
class LayoutModelTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { layouttest::UseResources(); }
};

// The first letter of the source decides which drive counter a counted record goes to, which is
// why some tests pass D: or E: instead of the default.
FSItemInfo* FileRecord(const char* name, ULONGLONG size, const char* source = "C:\\src") {
  auto* r = new FSItemInfo;
  r->Assign(name, 0x20, "\\", 0, source);
  r->Data = new FSDataInfo;
  r->Data->ByteSize = size;
  return r;
}

FSItemInfo* FolderRecord(const char* name) {
  auto* r = new FSItemInfo;
  r->Assign(name, 0x10, "\\", 0, "C:\\src");
  r->Data = new FSDataInfo;
  return r;
}

}  // namespace

TEST_F(LayoutModelTest, NameFieldSplitsAndRebuilds) {
  struct Case {
    const char* field;
    const char* name;
    const char* iso;
    // A name field holds source name, ISO name and alternative name. The ISO part counts only when
    // a separator closes it: "src.txt\0ISO" has none, while "a\0B\0" has B. Two separators in a
    // row leave the ISO name empty but still allow a third part.
    const char* alt;
  } cases[] = {
      {"plain.txt", "plain.txt", "", ""},
      {"src.txt\\0\\0Long name.txt", "src.txt", "", "Long name.txt"},
      {"src.txt\\0SRC.TXT\\0Alt", "src.txt", "SRC.TXT", "Alt"},
      {"src.txt\\0", "src.txt", "", ""},
      {"src.txt\\0ISO", "src.txt", "", ""},
      {"a\\0B\\0", "a", "B", ""},
  };
  for (const Case& c : cases) {
    FSItemInfo r;
    r.NameField = c.field;
    EXPECT_STREQ(r.GetName(), c.name) << c.field;
    EXPECT_STREQ(r.GetIsoName(), c.iso) << c.field;
    EXPECT_STREQ(r.GetAltName(), c.alt) << c.field;
  }
  FSItemInfo r;
  r.NameField = "src.txt\\0\\0Long name.txt";
  // Replaces the second and third part together and keeps the first, so the old Long name.txt is
  // gone and the field ends in a separator.
  r.SetNames("NEW.TXT", "");
  EXPECT_STREQ(r.NameField, "src.txt\\0NEW.TXT\\0");
  FSItemInfo bare;
  bare.NameField = "only";
  bare.SetNames("", "");
  // Even with both names empty the separators are written, so a bare name takes on the full
  // three-part form.
  EXPECT_STREQ(bare.NameField, "only\\0\\0");
  bare.SetNames("", "Alt name");
  // The alternative name wins over the source name for display.
  EXPECT_STREQ(bare.DisplayName(), "Alt name");
}

TEST_F(LayoutModelTest, SourcePathsKeepTheFolderSeparator) {
  struct Case {
    const char* folder;
    // The separator follows the style of the folder: a path that starts with a slash gets a slash
    // even if it contains a backslash, and a drive path gets a backslash. One that is already at
    // the end is not doubled, and an empty folder gives /a.txt.
    const char* path;
  } cases[] = {
      {"/home/user/src", "/home/user/src/a.txt"},
      {"/home/user/src/", "/home/user/src/a.txt"},
      {"/", "/a.txt"},
      {"/mnt/with\\back", "/mnt/with\\back/a.txt"},
      {"C:\\Data", "C:\\Data\\a.txt"},
      {"C:\\", "C:\\a.txt"},
      {"", "/a.txt"},
  };
  for (const Case& c : cases) {
    FSItemInfo r;
    r.NameField = "a.txt\\0\\0";
    r.SourceFolder = c.folder;
    EXPECT_STREQ(r.SourcePath(), c.path) << c.folder;
    // The free function has to give the same path as the record's method, since both name the same
    // file.
    EXPECT_STREQ(JoinSourcePath(c.folder, "a.txt"), c.path) << c.folder;
  }
}

TEST_F(LayoutModelTest, RecordDefaultsAndTempSourceDeletion) {
  FSDataInfo d;
  // Offsets and addresses start at -1 because 0 would be a valid position.
  EXPECT_EQ(d.BufferOffset, -1);
  EXPECT_EQ(d.DiscAddress, -1);
  EXPECT_EQ(d.ForkAddress, -1);
  // The default is the largest 32-bit value held in a wider field, not a 64-bit -1.
  EXPECT_EQ(d.ForkSize, 0xFFFFFFFFull);
  EXPECT_FALSE(d.IsZeroFill());
  FSAudioInfo a;
  EXPECT_EQ(a.SourceTrack, -1);
  EXPECT_EQ(a.AudioFlags, 0x02);

  qeltest::TempFolder dir;
  // The second spelling ends in a backslash after a path with slashes; the record must still
  // arrive at the same file.
  for (const std::string& folder : {dir.Path(), dir.Path() + "\\"}) {
    std::string file = dir / "temp.wav";
    FILE* f = fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    {
      FSItemInfo r;
      r.NameField = "temp.wav";
      r.SourceFolder = folder.c_str();
      // The mark makes the record own its source file: the file is deleted by the destructor, at
      // the end of this inner block, before the check below.
      r.TempSource = 1;
    }
    EXPECT_NE(access(file.c_str(), F_OK), 0) << folder;
  }
}

TEST_F(LayoutModelTest, RowsLinkAndIdsStayStable) {
  CLayoutModel m;
  LayoutRowId a = m.InsertRow(0, kInsertLast, "a", 0, 0, nullptr);
  LayoutRowId c = m.InsertRow(0, kInsertLast, "c", 0, 0, nullptr);
  // The second argument is a sibling to insert after, or one of the two constants for the ends, so
  // b lands between a and c although it came last.
  LayoutRowId b = m.InsertRow(0, a, "b", 0, 0, nullptr);
  LayoutRowId first = m.InsertRow(0, kInsertFirst, "0", 0, 0, nullptr);
  std::vector<std::string> order;
  for (LayoutRowId r = m.FirstChild(0); r != 0; r = m.NextSibling(r)) order.push_back(m.Text(r).GetString());
  EXPECT_EQ(order, (std::vector<std::string>{"0", "a", "b", "c"}));
  LayoutRowId child = m.InsertRow(b, kInsertLast, "b1", 0, 0, nullptr);
  EXPECT_TRUE(m.IsBelow(child, b));
  EXPECT_FALSE(m.IsBelow(child, a));
  // Takes the child b1 along and joins a and c. Five rows were inserted and two go, which leaves
  // three.
  m.DeleteRow(b);
  EXPECT_FALSE(m.IsRow(b));
  EXPECT_FALSE(m.IsRow(child));
  // Ids of the remaining rows are still valid: they do not shift when a row between them goes.
  EXPECT_EQ(m.NextSibling(a), c);
  EXPECT_EQ(m.PrevSibling(c), a);
  EXPECT_EQ(m.Text(c), CString("c"));
  EXPECT_EQ(m.RowCount(), 3u);
  // A stale parent id is refused with 0 and no row is added. That holds only until the id is
  // handed out again.
  EXPECT_EQ(m.InsertRow(child, kInsertLast, "x", 0, 0, nullptr), 0u);  // parent gone
  EXPECT_LT(first, kMaxLayoutRowId);
}

TEST_F(LayoutModelTest, CellsStartEmptyAndAReusedIdKeepsNone) {
  CLayoutModel m;
  LayoutRowId a = m.InsertRow(0, kInsertLast, "a", 0, 0, nullptr);
  LayoutRowId b = m.InsertRow(0, kInsertLast, "b", 0, 0, nullptr);
  // Checks what an untouched cell answers: empty text, no image (-1), not editable (0), and all
  // bits set for no colour of its own. Callers start at column 1, because column 0 holds the row's
  // own text.
  auto expectDefaults = [&](LayoutRowId row, int from) {
    for (int c = from; c < kLayoutColumns; ++c) {
      EXPECT_EQ(m.Text(row, c), CString()) << c;
      EXPECT_EQ(m.CellImage(row, c), -1) << c;
      EXPECT_EQ(m.EditMode(row, c), 0) << c;
      EXPECT_EQ(m.TextColor(row, c), 0xFFFFFFFFu) << c;
    }
  };
  expectDefaults(a, 1);
  // Each setter on its own column; the others keep their defaults.
  m.SetText(a, 5, "/src/a");
  m.SetCellImage(a, 3, 7);
  m.SetEditMode(a, 6, 1);
  m.SetTextColor(a, 7, 0x00FF00u);
  // Column 0 is the text rows are searched by, so setting it must also move the row in the index;
  // the search for RENAMED below relies on that.
  m.SetText(a, 0, "renamed");
  EXPECT_EQ(m.Text(a, 0), CString("renamed"));
  EXPECT_EQ(m.Text(a, 5), CString("/src/a"));
  EXPECT_EQ(m.CellImage(a, 3), 7);
  EXPECT_EQ(m.EditMode(a, 6), 1);
  EXPECT_EQ(m.TextColor(a, 7), 0x00FF00u);
  EXPECT_EQ(m.Text(a, 3), CString());
  EXPECT_EQ(m.CellImage(a, 5), -1);
  EXPECT_EQ(m.FindChildByText(0, "RENAMED"), a);
  // Setting a default where nothing was set leaves the row as it was.
  m.SetText(b, 4, "");
  // Writing a default into an empty cell must look the same as never having written it.
  m.SetCellImage(b, 4, -1);
  expectDefaults(b, 1);
  // Out of range columns answer defaults and change nothing.
  m.SetText(a, kLayoutColumns, "x");
  EXPECT_EQ(m.Text(a, kLayoutColumns), CString());
  // Negative columns are covered as well as the one just past the end.
  EXPECT_EQ(m.Text(a, -1), CString());
  // A deleted row's id comes back without its cells.
  m.DeleteRow(a);
  LayoutRowId again = m.InsertRow(0, kInsertLast, "again", 0, 0, nullptr);
  // The freed id is handed out at once. An id kept past a deletion can therefore point to a
  // different row, and cells left behind would show up in the new one.
  EXPECT_EQ(again, a);
  EXPECT_EQ(m.Text(again, 0), CString("again"));
  expectDefaults(again, 1);
}

TEST_F(LayoutModelTest, DateColumnTextIsTheToolkitsDateAndTime) {
  // Covers the epoch itself, the last second of its day in UTC, a leap day, and a time beyond the
  // signed 32-bit range.
  const time_t times[] = {0, 86399, 951782400 /* 29 Feb 2000 */, 1000000000, 1234567890, 1700000000, 4102444799};
  for (time_t t : times) {
    // Both sides convert in the same time zone, so the result does not depend on where the test
    // runs.
    EXPECT_EQ(FormatLayoutDate(t), CdxCTime2CString(CTime(static_cast<LONGLONG>(t)), TRUE, TRUE)) << t;
  }
}

TEST_F(LayoutModelTest, SiblingLookupsIgnoreCaseAndFollowRenames) {
  CLayoutModel m;
  LayoutRowId folder = m.InsertRow(0, kInsertLast, "f", 0, 0, FolderRecord("f"));
  FSItemInfo* r1 = FileRecord("Readme.txt\\0README.TXT\\0", 1);
  FSItemInfo* r2 = FileRecord("other.txt\\0OTHER.TXT\\0", 1);
  LayoutRowId one = m.InsertRow(folder, kInsertLast, "Readme.txt", 0, 0, r1);
  LayoutRowId two = m.InsertRow(folder, kInsertLast, "other.txt", 0, 0, r2);
  EXPECT_EQ(m.FindChildByText(folder, "README.TXT"), one);
  EXPECT_EQ(m.FindChildByText(folder, "missing"), 0u);
  // Searches by ISO name, the second part of the field, while FindChildByText above searches by
  // the text shown.
  EXPECT_EQ(m.FindSiblingByName(folder, "readme.txt", 0), one);
  // The third argument names a row to leave out, so a row being renamed does not clash with
  // itself. Here it is the only match, which leaves none.
  EXPECT_EQ(m.FindSiblingByName(folder, "readme.txt", one), 0u);
  // Only direct children of the given parent are searched: the top level holds just the folder,
  // not the files inside it.
  EXPECT_EQ(m.FindSiblingByName(0, "README.TXT", 0), 0u);
  EXPECT_EQ(m.FindSiblingByName(folder, "", 0), 0u);
  r2->SetNames("README.TXT", "");
  // Names changed on the record go unnoticed by the model, so the index has to be told. Without
  // this call the row would still be found as OTHER.TXT.
  m.ReindexRow(two);
  EXPECT_EQ(m.FindSiblingByName(folder, "README.TXT", one), two);
  EXPECT_EQ(m.FindSiblingByName(folder, "OTHER.TXT", 0), 0u);
  // Text set through the model needs no such call.
  m.SetText(two, 0, "renamed");
  EXPECT_EQ(m.FindChildByText(folder, "Renamed"), two);
  EXPECT_EQ(m.FindChildByText(folder, "other.txt"), 0u);
  // Two equal texts: the first in sibling order answers.
  LayoutRowId front = m.InsertRow(folder, kInsertFirst, "RENAMED", 0, 0, nullptr);
  EXPECT_EQ(m.FindChildByText(folder, "renamed"), front);
  m.FreeRecords(m.FirstChild(0));
}

TEST_F(LayoutModelTest, LookupsAgreeWithASiblingWalkThroughInsertsDeletesAndRenames) {
  CLayoutModel m;
  LayoutRowId folder = m.InsertRow(0, kInsertLast, "f", 0, 0, FolderRecord("f"));
  // The first child in sibling order whose text (or ISO name) matches,
  // found by walking the siblings.
  auto walkText = [&](const CString& text) -> LayoutRowId {
    for (LayoutRowId c = m.FirstChild(folder); c != 0; c = m.NextSibling(c)) {
      if (LayoutUpperKey(m.Text(c, 0)) == LayoutUpperKey(text)) return c;
    }
    return 0;
  };
  auto walkIso = [&](const CString& iso) -> LayoutRowId {
    for (LayoutRowId c = m.FirstChild(folder); c != 0; c = m.NextSibling(c)) {
      // Rows without a record have no ISO name and are passed over.
      if (m.Record(c) != nullptr && LayoutUpperKey(m.Record(c)->GetIsoName()) == LayoutUpperKey(iso)) return c;
    }
    return 0;
  };
  std::vector<CString> names;
  auto insert = [&](int i) {
    // Every seventh name repeats an earlier one in another case.
    CString name, iso;
    // For i = 6 this gives FILE_3.TXT, the same as file_3.txt when case is ignored.
    name.Format(i % 7 == 6 ? "FILE_%d.TXT" : "file_%d.txt", i % 7 == 6 ? i - 3 : i);
    // ISO names repeat after 50 rows, so the look-up often has several rows to choose from.
    iso.Format("F%d.TXT", i % 50);
    CString field = name + "\\0" + iso + "\\0";
    names.push_back(name);
    names.push_back(iso);
    // Every fifth row goes to the front, so sibling order and insertion order drift apart and
    // picking the first match is really tested.
    return m.InsertRow(folder, i % 5 == 0 ? kInsertFirst : kInsertLast, name, 0, 0, FileRecord(field.GetString(), 1));
  };
  auto expectAgreement = [&](const char* step) {
    for (const CString& n : names) {
      // Display names and ISO names are tried in both look-ups, so misses have to agree as well as
      // hits. Names of deleted rows stay in the list for the same reason.
      EXPECT_EQ(m.FindChildByText(folder, n), walkText(n)) << step << " " << n.GetString();
      EXPECT_EQ(m.FindSiblingByName(folder, n, 0), walkIso(n)) << step << " " << n.GetString();
    }
  };
  std::vector<LayoutRowId> rows;
  for (int i = 0; i < 40; ++i) rows.push_back(insert(i));
  // The first look-up indexes the folder's children; later rows are filed
  // as they come.
  expectAgreement("first look-up");
  for (int i = 40; i < 400; ++i) rows.push_back(insert(i));
  expectAgreement("inserted");
  for (size_t i = 0; i < rows.size(); i += 3) {
    // The record is freed while the row still leads to it; after DeleteRow it could no longer be
    // reached through the id.
    FreeItemRecords(m.Record(rows[i]));
    m.DeleteRow(rows[i]);
  }
  expectAgreement("deleted");
  // Starting at 1 in steps of three meets none of the rows deleted above, which were at multiples
  // of three.
  for (size_t i = 1; i < rows.size(); i += 3) {
    CString renamed;
    // Twenty new names are spread over 133 rows, so there are many duplicates again.
    renamed.Format("Renamed_%zu", i % 20);
    names.push_back(renamed);
    m.SetText(rows[i], 0, renamed);
    m.Record(rows[i])->SetNames(renamed, "");
    // SetText has refiled the display text, but the ISO name set on the record directly still
    // needs refiling.
    m.ReindexRow(rows[i]);
  }
  expectAgreement("renamed");
  m.FreeRecords(m.FirstChild(0));
}

TEST_F(LayoutModelTest, ValueTextsReadAsTheTextsSetForThem) {
  struct Case {
    LayoutValue kind;
    LONGLONG value;
    CString text;
  } cases[] = {
      {LayoutValue::kSize, 0, CdxGetSizeDescription(0, TRUE)},
      {LayoutValue::kSize, 1025, CdxGetSizeDescription(1025, TRUE)},
      {LayoutValue::kSize, 5000000000LL, CdxGetSizeDescription(5000000000ULL, TRUE)},
      {LayoutValue::kDate, 951782400, FormatLayoutDate(951782400)},
      {LayoutValue::kDate, 0, FormatLayoutDate(0)},
      {LayoutValue::kAttributes, 0x10, CString("D")},
      {LayoutValue::kAttributes, 0x23, CString("R-A-H")},
      {LayoutValue::kNumber, 0, CString("0")},
      {LayoutValue::kNumber, -12, CString("-12")},
  };
  CLayoutModel m;
  const LayoutRowId row = m.InsertRow(0, kInsertLast, "a", 0, 0, nullptr);
  for (const Case& c : cases) {
    // The cell takes a kind and a number, and its text must read as if it had been formatted and
    // set by hand.
    m.SetValueText(row, 4, c.kind, c.value);
    EXPECT_EQ(m.Text(row, 4), c.text) << static_cast<int>(c.kind) << " " << c.value;
    // A text set afterwards replaces the value.
    m.SetText(row, 4, "typed");
    EXPECT_EQ(m.Text(row, 4), CString("typed"));
  }
  // The data columns at once leave what setting each leaves.
  m.iconBase = 100;
  const LayoutRowId one = m.InsertRow(0, kInsertLast, "one", 0, 0, nullptr);
  const LayoutRowId each = m.InsertRow(0, kInsertLast, "each", 0, 0, nullptr);
  const LONG priority = 7;
  // The colour is set first to show that filling the columns afterwards leaves it alone.
  m.SetTextColor(one, 2, 0x0000FFu);
  // Fills columns 1 to 5 in one call: size, date, attributes with their image, priority and
  // source. The twin row gets the same cell by cell, and the two must not differ in any column.
  m.SetDataColumns(one, 4096, 1234567890, 0x21, &priority, "/src/one");
  m.SetTextColor(each, 2, 0x0000FFu);
  m.SetText(each, 1, CdxGetSizeDescription(4096, TRUE));
  m.SetText(each, 2, FormatLayoutDate(1234567890));
  m.SetCellImage(each, 3, 100 + LayoutIcon::kAttribute);
  m.SetText(each, 3, CLayoutModel::FormatAttributeLetters(0x21));
  m.SetText(each, 4, "7");
  m.SetText(each, 5, "/src/one");
  for (int c = 1; c < kLayoutColumns; ++c) {
    EXPECT_EQ(m.Text(one, c), m.Text(each, c)) << c;
    EXPECT_EQ(m.CellImage(one, c), m.CellImage(each, c)) << c;
    EXPECT_EQ(m.TextColor(one, c), m.TextColor(each, c)) << c;
    EXPECT_EQ(m.EditMode(one, c), m.EditMode(each, c)) << c;
  }
  // Without a priority and a source those columns stay empty.
  const LayoutRowId folder = m.InsertRow(0, kInsertLast, "folder", 0, 0, nullptr);
  // A null priority means no text at all in column 4, not "0".
  m.SetDataColumns(folder, 0, 0, 0x10, nullptr, CString());
  EXPECT_EQ(m.Text(folder, 3), CString("D"));
  EXPECT_EQ(m.Text(folder, 4), CString());
  EXPECT_EQ(m.Text(folder, 5), CString());
}

// A row whose columns were only set at once holds them apart from cells;
// through every later change it shows what the same row built column by
// column shows.
TEST_F(LayoutModelTest, DataColumnsSetAtOnceFollowLaterChanges) {
  // The second priority differs from the first in value and sign, so a refill that kept the old
  // number would show.
  const LONG priority = 7, other = -3;
  struct Change {
    const char* what;
    // A plain function pointer, so the changes can't capture anything; the priority is handed in
    // as an argument for the one that needs it.
    void (*apply)(CLayoutModel&, LayoutRowId, const LONG*);
  } changes[] = {
      {"none", [](CLayoutModel&, LayoutRowId, const LONG*) {}},
      {"a text", [](CLayoutModel& m, LayoutRowId r, const LONG*) { m.SetText(r, 2, "typed"); }},
      {"the source emptied", [](CLayoutModel& m, LayoutRowId r, const LONG*) { m.SetText(r, 5, CString()); }},
      {"a value", [](CLayoutModel& m, LayoutRowId r, const LONG*) { m.SetValueText(r, 1, LayoutValue::kSize, 99); }},
      {"an image", [](CLayoutModel& m, LayoutRowId r, const LONG*) { m.SetCellImage(r, 3, 5); }},
      {"an edit mode", [](CLayoutModel& m, LayoutRowId r, const LONG*) { m.SetEditMode(r, 4, 1); }},
      {"a colour", [](CLayoutModel& m, LayoutRowId r, const LONG*) { m.SetTextColor(r, 5, 0x00FF00u); }},
      {"a column beyond", [](CLayoutModel& m, LayoutRowId r, const LONG*) { m.SetText(r, 7, "00:02:00"); }},
      {"the columns again without priority and source",
       [](CLayoutModel& m, LayoutRowId r, const LONG*) { m.SetDataColumns(r, 1, 2, 0x01, nullptr, CString()); }},
      {"the columns again with both",
       [](CLayoutModel& m, LayoutRowId r, const LONG* p) { m.SetDataColumns(r, 8192, 3, 0x20, p, "/src/two"); }},
  };
  for (const Change& change : changes) {
    // Runs each change from a row filled with priority and source and from one filled without, ten
    // changes and two starts. The cast gives both list elements the same type, which the loop
    // needs to deduce it.
    for (const LONG* first : {&priority, static_cast<const LONG*>(nullptr)}) {
      // A new model for each run, so no cell or stored columns carry over from the change before.
      CLayoutModel m;
      m.iconBase = 100;
      const LayoutRowId once = m.InsertRow(0, kInsertLast, "once", 0, 0, nullptr);
      const LayoutRowId each = m.InsertRow(0, kInsertLast, "each", 0, 0, nullptr);
      m.SetDataColumns(once, 4096, 1234567890, 0x21, first, first != nullptr ? "/src/one" : "");
      // The twin is built one cell at a time and acts as the reference. When there is no priority,
      // columns 4 and 5 are left untouched, matching the null pointer and empty source passed
      // above.
      m.SetValueText(each, 1, LayoutValue::kSize, 4096);
      m.SetValueText(each, 2, LayoutValue::kDate, 1234567890);
      m.SetCellImage(each, 3, 100 + LayoutIcon::kAttribute);
      m.SetValueText(each, 3, LayoutValue::kAttributes, 0x21);
      if (first != nullptr) {
        m.SetValueText(each, 4, LayoutValue::kNumber, priority);
        m.SetText(each, 5, "/src/one");
      }
      // Both rows get the same change, so a difference below can come only from how the columns
      // were stored before it.
      change.apply(m, once, &other);
      change.apply(m, each, &other);
      // Column 0 is left out because the two rows are named differently.
      for (int c = 1; c < kLayoutColumns; ++c) {
        const std::string at = std::string(change.what) + (first != nullptr ? ", priority" : "") + ", column " +
                               std::to_string(c);
        EXPECT_EQ(m.Text(once, c), m.Text(each, c)) << at;
        EXPECT_EQ(m.CellImage(once, c), m.CellImage(each, c)) << at;
        EXPECT_EQ(m.TextColor(once, c), m.TextColor(each, c)) << at;
        EXPECT_EQ(m.EditMode(once, c), m.EditMode(each, c)) << at;
      }
    }
  }
}

TEST_F(LayoutModelTest, BlockArithmeticPerMode) {
  CLayoutModel m;
  m.layoutMode = LayoutMode::kData;
  // Rounds down: one byte less than a 2048-byte block is no block.
  EXPECT_EQ(m.BytesToBlocks(2047), 0u);
  // 3 blocks of 2048 bytes are 6144 bytes, or 6 KB.
  EXPECT_EQ(m.BlocksToKB(3), 6u);
  EXPECT_EQ(m.BlocksToBytes(2), 4096u);
  m.layoutMode = LayoutMode::kAudio;
  // Audio blocks have 2352 bytes, so 3 of them are 7056 bytes, which is 6.89 KB and cut to 6. The
  // equal result in both modes is due to the rounding.
  EXPECT_EQ(m.BlocksToKB(3), 6u);
  EXPECT_EQ(m.BlocksToBytes(2), 4704u);
  // The extra byte does not start a sixth block.
  EXPECT_EQ(m.BytesToBlocks(2352 * 5 + 1), 5u);
  // 75 frames make a second: 2 x 60 x 75 + 30 x 75 + 10 = 9000 + 2250 + 10 = 11260, with no offset
  // taken off. Frame 74 below is the last one before the second turns over.
  EXPECT_EQ(CLayoutModel::ParseMsf("02:30:10"), 11260u);
  EXPECT_EQ(CLayoutModel::ParseMsf("00:00:74"), 74u);
}

TEST_F(LayoutModelTest, SplitFolderPathAndAttributeTexts) {
  struct Case {
    const char* path;
    int depth;
    const char* last;
  } cases[] = {{"\\", 1, "\\"},   {"C:\\", 1, "C:\\"}, {"\\A\\", 1, "\\A\\"},
               {"\\AB\\", 2, ""}, {"\\A\\B", 2, "B"},  {"\\A\\B\\C\\", 4, ""}};
  for (const Case& c : cases) {
    // Starts at a value no case expects, so a depth that was not written would be noticed.
    int depth = -1;
    EXPECT_STREQ(CLayoutModel::SplitFolderPath(c.path, depth), c.last) << c.path;
    EXPECT_EQ(depth, c.depth) << c.path;
  }
  // The letters have a fixed order of their own, not that of the bits: archive comes before hidden
  // although its bit is higher.
  EXPECT_STREQ(CLayoutModel::FormatAttributeLetters(0x10 | 0x01 | 0x20 | 0x02 | 0x04), "D-R-A-H-S");
  EXPECT_STREQ(CLayoutModel::FormatAttributeLetters(0x20), "A");
  EXPECT_STREQ(CLayoutModel::FormatAttributeLetters(0), "");
  EXPECT_FALSE(CLayoutModel::FormatAttributes(0x10).IsEmpty());
}

TEST_F(LayoutModelTest, ItemPathHasNoLengthLimit) {
  CLayoutModel m;
  m.iconBase = 100;
  m.InitLayout();
  m.layoutMode = LayoutMode::kData;
  // The row has no record and is not entered in nodeSlots, so nothing but its icon marks it as a
  // data track. The icon base therefore has to be set before this.
  LayoutRowId track = m.InsertRow(m.nodeSlots[0], kInsertLast, "track", 100 + LayoutIcon::kDataTrack, 0, nullptr);
  LayoutRowId top = m.InsertRow(track, kInsertLast, "file", 1, 1, nullptr);
  // The path is that of the folder holding the item, without the item's own name and without the
  // track, so a row directly in the track gives the root.
  EXPECT_STREQ(m.GetItemPath(top), "\\");
  LayoutRowId a = m.InsertRow(track, kInsertLast, "A", 1, 1, nullptr);
  LayoutRowId b = m.InsertRow(a, kInsertLast, "B", 1, 1, nullptr);
  LayoutRowId inB = m.InsertRow(b, kInsertLast, "f", 1, 1, nullptr);
  EXPECT_STREQ(m.GetItemPath(inB), "\\A\\B\\");
  // Far deeper than 512 characters.
  LayoutRowId parent = track;
  std::string expect = "\\";
  // Forty names of 30 letters, each with a backslash, plus the leading one make 1241 characters.
  for (int i = 0; i < 40; ++i) {
    std::string name(30, static_cast<char>('a' + i % 26));
    parent = m.InsertRow(parent, kInsertLast, name.c_str(), 1, 1, nullptr);
    expect += name + "\\";
  }
  LayoutRowId leaf = m.InsertRow(parent, kInsertLast, "leaf", 1, 1, nullptr);
  EXPECT_EQ(std::string(m.GetItemPath(leaf).GetString()), expect);
  m.FreeRecords(m.FirstChild(0));
}

TEST_F(LayoutModelTest, ItemDates) {
  CLayoutModel m;
  // A time that can't be converted is replaced by the start of 2000, whereas a missing one gives
  // 0.
  FILETIME bad{0xFFFFFFFFu, 0xFFFFFFFFu};
  // Built as local time, as the replacement date is, so the comparison holds in any time zone.
  time_t y2000 = CTime(2000, 1, 1, 0, 0, 0).GetTime();
  EXPECT_EQ(m.GetItemDate(&bad), y2000);
  EXPECT_EQ(m.GetItemDate(nullptr), 0);
  FILETIME good = CdxCTime2Ft(CTime(static_cast<LONGLONG>(1000000000)));
  EXPECT_EQ(m.GetItemDate(&good), 1000000000);
  m.fixedFileDate = 1234567890;
  // Once set, the fixed date takes the place of a valid time and also of a missing one.
  EXPECT_EQ(m.GetItemDate(&good), 1234567890);
  EXPECT_EQ(m.GetItemDate(nullptr), 1234567890);
}

TEST_F(LayoutModelTest, TotalsFollowAddAndDelete) {
  CLayoutModel m;
  m.InitLayout();
  m.layoutMode = LayoutMode::kData;
  // Slot 2 is filled by hand because InitLayout makes only the root row here; the data track's
  // position is what the mode looks for.
  m.nodeSlots[2] = m.InsertRow(m.nodeSlots[0], kInsertLast, "track", 0, 0, nullptr);
  LayoutRowId folder = m.InsertRow(m.nodeSlots[2], kInsertLast, "f", 0, 0, FolderRecord("f"));
  m.CountAddedRow(m.Record(folder));
  FSItemInfo* file = FileRecord("a", 1000, "D:\\x");
  // Marks the file's content as buffered, so its 1000 bytes are counted in bufferBytes as well as
  // in the total.
  file->Data->BufferContent = 1;
  file->Data->PriorityRow = 77;
  LayoutRowId fileRow = m.InsertRow(folder, kInsertLast, "a", 0, 0, file);
  m.CountAddedRow(file);
  FSItemInfo* onDisc = FileRecord("b", 500, "E:\\y");
  // A file with a disc address is already on the disc: its 500 bytes stay out of totalBytes, which
  // is 1000 and not 1500, but it counts as a file and for its drive.
  onDisc->Data->DiscAddress = 1234;
  m.InsertRow(folder, kInsertLast, "b", 0, 0, onDisc);
  m.CountAddedRow(onDisc);
  EXPECT_EQ(m.totals.totalBytes, 1000u);
  EXPECT_EQ(m.totals.fileCount, 2u);
  EXPECT_EQ(m.totals.folderCount, 1u);
  EXPECT_EQ(m.totals.bufferBytes, 1000u);
  // Drives are counted from A = 0, so D: is 3 and E: is 4.
  EXPECT_EQ(m.totals.driveCounts[3], 1u);
  EXPECT_EQ(m.totals.driveCounts[4], 1u);

  std::vector<LayoutRowId> dropped;
  m.priorityRowDeleted = [&dropped](LayoutRowId r) { dropped.push_back(r); };
  // Count 0 on the folder: the folder itself is counted anyway, its rows in
  // full.
  m.DeleteItemTree(folder, FALSE);
  EXPECT_EQ(m.totals.totalBytes, 0u);
  EXPECT_EQ(m.totals.fileCount, 0u);
  EXPECT_EQ(m.totals.folderCount, 0u);
  EXPECT_EQ(m.totals.bufferBytes, 0u);
  EXPECT_EQ(m.totals.driveCounts[3], 0u);
  EXPECT_EQ(m.totals.driveCounts[4], 0u);
  // Only the file with a priority row is reported; the other one's id is 0, which means it has
  // none.
  EXPECT_EQ(dropped, std::vector<LayoutRowId>{77});
  // The record was released with the branch, so looking it up through the old id must not give a
  // dangling pointer.
  EXPECT_EQ(m.Record(fileRow), nullptr);
  m.FreeRecords(m.FirstChild(0));
}

TEST_F(LayoutModelTest, DeleteWithoutCountLeavesBytesAndPriorityRow) {
  CLayoutModel m;
  m.InitLayout();
  FSItemInfo* file = FileRecord("a", 1000, "D:\\x");
  file->Data->PriorityRow = 5;
  LayoutRowId row = m.InsertRow(m.nodeSlots[0], kInsertLast, "a", 0, 0, file);
  m.CountAddedRow(file);
  std::vector<LayoutRowId> dropped;
  m.priorityRowDeleted = [&dropped](LayoutRowId r) { dropped.push_back(r); };
  // For the row the call starts at, FALSE takes one off the file count but leaves bytes, drive
  // count and priority row alone. Rows below it are counted in full, as the test above shows.
  m.DeleteItemTree(row, FALSE);
  EXPECT_EQ(m.totals.totalBytes, 1000u);
  EXPECT_EQ(m.totals.fileCount, 0u);
  EXPECT_EQ(m.totals.driveCounts[3], 1u);
  EXPECT_TRUE(dropped.empty());
  // A tree of one row frees nothing.
  CLayoutModel single;
  FSItemInfo* only = FileRecord("o", 1);
  LayoutRowId o = single.InsertRow(0, kInsertLast, "o", 0, 0, only);
  single.DeleteItemTree(o, TRUE);
  // The caller still owns the starting row's record after the call, so it is freed separately.
  EXPECT_EQ(single.Record(o), only);
  single.FreeRecords(o);
  m.FreeRecords(m.FirstChild(0));
}

TEST_F(LayoutModelTest, CapacityRefreshEveryFifteenthRemovalAboveFiveMillion) {
  CLayoutModel m;
  m.InitLayout();
  // The counter is static and shared by all models, so removals in earlier tests would otherwise
  // shift the rhythm.
  CLayoutModel::s_capacityCounter = 0;
  int refreshes = 0;
  m.capacityRefresh = [&refreshes](int value, BOOL rebuild) {
    EXPECT_EQ(value, 90);
    EXPECT_FALSE(rebuild);
    ++refreshes;
  };
  std::vector<LayoutRowId> rows;
  for (int i = 0; i < 31; ++i) {
    FSItemInfo* f = FileRecord("f", 10);
    rows.push_back(m.InsertRow(m.nodeSlots[0], kInsertLast, "f", 0, 0, f));
    m.CountAddedRow(f);
  }
  // Lifts the total far enough above the limit that taking off 31 x 10 bytes does not bring it
  // below during the loop.
  m.totals.totalBytes += 10000000;
  for (LayoutRowId r : rows) m.DeleteItemTree(r, TRUE);
  // Counting starts at zero, so the first removal refreshes at once and then each fifteenth one
  // after it.
  EXPECT_EQ(refreshes, 3);  // removals 1, 16 and 31
  m.FreeRecords(m.FirstChild(0));
}

TEST_F(LayoutModelTest, SaveSkipsWritersClustersAndGeneratedButWalksTheirChildren) {
  CLayoutModel m;
  // The second argument goes in as the generated mark, which keeps a record from being saved.
  auto node = [](const char* tag, DWORD generated) {
    auto* r = new FSItemInfo;
    r->Assign(tag, 0x10, "\\", generated, "");
    return r;
  };
  // The writer itself is not saved, but kept1 below it is, so leaving out a row must not leave out
  // its branch.
  LayoutRowId writer = m.InsertRow(0, kInsertLast, "w", 0, 0, node(FSNodeTag::kWriter, 0));
  m.InsertRow(writer, kInsertLast, "kept", 0, 0, node("kept1", 0));
  LayoutRowId gen = m.InsertRow(0, kInsertLast, "g", 0, 0, node("gen", 1));
  m.InsertRow(gen, kInsertLast, "kept", 0, 0, node("kept2", 0));
  m.InsertRow(0, kInsertLast, "c", 0, 0, node(FSNodeTag::kCluster, 0));
  m.InsertRow(0, kInsertLast, "last", 0, 0, node("kept3", 0));
  std::vector<std::string> saved;
  m.SaveItemObjects(m.FirstChild(0), [&saved](FSItemInfo* r) { saved.push_back(r->NameField.GetString()); });
  // The order is that of the tree, which matters because loading looks for parents among the rows
  // that came before.
  EXPECT_EQ(saved, (std::vector<std::string>{"kept1", "kept2", "kept3"}));
  m.FreeRecords(m.FirstChild(0));
}

TEST_F(LayoutModelTest, LayoutModeStructures) {
  CLayoutModel m;
  m.iconBase = 10;
  m.InitLayout();
  EXPECT_STREQ(m.boot.BootSource, "A:");
  EXPECT_EQ(m.boot.LoadSegment, 1984u);
  EXPECT_FALSE(m.boot.CatalogName.IsEmpty());
  // Adds a second session in slot 3 with its data track in slot 4, and DataNode then answers with
  // that track. Code that needs the data track should ask DataNode, since the slot depends on the
  // mode.
  m.AppendDataSession();
  EXPECT_EQ(m.layoutMode, LayoutMode::kTwoSessions);
  EXPECT_EQ(m.Parent(m.nodeSlots[4]), m.nodeSlots[3]);
  EXPECT_EQ(m.DataNode(), m.nodeSlots[4]);
  EXPECT_STREQ(m.Record(m.nodeSlots[4])->NameField, FSNodeTag::kTrackData);

  CLayoutModel mixed;
  mixed.iconBase = 10;
  mixed.InitLayout();
  // A session with an audio track is set up by hand, as the data track has to go in front of
  // something that is already there.
  mixed.nodeSlots[1] = mixed.InsertRow(mixed.nodeSlots[0], kInsertLast, "s", 0, 0, nullptr);
  LayoutRowId audio = mixed.InsertRow(mixed.nodeSlots[1], kInsertLast, "t1", 0, 0, nullptr);
  mixed.InsertLeadingDataTrack();
  EXPECT_EQ(mixed.layoutMode, LayoutMode::kMixed);
  // The data track must come before the audio track, and the session row changes its icon to the
  // plain session one.
  EXPECT_EQ(mixed.FirstChild(mixed.nodeSlots[1]), mixed.nodeSlots[2]);
  EXPECT_EQ(mixed.NextSibling(mixed.nodeSlots[2]), audio);
  EXPECT_EQ(mixed.Image(mixed.nodeSlots[1]), 10 + LayoutIcon::kSession);
  mixed.FreeRecords(mixed.FirstChild(0));
  m.FreeRecords(m.FirstChild(0));
}

TEST_F(LayoutModelTest, BootEventIsPerLayout) {
  CLayoutModel one, two;
  ASSERT_NE(one.BootEvent(), nullptr);
  ASSERT_NE(two.BootEvent(), nullptr);
  ::SetEvent(one.BootEvent());
  // A timeout of 0 only asks for the state and returns at once, so the event that was not set
  // gives a timeout without delaying the test.
  EXPECT_EQ(::WaitForSingleObject(one.BootEvent(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(::WaitForSingleObject(two.BootEvent(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST_F(LayoutModelTest, SumItemSizesByMode) {
  CLayoutModel m;
  m.InitLayout();
  auto* track = new FSItemInfo;
  track->Assign(FSNodeTag::kTrackData, 52, "", 0, "");
  track->Data = new FSDataInfo;
  LayoutRowId t = m.InsertRow(m.nodeSlots[0], kInsertLast, "t", 0, 0, track);
  FSItemInfo* folder = FolderRecord("f");
  // Folders normally add little, so this odd size makes it visible whether a folder's own bytes
  // were summed.
  folder->Data->ByteSize = 7;
  LayoutRowId f = m.InsertRow(t, kInsertLast, "f", 0, 0, folder);
  m.InsertRow(f, kInsertLast, "a", 0, 0, FileRecord("a", 100));
  m.InsertRow(t, kInsertLast, "b", 0, 0, FileRecord("b", 20));
  ULONGLONG total = 0;
  DWORD tracks = 0, files = 0;
  m.SumItemSizes(m.nodeSlots[0], total, 0, tracks, files);
  // Mode 0 adds the folder's own size too: 7 + 100 + 20 = 127.
  EXPECT_EQ(total, 127u);
  total = 0;
  m.SumItemSizes(m.nodeSlots[0], total, 1, tracks, files);
  // Mode 1 adds only the files, 100 + 20 = 120, and fills the two counters. These are not reset
  // between the calls, so the first call cannot have added to them.
  EXPECT_EQ(total, 120u);
  EXPECT_EQ(files, 2u);
  EXPECT_EQ(tracks, 1u);
  m.FreeRecords(m.FirstChild(0));
}
