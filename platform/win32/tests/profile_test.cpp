/*
 * Exercises the profile (INI file) calls on real files in a temporary folder: reading strings,
 * numbers and lists, writing and deleting entries, path lookup, and two processes changing one
 * file. The reading tests write the kDatabase text, call the API and compare what comes back,
 * while the writing tests compare the text of the file between steps. For the cross-process test
 * the program starts itself again, and an environment variable carries the path of the shared file
 * to the child's test case. One test has crudini read the result instead.
 */
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "child_process_support.h"
#include "qeltest/peer_tool.h"
#include "win32/errors.h"
#include "win32/profile.h"

namespace {

using childtest::ReadFile;
using childtest::SpawnSelf;
using childtest::WaitExit;
using childtest::WriteFile;

// Puts a CR before each LF, so "a\nb" becomes "a\r\nb". The input has to use bare LF; a CRLF text
// would get a second CR.
std::string ToCrlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Several tests count on the oddities here: a key before the first section, a line without "=", an
// unbalanced quote, and a second [devices] section. Adding, renaming or moving a key or section
// changes the expected lists and byte counts in BufferTruncationAndLists.
const char kDatabase[] =
    "orphan=before any section\n"
    "; device database\n"
    "[Devices]\n"
    "Key1 = value one  \n"
    "KEY2=\"quoted value\"\n"
    "key3='single'\n"
    "key4=\"unbalanced\n"
    "noequals line\n"
    ";Key5=commented\n"
    "Empty=\n"
    "Spaces =   padded   \n"
    "\n"
    "[devices]\n"
    "Key1=second section ignored\n"
    "Extra=only here\n"
    "[PLEXTOR*]\n"
    "Class=3\n"
    "Flags= 00002000h\n"
    "[Numbers]\n"
    "plain=42\n"
    "neg= -7\n"
    "plus=+5\n"
    "trail=12abc\n"
    "word=abc\n"
    "hex=0x10\n"
    "quoted=\"17\"\n"
    "empty=\n";

// Gives a test its own empty folder, so that files with the same name, such as qel.inf, do not
// carry over to the next test.
class ProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the X's in place, so the template has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/qel-profile-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string Path(const char* name) const { return dir_ + "/" + name; }

  std::string dir_;
};

// Takes the length because lists hold zero bytes between their entries, and a string built from
// buf alone would end at the first one. Callers pass n + 1 to include the zero that closes the
// list, which the returned count leaves out.
std::string List(const char* buf, DWORD returned) { return std::string(buf, returned); }

}  // namespace

// The second process of the cross-process tests; skipped when run on its own.
TEST(ProfileChildProcess, Role) {
  // The variable is both the switch for this case and the path of the file shared with
  // TwoProcessesWriteOneFile.
  const char* file = getenv("QEL_PROFILE_CHILD_FILE");
  if (!file) GTEST_SKIP() << "second process of the profile tests";
  char buf[64];
  GetPrivateProfileString("Shared", "FromParent", "", buf, sizeof buf, file);
  EXPECT_STREQ(buf, "parent value");
  for (int i = 0; i < 40; ++i) {
    std::string key = "C" + std::to_string(i);
    ASSERT_TRUE(WritePrivateProfileString("Shared", key.c_str(), std::to_string(i).c_str(), file));
  }
}

