// Named objects in shared-memory segments, and file mappings with their
// views. See named.h for the model.
#include "win32/named.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "win32/errors.h"
#include "win32/procinfo.h"

#ifndef ERROR_INVALID_ADDRESS
#define ERROR_INVALID_ADDRESS 487L
#endif
#ifndef ERROR_MAPPED_ALIGNMENT
#define ERROR_MAPPED_ALIGNMENT 1132L
#endif

namespace win32 {
namespace {

// Stored at the start of every segment. AttachSegment refuses a file whose magic or version
// differs with ERROR_INVALID_HANDLE, and RemoveOrphans leaves such a file alone.
constexpr uint32_t kSegmentMagic = 0x53454C51;  // "QLES"
// Processes built separately can map the same segment, so the layout of SegmentHeader is a shared
// format: a change to it needs a new version here.
constexpr uint32_t kSegmentVersion = 1;
// The table has one entry per process, however many handles that process has. When all entries
// belong to living processes, a further process gets ERROR_NOT_ENOUGH_MEMORY.
constexpr int kMaxHolders = 192;

// These values are stored in shared memory and compared across processes, so existing numbers must
// keep their meaning.
enum SegmentType : uint32_t {
  kSegEvent = 1,
  kSegMutex = 2,
  kSegSemaphore = 3,
  kSegMapping = 4,
};

// One process's share in a segment. A pid of 0 marks a free entry. The start time is kept next to
// the pid because the system reuses pids: a new process with an old holder's pid does not pass for
// that holder.
struct Holder {
  int32_t pid;
  // Number of Segment instances of this process that refer to the segment; the entry is freed when
  // it reaches 0.
  uint32_t handles;
  uint64_t start;
};

// The head of every segment. The segment is published under its name only
// once this is filled in, so an opener never sees it half made.
struct SegmentHeader {
  uint32_t magic;
  uint32_t version;
  uint32_t type;
  uint32_t dead;  // set, under `lock`, when the name has been removed
  // 0 for events, mutexes and semaphores, which live wholly in `cell`. For a mapping it is the
  // size its creator asked for, and later openers take it from here.
  uint64_t dataSize;
  // Equals HeaderBytes(); an opener rejects any other value.
  uint64_t dataOffset;
  pthread_mutex_t lock;  // robust, process-shared: guards `dead` and `holders`
  Holder holders[kMaxHolders];
  // Initialised for synchronisation objects only; a mapping leaves it untouched.
  SyncCell cell;
};

size_t PageSize() {
  static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

// Rounds the header up to whole pages, so the data behind it starts at an offset mmap accepts.
// With 4096-byte pages, a header of 5000 bytes would take (5000 + 4095) / 4096 = 2 pages, or 8192
// bytes.
size_t HeaderBytes() {
  size_t page = PageSize();
  return (sizeof(SegmentHeader) + page - 1) / page * page;
}

// EOWNERDEAD means the lock was acquired but its previous owner died holding it. The mutex must be
// marked consistent before it is unlocked, or every later lock attempt, in any process, would fail
// for good.
void LockHeader(SegmentHeader* header) {
  if (pthread_mutex_lock(&header->lock) == EOWNERDEAD) pthread_mutex_consistent(&header->lock);
}

void UnlockHeader(SegmentHeader* header) { pthread_mutex_unlock(&header->lock); }

// Drops holders whose process has ended; returns the number of live holders.
int PruneHolders(SegmentHeader* header) {
  int live = 0;
  for (Holder& holder : header->holders) {
    if (holder.pid == 0) continue;
    // A holder is live only if the process now running under its pid has the recorded start time.
    // A recorded start of 0 can't prove that, so it counts as ended.
    if (ProcessStartTime(holder.pid) != holder.start || holder.start == 0) {
      holder = Holder{0, 0, 0};
    } else {
      ++live;
    }
  }
  return live;
}

// Counts one more handle of the calling process; false when the table is full.
bool AddHolder(SegmentHeader* header) {
  int32_t pid = CurrentPid();
  uint64_t start = CurrentProcessStart();
  Holder* empty = nullptr;
  for (Holder& holder : header->holders) {
    if (holder.pid == pid && holder.start == start) {
      holder.handles++;
      return true;
    }
    // Only remember the first free entry and keep scanning: this process's own entry may come
    // after one that was freed earlier, and stopping here would give the process two entries.
    if (holder.pid == 0 && empty == nullptr) empty = &holder;
  }
  if (empty == nullptr) return false;
  *empty = Holder{pid, 1, start};
  return true;
}

// Undoes one AddHolder of this process, under the header lock. Without a matching entry it does
// nothing.
void DropHolder(SegmentHeader* header) {
  int32_t pid = CurrentPid();
  uint64_t start = CurrentProcessStart();
  for (Holder& holder : header->holders) {
    if (holder.pid == pid && holder.start == start) {
      if (--holder.handles == 0) holder = Holder{0, 0, 0};
      return;
    }
  }
}

// Processes share objects only if they arrive at the same directory, so QEL_SHM_DIR has to agree
// among them. An empty value counts as unset.
std::string SegmentDirectory() {
  const char* dir = std::getenv("QEL_SHM_DIR");
  if (dir != nullptr && dir[0] != '\0') return dir;
  struct stat st;
  if (stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode)) return "/dev/shm";
  return "/tmp";
}

// Windows names of the global and the session namespace map to one
// namespace here.
std::string StripNamespacePrefix(const std::string& name) {
  for (const char* prefix : {"Global\\", "Local\\"}) {
    size_t length = std::strlen(prefix);
    if (name.size() >= length && strncasecmp(name.c_str(), prefix, length) == 0) return name.substr(length);
  }
  return name;
}

// Maps an object name to its file. The object type is not part of the path, so an event and a
// mutex of the same name meet at one file, and AttachSegment reports the clash. Processes with
// different QEL_OBJECT_NAMESPACE values get separate files.
std::string SegmentPath(const std::string& name) {
  std::string full;
  const char* space = std::getenv("QEL_OBJECT_NAMESPACE");
  if (space != nullptr && space[0] != '\0') {
    full = space;
    full += '.';
  }
  full += StripNamespacePrefix(name);
  std::string escaped;
  for (unsigned char c : full) {
    // Everything else becomes % and two hex digits: "My Event" gives "My%20Event". A slash is
    // escaped too, so a name can't reach into another directory, and so is % itself, so two
    // different names can't escape to the same text.
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
        c == '_') {
      escaped += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      escaped += hex;
    }
  }
  // A shortened name has 160 + 1 + 16 = 177 characters. '~' is escaped in ordinary names, so a
  // shortened one can't equal an unshortened one. The limit also leaves room for the prefix and
  // the "+new+" suffix within the 255 bytes Linux allows a file name.
  if (escaped.size() > 180) {
    // Keep file names short; the hash keeps long names apart.
    uint64_t hash = 1469598103934665603ull;
    // Hashes the unescaped full name, including the part that the shortening cuts off.
    for (unsigned char c : full) hash = (hash ^ c) * 1099511628211ull;
    char tail[24];
    std::snprintf(tail, sizeof tail, "~%016llx", static_cast<unsigned long long>(hash));
    escaped = escaped.substr(0, 160) + tail;
  }
  return SegmentDirectory() + "/qel-" + std::to_string(geteuid()) + "-" + escaped;
}

// One process's attachment to a named segment. The header stays mapped for
// as long as a handle or a view needs it.
class Segment {
 public:
  // Takes over the descriptor, the header mapping and one holder count that AttachSegment has
  // already added; the destructor gives all three back. Copying is disabled because a copy would
  // give them back twice.
  Segment(int fd, SegmentHeader* header, std::string path, uint64_t identity)
      : fd_(fd), header_(header), path_(std::move(path)), identity_(identity) {}
  Segment(const Segment&) = delete;
  Segment& operator=(const Segment&) = delete;
  ~Segment() {
    LockHeader(header_);
    DropHolder(header_);
    // The own count is dropped first, so the pruned total shows whether any other handle or
    // process remains. The check of `dead` matters: once a segment is dead its path may already
    // belong to a successor, and a second unlink would remove that one.
    if (!header_->dead && PruneHolders(header_) == 0) {
      header_->dead = 1;
      unlink(path_.c_str());
    }
    // The lock lies inside the mapping, so it must be released before munmap.
    UnlockHeader(header_);
    munmap(header_, HeaderBytes());
    close(fd_);
  }
  SegmentHeader* Header() const { return header_; }
  int Fd() const { return fd_; }
  uint64_t Identity() const { return identity_; }

