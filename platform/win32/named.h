// Named kernel objects shared between the processes of the machine (events,
// mutexes, semaphores and page-file backed file mappings), and file mappings
// in general.
//
// Each named object is a small shared-memory segment owned by the user
// (mode 0600) that holds the object's synchronisation cell, a table of the
// processes holding a handle to it and, for a mapping, the mapped bytes. The
// "Global\" and "Local\" prefixes name the same object; when the environment
// variable QEL_OBJECT_NAMESPACE is set, its value prefixes every name, so
// that parallel test runs do not meet. A named object disappears when the
// last process holding it closes its last handle; the table of holders is
// checked against the living processes, so the object of a process that
// crashed does not survive into the next run.
#pragma once

#include <string>

#include "win32/sync.h"
#include "win32/types.h"

#ifndef PAGE_NOACCESS
#define PAGE_NOACCESS 0x01u
#define PAGE_READONLY 0x02u
#define PAGE_READWRITE 0x04u
#define PAGE_WRITECOPY 0x08u
#define PAGE_EXECUTE_READ 0x20u
#define PAGE_EXECUTE_READWRITE 0x40u
#endif
#ifndef SEC_COMMIT
#define SEC_COMMIT 0x08000000u
#define SEC_RESERVE 0x04000000u
#endif
#ifndef FILE_MAP_COPY
#define FILE_MAP_COPY 0x0001u
#define FILE_MAP_WRITE 0x0002u
#define FILE_MAP_READ 0x0004u
#define FILE_MAP_ALL_ACCESS 0x000F001Fu
#endif

// Open an existing named event, mutex or semaphore; null with
// ERROR_FILE_NOT_FOUND when none of that name exists, ERROR_INVALID_HANDLE
// when the name belongs to an object of another kind.
QEL_EXPORT HANDLE OpenEvent(DWORD access, BOOL inheritHandle, LPCSTR name);
QEL_EXPORT HANDLE OpenMutex(DWORD access, BOOL inheritHandle, LPCSTR name);
QEL_EXPORT HANDLE OpenSemaphore(DWORD access, BOOL inheritHandle, LPCSTR name);

// A file mapping. `file` INVALID_HANDLE_VALUE gives memory backed by the
// system (named or not; its size must be given); otherwise the mapping is of
// the file behind the handle (its size by default, extended to a larger given
// size when writable). With a name, GetLastError() is ERROR_ALREADY_EXISTS
// when the mapping existed; the existing mapping keeps its size.
QEL_EXPORT HANDLE CreateFileMapping(HANDLE file, LPSECURITY_ATTRIBUTES attributes, DWORD protect, DWORD maximumSizeHigh,
                                    DWORD maximumSizeLow, LPCSTR name);
QEL_EXPORT HANDLE OpenFileMapping(DWORD access, BOOL inheritHandle, LPCSTR name);
// Maps `bytes` (0: up to the end) from the offset, which must be a multiple
// of the page size. A view keeps its mapping alive after CloseHandle.
QEL_EXPORT LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes);
QEL_EXPORT BOOL UnmapViewOfFile(LPCVOID base);
QEL_EXPORT BOOL FlushViewOfFile(LPCVOID base, SIZE_T bytes);

namespace win32 {

// Creates or opens a named event, mutex or semaphore (the named form of
// CreateEvent, CreateMutex and CreateSemaphore). `initialOwner` is honoured
// only when the mutex is new, as on Windows.
QEL_EXPORT HANDLE CreateNamedSync(SyncKind kind, int32_t count, int32_t maximum, BOOL initialOwner, LPCSTR name,
                                  LPSECURITY_ATTRIBUTES attributes);

// The file-system path of the segment that holds the named object `name`
// (for diagnostics and tests).
QEL_EXPORT std::string NamedObjectPath(LPCSTR name);

}  // namespace win32
