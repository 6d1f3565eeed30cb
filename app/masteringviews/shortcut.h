// Shell shortcut files (".lnk"): the target they point at, read straight from
// the file's published binary layout (header, item-id list, link
// information, string data).
#pragma once

#include <optional>

#include "mfc/cstring.h"

class CCdxLog;

// What a shortcut file holds that its resolution needs.
struct SShellLinkTarget {
  CString path;       // network path first, else the local base path, joined with the suffix
  CString arguments;  // empty when the link has none
};

// Reads a shortcut's bytes; nullopt when the header is not a shell link's,
// a size or offset points past the end, or a string is not terminated.
std::optional<SShellLinkTarget> ParseShellLink(const BYTE* data, size_t size);

// The target of the shortcut file `path` (".lnk" is appended when the
// lower-case path does not contain it): the link's target path, with a blank
// and the arguments when it has any. The result must name an existing file
// or folder (a drive root of three characters such as "C:\" is taken as
// it is); otherwise, and when the file cannot be read, `path` comes back
// unchanged and information event 6624 goes to `log` when one is given.
CString ResolveShortcut(const CString& path, CCdxLog* log);
