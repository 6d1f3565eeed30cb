// A file with 64-bit positions and lengths, and a guarded open (Init64) that
// reports problems as toolkit message numbers instead of exceptions. Disc
// images and DVD sources exceed 4 GiB; the image recorder, the image sources,
// the image engine and the track codec read and write them through it.
#pragma once

#include "mfc/exceptions.h"
#include "mfc/file.h"
#include "win32/windows.h"

// Message numbers answered by CFile64::Init64.
constexpr DWORD kCdxMsgFileCannotOpen = 17521;  // cannot be opened or created
constexpr DWORD kCdxMsgFileIsFolder = 17524;    // the name is a folder
constexpr DWORD kCdxMsgFileReadOnly = 17525;    // the file is read-only

class QEL_EXPORT CFile64 : public CFile {
  DECLARE_DYNAMIC(CFile64)

 public:
  CFile64();
  explicit CFile64(HANDLE file);
  // Opens like CFile (raises CFileException on failure).
  CFile64(LPCSTR fileName, UINT openFlags);
  // Both objects then share one handle; only one of them may close it.
  CFile64(const CFile64& other);
  CFile64& operator=(const CFile64& other);
  ~CFile64() override;

  // Stores the name as the file path; a missing name raises the
  // invalid-argument exception.
  void SetFilePath(LPCSTR newName) override;

  // Opens `name` for reading (shared with other readers) or for writing
  // (exclusive); a missing file is created only when writing. `temporary`
  // deletes the file when it is closed. Returns 0, or 17521 (cannot open or
  // create; *systemError gets the system error code), 17524 (a folder) or
  // 17525 (read-only file asked for writing). An empty name only closes an
  // open file and returns 0. Never raises. The destructor does not close a
  // file opened here: call Deinit64 or Close.
  virtual DWORD Init64(LPCSTR name, BOOL forWriting, BOOL temporary, DWORD* systemError);
  // Closes an open file; a file that this object created and that is still
  // empty is deleted. Data written through this object since its last flush
  // is first brought to disk (fdatasync); a handle only read from is never
  // flushed. File errors on the way are discarded.
  virtual void Deinit64();
  virtual UINT Read64(void* buffer, UINT count);
  virtual void Write64(const void* buffer, UINT count);
  // origin: CFile::begin, CFile::current or CFile::end. Returns the new
  // position; raises CFileException on failure.
  virtual ULONGLONG Seek64(LONGLONG offset, UINT origin);
  virtual ULONGLONG GetPosition64();
  virtual ULONGLONG SeekToEnd64();
  virtual void SeekToBegin64();
  virtual ULONGLONG GetLength64();
  virtual void SetLength64(ULONGLONG length);
  virtual void LockRange64(ULONGLONG offset, ULONGLONG count);
  virtual void UnlockRange64(ULONGLONG offset, ULONGLONG count);

  // Every write goes through here, so that the object knows whether it has
  // data a close must bring to disk.
  void Write(const void* buffer, UINT count) override;
  // Brings file data and size to disk (fsync) / file data and the size only
  // (fdatasync). Raise CFileException on failure.
  void Flush() override;
  void FlushData();
  // True when data was written since the last flush.
  BOOL HasUnflushedData() const { return m_bUnflushed; }

  // Starts the write-back of a byte range without waiting for it
  // (sync_file_range), so that a later FlushData finds little left. With
  // `waitForIt` the call returns once the range is on its way to the disk
  // and written, which keeps the dirty data of a long sequential write to a
  // few windows. FALSE when the file system cannot do it (nothing changes).
  BOOL StartWriteBack(ULONGLONG offset, ULONGLONG count, BOOL waitForIt);

  // Copies up to `count` bytes from `source`'s position to this file's
  // position inside the kernel (copy_file_range, which shares the blocks on
  // file systems that can), advancing both positions. Answers the bytes
  // copied: fewer at the source's end; 0 with *unsupported set when the two
  // files cannot be copied this way (different file systems, an old
  // kernel): then the caller reads and writes. Raises CFileException on a
  // real read or write error.
  ULONGLONG CopyFrom(CFile64& source, ULONGLONG count, BOOL* unsupported);

  // Seek64 with a 32-bit offset, sign-extended.
  ULONGLONG Seek(LONG offset, UINT origin) { return Seek64(offset, origin); }

  // 1 and the record filled when a file or folder of that name exists.
  static BOOL GetStatus64(LPCSTR name, WIN32_FIND_DATA& data);

  // True when the open file was created by Init64 of this object.
  BOOL CreatedHere() const { return m_bCreatedHere; }

 protected:
  void ThrowLastError();
  // Set by Init64 when the file did not exist before; only such a file is
  // deleted by Deinit64 when it is left empty.
  BOOL m_bCreatedHere = FALSE;
  // Data was written (or the length changed) since the last flush.
  BOOL m_bUnflushed = FALSE;

 private:
  // The descriptor behind the handle; -1 when there is none.
  int Descriptor() const;
};
