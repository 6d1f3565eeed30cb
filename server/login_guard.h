// Password checks of the server's logins (web, job dialogue, action
// protocol) behind one guard: repeated failures of a user from a host, or of
// any user from a host, lock further attempts out for a time that grows with
// every lockout; at most a few checks run at once, since each derives a key
// on purpose slowly; every failure is logged with the address.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class CConfig;

// Failures of one user from one host before a lockout, and of any users
// from one host.
inline constexpr unsigned kLoginFailuresPerUser = 5;
inline constexpr unsigned kLoginFailuresPerHost = 20;
// The first lockout; each following one of the same key doubles, up to the
// longest.
inline constexpr unsigned kLoginLockoutSeconds = 30;
inline constexpr unsigned kLoginLockoutMostSeconds = 900;
// Password checks that may run at the same time.
inline constexpr unsigned kLoginChecksAtOnce = 2;

// Checks the password of `user` coming from `address` through the settings'
// CheckPassword. False without a check while the user (or the host) is
// locked out. `via` names the way in for the log ("web", ...).
bool GuardedPasswordCheck(CConfig& config, const std::string& user, const std::string& password,
                          const std::string& address, const char* via);

// Forgets every failure (tests).
void ResetLoginGuard();