 private:
  int fd_;
  SegmentHeader* header_;
  std::string path_;
  uint64_t identity_;
};

// `existed` tells an opened segment from one this call created; callers turn it into
// ERROR_ALREADY_EXISTS.
struct Attached {
  std::shared_ptr<Segment> segment;
  bool existed = false;
};

// Removes the segments of this user that no living process holds any more
// (their last holders crashed) and the half-made segments of creators that
// died before publishing them, so that they do not keep memory. Runs once per
// process, before its first named object.
void RemoveOrphans() {
  const std::string dir = SegmentDirectory();
  const std::string prefix = "qel-" + std::to_string(geteuid()) + "-";
  DIR* folder = opendir(dir.c_str());
  if (folder == nullptr) return;
  const size_t headerBytes = HeaderBytes();
  while (dirent* entry = readdir(folder)) {
    std::string name = entry->d_name;
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    std::string path = dir + "/" + name;
    size_t unpublished = name.rfind("+new+");
    if (unpublished != std::string::npos) {
      // Skips the five characters of "+new+" and reads the creator's pid up to the next '-':
      // "qel-1000-Foo+new+4321-4325-1" gives 4321. The file stays while a process with that pid
      // runs, as it may be about to publish it.
      int32_t pid = std::atoi(name.c_str() + unpublished + 5);
      if (pid > 0 && ProcessStartTime(pid) == 0) unlink(path.c_str());
      continue;
    }
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat st;
    // Applies the same ownership and mode test as AttachSegment. The size must cover the header,
    // because touching a mapped page beyond the end of the file raises SIGBUS.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0 ||
        static_cast<uint64_t>(st.st_size) < headerBytes) {
      close(fd);
      continue;
    }
    void* memory = mmap(nullptr, headerBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (memory == MAP_FAILED) continue;
    auto* header = static_cast<SegmentHeader*>(memory);
    if (header->magic == kSegmentMagic && header->version == kSegmentVersion) {
      LockHeader(header);
      // The decision is made under the header lock. A process that has opened the file but not yet
      // locked it will then find `dead` set and retry, rather than join an object that has lost
      // its name.
      if (!header->dead && PruneHolders(header) == 0) {
        header->dead = 1;
        unlink(path.c_str());
      }
      UnlockHeader(header);
    }
    munmap(memory, headerBytes);
  }
  closedir(folder);
}

// Opens the segment of `name`, or creates it when `create` is set. Returns an
// empty segment with the last error set on failure.
Attached AttachSegment(const std::string& name, uint32_t type, bool create, uint64_t dataSize, SyncKind kind,
                       int32_t count, int32_t maximum) {
  // Together with pid and tid this makes each temporary name unique, also when one thread goes
  // round the loop several times.
  static std::atomic<uint32_t> serial{0};
  static std::once_flag orphansRemoved;
  std::call_once(orphansRemoved, RemoveOrphans);
  const std::string path = SegmentPath(name);
  const size_t headerBytes = HeaderBytes();
  // Each round either opens the published file or tries to publish a new one. It starts over when
  // the file found is dead or abandoned, or when another creator wins the race; after 1000 rounds
  // the call gives up with ERROR_BUSY.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
      struct stat st;
      if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
        // Someone else's file under our name: never trust it.
        close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return {};
      }
      if (static_cast<uint64_t>(st.st_size) < headerBytes) {
        close(fd);
        SetLastError(ERROR_INVALID_HANDLE);
        return {};
      }
      void* memory = mmap(nullptr, headerBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      if (memory == MAP_FAILED) {
        SetLastErrorFromErrno();
        close(fd);
        return {};
      }
      auto* header = static_cast<SegmentHeader*>(memory);
      // The size test above ensures the subtraction can't wrap. With it, the data range stated in
      // the header lies within the file, so views of it stay inside the file.
      if (header->magic != kSegmentMagic || header->version != kSegmentVersion || header->dataOffset != headerBytes ||
          header->dataSize > static_cast<uint64_t>(st.st_size) - headerBytes) {
        munmap(memory, headerBytes);
        close(fd);
        SetLastError(ERROR_INVALID_HANDLE);
        return {};
      }
      LockHeader(header);
      // Whoever set `dead` also unlinked the name before releasing the lock, so the next open()
      // finds either nothing or a newer segment.
      if (header->dead) {
        UnlockHeader(header);
        munmap(memory, headerBytes);
        close(fd);
        continue;
      }
      if (PruneHolders(header) == 0) {
        // Every process that held it has gone (crashed): the object should
        // no longer exist. Remove it and start afresh.
        header->dead = 1;
        unlink(path.c_str());
        UnlockHeader(header);
        munmap(memory, headerBytes);
        close(fd);
        continue;
      }
      // Checked before AddHolder, so a mismatch leaves no count behind.
      if (header->type != type) {
        UnlockHeader(header);
        munmap(memory, headerBytes);
        close(fd);
        SetLastError(ERROR_INVALID_HANDLE);
        return {};
      }
      if (!AddHolder(header)) {
        UnlockHeader(header);
        munmap(memory, headerBytes);
        close(fd);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return {};
      }
      UnlockHeader(header);
      // The count added above now belongs to the Segment. The inode number serves as identity
      // because every opener of the same file sees the same one.
      return {std::make_shared<Segment>(fd, header, path, static_cast<uint64_t>(st.st_ino)), true};
    }
    if (errno != ENOENT) {
      SetLastErrorFromErrno();
      return {};
    }
    if (!create) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return {};
    }
    // Build the segment under a private name, then publish it with link(),
    // which fails when another process published one first.
    // '+' never occurs in a published name (it is escaped there).
    std::string temporary = path + "+new+" + std::to_string(CurrentPid()) + "-" + std::to_string(CurrentTid()) + "-" +
                            std::to_string(serial.fetch_add(1));
    fd = open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      SetLastErrorFromErrno();
      return {};
    }
    // The umask may have cleared bits of the mode given to open(). This sets exactly 0600, which
    // later openers need for read-write access.
    fchmod(fd, 0600);
    if (ftruncate(fd, static_cast<off_t>(headerBytes + dataSize)) != 0) {
      SetLastErrorFromErrno();
      close(fd);
      unlink(temporary.c_str());
      return {};
    }
    void* memory = mmap(nullptr, headerBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (memory == MAP_FAILED) {
      SetLastErrorFromErrno();
      close(fd);
      unlink(temporary.c_str());
      return {};
    }
    auto* header = static_cast<SegmentHeader*>(memory);
    header->magic = kSegmentMagic;
    header->version = kSegmentVersion;
    header->type = type;
    header->dead = 0;
    header->dataSize = dataSize;
    header->dataOffset = headerBytes;
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&header->lock, &attributes);
    pthread_mutexattr_destroy(&attributes);
    std::memset(header->holders, 0, sizeof header->holders);
    // The creator must be counted before link(): an opener that found no live holder would take
    // the segment for abandoned and remove it. No lock is needed while the name is private.
    AddHolder(header);
    if (type != kSegMapping) {
      InitSyncCell(&header->cell, kind, count, maximum, true);
      if (kind == kMutex && count > 0) {
        // Created owned: the owner is set before any other process can
        // open the mutex.
        header->cell.count = 1;
        header->cell.ownerPid = CurrentPid();
        header->cell.ownerTid = CurrentTid();
        header->cell.ownerStart = CurrentProcessStart();
      }
    }
    struct stat st;
    fstat(fd, &st);
    // Both names refer to the same inode, so dropping the temporary one leaves the published file
    // and the identity read above intact.
    if (link(temporary.c_str(), path.c_str()) == 0) {
      unlink(temporary.c_str());
      return {std::make_shared<Segment>(fd, header, path, static_cast<uint64_t>(st.st_ino)), false};
    }
    // Saved first, since the cleanup calls may overwrite errno. After EEXIST the loop goes round
    // and opens the winner's segment; the holder count here vanishes with the discarded file.
    int err = errno;
    unlink(temporary.c_str());
    munmap(memory, headerBytes);
    close(fd);
    if (err != EEXIST) {
      SetLastError(Win32ErrorFromErrno(err));
      return {};
    }
  }
  SetLastError(ERROR_BUSY);
  return {};
}

