// Exported utilities: paths, identity, device database, disk space,
// temporary files, growable memory blocks and display texts.
#include "core/utilities.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/file64.h"
#include "core/module_link.h"
#include "core/startup.h"
#include "win32/path_parts.h"
#include "win32/profile.h"
#include "win32/sysinfo.h"

namespace {

// Seconds between 1601-01-01 and 1970-01-01 in FILETIME units (100 ns).
constexpr ULONGLONG kFileTimeEpoch = 116444736000000000ULL;

// Text of one system locale setting. A failed query and an empty setting both give `fallback`, so
// the number formatters below always have a separator to insert.
CString LocaleText(LCTYPE type, const char* fallback) {
  char buffer[16] = {};
  if (GetLocaleInfo(LOCALE_SYSTEM_DEFAULT, type, buffer, sizeof(buffer)) <= 0 || buffer[0] == '\0') {
    return CString(fallback);
  }
  return CString(buffer);
}

CString ToolkitText(UINT id) {
  CString text;
  CdxLoadString(text, id);
  return text;
}

// Folder part of a path, with its trailing separator.
CString FolderOf(const CString& path) { return CString(win32::PathFolder(static_cast<LPCSTR>(path)).c_str()); }

}  // namespace

// ---- Paths and identity --------------------------------------------------------

BOOL CdxFullPath(LPSTR out, LPCSTR name) {
  if (out == nullptr || name == nullptr) return FALSE;
  char buffer[MAX_PATH];
  // The call returns the length without the terminator when the path fits, and the size it needs
  // when it does not. So n >= MAX_PATH means `buffer` holds no usable path, and on success n + 1
  // bytes include the terminator.
  DWORD n = GetFullPathName(name, MAX_PATH, buffer, nullptr);
  if (n == 0 || n >= MAX_PATH) {
    // Too long or invalid: hand the name back unchanged, as the framework does.
    std::snprintf(out, MAX_PATH, "%s", name);
    return FALSE;
  }
  std::memcpy(out, buffer, n + 1);
  return TRUE;
}

// A null path or a failed volume query gives "/", so `root` is set on each call and the result
// needs no check.
BOOL CdxGetRoot(LPCSTR path, CString& root) {
  char buffer[4096] = {};
  if (path != nullptr && GetVolumePathName(path, buffer, sizeof(buffer))) {
    root = buffer;
  } else {
    root = "/";
  }
  return TRUE;
}

// Two existing files are compared by device and inode, so links to one file count as equal
// although their texts differ. If either cannot be examined, the absolute paths are compared as
// text, with case. If one of those cannot be built, the normalised inputs decide.
BOOL CdxComparePath(LPCSTR a, LPCSTR b) {
  if (a == nullptr || b == nullptr) return FALSE;
  std::string na = win32::NormalizePath(a);
  std::string nb = win32::NormalizePath(b);
  struct stat sa, sb;
  if (stat(na.c_str(), &sa) == 0 && stat(nb.c_str(), &sb) == 0) {
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  }
  char fa[MAX_PATH], fb[MAX_PATH];
  if (!CdxFullPath(fa, a) || !CdxFullPath(fb, b)) return na == nb;
  return std::strcmp(fa, fb) == 0;
}

// Only the last extension goes: "a.tar.gz" gives "a.tar". A dot at position 0 starts the name, so
// ".profile" stays whole. `size` includes the terminator, and a title that does not fit leaves the
// buffer untouched.
BOOL CdxGetFileTitle(LPCSTR path, LPSTR buffer, UINT size) {
  LPCSTR name = CdxFileExtractFromPath(path);
  if (name == nullptr || buffer == nullptr || size == 0) return FALSE;
  std::string title(name);
  size_t dot = title.rfind('.');
  if (dot != std::string::npos && dot > 0) title.resize(dot);
  if (title.size() + 1 > size) return FALSE;
  std::memcpy(buffer, title.c_str(), title.size() + 1);
  return TRUE;
}

