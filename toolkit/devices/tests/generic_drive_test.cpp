// The drive core over emulated drives: the bus scan and classification,
// cluster commands and their evaluation, TOC reconciliation, medium
// identification and drive speeds.
#include <discid/discid.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "qeltest/ready.h"
#include "win32/threads.h"

#include "devices/shared_table.h"
#include "emulated_rig.h"

using devtest::EmulatedRig;

namespace {

const std::string kData = QEL_TESTDATA_DIR;

// ---- scan -----------------------------------------------------------------------------

const char* kScanIni =
    "[CDRW]\nVendor=QELEMU\nProduct=CDRW-1\nKind=CD-RW\n"
    "[DVDRW]\nVendor=QELEMU\nProduct=DVDRW-1\nKind=DVD+RW\n"
    "[CDROM]\nVendor=QELEMU\nProduct=CDROM-1\nKind=CD-ROM\n"
    "[Exact]\nVendor=Generic\nProduct=MMC\nKind=CD-RW\n"
    "[Silent]\nVendor=QELEMU\nProduct=SILENT\nKind=CD-ROM\n";

TEST(ScanChild, Run) {
  const char* action = devtest::ChildAction();
  if (action == nullptr) GTEST_SKIP() << "runs only as a child of another test";
  CdxSetDatabasePath((std::string(QEL_OUT_DIR) + "/qel.inf").c_str());
  devtest::RecordingLog log;
  BOOL ok = FALSE;
  CCdxDeviceMgr manager(ok, 10000, &log, 0, 0);
  std::string line = std::to_string(manager.DeviceTot(FALSE, &log));
  for (DWORD i = 0; i < manager.DeviceTot(FALSE, &log); ++i) {
    CCdxDeviceInfo info;
    manager.DeviceGet(i, info, FALSE, &log);
    line += std::string(" ") + info.m_Product;
  }
  devtest::Report(line);
  devtest::AwaitParent();
}

TEST(BusScan, ListsEmulatedDrivesAfterTheImageRecorderWithProbedCapabilities) {
  EmulatedRig rig("scan", kScanIni);
  ASSERT_NE(rig.bus, nullptr);
  rig.Drive("Silent")->StopAnswering(true);
  CdxSetScanCommandBound(400);
  const auto started = std::chrono::steady_clock::now();
  rig.Start();
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();
  CdxSetScanCommandBound(kCdxScanCommandBoundMs);
  ASSERT_TRUE(rig.ok);
  EXPECT_LT(seconds, 10);
  ASSERT_EQ(rig.manager->DeviceTot(FALSE, &rig.log), 5u);
  CCdxDeviceInfo first;
  rig.manager->DeviceGet(0, first, FALSE, &rig.log);
  EXPECT_STREQ(first.m_Product, "ImageDisc");
  EXPECT_TRUE(rig.Indexes("SILENT").empty());

  struct Row {
    const char* product;
    bool readsDvd, writesCd, rewritesCd, writesDvdPlus, writesDvdMinus, rewritesDvdPlus, exact;
  };
  // Probed drives have no "MMC " section of their own (the wildcard section
  // is too short a match), so their words are not exact.
  const Row rows[] = {{"CDRW-1", false, true, true, false, false, false, false},
                      {"DVDRW-1", true, true, true, true, true, true, false},
                      {"CDROM-1", false, false, false, false, false, false, false},
                      {"MMC", false, false, false, false, false, false, true}};
  for (const Row& row : rows) {
    const auto index = rig.Indexes(row.product);
    ASSERT_EQ(index.size(), 1u) << row.product;
    CCdxDeviceInfo d;
    ASSERT_TRUE(rig.manager->DeviceGet(index[0], d, FALSE, &rig.log));
    EXPECT_EQ(d.m_Class, static_cast<DWORD>(CdxDeviceMMC)) << row.product;
    EXPECT_EQ(d.ReaderCD() != 0, true) << row.product;
    EXPECT_EQ(d.ReaderDVD() != 0, row.readsDvd) << row.product;
    EXPECT_EQ(d.WriterCD() != 0, row.writesCd) << row.product;
    EXPECT_EQ(d.RewritableCD() != 0, row.rewritesCd) << row.product;
    EXPECT_EQ(d.WriterDVDPlusR() != 0, row.writesDvdPlus) << row.product;
    EXPECT_EQ(d.WriterDVDMinusR() != 0, row.writesDvdMinus) << row.product;
    EXPECT_EQ(d.RewritableDVDPlusRW() != 0, row.rewritesDvdPlus) << row.product;
    EXPECT_EQ(d.CapaExact() != 0, row.exact) << row.product;
    EXPECT_EQ(d.m_HostAdapter, 0u) << row.product;  // the emulated drives' adapter
  }
  // The probed writers: page 2Ah and the write-mode probes.
  CCdxDeviceInfo cdrw;
  rig.manager->DeviceGet(rig.Indexes("CDRW-1")[0], cdrw, FALSE, &rig.log);
  EXPECT_TRUE(cdrw.WriteTAO());
  EXPECT_TRUE(cdrw.WriteSAO());
  EXPECT_TRUE(cdrw.WriteRAWMMC1());
  EXPECT_TRUE(cdrw.WriteRAWMMC3());
  EXPECT_TRUE(cdrw.WriteBurnProof());
  EXPECT_TRUE(cdrw.WriteTest());
  EXPECT_EQ(cdrw.ReadSpeedMax(FALSE, FALSE), 48u);  // 8,467 kB/s
  EXPECT_TRUE(cdrw.IsWriteSpeedValid(48, FALSE, CdxSpeedCD));
  EXPECT_EQ(cdrw.m_FlagsRead & 0x80u, 0x80u);  // CD-Text through GET CONFIGURATION
  EXPECT_EQ(cdrw.m_Flags & 0xF0u, 0x30u);      // tray
  CCdxDeviceInfo reader;
  rig.manager->DeviceGet(rig.Indexes("CDROM-1")[0], reader, FALSE, &rig.log);
  EXPECT_EQ(reader.m_FlagsWrite, 0u);
  EXPECT_EQ(reader.m_PostGaps, 0u);
  // The database section wins over the probe: its words as written there.
  CCdxDeviceInfo exact;
  rig.manager->DeviceGet(rig.Indexes("MMC")[0], exact, FALSE, &rig.log);
  EXPECT_EQ(exact.m_Flags, 0x00020001u);
  EXPECT_EQ(exact.m_FlagsWrite, 0u);

  // A second process attaches to the same table and sees the same drives.
  devtest::Child child = devtest::Child::Start("ScanChild.Run", "list");
  ASSERT_GT(child.pid, 0);
  std::string expected = "5";
  for (DWORD i = 0; i < 5; ++i) {
    CCdxDeviceInfo info;
    rig.manager->DeviceGet(i, info, FALSE, &rig.log);
    expected += std::string(" ") + info.m_Product;
  }
  EXPECT_EQ(child.ReadLine(), expected);
  child.Finish();
}

// The vendor recording modes: a recorder whose page 30h offers the link and
// speed options and that answers the vendor probes (EDh, E9h) has them in
// its record; one that answers neither has none of them.
TEST(BusScan, VendorRecordingModesAreProbed) {
  EmulatedRig rig("vendor-probes",
                  "[V]\nVendor=PLEXTOR\nProduct=VENDOR-1\nKind=CD-RW\nFeatures=page30 vendorprobes\n"
                  "[P]\nVendor=PLEXTOR\nProduct=PLAIN-1\nKind=CD-RW\n");
  rig.Start();
  ASSERT_TRUE(rig.ok);
  struct Row {
    const char* product;
    DWORD reserved;  // link 0x8, speed 0x10; power 0x1, variable rate 0x2 and 0x200, boost 0x4, capacity 0x400
  };
  for (const Row& row : {Row{"VENDOR-1", 0x61Fu}, Row{"PLAIN-1", 0}}) {
    SCOPED_TRACE(row.product);
    const auto index = rig.Indexes(row.product);
    ASSERT_EQ(index.size(), 1u);
    CCdxDeviceInfo d;
    ASSERT_TRUE(rig.manager->DeviceGet(index[0], d, FALSE, &rig.log));
    EXPECT_EQ(d.m_Reserved & 0x61Fu, row.reserved);
    // The link option lets the writer continue after an underrun.
    if (row.reserved & 0x8) {
      EXPECT_NE(d.m_FlagsWrite & 0x20000000u, 0u);
    }
  }
}

// ---- cluster commands ------------------------------------------------------------------

// A drive whose evaluation drops failing units, and whose wait margin is
// short enough for a test.
class TestDrive : public CGenericDrive {
 public:
  using CGenericDrive::CGenericDrive;
  BOOL EvaluateStatus(CommandRecord& command, RequestSlot* slots, CCdxActiveCluster& active, BOOL& result) override {
    if (dropFailing)
      for (DWORD u = 0; u < UnitCount(); ++u)
        if (active.IsUnitActive(u) && slots[u].unitError != 0) active.DeactivateUnit(u);
    return CGenericDrive::EvaluateStatus(command, slots, active, result);
  }
  void ShortenWait(DWORD ms) { m_waitMargin = ms; }
  void ShortenStallGrace(DWORD ms) { m_stallGraceMs = ms; }
  // Has the transport keep the unit's commands for `seconds` before it gives
  // up on them.
  BOOL KeepCommands(DWORD seconds) {
    return TransportSetTimeout(seconds, static_cast<BYTE>(UnitRecord(0).m_HostAdapter),
                               static_cast<BYTE>(UnitRecord(0).m_Target), 0);
  }
  bool dropFailing = false;
};

// Makes `drive` ready with a short wait for its commands, its transport
// keeping a command for a minute: a command the drive does not answer stays
// pending past the wait.
void ReadyToPend(TestDrive& drive) {
  drive.ShortenWait(100);
  drive.WaitReady(2000, FALSE, nullptr);
  ASSERT_TRUE(drive.KeepCommands(60));
}

// A write queue run whose stall answers a given distance.
class FixedStall : public CCdxQueueStall {
 public:
  DWORD StalledDistance(DWORD) override { return distance; }
  DWORD distance = 0;
};

std::string ThreeDrives(const std::string& medium) {
  std::string ini;
  for (const char* name : {"U0", "U1", "U2"})
    ini += std::string("[") + name + "]\nVendor=QELEMU\nProduct=SAME\nKind=CD-RW\nMedium=" + medium + "\n";
  return ini;
}

TEST(GenericDrive, ClusterCommandsAndTheirEvaluation) {
  EmulatedRig rig("cluster", ThreeDrives(kData + "/libcdio/isofs-m1.cue"));
  rig.Start();
  ASSERT_TRUE(rig.ok);
  const auto units = rig.Indexes("SAME");
  ASSERT_EQ(units.size(), 3u);
  TestDrive drive(rig.manager.get(), units.data(), 3, 16, &rig.log, nullptr);
  drive.WaitReady(2000, FALSE, nullptr);
  qelemu::Drive* u1 = rig.Drive(rig.bus->drives[1]->section);

  // A READ into the caller's buffer: only the first active unit writes it;
  // the others answer into their own buffers.
  std::vector<BYTE> buffer(2048, 0);
  ASSERT_TRUE(drive.Read10(166, buffer.data(), 1, 5, FALSE));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&buffer[1]), 5), "CD001");
  EXPECT_EQ(drive.UnitData(0), buffer.data());
  for (DWORD u = 1; u < 3; ++u) {
    EXPECT_NE(drive.UnitData(u), buffer.data());
    EXPECT_EQ(std::memcmp(drive.UnitData(u), buffer.data(), 2048), 0);
  }

  // One failing unit fails the command, logged under the failing unit's
  // error (medium error: 17456 + 3); with the any-unit flag it succeeds.
  for (const size_t ordinal : {0u, 1u}) {
    rig.log.m_ids.clear();
    for (auto& d : rig.bus->drives)
      if (d->section == "U1") d->AddFault({0x28, 1, 3, 0x11, 0x05, false});
    (void)u1;
    const BOOL anyUnit = ordinal == 1;
    EXPECT_EQ(drive.Read10(166, nullptr, 1, 5, anyUnit), anyUnit) << anyUnit;
    EXPECT_EQ(drive.UnitError(1), kCdxMsgSenseKeyBase + 3);
    EXPECT_TRUE(rig.log.Has(kCdxMsgSenseKeyBase + 3));
  }

  // Keep-units: the active set comes back and the command reports success
  // even when the evaluation dropped a unit.
  drive.dropFailing = true;
  rig.Drive("U2")->AddFault({0x00, 1, 2, 0x3A, 0, false});
  CommandRecord command;
  CSCSI::InitCommandRecord(command);
  command.cdbLength = 6;
  command.flags = kCmdKeepUnits;
  EXPECT_TRUE(drive.ExecuteCdb(command));
  EXPECT_EQ(drive.Active().Mask(), 0x7u);
  // Without it the dropped unit stays out, and the units left succeed.
  rig.Drive("U2")->AddFault({0x00, 1, 2, 0x3A, 0, false});
  CSCSI::InitCommandRecord(command);
  command.cdbLength = 6;
  EXPECT_TRUE(drive.ExecuteCdb(command));
  EXPECT_EQ(drive.Active().Mask(), 0x3u);
  drive.dropFailing = false;
  drive.Active().SetTotActiveUnit(3);

  // An empty active set sends nothing and fails.
  for (auto& d : rig.bus->drives) d->ClearTrace();
  CCdxActiveCluster none;
  CSCSI::InitCommandRecord(command);
  command.cdbLength = 6;
  EXPECT_FALSE(drive.ExecuteCdb(command, &none));
  for (auto& d : rig.bus->drives) EXPECT_TRUE(d->Trace().empty());

  // The simple commands' CDBs.
  EXPECT_TRUE(drive.SimpleCommand(3, 0));
  EXPECT_TRUE(drive.SimpleCommand(2, 0));
  const auto trace = rig.Drive("U0")->Trace();
  ASSERT_GE(trace.size(), 2u);
  EXPECT_EQ(trace[trace.size() - 2], std::vector<uint8_t>({0x1E, 0, 0, 0, 1, 0}));
  EXPECT_EQ(trace.back(), std::vector<uint8_t>({0x1E, 0, 0, 0, 0, 0}));
}

