// Q sub-channel records (ECMA-130, clause 22.3): one 16-byte formatted Q
// record as drives return it after a sector and as the lead-in and
// timeline generator keeps it in its lists.
#pragma once

#include <cstring>

#include "win32/types.h"

// Bytes 0-9: control (high nibble) and ADR (low nibble), then the nine Q data
// bytes; 10-11: CRC-16 inverted, big-endian; 12-14: zero; 15: bit 7 = P.
struct CSubCode {
  BYTE q[16] = {};

  BYTE Control() const { return q[0] >> 4; }
  BYTE Adr() const { return q[0] & 0x0F; }
  bool P() const { return (q[15] & 0x80) != 0; }
  bool operator==(const CSubCode& o) const { return std::memcmp(q, o.q, 16) == 0; }
};
static_assert(sizeof(CSubCode) == 16, "CSubCode is the 16-byte Q record");
