#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/raw_coder.h"
#include "qeltest/peer_tool.h"
#include "qeltest/temp_folder.h"

namespace fs = std::filesystem;

namespace {

std::vector<BYTE> ReadFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<BYTE>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& p, const void* data, size_t n) {
  std::ofstream f(p, std::ios::binary);
  f.write(static_cast<const char*>(data), std::streamsize(n));
}

std::vector<BYTE> RandomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<BYTE> v(n);
  for (auto& b : v) b = BYTE(rng());
  return v;
}

const fs::path kIsofs = fs::path(QEL_TESTDATA_DIR) / "libcdio" / "isofs-m1.bin";

TEST(RawCoder, Crc16) {
  EXPECT_EQ(CdxCRC16(reinterpret_cast<const BYTE*>("abc"), 3, 0, 0), 0x9DD6);
  EXPECT_EQ(CdxCRC16(reinterpret_cast<const BYTE*>("123456789"), 9, 0, 0), 0x31C3);
  // Extra zero bytes are the same as zero bytes in the data.
  BYTE data[8] = {1, 2, 3, 4, 0, 0, 0, 0};
  EXPECT_EQ(CdxCRC16(data, 4, 0x1234, 4), CdxCRC16(data, 8, 0x1234, 0));
  BYTE q[12] = {0x41, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00};
  CdxCDBlockEDC16(q);
  WORD crc = CdxCRC16(q, 10, 0, 0);
  EXPECT_EQ(q[10], crc >> 8);
  EXPECT_EQ(q[11], crc & 0xFF);
}

TEST(RawCoder, ScramblerSequence) {
  std::vector<BYTE> s(2352, 0);
  CdxCDBlockScramble(s.data());
  // ECMA-130 Annex B: the register starts with 1 and shifts out LSB first.
  const BYTE head[] = {0x01, 0x80, 0x00, 0x60, 0x00, 0x28, 0x00, 0x1E, 0x80, 0x08};
  EXPECT_EQ(0, memcmp(s.data() + 12, head, sizeof head));
  for (int i = 0; i < 12; ++i) EXPECT_EQ(s[i], 0) << "sync untouched";
  CdxCDBlockScramble(s.data());
  EXPECT_EQ(s, std::vector<BYTE>(2352, 0));
}

// Every sector of a Mode 1 image written by another tool is rebuilt from its
// user data and its address, byte for byte.
TEST(RawCoder, RebuildsForeignMode1Image) {
  auto img = ReadFile(kIsofs);
  ASSERT_EQ(img.size(), 302u * 2352);
  CCdxRawCoder coder;
  EXPECT_EQ(coder.CheckBlocks(img.data(), 1, CDX_BLOCK_2352, 302, 150), 302u);
  for (DWORD i = 0; i < 302; ++i) {
    const BYTE* s = img.data() + size_t(i) * 2352;
    LONG address = LONG(CdxMSFToBlocks(s + 12));
    ASSERT_EQ(address, LONG(150 + i));
    std::vector<BYTE> b(2352);
    memcpy(b.data(), s + 16, 2048);
    int qf = 0;
    ASSERT_TRUE(coder.ConvertBlocks(b.data(), 1, CDX_BLOCK_2048, CDX_BLOCK_2352, address, 1, qf));
    ASSERT_EQ(0, memcmp(b.data(), s, 2352)) << "sector " << i;
  }
  // The whole image narrowed to user data and widened again in place.
  std::vector<BYTE> buf = img;
  int qf = 0;
  ASSERT_TRUE(coder.ConvertBlocks(buf.data(), 1, CDX_BLOCK_2352, CDX_BLOCK_2048, 150, 302, qf));
  ASSERT_TRUE(coder.ConvertBlocks(buf.data(), 1, CDX_BLOCK_2048, CDX_BLOCK_2352, 150, 302, qf));
  EXPECT_EQ(buf, img);
  // Damage one byte of sector 7: CheckBlocks stops there.
  buf[7 * 2352 + 500] ^= 0x10;
  EXPECT_EQ(coder.CheckBlocks(buf.data(), 1, CDX_BLOCK_2352, 302, 150), 7u);
}

