// Device records: byte layout, database sections with their base chains,
// predicates, speeds, names and the user settings file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/startup.h"
#include "core/utilities.h"
#include "devices/device_info.h"
#include "win32/byte_order.h"
#include "win32/profile.h"

namespace {

using win32::GetLe32;

class DeviceDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("qel-devinfo-" + std::to_string(getpid()) + "-" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    CdxSetDatabasePath(nullptr);
    std::filesystem::remove_all(dir_);
  }
  void Database(const std::string& text) {
    const std::string path = (dir_ / "qel.inf").string();
    std::ofstream(path) << text;
    CdxSetDatabasePath(path.c_str());
  }
  std::filesystem::path dir_;
};

TEST(DeviceInfo, ClearedRecordBytes) {
  CCdxDeviceInfo info;
  BYTE r[CCdxDeviceInfo::kSize];
  info.Store(r);
  EXPECT_EQ(GetLe32(r + 0), 0xFFFFFFFFu);
  EXPECT_EQ(GetLe32(r + 4), 0xFFFFFFFFu);
  EXPECT_EQ(GetLe32(r + 8), 0xFFFFFFFFu);
  EXPECT_EQ(GetLe32(r + 124), 0xFFFFFFFFu);
  EXPECT_EQ(GetLe32(r + 128), 0u);
  EXPECT_EQ(GetLe32(r + 132), 0xFFFFFFFFu);
  EXPECT_EQ(GetLe32(r + 616), 0xFFFFFFFFu);
  EXPECT_EQ(GetLe32(r + 672), 1u);
  EXPECT_EQ(GetLe32(r + 676), 1u);
  EXPECT_EQ(GetLe32(r + 692), 0u);
}

TEST(DeviceInfo, FieldOffsetsAndRoundTrip) {
  CCdxDeviceInfo info;
  info.m_HostAdapter = 3;
  info.m_Target = 5;
  info.m_Lun = 0;
  CCdxDeviceInfo::SetText(info.m_Vendor, "VENDOR");
  CCdxDeviceInfo::SetText(info.m_Product, "PRODUCT");
  CCdxDeviceInfo::SetText(info.m_Revision, "1.0");
  CCdxDeviceInfo::SetText(info.m_DeviceRevision, "2.0");
  CCdxDeviceInfo::SetText(info.m_Alias, "alias");
  CCdxDeviceInfo::SetText(info.m_Location, "room");
  CCdxDeviceInfo::SetText(info.m_Description, "desc");
  CCdxDeviceInfo::SetText(info.m_Firmware, "FW");
  info.m_Scsi.m_value[0] = 5;
  info.m_Scsi.m_value[20] = 2;
  info.m_NetInfo[0] = 0xAB;
  info.m_Class = 3;
  info.m_Affinity = 0x00030003;
  info.m_DriveLetter = 3;
  info.m_Flags = 0x11;
  info.m_FlagsRead = 0x22;
  info.m_FlagsSpeedRWDVD = 0x44;
  info.m_CacheSize = 2048;
  info.m_Reserved = 0x1000;
  BYTE r[CCdxDeviceInfo::kSize];
  info.Store(r);
  EXPECT_EQ(GetLe32(r + 0), 3u);
  EXPECT_EQ(GetLe32(r + 4), 5u);
  EXPECT_STREQ(reinterpret_cast<char*>(r + 12), "VENDOR");
  EXPECT_STREQ(reinterpret_cast<char*>(r + 45), "PRODUCT");
  EXPECT_STREQ(reinterpret_cast<char*>(r + 78), "1.0");
  EXPECT_STREQ(reinterpret_cast<char*>(r + 140), "2.0");
  EXPECT_EQ(GetLe32(r + 152), 5u);
  EXPECT_EQ(GetLe32(r + 232), 2u);
  EXPECT_EQ(r[236], 0xAB);
  EXPECT_STREQ(reinterpret_cast<char*>(r + 400), "alias");
  EXPECT_STREQ(reinterpret_cast<char*>(r + 465), "room");
  EXPECT_EQ(GetLe32(r + 532), 3u);
  EXPECT_EQ(GetLe32(r + 536), 0x00030003u);
  EXPECT_STREQ(reinterpret_cast<char*>(r + 540), "desc");
  EXPECT_STREQ(reinterpret_cast<char*>(r + 605), "FW");
  EXPECT_EQ(GetLe32(r + 616), 3u);
  EXPECT_EQ(GetLe32(r + 620), 0x11u);
  EXPECT_EQ(GetLe32(r + 624), 0x22u);
  EXPECT_EQ(GetLe32(r + 652), 0x44u);
  EXPECT_EQ(GetLe32(r + 664), 2048u);
  EXPECT_EQ(GetLe32(r + 692), 0x1000u);

  CCdxDeviceInfo back;
  back.Load(r);
  BYTE again[CCdxDeviceInfo::kSize];
  back.Store(again);
  EXPECT_EQ(std::memcmp(r, again, sizeof(r)), 0);
}

