// Users, hosts and access classes: the login checks over the host and user
// lists, list management with its refusals, the stored password form and the
// built-in operator account.
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "access.h"
#include "process_settings.h"
#include "server_fixture.h"

namespace {

class AccessTest : public ServerFolderTest {
 protected:
  static const MessageLogEntry* Last(CConfig& config) {
    const MessageLogEntry* entry = config.GetLogHead();
    while (entry != nullptr && entry->next != nullptr) entry = entry->next;
    return entry;
  }
  static std::string StoredText(const char* name) {
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Tamix\\MasteringServer", 0, KEY_READ, &key) != ERROR_SUCCESS) {
      return "<none>";
    }
    char buffer[10000] = {};
    DWORD size = sizeof buffer - 1, type = 0;
    LSTATUS rc = RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS ? std::string(buffer) : "<none>";
  }
  // Lists as stored text, logins required.
  void Lists(const char* allow, const char* allowS, const char* allowO, const char* deny) {
    SetDword("identification", 1);
    SetText("allowHosts", allow);
    SetText("allowSHosts", allowS);
    SetText("allowOHosts", allowO);
    SetText("denyHosts", deny);
  }
};

TEST(AccessProbes, AddressesSplitIntoPrefixesShortestFirst) {
  EXPECT_EQ(AddressProbes("192.168.1.7"), (std::vector<std::string>{"192.", "192.168.", "192.168.1.", "192.168.1.7"}));
  EXPECT_EQ(AddressProbes("10.2"), (std::vector<std::string>{"10.", "10.2"}));
  EXPECT_TRUE(AddressProbes("").empty());
  EXPECT_TRUE(ListHoldsEntry("10.0.0.5#192.168.#", "192.168."));
  EXPECT_FALSE(ListHoldsEntry("11.1.1.1#", "1.1.1.1"));
}

struct HostCase {
  const char* allow;
  const char* allowS;
  const char* allowO;
  const char* deny;
  const char* address;
  DWORD cls;
  bool allowed;
  bool notDenied;
};

TEST_F(AccessTest, HostChecksFollowTheListsAndPrefixes) {
  const HostCase cases[] = {
      // The shorter prefix is tried first.
      {"192.168.#", "", "192.168.1.7#", "", "192.168.1.7", 1, true, true},
      // Whole entries only.
      {"11.1.1.1#", "", "", "", "1.1.1.1", 0, false, true},
      // Admitted only through "all": the least class of that list, never 0.
      {"all#", "", "", "", "8.8.8.8", 1, true, true},
      {"", "all#", "", "", "8.8.8.8", 2, true, true},
      {"all#", "all#", "", "", "8.8.8.8", 1, true, true},
      // "all" among the operators admits nobody by itself and gives no class.
      {"", "", "all#", "", "8.8.8.8", 0, false, true},
      // Denied everywhere.
      {"all#", "", "", "all#", "8.8.8.8", 1, false, false},
      {"10.#", "", "", "10.0.0.9#", "10.0.0.9", 1, false, false},
      {"10.#", "", "", "10.0.0.9#", "10.0.0.8", 1, true, true},
      {"all#", "", "", "10.0.#", "10.0.3.3", 1, false, false},
      // Capitals never match.
      {"ALL#", "", "", "", "8.8.8.8", 0, false, true},
      {"", "", "", "ALL#", "8.8.8.8", 0, false, true},
      {"", "", "10.0.0.1#", "", "10.0.0.1", 3, true, true},
  };
  for (const HostCase& c : cases) {
    Lists(c.allow, c.allowS, c.allowO, c.deny);
    CAccessConfig config(server_.c_str());
    SCOPED_TRACE(std::string(c.allow) + "|" + c.allowS + "|" + c.allowO + "|" + c.deny + " " + c.address);
    EXPECT_EQ(config.ClassOfHost(c.address), c.cls);
    EXPECT_EQ(config.IsHostAllowed(c.address) != FALSE, c.allowed);
    EXPECT_EQ(config.IsHostNotDenied(c.address) != FALSE, c.notDenied);
  }
}

