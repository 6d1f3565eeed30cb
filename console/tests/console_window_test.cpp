// The console's real window, offscreen, against the real qelns from the
// output folder: the server list and login dialogs driven by key and
// click, the jobs list, a job deleted, the server setup saved, a wrong
// password, and the sign-out when the server stops. The console hosts the
// client library's broker in the test process, as the program does.
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "console.h"
#include "console_dialogs.h"
#include "console_settings.h"
#include "win32/crypt.h"
#include "win32/msgbox.h"
#include "win32/named.h"
#include "win32/sync.h"
#include "program_fixture.h"
#include "qeltest/peer_tool.h"
#include "qeltest/ready.h"
#include "tests/client_api.h"
#include "ui/afxwin.h"
#include "ui/commctrl.h"
#include "ui/dialog.h"
#include "ui/eventloop.h"
#include "ui/filedlg.h"
#include "ui/gdi.h"
#include "ui/pictures.h"
#include "ui/uithread.h"
#include "ui/wnd.h"
#include "ui/menu.h"
#include "ui/plainwin.h"
#include "ui/rcscript.h"
#include "ui/testkit/input.h"
#include "ui/testkit/uitest.h"
#include "local_server.h"
#include "service/service.h"

namespace {

constexpr const char* kPassword = "Console-7";

using program_test::ProgramTest;

// Pumps the event loop until the condition holds (bounded by the readiness
// limit).
bool WaitFor(const std::function<bool()>& condition) {
  auto deadline = std::chrono::steady_clock::now() + qeltest::kReadyLimit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    qeluitest::Pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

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
    ServerEnvironment(environment);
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
  virtual void ServerEnvironment(std::map<std::string, std::string>&) {}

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

  // An image the server recognises (it refuses files that are no image).
  std::string MakeImage(const std::string& name) {
    const std::string path = qeltest::MakeIsoImage(root_, name, 64 * 2048);
    EXPECT_FALSE(path.empty()) << "xorriso wrote no image";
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
  ASSERT_TRUE(SetWindowPos(main, nullptr, 0, 0, 640, 360, SWP_NOMOVE | SWP_NOZORDER));
  qeluitest::Pump();
  std::string dir = root_ + "/shots";
  std::filesystem::create_directories(dir);
  ASSERT_TRUE(qelui::SaveSnapshot(main, dir + "/console.png"));
  qeluitest::Snap(CWnd::FromHandle(main), "console");
  const qelui::Pixels shot = qelui::LoadPictureFile(dir + "/console.png");
  ASSERT_FALSE(shot.Empty());
  // The header band: the workspace colour under the menu bar, white text.
  // The picture holds the menu bar over the client area the lists lie in.
  RECT client{};
  CWnd::FromHandle(GetParent(console::g.jobs))->GetClientRect(&client);
  int menuHeight = shot.height - static_cast<int>(client.bottom);
  const COLORREF band = GetSysColor(COLOR_APPWORKSPACE);
  const uint32_t bandPixel = 0xFF000000u | (static_cast<uint32_t>(GetRValue(band)) << 16) |
                             (static_cast<uint32_t>(GetGValue(band)) << 8) | GetBValue(band);
  EXPECT_EQ(shot.At(shot.width - 5, menuHeight + 50) | 0xFF000000u, bandPixel);
  bool white = false;
  for (int x = 0; x < 60 && !white; ++x)
    for (int y = menuHeight + 3; y < menuHeight + 18 && !white; ++y) white = shot.At(x, y) == 0xFFFFFFFFu;
  EXPECT_TRUE(white);
  // Status bar part 0 (signed in: green) and part 1 (stopped server: grey),
  // read where the bar lies in the picture of the window.
  POINT origin{0, 0};
  CWnd::FromHandle(console::g.status)->ClientToScreen(&origin);
  RECT window{};
  CWnd::FromHandle(main)->GetWindowRect(&window);
  origin.x -= window.left;
  origin.y -= window.top;
  const uint32_t connection = shot.At(origin.x + 2 + 7, origin.y + 3 + 7);
  const uint32_t local = shot.At(origin.x + 27 + 7, origin.y + 3 + 10);
  EXPECT_GT(qeluitest::Green(connection), 120);
  EXPECT_LT(qeluitest::Red(connection), 80);
  EXPECT_EQ(qeluitest::Red(local), qeluitest::Green(local));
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
  // The job is listed from its first byte on, in transfer (state 3), under
  // the number of its connection; once the server has stored it, it is
  // listed queued under its job number, its file whole.
  constexpr int kInTransfer = 3;
  console::JobView job;
  ASSERT_TRUE(WaitFor([&] {
    auto jobs = ServerJobs();
    if (jobs.size() != 1) return false;
    job = console::ReadJob(jobs[0].data());
    return job.state != kInTransfer;
  }));
  EXPECT_EQ(job.name, "Sent by the console");
  EXPECT_EQ(job.copies, 2);
  char name[64];
  std::snprintf(name, sizeof name, "/Tamix Work/Queue/JobImage-P1J%06d.cdi", job.number);
  qeltest::ToolRun same = qeltest::RunTool("cmp " + qeltest::ShellQuote(image) + " " +
                                           qeltest::ShellQuote(server_ + name));
  EXPECT_EQ(same.status, 0) << same.output;
  ASSERT_TRUE(WaitFor([&] { return console::ListCount(console::g.jobs) == 1; }));
}

// Holds the name of the block of the broker's next channel as an event, so
// that the console's broker cannot make that channel and refuses it, until
// the holder lets go.
class RefusedChannel {
 public:
  RefusedChannel() {
    // The broker's shared state: its second field is the last channel made.
    HANDLE shared = OpenFileMapping(FILE_MAP_ALL_ACCESS, FALSE, "QELNet-Shared");
    if (shared == nullptr) return;
    auto* fields = static_cast<int32_t*>(MapViewOfFile(shared, FILE_MAP_ALL_ACCESS, 0, 0, 4096));
    if (fields != nullptr) {
      const int32_t next = __atomic_load_n(&fields[1], __ATOMIC_SEQ_CST) + 1;
      UnmapViewOfFile(fields);
      held_ = CreateEvent(nullptr, TRUE, FALSE, ("QELNet-MClientComm-" + std::to_string(next)).c_str());
    }
    CloseHandle(shared);
  }
  ~RefusedChannel() { Release(); }
  RefusedChannel(const RefusedChannel&) = delete;
  RefusedChannel& operator=(const RefusedChannel&) = delete;
  bool Holding() const { return held_ != nullptr; }
  void Release() {
    if (held_ != nullptr) CloseHandle(held_);
    held_ = nullptr;
  }

 private:
  HANDLE held_ = nullptr;
};

class ConsoleSendTest : public ConsoleWindowTest {
 protected:
  // Drops the image on the window and clicks "Send" in the send dialog;
  // `beforeSend` runs while the dialog is open.
  void SendThroughDialog(const std::string& image, const std::function<void()>& beforeSend = {}) {
    bool clicked = false;
    qelui::SetDialogHook([&](CWnd* dialog) {
      ASSERT_EQ(dynamic_cast<CDialog*>(dialog)->m_nIDTemplate, 151u);
      if (beforeSend) beforeSend();
      qeluitest::Click(dialog, 1013);
      clicked = true;
    });
    qelui::DropFiles(console::MainWindow(), {image});
    qelui::SetDialogHook(nullptr);
    EXPECT_TRUE(clicked);
  }

  // The message boxes shown, once one has come.
  static std::vector<std::string> WaitForBoxes() {
    std::vector<std::string> boxes;
    WaitFor([&] {
      boxes = qeluitest::TakeMessageBoxes();
      return !boxes.empty();
    });
    return boxes;
  }

  static constexpr const char* kNotConnected = "Log on failure. Can not connect to server.";
};

// A send whose channel the broker refuses is told to the user as a failed
// connection and leaves nothing on the server; the console stays signed in
// and the next send, once channels are had again, goes through.
TEST_F(ConsoleSendTest, ASendWithoutAChannelIsReportedAndTheNextOneGoesThrough) {
  LoginThroughDialogs(kPassword);
  ASSERT_TRUE(console::SignedIn());
  const std::string image = MakeImage("refused");
  {
    RefusedChannel refused;
    ASSERT_TRUE(refused.Holding());
    SendThroughDialog(image);
    EXPECT_EQ(WaitForBoxes(), std::vector<std::string>{kNotConnected});
  }
  EXPECT_TRUE(ServerJobs().empty());
  EXPECT_TRUE(console::SignedIn());
  // The broker serves the next opener once it has finished with the
  // refused one.
  ASSERT_TRUE(WaitFor([this] {
    void* channel = api_.OpenChannel();
    if (channel != nullptr) api_.CloseChannel(channel);
    return channel != nullptr;
  }));
  SendThroughDialog(image);
  constexpr int kInTransfer = 3;
  ASSERT_TRUE(WaitFor([&] {
    auto jobs = ServerJobs();
    return jobs.size() == 1 && console::ReadJob(jobs[0].data()).state != kInTransfer;
  }));
  EXPECT_TRUE(WaitFor([] { return console::ListCount(console::g.jobs) == 1; }));
  EXPECT_TRUE(qeluitest::TakeMessageBoxes().empty());
}

// A server that stops while the send dialog is open cannot be reached by
// the upload: the user is told so.
TEST_F(ConsoleSendTest, ASendToAServerThatCannotBeReachedIsReported) {
  LoginThroughDialogs(kPassword);
  ASSERT_TRUE(console::SignedIn());
  const std::string image = MakeImage("unreached");
  SendThroughDialog(image, [this] {
    ASSERT_EQ(Run({"-stop"}, BaseEnvironment()), 0);
    ASSERT_EQ(Finish(server_pid_), 0);
    server_pid_ = -1;
  });
  EXPECT_EQ(WaitForBoxes(), std::vector<std::string>{kNotConnected});
}

// The jobs listing of the console, held after it has read the server's
// jobs until the test lets it hand them over.
struct HeldListing {
  static inline decltype(console::ClientLibrary::EnumJobs) read = nullptr;
  static inline std::mutex lock;
  static inline std::condition_variable changed;
  static inline bool holding = false, held = false;
  static inline int reads = 0;

  static int EnumJobs(void* channel, const char* host, unsigned short port, const char* user, const char* password,
                      void* buffer, int size, int* needed, int* count) {
    const int r = read(channel, host, port, user, password, buffer, size, needed, count);
    std::unique_lock<std::mutex> guard(lock);
    ++reads;
    held = holding;
    changed.notify_all();
    changed.wait_for(guard, qeltest::kReadyLimit, [] { return !holding; });
    held = false;
    return r;
  }
  static void Release() {
    std::lock_guard<std::mutex> guard(lock);
    holding = false;
    changed.notify_all();
  }
};

// A refresh asked while a listing runs that read the server before the
// change is not lost: the new job shows when that listing ends, not at
// the next periodic refresh a minute later.
TEST_F(ConsoleWindowTest, RefreshAskedDuringAListingIsNotLost) {
  LoginThroughDialogs(kPassword);
  ASSERT_TRUE(console::SignedIn());
  HWND jobs = console::g.jobs;
  // The listing of the sign-in ends first (busy[0]: the jobs worker).
  ASSERT_TRUE(WaitFor([] { return !console::g.busy[0]; }));
  ASSERT_EQ(console::ListCount(jobs), 0);
  HeldListing::read = console::g.lib.EnumJobs;
  HeldListing::holding = true;
  console::g.lib.EnumJobs = &HeldListing::EnumJobs;
  struct Restore {
    ~Restore() {
      HeldListing::Release();
      // The console's workers end before the fixture stops it.
      WaitFor([] { return !console::g.busy[0]; });
      console::g.lib.EnumJobs = HeldListing::read;
    }
  } restore;
  // Refresh (the menu item, F5): the listing reads no job and is held.
  auto refresh = [] {
    SendMessageA(console::MainWindow(), WM_COMMAND, 32776, 0);
    const UINT_PTR armed = console::g.timers[0];
    // The refresh's timer has run once it was set anew.
    return WaitFor([armed] { return console::g.timers[0] != armed; });
  };
  ASSERT_TRUE(refresh());
  ASSERT_TRUE(WaitFor([] {
    std::lock_guard<std::mutex> guard(HeldListing::lock);
    return HeldListing::held;
  }));
  // A job comes, and the user refreshes while the listing is still held.
  ASSERT_GT(api_.SendJob(channel_, "127.0.0.1", servicePort_, "System", kPassword, MakeImage("late").c_str(), "",
                         "Late job", 1, 0, 0, 0, 0, 0, 0, 0),
            0);
  ASSERT_EQ(ServerJobs().size(), 1u);
  ASSERT_TRUE(refresh());
  HeldListing::Release();
  // The worker reads the server again before it counts as done.
  ASSERT_TRUE(WaitFor([] { return !console::g.busy[0]; }));
  {
    std::lock_guard<std::mutex> guard(HeldListing::lock);
    EXPECT_GE(HeldListing::reads, 2);
  }
  EXPECT_TRUE(WaitFor([&] { return console::ListCount(jobs) == 1; }));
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
    if (added) {
      EXPECT_EQ(console::ListText(users, row, 1), "SuperUser");
    }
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

namespace {

// The print and disk options change a setup record in memory: driven here
// on records made up for each case.
class ConsoleOptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qeluitest::Init();
    std::string error;
    HINSTANCE module = qelui::RcLoadModule(std::string(QEL_OUT_DIR) + "/qelsrvc1033.rc", &error);
    ASSERT_NE(module, nullptr) << error;
    qelui::RcSetCurrentModule(module);
    qeluitest::TakeMessageBoxes();
  }
  void TearDown() override { qelui::SetDialogHook(nullptr); }

  static void Put(std::vector<uint8_t>& r, size_t offset, const std::string& text) {
    std::memcpy(r.data() + offset, text.data(), text.size());
  }
  static void Put32(std::vector<uint8_t>& r, size_t offset, int32_t v) { std::memcpy(r.data() + offset, &v, 4); }
  static std::vector<std::string> ComboEntries(CWnd* dialog, int id) {
    HWND combo = qeluitest::Item(dialog, id);
    std::vector<std::string> out;
    int count = static_cast<int>(SendMessageA(combo, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
      char buf[256] = {0};
      SendMessageA(combo, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buf));
      out.push_back(buf);
    }
    return out;
  }
  static int Selection(CWnd* dialog, int id) {
    return static_cast<int>(SendMessageA(qeluitest::Item(dialog, id), CB_GETCURSEL, 0, 0));
  }
  static bool Ticked(HWND list, int row) {
    return (SendMessageA(list, LVM_GETITEMSTATE, static_cast<WPARAM>(row), LVIS_STATEIMAGEMASK) >> 12) == 2;
  }
  static bool Enabled(CWnd* dialog, int id) { return IsWindowEnabled(qeluitest::Item(dialog, id)) != FALSE; }

  // Drive bytes: C: the cache disk, D: and H: fixed and free, E: in the
  // array, F: busy, G: mastering.
  static std::vector<uint8_t> DiskRecord() {
    std::vector<uint8_t> r(5752, 0);
    Put32(r, 60, 2);
    const std::pair<int, uint8_t> drives[] = {{2, 1}, {3, 1}, {4, 3}, {5, 5}, {6, 7}, {7, 1}};
    for (const auto& [unit, value] : drives) r[64 + static_cast<size_t>(unit)] = value;
    return r;
  }
};

TEST_F(ConsoleOptionsTest, DiskOptionsListTheDrivesAndChangeOnlyWhatMayChange) {
  // The rows and the cache disk list of the record.
  std::vector<uint8_t> record = DiskRecord();
  qelui::SetDialogHook([&](CWnd* dialog) {
    ASSERT_EQ(dynamic_cast<CDialog*>(dialog)->m_nIDTemplate, 224u);
    HWND list = qeluitest::Item(dialog, 1055);
    std::vector<std::string> rows;
    for (int row = 0; row < console::ListCount(list); ++row)
      rows.push_back(console::ListText(list, row, 0) + " " + console::ListText(list, row, 1) +
                     (Ticked(list, row) ? " x" : ""));
    const std::vector<std::string> expected = {"D: Free", "E: Free x", "F: Busy x", "G: Mastering x", "H: Free"};
    EXPECT_EQ(rows, expected);
    EXPECT_EQ(ComboEntries(dialog, 1051), (std::vector<std::string>{"C:", "D:", "H:"}));
    EXPECT_EQ(Selection(dialog, 1051), 0);
    qeluitest::Snap(dialog, "console-disk-options");
    qeluitest::Click(dialog, IDCANCEL);
  });
  EXPECT_EQ(console::DiskOptionsDialog(record), IDCANCEL);
  EXPECT_EQ(record, DiskRecord());

  const struct {
    const char* what;
    int cache;                   // index in the cache disk list, -1 to leave it
    std::vector<int> toggle;     // rows whose tick the user changes
    bool refused;                // the warning shows and the dialog stays
    int cacheUnit;               // afterwards
    std::vector<uint8_t> bytes;  // of C: to H: afterwards
  } cases[] = {
      {"tick D:, clear E: F: G:", -1, {0, 1, 2, 3}, false, 2, {1, 3, 1, 5, 7, 1}},
      {"cache disk H:", 2, {}, false, 7, {1, 1, 3, 5, 7, 1}},
      {"cache disk D: and D: in the array", 1, {0}, true, 2, {1, 1, 3, 5, 7, 1}},
  };
  for (const auto& c : cases) {
    record = DiskRecord();
    std::vector<std::string> boxes;
    qelui::SetDialogHook([&](CWnd* dialog) {
      if (c.cache >= 0) qeluitest::ChooseCombo(dialog, 1051, c.cache);
      for (int row : c.toggle) qeluitest::TickListViewRow(qeluitest::Item(dialog, 1055), row);
      qeluitest::Click(dialog, IDOK);
      // A refused choice leaves the dialog open: the user gives up.
      boxes = qeluitest::TakeMessageBoxes();
      if (!boxes.empty()) qeluitest::Click(dialog, IDCANCEL);
    });
    int result = console::DiskOptionsDialog(record);
    EXPECT_EQ(result, c.refused ? IDCANCEL : IDOK) << c.what;
    if (c.refused) {
      ASSERT_EQ(boxes.size(), 1u) << c.what;
      EXPECT_EQ(boxes[0], "Disk in array and cache disk can not be the same.");
    } else {
      EXPECT_TRUE(boxes.empty()) << c.what;
    }
    EXPECT_EQ(console::I32(record.data(), 60), c.cacheUnit) << c.what;
    EXPECT_EQ(std::vector<uint8_t>(record.begin() + 66, record.begin() + 72), c.bytes) << c.what;
  }
}

TEST_F(ConsoleOptionsTest, PrintOptionsOfferTheServersPrintersAndImages) {
  auto make = [] {
    std::vector<uint8_t> r(5752, 0);
    Put(r, 2156, "office");    // the printer, in other case than offered
    Put(r, 2339, "gone.bmp");  // an image the server no longer offers
    Put32(r, 140, 1);
    Put32(r, 148, 1);
    const struct {
      uint8_t kind;
      const char* name;
    } entries[] = {{1, "LabelJet"}, {0, "blue.bmp"}, {1, "Office"}, {0, "Red.JPG"}, {0, ""}, {0, "late.bmp"}};
    size_t i = 0;
    for (const auto& e : entries) {
      r[2600 + i * 63 + 1] = e.kind;
      Put(r, 2600 + i * 63 + 2, e.name);
      ++i;
    }
    return r;
  };
  std::vector<uint8_t> record = make();
  qelui::SetDialogHook([&](CWnd* dialog) {
    ASSERT_EQ(dynamic_cast<CDialog*>(dialog)->m_nIDTemplate, 220u);
    EXPECT_EQ(ComboEntries(dialog, 2008), (std::vector<std::string>{"(Default printer)", "LabelJet", "Office"}));
    // The image walk ends at the first image without a name.
    EXPECT_EQ(ComboEntries(dialog, 2009), (std::vector<std::string>{"(No image)", "blue.bmp", "Red.JPG"}));
    EXPECT_EQ(Selection(dialog, 2008), 2);
    EXPECT_EQ(Selection(dialog, 2009), 0);
    EXPECT_EQ(SendMessageA(qeluitest::Item(dialog, 1036), BM_GETCHECK, 0, 0), BST_CHECKED);
    EXPECT_EQ(SendMessageA(qeluitest::Item(dialog, 1041), BM_GETCHECK, 0, 0), BST_CHECKED);
    // Without the default label its options are off limits.
    for (int id : {1041, 1043, 2009}) EXPECT_FALSE(Enabled(dialog, id)) << id;
    qeluitest::Click(dialog, 1039);
    for (int id : {1041, 1043, 2009}) EXPECT_TRUE(Enabled(dialog, id)) << id;
    qeluitest::Snap(dialog, "console-print-options");
    qeluitest::ChooseCombo(dialog, 2008, 0);
    qeluitest::ChooseCombo(dialog, 2009, 2);
    qeluitest::Click(dialog, 1043);
    qeluitest::Click(dialog, IDCANCEL);
  });
  EXPECT_EQ(console::PrintOptionsDialog(record), IDCANCEL);
  EXPECT_EQ(record, make()) << "Cancel keeps the record";

  qelui::SetDialogHook([&](CWnd* dialog) {
    qeluitest::Click(dialog, 1039);
    qeluitest::ChooseCombo(dialog, 2008, 0);
    qeluitest::ChooseCombo(dialog, 2009, 2);
    qeluitest::Click(dialog, 1043);
    qeluitest::Click(dialog, IDOK);
  });
  EXPECT_EQ(console::PrintOptionsDialog(record), IDOK);
  // "(Default printer)" is stored as no name.
  EXPECT_EQ(console::Field(record.data(), 2156, 51), "");
  EXPECT_EQ(console::Field(record.data(), 2339, 261), "Red.JPG");
  EXPECT_EQ(console::I32(record.data(), 140), 1);
  EXPECT_EQ(console::I32(record.data(), 144), 1);
  EXPECT_EQ(console::I32(record.data(), 148), 1);
  EXPECT_EQ(console::I32(record.data(), 152), 1);

  // "(No image)" too.
  qelui::SetDialogHook([&](CWnd* dialog) {
    qeluitest::ChooseCombo(dialog, 2009, 0);
    qeluitest::Click(dialog, IDOK);
  });
  EXPECT_EQ(console::PrintOptionsDialog(record), IDOK);
  EXPECT_EQ(console::Field(record.data(), 2339, 261), "");
}

// The server of these tests has no label printer: "Print options..." stays
// off; the disk options show its one disk as the cache disk.
TEST_F(ConsoleWindowTest, SetupOfAServerWithoutPrinterOffersDiskOptionsOnly) {
  LoginThroughDialogs(kPassword);
  ASSERT_TRUE(console::SignedIn());
  std::vector<unsigned> opened;
  qelui::SetDialogHook([&](CWnd* dialog) {
    auto* d = dynamic_cast<CDialog*>(dialog);
    opened.push_back(d->m_nIDTemplate);
    if (d->m_nIDTemplate == 202) {
      EXPECT_FALSE(IsWindowEnabled(qeluitest::Item(dialog, 1032)));
      EXPECT_TRUE(IsWindowEnabled(qeluitest::Item(dialog, 1031)));
      qeluitest::Click(dialog, 1032);
      qeluitest::Click(dialog, 1031);
      qeluitest::Click(dialog, 1059);
      return;
    }
    ASSERT_EQ(d->m_nIDTemplate, 224u);
    EXPECT_EQ(console::ListCount(qeluitest::Item(dialog, 1055)), 0);
    HWND cache = qeluitest::Item(dialog, 1051);
    EXPECT_EQ(SendMessageA(cache, CB_GETCOUNT, 0, 0), 1);
    char text[16] = {0};
    SendMessageA(cache, CB_GETLBTEXT, static_cast<WPARAM>(SendMessageA(cache, CB_GETCURSEL, 0, 0)),
                 reinterpret_cast<LPARAM>(text));
    EXPECT_STREQ(text, "C:");
    qeluitest::Click(dialog, IDOK);
  });
  SendMessageA(console::MainWindow(), WM_COMMAND, 32781, 0);
  qelui::SetDialogHook(nullptr);
  EXPECT_EQ(opened, (std::vector<unsigned>{202, 224}));
  EXPECT_TRUE(qeluitest::TakeMessageBoxes().empty());
  std::vector<uint8_t> setup(5752);
  ASSERT_EQ(api_.ServerSetup(channel_, "127.0.0.1", servicePort_, "System", kPassword, setup.data(), 0), 0);
  EXPECT_EQ(console::I32(setup.data(), 60), 2);
  EXPECT_EQ(setup[64 + 2], 1);
}

}  // namespace

namespace {

// A click on a jobs list column header sorts the rows by that column; the
// next click on it reverses them. Numbers sort by value.
TEST_F(ConsoleWindowTest, ColumnHeadersSortTheJobs) {
  const struct {
    const char* name;
    int copies;
  } sent[] = {{"beta", 2}, {"Alpha", 10}, {"gamma", 1}};
  for (const auto& j : sent)
    ASSERT_GT(api_.SendJob(channel_, "127.0.0.1", servicePort_, "System", kPassword, MakeImage(j.name).c_str(), "",
                           j.name, j.copies, 0, 0, 0, 0, 0, 0, 0),
              0);
  LoginThroughDialogs(kPassword);
  ASSERT_TRUE(console::SignedIn());
  HWND jobs = console::g.jobs;
  ASSERT_TRUE(WaitFor([&] { return console::ListCount(jobs) == 3 && IsWindowVisible(jobs); }));
  auto column = [&](int c) {
    std::string out;
    for (int row = 0; row < console::ListCount(jobs); ++row) out += console::ListText(jobs, row, c) + ",";
    return out;
  };
  const struct {
    int column;
    const char* names;
  } clicks[] = {
      {2, "Alpha,beta,gamma,"},  // text without regard to case
      {2, "gamma,beta,Alpha,"},  // the same column again: reversed
      {5, "gamma,beta,Alpha,"},  // copies 1, 2, 10 by value
      {5, "Alpha,beta,gamma,"},
  };
  for (const auto& c : clicks) {
    qeluitest::ClickListViewHeader(jobs, c.column);
    EXPECT_EQ(column(2), c.names) << "column " << c.column;
  }
  // A refresh updates the rows where they stand.
  SendMessageA(console::MainWindow(), WM_COMMAND, 32776, reinterpret_cast<LPARAM>(jobs));
  for (int i = 0; i < 30; ++i) {
    qeluitest::Pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(column(2), "Alpha,beta,gamma,");
  EXPECT_EQ(column(5), "10,2,1,");
}

// Right click on a server list row: the entry leaves the stored list and
// comes back.
TEST_F(ConsoleWindowTest, ServerListRowMenuDropsAndKeepsTheStoredEntry) {
  LoginThroughDialogs(kPassword);
  ASSERT_TRUE(console::SignedIn());
  auto stored = [] {
    std::optional<std::string> value = ReadServerListValue();
    return value && value->find("127.0.0.1") != std::string::npos;
  };
  ASSERT_TRUE(stored());
  std::vector<std::string> offered;
  qelui::SetMenuTrackHook([&](HMENU menu) -> UINT {
    char text[64] = {0};
    GetMenuStringA(menu, 0, text, sizeof text, MF_BYPOSITION);
    offered.push_back(text);
    return GetMenuItemID(menu, 0);
  });
  std::vector<bool> storedAfter;
  qelui::SetDialogHook([&](CWnd* dialog) {
    ASSERT_EQ(dynamic_cast<CDialog*>(dialog)->m_nIDTemplate, 139u);
    HWND list = qeluitest::Item(dialog, 1012);
    ASSERT_EQ(console::ListCount(list), 1);
    for (int i = 0; i < 2; ++i) {
      qeluitest::ClickListViewRow(dialog, 1012, 0);
      RECT row{LVIR_BOUNDS, 0, 0, 0};
      ASSERT_TRUE(SendMessageA(list, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&row)));
      qeluitest::MouseClick(list, qeluitest::MiddleOf(row), qeluitest::kRightButton);
      storedAfter.push_back(stored());
      EXPECT_EQ(console::ListCount(list), 1) << "the row stays";
    }
    qeluitest::Click(dialog, IDCANCEL);
  });
  SendMessageA(console::MainWindow(), WM_COMMAND, 32771, 0);
  qelui::SetDialogHook(nullptr);
  qelui::SetMenuTrackHook(nullptr);
  EXPECT_EQ(offered, (std::vector<std::string>{"Don't show next time", "Show next time"}));
  EXPECT_EQ(storedAfter, (std::vector<bool>{false, true}));
}

// The tray menu opens the window and exits; while a job is in transfer the
// exit asks first.
TEST_F(ConsoleWindowTest, TrayMenuOpensTheWindowAndExitAsksWhileAJobTransfers) {
  LoginThroughDialogs(kPassword);
  ASSERT_TRUE(console::SignedIn());
  HWND main = console::MainWindow();
  SendMessageA(main, WM_COMMAND, 32772, 0);
  ASSERT_FALSE(IsWindowVisible(main));
  UINT choose = 32775;
  std::vector<std::string> items;
  qelui::SetMenuTrackHook([&](HMENU menu) -> UINT {
    items.clear();
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
      char text[64] = {0};
      GetMenuStringA(menu, static_cast<UINT>(i), text, sizeof text, MF_BYPOSITION);
      bool grey = GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION) & MF_GRAYED;
      items.push_back(std::string(text) + (grey ? " (grey)" : ""));
    }
    return choose;
  });
  ASSERT_TRUE(qelui::ClickTrayIcon(main, 110, true));
  ASSERT_TRUE(WaitFor([&] { return IsWindowVisible(main) != FALSE; }));
  EXPECT_EQ(items, (std::vector<std::string>{"Tamix Network Console (grey)", "", "&Open", "E&xit"}));

