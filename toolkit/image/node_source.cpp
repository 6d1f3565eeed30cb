// The node-tree source.
#include "image/node_source.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "mfc/mbcs.h"
#include "win32/files.h"
#include "win32/kobject.h"
#include "win32/timeapi.h"

namespace {

// Serves a tree of nodes as a file source: enumeration turns nodes into entries, and the source
// value in an entry later leads Open back to the node and to the disk file its source text names.
// Boot data runs beside this path: SetBoot stores the settings, a find for the validation entry
// answers a fixed handle, and FindNext and Open then serve the boot entry from those settings. One
// mutex guards both the list of open finds and the list of resource forks held in memory. The tree
// itself is read without a lock, so it must not change while a find is open.
constexpr size_t kBootIdBytes = 24;

constexpr char kForkSuffix[] = ":AFP_Resource";

}  // namespace

// Each fork sits behind its own unique_ptr, so its address, which is the handle given to the
// caller, stays valid when m_streams grows or loses other elements.
struct CCdpDBFSysInterface::StreamData {
  std::vector<BYTE> bytes;
  size_t position = 0;
};

CCdpDBFSysInterface::CCdpDBFSysInterface(CCdpFileSysNode* root, CCdxLog* log)
    : m_root(root),
      m_log(log),
      m_bootPresent(FALSE),
      m_bootMediaType(0),
      m_bootLoadSegment(0),
      m_bootSystemType(0),
      m_bootFollowingByte(0),
      m_bootSectorCount(0),
      m_bootSize(0) {
  // One moment is taken for the whole life of the source, so every entry whose node has no time of
  // its own gets the same time.
  GetSystemTimeAsFileTime(&m_defaultTime);
  m_finds.reserve(10);
}

CCdpDBFSysInterface::~CCdpDBFSysInterface() {
  for (SCdpFindHandle* f : m_finds) delete f;
}

