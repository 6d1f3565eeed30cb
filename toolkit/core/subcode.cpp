// Sub-channel side of the raw coder: formatted Q records (ECMA-130 clause
// 22.3), conversion between 96-byte P-W and 16-byte formatted Q, the lead-in
// and program-area timeline, R-W packs with their Reed-Solomon code over
// GF(2^6) (the CD+G sub-code channels), and the CDDB disc identity.
#include <algorithm>
#include <cstring>

#include "core/invalid_arg.h"
#include "core/raw_coder.h"

namespace {

// ---- GF(2^6), field polynomial x^6 + x + 1, primitive element a = x ----------

struct Gf64 {
  BYTE exp[126];
  BYTE log[64];
};
constexpr Gf64 MakeGf64() {
  Gf64 g{};
  unsigned x = 1;
  for (int i = 0; i < 63; ++i) {
    g.exp[i] = g.exp[i + 63] = BYTE(x);
    g.log[x] = BYTE(i);
    x <<= 1;
    if (x & 0x40) x ^= 0x43;
  }
  return g;
}
constexpr Gf64 kGf = MakeGf64();
static_assert(kGf.exp[6] == 0x03, "a^6 = a + 1");

constexpr BYTE GMul(BYTE a, BYTE b) { return (a && b) ? kGf.exp[kGf.log[a] + kGf.log[b]] : 0; }
constexpr BYTE GDiv(BYTE a, BYTE b) { return a ? kGf.exp[kGf.log[a] + 63 - kGf.log[b]] : 0; }
constexpr BYTE GPow(int e) { return kGf.exp[((e % 63) + 63) % 63]; }

// A code word of n symbols v_0..v_{n-1} with m parity symbols at its end
// satisfies sum_k v_k a^(i (n-1-k)) = 0 for i = 0..m-1: the parity check
// matrices of the P (n 24, m 4) and Q (n 4, m 2) codes of the R-W channels.
struct RsGen {
  BYTE g[5];  // generator coefficients, g[m] = 1
};
constexpr RsGen MakeGen(int m) {
  RsGen r{};
  r.g[0] = 1;
  for (int i = 0; i < m; ++i) {  // multiply by (x + a^i)
    BYTE root = GPow(i);
    for (int k = i + 1; k > 0; --k) r.g[k] = BYTE(r.g[k - 1] ^ GMul(r.g[k], root));
    r.g[0] = GMul(r.g[0], root);
  }
  return r;
}
constexpr RsGen kGenP = MakeGen(4);
constexpr RsGen kGenQ = MakeGen(2);

void RsEncode(BYTE* v, int n, int m, const RsGen& gen) {
  BYTE reg[4] = {};
  for (int k = 0; k < n - m; ++k) {
    BYTE fb = BYTE((v[k] & 0x3F) ^ reg[m - 1]);
    for (int i = m - 1; i > 0; --i) reg[i] = BYTE(reg[i - 1] ^ GMul(gen.g[i], fb));
    reg[0] = GMul(gen.g[0], fb);
  }
  for (int i = 0; i < m; ++i) v[n - m + i] = reg[m - 1 - i];
}

bool Syndromes(const BYTE* v, int n, int m, BYTE* s) {
  bool any = false;
  for (int i = 0; i < m; ++i) {
    BYTE acc = 0;
    BYTE root = GPow(i);
    for (int k = 0; k < n; ++k) acc = BYTE(GMul(acc, root) ^ (v[k] & 0x3F));
    s[i] = acc;
    any |= acc != 0;
  }
  return any;
}

// Berlekamp-Massey for the error locator, Chien search over the n places
// of the word, Forney for the values. Answers false, leaving v unchanged,
// when the errors are beyond the code (locator degree above m/2, or fewer
// roots inside the word than its degree).
bool RsCorrect(BYTE* v, int n, int m) {
  BYTE s[4];
  if (!Syndromes(v, n, m, s)) return true;
  BYTE lambda[5] = {1}, prev[5] = {1};
  int L = 0, shift = 1;
  BYTE b = 1;
  for (int r = 0; r < m; ++r) {
    BYTE d = s[r];
    for (int i = 1; i <= L; ++i) d ^= GMul(lambda[i], s[r - i]);
    if (d == 0) {
      ++shift;
      continue;
    }
    BYTE t[5];
    std::memcpy(t, lambda, 5);
    BYTE coef = GDiv(d, b);
    for (int i = 0; i + shift < 5; ++i) lambda[i + shift] ^= GMul(coef, prev[i]);
    if (2 * L <= r) {
      L = r + 1 - L;
      std::memcpy(prev, t, 5);
      b = d;
      shift = 1;
    } else {
      ++shift;
    }
  }
  if (L == 0 || 2 * L > m) return false;
  for (int i = L + 1; i < 5; ++i)
    if (lambda[i]) return false;
  // Omega = S * Lambda mod x^m
  BYTE omega[4] = {};
  for (int i = 0; i < m; ++i)
    for (int j = 0; j <= i && j <= L; ++j) omega[i] ^= GMul(lambda[j], s[i - j]);
  int pos[2], found = 0;
  BYTE val[2];
  for (int k = 0; k < n; ++k) {
    int e = n - 1 - k;  // the place's power: X = a^e
    BYTE xinv = GPow(-e);
    BYTE sum = 0, xp = 1;
    for (int i = 0; i <= L; ++i) {
      sum ^= GMul(lambda[i], xp);
      xp = GMul(xp, xinv);
    }
    if (sum) continue;
    if (found == 2) return false;
    // Y = X * Omega(X^-1) / Lambda'(X^-1); the derivative keeps odd terms.
    BYTE om = 0, der = 0;
    xp = 1;
    for (int i = 0; i < m; ++i) {
      om ^= GMul(omega[i], xp);
      xp = GMul(xp, xinv);
    }
    xp = 1;
    for (int i = 1; i <= L; i += 2) {
      der ^= GMul(lambda[i], xp);
      xp = GMul(xp, GMul(xinv, xinv));
    }
    if (der == 0) return false;
    pos[found] = k;
    val[found] = GMul(GPow(e), GDiv(om, der));
    ++found;
  }
  if (found != L) return false;
  BYTE trial[24];
  for (int k = 0; k < n; ++k) trial[k] = v[k] & 0x3F;
  for (int i = 0; i < found; ++i) trial[pos[i]] ^= val[i];
  BYTE check[4];
  if (Syndromes(trial, n, m, check)) return false;
  for (int i = 0; i < found; ++i) v[pos[i]] = BYTE((v[pos[i]] & 0xC0) | trial[pos[i]]);
  return true;
}

// R-W interleave: symbols 1, 2, 3 change places with 18, 5, 23; then each
// symbol is delayed by (its place mod 8) packs of 24 symbols.
constexpr int Permute(int i) {
  switch (i) {
    case 1: return 18;
    case 18: return 1;
    case 2: return 5;
    case 5: return 2;
    case 3: return 23;
    case 23: return 3;
    default: return i;
  }
}
constexpr int InterleavedOffset(int pack, int symbol) {
  int j = Permute(symbol);
  return pack * 24 + j + (j % 8) * 24;
}
static_assert(InterleavedOffset(0, 1) == 66 && InterleavedOffset(0, 2) == 125 && InterleavedOffset(0, 3) == 191);

void PutMsf(BYTE* p, LONG block) { CdxBlocksToMSF(DWORD(block), p); }

BYTE TrackByte(int value) { return value < 100 ? CdxBinToBCD(BYTE(value)) : BYTE(value); }

bool QCrcValid(const BYTE* q) {
  WORD crc = WORD(~CdxCRC16(q, 10, 0, 0));
  return q[10] == BYTE(crc >> 8) && q[11] == BYTE(crc);
}

bool ValidBcd(BYTE b) { return (b >> 4) <= 9 && (b & 0x0F) <= 9; }

}  // namespace

