// Arithmetic in GF(2^8) with the field polynomial x^8 + x^4 + x^3 + x^2 + 1
// and primitive element a = x, as the CD-ROM P and Q parity uses it
// (ECMA-130 Annex A). Tables are built at compile time.
#pragma once

#include "win32/types.h"

namespace qel_gf256 {

constexpr BYTE MulAlpha(BYTE x) { return BYTE((x << 1) ^ ((x & 0x80) ? 0x1D : 0)); }

struct Tables {
  BYTE exp[512];
  BYTE log[256];
  BYTE mulAlpha2[256];  // x * a^2
  BYTE divAlpha1[256];  // x / (a + 1)
};

constexpr BYTE Mul(const Tables& t, BYTE a, BYTE b) {
  if (a == 0 || b == 0) return 0;
  return t.exp[t.log[a] + t.log[b]];
}

constexpr Tables MakeTables() {
  Tables t{};
  BYTE x = 1;
  for (int i = 0; i < 255; ++i) {
    t.exp[i] = x;
    t.exp[i + 255] = x;
    t.log[x] = BYTE(i);
    x = MulAlpha(x);
  }
  t.exp[510] = t.exp[0];
  t.exp[511] = t.exp[1];
  // 1 / (a + 1) = a^(255 - log(a + 1))
  const BYTE inv = t.exp[255 - t.log[3]];
  for (int i = 0; i < 256; ++i) {
    t.mulAlpha2[i] = MulAlpha(MulAlpha(BYTE(i)));
    t.divAlpha1[i] = Mul(t, BYTE(i), inv);
  }
  return t;
}

inline constexpr Tables kTables = MakeTables();

}  // namespace qel_gf256
