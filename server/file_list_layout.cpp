// The tree of a file-list job, read from its stored job description. Every
// count, offset and length is checked against the job file before use.
#include "file_list_layout.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>
#include <utility>
#include <vector>

#include "win32/byte_order.h"
#include "win32/files.h"

namespace {

// Turns a stored job description into a tree of file-system nodes, opens the data behind those
// nodes, merges an older disc's tree into it, and fits the laid-out session into a disc's table of
// sessions. A reader bounded by the job file's size feeds BuildFileListTree, which makes folder
// levels as entries need them and hangs a file node below each. Each file node keeps a path and,
// for data inside the job file, an offset; the two Open overrides later use these to position a
// handle. MergeImportedTree relies on the job's own nodes being in the tree first, since names
// already there win. The functions at the end work on session tables alone and share no state with
// the tree.
class JobFileReader {
 public:
  // The descriptor is borrowed and must outlive the reader. If fstat fails the size stays 0, so a
  // read of one byte or more is refused.
  explicit JobFileReader(int fd) : fd_(fd) {
    struct stat st;
    size_ = fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  }
  uint64_t Size() const { return size_; }
  // Subtracting from the size instead of adding offset and length keeps huge values from wrapping
  // round. With a size of 100, offset 90 and length 20 fail because 20 exceeds the 10 bytes left.
  bool Inside(uint64_t offset, uint64_t length) const { return offset <= size_ && length <= size_ - offset; }
  bool Read(uint64_t offset, void* out, size_t length) const {
    if (!Inside(offset, length)) return false;
    char* p = static_cast<char*>(out);
    while (length > 0) {
      // pread may deliver less than asked, so the loop goes on from where it stopped. A result of
      // 0, as when the file has shrunk since its size was taken, fails the read and leaves the
      // buffer partly filled.
      ssize_t got = pread(fd_, p, length, static_cast<off_t>(offset));
      if (got <= 0) return false;
      p += got;
      length -= static_cast<size_t>(got);
      offset += static_cast<uint64_t>(got);
    }
    return true;
  }
  bool Text(uint64_t offset, size_t length, std::string& text) const {
    text.assign(length, '\0');
    // An empty name succeeds whatever its offset is, so entries without a name need no valid
    // offset.
    if (length == 0) return true;
    if (!Read(offset, text.data(), length)) return false;
    // A name ends at its first zero byte, if it has one.
    text.resize(std::strlen(text.c_str()));
    return true;
  }

 private:
  int fd_;
  uint64_t size_ = 0;
};

// Empty parts are dropped, so leading, trailing and doubled backslashes do not matter: "\A\\B\"
// gives "A" and "B", and an empty path gives no parts.
std::vector<std::string> Split(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('\\', start);
    std::string part = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!part.empty()) parts.push_back(part);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return parts;
}

CCdpFileSysNode* NewFolder(const std::string& name, const std::string& isoName) {
  return new (std::nothrow) CCdpFileSysNode(nullptr, name.c_str(), isoName.c_str(), nullptr, -1, 0);
}

// Walks (and makes) the folder levels `parts` below the root; "." parts are
// left out. Null when a level is a file or the path is too deep.
CCdpFileSysNode* FolderLevels(CCdpFileSysNode* root, const std::vector<std::string>& parts,
                              const std::vector<std::string>& isoNames) {
  CCdpFileSysNode* level = root;
  std::string path;
  int depth = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (parts[i] == ".") continue;
    // Only real levels count towards the bound, as "." parts were passed over above. Folders made
    // before a failure stay in the tree.
    if (++depth > kMaxLayoutDepth) return nullptr;
    path = path.empty() ? parts[i] : path + "\\" + parts[i];
    // The search starts at the root with the whole path so far, so entries with the same
    // destination share one folder, which keeps the ISO name it was first given.
    CCdpFileSysNode* found = root->SearchFileSystem(path.c_str());
    if (found != nullptr) {
      if (!found->IsDir()) return nullptr;
      level = found;
      continue;
    }
    // ISO names are matched by position in `parts`, "." included: for parts ".", "A" and ISO names
    // "X", "Y", folder "A" gets "Y". A level without an ISO name uses its own name.
    CCdpFileSysNode* folder = NewFolder(parts[i], i < isoNames.size() ? isoNames[i] : parts[i]);
    if (folder == nullptr) return nullptr;
    folder->Add(level, FALSE);
    level = folder;
  }
  return level;
}

}  // namespace

