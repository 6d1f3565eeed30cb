// Case-insensitive path lookup, volumes ("drives" of folders), optical drive
// letters and free space.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "win32/files.h"
#include "win32/files_private.h"

namespace win32 {
namespace {

// Answers Win32 volume and drive questions from Linux data: the mount table in
// /proc/self/mountinfo, /sys for removable devices and statvfs for space. A path is normalised,
// resolved to its real path or nearest existing ancestor, and matched with the mount that holds
// it; that mount's point, type or source gives the answer. Drive letters exist only for the
// optical drives handed to RegisterOpticalDrives, kept in one list behind g_driveLock, so
// registration must come before a letter is recognised. FindPathIgnoringCase stands apart and
// searches the folders themselves.
bool EqualsIgnoringAsciiCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    // Folds a to z alone, whatever the locale; the bytes of a non-ASCII letter must match exactly.
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

struct Mount {
  std::string point;
  std::string fsType;
  std::string source;
  unsigned major = 0;
  unsigned minor = 0;
};

// Undoes the octal escapes (\040 for a blank) of /proc/self/mountinfo.
std::string Unescape(const std::string& text) {
  std::string result;
  for (size_t i = 0; i < text.size(); ++i) {
    // A first digit of at most 3 keeps the value within a byte: \377 is 3*64 + 7*8 + 7 = 255, \040
    // is 4*8 = 32. A backslash without three such digits is copied as it stands.
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '3' && text[i + 2] >= '0' &&
        text[i + 2] <= '7' && text[i + 3] >= '0' && text[i + 3] <= '7') {
      result += static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0'));
      i += 3;
    } else {
      result += text[i];
    }
  }
  return result;
}

// Reads the table afresh on each call, so a disc mounted since the last one is seen. A table that
// cannot be opened gives an empty list.
std::vector<Mount> ReadMounts() {
  std::vector<Mount> mounts;
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::vector<std::string> parts;
    std::string part;
    while (fields >> part) parts.push_back(part);
    if (parts.size() < 7) continue;
    Mount mount;
    if (std::sscanf(parts[2].c_str(), "%u:%u", &mount.major, &mount.minor) != 2) continue;
    mount.point = Unescape(parts[4]);
    // A varying number of optional fields precedes the lone "-", so the type and source are found
    // from that mark and not by a fixed index.
    size_t separator = 6;
    while (separator < parts.size() && parts[separator] != "-") ++separator;
    if (separator + 2 >= parts.size()) continue;
    mount.fsType = parts[separator + 1];
    mount.source = Unescape(parts[separator + 2]);
    mounts.push_back(mount);
  }
  return mounts;
}

// The real path of `path`, or of its nearest existing ancestor when it does
// not exist (a volume holds names that are still to be made).
std::string RealPathOrAncestor(const std::string& path) {
  // Climbs one folder at a time until realpath succeeds: with only /data present, /data/new/file
  // gives /data. An empty result means that nothing resolved.
  std::string current = path.empty() ? std::string(".") : path;
  for (int depth = 0; depth < 4096; ++depth) {
    char resolved[PATH_MAX];
    if (::realpath(current.c_str(), resolved) != nullptr) return resolved;
    std::string parent = detail::ParentOf(current);
    if (parent == current) break;
    current = parent;
  }
  return std::string();
}

// The mount that holds a real path (the last mounted wins on one point).
bool MountOf(const std::string& realPath, Mount* result) {
  bool found = false;
  size_t best = 0;
  for (const Mount& mount : ReadMounts()) {
    const std::string& point = mount.point;
    // The "/" after the point is required so that a mount on /mnt/cd does not claim /mnt/cdrom/x.
    bool holds = point == "/" || realPath == point ||
                 (realPath.size() > point.size() && realPath.compare(0, point.size(), point) == 0 &&
                  realPath[point.size()] == '/');
    // Two points of equal length that both hold the path are the same point, so >= lets the later
    // mount replace the one it covers.
    if (holds && (!found || point.size() >= best)) {
      *result = mount;
      best = point.size();
      found = true;
    }
  }
  return found;
}

bool IsRemovableBlockDevice(unsigned major, unsigned minor) {
  // Major 0 marks file systems without a block device of their own, such as tmpfs.
  if (major == 0) return false;
  std::string link = "/sys/dev/block/" + std::to_string(major) + ":" + std::to_string(minor);
  char resolved[PATH_MAX];
  if (::realpath(link.c_str(), resolved) == nullptr) return false;
  std::string device = resolved;
  struct stat st;
  // The removable flag belongs to the whole disk; a partition's folder lies inside its disk's, so
  // sdb/sdb1 steps up to sdb.
  if (::stat((device + "/partition").c_str(), &st) == 0) device = detail::ParentOf(device);
  std::ifstream in(device + "/removable");
  int removable = 0;
  return (in >> removable) && removable == 1;
}