// A unit that keeps a command past the wait fails with 17008; its slot stays
// with the transport until the drive takes it back for the next command.
TEST(GenericDrive, PendingUnitFailsAndItsSlotIsTakenBackBeforeReuse) {
  EmulatedRig rig("pending",
                  "[P]\nVendor=QELEMU\nProduct=PEND\nKind=CD-ROM\nMedium=" + kData + "/libcdio/isofs-m1.cue\n");
  std::vector<DWORD> units;
  ASSERT_NO_FATAL_FAILURE(rig.StartOne("PEND", &units, 300));
  TestDrive drive(rig.manager.get(), units.data(), 1, 16, &rig.log, nullptr);
  // The transport would keep the command for a minute.
  ASSERT_NO_FATAL_FAILURE(ReadyToPend(drive));
  rig.Drive("P")->AddFault({0x28, 1, 0, 0, 0, true});
  std::vector<BYTE> buffer(2048, 0xEE);
  EXPECT_FALSE(drive.Read10(166, buffer.data(), 1, 0, FALSE));
  EXPECT_EQ(drive.UnitError(0), kCdxMsgAspiStatusBase);
  EXPECT_EQ(SrbStatus(drive.Slot(0).srb), SS_PENDING);
  EXPECT_EQ(buffer[0], 0xEE);
  // The next command reclaims the slot and runs.
  EXPECT_TRUE(drive.Read10(166, buffer.data(), 1, 0, FALSE));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&buffer[1]), 5), "CD001");
}

