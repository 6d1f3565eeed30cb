// Processes: starting programs from a command line, process handles that
// are waitable and give exit codes, opening other processes by id, and
// DuplicateHandle.
#pragma once

#include <string>
#include <vector>

#include "win32/kobject.h"
#include "win32/sync.h"
#include "win32/types.h"

typedef struct _STARTUPINFOA {
  DWORD cb;
  LPSTR lpReserved;
  LPSTR lpDesktop;
  LPSTR lpTitle;
  DWORD dwX;
  DWORD dwY;
  DWORD dwXSize;
  DWORD dwYSize;
  DWORD dwXCountChars;
  DWORD dwYCountChars;
  DWORD dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  LPBYTE lpReserved2;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
} STARTUPINFOA, STARTUPINFO, *LPSTARTUPINFOA, *LPSTARTUPINFO;

typedef struct _PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
} PROCESS_INFORMATION, *PPROCESS_INFORMATION, *LPPROCESS_INFORMATION;

#ifndef STARTF_USESHOWWINDOW
#define STARTF_USESHOWWINDOW 0x00000001u
#endif
#ifndef STARTF_USESTDHANDLES
#define STARTF_USESTDHANDLES 0x00000100u
#endif

// Creation flags. The window and console flags are accepted and change
// nothing here; DETACHED_PROCESS starts the program in a session of its own,
// CREATE_NEW_PROCESS_GROUP in a process group of its own.
#define DEBUG_PROCESS 0x00000001u
#define DETACHED_PROCESS 0x00000008u
#define CREATE_NEW_CONSOLE 0x00000010u
#define CREATE_NEW_PROCESS_GROUP 0x00000200u
#define CREATE_UNICODE_ENVIRONMENT 0x00000400u
#define CREATE_DEFAULT_ERROR_MODE 0x04000000u
#define CREATE_NO_WINDOW 0x08000000u

#define PROCESS_TERMINATE 0x0001u
#define PROCESS_QUERY_INFORMATION 0x0400u
#define PROCESS_QUERY_LIMITED_INFORMATION 0x1000u
#define PROCESS_ALL_ACCESS 0x001FFFFFu

// Starts a program. With `applicationName` that is the program and
// `commandLine` its arguments (its first element is the program's name, as
// on Windows); without it the program is the first element of the command
// line. The command line is split by the Windows rules (quotes, backslashes
// before quotes). A program name "X.exe" that does not exist is looked for
// as "X"; a name without a folder is looked for beside the calling program,
// then on PATH. Handles are not inherited (the standard handles of
// STARTF_USESTDHANDLES are, when `inheritHandles` is set).
QEL_EXPORT BOOL CreateProcess(LPCSTR applicationName, LPSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                              LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                              LPVOID environment, LPCSTR currentDirectory, LPSTARTUPINFO startupInfo,
                              LPPROCESS_INFORMATION processInformation);
// A handle to a running process by id; null with ERROR_INVALID_PARAMETER
// when no such process exists.
QEL_EXPORT HANDLE OpenProcess(DWORD access, BOOL inheritHandle, DWORD processId);
// STILL_ACTIVE (259) while the process runs. A process ended by a signal
// reports 128 + the signal number, one ended by TerminateProcess the code
// given there; the exit code of a process that is not our child is not
// known and reads 0.
QEL_EXPORT BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode);
QEL_EXPORT BOOL TerminateProcess(HANDLE process, UINT exitCode);
QEL_EXPORT DWORD GetProcessId(HANDLE process);
[[noreturn]] QEL_EXPORT void ExitProcess(UINT exitCode);

namespace win32 {

// Splits a command line into arguments by the rules of the Windows C runtime:
// in the first argument quotes only group (backslashes are plain
// characters); in the others, 2n backslashes before a quote give n
// backslashes and the quote opens or closes a quoted part, 2n+1 give n
// backslashes and a literal quote, and "" inside a quoted part gives a quote.
QEL_EXPORT std::vector<std::string> SplitCommandLine(const std::string& commandLine);

// Quotes one argument so that SplitCommandLine gives it back unchanged.
QEL_EXPORT std::string QuoteArgument(const std::string& argument);

}  // namespace win32
