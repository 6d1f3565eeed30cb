#include "mfc/archive.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace {

constexpr WORD kNullTag = 0;
constexpr WORD kNewClassTag = 0xFFFF;
constexpr WORD kClassTag = 0x8000;
constexpr WORD kBigObjectTag = 0x7FFF;
constexpr DWORD kBigClassTag = 0x80000000u;
constexpr DWORD kMaxMapCount = 0x7FFFFFFEu;
constexpr ULONGLONG kNoLimit = ~0ULL;

}  // namespace

CArchive::CArchive(CFile* pFile, UINT nMode, int nBufSize, void* lpBuf)
    : m_pDocument(nullptr),
      m_nObjectSchema(static_cast<UINT>(-1)),
      m_pFile(pFile),
      m_nMode(nMode),
      m_bUserBuf(lpBuf != nullptr),
      m_nBufSize(nBufSize < 128 ? 128 : nBufSize),
      m_nConsumed(0),
      m_nLimitEnd(kNoLimit),
      m_nMapCount(1) {
  if (pFile == nullptr) AfxThrowInvalidArgException();
  if (lpBuf != nullptr && nBufSize < 128) AfxThrowInvalidArgException();
  m_strFileName = pFile->GetFilePath();
  if (lpBuf != nullptr) {
    m_lpBufStart = static_cast<BYTE*>(lpBuf);
  } else {
    m_lpBufStart = static_cast<BYTE*>(std::malloc(static_cast<size_t>(m_nBufSize)));
    if (m_lpBufStart == nullptr) AfxThrowMemoryException();
  }
  m_lpBufCur = m_lpBufStart;
  // Loading: [cur, max) holds the bytes read ahead. Storing: [start, cur)
  // holds the bytes not yet written, max is the end of the buffer.
  m_lpBufMax = IsLoading() ? m_lpBufStart : m_lpBufStart + m_nBufSize;
  m_loadArray.push_back(LoadEntry{kNull, nullptr, 0});
}

CArchive::~CArchive() {
  if (m_pFile != nullptr && !(m_nMode & bNoFlushOnDelete)) {
    try {
      Close();
    } catch (CException* e) {
      e->Delete();
    } catch (...) {
    }
  }
  if (!m_bUserBuf) std::free(m_lpBufStart);
}

void CArchive::Throw(int cause) const { AfxThrowArchiveException(cause, m_strFileName); }

void CArchive::CheckLoading() const {
  if (m_pFile == nullptr) Throw(CArchiveException::genericException);
  if (!IsLoading()) Throw(CArchiveException::writeOnly);
}

void CArchive::CheckStoring() const {
  if (m_pFile == nullptr) Throw(CArchiveException::genericException);
  if (IsLoading()) Throw(CArchiveException::readOnly);
}

UINT CArchive::GetObjectSchema() {
  UINT n = m_nObjectSchema;
  m_nObjectSchema = static_cast<UINT>(-1);
  return n;
}

// ---------------------------------------------------------------------------
// Buffer

void CArchive::FillBuffer(UINT nBytesNeeded) {
  size_t have = static_cast<size_t>(m_lpBufMax - m_lpBufCur);
  if (have >= nBytesNeeded) return;
  if (have > 0 && m_lpBufCur != m_lpBufStart) std::memmove(m_lpBufStart, m_lpBufCur, have);
  m_lpBufCur = m_lpBufStart;
  m_lpBufMax = m_lpBufStart + have;
  while (have < nBytesNeeded) {
    UINT got = m_pFile->Read(m_lpBufMax, static_cast<UINT>(static_cast<size_t>(m_nBufSize) - have));
    if (got == 0) break;
    m_lpBufMax += got;
    have += got;
  }
  if (have < nBytesNeeded) Throw(CArchiveException::endOfFile);
}

