// The printf engine behind CString::Format. It reads conversions the way the
// original platform's C runtime does ("l" is 32 bits, "I64" and "ll" 64
// bits, "I" pointer-sized, "%S" and "%ls" UTF-16 text, "%p" as hexadecimal
// digits) and writes each conversion through the C library's snprintf.
// Arguments come either from captured template arguments (which know their
// own types, so a 64-bit value given to "%d" or "%ld" keeps its value) or
// from a va_list.
#include <cstdio>
#include <cstring>
#include <string>

#include "mfc/cstring.h"

namespace {

enum class Len { kNone, kHH, kH, kL, kLL, kBig, kLongDouble, kWide };

struct Conversion {
  std::string flags;
  bool hasWidth = false;
  int width = 0;
  bool hasPrec = false;
  int prec = 0;
  Len len = Len::kNone;
  char conv = 0;
};

// Where the values come from.
class Source {
 public:
  virtual ~Source() = default;
  virtual int NextInt() = 0;
  // Integer for an integer conversion of the given width (8, 16, 32, 64).
  virtual unsigned long long NextInteger(int bits, bool& isSigned64Source) = 0;
  virtual double NextDouble(bool longDouble) = 0;
  // Text: narrow or UTF-16; pointer.
  virtual const void* NextPointer(bool& wide, bool wantWide) = 0;
};

class VaSource : public Source {
 public:
  explicit VaSource(va_list args) { va_copy(args_, args); }
  ~VaSource() override { va_end(args_); }
  int NextInt() override { return va_arg(args_, int); }
  unsigned long long NextInteger(int bits, bool& wide) override {
    wide = false;
    if (bits == 64) return static_cast<unsigned long long>(va_arg(args_, long long));
    return static_cast<unsigned long long>(static_cast<unsigned int>(va_arg(args_, int)));
  }
  double NextDouble(bool longDouble) override {
    if (longDouble) return static_cast<double>(va_arg(args_, long double));
    return va_arg(args_, double);
  }
  const void* NextPointer(bool& wide, bool wantWide) override {
    wide = wantWide;
    return va_arg(args_, const void*);
  }

 private:
  va_list args_;
};

class ArraySource : public Source {
 public:
  ArraySource(const qel_fmt::Arg* args, size_t count) : args_(args), count_(count) {}
  int NextInt() override {
    const qel_fmt::Arg* a = Next();
    if (a == nullptr) return 0;
    if (a->kind == qel_fmt::Arg::kSigned || a->kind == qel_fmt::Arg::kUnsigned) return static_cast<int>(a->i);
    return 0;
  }
  unsigned long long NextInteger(int bits, bool& wide) override {
    wide = false;
    const qel_fmt::Arg* a = Next();
    if (a == nullptr) return 0;
    switch (a->kind) {
      case qel_fmt::Arg::kSigned:
      case qel_fmt::Arg::kUnsigned:
        // A 64-bit argument keeps its value even under a 32-bit conversion.
        wide = a->bytes > 4 && bits == 32;
        return a->u;
      case qel_fmt::Arg::kDouble: return static_cast<unsigned long long>(static_cast<long long>(a->d));
      case qel_fmt::Arg::kString:
      case qel_fmt::Arg::kWideString:
      case qel_fmt::Arg::kPointer: wide = bits == 32; return reinterpret_cast<uintptr_t>(a->p);
      default: return 0;
    }
  }
  double NextDouble(bool) override {
    const qel_fmt::Arg* a = Next();
    if (a == nullptr) return 0.0;
    if (a->kind == qel_fmt::Arg::kDouble) return a->d;
    if (a->kind == qel_fmt::Arg::kSigned) return static_cast<double>(a->i);
    if (a->kind == qel_fmt::Arg::kUnsigned) return static_cast<double>(a->u);
    return 0.0;
  }
  const void* NextPointer(bool& wide, bool wantWide) override {
    const qel_fmt::Arg* a = Next();
    wide = false;
    if (a == nullptr) return nullptr;
    switch (a->kind) {
      case qel_fmt::Arg::kString: return a->s;
      case qel_fmt::Arg::kWideString: wide = true; return a->ws;
      case qel_fmt::Arg::kPointer: wide = wantWide; return a->p;
      default:
        // A number where text was asked for: never read it as an address.
        return nullptr;
    }
  }

