#include "mfc/file.h"

#include <cstring>

#include "mfc/paths.h"
#include "win32/errors.h"
#include "win32/files.h"
#include "win32/kobject.h"

IMPLEMENT_DYNAMIC(CFile, CObject)

const HANDLE CFile::hFileNull = INVALID_HANDLE_VALUE;

CFile::CFile() : m_hFile(hFileNull), m_bCloseOnDelete(FALSE), m_bRefHeld(FALSE) {}

CFile::CFile(HANDLE hFile) : m_hFile(hFile), m_bCloseOnDelete(FALSE), m_bRefHeld(FALSE) {}

CFile::CFile(LPCTSTR lpszFileName, UINT nOpenFlags) : CFile() {
  CFileException e;
  if (!Open(lpszFileName, nOpenFlags, &e)) AfxThrowFileException(e.m_cause, e.m_lOsError, e.m_strFileName);
}

CFile::CFile(const CFile& other)
    : CObject(other),
      m_hFile(other.m_hFile),
      m_bCloseOnDelete(other.m_bCloseOnDelete),
      m_strFileName(other.m_strFileName),
      m_bRefHeld(FALSE) {
  if (win32::KernelObject* object = win32::FromHandle(m_hFile)) {
    object->AddRef();
    m_bRefHeld = TRUE;
  }
}

CFile& CFile::operator=(const CFile& other) {
  if (this == &other) return *this;
  if (win32::KernelObject* object = win32::FromHandle(other.m_hFile)) object->AddRef();
  // Let go of what this object referred to before.
  if (m_hFile != hFileNull && m_bRefHeld) {
    if (win32::KernelObject* mine = win32::FromHandle(m_hFile)) mine->Release();
  }
  m_hFile = other.m_hFile;
  m_bCloseOnDelete = other.m_bCloseOnDelete;
  m_strFileName = other.m_strFileName;
  m_bRefHeld = win32::FromHandle(m_hFile) != nullptr ? TRUE : FALSE;
  return *this;
}

CFile::~CFile() {
  if (m_hFile == hFileNull) return;
  if (m_bCloseOnDelete) {
    Abort();
  } else if (m_bRefHeld) {
    if (win32::KernelObject* object = win32::FromHandle(m_hFile)) object->Release();
  }
  m_hFile = hFileNull;
}

void CFile::ThrowLastError() const {
  DWORD err = GetLastError();
  CFileException::ThrowOsError(static_cast<LONG>(err == 0 ? ERROR_GEN_FAILURE : err), m_strFileName);
}

BOOL CFile::Open(LPCTSTR lpszFileName, UINT nOpenFlags, CFileException* pError) {
  if (pError != nullptr) {
    pError->m_cause = CFileException::none;
    pError->m_lOsError = 0;
    pError->m_strFileName = lpszFileName;
  }
  if (m_hFile != hFileNull) {
    // Already open: refuse rather than leak the open handle.
    if (pError != nullptr) {
      pError->m_cause = CFileException::genericException;
      pError->m_lOsError = ERROR_INVALID_PARAMETER;
    }
    return FALSE;
  }
  if (lpszFileName == nullptr || *lpszFileName == 0) {
    if (pError != nullptr) {
      pError->m_cause = CFileException::badPath;
      pError->m_lOsError = ERROR_INVALID_NAME;
    }
    return FALSE;
  }
  m_bCloseOnDelete = FALSE;
  CString full;
  if (!AfxFullPath(full, lpszFileName)) full = lpszFileName;
  m_strFileName = full;

  DWORD access;
  switch (nOpenFlags & 3) {
    case modeRead: access = GENERIC_READ; break;
    case modeWrite: access = GENERIC_WRITE; break;
    case modeReadWrite: access = GENERIC_READ | GENERIC_WRITE; break;
    default:
      if (pError != nullptr) {
        pError->m_cause = CFileException::genericException;
        pError->m_lOsError = ERROR_INVALID_PARAMETER;
      }
      return FALSE;
  }
  DWORD share;
  switch (nOpenFlags & 0x70) {
    case shareDenyWrite: share = FILE_SHARE_READ; break;
    case shareDenyRead: share = FILE_SHARE_WRITE; break;
    case shareDenyNone: share = FILE_SHARE_READ | FILE_SHARE_WRITE; break;
    default: share = 0; break;  // shareCompat and shareExclusive
  }
  DWORD disposition = OPEN_EXISTING;
  if (nOpenFlags & modeCreate) disposition = (nOpenFlags & modeNoTruncate) ? OPEN_ALWAYS : CREATE_ALWAYS;
  DWORD flags = FILE_ATTRIBUTE_NORMAL;
  if (nOpenFlags & osNoBuffer) flags |= FILE_FLAG_NO_BUFFERING;
  if (nOpenFlags & osWriteThrough) flags |= FILE_FLAG_WRITE_THROUGH;
  if (nOpenFlags & osRandomAccess) flags |= FILE_FLAG_RANDOM_ACCESS;
  if (nOpenFlags & osSequentialScan) flags |= FILE_FLAG_SEQUENTIAL_SCAN;

  HANDLE h = CreateFile(full, access, share, nullptr, disposition, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD err = GetLastError();
    if (pError != nullptr) {
      pError->m_lOsError = static_cast<LONG>(err);
      pError->m_cause = CFileException::OsErrorToException(static_cast<LONG>(err));
      if (pError->m_cause == CFileException::none) pError->m_cause = CFileException::genericException;
    }
    return FALSE;
  }
  m_hFile = h;
  m_bCloseOnDelete = TRUE;
  m_bRefHeld = TRUE;
  return TRUE;
}

