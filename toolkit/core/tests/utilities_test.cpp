// The exported utilities.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "core/startup.h"
#include "core/utilities.h"
#include "win32/sysinfo.h"

namespace fs = std::filesystem;

namespace {

// Gives each test its own folder, so that files left by one test cannot change the names or sizes
// another one sees.
class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = win32::CreateUniqueTempFolder("qelcore-util-");
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override {
    // The database path is set outside the fixture object and would outlive the test. Without the
    // reset, later lookups would go to a file in the folder deleted below.
    CdxSetDatabasePath(nullptr);
    std::error_code ec;
    // The overload with an error code does not throw, so a failed cleanup cannot turn a passed
    // test into a failure.
    fs::remove_all(dir_, ec);
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  std::string dir_;
};

// Expected texts are built from the separators of the running system, so the tests hold under
// different regional settings. The zeroed buffer gives an empty string if the query writes
// nothing.
std::string Locale(LCTYPE type) {
  char buffer[16] = {};
  GetLocaleInfo(LOCALE_SYSTEM_DEFAULT, type, buffer, sizeof(buffer));
  return buffer;
}

}  // namespace

// ---- Paths ---------------------------------------------------------------------

TEST(Paths, Concatenate) {
  struct Row {
    const char* path;
    const char* name;
    const char* expected;
  };
  // Paths are joined with "/"; a path that already ends in a separator
  // keeps it.
  const Row rows[] = {{"D:", "image.cdi", "D:/image.cdi"},
                      {"/work/", "image.cdi", "/work/image.cdi"},
                      {"C:\\temp\\", "a", "C:\\temp\\a"},
                      {"", "image.cdi", "image.cdi"},
                      {"/tmp", "x", "/tmp/x"}};
  for (const Row& r : rows) {
    char buffer[MAX_PATH];
    std::strcpy(buffer, r.path);
    EXPECT_EQ(CdxPathConcatenate(buffer, r.name), TRUE);
    EXPECT_STREQ(buffer, r.expected);
  }
  // A result that would not fit leaves the buffer unchanged.
  char buffer[MAX_PATH];
  // The joined text would need MAX_PATH - 5 + 1 + 7 = MAX_PATH + 3 characters, even before the
  // terminator.
  std::string longPath(MAX_PATH - 5, 'p');
  std::strcpy(buffer, longPath.c_str());
  EXPECT_EQ(CdxPathConcatenate(buffer, "toolong"), FALSE);
  EXPECT_EQ(std::string(buffer), longPath);
}

TEST(Paths, FileExtract) {
  // Null, an empty path and a path ending in either separator all give null, so callers must check
  // the result before using it as a string.
  EXPECT_EQ(CdxFileExtractFromPath(nullptr), nullptr);
  EXPECT_EQ(CdxFileExtractFromPath(""), nullptr);
  EXPECT_EQ(CdxFileExtractFromPath("C:\\folder\\"), nullptr);
  EXPECT_EQ(CdxFileExtractFromPath("/folder/"), nullptr);
  EXPECT_STREQ(CdxFileExtractFromPath("image.cdi"), "image.cdi");
  EXPECT_STREQ(CdxFileExtractFromPath("C:\\a\\b.iso"), "b.iso");
  EXPECT_STREQ(CdxFileExtractFromPath("/a/b/c.bin"), "c.bin");
  // Both separator kinds may be mixed, and the last one of either kind decides. The non-ASCII name
  // shows that UTF-8 bytes pass through unchanged.
  EXPECT_STREQ(CdxFileExtractFromPath("/a\\mixed/n\xC3\xA4me"), "n\xC3\xA4me");
}

