/*
 * Checks the registry calls and the hive files under them, user.reg for the user root and
 * machine.reg for the machine root. The fixture points QEL_REGISTRY_DIR at a fresh folder, so a
 * test can read the files as text, plant a prepared one before the first call, or switch to
 * another folder to force a fresh read. Tests with several processes start this program again as
 * RegistryChildProcess.Role, where a variable picks the job. The last tests cover batches, which
 * hold changes back in memory and write them together.
 */
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process_support.h"
#include "win32/registry.h"
#include "win32/registry_batch.h"

namespace {

using childtest::ReadFile;
using childtest::SpawnSelf;
using childtest::WaitExit;
using childtest::WriteFile;

// Returns the filler that value starts with when the query writes nothing, so a failed read does
// not pass for a stored 0. A test that expects a failure passes rc and checks the code.
DWORD QueryDword(HKEY key, const char* name, LSTATUS* rc = nullptr) {
  DWORD value = 0xDEADBEEF, size = sizeof value, type = 0;
  LSTATUS r = RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  if (rc) *rc = r;
  return value;
}

LSTATUS SetDword(HKEY key, const char* name, DWORD value) {
  return RegSetValueEx(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

// Stores the terminator as part of the data, so "hello" takes 6 bytes. The sizes expected in the
// buffer and info tests include it.
LSTATUS SetText(HKEY key, const char* name, const std::string& text) {
  return RegSetValueEx(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>(text.size() + 1));
}

// Asks for the size first and then for the data, which keeps zero bytes and odd lengths intact.
// The second call may report fewer bytes than the first, hence the resize. rc must not be null;
// when the first call fails it holds the code and the result is empty.
std::string QueryRaw(HKEY key, const char* name, DWORD* type, LSTATUS* rc) {
  DWORD size = 0;
  *rc = RegQueryValueEx(key, name, nullptr, type, nullptr, &size);
  if (*rc != ERROR_SUCCESS) return std::string();
  std::string data(size, '\0');
  *rc = RegQueryValueEx(key, name, nullptr, type, reinterpret_cast<BYTE*>(data.data()), &size);
  data.resize(size);
  return data;
}

// Gives a test its own registry folder and puts the former QEL_REGISTRY_DIR back afterwards. A
// spawned child has to see the same value to work on the same hives.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qel-registry-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    const char* old = getenv("QEL_REGISTRY_DIR");
    hadOld_ = old != nullptr;
    if (old) old_ = old;
    setenv("QEL_REGISTRY_DIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    if (hadOld_) setenv("QEL_REGISTRY_DIR", old_.c_str(), 1);
    else unsetenv("QEL_REGISTRY_DIR");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Opens the key or creates it, and the caller closes the handle. An ASSERT would not compile in
  // a function that returns a value, so this is an EXPECT and the test goes on after a failure.
  HKEY Create(HKEY root, const char* path) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyEx(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), ERROR_SUCCESS);
    return key;
  }

  std::string dir_;
  std::string old_;
  // Keeps a variable that was unset apart from one that was set to "", so that TearDown restores
  // the right state.
  bool hadOld_ = false;
};

}  // namespace

// The second process of the cross-process tests; skipped when run on its own.
TEST(RegistryChildProcess, Role) {
  // The parent test names the job in this variable; without it the case does no registry work.
  const char* role = getenv("QEL_REG_CHILD_ROLE");
  if (!role) GTEST_SKIP() << "second process of the registry tests";
  std::string r = role;
  if (r == "read-then-write") {
    HKEY key;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Tamix\\Test", 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    EXPECT_EQ(QueryDword(key, "FromParent"), 1234u);
    LSTATUS rc;
    DWORD type;
    EXPECT_EQ(QueryRaw(key, "Text", &type, &rc), std::string("hello\0", 6));
    EXPECT_EQ(SetText(key, "FromChild", "child"), ERROR_SUCCESS);
    RegCloseKey(key);
  } else if (r == "set-many") {
    // The parent has to set QEL_REG_PREFIX along with this role, since a string cannot be built
    // from a null pointer.
    std::string prefix = getenv("QEL_REG_PREFIX");
    for (int i = 0; i < 40; ++i) {
      // Creating and closing the key in each round puts key creation into the race with the other
      // writers, not just value changes.
      HKEY key;
      ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Software\\Tamix\\MasteringServer", 0, nullptr, 0, KEY_ALL_ACCESS,
                               nullptr, &key, nullptr),
                ERROR_SUCCESS);
      ASSERT_EQ(SetDword(key, (prefix + std::to_string(i)).c_str(), static_cast<DWORD>(i)), ERROR_SUCCESS);
      RegCloseKey(key);
    }
  } else if (r == "hammer") {
    HKEY key;
    ASSERT_EQ(RegCreateKey(HKEY_CURRENT_USER, "Software\\Tamix\\Hammer", &key), ERROR_SUCCESS);
    // Each version of the blob is one byte repeated 32768 times, from 1 up to 100. A reader can
    // tell a mixture of versions by two different bytes, and the final version by the value 100.
    std::string blob(32768, '\0');
    for (int i = 1; i <= 100; ++i) {
      memset(blob.data(), i, blob.size());
      ASSERT_EQ(RegSetValueEx(key, "Blob", 0, REG_BINARY, reinterpret_cast<const BYTE*>(blob.data()),
                              static_cast<DWORD>(blob.size())),
                ERROR_SUCCESS);
    }
    RegCloseKey(key);
  } else if (r == "batch-then-end") {
    // Ends inside a batch, as a crash would: nothing of it is written.
    win32::RegistryBatch batch;
    HKEY key;
    ASSERT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, "Software\\Tamix\\Batch", &key), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(key, "Kept", 2), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(key, "Lost", 3), ERROR_SUCCESS);
    // _exit runs no destructors, so the batch object gets no chance to finish on the way out, as
    // it would on a plain return. Status 0 also tells the parent that the ASSERTs above held.
    _exit(0);
  } else {
    FAIL() << "unknown role " << r;
  }
}

