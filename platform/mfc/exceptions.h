// The framework's exceptions. They are thrown by pointer and deleted by the
// catcher:
//
//   try { ... } catch (CFileException* e) { ...; e->Delete(); }
//
// The TRY/CATCH/END_CATCH macros delete the caught exception when the CATCH
// block ends unless THROW_LAST rethrows it.
#pragma once

#include "mfc/cstring.h"
#include "mfc/object.h"
#include "mfc/throw.h"

class QEL_EXPORT CException : public CObject {
  DECLARE_DYNAMIC(CException)
 public:
  explicit CException(BOOL bAutoDelete = TRUE) : m_bAutoDelete(bAutoDelete) {}
  ~CException() override;

  // Deletes the exception unless it lives in static storage.
  void Delete();
  // Copies a text that describes the error (at most nMaxError - 1 bytes and
  // a terminator). FALSE when there is none.
  virtual BOOL GetErrorMessage(LPTSTR lpszError, UINT nMaxError, UINT* pnHelpContext = nullptr) const;
  // The same text as a CString.
  CString GetErrorText() const;
  // Shows the error text in a message box (the win32 layer's handler).
  virtual int ReportError(UINT nType = 0x10 /* MB_ICONERROR */, UINT nMessageID = 0) const;

  BOOL m_bAutoDelete;

 protected:
  static BOOL CopyMessage(LPCTSTR text, LPTSTR lpszError, UINT nMaxError);
};

class QEL_EXPORT CMemoryException : public CException {
  DECLARE_DYNAMIC(CMemoryException)
 public:
  explicit CMemoryException(BOOL bAutoDelete = TRUE) : CException(bAutoDelete) {}
  BOOL GetErrorMessage(LPTSTR lpszError, UINT nMaxError, UINT* pnHelpContext = nullptr) const override;
};

class QEL_EXPORT CNotSupportedException : public CException {
  DECLARE_DYNAMIC(CNotSupportedException)
 public:
  explicit CNotSupportedException(BOOL bAutoDelete = TRUE) : CException(bAutoDelete) {}
  BOOL GetErrorMessage(LPTSTR lpszError, UINT nMaxError, UINT* pnHelpContext = nullptr) const override;
};

class QEL_EXPORT CInvalidArgException : public CException {
  DECLARE_DYNAMIC(CInvalidArgException)
 public:
  explicit CInvalidArgException(BOOL bAutoDelete = TRUE) : CException(bAutoDelete) {}
  BOOL GetErrorMessage(LPTSTR lpszError, UINT nMaxError, UINT* pnHelpContext = nullptr) const override;
};

// The user aborted an operation (and was already told why).
class QEL_EXPORT CUserException : public CException {
  DECLARE_DYNAMIC(CUserException)
 public:
  explicit CUserException(BOOL bAutoDelete = TRUE) : CException(bAutoDelete) {}
};

class QEL_EXPORT CFileException : public CException {
  DECLARE_DYNAMIC(CFileException)
 public:
  enum {
    none = 0,
    genericException = 1,
    fileNotFound = 2,
    badPath = 3,
    tooManyOpenFiles = 4,
    accessDenied = 5,
    invalidFile = 6,
    removeCurrentDir = 7,
    directoryFull = 8,
    badSeek = 9,
    hardIO = 10,
    sharingViolation = 11,
    lockViolation = 12,
    diskFull = 13,
    endOfFile = 14,
  };

  explicit CFileException(int cause = none, LONG lOsError = -1, LPCTSTR lpszArchiveName = nullptr)
      : m_cause(cause), m_lOsError(lOsError), m_strFileName(lpszArchiveName) {}

  // The cause for a Win32 error code.
  static int OsErrorToException(LONG lOsError);
  // The cause for an errno value.
  static int ErrnoToException(int nErrno);
  [[noreturn]] static void ThrowOsError(LONG lOsError, LPCTSTR lpszFileName = nullptr);
  [[noreturn]] static void ThrowErrno(int nErrno, LPCTSTR lpszFileName = nullptr);

  BOOL GetErrorMessage(LPTSTR lpszError, UINT nMaxError, UINT* pnHelpContext = nullptr) const override;

  int m_cause;
  LONG m_lOsError;
  CString m_strFileName;
};

class QEL_EXPORT CArchiveException : public CException {
  DECLARE_DYNAMIC(CArchiveException)
 public:
  enum {
    none = 0,
    genericException = 1,
    readOnly = 2,   // a write to an archive opened for loading
    endOfFile = 3,  // the data ended early, or a count or length exceeds it
    writeOnly = 4,  // a read from an archive opened for storing
    badIndex = 5,   // an object or class reference that the archive never defined
    badClass = 6,   // an unknown class name, or an object of an unexpected class
    badSchema = 7,  // a class stored with another schema number
    bufferFull = 8,
  };

  explicit CArchiveException(int cause = none, LPCTSTR lpszArchiveName = nullptr)
      : m_cause(cause), m_strFileName(lpszArchiveName) {}

  BOOL GetErrorMessage(LPTSTR lpszError, UINT nMaxError, UINT* pnHelpContext = nullptr) const override;

  int m_cause;
  CString m_strFileName;
};

[[noreturn]] QEL_EXPORT void AfxThrowFileException(int cause, LONG lOsError, LPCTSTR lpszFileName);
[[noreturn]] QEL_EXPORT void AfxThrowArchiveException(int cause, LPCTSTR lpszArchiveName);

// Deletes a caught exception when a CATCH block ends.
class QelCatchGuard {
 public:
  explicit QelCatchGuard(CException* e) : e_(e) {}
  ~QelCatchGuard() {
    if (e_ != nullptr) e_->Delete();
  }
  void Release() { e_ = nullptr; }
  QelCatchGuard(const QelCatchGuard&) = delete;
  QelCatchGuard& operator=(const QelCatchGuard&) = delete;

 private:
  CException* e_;
};

#define TRY try {
#define CATCH(class_name, e) \
  }                          \
  catch (class_name * e) {   \
    QelCatchGuard qel_catch_guard_(e);
#define AND_CATCH(class_name, e) CATCH(class_name, e)
#define END_CATCH }
#define CATCH_ALL(e) CATCH(CException, e)
#define AND_CATCH_ALL(e) CATCH(CException, e)
#define END_CATCH_ALL }
#define THROW(e) throw(e)
#define THROW_LAST()            \
  do {                          \
    qel_catch_guard_.Release(); \
    throw;                      \
  } while (0)
