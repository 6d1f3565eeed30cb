// The 64-bit file over the win32 layer's file handles.
#include "core/file64.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "win32/errors.h"
#include "win32/kobject.h"

IMPLEMENT_DYNAMIC(CFile64, CFile)

CFile64::CFile64() : CFile() {}

CFile64::CFile64(HANDLE file) : CFile(file) {}

CFile64::CFile64(LPCSTR fileName, UINT openFlags) : CFile(fileName, openFlags) {}

CFile64::CFile64(const CFile64& other)
    : CFile(other), m_bCreatedHere(other.m_bCreatedHere), m_bUnflushed(other.m_bUnflushed) {}

CFile64& CFile64::operator=(const CFile64& other) {
  if (this != &other) {
    CFile::operator=(other);
    m_bCreatedHere = other.m_bCreatedHere;
    m_bUnflushed = other.m_bUnflushed;
  }
  return *this;
}

CFile64::~CFile64() = default;

void CFile64::SetFilePath(LPCSTR newName) {
  if (newName == nullptr) AfxThrowInvalidArgException();
  m_strFileName = newName;
}

void CFile64::ThrowLastError() { CFileException::ThrowOsError(static_cast<LONG>(GetLastError()), m_strFileName); }

DWORD CFile64::Init64(LPCSTR name, BOOL forWriting, BOOL temporary, DWORD* systemError) {
  // A file still open here is closed first, so re-initialising never leaks
  // its handle.
  if (m_hFile != hFileNull && m_hFile != nullptr) Deinit64();

  if (systemError != nullptr) *systemError = 0;
  m_bCloseOnDelete = FALSE;
  m_hFile = hFileNull;
  m_bCreatedHere = FALSE;
  m_bUnflushed = FALSE;
  m_strFileName = name != nullptr ? name : "";
  if (name == nullptr || *name == '\0') return 0;

  DWORD attributes = GetFileAttributes(name);
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      m_strFileName.Empty();
      return kCdxMsgFileIsFolder;
    }
    if (forWriting && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
      m_strFileName.Empty();
      return kCdxMsgFileReadOnly;
    }
  }

  DWORD access = GENERIC_READ | (forWriting ? GENERIC_WRITE : 0);
  DWORD share = forWriting ? 0 : FILE_SHARE_READ;
  // Reading never creates a file: a missing file is an error, not a new
  // empty file that a later close would have to clean up.
  DWORD disposition = forWriting ? OPEN_ALWAYS : OPEN_EXISTING;
  DWORD flags = FILE_FLAG_SEQUENTIAL_SCAN | (temporary ? FILE_FLAG_DELETE_ON_CLOSE : 0);
  SetLastError(0);
  HANDLE handle = CreateFile(name, access, share, nullptr, disposition, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) {
    if (systemError != nullptr) *systemError = GetLastError();
    m_strFileName.Empty();
    return kCdxMsgFileCannotOpen;
  }
  m_bCreatedHere = forWriting && GetLastError() != ERROR_ALREADY_EXISTS;
  m_hFile = handle;
  return 0;
}

void CFile64::Deinit64() {
  if (m_hFile == hFileNull || m_hFile == nullptr) return;
  CString path = m_strFileName;
  ULONGLONG length = 1;
  try {
    length = GetLength64();
    if (m_bUnflushed) FlushData();
  } catch (CException* e) {
    e->Delete();
  }
  HANDLE handle = m_hFile;
  m_hFile = hFileNull;
  CloseHandle(handle);
  if (length == 0 && m_bCreatedHere && !path.IsEmpty()) DeleteFile(path);
  m_bCreatedHere = FALSE;
  m_bUnflushed = FALSE;
}

int CFile64::Descriptor() const {
  win32::KernelObject* object = win32::FromHandle(m_hFile);
  return object != nullptr ? object->NativeDescriptor() : -1;
}

void CFile64::Write(const void* buffer, UINT count) {
  if (count != 0) m_bUnflushed = TRUE;
  CFile::Write(buffer, count);
}

void CFile64::Flush() {
  CFile::Flush();
  m_bUnflushed = FALSE;
}

void CFile64::FlushData() {
  const int fd = Descriptor();
  if (fd < 0) {
    if (m_hFile == hFileNull || m_hFile == nullptr) return;
    SetLastError(ERROR_INVALID_HANDLE);
    ThrowLastError();
  }
  // Pipes and the like cannot be synchronised; that is no failure.
  if (::fdatasync(fd) != 0 && errno != EINVAL && errno != EROFS) {
    SetLastError(Win32ErrorFromErrno(errno));
    ThrowLastError();
  }
  m_bUnflushed = FALSE;
}

BOOL CFile64::StartWriteBack(ULONGLONG offset, ULONGLONG count, BOOL waitForIt) {
  const int fd = Descriptor();
  if (fd < 0 || count == 0) return FALSE;
  const unsigned flags = waitForIt ? SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER
                                   : SYNC_FILE_RANGE_WRITE;
  return ::sync_file_range(fd, static_cast<off64_t>(offset), static_cast<off64_t>(count), flags) == 0;
}

