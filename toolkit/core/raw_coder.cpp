// Raw sector coding after ECMA-130: scrambler (Annex B), EDC (clause 14.3),
// the Reed-Solomon product code of P and Q parity (Annex A) and conversion
// of buffers between block types. All tables are built at compile time.
#include "core/raw_coder.h"

#include <array>
#include <bit>
#include <cstring>

#include <emmintrin.h>
#include <immintrin.h>
#include <utility>

#include "core/gf256.h"
#include "core/invalid_arg.h"
#include "core/toc.h"
#include "win32/byte_order.h"

static_assert(std::endian::native == std::endian::little, "the EDC slices assume a little-endian host");
#if !defined(__SSE2__)
#error "the parity code is written for x86-64 (SSE2)"
#endif

namespace {

using win32::GetLe32;
using win32::PutLe32;

constexpr BYTE kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

// ---- tables ---------------------------------------------------------------

// EDC: CRC-32 with the polynomial (x^16 + x^15 + x^2 + 1)(x^16 + x^2 + x + 1),
// processed least significant bit first (reflected polynomial 0xD8018001),
// start 0, no final inversion. Eight slices for eight bytes per step.
struct EdcTables {
  DWORD t[8][256];
};
constexpr EdcTables MakeEdcTables() {
  EdcTables e{};
  for (DWORD i = 0; i < 256; ++i) {
    DWORD r = i;
    for (int b = 0; b < 8; ++b) r = (r >> 1) ^ ((r & 1) ? 0xD8018001u : 0u);
    e.t[0][i] = r;
  }
  for (int s = 1; s < 8; ++s)
    for (DWORD i = 0; i < 256; ++i) e.t[s][i] = (e.t[s - 1][i] >> 8) ^ e.t[0][e.t[s - 1][i] & 0xFF];
  return e;
}
constexpr EdcTables kEdc = MakeEdcTables();
static_assert(kEdc.t[0][1] == 0x90910101u);

// CRC-16 with the polynomial 0x1021, most significant bit first.
struct Crc16Table {
  WORD t[256];
};
constexpr Crc16Table MakeCrc16() {
  Crc16Table c{};
  for (DWORD i = 0; i < 256; ++i) {
    WORD r = WORD(i << 8);
    for (int b = 0; b < 8; ++b) r = WORD((r & 0x8000) ? (r << 1) ^ 0x1021 : (r << 1));
    c.t[i] = r;
  }
  return c;
}
constexpr Crc16Table kCrc16 = MakeCrc16();

// Scrambler: 15-bit shift register x^15 + x + 1, preset to 1, output least
// significant bit first; XORed over bytes 12-2351.
struct ScrambleTable {
  alignas(64) BYTE t[2340 + 12];  // padded for 8-byte steps
};
constexpr ScrambleTable MakeScramble() {
  ScrambleTable s{};
  unsigned reg = 1;
  for (int i = 0; i < 2340; ++i) {
    unsigned byte = 0;
    for (int b = 0; b < 8; ++b) {
      byte |= (reg & 1u) << b;
      unsigned fb = (reg ^ (reg >> 1)) & 1u;
      reg = (reg >> 1) | (fb << 14);
    }
    s.t[i] = BYTE(byte);
  }
  return s;
}
constexpr ScrambleTable kScramble = MakeScramble();
static_assert(kScramble.t[0] == 0x01 && kScramble.t[1] == 0x80 && kScramble.t[3] == 0x60);

// ---- EDC ------------------------------------------------------------------

DWORD EdcTable(DWORD crc, const BYTE* p, size_t n) {
  while (n >= 8) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    v ^= crc;
    crc = kEdc.t[7][v & 0xFF] ^ kEdc.t[6][(v >> 8) & 0xFF] ^ kEdc.t[5][(v >> 16) & 0xFF] ^ kEdc.t[4][(v >> 24) & 0xFF] ^
          kEdc.t[3][(v >> 32) & 0xFF] ^ kEdc.t[2][(v >> 40) & 0xFF] ^ kEdc.t[1][(v >> 48) & 0xFF] ^ kEdc.t[0][v >> 56];
    p += 8;
    n -= 8;
  }
  while (n--) crc = kEdc.t[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
  return crc;
}

// Carry-less multiplication folds the data 64 bytes at a time into four
// 128-bit values congruent to it modulo the EDC polynomial; the last 128-bit
// value and the remaining bytes go through the table. In the reflected bit
// order a 16-byte block holds its polynomial's x^127 in bit 0; folding a
// block over d bits multiplies its upper half by x^(d+64) and its lower half
// by x^d, which with the constants (x^(d+63) mod P) and (x^(d-1) mod P),
// bit-reversed over 64 bits, is one carry-less multiplication each.
constexpr ULONGLONG XPowModP(int n) {
  ULONGLONG r = 1;
  for (int i = 0; i < n; ++i) {
    r <<= 1;
    if (r & (1ull << 32)) r ^= 0x18001801Bull;
  }
  return r;
}
constexpr ULONGLONG Rev64(ULONGLONG v) {
  ULONGLONG r = 0;
  for (int i = 0; i < 64; ++i)
    if (v & (1ull << i)) r |= 1ull << (63 - i);
  return r;
}

#if defined(__x86_64__)
__attribute__((target("pclmul,sse4.1"))) inline __m128i Fold(__m128i a, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(a, k, 0x00), _mm_clmulepi64_si128(a, k, 0x11));
}