// Valid raw sectors survive a trip through every narrower or wider type
// and back, converted in place over several blocks.
TEST(RawCoder, RoundTripsThroughEveryType) {
  auto img = ReadFile(kIsofs);
  ASSERT_FALSE(img.empty());
  const DWORD n = 9;
  const std::vector<BYTE> raw(img.begin() + 30 * 2352, img.begin() + (30 + n) * 2352);
  CCdxRawCoder coder;
  for (int via : {CDX_BLOCK_2048, CDX_BLOCK_2336, CDX_BLOCK_2368, CDX_BLOCK_2448}) {
    std::vector<BYTE> buf(n * 2448, 0xEE);
    memcpy(buf.data(), raw.data(), raw.size());
    int qf = 0;
    ASSERT_TRUE(coder.ConvertBlocks(buf.data(), 1, CDX_BLOCK_2352, via, 180, n, qf)) << via;
    ASSERT_TRUE(coder.ConvertBlocks(buf.data(), 1, via, CDX_BLOCK_2352, 180, n, qf)) << via;
    EXPECT_EQ(0, memcmp(buf.data(), raw.data(), raw.size())) << "via type " << via;
  }
}

TEST(RawCoder, BuildRawBlocksAndWideTypes) {
  auto img = ReadFile(kIsofs);
  ASSERT_FALSE(img.empty());
  CCdxRawCoder coder;
  const DWORD n = 5;
  // Raw blocks with their sub-channel area: data in place, the rest built.
  std::vector<BYTE> buf(n * 2448, 0xEE);
  for (DWORD i = 0; i < n; ++i) memcpy(&buf[i * 2448 + 16], &img[(20 + i) * 2352 + 16], 2048);
  coder.BuildRawBlocks(buf.data(), 1, CDX_BLOCK_2448, 170, n, FALSE);
  for (DWORD i = 0; i < n; ++i) ASSERT_EQ(0, memcmp(&buf[i * 2448], &img[(20 + i) * 2352], 2352)) << i;
  EXPECT_EQ(coder.CheckBlocks(buf.data(), 1, CDX_BLOCK_2448, n, 170), n);
  // 2,340-byte blocks: raw sector without sync.
  std::vector<BYTE> b2340(n * 2340);
  for (DWORD i = 0; i < n; ++i) memcpy(&b2340[i * 2340], &img[(20 + i) * 2352 + 12], 2340);
  EXPECT_EQ(coder.CheckBlocks(b2340.data(), 1, CDX_BLOCK_2340, n, 170), n);
  std::vector<BYTE> wide(n * 2352);
  memcpy(wide.data(), b2340.data(), b2340.size());
  int qf = 0;
  ASSERT_TRUE(coder.ConvertBlocks(wide.data(), 1, CDX_BLOCK_2340, CDX_BLOCK_2352, 170, n, qf));
  EXPECT_EQ(0, memcmp(wide.data(), &img[20 * 2352], n * 2352));
}

TEST(RawCoder, ConversionTable) {
  CCdxRawCoder coder;
  // clang-format off
  struct Row {
    int mode, from, to;
    BOOL ok;
  } rows[] = {
      {1, CDX_BLOCK_2048, CDX_BLOCK_2340, FALSE}, {2, CDX_BLOCK_2336, CDX_BLOCK_2340, FALSE},
      {1, CDX_BLOCK_2352, CDX_BLOCK_2340, FALSE}, {1, CDX_BLOCK_2448, CDX_BLOCK_2340, FALSE},
      {1, CDX_BLOCK_2048, 9, FALSE},              {1, CDX_BLOCK_2352, CDX_BLOCK_2352, TRUE},
      {2, CDX_BLOCK_2048, CDX_BLOCK_2336, TRUE},  {2, CDX_BLOCK_2340, CDX_BLOCK_2336, TRUE},
  };
  // clang-format on
  for (const auto& r : rows) {
    auto buf = RandomBytes(3 * 2448, 7);
    auto before = buf;
    int qf = 0;
    EXPECT_EQ(coder.ConvertBlocks(buf.data(), r.mode, r.from, r.to, 150, 2, qf), r.ok) << r.from << "->" << r.to;
    if (!r.ok || r.from == r.to) {
      EXPECT_EQ(buf, before);
    }
  }
  // 2,048 -> 2,336 for Mode 2 puts 8 zero sub-header bytes in front.
  std::vector<BYTE> buf(3 * 2352, 0xAA);
  auto data = RandomBytes(3 * 2048, 3);
  memcpy(buf.data(), data.data(), data.size());
  int qf = 0;
  ASSERT_TRUE(coder.ConvertBlocks(buf.data(), 2, CDX_BLOCK_2048, CDX_BLOCK_2336, 150, 3, qf));
  for (int i = 0; i < 3; ++i) {
    for (int k = 0; k < 8; ++k) EXPECT_EQ(buf[i * 2336 + k], 0);
    EXPECT_EQ(0, memcmp(&buf[i * 2336 + 8], &data[i * 2048], 2048));
    for (int k = 2056; k < 2336; ++k) ASSERT_EQ(buf[i * 2336 + k], 0);
  }
  buf.resize(3 * 2352);
  // ... and to raw Mode 2 Form 1 sectors, then back to user data.
  ASSERT_TRUE(coder.ConvertBlocks(buf.data(), 2, CDX_BLOCK_2336, CDX_BLOCK_2352, 1000, 3, qf));
  std::vector<BYTE> raw(buf.begin(), buf.begin() + 3 * 2352);
  EXPECT_EQ(coder.CheckBlocks(raw.data(), 2, CDX_BLOCK_2352, 3, 1000), 3u);
  EXPECT_EQ(raw[2352 + 15], 2);
  EXPECT_EQ(CdxMSFToBlocks(&raw[2352 + 12]), 1001u);
  ASSERT_TRUE(coder.ConvertBlocks(raw.data(), 2, CDX_BLOCK_2352, CDX_BLOCK_2048, 1000, 3, qf));
  EXPECT_EQ(0, memcmp(raw.data(), data.data(), data.size()));
}

