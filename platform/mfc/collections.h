// The framework's collections: CArray (elements by value), CList (doubly
// linked, POSITION iteration), CMap (hash table), and the named array, list
// and map classes built on them.
//
// CArray: new elements are zero-filled and then default-constructed;
// values are stored by assignment (Add, SetAt, Copy, InsertAt); when the
// array grows or elements shift, each element is moved by its move (or
// copy) constructor, so an element keeps all its fields. Element classes
// must therefore have correct copy or move constructors. A position outside
// the array raises CInvalidArgException (GetAt, SetAt, ElementAt,
// operator[], RemoveAt; negative positions and sizes everywhere).
//
// Archive form of arrays and lists: the count (CArchive::WriteCount), then
// each element: numbers little-endian, CString in the string form, objects
// as object references (CObArray, CObList), classes with a Serialize member
// by that member.
#pragma once

#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "mfc/archive.h"
#include "mfc/cstring.h"
#include "mfc/exceptions.h"
#include "mfc/object.h"

struct QelPosition_;
typedef QelPosition_* POSITION;

// ---------------------------------------------------------------------------
// Element helpers (may be specialised for an element type)

namespace qel_coll {

template <class T, class = void>
struct HasSerialize : std::false_type {};
template <class T>
struct HasSerialize<T, std::void_t<decltype(std::declval<T&>().Serialize(std::declval<CArchive&>()))>>
    : std::true_type {};

template <class T>
inline constexpr bool kIsStreamable = std::is_arithmetic_v<T> || std::is_enum_v<T>;

}  // namespace qel_coll

template <class TYPE>
void SerializeElements(CArchive& ar, TYPE* pElements, INT_PTR nCount) {
  using T = std::remove_cv_t<TYPE>;
  for (INT_PTR i = 0; i < nCount; ++i) {
    if constexpr (std::is_same_v<T, CString>) {
      if (ar.IsStoring()) {
        ar << pElements[i];
      } else {
        ar >> pElements[i];
      }
    } else if constexpr (std::is_pointer_v<T> && std::is_base_of_v<CObject, std::remove_pointer_t<T>>) {
      if (ar.IsStoring()) {
        ar.WriteObject(pElements[i]);
      } else {
        pElements[i] = static_cast<T>(ar.ReadObject(nullptr));
      }
    } else if constexpr (std::is_enum_v<T>) {
      using U = std::underlying_type_t<T>;
      U v = static_cast<U>(pElements[i]);
      if (ar.IsStoring()) {
        ar << v;
      } else {
        ar >> v;
        pElements[i] = static_cast<T>(v);
      }
    } else if constexpr (std::is_arithmetic_v<T>) {
      if (ar.IsStoring()) {
        ar << pElements[i];
      } else {
        ar >> pElements[i];
      }
    } else if constexpr (qel_coll::HasSerialize<T>::value) {
      pElements[i].Serialize(ar);
    } else if constexpr (std::is_trivially_copyable_v<T> && !std::is_pointer_v<T>) {
      if (ar.IsStoring()) {
        ar.Write(&pElements[i], sizeof(T));
      } else if (ar.Read(&pElements[i], sizeof(T)) != sizeof(T)) {
        AfxThrowArchiveException(CArchiveException::endOfFile, ar.GetArchiveName());
      }
    } else {
      // No archive form (plain pointers, classes without Serialize):
      // provide a SerializeElements overload for the element type.
      AfxThrowNotSupportedException();
    }
  }
}

template <class TYPE, class ARG_TYPE>
BOOL CompareElements(const TYPE* pElement1, const ARG_TYPE* pElement2) {
  return *pElement1 == *pElement2;
}

template <class ARG_KEY>
UINT HashKey(ARG_KEY key) {
  using K = std::remove_cv_t<std::remove_reference_t<ARG_KEY>>;
  if constexpr (std::is_pointer_v<K>) {
    uintptr_t v = reinterpret_cast<uintptr_t>(key);
    return static_cast<UINT>((v >> 4) ^ (v >> 32));
  } else {
    unsigned long long v = static_cast<unsigned long long>(key);
    v ^= v >> 33;
    v *= 0xff51afd7ed558ccdULL;
    v ^= v >> 33;
    return static_cast<UINT>(v);
  }
}

