// Directory search: wildcard rules, 8.3 aliases, entry order and errors.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "win32/files.h"

namespace {

// Checks the directory search and the name rules beneath it. Two table tests and two collision
// tests call the matcher and the alias makers directly, without touching the disk. The fixture
// then gives each test its own temporary folder, fills it and reads it back through FindFirstFile,
// FindNextFile and FindClose, taking GetLastError straight after the call that failed. The last
// tests ask for one exact name and hold the answer against the entry of a full listing, so both
// ways must agree on alias, attributes, sizes and times.
TEST(FindFileTest, WildcardTable) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  // A "?" may match nothing at the end of the name or just before a dot, so "a?.txt" takes
  // "a.txt", but elsewhere it needs a character. In "VTS_1_0.IFO" the two "?" use up "1_", and the
  // pattern's next "_" then meets "0". A "?" does not stand for a dot either, hence "a?b" against
  // "a.b" fails. A pattern ending in "." asks for a name without an extension.
  const Case cases[] = {
      {"*", "anything.txt", true},
      {"*", "noext", true},
      {"*.*", "noext", true},
      {"*.*", ".hidden", true},
      {"*.txt", "a.txt", true},
      {"*.txt", "A.TXT", true},
      {"*.TXT", "a.b.txt", true},
      {"*.txt", "a.txt.bak", false},
      {"*.txt", "atxt", false},
      {"*.", "noext", true},
      {"*.", "with.ext", false},
      {"disc.*", "disc", true},
      {"disc.*", "disc.cdi", true},
      {"disc.*", "discs.cdi", false},
      {"VTS_??_0.IFO", "VTS_01_0.IFO", true},
      {"VTS_??_0.IFO", "VTS_1_0.IFO", false},
      {"file?", "file", true},
      {"file?", "file1", true},
      {"file?", "file12", false},
      {"a?.txt", "a.txt", true},
      {"a?.txt", "ab.txt", true},
      {"a?b", "a.b", false},
      {"*b*", "abc", true},
      {"*b*", "ac", false},
      {"?", "\xC3\xA9", true},   // one character, two bytes
      {"??", "\xC3\xA9", true},  // trailing "?" may match nothing
      {"x", "X", true},
      {"exact.name", "exact.name", true},
      {"exact.name", "exact.names", false},
      {"", "a", false},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the message names
  // the failing pair.
  for (const Case& c : cases) {
    EXPECT_EQ(win32::MatchWildcard(c.pattern, c.name), c.matches) << c.pattern << " vs " << c.name;
  }
}

TEST(FindFileTest, ShortNameTable) {
  struct Case {
    const char* name;
    bool isShort;
    const char* alias1;  // MakeShortName(name, 1)
  };
  // The last dot with text on both sides splits off the extension; other dots and spaces are
  // dropped. "a.b.c.d" thus becomes "ABC" plus "D", while ".bashrc" has no extension at all.
  // Characters such as "+" and "=" turn into "_", and the two bytes of "é" give one "_". The base
  // is cut to six characters to leave room for "~1", the extension to three.
  const Case cases[] = {
      {"LONGNAME.HTML", false, "LONGNA~1.HTM"},
      {"longname.html", false, "LONGNA~1.HTM"},
      {"README.TXT", true, "README~1.TXT"},
      {"readme.txt", true, "README~1.TXT"},
      {"My Document.doc", false, "MYDOCU~1.DOC"},
      {"a.b.c.d", false, "ABC~1.D"},
      {".bashrc", false, "BASHRC~1"},
      {"x+y=z.dat", false, "X_Y_Z~1.DAT"},
      {"caf\xC3\xA9.txt", false, "CAF_~1.TXT"},
      {"ABCDEFGHI", false, "ABCDEF~1"},
      {"ABCDEFGH", true, "ABCDEF~1"},
      {"A.TEXT", false, "A~1.TEX"},
      {"NAME.", false, "NAME~1"},
  };
  for (const Case& c : cases) {
    // Case does not stop a name from being short: "readme.txt" counts as 8.3.
    EXPECT_EQ(win32::IsShortName(c.name), c.isShort) << c.name;
    // An alias is built even for a name that is already short. Leaving such names without one is
    // the job of MakeShortNames, tested below.
    EXPECT_EQ(win32::MakeShortName(c.name, 1), c.alias1) << c.name;
  }
  // Wider numbers shorten the base so the alias stays 8.3.
  EXPECT_EQ(win32::MakeShortName("longname.html", 10), "LONGN~10.HTM");
  // Base and number share eight characters: "~100" takes four, so four letters of "LONGNAME"
  // remain.
  EXPECT_EQ(win32::MakeShortName("longname.html", 100), "LONG~100.HTM");
}

TEST(FindFileTest, AliasesOfAFolderAreUniqueAndStable) {
  // In byte order a space sorts before "D", so "Program Files" and "Program Files (x86)" both come
  // before "ProgramData". That is why the last number goes to index 1.
  std::vector<std::string> names = {"Program Files", "ProgramData", "PROGRA~1", "short.txt", "Program Files (x86)"};
  std::vector<std::string> aliases = win32::MakeShortNames(names);
  // The checks below index into the result, so a wrong size has to end the test here.
  ASSERT_EQ(aliases.size(), names.size());
  // "PROGRA~1" is taken by an existing 8.3 name; the others follow in byte
  // order of their long names.
  EXPECT_EQ(aliases[2], "");
  // An empty alias means that the name is already 8.3 and needs none.
  EXPECT_EQ(aliases[3], "");
  EXPECT_EQ(aliases[0], "PROGRA~2");
  EXPECT_EQ(aliases[4], "PROGRA~3");
  EXPECT_EQ(aliases[1], "PROGRA~4");
  // The same set in another order gives the same aliases.
  std::vector<std::string> reversed(names.rbegin(), names.rend());
  std::vector<std::string> again = win32::MakeShortNames(reversed);
  // Entry i of the first list sits at size - 1 - i in the reversed one: with five names, index 1
  // moves to index 3.
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(again[names.size() - 1 - i], aliases[i]);
  // Many collisions switch to wider numbers.
  std::vector<std::string> many;
  // The numbers 100 to 111 all have three digits, so byte order equals the order of insertion and
  // index i receives number i + 1.
  for (int i = 0; i < 12; ++i) many.push_back("collision" + std::to_string(100 + i) + ".txt");
  std::vector<std::string> wide = win32::MakeShortNames(many);
  EXPECT_EQ(wide[0], "COLLIS~1.TXT");
  EXPECT_EQ(wide[8], "COLLIS~9.TXT");
  // The tenth name needs two digits, which shortens the base from six letters to five.
  EXPECT_EQ(wide[9], "COLLI~10.TXT");
}

TEST(FindFileTest, ThousandsOfCollidingNamesGetTheSmallestFreeNumbers) {
  // Existing 8.3 names in the middle of the sequence are skipped; every
  // other name gets the smallest number still free, in byte order.
  std::vector<std::string> names = {"COLLIS~5.TXT", "COLLI~12.TXT"};
  // Five-digit numbers keep byte order and numeric order the same. The name made for i lands at
  // index i + 2, behind the two existing short names.
  for (int i = 0; i < 3000; ++i) names.push_back("collision_" + std::to_string(10000 + i) + ".txt");
  // Its six-letter stem is "COLLIT", so it can still take ~1 although its five-letter form "COLLI"
  // equals that of the others.
  names.push_back("collit_other_name.txt");  // another stem sharing the wide forms
  std::vector<std::string> aliases = win32::MakeShortNames(names);
  // Seeded with the two real short names, so an alias that repeats either of them fails the insert
  // just as a duplicate among the aliases does.
  std::set<std::string> seen = {"COLLIS~5.TXT", "COLLI~12.TXT"};
  for (size_t i = 2; i < names.size(); ++i) {
    EXPECT_TRUE(seen.insert(aliases[i]).second) << aliases[i];
    // Twelve is the longest 8.3 name: eight characters, a dot and three more.
    EXPECT_LE(aliases[i].size(), 12u) << aliases[i];
  }
  EXPECT_EQ(aliases[2], "COLLIS~1.TXT");
  EXPECT_EQ(aliases[6], "COLLIS~6.TXT");   // ~5 is taken
  EXPECT_EQ(aliases[12], "COLLI~13.TXT");  // ~10, ~11, then ~12 is taken
  EXPECT_EQ(aliases[names.size() - 1], "COLLIT~1.TXT");
  EXPECT_EQ(aliases[names.size() - 2], "COL~3002.TXT");  // 3,000 numbers but ~5 and ~12
}

class FindFirstFileTest : public ::testing::Test {
 protected:
  // A fatal failure here makes the test framework skip the test body, so no test works with an
  // empty folder path.
  void SetUp() override {
    dir_ = win32::CreateUniqueTempFolder("qel-find-");
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override {
    std::error_code ignored;
    // The overload taking an error code does not throw for file system errors, so a failed cleanup
    // cannot fail the test.
    std::filesystem::remove_all(dir_, ignored);
  }
  // The stream closes on return, so the size on disk is final before a search looks at it. A size
  // of 0 leaves an empty file.
  void Make(const std::string& name, size_t size) {
    std::ofstream out(dir_ + "/" + name, std::ios::binary);
    out << std::string(size, 'x');
  }
  // All entries of a search as name and alias.
  std::vector<std::pair<std::string, std::string>> Search(const std::string& pattern, DWORD* error) {
    std::vector<std::pair<std::string, std::string>> found;
    WIN32_FIND_DATA data;
    HANDLE search = FindFirstFile((dir_ + "\\" + pattern).c_str(), &data);
    // No match at all is reported here, with an empty result and the error of the first call.
    if (search == INVALID_HANDLE_VALUE) {
      *error = GetLastError();
      return found;
    }
    do {
      // FindFirstFile has already filled in the first entry, so it is stored before FindNextFile
      // is asked for another.
      found.emplace_back(data.cFileName, data.cAlternateFileName);
    } while (FindNextFile(search, &data));
    *error = GetLastError();
    // Closed after the last error was read, because a further call could replace it.
    EXPECT_TRUE(FindClose(search));
    return found;
  }
  std::string dir_;
};

TEST_F(FindFirstFileTest, ListsEntriesInFixedOrderWithAliases) {
  // The files are made out of order so that the expected order cannot come from creation order.
  Make("longname.html", 3);
  Make("b.txt", 1);
  Make("A.TXT", 2);
  ASSERT_EQ(::mkdir((dir_ + "/Sub Folder").c_str(), 0755), 0);
  DWORD error = 0;
  auto found = Search("*.*", &error);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_NO_MORE_FILES));
  std::vector<std::pair<std::string, std::string>> expected = {{".", ""},
                                                               {"..", ""},
                                                               {"A.TXT", ""},
                                                               {"b.txt", ""},
                                                               {"longname.html", "LONGNA~1.HTM"},
                                                               {"Sub Folder", "SUBFOL~1"}};
  // After "." and ".." the order ignores case: by plain bytes "Sub Folder" would come before
  // "b.txt".
  EXPECT_EQ(found, expected);