// Manual and auto-reset events share one segment type; the exact kind is kept in the cell.
uint32_t SegmentTypeOf(SyncKind kind) {
  switch (kind) {
    case kMutex: return kSegMutex;
    case kSemaphore: return kSegSemaphore;
    default: return kSegEvent;
  }
}

// A handle to a named event, mutex or semaphore.
class NamedSync : public Waitable {
 public:
  explicit NamedSync(std::shared_ptr<Segment> segment)
      : Waitable(&segment->Header()->cell), segment_(std::move(segment)) {}
  uint64_t Identity() const override { return segment_->Identity(); }
  const char* Kind() const override {
    switch (cell_->kind) {
      case kMutex: return "mutex";
      case kSemaphore: return "semaphore";
      default: return "event";
    }
  }

 private:
  std::shared_ptr<Segment> segment_;
};

// What a mapping handle and its views share: the descriptor of the bytes and
// where they start in it.
struct MappingStore {
  int fd = -1;
  uint64_t dataOffset = 0;
  uint64_t size = 0;
  bool writable = true;
  std::shared_ptr<Segment> segment;  // named mappings
  ~MappingStore() {
    // For a named mapping the descriptor belongs to the Segment, which closes it; closing it here
    // as well would close it twice.
    if (!segment && fd >= 0) close(fd);
  }
};

