// Start-up, language binding and the string loader. Binding a host
// program's own resource modules is checked in a child process: a copy of
// this test program in a temporary folder, beside small resource scripts
// written by the test, is started with a scenario to run.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/startup.h"
#include "qeltest/scoped_env.h"
#include "win32/msgbox.h"

extern char** environ;
namespace fs = std::filesystem;

namespace {

constexpr const char* kScenarioVar = "QEL_CORE_LANG_CHILD";
constexpr const char* kOutputVar = "QEL_CORE_LANG_OUT";

// ---- The child side ------------------------------------------------------------

std::string HostText(HINSTANCE module, UINT id) {
  CString text;
  return CdxLoadString(text, id, module) ? std::string(static_cast<LPCSTR>(text)) : "<none>";
}

// Runs one scenario in the copied program and writes its findings, one a line.
int RunChild(const std::string& scenario, std::ostream& out) {
  HINSTANCE self = GetModuleHandle(nullptr);
  const char* wantedText = std::getenv("QEL_CORE_LANG_WANTED");
  WORD wanted = static_cast<WORD>(wantedText != nullptr ? std::atoi(wantedText) : 0);
  if (scenario == "bind") {
    HINSTANCE resource = nullptr;
    WORD current = 0xFFFF;
    int result = CdxSetLanguage(self, wanted, resource, current);
    out << result << " " << current << " " << (resource != nullptr) << "\n";
    if (result == 1) {
      out << HostText(resource, 1) << "\n";
      // Asking again for the bound language loads and frees nothing.
      HINSTANCE before = resource;
      out << CdxSetLanguage(self, current, resource, current) << " " << (resource == before) << "\n";
    }
    return 0;
  }
  if (scenario == "enum") {
    DWORD index = 0;
    for (;;) {
      WORD lcid = CdxEnumLanguage(self, index);
      out << lcid << " ";
      if (lcid == 0xFFFF) break;
    }
    out << "\n" << index << "\n";
    return 0;
  }
  if (scenario == "host") {
    // The main program's start-up: the toolkit's module again for the chosen
    // language (current preset to 0xFFFF), then its own; only when both are
    // bound does the toolkit take its new module.
    HINSTANCE toolkit = CdxGetResource();
    WORD toolkitLcid = 0xFFFF;
    int first = CdxSetLanguage(CdxGetModule(), wanted, toolkit, toolkitLcid);
    HINSTANCE own = nullptr;
    WORD ownLcid = 0xFFFF;
    int second = CdxSetLanguage(self, wanted, own, ownLcid);
    if (first == 1 && second == 1) CdxSetResource(toolkit);
    CString name;
    CdxGetLanguageDesc(1033, name);
    CString caption;
    CdxLoadString(caption, 16426);
    out << first << " " << toolkitLcid << " " << second << " " << ownLcid << "\n"
        << static_cast<LPCSTR>(name) << "\n"
        << static_cast<LPCSTR>(caption) << "\n"
        << HostText(own, 1) << "\n";
    return 0;
  }
  if (scenario == "init") {
    // Start-up of a library whose folder may lack resource modules.
    std::string box = "<none>";
    SetMessageBoxHandler([&box](HWND, const std::string& text, const std::string&, UINT type) {
      box = text + ((type & MB_ICONMASK) == MB_ICONERROR ? " (error)" : "");
      return IDOK;
    });
    int result = CdxInitialize(self);
    out << result << "\n" << box << "\n" << CdxGetDatabasePath() << "\n";
    return 0;
  }
  out << "unknown scenario\n";
  return 2;
}

// Runs before the tests when this program was started as a child.
struct ChildEntry {
  ChildEntry() {
    const char* scenario = std::getenv(kScenarioVar);
    const char* output = std::getenv(kOutputVar);
    if (scenario == nullptr || output == nullptr) return;
    std::ofstream out(output);
    int code = RunChild(scenario, out);
    out.close();
    std::_Exit(code);
  }
} g_childEntry;

// ---- The parent side -----------------------------------------------------------

class HostProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = win32::CreateUniqueTempFolder("qelcore-host-");
    ASSERT_FALSE(dir_.empty());
    program_ = dir_ + "/host";
    std::error_code ec;
    fs::create_hard_link(win32::ProgramPath(), program_, ec);
    if (ec) fs::copy_file(win32::ProgramPath(), program_, ec);
    ASSERT_FALSE(ec) << ec.message();
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // A resource script of the host for one language.
  void WriteModule(int lcid, const std::string& text) {
    std::ofstream(dir_ + "/host" + std::to_string(lcid) + ".rc")
        << "STRINGTABLE\nBEGIN\n    1 \"" << text << "\"\nEND\n";
  }

