// The application object: its profile in the user hive and its main loop.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "ui/afxwin.h"
#include "ui/testkit/uitest.h"
#include "ui/winapp.h"
#include "win32/registry.h"

namespace {

class App : public ::testing::Test {
 protected:
  void SetUp() override {
    qeluitest::Init();
    char dir[] = "/tmp/qelapp-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    tmp = dir;
    setenv("QEL_REGISTRY_DIR", dir, 1);
  }
  void TearDown() override {
    unsetenv("QEL_REGISTRY_DIR");
    std::error_code ec;
    std::filesystem::remove_all(tmp, ec);
  }
  std::string tmp;
};

TEST_F(App, ProfileValuesLiveUnderTheCompanyAndApplicationKey) {
  CWinApp app("Spinvault");
  app.SetRegistryKey("Tamix");
  EXPECT_EQ(AfxGetApp(), &app);
  EXPECT_EQ(app.GetProfileInt("Settings", "CacheMB", 128), 128u);
  EXPECT_TRUE(app.WriteProfileInt("Settings", "CacheMB", 64));
  EXPECT_EQ(app.GetProfileInt("Settings", "CacheMB", 128), 64u);
  EXPECT_TRUE(app.WriteProfileString("Tip", "Text", "hello"));
  EXPECT_STREQ(static_cast<LPCTSTR>(app.GetProfileString("Tip", "Text", "")), "hello");
  EXPECT_EQ(app.GetProfileInt("Tip", "Text", 5), 5u) << "a text is not a number";
  const BYTE blob[] = {0, 1, 2, 255};
  EXPECT_TRUE(app.WriteProfileBinary("Settings", "Blob", blob, sizeof blob));
  BYTE* got = nullptr;
  UINT n = 0;
  ASSERT_TRUE(app.GetProfileBinary("Settings", "Blob", &got, &n));
  ASSERT_EQ(n, 4u);
  EXPECT_EQ(got[3], 255);
  delete[] got;
  EXPECT_TRUE(app.WriteProfileString("Tip", "Text", nullptr));
  EXPECT_STREQ(static_cast<LPCTSTR>(app.GetProfileString("Tip", "Text", "gone")), "gone");
  // The same values through the registry calls.
  HKEY k = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Tamix\\Spinvault\\Settings", 0, KEY_READ, &k), ERROR_SUCCESS);
  RegCloseKey(k);
}

TEST_F(App, RunCallsIdleUntilItIsDoneAndEndsOnQuit) {
  class Counting : public CWinApp {
   public:
    Counting() : CWinApp("Test") {}
    std::vector<LONG> counts;
    int exits = 0;
    BOOL OnIdle(LONG count) override {
      counts.push_back(count);
      if (count == 2) PostQuitMessage(3);
      return count < 2;
    }
    int ExitInstance() override {
      ++exits;
      return 0;
    }
  } app;
  EXPECT_EQ(app.Run(), 3);
  EXPECT_EQ(app.counts, (std::vector<LONG>{0, 1, 2}));
  EXPECT_EQ(app.exits, 1);
}

}  // namespace
