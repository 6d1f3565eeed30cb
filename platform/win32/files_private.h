// Helpers shared by the file, directory-search and volume sources of the
// kernel layer; not part of its interface.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <string>

#include "win32/files.h"

namespace win32::detail {

// What the layer needs to know about a file or folder.
struct FileInfo {
  bool isDirectory = false;
  mode_t mode = 0;
  uint64_t size = 0;
  FILETIME creation{};
  FILETIME lastAccess{};
  FILETIME lastWrite{};
};

FILETIME FileTimeFromTimespec(const struct timespec& ts);
struct timespec TimespecFromFileTime(const FILETIME& ft);

// Fills `info` for a path (symbolic links followed); false with errno set.
bool QueryFileInfo(const std::string& path, FileInfo* info);

// The Windows attribute bits of a file: `name` is its last component.
DWORD AttributesOf(const std::string& path, const std::string& name, const FileInfo& info);

// The last error for a failed call on `path` from errno: a missing file in a
// missing folder gives ERROR_PATH_NOT_FOUND, as Windows answers.
DWORD SetLastErrorForPath(const std::string& path, int err);

// The last component of a normalised path ("" for "/").
std::string LastComponent(const std::string& path);
// The folder part of a normalised path ("." when there is none).
std::string ParentOf(const std::string& path);

}  // namespace win32::detail
