// Whether a layout source path may be opened for reading. A named pipe,
// socket or device found where a file was expected is never opened: opening
// a named pipe for reading waits for a writer that may never come, and a
// device or socket has no contents to copy onto a disc.
#pragma once

#include <sys/stat.h>

#include "mfc/cstring.h"

// Warning of the layout's addition (the path): a named pipe, socket or device
// was left out of the layout.
inline constexpr UINT kMsgSpecialFileLeftOut = 6650;

// TRUE when `path` (its link target for a symbolic link) is a regular file.
inline BOOL IsRegularSourceFile(const CString& path) {
  struct stat st {};
  return ::stat(path.GetString(), &st) == 0 && S_ISREG(st.st_mode) ? TRUE : FALSE;
}

// TRUE when `path` exists (as a link target) and is neither a regular file
// nor a folder.
inline BOOL IsSpecialSourceFile(const CString& path) {
  struct stat st {};
  return ::stat(path.GetString(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode) ? TRUE : FALSE;
}
