// Byte order of stored and transferred fields: the one place that reads and
// writes them.
//  - little-endian: least significant byte first (ECMA-119 7.2.1/7.3.1,
//    ECMA-167 1/7.1, archive and event records, the RIFF and bitmap headers,
//    the server's records and the network protocols' fields);
//  - big-endian: most significant byte first (ECMA-119 7.2.2/7.3.2, MMC and
//    SPC command and parameter fields, the TOC and sub-channel formats, MPEG
//    and Finder records);
//  - both-endian: the little-endian form followed by the big-endian form of
//    the same value (ECMA-119 7.2.3/7.3.3).
// Pointers need no alignment; a 24-bit field is three bytes.
//
// Header only, with nothing but the standard library below it, so that every
// layer and program may use it, also those that do not link the kernel layer.
#pragma once

#include <cstdint>

namespace win32 {

// ---- little-endian ----------------------------------------------------------

constexpr uint16_t GetLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

constexpr uint32_t GetLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

constexpr uint64_t GetLe64(const uint8_t* p) { return GetLe32(p) | static_cast<uint64_t>(GetLe32(p + 4)) << 32; }

constexpr void PutLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

constexpr void PutLe32(uint8_t* p, uint32_t v) {
  PutLe16(p, static_cast<uint16_t>(v));
  PutLe16(p + 2, static_cast<uint16_t>(v >> 16));
}

constexpr void PutLe64(uint8_t* p, uint64_t v) {
  PutLe32(p, static_cast<uint32_t>(v));
  PutLe32(p + 4, static_cast<uint32_t>(v >> 32));
}

// ---- big-endian -------------------------------------------------------------

constexpr uint16_t GetBe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

constexpr uint32_t GetBe24(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
}

constexpr uint32_t GetBe32(const uint8_t* p) { return static_cast<uint32_t>(GetBe16(p)) << 16 | GetBe16(p + 2); }

constexpr uint64_t GetBe64(const uint8_t* p) { return static_cast<uint64_t>(GetBe32(p)) << 32 | GetBe32(p + 4); }

constexpr void PutBe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

constexpr void PutBe24(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 16);
  PutBe16(p + 1, static_cast<uint16_t>(v));
}

constexpr void PutBe32(uint8_t* p, uint32_t v) {
  PutBe16(p, static_cast<uint16_t>(v >> 16));
  PutBe16(p + 2, static_cast<uint16_t>(v));
}

constexpr void PutBe64(uint8_t* p, uint64_t v) {
  PutBe32(p, static_cast<uint32_t>(v >> 32));
  PutBe32(p + 4, static_cast<uint32_t>(v));
}

// ---- both-endian (ECMA-119 7.2.3, 7.3.3) ------------------------------------

// Four bytes: the little-endian then the big-endian form.
constexpr void PutBoth16(uint8_t* p, uint16_t v) {
  PutLe16(p, v);
  PutBe16(p + 2, v);
}

// Eight bytes: the little-endian then the big-endian form.
constexpr void PutBoth32(uint8_t* p, uint32_t v) {
  PutLe32(p, v);
  PutBe32(p + 4, v);
}

// The value of a both-endian field, read from its little-endian half (ECMA-119
// 7.2.3 and 7.3.3 let a reader take either half).
constexpr uint16_t GetBoth16(const uint8_t* p) { return GetLe16(p); }
constexpr uint32_t GetBoth32(const uint8_t* p) { return GetLe32(p); }

}  // namespace win32