QEL_EXPORT UINT QelHashString(LPCTSTR key);
template <>
inline UINT HashKey<LPCTSTR>(LPCTSTR key) {
  return QelHashString(key);
}
template <>
inline UINT HashKey<const CString&>(const CString& key) {
  return QelHashString(key);
}
template <>
inline UINT HashKey<CString>(CString key) {
  return QelHashString(key);
}

// ---------------------------------------------------------------------------
// CArray

template <class TYPE, class ARG_TYPE = const TYPE&>
class CArray : public CObject {
 public:
  CArray() = default;
  CArray(const CArray& other) : CObject(other) {
    SetSize(other.m_nSize);
    for (INT_PTR i = 0; i < m_nSize; ++i) m_pData[i] = other.m_pData[i];
  }
  CArray(CArray&& other) noexcept
      : CObject(other),
        m_pData(other.m_pData),
        m_nSize(other.m_nSize),
        m_nMaxSize(other.m_nMaxSize),
        m_nGrowBy(other.m_nGrowBy) {
    other.m_pData = nullptr;
    other.m_nSize = other.m_nMaxSize = 0;
  }
  CArray& operator=(const CArray& other) {
    if (this != &other) Copy(other);
    return *this;
  }
  CArray& operator=(CArray&& other) noexcept {
    if (this != &other) {
      Free();
      m_pData = other.m_pData;
      m_nSize = other.m_nSize;
      m_nMaxSize = other.m_nMaxSize;
      m_nGrowBy = other.m_nGrowBy;
      other.m_pData = nullptr;
      other.m_nSize = other.m_nMaxSize = 0;
    }
    return *this;
  }
  ~CArray() override { Free(); }

  INT_PTR GetSize() const { return m_nSize; }
  INT_PTR GetCount() const { return m_nSize; }
  BOOL IsEmpty() const { return m_nSize == 0; }
  INT_PTR GetUpperBound() const { return m_nSize - 1; }

  // New elements are zeroed and default-constructed; a size of 0 frees the
  // storage. nGrowBy -1 keeps the current growth step.
  void SetSize(INT_PTR nNewSize, INT_PTR nGrowBy = -1) {
    if (nNewSize < 0) AfxThrowInvalidArgException();
    if (nGrowBy >= 0) m_nGrowBy = nGrowBy;
    if (nNewSize == 0) {
      Free();
      return;
    }
    if (nNewSize > m_nMaxSize) {
      INT_PTR grow = m_nGrowBy;
      if (grow == 0) {
        grow = m_nSize / 8;
        grow = grow < 4 ? 4 : (grow > 1024 ? 1024 : grow);
      }
      INT_PTR capacity = m_nMaxSize + grow > nNewSize ? m_nMaxSize + grow : nNewSize;
      Reallocate(capacity);
    }
    if (nNewSize > m_nSize) {
      ConstructRange(m_pData + m_nSize, nNewSize - m_nSize);
    } else {
      DestroyRange(m_pData + nNewSize, m_nSize - nNewSize);
    }
    m_nSize = nNewSize;
  }
  void FreeExtra() {
    if (m_nSize == 0) {
      Free();
    } else if (m_nSize != m_nMaxSize) {
      Reallocate(m_nSize);
    }
  }
  void RemoveAll() { SetSize(0, -1); }

  const TYPE& GetAt(INT_PTR nIndex) const {
    Check(nIndex);
    return m_pData[nIndex];
  }
  TYPE& GetAt(INT_PTR nIndex) {
    Check(nIndex);
    return m_pData[nIndex];
  }
  void SetAt(INT_PTR nIndex, ARG_TYPE newElement) {
    Check(nIndex);
    m_pData[nIndex] = newElement;
  }
  const TYPE& ElementAt(INT_PTR nIndex) const { return GetAt(nIndex); }
  TYPE& ElementAt(INT_PTR nIndex) { return GetAt(nIndex); }
  const TYPE& operator[](INT_PTR nIndex) const { return GetAt(nIndex); }
  TYPE& operator[](INT_PTR nIndex) { return GetAt(nIndex); }
  const TYPE* GetData() const { return m_pData; }
  TYPE* GetData() { return m_pData; }

