// El Torito boot catalogue and boot record.
#include "image/eltorito.h"

#include <algorithm>
#include <cstring>

#include "image/block_writer.h"
#include "image/on_disc.h"
#include "win32/byte_order.h"

namespace {

// Collects boot entries from a source into a catalogue, works out its size, and serialises it
// together with the boot record that points to it. CdpReadBootCatalog fills everything but the
// load addresses, which must be set through the entries before CdpBootCatalogBytes writes them
// out. CdpBootEntryBytes gives both the total size and each step of the write pointer, so it must
// agree with what WriteEntry puts out.
constexpr size_t kFirstCriteria = 19;
constexpr size_t kExtensionCriteria = 30;

void CopyEntry(const CCdpBootEntry& in, SCdpBootImage& out) {
  out.bootIndicator = in.m_bootIndicator;
  out.mediaType = in.m_mediaType;
  out.loadSegment = in.m_loadSegment;
  out.systemType = in.m_systemType;
  out.selectionType = in.m_selectionType;
  out.sectorCount = in.m_sectorCount;
  // The length comes from the source, so it is capped at the array it describes.
  size_t length = std::min<size_t>(in.m_selectionLength, sizeof(in.m_selection));
  out.selection.assign(in.m_selection, in.m_selection + length);
  out.sourceValue = in.m_sourceValue;
  out.byteSize = in.m_size;
}

// One entry with its extension records.
void WriteEntry(const SCdpBootImage& e, BYTE* p) {
  using namespace torito_entry;
  const size_t criteria = e.selection.size();
  p[kBootIndicator] = e.bootIndicator;
  // The flag is added rather than merged, so mediaType must come without that bit.
  p[kMediaType] = static_cast<BYTE>(e.mediaType + (criteria > kFirstCriteria ? kExtensionFollows : 0));
  win32::PutLe16(p + kLoadSegment, e.loadSegment);
  p[kSystemType] = e.systemType;
  win32::PutLe16(p + kSectorCount, e.sectorCount);
  win32::PutLe32(p + kLoadRba, e.loadAddress);
  p[kSelectionType] = e.selectionType;
  size_t first = std::min(criteria, kFirstCriteria);
  if (first != 0) std::memcpy(p + kSelection, e.selection.data(), first);
  size_t done = first;
  p += 32;
  while (done < criteria) {
    size_t n = std::min(criteria - done, kExtensionCriteria);
    p[torito_extension::kIndicator] = torito_extension::kIndicatorValue;
    // The flag is set on each extension record but the last. With 60 bytes of criteria, 19 go into
    // the entry, 30 into a flagged record and 11 into a final one with 0.
    p[torito_extension::kFlags] = done + n < criteria ? kExtensionFollows : 0x00;
    std::memcpy(p + torito_extension::kSelection, e.selection.data() + done, n);
    done += n;
    p += 32;
  }
}

}  // namespace

DWORD CdpBootEntryBytes(const SCdpBootImage& image) {
  size_t criteria = image.selection.size();
  DWORD bytes = 32;
  if (criteria > kFirstCriteria) {
    // Rounds up to whole records: 19 bytes of criteria need 32 bytes in all, 20 need 64, and 60
    // need 32 + 2 * 32 = 96.
    bytes += static_cast<DWORD>((criteria - kFirstCriteria + kExtensionCriteria - 1) / kExtensionCriteria) * 32;
  }
  return bytes;
}

DWORD SCdpBootCatalog::Bytes() const {
  if (!present) return 0;
  // The first 32 bytes are the validation entry. With one section of two plain entries the total
  // is 32 + 32 + 32 + 64 = 160.
  DWORD bytes = 32 + CdpBootEntryBytes(defaultEntry);
  for (const SCdpBootSectionInfo& s : sections) {
    bytes += 32;
    for (const SCdpBootImage& e : s.entries) bytes += CdpBootEntryBytes(e);
  }
  return bytes;
}

