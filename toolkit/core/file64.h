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
  // Flushes and closes an open file; a file that this object created and
  // that is still empty is deleted. File errors on the way are discarded.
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
};
