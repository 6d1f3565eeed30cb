#include "mfc/cstring.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "mfc/module.h"

namespace {

struct NilRep {
  int length;
  int alloc;
  char data[8];
};
// The shared empty string: never written, never freed.
NilRep g_nil = {0, 0, {0}};

constexpr int kMaxLength = INT_MAX - 64;

bool IsAsciiSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

size_t SafeLen(const char* p) { return p == nullptr ? 0 : std::strlen(p); }

int CheckedLength(size_t n) {
  if (n > static_cast<size_t>(kMaxLength)) AfxThrowMemoryException();
  return static_cast<int>(n);
}

bool InSet(const char* set, char c) { return c != 0 && set != nullptr && std::strchr(set, c) != nullptr; }

void AppendUtf8(std::string& out, unsigned long cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

size_t WideLen(const WCHAR* p) {
  size_t n = 0;
  if (p != nullptr) {
    while (p[n] != 0) ++n;
  }
  return n;
}

// Length in bytes of the UTF-8 sequence that starts with lead byte c; 1 for
// ASCII and for bytes that cannot start a sequence.
size_t Utf8SeqLen(unsigned char c) {
  if (c >= 0xC2 && c <= 0xDF) return 2;
  if (c >= 0xE0 && c <= 0xEF) return 3;
  if (c >= 0xF0 && c <= 0xF4) return 4;
  return 1;
}

}  // namespace

std::string QelUtf16ToUtf8(const WCHAR* text, size_t count) {
  std::string out;
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    unsigned long c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < count && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    AppendUtf8(out, c);
  }
  return out;
}

std::u16string QelUtf8ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t n = Utf8SeqLen(c);
    unsigned long cp = 0xFFFD;
    if (n == 1) {
      cp = c < 0x80 ? c : 0xFFFD;
    } else if (i + n <= text.size()) {
      cp = c & (0x7F >> n);
      bool ok = true;
      for (size_t k = 1; k < n; ++k) {
        unsigned char t = static_cast<unsigned char>(text[i + k]);
        if ((t & 0xC0) != 0x80) {
          ok = false;
          break;
        }
        cp = (cp << 6) | (t & 0x3F);
      }
      if (!ok) {
        cp = 0xFFFD;
        n = 1;
      }
    } else {
      n = 1;
    }
    i += n;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// Storage

CString::CString() noexcept : m_pszData(g_nil.data) {}

CString::CString(const CString& other) : m_pszData(g_nil.data) { Assign(other.m_pszData, other.GetLength()); }

CString::CString(CString&& other) noexcept : m_pszData(other.m_pszData) { other.m_pszData = g_nil.data; }

CString::CString(LPCSTR psz) : m_pszData(g_nil.data) {
  uintptr_t value = reinterpret_cast<uintptr_t>(psz);
  if (psz != nullptr && value < 0x10000) {
    LoadString(static_cast<UINT>(value));
    return;
  }
  Assign(psz, SafeLen(psz));
}

CString::CString(const unsigned char* psz) : CString(reinterpret_cast<LPCSTR>(psz)) {}

CString::CString(LPCSTR pch, int nLength) : m_pszData(g_nil.data) {
  if (nLength < 0) AfxThrowInvalidArgException();
  if (pch == nullptr && nLength > 0) AfxThrowInvalidArgException();
  Assign(pch, static_cast<size_t>(nLength));
}

CString::CString(char ch, int nRepeat) : m_pszData(g_nil.data) {
  if (nRepeat > 0) {
    Reserve(nRepeat);
    std::memset(m_pszData, ch, static_cast<size_t>(nRepeat));
    SetLength(nRepeat);
  }
}

CString::CString(const WCHAR* pwsz) : CString(pwsz, static_cast<int>(WideLen(pwsz))) {}

