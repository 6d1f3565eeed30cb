// Directory search with Windows wildcard rules and synthesised 8.3 aliases.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <unordered_map>
#include <string>
#include <vector>

#include "win32/files.h"
#include "win32/files_private.h"
#include "win32/path_parts.h"

namespace win32 {
namespace {

// ---- Wildcards ---------------------------------------------------------------
// The pattern is turned into tokens as Windows does before matching:
// "?" becomes a DOS question mark, "*" before "." a DOS star, and "." before
// "?", "*" or the end a DOS dot.
enum class Token { kLiteral, kStar, kDosStar, kDosQm, kDosDot };

struct PatternToken {
  Token kind;
  std::string text;  // one character (UTF-8 sequence) for kLiteral
};

size_t Utf8Length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;  // a stray byte stands for itself
}

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string UpperAscii(const std::string& text) {
  std::string result = text;
  for (char& c : result) c = UpperAscii(c);
  return result;
}

std::vector<PatternToken> Tokenize(const std::string& pattern) {
  std::vector<PatternToken> tokens;
  for (size_t i = 0; i < pattern.size();) {
    char c = pattern[i];
    char next = i + 1 < pattern.size() ? pattern[i + 1] : '\0';
    if (c == '?') {
      tokens.push_back({Token::kDosQm, {}});
      ++i;
    } else if (c == '*') {
      tokens.push_back({next == '.' ? Token::kDosStar : Token::kStar, {}});
      ++i;
    } else if (c == '.' && (next == '?' || next == '*' || next == '\0')) {
      tokens.push_back({Token::kDosDot, {}});
      ++i;
    } else {
      size_t length = std::min(Utf8Length(static_cast<unsigned char>(c)), pattern.size() - i);
      tokens.push_back({Token::kLiteral, pattern.substr(i, length)});
      i += length;
    }
  }
  return tokens;
}

class Matcher {
 public:
  Matcher(const std::vector<PatternToken>& tokens, const std::string& name)
      : tokens_(tokens), name_(name), lastDot_(name.rfind('.')), memo_((tokens.size() + 1) * (name.size() + 1), 0) {}

  bool Match(size_t t, size_t n) {
    char& seen = memo_[t * (name_.size() + 1) + n];
    if (seen != 0) return seen == 1;
    bool result = Compute(t, n);
    seen = result ? 1 : 2;
    return result;
  }

 private:
  size_t Next(size_t n) const { return std::min(n + Utf8Length(static_cast<unsigned char>(name_[n])), name_.size()); }

  bool Compute(size_t t, size_t n) {
    if (t == tokens_.size()) return n == name_.size();
    const PatternToken& token = tokens_[t];
    switch (token.kind) {
      case Token::kStar:
        for (size_t k = n;; k = Next(k)) {
          if (Match(t + 1, k)) return true;
          if (k >= name_.size()) return false;
        }
      case Token::kDosStar:
        // Any characters, but not past the name's final dot.
        for (size_t k = n;; k = Next(k)) {
          if (Match(t + 1, k)) return true;
          if (k >= name_.size()) return false;
          if (lastDot_ != std::string::npos && k >= lastDot_) return false;
        }
      case Token::kDosQm:
        // One character; at a dot or at the end it matches nothing.
        if (n == name_.size() || name_[n] == '.') return Match(t + 1, n);
        return Match(t + 1, Next(n));
      case Token::kDosDot:
        if (n == name_.size()) return Match(t + 1, n);
        return name_[n] == '.' && Match(t + 1, n + 1);
      case Token::kLiteral:
        if (name_.size() - n < token.text.size()) return false;
        for (size_t i = 0; i < token.text.size(); ++i) {
          if (UpperAscii(token.text[i]) != UpperAscii(name_[n + i])) return false;
        }
        return Match(t + 1, n + token.text.size());
    }
    return false;
  }

  const std::vector<PatternToken>& tokens_;
  const std::string& name_;
  size_t lastDot_;
  std::vector<char> memo_;
};

// ---- 8.3 aliases ----------------------------------------------------------------
bool IsShortChar(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= 'a' && c <= 'z') return true;
  if (c >= '0' && c <= '9') return true;
  return std::strchr("!#$%&'()-@^_`{}~", c) != nullptr && c != '\0';
}

