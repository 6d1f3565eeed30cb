// Exclusions, names of new entries, folder chains and the filter rules,
// checked against find and grep on a generated tree.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <set>
#include <string>

#include "core/tests/capture_log.h"
#include "core/log.h"
#include "core/utilities.h"
#include "layout/layout_scan.h"
#include "layout_test_support.h"
#include "qeltest/peer_tool.h"
#include "qeltest/temp_folder.h"

using qeltest::Shell;
using qeltest::ShellQuote;

namespace {

// Builds a search result by hand, so names, sizes and attributes can be tried without a file on
// disk. The structure starts zeroed and each copy stops one byte short of its buffer, which keeps
// the names terminated. All three times are 10 March 2004, 12:00, and the date tests count on
// that.
WIN32_FIND_DATA Find(const char* name, DWORD attributes = 0x20, ULONGLONG size = 0, const char* alternate = "") {
  WIN32_FIND_DATA f{};
  std::strncpy(f.cFileName, name, sizeof f.cFileName - 1);
  std::strncpy(f.cAlternateFileName, alternate, sizeof f.cAlternateFileName - 1);
  f.dwFileAttributes = attributes;
  // The size is split over two 32-bit fields: 0x100000005 gives 5 here and 1 in the high half.
  f.nFileSizeLow = static_cast<DWORD>(size);
  f.nFileSizeHigh = static_cast<DWORD>(size >> 32);
  f.ftLastWriteTime = f.ftCreationTime = f.ftLastAccessTime = CdxCTime2Ft(CTime(2004, 3, 10, 12, 0, 0));
  return f;
}

class LayoutScanTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { layouttest::UseResources(); }
  // Releases the records of the rows a test put into the model. A record that never went into a
  // row is not reached from here and has to be freed by its test.
  void TearDown() override { model.FreeRecords(model.FirstChild(0)); }
  CLayoutModel model;
  // Works on the model above, so it has to be declared after it: members are built in order and
  // destroyed in reverse.
  CLayoutScan scan{model};
};

}  // namespace

TEST_F(LayoutScanTest, ExtensionAndDateExclusions) {
  scan.extensionList = {"TMP", "bak"};
  // Filled beforehand, so the check below shows that a refused file also empties the ISO name.
  CString iso = "KEEP";
  EXPECT_FALSE(scan.CheckNewFile("C:\\x\\a.bak", iso, Find("a.bak"), TRUE));
  EXPECT_TRUE(iso.IsEmpty());
  // This and the next two pass for different reasons: the last extension is txt, attribute 0x10
  // marks a folder, and the final FALSE leaves the exclusions out for that call.
  EXPECT_TRUE(scan.CheckNewFile("C:\\x\\a.bak.txt", iso, Find("a.bak.txt"), TRUE));
  EXPECT_TRUE(scan.CheckNewFile("C:\\x\\x.bak", iso, Find("x.bak", 0x10), TRUE));
  EXPECT_TRUE(scan.CheckNewFile("C:\\x\\a.bak", iso, Find("a.bak"), FALSE));
  scan.exclusionSuspended = 1;
  EXPECT_TRUE(scan.CheckNewFile("C:\\x\\a.bak", iso, Find("a.bak"), TRUE));
  scan.exclusionSuspended = 0;
  scan.extensionList.clear();
  scan.dateFrom = CTime(2004, 3, 1, 10, 0, 0).GetTime();
  // Files inside the range are the excluded ones, and its last day counts in full: 31 March 23:00
  // lies after this bound and is still refused, 1 April passes.
  scan.dateTo = CTime(2004, 3, 31, 12, 0, 0).GetTime();
  WIN32_FIND_DATA late = Find("late.txt");
  late.ftLastWriteTime = CdxCTime2Ft(CTime(2004, 3, 31, 23, 0, 0));
  EXPECT_FALSE(scan.CheckNewFile("C:\\late.txt", iso, late, TRUE));
  WIN32_FIND_DATA april = Find("april.txt");
  april.ftLastWriteTime = CdxCTime2Ft(CTime(2004, 4, 1, 9, 0, 0));
  scan.exclusionPassed = 0;
  EXPECT_TRUE(scan.CheckNewFile("C:\\april.txt", iso, april, TRUE));
  EXPECT_EQ(scan.exclusionPassed, 1u);
}

