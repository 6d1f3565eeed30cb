// Runs of the copy job with the real device manager over emulated drives
// and the image recorder, checked by other tools.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/startup.h"
#include "devices/native_image.h"
#include "devices/net_recorder.h"
#include "devices/device_mgr.h"
#include "emudrive.h"
#include "job_fixture.h"
#include "jobs/image_target.h"
#include "jobs/job_text.h"
#include "layout_preparation.h"
#include "layout_test_support.h"
#include "program_fixture.h"
#include "qeltest/peer_tool.h"
#include "win32/registry.h"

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
    qeltest::ToolRun run = qeltest::RunTool("xorriso -as mkisofs -quiet -V " + volume + " -o " + iso + " " + src +
                                            " 2>&1");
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
  // A name ending in .iso gets a plain ISO file: the data track's user data
  // from its first block on, the disc's ISO unchanged.
  const auto size = std::filesystem::file_size(iso);
  EXPECT_TRUE(qeltest::RunTool("cmp -n " + std::to_string(size) + " " + iso + " " + out).Ok()) << devices->trace.Dump();
  EXPECT_NE(qeltest::Shell("isoinfo -d -i " + out).find("Volume id: JOBDISC"), std::string::npos);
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

// The commands of one opcode the emulated drive received.
int CommandsOf(qelemu::Drive* drive, uint8_t opcode) {
  int n = 0;
  for (const auto& cdb : drive->Trace()) n += !cdb.empty() && cdb[0] == opcode;
  return n;
}

// A test write only (write mode 4) of an image onto a blank CD-R goes
// through the recorder's motions once and writes nothing; into an image
// file it writes no file at all. Either run ends by itself.
TEST_F(DeviceRuns, TestWriteOnlyWritesNothing) {
  QEL_REQUIRE_TOOL("xorriso");
  const std::string iso = MakeIso("TESTONLY");
  for (const bool intoFile : {false, true}) {
    SCOPED_TRACE(intoFile ? "into an image file" : "onto a CD-R");
    Rig rig(tmp, intoFile ? "t2f" : "t2d", "[W]\nVendor=QELEMU\nProduct=CDR-T\nKind=CD-RW\nMedium=blank CD-R\n");
    ASSERT_TRUE(rig.ok);
    MakeDoc(158);
    const std::string out = tmp + "/tested.cdi";
    doc->m_readerIndex = 0;
    doc->m_sourceName = iso.c_str();
    doc->m_writerIndexes = {intoFile ? 0u : rig.Index("CDR-T")};
    if (intoFile) doc->m_targetNames = {CString(out.c_str())};
    doc->m_suggested = {1, 1, 0, 0};
    doc->m_writeMode = 4;
    doc->m_copies = 2;
    Arrange a;
    a.settings["EjectType"] = 1;
    // A run that kept on writing is stopped here, to fail below.
    int sessions = 0;
    a.onEvent = [&sessions](DWORD id, HANDLE abort) {
      if ((id == kEvtSessionWrite || id == kEvtSessionSimulate) && ++sessions > 4) SetEvent(abort);
    };
    rig.bus->DriveNamed("W")->ClearTrace();
    RunOn(rig, a);
    std::string events;
    for (const SCdxEvent& e : log->events) events += std::to_string(e.dwMessageId) + ": " + e.szText + "\n";
    EXPECT_TRUE(result) << events;
    EXPECT_FALSE(devices->trace.Has("Q" + std::to_string(kAskNextOne) + "=1")) << events;
    auto disc = rig.bus->DriveNamed("W")->Medium();
    ASSERT_NE(disc, nullptr);
    EXPECT_TRUE(disc->IsBlank());
    if (intoFile) {
      EXPECT_FALSE(std::filesystem::exists(out));
      EXPECT_TRUE(devices->trace.Has("E" + std::to_string(kEvtTestIntoImage))) << devices->trace.Dump();
    } else {
      // One test pass: one cue sheet, and every write with the test flag.
      EXPECT_EQ(CommandsOf(rig.bus->DriveNamed("W"), 0x5D), 1);
      EXPECT_EQ(sessions, 1);
    }
  }
}

