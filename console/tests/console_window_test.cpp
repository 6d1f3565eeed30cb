// The console's real window, offscreen, against the real qelns from the
// output folder: the server list and login dialogs driven by key and
// click, the jobs list, a job deleted, the server setup saved, a wrong
// password, and the sign-out when the server stops. The console hosts the
// client library's broker in the test process, as the program does.
#include <QImage>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "console.h"
#include "console_dialogs.h"
#include "console_settings.h"
#include "win32/crypt.h"
#include "program_fixture.h"
#include "qeltest/peer_tool.h"
#include "tests/client_api.h"
#include "ui/afxwin.h"
#include "ui/commctrl.h"
#include "ui/dialog.h"
#include "ui/plainwin.h"
#include "ui/rcscript.h"
#include "ui/testkit/uitest.h"

namespace {

constexpr const char* kPassword = "Console-7";

using program_test::ProgramTest;

class ConsoleWindowTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    qeluitest::Init();
    std::string error;
    HINSTANCE module = qelui::RcLoadModule(std::string(QEL_OUT_DIR) + "/qelsrvc1033.rc", &error);
    ASSERT_NE(module, nullptr) << error;
    qelui::RcSetCurrentModule(module);
    qeluitest::TakeMessageBoxes();
    // The local server's state comes from the recording systemctl.
    setenv("QEL_SYSTEMCTL", systemctl_.c_str(), 1);
    setenv("QEL_SYSTEMD_UNIT_DIR", units_.c_str(), 1);
    UseFreeServicePort();
    SetText("InitialOperatorPassword", kPassword);
    // The one-host query of the server list goes to the server's discovery
    // port on loopback.
    WORD discovery = program_test::FreePort(SOCK_DGRAM);
    setenv("QEL_DISCOVERY_ADDRESS", "127.0.0.1", 1);
    setenv("QEL_DISCOVERY_PORT", std::to_string(discovery).c_str(), 1);
    auto environment = BaseEnvironment();
    environment["QEL_DISCOVERY_PORT"] = std::to_string(discovery);
    server_pid_ = Start({"-alone"}, environment);
    ASSERT_TRUE(WaitForText(server_ + "/qelns.log", "Service ready"));
    BeforeStart();
    console::StartOptions options;
    options.folder = QEL_OUT_DIR;
    ASSERT_TRUE(console::ConsoleStart(options));
    ASSERT_TRUE(api_.Load());
    channel_ = api_.OpenChannel();
    ASSERT_NE(channel_, nullptr);
  }
  void TearDown() override {
    qelui::SetDialogHook(nullptr);
    if (channel_) api_.CloseChannel(channel_);
    api_.Unload();
    if (console::MainWindow()) console::ConsoleStop();
    if (server_pid_ > 0) {
      Run({"-stop"}, BaseEnvironment());
      Finish(server_pid_);
    }
    unsetenv("QEL_SYSTEMCTL");
    unsetenv("QEL_DISCOVERY_ADDRESS");
    unsetenv("QEL_DISCOVERY_PORT");
    unsetenv("QEL_SYSTEMD_UNIT_DIR");
    ProgramTest::TearDown();
  }

  virtual void BeforeStart() {}

  // Pumps the event loop until the condition holds (or 30 s pass).
  static bool WaitFor(const std::function<bool()>& condition) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      qeluitest::Pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  // Answers the server list, add server and login dialogs as a user would:
  // adds 127.0.0.1 with the server's port, selects its row and logs in.
  void LoginThroughDialogs(const std::string& password) {
    qelui::SetDialogHook([this, password](CWnd* dialog) {
      auto* d = dynamic_cast<CDialog*>(dialog);
      ASSERT_NE(d, nullptr);
      switch (d->m_nIDTemplate) {
        case 139:
          qeluitest::Click(dialog, 1072);
          if (!d->IsModalRunning()) return;
          ASSERT_EQ(console::ListCount(qeluitest::Item(dialog, 1012)), 1);
          qeluitest::ClickListViewRow(dialog, 1012, 0);
          EXPECT_TRUE(IsWindowEnabled(qeluitest::Item(dialog, 1000)));
          qeluitest::Click(dialog, 1000);
          if (d->IsModalRunning() && !console::SignedIn()) qeluitest::Click(dialog, IDCANCEL);
          break;
        case 281:
          EXPECT_FALSE(IsWindowEnabled(qeluitest::Item(dialog, 2006))) << "Add before a host is typed";
          qeluitest::Type(dialog, 1006, "127.0.0.1");
          qeluitest::Type(dialog, 1008, std::to_string(servicePort_));
          qeluitest::Click(dialog, 2006);
          break;
        case 276:
          if (SendMessageA(qeluitest::Item(dialog, 2020), BM_GETCHECK, 0, 0) != BST_CHECKED)
            qeluitest::Click(dialog, 2020);
          qeluitest::Type(dialog, 1002, "System");
          qeluitest::Type(dialog, 1004, password);
          qeluitest::Click(dialog, 1000);
          if (d->IsModalRunning() && !console::SignedIn()) qeluitest::Click(dialog, IDCANCEL);
          break;
        default: qeluitest::Click(dialog, IDCANCEL);
      }
    });
    SendMessageA(console::MainWindow(), WM_COMMAND, 32771, 0);
    qelui::SetDialogHook(nullptr);
    if (password == kPassword) {
      auto boxes = qeluitest::TakeMessageBoxes();
      EXPECT_TRUE(boxes.empty()) << boxes.front();
    }
  }

  std::string MakeImage(const std::string& name) {
    std::string path = root_ + "/" + name + ".iso";
    std::ofstream(path) << std::string(64 * 2048, 'd');
    return path;
  }

  std::vector<std::vector<uint8_t>> ServerJobs() {
    std::vector<uint8_t> buffer(1200000);
    int needed = 0, count = 0;
    EXPECT_EQ(api_.EnumJobs(channel_, "127.0.0.1", servicePort_, "System", kPassword, buffer.data(),
                            static_cast<int>(buffer.size()), &needed, &count),
              0);
    std::vector<std::vector<uint8_t>> jobs;
    for (int i = 0; i < count; ++i) jobs.emplace_back(buffer.begin() + i * 240, buffer.begin() + (i + 1) * 240);
    return jobs;
  }

  std::string StatusText(int part) {
    char buf[256] = {0};
    SendMessageA(console::g.status, SB_GETTEXTA, static_cast<WPARAM>(part), reinterpret_cast<LPARAM>(buf));
    return buf;
  }

  pid_t server_pid_ = -1;
  ClientApi api_;
  void* channel_ = nullptr;
};

