// Shared set-up of the shell tests: headless UI, the program's English
// resource module, fixed answers for drives, names and languages, and a
// per-test protection key.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "shell/shell_services.h"
#include "ui/testkit/uitest.h"

class ShellTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    qeluitest::Init();
    qeluitest::UseProgramModule();
  }

  void SetUp() override {
    char dir[] = "/tmp/qelshell-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    tmp = dir;
    setenv("QEL_PROTECT_KEY", (tmp + "/protect.key").c_str(), 1);
    setenv("QEL_REGISTRY_DIR", (tmp + "/registry").c_str(), 1);
    ShellServices& s = Services();
    s.tempPathOnBiggestDrive = [](bool) { return std::string("/srv/scratch"); };
    s.libraryId = [] { return std::string("Library 4.60"); };
    s.fullPath = [](const std::string& p) { return p; };
    s.languages = [] {
      return std::vector<std::pair<WORD, std::string>>{{0, ""}, {1033, "English"}, {1031, "German"}};
    };
    // C: fixed, D: CD-ROM, E: removable, R: RAM disk, Z: unknown kind.
    s.logicalDrives = [] { return (1u << 2) | (1u << 3) | (1u << 4) | (1u << 17) | (1u << 25); };
    s.driveType = [](const std::string& root) -> UINT {
      switch (root.empty() ? 0 : root[0]) {
        case 'C': return 3;
        case 'D': return 5;
        case 'E': return 2;
        case 'R': return 6;
        default: return 0;
      }
    };
    s.computerName = [] { return std::string("host"); };
    s.userName = [] { return std::string("user"); };
    qeluitest::TakeMessageBoxes();
  }

  void TearDown() override {
    ResetServices();
    unsetenv("QEL_PROTECT_KEY");
    unsetenv("QEL_REGISTRY_DIR");
    std::error_code ec;
    std::filesystem::remove_all(tmp, ec);
  }

  std::string tmp;
};