// The base evaluation logs a check condition as 17456 + sense key (17265
// for sense key 0), each event with its own text and never the fallback of
// events without one.
TEST(GenericDrive, SenseKeysAreLoggedWithTheirOwnTexts) {
  EmulatedRig rig("sensekeys",
                  "[S]\nVendor=QELEMU\nProduct=KEYS\nKind=CD-ROM\nMedium=" + kData + "/libcdio/isofs-m1.cue\n");
  std::vector<DWORD> units;
  ASSERT_NO_FATAL_FAILURE(rig.StartOne("KEYS", &units));
  TestDrive drive(rig.manager.get(), units.data(), 1, 16, &rig.log, nullptr);
  drive.WaitReady(2000, FALSE, nullptr);
  CString missing, noDescription;
  ASSERT_TRUE(CdxLoadString(missing, kCdxMsgEventTextMissing));
  ASSERT_TRUE(CdxLoadString(noDescription, kCdxMsgNoText));
  std::set<std::string> texts;
  for (uint8_t key = 0; key < 16; ++key) {
    const DWORD message = key == 0 ? kCdxMsgSenseKeyZero : kCdxMsgSenseKeyBase + key;
    rig.log.Clear();
    rig.Drive("S")->AddFault({0x28, 1, key, 0x00, 0x00, false});
    std::vector<BYTE> buffer(2048);
    EXPECT_FALSE(drive.Read10(166, buffer.data(), 1, 5, FALSE)) << int(key);
    EXPECT_EQ(drive.UnitError(0), message) << int(key);
    CString own;
    EXPECT_TRUE(CdxLoadString(own, message) && !own.IsEmpty()) << int(key);
    std::lock_guard<std::mutex> lock(rig.log.m_lock);
    ASSERT_EQ(rig.log.m_ids.size(), 1u) << int(key);
    EXPECT_EQ(rig.log.m_ids[0], message) << int(key);
    const std::string& text = rig.log.m_texts[0];
    EXPECT_EQ(text, std::string(own)) << int(key);
    EXPECT_NE(text, std::string(missing)) << int(key);
    EXPECT_NE(text, std::string(noDescription)) << int(key);
    texts.insert(text);
  }
  // Each key says something of its own.
  EXPECT_EQ(texts.size(), 16u);
}

