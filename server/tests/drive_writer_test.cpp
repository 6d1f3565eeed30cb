// Jobs written on drives: the writers are emulated drives that the device
// manager finds on the emulated bus (two units of one model), opened as one
// cluster through the device manager's writer maker. The maker of this test
// stands in for the drives' MMC command set: it keeps each unit's written
// blocks in memory and can leave a tray empty, stop a unit taking data part
// way, damage what a unit wrote or hold a rewritable disc with data.
// Covered: one unit failing in the middle of a write, a unit without a
// disc, the verify pass and test mode.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "access.h"
#include "config.h"
#include "core/startup.h"
#include "devices/device_mgr.h"
#include "devices/writer.h"
#include "jobqueue.h"
#include "master.h"
#include "qeltest/peer_tool.h"
#include "server_fixture.h"

namespace {

// What the test sets and sees of one drive, by device index.
struct Unit {
  bool disc = true;                // a disc in the tray
  bool rewritableWritten = false;  // the disc is a rewritable one holding data
  long failAfter = -1;             // the unit stops taking data after this many blocks
  bool damageAfterWrite = false;   // the written data reads back wrong
  std::vector<BYTE> data;          // blocks written, 2,048 bytes each
};
std::mutex g_lock;
std::map<DWORD, Unit> g_units;
std::vector<DWORD> g_discFlags;    // flags of each disc write begun
std::vector<DWORD> g_discMethods;  // its method
int g_clustersOpen = 0;
// Called when a cluster's discs are released (tests look at the queue then).
std::function<void()> g_onRelease;
int g_erasures = 0;

class FakeCluster : public CCdxCDWriter {
 public:
  FakeCluster(CCdxDeviceMgr& manager, const CArray<DWORD, DWORD>& indexes) : m_manager(manager) {
    for (INT_PTR k = 0; k < indexes.GetSize(); ++k) m_indexes.push_back(indexes[k]);
    m_active = (1u << m_indexes.size()) - 1;
    std::lock_guard<std::mutex> guard(g_lock);
    ++g_clustersOpen;
  }
  ~FakeCluster() override {
    std::lock_guard<std::mutex> guard(g_lock);
    --g_clustersOpen;
  }
  DWORD UnitTot() override { return static_cast<DWORD>(m_indexes.size()); }
  BOOL UnitInfoGet(DWORD unit, CCdxDeviceInfo& info, BOOL) override {
    return unit < m_indexes.size() && m_manager.DeviceGet(m_indexes[unit], info, FALSE, nullptr);
  }
  BOOL ActiveUnits(BOOL replace, CCdxActiveCluster& units) override {
    if (replace) m_active = units.Mask() & ((1u << m_indexes.size()) - 1);
    else units.SetMask(m_active);
    return TRUE;
  }
  BOOL WaitReady(DWORD, CCdxMedium*, BOOL, BOOL* present) override {
    std::lock_guard<std::mutex> guard(g_lock);
    bool ready = true;
    ForActive([&](Unit& u) { ready = ready && u.disc; });
    if (present != nullptr) *present = ready;
    return ready;
  }
  BOOL MediumMount(CCdxMedium& medium, DWORD) override {
    std::lock_guard<std::mutex> guard(g_lock);
    for (size_t k = 0; k < m_indexes.size(); ++k) {
      if (!g_units[m_indexes[k]].disc) m_active &= ~(1u << k);
    }
    bool written = false;
    ForActive([&](Unit& u) { written = written || u.rewritableWritten; });
    medium.SetState(m_active == 0 ? CDX_STATE_NO_DEVICE : written ? 1 : CDX_STATE_BLANK);
    medium.SetType(CDX_MEDIUM_CDR);
    medium.SetErasable(written);
    m_medium = medium;
    return m_active != 0;
  }
  BOOL MediumRelease(CCdxActiveCluster*) override {
    if (g_onRelease) g_onRelease();
    return TRUE;
  }
  BOOL Control(DWORD, DWORD_PTR, DWORD_PTR, DWORD_PTR) override { return TRUE; }
  BOOL WriteSpeedList(CArray<DWORD, DWORD>&, BOOL) override { return TRUE; }
  BOOL MediumGet(CCdxMedium& medium) override {
    medium = m_medium;
    return TRUE;
  }
  BOOL MediumErase(DWORD, CCdxActiveCluster& units) override {
    std::lock_guard<std::mutex> guard(g_lock);
    units.SetMask(m_active);
    ForActive([](Unit& u) { u.rewritableWritten = false; });
    ++g_erasures;
    m_medium.SetState(CDX_STATE_BLANK);
    return TRUE;
  }
  BOOL TOCRead(CCdxTOC& toc, DWORD) override {
    toc = CCdxTOC();
    toc.m_medium = m_medium;
    toc.m_capacity = 359849;
    return TRUE;
  }
  BOOL DiscWrite(BOOL begin, CCdxTOC&, DWORD method, void*, DWORD flags, CCdxActiveCluster& units) override {
    std::lock_guard<std::mutex> guard(g_lock);
    if (begin) {
      g_discFlags.push_back(flags);
      g_discMethods.push_back(method);
      m_verify = method == CdxWriteVerify;
      m_position = 0;
      if (!m_verify) ForActive([](Unit& u) { u.data.clear(); });
      return TRUE;
    }
    if (!m_verify) {
      ForActive([](Unit& u) {
        if (u.damageAfterWrite && !u.data.empty()) u.data[u.data.size() / 2] ^= 0xFF;
      });
    }
    units.SetMask(m_active);
    return TRUE;
  }
  BOOL SessionWrite(BOOL, DWORD) override { return TRUE; }
  BOOL TrackWrite(BOOL, DWORD, ECdxCDBlock* block) override {
    if (block != nullptr) *block = CDX_BLOCK_2048;
    return TRUE;
  }
  BYTE* BufferGet(DWORD& blocks) override {
    m_buffer.resize(static_cast<size_t>(blocks) * 2048);
    return m_buffer.data();
  }
  BOOL BufferRelease() override { return TRUE; }
  BOOL BlocksWrite(BYTE* buffer, DWORD blocks) override {
    std::lock_guard<std::mutex> guard(g_lock);
    const size_t bytes = static_cast<size_t>(blocks) * 2048;
    for (size_t k = 0; k < m_indexes.size(); ++k) {
      if (((m_active >> k) & 1u) == 0) continue;
      Unit& u = g_units[m_indexes[k]];
      bool ok;
      if (m_verify) {
        ok = u.data.size() >= m_position + bytes && std::memcmp(u.data.data() + m_position, buffer, bytes) == 0;
      } else {
        ok = u.failAfter < 0 || static_cast<long>((u.data.size() + bytes) / 2048) <= u.failAfter;
        if (ok) u.data.insert(u.data.end(), buffer, buffer + bytes);
      }
      if (!ok) m_active &= ~(1u << k);
    }
    m_position += bytes;
    return m_active != 0;
  }
  BOOL BufferLevel(DWORD& percent) override {
    percent = 0;
    return TRUE;
  }
  BOOL TrackWriteOpen(CCdxTOC&, DWORD, DWORD, DWORD, ECdxCDBlock&) override { return FALSE; }
  BOOL WriteClose(DWORD) override { return TRUE; }
  BOOL BlocksWriteAt(BYTE*, DWORD, DWORD) override { return FALSE; }