UINT CArchive::Read(void* lpBuf, UINT nMax) {
  CheckLoading();
  if (nMax == 0) return 0;
  if (lpBuf == nullptr) AfxThrowInvalidArgException();
  if (m_nLimitEnd != kNoLimit) {
    ULONGLONG allowed = m_nLimitEnd > m_nConsumed ? m_nLimitEnd - m_nConsumed : 0;
    if (nMax > allowed) nMax = static_cast<UINT>(allowed);
  }
  BYTE* out = static_cast<BYTE*>(lpBuf);
  UINT done = 0;
  while (done < nMax) {
    size_t have = static_cast<size_t>(m_lpBufMax - m_lpBufCur);
    if (have > 0) {
      size_t n = std::min<size_t>(have, nMax - done);
      std::memcpy(out + done, m_lpBufCur, n);
      m_lpBufCur += n;
      done += static_cast<UINT>(n);
      continue;
    }
    UINT rest = nMax - done;
    if (rest >= static_cast<UINT>(m_nBufSize)) {
      // Large blocks go straight to the caller.
      UINT got = m_pFile->Read(out + done, rest);
      if (got == 0) break;
      done += got;
    } else {
      m_lpBufCur = m_lpBufMax = m_lpBufStart;
      UINT got = m_pFile->Read(m_lpBufStart, static_cast<UINT>(m_nBufSize));
      if (got == 0) break;
      m_lpBufMax = m_lpBufStart + got;
    }
  }
  m_nConsumed += done;
  return done;
}

void CArchive::ReadExact(void* lpBuf, UINT nCount) {
  CheckLoading();
  if (m_nLimitEnd != kNoLimit && m_nConsumed + nCount > m_nLimitEnd) Throw(CArchiveException::endOfFile);
  if (static_cast<size_t>(m_lpBufMax - m_lpBufCur) < nCount && nCount <= static_cast<UINT>(m_nBufSize)) {
    FillBuffer(nCount);
  }
  if (static_cast<size_t>(m_lpBufMax - m_lpBufCur) >= nCount) {
    std::memcpy(lpBuf, m_lpBufCur, nCount);
    m_lpBufCur += nCount;
    m_nConsumed += nCount;
    return;
  }
  if (Read(lpBuf, nCount) != nCount) Throw(CArchiveException::endOfFile);
}

void CArchive::Write(const void* lpBuf, UINT nMax) {
  CheckStoring();
  if (nMax == 0) return;
  if (lpBuf == nullptr) AfxThrowInvalidArgException();
  const BYTE* in = static_cast<const BYTE*>(lpBuf);
  size_t room = static_cast<size_t>(m_lpBufMax - m_lpBufCur);
  if (nMax <= room) {
    std::memcpy(m_lpBufCur, in, nMax);
    m_lpBufCur += nMax;
    return;
  }
  Flush();
  if (nMax >= static_cast<UINT>(m_nBufSize)) {
    m_pFile->Write(in, nMax);
  } else {
    std::memcpy(m_lpBufCur, in, nMax);
    m_lpBufCur += nMax;
  }
}

void CArchive::Flush() {
  if (m_pFile == nullptr) return;
  if (IsLoading()) {
    // Give back what was read ahead, so that the file stands right after
    // the last byte the archive handed out.
    if (m_lpBufMax != m_lpBufCur) m_pFile->Seek(-static_cast<LONGLONG>(m_lpBufMax - m_lpBufCur), CFile::current);
    m_lpBufCur = m_lpBufMax = m_lpBufStart;
  } else {
    if (m_lpBufCur != m_lpBufStart) {
      UINT n = static_cast<UINT>(m_lpBufCur - m_lpBufStart);
      m_lpBufCur = m_lpBufStart;
      m_pFile->Write(m_lpBufStart, n);
    }
  }
}

void CArchive::Close() {
  if (m_pFile == nullptr) return;
  try {
    Flush();
  } catch (...) {
    m_pFile = nullptr;
    throw;
  }
  m_pFile = nullptr;
}

void CArchive::Abort() {
  m_lpBufCur = m_lpBufStart;
  m_lpBufMax = IsLoading() ? m_lpBufStart : m_lpBufStart + m_nBufSize;
  m_pFile = nullptr;
}