// ---- Q records ----------------------------------------------------------------

void CCdxRawCoder::QCrc(BYTE* q) {
  WORD crc = WORD(~CdxCRC16(q, 10, 0, 0));
  q[10] = BYTE(crc >> 8);
  q[11] = BYTE(crc);
}

void CCdxRawCoder::PackCrc(BYTE* pack) {
  WORD crc = WORD(~CdxCRC16(pack, 16, 0, 0));
  pack[16] = BYTE(crc >> 8);
  pack[17] = BYTE(crc);
}

void CCdxRawCoder::QToBCD(BYTE* q) {
  for (int i : {1, 2})
    if (q[i] < 154) q[i] = CdxBinToBCD(q[i]);
  for (int i : {3, 4, 5, 7, 8, 9}) q[i] = CdxBinToBCD(q[i]);
}

void CCdxRawCoder::PositionFrame(BYTE* q, BYTE control, BYTE track, BYTE index, LONG relative, LONG absolute) {
  std::memset(q, 0, 16);
  q[0] = BYTE((control << 4) | 1);
  q[1] = TrackByte(track);
  q[2] = CdxBinToBCD(index);
  PutMsf(q + 3, relative);
  q[6] = 0;
  PutMsf(q + 7, absolute);
}

void CCdxRawCoder::CatalogFrame(BYTE* q, BYTE control, const char* digits) {
  std::memset(q, 0, 16);
  q[0] = BYTE((control << 4) | 2);
  auto digit = [&](int i) { return BYTE((digits[i] - '0') & 0x0F); };
  for (int i = 0; i < 6; ++i) q[1 + i] = BYTE(digit(2 * i) << 4 | digit(2 * i + 1));
  q[7] = BYTE(digit(12) << 4);
}

