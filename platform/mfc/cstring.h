// CString: the framework's 8-bit string. Text is held as UTF-8 (the "ANSI
// code page" of this system); lengths, positions and counts are in bytes,
// as with a multibyte build of the framework.
//
// Layout: the object's only member is the pointer to the terminated
// character data (the length and capacity live in a header in front of the
// characters). The class is standard-layout, so a CString can be cast to
// LPCTSTR and read through memory like a char pointer.
//
// Passing a CString to a C variadic function (`...`) cannot work on this
// platform: the C++ ABI passes an object with a copy constructor through
// `...` as the address of a temporary, not as its char pointer. The
// formatting members below (Format, AppendFormat, and the free function
// QelFormat) are therefore variadic templates that turn each CString
// argument into its char pointer, so `s.Format("%s", other)` works as
// framework users write it. A printf-style function of another class
// should be such a template too (CString::MakeFormatArg and
// CString::FormatArgs do the work); a C function with `...` must receive
// `(LPCTSTR)str` or `str.GetString()` (g++ -Wconditionally-supported
// reports the mistake).
#pragma once

#include <array>
#include <cstdarg>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

#include "mfc/throw.h"
#include "win32/types.h"

namespace qel_fmt {

// One formatting argument, captured with its type so that the formatter can
// honour both the conversion and the actual width of the value.
struct Arg {
  enum Kind : unsigned char { kNone, kSigned, kUnsigned, kDouble, kString, kWideString, kPointer };
  Kind kind = kNone;
  unsigned char bytes = 0;  // size of the original integer type
  union {
    long long i;
    unsigned long long u;
    double d;
    const char* s;
    const WCHAR* ws;
    const void* p;
  };
  Arg() : u(0) {}
};

template <class>
inline constexpr bool kAlwaysFalse = false;

template <class C>
inline constexpr bool kIsNarrowChar = std::is_same_v<C, char> || std::is_same_v<C, signed char> ||
                                      std::is_same_v<C, unsigned char>;

}  // namespace qel_fmt

class QEL_EXPORT CString {
 public:
  CString() noexcept;
  CString(const CString& other);
  CString(CString&& other) noexcept;
  // A pointer whose value is below 0x10000 is a resource id (the
  // MAKEINTRESOURCE idiom): the string is loaded with LoadString.
  CString(LPCSTR psz);
  CString(const unsigned char* psz);
  CString(LPCSTR pch, int nLength);
  CString(char ch, int nRepeat = 1);
  // UTF-16 text, converted to UTF-8.
  CString(const WCHAR* pwsz);
  CString(const WCHAR* pwch, int nLength);
  explicit CString(std::string_view text);
  explicit CString(const std::string& text) : CString(std::string_view(text)) {}
  ~CString();

  CString& operator=(const CString& other);
  CString& operator=(CString&& other) noexcept;
  CString& operator=(LPCSTR psz);
  CString& operator=(const unsigned char* psz);
  CString& operator=(char ch);
  CString& operator=(const WCHAR* pwsz);

  CString& operator+=(const CString& other);
  CString& operator+=(LPCSTR psz);
  CString& operator+=(char ch);

  // Length and access.
  int GetLength() const noexcept { return Rep()->length; }
  int GetAllocLength() const noexcept { return Rep()->alloc; }
  BOOL IsEmpty() const noexcept { return GetLength() == 0; }
  void Empty();
  // Positions 0..GetLength() may be read (GetLength() yields the
  // terminator); others raise CInvalidArgException.
  char GetAt(int nIndex) const;
  // Any integer type indexes (a template, so that no index type is ambiguous
  // with the char pointer conversion).
  template <class I, std::enable_if_t<std::is_integral_v<I>, int> = 0>
  char operator[](I nIndex) const {
    if (nIndex < 0 || static_cast<unsigned long long>(nIndex) > static_cast<unsigned long long>(GetLength())) {
      AfxThrowInvalidArgException();
    }
    return m_pszData[nIndex];
  }
  void SetAt(int nIndex, char ch);
  operator LPCTSTR() const noexcept { return m_pszData; }
  LPCTSTR GetString() const noexcept { return m_pszData; }
  std::string_view View() const noexcept { return std::string_view(m_pszData, static_cast<size_t>(GetLength())); }
  std::string ToStdString() const { return std::string(View()); }