  void SetAtGrow(INT_PTR nIndex, ARG_TYPE newElement) {
    if (nIndex < 0) AfxThrowInvalidArgException();
    if (nIndex >= m_nSize) {
      if (PointsInside(newElement)) {
        TYPE copy(newElement);
        SetSize(nIndex + 1, -1);
        m_pData[nIndex] = copy;
        return;
      }
      SetSize(nIndex + 1, -1);
    }
    m_pData[nIndex] = newElement;
  }
  INT_PTR Add(ARG_TYPE newElement) {
    INT_PTR nIndex = m_nSize;
    SetAtGrow(nIndex, newElement);
    return nIndex;
  }
  // Returns the position of the first appended element.
  INT_PTR Append(const CArray& src) {
    if (&src == this) {
      CArray copy(src);
      return Append(copy);
    }
    INT_PTR nOldSize = m_nSize;
    SetSize(m_nSize + src.m_nSize);
    for (INT_PTR i = 0; i < src.m_nSize; ++i) m_pData[nOldSize + i] = src.m_pData[i];
    return nOldSize;
  }
  void Copy(const CArray& src) {
    if (&src == this) return;
    SetSize(src.m_nSize);
    for (INT_PTR i = 0; i < m_nSize; ++i) m_pData[i] = src.m_pData[i];
  }

  // Inserts nCount copies at nIndex (growing the array when nIndex is at or
  // beyond its end).
  void InsertAt(INT_PTR nIndex, ARG_TYPE newElement, INT_PTR nCount = 1) {
    if (nIndex < 0 || nCount <= 0) AfxThrowInvalidArgException();
    if (PointsInside(newElement)) {
      TYPE copy(newElement);
      InsertAt(nIndex, static_cast<ARG_TYPE>(copy), nCount);
      return;
    }
    if (nIndex >= m_nSize) {
      SetSize(nIndex + nCount, -1);
    } else {
      INT_PTR nOldSize = m_nSize;
      SetSize(m_nSize + nCount, -1);
      // The new slots at the end hold default elements: destroy them and
      // move the tail up by construction.
      DestroyRange(m_pData + nOldSize, nCount);
      for (INT_PTR i = nOldSize - 1; i >= nIndex; --i) {
        new (static_cast<void*>(m_pData + i + nCount)) TYPE(std::move(m_pData[i]));
        m_pData[i].~TYPE();
      }
      ConstructRange(m_pData + nIndex, nCount);
    }
    for (INT_PTR i = 0; i < nCount; ++i) m_pData[nIndex + i] = newElement;
  }
  void InsertAt(INT_PTR nStartIndex, const CArray* pNewArray) {
    if (pNewArray == nullptr || nStartIndex < 0) AfxThrowInvalidArgException();
    if (pNewArray->m_nSize == 0) return;
    CArray copy(*pNewArray);
    InsertAt(nStartIndex, copy.m_pData[0], copy.m_nSize);
    for (INT_PTR i = 0; i < copy.m_nSize; ++i) m_pData[nStartIndex + i] = copy.m_pData[i];
  }
  void RemoveAt(INT_PTR nIndex, INT_PTR nCount = 1) {
    if (nIndex < 0 || nCount < 0 || nIndex > m_nSize || nCount > m_nSize - nIndex) {
      AfxThrowInvalidArgException();
    }
    if (nCount == 0) return;
    if (nIndex >= m_nSize) AfxThrowInvalidArgException();
    DestroyRange(m_pData + nIndex, nCount);
    for (INT_PTR i = nIndex + nCount; i < m_nSize; ++i) {
      new (static_cast<void*>(m_pData + i - nCount)) TYPE(std::move(m_pData[i]));
      m_pData[i].~TYPE();
    }
    m_nSize -= nCount;
  }