TEST(RawCoder, EmptyAndFillerBlocks) {
  CCdxRawCoder coder;
  // Mode 2 empty blocks are Form 2; with keep-zero-EDC the EDC stays 0.
  std::vector<BYTE> b(2 * 2352, 0x55);
  coder.BuildEmptyBlocks(b.data(), 2, CDX_BLOCK_2352, 300, 2, TRUE, FALSE);
  EXPECT_EQ(b[18], 0x20);
  EXPECT_EQ(b[22], 0x20);
  EXPECT_EQ(b[16], 0);
  EXPECT_EQ(CdxGet4BytesValue(&b[2348]), 0u);
  EXPECT_EQ(CdxMSFToBlocks(&b[2352 + 12]), 301u);
  EXPECT_EQ(coder.CheckBlocks(b.data(), 2, CDX_BLOCK_2352, 2, 300), 2u) << "Form 2 with EDC 0 is accepted";
  // Without the flag the Form 2 EDC is computed.
  coder.BuildEmptyBlocks(b.data(), 2, CDX_BLOCK_2352, 300, 2, FALSE, FALSE);
  EXPECT_NE(CdxGet4BytesValue(&b[2348]), 0u);
  EXPECT_EQ(coder.CheckBlocks(b.data(), 2, CDX_BLOCK_2352, 2, 300), 2u);
  b[1000] = 1;
  EXPECT_EQ(coder.CheckBlocks(b.data(), 2, CDX_BLOCK_2352, 2, 300), 0u);
  // Form 1 flag: zero sub-header, EDC and parity.
  coder.BuildEmptyBlocks(b.data(), 2, CDX_BLOCK_2352, 300, 2, TRUE, TRUE);
  EXPECT_EQ(b[18], 0);
  EXPECT_EQ(coder.CheckBlocks(b.data(), 2, CDX_BLOCK_2352, 2, 300), 2u);
  // Audio and 2,048-byte blocks are zero.
  std::vector<BYTE> z(3 * 2048, 0x77);
  coder.BuildEmptyBlocks(z.data(), 1, CDX_BLOCK_2048, 0, 3, FALSE, FALSE);
  EXPECT_EQ(z, std::vector<BYTE>(3 * 2048, 0));
  // 2,336-byte empty Mode 1 blocks check out.
  std::vector<BYTE> m1(2 * 2336, 0x77);
  coder.BuildEmptyBlocks(m1.data(), 1, CDX_BLOCK_2336, 150, 2, FALSE, FALSE);
  EXPECT_EQ(coder.CheckBlocks(m1.data(), 1, CDX_BLOCK_2336, 2, 150), 2u);
  EXPECT_EQ(coder.CheckBlocks(m1.data(), 1, CDX_BLOCK_2336, 2, 151), 0u) << "header address counts";

  // Filler blocks: a valid frame around 0xCD data that no longer matches.
  for (int mode : {1, 2}) {
    std::vector<BYTE> f(2 * 2448, 0x11);
    coder.BuildFillerBlocks(f.data(), mode, CDX_BLOCK_2448, 500, 2);
    const DWORD off = mode == 2 ? 24 : 16;
    EXPECT_EQ(f[2448 + 15], mode);
    EXPECT_EQ(CdxMSFToBlocks(&f[2448 + 12]), 501u);
    for (DWORD k = 0; k < 2048; ++k) ASSERT_EQ(f[off + k], 0xCD);
    if (mode == 2) {
      EXPECT_EQ(f[18], 0x08);
    }
    for (DWORD k = 2352; k < 2448; ++k) ASSERT_EQ(f[k], 0);
    EXPECT_EQ(coder.CheckBlocks(f.data(), mode, CDX_BLOCK_2448, 2, 500), 0u);
  }
  std::vector<BYTE> f2(2336, 0x11);
  coder.BuildFillerBlocks(f2.data(), 2, CDX_BLOCK_2336, 0, 1);
  EXPECT_EQ(f2, std::vector<BYTE>(2336, 0));
}