// A unit that does not answer in time is logged as 17008 with its own text.
TEST(GenericDrive, PendingUnitIsLoggedWithItsOwnText) {
  EmulatedRig rig("pendtext",
                  "[P]\nVendor=QELEMU\nProduct=PENDTEXT\nKind=CD-ROM\nMedium=" + kData + "/libcdio/isofs-m1.cue\n");
  std::vector<DWORD> units;
  ASSERT_NO_FATAL_FAILURE(rig.StartOne("PENDTEXT", &units, 300));
  TestDrive drive(rig.manager.get(), units.data(), 1, 16, &rig.log, nullptr);
  ASSERT_NO_FATAL_FAILURE(ReadyToPend(drive));
  rig.log.Clear();
  rig.Drive("P")->AddFault({0x28, 1, 0, 0, 0, true});
  std::vector<BYTE> buffer(2048);
  EXPECT_FALSE(drive.Read10(166, buffer.data(), 1, 5, FALSE));
  EXPECT_EQ(drive.UnitError(0), kCdxMsgAspiStatusBase);
  CString own, missing;
  ASSERT_TRUE(CdxLoadString(own, kCdxMsgAspiStatusBase));
  ASSERT_TRUE(CdxLoadString(missing, kCdxMsgEventTextMissing));
  EXPECT_NE(std::string(own), std::string(missing));
  std::lock_guard<std::mutex> lock(rig.log.m_lock);
  bool logged = false;
  for (size_t i = 0; i < rig.log.m_ids.size(); ++i) {
    if (rig.log.m_ids[i] != kCdxMsgAspiStatusBase) continue;
    logged = true;
    EXPECT_EQ(rig.log.m_texts[i], std::string(own));
  }
  EXPECT_TRUE(logged);
}

