// The device manager: the first process fills the table with the image
// recorder, a second one only reads it; cluster locks; grouping of identical
// units; console command lines; autoloader lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/startup.h"
#include "core/utilities.h"
#include "devices/device_mgr.h"
#include "aspi/aspi.h"
#include "devices_test_support.h"
#include "emulated_rig.h"
#include "image/track_codec.h"
#include "qeltest/peer_tool.h"
#include "qeltest/temp_folder.h"
#include "win32/threads.h"

using devtest::Child;
using devtest::RecordingLog;

namespace {

void UseShippedDatabase() { CdxSetDatabasePath((std::string(QEL_OUT_DIR) + "/qel.inf").c_str()); }

CCdxDeviceInfo Unit(const char* product, DWORD cls, DWORD affinity, DWORD flags) {
  CCdxDeviceInfo info;
  CCdxDeviceInfo::SetText(info.m_Vendor, "Test");
  CCdxDeviceInfo::SetText(info.m_Product, product);
  info.m_Class = cls;
  info.m_Affinity = affinity;
  info.m_Flags = flags;
  return info;
}

bool FfmpegMapped() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.find("libavformat") != std::string::npos) return true;
  return false;
}

// Windows Media is asked of FFmpeg when it is first needed, not when the
// manager starts (which would map FFmpeg's libraries and all they bring):
// the first WMA file met probes and decodes as before and the manager
// then reports what FFmpeg offers; without a manager WMA is offered as
// before, not at all.
TEST(DeviceMgr, WindowsMediaIsAskedForWhenFirstNeeded) {
  QEL_REQUIRE_TOOL("ffmpeg");
  devtest::UniqueNamespace("mgr-wma");
  UseShippedDatabase();
  qeltest::TempFolder dir("mgr-wma");
  const std::string wma = dir / "tone.wma";
  ASSERT_EQ(std::system(("ffmpeg -hide_banner -loglevel error -y -f lavfi -i sine=frequency=500:duration=2 -ac 2 "
                         "-ar 44100 -c:a wmav2 -b:a 64k '" +
                         wma + "'")
                            .c_str()),
            0);
  const bool offered = std::system(
                           "ffmpeg -hide_banner -decoders 2>/dev/null | grep -q ' wmav2 ' && "
                           "ffmpeg -hide_banner -demuxers 2>/dev/null | grep -q ' asf '") == 0;
  // Another test of this process may have opened FFmpeg already.
  const bool mappedBefore = FfmpegMapped();
  auto probe = [&](CTrackInfo& info) {
    CFile64 file;
    DWORD system = 0;
    EXPECT_EQ(file.Init64(wma.c_str(), FALSE, FALSE, &system), 0u);
    const BOOL probed = ProbeTrackFile(file, nullptr, info, 0, 0, 2, 0, 0, -1, 0);
    if (probed && offered) {
      DWORD result = 0;
      CCdxTrackCodec codec(result, file, nullptr, FALSE, info);
      EXPECT_EQ(result, 1u);
      std::vector<BYTE> block(2352 * 27);
      EXPECT_TRUE(codec.Seek(0) && codec.Read(block.data(), static_cast<DWORD>(block.size())));
      EXPECT_NE(std::count(block.begin(), block.end(), 0), static_cast<long>(block.size())) << "silence decoded";
    }
    file.Deinit64();
    return probed != FALSE;
  };
  RecordingLog log;
  BOOL ok = FALSE;
  {
    CCdxDeviceMgr mgr(ok, 5000, &log, 0, 0);
    ASSERT_TRUE(ok);
    if (!mappedBefore) {
      EXPECT_FALSE(FfmpegMapped()) << "the manager opened FFmpeg at its start";
    }
    CTrackInfo info;
    EXPECT_EQ(probe(info), offered);
    if (offered) {
      EXPECT_EQ(info.m_kind, CdxTrackWma);
      EXPECT_GE(info.m_lengthBlocks, 149u);
    }
    EXPECT_EQ(CCdxDeviceMgr::IsWMAAvailable(FALSE, 0) != FALSE, offered);
  }
  EXPECT_FALSE(CCdxDeviceMgr::IsWMAAvailable(FALSE, 0));
  CTrackInfo info;
  EXPECT_FALSE(probe(info));
  EXPECT_NE(info.m_kind, CdxTrackWma);
}

