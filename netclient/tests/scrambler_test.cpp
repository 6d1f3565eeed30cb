/*
 * Checks that NetScrambleText turns a text into hex digits and back, and that it returns 0 for
 * short or null buffers and damaged hex. Scramble and Unscramble wrap the two directions, chosen
 * by the third argument, 1 or 0. The round trips feed one helper's output to the other, because
 * the same text can give different digits from call to call.
 */
#include "scrambler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace {

std::string Scramble(const char* text) {
  char hex[64] = {};
  EXPECT_EQ(NetScrambleText(const_cast<char*>(text), hex, 1, 0, sizeof hex), 1);
  return hex;
}

std::string Unscramble(const std::string& hex, int* ok = nullptr) {
  char text[64] = {};
  const int r = NetScrambleText(text, const_cast<char*>(hex.c_str()), 0, sizeof text, 0);
  if (ok != nullptr) *ok = r;
  return text;
}

TEST(ScramblerTest, TextsComeBackWhateverTheStartIndex) {
  const std::string hex = Scramble("abcde");
  // Two digits for the start index and two for each of the five characters make 12; the
  // terminating zero needs a thirteenth byte.
  EXPECT_EQ(hex.size(), 12u);
  EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(Unscramble(hex), "abcde");
  std::set<std::string> forms;
  for (int i = 0; i < 20; ++i) {
    const std::string again = Scramble("VerifyStamp");
    EXPECT_EQ(Unscramble(again), "VerifyStamp");
    forms.insert(again);
  }
  EXPECT_GT(forms.size(), 1u);
  EXPECT_EQ(Scramble(""), "");
  EXPECT_EQ(Unscramble(""), "");
}

TEST(ScramblerTest, BuffersAndDamagedTextsFail) {
  char hex[12];
  EXPECT_EQ(NetScrambleText(const_cast<char*>("abcde"), hex, 1, 0, 12), 0);  // 2n + 2 bytes
  EXPECT_EQ(NetScrambleText(const_cast<char*>("abcde"), nullptr, 1, 0, 64), 0);
  char text[3];
  EXPECT_EQ(NetScrambleText(text, const_cast<char*>("00112233"), 0, 3, 0), 0);  // needs 4 bytes
  EXPECT_EQ(NetScrambleText(nullptr, const_cast<char*>("0011"), 0, 8, 0), 0);
  int ok = -1;
  // Start indexes above 87 name no table position.
  for (const char* damaged : {"58aa", "ffaa", "zz00"}) {
    Unscramble(damaged, &ok);
    EXPECT_EQ(ok, 0) << damaged;
  }
  // Hex 57 is 87, the last start index accepted; 58 above is 88.
  Unscramble("57aa", &ok);
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(HexByteValue("ff"), 255);
  EXPECT_EQ(HexByteValue("0a"), 10);
}

}  // namespace