TEST(RawCoder, CompleteBlocksForms) {
  CCdxRawCoder coder;
  auto data = RandomBytes(2 * 2336, 11);
  // Block 0 Form 1, block 1 Form 2.
  for (int k : {0, 4}) data[k + 2] = 0x08, data[k] = 1, data[k + 1] = 0, data[k + 3] = 0;
  for (int k : {0, 4}) data[2336 + k + 2] = 0x20, data[2336 + k] = 1, data[2336 + k + 1] = 0, data[2336 + k + 3] = 0;
  coder.CompleteBlocks(data.data(), 2, CDX_BLOCK_2336, 400, 2, FALSE);
  EXPECT_EQ(coder.CheckBlocks(data.data(), 2, CDX_BLOCK_2336, 2, 400), 2u);
  // Form 2: only the EDC over its first 2,332 bytes.
  auto copy = data;
  coder.CompleteBlocks(copy.data(), 2, CDX_BLOCK_2336, 400, 2, TRUE);
  EXPECT_EQ(CdxGet4BytesValue(&copy[2336 + 2332]), 0u);
  EXPECT_EQ(0, memcmp(copy.data(), data.data(), 2336)) << "Form 1 is the same with the flag";
}

TEST(RawCoder, CompareBlocks) {
  CCdxRawCoder coder;
  auto a = RandomBytes(4 * 2352, 5);
  for (int i = 0; i < 4; ++i) a[i * 2352 + 22] = 0x20;  // Form 2 sub-mode before the data
  auto b = a;
  DWORD equal = 99;
  EXPECT_TRUE(coder.CompareBlocks(a.data(), b.data(), 2, CDX_BLOCK_2352, 4, equal));
  EXPECT_EQ(equal, 4u);
  b[2 * 2352 + 24 + 2300] ^= 1;  // inside the 2,324 Form 2 bytes
  EXPECT_FALSE(coder.CompareBlocks(a.data(), b.data(), 2, CDX_BLOCK_2352, 4, equal));
  EXPECT_EQ(equal, 2u);
  // Mode 1 compares only 2,048 bytes from 16.
  EXPECT_TRUE(coder.CompareBlocks(a.data(), b.data(), 1, CDX_BLOCK_2352, 4, equal));
  b[1 * 2352 + 16] ^= 1;
  EXPECT_FALSE(coder.CompareBlocks(a.data(), b.data(), 1, CDX_BLOCK_2352, 4, equal));
  EXPECT_EQ(equal, 1u);
  EXPECT_TRUE(coder.CompareBlocks(a.data(), b.data(), 1, CDX_BLOCK_2352, 0, equal));
  EXPECT_EQ(equal, 0u);
  // Audio: all 2,352 bytes.
  auto c = a;
  c[3 * 2352 + 3] ^= 1;
  EXPECT_FALSE(coder.CompareBlocks(a.data(), c.data(), 0, CDX_BLOCK_2352, 4, equal));
  EXPECT_EQ(equal, 3u);
}

