// The transport without drives: SG_IO outcomes onto ASPI's status bytes, the
// sysfs listing of the SG_IO back end, start and stop counting, time-outs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "aspi/aspi.h"
#include "aspi/backend.h"

namespace {

struct MapCase {
  const char* what;
  SCdxSgOutcome sg;
  BYTE status, haStat, targStat;
};

TEST(TransportStatusMapping, SgOutcomesBecomeAspiStatusBytes) {
  const MapCase cases[] = {
      {"good", {0, 0x00, 0, 0, 0}, SS_COMP, HASTAT_OK, STATUS_GOOD},
      {"check condition", {0, 0x02, 0, 0x08, 18}, SS_ERR, HASTAT_OK, STATUS_CHKCOND},
      {"busy", {0, 0x08, 0, 0, 0}, SS_ERR, HASTAT_OK, STATUS_BUSY},
      {"reservation conflict", {0, 0x18, 0, 0, 0}, SS_ERR, HASTAT_OK, STATUS_RESCONF},
      {"sense through the driver only", {0, 0x00, 0, 0x08, 18}, SS_ERR, HASTAT_OK, STATUS_CHKCOND},
      {"driver sense without sense bytes", {0, 0x00, 0, 0x08, 0}, SS_COMP, HASTAT_OK, STATUS_GOOD},
      {"no connect", {0, 0, 0x01, 0, 0}, SS_ERR, HASTAT_SEL_TO, STATUS_GOOD},
      {"bad target", {0, 0, 0x04, 0, 0}, SS_ERR, HASTAT_SEL_TO, STATUS_GOOD},
      {"bus busy", {0, 0, 0x02, 0, 0}, SS_ERR, HASTAT_BUS_FREE, STATUS_GOOD},
      {"host time-out", {0, 0, 0x03, 0, 0}, SS_ERR, HASTAT_COMMAND_TIMEOUT, STATUS_GOOD},
      {"driver time-out", {0, 0, 0, 0x06, 0}, SS_ERR, HASTAT_COMMAND_TIMEOUT, STATUS_GOOD},
      {"aborted", {0, 0, 0x05, 0, 0}, SS_ABORTED, HASTAT_OK, STATUS_GOOD},
      {"parity", {0, 0, 0x06, 0, 0}, SS_ERR, HASTAT_PARITY_ERROR, STATUS_GOOD},
      {"bus reset", {0, 0, 0x08, 0, 0}, SS_ERR, HASTAT_BUS_RESET, STATUS_GOOD},
      {"host error", {0, 0, 0x07, 0, 0}, SS_ERR, HASTAT_PHASE_ERR, STATUS_GOOD},
      {"host failure wins over a status", {0, 0x02, 0x03, 0x08, 18}, SS_ERR, HASTAT_COMMAND_TIMEOUT, STATUS_GOOD},
      {"driver hard error", {0, 0, 0, 0x07, 0}, SS_ERR, HASTAT_PHASE_ERR, STATUS_GOOD},
      {"device gone", {ENODEV, 0, 0, 0, 0}, SS_NO_DEVICE, HASTAT_OK, STATUS_GOOD},
      {"no such node", {ENXIO, 0, 0, 0, 0}, SS_NO_DEVICE, HASTAT_OK, STATUS_GOOD},
      {"no permission", {EACCES, 0, 0, 0, 0}, SS_NO_ASPI, HASTAT_OK, STATUS_GOOD},
      {"out of memory", {ENOMEM, 0, 0, 0, 0}, SS_INSUFFICIENT_RESOURCES, HASTAT_OK, STATUS_GOOD},
      {"busy node", {EBUSY, 0, 0, 0, 0}, SS_ASPI_IS_BUSY, HASTAT_OK, STATUS_GOOD},
      {"other ioctl failure", {EINVAL, 0, 0, 0, 0}, SS_ILLEGAL_MODE, HASTAT_OK, STATUS_GOOD},
  };
  for (const MapCase& c : cases) {
    const SCdxAspiOutcome out = TransportMapSgOutcome(c.sg);
    EXPECT_EQ(out.status, c.status) << c.what;
    EXPECT_EQ(out.haStat, c.haStat) << c.what;
    EXPECT_EQ(out.targStat, c.targStat) << c.what;
  }
}

// A sysfs tree as the SCSI generic driver lays it out: only type-5 devices
// count, one host adapter per SCSI host, target and LUN from the address.
TEST(TransportSgBackend, ListsCdDevicesPerHostFromSysfs) {
  namespace fs = std::filesystem;
  const fs::path root = fs::path(::testing::TempDir()) / ("sysfs-" + std::to_string(getpid()));
  fs::remove_all(root);
  struct Node {
    const char* sg;
    const char* address;
    const char* type;
    const char* block;
  };
  const Node nodes[] = {{"sg0", "0:0:0:0", "0", nullptr},
                        {"sg1", "2:0:1:0", "5", "sr0"},
                        {"sg2", "2:0:3:0", "5", "sr1"},
                        {"sg3", "4:0:0:0", "5", nullptr}};
  for (const Node& n : nodes) {
    const fs::path devices = root / "devices" / n.address;
    fs::create_directories(devices);
    std::ofstream(devices / "type") << n.type << "\n";
    if (n.block != nullptr) fs::create_directories(devices / "block" / n.block);
    fs::create_directories(root / "class" / n.sg);
    fs::create_directory_symlink(devices, root / "class" / n.sg / "device");
  }
  auto backend = aspi::MakeSgBackend((root / "class").string(), "/nonexistent");
  ASSERT_EQ(backend->AdapterCount(), 2);
  EXPECT_EQ(backend->DeviceType(0, 1, 0), 5);
  EXPECT_EQ(backend->DeviceType(0, 3, 0), 5);
  EXPECT_EQ(backend->DeviceType(0, 0, 0), -1);
  EXPECT_EQ(backend->DeviceType(1, 0, 0), 5);
  SRB_HAInquiry inquiry{};
  backend->AdapterInquiry(0, inquiry);
  EXPECT_EQ(inquiry.HA_Unique[3], 8);  // targets 0-3 seen, at least 8 scanned
  // The node cannot be opened: the request fails as "no device", never as
  // success, and holding needs a block node.
  aspi::ExecRequest request;
  request.target = 1;
  request.cdbLength = 6;
  EXPECT_EQ(backend->Execute(0, request).outcome.status, SS_NO_DEVICE);
  EXPECT_FALSE(backend->Hold(1, 0, 0, true));
  // Each unit names its node: the block device when it has one, else its
  // generic node; a unit that is not there names none.
  struct NodeCase {
    int adapter, target;
    const char* node;
  };
  for (const NodeCase& c : {NodeCase{0, 1, "/nonexistent/sr0"}, NodeCase{0, 3, "/nonexistent/sr1"},
                            NodeCase{1, 0, "/nonexistent/sg3"}, NodeCase{0, 0, ""}, NodeCase{5, 0, ""}})
    EXPECT_EQ(backend->DeviceNode(c.adapter, c.target, 0), c.node) << c.adapter << ":" << c.target;
  fs::remove_all(root);
}

TEST(TransportLifecycle, CountsStartsAndKeepsTheFirstBackEndAndTimeout) {
  unsetenv("QEL_EMULATED_DRIVES");
  BOOL filtering = 2, aspiUsed = 2;
  ASSERT_EQ(TransportInit(1800000, FALSE, filtering, aspiUsed), 0u);
  EXPECT_TRUE(filtering);
  EXPECT_FALSE(aspiUsed);
  ASSERT_NE(TransportEntries().send, nullptr);
  // 1,800,000 ms go out as 3,600 half seconds to every adapter, target and LUN.
  SRB_GetSetTimeouts query{};
  query.SRB_Cmd = SC_GETSET_TIMEOUTS;
  query.SRB_HaId = query.SRB_Target = query.SRB_Lun = 255;
  query.SRB_Flags = SRB_DIR_IN;
  EXPECT_EQ(TransportEntries().send(&query), SS_COMP);
  EXPECT_EQ(DWORD{query.SRB_Timeout}, 3600u);  // a copy: the field of the packed block is unaligned
  // A second start only counts: same back end, no new time-out.
  ASSERT_EQ(TransportInit(5000, TRUE, filtering, aspiUsed), 0u);
  EXPECT_TRUE(filtering);
  EXPECT_FALSE(aspiUsed);
  EXPECT_EQ(TransportTimeoutMs(0, 0, 0), 1800000u);
  EXPECT_EQ(TransportUseCount(), 2);
  // A unit's own setting wins over the wildcard.
  EXPECT_TRUE(TransportSetTimeout(10, 0, 1, 0));
  EXPECT_EQ(TransportTimeoutMs(0, 1, 0), 10000u);
  EXPECT_EQ(TransportTimeoutMs(0, 2, 0), 1800000u);
  // Unknown requests answer "invalid command".
  SRB_Header unknown{};
  unknown.SRB_Cmd = 0x55;
  EXPECT_EQ(TransportEntries().send(&unknown), SS_INVALID_CMD);
  TransportDeinit();
  EXPECT_NE(TransportEntries().send, nullptr);
  TransportDeinit();
  EXPECT_EQ(TransportEntries().send, nullptr);
  EXPECT_EQ(TransportUseCount(), 0);
  // ASPI asked for on a fresh start: no holding.
  ASSERT_EQ(TransportInit(1800000, TRUE, filtering, aspiUsed), 0u);
  EXPECT_FALSE(filtering);
  EXPECT_TRUE(aspiUsed);
  EXPECT_FALSE(TransportFilterDrive(TRUE, 255, 255, 255));
  TransportDeinit();
}

TEST(TransportLifecycle, EmulatedDrivesThatCannotBeOpenedFailTheStart) {
  setenv("QEL_EMULATED_DRIVES", "relative/drives.ini", 1);
  BOOL filtering = 2, aspiUsed = 2;
  EXPECT_EQ(TransportInit(1800000, FALSE, filtering, aspiUsed), kCdxMsgTransportNotLoadable);
  EXPECT_FALSE(filtering);
  EXPECT_FALSE(aspiUsed);
  TransportDeinit();
  unsetenv("QEL_EMULATED_DRIVES");
}

}  // namespace
