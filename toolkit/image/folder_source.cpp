// The folder source.
#include "image/folder_source.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "core/log.h"
#include "image/engine.h"
#include "image/finder_info.h"
#include "image/iso_image.h"

namespace {

FILETIME ToFileTime(const struct timespec& t) {
  long long ticks = (static_cast<long long>(t.tv_sec) + 11644473600LL) * 10000000LL + t.tv_nsec / 100;
  if (ticks < 0) ticks = 0;
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(static_cast<unsigned long long>(ticks));
  ft.dwHighDateTime = static_cast<DWORD>(static_cast<unsigned long long>(ticks) >> 32);
  return ft;
}

std::string Identity(const struct stat& st) { return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino); }

// An open file with a read-ahead buffer: the engine asks for one sector at
// a time, the disk is read in large pieces.
// Holes of sparse files are not read but zero-filled (SEEK_DATA/SEEK_HOLE).
struct OpenFile {
  int fd;
  std::unique_ptr<BYTE[]> buffer;
  size_t capacity;
  size_t begin = 0;
  size_t end = 0;
  off_t pos = 0;      // file offset of the next buffer fill
  off_t holeEnd = 0;  // [pos, holeEnd) is known to be a hole
  off_t dataEnd = 0;  // [pos, dataEnd) is known to hold data
};

// Reads up to `want` bytes from the file position into `to` (holes as
// zeros); answers the bytes read, 0 at the end, -1 on error.
ssize_t ReadAt(OpenFile* file, BYTE* to, size_t want) {
  if (file->pos >= file->holeEnd && file->pos >= file->dataEnd) {
    off_t data = ::lseek(file->fd, file->pos, SEEK_DATA);
    if (data < 0 && errno == ENXIO) {
      struct stat st;
      if (::fstat(file->fd, &st) != 0) return -1;
      file->holeEnd = st.st_size;  // only a hole is left up to the end
    } else if (data < 0) {
      file->dataEnd = std::numeric_limits<off_t>::max();  // no hole support
    } else if (data > file->pos) {
      file->holeEnd = data;
    } else {
      off_t hole = ::lseek(file->fd, file->pos, SEEK_HOLE);
      file->dataEnd = hole > file->pos ? hole : std::numeric_limits<off_t>::max();
    }
  }
  ssize_t n;
  if (file->pos < file->holeEnd) {
    n = static_cast<ssize_t>(std::min<off_t>(static_cast<off_t>(want), file->holeEnd - file->pos));
    std::memset(to, 0, static_cast<size_t>(n));
  } else {
    want = static_cast<size_t>(std::min<off_t>(static_cast<off_t>(want), file->dataEnd - file->pos));
    do {
      n = ::pread(file->fd, to, want, file->pos);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return -1;
  }
  file->pos += n;
  return n;
}

// Refills the buffer; answers the bytes now in it, 0 at the end, -1 on error.
ssize_t Refill(OpenFile* file) {
  ssize_t n = ReadAt(file, file->buffer.get(), file->capacity);
  file->begin = 0;
  file->end = n > 0 ? static_cast<size_t>(n) : 0;
  return n;
}

constexpr size_t kReadAhead = 256 * 1024;

}  // namespace

void CCdpCheckedSource::LayoutError(const std::string& path, const std::string& reason) {
  if (m_errors.empty()) {
    m_firstPath = path;
    m_firstReason = reason;
  }
  m_errors.push_back(path + ": " + reason);
  if (m_log != nullptr) {
    SCdpFailure failure;
    failure.result = kCdpSourceFailed;
    failure.textId = kCdpTextLayoutProblem;
    failure.path = path;
    failure.reason = reason;
    CdpLogFailure(m_log, failure);
  }
}

namespace {

// What kind of entry a path is that is neither a regular file nor a folder.
std::string OtherKind(const std::string& path, const struct stat& st) {
  if (S_ISFIFO(st.st_mode)) return "it is a named pipe (FIFO), neither a regular file nor a folder";
  if (S_ISSOCK(st.st_mode)) return "it is a socket, neither a regular file nor a folder";
  if (S_ISCHR(st.st_mode)) return "it is a character device, neither a regular file nor a folder";
  if (S_ISBLK(st.st_mode)) return "it is a block device, neither a regular file nor a folder";
  return "it is neither a regular file nor a folder";
}

// Why an entry could not be examined: a link whose target is missing or
// that loops reads differently from other failures.
std::string ExamineFailure(const std::string& path, int error) {
  struct stat link;
  bool isLink = ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
  if (isLink && error == ENOENT) return "it is a symbolic link whose target does not exist";
  if (isLink && error == ELOOP) return "it is a symbolic link that loops (too many levels of links)";
  return std::string("it cannot be examined: ") + std::strerror(error);
}

}  // namespace