  void Serialize(CArchive& ar) override {
    CObject::Serialize(ar);
    if (ar.IsStoring()) {
      ar.WriteCount(static_cast<DWORD_PTR>(m_nSize));
    } else {
      DWORD_PTR n = ar.ReadCount();
      if constexpr (std::is_trivially_copyable_v<TYPE>) ar.EnsureAvailable(static_cast<ULONGLONG>(n) * sizeof(TYPE));
      SetSize(static_cast<INT_PTR>(n), -1);
    }
    SerializeElements<TYPE>(ar, m_pData, m_nSize);
  }

 private:
  void Check(INT_PTR nIndex) const {
    if (nIndex < 0 || nIndex >= m_nSize) AfxThrowInvalidArgException();
  }
  bool PointsInside(ARG_TYPE value) const {
    if constexpr (std::is_reference_v<ARG_TYPE>) {
      const void* p = static_cast<const void*>(std::addressof(value));
      return m_pData != nullptr && p >= static_cast<const void*>(m_pData) &&
             p < static_cast<const void*>(m_pData + m_nMaxSize);
    } else {
      return false;
    }
  }
  static void ConstructRange(TYPE* p, INT_PTR n) {
    std::memset(static_cast<void*>(p), 0, static_cast<size_t>(n) * sizeof(TYPE));
    for (INT_PTR i = 0; i < n; ++i) new (static_cast<void*>(p + i)) TYPE;
  }
  static void DestroyRange(TYPE* p, INT_PTR n) {
    for (INT_PTR i = 0; i < n; ++i) p[i].~TYPE();
  }
  void Reallocate(INT_PTR capacity) {
    if (capacity < m_nSize) capacity = m_nSize;
    if (static_cast<size_t>(capacity) > static_cast<size_t>(-1) / sizeof(TYPE) / 2) AfxThrowMemoryException();
    TYPE* data = static_cast<TYPE*>(::operator new(static_cast<size_t>(capacity) * sizeof(TYPE), std::nothrow));
    if (data == nullptr) AfxThrowMemoryException();
    for (INT_PTR i = 0; i < m_nSize; ++i) {
      new (static_cast<void*>(data + i)) TYPE(std::move(m_pData[i]));
      m_pData[i].~TYPE();
    }
    ::operator delete(m_pData);
    m_pData = data;
    m_nMaxSize = capacity;
  }
  void Free() {
    DestroyRange(m_pData, m_nSize);
    ::operator delete(m_pData);
    m_pData = nullptr;
    m_nSize = m_nMaxSize = 0;
  }

  TYPE* m_pData = nullptr;
  INT_PTR m_nSize = 0;
  INT_PTR m_nMaxSize = 0;
  INT_PTR m_nGrowBy = 0;
};

// ---------------------------------------------------------------------------
// CList

template <class TYPE, class ARG_TYPE = const TYPE&>
class CList : public CObject {
  struct CNode {
    CNode* pNext;
    CNode* pPrev;
    TYPE data;
  };

 public:
  explicit CList(INT_PTR nBlockSize = 10) {}
  CList(const CList& other) : CObject(other) { AddTail(const_cast<CList*>(&other)); }
  CList& operator=(const CList& other) {
    if (this != &other) {
      RemoveAll();
      AddTail(const_cast<CList*>(&other));
    }
    return *this;
  }
  ~CList() override { RemoveAll(); }

  INT_PTR GetCount() const { return m_nCount; }
  INT_PTR GetSize() const { return m_nCount; }
  BOOL IsEmpty() const { return m_nCount == 0; }

  TYPE& GetHead() { return NonEmpty(m_pNodeHead)->data; }
  const TYPE& GetHead() const { return NonEmpty(m_pNodeHead)->data; }
  TYPE& GetTail() { return NonEmpty(m_pNodeTail)->data; }
  const TYPE& GetTail() const { return NonEmpty(m_pNodeTail)->data; }

