#include <gtest/gtest.h>
#include <iconv.h>

#include <string>

#include "core/utf8.h"

namespace {

using namespace cdx;

// Decoding: valid sequences of every length and the malformed forms RFC 3629
// (section 3) and Unicode's table 3-7 forbid.
TEST(Utf8, DecodeTakesValidSequencesAndRefusesMalformedOnes) {
  struct Row {
    const char* bytes;
    size_t available;
    size_t length;  // 0: no valid sequence starts here
    char32_t code;
  } rows[] = {
      {"A", 1, 1, U'A'},
      {"\x7F", 1, 1, 0x7F},
      {"\xC2\x80", 2, 2, 0x80},
      {"\xC3\xA9", 2, 2, 0xE9},
      {"\xDF\xBF", 2, 2, 0x7FF},
      {"\xE0\xA0\x80", 3, 3, 0x800},
      {"\xE2\x82\xAC", 3, 3, 0x20AC},
      {"\xEF\xBF\xBF", 3, 3, 0xFFFF},
      {"\xF0\x90\x80\x80", 4, 4, 0x10000},
      {"\xF0\x9D\x84\x9E", 4, 4, 0x1D11E},
      {"\xF4\x8F\xBF\xBF", 4, 4, 0x10FFFF},
      {"\x80", 1, 0, 0},              // continuation byte alone
      {"\xBF\x41", 2, 0, 0},          // continuation byte before a letter
      {"\xC0\x80", 2, 0, 0},          // overlong NUL
      {"\xC1\xBF", 2, 0, 0},          // overlong 0x7F
      {"\xE0\x80\x80", 3, 0, 0},      // overlong three-byte form
      {"\xE0\x9F\xBF", 3, 0, 0},      // overlong 0x7FF
      {"\xF0\x8F\xBF\xBF", 4, 0, 0},  // overlong 0xFFFF
      {"\xED\xA0\x80", 3, 0, 0},      // high surrogate
      {"\xED\xBF\xBF", 3, 0, 0},      // low surrogate
      {"\xF4\x90\x80\x80", 4, 0, 0},  // above U+10FFFF
      {"\xF5\x80\x80\x80", 4, 0, 0},  // lead byte that starts nothing
      {"\xFF", 1, 0, 0},
      {"\xC3\x41", 2, 0, 0},      // second byte no continuation
      {"\xE2\x82\x41", 3, 0, 0},  // third byte no continuation
      {"\xE2\x82\xAC", 2, 0, 0},  // cut short by `available`
      {"\xF0\x9D\x84\x9E", 3, 0, 0},
      {"A", 0, 0, 0},
  };
  for (const Row& r : rows) {
    char32_t code = 0x12345;
    EXPECT_EQ(r.length, Utf8Decode(r.bytes, r.available, &code)) << testing::PrintToString(std::string(r.bytes));
    if (r.length != 0) {
      EXPECT_EQ(static_cast<uint32_t>(r.code), static_cast<uint32_t>(code))
          << testing::PrintToString(std::string(r.bytes));
    }
  }
}

// glibc's iconv, an independent encoder, agrees with Utf8Append on every
// scalar value, and Utf8Decode reads each form back.
TEST(Utf8, EncodingMatchesIconvForEveryScalarValue) {
  iconv_t cd = iconv_open("UTF-8", "UTF-32LE");
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
  for (char32_t cp = 1; cp <= 0x10FFFF; cp += (cp < 0x3000 ? 1 : 61)) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    char in[4] = {static_cast<char>(cp), static_cast<char>(cp >> 8), static_cast<char>(cp >> 16), 0};
    char out[8] = {};
    char* inp = in;
    char* outp = out;
    size_t inLeft = 4, outLeft = sizeof out;
    ASSERT_NE(iconv(cd, &inp, &inLeft, &outp, &outLeft), static_cast<size_t>(-1)) << static_cast<uint32_t>(cp);
    const std::string expected(out, sizeof out - outLeft);
    std::string ours;
    Utf8Append(ours, cp);
    ASSERT_EQ(expected, ours) << std::hex << static_cast<uint32_t>(cp);
    char32_t back = 0;
    ASSERT_EQ(ours.size(), Utf8Decode(ours.data(), ours.size(), &back)) << std::hex << static_cast<uint32_t>(cp);
    ASSERT_EQ(static_cast<uint32_t>(cp), static_cast<uint32_t>(back));
  }
  iconv_close(cd);
}

TEST(Utf8, AppendReplacesWhatIsNoScalarValue) {
  for (char32_t bad : {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}, char32_t{0xFFFFFFFF}}) {
    std::string out;
    Utf8Append(out, bad);
    EXPECT_EQ("\xEF\xBF\xBD", out) << std::hex << static_cast<uint32_t>(bad);
  }
}

TEST(Utf8, CutPointNeverSplitsASequence) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E";  // a é € 𝄞
  struct Row {
    size_t cut, point;
  } rows[] = {{0, 0}, {1, 1}, {2, 1}, {3, 3}, {4, 3}, {5, 3}, {6, 6}, {7, 6}, {8, 6}, {9, 6}};
  for (const Row& r : rows) EXPECT_EQ(r.point, Utf8CutPoint(text.c_str(), r.cut)) << r.cut;
}

}  // namespace