TEST(Paths, ReplaceExtension) {
  struct Row {
    const char* path;
    const char* extension;
    BOOL result;
    const char* expected;
  };
  // The new extension may come with or without its dot. The last dot of the file name counts, so
  // "c.d.e" becomes "c.d.x", and dots in folder names are ignored. Without a file name the call
  // fails and leaves the buffer alone.
  const Row rows[] = {{"disc.iso", "cdi", TRUE, "disc.cdi"},
                      {"disc.iso", ".cdi", TRUE, "disc.cdi"},
                      {"C:\\my.folder\\disc", "cdi", TRUE, "C:\\my.folder\\disc.cdi"},
                      {"/a.b/c.d.e", "x", TRUE, "/a.b/c.d.x"},
                      {"name.", "bin", TRUE, "name.bin"},
                      {"C:\\folder\\", "cdi", FALSE, "C:\\folder\\"},
                      {"", "cdi", FALSE, ""}};
  for (const Row& r : rows) {
    char buffer[MAX_PATH];
    std::strcpy(buffer, r.path);
    EXPECT_EQ(CdxReplaceExtension(buffer, r.extension), r.result) << r.path;
    EXPECT_STREQ(buffer, r.expected);
  }
}

TEST_F(TempDir, IncrementalFileName) {
  // With number 1 taken, the search must move on to 2. The plain "disc.cdi" does not exist, yet a
  // number is added all the same.
  std::ofstream(Path("disc1.cdi")) << "x";
  char out[MAX_PATH];
  EXPECT_EQ(CdxGetIncrementalFileName(out, Path("disc.cdi").c_str()), TRUE);
  EXPECT_EQ(std::string(out), Path("disc2.cdi"));
  // Without an extension the number goes at the end of the name.
  EXPECT_EQ(CdxGetIncrementalFileName(out, Path("noext").c_str()), TRUE);
  EXPECT_EQ(std::string(out), Path("noext1"));
  // Old content in the output shows that a failure empties it, so a caller cannot go on with a
  // stale name.
  std::strcpy(out, "stale");
  EXPECT_EQ(CdxGetIncrementalFileName(out, Path("").c_str()), FALSE);  // ends in "/"
  EXPECT_STREQ(out, "");
  EXPECT_EQ(CdxGetIncrementalFileName(out, ""), FALSE);
  EXPECT_EQ(CdxGetIncrementalFileName(nullptr, "a.b"), FALSE);
}

TEST(Paths, FileTitle) {
  char buffer[32];
  EXPECT_EQ(CdxGetFileTitle("/usr/bin/rkw", buffer, sizeof(buffer)), TRUE);
  EXPECT_STREQ(buffer, "rkw");
  // Just the last extension is removed, so the inner dot stays in the title.
  EXPECT_EQ(CdxGetFileTitle("C:\\x\\disc.image.cdi", buffer, sizeof(buffer)), TRUE);
  EXPECT_STREQ(buffer, "disc.image");
  EXPECT_EQ(CdxGetFileTitle("/folder/", buffer, sizeof(buffer)), FALSE);
  // A title that does not fit in the four bytes makes the call fail; it is not reported as a
  // success with a shortened name.
  EXPECT_EQ(CdxGetFileTitle("/a/verylongname", buffer, 4), FALSE);
}

TEST_F(TempDir, FullPathRootAndComparison) {
  char out[MAX_PATH];
  // The folder "a" is never created, so the ".." is resolved from the text of the path and does
  // not need the folder on disk.
  ASSERT_EQ(CdxFullPath(out, (dir_ + "/a/../b.iso").c_str()), TRUE);
  EXPECT_EQ(std::string(out), Path("b.iso"));
  // The file exists under one name, and the next two comparisons reach it by different spellings:
  // a "." step and a backslash.
  std::ofstream(Path("same.iso")) << "x";
  EXPECT_TRUE(CdxComparePath(Path("same.iso").c_str(), (dir_ + "/./same.iso").c_str()));
  EXPECT_TRUE(CdxComparePath(Path("same.iso").c_str(), (dir_ + "\\same.iso").c_str()));
  EXPECT_FALSE(CdxComparePath(Path("same.iso").c_str(), Path("other.iso").c_str()));
  CString root;
  EXPECT_EQ(CdxGetRoot(dir_.c_str(), root), TRUE);
  EXPECT_FALSE(root.IsEmpty());
  // The root ends in a separator, so a name can be appended to it directly.
  EXPECT_EQ(std::string(root).back(), '/');
}

