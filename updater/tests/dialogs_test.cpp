// The updater's dialogs offscreen, against a fake update service and a
// package server: the reports of the query's answers, downloads, the start
// of signed packages only, cancelling, and the real program.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "qeltest/peer_tool.h"
#include "qeltest/ready.h"
#include "qeltest/scoped_env.h"
#include "qeltest/temp_folder.h"
#include "ui/dialog.h"
#include "ui/filedlg.h"
#include "ui/gdi.h"
#include "ui/pictures.h"
#include "ui/program_module.h"
#include "ui/rcscript.h"
#include "ui/testkit/input.h"
#include "ui/testkit/uitest.h"
#include "update_query.h"
#include "updater_dialogs.h"
#include "updater_fixture.h"
#include "updater_state.h"

namespace {

using updatertest::SetUpdaterValue;

std::string Meta(const std::string& name, const std::string& content) {
  return "<meta name=\"" + name + "\" content=\"" + content + "\">";
}

std::string ItemText(CWnd* d, int id) {
  CString text;
  d->GetDlgItemText(id, text);
  return static_cast<LPCTSTR>(text);
}

// A dialog that has ended (its loop returns once the handler that ended it
// returns).
bool Ended(CDialog* d) { return d->ModalResult() != -1; }

bool Visible(CWnd* d, int id) { return (GetWindowLong(qeluitest::Item(d, id), GWL_STYLE) & WS_VISIBLE) != 0; }
bool Enabled(CWnd* d, int id) { return d->GetDlgItem(id)->IsWindowEnabled() != FALSE; }

// A control's rectangle in the dialog's client co-ordinates.
RECT ItemRect(CWnd* d, int id) {
  RECT r{};
  d->GetDlgItem(id)->GetWindowRect(&r);
  // The window rectangle comes in screen co-ordinates. Converted to the client area, it can index
  // the pixels of the dialog's snapshot.
  d->ScreenToClient(&r);
  return r;
}

// Pumps events until the condition holds (bounded by the readiness limit,
// which only a hung download reaches).
bool PumpUntil(const std::function<bool()>& done) {
  // The condition is tried before the first pump, so one that already holds returns at once.
  // Pumping lets the dialog handle its events while the test waits inside a handler, and the 5 ms
  // sleep keeps the loop from spinning.
  const auto end = std::chrono::steady_clock::now() + qeltest::kReadyLimit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    qeluitest::Pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Writes the App Paths entry for Rkw.exe, or deletes it when the folder is empty. The updater
// looks there for the installed program whose version it shows and sends.
void SetAppPath(const std::string& folder) {
  const char* key = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Rkw.exe";
  if (folder.empty()) {
    RegDeleteKey(HKEY_LOCAL_MACHINE, key);
    return;
  }
  HKEY h = nullptr;
  DWORD disposition = 0;
  RegCreateKeyEx(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, &disposition);
  RegSetValueEx(h, "Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                static_cast<DWORD>(folder.size() + 1));
  RegCloseKey(h);
}

// Runs the whole updater in the test's process against two local Python servers, one for the query
// and one for the packages, with a registry in the test's own folder. A test sets the answer page,
// calls Run with handlers that play the user, and then checks what they noted.
class Dialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip returns from SetUp at once, but TearDown still runs, so it has to cope with a module
    // that was never loaded.
    if (!qeltest::ToolInstalled("python3")) GTEST_SKIP() << "python3 is not installed";
    qeluitest::Init();
    std::string error;
    module = qelui::RcLoadModule(std::string(QEL_OUT_DIR) + "/qelup1033.rc", &error);
    ASSERT_NE(module, nullptr) << error;
    qelui::RcSetCurrentModule(module);
    // Empties the list of recorded message boxes, so that a test compares only its own.
    qeluitest::TakeMessageBoxes();
    service = std::make_unique<updatertest::PythonServer>("update_service.py", work / "service-port",
                                                          std::vector<std::string>{work / "record.json",
                                                                                   work / "page"});
    std::filesystem::create_directory(work / "root");
    std::filesystem::create_directory(work / "target");
    packages = std::make_unique<updatertest::PythonServer>("package_server.py", work / "package-port",
                                                           std::vector<std::string>{work / "root",
                                                                                    work / "requests.log"});
    SetUpdaterValue("ServiceHost", "127.0.0.1:" + std::to_string(service->Port()));
    SetUpdaterValue("SupportAddress", "help@example.org");
    SetUpdaterValue("UpdateKey", work / "pub.pem");
    SetAppPath(QEL_OUT_DIR);
    // A folder inherited from the caller's environment would make the dialogs write snapshots
    // there. The picture test sets its own.
    unsetenv("QEL_UI_SNAPSHOT_DIR");
  }
  void TearDown() override {
    qelui::SetDialogHook(nullptr);
    for (const char* name : {"ServiceHost", "SupportAddress", "UpdateKey"}) updatertest::DeleteUpdaterValue(name);
    SetAppPath("");
    if (module) qelui::RcFreeModule(module);
    unsetenv("QEL_UI_SNAPSHOT_DIR");
  }

  std::string PackageUrl(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(packages->Port()) + path;
  }
  // The running service was given this path at its start, so rewriting the file changes the answer
  // for the next check.
  void Answer(const std::string& page) { qeltest::WriteFileText(work / "page", page); }
  // A result of 1 with a download address is what leads on to dialog 103. With an empty address
  // the updater reports that it is up to date.
  void AnswerNewVersion(const std::string& url) {
    Answer(Meta("Result", "1") + Meta("Version", "04.70.1300") + Meta("Download", url));
  }

  // Runs the updater from its start dialog; each dialog is answered by the
  // handler for its template (a dialog without one is cancelled). The
  // templates shown, in order.
  std::vector<int> Run(std::map<int, std::function<void(CDialog*)>> handlers) {
    std::vector<int> shown;
    qelui::SetDialogHook([&](CWnd* w) {
      auto* d = dynamic_cast<CDialog*>(w);
      if (!d) return;
      // Noted before the handler is looked up, so a dialog without a handler is in the list too.
      // With a handler for 104 alone, a check answered by 0 still gives 104, 105.
      shown.push_back(static_cast<int>(d->m_nIDTemplate));
      auto it = handlers.find(static_cast<int>(d->m_nIDTemplate));
      if (it != handlers.end()) it->second(d);
    });
    RunUpdater();
    qelui::SetDialogHook(nullptr);
    return shown;
  }

  // The report that the updater ends with after the start dialog's check.
  std::string ReportAfterCheck(std::vector<int>* shown = nullptr) {
    std::string report;
    auto seen = Run({{104, [](CDialog* d) { qeluitest::Click(d, kIdCheck); }}, {105, [&](CDialog* d) {
                                                                                  report = ItemText(d, kIdReportText);
                                                                                  qeluitest::Click(d, IDCANCEL);
                                                                                }}});
    if (shown) *shown = seen;
    return report;
  }

  // A handler of dialog 103 that types the download folder, sets the run
  // check box when asked, and goes on.
  std::function<void(CDialog*)> ChooseFolder(bool run) {
    return [this, run](CDialog* d) {
      // The folder goes in before the check box is clicked, because setting the box disables the
      // folder field.
      qeluitest::Type(d, kIdFolder, work / "target");
      if (run) qeluitest::Click(d, kIdRunAfter);
      qeluitest::Click(d, kIdNext);
    };
  }

  // Declared first and so destroyed last: the servers and the registry below use paths inside this
  // folder.
  qeltest::TempFolder work{"qelup-dialogs"};
  updatertest::PrivateRegistry registry{work / "registry"};
  HINSTANCE module = nullptr;
  std::unique_ptr<updatertest::PythonServer> service;
  std::unique_ptr<updatertest::PythonServer> packages;
};

// Each page goes through the start dialog to the report. Results 0 and -4 and an empty download
// address read as up to date, -5 as busy, and 7 or no result as unknown. The last page starts with
// a valid result 0, but its 20,000 extra characters make it a network error.
TEST_F(Dialogs, QueryAnswersEndInTheirReports) {
  const struct {
    std::string page;
    std::string report;
  } cases[] = {
      {Meta("Result", "0"), "Your version of Spinvault is up to date!"},
      {Meta("Result", "1") + Meta("Version", "x") + Meta("Download", ""), "Your version of Spinvault is up to date!"},
      {Meta("Result", "-4"), "Your version of Spinvault is up to date!"},
      {Meta("Result", "-5"), "Server too busy. Please try again later."},
      {Meta("Result", "7"), "An unknown error occurred. Please contact the Tamix customer support: help@example.org"},
      {"<html>no result</html>",
       "An unknown error occurred. Please contact the Tamix customer support: help@example.org"},
      {Meta("Result", "0") + std::string(20000, 'x'), "Network communication error."},
  };
  for (const auto& c : cases) {
    Answer(c.page);
    std::vector<int> shown;
    EXPECT_EQ(ReportAfterCheck(&shown), c.report) << c.page.substr(0, 60);
    EXPECT_EQ(shown, (std::vector<int>{104, 105}));
  }
}

// The program takes its script from the locale, as qelup's start does: the
// dialogs and the report read in the user's language.
TEST_F(Dialogs, TheLocalesLanguageIsTheDialogsAndTheReports) {
  const struct {
    const char* locale;
    const char* check;
    const char* report;
  } cases[] = {{"de_DE.UTF-8", "Prüfen", "Ihre Version von Spinvault ist auf dem neuesten Stand!"},
               {"ja_JP.UTF-8", "確認", "お使いの Spinvault は最新のバージョンです。"}};
  for (const auto& c : cases) {
    // LC_ALL and LC_MESSAGES outrank LANG, so they are overridden as well; otherwise the machine's
    // own setting could pick the language.
    qeltest::ScopedEnv all("LC_ALL", ""), messages("LC_MESSAGES", ""), lang("LANG", c.locale);
    std::string error;
    HINSTANCE translated = qelui::RcLoadProgramModule(std::string(QEL_OUT_DIR) + "/qelup", &error);
    ASSERT_NE(translated, nullptr) << error;
    qelui::RcSetCurrentModule(translated);
    Answer(Meta("Result", "0"));
    std::string check, report;
    Run({{104,
          [&](CDialog* d) {
            check = ItemText(d, kIdCheck);
            qeluitest::Snap(d, std::string("qelup-start-") + c.locale);
            qeluitest::Click(d, kIdCheck);
          }},
         {105, [&](CDialog* d) {
            report = ItemText(d, kIdReportText);
            qeluitest::Snap(d, std::string("qelup-report-") + c.locale);
            qeluitest::Click(d, IDCANCEL);
          }}});
    EXPECT_EQ(check, c.check);
    EXPECT_EQ(report, c.report);
    // The fixture's module becomes current again before the translated one is freed, so the
    // current module does not refer to freed resources.
    qelui::RcSetCurrentModule(module);
    qelui::RcFreeModule(translated);
  }
}

// The version on the dialog and the one in the query, which the service records, must be the same.
// Dialog 105 has no handler here and is cancelled.
TEST_F(Dialogs, StartDialogShowsTheInstalledVersionAndSendsIt) {
  Answer(Meta("Result", "0"));
  std::string shownVersion;
  Run({{104, [&](CDialog* d) {
          shownVersion = ItemText(d, kIdInstalledVersion);
          qeluitest::Click(d, kIdCheck);
        }}});
  EXPECT_EQ(shownVersion, "04.60.1214");
  EXPECT_NE(qeltest::ReadFileText(work / "record.json").find("\"Cversion\": \"04.60.1214\""), std::string::npos);
  // Without the main program's entry the updater's own folder counts, and
  // there is no toolkit beside the tests.
  SetAppPath("");
  Run({{104, [&](CDialog* d) {
          shownVersion = ItemText(d, kIdInstalledVersion);
          qeluitest::Click(d, kIdCheck);
        }}});
  EXPECT_EQ(shownVersion, "00.00.0000");
  EXPECT_NE(qeltest::ReadFileText(work / "record.json").find("\"Cversion\": \"00.00.0000\""), std::string::npos);
}

TEST_F(Dialogs, NoServiceIsANetworkError) {
  SetUpdaterValue("ServiceHost", "127.0.0.1:" + std::to_string(updatertest::FreePort()));
  EXPECT_EQ(ReportAfterCheck(), "Network communication error.");
}

TEST_F(Dialogs, DownloadShowsSizePlaceAndSuccess) {
  // A size of seven digits makes the digit grouping visible: 1234567 is shown as 1,234,567 bytes.
  qeltest::WriteFileText(work / "root/pkg.bin", std::string(1234567, 'p'));
  AnswerNewVersion(PackageUrl("/pkg.bin"));
  std::map<int, std::string> seen;
  bool hiddenAfter = false, closeText = false;
  auto shown = Run({{104, [](CDialog* d) { qeluitest::Click(d, kIdCheck); }},
                    {103,
                     [&](CDialog* d) {
                       seen[kIdVersionFound] = ItemText(d, kIdVersionFound);
                       seen[kIdFolder] = ItemText(d, kIdFolder);
                       ChooseFolder(false)(d);
                     }},
                    {102, [&](CDialog* d) {
                       seen[kIdStartDownload] = ItemText(d, kIdStartDownload);
                       qeluitest::Click(d, kIdStartDownload);
                       EXPECT_FALSE(Enabled(d, kIdBack));
                       // Two waits are needed, since the completed flag can be set before the
                       // dialog has changed its text. The second result is not tested here,
                       // because the comparison of the state text below catches a timeout.
                       ASSERT_TRUE(PumpUntil([&] { return Updater().downloadCompleted.load(); }));
                       PumpUntil([&] { return ItemText(d, kIdState) == "Download successful!"; });
                       seen[kIdDimension] = ItemText(d, kIdDimension);
                       seen[kIdDownloadTo] = ItemText(d, kIdDownloadTo);
                       seen[kIdState] = ItemText(d, kIdState);
                       closeText = ItemText(d, IDCANCEL) == "Close";
                       hiddenAfter = !Visible(d, kIdBack) && !Visible(d, kIdStartDownload) && !Visible(d, kIdProgress);
                       qelui::SnapshotIfAsked(d->m_hWnd, "dialog-102-done");
                       qeluitest::Click(d, IDCANCEL);
                     }}});
  EXPECT_EQ(shown, (std::vector<int>{104, 103, 102}));
  EXPECT_EQ(seen[kIdVersionFound], "04.70.1300");
  EXPECT_EQ(seen[kIdFolder].back(), '/') << "the temporary folder, ending in a separator";
  EXPECT_EQ(seen[kIdStartDownload], "Download");
  EXPECT_EQ(seen[kIdDimension], "1,234,567 bytes");
  // The folder was typed without a final separator, so the updater has to add one before the file
  // name.
  EXPECT_EQ(seen[kIdDownloadTo], work / "target/pkg.bin");
  EXPECT_EQ(seen[kIdState], "Download successful!");
  EXPECT_TRUE(closeText);
  EXPECT_TRUE(hiddenAfter);
  EXPECT_EQ(updatertest::Sha256(work / "target/pkg.bin"), updatertest::Sha256(work / "root/pkg.bin"));
}

// The package: a script that leaves a marker when it runs.
class Installer : public Dialogs {
 protected:
  void SetUp() override {
    Dialogs::SetUp();
    // A skip in the base SetUp returns only from that function, so without this line the
    // preparation would go on.
    if (IsSkipped()) return;
    if (!qeltest::ToolInstalled("openssl")) GTEST_SKIP() << "openssl is not installed";
    // This pair is the one the updater holds, as UpdateKey names pub.pem. Of the second pair only
    // the private half is used, to sign with a key that does not match.
    ASSERT_TRUE(updatertest::MakeKeyPair(work / "key.pem", work / "pub.pem"));
    ASSERT_TRUE(updatertest::MakeKeyPair(work / "other.pem", work / "otherpub.pem"));
    qeltest::WriteFileText(work / "root/setup.sh", "#!/bin/sh\necho ran > '" + Marker() + "'\n");
  }
  std::string Marker() const { return work / "marker"; }

