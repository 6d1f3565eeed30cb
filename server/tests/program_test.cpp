// The real qelns program from the output folder: stand-alone run stopped by
// "-stop" from a second process, the server information record over the
// service port of a running server, "-stop" in the middle of a write on an
// emulated drive, the warning of a plain start, installation
// and removal of the service against a recording systemctl, and a service
// run stopped by the manager's SIGTERM. Each test has its own registry,
// server folder and named-object namespace.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <netinet/in.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "config.h"
#include "jobqueue.h"
#include "program_fixture.h"
#include "qeltest/peer_tool.h"
#include "server_info.h"
#include "process_settings.h"
#include "server_main.h"
#include "service/service.h"
#include "qeltest/ready.h"

namespace {

using namespace program_test;

TEST_F(ProgramTest, StandAloneServerEndsOnStopFromSecondProcess) {
  std::string webRoot = root_ + "/pages-stop/-stop";
  SetDword("LocalWebPort", 0);  // refused with a log line; the default port is used
  UseFreeServicePort();
  pid_t server = Start({"-alone", "-webroot:" + webRoot}, BaseEnvironment());
  std::string log = server_ + "/qelns.log";
  ASSERT_TRUE(WaitForText(log, "Service ready"));
  EXPECT_EQ(waitpid(server, nullptr, WNOHANG), 0) << "a web root holding \"-stop\" stopped the server";

  EXPECT_EQ(Run({"-stop"}, BaseEnvironment()), 0);
  EXPECT_EQ(Finish(server), 0);

  std::vector<std::string> lines = Lines(ReadText(log));
  ASSERT_GE(lines.size(), 16u);
  EXPECT_EQ(lines[0], "Tamix Foundation Class - Network Server");
  EXPECT_EQ(lines[1], "Version: 4.60.00.1214");
  bool sawWebRoot = false;
  for (const std::string& line : lines) {
    if (line == "    web root:                     " + webRoot) sawWebRoot = true;
  }
  EXPECT_TRUE(sawWebRoot);
  std::vector<std::string> messages;
  for (const std::string& line : lines) {
    if (line.size() > 21 && line[2] == '/' && line[5] == '/') messages.push_back(line.substr(21));
  }
  EXPECT_EQ(messages,
            (std::vector<std::string>{"Warning. Stored web port '0' is not a valid port (1-65535); port 80 is used.",
                                      "Initialization... (wait a few seconds until READY)",
                                      "Warning. The operator 'System' still has the initial password (setting "
                                      "InitialOperatorPassword); change it.",
                                      "Service ready", "Service stopped in manual mode."}));
  struct stat st;
  EXPECT_EQ(stat(webRoot.c_str(), &st), 0);
  EXPECT_EQ(stat((server_ + "/backgrounds").c_str(), &st), 0);
  // The settings were written with logins required.
  EXPECT_EQ(StoredDword("identification"), 1);
  // No service was installed, so the manager was not asked to stop one.
  EXPECT_EQ(stat(calls_.c_str(), &st), -1);
}

// The server's log speaks the language of its locale: the first variable
// of LC_ALL, LC_MESSAGES and LANG that is set picks German, Japanese or
// Spanish; the header's first line is the service's name in every language.
TEST_F(ProgramTest, TheLogSpeaksTheLanguageOfTheLocale) {
  const struct {
    const char* all;
    const char* lang;
    std::vector<std::string> messages;
  } cases[] = {
      {"",
       "de_DE.UTF-8",
       {"Warnung. Gespeicherter Web-Port '0' ist kein gültiger Port (1-65535); Port 80 wird verwendet.",
        "Initialisierung... (bitte einige Sekunden bis BEREIT warten)",
        "Warnung. Der Operator 'System' hat noch das Anfangskennwort (Einstellung InitialOperatorPassword); bitte "
        "ändern.",
        "Dienst bereit", "Dienst im manuellen Modus beendet."}},
      {"",
       "ja_JP.UTF-8",
       {"警告: 保存されている Web ポート '0' は有効なポート (1-65535) ではありません。ポート 80 を使用します。",
        "初期化しています... (READY になるまで数秒お待ちください)",
        "警告: オペレーター 'System' のパスワードは初期パスワード (設定 InitialOperatorPassword) "
        "のままです。変更してください。",
        "サービスの準備ができました", "サービスを手動モードで停止しました。"}},
      {"es_ES.UTF-8",
       "de_DE.UTF-8",
       {"Advertencia. El puerto web guardado '0' no es un puerto válido (1-65535); se usa el puerto 80.",
        "Inicializando... (espere unos segundos hasta READY)",
        "Advertencia. El operador 'System' aún tiene la contraseña inicial (opción InitialOperatorPassword); "
        "cámbiela.",
        "Servicio preparado", "Servicio detenido en modo manual."}},
  };
  for (const auto& c : cases) {
    SetDword("LocalWebPort", 0);
    UseFreeServicePort();
    auto environment = BaseEnvironment();
    environment["LC_ALL"] = c.all;
    environment["LC_MESSAGES"] = "";
    environment["LANG"] = c.lang;
    pid_t server = Start({"-alone"}, environment);
    std::string log = server_ + "/qelns.log";
    ASSERT_TRUE(WaitForText(log, c.messages[3])) << c.lang;
    EXPECT_EQ(Run({"-stop"}, BaseEnvironment()), 0);
    EXPECT_EQ(Finish(server), 0);
    std::vector<std::string> lines = Lines(ReadText(log));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "Tamix Foundation Class - Network Server");
    std::vector<std::string> messages;
    for (const std::string& line : lines) {
      if (line.size() > 21 && line[2] == '/' && line[5] == '/') messages.push_back(line.substr(21));
    }
    EXPECT_EQ(messages, c.messages) << c.lang;
  }
}