TEST_F(ConsoleWindowTest, LoginListsJobsAndDeletesOne) {
  ASSERT_GT(api_.SendJob(channel_, "127.0.0.1", servicePort_, "System", kPassword, MakeImage("first").c_str(), "",
                         "First job", 2, 0, 0, 0, 0, 0, 0, 0),
            0);
  ASSERT_GT(api_.SendJob(channel_, "127.0.0.1", servicePort_, "System", kPassword, MakeImage("second").c_str(), "",
                         "Second job", 1, 0, 0, 0, 0, 0, 0, 0),
            0);
  EXPECT_FALSE(console::SignedIn());
  EXPECT_EQ(console::g.linkText, "Click here to login...");
  LoginThroughDialogs(kPassword);
  ASSERT_TRUE(console::SignedIn());
  EXPECT_EQ(console::UserClass(), 3);
  EXPECT_EQ(console::SessionHost(), "127.0.0.1");
  HWND jobs = console::g.jobs;
  ASSERT_TRUE(WaitFor([&] { return console::ListCount(jobs) == 2 && IsWindowVisible(jobs); }));
  // The rows are the server's jobs, read back through the library.
  auto serverJobs = ServerJobs();
  ASSERT_EQ(serverJobs.size(), 2u);
  for (int row = 0; row < 2; ++row) {
    console::JobView job = console::ReadJob(serverJobs[static_cast<size_t>(row)].data());
    EXPECT_EQ(console::ListText(jobs, row, 0), std::to_string(job.number));
    EXPECT_EQ(console::ListText(jobs, row, 2), job.name);
    EXPECT_EQ(console::ListText(jobs, row, 5), std::to_string(job.copies));
    EXPECT_EQ(console::ListText(jobs, row, 10), "System");
  }
  EXPECT_EQ(console::ListText(jobs, 0, 2), "First job");
  EXPECT_EQ(StatusText(4), "Jobs in queue: 2");
  EXPECT_FALSE(IsWindowVisible(console::g.loginArea));
  // The writer status comes from the last-error poll.
  EXPECT_TRUE(WaitFor([&] { return StatusText(2).rfind("Network writer status: ", 0) == 0; })) << StatusText(2);

  // The login is kept for the next start only when asked: not here.
  EXPECT_EQ(console::g.automaticLogin, false);

  // Delete the first job: the confirmation is answered OK.
  console::SelectListRow(jobs, 0);
  SendMessageA(console::MainWindow(), WM_COMMAND, 32778, 0);
  auto boxes = qeluitest::TakeMessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "Are you sure you want to delete the job?");
  ASSERT_TRUE(WaitFor([&] { return ServerJobs().size() == 1; }));
  ASSERT_TRUE(WaitFor([&] { return console::ListCount(jobs) == 1; }));
  EXPECT_EQ(console::ListText(jobs, 0, 2), "Second job");
  ASSERT_TRUE(WaitFor([&] { return StatusText(4) == "Jobs in queue: 1"; }));

  // The writers and log views.
  SendMessageA(console::MainWindow(), WM_COMMAND, 32786, 0);
  EXPECT_TRUE(IsWindowVisible(console::g.log));
  EXPECT_FALSE(IsWindowVisible(jobs));
  ASSERT_TRUE(WaitFor([&] { return console::ListCount(console::g.log) > 0; }));
  SendMessageA(console::MainWindow(), WM_COMMAND, 32773, 0);
  EXPECT_TRUE(IsWindowVisible(jobs));
}

