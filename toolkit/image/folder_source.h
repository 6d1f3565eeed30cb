// The folder source: one folder of the local disk, recursively, as the
// image's tree.
//
// Every entry it reports is appended to its path table, and the entry's
// index there is its source value (0 = the folder itself). Symbolic links
// are followed; a link that leads back into a folder that is being listed
// is a loop. Problems of the walk — a folder that cannot be listed, an
// entry that cannot be examined or is no regular file or folder, a loop —
// are layout errors: they are kept with the path, logged when a log is
// attached, and LayoutFailed() answers non-zero; the walk itself goes on so
// that every problem is reported at once. A file whose size differs from
// the size reported during the walk cannot be opened.
#pragma once

#include <string>
#include <unordered_set>
#include <vector>

#include "image/filesys_interface.h"

class CCdxLog;

// A source that can tell that its walk was incomplete.
class QEL_EXPORT CCdpCheckedSource : public CCdpFileSysInterface {
 public:
  // Problems found so far, one text each ("<path>: <reason>").
  const std::vector<std::string>& LayoutErrors() const { return m_errors; }
  BOOL LayoutFailed() const { return m_errors.empty() ? FALSE : TRUE; }
  void SetLog(CCdxLog* log) { m_log = log; }

 protected:
  void LayoutError(const std::string& path, const std::string& reason);

 private:
  std::vector<std::string> m_errors;
  CCdxLog* m_log = nullptr;
};

class QEL_EXPORT CCdpBaseDirInterface : public CCdpCheckedSource {
 public:
  explicit CCdpBaseDirInterface(LPCSTR folder);
  ~CCdpBaseDirInterface() override;

  void* FindFirst(DWORD parent, CCdpObject* entry) override;
  int FindNext(void* find, CCdpObject* entry) override;
  int FindClose(void* find) override;
  void* Open(DWORD sourceValue, CCdpObject::EObjectType type) override;
  int Read(void* data, BYTE* buffer, DWORD requested, DWORD& delivered) override;
  int Close(void* data) override;

  // Full path of a source value.
  const std::string& PathOf(DWORD sourceValue) const;
  // Opens any regular file for Read and Close; fails when its size is not
  // `expectedSize` (the file changed since the layout).
  void* OpenPath(const std::string& path, ULONGLONG expectedSize);

 private:
  struct PathEntry {
    std::string path;
    bool folder;
    ULONGLONG size;
  };
  struct Listing;
  bool Fill(Listing& listing, CCdpObject* entry);

  std::vector<PathEntry> m_paths;
  std::unordered_set<std::string> m_open;  // device:inode of folders being listed
};
