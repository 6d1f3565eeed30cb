// Modules: loading by path and by Windows name, symbols, module file names.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "win32/files.h"
#include "win32/modules.h"

namespace {

const std::string kModuleName = "qelwin32_testmodule";

std::string TestModulePath() { return std::string(QEL_TESTS_BIN_DIR) + "/lib" + kModuleName + ".so"; }

// The address of a function as a plain pointer.
template <class F>
const void* AddressOf(F* function) {
  const void* address = nullptr;
  static_assert(sizeof(function) == sizeof(address));
  std::memcpy(&address, &function, sizeof(address));
  return address;
}

std::string SelfExe() {
  char buffer[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof(buffer));
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

TEST(ModulesTest, DeliverableNames) {
  struct Case {
    const char* in;
    const char* out;
  };
  // clang-format off
  const Case cases[] = {
      {"qelnc.dll", "libqelnc.so"},   {"QELNC.DLL", "libQELNC.so"},     {"rkw.exe", "rkw"},
      {"C:\\dir\\x.dll", "C:/dir/libx.so"}, {"/opt/qel/qelup.EXE", "/opt/qel/qelup"}, {"libqel.so", "libqel.so"},
      {"qel1033.rc", "qel1033.rc"},   {".dll", ".dll"},
  };
  // clang-format on
  for (const Case& c : cases) EXPECT_EQ(win32::DeliverableFileName(c.in), c.out) << c.in;
}

TEST(ModulesTest, LoadByPathAndSymbols) {
  HMODULE module = LoadLibrary(TestModulePath().c_str());
  ASSERT_NE(module, nullptr) << TestModulePath();
  auto answer = reinterpret_cast<int (*)()>(GetProcAddress(module, "QelTestModuleAnswer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  EXPECT_EQ(GetProcAddress(module, "NoSuchFunction"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  EXPECT_EQ(GetProcAddress(module, reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(1))), nullptr);

  char name[PATH_MAX];
  DWORD length = GetModuleFileName(module, name, sizeof(name));
  char real[PATH_MAX];
  ASSERT_NE(::realpath(TestModulePath().c_str(), real), nullptr);
  EXPECT_EQ(std::string(name, length), real);

  // The library finds its own handle, and so does an address lookup.
  auto self = reinterpret_cast<HMODULE (*)()>(GetProcAddress(module, "QelTestModuleSelf"));
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(self(), module);
  EXPECT_EQ(win32::ModuleFromAddress(AddressOf(answer)), module);
  HMODULE byAddress = nullptr;
  EXPECT_TRUE(GetModuleHandleEx(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                static_cast<LPCSTR>(AddressOf(answer)), &byAddress));
  EXPECT_EQ(byAddress, module);
  EXPECT_TRUE(FreeLibrary(module));
}

TEST(ModulesTest, LoadByWindowsNameFromTheProgramFolder) {
  // The test program and the library share a folder: "X.dll" finds libX.so.
  HMODULE module = LoadLibrary((kModuleName + ".dll").c_str());
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(GetModuleHandle((kModuleName + ".dll").c_str()), module);
  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_EQ(LoadLibrary("no_such_module.dll"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

TEST(ModulesTest, BareNamesSearchTheCallingModulesFolder) {
  std::string dir = win32::CreateUniqueTempFolder("qel-modules-");
  ASSERT_FALSE(dir.empty());
  std::filesystem::copy_file(TestModulePath(), dir + "/libqelcaller.so");
  std::filesystem::copy_file(TestModulePath(), dir + "/libqelsibling.so");
  HMODULE caller = LoadLibrary((dir + "/libqelcaller.so").c_str());
  ASSERT_NE(caller, nullptr);
  auto load = reinterpret_cast<HMODULE (*)(const char*)>(GetProcAddress(caller, "QelTestModuleLoad"));
  ASSERT_NE(load, nullptr);
  HMODULE sibling = load("qelsibling.dll");
  ASSERT_NE(sibling, nullptr);
  char name[PATH_MAX];
  GetModuleFileName(sibling, name, sizeof(name));
  char real[PATH_MAX];
  ASSERT_NE(::realpath((dir + "/libqelsibling.so").c_str(), real), nullptr);
  EXPECT_STREQ(name, real);
  // The program's own lookup does not see that folder.
  EXPECT_EQ(LoadLibrary("qelsibling.dll"), nullptr);
  FreeLibrary(sibling);
  FreeLibrary(caller);
  std::filesystem::remove_all(dir);
}

TEST(ModulesTest, NotALibrary) {
  std::string dir = win32::CreateUniqueTempFolder("qel-modules-");
  ASSERT_FALSE(dir.empty());
  std::string fake = dir + "/libfake.so";
  std::ofstream(fake) << "not an ELF file";
  EXPECT_EQ(LoadLibrary(fake.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_EXE_FORMAT));
  std::filesystem::remove_all(dir);
}

TEST(ModulesTest, ProgramFileName) {
  std::string exe = SelfExe();
  ASSERT_FALSE(exe.empty());
  char name[PATH_MAX];
  DWORD length = GetModuleFileName(nullptr, name, sizeof(name));
  EXPECT_EQ(std::string(name, length), exe);
  EXPECT_EQ(GetModuleFileName(GetModuleHandle(nullptr), name, sizeof(name)), length);
  EXPECT_EQ(win32::ProgramFolder(), exe.substr(0, exe.rfind('/')));
  // The program's own code belongs to the program's module.
  EXPECT_EQ(win32::ModuleFromAddress(AddressOf(&SelfExe)), GetModuleHandle(nullptr));
  EXPECT_EQ(QEL_THIS_MODULE(), GetModuleHandle(nullptr));
  // Truncation: size - 1 characters, the terminator, the size as result.
  char small[8];
  EXPECT_EQ(GetModuleFileName(nullptr, small, sizeof(small)), sizeof(small));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(std::string(small), exe.substr(0, 7));
}

}  // namespace
