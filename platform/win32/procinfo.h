// Identity and liveness of processes and threads: ids, and the start time
// that tells a living process from a later one that reuses its id.
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace win32 {

// The calling process's and thread's kernel ids.
int32_t CurrentPid();
int32_t CurrentTid();

// The start time of a process (clock ticks after boot, from /proc), or 0 when
// no such process runs or it has ended and waits to be reaped.
uint64_t ProcessStartTime(int32_t pid);

// The start time of the calling process.
uint64_t CurrentProcessStart();

}  // namespace win32