TEST(Identity, LibraryPathAndID) {
  CString path;
  ASSERT_EQ(CdxGetLibraryPathName(path), TRUE);
  // The path is that of the shared library, not of the test program, so the test has to run
  // against the library in the build's output folder.
  EXPECT_EQ(std::string(path), std::string(QEL_OUT_DIR) + "/libqel.so");
  CString id;
  EXPECT_EQ(CdxGetLibraryID(id), TRUE);
  EXPECT_NE(std::string(id).find("4.60.00.1214"), std::string::npos) << std::string(id);
}

// ---- Device database ---------------------------------------------------------

TEST(Profile, NumberForms) {
  // clang-format off
  struct Row { const char* text; BOOL ok; DWORD value; };
  // The last letter picks the base: b binary, h hexadecimal, o octal, otherwise decimal. Reading
  // stops at the first character that is no digit of that base, so "12b" yields 1 and "12x" yields
  // 12. A negative number wraps and one too large is held at the maximum, both giving 0xFFFFFFFF.
  // No digit at all means failure.
  const Row rows[] = {{"1010b", TRUE, 10},     {"1010B", TRUE, 10},  {"FFh", TRUE, 255},
                      {"0x1Fh", TRUE, 31},     {"17o", TRUE, 15},    {"17O", TRUE, 15},
                      {"12", TRUE, 12},        {"  42", TRUE, 42},   {"+7", TRUE, 7},
                      {"-1", TRUE, 0xFFFFFFFF}, {"12x", TRUE, 12},   {"99999999999", TRUE, 0xFFFFFFFF},
                      {"12b", TRUE, 1},        {"", FALSE, 0},       {"h", FALSE, 0},
                      {"xyz", FALSE, 0},       {"Zh", FALSE, 0},     {"--1", FALSE, 0}};
  // clang-format on
  for (const Row& r : rows) {
    DWORD value = 0xDEAD;
    EXPECT_EQ(CdxParseProfileNumber(r.text, value), r.ok) << r.text;
    // On failure just the result is checked; what the output then holds is left open.
    if (r.ok) {
      EXPECT_EQ(value, r.value) << r.text;
    }
  }
}

TEST_F(TempDir, ProfileValuesAndSectionMatch) {
  std::ofstream(Path("qel.inf")) << "[Drive]\n"
                                    "Flags=1010b\n"
                                    "Mask=FFh\n"
                                    "Octal=17o\n"
                                    "Plain=12\n"
                                    "Bad=none\n"
                                    "Name=Some Recorder\n"
                                    "[ABC*]\n"
                                    "Key=1\n";
  // The lookups below take no file name, so the database path must be set before them.
  CdxSetDatabasePath(Path("qel.inf").c_str());
  EXPECT_EQ(CdxGetProfileDWord("Drive", "Flags", 7), 10u);
  EXPECT_EQ(CdxGetProfileDWord("Drive", "Mask", 7), 255u);
  EXPECT_EQ(CdxGetProfileDWord("Drive", "Octal", 7), 15u);
  EXPECT_EQ(CdxGetProfileDWord("Drive", "Plain", 7), 12u);
  // A value that is no number gives the default, the same answer as a missing key, so a caller
  // cannot tell the two apart.
  EXPECT_EQ(CdxGetProfileDWord("Drive", "Bad", 7), 7u);
  EXPECT_EQ(CdxGetProfileDWord("Drive", "Missing", 7), 7u);
  CString text;
  // The result is the length of the text without its terminator, and this also holds for a
  // default.
  EXPECT_EQ(CdxGetProfileString("Drive", "Name", "x", text), 13u);
  EXPECT_EQ(text, CString("Some Recorder"));
  EXPECT_EQ(CdxGetProfileString("Drive", "Missing", "fallback", text), 8u);
  EXPECT_EQ(text, CString("fallback"));

  CString section = "Drive";
  EXPECT_EQ(CdxGetProfileSectionMatch(section, 3), TRUE);
  EXPECT_EQ(section, CString("Drive"));
  // The name is shortened from the end with "*" in place of what was cut, until a section matches.
  // The second argument is the shortest length to try, counting the star: 4 still allows "ABC*",
  // while 5 stops at "ABCD*".
  section = "ABCDEFG";
  EXPECT_EQ(CdxGetProfileSectionMatch(section, 4), TRUE);
  EXPECT_EQ(section, CString("ABC*"));
  section = "ABCDEFG";
  EXPECT_EQ(CdxGetProfileSectionMatch(section, 5), FALSE);
  EXPECT_EQ(section, CString("ABCD*"));  // the last form tried
  section = "XYZ";
  EXPECT_EQ(CdxGetProfileSectionMatch(section, 0), FALSE);
}

