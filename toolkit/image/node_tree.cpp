// The in-memory file tree and its table of 32-bit source values.
#include "image/node_tree.h"

#include <cstring>
#include <mutex>
#include <unordered_map>

#include "mfc/mbcs.h"
#include "win32/files.h"

// Builds the nodes of an in-memory file tree and translates them into entries for the image
// engine. Each constructor first draws a 32-bit number from a process-wide table, then sets
// defaults, then overwrites them from an entry, from texts or from the disk; the destructor gives
// the number back. CdpNodeFromSourceValue is the way back from such a number to its node. The
// table has its own lock, but the nodes and their links have none, so callers must keep a tree
// from changing while others read it.
IMPLEMENT_DYNAMIC(CCdpFileSysNode, CCdpNode)

namespace {

// Process-wide numbers of the live nodes. 0 (the root in a find call),
// 0xFFFFFFFF and 0xFFFFFFFE (the boot entries' values) are never handed out.
struct NodeTable {
  std::mutex lock;
  std::unordered_map<DWORD, CCdpFileSysNode*> nodes;
  DWORD next = 1;
};

NodeTable& Table() {
  static NodeTable* table = new NodeTable;  // outlives static destructors
  return *table;
}

DWORD RegisterNode(CCdpFileSysNode* node) {
  NodeTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  for (;;) {
    DWORD value = t.next++;
    // Wraps before the reserved values: after 0xFFFFFFFD is handed out, the counter goes back to
    // 1.
    if (t.next >= 0xFFFFFFFEu) t.next = 1;
    if (value == 0 || value >= 0xFFFFFFFEu) continue;
    // After a wrap a number may still belong to a living node. The insert then fails and the loop
    // tries the next number, so no two live nodes share one.
    if (t.nodes.emplace(value, node).second) return value;
  }
}

// The counter only moves forward, so a released number is not given out again until it has wrapped
// round.
void UnregisterNode(DWORD value) {
  NodeTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  t.nodes.erase(value);
}

constexpr FILETIME kNotSet = {0xFFFFFFFFu, 0xFFFFFFFFu};

constexpr size_t kMaxComponent = 259;

}  // namespace

// The lock covers the lookup only. The pointer is good for as long as the node lives, which the
// caller has to ensure.
CCdpFileSysNode* CdpNodeFromSourceValue(DWORD value) {
  NodeTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  auto it = t.nodes.find(value);
  return it == t.nodes.end() ? nullptr : it->second;
}

// The buffer at `out` must hold max + 1 bytes, since the terminator is not counted in `max`.
void CdpCopyText(char* out, const char* in, size_t max) {
  size_t used = 0;
  for (const char* p = in; p != nullptr && *p != '\0';) {
    size_t n = QelCharLength(p);
    // Stops at the first character that does not fit, so a double-byte character is never cut in
    // half. With max 4 and 3 bytes used, a two-byte character ends the copy at 3.
    if (used + n > max) break;
    std::memcpy(out + used, p, n);
    used += n;
    p += n;
  }
  out[used] = '\0';
}

