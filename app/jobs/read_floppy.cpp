/*
 * Turns a drive letter into a device or image path, finds the disk's geometry and copies its
 * contents cylinder by cylinder into a new image file. A block device is asked for its geometry,
 * while an image file is matched by size against a table of PC formats. ReadFloppyToImage repeats
 * the open and the check until a floppy is found or the user declines, and only then creates the
 * image. The descriptor stays locked from the check to the end of the copy, so the geometry and
 * the data come from the same open file.
 */
#include "jobs/read_floppy.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/hdreg.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "core/log.h"
#include "jobs/job_text.h"
#include "win32/registry.h"

namespace {

constexpr const char* kProgramKey = "Software\\Tamix\\Spinvault";

// Image sizes of the PC floppy formats: cylinders, heads, sectors per track.
struct Format {
  DWORD cylinders, heads, sectors;
};
constexpr Format kFormats[] = {
    {40, 1, 8}, {40, 1, 9}, {40, 2, 8}, {40, 2, 9}, {80, 2, 9}, {80, 2, 15}, {80, 2, 18}, {80, 2, 21}, {80, 2, 36},
};

// A missing key, a missing value, a value that is not a string and one too long for the buffer all
// give an empty string, which callers treat as not set.
CString RegistryText(LPCSTR name) {
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_CURRENT_USER, kProgramKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return CString();
  char buffer[1024] = {};
  DWORD size = sizeof buffer - 1, type = 0;
  const LSTATUS status = RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || type != REG_SZ) return CString();
  // Registry strings may be stored without a terminator, so one is added; the size passed in left
  // a byte for it.
  buffer[std::min<size_t>(size, sizeof buffer - 1)] = '\0';
  return CString(buffer);
}