TEST(DeviceMgr, FirstProcessListsTheImageRecorder) {
  devtest::UniqueNamespace("mgr-first");
  UseShippedDatabase();
  RecordingLog log;
  BOOL ok = FALSE;
  {
    CCdxDeviceMgr mgr(ok, 5000, &log, 0, 0);
    ASSERT_TRUE(ok);
    ASSERT_EQ(mgr.DeviceTot(FALSE, &log), 1u);
    EXPECT_EQ(mgr.DeviceTot(TRUE, &log), 0u);
    CCdxDeviceInfo info;
    ASSERT_TRUE(mgr.DeviceGet(0, info, FALSE, &log));
    EXPECT_STREQ(info.m_Vendor, "Tamix");
    EXPECT_STREQ(info.m_Product, "ImageDisc");
    EXPECT_STREQ(info.m_Revision, "4.00");
    // No drive here: an empty bus is no error.
    EXPECT_FALSE(log.Has(kCdxMsgTransportIncomplete));
    EXPECT_EQ(info.m_Class, 1u);
    EXPECT_TRUE(info.Virtual());
    EXPECT_EQ(info.m_Index, 0u);
    EXPECT_EQ(info.m_BusKind, kCdxBusVirtual);
    EXPECT_FALSE(mgr.DeviceGet(1, info, FALSE, &log));
    EXPECT_EQ(mgr.GetCommandTimeout(), 1800000u);
    EXPECT_FALSE(mgr.IsNetworkDevice());
    EXPECT_EQ(mgr.GetNetLibrary(), nullptr);
    EXPECT_TRUE(CCdxDeviceMgr::IsMP3Available(FALSE, 0));
    EXPECT_FALSE(CCdxDeviceMgr::IsMP3Available(FALSE, 1));
    // Windows Media stands on FFmpeg's ASF demuxer and muxer and its wmav2
    // decoder and encoder (the ffmpeg program uses the same libraries).
    const bool wmaRead = std::system(
                             "ffmpeg -hide_banner -decoders 2>/dev/null | grep -q ' wmav2 ' && "
                             "ffmpeg -hide_banner -demuxers 2>/dev/null | grep -q ' asf '") == 0;
    const bool wmaWrite = wmaRead && std::system(
                                         "ffmpeg -hide_banner -encoders 2>/dev/null | grep -q ' wmav2 ' && "
                                         "ffmpeg -hide_banner -muxers 2>/dev/null | grep -q ' asf '") == 0;
    EXPECT_EQ(CCdxDeviceMgr::IsWMAAvailable(FALSE, 0) != FALSE, wmaRead);
    EXPECT_EQ(CCdxDeviceMgr::IsWMAAvailable(TRUE, 0) != FALSE, wmaWrite);
    // The image recorder is shared: two reader locks, no owner.
    CArray<DWORD, DWORD> units;
    units.Add(0);
    DWORD affinity = 0;
    EXPECT_EQ(mgr.ClusterLock(FALSE, units, 1, 1, affinity, &log), 1u);
    EXPECT_EQ(mgr.ClusterLock(FALSE, units, 1, 1, affinity, &log), 1u);
    EXPECT_EQ(affinity, kCdxAffinityVirtual);
    EXPECT_EQ(mgr.DeviceIsLocked(0, &log), 0u);
    // The factory gives the image recorder for device 0 on both sides.
    CCdxCDChangerRange range;
    CCdxCDReader* reader = mgr.CDReaderOpen(0, 26, range, &log, nullptr);
    ASSERT_NE(reader, nullptr);
    CCdxDeviceInfo got;
    reader->InfoGet(got, FALSE);
    EXPECT_STREQ(got.m_Product, "ImageDisc");
    CArray<DWORD, DWORD> writerUnits;
    writerUnits.Add(0);
    CCdxCDWriter* writer = mgr.CDWriterOpen(writerUnits, 1, 1, 26, range, &log, nullptr);
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(writer->UnitTot(), 1u);
    EXPECT_TRUE(mgr.CDWriterClose(writer, &log));
    EXPECT_TRUE(mgr.CDReaderClose(reader, &log));
    EXPECT_EQ(mgr.DeviceIsLocked(0, &log), 0u);
  }
  CdxSetDatabasePath(nullptr);
}