// "-stop" ends a server whose scheduler has queued jobs within seconds, and
// the queue is kept for the next start.
TEST_F(ProgramTest, StopKeepsTheQueuedJobs) {
  UseFreeServicePort();
  {
    CConfig config(server_.c_str());
    CTransfer transfer(&config);
    auto* job = new QueuedJob;
    job->number = 1;
    job->copies = 2;
    job->unit = 2;
    job->discType = DiscCdRom;
    std::strcpy(job->name, "kept");
    std::strcpy(job->address, "127.0.0.1");
    std::ofstream(transfer.JobFilePath(JobFile::Image, 2, job->priority, 1), std::ios::binary)
        << std::string(2048 * 20, 'x');
    transfer.AppendJob(job, TRUE);
  }
  pid_t server = Start({"-alone"}, BaseEnvironment());
  ASSERT_TRUE(WaitForText(server_ + "/qelns.log", "Service ready"));
  // A scheduler cycle has looked at the queue.
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));
  auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(Run({"-stop"}, BaseEnvironment()), 0);
  EXPECT_EQ(Finish(server), 0);
  // Ten times the scheduler's cycle, which the stop may wait for.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(30));

  CConfig config(server_.c_str());
  CTransfer transfer(&config);
  std::lock_guard<std::recursive_mutex> guard(transfer.QueueLock());
  QueuedJob* job = transfer.GetQueueHead();
  ASSERT_NE(job, nullptr);
  EXPECT_EQ(job->number, 1u);
  EXPECT_STREQ(job->name, "kept");
  EXPECT_EQ(job->status, static_cast<DWORD>(JobQueued));
  EXPECT_EQ(job->copiesMade, 0u);
  std::ifstream image(transfer.JobFilePath(JobFile::Image, 2, job->priority, 1), std::ios::binary);
  EXPECT_TRUE(image.good());
}