__attribute__((target("pclmul,sse4.1"))) DWORD EdcFold(DWORD crc, const BYTE* p, size_t n) {
  const __m128i k512 = _mm_set_epi64x(LONGLONG(Rev64(XPowModP(512 - 1))), LONGLONG(Rev64(XPowModP(512 + 63))));
  const __m128i k128 = _mm_set_epi64x(LONGLONG(Rev64(XPowModP(128 - 1))), LONGLONG(Rev64(XPowModP(128 + 63))));
  // A running CRC value enters as the first 32 bits of the message.
  __m128i a0 = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), _mm_cvtsi32_si128(int(crc)));
  __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
  __m128i a2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
  __m128i a3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48));
  p += 64;
  n -= 64;
  while (n >= 64) {
    a0 = _mm_xor_si128(Fold(a0, k512), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    a1 = _mm_xor_si128(Fold(a1, k512), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)));
    a2 = _mm_xor_si128(Fold(a2, k512), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)));
    a3 = _mm_xor_si128(Fold(a3, k512), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48)));
    p += 64;
    n -= 64;
  }
  __m128i a = _mm_xor_si128(Fold(a0, k128), a1);
  a = _mm_xor_si128(Fold(a, k128), a2);
  a = _mm_xor_si128(Fold(a, k128), a3);
  while (n >= 16) {
    a = _mm_xor_si128(Fold(a, k128), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    p += 16;
    n -= 16;
  }
  alignas(16) BYTE rest[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(rest), a);
  return EdcTable(EdcTable(0, rest, 16), p, n);
}

bool HaveClmul() {
  static const bool have = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return have;
}
#endif

DWORD EdcUpdate(DWORD crc, const BYTE* p, size_t n) {
#if defined(__x86_64__)
  if (n >= 64 && HaveClmul()) return EdcFold(crc, p, n);
#endif
  return EdcTable(crc, p, n);
}

// ---- P and Q parity ---------------------------------------------------------

// Each code word v_0..v_{n-1} satisfies sum v_k = 0 and sum v_k a^(n-1-k) = 0
// over GF(2^8) with x^8 + x^4 + x^3 + x^2 + 1. With S0 the sum of the data
// and A the Horner accumulation of the data (A = sum d_k a^(n-3-k)):
//   p_{n-2} = (S0 + a^2 A) / (a + 1),  p_{n-1} = S0 + p_{n-2}.
// The accumulations run on 16 lanes at a time.
typedef BYTE V16 __attribute__((vector_size(16)));
typedef signed char S16 __attribute__((vector_size(16)));

inline V16 MulAlpha(V16 x) {
  V16 hi = (V16)((S16)x < (S16){});
  return (V16)(x + x) ^ (hi & (BYTE)0x1D);
}

inline V16 Load16(const BYTE* p) {
  V16 v;
  std::memcpy(&v, p, 16);
  return v;
}

// x * (1 / (a + 1)) on 16 lanes: the XOR of c a^b over the set bits b of x,
// with c = 1 / (a + 1); the sign of x doubled (7 - b) times is bit b.
struct DivAlpha1Powers {
  BYTE p[8];
};
constexpr DivAlpha1Powers MakeDivPowers() {
  DivAlpha1Powers d{};
  for (int b = 0; b < 8; ++b) d.p[b] = qel_gf256::kTables.divAlpha1[1 << b];
  return d;
}
constexpr DivAlpha1Powers kDiv = MakeDivPowers();

