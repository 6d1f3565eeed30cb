// Macintosh Finder information: the toolkit's own records, their HFS form
// and the loading of a file's Finder information and resource fork.
//
// The toolkit keeps Finder information little-endian at the start of an
// entry's 44-byte Macintosh block: SCdpMacFileInfo for files (20 bytes),
// SCdpMacDirInfo for folders (30 bytes used). HFS keeps the same data in a
// 16-byte big-endian form; the maps translate between the two. The second
// 16 bytes of the HFS Finder information (extended information) are not
// carried: their maps stay zero.
//
// A file's Finder information and resource fork are its streams
// ":AFP_AfpInfo" and ":AFP_Resource", kept here in extended attributes.
#pragma once

#include "image/image_data.h"

struct SCdpMacFileInfo {
  DWORD fileType;
  DWORD creator;
  WORD finderFlags;
  WORD alignment;
  DWORD iconVertical;    // value in the low 16 bits
  DWORD iconHorizontal;  // value in the low 16 bits
};
static_assert(sizeof(SCdpMacFileInfo) == 20);

struct SCdpMacDirInfo {
  DWORD left;  // rectangle, values in the low 16 bits
  DWORD top;
  DWORD right;
  DWORD bottom;
  WORD finderFlags;
  WORD alignment;
  DWORD vertical;
  DWORD horizontal;
  WORD view;
};

// Bytes of the toolkit records inside the Macintosh block.
constexpr size_t kCdpMacFileInfoBytes = 20;
constexpr size_t kCdpMacDirInfoBytes = 30;

// Little-endian form of the records in an entry's Macintosh block.
QEL_EXPORT void CdpStoreMacInfo(const SCdpMacFileInfo& info, BYTE* block);
QEL_EXPORT void CdpStoreMacInfo(const SCdpMacDirInfo& info, BYTE* block);
QEL_EXPORT void CdpLoadMacInfo(const BYTE* block, SCdpMacFileInfo& info);
QEL_EXPORT void CdpLoadMacInfo(const BYTE* block, SCdpMacDirInfo& info);

// HFS file information: type, creator, flags, position vertical and
// horizontal, folder (not carried).
class QEL_EXPORT CCdpMacFileInfoMap {
 public:
  CCdpMacFileInfoMap() { Init(); }
  explicit CCdpMacFileInfoMap(const SCdpMacFileInfo& info) {
    Init();
    TranslateFromCdpFormat(info);
  }
  CCdpMacFileInfoMap& operator=(const CCdpMacFileInfoMap& other);
  void Init();
  void TranslateToCdpFormat(SCdpMacFileInfo& info) const;
  void TranslateFromCdpFormat(const SCdpMacFileInfo& info);

  BYTE m_data[16];
};

// HFS folder information: rectangle top, left, bottom, right, flags,
// position vertical and horizontal, view.
class QEL_EXPORT CCdpMacDirInfoMap {
 public:
  CCdpMacDirInfoMap() { Init(); }
  explicit CCdpMacDirInfoMap(const SCdpMacDirInfo& info) {
    Init();
    TranslateFromCdpFormat(info);
  }
  CCdpMacDirInfoMap& operator=(const CCdpMacDirInfoMap& other);
  void Init();
  void TranslateToCdpFormat(SCdpMacDirInfo& info) const;
  void TranslateFromCdpFormat(const SCdpMacDirInfo& info);

  BYTE m_data[16];
};

// The extended halves: kept zero, their translations change nothing.
class QEL_EXPORT CCdpMacFileExtInfoMap {
 public:
  CCdpMacFileExtInfoMap() { Init(); }
  explicit CCdpMacFileExtInfoMap(const SCdpMacFileInfo&) { Init(); }
  CCdpMacFileExtInfoMap& operator=(const CCdpMacFileExtInfoMap& other);
  void Init();
  void TranslateToCdpFormat(SCdpMacFileInfo&) const {}
  void TranslateFromCdpFormat(const SCdpMacFileInfo&) {}

  BYTE m_data[16];
};

class QEL_EXPORT CCdpMacDirExtInfoMap {
 public:
  CCdpMacDirExtInfoMap() { Init(); }
  explicit CCdpMacDirExtInfoMap(const SCdpMacDirInfo&) { Init(); }
  CCdpMacDirExtInfoMap& operator=(const CCdpMacDirExtInfoMap& other);
  void Init();
  void TranslateToCdpFormat(SCdpMacDirInfo&) const {}
  void TranslateFromCdpFormat(const SCdpMacDirInfo&) {}

  BYTE m_data[16];
};

// Reads bytes 16 to 31 of the path's ":AFP_AfpInfo" stream into the start
// of the entry's Macintosh block (folder form for an entry with attribute
// 0x10, file form otherwise). TRUE when read; a missing stream or one too
// short to hold its record leaves the block alone and answers FALSE.
QEL_EXPORT BOOL CdpLoadFinderInfo(LPCSTR path, CCdpFileData& entry);

// When the file at `path` has a non-empty ":AFP_Resource" stream: fills the
// entry from the file's search record (priority and location -1, size the
// fork's), appends ":AFP_Resource" to `path` and answers the search handle,
// which the caller closes with FindClose. Otherwise INVALID_HANDLE_VALUE.
QEL_EXPORT HANDLE CdpLoadForkInfo(CString& path, CCdpFileData& entry);
