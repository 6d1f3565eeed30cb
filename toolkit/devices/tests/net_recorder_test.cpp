// The network recorder: its tables (mount sizes, label files, messages), and
// the toolkit against the real qelns on loopback: the stored server is
// listed as a recorder of class 90, a whole image and a streamed layout are
// written to it as jobs.
#include "devices/net_recorder.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <fstream>

#include "core/startup.h"
#include "core/utilities.h"
#include "devices/device_mgr.h"
#include "devices/image_recorder.h"
#include "devices/native_image.h"
#include "devices_test_support.h"
#include "program_fixture.h"
#include "qeltest/peer_tool.h"

namespace {

using devtest::RecordingLog;
using program_test::ProgramTest;

TEST(NetRecorder, MountSizesFollowTheMediumType) {
  const struct {
    DWORD size, type, wantSize, wantType;
  } cases[] = {
      {500000, 0, 500000, 0x300000}, {6000000, 0, 5000000, 0x300000},        {0xFFFFFFFFu, 0, 449700, 0x900000},
      {300000, 0, 300000, 0x900000}, {6000000, 0x200010, 5000000, 0x200010}, {500000, 0x10, 449700, 0x10},
  };
  for (const auto& c : cases) {
    DWORD size = c.size, type = c.type;
    CCDNetImage::MountSize(size, type);
    EXPECT_EQ(size, c.wantSize) << c.size << " " << c.type;
    EXPECT_EQ(type, c.wantType) << c.size << " " << c.type;
  }
}

TEST(NetRecorder, LabelTextsGiveTwoFiles) {
  const struct {
    const char* text;
    const char* first;
    const char* second;
  } cases[] = {{"front.lbl>back.job", "front.lbl", "back.job"},
               {"only.lbl", "only.lbl", ""},
               {"", "", ""},
               {">b", "", "b"}};
  for (const auto& c : cases) {
    CString first, second;
    CCDNetImage::SplitLabel(c.text, first, second);
    EXPECT_STREQ(first, c.first);
    EXPECT_STREQ(second, c.second);
  }
}

TEST(NetRecorder, ResultsAreReportedWithTheirMessages) {
  const struct {
    LONG result;
    UINT message;
  } cases[] = {{-1, 20816},  {-6, 20821},  {-35, 20821}, {-10, 20833},  {-17, 20826}, {-19, 20826},
               {-20, 20827}, {-26, 20836}, {-98, 20832}, {-112, 20834}, {-7, 20834}};
  for (const auto& c : cases) {
    EXPECT_EQ(CdxNetMessage(c.result), c.message) << c.result;
    RecordingLog log;
    EXPECT_FALSE(CdxNetReport(&log, "test", c.result));
    EXPECT_TRUE(log.Has(c.message));
  }
  for (LONG ok : {0L, -31L, 5L, 107L}) {
    RecordingLog log;
    EXPECT_TRUE(CdxNetReport(&log, "test", ok));
    EXPECT_TRUE(log.m_ids.empty());
  }
}

TEST(NetRecorder, RecordsMatchByAddressAndLogin) {
  CCdxNetInfo info;
  EXPECT_TRUE(info.IsEmpty());
  info.SetIP("10.0.0.1");
  info.SetUserPassword("Op", "pw");
  EXPECT_TRUE(info.FindIP("10.0.0.1", nullptr, nullptr));
  EXPECT_TRUE(info.FindIP("10.0.0.1", "Op", "pw"));
  EXPECT_FALSE(info.FindIP("10.0.0.10", nullptr, nullptr));
  EXPECT_FALSE(info.FindIP("10.0.0.1", "Other", nullptr));
  EXPECT_FALSE(info.FindIP("10.0.0.1", "Op", "wrong"));
  info.SetIP("123456789012345678");
  EXPECT_EQ(std::strlen(info.m_ip), 15u);
}

class NetRecorderServerTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    CdxSetDatabasePath((std::string(QEL_OUT_DIR) + "/qel.inf").c_str());
    setenv("QEL_PROTECT_KEY", (root_ + "/protect.key").c_str(), 1);
    UseFreeServicePort();
    SetText("InitialOperatorPassword", "Recorder-1");
    // The server keeps a device table of its own: this process fills its
    // table as the first process of its namespace.
    auto environment = BaseEnvironment();
    environment["QEL_OBJECT_NAMESPACE"] += "server";
    server_pid_ = Start({"-alone"}, environment);
    ASSERT_TRUE(WaitForText(server_ + "/qelns.log", "Service ready"));
    // The stored server list names the server with its login.
    StoreEntry();
  }
  void TearDown() override {
    unsetenv("QEL_PROTECT_KEY");
    if (server_pid_ > 0) {
      auto environment = BaseEnvironment();
      environment["QEL_OBJECT_NAMESPACE"] += "server";
      EXPECT_EQ(Run({"-stop"}, environment), 0);
      EXPECT_EQ(Finish(server_pid_), 0);
    }
    ProgramTest::TearDown();
  }
  void StoreEntry() {
    // The console's stored list: IP, host, location, name, version, ports,
    // user, password (scrambled form "" = none here: the login is given to
    // the job), flags.
    const std::string text = "127.0.0.1\1host\1lab\1Test Server\0014.60\001" + std::to_string(servicePort_) +
                             "\0010\1System\1\0011\0010\1\2" + std::string(1, '\0');
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\Tamix\\NetworkConsole", 0, nullptr, 0, KEY_ALL_ACCESS,
                             nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueEx(key, "ServerList", 0, REG_BINARY, reinterpret_cast<const BYTE*>(text.data()),
                  static_cast<DWORD>(text.size()));
    RegCloseKey(key);
  }
  std::string MakeIso() {
    const std::string tree = root_ + "/tree";
    std::filesystem::create_directories(tree + "/docs");
    std::ofstream(tree + "/docs/readme.txt") << std::string(300000, 'n');
    const std::string iso = root_ + "/source.iso";
    EXPECT_EQ(qeltest::RunTool("xorriso -as mkisofs -quiet -V NETREC -o " + qeltest::ShellQuote(iso) + " " +
                               qeltest::ShellQuote(tree))
                  .status,
              0);
    return iso;
  }
  std::string JobFile(int number) {
    char name[64];
    std::snprintf(name, sizeof name, "/Tamix Work/Queue/JobImage-P1J%06d.cdi", number);
    return server_ + name;
  }
  // Finds the network recorder of the list.
  DWORD NetworkUnit(CCdxDeviceMgr& mgr, RecordingLog& log, CCdxDeviceInfo& info) {
    for (DWORD i = 0; i < mgr.DeviceTot(FALSE, &log); ++i)
      if (mgr.DeviceGet(i, info, FALSE, &log) && info.m_Class == CdxDeviceNetwork) return i;
    return 0xFFFFFFFFu;
  }
  CCdxMedium JobMedium(const std::string& name) {
    CCdxMedium medium;
    medium.SetName(name.c_str(), TRUE);
    CCdxNetInfo net;
    net.SetIP("127.0.0.1");
    net.m_servicePort = servicePort_;
    net.SetUserPassword("System", "Recorder-1");
    medium.SetNetwork(net, FALSE);
    medium.SetNetCopies(1);
    return medium;
  }
  pid_t server_pid_ = -1;
};

