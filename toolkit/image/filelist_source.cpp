// The file-list source.
#include "image/filelist_source.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "win32/profile.h"

namespace {

// Serves a tree of files described by a list in INI form, where a section is a folder and its
// four-digit keys are the entries. FindFirst, FindNext and FindClose walk one folder; an entry
// they deliver is appended to m_elements, and its index there is the source value with which a
// later FindFirst descends or Open reads. The stacks m_keys and m_openSections hold the position
// and section of the folders being walked, so finds must nest and be closed innermost first.
// Sections are parsed once and cached.
FILETIME ToFileTime(const struct timespec& t) {
  // FILETIME counts 100 ns ticks from 1601, Unix time counts seconds from 1970, and 11,644,473,600
  // seconds lie between them. Earlier times than 1601 become 0.
  long long ticks = (static_cast<long long>(t.tv_sec) + 11644473600LL) * 10000000LL + t.tv_nsec / 100;
  if (ticks < 0) ticks = 0;
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(static_cast<unsigned long long>(ticks));
  ft.dwHighDateTime = static_cast<DWORD>(static_cast<unsigned long long>(ticks) >> 32);
  return ft;
}

// Changes ASCII letters alone, independent of the locale. It makes section names comparable, as
// INI sections ignore case.
std::string Upper(const char* text) {
  std::string s = text;
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// The buffer is zeroed and at most size - 1 bytes are copied, so a name that is too long is cut
// and still terminated.
void CopyName(char* target, size_t size, const CString& name) {
  std::memset(target, 0, size);
  std::strncpy(target, name.GetString(), size - 1);
}

}  // namespace

CCdpFileListInterface::CCdpFileListInterface(LPCSTR listPath)
    : m_listPath(listPath != nullptr ? listPath : ""), m_files("/") {
  // Element 0 is the root, listed in section Root and without a path on the disk. m_sizes runs
  // parallel to m_elements, so both must grow together.
  m_elements.emplace_back(TRUE, "Root", "Root", "", "");
  m_sizes.push_back(0);
}

CCdpFileListInterface::~CCdpFileListInterface() = default;

const CCdpFileListElement& CCdpFileListInterface::Element(DWORD index) const {
  if (index >= m_elements.size()) AfxThrowInvalidArgException();
  return m_elements[index];
}

// The reference stays valid while further sections are added, since a std::map does not move its
// elements. A section that does not exist is cached as an empty one.
const std::map<DWORD, std::string>& CCdpFileListInterface::Section(const CString& section) {
  std::string key = Upper(section.GetString());
  auto found = m_sections.find(key);
  if (found != m_sections.end()) return found->second;
  // One read of the whole section; a list with many entries is not parsed
  // again for every key.
  std::vector<char> buffer(64 * 1024);
  DWORD n = 0;
  for (;;) {
    n = GetPrivateProfileSection(section.GetString(), buffer.data(), static_cast<DWORD>(buffer.size()),
                                 m_listPath.c_str());
    // A full buffer is reported as its size minus 2, so such an answer means that text was cut:
    // 65,534 of 65,536 leads to another try with 262,144. Growth stops at 256 MiB, and what fits
    // is used.
    if (n + 2 < buffer.size() || buffer.size() >= (256u << 20)) break;
    buffer.resize(buffer.size() * 4);
  }
  std::map<DWORD, std::string>& keys = m_sections[key];
  // The section arrives as strings that each end in a zero byte, with an empty one at the end.
  for (size_t at = 0; at < n && buffer[at] != '\0';) {
    std::string line(buffer.data() + at);
    at += line.size() + 1;
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string name = Trim(line.substr(0, eq));
    // Four digits are required: "0007" is entry 7, while "7" is skipped.
    if (name.size() != 4 || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string value = Trim(line.substr(eq + 1)).substr(0, 511);
    // Keeps the first of two equal keys.
    keys.emplace(static_cast<DWORD>(std::stoul(name)), value);
  }
  return keys;
}

// FALSE has two meanings, told apart by `malformed`: a missing or empty key is the normal end of a
// folder, anything unreadable is an error. The element is cleared in both cases.
BOOL CCdpFileListInterface::GetFileSystemElement(LPCSTR section, DWORD number, CCdpFileListElement& element,
                                                 bool* malformed) {
  if (malformed != nullptr) *malformed = false;
  const std::map<DWORD, std::string>& keys = Section(section);
  auto found = keys.find(number);
  if (found == keys.end() || found->second.empty()) {
    element.Clear();
    return FALSE;
  }
  std::string rest = found->second;
  std::string fields[5];
  // Takes five bracketed fields from left to right: type, section, long name, short name, source
  // path. Text between the fields is ignored, and a closing bracket ahead of the opening one makes
  // the entry malformed.
  for (std::string& field : fields) {
    size_t open = rest.find('<');
    size_t close = rest.find('>');
    if (open == std::string::npos || close == std::string::npos || close < open) {
      element.Clear();
      if (malformed != nullptr) *malformed = true;
      return FALSE;
    }
    field = rest.substr(open + 1, close - open - 1);
    rest = rest.substr(close + 1);
  }
  bool folder = fields[0] == "D" || fields[0] == "d";
  bool file = fields[0] == "F" || fields[0] == "f";
  // The long name is required, a folder also needs its section and a file its path. The short name
  // may be empty.
  if ((!folder && !file) || fields[2].empty() || (folder && fields[1].empty()) || (file && fields[4].empty())) {
    element.Clear();
    if (malformed != nullptr) *malformed = true;
    return FALSE;
  }
  element = CCdpFileListElement(folder ? TRUE : FALSE, folder ? fields[1].c_str() : "", fields[2].c_str(),
                                fields[3].c_str(), fields[4].c_str());
  return TRUE;
}

BOOL CCdpFileListInterface::InitializeFileSystemElement(const CCdpFileListElement& element, CCdpFileData& entry) {
  // A folder without a path exists only in the list, so it gets the current time.
  if (element.m_folder && element.m_sourcePath.IsEmpty()) {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    entry.m_size = 0;
    entry.m_attributes = 0x10;
    entry.m_creationTime = entry.m_lastAccessTime = entry.m_lastWriteTime = now;
  } else {
    std::string path = element.m_sourcePath.GetString();
    // Lists may hold paths with backslashes, which are no separators here.
    for (char& c : path) {
      if (c == '\\') c = '/';
    }
    struct stat st;
    // stat follows links, so size and dates are those of the target. Anything but a regular file
    // or a directory is refused, and so is a folder entry whose path is not a directory.
    if (::stat(path.c_str(), &st) != 0) return FALSE;
    bool folder = S_ISDIR(st.st_mode);
    if (!folder && !S_ISREG(st.st_mode)) return FALSE;
    if (element.m_folder && !folder) return FALSE;
    entry.m_attributes = folder ? 0x10 : 0x20;
    entry.m_size = folder || element.m_folder ? 0 : static_cast<ULONGLONG>(st.st_size);
    entry.m_lastWriteTime = ToFileTime(st.st_mtim);
    entry.m_lastAccessTime = ToFileTime(st.st_atim);
    // stat supplies no creation time, so the last write stands in for it.
    entry.m_creationTime = entry.m_lastWriteTime;
    if (element.m_folder) entry.m_attributes |= 0x10;
  }
  entry.m_timeZone = CdpLocalTimeZoneOffset();
  entry.m_priority = -1;
  entry.m_location = -1;
  CopyName(entry.m_longName, sizeof(entry.m_longName), element.m_longName);
  CString shortName = element.m_shortName;
  // A missing short name becomes the long name in capitals; it is not reduced to a shorter form
  // here.
  if (shortName.IsEmpty()) {
    shortName = element.m_longName;
    shortName.MakeUpper();
  }
  CopyName(entry.m_shortName, sizeof(entry.m_shortName), shortName);
  std::memset(entry.m_macInfo, 0, sizeof(entry.m_macInfo));
  return TRUE;
}

// Delivers the next usable entry of the innermost open folder. Numbers must run without gaps: with
// 0000, 0001 and 0003 the folder ends after 0001. A malformed entry is reported and ends the
// folder too.
bool CCdpFileListInterface::NextEntry(const CCdpFileListElement& folder, CCdpObject* object) {
  auto* entry = static_cast<CCdpFileData*>(object);
  for (;;) {
    DWORD number = m_keys.back();
    CCdpFileListElement element;
    bool malformed = false;
    if (!GetFileSystemElement(folder.m_section.GetString(), number, element, &malformed)) {
      if (malformed) {
        char key[16];
        std::snprintf(key, sizeof(key), "%04lu", static_cast<unsigned long>(number));
        LayoutError(m_listPath + " [" + folder.m_section.GetString() + "] " + key, "malformed entry");
      }
      return false;
    }
    // Advanced before the checks below, so that skipping an entry moves on to the next number
    // instead of meeting the same one again.
    ++m_keys.back();
    if (element.m_folder) {
      // A folder whose section is that of a folder it lies in (its own
      // included) would be listed inside itself without end.
      std::string inner = Upper(element.m_section.GetString());
      // If section A lists B and B lists A, the second A is reported and left out. Comparing with
      // the open sections alone still lets two separate folders share one section.
      if (std::find(m_openSections.begin(), m_openSections.end(), inner) != m_openSections.end()) {
        char key[16];
        std::snprintf(key, sizeof(key), "%04lu", static_cast<unsigned long>(number));
        LayoutError(m_listPath + " [" + folder.m_section.GetString() + "] " + key,
                    "the folder \"" + std::string(element.m_longName.GetString()) + "\" lists section [" +
                        element.m_section.GetString() + "], which contains it");
        continue;
      }
    }
    if (!InitializeFileSystemElement(element, *entry)) {
      LayoutError(element.m_sourcePath.GetString(),
                  "listed as \"" + std::string(element.m_longName.GetString()) + "\" but not found on disk");
      continue;
    }
    // The size before the append is the index the new element gets.
    entry->m_sourceValue = static_cast<DWORD>(m_elements.size());
    m_elements.push_back(element);
    m_sizes.push_back(entry->m_size);
    return true;
  }
}

void* CCdpFileListInterface::FindFirst(DWORD parent, CCdpObject* entry) {
  if (entry == nullptr || entry->Type() != CCdpObject::eFileData) return CDP_INVALID_HANDLE;
  // A copy, not a reference: NextEntry appends to m_elements, which may move the elements while
  // the folder is still in use.
  CCdpFileListElement folder = Element(parent);
  if (!folder.m_folder) return CDP_INVALID_HANDLE;  // resource forks are not kept on this platform
  m_keys.push_back(0);
  m_openSections.push_back(Upper(folder.m_section.GetString()));
  // An empty folder gives the invalid handle. Both stacks are restored first, because the caller
  // has no find to close.
  if (!NextEntry(folder, entry)) {
    m_keys.pop_back();
    m_openSections.pop_back();
    return CDP_INVALID_HANDLE;
  }
  // The handle is the folder's index, so the root's is a null pointer; compare with
  // CDP_INVALID_HANDLE, not with null.
  return reinterpret_cast<void*>(static_cast<uintptr_t>(parent));
}

// The handle tells which folder is read, but the position comes from the top of the stack, so it
// must belong to the innermost open find.
int CCdpFileListInterface::FindNext(void* find, CCdpObject* entry) {
  if (find == CDP_INVALID_HANDLE || m_keys.empty()) return 0;
  if (entry == nullptr || entry->Type() != CCdpObject::eFileData) return 0;
  CCdpFileListElement folder = Element(static_cast<DWORD>(reinterpret_cast<uintptr_t>(find)));
  return NextEntry(folder, entry) ? 1 : 0;
}

// Drops the innermost find whatever handle is passed, so call it once for each FindFirst that
// succeeded.
int CCdpFileListInterface::FindClose(void* find) {
  if (!m_keys.empty()) m_keys.pop_back();
  if (!m_openSections.empty()) m_openSections.pop_back();
  return 1;
}

void* CCdpFileListInterface::Open(DWORD sourceValue, CCdpObject::EObjectType type) {
  if (type != CCdpObject::eFileData) return CDP_INVALID_HANDLE;
  const CCdpFileListElement& element = Element(sourceValue);
  if (element.m_folder) return CDP_INVALID_HANDLE;
  std::string path = element.m_sourcePath.GetString();
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  // Passes on the size noted when the entry was listed, the one the caller was given.
  return m_files.OpenPath(path, m_sizes[sourceValue]);
}

int CCdpFileListInterface::Read(void* data, BYTE* buffer, DWORD requested, DWORD& delivered) {
  return m_files.Read(data, buffer, requested, delivered);
}

int CCdpFileListInterface::Close(void* data) { return m_files.Close(data); }
