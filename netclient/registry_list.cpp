// QELNetEnumServersRegistry: the stored server list as 244-byte entries.
#include <algorithm>
#include <cstring>

#include "block.h"
#include "exports.h"
#include "server_list.h"

using namespace netclient;

namespace {

// The width counts a closing NUL that is not written here, so the entry must be zeroed first.
// Width 16 takes at most 15 characters; longer text is cut.
void PutField(uint8_t* entry, size_t at, size_t width, const std::string& text) {
  std::memcpy(entry + at, text.data(), std::min(text.size(), width - 1));
}

}  // namespace

extern "C" NETCLIENT_API int QELNetEnumServersRegistry(void* buffer, int size, int* needed, int* count) {
  if (count != nullptr) *count = 0;
  const std::optional<std::string> text = ReadServerListValue();
  // FormatServerList writes an empty list as a single NUL, so a value that starts with NUL fails
  // just like a missing one.
  if (!text || text->empty() || (*text)[0] == '\0') return kNetFailed;
  const std::vector<StoredServer> servers = ParseServerList(*text);
  if (servers.empty()) return kNetFailed;
  // A null buffer counts as no room, so a caller can ask for the needed size alone.
  const size_t room = buffer == nullptr || size < 0 ? 0 : static_cast<size_t>(size);
  int32_t result = kNetOk;
  for (size_t i = 0; i < servers.size(); ++i) {
    const StoredServer& s = servers[i];
    // Whole entries only. With 600 bytes and three servers the entries end at 244, 488 and 732:
    // two are written, the result is too small, and needed still says 732.
    if (room < (i + 1) * kServerListEntry) {
      result = kNetBufferTooSmall;
      continue;
    }
    uint8_t* e = static_cast<uint8_t*>(buffer) + i * kServerListEntry;
    std::memset(e, 0, kServerListEntry);
    PutField(e, 0, 16, s.address);
    PutU16(e, 16, s.servicePort);
    PutU16(e, 18, s.webPort);
    PutField(e, 20, 16, s.user);
    PutField(e, 36, 16, s.password);
    PutField(e, 52, 51, s.hostName);
    PutField(e, 103, 6, s.version);
    PutField(e, 109, 51, s.serverName);
    PutField(e, 160, 81, s.location);
    e[241] = s.loginsRequired;
    e[242] = s.dvdRecorder;
  }
  if (count != nullptr) *count = static_cast<int>(servers.size());
  if (needed != nullptr) *needed = static_cast<int>(servers.size() * kServerListEntry);
  return result;
}