// The characters of one part of an alias: spaces and dots dropped, the rest
// upper case, characters an 8.3 name cannot hold (and any non-ASCII
// character) as "_".
std::string AliasPart(const std::string& text) {
  std::string result;
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      result += '_';
      i += Utf8Length(c);
      continue;
    }
    ++i;
    if (c == ' ' || c == '.') continue;
    result += IsShortChar(c) ? UpperAscii(static_cast<char>(c)) : '_';
  }
  return result;
}

// ---- Search handles ------------------------------------------------------------------
class FindObject : public KernelObject {
 public:
  explicit FindObject(std::vector<WIN32_FIND_DATA> entries) : entries_(std::move(entries)) {}
  const char* Kind() const override { return "find"; }

  bool Next(WIN32_FIND_DATA* data) {
    std::lock_guard<std::mutex> guard(lock_);
    if (next_ >= entries_.size()) return false;
    *data = entries_[next_++];
    return true;
  }

 private:
  std::mutex lock_;
  std::vector<WIN32_FIND_DATA> entries_;
  size_t next_ = 0;
};

bool FillEntry(const std::string& folder, const std::string& name, const std::string& alias, WIN32_FIND_DATA* data) {
  if (name.size() >= MAX_PATH) return false;
  std::string path = folder == "/" ? "/" + name : folder + "/" + name;
  detail::FileInfo info;
  if (!detail::QueryFileInfo(path, &info)) return false;
  std::memset(data, 0, sizeof(*data));
  data->dwFileAttributes = detail::AttributesOf(path, name, info);
  data->ftCreationTime = info.creation;
  data->ftLastAccessTime = info.lastAccess;
  data->ftLastWriteTime = info.lastWrite;
  data->nFileSizeHigh = static_cast<DWORD>(info.size >> 32);
  data->nFileSizeLow = static_cast<DWORD>(info.size & 0xFFFFFFFFu);
  std::memcpy(data->cFileName, name.c_str(), name.size() + 1);
  if (alias.size() < sizeof(data->cAlternateFileName)) {
    std::memcpy(data->cAlternateFileName, alias.c_str(), alias.size() + 1);
  }
  return true;
}

// ---- Aliases of a folder, kept ----------------------------------------------------
// The aliases of a folder depend on every name in it, so a search for one
// name would list the whole folder. They are computed once per folder and
// kept while the folder is unchanged: same file, same modification and
// change times, and those times older than the listing by more than the
// clock's tick (a name added in the same tick as the listing would
// otherwise leave the times as they were).
struct FolderIdentity {
  dev_t dev = 0;
  ino_t ino = 0;
  struct timespec mtime {};
  struct timespec ctime {};
  bool operator==(const FolderIdentity& o) const {
    return dev == o.dev && ino == o.ino && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec &&
           ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
  }
};

bool IdentifyFolder(const std::string& folder, FolderIdentity* id) {
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  id->dev = st.st_dev;
  id->ino = st.st_ino;
  id->mtime = st.st_mtim;
  id->ctime = st.st_ctim;
  return true;
}

struct timespec Now() {
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

// True when the folder's times lie safely before `listed`.
bool SettledBefore(const FolderIdentity& id, const struct timespec& listed) {
  static const long long margin = [] {
    struct timespec res {};
    long long tick = ::clock_getres(CLOCK_REALTIME_COARSE, &res) == 0 ? res.tv_sec * 1000000000LL + res.tv_nsec : 0;
    return std::max(2 * tick, 20000000LL);
  }();
  auto ns = [](const struct timespec& t) { return t.tv_sec * 1000000000LL + t.tv_nsec; };
  return std::max(ns(id.mtime), ns(id.ctime)) + margin < ns(listed);
}

struct FolderAliases {
  FolderIdentity id;
  std::unordered_map<std::string, std::string> aliases;  // names that have one
};

class AliasCache {
 public:
  // The alias of `name` in `folder` when the kept aliases of the folder
  // still hold; false when the folder has to be listed.
  bool Find(const std::string& folder, const FolderIdentity& id, const std::string& name, std::string* alias) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = folders_.find(folder);
    if (it == folders_.end() || !(it->second.id == id)) return false;
    auto found = it->second.aliases.find(name);
    *alias = found == it->second.aliases.end() ? std::string() : found->second;
    return true;
  }

