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
  // The first problem, as path and reason apart.
  const std::string& FirstErrorPath() const { return m_firstPath; }
  const std::string& FirstErrorReason() const { return m_firstReason; }
  void SetLog(CCdxLog* log) { m_log = log; }
  // Where the data of a source value comes from (a path of the local disk),
  // empty when the source cannot say.
  virtual std::string SourcePath(DWORD sourceValue) const { return std::string(); }
  // Why the last Open or Read failed, empty when the source cannot say.
  const std::string& LastProblem() const { return m_lastProblem; }

 protected:
  // Keeps the problem and logs it ("<path> cannot go into the image:
  // <reason>.") with the whole path.
  void LayoutError(const std::string& path, const std::string& reason);
  void SetLastProblem(std::string problem) { m_lastProblem = std::move(problem); }

 private:
  std::vector<std::string> m_errors;
  std::string m_firstPath, m_firstReason;
  std::string m_lastProblem;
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
  long long CopyInto(void* data, int fd, ULONGLONG bytes) override;

  // Full path of a source value.
  const std::string& PathOf(DWORD sourceValue) const;
  std::string SourcePath(DWORD sourceValue) const override {
    return sourceValue < m_paths.size() ? m_paths[sourceValue].path : std::string();
  }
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