struct CCdpBaseDirInterface::Listing {
  DWORD parent;
  std::string identity;
  std::vector<std::string> names;
  std::vector<struct stat> stats;  // examined while the folder is open
  std::vector<int> errors;         // errno of a failed examination, else 0
  size_t next;
};

CCdpBaseDirInterface::CCdpBaseDirInterface(LPCSTR folder) {
  std::string path = folder != nullptr ? folder : "";
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  m_paths.push_back({path, true, 0});
}

CCdpBaseDirInterface::~CCdpBaseDirInterface() = default;

const std::string& CCdpBaseDirInterface::PathOf(DWORD sourceValue) const {
  if (sourceValue >= m_paths.size()) AfxThrowInvalidArgException();
  return m_paths[sourceValue].path;
}

void* CCdpBaseDirInterface::FindFirst(DWORD parent, CCdpObject* entry) {
  if (entry == nullptr || entry->Type() != CCdpObject::eFileData) return CDP_INVALID_HANDLE;
  if (parent >= m_paths.size()) AfxThrowInvalidArgException();
  if (!m_paths[parent].folder) return CDP_INVALID_HANDLE;  // no resource forks on this platform
  std::string path = m_paths[parent].path;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    LayoutError(path, ExamineFailure(path, errno));
    return CDP_INVALID_HANDLE;
  }
  std::string identity = Identity(st);
  if (m_open.count(identity) != 0) {
    LayoutError(path, "symbolic-link loop: the folder contains itself");
    return CDP_INVALID_HANDLE;
  }
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) {
    LayoutError(path, std::string("the folder cannot be listed: ") + std::strerror(errno));
    return CDP_INVALID_HANDLE;
  }
  auto* listing = new Listing{parent, identity, {}, {}, {}, 0};
  errno = 0;
  while (struct dirent* d = ::readdir(dir)) {
    if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
    listing->names.emplace_back(d->d_name);
  }
  if (errno != 0) LayoutError(path, std::string("the folder cannot be listed: ") + std::strerror(errno));
  std::sort(listing->names.begin(), listing->names.end());
  // Examine the entries relative to the open folder: no path walk per entry.
  listing->stats.resize(listing->names.size());
  listing->errors.assign(listing->names.size(), 0);
  int dirFd = ::dirfd(dir);
  for (size_t i = 0; i < listing->names.size(); ++i) {
    if (::fstatat(dirFd, listing->names[i].c_str(), &listing->stats[i], 0) != 0) listing->errors[i] = errno;
  }
  ::closedir(dir);
  m_open.insert(identity);
  if (!Fill(*listing, entry)) {
    m_open.erase(identity);
    delete listing;
    return CDP_INVALID_HANDLE;
  }
  return listing;
}

int CCdpBaseDirInterface::FindNext(void* find, CCdpObject* entry) {
  if (find == CDP_INVALID_HANDLE || find == nullptr) return 0;
  if (entry == nullptr || entry->Type() != CCdpObject::eFileData) return 0;
  return Fill(*static_cast<Listing*>(find), entry) ? 1 : 0;
}

bool CCdpBaseDirInterface::Fill(Listing& listing, CCdpObject* object) {
  auto* entry = static_cast<CCdpFileData*>(object);
  const std::string base = m_paths[listing.parent].path;
  while (listing.next < listing.names.size()) {
    size_t index = listing.next++;
    const std::string& name = listing.names[index];
    std::string path = base == "/" ? "/" + name : base + "/" + name;
    if (listing.errors[index] != 0) {
      LayoutError(path, ExamineFailure(path, listing.errors[index]));
      continue;
    }
    const struct stat& st = listing.stats[index];
    bool folder = S_ISDIR(st.st_mode);
    if (!folder && !S_ISREG(st.st_mode)) {
      LayoutError(path, OtherKind(path, st));
      continue;
    }
    if (name.size() >= sizeof(entry->m_longName)) {
      LayoutError(path, "its name is longer than 259 bytes");
      continue;
    }
    entry->m_sourceValue = static_cast<DWORD>(m_paths.size());
    entry->m_priority = -1;
    entry->m_location = -1;
    entry->m_attributes = folder ? 0x10 : 0x20;
    entry->m_size = folder ? 0 : static_cast<ULONGLONG>(st.st_size);
    entry->m_lastWriteTime = ToFileTime(st.st_mtim);
    entry->m_lastAccessTime = ToFileTime(st.st_atim);
    entry->m_creationTime = entry->m_lastWriteTime;
    entry->m_timeZone = CdpLocalTimeZoneOffset();
    std::memset(entry->m_longName, 0, sizeof(entry->m_longName));
    std::memcpy(entry->m_longName, name.data(), name.size());
    std::memset(entry->m_shortName, 0, sizeof(entry->m_shortName));
    std::memset(entry->m_macInfo, 0, sizeof(entry->m_macInfo));
    CdpLoadFinderInfo(path.c_str(), *entry);
    m_paths.push_back({path, folder, entry->m_size});
    return true;
  }
  return false;
}

