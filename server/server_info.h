// Offsets of the server information record (1,476 bytes) and the text
// writer its fields use. The record itself is built by
// CTransfer::BuildServerInfo.
#pragma once

#include <cstddef>

#include "win32/types.h"

namespace ServerInfoOffsets {
inline constexpr size_t kServicePort = 0;     // u16
inline constexpr size_t kWebPort = 2;         // u16
inline constexpr size_t kLoginsRequired = 4;  // u8
inline constexpr size_t kDvdRecorder = 5;     // u8
inline constexpr size_t kDeviceRecord = 66;   // 696 bytes
inline constexpr size_t kAddress = 1066;      // 16 UTF-16 units
inline constexpr size_t kHostName = 1098;     // 51 units
inline constexpr size_t kVersion = 1200;      // 6 units
inline constexpr size_t kServerName = 1212;   // 51 units
inline constexpr size_t kLocation = 1314;     // 81 units
}  // namespace ServerInfoOffsets

// Writes a UTF-8 text as UTF-16LE into a field of `units` code units: zero
// units after a shorter text, no terminator when it fills the field, never
// half a surrogate pair. Returns the units written.
size_t PutUtf16Text(BYTE* field, size_t units, const char* text);