TEST_F(ProfileTest, ReadingFollowsTheProfileRules) {
  // Values lose the blanks around them and one matching pair of quotes, double or single; an
  // unbalanced quote stays as text. "Empty=" is a key that exists and gives "", not the default,
  // while a line without "=" is no key. The default loses its trailing blanks too ("abc  " gives
  // "abc"), and a null default counts as "".
  struct Row {
    const char* section;
    const char* key;
    const char* def;
    const char* expected;
  } rows[] = {
      {"Devices", "Key1", "def", "value one"},
      {"DEVICES", "key1", "def", "value one"},  // first section of the name, any case
      {"Devices", "key2", "def", "quoted value"},
      {"Devices", "KEY3", "def", "single"},
      {"Devices", "key4", "def", "\"unbalanced"},
      {"Devices", "noequals line", "def", "def"},
      {"Devices", ";Key5", "def", "def"},
      {"Devices", "Key5", "def", "def"},
      {"Devices", "Empty", "def", ""},
      {"Devices", "Spaces", "def", "padded"},
      {"Devices", "Extra", "def", "def"},  // only in the second [devices]
      {"Devices", "orphan", "def", "def"},
      {"Devices", "Missing", "abc  ", "abc"},
      {"Devices", "Missing", nullptr, ""},
      {"Nowhere", "Key1", "fallback", "fallback"},
      {"plextor*", "class", "", "3"},
      {"PLEXTOR*", "Flags", "", "00002000h"},
  };
  for (const std::string& text : {std::string(kDatabase), ToCrlf(kDatabase)}) {
    std::string path = Path("qel.inf");
    WriteFile(path, text);
    for (const Row& row : rows) {
      char buf[64];
      // Keeps the text of the previous row from passing as the result of this one.
      memset(buf, 'x', sizeof buf);
      DWORD n = GetPrivateProfileString(row.section, row.key, row.def, buf, sizeof buf, path.c_str());
      EXPECT_STREQ(buf, row.expected) << row.section << "/" << row.key;
      EXPECT_EQ(n, strlen(row.expected)) << row.section << "/" << row.key;
    }
  }
}

// Parsing takes a sign and decimal digits and stops at the first other character: "12abc" gives
// 12, "0x10" stops at the x and gives 0. The default 99 comes back for an absent key and also for
// an empty value, where the string call gives "". The result is unsigned, so -7 arrives as
// 4294967289.
TEST_F(ProfileTest, IntegersAreDecimal) {
  std::string path = Path("qel.inf");
  WriteFile(path, kDatabase);
  struct Row {
    const char* key;
    UINT expected;
  } rows[] = {{"plain", 42},  {"neg", static_cast<UINT>(-7)},
              {"plus", 5},    {"trail", 12},
              {"word", 0},    {"hex", 0},
              {"quoted", 17}, {"empty", 99},
              {"missing", 99}};
  for (const Row& row : rows)
    EXPECT_EQ(GetPrivateProfileInt("Numbers", row.key, 99, path.c_str()), row.expected) << row.key;
  EXPECT_EQ(GetPrivateProfileInt("Numbers", "plain", 99, Path("none.ini").c_str()), 99u);
}

