// File version records. A module's version record is the VERSIONINFO block
// of its resource script ("<name><lcid>.rc" beside it): FILEVERSION and
// PRODUCTVERSION give the fixed part; VALUE lines of the StringFileInfo
// block give the texts.
#pragma once

#include <string>

#include "win32/types.h"

typedef struct tagVS_FIXEDFILEINFO {
  DWORD dwSignature;  // 0xFEEF04BD
  DWORD dwStrucVersion;
  DWORD dwFileVersionMS;
  DWORD dwFileVersionLS;
  DWORD dwProductVersionMS;
  DWORD dwProductVersionLS;
  DWORD dwFileFlagsMask;
  DWORD dwFileFlags;
  DWORD dwFileOS;
  DWORD dwFileType;
  DWORD dwFileSubtype;
  DWORD dwFileDateMS;
  DWORD dwFileDateLS;
} VS_FIXEDFILEINFO;

// Bytes of the version record of the file; 0 when it has none.
QEL_EXPORT DWORD GetFileVersionInfoSize(LPCSTR file, LPDWORD handle);
QEL_EXPORT BOOL GetFileVersionInfo(LPCSTR file, DWORD handle, DWORD size, LPVOID data);
// "\\" gives the VS_FIXEDFILEINFO; "\\StringFileInfo\\<block>\\<name>" a text.
QEL_EXPORT BOOL VerQueryValue(LPCVOID block, LPCSTR subBlock, LPVOID* buffer, UINT* length);
#define GetFileVersionInfoSizeA GetFileVersionInfoSize
#define GetFileVersionInfoA GetFileVersionInfo
#define VerQueryValueA VerQueryValue

namespace win32 {
// Reads the version block of a resource script's text into the fixed part
// and a "block\\name=value" list; false when the script has no version
// block or it is malformed.
QEL_EXPORT bool ParseVersionInfo(const std::string& script, VS_FIXEDFILEINFO* fixed, std::string* strings);
}  // namespace win32