BOOL CdxPathConcatenate(LPSTR path, LPCSTR name) {
  if (path == nullptr || name == nullptr) return FALSE;
  size_t len = std::strlen(path);
  bool separator = len > 0 && !win32::IsPathSeparator(path[len - 1]);
  // Tested before anything is written, so a refusal leaves `path` unchanged. The >= keeps one byte
  // for the terminator.
  if (len + (separator ? 1 : 0) + std::strlen(name) >= MAX_PATH) return FALSE;
  if (separator) path[len++] = '/';
  std::strcpy(path + len, name);
  return TRUE;
}

// The result points into `path` and lives only as long as it does. CdxReplaceExtension and
// CdxGetIncrementalFileName rely on this when they subtract `path` from a pointer into the name.
LPCSTR CdxFileExtractFromPath(LPCSTR path) {
  if (path == nullptr || *path == '\0') return nullptr;
  // Bytes of a UTF-8 sequence are all above 0x7F, so none is a separator.
  LPCSTR name = path + win32::PathNameStart(path);
  return *name == '\0' ? nullptr : name;
}

BOOL CdxReplaceExtension(LPSTR path, LPCSTR extension) {
  LPCSTR name = CdxFileExtractFromPath(path);
  if (name == nullptr) return FALSE;
  if (extension == nullptr) extension = "";
  if (*extension == '.') ++extension;
  // The search starts at the file name, so a dot in a folder name is never taken for the
  // extension.
  LPCSTR dot = std::strrchr(name, '.');
  // `keep` counts the bytes up to and including the dot. "/a/b.txt" has its dot at 4, so keep is
  // 5; "/a/b" has length 4, so keep is also 5 and the dot is written at path[4], over the
  // terminator that the copy below puts back. An empty extension leaves the dot at the end.
  size_t keep = dot != nullptr ? static_cast<size_t>(dot - path) + 1 : std::strlen(path) + 1;  // "." appended
  if (keep + std::strlen(extension) >= MAX_PATH) return FALSE;
  if (dot == nullptr) path[keep - 1] = '.';
  std::strcpy(path + keep, extension);
  return TRUE;
}

BOOL CdxGetIncrementalFileName(LPSTR out, LPCSTR path) {
  if (out == nullptr) return FALSE;
  // `out` is emptied before `path` is read, so the two must be different buffers. A failure leaves
  // `out` empty.
  out[0] = '\0';
  LPCSTR name = CdxFileExtractFromPath(path);
  if (name == nullptr) return FALSE;
  std::string base(path);
  std::string extension;
  LPCSTR dot = std::strrchr(name, '.');
  if (dot != nullptr) {
    base.resize(static_cast<size_t>(dot - path));
    extension = dot;
  }
  // "/a/b.txt" tries "/a/b1.txt", then "/a/b2.txt". No file is created, so the name is not
  // reserved. The loop ends without a result only if the counter wraps to 0.
  for (unsigned long n = 1; n != 0; ++n) {
    char candidate[MAX_PATH];
    int len = std::snprintf(candidate, sizeof(candidate), "%s%lu%s", base.c_str(), n, extension.c_str());
    // A length of MAX_PATH or more means the candidate was cut. Later numbers are never shorter,
    // so trying on would not help.
    if (len < 0 || len >= MAX_PATH) return FALSE;
    WIN32_FIND_DATA data;
    if (!CFile64::GetStatus64(candidate, data)) {
      std::memcpy(out, candidate, static_cast<size_t>(len) + 1);
      return TRUE;
    }
  }
  return FALSE;
}

BOOL CdxGetLibraryPathName(CString& text) {
  text = cdx::ModuleFilePath(CdxGetModule());
  return text.IsEmpty() ? FALSE : TRUE;
}

BOOL CdxGetLibraryID(CString& text) {
  CString format;
  // The loaded text serves as the format and must hold exactly one "%s"; without the message the
  // bare version text is returned.
  if (!CdxLoadString(format, kCdxMsgLibraryID)) format = "%s";
  text.Format(format, kCdxLibraryVersion);
  return TRUE;
}