TEST(DeviceMgr, ClusterLockTakesMatchingFreeUnits) {
  devtest::UniqueNamespace("mgr-cluster");
  UseShippedDatabase();
  RecordingLog log;
  // A table filled beforehand by this process: the manager then is not the
  // only attachment and leaves the records as they are.
  CCdxSharedDeviceTable table;
  ASSERT_TRUE(table.Open("test", &log, kCdxDeviceTableName, 5000));
  const CCdxDeviceInfo units[] = {Unit("Image", 1, kCdxAffinityVirtual, 0x7), Unit("Burner", 3, 0x00030003, 0x7),
                                  Unit("Burner", 3, 0x00030003, 0x7),         Unit("Other", 6, 0x00060006, 0x6),
                                  Unit("Reader", 2, 0x00000002, 0x1),         Unit("Burner", 3, 0x00030003, 0x7)};
  for (DWORD i = 0; i < 6; ++i) {
    CCdxDeviceInfo u = units[i];
    u.m_Index = i;
    table.SetRecord(FALSE, i, u);
  }
  table.SetCount(FALSE, 6);
  table.Unlock(&log);

  BOOL ok = FALSE;
  CCdxDeviceMgr mgr(ok, 5000, &log, 0, 0);
  ASSERT_TRUE(ok);
  ASSERT_EQ(mgr.DeviceTot(FALSE, &log), 6u);
  DWORD affinity = 0;

  struct Case {
    std::vector<DWORD> request;
    BOOL writer;
    DWORD minimum, maximum;
    DWORD cls;
    std::vector<DWORD> taken;
    UINT warning;
  } cases[] = {
      {{1, 3}, TRUE, 1, 2, 3, {1}, kCdxMsgClusterMismatch},
      {{2, 3}, TRUE, 2, 2, 0, {}, kCdxMsgClusterTooFew},
      {{4}, TRUE, 1, 1, 0, {}, kCdxMsgWriterRefused},
      {{1, 2, 5}, TRUE, 1, 2, 3, {2, 5}, 0},  // 1 is owned from the first case
  };
  for (const Case& c : cases) {
    RecordingLog caseLog;
    CArray<DWORD, DWORD> request;
    for (DWORD r : c.request) request.Add(r);
    EXPECT_EQ(mgr.ClusterLock(c.writer, request, c.minimum, c.maximum, affinity, &caseLog), c.cls);
    std::vector<DWORD> taken;
    for (INT_PTR k = 0; k < request.GetSize(); ++k) taken.push_back(request[k]);
    EXPECT_EQ(taken, c.taken);
    if (c.warning != 0) {
      EXPECT_TRUE(caseLog.Has(c.warning)) << c.warning;
    }
  }
  EXPECT_EQ(mgr.DeviceIsLocked(1, &log), GetCurrentProcessId());
  EXPECT_EQ(mgr.DeviceIsLocked(3, &log), 0u);
  // No reader object exists for class 6: the open answers null and leaves
  // the unit free.
  CCdxCDChangerRange range;
  EXPECT_EQ(mgr.CDReaderOpen(3, 26, range, &log, nullptr), nullptr);
  EXPECT_EQ(mgr.DeviceIsLocked(3, &log), 0u);

  ASSERT_TRUE(table.Lock(&log, INFINITE));
  table.Close();
  CdxSetDatabasePath(nullptr);
}

TEST(DeviceMgrChild, Run) {
  const char* action = devtest::ChildAction();
  if (action == nullptr) GTEST_SKIP() << "runs only as a child of another test";
  UseShippedDatabase();
  RecordingLog log;
  BOOL ok = FALSE;
  CCdxDeviceMgr mgr(ok, 10000, &log, 0, 0);
  if (!ok) {
    devtest::Report("failed");
    return;
  }
  CCdxDeviceInfo info;
  mgr.DeviceGet(0, info, FALSE, &log);
  devtest::Report(std::to_string(mgr.DeviceTot(FALSE, &log)) + " " + info.m_Product + " " +
                  std::to_string(mgr.DeviceIsLocked(1, &log)));
  devtest::AwaitParent();
}