void CCdxRawCoder::IsrcFrame(BYTE* q, BYTE control, const char* isrc) {
  std::memset(q, 0, 16);
  q[0] = BYTE((control << 4) | 3);
  // Characters 1-5: 6-bit codes (character - 48), 30 bits from bit 7 of byte 1.
  uint32_t bits = 0;
  for (int i = 0; i < 5; ++i) bits = (bits << 6) | (BYTE(isrc[i] - 48) & 0x3F);
  bits <<= 2;
  q[1] = BYTE(bits >> 24);
  q[2] = BYTE(bits >> 16);
  q[3] = BYTE(bits >> 8);
  q[4] = BYTE(bits);
  auto digit = [&](int i) { return BYTE((isrc[i] - '0') & 0x0F); };
  q[5] = BYTE(digit(5) << 4 | digit(6));
  q[6] = BYTE(digit(7) << 4 | digit(8));
  q[7] = BYTE(digit(9) << 4 | digit(10));
  q[8] = BYTE(digit(11) << 4);
}

void CCdxRawCoder::ConvertSubChannel(int& qFormat, const BYTE* source, BOOL sourceRaw, BYTE* destination,
                                     BOOL destinationRaw) {
  BYTE q[16] = {};
  BYTE p;
  if (sourceRaw) {
    for (int n = 0; n < 96; ++n)
      if (source[n] & 0x40) q[n >> 3] |= BYTE(0x80 >> (n & 7));
    p = source[0] & 0x80;
  } else {
    std::memcpy(q, source, 12);
    p = source[15] & 0x80;
  }
  if ((q[0] & 0x0F) == 1) {
    // Binary or BCD numbers? The absolute frame tells once it is unambiguous:
    // a non-BCD byte up to 74 is binary, a BCD byte of value 75 or more is BCD.
    // An ambiguous record leaves the question open for the next one.
    if (qFormat == -1 || qFormat == 255) {
      BYTE f = q[9];
      if (!ValidBcd(f)) qFormat = f <= 74 ? 1 : 255;
      else qFormat = f >= 75 ? 0 : 255;
    }
    if (qFormat == 1) {
      bool crcWasValid = QCrcValid(q);
      QToBCD(q);
      if (crcWasValid) QCrc(q);
    }
  }
  std::memcpy(m_qWork, q, 16);
  m_qWorkP = p;
  if (!destination) return;
  if (destinationRaw) {
    for (int n = 0; n < 96; ++n) destination[n] = BYTE((p ? 0x80 : 0) | (((q[n >> 3] >> (7 - (n & 7))) & 1) << 6));
  } else {
    std::memcpy(destination, q, 12);
    std::memset(destination + 12, 0, 3);
    destination[15] = p ? 0x80 : 0;
  }
}