 private:
  template <typename F>
  void ForActive(F each) {
    for (size_t k = 0; k < m_indexes.size(); ++k) {
      if ((m_active >> k) & 1u) each(g_units[m_indexes[k]]);
    }
  }
  CCdxDeviceMgr& m_manager;
  std::vector<DWORD> m_indexes;
  DWORD m_active = 0;
  CCdxMedium m_medium;
  std::vector<BYTE> m_buffer;
  bool m_verify = false;
  size_t m_position = 0;
};

CCdxCDWriter* MakeFakeCluster(CCdxDeviceMgr& manager, DWORD, const CArray<DWORD, DWORD>& units, DWORD,
                              CCdxCDChangerRange&, CCdxLog*, HANDLE) {
  return new FakeCluster(manager, units);
}

class DriveWriterTest : public ServerFolderTest {
 protected:
  void SetUp() override {
    ServerFolderTest::SetUp();
    {
      std::lock_guard<std::mutex> guard(g_lock);
      g_units.clear();
      g_discFlags.clear();
      g_discMethods.clear();
      g_erasures = 0;
    }
    CdxSetDatabasePath((std::string(QEL_OUT_DIR) + "/qel.inf").c_str());
    description_ = root_ + "/drives.ini";
    std::ofstream(description_) << "[U1]\nVendor=QELEMU\nProduct=SAME\nKind=CD-RW\nMedium=blank CD-R\n"
                                << "[U2]\nVendor=QELEMU\nProduct=SAME\nKind=CD-RW\nMedium=blank CD-R\n";
    setenv("QEL_EMULATED_DRIVES", description_.c_str(), 1);
    CCdxDeviceMgr::RegisterMakers(CdxDeviceMMC, nullptr, MakeFakeCluster);
  }
  void Build() {
    config_ = std::make_unique<CAccessConfig>(server_.c_str());
    transfer_ = std::make_unique<CTransfer>(config_.get());
    master_ = std::make_unique<CMaster>(transfer_.get(), config_.get());
  }
  void TearDown() override {
    master_.reset();
    transfer_.reset();
    config_.reset();
    CSCSI3Writer::Register();  // the drives' own command set again
    unsetenv("QEL_EMULATED_DRIVES");
    CdxSetDatabasePath(nullptr);
    ServerFolderTest::TearDown();
  }

