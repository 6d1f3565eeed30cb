#include "mfc/exceptions.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "win32/errors.h"
#include "win32/msgbox.h"

IMPLEMENT_DYNAMIC(CException, CObject)
IMPLEMENT_DYNAMIC(CMemoryException, CException)
IMPLEMENT_DYNAMIC(CNotSupportedException, CException)
IMPLEMENT_DYNAMIC(CInvalidArgException, CException)
IMPLEMENT_DYNAMIC(CUserException, CException)
IMPLEMENT_DYNAMIC(CFileException, CException)
IMPLEMENT_DYNAMIC(CArchiveException, CException)

CException::~CException() = default;

void CException::Delete() {
  if (m_bAutoDelete) delete this;
}

BOOL CException::CopyMessage(LPCTSTR text, LPTSTR lpszError, UINT nMaxError) {
  if (lpszError == nullptr || nMaxError == 0) return FALSE;
  size_t n = std::strlen(text);
  if (n > nMaxError - 1) n = nMaxError - 1;
  std::memcpy(lpszError, text, n);
  lpszError[n] = 0;
  return TRUE;
}

BOOL CException::GetErrorMessage(LPTSTR lpszError, UINT nMaxError, UINT* pnHelpContext) const {
  if (pnHelpContext != nullptr) *pnHelpContext = 0;
  if (lpszError != nullptr && nMaxError > 0) lpszError[0] = 0;
  return FALSE;
}

CString CException::GetErrorText() const {
  char text[1024];
  if (!GetErrorMessage(text, sizeof text)) return CString();
  return CString(text);
}

int CException::ReportError(UINT nType, UINT nMessageID) const {
  CString text = GetErrorText();
  if (text.IsEmpty() && nMessageID != 0) text.LoadString(nMessageID);
  if (text.IsEmpty()) text = "An unexpected error occurred.";
  return MessageBox(nullptr, text, nullptr, nType);
}

BOOL CMemoryException::GetErrorMessage(LPTSTR lpszError, UINT nMaxError, UINT* pnHelpContext) const {
  if (pnHelpContext != nullptr) *pnHelpContext = 0;
  return CopyMessage("Out of memory.", lpszError, nMaxError);
}

BOOL CNotSupportedException::GetErrorMessage(LPTSTR lpszError, UINT nMaxError, UINT* pnHelpContext) const {
  if (pnHelpContext != nullptr) *pnHelpContext = 0;
  return CopyMessage("The operation is not supported.", lpszError, nMaxError);
}

BOOL CInvalidArgException::GetErrorMessage(LPTSTR lpszError, UINT nMaxError, UINT* pnHelpContext) const {
  if (pnHelpContext != nullptr) *pnHelpContext = 0;
  return CopyMessage("An invalid argument was passed.", lpszError, nMaxError);
}

// ---------------------------------------------------------------------------
// File exceptions

int CFileException::OsErrorToException(LONG lOsError) {
  switch (lOsError) {
    case 0: return none;
    case ERROR_FILE_NOT_FOUND: return fileNotFound;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_DIRECTORY: return badPath;
    case ERROR_TOO_MANY_OPEN_FILES: return tooManyOpenFiles;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return accessDenied;
    case ERROR_INVALID_HANDLE: return invalidFile;
    case ERROR_DIR_NOT_EMPTY: return removeCurrentDir;
    case ERROR_SEEK:
    case ERROR_NEGATIVE_SEEK: return badSeek;
    case ERROR_NOT_READY:
    case ERROR_CRC:
    case ERROR_WRITE_FAULT:
    case ERROR_READ_FAULT:
    case ERROR_GEN_FAILURE: return hardIO;
    case ERROR_SHARING_VIOLATION: return sharingViolation;
    case ERROR_LOCK_VIOLATION: return lockViolation;
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL: return diskFull;
    case ERROR_HANDLE_EOF: return endOfFile;
    default: return genericException;
  }
}

int CFileException::ErrnoToException(int nErrno) {
  switch (nErrno) {
    case 0: return none;
    case ENOENT: return fileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case EISDIR: return badPath;
    case EMFILE:
    case ENFILE: return tooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EEXIST: return accessDenied;
    case EBADF: return invalidFile;
    case ENOTEMPTY: return removeCurrentDir;
    case ESPIPE:
    case EINVAL: return badSeek;
    case EIO: return hardIO;
    case ETXTBSY: return sharingViolation;
    case EAGAIN: return lockViolation;
    case ENOSPC:
    case EFBIG: return diskFull;
    default: return genericException;
  }
}