TEST_F(ConsoleWindowTest, WrongPasswordIsRefusedAndLeavesTheConsoleSignedOut) {
  LoginThroughDialogs("not-the-password");
  EXPECT_FALSE(console::SignedIn());
  auto boxes = qeluitest::TakeMessageBoxes();
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes[0], "User not authorized");
  EXPECT_EQ(console::g.linkText, "Click here to login...");
  EXPECT_EQ(console::SessionHost(), "");
  // The stored server list holds the added server, without the password in
  // clear.
  std::optional<std::string> stored = ReadServerListValue();
  ASSERT_TRUE(stored.has_value());
  EXPECT_NE(stored->find("127.0.0.1"), std::string::npos);
  EXPECT_EQ(stored->find("not-the-password"), std::string::npos);
}

TEST_F(ConsoleWindowTest, SetupRefusesBadNumbersAndSavesWhatTheServerReadsBack) {
  LoginThroughDialogs(kPassword);
  ASSERT_TRUE(console::SignedIn());
  const struct {
    const char* connections;
    bool saved;
  } cases[] = {{"0", false}, {"129", false}, {"", false}, {"12", true}};
  for (const auto& c : cases) {
    qelui::SetDialogHook([&](CWnd* dialog) {
      ASSERT_EQ(dynamic_cast<CDialog*>(dialog)->m_nIDTemplate, 202u);
      qeluitest::Type(dialog, 1024, "Console test server");
      qeluitest::Type(dialog, 1028, c.connections);
      qeluitest::Click(dialog, 1059);
      if (dynamic_cast<CDialog*>(dialog)->IsModalRunning()) qeluitest::Click(dialog, IDCANCEL);
    });
    SendMessageA(console::MainWindow(), WM_COMMAND, 32781, 0);
    qelui::SetDialogHook(nullptr);
    auto boxes = qeluitest::TakeMessageBoxes();
    std::vector<uint8_t> setup(5752);
    ASSERT_EQ(api_.ServerSetup(channel_, "127.0.0.1", servicePort_, "System", kPassword, setup.data(), 0), 0);
    int maxConn = console::I32(setup.data(), 12);
    if (c.saved) {
      EXPECT_TRUE(boxes.empty()) << c.connections;
      EXPECT_EQ(maxConn, 12);
      EXPECT_EQ(console::Field(setup.data(), 2207, 51), "Console test server");
    } else {
      ASSERT_EQ(boxes.size(), 1u) << c.connections;
      EXPECT_EQ(boxes[0], "Maximum connections is a number from 1 to 128.");
      EXPECT_NE(maxConn, 0);
      EXPECT_NE(console::Field(setup.data(), 2207, 51), "Console test server");
    }
  }
}