// ---- System checks, disk space, temporary files ---------------------------------

TEST(System, DriveStressPresets) {
  // 5 is neither TRUE nor FALSE, so the checks prove that the call wrote all three outputs.
  BOOL autoInsert = 5, disconnect = 5, player = 5;
  EXPECT_EQ(CdxCheckDriveStress(autoInsert, disconnect, player), TRUE);
  EXPECT_EQ(autoInsert, FALSE);
  EXPECT_EQ(disconnect, TRUE);
  // This holds as long as no CD player window is open on the system at the time.
  EXPECT_EQ(player, FALSE);
}

TEST(System, DriveStressSeesACdPlayerWindow) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  // The player is recognized by its window class, so a window without title or size is enough to
  // stand for a running one.
  wc.lpszClassName = "SJE_CdPlayerClass";
  RegisterClassA(&wc);
  HWND player = CreateWindowExA(0, "SJE_CdPlayerClass", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(player, nullptr);
  BOOL autoInsert = 5, disconnect = 5, running = 5;
  EXPECT_EQ(CdxCheckDriveStress(autoInsert, disconnect, running), TRUE);
  EXPECT_EQ(running, TRUE);
  // The window must go before the test ends, or the preset test, which expects no player, could
  // fail when run after this one.
  DestroyWindow(player);
  CdxCheckDriveStress(autoInsert, disconnect, running);
  EXPECT_EQ(running, FALSE);
}

TEST_F(TempDir, DiskFreeCountsTheFileThatWouldBeReplaced) {
  EXPECT_GT(CdxGetDiskFreeKB(dir_.c_str()), 0u);
  {
    std::ofstream file(Path("big.bin"), std::ios::binary);
    // Seeking to the last byte and writing just that one gives a file of 64 MiB without writing
    // its content.
    file.seekp(64 * 1024 * 1024 - 1);
    file.put('\0');
  }
  // The sparse file takes next to no space, so the answers differ by its size.
  ULONGLONG folder = CdxGetDiskFreeKB(dir_.c_str());
  ULONGLONG withFile = CdxGetDiskFreeKB(Path("big.bin").c_str());
  // Other jobs may write to the same disk meanwhile: allow 32 MiB either way.
  EXPECT_GE(withFile + 32768, folder + 65536);
  EXPECT_LE(withFile, folder + 65536 + 32768);
}

TEST(System, TempPathWithoutDrivesIsTheTemporaryFolder) {
  char temp[MAX_PATH];
  GetTempPath(sizeof(temp), temp);
  CString path;
  EXPECT_EQ(CdxGetTempPathOnBiggestDrive(path, TRUE, TRUE), TRUE);
  EXPECT_EQ(std::string(path), std::string(temp));
}

TEST_F(TempDir, TempFileNamesAreCreatedExclusively) {
  // The folder is passed as a modifiable string. A given folder must come back unchanged, which
  // the check after the loop confirms.
  CString folder = dir_.c_str();
  std::set<std::string> names;
  for (int i = 0; i < 50; ++i) {
    CString name;
    ASSERT_EQ(CdxGetTempFileName(folder, name), TRUE);
    std::string n(name);
    // Searching backwards from position 0 can match just at the start, so this tests for the
    // folder prefix.
    EXPECT_EQ(n.rfind(dir_ + "/", 0), 0u) << n;
    EXPECT_TRUE(fs::exists(n));           // held by this job from now on
    EXPECT_TRUE(names.insert(n).second);  // never handed out twice
  }
  EXPECT_EQ(folder, CString(dir_.c_str()));
}