TEST_F(LayoutScanTest, IsoAndLongNamesByMode) {
  const std::string longName70 = std::string(70, 'x') + ".txt";
  struct Case {
    // The flags choose the source and form of the ISO name. 0x200 gives upper case, and a folder
    // keeps only the first dot of a.b.c. With 0x20000 added, the alternate name is taken and its
    // tilde becomes an underscore. 0x400 hands the alternate name on unchanged, or nothing if
    // there is none. 0x800 with 0x20000 cuts 40 characters to 31; without 0x20000 the ISO name
    // stays empty.
    DWORD fileSystem;
    const char* name;
    DWORD attributes;
    const char* alternate;
    const char* iso;
    // Null marks the row whose 74-character name is cut to 64: 60 times x and the kept .txt.
    // Adding 0x4000 leaves the field empty for the same name.
    const char* longName;
  } cases[] = {
      {0x200 | 0x20000, "Long Name.html", 0x20, "LONGNA~1.HTM", "LONGNA_1.HTM", ""},
      {0x200, "a.b.c", 0x20, "", "A.B.C", ""},
      {0x200, "a.b.c", 0x10, "", "A.B_C", ""},
      {0x800 | 0x20000, "abcdefghijabcdefghijabcdefghijabcdefghij", 0x20, "", "abcdefghijabcdefghijabcdefghija", ""},
      {0x800, "abcdefghijabcdefghijabcdefghijabcdefghij", 0x20, "", "", ""},
      {0x000, "whatever.txt", 0x20, "", "", ""},
      {0x400, "short.txt", 0x20, "", "", ""},
      {0x400, "muchlonger.txt", 0x20, "MUCHLO~1.TXT", "MUCHLO~1.TXT", ""},
      {0x200 | 0x20000, longName70.c_str(), 0x20, "XXXXXX~1.TXT", "XXXXXX_1.TXT", nullptr},
      {0x200 | 0x20000 | 0x4000, longName70.c_str(), 0x20, "XXXXXX~1.TXT", "XXXXXX_1.TXT", ""},
  };
  for (Case c : cases) {
    std::string nameCopy = c.name == nullptr ? std::string() : std::string(c.name);
    scan.mode.fileSystem = c.fileSystem;
    CString iso;
    ASSERT_TRUE(scan.CheckNewFile(("C:\\" + nameCopy).c_str(), iso,
                                  Find(nameCopy.c_str(), c.attributes, 0, c.alternate), TRUE));
    EXPECT_STREQ(iso, c.iso) << nameCopy << " " << std::hex << c.fileSystem;
    if (c.longName != nullptr) {
      EXPECT_STREQ(scan.longNameField, c.longName) << nameCopy;
    } else {
      EXPECT_EQ(scan.longNameField.GetLength(), 64) << nameCopy;
      EXPECT_STREQ(scan.longNameField.Right(4), ".txt");
    }
  }
}

TEST_F(LayoutScanTest, FolderChainsAreMadeOnceWithUniqueIsoNames) {
  LayoutRowId track = layouttest::MakeDataLayout(model);
  LayoutRowId deep = scan.EnsureFolderPath("\\Documents and Settings\\Some User\\");
  ASSERT_NE(deep, 0u);
  // The lookup ignores case and outer backslashes, so no row is added and the count below stays at
  // one folder per path part.
  EXPECT_EQ(scan.EnsureFolderPath("documents and settings\\SOME USER"), deep);
  EXPECT_EQ(model.totals.folderCount, 2u);
  LayoutRowId top = model.FirstChild(track);
  EXPECT_STREQ(model.Record(top)->GetIsoName(), "DOCUME~1");
  EXPECT_STREQ(model.Record(top)->GetAltName(), "Documents and Settings");
  // A row stores the folder it lies in, not its own path.
  EXPECT_STREQ(model.Record(deep)->LayoutFolder, "\\Documents and Settings\\");
  // A second folder whose short name collides asks the maker once more,
  // which hands an 8-character base back unchanged; the image engine makes
  // the names on the disc unique.
  LayoutRowId other = scan.EnsureFolderPath("Documents and More");
  EXPECT_STREQ(model.Record(other)->GetIsoName(), "DOCUME~1");
  // Both rows carry this name; with the first one passed as the third argument, the search returns
  // the other.
  EXPECT_EQ(model.FindSiblingByName(track, "DOCUME~1", top), other);
}