  void Keep(const std::string& folder, const FolderIdentity& id, const struct timespec& listed,
            const std::vector<std::string>& names, const std::vector<std::string>& aliases) {
    if (!SettledBefore(id, listed) || names.size() > kNames) return;
    FolderAliases kept;
    kept.id = id;
    for (size_t i = 0; i < names.size(); ++i) {
      if (!aliases[i].empty()) kept.aliases.emplace(names[i], aliases[i]);
    }
    std::lock_guard<std::mutex> guard(lock_);
    if (folders_.size() >= kFolders && folders_.find(folder) == folders_.end()) folders_.clear();
    folders_[folder] = std::move(kept);
  }

 private:
  // Bounds of what is kept: folders, and names of one folder (a bigger
  // folder is listed again for each name asked for).
  static constexpr size_t kFolders = 64;
  static constexpr size_t kNames = 100000;
  std::mutex lock_;
  std::unordered_map<std::string, FolderAliases> folders_;
};

AliasCache& Aliases() {
  static AliasCache* cache = new AliasCache;  // outlives every static destructor
  return *cache;
}

// The names in a folder without "." and ".."; false with errno set when it
// cannot be opened.
bool ListNames(const std::string& folder, std::vector<std::string>* names) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return false;
  while (struct dirent* entry = ::readdir(dir)) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    names->emplace_back(name);
  }
  ::closedir(dir);
  return true;
}

// The alias of one name of a folder (empty for an 8.3 name).
std::string AliasOf(const std::string& folder, const std::string& name) {
  if (IsShortName(name)) return std::string();
  FolderIdentity id;
  if (!IdentifyFolder(folder, &id)) return std::string();
  std::string alias;
  if (Aliases().Find(folder, id, name, &alias)) return alias;
  const struct timespec listed = Now();
  std::vector<std::string> names;
  if (!ListNames(folder, &names)) return std::string();
  std::vector<std::string> aliases = MakeShortNames(names);
  Aliases().Keep(folder, id, listed, names, aliases);
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return aliases[i];
  }
  return std::string();
}

// A pattern that names one entry: no "*" or "?", and not only or ending in
// dots (a final dot also matches the name without it).
bool NamesOneEntry(const std::string& pattern) {
  if (pattern.empty() || pattern.find_first_of("*?") != std::string::npos) return false;
  return pattern.back() != '.';
}

}  // namespace

bool MatchWildcard(const std::string& pattern, const std::string& name) {
  if (pattern.empty()) return false;
  if (pattern == "*" || pattern == "*.*") return true;
  std::vector<PatternToken> tokens = Tokenize(pattern);
  Matcher matcher(tokens, name);
  return matcher.Match(0, 0);
}