TEST_F(ConsoleWindowTest, AStoppedServerSignsTheConsoleOut) {
  LoginThroughDialogs(kPassword);
  ASSERT_TRUE(console::SignedIn());
  ASSERT_EQ(Run({"-stop"}, BaseEnvironment()), 0);
  ASSERT_EQ(Finish(server_pid_), 0);
  server_pid_ = -1;
  SendMessageA(console::MainWindow(), WM_COMMAND, 32776, reinterpret_cast<LPARAM>(console::g.jobs));
  ASSERT_TRUE(WaitFor([] { return !console::SignedIn(); }));
  ASSERT_TRUE(WaitFor([] { return IsWindowVisible(console::g.loginArea) != FALSE; }));
  EXPECT_EQ(console::ListCount(console::g.jobs), 0);
  EXPECT_EQ(StatusText(4), "");
  EXPECT_EQ(console::g.linkText, "Click here to login...");
}

TEST_F(ConsoleWindowTest, HeaderBandAndStatusIndicatorsAreDrawn) {
  LoginThroughDialogs(kPassword);
  ASSERT_TRUE(console::SignedIn());
  HWND main = console::MainWindow();
  SendMessageA(main, WM_COMMAND, 32775, 0);
  ASSERT_TRUE(WaitFor([&] {
    return IsWindowVisible(console::g.jobs) && StatusText(4) == "Jobs in queue: 0" &&
           StatusText(2).rfind("Network writer status: ", 0) == 0;
  }));
  QWidget* widget = qelui::Widget(main);
  widget->resize(640, 360);
  qeluitest::Pump();
  std::string dir = root_ + "/shots";
  std::filesystem::create_directories(dir);
  ASSERT_TRUE(qelui::SaveSnapshot(main, dir + "/console.png"));
  if (const char* keep = getenv("QEL_UI_SNAPSHOT_DIR")) qelui::SaveSnapshot(main, std::string(keep) + "/console.png");
  QImage shot(QString::fromStdString(dir + "/console.png"));
  ASSERT_FALSE(shot.isNull());
  // The header band: the workspace colour under the menu bar, white text.
  int menuHeight = shot.height() - static_cast<int>(qelui::Widget(console::g.jobs)->parentWidget()->height());
  QColor band = QApplication::palette().color(QPalette::Dark);
  EXPECT_EQ(shot.pixelColor(shot.width() - 5, menuHeight + 50).rgb(), band.rgb());
  bool white = false;
  for (int x = 0; x < 60 && !white; ++x)
    for (int y = menuHeight + 3; y < menuHeight + 18 && !white; ++y) white = shot.pixelColor(x, y) == QColor(Qt::white);
  EXPECT_TRUE(white);
  // Status bar part 0 (signed in: green) and part 1 (stopped server: grey).
  QWidget* bar = qelui::Widget(console::g.status);
  QPoint origin = bar->mapTo(widget, QPoint(0, 0));
  QColor connection = shot.pixelColor(origin.x() + 2 + 7, origin.y() + 3 + 7);
  QColor local = shot.pixelColor(origin.x() + 27 + 7, origin.y() + 3 + 10);
  EXPECT_GT(connection.green(), 120);
  EXPECT_LT(connection.red(), 80);
  EXPECT_EQ(local.red(), local.green());
  EXPECT_EQ(console::g.connectionTip, "Online");
  EXPECT_EQ(console::g.localTip, "Local server stopped");
  // The tray icon carries the console's name.
  auto icons = qelui::TrayIcons();
  ASSERT_EQ(icons.size(), 1u);
  EXPECT_EQ(icons[0].tip, "Tamix Network Console");
}