// "-stop" while a job is being written on a drive aborts the write through
// its abort event: the server ends within seconds with status 0, and the job
// is found queued again by the next start.
TEST_F(ProgramTest, StopDuringADriveWriteEndsTheServerAndKeepsTheJob) {
  QEL_REQUIRE_TOOL("xorriso");
  UseFreeServicePort();
  // A job far larger than what the drive takes in the time before the stop.
  std::string tree = root_ + "/tree";
  std::filesystem::create_directories(tree);
  std::ofstream(tree + "/big.bin").close();
  std::filesystem::resize_file(tree + "/big.bin", 400u << 20);
  std::string iso = root_ + "/job.iso";
  ASSERT_EQ(qeltest::RunTool("xorriso -as mkisofs -quiet -V STOPPED -o " + qeltest::ShellQuote(iso) + " " +
                             qeltest::ShellQuote(tree))
                .status,
            0);
  std::filesystem::remove_all(tree);
  {
    CConfig config(server_.c_str());
    CTransfer transfer(&config);
    auto* job = new QueuedJob;
    job->number = 1;
    job->copies = 1;
    job->unit = 2;
    job->discType = DiscCdRom;
    std::strcpy(job->name, "interrupted");
    std::strcpy(job->address, "127.0.0.1");
    std::filesystem::rename(iso, transfer.JobFilePath(JobFile::Image, 2, job->priority, 1));
    transfer.AppendJob(job, TRUE);
  }
  // One emulated drive with a blank disc that keeps nothing written.
  std::string drives = root_ + "/drives.ini";
  std::ofstream(drives) << "[Writer]\nVendor=QELEMU\nProduct=STOPPED\nKind=CD-RW\nMedium=blank CD-R\n"
                           "Features=discard\n";
  std::map<std::string, std::string> environment = BaseEnvironment();
  environment["QEL_EMULATED_DRIVES"] = drives;
  pid_t server = Start({"-alone"}, environment);
  std::string log = server_ + "/qelns.log";
  ASSERT_TRUE(WaitForText(log, "Service ready"));
  // The write has begun: the disc's description goes to the message log
  // before the first block.
  std::string messages = server_ + "/qelns_jobs.log";
  ASSERT_TRUE(WaitForText(messages, "[Job #1] ")) << ReadText(log);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(Run({"-stop"}, environment), 0);
  EXPECT_EQ(Finish(server), 0) << ReadText(messages);
  // Ten times the scheduler's cycle, which the stop may wait for; the write
  // itself was not finished (below).
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(30));
  EXPECT_EQ(ReadText(messages).find("written successfully"), std::string::npos) << ReadText(messages);

  // The next start finds the job queued, nothing made, its image kept.
  CConfig config(server_.c_str());
  CTransfer transfer(&config);
  std::lock_guard<std::recursive_mutex> guard(transfer.QueueLock());
  QueuedJob* job = transfer.GetQueueHead();
  ASSERT_NE(job, nullptr);
  EXPECT_EQ(job->number, 1u);
  EXPECT_STREQ(job->name, "interrupted");
  EXPECT_EQ(job->status, static_cast<DWORD>(JobQueued));
  EXPECT_EQ(job->copiesMade, 0u);
  EXPECT_TRUE(std::filesystem::exists(transfer.JobFilePath(JobFile::Image, 2, job->priority, 1)));
}