TEST_F(LayoutScanTest, NewFileRowsTakeTheirFoldersFromTheScannedPath) {
  LayoutRowId track = layouttest::MakeDataLayout(model);
  LayoutRowId folder = scan.EnsureFolderPath("\\docs");
  struct Case {
    const char* path;
    LayoutRowId parent;
    // Below a folder row only the last part of the scanned path is kept, led by a backslash
    // whichever separator the path uses. A path without a separator stays as it is, and directly
    // below the track the whole path is kept.
    const char* layoutFolder;
  } cases[] = {
      {"/home/user/docs", folder, "\\docs"},
      {"/home/user/docs", track, "/home/user/docs"},
      {"C:\\work\\docs", folder, "\\docs"},
      {"docs", folder, "docs"},
  };
  for (const Case& c : cases) {
    FSItemInfo rec;
    rec.Data = new FSDataInfo;
    rec.Data->DataFlags = FSDataInfo::kChanged;
    scan.FillFileItem(c.path, &rec, c.parent, Find("Report 2004.txt", 0x21, 0x100000005ull, "REPORT~1.TXT"));
    EXPECT_STREQ(rec.LayoutFolder, c.layoutFolder) << c.path;
    EXPECT_STREQ(rec.SourceFolder, c.path);
    EXPECT_STREQ(rec.GetName(), "Report 2004.txt");
    EXPECT_STREQ(rec.GetIsoName(), "REPORT~1.TXT");
    EXPECT_EQ(rec.Kind, 0x21);
    EXPECT_EQ(rec.Data->ByteSize, 0x100000005ull);
    EXPECT_EQ(rec.Data->DataFlags & FSDataInfo::kChanged, 0);
    // The item lives on the stack outside the model, so its data record must be deleted here.
    delete rec.Data;
  }
}

TEST_F(LayoutScanTest, BufferDecisionFollowsDriveSizes) {
  auto* rec = new FSItemInfo;
  rec->Data = new FSDataInfo;
  rec->SourceFolder = "D:\\music";
  // The slot is the drive letter counted from A as 0, and the limit in KB sits above the low eight
  // bits. 100 KB are 102400 bytes, the largest size buffered below; one byte more is not, and
  // neither is an empty file.
  scan.driveProp[3] = 100 << 8;  // 100 KB on drive D
  struct Case {
    ULONGLONG size;
    DWORD buffered;
  } cases[] = {{0, 0}, {1, 1}, {102400, 1}, {102401, 0}, {0x100000000ull, 0}};
  for (const Case& c : cases) {
    scan.UpdateFileData(rec, Find("x", 0x20, c.size));
    EXPECT_EQ(rec->Data->BufferContent, c.buffered) << c.size;
    // One record goes through all the sizes, so an update must first take back what the previous
    // one added: after 102400 bytes, the size 102401 has to bring this total to 0.
    EXPECT_EQ(model.totals.bufferBytes, c.buffered ? c.size : 0u) << c.size;
    EXPECT_EQ(model.totals.bufferFiles, c.buffered) << c.size;
  }
  // Shifted down this is 16777215 KB, nearly 16 GiB, so the limit alone would let the file in.
  scan.driveProp[3] = 0xFFFFFF00u;  // huge limit still never buffers 4 GiB
  scan.UpdateFileData(rec, Find("x", 0x20, 0x100000000ull));
  EXPECT_EQ(rec->Data->BufferContent, 0u);
  FreeItemRecords(rec);
}

namespace {

void Touch(const std::string& path, const std::string& text, time_t when) {
  // The unnamed stream closes at the end of this statement; the time set afterwards is therefore
  // not overwritten by a late flush.
  std::ofstream(path, std::ios::binary) << text;
  struct utimbuf t {
    when, when
  };
  utime(path.c_str(), &t);
}

WIN32_FIND_DATA FindOf(const std::string& path) {
  WIN32_FIND_DATA f{};
  HANDLE h = ::FindFirstFile(path.c_str(), &f);
  if (h != INVALID_HANDLE_VALUE) ::FindClose(h);
  return f;
}

}  // namespace

