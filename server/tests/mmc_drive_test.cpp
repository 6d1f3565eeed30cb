// Jobs written by the server on emulated drives through the drives' own MMC
// command set: two units of one model written as one cluster, the data read
// back from the emulated discs, one unit failing part way through, a drive
// without a disc, the verify pass and test mode.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "access.h"
#include "config.h"
#include "core/startup.h"
#include "emudrive.h"
#include "jobqueue.h"
#include "master.h"
#include "qeltest/peer_tool.h"
#include "server_fixture.h"

namespace {

// Runs jobs through the real queue and scheduler against two emulated drives and compares the
// emulated discs with the source image. Drives writes the description and opens the bus, Build
// makes config, transfer and master on top of it, Queue places the image and the job, and
// WriteOnce runs a cycle and waits. Media and settings must be chosen before Build. A disc to be
// inspected later is fetched before the write, since the drive ejects it. Queue and job fields are
// read under the queue lock while writes may be running.
class MmcDriveTest : public ServerFolderTest {
 protected:
  void SetUp() override {
    ServerFolderTest::SetUp();
    CdxSetDatabasePath((std::string(QEL_OUT_DIR) + "/qel.inf").c_str());
    // The default pair. A test that needs other media calls Drives again before Build.
    Drives("blank CD-R", "blank CD-R");
  }
  // Two drives of one model with the media named.
  void Drives(const std::string& first, const std::string& second) {
    // The counter gives a second call in the same test a file of its own.
    description_ = root_ + "/drives-" + std::to_string(++buses_) + ".ini";
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // bus is opened. An empty medium means no disc, and the path of an image means a disc already
    // written.
    std::ofstream(description_) << "[U1]\nVendor=QELEMU\nProduct=PAIR\nKind=CD-RW\nMedium=" << first << "\n"
                                << "[U2]\nVendor=QELEMU\nProduct=PAIR\nKind=CD-RW\nMedium=" << second << "\n";
    // The server side finds the drives through this variable, while bus_ is the test's own handle
    // on them. The 1 lets a later call replace the earlier value.
    setenv("QEL_EMULATED_DRIVES", description_.c_str(), 1);
    bus_ = qelemu::Bus::Open(description_);
  }
  std::string MakeIso() {
    std::string tree = root_ + "/tree";
    std::filesystem::create_directories(tree);
    {
      // The inner block closes the file, so all its bytes are on disk when xorriso reads the tree.
      std::ofstream big(tree + "/data.bin", std::ios::binary);
      std::string chunk(1 << 20, '\0');
      for (int m = 0; m < 3; ++m) {
        // The shifted term changes every 1024 bytes, so neighbouring 2048-byte blocks differ: for
        // m = 0, bytes 0, 1024 and 2048 are 0, 1 and 2. A block written one place off is therefore
        // noticed.
        for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>((i * 7 + m) ^ (i >> 10));
        big.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      }
    }
    std::string iso = root_ + "/job.iso";
    // EXPECT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(qeltest::RunTool("xorriso -as mkisofs -quiet -V PAIR -o " + qeltest::ShellQuote(iso) + " " +
                               qeltest::ShellQuote(tree))
                  .status,
              0);
    return iso;
  }
  QueuedJob* Queue(const std::string& iso, DWORD copies, DWORD flag = 0) {
    // The image must be in place before the job is queued. It is a copy, so the test keeps the
    // original to compare with. copy_file throws if the target exists, so this works once per
    // server folder.
    std::filesystem::copy_file(iso, transfer_->JobFilePath(JobFile::Image, 2, 1, 1));
    auto* job = new QueuedJob;
    job->number = 1;
    job->copies = copies;
    job->unit = 2;
    job->flag = flag;
    job->discType = DiscCdRom;
    std::strcpy(job->address, "127.0.0.1");
    transfer_->AppendJob(job, TRUE);
    return job;
  }
  // One scheduler cycle and the wait for its write's end.
  bool WriteOnce(QueuedJob* job) {
    // A cycle may also start nothing, for example when a disc is missing. True then means only
    // that no write is running, not that one succeeded.
    master_->SchedulerCycle();
    // 1200 waits of 50 ms, so about 60 seconds before giving up.
    for (int i = 0; i < 1200; ++i) {
      // Sleeps without the lock, so that a running write can take it.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      std::lock_guard<std::recursive_mutex> guard(transfer_->QueueLock());
      bool busy = false;
      for (const WriterEntry& w : master_->Writers()) busy = busy || w.currentJob != 0;
      // The head is compared first: a job that has left the queue is not dereferenced.
      if (transfer_->GetQueueHead() != job || (!busy && job->copiesInProgress == 0)) return true;
    }
    return false;
  }
  // The added line break ties the text to the end of an entry; its start may lie anywhere within
  // one.
  bool Logged(const std::string& text) { return LogText().find(text + "\n") != std::string::npos; }
  void TearDown() override {
    // The reverse order of Build: the master holds plain pointers to the other two, and the
    // transfer one to the config.
    master_.reset();
    transfer_.reset();
    config_.reset();
    unsetenv("QEL_EMULATED_DRIVES");
    CdxSetDatabasePath(nullptr);
    ServerFolderTest::TearDown();
  }
  // Each object receives a plain pointer to the ones before it, so the order is fixed.
  void Build() {
    config_ = std::make_unique<CAccessConfig>(server_.c_str());
    transfer_ = std::make_unique<CTransfer>(config_.get());
    master_ = std::make_unique<CMaster>(transfer_.get(), config_.get());
  }
  // Gives the places of the emulated pair in the writer list, counted from 0. The tests take the
  // first as U1 and the second as U2. Log messages count writers from 1, hence the "+ 1" where
  // they are compared.
  std::vector<int> DriveRows() {
    std::vector<int> rows;
    std::vector<WriterEntry> writers = master_->Writers();
    for (size_t i = 0; i < writers.size(); ++i) {
      if (std::string(writers[i].info.m_Product) == "PAIR") rows.push_back(static_cast<int>(i));
    }
    return rows;
  }
  std::string LogText() {
    std::string all;
    // Entries may be added by a running write, so the list is walked under the lock and its texts
    // are copied out.
    std::lock_guard<std::recursive_mutex> guard(config_->SettingsLock);
    for (MessageLogEntry* e = config_->GetLogHead(); e != nullptr; e = e->next) all += std::string(e->text) + "\n";
    return all;
  }
  // The emulated disc (written in place, kept after the writer ejects it)
  // holds the image's blocks from its data track on.
  static bool DiscHolds(const std::shared_ptr<qelemu::Disc>& disc, const std::string& iso) {
    // A disc with nothing recorded gives false, which TestModeLeavesTheDiscBlank relies on.
    if (!disc || disc->sessions.empty() || disc->sessions[0].tracks.empty()) return false;
    const qelemu::Track& track = disc->sessions[0].tracks[0];
    std::ifstream in(iso, std::ios::binary);
    std::vector<uint8_t> expected(2048), got(2048);
    // Block n of the image is looked for at track.start + n. The loop ends at the first read that
    // does not fill 2048 bytes.
    for (int32_t lba = track.start; in.read(reinterpret_cast<char*>(expected.data()), 2048); ++lba) {
      disc->ReadUser(lba, got.data());
      if (got != expected) return false;
    }
    return true;
  }

  int buses_ = 0;
  std::string description_;
  qelemu::Bus* bus_ = nullptr;
  std::unique_ptr<CAccessConfig> config_;
  std::unique_ptr<CTransfer> transfer_;
  std::unique_ptr<CMaster> master_;
};