// Reads exactly `size` bytes unless the file ends or fails first.
ssize_t ReadFully(int fd, BYTE* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = read(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    // End of file is no error here: the short count goes back to the caller, which compares it
    // with the size it wanted.
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

bool WriteFully(int fd, const BYTE* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

CReadFloppy::CReadFloppy(CCdxLog* log, HANDLE abortEvent) : m_log(log), m_abortEvent(abortEvent) {}

CReadFloppy::~CReadFloppy() = default;

BOOL CReadFloppy::IsAbortRequested() const {
  return m_abortEvent != nullptr && WaitForSingleObject(m_abortEvent, 0) == WAIT_OBJECT_0;
}

CString CReadFloppy::DrivePath(const CString& drive) {
  const char letter = drive.IsEmpty() ? '\0' : static_cast<char>(std::toupper(static_cast<unsigned char>(drive[0])));
  if (letter == 'A') {
    CString path = RegistryText("FloppyA");
    return path.IsEmpty() ? CString("/dev/fd0") : path;
  }
  if (letter == 'B') return RegistryText("FloppyB");
  return CString();
}

BOOL CReadFloppy::GeometryForSize(ULONGLONG bytes, Geometry& geometry) {
  for (const Format& f : kFormats) {
    // Only an exact size matches: 80 * 2 * 18 * 512 = 1474560 bytes selects the 18-sector format.
    // The cast makes the product 64 bits wide.
    if (static_cast<ULONGLONG>(f.cylinders) * f.heads * f.sectors * 512 != bytes) continue;
    geometry.cylinders = f.cylinders;
    geometry.heads = f.heads;
    geometry.sectors = f.sectors;
    geometry.bytesPerSector = 512;
    return TRUE;
  }
  return FALSE;
}

void CReadFloppy::StoreMediaType(const Geometry& geometry) {
  std::memset(m_mediaTypes, 0, sizeof m_mediaTypes);
  BYTE* entry = m_mediaTypes;
  const ULONGLONG cylinders = geometry.cylinders;
  std::memcpy(entry, &cylinders, 8);
  // These four values fill bytes 8 to 23 behind the 64-bit cylinder count, completing one 24-byte
  // entry; the media type is stored as 0.
  const DWORD words[4] = {0, geometry.heads, geometry.sectors, geometry.bytesPerSector};
  std::memcpy(entry + 8, words, sizeof words);
  m_mediaTypeCount = 1;
}

BOOL CReadFloppy::ReadFloppyToImage(const CString& drive, const CString& imagePath) {
  const CString path = DrivePath(drive);
  if (path.IsEmpty()) return FALSE;
  int fd = -1;
  Geometry geometry;
  for (;;) {
    // The drive is read only, and by no one else meanwhile.
    struct stat st {};
    const bool exists = stat(path, &st) == 0;
    const bool block = exists && S_ISBLK(st.st_mode);
    bool noMedium = !exists;
    if (exists) {
      // A drive named by a named pipe or another device that never answers
      // must not hold the job where the Abort cannot reach it: such a file
      // is opened without waiting and, having no size, counts as no floppy.
      fd = open(path, O_RDONLY | O_CLOEXEC | (block ? O_EXCL : O_NONBLOCK));
      if (fd < 0) {
        // These errors mean no disk or no device and lead to the question below; others, such as a
        // refused permission, end the job.
        if (errno != ENOMEDIUM && errno != ENXIO && errno != ENOENT) return FALSE;
        noMedium = true;
      } else if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return FALSE;
      }
    }
    if (!noMedium) {
      if (block) {
        struct hd_geometry g {};
        int sectorBytes = 512;
        if (ioctl(fd, HDIO_GETGEO, &g) == 0 && g.heads != 0 && g.sectors != 0) {
          // If this query fails, sectorBytes keeps its preset 512.
          ioctl(fd, BLKSSZGET, &sectorBytes);
          geometry.heads = g.heads;
          geometry.sectors = g.sectors;
          geometry.cylinders = g.cylinders;
          geometry.bytesPerSector = static_cast<DWORD>(sectorBytes);
        } else {
          noMedium = true;
        }
      } else if (st.st_size == 0) {
        noMedium = true;
      } else if (!GeometryForSize(static_cast<ULONGLONG>(st.st_size), geometry)) {
        flock(fd, LOCK_UN);
        close(fd);
        return FALSE;
      }
    }
    if (!noMedium) break;
    // The file is closed before the user is asked, so the next round opens and measures whatever
    // disk is in the drive by then.
    if (fd >= 0) {
      flock(fd, LOCK_UN);
      close(fd);
      fd = -1;
    }
    if (m_log == nullptr || m_log->MessageBoxA(MB_YESNO | MB_ICONQUESTION, kAskNoFloppy) != IDYES) return FALSE;
  }
  StoreMediaType(geometry);

  BOOL ok = FALSE;
  const int image = open(imagePath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // One cylinder is the unit of reading, writing and progress: 2 heads * 18 sectors * 512 bytes =
  // 18432.
  const size_t cylinderBytes = static_cast<size_t>(geometry.heads) * geometry.sectors * geometry.bytesPerSector;
  if (image >= 0 && cylinderBytes != 0) {
    std::vector<BYTE> buffer(cylinderBytes);
    ok = TRUE;
    const DWORD count = geometry.cylinders;
    if (count == 0 && m_log) m_log->Progress(100);
    // An abort is looked for before each cylinder and leaves ok TRUE, with the image holding the
    // cylinders copied so far.
    for (DWORD k = 1; k <= count && !IsAbortRequested(); ++k) {
      const ssize_t n = ReadFully(fd, buffer.data(), cylinderBytes);
      if (n <= 0 || static_cast<size_t>(n) != cylinderBytes || !WriteFully(image, buffer.data(), cylinderBytes)) {
        ok = FALSE;
        break;
      }
      if (m_log) m_log->Progress(k * 100 / count);
    }
  }
  // A delayed write error may show up only on closing, so a failed close also fails the copy.
  if (image >= 0 && close(image) != 0) ok = FALSE;
  flock(fd, LOCK_UN);
  close(fd);
  return ok;
}
