// Profile (INI) files: reading with the Win32 profile-string rules and
// line-preserving, atomic, locked updates.
#include "win32/profile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string_view>
#include <vector>

#include "win32/errors.h"
#include "win32/registry.h"

namespace win32 {
namespace {

constexpr size_t kProfileSizeLimit = 64u << 20;
constexpr const char* kUtf8Bom = "\xEF\xBB\xBF";

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == 0x1A; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

enum class LineKind { Blank, Comment, Section, Entry, Other };

struct Parsed {
  LineKind kind = LineKind::Other;
  std::string_view name;   // section name or key
  std::string_view value;  // entry value, trimmed
  size_t valueStart = 0;   // offset of the value in the line
};

Parsed Classify(std::string_view line) {
  Parsed p;
  std::string_view t = Trim(line);
  if (t.empty()) {
    p.kind = LineKind::Blank;
    return p;
  }
  if (t[0] == ';') {
    p.kind = LineKind::Comment;
    return p;
  }
  if (t[0] == '[') {
    size_t close = t.rfind(']');
    if (close == std::string_view::npos || close == 0) return p;
    p.kind = LineKind::Section;
    p.name = t.substr(1, close - 1);
    return p;
  }
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return p;
  p.kind = LineKind::Entry;
  p.name = Trim(line.substr(0, eq));
  size_t start = eq + 1;
  while (start < line.size() && IsBlank(line[start])) ++start;
  p.valueStart = start;
  p.value = Trim(line.substr(start));
  return p;
}

struct IniText {
  bool bom = false;
  bool crlf = false;
  std::vector<std::string> lines;

  void Load(std::string_view text) {
    lines.clear();
    if (text.substr(0, 3) == kUtf8Bom) {
      bom = true;
      text.remove_prefix(3);
    }
    size_t firstLf = text.find('\n');
    crlf = firstLf != std::string_view::npos && firstLf > 0 && text[firstLf - 1] == '\r';
    size_t pos = 0;
    while (pos < text.size()) {
      size_t end = text.find('\n', pos);
      if (end == std::string_view::npos) end = text.size();
      std::string_view line = text.substr(pos, end - pos);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      lines.emplace_back(line);
      pos = end + 1;
    }
  }

  std::string Save() const {
    std::string out = bom ? kUtf8Bom : "";
    const char* eol = crlf ? "\r\n" : "\n";
    for (const std::string& line : lines) {
      out += line;
      out += eol;
    }
    return out;
  }

  // Index of the header line of the first section of that name, or -1.
  long FindSection(std::string_view name) const {
    for (size_t i = 0; i < lines.size(); ++i) {
      Parsed p = Classify(lines[i]);
      if (p.kind == LineKind::Section && EqualNoCase(p.name, name)) return static_cast<long>(i);
    }
    return -1;
  }

  // One past the last line of the section whose header is at `header`.
  size_t SectionEnd(size_t header) const {
    for (size_t i = header + 1; i < lines.size(); ++i)
      if (Classify(lines[i]).kind == LineKind::Section) return i;
    return lines.size();
  }

  // One past the last non-blank line of the section (at least header + 1).
  size_t SectionContentEnd(size_t header) const {
    size_t end = SectionEnd(header);
    while (end > header + 1 && Classify(lines[end - 1]).kind == LineKind::Blank) --end;
    return end;
  }