ULONGLONG CArchive::BytesLeft() {
  ULONGLONG buffered = IsLoading() ? static_cast<ULONGLONG>(m_lpBufMax - m_lpBufCur) : 0;
  ULONGLONG fileLeft = kNoLimit;
  if (m_pFile != nullptr && IsLoading()) {
    try {
      ULONGLONG length = m_pFile->GetLength();
      ULONGLONG position = m_pFile->GetPosition();
      fileLeft = length > position ? length - position : 0;
    } catch (CException* e) {
      // A file that cannot tell its length: only the load limit bounds it.
      e->Delete();
      fileLeft = kNoLimit;
    }
  }
  ULONGLONG total = fileLeft == kNoLimit ? kNoLimit : buffered + fileLeft;
  if (m_nLimitEnd != kNoLimit) {
    ULONGLONG allowed = m_nLimitEnd > m_nConsumed ? m_nLimitEnd - m_nConsumed : 0;
    total = std::min(total, allowed);
  }
  return total;
}

void CArchive::EnsureAvailable(ULONGLONG nBytes) {
  CheckLoading();
  bool withinLimit = m_nLimitEnd == kNoLimit || m_nConsumed + nBytes <= m_nLimitEnd;
  if (withinLimit && nBytes <= static_cast<ULONGLONG>(m_lpBufMax - m_lpBufCur)) return;
  if (BytesLeft() < nBytes) Throw(CArchiveException::endOfFile);
}

void CArchive::SetLoadLimit(ULONGLONG nBytes) {
  m_nLimitEnd = nBytes > kNoLimit - m_nConsumed ? kNoLimit : m_nConsumed + nBytes;
}

// ---------------------------------------------------------------------------
// Primitives

CArchive& CArchive::WriteByte(BYTE b) {
  CheckStoring();
  if (m_lpBufCur >= m_lpBufMax) Flush();
  *m_lpBufCur++ = b;
  return *this;
}

CArchive& CArchive::WriteLE(unsigned long long v, int nBytes) {
  BYTE bytes[8];
  for (int i = 0; i < nBytes; ++i) bytes[i] = static_cast<BYTE>(v >> (8 * i));
  Write(bytes, static_cast<UINT>(nBytes));
  return *this;
}

CArchive& CArchive::operator<<(float f) {
  uint32_t v;
  std::memcpy(&v, &f, 4);
  return WriteLE(v, 4);
}

CArchive& CArchive::operator<<(double d) {
  uint64_t v;
  std::memcpy(&v, &d, 8);
  return WriteLE(v, 8);
}

CArchive& CArchive::operator<<(LPCSTR psz) {
  WriteStringWithLength(psz, psz == nullptr ? 0 : std::strlen(psz));
  return *this;
}

CArchive& CArchive::operator>>(bool& b) {
  BYTE v = 0;
  ReadInto(v);
  b = v != 0;
  return *this;
}

// ---------------------------------------------------------------------------
// Counts and strings

DWORD_PTR CArchive::ReadCount() {
  WORD w = 0;
  *this >> w;
  DWORD_PTR n = w;
  if (w == 0xFFFF) {
    DWORD d = 0;
    *this >> d;
    n = d;
  }
  // Every element takes at least one byte: a larger count cannot be right,
  // and a caller must not allocate for it.
  if (n > 0) EnsureAvailable(n);
  return n;
}

void CArchive::WriteCount(DWORD_PTR dwCount) {
  if (dwCount < 0xFFFF) {
    *this << static_cast<WORD>(dwCount);
  } else {
    if (dwCount > 0xFFFFFFFFu) Throw(CArchiveException::genericException);
    *this << static_cast<WORD>(0xFFFF) << static_cast<DWORD>(dwCount);
  }
}

void CArchive::WriteStringWithLength(const char* pch, size_t nLength) {
  if (nLength < 255) {
    *this << static_cast<BYTE>(nLength);
  } else if (nLength < 0xFFFE) {
    *this << static_cast<BYTE>(0xFF) << static_cast<WORD>(nLength);
  } else {
    if (nLength > 0xFFFFFFFEu) Throw(CArchiveException::genericException);
    *this << static_cast<BYTE>(0xFF) << static_cast<WORD>(0xFFFF) << static_cast<DWORD>(nLength);
  }
  if (nLength > 0) Write(pch, static_cast<UINT>(nLength));
}

