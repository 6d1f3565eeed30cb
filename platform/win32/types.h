// Fixed-width integer and handle types with the Win32 names the rest of the
// suite is written in. BYTE is 8 bits, WORD 16, DWORD/UINT/ULONG/LONG 32,
// whatever the C++ type `long` is on this machine.
#pragma once

#include <cstddef>
#include <cstdint>

typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
// Use this rather than `long` wherever the size matters: on 64-bit Linux `long` has 64 bits, so a
// `long*` can't stand in for a LONG*.
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef uint32_t UINT;
typedef int32_t INT;
typedef int16_t SHORT;
typedef uint16_t USHORT;
typedef uint8_t UCHAR;
typedef char CHAR;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef uint64_t DWORDLONG;
typedef uint64_t DWORD64;
// An integer, not `bool`, and four bytes in a structure where BOOLEAN takes one. Any nonzero value
// counts as true, so test against zero rather than comparing with TRUE.
typedef int32_t BOOL;
typedef BYTE BOOLEAN;
typedef int32_t HRESULT;
typedef DWORD LCID;
typedef WORD LANGID;
typedef DWORD COLORREF;
typedef intptr_t INT_PTR;
typedef uintptr_t UINT_PTR;
typedef intptr_t LONG_PTR;
typedef uintptr_t ULONG_PTR;
typedef uintptr_t DWORD_PTR;
typedef size_t SIZE_T;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
// The same type as WORD and ATOM, so overloads can't tell them apart. It isn't `wchar_t` either,
// so L"" literals don't convert to it; u"" literals have char16_t elements and need a cast.
typedef uint16_t WCHAR;  // UTF-16 code unit, as archives and Joliet store it
typedef uint16_t ATOM;

typedef void* LPVOID;
typedef const void* LPCVOID;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef char* LPTSTR;
typedef const char* LPCTSTR;
typedef char TCHAR;
typedef BYTE* LPBYTE;
typedef BYTE* PBYTE;
typedef DWORD* LPDWORD;
typedef DWORD* PDWORD;
typedef WORD* LPWORD;
typedef LONG* PLONG;
typedef LONG* LPLONG;
typedef BOOL* LPBOOL;

// Every typed handle below converts to this `void*` implicitly; the way back needs a cast.
typedef void* HANDLE;
typedef HANDLE* PHANDLE;
typedef HANDLE* LPHANDLE;

// Window, module and other typed handles are distinct pointer types so that
// overloads and mistakes are caught by the compiler.
#define QEL_DECLARE_HANDLE(name) \
  struct name##__ {              \
    int unused;                  \
  };                             \
  typedef struct name##__* name
QEL_DECLARE_HANDLE(HWND);
QEL_DECLARE_HANDLE(HINSTANCE);
QEL_DECLARE_HANDLE(HKEY);
QEL_DECLARE_HANDLE(HMENU);
QEL_DECLARE_HANDLE(HICON);
QEL_DECLARE_HANDLE(HBITMAP);
QEL_DECLARE_HANDLE(HBRUSH);
QEL_DECLARE_HANDLE(HPEN);
QEL_DECLARE_HANDLE(HFONT);
QEL_DECLARE_HANDLE(HDC);
QEL_DECLARE_HANDLE(HRGN);
QEL_DECLARE_HANDLE(HACCEL);
QEL_DECLARE_HANDLE(HCURSOR);
QEL_DECLARE_HANDLE(HRSRC);
QEL_DECLARE_HANDLE(HGLOBAL_);
// An alias, not a distinct type: a function can't be overloaded on HMODULE and HINSTANCE.
typedef HINSTANCE HMODULE;
typedef HANDLE HGLOBAL;
typedef HANDLE HLOCAL;
typedef HKEY* PHKEY;
// The structure is only declared, and HBITMAP, HFONT and the other drawing handles are unrelated
// pointer types, so passing one as HGDIOBJ takes a reinterpret_cast.
typedef struct HGDIOBJ__* HGDIOBJ;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// All bits set, hence not null: a plain null test doesn't catch it.
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)))
#define INFINITE 0xFFFFFFFFu

// A path buffer of a Win32 program. Local paths on this system may be longer;
// code that holds local paths uses CString, records keep this size.
#define MAX_PATH 260