  // Runs the download with the run check box set; the state text the
  // download dialog ends with ("" when it closed by itself).
  std::string Install(const std::string& path, std::vector<int>* shown = nullptr) {
    AnswerNewVersion(PackageUrl(path));
    std::string state, report;
    auto seen = Run({{104, [](CDialog* d) { qeluitest::Click(d, kIdCheck); }},
                     {103, ChooseFolder(true)},
                     {102,
                      [&](CDialog* d) {
                        EXPECT_EQ(ItemText(d, kIdStartDownload), "Install");
                        qeluitest::Click(d, kIdStartDownload);
                        // The completed flag says nothing about the signature, so a second wait
                        // follows for the refusal text or for the dialog to close by itself.
                        PumpUntil([&] { return Ended(d) || Updater().downloadCompleted.load(); });
                        PumpUntil(
                            [&] { return Ended(d) || ItemText(d, kIdState) == "Package not verified: not started."; });
                        if (Ended(d)) return;
                        state = ItemText(d, kIdState);
                        qeluitest::Click(d, IDCANCEL);
                        EXPECT_TRUE(Ended(d)) << "Close ends the dialog";
                      }},
                     {105, [&](CDialog* d) {
                        report = ItemText(d, kIdReportText);
                        qeluitest::Click(d, IDCANCEL);
                      }}});
    if (shown) *shown = seen;
    // A report from dialog 105 wins over the state text. Both are empty when the dialog closed
    // without a report, as for a started package.
    return report.empty() ? state : report;
  }
  // The started package writes the marker; it may start slowly on a loaded
  // machine.
  bool MarkerAppears() const {
    return qeltest::WaitUntil([&] { return std::filesystem::exists(Marker()); });
  }
};

TEST_F(Installer, SignedPackageIsStarted) {
  ASSERT_TRUE(updatertest::SignFile(work / "key.pem", work / "root/setup.sh"));
  std::vector<int> shown;
  EXPECT_EQ(Install("/setup.sh", &shown), "");
  EXPECT_EQ(shown, (std::vector<int>{104, 103, 102}));
  EXPECT_TRUE(Updater().installerStarted.load());
  EXPECT_TRUE(MarkerAppears());
  struct stat st {};
  ASSERT_EQ(stat((work / "target/setup.sh").c_str(), &st), 0);
  // Only the owner has rights. That lets the file be executed and also passes VerifyPackage, which
  // refuses write permission for group or others: 0700 & 022 is 0.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Four ways to fail the check lead to one state text. They share one fixture, so each step builds
// on the files left by the one before.
TEST_F(Installer, UnverifiedPackagesAreKeptButNotStarted) {
  const std::string notVerified = "Package not verified: not started.";
  // Unsigned.
  EXPECT_EQ(Install("/setup.sh"), notVerified);
  // Signed with a key the updater does not hold.
  ASSERT_TRUE(updatertest::SignFile(work / "other.pem", work / "root/setup.sh"));
  EXPECT_EQ(Install("/setup.sh"), notVerified);
  // Signed, then altered.
  ASSERT_TRUE(updatertest::SignFile(work / "key.pem", work / "root/setup.sh"));
  // Written after the signing, so the signature on the server still belongs to the old bytes.
  qeltest::WriteFileText(work / "root/setup.sh", "#!/bin/sh\necho ran > '" + Marker() + "'; echo more\n");
  EXPECT_EQ(Install("/setup.sh"), notVerified);
  // Signed, but the key is missing.
  ASSERT_TRUE(updatertest::SignFile(work / "key.pem", work / "root/setup.sh"));
  // The altered script has just been signed afresh with the right key, so the missing key file is
  // the only cause left.
  SetUpdaterValue("UpdateKey", work / "missing.pem");
  EXPECT_EQ(Install("/setup.sh"), notVerified);
  EXPECT_TRUE(std::filesystem::exists(work / "target/setup.sh")) << "the package is kept";
  // A package started by mistake would write its marker a little later, so its absence is checked
  // only after a pause.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(std::filesystem::exists(Marker()));
  EXPECT_FALSE(Updater().installerStarted.load());
}

// The last part of the address would become the file name, and ".." joined to the folder names its
// parent. The run gets as far as dialog 102 and then ends in a report, with nothing written.
TEST_F(Installer, AddressThatLeavesTheFolderIsRefused) {
  std::vector<int> shown;
  EXPECT_EQ(Install("/..", &shown), "General network error!");
  EXPECT_EQ(shown, (std::vector<int>{104, 103, 102, 105}));
  EXPECT_TRUE(std::filesystem::is_empty(work / "target"));
}

TEST_F(Dialogs, FailedDownloadEndsInItsReport) {
  const struct {
    std::string path;
    std::string report;
  } cases[] = {
      {"/status/404/pkg.bin", "General network error!"},
      {"/auth/pkg.bin", "You have no permission to download this file."},
      {"/nolength/pkg.bin", "General network error!"},
  };
  // The package exists in the server's folder, so a failure comes from the path's prefix and not
  // from a missing file.
  qeltest::WriteFileText(work / "root/pkg.bin", "package");
  for (const auto& c : cases) {
    AnswerNewVersion(PackageUrl(c.path));
    std::string report;
    auto shown = Run({{104, [](CDialog* d) { qeluitest::Click(d, kIdCheck); }},
                      {103, ChooseFolder(false)},
                      {102,
                       [](CDialog* d) {
                         qeluitest::Click(d, kIdStartDownload);
                         // A failed download ends the dialog without a click; the updater then
                         // shows dialog 105.
                         PumpUntil([&] { return Ended(d); });
                       }},
                      {105, [&](CDialog* d) {
                         report = ItemText(d, kIdReportText);
                         qeluitest::Click(d, IDCANCEL);
                       }}});
    EXPECT_EQ(report, c.report) << c.path;
    EXPECT_EQ(shown, (std::vector<int>{104, 103, 102, 105})) << c.path;
    EXPECT_FALSE(std::filesystem::exists(work / "target/pkg.bin")) << c.path;
  }
}

TEST_F(Dialogs, CancellingMidTransferDeletesThePartialFile) {
  // 16384 * 60 is 983,040 bytes, the size that the dialog shows below.
  qeltest::WriteFileText(work / "root/slow.bin", std::string(16384 * 60, 's'));
  AnswerNewVersion(PackageUrl("/slow/slow.bin"));
  std::string report;
  bool partialSeen = false;
  Run({{104, [](CDialog* d) { qeluitest::Click(d, kIdCheck); }},
       {103, ChooseFolder(false)},
       {102,
        [&](CDialog* d) {
          qeluitest::Click(d, kIdStartDownload);
          ASSERT_TRUE(PumpUntil([&] {
            // file_size throws for a missing file, so exists is asked first. The cancel must come
            // after the first bytes are on disk and while the state still reads "Downloading...",
            // or there would be no partial file to delete.
            return std::filesystem::exists(work / "target/slow.bin") &&
                   std::filesystem::file_size(work / "target/slow.bin") > 0 &&
                   ItemText(d, kIdState) == "Downloading...";
          }));
          partialSeen = ItemText(d, kIdDimension) == "983,040 bytes";
          qeluitest::Click(d, IDCANCEL);
        }},
       {105, [&](CDialog* d) {
          report = ItemText(d, kIdReportText);
          qeluitest::Click(d, IDCANCEL);
        }}});
  EXPECT_TRUE(partialSeen);
  EXPECT_EQ(report, "Download has been interrupted!");
  EXPECT_FALSE(std::filesystem::exists(work / "target/slow.bin"));
}

TEST_F(Dialogs, MissingFolderIsRefusedAndBackReturns) {
  AnswerNewVersion(PackageUrl("/pkg.bin"));
  bool stayed = false, folderDisabled = false, checkEnabledAgain = false;
  auto shown = Run({{104,
                     [&](CDialog* d) {
                       // The click returns only after dialog 103, opened from it, has ended
                       // through Back. What follows thus sees the start dialog after the return.
                       qeluitest::Click(d, kIdCheck);
                       checkEnabledAgain = Enabled(d, kIdCheck) && !Ended(d);
                       qeluitest::Click(d, IDCANCEL);
                     }},
                    {103, [&](CDialog* d) {
                       qeluitest::Type(d, kIdFolder, work / "no-such-folder");
                       qeluitest::Click(d, kIdNext);
                       stayed = !Ended(d);
                       // Setting the box locks the folder field and Browse; clicking it again must
                       // release them.
                       qeluitest::Click(d, kIdRunAfter);
                       folderDisabled = !Enabled(d, kIdFolder) && !Enabled(d, kIdBrowse);
                       qeluitest::Click(d, kIdRunAfter);
                       EXPECT_TRUE(Enabled(d, kIdFolder));
                       qeluitest::Click(d, kIdBack);
                     }}});
  EXPECT_EQ(shown, (std::vector<int>{104, 103}));
  EXPECT_TRUE(stayed);
  EXPECT_TRUE(folderDisabled);
  EXPECT_TRUE(checkEnabledAgain);
  EXPECT_EQ(qeluitest::TakeMessageBoxes(), (std::vector<std::string>{"Path not found!"}));
}

TEST_F(Dialogs, BrowsedFolderGoesIntoTheField) {
  AnswerNewVersion(PackageUrl("/pkg.bin"));
  std::string field, title;
  qelui::SetFileDialogHook([&](CFileDialog* f) {
    title = f->m_ofn.lpstrTitle;
    f->ChooseFile(work / "target");
    return static_cast<INT_PTR>(IDOK);
  });
  Run({{104, [](CDialog* d) { qeluitest::Click(d, kIdCheck); }}, {103, [&](CDialog* d) {
                                                                    qeluitest::Click(d, kIdBrowse);
                                                                    field = ItemText(d, kIdFolder);
                                                                  }}});
  // Cleared by hand, as TearDown resets only the dialog hook.
  qelui::SetFileDialogHook(nullptr);
  EXPECT_EQ(title, "Download directory");
  EXPECT_EQ(field, work / "target/");
}

TEST_F(Dialogs, NewVersionPictureShowsTheRedWarningAndThePicture) {
  // Must be set before Run, since the dialogs write their pictures while they are shown; dialog
  // 103 becomes dialog-103.png.
  setenv("QEL_UI_SNAPSHOT_DIR", (work / "shots").c_str(), 1);
  AnswerNewVersion(PackageUrl("/pkg.bin"));
  RECT hint{}, picture{};
  COLORREF background = 0;
  Run({{104, [](CDialog* d) { qeluitest::Click(d, kIdCheck); }}, {103, [&](CDialog* d) {
                                                                    // The controls exist only while the dialog is open,
                                                                    // so their places are taken here and used on the
                                                                    // picture later.
                                                                    hint = ItemRect(d, kIdCloseHint);
                                                                    picture = ItemRect(d, kIdPicture);
                                                                    background = GetSysColor(COLOR_BTNFACE);
                                                                  }}});
  const qelui::Pixels shot = qelui::LoadPictureFile(work / "shots/dialog-103.png");
  ASSERT_FALSE(shot.Empty());
  // The pixel reads below index the picture with these rectangles, so both must lie inside it.
  ASSERT_TRUE(hint.left >= 0 && hint.top >= 0 && hint.right <= shot.width && hint.bottom <= shot.height);
  ASSERT_TRUE(picture.left >= 0 && picture.top >= 0 && picture.right <= shot.width && picture.bottom <= shot.height);
  const int backRed = GetRValue(background), backGreen = GetGValue(background), backBlue = GetBValue(background);
  int red = 0, other = 0;
  for (int y = hint.top; y < hint.bottom; ++y)
    for (int x = hint.left; x < hint.right; ++x) {
      const uint32_t c = shot.At(x, y);
      // Sorts the pixels into clear red, near the background, and the rest. With a background red
      // of 240 and an equal blue, a pixel that is not clear red counts as other at red 195, a
      // difference of 45, but not at 205. Blended edges of the letters may land there, so the test
      // asks for fewer of them than red ones, not for none.
      if (qeluitest::Red(c) > 180 && qeluitest::Green(c) < 90 && qeluitest::Blue(c) < 90) ++red;
      else if (std::abs(qeluitest::Red(c) - backRed) > 40 || std::abs(qeluitest::Blue(c) - backBlue) > 40) ++other;
    }
  EXPECT_GT(red, 50) << "the warning is drawn in red";
  EXPECT_LT(other, red) << "on the button colour";
  // Right and bottom are exclusive, so this is one pixel in from the last column and row, where
  // plain background is expected.
  const uint32_t corner = shot.At(hint.right - 2, hint.bottom - 2);
  EXPECT_NEAR(qeluitest::Red(corner), backRed, 12);
  EXPECT_NEAR(qeluitest::Green(corner), backGreen, 12);
  EXPECT_NEAR(qeluitest::Blue(corner), backBlue, 12);
  // The picture on the left: blue, with the pale disc in its upper part.
  EXPECT_LT(picture.left, hint.left);
  const uint32_t top = shot.At(picture.left + 3, picture.top + 3);
  EXPECT_GT(qeluitest::Blue(top), qeluitest::Red(top) + 60) << "picture 108 at the left";
}

// Starts the built program as a process of its own, which also covers main, bypassed by the tests
// that call RunUpdater directly.
TEST(Program, RealUpdaterOpensItsStartDialog) {
  qeltest::TempFolder dir("qelup-program");
  const std::string program = std::string(QEL_OUT_DIR) + "/qelup";
  ASSERT_EQ(access(program.c_str(), X_OK), 0);
  // This is the child's entire environment; nothing is inherited. The offscreen platform needs no
  // display, and registry and home lie in the temporary folder, away from the user's own.
  std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen", "QEL_UI_SNAPSHOT_DIR=" + (dir / "shots"),
                                  "QEL_REGISTRY_DIR=" + (dir / "registry"), "HOME=" + dir.Path(),
                                  "XDG_RUNTIME_DIR=" + dir.Path()};
  // The pointers refer to the strings in env, which must stay unchanged until the spawn. Both
  // arrays end with a null pointer, as posix_spawn requires.
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<char*> argv{const_cast<char*>(program.c_str()), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
  const std::string shot = dir / "shots/dialog-104.png";
  // The dialog is up once its picture is written whole.
  const bool appeared = qeltest::WaitUntil([&] { return qeltest::CompletePng(shot); }, pid);
  // The start dialog waits for a user and would not end by itself. The child is killed and reaped
  // before the next assertion, so a failure there leaves no process behind.
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  ASSERT_TRUE(appeared);
  const qelui::Pixels image = qelui::LoadPictureFile(shot);
  ASSERT_FALSE(image.Empty());
  ASSERT_TRUE(image.width > 14 && image.height > 14);
  const uint32_t left = image.At(14, 14);
  EXPECT_GT(qeluitest::Blue(left), qeluitest::Red(left) + 60) << "picture 108 at the left";
}

}  // namespace
