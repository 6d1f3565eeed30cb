// Finder information: toolkit records, HFS maps and the AFP streams.
#include "image/finder_info.h"

#include <cstring>
#include <vector>

#include "win32/files.h"

namespace {

WORD GetBE16(const BYTE* p) { return static_cast<WORD>((p[0] << 8) | p[1]); }
DWORD GetBE32(const BYTE* p) {
  return (static_cast<DWORD>(p[0]) << 24) | (static_cast<DWORD>(p[1]) << 16) | (static_cast<DWORD>(p[2]) << 8) | p[3];
}
void PutBE16(BYTE* p, DWORD v) {
  p[0] = static_cast<BYTE>(v >> 8);
  p[1] = static_cast<BYTE>(v);
}
void PutBE32(BYTE* p, DWORD v) {
  p[0] = static_cast<BYTE>(v >> 24);
  p[1] = static_cast<BYTE>(v >> 16);
  p[2] = static_cast<BYTE>(v >> 8);
  p[3] = static_cast<BYTE>(v);
}
WORD GetLE16(const BYTE* p) { return static_cast<WORD>(p[0] | (p[1] << 8)); }
DWORD GetLE32(const BYTE* p) {
  return p[0] | (static_cast<DWORD>(p[1]) << 8) | (static_cast<DWORD>(p[2]) << 16) | (static_cast<DWORD>(p[3]) << 24);
}
void PutLE16(BYTE* p, DWORD v) {
  p[0] = static_cast<BYTE>(v);
  p[1] = static_cast<BYTE>(v >> 8);
}
void PutLE32(BYTE* p, DWORD v) {
  PutLE16(p, v);
  PutLE16(p + 2, v >> 16);
}

// Offset of the Finder information inside the AfpInfo record.
constexpr size_t kFinderInfoOffset = 16;
constexpr size_t kFinderInfoEnd = 32;
constexpr size_t kAfpInfoReadLimit = 128;

}  // namespace

void CdpStoreMacInfo(const SCdpMacFileInfo& info, BYTE* b) {
  PutLE32(b, info.fileType);
  PutLE32(b + 4, info.creator);
  PutLE16(b + 8, info.finderFlags);
  PutLE16(b + 10, info.alignment);
  PutLE32(b + 12, info.iconVertical);
  PutLE32(b + 16, info.iconHorizontal);
}

void CdpStoreMacInfo(const SCdpMacDirInfo& info, BYTE* b) {
  PutLE32(b, info.left);
  PutLE32(b + 4, info.top);
  PutLE32(b + 8, info.right);
  PutLE32(b + 12, info.bottom);
  PutLE16(b + 16, info.finderFlags);
  PutLE16(b + 18, info.alignment);
  PutLE32(b + 20, info.vertical);
  PutLE32(b + 24, info.horizontal);
  PutLE16(b + 28, info.view);
}

void CdpLoadMacInfo(const BYTE* b, SCdpMacFileInfo& info) {
  info.fileType = GetLE32(b);
  info.creator = GetLE32(b + 4);
  info.finderFlags = GetLE16(b + 8);
  info.alignment = GetLE16(b + 10);
  info.iconVertical = GetLE32(b + 12);
  info.iconHorizontal = GetLE32(b + 16);
}

void CdpLoadMacInfo(const BYTE* b, SCdpMacDirInfo& info) {
  info.left = GetLE32(b);
  info.top = GetLE32(b + 4);
  info.right = GetLE32(b + 8);
  info.bottom = GetLE32(b + 12);
  info.finderFlags = GetLE16(b + 16);
  info.alignment = GetLE16(b + 18);
  info.vertical = GetLE32(b + 20);
  info.horizontal = GetLE32(b + 24);
  info.view = GetLE16(b + 28);
}

// ---- file map -------------------------------------------------------------------

void CCdpMacFileInfoMap::Init() { std::memset(m_data, 0, sizeof(m_data)); }

CCdpMacFileInfoMap& CCdpMacFileInfoMap::operator=(const CCdpMacFileInfoMap& other) {
  std::memcpy(m_data, other.m_data, sizeof(m_data));
  return *this;
}

void CCdpMacFileInfoMap::TranslateToCdpFormat(SCdpMacFileInfo& info) const {
  info.fileType = GetBE32(m_data);
  info.creator = GetBE32(m_data + 4);
  info.finderFlags = GetBE16(m_data + 8);
  info.alignment = 0;
  info.iconVertical = GetBE16(m_data + 10);
  info.iconHorizontal = GetBE16(m_data + 12);
}

