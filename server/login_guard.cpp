#include "login_guard.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

#include "config.h"
#include "server_strings.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Failures {
  unsigned count = 0;       // failures since the last lockout ended (or success)
  unsigned lockouts = 0;    // lockouts so far: each doubles the next
  Clock::time_point until;  // locked out until then
};

struct Guard {
  std::mutex lock;
  std::condition_variable slotFreed;
  unsigned checking = 0;
  // Keys: "<address>" for the host, "<address>\n<user>" for a user from it.
  std::map<std::string, Failures> failures;
};

Guard& TheGuard() {
  static Guard guard;
  return guard;
}

bool Locked(Guard& g, const std::string& key, Clock::time_point now) {
  auto at = g.failures.find(key);
  return at != g.failures.end() && at->second.until > now;
}

// Counts a failure; the lockout's length in seconds when this one starts
// one, else 0. A check that ends while its key is already locked out was
// waiting or running when the lockout began: it belongs to the attempts
// that started it and is not counted again (else one burst of attempts
// would lock out twice, the second time for double the length).
unsigned Count(Guard& g, const std::string& key, unsigned limit, Clock::time_point now) {
  if (Locked(g, key, now)) return 0;
  Failures& f = g.failures[key];
  if (++f.count < limit) return 0;
  unsigned seconds = kLoginLockoutSeconds;
  for (unsigned i = 0; i < f.lockouts && seconds < kLoginLockoutMostSeconds; ++i) seconds *= 2;
  if (seconds > kLoginLockoutMostSeconds) seconds = kLoginLockoutMostSeconds;
  ++f.lockouts;
  f.count = 0;
  f.until = now + std::chrono::seconds(seconds);
  return seconds;
}

}  // namespace

bool GuardedPasswordCheck(CConfig& config, const std::string& user, const std::string& password,
                          const std::string& address, const char* via) {
  Guard& g = TheGuard();
  const std::string hostKey = address;
  const std::string userKey = address + "\n" + user;
  {
    std::unique_lock<std::mutex> guard(g.lock);
    const Clock::time_point now = Clock::now();
    // A locked-out attempt costs no check (and no log line: the lockout was
    // logged when it began).
    if (Locked(g, hostKey, now) || Locked(g, userKey, now)) return false;
    g.slotFreed.wait(guard, [&] { return g.checking < kLoginChecksAtOnce; });
    // A lockout that began while this attempt waited for its turn holds
    // for it too; the turn passes on to the next waiter.
    if (Locked(g, hostKey, Clock::now()) || Locked(g, userKey, Clock::now())) {
      g.slotFreed.notify_one();
      return false;
    }
    ++g.checking;
  }
  const bool ok = config.CheckPassword(user.c_str(), password.c_str()) != FALSE;
  unsigned userLockout = 0, hostLockout = 0;
  {
    std::lock_guard<std::mutex> guard(g.lock);
    --g.checking;
    g.slotFreed.notify_one();
    const Clock::time_point now = Clock::now();
    if (ok) {
      g.failures.erase(userKey);
    } else {
      userLockout = Count(g, userKey, kLoginFailuresPerUser, now);
      hostLockout = Count(g, hostKey, kLoginFailuresPerHost, now);
    }
  }
  if (!ok) {
    std::string shown = user.substr(0, 15);
    config.AddLogEntry(FormatServerString(IDS_LOGIN_FAILED, shown.c_str(), address.c_str(), via).c_str(), LogWarning,
                       "", address.c_str());
    if (userLockout != 0) {
      config.AddLogEntry(FormatServerString(IDS_LOGIN_USER_LOCKED, shown.c_str(), address.c_str(), userLockout).c_str(),
                         LogWarning, "", address.c_str());
    }
    if (hostLockout != 0) {
      config.AddLogEntry(FormatServerString(IDS_LOGIN_HOST_LOCKED, address.c_str(), hostLockout).c_str(), LogWarning,
                         "", address.c_str());
    }
  }
  return ok;
}

void ResetLoginGuard() {
  Guard& g = TheGuard();
  std::lock_guard<std::mutex> guard(g.lock);
  g.failures.clear();
}
