// UTF-8 (RFC 3629): the one place that decodes and encodes it. Texts inside
// the suite are UTF-8; on-disc and on-wire forms (ISO 8859-1 CD-Text, UCS-2
// Joliet names, UTF-16 records, OSTA compressed Unicode) are made from the
// code points these functions give.
#pragma once

#include <cstddef>
#include <string>

namespace cdx {

constexpr char32_t kUtf8Replacement = 0xFFFD;  // U+FFFD REPLACEMENT CHARACTER

// True for the bytes 10xxxxxx that continue a sequence and never start one.
constexpr bool Utf8IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Decodes the sequence that starts at p, of which `available` bytes may be
// read. Returns its length (1-4) and sets *code, or returns 0 when no valid
// sequence starts there: a continuation byte, a byte that starts none
// (C0, C1, F5-FF), a sequence cut short, an overlong form, a surrogate
// (U+D800-U+DFFF) or a value above U+10FFFF (RFC 3629, section 3).
constexpr size_t Utf8Decode(const char* p, size_t available, char32_t* code) {
  if (available == 0) return 0;
  const auto c = static_cast<unsigned char>(p[0]);
  if (c < 0x80) {
    *code = c;
    return 1;
  }
  size_t length = 0;
  char32_t value = 0, minimum = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2, value = c & 0x1F, minimum = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3, value = c & 0x0F, minimum = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4, value = c & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  if (available < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    const auto d = static_cast<unsigned char>(p[i]);
    if (!Utf8IsContinuation(d)) return 0;
    value = value << 6 | (d & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *code = value;
  return length;
}

// Appends the UTF-8 form of a code point; a surrogate or a value above
// U+10FFFF is appended as U+FFFD.
inline void Utf8Append(std::string& out, char32_t code) {
  if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = kUtf8Replacement;
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | code >> 6));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | code >> 12));
    out.push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | code >> 18));
    out.push_back(static_cast<char>(0x80 | (code >> 12 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// Where a text cut at `cut` bytes may end without splitting a sequence: `cut`
// moved back over the continuation bytes that stand at it. text[cut] must be
// readable (the text is longer than `cut`).
constexpr size_t Utf8CutPoint(const char* text, size_t cut) {
  while (cut > 0 && Utf8IsContinuation(static_cast<unsigned char>(text[cut]))) --cut;
  return cut;
}

}  // namespace cdx