// Mastering: a folder's layout written by the mastering job through the
// image recorder, read by the layout's file-system source.
class MasteringRuns : public DeviceRuns {
 protected:
  void SetUp() override {
    DeviceRuns::SetUp();
    MakeDoc(153);
    prep = std::make_shared<TestPreparation>(layoutTrace);
    src = tmp + "/tree";
    std::filesystem::create_directories(src + "/sub/deeper");
    std::ofstream(src + "/a.txt") << "first file\n";
    std::ofstream(src + "/A longer name.text") << std::string(5000, 'l');
    std::ofstream(src + "/sub/b.bin") << std::string(300000, 'q');
    std::ofstream(src + "/sub/deeper/c.dat") << std::string(70000, 'c');
    const LayoutRowId data = layouttest::MakeDataLayout(prep->model);
    layouttest::AddFolder(prep->model, data, src);
    prep->source.Attach(&prep->model, doc.get());
    SetLayoutToc(*doc, prep->record);
  }
  void TearDown() override {
    prep.reset();
    DeviceRuns::TearDown();
  }
  // The ISO in `image` extracted by osirrox equals the folder.
  void ExpectTreeIn(const std::string& image) {
    const std::string out = tmp + "/x-" + std::to_string(++extracts);
    qeltest::ToolRun run = qeltest::RunTool("osirrox -indev " + image + " -extract / " + out + " 2>&1");
    EXPECT_TRUE(run.Ok()) << run.output;
    run = qeltest::RunTool("diff -r " + src + " " + out + " 2>&1");
    EXPECT_TRUE(run.Ok()) << run.output;
  }
  // The events of the run with their texts, for failure messages.
  std::string Events() const {
    std::string all;
    for (const SCdxEvent& e : log->events) all += std::to_string(e.dwMessageId) + ": " + e.szText + "\n";
    return all;
  }
  Trace layoutTrace;
  std::shared_ptr<TestPreparation> prep;
  std::string src;
  int extracts = 0;
};