DWORD CArchive::ReadLengthPrefix(bool* wide) {
  *wide = false;
  BYTE b = 0;
  *this >> b;
  if (b < 0xFF) return b;
  WORD w = 0;
  *this >> w;
  if (w == 0xFFFE) {
    // UTF-16 marker; the length of the code units follows.
    *wide = true;
    *this >> b;
    if (b < 0xFF) return b;
    *this >> w;
  }
  if (w < 0xFFFF) return w;
  DWORD d = 0;
  *this >> d;
  if (d == 0xFFFFFFFFu) {
    // A 64-bit length: no string of this process can be that long.
    Throw(CArchiveException::endOfFile);
  }
  return d;
}

CString CArchive::ReadStringWithLength() {
  bool wide = false;
  DWORD n = ReadLengthPrefix(&wide);
  if (n == 0) return CString();
  ULONGLONG bytes = wide ? 2ULL * n : n;
  EnsureAvailable(bytes);
  if (bytes > static_cast<ULONGLONG>(INT_MAX)) Throw(CArchiveException::endOfFile);
  if (!wide) {
    CString s;
    char* p = s.GetBuffer(static_cast<int>(n));
    ReadExact(p, n);
    s.ReleaseBuffer(static_cast<int>(n));
    return s;
  }
  std::vector<BYTE> raw(static_cast<size_t>(bytes));
  ReadExact(raw.data(), static_cast<UINT>(bytes));
  std::vector<WCHAR> units(n);
  for (DWORD i = 0; i < n; ++i) units[i] = static_cast<WCHAR>(raw[2 * i] | (raw[2 * i + 1] << 8));
  std::string utf8 = QelUtf16ToUtf8(units.data(), units.size());
  return CString(std::string_view(utf8));
}

CArchive& operator<<(CArchive& ar, const CString& string) {
  ar.WriteStringWithLength(string.GetString(), static_cast<size_t>(string.GetLength()));
  return ar;
}

CArchive& operator>>(CArchive& ar, CString& string) {
  string = ar.ReadStringWithLength();
  return ar;
}

// ---------------------------------------------------------------------------
// Text lines

BOOL CArchive::ReadString(CString& rString) {
  CheckLoading();
  rString.Empty();
  std::string line;
  bool any = false;
  for (;;) {
    if (m_lpBufCur == m_lpBufMax) {
      if (m_nLimitEnd != kNoLimit && m_nConsumed >= m_nLimitEnd) break;
      m_lpBufCur = m_lpBufMax = m_lpBufStart;
      UINT got = m_pFile->Read(m_lpBufStart, static_cast<UINT>(m_nBufSize));
      if (got == 0) break;
      m_lpBufMax = m_lpBufStart + got;
    }
    any = true;
    size_t have = static_cast<size_t>(m_lpBufMax - m_lpBufCur);
    if (m_nLimitEnd != kNoLimit) have = std::min<ULONGLONG>(have, m_nLimitEnd - m_nConsumed);
    const BYTE* nl = static_cast<const BYTE*>(std::memchr(m_lpBufCur, '\n', have));
    size_t take = nl == nullptr ? have : static_cast<size_t>(nl - m_lpBufCur) + 1;
    line.append(reinterpret_cast<const char*>(m_lpBufCur), take);
    m_lpBufCur += take;
    m_nConsumed += take;
    if (nl != nullptr) break;
  }
  if (!any) return FALSE;
  if (!line.empty() && line.back() == '\n') line.pop_back();
  if (!line.empty() && line.back() == '\r') line.pop_back();
  rString = CString(std::string_view(line));
  return TRUE;
}