// A running stand-alone server answers "QELNS-Query" and its zero on the
// service port with the 1,476-byte information record and ends the
// connection; a greeting of no dialogue is closed without a reply; the
// discovery port gives the same record; the server still stops by "-stop".
TEST_F(ProgramTest, RunningServerAnswersTheQueryOnItsServicePort) {
  UseFreeServicePort();
  SetText("serverName", "Proof room");
  std::map<std::string, std::string> environment = BaseEnvironment();
  WORD discoveryPort = FreePort(SOCK_DGRAM);
  ASSERT_NE(discoveryPort, 0);
  environment["QEL_DISCOVERY_PORT"] = std::to_string(discoveryPort);
  pid_t server = Start({"-alone"}, environment);
  std::string log = server_ + "/qelns.log";
  ASSERT_TRUE(WaitForText(log, "Service ready"));
  // The libraries for HTTP, drawing, print queues, pictures, codecs, sound
  // output, cryptography and XML (with the Unicode libraries it brings) are
  // opened when first used, not at start.
  const std::string maps = ReadText("/proc/" + std::to_string(server) + "/maps");
  ASSERT_NE(maps.find("libqelprint.so"), std::string::npos) << maps;
  for (const char* library : {"libcurl.so", "libcairo.so", "libcups.so", "libjpeg.so", "libavcodec.so", "libmpg123.so",
                              "libasound.so", "libcrypto.so", "libxml2.so", "libicuuc.so"})
    EXPECT_EQ(maps.find(library), std::string::npos) << library;

  std::string record;
  ASSERT_TRUE(ExchangeOnLoopback(servicePort_, std::string("QELNS-Query", 12), &record));
  ASSERT_EQ(record.size(), 1476u);
  auto byte = [&record](size_t offset) { return static_cast<unsigned>(static_cast<unsigned char>(record[offset])); };
  EXPECT_EQ(byte(ServerInfoOffsets::kServicePort) | byte(ServerInfoOffsets::kServicePort + 1) << 8, servicePort_);
  EXPECT_EQ(byte(ServerInfoOffsets::kWebPort) | byte(ServerInfoOffsets::kWebPort + 1) << 8, 0u);
  EXPECT_EQ(byte(ServerInfoOffsets::kLoginsRequired), 1u);  // logins are required by default
  EXPECT_EQ(byte(ServerInfoOffsets::kDvdRecorder), 0u);     // no recorder yet
  std::string name;
  for (size_t unit = 0; unit < 51; ++unit) {
    size_t offset = ServerInfoOffsets::kServerName + 2 * unit;
    if (byte(offset) == 0 && byte(offset + 1) == 0) break;
    EXPECT_EQ(byte(offset + 1), 0u);
    name += static_cast<char>(byte(offset));
  }
  EXPECT_EQ(name, "Proof room");

  // Two queries at once are both answered; the greeting without its zero is
  // no query, so the connection ends without the record.
  std::string second, third;
  std::thread other([&] { EXPECT_TRUE(ExchangeOnLoopback(servicePort_, std::string("QELNS-Query", 12), &second)); });
  EXPECT_TRUE(ExchangeOnLoopback(servicePort_, "QELNS-Query", &third));
  other.join();
  EXPECT_EQ(second, record);
  EXPECT_NE(third.size(), 1476u);

  // The discovery port answers the same query with the same record.
  std::string datagram;
  ASSERT_TRUE(QueryDatagram(discoveryPort, std::string("QELNS-Query", 12), &datagram));
  EXPECT_EQ(datagram, record);

  EXPECT_EQ(waitpid(server, nullptr, WNOHANG), 0);
  EXPECT_EQ(Run({"-stop"}, BaseEnvironment()), 0);
  EXPECT_EQ(Finish(server), 0);
  std::string text = ReadText(log);
  EXPECT_NE(text.find("Service stopped in manual mode."), std::string::npos) << text;
  EXPECT_EQ(text.find("Service stopped: service/broadcast port already in use."), std::string::npos) << text;
}

// A service port another socket holds ends the server at once with its
// message and a failed exit, before it ever calls itself ready.
TEST_F(ProgramTest, ServicePortInUseStopsTheServer) {
  int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(holder, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(holder, 1), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);
  SetDword("LocalServicePort", ntohs(address.sin_port));

  EXPECT_EQ(Run({"-alone"}, BaseEnvironment()), 1);
  close(holder);
  std::vector<std::string> messages;
  for (const std::string& line : Lines(ReadText(server_ + "/qelns.log"))) {
    if (line.size() > 21 && line[2] == '/' && line[5] == '/') messages.push_back(line.substr(21));
  }
  EXPECT_EQ(messages,
            (std::vector<std::string>{"Initialization... (wait a few seconds until READY)",
                                      "Warning. The operator 'System' still has the initial password (setting "
                                      "InitialOperatorPassword); change it.",
                                      "Error. The service port " + std::to_string(ntohs(address.sin_port)) +
                                          " cannot be used: Address already in use.",
                                      "Service not started: check previous log messages to know the cause."}));
}

TEST_F(ProgramTest, PlainStartOnlyWarns) {
  std::string errors = root_ + "/stderr.txt";
  EXPECT_EQ(Run({}, BaseEnvironment(), errors), 0);
  EXPECT_NE(ReadText(errors).find("Warning: Tamix Foundation Class - Network Server"), std::string::npos)
      << ReadText(errors);
  struct stat st;
  EXPECT_NE(stat((server_ + "/qelns.log").c_str(), &st), 0);
}