TEST_F(ConsoleWindowTest, DroppedFilesAreCheckedBeforeTheSendDialog) {
  LoginThroughDialogs(kPassword);
  ASSERT_TRUE(console::SignedIn());
  std::string bin = root_ + "/x.bin", iso2 = root_ + "/x.iso2", cue = root_ + "/x.cue";
  std::ofstream(bin) << "b";
  std::ofstream(iso2) << "i";
  std::ofstream(cue) << "FILE \"absent.bin\" BINARY\n";
  const struct {
    std::vector<std::string> paths;
    const char* box;
  } cases[] = {{{bin, iso2}, "Drop only one file."},
               {{bin}, "Only CDI/ISO/NRG/CUE images are supported."},
               {{iso2}, "Only CDI/ISO/NRG/CUE images are supported."},
               {{cue}, "BIN or CD-TEXT file not found!"}};
  for (const auto& c : cases) {
    qelui::SetDialogHook([](CWnd* dialog) {
      ADD_FAILURE() << "no dialog expected";
      qeluitest::Click(dialog, IDCANCEL);
    });
    qelui::DropFiles(console::MainWindow(), c.paths);
    qelui::SetDialogHook(nullptr);
    auto boxes = qeluitest::TakeMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u) << c.box;
    EXPECT_EQ(boxes[0], c.box);
  }
}

TEST_F(ConsoleWindowTest, SendImageFileLeavesTheJobOnTheServer) {
  LoginThroughDialogs(kPassword);
  ASSERT_TRUE(console::SignedIn());
  std::string image = MakeImage("sent");
  int phase = 0;
  qelui::SetDialogHook([&](CWnd* dialog) {
    ASSERT_EQ(dynamic_cast<CDialog*>(dialog)->m_nIDTemplate, 151u);
    // No copies: refused, the dialog stays.
    qeluitest::Type(dialog, 1018, "0");
    qeluitest::Click(dialog, 1013);
    EXPECT_TRUE(dynamic_cast<CDialog*>(dialog)->IsModalRunning());
    qeluitest::Type(dialog, 1018, "2");
    qeluitest::Type(dialog, 1014, "Sent by the console");
    qeluitest::Click(dialog, 1013);
    phase = 1;
  });
  qelui::DropFiles(console::MainWindow(), {image});
  qelui::SetDialogHook(nullptr);
  ASSERT_EQ(phase, 1);
  auto boxes = qeluitest::TakeMessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "Invalid number of copies");
  ASSERT_TRUE(WaitFor([&] { return ServerJobs().size() == 1; }));
  console::JobView job = console::ReadJob(ServerJobs()[0].data());
  EXPECT_EQ(job.name, "Sent by the console");
  EXPECT_EQ(job.copies, 2);
  char name[64];
  std::snprintf(name, sizeof name, "/Tamix Work/Queue/JobImage-P1J%06d.cdi", job.number);
  // The job is listed from its first byte on (as in transfer); its file is
  // whole once the transfer ends.
  EXPECT_TRUE(WaitFor([&] {
    return qeltest::RunTool("cmp " + qeltest::ShellQuote(image) + " " + qeltest::ShellQuote(server_ + name)).status ==
           0;
  }));
  ASSERT_TRUE(WaitFor([&] { return console::ListCount(console::g.jobs) == 1; }));
}

}  // namespace