inline V16 DivAlpha1(V16 x) {
  V16 r = {};
#pragma GCC unroll 8
  for (int b = 7; b >= 0; --b) {
    V16 bit = (V16)((S16)x < (S16){});
    r ^= bit & kDiv.p[b];
    x = x + x;
  }
  return r;
}

// The two parity bytes of count lanes from their sums and accumulations,
// written to p0[0..count) and p1[0..count).
template <int Vectors>
inline void FinishParity(const V16* sum, const V16* acc, BYTE* p0, BYTE* p1, int count) {
  V16 pa[Vectors], pb[Vectors];
#pragma GCC unroll 8
  for (int v = 0; v < Vectors; ++v) {
    pa[v] = DivAlpha1(sum[v] ^ MulAlpha(MulAlpha(acc[v])));
    pb[v] = sum[v] ^ pa[v];
  }
  std::memcpy(p0, pa, size_t(count));
  std::memcpy(p1, pb, size_t(count));
}

// P parity: 86 byte columns of 24 bytes, row j of all columns contiguous.
void ComputeP(BYTE* s) {
  const BYTE* base = s + 12;
  V16 sum[6] = {}, acc[6] = {};
  for (int j = 0; j < 24; ++j) {
    const BYTE* row = base + 86 * j;
#pragma GCC unroll 6
    for (int v = 0; v < 6; ++v) {
      V16 d = Load16(row + 16 * v);  // lanes past 85 read the next row: unused
      sum[v] ^= d;
      acc[v] = MulAlpha(acc[v]) ^ d;
    }
  }
  FinishParity<6>(sum, acc, s + 2076, s + 2076 + 86, 86);
}

// Q parity: 52 byte diagonals of 43 bytes. Element j of every diagonal is
// gathered word by word straight into four registers (the offsets are
// compile-time constants) and accumulated like P.
constexpr int QOffset(int j, int i) { return ((43 * i + 44 * j) % 1118) * 2; }

inline int Load16Bits(const BYTE* p) {
  WORD w;
  std::memcpy(&w, p, 2);
  return w;
}

template <int J, size_t... I>
inline void QGather(const BYTE* base, __m128i* g, std::index_sequence<I...>) {
  ((g[I / 8] = _mm_insert_epi16(g[I / 8], Load16Bits(base + QOffset(J, int(I))), int(I % 8))), ...);
}

inline __m128i MulAlpha128(__m128i x) {
  __m128i hi = _mm_cmplt_epi8(x, _mm_setzero_si128());
  return _mm_xor_si128(_mm_add_epi8(x, x), _mm_and_si128(hi, _mm_set1_epi8(0x1D)));
}

template <size_t... J>
inline void QAccumulate(const BYTE* base, __m128i* sum, __m128i* acc, std::index_sequence<J...>) {
  auto step = [&](auto jc) {
    constexpr int j = decltype(jc)::value;
    __m128i g[4] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
    QGather<j>(base, g, std::make_index_sequence<26>{});
#pragma GCC unroll 4
    for (int v = 0; v < 4; ++v) {
      sum[v] = _mm_xor_si128(sum[v], g[v]);
      acc[v] = _mm_xor_si128(MulAlpha128(acc[v]), g[v]);
    }
  };
  (step(std::integral_constant<int, int(J)>{}), ...);
}

void ComputeQ(BYTE* s) {
  const BYTE* base = s + 12;
  __m128i sum[4], acc[4];
  for (int v = 0; v < 4; ++v) sum[v] = acc[v] = _mm_setzero_si128();
  QAccumulate(base, sum, acc, std::make_index_sequence<43>{});
  V16 vs[4], va[4];
  std::memcpy(vs, sum, 64);
  std::memcpy(va, acc, 64);
  FinishParity<4>(vs, va, s + 2248, s + 2248 + 52, 52);
}

// Parity of a Mode 1 sector (header included) or, with zeroHeader, of a
// Mode 2 Form 1 sector whose four header bytes count as zero.
void ComputeParity(BYTE* s, bool zeroHeader) {
  BYTE header[4];
  if (zeroHeader) {
    std::memcpy(header, s + 12, 4);
    std::memset(s + 12, 0, 4);
  }
  ComputeP(s);
  ComputeQ(s);
  if (zeroHeader) std::memcpy(s + 12, header, 4);
}

