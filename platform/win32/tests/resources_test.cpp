// String tables of resource scripts, resource modules and LoadString.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <cstring>
#include <map>
#include <string>

#include "win32/files.h"
#include "win32/modules.h"
#include "win32/resources.h"

namespace {

// A script in the shape the suite's modules have: strings between dialogs,
// menus, accelerators, images and a version block, whose own texts and
// BEGIN/END pairs must not be taken for strings.
const char kScript[] = R"RC(// English resources
#include "resource.h"
LANGUAGE 9, 1
VERSION 2
CHARACTERISTICS 0x10

1 BITMAP "toolbar.png"
2 ICON "main.png"

100 DIALOGEX 0, 0, 200, 100
STYLE DS_MODALFRAME | WS_POPUP | WS_CAPTION
CAPTION "Options: 1 ""not"" a string"
FONT 8, "MS Shell Dlg"
BEGIN
    LTEXT "Text 999", -1, 7, 7, 100, 8
    DEFPUSHBUTTON "OK", 1, 7, 80, 50, 14
END

STRINGTABLE
BEGIN
    16400 "Automatic"
    16401, "Tab\there, line\nthere"
    16402 "Quote "" and \"escaped\" and back\\slash"
    16403 "Octal \101\102 hex \x43 end"
    16404 "Joined " "text"
    16405 ""
END

200 MENU
BEGIN
    POPUP "&File"
    BEGIN
        MENUITEM "E&xit", 57665
        MENUITEM SEPARATOR
    END
END

300 ACCELERATORS
BEGIN
    "N", 57600, VIRTKEY, CONTROL
END

/* a block comment with STRINGTABLE BEGIN 1 "no" END inside */
1 VERSIONINFO
 FILEVERSION 4,60,0,1214
BEGIN
    BLOCK "StringFileInfo"
    BEGIN
        BLOCK "040904b0"
        BEGIN
            VALUE "FileVersion", "4.60.00.1214"
        END
    END
END

STRINGTABLE DISCARDABLE
{
    17006 "Version %s"
    0x4311 "Hex id 17169"
    16401 "Later entry wins"
}
)RC";

// The raw string hands its escapes to the parser untouched, so \101\102 becomes AB and \x43
// becomes C there, not in the compiler. The two tables cover both block styles, BEGIN/END and
// braces, ids with and without a comma, and decimal as well as hex ids: 0x4311 is 17169.
TEST(ResourcesTest, ParsesStringTablesAndSkipsOtherBlocks) {
  std::map<UINT, std::string> strings;
  std::string error;
  ASSERT_TRUE(win32::ParseStringTables(kScript, &strings, &error)) << error;
  // The whole map is compared, so a text wrongly picked up from the dialog, menu, comment or
  // version block would fail as an extra entry. Id 16401 stands in both tables and keeps the later
  // text.
  std::map<UINT, std::string> expected = {
      {16400, "Automatic"},          {16401, "Later entry wins"}, {16402, "Quote \" and \"escaped\" and back\\slash"},
      {16403, "Octal AB hex C end"}, {16404, "Joined text"},      {16405, ""},
      {17006, "Version %s"},         {17169, "Hex id 17169"},
  };
  EXPECT_EQ(strings, expected);
}

// Bytes that are already UTF-8 pass through, while a numeric escape is a character code that has
// to be encoded: \xe9 comes out as the two bytes C3 A9.
TEST(ResourcesTest, EscapesAndUtf8) {
  std::map<UINT, std::string> strings;
  std::string error;
  ASSERT_TRUE(
      win32::ParseStringTables("STRINGTABLE BEGIN 1 \"Tab\\there, line\\nthere\" "
                               "2 \"caf\xC3\xA9 \\xe9\\x41\" 3 L\"\\x00e9\" 4 \"\\q\" END",
                               &strings, &error))
      << error;
  EXPECT_EQ(strings[1], "Tab\there, line\nthere");
  // The expected text is split in two because C++ would otherwise read the A as a further hex
  // digit of \xA9.
  EXPECT_EQ(strings[2],
            "caf\xC3\xA9 \xC3\xA9"
            "A");  // \x takes two digits in a narrow string
  // With the L prefix \x takes four digits, so \x00e9 is one character. Read with two digits it
  // would be a NUL followed by the letters e9.
  EXPECT_EQ(strings[3], "\xC3\xA9");
  // An unknown escape keeps its backslash instead of being dropped or refused.
  EXPECT_EQ(strings[4], "\\q");
}

