// The real qelns program and its queue: jobs go to the writers that hold a
// disc when another writer of the same model is empty; confirmed jobs
// survive the server being killed while jobs arrive; "-stop" reaches only
// the server of its own folder.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "config.h"
#include "jobqueue.h"
#include "program_fixture.h"
#include "queued_jobs.h"
#include "qeltest/peer_tool.h"

namespace {

using namespace program_test;

// Three writers of one model, the first without a disc: the queued jobs are
// written on the other two, the empty writer is named in the message log
// and the web's writer list, and it is not given a job while it stays empty.
TEST_F(ProgramTest, EmptyFirstWriterLeavesTheQueueToTheLoadedOnes) {
  QEL_REQUIRE_TOOL("xorriso");
  UseFreeServicePort();
  std::string iso = SmallIso(root_);
  QueueJobs(server_, iso, 3);
  std::string drives = root_ + "/drives.ini";
  std::ofstream(drives) << "[W1]\nVendor=QELEMU\nProduct=SAMEMODEL\nKind=CD-RW\n"
                           "[W2]\nVendor=QELEMU\nProduct=SAMEMODEL\nKind=CD-RW\nMedium=blank CD-R\n"
                           "[W3]\nVendor=QELEMU\nProduct=SAMEMODEL\nKind=CD-RW\nMedium=blank CD-R\n";
  std::map<std::string, std::string> environment = BaseEnvironment();
  environment["QEL_EMULATED_DRIVES"] = drives;
  pid_t server = Start({"-alone"}, environment);
  std::string log = server_ + "/qelns.log";
  std::string messages = server_ + "/qelns_jobs.log";
  ASSERT_TRUE(WaitForText(log, "Service ready"));
  // Each loaded writer has one blank disc: two of the three jobs are
  // written.
  EXPECT_TRUE(WaitForText(messages, "holds no disc")) << ReadText(messages);
  for (int number : {1, 2}) {
    EXPECT_TRUE(WaitForText(messages, "Job #" + std::to_string(number) + " written successfully"))
        << ReadText(messages);
  }
  // The empty writer was named before anything was written; a loaded
  // writer is named only once its written disc has left it.
  std::string text = ReadText(messages);
  size_t empty = text.find("Warning. Writer #1 (QELEMU SAMEMODEL) holds no disc");
  EXPECT_NE(empty, std::string::npos) << text;
  EXPECT_LT(empty, text.find("written successfully")) << text;
  EXPECT_EQ(Run({"-stop"}, environment), 0);
  EXPECT_EQ(Finish(server), 0);

  // The third job waits, nothing written twice.
  CConfig config(server_.c_str());
  CTransfer transfer(&config);
  std::lock_guard<std::recursive_mutex> guard(transfer.QueueLock());
  std::vector<DWORD> left;
  for (QueuedJob* job = transfer.GetQueueHead(); job != nullptr; job = job->link) left.push_back(job->number);
  EXPECT_EQ(left, std::vector<DWORD>{3});
}

// A job whose copies were all made when the server died (its discs were
// counted before the drives were released) is ended by the next start:
// logged as written, deleted, not written again.
TEST_F(ProgramTest, JobWithAllCopiesMadeEndsAtStartWithoutAnotherWrite) {
  QEL_REQUIRE_TOOL("xorriso");
  UseFreeServicePort();
  std::string iso = SmallIso(root_);
  QueueJobs(server_, iso, 1);
  {
    CConfig config(server_.c_str());
    CTransfer transfer(&config);
    std::lock_guard<std::recursive_mutex> guard(transfer.QueueLock());
    ASSERT_NE(transfer.GetQueueHead(), nullptr);
    transfer.GetQueueHead()->copiesMade = 1;
    ASSERT_TRUE(transfer.WriteQueueFile());
  }
  std::string drives = root_ + "/drives.ini";
  std::ofstream(drives) << "[W]\nVendor=QELEMU\nProduct=AGAIN\nKind=CD-RW\nMedium=blank CD-R\n";
  std::map<std::string, std::string> environment = BaseEnvironment();
  environment["QEL_EMULATED_DRIVES"] = drives;
  pid_t server = Start({"-alone"}, environment);
  ASSERT_TRUE(WaitForText(server_ + "/qelns.log", "Service ready"));
  EXPECT_EQ(Run({"-stop"}, environment), 0);
  EXPECT_EQ(Finish(server), 0);
  std::string messages = ReadText(server_ + "/qelns_jobs.log");
  EXPECT_NE(messages.find("Job #1 written successfully."), std::string::npos) << messages;
  EXPECT_EQ(messages.find("[Job #1] "), std::string::npos) << "written again: " << messages;
  CConfig config(server_.c_str());
  CTransfer transfer(&config);
  std::lock_guard<std::recursive_mutex> guard(transfer.QueueLock());
  EXPECT_EQ(transfer.GetQueueHead(), nullptr);
  EXPECT_FALSE(std::filesystem::exists(transfer.JobFilePath(JobFile::Image, 2, 1, 1)));
}

// Queued jobs on three writers with a blank disc each (each start of the
// server loads them anew); the server is killed (SIGKILL) while it writes,
// again and again (6 runs, or QEL_WRITE_KILL_RUNS): the moment a write
// begins, a moment later, or the moment a job is logged as written. Then
// the server runs without kills until the queue is empty. Every job is
// logged as written once; no job is written again once it was logged as
// written or its copy was recorded in jobs.xml; none is lost.
TEST_F(ProgramTest, NoJobIsWrittenTwiceThroughKillsDuringWriting) {
  QEL_REQUIRE_TOOL("xorriso");
  const int kRuns = CountFromEnvironment("QEL_WRITE_KILL_RUNS", 6);
  ASSERT_GT(kRuns, 0) << "QEL_WRITE_KILL_RUNS is no positive number";
  UseFreeServicePort();
  std::string iso = SmallIso(root_);
  const int jobs = kRuns + 3;
  QueueJobs(server_, iso, jobs);
  std::string drives = root_ + "/drives.ini";
  {
    std::ofstream description(drives);
    for (int w = 1; w <= 3; ++w) {
      description << "[W" << w << "]\nVendor=QELEMU\nProduct=KILLED\nKind=CD-RW\nMedium=blank CD-R\n"
                  << "WriteMicroseconds=20000\n";
    }
  }
  std::map<std::string, std::string> environment = BaseEnvironment();
  environment["QEL_EMULATED_DRIVES"] = drives;
  const std::string log = server_ + "/qelns.log", messages = server_ + "/qelns_jobs.log";
  // Lines of the message log from which on a job must not be written again
  // (its copy recorded in jobs.xml before a start).
  std::map<DWORD, size_t> recorded;
  auto left = [&] {
    CConfig config(server_.c_str());
    CTransfer transfer(&config);
    std::lock_guard<std::recursive_mutex> guard(transfer.QueueLock());
    size_t lines = Lines(ReadText(messages)).size();
    int count = 0;
    for (QueuedJob* job = transfer.GetQueueHead(); job != nullptr; job = job->link, ++count) {
      if (job->copiesMade >= job->copies && recorded.count(job->number) == 0) recorded[job->number] = lines;
    }
    return count;
  };
  for (int run = 0; run < kRuns && left() > 0; ++run) {
    std::filesystem::remove(log);
    const size_t from = ReadText(messages).size();
    pid_t server = Start({"-alone"}, environment);
    ASSERT_TRUE(WaitForText(log, "Service ready")) << "run " << run;
    bool reached = run % 3 == 2 ? WaitForText(messages, "written successfully", from)
                                : WaitForText(messages, "[Job #", from);
    if (run % 3 == 1) std::this_thread::sleep_for(std::chrono::milliseconds(37 * (run % 9)));
    kill(server, SIGKILL);
    EXPECT_EQ(Finish(server), 128 + SIGKILL);
    ASSERT_TRUE(reached) << "run " << run << ": " << ReadText(messages);
  }
  // The rest without kills: each start writes at most three discs.
  for (int start = 0; start < jobs && left() > 0; ++start) {
    std::filesystem::remove(log);
    const size_t from = ReadText(messages).size();
    const int waiting = left();
    pid_t server = Start({"-alone"}, environment);
    ASSERT_TRUE(WaitForText(log, "Service ready"));
    // Three writes, or the last ones.
    std::string text;
    for (int written = 0; written < std::min(3, waiting);) {
      if (!WaitForText(messages, "written successfully", from + text.size())) break;
      text = ReadText(messages).substr(from);
      written = 0;
      for (size_t at = 0; (at = text.find("written successfully", at)) != std::string::npos; ++at) ++written;
    }
    EXPECT_EQ(Run({"-stop"}, environment), 0);
    EXPECT_EQ(Finish(server), 0);
  }
  EXPECT_EQ(left(), 0) << ReadText(messages);
  // Each job: logged as written once, no write begun after that line or
  // after its copy was recorded.
  std::vector<std::string> lines = Lines(ReadText(messages));
  for (int number = 1; number <= jobs; ++number) {
    const std::string begun = "[Job #" + std::to_string(number) + "] ";
    const std::string done = "Job #" + std::to_string(number) + " written successfully.";
    std::vector<size_t> starts, ends;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].find(begun) != std::string::npos) starts.push_back(i);
      if (lines[i].find(done) != std::string::npos) ends.push_back(i);
    }
    ASSERT_EQ(ends.size(), 1u) << "job " << number << "\n" << ReadText(messages);
    EXPECT_FALSE(starts.empty()) << "job " << number;
    size_t last = std::min(ends[0], recorded.count(static_cast<DWORD>(number)) != 0
                                        ? recorded[static_cast<DWORD>(number)]
                                        : lines.size());
    for (size_t at : starts) EXPECT_LT(at, last) << "job " << number << " written again\n" << ReadText(messages);
  }
}