ULONGLONG CFile64::CopyFrom(CFile64& source, ULONGLONG count, BOOL* unsupported) {
  if (unsupported != nullptr) *unsupported = FALSE;
  const int in = source.Descriptor();
  const int out = Descriptor();
  if (in < 0 || out < 0) {
    if (unsupported != nullptr) *unsupported = TRUE;
    return 0;
  }
  ULONGLONG done = 0;
  while (done < count) {
    // Both descriptors' own positions are used and advanced.
    const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, static_cast<size_t>(count - done), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      if (done == 0 &&
          (err == EXDEV || err == ENOSYS || err == EOPNOTSUPP || err == EINVAL || err == EBADF || err == ETXTBSY)) {
        if (unsupported != nullptr) *unsupported = TRUE;
        return 0;
      }
      if (done > 0) return done;  // what was copied counts; the next call meets the error
      SetLastError(Win32ErrorFromErrno(err));
      ThrowLastError();
    }
    if (n == 0) break;  // the source ends here
    done += static_cast<ULONGLONG>(n);
    m_bUnflushed = TRUE;
  }
  return done;
}

UINT CFile64::Read64(void* buffer, UINT count) { return Read(buffer, count); }

void CFile64::Write64(const void* buffer, UINT count) { Write(buffer, count); }

ULONGLONG CFile64::Seek64(LONGLONG offset, UINT origin) {
  LARGE_INTEGER distance;
  distance.QuadPart = offset;
  LARGE_INTEGER position;
  position.QuadPart = 0;
  if (!SetFilePointerEx(m_hFile, distance, &position, origin)) ThrowLastError();
  return static_cast<ULONGLONG>(position.QuadPart);
}

ULONGLONG CFile64::GetPosition64() { return Seek64(0, FILE_CURRENT); }
ULONGLONG CFile64::SeekToEnd64() { return Seek64(0, FILE_END); }
void CFile64::SeekToBegin64() { Seek64(0, FILE_BEGIN); }

ULONGLONG CFile64::GetLength64() {
  LARGE_INTEGER size;
  size.QuadPart = 0;
  if (!GetFileSizeEx(m_hFile, &size)) ThrowLastError();
  return static_cast<ULONGLONG>(size.QuadPart);
}

void CFile64::SetLength64(ULONGLONG length) {
  ULONGLONG position = GetPosition64();
  Seek64(static_cast<LONGLONG>(length), FILE_BEGIN);
  if (!SetEndOfFile(m_hFile)) ThrowLastError();
  m_bUnflushed = TRUE;
  Seek64(static_cast<LONGLONG>(position), FILE_BEGIN);
}

void CFile64::LockRange64(ULONGLONG offset, ULONGLONG count) {
  OVERLAPPED overlapped;
  std::memset(&overlapped, 0, sizeof(overlapped));
  overlapped.Offset = static_cast<DWORD>(offset);
  overlapped.OffsetHigh = static_cast<DWORD>(offset >> 32);
  if (!LockFileEx(m_hFile, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, static_cast<DWORD>(count),
                  static_cast<DWORD>(count >> 32), &overlapped)) {
    ThrowLastError();
  }
}

void CFile64::UnlockRange64(ULONGLONG offset, ULONGLONG count) {
  OVERLAPPED overlapped;
  std::memset(&overlapped, 0, sizeof(overlapped));
  overlapped.Offset = static_cast<DWORD>(offset);
  overlapped.OffsetHigh = static_cast<DWORD>(offset >> 32);
  if (!UnlockFileEx(m_hFile, 0, static_cast<DWORD>(count), static_cast<DWORD>(count >> 32), &overlapped)) {
    ThrowLastError();
  }
}

BOOL CFile64::GetStatus64(LPCSTR name, WIN32_FIND_DATA& data) {
  if (name == nullptr || *name == '\0') return FALSE;
  // Asked by attributes rather than by a directory search, so that "*" or
  // "?" in a name are never taken as wildcards.
  WIN32_FILE_ATTRIBUTE_DATA info;
  if (!GetFileAttributesEx(name, GetFileExInfoStandard, &info)) return FALSE;
  std::memset(&data, 0, sizeof(data));
  data.dwFileAttributes = info.dwFileAttributes;
  data.ftCreationTime = info.ftCreationTime;
  data.ftLastAccessTime = info.ftLastAccessTime;
  data.ftLastWriteTime = info.ftLastWriteTime;
  data.nFileSizeHigh = info.nFileSizeHigh;
  data.nFileSizeLow = info.nFileSizeLow;
  const char* title = name;
  for (const char* p = name; *p != '\0'; ++p) {
    if (*p == '\\' || *p == '/') title = p + 1;
  }
  std::strncpy(data.cFileName, title, sizeof(data.cFileName) - 1);
  return TRUE;
}