CString::CString(const WCHAR* pwch, int nLength) : m_pszData(g_nil.data) {
  if (nLength < 0) AfxThrowInvalidArgException();
  if (nLength > 0) {
    if (pwch == nullptr) AfxThrowInvalidArgException();
    std::string utf8 = QelUtf16ToUtf8(pwch, static_cast<size_t>(nLength));
    Assign(utf8.data(), utf8.size());
  }
}

CString::CString(std::string_view text) : m_pszData(g_nil.data) { Assign(text.data(), text.size()); }

CString::~CString() {
  if (!IsNil()) std::free(Rep());
}

bool CString::IsNil() const noexcept { return m_pszData == g_nil.data; }

void CString::Reserve(int nLength, bool exact) {
  if (nLength < 0) AfxThrowInvalidArgException();
  if (nLength > kMaxLength) AfxThrowMemoryException();
  Header* h = Rep();
  if (nLength <= h->alloc && !exact) return;
  int newAlloc = nLength;
  if (!exact) {
    // Grow geometrically so that repeated appends stay linear.
    long long grown = static_cast<long long>(h->alloc) + h->alloc / 2;
    if (grown > newAlloc) newAlloc = static_cast<int>(std::min<long long>(grown, kMaxLength));
    if (newAlloc < 15) newAlloc = 15;
  }
  size_t bytes = sizeof(Header) + static_cast<size_t>(newAlloc) + 1;
  Header* n;
  if (IsNil()) {
    n = static_cast<Header*>(std::malloc(bytes));
    if (n == nullptr) AfxThrowMemoryException();
    n->length = 0;
    reinterpret_cast<char*>(n + 1)[0] = 0;
  } else {
    n = static_cast<Header*>(std::realloc(h, bytes));
    if (n == nullptr) AfxThrowMemoryException();
  }
  n->alloc = newAlloc;
  m_pszData = reinterpret_cast<char*>(n + 1);
}

void CString::SetLength(int nLength) {
  if (IsNil()) {
    if (nLength != 0) AfxThrowInvalidArgException();
    return;
  }
  if (nLength < 0 || nLength > Rep()->alloc) AfxThrowInvalidArgException();
  Rep()->length = nLength;
  m_pszData[nLength] = 0;
}

void CString::Assign(const char* pch, size_t nLength) {
  int n = CheckedLength(nLength);
  if (n == 0) {
    if (!IsNil()) SetLength(0);
    return;
  }
  // The source may lie inside this string's own buffer.
  if (!IsNil() && pch >= m_pszData && pch <= m_pszData + GetLength()) {
    std::memmove(m_pszData, pch, nLength);
    SetLength(n);
    return;
  }
  Reserve(n);
  std::memcpy(m_pszData, pch, nLength);
  SetLength(n);
}

void CString::AppendRaw(const char* pch, size_t nLength) {
  if (nLength == 0) return;
  int old = GetLength();
  int n = CheckedLength(static_cast<size_t>(old) + nLength);
  if (!IsNil() && pch >= m_pszData && pch <= m_pszData + old) {
    size_t offset = static_cast<size_t>(pch - m_pszData);
    Reserve(n);
    std::memmove(m_pszData + old, m_pszData + offset, nLength);
  } else {
    Reserve(n);
    std::memcpy(m_pszData + old, pch, nLength);
  }
  SetLength(n);
}

CString& CString::operator=(const CString& other) {
  if (this != &other) Assign(other.m_pszData, other.GetLength());
  return *this;
}

CString& CString::operator=(CString&& other) noexcept {
  if (this != &other) {
    if (!IsNil()) std::free(Rep());
    m_pszData = other.m_pszData;
    other.m_pszData = g_nil.data;
  }
  return *this;
}

CString& CString::operator=(LPCSTR psz) {
  uintptr_t value = reinterpret_cast<uintptr_t>(psz);
  if (psz != nullptr && value < 0x10000) {
    LoadString(static_cast<UINT>(value));
    return *this;
  }
  Assign(psz, SafeLen(psz));
  return *this;
}

CString& CString::operator=(const unsigned char* psz) { return *this = reinterpret_cast<LPCSTR>(psz); }

