// Files, folders, directory search, temporary files, volumes and path helpers
// of the Win32 kernel layer, on POSIX files.
//
// Paths: every call accepts "\" and "/" as separators (a "\" is turned into
// "/" at this boundary); names are UTF-8.
//
// Sharing: CreateFile's share mode is enforced between the handles of this
// process: a file opened without FILE_SHARE_READ (WRITE, DELETE) cannot be
// opened again for reading (writing, deleting), and a second open whose own
// share mode does not admit the access of an existing handle fails, both with
// ERROR_SHARING_VIOLATION. Other processes are not held off by the share
// mode; byte ranges locked with LockFileEx (open file description locks)
// conflict between handles and processes alike, and are advisory: ReadFile and
// WriteFile do not check them.
#pragma once

#include <string>
#include <vector>

#include "win32/errors.h"
#include "win32/kobject.h"
#include "win32/types.h"

// Error codes of this part of the layer that errors.h does not list.
#ifndef ERROR_NOT_SAME_DEVICE
#define ERROR_NOT_SAME_DEVICE 17L
#endif
#ifndef ERROR_BUFFER_OVERFLOW
#define ERROR_BUFFER_OVERFLOW 111L
#endif
#ifndef ERROR_NOT_LOCKED
#define ERROR_NOT_LOCKED 158L
#endif
#ifndef ERROR_BAD_PATHNAME
#define ERROR_BAD_PATHNAME 161L
#endif

// ---- Access, sharing, disposition, flags ---------------------------------
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define GENERIC_EXECUTE 0x20000000u
#define GENERIC_ALL 0x10000000u
#define DELETE 0x00010000u
#define FILE_READ_DATA 0x0001u
#define FILE_WRITE_DATA 0x0002u
#define FILE_APPEND_DATA 0x0004u
#define FILE_READ_ATTRIBUTES 0x0080u
#define FILE_WRITE_ATTRIBUTES 0x0100u

#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define FILE_SHARE_DELETE 0x00000004u

#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define TRUNCATE_EXISTING 5u

#define FILE_ATTRIBUTE_READONLY 0x00000001u
#define FILE_ATTRIBUTE_HIDDEN 0x00000002u
#define FILE_ATTRIBUTE_SYSTEM 0x00000004u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020u
#define FILE_ATTRIBUTE_DEVICE 0x00000040u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define FILE_ATTRIBUTE_TEMPORARY 0x00000100u
#define FILE_ATTRIBUTE_SPARSE_FILE 0x00000200u
#define FILE_ATTRIBUTE_REPARSE_POINT 0x00000400u
#define FILE_ATTRIBUTE_COMPRESSED 0x00000800u
#define FILE_ATTRIBUTE_OFFLINE 0x00001000u
#define FILE_ATTRIBUTE_NOT_CONTENT_INDEXED 0x00002000u
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu

#define FILE_FLAG_WRITE_THROUGH 0x80000000u
#define FILE_FLAG_OVERLAPPED 0x40000000u
#define FILE_FLAG_NO_BUFFERING 0x20000000u
#define FILE_FLAG_RANDOM_ACCESS 0x10000000u
#define FILE_FLAG_SEQUENTIAL_SCAN 0x08000000u
#define FILE_FLAG_DELETE_ON_CLOSE 0x04000000u
#define FILE_FLAG_BACKUP_SEMANTICS 0x02000000u

#define FILE_BEGIN 0u
#define FILE_CURRENT 1u
#define FILE_END 2u
#define INVALID_SET_FILE_POINTER 0xFFFFFFFFu
#define INVALID_FILE_SIZE 0xFFFFFFFFu

#define LOCKFILE_FAIL_IMMEDIATELY 0x00000001u
#define LOCKFILE_EXCLUSIVE_LOCK 0x00000002u

#define MOVEFILE_REPLACE_EXISTING 0x00000001u
#define MOVEFILE_COPY_ALLOWED 0x00000002u
#define MOVEFILE_WRITE_THROUGH 0x00000008u