// The server is killed (SIGKILL) right after it confirmed a job, again and
// again (12 runs, or QEL_KILL_RUNS) while four clients keep sending: every job it confirmed is found
// queued with its whole image by the next start. Files that a kill left
// without a queued job are moved aside at start and logged.
TEST_F(ProgramTest, EveryConfirmedJobSurvivesAKillDuringSubmissions) {
  QEL_REQUIRE_TOOL("python3");
  QEL_REQUIRE_TOOL("xorriso");
  UseFreeServicePort();
  SetText("InitialOperatorPassword", "kill-check-1");
  std::string iso = SmallIso(root_);
  const uintmax_t isoSize = std::filesystem::file_size(iso);
  std::string script = std::string(QEL_SOURCE_DIR) + "/server/tests/job_submitter.py";
  std::string record = root_ + "/confirmed.txt";
  std::string log = server_ + "/qelns.log";
  std::map<std::string, std::string> environment = BaseEnvironment();
  std::set<DWORD> confirmed;
  const int kRuns = CountFromEnvironment("QEL_KILL_RUNS", 12);
  ASSERT_GT(kRuns, 0) << "QEL_KILL_RUNS is no positive number";
  for (int run = 0; run < kRuns; ++run) {
    std::filesystem::remove(log);
    std::filesystem::remove(record);
    pid_t server = Start({"-alone"}, environment);
    ASSERT_TRUE(WaitForText(log, "Service ready")) << "run " << run;
    std::string mark = std::to_string(1 + run % 3);
    pid_t client = -1;
    std::vector<std::string> args{"python3", script, std::to_string(servicePort_), "kill-check-1", iso, record,
                                  "4",       mark};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ASSERT_EQ(posix_spawnp(&client, "python3", nullptr, nullptr, argv.data(), environ), 0);
    bool marked = WaitForText(record, "MARK");
    // Killed the moment a job was confirmed, with other jobs on the way.
    kill(server, SIGKILL);
    EXPECT_EQ(Finish(server), 128 + SIGKILL);
    EXPECT_EQ(Finish(client), 0);
    ASSERT_TRUE(marked) << "run " << run << ": " << ReadText(server_ + "/qelns_jobs.log");
    for (const std::string& line : Lines(ReadText(record))) {
      if (!line.empty() && line != "MARK") confirmed.insert(static_cast<DWORD>(std::stoul(line)));
    }
    // What the next start reads.
    CConfig config(server_.c_str());
    CTransfer transfer(&config);
    std::lock_guard<std::recursive_mutex> guard(transfer.QueueLock());
    std::set<DWORD> queued;
    for (QueuedJob* job = transfer.GetQueueHead(); job != nullptr; job = job->link) {
      queued.insert(job->number);
      std::string image = transfer.JobFilePath(JobFile::Image, static_cast<int>(job->unit), job->priority, job->number);
      std::error_code error;
      EXPECT_EQ(std::filesystem::file_size(image, error), isoSize) << "run " << run << ", job " << job->number;
    }
    for (DWORD number : confirmed) EXPECT_EQ(queued.count(number), 1u) << "run " << run << ": job " << number;
  }
  EXPECT_GE(confirmed.size(), static_cast<size_t>(kRuns));

  // A file of no queued job is moved aside by the next start and logged.
  std::string queue = server_ + "/Tamix Work/Queue/";
  std::ofstream(queue + "JobImage-P1J999999.cdi") << "left by a crash";
  std::filesystem::remove(log);
  pid_t server = Start({"-alone"}, environment);
  ASSERT_TRUE(WaitForText(log, "Service ready"));
  EXPECT_EQ(Run({"-stop"}, environment), 0);
  EXPECT_EQ(Finish(server), 0);
  EXPECT_FALSE(std::filesystem::exists(queue + "JobImage-P1J999999.cdi"));
  EXPECT_TRUE(std::filesystem::exists(queue + "Unqueued/JobImage-P1J999999.cdi"));
  EXPECT_NE(ReadText(log).find("File of no queued job moved aside: " + queue + "Unqueued/JobImage-P1J999999.cdi"),
            std::string::npos)
      << ReadText(log);
  EXPECT_NE(ReadText(server_ + "/qelns_jobs.log").find("file(s) of no queued job were moved to"), std::string::npos);
  // Every job file left in the queue folder belongs to a queued job.
  CConfig config(server_.c_str());
  CTransfer transfer(&config);
  std::lock_guard<std::recursive_mutex> guard(transfer.QueueLock());
  std::set<std::string> expected;
  for (QueuedJob* job = transfer.GetQueueHead(); job != nullptr; job = job->link) {
    expected.insert(transfer.JobFilePath(JobFile::Image, static_cast<int>(job->unit), job->priority, job->number));
  }
  for (const auto& entry : std::filesystem::directory_iterator(queue)) {
    std::string name = entry.path().filename().string();
    if (name.rfind("JobImage-", 0) == 0) {
      EXPECT_EQ(expected.count(entry.path().string()), 1u) << name;
    }
  }
}

