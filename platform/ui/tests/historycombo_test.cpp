// The history combo box: newest first, no duplicates, a bounded list, kept
// in the user's profile under "HistoryCombo" and restored by a new control.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "ui/afxwin.h"
#include "ui/historycombo.h"
#include "ui/testkit/uitest.h"
#include "ui/winapp.h"
#include "win32/registry.h"

namespace {

const char kScript[] = R"rc(
700 DIALOGEX 0, 0, 200, 60
STYLE DS_SETFONT | WS_POPUP | WS_CAPTION
CAPTION "History"
FONT 8, "MS Shell Dlg"
BEGIN
    CONTROL         "", 701, "ComboBox", CBS_DROPDOWN | WS_VSCROLL | WS_TABSTOP, 5, 5, 150, 80
END
)rc";

class History : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    qeluitest::Init();
    qeluitest::UseScript(kScript);
  }
  void SetUp() override {
    char dir[] = "/tmp/qelhist-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    tmp = dir;
    setenv("QEL_REGISTRY_DIR", dir, 1);
    app = std::make_unique<CWinApp>("Spinvault");
    app->SetRegistryKey("Tamix");
    ASSERT_TRUE(dlg.Create(700));
  }
  void TearDown() override {
    dlg.DestroyWindow();
    app.reset();
    unsetenv("QEL_REGISTRY_DIR");
    std::error_code ec;
    std::filesystem::remove_all(tmp, ec);
  }
  static std::vector<std::string> Entries(COXHistoryCombo& c) {
    std::vector<std::string> out;
    for (int i = 0; i < c.GetCount(); ++i) {
      CString s;
      c.GetLBText(i, s);
      out.push_back(static_cast<LPCTSTR>(s));
    }
    return out;
  }
  std::string tmp;
  std::unique_ptr<CWinApp> app;
  CDialog dlg{700};
};

TEST_F(History, NewestFirstWithoutDuplicatesAndBounded) {
  COXHistoryCombo combo;
  ASSERT_TRUE(combo.SubclassDlgItem(701, &dlg));
  combo.SetMaxHistoryCount(3);
  qeluitest::Type(&dlg, 701, "/srv/a");
  EXPECT_TRUE(combo.AddNewItemToHistory());
  EXPECT_TRUE(combo.AddNewItemToHistory("/srv/b"));
  EXPECT_TRUE(combo.AddNewItemToHistory("/SRV/A"));
  EXPECT_EQ(Entries(combo), (std::vector<std::string>{"/SRV/A", "/srv/b"}));
  combo.AddNewItemToHistory("/srv/c");
  combo.AddNewItemToHistory("/srv/d");
  EXPECT_EQ(Entries(combo), (std::vector<std::string>{"/srv/d", "/srv/c", "/SRV/A"}));
  EXPECT_FALSE(combo.AddNewItemToHistory(""));
  combo.SetMaxHistoryCount(1);
  EXPECT_EQ(Entries(combo), (std::vector<std::string>{"/srv/d"}));
  EXPECT_FALSE(combo.SaveContents()) << "no persistence name";
}

TEST_F(History, ListIsKeptInTheProfileAndRestored) {
  {
    COXHistoryCombo combo;
    ASSERT_TRUE(combo.SubclassDlgItem(701, &dlg));
    combo.SetAutoPersistent("CddbRemoteHistory");
    EXPECT_EQ(combo.GetCount(), 0);
    combo.AddNewItemToHistory("freedb.example:8880");
    combo.AddNewItemToHistory("cddb.example:888");
    combo.UnsubclassWindow();
  }
  HKEY k = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Tamix\\Spinvault\\HistoryCombo", 0, KEY_READ, &k),
            ERROR_SUCCESS);
  DWORD type = 0, size = 0;
  ASSERT_EQ(RegQueryValueEx(k, "CddbRemoteHistory", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_MULTI_SZ);
  RegCloseKey(k);
  dlg.DestroyWindow();
  ASSERT_TRUE(dlg.Create(700));
  COXHistoryCombo again;
  ASSERT_TRUE(again.SubclassDlgItem(701, &dlg));
  again.SetWindowText("typed");
  again.SetAutoPersistent("CddbRemoteHistory");
  EXPECT_EQ(Entries(again), (std::vector<std::string>{"cddb.example:888", "freedb.example:8880"}));
  CString text;
  again.GetWindowText(text);
  EXPECT_STREQ(static_cast<LPCTSTR>(text), "typed") << "restoring keeps what is typed";
  // Another name is another list.
  EXPECT_FALSE(again.RestoreContents("SourceImage"));
  EXPECT_EQ(again.GetCount(), 0);
}

TEST_F(History, DamagedValueRestoresNothing) {
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\Tamix\\Spinvault\\HistoryCombo", 0, nullptr, 0, KEY_WRITE,
                           nullptr, &k, nullptr),
            ERROR_SUCCESS);
  const BYTE number[4] = {1, 2, 3, 4};
  RegSetValueEx(k, "FltHistory", 0, REG_DWORD, number, 4);
  const char unterminated[] = {'/', 'x'};
  RegSetValueEx(k, "DestinationImage", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(unterminated), 2);
  RegCloseKey(k);
  COXHistoryCombo combo;
  ASSERT_TRUE(combo.SubclassDlgItem(701, &dlg));
  EXPECT_FALSE(combo.RestoreContents("FltHistory"));
  EXPECT_EQ(combo.GetCount(), 0);
  EXPECT_TRUE(combo.RestoreContents("DestinationImage"));
  EXPECT_EQ(Entries(combo), (std::vector<std::string>{"/x"}));
}

}  // namespace