#define DRIVE_UNKNOWN 0u
#define DRIVE_NO_ROOT_DIR 1u
#define DRIVE_REMOVABLE 2u
#define DRIVE_FIXED 3u
#define DRIVE_REMOTE 4u
#define DRIVE_CDROM 5u
#define DRIVE_RAMDISK 6u

#ifndef QEL_OVERLAPPED_DEFINED
#define QEL_OVERLAPPED_DEFINED
// Asynchronous I/O is not emulated: a ReadFile/WriteFile with an OVERLAPPED
// reads or writes at its Offset/OffsetHigh, completes before returning and
// leaves the byte count in InternalHigh (GetOverlappedResult returns it).
typedef struct _OVERLAPPED {
  ULONG_PTR Internal;
  ULONG_PTR InternalHigh;
  union {
    struct {
      DWORD Offset;
      DWORD OffsetHigh;
    };
    LPVOID Pointer;
  };
  HANDLE hEvent;
} OVERLAPPED, *LPOVERLAPPED;
#endif

typedef struct _WIN32_FILE_ATTRIBUTE_DATA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
} WIN32_FILE_ATTRIBUTE_DATA, *LPWIN32_FILE_ATTRIBUTE_DATA;

typedef enum _GET_FILEEX_INFO_LEVELS { GetFileExInfoStandard = 0, GetFileExMaxInfoLevel } GET_FILEEX_INFO_LEVELS;

typedef struct _WIN32_FIND_DATAA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  CHAR cFileName[MAX_PATH];
  CHAR cAlternateFileName[14];
} WIN32_FIND_DATAA, *PWIN32_FIND_DATAA, *LPWIN32_FIND_DATAA;
typedef WIN32_FIND_DATAA WIN32_FIND_DATA;
typedef PWIN32_FIND_DATAA PWIN32_FIND_DATA;
typedef LPWIN32_FIND_DATAA LPWIN32_FIND_DATA;

// ---- Open files ------------------------------------------------------------
QEL_EXPORT HANDLE CreateFile(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES security,
                             DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile);
#define CreateFileA CreateFile
QEL_EXPORT BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead, LPOVERLAPPED overlapped);
QEL_EXPORT BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
                          LPOVERLAPPED overlapped);
QEL_EXPORT BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD bytesTransferred, BOOL wait);
QEL_EXPORT DWORD SetFilePointer(HANDLE file, LONG distanceToMove, PLONG distanceToMoveHigh, DWORD moveMethod);
QEL_EXPORT BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distanceToMove, PLARGE_INTEGER newFilePointer,
                                 DWORD moveMethod);
QEL_EXPORT BOOL SetEndOfFile(HANDLE file);
QEL_EXPORT DWORD GetFileSize(HANDLE file, LPDWORD fileSizeHigh);
QEL_EXPORT BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER fileSize);
QEL_EXPORT BOOL FlushFileBuffers(HANDLE file);
QEL_EXPORT BOOL GetFileTime(HANDLE file, LPFILETIME creationTime, LPFILETIME lastAccessTime, LPFILETIME lastWriteTime);
QEL_EXPORT BOOL SetFileTime(HANDLE file, const FILETIME* creationTime, const FILETIME* lastAccessTime,
                            const FILETIME* lastWriteTime);
QEL_EXPORT BOOL LockFile(HANDLE file, DWORD offsetLow, DWORD offsetHigh, DWORD bytesLow, DWORD bytesHigh);
QEL_EXPORT BOOL UnlockFile(HANDLE file, DWORD offsetLow, DWORD offsetHigh, DWORD bytesLow, DWORD bytesHigh);
QEL_EXPORT BOOL LockFileEx(HANDLE file, DWORD flags, DWORD reserved, DWORD bytesLow, DWORD bytesHigh,
                           LPOVERLAPPED overlapped);
QEL_EXPORT BOOL UnlockFileEx(HANDLE file, DWORD reserved, DWORD bytesLow, DWORD bytesHigh, LPOVERLAPPED overlapped);