TEST_F(AccessTest, WithoutLoginsEveryoneIsOperator) {
  SetDword("identification", 0);
  SetText("denyHosts", "all#");
  CAccessConfig config(server_.c_str());
  EXPECT_EQ(config.ClassOfUser("nobody"), 3u);
  EXPECT_EQ(config.ClassOfHost("1.2.3.4"), 3u);
  EXPECT_TRUE(config.IsHostAllowed("1.2.3.4"));
  EXPECT_TRUE(config.IsHostNotDenied("1.2.3.4"));
  EXPECT_TRUE(config.CheckPassword("nobody", "wrong"));
}

TEST_F(AccessTest, PasswordDigestIsSaltedAndChecks) {
  std::string a = PasswordDigest("secret1");
  std::string b = PasswordDigest("secret1");
  ASSERT_FALSE(a.empty());
  EXPECT_NE(a, b);  // a new salt each time
  EXPECT_EQ(a.find_first_of("\"/#"), std::string::npos);
  EXPECT_EQ(a.find("secret1"), std::string::npos);
  EXPECT_TRUE(PasswordDigest("secret1", a.c_str()));
  EXPECT_FALSE(PasswordDigest("secret2", a.c_str()));
  // Forged or foreign forms never match.
  const char* forged[] = {
      "", "secret1", "pbkdf2-sha256:0:00:00", "pbkdf2-sha256:99999999:00:00", "md5:1:00:00", "pbkdf2-sha256:1:zz:00"};
  for (const char* form : forged) EXPECT_FALSE(PasswordDigest("secret1", form)) << form;
}

TEST_F(AccessTest, UsersAreAddedCheckedAndRemoved) {
  SetDword("identification", 1);
  CAccessConfig config(server_.c_str());
  ASSERT_TRUE(config.AddUser("a_b", "pass1", 2));
  EXPECT_EQ(Last(config)->text, std::string("Superuser 'a_b' added."));
  std::string stored = StoredText("allowSUsers");
  EXPECT_EQ(stored.rfind("\"a_b/", 0), 0u);
  EXPECT_EQ(stored.back(), '#');
  EXPECT_EQ(stored.find("pass1"), std::string::npos);  // never stored in clear
  EXPECT_EQ(config.ClassOfUser("A_B"), 2u);
  EXPECT_TRUE(config.CheckPassword("A_b", "pass1"));
  EXPECT_FALSE(config.CheckPassword("a_b", "pass2"));
  EXPECT_FALSE(config.CheckPassword("nobody", "pass1"));

  struct Refusal {
    const char* name;
    const char* password;
    DWORD cls;
    const char* message;  // null: none expected
  };
  const Refusal refusals[] = {
      {"A_B", "pass1", 1, "Warning. Username 'A_B' already exists."},
      {"abcdefghijklmnop", "pass1", 1, "Warning. Bad username size 'abcdefghijklmnop'."},
      {"", "pass1", 1, "Warning. Bad username size ''."},
      {"carl", "abc", 1, "Warning. Bad password size 'carl'."},
      {"carl", "0123456789abcdef", 1, "Warning. Bad password size 'carl'."},
      {"ca\"rl", "pass1", 1, "Warning. Username 'ca\"rl' contains bad characters."},
      {"ca/rl", "pass1", 1, "Warning. Username 'ca/rl' contains bad characters."},
      {"caf\xC3\xA9", "pass1", 1, "Warning. Username 'caf\xC3\xA9' contains bad characters."},
      {"carl", "pass1", 4, nullptr},
  };
  for (const Refusal& r : refusals) {
    const MessageLogEntry* before = Last(config);
    EXPECT_FALSE(config.AddUser(r.name, r.password, r.cls)) << r.name;
    if (r.message != nullptr) {
      EXPECT_EQ(Last(config)->text, std::string(r.message));
      EXPECT_EQ(Last(config)->type, 1u);
    } else {
      EXPECT_EQ(Last(config), before);
    }
  }
  EXPECT_EQ(config.ClassOfUser("carl"), 0u);

  ASSERT_TRUE(config.AddUser("carl", "pass", 1));
  UserHostRecord record;
  // allowUsers first, then allowSUsers, then allowOUsers (the built-in operator).
  ASSERT_TRUE(config.GetUserEntry(0, &record));
  EXPECT_STREQ(record.name, "carl");
  EXPECT_EQ(record.accessClass, 1u);
  EXPECT_EQ(record.kind, 1u);
  EXPECT_STREQ(record.password, "");
  ASSERT_TRUE(config.GetUserEntry(1, &record));
  EXPECT_STREQ(record.name, "a_b");
  ASSERT_TRUE(config.GetUserEntry(2, &record));
  EXPECT_STREQ(record.name, "System");
  EXPECT_EQ(record.accessClass, 3u);
  EXPECT_FALSE(config.GetUserEntry(3, &record));

  EXPECT_TRUE(config.RemoveUser("CARL"));
  EXPECT_EQ(Last(config)->text, std::string("User 'CARL' removed."));
  EXPECT_EQ(StoredText("allowUsers"), "");
  EXPECT_FALSE(config.RemoveUser("carl"));
  EXPECT_EQ(Last(config)->text, std::string("Warning. User 'carl' not found."));
}

