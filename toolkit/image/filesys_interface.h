// The file-system source: the one abstraction through which the image
// engine learns what goes into an image and reads the data of each entry.
//
// A source answers which entries a folder holds (FindFirst, FindNext,
// FindClose), reads the data of one entry (Open, Read, Close), tells the
// image's size when it can without a layout (Size) and names the node tree
// behind it (GetFileSys). Every question is asked with an entry object
// derived from CCdpObject whose object type says what is wanted. Sources
// are serialisable: the image settings record archives its source with the
// source's run-time class.
//
// Results: FindFirst answers a handle or (void*)-1 when there is no entry
// (0 is a valid handle); FindNext non-zero while it filled the entry, 0 at
// the end; Open a handle or (void*)-1; Read non-zero on success with the
// delivered count set; Size 0xFFFFFFFF when unknown.
#pragma once

#include "image/image_data.h"

class CCdpFileSysNode;

// The "no entry" and "cannot open" answer of FindFirst and Open.
#define CDP_INVALID_HANDLE (reinterpret_cast<void*>(static_cast<intptr_t>(-1)))

class QEL_EXPORT CCdpFileSysInterface : public CObject {
  DECLARE_SERIAL(CCdpFileSysInterface)

 public:
  CCdpFileSysInterface() = default;
  ~CCdpFileSysInterface() override = default;

  // The base stores nothing.
  void Serialize(CArchive& ar) override {}
  void AssertValid() const override {}
  void Dump(CDumpContext&) const override {}

  // Entries of the folder whose source value is `parent` (0 = the root).
  virtual void* FindFirst(DWORD parent, CCdpObject* entry) { return nullptr; }
  virtual int FindNext(void* find, CCdpObject* entry) { return 0; }
  virtual int FindClose(void* find) { return 0; }
  // Data of the entry with that source value and object type.
  virtual void* Open(DWORD sourceValue, CCdpObject::EObjectType type) { return nullptr; }
  virtual int Read(void* data, BYTE* buffer, DWORD requested, DWORD& delivered) { return 0; }
  virtual int Close(void* data) { return 0; }
  // Copies up to `bytes` of the open entry, from where reading stands, into
  // the file `fd` at its position inside the kernel; reading goes on behind
  // them. Answers the bytes copied, 0 at the entry's end, -1 when this
  // source or that file cannot (the caller reads instead).
  virtual long long CopyInto(void* data, int fd, ULONGLONG bytes) { return -1; }
  // Blocks of the finished image, 0xFFFFFFFF when the source cannot tell.
  virtual DWORD Size() { return 0xFFFFFFFFu; }
  // Root of the node tree behind the source; none by default.
  virtual CCdpFileSysNode* GetFileSys() { return nullptr; }
};
