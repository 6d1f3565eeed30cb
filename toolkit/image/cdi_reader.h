// The block source of the file-system importer: it opens one data track,
// answering its block size, the offset of the 2,048 user bytes in a block
// and the track's start address, and reads whole blocks by logical block
// address (the disc layout's address less 150).
#pragma once

#include "win32/types.h"

class QEL_EXPORT CCdiReader {
 public:
  virtual ~CCdiReader() = default;
  virtual BOOL Open(DWORD& blockSize, DWORD& headerOffset, DWORD& startAddress) = 0;
  virtual BOOL Read(BYTE* buffer, DWORD address, DWORD count) = 0;
  virtual BOOL Close() = 0;
};