TEST_F(LayoutScanTest, FilterRulesAgreeWithFindAndGrep) {
  QEL_REQUIRE_TOOL("find");
  qeltest::TempFolder dir;
  const time_t base = CTime(2020, 6, 15, 12, 0, 0).GetTime();
  std::vector<std::string> files;
  for (int i = 0; i < 24; ++i) {
    std::string name = dir / ("f" + std::to_string(i) + (i % 3 == 0 ? ".txt" : i % 3 == 1 ? ".log" : ".dat"));
    // The filler letters run from a to e and cannot form the search text. f10 gets neither needle
    // and is exactly 1500 bytes, the bound of both size rules.
    std::string text(static_cast<size_t>(i * 150), 'a' + i % 5);
    if (i % 4 == 0) text += "Needle in here";
    if (i % 7 == 0) text += "needle lower";
    // The files lie one day apart, from 12 days before the base to 11 after. f12 has exactly the
    // base time and tests the date bounds.
    Touch(name, text, base + (i - 12) * 86400L);
    files.push_back(name);
  }
  struct Case {
    const char* what;
    FltAtt rule;
    std::string command;
  };
  auto rule = [](auto edit) {
    FltAtt r;
    edit(r);
    return r;
  };
  const std::string d = ShellQuote(dir.Path());
  const LONGLONG mid = base;
  std::vector<Case> cases = {
      {"name", rule([](FltAtt& r) { r.namePattern = "*.txt"; }), "find " + d + " -type f -name '*.txt'"},
      {"size at most 1500", rule([](FltAtt& r) {
         r.sizeTest = 1;
         r.firstSize = 1500;
       }),
       "find " + d + " -type f -size -1501c"},
      {"size at least 1500", rule([](FltAtt& r) {
         r.sizeTest = 2;
         r.firstSize = 1500;
       }),
       "find " + d + " -type f -size +1499c"},
      {"written after", rule([mid](FltAtt& r) {
         // The find option means strictly later than mid. One second more keeps f12 out, whether
         // or not the test includes its bound.
         r.dateTest = 2;
         r.firstDate = mid + 1;
       }),
       "find " + d + " -type f -newermt @" + std::to_string(mid)},
      {"written up to", rule([mid](FltAtt& r) {
         // f12 is not newer than mid, so find lists it and the rule has to include its bound.
         r.dateTest = 1;
         r.firstDate = mid;
       }),
       "find " + d + " -type f ! -newermt @" + std::to_string(mid)},
      {"content, case", rule([](FltAtt& r) {
         r.content = "Needle";
         r.contentCase = 1;
       }),
       "grep -rlF Needle " + d},
      {"content, any case", rule([](FltAtt& r) { r.content = "needle"; }), "grep -rliF needle " + d},
      {"txt with content", rule([](FltAtt& r) {
         r.namePattern = "*.txt";
         r.content = "Needle";
         r.contentCase = 1;
       }),
       "grep -rlF --include='*.txt' Needle " + d},
      {"content excluded", rule([](FltAtt& r) {
         r.content = "Needle";
         r.contentCase = 1;
         // Together with a text, this flag takes the files that lack it, which is what grep -L
         // lists.
         r.contentOptional = 1;
       }),
       "grep -rLF Needle " + d},
  };
  for (Case& c : cases) {
    // The match call gets no rule as an argument; it reads the list and the index from the scan,
    // so both are set anew for each case.
    scan.rules = {c.rule};
    scan.ruleIndex = 0;
    std::set<std::string> ours, theirs;
    for (const std::string& f : files) {
      if (scan.MatchesFilterRule(f.c_str(), FindOf(f))) ours.insert(f);
    }
    std::string out = Shell(c.command);
    size_t start = 0;
    while (start < out.size()) {
      size_t end = out.find('\n', start);
      // The last line may come without a newline; its end is then the end of the output.
      if (end == std::string::npos) end = out.size();
      if (end > start) theirs.insert(out.substr(start, end - start));
      start = end + 1;
    }
    EXPECT_EQ(ours, theirs) << c.what;
    EXPECT_FALSE(ours.empty()) << c.what;
    // A rule that takes no file or all of them could agree with the tool without having tested
    // anything.
    EXPECT_NE(ours.size(), files.size()) << c.what;
  }
  // An excluded text takes a file that opens without it, and rejects one
  // that does not exist.
  FltAtt optional;
  optional.content = "not in any file";
  optional.contentOptional = 1;
  scan.rules = {optional};
  EXPECT_TRUE(scan.MatchesFilterRule(files[1].c_str(), FindOf(files[1])));
  // The search result belongs to a file that exists, so the refusal has to come from the path that
  // cannot be opened.
  EXPECT_FALSE(scan.MatchesFilterRule((dir / "missing").c_str(), FindOf(files[1])));
}