void CCdxRawCoder::PlaceSubChannel(BYTE* block, const BYTE* q, BYTE pByte) {
  BYTE* sub = block + CDX_RAW_SECTOR;
  if (m_rawOutput) {
    BYTE pBit = (pByte & 0x80) ? 0x80 : 0;
    for (int n = 0; n < 96; ++n) sub[n] = BYTE(pBit | (((q[n >> 3] >> (7 - (n & 7))) & 1) << 6) | (sub[n] & 0x3F));
  } else {
    std::memcpy(sub, q, 15);
    sub[15] = pByte;
  }
}

// ---- lead-in and timeline ------------------------------------------------------

BOOL CCdxRawCoder::Reset() {
  m_leadIn.clear();
  m_pointers.clear();
  m_segments.clear();
  m_leadInCount = m_pointerCount = m_segmentCount = 0;
  m_leadInNext = m_pointerNext = m_segment = -1;
  m_catalogPresent = 0;
  std::memset(m_catalog, 0, sizeof m_catalog);
  std::memset(m_qWork, 0, sizeof m_qWork);
  m_qWorkP = 0;
  m_previousP = 0;
  m_rawOutput = 0;
  m_blockSize = -1;
  m_relative = 0;
  m_toggle = 0;
  m_qFormat = 0;
  return TRUE;
}