  void SetString(LPCSTR psz);
  void SetString(LPCSTR pch, int nLength);
  void Append(LPCSTR psz);
  void Append(LPCSTR pch, int nLength);
  void Append(const CString& other);
  void AppendChar(char ch);

  // Comparison.
  int Compare(LPCTSTR psz) const;
  // Case-insensitive for ASCII letters; other bytes compare by value.
  int CompareNoCase(LPCTSTR psz) const;
  int Collate(LPCTSTR psz) const;
  int CollateNoCase(LPCTSTR psz) const;

  // Extraction, clamped as the framework does.
  CString Mid(int nFirst) const;
  CString Mid(int nFirst, int nCount) const;
  CString Left(int nCount) const;
  CString Right(int nCount) const;
  CString SpanIncluding(LPCTSTR pszCharSet) const;
  CString SpanExcluding(LPCTSTR pszCharSet) const;
  CString Tokenize(LPCTSTR pszTokens, int& iStart) const;

  // Searching; -1 when not found.
  int Find(char ch, int nStart = 0) const;
  int Find(LPCTSTR pszSub, int nStart = 0) const;
  int ReverseFind(char ch) const;
  int FindOneOf(LPCTSTR pszCharSet) const;

  // Modification.
  CString& MakeUpper();
  CString& MakeLower();
  // Reverses the characters (a UTF-8 sequence stays in order).
  CString& MakeReverse();
  int Replace(char chOld, char chNew);
  int Replace(LPCTSTR pszOld, LPCTSTR pszNew);
  int Remove(char ch);
  int Insert(int nIndex, char ch);
  int Insert(int nIndex, LPCTSTR psz);
  int Delete(int nIndex, int nCount = 1);
  CString& Trim();
  CString& Trim(char chTarget);
  CString& Trim(LPCTSTR pszTargets);
  CString& TrimLeft();
  CString& TrimLeft(char chTarget);
  CString& TrimLeft(LPCTSTR pszTargets);
  CString& TrimRight();
  CString& TrimRight(char chTarget);
  CString& TrimRight(LPCTSTR pszTargets);
  void Truncate(int nNewLength);

  // printf formatting with the C runtime's rules as on the original
  // platform: "l" is 32 bits, "I64"/"ll" 64 bits, "I" pointer-sized,
  // "%S"/"%ls" UTF-16 text, "%n" is ignored.
  template <class... Args>
  void Format(LPCTSTR pszFormat, const Args&... args) {
    std::array<qel_fmt::Arg, sizeof...(Args)> packed{MakeFormatArg(args)...};
    FormatPacked(pszFormat, packed.data(), packed.size(), false);
  }
  // The format is the string resource nFormatID.
  template <class... Args>
  void Format(UINT nFormatID, const Args&... args) {
    CString fmt;
    fmt.LoadString(nFormatID);
    Format(fmt.GetString(), args...);
  }
  template <class... Args>
  void AppendFormat(LPCTSTR pszFormat, const Args&... args) {
    std::array<qel_fmt::Arg, sizeof...(Args)> packed{MakeFormatArg(args)...};
    FormatPacked(pszFormat, packed.data(), packed.size(), true);
  }
  void FormatV(LPCTSTR pszFormat, va_list args);
  void AppendFormatV(LPCTSTR pszFormat, va_list args);

  // Loads string resource nID from the resource module
  // (AfxGetResourceHandle) and then from the registered extension modules.
  BOOL LoadString(UINT nID);
  BOOL LoadString(HINSTANCE hInstance, UINT nID);