LPTSTR CArchive::ReadString(LPTSTR lpsz, UINT nMax) {
  CheckLoading();
  if (lpsz == nullptr || nMax == 0) AfxThrowInvalidArgException();
  UINT n = 0;
  bool any = false;
  while (n + 1 < nMax) {
    char ch;
    if (Read(&ch, 1) != 1) break;
    any = true;
    if (ch == '\n') break;
    lpsz[n++] = ch;
  }
  if (n > 0 && lpsz[n - 1] == '\r') --n;
  lpsz[n] = 0;
  return any ? lpsz : nullptr;
}

void CArchive::WriteString(LPCTSTR lpsz) {
  if (lpsz != nullptr) Write(lpsz, static_cast<UINT>(std::strlen(lpsz)));
}

// ---------------------------------------------------------------------------
// Objects and classes

void CArchive::WriteIndexTag(DWORD index, bool isClass) {
  if (index < kBigObjectTag) {
    *this << static_cast<WORD>(isClass ? (kClassTag | index) : index);
  } else {
    *this << kBigObjectTag << static_cast<DWORD>(isClass ? (kBigClassTag | index) : index);
  }
}

void CArchive::AddLoadEntry(EntryKind kind, void* pointer, UINT schema) {
  if (m_loadArray.size() > kMaxMapCount) Throw(CArchiveException::badIndex);
  m_loadArray.push_back(LoadEntry{kind, pointer, schema});
}

void CArchive::WriteClass(const CRuntimeClass* pClassRef) {
  CheckStoring();
  if (pClassRef == nullptr) AfxThrowInvalidArgException();
  if (!pClassRef->IsSerializable()) AfxThrowNotSupportedException();
  auto it = m_storeMap.find(pClassRef);
  if (it != m_storeMap.end()) {
    WriteIndexTag(it->second, true);
    return;
  }
  if (m_nMapCount > kMaxMapCount) Throw(CArchiveException::badIndex);
  *this << kNewClassTag;
  pClassRef->Store(*this);
  m_storeMap[pClassRef] = m_nMapCount++;
}

void CArchive::WriteObject(const CObject* pOb) {
  CheckStoring();
  if (pOb == nullptr) {
    *this << kNullTag;
    return;
  }
  auto it = m_storeMap.find(pOb);
  if (it != m_storeMap.end()) {
    WriteIndexTag(it->second, false);
    return;
  }
  WriteClass(pOb->GetRuntimeClass());
  if (m_nMapCount > kMaxMapCount) Throw(CArchiveException::badIndex);
  m_storeMap[pOb] = m_nMapCount++;
  const_cast<CObject*>(pOb)->Serialize(*this);
}

CRuntimeClass* CArchive::ReadClass(const CRuntimeClass* pClassRefRequested, UINT* pSchema, DWORD* pObTag) {
  CheckLoading();
  WORD wTag = 0;
  *this >> wTag;
  DWORD obTag;
  if (wTag == kBigObjectTag) {
    *this >> obTag;
  } else {
    obTag = (static_cast<DWORD>(wTag & kClassTag) << 16) | (wTag & ~kClassTag & 0xFFFF);
  }
  if (!(obTag & kBigClassTag)) {
    // An object reference (or none), not a class.
    if (pObTag == nullptr) Throw(CArchiveException::badIndex);
    *pObTag = obTag;
    return nullptr;
  }
  CRuntimeClass* pClassRef = nullptr;
  UINT schema = 0;
  if (wTag == kNewClassTag) {
    pClassRef = CRuntimeClass::Load(*this, &schema);
    // Only serialisable classes may be created from an archive.
    if (pClassRef == nullptr || !pClassRef->IsSerializable()) Throw(CArchiveException::badClass);
    if (!(pClassRef->m_wSchema & VERSIONABLE_SCHEMA) && (pClassRef->m_wSchema & 0xFFFF) != schema) {
      Throw(CArchiveException::badSchema);
    }
    AddLoadEntry(kClass, pClassRef, schema);
  } else {
    DWORD index = obTag & ~kBigClassTag;
    if (index == 0 || index >= m_loadArray.size() || m_loadArray[index].kind != kClass) {
      Throw(CArchiveException::badIndex);
    }
    pClassRef = static_cast<CRuntimeClass*>(m_loadArray[index].pointer);
    schema = m_loadArray[index].schema;
  }
  if (pClassRefRequested != nullptr && !pClassRef->IsDerivedFrom(pClassRefRequested)) {
    Throw(CArchiveException::badClass);
  }
  if (pSchema != nullptr) *pSchema = schema;
  return pClassRef;
}