// A job whose queue file cannot be written is refused ("3Z") and logged;
// neither the queue nor its folder keeps anything of it.
TEST_F(ProgramTest, JobThatCannotBeStoredIsRefusedAndLogged) {
  QEL_REQUIRE_TOOL("python3");
  QEL_REQUIRE_TOOL("xorriso");
  UseFreeServicePort();
  SetText("InitialOperatorPassword", "store-check-1");
  std::string iso = SmallIso(root_);
  std::map<std::string, std::string> environment = BaseEnvironment();
  pid_t server = Start({"-alone"}, environment);
  ASSERT_TRUE(WaitForText(server_ + "/qelns.log", "Service ready"));
  // jobs.xml is rewritten through "jobs.xml.new": a folder of that name
  // makes every rewrite fail.
  std::string queue = server_ + "/Tamix Work/Queue/";
  std::filesystem::create_directories(queue + "jobs.xml.new");
  std::string record = root_ + "/answers.txt";
  std::string script = std::string(QEL_SOURCE_DIR) + "/server/tests/job_submitter.py";
  qeltest::ToolRun run = qeltest::RunTool("timeout 120 python3 " + qeltest::ShellQuote(script) + " " +
                                          std::to_string(servicePort_) + " store-check-1 " + qeltest::ShellQuote(iso) +
                                          " " + qeltest::ShellQuote(record) + " 1 1 1");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(ReadText(record), "REFUSED 3Z\n");
  std::filesystem::remove(queue + "jobs.xml.new");
  EXPECT_EQ(Run({"-stop"}, environment), 0);
  EXPECT_EQ(Finish(server), 0);
  std::string messages = ReadText(server_ + "/qelns_jobs.log");
  EXPECT_NE(messages.find("Error. Job #1 could not be stored (Is a directory); its sender was told it failed."),
            std::string::npos)
      << messages;
  EXPECT_EQ(messages.find("received successfully"), std::string::npos) << messages;
  for (const auto& entry : std::filesystem::directory_iterator(queue)) {
    EXPECT_NE(entry.path().filename().string().rfind("Job", 0), 0u) << entry.path();
  }
  CConfig config(server_.c_str());
  CTransfer transfer(&config);
  std::lock_guard<std::recursive_mutex> guard(transfer.QueueLock());
  EXPECT_EQ(transfer.GetQueueHead(), nullptr);
}