BOOL CCdxRawCoder::BuildLeadIn(const SCdxLeadInSession& session, int blockType, LONG leadInStart) {
  Reset();
  for (const auto& t : session.tracks)
    if (t.indexLengths.empty()) CdxRaiseInvalidArgument();
  m_rawOutput = blockType == CDX_BLOCK_2448 ? 1 : 0;
  m_blockSize = LONG(CdxBlockSizeFromType(blockType));
  const int F = session.firstTrack;
  const int count = int(session.tracks.size());

  bool copyPermitted = true;
  for (int i = 0; i < count; ++i) {
    const auto& t = session.tracks[i];
    CSubCode r;
    r.q[0] = BYTE((t.control << 4) | 1);
    r.q[2] = TrackByte(F + i);
    PutMsf(r.q + 7, t.address + LONG(t.indexLengths[0]));
    for (int k = 0; k < 3; ++k) m_leadIn.push_back(r);
    if (!(t.control & 0x02)) copyPermitted = false;
  }
  BYTE control = BYTE(((count && session.tracks[0].data) ? 4 : 0) | (copyPermitted ? 2 : 0));
  CSubCode a0, a1, a2;
  a0.q[0] = a1.q[0] = a2.q[0] = BYTE((control << 4) | 1);
  a0.q[2] = 0xA0;
  a0.q[7] = CdxBinToBCD(BYTE(F));
  a0.q[8] = session.sessionType == 2 ? 0x20 : session.sessionType == 3 ? 0x10 : 0;
  a1.q[2] = 0xA1;
  a1.q[7] = CdxBinToBCD(BYTE(F + count - 1));
  a2.q[2] = 0xA2;
  PutMsf(a2.q + 7, session.leadOut);
  for (const CSubCode* r : {&a0, &a1, &a2})
    for (int k = 0; k < 3; ++k) m_leadIn.push_back(*r);

  if (session.multisession) {
    CSubCode b0;
    b0.q[0] = BYTE((control << 4) | 5);
    b0.q[2] = 0xB0;
    if (session.lastSession) b0.q[3] = b0.q[4] = b0.q[5] = 0xFF;
    else PutMsf(b0.q + 3, session.nextSession);
    b0.q[6] = session.firstSession ? 2 : 1;
    PutMsf(b0.q + 7, session.capacity);
    for (int k = 0; k < 3; ++k) m_pointers.push_back(b0);
    if (session.firstSession) {
      CSubCode c0;
      c0.q[0] = BYTE((control << 4) | 5);
      c0.q[2] = 0xC0;
      c0.q[3] = BYTE((session.atip[0] & 0xF0) << 1);
      c0.q[4] = BYTE(session.atip[3] << 1);
      PutMsf(c0.q + 7, leadInStart);
      for (int k = 0; k < 3; ++k) m_pointers.push_back(c0);
    }
  }
  if (session.hasCatalog) {
    CatalogFrame(m_catalog, control, session.catalog);
    m_catalogPresent = 1;
  }

  CPAItem leadIn;
  leadIn.start = leadInStart;
  leadIn.length = DWORD(session.address - leadInStart);
  leadIn.track = 0;
  leadIn.restart = 1;
  m_segments.push_back(leadIn);

  LONG I = session.address;
  BYTE lastControl = 0;
  for (int i = 0; i < count; ++i) {
    const auto& t = session.tracks[i];
    BYTE c = t.data ? BYTE((t.control & 0x02) | 4) : BYTE(t.control & ~0x04);
    lastControl = c;
    CPAItem base;
    base.control = c;
    base.track = BYTE(F + i);
    if (t.hasIsrc) {
      base.isrcPresent = 1;
      IsrcFrame(base.isrc, c, t.isrc);
    }
    for (size_t j = 0; j < t.indexLengths.size(); ++j) {
      DWORD len = t.indexLengths[j];
      if (j == 0 && len < 150 && i > 0) {
        // The P bit covers the 150 blocks before each track: taken from the
        // end of the previous track when its pause is shorter.
        DWORD k = 150 - len;
        CPAItem& prev = m_segments.back();
        if (prev.track != 0 && prev.index >= 1 && prev.length > k) {
          prev.length -= k;
          CPAItem tail = prev;
          tail.start = prev.start + LONG(prev.length);
          tail.length = k;
          tail.pFlag = 1;
          tail.restart = 0;
          m_segments.push_back(tail);
        }
      }
      if (len == 0) continue;
      CPAItem s = base;
      s.start = I;
      s.length = len;
      s.index = BYTE(j);
      s.pFlag = j == 0 ? 1 : 0;
      // The relative time counts down through the pause (index 0) and runs
      // on from 0 at index 1 through the later indexes of the track.
      s.restart = j <= 1 ? 1 : (t.indexLengths[1] == 0 && j == 2 ? 1 : 0);
      m_segments.push_back(s);
      I += LONG(len);
    }
  }
  if (count > 0) {
    CPAItem& last = m_segments.back();
    if (last.track != 0 && last.length > 150) {
      last.length -= 150;
      CPAItem tail = last;
      tail.start = last.start + LONG(last.length);
      tail.length = 150;
      tail.pFlag = 1;
      tail.restart = 0;
      m_segments.push_back(tail);
    }
  }
  CPAItem out1;
  out1.start = I;
  out1.length = 150;
  out1.control = lastControl;
  out1.track = 0xAA;
  out1.index = 1;
  out1.restart = 1;
  m_segments.push_back(out1);
  CPAItem out2 = out1;
  out2.start = I + 150;
  out2.length = 8850;
  out2.pFlag = 1;
  out2.restart = 0;
  m_segments.push_back(out2);

  m_leadInCount = int(m_leadIn.size());
  m_pointerCount = int(m_pointers.size());
  m_segmentCount = int(m_segments.size());
  m_leadInNext = m_leadInCount ? 0 : -1;
  m_pointerNext = m_pointerCount ? 0 : -1;
  m_segment = 0;
  return TRUE;
}

