// The scheduler, writer threads and writing loop on the image recorder
// admitted as a writer: a queued data job written into the writer's target
// (cmp with the source ISO, xorriso reads one session), the statistics and
// the writer rows (xmllint), the message log, several copies on several
// writers, the cluster choice, and a stop in the middle of a write that
// keeps the job queued.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "access.h"
#include "config.h"
#include "jobqueue.h"
#include "master.h"
#include "qeltest/peer_tool.h"
#include "server_fixture.h"
#include "qeltest/ready.h"

namespace {

// Runs the scheduler and writer threads against image files instead of a burner, and checks what
// they leave behind. The fixture owns a chain of three objects: the transfer works on the
// configuration, and the master on both. A test builds an ISO, registers writers, queues a job,
// drives the scheduler by cycles or by Start, then compares target files, job fields, writer
// statistics and the message log. The queue is shared with the writer threads, so the tests take
// QueueLock to look at a queued job after scheduling begins. A job pointer is good only while the
// job stays queued, because a fully written job is freed.
class WriterTest : public ServerFolderTest {
 protected:
  // The base set-up goes first because the configuration is built from server_. The other two are
  // then built in the order in which they take each other's pointers.
  void SetUp() override {
    ServerFolderTest::SetUp();
    config_ = std::make_unique<CAccessConfig>(server_.c_str());
    transfer_ = std::make_unique<CTransfer>(config_.get());
    master_ = std::make_unique<CMaster>(transfer_.get(), config_.get());
  }
  void TearDown() override {
    // The drive roots are static and outlive the fixture, so roots set by one test would otherwise
    // carry over into the next.
    CTransfer::SetDriveRoots(nullptr);
    // The master goes first and the configuration last, since the master was given raw pointers to
    // both of the others and the transfer one to the configuration.
    master_.reset();
    transfer_.reset();
    config_.reset();
    ServerFolderTest::TearDown();
  }

  // An ISO of `megabytes` of file data written by xorriso.
  std::string MakeIso(const std::string& name, int megabytes) {
    std::string tree = root_ + "/tree-" + name;
    std::filesystem::create_directories(tree + "/docs");
    std::ofstream(tree + "/docs/readme.txt") << "written by the server's writing loop\n";
    if (megabytes > 0) {
      std::ofstream big(tree + "/data.bin", std::ios::binary);
      std::string chunk(1 << 20, '\0');
      for (int m = 0; m < megabytes; ++m) {
        // The pattern makes misplaced data visible to cmp. The term i >> 11 changes every 2048
        // bytes, one ISO sector: with m = 0, byte 0 is 0 and byte 2048 is 1, although i * 31 gives
        // the same low byte for both. The term m * 7 makes successive megabytes differ.
        for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>((i * 31 + m * 7) ^ (i >> 11));
        big.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      }
    }
    std::string iso = root_ + "/" + name + ".iso";
    // A fatal ASSERT cannot be used in a function that returns a value, so a failed xorriso run is
    // recorded here and the path is returned all the same.
    EXPECT_EQ(qeltest::RunTool("xorriso -as mkisofs -quiet -V JOB -o " + qeltest::ShellQuote(iso) + " " +
                               qeltest::ShellQuote(tree))
                  .status,
              0);
    return iso;
  }

  // Queues a job whose image is the file; the job's image is on drive C:.
  QueuedJob* Queue(DWORD number, const std::string& iso, DWORD copies, LONG mediumKind = 0) {
    // The job gets its own copy, which must be in place before AppendJob makes the job visible.
    // The source ISO stays outside the job's files and can be compared with the target afterwards.
    std::filesystem::copy_file(iso, transfer_->JobFilePath(JobFile::Image, 2, 1, number),
                               std::filesystem::copy_options::overwrite_existing);
    // The queue takes over this object. The returned pointer lets a test inspect a job that stays
    // queued, but it must not be used once the job has been written.
    auto* job = new QueuedJob;
    job->number = number;
    job->copies = copies;
    job->unit = 2;
    job->mediumKind = mediumKind;
    job->discType = DiscCdRom;
    job->size = std::filesystem::file_size(iso);
    std::strcpy(job->address, "127.0.0.1");
    transfer_->AppendJob(job, TRUE);
    return job;
  }