// ---- Device database ---------------------------------------------------------

DWORD CdxGetProfileString(LPCSTR section, LPCSTR key, LPCSTR defaultValue, CString& text) {
  char buffer[513] = {};
  DWORD n = GetPrivateProfileString(section, key, defaultValue != nullptr ? defaultValue : "", buffer, sizeof(buffer),
                                    CdxGetDatabasePath());
  text = buffer;
  return n;
}

// "101b" gives 5, "1Fh" gives 31 and "17o" gives 15. Any other non-digit at the end is dropped and
// the rest read as decimal, so "1F" without the "h" gives 1.
BOOL CdxParseProfileNumber(const char* text, DWORD& value) {
  if (text == nullptr) return FALSE;
  std::string s(text);
  if (s.empty()) return FALSE;
  char last = s.back();
  int base = 10;
  if (last < '0' || last > '9') {
    switch (last) {
      case 'b':
      case 'B': base = 2; break;
      case 'h':
      case 'H': base = 16; break;
      case 'o':
      case 'O': base = 8; break;
      default: base = 10; break;
    }
    s.pop_back();
  }
  // The unsigned conversion of a 32-bit C library: blanks and a sign are
  // allowed, base 16 also takes "0x"; out of range gives all ones.
  const char* p = s.c_str();
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f') ++p;
  bool negative = false;
  // The sign is taken off by hand because strtoull would negate in 64 bits: "-2" would then fail
  // the 32-bit range test below instead of giving 0xFFFFFFFE.
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (*p == '+' || *p == '-') return FALSE;  // a second sign converts nothing
  char* end = nullptr;
  errno = 0;
  unsigned long long magnitude = std::strtoull(p, &end, base);
  if (end == p) return FALSE;
  // The range test looks at the magnitude alone, so a number too large gives all ones with either
  // sign.
  if (errno == ERANGE || magnitude > 0xFFFFFFFFull) {
    value = 0xFFFFFFFFu;
  } else {
    DWORD v = static_cast<DWORD>(magnitude);
    value = negative ? static_cast<DWORD>(0u - v) : v;
  }
  return TRUE;
}

DWORD CdxGetProfileDWord(LPCSTR section, LPCSTR key, DWORD defaultValue) {
  // A default no value can hold tells a missing key from a present one.
  static const char kMissing[] = "\x01missing\x01";
  char buffer[257] = {};
  GetPrivateProfileString(section, key, kMissing, buffer, sizeof(buffer), CdxGetDatabasePath());
  if (std::strcmp(buffer, kMissing) == 0) return defaultValue;
  DWORD value = 0;
  return CdxParseProfileNumber(buffer, value) ? value : defaultValue;
}

// With "ABCD" and a minimum of 3 the names tried are "ABCD", "ABCD*", "ABC*" and "AB*". The
// minimum counts the star. When nothing matches, `section` is left holding the last form tried,
// not the caller's name.
BOOL CdxGetProfileSectionMatch(CString& section, int minimumLength) {
  auto exists = [](const CString& name) {
    // The list of all keys of the section.
    std::vector<char> keys(4096);
    // A null key asks for the names of all keys. A section without keys gives 0 and counts as
    // absent.
    return GetPrivateProfileString(name, nullptr, "", keys.data(), static_cast<DWORD>(keys.size()),
                                   CdxGetDatabasePath()) > 0;
  };
  if (exists(section)) return TRUE;
  section += "*";
  if (exists(section)) return TRUE;
  while (section.GetLength() > minimumLength && section.GetLength() >= 2) {
    section = section.Left(section.GetLength() - 2) + "*";
    if (exists(section)) return TRUE;
  }
  return FALSE;
}

// ---- System checks and disk space ------------------------------------------