  // A streamed job keeps its transfer open until its data ends.
  ASSERT_EQ(api_.SendStreamJob(channel_, "127.0.0.1", servicePort_, "System", kPassword, "", "", "Streamed", 1, 0, 0, 0,
                               0, 0),
            -31);
  ASSERT_TRUE(WaitFor([] { return console::g.lastTransferring == 1; }));
  const struct {
    int answer;
    bool closed;
  } answers[] = {{IDCANCEL, false}, {IDOK, true}};
  choose = 106;
  for (const auto& a : answers) {
    std::vector<std::string> asked;
    MessageBoxHandler before = SetMessageBoxHandler([&](HWND, const std::string& text, const std::string&, UINT) {
      asked.push_back(text);
      return a.answer;
    });
    ASSERT_TRUE(qelui::ClickTrayIcon(main, 110, true));
    for (int i = 0; i < 20; ++i) qeluitest::Pump();
    SetMessageBoxHandler(before);
    EXPECT_EQ(asked, (std::vector<std::string>{"There are jobs in transferring. Are you sure you want to exit?"}));
    EXPECT_EQ(IsWindow(main) == FALSE, a.closed);
  }
  qelui::SetMenuTrackHook(nullptr);
  EXPECT_TRUE(qelui::TrayIcons().empty());
  EXPECT_EQ(api_.AbortStreamData(channel_), 0);
  // Exit ended the program's event loop (its quit reached the application);
  // the program would end here. The test runs that loop once to its end, so
  // that the event loops of the following tests in this process run again.
  ASSERT_TRUE(qelui::PostToUiThread([] { qelui::QuitApp(0); }));
  qelui::RunApp();
}