BOOL CCdxRawCoder::GenerateSubChannel(BYTE* buffer, DWORD count, LONG first, BOOL keepExisting) {
  // Blocks without room for sub-channel (a block type below 2,368 bytes)
  // only advance the timeline; nothing is written behind them.
  const bool hasSubChannel = m_blockSize >= LONG(CDX_RAW_SECTOR + CDX_SUBCHANNEL_Q);
  for (DWORD k = 0; k < count; ++k) {
    // An empty segment (a lead-in of no blocks) is passed over.
    while (m_segment >= 0 && m_segment < m_segmentCount && m_segments[m_segment].length == 0) {
      ++m_segment;
      if (m_segment < m_segmentCount && m_segments[m_segment].restart) m_relative = 0;
    }
    if (m_segment < 0 || m_segment >= m_segmentCount || m_blockSize <= 0) CdxRaiseInvalidArgument();
    const CPAItem& S = m_segments[m_segment];
    const LONG e = first + LONG(k);
    BYTE* block = buffer + size_t(k) * size_t(m_blockSize);
    BYTE q[16];
    bool p = S.pFlag != 0;
    if (S.track == 0xAA) {
      PositionFrame(q, S.control, 0xAA, 1, m_relative, e);
      p = p && ((((m_relative - 150) % 38) + 38) % 38) < 19;
    } else if (S.track != 0) {
      bool kept = false;
      if (keepExisting && hasSubChannel) {
        ConvertSubChannel(m_qFormat, block + CDX_RAW_SECTOR, m_rawOutput, nullptr, FALSE);
        if ((m_qWork[0] & 0x0F) != 0) {
          std::memcpy(q, m_qWork, 16);
          kept = true;
        }
      }
      if (!kept) {
        bool done = false;
        if (e % 50 == 0) {
          DWORD turn = m_toggle;
          m_toggle ^= 1;
          const BYTE* rec = turn == 0 ? (m_catalogPresent ? m_catalog : nullptr) : (S.isrcPresent ? S.isrc : nullptr);
          if (rec) {
            std::memcpy(q, rec, 16);
            DWORD mm, ss, ff;
            CdxBlocksToMSF(DWORD(e), mm, ss, ff);
            q[9] = CdxBinToBCD(BYTE(ff));
            done = true;
          }
        }
        if (!done) {
          LONG rel = S.index == 0 ? LONG(S.length) - m_relative : m_relative;
          PositionFrame(q, S.control, S.track, S.index, rel, e);
        }
      }
    } else {
      if (m_relative % 6 >= 3 && m_pointerCount) {
        std::memcpy(q, m_pointers[m_pointerNext].q, 16);
        m_pointerNext = (m_pointerNext + 1) % m_pointerCount;
      } else if (m_leadInCount) {
        std::memcpy(q, m_leadIn[m_leadInNext].q, 16);
        PutMsf(q + 3, e);
        m_leadInNext = (m_leadInNext + 1) % m_leadInCount;
      } else {
        PositionFrame(q, 0, 0, 0, e, e);
      }
    }
    std::memset(q + 12, 0, 4);
    QCrc(q);
    if (hasSubChannel) PlaceSubChannel(block, q, m_previousP ? 0x80 : 0);
    m_previousP = p ? 1 : 0;
    ++m_relative;
    if (e + 1 == S.start + LONG(S.length)) {
      ++m_segment;
      if (m_segment < m_segmentCount && m_segments[m_segment].restart) m_relative = 0;
    }
  }
  return TRUE;
}

// ---- R-W packs -------------------------------------------------------------

void CCdxRawCoder::PackRWSymbols(BYTE* destination, const BYTE* packs, DWORD count) {
  for (DWORD p = 0; p < count; ++p) {
    const BYTE* s = packs + size_t(p) * 18;
    BYTE* d = destination + size_t(p) * 24;
    for (int g = 0; g < 6; ++g) {
      uint32_t bits = uint32_t(s[3 * g]) << 16 | uint32_t(s[3 * g + 1]) << 8 | s[3 * g + 2];
      d[4 * g] = BYTE((bits >> 18) & 0x3F);
      d[4 * g + 1] = BYTE((bits >> 12) & 0x3F);
      d[4 * g + 2] = BYTE((bits >> 6) & 0x3F);
      d[4 * g + 3] = BYTE(bits & 0x3F);
    }
  }
}

void CCdxRawCoder::AddRWParity(BYTE* pack) {
  BYTE v[24];
  for (int i = 0; i < 24; ++i) v[i] = pack[i] & 0x3F;
  RsEncode(v, 4, 2, kGenQ);   // symbols 2-3 over 0-1
  RsEncode(v, 24, 4, kGenP);  // symbols 20-23 over 0-19
  for (int i : {2, 3, 20, 21, 22, 23}) pack[i] = BYTE((pack[i] & 0xC0) | v[i]);
}