// A cut string still ends in a zero and the count is size - 1: room for 5 gives "valu" and 4, room
// for 1 gives "" and 0. The default is cut in the same way.
TEST_F(ProfileTest, BufferTruncationAndLists) {
  std::string path = Path("qel.inf");
  WriteFile(path, ToCrlf(kDatabase));
  char buf[128];
  EXPECT_EQ(GetPrivateProfileString("Devices", "Key1", "", buf, 5, path.c_str()), 4u);
  EXPECT_STREQ(buf, "valu");
  EXPECT_EQ(GetPrivateProfileString("Devices", "Key1", "", buf, 1, path.c_str()), 0u);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(GetPrivateProfileString("Devices", "Missing", "default", buf, 4, path.c_str()), 3u);
  EXPECT_STREQ(buf, "def");

  DWORD n = GetPrivateProfileSectionNames(buf, sizeof buf, path.c_str());
  // The names with their zeros take 8 + 8 + 9 + 8 = 33 bytes, which is the returned count; the
  // closing zero makes 34. Sections that differ in case are both listed.
  EXPECT_EQ(List(buf, n + 1), std::string("Devices\0devices\0PLEXTOR*\0Numbers\0\0", 34));
  n = GetPrivateProfileString(nullptr, nullptr, nullptr, buf, sizeof buf, path.c_str());
  EXPECT_EQ(n, 33u);
  // A null key lists the keys of the first matching section, so Extra from the second one is
  // absent, as are the commented key and the line without "=". The default is ignored.
  n = GetPrivateProfileString("devices", nullptr, "ignored", buf, sizeof buf, path.c_str());
  EXPECT_EQ(List(buf, n + 1), std::string("Key1\0KEY2\0key3\0key4\0Empty\0Spaces\0\0", 34));
  n = GetPrivateProfileSection("plextor*", buf, sizeof buf, path.c_str());
  EXPECT_EQ(List(buf, n + 1), std::string("Class=3\0Flags=00002000h\0\0", 25));
  n = GetPrivateProfileSection("Devices", buf, sizeof buf, path.c_str());
  EXPECT_EQ(std::string(buf, 15), std::string("Key1=value one\0", 15));
  EXPECT_EQ(std::string(buf + 15, 20), std::string("KEY2=\"quoted value\"\0", 20));  // quotes kept

  // A list that does not fit: cut at size-2 and ended with two zeros.
  memset(buf, 'x', sizeof buf);
  // Room for 10 leaves 8 bytes for the list, "Devices" and its zero, and the two closing zeros
  // fill bytes 8 and 9.
  n = GetPrivateProfileSectionNames(buf, 10, path.c_str());
  EXPECT_EQ(n, 8u);
  EXPECT_EQ(std::string(buf, 10), std::string("Devices\0\0\0", 10));
  memset(buf, 'x', sizeof buf);
  n = GetPrivateProfileString("Devices", nullptr, "", buf, 7, path.c_str());
  EXPECT_EQ(n, 5u);
  EXPECT_EQ(std::string(buf, 7), std::string("Key1\0\0\0", 7));

  // A missing section lists nothing; a missing file gives the default.
  n = GetPrivateProfileString("Nowhere", nullptr, "def", buf, sizeof buf, path.c_str());
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(std::string(buf, 2), std::string("\0\0", 2));
  SetLastError(0);
  n = GetPrivateProfileString("Devices", "Key1", "def", buf, sizeof buf, Path("missing.ini").c_str());
  EXPECT_EQ(n, 3u);
  EXPECT_STREQ(buf, "def");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(GetPrivateProfileSectionNames(buf, sizeof buf, Path("missing.ini").c_str()), 0u);
}

// The steps build on one file, so moving or dropping one changes the expected text of those after
// it. New files get LF line ends, a new section is set off by a blank line, and a null value
// deletes a key.
TEST_F(ProfileTest, WritingCreatesReplacesAndDeletes) {
  std::string path = Path("qeluser.dat");
  const char* p = path.c_str();
  ASSERT_TRUE(WritePrivateProfileString("Alpha", "One", "1", p));
  EXPECT_EQ(ReadFile(path), "[Alpha]\nOne=1\n");
  ASSERT_TRUE(WritePrivateProfileString("alpha", "Two", "2", p));
  ASSERT_TRUE(WritePrivateProfileString("Beta", "Key", "v", p));
  EXPECT_EQ(ReadFile(path), "[Alpha]\nOne=1\nTwo=2\n\n[Beta]\nKey=v\n");
  ASSERT_TRUE(WritePrivateProfileString("ALPHA", "ONE", "uno", p));  // the file's spelling stays
  ASSERT_TRUE(WritePrivateProfileString("Alpha", "Three", "3", p));  // after the last key, before the blank
  EXPECT_EQ(ReadFile(path), "[Alpha]\nOne=uno\nTwo=2\nThree=3\n\n[Beta]\nKey=v\n");
  ASSERT_TRUE(WritePrivateProfileString("Alpha", "two", nullptr, p));
  EXPECT_EQ(ReadFile(path), "[Alpha]\nOne=uno\nThree=3\n\n[Beta]\nKey=v\n");
  // A null key removes the whole section, along with the blank line before it.
  ASSERT_TRUE(WritePrivateProfileString("Beta", nullptr, nullptr, p));
  EXPECT_EQ(ReadFile(path), "[Alpha]\nOne=uno\nThree=3\n");
  ASSERT_TRUE(WritePrivateProfileString("alpha", nullptr, nullptr, p));
  EXPECT_EQ(ReadFile(path), "");
  // Flush of the cached profile: nothing is cached, so it just succeeds.
  EXPECT_TRUE(WritePrivateProfileString(nullptr, nullptr, nullptr, p));
  // Deleting from a file that does not exist creates nothing.
  std::string absent = Path("absent.ini");
  EXPECT_TRUE(WritePrivateProfileString("S", "K", nullptr, absent.c_str()));
  EXPECT_FALSE(std::filesystem::exists(absent));
}