BOOL CCdpDBFSysInterface::SetBoot(LPCSTR imagePath, LPCSTR idText, BYTE mediaType, WORD loadSegment, BYTE systemType,
                                  BYTE followingByte, WORD sectorCount) {
  m_bootPath = imagePath != nullptr ? imagePath : "";
  char id[kBootIdBytes + 1];
  // CdpCopyText may write a terminator after 24 bytes of text, hence the array of 25. A null
  // idText gives an empty identification.
  CdpCopyText(id, idText, kBootIdBytes);
  m_bootId = id;
  m_bootMediaType = mediaType;
  m_bootLoadSegment = loadSegment;
  m_bootSystemType = systemType;
  m_bootFollowingByte = followingByte;
  m_bootSectorCount = sectorCount;
  // Set before the file is looked up, so a FALSE answer still leaves the boot entries in the
  // enumeration.
  m_bootPresent = TRUE;
  WIN32_FILE_ATTRIBUTE_DATA info{};
  if (m_bootPath.IsEmpty() || !GetFileAttributesEx(m_bootPath, GetFileExInfoStandard, &info) ||
      (info.dwFileAttributes & CDP_ATTR_FOLDER) != 0) {
    return FALSE;
  }
  // The high half is widened before the shift, because shifting a 32-bit value by 32 is undefined.
  // High 1 and low 5 give 4,294,967,301.
  m_bootSize = (static_cast<ULONGLONG>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  return TRUE;
}

// Unlike CdpFillEntryFromNode, this goes by the node's attribute bits rather than its source text,
// keeps the node's priority and Macintosh block, and leaves the entry's XA subheader alone.
void CCdpDBFSysInterface::InitializeItem(const CCdpFileSysNode* node, CCdpFileData* entry) const {
  entry->m_sourceValue = node->GetSourceValue();
  entry->m_priority = node->m_priority;
  entry->m_location = node->m_positionLow;
  entry->m_attributes = node->m_attributes;
  // A folder reports 0 whatever its node holds, which may still be the 0xFFFFFFFF that Defaults
  // sets.
  entry->m_size = node->IsDir() ? 0 : node->m_size;
  entry->m_creationTime = CdpTimeIsSet(node->m_creationTime) ? node->m_creationTime : m_defaultTime;
  entry->m_lastWriteTime = CdpTimeIsSet(node->m_lastWriteTime) ? node->m_lastWriteTime : m_defaultTime;
  entry->m_lastAccessTime = CdpTimeIsSet(node->m_lastAccessTime) ? node->m_lastAccessTime : m_defaultTime;
  entry->m_timeZone = node->m_timeZone;
  std::memcpy(entry->m_macInfo, node->m_macInfo, sizeof(entry->m_macInfo));
  entry->m_xaGroupId = node->m_xaGroupId;
  entry->m_xaUserId = node->m_xaUserId;
  entry->m_xaPermissions = node->m_xaPermissions;
  CdpCopyNodeNames(*node, entry);
}

void* CCdpDBFSysInterface::FindFirst(DWORD parent, CCdpObject* entry) {
  if (entry == nullptr) return CDP_INVALID_HANDLE;
  if (entry->Type() == CCdpObject::eFileData) {
    auto* file = dynamic_cast<CCdpFileData*>(entry);
    if (file == nullptr) return CDP_INVALID_HANDLE;
    // A value that names no live node lists nothing.
    CCdpFileSysNode* folder = parent == 0 ? m_root : CdpNodeFromSourceValue(parent);
    // An empty folder answers the invalid handle, the same as an unknown one, so there is then
    // nothing to close.
    if (folder == nullptr || folder->FirstChild() == nullptr) return CDP_INVALID_HANDLE;
    CCdpFileSysNode* first = folder->FirstChild();
    InitializeItem(first, file);
    // The first child is reported by this call, so the handle starts on it and FindNext moves on
    // from there. It holds a bare pointer: the node last reported must live until the next call.
    auto* find = new SCdpFindHandle{first};
    std::lock_guard<std::mutex> guard(m_findLock);
    m_finds.push_back(find);
    return find;
  }
  if (entry->Type() == CCdpObject::eBootValidation && m_bootPresent) {
    auto* validation = dynamic_cast<CCdpBootValidation*>(entry);
    if (validation == nullptr) return CDP_INVALID_HANDLE;
    validation->m_sourceValue = 0xFFFFFFFEu;
    validation->m_priority = -1;
    validation->m_location = -1;
    validation->m_size = 0;
    validation->m_platformId = 0;
    std::memset(validation->m_idString, 0, sizeof(validation->m_idString));
    // The field was cleared first, so a shorter text is followed by zeros. The limit leaves room
    // for the terminator if the field is smaller than 25 bytes.
    CdpCopyText(validation->m_idString, m_bootId, std::min(kBootIdBytes, sizeof(validation->m_idString) - 1));
    return CDP_BOOT_HANDLE;
  }
  return CDP_INVALID_HANDLE;
}

int CCdpDBFSysInterface::FindNext(void* find, CCdpObject* entry) {
  if (entry == nullptr) return 0;
  if (entry->Type() == CCdpObject::eFileData) {
    auto* file = dynamic_cast<CCdpFileData*>(entry);
    if (file == nullptr) return 0;
    std::lock_guard<std::mutex> guard(m_findLock);
    // Only handles this source handed out are followed.
    auto it = std::find(m_finds.begin(), m_finds.end(), static_cast<SCdpFindHandle*>(find));
    if (it == m_finds.end()) return 0;
    CCdpFileSysNode* next = (*it)->node->NextSibling();
    // The handle stays on the last node and in the list, so further calls answer 0 until FindClose
    // frees it.
    if (next == nullptr) return 0;
    InitializeItem(next, file);
    (*it)->node = next;
    return 1;
  }
  if (entry->Type() == CCdpObject::eBootEntry && m_bootPresent) {
    auto* boot = dynamic_cast<CCdpBootEntry*>(entry);
    if (boot == nullptr) return 0;
    // Counts on from the value the caller left in the entry: 0xFFFFFFFE, the validation entry's
    // value, becomes 0xFFFFFFFF. Open does not look at this value for a boot entry.
    boot->m_sourceValue = boot->m_sourceValue + 1;
    boot->m_priority = -1;
    boot->m_location = -1;
    boot->m_size = m_bootSize;
    boot->m_bootIndicator = 0x88;
    boot->m_mediaType = m_bootMediaType;
    boot->m_loadSegment = m_bootLoadSegment;
    boot->m_systemType = m_bootSystemType;
    boot->m_selectionType = m_bootFollowingByte;
    boot->m_sectorCount = m_bootSectorCount;
    return 1;
  }
  // Section headers and everything else: the catalogue has the validation
  // entry and the default entry only.
  return 0;
}

int CCdpDBFSysInterface::FindClose(void* find) {
  if (find == CDP_INVALID_HANDLE) return 0;
  // This handle is a constant with no allocation behind it and is not in m_finds, so there is
  // nothing to free.
  if (find == CDP_BOOT_HANDLE) return 1;
  std::lock_guard<std::mutex> guard(m_findLock);
  auto it = std::find(m_finds.begin(), m_finds.end(), static_cast<SCdpFindHandle*>(find));
  if (it == m_finds.end()) return 0;
  delete *it;
  m_finds.erase(it);
  return 1;
}

void* CCdpDBFSysInterface::OpenPath(LPCSTR path) {
  size_t length = path != nullptr ? std::strlen(path) : 0;
  const size_t suffix = sizeof(kForkSuffix) - 1;
  // The suffix is compared with regard to case and needs a file name before it.
  // "a.txt:AFP_Resource" has 18 bytes, the suffix 13, so the first 5, "a.txt", name the file.
  if (length > suffix && std::strcmp(path + length - suffix, kForkSuffix) == 0) {
    auto stream = std::make_unique<StreamData>();
    std::string file(path, length - suffix);
    if (!win32::ReadFileStream(file.c_str(), kForkSuffix, &stream->bytes)) return INVALID_HANDLE_VALUE;
    std::lock_guard<std::mutex> guard(m_findLock);
    m_streams.push_back(std::move(stream));
    return m_streams.back().get();
  }
  return CreateFile(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}

void* CCdpDBFSysInterface::Open(DWORD sourceValue, CCdpObject::EObjectType type) {
  if (type == CCdpObject::eFileData) {
    CCdpFileSysNode* node = CdpNodeFromSourceValue(sourceValue);
    // Folders and virtual files carry a marker or no path as their source text, so there is no
    // disk file to open.
    if (node == nullptr || node->IsDir() || node->IsVirtual()) return INVALID_HANDLE_VALUE;
    return OpenPath(node->m_sourceText);
  }
  if (type == CCdpObject::eBootEntry) {
    if (!m_bootPresent) return INVALID_HANDLE_VALUE;
    return OpenPath(m_bootPath);
  }
  return INVALID_HANDLE_VALUE;
}

int CCdpDBFSysInterface::Read(void* data, BYTE* buffer, DWORD requested, DWORD& delivered) {
  delivered = 0;
  {
    std::lock_guard<std::mutex> guard(m_findLock);
    // Handles of both kinds arrive as plain pointers. The memory streams are searched first, and
    // only a value not found there is passed to ReadFile as a system handle.
    for (const auto& stream : m_streams) {
      if (stream.get() != data) continue;
      // The position never passes the size, so the subtraction cannot wrap. At the end n is 0 and
      // the call still succeeds with nothing delivered, as ReadFile does at the end of a file.
      size_t n = std::min<size_t>(requested, stream->bytes.size() - stream->position);
      if (n != 0) std::memcpy(buffer, stream->bytes.data() + stream->position, n);
      stream->position += n;
      delivered = static_cast<DWORD>(n);
      return 1;
    }
  }
  DWORD got = 0;
  if (!ReadFile(static_cast<HANDLE>(data), buffer, requested, &got, nullptr)) return 0;
  delivered = got;
  return 1;
}

int CCdpDBFSysInterface::Close(void* data) {
  {
    std::lock_guard<std::mutex> guard(m_findLock);
    // A fork must be recognised here before CloseHandle is tried, since its handle is a memory
    // address. Erasing the element frees the bytes.
    for (auto it = m_streams.begin(); it != m_streams.end(); ++it) {
      if (it->get() != data) continue;
      m_streams.erase(it);
      return 1;
    }
  }
  return CloseHandle(static_cast<HANDLE>(data)) ? 1 : 0;
}

DWORD CCdpDBFSysInterface::Size() {
  ULONGLONG total = m_root != nullptr ? m_root->GetTotalSize() : 0;
  ULONGLONG blocks = total / 2048u + (total % 2048u != 0 ? 1u : 0u);
  // A partly filled last block counts whole: a boot image of 2,049 bytes takes 2 blocks.
  blocks += m_bootSize / 2048u + (m_bootSize % 2048u != 0 ? 1u : 0u);
  blocks += 300;
  // 0xFFFFFFFF would read as "unknown".
  return blocks >= 0xFFFFFFFFu ? 0xFFFFFFFEu : static_cast<DWORD>(blocks);
}
