// Jobs written by the server on emulated drives through the drives' own MMC
// command set: two units of one model written as one cluster, the data read
// back from the emulated discs, one unit failing part way through.
#include <unistd.h>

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

class MmcDriveTest : public ServerFolderTest {
 protected:
  void SetUp() override {
    ServerFolderTest::SetUp();
    CdxSetDatabasePath((std::string(QEL_OUT_DIR) + "/qel.inf").c_str());
    description_ = root_ + "/drives.ini";
    std::ofstream(description_) << "[U1]\nVendor=QELEMU\nProduct=PAIR\nKind=CD-RW\nMedium=blank CD-R\n"
                                << "[U2]\nVendor=QELEMU\nProduct=PAIR\nKind=CD-RW\nMedium=blank CD-R\n";
    setenv("QEL_EMULATED_DRIVES", description_.c_str(), 1);
    bus_ = qelemu::Bus::Open(description_);
  }
  void TearDown() override {
    master_.reset();
    transfer_.reset();
    config_.reset();
    unsetenv("QEL_EMULATED_DRIVES");
    CdxSetDatabasePath(nullptr);
    ServerFolderTest::TearDown();
  }
  void Build() {
    config_ = std::make_unique<CAccessConfig>(server_.c_str());
    transfer_ = std::make_unique<CTransfer>(config_.get());
    master_ = std::make_unique<CMaster>(transfer_.get(), config_.get());
  }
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
    std::lock_guard<std::recursive_mutex> guard(config_->SettingsLock);
    for (MessageLogEntry* e = config_->GetLogHead(); e != nullptr; e = e->next) all += std::string(e->text) + "\n";
    return all;
  }
  // The emulated disc (written in place, kept after the writer ejects it)
  // holds the image's blocks from its data track on.
  static bool DiscHolds(const std::shared_ptr<qelemu::Disc>& disc, const std::string& iso) {
    if (!disc || disc->sessions.empty() || disc->sessions[0].tracks.empty()) return false;
    const qelemu::Track& track = disc->sessions[0].tracks[0];
    std::ifstream in(iso, std::ios::binary);
    std::vector<uint8_t> expected(2048), got(2048);
    for (int32_t lba = track.start; in.read(reinterpret_cast<char*>(expected.data()), 2048); ++lba) {
      disc->ReadUser(lba, got.data());
      if (got != expected) return false;
    }
    return true;
  }

  std::string description_;
  qelemu::Bus* bus_ = nullptr;
  std::unique_ptr<CAccessConfig> config_;
  std::unique_ptr<CTransfer> transfer_;
  std::unique_ptr<CMaster> master_;
};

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
                             qeltest::ShellQuote(tree)).status, 0);
  Build();
  std::vector<int> rows = DriveRows();
  ASSERT_EQ(rows.size(), 2u);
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
  for (int i = 0; i < 1200 && !done; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::lock_guard<std::recursive_mutex> guard(transfer_->QueueLock());
    done = job->copiesInProgress == 0 && master_->Writers()[static_cast<size_t>(rows[0])].currentJob == 0;
  }
  ASSERT_TRUE(done);
  EXPECT_TRUE(DiscHolds(firstDisc, iso)) << LogText();
  std::lock_guard<std::recursive_mutex> guard(transfer_->QueueLock());
  EXPECT_EQ(job->copiesMade, 1u) << LogText();
  EXPECT_EQ(job->failures, 0);
  EXPECT_EQ(master_->Writers()[static_cast<size_t>(rows[1])].failureCount, 1u);
  EXPECT_EQ(master_->Writers()[static_cast<size_t>(rows[0])].failureCount, 0u);
}

}  // namespace