// Both units write at once and the second breaks off. The good copy must count, the failure must
// be charged to the writer and not to the job, and the first unit must not be disturbed.
TEST_F(MmcDriveTest, TwoUnitsOneFailingPartWay) {
  QEL_REQUIRE_TOOL("xorriso");
  ASSERT_NE(bus_, nullptr);
  std::string tree = root_ + "/tree";
  std::filesystem::create_directories(tree);
  {
    std::ofstream big(tree + "/data.bin", std::ios::binary);
    std::string chunk(1 << 20, '\0');
    for (int m = 0; m < 3; ++m) {
      for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>((i * 7 + m) ^ (i >> 10));
      big.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
  }
  std::string iso = root_ + "/job.iso";
  ASSERT_EQ(qeltest::RunTool("xorriso -as mkisofs -quiet -V PAIR -o " + qeltest::ShellQuote(iso) + " " +
                             qeltest::ShellQuote(tree))
                .status,
            0);
  Build();
  std::vector<int> rows = DriveRows();
  ASSERT_EQ(rows.size(), 2u);
  // The shared pointer keeps the disc readable after the drive has let go of it.
  std::shared_ptr<qelemu::Disc> firstDisc = bus_->DriveNamed("U1")->Medium();
  ASSERT_TRUE(firstDisc);
  qelemu::Drive* second = bus_->DriveNamed("U2");
  // The second unit's 20th WRITE(10) fails with a write error.
  qelemu::Fault fault;
  fault.opcode = 0x2A;
  fault.nth = 20;
  fault.key = 3;
  fault.asc = 0x0C;
  second->AddFault(fault);

  std::filesystem::copy_file(iso, transfer_->JobFilePath(JobFile::Image, 2, 1, 1));
  auto* job = new QueuedJob;
  job->number = 1;
  job->copies = 2;
  job->unit = 2;
  job->discType = DiscCdRom;
  std::strcpy(job->address, "127.0.0.1");
  transfer_->AppendJob(job, TRUE);
  master_->SchedulerCycle();
  bool done = false;
  // Waits on the job itself rather than through WriteOnce. The job stays queued because one of its
  // two copies is still missing, so the pointer remains valid.
  for (int i = 0; i < 1200 && !done; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::lock_guard<std::recursive_mutex> guard(transfer_->QueueLock());
    done = job->copiesInProgress == 0 && master_->Writers()[static_cast<size_t>(rows[0])].currentJob == 0;
  }
  ASSERT_TRUE(done);
  EXPECT_TRUE(DiscHolds(firstDisc, iso)) << LogText();
  // Taken only after the wait, and held so that the counters below belong to one moment.
  std::lock_guard<std::recursive_mutex> guard(transfer_->QueueLock());
  EXPECT_EQ(job->copiesMade, 1u) << LogText();
  EXPECT_EQ(job->failures, 0);
  EXPECT_EQ(master_->Writers()[static_cast<size_t>(rows[1])].failureCount, 1u);
  EXPECT_EQ(master_->Writers()[static_cast<size_t>(rows[0])].failureCount, 0u);
}

TEST_F(MmcDriveTest, DriveWithoutDiscMakesTheJobWait) {
  QEL_REQUIRE_TOOL("xorriso");
  Drives("blank CD-R", "");
  std::string iso = MakeIso();
  Build();
  std::vector<int> rows = DriveRows();
  ASSERT_EQ(rows.size(), 2u);
  QueuedJob* job = Queue(iso, 2);
  ASSERT_TRUE(WriteOnce(job));
  std::lock_guard<std::recursive_mutex> guard(transfer_->QueueLock());
  // The first drive holds a blank, yet no copy is made: the job waits until both discs are there.
  EXPECT_EQ(job->copiesMade, 0u) << LogText();
  EXPECT_EQ(master_->GetState(), MasterWaitingForBlank);
  DWORD writer = static_cast<DWORD>(rows[1] + 1);
  // The error carries the writer's number in bits 16 to 23. For writer 2, -33 is 0xFFFFFFDF, the
  // mask makes it 0xFF00FFDF, and the result is 0xFF02FFDF.
  EXPECT_EQ(static_cast<DWORD>(job->lastError), (static_cast<DWORD>(-33) & 0xFF00FFFFu) | (writer << 16));
  EXPECT_TRUE(Logged("Waiting for blank disk [Job #1].")) << LogText();
}

TEST_F(MmcDriveTest, VerifiedJobIsReadBack) {
  QEL_REQUIRE_TOOL("xorriso");
  std::string iso = MakeIso();
  std::shared_ptr<qelemu::Disc> firstDisc = bus_->DriveNamed("U1")->Medium();
  Build();
  ASSERT_EQ(DriveRows().size(), 2u);
  std::atomic<bool> verifying{false};
  // The verifying state is over by the time WriteOnce returns, so the hook has to catch it during
  // the run. The flag is atomic because the hook may be called from another thread.
  master_->SetProgressHook([&](DWORD, int) {
    std::lock_guard<std::recursive_mutex> guard(transfer_->QueueLock());
    if (transfer_->GetQueueHead() != nullptr && transfer_->GetQueueHead()->status == JobVerifying) verifying = true;
  });
  QueuedJob* job = Queue(iso, 1, 0x08000000u);
  ASSERT_TRUE(WriteOnce(job));
  EXPECT_TRUE(verifying);
  EXPECT_TRUE(Logged("Job #1 written successfully.")) << LogText();
  EXPECT_FALSE(Logged("Error writing job #1. Verify failure.")) << LogText();
  EXPECT_TRUE(DiscHolds(firstDisc, iso));
}

TEST_F(MmcDriveTest, TestModeLeavesTheDiscBlank) {
  QEL_REQUIRE_TOOL("xorriso");
  SetDword("testMode", 1);
  std::string iso = MakeIso();
  std::shared_ptr<qelemu::Disc> firstDisc = bus_->DriveNamed("U1")->Medium();
  Build();
  ASSERT_EQ(DriveRows().size(), 2u);
  QueuedJob* job = Queue(iso, 1, 0x08000000u);
  ASSERT_TRUE(WriteOnce(job));
  // The job carries the same flag as the verified one, yet must be reported as written although
  // the disc holds nothing to compare.
  EXPECT_TRUE(Logged("Job #1 written successfully.")) << LogText();
  // A simulation: the drive records none of the image.
  EXPECT_FALSE(DiscHolds(firstDisc, iso));
}

// A job of two copies on two writers of one model, the first holding a
// written disc: that writer is named once and passed over, the second
// writes a copy and then waits for its next disc. The first writer takes
// the job again once another disc is put into it; the second once a disc
// is put into its tray.
TEST_F(MmcDriveTest, WriterWithAWrittenDiscIsPassedOverUntilItsDiscChanges) {
  QEL_REQUIRE_TOOL("xorriso");
  std::string iso = MakeIso();
  // The image serves as the first drive's written disc, so it has to be made before this call.
  Drives(iso, "blank CD-R");
  std::shared_ptr<qelemu::Disc> secondDisc = bus_->DriveNamed("U2")->Medium();
  Build();
  std::vector<int> rows = DriveRows();
  ASSERT_EQ(rows.size(), 2u);
  QueuedJob* job = Queue(iso, 2);
  // The cycles of a while: the first writer is refused once, the second
  // writes one copy.
  for (int cycle = 0; cycle < 5; ++cycle) ASSERT_TRUE(WriteOnce(job));
  const std::string refused = "Warning. Writer #" + std::to_string(rows[0] + 1) +
                              " (QELEMU PAIR) cannot write job #1 on its disc (written, not erased): passed over "
                              "until the disc is changed.";
  // Counts matches that do not overlap. The text must not be empty, since the search moves on by
  // its length.
  auto count = [&](const std::string& line) {
    std::string text = LogText();
    size_t n = 0;
    for (size_t at = 0; (at = text.find(line, at)) != std::string::npos; at += line.size()) ++n;
    return n;
  };
  // One warning after five cycles: the refusal is remembered and not repeated each time.
  EXPECT_EQ(count(refused), 1u) << LogText();
  EXPECT_EQ(count("No blank disc mounted"), 1u) << LogText();
  EXPECT_EQ(count("holds no disc"), 0u) << LogText();
  EXPECT_TRUE(DiscHolds(secondDisc, iso));
  {
    // The block releases the lock before the next WriteOnce. Held any longer, it would keep a
    // writing thread waiting.
    std::lock_guard<std::recursive_mutex> guard(transfer_->QueueLock());
    ASSERT_EQ(transfer_->GetQueueHead(), job);
    EXPECT_EQ(job->copiesMade, 1u) << LogText();
    EXPECT_TRUE(master_->Writers()[static_cast<size_t>(rows[1])].noDisc);
  }
  // Another disc in the first writer: it takes the job.
  std::shared_ptr<qelemu::Disc> blank = qelemu::Disc::Blank(qelemu::kCdR);
  bus_->DriveNamed("U1")->Load(blank);
  bool gone = false;
  // One copy is still owed. When the first writer has made it, the job leaves the queue and the
  // loop stops.
  for (int cycle = 0; cycle < 5 && !gone; ++cycle) {
    ASSERT_TRUE(WriteOnce(job));
    std::lock_guard<std::recursive_mutex> guard(transfer_->QueueLock());
    gone = transfer_->GetQueueHead() == nullptr;
  }
  EXPECT_TRUE(gone) << LogText();
  EXPECT_TRUE(DiscHolds(blank, iso));
  // Taking the new disc must not bring the old warning back.
  EXPECT_EQ(count(refused), 1u) << LogText();
  // A disc in the second writer's tray: it is ready for jobs again.
  bus_->DriveNamed("U2")->Load(qelemu::Disc::Blank(qelemu::kCdR));
  // The queue is empty, so there is no write to wait for. The cycles alone must notice the new
  // disc and clear the mark.
  for (int cycle = 0; cycle < 3; ++cycle) master_->SchedulerCycle();
  EXPECT_FALSE(master_->Writers()[static_cast<size_t>(rows[1])].noDisc);
  EXPECT_EQ(count("Writer #" + std::to_string(rows[1] + 1) + " (QELEMU PAIR) has a disc again."), 1u) << LogText();
}

}  // namespace