// Accepts "d:" and "D:/" and gives the letter in upper case. The path must be normalised first, as
// a trailing "\" is not accepted.
bool IsDriveLetterForm(const std::string& path, char* letter) {
  bool letterForm = (path.size() == 2 || (path.size() == 3 && path[2] == '/')) && path[1] == ':' &&
                    ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  if (letterForm) *letter = static_cast<char>(path[0] >= 'a' ? path[0] - 'a' + 'A' : path[0]);
  return letterForm;
}

std::mutex g_driveLock;
// Callers hold g_driveLock. The vector is never freed, so it stays usable while static objects are
// destroyed at exit.
std::vector<DriveLetter>& Drives() {
  static auto* drives = new std::vector<DriveLetter>;
  return *drives;
}

bool IsRegisteredLetter(char letter) {
  std::lock_guard<std::mutex> guard(g_driveLock);
  for (const DriveLetter& drive : Drives()) {
    if (drive.letter == letter) return true;
  }
  return false;
}

}  // namespace

// Walks the path name by name, keeping the spelling found on disk in current. An exact name wins;
// only when it is missing is the folder searched. On failure realPath is left untouched.
bool FindPathIgnoringCase(const std::string& path, std::string* realPath) {
  std::string normal = NormalizePath(path.c_str());
  if (normal.empty()) return false;
  std::string current = normal[0] == '/' ? "/" : "";
  size_t start = 0;
  while (start <= normal.size()) {
    size_t slash = normal.find('/', start);
    if (slash == std::string::npos) slash = normal.size();
    std::string part = normal.substr(start, slash - start);
    start = slash + 1;
    if (part.empty()) continue;
    std::string folder = current.empty() ? "." : current;
    std::string prefix = current.empty() ? "" : (current == "/" ? "/" : current + "/");
    struct stat st;
    // lstat accepts a link whose target is missing, as the name itself exists.
    if (part == "." || part == ".." || ::lstat((prefix + part).c_str(), &st) == 0) {
      current = prefix + part;
      continue;
    }
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return false;
    std::string match;
    while (struct dirent* entry = ::readdir(dir)) {
      std::string name = entry->d_name;
      // Among several candidates the first in byte order wins, so the answer
      // does not depend on the directory's order.
      if (EqualsIgnoringAsciiCase(name, part) && (match.empty() || name < match)) match = name;
    }
    ::closedir(dir);
    if (match.empty()) return false;
    current = prefix + match;
  }
  if (current.empty()) current = ".";
  if (realPath != nullptr) *realPath = current;
  return true;
}

void RegisterOpticalDrives(const std::vector<DriveLetter>& drives) {
  std::lock_guard<std::mutex> guard(g_driveLock);
  Drives() = drives;
}

std::vector<DriveLetter> RegisteredOpticalDrives() {
  std::lock_guard<std::mutex> guard(g_driveLock);
  return Drives();
}

std::string MountSourceOf(const std::string& path) {
  std::string real = RealPathOrAncestor(NormalizePath(path.c_str()));
  Mount mount;
  if (real.empty() || !MountOf(real, &mount)) return std::string();
  return mount.source;
}

// 0 means no registered drive. The device path must equal the mount source byte for byte; another
// link to the same device does not match.
char OpticalDriveLetterOf(const std::string& path) {
  const std::vector<DriveLetter> drives = RegisteredOpticalDrives();
  if (drives.empty()) return 0;
  const std::string source = MountSourceOf(path);
  if (source.empty()) return 0;
  for (const DriveLetter& drive : drives) {
    if (drive.devicePath == source) return drive.letter;
  }
  return 0;
}

}  // namespace win32