// ---- Names in the file system ---------------------------------------------
QEL_EXPORT BOOL DeleteFile(LPCSTR fileName);
QEL_EXPORT BOOL MoveFile(LPCSTR existingName, LPCSTR newName);
QEL_EXPORT BOOL MoveFileEx(LPCSTR existingName, LPCSTR newName, DWORD flags);
QEL_EXPORT BOOL CopyFile(LPCSTR existingName, LPCSTR newName, BOOL failIfExists);
QEL_EXPORT DWORD GetFileAttributes(LPCSTR fileName);
QEL_EXPORT BOOL SetFileAttributes(LPCSTR fileName, DWORD attributes);
QEL_EXPORT BOOL GetFileAttributesEx(LPCSTR fileName, GET_FILEEX_INFO_LEVELS level, LPVOID info);
QEL_EXPORT BOOL CreateDirectory(LPCSTR pathName, LPSECURITY_ATTRIBUTES security);
QEL_EXPORT BOOL RemoveDirectory(LPCSTR pathName);
QEL_EXPORT DWORD GetCurrentDirectory(DWORD bufferLength, LPSTR buffer);
QEL_EXPORT BOOL SetCurrentDirectory(LPCSTR pathName);
// Absolute, normalised path ("." and ".." resolved by text, separators "/").
// filePart (may be null) points at the last component inside buffer.
QEL_EXPORT DWORD GetFullPathName(LPCSTR fileName, DWORD bufferLength, LPSTR buffer, LPSTR* filePart);
#define DeleteFileA DeleteFile
#define MoveFileA MoveFile
#define MoveFileExA MoveFileEx
#define CopyFileA CopyFile
#define GetFileAttributesA GetFileAttributes
#define SetFileAttributesA SetFileAttributes
#define GetFileAttributesExA GetFileAttributesEx
#define CreateDirectoryA CreateDirectory
#define RemoveDirectoryA RemoveDirectory
#define GetCurrentDirectoryA GetCurrentDirectory
#define SetCurrentDirectoryA SetCurrentDirectory
#define GetFullPathNameA GetFullPathName

// ---- Directory search -------------------------------------------------------
// The pattern's last component may hold "*" and "?" with the Windows rules
// ("*.*" matches every name, "*." names without extension, "x.*" also "x",
// trailing "?" also match nothing); ASCII case is ignored. Entries come in a
// fixed order: "." and ".." first (not for "/"), then by upper-cased name.
// cAlternateFileName holds a synthesised 8.3 name for names that are not 8.3.
QEL_EXPORT HANDLE FindFirstFile(LPCSTR fileName, LPWIN32_FIND_DATA findData);
QEL_EXPORT BOOL FindNextFile(HANDLE findFile, LPWIN32_FIND_DATA findData);
QEL_EXPORT BOOL FindClose(HANDLE findFile);
#define FindFirstFileA FindFirstFile
#define FindNextFileA FindNextFile

// ---- Temporary files --------------------------------------------------------
// TMPDIR (when set and non-empty) or "/tmp", with a trailing "/".
QEL_EXPORT DWORD GetTempPath(DWORD bufferLength, LPSTR buffer);
// "<path>/<first three of prefix><hex number>.TMP".
// unique 0: a number is chosen and the file is created exclusively (O_EXCL),
// so the name never belonged to an existing file, also under concurrency.
// unique other than 0: the file is not created (as the Windows call), but a
// number whose name already exists is skipped, so the answer never names an
// existing file. Returns the number used, 0 on failure.
QEL_EXPORT UINT GetTempFileName(LPCSTR pathName, LPCSTR prefixString, UINT unique, LPSTR tempFileName);
#define GetTempPathA GetTempPath
#define GetTempFileNameA GetTempFileName

// ---- Volumes and drives -----------------------------------------------------
// The mount point that holds a path, with a trailing "/".
QEL_EXPORT BOOL GetVolumePathName(LPCSTR fileName, LPSTR volumePathName, DWORD bufferLength);
// rootPathName: a path (the type of the mount that holds it) or a drive
// letter form "X:" / "X:\" (DRIVE_CDROM for a registered optical drive letter,
// else DRIVE_NO_ROOT_DIR). Null: the current directory's mount.
QEL_EXPORT UINT GetDriveType(LPCSTR rootPathName);
// Bit n set for each registered optical drive letter 'A' + n.
QEL_EXPORT DWORD GetLogicalDrives();
QEL_EXPORT BOOL GetDiskFreeSpaceEx(LPCSTR directoryName, PULARGE_INTEGER freeBytesAvailableToCaller,
                                   PULARGE_INTEGER totalNumberOfBytes, PULARGE_INTEGER totalNumberOfFreeBytes);