namespace {

TEST_F(ConsoleWindowTest, UserManagementAddsAndRemovesAUser) {
  LoginThroughDialogs(kPassword);
  ASSERT_TRUE(console::SignedIn());
  auto rowOf = [](HWND list, const std::string& name) {
    for (int r = 0; r < console::ListCount(list); ++r)
      if (console::ListText(list, r, 0) == name) return r;
    return -1;
  };
  bool added = false, removed = false;
  std::vector<std::string> boxes;
  qelui::SetDialogHook([&](CWnd* dialog) {
    auto* d = dynamic_cast<CDialog*>(dialog);
    if (d->m_nIDTemplate == 202) {
      qeluitest::Click(dialog, 1037);
      qeluitest::Click(dialog, IDCANCEL);
      return;
    }
    ASSERT_EQ(d->m_nIDTemplate, 240u);
    HWND users = qeluitest::Item(dialog, 1062);
    EXPECT_GE(rowOf(users, "System"), 0);
    qeluitest::Type(dialog, 1063, "anna");
    qeluitest::Type(dialog, 1064, "Secret-1");
    qeluitest::ChooseCombo(dialog, 1065, 1);
    qeluitest::Click(dialog, 1066);
    int row = rowOf(users, "anna");
    added = row >= 0;
    if (added) EXPECT_EQ(console::ListText(users, row, 1), "SuperUser");
    // The same user again is refused.
    qeluitest::Click(dialog, 1066);
    boxes = qeluitest::TakeMessageBoxes();
    row = rowOf(users, "anna");
    if (row >= 0) {
      console::SelectListRow(users, row);
      SendMessageA(dialog->m_hWnd, WM_COMMAND, 32784, 0);
      removed = rowOf(users, "anna") < 0;
    }
    // A subnet is sent as typed and listed as denied.
    qeluitest::Type(dialog, 1069, "192.168.7.");
    qeluitest::ChooseCombo(dialog, 1070, 1);
    EXPECT_FALSE(IsWindowEnabled(qeluitest::Item(dialog, 1073)));
    qeluitest::Click(dialog, 1072);
    HWND hosts = qeluitest::Item(dialog, 1068);
    int host = rowOf(hosts, "192.168.7.");
    EXPECT_GE(host, 0);
    if (host >= 0) {
      EXPECT_EQ(console::ListText(hosts, host, 2), "Yes");
      EXPECT_EQ(console::ListText(hosts, host, 1), "");
    }
    qeluitest::Click(dialog, IDCANCEL);
  });
  SendMessageA(console::MainWindow(), WM_COMMAND, 32781, 0);
  qelui::SetDialogHook(nullptr);
  EXPECT_TRUE(added);
  EXPECT_TRUE(removed);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].rfind("General failure:\n - Wrong text limits.\n - Username/Host already existing", 0), 0u);
}

}  // namespace

namespace {

// The last login kept with "Automatic login next time" signs the next
// start in by itself.
class AutomaticLoginTest : public ConsoleWindowTest {
 protected:
  void BeforeStart() override {
    ASSERT_TRUE(WriteRegistryNumber(ConsoleKey::User, "AutomaticLogin", 1));
    ASSERT_TRUE(WriteRegistryValue(ConsoleKey::User, "LastServerHost", "127.0.0.1", false));
    ASSERT_TRUE(WriteRegistryNumber(ConsoleKey::User, "LastServerPort", servicePort_));
    ASSERT_TRUE(WriteRegistryValue(ConsoleKey::User, "LastServerUsername", "System", false));
    ASSERT_TRUE(WriteRegistryValue(ConsoleKey::User, "LastServerPassword", win32::ProtectToHex(kPassword), false));
  }
};

TEST_F(AutomaticLoginTest, SignsInWithTheStoredLogin) {
  EXPECT_EQ(console::g.linkText, "Attempting to login...");
  ASSERT_TRUE(WaitFor([] { return console::SignedIn(); }));
  EXPECT_EQ(console::UserClass(), 3);
  EXPECT_EQ(console::SessionHost(), "127.0.0.1");
  ASSERT_TRUE(WaitFor([] { return IsWindowVisible(console::g.jobs) != FALSE; }));
  // The stored password is not the password in clear.
  std::string stored;
  ReadRegistryValue(ConsoleKey::User, "LastServerPassword", stored, true);
  EXPECT_EQ(stored.find(kPassword), std::string::npos);
}

}  // namespace