  // Starts the copy with a scenario, a user language and a wanted language;
  // returns what it wrote.
  std::vector<std::string> Run(const std::string& scenario, const std::string& locale, int wanted) {
    std::string output = dir_ + "/out.txt";
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string v(*e);
      if (v.rfind("LC_", 0) == 0 || v.rfind("LANG=", 0) == 0 || v.rfind("LANGUAGE=", 0) == 0) {
        continue;
      }
      env.push_back(v);
    }
    env.push_back(std::string(kScenarioVar) + "=" + scenario);
    env.push_back(std::string(kOutputVar) + "=" + output);
    env.push_back("QEL_CORE_LANG_WANTED=" + std::to_string(wanted));
    env.push_back("LANG=" + locale);
    env.push_back("LC_ALL=" + locale);
    env.push_back("LC_MESSAGES=" + locale);
    std::vector<char*> envp;
    for (auto& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string arg0 = program_;
    char* argv[] = {arg0.data(), nullptr};
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, program_.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::ifstream in(output);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  std::string dir_;
  std::string program_;
};

}  // namespace

TEST_F(HostProgram, WantedLanguageIsBoundWhenItsModuleExists) {
  WriteModule(1033, "english host");
  WriteModule(1031, "german host");
  auto lines = Run("bind", "en_US.UTF-8", 1031);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "1 1031 1");
  EXPECT_EQ(lines[1], "german host");
  EXPECT_EQ(lines[2], "1 1");  // same language again: nothing loaded
}

TEST_F(HostProgram, AutomaticChoiceWalksTheTableAfterTheUserDefault) {
  // The user's language is German, but only the English module is there.
  WriteModule(1033, "english host");
  auto lines = Run("bind", "de_DE.UTF-8", 0);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "1 1033 1");
  EXPECT_EQ(lines[1], "english host");
}

TEST_F(HostProgram, UserDefaultIsPreferredInTheAutomaticChoice) {
  WriteModule(1033, "english host");
  WriteModule(1031, "german host");
  auto lines = Run("bind", "de_DE.UTF-8", 0);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "1 1031 1");
  EXPECT_EQ(lines[1], "german host");
}

TEST_F(HostProgram, LanguageOutsideTheTableIsIgnored) {
  WriteModule(1036, "french host");
  auto lines = Run("bind", "en_US.UTF-8", 1049);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "1 1036 1");
}

TEST_F(HostProgram, MalformedModuleIsPassedOver) {
  std::ofstream(dir_ + "/host1031.rc") << "STRINGTABLE\nBEGIN\n    1 \"unterminated\nEND\n";
  WriteModule(1041, "japanese host");
  auto lines = Run("bind", "de_DE.UTF-8", 1031);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "1 1041 1");  // 1031 cannot be read: the table walk goes on
  EXPECT_EQ(lines[1], "japanese host");
}

TEST_F(HostProgram, NoModuleFileBindsNothing) {
  auto lines = Run("bind", "en_US.UTF-8", 1033);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "0 65535 0");  // handle and language unchanged
}

