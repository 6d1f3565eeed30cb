// Users, hosts and access classes: the login checks of the settings object,
// the management of the seven user and host lists, the stored password form
// and the built-in operator account.
//
// The lists are REG_SZ values of the server key:
//   host lists  allowHosts (user), allowSHosts (superuser), allowOHosts
//               (operator), denyHosts: entries "a.b.c.d#", prefixes "a.#",
//               "a.b.#", "a.b.c.#" or the word "all#";
//   user lists  allowUsers, allowSUsers, allowOUsers: entries
//               "\"name/stored password\"#".
#pragma once

#include <string>
#include <vector>

#include "config.h"
#include "win32/types.h"

// What a client may do.
enum AccessClass : DWORD { AccessNone = 0, AccessUser = 1, AccessSuperUser = 2, AccessOperator = 3 };

// Longest text of one list (it is read back with a 10,000-byte buffer).
inline constexpr size_t kMaxListText = 9999;

// Registry value of the password the built-in operator account is created
// with when the operator list is empty; the default applies when the value
// is missing.
inline constexpr const char kInitialOperatorPasswordValue[] = "InitialOperatorPassword";
inline constexpr const char kDefaultInitialOperatorPassword[] = "quartzy";
// Registry value that remembers whether the stored password of the built-in
// operator is the default one (see HoldsInitialOperatorPassword).
inline constexpr const char kOperatorPasswordMarkValue[] = "operatorPasswordMark";

// The stored form of a password: PBKDF2 with HMAC-SHA-256 (RFC 8018) over a
// random 16-byte salt, written as "pbkdf2-sha256:<iterations>:<salt hex>:
// <hash hex>" (no quote, slash or number sign, so it fits a user entry).
// Makes a new stored form with a new salt; empty when no random salt or no
// digest could be had (the caller then refuses the addition).
std::string PasswordDigest(const char* password);
// True when the password belongs to the stored form. A form that is not of
// the kind above never matches.
bool PasswordDigest(const char* password, const char* storedForm);
// The SHA-256 (FIPS 180-4) of a text in lowercase hex: the print that binds
// the operator's password mark to its stored form. Computed here rather
// than by the crypto library, which a start would otherwise open only for
// this print.
std::string Sha256Hex(const std::string& text);
// For the fuzzing harness of the dialogues only, which logs in once per
// input: the iteration count of stored forms made from now on (checks use
// the count written in the form). The server never calls it.
void SetPasswordDigestIterations(int iterations);

// The user/host record of the user-management commands, 96 bytes:
// u32 kind at 0 (1 user, 0 host), u32 operation at 4 (0 add, else remove),
// u32 class at 8, one zero byte at 12, name or address at 64 (16 bytes with
// the terminator), at 80 the password (16 bytes, users) or a u32 deny flag
// (hosts, 1 = entry of denyHosts).
struct UserHostRecord {
  DWORD kind = 0;
  DWORD operation = 0;
  DWORD accessClass = 0;
  char name[16] = {};
  char password[16] = {};
  DWORD denyFlag = 0;
};
inline constexpr size_t kUserHostRecordSize = 96;
// Field by field to and from the 96-byte form; texts are cut to 15 bytes
// and always terminated when read.
void StoreUserHostRecord(const UserHostRecord& record, BYTE* bytes);
UserHostRecord LoadUserHostRecord(const BYTE* bytes);

// The probes of an address in the order they are tried: "a.", "a.b.",
// "a.b.c.", "a.b.c.d" (fewer for an address of fewer parts).
std::vector<std::string> AddressProbes(const char* address);
// Whether a "#"-terminated list holds the entry (whole entries only).
bool ListHoldsEntry(const std::string& list, const std::string& entry);

// The settings object with its user and host lists. The server builds this
// object where it needs the settings; every other object sees it as CConfig.
class CAccessConfig : public CConfig {
 public:
  // Loads the settings; an empty operator list gets the built-in operator
  // account (user "System", password from InitialOperatorPassword) without a
  // message-log entry.
  explicit CAccessConfig(const char* serverFolder);

  // The login checks. With `identification` 0 every client is an operator
  // and every check passes.
  DWORD ClassOfUser(const char* userName) override;
  DWORD ClassOfHost(const char* address) override;
  BOOL IsHostAllowed(const char* address) override;
  BOOL IsHostNotDenied(const char* address) override;
  BOOL CheckPassword(const char* userName, const char* password) override;

  // List management; each change writes the list at once and one
  // message-log entry (user "<OPERATOR>", empty address).
  BOOL AddUser(const char* name, const char* password, DWORD accessClass);
  BOOL RemoveUser(const char* name);
  BOOL AddHost(const char* entry, DWORD accessClass, BOOL deny);
  BOOL RemoveHost(const char* entry, BOOL deny);
  // The index-th entry over allowUsers, allowSUsers, allowOUsers (users) or
  // allowHosts, allowSHosts, allowOHosts, denyHosts (hosts); false past the
  // end. Stored passwords are never handed out.
  BOOL GetUserEntry(DWORD index, UserHostRecord* record);
  BOOL GetHostEntry(DWORD index, UserHostRecord* record);

  // Accepts a new user name (1..15 letters, digits or "_", not yet in any
  // user list) or refuses it with a warning.
  BOOL CheckUserName(const char* name);
  BOOL UserExists(const char* name);
  // Whether one of the three allow lists holds the entry.
  BOOL HostExists(const char* entry);

  // The password of the built-in operator account as the installation set it.
  std::string InitialOperatorPassword();
  // Whether the built-in operator account ("System") still logs in with
  // the default of InitialOperatorPassword (whatever `identification` says).
  // Answered from the mark written when the account's password was set; a
  // mark missing or made for another stored form costs one derivation and
  // is written anew.
  bool HoldsInitialOperatorPassword();

 private:
  void SeedOperatorAccount();
  // Writes the mark of the operator account's stored form.
  void MarkOperatorPassword(const std::string& stored, bool initial);
  // Replaces a list and writes it; false when it would grow too long.
  bool StoreList(const char* valueName, const std::string& text);
};
