// Users, hosts and access classes; see access.h.
#include "access.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "process_settings.h"
#include "server_strings.h"
#include "win32/byte_order.h"
#include "win32/crypto_imports.h"
#include "win32/registry.h"

namespace {

// ---- Password digest --------------------------------------------------------------
// PBKDF2-HMAC-SHA-256 and the random salt come from OpenSSL's crypto library,
// opened at the first digest made or checked.
constexpr int kDigestIterations = 100000;
// The count new stored forms are made with: kDigestIterations, unless a
// fuzzing harness lowered it (SetPasswordDigestIterations).
int g_digestIterations = kDigestIterations;
constexpr size_t kSaltBytes = 16;
constexpr size_t kHashBytes = 32;
constexpr char kDigestKind[] = "pbkdf2-sha256";
// The stored form the built-in operator account is seeded with when it gets
// the default password. That password is no secret (the start-up warning
// names it), so its form needs no salt of its own, and a new server folder
// starts without a derivation; every password set later gets a new salt.
constexpr char kDefaultPasswordForm[] =
    "pbkdf2-sha256:100000:71656c6e73206f70657261746f722031:"
    "8aaedb00457996cee7766b55b8241acd436879339dd71c9d8a9673c67d5a31af";

std::string Hex(const unsigned char* data, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < size; ++i) {
    text += kDigits[data[i] >> 4];
    text += kDigits[data[i] & 15];
  }
  return text;
}

bool FromHex(const std::string& text, std::vector<unsigned char>* data) {
  if (text.size() % 2 != 0) return false;
  data->clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    int value = 0;
    for (int k = 0; k < 2; ++k) {
      char c = text[i + k];
      int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (digit < 0) return false;
      value = value * 16 + digit;
    }
    data->push_back(static_cast<unsigned char>(value));
  }
  return true;
}

bool Derive(const char* password, const unsigned char* salt, size_t saltSize, int iterations, unsigned char* out) {
  if (password == nullptr) return false;
  return PKCS5_PBKDF2_HMAC(password, static_cast<int>(std::strlen(password)), salt, static_cast<int>(saltSize),
                           iterations, EVP_sha256(), static_cast<int>(kHashBytes), out) == 1;
}

// ---- Mark of the operator's password ------------------------------------------------
// Whether the built-in operator still has the default password is known
// when its password is set; deciding it later from the stored form costs a
// whole derivation. The mark keeps that answer beside the stored form it
// was made for: "<SHA-256 of the stored form, hex>:initial" or ":changed".
// It tells no more than the warning it decides; a stored form replaced by
// any path (or written by a server that kept no mark) no longer matches it,
// and the answer is then derived once and marked again.
constexpr char kMarkInitial[] = "initial";
constexpr char kMarkChanged[] = "changed";

// ---- Lists ------------------------------------------------------------------------------
const char* const kHostLists[] = {"allowHosts", "allowSHosts", "allowOHosts"};
const char* const kUserLists[] = {"allowUsers", "allowSUsers", "allowOUsers"};

