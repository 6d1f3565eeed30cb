// Version records read from the version block of a module's resource
// script, and "open" handed to the desktop's opener.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "win32/shellexec.h"
#include "win32/version.h"
#include "win32/winuser.h"
#include "qeltest/ready.h"
#include "qeltest/temp_folder.h"

namespace {

// The string table holds the text FILEVERSION 9,9,9,9 as a trap: a plain text search would find it
// before the real statement. File and product version differ so that a mix-up of the two shows.
const char kVersioned[] = R"RC(LANGUAGE 9, 1
STRINGTABLE
BEGIN
    1 "FILEVERSION 9,9,9,9"
END

1 VERSIONINFO
 FILEVERSION 4,60,1214,0
 PRODUCTVERSION 4,61,7,2
 FILEFLAGSMASK 0x3f
 FILEFLAGS 0x0
 FILEOS 0x4
 FILETYPE 0x1
 FILESUBTYPE 0x0
BEGIN
    BLOCK "StringFileInfo"
    BEGIN
        BLOCK "040904b0"
        BEGIN
            VALUE "FileVersion", "4.60.1214"
            VALUE "ProductName", "Spinvault"
        END
    END
    BLOCK "VarFileInfo"
    BEGIN
        VALUE "Translation", 0x409, 1200
    END
END
)RC";

// Gives each test a fresh folder below /tmp and removes it with its contents afterwards.
class Folder : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array is needed because mkdtemp replaces the X characters in place.
    char dir[] = "/tmp/qelwin32ver-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    tmp = dir;
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(tmp, ec);
  }
  std::string tmp;
};

