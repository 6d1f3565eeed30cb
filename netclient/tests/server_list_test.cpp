// The stored server list: its text, the protected passwords, and the
// library's reader.
#include "server_list.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "block.h"
#include "console_settings.h"
#include "exports.h"
#include "qeltest/temp_folder.h"
#include "scrambler.h"
#include "win32/registry.h"

namespace {

// Each test gets its own folder for both the registry and the protection key, so a list stored by
// one test does not appear in the next.
class ServerListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder has to exist first, as both environment values are built from its path.
    folder_ = std::make_unique<qeltest::TempFolder>("serverlist");
    setenv("QEL_REGISTRY_DIR", (folder_->Path() + "/registry").c_str(), 1);
    setenv("QEL_PROTECT_KEY", (folder_->Path() + "/key").c_str(), 1);
  }
  void TearDown() override { unsetenv("QEL_PROTECT_KEY"); }
  // Fields not set here, such as the location and the service port, keep the defaults of
  // StoredServer; the port check of 3700 in the first test relies on that.
  static StoredServer Server(const char* address, const char* user = "", const char* password = "") {
    StoredServer s;
    s.address = address;
    s.hostName = "host";
    s.serverName = "Studio";
    s.version = "4.60";
    s.user = user;
    s.password = password;
    s.loginsRequired = 1;
    return s;
  }
  std::unique_ptr<qeltest::TempFolder> folder_;
};

TEST_F(ServerListTest, PasswordsAreStoredProtectedAndReadBack) {
  const std::string text = FormatServerList({Server("10.0.0.1", "Operator", "Secret1")});
  EXPECT_EQ(text.find("Secret1"), std::string::npos);
  // The closing NUL is part of the string itself, not just the terminator that c_str() supplies.
  EXPECT_EQ(text.back(), '\0');
  const std::vector<StoredServer> back = ParseServerList(text);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].password, "Secret1");
  EXPECT_EQ(back[0].user, "Operator");
  EXPECT_EQ(back[0].servicePort, 3700);
  // The older scrambled form is still read.
  char hex[64];
  ASSERT_EQ(NetScrambleText(const_cast<char*>("Old"), hex, 1, 0, sizeof hex), 1);
  // Byte 1 ends each of the 11 fields and byte 2 closes the entry. Where a digit follows, the
  // separator is written with three octal digits: "\0014.60" is byte 1 and then "4.60", while
  // "\14" would be read as one other character.
  const std::string old = std::string("10.0.0.2\1h\1l\1n\0014.60\0013700\0010\001u\001") + hex + "\0011\0010\1\2";
  EXPECT_EQ(ParseServerList(old).at(0).password, "Old");
}

TEST_F(ServerListTest, DamagedTextsGiveNoBrokenEntries) {
  // The first text needs an explicit length, since a string built from a plain literal would end
  // before its NUL byte. The fifth shows the difference between a damaged field and a damaged
  // structure: the entry is kept and only the bad values are dropped.
  const struct {
    std::string text;
    size_t entries;
  } cases[] = {
      {std::string("\0", 1), 0},
      {"1.1.1.1\1h\1l\1n\1v\0013700\0010\1u\1\0011\0010\1\2", 1},
      {"1.1.1.1\1h\1l\1n\1v\0013700\0010\1u\1\0011\1\2", 0},          // 10 fields
      {"1.1.1.1\1h\1l\1n\1v\0013700\0010\1u\1\0011\0010\1", 0},       // not closed
      {"1.1.1.1\1h\1l\1n\1v\00199999\0010\1u\1zz\0011\0010\1\2", 1},  // bad port and password
      {"\2\2", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseServerList(c.text).size(), c.entries);
  const std::vector<StoredServer> odd = ParseServerList(cases[4].text);
  // 99999 does not fit a 16-bit port and becomes 0; "zz" is not hex and gives an empty password.
  EXPECT_EQ(odd[0].servicePort, 0);
  EXPECT_EQ(odd[0].password, "");
  // Separator bytes in a server's texts are stored as "?".
  StoredServer s = Server("10.0.0.3");
  // Stored unchanged, byte 1 would add a field and byte 2 would close the entry early, so the text
  // could not be read back as one server.
  s.location = "Room\1A\2";
  const std::vector<StoredServer> back = ParseServerList(FormatServerList({s}));
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].location, "Room?A?");
}

TEST_F(ServerListTest, StoringReplacesAndKeepsAtMostTwenty) {
  std::vector<ConsoleServer> table;
  for (int i = 1; i <= 20; ++i) StoreServer(Server(("10.0.0." + std::to_string(i)).c_str()), table);
  EXPECT_EQ(ParseServerList(*ReadServerListValue()).size(), 20u);
  StoreServer(Server("10.0.1.1"), table);
  EXPECT_EQ(ParseServerList(*ReadServerListValue()).size(), 20u);
  EXPECT_EQ(ParseServerList(*ReadServerListValue()).back().address, "10.0.0.20");
  // Storing a stored address replaces its entry, which comes last; 10.0.0.1
  // and 10.0.0.10 are told apart.
  StoreServer(Server("10.0.0.1", "Op", "pw"), table);
  std::vector<StoredServer> list = ParseServerList(*ReadServerListValue());
  EXPECT_EQ(list.size(), 20u);
  EXPECT_EQ(list.back().address, "10.0.0.1");
  EXPECT_EQ(list.back().password, "pw");
  EXPECT_EQ(list[8].address, "10.0.0.10");
}

