/*
 * Turns a string of flag letters into bits of the job's flag words, in one pass from left to
 * right. Two of the letter groups allow one member each, and a second one ends the pass at once.
 */
#include "writing_flags.h"

#include <cstdio>

namespace qelnet_script {

bool SetWritingFlags(const std::string& text, WritingFlags* flags) {
  // Both marks start afresh in each call, so a clash is found only within one text, not with bits
  // already in flags.
  bool capability = false;  // group 1: o, b, q#
  bool mode = false;        // group 2: r, t
  auto takeCapability = [&]() {
    if (capability) {
      std::printf("\n**Error: Can specify only one recorder capability flag (b, o, or q#).");
      return false;
    }
    capability = true;
    return true;
  };
  auto takeMode = [&]() {
    if (mode) {
      std::printf("\n**Error: Can specify either RAW mode or TAO write (r or t).");
      return false;
    }
    mode = true;
    return true;
  };
  uint32_t* w = flags->word;
  for (size_t i = 0; i < text.size(); ++i) {
    switch (text[i]) {
      case 'o':
        if (!takeCapability()) return false;
        w[0] |= 0x10000000;
        break;
      case 'b':
        if (!takeCapability()) return false;
        w[0] |= 0x40000000;
        break;
      case 'q': {
        if (!takeCapability()) return false;
        // Laser power -2..2 as a signed byte: q0 0xFE .. q4 0x02.
        w[0] = (w[0] & ~0xFFu) | 0x20000000;
        // Any other character is left for the next pass of the loop, which reads it as a letter of
        // its own.
        if (i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '4') {
          // For q1 this is -1, and the cast makes it 0xFF; without it the sign would fill the
          // upper bits.
          w[0] |= static_cast<uint8_t>(text[i + 1] - '0' - 2);
          ++i;
        }
        break;
      }
      case 'r':
        if (!takeMode()) return false;
        w[0] |= 0x200;
        break;
      case 't':
        if (!takeMode()) return false;
        w[1] |= 0x2;
        break;
      case 'w': w[0] |= 0xC00; break;
      case 'p': w[0] |= 0x100000; break;
      case 'c': w[0] |= 0x2000; break;
      case 'v': w[0] |= 0x8000000; break;
      case 'g': w[1] |= 0x1; break;
      case 'n': w[1] |= 0x8; break;
      case 'D': w[1] |= 0x10; break;
      default: break;
    }
  }
  return true;
}

}  // namespace qelnet_script
