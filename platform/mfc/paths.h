// Path helpers of the framework. Both "\" and "/" separate path parts on
// input; results use "/".
#pragma once

#include "mfc/cstring.h"
#include "win32/types.h"

// The absolute, normalised form of a path: relative paths are taken from the
// current directory, "." and ".." parts and repeated separators are folded
// (lexically; links are not followed). FALSE for an empty path or when the
// current directory is unknown. The buffer form holds MAX_PATH bytes; a
// longer result is refused with FALSE and an empty buffer.
QEL_EXPORT BOOL AfxFullPath(LPTSTR lpszPathOut, LPCTSTR lpszFileIn);
QEL_EXPORT BOOL AfxFullPath(CString& strPathOut, LPCTSTR lpszFileIn);

// The root of a path: the mount point that holds it (the path's "drive"),
// with a trailing "/".
QEL_EXPORT void AfxGetRoot(LPCTSTR lpszPath, CString& strRoot);

// TRUE when both paths name the same file: equal full paths, or two names
// of one existing file.
QEL_EXPORT BOOL AfxComparePath(LPCTSTR lpszPath1, LPCTSTR lpszPath2);

// The name part of a path (after the last separator) and its title (the
// name without its last extension). The buffer forms return 0 on success,
// otherwise the buffer size needed (including the terminator).
QEL_EXPORT UINT AfxGetFileName(LPCTSTR lpszPathName, LPTSTR lpszTitle, UINT nMax);
QEL_EXPORT UINT AfxGetFileTitle(LPCTSTR lpszPathName, LPTSTR lpszTitle, UINT nMax);
QEL_EXPORT void AfxGetFileName(LPCTSTR lpszPathName, CString& strName);
QEL_EXPORT void AfxGetFileTitle(LPCTSTR lpszPathName, CString& strTitle);
