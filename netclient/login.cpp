// The login functions and the process's login cache: user name and password
// per server address, checked against the server before they are kept.
#include <algorithm>
#include <cstring>
#include <list>
#include <mutex>
#include <string>

#include "broker.h"
#include "exports.h"
#include "net/net.h"

namespace netclient {

int32_t UsermodeRequest(void* channel, const char* host, unsigned short port, const char* user, const char* password);

namespace {

struct CachedLogin {
  std::string address, user, password;
};
// In insertion order; emptied when the library leaves the process. Locked,
// so that callers on several threads are safe.
std::mutex g_cacheLock;
std::list<CachedLogin>& Cache() {
  static std::list<CachedLogin> cache;
  return cache;
}

// The address text of a host; false when it cannot be had (-4).
bool HostAddress(const char* host, std::string* address) {
  if (host == nullptr || *host == '\0') return false;
  in_addr a{};
  return qelnet::ResolveHost(host, &a, address);
}

// Checks a login with a GetUsermode request on a channel of its own: a class
// above 0 is accepted (0), a class of 0 or a refused login gives -35, other
// failures their code.
int32_t NetVerifyLogin(const std::string& address, unsigned short port, const char* user, const char* password) {
  NetChannel* channel = OpenOwnChannel();
  if (channel == nullptr) return kNetFailed;
  const int32_t result = UsermodeRequest(channel, address.c_str(), port, user, password);
  CloseOwnChannel(channel);
  if (result > 0) return kNetOk;
  if (result == 0 || result == kNetRefusalFirst) return kNetLoginRefused;
  return result;
}

}  // namespace

void ClearLoginCache() {
  std::lock_guard<std::mutex> guard(g_cacheLock);
  for (CachedLogin& e : Cache()) {
    std::fill(e.password.begin(), e.password.end(), '\0');
  }
  Cache().clear();
}

}  // namespace netclient

using namespace netclient;

extern "C" {

NETCLIENT_API int QELNetSetLoginInfo(const char* host, unsigned short port, const char* user, const char* password) {
  std::string address;
  if (!HostAddress(host, &address)) return kNetHostNotFound;
  if (user == nullptr || *user == '\0' || password == nullptr || *password == '\0') return kNetLoginRefused;
  if (std::strlen(user) > 15 || std::strlen(password) > 15) return kNetLoginRefused;
  const int32_t check = NetVerifyLogin(address, port, user, password);
  if (check != kNetOk) return check;
  std::lock_guard<std::mutex> guard(g_cacheLock);
  for (CachedLogin& e : Cache()) {
    if (e.address == address) {
      e.user = user;
      e.password = password;
      return kNetOk;
    }
  }
  Cache().push_back({address, user, password});
  return kNetOk;
}

NETCLIENT_API int QELNetGetLoginInfo(const char* host, unsigned short port, char* user, char* password) {
  std::string address;
  if (!HostAddress(host, &address)) return kNetHostNotFound;
  if (user == nullptr || password == nullptr) return kNetLoginRefused;
  if (*user != '\0') {
    char given[16] = {}, secret[16] = {};
    std::strncpy(given, user, 15);
    std::strncpy(secret, password, 15);
    return NetVerifyLogin(address, port, given, secret);
  }
  CachedLogin cached;
  bool found = false;
  {
    std::lock_guard<std::mutex> guard(g_cacheLock);
    for (const CachedLogin& e : Cache()) {
      if (e.address == address) {
        cached = e;
        found = true;
        break;
      }
    }
  }
  if (!found) return NetVerifyLogin(address, port, "", "");
  const int32_t check = NetVerifyLogin(address, port, cached.user.c_str(), cached.password.c_str());
  if (check == kNetOk) {
    std::memset(user, 0, 16);
    std::memset(password, 0, 16);
    std::memcpy(user, cached.user.data(), std::min<size_t>(cached.user.size(), 15));
    std::memcpy(password, cached.password.data(), std::min<size_t>(cached.password.size(), 15));
  }
  return check;
}

}  // extern "C"
