#include "win32/procinfo.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace win32 {

int32_t CurrentPid() { return static_cast<int32_t>(getpid()); }

int32_t CurrentTid() {
  static thread_local int32_t tid = 0;
  if (tid == 0) tid = static_cast<int32_t>(syscall(SYS_gettid));
  return tid;
}

namespace {

ssize_t ReadSmallFile(const char* path, char* buffer, size_t size) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  ssize_t got = read(fd, buffer, size - 1);
  close(fd);
  if (got >= 0) buffer[got] = '\0';
  return got;
}

// A process whose first thread has ended shows as a zombie while its other
// threads still run; it is alive when it has more than one thread.
bool HasLiveThreads(int32_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/status", pid);
  char buffer[4096];
  if (ReadSmallFile(path, buffer, sizeof buffer) <= 0) return false;
  const char* threads = std::strstr(buffer, "\nThreads:");
  return threads != nullptr && std::strtol(threads + 9, nullptr, 10) > 1;
}

}  // namespace

uint64_t ProcessStartTime(int32_t pid) {
  if (pid <= 0) return 0;
  static const bool haveProc = access("/proc/self/stat", R_OK) == 0;
  if (!haveProc) {
    // Without /proc only liveness can be told; a reused id goes unnoticed.
    return (kill(pid, 0) == 0 || errno == EPERM) ? 1 : 0;
  }
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
  char buffer[1024];
  if (ReadSmallFile(path, buffer, sizeof buffer) <= 0) return 0;
  // The command name (field 2) may hold spaces and parentheses; the fields
  // after it start behind the last ')'.
  char* rest = std::strrchr(buffer, ')');
  if (rest == nullptr) return 0;
  rest++;
  // Field 3 is the state, field 22 the start time.
  char state = 0;
  int field = 2;
  char* save = nullptr;
  for (char* token = strtok_r(rest, " ", &save); token != nullptr; token = strtok_r(nullptr, " ", &save)) {
    ++field;
    if (field == 3) {
      state = token[0];
      if (state == 'X' || state == 'x') return 0;
      if (state == 'Z' && !HasLiveThreads(pid)) return 0;
    } else if (field == 22) {
      return std::strtoull(token, nullptr, 10);
    }
  }
  return 0;
}

uint64_t CurrentProcessStart() {
  // Cached per process id, so a forked child computes its own.
  static std::atomic<int32_t> cachedPid{0};
  static std::atomic<uint64_t> cachedStart{0};
  int32_t pid = CurrentPid();
  if (cachedPid.load(std::memory_order_acquire) != pid) {
    cachedStart.store(ProcessStartTime(pid), std::memory_order_relaxed);
    cachedPid.store(pid, std::memory_order_release);
  }
  return cachedStart.load(std::memory_order_relaxed);
}

}  // namespace win32
