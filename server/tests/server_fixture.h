// A temporary folder per test with its own registry hives, server folder and
// named-object namespace.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "qeltest/temp_folder.h"
#include "win32/files.h"
#include "win32/registry.h"

// Prepares the environment a server test runs in and gives it shortcuts to the settings stored in
// the registry. SetUp points three environment variables at paths and a name derived from one new
// folder, so it has to run before code that reads them. The static helpers keep no state: each
// opens the server's key, does one thing and closes it again.
class ServerFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_.emplace("qelns");
    root_ = folder_->Path();
    server_ = root_ + "/server";
    std::filesystem::create_directories(server_ + "/backgrounds");
    setenv("QEL_REGISTRY_DIR", (root_ + "/registry").c_str(), 1);
    setenv("QEL_SERVER_DIR", server_.c_str(), 1);
    // Process id and the root's last six characters together keep names apart between processes
    // and between tests: process 4321 with a root ending in Ab12Cd gives qelns4321Ab12Cd.
    setenv("QEL_OBJECT_NAMESPACE", ("qelns" + std::to_string(getpid()) + root_.substr(root_.size() - 6)).c_str(), 1);
  }
  void TearDown() override {
    unsetenv("QEL_SERVER_DIR");
    folder_.reset();
  }

  static std::string ReadText(const std::string& path) { return qeltest::ReadFileText(path); }
  static std::vector<std::string> Lines(const std::string& text) { return qeltest::SplitLines(text); }
  static void SetDword(const char* name, DWORD value) {
    HKEY key = nullptr;
    // A failed assertion leaves only this helper; the calling test runs on without the value set.
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Software\\Tamix\\MasteringServer", 0, nullptr, 0, KEY_ALL_ACCESS,
                             nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueEx(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
    RegCloseKey(key);
  }
  static void SetText(const char* name, const std::string& text) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Software\\Tamix\\MasteringServer", 0, nullptr, 0, KEY_ALL_ACCESS,
                             nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The size counts the terminating zero, so "abc" is stored as 4 bytes.
    RegSetValueEx(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                  static_cast<DWORD>(text.size() + 1));
    RegCloseKey(key);
  }
  // The stored DWORD, or -1 when missing.
  static long long StoredDword(const char* name) {
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Tamix\\MasteringServer", 0, KEY_READ, &key) != ERROR_SUCCESS) {
      return -1;
    }
    DWORD value = 0, size = 4, type = 0;
    LSTATUS rc = RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    // The wider return type keeps a stored 0xFFFFFFFF (4294967295) distinct from the -1 for a
    // missing value.
    return rc == ERROR_SUCCESS ? static_cast<long long>(value) : -1;
  }
  static bool HasValue(const char* name) {
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Tamix\\MasteringServer", 0, KEY_READ, &key) != ERROR_SUCCESS) {
      return false;
    }
    // With no buffers passed, the query only tests existence, so a value of whatever type or size
    // counts.
    LSTATUS rc = RegQueryValueEx(key, name, nullptr, nullptr, nullptr, nullptr);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS;
  }

  std::optional<qeltest::TempFolder> folder_;
  std::string root_;
  std::string server_;
};
