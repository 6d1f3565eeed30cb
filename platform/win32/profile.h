// Profile (INI) files with the Win32 profile-string rules:
// - "[name]" starts a section (the name runs to the last "]" of the line);
//   "key=value" lines belong to the section above them; lines starting with
//   ";" are comments; other lines without "=" are ignored.
// - Section and key names compare without regard to ASCII case; keys and
//   values are trimmed of surrounding blanks; a value enclosed in a matching
//   pair of single or double quotes is returned without them (for a single
//   key; lists return lines as they stand). The first section of a name and
//   the first key of a name within it count.
// - CRLF and LF files are both read; a change is written with the file's own
//   line ends (LF for a new file), keeping comments, blank lines and the
//   order of everything it does not change.
// - Changes are written at once and atomically (temporary file, fsync,
//   rename) under an exclusive lock of the file, re-reading it first, so two
//   processes changing different keys both keep their change.
// - A path may use "\" or "/"; a bare file name names a file in the user's
//   configuration folder ($XDG_CONFIG_HOME/qel, else ~/.config/qel), where
//   Windows would use its own folder.
// - Texts with a line break (and key names with "=") cannot be written: the
//   call fails with ERROR_INVALID_PARAMETER and the file is left unchanged.
#pragma once

#include <string>

#include "win32/types.h"

// With a key: the value (or the default, trailing blanks removed) cut to
// size-1 characters; returns the characters copied without the terminator.
// With a null key: the section's key names; with a null section: all section
// names; each name zero-terminated and the list ended by one more zero. A
// list that does not fit is cut at size-2 characters, ends with two zeros
// and size-2 is returned.
QEL_EXPORT DWORD GetPrivateProfileString(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR returned, DWORD size,
                                         LPCSTR fileName);
// Leading blanks, an optional sign and decimal digits; the default for a
// missing key or empty value, 0 for a value without digits.
QEL_EXPORT UINT GetPrivateProfileInt(LPCSTR section, LPCSTR key, INT defaultValue, LPCSTR fileName);
// The "key=value" lines of a section as a zero-separated list (rules above).
QEL_EXPORT DWORD GetPrivateProfileSection(LPCSTR section, LPSTR returned, DWORD size, LPCSTR fileName);
QEL_EXPORT DWORD GetPrivateProfileSectionNames(LPSTR returned, DWORD size, LPCSTR fileName);
// Creates file, section and key as needed. A null value deletes the key, a
// null key the whole section; all three null only flushes (nothing is held
// back, so it just succeeds).
QEL_EXPORT BOOL WritePrivateProfileString(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR fileName);
// Replaces the section's lines by the zero-separated "key=value" list (ended
// by an empty string); a null list deletes the section.
QEL_EXPORT BOOL WritePrivateProfileSection(LPCSTR section, LPCSTR lines, LPCSTR fileName);

#define GetPrivateProfileStringA GetPrivateProfileString
#define GetPrivateProfileIntA GetPrivateProfileInt
#define GetPrivateProfileSectionA GetPrivateProfileSection
#define GetPrivateProfileSectionNamesA GetPrivateProfileSectionNames
#define WritePrivateProfileStringA WritePrivateProfileString
#define WritePrivateProfileSectionA WritePrivateProfileSection

namespace win32 {

// The local file a profile file name stands for (rules above).
QEL_EXPORT std::string ProfilePath(const char* fileName);

}  // namespace win32
