// The image file a job writes, removed or renamed when the run failed.
#include "jobs/image_target.h"

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

CImageTarget::CImageTarget(const CString& path, BOOL keepsEarlier) : m_path(path) {
  struct stat st {};
  if (!m_path.IsEmpty() && stat(static_cast<LPCSTR>(m_path), &st) == 0 && S_ISREG(st.st_mode)) {
    m_existed = TRUE;
    m_size = st.st_size;
    m_modified = st.st_mtim;
    m_inode = st.st_ino;
  }
  m_keepsEarlier = keepsEarlier && m_existed && m_size > 0;
}

BOOL CImageTarget::Failed(CCdxLog* log, LPCSTR source) const {
  if (m_path.IsEmpty()) return FALSE;
  const std::string path = static_cast<LPCSTR>(m_path);
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return FALSE;
  const bool changed = !m_existed || st.st_ino != m_inode || st.st_size != m_size ||
                       st.st_mtim.tv_sec != m_modified.tv_sec || st.st_mtim.tv_nsec != m_modified.tv_nsec;
  if (!changed) return FALSE;
  // A file that the run only created (the recorder makes an empty image
  // when it mounts a new name) goes without a word.
  if (!m_existed && st.st_size == 0) {
    unlink(path.c_str());
    return FALSE;
  }
  if (m_keepsEarlier) {
    std::string kept = path + ".incomplete";
    for (unsigned n = 1; access(kept.c_str(), F_OK) == 0 && n < 10000; ++n)
      kept = path + "." + std::to_string(n) + ".incomplete";
    if (rename(path.c_str(), kept.c_str()) == 0) {
      if (log != nullptr) log->Event(source, 2, 3, kEvtImageKept, static_cast<DWORD>(-1), path.c_str(), kept.c_str());
      return TRUE;
    }
  }
  unlink(path.c_str());
  if (log != nullptr) log->Event(source, 2, 3, kEvtImageRemoved, static_cast<DWORD>(-1), path.c_str());
  return TRUE;
}