// Gives the mount point with a trailing slash, also for a path still to be made. A mount on
// /mnt/cd gives "/mnt/cd/", 8 characters, so the buffer must hold 9 with the closing zero.
BOOL GetVolumePathName(LPCSTR fileName, LPSTR volumePathName, DWORD bufferLength) {
  if (fileName == nullptr || volumePathName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string real = win32::RealPathOrAncestor(win32::NormalizePath(fileName));
  win32::Mount mount;
  if (real.empty() || !win32::MountOf(real, &mount)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  std::string point = mount.point;
  if (point.back() != '/') point += '/';
  if (bufferLength < point.size() + 1) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return FALSE;
  }
  std::memcpy(volumePathName, point.c_str(), point.size() + 1);
  return TRUE;
}

// A null root means the current folder. Unlike in GetVolumePathName, the path must exist: the
// answer is DRIVE_NO_ROOT_DIR otherwise.
UINT GetDriveType(LPCSTR rootPathName) {
  std::string path = rootPathName != nullptr ? win32::NormalizePath(rootPathName) : std::string(".");
  char letter = 0;
  if (win32::IsDriveLetterForm(path, &letter)) {
    return win32::IsRegisteredLetter(letter) ? DRIVE_CDROM : DRIVE_NO_ROOT_DIR;
  }
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return DRIVE_NO_ROOT_DIR;
  win32::Mount mount;
  if (!win32::MountOf(resolved, &mount)) return DRIVE_UNKNOWN;
  const std::string& type = mount.fsType;
  // Tested before the removable flag, which optical drives set as well.
  if (type == "iso9660" || type == "udf") return DRIVE_CDROM;
  static const char* const kRemote[] = {"nfs",   "nfs4",  "cifs",  "smb3",        "smbfs",
                                        "9p",    "afs",   "ceph",  "glusterfs",   "fuse.sshfs",
                                        "sshfs", "davfs", "ncpfs", "fuse.rclone", "virtiofs"};
  for (const char* remote : kRemote) {
    if (type == remote) return DRIVE_REMOTE;
  }
  // Memory file systems (tmpfs holds /tmp on many systems) count as fixed:
  // callers look for a fixed drive to keep temporary data on.
  if (win32::IsRemovableBlockDevice(mount.major, mount.minor)) return DRIVE_REMOVABLE;
  return DRIVE_FIXED;
}

// Bit 0 stands for A, so a drive registered as D sets bit 3, value 8. Mounted folders have no
// letter and set no bit.
DWORD GetLogicalDrives() {
  DWORD mask = 0;
  for (const win32::DriveLetter& drive : win32::RegisteredOpticalDrives()) {
    if (drive.letter >= 'A' && drive.letter <= 'Z') mask |= 1u << (drive.letter - 'A');
  }
  return mask;
}

namespace {

bool StatVolume(LPCSTR directoryName, struct statvfs* vfs) {
  std::string path = directoryName != nullptr ? win32::NormalizePath(directoryName) : std::string(".");
  if (path.empty()) path = ".";
  char letter = 0;
  if (win32::IsDriveLetterForm(path, &letter)) {
    // An optical drive letter names a device, not a mounted folder.
    SetLastError(win32::IsRegisteredLetter(letter) ? ERROR_NOT_READY : ERROR_PATH_NOT_FOUND);
    return false;
  }
  if (::statvfs(path.c_str(), vfs) != 0) {
    int err = errno;
    SetLastError(err == ENOENT || err == ENOTDIR ? ERROR_PATH_NOT_FOUND : Win32ErrorFromErrno(err));
    return false;
  }
  return true;
}

}  // namespace

BOOL GetDiskFreeSpaceEx(LPCSTR directoryName, PULARGE_INTEGER freeBytesAvailableToCaller,
                        PULARGE_INTEGER totalNumberOfBytes, PULARGE_INTEGER totalNumberOfFreeBytes) {
  struct statvfs vfs;
  if (!StatVolume(directoryName, &vfs)) return FALSE;
  // statvfs counts blocks in f_frsize units; f_bsize stands in when a file system reports 0.
  uint64_t unit = vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize;
  // f_bavail leaves out the blocks reserved for root, which f_bfree includes.
  if (freeBytesAvailableToCaller != nullptr) freeBytesAvailableToCaller->QuadPart = vfs.f_bavail * unit;
  if (totalNumberOfBytes != nullptr) totalNumberOfBytes->QuadPart = vfs.f_blocks * unit;
  if (totalNumberOfFreeBytes != nullptr) totalNumberOfFreeBytes->QuadPart = vfs.f_bfree * unit;
  return TRUE;
}

BOOL GetDiskFreeSpace(LPCSTR rootPathName, LPDWORD sectorsPerCluster, LPDWORD bytesPerSector,
                      LPDWORD numberOfFreeClusters, LPDWORD totalNumberOfClusters) {
  struct statvfs vfs;
  if (!StatVolume(rootPathName, &vfs)) return FALSE;
  uint64_t unit = vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize;
  // Each block is shown as a cluster of 512-byte sectors: 4096 gives 8. The floor of 1 keeps the
  // count from being 0.
  uint64_t sectors = unit >= 512 ? unit / 512 : 1;
  // Counts above 32 bits stay at 0xFFFFFFFF rather than wrap to a small number.
  auto clamp = [](uint64_t value) { return static_cast<DWORD>(value > 0xFFFFFFFFull ? 0xFFFFFFFFull : value); };
  if (sectorsPerCluster != nullptr) *sectorsPerCluster = clamp(sectors);
  if (bytesPerSector != nullptr) *bytesPerSector = 512;
  if (numberOfFreeClusters != nullptr) *numberOfFreeClusters = clamp(vfs.f_bavail);
  if (totalNumberOfClusters != nullptr) *totalNumberOfClusters = clamp(vfs.f_blocks);
  return TRUE;
}
