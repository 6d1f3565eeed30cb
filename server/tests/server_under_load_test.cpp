// The real qelns under load, faults and misuse, on loopback only, each load
// bounded in count and time: descriptor exhaustion under a limit of 1,024,
// 10,000 idle connections, a greeting in pieces, the start-up failures with
// their exit codes and messages, a second server on the same folder, "-stop"
// without a server to reach, values that try to forge log lines, and the
// mode of the files the server creates.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "jobqueue.h"
#include "process_settings.h"
#include "qeltest/temp_folder.h"
#include "server_main.h"
#include "program_fixture.h"
#include "win32/named.h"
#include "qeltest/ready.h"

namespace {

using namespace program_test;

constexpr char kQuery[] = "QELNS-Query";  // with its zero: 12 bytes

// Raises this process's soft limit of open descriptors to `wanted`; false
// when the hard limit does not allow it.
bool AllowOpenFiles(rlim_t wanted) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  if (limit.rlim_cur >= wanted) return true;
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted) return false;
  limit.rlim_cur = wanted;
  return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// A connected loopback socket, or -1.
int ConnectTo(WORD port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The number of threads of a process.
int ThreadsOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, 8, "Threads:") == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
  return count;
}

class ServerUnderLoadTest : public ProgramTest {
 protected:
  // Starts a stand-alone server on a free service port and waits until it
  // is ready.
  pid_t StartServer(const Limits& limits = Limits{}, const std::vector<std::string>& extra = {}) {
    UseFreeServicePort();
    unlink(Log().c_str());  // "Service ready" of an earlier run is not this one's
    std::vector<std::string> arguments{"-alone"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    pid_t pid = Start(arguments, BaseEnvironment(), root_ + "/server-stderr.txt", limits);
    EXPECT_TRUE(WaitForText(Log(), "Service ready")) << ReadText(Log()) << ReadText(root_ + "/server-stderr.txt");
    return pid;
  }
  void StopServer(pid_t pid) {
    EXPECT_EQ(Run({"-stop"}, BaseEnvironment()), 0);
    EXPECT_EQ(Finish(pid), 0);
  }
  std::string Log() const { return server_ + "/qelns.log"; }
  // The TCP query, retried for a while (a server that has just been freed
  // of its load may need a moment to accept again).
  bool Answers(WORD port) {
    auto deadline = std::chrono::steady_clock::now() + qeltest::kReadyLimit;
    do {
      std::string record;
      if (ExchangeOnLoopback(port, std::string(kQuery, 12), &record) && record.size() == 1476) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
  }
};

// With 1,024 descriptors, 1,100 idle clients and a burst of discovery
// queries exhaust them: the listener logs it once, keeps its socket, and the
// server answers again as soon as the idle clients leave.
TEST_F(ServerUnderLoadTest, DescriptorExhaustionKeepsTheServerAnswering) {
  if (!AllowOpenFiles(1400)) GTEST_SKIP() << "this process may not open 1,400 descriptors";
  std::map<std::string, std::string> environment = BaseEnvironment();
  WORD discoveryPort = FreePort(SOCK_DGRAM);
  ASSERT_NE(discoveryPort, 0);
  environment["QEL_DISCOVERY_PORT"] = std::to_string(discoveryPort);
  UseFreeServicePort();
  Limits limits;
  limits.openFiles = 1024;
  pid_t server = Start({"-alone"}, environment, root_ + "/server-stderr.txt", limits);
  ASSERT_TRUE(WaitForText(Log(), "Service ready")) << ReadText(root_ + "/server-stderr.txt");

  std::vector<int> idle;
  for (int i = 0; i < 1100; ++i) {
    int fd = ConnectTo(servicePort_);
    if (fd >= 0) idle.push_back(fd);
  }
  EXPECT_GE(idle.size(), 1024u);
  ASSERT_TRUE(WaitForText(Log(), "Connections cannot be accepted now"));
  // The burst: every query still gets its answers, the replies take no
  // descriptor of their own.
  int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  int size = 4 << 20;  // room for every answer of the burst
  setsockopt(udp, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(discoveryPort);
  for (int i = 0; i < 200; ++i) sendto(udp, kQuery, 12, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  int records = 0;
  char buffer[4096];
  pollfd p{udp, POLLIN, 0};
  while (records < 200 && poll(&p, 1, 5000) > 0) {
    if (recv(udp, buffer, sizeof buffer, 0) == 1476) ++records;
  }
  close(udp);
  EXPECT_EQ(records, 200);
  EXPECT_EQ(waitpid(server, nullptr, WNOHANG), 0) << "the server stopped";

  for (int fd : idle) close(fd);
  EXPECT_TRUE(Answers(servicePort_));
  std::string log = ReadText(Log());
  EXPECT_EQ(Count(log, "Connections cannot be accepted now"), 1u) << log;
  EXPECT_EQ(log.find("Service stopped: service/broadcast port"), std::string::npos) << log;
  StopServer(server);
}

// 10,000 idle connections cost descriptors, not threads, and the server
// answers a query while it holds them.
TEST_F(ServerUnderLoadTest, TenThousandIdleConnectionsLeaveTheThreadCountBounded) {
  if (!AllowOpenFiles(10300)) GTEST_SKIP() << "this process may not open 10,300 descriptors";
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < 10300) GTEST_SKIP() << "the server may not open enough";
  pid_t server = StartServer();
  int before = ThreadsOf(server);
  std::vector<int> idle;
  for (int i = 0; i < 10000; ++i) {
    int fd = ConnectTo(servicePort_);
    ASSERT_GE(fd, 0) << i;
    idle.push_back(fd);
  }
  EXPECT_TRUE(Answers(servicePort_));
  int during = ThreadsOf(server);
  EXPECT_LE(during, before + 4) << "threads before " << before;
  EXPECT_LT(during, 32);
  for (int fd : idle) close(fd);
  EXPECT_TRUE(Answers(servicePort_));
  StopServer(server);
}

// A query whose greeting arrives in two sends is answered.
TEST_F(ServerUnderLoadTest, GreetingInTwoSendsIsAnswered) {
  pid_t server = StartServer();
  int fd = ConnectTo(servicePort_);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(send(fd, "QELNS-Qu", 8, MSG_NOSIGNAL), 8);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(send(fd, "ery", 4, MSG_NOSIGNAL), 4);
  std::string record;
  char buffer[4096];
  pollfd p{fd, POLLIN, 0};
  while (poll(&p, 1, kTimeoutMs) > 0) {
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    record.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  EXPECT_EQ(record.size(), 1476u);
  StopServer(server);
}

// Each start-up failure is a line on standard error and in the log (where
// the log can be written), a non-zero exit, and no "Service ready".
TEST_F(ServerUnderLoadTest, StartUpFailuresAreReportedWithTheirExitCode) {
  struct Case {
    const char* name;
    std::function<void(std::map<std::string, std::string>&)> arrange;
    std::string message;
    bool logged;
  };
  int holder = -1;
  std::string missing = root_ + "/no-such-folder";
  const std::vector<Case> cases = {
      {"service port in use",
       [&](std::map<std::string, std::string>&) {
         holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
         sockaddr_in address{};
         address.sin_family = AF_INET;
         address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
         address.sin_port = htons(servicePort_);
         int yes = 1;
         setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
         ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
         ASSERT_EQ(listen(holder, 1), 0);
       },
       "Error. The service port %PORT% cannot be used: Address already in use.", true},
      {"server folder missing",
       [&](std::map<std::string, std::string>& environment) { environment["QEL_SERVER_DIR"] = missing; },
       "Error. Folder '" + missing + "' cannot be used: No such file or directory.", false},
      {"server folder is a file",
       [&](std::map<std::string, std::string>& environment) {
         std::ofstream(root_ + "/plain-file") << "x";
         environment["QEL_SERVER_DIR"] = root_ + "/plain-file";
       },
       "Error. Folder '" + root_ + "/plain-file' cannot be used", false},
      {"work folder cannot be made",
       [&](std::map<std::string, std::string>&) { std::ofstream(server_ + "/Tamix Work") << "in the way"; },
       "Error. Folder '" + server_ + "/Tamix Work/Queue/' cannot be used", true},
      {"registry cannot be written",
       [&](std::map<std::string, std::string>& environment) {
         std::ofstream(root_ + "/not-a-folder") << "x";
         environment["QEL_REGISTRY_DIR"] = root_ + "/not-a-folder/registry";
       },
       "Error. The settings cannot be stored in the registry", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qeltest::RemoveAll(server_);
    std::filesystem::create_directories(server_);
    UseFreeServicePort();
    std::map<std::string, std::string> environment = BaseEnvironment();
    c.arrange(environment);
    std::string errors = root_ + "/stderr.txt";
    EXPECT_EQ(Run({"-alone"}, environment, errors), 1);
    std::string message = c.message;
    size_t at = message.find("%PORT%");
    if (at != std::string::npos) message.replace(at, 6, std::to_string(servicePort_));
    std::string stderrText = ReadText(errors);
    EXPECT_NE(stderrText.find("qelns: " + message), std::string::npos) << stderrText;
    std::string log = ReadText(Log());
    if (c.logged) {
      EXPECT_NE(log.find(message), std::string::npos) << log;
    }
    EXPECT_EQ(log.find("Service ready"), std::string::npos) << log;
    if (holder >= 0) close(holder);
    holder = -1;
  }
}

// Two servers on one machine, each with its folder, registry and service
// port, and both with the machine's one discovery port: the one that comes
// second finds the port taken, says in its log that it runs without
// discovery and why, and serves all the same. The first (unless some other
// program holds the port) answers discovery with its own record.
TEST_F(ServerUnderLoadTest, ASecondServerOnTheMachineRunsWithoutDiscovery) {
  struct Server {
    std::map<std::string, std::string> environment;
    WORD port = 0;
    pid_t pid = -1;
    std::string log;
  };
  Server servers[2];
  for (int i = 0; i < 2; ++i) {
    Server& s = servers[i];
    std::string folder = i == 0 ? server_ : root_ + "/second-server";
    std::filesystem::create_directories(folder);
    s.environment = BaseEnvironment();
    s.environment["QEL_SERVER_DIR"] = folder;
    s.environment["QEL_REGISTRY_DIR"] = root_ + "/registry-" + std::to_string(i);
    // The discovery port of production, fixed for every server.
    s.environment["QEL_DISCOVERY_PORT"] = "";
    s.port = FreeTcpPort();
    ASSERT_NE(s.port, 0);
    s.log = folder + "/qelns.log";
    std::string errors = root_ + "/stderr-" + std::to_string(i) + ".txt";
    s.pid = Start({"-alone", "-serviceport:" + std::to_string(s.port)}, s.environment, errors);
    if (!WaitForText(s.log, "Service ready")) {
      ADD_FAILURE() << "server " << i << " did not start: " << ReadText(s.log) << ReadText(errors);
      break;
    }
  }
  const std::string off =
      "Warning. The discovery port 3700 (UDP) cannot be used: Address already in use. The server "
      "runs without discovery: clients reach it by its address and its service port ";
  EXPECT_NE(ReadText(servers[1].log).find(off + std::to_string(servers[1].port) + "."), std::string::npos)
      << ReadText(servers[1].log);
  // The port of a server information record.
  auto port = [](const std::string& record) {
    return record.size() == 1476 ? static_cast<BYTE>(record[0]) | static_cast<BYTE>(record[1]) << 8 : -1;
  };
  for (const Server& s : servers) {
    std::string record;
    EXPECT_TRUE(ExchangeOnLoopback(s.port, std::string(kQuery, 12), &record));
    EXPECT_EQ(port(record), s.port);
  }
  if (ReadText(servers[0].log).find(off) == std::string::npos) {
    std::string datagram;
    EXPECT_TRUE(QueryDatagram(kDiscoveryPort, std::string(kQuery, 12), &datagram));
    EXPECT_EQ(port(datagram), servers[0].port);
  }
  for (const Server& s : servers) {
    if (s.pid <= 0 || waitpid(s.pid, nullptr, WNOHANG) != 0) continue;
    EXPECT_EQ(Run({"-stop"}, s.environment), 0);
    EXPECT_EQ(Finish(s.pid), 0);
  }
}

// Wrong passwords of one user, sent all at once, lock the user out once,
// for the first lockout's 30 s: attempts that were waiting for their check
// when the lockout began do not count towards a second, doubled one. Once
// the 30 s have passed the right password is taken.
TEST_F(ServerUnderLoadTest, ABurstOfWrongPasswordsLocksOutOnceForThirtySeconds) {
  SetText("InitialOperatorPassword", "burst-right-1");
  pid_t server = StartServer();
  const int kAttempts = 16;
  std::vector<std::string> codes(kAttempts);
  std::vector<std::thread> clients;
  for (int i = 0; i < kAttempts; ++i) {
    clients.emplace_back(
        [&, i] { codes[i] = DialogueClient(servicePort_).Login("System", "wrong-" + std::to_string(i)); });
  }
  for (std::thread& t : clients) t.join();
  for (const std::string& c : codes) EXPECT_EQ(c, "31");
  const std::string messages = server_ + "/qelns_jobs.log";
  const std::string locked = "Warning. Logins of user 'System' from 127.0.0.1 refused for ";
  if (!WaitForText(messages, locked)) {
    ADD_FAILURE() << "no lockout: " << ReadText(messages);
    return StopServer(server);
  }
  const auto seen = std::chrono::steady_clock::now();
  // Locked out: the right password too.
  EXPECT_EQ(DialogueClient(servicePort_).Login("System", "burst-right-1"), "31");
  std::string text = ReadText(messages);
  EXPECT_EQ(Count(text, locked), 1u) << text;
  EXPECT_EQ(Count(text, locked + "30 s after repeated failures."), 1u) << text;
  // The lockout ends 30 s after it began (which was before it was seen).
  std::this_thread::sleep_until(seen + std::chrono::seconds(31));
  EXPECT_EQ(DialogueClient(servicePort_).Login("System", "burst-right-1"), "09") << ReadText(messages);
  EXPECT_EQ(Count(ReadText(messages), locked), 1u) << ReadText(messages);
  StopServer(server);
}

// A second server on the same folders says so and touches nothing of the
// first: its log and its Temp folder stay as they are.
TEST_F(ServerUnderLoadTest, SecondServerOnTheSameFolderRefusesToStart) {
  pid_t server = StartServer();
  std::string temp = server_ + "/Tamix Work/Temp/TmpImageFile-J000009";
  std::ofstream(temp) << "transfer under way";
  std::string logBefore = ReadText(Log());
  std::string errors = root_ + "/second-stderr.txt";
  EXPECT_EQ(Run({"-alone", "-serviceport:" + std::to_string(FreeTcpPort())}, BaseEnvironment(), errors), 1);
  EXPECT_NE(ReadText(errors).find("qelns: Error. A server is already running on the folder '" + server_ + "'."),
            std::string::npos)
      << ReadText(errors);
  EXPECT_EQ(ReadText(Log()), logBefore);
  EXPECT_EQ(ReadText(temp), "transfer under way");
  EXPECT_TRUE(Answers(servicePort_));
  StopServer(server);
}

// "-stop" fails loudly when it reaches no server: none runs, or the running
// one has lost its stop event.
TEST_F(ServerUnderLoadTest, StopThatReachesNoServerFails) {
  std::string errors = root_ + "/stop-stderr.txt";
  EXPECT_EQ(Run({"-stop"}, BaseEnvironment(), errors), 1);
  EXPECT_NE(ReadText(errors).find("qelns: Error. No running server was found on the folder '" + server_ + "'."),
            std::string::npos)
      << ReadText(errors);

  pid_t server = StartServer();
  // The stop event's segment removed under the running server.
  std::string segment = win32::NamedObjectPath(StopEventName(server_).c_str());
  ASSERT_EQ(unlink(segment.c_str()), 0) << segment;
  std::map<std::string, std::string> environment = BaseEnvironment();
  environment["QEL_SYSTEMCTL"] = "";  // no service manager to stop it either
  EXPECT_EQ(Run({"-stop"}, environment, errors), 1);
  EXPECT_NE(ReadText(errors).find("could not be reached to stop it"), std::string::npos) << ReadText(errors);
  EXPECT_EQ(waitpid(server, nullptr, WNOHANG), 0);
  kill(server, SIGTERM);
  EXPECT_EQ(Finish(server), 0);
}

// Switch values holding line breaks stay inside their one log line, and the
// files the server creates are 0640 whatever the umask.
TEST_F(ServerUnderLoadTest, ForgedLogLinesStayOneLineAndFilesAre0640) {
  SetText("backgroundImage", "../../etc/passwd");
  Limits limits;
  limits.umask = 0;
  std::string forged = "\n12/16/2026 07:00:00  Service stopped in manual mode.";
  pid_t server = StartServer(limits, {"-webport:1" + forged, "-webroot:" + root_ + "/web" + forged});
  std::string log = ReadText(Log());
  EXPECT_EQ(Count(log, "Service stopped in manual mode."), 2u) << log;  // both inside their own lines
  for (const std::string& line : Lines(log)) {
    EXPECT_NE(line.rfind("12/16/2026 07:00:00", 0), 0u) << line;
  }
  EXPECT_NE(log.find("\\n12/16/2026 07:00:00  Service stopped in manual mode."), std::string::npos) << log;
  StopServer(server);
  struct stat st;
  for (const char* name : {"qelns.log", "qelns_jobs.log"}) {
    ASSERT_EQ(stat((server_ + "/" + name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 0777, 0640u) << name;
  }
  // The stored background name was refused at start, with the setter's text.
  EXPECT_NE(ReadText(server_ + "/qelns_jobs.log").find("Warning. Background image not set to '../../etc/passwd'."),
            std::string::npos);
}

// The start-up warning stands while the operator "System" has the initial
// password; an installation that set another one gets none.
TEST_F(ServerUnderLoadTest, InitialOperatorPasswordIsWarnedOf) {
  const char* warning = "Warning. The operator 'System' still has the initial password";
  SetText("InitialOperatorPassword", "Another4Secret");
  pid_t server = StartServer();
  EXPECT_EQ(ReadText(Log()).find(warning), std::string::npos);
  StopServer(server);
  // A fresh operator list is seeded with the default password.
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, kServerKey, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  RegDeleteValue(key, "InitialOperatorPassword");
  RegDeleteValue(key, "allowOUsers");
  RegCloseKey(key);
  server = StartServer();
  EXPECT_NE(ReadText(Log()).find(warning), std::string::npos);
  StopServer(server);
}

// The server starts without FFmpeg's libraries and all they bring: Windows
// Media is asked for when a WMA track is first met.
TEST_F(ServerUnderLoadTest, StartsWithoutMappingFfmpeg) {
  pid_t server = StartServer();
  const std::string maps = ReadText("/proc/" + std::to_string(server) + "/maps");
  EXPECT_NE(maps.find("libqel.so"), std::string::npos) << "the server's map was not read";
  EXPECT_EQ(maps.find("libavformat"), std::string::npos);
  StopServer(server);
}

// The real server with a damaged queue file: it starts at once (a FIFO in
// the file's place does not block it, a link to /dev/zero is not read), logs
// what was lost in its log and message log, and keeps the file aside.
TEST_F(ServerUnderLoadTest, DamagedQueueFileIsKeptAndLogged) {
  std::string queue = server_ + "/Tamix Work/Queue/";
  std::string path = queue + "jobs.xml";
  const std::string cut =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<jobs>\r\n   <job>\r\n     <row>1</row>\r\n     <id>41</id>\r\n";
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* logged;
  };
  const std::vector<Case> cases = {
      {"cut inside a job", [&] { std::ofstream(path) << cut; }, "Jobs read: 0; lost: the jobs cut off: #41"},
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }, "(not a regular file)"},
      {"a link to /dev/zero", [&] { ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0); }, "(not a regular file)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qeltest::RemoveAll(queue);
    std::filesystem::create_directories(queue);
    c.arrange();
    std::ofstream(path + ".new") << "<jobs>";  // a rewrite that never finished
    pid_t server = StartServer();
    std::string log = ReadText(Log());
    EXPECT_NE(log.find("Error. Queue file '" + path + "' cannot be read whole"), std::string::npos) << log;
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    EXPECT_NE(ReadText(server_ + "/qelns_jobs.log").find("Error. Queue file"), std::string::npos);
    StopServer(server);
    struct stat st;
    EXPECT_NE(lstat(path.c_str(), &st), 0);
    EXPECT_NE(lstat((path + ".new").c_str(), &st), 0);
    std::string kept = log.substr(log.find("kept as '") + 9);
    kept = kept.substr(0, kept.find('\''));
    EXPECT_EQ(kept.rfind(path + ".bad-", 0), 0u) << kept;
    ASSERT_EQ(lstat(kept.c_str(), &st), 0) << kept;
    if (c.name == std::string("cut inside a job")) {
      EXPECT_EQ(ReadText(kept), cut);
    }
  }
}

}  // namespace