TEST(RawCoder, SwapAndScrambleBlocks) {
  CCdxRawCoder coder;
  auto a = RandomBytes(2 * 2352, 9);
  auto b = a;
  coder.SwapBytes(b.data(), CDX_BLOCK_2352, 2);
  EXPECT_EQ(b[0], a[1]);
  EXPECT_EQ(b[4703], a[4702]);
  coder.SwapBytes(b.data(), CDX_BLOCK_2352, 2);
  EXPECT_EQ(a, b);
  // Scrambling a 2,340-byte block matches scrambling the raw sector.
  auto raw = RandomBytes(2352, 10);
  std::vector<BYTE> part(raw.begin() + 12, raw.end());
  CdxCDBlockScramble(raw.data());
  coder.ScrambleBlocks(part.data(), CDX_BLOCK_2340, 1);
  EXPECT_EQ(0, memcmp(part.data(), raw.data() + 12, 2340));
}

// Error correction of the P and Q product code.
class SectorCorrection : public ::testing::Test {
 protected:
  void SetUp() override {
    img_ = ReadFile(kIsofs);
    ASSERT_EQ(img_.size(), 302u * 2352);
  }
  std::vector<BYTE> Sector(int i) const {
    return std::vector<BYTE>(img_.begin() + i * 2352, img_.begin() + (i + 1) * 2352);
  }
  std::vector<BYTE> img_;
};

TEST_F(SectorCorrection, WithinStrengthIsCorrected) {
  struct Case {
    const char* name;
    std::vector<int> offsets;
  } cases[] = {
      {"one byte", {100}},
      {"header byte", {13}},
      {"EDC byte", {2065}},
      {"parity byte", {2300}},
      {"burst of 80 bytes", {}},
      {"four bytes in one P column", {12 + 5, 12 + 5 + 86, 12 + 5 + 86 * 7, 12 + 5 + 86 * 20}},
  };
  for (int k = 0; k < 80; ++k) cases[4].offsets.push_back(600 + k);
  for (const auto& c : cases) {
    for (int sector : {16, 100, 301}) {
      auto good = Sector(sector);
      auto bad = good;
      for (int off : c.offsets) bad[off] ^= 0x5A;
      EXPECT_EQ(CdxCDBlockCorrect(bad.data()), CDX_CORRECT_FIXED) << c.name;
      EXPECT_EQ(bad, good) << c.name;
    }
  }
  auto clean = Sector(3);
  EXPECT_EQ(CdxCDBlockCorrect(clean.data()), CDX_CORRECT_CLEAN);
}

TEST_F(SectorCorrection, BeyondStrengthIsReportedNeverMiscorrected) {
  std::mt19937 rng(1234);
  int fixed = 0, failed = 0;
  for (int trial = 0; trial < 300; ++trial) {
    auto good = Sector(trial % 302);
    auto bad = good;
    int errors = 2 + int(rng() % 400);
    for (int e = 0; e < errors; ++e) bad[12 + rng() % 2340] ^= BYTE(1 + rng() % 255);
    auto before = bad;
    int r = CdxCDBlockCorrect(bad.data());
    if (r == CDX_CORRECT_FIXED) {
      ++fixed;
      ASSERT_EQ(bad, good) << "trial " << trial;
    } else {
      ASSERT_EQ(r, CDX_CORRECT_FAILED) << "trial " << trial;
      ASSERT_EQ(bad, before) << "a failed correction leaves the sector as it was";
      ++failed;
    }
  }
  EXPECT_GT(fixed, 0);
  EXPECT_GT(failed, 0);
  // Two errors in each of two P columns that also put two errors into each
  // of two Q diagonals: neither code can take the first step.
  auto bad = Sector(50);
  auto word = [](int row, int col) { return 12 + 2 * (43 * row + col); };
  for (int off : {word(2, 5), word(10, 5), word(3, 6), word(11, 6)}) bad[off] ^= 0x33;
  auto before = bad;
  EXPECT_EQ(CdxCDBlockCorrect(bad.data()), CDX_CORRECT_FAILED);
  EXPECT_EQ(bad, before);
}

TEST_F(SectorCorrection, Mode2Forms) {
  CCdxRawCoder coder;
  std::vector<BYTE> s(2352, 0);
  auto data = RandomBytes(2048, 21);
  memcpy(&s[24], data.data(), 2048);
  s[18] = s[22] = 0x08;
  coder.BuildRawBlocks(s.data(), 2, CDX_BLOCK_2352, 4000, 1, FALSE);
  auto good = s;
  // The Mode 2 header is outside the parity: damage there is no failure of
  // the code, damage in the sub-header and data is corrected.
  s[30] ^= 0xFF;
  s[19] ^= 0x01;
  EXPECT_EQ(CdxCDBlockCorrect(s.data()), CDX_CORRECT_FIXED);
  EXPECT_EQ(s, good);
  // Form 2 has no parity: a wrong EDC is reported.
  std::vector<BYTE> f2(2352, 0);
  f2[18] = f2[22] = 0x20;
  memcpy(&f2[24], data.data(), 2048);
  coder.BuildRawBlocks(f2.data(), 2, CDX_BLOCK_2352, 4000, 1, FALSE);
  EXPECT_EQ(CdxCDBlockCorrect(f2.data()), CDX_CORRECT_CLEAN);
  f2[100] ^= 1;
  EXPECT_EQ(CdxCDBlockCorrect(f2.data()), CDX_CORRECT_FAILED);
}