TEST_F(ProfileTest, WritingKeepsTheRestOfTheFile) {
  std::string path = Path("qel.inf");
  WriteFile(path, ToCrlf(kDatabase));
  // The value an autoloader wizard writes into the device database.
  ASSERT_TRUE(WritePrivateProfileString("Devices", "Key1", " 00002000h", path.c_str()));
  ASSERT_TRUE(WritePrivateProfileString("Devices", "New", "n", path.c_str()));
  std::string expected = kDatabase;
  // The 18 replaced characters include the two trailing blanks. The file's "Key1 = " stays, and
  // the new value follows with a leading blank of its own, hence two blanks in a row; reading
  // trims them.
  expected.replace(expected.find("Key1 = value one  "), 18, "Key1 =  00002000h");
  // New goes in after Spaces, the last key of the first [Devices], and before the blank line. The
  // searched text has 21 characters, so + 21 points just past its line end.
  expected.replace(expected.find("Spaces =   padded   \n") + 21, 0, "New=n\n");
  EXPECT_EQ(ReadFile(path), ToCrlf(expected));
  char buf[32];
  GetPrivateProfileString("Devices", "key1", "", buf, sizeof buf, path.c_str());
  EXPECT_STREQ(buf, "00002000h");

  ASSERT_TRUE(WritePrivateProfileSection("devices", "A=1\0B = 2\0\0", path.c_str()));
  DWORD n = GetPrivateProfileSection("Devices", buf, sizeof buf, path.c_str());
  EXPECT_EQ(List(buf, n + 1), std::string("A=1\0B=2\0\0", 9));
  GetPrivateProfileString("PLEXTOR*", "Class", "", buf, sizeof buf, path.c_str());
  EXPECT_STREQ(buf, "3");
  ASSERT_TRUE(WritePrivateProfileSection("Fresh", "X=y\0\0", path.c_str()));
  GetPrivateProfileString("fresh", "x", "", buf, sizeof buf, path.c_str());
  EXPECT_STREQ(buf, "y");
  ASSERT_TRUE(WritePrivateProfileSection("Fresh", nullptr, path.c_str()));
  EXPECT_EQ(GetPrivateProfileString("Fresh", "X", "gone", buf, sizeof buf, path.c_str()), 4u);
  std::string text = ReadFile(path);
  // A blank line in a CRLF file reads "\n\r\n", so two LFs side by side would mean that a write
  // had added a bare LF.
  EXPECT_EQ(text.find("\n\n"), std::string::npos) << "CRLF kept throughout";
}