CString& CString::operator=(char ch) {
  Assign(&ch, 1);
  return *this;
}

CString& CString::operator=(const WCHAR* pwsz) {
  std::string utf8 = QelUtf16ToUtf8(pwsz, WideLen(pwsz));
  Assign(utf8.data(), utf8.size());
  return *this;
}

CString& CString::operator+=(const CString& other) {
  AppendRaw(other.m_pszData, other.GetLength());
  return *this;
}

CString& CString::operator+=(LPCSTR psz) {
  AppendRaw(psz, SafeLen(psz));
  return *this;
}

CString& CString::operator+=(char ch) {
  AppendRaw(&ch, 1);
  return *this;
}

void CString::Empty() {
  if (!IsNil()) {
    std::free(Rep());
    m_pszData = g_nil.data;
  }
}

char CString::GetAt(int nIndex) const {
  if (nIndex < 0 || nIndex > GetLength()) AfxThrowInvalidArgException();
  return m_pszData[nIndex];
}

void CString::SetAt(int nIndex, char ch) {
  if (nIndex < 0 || nIndex >= GetLength()) AfxThrowInvalidArgException();
  m_pszData[nIndex] = ch;
}

void CString::SetString(LPCSTR psz) { Assign(psz, SafeLen(psz)); }

void CString::SetString(LPCSTR pch, int nLength) {
  if (nLength < 0 || (pch == nullptr && nLength > 0)) AfxThrowInvalidArgException();
  Assign(pch, static_cast<size_t>(nLength));
}

void CString::Append(LPCSTR psz) { AppendRaw(psz, SafeLen(psz)); }

void CString::Append(LPCSTR pch, int nLength) {
  if (nLength < 0 || (pch == nullptr && nLength > 0)) AfxThrowInvalidArgException();
  AppendRaw(pch, static_cast<size_t>(nLength));
}

void CString::Append(const CString& other) { AppendRaw(other.m_pszData, other.GetLength()); }

void CString::AppendChar(char ch) { AppendRaw(&ch, 1); }

// ---------------------------------------------------------------------------
// Comparison

int CString::Compare(LPCTSTR psz) const {
  int r = std::strcmp(m_pszData, psz == nullptr ? "" : psz);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int CString::CompareNoCase(LPCTSTR psz) const {
  const unsigned char* a = reinterpret_cast<const unsigned char*>(m_pszData);
  const unsigned char* b = reinterpret_cast<const unsigned char*>(psz == nullptr ? "" : psz);
  for (;; ++a, ++b) {
    unsigned char ca = static_cast<unsigned char>(AsciiLower(static_cast<char>(*a)));
    unsigned char cb = static_cast<unsigned char>(AsciiLower(static_cast<char>(*b)));
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) return 0;
  }
}