  // The lock is recursive, so this may also be called by a thread that already holds it.
  bool QueueEmpty() {
    std::lock_guard<std::recursive_mutex> guard(transfer_->QueueLock());
    return transfer_->GetQueueHead() == nullptr;
  }

  // Runs scheduler cycles until the queue is empty (60 s at most).
  bool WriteAll() {
    // A cycle on every pass gives a job with more copies than writers its further rounds. A job
    // that keeps failing stays queued, so the result is false after 600 passes of 100 ms.
    for (int i = 0; i < 600; ++i) {
      master_->SchedulerCycle();
      if (QueueEmpty()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  // The texts are copied under the settings lock, so the caller can search or print them while
  // writer threads go on logging.
  std::vector<std::string> LogTexts() {
    std::vector<std::string> texts;
    std::lock_guard<std::recursive_mutex> guard(config_->SettingsLock);
    for (MessageLogEntry* e = config_->GetLogHead(); e != nullptr; e = e->next) texts.push_back(e->text);
    return texts;
  }
  // The whole message must match, so "Job #1 written successfully." is not satisfied by the longer
  // form that names a copy.
  bool Logged(const std::string& text) {
    std::vector<std::string> texts = LogTexts();
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  }

  // Waits until the job's writer threads ended (60 s at most).
  bool WaitIdle(QueuedJob* job) {
    // The job is read on each pass, so it must be one that remains queued, such as a failed or
    // partly written job. The guard is taken after the sleep and released at the end of the pass,
    // which leaves the writer threads free to take the lock meanwhile.
    for (int i = 0; i < 1200; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      std::lock_guard<std::recursive_mutex> guard(transfer_->QueueLock());
      // Both sides have to be finished: the job's count of running copies, and the current job of
      // each writer.
      bool busy = job->copiesInProgress != 0;
      for (const WriterEntry& w : master_->Writers()) busy = busy || w.currentJob != 0;
      if (!busy) return true;
    }
    return false;
  }

  // Builds the objects again with the settings and drive roots now in force.
  void Restart() {
    // Writers and hooks belong to the old master, so a test must add them after this call.
    // Pointers to jobs queued earlier must not be used after it either.
    master_.reset();
    transfer_.reset();
    config_.reset();
    config_ = std::make_unique<CAccessConfig>(server_.c_str());
    transfer_ = std::make_unique<CTransfer>(config_.get());
    master_ = std::make_unique<CMaster>(transfer_.get(), config_.get());
  }

  // Members are destroyed in reverse order of declaration, so this order also takes the master
  // down before the objects it points to.
  std::unique_ptr<CAccessConfig> config_;
  std::unique_ptr<CTransfer> transfer_;
  std::unique_ptr<CMaster> master_;
};

TEST_F(WriterTest, QueuedDataJobIsWrittenByTheScheduler) {
  QEL_REQUIRE_TOOL("xorriso");
  std::string iso = MakeIso("source", 3);
  std::string target = root_ + "/written.iso";
  master_->AddImageWriter("Image writer A", target);
  Queue(1, iso, 1);
  master_->SchedulerCycle();
  ASSERT_TRUE(WriteAll());

  EXPECT_EQ(qeltest::RunTool("cmp " + qeltest::ShellQuote(iso) + " " + qeltest::ShellQuote(target)).status, 0);
  qeltest::ToolRun toc = qeltest::RunTool("xorriso -indev " + qeltest::ShellQuote(target) + " -toc 2>&1");
  EXPECT_EQ(toc.status, 0) << toc.output;
  size_t sessions = 0;
  // The leading newline counts only lines that begin with the words, and at + 1 moves the search
  // past the match just found.
  for (size_t at = toc.output.find("\nISO session"); at != std::string::npos;
       at = toc.output.find("\nISO session", at + 1)) {
    ++sessions;
  }
  EXPECT_EQ(sessions, 1u) << toc.output;
  EXPECT_TRUE(Logged("Job #1 written successfully.")) << ::testing::PrintToString(LogTexts());
  EXPECT_TRUE(Logged("[Job #1] JOB, 1 session(s), 1 track(s)")) << ::testing::PrintToString(LogTexts());
  // The queued copy of the image is removed once the job is done.
  EXPECT_FALSE(std::filesystem::exists(transfer_->JobFilePath(JobFile::Image, 2, 1, 1)));
  DWORD copies = 0, written = 0, failed = 0, endTime = 0;
  LONG result = -1;
  EXPECT_TRUE(config_->FindHistory(1, &copies, &written, &failed, &result, &endTime));
  EXPECT_EQ(written, 1u);
  EXPECT_EQ(result, 0);

  // The writer's statistics, kept in the registry, and its row.
  std::vector<WriterEntry> writers = master_->Writers();
  ASSERT_EQ(writers.size(), 1u);
  EXPECT_EQ(writers[0].totalDiscs, 1u);
  EXPECT_EQ(writers[0].currentJob, 0u);
  // The default of 99 tells a missing value from a stored count of 1.
  EXPECT_EQ(config_->ReadSetting("Image writer A", "TotCD", 99), 1u);
  std::string row;
  FormatWriterRow(writers[0], 0, row);
  // A row is only a fragment, so it gets an XML declaration and a single root element before
  // xmllint parses it.
  std::string page = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<writers>\n" + row + "</writers>\n";
  std::string rows = root_ + "/writers.xml";
  ASSERT_TRUE(qeltest::WriteFileText(rows, page));
  if (qeltest::ToolInstalled("xmllint")) {
    qeltest::ToolRun lint = qeltest::RunTool("xmllint --noout " + qeltest::ShellQuote(rows) + " 2>&1");
    EXPECT_EQ(lint.status, 0) << lint.output << page;
  }
  EXPECT_NE(row.find("<totCD>1</totCD>"), std::string::npos) << row;
  EXPECT_NE(row.find("<type>FileSystem</type>"), std::string::npos) << row;
}

// A job file that names an image elsewhere on this machine: the image is
// opened and checked once, and the file the reader mounts must be that one.
// A path that names another file by the time of the mount (renamed over,
// or turned into a link to another image) is refused and nothing is written.
TEST_F(WriterTest, NamedImageSwappedAfterItsCheckIsRefused) {
  QEL_REQUIRE_TOOL("xorriso");
  // The two images differ in content and size, so cmp against the checked one would show if the
  // other had been written.
  const std::string checkedIso = MakeIso("checked", 0);
  const std::string otherIso = MakeIso("other", 1);
  const struct Case {
    const char* what;
    std::function<void(const std::string& path)> swap;
    bool written;
  } cases[] = {
      {"unchanged", [](const std::string&) {}, true},
      {"renamed over",
       [&](const std::string& path) {
         // The rename puts a different file under the same path in one step, so the path exists
         // throughout and only the file behind it changes.
         std::filesystem::copy_file(otherIso, path + ".new");
         std::filesystem::rename(path + ".new", path);
       },
       false},
      {"made a link",
       [&](const std::string& path) {
         // A symbolic link cannot be created over an existing name, so the file has to go first.
         std::filesystem::remove(path);
         std::filesystem::create_symlink(otherIso, path);
       },
       false},
  };
  const std::string target = root_ + "/written.iso";
  master_->AddImageWriter("Image writer A", target);
  DWORD number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ++number;
    const std::string named = root_ + "/named-" + std::to_string(number) + ".iso";
    std::filesystem::copy_file(checkedIso, named);
    // The target of an earlier case would spoil the check that a refused job writes nothing.
    // Removing a file that does not exist is no error here.
    std::filesystem::remove(target);
    std::atomic<int> hookCalls{0};
    // The hook changes the file in the gap between check and mount. It refers to variables of this
    // pass of the loop, so it is replaced in the next pass before another job is queued.
    master_->SetSourceCheckedHook([&](const std::string& path) {
      ++hookCalls;
      EXPECT_EQ(path, named);
      c.swap(path);
    });
    // The job file: the reference marker and the image's path.
    const std::string jobFile = transfer_->JobFilePath(JobFile::Image, 2, 1, number);
    ASSERT_TRUE(qeltest::WriteFileText(jobFile, std::string("\x22\x22\x22\x22", 4) + named));
    auto* job = new QueuedJob;
    job->number = number;
    job->copies = 1;
    job->unit = 2;
    job->discType = DiscCdRom;
    // The size is that of the image the job names, not of the small job file that holds the marker
    // and the path.
    job->size = std::filesystem::file_size(checkedIso);
    std::strcpy(job->address, "127.0.0.1");
    transfer_->AppendJob(job, TRUE);
    master_->SchedulerCycle();
    const std::string refused = "Error writing job #" + std::to_string(number) + ". Image file not found.";
    if (c.written) {
      // A written job leaves the queue (and is freed) as its write ends.
      ASSERT_TRUE(WriteAll());
      EXPECT_EQ(hookCalls.load(), 1);
      EXPECT_EQ(qeltest::RunTool("cmp " + qeltest::ShellQuote(checkedIso) + " " + qeltest::ShellQuote(target)).status,
                0);
      EXPECT_FALSE(Logged(refused)) << ::testing::PrintToString(LogTexts());
    } else {
      // Waiting through the job pointer works here because a refused job is not freed. The written
      // case above waits for an empty queue instead.
      ASSERT_TRUE(WaitIdle(job));
      // A count of one shows that the swap really took place before the refusal, so the refusal
      // has the cause under test.
      EXPECT_EQ(hookCalls.load(), 1);
      EXPECT_TRUE(Logged(refused)) << ::testing::PrintToString(LogTexts());
      EXPECT_FALSE(std::filesystem::exists(target));
      {
        std::lock_guard<std::recursive_mutex> guard(transfer_->QueueLock());
        EXPECT_EQ(job->copiesMade, 0u);
      }
      // The refused job stays queued; it goes so that the next case's job
      // is the only one.
      EXPECT_TRUE(transfer_->DeleteJob(number, TRUE, kJobDeletedResult));
    }
  }
  // The last hook refers to loop variables that no longer exist, so it must not stay installed.
  master_->SetSourceCheckedHook(nullptr);
}

TEST_F(WriterTest, CopiesOnSeveralWritersAndTheWriterSwitch) {
  QEL_REQUIRE_TOOL("xorriso");
  std::string iso = MakeIso("copies", 1);
  for (const char* name : {"A", "B", "C"})
    master_->AddImageWriter(std::string("Image writer ") + name, root_ + "/out-" + name + ".iso");
  // Writer C is switched off: its target is never written.
  ASSERT_TRUE(master_->SetWriterValue(0, 2, 0));
  // Three copies on two enabled writers cannot be done in one round, so one of the writers has to
  // take a second disc.
  Queue(1, iso, 3);
  master_->SchedulerCycle();
  ASSERT_TRUE(WriteAll());
  for (const char* name : {"A", "B"}) {
    std::string target = root_ + "/out-" + name + ".iso";
    EXPECT_EQ(qeltest::RunTool("cmp " + qeltest::ShellQuote(iso) + " " + qeltest::ShellQuote(target)).status, 0)
        << name;
  }
  EXPECT_FALSE(std::filesystem::exists(root_ + "/out-C.iso"));
  EXPECT_TRUE(Logged("Job #1 written successfully (copy #3 of 3).")) << ::testing::PrintToString(LogTexts());
  std::vector<WriterEntry> writers = master_->Writers();
  // Which writer takes the third copy is left open; only the sum is fixed.
  EXPECT_EQ(writers[0].totalDiscs + writers[1].totalDiscs, 3u);
  EXPECT_EQ(writers[2].totalDiscs, 0u);
  // The default of 7 shows that the 0 was really stored when the writer was switched off.
  EXPECT_EQ(config_->ReadSetting("Image writer C", "Enabled", 7), 0u);
}

// The missing folder makes the target impossible to create. The expected error packs two values:
// -33 is 0xFFFFFFDF, clearing bits 16-23 gives 0xFF00FFDF, and writer 1 makes it 0xFF01FFDF.
TEST_F(WriterTest, UnwritableTargetCountsAsNoBlankDiscAndTheJobWaits) {
  QEL_REQUIRE_TOOL("xorriso");
  std::string iso = MakeIso("waiting", 0);
  master_->AddImageWriter("Image writer A", root_ + "/no-such-folder/out.iso");
  QueuedJob* job = Queue(1, iso, 1);
  master_->SchedulerCycle();
  for (int i = 0; i < 1200; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::lock_guard<std::recursive_mutex> guard(transfer_->QueueLock());
    if (job->copiesInProgress == 0 && master_->Writers()[0].currentJob == 0) break;
  }
  std::lock_guard<std::recursive_mutex> guard(transfer_->QueueLock());
  EXPECT_EQ(job->status, static_cast<DWORD>(JobQueued));
  EXPECT_EQ(job->copiesMade, 0u);
  // Waiting for a blank disc in writer 1: -33 with the writer in bits 16-23.
  EXPECT_EQ(static_cast<DWORD>(job->lastError), (static_cast<DWORD>(-33) & 0xFF00FFFFu) | (1u << 16));
  EXPECT_EQ(master_->GetState(), MasterWaitingForBlank);
  EXPECT_TRUE(Logged("Error writing job #1. No blank disc mounted.")) << ::testing::PrintToString(LogTexts());
}

TEST_F(WriterTest, StopInTheMiddleOfAWriteKeepsTheJobQueued) {
  QEL_REQUIRE_TOOL("xorriso");
  std::string iso = MakeIso("long", 40);
  master_->AddImageWriter("Image writer A", root_ + "/out.iso");
  std::atomic<bool> inWrite{false}, stopAsked{false};
  // The first progress report below 100 percent parks the writer thread here until the test asks
  // for the stop, so the stop meets an unfinished write whatever the speed of the machine.
  master_->SetProgressHook([&](DWORD, int percent) {
    if (percent < 100) inWrite = true;
    while (inWrite && !stopAsked) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  QueuedJob* job = Queue(1, iso, 1);
  // Start drives the scheduling here, so the test runs no cycles by hand.
  ASSERT_TRUE(master_->Start());
  for (int i = 0; i < 1200 && !inWrite; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(inWrite);
  auto started = std::chrono::steady_clock::now();
  // Stop runs on a thread of its own, so that this thread can release the parked hook by setting
  // stopAsked while Stop is under way.
  std::thread stopper([&] { master_->Stop(); });
  stopAsked = true;
  stopper.join();
  // The stop does not wait for the write: the job is still queued below.
  EXPECT_LT(std::chrono::steady_clock::now() - started, qeltest::kReadyLimit);
  std::lock_guard<std::recursive_mutex> guard(transfer_->QueueLock());
  // The pointer is compared before it is used: had the job been completed, it would have been
  // freed and the test must end here.
  ASSERT_EQ(transfer_->GetQueueHead(), job);
  EXPECT_EQ(job->status, static_cast<DWORD>(JobQueued));
  EXPECT_EQ(job->copiesInProgress, 0);
  EXPECT_EQ(job->copiesMade, 0u);
  // An interrupted write is not counted as a failure of the job.
  EXPECT_EQ(job->failures, 0);
  EXPECT_EQ(master_->Writers()[0].currentJob, 0u);
  // The image has to survive the stop, or the queued job would have nothing to write later.
  EXPECT_TRUE(std::filesystem::exists(transfer_->JobFilePath(JobFile::Image, 2, 1, 1)));
}

TEST_F(WriterTest, VerifyPassReadsTheWrittenImageBack) {
  QEL_REQUIRE_TOOL("xorriso");
  std::string iso = MakeIso("verified", 8);
  std::string target = root_ + "/out.iso";
  master_->AddImageWriter("Image writer A", target);
  // First job: verified. Second job: the written image is damaged while the
  // verify pass runs, so the pass fails and the job stays queued.
  std::atomic<bool> damage{false}, damaged{false};
  // The hook does nothing until the second job arms it, and it damages the file once. From 10
  // percent on it looks for the verify status of the job at the head of the queue.
  master_->SetProgressHook([&](DWORD, int percent) {
    if (!damage || damaged || percent < 10) return;
    bool verifying = false;
    {
      // The lock covers only the look at the queue and is released before the file is touched.
      std::lock_guard<std::recursive_mutex> guard(transfer_->QueueLock());
      verifying = transfer_->GetQueueHead() != nullptr && transfer_->GetQueueHead()->status == JobVerifying;
    }
    if (!verifying) return;
    // Opening for both reading and writing keeps the existing content, where opening for output
    // alone would empty the file.
    std::fstream file(target, std::ios::in | std::ios::out | std::ios::binary);
    // The damage goes 4096 bytes before the end of an image of more than 8 MB, a part that a pass
    // which has just reached 10 percent has still to read.
    file.seekp(static_cast<std::streamoff>(std::filesystem::file_size(target) - 4096));
    file.write("damaged!", 8);
    damaged = true;
  });
  QueuedJob* job = Queue(1, iso, 1);
  // This flag asks for the verify pass. It is set before the first scheduler cycle, so the job
  // already carries it when its write is started.
  job->flag = 0x08000000u;
  ASSERT_TRUE(WriteAll());
  EXPECT_TRUE(Logged("Job #1 written successfully.")) << ::testing::PrintToString(LogTexts());
  EXPECT_FALSE(Logged("Error writing job #1. Verify failure."));

  // The hook is armed only after the first job has left the queue, so that job's verify pass runs
  // on an undamaged image.
  damage = true;
  job = Queue(2, iso, 1);
  job->flag = 0x08000000u;
  master_->SchedulerCycle();
  for (int i = 0; i < 1200; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::lock_guard<std::recursive_mutex> guard(transfer_->QueueLock());
    if (job->copiesInProgress == 0 && master_->Writers()[0].currentJob == 0) break;
  }
  // Without this check the test could blame the verify pass for damage that was never done.
  ASSERT_TRUE(damaged);
  std::lock_guard<std::recursive_mutex> guard(transfer_->QueueLock());
  EXPECT_TRUE(Logged("Error writing job #2. Verify failure.")) << ::testing::PrintToString(LogTexts());
  EXPECT_EQ(job->copiesMade, 0u);
  EXPECT_EQ(job->failures, 1);
  EXPECT_EQ(job->status, static_cast<DWORD>(JobQueued));
  std::vector<WriterEntry> writers = master_->Writers();
  EXPECT_EQ(writers[0].failureCount, 1u);
  EXPECT_EQ(writers[0].failedDiscs, 1u);
  EXPECT_EQ(writers[0].totalDiscs, 2u);  // a written disc counts even when its check failed
}

TEST_F(WriterTest, ClusterChoicePrefersWritersOfOneKind) {
  // Writers of two models: the image recorder, and a CD-only model made from
  // its record.
  master_->AddImageWriter("Image writer A", root_ + "/a.iso");
  master_->AddImageWriter("Image writer B", root_ + "/b.iso");
  // These jobs are never queued; they only carry the medium kind into the choice.
  QueuedJob cd, dvd;
  cd.mediumKind = 0;
  dvd.mediumKind = 1;
  // At most the wanted number, all of one model.
  EXPECT_EQ(master_->SelectWriterCluster(1, cd), 0x1u);
  // The result is a bit mask with bit n for writer n. Five are wanted but two exist, so bits 0 and
  // 1 give 0x3; with writer A switched off, bit 1 alone is left, 0x2.
  EXPECT_EQ(master_->SelectWriterCluster(5, cd), 0x3u);
  master_->SetWriterValue(0, 0, 0);
  EXPECT_EQ(master_->SelectWriterCluster(5, cd), 0x2u);
  master_->SetWriterValue(0, 1, 0);
  EXPECT_EQ(master_->SelectWriterCluster(5, cd), 0x0u);
  // The count over a mask of all bits is still 2 although both writers are switched off by now: it
  // counts registered writers, not enabled ones.
  EXPECT_EQ(master_->CountWriters(0xFFFFFFFFu), 2);
}

// The descriptor this process holds open on `path`, or -1.
int OpenDescriptorOf(const std::string& path) {
  std::error_code error;
  // The links under /proc/self/fd hold resolved paths, so the wanted path must be resolved too
  // before the two can be equal.
  std::filesystem::path wanted = std::filesystem::weakly_canonical(path, error);
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    std::filesystem::path target = std::filesystem::read_symlink(entry.path(), error);
    // An entry whose link cannot be read is skipped. The names in this folder are the descriptor
    // numbers themselves, so the name converts directly.
    if (!error && target == wanted) return std::stoi(entry.path().filename().string());
  }
  return -1;
}

TEST_F(WriterTest, OneOfTwoWritersFailsInTheMiddleOfTheWrite) {
  QEL_REQUIRE_TOOL("xorriso");
  std::string iso = MakeIso("two", 8);
  std::string good = root_ + "/out-A.iso", failing = root_ + "/out-B.iso";
  master_->AddImageWriter("Image writer A", good);
  master_->AddImageWriter("Image writer B", failing);
  // Part way through, writer B's disc stops taking data: its image file is
  // replaced under the writer by a device that is always full.
  std::atomic<bool> broken{false};
  // The fault waits for 30 percent, so writer B has already taken data when it strikes.
  master_->SetProgressHook([&](DWORD, int percent) {
    if (broken || percent < 30) return;
    int fd = OpenDescriptorOf(failing);
    int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    // dup2 puts the full device behind the descriptor number the writer already uses, so its next
    // writes fail with "no space left" while its own state is untouched. If a step fails, broken
    // stays false and the next report tries again.
    if (fd >= 0 && full >= 0 && dup2(full, fd) == fd) broken = true;
    // Only the spare descriptor is closed; the duplicate in the writer's place stays open.
    if (full >= 0) close(full);
  });
  QueuedJob* job = Queue(1, iso, 2);
  master_->SchedulerCycle();
  // One copy is still owed after the failure, so the job remains queued and its pointer stays
  // good.
  ASSERT_TRUE(WaitIdle(job));
  ASSERT_TRUE(broken);

  EXPECT_EQ(qeltest::RunTool("cmp " + qeltest::ShellQuote(iso) + " " + qeltest::ShellQuote(good)).status, 0);
  std::lock_guard<std::recursive_mutex> guard(transfer_->QueueLock());
  ASSERT_EQ(transfer_->GetQueueHead(), job);
  EXPECT_EQ(job->copiesMade, 1u);
  EXPECT_EQ(job->copiesInProgress, 0);
  EXPECT_EQ(job->failures, 0);  // not every unit failed
  EXPECT_EQ(job->status, static_cast<DWORD>(JobQueued));
  std::vector<WriterEntry> writers = master_->Writers();
  EXPECT_EQ(writers[0].failureCount, 0u);
  EXPECT_EQ(writers[1].failureCount, 1u);
  EXPECT_EQ(writers[1].failedDiscs, 1u);
  EXPECT_EQ(config_->ReadSetting("Image writer B", "TotCDFailure", 0), 1u);
  EXPECT_EQ(writers[0].totalDiscs, 1u);
  // The broken disc counts as used as well as failed, so the total is 1 for both writers.
  EXPECT_EQ(writers[1].totalDiscs, 1u);
  EXPECT_TRUE(Logged("Error writing job #1. Error burning disc(s).")) << ::testing::PrintToString(LogTexts());
  EXPECT_TRUE(Logged("Job #1 written successfully (copy #1 of 2).")) << ::testing::PrintToString(LogTexts());
}

// Writer A finishes its copy although writer B cannot begin. The error names the writer that lacks
// a disc: with -33 as 0xFFFFFFDF, writer 2 in bits 16-23 gives 0xFF02FFDF.
TEST_F(WriterTest, SecondWriterWithoutBlankMakesTheJobWaitForIt) {
  QEL_REQUIRE_TOOL("xorriso");
  std::string iso = MakeIso("half", 0);
  master_->AddImageWriter("Image writer A", root_ + "/out-A.iso");
  master_->AddImageWriter("Image writer B", root_ + "/no-such-folder/out-B.iso");
  QueuedJob* job = Queue(1, iso, 2);
  master_->SchedulerCycle();
  ASSERT_TRUE(WaitIdle(job));
  std::lock_guard<std::recursive_mutex> guard(transfer_->QueueLock());
  EXPECT_EQ(job->copiesMade, 1u);
  EXPECT_EQ(job->status, static_cast<DWORD>(JobQueued));
  // The job waits for a disc in writer 2.
  EXPECT_EQ(static_cast<DWORD>(job->lastError), (static_cast<DWORD>(-33) & 0xFF00FFFFu) | (2u << 16));
  EXPECT_TRUE(Logged("Warning. No blank disc present.")) << ::testing::PrintToString(LogTexts());
  EXPECT_EQ(master_->Writers()[1].failureCount, 0u);  // a missing disc is no failed write
}

TEST_F(WriterTest, TestModeWritesWithoutVerifyPass) {
  QEL_REQUIRE_TOOL("xorriso");
  // The setting is stored before the restart, so that the new objects run with it.
  SetDword("testMode", 1);
  Restart();
  std::string iso = MakeIso("simulated", 4);
  master_->AddImageWriter("Image writer A", root_ + "/out.iso");
  // No hook call would leave 99 here, so the later comparison also proves that progress was
  // reported.
  std::atomic<DWORD> seenStatus{99};
  std::atomic<bool> verifying{false};
  master_->SetProgressHook([&](DWORD, int) {
    std::lock_guard<std::recursive_mutex> guard(transfer_->QueueLock());
    if (QueuedJob* head = transfer_->GetQueueHead()) {
      seenStatus = head->status;
      if (head->status == JobVerifying) verifying = true;
    }
  });
  QueuedJob* job = Queue(1, iso, 1);
  job->flag = 0x08000000u;  // verify asked
  ASSERT_TRUE(WriteAll());
  // This is the status at the last progress report that found a job in the queue.
  EXPECT_EQ(seenStatus.load(), static_cast<DWORD>(JobTesting));
  // Test mode overrides the verify flag set on the job.
  EXPECT_FALSE(verifying);
  EXPECT_TRUE(Logged("Job #1 written successfully.")) << ::testing::PrintToString(LogTexts());
}

TEST_F(WriterTest, JobOnTheMainCacheDiskMovesToAFreeArrayDiskFirst) {
  QEL_REQUIRE_TOOL("xorriso");
  std::string d = root_ + "/driveD";
  std::filesystem::create_directories(d);
  // A local copy lets the lambda below hold the path by value instead of reaching into the fixture
  // through its this pointer.
  std::string server = server_;
  CTransfer::SetDriveRoots([=](int unit) -> std::string { return unit == 2 ? server : unit == 3 ? d : ""; });
  // Bit n stands for drive unit n, so 1 << 3 = 8 puts unit 3, drive D:, into the array.
  SetDword("diskArray", 1u << 3);
  // The objects from SetUp were built before the roots and the array setting changed, so they are
  // replaced.
  Restart();
  std::string iso = MakeIso("moved", 2);
  std::string target = root_ + "/out.iso";
  master_->AddImageWriter("Image writer A", target);
  std::atomic<DWORD> unitInWrite{0};
  std::atomic<bool> imageMoved{false};
  master_->SetProgressHook([&](DWORD number, int) {
    std::lock_guard<std::recursive_mutex> guard(transfer_->QueueLock());
    if (QueuedJob* head = transfer_->GetQueueHead()) {
      unitInWrite = head->unit;
      // Both halves are needed: the image must be on unit 3 and gone from unit 2, which tells a
      // move from a mere copy.
      imageMoved = std::filesystem::exists(transfer_->JobFilePath(JobFile::Image, 3, 1, number)) &&
                   !std::filesystem::exists(transfer_->JobFilePath(JobFile::Image, 2, 1, number));
    }
  });
  Queue(1, iso, 1);
  ASSERT_TRUE(WriteAll());
  // The job was queued on unit 2, so a 3 here means that its record followed the image before the
  // write reported progress.
  EXPECT_EQ(unitInWrite.load(), 3u);
  EXPECT_TRUE(imageMoved);
  EXPECT_EQ(qeltest::RunTool("cmp " + qeltest::ShellQuote(iso) + " " + qeltest::ShellQuote(target)).status, 0);
  // The clean-up after the write has to follow the job to its new unit as well.
  EXPECT_FALSE(std::filesystem::exists(transfer_->JobFilePath(JobFile::Image, 3, 1, 1)));
  // The array disk is free again once the job is done.
  for (const CacheDisk& disk : transfer_->CacheDisks()) {
    if (disk.unit == 3) {
      EXPECT_EQ(disk.inUse, 0u);
    }
  }
}

}  // namespace