TEST(ResourcesTest, MalformedScriptsAreRefusedWithTheLine) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"STRINGTABLE\nBEGIN\n IDS_NAME \"x\"\nEND\n", "line 3: string id must be a number"},
      {"STRINGTABLE\nBEGIN\n 1 \"open\nEND\n", "line 3: line break inside a string"},
      {"STRINGTABLE\nBEGIN\n 1 \"x\"\n", "line 1: STRINGTABLE without END"},
      {"100 DIALOGEX 0, 0, 10, 10\nBEGIN\n LTEXT \"a\", 1, 0, 0, 1, 1\n", "line 2: block without END"},
      {"STRINGTABLE BEGIN 1 END", "line 1: string id without text"},
      {"STRINGTABLE BEGIN 99999999999 \"x\" END", "line 1: number out of range"},
      {"STRINGTABLE BEGIN 70000 \"x\" END", "line 1: string id above 65535"},
      {"/* open", "line 1: unterminated comment"},
      {"1 BITMAP", "line 1: incomplete BITMAP statement"},
  };
  for (const Case& c : cases) {
    // The third case reads entry 1 before it hits the end of the script, so the single entry left
    // over shows that results reach the caller's map only when the whole parse succeeds.
    std::map<UINT, std::string> strings = {{7, "kept"}};
    std::string error;
    EXPECT_FALSE(win32::ParseStringTables(c.text, &strings, &error)) << c.text;
    // Only the start of the message is compared, so the parser may add detail after it.
    EXPECT_EQ(error.compare(0, std::strlen(c.error), c.error), 0) << error;
    EXPECT_EQ(strings.size(), 1u);  // the caller's table is left alone
  }
}

TEST(ResourcesTest, TokenizerIsReusable) {
  win32::RcTokenizer tokens("100 DIALOGEX 0, 0 // comment\nBEGIN CONTROL \"a\"\"b\", 0x10 END");
  std::string error;
  win32::RcToken token;
  ASSERT_TRUE(tokens.Next(&token, &error));
  EXPECT_EQ(token.kind, win32::RcToken::kNumber);
  EXPECT_EQ(token.number, 100);
  ASSERT_TRUE(tokens.Next(&token, &error));
  // The script has the keyword in capitals, so this also shows that Is ignores case.
  EXPECT_TRUE(token.Is("dialogex"));
  for (int i = 0; i < 3; ++i) tokens.Next(&token, &error);  // 0 , 0
  // Peek leaves the token in place, so the Next below returns the same BEGIN.
  ASSERT_TRUE(tokens.Peek(&token, &error));
  EXPECT_TRUE(token.Is("BEGIN"));
  EXPECT_EQ(token.line, 2);
  ASSERT_TRUE(tokens.Next(&token, &error));
  // SkipBlock expects its BEGIN to be consumed already and reads through the matching END. The
  // kEnd after it is the end of the input, not the END keyword.
  ASSERT_TRUE(tokens.SkipBlock(token.line, &error));
  ASSERT_TRUE(tokens.Next(&token, &error));
  EXPECT_EQ(token.kind, win32::RcToken::kEnd);
}

// Gives each test its own folder, because modules are loaded from real files by path.
class ResourceModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = win32::CreateUniqueTempFolder("qel-resources-");
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override {
    // The overload with an error code does not throw, so a failed cleanup cannot end the test run.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  // The temporary stream is closed at the end of its statement, so the file is complete before the
  // path is returned and loaded.
  std::string Write(const std::string& name, const std::string& text) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  std::string dir_;
};

TEST_F(ResourceModuleTest, LoadStringTruncation) {
  std::string path = Write("qel1033.rc", std::string("STRINGTABLE BEGIN 1 \"") + std::string(600, 'a') +
                                             "\" 2 \"short\" 3 \"ab\xC3\xA9\" END");
  HINSTANCE module = win32::LoadResourceModule(path.c_str());
  ASSERT_NE(module, nullptr);
  EXPECT_TRUE(win32::IsResourceModule(module));
  char buffer[512];
  // A long text is cut to 511 characters plus the terminator.
  EXPECT_EQ(LoadString(module, 1, buffer, sizeof(buffer)), 511);
  EXPECT_EQ(std::strlen(buffer), 511u);
  EXPECT_EQ(LoadString(module, 2, buffer, sizeof(buffer)), 5);
  EXPECT_STREQ(buffer, "short");
  // The size counts the terminator: 3 leaves room for two characters, and the result is the number
  // copied.
  EXPECT_EQ(LoadString(module, 2, buffer, 3), 2);
  EXPECT_STREQ(buffer, "sh");
  // Never half a UTF-8 sequence.
  EXPECT_EQ(LoadString(module, 3, buffer, 4), 2);
  // Size 4 has room for three bytes, but the third would be C3 without its A9, so the copy stops
  // after two.
  EXPECT_STREQ(buffer, "ab");
  // A missing id gives 0 and an empty buffer.
  EXPECT_EQ(LoadString(module, 99, buffer, sizeof(buffer)), 0);
  EXPECT_STREQ(buffer, "");
  std::string text;
  // LoadResourceString has no buffer to size and tells a missing id by returning false; the script
  // defines ids 1 to 3 only.
  EXPECT_TRUE(win32::LoadResourceString(module, 2, &text));
  EXPECT_EQ(text, "short");
  EXPECT_FALSE(win32::LoadResourceString(module, 4, &text));

  char name[4096];
  GetModuleFileName(module, name, sizeof(name));
  EXPECT_EQ(std::string(name), path);
  EXPECT_TRUE(FreeLibrary(module));
  // A freed handle may still be asked about and is no longer known as a resource module.
  EXPECT_FALSE(win32::IsResourceModule(module));
}