enum SectorKind { kAudio, kMode1, kForm1, kForm2 };

SectorKind KindOf(const BYTE* s) {
  if (s[15] == 1) return kMode1;
  if (s[15] == 2) return (s[18] & 0x20) ? kForm2 : kForm1;
  return kAudio;
}

void WriteEdc(BYTE* s, SectorKind kind) {
  switch (kind) {
    case kMode1: PutLe32(s + 2064, EdcUpdate(0, s, 2064)); break;
    case kForm1: PutLe32(s + 2072, EdcUpdate(0, s + 16, 2056)); break;
    case kForm2: PutLe32(s + 2348, EdcUpdate(0, s + 16, 2332)); break;
    default: break;
  }
}

bool EdcMatches(const BYTE* s, SectorKind kind) {
  switch (kind) {
    case kMode1: return GetLe32(s + 2064) == EdcUpdate(0, s, 2064);
    case kForm1: return GetLe32(s + 2072) == EdcUpdate(0, s + 16, 2056);
    case kForm2: return GetLe32(s + 2348) == EdcUpdate(0, s + 16, 2332);
    default: return true;
  }
}

void ScrambleRange(BYTE* p, size_t tableOffset, size_t n) {
  const BYTE* t = kScramble.t + tableOffset;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t a, b;
    std::memcpy(&a, p + i, 8);
    std::memcpy(&b, t + i, 8);
    a ^= b;
    std::memcpy(p + i, &a, 8);
  }
  for (; i < n; ++i) p[i] ^= t[i];
}

void WriteHeader(BYTE* s, LONG address, int mode) {
  std::memcpy(s, kSync, 12);
  CdxBlocksToMSF(DWORD(address), s + 12);
  s[15] = BYTE(mode == 1 ? 1 : 2);
}

// ---- correction -------------------------------------------------------------

// One code word of the product code, as byte offsets from byte 12.
struct Codewords {
  WORD p[86][26];
  WORD q[52][45];
};
constexpr Codewords MakeCodewords() {
  Codewords c{};
  for (int col = 0; col < 86; ++col)
    for (int k = 0; k < 26; ++k) c.p[col][k] = WORD(col + 86 * k);
  for (int d = 0; d < 52; ++d) {
    int i = d >> 1, plane = d & 1;
    for (int j = 0; j < 43; ++j) c.q[d][j] = WORD(((43 * i + 44 * j) % 1118) * 2 + plane);
    c.q[d][43] = WORD(2236 + d);
    c.q[d][44] = WORD(2236 + 52 + d);
  }
  return c;
}
constexpr Codewords kWords = MakeCodewords();

// Syndromes of one code word; answers whether both are zero. With fix set,
// a single error is corrected when its position lies inside the word.
enum WordState { kWordClean, kWordFixed, kWordBad };

WordState CheckWord(BYTE* base, const WORD* offsets, int n, bool fix) {
  BYTE s0 = 0, s1 = 0;
  for (int k = 0; k < n; ++k) {
    BYTE v = base[offsets[k]];
    s0 ^= v;
    s1 = qel_gf256::MulAlpha(s1) ^ v;
  }
  if (s0 == 0 && s1 == 0) return kWordClean;
  if (!fix || s0 == 0 || s1 == 0) return kWordBad;
  const auto& g = qel_gf256::kTables;
  int e = (int(g.log[s1]) - int(g.log[s0]) + 255) % 255;  // a^(n-1-k) = S1 / S0
  int k = n - 1 - e;
  if (k < 0) return kWordBad;
  base[offsets[k]] ^= s0;
  return kWordFixed;
}

// Runs P and Q passes; answers true when every word is clean.
bool ProductDecode(BYTE* s, bool fix, bool& changed) {
  BYTE* base = s + 12;
  for (int round = 0; round < (fix ? 6 : 1); ++round) {
    bool clean = true, progress = false;
    for (int c = 0; c < 86; ++c) {
      WordState st = CheckWord(base, kWords.p[c], 26, fix);
      if (st != kWordClean) clean = false;
      if (st == kWordFixed) progress = true;
    }
    for (int d = 0; d < 52; ++d) {
      WordState st = CheckWord(base, kWords.q[d], 45, fix);
      if (st != kWordClean) clean = false;
      if (st == kWordFixed) progress = true;
    }
    changed |= progress;
    if (clean) return true;
    if (!progress) break;
  }
  // A final pass without fixing decides.
  for (int c = 0; c < 86; ++c)
    if (CheckWord(base, kWords.p[c], 26, false) != kWordClean) return false;
  for (int d = 0; d < 52; ++d)
    if (CheckWord(base, kWords.q[d], 45, false) != kWordClean) return false;
  return true;
}

