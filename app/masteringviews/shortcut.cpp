/*
 * Turns a Windows shortcut into the path it points to, plus its arguments, by decoding the file's
 * bytes directly. ResolveShortcut loads the file and passes the bytes to ParseShellLink, which
 * walks the sections in file order with one running offset, since each section's start depends on
 * the lengths before it. ReadLinkInfo extracts the path, and CReader checks its reads against the
 * buffer size. When no usable target comes out, the caller gets its own path back. An initialiser
 * at the end registers the same resolver for file icons.
 */
#include "masteringviews/shortcut.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <iterator>
#include <vector>

#include "core/log.h"
#include "shell/system_image_list.h"

namespace {

// Header fields.
constexpr DWORD kHeaderSize = 0x4C;
constexpr BYTE kLinkClsid[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
constexpr DWORD kHasIdList = 0x01;
constexpr DWORD kHasLinkInfo = 0x02;
constexpr DWORD kHasName = 0x04;
constexpr DWORD kHasRelativePath = 0x08;
constexpr DWORD kHasWorkingDir = 0x10;
constexpr DWORD kHasArguments = 0x20;
constexpr DWORD kIsUnicode = 0x80;
constexpr DWORD kForceNoLinkInfo = 0x100;
// Link information flags.
constexpr DWORD kVolumeAndLocalPath = 0x01;
constexpr DWORD kNetworkAndSuffix = 0x02;
// 16 MiB; ResolveShortcut drops the contents of a larger file.
constexpr size_t kMaxShortcutBytes = 16u << 20;

// Little-endian view of a buffer it doesn't own, so the bytes must outlive it. A failed read
// leaves `out` untouched, though Counted may already have moved `at`.
class CReader {
 public:
  CReader(const BYTE* data, size_t size) : m_data(data), m_size(size) {}
  bool Word(size_t at, WORD& out) const {
    // The offset is compared first because m_size - at would wrap for an offset past the end.
    if (at > m_size || m_size - at < 2) return false;
    out = static_cast<WORD>(m_data[at] | m_data[at + 1] << 8);
    return true;
  }
  bool Dword(size_t at, DWORD& out) const {
    if (at > m_size || m_size - at < 4) return false;
    out = static_cast<DWORD>(m_data[at]) | static_cast<DWORD>(m_data[at + 1]) << 8 |
          static_cast<DWORD>(m_data[at + 2]) << 16 | static_cast<DWORD>(m_data[at + 3]) << 24;
    return true;
  }
  // A zero-terminated 8-bit string within [at, end).
  bool Ansi(size_t at, size_t end, CString& out) const {
    // A string that reaches the limit without its zero byte fails rather than being cut short.
    for (size_t i = at; i < end && i < m_size; ++i) {
      if (m_data[i] == 0) {
        out = CString(reinterpret_cast<const char*>(m_data + at), static_cast<int>(i - at));
        return true;
      }
    }
    return false;
  }
  // A zero-terminated UTF-16 string within [at, end).
  bool Wide(size_t at, size_t end, CString& out) const {
    std::u16string text;
    for (size_t i = at; i + 1 < end && i + 1 < m_size; i += 2) {
      const char16_t c = static_cast<char16_t>(m_data[i] | m_data[i + 1] << 8);
      if (c == 0) {
        out = CString(QelUtf16ToUtf8(reinterpret_cast<const WCHAR*>(text.data()), text.size()).c_str());
        return true;
      }
      text.push_back(c);
    }
    return false;
  }
  // A counted string of the string data; `at` moves past it.
  bool Counted(size_t& at, bool unicode, CString& out) const {
    WORD count = 0;
    if (!Word(at, count)) return false;
    at += 2;
    // The count is in characters, not bytes: 5 takes 10 bytes as UTF-16 and 5 as 8-bit text. A
    // count of zero succeeds with an empty string.
    const size_t bytes = static_cast<size_t>(count) * (unicode ? 2 : 1);
    if (at > m_size || m_size - at < bytes) return false;
    if (unicode) {
      std::u16string text(count, u'\0');
      for (size_t i = 0; i < count; ++i)
        text[i] = static_cast<char16_t>(m_data[at + 2 * i] | m_data[at + 2 * i + 1] << 8);
      out = CString(QelUtf16ToUtf8(reinterpret_cast<const WCHAR*>(text.data()), text.size()).c_str());
    } else {
      out = CString(reinterpret_cast<const char*>(m_data + at), static_cast<int>(count));
    }
    at += bytes;
    return true;
  }
  size_t Size() const { return m_size; }

 private:
  const BYTE* m_data;
  size_t m_size;
};

// The target path of a link-information block starting at `at`.
bool ReadLinkInfo(const CReader& r, size_t at, CString& path) {
  DWORD size = 0, headerSize = 0, flags = 0, localOffset = 0, networkOffset = 0, suffixOffset = 0;
  // Dword has succeeded by the time Size() - at is evaluated, so it can't wrap. 0x1C (28) bytes
  // hold the seven fixed fields, the last at byte 24.
  if (!r.Dword(at, size) || size < 0x1C || size > r.Size() - at) return false;
  const size_t end = at + size;
  if (!r.Dword(at + 4, headerSize) || !r.Dword(at + 8, flags) || !r.Dword(at + 16, localOffset) ||
      !r.Dword(at + 20, networkOffset) || !r.Dword(at + 24, suffixOffset))
    return false;
  if (headerSize < 0x1C || headerSize > size) return false;
  DWORD localWide = 0, suffixWide = 0;
  // The UTF-16 offsets fill bytes 28 to 35, so they exist only in a header of 0x24 (36) bytes or
  // more. Otherwise they stay 0 and the 8-bit strings are used.
  if (headerSize >= 0x24 && (!r.Dword(at + 28, localWide) || !r.Dword(at + 32, suffixWide))) return false;
  // A non-zero UTF-16 offset wins, and a failure there doesn't fall back to the 8-bit string.
  auto text = [&](DWORD offset, DWORD wideOffset, CString& out) {
    if (wideOffset != 0) return wideOffset < size && r.Wide(at + wideOffset, end, out);
    return offset < size && r.Ansi(at + offset, end, out);
  };
  CString suffix;
  if (suffixOffset != 0 || suffixWide != 0) {
    if (!text(suffixOffset, suffixWide, suffix)) return false;
  }
  if ((flags & kNetworkAndSuffix) != 0) {
    // The network path comes first: share name, then the suffix below it.
    DWORD netSize = 0, netNameOffset = 0, netWide = 0;
    if (networkOffset >= size || !r.Dword(at + networkOffset, netSize) || netSize < 0x14 ||
        netSize > size - networkOffset)
      return false;
    const size_t netAt = at + networkOffset, netEnd = netAt + netSize;
    if (!r.Dword(netAt + 8, netNameOffset) || netNameOffset >= netSize) return false;
    // A name starting at 0x14 leaves no room for another field at byte 20, so the UTF-16 offset is
    // read only when the name starts later.
    if (netNameOffset > 0x14 && (!r.Dword(netAt + 20, netWide) || netWide >= netSize)) return false;
    CString share;
    const bool ok = netWide != 0 ? r.Wide(netAt + netWide, netEnd, share)
                                 : r.Ansi(netAt + netNameOffset, netEnd, share);
    if (!ok) return false;
    path = share;
    if (!suffix.IsEmpty()) path += (share.Right(1) == "\\" ? "" : "\\") + suffix;
    return true;
  }
  // Reached only without the network flag, so a block with both flags yields its network path.
  if ((flags & kVolumeAndLocalPath) != 0) {
    CString base;
    if (!text(localOffset, localWide, base)) return false;
    path = base + suffix;
    return true;
  }
  return false;
}

bool ContainsLnk(const CString& path) {
  CString lower = path;
  lower.MakeLower();
  return lower.Find(".lnk") >= 0;
}

bool IsDriveRoot(const CString& path) {
  return path.GetLength() == 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
         path[2] == '\\';
}

bool Exists(const CString& path) {
  struct stat st {};
  return !path.IsEmpty() && ::stat(path.GetString(), &st) == 0;
}

}  // namespace

std::optional<SShellLinkTarget> ParseShellLink(const BYTE* data, size_t size) {
  const CReader r(data, size);
  DWORD headerSize = 0, flags = 0;
  // The size test lets the loop below index bytes 4 to 19 directly, and ensures the flags at byte
  // 20 can be read, so that result isn't checked.
  if (!r.Dword(0, headerSize) || headerSize != kHeaderSize || size < kHeaderSize) return std::nullopt;
  for (int i = 0; i < 16; ++i)
    if (data[4 + i] != kLinkClsid[i]) return std::nullopt;
  r.Dword(20, flags);
  size_t at = kHeaderSize;
  if ((flags & kHasIdList) != 0) {
    WORD listSize = 0;
    if (!r.Word(at, listSize) || listSize > size - at - 2) return std::nullopt;
    // The list's size excludes its own two-byte field: a size of 0x14 moves `at` from 0x4C to
    // 0x62.
    at += 2 + listSize;
  }
  SShellLinkTarget target;
  if ((flags & kHasLinkInfo) != 0 && (flags & kForceNoLinkInfo) == 0) {
    DWORD infoSize = 0;
    if (!r.Dword(at, infoSize) || infoSize > size - at) return std::nullopt;
    if (!ReadLinkInfo(r, at, target.path)) return std::nullopt;
    at += infoSize;
  } else if ((flags & kHasLinkInfo) != 0) {
    // The block is present but flagged to be ignored. Its length must still be stepped over, or
    // the strings after it would be read from the wrong offset; the path stays empty.
    DWORD infoSize = 0;
    if (!r.Dword(at, infoSize) || infoSize > size - at) return std::nullopt;
    at += infoSize;
  }
  const bool unicode = (flags & kIsUnicode) != 0;
  CString skipped;
  // The strings follow one another in this order, so the unwanted ones are read just to advance
  // `at` to the arguments.
  for (DWORD bit : {kHasName, kHasRelativePath, kHasWorkingDir}) {
    if ((flags & bit) != 0 && !r.Counted(at, unicode, skipped)) return std::nullopt;
  }
  if ((flags & kHasArguments) != 0 && !r.Counted(at, unicode, target.arguments)) return std::nullopt;
  return target;
}

CString ResolveShortcut(const CString& path, CCdxLog* log) {
  CString linkPath = path;
  if (!ContainsLnk(linkPath)) linkPath += ".lnk";
  CString result;
  // Only a regular file is read: a named pipe or a device with the name
  // would block the window that shows it (its icon is resolved as well) until
  // a writer came. O_NONBLOCK keeps the open itself from waiting.
  const int fd = ::open(linkPath.GetString(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat st {};
  if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    std::vector<BYTE> bytes;
    bytes.reserve(4096);
    BYTE chunk[4096];
    ssize_t n;
    while ((n = ::read(fd, chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR)) {
      // The loop condition admits a negative n only for EINTR, so this retries an interrupted
      // read.
      if (n < 0) continue;
      bytes.insert(bytes.end(), chunk, chunk + n);
      if (bytes.size() > kMaxShortcutBytes) {
        bytes.clear();
        break;
      }
    }
    // Any other read error discards what was read so far; the empty buffer then fails the parser's
    // first Dword.
    if (n < 0) bytes.clear();
    if (auto target = ParseShellLink(bytes.data(), bytes.size())) {
      result = target->path;
      if (!target->arguments.IsEmpty()) result += " " + target->arguments;
    }
  }
  if (fd >= 0) ::close(fd);
  if (IsDriveRoot(result) || Exists(result)) return result;
  if (log != nullptr) {
    CString source;
    source.LoadString(6058);
    log->Event(source, 0, 3, 6624, 6624, path.GetString());
  }
  return path;
}

namespace {

// Passes no log, so icon lookups that fail to resolve add no events.
std::string ResolveForIcon(const std::string& path) {
  return std::string(ResolveShortcut(CString(path.c_str()), nullptr).GetString());
}

// Wherever the program shows file icons, a shortcut shows its target's.
[[maybe_unused]] const bool kIconsResolveShortcuts = (CSystemImageList::SetShortcutResolver(ResolveForIcon), true);

}  // namespace