void CCdpMacFileInfoMap::TranslateFromCdpFormat(const SCdpMacFileInfo& info) {
  PutBE32(m_data, info.fileType);
  PutBE32(m_data + 4, info.creator);
  PutBE16(m_data + 8, info.finderFlags);
  PutBE16(m_data + 10, info.iconVertical);
  PutBE16(m_data + 12, info.iconHorizontal);
  // Bytes 14 and 15 (the folder) are not carried.
}

// ---- folder map -------------------------------------------------------------------

void CCdpMacDirInfoMap::Init() { std::memset(m_data, 0, sizeof(m_data)); }

CCdpMacDirInfoMap& CCdpMacDirInfoMap::operator=(const CCdpMacDirInfoMap& other) {
  std::memcpy(m_data, other.m_data, sizeof(m_data));
  return *this;
}

void CCdpMacDirInfoMap::TranslateToCdpFormat(SCdpMacDirInfo& info) const {
  info.top = GetBE16(m_data);
  info.left = GetBE16(m_data + 2);
  info.bottom = GetBE16(m_data + 4);
  info.right = GetBE16(m_data + 6);
  info.finderFlags = GetBE16(m_data + 8);
  info.alignment = 0;
  info.vertical = GetBE16(m_data + 10);
  info.horizontal = GetBE16(m_data + 12);
  info.view = GetBE16(m_data + 14);
}

void CCdpMacDirInfoMap::TranslateFromCdpFormat(const SCdpMacDirInfo& info) {
  PutBE16(m_data, info.top);
  PutBE16(m_data + 2, info.left);
  PutBE16(m_data + 4, info.bottom);
  PutBE16(m_data + 6, info.right);
  PutBE16(m_data + 8, info.finderFlags);
  PutBE16(m_data + 10, info.vertical);
  PutBE16(m_data + 12, info.horizontal);
  PutBE16(m_data + 14, info.view);
}

// ---- extended maps ----------------------------------------------------------------

void CCdpMacFileExtInfoMap::Init() { std::memset(m_data, 0, sizeof(m_data)); }
CCdpMacFileExtInfoMap& CCdpMacFileExtInfoMap::operator=(const CCdpMacFileExtInfoMap& other) {
  std::memcpy(m_data, other.m_data, sizeof(m_data));
  return *this;
}
void CCdpMacDirExtInfoMap::Init() { std::memset(m_data, 0, sizeof(m_data)); }
CCdpMacDirExtInfoMap& CCdpMacDirExtInfoMap::operator=(const CCdpMacDirExtInfoMap& other) {
  std::memcpy(m_data, other.m_data, sizeof(m_data));
  return *this;
}

// ---- the AFP streams ----------------------------------------------------------------

BOOL CdpLoadFinderInfo(LPCSTR path, CCdpFileData& entry) {
  if (path == nullptr) return FALSE;
  std::vector<BYTE> stream;
  if (!win32::ReadFileStream(path, ":AFP_AfpInfo", &stream)) return FALSE;
  if (stream.size() > kAfpInfoReadLimit) stream.resize(kAfpInfoReadLimit);
  // A stream too short to hold the Finder information counts as absent.
  if (stream.size() < kFinderInfoEnd) return FALSE;
  const BYTE* finder = stream.data() + kFinderInfoOffset;
  if ((entry.m_attributes & CDP_ATTR_FOLDER) != 0) {
    CCdpMacDirInfoMap map;
    std::memcpy(map.m_data, finder, sizeof(map.m_data));
    SCdpMacDirInfo info{};
    map.TranslateToCdpFormat(info);
    CdpStoreMacInfo(info, entry.m_macInfo);
  } else {
    CCdpMacFileInfoMap map;
    std::memcpy(map.m_data, finder, sizeof(map.m_data));
    SCdpMacFileInfo info{};
    map.TranslateToCdpFormat(info);
    CdpStoreMacInfo(info, entry.m_macInfo);
  }
  return TRUE;
}

HANDLE CdpLoadForkInfo(CString& path, CCdpFileData& entry) {
  std::vector<BYTE> fork;
  if (!win32::ReadFileStream(path, ":AFP_Resource", &fork) || fork.empty()) return INVALID_HANDLE_VALUE;
  WIN32_FIND_DATA find{};
  HANDLE search = FindFirstFile(path, &find);
  if (search == INVALID_HANDLE_VALUE) return INVALID_HANDLE_VALUE;
  entry = find;
  entry.m_priority = -1;
  entry.m_location = -1;
  entry.m_size = fork.size();
  path += ":AFP_Resource";
  return search;
}