// A line break in a section, key or value would start a line of its own in the file, such as
// [Injected]. A "=" inside a key or a ";" at its start would not read back as that key. The calls
// refuse such input and leave the file as it was.
TEST_F(ProfileTest, LineBreaksCannotBeWritten) {
  std::string path = Path("x.ini");
  ASSERT_TRUE(WritePrivateProfileString("S", "K", "v", path.c_str()));
  std::string before = ReadFile(path);
  struct Row {
    const char* section;
    const char* key;
    const char* value;
  } rows[] = {{"S", "K", "a\n[Injected]\nx=1"},
              {"S\r\nT", "K", "v"},
              {"S", "K\nL", "v"},
              {"S", "a=b", "v"},
              {"S", ";comment", "v"}};
  for (const Row& row : rows) {
    SetLastError(0);
    EXPECT_FALSE(WritePrivateProfileString(row.section, row.key, row.value, path.c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
  EXPECT_FALSE(WritePrivateProfileSection("S", "a=1\0b=2\nc=3\0\0", path.c_str()));
  EXPECT_EQ(ReadFile(path), before);
}

TEST_F(ProfileTest, PathForms) {
  std::string backslashed = dir_ + "\\sub.ini";
  ASSERT_TRUE(WritePrivateProfileString("S", "K", "v", backslashed.c_str()));
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/sub.ini"));
  const char* old = getenv("XDG_CONFIG_HOME");
  // Copied because the pointer from getenv may not outlive the setenv below. From there on the
  // checks are EXPECTs, so the restore at the end runs even after a failed one.
  std::string saved = old ? old : "";
  setenv("XDG_CONFIG_HOME", (dir_ + "/config").c_str(), 1);
  EXPECT_EQ(win32::ProfilePath("qeluser.dat"), dir_ + "/config/qel/qeluser.dat");
  EXPECT_TRUE(WritePrivateProfileString("S", "K", "bare", "qeluser.dat"));
  EXPECT_EQ(ReadFile(dir_ + "/config/qel/qeluser.dat"), "[S]\nK=bare\n");
  if (old) setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  else unsetenv("XDG_CONFIG_HOME");
}

// Both processes change the same section at once, so a read, change and write without a lock would
// drop keys of the other side. FromParent goes in before the spawn because the child checks it
// first.
TEST_F(ProfileTest, TwoProcessesWriteOneFile) {
  std::string path = Path("shared.ini");
  ASSERT_TRUE(WritePrivateProfileString("Shared", "FromParent", "parent value", path.c_str()));
  pid_t pid = SpawnSelf("ProfileChildProcess.Role", {"QEL_PROFILE_CHILD_FILE=" + path});
  ASSERT_GT(pid, 0);
  for (int i = 0; i < 40; ++i) {
    std::string key = "P" + std::to_string(i);
    ASSERT_TRUE(WritePrivateProfileString("Shared", key.c_str(), std::to_string(i).c_str(), path.c_str()));
  }
  ASSERT_EQ(WaitExit(pid), 0);
  for (const char* prefix : {"C", "P"}) {
    for (int i = 0; i < 40; ++i) {
      std::string key = prefix + std::to_string(i);
      // A lost key would come back as the default -1, which as an unsigned number equals none of
      // the expected 0 to 39.
      EXPECT_EQ(GetPrivateProfileInt("Shared", key.c_str(), -1, path.c_str()), static_cast<UINT>(i)) << key;
    }
  }
}

TEST_F(ProfileTest, AnIndependentIniReaderReadsWhatWeWrite) {
  QEL_REQUIRE_TOOL("crudini");
  std::string path = Path("qeluser.dat");
  const std::string file = qeltest::ShellQuote(path);
  const char* p = path.c_str();
  ASSERT_TRUE(WritePrivateProfileString("PLEXTOR_PX-708A_0102", "Alias", "Left burner", p));
  ASSERT_TRUE(WritePrivateProfileString("PLEXTOR_PX-708A_0102", "Location", "Rack 2", p));
  ASSERT_TRUE(WritePrivateProfileString("NISTEC ALU-100d", "Flags", " 00002000h", p));
  ASSERT_TRUE(WritePrivateProfileString("Other", "Key", "v", p));
  ASSERT_TRUE(WritePrivateProfileString("Other", "Key", nullptr, p));
  ASSERT_TRUE(WritePrivateProfileString("PLEXTOR_PX-708A_0102", "Alias", "Right burner", p));
  // The arguments go into the command as they stand, so a section name with a blank brings its own
  // quotes. Other has lost its one key but keeps its header, so crudini finds the section and
  // prints nothing.
  struct Row {
    const char* arguments;
    const char* output;
  } rows[] = {
      {"PLEXTOR_PX-708A_0102 Alias", "Right burner\n"},
      {"PLEXTOR_PX-708A_0102", "Alias\nLocation\n"},
      {"'NISTEC ALU-100d' Flags", "00002000h\n"},
      {"Other", ""},
  };
  for (const Row& r : rows) {
    qeltest::ToolRun run = qeltest::RunTool("crudini --get " + file + " " + r.arguments);
    ASSERT_TRUE(run.Ok()) << r.arguments << ": " << run.output;
    EXPECT_EQ(run.output, r.output) << r.arguments;
  }
}
