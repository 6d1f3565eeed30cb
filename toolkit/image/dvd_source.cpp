// The DVD source.
#include "image/dvd_source.h"

#include <cstring>

#include "core/medium.h"
#include "mfc/mbcs.h"
#include "win32/files.h"
#include "win32/kobject.h"
#include "win32/timeapi.h"

// Answers an image engine's folder listings from a node tree and its file reads from the files on
// disk that the nodes name. A listing's handle is the folder node itself, so nothing is allocated
// for it, while the position inside the folder lives in the one shared cursor. Open turns a file
// node's source value into a Win32 handle, which Read and Close then use without touching the tree
// or the cursor.
CCdpDvdFileSysInterface::CCdpDvdFileSysInterface(int& result, CCdxTOC& toc, CCdxLog* log, CCdpFileSysNode* root,
                                                 const CCdpImageData* settings, const SYSTEMTIME* defaultTime)
    : m_ok(FALSE), m_toc(&toc), m_log(log), m_root(root), m_cursor(nullptr) {
  result = 0;
  if (settings != nullptr) m_settings = *settings;
  // A given time that cannot be converted is treated like a missing one: the current time is used.
  if (defaultTime == nullptr || !SystemTimeToFileTime(defaultTime, &m_defaultTime)) {
    GetSystemTimeAsFileTime(&m_defaultTime);
  }
}

// The destructor sits with the disc reading (devices/dvd_source_reader.cpp):
// it frees the medium data that the layout kept with the image recorder.

void CCdpDvdFileSysInterface::InitializeNode(const CCdpFileSysNode* node, CCdpFileData* entry) const {
  CdpFillEntryFromNode(node, m_defaultTime, entry);
}

void* CCdpDvdFileSysInterface::FindFirst(DWORD parent, CCdpObject* entry) {
  auto* file = dynamic_cast<CCdpFileData*>(entry);
  if (file == nullptr || entry->Type() != CCdpObject::eFileData) return CDP_INVALID_HANDLE;
  CCdpFileSysNode* folder = parent == 0 ? m_root : CdpNodeFromSourceValue(parent);
  // A missing or empty folder is refused before the cursor moves, so the enclosing listing keeps
  // its place.
  if (folder == nullptr || folder->FirstChild() == nullptr) return CDP_INVALID_HANDLE;
  m_cursor = folder->FirstChild();
  InitializeNode(m_cursor, file);
  return folder;
}

int CCdpDvdFileSysInterface::FindNext(void* find, CCdpObject* entry) {
  auto* file = dynamic_cast<CCdpFileData*>(entry);
  // The handle is not consulted; the cursor alone decides which folder is being listed.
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
  // Only real files can be opened, since m_sourceText is used as a path.
  if (node == nullptr || node->IsDir() || node->IsVirtual()) return INVALID_HANDLE_VALUE;
  return CreateFile(node->m_sourceText, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                    FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}

int CCdpDvdFileSysInterface::Read(void* data, BYTE* buffer, DWORD requested, DWORD& delivered) {
  delivered = 0;
  DWORD got = 0;
  if (!ReadFile(static_cast<HANDLE>(data), buffer, requested, &got, nullptr)) return 0;
  // At the end of the file ReadFile succeeds with no bytes, so the answer is 1 with `delivered` 0.
  delivered = got;
  return 1;
}

int CCdpDvdFileSysInterface::Close(void* data) { return CloseHandle(static_cast<HANDLE>(data)) ? 1 : 0; }