TEST_F(MasteringRuns, FolderIntoAnIsoFileWithNumberedVolumeNames) {
  QEL_REQUIRE_TOOL("isoinfo");
  QEL_REQUIRE_TOOL("osirrox");
  struct Case {
    const char* name;
    const char* volume;
  } cases[] = {{"DISC%d|5|", "DISC5"}, {"%s%n%d", "%s%n1"}, {"%s%n", "%s%n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(tmp, "m2i", "");
    ASSERT_TRUE(rig.ok);
    const std::string out = tmp + "/layout.iso";
    std::filesystem::remove(out);
    doc->m_writerIndexes = {0};
    doc->m_targetNames = {CString(out.c_str())};
    std::strcpy(prep->record.m_volumeId, c.name);
    Arrange a;
    a.preparation = prep;
    RunOn(rig, a);
    EXPECT_TRUE(result) << Events();
    ASSERT_TRUE(std::filesystem::exists(out)) << Events();
    const std::string info = qeltest::Shell("isoinfo -d -i " + out);
    EXPECT_NE(info.find(std::string("Volume id: ") + c.volume + "\n"), std::string::npos) << info;
    ExpectTreeIn(out);
    // The layout keeps its template.
    EXPECT_STREQ(prep->record.m_volumeId, c.name);
  }
}

TEST_F(MasteringRuns, FolderOntoAnEmulatedRecorder) {
  QEL_REQUIRE_TOOL("osirrox");
  QEL_REQUIRE_TOOL("isoinfo");
  Rig rig(tmp, "m2d", "[W]\nVendor=QELEMU\nProduct=CDR-M\nKind=CD-RW\nMedium=blank CD-R\n");
  ASSERT_TRUE(rig.ok);
  const DWORD writer = rig.Index("CDR-M");
  ASSERT_NE(writer, 0xFFFFFFFFu);
  doc->m_writerIndexes = {writer};
  std::strcpy(prep->record.m_volumeId, "ONDISC");
  Arrange a;
  a.preparation = prep;
  a.settings["EjectType"] = 1;
  RunOn(rig, a);
  EXPECT_TRUE(result) << Events();
  auto disc = rig.bus->DriveNamed("W")->Medium();
  ASSERT_NE(disc, nullptr) << devices->trace.Dump();
  // The data track's blocks from the disc into a file, read by other tools.
  const std::string image = tmp + "/disc.iso";
  {
    std::ofstream outFile(image, std::ios::binary);
    std::vector<uint8_t> block(2048);
    const DWORD blocks = prep->source.Size();
    ASSERT_NE(blocks, 0u);
    for (int32_t lba = 0; lba < static_cast<int32_t>(blocks); ++lba) {
      disc->ReadUser(lba, block.data());
      outFile.write(reinterpret_cast<const char*>(block.data()), 2048);
    }
  }
  const std::string info = qeltest::Shell("isoinfo -d -i " + image);
  EXPECT_NE(info.find("Volume id: ONDISC\n"), std::string::npos) << info;
  ExpectTreeIn(image);
}

// A folder's layout onto a recorder slower than the job, through the write
// queue: progress rises while the recorder writes and reaches 100 only once
// it has written every block and flushed its cache; the speed never shows
// more than the recorder can write, and shows it writing.
TEST_F(MasteringRuns, ProgressAndSpeedFollowASlowRecorder) {
  constexpr uint32_t kWriteMicroseconds = 250000;
  Rig rig(tmp, "m2slow",
          "[W]\nVendor=QELEMU\nProduct=CDR-S\nKind=CD-RW\nMedium=blank CD-R\nWriteMicroseconds=" +
              std::to_string(kWriteMicroseconds) + "\n");
  ASSERT_TRUE(rig.ok);
  const DWORD writer = rig.Index("CDR-S");
  ASSERT_NE(writer, 0xFFFFFFFFu);
  qelemu::Drive* drive = rig.bus->DriveNamed("W");
  doc->m_writerIndexes = {writer};
  doc->m_cacheMB = 128;  // a new project's write cache
  std::strcpy(prep->record.m_volumeId, "SLOWLY");
  // The drive as a signal finds it: blocks sent by WRITE commands, the most
  // one command sent, and whether its cache was flushed after the last one.
  struct DriveState {
    int64_t written = 0;
    uint32_t most = 0;
    bool flushed = false;
  };
  auto driveState = [drive] {
    DriveState d;
    for (const auto& cdb : drive->Trace()) {
      if (cdb.size() >= 9 && cdb[0] == 0x2A) {
        const uint32_t n = static_cast<uint32_t>(cdb[7]) << 8 | cdb[8];
        d.written += n;
        d.most = std::max(d.most, n);
        d.flushed = false;
      } else if (!cdb.empty() && cdb[0] == 0x35) {
        d.flushed = true;
      }
    }
    return d;
  };
  std::mutex lock;
  bool writing = false;
  std::vector<std::pair<DWORD, DriveState>> progress;  // from the first session written on
  std::set<DWORD> speeds;
  Arrange a;
  a.preparation = prep;
  a.settings["EjectType"] = 1;
  a.onEvent = [&](DWORD id, HANDLE) {
    std::lock_guard<std::mutex> hold(lock);
    if (id == kEvtSessionWrite) writing = true;
  };
  a.onSignal = [&](ECdxSignal kind, DWORD value) {
    if (kind != CdxSignalProgress && kind != CdxSignalSpeed) return;
    std::lock_guard<std::mutex> hold(lock);
    if (kind == CdxSignalSpeed) speeds.insert(value);
    else if (writing) progress.emplace_back(value, driveState());
  };
  RunOn(rig, a);
  EXPECT_TRUE(result) << Events();
  const DriveState end = driveState();
  ASSERT_GT(end.written, 0) << Events();
  // Never ahead of the recorder; 100% once it has every block and flushed
  // its cache.
  ASSERT_FALSE(progress.empty());
  bool between = false, hundred = false;
  for (const auto& [p, d] : progress) {
    between = between || (p > 0 && p < 100);
    hundred = hundred || p == 100;
    EXPECT_LE(p, d.written * 100 / end.written + 1)
        << "with " << d.written << " of " << end.written << " blocks written";
    if (p == 100) {
      EXPECT_TRUE(d.written == end.written && d.flushed) << d.written << " of " << end.written;
    }
  }
  EXPECT_TRUE(hundred);
  EXPECT_TRUE(between);
  // Tenths of X: no second holds more WRITE commands than fit in it, plus
  // one begun before it.
  const double fastest = (1e6 / kWriteMicroseconds + 1) * end.most / 75.0 * 10;
  bool moving = false;
  for (DWORD tenths : speeds) {
    moving = moving || tenths != 0;
    EXPECT_LE(tenths, fastest + 0.5) << "of at most " << fastest / 10 << "X";
  }
  EXPECT_TRUE(moving) << ::testing::PrintToString(speeds);
}

// A DVD project's folder onto blank DVD media of each kind a recorder
// takes: the job finds the medium empty and writes the layout on it.
TEST_F(MasteringRuns, FolderOntoBlankDvdMedia) {
  QEL_REQUIRE_TOOL("osirrox");
  for (const char* medium : {"DVD-R", "DVD+R", "DVD-RW", "DVD+RW", "DVD-RAM"}) {
    SCOPED_TRACE(medium);
    Rig rig(tmp, std::string("m2dvd-") + medium,
            std::string("[W]\nVendor=QELEMU\nProduct=DVD-M\nKind=DVD-RAM\nMedium=blank ") + medium + "\n");
    ASSERT_TRUE(rig.ok);
    const DWORD writer = rig.Index("DVD-M");
    ASSERT_NE(writer, 0xFFFFFFFFu);
    doc->m_writerIndexes = {writer};
    doc->m_dvdFlag = TRUE;
    Arrange a;
    a.preparation = prep;
    a.settings["EjectType"] = 1;
    RunOn(rig, a);
    EXPECT_TRUE(result) << Events();
    auto disc = rig.bus->DriveNamed("W")->Medium();
    ASSERT_NE(disc, nullptr);
    const std::string image = tmp + "/dvd.iso";
    {
      std::ofstream outFile(image, std::ios::binary);
      std::vector<uint8_t> block(2048);
      const DWORD blocks = prep->source.Size();
      ASSERT_NE(blocks, 0u);
      for (int32_t lba = 0; lba < static_cast<int32_t>(blocks); ++lba) {
        disc->ReadUser(lba, block.data());
        outFile.write(reinterpret_cast<const char*>(block.data()), 2048);
      }
    }
    ExpectTreeIn(image);
  }
}

TEST_F(MasteringRuns, ThroughATemporaryImageOntoAnEmulatedRecorder) {
  QEL_REQUIRE_TOOL("osirrox");
  QEL_REQUIRE_TOOL("isoinfo");
  struct Case {
    const char* name;
    BOOL udf;
  } cases[] = {{"ISO 9660 and Joliet", FALSE}, {"with UDF", TRUE}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string work = tmp + "/work-" + std::to_string(c.udf);
    std::filesystem::create_directories(work);
    // Each case with a blank disc of its own.
    const std::string rigFolder = tmp + "/rig-" + std::to_string(c.udf);
    std::filesystem::create_directories(rigFolder);
    const std::string dump = rigFolder + "/disc";
    Rig rig(rigFolder, std::string("tmpimg") + (c.udf ? "u" : "i"),
            "[W]\nVendor=QELEMU\nProduct=REC-T\nKind=CD-RW\nMedium=blank CD-R\nDump=" + dump + "\n");
    ASSERT_TRUE(rig.ok);
    const DWORD writer = rig.Index("REC-T");
    ASSERT_NE(writer, 0xFFFFFFFFu);
    doc->m_writerIndexes = {writer};
    doc->m_throughImage = TRUE;
    doc->m_udf = c.udf;
    std::strcpy(prep->record.m_volumeId, "VIAIMAGE");
    Arrange a;
    a.preparation = prep;
    a.settings["EjectType"] = 1;
    a.textSettings["WorkFolder"] = work;
    // A recorder that is not ready ends the run instead of asking again.
    a.answers[kAskInsertMedia] = {IDCANCEL};
    RunOn(rig, a);
    EXPECT_TRUE(result) << Events();
    // The layout went into the image first, then from the image to the disc.
    std::vector<DWORD> order;
    for (const SCdxEvent& e : log->events)
      if (e.dwMessageId == kEvtTempImage || e.dwMessageId == kEvtSessionImage || e.dwMessageId == kEvtFromTempImage)
        order.push_back(e.dwMessageId);
    EXPECT_EQ(order, (std::vector<DWORD>{kEvtTempImage, kEvtSessionImage, kEvtFromTempImage})) << Events();
    // The temporary image is gone.
    EXPECT_TRUE(std::filesystem::is_empty(work)) << qeltest::Shell("ls -l " + work);
    auto disc = rig.bus->DriveNamed("W")->Medium();
    ASSERT_NE(disc, nullptr);
    const std::string image = tmp + "/via-" + std::to_string(c.udf) + ".iso";
    {
      std::ofstream out(image, std::ios::binary);
      std::vector<uint8_t> block(2048);
      for (int32_t lba = 0; lba < static_cast<int32_t>(prep->source.Size()); ++lba) {
        disc->ReadUser(lba, block.data());
        out.write(reinterpret_cast<const char*>(block.data()), 2048);
      }
    }
    const std::string info = qeltest::Shell("isoinfo -d -i " + image);
    EXPECT_NE(info.find("Volume id: VIAIMAGE\n"), std::string::npos) << info;
    ExpectTreeIn(image);
    // cd-info reads the closed disc: one data track from the start, holding
    // the ISO 9660 volume (and the UDF one when asked for).
    if (qeltest::ToolInstalled("cd-info")) {
      qeltest::ToolRun disc = qeltest::RunTool("cd-info --no-header --no-device-info --cue-file " + dump + ".cue 2>&1");
      EXPECT_NE(disc.output.find("CD-ROM Track List (1 - 1)"), std::string::npos) << disc.output;
      EXPECT_NE(disc.output.find("  1: 00:02:00  000000 data"), std::string::npos) << disc.output;
      EXPECT_NE(disc.output.find(" blocks, label `VIAIMAGE"), std::string::npos) << disc.output;
      EXPECT_NE(disc.output.find("Volume     : VIAIMAGE"), std::string::npos) << disc.output;
      EXPECT_EQ(disc.output.find("UDF: version 1.02") != std::string::npos, c.udf != FALSE) << disc.output;
    }
    if (c.udf && qeltest::ToolInstalled("udfinfo")) {
      qeltest::ToolRun udf = qeltest::RunTool("udfinfo " + image + " 2>&1");
      EXPECT_TRUE(udf.Ok()) << udf.output;
      EXPECT_NE(udf.output.find("label=VIAIMAGE"), std::string::npos) << udf.output;
    }
  }
}

// A mastering run that only tests: one test pass per copy onto the CD-R,
// which stays blank, no question for further media, and the run ends by
// itself; into an image file nothing is written, not even an empty file.
TEST_F(MasteringRuns, TestWriteOnlyWritesNothing) {
  struct Case {
    const char* name;
    bool intoFile;
    DWORD copies;
    int cueSheets;  // test passes on the recorder
  } cases[] = {
      {"one copy", false, 1, 1},
      {"two copies", false, 2, 2},
      {"until stopped", false, 0, 1},
      {"into an image file", true, 1, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = tmp + "/case-" + std::to_string(++n);
    std::filesystem::create_directories(folder);
    Rig rig(folder, "mt" + std::to_string(n), "[W]\nVendor=QELEMU\nProduct=CDR-MT\nKind=CD-RW\nMedium=blank CD-R\n");
    ASSERT_TRUE(rig.ok);
    const std::string out = folder + "/tested.iso";
    doc->m_writerIndexes = {c.intoFile ? 0u : rig.Index("CDR-MT")};
    doc->m_targetNames = {CString(out.c_str())};
    doc->m_writeMode = 4;
    doc->m_copies = c.copies;
    Arrange a;
    a.preparation = prep;
    a.settings["EjectType"] = 1;
    // A run that kept on writing is stopped here, to fail below.
    int passes = 0;
    a.onEvent = [&passes](DWORD id, HANDLE abort) {
      if ((id == kEvtSessionWrite || id == kEvtSessionSimulate) && ++passes > 6) SetEvent(abort);
    };
    RunOn(rig, a);
    EXPECT_TRUE(result) << Events();
    EXPECT_FALSE(devices->trace.Has("Q" + std::to_string(kAskNextMedia) + "=1")) << devices->trace.Dump();
    EXPECT_EQ(CommandsOf(rig.bus->DriveNamed("W"), 0x5D), c.cueSheets) << Events();
    auto disc = rig.bus->DriveNamed("W")->Medium();
    ASSERT_NE(disc, nullptr);
    EXPECT_TRUE(disc->IsBlank()) << Events();
    EXPECT_FALSE(std::filesystem::exists(out));
    // Only test passes ran.
    int written = 0, tested = 0;
    for (const SCdxEvent& e : log->events) {
      written += e.dwMessageId == kEvtSessionWrite;
      tested += e.dwMessageId == kEvtSessionSimulate;
    }
    EXPECT_EQ(written, 0) << Events();
    EXPECT_EQ(tested, c.cueSheets) << Events();
  }
}

// A network mastering server (the real qelns on loopback) for the runs onto
// a network recorder: its own folder, registry and port, and the stored
// server list that makes the device scan list it as a recorder.
class ServerRig : public program_test::ProgramTest {
 public:
  void TestBody() override {}
  void Up() {
    ProgramTest::SetUp();
    up = true;
    setenv("QEL_PROTECT_KEY", (root_ + "/protect.key").c_str(), 1);
    UseFreeServicePort();
    SetText("InitialOperatorPassword", "Recorder-1");
    environment = BaseEnvironment();
    environment["QEL_OBJECT_NAMESPACE"] += "server";
    pid = Start({"-alone"}, environment);
    ready = WaitForText(server_ + "/qelns.log", "Service ready");
    const std::string text = "127.0.0.1\1host\1lab\1Job Server\0014.60\001" + std::to_string(servicePort_) +
                             "\0010\1System\1\0011\0010\1\2" + std::string(1, '\0');
    HKEY key = nullptr;
    RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\Tamix\\NetworkConsole", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                   nullptr);
    RegSetValueEx(key, "ServerList", 0, REG_BINARY, reinterpret_cast<const BYTE*>(text.data()),
                  static_cast<DWORD>(text.size()));
    RegCloseKey(key);
  }
  ~ServerRig() override {
    if (up) Down();
  }
  void Down() {
    up = false;
    if (pid > 0) {
      EXPECT_EQ(Run({"-stop"}, environment), 0);
      EXPECT_EQ(Finish(pid), 0);
    }
    unsetenv("QEL_PROTECT_KEY");
    ProgramTest::TearDown();
  }
  std::string JobFile(int number) const {
    char name[64];
    std::snprintf(name, sizeof name, "/Tamix Work/Queue/JobImage-P1J%06d.cdi", number);
    return server_ + name;
  }
  std::string Root() const { return root_; }
  pid_t pid = -1;
  bool ready = false, up = false;
  // The server's environment as it was started (the device rig changes the
  // namespace of this process later).
  std::map<std::string, std::string> environment;
};

// The real devices, except that the network recorder is made directly: the
// test server has no recorders of its own, so the manager's cluster lock
// would refuse it.
class NetworkDevices : public CJobDevices {
 public:
  NetworkDevices(CCdxDeviceMgr* manager, DWORD unit) : CJobDevices(manager), m_manager(manager), m_unit(unit) {}
  CCdxCDWriter* CDWriterOpen(CArray<DWORD, DWORD>& units, DWORD minimum, DWORD maximum, DWORD blocks,
                             CCdxCDChangerRange& range, CCdxLog* log, HANDLE abort) override {
    if (units.GetSize() == 1 && units[0] == m_unit) {
      m_open = std::make_unique<CCDNetImage>(*m_manager, m_unit, blocks, log, abort);
      return m_open.get();
    }
    return CJobDevices::CDWriterOpen(units, minimum, maximum, blocks, range, log, abort);
  }
  BOOL CDWriterClose(CCdxCDWriter* writer, CCdxLog* log) override {
    if (writer != nullptr && writer == m_open.get()) {
      m_open.reset();
      return TRUE;
    }
    return CJobDevices::CDWriterClose(writer, log);
  }

 private:
  CCdxDeviceMgr* m_manager;
  DWORD m_unit;
  std::unique_ptr<CCDNetImage> m_open;
};

TEST_F(MasteringRuns, OntoANetworkRecorderAfterALogin) {
  QEL_REQUIRE_TOOL("osirrox");
  QEL_REQUIRE_TOOL("isoinfo");
  struct Case {
    const char* name;
    BOOL throughImage;
  } cases[] = {{"layout streamed to the server", FALSE}, {"temporary image sent to the server", TRUE}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerRig server;
    server.Up();
    ASSERT_TRUE(server.ready);
    {
      // A device manager that scans for network recorders (flag 0x08).
      CdxSetDatabasePath((std::string(QEL_OUT_DIR) + "/qel.inf").c_str());
      CCdxLog managerLog;
      BOOL ok = FALSE;
      auto manager = std::make_unique<CCdxDeviceMgr>(ok, 5000, &managerLog, 0x08, 0);
      ASSERT_TRUE(ok);
      DWORD unit = 0xFFFFFFFFu;
      CCdxDeviceInfo info;
      for (DWORD i = 0; i < manager->DeviceTot(FALSE, nullptr); ++i)
        if (manager->DeviceGet(i, info, FALSE, nullptr) && info.m_Class == CdxDeviceNetwork) unit = i;
      ASSERT_NE(unit, 0xFFFFFFFFu);
      auto start = CCdxNetLibrary::Bind<int (*)()>(manager->GetNetLibrary(), "QELNetStartService");
      auto stop = CCdxNetLibrary::Bind<int (*)()>(manager->GetNetLibrary(), "QELNetStopService");
      ASSERT_TRUE(start != nullptr && stop != nullptr);
      ASSERT_EQ(start(), 0);
      const std::string work = tmp + "/work-net-" + std::to_string(c.throughImage);
      std::filesystem::create_directories(work);
      doc->m_writerIndexes = {unit};
      doc->m_copies = 1;
      doc->m_throughImage = c.throughImage;
      std::strcpy(prep->record.m_volumeId, "NETLAYOUT");
      Arrange a;
      a.preparation = prep;
      a.textSettings["WorkFolder"] = work;
      // The server asks for a login: a wrong password first, then the right one.
      std::vector<std::string> offered;
      a.view = [&offered](UINT message, WPARAM, LPARAM lParam) -> LRESULT {
        if (message != WM_MIVO_LOGIN) return 0;
        auto* record = reinterpret_cast<CCdxNetInfo*>(lParam);
        const char* password = offered.empty() ? "wrong" : "Recorder-1";
        offered.push_back(password);
        std::strcpy(record->m_user, "System");
        std::strcpy(record->m_password, password);
        return IDOK;
      };
      auto session = Build(a);
      NetworkDevices net(manager.get(), unit);
      session->m_devices = &net;
      session->RunJob();
      result = session->m_result;
      session.reset();
      EXPECT_EQ(stop(), 0);
      EXPECT_TRUE(result) << Events();
      EXPECT_EQ(offered, (std::vector<std::string>{"wrong", "Recorder-1"})) << Events();
      // The copy is counted by the recorder's name.
      int named = 0;
      for (const SCdxEvent& e : log->events)
        if (e.dwMessageId == kEvtNetworkDone) ++named;
      EXPECT_EQ(named, 1) << Events();
      manager.reset();
      CdxSetDatabasePath(nullptr);
    }
    // The server's job is a native image; its data track is the layout.
    const std::string job = server.JobFile(1);
    ASSERT_TRUE(std::filesystem::exists(job)) << Events() << qeltest::Shell("ls -lR '" + server.Root() + "'");
    CCdxTOC layout;
    ULONGLONG dataSize = 0;
    CCdxLog readLog;
    ASSERT_EQ(CCdxNativeImage::ReadLayout(job.c_str(), layout, dataSize, &readLog, "test"), CCdxNativeImage::Read);
    ASSERT_EQ(layout.TrackTot(), 1u);
    const CCdxTrack& stored = layout.SessionGet(0).TrackGet(0);
    const DWORD pregap = stored.m_indexes.GetSize() > 0 ? stored.m_indexes[0] : 0;
    const std::string track = tmp + "/net-" + std::to_string(c.throughImage) + ".iso";
    ASSERT_TRUE(qeltest::RunTool("tail -c +" + std::to_string(pregap * 2048ull + 1) + " '" + job + "' | head -c " +
                                 std::to_string(static_cast<ULONGLONG>(prep->source.Size()) * 2048) + " > " + track)
                    .Ok());
    const std::string volume = qeltest::Shell("isoinfo -d -i " + track);
    EXPECT_NE(volume.find("Volume id: NETLAYOUT\n"), std::string::npos) << volume;
    ExpectTreeIn(track);
    server.Down();
  }
}

TEST_F(MasteringRuns, RemovedSourceFileFailsTheRunAndIsLogged) {
  Rig rig(tmp, "mgone", "");
  ASSERT_TRUE(rig.ok);
  const std::string out = tmp + "/gone.iso";
  doc->m_writerIndexes = {0};
  doc->m_targetNames = {CString(out.c_str())};
  const std::string gone = src + "/sub/b.bin";
  std::filesystem::remove(gone);
  Arrange a;
  a.preparation = prep;
  RunOn(rig, a);
  EXPECT_FALSE(result) << devices->trace.Dump();
  int logged = 0;
  for (const SCdxEvent& e : log->events)
    if (e.dwMessageId == kEvtSourceFailed) {
      ++logged;
      EXPECT_EQ(e.dwType, 2u);
      EXPECT_NE(std::string(e.szText).find("b.bin"), std::string::npos) << e.szText;
    }
  EXPECT_EQ(logged, 1) << devices->trace.Dump();
  EXPECT_TRUE(prep->source.failedPaths.empty());
  EXPECT_EQ(devices->trace.Find("E326"), -1) << devices->trace.Dump();
}

// The view takes the job-done signal for the end of the job thread: it
// waits for the thread and shows the run as over. The signal therefore comes
// once, after the run's last event (the elapsed time), also when the run
// failed and its cut-off image file was removed after the devices were
// closed.
TEST_F(MasteringRuns, TheJobDoneSignalComesOnceAfterTheLastEvent) {
  for (const bool sourceGone : {false, true}) {
    SCOPED_TRACE(sourceGone ? "a source file removed" : "a good run");
    Rig rig(tmp, sourceGone ? "mendbad" : "mendgood", "");
    ASSERT_TRUE(rig.ok);
    const std::string out = tmp + (sourceGone ? "/bad.iso" : "/good.iso");
    doc->m_writerIndexes = {0};
    doc->m_targetNames = {CString(out.c_str())};
    if (sourceGone) std::filesystem::remove(src + "/sub/b.bin");
    std::mutex lock;
    std::vector<std::string> order;  // "e<id>" for an event, "done" for the signal
    Arrange a;
    a.preparation = prep;
    a.onEvent = [&](DWORD id, HANDLE) {
      std::lock_guard<std::mutex> hold(lock);
      order.push_back("e" + std::to_string(id));
    };
    a.onSignal = [&](ECdxSignal kind, DWORD) {
      std::lock_guard<std::mutex> hold(lock);
      if (kind == CdxSignalJobDone) order.push_back("done");
    };
    RunOn(rig, a);
    EXPECT_EQ(result != FALSE, !sourceGone) << Events();
    EXPECT_EQ(std::count(order.begin(), order.end(), "done"), 1) << ::testing::PrintToString(order);
    ASSERT_GE(order.size(), 2u);
    EXPECT_EQ(order.back(), "done") << ::testing::PrintToString(order);
    EXPECT_EQ(order[order.size() - 2], "e" + std::to_string(kEvtElapsed)) << ::testing::PrintToString(order);
    if (sourceGone) {
      EXPECT_NE(std::find(order.begin(), order.end(), "e" + std::to_string(kEvtImageRemoved)), order.end())
          << ::testing::PrintToString(order);
      EXPECT_FALSE(std::filesystem::exists(out));
    }
  }
}

TEST_F(MasteringRuns, BootFloppyBecomesTheBootImage) {
  QEL_REQUIRE_TOOL("mkfs.fat");
  QEL_REQUIRE_TOOL("mcopy");
  QEL_REQUIRE_TOOL("xorriso");
  // A floppy as drive A: (in the test's own registry).
  const std::string floppy = tmp + "/fl.img";
  qeltest::ToolRun made = qeltest::RunTool("mkfs.fat -C " + floppy + " 1440 2>&1 && mcopy -i " + floppy + " " + src +
                                           "/a.txt ::A.TXT 2>&1");
  ASSERT_TRUE(made.Ok()) << made.output;
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKey(HKEY_CURRENT_USER, "Software\\Tamix\\Spinvault", &key), ERROR_SUCCESS);
  RegSetValueEx(key, "FloppyA", 0, REG_SZ, reinterpret_cast<const BYTE*>(floppy.c_str()),
                static_cast<DWORD>(floppy.size() + 1));
  RegCloseKey(key);
  Rig rig(tmp, "mboot", "");
  ASSERT_TRUE(rig.ok);
  const std::string out = tmp + "/boot.iso";
  doc->m_writerIndexes = {0};
  doc->m_targetNames = {CString(out.c_str())};
  doc->m_boot = TRUE;
  prep->model.bootConfirmed = 1;
  prep->model.boot.BootSource = "A:";
  prep->model.boot.BootMediaType = 2;
  Arrange a;
  a.preparation = prep;
  a.textSettings["TempFolder"] = tmp;
  RunOn(rig, a);
  EXPECT_TRUE(result) << Events();
  // The layout boots from the floppy drive again; its image is gone.
  EXPECT_STREQ(static_cast<LPCSTR>(prep->model.boot.BootSource), "A:");
  for (const auto& entry : std::filesystem::directory_iterator(tmp))
    EXPECT_NE(entry.path().extension(), ".TMP") << entry.path();
  // xorriso finds the El Torito image, whose blocks are the floppy's.
  qeltest::ToolRun report = qeltest::RunTool("xorriso -indev " + out + " -report_el_torito plain 2>&1");
  EXPECT_TRUE(report.Ok()) << report.output;
  EXPECT_NE(report.output.find("El Torito boot img"), std::string::npos) << report.output;
  // dumpet reads the boot catalog: a bootable 1.44 MB floppy emulation.
  if (qeltest::ToolInstalled("dumpet")) {
    qeltest::ToolRun catalog = qeltest::RunTool("dumpet -i " + out + " 2>&1");
    EXPECT_TRUE(catalog.Ok()) << catalog.output;
    EXPECT_NE(catalog.output.find("Entry is bootable"), std::string::npos) << catalog.output;
    EXPECT_NE(catalog.output.find("1.44MB floppy diskette emulation"), std::string::npos) << catalog.output;
  }
  qeltest::ToolRun img = qeltest::RunTool("osirrox -indev " + out + " -extract_boot_images " + tmp + "/bootimg/ 2>&1");
  EXPECT_TRUE(img.Ok()) << img.output;
  qeltest::ToolRun same = qeltest::RunTool("cmp " + floppy + " " + tmp + "/bootimg/eltorito_img1_bios.img 2>&1");
  EXPECT_TRUE(same.Ok()) << same.output << qeltest::Shell("ls -l " + tmp + "/bootimg");
  ExpectTreeIn(out);
}

}  // namespace
}  // namespace jobtest