TEST_F(LayoutScanTest, FilterRuleEdgeValues) {
  WIN32_FIND_DATA f = Find("x.txt", 0x21, 1000);
  struct Case {
    const char* what;
    FltAtt rule;
    BOOL pass;
  };
  auto rule = [](auto edit) {
    FltAtt r;
    edit(r);
    return r;
  };
  std::vector<Case> cases = {
      {"size 1000 <= 1000", rule([](FltAtt& r) {
         r.sizeTest = 1;
         r.firstSize = 1000;
       }),
       TRUE},
      {"size 1000 <= 999", rule([](FltAtt& r) {
         r.sizeTest = 1;
         r.firstSize = 999;
       }),
       FALSE},
      {"size reversed", rule([](FltAtt& r) {
         r.sizeTest = 1;
         r.firstSize = 999;
         // Turns the failed comparison 1000 <= 999 into a pass.
         r.sizeReverse = 1;
       }),
       TRUE},
      {"size range", rule([](FltAtt& r) {
         r.sizeTest = 3;
         r.firstSize = 10;
         r.secondSize = 1000;
       }),
       TRUE},
      {"size equal", rule([](FltAtt& r) {
         r.sizeTest = 4;
         r.firstSize = 1000;
       }),
       TRUE},
      {"size test 5", rule([](FltAtt& r) { r.sizeTest = 5; }), FALSE},
      {"date test 6", rule([](FltAtt& r) { r.dateTest = 6; }), FALSE},
      {"attributes present", rule([](FltAtt& r) { r.attributeMask = 0x21; }), TRUE},
      {"attribute missing", rule([](FltAtt& r) { r.attributeMask = 0x02; }), FALSE},
      {"attribute absent", rule([](FltAtt& r) {
         r.attributeMask = 0x02;
         // With the sense set, the rule passes when the masked bit is missing: 0x21 does not
         // contain 0x02.
         r.attributeSense = 1;
       }),
       TRUE},
      {"name inverted", rule([](FltAtt& r) {
         r.namePattern = "*.doc";
         r.nameInvert = 1;
       }),
       TRUE},
  };
  for (Case& c : cases) {
    scan.rules = {c.rule};
    EXPECT_EQ(scan.MatchesFilterRule("C:\\x.txt", f), c.pass) << c.what;
  }
  // Days since the write: 5 days ago passes "within 5 days", not "within 4".
  scan.now = CTime(2004, 3, 15, 8, 0, 0).GetTime();
  for (auto [days, pass] : {std::pair<LONGLONG, BOOL>{5, TRUE}, {4, FALSE}}) {
    FltAtt r;
    r.dateTest = 5;
    // For test 5 this field holds a number of days, not a point in time.
    r.firstDate = days;
    scan.rules = {r};
    EXPECT_EQ(scan.MatchesFilterRule("C:\\x.txt", f), pass) << days;
  }
  // A huge file is never "small".
  WIN32_FIND_DATA huge = Find("h", 0x20, 0x100000005ull);
  FltAtt r;
  r.sizeTest = 1;
  // The low half of the size is 5 and would pass this limit, so the check fails if the high half
  // is ignored.
  r.firstSize = 10;
  scan.rules = {r};
  EXPECT_FALSE(scan.MatchesFilterRule("C:\\h", huge));
}

