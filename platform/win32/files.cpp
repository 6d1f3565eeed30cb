// File handles and file-system names over POSIX descriptors.
#include "win32/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "win32/files_private.h"
#include "win32/path_parts.h"

namespace win32 {
namespace {

// Win32 access bits that ask for reading or writing data.
constexpr DWORD kReadAccess = GENERIC_READ | GENERIC_ALL | FILE_READ_DATA;
constexpr DWORD kWriteAccess = GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA;

class FileObject;

// Open handles per file (device, inode), for the share-mode checks.
struct ShareTable {
  std::mutex lock;
  std::multimap<std::pair<dev_t, ino_t>, FileObject*> open;
};

ShareTable& Shares() {
  static ShareTable* table = new ShareTable;  // outlives static destructors
  return *table;
}

struct LockedRange {
  uint64_t offset;
  uint64_t length;
};

class FileObject : public KernelObject {
 public:
  FileObject(int fd, std::string path, DWORD access, DWORD share, bool deleteOnClose, dev_t dev, ino_t ino)
      : fd_(fd),
        path_(std::move(path)),
        access_(access),
        share_(share),
        deleteOnClose_(deleteOnClose),
        dev_(dev),
        ino_(ino) {}
  // The descriptor closes (and a delete-on-close file goes) with the last
  // reference, not at each CloseHandle: a duplicated handle is one more
  // reference to this object and stays usable, as on Windows.
  ~FileObject() override { CloseNow(); }

  const char* Kind() const override { return "file"; }
  int NativeDescriptor() const override { return fd_; }

  int fd() const { return fd_; }
  DWORD access() const { return access_; }
  DWORD share() const { return share_; }
  dev_t dev() const { return dev_; }
  ino_t ino() const { return ino_; }
  std::mutex& rangeLock() { return rangeLock_; }
  std::vector<LockedRange>& ranges() { return ranges_; }

 private:
  void CloseNow() {
    std::lock_guard<std::mutex> guard(closeLock_);
    if (fd_ < 0) return;
    {
      ShareTable& table = Shares();
      std::lock_guard<std::mutex> tableGuard(table.lock);
      auto range = table.open.equal_range({dev_, ino_});
      for (auto it = range.first; it != range.second; ++it) {
        if (it->second == this) {
          table.open.erase(it);
          break;
        }
      }
    }
    // The file goes before its descriptor, so no other handle can open it
    // between the two steps.
    if (deleteOnClose_) {
      // Only when the name still belongs to this file (it may have been
      // renamed or replaced meanwhile).
      struct stat st;
      if (::lstat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_) ::unlink(path_.c_str());
    }
    ::close(fd_);
    fd_ = -1;
  }