class FileMapping : public KernelObject {
 public:
  explicit FileMapping(std::shared_ptr<MappingStore> store) : store_(std::move(store)) {}
  const char* Kind() const override { return "file mapping"; }
  const std::shared_ptr<MappingStore>& Store() const { return store_; }

 private:
  std::shared_ptr<MappingStore> store_;
};

// Kept in Views() under the view's base address. The length is needed because munmap takes one
// while UnmapViewOfFile does not, and the store keeps a named segment counted as held while the
// view exists.
struct View {
  size_t length;
  std::shared_ptr<MappingStore> store;
};

// Guards Views(), which the map, unmap and flush calls may use from different threads.
std::mutex& ViewsLock() {
  static std::mutex lock;
  return lock;
}

std::map<uintptr_t, View>& Views() {
  // Allocated once and never destroyed, so views can still be unmapped while static objects are
  // being torn down at exit.
  static auto* views = new std::map<uintptr_t, View>();
  return *views;
}

HANDLE OpenNamedSync(SyncKind kind, LPCSTR name) {
  if (name == nullptr || name[0] == '\0') {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Attached attached = AttachSegment(name, SegmentTypeOf(kind), false, 0, kind, 0, 0);
  if (!attached.segment) return nullptr;
  SyncCell* cell = &attached.segment->Header()->cell;
  bool eventKind = kind == kManualEvent || kind == kAutoEvent;
  // Either event kind satisfies a request for an event, so OpenEvent can pass kManualEvent and
  // still open an auto-reset one. On failure `attached` goes out of scope and drops its holder
  // count.
  if (eventKind != (cell->kind == kManualEvent || cell->kind == kAutoEvent)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  SetLastError(ERROR_SUCCESS);
  return ToHandle(new NamedSync(std::move(attached.segment)));
}

}  // namespace

// `name` must not be null, as it is converted to a std::string. If the object already exists, its
// kind, count and maximum stay as they are and the values passed here are ignored.
HANDLE CreateNamedSync(SyncKind kind, int32_t count, int32_t maximum, BOOL initialOwner, LPCSTR name,
                       LPSECURITY_ATTRIBUTES) {
  // For a mutex the count carries the initial ownership into AttachSegment, which records the
  // owner before publishing; the caller's count is not used.
  if (kind == kMutex) count = initialOwner ? 1 : 0;
  Attached attached = AttachSegment(name, SegmentTypeOf(kind), true, 0, kind, count, maximum);
  if (!attached.segment) return nullptr;
  auto* object = new NamedSync(std::move(attached.segment));
  // Only the creator starts out as owner. When the mutex already existed, initialOwner has no
  // effect and the caller has to wait for it.
  if (!attached.existed && kind == kMutex && initialOwner) TakeOwnership(object);
  SetLastError(attached.existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return ToHandle(object);
}

std::string NamedObjectPath(LPCSTR name) { return SegmentPath(name == nullptr ? "" : name); }

}  // namespace win32

using win32::MappingStore;

HANDLE OpenEvent(DWORD, BOOL, LPCSTR name) { return win32::OpenNamedSync(win32::kManualEvent, name); }
HANDLE OpenMutex(DWORD, BOOL, LPCSTR name) { return win32::OpenNamedSync(win32::kMutex, name); }
HANDLE OpenSemaphore(DWORD, BOOL, LPCSTR name) { return win32::OpenNamedSync(win32::kSemaphore, name); }

HANDLE CreateFileMapping(HANDLE file, LPSECURITY_ATTRIBUTES, DWORD protect, DWORD maximumSizeHigh, DWORD maximumSizeLow,
                         LPCSTR name) {
  // Joins the two 32-bit halves: high 1 and low 0x1000 give 0x100001000.
  const uint64_t size = (static_cast<uint64_t>(maximumSizeHigh) << 32) | maximumSizeLow;
  // The page protection is in the low byte; section flags such as SEC_COMMIT lie above it and are
  // ignored.
  const DWORD access = protect & 0xFF;
  const bool writable = access == PAGE_READWRITE || access == PAGE_EXECUTE_READWRITE || access == PAGE_WRITECOPY;
  if (access != PAGE_READONLY && access != PAGE_READWRITE && access != PAGE_WRITECOPY && access != PAGE_EXECUTE_READ &&
      access != PAGE_EXECUTE_READWRITE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto store = std::make_shared<MappingStore>();
  // This governs shared writing only. With PAGE_WRITECOPY it is false, so MapViewOfFile refuses
  // FILE_MAP_WRITE but still grants FILE_MAP_COPY, whose writes stay private.
  store->writable = access != PAGE_WRITECOPY && writable;
  bool existed = false;
  // Without a file the mapping is backed by memory, and there is no file size to fall back on, so
  // a size of 0 is an error.
  if (file == INVALID_HANDLE_VALUE || file == nullptr) {
    if (size == 0) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    if (name != nullptr && name[0] != '\0') {
      win32::Attached attached = win32::AttachSegment(name, win32::kSegMapping, true, size, win32::kManualEvent, 0, 0);
      if (!attached.segment) return nullptr;
      existed = attached.existed;
      store->fd = attached.segment->Fd();
      store->dataOffset = attached.segment->Header()->dataOffset;
      // If the mapping already existed, its creator's size applies, not the size asked for in this
      // call.
      store->size = attached.segment->Header()->dataSize;
      store->segment = std::move(attached.segment);
    } else {
      // An unnamed mapping has no header, so its data starts at offset 0, the default of
      // dataOffset.
      int fd = memfd_create("qel-mapping", MFD_CLOEXEC);
      if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) {
        SetLastErrorFromErrno();
        if (fd >= 0) close(fd);
        return nullptr;
      }
      store->fd = fd;
      store->size = size;
    }
  } else {
    win32::KernelObject* object = win32::FromHandle(file);
    int source = object == nullptr ? -1 : object->NativeDescriptor();
    if (source < 0) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    // The mapping keeps the file open after its handle is closed.
    int fd = fcntl(source, F_DUPFD_CLOEXEC, 0);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
      SetLastErrorFromErrno();
      if (fd >= 0) close(fd);
      return nullptr;
    }
    uint64_t fileSize = static_cast<uint64_t>(st.st_size);
    if (size > fileSize) {
      if (!writable || access == PAGE_WRITECOPY || ftruncate(fd, static_cast<off_t>(size)) != 0) {
        SetLastError(writable ? Win32ErrorFromErrno(errno) : ERROR_NOT_ENOUGH_MEMORY);
        close(fd);
        return nullptr;
      }
      fileSize = size;
    }
    if (fileSize == 0) {
      // Windows refuses to map an empty file.
      close(fd);
      SetLastError(ERROR_FILE_INVALID);
      return nullptr;
    }
    store->fd = fd;
    // A size of 0 means the whole file at its present length.
    store->size = size == 0 ? fileSize : size;
  }
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return win32::ToHandle(new win32::FileMapping(std::move(store)));
}

