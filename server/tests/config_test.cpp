// Settings: defaults, write-back, the checks of SetValue and the text
// setters, with the message-log entry of each change.
#include <fstream>
#include <string>

#include "config.h"
#include "server_fixture.h"

namespace {

class ConfigTest : public ServerFolderTest {
 protected:
  // The newest message-log entry.
  static const MessageLogEntry* Last(CConfig& config) {
    // The walk starts at the head and follows next to the end, so an empty log gives null. Tests
    // that dereference the result directly rely on an earlier call having logged something.
    const MessageLogEntry* entry = config.GetLogHead();
    while (entry != nullptr && entry->next != nullptr) entry = entry->next;
    return entry;
  }
};

TEST_F(ConfigTest, FirstStartWritesEveryDefault) {
  CConfig config(server_.c_str());
  // The list has gaps, 24 to 29 and 37 to 39. Number 24 is read further down as an example of an
  // unknown setting.
  const int numbers[] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
                         20, 21, 22, 23, 30, 31, 32, 33, 34, 35, 36, 40, 41, 42, 43, 44, 45, 46};
  for (int number : numbers) {
    const ConfigValueInfo* info = FindConfigValue(number);
    // A fatal check, because info is dereferenced on the next lines.
    ASSERT_NE(info, nullptr) << number;
    EXPECT_EQ(StoredDword(info->name), static_cast<long long>(info->defaultValue)) << info->name;
    // This setting is the one whose stored and held values differ, so it is checked separately
    // after the loop.
    if (number != CFG_MAX_QUEUE) {
      EXPECT_EQ(config.GetValue(number), info->defaultValue) << info->name;
    }
  }
  EXPECT_EQ(config.GetValue(CFG_MAX_CONN), 128u);
  EXPECT_EQ(StoredDword("maxQueue"), 0);
  // A stored 0 means unlimited and is held in memory as the largest DWORD.
  EXPECT_EQ(config.GetValue(CFG_MAX_QUEUE), 4294967295u);
  // Logins are required until an operator switches them off.
  EXPECT_EQ(config.GetValue(CFG_IDENTIFICATION), 1u);
  EXPECT_EQ(config.ClassOfHost("10.0.0.1"), 0u);
  // Numbers without a setting also read as all ones, so this result alone cannot be told apart
  // from an unlimited queue.
  EXPECT_EQ(config.GetValue(24), 4294967295u);
  EXPECT_EQ(config.GetValue(0), 4294967295u);
  // Other values of the key get their default when first read.
  EXPECT_EQ(config.ReadSetting(nullptr, "Jobs"), 0u);
  EXPECT_EQ(StoredDword("Jobs"), 0);
  EXPECT_EQ(config.ReadSetting("Writer 1", "Enabled", 1), 1u);
  EXPECT_EQ(config.GetServerName(), "Network CD/DVD Mastering Server");
  EXPECT_EQ(config.GetServerLocation(), "Unknown location");
  // Unlike the numeric defaults, the fallback name is only returned and not written to the
  // registry.
  EXPECT_FALSE(HasValue("serverName"));
}

TEST_F(ConfigTest, StoredValuesOutOfRangeAreCorrected) {
  // The registry has to be filled before the CConfig is constructed, since that is when the values
  // are read.
  SetDword("maxConn", 500);
  SetDword("identification", 0);
  SetDword("maxQueue", 12);
  SetText("serverLocation", std::string(10001, 'x'));
  SetText("serverName", "Disc tower");
  CConfig config(server_.c_str());
  EXPECT_EQ(config.GetValue(CFG_MAX_CONN), 128u);
  // The correction is also written back: 500 is above the limit of 128, so the stored value is
  // replaced as well.
  EXPECT_EQ(StoredDword("maxConn"), 128);
  EXPECT_EQ(config.GetValue(CFG_IDENTIFICATION), 0u);
  // With identification stored as 0, an arbitrary user gets class 3 and an arbitrary password is
  // accepted.
  EXPECT_EQ(config.ClassOfUser("anyone"), 3u);
  EXPECT_TRUE(config.CheckPassword("anyone", "x"));
  EXPECT_EQ(config.GetValue(CFG_MAX_QUEUE), 12u);
  // Longer than the read buffer: read as empty.
  EXPECT_EQ(config.GetServerLocation(), "Unknown location");
  EXPECT_EQ(config.GetServerName(), "Disc tower");
}

// One SetValue call with its expected result. The rows run in order on a single CConfig, so a
// refused row expects the value left by an earlier row or the default.
struct SetCase {
  int number;
  LONG value;
  bool accepted;
  // Compared for refused rows too, where it is the unchanged value.
  DWORD memory;      // value held afterwards (when accepted)
  long long stored;  // registry afterwards (-2: not checked)
  DWORD type;
  const char* text;
};