UINT CFile::Read(void* lpBuf, UINT nCount) {
  if (nCount == 0) return 0;
  if (lpBuf == nullptr) AfxThrowInvalidArgException();
  DWORD done = 0;
  if (!ReadFile(m_hFile, lpBuf, nCount, &done, nullptr)) ThrowLastError();
  return done;
}

void CFile::Write(const void* lpBuf, UINT nCount) {
  if (nCount == 0) return;
  if (lpBuf == nullptr) AfxThrowInvalidArgException();
  DWORD done = 0;
  if (!WriteFile(m_hFile, lpBuf, nCount, &done, nullptr)) ThrowLastError();
  // A short write means the medium is full.
  if (done != nCount) AfxThrowFileException(CFileException::diskFull, ERROR_DISK_FULL, m_strFileName);
}

ULONGLONG CFile::Seek(LONGLONG lOff, UINT nFrom) {
  if (nFrom > end) AfxThrowInvalidArgException();
  LARGE_INTEGER distance;
  distance.QuadPart = lOff;
  LARGE_INTEGER result;
  result.QuadPart = 0;
  if (!SetFilePointerEx(m_hFile, distance, &result, nFrom)) ThrowLastError();
  return static_cast<ULONGLONG>(result.QuadPart);
}

ULONGLONG CFile::GetPosition() const {
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  LARGE_INTEGER result;
  result.QuadPart = 0;
  if (!SetFilePointerEx(m_hFile, zero, &result, FILE_CURRENT)) ThrowLastError();
  return static_cast<ULONGLONG>(result.QuadPart);
}

ULONGLONG CFile::SeekToEnd() { return Seek(0, end); }

void CFile::SeekToBegin() { Seek(0, begin); }

ULONGLONG CFile::GetLength() const {
  LARGE_INTEGER size;
  size.QuadPart = 0;
  if (!GetFileSizeEx(m_hFile, &size)) ThrowLastError();
  return static_cast<ULONGLONG>(size.QuadPart);
}

void CFile::SetLength(ULONGLONG dwNewLen) {
  Seek(static_cast<LONGLONG>(dwNewLen), begin);
  if (!SetEndOfFile(m_hFile)) ThrowLastError();
}

void CFile::LockRange(ULONGLONG dwPos, ULONGLONG dwCount) {
  OVERLAPPED ov;
  std::memset(&ov, 0, sizeof ov);
  ov.Offset = static_cast<DWORD>(dwPos);
  ov.OffsetHigh = static_cast<DWORD>(dwPos >> 32);
  if (!LockFileEx(m_hFile, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, static_cast<DWORD>(dwCount),
                  static_cast<DWORD>(dwCount >> 32), &ov)) {
    ThrowLastError();
  }
}

void CFile::UnlockRange(ULONGLONG dwPos, ULONGLONG dwCount) {
  OVERLAPPED ov;
  std::memset(&ov, 0, sizeof ov);
  ov.Offset = static_cast<DWORD>(dwPos);
  ov.OffsetHigh = static_cast<DWORD>(dwPos >> 32);
  if (!UnlockFileEx(m_hFile, 0, static_cast<DWORD>(dwCount), static_cast<DWORD>(dwCount >> 32), &ov)) {
    ThrowLastError();
  }
}

void CFile::Flush() {
  if (m_hFile == hFileNull) return;
  if (!FlushFileBuffers(m_hFile)) ThrowLastError();
}

void CFile::Close() {
  BOOL ok = TRUE;
  DWORD err = 0;
  if (m_hFile != hFileNull) {
    ok = CloseHandle(m_hFile);
    if (!ok) err = GetLastError();
  }
  m_hFile = hFileNull;
  m_bCloseOnDelete = FALSE;
  m_bRefHeld = FALSE;
  m_strFileName.Empty();
  if (!ok) CFileException::ThrowOsError(static_cast<LONG>(err == 0 ? ERROR_INVALID_HANDLE : err));
}

void CFile::Abort() {
  if (m_hFile != hFileNull) CloseHandle(m_hFile);
  m_hFile = hFileNull;
  m_bCloseOnDelete = FALSE;
  m_bRefHeld = FALSE;
  m_strFileName.Empty();
}

