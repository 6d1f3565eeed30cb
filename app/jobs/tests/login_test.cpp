// The login dialog of a network recorder, offscreen.
#include <gtest/gtest.h>

#include <cstring>

#include "devices/net_recorder.h"
#include "jobs/login_dlg.h"
#include "ui/testkit/uitest.h"

namespace {

// Each test starts from a record that already holds a user and a password, so an entry that was
// stored can be told from one left untouched.
class LoginDialog : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    qeluitest::Init();
    qeluitest::UseProgramModule();
  }
  CCdxNetInfo record;
  void SetUp() override {
    std::strcpy(record.m_ip, "10.0.0.7");
    std::strcpy(record.m_hostName, "burner.lan");
    std::strcpy(record.m_serverName, "Copy room");
    record.m_servicePort = 6100;
    std::strcpy(record.m_user, "old");
    std::strcpy(record.m_password, "secret");
  }
};

TEST_F(LoginDialog, ShowsTheServerAndStoresTheEntries) {
  CLoginDlg dialog(&record);
  // Create makes the dialog modeless and returns at once, so the test can type and click itself;
  // DoModal would not come back until the dialog was closed.
  ASSERT_TRUE(dialog.Create(CLoginDlg::kTemplate));
  CString text;
  dialog.GetDlgItemText(CLoginDlg::kServerName, text);
  EXPECT_STREQ(text, "Copy room");
  dialog.GetDlgItemText(CLoginDlg::kHostName, text);
  EXPECT_STREQ(text, "burner.lan");
  dialog.GetDlgItemText(CLoginDlg::kPort, text);
  EXPECT_STREQ(text, "6100");
  // The edits start empty: the stored password is never shown.
  dialog.GetDlgItemText(CLoginDlg::kPassword, text);
  EXPECT_STREQ(text, "");
  qeluitest::Snap(&dialog, "login");
  qeluitest::Type(&dialog, CLoginDlg::kUser, "operator");
  qeluitest::Type(&dialog, CLoginDlg::kPassword, "s3cret");
  qeluitest::Click(&dialog, CLoginDlg::kLogin);
  // The messages are pumped before the record is read, so that the click has taken full effect.
  qeluitest::Pump();
  EXPECT_STREQ(record.m_user, "operator");
  EXPECT_STREQ(record.m_password, "s3cret");
}

// Both entries are 17 characters long and lose their last two: the user ends at "o" and the
// password at "E", each the fifteenth character. The cut falls on what reaches the record,
// whatever the edits may display.
TEST_F(LoginDialog, EntriesAreCutToFifteenCharacters) {
  CLoginDlg dialog(&record);
  ASSERT_TRUE(dialog.Create(CLoginDlg::kTemplate));
  qeluitest::Type(&dialog, CLoginDlg::kUser, "abcdefghijklmnopq");
  qeluitest::Type(&dialog, CLoginDlg::kPassword, "0123456789ABCDEFG");
  qeluitest::Click(&dialog, CLoginDlg::kLogin);
  qeluitest::Pump();
  EXPECT_STREQ(record.m_user, "abcdefghijklmno");
  EXPECT_STREQ(record.m_password, "0123456789ABCDE");
}

// The typed user must not reach the record while the dialog is open or when it is cancelled; the
// password, which was not typed over, has to survive as well.
TEST_F(LoginDialog, CancelLeavesTheRecord) {
  CLoginDlg dialog(&record);
  ASSERT_TRUE(dialog.Create(CLoginDlg::kTemplate));
  qeluitest::Type(&dialog, CLoginDlg::kUser, "someone");
  qeluitest::Click(&dialog, IDCANCEL);
  qeluitest::Pump();
  EXPECT_STREQ(record.m_user, "old");
  EXPECT_STREQ(record.m_password, "secret");
}

}  // namespace