TEST_F(ServerListTest, TheLibraryReaderHandsOutEntries) {
  std::vector<ConsoleServer> table;
  StoreServer(Server("10.0.0.1", "Operator", "Secret1"), table);
  StoreServer(Server("10.0.0.10"), table);
  int needed = -1, count = -1;
  // A call without a buffer fails with -99 but still reports the count and the size: two entries
  // of 244 bytes make 488. A caller can ask first and allocate afterwards.
  EXPECT_EQ(QELNetEnumServersRegistry(nullptr, 0, &needed, &count), -99);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(needed, 488);
  std::vector<uint8_t> entries(244, 0xEE);
  // A size of 300 has room for one whole entry. The vector holds just those 244 bytes, so the
  // reader must not put part of the second entry into the remaining 56.
  EXPECT_EQ(QELNetEnumServersRegistry(entries.data(), 300, &needed, &count), -99);
  EXPECT_STREQ(reinterpret_cast<char*>(entries.data()), "10.0.0.1");
  EXPECT_STREQ(reinterpret_cast<char*>(entries.data() + 20), "Operator");
  // The reader hands out the password in plain text, although it is stored protected.
  EXPECT_STREQ(reinterpret_cast<char*>(entries.data() + 36), "Secret1");
  EXPECT_EQ(netclient::GetU16(entries.data(), 16), 3700);
  EXPECT_EQ(entries[241], 1);
  entries.assign(488, 0);
  EXPECT_EQ(QELNetEnumServersRegistry(entries.data(), 488, &needed, &count), 0);
  // Entries follow each other without gaps, so the second starts at 244.
  EXPECT_STREQ(reinterpret_cast<char*>(entries.data() + 244), "10.0.0.10");
  // Removing every stored server leaves one NUL byte: no list.
  RemoveStoredServer(Server("10.0.0.1"), true, table);
  RemoveStoredServer(Server("10.0.0.10"), true, table);
  EXPECT_EQ(*ReadServerListValue(), std::string(1, '\0'));
  EXPECT_TRUE(table.empty());
  // An empty list has its own result, -100, distinct from the -99 for too little room, and the
  // count is set back from 2 to 0.
  EXPECT_EQ(QELNetEnumServersRegistry(entries.data(), 488, &needed, &count), -100);
  EXPECT_EQ(count, 0);
}

}  // namespace

namespace {

TEST_F(ServerListTest, ConsoleNumbersAreWrittenBackWithTheirDefaults) {
  const struct {
    ConsoleKey key;
    const char* name;
    int64_t value;
  } cases[] = {{ConsoleKey::Machine, "LocalWebPort", 80},
               {ConsoleKey::Machine, "LocalServicePort", 3700},
               {ConsoleKey::User, "LastServerPort", 3700},
               {ConsoleKey::User, "AutomaticLogin", 0},
               {ConsoleKey::User, "SomethingElse", 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(ReadRegistryNumber(c.key, c.name), c.value) << c.name;
    // The default is stored now: a changed default would not change it.
    HKEY key = nullptr;
    // The key is opened directly because ReadRegistryNumber would supply the default itself and so
    // could not show whether the value had been stored.
    ASSERT_EQ(RegOpenKeyEx(c.key == ConsoleKey::User ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE,
                           c.key == ConsoleKey::User ? "Software\\Tamix\\NetworkConsole"
                                                     : "Software\\Tamix\\MasteringServer",
                           0, KEY_READ, &key),
              ERROR_SUCCESS);
    // 99 is none of the expected values, so a query that leaves `stored` alone cannot pass the
    // comparison.
    DWORD stored = 99, size = 4;
    EXPECT_EQ(RegQueryValueEx(key, c.name, nullptr, nullptr, reinterpret_cast<BYTE*>(&stored), &size), ERROR_SUCCESS);
    EXPECT_EQ(stored, static_cast<DWORD>(c.value));
    RegCloseKey(key);
  }
  // The server's start-up mode reads as the server reads it (0) and is
  // left missing: the value belongs to the server.
  EXPECT_EQ(ReadRegistryNumber(ConsoleKey::Machine, "LocalServiceAutoStartup"), 0);
  {
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Tamix\\MasteringServer", 0, KEY_READ, &key), ERROR_SUCCESS);
    DWORD stored = 99, size = 4;
    EXPECT_NE(RegQueryValueEx(key, "LocalServiceAutoStartup", nullptr, nullptr, reinterpret_cast<BYTE*>(&stored),
                              &size),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
  EXPECT_TRUE(WriteRegistryNumber(ConsoleKey::User, "AutomaticLogin", 1));
  EXPECT_EQ(ReadRegistryNumber(ConsoleKey::User, "AutomaticLogin"), 1);
  std::string value = "unchanged";
  // A missing value still counts as read. With false as the last argument WindowPos comes back as
  // 200 zero bytes; with true, LastServerHost comes back as an empty string.
  EXPECT_TRUE(ReadRegistryValue(ConsoleKey::User, "WindowPos", value, false));
  EXPECT_EQ(value, std::string(200, '\0'));
  EXPECT_TRUE(ReadRegistryValue(ConsoleKey::User, "LastServerHost", value, true));
  EXPECT_EQ(value, "");
  // `value` is empty at this point, so the address found below can come only from the stored
  // value.
  EXPECT_TRUE(WriteRegistryValue(ConsoleKey::User, "LastServerHost", "10.0.0.1", false));
  EXPECT_TRUE(ReadRegistryValue(ConsoleKey::User, "LastServerHost", value, true));
  EXPECT_EQ(value, "10.0.0.1");
}

}  // namespace
