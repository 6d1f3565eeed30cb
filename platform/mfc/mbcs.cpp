#include "mfc/mbcs.h"

BOOL IsDBCSLeadByte(BYTE testChar) { return testChar >= 0xC2 && testChar <= 0xF4 ? TRUE : FALSE; }

size_t QelCharLength(const char* p) {
  if (p == nullptr || *p == 0) return 1;
  unsigned char c = static_cast<unsigned char>(*p);
  size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : (c >= 0xE0 ? 3 : (c >= 0xC2 ? 2 : 1));
  if (c > 0xF4) n = 1;
  for (size_t i = 1; i < n; ++i) {
    if ((static_cast<unsigned char>(p[i]) & 0xC0) != 0x80) return 1;
  }
  return n;
}

const char* QelCharNext(const char* p) {
  if (p == nullptr || *p == 0) return p;
  return p + QelCharLength(p);
}

const char* QelCharPrev(const char* start, const char* p) {
  if (p <= start) return start;
  const char* q = p - 1;
  int back = 0;
  while (q > start && back < 3 && (static_cast<unsigned char>(*q) & 0xC0) == 0x80) {
    --q;
    ++back;
  }
  if (q + QelCharLength(q) == p) return q;
  return p - 1;
}

size_t QelCharCount(const char* text) {
  size_t n = 0;
  if (text == nullptr) return 0;
  for (const char* p = text; *p != 0; p = QelCharNext(p)) ++n;
  return n;
}