// Sets one value under each root and looks at the text of both files to see that they do not mix.
// Numbers are written as eight hex digits, so 128 appears as dword:00000080.
TEST_F(RegistryTest, HivesFollowTheRedirection) {
  EXPECT_EQ(win32::RegistryHivePath(false), dir_ + "/user.reg");
  EXPECT_EQ(win32::RegistryHivePath(true), dir_ + "/machine.reg");
  HKEY user = Create(HKEY_CURRENT_USER, "Software\\Tamix\\Spinvault\\Settings");
  HKEY machine = Create(HKEY_LOCAL_MACHINE, "Software\\Tamix\\MasteringServer");
  EXPECT_EQ(SetDword(user, "CacheMB", 128), ERROR_SUCCESS);
  EXPECT_EQ(SetDword(machine, "maxConn", 128), ERROR_SUCCESS);
  RegCloseKey(user);
  RegCloseKey(machine);
  std::string userText = ReadFile(dir_ + "/user.reg");
  std::string machineText = ReadFile(dir_ + "/machine.reg");
  EXPECT_NE(userText.find("[Software\\Tamix\\Spinvault\\Settings]\n\"CacheMB\"=dword:00000080\n"), std::string::npos)
      << userText;
  EXPECT_EQ(userText.find("maxConn"), std::string::npos);
  EXPECT_NE(machineText.find("\"maxConn\"=dword:00000080"), std::string::npos) << machineText;

  // Without the redirection the user hive sits in the configuration folder.
  unsetenv("QEL_REGISTRY_DIR");
  setenv("XDG_CONFIG_HOME", (dir_ + "/config").c_str(), 1);
  EXPECT_EQ(win32::RegistryHivePath(false), dir_ + "/config/qel/registry/user.reg");
  unsetenv("XDG_CONFIG_HOME");
  std::string machinePath = win32::RegistryHivePath(true);
  // The machine hive may sit in the system folder or in another folder named qel, so both are
  // accepted. The suffix "/qel/machine.reg" has 16 characters, and the size check before substr
  // keeps the start position from going below zero.
  EXPECT_TRUE(machinePath == "/var/lib/qel/registry/machine.reg" ||
              (machinePath.size() > 16 && machinePath.substr(machinePath.size() - 16) == "/qel/machine.reg"))
      << machinePath;
  setenv("QEL_REGISTRY_DIR", dir_.c_str(), 1);
}

// Data that does not fit its type has to come back as it was: a REG_DWORD of 3 bytes, a REG_SZ
// without a terminator or with a zero in the middle, a type number with no name. Names with a
// quote, a backslash, "=" and a control byte test the escaping in the file, and "" stands for the
// key's default value.
TEST_F(RegistryTest, EveryTypeSurvivesTheFile) {
  struct Row {
    const char* name;
    DWORD type;
    // Built with explicit lengths where the data holds zero bytes, because a plain literal would
    // end at the first one.
    std::string data;
  } rows[] = {
      {"Text", REG_SZ, std::string("C:\\Temp \"quoted\"\ttab\nline\0", 27)},
      {"Expand", REG_EXPAND_SZ, std::string("%HOME%\\x\0", 9)},
      {"Dword", REG_DWORD, std::string("\x78\x56\x34\x12", 4)},
      {"Qword", REG_QWORD, std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8)},
      {"Multi", REG_MULTI_SZ, std::string("one\0two words\0\0", 16)},
      {"EmptyMulti", REG_MULTI_SZ, std::string("\0", 1)},
      {"Unterminated", REG_SZ, std::string("no terminator")},
      {"ServerList", REG_SZ, std::string("a\0b\0", 4)},
      {"ShortDword", REG_DWORD, std::string("\x01\x02\x03", 3)},
      {"Empty", REG_BINARY, std::string()},
      {"None", REG_NONE, std::string("\x00\xff", 2)},
      {"Odd type", 0x12345678, std::string("xyz")},
      {"na\"me\\with=odd\x01chars", REG_SZ, std::string("v\0", 2)},
      {"", REG_SZ, std::string("default value\0", 14)},
  };
  // Holds the 256 byte values once each, so a byte that the binary form spoils would show.
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  HKEY key = Create(HKEY_CURRENT_USER, "Software\\Tamix\\Types");
  for (const Row& row : rows) {
    ASSERT_EQ(RegSetValueEx(key, row.name, 0, row.type, reinterpret_cast<const BYTE*>(row.data.data()),
                            static_cast<DWORD>(row.data.size())),
              ERROR_SUCCESS)
        << row.name;
  }
  ASSERT_EQ(RegSetValueEx(key, "Bytes", 0, REG_BINARY, reinterpret_cast<const BYTE*>(all.data()), 256), ERROR_SUCCESS);
  RegCloseKey(key);
  // A value may also sit directly at a root, outside a named key, and has to survive the copy as
  // well.
  ASSERT_EQ(SetDword(HKEY_CURRENT_USER, "AtTheRoot", 9), ERROR_SUCCESS);

  // A copy of the file read by a fresh hive (another folder) gives the same.
  std::string copyDir = dir_ + "/copy";
  std::filesystem::create_directory(copyDir);
  std::filesystem::copy_file(dir_ + "/user.reg", copyDir + "/user.reg");
  // With a new folder the values have to come from the copied file and not from what this process
  // already holds in memory.
  setenv("QEL_REGISTRY_DIR", copyDir.c_str(), 1);
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Tamix\\Types", 0, KEY_READ, &key), ERROR_SUCCESS);
  for (const Row& row : rows) {
    DWORD type = 0;
    LSTATUS rc;
    std::string data = QueryRaw(key, row.name, &type, &rc);
    EXPECT_EQ(rc, ERROR_SUCCESS) << row.name;
    EXPECT_EQ(type, row.type) << row.name;
    EXPECT_EQ(data, row.data) << row.name;
  }
  DWORD type;
  LSTATUS rc;
  EXPECT_EQ(QueryRaw(key, "Bytes", &type, &rc), all);
  RegCloseKey(key);
  EXPECT_EQ(QueryDword(HKEY_CURRENT_USER, "AtTheRoot"), 9u);
}