  TYPE RemoveHead() {
    CNode* node = NonEmpty(m_pNodeHead);
    TYPE value(node->data);
    Unlink(node);
    return value;
  }
  TYPE RemoveTail() {
    CNode* node = NonEmpty(m_pNodeTail);
    TYPE value(node->data);
    Unlink(node);
    return value;
  }
  POSITION AddHead(ARG_TYPE newElement) { return ToPos(InsertNode(nullptr, m_pNodeHead, newElement)); }
  POSITION AddTail(ARG_TYPE newElement) { return ToPos(InsertNode(m_pNodeTail, nullptr, newElement)); }
  void AddHead(CList* pNewList) {
    if (pNewList == nullptr) AfxThrowInvalidArgException();
    CList copy(*pNewList);
    for (CNode* n = copy.m_pNodeTail; n != nullptr; n = n->pPrev) AddHead(n->data);
  }
  void AddTail(CList* pNewList) {
    if (pNewList == nullptr) AfxThrowInvalidArgException();
    if (pNewList == this) {
      CList copy(*pNewList);
      AddTail(&copy);
      return;
    }
    for (CNode* n = pNewList->m_pNodeHead; n != nullptr; n = n->pNext) AddTail(n->data);
  }
  void RemoveAll() {
    CNode* n = m_pNodeHead;
    while (n != nullptr) {
      CNode* next = n->pNext;
      delete n;
      n = next;
    }
    m_pNodeHead = m_pNodeTail = nullptr;
    m_nCount = 0;
  }

  POSITION GetHeadPosition() const { return ToPos(m_pNodeHead); }
  POSITION GetTailPosition() const { return ToPos(m_pNodeTail); }
  // The element at rPosition; rPosition moves on (null after the last).
  TYPE& GetNext(POSITION& rPosition) {
    CNode* n = FromPos(rPosition);
    rPosition = ToPos(n->pNext);
    return n->data;
  }
  const TYPE& GetNext(POSITION& rPosition) const {
    CNode* n = FromPos(rPosition);
    rPosition = ToPos(n->pNext);
    return n->data;
  }
  TYPE& GetPrev(POSITION& rPosition) {
    CNode* n = FromPos(rPosition);
    rPosition = ToPos(n->pPrev);
    return n->data;
  }
  const TYPE& GetPrev(POSITION& rPosition) const {
    CNode* n = FromPos(rPosition);
    rPosition = ToPos(n->pPrev);
    return n->data;
  }
  TYPE& GetAt(POSITION position) { return FromPos(position)->data; }
  const TYPE& GetAt(POSITION position) const { return FromPos(position)->data; }
  void SetAt(POSITION pos, ARG_TYPE newElement) { FromPos(pos)->data = newElement; }
  void RemoveAt(POSITION position) { Unlink(FromPos(position)); }
  POSITION InsertBefore(POSITION position, ARG_TYPE newElement) {
    if (position == nullptr) return AddHead(newElement);
    CNode* at = FromPos(position);
    return ToPos(InsertNode(at->pPrev, at, newElement));
  }
  POSITION InsertAfter(POSITION position, ARG_TYPE newElement) {
    if (position == nullptr) return AddTail(newElement);
    CNode* at = FromPos(position);
    return ToPos(InsertNode(at, at->pNext, newElement));
  }
  // The first element equal to searchValue after startAfter (or from the
  // head); null when none.
  POSITION Find(ARG_TYPE searchValue, POSITION startAfter = nullptr) const {
    CNode* n = startAfter == nullptr ? m_pNodeHead : FromPos(startAfter)->pNext;
    for (; n != nullptr; n = n->pNext) {
      if (CompareElements<TYPE, TYPE>(&n->data, &searchValue)) return ToPos(n);
    }
    return nullptr;
  }
  POSITION FindIndex(INT_PTR nIndex) const {
    if (nIndex < 0 || nIndex >= m_nCount) return nullptr;
    CNode* n = m_pNodeHead;
    while (nIndex-- > 0) n = n->pNext;
    return ToPos(n);
  }

