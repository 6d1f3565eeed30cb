/*
 * Reads a file's version resource through the Win32 version calls: size first, then the data, then
 * the fixed block inside it.
 */
#include "shell/file_version.h"

#include <vector>

#include "win32/version.h"

BOOL FileVersion(LPCSTR path, DWORD& major, DWORD& minor, DWORD& build) {
  major = minor = build = 0;
  DWORD handle = 0;
  DWORD size = ::GetFileVersionInfoSize(path, &handle);
  if (size == 0) return FALSE;
  std::vector<BYTE> data(size);
  if (!::GetFileVersionInfo(path, handle, size, data.data())) return FALSE;
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (!::VerQueryValue(data.data(), "\\", reinterpret_cast<LPVOID*>(&fixed), &length) || !fixed ||
      length < sizeof(VS_FIXEDFILEINFO))
    return FALSE;
  // Two numbers share one 32-bit value: 0x00050002 gives major 5 and minor 2.
  major = fixed->dwFileVersionMS >> 16;
  minor = fixed->dwFileVersionMS & 0xFFFF;
  build = fixed->dwFileVersionLS & 0xFFFF;
  return TRUE;
}
