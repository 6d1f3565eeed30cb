/*
 * Turns a short text into hexadecimal digits and back by combining each byte with a table entry.
 * The first two digits name the table position where the walk starts, so the same text can give
 * different digits on each call, yet can be read back without other data. Both directions advance
 * through the table in the same way and must stay in step.
 */
#include "scrambler.h"

#include <cstdio>
#include <cstring>
#include <random>

namespace {

constexpr size_t kTableSize = 88;
// The suite's fixed table; every program and the update service use it.
constexpr unsigned char kTable[kTableSize] = {0x5a, 0x13, 0xc7, 0x2e, 0x91, 0x6b, 0xf4, 0x08, 0x3d, 0xa2, 0x77,
                                              0xe9, 0x1c, 0x50, 0xbb, 0x84, 0x26, 0xdf, 0x49, 0x95, 0x0e, 0x63,
                                              0xca, 0x31, 0x7f, 0xa8, 0x12, 0xee, 0x58, 0xb3, 0x04, 0x9d, 0x67,
                                              0xc1, 0x3a, 0xf0, 0x2b, 0x86, 0x5e, 0xd4, 0x19, 0x72, 0xab, 0x45,
                                              0xfc, 0x0b, 0x98, 0x36, 0xe3, 0x6d, 0x21, 0xbe, 0x54, 0x8a, 0x0f,
                                              0xc9, 0x7a, 0x33, 0xe5, 0x9f, 0x18, 0x4c, 0xb6, 0x61, 0x2d, 0xf8,
                                              0x83, 0x0a, 0xd1, 0x5b, 0x97, 0x3e, 0xa4, 0x16, 0xcd, 0x70, 0x29,
                                              0xe0, 0x4f, 0xb9, 0x65, 0x02, 0x8e, 0xd7, 0x3b, 0xaf, 0x74, 0x1d};

int DigitValue(char c) { return c >= '0' && c <= '9' ? c - '0' : static_cast<unsigned char>(c) - 87; }

}  // namespace

// Does not check its input: "5a" gives 16 x 5 + 10 = 90, but an upper-case 'A' counts as -22, so
// the result can be negative.
int HexByteValue(const char* pair) { return 16 * DigitValue(pair[0]) + DigitValue(pair[1]); }

int NetScrambleText(char* text, char* hex, int direction, size_t textSize, size_t hexSize) {
  if (direction != 0) {
    if (text == nullptr || hex == nullptr) return 0;
    const size_t n = std::strlen(text);
    // Two digits for the start, two for each character and the NUL: "abc" needs 9 bytes.
    if (hexSize < 2 * n + 3) return 0;
    if (n == 0) {
      hex[0] = '\0';
      return 1;
    }
    // One generator for each thread, so concurrent calls need no lock.
    static thread_local std::mt19937 random{std::random_device{}()};
    size_t s = random() % kTableSize;
    std::snprintf(hex, 3, "%02x", static_cast<unsigned>(s));
    for (size_t i = 0; i < n; ++i) {
      // The cast to unsigned char stops a character above 0x7f from being sign-extended and
      // printed as "ff". Each call also writes a NUL, which the next pair overwrites.
      std::snprintf(hex + 2 + 2 * i, 3, "%02x", static_cast<unsigned>(static_cast<unsigned char>(text[i]) ^ kTable[s]));
      s = (s + 1) % kTableSize;
    }
    hex[2 + 2 * n] = '\0';
    return 1;
  }
  if (hex == nullptr || text == nullptr) return 0;
  const size_t length = std::strlen(hex);
  const size_t needed = length >= 2 ? (length - 2) / 2 + 1 : 1;
  if (textSize < needed) return 0;
  if (length < 2) {
    text[0] = '\0';
    return 1;
  }
  // Positions run from 0 to 87, so "57" is the last valid start and "58" is refused.
  const int start = HexByteValue(hex);
  // A damaged stored value names no table position.
  if (start < 0 || start >= static_cast<int>(kTableSize)) return 0;
  size_t s = static_cast<size_t>(start), out = 0;
  // A single digit left at the end is ignored: 9 digits give 3 characters, as 8 do.
  for (size_t i = 2; i + 1 < length; i += 2) {
    text[out++] = static_cast<char>((HexByteValue(hex + i) ^ kTable[s]) & 0xFF);
    s = (s + 1) % kTableSize;
  }
  text[out] = '\0';
  return 1;
}