CFile* CFile::Duplicate() const {
  if (m_hFile == hFileNull) return nullptr;
  HANDLE dup = nullptr;
  if (!DuplicateHandle(QEL_PSEUDO_PROCESS_HANDLE, m_hFile, QEL_PSEUDO_PROCESS_HANDLE, &dup, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    ThrowLastError();
  }
  CFile* copy = new CFile(dup);
  copy->m_bCloseOnDelete = m_bCloseOnDelete;
  copy->m_bRefHeld = TRUE;
  copy->m_strFileName = m_strFileName;
  return copy;
}

UINT CFile::GetBufferPtr(UINT, UINT, void** ppBufStart, void** ppBufMax) {
  if (ppBufStart != nullptr) *ppBufStart = nullptr;
  if (ppBufMax != nullptr) *ppBufMax = nullptr;
  return 0;
}

CString CFile::GetFileName() const {
  CString name;
  AfxGetFileName(m_strFileName, name);
  return name;
}

CString CFile::GetFileTitle() const {
  CString title;
  AfxGetFileTitle(m_strFileName, title);
  return title;
}

CString CFile::GetFilePath() const { return m_strFileName; }

void CFile::SetFilePath(LPCTSTR lpszNewName) {
  if (lpszNewName == nullptr) AfxThrowInvalidArgException();
  m_strFileName = lpszNewName;
}

void CFile::Rename(LPCTSTR lpszOldName, LPCTSTR lpszNewName) {
  if (!MoveFile(lpszOldName, lpszNewName)) {
    CFileException::ThrowOsError(static_cast<LONG>(GetLastError()), lpszOldName);
  }
}

void CFile::Remove(LPCTSTR lpszFileName) {
  if (!DeleteFile(lpszFileName)) CFileException::ThrowOsError(static_cast<LONG>(GetLastError()), lpszFileName);
}

namespace {

CTime TimeOf(const FILETIME& ft) {
  if (ft.dwLowDateTime == 0 && ft.dwHighDateTime == 0) return CTime();
  return CTime(ft);
}

void CopyName(CFileStatus& rStatus, const CString& name) {
  size_t n = static_cast<size_t>(name.GetLength());
  if (n > MAX_PATH - 1) n = MAX_PATH - 1;
  std::memcpy(rStatus.m_szFullName, name.GetString(), n);
  rStatus.m_szFullName[n] = 0;
}

}  // namespace

BOOL CFile::GetStatus(LPCTSTR lpszFileName, CFileStatus& rStatus) {
  std::memset(rStatus.m_szFullName, 0, sizeof rStatus.m_szFullName);
  CString full;
  if (lpszFileName == nullptr || !AfxFullPath(full, lpszFileName)) return FALSE;
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesEx(full, GetFileExInfoStandard, &data)) return FALSE;
  rStatus.m_ctime = TimeOf(data.ftCreationTime);
  rStatus.m_atime = TimeOf(data.ftLastAccessTime);
  rStatus.m_mtime = TimeOf(data.ftLastWriteTime);
  if (rStatus.m_ctime.GetTime() == 0) rStatus.m_ctime = rStatus.m_mtime;
  if (rStatus.m_atime.GetTime() == 0) rStatus.m_atime = rStatus.m_mtime;
  rStatus.m_size = (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  rStatus.m_attribute = static_cast<BYTE>(data.dwFileAttributes & ~FILE_ATTRIBUTE_NORMAL & 0xFF);
  rStatus.m_padding = 0;
  CopyName(rStatus, full);
  return TRUE;
}

BOOL CFile::GetStatus(CFileStatus& rStatus) const {
  std::memset(rStatus.m_szFullName, 0, sizeof rStatus.m_szFullName);
  rStatus.m_padding = 0;
  if (m_hFile == hFileNull) return FALSE;
  FILETIME created, accessed, written;
  if (!GetFileTime(m_hFile, &created, &accessed, &written)) return FALSE;
  rStatus.m_ctime = TimeOf(created);
  rStatus.m_atime = TimeOf(accessed);
  rStatus.m_mtime = TimeOf(written);
  if (rStatus.m_ctime.GetTime() == 0) rStatus.m_ctime = rStatus.m_mtime;
  if (rStatus.m_atime.GetTime() == 0) rStatus.m_atime = rStatus.m_mtime;
  LARGE_INTEGER size;
  if (!GetFileSizeEx(m_hFile, &size)) return FALSE;
  rStatus.m_size = static_cast<ULONGLONG>(size.QuadPart);
  rStatus.m_attribute = 0;
  if (!m_strFileName.IsEmpty()) {
    DWORD attributes = GetFileAttributes(m_strFileName);
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      rStatus.m_attribute = static_cast<BYTE>(attributes & ~FILE_ATTRIBUTE_NORMAL & 0xFF);
    }
  }
  CopyName(rStatus, m_strFileName);
  return TRUE;
}