int CString::Collate(LPCTSTR psz) const {
  int r = std::strcoll(m_pszData, psz == nullptr ? "" : psz);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int CString::CollateNoCase(LPCTSTR psz) const {
  CString a(*this), b(psz);
  a.MakeLower();
  b.MakeLower();
  return a.Collate(b);
}

bool operator==(const CString& a, const CString& b) noexcept {
  return a.GetLength() == b.GetLength() && std::memcmp(a.GetString(), b.GetString(), a.GetLength()) == 0;
}

bool operator==(const CString& a, LPCTSTR b) noexcept { return std::strcmp(a.GetString(), b == nullptr ? "" : b) == 0; }

// ---------------------------------------------------------------------------
// Extraction

CString CString::Mid(int nFirst) const { return Mid(nFirst, GetLength()); }

CString CString::Mid(int nFirst, int nCount) const {
  int len = GetLength();
  if (nFirst < 0) nFirst = 0;
  if (nCount < 0) nCount = 0;
  if (nFirst > len) nFirst = len;
  if (nCount > len - nFirst) nCount = len - nFirst;
  return CString(m_pszData + nFirst, nCount);
}

CString CString::Left(int nCount) const {
  if (nCount < 0) nCount = 0;
  if (nCount > GetLength()) nCount = GetLength();
  return CString(m_pszData, nCount);
}

CString CString::Right(int nCount) const {
  int len = GetLength();
  if (nCount < 0) nCount = 0;
  if (nCount > len) nCount = len;
  return CString(m_pszData + len - nCount, nCount);
}

CString CString::SpanIncluding(LPCTSTR pszCharSet) const {
  int n = 0;
  while (n < GetLength() && InSet(pszCharSet, m_pszData[n])) ++n;
  return Left(n);
}

CString CString::SpanExcluding(LPCTSTR pszCharSet) const {
  int n = 0;
  while (n < GetLength() && !InSet(pszCharSet, m_pszData[n])) ++n;
  return Left(n);
}

CString CString::Tokenize(LPCTSTR pszTokens, int& iStart) const {
  int len = GetLength();
  if (iStart < 0 || iStart >= len) {
    iStart = -1;
    return CString();
  }
  if (pszTokens == nullptr || *pszTokens == 0) {
    // No delimiters: the rest of the text is one token.
    CString rest = Mid(iStart);
    iStart = len;
    return rest;
  }
  int pos = iStart;
  while (pos < len && InSet(pszTokens, m_pszData[pos])) ++pos;
  if (pos >= len) {
    iStart = -1;
    return CString();
  }
  int end = pos;
  while (end < len && !InSet(pszTokens, m_pszData[end])) ++end;
  iStart = end + 1;
  return Mid(pos, end - pos);
}

// ---------------------------------------------------------------------------
// Searching. A byte search is exact for UTF-8: no character's encoding
// appears inside another's, so an ASCII delimiter never matches a trail byte.

int CString::Find(char ch, int nStart) const {
  int len = GetLength();
  if (nStart < 0) nStart = 0;
  if (nStart >= len || ch == 0) return -1;
  const void* p = std::memchr(m_pszData + nStart, ch, static_cast<size_t>(len - nStart));
  return p == nullptr ? -1 : static_cast<int>(static_cast<const char*>(p) - m_pszData);
}

int CString::Find(LPCTSTR pszSub, int nStart) const {
  int len = GetLength();
  if (pszSub == nullptr) return -1;
  if (nStart < 0) nStart = 0;
  if (nStart > len) return -1;
  std::string_view hay(m_pszData, static_cast<size_t>(len));
  size_t at = hay.find(pszSub, static_cast<size_t>(nStart));
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

int CString::ReverseFind(char ch) const {
  if (ch == 0) return -1;
  for (int i = GetLength() - 1; i >= 0; --i) {
    if (m_pszData[i] == ch) return i;
  }
  return -1;
}

int CString::FindOneOf(LPCTSTR pszCharSet) const {
  for (int i = 0; i < GetLength(); ++i) {
    if (InSet(pszCharSet, m_pszData[i])) return i;
  }
  return -1;
}

// ---------------------------------------------------------------------------
// Modification

CString& CString::MakeUpper() {
  for (int i = 0; i < GetLength(); ++i) m_pszData[i] = AsciiUpper(m_pszData[i]);
  return *this;
}

CString& CString::MakeLower() {
  for (int i = 0; i < GetLength(); ++i) m_pszData[i] = AsciiLower(m_pszData[i]);
  return *this;
}

CString& CString::MakeReverse() {
  int len = GetLength();
  if (len < 2) return *this;
  std::string out(static_cast<size_t>(len), '\0');
  int i = 0;
  while (i < len) {
    int n = static_cast<int>(Utf8SeqLen(static_cast<unsigned char>(m_pszData[i])));
    if (i + n > len) n = 1;
    for (int k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(m_pszData[i + k]) & 0xC0) != 0x80) {
        n = 1;
        break;
      }
    }
    std::memcpy(&out[static_cast<size_t>(len - i - n)], m_pszData + i, static_cast<size_t>(n));
    i += n;
  }
  std::memcpy(m_pszData, out.data(), static_cast<size_t>(len));
  return *this;
}

