// System information, global memory blocks, debug output, system error texts,
// computer and user names, environment and keyboard state.
#pragma once

#include <string>

#include "win32/types.h"

// ---- Version ----------------------------------------------------------------
// The layer answers as Windows NT 5.1 build 2600, Service Pack 3, workstation.
#define VER_PLATFORM_WIN32s 0
#define VER_PLATFORM_WIN32_WINDOWS 1
#define VER_PLATFORM_WIN32_NT 2
#define VER_NT_WORKSTATION 0x0000001
#define VER_NT_DOMAIN_CONTROLLER 0x0000002
#define VER_NT_SERVER 0x0000003
#define VER_SUITE_ENTERPRISE 0x00000002
#define VER_SUITE_DATACENTER 0x00000080
#define VER_SUITE_PERSONAL 0x00000200

typedef struct _OSVERSIONINFOA {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  CHAR szCSDVersion[128];
} OSVERSIONINFOA, *POSVERSIONINFOA, *LPOSVERSIONINFOA, OSVERSIONINFO, *POSVERSIONINFO, *LPOSVERSIONINFO;

typedef struct _OSVERSIONINFOEXA {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  CHAR szCSDVersion[128];
  WORD wServicePackMajor;
  WORD wServicePackMinor;
  WORD wSuiteMask;
  BYTE wProductType;
  BYTE wReserved;
} OSVERSIONINFOEXA, *POSVERSIONINFOEXA, *LPOSVERSIONINFOEXA, OSVERSIONINFOEX, *POSVERSIONINFOEX, *LPOSVERSIONINFOEX;

QEL_EXPORT DWORD GetVersion();
// Fills an OSVERSIONINFO or, when dwOSVersionInfoSize says so, an
// OSVERSIONINFOEX; any other size fails with ERROR_INSUFFICIENT_BUFFER.
QEL_EXPORT BOOL GetVersionEx(LPOSVERSIONINFOA versionInfo);
#define GetVersionExA GetVersionEx

// ---- Memory status --------------------------------------------------------------
typedef struct _MEMORYSTATUS {
  DWORD dwLength;
  DWORD dwMemoryLoad;
  SIZE_T dwTotalPhys;
  SIZE_T dwAvailPhys;
  SIZE_T dwTotalPageFile;
  SIZE_T dwAvailPageFile;
  SIZE_T dwTotalVirtual;
  SIZE_T dwAvailVirtual;
} MEMORYSTATUS, *LPMEMORYSTATUS;

typedef struct _MEMORYSTATUSEX {
  DWORD dwLength;
  DWORD dwMemoryLoad;
  DWORDLONG ullTotalPhys;
  DWORDLONG ullAvailPhys;
  DWORDLONG ullTotalPageFile;
  DWORDLONG ullAvailPageFile;
  DWORDLONG ullTotalVirtual;
  DWORDLONG ullAvailVirtual;
  DWORDLONG ullAvailExtendedVirtual;
} MEMORYSTATUSEX, *LPMEMORYSTATUSEX;

// From /proc/meminfo (MemTotal, MemAvailable, SwapTotal, SwapFree): the true
// figures; callers that size buffers from them cap them.
QEL_EXPORT void GlobalMemoryStatus(LPMEMORYSTATUS buffer);
QEL_EXPORT BOOL GlobalMemoryStatusEx(LPMEMORYSTATUSEX buffer);

// ---- Global memory blocks ----------------------------------------------------------
#define GMEM_FIXED 0x0000u
#define GMEM_MOVEABLE 0x0002u
#define GMEM_NOCOMPACT 0x0010u
#define GMEM_NODISCARD 0x0020u
#define GMEM_ZEROINIT 0x0040u
#define GMEM_MODIFY 0x0080u
#define GMEM_DISCARDABLE 0x0100u
#define GMEM_SHARE 0x2000u
#define GMEM_DDESHARE 0x2000u
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)
#define GMEM_LOCKCOUNT 0x00FFu

// A fixed block's handle is its address; a movable block has a handle of
// its own, and GlobalLock gives its address (the block never actually moves
// while locked). GlobalHandle finds the handle of a block's address.
QEL_EXPORT HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
QEL_EXPORT HGLOBAL GlobalReAlloc(HGLOBAL memory, SIZE_T bytes, UINT flags);
QEL_EXPORT LPVOID GlobalLock(HGLOBAL memory);
QEL_EXPORT BOOL GlobalUnlock(HGLOBAL memory);
QEL_EXPORT HGLOBAL GlobalHandle(LPCVOID memory);
QEL_EXPORT HGLOBAL GlobalFree(HGLOBAL memory);
QEL_EXPORT SIZE_T GlobalSize(HGLOBAL memory);
QEL_EXPORT UINT GlobalFlags(HGLOBAL memory);

// ---- Virtual memory ------------------------------------------------------------------
#ifndef PAGE_NOACCESS
#define PAGE_NOACCESS 0x01u
#define PAGE_READONLY 0x02u
#define PAGE_READWRITE 0x04u
#define PAGE_WRITECOPY 0x08u
#define PAGE_EXECUTE_READ 0x20u
#define PAGE_EXECUTE_READWRITE 0x40u
#endif
#ifndef PAGE_NOCACHE
#define PAGE_NOCACHE 0x200u
#endif
#define MEM_COMMIT 0x00001000u
#define MEM_RESERVE 0x00002000u
#define MEM_DECOMMIT 0x00004000u
#define MEM_RELEASE 0x00008000u

