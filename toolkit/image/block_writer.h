// The block writer of the image producer: puts the user data of every
// sector into stream blocks taken from the ring, and on a CD-ROM XA image
// the sector's subheader in front of it.
#pragma once

#include "image/async_io.h"
#include "image/filesys_interface.h"

// Node flags the writer reads (the layout sets them).
constexpr DWORD kNodeHidden = 0x0001;
constexpr DWORD kNodeFolder = 0x0002;
constexpr DWORD kNodeVirtual = 0x0040;
constexpr DWORD kNodeFixed = 0x0080;
constexpr DWORD kNodeAssociated = 0x0200;
constexpr DWORD kNodeXaSubheaders = 0x0400;
constexpr DWORD kNodeCdda = 0x0800;

// What an item of the stream is made of, for BeginItem.
struct SCdpItemFormat {
  BYTE subheader[4];  // file number, channel, submode, coding information
  DWORD nodeFlags;
};

// Why the last CopyEntryData failed.
enum class ECopyFault {
  None,
  Open,   // the source could not open the entry
  Read,   // a read of the source failed
  Short,  // the source delivered fewer bytes than the layout recorded
  Ring,   // the ring gave no block (the consumer stopped or aborted)
};

class QEL_EXPORT CCdpWriter {
 public:
  // mode 1 on a CD-ROM XA image.
  CCdpWriter(CCdxAsyncIO* ring, int mode, DWORD blockSize, DWORD dataOffset);
  CCdpWriter(const CCdpWriter&) = delete;
  CCdpWriter& operator=(const CCdpWriter&) = delete;
  // Writers that capture or redirect blocks derive from this one.
  virtual ~CCdpWriter() = default;

  virtual BOOL WriteBytes(const BYTE* bytes, DWORD count);
  virtual BOOL WriteBlocks(const BYTE* block, DWORD count);

  // Starts an item of `sectors` sectors. `format` null: plain data;
  // `zeroFill`: Form 2 zero sectors. `lastBits` (EOR 0x01, EOF 0x80) go into
  // the submode of the item's last sector. 0 when a sector does not fit into
  // a stream block.
  BOOL BeginItem(const SCdpItemFormat* format, bool zeroFill, DWORD sectors, BYTE lastBits);
  BOOL WriteZeros(DWORD count);
  BOOL WriteZeroBlocks(DWORD count);
  // Zero bytes up to the end of the current sector (nothing when it is
  // empty).
  BOOL PadSector();
  // Copies `bytes` bytes of one entry from the source, sector by sector.
  // Every sector is filled completely except the entry's last; a source that
  // ends early (a read that delivers nothing while bytes remain) or that
  // fails makes the copy fail.
  BOOL CopyEntryData(CCdpFileSysInterface* source, CCdpObject::EObjectType type, DWORD sourceValue, ULONGLONG bytes);
  // What made the last CopyEntryData fail (None after a success), and how
  // many bytes of the entry were still missing then.
  ECopyFault CopyFault() const { return m_copyFault; }
  // TRUE when the last BeginItem refused its item: a sector of its form
  // does not fit into a stream block.
  bool ItemRefused() const { return m_itemRefused; }
  ULONGLONG CopyMissing() const { return m_copyMissing; }
  // Drops the current block (after an abort).
  void ClearBlock() { m_block = nullptr; }

  ULONGLONG BytesWritten() const { return m_bytesWritten; }
  DWORD BlockSize() const { return m_blockSize; }
  DWORD DataOffset() const { return m_dataOffset; }
  DWORD UserSize() const { return m_userSize; }

 private:
  BYTE* StartSector();
  BOOL FinishSector();
  // Copies whole plain sectors straight into one request of the ring
  // (answers FALSE with m_copyFault set on failure); `bytes` is reduced by
  // the bytes delivered.
  BOOL CopyRun(CCdpFileSysInterface* source, void* handle, ULONGLONG& bytes);
  // Copies the entry's whole sectors from the source into the ring's file
  // inside the kernel; `bytes` is reduced by what went there. FALSE when
  // not every whole sector could go that way: with m_copyFault set on a
  // fault, else the caller reads the rest.
  BOOL CopyDirect(CCdpFileSysInterface* source, void* handle, ULONGLONG& bytes);
  void Defaults();

  int m_mode;
  DWORD m_blockSize;
  DWORD m_dataOffset;
  BYTE m_subheader[4];
  DWORD m_nodeFlags;
  BYTE m_lastBits;
  DWORD m_fill;
  DWORD m_sectorsLeft;
  BYTE* m_block;
  CCdxAsyncIO* m_ring;
  ULONGLONG m_bytesWritten;
  DWORD m_userSize;
  DWORD m_itemOffset;
  ECopyFault m_copyFault = ECopyFault::None;
  ULONGLONG m_copyMissing = 0;
  bool m_itemRefused = false;
};