TEST_F(HostProgram, EnumerationListsThePresentModules) {
  WriteModule(1031, "german host");
  WriteModule(2052, "chinese host");
  auto lines = Run("enum", "en_US.UTF-8", 0);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "0 1031 2052 65535 ");
  EXPECT_EQ(lines[1], "9");
}

TEST_F(HostProgram, HostBindsTheToolkitsEnglishModuleAndItsOwn) {
  WriteModule(1033, "english host");
  auto lines = Run("host", "en_US.UTF-8", 1033);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "1 1033 1 1033");
  EXPECT_EQ(lines[1], "English (United States)");
  EXPECT_EQ(lines[2], "Error");
  EXPECT_EQ(lines[3], "english host");
}

TEST_F(HostProgram, StartUpWithoutResourceModulesShowsTheMessageAndFails) {
  auto lines = Run("init", "en_US.UTF-8", 0);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "0");
  EXPECT_EQ(lines[1], "QEL localized resources not found (error)");
}

TEST_F(HostProgram, StartUpWithAResourceModuleFixesTheDatabasePath) {
  WriteModule(1034, "spanish host");
  auto lines = Run("init", "en_US.UTF-8", 0);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "1");
  EXPECT_EQ(lines[1], "<none>");
  EXPECT_EQ(lines[2], dir_ + "/qel.inf");
}

// ---- In this process: the toolkit bound its English module at load ----------

TEST(Startup, ToolkitBoundItsModuleBesideTheLibrary) {
  ASSERT_NE(CdxGetModule(), nullptr);
  ASSERT_NE(CdxGetResource(), nullptr) << "qel1033.rc missing beside libqel.so";
  EXPECT_EQ(std::string(CdxResourceModuleName(CdxGetModule(), 1033)), std::string(QEL_OUT_DIR) + "/qel1033.rc");
  EXPECT_EQ(std::string(CdxGetDatabasePath()), std::string(QEL_OUT_DIR) + "/qel.inf");
}

// The user settings file is beside the library unless the environment names
// another by its absolute path (each test run keeps its own there, so that
// one run's drive aliases never show in another's drive lists).
TEST(Startup, UserFileIsBesideTheLibraryUnlessTheEnvironmentNamesOne) {
  const std::string beside = std::string(QEL_OUT_DIR) + "/qeluser.dat";
  const struct {
    const char* value;  // null: unset
    std::string file;
  } cases[] = {
      {nullptr, beside},
      {"/run/elsewhere/own.dat", "/run/elsewhere/own.dat"},
      {"relative/own.dat", beside},
      {"", beside},
  };
  for (const auto& c : cases) {
    qeltest::ScopedEnv env("QEL_USER_FILE", c.value != nullptr ? c.value : "");
    if (c.value == nullptr) unsetenv("QEL_USER_FILE");  // the run's value comes back with `env`
    CString user;
    EXPECT_EQ(GetUserFile(user), 1) << (c.value ? c.value : "(unset)");
    EXPECT_EQ(std::string(user), c.file) << (c.value ? c.value : "(unset)");
  }
}

TEST(Startup, HostStringLoadingAlsoSearchesTheToolkitsTexts) {
  // The test program has no resource module of its own; the toolkit is
  // chained into its search list as an extension.
  CString text;
  EXPECT_TRUE(text.LoadString(16426));
  EXPECT_EQ(text, CString("Error"));
}

TEST(Startup, LanguageNames) {
  CString text;
  EXPECT_EQ(CdxGetLanguageDesc(0, text), 1);
  EXPECT_EQ(text, CString("Automatic"));
  EXPECT_EQ(CdxGetLanguageDesc(1031, text), 1);
  EXPECT_EQ(text, CString("German"));
  EXPECT_EQ(CdxGetLanguageDesc(2052, text), 1);
  EXPECT_EQ(text, CString("Chinese (Simplified)"));
  text = "stale";
  EXPECT_EQ(CdxGetLanguageDesc(1049, text), 0);
  EXPECT_TRUE(text.IsEmpty());
}

