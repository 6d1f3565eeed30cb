#include <gtest/gtest.h>

#include <discid/discid.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/raw_coder.h"
#include "mfc/exceptions.h"

namespace fs = std::filesystem;

namespace {

// The framework's invalid-argument exception, thrown by pointer.
template <class F>
bool RaisesInvalidArg(F f) {
  try {
    f();
  } catch (CInvalidArgException* e) {
    e->Delete();
    return true;
  }
  return false;
}

std::vector<BYTE> ReadFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<BYTE>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

bool QCrcOk(const BYTE* q) {
  BYTE c[16];
  memcpy(c, q, 16);
  CCdxRawCoder::QCrc(c);
  return c[10] == q[10] && c[11] == q[11];
}

// CD-Text packs as drives return them carry the CRC that PackCrc computes.
TEST(SubCode, PackCrcMatchesForeignCdText) {
  for (const char* name : {"cdtext.cdt", "cdtext-libburnia.cdt", "cdtext-krosis.cdt"}) {
    auto data = ReadFile(fs::path(QEL_TESTDATA_DIR) / "libcdio" / name);
    ASSERT_GE(data.size(), 18u) << name;
    size_t packs = data.size() / 18;
    for (size_t i = 0; i < packs; ++i) {
      BYTE p[18];
      memcpy(p, &data[i * 18], 18);
      CCdxRawCoder::PackCrc(p);
      ASSERT_EQ(0, memcmp(p, &data[i * 18], 18)) << name << " pack " << i;
    }
  }
}

TEST(SubCode, QRecords) {
  BYTE q[16];
  CCdxRawCoder::PositionFrame(q, 0x0, 12, 1, 75 * 61 + 3, 150 + 4500);
  const BYTE pos[10] = {0x01, 0x12, 0x01, 0x01, 0x01, 0x03, 0x00, 0x01, 0x02, 0x00};
  EXPECT_EQ(0, memcmp(q, pos, 10));
  // Lead-out track stays 0xAA; a negative relative time wraps by 100 minutes.
  CCdxRawCoder::PositionFrame(q, 0x4, 0xAA, 1, -1, 0);
  EXPECT_EQ(q[0], 0x41);
  EXPECT_EQ(q[1], 0xAA);
  EXPECT_EQ(q[3], 0x99);
  EXPECT_EQ(q[4], 0x59);
  EXPECT_EQ(q[5], 0x74);
  CCdxRawCoder::QCrc(q);
  WORD crc = WORD(~CdxCRC16(q, 10, 0, 0));
  EXPECT_EQ(q[10], crc >> 8);
  EXPECT_EQ(q[11], crc & 0xFF);

  CCdxRawCoder::CatalogFrame(q, 0, "0000012101954");
  const BYTE cat[9] = {0x02, 0x00, 0x00, 0x01, 0x21, 0x01, 0x95, 0x40, 0x00};
  EXPECT_EQ(0, memcmp(q, cat, 9));

  CCdxRawCoder::IsrcFrame(q, 0, "USRC17607839");
  const BYTE isrc[9] = {0x03, 0x96, 0x38, 0x93, 0x04, 0x76, 0x07, 0x83, 0x90};
  EXPECT_EQ(0, memcmp(q, isrc, 9));
}

TEST(SubCode, RawAndFormattedQ) {
  CCdxRawCoder coder;
  BYTE q[16] = {};
  CCdxRawCoder::PositionFrame(q, 0x4, 3, 1, 1234, 56789);
  CCdxRawCoder::QCrc(q);
  q[15] = 0x80;
  BYTE raw[96];
  int state = 0;
  coder.ConvertSubChannel(state, q, FALSE, raw, TRUE);
  for (int n = 0; n < 96; ++n) {
    ASSERT_EQ(raw[n] & 0x80, 0x80) << "P in bit 7";
    ASSERT_EQ((raw[n] >> 6) & 1, (q[n / 8] >> (7 - n % 8)) & 1) << n;
    ASSERT_EQ(raw[n] & 0x3F, 0) << "R-W bits zero";
  }
  BYTE back[16];
  memset(back, 0xEE, 16);
  coder.ConvertSubChannel(state, raw, TRUE, back, FALSE);
  EXPECT_EQ(0, memcmp(back, q, 16));
  EXPECT_EQ(state, 0);
}

TEST(SubCode, BinaryQDetection) {
  struct Row {
    int before;
    BYTE frame;
    int after;
  } rows[] = {
      {-1, 0x0A, 1},    // not BCD, at most 74: binary
      {-1, 0x4A, 1},    // 74
      {-1, 0x4B, 255},  // not BCD and above 74: undecided
      {-1, 0x75, 0},    // BCD 75 and above: BCD
      {-1, 0x23, 255},  // both readings possible
      {255, 0x0B, 1},   // an undecided state is decided by a later record
      {0, 0x0A, 0},     // a decided state stays
      {1, 0x23, 1},
  };
  CCdxRawCoder coder;
  for (const auto& r : rows) {
    BYTE q[16] = {0x01, 0x01, 0x01, 0, 0, 0, 0, 0, 0, r.frame};
    int state = r.before;
    coder.ConvertSubChannel(state, q, FALSE, nullptr, FALSE);
    EXPECT_EQ(state, r.after) << int(r.frame);
  }
  // A binary record is turned into BCD; its CRC follows when it was valid.
  BYTE q[16] = {0x41, 12, 1, 0, 2, 10, 0, 59, 58, 10};
  CCdxRawCoder::QCrc(q);
  BYTE out[16];
  int state = -1;
  coder.ConvertSubChannel(state, q, FALSE, out, FALSE);
  EXPECT_EQ(state, 1);
  const BYTE bcd[10] = {0x41, 0x12, 0x01, 0x00, 0x02, 0x10, 0x00, 0x59, 0x58, 0x10};
  EXPECT_EQ(0, memcmp(out, bcd, 10));
  EXPECT_TRUE(QCrcOk(out));
  // Lead-out track 0xAA (170) stays as it is.
  BYTE lo[16] = {0x41, 0xAA, 1, 0, 0, 1, 0, 60, 0, 1};
  coder.ConvertSubChannel(state, lo, FALSE, out, FALSE);
  EXPECT_EQ(out[1], 0xAA);
  EXPECT_EQ(out[7], 0x60);
}

TEST(SubCode, ConvertBlocksBetweenQAndPW) {
  CCdxRawCoder coder;
  const DWORD n = 3;
  std::vector<BYTE> buf(n * 2448, 0);
  for (DWORD i = 0; i < n; ++i) {
    BYTE* b = &buf[i * 2368];
    for (int k = 0; k < 2352; ++k) b[k] = BYTE(i + k);
    CCdxRawCoder::PositionFrame(b + 2352, 0, 1, 1, LONG(i), LONG(150 + i));
    CCdxRawCoder::QCrc(b + 2352);
  }
  std::vector<BYTE> orig(buf.begin(), buf.begin() + n * 2368);
  int state = 0;
  ASSERT_TRUE(coder.ConvertBlocks(buf.data(), 1, CDX_BLOCK_2368, CDX_BLOCK_2448, 150, n, state));
  for (DWORD i = 0; i < n; ++i) {
    EXPECT_EQ(0, memcmp(&buf[i * 2448], &orig[i * 2368], 2352));
    EXPECT_EQ((buf[i * 2448 + 2352 + 7] >> 6) & 1, 1) << "ADR 1: Q bit 7";
  }
  ASSERT_TRUE(coder.ConvertBlocks(buf.data(), 1, CDX_BLOCK_2448, CDX_BLOCK_2368, 150, n, state));
  EXPECT_EQ(0, memcmp(buf.data(), orig.data(), orig.size()));
  // 2,368 in place: binary Q records become BCD.
  std::vector<BYTE> one(2368, 0);
  BYTE bin[10] = {0x01, 10, 1, 0, 0, 12, 0, 0, 2, 12};
  memcpy(&one[2352], bin, 10);
  state = -1;
  ASSERT_TRUE(coder.ConvertBlocks(one.data(), 1, CDX_BLOCK_2368, CDX_BLOCK_2368, 150, 1, state));
  EXPECT_EQ(state, 1);
  EXPECT_EQ(one[2352 + 1], 0x10);
  EXPECT_EQ(one[2352 + 9], 0x12);
}

TEST(SubCode, PackRWSymbols) {
  BYTE pack[18];
  for (int i = 0; i < 18; ++i) pack[i] = BYTE(0x80 + i * 7);
  BYTE sym[24];
  CCdxRawCoder coder;
  coder.PackRWSymbols(sym, pack, 1);
  // Re-assemble the 144 bits from the symbols.
  BYTE back[18] = {};
  for (int s = 0; s < 24; ++s) {
    ASSERT_LT(sym[s], 64);
    for (int b = 0; b < 6; ++b) {
      int bit = s * 6 + b;
      if (sym[s] & (0x20 >> b)) back[bit / 8] |= BYTE(0x80 >> (bit % 8));
    }
  }
  EXPECT_EQ(0, memcmp(back, pack, 18));
}

std::vector<BYTE> RandomPack(std::mt19937& rng) {
  std::vector<BYTE> p(24);
  for (auto& b : p) b = BYTE(rng() & 0x3F);
  CCdxRawCoder::AddRWParity(p.data());
  return p;
}

TEST(SubCode, RWCodeCorrectsWithinStrength) {
  std::mt19937 rng(77);
  for (int trial = 0; trial < 400; ++trial) {
    auto good = RandomPack(rng);
    ASSERT_FALSE(CCdxRawCoder::RWHasErrors(good.data()));
    auto bad = good;
    // One or two symbol errors anywhere (the P code), values in 6 bits.
    int errors = 1 + trial % 2;
    int first = int(rng() % 24);
    bad[first] ^= BYTE(1 + rng() % 63);
    if (errors == 2) bad[(first + 1 + rng() % 23) % 24] ^= BYTE(1 + rng() % 63);
    ASSERT_TRUE(CCdxRawCoder::RWHasErrors(bad.data()));
    ASSERT_TRUE(CCdxRawCoder::CorrectRWBlock(bad.data())) << trial;
    ASSERT_EQ(bad, good) << trial;
  }
  // Three errors, one of them in symbols 0-3: the Q code takes that one and
  // the P code the other two on the second pass.
  auto good = RandomPack(rng);
  auto bad = good;
  bad[1] ^= 0x21;
  bad[9] ^= 0x05;
  bad[17] ^= 0x3F;
  EXPECT_TRUE(CCdxRawCoder::CorrectRWBlock(bad.data()));
  EXPECT_EQ(bad, good);
}

TEST(SubCode, RWCodeReportsBeyondStrength) {
  std::mt19937 rng(99);
  int reported = 0, miscorrected = 0;
  const int trials = 2000;
  for (int trial = 0; trial < trials; ++trial) {
    auto good = RandomPack(rng);
    auto bad = good;
    // Three to six errors, all outside symbols 0-3.
    int errors = 3 + trial % 4;
    std::vector<int> places;
    while (int(places.size()) < errors) {
      int p = 4 + int(rng() % 20);
      if (std::find(places.begin(), places.end(), p) == places.end()) places.push_back(p);
    }
    for (int p : places) bad[p] ^= BYTE(1 + rng() % 63);
    auto before = bad;
    if (!CCdxRawCoder::CorrectRWBlock(bad.data())) {
      ++reported;
      ASSERT_EQ(bad, before) << "a failed pack is left as it was";
    } else {
      // Bounded-distance decoding: what it answers is a code word.
      ASSERT_FALSE(CCdxRawCoder::RWHasErrors(bad.data()));
      ++miscorrected;
    }
  }
  // A code of distance 5 cannot tell every pattern of three or more errors
  // from a nearer code word; nearly all of them must still be reported.
  EXPECT_GT(reported, trials * 9 / 10);
  RecordProperty("miscorrected", miscorrected);
}

TEST(SubCode, InterleaveAndDecodeRoundTrip) {
  CCdxRawCoder coder;
  std::mt19937 rng(5);
  const DWORD n = 12;
  std::vector<BYTE> stream(n * 96);
  for (auto& b : stream) b = BYTE(rng() & 0x3F);
  // What the packs of blocks 0..n-3 are once their parity is added.
  std::vector<BYTE> expected(stream);
  for (DWORD p = 0; p < (n - 2) * 4; ++p) CCdxRawCoder::AddRWParity(&expected[p * 24]);
  coder.InterleaveRWPacks(stream.data(), n);
  // Symbol 1 of pack 0 of block 0 lands at 66.
  EXPECT_EQ(stream[66], expected[1]);
  EXPECT_EQ(stream[125], expected[2]);
  EXPECT_EQ(stream[191], expected[3]);
  std::vector<BYTE> blocks(n * 2448, 0);
  for (DWORD b = 0; b < n; ++b) memcpy(&blocks[b * 2448 + 2352], &stream[b * 96], 96);
  // Damage: a burst of 10 consecutive interleaved symbols spreads over packs.
  for (int k = 0; k < 10; ++k) blocks[4 * 2448 + 2352 + 30 + k] ^= 0x15;
  EXPECT_EQ(coder.DecodeRWPacks(blocks.data(), n), 0u);
  for (DWORD b = 0; b + 2 < n; ++b)
    ASSERT_EQ(0, memcmp(&blocks[b * 2448 + 2352], &expected[b * 96], 96)) << "block " << b;
  // Nothing for two blocks or fewer.
  std::vector<BYTE> small(2 * 96, 0x3F);
  coder.InterleaveRWPacks(small.data(), 2);
  EXPECT_EQ(small, std::vector<BYTE>(2 * 96, 0x3F));
}

TEST(SubCode, DecodeReportsUncorrectablePacks) {
  CCdxRawCoder coder;
  const DWORD n = 4;
  std::vector<BYTE> stream(n * 96, 0);
  coder.InterleaveRWPacks(stream.data(), n);
  std::vector<BYTE> blocks(n * 2448, 0);
  for (DWORD b = 0; b < n; ++b) memcpy(&blocks[b * 2448 + 2352], &stream[b * 96], 96);
  // Ruin a whole block of sub-channel: several packs beyond repair.
  for (int k = 0; k < 96; ++k) blocks[1 * 2448 + 2352 + k] ^= BYTE(0x01 + (k * 13) % 63);
  EXPECT_GT(coder.DecodeRWPacks(blocks.data(), n), 0u);
}

// ---- disc identity ----

std::vector<BYTE> Descriptors(const std::vector<LONG>& tracks, LONG leadOut, bool extraLeadOut = false) {
  std::vector<BYTE> d;
  auto add = [&](BYTE point, LONG address) {
    BYTE r[8] = {0, 0x10, point, 0};
    CdxSet4BytesValue(r + 4, DWORD(address));
    d.insert(d.end(), r, r + 8);
  };
  for (size_t i = 0; i < tracks.size(); ++i) {
    add(BYTE(i + 1), tracks[i]);
    if (extraLeadOut && i == 0) add(0xAA, tracks[0] + 1000);
  }
  add(0xAA, leadOut);
  return d;
}

TEST(SubCode, DiscIdentityRules) {
  auto d = Descriptors({0}, 1000);
  EXPECT_EQ(CCdxRawCoder::DiscIdentity(d.data(), 2), 0x0102000D);
  EXPECT_EQ(CCdxRawCoder::DiscIdentity(nullptr, 2), -1);
  EXPECT_EQ(CCdxRawCoder::DiscIdentity(d.data(), 0), -1);
  EXPECT_EQ(CCdxRawCoder::DiscIdentity(d.data(), 1), -1) << "last descriptor is not a lead-out";
  EXPECT_EQ(CCdxRawCoder::DiscIdentity(d.data() + 8, 1), 0) << "only a lead-out: blank";
  // A lead-out between sessions is not a track.
  auto two = Descriptors({0, 20000}, 40000);
  auto withOut = Descriptors({0, 20000}, 40000, true);
  EXPECT_EQ(CCdxRawCoder::DiscIdentity(two.data(), 3), CCdxRawCoder::DiscIdentity(withOut.data(), 4));
}

// The identity rotated left by 8 bits is the freedb disc id that libdiscid
// computes from the same offsets.
TEST(SubCode, DiscIdentityMatchesLibdiscid) {
  const std::vector<std::vector<LONG>> discs = {
      {0},
      {0, 15000, 31234, 60000, 99999},
      {32, 20422, 40107, 66123, 88003, 123456, 170000, 250000, 300000},
  };
  const LONG leadOuts[] = {1000, 150000, 330000};
  for (size_t k = 0; k < discs.size(); ++k) {
    auto d = Descriptors(discs[k], leadOuts[k]);
    LONG id = CCdxRawCoder::DiscIdentity(d.data(), DWORD(d.size() / 8));
    DWORD freedb = (DWORD(id) << 8) | (DWORD(id) >> 24);

    DiscId* disc = discid_new();
    std::vector<int> offsets(discs[k].size() + 1);
    offsets[0] = int(leadOuts[k] + 150);
    for (size_t i = 0; i < discs[k].size(); ++i) offsets[i + 1] = int(discs[k][i] + 150);
    ASSERT_TRUE(discid_put(disc, 1, int(discs[k].size()), offsets.data()));
    std::string theirs = discid_get_freedb_id(disc);
    discid_free(disc);
    char ours[9];
    snprintf(ours, sizeof ours, "%08x", freedb);
    EXPECT_EQ(std::string(ours), theirs) << "disc " << k;
  }
}

// ---- lead-in and program-area sub-channel ----

SCdxLeadInSession TwoTrackAudio(DWORD pregap2) {
  SCdxLeadInSession s;
  s.firstTrack = 1;
  s.address = 0;  // track 1 with its pause starts at block 0
  SCdxLeadInTrack t1;
  t1.control = 0;
  t1.address = 0;
  t1.indexLengths = {150, 3000};
  SCdxLeadInTrack t2;
  t2.control = 0;
  t2.address = 3150;
  t2.indexLengths = {pregap2, 2000};
  t2.hasIsrc = true;
  memcpy(t2.isrc, "USRC17607839", 12);
  s.tracks = {t1, t2};
  s.leadOut = 3150 + LONG(pregap2) + 2000;
  return s;
}

struct Frame {
  BYTE q[16];
  bool P() const { return q[15] & 0x80; }
};

std::vector<Frame> Generate(CCdxRawCoder& coder, LONG first, DWORD count, int blockType = CDX_BLOCK_2368) {
  DWORD size = CdxBlockSizeFromType(blockType);
  std::vector<BYTE> buf(size_t(count) * size, 0);
  EXPECT_TRUE(coder.GenerateSubChannel(buf.data(), count, first, FALSE));
  std::vector<Frame> out(count);
  int state = 0;
  for (DWORD i = 0; i < count; ++i)
    coder.ConvertSubChannel(state, &buf[i * size + 2352], blockType == CDX_BLOCK_2448, out[i].q, FALSE);
  return out;
}

TEST(SubCode, SingleSessionLeadIn) {
  CCdxRawCoder coder;
  auto s = TwoTrackAudio(150);
  const LONG L = -4500;
  ASSERT_TRUE(coder.BuildLeadIn(s, CDX_BLOCK_2368, L));
  EXPECT_TRUE(coder.PointerList().empty());
  ASSERT_EQ(coder.LeadInList().size(), 15u);  // tracks 1, 2, A0, A1, A2, three times each
  auto frames = Generate(coder, L, 30);
  for (int i = 0; i < 30; ++i) {
    const BYTE* q = frames[i].q;
    ASSERT_TRUE(QCrcOk(q)) << i;
    EXPECT_EQ(q[0] & 0x0F, 1);
    EXPECT_EQ(q[1], 0);
    const BYTE points[5] = {0x01, 0x02, 0xA0, 0xA1, 0xA2};
    EXPECT_EQ(q[2], points[(i / 3) % 5]) << "each point on three blocks in a row";
    EXPECT_EQ(CdxMSFToBlocks(q + 3, TRUE), DWORD(L + i)) << "running time";
  }
  EXPECT_EQ(CdxMSFToBlocks(frames[3].q + 7), 3300u) << "track 2 at its index 1";
  EXPECT_EQ(CdxMSFToBlocks(frames[12].q + 7), DWORD(s.leadOut)) << "A2: lead-out";
  EXPECT_EQ(frames[6].q[7], 0x01);  // A0: first track
  EXPECT_EQ(frames[9].q[7], 0x02);  // A1: last track
}

TEST(SubCode, FirstSessionOfMultisessionSendsPointers) {
  CCdxRawCoder coder;
  auto s = TwoTrackAudio(150);
  s.multisession = s.firstSession = true;
  s.nextSession = 20000;
  s.capacity = 359849;
  s.atip[0] = 0x5A;
  s.atip[3] = 0x41;
  ASSERT_TRUE(coder.BuildLeadIn(s, CDX_BLOCK_2368, -11000));
  auto frames = Generate(coder, -11000, 24);
  for (int i = 0; i < 24; ++i) {
    BYTE adr = frames[i].q[0] & 0x0F;
    if (i % 6 < 3) {
      EXPECT_EQ(adr, 1) << i;
    } else {
      EXPECT_EQ(adr, 5) << i;
      EXPECT_EQ(frames[i].q[2], (i / 6) % 2 == 0 ? 0xB0 : 0xC0) << "B0, C0 in turn";
    }
  }
  const BYTE* b0 = frames[3].q;
  EXPECT_EQ(CdxMSFToBlocks(b0 + 3), 20000u);
  EXPECT_EQ(b0[6], 2);
  EXPECT_EQ(CdxMSFToBlocks(b0 + 7), 359849u);
  const BYTE* c0 = frames[9].q;
  EXPECT_EQ(c0[3], BYTE((0x5A & 0xF0) << 1));
  EXPECT_EQ(c0[4], BYTE(0x41 << 1));
  EXPECT_EQ(CdxMSFToBlocks(c0 + 7, TRUE), DWORD(-11000));
}

TEST(SubCode, ProgramAreaTimeline) {
  CCdxRawCoder coder;
  auto s = TwoTrackAudio(0);  // track 2 without a pause
  s.hasCatalog = true;
  memcpy(s.catalog, "0000012101954", 13);
  const LONG L = -150;
  ASSERT_TRUE(coder.BuildLeadIn(s, CDX_BLOCK_2448, L));
  const LONG end = s.leadOut + 9000;
  auto frames = Generate(coder, L, DWORD(end - L), CDX_BLOCK_2448);
  auto at = [&](LONG e) -> const Frame& { return frames[size_t(e - L)]; };
  // The P bit written into a block is the P value of the block before it.
  auto pValue = [&](LONG e) { return at(e + 1).P(); };
  for (LONG e = 0; e < 150; ++e) EXPECT_TRUE(pValue(e)) << "track 1 pause " << e;
  for (LONG e = 150; e < 3000; ++e) ASSERT_FALSE(pValue(e)) << e;
  // No pause before track 2: the last 150 blocks of track 1 carry P.
  for (LONG e = 3000; e < 3150; ++e) ASSERT_TRUE(pValue(e)) << e;
  // The last 150 blocks of the last track carry P as well.
  for (LONG e = 3150; e < s.leadOut - 150; ++e) ASSERT_FALSE(pValue(e)) << e;
  for (LONG e = s.leadOut - 150; e < s.leadOut; ++e) ASSERT_TRUE(pValue(e)) << e;
  // Lead-out: P clear for 150 blocks, then 19 set, 19 clear ...
  for (LONG r = 0; r < 150; ++r) ASSERT_FALSE(pValue(s.leadOut + r)) << r;
  for (LONG r = 150; r < 600; ++r) ASSERT_EQ(pValue(s.leadOut + r), ((r - 150) % 38) < 19) << r;
  // Catalogue and ISRC only on multiples of 50, in turn; elsewhere positions.
  int catalog = 0, isrc = 0;
  for (LONG e = 0; e < s.leadOut; ++e) {
    BYTE adr = at(e).q[0] & 0x0F;
    ASSERT_TRUE(QCrcOk(at(e).q)) << e;
    if (adr != 1) {
      ASSERT_EQ(e % 50, 0) << e;
      if (adr == 2) {
        ++catalog;
        EXPECT_EQ(at(e).q[9], CdxBinToBCD(BYTE(e % 75)));
      }
      if (adr == 3) {
        ++isrc;
        EXPECT_GE(e, 3150) << "only track 2 has an ISRC";
      }
    }
  }
  EXPECT_EQ(catalog, 52);  // every other multiple of 50 before the lead-out
  EXPECT_EQ(isrc, 20);     // the other turns within track 2
  // Position records: track 1 pause counts down, index 1 counts up from 0.
  const BYTE* q = at(0).q;
  EXPECT_EQ(q[0] & 0x0F, 2) << "block 0 is a catalogue turn";
  q = at(1).q;
  EXPECT_EQ(q[1], 0x01);
  EXPECT_EQ(q[2], 0x00);
  EXPECT_EQ(CdxMSFToBlocks(q + 3), 149u);
  q = at(151).q;
  EXPECT_EQ(q[2], 0x01);
  EXPECT_EQ(CdxMSFToBlocks(q + 3), 1u);
  EXPECT_EQ(CdxMSFToBlocks(q + 7), 151u);
  q = at(3149).q;  // inside the P tail of track 1: relative time runs on
  EXPECT_EQ(q[1], 0x01);
  EXPECT_EQ(CdxMSFToBlocks(q + 3), 2999u);
  q = at(3151).q;
  EXPECT_EQ(q[1], 0x02);
  EXPECT_EQ(CdxMSFToBlocks(q + 3), 1u);
  q = at(s.leadOut + 1).q;
  EXPECT_EQ(q[1], 0xAA);
  EXPECT_EQ(CdxMSFToBlocks(q + 3), 1u);
  // Past the end of the timeline.
  std::vector<BYTE> more(2448);
  EXPECT_TRUE(RaisesInvalidArg([&] { coder.GenerateSubChannel(more.data(), 1, end, FALSE); }));
}

// The relative time runs on through index 2 and later of a track.
TEST(SubCode, RelativeTimeRunsOnAcrossIndexes) {
  CCdxRawCoder coder;
  SCdxLeadInSession s;
  s.address = 0;
  SCdxLeadInTrack t;
  t.indexLengths = {150, 1000, 500};
  s.tracks = {t};
  s.leadOut = 1650;
  ASSERT_TRUE(coder.BuildLeadIn(s, CDX_BLOCK_2368, -150));
  auto frames = Generate(coder, -150, 150 + 1200);
  const BYTE* q = frames[150 + 1151].q;  // block 1151: index 2, 1,001 blocks after index 1
  EXPECT_EQ(q[2], 0x02);
  EXPECT_EQ(CdxMSFToBlocks(q + 3), 1001u);
}

TEST(SubCode, RawOutputKeepsRWBits) {
  CCdxRawCoder coder;
  auto s = TwoTrackAudio(150);
  ASSERT_TRUE(coder.BuildLeadIn(s, CDX_BLOCK_2448, 0));
  std::vector<BYTE> buf(2 * 2448, 0);
  for (int k = 0; k < 96; ++k) buf[2352 + k] = BYTE(k & 0x3F);
  ASSERT_TRUE(coder.GenerateSubChannel(buf.data(), 2, 0, FALSE));
  for (int k = 0; k < 96; ++k) EXPECT_EQ(buf[2352 + k] & 0x3F, k & 0x3F);
}

TEST(SubCode, KeepExistingSubChannel) {
  CCdxRawCoder coder;
  auto s = TwoTrackAudio(150);
  ASSERT_TRUE(coder.BuildLeadIn(s, CDX_BLOCK_2368, 0));
  std::vector<BYTE> buf(160 * 2368, 0);
  // Block 151 already carries a Q record of its own (ADR 1, made-up index 5).
  BYTE mine[16];
  CCdxRawCoder::PositionFrame(mine, 0, 1, 5, 7, 151);
  memcpy(&buf[151 * 2368 + 2352], mine, 12);
  ASSERT_TRUE(coder.GenerateSubChannel(buf.data(), 160, 0, TRUE));
  EXPECT_EQ(buf[151 * 2368 + 2352 + 2], 0x05);
  EXPECT_EQ(buf[152 * 2368 + 2352 + 2], 0x01) << "blocks without Q get generated records";
  EXPECT_TRUE(QCrcOk(&buf[151 * 2368 + 2352]));
}

TEST(SubCode, BlocksWithoutSubChannelAreaAreNotOverrun) {
  CCdxRawCoder coder;
  auto s = TwoTrackAudio(150);
  ASSERT_TRUE(coder.BuildLeadIn(s, CDX_BLOCK_2352, 0));
  std::vector<BYTE> buf(3 * 2352 + 16, 0x5A);
  ASSERT_TRUE(coder.GenerateSubChannel(buf.data(), 3, 0, TRUE));
  EXPECT_EQ(buf, std::vector<BYTE>(3 * 2352 + 16, 0x5A));
}

TEST(SubCode, InvalidLayoutRaises) {
  CCdxRawCoder coder;
  std::vector<BYTE> buf(2368);
  EXPECT_TRUE(RaisesInvalidArg([&] { coder.GenerateSubChannel(buf.data(), 1, 0, FALSE); })) << "no timeline";
  auto s = TwoTrackAudio(150);
  s.tracks[1].indexLengths.clear();
  EXPECT_TRUE(RaisesInvalidArg([&] { coder.BuildLeadIn(s, CDX_BLOCK_2368, 0); }));
}

}  // namespace
