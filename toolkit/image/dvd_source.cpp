// The DVD source.
#include "image/dvd_source.h"

#include <cstring>

#include "core/medium.h"
#include "mfc/mbcs.h"
#include "win32/files.h"
#include "win32/kobject.h"
#include "win32/timeapi.h"

CCdpDvdFileSysInterface::CCdpDvdFileSysInterface(int& result, CCdxTOC& toc, CCdxLog* log, CCdpFileSysNode* root,
                                                 const CCdpImageData* settings, const SYSTEMTIME* defaultTime)
    : m_ok(FALSE), m_toc(&toc), m_log(log), m_root(root), m_cursor(nullptr) {
  result = 0;
  if (settings != nullptr) m_settings = *settings;
  if (defaultTime == nullptr || !SystemTimeToFileTime(defaultTime, &m_defaultTime)) {
    GetSystemTimeAsFileTime(&m_defaultTime);
  }
}

// The destructor sits with the disc reading (devices/dvd_source_reader.cpp):
// it frees the medium data that the layout kept with the image recorder.

void CCdpDvdFileSysInterface::InitializeNode(const CCdpFileSysNode* node, CCdpFileData* entry) const {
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
  entry->m_creationTime = CdpTimeIsSet(node->m_creationTime) ? node->m_creationTime : m_defaultTime;
  entry->m_lastWriteTime = CdpTimeIsSet(node->m_lastWriteTime) ? node->m_lastWriteTime : m_defaultTime;
  entry->m_lastAccessTime = CdpTimeIsSet(node->m_lastAccessTime) ? node->m_lastAccessTime : m_defaultTime;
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
  if ((entry->m_attributes & CDP_ATTR_FOLDER) && entry->m_size == 0xFFFFFFFFu) entry->m_size = 0;
}

void* CCdpDvdFileSysInterface::FindFirst(DWORD parent, CCdpObject* entry) {
  auto* file = dynamic_cast<CCdpFileData*>(entry);
  if (file == nullptr || entry->Type() != CCdpObject::eFileData) return CDP_INVALID_HANDLE;
  CCdpFileSysNode* folder = parent == 0 ? m_root : CdpNodeFromSourceValue(parent);
  if (folder == nullptr || folder->FirstChild() == nullptr) return CDP_INVALID_HANDLE;
  m_cursor = folder->FirstChild();
  InitializeNode(m_cursor, file);
  return folder;
}

int CCdpDvdFileSysInterface::FindNext(void* find, CCdpObject* entry) {
  auto* file = dynamic_cast<CCdpFileData*>(entry);
  if (file == nullptr || m_cursor == nullptr) return 0;
  CCdpFileSysNode* next = m_cursor->NextSibling();
  if (next == nullptr) return 0;
  m_cursor = next;
  InitializeNode(next, file);
  return 1;
}

int CCdpDvdFileSysInterface::FindClose(void* find) {
  // The listed folder becomes the cursor again, so that the enclosing
  // enumeration goes on after it.
  if (find != CDP_INVALID_HANDLE) m_cursor = static_cast<CCdpFileSysNode*>(find);
  return 1;
}

void* CCdpDvdFileSysInterface::Open(DWORD sourceValue, CCdpObject::EObjectType type) {
  if (type != CCdpObject::eFileData) return INVALID_HANDLE_VALUE;
  CCdpFileSysNode* node = CdpNodeFromSourceValue(sourceValue);
  if (node == nullptr || node->IsDir() || node->IsVirtual()) return INVALID_HANDLE_VALUE;
  return CreateFile(node->m_sourceText, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                    FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}

int CCdpDvdFileSysInterface::Read(void* data, BYTE* buffer, DWORD requested, DWORD& delivered) {
  delivered = 0;
  DWORD got = 0;
  if (!ReadFile(static_cast<HANDLE>(data), buffer, requested, &got, nullptr)) return 0;
  delivered = got;
  return 1;
}

int CCdpDvdFileSysInterface::Close(void* data) { return CloseHandle(static_cast<HANDLE>(data)) ? 1 : 0; }