// Each argument is cut to its low byte first, so MAKEWORD(0x34, 0x12) is 0x1234 and stray high
// bits can't leak into the other half.
#define MAKEWORD(a, b) (static_cast<WORD>((static_cast<BYTE>(a)) | (static_cast<WORD>(static_cast<BYTE>(b)) << 8)))
// The shift is done unsigned and only the result becomes signed: MAKELONG(1, 0x8000) is
// 0x80000001, a negative LONG.
#define MAKELONG(a, b) (static_cast<LONG>((static_cast<WORD>(a)) | (static_cast<DWORD>(static_cast<WORD>(b)) << 16)))
// The result is unsigned. A packed negative coordinate such as -5 comes out as 65531 until it is
// cast to SHORT.
#define LOWORD(l) (static_cast<WORD>(static_cast<DWORD_PTR>(l) & 0xFFFF))
#define HIWORD(l) (static_cast<WORD>((static_cast<DWORD_PTR>(l) >> 16) & 0xFFFF))
#define LOBYTE(w) (static_cast<BYTE>(static_cast<DWORD_PTR>(w) & 0xFF))
#define HIBYTE(w) (static_cast<BYTE>((static_cast<DWORD_PTR>(w) >> 8) & 0xFF))
// The step through DWORD prevents sign extension: a high word of 0x8000 gives 0x80000000, not
// 0xFFFFFFFF80000000, where WPARAM has 64 bits.
#define MAKEWPARAM(l, h) (static_cast<WPARAM>(static_cast<DWORD>(MAKELONG(l, h))))
#define MAKELPARAM(l, h) (static_cast<LPARAM>(static_cast<DWORD>(MAKELONG(l, h))))
// Primary language in the low 10 bits, sublanguage in the 6 above: MAKELANGID(0x07, 0x01) is
// 0x0407, or 1031.
#define MAKELANGID(p, s) (static_cast<WORD>((static_cast<WORD>(s) << 10) | static_cast<WORD>(p)))
#define PRIMARYLANGID(lgid) (static_cast<WORD>(lgid) & 0x3ff)
#define SUBLANGID(lgid) (static_cast<WORD>(lgid) >> 10)
#define MAKELCID(lgid, srtid)                                                \
  (static_cast<DWORD>((static_cast<DWORD>(static_cast<WORD>(srtid)) << 16) | \
                      static_cast<DWORD>(static_cast<WORD>(lgid))))
#define LANGIDFROMLCID(lcid) (static_cast<WORD>(lcid))

// Tests the sign alone, so S_FALSE succeeds as well; comparing with S_OK is a stricter test.
#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)
#define S_OK static_cast<HRESULT>(0)
#define S_FALSE static_cast<HRESULT>(1)
#define E_FAIL static_cast<HRESULT>(0x80004005)
#define E_OUTOFMEMORY static_cast<HRESULT>(0x8007000E)
#define E_INVALIDARG static_cast<HRESULT>(0x80070057)
#define E_NOTIMPL static_cast<HRESULT>(0x80004001)

// Two 32-bit halves need only 4-byte alignment, so join them by shifting instead of reading the
// structure through a ULONGLONG pointer.
typedef struct _FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
} FILETIME, *PFILETIME, *LPFILETIME;

// The day of week sits between month and day, which matters when initializing by position.
typedef struct _SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
} SYSTEMTIME, *PSYSTEMTIME, *LPSYSTEMTIME;

// LowPart overlays the low half of QuadPart only on a little-endian machine.
typedef union _LARGE_INTEGER {
  struct {
    DWORD LowPart;
    LONG HighPart;
  };
  LONGLONG QuadPart;
} LARGE_INTEGER, *PLARGE_INTEGER;

typedef union _ULARGE_INTEGER {
  struct {
    DWORD LowPart;
    DWORD HighPart;
  };
  ULONGLONG QuadPart;
} ULARGE_INTEGER, *PULARGE_INTEGER;

typedef struct tagPOINT {
  LONG x;
  LONG y;
} POINT, *LPPOINT;

typedef struct tagSIZE {
  LONG cx;
  LONG cy;
} SIZE, *LPSIZE;

typedef struct tagRECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
} RECT, *LPRECT;
typedef const RECT* LPCRECT;

typedef struct _SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

#define QEL_EXPORT __attribute__((visibility("default")))
