/*
 * Keeps the server list as one registry value and converts it between text and records. Reading
 * goes from ReadServerListValue to ParseServerList, which recovers each password through
 * ReadStoredPassword; writing goes through FormatServerList to WriteServerListValue. StoreServer
 * and RemoveStoredServer read the value afresh, change the list by address and write all of it
 * back, so the registry and not memory holds the list between calls. The caller's table is
 * adjusted alongside.
 */
#include "server_list.h"

#include <algorithm>
#include <cstdlib>

#include "scrambler.h"
#include "win32/crypt.h"
#include "win32/registry.h"

namespace {

constexpr char kFieldEnd = '\x01', kEntryEnd = '\x02';
constexpr const char* kKey = "Software\\Tamix\\NetworkConsole";
constexpr const char* kValue = "ServerList";

// The width includes the closing NUL of the record field, so 16 keeps 15 characters.
std::string Cut(const std::string& text, size_t width) { return text.substr(0, std::min(text.size(), width - 1)); }

// A number above the limit becomes 0 instead of wrapping: "70000" as a port gives 0, not 4464.
// Text without digits also gives 0.
unsigned long Number(const std::string& text, unsigned long limit) {
  const unsigned long v = std::strtoul(text.c_str(), nullptr, 10);
  return v > limit ? 0 : v;
}

// A separator byte inside a text would split the entry on the next read and shift its fields.
std::string Clean(std::string text) {
  for (char& c : text)
    if (c == kFieldEnd || c == kEntryEnd) c = '?';
  return text;
}

bool IsScrambledForm(const std::string& text) {
  // 32 digits are two for the start and 30 for 15 characters, the longest password a record holds.
  if (text.size() < 2 || text.size() > 32 || text.size() % 2 != 0) return false;
  return text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace

std::string ReadStoredPassword(const std::string& stored) {
  if (stored.empty()) return std::string();
  // The protected form is tried first, because its hexadecimal digits could also pass for the
  // scrambled form.
  if (std::optional<std::string> plain = win32::UnprotectFromHex(stored)) return Cut(*plain, 16);
  if (IsScrambledForm(stored)) {
    char text[17] = {};
    // The cast is sound because direction 0 only reads the digits.
    if (NetScrambleText(text, const_cast<char*>(stored.c_str()), 0, sizeof text, stored.size() + 1))
      return Cut(text, 16);
  }
  return std::string();
}

std::vector<StoredServer> ParseServerList(const std::string& text) {
  std::vector<StoredServer> servers;
  size_t at = 0;
  while (at < text.size() && text[at] != '\0') {
    const size_t end = text.find(kEntryEnd, at);
    if (end == std::string::npos) break;  // an entry that is not closed is no entry
    std::vector<std::string> fields;
    size_t from = at;
    for (size_t k = at; k < end; ++k) {
      if (text[k] == kFieldEnd) {
        fields.push_back(text.substr(from, k - from));
        from = k + 1;
      }
    }
    // Each field, the last included, must be closed by its own separator, so nothing may remain
    // between the last one and the entry's end.
    const bool whole = from == end && fields.size() == 11;
    // Moves on before the test, so that a rejected entry is skipped and not read again forever.
    at = end + 1;
    if (!whole) continue;
    StoredServer s;
    s.address = Cut(fields[0], 16);
    s.hostName = Cut(fields[1], 51);
    s.location = Cut(fields[2], 81);
    s.serverName = Cut(fields[3], 51);
    s.version = Cut(fields[4], 6);
    // An unusable port is stored as 0; the default of 3700 does not come back.
    s.servicePort = static_cast<uint16_t>(Number(fields[5], 65535));
    s.webPort = static_cast<uint16_t>(Number(fields[6], 65535));
    s.user = Cut(fields[7], 16);
    s.password = ReadStoredPassword(fields[8]);
    s.loginsRequired = static_cast<uint8_t>(Number(fields[9], 255));
    s.dvdRecorder = static_cast<uint8_t>(Number(fields[10], 255));
    servers.push_back(std::move(s));
  }
  return servers;
}

std::string FormatServerList(const std::vector<StoredServer>& servers) {
  std::string text;
  for (const StoredServer& s : servers) {
    // The order must match the indexes in ParseServerList. Passwords are always written in the
    // protected form, so any rewrite also converts older scrambled ones.
    const std::string fields[11] = {Clean(s.address),
                                    Clean(s.hostName),
                                    Clean(s.location),
                                    Clean(s.serverName),
                                    Clean(s.version),
                                    std::to_string(s.servicePort),
                                    std::to_string(s.webPort),
                                    Clean(s.user),
                                    s.password.empty() ? std::string() : win32::ProtectToHex(s.password),
                                    std::to_string(s.loginsRequired),
                                    std::to_string(s.dvdRecorder)};
    for (const std::string& f : fields) text += f + kFieldEnd;
    text += kEntryEnd;
  }
  // Appends a real NUL that counts in the size and is stored with the value; an empty list is this
  // one byte.
  text += '\0';
  return text;
}

std::optional<std::string> ReadServerListValue() {
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
  DWORD size = 0, type = 0;
  std::optional<std::string> value;
  // The first query only asks for the size, the second fetches the bytes. If the value grows in
  // between, the second fails and the result is empty.
  if (RegQueryValueEx(key, kValue, nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
    std::string text(size, '\0');
    if (RegQueryValueEx(key, kValue, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size) == ERROR_SUCCESS) {
      text.resize(size);
      value = text;
    }
  }
  RegCloseKey(key);
  return value;
}

bool WriteServerListValue(const std::string& text) {
  HKEY key = nullptr;
  if (RegCreateKeyEx(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return false;
  const bool ok = RegSetValueEx(key, kValue, 0, REG_BINARY, reinterpret_cast<const BYTE*>(text.data()),
                                static_cast<DWORD>(text.size())) == ERROR_SUCCESS;
  RegCloseKey(key);
  return ok;
}

bool RemoveStoredServer(const StoredServer& server, bool updateTable, std::vector<ConsoleServer>& table) {
  std::vector<StoredServer> list = ParseServerList(ReadServerListValue().value_or(std::string()));
  // Removes every entry with this address, duplicates included. The value is rewritten from the
  // parsed list, so entries the parser passed over disappear too.
  list.erase(std::remove_if(list.begin(), list.end(),
                            [&](const StoredServer& s) { return s.address == server.address; }),
             list.end());
  WriteServerListValue(FormatServerList(list));
  if (updateTable)
    table.erase(std::remove_if(table.begin(), table.end(),
                               [&](const ConsoleServer& c) { return c.server.address == server.address; }),
                table.end());
  return true;
}

bool StoreServer(const StoredServer& server, std::vector<ConsoleServer>& table) {
  std::vector<StoredServer> list = ParseServerList(ReadServerListValue().value_or(std::string()));
  const bool present = std::any_of(list.begin(), list.end(),
                                   [&](const StoredServer& s) { return s.address == server.address; });
  if (present) {
    RemoveStoredServer(server, true, table);
    // The removal has rewritten the value, so the list read earlier still holds the old entry.
    list = ParseServerList(ReadServerListValue().value_or(std::string()));
  }
  table.erase(std::remove_if(table.begin(), table.end(),
                             [&](const ConsoleServer& c) { return c.server.address == server.address; }),
              table.end());
  // Tested after the old entry is gone: replacing one of 20 leaves 19, so it still fits and moves
  // to the end.
  if (table.size() < kStoredServerMax && list.size() < kStoredServerMax) {
    list.push_back(server);
    WriteServerListValue(FormatServerList(list));
    table.push_back({server, true});
  }
  return true;
}
