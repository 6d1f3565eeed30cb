// The registry: a hierarchical store of keys and typed values with the Win32
// calls. Each hive is one text file:
//
//   user hive     $XDG_CONFIG_HOME/qel/registry/user.reg
//                 (~/.config/qel/registry/user.reg when XDG_CONFIG_HOME is unset)
//   machine hive  /var/lib/qel/registry/machine.reg when that folder exists
//                 and is writable (installation creates it); otherwise the calling user's
//                 state folder $XDG_STATE_HOME/qel/machine.reg
//                 (~/.local/state/qel/machine.reg), so an unprivileged program
//                 still keeps machine-wide settings of its own
//   QEL_REGISTRY_DIR, when set, holds both hives (user.reg, machine.reg).
//
// HKEY_CURRENT_USER is the user hive, HKEY_LOCAL_MACHINE the machine hive and
// HKEY_CLASSES_ROOT its "Software\Classes" key. HKEY_USERS,
// HKEY_CURRENT_CONFIG, HKEY_PERFORMANCE_DATA and HKEY_DYN_DATA are empty and
// read-only: no subkey of them exists, so the hardware enumeration of other
// systems answers ERROR_FILE_NOT_FOUND.
//
// Every change is a read-modify-write of the hive file under an exclusive lock
// (flock on "<hive>.lock" beside it): the writer re-reads the current file,
// applies its change and replaces the file atomically (temporary file in the
// same folder, fsync, rename). Readers never lock; they re-read the file when
// it was replaced since their last look, so a second process sees the first
// one's changes at its next call. Keys and value names compare without regard
// to ASCII case and keep the case they were created with. Subkeys enumerate in
// case-insensitive name order, values in the order they were first set.
//
// A hive line that cannot be read is skipped and reported once on the standard
// error stream; before such a file is rewritten the unreadable original is
// kept as "<hive>.bak".
#pragma once

#include <string>

#include "win32/errors.h"
#include "win32/types.h"

typedef DWORD REGSAM;
typedef LONG LSTATUS;

#define QEL_PREDEFINED_HKEY(value) (reinterpret_cast<HKEY>(static_cast<uintptr_t>(value)))
#define HKEY_CLASSES_ROOT QEL_PREDEFINED_HKEY(0x80000000u)
#define HKEY_CURRENT_USER QEL_PREDEFINED_HKEY(0x80000001u)
#define HKEY_LOCAL_MACHINE QEL_PREDEFINED_HKEY(0x80000002u)
#define HKEY_USERS QEL_PREDEFINED_HKEY(0x80000003u)
#define HKEY_PERFORMANCE_DATA QEL_PREDEFINED_HKEY(0x80000004u)
#define HKEY_CURRENT_CONFIG QEL_PREDEFINED_HKEY(0x80000005u)
#define HKEY_DYN_DATA QEL_PREDEFINED_HKEY(0x80000006u)

// Value types.
#define REG_NONE 0u
#define REG_SZ 1u
#define REG_EXPAND_SZ 2u
#define REG_BINARY 3u
#define REG_DWORD 4u
#define REG_DWORD_LITTLE_ENDIAN 4u
#define REG_DWORD_BIG_ENDIAN 5u
#define REG_LINK 6u
#define REG_MULTI_SZ 7u
#define REG_QWORD 11u
#define REG_QWORD_LITTLE_ENDIAN 11u

// Access rights of a key handle.
#define KEY_QUERY_VALUE 0x0001u
#define KEY_SET_VALUE 0x0002u
#define KEY_CREATE_SUB_KEY 0x0004u
#define KEY_ENUMERATE_SUB_KEYS 0x0008u
#define KEY_NOTIFY 0x0010u
#define KEY_CREATE_LINK 0x0020u
#define KEY_WOW64_64KEY 0x0100u
#define KEY_WOW64_32KEY 0x0200u
#define KEY_READ 0x00020019u
#define KEY_WRITE 0x00020006u
#define KEY_EXECUTE 0x00020019u
#define KEY_ALL_ACCESS 0x000F003Fu
#ifndef MAXIMUM_ALLOWED
#define MAXIMUM_ALLOWED 0x02000000u
#endif

// Options and dispositions of RegCreateKeyEx. Volatile keys are kept like
// non-volatile ones.
#define REG_OPTION_RESERVED 0x00000000u
#define REG_OPTION_NON_VOLATILE 0x00000000u
#define REG_OPTION_VOLATILE 0x00000001u
#define REG_CREATED_NEW_KEY 0x00000001u
#define REG_OPENED_EXISTING_KEY 0x00000002u