TEST(DeviceInfo, LoadCutsUnterminatedTexts) {
  BYTE r[CCdxDeviceInfo::kSize];
  std::memset(r, 'X', sizeof(r));
  CCdxDeviceInfo info;
  info.Load(r);
  EXPECT_EQ(std::strlen(info.m_Vendor), 32u);
  EXPECT_EQ(std::strlen(info.m_Alias), 64u);
  EXPECT_EQ(std::strlen(info.m_Firmware), 8u);
}

TEST(DeviceInfo, LongTextIsCut) {
  CCdxDeviceInfo info;
  CCdxDeviceInfo::SetText(info.m_Firmware, "123456789ABC");
  EXPECT_STREQ(info.m_Firmware, "12345678");
}

TEST(DeviceInfo, ClearKeepsNetworkRecord) {
  CCdxDeviceInfo info;
  info.m_NetInfo[10] = 7;
  info.m_Class = 90;
  info.Clear();
  EXPECT_EQ(info.m_NetInfo[10], 7);
  EXPECT_EQ(info.m_Class, 0u);
}

TEST(DeviceInfo, Predicates) {
  CCdxDeviceInfo info;
  info.m_Flags = 0x00000001;  // CD reader only
  EXPECT_TRUE(info.ReaderCD());
  EXPECT_FALSE(info.ReaderDVD());
  EXPECT_FALSE(info.WriterCD());
  info.m_Flags = 0x80000000 | 0x10000000;  // DVD reader, DVD+R writer
  EXPECT_TRUE(info.ReaderDVD());
  EXPECT_TRUE(info.WriterDVD());
  EXPECT_FALSE(info.WriterCD());
  EXPECT_TRUE(info.WriterDVDPlusR());
  info.m_Flags = 0x000000F0;
  EXPECT_TRUE(info.RandomChanger());
  info.m_FlagsWrite = 1u << 25;
  EXPECT_TRUE(info.WriteSAO());
  EXPECT_TRUE(info.WriteDAO());
  EXPECT_FALSE(info.WriteTAO());
  info.m_Affinity = kCdxAffinityVirtual;
  EXPECT_TRUE(info.Virtual());
  EXPECT_FALSE(info.Network());
  info.RemoveCDWrite();
  info.m_Flags = 0xFFFFFFFF;
  info.RemoveDVDWrite();
  EXPECT_FALSE(info.WriterDVD());
  EXPECT_TRUE(info.WriterCD());
}