  void Serialize(CArchive& ar) override {
    CObject::Serialize(ar);
    if (ar.IsStoring()) {
      ar.WriteCount(static_cast<DWORD_PTR>(m_nCount));
      for (CNode* n = m_pNodeHead; n != nullptr; n = n->pNext) SerializeElements<TYPE>(ar, &n->data, 1);
    } else {
      DWORD_PTR count = ar.ReadCount();
      for (DWORD_PTR i = 0; i < count; ++i) {
        CNode* n = InsertNodeDefault(m_pNodeTail, nullptr);
        SerializeElements<TYPE>(ar, &n->data, 1);
      }
    }
  }

 private:
  static POSITION ToPos(CNode* n) { return reinterpret_cast<POSITION>(n); }
  static CNode* FromPos(POSITION p) {
    if (p == nullptr) AfxThrowInvalidArgException();
    return reinterpret_cast<CNode*>(p);
  }
  static CNode* NonEmpty(CNode* n) {
    if (n == nullptr) AfxThrowInvalidArgException();
    return n;
  }
  CNode* InsertNodeDefault(CNode* prev, CNode* next) {
    CNode* n = new CNode{next, prev, TYPE()};
    if (prev != nullptr) {
      prev->pNext = n;
    } else {
      m_pNodeHead = n;
    }
    if (next != nullptr) {
      next->pPrev = n;
    } else {
      m_pNodeTail = n;
    }
    ++m_nCount;
    return n;
  }
  CNode* InsertNode(CNode* prev, CNode* next, ARG_TYPE value) {
    TYPE copy(value);  // value may live in a node of this list
    CNode* n = InsertNodeDefault(prev, next);
    n->data = copy;
    return n;
  }
  void Unlink(CNode* n) {
    if (n->pPrev != nullptr) {
      n->pPrev->pNext = n->pNext;
    } else {
      m_pNodeHead = n->pNext;
    }
    if (n->pNext != nullptr) {
      n->pNext->pPrev = n->pPrev;
    } else {
      m_pNodeTail = n->pPrev;
    }
    delete n;
    --m_nCount;
  }

  CNode* m_pNodeHead = nullptr;
  CNode* m_pNodeTail = nullptr;
  INT_PTR m_nCount = 0;
};

// ---------------------------------------------------------------------------
// CMap

template <class KEY, class ARG_KEY, class VALUE, class ARG_VALUE>
class CMap : public CObject {
  struct CAssoc {
    CAssoc* pNext;
    UINT nHashValue;
    KEY key;
    VALUE value;
  };

 public:
  explicit CMap(INT_PTR nBlockSize = 10) {}
  CMap(const CMap& other) : CObject(other) { CopyFrom(other); }
  CMap& operator=(const CMap& other) {
    if (this != &other) {
      RemoveAll();
      CopyFrom(other);
    }
    return *this;
  }
  ~CMap() override { RemoveAll(); }

  INT_PTR GetCount() const { return m_nCount; }
  INT_PTR GetSize() const { return m_nCount; }
  BOOL IsEmpty() const { return m_nCount == 0; }
  UINT GetHashTableSize() const { return m_nHashTableSize; }

  BOOL Lookup(ARG_KEY key, VALUE& rValue) const {
    CAssoc* a = Find(key);
    if (a == nullptr) return FALSE;
    rValue = a->value;
    return TRUE;
  }
  BOOL LookupKey(ARG_KEY key, KEY& rKey) const {
    CAssoc* a = Find(key);
    if (a == nullptr) return FALSE;
    rKey = a->key;
    return TRUE;
  }
  // The value of key, added with a default value when missing.
  VALUE& operator[](ARG_KEY key) {
    CAssoc* a = Find(key);
    if (a != nullptr) return a->value;
    return Insert(key)->value;
  }
  void SetAt(ARG_KEY key, ARG_VALUE newValue) { (*this)[key] = newValue; }
  BOOL RemoveKey(ARG_KEY key) {
    if (m_pHashTable == nullptr) return FALSE;
    UINT h = HashKey<ARG_KEY>(key);
    const auto& k = KeyRef(key);
    CAssoc** link = &m_pHashTable[h % m_nHashTableSize];
    for (CAssoc* a = *link; a != nullptr; link = &a->pNext, a = a->pNext) {
      if (a->nHashValue == h && CompareElements<KEY, KEY>(&a->key, &k)) {
        *link = a->pNext;
        delete a;
        --m_nCount;
        return TRUE;
      }
    }
    return FALSE;
  }
  void RemoveAll() {
    if (m_pHashTable != nullptr) {
      for (UINT i = 0; i < m_nHashTableSize; ++i) {
        CAssoc* a = m_pHashTable[i];
        while (a != nullptr) {
          CAssoc* next = a->pNext;
          delete a;
          a = next;
        }
      }
      delete[] m_pHashTable;
    }
    m_pHashTable = nullptr;
    m_nCount = 0;
  }