  void AppendSection(std::string_view name) {
    if (!lines.empty() && Classify(lines.back()).kind != LineKind::Blank) lines.emplace_back();
    lines.push_back("[" + std::string(name) + "]");
  }
};

std::string ConfigDir() {
  const char* xdg = getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg == '/') return std::string(xdg) + "/qel";
  const char* home = getenv("HOME");
  return std::string(home && *home ? home : "/tmp") + "/.config/qel";
}

// Reads the profile; false when it does not exist or cannot be read (last
// error set), leaving `ini` empty.
bool LoadProfile(LPCSTR fileName, IniText* ini) {
  if (!fileName || !*fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  std::string text;
  DWORD rc = ReadWholeFile(ProfilePath(fileName), &text, kProfileSizeLimit);
  if (rc != ERROR_SUCCESS) {
    SetLastError(rc);
    return false;
  }
  ini->Load(text);
  return true;
}

// The value of a key in the first section of that name; false when missing.
bool FindValue(const IniText& ini, std::string_view section, std::string_view key, std::string* value) {
  long header = ini.FindSection(section);
  if (header < 0) return false;
  size_t end = ini.SectionEnd(static_cast<size_t>(header));
  for (size_t i = static_cast<size_t>(header) + 1; i < end; ++i) {
    Parsed p = Classify(ini.lines[i]);
    if (p.kind == LineKind::Entry && EqualNoCase(p.name, key)) {
      *value = std::string(p.value);
      return true;
    }
  }
  return false;
}

std::vector<std::string> SectionLines(const IniText& ini, std::string_view section, bool withValues) {
  std::vector<std::string> items;
  long header = ini.FindSection(section);
  if (header < 0) return items;
  size_t end = ini.SectionEnd(static_cast<size_t>(header));
  for (size_t i = static_cast<size_t>(header) + 1; i < end; ++i) {
    Parsed p = Classify(ini.lines[i]);
    if (p.kind != LineKind::Entry) continue;
    std::string item(p.name);
    if (withValues) {
      item += '=';
      item += p.value;
    }
    items.push_back(std::move(item));
  }
  return items;
}

// Copies a zero-separated list that ends with an extra zero.
DWORD CopyList(const std::vector<std::string>& items, LPSTR out, DWORD size) {
  if (!out || size == 0) return 0;
  std::string all;
  for (const std::string& item : items) {
    // A name holding a zero cannot be listed; the list would end there.
    all.append(item.c_str());
    all += '\0';
  }
  if (all.empty()) {
    out[0] = '\0';
    if (size > 1) out[1] = '\0';
    return 0;
  }
  if (all.size() + 1 <= size) {
    memcpy(out, all.data(), all.size());
    out[all.size()] = '\0';
    return static_cast<DWORD>(all.size());
  }
  if (size < 2) {
    out[0] = '\0';
    return 0;
  }
  memcpy(out, all.data(), size - 2);
  out[size - 2] = '\0';
  out[size - 1] = '\0';
  return size - 2;
}

DWORD CopyText(std::string_view text, LPSTR out, DWORD size) {
  if (!out || size == 0) return 0;
  size_t n = std::min<size_t>(text.size(), size - 1);
  memcpy(out, text.data(), n);
  out[n] = '\0';
  return static_cast<DWORD>(n);
}

std::string_view StripQuotes(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    return v.substr(1, v.size() - 2);
  return v;
}

bool HasLineBreak(const char* s) { return s && strpbrk(s, "\r\n") != nullptr; }

bool ValidKey(const char* key) {
  if (HasLineBreak(key) || strchr(key, '=')) return false;
  std::string_view t = Trim(key);
  return t.empty() || (t[0] != ';' && t[0] != '[');
}

// Runs a change on the file's current text under an exclusive lock of the
// file and writes the result atomically when the change says it changed it.
// The lock is taken on the file itself; since a write replaces the file, a
// writer that locked a file that has since been replaced starts over.
DWORD UpdateProfile(const std::string& path, const std::function<bool(IniText*)>& change) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      if (errno != ENOENT) return Win32ErrorFromErrno(errno);
      IniText empty;
      if (!change(&empty)) return ERROR_SUCCESS;
      // Create the file empty so that every writer locks the same one.
      int created = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (created < 0 && errno != EEXIST) return Win32ErrorFromErrno(errno);
      if (created >= 0) close(created);
      continue;
    }
    while (flock(fd, LOCK_EX) != 0) {
      if (errno != EINTR) {
        DWORD rc = Win32ErrorFromErrno(errno);
        close(fd);
        return rc;
      }
    }
    struct stat locked, current;
    if (fstat(fd, &locked) != 0 || stat(path.c_str(), &current) != 0 || locked.st_ino != current.st_ino ||
        locked.st_dev != current.st_dev) {
      close(fd);
      continue;
    }
    if (!S_ISREG(locked.st_mode) || static_cast<size_t>(locked.st_size) > kProfileSizeLimit) {
      close(fd);
      return ERROR_FILE_INVALID;
    }
    std::string text;
    DWORD rc = ReadOpenFile(fd, &text, kProfileSizeLimit);
    if (rc != ERROR_SUCCESS) {
      close(fd);
      return rc;
    }
    IniText ini;
    ini.Load(text);
    if (change(&ini)) rc = WriteFileAtomically(path, ini.Save(), 0644);
    close(fd);
    return rc;
  }
  return ERROR_LOCK_VIOLATION;
}