TEST(DeviceInfo, Speeds) {
  CCdxDeviceInfo info;
  info.m_FlagsSpeedW = 0xFF;  // 1x to 16x
  EXPECT_EQ(info.WriteSpeedRange(FALSE, FALSE, CdxSpeedCD), 16u);
  EXPECT_EQ(info.WriteSpeedRange(TRUE, FALSE, CdxSpeedCD), 1u);
  EXPECT_EQ(info.WriteSpeedFlag(3, FALSE, CdxSpeedCD), 0u);
  info.m_FlagsSpeedWDVD = 1u << 2;  // 3 (2.4x) in the DVD+ group
  EXPECT_NE(info.WriteSpeedFlag(3, FALSE, CdxSpeedDVDPlus), 0u);
  EXPECT_EQ(info.WriteSpeedFlag(3, FALSE, CdxSpeedDVDMinus), 0u);
  EXPECT_NE(info.WriteSpeedFlag(3, FALSE, CdxSpeedDVD), 0u);
  EXPECT_EQ(info.WriteSpeedFlag(0, FALSE, CdxSpeedCD), 0u);
  info.m_Class = CdxDeviceImage;
  EXPECT_EQ(info.WriteSpeedFlag(0, FALSE, CdxSpeedCD), 0xFFFFFFFFu);
  info.m_FlagsSpeedR = 0x05000820;
  EXPECT_EQ(info.ReadSpeedMax(FALSE, FALSE), 0x20u);
  EXPECT_EQ(info.ReadSpeedMax(TRUE, FALSE), 8u);
  EXPECT_EQ(info.ReadSpeedMax(TRUE, TRUE), 5u);
}

TEST(DeviceInfo, MinimumOfTwoUnits) {
  CCdxDeviceInfo a, b;
  a.m_SeekTime = 90;
  b.m_SeekTime = 120;
  a.m_PostGaps = 0x00000002;
  b.m_PostGaps = 0x00000501;
  a.m_Flags = 0x00000103;
  b.m_Flags = 0x00000201;
  a.m_CacheSize = 4096;
  b.m_CacheSize = 1024;
  a.Minimum(b);
  EXPECT_EQ(a.m_SeekTime, 120u);
  EXPECT_EQ(a.m_PostGaps, 0x00000001u);
  EXPECT_EQ(a.m_Flags, 0x00000301u);
  EXPECT_EQ(a.m_CacheSize, 1024u);
}

TEST(DeviceInfo, Names) {
  CCdxDeviceInfo info;
  CString text;
  CCdxDeviceInfo::SetText(info.m_Vendor, "ACME");
  CCdxDeviceInfo::SetText(info.m_Product, "Writer");
  info.Name(text, FALSE, FALSE);
  EXPECT_STREQ(text, "ACME Writer");
  CCdxDeviceInfo::SetText(info.m_Alias, "Mine");
  info.m_BusKind = kCdxBusATAPI;
  info.Name(text, TRUE, TRUE);
  EXPECT_STREQ(text, "Mine");
  info.Name(text, FALSE, TRUE);
  EXPECT_NE(std::string(text).find("ACME Writer"), std::string::npos);
  EXPECT_EQ(std::string(text).find(": "), std::string::npos);  // no drive letter
  info.m_DriveLetter = 4;
  info.Name(text, FALSE, TRUE);
  EXPECT_NE(std::string(text).find("E: "), std::string::npos);
  info.m_BusKind = kCdxBusVirtual;
  info.Name(text, FALSE, TRUE);
  EXPECT_STREQ(text, "ACME Writer");
  CCdxDeviceInfo::SetText(info.m_Vendor, "");
  info.Name(text, FALSE, FALSE);
  EXPECT_STREQ(text, "Writer");
}

TEST_F(DeviceDatabase, OemChainAndInheritance) {
  Database(
      "[Base]\nClass=3\nAffinity=00030003h\nFlags=1\nFirmware=1.5\nDescription=Base drive\nCacheSize=512\n"
      "[Derived]\nOem=Base\nFlags=3\n");
  CCdxDeviceInfo info;
  ASSERT_TRUE(info.Read("Derived"));
  EXPECT_EQ(info.m_Class, 3u);
  EXPECT_EQ(info.m_Affinity, 0x00030003u);
  EXPECT_EQ(info.m_Flags, 3u);
  EXPECT_STREQ(info.m_Firmware, "1.5");
  EXPECT_STREQ(info.m_Description, "");  // not inherited
  EXPECT_EQ(info.m_CacheSize, 524288u);
  EXPECT_EQ(info.m_MediumMax, 1u);
}