QEL_EXPORT LSTATUS RegOpenKeyEx(HKEY key, LPCSTR subKey, DWORD options, REGSAM desired, PHKEY result);
QEL_EXPORT LSTATUS RegOpenKey(HKEY key, LPCSTR subKey, PHKEY result);
QEL_EXPORT LSTATUS RegCreateKeyEx(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR keyClass, DWORD options,
                                  REGSAM desired, LPSECURITY_ATTRIBUTES security, PHKEY result, LPDWORD disposition);
QEL_EXPORT LSTATUS RegCreateKey(HKEY key, LPCSTR subKey, PHKEY result);
QEL_EXPORT LSTATUS RegCloseKey(HKEY key);

// Type and size are reported even when the buffer is short (ERROR_MORE_DATA);
// a null data pointer asks for the size only. Data is returned byte for byte
// as it was set (a string set without its terminator comes back without one).
QEL_EXPORT LSTATUS RegQueryValueEx(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                                   LPDWORD dataSize);
QEL_EXPORT LSTATUS RegSetValueEx(HKEY key, LPCSTR valueName, DWORD reserved, DWORD type, const BYTE* data,
                                 DWORD dataSize);
QEL_EXPORT LSTATUS RegDeleteValue(HKEY key, LPCSTR valueName);
// Deletes a key without subkeys (ERROR_ACCESS_DENIED when it has some).
QEL_EXPORT LSTATUS RegDeleteKey(HKEY key, LPCSTR subKey);
// Deletes a subkey with everything below it; a null or empty subkey empties the
// key itself (its values and subkeys) and keeps it.
QEL_EXPORT LSTATUS RegDeleteTree(HKEY key, LPCSTR subKey);

// nameSize: in, the buffer size in characters with the terminator; out, the
// length without it.
QEL_EXPORT LSTATUS RegEnumKeyEx(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD reserved, LPSTR keyClass,
                                LPDWORD classSize, PFILETIME lastWriteTime);
QEL_EXPORT LSTATUS RegEnumKey(HKEY key, DWORD index, LPSTR name, DWORD nameSize);
QEL_EXPORT LSTATUS RegEnumValue(HKEY key, DWORD index, LPSTR valueName, LPDWORD valueNameSize, LPDWORD reserved,
                                LPDWORD type, LPBYTE data, LPDWORD dataSize);
QEL_EXPORT LSTATUS RegQueryInfoKey(HKEY key, LPSTR keyClass, LPDWORD classSize, LPDWORD reserved, LPDWORD subKeys,
                                   LPDWORD maxSubKeyLength, LPDWORD maxClassLength, LPDWORD values,
                                   LPDWORD maxValueNameLength, LPDWORD maxValueLength, LPDWORD securityDescriptorSize,
                                   PFILETIME lastWriteTime);
// Changes are on disk when the changing call returns; flushing has nothing to do.
QEL_EXPORT LSTATUS RegFlushKey(HKEY key);

#define RegOpenKeyExA RegOpenKeyEx
#define RegOpenKeyA RegOpenKey
#define RegCreateKeyExA RegCreateKeyEx
#define RegCreateKeyA RegCreateKey
#define RegQueryValueExA RegQueryValueEx
#define RegSetValueExA RegSetValueEx
#define RegDeleteValueA RegDeleteValue
#define RegDeleteKeyA RegDeleteKey
#define RegDeleteTreeA RegDeleteTree
#define RegEnumKeyExA RegEnumKeyEx
#define RegEnumKeyA RegEnumKey
#define RegEnumValueA RegEnumValue
#define RegQueryInfoKeyA RegQueryInfoKey

namespace win32 {

// The files that hold the user and the machine hive for the current
// environment (see above).
QEL_EXPORT std::string RegistryHivePath(bool machine);

// Replaces `path` with `contents` atomically: a temporary file in the same
// folder is written, flushed to disk and renamed over the path, and the folder
// is flushed. An existing file keeps its permission bits; a new one gets
// `mode`. Returns ERROR_SUCCESS or the Win32 code of the failure.
QEL_EXPORT DWORD WriteFileAtomically(const std::string& path, const std::string& contents, unsigned mode = 0600);

// Reads a whole regular file of at most `limit` bytes. Returns ERROR_SUCCESS,
// ERROR_FILE_NOT_FOUND, ERROR_FILE_INVALID (too large or not a regular file)
// or another Win32 code.
QEL_EXPORT DWORD ReadWholeFile(const std::string& path, std::string* contents, size_t limit);

// Reads an open file from its current position to its end, at most `limit`
// bytes; the descriptor stays open. Returns ERROR_SUCCESS, ERROR_FILE_INVALID
// (more than `limit` bytes) or the Win32 code of a read error.
QEL_EXPORT DWORD ReadOpenFile(int fd, std::string* contents, size_t limit);

}  // namespace win32