bool IsShortName(const std::string& name) {
  if (name == "." || name == "..") return true;
  if (name.empty()) return false;
  size_t dot = name.find('.');
  std::string base = name.substr(0, dot);
  std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
  if (base.empty() || base.size() > 8) return false;
  if (dot != std::string::npos && (ext.empty() || ext.size() > 3)) return false;
  for (char c : base) {
    if (!IsShortChar(static_cast<unsigned char>(c))) return false;
  }
  for (char c : ext) {
    if (!IsShortChar(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

std::string MakeShortName(const std::string& longName, int n) {
  std::string name = longName;
  size_t lead = name.find_first_not_of('.');
  name.erase(0, lead == std::string::npos ? name.size() : lead);
  size_t dot = name.rfind('.');
  std::string base = AliasPart(name.substr(0, dot));
  std::string ext = dot == std::string::npos ? std::string() : AliasPart(name.substr(dot + 1));
  if (ext.size() > 3) ext.resize(3);
  if (base.empty()) base = "_";
  std::string number = "~" + std::to_string(n < 1 ? 1 : n);
  size_t keep = std::min<size_t>({6, 8 - std::min<size_t>(number.size(), 7), base.size()});
  std::string alias = base.substr(0, keep) + number;
  if (!ext.empty()) alias += "." + ext;
  return alias;
}

// What the aliases of a long name depend on besides their number: the
// first six characters of its base part and its extension part.
std::string AliasStem(const std::string& longName) {
  std::string name = longName;
  size_t lead = name.find_first_not_of('.');
  name.erase(0, lead == std::string::npos ? name.size() : lead);
  size_t dot = name.rfind('.');
  std::string base = AliasPart(name.substr(0, dot));
  std::string ext = dot == std::string::npos ? std::string() : AliasPart(name.substr(dot + 1));
  if (ext.size() > 3) ext.resize(3);
  if (base.empty()) base = "_";
  if (base.size() > 6) base.resize(6);
  return base + '.' + ext;
}

std::vector<std::string> MakeShortNames(const std::vector<std::string>& names) {
  std::vector<std::string> aliases(names.size());
  std::set<std::string> taken;
  // Per stem, the number below which every alias is taken: names sharing a
  // stem continue from there instead of trying every number from 1 again,
  // so a folder of n colliding names costs O(n log n), not O(n^2).
  std::unordered_map<std::string, int> firstFree;
  for (const std::string& name : names) {
    if (IsShortName(name)) taken.insert(UpperAscii(name));
  }
  std::vector<size_t> order(names.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return names[a] < names[b]; });
  for (size_t index : order) {
    const std::string& name = names[index];
    if (IsShortName(name)) continue;
    int& from = firstFree[AliasStem(name)];
    for (int n = std::max(from, 1); n < 1000000; ++n) {
      std::string alias = MakeShortName(name, n);
      if (taken.insert(alias).second) {
        aliases[index] = alias;
        from = n + 1;
        break;
      }
    }
  }
  return aliases;
}

}  // namespace win32

HANDLE FindFirstFile(LPCSTR fileName, LPWIN32_FIND_DATA findData) {
  if (fileName == nullptr || findData == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::string path = win32::NormalizePath(fileName);
  std::string folder = win32::PathParent(path);
  std::string pattern = win32::PathName(path);
  if (pattern.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  if (win32::NamesOneEntry(pattern)) {
    // One name: the entry itself, as a listing would give it. A name that
    // is not there as written (another case, a dangling link) is looked
    // for by listing the folder.
    WIN32_FIND_DATA data;
    if (win32::FillEntry(folder, pattern, std::string(), &data)) {
      std::string alias = win32::AliasOf(folder, pattern);
      if (alias.size() < sizeof(data.cAlternateFileName)) {
        std::memcpy(data.cAlternateFileName, alias.c_str(), alias.size() + 1);
      }
      auto* search = new win32::FindObject(std::vector<WIN32_FIND_DATA>{data});
      search->Next(findData);
      SetLastError(ERROR_SUCCESS);
      return win32::ToHandle(search);
    }
  }
  win32::FolderIdentity folderId;
  const bool identified = win32::IdentifyFolder(folder, &folderId);
  const struct timespec listed = win32::Now();
  std::vector<std::string> names;
  if (!win32::ListNames(folder, &names)) {
    int err = errno;
    SetLastError(err == ENOENT || err == ENOTDIR ? ERROR_PATH_NOT_FOUND : Win32ErrorFromErrno(err));
    return INVALID_HANDLE_VALUE;
  }
  std::vector<std::string> aliases = win32::MakeShortNames(names);
  if (identified) win32::Aliases().Keep(folder, folderId, listed, names, aliases);

  struct Found {
    std::string sortKey;
    WIN32_FIND_DATA data;
  };
  std::vector<Found> found;
  if (folder != "/") {
    // "." and ".." sort first, as an NTFS folder lists them.
    for (const char* special : {".", ".."}) {
      if (!win32::MatchWildcard(pattern, special)) continue;
      Found entry;
      if (win32::FillEntry(folder, special, "", &entry.data)) {
        entry.sortKey = std::string(1, '\x01') + special;
        found.push_back(entry);
      }
    }
  }
  for (size_t i = 0; i < names.size(); ++i) {
    if (!win32::MatchWildcard(pattern, names[i])) continue;
    Found entry;
    if (!win32::FillEntry(folder, names[i], aliases[i], &entry.data)) continue;  // vanished meanwhile
    entry.sortKey = win32::UpperAscii(names[i]) + '\0' + names[i];
    found.push_back(std::move(entry));
  }
  if (found.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.sortKey < b.sortKey; });
  std::vector<WIN32_FIND_DATA> entries;
  entries.reserve(found.size());
  for (const Found& entry : found) entries.push_back(entry.data);
  auto* search = new win32::FindObject(std::move(entries));
  search->Next(findData);
  SetLastError(ERROR_SUCCESS);
  return win32::ToHandle(search);
}

BOOL FindNextFile(HANDLE findFile, LPWIN32_FIND_DATA findData) {
  auto* search = win32::HandleAs<win32::FindObject>(findFile);
  if (search == nullptr || findData == nullptr) {
    SetLastError(search == nullptr ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!search->Next(findData)) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  return TRUE;
}

BOOL FindClose(HANDLE findFile) {
  auto* search = win32::HandleAs<win32::FindObject>(findFile);
  if (search == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  search->Release();
  return TRUE;
}
