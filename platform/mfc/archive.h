// CArchive: the framework's object archive over a CFile, byte for byte:
//
// - primitives little-endian (BYTE 1, WORD 2, DWORD/LONG/int/float 4,
//   LONGLONG/ULONGLONG/double 8 bytes; bool and char 1, short 2);
// - counts: WORD n when n < 0xFFFF, else WORD 0xFFFF then DWORD n;
// - strings: a length, then the characters without terminator. The length
//   is BYTE n when n < 255; BYTE 0xFF then WORD n when n < 0xFFFE; BYTE 0xFF,
//   WORD 0xFFFF, then DWORD n otherwise. Reading also accepts the UTF-16 form
//   (BYTE 0xFF, WORD 0xFFFE, then the length in code units by the same
//   scheme and the code units), converted to UTF-8;
// - object references: WORD 0 for none; WORD 0xFFFF for an object of a class
//   not yet seen in this archive, followed by the class (WORD schema, WORD
//   name length, name) and the object's data; WORD 0x8000|i for an object of
//   the class already seen with index i, followed by the object's data; WORD
//   i for an object written before, nothing following. Indexes count classes
//   and objects in the order of their first appearance, from 1. An object
//   index of 0x7FFF or more is written as WORD 0x7FFF and DWORD index, a
//   class index likewise with DWORD 0x80000000|index.
//
// Reading never allocates from an unchecked length: every string length and
// every count is compared with the bytes that remain (the buffered bytes
// plus the file's length minus its position, or a limit set with
// SetLoadLimit) before anything is allocated. Bad input raises
// CArchiveException: endOfFile for data that ends early or a count or length
// beyond the bytes left, badClass for an unknown class name or an object of
// an unexpected class, badSchema for a non-versionable class stored with
// another schema, badIndex for a reference the archive never defined;
// readOnly or writeOnly for the wrong direction; genericException for
// objects nested deeper than kMaxObjectDepth.
//
// An object whose Serialize raises while it is being loaded is deleted
// before the exception leaves ReadObject; what it had read already is its
// destructor's to free.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "mfc/cstring.h"
#include "mfc/exceptions.h"
#include "mfc/file.h"
#include "mfc/object.h"

class CDocument;

class QEL_EXPORT CArchive {
 public:
  enum Mode : UINT { store = 0, load = 1, bNoFlushOnDelete = 2, bNoByteSwap = 4 };

  // Loading reads from the file's current position; storing writes there.
  // nBufSize is the size of the buffer (4,096 by default, at least 128);
  // lpBuf an optional caller buffer of that size.
  CArchive(CFile* pFile, UINT nMode, int nBufSize = 4096, void* lpBuf = nullptr);
  ~CArchive();
  CArchive(const CArchive&) = delete;
  CArchive& operator=(const CArchive&) = delete;

  BOOL IsLoading() const { return (m_nMode & load) != 0; }
  BOOL IsStoring() const { return (m_nMode & load) == 0; }
  BOOL IsByteSwapping() const { return FALSE; }
  BOOL IsBufferEmpty() const { return m_lpBufCur == m_lpBufMax; }
  CFile* GetFile() const { return m_pFile; }
  // The file's path, for exception texts.
  LPCTSTR GetArchiveName() const { return m_strFileName; }

  // The schema of the object being loaded, for a versionable class's
  // Serialize; (UINT)-1 after it has been taken once.
  UINT GetObjectSchema();
  void SetObjectSchema(UINT nSchema) { m_nObjectSchema = nSchema; }

  // Raw blocks. Read returns the bytes read (fewer at the end of the data).
  UINT Read(void* lpBuf, UINT nMax);
  void Write(const void* lpBuf, UINT nMax);
  // Storing: writes the buffer to the file. Loading: moves the file back to
  // the first byte not yet read and empties the buffer.
  void Flush();
  // Flush, then detach from the file (the file stays open).
  void Close();
  // Detaches without writing what is buffered.
  void Abort();