// LoadLibrary takes a script path too and gives a handle that LoadString accepts. The length is in
// bytes: the four letters of the text make 5, as the second one takes two.
TEST_F(ResourceModuleTest, LoadLibraryOfAScriptAndFailures) {
  std::string path = Write("rkw1031.rc", "STRINGTABLE BEGIN 5 \"f\xC3\xBCnf\" END");
  HMODULE module = LoadLibrary(path.c_str());
  ASSERT_NE(module, nullptr);
  char buffer[16];
  EXPECT_EQ(LoadString(module, 5, buffer, sizeof(buffer)), 5);
  EXPECT_STREQ(buffer, "f\xC3\xBCnf");
  EXPECT_EQ(GetProcAddress(module, "Anything"), nullptr);
  EXPECT_TRUE(FreeLibrary(module));

  std::string error;
  EXPECT_EQ(win32::LoadResourceModule((dir_ + "/missing1033.rc").c_str(), &error), nullptr);
  // The last error is read directly after the failed call, before the file writing below can
  // change it. A missing file and a script that does not parse give different codes.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  std::string bad = Write("bad1033.rc", "STRINGTABLE BEGIN IDS_X \"x\" END");
  EXPECT_EQ(win32::LoadResourceModule(bad.c_str(), &error), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
  EXPECT_NE(error.find("line 1"), std::string::npos);
}

// The script name is built from the module name: the folder stays, a leading lib and the ending
// from .so or .exe on go, and the language id and .rc are added. Thus libqelnc.so.4 with 1033
// gives qelnc1033.rc, and backslashes become slashes.
TEST_F(ResourceModuleTest, ScriptOfACodeModuleIsFoundByName) {
  struct Case {
    const char* module;
    LCID lcid;
    const char* script;
  };
  const Case cases[] = {
      {"/opt/qel/libqel.so", 1033, "/opt/qel/qel1033.rc"},
      {"/opt/qel/rkw", 1031, "/opt/qel/rkw1031.rc"},
      {"C:\\qel\\rkw.exe", 2052, "C:/qel/rkw2052.rc"},
      {"/opt/qel/libqelnc.so.4", 1033, "/opt/qel/qelnc1033.rc"},
  };
  for (const Case& c : cases) EXPECT_EQ(win32::ResourceScriptPathFor(c.module, c.lcid), c.script);

  // LoadString with a library's own handle reads the script beside it.
  std::string library = dir_ + "/libqelres.so";
  std::filesystem::copy_file(std::string(QEL_TESTS_BIN_DIR) + "/libqelwin32_testmodule.so", library);
  // The copied library is called libqelres.so, so its script has to be qelres1033.rc in the same
  // folder to be found.
  Write("qelres1033.rc", "STRINGTABLE BEGIN 17006 \"Version %s\" END");
  HMODULE module = LoadLibrary(library.c_str());
  ASSERT_NE(module, nullptr);
  char buffer[64];
  // The placeholder is returned as it stands, which makes ten characters; formatting is left to
  // the caller.
  EXPECT_EQ(LoadString(module, 17006, buffer, sizeof(buffer)), 10);
  EXPECT_STREQ(buffer, "Version %s");
  EXPECT_EQ(win32::ResourceScriptPath(module, 1033), dir_ + "/qelres1033.rc");
  FreeLibrary(module);
}

// Parses each script found below the resources folder. A failure is reported with its path and the
// loop goes on, so one run lists all the broken scripts.
TEST(ResourcesTest, TheSuitesEnglishModulesParse) {
  std::filesystem::path root = std::filesystem::path(QEL_SOURCE_DIR) / "resources";
  int scripts = 0;
  if (std::filesystem::exists(root)) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
      if (entry.path().extension() != ".rc") continue;
      std::ifstream in(entry.path(), std::ios::binary);
      // The extra parentheses around the first argument keep this from being read as a function
      // declaration.
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      std::map<UINT, std::string> strings;
      std::string error;
      EXPECT_TRUE(win32::ParseStringTables(text, &strings, &error)) << entry.path() << ": " << error;
      ++scripts;
    }
  }
  // Without this, a missing or empty folder would count as a pass although nothing was parsed.
  if (scripts == 0) GTEST_SKIP() << "no resource scripts yet";
}

}  // namespace
