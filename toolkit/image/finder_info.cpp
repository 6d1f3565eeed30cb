// Finder information: toolkit records, HFS maps and the AFP streams.
#include "image/finder_info.h"

#include <cstring>
#include <vector>

#include "win32/byte_order.h"
#include "win32/files.h"

namespace {

// Offset of the Finder information inside the AfpInfo record.
constexpr size_t kFinderInfoOffset = 16;
constexpr size_t kFinderInfoEnd = 32;
constexpr size_t kAfpInfoReadLimit = 128;

}  // namespace

void CdpStoreMacInfo(const SCdpMacFileInfo& info, BYTE* b) {
  win32::PutLe32(b, info.fileType);
  win32::PutLe32(b + 4, info.creator);
  win32::PutLe16(b + 8, info.finderFlags);
  win32::PutLe16(b + 10, info.alignment);
  win32::PutLe32(b + 12, info.iconVertical);
  win32::PutLe32(b + 16, info.iconHorizontal);
}

void CdpStoreMacInfo(const SCdpMacDirInfo& info, BYTE* b) {
  win32::PutLe32(b, info.left);
  win32::PutLe32(b + 4, info.top);
  win32::PutLe32(b + 8, info.right);
  win32::PutLe32(b + 12, info.bottom);
  win32::PutLe16(b + 16, info.finderFlags);
  win32::PutLe16(b + 18, info.alignment);
  win32::PutLe32(b + 20, info.vertical);
  win32::PutLe32(b + 24, info.horizontal);
  win32::PutLe16(b + 28, info.view);
}

void CdpLoadMacInfo(const BYTE* b, SCdpMacFileInfo& info) {
  info.fileType = win32::GetLe32(b);
  info.creator = win32::GetLe32(b + 4);
  info.finderFlags = win32::GetLe16(b + 8);
  info.alignment = win32::GetLe16(b + 10);
  info.iconVertical = win32::GetLe32(b + 12);
  info.iconHorizontal = win32::GetLe32(b + 16);
}

void CdpLoadMacInfo(const BYTE* b, SCdpMacDirInfo& info) {
  info.left = win32::GetLe32(b);
  info.top = win32::GetLe32(b + 4);
  info.right = win32::GetLe32(b + 8);
  info.bottom = win32::GetLe32(b + 12);
  info.finderFlags = win32::GetLe16(b + 16);
  info.alignment = win32::GetLe16(b + 18);
  info.vertical = win32::GetLe32(b + 20);
  info.horizontal = win32::GetLe32(b + 24);
  info.view = win32::GetLe16(b + 28);
}

// ---- file map -------------------------------------------------------------------

void CCdpMacFileInfoMap::Init() { std::memset(m_data, 0, sizeof(m_data)); }

CCdpMacFileInfoMap& CCdpMacFileInfoMap::operator=(const CCdpMacFileInfoMap& other) {
  std::memcpy(m_data, other.m_data, sizeof(m_data));
  return *this;
}

void CCdpMacFileInfoMap::TranslateToCdpFormat(SCdpMacFileInfo& info) const {
  info.fileType = win32::GetBe32(m_data);
  info.creator = win32::GetBe32(m_data + 4);
  info.finderFlags = win32::GetBe16(m_data + 8);
  info.alignment = 0;
  info.iconVertical = win32::GetBe16(m_data + 10);
  info.iconHorizontal = win32::GetBe16(m_data + 12);
}

void CCdpMacFileInfoMap::TranslateFromCdpFormat(const SCdpMacFileInfo& info) {
  win32::PutBe32(m_data, info.fileType);
  win32::PutBe32(m_data + 4, info.creator);
  win32::PutBe16(m_data + 8, info.finderFlags);
  win32::PutBe16(m_data + 10, info.iconVertical);
  win32::PutBe16(m_data + 12, info.iconHorizontal);
  // Bytes 14 and 15 (the folder) are not carried.
}

// ---- folder map -------------------------------------------------------------------

void CCdpMacDirInfoMap::Init() { std::memset(m_data, 0, sizeof(m_data)); }

CCdpMacDirInfoMap& CCdpMacDirInfoMap::operator=(const CCdpMacDirInfoMap& other) {
  std::memcpy(m_data, other.m_data, sizeof(m_data));
  return *this;
}

void CCdpMacDirInfoMap::TranslateToCdpFormat(SCdpMacDirInfo& info) const {
  info.top = win32::GetBe16(m_data);
  info.left = win32::GetBe16(m_data + 2);
  info.bottom = win32::GetBe16(m_data + 4);
  info.right = win32::GetBe16(m_data + 6);
  info.finderFlags = win32::GetBe16(m_data + 8);
  info.alignment = 0;
  info.vertical = win32::GetBe16(m_data + 10);
  info.horizontal = win32::GetBe16(m_data + 12);
  info.view = win32::GetBe16(m_data + 14);
}

void CCdpMacDirInfoMap::TranslateFromCdpFormat(const SCdpMacDirInfo& info) {
  win32::PutBe16(m_data, info.top);
  win32::PutBe16(m_data + 2, info.left);
  win32::PutBe16(m_data + 4, info.bottom);
  win32::PutBe16(m_data + 6, info.right);
  win32::PutBe16(m_data + 8, info.finderFlags);
  win32::PutBe16(m_data + 10, info.vertical);
  win32::PutBe16(m_data + 12, info.horizontal);
  win32::PutBe16(m_data + 14, info.view);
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
