// The channel block that carries one request between a client process and
// the broker host, the records handed across the library's interface, and
// the results of its exports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "win32/byte_order.h"

namespace netclient {

// ---- results ---------------------------------------------------------------
enum NetResultCode : int32_t {
  kNetOk = 0,
  kNetSocketLibrary = 3,
  kNetImageFile = -1,
  kNetImageRefused = -2,
  kNetLabelFile = -3,
  kNetHostNotFound = -4,
  kNetConnection = -5,
  kNetRefusalFirst = -6,  // "31" .. "39", "3A" .. "3O" give -6 .. -29
  kNetChunkTooLarge = -30,
  kNetStreamOpen = -31,
  kNetRefused3Q = -32,
  kNetLoginRefused = -35,
  kNetChannelBusy = -97,
  kNetNoBroker = -98,
  kNetBufferTooSmall = -99,
  kNetFailed = -100,
  kNetBrokerRuns = -101,
  kNetNoBrokerToStop = -102,
  kNetNotHost = -103,
  kNetBrokerObjects = -106,
  kNetCloseFailed = -109,
  kNetWorkerMemory = -110,
  kNetWorkerStart = -111,
  kNetPending = -112,
  kNetUploadStopped = -114,
  kNetUnknownJob = -1000,
};

// ---- request types ---------------------------------------------------------
enum NetRequestType : int32_t {
  kReqEnumServers = 0,
  kReqSendJob = 1,
  kReqDeleteJob = 2,
  kReqPriorityJob = 3,
  kReqEnumJobs = 4,
  kReqCloseChannel = 5,
  kReqSendStreamJob = 6,
  kReqSendStreamData = 7,
  kReqGetServer = 8,
  kReqEnumWriters = 9,
  kReqEnableWriter = 10,
  kReqServerSetup = 11,
  kReqGetUsermode = 12,
  kReqEnumUsersHosts = 13,
  kReqUserManagement = 14,
  kReqEnumLogs = 15,
  kReqGetLastError = 16,
  kReqAbortStreamData = 17,
};

// ---- the channel block -----------------------------------------------------
namespace blk {
constexpr size_t kType = 4, kHost = 8, kPort = 24, kUser = 26, kPassword = 42, kImagePath = 58, kLabelPath = 319,
                 kJobName = 580, kMediumKind = 732, kJobNumber = 736, kCopies = 740, kJobFlags = 744, kJobFlags2 = 748,
                 kSpeed = 752, kPriority = 756, kSeconds = 760, kImageKind = 764, kBytesNeeded = 768, kDataLength = 772,
                 kCount = 776, kAbort = 780, kFlag = 784, kAsync = 788, kDeleteFlag = 792, kResult = 796,
                 kWorkers = 800, kSlots = 804, kData = 2852;
constexpr size_t kHostWidth = 16, kUserWidth = 16, kPathWidth = 261, kJobNameWidth = 152;
constexpr size_t kSlotCount = 256;
constexpr size_t kDataSize = 1500000;
constexpr size_t kBlockSize = 1502852;
constexpr size_t kMaxChunk = 1499996;
}  // namespace blk

// Little-endian fields at an offset.
inline int32_t GetI32(const uint8_t* p, size_t at) { return static_cast<int32_t>(win32::GetLe32(p + at)); }
inline void PutI32(uint8_t* p, size_t at, int32_t v) { win32::PutLe32(p + at, static_cast<uint32_t>(v)); }
inline uint16_t GetU16(const uint8_t* p, size_t at) { return win32::GetLe16(p + at); }
inline void PutU16(uint8_t* p, size_t at, uint16_t v) { win32::PutLe16(p + at, v); }
// A NUL-terminated text field of `width` bytes.
inline std::string GetText(const uint8_t* p, size_t at, size_t width) {
  const char* s = reinterpret_cast<const char*>(p + at);
  return std::string(s, strnlen(s, width));
}
// Puts the text into its field, NUL-terminated; false when it does not fit.
inline bool PutText(uint8_t* p, size_t at, size_t width, const char* text) {
  const size_t n = text == nullptr ? 0 : std::strlen(text);
  if (n >= width) return false;
  std::memset(p + at, 0, width);
  if (n > 0) std::memcpy(p + at, text, n);
  return true;
}

// ---- record sizes ----------------------------------------------------------
constexpr size_t kServerInfoSize = 1272, kServerInfoWire = 1476;
constexpr size_t kJobRecord = 240, kJobWire = 372;
constexpr size_t kWriterRecord = 196, kWriterWire = 292;
constexpr size_t kUserHostRecord = 96, kUserHostWire = 128;
constexpr size_t kLogRecord = 244, kLogWire = 424;
constexpr size_t kSetupRecord = 5752, kSetupWire = 9244;
constexpr size_t kServerListEntry = 244;
constexpr uint16_t kDefaultPort = 3700;

// ---- UTF-16LE fields <-> 8-bit (UTF-8) fields ------------------------------
// Converts at most `units` UTF-16 units (stopping at a zero unit) into a
// field of `width` bytes, cut on a whole character and NUL-terminated.
void Utf16ToField(const uint8_t* wire, size_t units, char* field, size_t width);
// Converts the 8-bit text of a field (at most `width` bytes) into at most
// `units` UTF-16 units, the rest zero (the last unit stays zero).
void FieldToUtf16(const char* field, size_t width, uint8_t* wire, size_t units);

}  // namespace netclient
