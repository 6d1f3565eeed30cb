// Test helpers for disc-model archives: storing an object's Serialize into
// bytes, loading bytes back, and a builder for expected byte tables written
// field by field (little-endian).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mfc/afx.h"

namespace disc_test {

using Bytes = std::vector<BYTE>;

template <class T>
Bytes Store(T& object) {
  CMemFile file;
  {
    CArchive ar(&file, CArchive::store);
    object.Serialize(ar);
    ar.Close();
  }
  ULONGLONG n = file.GetLength();
  Bytes out(static_cast<size_t>(n));
  file.SeekToBegin();
  if (n != 0) file.Read(out.data(), static_cast<UINT>(n));
  return out;
}

// Loads bytes into the object; answers the archive exception's cause, or -1
// when loading succeeded. `left` receives the bytes not read.
template <class T>
int Load(const Bytes& bytes, T& object, size_t* left = nullptr) {
  Bytes copy(bytes);
  CMemFile file(copy.empty() ? nullptr : copy.data(), static_cast<UINT>(copy.size()));
  int cause = -1;
  try {
    CArchive ar(&file, CArchive::load);
    object.Serialize(ar);
    if (left != nullptr) *left = static_cast<size_t>(ar.BytesLeft());
    ar.Close();
  } catch (CArchiveException* e) {
    cause = e->m_cause;
    e->Delete();
  }
  return cause;
}

// Expected archive bytes, written field by field.
class Builder {
 public:
  Builder& u8(unsigned v) {
    b_.push_back(static_cast<BYTE>(v));
    return *this;
  }
  Builder& u16(unsigned v) { return u8(v & 0xFF).u8((v >> 8) & 0xFF); }
  Builder& u32(unsigned long v) { return u16(v & 0xFFFF).u16((v >> 16) & 0xFFFF); }
  Builder& count(size_t n) { return n < 0xFFFF ? u16(static_cast<unsigned>(n)) : u16(0xFFFF).u32(n); }
  Builder& str(const std::string& s) {
    if (s.size() < 255) {
      u8(static_cast<unsigned>(s.size()));
    } else if (s.size() < 0xFFFE) {
      u8(0xFF).u16(static_cast<unsigned>(s.size()));
    } else {
      u8(0xFF).u16(0xFFFF).u32(s.size());
    }
    return raw(s.data(), s.size());
  }
  Builder& raw(const void* p, size_t n) {
    const BYTE* q = static_cast<const BYTE*>(p);
    b_.insert(b_.end(), q, q + n);
    return *this;
  }
  Builder& zeros(size_t n) {
    b_.insert(b_.end(), n, 0);
    return *this;
  }
  Builder& append(const Bytes& other) {
    b_.insert(b_.end(), other.begin(), other.end());
    return *this;
  }
  const Bytes& bytes() const { return b_; }

 private:
  Bytes b_;
};

// The archive of a cleared medium (label cleared, no bar codes, no image
// record), in the current form.
inline Bytes ClearedMediumBytes() {
  Builder b;
  b.str("").str("").u32(0).u32(1).u32(0xFFFFFFFF);  // label
  b.count(0);                                       // bar codes
  b.u32(0).u32(0xFFFFFFFF).u32(0xFFFFFFFF);         // erasable, device index, state
  b.str("");                                        // name
  b.u16(0);                                         // no image record
  b.str("");                                        // description
  b.u32(0).u32(0).u32(2).u32(0);                    // suggested values
  b.u32(0x80000000).u32(0xFFFFFFFF).u32(0);         // marker, size, type
  return b.bytes();
}

}  // namespace disc_test