 private:
  const qel_fmt::Arg* Next() { return index_ < count_ ? &args_[index_++] : nullptr; }
  const qel_fmt::Arg* args_;
  size_t count_;
  size_t index_ = 0;
};

// The format is a plain pointer: va_start on a reference parameter is
// undefined behaviour.
void AppendPrintf(std::string& out, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  va_list again;
  va_copy(again, args);
  char small[128];
  int n = std::vsnprintf(small, sizeof small, fmt, args);
  va_end(args);
  if (n < 0) {
    va_end(again);
    return;
  }
  if (static_cast<size_t>(n) < sizeof small) {
    out.append(small, static_cast<size_t>(n));
  } else {
    size_t old = out.size();
    out.resize(old + static_cast<size_t>(n) + 1);
    std::vsnprintf(&out[old], static_cast<size_t>(n) + 1, fmt, again);
    out.resize(old + static_cast<size_t>(n));
  }
  va_end(again);
}

std::string Prefix(const Conversion& s) {
  std::string f = "%" + s.flags;
  if (s.hasWidth) f += std::to_string(s.width);
  if (s.hasPrec) f += "." + std::to_string(s.prec);
  return f;
}

int BitsOf(Len len) {
  switch (len) {
    case Len::kHH: return 8;
    case Len::kH: return 16;
    case Len::kLL:
    case Len::kBig: return 64;
    default: return 32;
  }
}

// Pads text to the field width (strings and characters).
void AppendPadded(std::string& out, const Conversion& s, std::string_view text) {
  bool left = s.flags.find('-') != std::string::npos;
  size_t width = s.hasWidth && s.width > 0 ? static_cast<size_t>(s.width) : 0;
  size_t pad = width > text.size() ? width - text.size() : 0;
  if (!left) out.append(pad, ' ');
  out.append(text);
  if (left) out.append(pad, ' ');
}

std::string WideText(const WCHAR* w, bool hasPrec, int prec) {
  size_t n = 0;
  while (w[n] != 0 && (!hasPrec || n < static_cast<size_t>(prec))) ++n;
  return QelUtf16ToUtf8(w, n);
}

void FormatOne(std::string& out, Conversion& s, Source& src) {
  char c = s.conv;
  switch (c) {
    case 'd':
    case 'i':
    case 'u':
    case 'o':
    case 'x':
    case 'X': {
      int bits = BitsOf(s.len);
      bool wideSource = false;
      unsigned long long raw = src.NextInteger(bits, wideSource);
      if (wideSource) bits = 64;
      std::string f = Prefix(s) + "ll" + c;
      if (c == 'd' || c == 'i') {
        long long v;
        switch (bits) {
          case 8: v = static_cast<signed char>(raw); break;
          case 16: v = static_cast<short>(raw); break;
          case 32: v = static_cast<int>(static_cast<unsigned int>(raw)); break;
          default: v = static_cast<long long>(raw); break;
        }
        AppendPrintf(out, f.c_str(), v);
      } else {
        unsigned long long v;
        switch (bits) {
          case 8: v = static_cast<unsigned char>(raw); break;
          case 16: v = static_cast<unsigned short>(raw); break;
          case 32: v = static_cast<unsigned int>(raw); break;
          default: v = raw; break;
        }
        AppendPrintf(out, f.c_str(), v);
      }
      return;
    }
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G':
    case 'a':
    case 'A': {
      double v = src.NextDouble(s.len == Len::kLongDouble);
      AppendPrintf(out, (Prefix(s) + c).c_str(), v);
      return;
    }
    case 'c':
    case 'C': {
      bool wide = c == 'C' ? s.len != Len::kH : (s.len == Len::kL || s.len == Len::kWide);
      int v = src.NextInt();
      std::string text;
      if (wide) {
        WCHAR w = static_cast<WCHAR>(v);
        text = QelUtf16ToUtf8(&w, 1);
      } else {
        text.assign(1, static_cast<char>(v));
      }
      AppendPadded(out, s, text);
      return;
    }
    case 's':
    case 'S': {
      bool wantWide = c == 'S' ? s.len != Len::kH : (s.len == Len::kL || s.len == Len::kWide);
      bool wide = false;
      const void* p = src.NextPointer(wide, wantWide);
      if (p == nullptr) {
        AppendPadded(out, s, "(null)");
        return;
      }
      if (wide) {
        AppendPadded(out, s, WideText(static_cast<const WCHAR*>(p), s.hasPrec, s.prec));
      } else {
        const char* text = static_cast<const char*>(p);
        size_t n = s.hasPrec ? strnlen(text, static_cast<size_t>(s.prec < 0 ? 0 : s.prec)) : std::strlen(text);
        AppendPadded(out, s, std::string_view(text, n));
      }
      return;
    }
    case 'p': {
      bool wideSource = false;
      unsigned long long v = src.NextInteger(64, wideSource);
      Conversion hex = s;
      hex.flags = "0";
      hex.hasWidth = true;
      hex.width = static_cast<int>(2 * sizeof(void*));
      hex.hasPrec = false;
      std::string digits;
      AppendPrintf(digits, (Prefix(hex) + "llX").c_str(), v);
      AppendPadded(out, s, digits);
      return;
    }
    case 'n': {
      // Writing through a format is refused, as the platform's runtime does
      // by default; the argument is consumed.
      bool wide = false;
      src.NextPointer(wide, false);
      return;
    }
    default: return;
  }
}

std::string Run(const char* fmt, Source& src) {
  std::string out;
  if (fmt == nullptr) return out;
  const char* p = fmt;
  while (*p != 0) {
    const char* pct = std::strchr(p, '%');
    if (pct == nullptr) {
      out.append(p);
      break;
    }
    out.append(p, static_cast<size_t>(pct - p));
    p = pct + 1;
    if (*p == '%') {
      out.push_back('%');
      ++p;
      continue;
    }
    Conversion s;
    while (*p != 0 && std::strchr("-+ #0'", *p) != nullptr) s.flags.push_back(*p++);
    if (*p == '*') {
      s.hasWidth = true;
      s.width = src.NextInt();
      if (s.width < 0) {
        s.flags.push_back('-');
        s.width = -s.width;
      }
      ++p;
    } else {
      while (*p >= '0' && *p <= '9') {
        s.hasWidth = true;
        if (s.width < 100000) s.width = s.width * 10 + (*p - '0');
        ++p;
      }
    }
    if (*p == '.') {
      ++p;
      s.hasPrec = true;
      if (*p == '*') {
        s.prec = src.NextInt();
        if (s.prec < 0) s.hasPrec = false;
        ++p;
      } else {
        while (*p >= '0' && *p <= '9') {
          if (s.prec < 100000) s.prec = s.prec * 10 + (*p - '0');
          ++p;
        }
      }
    }
    // Length modifiers.
    if (p[0] == 'h' && p[1] == 'h') {
      s.len = Len::kHH;
      p += 2;
    } else if (p[0] == 'h') {
      s.len = Len::kH;
      ++p;
    } else if (p[0] == 'l' && p[1] == 'l') {
      s.len = Len::kLL;
      p += 2;
    } else if (p[0] == 'l') {
      s.len = Len::kL;
      ++p;
    } else if (p[0] == 'I' && p[1] == '6' && p[2] == '4') {
      s.len = Len::kLL;
      p += 3;
    } else if (p[0] == 'I' && p[1] == '3' && p[2] == '2') {
      s.len = Len::kNone;
      p += 3;
    } else if (p[0] == 'I' || p[0] == 'z' || p[0] == 'j' || p[0] == 't' || p[0] == 'q') {
      s.len = Len::kBig;
      ++p;
    } else if (p[0] == 'L') {
      s.len = Len::kLongDouble;
      ++p;
    } else if (p[0] == 'w') {
      s.len = Len::kWide;
      ++p;
    }
    if (*p == 0) break;
    s.conv = *p++;
    if (std::strchr("diuoxXeEfFgGaAcCsSpn", s.conv) == nullptr) {
      // Not a conversion: keep the text as written.
      out.append(pct, static_cast<size_t>(p - pct));
      continue;
    }
    FormatOne(out, s, src);
  }
  return out;
}

}  // namespace

std::string CString::FormatArgs(LPCTSTR pszFormat, const qel_fmt::Arg* args, size_t count) {
  ArraySource src(args, count);
  return Run(pszFormat, src);
}

std::string CString::FormatVa(LPCTSTR pszFormat, va_list args) {
  VaSource src(args);
  return Run(pszFormat, src);
}