int CString::Replace(char chOld, char chNew) {
  int count = 0;
  if (chOld == chNew) return 0;
  for (int i = 0; i < GetLength(); ++i) {
    if (m_pszData[i] == chOld) {
      m_pszData[i] = chNew;
      ++count;
    }
  }
  return count;
}

int CString::Replace(LPCTSTR pszOld, LPCTSTR pszNew) {
  size_t oldLen = SafeLen(pszOld);
  if (oldLen == 0) return 0;
  std::string_view hay(m_pszData, static_cast<size_t>(GetLength()));
  std::string_view repl(pszNew == nullptr ? "" : pszNew);
  std::string out;
  int count = 0;
  size_t pos = 0;
  for (;;) {
    size_t at = hay.find(std::string_view(pszOld, oldLen), pos);
    if (at == std::string_view::npos) break;
    out.append(hay.substr(pos, at - pos));
    out.append(repl);
    pos = at + oldLen;
    ++count;
  }
  if (count == 0) return 0;
  out.append(hay.substr(pos));
  Assign(out.data(), out.size());
  return count;
}

int CString::Remove(char ch) {
  int len = GetLength();
  int w = 0;
  for (int r = 0; r < len; ++r) {
    if (m_pszData[r] != ch) m_pszData[w++] = m_pszData[r];
  }
  int removed = len - w;
  if (removed > 0) SetLength(w);
  return removed;
}

int CString::Insert(int nIndex, char ch) { return Insert(nIndex, std::string(1, ch).c_str()); }

int CString::Insert(int nIndex, LPCTSTR psz) {
  int len = GetLength();
  if (nIndex < 0) nIndex = 0;
  if (nIndex > len) nIndex = len;
  size_t addLen = SafeLen(psz);
  if (addLen == 0) return len;
  std::string add(psz, addLen);  // psz may point into this string
  int n = CheckedLength(static_cast<size_t>(len) + addLen);
  Reserve(n);
  std::memmove(m_pszData + nIndex + addLen, m_pszData + nIndex, static_cast<size_t>(len - nIndex));
  std::memcpy(m_pszData + nIndex, add.data(), addLen);
  SetLength(n);
  return n;
}

int CString::Delete(int nIndex, int nCount) {
  int len = GetLength();
  if (nIndex < 0) nIndex = 0;
  if (nCount <= 0 || nIndex >= len) return len;
  if (nCount > len - nIndex) nCount = len - nIndex;
  std::memmove(m_pszData + nIndex, m_pszData + nIndex + nCount, static_cast<size_t>(len - nIndex - nCount));
  SetLength(len - nCount);
  return len - nCount;
}

CString& CString::TrimRight() {
  int n = GetLength();
  while (n > 0 && IsAsciiSpace(static_cast<unsigned char>(m_pszData[n - 1]))) --n;
  if (n != GetLength()) SetLength(n);
  return *this;
}

CString& CString::TrimRight(char chTarget) {
  int n = GetLength();
  while (n > 0 && m_pszData[n - 1] == chTarget) --n;
  if (n != GetLength()) SetLength(n);
  return *this;
}

CString& CString::TrimRight(LPCTSTR pszTargets) {
  int n = GetLength();
  while (n > 0 && InSet(pszTargets, m_pszData[n - 1])) --n;
  if (n != GetLength()) SetLength(n);
  return *this;
}

CString& CString::TrimLeft() {
  int n = 0;
  while (n < GetLength() && IsAsciiSpace(static_cast<unsigned char>(m_pszData[n]))) ++n;
  if (n > 0) Delete(0, n);
  return *this;
}

CString& CString::TrimLeft(char chTarget) {
  int n = 0;
  while (n < GetLength() && m_pszData[n] == chTarget) ++n;
  if (n > 0) Delete(0, n);
  return *this;
}