  // Text lines: ReadString stops at "\n" and drops it and a "\r" before it;
  // FALSE at the end of the data when nothing was read.
  BOOL ReadString(CString& rString);
  LPTSTR ReadString(LPTSTR lpsz, UINT nMax);
  void WriteString(LPCTSTR lpsz);

  // Objects and classes. ReadObject hands a new object to the caller, who
  // owns it; a reference to an object read before gives that object again.
  CObject* ReadObject(const CRuntimeClass* pClass);
  // Loading: reads an object like ReadObject that must be new in the
  // archive: a reference to an object read before (which has another owner)
  // is refused (badIndex). For members that their object owns alone.
  CObject* ReadNewObject(const CRuntimeClass* pClass);
  // Loading: reads an object like ReadObject, owned jointly by every caller
  // of ReadSharedObject that gets it from this archive (a reference to it
  // later in the archive gives the same owner). A reference to an object
  // that ReadObject handed to its caller comes back without ownership.
  std::shared_ptr<CObject> ReadSharedObject(const CRuntimeClass* pClass);
  // Objects nested inside objects deeper than this are refused
  // (genericException) before the stack runs out.
  static constexpr UINT kMaxObjectDepth = 256;
  void WriteObject(const CObject* pOb);
  CRuntimeClass* ReadClass(const CRuntimeClass* pClassRefRequested = nullptr, UINT* pSchema = nullptr,
                           DWORD* pObTag = nullptr);
  void WriteClass(const CRuntimeClass* pClassRef);
  void SerializeClass(const CRuntimeClass* pClassRef);
  // Gives an object an index without writing it (storing) or enters it in
  // the list of objects read (loading), so that later references find it.
  void MapObject(const CObject* pOb);
  void SetStoreParams(UINT nHashSize = 2053, UINT nBlockSize = 128) {}
  void SetLoadParams(UINT nGrowBy = 1024) {}

  // Counts of array elements. ReadCount refuses a count larger than the
  // bytes left (every element takes at least one byte).
  DWORD_PTR ReadCount();
  void WriteCount(DWORD_PTR dwCount);

  // Bytes that can still be read: the buffered bytes plus what the file
  // holds beyond its position, at most the load limit.
  ULONGLONG BytesLeft();
  // Raises CArchiveException endOfFile unless nBytes can still be read.
  void EnsureAvailable(ULONGLONG nBytes);
  // Caps the bytes this archive may read from now on (for an archive over a
  // stream whose length the file cannot tell).
  void SetLoadLimit(ULONGLONG nBytes);

  // Primitives.
  CArchive& operator<<(bool b) { return WriteByte(b ? 1 : 0); }
  CArchive& operator<<(char ch) { return WriteByte(static_cast<BYTE>(ch)); }
  CArchive& operator<<(signed char ch) { return WriteByte(static_cast<BYTE>(ch)); }
  CArchive& operator<<(unsigned char by) { return WriteByte(by); }
  CArchive& operator<<(short w) { return WriteLE(static_cast<unsigned short>(w), 2); }
  CArchive& operator<<(unsigned short w) { return WriteLE(w, 2); }
  CArchive& operator<<(int i) { return WriteLE(static_cast<unsigned int>(i), 4); }
  CArchive& operator<<(unsigned int u) { return WriteLE(u, 4); }
  CArchive& operator<<(long l) { return WriteLE(static_cast<unsigned long long>(l), 8); }
  CArchive& operator<<(unsigned long u) { return WriteLE(u, 8); }
  CArchive& operator<<(long long l) { return WriteLE(static_cast<unsigned long long>(l), 8); }
  CArchive& operator<<(unsigned long long u) { return WriteLE(u, 8); }
  CArchive& operator<<(float f);
  CArchive& operator<<(double d);
  CArchive& operator<<(const CObject* pOb) {
    WriteObject(pOb);
    return *this;
  }
  // Text, in the string form.
  CArchive& operator<<(LPCSTR psz);
  // A void pointer has no archive form.
  CArchive& operator<<(const void*) = delete;