  int fd_;
  std::string path_;
  DWORD access_;
  DWORD share_;
  bool deleteOnClose_;
  dev_t dev_;
  ino_t ino_;
  std::mutex closeLock_;
  std::mutex rangeLock_;
  std::vector<LockedRange> ranges_;
};

FileObject* FileFromHandle(HANDLE handle) {
  FileObject* file = HandleAs<FileObject>(handle);
  if (file == nullptr || file->fd() < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return file;
}

// Whether a new handle with `access`/`share` may coexist with an open one.
bool SharingAllows(DWORD newAccess, DWORD newShare, const FileObject& open) {
  bool newReads = (newAccess & kReadAccess) != 0;
  bool newWrites = (newAccess & kWriteAccess) != 0;
  bool newDeletes = (newAccess & DELETE) != 0;
  bool oldReads = (open.access() & kReadAccess) != 0;
  bool oldWrites = (open.access() & kWriteAccess) != 0;
  bool oldDeletes = (open.access() & DELETE) != 0;
  if (newReads && !(open.share() & FILE_SHARE_READ)) return false;
  if (newWrites && !(open.share() & FILE_SHARE_WRITE)) return false;
  if (newDeletes && !(open.share() & FILE_SHARE_DELETE)) return false;
  if (oldReads && !(newShare & FILE_SHARE_READ)) return false;
  if (oldWrites && !(newShare & FILE_SHARE_WRITE)) return false;
  if (oldDeletes && !(newShare & FILE_SHARE_DELETE)) return false;
  return true;
}

// True when some handle of this process has the file open without sharing
// `share` (one of the FILE_SHARE_* bits) with others.
bool OpenWithoutShare(const std::string& path, DWORD share) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  ShareTable& table = Shares();
  std::lock_guard<std::mutex> guard(table.lock);
  auto range = table.open.equal_range({st.st_dev, st.st_ino});
  for (auto it = range.first; it != range.second; ++it) {
    if (!(it->second->share() & share)) return true;
  }
  return false;
}

// True when some handle of this process keeps the file from being deleted
// or renamed (opened without FILE_SHARE_DELETE).
bool OpenWithoutShareDelete(const std::string& path) { return OpenWithoutShare(path, FILE_SHARE_DELETE); }

// True when some handle of this process keeps others from writing the file.
bool OpenWithoutShareWrite(const std::string& path) { return OpenWithoutShare(path, FILE_SHARE_WRITE); }

uint32_t ReadAttributeXattr(const std::string& path) {
  char text[32];
  ssize_t n = ::getxattr(path.c_str(), kAttributesXattr, text, sizeof(text) - 1);
  if (n <= 0) return 0;
  text[n] = '\0';
  char* end = nullptr;
  unsigned long value = std::strtoul(text, &end, 16);
  if (end == text) return 0;
  return static_cast<uint32_t>(value) &
         (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY);
}

// Stores the bits POSIX cannot hold; false (errno set) when the file system
// keeps no user attributes and some bit had to be stored.
bool WriteAttributeXattr(const std::string& path, DWORD bits) {
  bits &= FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY;
  if (bits == 0) {
    if (::removexattr(path.c_str(), kAttributesXattr) == 0 || errno == ENODATA || errno == ENOTSUP) return true;
    return false;
  }
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08X", bits);
  return ::setxattr(path.c_str(), kAttributesXattr, text, std::strlen(text), 0) == 0;
}

bool IsReadOnlyMode(mode_t mode) { return S_ISREG(mode) && !(mode & S_IWUSR); }

bool WriteAll(int fd, const BYTE* data, size_t size, size_t* done) {
  *done = 0;
  while (*done < size) {
    ssize_t n = ::write(fd, data + *done, size - *done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    *done += static_cast<size_t>(n);
  }
  return true;
}

// Copies the contents of one descriptor to another from their positions.
// `size`: the source's size when the copy began. The buffer takes up to
// 1 MiB but no more than the file needs (a file that grew meanwhile is
// copied in more reads), and is not cleared first: a copy of a small file
// costs no megabyte of memory to fill.
bool CopyContents(int from, int to, uint64_t size) {
  const size_t capacity = static_cast<size_t>(std::clamp<uint64_t>(size, 4096, 1 << 20));
  std::unique_ptr<BYTE[]> buffer(new BYTE[capacity]);
  for (;;) {
    ssize_t n = ::read(from, buffer.get(), capacity);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    size_t done = 0;
    if (!WriteAll(to, buffer.get(), static_cast<size_t>(n), &done)) return false;
  }
}

// Copies a regular file to `target` through a temporary file beside it, so
// that a failed copy never leaves a damaged target. With `replace` false an
// existing target is kept and the copy fails with EEXIST.
bool CopyRegularFile(const std::string& source, const std::string& target, bool replace) {
  int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat st;
  if (::fstat(in, &st) != 0) {
    int err = errno;
    ::close(in);
    errno = err;
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(in);
    errno = EISDIR;
    return false;
  }
  std::string tempName = detail::ParentOf(target) + "/.qelcopy-XXXXXX";
  std::vector<char> tempBuffer(tempName.begin(), tempName.end());
  tempBuffer.push_back('\0');
  int out = ::mkostemp(tempBuffer.data(), O_CLOEXEC);
  if (out < 0) {
    int err = errno;
    ::close(in);
    errno = err;
    return false;
  }
  bool ok = CopyContents(in, out, static_cast<uint64_t>(st.st_size));
  int err = errno;
  if (ok) {
    ::fchmod(out, st.st_mode & 07777);
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out, times);
  }
  ::close(in);
  if (ok && ::close(out) != 0) {
    ok = false;
    err = errno;
  } else if (!ok) {
    ::close(out);
  }
  if (ok) {
    unsigned flags = replace ? 0 : RENAME_NOREPLACE;
    if (::renameat2(AT_FDCWD, tempBuffer.data(), AT_FDCWD, target.c_str(), flags) != 0) {
      err = errno;
      if (err == EINVAL && !replace) {
        // File systems without the no-replace rename: link fails on an
        // existing name just as well.
        if (::link(tempBuffer.data(), target.c_str()) == 0) {
          ::unlink(tempBuffer.data());
          return true;
        }
        err = errno;
      }
      ok = false;
    }
  }
  if (!ok) {
    ::unlink(tempBuffer.data());
    errno = err;
  }
  return ok;
}

}  // namespace

namespace detail {

FILETIME FileTimeFromTimespec(const struct timespec& ts) {
  // 100-nanosecond intervals since 1601-01-01 UTC.
  constexpr int64_t kEpochDifference = 116444736000000000LL;
  int64_t value = static_cast<int64_t>(ts.tv_sec) * 10000000LL + ts.tv_nsec / 100 + kEpochDifference;
  if (value < 0) value = 0;
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(value) & 0xFFFFFFFFu);
  ft.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(value) >> 32);
  return ft;
}

struct timespec TimespecFromFileTime(const FILETIME& ft) {
  constexpr int64_t kEpochDifference = 116444736000000000LL;
  uint64_t raw = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  int64_t value = static_cast<int64_t>(raw & 0x7FFFFFFFFFFFFFFFull) - kEpochDifference;
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(value / 10000000LL);
  ts.tv_nsec = static_cast<long>((value % 10000000LL) * 100);
  if (ts.tv_nsec < 0) {
    ts.tv_nsec += 1000000000L;
    ts.tv_sec -= 1;
  }
  return ts;
}

bool QueryFileInfo(const std::string& path, FileInfo* info) {
  struct statx sx;
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return false;
  info->mode = sx.stx_mode;
  info->isDirectory = S_ISDIR(sx.stx_mode);
  info->size = S_ISREG(sx.stx_mode) ? sx.stx_size : 0;
  auto toTs = [](const struct statx_timestamp& t) {
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(t.tv_sec);
    ts.tv_nsec = static_cast<long>(t.tv_nsec);
    return ts;
  };
  info->lastWrite = FileTimeFromTimespec(toTs(sx.stx_mtime));
  info->lastAccess = FileTimeFromTimespec(toTs(sx.stx_atime));
  info->creation = (sx.stx_mask & STATX_BTIME) ? FileTimeFromTimespec(toTs(sx.stx_btime)) : info->lastWrite;
  return true;
}

DWORD AttributesOf(const std::string& path, const std::string& name, const FileInfo& info) {
  DWORD attributes = 0;
  if (info.isDirectory) attributes |= FILE_ATTRIBUTE_DIRECTORY;
  if (IsReadOnlyMode(info.mode)) attributes |= FILE_ATTRIBUTE_READONLY;
  if (!name.empty() && name[0] == '.' && name != "." && name != "..") attributes |= FILE_ATTRIBUTE_HIDDEN;
  attributes |= ReadAttributeXattr(path);
  if (attributes == 0) attributes = FILE_ATTRIBUTE_NORMAL;
  return attributes;
}

DWORD SetLastErrorForPath(const std::string& path, int err) {
  DWORD code = Win32ErrorFromErrno(err);
  if (err == ENOENT) {
    std::string parent = ParentOf(path);
    struct stat st;
    if (::stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) code = ERROR_PATH_NOT_FOUND;
  }
  SetLastError(code);
  return code;
}

std::string LastComponent(const std::string& path) {
  return PathName(TrimTrailingSeparators(path, Separators::kSlash), Separators::kSlash);
}