// Page-aligned anonymous memory. PAGE_NOCACHE is accepted and means nothing
// here (the buffers it asks for are only required to be page aligned).
// A region is committed when reserved; MEM_COMMIT inside a reserved region
// and MEM_DECOMMIT change its protection and drop its contents.
QEL_EXPORT LPVOID VirtualAlloc(LPVOID address, SIZE_T size, DWORD allocationType, DWORD protect);
QEL_EXPORT BOOL VirtualFree(LPVOID address, SIZE_T size, DWORD freeType);

// ---- Processor ------------------------------------------------------------------------
#define PROCESSOR_ARCHITECTURE_INTEL 0
#define PROCESSOR_ARCHITECTURE_ARM 5
#define PROCESSOR_ARCHITECTURE_AMD64 9
#define PROCESSOR_ARCHITECTURE_ARM64 12
#define PROCESSOR_ARCHITECTURE_UNKNOWN 0xFFFF
#define PROCESSOR_INTEL_PENTIUM 586
#define PROCESSOR_AMD_X8664 8664

typedef struct _SYSTEM_INFO {
  WORD wProcessorArchitecture;
  WORD wReserved;
  DWORD dwPageSize;
  LPVOID lpMinimumApplicationAddress;
  LPVOID lpMaximumApplicationAddress;
  DWORD_PTR dwActiveProcessorMask;
  DWORD dwNumberOfProcessors;
  DWORD dwProcessorType;
  DWORD dwAllocationGranularity;
  WORD wProcessorLevel;
  WORD wProcessorRevision;
} SYSTEM_INFO, *LPSYSTEM_INFO;

// Processors online, page size, the machine's architecture.
QEL_EXPORT void GetSystemInfo(LPSYSTEM_INFO info);

// ---- Debug output and system error texts -------------------------------------------
// Written to the standard error stream when the environment variable QEL_DEBUG
// is set (and not "0"), else dropped.
QEL_EXPORT void OutputDebugString(LPCSTR text);
#define OutputDebugStringA OutputDebugString

#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100u
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200u
#define FORMAT_MESSAGE_FROM_STRING 0x00000400u
#define FORMAT_MESSAGE_FROM_HMODULE 0x00000800u
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000u
#define FORMAT_MESSAGE_ARGUMENT_ARRAY 0x00002000u
#define FORMAT_MESSAGE_MAX_WIDTH_MASK 0x000000FFu
#define LANG_NEUTRAL 0x00
#define SUBLANG_DEFAULT 0x01

// FORMAT_MESSAGE_FROM_SYSTEM: the system's text of an error code, ending in
// CR LF as Windows' own texts do; inserts are not expanded. With
// FORMAT_MESSAGE_ALLOCATE_BUFFER `buffer` is a char** that receives a block
// to free with LocalFree. Returns the length, 0 for an unknown code
// (ERROR_MR_MID_NOT_FOUND).
QEL_EXPORT DWORD FormatMessage(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPSTR buffer, DWORD size,
                               void* arguments);
#define FormatMessageA FormatMessage
QEL_EXPORT HLOCAL LocalFree(HLOCAL memory);
#ifndef ERROR_INVALID_ADDRESS
#define ERROR_INVALID_ADDRESS 487L
#endif
#ifndef ERROR_MR_MID_NOT_FOUND
#define ERROR_MR_MID_NOT_FOUND 317L
#endif

// ---- Names, environment, keyboard --------------------------------------------------------
#define MAX_COMPUTERNAME_LENGTH 15
#define UNLEN 256
QEL_EXPORT BOOL GetComputerName(LPSTR buffer, LPDWORD size);
QEL_EXPORT BOOL GetUserName(LPSTR buffer, LPDWORD size);
QEL_EXPORT DWORD GetEnvironmentVariable(LPCSTR name, LPSTR buffer, DWORD size);
QEL_EXPORT BOOL SetEnvironmentVariable(LPCSTR name, LPCSTR value);
#define GetComputerNameA GetComputerName
#define GetUserNameA GetUserName
#define GetEnvironmentVariableA GetEnvironmentVariable
#define SetEnvironmentVariableA SetEnvironmentVariable

// The state of a key: bit 15 set while it is down. The answer comes from
// the source the window layer installs (it knows the modifier keys on its
// own thread); without one every key answers "not pressed".
QEL_EXPORT SHORT GetAsyncKeyState(int virtualKey);
namespace win32 {
using AsyncKeyStateSource = SHORT (*)(int virtualKey);
// Installs the source (null removes it); returns the one it replaces.
QEL_EXPORT AsyncKeyStateSource SetAsyncKeyStateSource(AsyncKeyStateSource source);
}  // namespace win32

namespace win32 {
// The system text of a Win32 error code without the line end; "" when the
// code has none.
QEL_EXPORT std::string SystemErrorText(DWORD code);
}  // namespace win32