TEST_F(ProgramTest, InstallWritesAndStartsTheUnitAndRemoveDeletesIt) {
  SetDword("LocalServiceAutoStartup", 1);
  EXPECT_EQ(Run({"-install", "-webport:8080"}, BaseEnvironment()), 0);
  std::string unitPath = units_ + "/tamix-foundation-class-network-server.service";
  std::string unit = ReadText(unitPath);
  EXPECT_NE(unit.find("ExecStart=\"" + std::string(QEL_OUT_DIR) + "/qelns\"\n"), std::string::npos) << unit;
  EXPECT_NE(unit.find("Environment=\"QEL_SERVICE_NAME=Tamix Foundation Class - Network Server\""), std::string::npos);
  EXPECT_NE(unit.find("Environment=\"QEL_REGISTRY_DIR=" + root_ + "/registry\""), std::string::npos);
  EXPECT_NE(unit.find("X-Qel-Description=Network CD/DVD mastering server by Tamix Corporation."), std::string::npos);
  EXPECT_NE(unit.find("\nLimitNOFILE=65536\n"), std::string::npos) << unit;
  std::string dropIn = ReadText(root_ + "/run/tamix-foundation-class-network-server.service.d/start-arguments.conf");
  EXPECT_NE(dropIn.find("QEL_SERVICE_ARGUMENTS=-install -webport:8080"), std::string::npos) << dropIn;
  std::vector<std::string> calls = Lines(ReadText(calls_));
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), "--no-block start tamix-foundation-class-network-server.service");
  EXPECT_NE(std::find(calls.begin(), calls.end(), "enable tamix-foundation-class-network-server.service"), calls.end());

  // Installing again from the same path keeps the unit.
  EXPECT_EQ(Run({"-install"}, BaseEnvironment()), 0);
  EXPECT_EQ(ReadText(unitPath).find("ExecStart=\"" + std::string(QEL_OUT_DIR) + "/qelns\""),
            unit.find("ExecStart=\"" + std::string(QEL_OUT_DIR) + "/qelns\""));

  std::ofstream(server_ + "/qelns_jobs.log") << "old\n";
  std::ofstream(server_ + "/qelns_jobshistory.txt") << "1 1 1 0 0 1\n";
  EXPECT_EQ(Run({"-remove"}, BaseEnvironment()), 0);
  struct stat st;
  EXPECT_NE(stat(unitPath.c_str(), &st), 0);
  EXPECT_NE(stat((server_ + "/qelns_jobs.log").c_str(), &st), 0);
  EXPECT_NE(stat((server_ + "/qelns_jobshistory.txt").c_str(), &st), 0);
  calls = Lines(ReadText(calls_));
  EXPECT_EQ(calls.back(), "daemon-reload");
  EXPECT_EQ(calls[calls.size() - 2], "disable tamix-foundation-class-network-server.service");
}