TEST_F(ConfigTest, SetValueChecksStoresAndLogs) {
  // Refusal and clamping differ by setting: -5 for number 13 is accepted and becomes 0, while -3
  // for number 45 is refused. Drives count from A: as 0, so 2 is logged as C:. Number 18 is a bit
  // mask: 5 is binary 101, bits 0 and 2, hence A: and C:.
  const SetCase cases[] = {
      {1, 0, true, 0, 0, 0, "Write speed for Audio CDs set to MAX."},
      {1, 16, true, 16, 16, 0, "Write speed for Audio CDs set to '16'."},
      {1, -1, false, 16, 16, 1, "Warning. Write speed for Audio CDs not changed to '-1'."},
      {7, 0, false, 128, 128, 1, "Warning. Max connections not changed to '0'."},
      {7, 129, false, 128, 128, 1, "Warning. Max connections not changed to '129'."},
      {7, 12, true, 12, 12, 0, "Max connections set to '12'"},
      {10, 0, true, 4294967295u, 0, 0, "Max jobs in queue set to '0' (unlimited)."},
      {10, 5, true, 5, 5, 0, "Max jobs in queue set to '5'."},
      {13, -5, true, 0, 0, 0, "Web timeout set to '0'."},
      {14, 2, true, 2, 2, 0, "Cache disk set to 'C:'."},
      {14, 3, false, 2, 2, 1, "Warning. Cache disk not set to 'D:'."},
      {18, 5, true, 5, 5, 0, "Disk array set to unit(s): 'A: C: '."},
      {19, 0, true, 0, 0, 0, "User security set to '0'."},
      {20, 3, true, 3, 3, 0, "Write speed for DVDs set to '2.4'."},
      {20, -1, false, 3, 3, 1, "Warning. Write speed for DVDs not changed to '-1'."},
      {20, 0, true, 0, 0, 0, "Write speed for DVDs set to MAX."},
      {21, 0x28, true, 0x28, 0x28, 0, "Record capability parameters changed."},
      {45, -3, false, 0, 0, 1, "Warning. Superuser Max jobs in queue not set to '-3'."},
      {36, 0, true, 0, 0, 0, "User Accept CD-DA image processing set to 0."},
  };
  CConfig config(server_.c_str());
  for (const SetCase& c : cases) {
    EXPECT_EQ(config.SetValue(c.number, c.value) != FALSE, c.accepted) << c.number << " " << c.value;
    EXPECT_EQ(config.GetValue(c.number), c.memory) << c.number << " " << c.value;
    EXPECT_EQ(StoredDword(FindConfigValue(c.number)->name), c.stored) << c.number << " " << c.value;
    const MessageLogEntry* entry = Last(config);
    // Refused changes must leave an entry as well, so a null here fails for every row.
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(entry->text, c.text);
    EXPECT_EQ(entry->type, c.type);
    // SetValue called without naming a user logs this placeholder and an empty address.
    EXPECT_STREQ(entry->user, "<OPERATOR>");
    EXPECT_STREQ(entry->address, "");
  }
}

TEST_F(ConfigTest, PrintFlagsLogTheFirstChangedBitOnly) {
  CConfig config(server_.c_str());
  // 6 is binary 110; the entry is about bit 1, the lower of the two.
  ASSERT_TRUE(config.SetValue(CFG_PRINT_FLAGS, 6));
  EXPECT_STREQ(Last(config)->text, "Print default label set to '1'.");
  const MessageLogEntry* before = Last(config);
  ASSERT_TRUE(config.SetValue(CFG_PRINT_FLAGS, 6));
  // Comparing the pointers proves that no entry was appended, even though the call returned true.
  EXPECT_EQ(Last(config), before);  // nothing changed: no entry
  // Going from 110 to 100 clears bit 1 alone, so the same label is logged with 0.
  ASSERT_TRUE(config.SetValue(CFG_PRINT_FLAGS, 4));
  EXPECT_STREQ(Last(config)->text, "Print default label set to '0'.");
}

TEST_F(ConfigTest, UnknownNumbersAndResolveAddressAreRefusedSilently) {
  CConfig config(server_.c_str());
  EXPECT_FALSE(config.SetValue(CFG_RESOLVE_IP_ADDRESS, 1));
  EXPECT_FALSE(config.SetValue(99, 1));
  // These refusals leave no warning, unlike values out of range. The null head also shows that a
  // start with defaults logs nothing.
  EXPECT_EQ(config.GetLogHead(), nullptr);
}