TEST_F(NetRecorderServerTest, TheStoredServerIsListedAndTakesAWholeImage) {
  QEL_REQUIRE_TOOL("xorriso");
  const std::string iso = MakeIso();
  RecordingLog log;
  BOOL ok = FALSE;
  CCdxDeviceMgr mgr(ok, 5000, &log, 0x08, 0);
  ASSERT_TRUE(ok);
  CCdxDeviceInfo info;
  const DWORD unit = NetworkUnit(mgr, log, info);
  ASSERT_NE(unit, 0xFFFFFFFFu);
  EXPECT_EQ(info.m_Affinity, kCdxAffinityNetwork);
  EXPECT_EQ(info.m_BusKind, kCdxBusVirtual);
  CCdxNetInfo listed;
  std::memcpy(&listed, info.m_NetInfo, sizeof listed);
  EXPECT_STREQ(listed.m_ip, "127.0.0.1");
  EXPECT_EQ(listed.m_servicePort, servicePort_);
  EXPECT_STREQ(listed.m_user, "");  // the table's copies carry no login
  // The server's own name describes the recorder.
  EXPECT_NE(listed.m_serverName[0], '\0');
  EXPECT_STREQ(info.m_Description, listed.m_serverName);
  ASSERT_NE(mgr.GetNetLibrary(), nullptr);
  // The scan's broker is gone with the scan: the program's own host runs.
  void* (*open)() = CCdxNetLibrary::Bind<void* (*)()>(mgr.GetNetLibrary(), "QELNetOpenChannel");
  int (*start)() = CCdxNetLibrary::Bind<int (*)()>(mgr.GetNetLibrary(), "QELNetStartService");
  int (*stop)() = CCdxNetLibrary::Bind<int (*)()>(mgr.GetNetLibrary(), "QELNetStopService");
  EXPECT_EQ(open(), nullptr);
  const std::string port = std::to_string(servicePort_);
  EXPECT_EQ(CCdxNetInfo::TestServer("127.0.0.1", port.c_str(), "System", "Recorder-1"), CdxNetNoChannel);
  ASSERT_EQ(start(), 0);
  EXPECT_EQ(CCdxNetInfo::TestServer("127.0.0.1", port.c_str(), "System", "Recorder-1"), CdxNetReachable);
  EXPECT_EQ(CCdxNetInfo::TestServer("127.0.0.1", std::to_string(program_test::FreeTcpPort()).c_str(), "System", "x"),
            CdxNetNoAnswer);
  // The manager's login calls: a refused login is reported by the set call
  // only.
  char user[16] = {}, password[16] = {};
  RecordingLog loginLog;
  EXPECT_EQ(mgr.NetGetLoginInfo("127.0.0.1", servicePort_, user, password, &loginLog), -35);
  EXPECT_FALSE(loginLog.Has(20821));
  EXPECT_EQ(mgr.NetSetLoginInfo("127.0.0.1", servicePort_, "System", "wrong", &loginLog), -35);
  EXPECT_TRUE(loginLog.Has(20821));
  EXPECT_EQ(mgr.NetSetLoginInfo("127.0.0.1", servicePort_, "System", "Recorder-1", &loginLog), 0);
  EXPECT_EQ(mgr.NetGetLoginInfo("127.0.0.1", servicePort_, user, password, &loginLog), 0);
  EXPECT_STREQ(user, "System");

  // The test server has no recorders of its own (its combined writer
  // description is empty, so the cluster lock would refuse it): the
  // recorder object is made directly for the listed unit.
  std::unique_ptr<CCdxCDWriter> owner(new CCDNetImage(mgr, unit, 26, &log, nullptr));
  CCdxCDWriter* writer = owner.get();
  CCdxMedium medium = JobMedium(iso);
  EXPECT_TRUE(writer->WaitReady(0, &medium, FALSE, nullptr));
  ASSERT_TRUE(writer->MediumMount(medium, 0));
  CCdxTOC toc;
  CCdxActiveCluster active(1);
  ASSERT_TRUE(writer->DiscWrite(TRUE, toc, CdxWriteTAO, nullptr, 0, active));
  EXPECT_TRUE(writer->DiscWrite(FALSE, toc, CdxWriteTAO, nullptr, 0, active));
  EXPECT_EQ(qeltest::RunTool("cmp " + qeltest::ShellQuote(iso) + " " + qeltest::ShellQuote(JobFile(1))).status, 0);
  owner.reset();
  // A wrong login is refused when the server's record asks for logins;
  // otherwise the reachable server passes the test.
  auto getServer = CCdxNetLibrary::Bind<CCdxNetLibrary::GetServerFn>(mgr.GetNetLibrary(), "QELNetGetServer");
  void* channel = open();
  ASSERT_NE(channel, nullptr);
  std::vector<BYTE> record(1272);
  ASSERT_EQ(getServer(channel, "127.0.0.1", servicePort_, record.data(), 1272), 0);
  CCdxNetLibrary::Bind<CCdxNetLibrary::CloseChannelFn>(mgr.GetNetLibrary(), "QELNetCloseChannel")(channel);
  EXPECT_EQ(CCdxNetInfo::TestServer("127.0.0.1", port.c_str(), "System", "wrong"),
            record[4] != 0 ? CdxNetLoginRefused : CdxNetReachable);
  EXPECT_EQ(stop(), 0);
}

