// The stored server list: the user's value "ServerList" under
// "Software\Tamix\NetworkConsole", its text format, and the operations the
// console and the client library run on it. Passwords are stored in the
// platform's per-user protected form as lower-case hexadecimal; the older
// scrambled form is still read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// One stored server, texts as they are (cut to their record widths when
// read).
struct StoredServer {
  std::string address, hostName, location, serverName, version;
  uint16_t servicePort = 3700, webPort = 0;
  std::string user, password;  // the password in plain
  uint8_t loginsRequired = 0, dvdRecorder = 0;
};

constexpr size_t kStoredServerMax = 20;

// Parses the value's text (with or without its final NUL). Entries whose
// field count is not 11 are passed over.
std::vector<StoredServer> ParseServerList(const std::string& text);
// The value's text, the final NUL included. Texts that hold the separator
// bytes 0x01 or 0x02 are stored with "?" in their place.
std::string FormatServerList(const std::vector<StoredServer>& servers);

// The plain password from its stored form (protected, or scrambled: an even
// number of 2 to 32 hexadecimal digits); empty when neither reads.
std::string ReadStoredPassword(const std::string& stored);

// Reads and writes the value in the current user's hive; nothing when the
// value is missing.
std::optional<std::string> ReadServerListValue();
bool WriteServerListValue(const std::string& text);

// The console's table of servers; `stored` marks servers from the list.
struct ConsoleServer {
  StoredServer server;
  bool stored = false;
};

// StoreServer: replaces or appends the server's entry (at most 20 entries)
// and its row in the table. False without memory.
bool StoreServer(const StoredServer& server, std::vector<ConsoleServer>& table);
// RemoveStoredServer: cuts the entry whose address equals the server's
// exactly; with `updateTable`, also its row in the table.
bool RemoveStoredServer(const StoredServer& server, bool updateTable, std::vector<ConsoleServer>& table);