  found = Search("*.txt", &error);
  expected = {{"A.TXT", ""}, {"b.txt", ""}};
  EXPECT_EQ(found, expected);
}

TEST_F(FindFirstFileTest, FindDataFields) {
  Make("data.bin", 5);
  ASSERT_EQ(::mkdir((dir_ + "/folder").c_str(), 0755), 0);
  Make(".hidden", 0);
  WIN32_FIND_DATA data;
  HANDLE search = FindFirstFile((dir_ + "/data.bin").c_str(), &data);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  EXPECT_STREQ(data.cFileName, "data.bin");
  EXPECT_EQ(data.nFileSizeLow, 5u);
  EXPECT_EQ(data.nFileSizeHigh, 0u);
  // NORMAL stands alone: it is the value for an entry with no other attribute.
  EXPECT_EQ(data.dwFileAttributes, static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));
  // The low half of a FILETIME wraps after about 430 seconds, so any present-day time has a high
  // half other than zero.
  EXPECT_NE(data.ftLastWriteTime.dwHighDateTime, 0u);
  EXPECT_FALSE(FindNextFile(search, &data));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
  FindClose(search);

  // Asked for in capitals, the folder is found, and the name comes back as it is stored on disk.
  search = FindFirstFile((dir_ + "/FOLDER").c_str(), &data);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  EXPECT_STREQ(data.cFileName, "folder");
  EXPECT_EQ(data.dwFileAttributes, static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
  FindClose(search);

  // A leading dot is what makes a file hidden here.
  search = FindFirstFile((dir_ + "/.h*").c_str(), &data);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  EXPECT_EQ(data.dwFileAttributes, static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN));
  FindClose(search);
}