void CFileException::ThrowOsError(LONG lOsError, LPCTSTR lpszFileName) {
  if (lOsError == 0) AfxThrowFileException(genericException, lOsError, lpszFileName);
  AfxThrowFileException(OsErrorToException(lOsError), lOsError, lpszFileName);
}

void CFileException::ThrowErrno(int nErrno, LPCTSTR lpszFileName) {
  AfxThrowFileException(ErrnoToException(nErrno), static_cast<LONG>(Win32ErrorFromErrno(nErrno)), lpszFileName);
}

BOOL CFileException::GetErrorMessage(LPTSTR lpszError, UINT nMaxError, UINT* pnHelpContext) const {
  if (pnHelpContext != nullptr) *pnHelpContext = static_cast<UINT>(m_cause);
  const char* what;
  switch (m_cause) {
    case none: what = "No error occurred"; break;
    case fileNotFound: what = "was not found"; break;
    case badPath: what = "contains an invalid path"; break;
    case tooManyOpenFiles: what = "could not be opened because too many files are open"; break;
    case accessDenied: what = "could not be accessed"; break;
    case invalidFile: what = "was accessed through an invalid handle"; break;
    case removeCurrentDir: what = "could not be removed because it is in use"; break;
    case directoryFull: what = "could not be created because the directory is full"; break;
    case badSeek: what = "could not be positioned"; break;
    case hardIO: what = "met a hardware I/O error"; break;
    case sharingViolation: what = "is in use by another program"; break;
    case lockViolation: what = "has a locked region"; break;
    case diskFull: what = "could not be written because the disk is full"; break;
    case endOfFile: what = "ended unexpectedly"; break;
    default: what = "met an unexpected error"; break;
  }
  CString text;
  if (m_cause == none) {
    text = "No error occurred.";
  } else {
    text.Format("The file %s %s.", m_strFileName.IsEmpty() ? "(unknown)" : m_strFileName.GetString(), what);
  }
  return CopyMessage(text, lpszError, nMaxError);
}

BOOL CArchiveException::GetErrorMessage(LPTSTR lpszError, UINT nMaxError, UINT* pnHelpContext) const {
  if (pnHelpContext != nullptr) *pnHelpContext = static_cast<UINT>(m_cause);
  const char* what;
  switch (m_cause) {
    case none: what = "no error"; break;
    case readOnly: what = "an attempt to write to an archive opened for reading"; break;
    case endOfFile: what = "an unexpected end of the data"; break;
    case writeOnly: what = "an attempt to read from an archive opened for writing"; break;
    case badIndex: what = "an invalid object or class reference"; break;
    case badClass: what = "an object of an unknown or unexpected class"; break;
    case badSchema: what = "an object stored with an unsupported version"; break;
    case bufferFull: what = "a full buffer"; break;
    default: what = "an unexpected format"; break;
  }
  CString text;
  text.Format("The archive %s could not be processed: %s.",
              m_strFileName.IsEmpty() ? "(unnamed)" : m_strFileName.GetString(), what);
  return CopyMessage(text, lpszError, nMaxError);
}

// ---------------------------------------------------------------------------
// Throwing

void AfxThrowMemoryException() {
  // Reporting a lack of memory must not need memory.
  static CMemoryException s_memoryException(FALSE);
  CMemoryException* e = new (std::nothrow) CMemoryException(TRUE);
  if (e == nullptr) e = &s_memoryException;
  throw e;
}

void AfxThrowInvalidArgException() { throw new CInvalidArgException(); }

void AfxThrowNotSupportedException() { throw new CNotSupportedException(); }

void AfxThrowUserException() { throw new CUserException(); }

void AfxThrowFileException(int cause, LONG lOsError, LPCTSTR lpszFileName) {
  throw new CFileException(cause, lOsError, lpszFileName);
}

void AfxThrowArchiveException(int cause, LPCTSTR lpszArchiveName) {
  throw new CArchiveException(cause, lpszArchiveName);
}