std::string ParentOf(const std::string& path) {
  return PathParent(TrimTrailingSeparators(path, Separators::kSlash), Separators::kSlash);
}

}  // namespace detail

std::string NormalizePath(const char* path) {
  std::string result = path != nullptr ? path : "";
  for (char& c : result) {
    if (c == '\\') c = '/';
  }
  return result;
}

}  // namespace win32

using win32::FileObject;
using win32::detail::SetLastErrorForPath;

// ---- Open files ------------------------------------------------------------

HANDLE CreateFile(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES,
                  DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE) {
  if (fileName == nullptr || *fileName == '\0') {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  if (creationDisposition < CREATE_NEW || creationDisposition > TRUNCATE_EXISTING) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::string path = win32::NormalizePath(fileName);
  bool reads = (desiredAccess & win32::kReadAccess) != 0;
  bool writes = (desiredAccess & win32::kWriteAccess) != 0;
  if (creationDisposition == TRUNCATE_EXISTING && !writes) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  int flags = O_CLOEXEC;
  if (reads && writes) {
    flags |= O_RDWR;
  } else if (writes) {
    flags |= O_WRONLY;
  } else {
    flags |= O_RDONLY;
  }
  if (flagsAndAttributes & FILE_FLAG_WRITE_THROUGH) flags |= O_DSYNC;
  mode_t mode = (flagsAndAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;

  // Whether the name existed decides ERROR_ALREADY_EXISTS for the *_ALWAYS
  // forms, so creation is tried exclusively first.
  int fd = -1;
  bool existed = false;
  bool created = false;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    if (creationDisposition == CREATE_NEW || creationDisposition == CREATE_ALWAYS ||
        creationDisposition == OPEN_ALWAYS) {
      fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, mode);
      if (fd >= 0) {
        created = true;
        break;
      }
      if (errno != EEXIST || creationDisposition == CREATE_NEW) {
        int err = errno;
        if (err == EEXIST) {
          SetLastError(ERROR_FILE_EXISTS);
        } else {
          SetLastErrorForPath(path, err);
        }
        return INVALID_HANDLE_VALUE;
      }
    }
    existed = true;
    // Without waiting: opening a named pipe would block until its other end
    // is opened, which nobody may ever do (a pipe is refused below).
    fd = ::open(path.c_str(), flags | O_NONBLOCK);
    if (fd < 0 && errno == ENOENT && creationDisposition != OPEN_EXISTING && creationDisposition != TRUNCATE_EXISTING) {
      continue;  // removed in between: try creating again
    }
    if (fd < 0 && errno == EACCES && !reads && !writes) {
      fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    }
    if (fd < 0) {
      SetLastErrorForPath(path, errno);
      return INVALID_HANDLE_VALUE;
    }
  }
  if (fd < 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }

  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    SetLastError(Win32ErrorFromErrno(err));
    return INVALID_HANDLE_VALUE;
  }
  // A named pipe or a socket is no file: reading one could wait for ever.
  if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
    ::close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  // The descriptor reads and writes with waiting, as a file handle does.
  if (!created) {
    const int status = ::fcntl(fd, F_GETFL);
    if (status >= 0 && (status & O_NONBLOCK)) ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
  }
  if (S_ISDIR(st.st_mode) && !(flagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS)) {
    ::close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  // A read-only file refuses writers, also when the caller is privileged.
  if (!created && writes && win32::IsReadOnlyMode(st.st_mode)) {
    ::close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  bool deleteOnClose = (flagsAndAttributes & FILE_FLAG_DELETE_ON_CLOSE) != 0;
  DWORD access = desiredAccess;
  if (deleteOnClose) access |= DELETE;
  FileObject* file = nullptr;
  {
    win32::ShareTable& table = win32::Shares();
    std::lock_guard<std::mutex> guard(table.lock);
    auto range = table.open.equal_range({st.st_dev, st.st_ino});
    for (auto it = range.first; it != range.second; ++it) {
      if (!win32::SharingAllows(access, shareMode, *it->second)) {
        // Nothing has been changed yet; a file this call made goes again.
        if (created) ::unlink(path.c_str());
        ::close(fd);
        SetLastError(ERROR_SHARING_VIOLATION);
        return INVALID_HANDLE_VALUE;
      }
    }
    file = new FileObject(fd, path, access, shareMode, deleteOnClose, st.st_dev, st.st_ino);
    table.open.emplace(std::make_pair(st.st_dev, st.st_ino), file);
  }
  // Only a regular file has a length to cut; a device (/dev/null, a
  // drive) is written as it is.
  if (existed && S_ISREG(st.st_mode) &&
      (creationDisposition == CREATE_ALWAYS || creationDisposition == TRUNCATE_EXISTING)) {
    if (::ftruncate(fd, 0) != 0) {
      int err = errno;
      file->Release();
      SetLastError(Win32ErrorFromErrno(err));
      return INVALID_HANDLE_VALUE;
    }
  }
  if (created) {
    DWORD extra = flagsAndAttributes &
                  (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY);
    if (extra != 0) win32::WriteAttributeXattr(path, extra);
  }
  if (flagsAndAttributes & FILE_FLAG_SEQUENTIAL_SCAN) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  if (flagsAndAttributes & FILE_FLAG_RANDOM_ACCESS) ::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
  // FILE_FLAG_NO_BUFFERING is accepted without O_DIRECT: not every file
  // system (tmpfs) offers it and callers already use aligned buffers.
  SetLastError(existed && (creationDisposition == CREATE_ALWAYS || creationDisposition == OPEN_ALWAYS)
                   ? ERROR_ALREADY_EXISTS
                   : ERROR_SUCCESS);
  return win32::ToHandle(file);
}

BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead, LPOVERLAPPED overlapped) {
  if (bytesRead != nullptr) *bytesRead = 0;
  FileObject* file = win32::FileFromHandle(handle);
  if (file == nullptr) return FALSE;
  if (!(file->access() & win32::kReadAccess)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (buffer == nullptr && bytesToRead != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto* out = static_cast<BYTE*>(buffer);
  uint64_t offset = 0;
  if (overlapped != nullptr) {
    offset = (static_cast<uint64_t>(overlapped->OffsetHigh) << 32) | overlapped->Offset;
  }
  DWORD done = 0;
  while (done < bytesToRead) {
    ssize_t n = overlapped != nullptr
                    ? ::pread(file->fd(), out + done, bytesToRead - done, static_cast<off_t>(offset + done))
                    : ::read(file->fd(), out + done, bytesToRead - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      if (bytesRead != nullptr) *bytesRead = done;
      SetLastError(err == EISDIR ? ERROR_INVALID_FUNCTION : Win32ErrorFromErrno(err));
      return FALSE;
    }
    if (n == 0) break;
    done += static_cast<DWORD>(n);
  }
  if (bytesRead != nullptr) *bytesRead = done;
  if (overlapped != nullptr) {
    overlapped->Internal = 0;
    overlapped->InternalHigh = done;
    if (done == 0 && bytesToRead != 0) {
      // At or past the end an asynchronous read reports ERROR_HANDLE_EOF.
      overlapped->Internal = ERROR_HANDLE_EOF;
      SetLastError(ERROR_HANDLE_EOF);
      return FALSE;
    }
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL WriteFile(HANDLE handle, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten, LPOVERLAPPED overlapped) {
  if (bytesWritten != nullptr) *bytesWritten = 0;
  FileObject* file = win32::FileFromHandle(handle);
  if (file == nullptr) return FALSE;
  if (!(file->access() & win32::kWriteAccess)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (buffer == nullptr && bytesToWrite != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const auto* in = static_cast<const BYTE*>(buffer);
  uint64_t offset = 0;
  if (overlapped != nullptr) {
    offset = (static_cast<uint64_t>(overlapped->OffsetHigh) << 32) | overlapped->Offset;
  }
  DWORD done = 0;
  while (done < bytesToWrite) {
    ssize_t n = overlapped != nullptr
                    ? ::pwrite(file->fd(), in + done, bytesToWrite - done, static_cast<off_t>(offset + done))
                    : ::write(file->fd(), in + done, bytesToWrite - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      if (bytesWritten != nullptr) *bytesWritten = done;
      SetLastError(Win32ErrorFromErrno(err));
      return FALSE;
    }
    if (n == 0) {
      if (bytesWritten != nullptr) *bytesWritten = done;
      SetLastError(ERROR_DISK_FULL);
      return FALSE;
    }
    done += static_cast<DWORD>(n);
  }
  if (bytesWritten != nullptr) *bytesWritten = done;
  if (overlapped != nullptr) {
    overlapped->Internal = 0;
    overlapped->InternalHigh = done;
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL GetOverlappedResult(HANDLE handle, LPOVERLAPPED overlapped, LPDWORD bytesTransferred, BOOL) {
  if (win32::FileFromHandle(handle) == nullptr) return FALSE;
  if (overlapped == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (bytesTransferred != nullptr) *bytesTransferred = static_cast<DWORD>(overlapped->InternalHigh);
  if (overlapped->Internal != 0) {
    SetLastError(static_cast<DWORD>(overlapped->Internal));
    return FALSE;
  }
  return TRUE;
}

namespace {

// Moves the file pointer; false with the last error set.
bool MovePointer(FileObject* file, int64_t distance, DWORD method, int64_t* newPosition) {
  int64_t base = 0;
  if (method == FILE_BEGIN) {
    base = 0;
  } else if (method == FILE_CURRENT) {
    off_t current = ::lseek(file->fd(), 0, SEEK_CUR);
    if (current < 0) {
      SetLastErrorFromErrno();
      return false;
    }
    base = current;
  } else if (method == FILE_END) {
    struct stat st;
    if (::fstat(file->fd(), &st) != 0) {
      SetLastErrorFromErrno();
      return false;
    }
    base = st.st_size;
  } else {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  int64_t target = 0;
  if (__builtin_add_overflow(base, distance, &target)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (target < 0) {
    SetLastError(ERROR_NEGATIVE_SEEK);
    return false;
  }
  if (::lseek(file->fd(), static_cast<off_t>(target), SEEK_SET) < 0) {
    SetLastErrorFromErrno();
    return false;
  }
  *newPosition = target;
  return true;
}

}  // namespace

DWORD SetFilePointer(HANDLE handle, LONG distanceToMove, PLONG distanceToMoveHigh, DWORD moveMethod) {
  FileObject* file = win32::FileFromHandle(handle);
  if (file == nullptr) return INVALID_SET_FILE_POINTER;
  int64_t distance = distanceToMove;
  if (distanceToMoveHigh != nullptr) {
    distance = static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*distanceToMoveHigh)) << 32) |
                                    static_cast<uint32_t>(distanceToMove));
  }
  if (distanceToMoveHigh == nullptr) {
    // Without the high part the new position must fit in 32 bits; check it
    // before the pointer moves.
    int64_t base = 0;
    if (moveMethod == FILE_CURRENT) base = ::lseek(file->fd(), 0, SEEK_CUR);
    if (moveMethod == FILE_END) {
      struct stat st;
      if (::fstat(file->fd(), &st) == 0) base = st.st_size;
    }
    if (base + distance > static_cast<int64_t>(0xFFFFFFFEu)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return INVALID_SET_FILE_POINTER;
    }
  }
  int64_t position = 0;
  if (!MovePointer(file, distance, moveMethod, &position)) return INVALID_SET_FILE_POINTER;
  if (distanceToMoveHigh != nullptr) *distanceToMoveHigh = static_cast<LONG>(static_cast<uint64_t>(position) >> 32);
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(static_cast<uint64_t>(position) & 0xFFFFFFFFu);
}

BOOL SetFilePointerEx(HANDLE handle, LARGE_INTEGER distanceToMove, PLARGE_INTEGER newFilePointer, DWORD moveMethod) {
  FileObject* file = win32::FileFromHandle(handle);
  if (file == nullptr) return FALSE;
  int64_t position = 0;
  if (!MovePointer(file, distanceToMove.QuadPart, moveMethod, &position)) return FALSE;
  if (newFilePointer != nullptr) newFilePointer->QuadPart = position;
  return TRUE;
}

BOOL SetEndOfFile(HANDLE handle) {
  FileObject* file = win32::FileFromHandle(handle);
  if (file == nullptr) return FALSE;
  if (!(file->access() & win32::kWriteAccess)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  off_t position = ::lseek(file->fd(), 0, SEEK_CUR);
  if (position < 0 || ::ftruncate(file->fd(), position) != 0) {
    SetLastErrorFromErrno();
    return FALSE;
  }
  return TRUE;
}

DWORD GetFileSize(HANDLE handle, LPDWORD fileSizeHigh) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(handle, &size)) return INVALID_FILE_SIZE;
  if (fileSizeHigh != nullptr) *fileSizeHigh = static_cast<DWORD>(static_cast<uint64_t>(size.QuadPart) >> 32);
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(static_cast<uint64_t>(size.QuadPart) & 0xFFFFFFFFu);
}

BOOL GetFileSizeEx(HANDLE handle, PLARGE_INTEGER fileSize) {
  FileObject* file = win32::FileFromHandle(handle);
  if (file == nullptr) return FALSE;
  struct stat st;
  if (::fstat(file->fd(), &st) != 0) {
    SetLastErrorFromErrno();
    return FALSE;
  }
  if (fileSize != nullptr) fileSize->QuadPart = S_ISREG(st.st_mode) ? st.st_size : 0;
  return TRUE;
}

BOOL FlushFileBuffers(HANDLE handle) {
  FileObject* file = win32::FileFromHandle(handle);
  if (file == nullptr) return FALSE;
  if (::fsync(file->fd()) != 0 && errno != EINVAL && errno != EROFS) {
    SetLastErrorFromErrno();
    return FALSE;
  }
  return TRUE;
}

BOOL GetFileTime(HANDLE handle, LPFILETIME creationTime, LPFILETIME lastAccessTime, LPFILETIME lastWriteTime) {
  FileObject* file = win32::FileFromHandle(handle);
  if (file == nullptr) return FALSE;
  struct statx sx;
  if (::statx(file->fd(), "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
    SetLastErrorFromErrno();
    return FALSE;
  }
  auto toFt = [](const struct statx_timestamp& t) {
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(t.tv_sec);
    ts.tv_nsec = static_cast<long>(t.tv_nsec);
    return win32::detail::FileTimeFromTimespec(ts);
  };
  if (lastWriteTime != nullptr) *lastWriteTime = toFt(sx.stx_mtime);
  if (lastAccessTime != nullptr) *lastAccessTime = toFt(sx.stx_atime);
  if (creationTime != nullptr) *creationTime = (sx.stx_mask & STATX_BTIME) ? toFt(sx.stx_btime) : toFt(sx.stx_mtime);
  return TRUE;
}

BOOL SetFileTime(HANDLE handle, const FILETIME*, const FILETIME* lastAccessTime, const FILETIME* lastWriteTime) {
  FileObject* file = win32::FileFromHandle(handle);
  if (file == nullptr) return FALSE;
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1] = times[0];
  if (lastAccessTime != nullptr) times[0] = win32::detail::TimespecFromFileTime(*lastAccessTime);
  if (lastWriteTime != nullptr) times[1] = win32::detail::TimespecFromFileTime(*lastWriteTime);
  if (::futimens(file->fd(), times) != 0) {
    SetLastErrorFromErrno();
    return FALSE;
  }
  return TRUE;
}

namespace {

// Windows byte-range locks on open file description locks: each handle owns
// its locks; a handle may not lock a range overlapping one it holds, and
// unlocks exactly the ranges it locked. A zero-length lock conflicts with
// nothing.
BOOL LockRange(HANDLE handle, uint64_t offset, uint64_t length, bool exclusive, bool wait) {
  FileObject* file = win32::FileFromHandle(handle);
  if (file == nullptr) return FALSE;
  if (length != 0 && offset > static_cast<uint64_t>(INT64_MAX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto overlapsHeld = [&] {
    for (const win32::LockedRange& held : file->ranges()) {
      if (length != 0 && held.length != 0 && offset < held.offset + held.length && held.offset < offset + length) {
        return true;
      }
    }
    return false;
  };
  {
    std::lock_guard<std::mutex> guard(file->rangeLock());
    if (overlapsHeld()) {
      SetLastError(ERROR_LOCK_VIOLATION);
      return FALSE;
    }
  }
  if (length != 0) {
    struct flock lock;
    std::memset(&lock, 0, sizeof(lock));
    lock.l_type = exclusive ? F_WRLCK : F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(offset);
    // A range reaching beyond the largest offset locks to the end (0).
    lock.l_len = length > static_cast<uint64_t>(INT64_MAX) - offset ? 0 : static_cast<off_t>(length);
    // A waiting lock blocks without the handle's list locked, so other
    // threads may unlock their ranges of this handle meanwhile.
    int rc;
    do {
      rc = ::fcntl(file->fd(), wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      int err = errno;
      SetLastError(err == EAGAIN || err == EACCES ? ERROR_LOCK_VIOLATION
                   : err == EBADF                 ? ERROR_ACCESS_DENIED
                                                  : Win32ErrorFromErrno(err));
      return FALSE;
    }
  }
  std::lock_guard<std::mutex> guard(file->rangeLock());
  file->ranges().push_back({offset, length});
  return TRUE;
}

BOOL UnlockRange(HANDLE handle, uint64_t offset, uint64_t length) {
  FileObject* file = win32::FileFromHandle(handle);
  if (file == nullptr) return FALSE;
  std::lock_guard<std::mutex> guard(file->rangeLock());
  auto& ranges = file->ranges();
  for (auto it = ranges.begin(); it != ranges.end(); ++it) {
    if (it->offset != offset || it->length != length) continue;
    if (length != 0) {
      struct flock lock;
      std::memset(&lock, 0, sizeof(lock));
      lock.l_type = F_UNLCK;
      lock.l_whence = SEEK_SET;
      lock.l_start = static_cast<off_t>(offset);
      lock.l_len = length > static_cast<uint64_t>(INT64_MAX) - offset ? 0 : static_cast<off_t>(length);
      if (::fcntl(file->fd(), F_OFD_SETLK, &lock) != 0) {
        SetLastErrorFromErrno();
        return FALSE;
      }
    }
    ranges.erase(it);
    return TRUE;
  }
  SetLastError(ERROR_NOT_LOCKED);
  return FALSE;
}

uint64_t Join(DWORD low, DWORD high) { return (static_cast<uint64_t>(high) << 32) | low; }

}  // namespace

BOOL LockFile(HANDLE file, DWORD offsetLow, DWORD offsetHigh, DWORD bytesLow, DWORD bytesHigh) {
  return LockRange(file, Join(offsetLow, offsetHigh), Join(bytesLow, bytesHigh), true, false);
}

BOOL UnlockFile(HANDLE file, DWORD offsetLow, DWORD offsetHigh, DWORD bytesLow, DWORD bytesHigh) {
  return UnlockRange(file, Join(offsetLow, offsetHigh), Join(bytesLow, bytesHigh));
}

BOOL LockFileEx(HANDLE file, DWORD flags, DWORD, DWORD bytesLow, DWORD bytesHigh, LPOVERLAPPED overlapped) {
  if (overlapped == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return LockRange(file, Join(overlapped->Offset, overlapped->OffsetHigh), Join(bytesLow, bytesHigh),
                   (flags & LOCKFILE_EXCLUSIVE_LOCK) != 0, (flags & LOCKFILE_FAIL_IMMEDIATELY) == 0);
}

BOOL UnlockFileEx(HANDLE file, DWORD, DWORD bytesLow, DWORD bytesHigh, LPOVERLAPPED overlapped) {
  if (overlapped == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return UnlockRange(file, Join(overlapped->Offset, overlapped->OffsetHigh), Join(bytesLow, bytesHigh));
}

// ---- Names in the file system ---------------------------------------------

BOOL DeleteFile(LPCSTR fileName) {
  if (fileName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string path = win32::NormalizePath(fileName);
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    SetLastErrorForPath(path, errno);
    return FALSE;
  }
  if (S_ISDIR(st.st_mode) || win32::IsReadOnlyMode(st.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (S_ISREG(st.st_mode) && win32::OpenWithoutShareDelete(path)) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return FALSE;
  }
  if (::unlink(path.c_str()) != 0) {
    SetLastErrorForPath(path, errno);
    return FALSE;
  }
  return TRUE;
}

BOOL MoveFileEx(LPCSTR existingName, LPCSTR newName, DWORD flags) {
  if (existingName == nullptr || newName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string from = win32::NormalizePath(existingName);
  std::string to = win32::NormalizePath(newName);
  struct stat st;
  if (::lstat(from.c_str(), &st) != 0) {
    SetLastErrorForPath(from, errno);
    return FALSE;
  }
  if (S_ISREG(st.st_mode) && win32::OpenWithoutShareDelete(from)) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return FALSE;
  }
  bool replace = (flags & MOVEFILE_REPLACE_EXISTING) != 0;
  struct stat target;
  if (::stat(to.c_str(), &target) == 0) {
    bool same = target.st_dev == st.st_dev && target.st_ino == st.st_ino;
    if (!same && (!replace || S_ISDIR(target.st_mode))) {
      SetLastError(replace ? ERROR_ACCESS_DENIED : ERROR_ALREADY_EXISTS);
      return FALSE;
    }
    if (!same && (win32::IsReadOnlyMode(target.st_mode) || win32::OpenWithoutShareDelete(to))) {
      SetLastError(win32::IsReadOnlyMode(target.st_mode) ? ERROR_ACCESS_DENIED : ERROR_SHARING_VIOLATION);
      return FALSE;
    }
  }
  int rc = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), replace ? 0 : RENAME_NOREPLACE);
  if (rc != 0 && errno == EINVAL && !replace) {
    rc = ::rename(from.c_str(), to.c_str());  // checked above; no atomic form here
  }
  if (rc == 0) return TRUE;
  int err = errno;
  if (err == EXDEV && S_ISREG(st.st_mode) && (flags & MOVEFILE_COPY_ALLOWED)) {
    if (!win32::CopyRegularFile(from, to, replace)) {
      int copyErr = errno;
      SetLastError(copyErr == EEXIST ? ERROR_ALREADY_EXISTS : Win32ErrorFromErrno(copyErr));
      return FALSE;
    }
    if (::unlink(from.c_str()) != 0) {
      SetLastErrorForPath(from, errno);
      return FALSE;
    }
    return TRUE;
  }
  if (err == EEXIST) {
    SetLastError(ERROR_ALREADY_EXISTS);
  } else if (err == EXDEV) {
    SetLastError(ERROR_NOT_SAME_DEVICE);
  } else {
    SetLastErrorForPath(to, err);
  }
  return FALSE;
}

BOOL MoveFile(LPCSTR existingName, LPCSTR newName) {
  // Like Windows, a file (not a folder) may move to another volume.
  return MoveFileEx(existingName, newName, MOVEFILE_COPY_ALLOWED);
}

BOOL CopyFile(LPCSTR existingName, LPCSTR newName, BOOL failIfExists) {
  if (existingName == nullptr || newName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string from = win32::NormalizePath(existingName);
  std::string to = win32::NormalizePath(newName);
  struct stat st;
  if (::stat(from.c_str(), &st) != 0) {
    SetLastErrorForPath(from, errno);
    return FALSE;
  }
  if (S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  struct stat target;
  if (::stat(to.c_str(), &target) == 0) {
    if (failIfExists) {
      SetLastError(ERROR_FILE_EXISTS);
      return FALSE;
    }
    if (target.st_dev == st.st_dev && target.st_ino == st.st_ino) {
      SetLastError(ERROR_SHARING_VIOLATION);
      return FALSE;
    }
    if (S_ISDIR(target.st_mode) || win32::IsReadOnlyMode(target.st_mode)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    if (win32::OpenWithoutShareWrite(to)) {
      SetLastError(ERROR_SHARING_VIOLATION);
      return FALSE;
    }
  }
  if (!win32::CopyRegularFile(from, to, !failIfExists)) {
    int err = errno;
    if (err == EEXIST) {
      SetLastError(ERROR_FILE_EXISTS);
    } else {
      SetLastErrorForPath(to, err);
    }
    return FALSE;
  }
  return TRUE;
}

DWORD GetFileAttributes(LPCSTR fileName) {
  if (fileName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_FILE_ATTRIBUTES;
  }
  std::string path = win32::NormalizePath(fileName);
  win32::detail::FileInfo info;
  if (!win32::detail::QueryFileInfo(path, &info)) {
    SetLastErrorForPath(path, errno);
    return INVALID_FILE_ATTRIBUTES;
  }
  return win32::detail::AttributesOf(path, win32::detail::LastComponent(path), info);
}

BOOL GetFileAttributesEx(LPCSTR fileName, GET_FILEEX_INFO_LEVELS level, LPVOID data) {
  if (fileName == nullptr || data == nullptr || level != GetFileExInfoStandard) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string path = win32::NormalizePath(fileName);
  win32::detail::FileInfo info;
  if (!win32::detail::QueryFileInfo(path, &info)) {
    SetLastErrorForPath(path, errno);
    return FALSE;
  }
  auto* out = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(data);
  out->dwFileAttributes = win32::detail::AttributesOf(path, win32::detail::LastComponent(path), info);
  out->ftCreationTime = info.creation;
  out->ftLastAccessTime = info.lastAccess;
  out->ftLastWriteTime = info.lastWrite;
  out->nFileSizeHigh = static_cast<DWORD>(info.size >> 32);
  out->nFileSizeLow = static_cast<DWORD>(info.size & 0xFFFFFFFFu);
  return TRUE;
}

BOOL SetFileAttributes(LPCSTR fileName, DWORD attributes) {
  if (fileName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string path = win32::NormalizePath(fileName);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    SetLastErrorForPath(path, errno);
    return FALSE;
  }
  if (S_ISREG(st.st_mode)) {
    mode_t mode = st.st_mode & 07777;
    mode_t wanted = (attributes & FILE_ATTRIBUTE_READONLY) ? (mode & ~static_cast<mode_t>(0222)) : (mode | S_IWUSR);
    if (wanted != mode && ::chmod(path.c_str(), wanted) != 0) {
      SetLastErrorForPath(path, errno);
      return FALSE;
    }
  }
  DWORD kept = attributes &
               (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY);
  if (!win32::WriteAttributeXattr(path, kept)) {
    int err = errno;
    // A dot name is hidden anyway; otherwise the bit has no place to live.
    std::string name = win32::detail::LastComponent(path);
    if (kept == FILE_ATTRIBUTE_HIDDEN && !name.empty() && name[0] == '.') return TRUE;
    SetLastError(err == ENOTSUP ? ERROR_NOT_SUPPORTED : Win32ErrorFromErrno(err));
    return FALSE;
  }
  return TRUE;
}

BOOL CreateDirectory(LPCSTR pathName, LPSECURITY_ATTRIBUTES) {
  if (pathName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string path = win32::NormalizePath(pathName);
  if (::mkdir(path.c_str(), 0777) != 0) {
    int err = errno;
    if (err == ENOENT) {
      SetLastError(ERROR_PATH_NOT_FOUND);
    } else {
      SetLastErrorForPath(path, err);
    }
    return FALSE;
  }
  return TRUE;
}

BOOL RemoveDirectory(LPCSTR pathName) {
  if (pathName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string path = win32::NormalizePath(pathName);
  if (::rmdir(path.c_str()) != 0) {
    int err = errno;
    if (err == ENOTDIR) {
      SetLastError(ERROR_DIRECTORY);
    } else if (err == EEXIST || err == ENOTEMPTY) {
      SetLastError(ERROR_DIR_NOT_EMPTY);
    } else {
      SetLastErrorForPath(path, err);
    }
    return FALSE;
  }
  return TRUE;
}

namespace {

// Copies text into a caller's buffer by the Win32 rule: the length without the
// terminator when it fits, else the size needed including the terminator.
DWORD CopyOut(const std::string& text, DWORD bufferLength, LPSTR buffer) {
  if (buffer == nullptr || bufferLength < text.size() + 1) return static_cast<DWORD>(text.size() + 1);
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return static_cast<DWORD>(text.size());
}

std::string CurrentDirectory() {
  std::vector<char> buffer(PATH_MAX);
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) return buffer.data();
    if (errno != ERANGE || buffer.size() > (1u << 20)) return std::string();
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

DWORD GetCurrentDirectory(DWORD bufferLength, LPSTR buffer) {
  std::string cwd = CurrentDirectory();
  if (cwd.empty()) {
    SetLastErrorFromErrno();
    return 0;
  }
  return CopyOut(cwd, bufferLength, buffer);
}

BOOL SetCurrentDirectory(LPCSTR pathName) {
  if (pathName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string path = win32::NormalizePath(pathName);
  if (::chdir(path.c_str()) != 0) {
    SetLastErrorForPath(path, errno);
    return FALSE;
  }
  return TRUE;
}

DWORD GetFullPathName(LPCSTR fileName, DWORD bufferLength, LPSTR buffer, LPSTR* filePart) {
  if (fileName == nullptr || *fileName == '\0') {
    SetLastError(ERROR_INVALID_NAME);
    return 0;
  }
  std::string path = win32::NormalizePath(fileName);
  if (path[0] != '/') {
    std::string cwd = CurrentDirectory();
    if (cwd.empty()) {
      SetLastErrorFromErrno();
      return 0;
    }
    path = cwd + "/" + path;
  }
  bool trailing = path.back() == '/';
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    std::string part = path.substr(start, slash - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = slash + 1;
  }
  std::string full;
  for (const std::string& part : parts) full += "/" + part;
  if (full.empty()) full = "/";
  else if (trailing) full += "/";
  DWORD result = CopyOut(full, bufferLength, buffer);
  if (filePart != nullptr) {
    *filePart = nullptr;
    if (buffer != nullptr && result < bufferLength && !trailing && !parts.empty()) {
      *filePart = buffer + full.size() - parts.back().size();
    }
  }
  return result;
}

// ---- Temporary files --------------------------------------------------------

DWORD GetTempPath(DWORD bufferLength, LPSTR buffer) {
  const char* dir = std::getenv("TMPDIR");
  std::string path = (dir != nullptr && *dir != '\0') ? win32::NormalizePath(dir) : std::string("/tmp");
  if (path.back() != '/') path += '/';
  return CopyOut(path, bufferLength, buffer);
}

namespace {

std::atomic<uint32_t> g_tempCounter{0};

// A starting number that differs between processes and calls.
uint32_t TempStart() {
  struct timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  uint32_t seed = static_cast<uint32_t>(ts.tv_nsec) ^ (static_cast<uint32_t>(::getpid()) << 7) ^
                  (g_tempCounter.fetch_add(0x9E37u, std::memory_order_relaxed));
  return seed;
}

}  // namespace

UINT GetTempFileName(LPCSTR pathName, LPCSTR prefixString, UINT unique, LPSTR tempFileName) {
  if (pathName == nullptr || tempFileName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string folder = win32::NormalizePath(pathName);
  if (!folder.empty() && folder.back() != '/') folder += '/';
  // At most three characters of the prefix, never half a UTF-8 sequence.
  std::string prefix = prefixString != nullptr ? prefixString : "";
  size_t cut = 0;
  for (int chars = 0; cut < prefix.size() && chars < 3; ++chars) {
    ++cut;
    while (cut < prefix.size() && (static_cast<unsigned char>(prefix[cut]) & 0xC0) == 0x80) ++cut;
  }
  prefix.resize(cut);
  auto nameFor = [&](UINT number) {
    char hex[16];
    std::snprintf(hex, sizeof(hex), "%X", number);
    return folder + prefix + hex + ".TMP";
  };
  if (nameFor(0xFFFF).size() >= MAX_PATH) {
    SetLastError(ERROR_BUFFER_OVERFLOW);
    return 0;
  }
  UINT number = unique & 0xFFFFu;
  bool create = number == 0;
  if (create) number = (TempStart() % 0xFFFFu) + 1;
  for (UINT tries = 0; tries < 0xFFFFu; ++tries, number = number % 0xFFFFu + 1) {
    std::string name = nameFor(number);
    if (create) {
      int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd < 0) {
        if (errno == EEXIST) continue;
        SetLastErrorForPath(name, errno);
        return 0;
      }
      ::close(fd);
    } else {
      struct stat st;
      if (::lstat(name.c_str(), &st) == 0) continue;
    }
    std::memcpy(tempFileName, name.c_str(), name.size() + 1);
    SetLastError(ERROR_SUCCESS);
    return number;
  }
  SetLastError(ERROR_FILE_EXISTS);
  return 0;
}

std::string win32::CreateUniqueTempFolder(const char* prefix) {
  char base[MAX_PATH];
  std::string path;
  if (GetTempPath(sizeof(base), base) < sizeof(base)) {
    path = base;
  } else {
    path = "/tmp/";
  }
  std::string name = NormalizePath(prefix != nullptr ? prefix : "");
  if (name.find('/') != std::string::npos) {
    SetLastError(ERROR_INVALID_NAME);
    return std::string();
  }
  path += name + "XXXXXX";
  std::vector<char> buffer(path.begin(), path.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) {
    SetLastErrorFromErrno();
    return std::string();
  }
  return buffer.data();
}

// ---- Macintosh Finder data --------------------------------------------------------

namespace {

std::string StreamAttribute(const char* streamName) {
  std::string name = streamName != nullptr ? streamName : "";
  if (!name.empty() && name[0] == ':') name.erase(0, 1);
  // ":AFP_AfpInfo:$DATA" names the same stream.
  size_t type = name.find(':');
  if (type != std::string::npos) name.resize(type);
  return "user.qel." + name;
}

}  // namespace

bool win32::ReadFileStream(const char* path, const char* streamName, std::vector<BYTE>* data) {
  if (path == nullptr || streamName == nullptr || data == nullptr) return false;
  std::string file = NormalizePath(path);
  std::string attribute = StreamAttribute(streamName);
  if (attribute == "user.qel.") return false;
  for (int attempt = 0; attempt < 4; ++attempt) {
    ssize_t size = ::getxattr(file.c_str(), attribute.c_str(), nullptr, 0);
    if (size <= 0) return false;
    // The kernel bounds a value to 64 KiB; never trust a larger answer.
    if (size > 65536) return false;
    std::vector<BYTE> value(static_cast<size_t>(size));
    ssize_t got = ::getxattr(file.c_str(), attribute.c_str(), value.data(), value.size());
    if (got < 0) {
      if (errno == ERANGE) continue;  // grew in between
      return false;
    }
    value.resize(static_cast<size_t>(got));
    if (attribute == "user.qel.AFP_AfpInfo" && value.size() < 60) return false;
    if (value.empty()) return false;
    *data = std::move(value);
    return true;
  }
  return false;
}

bool win32::WriteFileStream(const char* path, const char* streamName, const std::vector<BYTE>& data) {
  if (path == nullptr || streamName == nullptr) return false;
  std::string file = NormalizePath(path);
  std::string attribute = StreamAttribute(streamName);
  if (attribute == "user.qel.") return false;
  if (::setxattr(file.c_str(), attribute.c_str(), data.data(), data.size(), 0) != 0) {
    SetLastErrorForPath(file, errno);
    return false;
  }
  return true;
}