// With processing switched off the status bar shows the writers paused and
// the "Resume" link; a click on it switches processing on again.
TEST_F(ConsoleWindowTest, ResumeSwitchesProcessingBackOn) {
  std::vector<uint8_t> setup(5752);
  ASSERT_EQ(api_.ServerSetup(channel_, "127.0.0.1", servicePort_, "System", kPassword, setup.data(), 0), 0);
  setup[4] = 0;
  ASSERT_EQ(api_.ServerSetup(channel_, "127.0.0.1", servicePort_, "System", kPassword, setup.data(), 1), 0);
  LoginThroughDialogs(kPassword);
  ASSERT_TRUE(console::SignedIn());
  ASSERT_TRUE(WaitFor([&] { return StatusText(2) == "Network writer status: paused" && console::g.resumeActive; }))
      << StatusText(2);
  RECT bar{};
  CWnd::FromHandle(console::g.status)->GetClientRect(&bar);
  // Left of the link nothing happens.
  qeluitest::MouseClick(console::g.status, POINT{console::g.resumeLeft - 30, bar.bottom / 2});
  qeluitest::Pump();
  ASSERT_EQ(api_.ServerSetup(channel_, "127.0.0.1", servicePort_, "System", kPassword, setup.data(), 0), 0);
  EXPECT_EQ(console::I32(setup.data(), 4), 0);
  qeluitest::MouseClick(console::g.status, POINT{console::g.resumeLeft + 2, bar.bottom / 2});
  ASSERT_TRUE(WaitFor([&] {
    api_.ServerSetup(channel_, "127.0.0.1", servicePort_, "System", kPassword, setup.data(), 0);
    return console::I32(setup.data(), 4) == 1;
  }));
  EXPECT_TRUE(WaitFor([&] { return StatusText(2) != "Network writer status: paused"; })) << StatusText(2);
}

}  // namespace