// ---- block types -------------------------------------------------------------

// Offset of a block of this type inside the raw layout.
int RawOffset(DWORD size) {
  switch (size) {
    case 2336: return 16;
    case 2340: return 12;
    case 2352:
    case 2368:
    case 2448: return 0;
    default: return -1;
  }
}

bool IsRaw(DWORD size) { return size == 2352 || size == 2368 || size == 2448; }

}  // namespace

// ---- exported functions --------------------------------------------------------

WORD CdxCRC16(const BYTE* data, DWORD length, WORD start, DWORD zeroBytes) {
  WORD crc = start;
  for (DWORD i = 0; i < length; ++i) crc = WORD((crc << 8) ^ kCrc16.t[(crc >> 8) ^ data[i]]);
  for (DWORD i = 0; i < zeroBytes; ++i) crc = WORD((crc << 8) ^ kCrc16.t[crc >> 8]);
  return crc;
}

void CdxCDBlockScramble(BYTE* sector) { ScrambleRange(sector + 12, 0, 2340); }

void CdxCDBlockEDC16(BYTE* data) {
  WORD crc = CdxCRC16(data, 10, 0, 0);
  data[10] = BYTE(crc >> 8);
  data[11] = BYTE(crc);
}

void CdxCDBlockEDC32(BYTE* sector) { WriteEdc(sector, KindOf(sector)); }

void CdxCDBlockECC(BYTE* sector) {
  SectorKind kind = KindOf(sector);
  if (kind == kMode1 || kind == kForm1) ComputeParity(sector, kind == kForm1);
}

int CdxCDBlockCorrect(BYTE* sector) {
  SectorKind kind = KindOf(sector);
  if (kind == kAudio) return CDX_CORRECT_FAILED;
  if (kind == kForm2) {
    // The sub-mode byte is repeated at 22; a disagreement means the header
    // itself is damaged and Form 1 decoding is tried instead.
    if (sector[22] & 0x20) {
      if (GetLe32(sector + 2348) == 0 || EdcMatches(sector, kForm2)) return CDX_CORRECT_CLEAN;
      return CDX_CORRECT_FAILED;
    }
    kind = kForm1;
  }
  BYTE work[CDX_RAW_SECTOR];
  std::memcpy(work, sector, CDX_RAW_SECTOR);
  if (kind == kForm1) std::memset(work + 12, 0, 4);
  bool changed = false;
  bool clean = ProductDecode(work, true, changed);
  if (kind == kForm1) std::memcpy(work + 12, sector + 12, 4);
  // After a correction the sub-header may tell another form; it must agree.
  if (!clean || KindOf(work) != kind || !EdcMatches(work, kind)) return CDX_CORRECT_FAILED;
  if (!changed) return CDX_CORRECT_CLEAN;
  std::memcpy(sector, work, CDX_RAW_SECTOR);
  return CDX_CORRECT_FIXED;
}

// ---- CCdxRawCoder: sectors -------------------------------------------------------

CCdxRawCoder::CCdxRawCoder() { Reset(); }

void CCdxRawCoder::BuildSector(BYTE* raw, int mode, LONG address, BOOL keepZeroEdc) {
  WriteHeader(raw, address, mode);
  if (mode == 1) {
    WriteEdc(raw, kMode1);
    std::memset(raw + 2068, 0, 8);
    ComputeParity(raw, false);
    return;
  }
  if (raw[18] & 0x20) {
    if (keepZeroEdc) std::memset(raw + 2348, 0, 4);
    else WriteEdc(raw, kForm2);
    return;
  }
  WriteEdc(raw, kForm1);
  ComputeParity(raw, true);
}

void CCdxRawCoder::SwapBytes(BYTE* buffer, int blockType, DWORD count) {
  size_t n = size_t(CdxBlockSizeFromType(blockType)) * count;
  for (size_t i = 0; i + 1 < n; i += 2) {
    BYTE t = buffer[i];
    buffer[i] = buffer[i + 1];
    buffer[i + 1] = t;
  }
}