BOOL CdxCheckDriveStress(BOOL& autoInsert, BOOL& disconnect, BOOL& cdPlayer) {
  autoInsert = FALSE;
  disconnect = TRUE;
  cdPlayer = FindWindow("SJE_CdPlayerClass", nullptr) != nullptr ? TRUE : FALSE;
  // The CD-ROM class driver's auto-run switch, where the registry has one.
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\Cdrom", 0, KEY_READ, &key) ==
      ERROR_SUCCESS) {
    DWORD value = 0;
    DWORD type = 0;
    DWORD size = sizeof(value);
    // Only a REG_DWORD other than 0 sets the flag; a missing value or another type leaves it
    // FALSE.
    if (RegQueryValueEx(key, "Autorun", nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size) == ERROR_SUCCESS &&
        type == REG_DWORD && value != 0) {
      autoInsert = TRUE;
    }
    RegCloseKey(key);
  }
  return TRUE;
}

ULONGLONG CdxGetDiskFreeKB(LPCSTR path) {
  if (path == nullptr) return 0;
  CString root;
  CdxGetRoot(path, root);
  ULARGE_INTEGER available, total, free;
  available.QuadPart = 0;
  ULONGLONG kb = 0;
  // The shift rounds down to whole KB. If the query fails the count stays 0, and only the size of
  // an existing file is added below.
  if (GetDiskFreeSpaceEx(root, &available, &total, &free)) kb = available.QuadPart >> 10;
  WIN32_FILE_ATTRIBUTE_DATA info;
  if (GetFileAttributesEx(path, GetFileExInfoStandard, &info) &&
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    ULONGLONG size = (static_cast<ULONGLONG>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    kb += size >> 10;
  }
  return kb;
}

BOOL CdxGetTempPathOnBiggestDrive(CString& path, BOOL allowFloppy, BOOL allowNetwork) {
  char temp[4096] = {};
  GetTempPath(sizeof(temp), temp);
  DWORD drives = GetLogicalDrives();
  CString best;
  ULONGLONG bestFree = 0;
  bool found = false;
  for (int i = 0; i < 32; ++i) {
    // The mask has 32 bits but there are only 26 drive letters, so higher bits are ignored.
    if ((drives & (1u << i)) == 0 || i >= 26) continue;
    char letter = static_cast<char>('A' + i);
    CString root;
    root.Format("%c:\\", letter);
    UINT type = GetDriveType(root);
    if (type == DRIVE_CDROM || type == DRIVE_NO_ROOT_DIR) continue;
    if ((letter == 'A' || letter == 'B') && !allowFloppy) continue;
    if (type == DRIVE_REMOTE && !allowNetwork) continue;
    ULONGLONG free = CdxGetDiskFreeKB(root);
    // The first drive that passes the filters is taken even with 0 KB free. After that only a
    // strictly larger one replaces it, so a tie keeps the earlier letter.
    if (!found || free > bestFree) {
      best = root;
      bestFree = free;
      found = true;
    }
  }
  if (!found) {
    path = temp;
    return TRUE;
  }
  CString tempRoot;
  CdxGetRoot(temp, tempRoot);
  // If the system's temporary folder already lies on the chosen drive, that folder is used rather
  // than the drive's root.
  path = best.CompareNoCase(tempRoot) == 0 ? CString(temp) : best;
  return TRUE;
}

BOOL CdxGetTempFileName(CString& folder, CString& name) {
  name.Empty();
  CString program = cdx::ModuleFilePath(nullptr);
  if (folder.IsEmpty()) folder = FolderOf(program);
  char title[MAX_PATH] = {};
  // The title becomes the prefix of the temporary name, with a fixed one when the program path
  // yields none.
  if (!CdxGetFileTitle(program, title, sizeof(title))) std::strcpy(title, "qel");
  // The system picks the number and creates the file exclusively, so the
  // name can never be one that another job holds at the same moment.
  char buffer[4096] = {};
  if (GetTempFileName(folder, title, 0, buffer) == 0) return FALSE;
  name = buffer;
  return TRUE;
}

// ---- Growable memory blocks -----------------------------------------------------

LPVOID CdxAllocIncementalMemory(LPVOID block, BOOL shareable, DWORD bytes) {
  // Callers hold only the locked pointer, and the handle is found again from it. A null `block`
  // allocates; otherwise the block is resized, may move, and the returned pointer replaces the old
  // one. `shareable` matters only for the first allocation.
  HGLOBAL handle;
  if (block == nullptr) {
    UINT flags = GMEM_MOVEABLE | GMEM_ZEROINIT | (shareable ? GMEM_SHARE : 0);
    handle = GlobalAlloc(flags, bytes);
    if (handle == nullptr) return nullptr;
  } else {
    HGLOBAL old = GlobalHandle(block);
    if (old == nullptr) return nullptr;
    // The lock must go first, because a locked movable block cannot be moved to grow.
    GlobalUnlock(old);
    handle = GlobalReAlloc(old, bytes, GMEM_MOVEABLE | GMEM_ZEROINIT);
    if (handle == nullptr) {
      // Unlike realloc, a failed resize frees the old block, so the caller must drop its pointer
      // and its data.
      GlobalFree(old);
      return nullptr;
    }
  }
  LPVOID pointer = GlobalLock(handle);
  if (pointer == nullptr) GlobalFree(handle);
  return pointer;
}

// Unlocks without freeing: the caller gets the handle and must free it or pass it on, and the old
// pointer must no longer be used.
HGLOBAL CdxReleaseIncementalMemory(LPVOID block) {
  if (block == nullptr) return nullptr;
  HGLOBAL handle = GlobalHandle(block);
  if (handle != nullptr) GlobalUnlock(handle);
  return handle;
}

BOOL CdxFreeIncementalMemory(LPVOID block) {
  if (block == nullptr) return FALSE;
  HGLOBAL handle = GlobalHandle(block);
  if (handle == nullptr) return FALSE;
  GlobalUnlock(handle);
  GlobalFree(handle);
  return TRUE;
}

// ---- Display texts ---------------------------------------------------------------

CString CdxGetSizeDescription(ULONGLONG bytes, BOOL inKB) {
  // Rounds up to whole KB, so 1025 bytes give 2 and 0 stays 0. Testing the remainder avoids the
  // overflow that adding 1023 first could cause.
  ULONGLONG value = inKB ? bytes / 1024 + (bytes % 1024 != 0 ? 1 : 0) : bytes;
  CString separator = LocaleText(LOCALE_STHOUSAND, ",");
  std::vector<unsigned long> groups;
  // Splits off groups of three digits from the right: 1234567 leaves 1 with groups 567 and 234,
  // which are then written in reverse as "1,234,567". The %03lu keeps inner zeros, as in "1,005".
  while (value >= 1000) {
    groups.push_back(static_cast<unsigned long>(value % 1000));
    value /= 1000;
  }
  CString text;
  text.Format("%llu", static_cast<unsigned long long>(value));
  for (auto it = groups.rbegin(); it != groups.rend(); ++it) {
    CString group;
    group.Format("%s%03lu", static_cast<LPCSTR>(separator), *it);
    text += group;
  }
  if (inKB) text += " " + ToolkitText(kCdxMsgUnitKB);
  return text;
}

CString CdxGetSizeSmartDescription(ULONGLONG kilobytes) {
  CString text;
  if (kilobytes < 1000) {
    text.Format("%llu %s", static_cast<unsigned long long>(kilobytes), static_cast<LPCSTR>(ToolkitText(kCdxMsgUnitKB)));
    return text;
  }
  ULONGLONG number, hundredths, thousands = 0;
  UINT unit;
  // 1024000 is 1000 * 1024, so the MB number never exceeds 999. From 1000 to 1023 KB the whole
  // part is 0: 1000 KB shows as 0.97 MB.
  if (kilobytes < 1024000) {
    number = kilobytes / 1024;
    hundredths = (kilobytes % 1024) * 100 / 1024;
    unit = kCdxMsgUnitMB;
  } else {
    // 1048576 KB make one GB, and thousands of GB are split off for the separator: 1234 GB gives
    // thousands 1 and number 234, shown as "1,234".
    number = (kilobytes / 1048576) % 1000;
    hundredths = (kilobytes % 1048576) * 100 / 1048576;
    thousands = kilobytes / 1048576000;
    unit = kCdxMsgUnitGB;
  }
  if (thousands != 0) {
    text.Format("%llu%s%03llu", static_cast<unsigned long long>(thousands),
                static_cast<LPCSTR>(LocaleText(LOCALE_STHOUSAND, ",")), static_cast<unsigned long long>(number));
  } else {
    text.Format("%llu", static_cast<unsigned long long>(number));
    // Keeps about three digits, cut rather than rounded: 1536 KB shows as 1.50 MB and 15872 KB as
    // 15.5 MB, while 100 and above have no decimals.
    if (number < 100) {
      CString decimals;
      CString point = LocaleText(LOCALE_SDECIMAL, ".");
      if (number < 10) {
        decimals.Format("%s%02llu", static_cast<LPCSTR>(point), static_cast<unsigned long long>(hundredths));
      } else {
        decimals.Format("%s%llu", static_cast<LPCSTR>(point), static_cast<unsigned long long>(hundredths / 10));
      }
      text += decimals;
    }
  }
  text += " " + ToolkitText(unit);
  return text;
}

CString CdxCTime2CString(const CTime& time, BOOL withDate, BOOL withTime) {
  SYSTEMTIME st = {};
  st.wYear = static_cast<WORD>(time.GetYear());
  st.wMonth = static_cast<WORD>(time.GetMonth());
  st.wDay = static_cast<WORD>(time.GetDay());
  // CTime counts Sunday as 1, SYSTEMTIME as 0.
  st.wDayOfWeek = static_cast<WORD>(time.GetDayOfWeek() - 1);
  st.wHour = static_cast<WORD>(time.GetHour());
  st.wMinute = static_cast<WORD>(time.GetMinute());
  st.wSecond = static_cast<WORD>(time.GetSecond());
  // Both buffers start empty, so a part that is not wanted or cannot be formatted adds nothing to
  // the text.
  char date[32] = {};
  char clock[32] = {};
  if (withDate) {
    GetDateFormat(LOCALE_USER_DEFAULT, DATE_SHORTDATE | LOCALE_NOUSEROVERRIDE, &st, nullptr, date, sizeof(date));
  }
  if (withTime) {
    GetTimeFormat(LOCALE_USER_DEFAULT, LOCALE_NOUSEROVERRIDE, &st, nullptr, clock, sizeof(clock));
  }
  CString text = date;
  if (withDate && withTime) text += " ";
  text += clock;
  return text;
}

FILETIME CdxCTime2Ft(const CTime& time) {
  // Seconds become 100 ns units before the epoch shift. A time before 1970 is negative, and the
  // unsigned addition wraps round to the right tick count.
  ULONGLONG ticks = static_cast<ULONGLONG>(static_cast<LONGLONG>(time.GetTime()) * 10000000LL) + kFileTimeEpoch;
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(ticks);
  ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return ft;
}

CTime CdxFt2CTime(const FILETIME& ft) {
  ULONGLONG ticks = (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  // The subtraction is signed, so times before 1970 give negative seconds. The division drops
  // fractions of a second, so converting there and back keeps whole seconds only.
  LONGLONG seconds = (static_cast<LONGLONG>(ticks) - static_cast<LONGLONG>(kFileTimeEpoch)) / 10000000LL;
  time_t t = static_cast<time_t>(seconds);
  struct tm local;
  // A time that cannot be converted, or whose local year is before 1900, becomes time 0. A zero
  // FILETIME, which stands for 1601, ends here.
  if (localtime_r(&t, &local) == nullptr || local.tm_year + 1900 < 1900) {
    return CTime(static_cast<time_t>(0));
  }
  return CTime(t);
}

BOOL GetEstimateBlocksFromFile(LPCSTR, DWORD, DWORD, DWORD*) { return FALSE; }