TEST(DeviceMgr, SecondProcessSharesTheTableWithoutScanning) {
  devtest::UniqueNamespace("mgr-procs");
  UseShippedDatabase();
  RecordingLog log;
  BOOL ok = FALSE;
  CCdxDeviceMgr mgr(ok, 5000, &log, 0, 0);
  ASSERT_TRUE(ok);
  // Give device 1 an owner through a second attachment of this process.
  CCdxSharedDeviceTable table;
  ASSERT_TRUE(table.Open("test", &log, kCdxDeviceTableName, 5000));
  CCdxDeviceInfo extra = Unit("Burner", 3, 0x00030003, 0x7);
  table.SetRecord(FALSE, 1, extra);
  table.SetCount(FALSE, 2);
  table.SetOwner(1, GetCurrentProcessId());
  table.Unlock(&log);

  Child child = Child::Start("DeviceMgrChild.Run", "list");
  ASSERT_GT(child.pid, 0);
  EXPECT_EQ(child.ReadLine(), "2 ImageDisc " + std::to_string(GetCurrentProcessId()));
  // While the child is attached, the table counts both processes.
  ASSERT_TRUE(table.Lock(&log, INFINITE));
  EXPECT_EQ(table.PurgeDeadProcesses(FALSE)[1], static_cast<DWORD>(child.pid));
  table.Unlock(&log);
  child.Finish();
  EXPECT_EQ(mgr.DeviceTot(FALSE, &log), 2u);  // the child left the records
  ASSERT_TRUE(table.Lock(&log, INFINITE));
  table.Close();
  CdxSetDatabasePath(nullptr);
}

TEST(DeviceMgr, SortGroupsIdenticalUnits) {
  std::vector<CCdxDeviceInfo> list = {Unit("Image", 1, kCdxAffinityVirtual, 7), Unit("A", 3, 0x30003, 7),
                                      Unit("B", 3, 0x30003, 7), Unit("A", 3, 0x30003, 7), Unit("A", 3, 0x30003, 7)};
  list[1].m_Custom = 1;  // A scanned first
  list[3].m_Custom = 2;
  list[4].m_Custom = 3;
  CCdxDeviceMgr::SortDevices(list);
  ASSERT_EQ(list.size(), 5u);
  EXPECT_STREQ(list[0].m_Product, "Image");
  EXPECT_EQ(list[0].m_Cluster, 0u);
  EXPECT_STREQ(list[1].m_Product, "B");
  struct Expect {
    DWORD custom, cluster;
  } expect[] = {{1, 2}, {2, 1}, {3, 0}};
  for (int k = 0; k < 3; ++k) {
    EXPECT_STREQ(list[2 + k].m_Product, "A");
    EXPECT_EQ(list[2 + k].m_Custom, expect[k].custom);
    EXPECT_EQ(list[2 + k].m_Cluster, expect[k].cluster);
  }
}

TEST(DeviceMgr, ConsoleCommandLines) {
  CString path;
  ASSERT_TRUE(CdxGetLibraryPathName(path));
  const std::string folder = std::string(path).substr(0, std::string(path).rfind('/') + 1);
  EXPECT_EQ(std::string(CCdxDeviceMgr::NetServiceCommandLine(FALSE, TRUE)), "\"" + folder + "qelsrvc\" -k");
  EXPECT_EQ(std::string(CCdxDeviceMgr::NetServiceCommandLine(TRUE, TRUE)), "\"" + folder + "qelsrvc\" -b -i");
  EXPECT_EQ(std::string(CCdxDeviceMgr::NetServiceCommandLine(TRUE, FALSE)), "\"" + folder + "qelsrvc\"");
}

