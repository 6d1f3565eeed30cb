// El Torito: the boot description a source supplies, the boot catalogue's
// bytes and the boot record volume descriptor.
//
// CdpReadBootCatalog asks the source for the validation entry, the default
// entry and any sections, in the order of the source contract; the result
// feeds the catalogue item (one or more 2,048-byte blocks) and the boot
// image items of the layout. Block addresses are absolute (as recorded).
#pragma once

#include <vector>

#include "image/filesys_interface.h"

class CCdpWriter;

// Layout results of the boot description.
constexpr int kCdpBootNoDefaultEntry = 107;
constexpr int kCdpBootEmptySection = 108;
constexpr int kCdpBootWrongType = 111;

// At most this many sections; a further section header refuses the
// catalogue with kCdpBootWrongType.
constexpr size_t kCdpMaxBootSections = 4;

struct SCdpBootImage {
  BYTE bootIndicator = 0x88;
  BYTE mediaType = 0;
  WORD loadSegment = 0;
  BYTE systemType = 0;
  WORD sectorCount = 0;
  BYTE selectionType = 0;
  std::vector<BYTE> selection;  // selection criteria
  DWORD sourceValue = 0;
  ULONGLONG byteSize = 0;
  DWORD loadAddress = 0;  // block of the boot image, set by the layout
};

struct SCdpBootSectionInfo {
  BYTE platformId = 0;
  char idString[29] = {};
  std::vector<SCdpBootImage> entries;
};

struct SCdpBootCatalog {
  bool present = false;
  BYTE platformId = 0;
  char idString[25] = {};
  SCdpBootImage defaultEntry;
  std::vector<SCdpBootSectionInfo> sections;

  // Bytes of the catalogue (validation entry, default entry, sections).
  DWORD Bytes() const;
  DWORD Blocks() const { return (Bytes() + 2047u) / 2048u; }
  // Every boot image, default entry first.
  std::vector<SCdpBootImage*> Images();
  std::vector<const SCdpBootImage*> Images() const;
};

// Bytes one entry takes: 32, and 32 more per 30 bytes of selection criteria
// beyond the first 19.
QEL_EXPORT DWORD CdpBootEntryBytes(const SCdpBootImage& image);

// Reads the boot description from the source. 0 (catalog.present false when
// the source has none) or 107, 108, 111.
QEL_EXPORT int CdpReadBootCatalog(CCdpFileSysInterface* source, SCdpBootCatalog& catalog);

// The catalogue's bytes, zero-filled to whole blocks.
QEL_EXPORT std::vector<BYTE> CdpBootCatalogBytes(const SCdpBootCatalog& catalog);

// The boot record volume descriptor pointing at the catalogue's block.
QEL_EXPORT void CdpBootRecordDescriptor(BYTE* sector, DWORD catalogAddress);

// Emitters for the producer: the catalogue and one boot image, both in
// plain 2,048-byte sectors (no item of their own). Non-zero on success.
QEL_EXPORT BOOL CdpEmitBootCatalog(const SCdpBootCatalog& catalog, CCdpWriter& writer);
QEL_EXPORT BOOL CdpEmitBootImage(const SCdpBootImage& image, CCdpWriter& writer, CCdpFileSysInterface* source);