// Requests of one unit: while the unit keeps one unanswered, another
// request to it (the job thread's command beside a writer's, say) still
// runs and completes at once; the kept one ends when it is aborted, and its
// event is not set by the other's completion.
TEST(GenericDrive, UnitAnswersASecondRequestWhileItKeepsTheFirst) {
  EmulatedRig rig("keepfirst",
                  "[K]\nVendor=QELEMU\nProduct=KEEP\nKind=CD-ROM\nMedium=" + kData + "/libcdio/isofs-m1.cue\n");
  std::vector<DWORD> units;
  ASSERT_NO_FATAL_FAILURE(rig.StartOne("KEEP", &units));
  CCdxDeviceInfo info;
  ASSERT_TRUE(rig.manager->DeviceGet(units[0], info, FALSE, &rig.log));
  const SCdxTransportEntries entries = TransportEntries();
  ASSERT_NE(entries.send, nullptr);
  // The transport would keep the request for ten minutes: ten times as long
  // as the second request is waited for below.
  ASSERT_TRUE(TransportSetTimeout(600, static_cast<BYTE>(info.m_HostAdapter), static_cast<BYTE>(info.m_Target), 0));
  rig.Drive("K")->AddFault({0x28, 1, 0, 0, 0, true});
  struct Request {
    SRB_ExecSCSICmd srb{};
    HANDLE event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    std::vector<BYTE> data = std::vector<BYTE>(2048, 0xEE);
    ~Request() { CloseHandle(event); }
  };
  auto send = [&](Request& r) {
    r.srb.SRB_Cmd = SC_EXEC_SCSI_CMD;
    r.srb.SRB_HaId = static_cast<BYTE>(info.m_HostAdapter);
    r.srb.SRB_Target = static_cast<BYTE>(info.m_Target);
    r.srb.SRB_Flags = SRB_DIR_IN | SRB_EVENT_NOTIFY;
    r.srb.SRB_BufLen = 2048;
    r.srb.SRB_BufPointer = r.data.data();
    r.srb.SRB_SenseLen = kAspiSenseLength;
    r.srb.SRB_CDBLen = 10;
    r.srb.SRB_PostProc = r.event;
    const BYTE read10[10] = {0x28, 0, 0, 0, 0, 16, 0, 0, 1, 0};  // the volume descriptor
    std::memcpy(r.srb.CDBByte, read10, 10);
    return entries.send(&r.srb);
  };
  Request kept, second;
  rig.Drive("K")->ClearTrace();
  ASSERT_EQ(send(kept), SS_PENDING);
  // The fault goes to whichever READ reaches the unit first: the second is
  // sent only once the first has reached it, so the first is the kept one.
  auto readArrived = [&] {
    for (const auto& cdb : rig.Drive("K")->Trace())
      if (!cdb.empty() && cdb[0] == 0x28) return true;
    return false;
  };
  ASSERT_TRUE(qeltest::WaitUntil(readArrived));
  ASSERT_EQ(send(second), SS_PENDING);
  // The second completes while the first is still kept (however slowly the
  // machine runs, well inside the time the first is kept for).
  ASSERT_EQ(WaitForSingleObject(second.event, static_cast<DWORD>(qeltest::kReadyLimit.count() * 1000)), WAIT_OBJECT_0);
  EXPECT_EQ(SrbStatus(second.srb), SS_COMP);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&second.data[1]), 5), "CD001");
  EXPECT_EQ(WaitForSingleObject(kept.event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(SrbStatus(kept.srb), SS_PENDING);
  SRB_Abort abort{};
  abort.SRB_Cmd = SC_ABORT_SRB;
  abort.SRB_HaId = kept.srb.SRB_HaId;
  abort.SRB_ToAbort = &kept.srb;
  EXPECT_EQ(entries.send(&abort), SS_COMP);
  EXPECT_EQ(WaitForSingleObject(kept.event, 0), WAIT_OBJECT_0);
  EXPECT_EQ(SrbStatus(kept.srb), SS_ABORTED);
  EXPECT_EQ(kept.data[0], 0xEE);
  // Aborted once: a second abort finds nothing.
  EXPECT_EQ(entries.send(&abort), SS_ABORT_FAIL);
}

// The write queue's per-unit commands: when the queue signals a stall, a
// unit whose request near the producer (5 blocks or less) has not answered
// is dropped (answer 2) and kept as dropped; a unit further away, one woken
// after the stall ended, or one without a position is never dropped and
// fails only when its command fails.
TEST(GenericDrive, UnitCommandsOfTheWriteQueue) {
  EmulatedRig rig("unitcdb", "[Q]\nVendor=QELEMU\nProduct=QUEUE\nKind=CD-RW\nMedium=blank CD-R\n");
  rig.Start(2000);
  ASSERT_TRUE(rig.ok);
  const auto units = rig.Indexes("QUEUE");
  TestDrive drive(rig.manager.get(), units.data(), 1, 16, &rig.log, nullptr);
  drive.ShortenWait(100);
  drive.ShortenStallGrace(100);
  drive.WaitReady(2000, FALSE, nullptr);
  ASSERT_TRUE(drive.KeepCommands(1));
  FixedStall stall;
  drive.m_queueEvent = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  drive.m_queueSize = 100;
  drive.m_queuePosition = 98;
  drive.m_queueRun = &stall;
  CommandRecord command;
  CSCSI::InitCommandRecord(command);
  command.cdbLength = 6;
  EXPECT_EQ(drive.ExecuteUnitCdb(command, 0, 0xFFFFFFFFu), 0);

  struct Case {
    DWORD position;
    DWORD distance;  // the stall's answer
    int answer;
  };
  const Case cases[] = {{2, 4, 2}, {2, 5, 2}, {2, 6, 1}, {2, 0, 1}, {0xFFFFFFFFu, 4, 1}};
  for (const Case& c : cases) {
    const std::string what = std::to_string(c.position) + " at " + std::to_string(c.distance);
    drive.Active().SetTotActiveUnit(1);
    drive.Dropped() = CCdxActiveCluster();
    stall.distance = c.distance;
    rig.Drive("Q")->AddFault({0x00, 1, 0, 0, 0, true});
    int answer = -1;
    std::thread worker([&] { answer = drive.ExecuteUnitCdb(command, 0, c.position); });
    Sleep(200);
    SetEvent(drive.m_queueEvent);
    worker.join();
    EXPECT_EQ(answer, c.answer) << what;
    EXPECT_FALSE(drive.Active().IsUnitActive(0)) << what;
    EXPECT_EQ(drive.Dropped().IsUnitActive(0) != FALSE, c.answer == 2) << what;
  }
  drive.m_queueRun = nullptr;
  CloseHandle(drive.m_queueEvent);
  drive.m_queueEvent = nullptr;
}

// The retry budget of the endless retry classes ends with the command
// time-out or the abort event.
TEST(GenericDrive, RetryBudgetEndsWithTheTimeoutOrTheAbortEvent) {
  EmulatedRig rig("budget", "[R]\nVendor=QELEMU\nProduct=BUDGET\nKind=CD-ROM\n");
  rig.Start(300);
  ASSERT_TRUE(rig.ok);
  const auto units = rig.Indexes("BUDGET");
  HANDLE abort = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  CGenericDrive drive(rig.manager.get(), units.data(), 1, 16, &rig.log, abort);
  const DWORD start = GetTickCount();
  EXPECT_TRUE(drive.RetryBudgetLeft(start));
  SetEvent(abort);
  EXPECT_FALSE(drive.RetryBudgetLeft(start));
  ResetEvent(abort);
  EXPECT_FALSE(drive.RetryBudgetLeft(start - 400));
  CloseHandle(abort);
}

// ---- TOC reconciliation -----------------------------------------------------------------

struct Toc {
  std::vector<BYTE> bytes;
  explicit Toc(size_t room = 0) : bytes(4, 0) { bytes.reserve(room); }
  void Track(BYTE number, BYTE control, DWORD address) {
    // clang-format off
    const BYTE d[8] = {0, control, number, 0, static_cast<BYTE>(address >> 24), static_cast<BYTE>(address >> 16),
                       static_cast<BYTE>(address >> 8), static_cast<BYTE>(address)};
    // clang-format on
    bytes.insert(bytes.end(), d, d + 8);
  }
  void Point(BYTE session, BYTE point, std::array<BYTE, 3> pmsf, std::array<BYTE, 3> msf = {0, 0, 0},
             BYTE control = 0x14) {
    const BYTE d[11] = {session, control, 0, point, msf[0], msf[1], msf[2], 0, pmsf[0], pmsf[1], pmsf[2]};
    bytes.insert(bytes.end(), d, d + 11);
  }
  void Close(BYTE first, BYTE last, size_t room) {
    bytes[0] = static_cast<BYTE>((bytes.size() - 2) >> 8);
    bytes[1] = static_cast<BYTE>(bytes.size() - 2);
    bytes[2] = first;
    bytes[3] = last;
    bytes.resize(std::max(room, bytes.size()), 0);
  }
  const BYTE* Find(BYTE point) const {
    const DWORD length = ((bytes[0] << 8) | bytes[1]) + 2;
    for (DWORD at = 4; at + 11 <= length; at += 11)
      if (bytes[at + 3] == point) return &bytes[at];
    return nullptr;
  }
  std::array<BYTE, 3> Pmsf(BYTE point) const {
    const BYTE* d = Find(point);
    return d ? std::array<BYTE, 3>{d[8], d[9], d[10]} : std::array<BYTE, 3>{0xEE, 0xEE, 0xEE};
  }
};

std::array<BYTE, 3> Msf(DWORD lba) {
  const DWORD a = lba + 150;
  return {static_cast<BYTE>(a / 4500), static_cast<BYTE>((a / 75) % 60), static_cast<BYTE>(a % 75)};
}
std::array<BYTE, 3> Bcd(std::array<BYTE, 3> v) {
  for (BYTE& b : v) b = static_cast<BYTE>(((b / 10) << 4) | (b % 10));
  return v;
}
std::array<BYTE, 3> Lba(DWORD lba) {
  return {static_cast<BYTE>(lba >> 16), static_cast<BYTE>(lba >> 8), static_cast<BYTE>(lba)};
}

TEST(TocReconciliation, FullTocFormsSessionsAndXaFirstTrack) {
  EmulatedRig rig("normalise", "[N]\nVendor=QELEMU\nProduct=NORM\nKind=CD-ROM\n");
  std::vector<DWORD> units;
  ASSERT_NO_FATAL_FAILURE(rig.StartOne("NORM", &units));
  CGenericDrive drive(rig.manager.get(), units.data(), 1, 16, &rig.log, nullptr);

  // Two tracks at 0 and 1,000, lead-out 1,500, in each reported form.
  struct FormCase {
    const char* what;
    std::array<BYTE, 3> (*form)(DWORD);
    BYTE a1;
  };
  auto binary = [](DWORD lba) { return Msf(lba); };
  auto bcd = [](DWORD lba) { return Bcd(Msf(lba)); };
  auto address = [](DWORD lba) { return Lba(lba); };
  const FormCase forms[] = {{"binary", +binary, 2}, {"bcd", +bcd, 0x02}, {"address", +address, 2}};
  for (const FormCase& c : forms) {
    Toc track;
    track.Track(1, 0x14, 0);
    track.Track(2, 0x14, 1000);
    track.Track(0xAA, 0x14, 1500);
    track.Close(1, 2, 0);
    Toc full;
    full.Point(1, 0xA0, {1, 0, 0});
    full.Point(1, 0xA1, {c.a1, 0, 0});
    full.Point(1, 0xA2, c.form(1500));
    full.Point(1, 0x01, c.form(0));
    full.Point(1, 0x02, c.form(1000));
    full.Close(1, 1, 0);
    ASSERT_TRUE(drive.NormaliseToc(track.bytes.data(), static_cast<DWORD>(track.bytes.size()), full.bytes.data(),
                                   static_cast<DWORD>(full.bytes.size())))
        << c.what;
    EXPECT_EQ(full.Pmsf(0x02), Msf(1000)) << c.what;
    EXPECT_EQ(full.Pmsf(0xA2), Msf(1500)) << c.what;
    EXPECT_EQ(full.Find(0xA1)[8], 2) << c.what;
  }

  // Sessions whose next session starts before the reported lead-out: the
  // second session's start less 11,400, the third's less 6,900.
  {
    Toc track;
    track.Track(1, 0x14, 0);
    track.Track(2, 0x14, 30000);
    track.Track(3, 0x14, 50000);
    track.Track(0xAA, 0x14, 60000);
    track.Close(1, 3, 0);
    Toc full;
    for (BYTE s = 1; s <= 3; ++s) {
      const DWORD starts[] = {0, 30000, 50000};
      const DWORD reportedEnds[] = {31000, 52000, 60000};
      full.Point(s, 0xA0, {s, 0, 0});
      full.Point(s, 0xA1, {s, 0, 0});
      full.Point(s, 0xA2, Msf(reportedEnds[s - 1]));
      full.Point(s, s, Msf(starts[s - 1]));
    }
    full.Close(1, 3, 0);
    ASSERT_TRUE(drive.NormaliseToc(track.bytes.data(), static_cast<DWORD>(track.bytes.size()), full.bytes.data(),
                                   static_cast<DWORD>(full.bytes.size())));
    std::vector<std::array<BYTE, 3>> a2;
    for (DWORD at = 4; at + 11 <= full.bytes.size(); at += 11)
      if (full.bytes[at + 3] == 0xA2) a2.push_back({full.bytes[at + 8], full.bytes[at + 9], full.bytes[at + 10]});
    ASSERT_EQ(a2.size(), 3u);
    EXPECT_EQ(a2[0], Msf(30000 - 11400));
    EXPECT_EQ(a2[1], Msf(50000 - 6900));
    EXPECT_EQ(a2[2], Msf(60000));
  }

  // CD-ROM XA without a track starting at 00:02:00: a track-1 descriptor
  // goes in before the first track, where the buffer has room.
  for (const bool room : {true, false}) {
    rig.log.m_ids.clear();
    Toc track;
    track.Track(1, 0x14, 0);
    track.Track(2, 0x14, 1000);
    track.Track(0xAA, 0x14, 1500);
    track.Close(1, 2, 0);
    Toc full;
    full.Point(1, 0xA0, {2, 0x20, 0}, {0, 0, 0}, 0x10);
    full.Point(1, 0xA1, {2, 0, 0});
    full.Point(1, 0xA2, Msf(1500));
    full.Point(1, 0x02, Msf(1000));
    full.Close(1, 1, 0);
    const size_t before = full.bytes.size();
    if (room) full.bytes.resize(before + 11, 0);
    const BOOL ok = drive.NormaliseToc(track.bytes.data(), static_cast<DWORD>(track.bytes.size()), full.bytes.data(),
                                       static_cast<DWORD>(full.bytes.size()));
    EXPECT_EQ(ok != 0, room);
    if (room) {
      EXPECT_EQ(((full.bytes[0] << 8) | full.bytes[1]) + 2u, before + 11);
      EXPECT_EQ(full.Pmsf(0x01), Msf(0));
      EXPECT_EQ(full.Find(0xA0)[8], 1);
      EXPECT_EQ(full.Find(0xA0)[1], 0x14);
    } else {
      EXPECT_TRUE(rig.log.Has(kCdxMsgTocFailed));
    }
  }

  // Unusable TOCs fail with 17863: no A2, no tracks, a track TOC that does
  // not match.
  {
    rig.log.m_ids.clear();
    Toc track;
    track.Track(1, 0x14, 0);
    track.Track(0xAA, 0x14, 1500);
    track.Close(1, 1, 0);
    Toc full;
    full.Point(1, 0xA0, {1, 0, 0});
    full.Point(1, 0xA1, {1, 0, 0});
    full.Point(1, 0x01, Msf(0));
    full.Close(1, 1, 0);
    EXPECT_FALSE(drive.NormaliseToc(track.bytes.data(), static_cast<DWORD>(track.bytes.size()), full.bytes.data(),
                                    static_cast<DWORD>(full.bytes.size())));
    EXPECT_TRUE(rig.log.Has(kCdxMsgTocFailed));
  }
  // A reply claiming more than the buffer holds is read only as far as
  // the buffer goes.
  {
    Toc track;
    track.Track(1, 0x14, 0);
    track.Track(0xAA, 0x14, 1500);
    track.Close(1, 1, 0);
    Toc full;
    full.Point(1, 0xA0, {1, 0, 0});
    full.Point(1, 0xA1, {1, 0, 0});
    full.Point(1, 0xA2, Msf(1500));
    full.Point(1, 0x01, Msf(0));
    full.Close(1, 1, 0);
    full.bytes[0] = 0x7F;  // 32,000 bytes claimed
    EXPECT_TRUE(drive.NormaliseToc(track.bytes.data(), static_cast<DWORD>(track.bytes.size()), full.bytes.data(),
                                   static_cast<DWORD>(full.bytes.size())));
    EXPECT_EQ(CGenericDrive::ReplyLength(full.bytes.data(), 2, static_cast<DWORD>(full.bytes.size())),
              full.bytes.size());
  }
}

TEST(TocReconciliation, BlankCdGetsASyntheticToc) {
  EmulatedRig rig("blanktoc", "[B]\nVendor=QELEMU\nProduct=BLANK\nKind=CD-RW\nMedium=blank CD-R\n");
  rig.Start();
  ASSERT_TRUE(rig.ok);
  const auto units = rig.Indexes("BLANK");
  CGenericDrive drive(rig.manager.get(), units.data(), 1, 16, &rig.log, nullptr);
  drive.WaitReady(2000, FALSE, nullptr);
  std::vector<BYTE> track(804), full(2048);
  LONG next = -5, leadOut = -5;
  DWORD sessions = 0;
  ASSERT_TRUE(drive.ReadFullToc(track.data(), 804, full.data(), 2048, next, leadOut, sessions));
  const DWORD capacity = rig.Drive("B")->Medium()->capacity;
  // The drive's last possible lead-out (logical address `capacity`): the
  // track TOC keeps the logical address, the B0 point and the last lead-out
  // the absolute one, as they are on a disc that holds sessions.
  EXPECT_EQ(next, 0);
  EXPECT_EQ(leadOut, static_cast<LONG>(capacity) + 150);
  EXPECT_EQ(sessions, 1u);
  EXPECT_EQ(track[6], 0xAA);
  EXPECT_EQ(CdxGet4BytesValue(&track[8]), capacity);
  EXPECT_EQ(full[4 + 3], 0xB0);
  EXPECT_EQ(CdxHexMSFToBlocks(&full[4 + 8]), capacity + 150);
}

// A bus of 32 recorders: the device table's 32 records hold the image
// recorder first and 31 of the drives; the drive left over is not listed.
TEST(DeviceTable, ThirtyTwoDrivesLeaveRoomForThirtyOne) {
  std::string ini;
  for (int u = 0; u < 32; ++u) ini += "[U" + std::to_string(u) + "]\nVendor=QELEMU\nProduct=MANY\nKind=CD-RW\n";
  EmulatedRig rig("many", ini);
  rig.Start();
  ASSERT_TRUE(rig.ok);
  EXPECT_EQ(rig.manager->DeviceTot(FALSE, &rig.log), CCdxSharedDeviceTable::kMainMax);
  CCdxDeviceInfo first;
  ASSERT_TRUE(rig.manager->DeviceGet(0, first, FALSE, &rig.log));
  EXPECT_TRUE(first.Virtual());
  const auto units = rig.Indexes("MANY");
  EXPECT_EQ(units.size(), CCdxSharedDeviceTable::kMainMax - 1);
}

// ---- identification ----------------------------------------------------------------------

TEST(MediumIdentification, DiscIdentityAndClusters) {
  EmulatedRig rig("identify",
                  "[A]\nVendor=QELEMU\nProduct=PAIR\nKind=CD-RW\n"
                  "[B]\nVendor=QELEMU\nProduct=PAIR\nKind=CD-RW\n");
  rig.Start();
  ASSERT_TRUE(rig.ok);
  const auto units = rig.Indexes("PAIR");
  ASSERT_EQ(units.size(), 2u);
  CGenericDrive drive(rig.manager.get(), units.data(), 2, 16, &rig.log, nullptr);
  auto cdda = [] { return qelemu::Disc::Load(kData + "/libcdio/cdda.cue", false); };
  auto iso = [] { return qelemu::Disc::Load(kData + "/libcdio/isofs-m1.cue", false); };
  auto blank = [] { return qelemu::Disc::Blank(qelemu::kCdRw); };
  auto twoTracks = [] {
    qelemu::Session session;
    session.tracks = {{1, 1, 0, 0, 0, 15000, 0, false}, {2, 1, 0, 0, 15000, 20000, 0, false}};
    session.leadOut = 35000;
    return qelemu::Disc::Build(qelemu::kCdRom, {session});
  };

  // libdiscid's freedb id of cdda.cue's offsets. A pressed disc in a CD-only
  // drive has no profile and no ATIP: its type stays unknown (0); a blank
  // CD-RW's type follows its ATIP (high-speed CD-RW).
  std::string freedb;
  {
    auto disc = cdda();
    int offsets[2] = {disc->sessions[0].leadOut + 150, disc->sessions[0].tracks[0].start + 150};
    DiscId* d = discid_new();
    ASSERT_TRUE(discid_put(d, 1, 1, offsets));
    freedb = discid_get_freedb_id(d);
    discid_free(d);
  }
  struct Case {
    const char* what;
    std::shared_ptr<qelemu::Disc> (*a)();
    std::shared_ptr<qelemu::Disc> (*b)();
    LONG state;  // 1: the disc identity
    DWORD type;
  };
  const Case cases[] = {{"same disc", +cdda, +cdda, 1, 0},
                        {"both blank", +blank, +blank, 0, 0x9C0000},
                        {"blank and written", +blank, +cdda, CDX_STATE_MIXED, 0},
                        {"different discs", +cdda, +twoTracks, CDX_STATE_MIXED, 0},
                        {"same data disc", +iso, +iso, 2, 0}};
  for (const Case& c : cases) {
    rig.Drive("A")->Load(c.a());
    rig.Drive("B")->Load(c.b());
    drive.WaitReady(2000, FALSE, nullptr);
    CCdxMedium medium;
    BOOL dvd = TRUE;
    ASSERT_TRUE(drive.IdentifyMedium(medium, dvd)) << c.what;
    EXPECT_FALSE(dvd) << c.what;
    if (c.state == 2) {
      EXPECT_GT(medium.GetState(), 0) << c.what;
    } else if (c.state == 1) {
      char id[16];
      std::snprintf(id, sizeof(id), "%08x", medium.GetCDDB());
      EXPECT_EQ(id, freedb) << c.what;
    } else {
      EXPECT_EQ(medium.GetState(), c.state) << c.what;
    }
    EXPECT_EQ(medium.GetMediumType(), c.type) << c.what;
    EXPECT_EQ(drive.Active().Mask(), 0x3u) << c.what;
  }
}

// DVD TOCs from the medium records: a pressed DVD in a reader is one data
// track; a blank DVD-RAM in a writer is one open session.
TEST(MediumIdentification, DvdTocsFromTheMediumRecords) {
  EmulatedRig rig("dvdtoc",
                  "[R]\nVendor=QELEMU\nProduct=DVDREAD\nKind=DVD-ROM\n"
                  "[W]\nVendor=QELEMU\nProduct=DVDRAM\nKind=DVD-RAM\nMedium=blank DVD-RAM\n");
  rig.Start();
  ASSERT_TRUE(rig.ok);
  qelemu::Session session;
  session.tracks = {{1, 1, 4, 1, 0, 1000, 0, false}};
  session.leadOut = 1000;
  rig.Drive("R")->Load(qelemu::Disc::Build(qelemu::kDvdRom, {session}));
  struct Case {
    const char* product;
    DWORD sessionType, tracks, capacity;
    LONG state;
  };
  const Case cases[] = {{"DVDREAD", 1, 1, 150 + 1000, -99}, {"DVDRAM", 4, 0, 0, CDX_STATE_BLANK}};
  for (const Case& c : cases) {
    const auto units = rig.Indexes(c.product);
    ASSERT_EQ(units.size(), 1u) << c.product;
    CGenericDrive drive(rig.manager.get(), units.data(), 1, 16, &rig.log, nullptr);
    drive.WaitReady(2000, FALSE, nullptr);
    CCdxMedium medium;
    BOOL dvd = FALSE;
    ASSERT_TRUE(drive.IdentifyMedium(medium, dvd));
    EXPECT_TRUE(dvd) << c.product;
    if (c.state != -99) {
      EXPECT_EQ(medium.GetState(), c.state) << c.product;
    }
    SCdxMediumId record{};
    ASSERT_TRUE(drive.IdentifyDvdMedium(nullptr, &record));
    CCdxTOC toc;
    ASSERT_TRUE(drive.ReadDvdToc(nullptr, toc, &record)) << c.product;
    ASSERT_EQ(toc.SessionTot(), 1u) << c.product;
    EXPECT_EQ(toc.SessionGet(0).m_type, c.sessionType) << c.product;
    EXPECT_EQ(toc.TrackTot(), c.tracks) << c.product;
    if (c.capacity != 0) {
      EXPECT_EQ(toc.m_capacity, c.capacity) << c.product;
    }
    if (c.tracks == 0) {
      EXPECT_EQ(toc.m_capacity, rig.Drive("W")->Medium()->capacity + 150u) << c.product;
    }
  }
}

// ---- speeds --------------------------------------------------------------------------------

TEST(DriveSpeeds, CommandsInTheTrace) {
  EmulatedRig rig("speeds", "[S]\nVendor=QELEMU\nProduct=SPEED\nKind=DVD+RW\nMedium=blank DVD+R\n");
  rig.Start();
  ASSERT_TRUE(rig.ok);
  const auto units = rig.Indexes("SPEED");
  CGenericDrive drive(rig.manager.get(), units.data(), 1, 16, &rig.log, nullptr);
  drive.WaitReady(2000, FALSE, nullptr);
  qelemu::Drive* emu = rig.Drive("S");

  // Speed 0 without read boost: nothing is sent.
  emu->ClearTrace();
  EXPECT_TRUE(drive.SetReadSpeed(FALSE, 0, FALSE, 0));
  EXPECT_TRUE(emu->Trace().empty());

  // VariRec2 levels: the laser-power command and the write speed.
  drive.CommonRecord().m_Reserved = 1u << 9;
  struct VariCase {
    DWORD value;
    BYTE levelByte;
    DWORD speed;
  };
  const VariCase vari[] = {{0x11, 0x84, 1}, {7, 0x82, 8}, {3, 0x03, 4}};  // -15, 7, 3
  for (const VariCase& c : vari) {
    emu->ClearTrace();
    drive.SetWriteSpeed(FALSE, static_cast<LONG>(c.value), FALSE, TRUE, FALSE, FALSE, 0);
    const auto trace = emu->Trace();
    bool sawVari = false, sawSpeed = false;
    for (const auto& cdb : trace) {
      if (cdb[0] == 0xE9 && cdb[2] == 0x02) {
        sawVari = true;
        EXPECT_EQ(cdb[3], 2) << c.value;
        EXPECT_EQ(cdb[4], c.levelByte) << c.value;
      }
      if (cdb[0] == 0xBB) {
        sawSpeed = true;
        EXPECT_EQ((cdb[4] << 8) | cdb[5], CdxSpeedToKBSec(c.speed, FALSE)) << c.value;
      }
    }
    EXPECT_TRUE(sawVari) << c.value;
    EXPECT_TRUE(sawSpeed) << c.value;
  }

  // PowerRec drives get the PowerRec command on every write speed, off when
  // not asked for.
  drive.CommonRecord().m_Reserved = 1u << 0;
  emu->ClearTrace();
  drive.SetWriteSpeed(FALSE, 16, FALSE, FALSE, FALSE, FALSE, 0);
  bool powerOff = false;
  for (const auto& cdb : emu->Trace()) powerOff = powerOff || (cdb[0] == 0xED && cdb[1] == 0x10);
  EXPECT_TRUE(powerOff);

  // DVD+R at 3x streams at 24 x 1,385 / 10 + 138 = 3,462 kB/s.
  drive.CommonRecord().m_Reserved = 0;
  drive.Medium().SetType(0x300010);
  emu->ClearTrace();
  ASSERT_TRUE(drive.SetWriteSpeed(TRUE, 3, FALSE, FALSE, FALSE, FALSE, 0));
  const auto parameters = emu->Parameters();
  ASSERT_FALSE(parameters.empty());
  const auto& streaming = parameters.back();
  ASSERT_EQ(streaming[0], 0xB6);
  EXPECT_EQ(CdxGet4BytesValue(&streaming[1 + 20]), 3462u);
  EXPECT_EQ(CdxGet4BytesValue(&streaming[1 + 12]), 0xFFFFFFFFu);

  // The drive's write speeds through GET PERFORMANCE, as DVD factors.
  CDWordArray factors;
  ASSERT_TRUE(drive.PerformanceSpeedList(TRUE, factors, 0));
  ASSERT_EQ(factors.GetSize(), 4);
  EXPECT_EQ(factors[0], CdxKBSecToSpeed(3324, TRUE));  // 2.4x
  EXPECT_EQ(factors[1], 4u);
  EXPECT_EQ(factors[2], 8u);
  EXPECT_EQ(factors[3], 12u);
}

}  // namespace