TEST_F(AccessTest, BuiltInOperatorComesBackAfterTheLastOperatorIsRemoved) {
  SetDword("identification", 1);
  {
    CAccessConfig config(server_.c_str());
    EXPECT_EQ(config.ClassOfUser("system"), 3u);
    EXPECT_TRUE(config.CheckPassword("System", "quartzy"));
    // Created without an "added" message.
    for (const MessageLogEntry* e = config.GetLogHead(); e != nullptr; e = e->next) {
      EXPECT_EQ(std::string(e->text).find("added"), std::string::npos) << e->text;
    }
    EXPECT_TRUE(config.RemoveUser("System"));
    EXPECT_EQ(StoredText("allowOUsers"), "");
  }
  // The installation chose another password.
  SetText("InitialOperatorPassword", "Install42");
  CAccessConfig config(server_.c_str());
  EXPECT_EQ(config.ClassOfUser("SYSTEM"), 3u);
  EXPECT_TRUE(config.CheckPassword("System", "Install42"));
  EXPECT_FALSE(config.CheckPassword("System", "quartzy"));
}

// The mark of the operator's password: "<64 hex digits>:initial" or
// ":changed", holding neither the password nor its stored form.
void ExpectMark(const std::string& mark, const char* state) {
  const std::string suffix = std::string(":") + state;
  ASSERT_EQ(mark.size(), 64 + suffix.size()) << mark;
  EXPECT_EQ(mark.find_first_not_of("0123456789abcdef"), 64u) << mark;
  EXPECT_EQ(mark.substr(64), suffix);
}

// The SHA-256 of a text in lowercase hex, as the crypto library computes it.
std::string LibrarySha256Hex(const std::string& text) {
  unsigned char hash[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(text.data(), text.size(), hash, &size, EVP_sha256(), nullptr) != 1) return "<no digest>";
  std::string hex;
  char digits[3];
  for (unsigned int i = 0; i < size; ++i) {
    std::snprintf(digits, sizeof digits, "%02x", hash[i]);
    hex += digits;
  }
  return hex;
}

// The mark's print is the SHA-256 of its text: the known answer of the
// standard, and the crypto library's answer for texts around the lengths
// where the padding takes one more block.
TEST(AccessDigest, PrintIsTheSha256OfTheText) {
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  for (size_t length : {0, 1, 3, 55, 56, 57, 63, 64, 65, 119, 120, 128, 1000}) {
    std::string text;
    for (size_t i = 0; i < length; ++i) text += static_cast<char>((i * 131 + length) & 0xff);
    EXPECT_EQ(Sha256Hex(text), LibrarySha256Hex(text)) << length;
  }
}