TEST_F(ConfigTest, TextSettersCheckLengthsAndFiles) {
  CConfig config(server_.c_str());
  // One character over the limit of 50: the call logs a warning and the old name stays.
  config.SetServerName(std::string(51, 'n').c_str());
  EXPECT_EQ(Last(config)->type, 1u);
  EXPECT_EQ(config.GetServerName(), "Network CD/DVD Mastering Server");
  config.SetServerName(std::string(50, 'n').c_str());
  EXPECT_EQ(config.GetServerName(), std::string(50, 'n').c_str());
  EXPECT_STREQ(Last(config)->text, ("Description set to '" + std::string(50, 'n') + "'.").c_str());
  // Characters, not bytes: 50 two-byte letters fit.
  std::string umlauts;
  // The result is 100 bytes long, so a limit counted in bytes would refuse it.
  for (int i = 0; i < 50; ++i) umlauts += "\xC3\xA4";
  config.SetServerName(umlauts.c_str());
  EXPECT_EQ(config.GetServerName(), umlauts.c_str());

  config.SetServerLocation(std::string(81, 'l').c_str());
  EXPECT_EQ(Last(config)->type, 1u);
  config.SetServerLocation("Second floor");
  EXPECT_EQ(config.GetServerLocation(), "Second floor");

  // The image must exist in the backgrounds folder before the setter is called, or the name is
  // refused.
  std::ofstream(server_ + "/backgrounds/tray.jpg") << "x";
  config.SetBackgroundImage("tray.jpg");
  EXPECT_EQ(config.GetBackgroundImage(), "tray.jpg");
  config.SetBackgroundImage("missing.jpg");
  EXPECT_STREQ(Last(config)->text, "Warning. Background image not set to 'missing.jpg'.");
  // The file really exists, so the refusal comes from leaving the folder and not from a missing
  // file.
  std::ofstream(server_ + "/outside.jpg") << "x";
  config.SetBackgroundImage("../outside.jpg");
  EXPECT_EQ(Last(config)->type, 1u);
  EXPECT_EQ(config.GetBackgroundImage(), "tray.jpg");
  // An empty name clears the image and is not looked up as a file.
  config.SetBackgroundImage("");
  EXPECT_EQ(config.GetBackgroundImage(), "");

  CConfig::SetPrinterEnumerator([] { return std::vector<std::string>{"Label printer"}; });
  // Printer names must match exactly, including case.
  config.SetPrinter("label printer");
  EXPECT_STREQ(Last(config)->text, "Warning. Printer not set to 'label printer'.");
  config.SetPrinter("Label printer");
  EXPECT_EQ(config.GetPrinter(), "Label printer");
  // The enumerator is static and outlives this config, so the test's list is removed before other
  // tests run.
  CConfig::SetPrinterEnumerator(nullptr);

  // What was stored comes back at the next start.
  CConfig second(server_.c_str());
  EXPECT_EQ(second.GetServerLocation(), "Second floor");
  EXPECT_EQ(second.GetPrinter(), "Label printer");
}

// A background name stored in the registry passes the setter's check at
// start: one that leaves the folder, or names no file, is dropped with the
// setter's warning; a good one is kept.
TEST_F(ConfigTest, StoredBackgroundNameIsCheckedAtStart) {
  std::ofstream(server_ + "/backgrounds/tray.jpg") << "x";
  const struct {
    const char* stored;
    const char* kept;
  } cases[] = {
      {"../../etc/passwd", ""}, {"/etc/passwd", ""},      {"..", ""},
      {"missing.jpg", ""},      {"tray.jpg", "tray.jpg"}, {"", ""},
  };
  // Each pass builds a new CConfig, because the stored name is checked during construction.
  for (const auto& c : cases) {
    SetText("backgroundImage", c.stored);
    CConfig config(server_.c_str());
    EXPECT_EQ(config.GetBackgroundImage(), c.kept) << c.stored;
    bool warned = Last(config) != nullptr &&
                  std::string(Last(config)->text) ==
                      std::string("Warning. Background image not set to '") + c.stored + "'.";
    // A warning is expected exactly when the name was dropped. The empty name is kept as it is, so
    // it gives none.
    EXPECT_EQ(warned, std::string(c.kept) != c.stored) << c.stored;
  }
}

// Without a registry to read, every setting has its default, never all
// ones.
TEST_F(ConfigTest, UnreadableRegistryGivesTheDefaults) {
  // A regular file stands where a parent folder would be needed, so the registry path below it
  // cannot be opened or created, whatever rights the test runs with.
  std::ofstream(root_ + "/plain-file") << "x";
  setenv("QEL_REGISTRY_DIR", (root_ + "/plain-file/registry").c_str(), 1);
  CConfig config(server_.c_str());
  EXPECT_EQ(config.GetValue(CFG_MAX_CONN), 128u);
  EXPECT_EQ(config.GetValue(CFG_ACCEPT_JOB), 1u);
  EXPECT_EQ(config.GetValue(CFG_CACHE_DISK), 2u);
  EXPECT_EQ(config.GetValue(CFG_IDENTIFICATION), 1u);
  EXPECT_EQ(config.GetValue(CFG_AUDIO_SPEED), 0u);
  EXPECT_EQ(config.ReadSetting(nullptr, "Jobs", 0), 0u);
  // The variable belongs to the whole process, so it is pointed back at the usual test folder.
  setenv("QEL_REGISTRY_DIR", (root_ + "/registry").c_str(), 1);
}

TEST(DriveLetter, ReplacesTheFirstCharacter) {
  // A writable array is needed because the letter is changed in place. Index 4 counts from A as 0
  // and gives E.
  char path[] = "C:\\Tamix Work\\";
  EXPECT_STREQ(SetDriveLetter(path, 4), "E:\\Tamix Work\\");
  // An empty string has only its terminator, which must not be overwritten.
  char empty[] = "";
  EXPECT_STREQ(SetDriveLetter(empty, 4), "");
}

}  // namespace