namespace {

// Opens a file node's data: the job file at the node's data offset, or a
// file on the server's disk from its start.
HANDLE OpenNodeData(DWORD sourceValue) {
  CCdpFileSysNode* node = CdpNodeFromSourceValue(sourceValue);
  if (node == nullptr || node->IsDir() || node->IsVirtual()) return INVALID_HANDLE_VALUE;
  HANDLE file = CreateFile(node->m_sourceText, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return file;
  LONG low = 0, high = 0;
  node->GetOffset(low, high);
  // A high half of -1 stands for no offset, and the handle stays at the file's start.
  // BuildFileListTree sets an offset only for data held in the job file.
  if (high != -1) {
    LARGE_INTEGER offset;
    // Both halves pass through DWORD so that a low half with its top bit set is not sign-extended
    // over the high one: high 1 and low 0x80000000 give 0x180000000.
    offset.QuadPart = static_cast<LONGLONG>(static_cast<ULONGLONG>(static_cast<DWORD>(high)) << 32 |
                                            static_cast<DWORD>(low));
    if (!SetFilePointerEx(file, offset, nullptr, FILE_BEGIN)) {
      CloseHandle(file);
      return INVALID_HANDLE_VALUE;
    }
  }
  return file;
}

}  // namespace

// Only file data is read through the job's nodes; other object types keep the base class's
// handling.
void* NewCCdpDBFSysInterface::Open(DWORD sourceValue, CCdpObject::EObjectType type) {
  if (type != CCdpObject::eFileData) return CCdpDBFSysInterface::Open(sourceValue, type);
  return OpenNodeData(sourceValue);
}

// Unlike the node-tree source, this one refuses object types other than file data instead of
// passing them to its base.
void* NewCCdpDvdFileSysInterface::Open(DWORD sourceValue, CCdpObject::EObjectType type) {
  if (type != CCdpObject::eFileData) return INVALID_HANDLE_VALUE;
  return OpenNodeData(sourceValue);
}

// On failure the layout may already be partly filled, and `files` is added to without being reset,
// so pass a fresh layout and use its tree only when the result is 0.
int BuildFileListTree(const std::string& jobFile, FileListLayout& layout) {
  int fd = open(jobFile.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -2;
  JobFileReader in(fd);
  // Closes the descriptor on each of the returns below, which the reader does not do.
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};

  BYTE info[44], order[340];
  if (!in.Read(0, info, sizeof info) || !in.Read(44, order, sizeof order)) return -1;
  layout.discType = order[0];
  if (order[7] != 0 && !in.Text(win32::GetLe32(order + 16), order[7], layout.volumeName)) return -1;
  layout.root.reset(new (std::nothrow) CCdpFileSysNode(nullptr, "\\", "", nullptr, -1, 0));
  if (!layout.root) return -8;
  CCdpFileSysNode* root = layout.root.get();

  const DWORD count = win32::GetLe32(info + 28), list = win32::GetLe32(info + 40);
  // The product is taken in 64 bits, since a large count times 40 would wrap in 32 and let a list
  // past the file's end through.
  if (!in.Inside(list, uint64_t{40} * count)) return -1;
  for (DWORD i = 0; i < count; ++i) {
    BYTE e[40];
    if (!in.Read(list + uint64_t{40} * i, e, sizeof e)) return -1;
    const BYTE marker = e[5];
    if (marker == 0) continue;
    std::string source, dest, iso;
    if (!in.Text(win32::GetLe32(e + 12), e[1], source)) return -1;
    const BYTE kind = e[2];
    if ((kind == 1 || kind == 2) && e[3] != 0) {
      if (!in.Text(win32::GetLe32(e + 8), e[3], dest)) return -1;
    } else {
      dest = source;
    }
    if (e[4] != 0 && !in.Text(win32::GetLe32(e + 16), e[4], iso)) return -1;
    // The high half is stored before the low one, each in little-endian order: 1 at byte 24 and 0
    // at byte 28 make 4 GiB.
    const uint64_t size = uint64_t{win32::GetLe32(e + 24)} << 32 | win32::GetLe32(e + 28);
    const uint64_t offset = uint64_t{win32::GetLe32(e + 32)} << 32 | win32::GetLe32(e + 36);
    std::string data = jobFile;
    bool inJob = true;
    if ((marker & 0x80u) != 0) {
      // The path follows the name stored last (the one with the highest
      // offset among source, destination and ISO name), where the reception
      // found it; it must still be an absolute path to a regular file.
      size_t length = static_cast<size_t>(marker & 1u) << 8 | e[7];
      uint64_t at = 0, highest = 0;
      bool any = false;
      for (const auto& name :
           {std::pair<DWORD, BYTE>{win32::GetLe32(e + 12), e[1]}, std::pair<DWORD, BYTE>{win32::GetLe32(e + 8), e[3]},
            std::pair<DWORD, BYTE>{win32::GetLe32(e + 16), e[4]}}) {
        // With a source name of 8 bytes at 1000 and a destination of 5 bytes at 1008, the path is
        // read at 1013. Names of zero length do not count, and on equal offsets the later one in
        // the list wins.
        if (name.second != 0 && (!any || name.first >= highest)) {
          highest = name.first;
          at = uint64_t{name.first} + name.second;
          any = true;
        }
      }
      std::string path;
      if (!in.Text(at, length, path) || path.empty() || path[0] != '/') return -1;
      char real[PATH_MAX];
      struct stat st;
      // The resolved path is what gets checked and stored, so later opens do not follow the
      // original symbolic links again.
      const bool found = realpath(path.c_str(), real) != nullptr && stat(real, &st) == 0;
      if (!found || !S_ISREG(st.st_mode)) {
        // Gone, or no file any more: the job can never be written.
        if (found || errno == ENOENT || errno == ENOTDIR) layout.missingSource = path;
        return -1;
      }
      data = real;
      inJob = false;
    } else if (source != "." && !in.Inside(offset, size)) {
      return -1;
    }
    std::vector<std::string> isoParts = Split(iso);

    CCdpFileSysNode* parent = root;
    std::string name;
    std::string isoName;
    // Here the destination is a folder and the file keeps its source name: "A\B" with source
    // "x.txt" gives "A\B\x.txt". A source of "." makes just the folders.
    if (kind == 1) {
      parent = FolderLevels(root, Split(dest), isoParts);
      if (parent == nullptr) return -1;
      if (source == ".") continue;
      name = source;
      isoName = source;
    } else if (kind == 2) {
      std::vector<std::string> parts = Split(dest);
      if (parts.empty()) return -1;
      name = parts.back();
      parts.pop_back();
      parent = FolderLevels(root, parts, isoParts);
      if (parent == nullptr) return -1;
      isoName = parts.size() < isoParts.size() ? isoParts[parts.size()] : name;
    } else {
      if (source == ".") continue;
      name = source;
      isoName = isoParts.empty() ? source : isoParts.front();
    }
    // A backslash separates levels in tree searches, so a name holding one could not be found as a
    // single node.
    if (name.empty() || name == "." || name == ".." || name.find('\\') != std::string::npos) return -1;
    auto* node = new (std::nothrow) CCdpFileSysNode(data.c_str(), name.c_str(), isoName.c_str(), nullptr, -1, size);
    if (node == nullptr) return -8;
    node->SetSize(size);
    if (inJob) node->SetOffset(static_cast<LONG>(offset & 0xFFFFFFFFu), static_cast<LONG>(offset >> 32));
    if ((e[6] & 1u) != 0) node->m_attributes |= CDP_ATTR_HIDDEN;
    node->Add(parent, FALSE);
    ++layout.files;
  }
  return 0;
}

namespace {

bool MergeLevel(CCdpFileSysInterface& source, CCdpFileSysNode* node, DWORD parent, LONG* lowest, LONG* highest,
                int depthLeft, std::set<LONG>& path) {
  CCdpFileData entry;
  void* find = source.FindFirst(parent, &entry);
  // A folder that cannot be listed counts as empty and does not fail the merge.
  if (find == nullptr || find == CDP_INVALID_HANDLE) return true;
  bool ok = true;
  do {
    const std::string name = entry.m_longName;
    // `continue` jumps to the loop's condition, so FindNext still moves on to the next entry.
    if (name.empty() || name == "." || name == ".." || name.find('\\') != std::string::npos) continue;
    const bool folder = (entry.m_attributes & CDP_ATTR_FOLDER) != 0;
    CCdpFileSysNode* child = node->SearchFileSystem(name.c_str());
    if (child == nullptr) {
      child = new (std::nothrow) CCdpFileSysNode(entry, nullptr);
      if (child == nullptr) {
        ok = false;
        break;
      }
      child->Add(node, FALSE);
    }
    if (folder) {
      // A folder is entered only below a folder, not deeper than the bound,
      // and not when it is one of the folders on the way down (a loop).
      if (!child->IsDir() || depthLeft <= 0 || !path.insert(entry.m_location).second) continue;
      ok = MergeLevel(source, child, entry.m_sourceValue, lowest, highest, depthLeft - 1, path);
      path.erase(entry.m_location);
      // Leaves the loop instead of returning, so that the search handle is still closed.
      if (!ok) break;
    } else {
      // Sizes round up to blocks of 2048 bytes, and `end` is the block after the last: 2049 bytes
      // at block 100 end at 102. Files left out because of their name widen the range too. -1
      // means no value yet, so callers start both bounds at -1.
      const ULONGLONG blocks = (entry.m_size + 2047) / 2048;
      const LONG end = static_cast<LONG>(static_cast<ULONGLONG>(static_cast<DWORD>(entry.m_location)) + blocks);
      if (lowest != nullptr && (*lowest == -1 || entry.m_location < *lowest)) *lowest = entry.m_location;
      if (highest != nullptr && (*highest == -1 || end > *highest)) *highest = end;
    }
  } while (source.FindNext(find, &entry) != 0);
  source.FindClose(find);
  return ok;
}

}  // namespace

bool MergeImportedTree(CCdpFileSysInterface& source, CCdpFileSysNode* node, DWORD parent, LONG* lowest, LONG* highest,
                       int depthMost) {
  if (node == nullptr) return false;
  std::set<LONG> path;
  return MergeLevel(source, node, parent, lowest, highest, depthMost, path);
}

bool CanAppendSession(const CCdxTOC& disc) {
  // The count is tested first, so the index of the last session cannot wrap below zero.
  return disc.SessionTot() >= 2 && disc.SessionGet(disc.SessionTot() - 1).m_type == CDX_SESSION_NONE;
}

bool SameDiscLayout(const CCdxTOC& a, const CCdxTOC& b) {
  if (a.SessionTot() != b.SessionTot() || a.m_capacity != b.m_capacity) return false;
  for (DWORD s = 0; s < a.SessionTot(); ++s) {
    const CCdxSession& x = a.SessionGet(s);
    const CCdxSession& y = b.SessionGet(s);
    // Equal track counts are established here, before the inner loop uses one index on both
    // sessions.
    if (x.m_type != y.m_type || x.TrackTot() != y.TrackTot()) return false;
    for (DWORD t = 0; t < x.TrackTot(); ++t) {
      const CCdxTrack& u = x.TrackGet(t);
      const CCdxTrack& v = y.TrackGet(t);
      if (u.m_start != v.m_start || u.m_length != v.m_length || u.m_mode != v.m_mode) return false;
    }
  }
  return true;
}

bool OnlyAudioWritten(const CCdxTOC& disc) {
  if (disc.SessionTot() < 2) return false;
  DWORD tracks = 0;
  for (DWORD s = 0; s + 1 < disc.SessionTot(); ++s) {
    const CCdxSession& session = disc.SessionGet(s);
    for (DWORD t = 0; t < session.TrackTot(); ++t, ++tracks) {
      // Mode 0 is what counts as audio; a single track of another mode settles the answer.
      if (session.TrackGet(t).m_mode != 0) return false;
    }
  }
  return tracks > 0;
}

bool PlaceLayoutSession(CCdxTOC& target, const CCdxTOC& layout, DWORD start, bool appended, bool close,
                        DWORD sessionType) {
  // All refusals come before the first change to the target. Two indexes are needed because index
  // 1 is used below.
  if (target.SessionTot() == 0 || layout.SessionTot() == 0 || layout.SessionGet(0).TrackTot() == 0 ||
      layout.SessionGet(0).TrackGet(0).IndexTot() < 2) {
    return false;
  }
  // A copy is edited, so the caller's layout stays as it was.
  CCdxSession session = layout.SessionGet(0);
  CCdxTrack& track = session.TrackGet(0);
  if (appended) {
    session.m_type = sessionType == 2 ? 2 : 1;
    track.m_mode = session.m_type;
  }
  track.m_processing = 1;
  track.m_start = start;
  const DWORD least = appended ? kLayoutTrackBlocksAppended : kLayoutTrackBlocksNew;
  DWORD& index1 = track.IndexGet(1);
  // On a new disc an index 1 of 150 grows by 150 to 300, and length, size and end margin each gain
  // the same 150. An index 1 already at the least value changes nothing.
  if (index1 < least) {
    const DWORD grow = least - index1;
    index1 += grow;
    // The added blocks are empty ones at the track's end.
    track.m_length += grow;
    track.m_size += grow;
    track.m_endMargin += grow;
  }
  const DWORD open = target.SessionTot() - 1;
  target.m_sessions.InsertAt(open, session);
  // The insertion has pushed the open session one place back, hence open + 1; removing at `open`
  // would take out the new session.
  if (close) target.m_sessions.RemoveAt(open + 1);
  target.m_firstSession = 1;
  target.m_firstTrack = 1;
  return true;
}