HANDLE OpenFileMapping(DWORD access, BOOL, LPCSTR name) {
  if (name == nullptr || name[0] == '\0') {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  win32::Attached attached = win32::AttachSegment(name, win32::kSegMapping, false, 0, win32::kManualEvent, 0, 0);
  if (!attached.segment) return nullptr;
  auto store = std::make_shared<MappingStore>();
  store->fd = attached.segment->Fd();
  store->dataOffset = attached.segment->Header()->dataOffset;
  store->size = attached.segment->Header()->dataSize;
  // The rights requested here cap the views made later: without FILE_MAP_WRITE, this handle gives
  // no shared writable view.
  store->writable = (access & FILE_MAP_WRITE) != 0;
  store->segment = std::move(attached.segment);
  SetLastError(ERROR_SUCCESS);
  return win32::ToHandle(new win32::FileMapping(std::move(store)));
}

LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes) {
  auto* object = win32::HandleAs<win32::FileMapping>(mapping);
  if (object == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  const std::shared_ptr<MappingStore>& store = object->Store();
  const uint64_t offset = (static_cast<uint64_t>(offsetHigh) << 32) | offsetLow;
  // mmap needs a page-aligned file offset. Ruling out offsets beyond the end also keeps `size -
  // offset` below from wrapping.
  if (offset % win32::PageSize() != 0 || offset > store->size) {
    SetLastError(ERROR_MAPPED_ALIGNMENT);
    return nullptr;
  }
  // Zero bytes means up to the end: with a size of 10000 and an offset of 8192 the view has 1808
  // bytes, and a request for 2000 is refused. An offset equal to the size leaves nothing to map
  // and is refused as well.
  uint64_t length = bytes == 0 ? store->size - offset : bytes;
  if (length == 0 || length > store->size - offset) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  int prot = PROT_READ;
  int flags = MAP_SHARED;
  // FILE_MAP_COPY shares its bit with the query right inside
  // FILE_MAP_ALL_ACCESS; it means a private copy only when given alone.
  if (access == FILE_MAP_COPY) {
    prot |= PROT_WRITE;
    flags = MAP_PRIVATE;
  } else if (access & FILE_MAP_WRITE) {
    if (!store->writable) {
      SetLastError(ERROR_ACCESS_DENIED);
      return nullptr;
    }
    prot |= PROT_WRITE;
  }
  // For a named mapping dataOffset skips the header, so offset 0 is the first byte of data. It is
  // a whole number of pages, so the sum stays aligned.
  void* base = mmap(nullptr, length, prot, flags, store->fd, static_cast<off_t>(store->dataOffset + offset));
  if (base == MAP_FAILED) {
    SetLastErrorFromErrno();
    return nullptr;
  }
  std::lock_guard<std::mutex> guard(win32::ViewsLock());
  win32::Views()[reinterpret_cast<uintptr_t>(base)] = win32::View{static_cast<size_t>(length), store};
  SetLastError(ERROR_SUCCESS);
  return base;
}

BOOL UnmapViewOfFile(LPCVOID base) {
  // Releasing the last reference may run the Segment destructor, which waits for a lock shared
  // with other processes; that should not hold up other users of the view table.
  std::shared_ptr<MappingStore> store;  // released after the lock
  {
    std::lock_guard<std::mutex> guard(win32::ViewsLock());
    auto& views = win32::Views();
    auto it = views.find(reinterpret_cast<uintptr_t>(base));
    if (it == views.end()) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return FALSE;
    }
    // Unmapping and erasing happen under one lock. Another thread's mmap may be given this address
    // at once, but it can't record its view until the old entry is gone; otherwise the erase could
    // remove the new one.
    munmap(const_cast<void*>(base), it->second.length);
    store = std::move(it->second.store);
    views.erase(it);
  }
  return TRUE;
}