// The operator's stored form in the operator list.
std::string OperatorForm(const std::string& operators) {
  const size_t slash = operators.find('/');
  return operators.substr(slash + 1, operators.find('"', slash) - slash - 1);
}

// Whether "System" still has the default password follows every change of
// its password (removed and added again, by any name case) and the
// installation's InitialOperatorPassword, read from the mark written with
// the password.
TEST_F(AccessTest, OperatorPasswordMarkFollowsEachChange) {
  {
    CAccessConfig config(server_.c_str());
    EXPECT_TRUE(config.HoldsInitialOperatorPassword());
    const std::string mark = StoredText(kOperatorPasswordMarkValue);
    ExpectMark(mark, "initial");
    const std::string operators = StoredText("allowOUsers");
    const std::string stored = operators.substr(operators.find('/') + 1,
                                                operators.find('"', 1) - operators.find('/') - 1);
    EXPECT_EQ(mark.find(stored.substr(stored.rfind(':') + 1)), std::string::npos) << "the mark repeats the hash";
    // The print is the SHA-256 of the stored form, for the seeded form as
    // for one made later.
    EXPECT_EQ(mark, LibrarySha256Hex(stored) + ":initial");

    ASSERT_TRUE(config.RemoveUser("System"));
    ASSERT_TRUE(config.AddUser("SYSTEM", "Changed1", AccessOperator));
    EXPECT_FALSE(config.HoldsInitialOperatorPassword());
    ExpectMark(StoredText(kOperatorPasswordMarkValue), "changed");
    EXPECT_EQ(StoredText(kOperatorPasswordMarkValue),
              LibrarySha256Hex(OperatorForm(StoredText("allowOUsers"))) + ":changed");
  }
  {
    // Read again at the next start; then the default given back.
    CAccessConfig config(server_.c_str());
    EXPECT_FALSE(config.HoldsInitialOperatorPassword());
    ASSERT_TRUE(config.RemoveUser("system"));
    ASSERT_TRUE(config.AddUser("System", "quartzy", AccessOperator));
    EXPECT_TRUE(config.HoldsInitialOperatorPassword());
    ExpectMark(StoredText(kOperatorPasswordMarkValue), "initial");
    // Without the account there is nothing to warn of.
    ASSERT_TRUE(config.AddUser("keeper", "Keeper11", AccessOperator));
    ASSERT_TRUE(config.RemoveUser("System"));
    EXPECT_FALSE(config.HoldsInitialOperatorPassword());
    ASSERT_TRUE(config.RemoveUser("keeper"));
  }
  // The installation chose another password for the account it seeds.
  SetText("InitialOperatorPassword", "Install42");
  CAccessConfig config(server_.c_str());
  EXPECT_FALSE(config.HoldsInitialOperatorPassword());
  ExpectMark(StoredText(kOperatorPasswordMarkValue), "changed");
}