TEST_F(DeviceDatabase, SectionFailures) {
  Database(
      "[NoClass]\nFlags=1\n"
      "[OnNoClass]\nOem=NoClass\nClass=3\n"
      "[MissingBase]\nOem=Nowhere\nClass=3\n"
      "[CycleA]\nOem=CycleB\nClass=3\n"
      "[CycleB]\nOem=cyclea\nClass=3\n"
      "[Self]\nOem=Self\nClass=3\n");
  struct Case {
    const char* section;
  } cases[] = {{"NoClass"}, {"OnNoClass"}, {"MissingBase"}, {"CycleA"}, {"Self"}};
  for (const Case& c : cases) {
    CCdxDeviceInfo info;
    EXPECT_FALSE(info.Read(c.section)) << c.section;
  }
}

TEST_F(DeviceDatabase, MMCSections) {
  Database(
      "[MMC Base]\nFlagsMMC=5\nSpeedWMMC=7\n[MMC Drive]\nOem=MMC Base\nSpeedRMMC=9\n"
      "[MMC None]\nFlagsMMC=-1\n[MMC Loop]\nOem=MMC Loop\n");
  SCdxDeviceCapaMMC mmc;
  ASSERT_TRUE(CCdxDeviceInfo::ReadMMC("MMC Drive", mmc));
  EXPECT_EQ(mmc.FlagsMMC, 5);
  EXPECT_EQ(mmc.SpeedWMMC, 7u);
  EXPECT_EQ(mmc.SpeedRMMC, 9u);
  EXPECT_FALSE(CCdxDeviceInfo::ReadMMC("MMC None", mmc));
  EXPECT_FALSE(CCdxDeviceInfo::ReadMMC("MMC Absent", mmc));
  EXPECT_FALSE(CCdxDeviceInfo::ReadMMC("MMC Loop", mmc));
}

TEST(DeviceDatabaseShipped, HoldsTheToolkitsRecorders) {
  CdxSetDatabasePath((std::string(QEL_OUT_DIR) + "/qel.inf").c_str());
  CCdxDeviceInfo image;
  ASSERT_TRUE(image.Read("Tamix ImageDisc"));
  EXPECT_EQ(image.m_Class, 1u);
  EXPECT_TRUE(image.Virtual());
  EXPECT_TRUE(image.WriterCD());
  EXPECT_TRUE(image.ReaderCD());
  CCdxDeviceInfo remote;
  ASSERT_TRUE(remote.Read("Tamix RemoteDisc"));
  EXPECT_NE(remote.m_Class, 0u);
  CString section("TOSHIBA SCSI CD-ROM");
  EXPECT_TRUE(CdxGetProfileSectionMatch(section, 8));
  CCdxDeviceInfo toshiba;
  EXPECT_TRUE(toshiba.Read(section));
  EXPECT_EQ(toshiba.m_Class, 4u);
  CdxSetDatabasePath(nullptr);
}

TEST(DeviceInfo, UserSettings) {
  CString file;
  ASSERT_TRUE(GetUserFile(file));
  CCdxDeviceInfo info;
  const std::string vendor = "T" + std::to_string(getpid());
  CCdxDeviceInfo::SetText(info.m_Vendor, vendor.c_str());
  CCdxDeviceInfo::SetText(info.m_Product, "Unit");
  info.m_BusKind = 1;
  info.m_HostAdapter = 2;
  EXPECT_STREQ(info.RegistrySection(), (vendor + "_Unit_1200").c_str());
  char alias[] = "Left drive";
  ASSERT_TRUE(info.Registry(TRUE, alias, nullptr));
  CCdxDeviceInfo other = info;
  other.m_Alias[0] = '\0';
  ASSERT_TRUE(other.Registry(FALSE, nullptr, nullptr));
  EXPECT_STREQ(other.m_Alias, "Left drive");
  EXPECT_STREQ(other.m_Location, "");
  char out[65] = "x";
  char loc[65] = "x";
  other.Registry(FALSE, out, loc);
  EXPECT_STREQ(out, "Left drive");
  EXPECT_STREQ(loc, "");
  WritePrivateProfileString(info.RegistrySection(), nullptr, nullptr, file);
}

}  // namespace