  // Buffer access.
  LPTSTR GetBuffer();
  LPTSTR GetBuffer(int nMinBufLength);
  LPTSTR GetBufferSetLength(int nNewLength);
  // nNewLength -1: the length is that of the terminated text in the buffer.
  void ReleaseBuffer(int nNewLength = -1);
  void ReleaseBufferSetLength(int nNewLength);
  LPTSTR LockBuffer();
  void UnlockBuffer() noexcept {}
  void Preallocate(int nLength);
  void FreeExtra();

  friend QEL_EXPORT CString operator+(const CString& a, const CString& b);
  friend QEL_EXPORT CString operator+(const CString& a, LPCTSTR b);
  friend QEL_EXPORT CString operator+(LPCTSTR a, const CString& b);
  friend QEL_EXPORT CString operator+(const CString& a, char b);
  friend QEL_EXPORT CString operator+(char a, const CString& b);

  // Turns one Format argument into its captured form (CString arguments
  // become their char pointer). Usable by other printf-style templates.
  template <class T>
  static qel_fmt::Arg MakeFormatArg(const T& value);

  // Formats captured arguments into text.
  static std::string FormatArgs(LPCTSTR pszFormat, const qel_fmt::Arg* args, size_t count);
  static std::string FormatVa(LPCTSTR pszFormat, va_list args);

 private:
  struct Header {
    int length;
    int alloc;
  };
  Header* Rep() const noexcept { return reinterpret_cast<Header*>(m_pszData) - 1; }
  bool IsNil() const noexcept;
  void Reserve(int nLength, bool exact = false);
  void SetLength(int nLength);
  void Assign(const char* pch, size_t nLength);
  void AppendRaw(const char* pch, size_t nLength);
  void FormatPacked(LPCTSTR pszFormat, const qel_fmt::Arg* args, size_t count, bool append);

  char* m_pszData;
};

static_assert(std::is_standard_layout_v<CString>, "CString keeps its char pointer as its only member");
static_assert(sizeof(CString) == sizeof(char*), "CString keeps its char pointer as its only member");

template <class T>
qel_fmt::Arg CString::MakeFormatArg(const T& value) {
  using D = std::remove_cv_t<T>;
  qel_fmt::Arg a;
  if constexpr (std::is_base_of_v<CString, D>) {
    a.kind = qel_fmt::Arg::kString;
    a.s = value.GetString();
  } else if constexpr (std::is_array_v<D>) {
    using E = std::remove_cv_t<std::remove_extent_t<D>>;
    if constexpr (qel_fmt::kIsNarrowChar<E>) {
      a.kind = qel_fmt::Arg::kString;
      a.s = reinterpret_cast<const char*>(value);
    } else if constexpr (std::is_same_v<E, WCHAR> || std::is_same_v<E, char16_t>) {
      a.kind = qel_fmt::Arg::kWideString;
      a.ws = reinterpret_cast<const WCHAR*>(value);
    } else {
      a.kind = qel_fmt::Arg::kPointer;
      a.p = static_cast<const void*>(value);
    }
  } else if constexpr (std::is_pointer_v<D>) {
    using P = std::remove_cv_t<std::remove_pointer_t<D>>;
    if constexpr (qel_fmt::kIsNarrowChar<P>) {
      a.kind = qel_fmt::Arg::kString;
      a.s = reinterpret_cast<const char*>(value);
    } else if constexpr (std::is_same_v<P, WCHAR> || std::is_same_v<P, char16_t>) {
      a.kind = qel_fmt::Arg::kWideString;
      a.ws = reinterpret_cast<const WCHAR*>(value);
    } else if constexpr (std::is_function_v<P>) {
      a.kind = qel_fmt::Arg::kPointer;
      a.p = reinterpret_cast<const void*>(value);
    } else {
      a.kind = qel_fmt::Arg::kPointer;
      a.p = static_cast<const void*>(value);
    }
  } else if constexpr (std::is_same_v<D, std::nullptr_t>) {
    a.kind = qel_fmt::Arg::kPointer;
    a.p = nullptr;
  } else if constexpr (std::is_enum_v<D>) {
    return MakeFormatArg(static_cast<std::underlying_type_t<D>>(value));
  } else if constexpr (std::is_same_v<D, bool>) {
    a.kind = qel_fmt::Arg::kSigned;
    a.bytes = sizeof(int);
    a.i = value ? 1 : 0;
  } else if constexpr (std::is_integral_v<D>) {
    if constexpr (std::is_signed_v<D>) {
      a.kind = qel_fmt::Arg::kSigned;
      a.i = static_cast<long long>(value);
    } else {
      a.kind = qel_fmt::Arg::kUnsigned;
      a.u = static_cast<unsigned long long>(value);
    }
    a.bytes = static_cast<unsigned char>(sizeof(D) < sizeof(int) ? sizeof(int) : sizeof(D));
  } else if constexpr (std::is_floating_point_v<D>) {
    a.kind = qel_fmt::Arg::kDouble;
    a.d = static_cast<double>(value);
  } else {
    static_assert(qel_fmt::kAlwaysFalse<T>, "this type cannot be a printf argument; pass text as LPCTSTR or CString");
  }
  return a;
}