// Lists the default entry first, then the sections in catalogue order. The pointers go into the
// catalogue itself, so they last only until its sections or entries are changed.
std::vector<const SCdpBootImage*> SCdpBootCatalog::Images() const {
  std::vector<const SCdpBootImage*> images;
  if (!present) return images;
  images.push_back(&defaultEntry);
  for (const SCdpBootSectionInfo& s : sections) {
    for (const SCdpBootImage& e : s.entries) images.push_back(&e);
  }
  return images;
}

std::vector<SCdpBootImage*> SCdpBootCatalog::Images() {
  std::vector<SCdpBootImage*> images;
  if (!present) return images;
  images.push_back(&defaultEntry);
  for (SCdpBootSectionInfo& s : sections) {
    for (SCdpBootImage& e : s.entries) images.push_back(&e);
  }
  return images;
}

// Returns 0 both for a catalogue that was read and for a source that has none; `present` tells
// them apart. After an error the catalogue is left empty, never half filled.
int CdpReadBootCatalog(CCdpFileSysInterface* source, SCdpBootCatalog& catalog) {
  catalog = SCdpBootCatalog();
  if (source == nullptr) return 0;
  CCdpBootValidation validation;
  // The type of the object passed in asks for the boot listing. A source that accepts only file
  // entries, like the DVD source, answers with the invalid handle, which means no boot catalogue.
  void* find = source->FindFirst(0, &validation);
  if (find == CDP_INVALID_HANDLE) return 0;
  int result = 0;
  if (validation.Type() != CCdpObject::eBootValidation) {
    result = kCdpBootWrongType;
  } else {
    catalog.platformId = validation.m_platformId;
    std::memcpy(catalog.idString, validation.m_idString, sizeof(catalog.idString));
    // The terminator is forced because the serialiser measures this text with strlen.
    catalog.idString[sizeof(catalog.idString) - 1] = '\0';
    CCdpBootEntry entry;
    // Set before the call, so that a source which leaves the field alone yields a bootable entry.
    entry.m_bootIndicator = 0x88;
    if (!source->FindNext(find, &entry)) {
      result = kCdpBootNoDefaultEntry;
    } else if (entry.Type() != CCdpObject::eBootEntry) {
      result = kCdpBootWrongType;
    } else {
      CopyEntry(entry, catalog.defaultEntry);
      for (;;) {
        CCdpBootSection header;
        int answer = source->FindNext(find, &header);
        if (!answer) break;
        // A section beyond the limit is reported with the same code as a wrong type.
        if (header.Type() != CCdpObject::eBootSection || catalog.sections.size() >= kCdpMaxBootSections) {
          result = kCdpBootWrongType;
          break;
        }
        SCdpBootSectionInfo section;
        section.platformId = header.m_platformId;
        std::memcpy(section.idString, header.m_idString, sizeof(section.idString));
        section.idString[sizeof(section.idString) - 1] = '\0';
        CCdpBootEntry sectionEntry;
        // The non-zero answer of FindNext doubles as the parent value under which the section's
        // entries are listed.
        void* inner = source->FindFirst(static_cast<DWORD>(answer), &sectionEntry);
        if (inner == CDP_INVALID_HANDLE) {
          result = kCdpBootEmptySection;
          break;
        }
        bool wrong = false;
        for (;;) {
          if (sectionEntry.Type() != CCdpObject::eBootEntry) {
            wrong = true;
            break;
          }
          SCdpBootImage image;
          CopyEntry(sectionEntry, image);
          section.entries.push_back(std::move(image));
          if (!source->FindNext(inner, &sectionEntry)) break;
        }
        // The inner listing is closed before the outcome is looked at, so it ends ahead of the
        // outer one on either path.
        source->FindClose(inner);
        if (wrong) {
          result = kCdpBootWrongType;
          break;
        }
        catalog.sections.push_back(std::move(section));
      }
    }
  }
  source->FindClose(find);
  if (result == 0) {
    catalog.present = true;
  } else {
    catalog = SCdpBootCatalog();
  }
  return result;
}

