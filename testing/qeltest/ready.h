// Waiting for a helper that a test starts (a python server, vsftpd, qelns, a
// second program): the fixture polls the helper's own readiness signal (a
// port file written once it listens, a port that accepts, a line in its log,
// a file it finishes) with short sleeps. The limit is generous: on a machine
// loaded by parallel builds and test runs a helper may take many seconds to
// start, and only a helper that died or hangs reaches the limit. A helper
// that ends while it is waited for ends the wait at once.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>

namespace qeltest {

// How long a fixture waits for a helper's readiness signal (also in
// milliseconds, for waits that take them, such as QTest's window waits).
inline constexpr std::chrono::seconds kReadyLimit{60};
inline constexpr int kReadyLimitMs = 60000;
static_assert(std::chrono::milliseconds(kReadyLimit).count() == kReadyLimitMs);

// Polls `ready` until it holds: short sleeps at first, up to 50 ms between
// polls. False when `limit` passes, or as soon as `helper` (a child process
// of this one, when > 0) has ended; the child is not reaped, so its owner
// still waits for it.
bool WaitUntil(const std::function<bool()>& ready, pid_t helper = -1, std::chrono::milliseconds limit = kReadyLimit);

// True while the child process has not ended (it is not reaped).
bool ChildRunning(pid_t child);

// The port number a helper writes into a file once it listens (0 when the
// file is missing, empty or not a port).
int PortInFile(const std::string& path);

// Waits until the helper wrote its port into the file; the port, or 0 when
// the helper ended first or the limit passed.
int WaitForPortFile(const std::string& path, pid_t helper = -1, std::chrono::milliseconds limit = kReadyLimit);

// True when something accepts TCP connections on the loopback port now.
bool PortAccepting(int port);

// True when the file holds a whole PNG picture (it ends with the IEND
// chunk), so that a picture still being written is not taken.
bool CompletePng(const std::string& path);

}  // namespace qeltest
