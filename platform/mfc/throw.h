// Raising the framework's exceptions. Exceptions are thrown by pointer, as
// code written for the framework expects: `catch (CException* e) { ...;
// e->Delete(); }`. The classes themselves are declared in exceptions.h.
#pragma once

#include "win32/types.h"

class CString;

[[noreturn]] QEL_EXPORT void AfxThrowMemoryException();
[[noreturn]] QEL_EXPORT void AfxThrowInvalidArgException();
[[noreturn]] QEL_EXPORT void AfxThrowNotSupportedException();
[[noreturn]] QEL_EXPORT void AfxThrowUserException();
[[noreturn]] QEL_EXPORT void AfxThrowFileException(int cause, LONG lOsError = -1, LPCTSTR lpszFileName = nullptr);
[[noreturn]] QEL_EXPORT void AfxThrowArchiveException(int cause, LPCTSTR lpszArchiveName = nullptr);