std::vector<BYTE> CdpBootCatalogBytes(const SCdpBootCatalog& catalog) {
  // The buffer starts zeroed, so unused text bytes, skipped fields and the tail of the last block
  // need no writing.
  std::vector<BYTE> out(static_cast<size_t>(catalog.Blocks()) * 2048u, 0);
  if (!catalog.present) return out;
  BYTE* p = out.data();
  {
    // Validation entry; the checksum makes the sixteen words sum to zero.
    using namespace torito_validation;
    p[kHeaderId] = 1;
    p[kPlatformId] = catalog.platformId;
    std::memcpy(p + kIdString, catalog.idString, std::min<size_t>(std::strlen(catalog.idString), kIdStringBytes));
    p[kKey55] = 0x55;
    p[kKeyAA] = 0xAA;
    WORD sum = 0;
    // Summed after all other fields are set and while the checksum field is still zero. A sum of
    // 0xAB56 stores 0x54AA, and the two add up to 0x10000, which is zero in a word.
    for (int i = 0; i < 32; i += 2) sum = static_cast<WORD>(sum + (p[i] | (p[i + 1] << 8)));
    win32::PutLe16(p + kChecksum, static_cast<WORD>(0u - sum));
  }
  p += 32;
  WriteEntry(catalog.defaultEntry, p);
  p += CdpBootEntryBytes(catalog.defaultEntry);
  for (size_t i = 0; i < catalog.sections.size(); ++i) {
    const SCdpBootSectionInfo& s = catalog.sections[i];
    // Only the last header carries kLast; of three sections the first two get kMore.
    p[torito_section::kIndicator] = i + 1 == catalog.sections.size() ? torito_section::kLast : torito_section::kMore;
    p[torito_section::kPlatformId] = s.platformId;
    // Counts entries, not 32-byte records, so extension records are left out.
    win32::PutLe16(p + torito_section::kEntries, static_cast<WORD>(s.entries.size()));
    std::memcpy(p + torito_section::kIdString, s.idString,
                std::min<size_t>(std::strlen(s.idString), torito_section::kIdStringBytes));
    p += 32;
    for (const SCdpBootImage& e : s.entries) {
      WriteEntry(e, p);
      p += CdpBootEntryBytes(e);
    }
  }
  return out;
}

void CdpBootRecordDescriptor(BYTE* s, DWORD catalogAddress) {
  // The caller must supply a full 2048-byte sector; the clearing also pads the texts written
  // below.
  std::memset(s, 0, 2048);
  s[iso_vd::kType] = iso_vd::kTypeBootRecord;
  std::memcpy(s + iso_vd::kStandardId, iso_vd::kStandardIdText, 5);
  s[iso_vd::kVersion] = 1;
  static const char kSystem[] = "EL TORITO SPECIFICATION";
  std::memcpy(s + torito_br::kBootSystemId, kSystem, sizeof(kSystem) - 1);
  win32::PutLe32(s + torito_br::kCatalogPointer, catalogAddress);
}

BOOL CdpEmitBootCatalog(const SCdpBootCatalog& catalog, CCdpWriter& writer) {
  std::vector<BYTE> bytes = CdpBootCatalogBytes(catalog);
  // Having nothing to write counts as success.
  if (bytes.empty()) return TRUE;
  return writer.WriteBytes(bytes.data(), static_cast<DWORD>(bytes.size()));
}

BOOL CdpEmitBootImage(const SCdpBootImage& image, CCdpWriter& writer, CCdpFileSysInterface* source) {
  // The source is asked for the data under the boot entry type, so its Open must accept that type
  // as well as the source value.
  return writer.CopyEntryData(source, CCdpObject::eBootEntry, image.sourceValue, image.byteSize);
}