void CCdxRawCoder::ScrambleBlocks(BYTE* buffer, int blockType, DWORD count) {
  DWORD size = CdxBlockSizeFromType(blockType);
  int off = RawOffset(size);
  if (off < 0) return;
  for (DWORD i = 0; i < count; ++i) {
    BYTE* b = buffer + size_t(i) * size;
    if (off == 0) ScrambleRange(b + 12, 0, 2340);
    else ScrambleRange(b, size_t(off - 12), 2352 - off);
  }
}

void CCdxRawCoder::BuildRawBlocks(BYTE* buffer, int mode, int blockType, LONG start, DWORD count, BOOL keepZeroEdc) {
  DWORD size = CdxBlockSizeFromType(blockType);
  if (IsRaw(size)) {
    for (DWORD i = 0; i < count; ++i) BuildSector(buffer + size_t(i) * size, mode, start + LONG(i), keepZeroEdc);
    return;
  }
  int off = RawOffset(size);
  if (off < 0) return;
  for (DWORD i = 0; i < count; ++i) {
    BYTE* b = buffer + size_t(i) * size;
    std::memcpy(m_work + off, b, size);
    BuildSector(m_work, mode, start + LONG(i), keepZeroEdc);
    std::memcpy(b, m_work + off, size);
  }
}

void CCdxRawCoder::CompleteBlocks(BYTE* buffer, int mode, int blockType, LONG start, DWORD count, BOOL keepZeroEdc) {
  if (CdxBlockSizeFromType(blockType) != 2336) {
    BuildRawBlocks(buffer, mode, blockType, start, count, keepZeroEdc);
    return;
  }
  for (DWORD i = 0; i < count; ++i) {
    BYTE* b = buffer + size_t(i) * 2336;
    if (mode == 2 && (b[2] & 0x20) && !keepZeroEdc) {
      PutLe32(b + 2332, EdcUpdate(0, b, 2332));
      continue;
    }
    std::memcpy(m_work + 16, b, 2336);
    BuildSector(m_work, mode, start + LONG(i), keepZeroEdc);
    std::memcpy(b, m_work + 16, 2336);
  }
}

void CCdxRawCoder::BuildEmptyBlocks(BYTE* buffer, int mode, int blockType, LONG start, DWORD count, BOOL keepZeroEdc,
                                    BOOL form1) {
  if (count == 0) return;
  DWORD size = CdxBlockSizeFromType(blockType);
  if (size == 0) return;
  if (mode == 0 || size == 2048) {
    std::memset(buffer, 0, size_t(size) * count);
    return;
  }
  int off = RawOffset(size);
  for (DWORD i = 0; i < count; ++i) {
    std::memset(m_work, 0, sizeof m_work);
    WriteHeader(m_work, start + LONG(i), mode);
    if (mode == 1) {
      WriteEdc(m_work, kMode1);
      ComputeParity(m_work, false);
    } else if (!form1) {
      m_work[18] = m_work[22] = 0x20;
      if (!keepZeroEdc) WriteEdc(m_work, kForm2);
    } else {
      WriteEdc(m_work, kForm1);
      ComputeParity(m_work, true);
    }
    std::memcpy(buffer + size_t(i) * size, m_work + off, size);
  }
}

void CCdxRawCoder::BuildFillerBlocks(BYTE* buffer, int mode, int blockType, LONG start, DWORD count) {
  if (count == 0) return;
  DWORD size = CdxBlockSizeFromType(blockType);
  if (size == 0) return;
  std::memset(buffer, 0, size_t(size) * count);
  if (mode == 0 || size == 2048 || size == 2336) return;
  int off = RawOffset(size);
  for (DWORD i = 0; i < count; ++i) {
    std::memset(m_work, 0, sizeof m_work);
    WriteHeader(m_work, start + LONG(i), mode);
    SectorKind kind = kMode1;
    if (mode == 2) {
      m_work[18] = m_work[22] = 0x08;
      kind = kForm1;
    }
    WriteEdc(m_work, kind);
    ComputeParity(m_work, kind == kForm1);
    // 0xCD user data no longer matches the EDC: a recognisable stand-in for
    // a sector that could not be read.
    std::memset(m_work + (mode == 2 ? 24 : 16), 0xCD, 2048);
    std::memcpy(buffer + size_t(i) * size, m_work + off, size);
  }
}