// Each version has four 16-bit parts packed in pairs, the first of a pair in the high half. For
// 4,60,1214,0 the MS word is 4 * 65536 + 60 and the LS word 1214 * 65536 + 0.
TEST(VersionBlock, FixedPartAndTexts) {
  VS_FIXEDFILEINFO fixed{};
  std::string strings;
  ASSERT_TRUE(win32::ParseVersionInfo(kVersioned, &fixed, &strings));
  EXPECT_EQ(fixed.dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(fixed.dwFileVersionMS, (4u << 16) | 60u);
  EXPECT_EQ(fixed.dwFileVersionLS, 1214u << 16);
  EXPECT_EQ(fixed.dwProductVersionMS, (4u << 16) | 61u);
  EXPECT_EQ(fixed.dwProductVersionLS, (7u << 16) | 2u);
  EXPECT_EQ(fixed.dwFileOS, 4u);
  // Path and text sit in one string with a NUL between them, so the needle needs an explicit
  // length; a C string would end at the NUL. The escape has three octal digits so that the 4 after
  // it stays a character.
  EXPECT_NE(strings.find(std::string("\\StringFileInfo\\040904b0\\FileVersion\0004.60.1214", 45)), std::string::npos);
}

// A script without a block and one with a broken block both give false. The first case has the
// keyword only inside a string, which does not count as a block.
TEST(VersionBlock, ScriptsWithoutOrWithABrokenBlock) {
  struct Case {
    const char* what;
    std::string script;
  };
  const std::vector<Case> cases = {
      {"no block", "STRINGTABLE\nBEGIN\n 1 \"VERSIONINFO\"\nEND\n"},
      {"short version", "1 VERSIONINFO\n FILEVERSION 1,2\nBEGIN\nEND\n"},
      {"unknown statement", "1 VERSIONINFO\n FILEVERSION 1,2,3,4\n COLOUR 3\nBEGIN\nEND\n"},
      {"unclosed", "1 VERSIONINFO\n FILEVERSION 1,2,3,4\nBEGIN\n BLOCK \"StringFileInfo\"\n BEGIN\n"},
      {"value without text", "1 VERSIONINFO\nBEGIN\n VALUE \"x\"\nEND\n"},
  };
  for (const Case& c : cases) {
    VS_FIXEDFILEINFO fixed{};
    std::string strings;
    EXPECT_FALSE(win32::ParseVersionInfo(c.script, &fixed, &strings)) << c.what;
  }
}

// The program is just a few bytes of text, so the record can come only from the script. Before
// tool1033.rc exists the size is 0, which is how a file without a record is told.
TEST_F(Folder, AFilesRecordComesFromTheScriptBesideIt) {
  const std::string program = tmp + "/tool";
  std::ofstream(program) << "binary";
  DWORD handle = 1;
  EXPECT_EQ(GetFileVersionInfoSize(program.c_str(), &handle), 0u);
  std::ofstream(tmp + "/tool1033.rc") << kVersioned;
  DWORD size = GetFileVersionInfoSize(program.c_str(), &handle);
  ASSERT_GT(size, sizeof(VS_FIXEDFILEINFO));
  std::vector<BYTE> data(size);
  // A buffer even one byte smaller than the reported size is refused.
  EXPECT_FALSE(GetFileVersionInfo(program.c_str(), handle, size - 1, data.data()));
  ASSERT_TRUE(GetFileVersionInfo(program.c_str(), handle, size, data.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  // The root path gives the fixed part. The pointer leads into data, so it is valid only while
  // that vector lives unchanged.
  ASSERT_TRUE(VerQueryValue(data.data(), "\\", reinterpret_cast<LPVOID*>(&fixed), &length));
  EXPECT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  EXPECT_EQ(fixed->dwFileVersionMS >> 16, 4u);
  char* text = nullptr;
  // The block name is asked for with a capital B while the script has a small one, so names are
  // matched without regard to case.
  ASSERT_TRUE(
      VerQueryValue(data.data(), "\\StringFileInfo\\040904B0\\ProductName", reinterpret_cast<LPVOID*>(&text), &length));
  EXPECT_STREQ(text, "Spinvault");
  EXPECT_FALSE(
      VerQueryValue(data.data(), "\\StringFileInfo\\040904b0\\Missing", reinterpret_cast<LPVOID*>(&text), &length));
  // A buffer that was not filled by GetFileVersionInfo is refused, even for the root path.
  BYTE junk[64] = {0};
  EXPECT_FALSE(VerQueryValue(junk, "\\", reinterpret_cast<LPVOID*>(&fixed), &length));
}

// A recording opener first on PATH.
class Open : public Folder {
 protected:
  // The base runs first because the paths here are built from tmp. The old PATH is copied before
  // setenv replaces it, as the pointer from getenv may not outlive that call.
  void SetUp() override {
    Folder::SetUp();
    std::filesystem::create_directories(tmp + "/bin");
    log = tmp + "/opened";
    // The script puts each argument in brackets on a line of its own, so a path split at a space
    // would show as two lines.
    std::ofstream(tmp + "/bin/xdg-open") << "#!/bin/sh\nout=$(for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done)\n"
                                         << "printf '%s\\n' \"$out\" >> '" << log << "'\n";
    ::chmod((tmp + "/bin/xdg-open").c_str(), 0755);
    path = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", (tmp + "/bin:" + path).c_str(), 1);
  }
  // The environment belongs to the whole process, so PATH must be put back or later tests would
  // search a deleted folder.
  void TearDown() override {
    setenv("PATH", path.c_str(), 1);
    Folder::TearDown();
  }
  // ShellExecute can return before the opener has written its log, hence the wait before reading.
  std::string Opened() {
    // The opener writes its arguments in one piece, so that a log that is
    // not empty is whole.
    qeltest::WaitUntil([&] { return !qeltest::ReadFileText(log).empty(); });
    std::ifstream in(log);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // ShellExecute returns a number in the guise of a handle: above 32 means success, anything else
  // is an error code.
  static uintptr_t Result(HINSTANCE h) { return reinterpret_cast<uintptr_t>(h); }
  std::string log, path;
};

// The name has a space, a semicolon, a command substitution and a quote, all of which a shell
// would act on if the path were pasted into a command line.
TEST_F(Open, AFileIsHandedOverAsOneArgument) {
  const std::string odd = tmp + "/a b;$(touch x)'.pdf";
  std::ofstream(odd) << "%PDF";
  EXPECT_GT(Result(ShellExecute(nullptr, "open", odd.c_str(), nullptr, nullptr, SW_SHOW)), 32u);
  EXPECT_EQ(Opened(), "[" + odd + "]\n");
  EXPECT_FALSE(std::filesystem::exists(tmp + "/x"));
}

// No file has this name, so a check for existence would make the call fail. The address has to
// reach the opener unchanged.
TEST_F(Open, AnAddressIsNotCheckedAsAFile) {
  EXPECT_GT(Result(ShellExecute(nullptr, "open", "https://example.org/a?b=c", nullptr, nullptr, SW_SHOW)), 32u);
  EXPECT_EQ(Opened(), "[https://example.org/a?b=c]\n");
}

// The codes differ by what is missing: 2 for the file, 3 for its folder and 31 for the opener.
TEST_F(Open, MissingFilesAndAMissingOpener) {
  EXPECT_EQ(Result(ShellExecute(nullptr, "open", (tmp + "/none.pdf").c_str(), nullptr, nullptr, SW_SHOW)), 2u);
  EXPECT_EQ(Result(ShellExecute(nullptr, "open", (tmp + "/no/such.pdf").c_str(), nullptr, nullptr, SW_SHOW)), 3u);
  // The file must exist here, or the call would stop with 2 before it looked for an opener.
  std::ofstream(tmp + "/there.pdf") << "%PDF";
  setenv("PATH", (tmp + "/empty").c_str(), 1);
  EXPECT_EQ(Result(ShellExecute(nullptr, "open", (tmp + "/there.pdf").c_str(), nullptr, nullptr, SW_SHOW)), 31u);
  // The log is created only by the recording opener, so its absence shows that none of the three
  // calls started it.
  EXPECT_FALSE(std::filesystem::exists(log));
}

}  // namespace