  CArchive& operator>>(bool& b);
  CArchive& operator>>(char& ch) { return ReadInto(ch); }
  CArchive& operator>>(signed char& ch) { return ReadInto(ch); }
  CArchive& operator>>(unsigned char& by) { return ReadInto(by); }
  CArchive& operator>>(short& w) { return ReadInto(w); }
  CArchive& operator>>(unsigned short& w) { return ReadInto(w); }
  CArchive& operator>>(int& i) { return ReadInto(i); }
  CArchive& operator>>(unsigned int& u) { return ReadInto(u); }
  CArchive& operator>>(long& l) { return ReadInto(l); }
  CArchive& operator>>(unsigned long& u) { return ReadInto(u); }
  CArchive& operator>>(long long& l) { return ReadInto(l); }
  CArchive& operator>>(unsigned long long& u) { return ReadInto(u); }
  CArchive& operator>>(float& f) { return ReadInto(f); }
  CArchive& operator>>(double& d) { return ReadInto(d); }
  CArchive& operator>>(CObject*& pOb) {
    pOb = ReadObject(nullptr);
    return *this;
  }
  CArchive& operator>>(const CObject*& pOb) {
    pOb = ReadObject(nullptr);
    return *this;
  }

  // Strings (used by the CString operators below).
  void WriteStringWithLength(const char* pch, size_t nLength);
  CString ReadStringWithLength();

  CDocument* m_pDocument;
  UINT m_nObjectSchema;
  CString m_strFileName;

 private:
  enum EntryKind : BYTE { kNull, kClass, kObject };
  struct LoadEntry {
    EntryKind kind;
    void* pointer;
    UINT schema;
  };

  CArchive& WriteByte(BYTE b);
  CArchive& WriteLE(unsigned long long v, int nBytes);
  template <class T>
  CArchive& ReadInto(T& value) {
    BYTE bytes[sizeof(T)];
    ReadExact(bytes, sizeof(T));
    unsigned long long v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) v |= static_cast<unsigned long long>(bytes[i]) << (8 * i);
    if constexpr (sizeof(T) == 8) {
      std::memcpy(&value, &v, 8);
    } else {
      typename std::conditional<sizeof(T) == 4, uint32_t,
                                typename std::conditional<sizeof(T) == 2, uint16_t, uint8_t>::type>::type narrow =
          static_cast<decltype(narrow)>(v);
      std::memcpy(&value, &narrow, sizeof(T));
    }
    return *this;
  }
  void ReadExact(void* lpBuf, UINT nCount);
  void FillBuffer(UINT nBytesNeeded);
  void CheckLoading() const;
  void CheckStoring() const;
  [[noreturn]] void Throw(int cause) const;
  DWORD ReadLengthPrefix(bool* wide);
  void WriteIndexTag(DWORD index, bool isClass);
  void AddLoadEntry(EntryKind kind, void* pointer, UINT schema);

  CFile* m_pFile;
  UINT m_nMode;
  BOOL m_bUserBuf;
  int m_nBufSize;
  BYTE* m_lpBufStart;
  BYTE* m_lpBufCur;
  BYTE* m_lpBufMax;
  // Bytes handed out to the caller so far (loading), for the load limit.
  ULONGLONG m_nConsumed;
  ULONGLONG m_nLimitEnd;  // m_nConsumed may not pass it; ~0 without limit
  DWORD m_nMapCount;
  std::unordered_map<const void*, DWORD> m_storeMap;
  std::vector<LoadEntry> m_loadArray;
  UINT m_nObjectDepth = 0;            // ReadObject calls in progress
  CObject* m_pLastCreated = nullptr;  // the object the last ReadObject made
  std::unordered_map<const CObject*, std::shared_ptr<CObject>> m_sharedObjects;
};

QEL_EXPORT CArchive& operator<<(CArchive& ar, const CString& string);
QEL_EXPORT CArchive& operator>>(CArchive& ar, CString& string);