// A stored form without a mark of its own (written by a server that kept
// none, or by hand after the mark) is checked against the default password
// once, and the answer marked; a mark that fits the stored form is taken
// as it is, without a derivation.
TEST_F(AccessTest, OperatorPasswordWithoutItsMarkIsCheckedOnceAndMarked) {
  const std::string initialForm = PasswordDigest(kDefaultInitialOperatorPassword);
  const std::string otherForm = PasswordDigest("Other-pass1");
  ASSERT_FALSE(initialForm.empty());
  ASSERT_FALSE(otherForm.empty());
  std::string staleMark;
  {
    SetText("allowOUsers", "\"System/" + otherForm + "\"#");
    CAccessConfig config(server_.c_str());
    EXPECT_FALSE(config.HoldsInitialOperatorPassword());
    staleMark = StoredText(kOperatorPasswordMarkValue);
    ExpectMark(staleMark, "changed");
  }
  struct Case {
    const char* name;
    std::string operators;
    std::string mark;  // "<none>": no mark
    bool initial;
    const char* markedState;
  };
  const Case cases[] = {
      {"no mark, default password", "\"System/" + initialForm + "\"#", "<none>", true, "initial"},
      {"no mark, another password", "\"op/x\"#\"system/" + otherForm + "\"#", "<none>", false, "changed"},
      {"the mark of a replaced form", "\"System/" + initialForm + "\"#", staleMark, true, "initial"},
      {"a mark of no known state", "\"System/" + initialForm + "\"#", staleMark.substr(0, 64) + ":maybe", true,
       "initial"},
      {"an unreadable stored form", "\"System/pbkdf2-sha256:1:zz:00\"#", "<none>", false, "changed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetText("allowOUsers", c.operators);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, kServerKey, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    RegDeleteValue(key, kOperatorPasswordMarkValue);
    RegCloseKey(key);
    if (c.mark != "<none>") SetText(kOperatorPasswordMarkValue, c.mark);
    CAccessConfig config(server_.c_str());
    EXPECT_EQ(config.HoldsInitialOperatorPassword(), c.initial);
    ExpectMark(StoredText(kOperatorPasswordMarkValue), c.markedState);
  }
  // A mark that fits the stored form decides alone: one forged to say
  // "changed" for the default password is believed.
  SetText("allowOUsers", "\"System/" + initialForm + "\"#");
  {
    CAccessConfig config(server_.c_str());
    ASSERT_TRUE(config.HoldsInitialOperatorPassword());
  }
  SetText(kOperatorPasswordMarkValue, StoredText(kOperatorPasswordMarkValue).substr(0, 64) + ":changed");
  CAccessConfig config(server_.c_str());
  EXPECT_FALSE(config.HoldsInitialOperatorPassword());
}

TEST_F(AccessTest, EmptyUserListsHaveNoEntries) {
  SetText("allowOUsers", "\"op/x\"#");  // not empty: no built-in account
  CAccessConfig config(server_.c_str());
  ASSERT_TRUE(config.RemoveUser("op"));
  UserHostRecord record;
  EXPECT_FALSE(config.GetUserEntry(0, &record));
}

TEST_F(AccessTest, HostsAreAddedAndRemoved) {
  SetDword("identification", 1);
  CAccessConfig config(server_.c_str());
  struct AddCase {
    const char* entry;
    DWORD cls;
    BOOL deny;
    bool accepted;
    const char* message;  // expected newest message; null: none written
  };
  const AddCase cases[] = {
      {"192.168", 1, FALSE, false, "Warning. Bad hostname '192.168'."},
      {"192.168.", 1, FALSE, true, "User at '192.168.' added to allowed host list."},
      {"1.2.3.256", 1, FALSE, false, nullptr},
      {"10.0.0.5", 2, FALSE, true, "Superuser at '10.0.0.5' added to allowed host list."},
      {"10.0.0.6", 3, FALSE, true, "Operator at '10.0.0.6' added to allowed host list."},
      {"10.0.0.5", 1, FALSE, false, "Warning. Host '10.0.0.5' already exists."},
      {"172.16.", 0, TRUE, true, "Added '172.16.' to denied host list."},
      {"172.16.", 1, FALSE, false, nullptr},
      {"172.16.", 0, TRUE, false, nullptr},
      {"1.2.3.4#5", 1, FALSE, false, "Warning. Bad hostname '1.2.3.4#5'."},
      {"all", 1, FALSE, true, "User at 'all' added to allowed host list."},
      {"ALL", 2, FALSE, true, "Superuser at 'ALL' added to allowed host list."},
      {"10.1.", 0, FALSE, false, nullptr},
  };
  for (const AddCase& c : cases) {
    const MessageLogEntry* before = Last(config);
    EXPECT_EQ(config.AddHost(c.entry, c.cls, c.deny) != FALSE, c.accepted) << c.entry;
    if (c.message != nullptr) EXPECT_EQ(Last(config)->text, std::string(c.message));
    else EXPECT_EQ(Last(config), before) << c.entry;
  }
  EXPECT_EQ(StoredText("allowHosts"), "192.168.#all#");
  EXPECT_EQ(StoredText("allowSHosts"), "10.0.0.5#ALL#");
  EXPECT_EQ(StoredText("allowOHosts"), "10.0.0.6#");
  EXPECT_EQ(StoredText("denyHosts"), "172.16.#");

  UserHostRecord record;
  ASSERT_TRUE(config.GetHostEntry(4, &record));
  EXPECT_STREQ(record.name, "10.0.0.6");
  EXPECT_EQ(record.accessClass, 3u);
  ASSERT_TRUE(config.GetHostEntry(5, &record));
  EXPECT_STREQ(record.name, "172.16.");
  EXPECT_EQ(record.accessClass, 0u);
  EXPECT_EQ(record.denyFlag, 1u);
  EXPECT_FALSE(config.GetHostEntry(6, &record));

  EXPECT_TRUE(config.RemoveHost("all", FALSE));
  EXPECT_EQ(Last(config)->text, std::string("'all' removed from allowed host list."));
  EXPECT_EQ(StoredText("allowHosts"), "192.168.#");
  EXPECT_TRUE(config.RemoveHost("172.16.", TRUE));
  EXPECT_EQ(Last(config)->text, std::string("'172.16.' removed from denied host list."));
  EXPECT_FALSE(config.RemoveHost("172.16.", TRUE));
  EXPECT_EQ(Last(config)->text, std::string("Warning. Host '172.16.' not found."));
}

TEST_F(AccessTest, ListsNeverGrowBeyondTheirLimit) {
  std::string full;
  while (full.size() + 16 <= kMaxListText) full += "100.100.100.100#";
  SetText("allowHosts", full);
  CAccessConfig config(server_.c_str());
  EXPECT_FALSE(config.AddHost("200.200.200.200", 1, FALSE));
  EXPECT_EQ(StoredText("allowHosts"), full);
  EXPECT_TRUE(config.AddHost("1.", 1, FALSE));
}

TEST_F(AccessTest, ConcurrentAdditionsLoseNoEntry) {
  SetDword("identification", 1);
  CAccessConfig config(server_.c_str());
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&config, t] {
      for (int i = 0; i < 5; ++i) {
        std::string host = "10." + std::to_string(t) + "." + std::to_string(i) + ".1";
        EXPECT_TRUE(config.AddHost(host.c_str(), 1 + (i % 3), FALSE));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  size_t entries = 0;
  UserHostRecord record;
  while (config.GetHostEntry(static_cast<DWORD>(entries), &record)) ++entries;
  EXPECT_EQ(entries, 40u);
}

TEST(UserHostRecordForm, FieldsSitAtTheirOffsets) {
  UserHostRecord user;
  user.kind = 1;
  user.operation = 0;
  user.accessClass = 2;
  std::strcpy(user.name, "alice");
  std::strcpy(user.password, "pw12");
  BYTE bytes[kUserHostRecordSize];
  StoreUserHostRecord(user, bytes);
  EXPECT_EQ(bytes[0], 1);
  EXPECT_EQ(bytes[8], 2);
  EXPECT_EQ(bytes[12], 0);
  EXPECT_STREQ(reinterpret_cast<char*>(bytes + 64), "alice");
  EXPECT_STREQ(reinterpret_cast<char*>(bytes + 80), "pw12");
  UserHostRecord host;
  host.kind = 0;
  host.operation = 1;
  host.denyFlag = 1;
  std::strcpy(host.name, "10.0.0.1");
  StoreUserHostRecord(host, bytes);
  EXPECT_EQ(bytes[4], 1);
  EXPECT_EQ(bytes[80], 1);
  // A forged record without terminators is cut to 15 bytes.
  std::memset(bytes + 64, 'x', 32);
  UserHostRecord back = LoadUserHostRecord(bytes);
  EXPECT_EQ(std::strlen(back.name), 15u);
}

}  // namespace