  // Iteration: the order is that of the hash table.
  POSITION GetStartPosition() const { return reinterpret_cast<POSITION>(First(0)); }
  void GetNextAssoc(POSITION& rNextPosition, KEY& rKey, VALUE& rValue) const {
    if (rNextPosition == nullptr) AfxThrowInvalidArgException();
    CAssoc* a = reinterpret_cast<CAssoc*>(rNextPosition);
    rKey = a->key;
    rValue = a->value;
    CAssoc* next = a->pNext != nullptr ? a->pNext : First(a->nHashValue % m_nHashTableSize + 1);
    rNextPosition = reinterpret_cast<POSITION>(next);
  }

  void InitHashTable(UINT hashSize, BOOL bAllocNow = TRUE) {
    if (hashSize == 0) AfxThrowInvalidArgException();
    if (m_nCount != 0) {
      Rehash(hashSize);
      return;
    }
    delete[] m_pHashTable;
    m_pHashTable = nullptr;
    m_nHashTableSize = hashSize;
  }

  void Serialize(CArchive& ar) override {
    CObject::Serialize(ar);
    if (ar.IsStoring()) {
      ar.WriteCount(static_cast<DWORD_PTR>(m_nCount));
      for (POSITION pos = GetStartPosition(); pos != nullptr;) {
        CAssoc* a = reinterpret_cast<CAssoc*>(pos);
        KEY k;
        VALUE v;
        GetNextAssoc(pos, k, v);
        SerializeElements<KEY>(ar, &a->key, 1);
        SerializeElements<VALUE>(ar, &a->value, 1);
      }
    } else {
      DWORD_PTR count = ar.ReadCount();
      for (DWORD_PTR i = 0; i < count; ++i) {
        KEY k{};
        VALUE v{};
        SerializeElements<KEY>(ar, &k, 1);
        SerializeElements<VALUE>(ar, &v, 1);
        (*this)[k] = v;
      }
    }
  }

 private:
  static const KEY& KeyRef(const KEY& k) { return k; }
  template <class A>
  static KEY KeyRef(const A& k, std::enable_if_t<!std::is_same_v<A, KEY>, int> = 0) {
    return KEY(k);
  }
  CAssoc* First(UINT bucket) const {
    if (m_pHashTable == nullptr) return nullptr;
    for (UINT i = bucket; i < m_nHashTableSize; ++i) {
      if (m_pHashTable[i] != nullptr) return m_pHashTable[i];
    }
    return nullptr;
  }
  CAssoc* Find(ARG_KEY key) const {
    if (m_pHashTable == nullptr) return nullptr;
    UINT h = HashKey<ARG_KEY>(key);
    const auto& k = KeyRef(key);
    for (CAssoc* a = m_pHashTable[h % m_nHashTableSize]; a != nullptr; a = a->pNext) {
      if (a->nHashValue == h && CompareElements<KEY, KEY>(&a->key, &k)) return a;
    }
    return nullptr;
  }
  CAssoc* Insert(ARG_KEY key) {
    if (m_pHashTable == nullptr) {
      m_pHashTable = new CAssoc*[m_nHashTableSize]();
    } else if (static_cast<UINT>(m_nCount) >= m_nHashTableSize * 2 && m_nHashTableSize < 0x10000000u) {
      Rehash(m_nHashTableSize * 4 + 1);
    }
    UINT h = HashKey<ARG_KEY>(key);
    CAssoc* a = new CAssoc{nullptr, h, KEY(key), VALUE()};
    a->pNext = m_pHashTable[h % m_nHashTableSize];
    m_pHashTable[h % m_nHashTableSize] = a;
    ++m_nCount;
    return a;
  }
  void Rehash(UINT newSize) {
    CAssoc** table = new CAssoc*[newSize]();
    if (m_pHashTable != nullptr) {
      for (UINT i = 0; i < m_nHashTableSize; ++i) {
        CAssoc* a = m_pHashTable[i];
        while (a != nullptr) {
          CAssoc* next = a->pNext;
          a->pNext = table[a->nHashValue % newSize];
          table[a->nHashValue % newSize] = a;
          a = next;
        }
      }
      delete[] m_pHashTable;
    }
    m_pHashTable = table;
    m_nHashTableSize = newSize;
  }
  void CopyFrom(const CMap& other) {
    for (POSITION pos = other.GetStartPosition(); pos != nullptr;) {
      KEY k;
      VALUE v;
      other.GetNextAssoc(pos, k, v);
      (*this)[k] = v;
    }
  }

