// The text type of the window classes. The framework's CString is used when
// the MFC foundation layer provides it; until then a small stand-in with the
// same members covers what the window layer and its callers use.
#pragma once

#if __has_include("mfc/cstring.h")
#include "mfc/cstring.h"
#else
#include <cstdarg>
#include <cstdio>
#include <string>

#include "win32/types.h"

class CString {
 public:
  CString() = default;
  CString(const char* s) : s_(s ? s : "") {}
  CString(const std::string& s) : s_(s) {}
  CString(const CString&) = default;
  CString& operator=(const CString&) = default;
  CString& operator=(const char* s) {
    s_ = s ? s : "";
    return *this;
  }
  operator LPCTSTR() const { return s_.c_str(); }
  int GetLength() const { return static_cast<int>(s_.size()); }
  bool IsEmpty() const { return s_.empty(); }
  void Empty() { s_.clear(); }
  CString& operator+=(const char* s) {
    s_ += s ? s : "";
    return *this;
  }
  CString& operator+=(const CString& s) {
    s_ += s.s_;
    return *this;
  }
  friend CString operator+(const CString& a, const CString& b) { return CString(a.s_ + b.s_); }
  friend CString operator+(const CString& a, const char* b) { return CString(a.s_ + (b ? b : "")); }
  bool operator==(const char* b) const { return s_ == (b ? b : ""); }
  bool operator==(const CString& b) const { return s_ == b.s_; }
  bool operator!=(const char* b) const { return !(*this == b); }
  void Format(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    va_list ap2;
    va_copy(ap2, ap);
    int n = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0) std::vsnprintf(out.data(), out.size() + 1, fmt, ap2);
    va_end(ap2);
    s_ = out;
  }

 private:
  std::string s_;
};
#endif