// The text has 31 characters, so its stored size is 32. A null buffer asks for the size. A buffer
// that is too short gives ERROR_MORE_DATA, with the needed size and the type filled in.
TEST_F(RegistryTest, QueryBufferRules) {
  HKEY key = Create(HKEY_LOCAL_MACHINE, "Software\\Tamix\\MasteringServer");
  ASSERT_EQ(SetText(key, "serverName", "Network CD/DVD Mastering Server"), ERROR_SUCCESS);
  DWORD type = 0, size = 0;
  EXPECT_EQ(RegQueryValueEx(key, "serverName", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(size, 32u);
  // The known text shows whether the failed read wrote a part of the value into the buffer.
  char small[8] = "unset";
  size = sizeof small;
  type = 0;
  EXPECT_EQ(RegQueryValueEx(key, "serverName", nullptr, &type, reinterpret_cast<BYTE*>(small), &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 32u);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_STREQ(small, "unset");
  char exact[32];
  size = sizeof exact;
  EXPECT_EQ(RegQueryValueEx(key, "serverName", nullptr, nullptr, reinterpret_cast<BYTE*>(exact), &size), ERROR_SUCCESS);
  EXPECT_STREQ(exact, "Network CD/DVD Mastering Server");
  // A four-byte read of a longer value (the server reads settings so).
  DWORD four = 0;
  size = sizeof four;
  EXPECT_EQ(RegQueryValueEx(key, "serverName", nullptr, nullptr, reinterpret_cast<BYTE*>(&four), &size),
            ERROR_MORE_DATA);
  // A buffer without a size is refused, because the room in it is unknown. Leaving out both is
  // accepted, as the last query shows, and just tells whether the value exists.
  EXPECT_EQ(RegQueryValueEx(key, "serverName", nullptr, nullptr, reinterpret_cast<BYTE*>(exact), nullptr),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegQueryValueEx(key, "missing", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegQueryValueEx(key, "serverName", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  RegCloseKey(key);
}

// A key or value found under another spelling is the same entry and keeps the spelling of its
// creation. Setting CACHEMB changes CacheMB from 64 to 65, and the enumeration then finds one
// value, still named CacheMB.
TEST_F(RegistryTest, NamesIgnoreCaseAndKeepIt) {
  HKEY key = Create(HKEY_CURRENT_USER, "Software\\Tamix\\Spinvault");
  ASSERT_EQ(SetDword(key, "CacheMB", 64), ERROR_SUCCESS);
  RegCloseKey(key);
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "SOFTWARE\\tamix\\SPINVAULT", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                           &key, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  EXPECT_EQ(QueryDword(key, "cachemb"), 64u);
  ASSERT_EQ(SetDword(key, "CACHEMB", 65), ERROR_SUCCESS);
  char name[32];
  DWORD nameSize = sizeof name, type, data, dataSize = sizeof data;
  ASSERT_EQ(RegEnumValue(key, 0, name, &nameSize, nullptr, &type, reinterpret_cast<BYTE*>(&data), &dataSize),
            ERROR_SUCCESS);
  EXPECT_STREQ(name, "CacheMB");
  // On entry the size is the room in the buffer; on return it is the length of the name without
  // its terminator.
  EXPECT_EQ(nameSize, 7u);
  EXPECT_EQ(data, 65u);
  EXPECT_EQ(RegEnumValue(key, 1, name, &nameSize, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  RegCloseKey(key);

  HKEY tamix;
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "software\\TAMIX", 0, KEY_READ, &tamix), ERROR_SUCCESS);
  // The enumeration above left 7 in nameSize, too little for the 9 characters of "Spinvault", so
  // the full room is set again.
  nameSize = sizeof name;
  ASSERT_EQ(RegEnumKeyEx(tamix, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_STREQ(name, "Spinvault");
  RegCloseKey(tamix);
}

// Subkeys come back sorted without regard to case, while values come back in the order in which
// they were first set.
TEST_F(RegistryTest, EnumerationOrderAndInfo) {
  HKEY key = Create(HKEY_CURRENT_USER, "Software\\Order");
  for (const char* sub : {"beta", "Alpha", "gamma", "_under", "Delta", "alpha2"}) {
    HKEY child = Create(key, sub);
    RegCloseKey(child);
  }
  for (const char* value : {"zeta", "Alpha", "mid"}) ASSERT_EQ(SetDword(key, value, 1), ERROR_SUCCESS);
  ASSERT_EQ(SetText(key, "longest-value-name", "0123456789"), ERROR_SUCCESS);

  // The case used for comparing decides where "_" lands: at 0x5F it follows "Z" (0x5A) but comes
  // before "a" (0x61).
  std::vector<std::string> keys;
  char name[64];
  for (DWORD i = 0;; ++i) {
    // The call overwrites size with the length of the name, so each round has to start with the
    // full room again.
    DWORD size = sizeof name;
    LSTATUS rc = RegEnumKeyEx(key, i, name, &size, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(rc, ERROR_SUCCESS);
    keys.push_back(name);
  }
  // Case-insensitive order ("_" sorts after the letters, as upper case).
  EXPECT_EQ(keys, (std::vector<std::string>{"Alpha", "alpha2", "beta", "Delta", "gamma", "_under"}));
  std::vector<std::string> values;
  for (DWORD i = 0;; ++i) {
    DWORD size = sizeof name;
    if (RegEnumValue(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    values.push_back(name);
  }
  EXPECT_EQ(values, (std::vector<std::string>{"zeta", "Alpha", "mid", "longest-value-name"}));

  // Room for 3 cannot hold "Alpha", the first key in sorted order, which needs 6 with its
  // terminator.
  DWORD short3 = 3;
  EXPECT_EQ(RegEnumKeyEx(key, 0, name, &short3, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  // Index 3 is longest-value-name. Its 10 characters and the terminator make 11 bytes, and the
  // call reports that size although the buffer holds 2.
  DWORD dataSize = 2, nameSize = sizeof name;
  BYTE data[2];
  EXPECT_EQ(RegEnumValue(key, 3, name, &nameSize, nullptr, nullptr, data, &dataSize), ERROR_MORE_DATA);
  EXPECT_EQ(dataSize, 11u);
  char buf[16];
  EXPECT_EQ(RegEnumKey(key, 1, buf, sizeof buf), ERROR_SUCCESS);
  EXPECT_STREQ(buf, "alpha2");

  // Name lengths leave out the terminator, data sizes include it. The longest subkey names,
  // "alpha2" and "_under", have 6 characters, "longest-value-name" has 18, and its text takes 11
  // bytes.
  DWORD subKeys, maxSub, nValues, maxName, maxData;
  FILETIME when{};
  ASSERT_EQ(RegQueryInfoKey(key, nullptr, nullptr, nullptr, &subKeys, &maxSub, nullptr, &nValues, &maxName, &maxData,
                            nullptr, &when),
            ERROR_SUCCESS);
  EXPECT_EQ(subKeys, 6u);
  EXPECT_EQ(maxSub, 6u);
  EXPECT_EQ(nValues, 4u);
  EXPECT_EQ(maxName, 18u);
  EXPECT_EQ(maxData, 11u);
  // A FILETIME counts steps of 100 ns from the year 1601, so its high half is non-zero from about
  // seven minutes after that start. Zero would mean that no time was filled in.
  EXPECT_NE(when.dwHighDateTime, 0u);
  RegCloseKey(key);
}

// The order of the steps matters: Child cannot go while Grandchild is below it, Grandchild goes
// while its handle is still open, and a new tree below Child is then removed in one call.
TEST_F(RegistryTest, DeletingKeysAndValues) {
  HKEY key = Create(HKEY_CURRENT_USER, "Software\\Del\\Child\\Grandchild");
  ASSERT_EQ(SetDword(key, "v", 1), ERROR_SUCCESS);
  HKEY del;
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Del", 0, KEY_ALL_ACCESS, &del), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKey(del, "Child"), ERROR_ACCESS_DENIED);  // it has a subkey
  EXPECT_EQ(RegDeleteKey(del, "Missing"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteValue(key, "nope"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKey(del, "Child\\Grandchild"), ERROR_SUCCESS);
  // The handle of a deleted key answers ERROR_KEY_DELETED.
  EXPECT_EQ(SetDword(key, "v", 2), ERROR_KEY_DELETED);
  LSTATUS rc;
  QueryDword(key, "v", &rc);
  EXPECT_EQ(rc, ERROR_KEY_DELETED);
  RegCloseKey(key);

  key = Create(del, "Child\\Again\\Deeper");
  ASSERT_EQ(SetDword(key, "x", 1), ERROR_SUCCESS);
  RegCloseKey(key);
  ASSERT_EQ(SetDword(del, "kept", 1), ERROR_SUCCESS);
  // Takes Child with Again and Deeper below it and leaves the value beside it alone, whereas
  // RegDeleteKey refused a key with a subkey.
  EXPECT_EQ(RegDeleteTree(del, "Child"), ERROR_SUCCESS);
  HKEY gone;
  EXPECT_EQ(RegOpenKeyEx(del, "Child", 0, KEY_READ, &gone), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(QueryDword(del, "kept"), 1u);
  EXPECT_EQ(RegDeleteTree(del, nullptr), ERROR_SUCCESS);  // empties the key itself
  QueryDword(del, "kept", &rc);
  EXPECT_EQ(rc, ERROR_FILE_NOT_FOUND);
  // With a null subkey the contents go but the key stays, so it can still be opened.
  EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Del", 0, KEY_READ, &gone), ERROR_SUCCESS);
  RegCloseKey(gone);
  RegCloseKey(del);
  // An empty path names the root itself, which cannot be deleted.
  EXPECT_EQ(RegDeleteKey(HKEY_CURRENT_USER, ""), ERROR_ACCESS_DENIED);
}

// Access belongs to the handle: one opened with KEY_READ refuses a write, although the key was
// created with full access just before. A closed handle is recognised and gives
// ERROR_INVALID_HANDLE, on a second close as well as on a query.
TEST_F(RegistryTest, HandlesAndAccess) {
  HKEY key = Create(HKEY_CURRENT_USER, "Software\\Access");
  RegCloseKey(key);
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Access", 0, KEY_READ, &key), ERROR_SUCCESS);
  EXPECT_EQ(SetDword(key, "x", 1), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
  LSTATUS rc;
  QueryDword(key, "x", &rc);
  EXPECT_EQ(rc, ERROR_INVALID_HANDLE);
  // Closing a predefined root is accepted, so a caller need not tell a root from a key it has
  // opened.
  EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
  EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "\\Software", 0, KEY_READ, &key), ERROR_BAD_PATHNAME);
  // Software exists at this point, so the failure comes from the null result pointer and not from
  // the path.
  EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software", 0, KEY_READ, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegFlushKey(HKEY_CURRENT_USER), ERROR_SUCCESS);
}

// Looking up a hardware key gives the plain "not found" answer. HKEY_DYN_DATA also refuses new
// keys and values and lists as empty, while the machine root is an ordinary one that holds nothing
// yet in this test.
TEST_F(RegistryTest, HardwareKeysDoNotExist) {
  HKEY key;
  EXPECT_EQ(RegOpenKeyEx(HKEY_DYN_DATA, "Config Manager\\Enum", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Enum\\SCSI", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\Cdrom", 0, KEY_READ, &key),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegCreateKey(HKEY_DYN_DATA, "Config Manager", &key), ERROR_ACCESS_DENIED);
  EXPECT_EQ(SetDword(HKEY_DYN_DATA, "x", 1), ERROR_ACCESS_DENIED);
  char name[16];
  EXPECT_EQ(RegEnumKey(HKEY_DYN_DATA, 0, name, sizeof name), ERROR_NO_MORE_ITEMS);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/machine.reg"));  // reads create nothing
}

// Writes through one root and reads through the other. The write names the default value "" and
// the read passes null; both mean the same value.
TEST_F(RegistryTest, ClassesRootIsMachineSoftwareClasses) {
  HKEY key = Create(HKEY_CLASSES_ROOT, ".rkw");
  ASSERT_EQ(SetText(key, "", "Spinvault.Document"), ERROR_SUCCESS);
  RegCloseKey(key);
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Classes\\.rkw", 0, KEY_READ, &key), ERROR_SUCCESS);
  char text[64];
  DWORD size = sizeof text;
  EXPECT_EQ(RegQueryValueEx(key, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size), ERROR_SUCCESS);
  EXPECT_STREQ(text, "Spinvault.Document");
  RegCloseKey(key);
}

TEST_F(RegistryTest, AnotherProcessReadsAndWrites) {
  HKEY key = Create(HKEY_CURRENT_USER, "Software\\Tamix\\Test");
  ASSERT_EQ(SetDword(key, "FromParent", 1234), ERROR_SUCCESS);
  ASSERT_EQ(SetText(key, "Text", "hello"), ERROR_SUCCESS);
  LSTATUS rc;
  QueryDword(key, "FromChild", &rc);  // loads the hive before the child changes it
  EXPECT_EQ(rc, ERROR_FILE_NOT_FOUND);
  pid_t pid = SpawnSelf("RegistryChildProcess.Role", {"QEL_REG_CHILD_ROLE=read-then-write"});
  ASSERT_GT(pid, 0);
  ASSERT_EQ(WaitExit(pid), 0);
  DWORD type;
  // Reads through the handle that was open before the child wrote, so this process has to notice
  // the changed file and not answer from the hive it loaded earlier.
  EXPECT_EQ(QueryRaw(key, "FromChild", &type, &rc), std::string("child\0", 6));
  EXPECT_EQ(rc, ERROR_SUCCESS);
  RegCloseKey(key);
}

// Three processes write 40 values each to one key. If one of them wrote back a hive it had read
// before another's change, that change would vanish, so 3 * 40 = 120 values have to be there at
// the end. The prefixes keep the names apart, which makes the count exact.
TEST_F(RegistryTest, ConcurrentWritersKeepEveryChange) {
  pid_t a = SpawnSelf("RegistryChildProcess.Role", {"QEL_REG_CHILD_ROLE=set-many", "QEL_REG_PREFIX=A"});
  pid_t b = SpawnSelf("RegistryChildProcess.Role", {"QEL_REG_CHILD_ROLE=set-many", "QEL_REG_PREFIX=B"});
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  // This process writes too, meanwhile.
  HKEY key = Create(HKEY_LOCAL_MACHINE, "Software\\Tamix\\MasteringServer");
  for (int i = 0; i < 40; ++i) ASSERT_EQ(SetDword(key, ("P" + std::to_string(i)).c_str(), i), ERROR_SUCCESS);
  // Both children have to be done before the check, or values not yet written would look lost.
  ASSERT_EQ(WaitExit(a), 0);
  ASSERT_EQ(WaitExit(b), 0);
  for (const char* prefix : {"A", "B", "P"}) {
    for (int i = 0; i < 40; ++i) {
      LSTATUS rc;
      std::string name = prefix + std::to_string(i);
      EXPECT_EQ(QueryDword(key, name.c_str(), &rc), static_cast<DWORD>(i)) << name;
    }
  }
  DWORD values = 0;
  RegQueryInfoKey(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr, nullptr,
                  nullptr);
  EXPECT_EQ(values, 120u);
  RegCloseKey(key);
}

// Four threads set 25 values each under names of their own, so 100 values have to be left.
TEST_F(RegistryTest, ThreadsOfOneProcessShareTheHive) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop goes on changing it while the thread runs.
    threads.emplace_back([t] {
      HKEY key;
      // A failed create just ends the thread; the count below then comes out 25 short and fails
      // the test.
      if (RegCreateKey(HKEY_CURRENT_USER, "Software\\Threads", &key) != ERROR_SUCCESS) return;
      for (int i = 0; i < 25; ++i) SetDword(key, ("T" + std::to_string(t) + "_" + std::to_string(i)).c_str(), i);
      RegCloseKey(key);
    });
  }
  for (std::thread& th : threads) th.join();
  HKEY key;
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Threads", 0, KEY_READ, &key), ERROR_SUCCESS);
  DWORD values = 0;
  RegQueryInfoKey(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr, nullptr,
                  nullptr);
  EXPECT_EQ(values, 100u);
  EXPECT_EQ(QueryDword(key, "T3_24"), 24u);
  RegCloseKey(key);
}

// Reads the value through the API and the file as raw text while a child replaces the blob 100
// times. Two different bytes in one blob, a file without its header line or one without its last
// line end would be a half-written state.
TEST_F(RegistryTest, ReaderNeverSeesAHalfWrittenHive) {
  pid_t pid = SpawnSelf("RegistryChildProcess.Role", {"QEL_REG_CHILD_ROLE=hammer"});
  ASSERT_GT(pid, 0);
  int reads = 0, status = 0;
  std::string blob(32768, '\0');
  for (;;) {
    // The exit is noted before the reads and acted on after them, so the last round runs with the
    // child's final write in place. WNOHANG keeps the loop reading while the child is still at
    // work.
    bool exited = waitpid(pid, &status, WNOHANG) == pid;
    HKEY key;
    if (RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Tamix\\Hammer", 0, KEY_READ, &key) == ERROR_SUCCESS) {
      DWORD size = static_cast<DWORD>(blob.size()), type = 0;
      LSTATUS rc = RegQueryValueEx(key, "Blob", nullptr, &type, reinterpret_cast<BYTE*>(blob.data()), &size);
      if (rc == ERROR_SUCCESS) {
        ASSERT_EQ(size, 32768u);
        ASSERT_EQ(type, REG_BINARY);
        ASSERT_EQ(blob.find_first_not_of(blob[0]), std::string::npos) << "mixed data";
        ++reads;
      }
      RegCloseKey(key);
    }
    std::string raw = ReadFile(dir_ + "/user.reg");
    // An empty text is let through because the child may not have written the file yet.
    if (!raw.empty()) {
      ASSERT_EQ(raw.rfind("QEL-REGISTRY 1\n", 0), 0u);
      ASSERT_EQ(raw.back(), '\n');
    }
    if (exited) break;
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_GT(reads, 0);
  HKEY key;
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Tamix\\Hammer", 0, KEY_READ, &key), ERROR_SUCCESS);
  DWORD size = static_cast<DWORD>(blob.size());
  ASSERT_EQ(RegQueryValueEx(key, "Blob", nullptr, nullptr, reinterpret_cast<BYTE*>(blob.data()), &size), ERROR_SUCCESS);
  EXPECT_EQ(blob[0], 100);
  RegCloseKey(key);
}

// Bad lines are skipped one by one and the good ones around them stay in use. Six are unreadable:
// the number of B, the garbage line, the open quote of C, the bad escape in a key name, D because
// its key was refused, and F, which is cut off.
TEST_F(RegistryTest, CorruptHiveIsReadAroundAndKept) {
  const std::string original =
      "QEL-REGISTRY 1\n"
      "[Software\\Good]\n"
      "\"A\"=dword:00000001\n"
      "\"B\"=dword:zz\n"
      "garbage line\n"
      "\"C\"=sz:\"unterminated\n"
      "[Software\\Bad%zz]\n"
      "\"D\"=dword:00000002\n"
      "[Software\\Good2]\n"
      "\"E\"=binary:0102\n"
      "\"F\"=sz:\"cut off";
  WriteFile(dir_ + "/user.reg", original);
  testing::internal::CaptureStderr();
  HKEY good;
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Good", 0, KEY_ALL_ACCESS, &good), ERROR_SUCCESS);
  EXPECT_EQ(QueryDword(good, "A"), 1u);
  LSTATUS rc;
  QueryDword(good, "B", &rc);
  EXPECT_EQ(rc, ERROR_FILE_NOT_FOUND);
  HKEY good2;
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Good2", 0, KEY_READ, &good2), ERROR_SUCCESS);
  DWORD type;
  EXPECT_EQ(QueryRaw(good2, "E", &type, &rc), std::string("\x01\x02", 2));
  QueryRaw(good2, "F", &type, &rc);
  EXPECT_EQ(rc, ERROR_FILE_NOT_FOUND);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("6 unreadable line(s)"), std::string::npos) << err;
  EXPECT_EQ(err.find("unreadable", err.find("unreadable") + 1), std::string::npos) << "reported once: " << err;

  // The first change keeps the unreadable original beside the hive.
  ASSERT_EQ(SetDword(good, "New", 7), ERROR_SUCCESS);
  EXPECT_EQ(ReadFile(dir_ + "/user.reg.bak"), original);
  // The readable values have to be carried over into the rewritten file beside the new one, while
  // the .bak copy is where the skipped lines are kept.
  std::string rewritten = ReadFile(dir_ + "/user.reg");
  EXPECT_NE(rewritten.find("\"A\"=dword:00000001"), std::string::npos);
  EXPECT_NE(rewritten.find("\"E\"=binary:0102"), std::string::npos);
  EXPECT_NE(rewritten.find("\"New\"=dword:00000007"), std::string::npos);
  // A second change does not replace the kept original.
  ASSERT_EQ(SetDword(good, "New", 8), ERROR_SUCCESS);
  EXPECT_EQ(ReadFile(dir_ + "/user.reg.bak"), original);
  RegCloseKey(good);
  RegCloseKey(good2);
}

// A key name holding a NUL byte ("%00") cannot be handed out whole: listed
// as "" it would open its parent again, and a walk of the keys would never
// end. The hive refuses such a key as it refuses other bad key paths.
TEST_F(RegistryTest, KeyNameWithNulIsRefusedWhenTheHiveIsRead) {
  // Three lines are refused: the two key lines with %00, and the value A, which belongs to the
  // first of them. Walk itself exists through its good subkey Kept.
  WriteFile(dir_ + "/user.reg",
            "QEL-REGISTRY 1\n"
            "[Software\\Walk\\%00]\n"
            "\"A\"=dword:00000001\n"
            "[Software\\Walk\\Odd%00Name]\n"
            "[Software\\Walk\\Kept]\n"
            "\"B\"=dword:00000002\n");
  testing::internal::CaptureStderr();
  HKEY walk;
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Walk", 0, KEY_READ, &walk), ERROR_SUCCESS);
  std::vector<std::string> names;
  // The bound of 10 ends the loop even if the listing repeats itself. Building the name with the
  // returned length makes a zero byte inside it show up in the comparison.
  for (DWORD i = 0; i < 10; ++i) {
    char name[256];
    DWORD size = sizeof name;
    if (RegEnumKeyEx(walk, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name, size);
  }
  EXPECT_EQ(names, std::vector<std::string>{"Kept"});
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("3 unreadable line(s)"), std::string::npos) << err;
  RegCloseKey(walk);
}

// Plants scattered bytes and some broken entries, among them a huge length in hex(...) and an
// unfinished multi_sz. No Software key may come out of them, and the first change has to keep the
// original bytes in the .bak file.
TEST_F(RegistryTest, BinaryGarbageHiveDoesNotCrash) {
  std::string junk;
  // The formula gives the same bytes in each run. Since 7919 is odd, 256 steps in a row pass
  // through each byte value once, zeros and line ends included.
  for (int i = 0; i < 5000; ++i) junk += static_cast<char>((i * 7919) % 256);
  junk += "\n[\n[]]\n\"x\"=hex(99999999999):00\n\"y\"=multi_sz:\"a\",\n\"z\"=qword:1\n";
  WriteFile(dir_ + "/machine.reg", junk);
  testing::internal::CaptureStderr();
  HKEY key;
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  key = Create(HKEY_LOCAL_MACHINE, "Software\\After");
  EXPECT_EQ(SetDword(key, "ok", 1), ERROR_SUCCESS);
  RegCloseKey(key);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(ReadFile(dir_ + "/machine.reg.bak"), junk);
}

TEST_F(RegistryTest, UnwritableHiveFailsWithoutLosingData) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind the super-user";
  HKEY key = Create(HKEY_CURRENT_USER, "Software\\Keep");
  ASSERT_EQ(SetDword(key, "v", 1), ERROR_SUCCESS);
  // Mode 0500 forbids creating and renaming files in the folder, which is what makes the write
  // fail. The super-user is not bound by it, hence the skip above. 0700 has to come back before
  // TearDown, which could not empty the folder otherwise.
  chmod(dir_.c_str(), 0500);
  EXPECT_EQ(SetDword(key, "v", 2), ERROR_ACCESS_DENIED);
  EXPECT_EQ(QueryDword(key, "v"), 1u);  // the failed change is not seen either
  chmod(dir_.c_str(), 0700);
  RegCloseKey(key);
}

// Key names hold any byte but NUL; the file keeps each one byte for byte.
// "%5c" names one key whose name holds a "\", not two nested keys, and stays
// so when the hive is written again.
TEST_F(RegistryTest, KeyNamesRoundTripThroughTheFileByteForByte) {
  WriteFile(dir_ + "/user.reg",
            "QEL-REGISTRY 1\n"
            "[Software\\Names\\A%5cB]\n"
            "\"v\"=dword:00000001\n");
  // The names try the syntax of the file itself: brackets, a bare percent sign, the text "%5c"
  // that must not turn into a backslash, control bytes, a trailing blank and UTF-8 bytes beyond
  // ASCII.
  const std::string names[] = {"A\\B", "100%", "%5c",       std::string("ctl\x01\x7f", 5), "tab\there",
                               "]",    "[x",   "trailing ", "\xc3\xa4\xe2\x82\xac"};
  HKEY base = Create(HKEY_CURRENT_USER, "Software\\Names");
  // Names that the API cannot pass (a "\" splits a path) come from the file;
  // the rest are made through the API.
  for (const std::string& name : names) {
    if (name.find('\\') != std::string::npos) continue;
    HKEY key = Create(base, name.c_str());
    RegCloseKey(key);
  }
  ASSERT_EQ(SetDword(base, "rewrite", 1), ERROR_SUCCESS);  // writes the file again

  // Another folder with a copy of the written file: a fresh read of it.
  std::string written = ReadFile(dir_ + "/user.reg");
  EXPECT_NE(written.find("[Software\\Names\\A%5cB]\n"), std::string::npos) << written;
  RegCloseKey(base);
  std::string copy = dir_ + "/copy";
  std::filesystem::create_directory(copy);
  WriteFile(copy + "/user.reg", written);
  setenv("QEL_REGISTRY_DIR", copy.c_str(), 1);
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Names", 0, KEY_READ, &base), ERROR_SUCCESS);
  std::vector<std::string> found;
  char name[300];
  for (DWORD i = 0;; ++i) {
    DWORD size = sizeof name;
    if (RegEnumKeyEx(base, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    found.emplace_back(name, size);
  }
  RegCloseKey(base);
  std::vector<std::string> expected(std::begin(names), std::end(names));
  // The hive lists keys in its own order without regard to case, so both sides are sorted before
  // they are compared.
  std::sort(found.begin(), found.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(found, expected);
  // Writing the copy again gives the same text.
  HKEY again = Create(HKEY_CURRENT_USER, "Software\\Names");
  ASSERT_EQ(SetDword(again, "rewrite", 2), ERROR_SUCCESS);
  RegCloseKey(again);
  std::string rewritten = ReadFile(copy + "/user.reg");
  // The comparison stops before the value that differs on purpose, 1 in the first file and 2 in
  // the copy.
  EXPECT_EQ(rewritten.substr(0, rewritten.find("\"rewrite\"")), written.substr(0, written.find("\"rewrite\"")));
  setenv("QEL_REGISTRY_DIR", dir_.c_str(), 1);
}

namespace {

// A hive holding one key `depth` levels below the root, with one value.
std::string HiveOfDepth(size_t depth) {
  std::string text = "QEL-REGISTRY 1\n[";
  for (size_t i = 0; i < depth; ++i) text += i ? "\\k" : "k";
  text += "]\n\"deep\"=dword:00000007\n";
  return text;
}

}  // namespace

// Keys nest at most 512 levels, as on Windows. A hive with a deeper key is
// refused as a whole with ERROR_BADDB and a message naming the file and the
// line, and no later change writes over it; a hive at the limit works and
// writes back what it read.
TEST_F(RegistryTest, HiveDeeperThanTheLimitIsRefusedAndKept) {
  // 512 and 513 lie on either side of the limit. 100000 is far beyond it, where code that recurses
  // once per level could run out of stack.
  struct Row {
    size_t depth;
    bool accepted;
  } rows[] = {{512, true}, {513, false}, {100000, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.depth);
    // A folder of its own for each depth makes the process load that hive afresh and not go on
    // with the one before.
    std::string sub = dir_ + "/d" + std::to_string(row.depth);
    std::filesystem::create_directory(sub);
    setenv("QEL_REGISTRY_DIR", sub.c_str(), 1);
    const std::string original = HiveOfDepth(row.depth);
    WriteFile(sub + "/user.reg", original);
    testing::internal::CaptureStderr();
    HKEY top = nullptr, other = nullptr;
    // The second call asks for a key that has nothing to do with the deep one. It has to fail as
    // well, because the hive is refused as a whole.
    LSTATUS open = RegOpenKeyEx(HKEY_CURRENT_USER, "k", 0, KEY_ALL_ACCESS, &top);
    LSTATUS create = RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\Other", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                    &other, nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    if (row.accepted) {
      ASSERT_EQ(open, ERROR_SUCCESS);
      ASSERT_EQ(create, ERROR_SUCCESS);
      ASSERT_EQ(SetDword(other, "x", 1), ERROR_SUCCESS);
      RegCloseKey(top);
      RegCloseKey(other);
      std::string written = ReadFile(sub + "/user.reg");
      // The deep key line and its value have to come back letter for letter after the rewrite.
      EXPECT_NE(written.find(original.substr(original.find('['))), std::string::npos);
      EXPECT_EQ(err, "");
    } else {
      EXPECT_EQ(open, ERROR_BADDB);
      EXPECT_EQ(create, ERROR_BADDB);
      EXPECT_EQ(ReadFile(sub + "/user.reg"), original);
      EXPECT_FALSE(std::filesystem::exists(sub + "/user.reg.bak"));
      EXPECT_NE(err.find(sub + "/user.reg: line 2: key nested deeper than 512 levels"), std::string::npos) << err;
    }
  }
  setenv("QEL_REGISTRY_DIR", dir_.c_str(), 1);
}

// A new key may not pass the depth limit either: the hive would not read
// back.
TEST_F(RegistryTest, CreatingAKeyBelowTheDepthLimitIsRefused) {
  // The loop makes 511 levels, so "last" lands on level 512 and is allowed, while "beyond" would
  // be level 513. Depth counts from the root and not from the handle that is passed in.
  std::string path;
  for (int i = 0; i < 511; ++i) path += i ? "\\n" : "n";
  HKEY key = Create(HKEY_CURRENT_USER, path.c_str());
  HKEY deeper = nullptr;
  EXPECT_EQ(RegCreateKeyEx(key, "last", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &deeper, nullptr), ERROR_SUCCESS);
  RegCloseKey(deeper);
  EXPECT_EQ(RegCreateKeyEx(key, "last\\beyond", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &deeper, nullptr),
            ERROR_INVALID_PARAMETER);
  RegCloseKey(key);
  EXPECT_EQ(ReadFile(dir_ + "/user.reg").find("beyond"), std::string::npos);
}

namespace {

// Whether a process waits for a file lock (a blocked request in /proc/locks).
bool SomeoneWaitsForALock() {
  // If the file cannot be opened the answer is false. Which process waits is not looked at, so a
  // true answer is a hint that the child has reached the lock, not a proof.
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line))
    if (line.find("->") != std::string::npos) return true;
  return false;
}

}  // namespace

// Follows a batch from both sides: this process sees its changes in memory at once, the file stays
// as it was until Finish, and a child that writes meanwhile is held up.
TEST_F(RegistryTest, BatchWritesItsChangesOnceAtItsEnd) {
  const std::string hive = dir_ + "/machine.reg";
  HKEY key = Create(HKEY_LOCAL_MACHINE, "Software\\Tamix\\MasteringServer");
  ASSERT_EQ(SetDword(key, "Before", 7), ERROR_SUCCESS);
  const std::string before = ReadFile(hive);
  // Declared outside the block because the wait for the child has to come after it. The child
  // cannot go on until the batch ends, so waiting for it inside the block would not return.
  pid_t other = -1;
  {
    win32::RegistryBatch batch;
    for (int i = 0; i < 30; ++i) ASSERT_EQ(SetDword(key, ("S" + std::to_string(i)).c_str(), i), ERROR_SUCCESS);
    HKEY sub = Create(HKEY_LOCAL_MACHINE, "Software\\Tamix\\MasteringServer\\Recorders\\W1");
    ASSERT_EQ(SetDword(sub, "Jobs", 5), ERROR_SUCCESS);
    RegCloseKey(sub);
    // This process reads the changes at once; the file keeps the version
    // before the batch.
    EXPECT_EQ(QueryDword(key, "S29"), 29u);
    EXPECT_EQ(ReadFile(hive), before);
    // Another process that writes meanwhile waits for the batch's end and
    // loses nothing, nor makes the batch lose anything.
    other = SpawnSelf("RegistryChildProcess.Role", {"QEL_REG_CHILD_ROLE=set-many", "QEL_REG_PREFIX=A"});
    ASSERT_GT(other, 0);
    // Up to 3000 rounds of 10 ms, about 30 seconds, give the child time to start and block.
    // Running out of rounds is no failure in itself; the checks below still run.
    for (int round = 0; round < 3000 && !SomeoneWaitsForALock(); ++round)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(ReadFile(hive), before);
    EXPECT_EQ(batch.Finish(), static_cast<DWORD>(ERROR_SUCCESS));
  }
  ASSERT_EQ(WaitExit(other), 0);
  const std::string after = ReadFile(hive);
  for (const char* name : {"Before", "S0", "S29", "A0", "A39"}) EXPECT_NE(after.find(name), std::string::npos) << name;
  EXPECT_NE(after.find("W1"), std::string::npos);
  // A39 was written by the child after the batch had ended, so this process has to take in the
  // changed file again. S0 shows that the child's writes kept the values of the batch.
  EXPECT_EQ(QueryDword(key, "A39"), 39u);
  EXPECT_EQ(QueryDword(key, "S0"), 0u);
  RegCloseKey(key);
}

// Goes through what sends held-back changes to disk: a change by another thread, a flush and
// Finish, but not the end of an inner batch.
TEST_F(RegistryTest, BatchChangesGoToDiskWithAnotherThreadsChangeOrAFlush) {
  const std::string hive = dir_ + "/user.reg";
  HKEY key = Create(HKEY_CURRENT_USER, "Software\\Batch");
  win32::RegistryBatch batch;
  ASSERT_EQ(SetDword(key, "First", 1), ERROR_SUCCESS);
  EXPECT_EQ(ReadFile(hive).find("First"), std::string::npos);
  // Another thread's change is written at once, with the batch's so far.
  std::thread other([&] { EXPECT_EQ(SetDword(key, "Other", 2), ERROR_SUCCESS); });
  // The join makes sure that the other thread's write is done before the file is read.
  other.join();
  EXPECT_NE(ReadFile(hive).find("Other"), std::string::npos);
  EXPECT_NE(ReadFile(hive).find("First"), std::string::npos);
  // A batch made inside adds to this one; a flush writes what it holds.
  {
    win32::RegistryBatch inner;
    ASSERT_EQ(SetDword(key, "Inner", 3), ERROR_SUCCESS);
  }
  // The end of the inner batch has written nothing, because the outer one is still open.
  EXPECT_EQ(ReadFile(hive).find("Inner"), std::string::npos);
  EXPECT_EQ(RegFlushKey(key), ERROR_SUCCESS);
  EXPECT_NE(ReadFile(hive).find("Inner"), std::string::npos);
  ASSERT_EQ(SetDword(key, "Last", 4), ERROR_SUCCESS);
  EXPECT_EQ(ReadFile(hive).find("Last"), std::string::npos);
  // Finish ends the batch although its object lives on to the end of the test, and the last change
  // below relies on that.
  EXPECT_EQ(batch.Finish(), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_NE(ReadFile(hive).find("Last"), std::string::npos);
  // After the end every change is written at once again.
  ASSERT_EQ(SetDword(key, "After", 5), ERROR_SUCCESS);
  EXPECT_NE(ReadFile(hive).find("After"), std::string::npos);
  RegCloseKey(key);
}

// The child sets Kept to 2 and adds Lost inside its batch, then ends without finishing it.
// Afterwards Kept has to be 1 still and Lost has to be absent.
TEST_F(RegistryTest, ProcessEndingInsideABatchLeavesTheHiveAsItWas) {
  HKEY key = Create(HKEY_LOCAL_MACHINE, "Software\\Tamix\\Batch");
  ASSERT_EQ(SetDword(key, "Kept", 1), ERROR_SUCCESS);
  pid_t pid = SpawnSelf("RegistryChildProcess.Role", {"QEL_REG_CHILD_ROLE=batch-then-end"});
  ASSERT_GT(pid, 0);
  // Status 0 means that the child made its changes and reached _exit, so their absence is down to
  // the batch and not to an early failure.
  ASSERT_EQ(WaitExit(pid), 0);
  LSTATUS rc;
  EXPECT_EQ(QueryDword(key, "Kept", &rc), 1u);
  QueryDword(key, "Lost", &rc);
  EXPECT_EQ(rc, ERROR_FILE_NOT_FOUND);
  // The lock went with the process: this one writes at once.
  EXPECT_EQ(SetDword(key, "Later", 4), ERROR_SUCCESS);
  EXPECT_EQ(QueryDword(key, "Later"), 4u);
  RegCloseKey(key);
}