// Two servers on two folders: "-stop" on one folder ends that server only,
// and asks no service manager to stop the installed service.
TEST_F(ProgramTest, StopReachesOnlyTheServerOfItsFolder) {
  UseFreeServicePort();
  WORD otherPort = FreeTcpPort();
  ASSERT_NE(otherPort, 0);
  ASSERT_NE(otherPort, servicePort_);
  std::string other = root_ + "/other-server";
  std::filesystem::create_directories(other + "/backgrounds");
  std::map<std::string, std::string> first = BaseEnvironment();
  std::map<std::string, std::string> second = BaseEnvironment();
  second["QEL_SERVER_DIR"] = other;
  pid_t a = Start({"-alone"}, first);
  ASSERT_TRUE(WaitForText(server_ + "/qelns.log", "Service ready"));
  pid_t b = Start({"-alone", "-serviceport:" + std::to_string(otherPort)}, second);
  ASSERT_TRUE(WaitForText(other + "/qelns.log", "Service ready")) << ReadText(other + "/qelns.log");

  EXPECT_EQ(Run({"-stop"}, second), 0);
  EXPECT_EQ(Finish(b), 0);
  EXPECT_EQ(waitpid(a, nullptr, WNOHANG), 0) << "the server of the other folder stopped as well";
  EXPECT_EQ(ReadText(server_ + "/qelns.log").find("Service stopped"), std::string::npos);
  // Nothing went to the service manager.
  EXPECT_FALSE(std::filesystem::exists(calls_)) << ReadText(calls_);

  EXPECT_EQ(Run({"-stop"}, first), 0);
  EXPECT_EQ(Finish(a), 0);
  EXPECT_NE(ReadText(server_ + "/qelns.log").find("Service stopped in manual mode."), std::string::npos);
  // A second "-stop" finds no server on the folder.
  EXPECT_EQ(Run({"-stop"}, first, root_ + "/stop-errors.txt"), 1);
}