namespace {

// A server with three emulated writers, two of one model.
class ConsoleWritersTest : public ConsoleWindowTest {
 protected:
  void ServerEnvironment(std::map<std::string, std::string>& environment) override {
    std::string drives = root_ + "/drives.ini";
    std::ofstream(drives) << "[A]\nVendor=QELEMU\nProduct=TWIN\nKind=CD-RW\n"
                             "[B]\nVendor=QELEMU\nProduct=TWIN\nKind=CD-RW\n"
                             "[C]\nVendor=QELEMU\nProduct=SINGLE\nKind=DVD+RW\n";
    environment["QEL_EMULATED_DRIVES"] = drives;
  }
  std::vector<console::WriterView> ServerWriters() {
    std::vector<uint8_t> buffer(32 * 196);
    int needed = 0, count = 0;
    EXPECT_EQ(api_.EnumWriters(channel_, "127.0.0.1", servicePort_, "System", kPassword, buffer.data(),
                               static_cast<int>(buffer.size()), &needed, &count),
              0);
    std::vector<console::WriterView> writers;
    for (int i = 0; i < count; ++i) writers.push_back(console::ReadWriter(buffer.data() + i * 196));
    return writers;
  }
};

// One row per writer, in the server's order, the two of one model told
// apart; "Disable writer" on a row disables that writer and no other.
TEST_F(ConsoleWritersTest, RowsAreTheServersWritersAndDisableActsOnTheChosenOne) {
  std::vector<console::WriterView> writers = ServerWriters();
  ASSERT_EQ(writers.size(), 3u);
  EXPECT_EQ(writers[0].name, writers[1].name) << "two writers of one model";
  LoginThroughDialogs(kPassword);
  ASSERT_TRUE(console::SignedIn());
  SendMessageA(console::MainWindow(), WM_COMMAND, 32774, 0);
  HWND list = console::g.writers;
  ASSERT_TRUE(WaitFor([&] { return console::ListCount(list) == 3 && IsWindowVisible(list); }))
      << console::ListCount(list);
  for (int row = 0; row < 3; ++row) EXPECT_EQ(console::ListText(list, row, 0), writers[static_cast<size_t>(row)].name);

  // The second writer of the twin model.
  console::SelectListRow(list, 1);
  SendMessageA(console::MainWindow(), WM_COMMAND, 32783, 0);
  EXPECT_TRUE(qeluitest::TakeMessageBoxes().empty());
  writers = ServerWriters();
  ASSERT_EQ(writers.size(), 3u);
  EXPECT_TRUE(writers[0].enabled);
  EXPECT_FALSE(writers[1].enabled);
  EXPECT_TRUE(writers[2].enabled);
  // The rows follow: still three, the second one shown disabled by its
  // menu state.
  ASSERT_TRUE(WaitFor([&] { return console::ListCount(list) == 3; }));
  for (int row = 0; row < 3; ++row) EXPECT_EQ(console::ListText(list, row, 0), writers[static_cast<size_t>(row)].name);
}

}  // namespace

