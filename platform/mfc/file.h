// CFile: a file opened through the win32 layer (m_hFile is its HANDLE),
// raising CFileException with the system error on failure.
//
// Copies: a CFile copy refers to the same handle, path and close-on-delete
// flag as the original; both read and write through the one open file and
// its one position. Each copy holds its own reference to the handle's
// object, so the file stays open until the last copy lets go (Close, Abort,
// or destruction), and closing through one copy never leaves the other
// pointing at freed memory.
#pragma once

#include "mfc/ctime.h"
#include "mfc/cstring.h"
#include "mfc/exceptions.h"
#include "mfc/object.h"
#include "win32/types.h"

struct QEL_EXPORT CFileStatus {
  CTime m_ctime;     // creation time
  CTime m_mtime;     // last write time
  CTime m_atime;     // last access time
  ULONGLONG m_size;  // bytes
  BYTE m_attribute;  // CFile::Attribute bits
  BYTE m_padding;
  char m_szFullName[MAX_PATH];  // absolute path, cut to MAX_PATH - 1 bytes
};

class QEL_EXPORT CFile : public CObject {
  DECLARE_DYNAMIC(CFile)
 public:
  enum OpenFlags : UINT {
    modeRead = 0x00000,
    modeWrite = 0x00001,
    modeReadWrite = 0x00002,
    shareCompat = 0x00000,
    shareExclusive = 0x00010,
    shareDenyWrite = 0x00020,
    shareDenyRead = 0x00030,
    shareDenyNone = 0x00040,
    modeNoInherit = 0x00080,
    modeCreate = 0x01000,
    modeNoTruncate = 0x02000,
    typeText = 0x04000,
    typeBinary = 0x08000,
    osNoBuffer = 0x10000,
    osWriteThrough = 0x20000,
    osRandomAccess = 0x40000,
    osSequentialScan = 0x80000,
  };
  enum Attribute : BYTE {
    normal = 0x00,
    readOnly = 0x01,
    hidden = 0x02,
    system = 0x04,
    volume = 0x08,
    directory = 0x10,
    archive = 0x20,
  };
  enum SeekPosition : UINT { begin = 0x0, current = 0x1, end = 0x2 };

  static const HANDLE hFileNull;

  CFile();
  // Attaches an open handle; the destructor leaves it open.
  explicit CFile(HANDLE hFile);
  // Opens the file; raises CFileException on failure.
  CFile(LPCTSTR lpszFileName, UINT nOpenFlags);
  CFile(const CFile& other);
  CFile& operator=(const CFile& other);
  ~CFile() override;

  operator HANDLE() const { return m_hFile; }

  virtual ULONGLONG GetPosition() const;
  BOOL GetStatus(CFileStatus& rStatus) const;
  virtual CString GetFileName() const;
  virtual CString GetFileTitle() const;
  virtual CString GetFilePath() const;
  virtual void SetFilePath(LPCTSTR lpszNewName);

  // FALSE on failure, with the cause, system error and name in *pError.
  virtual BOOL Open(LPCTSTR lpszFileName, UINT nOpenFlags, CFileException* pError = nullptr);

  static void Rename(LPCTSTR lpszOldName, LPCTSTR lpszNewName);
  static void Remove(LPCTSTR lpszFileName);
  // FALSE when no file or folder of that name exists.
  static BOOL GetStatus(LPCTSTR lpszFileName, CFileStatus& rStatus);

  ULONGLONG SeekToEnd();
  void SeekToBegin();

  virtual CFile* Duplicate() const;
  virtual ULONGLONG Seek(LONGLONG lOff, UINT nFrom);
  virtual void SetLength(ULONGLONG dwNewLen);
  virtual ULONGLONG GetLength() const;
  virtual UINT Read(void* lpBuf, UINT nCount);
  virtual void Write(const void* lpBuf, UINT nCount);
  virtual void LockRange(ULONGLONG dwPos, ULONGLONG dwCount);
  virtual void UnlockRange(ULONGLONG dwPos, ULONGLONG dwCount);
  // Closes without raising.
  virtual void Abort();
  virtual void Flush();
  virtual void Close();
  // Direct buffer access is not offered: returns 0.
  virtual UINT GetBufferPtr(UINT nCommand, UINT nCount = 0, void** ppBufStart = nullptr, void** ppBufMax = nullptr);

  HANDLE m_hFile;

 protected:
  BOOL m_bCloseOnDelete;
  CString m_strFileName;

 private:
  // This object holds one reference to m_hFile's object of its own (it
  // opened the file or is a copy), to be dropped when it lets go.
  BOOL m_bRefHeld;
  void ThrowLastError() const;
};