TEST_F(LayoutScanTest, RefreshFileItemReadsTheFileAgain) {
  qeltest::TempFolder dir;
  std::string file = dir / "notes.txt";
  std::ofstream(file) << "twelve bytes";
  LayoutRowId track = layouttest::MakeDataLayout(model);
  auto* rec = new FSItemInfo;
  // Name, source folder and the generated mark start out wrong, so the checks below show that the
  // refresh replaced them.
  rec->Assign("old.txt", 0x20, "\\", 1, "elsewhere");
  rec->Data = new FSDataInfo;
  rec->Data->DataFlags = FSDataInfo::kChanged;
  LayoutRowId row = model.InsertRow(track, kInsertLast, "old.txt", 0, 0, rec);
  scan.mode.fileSystem = 0x200;
  // CheckNewFile leaves its long name in this shared field; refreshing a single file must not
  // disturb the value.
  scan.longNameField = "kept";
  scan.RefreshFileItem(file.c_str(), rec, row);
  EXPECT_EQ(rec->Data->ByteSize, 12u);
  EXPECT_EQ(rec->Data->DataFlags & FSDataInfo::kChanged, 0);
  EXPECT_STREQ(rec->GetName(), "notes.txt");
  EXPECT_STREQ(rec->GetIsoName(), "NOTES.TXT");
  EXPECT_STREQ(rec->GetAltName(), "notes.txt");
  EXPECT_EQ(std::string(rec->SourceFolder.GetString()), dir.Path());
  EXPECT_FALSE(rec->IsGenerated());
  EXPECT_STREQ(scan.longNameField, "kept");  // restored
  // A file that is gone: size 0.
  ::unlink(file.c_str());
  // A missing file is no reason to drop the row: the record stays and only reports no content.
  scan.RefreshFileItem(file.c_str(), rec, row);
  EXPECT_EQ(rec->Data->ByteSize, 0u);
}

namespace {

using coretest::CaptureLog;

FltAtt SampleRule(DWORD seed) {
  FltAtt r;
  r.word = seed;
  r.text = "rule text";
  r.namePattern = "*.txt";
  r.nameInvert = 1;
  r.timeSelector = 2;
  r.dateTest = 3;
  // Needs more than 32 bits, so losing the high half in storage would show. The seed tells two
  // rules apart.
  r.firstDate = 0x100000000LL + seed;
  r.secondDate = 1700000000;
  r.dateReverse = 1;
  r.attributeMask = 0x21;
  r.attributeSense = 0x20;
  r.firstSize = 10;
  r.secondSize = 20;
  r.sizeTest = 4;
  r.sizeReverse = 1;
  r.content = "needle";
  r.contentCase = 1;
  // Zero between two ones: swapping this flag with either neighbour in the stream changes the
  // bytes.
  r.contentOptional = 0;
  r.wideText = 1;
  return r;
}

std::vector<BYTE> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<BYTE>(std::istreambuf_iterator<char>(in), {});
}