namespace {

// A priority change the server refuses (the job went away meanwhile) is
// shown to the operator.
TEST_F(ConsoleWindowTest, ARefusedPriorityChangeIsShown) {
  int number = api_.SendJob(channel_, "127.0.0.1", servicePort_, "System", kPassword, MakeImage("short").c_str(), "",
                            "Short lived", 1, 0, 0, 0, 0, 0, 0, 0);
  ASSERT_GT(number, 0);
  LoginThroughDialogs(kPassword);
  ASSERT_TRUE(console::SignedIn());
  HWND jobs = console::g.jobs;
  ASSERT_TRUE(WaitFor([&] { return console::ListCount(jobs) == 1; }));
  console::SelectListRow(jobs, 0);
  ASSERT_EQ(api_.DeleteJob(channel_, "127.0.0.1", servicePort_, "System", kPassword, number, 0, 0), 0);
  SendMessageA(console::MainWindow(), WM_COMMAND, 32779, 0);
  auto boxes = qeluitest::TakeMessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].find("refused"), std::string::npos) << boxes[0];
}

}  // namespace

namespace {

// A server with two writers of one model, the first without a disc.
class ConsoleEmptyWriterTest : public ConsoleWindowTest {
 protected:
  void ServerEnvironment(std::map<std::string, std::string>& environment) override {
    std::string drives = root_ + "/drives.ini";
    std::ofstream(drives) << "[A]\nVendor=QELEMU\nProduct=PAIR\nKind=CD-RW\n"
                             "[B]\nVendor=QELEMU\nProduct=PAIR\nKind=CD-RW\nMedium=blank CD-R\n";
    environment["QEL_EMULATED_DRIVES"] = drives;
  }
};

// The writer the queue passes over for want of a disc says so in its row
// while it is idle; the loaded writer that took the job does not until the
// job is written and its disc ejected.
TEST_F(ConsoleEmptyWriterTest, AnIdleWriterWithoutADiscShowsThatItWaitsForOne) {
  QEL_REQUIRE_TOOL("xorriso");
  // An image the writers can write.
  std::string tree = root_ + "/tree", iso = root_ + "/one.iso";
  std::filesystem::create_directories(tree);
  std::ofstream(tree + "/a.txt") << "one disc\n";
  qeltest::ToolRun made = qeltest::RunTool("xorriso -as mkisofs -quiet -o " + qeltest::ShellQuote(iso) + " " +
                                           qeltest::ShellQuote(tree));
  ASSERT_EQ(made.status, 0) << made.output;
  ASSERT_GT(api_.SendJob(channel_, "127.0.0.1", servicePort_, "System", kPassword, iso.c_str(), "", "One disc", 1, 0, 0,
                         0, 0, 0, 0, 0),
            0);
  ASSERT_TRUE(WaitForText(server_ + "/qelns_jobs.log", "holds no disc"));
  LoginThroughDialogs(kPassword);
  ASSERT_TRUE(console::SignedIn());
  SendMessageA(console::MainWindow(), WM_COMMAND, 32774, 0);
  HWND list = console::g.writers;
  ASSERT_TRUE(WaitFor([&] { return console::ListCount(list) == 2 && console::ListText(list, 0, 2) != ""; }))
      << console::ListCount(list);
  EXPECT_EQ(console::ListText(list, 0, 1), "");
  EXPECT_EQ(console::ListText(list, 0, 2), "Waiting for a disc");
  // The loaded writer does not wait while it has the job; once the job is
  // written it ejects its disc and waits for another one like the first.
  if (console::ListText(list, 1, 2) == "Waiting for a disc") {
    EXPECT_TRUE(WaitForText(server_ + "/qelns_jobs.log", "Job #1 written successfully"));
  }
}

}  // namespace

