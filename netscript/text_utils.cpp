/*
 * Decides whether a text is a plain decimal number and whether an IPv4 address is this machine's
 * own. The address test tries the loopback range, then the interfaces, then the addresses of the
 * host name, and stops at the first match. A system call that fails counts as no match, so callers
 * get false and no error.
 */
#include "text_utils.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cctype>

namespace qelnet_script {

bool IsNumeric(const std::string& text) {
  // Without a carriage return find gives npos and the whole text is kept.
  std::string t = text.substr(0, text.find('\r'));
  size_t begin = 0;
  while (begin < t.size() && std::isspace(static_cast<unsigned char>(t[begin]))) ++begin;
  size_t end = t.size();
  while (end > begin && std::isspace(static_cast<unsigned char>(t[end - 1]))) --end;
  if (begin == end) return false;
  for (size_t i = begin; i < end; ++i)
    if (!std::isdigit(static_cast<unsigned char>(t[i]))) return false;
  return true;
}

bool IsLocalServerAddress(uint32_t address) {
  if ((ntohl(address) >> 24) == 127) return true;
  bool local = false;
  ifaddrs* interfaces = nullptr;
  if (getifaddrs(&interfaces) == 0) {
    for (ifaddrs* i = interfaces; i != nullptr && !local; i = i->ifa_next) {
      if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
      local = reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr == address;
    }
    freeifaddrs(interfaces);
  }
  if (local) return true;
  // One byte longer than the size passed on and zeroed, so a cut-off name is still terminated.
  char host[257] = {};
  if (gethostname(host, 256) != 0) return false;
  addrinfo hints{};
  hints.ai_flags = AI_CANONNAME;
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &found) != 0) return false;
  for (addrinfo* a = found; a != nullptr && !local; a = a->ai_next)
    local = reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr.s_addr == address;
  freeaddrinfo(found);
  return local;
}

}  // namespace qelnet_script