// Only the process that fills the device table asks the servers: a second
// manager attached to the same table finds the recorders there. A second
// stored server, a loopback listener that never answers, counts the
// connections the scans make.
TEST_F(NetRecorderServerTest, OnlyTheScanningManagerAsksTheServers) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 16), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string silent = std::to_string(ntohs(address.sin_port));
  const std::string text = "127.0.0.1\1host\1lab\1Test Server\0014.60\001" + std::to_string(servicePort_) +
                           "\0010\1System\1\0011\0010\1\2" + "127.0.0.1\1quiet\1lab\1Quiet Server\0014.60\001" +
                           silent + "\0010\1System\1\0011\0010\1\2" + std::string(1, '\0');
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\Tamix\\NetworkConsole", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                           &key, nullptr),
            ERROR_SUCCESS);
  RegSetValueEx(key, "ServerList", 0, REG_BINARY, reinterpret_cast<const BYTE*>(text.data()),
                static_cast<DWORD>(text.size()));
  RegCloseKey(key);
  auto accepted = [&] {
    int n = 0;
    for (int c; (c = accept(listener, nullptr, nullptr)) >= 0; ++n) close(c);
    return n;
  };
  RecordingLog log;
  BOOL ok = FALSE;
  CCdxDeviceMgr first(ok, 60000, &log, 0x08, 0);
  ASSERT_TRUE(ok);
  CCdxDeviceInfo info;
  EXPECT_NE(NetworkUnit(first, log, info), 0xFFFFFFFFu);
  EXPECT_GE(accepted(), 1);
  CCdxDeviceMgr second(ok, 60000, &log, 0x08, 0);
  ASSERT_TRUE(ok);
  EXPECT_NE(NetworkUnit(second, log, info), 0xFFFFFFFFu);
  EXPECT_EQ(accepted(), 0);
  close(listener);
}