TEST_F(FindFirstFileTest, LargeFileSizeIsSplit) {
  std::string path = dir_ + "/big.img";
  HANDLE file = CreateFile(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  LARGE_INTEGER end;
  // More than 32 bits: the high half is 1 and the low half 0x23456789.
  end.QuadPart = 0x123456789LL;
  // Moving the pointer and setting the end there gives the file its size without writing any data.
  ASSERT_TRUE(SetFilePointerEx(file, end, nullptr, FILE_BEGIN));
  ASSERT_TRUE(SetEndOfFile(file));
  CloseHandle(file);
  WIN32_FIND_DATA data;
  HANDLE search = FindFirstFile(path.c_str(), &data);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  EXPECT_EQ(data.nFileSizeHigh, 1u);
  EXPECT_EQ(data.nFileSizeLow, 0x23456789u);
  FindClose(search);
}

TEST_F(FindFirstFileTest, Errors) {
  DWORD error = 0;
  // The folder exists but nothing matches, which is a different error from the missing folder
  // below.
  EXPECT_TRUE(Search("*.none", &error).empty());
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  WIN32_FIND_DATA data;
  EXPECT_EQ(FindFirstFile((dir_ + "/missing/*.*").c_str(), &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  // A path ending in a separator leaves no name to search for.
  EXPECT_EQ(FindFirstFile((dir_ + "/").c_str(), &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(FindNextFile(INVALID_HANDLE_VALUE, &data));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(FindClose(nullptr));
  // The root folder lists no "." and "..".
  HANDLE search = FindFirstFile("/*", &data);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  do {
    EXPECT_STRNE(data.cFileName, ".");
    EXPECT_STRNE(data.cFileName, "..");
  } while (FindNextFile(search, &data));
  FindClose(search);
}

// What FindFirstFile gives for one name: the entry (or the error) and
// whether more entries follow.
struct OneName {
  bool found = false;
  DWORD error = 0;
  WIN32_FIND_DATA data{};
  bool more = false;
};

OneName FindOne(const std::string& path) {
  OneName result;
  HANDLE search = FindFirstFile(path.c_str(), &result.data);
  if (search == INVALID_HANDLE_VALUE) {
    result.error = GetLastError();
    return result;
  }
  result.found = true;
  // A separate buffer keeps the second call from touching the entry already stored in the result.
  WIN32_FIND_DATA next;
  result.more = FindNextFile(search, &next);
  FindClose(search);
  return result;
}

TEST_F(FindFirstFileTest, OneNameGivesTheEntryOfTheListing) {
  Make("a much longer name.text", 7);
  Make("SHORT.TXT", 3);
  Make("longname_zz.txt", 1);
  ASSERT_EQ(::mkdir((dir_ + "/Folder With Long Name").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((dir_ + "/sub").c_str(), 0755), 0);
  ASSERT_EQ(::symlink((dir_ + "/SHORT.TXT").c_str(), (dir_ + "/link to short").c_str()), 0);
  ASSERT_EQ(::symlink((dir_ + "/nothing here").c_str(), (dir_ + "/dangling").c_str()), 0);
  // The listing's entries by name.
  std::vector<WIN32_FIND_DATA> listed;
  WIN32_FIND_DATA data;
  HANDLE search = FindFirstFile((dir_ + "/*").c_str(), &data);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  do listed.push_back(data);
  while (FindNextFile(search, &data));
  FindClose(search);
  // Compares names with their case, and returns a pointer into the list, which must not grow while
  // such pointers are in use.
  auto entryOf = [&](const std::string& name) -> const WIN32_FIND_DATA* {
    for (const WIN32_FIND_DATA& d : listed) {
      if (name == d.cFileName) return &d;
    }
    return nullptr;
  };
  struct Case {
    const char* asked;  // below the folder, "\\" or "/" separated
    const char* entry;  // the listing's entry it gives; null: an error
    // Compared just for rows whose entry is null.
    DWORD error;
  };
  const Case cases[] = {
      {"a much longer name.text", "a much longer name.text", 0},
      {"SHORT.TXT", "SHORT.TXT", 0},
      {"short.txt", "SHORT.TXT", 0},  // another case: the name on disk
      {"longname_zz.txt", "longname_zz.txt", 0},
      {"Folder With Long Name", "Folder With Long Name", 0},
      {"sub", "sub", 0},
      {"SUB", "sub", 0},
      {"link to short", "link to short", 0},  // a link is followed
      {"dangling", nullptr, ERROR_FILE_NOT_FOUND},
      {"missing.txt", nullptr, ERROR_FILE_NOT_FOUND},
      {"missing folder\\file.txt", nullptr, ERROR_PATH_NOT_FOUND},
      {"SHORT.TXT/below", nullptr, ERROR_PATH_NOT_FOUND},
  };
  for (const Case& c : cases) {
    // Both separators must lead to the same entry or the same error.
    for (const char* separator : {"/", "\\"}) {
      const OneName got = FindOne(dir_ + separator + c.asked);
      if (c.entry == nullptr) {
        EXPECT_FALSE(got.found) << c.asked;
        EXPECT_EQ(got.error, c.error) << c.asked;
        continue;
      }
      const WIN32_FIND_DATA* want = entryOf(c.entry);
      // Guards against a typo in the table: without a listed entry the comparisons below would
      // read through null.
      ASSERT_NE(want, nullptr) << c.entry;
      ASSERT_TRUE(got.found) << c.asked << " error " << got.error;
      EXPECT_FALSE(got.more) << c.asked;
      EXPECT_STREQ(got.data.cFileName, want->cFileName) << c.asked;
      EXPECT_STREQ(got.data.cAlternateFileName, want->cAlternateFileName) << c.asked;
      EXPECT_EQ(got.data.dwFileAttributes, want->dwFileAttributes) << c.asked;
      EXPECT_EQ(got.data.nFileSizeLow, want->nFileSizeLow) << c.asked;
      EXPECT_EQ(got.data.nFileSizeHigh, want->nFileSizeHigh) << c.asked;
      // FILETIME is two 32-bit fields without padding, so comparing its bytes compares the time.
      EXPECT_EQ(std::memcmp(&got.data.ftLastWriteTime, &want->ftLastWriteTime, sizeof(FILETIME)), 0) << c.asked;
      EXPECT_EQ(std::memcmp(&got.data.ftCreationTime, &want->ftCreationTime, sizeof(FILETIME)), 0) << c.asked;
    }
  }
  // Spaces are dropped before the cut to six letters, and "text" loses its last letter.
  EXPECT_STREQ(entryOf("a much longer name.text")->cAlternateFileName, "AMUCHL~1.TEX");
  EXPECT_STREQ(entryOf("Folder With Long Name")->cAlternateFileName, "FOLDER~1");
}

TEST_F(FindFirstFileTest, OneNameAliasFollowsANewSibling) {
  Make("longname_b.txt", 1);
  // The folder is left to age past the clock's tick so that its aliases
  // are kept between searches.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const std::string b = dir_ + "/longname_b.txt";
  EXPECT_STREQ(FindOne(b).data.cAlternateFileName, "LONGNA~1.TXT");
  EXPECT_STREQ(FindOne(b).data.cAlternateFileName, "LONGNA~1.TXT");
  // A new name sorting first takes ~1, as a listing would give it now.
  Make("longname_a.txt", 1);
  EXPECT_STREQ(FindOne(b).data.cAlternateFileName, "LONGNA~2.TXT");
  EXPECT_STREQ(FindOne(dir_ + "/longname_a.txt").data.cAlternateFileName, "LONGNA~1.TXT");
  // The folder has just changed, so it must age again before its aliases are kept.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // A name gone gives its alias back.
  ASSERT_EQ(::unlink((dir_ + "/longname_a.txt").c_str()), 0);
  EXPECT_STREQ(FindOne(b).data.cAlternateFileName, "LONGNA~1.TXT");
}

}  // namespace