TEST_F(TempDir, TempFileNameFailsInAMissingFolder) {
  // The missing folder is not created, and the stale name is cleared so that it cannot be mistaken
  // for a new file.
  CString folder = Path("missing").c_str();
  CString name = "stale";
  EXPECT_EQ(CdxGetTempFileName(folder, name), FALSE);
  EXPECT_TRUE(name.IsEmpty());
}

TEST(System, TempFileNameDefaultsToTheProgramsFolder) {
  CString folder;
  CString name;
  ASSERT_EQ(CdxGetTempFileName(folder, name), TRUE);
  // An empty folder is filled in by the call, including the closing "/", so name and folder fit
  // together.
  EXPECT_EQ(std::string(folder), win32::ProgramFolder() + "/");
  EXPECT_EQ(std::string(name).rfind(std::string(folder), 0), 0u);
  // The file was created in the program's folder, outside any temporary folder, so nothing else
  // would remove it.
  DeleteFile(name);
}

// ---- Growable memory blocks ------------------------------------------------------

TEST(Memory, GrowsKeepsContentAndZeroFills) {
  // A null block asks for a new one, and TRUE asks for zeroed memory.
  char* block = static_cast<char*>(CdxAllocIncementalMemory(nullptr, TRUE, 16));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(block[i], 0);
  std::memcpy(block, "0123456789abcdef", 16);
  // Growing may move the block, so the returned pointer replaces the old one, which must not be
  // used afterwards.
  block = static_cast<char*>(CdxAllocIncementalMemory(block, TRUE, 8192));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(std::memcmp(block, "0123456789abcdef", 16), 0);
  // The added bytes must be zero too, not just those of the first allocation.
  for (int i = 16; i < 8192; ++i) ASSERT_EQ(block[i], 0) << i;
  // Releasing gives up the block as a global memory handle without losing its content. The data is
  // reached again through GlobalLock, and the locked pointer can still be freed by the matching
  // call.
  HGLOBAL handle = CdxReleaseIncementalMemory(block);
  ASSERT_NE(handle, nullptr);
  char* again = static_cast<char*>(GlobalLock(handle));
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(std::memcmp(again, "0123456789abcdef", 16), 0);
  EXPECT_EQ(CdxFreeIncementalMemory(again), TRUE);
}

TEST(Memory, ForeignPointersAreRefused) {
  // A stack array was never handed out by these functions. They must detect that and report
  // failure instead of treating the address as a block of their own.
  char local[16];
  EXPECT_EQ(CdxFreeIncementalMemory(local), FALSE);
  EXPECT_EQ(CdxReleaseIncementalMemory(local), nullptr);
  EXPECT_EQ(CdxAllocIncementalMemory(local, FALSE, 32), nullptr);
  // Null is refused here as well, although it is a valid start for an allocation.
  EXPECT_EQ(CdxFreeIncementalMemory(nullptr), FALSE);
}

// ---- Display texts -----------------------------------------------------------------

TEST(Texts, SizeDescription) {
  const std::string t = Locale(LOCALE_STHOUSAND);
  struct Row {
    ULONGLONG bytes;
    BOOL inKB;
    std::string expected;
  };
  // Kilobytes are rounded up, so a single byte shows as 1 KB, while 1024 bytes stay at 1 KB:
  // 1234567 / 1024 = 1205.6 gives 1206. Inner groups keep their leading zeros, as in "007", and
  // the last row is the largest 64-bit value.
  const Row rows[] = {{1234567, TRUE, "1" + t + "206 KB"},
                      {0, TRUE, "0 KB"},
                      {1, TRUE, "1 KB"},
                      {1024, TRUE, "1 KB"},
                      {1025, TRUE, "2 KB"},
                      {999, FALSE, "999"},
                      {1000, FALSE, "1" + t + "000"},
                      {1000000007, FALSE, "1" + t + "000" + t + "000" + t + "007"},
                      {18446744073709551615ULL, FALSE,
                       "18" + t + "446" + t + "744" + t + "073" + t + "709" + t + "551" + t + "615"}};
  for (const Row& r : rows) {
    EXPECT_EQ(std::string(CdxGetSizeDescription(r.bytes, r.inKB)), r.expected) << r.bytes;
  }
}

