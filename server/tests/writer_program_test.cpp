// The real qelns program writing queued jobs on emulated writers as a shop
// floor has them: a writer whose disc cannot take a job is passed over and
// named once; a writer that ejected its disc is not given the next job; a
// finished disc is recorded before anything else happens to its job, so a
// crash right at the end of a disc never has it written again; a job whose
// file on the server's disk is gone fails and names it.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "config.h"
#include "jobqueue.h"
#include "program_fixture.h"
#include "queued_jobs.h"

namespace {

using namespace program_test;

size_t Count(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++count;
  return count;
}

std::vector<DWORD> QueuedNumbers(const std::string& server) {
  CConfig config(server.c_str());
  CTransfer transfer(&config);
  std::lock_guard<std::recursive_mutex> guard(transfer.QueueLock());
  std::vector<DWORD> numbers;
  for (QueuedJob* job = transfer.GetQueueHead(); job != nullptr; job = job->link) numbers.push_back(job->number);
  return numbers;
}

// A disc in the first of two writers of one model that the job cannot be
// written on; the second writer holds a good blank disc.
struct UnusableDisc {
  const char* what;
  const char* kind;     // both writers'
  const char* medium;   // the first writer's; "@iso" stands for the job's image (a written, closed disc)
  const char* good;     // the second writer's
  LONG mediumKind;      // of the job
  const char* reason;   // as the message log names it
  const char* written;  // the second writer's dump of the written disc
};

const UnusableDisc kUnusableDiscs[] = {
    {"WrittenDisc", "CD-RW", "@iso", "blank CD-R", 0, "written, not erased", ".cue"},
    {"DvdInACdJob", "DVD-RW", "blank DVD-R", "blank CD-R", 0, "a DVD for a CD job", ".cue"},
    {"CdInADvdJob", "DVD-RW", "blank CD-R", "blank DVD-R", 1, "a CD for a DVD job", ".iso"},
    {"DiscTooSmall", "CD-RW", "blank CD-R 1000", "blank CD-R", 0, "too small for the job", ".cue"},
};

void PrintTo(const UnusableDisc& c, std::ostream* out) { *out << c.what; }

class UnusableDiscTest : public ProgramTest, public ::testing::WithParamInterface<UnusableDisc> {};

// The first job goes to the second writer at once; the first writer is
// named once and is not tried again for the job behind it, which waits
// without a message while the second writer waits for its next disc.
TEST_P(UnusableDiscTest, IsPassedOverAndNamedOnce) {
  QEL_REQUIRE_TOOL("xorriso");
  const UnusableDisc& c = GetParam();
  UseFreeServicePort();
  // About 1,600 blocks: more than the small disc holds.
  std::string iso = SmallIso(root_, 3000);
  QueueJobs(server_, iso, 2, c.mediumKind);
  std::string medium = std::string(c.medium) == "@iso" ? iso : c.medium;
  std::string drives = root_ + "/drives.ini";
  std::ofstream(drives) << "[W1]\nVendor=QELEMU\nProduct=SAMEMODEL\nKind=" << c.kind << "\nMedium=" << medium
                        << "\nDump=" << root_ << "/first\n"
                        << "[W2]\nVendor=QELEMU\nProduct=SAMEMODEL\nKind=" << c.kind << "\nMedium=" << c.good
                        << "\nDump=" << root_ << "/second\n";
  std::map<std::string, std::string> environment = BaseEnvironment();
  environment["QEL_EMULATED_DRIVES"] = drives;
  pid_t server = Start({"-alone"}, environment);
  const std::string messages = server_ + "/qelns_jobs.log";
  ASSERT_TRUE(WaitForText(server_ + "/qelns.log", "Service ready"));
  EXPECT_TRUE(WaitForText(messages, "Job #1 written successfully")) << ReadText(messages);
  // Two more scheduler cycles with the second job waiting.
  std::this_thread::sleep_for(std::chrono::milliseconds(7000));
  EXPECT_EQ(Run({"-stop"}, environment), 0);
  EXPECT_EQ(Finish(server), 0);

  const std::string text = ReadText(messages);
  EXPECT_EQ(Count(text, "Warning. Writer #1 (QELEMU SAMEMODEL) cannot write job #1 on its disc (" +
                            std::string(c.reason) + "): passed over until the disc is changed."),
            1u)
      << text;
  EXPECT_EQ(Count(text, "on its disc ("), 1u) << text;
  EXPECT_LE(Count(text, "No blank disc mounted"), 1u) << text;
  EXPECT_EQ(Count(text, "Waiting for blank disk"), 0u) << text;
  EXPECT_EQ(Count(text, "Error burning disc"), 0u) << text;
  // The second writer wrote the job; nothing reached the first one's disc.
  EXPECT_TRUE(std::filesystem::exists(root_ + "/second" + c.written));
  EXPECT_FALSE(std::filesystem::exists(root_ + "/first.cue"));
  EXPECT_FALSE(std::filesystem::exists(root_ + "/first.iso"));
  EXPECT_EQ(QueuedNumbers(server_), std::vector<DWORD>{2});
}

INSTANTIATE_TEST_SUITE_P(Discs, UnusableDiscTest, ::testing::ValuesIn(kUnusableDiscs),
                         [](const ::testing::TestParamInfo<UnusableDisc>& info) { return info.param.what; });

// Three writers of one model with a blank disc each and three jobs: no job
// is given to a writer that has just ejected its disc, so none waits for a
// disc or finds a writer empty on the way.
TEST_F(ProgramTest, WriterThatEjectedItsDiscIsNotGivenTheNextJob) {
  QEL_REQUIRE_TOOL("xorriso");
  UseFreeServicePort();
  std::string iso = SmallIso(root_);
  QueueJobs(server_, iso, 3);
  std::string drives = root_ + "/drives.ini";
  {
    std::ofstream description(drives);
    for (int w = 1; w <= 3; ++w) description << "[W" << w << "]\nVendor=QELEMU\nProduct=TRAY\nMedium=blank CD-R\n";
  }
  std::map<std::string, std::string> environment = BaseEnvironment();
  environment["QEL_EMULATED_DRIVES"] = drives;
  pid_t server = Start({"-alone"}, environment);
  const std::string messages = server_ + "/qelns_jobs.log";
  ASSERT_TRUE(WaitForText(server_ + "/qelns.log", "Service ready"));
  for (int number : {1, 2, 3}) {
    EXPECT_TRUE(WaitForText(messages, "Job #" + std::to_string(number) + " written successfully"))
        << ReadText(messages);
  }
  EXPECT_EQ(Run({"-stop"}, environment), 0);
  EXPECT_EQ(Finish(server), 0);
  const std::string text = ReadText(messages);
  EXPECT_EQ(Count(text, "Waiting for blank disk"), 0u) << text;
  EXPECT_EQ(Count(text, "holds no disc"), 0u) << text;
  EXPECT_TRUE(QueuedNumbers(server_).empty());
}

// The server dies (SIGKILL, through a fault point) right after each disc
// is finished, again and again (4 runs, or QEL_DISC_END_KILL_RUNS), one job
// written per run; then it runs without the fault until the queue is
// empty. Every job's disc was written once and the job ended once.
TEST_F(ProgramTest, DiscFinishedRightBeforeACrashIsNotWrittenAgain) {
  QEL_REQUIRE_TOOL("xorriso");
  const int kRuns = CountFromEnvironment("QEL_DISC_END_KILL_RUNS", 4);
  ASSERT_GT(kRuns, 0) << "QEL_DISC_END_KILL_RUNS is no positive number";
  UseFreeServicePort();
  std::string iso = SmallIso(root_);
  const int jobs = kRuns + 1;
  QueueJobs(server_, iso, jobs);
  std::string drives = root_ + "/drives.ini";
  std::ofstream(drives) << "[W]\nVendor=QELEMU\nProduct=CRASH\nKind=CD-RW\nMedium=blank CD-R\n";
  std::map<std::string, std::string> environment = BaseEnvironment();
  environment["QEL_EMULATED_DRIVES"] = drives;
  const std::string messages = server_ + "/qelns_jobs.log";
  std::map<std::string, std::string> faulty = environment;
  faulty["QEL_FAULT_POINT"] = "disc-end";
  for (int run = 0; run < kRuns; ++run) {
    const size_t from = ReadText(messages).size();
    pid_t server = Start({"-alone"}, faulty);
    // Each start writes one disc (each start loads a blank one) and dies
    // the moment it is finished.
    EXPECT_EQ(Finish(server), 128 + SIGKILL) << "run " << run;
    EXPECT_NE(ReadText(messages).find("[Job #", from), std::string::npos) << "run " << run << " wrote nothing";
  }
  const std::string last = "Job #" + std::to_string(jobs) + " written successfully";
  pid_t server = Start({"-alone"}, environment);
  EXPECT_TRUE(WaitForText(messages, last)) << ReadText(messages);
  EXPECT_EQ(Run({"-stop"}, environment), 0);
  EXPECT_EQ(Finish(server), 0);
  const std::string text = ReadText(messages);
  for (int number = 1; number <= jobs; ++number) {
    EXPECT_EQ(Count(text, "[Job #" + std::to_string(number) + "] "), 1u) << "job " << number << "\n" << text;
    EXPECT_EQ(Count(text, "Job #" + std::to_string(number) + " written successfully"), 1u) << "job " << number;
  }
  EXPECT_TRUE(QueuedNumbers(server_).empty());
}

void PutLe32(std::string& bytes, size_t at, DWORD value) {
  for (int i = 0; i < 4; ++i) bytes[at + static_cast<size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFFu);
}

// A job file that names an image on the server's disk.
std::string LinkedImageJob(const std::string& image) {
  std::string bytes(4, '\0');
  PutLe32(bytes, 0, 0x22222222u);
  return bytes + image;
}

// A stored job description of one data file ("linked.bin" at the disc's
// root) whose data is the named file on the server's disk.
std::string LinkedFileJob(const std::string& file) {
  const size_t info = 44, order = 340, entry = 40;
  const std::string name = "linked.bin";
  std::string bytes(info + order + entry, '\0');
  PutLe32(bytes, 0, 0x11111111u);
  PutLe32(bytes, 28, 1);  // sources
  PutLe32(bytes, 32, static_cast<DWORD>(info));
  PutLe32(bytes, 36, static_cast<DWORD>(info + order));
  PutLe32(bytes, 40, static_cast<DWORD>(info + order));
  const size_t e = info + order;
  bytes[e + 1] = static_cast<char>(name.size());
  bytes[e + 5] = static_cast<char>(0x80 | ((file.size() >> 8) & 1u));  // the data lies in the named file
  bytes[e + 7] = static_cast<char>(file.size() & 0xFFu);
  PutLe32(bytes, e + 12, static_cast<DWORD>(bytes.size()));
  PutLe32(bytes, e + 28, static_cast<DWORD>(std::filesystem::file_size(file)));
  return bytes + name + file;
}

struct LinkedSource {
  const char* what;
  std::string (*job)(const std::string& file);
};

const LinkedSource kLinkedSources[] = {
    {"Image", LinkedImageJob},
    {"DataFile", LinkedFileJob},
};

void PrintTo(const LinkedSource& c, std::ostream* out) { *out << c.what; }

class LinkedSourceTest : public ProgramTest, public ::testing::WithParamInterface<LinkedSource> {};

// The file a queued job names on the server's disk is deleted: the job
// fails the first time it is to be written, the message log names the file,
// and a client asking for the job is told it failed.
TEST_P(LinkedSourceTest, DeletedWhileQueuedFailsTheJobWithItsName) {
  QEL_REQUIRE_TOOL("xorriso");
  UseFreeServicePort();
  std::string iso = SmallIso(root_);
  std::string jobFile = root_ + "/linked.job";
  std::ofstream(jobFile, std::ios::binary) << GetParam().job(iso);
  QueueJobs(server_, jobFile, 1);
  std::filesystem::remove(iso);
  std::string drives = root_ + "/drives.ini";
  std::ofstream(drives) << "[W]\nVendor=QELEMU\nProduct=LINKED\nKind=CD-RW\nMedium=blank CD-R\n";
  std::map<std::string, std::string> environment = BaseEnvironment();
  environment["QEL_EMULATED_DRIVES"] = drives;
  pid_t server = Start({"-alone"}, environment);
  const std::string messages = server_ + "/qelns_jobs.log";
  ASSERT_TRUE(WaitForText(server_ + "/qelns.log", "Service ready"));
  EXPECT_TRUE(WaitForText(messages, "Error writing job #1. Job deleted.")) << ReadText(messages);
  EXPECT_EQ(Run({"-stop"}, environment), 0);
  EXPECT_EQ(Finish(server), 0);
  const std::string text = ReadText(messages);
  EXPECT_EQ(Count(text, "Error writing job #1. Linked file gone: " + iso), 1u) << text;
  EXPECT_TRUE(QueuedNumbers(server_).empty());
  // What a client's status request is answered from: the job ended with a
  // failure (not written, not deleted by anyone).
  CConfig config(server_.c_str());
  DWORD copies = 0, written = 0, failed = 0, ended = 0;
  LONG result = 0;
  ASSERT_TRUE(config.FindHistory(1, &copies, &written, &failed, &result, &ended));
  EXPECT_EQ(written, 0u);
  EXPECT_NE(result, 0);
  EXPECT_NE(result, kJobDeletedResult);
}

INSTANTIATE_TEST_SUITE_P(Sources, LinkedSourceTest, ::testing::ValuesIn(kLinkedSources),
                         [](const ::testing::TestParamInfo<LinkedSource>& info) { return info.param.what; });

}  // namespace
