// The block source of the file-system importer over an open reader (a drive
// reader or the image recorder) and one track of one session of its layout.
#pragma once

#include "core/log.h"
#include "core/toc.h"
#include "devices/interfaces.h"

class QEL_EXPORT CCdxReaderImport : public CCdiReader {
 public:
  CCdxReaderImport(CCdxCDReader& reader, CCdxTOC& layout, DWORD session, DWORD track, CCdxLog* log);
  ~CCdxReaderImport() override;

  // Opens the track: the block size (2,048 for a Mode 1 track, else
  // 2,336), the offset of the 2,048 user bytes inside a block and the
  // track's start address; all three -1 on failure.
  BOOL Open(DWORD& blockSize, DWORD& headerOffset, DWORD& startAddress) override;
  // `count` blocks from the logical block address (the layout's address
  // less 150) into the buffer, in transfers of the reader's size.
  BOOL Read(BYTE* buffer, DWORD address, DWORD count) override;
  BOOL Close() override;

  DWORD BlocksPerTransfer() const { return m_blocksPerTransfer; }

 private:
  CString m_name;
  CCdxLog* m_log;
  CCdxCDReader& m_reader;
  CCdxTOC& m_layout;
  DWORD m_session;
  DWORD m_track;
  DWORD m_blockType = 0;
  DWORD m_blocksPerTransfer = 0;
};
