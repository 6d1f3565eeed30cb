// UTF-16LE wire texts and the 8-bit fields of the library's records. The
// 8-bit side is UTF-8; a character that does not fit whole is left out, and
// an unpaired surrogate or a malformed sequence becomes "?".
#include <cstdint>
#include <string>

#include "block.h"
#include "core/utf8.h"

namespace netclient {

void Utf16ToField(const uint8_t* wire, size_t units, char* field, size_t width) {
  if (width == 0) return;
  std::string out;
  for (size_t i = 0; i < units; ++i) {
    uint32_t c = GetU16(wire, 2 * i);
    if (c == 0) break;
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < units) {
      const uint32_t low = GetU16(wire, 2 * (i + 1));
      if (low >= 0xDC00 && low < 0xE000) {
        // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600. In
        // the else branch the index stays put, so the unit after a lone high half is read as a
        // character of its own.
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      } else {
        c = '?';
      }
    } else if (c >= 0xD800 && c < 0xE000) {
      c = '?';
    }
    std::string one;
    cdx::Utf8Append(one, c);
    // Stops at the first character that does not fit; skipping it would let a shorter later one
    // close the gap. One byte stays free for the zero.
    if (out.size() + one.size() > width - 1) break;
    out += one;
  }
  std::memset(field, 0, width);
  std::memcpy(field, out.data(), out.size());
}

void FieldToUtf16(const char* field, size_t width, uint8_t* wire, size_t units) {
  std::memset(wire, 0, 2 * units);
  const auto* s = reinterpret_cast<const unsigned char*>(field);
  const size_t n = strnlen(field, width);
  size_t out = 0;
  for (size_t i = 0; i < n && out + 1 < units;) {
    uint32_t c = s[i];
    // 4 marks a byte that cannot start a sequence.
    size_t extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 4;
    bool ok = extra < 4 && i + extra < n;
    if (ok && extra > 0) {
      // Keeps the lead byte's own bits: 5, 4 or 3 of them for 1, 2 or 3 following bytes.
      c &= 0x3Fu >> extra;
      for (size_t k = 1; ok && k <= extra; ++k) {
        if ((s[i + k] & 0xC0) != 0x80) ok = false;
        else c = (c << 6) | (s[i + k] & 0x3F);
      }
    }
    if (!ok) {
      c = '?';
      // Only the bad byte is consumed; those after it are examined afresh.
      extra = 0;
    }
    i += extra + 1;
    if (c >= 0x10000) {
      // A pair needs two units and the closing zero a third.
      if (out + 2 >= units) break;
      c -= 0x10000;
      PutU16(wire, 2 * out++, static_cast<uint16_t>(0xD800 + (c >> 10)));
      PutU16(wire, 2 * out++, static_cast<uint16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      PutU16(wire, 2 * out++, static_cast<uint16_t>(c));
    }
  }
}

}  // namespace netclient