TEST_F(ProgramTest, InstallOverAServiceOfAnotherPathReplacesIt) {
  setenv("QEL_SYSTEMCTL", systemctl_.c_str(), 1);
  setenv("QEL_SYSTEMD_UNIT_DIR", units_.c_str(), 1);
  setenv("QEL_SYSTEMD_RUNTIME_DIR", (root_ + "/run").c_str(), 1);
  SC_HANDLE manager = OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(manager, nullptr);
  SC_HANDLE old = CreateService(manager, "Tamix Foundation Class - Network Server",
                                "Tamix Foundation Class - Network Server", SERVICE_ALL_ACCESS,
                                SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, "/opt/old/qelns",
                                nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(old, nullptr);
  CloseServiceHandle(old);
  std::ofstream(server_ + "/qelns_jobs.log") << "old\n";

  EXPECT_EQ(Run({"-install"}, BaseEnvironment()), 0);
  SC_HANDLE service = OpenService(manager, "Tamix Foundation Class - Network Server", SERVICE_QUERY_CONFIG);
  ASSERT_NE(service, nullptr);
  std::vector<char> buffer(4096);
  auto* config = reinterpret_cast<LPQUERY_SERVICE_CONFIGA>(buffer.data());
  DWORD needed = 0;
  ASSERT_TRUE(QueryServiceConfig(service, config, static_cast<DWORD>(buffer.size()), &needed));
  EXPECT_EQ(std::string(config->lpBinaryPathName), std::string(QEL_OUT_DIR) + "/qelns");
  struct stat st;
  EXPECT_NE(stat((server_ + "/qelns_jobs.log").c_str(), &st), 0);
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  unsetenv("QEL_SYSTEMCTL");
  unsetenv("QEL_SYSTEMD_UNIT_DIR");
  unsetenv("QEL_SYSTEMD_RUNTIME_DIR");
}

// The control handler acts on the first stop only.
TEST(ServiceControl, RepeatedStopIsIgnored) {
  ProcessSettings& process = Process();
  process.lastControl = 0;
  process.serviceStopEvent = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  ServiceCtrlHandler(SERVICE_CONTROL_STOP);
  EXPECT_EQ(WaitForSingleObject(process.serviceStopEvent, 0), WAIT_OBJECT_0);
  ServiceCtrlHandler(SERVICE_CONTROL_STOP);
  EXPECT_EQ(WaitForSingleObject(process.serviceStopEvent, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  ServiceCtrlHandler(SERVICE_CONTROL_INTERROGATE);
  EXPECT_EQ(WaitForSingleObject(process.serviceStopEvent, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  CloseHandle(process.serviceStopEvent);
  process.serviceStopEvent = nullptr;
  process.lastControl = 0;
}

TEST_F(ProgramTest, ServiceRunReportsToTheManagerAndStopsOnSigterm) {
  // The manager's notification socket.
  std::string socketPath = root_ + "/notify";
  int notify = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(notify, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size());
  ASSERT_EQ(bind(notify, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  auto receive = [notify]() -> std::string {
    pollfd p{notify, POLLIN, 0};
    if (poll(&p, 1, kTimeoutMs) <= 0) return "";
    char buffer[512];
    ssize_t n = recv(notify, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
  };

  std::map<std::string, std::string> environment = BaseEnvironment();
  environment["QEL_SERVICE_NAME"] = "Tamix Foundation Class - Network Server";
  WORD port = FreeTcpPort();
  ASSERT_NE(port, 0);
  environment["QEL_SERVICE_ARGUMENTS"] = "-serviceport:" + std::to_string(port);
  environment["NOTIFY_SOCKET"] = socketPath;
  environment["QEL_EVENTLOG_FILE"] = root_ + "/events.log";
  pid_t service = Start({}, environment);
  std::string message;
  do {
    message = receive();
  } while (!message.empty() && message.find("READY=1") == std::string::npos);
  ASSERT_NE(message.find("READY=1"), std::string::npos);
  EXPECT_TRUE(WaitForText(server_ + "/qelns.log", "Service ready"));

  kill(service, SIGTERM);
  do {
    message = receive();
  } while (!message.empty() && message.find("STOPPING=1") == std::string::npos);
  EXPECT_NE(message.find("STOPPING=1"), std::string::npos);
  EXPECT_EQ(Finish(service), 0);
  close(notify);

  EXPECT_EQ(
      Lines(ReadText(root_ + "/events.log")),
      (std::vector<std::string>{"information Tamix Foundation Class - Network Server: QEL - Network Server starting...",
                                "information Tamix Foundation Class - Network Server: QEL - Network Server started",
                                "information Tamix Foundation Class - Network Server: QEL - Network Server stopped"}));
  std::string log = ReadText(server_ + "/qelns.log");
  EXPECT_NE(log.find("    service port:                 " + std::to_string(port)), std::string::npos) << log;
  EXPECT_NE(log.find("Service stopped in manual mode."), std::string::npos);
}

// Shutdown asks every registered thread to end and waits for all of them,
// including one registered while the shutdown runs.
TEST(ServerThreadsTest, StopAndJoinWaitsForEveryThread) {
  struct Worker {
    HANDLE stop = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool> ended{false};
  };
  ServerThreads threads;
  Worker first, second, late;
  auto body = [](LPVOID parameter) -> DWORD {
    auto* worker = static_cast<Worker*>(parameter);
    WaitForSingleObject(worker->stop, INFINITE);
    worker->ended = true;
    return 0;
  };
  threads.Add(CreateThread(nullptr, 0, body, &late, 0, nullptr), [&late] { SetEvent(late.stop); });
  threads.Add(CreateThread(nullptr, 0, body, &first, 0, nullptr), [&first, &threads, &second, body] {
    SetEvent(first.stop);
    // A thread started while the server shuts down is stopped at once.
    threads.Add(CreateThread(nullptr, 0, body, &second, 0, nullptr), [&second] { SetEvent(second.stop); });
  });
  EXPECT_EQ(threads.Count(), 2u);
  threads.StopAndJoinAll();
  EXPECT_TRUE(first.ended);
  EXPECT_TRUE(second.ended);
  EXPECT_TRUE(late.ended);
  EXPECT_EQ(threads.Count(), 0u);
  for (Worker* w : {&first, &second, &late}) CloseHandle(w->stop);
}

}  // namespace