bool EqualsIgnoringCase(const std::string& a, const char* b) {
  size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// One user entry: its place in the list text and its two parts.
struct UserEntry {
  size_t begin = 0;  // the opening quote
  size_t end = 0;    // just after the "#"
  std::string name;
  std::string stored;
};

std::vector<UserEntry> UserEntries(const std::string& list) {
  std::vector<UserEntry> entries;
  size_t position = 0;
  while (position < list.size()) {
    size_t open = list.find('"', position);
    if (open == std::string::npos) break;
    size_t close = list.find('"', open + 1);
    if (close == std::string::npos) break;
    UserEntry entry;
    entry.begin = open;
    entry.end = close + 1 < list.size() && list[close + 1] == '#' ? close + 2 : close + 1;
    std::string body = list.substr(open + 1, close - open - 1);
    size_t slash = body.find('/');
    entry.name = body.substr(0, slash);
    entry.stored = slash == std::string::npos ? std::string() : body.substr(slash + 1);
    entries.push_back(entry);
    position = entry.end;
  }
  return entries;
}

std::vector<std::string> HostEntries(const std::string& list) {
  std::vector<std::string> entries;
  size_t position = 0;
  while (position < list.size()) {
    size_t hash = list.find('#', position);
    if (hash == std::string::npos) break;
    entries.push_back(list.substr(position, hash - position));
    position = hash + 1;
  }
  return entries;
}

// The list without the first entry equal to `entry`; false when none is.
bool WithoutHostEntry(const std::string& list, const std::string& entry, std::string* result) {
  size_t position = 0;
  while (position < list.size()) {
    size_t hash = list.find('#', position);
    if (hash == std::string::npos) break;
    if (list.compare(position, hash - position, entry) == 0) {
      *result = list.substr(0, position) + list.substr(hash + 1);
      return true;
    }
    position = hash + 1;
  }
  return false;
}

void CopyField(char* out, size_t size, const std::string& text) {
  size_t n = std::min(text.size(), size - 1);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

}  // namespace

// ---- Password digest ------------------------------------------------------------------

std::string PasswordDigest(const char* password) {
  if (password == nullptr) return std::string();
  unsigned char salt[kSaltBytes];
  if (RAND_bytes(salt, static_cast<int>(sizeof salt)) != 1) return std::string();
  unsigned char hash[kHashBytes];
  const int iterations = g_digestIterations;
  if (!Derive(password, salt, sizeof salt, iterations, hash)) return std::string();
  return std::string(kDigestKind) + ":" + std::to_string(iterations) + ":" + Hex(salt, sizeof salt) + ":" +
         Hex(hash, sizeof hash);
}

void SetPasswordDigestIterations(int iterations) { g_digestIterations = iterations < 1 ? 1 : iterations; }

std::string Sha256Hex(const std::string& text) {
  // The initial hash values and round constants: the first 32 bits of the
  // fractional parts of the square roots of the first 8 primes and of the
  // cube roots of the first 64 primes.
  static constexpr uint32_t kRound[64] = {0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1,
                                          0x923f82a4, 0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3,
                                          0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786,
                                          0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
                                          0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147,
                                          0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13,
                                          0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
                                          0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
                                          0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a,
                                          0x5b9cca4f, 0x682e6ff3, 0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208,
                                          0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
  uint32_t state[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  auto rotate = [](uint32_t x, int n) { return (x >> n) | (x << (32 - n)); };
  // The message padded with a one bit, zeros and its length in bits to a
  // whole number of 64-byte blocks.
  std::vector<uint8_t> message(text.begin(), text.end());
  message.push_back(0x80);
  while (message.size() % 64 != 56) message.push_back(0);
  uint8_t length[8];
  win32::PutBe64(length, static_cast<uint64_t>(text.size()) * 8);
  message.insert(message.end(), length, length + 8);
  for (size_t block = 0; block < message.size(); block += 64) {
    uint32_t w[64];
    for (int i = 0; i < 16; ++i) w[i] = win32::GetBe32(message.data() + block + 4 * i);
    for (int i = 16; i < 64; ++i) {
      uint32_t s0 = rotate(w[i - 15], 7) ^ rotate(w[i - 15], 18) ^ (w[i - 15] >> 3);
      uint32_t s1 = rotate(w[i - 2], 17) ^ rotate(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4], f = state[5], g = state[6],
             h = state[7];
    for (int i = 0; i < 64; ++i) {
      uint32_t t1 = h + (rotate(e, 6) ^ rotate(e, 11) ^ rotate(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
      uint32_t t2 = (rotate(a, 2) ^ rotate(a, 13) ^ rotate(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
  }
  uint8_t digest[32];
  for (int i = 0; i < 8; ++i) win32::PutBe32(digest + 4 * i, state[i]);
  return Hex(digest, sizeof digest);
}

bool PasswordDigest(const char* password, const char* storedForm) {
  if (password == nullptr || storedForm == nullptr) return false;
  std::string form = storedForm;
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t colon = form.find(':', start);
    parts.push_back(form.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  if (parts.size() != 4 || parts[0] != kDigestKind) return false;
  // The iteration count of the stored form is used, bounded so that a forged
  // entry cannot make a check run for minutes.
  if (parts[1].empty() || parts[1].size() > 7 || parts[1].find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  int iterations = std::atoi(parts[1].c_str());
  if (iterations < 1 || iterations > 5000000) return false;
  std::vector<unsigned char> salt, expected;
  if (!FromHex(parts[2], &salt) || salt.empty() || salt.size() > 64) return false;
  if (!FromHex(parts[3], &expected) || expected.size() != kHashBytes) return false;
  unsigned char hash[kHashBytes];
  if (!Derive(password, salt.data(), salt.size(), iterations, hash)) return false;
  // Compared in constant time, so the time taken tells nothing of the hash.
  return CRYPTO_memcmp(hash, expected.data(), kHashBytes) == 0;
}

// ---- Record ------------------------------------------------------------------------------

void StoreUserHostRecord(const UserHostRecord& record, BYTE* bytes) {
  std::memset(bytes, 0, kUserHostRecordSize);
  win32::PutLe32(bytes + 0, record.kind);
  win32::PutLe32(bytes + 4, record.operation);
  win32::PutLe32(bytes + 8, record.accessClass);
  CopyField(reinterpret_cast<char*>(bytes + 64), 16, std::string(record.name, strnlen(record.name, 16)));
  if (record.kind == 1) {
    CopyField(reinterpret_cast<char*>(bytes + 80), 16, std::string(record.password, strnlen(record.password, 16)));
  } else {
    win32::PutLe32(bytes + 80, record.denyFlag);
  }
}

UserHostRecord LoadUserHostRecord(const BYTE* bytes) {
  UserHostRecord record;
  record.kind = win32::GetLe32(bytes + 0);
  record.operation = win32::GetLe32(bytes + 4);
  record.accessClass = win32::GetLe32(bytes + 8);
  const char* name = reinterpret_cast<const char*>(bytes + 64);
  CopyField(record.name, sizeof record.name, std::string(name, strnlen(name, 16)));
  if (record.kind == 1) {
    const char* password = reinterpret_cast<const char*>(bytes + 80);
    CopyField(record.password, sizeof record.password, std::string(password, strnlen(password, 16)));
  } else {
    record.denyFlag = win32::GetLe32(bytes + 80);
  }
  return record;
}

// ---- Address probes ------------------------------------------------------------------

std::vector<std::string> AddressProbes(const char* address) {
  std::vector<std::string> probes;
  if (address == nullptr || *address == '\0') return probes;
  std::string text = address;
  size_t position = 0;
  for (;;) {
    size_t dot = text.find('.', position);
    if (dot == std::string::npos) {
      probes.push_back(text);
      break;
    }
    probes.push_back(text.substr(0, dot + 1));
    position = dot + 1;
    if (position >= text.size()) break;
  }
  return probes;
}

bool ListHoldsEntry(const std::string& list, const std::string& entry) {
  for (const std::string& item : HostEntries(list)) {
    if (item == entry) return true;
  }
  return false;
}

// ---- The settings object with its lists ----------------------------------------------

CAccessConfig::CAccessConfig(const char* serverFolder) : CConfig(serverFolder) { SeedOperatorAccount(); }

std::string CAccessConfig::InitialOperatorPassword() {
  std::string password = kDefaultInitialOperatorPassword;
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kServerKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return password;
  char buffer[64] = {};
  DWORD size = sizeof buffer - 1;
  DWORD type = 0;
  if (RegQueryValueEx(key, kInitialOperatorPasswordValue, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) ==
          ERROR_SUCCESS &&
      type == REG_SZ) {
    buffer[std::min<DWORD>(size, sizeof buffer - 1)] = '\0';
    if (buffer[0] != '\0') password = buffer;
  }
  RegCloseKey(key);
  return password;
}

bool CAccessConfig::HoldsInitialOperatorPassword() {
  std::string stored;
  bool found = false;
  for (const char* listName : kUserLists) {
    for (const UserEntry& entry : UserEntries(ListText(listName))) {
      if (EqualsIgnoringCase(entry.name, ServerString(121))) {
        stored = entry.stored;
        found = true;
        break;
      }
    }
    if (found) break;
  }
  if (!found) return false;
  const std::string mark = ReadSettingText(kOperatorPasswordMarkValue);
  const std::string print = Sha256Hex(stored);
  const size_t colon = mark.find(':');
  if (colon != std::string::npos && mark.compare(0, colon, print) == 0) {
    const std::string state = mark.substr(colon + 1);
    if (state == kMarkInitial) return true;
    if (state == kMarkChanged) return false;
  }
  const bool initial = PasswordDigest(kDefaultInitialOperatorPassword, stored.c_str());
  MarkOperatorPassword(stored, initial);
  return initial;
}

void CAccessConfig::MarkOperatorPassword(const std::string& stored, bool initial) {
  WriteSettingText(kOperatorPasswordMarkValue,
                   (Sha256Hex(stored) + ":" + (initial ? kMarkInitial : kMarkChanged)).c_str());
}

void CAccessConfig::SeedOperatorAccount() {
  if (!ListText("allowOUsers").empty()) return;
  m_seeding = true;
  AddUser(ServerString(121), InitialOperatorPassword().c_str(), AccessOperator);
  m_seeding = false;
}

bool CAccessConfig::StoreList(const char* valueName, const std::string& text) {
  if (text.size() > kMaxListText) return false;
  {
    std::lock_guard<std::recursive_mutex> guard(SettingsLock);
    if (std::string* list = ListByName(valueName)) *list = text;
  }
  WriteSettingText(valueName, text.c_str());
  return true;
}

DWORD CAccessConfig::ClassOfUser(const char* userName) {
  if (GetValue(CFG_IDENTIFICATION) == 0) return AccessOperator;
  if (userName == nullptr) return AccessNone;
  for (int list = 2; list >= 0; --list) {
    for (const UserEntry& entry : UserEntries(ListText(kUserLists[list]))) {
      if (EqualsIgnoringCase(entry.name, userName)) return static_cast<DWORD>(list + 1);
    }
  }
  return AccessNone;
}

DWORD CAccessConfig::ClassOfHost(const char* address) {
  if (GetValue(CFG_IDENTIFICATION) == 0) return AccessOperator;
  std::string users = ListText("allowHosts");
  std::string supers = ListText("allowSHosts");
  std::string operators = ListText("allowOHosts");
  for (const std::string& probe : AddressProbes(address)) {
    if (ListHoldsEntry(operators, probe)) return AccessOperator;
    if (ListHoldsEntry(supers, probe)) return AccessSuperUser;
    if (ListHoldsEntry(users, probe)) return AccessUser;
  }
  // A host admitted only through "all" gets the least class of the list
  // that admits it; class 0 would escape every limit of the classes.
  if (ListHoldsEntry(users, "all")) return AccessUser;
  if (ListHoldsEntry(supers, "all")) return AccessSuperUser;
  return AccessNone;
}

BOOL CAccessConfig::IsHostAllowed(const char* address) {
  if (GetValue(CFG_IDENTIFICATION) == 0) return TRUE;
  std::string deny = ListText("denyHosts");
  if (ListHoldsEntry(deny, "all")) return FALSE;
  // A host that denyHosts names (by any of its prefixes) is refused even
  // when "all" or a shorter prefix of it is allowed: the denial is the
  // operator's more specific word.
  std::vector<std::string> probes = AddressProbes(address);
  for (const std::string& probe : probes) {
    if (ListHoldsEntry(deny, probe)) return FALSE;
  }
  std::string allow[3] = {ListText("allowHosts"), ListText("allowSHosts"), ListText("allowOHosts")};
  if (ListHoldsEntry(allow[0], "all") || ListHoldsEntry(allow[1], "all")) return TRUE;
  for (const std::string& probe : probes) {
    if (ListHoldsEntry(allow[0], probe) || ListHoldsEntry(allow[1], probe) || ListHoldsEntry(allow[2], probe)) {
      return TRUE;
    }
  }
  return FALSE;
}

BOOL CAccessConfig::IsHostNotDenied(const char* address) {
  if (GetValue(CFG_IDENTIFICATION) == 0) return TRUE;
  std::string deny = ListText("denyHosts");
  bool denyAll = ListHoldsEntry(deny, "all");
  for (const std::string& probe : AddressProbes(address)) {
    if (denyAll || ListHoldsEntry(deny, probe)) return FALSE;
  }
  return TRUE;
}

BOOL CAccessConfig::CheckPassword(const char* userName, const char* password) {
  if (GetValue(CFG_IDENTIFICATION) == 0) return TRUE;
  if (userName == nullptr || password == nullptr) return FALSE;
  for (const char* listName : kUserLists) {
    for (const UserEntry& entry : UserEntries(ListText(listName))) {
      if (EqualsIgnoringCase(entry.name, userName))
        return PasswordDigest(password, entry.stored.c_str()) ? TRUE : FALSE;
    }
  }
  return FALSE;
}

BOOL CAccessConfig::UserExists(const char* name) {
  if (name == nullptr) return FALSE;
  for (const char* listName : kUserLists) {
    for (const UserEntry& entry : UserEntries(ListText(listName))) {
      if (EqualsIgnoringCase(entry.name, name)) return TRUE;
    }
  }
  return FALSE;
}

BOOL CAccessConfig::HostExists(const char* entry) {
  if (entry == nullptr) return FALSE;
  for (const char* listName : kHostLists) {
    if (ListHoldsEntry(ListText(listName), entry)) return TRUE;
  }
  return FALSE;
}

BOOL CAccessConfig::CheckUserName(const char* name) {
  if (name == nullptr) name = "";
  size_t length = std::strlen(name);
  if (length < 1 || length > 15) {
    LogFormatted(LogWarning, 7, name);
    return FALSE;
  }
  if (UserExists(name)) {
    LogFormatted(LogWarning, 9, name);
    return FALSE;
  }
  for (const char* p = name; *p != '\0'; ++p) {
    char c = *p;
    bool good = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!good) {
      LogFormatted(LogWarning, 10, name);
      return FALSE;
    }
  }
  return TRUE;
}

BOOL CAccessConfig::AddUser(const char* name, const char* password, DWORD accessClass) {
  // The check and the change of a list are one step for other threads.
  std::lock_guard<std::recursive_mutex> guard(SettingsLock);
  if (accessClass < 1 || accessClass > 3) return FALSE;
  if (!CheckUserName(name)) return FALSE;
  size_t length = password != nullptr ? std::strlen(password) : 0;
  if (length < 4 || length > 15) {
    LogFormatted(LogWarning, 8, name);
    return FALSE;
  }
  std::string stored = m_seeding && std::strcmp(password, kDefaultInitialOperatorPassword) == 0
                           ? std::string(kDefaultPasswordForm)
                           : PasswordDigest(password);
  if (stored.empty()) return FALSE;
  const char* listName = kUserLists[accessClass - 1];
  std::string list = ListText(listName) + "\"" + name + "/" + stored + "\"#";
  if (!StoreList(listName, list)) return FALSE;
  if (EqualsIgnoringCase(name, ServerString(121)))
    MarkOperatorPassword(stored, std::strcmp(password, kDefaultInitialOperatorPassword) == 0);
  if (!m_seeding) LogFormatted(LogInformation, 10 + accessClass, name);
  return TRUE;
}

BOOL CAccessConfig::RemoveUser(const char* name) {
  // The check and the change of a list are one step for other threads.
  std::lock_guard<std::recursive_mutex> guard(SettingsLock);
  bool removed = false;
  for (const char* listName : kUserLists) {
    std::string list = ListText(listName);
    for (const UserEntry& entry : UserEntries(list)) {
      if (name != nullptr && EqualsIgnoringCase(entry.name, name)) {
        StoreList(listName, list.substr(0, entry.begin) + list.substr(entry.end));
        removed = true;
        break;
      }
    }
  }
  LogFormatted(removed ? LogInformation : LogWarning, removed ? 23 : 24, name != nullptr ? name : "");
  return removed ? TRUE : FALSE;
}

BOOL CAccessConfig::AddHost(const char* entry, DWORD accessClass, BOOL deny) {
  // The check and the change of a list are one step for other threads.
  std::lock_guard<std::recursive_mutex> guard(SettingsLock);
  if (entry == nullptr) return FALSE;
  if (!deny && (accessClass < 1 || accessClass > 3)) return FALSE;
  std::string text = entry;
  // Each part must read as a number 0..255; a part that is no number reads
  // as 0.
  size_t start = 0;
  for (;;) {
    size_t dot = text.find('.', start);
    std::string part = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (!part.empty() && part.find_first_not_of("0123456789") == std::string::npos &&
        (part.size() > 3 || std::atoi(part.c_str()) > 255)) {
      return FALSE;
    }
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (!EqualsIgnoringCase(text, "all")) {
    size_t dots = 0;
    bool good = !text.empty();
    for (char c : text) {
      if (c == '.') ++dots;
      else if (c < '0' || c > '9') good = false;
    }
    if (dots < 1 || dots > 3 || (dots < 3 && text.back() != '.')) good = false;
    if (!good) {
      LogFormatted(LogWarning, 1, entry);
      return FALSE;
    }
  }
  if (HostExists(entry)) {
    LogFormatted(LogWarning, 2, entry);
    return FALSE;
  }
  std::string denyList = ListText("denyHosts");
  if (ListHoldsEntry(denyList, text)) return FALSE;
  const char* listName = deny ? "denyHosts" : kHostLists[accessClass - 1];
  if (!StoreList(listName, ListText(listName) + text + "#")) return FALSE;
  LogFormatted(LogInformation, deny ? 3 : 3 + accessClass, entry);
  return TRUE;
}

BOOL CAccessConfig::RemoveHost(const char* entry, BOOL deny) {
  // The check and the change of a list are one step for other threads.
  std::lock_guard<std::recursive_mutex> guard(SettingsLock);
  if (entry == nullptr) return FALSE;
  bool removed = false;
  const char* const denyLists[] = {"denyHosts"};
  const char* const* lists = deny ? denyLists : kHostLists;
  size_t count = deny ? 1 : 3;
  for (size_t i = 0; i < count; ++i) {
    std::string result;
    if (WithoutHostEntry(ListText(lists[i]), entry, &result)) {
      StoreList(lists[i], result);
      removed = true;
    }
  }
  if (removed) LogFormatted(LogInformation, deny ? 20 : 21, entry);
  else LogFormatted(LogWarning, 22, entry);
  return removed ? TRUE : FALSE;
}

BOOL CAccessConfig::GetUserEntry(DWORD index, UserHostRecord* record) {
  if (record == nullptr) return FALSE;
  DWORD number = 0;
  for (int list = 0; list < 3; ++list) {
    for (const UserEntry& entry : UserEntries(ListText(kUserLists[list]))) {
      if (number++ != index) continue;
      *record = UserHostRecord{};
      record->kind = 1;
      record->accessClass = static_cast<DWORD>(list + 1);
      CopyField(record->name, sizeof record->name, entry.name);
      return TRUE;
    }
  }
  return FALSE;
}

BOOL CAccessConfig::GetHostEntry(DWORD index, UserHostRecord* record) {
  if (record == nullptr) return FALSE;
  const char* const lists[] = {"allowHosts", "allowSHosts", "allowOHosts", "denyHosts"};
  DWORD number = 0;
  for (int list = 0; list < 4; ++list) {
    for (const std::string& entry : HostEntries(ListText(lists[list]))) {
      if (number++ != index) continue;
      *record = UserHostRecord{};
      record->kind = 0;
      record->accessClass = list == 3 ? 0 : static_cast<DWORD>(list + 1);
      record->denyFlag = list == 3 ? 1 : 0;
      CopyField(record->name, sizeof record->name, entry);
      return TRUE;
    }
  }
  return FALSE;
}
