// The image file a job writes, watched over the run: a file that the run
// changed but did not write whole must not stay under its name looking like
// a good image (an ISO reader takes a cut-off ISO file for a whole one).
#pragma once

#include <sys/types.h>

#include <ctime>

#include "core/log.h"
#include "mfc/cstring.h"

// Events of an image file not written whole (error, level 3; the file, and
// the name it was kept under).
inline constexpr DWORD kEvtImageRemoved = 6647;
inline constexpr DWORD kEvtImageKept = 6648;

class CImageTarget {
 public:
  // Notes the file as it is before the run. `keepsEarlier`: the run appends
  // to what the file holds (a native image with sessions), so what it held
  // before is still inside after a failed run.
  CImageTarget(const CString& path, BOOL keepsEarlier);

  // After a run that did not write the image whole: when the run changed
  // the file, a file that held an image before and keeps it is renamed to
  // "<name>.incomplete" (a free number before ".incomplete" when that name
  // is taken), any other is removed; the event says which. A file the run
  // left as it was, or made empty and new, is left alone or removed
  // without an event. Answers TRUE when an event was logged.
  BOOL Failed(CCdxLog* log, LPCSTR source) const;

  const CString& Path() const { return m_path; }

 private:
  CString m_path;
  BOOL m_keepsEarlier = FALSE;
  BOOL m_existed = FALSE;
  off_t m_size = 0;
  timespec m_modified{};
  ino_t m_inode = 0;
};