TEST(Startup, EveryLanguageAndCaptionHasAText) {
  for (UINT id = 16400; id <= 16408; ++id) {
    CString text;
    EXPECT_EQ(CdxLoadString(text, id), 1) << id;
    EXPECT_FALSE(text.IsEmpty()) << id;
  }
  for (UINT id = 16424; id <= 16430; ++id) {
    CString text;
    EXPECT_EQ(CdxLoadString(text, id), 1) << id;
  }
}

TEST(Startup, BuiltInTextsNeedNoModule) {
  HINSTANCE bound = CdxGetResource();
  CdxSetResource(nullptr);
  const std::pair<UINT, const char*> rows[] = {
      {16384, "%s"}, {16385, "qel.inf"}, {16386, "qelcddb.dat"}, {16387, "qelsrvc"}, {16388, "qeluser.dat"}};
  for (const auto& row : rows) {
    CString text;
    EXPECT_EQ(CdxLoadString(text, row.first), 1);
    EXPECT_EQ(std::string(text), row.second);
  }
  CString text = "stale";
  EXPECT_EQ(CdxLoadString(text, 16424), 0);  // nothing bound
  EXPECT_TRUE(text.IsEmpty());
  CdxSetResource(bound);
}

TEST(Startup, MissingStringIsEmpty) {
  CString text = "stale";
  EXPECT_EQ(CdxLoadString(text, 999), 0);
  EXPECT_TRUE(text.IsEmpty());
}

TEST(Startup, MaxBlocksTable) {
  const std::pair<int, DWORD> rows[] = {{0, 32}, {1, 28},  {2, 27},  {3, 27},  {4, 26},  {5, 28},
                                        {6, 32}, {32, 27}, {33, 26}, {34, 26}, {-1, 32}, {99, 32}};
  for (const auto& row : rows) {
    EXPECT_EQ(CdxMaxBlocks(static_cast<ECdxCDBlock>(row.first)), row.second) << row.first;
  }
}

TEST(Startup, WindowsVersionTable) {
  struct Row {
    DWORD platform, major, minor;
    int value;
  };
  const Row rows[] = {{1, 4, 0, 0},    {1, 4, 10, 8},  {1, 4, 90, 8},  {1, 5, 0, 16},  {1, 3, 0, -1},
                      {2, 3, 51, 256}, {2, 4, 0, 264}, {2, 5, 0, 272}, {2, 5, 1, 280}, {2, 5, 2, 280},
                      {2, 6, 0, -1},   {2, 10, 0, -1}, {0, 5, 1, -1},  {3, 4, 0, -1}};
  for (const Row& r : rows) {
    EXPECT_EQ(CdxWinVerFromVersion(r.platform, r.major, r.minor), r.value)
        << r.platform << " " << r.major << "." << r.minor;
  }
  // This system is neither of the two families.
  EXPECT_EQ(CdxGetWindowsVer(), CdxWinVerUnknown);
}

TEST(Startup, BuildLabel) {
  CString text;
  CdxStringID(text);
  EXPECT_EQ(text, CString("PROD"));
}

TEST(Startup, LanguageTable) {
  const WORD expected[] = {0, 1033, 1041, 1031, 1034, 1040, 1036, 1028, 2052};
  for (DWORD i = 0; i < 9; ++i) EXPECT_EQ(CdxLanguageAt(i), expected[i]);
  EXPECT_EQ(CdxLanguageAt(9), 0xFFFF);
}

TEST(Startup, RebindingTheToolkitsOwnLanguageKeepsTheModule) {
  HINSTANCE resource = CdxGetResource();
  WORD current = 1033;
  EXPECT_EQ(CdxSetLanguage(CdxGetModule(), 1033, resource, current), 1);
  EXPECT_EQ(resource, CdxGetResource());
}