CObject* CArchive::ReadObject(const CRuntimeClass* pClassRefRequested) {
  CheckLoading();
  UINT schema = 0;
  DWORD obTag = 0;
  CRuntimeClass* pClassRef = ReadClass(pClassRefRequested, &schema, &obTag);
  if (pClassRef == nullptr) {
    if (obTag == 0) return nullptr;
    if (obTag >= m_loadArray.size() || m_loadArray[obTag].kind != kObject) Throw(CArchiveException::badIndex);
    CObject* pOb = static_cast<CObject*>(m_loadArray[obTag].pointer);
    if (pClassRefRequested != nullptr && pOb != nullptr && !pOb->IsKindOf(pClassRefRequested)) {
      Throw(CArchiveException::badClass);
    }
    return pOb;
  }
  if (m_nObjectDepth >= kMaxObjectDepth) Throw(CArchiveException::genericException);
  CObject* pOb = pClassRef->CreateObject();
  if (pOb == nullptr) Throw(CArchiveException::badClass);
  size_t entry = m_loadArray.size();
  try {
    AddLoadEntry(kObject, pOb, schema);
  } catch (...) {
    delete pOb;
    throw;
  }
  UINT saved = m_nObjectSchema;
  m_nObjectSchema = schema;
  ++m_nObjectDepth;
  try {
    pOb->Serialize(*this);
  } catch (...) {
    // The object is not handed out: free it, and make later references to
    // its index, and to every object read inside it (which it owned and may
    // have freed), fail instead of reaching freed memory. Classes stay.
    --m_nObjectDepth;
    m_nObjectSchema = saved;
    for (size_t i = entry; i < m_loadArray.size(); ++i) {
      if (m_loadArray[i].kind == kObject) m_loadArray[i] = LoadEntry{kNull, nullptr, 0};
    }
    delete pOb;
    throw;
  }
  --m_nObjectDepth;
  m_nObjectSchema = saved;
  m_pLastCreated = pOb;
  return pOb;
}

CObject* CArchive::ReadNewObject(const CRuntimeClass* pClassRefRequested) {
  m_pLastCreated = nullptr;
  CObject* pOb = ReadObject(pClassRefRequested);
  if (pOb != nullptr && pOb != m_pLastCreated) Throw(CArchiveException::badIndex);
  return pOb;
}

std::shared_ptr<CObject> CArchive::ReadSharedObject(const CRuntimeClass* pClassRefRequested) {
  m_pLastCreated = nullptr;
  CObject* pOb = ReadObject(pClassRefRequested);
  if (pOb == nullptr) return nullptr;
  if (pOb == m_pLastCreated) {
    std::shared_ptr<CObject> owned(pOb);
    m_sharedObjects[pOb] = owned;
    return owned;
  }
  auto it = m_sharedObjects.find(pOb);
  if (it != m_sharedObjects.end()) return it->second;
  // Owned by whoever read it through ReadObject: a pointer without ownership.
  return std::shared_ptr<CObject>(std::shared_ptr<CObject>(), pOb);
}

void CArchive::SerializeClass(const CRuntimeClass* pClassRef) {
  if (IsStoring()) {
    WriteClass(pClassRef);
  } else {
    ReadClass(pClassRef, &m_nObjectSchema);
  }
}

void CArchive::MapObject(const CObject* pOb) {
  if (IsStoring()) {
    if (m_pFile == nullptr) Throw(CArchiveException::genericException);
    if (pOb != nullptr && m_storeMap.find(pOb) == m_storeMap.end()) {
      if (m_nMapCount > kMaxMapCount) Throw(CArchiveException::badIndex);
      m_storeMap[pOb] = m_nMapCount++;
    }
  } else {
    CheckLoading();
    AddLoadEntry(kObject, const_cast<CObject*>(pOb), 0);
  }
}