BOOL Finish(DWORD rc) {
  if (rc != ERROR_SUCCESS) {
    SetLastError(rc);
    return FALSE;
  }
  return TRUE;
}

}  // namespace

namespace {
// A bare file name lives in the configuration folder, which may not exist yet.
void PrepareFolder(const char* fileName) {
  if (strpbrk(fileName, "/\\")) return;
  std::string dir = ConfigDir();
  for (size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
    mkdir(dir.substr(0, slash).c_str(), 0700);
    if (slash == std::string::npos) break;
  }
}
}  // namespace

std::string ProfilePath(const char* fileName) {
  std::string path = fileName ? fileName : "";
  for (char& c : path)
    if (c == '\\') c = '/';
  if (!path.empty() && path.find('/') == std::string::npos) path = ConfigDir() + "/" + path;
  return path;
}

}  // namespace win32

using win32::IniText;

DWORD GetPrivateProfileString(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR returned, DWORD size,
                              LPCSTR fileName) {
  if (!returned || size == 0) return 0;
  IniText ini;
  win32::LoadProfile(fileName, &ini);
  if (!section) {
    std::vector<std::string> names;
    for (const std::string& line : ini.lines) {
      win32::Parsed p = win32::Classify(line);
      if (p.kind == win32::LineKind::Section) names.emplace_back(p.name);
    }
    return win32::CopyList(names, returned, size);
  }
  if (!key) return win32::CopyList(win32::SectionLines(ini, section, false), returned, size);
  std::string value;
  if (win32::FindValue(ini, section, key, &value)) return win32::CopyText(win32::StripQuotes(value), returned, size);
  std::string_view def = defaultValue ? defaultValue : "";
  while (!def.empty() && def.back() == ' ') def.remove_suffix(1);
  return win32::CopyText(def, returned, size);
}

UINT GetPrivateProfileInt(LPCSTR section, LPCSTR key, INT defaultValue, LPCSTR fileName) {
  if (!section || !key) return static_cast<UINT>(defaultValue);
  IniText ini;
  std::string value;
  if (!win32::LoadProfile(fileName, &ini) || !win32::FindValue(ini, section, key, &value)) {
    return static_cast<UINT>(defaultValue);
  }
  std::string_view v = win32::StripQuotes(value);
  if (v.empty()) return static_cast<UINT>(defaultValue);
  size_t i = 0;
  while (i < v.size() && win32::IsBlank(v[i])) ++i;
  bool negative = false;
  if (i < v.size() && (v[i] == '-' || v[i] == '+')) negative = v[i++] == '-';
  uint32_t n = 0;
  for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i) n = n * 10u + static_cast<uint32_t>(v[i] - '0');
  return negative ? 0u - n : n;
}

DWORD GetPrivateProfileSection(LPCSTR section, LPSTR returned, DWORD size, LPCSTR fileName) {
  if (!returned || size == 0) return 0;
  IniText ini;
  win32::LoadProfile(fileName, &ini);
  if (!section) return win32::CopyList({}, returned, size);
  return win32::CopyList(win32::SectionLines(ini, section, true), returned, size);
}

DWORD GetPrivateProfileSectionNames(LPSTR returned, DWORD size, LPCSTR fileName) {
  return GetPrivateProfileString(nullptr, nullptr, nullptr, returned, size, fileName);
}