TEST(DeviceMgr, AutoloaderNumberLists) {
  struct Case {
    const char* text;
    std::vector<DWORD> numbers;
  } cases[] = {{"", {}}, {"1,2,3", {1, 2, 3}}, {"D1, x ,12a", {1, 0xFFFFFFFF, 12}}, {"a,b", {}}};
  for (const Case& c : cases) EXPECT_EQ(CCdxDeviceMgr::ParseNumberList(c.text), c.numbers) << c.text;
}

// The manager forwards CDDB lookups to the client it owns between
// CDDBInit and CDDBDeinit; a decode without a client answers 1.
TEST(DeviceMgr, CddbCallsGoToTheOwnedClient) {
  devtest::UniqueNamespace("mgr-cddb");
  UseShippedDatabase();
  RecordingLog log;
  BOOL ok = FALSE;
  CCdxDeviceMgr mgr(ok, 5000, &log, 0, 0);
  ASSERT_TRUE(ok);
  qeltest::TempFolder root("mgr-cddb");
  std::filesystem::create_directories(root / "rock");
  qeltest::WriteFileText(root / "rock/00toff", "#FILENAME=0a000102\n# xmcd\nDTITLE=Band / Album\nTTITLE0=One\n");
  CCdxTOC toc;
  CCdxSession session;
  session.m_type = 0;
  session.m_tracks.Add(CCdxTrack());
  toc.m_sessions.Add(session);
  toc.m_medium.SetState(0x020A0001);  // the identifier 0a000102
  CCdxCDDBEntry entry;
  entry.m_category = "rock";
  entry.m_discId = "0a000102";
  EXPECT_EQ(mgr.CDDBDecode(toc, entry, FALSE), 1);
  EXPECT_EQ(toc.m_albums.GetSize(), 0);

  CCdxCDDBInfo info;
  info.m_local = 1;
  info.m_localFolder = root.Path().c_str();
  ASSERT_TRUE(mgr.CDDBInit(info, &log));
  CArray<CCdxCDDBEntry> entries;
  ASSERT_EQ(mgr.CDDBQuery(toc, entries, FALSE), 1);
  ASSERT_EQ(entries.GetSize(), 1);
  EXPECT_STREQ(entries[0].m_title, "Album");
  ASSERT_EQ(mgr.CDDBDecode(toc, entries[0], FALSE), 1);
  EXPECT_STREQ(toc.SessionGet(0).TrackGet(0).m_cdText[0].m_texts[CCdxTextTrack::kTitle], "One");
  mgr.CDDBDeinit();
  CCdxTOC fresh = toc;
  fresh.m_albums.RemoveAll();
  EXPECT_EQ(mgr.CDDBDecode(fresh, entries[0], FALSE), 1);
  EXPECT_EQ(fresh.m_albums.GetSize(), 0);
}

}  // namespace