void CdpCopyNodeNames(const CCdpFileSysNode& node, CCdpFileData* entry) {
  std::memset(entry->m_longName, 0, sizeof(entry->m_longName));
  CdpCopyText(entry->m_longName, node.m_longName, sizeof(entry->m_longName) - 1);
  std::memset(entry->m_shortName, 0, sizeof(entry->m_shortName));
  if (!node.m_shortName.IsEmpty()) {
    CdpCopyText(entry->m_shortName, node.m_shortName, sizeof(entry->m_shortName) - 1);
    return;
  }
  // Starts from the entry's long name, which may already be shortened, and cuts it again to the
  // short field's size.
  CdpCopyText(entry->m_shortName, entry->m_longName, sizeof(entry->m_shortName) - 1);
  for (char* p = entry->m_shortName; *p != '\0';) {
    size_t n = QelCharLength(p);
    // Only single-byte characters are changed, because the second byte of a double-byte character
    // can fall in the range of 'a' to 'z'. "readme.txt" becomes "README.TXT".
    if (n == 1 && *p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
    p += n;
  }
}

// The source text decides the kind, and the matching attribute bit is added even if the node lacks
// it. Only a virtual file passes its location on; the others get -1.
void CdpFillEntryFromNode(const CCdpFileSysNode* node, const FILETIME& defaultTime, CCdpFileData* entry) {
  const CString& text = node->m_sourceText;
  if (text.IsEmpty() || text == CDP_NODE_DIRECTORY) {
    entry->m_attributes = node->m_attributes | CDP_ATTR_FOLDER;
    entry->m_size = 0;
    entry->m_location = -1;
  } else if (text == CDP_NODE_VIRTUAL) {
    entry->m_attributes = node->m_attributes | CDP_ATTR_VIRTUAL;
    entry->m_size = node->m_size;
    entry->m_location = node->m_positionLow;
  } else {
    entry->m_attributes = node->m_attributes;
    entry->m_size = node->m_size;
    entry->m_location = -1;
  }
  entry->m_creationTime = CdpTimeIsSet(node->m_creationTime) ? node->m_creationTime : defaultTime;
  entry->m_lastWriteTime = CdpTimeIsSet(node->m_lastWriteTime) ? node->m_lastWriteTime : defaultTime;
  entry->m_lastAccessTime = CdpTimeIsSet(node->m_lastAccessTime) ? node->m_lastAccessTime : defaultTime;
  entry->m_timeZone = node->m_timeZone;
  entry->m_xaGroupId = node->m_xaGroupId;
  entry->m_xaUserId = node->m_xaUserId;
  entry->m_xaPermissions = node->m_xaPermissions;
  std::memset(entry->m_macInfo, 0, sizeof(entry->m_macInfo));
  entry->m_priority = -1;
  entry->m_sourceValue = node->GetSourceValue();
  const BYTE defaultSubheader[4] = {0, 0, 0x08, 0};
  std::memcpy(entry->m_xaSubheader, defaultSubheader, sizeof(defaultSubheader));
  CdpCopyNodeNames(*node, entry);
  // Reached by a node that has a path as its source text but the folder attribute set: the last
  // branch above copied its size, which may be the 0xFFFFFFFF default.
  if ((entry->m_attributes & CDP_ATTR_FOLDER) && entry->m_size == 0xFFFFFFFFu) entry->m_size = 0;
}

// Every constructor calls this before it fills in its own values, so a field that a constructor
// leaves alone still has a defined value.
void CCdpFileSysNode::Defaults() {
  m_creationTime = kNotSet;
  m_lastWriteTime = kNotSet;
  m_lastAccessTime = kNotSet;
  m_timeZone = CdpLocalTimeZoneOffset();
  m_attributes = 0;
  m_priority = -1;
  m_positionLow = -1;
  m_size = 0xFFFFFFFFu;
  std::memset(m_macInfo, 0, sizeof(m_macInfo));
  m_xaGroupId = 0;
  m_xaUserId = 0;
  m_xaPermissions = 0x3F;
  std::memset(m_xaReserved, 0, sizeof(m_xaReserved));
  m_positionHigh = -1;
}

CCdpFileSysNode::CCdpFileSysNode() : m_sourceValue(RegisterNode(this)) { Defaults(); }

CCdpFileSysNode::CCdpFileSysNode(const CCdpFileData& entry, LPCSTR sourceText) : m_sourceValue(RegisterNode(this)) {
  Defaults();
  m_longName = entry.m_longName;
  m_shortName = entry.m_shortName;
  m_creationTime = entry.m_creationTime;
  m_lastWriteTime = entry.m_lastWriteTime;
  m_lastAccessTime = entry.m_lastAccessTime;
  m_timeZone = entry.m_timeZone;
  m_attributes = entry.m_attributes;
  m_priority = entry.m_priority;
  m_positionLow = entry.m_location;
  // An entry carries a single location value, so the high half stays at -1, meaning no byte
  // offset.
  m_positionHigh = -1;
  m_size = entry.m_size;
  std::memcpy(m_macInfo, entry.m_macInfo, sizeof(m_macInfo));
  m_xaGroupId = entry.m_xaGroupId;
  m_xaUserId = entry.m_xaUserId;
  m_xaPermissions = entry.m_xaPermissions;
  if (sourceText != nullptr && sourceText[0] != '\0') {
    m_sourceText = sourceText;
  } else {
    m_sourceText = (entry.m_attributes & CDP_ATTR_VIRTUAL) != 0 ? CDP_NODE_VIRTUAL : CDP_NODE_DIRECTORY;
  }
}

CCdpFileSysNode::CCdpFileSysNode(LPCSTR sourceText, LPCSTR longName, LPCSTR shortName, const FILETIME* time,
                                 LONG location, ULONGLONG size)
    : m_sourceValue(RegisterNode(this)) {
  Defaults();
  // An absent source is turned into the folder marker first, so the comparisons below need to tell
  // only three cases apart.
  m_sourceText = (sourceText != nullptr && sourceText[0] != '\0') ? sourceText : CDP_NODE_DIRECTORY;
  m_longName = longName != nullptr ? longName : "";
  // The long name also stands in when shortName is null. It stays for folders, virtual files and
  // disk files that cannot be found; the disk branch replaces it otherwise.
  m_shortName = (shortName != nullptr && shortName[0] != '\0') ? CString(shortName) : m_longName;
  if (time != nullptr) {
    m_creationTime = *time;
    m_lastWriteTime = *time;
    m_lastAccessTime = *time;
  }
  if (m_sourceText == CDP_NODE_VIRTUAL) {
    m_attributes = CDP_ATTR_VIRTUAL;
    m_size = size;
    m_positionLow = location;
  } else if (m_sourceText == CDP_NODE_DIRECTORY) {
    m_attributes = CDP_ATTR_FOLDER;
    m_size = 0;
    m_positionLow = -1;
  } else {
    m_positionLow = -1;
    WIN32_FILE_ATTRIBUTE_DATA info{};
    // A missing file does not make construction fail. The node stays usable with size 0xFFFFFFFF,
    // and without a `time` argument its times remain unset.
    if (!GetFileAttributesEx(m_sourceText, GetFileExInfoStandard, &info)) {
      m_attributes = 0;
      m_size = 0xFFFFFFFFu;
    } else {
      // Keeps the low byte of the Windows attributes, which includes the directory bit 0x10, and
      // drops higher ones such as compressed, 0x800.
      m_attributes = info.dwFileAttributes & 0xFFu;
      m_size = (static_cast<ULONGLONG>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
      if (time == nullptr) {
        m_creationTime = info.ftCreationTime;
        m_lastWriteTime = info.ftLastWriteTime;
        m_lastAccessTime = info.ftLastAccessTime;
      }
      if (shortName == nullptr) {
        // The 8.3 alias as the directory search reports it; none when the
        // name needs none.
        m_shortName.Empty();
        // An empty alias leaves the short name empty, and CdpCopyNodeNames then derives one from
        // the long name.
        WIN32_FIND_DATA find{};
        HANDLE search = FindFirstFile(m_sourceText, &find);
        if (search != INVALID_HANDLE_VALUE) {
          m_shortName = find.cAlternateFileName;
          FindClose(search);
        }
      }
    }
  }
}

CCdpFileSysNode::~CCdpFileSysNode() { UnregisterNode(m_sourceValue); }

// Takes one component per round and goes down one level with each match. For "A\B" the first round
// finds A among this node's children, the second finds B among A's children and returns it. This
// node's own name is not part of the path.
CCdpFileSysNode* CCdpFileSysNode::SearchFileSystem(LPCSTR path) {
  if (path == nullptr || path[0] == '\0') return nullptr;
  CCdpFileSysNode* current = this;
  const char* p = path;
  for (;;) {
    CCdpFileSysNode* child = current->FirstChild();
    if (child == nullptr) return nullptr;
    // Skips one backslash, either a leading one or the separator that the previous round stopped
    // at.
    if (*p == '\\') ++p;
    const char* end = std::strchr(p, '\\');
    size_t length = end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p);
    // A doubled or trailing backslash leaves an empty component here, so "A\" does not find A.
    if (length == 0 || length > kMaxComponent) return nullptr;
    std::string component(p, length);
    CCdpFileSysNode* match = nullptr;
    for (CCdpFileSysNode* n = child; n != nullptr; n = n->NextSibling()) {
      // Among siblings whose names differ only in case, the first in list order wins.
      if (n->m_longName.CompareNoCase(component.c_str()) == 0) {
        match = n;
        break;
      }
    }
    if (match == nullptr) return nullptr;
    if (end == nullptr) return match;
    p = end;
    current = match;
  }
}

// The loop walks the siblings and the recursion goes down, so the call depth follows the depth of
// the tree and not the number of files. Called on a node inside a folder, it leaves out the
// siblings before it.
ULONGLONG CCdpFileSysNode::GetTotalSize() const {
  ULONGLONG total = 0;
  for (const CCdpFileSysNode* n = this; n != nullptr; n = n->NextSibling()) {
    if (n->FirstChild() != nullptr) total += n->FirstChild()->GetTotalSize();
    // Each size is rounded up by itself, since every file starts on a new block: 1 byte counts as
    // 2,048, 2,049 bytes as 4,096 and 0 as 0. A virtual node adds nothing, though nodes below it
    // are still counted.
    if (!n->IsVirtual()) total += (n->m_size / 2048u + (n->m_size % 2048u != 0 ? 1u : 0u)) * 2048u;
  }
  return total;
}