int CCdpBaseDirInterface::FindClose(void* find) {
  if (find == CDP_INVALID_HANDLE || find == nullptr) return 0;
  auto* listing = static_cast<Listing*>(find);
  m_open.erase(listing->identity);
  delete listing;
  return 1;
}

void* CCdpBaseDirInterface::Open(DWORD sourceValue, CCdpObject::EObjectType type) {
  if (type != CCdpObject::eFileData) return CDP_INVALID_HANDLE;
  if (sourceValue >= m_paths.size()) AfxThrowInvalidArgException();
  const PathEntry& p = m_paths[sourceValue];
  if (p.folder) return CDP_INVALID_HANDLE;
  return OpenPath(p.path, p.size);
}

void* CCdpBaseDirInterface::OpenPath(const std::string& path, ULONGLONG expectedSize) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    SetLastProblem(errno == ENOENT ? std::string("it no longer exists")
                                   : std::string("it cannot be opened: ") + std::strerror(errno));
    return CDP_INVALID_HANDLE;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    SetLastProblem("it is no longer a regular file");
    ::close(fd);
    return CDP_INVALID_HANDLE;
  }
  if (static_cast<ULONGLONG>(st.st_size) != expectedSize) {
    // Changed since the layout: its recorded size would be wrong.
    SetLastProblem(std::string(static_cast<ULONGLONG>(st.st_size) > expectedSize ? "it grew" : "it shrank") + " from " +
                   std::to_string(expectedSize) + " to " + std::to_string(st.st_size) + " bytes after the layout");
    ::close(fd);
    return CDP_INVALID_HANDLE;
  }
  // O_NONBLOCK kept a FIFO put in the file's place from blocking the open;
  // it changes nothing for the reads of a regular file.
  if (expectedSize > kReadAhead) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  // Small files get a buffer of their own size (one more byte, so that the
  // end is seen in the same call).
  size_t capacity = static_cast<size_t>(std::min<ULONGLONG>(expectedSize + 1, kReadAhead));
  auto* file = new OpenFile{fd, std::unique_ptr<BYTE[]>(new BYTE[capacity]), capacity};
  // A file whose blocks cover its size has no holes: no need to look for
  // them.
  if (static_cast<ULONGLONG>(st.st_blocks) * 512 >= expectedSize) file->dataEnd = std::numeric_limits<off_t>::max();
  return file;
}

int CCdpBaseDirInterface::Read(void* data, BYTE* buffer, DWORD requested, DWORD& delivered) {
  delivered = 0;
  if (data == CDP_INVALID_HANDLE || data == nullptr) return 0;
  auto* file = static_cast<OpenFile*>(data);
  while (delivered < requested) {
    if (file->begin == file->end && requested - delivered >= file->capacity) {
      // A request as large as the buffer is read straight into the caller's
      // memory.
      ssize_t n = ReadAt(file, buffer + delivered, requested - delivered);
      if (n < 0) {
        SetLastProblem(std::string("reading it failed: ") + std::strerror(errno));
        return 0;
      }
      if (n == 0) break;
      delivered += static_cast<DWORD>(n);
      continue;
    }
    if (file->begin == file->end) {
      ssize_t n = Refill(file);
      if (n < 0) {
        SetLastProblem(std::string("reading it failed: ") + std::strerror(errno));
        return 0;
      }
      if (n == 0) break;
    }
    size_t take = std::min<size_t>(requested - delivered, file->end - file->begin);
    std::memcpy(buffer + delivered, file->buffer.get() + file->begin, take);
    file->begin += take;
    delivered += static_cast<DWORD>(take);
  }
  return 1;
}

long long CCdpBaseDirInterface::CopyInto(void* data, int fd, ULONGLONG bytes) {
  if (data == CDP_INVALID_HANDLE || data == nullptr || bytes == 0) return data == nullptr ? -1 : 0;
  auto* file = static_cast<OpenFile*>(data);
  // Bytes already in the read buffer come first, through Read.
  if (file->begin != file->end) return -1;
  const size_t want = static_cast<size_t>(std::min<ULONGLONG>(bytes, 1u << 30));
  loff_t from = file->pos;
  ssize_t n;
  do {
    n = ::copy_file_range(file->fd, &from, fd, nullptr, want, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    // Another file system or a device: the kernel still copies through
    // sendfile; where that cannot either, the caller reads.
    off_t at = file->pos;
    do {
      n = ::sendfile(fd, file->fd, &at, want);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return -1;
  }
  file->pos += n;
  return n;
}

int CCdpBaseDirInterface::Close(void* data) {
  if (data == CDP_INVALID_HANDLE || data == nullptr) return 0;
  auto* file = static_cast<OpenFile*>(data);
  int r = ::close(file->fd) == 0 ? 1 : 0;
  delete file;
  return r;
}