CString& CString::TrimLeft(LPCTSTR pszTargets) {
  int n = 0;
  while (n < GetLength() && InSet(pszTargets, m_pszData[n])) ++n;
  if (n > 0) Delete(0, n);
  return *this;
}

CString& CString::Trim() { return TrimRight().TrimLeft(); }
CString& CString::Trim(char chTarget) { return TrimRight(chTarget).TrimLeft(chTarget); }
CString& CString::Trim(LPCTSTR pszTargets) { return TrimRight(pszTargets).TrimLeft(pszTargets); }

void CString::Truncate(int nNewLength) {
  if (nNewLength < 0 || nNewLength > GetLength()) AfxThrowInvalidArgException();
  if (nNewLength != GetLength()) SetLength(nNewLength);
}

// ---------------------------------------------------------------------------
// Buffer access

LPTSTR CString::GetBuffer() {
  if (IsNil()) Reserve(0, true);
  return m_pszData;
}

LPTSTR CString::GetBuffer(int nMinBufLength) {
  if (nMinBufLength < 0) AfxThrowInvalidArgException();
  if (IsNil() || nMinBufLength > Rep()->alloc) Reserve(std::max(nMinBufLength, GetLength()), true);
  return m_pszData;
}

LPTSTR CString::GetBufferSetLength(int nNewLength) {
  GetBuffer(nNewLength);
  SetLength(nNewLength);
  return m_pszData;
}

void CString::ReleaseBuffer(int nNewLength) {
  if (IsNil()) return;
  if (nNewLength < 0) {
    // The caller wrote a terminated text; never read past the buffer.
    const void* end = std::memchr(m_pszData, 0, static_cast<size_t>(Rep()->alloc) + 1);
    nNewLength = end == nullptr ? Rep()->alloc : static_cast<int>(static_cast<const char*>(end) - m_pszData);
  }
  if (nNewLength > Rep()->alloc) AfxThrowInvalidArgException();
  SetLength(nNewLength);
}

void CString::ReleaseBufferSetLength(int nNewLength) {
  if (nNewLength < 0) AfxThrowInvalidArgException();
  ReleaseBuffer(nNewLength);
}

LPTSTR CString::LockBuffer() { return GetBuffer(); }

void CString::Preallocate(int nLength) {
  if (nLength > GetAllocLength()) Reserve(nLength, true);
}

void CString::FreeExtra() {
  if (IsNil()) return;
  if (GetLength() == 0) {
    Empty();
  } else if (GetAllocLength() > GetLength()) {
    Reserve(GetLength(), true);
  }
}

// ---------------------------------------------------------------------------
// Formatting

void CString::FormatPacked(LPCTSTR pszFormat, const qel_fmt::Arg* args, size_t count, bool append) {
  std::string text = FormatArgs(pszFormat, args, count);
  if (append) {
    AppendRaw(text.data(), text.size());
  } else {
    Assign(text.data(), text.size());
  }
}

void CString::FormatV(LPCTSTR pszFormat, va_list args) {
  std::string text = FormatVa(pszFormat, args);
  Assign(text.data(), text.size());
}

void CString::AppendFormatV(LPCTSTR pszFormat, va_list args) {
  std::string text = FormatVa(pszFormat, args);
  AppendRaw(text.data(), text.size());
}

// ---------------------------------------------------------------------------
// Concatenation

CString operator+(const CString& a, const CString& b) {
  CString r;
  r.Preallocate(a.GetLength() + b.GetLength());
  r += a;
  r += b;
  return r;
}

CString operator+(const CString& a, LPCTSTR b) {
  CString r(a);
  r += b;
  return r;
}

CString operator+(LPCTSTR a, const CString& b) {
  CString r;
  r.Append(a);
  r += b;
  return r;
}

CString operator+(const CString& a, char b) {
  CString r(a);
  r += b;
  return r;
}

CString operator+(char a, const CString& b) {
  CString r(a, 1);
  r += b;
  return r;
}