TEST(Texts, SmartSizeDescription) {
  const std::string d = Locale(LOCALE_SDECIMAL);
  const std::string t = Locale(LOCALE_STHOUSAND);
  struct Row {
    ULONGLONG kb;
    std::string expected;
  };
  // The unit changes at 1000, not at 1024, so 1000 KB shows as 0.97 MB. Values are cut, not
  // rounded: 1000 / 1024 = 0.976 and 1023999 KB stays at 999 MB. Decimals shrink from two to one
  // to none as the whole part grows. GB is the largest unit shown here and gets thousands
  // separators.
  const Row rows[] = {{0, "0 KB"},
                      {999, "999 KB"},
                      {1000, "0" + d + "97 MB"},
                      {1536, "1" + d + "50 MB"},
                      {10752, "10" + d + "5 MB"},
                      {153600, "150 MB"},
                      {1023999, "999 MB"},
                      {1024000, "0" + d + "97 GB"},
                      {2097152, "2" + d + "00 GB"},
                      {1048576ULL * 1005, "1" + t + "005 GB"},
                      {1048576ULL * 12 + 524288, "12" + d + "5 GB"}};
  for (const Row& r : rows) {
    EXPECT_EQ(std::string(CdxGetSizeSmartDescription(r.kb)), r.expected) << r.kb;
  }
}

TEST(Texts, FileTimeConversions) {
  FILETIME epoch = CdxCTime2Ft(CTime(static_cast<time_t>(0)));
  ULONGLONG ticks = (static_cast<ULONGLONG>(epoch.dwHighDateTime) << 32) | epoch.dwLowDateTime;
  // FILETIME counts steps of 100 nanoseconds from 1601, and this is its value for the start of
  // 1970, where CTime begins.
  EXPECT_EQ(ticks, 116444736000000000ULL);
  CTime when(static_cast<time_t>(1700000000));
  EXPECT_EQ(CdxFt2CTime(CdxCTime2Ft(when)).GetTime(), when.GetTime());
  // A year before 1900 gives the zero time.
  FILETIME old;
  ULONGLONG t1800 = 5680281600000000ULL;  // 1619-01-01, well before 1900
  // The cast keeps the low 32 bits and the shift supplies the high ones, since FILETIME stores the
  // count in two halves.
  old.dwLowDateTime = static_cast<DWORD>(t1800);
  old.dwHighDateTime = static_cast<DWORD>(t1800 >> 32);
  EXPECT_EQ(CdxFt2CTime(old).GetTime(), 0);
}

TEST(Texts, TimeText) {
  CTime when(2024, 3, 8, 14, 7, 9);
  std::string both(CdxCTime2CString(when, TRUE, TRUE));
  std::string date(CdxCTime2CString(when, TRUE, FALSE));
  std::string clock(CdxCTime2CString(when, FALSE, TRUE));
  EXPECT_FALSE(date.empty());
  EXPECT_FALSE(clock.empty());
  // The order of the parts within date and time depends on the system's settings, so the test
  // compares the pieces with each other instead of with a fixed text.
  EXPECT_EQ(both, date + " " + clock);
  // "24" is found in both a two-digit and a four-digit year, and "07" requires minutes with a
  // leading zero.
  EXPECT_NE(date.find("24"), std::string::npos) << date;
  EXPECT_NE(clock.find("07"), std::string::npos) << clock;
  EXPECT_TRUE(std::string(CdxCTime2CString(when, FALSE, FALSE)).empty());
}

TEST(Texts, EstimateBlocksAnswersZero) {
  // The preset 5 makes it visible that the output is not written, so a caller must look at the
  // result first.
  DWORD out = 5;
  EXPECT_EQ(GetEstimateBlocksFromFile("x", 1, 2, &out), FALSE);
  EXPECT_EQ(out, 5u);
}