BOOL WritePrivateProfileString(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR fileName) {
  if (!section && !key && !value) return TRUE;  // flush: every change is already on disk
  if (!section || !fileName || !*fileName || win32::HasLineBreak(section) || (key && !win32::ValidKey(key)) ||
      win32::HasLineBreak(value)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  win32::PrepareFolder(fileName);
  std::string path = win32::ProfilePath(fileName);
  DWORD rc = win32::UpdateProfile(path, [&](IniText* ini) {
    long header = ini->FindSection(section);
    if (!key) {
      // Delete the section with everything up to the next one.
      if (header < 0) return false;
      size_t h = static_cast<size_t>(header);
      size_t end = ini->SectionEnd(h);
      ini->lines.erase(ini->lines.begin() + static_cast<long>(h), ini->lines.begin() + static_cast<long>(end));
      if (h > 0 && win32::Classify(ini->lines[h - 1]).kind == win32::LineKind::Blank &&
          (h == ini->lines.size() || win32::Classify(ini->lines[h]).kind == win32::LineKind::Blank))
        ini->lines.erase(ini->lines.begin() + static_cast<long>(h - 1));
      return true;
    }
    std::string_view keyName = win32::Trim(key);
    if (!value) {
      if (header < 0) return false;
      bool changed = false;
      size_t end = ini->SectionEnd(static_cast<size_t>(header));
      for (size_t i = end; i-- > static_cast<size_t>(header) + 1;) {
        win32::Parsed p = win32::Classify(ini->lines[i]);
        if (p.kind == win32::LineKind::Entry && win32::EqualNoCase(p.name, keyName)) {
          ini->lines.erase(ini->lines.begin() + static_cast<long>(i));
          changed = true;
        }
      }
      return changed;
    }
    std::string line = std::string(keyName) + "=" + value;
    if (header < 0) {
      ini->AppendSection(section);
      ini->lines.push_back(line);
      return true;
    }
    size_t end = ini->SectionEnd(static_cast<size_t>(header));
    for (size_t i = static_cast<size_t>(header) + 1; i < end; ++i) {
      win32::Parsed p = win32::Classify(ini->lines[i]);
      if (p.kind == win32::LineKind::Entry && win32::EqualNoCase(p.name, keyName)) {
        // Keep the key as written in the file, with its spacing.
        std::string updated = ini->lines[i].substr(0, p.valueStart) + value;
        if (updated == ini->lines[i]) return false;
        ini->lines[i] = updated;
        return true;
      }
    }
    size_t at = ini->SectionContentEnd(static_cast<size_t>(header));
    ini->lines.insert(ini->lines.begin() + static_cast<long>(at), line);
    return true;
  });
  return win32::Finish(rc);
}

BOOL WritePrivateProfileSection(LPCSTR section, LPCSTR lines, LPCSTR fileName) {
  if (!section || !fileName || !*fileName || win32::HasLineBreak(section)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!lines) return WritePrivateProfileString(section, nullptr, nullptr, fileName);
  std::vector<std::string> entries;
  for (const char* p = lines; *p; p += strlen(p) + 1) {
    if (win32::HasLineBreak(p)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    entries.emplace_back(p);
  }
  win32::PrepareFolder(fileName);
  std::string path = win32::ProfilePath(fileName);
  DWORD rc = win32::UpdateProfile(path, [&](IniText* ini) {
    long header = ini->FindSection(section);
    if (header < 0) {
      ini->AppendSection(section);
      ini->lines.insert(ini->lines.end(), entries.begin(), entries.end());
      return true;
    }
    size_t h = static_cast<size_t>(header);
    size_t end = ini->SectionContentEnd(h);
    ini->lines.erase(ini->lines.begin() + static_cast<long>(h + 1), ini->lines.begin() + static_cast<long>(end));
    ini->lines.insert(ini->lines.begin() + static_cast<long>(h + 1), entries.begin(), entries.end());
    return true;
  });
  return win32::Finish(rc);
}
