// Runs of the copy job with the real device manager over emulated drives
// and the image recorder, checked by other tools.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/startup.h"
#include "devices/device_mgr.h"
#include "emudrive.h"
#include "job_fixture.h"
#include "qeltest/peer_tool.h"

namespace jobtest {
namespace {

// A device manager over emulated drives described by `ini`, in a namespace
// of named objects of its own.
struct Rig {
  std::string folder;
  qelemu::Bus* bus = nullptr;
  CCdxLog managerLog;
  std::unique_ptr<CCdxDeviceMgr> manager;
  BOOL ok = FALSE;

  Rig(const std::string& tmp, const std::string& tag, const std::string& ini) {
    setenv("QEL_OBJECT_NAMESPACE", ("qeljobs-" + tag + "-" + std::to_string(getpid()) + "-").c_str(), 1);
    CdxSetDatabasePath((std::string(QEL_OUT_DIR) + "/qel.inf").c_str());
    folder = tmp;
    const std::string description = folder + "/drives.ini";
    std::ofstream(description) << ini;
    setenv("QEL_EMULATED_DRIVES", description.c_str(), 1);
    bus = qelemu::Bus::Open(description);
    manager = std::make_unique<CCdxDeviceMgr>(ok, 10000, &managerLog, 0, 0);
  }
  ~Rig() {
    manager.reset();
    unsetenv("QEL_EMULATED_DRIVES");
    CdxSetDatabasePath(nullptr);
  }
  DWORD Index(const std::string& product) {
    for (DWORD i = 0; i < manager->DeviceTot(FALSE, nullptr); ++i) {
      CCdxDeviceInfo info;
      if (manager->DeviceGet(i, info, FALSE, nullptr) && product == info.m_Product) return i;
    }
    return 0xFFFFFFFFu;
  }
};

class DeviceRuns : public JobTest {
 protected:
  // An ISO of a small folder, written by xorriso.
  std::string MakeIso(const std::string& volume) {
    const std::string src = tmp + "/src", iso = tmp + "/src.iso";
    std::filesystem::create_directories(src + "/sub");
    std::ofstream(src + "/a.txt") << "first file\n";
    std::string big(300000, 'q');
    std::ofstream(src + "/sub/b.bin") << big;
    qeltest::ToolRun run =
        qeltest::RunTool("xorriso -as mkisofs -quiet -V " + volume + " -o " + iso + " " + src + " 2>&1");
    EXPECT_TRUE(run.Ok()) << run.output;
    return iso;
  }
  // Runs the session of the document on the rig's devices.
  void RunOn(Rig& rig, Arrange& a) {
    auto session = Build(a);
    CJobDevices real(rig.manager.get());
    session->m_devices = &real;
    session->RunJob();
    result = session->m_result;
  }
  BOOL result = FALSE;
};

TEST_F(DeviceRuns, DiscToImageFromAnEmulatedReader) {
  QEL_REQUIRE_TOOL("xorriso");
  QEL_REQUIRE_TOOL("isoinfo");
  const std::string iso = MakeIso("JOBDISC");
  Rig rig(tmp, "d2i", "[R]\nVendor=QELEMU\nProduct=READER\nKind=CD-ROM\nMedium=" + iso + "\n");
  ASSERT_TRUE(rig.ok);
  const DWORD reader = rig.Index("READER");
  ASSERT_NE(reader, 0xFFFFFFFFu);
  MakeDoc(157);
  const std::string out = tmp + "/copy.iso";
  doc->m_readerIndex = static_cast<int>(reader);
  doc->m_writerIndexes = {0};
  doc->m_targetNames = {CString(out.c_str())};
  doc->m_cdCapacity = 449700;
  Arrange a;
  RunOn(rig, a);
  EXPECT_TRUE(result) << devices->trace.Dump();
  ASSERT_TRUE(std::filesystem::exists(out)) << devices->trace.Dump();
  // The image holds the disc's blocks from the first track's start, its
  // 150-block pregap first: the ISO's bytes follow it unchanged.
  const auto size = std::filesystem::file_size(iso);
  const std::string pregap = std::to_string(150 * 2048);
  EXPECT_TRUE(qeltest::RunTool("cmp -n " + std::to_string(size) + " " + iso + " " + out + " 0 " + pregap).Ok())
      << devices->trace.Dump();
  const std::string inner = tmp + "/inner.iso";
  ASSERT_TRUE(qeltest::RunTool("tail -c +" + std::to_string(150 * 2048 + 1) + " " + out + " | head -c " +
                               std::to_string(size) + " > " + inner)
                  .Ok());
  EXPECT_NE(qeltest::Shell("isoinfo -d -i " + inner).find("Volume id: JOBDISC"), std::string::npos);
}

TEST_F(DeviceRuns, ImageToDiscOntoAnEmulatedRecorder) {
  QEL_REQUIRE_TOOL("xorriso");
  const std::string iso = MakeIso("TODISC");
  Rig rig(tmp, "i2d", "[W]\nVendor=QELEMU\nProduct=CDR-J\nKind=CD-RW\nMedium=blank CD-R\n");
  ASSERT_TRUE(rig.ok);
  const DWORD writer = rig.Index("CDR-J");
  ASSERT_NE(writer, 0xFFFFFFFFu);
  MakeDoc(158);
  doc->m_readerIndex = 0;
  doc->m_sourceName = iso.c_str();
  doc->m_writerIndexes = {writer};
  doc->m_suggested = {1, 1, 0, 0};
  Arrange a;
  // The written disc stays in the recorder to be read back.
  a.settings["EjectType"] = 1;
  RunOn(rig, a);
  EXPECT_TRUE(result) << devices->trace.Dump();
  auto disc = rig.bus->DriveNamed("W")->Medium();
  ASSERT_NE(disc, nullptr) << devices->trace.Dump();
  std::ifstream in(iso, std::ios::binary);
  std::vector<char> want(2048);
  std::vector<uint8_t> got(2048);
  const int32_t blocks = static_cast<int32_t>(std::filesystem::file_size(iso) / 2048);
  int32_t differing = 0;
  for (int32_t lba = 0; lba < blocks; ++lba) {
    in.read(want.data(), 2048);
    disc->ReadUser(lba, got.data());
    if (std::memcmp(want.data(), got.data(), 2048) != 0) ++differing;
  }
  EXPECT_EQ(differing, 0);
}

TEST_F(DeviceRuns, RemovedSourceFailsTheRun) {
  QEL_REQUIRE_TOOL("xorriso");
  const std::string iso = MakeIso("GONE");
  Rig rig(tmp, "gone", "[W]\nVendor=QELEMU\nProduct=CDR-G\nKind=CD-RW\nMedium=blank CD-R\n");
  ASSERT_TRUE(rig.ok);
  MakeDoc(158);
  doc->m_readerIndex = 0;
  doc->m_sourceName = (tmp + "/missing.iso").c_str();
  doc->m_writerIndexes = {rig.Index("CDR-G")};
  Arrange a;
  RunOn(rig, a);
  EXPECT_FALSE(result);
}

}  // namespace
}  // namespace jobtest