TEST_F(NetRecorderServerTest, AStreamedLayoutArrivesAsANativeImage) {
  QEL_REQUIRE_TOOL("xorriso");
  QEL_REQUIRE_TOOL("isoinfo");
  QEL_REQUIRE_TOOL("osirrox");
  const std::string iso = MakeIso();
  RecordingLog log;
  BOOL ok = FALSE;
  CCdxDeviceMgr mgr(ok, 5000, &log, 0x08, 0);
  ASSERT_TRUE(ok);
  CCdxDeviceInfo info;
  const DWORD unit = NetworkUnit(mgr, log, info);
  ASSERT_NE(unit, 0xFFFFFFFFu);
  int (*start)() = CCdxNetLibrary::Bind<int (*)()>(mgr.GetNetLibrary(), "QELNetStartService");
  int (*stop)() = CCdxNetLibrary::Bind<int (*)()>(mgr.GetNetLibrary(), "QELNetStopService");
  ASSERT_EQ(start(), 0);

  CCDImage reader(nullptr, FALSE, 0xFFFFFFFFu, 26, &log, nullptr);
  CCdxMedium source;
  source.SetName(iso.c_str(), TRUE);
  ASSERT_TRUE(reader.MediumMount(source, 0));
  CCdxTOC toc;
  ASSERT_TRUE(reader.TOCRead(toc, 0));

  // The test server has no recorders of its own (its combined writer
  // description is empty, so the cluster lock would refuse it): the
  // recorder object is made directly for the listed unit.
  std::unique_ptr<CCdxCDWriter> owner(new CCDNetImage(mgr, unit, 26, &log, nullptr));
  CCdxCDWriter* writer = owner.get();
  CCdxMedium medium = JobMedium("Streamed layout");
  ASSERT_TRUE(writer->MediumMount(medium, 0));
  CCdxActiveCluster active(1);
  ASSERT_TRUE(writer->DiscWrite(TRUE, toc, CdxWriteTAO, nullptr, 0x1000000, active));
  ASSERT_TRUE(writer->SessionWrite(TRUE, 0));
  ECdxCDBlock block = CDX_BLOCK_2048;
  ASSERT_TRUE(writer->TrackWrite(TRUE, 0, &block));
  EXPECT_EQ(block, CDX_BLOCK_2048);
  CCdxTrack& track = toc.SessionGet(0).TrackGet(0);
  ASSERT_TRUE(reader.TrackRead(TRUE, track, block, 0));
  for (DWORD remaining = track.m_length; remaining > 0;) {
    DWORD n = std::min<DWORD>(remaining, 26);
    BYTE* buffer = writer->BufferGet(n);
    ASSERT_TRUE(reader.BlocksRead(buffer, n));
    ASSERT_TRUE(writer->BlocksWrite(buffer, n));
    remaining -= n;
  }
  reader.TrackRead(FALSE, track, block, 0);
  ASSERT_TRUE(writer->TrackWrite(FALSE, 0, &block));
  ASSERT_TRUE(writer->SessionWrite(FALSE, 0));
  ASSERT_TRUE(writer->DiscWrite(FALSE, toc, CdxWriteTAO, nullptr, 0x1000000, active));
  owner.reset();
  EXPECT_EQ(stop(), 0);

  // The job file is a native image: its layout reads back, and its data
  // track (the blocks after the track's pregap) is the ISO that other tools
  // read.
  const std::string job = JobFile(1);
  CCdxTOC layout;
  ULONGLONG dataSize = 0;
  ASSERT_EQ(CCdxNativeImage::ReadLayout(job.c_str(), layout, dataSize, &log, "test"), CCdxNativeImage::Read);
  ASSERT_EQ(layout.TrackTot(), 1u);
  const CCdxTrack& stored = layout.SessionGet(0).TrackGet(0);
  // The stream carried the track as the engine writes it, its index-0
  // blocks (the pregap) first.
  ASSERT_GT(stored.m_indexes.GetSize(), 0);
  const DWORD pregap = stored.m_indexes[0];
  EXPECT_EQ(dataSize, static_cast<ULONGLONG>(stored.m_size) * 2048);
  std::ifstream in(job, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t isoSize = std::filesystem::file_size(iso);
  ASSERT_GE(bytes.size(), pregap * 2048ull + isoSize);
  const std::string dataTrack = root_ + "/track.iso";
  std::ofstream(dataTrack, std::ios::binary) << bytes.substr(pregap * 2048ull, isoSize);
  qeltest::ToolRun volume = qeltest::RunTool("isoinfo -d -i " + qeltest::ShellQuote(dataTrack));
  EXPECT_EQ(volume.status, 0) << volume.output;
  EXPECT_NE(volume.output.find("Volume id: NETREC"), std::string::npos) << volume.output;
  qeltest::ToolRun listing = qeltest::RunTool("isoinfo -l -i " + qeltest::ShellQuote(dataTrack));
  EXPECT_EQ(listing.status, 0) << listing.output;
  EXPECT_NE(listing.output.find("README.TXT"), std::string::npos) << listing.output;
  const std::string out = root_ + "/extracted";
  qeltest::ToolRun extract = qeltest::RunTool("osirrox -indev " + qeltest::ShellQuote(dataTrack) + " -extract / " +
                                              qeltest::ShellQuote(out));
  EXPECT_EQ(extract.status, 0) << extract.output;
  EXPECT_EQ(qeltest::RunTool("diff -r " + qeltest::ShellQuote(root_ + "/tree") + " " + qeltest::ShellQuote(out)).status,
            0);
}

}  // namespace