namespace {

// The send dialog stays above the other windows when the main window does,
// and its "..." button opens the picture browser under its own title.
TEST_F(ConsoleWindowTest, SendDialogIsOnTopWithTheMainWindowAndItsPictureBrowserHasItsTitle) {
  LoginThroughDialogs(kPassword);
  ASSERT_TRUE(console::SignedIn());
  SendMessageA(console::MainWindow(), WM_COMMAND, 32777, 0);  // "Always on top"
  std::string image = MakeImage("titled");
  std::string title;
  bool onTop = false, opened = false;
  qelui::SetFileDialogHook([&](CFileDialog* browser) {
    title = browser->m_ofn.lpstrTitle;
    return static_cast<INT_PTR>(IDCANCEL);
  });
  qelui::SetDialogHook([&](CWnd* dialog) {
    ASSERT_EQ(dynamic_cast<CDialog*>(dialog)->m_nIDTemplate, 151u);
    opened = true;
    onTop = (GetWindowLongA(dialog->GetSafeHwnd(), GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
    qeluitest::Click(dialog, 1017);
    qeluitest::Click(dialog, IDCANCEL);
  });
  qelui::DropFiles(console::MainWindow(), {image});
  qelui::SetDialogHook(nullptr);
  qelui::SetFileDialogHook(nullptr);
  SendMessageA(console::MainWindow(), WM_COMMAND, 32777, 0);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(onTop);
  EXPECT_EQ(title, "Open picture file");
}

}  // namespace

namespace {

std::string DialogText(CWnd* dialog, int id) {
  CString text;
  if (id == 0) dialog->GetWindowText(text);
  else dialog->GetDlgItemText(id, text);
  return std::string(text.GetString());
}

// About, and the local server's start and stop dialogs, opened from their
// menu commands and closed with Cancel: each shows its texts and leaves the
// local server as it was.
TEST_F(ConsoleWindowTest, AboutAndLocalServerDialogsOpenFromTheMenu) {
  const struct {
    UINT command;
    UINT dialog;
    int item;  // 0: the title
    const char* text;
    int button;  // the one that closes it
  } cases[] = {
      {104, 102, 2007, "Tamix Network Console V 4.60.1214", IDOK},
      {32788, 263, 0, "Share network writer(s)", IDCANCEL},
      {32788, 263, 1095, "(Default: 3700)", IDCANCEL},
      {32787, 265, 0, "Stop shared network writer(s)", IDCANCEL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string shown;
    UINT opened = 0;
    qelui::SetDialogHook([&](CWnd* dialog) {
      opened = dynamic_cast<CDialog*>(dialog)->m_nIDTemplate;
      shown = DialogText(dialog, c.item);
      qeluitest::Click(dialog, c.button);
    });
    SendMessageA(console::MainWindow(), WM_COMMAND, c.command, 0);
    qelui::SetDialogHook(nullptr);
    EXPECT_EQ(opened, c.dialog);
    EXPECT_EQ(shown, c.text);
  }
  // Cancel started and stopped nothing.
  EXPECT_EQ(qeltest::ReadFileText(calls_).find("start"), std::string::npos);
  EXPECT_EQ(qeltest::ReadFileText(calls_).find("stop"), std::string::npos);
}

// The properties of the writer chosen in the writers list show that
// writer's name and figures.
TEST_F(ConsoleWritersTest, WriterPropertiesShowTheChosenWriter) {
  std::vector<console::WriterView> writers = ServerWriters();
  ASSERT_EQ(writers.size(), 3u);
  LoginThroughDialogs(kPassword);
  ASSERT_TRUE(console::SignedIn());
  SendMessageA(console::MainWindow(), WM_COMMAND, 32774, 0);
  HWND list = console::g.writers;
  ASSERT_TRUE(WaitFor([&] { return console::ListCount(list) == 3; }));
  console::SelectListRow(list, 2);
  std::string name, total;
  UINT opened = 0;
  qelui::SetDialogHook([&](CWnd* dialog) {
    opened = dynamic_cast<CDialog*>(dialog)->m_nIDTemplate;
    name = DialogText(dialog, 2027);
    total = DialogText(dialog, 2030);
    qeluitest::Click(dialog, IDCANCEL);  // "Close"
  });
  SendMessageA(console::MainWindow(), WM_COMMAND, 32803, 0);
  qelui::SetDialogHook(nullptr);
  EXPECT_EQ(opened, 293u);
  EXPECT_EQ(name, writers[2].name);
  EXPECT_NE(name, writers[0].name);
  EXPECT_EQ(total, std::to_string(writers[2].total));
}

}  // namespace

namespace {

// The console's local server on a host without a service manager (the
// tests' own): "Share network writer(s)..." and its "Start" run the server
// in the background, "Stop shared network writer(s)..." and its "OK" stop
// it, each chosen from the menu bar and clicked as a user would.
class ConsoleLocalServerTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    unsetenv("QEL_SYSTEMCTL");
    if (win32::ServiceManagerAvailable()) GTEST_SKIP() << "this host runs a service manager";
    qeluitest::Init();
    std::string error;
    HINSTANCE module = qelui::RcLoadModule(std::string(QEL_OUT_DIR) + "/qelsrvc1033.rc", &error);
    ASSERT_NE(module, nullptr) << error;
    qelui::RcSetCurrentModule(module);
    qeluitest::TakeMessageBoxes();
    // The server that the console starts takes this process's environment:
    // its folders and registry are this test's, its discovery port one the
    // system picks.
    setenv("QEL_DISCOVERY_PORT", "0", 1);
    unsetenv("NOTIFY_SOCKET");
    unsetenv("QEL_SERVICE_NAME");
    UseFreeServicePort();
    console::StartOptions options;
    options.folder = QEL_OUT_DIR;
    ASSERT_TRUE(console::ConsoleStart(options));
    started_ = true;
  }
  void TearDown() override {
    qelui::SetDialogHook(nullptr);
    if (started_ && console::MainWindow()) console::ConsoleStop();
    // A server that a failed test left running.
    if (console::LocalServerState(program_) == 4) Run({"-stop"}, BaseEnvironment());
    unsetenv("QEL_DISCOVERY_PORT");
    ProgramTest::TearDown();
  }

  // Whether the service port answers the server's query with its record.
  bool Answers() {
    std::string record;
    return program_test::ExchangeOnLoopback(servicePort_, std::string("QELNS-Query", 12), &record) &&
           record.size() == 1476;
  }

  // Chooses "Share network writer(s)..." and starts with the service port
  // typed in; false when the command was not offered.
  bool ClickStart() {
    bool opened = false;
    qelui::SetDialogHook([&](CWnd* dialog) {
      ASSERT_EQ(dynamic_cast<CDialog*>(dialog)->m_nIDTemplate, 263u);
      opened = true;
      qeluitest::Type(dialog, 1083, std::to_string(servicePort_));
      qeluitest::Click(dialog, IDOK);
    });
    qelui::ChooseMenuCommand(console::MainWindow(), 32788);
    qelui::SetDialogHook(nullptr);
    return opened;
  }
  bool ClickStop() {
    bool opened = false;
    qelui::SetDialogHook([&](CWnd* dialog) {
      ASSERT_EQ(dynamic_cast<CDialog*>(dialog)->m_nIDTemplate, 265u);
      opened = true;
      qeluitest::Click(dialog, IDOK);
    });
    qelui::ChooseMenuCommand(console::MainWindow(), 32787);
    qelui::SetDialogHook(nullptr);
    return opened;
  }

  const std::string program_ = std::string(QEL_OUT_DIR) + "/qelns";
  bool started_ = false;
};

TEST_F(ConsoleLocalServerTest, StartRunsTheServerAndStopEndsIt) {
  ASSERT_EQ(console::LocalServerState(program_), 1);
  EXPECT_FALSE(Answers());
  ASSERT_TRUE(ClickStart());
  ASSERT_TRUE(WaitFor([&] { return Answers(); })) << ReadText(server_ + "/qelns.log");
  EXPECT_EQ(console::LocalServerState(program_), 4);
  // The server of this test's folder.
  EXPECT_TRUE(WaitForText(server_ + "/qelns.log", "Service ready"));
  // Running: "Share..." is not offered again.
  EXPECT_FALSE(ClickStart());

  ASSERT_TRUE(ClickStop());
  ASSERT_TRUE(WaitFor([&] { return console::LocalServerState(program_) == 1; }));
  EXPECT_FALSE(Answers());
  EXPECT_NE(ReadText(server_ + "/qelns.log").find("Service stopped in manual mode."), std::string::npos);
  EXPECT_TRUE(qeluitest::TakeMessageBoxes().empty());

  // Started again, "qelsrvc -remove" (the program, from another process)
  // stops it too.
  ASSERT_TRUE(ClickStart());
  ASSERT_TRUE(WaitFor([&] { return Answers(); }));
  qeltest::ToolRun removal = qeltest::RunTool(qeltest::ShellQuote(std::string(QEL_OUT_DIR) + "/qelsrvc") + " -remove");
  EXPECT_EQ(removal.status, 0) << removal.output;
  ASSERT_TRUE(WaitFor([&] { return console::LocalServerState(program_) == 1 && !Answers(); }));
}

// A server that cannot start (its service port is taken): the console says
// why, in the server's own words.
TEST_F(ConsoleLocalServerTest, AServerThatCannotStartIsExplained) {
  int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(holder, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(servicePort_);
  int yes = 1;
  setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(holder, 1), 0);
  ASSERT_TRUE(ClickStart());
  std::vector<std::string> boxes;
  ASSERT_TRUE(WaitFor([&] {
    for (std::string& box : qeluitest::TakeMessageBoxes()) boxes.push_back(box);
    return !boxes.empty();
  }));
  close(holder);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "The local server could not be started:\nqelns: Error. The service port " +
                          std::to_string(servicePort_) + " cannot be used: Address already in use.");
  EXPECT_EQ(console::LocalServerState(program_), 1);
}

}  // namespace