  // The rows of the two emulated drives in the writer list.
  std::vector<int> DriveRows() {
    std::vector<int> rows;
    std::vector<WriterEntry> writers = master_->Writers();
    for (size_t i = 0; i < writers.size(); ++i) {
      if (std::string(writers[i].info.m_Product) == "SAME") rows.push_back(static_cast<int>(i));
    }
    return rows;
  }
  Unit& UnitOf(int row) { return g_units[master_->Writers()[static_cast<size_t>(row)].info.m_Index]; }

  std::string MakeIso(int megabytes) {
    std::string tree = root_ + "/tree";
    std::filesystem::create_directories(tree);
    std::ofstream big(tree + "/data.bin", std::ios::binary);
    std::string chunk(1 << 20, '\0');
    for (int m = 0; m < megabytes; ++m) {
      for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>((i * 13 + m) ^ (i >> 9));
      big.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
    big.close();
    std::string iso = root_ + "/job.iso";
    EXPECT_EQ(qeltest::RunTool("xorriso -as mkisofs -quiet -V DRIVES -o " + qeltest::ShellQuote(iso) + " " +
                               qeltest::ShellQuote(tree))
                  .status,
              0);
    return iso;
  }

  QueuedJob* Queue(const std::string& iso, DWORD copies, DWORD flag = 0) {
    std::filesystem::copy_file(iso, transfer_->JobFilePath(JobFile::Image, 2, 1, 1),
                               std::filesystem::copy_options::overwrite_existing);
    auto* job = new QueuedJob;
    job->number = 1;
    job->copies = copies;
    job->unit = 2;
    job->flag = flag;
    job->discType = DiscCdRom;
    job->size = std::filesystem::file_size(iso);
    std::strcpy(job->address, "127.0.0.1");
    transfer_->AppendJob(job, TRUE);
    return job;
  }

  // One scheduler cycle, then the wait for the write's end (60 s at most).
  bool WriteOnce(QueuedJob* job) {
    master_->SchedulerCycle();
    for (int i = 0; i < 1200; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      std::lock_guard<std::recursive_mutex> guard(transfer_->QueueLock());
      bool gone = transfer_->GetQueueHead() != job;
      bool busy = false;
      for (const WriterEntry& w : master_->Writers()) busy = busy || w.currentJob != 0;
      if (gone || (!busy && job->copiesInProgress == 0)) return true;
    }
    return false;
  }

  bool Logged(const std::string& text) {
    std::lock_guard<std::recursive_mutex> guard(config_->SettingsLock);
    for (MessageLogEntry* e = config_->GetLogHead(); e != nullptr; e = e->next) {
      if (text == e->text) return true;
    }
    return false;
  }
  std::string LogText() {
    std::string all;
    std::lock_guard<std::recursive_mutex> guard(config_->SettingsLock);
    for (MessageLogEntry* e = config_->GetLogHead(); e != nullptr; e = e->next) all += std::string(e->text) + "\n";
    return all;
  }
  std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  bool WrittenEquals(int row, const std::string& iso) {
    std::lock_guard<std::mutex> guard(g_lock);
    const Unit& u = UnitOf(row);
    std::string bytes = Slurp(iso);
    // The track's pre-gap comes first, whole blocks of it.
    return u.data.size() >= bytes.size() && (u.data.size() - bytes.size()) % 2048 == 0 &&
           std::memcmp(u.data.data() + (u.data.size() - bytes.size()), bytes.data(), bytes.size()) == 0;
  }

  std::string description_;
  std::unique_ptr<CAccessConfig> config_;
  std::unique_ptr<CTransfer> transfer_;
  std::unique_ptr<CMaster> master_;
};

TEST_F(DriveWriterTest, TwoUnitsOfOneModelOneFailingInTheMiddle) {
  QEL_REQUIRE_TOOL("xorriso");
  Build();
  std::vector<int> rows = DriveRows();
  ASSERT_EQ(rows.size(), 2u) << "the emulated drives are the server's writers";
  std::string iso = MakeIso(4);
  UnitOf(rows[1]).failAfter = 600;
  QueuedJob* job = Queue(iso, 2);
  ASSERT_TRUE(WriteOnce(job));

  EXPECT_TRUE(WrittenEquals(rows[0], iso));
  std::lock_guard<std::recursive_mutex> guard(transfer_->QueueLock());
  ASSERT_EQ(transfer_->GetQueueHead(), job);
  EXPECT_EQ(job->copiesMade, 1u);
  EXPECT_EQ(job->failures, 0);
  EXPECT_EQ(job->status, static_cast<DWORD>(JobQueued));
  std::vector<WriterEntry> writers = master_->Writers();
  EXPECT_EQ(writers[static_cast<size_t>(rows[0])].failureCount, 0u);
  EXPECT_EQ(writers[static_cast<size_t>(rows[1])].failureCount, 1u);
  EXPECT_EQ(writers[static_cast<size_t>(rows[1])].failedDiscs, 1u);
  EXPECT_TRUE(Logged("Error writing job #1. Error burning disc(s).")) << LogText();
  EXPECT_TRUE(Logged("[Job #1] DRIVES, 1 session(s), 1 track(s)")) << LogText();
  // One cluster for both units, closed again; a write queue was handed over.
  std::lock_guard<std::mutex> units(g_lock);
  EXPECT_EQ(g_clustersOpen, 0);
  ASSERT_EQ(g_discMethods.size(), 1u);
  EXPECT_EQ(g_discMethods[0], static_cast<DWORD>(CdxWriteDAO));
}

TEST_F(DriveWriterTest, UnitWithoutDiscMakesTheJobWait) {
  QEL_REQUIRE_TOOL("xorriso");
  Build();
  std::vector<int> rows = DriveRows();
  ASSERT_EQ(rows.size(), 2u);
  std::string iso = MakeIso(1);
  UnitOf(rows[1]).disc = false;
  QueuedJob* job = Queue(iso, 2);
  ASSERT_TRUE(WriteOnce(job));
  std::lock_guard<std::recursive_mutex> guard(transfer_->QueueLock());
  EXPECT_EQ(job->copiesMade, 0u);
  EXPECT_EQ(job->status, static_cast<DWORD>(JobQueued));
  EXPECT_EQ(master_->GetState(), MasterWaitingForBlank);
  // -33 with the writer that had no disc in bits 16-23.
  DWORD writer = static_cast<DWORD>(rows[1] + 1);
  EXPECT_EQ(static_cast<DWORD>(job->lastError), (static_cast<DWORD>(-33) & 0xFF00FFFFu) | (writer << 16));
  EXPECT_TRUE(Logged("Waiting for blank disk [Job #1].")) << LogText();
  EXPECT_EQ(master_->Writers()[static_cast<size_t>(rows[1])].failureCount, 0u);
}

// A writer found without a disc is passed over: the job goes to the other
// writer of the model; once a disc is in it again, it takes jobs again.
TEST_F(DriveWriterTest, EmptyWriterIsPassedOverUntilADiscArrives) {
  QEL_REQUIRE_TOOL("xorriso");
  Build();
  std::vector<int> rows = DriveRows();
  ASSERT_EQ(rows.size(), 2u);
  std::string iso = MakeIso(1);
  {
    std::lock_guard<std::mutex> guard(g_lock);
    UnitOf(rows[0]).disc = false;
  }
  QueuedJob* job = Queue(iso, 1);
  ASSERT_TRUE(WriteOnce(job));
  {
    std::lock_guard<std::recursive_mutex> guard(transfer_->QueueLock());
    ASSERT_EQ(transfer_->GetQueueHead(), job);
    EXPECT_EQ(job->copiesMade, 0u);
    EXPECT_TRUE(master_->Writers()[static_cast<size_t>(rows[0])].noDisc);
    EXPECT_FALSE(master_->Writers()[static_cast<size_t>(rows[1])].noDisc);
    // A cluster for two copies leaves the empty writer out.
    EXPECT_EQ(master_->SelectWriterCluster(2, *job), 1u << rows[1]);
  }
  std::string row;
  FormatWriterRow(master_->Writers()[static_cast<size_t>(rows[0])], 1, row);
  EXPECT_NE(row.find("<perc>Waiting for a disc</perc>"), std::string::npos) << row;
  // The next cycle writes the job on the loaded writer.
  ASSERT_TRUE(WriteOnce(job));
  EXPECT_TRUE(WrittenEquals(rows[1], iso));
  {
    std::lock_guard<std::recursive_mutex> guard(transfer_->QueueLock());
    EXPECT_EQ(transfer_->GetQueueHead(), nullptr);
  }
  // A disc arrives in the empty writer: the next cycle finds it.
  {
    std::lock_guard<std::mutex> guard(g_lock);
    UnitOf(rows[0]).disc = true;
  }
  master_->SchedulerCycle();
  EXPECT_FALSE(master_->Writers()[static_cast<size_t>(rows[0])].noDisc);
  EXPECT_TRUE(Logged("Writer #" + std::to_string(rows[0] + 1) + " (QELEMU SAME) has a disc again.")) << LogText();
}

// A job file cut short before its write is not written; one cut short
// while it is written gives no good copy. Both are logged with the sizes.
TEST_F(DriveWriterTest, JobFileCutShortIsNeverAGoodCopy) {
  QEL_REQUIRE_TOOL("xorriso");
  Build();
  std::vector<int> rows = DriveRows();
  ASSERT_EQ(rows.size(), 2u);
  std::string iso = MakeIso(2);
  const uint64_t whole = std::filesystem::file_size(iso);
  QueuedJob* job = Queue(iso, 1);
  const std::string file = transfer_->JobFilePath(JobFile::Image, 2, 1, 1);
  std::filesystem::resize_file(file, whole - 4096);
  ASSERT_TRUE(WriteOnce(job));
  {
    std::lock_guard<std::recursive_mutex> guard(transfer_->QueueLock());
    EXPECT_EQ(job->copiesMade, 0u);
  }
  EXPECT_TRUE(Logged("Error writing job #1. Its file holds " + std::to_string(whole - 4096) + " bytes, not the " +
                     std::to_string(whole) + " it arrived with."))
      << LogText();
  EXPECT_FALSE(Logged("Job #1 written successfully.")) << LogText();

  // Whole again, then cut in the middle of the write.
  std::filesystem::copy_file(iso, file, std::filesystem::copy_options::overwrite_existing);
  bool cut = false;
  master_->SetProgressHook([&](DWORD, int percent) {
    if (percent >= 50 && !cut) {
      cut = true;
      std::filesystem::resize_file(file, whole / 2);
    }
  });
  ASSERT_TRUE(WriteOnce(job));
  master_->SetProgressHook(nullptr);
  EXPECT_TRUE(cut);
  EXPECT_FALSE(Logged("Job #1 written successfully.")) << LogText();
  std::lock_guard<std::recursive_mutex> guard(transfer_->QueueLock());
  ASSERT_EQ(transfer_->GetQueueHead(), job);
  EXPECT_EQ(job->copiesMade, 0u);
}

// The discs of a write count in jobs.xml before the drives release them: a
// crash during the release does not write them again.
TEST_F(DriveWriterTest, CompleteDiscsAreRecordedBeforeTheRelease) {
  QEL_REQUIRE_TOOL("xorriso");
  Build();
  std::string iso = MakeIso(1);
  QueuedJob* job = Queue(iso, 2);
  std::string atRelease;
  g_onRelease = [&] {
    if (atRelease.empty()) atRelease = Slurp(transfer_->QueueFilePath());
  };
  bool written = WriteOnce(job);
  g_onRelease = nullptr;
  ASSERT_TRUE(written);
  EXPECT_NE(atRelease.find("<alreadycopied>2</alreadycopied>"), std::string::npos) << atRelease;
  EXPECT_TRUE(Logged("Job #1 written successfully (copy #2 of 2).")) << LogText();
  std::lock_guard<std::recursive_mutex> guard(transfer_->QueueLock());
  EXPECT_EQ(transfer_->GetQueueHead(), nullptr);
}

TEST_F(DriveWriterTest, VerifyPassComparesWhatEachUnitWrote) {
  QEL_REQUIRE_TOOL("xorriso");
  Build();
  std::vector<int> rows = DriveRows();
  ASSERT_EQ(rows.size(), 2u);
  std::string iso = MakeIso(2);
  QueuedJob* job = Queue(iso, 2, 0x08000000u);
  ASSERT_TRUE(WriteOnce(job));
  EXPECT_TRUE(Logged("Job #1 written successfully (copy #2 of 2).")) << LogText();
  {
    std::lock_guard<std::mutex> guard(g_lock);
    ASSERT_EQ(g_discMethods.size(), 2u);
    EXPECT_EQ(g_discMethods[1], static_cast<DWORD>(CdxWriteVerify));
    g_discMethods.clear();
  }

  // Second job: one unit's disc reads back wrong.
  UnitOf(rows[0]).damageAfterWrite = true;
  job = Queue(iso, 2, 0x08000000u);
  ASSERT_TRUE(WriteOnce(job));
  std::lock_guard<std::recursive_mutex> guard(transfer_->QueueLock());
  EXPECT_TRUE(Logged("Error writing job #1. Verify failure.")) << LogText();
  EXPECT_EQ(job->copiesMade, 1u);
  EXPECT_EQ(master_->Writers()[static_cast<size_t>(rows[0])].failureCount, 1u);
  EXPECT_EQ(master_->Writers()[static_cast<size_t>(rows[1])].failureCount, 0u);
}

TEST_F(DriveWriterTest, TestModeSimulatesWithoutVerifyPass) {
  QEL_REQUIRE_TOOL("xorriso");
  SetDword("testMode", 1);
  Build();
  ASSERT_EQ(DriveRows().size(), 2u);
  std::string iso = MakeIso(1);
  QueuedJob* job = Queue(iso, 1, 0x08000000u);
  ASSERT_TRUE(WriteOnce(job));
  EXPECT_TRUE(Logged("Job #1 written successfully.")) << LogText();
  std::lock_guard<std::mutex> guard(g_lock);
  ASSERT_EQ(g_discFlags.size(), 1u);  // no verify pass
  EXPECT_NE(g_discFlags[0] & 0x100u, 0u);
}

TEST_F(DriveWriterTest, RewritableDiscIsErasedWhenAllowed) {
  QEL_REQUIRE_TOOL("xorriso");
  Build();
  std::vector<int> rows = DriveRows();
  ASSERT_EQ(rows.size(), 2u);
  std::string iso = MakeIso(1);
  // Not allowed: the disc holding data is no blank disc.
  config_->SetValue(CFG_ERASE_REWRITABLE, 0);
  UnitOf(rows[0]).rewritableWritten = true;
  UnitOf(rows[1]).rewritableWritten = true;
  QueuedJob* job = Queue(iso, 1);
  ASSERT_TRUE(WriteOnce(job));
  EXPECT_TRUE(Logged("Error writing job #1. No blank disc mounted.")) << LogText();
  {
    std::lock_guard<std::mutex> guard(g_lock);
    EXPECT_EQ(g_erasures, 0);
  }
  // Allowed: the one writer of the job erases its disc and writes it.
  config_->SetValue(CFG_ERASE_REWRITABLE, 1);
  ASSERT_TRUE(WriteOnce(job));
  EXPECT_TRUE(Logged("Job #1 written successfully.")) << LogText();
  std::lock_guard<std::mutex> guard(g_lock);
  EXPECT_EQ(g_erasures, 1);
}

}  // namespace