// printf into a new CString, with the rules of CString::Format.
template <class... Args>
CString QelFormat(LPCTSTR pszFormat, const Args&... args) {
  CString s;
  s.Format(pszFormat, args...);
  return s;
}

QEL_EXPORT bool operator==(const CString& a, const CString& b) noexcept;
QEL_EXPORT bool operator==(const CString& a, LPCTSTR b) noexcept;
inline bool operator==(LPCTSTR a, const CString& b) noexcept { return b == a; }
inline bool operator!=(const CString& a, const CString& b) noexcept { return !(a == b); }
inline bool operator!=(const CString& a, LPCTSTR b) noexcept { return !(a == b); }
inline bool operator!=(LPCTSTR a, const CString& b) noexcept { return !(b == a); }
inline bool operator<(const CString& a, const CString& b) { return a.Compare(b) < 0; }
inline bool operator<(const CString& a, LPCTSTR b) { return a.Compare(b) < 0; }
inline bool operator<(LPCTSTR a, const CString& b) { return b.Compare(a) > 0; }
inline bool operator>(const CString& a, const CString& b) { return a.Compare(b) > 0; }
inline bool operator>(const CString& a, LPCTSTR b) { return a.Compare(b) > 0; }
inline bool operator>(LPCTSTR a, const CString& b) { return b.Compare(a) < 0; }
inline bool operator<=(const CString& a, const CString& b) { return a.Compare(b) <= 0; }
inline bool operator<=(const CString& a, LPCTSTR b) { return a.Compare(b) <= 0; }
inline bool operator<=(LPCTSTR a, const CString& b) { return b.Compare(a) >= 0; }
inline bool operator>=(const CString& a, const CString& b) { return a.Compare(b) >= 0; }
inline bool operator>=(const CString& a, LPCTSTR b) { return a.Compare(b) >= 0; }
inline bool operator>=(LPCTSTR a, const CString& b) { return b.Compare(a) <= 0; }

// Text conversions between UTF-16 code units and UTF-8. Unpaired surrogates
// become U+FFFD.
QEL_EXPORT std::string QelUtf16ToUtf8(const WCHAR* text, size_t count);
QEL_EXPORT std::u16string QelUtf8ToUtf16(std::string_view text);

// The module whose string table CString::LoadString reads first. Null means
// the program's own module.
QEL_EXPORT HINSTANCE AfxGetResourceHandle();
QEL_EXPORT void AfxSetResourceHandle(HINSTANCE hInstResource);
QEL_EXPORT HINSTANCE AfxGetInstanceHandle();