void PutBytes(const std::string& path, const std::vector<BYTE>& bytes) {
  // Opening for output empties the file first, so a shorter content leaves no rest of a longer
  // one.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

TEST_F(LayoutScanTest, FilterFilesStoreTheirRulesInPlace) {
  qeltest::TempFolder dir;
  const std::string bot = dir / "rules.bot";
  ASSERT_TRUE(WriteFilterFile(bot.c_str(), {{"first", "/src/a", SampleRule(7)}}, 1, 0));
  // Header, the two strings, then the rule's fields in their stream order
  // (the content flags as case, optional, wide).
  std::vector<BYTE> expected;
  // Low byte first: 0x80000006 is expected as 06 00 00 80.
  auto d = [&expected](DWORD v) {
    for (int i = 0; i < 4; ++i) expected.push_back(static_cast<BYTE>(v >> (8 * i)));
  };
  auto q = [&d](long long v) {
    d(static_cast<DWORD>(v));
    d(static_cast<DWORD>(static_cast<unsigned long long>(v) >> 32));
  };
  auto s = [&expected](const std::string& v) {
    // One length byte and no closing zero, the archive form for short texts such as these.
    expected.push_back(static_cast<BYTE>(v.size()));
    expected.insert(expected.end(), v.begin(), v.end());
  };
  d(0x80000006);
  d(1);
  d(1);
  d(0);
  s("first");
  s("/src/a");
  d(7);
  s("rule text");
  s("*.txt");
  d(1);
  d(2);
  d(3);
  q(0x100000007LL);
  q(1700000000);
  // In order: date reverse, attribute mask and sense, first and second size, size test, size
  // reverse. The sizes take four bytes each, the dates above eight.
  for (DWORD v : {1u, 0x21u, 0x20u, 10u, 20u, 4u, 1u}) d(v);
  s("needle");
  d(1);
  d(0);
  d(1);
  EXPECT_EQ(FileBytes(bot), expected);

  // Two rules read back whole.
  ASSERT_TRUE(WriteFilterFile(bot.c_str(), {{"a", "/one", SampleRule(1)}, {"b", "/two", SampleRule(2)}}, 0, 0));
  ASSERT_TRUE(scan.LoadFilterFile(bot.c_str()));
  ASSERT_EQ(scan.rules.size(), 2u);
  EXPECT_EQ(scan.filterPaths, (std::vector<CString>{"/one", "/two"}));
  // The second rule is the one compared, because it reads correctly only if the first took up
  // exactly its own length.
  const FltAtt& r = scan.rules[1];
  const FltAtt want = SampleRule(2);
  EXPECT_EQ(r.word, want.word);
  EXPECT_EQ(r.firstDate, want.firstDate);
  EXPECT_EQ(r.secondDate, want.secondDate);
  EXPECT_STREQ(r.namePattern, want.namePattern);
  EXPECT_STREQ(r.content, want.content);
  EXPECT_EQ(r.sizeTest, want.sizeTest);
  EXPECT_EQ(r.attributeMask, want.attributeMask);
  EXPECT_EQ(r.wideText, 1u);
  EXPECT_EQ(r.contentOptional, 0u);
  EXPECT_EQ(scan.ruleIndex, 0u);
}

TEST_F(LayoutScanTest, FilterFilesOfOtherVersionsOrDamagedLoadNothing) {
  qeltest::TempFolder dir;
  CaptureLog log;
  scan.log = &log;
  const std::string bot = dir / "rules.bot";
  ASSERT_TRUE(WriteFilterFile(bot.c_str(), {{"a", "/one", SampleRule(1)}}, 0, 0));
  const std::vector<BYTE> good = FileBytes(bot);
  // Stands in the scan before the loads, to prove that a failed one does not touch the rules
  // already there.
  scan.rules = {SampleRule(9)};
  // Every cut, and another version word.
  std::vector<std::vector<BYTE>> damaged;
  // Runs from an empty file up to one byte short of the whole, so a cut falls inside every field.
  for (size_t cut = 0; cut < good.size(); ++cut) damaged.emplace_back(good.begin(), good.begin() + cut);
  damaged.push_back(good);
  damaged.back()[0] = 0x05;
  for (const auto& bytes : damaged) {
    PutBytes(bot, bytes);
    log.ids.clear();
    EXPECT_FALSE(scan.LoadFilterFile(bot.c_str())) << bytes.size();
    EXPECT_EQ(log.ids, std::vector<DWORD>{5070}) << bytes.size();
  }
  ASSERT_EQ(scan.rules.size(), 1u);
  EXPECT_EQ(scan.rules[0].word, 9u);  // kept
  log.ids.clear();
  // A file that cannot be found also fails, but without the message that a damaged one gives.
  EXPECT_FALSE(scan.LoadFilterFile((dir / "missing.bot").c_str()));
  EXPECT_TRUE(log.ids.empty());
}

TEST_F(LayoutScanTest, TemporaryFilterFilesGoOnlyWhenHandedOver) {
  qeltest::TempFolder dir;
  const std::string handed = dir / "handed.bot", other = dir / "other.bot";
  for (const std::string& p : {handed, other})
    ASSERT_TRUE(WriteFilterFile(p.c_str(), {{"a", "/x", SampleRule(1)}}, 0, 1));
  // The second argument names the file handed over. It is deleted after loading only when it is
  // the one loaded, so this file stays although both were written with the same final 1.
  EXPECT_TRUE(scan.LoadFilterFile(other.c_str(), handed.c_str()));
  EXPECT_TRUE(std::filesystem::exists(other));
  EXPECT_TRUE(scan.LoadFilterFile(handed.c_str(), handed.c_str()));
  EXPECT_FALSE(std::filesystem::exists(handed));
}