  CAssoc** m_pHashTable = nullptr;
  UINT m_nHashTableSize = 17;
  INT_PTR m_nCount = 0;
};

// ---------------------------------------------------------------------------
// Named collections

#define QEL_NAMED_ARRAY(name, type, argtype, decl)             \
  class QEL_EXPORT name : public CArray<type, argtype> {       \
    decl(name) public : void Serialize(CArchive& ar) override; \
  };

QEL_NAMED_ARRAY(CByteArray, BYTE, BYTE, DECLARE_SERIAL)
QEL_NAMED_ARRAY(CWordArray, WORD, WORD, DECLARE_SERIAL)
QEL_NAMED_ARRAY(CDWordArray, DWORD, DWORD, DECLARE_SERIAL)
QEL_NAMED_ARRAY(CUIntArray, UINT, UINT, DECLARE_DYNAMIC)
QEL_NAMED_ARRAY(CPtrArray, void*, void*, DECLARE_DYNAMIC)
QEL_NAMED_ARRAY(CObArray, CObject*, CObject*, DECLARE_SERIAL)
QEL_NAMED_ARRAY(CStringArray, CString, const CString&, DECLARE_SERIAL)

#define QEL_NAMED_LIST(name, type, argtype, decl)                                     \
  class QEL_EXPORT name : public CList<type, argtype> {                               \
    decl(name) public : explicit name(INT_PTR nBlockSize = 10) : CList(nBlockSize) {} \
    void Serialize(CArchive& ar) override;                                            \
  };

QEL_NAMED_LIST(CStringList, CString, const CString&, DECLARE_SERIAL)
QEL_NAMED_LIST(CPtrList, void*, void*, DECLARE_DYNAMIC)
QEL_NAMED_LIST(CObList, CObject*, CObject*, DECLARE_SERIAL)

#define QEL_NAMED_MAP(name, key, argkey, value, argvalue, decl)                      \
  class QEL_EXPORT name : public CMap<key, argkey, value, argvalue> {                \
    decl(name) public : explicit name(INT_PTR nBlockSize = 10) : CMap(nBlockSize) {} \
    void Serialize(CArchive& ar) override;                                           \
  };

QEL_NAMED_MAP(CMapStringToString, CString, LPCTSTR, CString, LPCTSTR, DECLARE_SERIAL)
QEL_NAMED_MAP(CMapStringToPtr, CString, LPCTSTR, void*, void*, DECLARE_DYNAMIC)
QEL_NAMED_MAP(CMapStringToOb, CString, LPCTSTR, CObject*, CObject*, DECLARE_SERIAL)
QEL_NAMED_MAP(CMapWordToPtr, WORD, WORD, void*, void*, DECLARE_DYNAMIC)
QEL_NAMED_MAP(CMapPtrToPtr, void*, void*, void*, void*, DECLARE_DYNAMIC)