QEL_EXPORT BOOL GetDiskFreeSpace(LPCSTR rootPathName, LPDWORD sectorsPerCluster, LPDWORD bytesPerSector,
                                 LPDWORD numberOfFreeClusters, LPDWORD totalNumberOfClusters);
#define GetVolumePathNameA GetVolumePathName
#define GetDriveTypeA GetDriveType
#define GetDiskFreeSpaceExA GetDiskFreeSpaceEx
#define GetDiskFreeSpaceA GetDiskFreeSpace

namespace win32 {

// ---- Paths ------------------------------------------------------------------
// The path with every "\" turned into "/".
QEL_EXPORT std::string NormalizePath(const char* path);
// The real path of an existing file or folder whose components match those of
// `path` ignoring ASCII case (an exact match is preferred). Returns false when
// some component has no match; `realPath` then is unchanged.
QEL_EXPORT bool FindPathIgnoringCase(const std::string& path, std::string* realPath);

// Windows wildcard matching of one name against one pattern (see FindFirstFile).
QEL_EXPORT bool MatchWildcard(const std::string& pattern, const std::string& name);
// True when the name is a valid 8.3 name (ignoring case) that needs no alias.
QEL_EXPORT bool IsShortName(const std::string& name);
// The 8.3 alias with number n ("LONGNA~1.HTM" for "longname.html", n = 1).
QEL_EXPORT std::string MakeShortName(const std::string& longName, int n);
// Aliases of all names of one folder: "" for names that need none; the number
// is the lowest one that makes the alias unique in the folder, the names being
// taken in byte order, so the answer depends only on the set of names.
QEL_EXPORT std::vector<std::string> MakeShortNames(const std::vector<std::string>& names);

// ---- Optical drive letters ----------------------------------------------------
// The device layer registers the letter of every optical drive it finds ('D'
// on) with the device path behind it; GetLogicalDrives and GetDriveType answer
// from this table. Registering an empty table clears it.
struct DriveLetter {
  char letter;
  std::string devicePath;
};
QEL_EXPORT void RegisterOpticalDrives(const std::vector<DriveLetter>& drives);
QEL_EXPORT std::vector<DriveLetter> RegisteredOpticalDrives();
// The source that the mount holding `path` names (a device such as
// "/dev/sr0" for a disc); "" when no mount holds it.
QEL_EXPORT std::string MountSourceOf(const std::string& path);
// The letter of the registered optical drive whose device is mounted where
// `path` lies; 0 when the path lies on no registered optical drive.
QEL_EXPORT char OpticalDriveLetterOf(const std::string& path);

// ---- Temporary folders --------------------------------------------------------
// Creates a new folder (mode 0700) named <temp path><prefix>XXXXXX and returns
// its path without a trailing separator; "" on failure (last error set).
QEL_EXPORT std::string CreateUniqueTempFolder(const char* prefix);

// ---- Macintosh Finder data ------------------------------------------------------
// The named stream ":AFP_AfpInfo" or ":AFP_Resource" (with or without the
// leading colon) of a file, kept in the extended attribute
// "user.qel.AFP_AfpInfo" / "user.qel.AFP_Resource". Returns false when the
// file, the attribute or the file system's attribute support is missing, and
// for an AfpInfo stream shorter than its 60-byte record.
QEL_EXPORT bool ReadFileStream(const char* path, const char* streamName, std::vector<BYTE>* data);
QEL_EXPORT bool WriteFileStream(const char* path, const char* streamName, const std::vector<BYTE>& data);

// The extended attribute that keeps the Windows attribute bits a POSIX file
// has no place for (hidden, system, archive, temporary), as "0x%08X".
inline constexpr const char* kAttributesXattr = "user.qel.attributes";

}  // namespace win32
