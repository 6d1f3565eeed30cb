// The folder source.
#include "image/folder_source.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/log.h"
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

std::string Identity(const struct stat& st) {
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

struct OpenFile {
  int fd;
};

}  // namespace

void CCdpCheckedSource::LayoutError(const std::string& path, const std::string& reason) {
  m_errors.push_back(path + ": " + reason);
  if (m_log != nullptr) {
    m_log->EventQEL(path.c_str(), CdxEventError, 1, 16688 + kCdpSourceFailed, 0, m_errors.back().c_str());
  }
}

struct CCdpBaseDirInterface::Listing {
  DWORD parent;
  std::string identity;
  std::vector<std::string> names;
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
    LayoutError(path, std::string("cannot examine the folder: ") + std::strerror(errno));
    return CDP_INVALID_HANDLE;
  }
  std::string identity = Identity(st);
  if (m_open.count(identity) != 0) {
    LayoutError(path, "symbolic-link loop: the folder contains itself");
    return CDP_INVALID_HANDLE;
  }
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) {
    LayoutError(path, std::string("cannot list the folder: ") + std::strerror(errno));
    return CDP_INVALID_HANDLE;
  }
  auto* listing = new Listing{parent, identity, {}, 0};
  errno = 0;
  while (struct dirent* d = ::readdir(dir)) {
    if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
    listing->names.emplace_back(d->d_name);
  }
  if (errno != 0) LayoutError(path, std::string("cannot list the folder: ") + std::strerror(errno));
  ::closedir(dir);
  std::sort(listing->names.begin(), listing->names.end());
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
    const std::string& name = listing.names[listing.next++];
    std::string path = base == "/" ? "/" + name : base + "/" + name;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
      LayoutError(path, std::string("cannot examine the entry: ") + std::strerror(errno));
      continue;
    }
    bool folder = S_ISDIR(st.st_mode);
    if (!folder && !S_ISREG(st.st_mode)) {
      LayoutError(path, "neither a regular file nor a folder");
      continue;
    }
    if (name.size() >= sizeof(entry->m_longName)) {
      LayoutError(path, "name longer than 259 bytes");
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
  int fd = ::open(p.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return CDP_INVALID_HANDLE;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<ULONGLONG>(st.st_size) != p.size) {
    // Changed since the layout: its recorded size would be wrong.
    ::close(fd);
    return CDP_INVALID_HANDLE;
  }
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return new OpenFile{fd};
}

int CCdpBaseDirInterface::Read(void* data, BYTE* buffer, DWORD requested, DWORD& delivered) {
  delivered = 0;
  if (data == CDP_INVALID_HANDLE || data == nullptr) return 0;
  int fd = static_cast<OpenFile*>(data)->fd;
  while (delivered < requested) {
    ssize_t n = ::read(fd, buffer + delivered, requested - delivered);
    if (n < 0) {
      if (errno == EINTR) continue;
      return 0;
    }
    if (n == 0) break;
    delivered += static_cast<DWORD>(n);
  }
  return 1;
}

int CCdpBaseDirInterface::Close(void* data) {
  if (data == CDP_INVALID_HANDLE || data == nullptr) return 0;
  auto* file = static_cast<OpenFile*>(data);
  int r = ::close(file->fd) == 0 ? 1 : 0;
  delete file;
  return r;
}