BOOL FlushViewOfFile(LPCVOID base, SIZE_T bytes) {
  std::lock_guard<std::mutex> guard(win32::ViewsLock());
  auto& views = win32::Views();
  uintptr_t address = reinterpret_cast<uintptr_t>(base);
  // The address may lie anywhere inside a view. upper_bound finds the first view that starts after
  // it, so the one before is the only candidate, and the check against its end rejects addresses
  // in a gap.
  auto it = views.upper_bound(address);
  if (it == views.begin()) {
    SetLastError(ERROR_INVALID_ADDRESS);
    return FALSE;
  }
  --it;
  uintptr_t end = it->first + it->second.length;
  if (address >= end) {
    SetLastError(ERROR_INVALID_ADDRESS);
    return FALSE;
  }
  uintptr_t page = win32::PageSize();
  // msync needs a page-aligned start, so it is rounded down. For a view at 0x10000 of length
  // 0x3000 with 4096-byte pages, flushing 0x100 bytes at 0x11234 syncs from 0x11000 to 0x11334;
  // with 0 bytes it runs to the view's end, 0x13000.
  uintptr_t from = address / page * page;
  uintptr_t to = bytes == 0 ? end : std::min<uintptr_t>(end, address + bytes);
  if (msync(reinterpret_cast<void*>(from), to - from, MS_SYNC) != 0) {
    SetLastErrorFromErrno();
    return FALSE;
  }
  return TRUE;
}