// A Video CD image written by vcdimager holds Mode 2 Form 1 (file system)
// and Form 2 (MPEG) sectors; each is rebuilt from its 2,336 bytes.
TEST(RawCoder, RebuildsVcdimagerMode2Image) {
  QEL_REQUIRE_TOOL("vcdimager");
  qeltest::TempFolder folder("qel-raw-vcd");
  fs::path dir = folder.Path();
  fs::path mpeg = fs::path(QEL_TESTDATA_DIR) / "vcdimager" / "avseq00.m1p";
  qeltest::ToolRun run = qeltest::RunTool("cd " + qeltest::ShellQuote(dir.string()) +
                                          " && vcdimager -t vcd2 -c img.cue -b img.bin " +
                                          qeltest::ShellQuote(mpeg.string()));
  ASSERT_TRUE(run.Ok()) << run.output;
  auto img = ReadFile(dir / "img.bin");
  ASSERT_GT(img.size(), 0u);
  ASSERT_EQ(img.size() % 2352, 0u);
  CCdxRawCoder coder;
  int form1 = 0, form2 = 0;
  for (size_t i = 0; i < img.size() / 2352; ++i) {
    const BYTE* s = &img[i * 2352];
    if (s[15] != 2) continue;
    LONG address = LONG(CdxMSFToBlocks(s + 12));
    bool isForm2 = (s[18] & 0x20) != 0;
    BOOL keepZero = isForm2 && CdxGet4BytesValue(s + 2348) == 0;
    std::vector<BYTE> b(2352, 0);
    memcpy(b.data(), s + 16, 2336);
    int qf = 0;
    if (isForm2) {
      coder.CompleteBlocks(b.data(), 2, CDX_BLOCK_2336, address, 1, keepZero);
      ASSERT_EQ(0, memcmp(b.data(), s + 16, 2336)) << "Form 2 sector " << i;
      ++form2;
    } else {
      memset(b.data() + 2056, 0, 280);  // EDC and parity are rebuilt
      ASSERT_TRUE(coder.ConvertBlocks(b.data(), 2, CDX_BLOCK_2336, CDX_BLOCK_2352, address, 1, qf));
      ASSERT_EQ(0, memcmp(b.data(), s, 2352)) << "Form 1 sector " << i;
      ++form1;
    }
  }
  EXPECT_GT(form1, 10);
  EXPECT_GT(form2, 10);
  EXPECT_EQ(coder.CheckBlocks(img.data(), 2, CDX_BLOCK_2352, DWORD(img.size() / 2352), 0), img.size() / 2352);
}

// bchunk reads a raw Mode 1 image that we write and gives back the user data.
TEST(RawCoder, BchunkExtractsOurMode1Image) {
  QEL_REQUIRE_TOOL("bchunk");
  qeltest::TempFolder folder("qel-raw-bchunk");
  fs::path dir = folder.Path();
  const DWORD n = 40;
  auto data = RandomBytes(n * 2048, 42);
  std::vector<BYTE> img(n * 2352);
  memcpy(img.data(), data.data(), data.size());
  CCdxRawCoder coder;
  int qf = 0;
  ASSERT_TRUE(coder.ConvertBlocks(img.data(), 1, CDX_BLOCK_2048, CDX_BLOCK_2352, 150, n, qf));
  WriteFile(dir / "our.bin", img.data(), img.size());
  std::string cue = "FILE \"our.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n";
  WriteFile(dir / "our.cue", cue.data(), cue.size());
  qeltest::ToolRun run = qeltest::RunTool("cd " + qeltest::ShellQuote(dir.string()) + " && bchunk our.bin our.cue out");
  ASSERT_TRUE(run.Ok()) << run.output;
  auto iso = ReadFile(dir / "out01.iso");
  EXPECT_EQ(iso, data);
}

}  // namespace