BOOL CCdxRawCoder::RWHasErrors(const BYTE* pack) {
  BYTE s[4];
  return Syndromes(pack, 24, 4, s) || Syndromes(pack, 4, 2, s);
}

BOOL CCdxRawCoder::CorrectRWBlock(BYTE* pack) {
  // Work on a copy: a pack whose errors are beyond the code stays as it was.
  BYTE work[24];
  std::memcpy(work, pack, 24);
  for (int pass = 0; pass < 2; ++pass) {
    RsCorrect(work, 24, 4);
    RsCorrect(work, 4, 2);
  }
  if (RWHasErrors(work)) return FALSE;
  std::memcpy(pack, work, 24);
  return TRUE;
}

void CCdxRawCoder::InterleaveRWPacks(BYTE* buffer, DWORD n) {
  if (n <= 2) return;
  for (DWORD b = n - 2; b-- > 0;) {
    BYTE* blk = buffer + size_t(b) * 96;
    BYTE packs[96];
    for (int i = 0; i < 96; ++i) packs[i] = blk[i] & 0x3F;
    for (int p = 0; p < 4; ++p) AddRWParity(packs + 24 * p);
    for (int p = 0; p < 4; ++p)
      for (int i = 0; i < 24; ++i) {
        BYTE* d = blk + InterleavedOffset(p, i);
        *d = BYTE((*d & 0xC0) | packs[24 * p + i]);
      }
  }
}

DWORD CCdxRawCoder::DecodeRWPacks(BYTE* buffer, DWORD count) {
  if (count <= 2) return 0;
  DWORD failed = 0;
  auto at = [&](DWORD b, int offset) -> BYTE& {
    DWORD blockIndex = b + DWORD(offset / 96);
    return buffer[size_t(blockIndex) * 2448 + CDX_RAW_SECTOR + size_t(offset % 96)];
  };
  for (DWORD b = 0; b + 2 < count; ++b) {
    BYTE packs[96];
    for (int p = 0; p < 4; ++p)
      for (int i = 0; i < 24; ++i) packs[24 * p + i] = at(b, InterleavedOffset(p, i)) & 0x3F;
    bool errors = false;
    for (int p = 0; p < 4; ++p) errors |= RWHasErrors(packs + 24 * p) != 0;
    if (errors)
      for (int p = 0; p < 4; ++p)
        if (!CorrectRWBlock(packs + 24 * p)) ++failed;
    BYTE* sub = buffer + size_t(b) * 2448 + CDX_RAW_SECTOR;
    for (int i = 0; i < 96; ++i) sub[i] = BYTE((sub[i] & 0xC0) | packs[i]);
  }
  return failed;
}

// ---- disc identity ------------------------------------------------------------

LONG CCdxRawCoder::DiscIdentity(const BYTE* descriptors, DWORD count) {
  if (!descriptors || count == 0 || count > 256) return -1;
  if (descriptors[(count - 1) * 8 + 2] != 0xAA) return -1;
  if (count == 1) return 0;
  auto seconds = [&](DWORD i) {
    DWORD address = CdxGet4BytesValue(descriptors + i * 8 + 4);
    DWORD h, m, s, f;
    CdxBlocksToHMSF(address + 150, h, m, s, f);
    return h * 3600 + m * 60 + s;
  };
  DWORD n = 0, tracks = 0, firstSeconds = 0;
  for (DWORD i = 0; i + 1 < count; ++i) {
    if (descriptors[i * 8 + 2] == 0xAA) continue;  // lead-out of an earlier session
    DWORD s = seconds(i);
    if (tracks == 0) firstSeconds = s;
    ++tracks;
    for (; s; s /= 10) n += s % 10;
  }
  if (tracks == 0) return 0;
  DWORD t = seconds(count - 1) - firstSeconds;
  return LONG(((tracks & 0x7F) << 24) | ((((n % 255) << 16) | t) & 0xFFFFFF));
}