bool CCdxRawCoder::CheckSector(int mode, bool header2336, LONG address) {
  std::memcpy(m_work, kSync, 12);
  if (header2336) {
    CdxBlocksToMSF(DWORD(address), m_work + 12);
    m_work[15] = BYTE(mode == 1 ? 1 : 2);
  }
  SectorKind kind = KindOf(m_work);
  if (kind == kAudio) return false;
  if (kind == kForm2) return GetLe32(m_work + 2348) == 0 || EdcMatches(m_work, kForm2);
  if (!EdcMatches(m_work, kind)) return false;
  BYTE stored[276];
  std::memcpy(stored, m_work + 2076, 276);
  ComputeParity(m_work, kind == kForm1);
  return std::memcmp(stored, m_work + 2076, 276) == 0;
}

DWORD CCdxRawCoder::CheckBlocks(const BYTE* buffer, int mode, int blockType, DWORD count, LONG start) {
  DWORD size = CdxBlockSizeFromType(blockType);
  int off = RawOffset(size);
  if (off < 0 || mode == 0) return count;  // nothing that can be checked
  for (DWORD i = 0; i < count; ++i) {
    std::memcpy(m_work + off, buffer + size_t(i) * size, CDX_RAW_SECTOR - off);
    if (!CheckSector(mode, size == 2336, start + LONG(i))) return i;
  }
  return count;
}

BOOL CCdxRawCoder::CompareBlocks(const BYTE* a, const BYTE* b, int mode, int blockType, DWORD count, DWORD& equal) {
  equal = 0;
  if (count == 0) return TRUE;
  DWORD size = CdxBlockSizeFromType(blockType);
  if (size == 0) return FALSE;
  DWORD off = 0, len = 2048;
  if (mode == 0) {
    len = 2352;
  } else if (mode == 1) {
    off = size == 2340 ? 4 : IsRaw(size) ? 16 : 0;
  } else {
    off = size == 2336 ? 8 : size == 2340 ? 12 : IsRaw(size) ? 24 : 0;
    if (size != 2048 && (a[off - 2] & 0x20)) len = 2324;
  }
  if (off + len > size) len = size - off;
  for (DWORD i = 0; i < count; ++i) {
    if (std::memcmp(a + size_t(i) * size + off, b + size_t(i) * size + off, len) != 0) return FALSE;
    equal = i + 1;
  }
  return TRUE;
}

BOOL CCdxRawCoder::ConvertBlocks(BYTE* buffer, int mode, int fromType, int toType, LONG start, DWORD count,
                                 int& qFormat) {
  const DWORD L = CdxBlockSizeFromType(fromType), M = CdxBlockSizeFromType(toType);
  if (L == 0 || M == 0) return FALSE;
  if (L == M) {
    if (L == 2368)
      for (DWORD i = 0; i < count; ++i) {
        BYTE* q = buffer + size_t(i) * L + 2352;
        ConvertSubChannel(qFormat, q, FALSE, q, FALSE);
      }
    return TRUE;
  }
  if (M == 2340) return FALSE;
  if (M > 2048 && !IsRaw(M) && M != 2336) return FALSE;
  if ((L == 2048 || L == 2336) && M == 2340) return FALSE;

  const DWORD dataRaw = mode == 2 ? 24 : 16;
  BYTE src[CDX_WORK_SECTOR];
  auto convertOne = [&](DWORD i) {
    const LONG address = start + LONG(i);
    if (L == 2048 && IsRaw(M)) {
      // User data into a raw sector: moved into place and the sector built
      // there, the same bytes as through the work sector without its copies.
      BYTE* dst = buffer + size_t(i) * M;
      std::memmove(dst + dataRaw, buffer + size_t(i) * L, 2048);
      std::memset(dst, 0, dataRaw);
      std::memset(dst + dataRaw + 2048, 0, M - dataRaw - 2048);
      BuildSector(dst, mode, address, FALSE);
      return;
    }
    std::memcpy(src, buffer + size_t(i) * L, L);
    BYTE* dst = buffer + size_t(i) * M;
    std::memset(m_work, 0, sizeof m_work);
    switch (L) {
      case 2048:
        if (M == 2336) {
          std::memcpy(m_work + (mode == 2 ? 8 : 0), src, 2048);
          std::memcpy(dst, m_work, 2336);
        } else {
          std::memcpy(m_work + dataRaw, src, 2048);
          BuildSector(m_work, mode, address, FALSE);
          std::memcpy(dst, m_work, M);
        }
        break;
      case 2336:
        if (M == 2048) {
          std::memcpy(dst, src + (mode == 2 ? 8 : 0), 2048);
        } else {
          std::memcpy(m_work + 16, src, 2336);
          BuildSector(m_work, mode, address, FALSE);
          std::memcpy(dst, m_work, M);
        }
        break;
      case 2340:
        if (M == 2048) {
          std::memcpy(dst, src + (mode == 2 ? 12 : 4), 2048);
        } else if (M == 2336) {
          std::memcpy(dst, src + 4, 2336);
        } else {
          std::memcpy(m_work, kSync, 12);
          std::memcpy(m_work + 12, src, 2340);
          std::memcpy(dst, m_work, M);
        }
        break;
      default:  // 2352, 2368, 2448
        if (M == 2048) {
          std::memcpy(dst, src + dataRaw, 2048);
        } else if (M == 2336) {
          std::memcpy(dst, src + 16, 2336);
        } else {
          std::memcpy(m_work, src, 2352);
          if (L == 2368 && M == 2448) ConvertSubChannel(qFormat, src + 2352, FALSE, m_work + 2352, TRUE);
          else if (L == 2448 && M == 2368) ConvertSubChannel(qFormat, src + 2352, TRUE, m_work + 2352, FALSE);
          std::memcpy(dst, m_work, M);
        }
        break;
    }
  };
  // Widening runs from the last block backwards so that no source block is
  // overwritten before it is read; narrowing runs forwards.
  if (M > L)
    for (DWORD i = count; i-- > 0;) convertOne(i);
  else
    for (DWORD i = 0; i < count; ++i) convertOne(i);
  return TRUE;
}

