// The server information record (1,476 bytes, little-endian) that answers a
// discovery query and the TCP query, written field by field:
//    0  u16  service port
//    2  u16  web port (0 while the web interface is off)
//    4  u8   logins required
//    5  u8   a recorder writes DVD
//   66  696  combined recorder record
// 1066  16 UTF-16 units  IP address of the server
// 1098  51 units  host name
// 1200   6 units  server version "4.60"
// 1212  51 units  server name
// 1314  81 units  server location
// Texts shorter than their field are followed by zero units; a text that
// fills its field has no terminator. Every other byte is zero.
#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "config.h"
#include "core/utf8.h"
#include "devices/device_info.h"
#include "jobqueue.h"
#include "process_settings.h"
#include "server_info.h"
#include "win32/byte_order.h"

static_assert(CCdxDeviceInfo::kSize == kDeviceRecordSize, "the record carries the 696-byte device record");

namespace {

// The first IPv4 address the host name resolves to, in dotted form; empty
// when it does not resolve. A name look-up may take long where the name
// service is slow, so the answer is kept for a minute: a burst of queries
// costs one look-up.
std::string HostAddress(const char* host) {
  static std::mutex lock;
  static std::string cachedHost, cachedAddress;
  static time_t cachedAt = 0;
  time_t now = std::time(nullptr);
  {
    std::lock_guard<std::mutex> guard(lock);
    if (cachedAt != 0 && cachedHost == host && now - cachedAt < 60 && now >= cachedAt) return cachedAddress;
  }
  char address[16] = {};
  if (host[0] != '\0') {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) == 0 && found != nullptr) {
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, address, sizeof address);
    }
    if (found != nullptr) freeaddrinfo(found);
  }
  std::lock_guard<std::mutex> guard(lock);
  cachedHost = host;
  cachedAddress = address;
  cachedAt = now;
  return cachedAddress;
}

}  // namespace

size_t PutUtf16Text(BYTE* field, size_t units, const char* text) {
  std::memset(field, 0, units * 2);
  if (text == nullptr) return 0;
  const size_t size = std::strlen(text);
  size_t written = 0;
  for (size_t at = 0; at < size && written < units;) {
    // One UTF-8 sequence; a byte that starts none stands for U+FFFD.
    char32_t code = cdx::kUtf8Replacement;
    size_t length = cdx::Utf8Decode(text + at, size - at, &code);
    if (length == 0) {
      code = cdx::kUtf8Replacement;
      length = 1;
    }
    if (code >= 0x10000) {
      // A pair never split at the end of the field.
      if (written + 2 > units) break;
      code -= 0x10000;
      win32::PutLe16(field + written * 2, static_cast<WORD>(0xD800 + (code >> 10)));
      win32::PutLe16(field + written * 2 + 2, static_cast<WORD>(0xDC00 + (code & 0x3FF)));
      written += 2;
    } else {
      win32::PutLe16(field + written * 2, static_cast<WORD>(code));
      written += 1;
    }
    at += length;
  }
  return written;
}

void CTransfer::SetRecorderInfoSource(RecorderInfoSource source) {
  std::lock_guard<std::mutex> guard(m_infoLock);
  m_recorderInfo = std::move(source);
}

DWORD CTransfer::BuildServerInfo(BYTE* buffer) {
  std::memset(buffer, 0, kServerInfoSize);
  const ProcessSettings& process = Process();
  win32::PutLe16(buffer + ServerInfoOffsets::kServicePort, m_servicePort.load());
  win32::PutLe16(buffer + ServerInfoOffsets::kWebPort, process.webService ? process.webPort : 0);
  buffer[ServerInfoOffsets::kLoginsRequired] = m_config->GetValue(CFG_IDENTIFICATION) != 0 ? 1 : 0;
  RecorderInfoSource source;
  {
    std::lock_guard<std::mutex> guard(m_infoLock);
    source = m_recorderInfo;
  }
  // The toolkit's device record, written field by field in its 696-byte form.
  CCdxDeviceInfo combined;
  bool dvd = false;
  if (source) source(&combined, &dvd);
  combined.Store(buffer + ServerInfoOffsets::kDeviceRecord);
  buffer[ServerInfoOffsets::kDvdRecorder] = dvd ? 1 : 0;
  char host[81] = {};
  if (gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  host[80] = '\0';
  PutUtf16Text(buffer + ServerInfoOffsets::kAddress, 16, HostAddress(host).c_str());
  PutUtf16Text(buffer + ServerInfoOffsets::kHostName, 51, host);
  char version[16];
  std::snprintf(version, sizeof version, "%d.%02d", 4, 60);
  PutUtf16Text(buffer + ServerInfoOffsets::kVersion, 6, version);
  PutUtf16Text(buffer + ServerInfoOffsets::kServerName, 51, static_cast<const char*>(m_config->GetServerName()));
  PutUtf16Text(buffer + ServerInfoOffsets::kLocation, 81, static_cast<const char*>(m_config->GetServerLocation()));
  return static_cast<DWORD>(kServerInfoSize);
}