namespace {

// Hiding every drive holds them all, whatever their target; the manager's
// end gives every one of them back.
TEST(DeviceManagerHolds, EndOfTheManagerReleasesEveryHeldDrive) {
  std::string ini;
  for (int i = 0; i < 18; ++i)
    ini += "[D" + std::to_string(i) + "]\nVendor=QELEMU\nProduct=HOLD" + std::to_string(i) + "\nKind=CD-ROM\n";
  devtest::EmulatedRig rig("holds", ini);
  rig.Start();
  ASSERT_TRUE(rig.ok);
  ASSERT_TRUE(rig.manager->FilterDrive(0xFFFFFFFFu, TRUE, &rig.log));
  for (int i = 0; i < 18; ++i) EXPECT_TRUE(rig.Drive("D" + std::to_string(i))->Held()) << i;
  rig.manager.reset();
  for (int i = 0; i < 18; ++i) EXPECT_FALSE(rig.Drive("D" + std::to_string(i))->Held()) << i;
}

// A request block handed to the manager goes to the drive unchanged: an
// INQUIRY names the emulated drive; without a request nothing is sent.
TEST(DeviceManagerPassThrough, InquiryReachesTheDrive) {
  devtest::EmulatedRig rig("passthrough", "[D]\nVendor=QELEMU\nProduct=PASS-1\nKind=CD-ROM\n");
  rig.Start();
  ASSERT_TRUE(rig.ok);
  const auto index = rig.Indexes("PASS-1");
  ASSERT_EQ(index.size(), 1u);
  CCdxDeviceInfo info;
  ASSERT_TRUE(rig.manager->DeviceGet(index[0], info, FALSE, &rig.log));
  BYTE data[36] = {};
  SRB_ExecSCSICmd srb{};
  HANDLE done = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  srb.SRB_Cmd = SC_EXEC_SCSI_CMD;
  srb.SRB_HaId = static_cast<BYTE>(info.m_HostAdapter);
  srb.SRB_Target = static_cast<BYTE>(info.m_Target);
  srb.SRB_Flags = static_cast<BYTE>(SRB_DIR_IN | SRB_EVENT_NOTIFY);
  srb.SRB_BufLen = sizeof data;
  srb.SRB_BufPointer = data;
  srb.SRB_SenseLen = kAspiSenseLength;
  srb.SRB_CDBLen = 6;
  srb.SRB_PostProc = done;
  srb.CDBByte[0] = 0x12;
  srb.CDBByte[4] = sizeof data;
  const DWORD sent = rig.manager->DevicePassThrough(&srb);
  EXPECT_TRUE(sent == SS_PENDING || sent == SS_COMP) << sent;
  ASSERT_EQ(WaitForSingleObject(done, 60000), WAIT_OBJECT_0);
  CloseHandle(done);
  EXPECT_EQ(srb.SRB_Status, SS_COMP);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data + 8), 6), "QELEMU");
  EXPECT_EQ(rig.manager->DevicePassThrough(nullptr), static_cast<DWORD>(SS_NO_ASPI));
}

}  // namespace

namespace {

// Drives take letters from their device nodes: "/dev/srN" takes D + N
// whatever order the bus lists them in, any other node the lowest free
// letter from D on, a drive without a node none. Names show the node, the
// process knows which node each letter stands for, and forgets it with the
// manager.
TEST(DeviceManagerDriveNodes, LettersAndNamesComeFromTheNodes) {
  devtest::EmulatedRig rig("nodes",
                           "[A]\nProduct=NODE-A\nKind=CD-ROM\nNode=/dev/sr1\n"
                           "[B]\nProduct=NODE-B\nKind=CD-RW\nNode=/dev/sr0\n"
                           "[C]\nProduct=NODE-C\nKind=DVD-ROM\nNode=/dev/sg7\n"
                           "[N]\nProduct=NODE-N\nKind=CD-ROM\n");
  rig.Start();
  ASSERT_TRUE(rig.ok);
  struct Case {
    const char* product;
    LONG letter;
    const char* node;  // in the name's address, "" for none
  };
  const Case cases[] = {{"NODE-A", 4, "/dev/sr1"},
                        {"NODE-B", 3, "/dev/sr0"},
                        {"NODE-C", 5, "/dev/sg7"},
                        {"NODE-N", -1, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.product);
    const auto index = rig.Indexes(c.product);
    ASSERT_EQ(index.size(), 1u);
    CCdxDeviceInfo info;
    ASSERT_TRUE(rig.manager->DeviceGet(index[0], info, FALSE, &rig.log));
    EXPECT_EQ(info.m_DriveLetter, c.letter);
    CString name;
    ASSERT_TRUE(info.Name(name, FALSE, TRUE));
    const std::string address = " [" + (std::string(c.node).empty() ? std::string() : std::string(c.node) + " ") +
                                std::to_string(info.m_HostAdapter) + ":" + std::to_string(info.m_Target) + "]";
    EXPECT_EQ(std::string(name), std::string("QELEMU ") + c.product + address);
  }
  std::vector<std::pair<char, std::string>> registered;
  for (const win32::DriveLetter& d : win32::RegisteredOpticalDrives()) registered.emplace_back(d.letter, d.devicePath);
  std::sort(registered.begin(), registered.end());
  const std::vector<std::pair<char, std::string>> expected = {{'D', "/dev/sr0"}, {'E', "/dev/sr1"}, {'F', "/dev/sg7"}};
  EXPECT_EQ(registered, expected);
  rig.manager.reset();
  EXPECT_TRUE(win32::RegisteredOpticalDrives().empty());
}

}  // namespace