// ---- CCdxRawCoder: lead-in of a disc layout ---------------------------------------

SCdxLeadInSession CCdxRawCoder::LeadInSessionFromToc(const CCdxTOC& layout, DWORD session) {
  const DWORD sessions = layout.SessionTot();
  if (session >= sessions) CdxRaiseInvalidArgument();
  const CCdxSession& ses = layout.SessionGet(session);
  const DWORD tracks = ses.TrackTot();
  for (DWORD t = 0; t < tracks; ++t)
    if (ses.TrackGet(t).IndexTot() == 0) CdxRaiseInvalidArgument();

  SCdxLeadInSession out;
  out.firstTrack = BYTE(layout.SessionFirstTrackNum(session));
  out.sessionType = int(ses.m_type);
  const DWORD address = layout.SessionAddress(session);
  out.address = LONG(address);
  DWORD offset = 0;
  for (DWORD t = 0; t < tracks; ++t) {
    const CCdxTrack& track = ses.TrackGet(t);
    SCdxLeadInTrack lt;
    lt.control = track.m_control;
    lt.data = track.m_mode != CDX_MODE_AUDIO;
    lt.address = LONG(address + offset);
    offset += track.m_size;
    lt.indexLengths.assign(track.m_indexes.GetData(), track.m_indexes.GetData() + track.IndexTot());
    if (track.m_isrcValid) {
      lt.hasIsrc = true;
      std::memcpy(lt.isrc, track.m_isrc, sizeof(track.m_isrc));
    }
    out.tracks.push_back(std::move(lt));
  }
  if (layout.m_catalogValid) {
    out.hasCatalog = true;
    std::memcpy(out.catalog, layout.m_catalog, sizeof(layout.m_catalog));
  }
  // The lead-out follows the session's last block; a layout whose disc status
  // says so counts it from its next writable address.
  DWORD leadOut = address + ses.SessionSize();
  if ((layout.m_discStatus & 0x0F) == 4) leadOut -= layout.m_nextWritable;
  out.leadOut = LONG(leadOut);

  out.multisession = sessions > 1;
  out.firstSession = out.multisession && session == 0;
  out.lastSession = out.multisession && session == sessions - 1;
  if (out.multisession && !out.lastSession) out.nextSession = LONG(layout.SessionAddress(session + 1));
  out.capacity = LONG(layout.m_capacity);
  out.atip[0] = layout.m_medium.m_atip[0];
  out.atip[3] = layout.m_medium.m_atip[3];
  return out;
}

BOOL CCdxRawCoder::BuildLeadInToc(const CCdxTOC& layout, int blockType, DWORD session, LONG leadInStart) {
  return BuildLeadIn(LeadInSessionFromToc(layout, session), blockType, leadInStart);
}