// "-install" on a host without a service manager refuses with a clear
// line and an exit code, and runs no server.
TEST_F(ProgramTest, InstallWithoutAServiceManagerRefuses) {
  std::map<std::string, std::string> environment = BaseEnvironment();
  environment["QEL_SYSTEMCTL"] = "";
  if (std::filesystem::exists("/run/systemd/system")) GTEST_SKIP() << "this host runs systemd";
  std::string errors = root_ + "/install-errors.txt";
  EXPECT_EQ(Run({"-install"}, environment, errors), 1);
  EXPECT_NE(ReadText(errors).find("qelns: Error. No service manager (systemd) runs on this host"), std::string::npos)
      << ReadText(errors);
  EXPECT_FALSE(std::filesystem::exists(server_ + "/qelns.log")) << "a server ran";
}

// A web root without an index page is named in the log at start.
TEST_F(ProgramTest, WebRootWithoutPagesIsWarnedOf) {
  UseFreeServicePort();
  WORD webPort = FreeTcpPort();
  ASSERT_NE(webPort, 0);
  std::string empty = root_ + "/empty-web";
  std::filesystem::create_directories(empty);
  std::map<std::string, std::string> environment = BaseEnvironment();
  pid_t server = Start({"-alone", "-webservice", "-webport:" + std::to_string(webPort), "-webroot:" + empty},
                       environment);
  std::string log = server_ + "/qelns.log";
  ASSERT_TRUE(WaitForText(log, "Service ready"));
  EXPECT_EQ(Run({"-stop"}, environment), 0);
  EXPECT_EQ(Finish(server), 0);
  EXPECT_NE(ReadText(log).find("Warning. The web root '" + empty + "' holds no index page"), std::string::npos)
      << ReadText(log);
}

}  // namespace
